// Scans on request: manual scans and their limit, rescans of chosen records,
// additions and removals.
#include "Engine/Velkora.h"
#include "Installation/InstallerRoad.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/PropertyList.h"
#include "tests/DataModel/ConfigFileTestSupport.h"
#include "tests/Engine/ScanTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QJsonDocument>
#include <QTimeZone>

#include <atomic>

using namespace marlo;
using namespace EngineTests;
using namespace ScanTests;

namespace {

// Upper bound for one wait. When it runs out, waitForFinish returns false and the test fails
// instead of hanging.
constexpr int kLoopTimeoutMs = 10000;

// A missing key or a value of another type yields a default-constructed pointer, so a comparison
// with a real record then simply fails.
Velkora::AppInfoPtr recordOf(const QVariant &v) { return v.value<Velkora::AppInfoPtr>(); }

// Keeps order and repeats, so comparing the result checks the exact sequence of notifications and
// not just which ones occurred.
QStringList namesOf(const QList<NotificationRecorder::Received> &received)
{
    QStringList out;
    for (const auto &n : received) out << n.name;
    return out;
}

} // namespace

// Gives each test an engine with a loaded configuration, no remembered full scans and a downloader
// under the test's control. Scans started by a test end asynchronously, so a test notes the number
// of finishes, starts the scan and then waits for one more.
class OnRequest : public ScanTest {
protected:
    void SetUp() override
    {
        ScanTest::SetUp();
        removeDefault(QStringLiteral("LastFullScans"));
        setDefaultInt(QStringLiteral("ScanSpeedThrottling"), 0);
        setDefaultInt(QStringLiteral("ScannedSoftware"), 0);
        setDefaultArray(QStringLiteral("FoldersToScan"), {QStringLiteral("/Applications/")});
        // The configuration file the product server hands out.
        configBytes = ConfigFixtures::signedFileWithMapping(501);
        // The lambda reads the member at the time of each download and holds a pointer to this
        // fixture, so TearDown has to replace it before the fixture is destroyed.
        ConfigFile::setDownloader([this] { return configBytes; });
        // The local file and the download start out with the same bytes, so refreshing the
        // configuration does not change it unless a test installs another downloader.
        TestSupport::writeFile(ConfigFile::localPath(), configBytes);
        Velkora &v = makeEngine();
        ASSERT_TRUE(v.loadConfigFile());
    }
    void TearDown() override
    {
        // The order matters: background work ends first, then the event loop delivers what that
        // work queued for the main thread. Only then are the downloader and the clock, which both
        // may use, taken away.
        Platform::waitForBackgroundIdle();
        TestSupport::runEventLoopFor(20);
        ConfigFile::setDownloader({});
        Platform::Clock::setNow(QDateTime());
        ScanTest::TearDown();
    }

    // Waits for the next "VelkoraScanDidFinish" of the engine.
    bool waitForFinish(const NotificationRecorder &recorder, int finishesBefore)
    {
        // Compares with a count taken earlier, so a finish that has already been posted is not
        // missed. The caller must take that count before starting the scan; taken afterwards, it
        // could include the very finish it waits for.
        return TestSupport::runEventLoopUntil(
            [&] { return recorder.count(VelkoraScanDidFinishNotification) > finishesBefore; }, kLoopTimeoutMs);
    }

    QByteArray configBytes;
};

// --- Rescans ---------------------------------------------------------------------------------------

TEST_F(OnRequest, ARescanReplacesExactlyItsRecord)
{
    // Version 2.0 is written into the application on disk, and the rescanned record must show it.
    const QString alpha = app(QStringLiteral("Alpha"), QStringLiteral("com.example.alpha"), QStringLiteral("2.0"));
    const QString beta = app(QStringLiteral("Beta"), QStringLiteral("com.example.beta"));
    const auto oldAlpha = record(alpha, QStringLiteral("com.example.alpha"), 1);
    const auto oldBeta = record(beta, QStringLiteral("com.example.beta"), 1);
    // The order of insertion fixes the positions checked below: Alpha at 0 and Beta at 1.
    engine->insertObjectInAllAppInfos(oldAlpha);
    engine->insertObjectInAllAppInfos(oldBeta);
    NotificationRecorder notifications(engine.get());

    engine->rescanApps({oldAlpha}, QStringLiteral("appRescanThisApp"));
    // Checked before the event loop runs: the flag is already set when rescanApps returns, which
    // closes the gap in which a second scan could start.
    EXPECT_TRUE(engine->isCurrentlyScanning());
    ASSERT_TRUE(waitForFinish(notifications, 0));
    const auto list = engine->allAppInfos();
    ASSERT_EQ(list.size(), 2);
    // Pointers are compared. The rescan must put a new record object into the old position, while
    // Beta has to remain the very same object.
    EXPECT_NE(list[0], oldAlpha);
    EXPECT_EQ(list[0]->path(), alpha);
    EXPECT_EQ(list[0]->installedVersion()->svs(), QStringLiteral("2.0"));
    EXPECT_EQ(list[1], oldBeta);
    EXPECT_FALSE(engine->isCurrentlyScanning());

    const auto got = notifications.received();
    EXPECT_EQ(namesOf(got), (QStringList{VelkoraScanDidBeginNotification, VelkoraScanDidStartScanningAppNotification,
                                         VelkoraScanDidStopScanningAppNotification, VelkoraScanDidFinishNotification}));
    EXPECT_EQ(got[0].userInfo.value(QStringLiteral("fullScan")).toBool(), false);
    EXPECT_EQ(got[1].userInfo.value(QStringLiteral("appName")).toString(), QStringLiteral("Alpha"));
    // The stop notification carries both the old and the new record, so an observer can swap one
    // for the other without searching the list.
    EXPECT_EQ(recordOf(got[2].userInfo.value(QStringLiteral("oldAppInfo"))), oldAlpha);
    EXPECT_EQ(recordOf(got[2].userInfo.value(QStringLiteral("newAppInfo"))), list[0]);
    EXPECT_EQ(got[2].userInfo.value(QStringLiteral("path")).toString(), alpha);
    EXPECT_EQ(got[3].userInfo.value(QStringLiteral("failedScan")).toBool(), false);
    // The list on disk must hold both records, not only the one that was rescanned.
    EXPECT_EQ(Platform::plistFromFile(Velkora::savedAppInfoPath()).toList().size(), 2);
    EXPECT_TRUE(engine->getEventLog().contains(QStringLiteral("RESCANSTARTappRescanThisApp_Alpha_")));
    EXPECT_TRUE(engine->getEventLog().contains(QStringLiteral("RESCANSTOP_Alpha")));
}

TEST_F(OnRequest, ARescanThatCannotReplaceOrScanKeepsTheRecordAndReports)
{
    TestSupport::ErrorEventRecorder events;
    TestSupport::LogCapture log;
    // Nothing is created at this path, so scanning it has to fail.
    const QString gone = apps + QStringLiteral("/Gone.app");
    const auto goneRecord = record(gone, QStringLiteral("com.example.gone"), 1);
    engine->insertObjectInAllAppInfos(goneRecord);
    const QString elsewhere = app(QStringLiteral("Elsewhere"), QStringLiteral("com.example.elsewhere"));
    // The reverse case: the application exists and can be scanned, but its record is never
    // inserted, so there is nothing in the list to replace.
    const auto notListed = record(elsewhere, QStringLiteral("com.example.elsewhere"), 1);
    NotificationRecorder notifications(engine.get());

    engine->rescanApps({goneRecord, notListed}, QStringLiteral("appRescanThisApp"));
    ASSERT_TRUE(waitForFinish(notifications, 0));
    // The finish may arrive while reports are still being put together in the background, so their
    // end is awaited before the events are read.
    Platform::waitForBackgroundIdle();
    // The failed rescan keeps the old record object, and the scanned but unlisted application is
    // not added on the side.
    EXPECT_EQ(engine->allAppInfos(), (Velkora::AppInfoList{goneRecord}));

    // The vanished application: logged and reported with its folder listing.
    EXPECT_TRUE(log.contains(QStringLiteral("Error: could not re-scan updated app ") + gone));
    // The record that left the list meanwhile: event 203.
    EXPECT_TRUE(log.contains(QStringLiteral("Error: rescanApp can not replace scanned app: com.example.elsewhere")));
    // The codes are collected first and looked up afterwards, so the test does not depend on the
    // order in which the two reports arrive.
    QList<int> codes;
    for (const auto &e : events.events) {
        codes << e.code;
        if (e.code == 114) {
            EXPECT_EQ(e.info.value(QStringLiteral("pathToRescan")).toString(), gone);
            EXPECT_EQ(e.info.value(QStringLiteral("callerInfo")).toString(), QStringLiteral("appRescanThisApp"));
            // Only the presence of these details is required, not their text.
            for (const char *key : {"appInfo.filesystemName", "error.description", "plistContents", "dirContents"})
                EXPECT_TRUE(e.info.contains(QString::fromLatin1(key))) << key;
        }
        if (e.code == 203) {
            EXPECT_EQ(e.info.value(QStringLiteral("info")).toString(), QStringLiteral("rescanReplace"));
        }
    }
    EXPECT_TRUE(codes.contains(114));
    EXPECT_TRUE(codes.contains(203));
    // Both still announced their end.
    EXPECT_EQ(notifications.count(VelkoraScanDidStopScanningAppNotification), 2);
}

TEST_F(OnRequest, ARescanDuringAScanIsDroppedWithAnEvent)
{
    TestSupport::ErrorEventRecorder events;
    const auto alpha = record(app(QStringLiteral("Alpha"), QStringLiteral("com.example.alpha")), QStringLiteral("com.example.alpha"));
    engine->insertObjectInAllAppInfos(alpha);
    NotificationRecorder notifications(engine.get());
    // Sets the flag by hand, so the rescan meets a running scan without any dependence on timing.
    engine->setIsCurrentlyScanning(true);
    engine->rescanApps({alpha}, QStringLiteral("appIgnoreThisUpdate"));
    // Allows time for a notification that should not come. A dropped rescan posts nothing at all,
    // not even a failed finish.
    TestSupport::runEventLoopFor(30);
    EXPECT_TRUE(notifications.received().isEmpty());
    ASSERT_EQ(events.events.size(), 1);
    EXPECT_EQ(events.events[0].code, 203);
    EXPECT_EQ(events.events[0].info.value(QStringLiteral("info")).toString(), QStringLiteral("rescanApp during scan"));
    engine->setIsCurrentlyScanning(false);
}

TEST(RescanDelay, FollowsTheCaller)
{
    struct Case {
        const char *caller;
        int delay;
    };
    const Case cases[] = {
        {"appIgnoreThisUpdate", 60},
        {"appRescanThisApp", 120},
        {"watchForExternalUpdateOfApp", 180},
        {"watchRescan", 240},
    };
    // The caller's name alone selects the delay: the same method gives 60 for an ignored update
    // but 120 for a rescan the user asked for by name.
    for (const Case &c : cases) EXPECT_EQ(Velkora::rescanDelayForCaller(QString::fromUtf8(c.caller)), c.delay) << c.caller;
}

TEST(RescanPath, OnlyAToolboxApplicationMovesAndOnlyWithinTheToolbox)
{
    const QString pane = Platform::expandTilde(QStringLiteral("~/Library/PreferencePanes/Pane.prefPane"));
    // The pane really exists on disk, unlike the toolbox path and /x/Y.app, which this test does
    // not create. All three must come back unchanged.
    ASSERT_TRUE(BundleFixtures::makeOtherSoftware(pane, QStringLiteral("com.example.pane")));
    const QString toolbox = Platform::expandTilde(QStringLiteral("~/Library/Application Support/JetBrains/Toolbox/apps/IDE/ch-0/231.1/IDE.app"));
    EXPECT_EQ(Velkora::fixupRescanPathForFixedAppDynamicApps(toolbox), toolbox);   // nothing of the toolbox is listed
    EXPECT_EQ(Velkora::fixupRescanPathForFixedAppDynamicApps(pane), pane);
    EXPECT_EQ(Velkora::fixupRescanPathForFixedAppDynamicApps(QStringLiteral("/x/Y.app")), QStringLiteral("/x/Y.app"));
}

TEST_F(OnRequest, AfterRefreshingTheConfigurationOrNot)
{
    TestSupport::LogCapture log;
    const auto alpha = record(app(QStringLiteral("Alpha"), QStringLiteral("com.example.alpha")), QStringLiteral("com.example.alpha"));
    engine->insertObjectInAllAppInfos(alpha);
    NotificationRecorder notifications(engine.get());
    // An empty result stands for a failed download.
    ConfigFile::setDownloader([] { return QByteArray(); });
    engine->rescanAppsAfterUpdatingConfigFile({alpha}, QStringLiteral("appRescanThisAppAfterUpdatingConfigFile"));
    ASSERT_TRUE(waitForFinish(notifications, 0));
    // The failure ends the run after preparing: there is no begin and no notification for an
    // application, but a finish is still posted, so that observers waiting for the end are
    // released.
    EXPECT_EQ(namesOf(notifications.received()), (QStringList{VelkoraScanDidPrepareNotification, VelkoraScanDidFinishNotification}));
    EXPECT_EQ(notifications.received().last().userInfo.value(QStringLiteral("failedScan")).toBool(), true);
    EXPECT_TRUE(log.contains(QStringLiteral("Notification: App Scan Failed - Velkora was unable to fetch valid config files from the server")));
    EXPECT_EQ(engine->allAppInfos().first(), alpha);

    ConfigFile::setDownloader([this] { return configBytes; });
    engine->rescanAppsAfterUpdatingConfigFile({alpha}, QStringLiteral("appRescanThisAppAfterUpdatingConfigFile"));
    // The failed attempt has already posted one finish, so the wait is for the second.
    ASSERT_TRUE(waitForFinish(notifications, 1));
    EXPECT_NE(engine->allAppInfos().first(), alpha);
}

// --- Additions and removals ----------------------------------------------------------------------------

TEST_F(OnRequest, TheInstallerAddsACopyAPackageLeftAtTheOldPlace)
{
    // Set up as the program does, after a recent full scan, so that no scan is due.
    const QString first = app(QStringLiteral("First"), QStringLiteral("com.example.first"));
    // The saved list must exist before setupInstance, because the engine is to come up already
    // knowing this one application.
    ASSERT_TRUE(AppInfoListFile::save({record(first, QStringLiteral("com.example.first"))}, Velkora::savedAppInfoPath()));
    // A full scan one hour ago, so that setupInstance finds none due. A scan started here would
    // pick up applications by itself and blur what the hook adds.
    setDefaultArray(QStringLiteral("LastFullScans"), {Platform::Clock::now().addSecs(-3600)});
    setDefaultInt(firstRunKey(), 1);
    engine->setupInstance();
    ASSERT_FALSE(engine->isCurrentlyScanning());
    // Created only after the setup, so the engine can learn of it through the hook alone.
    const QString left = app(QStringLiteral("Left"), QStringLiteral("com.example.left"));
    NotificationRecorder notifications(engine.get());
    const InstallerRoad::EngineHooks hooks = InstallerRoad::engineHooks().get();
    // The hook is a callable that must be filled in by now; calling an empty one would end the
    // test run with an exception or a crash.
    ASSERT_TRUE(hooks.addApps);
    hooks.addApps({left});
    ASSERT_TRUE(waitForFinish(notifications, 0));
    // The known application plus the added one, with the new record at the end of the list.
    ASSERT_EQ(engine->countOfAllAppInfos(), 2);
    EXPECT_EQ(engine->allAppInfos().last()->path(), left);
}

TEST_F(OnRequest, AdditionsAppendAndRemovalsAnnounceTheOldRecord)
{
    const QString fresh = app(QStringLiteral("Fresh"), QStringLiteral("com.example.fresh"));
    const QString broken = apps + QStringLiteral("/Broken.app");
    // Makes a bundle with a Contents folder but no Info.plist inside, which leads to the scan
    // error expected below.
    QDir().mkpath(broken + QStringLiteral("/Contents"));
    NotificationRecorder notifications(engine.get());
    engine->addApps({fresh, broken});
    ASSERT_TRUE(waitForFinish(notifications, 0));
    ASSERT_EQ(engine->countOfAllAppInfos(), 1);
    const auto added = engine->allAppInfos().first();
    EXPECT_EQ(added->path(), fresh);
    auto got = notifications.received();
    // Unlike a rescan, an addition posts no start notification per application. The two stops
    // follow the order of the paths passed in, so got[1] belongs to Fresh and got[2] to Broken.
    EXPECT_EQ(namesOf(got), (QStringList{VelkoraScanDidBeginNotification, VelkoraScanDidStopScanningAppNotification,
                                         VelkoraScanDidStopScanningAppNotification, VelkoraScanDidFinishNotification}));
    EXPECT_EQ(recordOf(got[1].userInfo.value(QStringLiteral("newAppInfo"))), added);
    // A failed addition is still announced, with its path and error but without a record, so an
    // observer must not take newAppInfo for granted.
    EXPECT_FALSE(got[2].userInfo.contains(QStringLiteral("newAppInfo")));
    EXPECT_EQ(got[2].userInfo.value(QStringLiteral("path")).toString(), broken);
    EXPECT_EQ(got[2].userInfo.value(QStringLiteral("error")).value<ScanError>().code, kErrorScanEmptyInfoPlist);
    EXPECT_FALSE(engine->isCurrentlyScanning());

    // Marks where the additions end, so that the removal's notifications can be looked at on their
    // own.
    const int before = int(got.size());
    // This record is never inserted. Removing it must be passed over silently: one stop
    // notification appears below, not two.
    const auto stranger = record(apps + QStringLiteral("/Stranger.app"), QStringLiteral("com.example.stranger"));
    engine->removeApps({added, stranger});
    // Read without waiting, since a removal is finished, notifications included, when removeApps
    // returns.
    got = notifications.received().mid(before);
    EXPECT_EQ(namesOf(got), (QStringList{VelkoraScanDidBeginNotification, VelkoraScanDidStopScanningAppNotification,
                                         VelkoraScanDidFinishNotification}));
    EXPECT_EQ(recordOf(got[1].userInfo.value(QStringLiteral("oldAppInfo"))), added);
    // A removal carries the old record and nothing else, which is how an observer tells it from a
    // rescan.
    EXPECT_EQ(got[1].userInfo.keys(), QStringList{QStringLiteral("oldAppInfo")});
    EXPECT_TRUE(engine->allAppInfos().isEmpty());
    EXPECT_TRUE(Platform::plistFromFile(Velkora::savedAppInfoPath()).toList().isEmpty());
    EXPECT_FALSE(engine->isCurrentlyScanning());
}

// --- Manual scans ---------------------------------------------------------------------------------------

TEST(ManualScanLimit, RecentScansAreThoseLessThan82800SecondsAgo)
{
    const QDateTime now(QDate(2024, 6, 1), QTime(12, 0), QTimeZone::utc());
    Platform::Clock::setNow(now);
    struct Case {
        qint64 secondsAgo;
        int counted;
    };
    // A scan counts while its age is below 82800 seconds, which is 23 hours: 82799 counts and
    // 82800 no longer does. The age of -3600 is a time one hour ahead, and it is below the limit
    // too.
    const Case cases[] = {{82799, 1}, {82800, 0}, {0, 1}, {-3600, 1}};   // the future counts too
    for (const Case &c : cases) {
        setDefaultArray(QStringLiteral("LastFullScans"), {now.addSecs(-c.secondsAgo)});
        EXPECT_EQ(Velkora::recentFullScanCount(), c.counted) << c.secondsAgo;
    }
    // The defaults and the clock are shared, and a leftover scan time would count towards the
    // limit in a later test.
    removeDefault(QStringLiteral("LastFullScans"));
    Platform::Clock::setNow(QDateTime());
}

TEST_F(OnRequest, TheNinthManualScanWithinADayIsRefused)
{
    app(QStringLiteral("Alpha"), QStringLiteral("com.example.alpha"));
    // A fixed start makes the ages exact. The eight scans run ten minutes apart, from 08:00 to
    // 09:10, and the ninth is tried at 09:20.
    const QDateTime start(QDate(2024, 6, 1), QTime(8, 0), QTimeZone::utc());
    Platform::Clock::setNow(start);
    NotificationRecorder notifications(engine.get());
    for (int i = 0; i < 8; ++i) {
        // Counted anew in each round and before the scan starts, so the wait cannot be satisfied
        // by the finish of the round before.
        const int finishes = notifications.count(VelkoraScanDidFinishNotification);
        engine->forceManualRescan();
        ASSERT_TRUE(waitForFinish(notifications, finishes)) << i;
        EXPECT_FALSE(notifications.received().last().userInfo.value(QStringLiteral("failedScan")).toBool()) << i;
        Platform::Clock::advance(600);
    }
    // Each scan of everything leaves one entry; these entries are what the limit is counted from.
    EXPECT_EQ(defaultArray(QStringLiteral("LastFullScans")).size(), 8);

    // The ninth: refused, told and announced as a failed start.
    int before = int(notifications.received().size());
    engine->forceManualRescan();
    // Read without waiting: the refusal is complete when forceManualRescan returns. The failed
    // finish that follows the failed start lets observers of the end work as after any other scan.
    auto got = notifications.received().mid(before);
    EXPECT_EQ(namesOf(got), (QStringList{VelkoraScanFailedToStartNotification, VelkoraScanDidFinishNotification}));
    EXPECT_EQ(got.last().userInfo.value(QStringLiteral("failedScan")).toBool(), true);
    ASSERT_FALSE(alerts->requests().isEmpty());
    EXPECT_EQ(alerts->requests().last().title, QStringLiteral("App Scan Error"));
    EXPECT_TRUE(alerts->requests().last().message.contains(QStringLiteral("no more than 8 in 24 hours")));

    // A selection is never limited.
    int finishes = notifications.count(VelkoraScanDidFinishNotification);
    engine->forceManualRescanWithSelection(Velkora::kSelectWithUpdate);
    ASSERT_TRUE(waitForFinish(notifications, finishes));
    EXPECT_FALSE(notifications.received().last().userInfo.value(QStringLiteral("failedScan")).toBool());

    // Once the first scan is 82800 s old, a scan of everything may run again.
    Platform::Clock::setNow(start.addSecs(82800));
    finishes = notifications.count(VelkoraScanDidFinishNotification);
    engine->forceManualRescan();
    ASSERT_TRUE(waitForFinish(notifications, finishes));
    EXPECT_FALSE(notifications.received().last().userInfo.value(QStringLiteral("failedScan")).toBool());
}

TEST_F(OnRequest, AManualScanThatCannotStartSaysWhy)
{
    TestSupport::LogCapture log;
    NotificationRecorder notifications(engine.get());
    // A null text means that this kind of message is not expected, and an empty posted list means
    // that no notification at all may be sent.
    struct Case {
        const char *name;
        bool scanning, updating, online;
        QByteArray config;   // null: the download fails
        const char *notificationPart;
        const char *alertPart;
        QStringList posted;
    };
    const QByteArray good = configBytes;
    // Each row puts one single obstacle in the way. The first three are noticed before any
    // preparation, so they post nothing; only the failed download has already announced a prepare
    // and must therefore also announce its end.
    const Case cases[] = {
        {"scan running", true, false, true, good, "Manual Scan Skipped - Starting the scan has been skipped because a scan is already in progress.", nullptr, {}},
        {"update running", false, true, true, good, "Manual Scan Skipped - Starting the scan has been skipped because Velkora is currently updating an app", nullptr, {}},
        {"offline", false, false, false, good, nullptr, "the computer appears to be offline", {}},
        {"configuration download fails", false, false, true, QByteArray(), nullptr, "updating the configuration file from our server failed",
         {VelkoraScanDidPrepareNotification, VelkoraScanFailedToStartNotification, VelkoraScanDidFinishNotification}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts->clear();
        const int before = int(notifications.received().size());
        const int finishes = notifications.count(VelkoraScanDidFinishNotification);
        engine->setIsCurrentlyScanning(c.scanning);
        engine->setIsCurrentlyUpdating(c.updating);
        // The value is copied into the lambda, as is the configuration below, so the stored
        // functions do not refer to variables of this loop.
        CGIInfoHelper::setOnlineTest([online = c.online] { return online; });
        const QByteArray config = c.config;
        ConfigFile::setDownloader([config] { return config; });
        engine->forceManualRescan();
        // Only a run that got as far as preparing ends with a finish. Waiting in the other rows
        // would just use up the timeout.
        if (!c.posted.isEmpty()) {
            ASSERT_TRUE(waitForFinish(notifications, finishes));
        }
        // Leaves time for a notification or alert that should not appear, as otherwise an empty
        // result would prove little.
        TestSupport::runEventLoopFor(30);
        EXPECT_EQ(namesOf(notifications.received().mid(before)), c.posted);
        if (c.notificationPart) {
            // The log keeps growing over the rows, but the two expected texts give different
            // reasons, so an entry from an earlier row cannot satisfy a later one.
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.notificationPart)));
        }
        if (c.alertPart) {
            ASSERT_EQ(alerts->requests().size(), 1);
            EXPECT_EQ(alerts->requests().first().title, QStringLiteral("Scan Not Started"));
            EXPECT_TRUE(alerts->requests().first().message.contains(QString::fromUtf8(c.alertPart)));
        } else {
            EXPECT_TRUE(alerts->requests().isEmpty());
        }
        // Clears both flags, so that the next row meets only its own obstacle and the fixture ends
        // with an idle engine.
        engine->setIsCurrentlyScanning(false);
        engine->setIsCurrentlyUpdating(false);
    }
}
