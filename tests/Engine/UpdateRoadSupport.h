// Whole updates against the product server's double: installed applications
// whose appcasts offer a newer version, downloadable as ZIP archives of bundles,
// scanned into a fresh engine.
#pragma once

#include "DataModel/AppInfoPersistence.h"
#include "Platform/PropertyList.h"
#include "tests/Engine/UpdateTestSupport.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/ArchiveFixtures.h"

#include <QJsonObject>

namespace UpdateTests {

class UpdateRoad : public UpdateQueueTest {
protected:
    void SetUp() override
    {
        UpdateQueueTest::SetUp();
        InstallationTestSupport::useBuiltTools();
        staging = TestSupport::makeTempDir(QStringLiteral("staging"));
    }

    // Must match the path serveRelease publishes under. It carries no version, so a second release
    // of the same name is offered at the URL the engine already knows.
    QString feedURL(const QString &name) const { return product.baseURLText() + QStringLiteral("/feeds/") + name + QStringLiteral(".xml"); }

    // The appcast of the application offers `version`, downloadable as a ZIP
    // archive of a bundle at that version.
    void serveRelease(const QString &name, const QString &bid, const QString &version)
    {
        // The version is in the parent folder only: Delta at 1.2 is built as Delta-1.2/Delta.app,
        // so releases stay apart while the bundle keeps its name.
        const QString bundle = QStringLiteral("%1/%2-%3/%2.app").arg(staging, name, version);
        // A failed ASSERT leaves only this function; the caller carries on.
        ASSERT_TRUE(BundleFixtures::makeApp(bundle, bid, version));
        QList<ArchiveFixtures::Entry> entries{ArchiveFixtures::Entry::folder(name + QStringLiteral(".app"))};
        entries += ArchiveFixtures::entriesOfFolder(bundle, name + QStringLiteral(".app/"));
        const QString archive = bundle + QStringLiteral(".zip");
        ASSERT_TRUE(ArchiveFixtures::writeArchive(archive, ArchiveFixtures::Format::Zip, entries));
        const QString download = QStringLiteral("downloads/%1-%2.zip").arg(name, version);
        fixtures.file(download, TestSupport::readFile(archive));
        fixtures.file(QStringLiteral("feeds/%1.xml").arg(name),
                      QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
                                     "xmlns:sp=\"http://example.com/appcast-ns\"><channel><title>%1</title><item>"
                                     "<enclosure url='%2/%3' sp:version='%4' sp:shortVersionString='%4'/>"
                                     "</item></channel></rss>")
                          .arg(name, product.baseURLText(), download, version)
                          .toUtf8());
    }

    // Installed applications at 1.0 whose appcasts offer 1.1, scanned into the engine's list.
    Velkora &scannedEngine(const QStringList &names)
    {
        QJsonObject entries;
        for (const QString &name : names) {
            const QString bid = QStringLiteral("com.example.") + name.toLower();
            app(name, bid, QStringLiteral("1.0"));
            serveRelease(name, bid, QStringLiteral("1.1"));
            entries.insert(bid, QJsonObject{{QStringLiteral("fe"), feedURL(name)}});
        }
        // engineWith writes the configuration before it sets up the engine, so the entries of all
        // names must be collected first.
        Velkora &v = engineWith(entries);
        scanToTheEnd(v);
        return v;
    }

    void scanToTheEnd(Velkora &v)
    {
        // The recorder has to exist before the scan starts, and being new it counts this scan's
        // finish alone.
        EngineTests::NotificationRecorder scan(&v);
        v.scanAllInstalledApps(Velkora::kScanDirty);
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return scan.count(VelkoraScanDidFinishNotification) == 1; }, 60000));
    }

    // Null when no record has the name. An update puts a new record in the list, so a pointer
    // fetched earlier keeps showing the old state.
    Velkora::AppInfoPtr recordNamed(Velkora &v, const QString &name) const
    {
        for (const auto &record : v.allAppInfos())
            if (record->filesystemName() == name) return record;
        return nullptr;
    }

    // Reads the bundle itself, so it tells whether files were really swapped, whatever the records
    // say.
    static QString installedVersionOf(const QString &bundle)
    {
        return Platform::plistFromFile(bundle + QStringLiteral("/Contents/Info.plist"))
            .toMap()
            .value(QStringLiteral("CFBundleShortVersionString"))
            .toString();
    }

    // The saved list's record of the path, as the file holds it.
    static Velkora::AppInfoPtr savedRecordAt(const QString &path)
    {
        for (const auto &record : AppInfoListFile::load(Velkora::savedAppInfoPath()).records)
            if (record->path() == path) return record;
        return nullptr;
    }

    QString staging;
};

} // namespace UpdateTests
