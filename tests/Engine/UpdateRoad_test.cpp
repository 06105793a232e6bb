// Whole updates against the product server's double: a scan finds the
// appcast's newer version, the request runs on the worker, the download is
// unpacked and swapped in, the new bundle is scanned and replaces the record.
#include "Engine/AppUpdateOperation.h"
#include "Engine/Velkora.h"

#include "DataModel/AppInfoPersistence.h"
#include "Installation/InstallErrorCodes.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/PropertyList.h"
#include "tests/Engine/UpdateRoadSupport.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

using namespace EngineTests;
using namespace UpdateTests;
using namespace marlo;

// Three queued updates run one after another: the batch begins once, each
// request starts and stops with its new record, and the batch finishes with
// three successful updates; the list and the saved file hold the new records.
TEST_F(UpdateRoad, ThreeQueuedUpdatesRunOneAfterTheOther)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")});
    const Velkora::AppInfoList before = v.allAppInfos();
    ASSERT_EQ(before.size(), 3);
    for (const auto &record : before) ASSERT_EQ(record->hasUpdate(), 1) << record->displayName().toStdString();
    NotificationRecorder notifications(&v);

    for (const auto &record : before) EXPECT_TRUE(requested(v.updateApp(record, false, {})));
    ASSERT_TRUE(waitUntilQueued(v, before));
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_EQ(sequence(notifications),
              (QStringList{QStringLiteral("Begin"), QStringLiteral("Start Alpha"), QStringLiteral("Stop Alpha ok"),
                           QStringLiteral("Start Beta"), QStringLiteral("Stop Beta ok"), QStringLiteral("Start Gamma"),
                           QStringLiteral("Stop Gamma ok"), QStringLiteral("Finish 3")}));
    const Velkora::AppInfoList after = v.allAppInfos();
    ASSERT_EQ(after.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(after.at(i), before.at(i));
        EXPECT_EQ(after.at(i)->path(), before.at(i)->path());
        EXPECT_EQ(after.at(i)->installedVersion()->svs(), QStringLiteral("1.1"));
        EXPECT_EQ(after.at(i)->hasUpdate(), 0);
        EXPECT_EQ(installedVersionOf(after.at(i)->path()), QStringLiteral("1.1"));
        const auto saved = savedRecordAt(after.at(i)->path());
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->installedVersion()->svs(), QStringLiteral("1.1"));
    }
    // The stop notifications carry both records.
    for (const auto &r : notifications.received()) {
        if (r.name != VelkoraUpdateDidStopUpdatingAppNotification) continue;
        EXPECT_TRUE(r.userInfo.value(QStringLiteral("newAppInfo")).value<Velkora::AppInfoPtr>());
        EXPECT_TRUE(before.contains(r.userInfo.value(QStringLiteral("oldAppInfo")).value<Velkora::AppInfoPtr>()));
    }
    EXPECT_FALSE(v.isCurrentlyUpdating());
    EXPECT_TRUE(v.eventLog().filter(QStringLiteral("UPDATEBGFINISHcom.example.beta")).size() == 1);
}

// The check before the update finds the application changed since its scan:
// the request stops with the code, the record is replaced by the fresh one and
// the saved file holds the fresh record too.
TEST_F(UpdateRoad, AnApplicationChangedSinceItsScanIsNotUpdated)
{
    struct Case {
        const char *name;
        const char *served;      // the appcast's version at update time
        const char *installed;   // the bundle's version at update time
        int code;
    };
    const Case cases[] = {
        {"newer version available", "1.2", "1.0", kErrorInstallNewerVersionAvailable},
        {"no longer an update", "1.1", "1.1", kErrorInstallUpdateNoLongerAvailable},
        {"updated elsewhere", "1.1", "1.0.5", kErrorInstallUpdatedExternally},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Velkora &v = scannedEngine({QStringLiteral("Delta")});
        const auto record = recordNamed(v, QStringLiteral("Delta"));
        ASSERT_TRUE(record && record->hasUpdate() == 1);
        serveRelease(QStringLiteral("Delta"), QStringLiteral("com.example.delta"), QString::fromLatin1(c.served));
        ASSERT_TRUE(BundleFixtures::makeApp(record->path(), QStringLiteral("com.example.delta"), QString::fromLatin1(c.installed)));
        NotificationRecorder notifications(&v);

        EXPECT_TRUE(requested(v.updateApp(record, false, {})));
        ASSERT_TRUE(waitForBatchEnd(notifications));
        EXPECT_EQ(sequence(notifications).value(2), QStringLiteral("Stop Delta %1").arg(c.code));
        const auto listed = v.allAppInfos().value(0);
        ASSERT_TRUE(listed);
        EXPECT_NE(listed, record);
        EXPECT_EQ(listed->installedVersion()->svs(), QString::fromLatin1(c.installed));
        EXPECT_EQ(listed->newestVersion()->svs(), QString::fromLatin1(c.served));
        const auto saved = savedRecordAt(record->path());
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->newestVersion()->svs(), QString::fromLatin1(c.served));
        EXPECT_EQ(saved->installedVersion()->svs(), QString::fromLatin1(c.installed));
        EXPECT_EQ(installedVersionOf(record->path()), QString::fromLatin1(c.installed));   // nothing installed
    }
}

// The user aborts while the download crawls: the request ends with code 31, the
// installed bundle stays and the abort list is empty again.
TEST_F(UpdateRoad, AnAbortDuringASlowDownloadStopsTheUpdate)
{
    Velkora &v = scannedEngine({QStringLiteral("Slow")});
    const auto record = recordNamed(v, QStringLiteral("Slow"));
    ASSERT_TRUE(record && record->hasUpdate() == 1);
    product.server().setRouteRule(QStringLiteral("/downloads/Slow-1.1.zip"), TestSupport::StandInServer::RouteRule::delayed(60000));
    NotificationRecorder notifications(&v);
    const auto token = Platform::NotificationCenter::defaultCenter()->addObserver(
        VelkoraUpdateDidStartUpdatingAppNotification, &v,
        [&v](const Platform::Notification &n) { v.abortRunningUpdate(n.userInfo.value(QStringLiteral("appInfo")).value<Velkora::AppInfoPtr>()); });

    EXPECT_TRUE(requested(v.updateApp(record, false, {})));
    ASSERT_TRUE(waitForBatchEnd(notifications));
    Platform::NotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_EQ(sequence(notifications),
              (QStringList{QStringLiteral("Begin"), QStringLiteral("Start Slow"), QStringLiteral("Stop Slow 31"),
                           QStringLiteral("Finish 0")}));
    EXPECT_EQ(installedVersionOf(record->path()), QStringLiteral("1.0"));
    EXPECT_TRUE(v.abortAppInfos().isEmpty());
    EXPECT_TRUE(v.eventLog().filter(QStringLiteral("ABORTcom.example.slow")).size() == 1);
    product.server().setRouteRule(QStringLiteral("/downloads/Slow-1.1.zip"), {});
}

// A request made while a full scan runs waits for its end; the scan renews every
// record, and the request then updates the application through its new record.
TEST_F(UpdateRoad, ARequestDuringAFullScanRunsAfterIt)
{
    Velkora &v = scannedEngine({QStringLiteral("Epsilon")});
    const auto record = recordNamed(v, QStringLiteral("Epsilon"));
    ASSERT_TRUE(record);
    NotificationRecorder notifications(&v);

    v.scanAllInstalledApps(Velkora::kScanDirty);
    ASSERT_TRUE(v.isCurrentlyScanning());
    EXPECT_TRUE(requested(v.updateApp(record, false, {})));
    EXPECT_EQ(v.updatesToQueue().size(), 1);
    ASSERT_TRUE(waitForBatchEnd(notifications));
    const QStringList seen = sequence(notifications);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("ScanFinish"), QStringLiteral("Begin"), QStringLiteral("Start Epsilon"),
                                 QStringLiteral("Stop Epsilon ok"), QStringLiteral("Finish 1")}));
    EXPECT_EQ(installedVersionOf(record->path()), QStringLiteral("1.1"));
}

// A running application is quit (SIGTERM) before its update and started again
// afterwards from the new bundle.
TEST_F(UpdateRoad, ARunningApplicationIsQuitUpdatedAndRelaunched)
{
    const QString bid = QStringLiteral("com.example.runner-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString launchLog = TestSupport::makeTempDir(QStringLiteral("runner")) + QStringLiteral("/launches");
    // Installed and served bundles are script programs that note their starts.
    const QString newBundle = staging + QStringLiteral("/Runner.app");
    ASSERT_TRUE(BundleFixtures::makeScriptApp(newBundle, bid, launchLog, QStringLiteral("1.1")));
    QList<ArchiveFixtures::Entry> entries{ArchiveFixtures::Entry::folder(QStringLiteral("Runner.app"))};
    entries += ArchiveFixtures::entriesOfFolder(newBundle, QStringLiteral("Runner.app/"));
    ASSERT_TRUE(ArchiveFixtures::writeArchive(newBundle + QStringLiteral(".zip"), ArchiveFixtures::Format::Zip, entries));
    fixtures.file(QStringLiteral("downloads/Runner.zip"), TestSupport::readFile(newBundle + QStringLiteral(".zip")));
    fixtures.file(QStringLiteral("feeds/Runner.xml"),
                  QStringLiteral("<rss><channel><item><enclosure url='%1/downloads/Runner.zip' version='1.1' "
                                 "shortVersionString='1.1'/></item></channel></rss>")
                      .arg(product.baseURLText())
                      .toUtf8());
    RunningFixture running(apps, QStringLiteral("Runner"), bid, launchLog);
    Velkora &v = engineWith({{bid, QJsonObject{{QStringLiteral("fe"), feedURL(QStringLiteral("Runner"))}}}});
    scanToTheEnd(v);
    const auto record = recordNamed(v, QStringLiteral("Runner"));
    ASSERT_TRUE(record);
    ASSERT_EQ(record->hasUpdate(), 1);
    NotificationRecorder notifications(&v);
    setDefaultInt(QStringLiteral("AutoQuitDirectUpdates"), 1);

    EXPECT_TRUE(requested(v.updateApp(record, true, std::make_shared<RecordingDelegate>())));
    EXPECT_FALSE(running.running());
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_EQ(sequence(notifications).value(2), QStringLiteral("Stop Runner ok"));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return BundleFixtures::launchesIn(launchLog).size() == 2; }));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return running.running(); }));
    EXPECT_EQ(installedVersionOf(running.path), QStringLiteral("1.1"));
    removeDefault(QStringLiteral("AutoQuitDirectUpdates"));
}
