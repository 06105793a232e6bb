// What the tests of the program's own updates share: a small program bundle
// standing in for Velkora (its Info.plist with the feed and the key), newer
// builds of it as signed ZIP archives, and the HTTPS stand-in server that serves
// the feed, trusted for the test's transfers.
#pragma once

#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/PropertyList.h"
#include "SelfUpdate/UpdateFeed.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SelfUpdateFixtures.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace SelfUpdateTesting {

inline const QString kIdentifier = QStringLiteral("com.ombrisk.Velkora");

// A bundle "Velkora.app" whose executable is a small shell program.
inline bool makeProgram(const QString &path, const QString &version, const QString &build, const QVariantMap &moreInfo = {})
{
    BundleFixtures::BundleSpec spec;
    spec.path = path;
    spec.info = {{QStringLiteral("CFBundleIdentifier"), kIdentifier},
                 {QStringLiteral("CFBundleName"), QStringLiteral("Velkora")},
                 {QStringLiteral("CFBundleExecutable"), QStringLiteral("Velkora")},
                 {QStringLiteral("CFBundleShortVersionString"), version},
                 {QStringLiteral("CFBundleVersion"), build}};
    for (auto it = moreInfo.constBegin(); it != moreInfo.constEnd(); ++it) spec.info.insert(it.key(), it.value());
    spec.executable = QByteArray("#!/bin/sh\nexit 0\n");
    return BundleFixtures::writeBundle(spec);
}

inline QString infoValue(const QString &bundle, const QString &key)
{
    return Platform::plistFromFile(bundle + QStringLiteral("/Contents/Info.plist")).toMap().value(key).toString();
}

// The test server (HTTPS with the test authority, trusted while the fixture
// lives), a key, and the running program's bundle in a fresh folder.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        folder = TestSupport::makeTempDir(QStringLiteral("selfupdate"));
        hostPath = folder + QStringLiteral("/Applications/Velkora.app");
        feedURL = server.url(QStringLiteral("/velkora/appcast.xml"));
        marlo::setDefaultString(UpdateFeed::kFeedURLSettingKey, feedURL.toString());
        ASSERT_TRUE(makeProgram(hostPath, QStringLiteral("1.0"), QStringLiteral("100"), hostInfo()));
    }
    void TearDown() override
    {
        marlo::removeDefault(UpdateFeed::kFeedURLSettingKey);
        marlo::removeDefault(QStringLiteral("SULastCheckTime"));
        marlo::removeDefault(QStringLiteral("SelfUpdateSkippedVersion"));
        marlo::removeDefault(QStringLiteral("SecurityDisallowHTTPConnections"));
    }

    QVariantMap hostInfo() const
    {
        return {{UpdateFeed::kFeedURLInfoKey, QStringLiteral("https://updates.invalid/appcast.xml")},
                {UpdateFeed::kPublicEDKeyInfoKey, key.publicKey()}};
    }
    QVariantMap info() const { return Platform::plistFromFile(hostPath + QStringLiteral("/Contents/Info.plist")).toMap(); }

    // A newer program as a ZIP archive (its bundle at the top).
    QByteArray newerZip(const QString &version, const QString &build, const QString &identifier = kIdentifier) const
    {
        const QString work = TestSupport::makeTempDir(QStringLiteral("newer")) + QStringLiteral("/Velkora.app");
        QVariantMap info = hostInfo();
        info.insert(QStringLiteral("CFBundleIdentifier"), identifier);
        EXPECT_TRUE(makeProgram(work, version, build, info));
        return SelfUpdateFixtures::zipOfBundle(work);
    }

    // The appcast's entry of the release.
    static SelfUpdateFixtures::Release release(const QByteArray &zip, const QString &version, const QString &build,
                                               const QString &signature, const QString &notes = QStringLiteral("<p>Faster scans</p>"))
    {
        SelfUpdateFixtures::Release r;
        r.version = version;
        r.build = build;
        r.url = QStringLiteral("Velkora-%1.zip").arg(version);
        r.length = zip.size();
        r.edSignature = signature;
        r.notes = notes;
        return r;
    }
    // Serves the archive and an appcast that offers it with the signature.
    void serve(const QByteArray &zip, const QString &version, const QString &build, const QString &signature)
    {
        server.setResponse(QStringLiteral("/velkora/Velkora-%1.zip").arg(version), TestSupport::StandInServer::Answer::withBody(zip));
        server.setResponse(QStringLiteral("/velkora/appcast.xml"),
                           TestSupport::StandInServer::Answer::withBody(
                               SelfUpdateFixtures::appcast({release(zip, version, build, signature)}), 200, "application/xml"));
    }
    // A newer signed release, served.
    QByteArray serveNewer(const QString &version = QStringLiteral("2.0"), const QString &build = QStringLiteral("200"))
    {
        const QByteArray zip = newerZip(version, build);
        serve(zip, version, build, key.sign(zip));
        return zip;
    }

    TestSupport::StandInServer server{TestSupport::StandInServer::Scheme::Https};
    TestSupport::ExtraCAScope trust{TestSupport::StandInServer::testCAFile()};
    SelfUpdateFixtures::Ed25519Key key;
    QString folder;
    QString hostPath;
    QUrl feedURL;
};

} // namespace SelfUpdateTesting
