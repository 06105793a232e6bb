// What the scan tests share: scans run on a background thread, the reports a
// scan sends, code signatures chosen per bundle, and configuration files built
// in memory.
#pragma once

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Engine/AppScanHelper.h"
#include "Platform/Paths.h"
#include "Sources/CGIInfoHelper.h"
#include "tests/Engine/EngineTestSupport.h"
#include "tests/Sources/SourcesTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/ProductServer.h"

#include <QDir>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <thread>

namespace ScanTests {

struct ScanResult {
    std::shared_ptr<AppInfo> record;
    ScanError error;
};

// Runs the scan of one bundle on a thread of its own, as the callers do.
inline ScanResult scanOnBackground(const QString &path, int allowSendingOrCaching,
                                   const std::shared_ptr<ConfigFile> &configFile)
{
    ScanResult result;
    std::thread worker([&] { result.record = AppScanHelper::scanAppAtPath(path, allowSendingOrCaching, configFile, &result.error); });
    worker.join();
    return result;
}

// An appcast with one release: version (bundle version), short version and
// optional publication date.
inline QByteArray appcastWithRelease(const QString &version, const QString &shortVersion,
                                     const QString &pubDate = QString())
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
                                 "xmlns:sp=\"http://example.com/appcast-ns\"><channel><title>App</title><item>");
    if (!pubDate.isNull()) xml += QStringLiteral("<pubDate>%1</pubDate>").arg(pubDate);
    xml += QStringLiteral("<enclosure url='https://example.com/App.dmg' sp:version='%1'").arg(version);
    if (!shortVersion.isNull()) xml += QStringLiteral(" sp:shortVersionString='%1'").arg(shortVersion);
    xml += QStringLiteral("/></item></channel></rss>");
    return xml.toUtf8();
}

// A configuration file holding these entries (and the extra top-level keys).
inline std::shared_ptr<ConfigFile> configWith(const QJsonObject &entries, const QJsonObject &topLevel = {})
{
    QJsonObject root = topLevel;
    root.insert(QStringLiteral("bundleIDMapping"), entries);
    return std::make_shared<ConfigFile>(root);
}

// The reports a scan sends, in order, while the recorder lives.
class ReportRecorder {
public:
    struct Report {
        QString kind;            // "ignored", "missingVersion", "facts", "sparkle", "electron"
        QString path;
        QString bundleIdentifier; // provisional identifier or the Info.plist's
        bool isMASApp = false;
        int ignoreStatus = 0;
    };

    ReportRecorder()
    {
        AppScanReporter r;
        r.sendInfoForIgnoredApp = [this](const QString &path, const QString &provisionalBid, const InfoDictionary &info,
                                         bool isMASApp, const std::optional<ConfigFileEntry> &, int status) {
            add({QStringLiteral("ignored"), path,
                 provisionalBid.isNull() ? info.value(QStringLiteral("CFBundleIdentifier")).toString() : provisionalBid,
                 isMASApp, status});
        };
        r.sendMissingVersionReport = [this](const QString &path, const InfoDictionary &info) {
            add({QStringLiteral("missingVersion"), path, info.value(QStringLiteral("CFBundleIdentifier")).toString()});
        };
        r.sendInfoForApp = [this](const QString &path, const InfoDictionary &, bool isMASApp, bool,
                                  const ConfigFileEntry &, const std::shared_ptr<AppInfo> &app) {
            add({QStringLiteral("facts"), path, app->bundleIdentifier(), isMASApp});
        };
        r.sendSparkleReport = [this](const InfoDictionary &info, const QString &path, const QString &) {
            add({QStringLiteral("sparkle"), path, info.value(QStringLiteral("CFBundleIdentifier")).toString()});
        };
        r.sendElectronReport = [this](const InfoDictionary &info, const QString &path) {
            add({QStringLiteral("electron"), path, info.value(QStringLiteral("CFBundleIdentifier")).toString()});
        };
        AppScanHelper::setReporter(r);
    }
    ~ReportRecorder() { AppScanHelper::setReporter({}); }
    ReportRecorder(const ReportRecorder &) = delete;
    ReportRecorder &operator=(const ReportRecorder &) = delete;

    QList<Report> reports() const
    {
        QMutexLocker lock(&m_mutex);
        return m_reports;
    }
    QList<Report> reportsOfKind(const QString &kind) const
    {
        QList<Report> out;
        for (const Report &r : reports())
            if (r.kind == kind) out << r;
        return out;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_reports.clear();
    }

private:
    void add(const Report &r)
    {
        QMutexLocker lock(&m_mutex);
        m_reports << r;
    }
    mutable QMutex m_mutex;
    QList<Report> m_reports;
};

// Code signatures by bundle path (unsigned when not listed), read the way the
// scan reads them.
class SignatureTable {
public:
    SignatureTable()
    {
        auto reader = [this](const QString &path, const InfoDictionary &) -> QVariant {
            QMutexLocker lock(&m_mutex);
            const auto it = m_signatures.constFind(path);
            return it == m_signatures.constEnd() ? QVariant() : QVariant(it.value());
        };
        AppInfoServices::setCodesignReaders([](const QString &, const InfoDictionary &) { return QVariant(qint64(1)); },
                                            [](const QString &, const InfoDictionary &) { return QVariant(); }, reader,
                                            reader);
    }
    ~SignatureTable()
    {
        AppInfoServices::setCodesignReaders(nullptr, nullptr, nullptr, nullptr);
    }
    void set(const QString &path, const QString &signature)
    {
        QMutexLocker lock(&m_mutex);
        m_signatures.insert(path, signature);
    }

private:
    QMutex m_mutex;
    QHash<QString, QString> m_signatures;
};

// A fresh Applications folder under the Mac root, the computer online, and the
// product server's double (answering from `fixtures`) as backend, website and
// App Store lookup.
class ScanTest : public EngineTests::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        Velkora::setupGlobals();   // the running macOS for every minimum-system rule
        apps = Platform::macPath(QStringLiteral("/Applications"));
        QDir(apps).removeRecursively();
        QDir().mkpath(apps);
        CGIInfoHelper::setOnlineTest([] { return true; });
        ASSERT_TRUE(product.start());
        services = std::make_unique<SourcesTest::ServicesScope>(product.baseURLText());
    }
    void TearDown() override
    {
        Platform::waitForBackgroundIdle();
        services.reset();
        product.stop();
        CGIInfoHelper::setOnlineTest({});
        EngineTest::TearDown();
    }

    // An application below the Applications folder ("Sub/Name" for a subfolder).
    QString app(const QString &relative, const QString &bid, const QString &version = QStringLiteral("1.0"))
    {
        const QString path = apps + QLatin1Char('/') + relative + QStringLiteral(".app");
        EXPECT_TRUE(BundleFixtures::makeApp(path, bid, version));
        return path;
    }

    // An application with exactly this Info.plist.
    QString bundle(const QString &relative, const QVariantMap &info)
    {
        BundleFixtures::BundleSpec spec;
        spec.path = apps + QLatin1Char('/') + relative + QStringLiteral(".app");
        spec.info = info;
        spec.executable = BundleFixtures::thinX86_64();
        EXPECT_TRUE(BundleFixtures::writeBundle(spec));
        return spec.path;
    }

    QString apps;
    SourcesTest::FixtureFolder fixtures;
    TestSupport::ProductServer product{fixtures.path};
    std::unique_ptr<SourcesTest::ServicesScope> services;
};

} // namespace ScanTests
