// A stand-in Mac for update tests: an Applications folder with an installed
// application, its record and configuration entry, a loopback server for the
// downloads, recorders of error events and alerts, and a way to run an update
// on a worker thread while the main thread serves the progress and alerts.
#pragma once

#include "DataModel/AppInfo.h"
#include "Installation/AppUpdateHelper.h"
#include "Platform/AlertPresenter.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/Recorders.h"
#include "tests/support/StandInServer.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <functional>
#include <memory>
#include <optional>

class UpdateFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static constexpr const char *kBundleID = "com.example.foo";

    // Writes <apps>/<name> with the identifier and version (a thin executable of
    // `executableBytes` bytes ending in `signature` when given).
    QString makeInstalledApp(const QString &name = QStringLiteral("Foo.app"), const QString &version = QStringLiteral("1.0"),
                             const QByteArray &signature = {});
    // A bundle in a staging folder, for archives.
    QString makeNewApp(const QString &name = QStringLiteral("Foo.app"), const QString &version = QStringLiteral("1.1"),
                       const QString &bundleIdentifier = QString::fromLatin1(kBundleID), const QByteArray &signature = {},
                       const QVariantMap &extraInfo = {});
    // The archive bytes of the given bundles (each at the archive's top unless prefixed).
    QByteArray archiveOf(const QStringList &bundles, ArchiveFixtures::Format format, const QString &prefix = QString(),
                         qint64 padding = 0);

    // The record of the installed application; an appcast download URL makes it an appcast record.
    std::shared_ptr<AppInfo> makeRecord(const QString &appPath, const QString &appcastURL = QString(),
                                        const QString &edSignature = QString());
    // The configuration entry of the identifier (replaces the whole file).
    void setEntry(const QJsonObject &entry, const QString &bundleIdentifier = QString::fromLatin1(kBundleID));
    // Serves the cask of the name (its "link", "hash" and the extra stanzas).
    void serveCask(const QString &caskName, const QString &url, const QString &sha256, const QJsonObject &extra = {});

    // Runs the whole update (or one attempt with the given URL) on a worker thread.
    std::optional<Platform::Error> runUpdate(const std::shared_ptr<AppInfo> &app, bool shouldReinstall = false);
    std::optional<Platform::Error> runOnWorker(const std::function<std::optional<Platform::Error>()> &work);

    QList<int> eventCodes();
    QVariantMap eventInfo(int code);
    QStringList alertTitles() const;

    QString apps;       // the Applications folder
    QString staging;    // where new bundles are made
    TestSupport::StandInServer server;
    std::unique_ptr<TestSupport::ErrorEventRecorder> events;
    std::shared_ptr<Platform::ScriptedAlertPresenter> alerts;
    Platform::Progress progress;
    UpdateOutParameters out;
};

// Bytes that compress badly, to make archives larger than the suspicious-size limit.
QByteArray incompressibleBytes(qint64 size);
// The tail of an executable that the signature readers take for a Developer ID signature.
QByteArray developerIDSignature(const QString &teamText);
