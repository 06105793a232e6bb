/*
 * Drives update requests through the engine, from the checks that turn a request away to the batch
 * a worker runs, and compares results, notifications, log text and stored settings with what is
 * expected. A test builds records for bundles in a temporary apps folder, gives them to
 * engineWith, attaches its recorders and then makes requests. Queuing and installing go on after
 * updateApp returns, so the event loop has to run before an outcome can be read. Records from
 * brokenApp fail their installation with code 4, which lets whole batches run without replacing a
 * bundle. Settings outlive a case, so many tests remove the ones they changed.
 */
#include "Engine/AppUpdateOperation.h"
#include "Engine/Velkora.h"

#include "DataModel/ConfigFile.h"
#include "Installation/AppQuitHelper.h"
#include "Installation/InstallErrorCodes.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Clock.h"
#include "Platform/SystemFacts.h"
#include "Platform/SystemPower.h"
#include "tests/DataModel/ConfigFileTestSupport.h"
#include "tests/Engine/EngineTestSupport.h"
#include "tests/Engine/ScanTestSupport.h"
#include "tests/Engine/UpdateTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/FakeLogind.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OpenedURLs.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/Recorders.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QUuid>

#include <csignal>

using namespace EngineTests;
using namespace UpdateTests;
using namespace marlo;

// --- Before a request is queued -----------------------------------------------------------------

TEST_F(UpdateQueueTest, RequestsThatCannotBeMadeQueueNothing)
{
    // One row per way a request can be turned away. The rows come mostly in interactive and quiet
    // pairs, because the same refusal may raise an alert for one and just leave a log line for the
    // other.
    struct Case {
        const char *name;
        bool online;
        bool damagedUserAgent;
        // Passed on to the record as its update state. 0 means there is no update and 1 is a plain
        // one; other tests here use 2 and 3 for updates that touch App Store copies.
        quint8 hasUpdate;
        // Whether the bundle folder is on disk when the request is made. The record exists either
        // way, so a false value stands for an application deleted after it was scanned.
        bool exists;
        bool interactive;
        CommandResult result;
        const char *alertTitle;   // null: none
        // Null means the log is not checked for this row, not that it has to stay empty.
        const char *logged;
    };
    // A damaged User-Agent raises its alert even for a quiet request, while being offline or
    // missing the bundle alerts just the interactive one. Having no update never alerts in these
    // rows: the interactive request logs an error, and for the quiet one the result alone is
    // checked.
    const Case cases[] = {
        {"offline, interactive", false, false, 1, true, true, CommandResult::Offline, "App Update Error",
         "Error: updateApp: Can't update because offline"},
        {"offline, quiet", false, false, 1, true, false, CommandResult::Offline, nullptr,
         "Error: updateApp: Can't update because offline"},
        {"damaged User-Agent", true, true, 1, true, false, CommandResult::DamagedUserAgent, "App Update Impossible",
         "Error: updateApp: damaged user-agent"},
        {"no update, interactive", true, false, 0, true, true, CommandResult::NoUpdate, nullptr,
         "Error: trying to update app that doesn't have an update: Gone"},
        {"no update, quiet", true, false, 0, true, false, CommandResult::NoUpdate, nullptr, nullptr},
        {"bundle gone, interactive", true, false, 1, false, true, CommandResult::AppNotFound, "App to update not found",
         "Error: updateApp: app to update does not exist"},
        {"bundle gone, quiet", true, false, 1, false, false, CommandResult::AppNotFound, nullptr,
         "Notification: Selected Update Skipped - The app 'Gone' can't be updated because it doesn't exist anymore"},
    };
    // The requester is the program's own interaction: its messages show as alerts.
    const auto program = std::make_shared<marlo::AlertUserInteraction>();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = apps + QStringLiteral("/Gone.app");
        // The rows share one path, so the folder made by an earlier row has to go first. Otherwise
        // the "bundle gone" rows would still find it and get past the check they are meant to
        // fail.
        QDir(path).removeRecursively();
        if (c.exists) QDir().mkpath(path + QStringLiteral("/Contents"));
        const auto gone = updatable(path, QStringLiteral("com.example.gone"), c.hasUpdate);
        Velkora &v = engineWith({{QStringLiteral("com.example.gone"), QJsonObject{{QStringLiteral("da"), 1}}}}, {gone});
        NotificationRecorder notifications(&v);
        // The flag is copied into the lambda, so the installed online test keeps no reference to
        // the local case table.
        CGIInfoHelper::setOnlineTest([online = c.online] { return online; });
        setDefaultInt(QStringLiteral("HaveDamagedUserAgent"), c.damagedUserAgent ? 1 : 0);
        // Alerts pile up across rows. Clearing them makes the first request read below the one
        // raised by this row.
        alerts->clear();
        TestSupport::LogCapture log;

        EXPECT_EQ(v.updateApp(gone, c.interactive, program), c.result);
        // A short run of the event loop gives a wrongly queued request time to show itself;
        // checking for absence straight after the call would prove little.
        TestSupport::runEventLoopFor(20);
        EXPECT_FALSE(v.isCurrentlyUpdating());
        EXPECT_TRUE(v.queuedUpdates().isEmpty());
        EXPECT_TRUE(notifications.received().isEmpty());
        // Reading index 0 of an empty list yields a default request with an empty title, so rows
        // without an alert compare equal to the empty string and need no branch of their own.
        EXPECT_EQ(alerts->requests().value(0).title, c.alertTitle ? QString::fromLatin1(c.alertTitle) : QString());
        if (c.logged) { EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << log.text().toStdString(); }
    }
    removeDefault(QStringLiteral("HaveDamagedUserAgent"));
}

// An application the program cannot update goes to the App Store, to its
// vendor's updater or to the manual-update guidance; nothing is queued.
TEST_F(UpdateQueueTest, ApplicationsThatCannotBeUpdatedHereGoWhereTheyCanBe)
{
    TestSupport::OpenedURLs opened;
    const QString storeApp = app(QStringLiteral("Store"), QStringLiteral("com.example.store"));
    const QString vendorApp = app(QStringLiteral("Vendor App"), QStringLiteral("com.example.vendor.app"));
    const QString manualApp = app(QStringLiteral("Manual"), QStringLiteral("com.example.manual"));
    // The script application writes a line here when it is started, and the lines are read back as
    // process ids. That serves both to count launches and to end the processes afterwards.
    const QString updaterLog = TestSupport::makeTempDir(QStringLiteral("updater")) + QStringLiteral("/launches");
    ASSERT_TRUE(BundleFixtures::makeScriptApp(apps + QStringLiteral("/Vendor Updater.app"), QStringLiteral("com.example.vendor.updater"),
                                              updaterLog));

    auto store = updatable(storeApp, QStringLiteral("com.example.store"), 1, UpdateInfoSourceMacAppStore);
    auto mas = std::make_shared<UpdateInfoMAS>();
    mas->setTrackViewUrl(QStringLiteral("https://apps.example.com/app/store/id1"));
    store->setUpdateInfoMAS(mas);
    auto vendor = updatable(vendorApp, QStringLiteral("com.example.vendor.app"));
    auto manual = updatable(manualApp, QStringLiteral("com.example.manual"));
    // This is what keeps all three out of the queue. Where each goes then depends on its other
    // data: the store record has a store page, the vendor record has an updater in the mapping,
    // and the manual record has neither.
    for (const auto &record : {store, vendor, manual}) record->setSupportedForUpdating(false);
    // The mapping ties the vendor application to its updater: the identifier matches the script
    // application created above, and the name turns up in the alert's button title.
    Velkora &v = engineWith({{QStringLiteral("com.example.vendor.app"),
                              QJsonObject{{QStringLiteral("lu"), 2},
                                          {QStringLiteral("luub"), QStringLiteral("com.example.vendor.updater")},
                                          {QStringLiteral("luun"), QStringLiteral("Vendor Updater")}}}},
                            {store, vendor, manual});
    NotificationRecorder notifications(&v);

    EXPECT_EQ(v.updateApp(store, true, {}), CommandResult::HandedOver);
    EXPECT_EQ(opened.urls(), QStringList{QStringLiteral("macappstore://apps.example.com/app/store/id1")});
    EXPECT_TRUE(v.watchedPaths().contains(storeApp));

    // The vendor's updater is launched instead of an installation.
    removeDefault(QStringLiteral("DSE_com.example.vendor.app"));
    // The answer must be queued before the request, as the alert is raised and answered inside
    // updateApp. 1000 picks the first button, which here launches the updater, and 1001 the one
    // after it.
    alerts->enqueue(1000);
    EXPECT_EQ(v.updateApp(vendor, true, {}), CommandResult::HandedOver);
    EXPECT_EQ(alerts->requests().value(0).buttons.value(0), QStringLiteral("Launch 'Vendor Updater'"));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return BundleFixtures::launchesIn(updaterLog).size() == 1; }));
    EXPECT_TRUE(v.watchedPaths().contains(vendorApp));
    EXPECT_TRUE(vendor->appIsWaitingForInstaller());

    alerts->enqueue(1001);   // "Cancel" of the manual-update alert without homepage
    EXPECT_EQ(v.updateApp(manual, true, {}), CommandResult::HandedOver);
    // Index 1, because the requests were not cleared in between: index 0 is still the vendor's
    // alert. The store request raised none.
    EXPECT_EQ(alerts->requests().value(1).title, QStringLiteral("Manual Update Info"));

    TestSupport::runEventLoopFor(30);
    EXPECT_TRUE(notifications.received().isEmpty());
    EXPECT_FALSE(v.isCurrentlyUpdating());
    // A launched updater keeps running by itself. Its logged process id is used to end it, so that
    // it does not outlive the test.
    for (const QString &pid : BundleFixtures::launchesIn(updaterLog)) ::kill(pid.toInt(), SIGKILL);
    removeDefault(QStringLiteral("DSE_com.example.vendor.app"));
}

// Interactive requests ask their delegate; quiet ones never do.
TEST_F(UpdateQueueTest, ConfirmationsAreAskedOnlyForInteractiveRequests)
{
    // The calls field lists the questions the delegate is expected to get, in order. An empty list
    // means it must not be asked at all.
    struct Case {
        const char *name;
        bool interactive;
        bool answer;
        QStringList calls;
        bool queued;
    };
    // The quiet row has a refusing answer and is still expected to be queued. If the delegate were
    // consulted after all, the request would be turned away and the row would fail.
    const Case cases[] = {
        {"interactive, confirmed", true, true, {QStringLiteral("major")}, true},
        {"interactive, refused", true, false, {QStringLiteral("major")}, false},
        {"quiet", false, false, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto explained = brokenApp(QStringLiteral("Explained"), QStringLiteral("com.example.explained"));
        Velkora &v = engineWith({{QStringLiteral("com.example.explained"),
                                  QJsonObject{{QStringLiteral("ex"), QStringLiteral("Read this first.")}}}},
                                {explained});
        NotificationRecorder notifications(&v);
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->confirmMajor = c.answer;
        TestSupport::LogCapture log;
        EXPECT_EQ(requested(v.updateApp(explained, c.interactive, delegate)), c.queued);
        EXPECT_EQ(delegate->calls, c.calls);
        // A queued request has to run to the end of its batch before the next row sets up the
        // engine again. A refused one starts no batch, so waiting would time out; its log line is
        // checked instead.
        if (c.queued) EXPECT_TRUE(waitForBatchEnd(notifications));
        else EXPECT_TRUE(log.contains(QStringLiteral("Info: skipping app update due to pre-update checks: Explained")));
    }
}

// The update state 2 given to the record leads to the App Store question for an interactive
// request. Refusing it stops the request, and a quiet request for the same record then goes
// through without a question.
TEST_F(UpdateQueueTest, AnAppStoreApplicationIsOverwrittenOnlyWhenConfirmed)
{
    const auto store = brokenApp(QStringLiteral("Store"), QStringLiteral("com.example.store"), 2);
    Velkora &v = engineWith({}, {store});
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->confirmMAS = false;
    EXPECT_FALSE(requested(v.updateApp(store, true, delegate)));
    EXPECT_EQ(delegate->calls, QStringList{QStringLiteral("mas")});
    // The quiet request below does not read this answer: the number of recorded calls stays at 1,
    // the one from the refused request.
    delegate->confirmMAS = true;
    EXPECT_TRUE(requested(v.updateApp(store, false, delegate)));   // quiet: not asked
    EXPECT_EQ(delegate->calls.size(), 1);
}

// A download in one language is confirmed by the user: 0 goes on, 1 opens the
// installed application instead and watches it, anything else stops; a cask that
// cannot be read is a check error with code 27.
TEST_F(UpdateQueueTest, TheLanguageQuestionDecidesWhatHappens)
{
    // The preferred language decides which download is offered and so the text of the recorded
    // question, "language de". The setting reaches beyond this test, which is why it is emptied
    // again at the end.
    Platform::SystemFacts::setPreferredLanguages({QStringLiteral("de-DE")});
    struct Case {
        const char *name;
        bool caskKnown;
        int answer;
        QStringList calls;
        bool queued;
        bool opened;
    };
    // The last row carries the answer 0, which would let the update go on. It is still not queued,
    // because the unreadable cask is reported as an error before the language question is reached.
    const Case cases[] = {
        {"go on", true, 0, {QStringLiteral("language de")}, true, false},
        {"open instead", true, 1, {QStringLiteral("language de")}, false, true},
        {"stop", true, 2, {QStringLiteral("language de")}, false, false},
        {"cask unreadable", false, 0, {QStringLiteral("error")}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for every row keeps the launch count separate. With a shared file, launches
        // from one row would be counted in the next, and the wait for exactly one would be
        // unreliable.
        const QString launches = TestSupport::makeTempDir(QStringLiteral("lang")) + QStringLiteral("/launches");
        Velkora::AppInfoPtr lingo;
        Velkora &v = engineWithMultilingualApp(launches, c.caskKnown, &lingo);
        const QString path = lingo->path();
        // A precondition for the rows below: if the record did not need the confirmation, the
        // language question would not come up and the answers would test nothing.
        ASSERT_TRUE(lingo->needsConfirmationAboutMultilingualUpdates());
        NotificationRecorder notifications(&v);
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->languageAnswer = c.answer;
        TestSupport::FailedCheckRecorder checks;   // an empty cask text is reported
        EXPECT_EQ(requested(v.updateApp(lingo, true, delegate)), c.queued);
        EXPECT_EQ(delegate->calls, c.calls);
        if (!c.caskKnown) { EXPECT_EQ(delegate->checkErrors, QList<qint64>{kErrorInstallCheckDownloadFailed}); }
        // Opening the application happens after the call has returned, so the launch is waited
        // for. The path must be watched in this case alone, since here the user is expected to
        // update from inside the application.
        if (c.opened) {
            EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return BundleFixtures::launchesIn(launches).size() == 1; }));
            EXPECT_TRUE(v.watchedPaths().contains(path));
        } else {
            EXPECT_FALSE(v.watchedPaths().contains(path));
        }
        if (c.queued) { EXPECT_TRUE(waitForBatchEnd(notifications)); }
        for (const QString &pid : BundleFixtures::launchesIn(launches)) ::kill(pid.toInt(), SIGKILL);
    }
    Platform::SystemFacts::setPreferredLanguages({});
}

// The registry file for German inside the bundle marks the installation as having a further
// language, which makes the interactive request ask its delegate. The answer 2 stops it, as it
// does for the language question above.
TEST_F(UpdateQueueTest, TheOfficeSuiteInOtherLanguagesIsConfirmed)
{
    const QString path = apps + QStringLiteral("/LibreOffice.app");
    ASSERT_TRUE(BundleFixtures::makeApp(path, QStringLiteral("org.libreoffice.script")));
    ASSERT_TRUE(TestSupport::writeFile(path + QStringLiteral("/Contents/Resources/registry/res/registry_de.xcd"), "x"));
    const auto office = updatable(path, QStringLiteral("org.libreoffice.script"));
    Velkora &v = engineWith({}, {office});
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->libreOfficeAnswer = 2;
    EXPECT_FALSE(requested(v.updateApp(office, true, delegate)));
    EXPECT_EQ(delegate->calls, QStringList{QStringLiteral("libreoffice")});
}

// A quiet request for a running application is skipped unless quitting is allowed.
TEST_F(UpdateQueueTest, ARunningApplicationIsSkippedWhenQuittingIsNotAllowed)
{
    RunningFixture fixture(apps, QStringLiteral("Runner"));
    Velkora &v = engineWith({}, {fixture.record});
    auto delegate = std::make_shared<RecordingDelegate>();
    // This setting governs quiet requests. The interactive requests in the quitting tests further
    // down go by AutoQuitDirectUpdates instead, so setting the wrong one of the two has no effect
    // on a test.
    setDefaultInt(QStringLiteral("AutoQuitMultiUpdates"), 0);
    EXPECT_FALSE(requested(v.updateApp(fixture.record, false, delegate)));
    EXPECT_EQ(delegate->skipped,
              QStringList{QStringLiteral("'Runner' can't be updated because it is running & you have not allowed auto-quit")});
    EXPECT_TRUE(fixture.running());
}

// --- The queue and the worker --------------------------------------------------------------------

// Requests run first in, first out; each is framed by its start and stop, the
// batch by its begin and finish; the flag ends with the worker, so that the next
// request starts a batch of its own.
TEST_F(UpdateQueueTest, TheWorkerRunsTheQueueInOrderAndTheFlagFollowsIt)
{
    const auto a = brokenApp(QStringLiteral("A"), QStringLiteral("com.example.a"));
    const auto b = brokenApp(QStringLiteral("B"), QStringLiteral("com.example.b"));
    const auto c = brokenApp(QStringLiteral("C"), QStringLiteral("com.example.c"));
    Velkora &v = engineWith({}, {a, b, c});
    NotificationRecorder notifications(&v);
    // A leftover value is planted on purpose. Finding it empty at the end then shows that the
    // batch cleared it, and not merely that nothing was ever written.
    setDefaultString(QStringLiteral("debugCurrentUpdateApp"), QStringLiteral("stale"));

    for (const auto &record : {a, b, c}) EXPECT_TRUE(requested(v.updateApp(record, false, {})));
    EXPECT_TRUE(v.isCurrentlyUpdating());   // already on its way
    ASSERT_TRUE(waitUntilQueued(v, {a, b, c}));
    ASSERT_TRUE(waitForBatchEnd(notifications));
    // An entry such as "Stop A 4" holds the record's name and its result code. A fails with 4 and
    // B and C still get their turn: one failed installation does not end the batch.
    EXPECT_EQ(sequence(notifications), (QStringList{QStringLiteral("Begin"), QStringLiteral("Start A"), QStringLiteral("Stop A 4"),
                                                    QStringLiteral("Start B"), QStringLiteral("Stop B 4"), QStringLiteral("Start C"),
                                                    QStringLiteral("Stop C 4"), QStringLiteral("Finish 0")}));
    for (const auto &r : notifications.received()) EXPECT_TRUE(r.onMainThread);
    EXPECT_FALSE(v.isCurrentlyUpdating());
    EXPECT_EQ(v.currentUpdate(), nullptr);
    EXPECT_EQ(defaultString(QStringLiteral("debugCurrentUpdateApp")), QString());
    QStringList events = v.eventLog();
    // Three requests give one start and two modifications: A opens the batch, B and C join the one
    // already under way.
    EXPECT_TRUE(events.filter(QStringLiteral("UPDATEBGSTART")).size() == 1);
    EXPECT_TRUE(events.filter(QStringLiteral("UPDATEBGMODIFY")).size() == 2);
    EXPECT_TRUE(events.filter(QStringLiteral("UPDATEBGERRORcom.example.a_4")).size() == 1);

    // The next request starts a new batch.
    EXPECT_TRUE(requested(v.updateApp(a, false, {})));
    // The 2 counts batch ends since the recorder was attached, not since the last wait. Leaving it
    // out would be satisfied by the first batch, before the second has run.
    ASSERT_TRUE(waitForBatchEnd(notifications, 2));
    // The first batch left 8 entries: Begin, three pairs of Start and Stop, and Finish. Skipping
    // them leaves the second batch alone.
    EXPECT_EQ(sequence(notifications).mid(8),
              (QStringList{QStringLiteral("Begin"), QStringLiteral("Start A"), QStringLiteral("Stop A 4"), QStringLiteral("Finish 0")}));
}

// A request made while a scan runs waits for the scan's end and then runs.
TEST_F(UpdateQueueTest, ARequestDuringAScanWaitsForItsEnd)
{
    const auto a = brokenApp(QStringLiteral("A"), QStringLiteral("com.example.a"));
    Velkora &v = engineWith({}, {a});
    NotificationRecorder notifications(&v);
    // No scan really runs here; the flag is set by hand. The test therefore has to play the scan's
    // end itself, by lowering the flag and then calling scanDidFinish.
    v.setIsCurrentlyScanning(true);
    EXPECT_TRUE(requested(v.updateApp(a, false, {})));
    TestSupport::runEventLoopFor(50);
    // The waiting request is held in a list of its own, apart from the queue the worker takes
    // from. That is why the engine does not count as updating yet.
    EXPECT_EQ(v.updatesToQueue().size(), 1);
    EXPECT_TRUE(notifications.received().isEmpty());
    EXPECT_FALSE(v.isCurrentlyUpdating());

    v.setIsCurrentlyScanning(false);
    v.scanDidFinish(false, true);   // also after a failed scan
    // Checked without running the event loop in between: scanDidFinish itself takes the waiting
    // requests off this list.
    EXPECT_TRUE(v.updatesToQueue().isEmpty());
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_EQ(sequence(notifications),
              (QStringList{QStringLiteral("ScanFinish"), QStringLiteral("Begin"), QStringLiteral("Start A"), QStringLiteral("Stop A 4"),
                           QStringLiteral("Finish 0")}));
}

// While the configuration file is refreshed before a batch, requests gather in
// the queue: a second one for the same record is refused, a queued one can be
// cancelled. When the refresh fails, the batch does not start, the queue is
// emptied and the engine is idle again.
TEST_F(UpdateQueueTest, AFailedRefreshBeforeABatchLeavesTheEngineIdle)
{
    const auto a = brokenApp(QStringLiteral("A"), QStringLiteral("com.example.a"));
    const auto b = brokenApp(QStringLiteral("B"), QStringLiteral("com.example.b"));
    Velkora &v = engineWith({}, {a, b});
    NotificationRecorder notifications(&v);
    BlockedConfigDownload download;
    // Without a stored date the configuration file counts as due for a refresh, so the batch has
    // to download it first. The blocked download then holds the engine in that state for as long
    // as the test needs.
    removeDefault(QStringLiteral("LastConfigFileUpdate"));
    TestSupport::LogCapture log;

    EXPECT_TRUE(requested(v.updateApp(a, false, {})));
    EXPECT_TRUE(requested(v.updateApp(b, false, {})));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return download.started() && v.queuedUpdates().size() == 2; }));
    // A second request for a queued record is refused at once.
    EXPECT_EQ(v.updateApp(a, false, {}), CommandResult::AlreadyQueued);
    EXPECT_EQ(v.queuedUpdates().size(), 2);
    EXPECT_TRUE(v.isUpdateQueuedForApp(b));
    ASSERT_TRUE(TestSupport::runEventLoopUntil(
        [&] { return notifications.count(VelkoraUpdateDidModifyQueueNotification) == 1; }));   // b joined

    v.cancelQueuedUpdate(b);
    EXPECT_FALSE(v.isUpdateQueuedForApp(b));
    EXPECT_TRUE(v.isAppUpdatingOrQueued(a));
    // Read straight after the cancellation, with no event loop run: the change of the queue is
    // announced inside cancelQueuedUpdate. A caused no such notification, as it opened the batch
    // and did not join it.
    EXPECT_EQ(notifications.count(VelkoraUpdateDidModifyQueueNotification), 2);   // b joined, b cancelled
    EXPECT_TRUE(v.eventLog().filter(QStringLiteral("CANCELcom.example.b01")).size() == 1);

    // Empty data stands for a failed download. Releasing it lets the held refresh finish, and the
    // wait below then sees the updating flag drop.
    download.release(QByteArray());   // the download fails
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !v.isCurrentlyUpdating(); }));
    EXPECT_TRUE(v.queuedUpdates().isEmpty());
    TestSupport::runEventLoopFor(30);
    EXPECT_TRUE(log.contains(QStringLiteral("Notification: App Update Failed - Velkora was unable to fetch valid config files from the server, please check your connection.")));
    // The begin of a batch is announced after a successful refresh, so observers of a failed one
    // get no begin they would have to match with a finish.
    EXPECT_EQ(notifications.count(VelkoraUpdateDidBeginNotification), 0);

    // Nothing is stuck: the next request starts a batch (the file is fresh now).
    setDefaultObject(QStringLiteral("LastConfigFileUpdate"), Platform::Clock::now());
    EXPECT_TRUE(requested(v.updateApp(b, false, {})));
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_FALSE(v.isCurrentlyUpdating());
}

// A one-click update suggests neither records already waiting in the queue nor
// running applications, unless the quiet update may quit them.
TEST_F(UpdateQueueTest, QuickUpdateSuggestionsLeaveOutQueuedAndRunningApplications)
{
    const auto a = brokenApp(QStringLiteral("A"), QStringLiteral("com.example.a"));
    const auto b = brokenApp(QStringLiteral("B"), QStringLiteral("com.example.b"));
    RunningFixture runner(apps, QStringLiteral("Runner"));
    Velkora &v = engineWith({}, {a, b, runner.record});
    NotificationRecorder notifications(&v);
    const auto suggested = [&v] {
        QStringList names;
        for (const auto &app : v.suggestedQuickUpdateAppInfos()) names << app->displayName();
        return names;
    };
    EXPECT_EQ(suggested(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    // The setting that lets quiet updates quit applications is also what admits running ones to
    // the suggestions. It is removed below, so Runner is missing again from the later lists.
    setDefaultInt(QStringLiteral("AutoQuitMultiUpdates"), 1);
    EXPECT_EQ(suggested(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("Runner")}));
    removeDefault(QStringLiteral("AutoQuitMultiUpdates"));

    // While the refresh before the batch is held back, A waits in the queue.
    BlockedConfigDownload download;
    removeDefault(QStringLiteral("LastConfigFileUpdate"));
    EXPECT_TRUE(requested(v.updateApp(a, false, {})));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return download.started() && v.isAppUpdatingOrQueued(a); }));
    // A is left out because it is queued and Runner because it is running. Once the failed refresh
    // has emptied the queue, A is suggested again.
    EXPECT_EQ(suggested(), QStringList{QStringLiteral("B")});
    download.release(QByteArray());
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !v.isCurrentlyUpdating(); }));
    EXPECT_EQ(suggested(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

// The counterpart of the failed refresh: once a usable configuration file arrives, the held batch
// goes on and runs as usual.
TEST_F(UpdateQueueTest, ARefreshedConfigFileStartsTheBatch)
{
    const auto a = brokenApp(QStringLiteral("A"), QStringLiteral("com.example.a"));
    Velkora &v = engineWith({}, {a});
    NotificationRecorder notifications(&v);
    BlockedConfigDownload download;
    // One recorded failure is enough to force a refresh before the batch, which the
    // UPDATEBGFORCECONFIG event confirms at the end.
    setDefaultInt(QStringLiteral("SuspiciousFailuresSinceLastScan"), 1);
    EXPECT_TRUE(requested(v.updateApp(a, false, {})));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return download.started(); }));
    // The file has to be signed and must not hold too few mappings. It is built with exactly the
    // minimum count, so the test also covers the lower edge of what is accepted.
    download.release(ConfigFixtures::signedFileWithMapping(ConfigFile::kMinimumDownloadedMappingCount));
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_EQ(sequence(notifications),
              (QStringList{QStringLiteral("Begin"), QStringLiteral("Start A"), QStringLiteral("Stop A 4"), QStringLiteral("Finish 0")}));
    EXPECT_TRUE(v.eventLog().filter(QStringLiteral("UPDATEBGFORCECONFIG")).size() == 1);
    removeDefault(QStringLiteral("SuspiciousFailuresSinceLastScan"));
}

// With no batch running there is no queue to take the record from, so the call logs an error and
// posts nothing to observers.
TEST_F(UpdateQueueTest, CancellingWhileIdleOnlyLogs)
{
    const auto a = brokenApp(QStringLiteral("A"), QStringLiteral("com.example.a"));
    Velkora &v = engineWith({}, {a});
    NotificationRecorder notifications(&v);
    TestSupport::LogCapture log;
    v.cancelQueuedUpdate(a);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: update of app cannot be cancelled because no updates are running com.example.a")));
    EXPECT_TRUE(notifications.received().isEmpty());
}

TEST_F(UpdateQueueTest, ARequestForAnAbortedRecordIsDropped)
{
    TestSupport::ErrorEventRecorder events;
    const auto a = brokenApp(QStringLiteral("A"), QStringLiteral("com.example.a"));
    Velkora &v = engineWith({}, {a});
    NotificationRecorder notifications(&v);
    // Nothing of A is underway: the mark only drops its next request.
    EXPECT_EQ(v.abortRunningUpdate(a), CommandResult::NotRunning);
    // Repeated on purpose: a second abort of the same record adds no second mark, so the list
    // stays at one entry and a single dropped request clears it.
    EXPECT_EQ(v.abortRunningUpdate(a), CommandResult::NotRunning);
    EXPECT_EQ(v.abortAppInfos().size(), 1);
    // The request is still accepted at this point. The mark is looked at later, when the request
    // is about to be queued, and so the drop shows up as a reported error and not in the return
    // value.
    EXPECT_TRUE(requested(v.updateApp(a, false, {})));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] {
        QMutexLocker lock(&events.mutex);
        return !events.events.isEmpty();
    }));
    {
        // The lock lives in a block of its own and is released before the event loop runs again.
        // Holding it longer could block whatever wants to record a further event.
        QMutexLocker lock(&events.mutex);
        EXPECT_EQ(events.events.first().code, 203);
        EXPECT_EQ(events.events.first().info.value(QStringLiteral("info")).toString(), QStringLiteral("updateOfAbortedApp"));
        EXPECT_TRUE(events.events.first().info.contains(QStringLiteral("eventLog")));
    }
    TestSupport::runEventLoopFor(30);
    EXPECT_FALSE(v.isCurrentlyUpdating());
    EXPECT_TRUE(notifications.received().isEmpty());
    // The dropped request took the mark with it: the next request runs.
    EXPECT_TRUE(v.abortAppInfos().isEmpty());
    EXPECT_TRUE(requested(v.updateApp(a, false, {})));
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_EQ(sequence(notifications).value(1), QStringLiteral("Start A"));
}

// --- Quitting and relaunching ---------------------------------------------------------------

// A running application is asked to quit (SIGTERM) before its update, every
// instance of it; afterwards only the one with the shortest path is started again
// (the others are helpers inside its bundle or copies elsewhere).
TEST_F(UpdateQueueTest, ARunningApplicationIsQuitEverywhereAndOnlyTheShortestPathIsRelaunched)
{
    RunningFixture fixture(apps, QStringLiteral("Runner"));
    const QString nested = fixture.path + QStringLiteral("/Contents/Helpers");
    ASSERT_TRUE(QDir().mkpath(nested));
    // The helper shares the outer application's bundle identifier and launch log. Both therefore
    // count as instances of the same record, and one file collects the starts of both.
    RunningFixture helper(nested, QStringLiteral("Runner"), fixture.record->bundleIdentifier(), fixture.launchLog);
    Velkora &v = engineWith({}, {fixture.record});
    NotificationRecorder notifications(&v);
    setDefaultInt(QStringLiteral("AutoQuitDirectUpdates"), 1);
    setDefaultInt(QStringLiteral("RelaunchQuittedAppsAfterUpdate"), 1);
    QStringList places;
    // Makes sure both instances are found before the request; with just one running, the choice of
    // which to relaunch would not be tested.
    for (const auto &r : AppQuitHelper::_runningAppsInTarget(*fixture.record)) places << r.bundlePath;
    ASSERT_EQ(places.size(), 2);

    TestSupport::LogCapture log;
    const QString relaunched = QStringLiteral("Info: did successfully relaunch app that did run before update");
    EXPECT_TRUE(requested(v.updateApp(fixture.record, true, std::make_shared<RecordingDelegate>())));
    EXPECT_FALSE(fixture.running());   // both quit before the request was queued
    ASSERT_TRUE(waitForBatchEnd(notifications));
    // The relaunch runs as one block on the main thread: once it has logged, it is done.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return log.contains(relaunched); }));
    EXPECT_EQ(log.text().count(relaunched), 1);
    // Two starts come from the fixtures and one from the relaunch, which makes 3. A fourth line
    // would mean that the helper had been started again as well.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return BundleFixtures::launchesIn(fixture.launchLog).size() == 3; }));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return fixture.running(); }));
    places.clear();
    for (const auto &r : AppQuitHelper::_runningAppsInTarget(*fixture.record)) places << r.bundlePath;
    EXPECT_EQ(places, QStringList{fixture.path});
    removeDefault(QStringLiteral("AutoQuitDirectUpdates"));
}

TEST_F(UpdateQueueTest, NothingIsRelaunchedWhenTheUserSaidNo)
{
    RunningFixture fixture(apps, QStringLiteral("Runner"));
    Velkora &v = engineWith({}, {fixture.record});
    NotificationRecorder notifications(&v);
    setDefaultInt(QStringLiteral("AutoQuitDirectUpdates"), 1);
    setDefaultInt(QStringLiteral("RelaunchQuittedAppsAfterUpdate"), 0);
    TestSupport::LogCapture log;
    EXPECT_TRUE(requested(v.updateApp(fixture.record, true, std::make_shared<RecordingDelegate>())));
    EXPECT_FALSE(fixture.running());
    ASSERT_TRUE(waitForBatchEnd(notifications));
    // Leaves time for a relaunch that should not happen. The launch log must still hold the single
    // line from the fixture's own start.
    TestSupport::runEventLoopFor(50);
    EXPECT_EQ(BundleFixtures::launchesIn(fixture.launchLog).size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Info: not relaunching app that did run before update because it has been disabled")));
    removeDefault(QStringLiteral("AutoQuitDirectUpdates"));
    setDefaultInt(QStringLiteral("RelaunchQuittedAppsAfterUpdate"), 1);
}

// An application that keeps running when its turn comes is refused with code 1.
TEST_F(UpdateQueueTest, AnApplicationStillRunningAtItsTurnIsRefused)
{
    // The last argument gives an application that does not go away when asked to quit, so it is
    // still there when the worker reaches it although quitting is allowed.
    RunningFixture fixture(apps, QStringLiteral("Stubborn"), QString(), QString(), true);
    Velkora &v = engineWith({}, {fixture.record});
    NotificationRecorder notifications(&v);
    setDefaultInt(QStringLiteral("AutoQuitMultiUpdates"), 1);
    EXPECT_TRUE(requested(v.updateApp(fixture.record, false, {})));
    ASSERT_TRUE(waitForBatchEnd(notifications));
    // Index 2 is the Stop entry, after Begin and Start. Code 1 and not the 4 of a broken
    // installation shows that the refusal comes before anything is installed.
    EXPECT_EQ(sequence(notifications).value(2), QStringLiteral("Stop Stubborn 1"));
    removeDefault(QStringLiteral("AutoQuitMultiUpdates"));
}

// --- Automatic updating ---------------------------------------------------------------------

TEST_F(UpdateQueueTest, AutomaticUpdatingLogsWhatItIncludesAndWhy)
{
    // Eligible: an appcast download. The others each fail one rule.
    const auto eligible = brokenApp(QStringLiteral("Eligible"), QStringLiteral("com.example.eligible"));
    const auto excludedByUser = brokenApp(QStringLiteral("Mine"), QStringLiteral("com.example.mine"));
    excludedByUser->setAutoUpdateEnabled(false);
    // State 3 is an App Store copy that the update would replace with the vendor's download, which
    // automatic updating leaves to the user.
    const auto storeSwap = brokenApp(QStringLiteral("Swap"), QStringLiteral("com.example.swap"), 3);
    const auto notEligible = brokenApp(QStringLiteral("Plain"), QStringLiteral("com.example.plain"));
    // Taking away the appcast data is all that separates this record from the eligible one, and it
    // is enough to exclude it.
    notEligible->setUpdateInfoSparkle(nullptr);
    // A record without an update is counted on neither side: 1 included and 3 excluded make the 4
    // outdated applications named in the notice, out of 5 records.
    const auto upToDate = brokenApp(QStringLiteral("Current"), QStringLiteral("com.example.current"), 0);
    Velkora &v = engineWith({}, {eligible, excludedByUser, storeSwap, notEligible, upToDate});
    NotificationRecorder notifications(&v);
    setDefaultInt(QStringLiteral("AutoUpdateEnabled"), 1);
    TestSupport::LogCapture log;

    // The argument selects what follows the updates: 0 is the scheduled run that does nothing
    // further, and 1, used in the last test, also shuts the computer down.
    v.autoUpdateAppsIfNeededWithAction(0);
    EXPECT_TRUE(log.contains(QStringLiteral("Info: performing post-scheduled-scan AutoUpdate: 1 apps are going to be auto-updated and 3 apps are excluded")));
    EXPECT_TRUE(log.contains(QStringLiteral("Info: included in AutoUpdate: Eligible")));
    EXPECT_TRUE(log.contains(QStringLiteral("Info: excluded from AutoUpdate: Mine (Manually excluded from AutoUpdate) Swap (Update replaces a MAS app with a Vendor-download) Plain (Not eligible for AutoUpdate)")))
        << log.text().toStdString();
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_EQ(sequence(notifications).value(1), QStringLiteral("Start Eligible"));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] {
        return log.contains(QStringLiteral("Notification: Performing Scheduled Auto Update - Going to update 1 out of 4 outdated apps"));
    }));
    removeDefault(QStringLiteral("AutoUpdateEnabled"));
}

// A running application stays out of a scheduled automatic update unless the
// hidden option lets it in (where the checks before its update then decide).
TEST_F(UpdateQueueTest, AutomaticUpdatingLeavesRunningApplicationsOutUnlessTheHiddenOptionIsOn)
{
    RunningFixture fixture(apps, QStringLiteral("Busy"));
    // Gives the record the appcast data that makes it eligible, so that running is the one rule
    // left that can exclude it.
    fixture.record->setUpdateInfoSparkle(std::make_shared<UpdateInfoSparkle>());
    setDefaultInt(QStringLiteral("AutoUpdateEnabled"), 1);
    struct Case {
        // Serves twice: as the value of the setting and as the expected number of included
        // applications, since the single record is left out with 0 and let in with 1.
        int hiddenOption;
        const char *says;
    };
    const Case cases[] = {
        {0, "Info: excluded from AutoUpdate: Busy (The app is currently running)"},
        {1, "Info: going to auto-update app although it is running because of the hidden option: Busy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hiddenOption);
        Velkora &v = engineWith({}, {fixture.record});
        setDefaultInt(QStringLiteral("HiddenOptionQuitAppsForAutoUpdate"), c.hiddenOption);
        TestSupport::LogCapture log;
        v.autoUpdateAppsIfNeededWithAction(0);
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.says))) << log.text().toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Info: performing post-scheduled-scan AutoUpdate: %1 apps are going to be auto-updated")
                                     .arg(c.hiddenOption)));
    }
    removeDefault(QStringLiteral("HiddenOptionQuitAppsForAutoUpdate"));
    removeDefault(QStringLiteral("AutoUpdateEnabled"));
}

TEST_F(UpdateQueueTest, AutomaticUpdatingWithNothingOutdatedStillTellsTheUser)
{
    Velkora &v = engineWith({}, {brokenApp(QStringLiteral("Current"), QStringLiteral("com.example.current"), 0)});
    setDefaultInt(QStringLiteral("AutoUpdateEnabled"), 1);
    TestSupport::LogCapture log;
    v.autoUpdateAppsIfNeededWithAction(0);
    EXPECT_TRUE(log.contains(QStringLiteral("0 apps are going to be auto-updated and 0 apps are excluded")));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] {
        return log.contains(QStringLiteral("Notification: Performing Scheduled Auto Update - Going to update 0 out of 0 outdated apps"));
    }));
    setDefaultInt(QStringLiteral("AutoUpdateEnabled"), 0);
    v.autoUpdateAppsIfNeededWithAction(0);   // off: nothing at all
    // The log covers both calls. One occurrence means that the second call, made with the setting
    // off, did not even log a summary.
    EXPECT_EQ(log.text().count(QStringLiteral("apps are going to be auto-updated")), 1);
    removeDefault(QStringLiteral("AutoUpdateEnabled"));
}

// The notice of a scheduled automatic update follows its own notification setting:
// 2 keeps it to the log.
TEST_F(UpdateQueueTest, TheAutomaticUpdateNoticeFollowsItsNotificationSetting)
{
    // The private bus has to be in place before the fake server is created, so that the server
    // registers there and not on the session bus of whoever runs the tests.
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    TestSupport::FakeNotificationServer server;
    ASSERT_TRUE(server.isRunning());
    Velkora &v = engineWith({}, {brokenApp(QStringLiteral("Current"), QStringLiteral("com.example.current"), 0)});
    setDefaultInt(QStringLiteral("AutoUpdateEnabled"), 1);
    // The silent setting comes first. If its notice did reach the desktop, the server would hold
    // two entries by the time the second one arrives, and the count below would fail.
    for (const int setting : {2, 0}) {
        SCOPED_TRACE(setting);
        setDefaultInt(QStringLiteral("NotificationSettingScanFinished"), setting);
        // A new capture for each pass, since the wait below looks for the same text both times and
        // would otherwise be met at once by the first pass.
        TestSupport::LogCapture log;
        v.autoUpdateAppsIfNeededWithAction(0);
        ASSERT_TRUE(TestSupport::runEventLoopUntil(
            [&] { return log.contains(QStringLiteral("Notification: Performing Scheduled Auto Update")); }));
    }
    // Only the second notice reached the desktop.
    ASSERT_TRUE(server.waitForNotifications(1));
    // Waiting for one notification ends as soon as the first arrives. The extra time lets an
    // unwanted second one come in before the count is checked.
    TestSupport::runEventLoopFor(100);
    ASSERT_EQ(server.notifications().size(), 1);
    EXPECT_EQ(server.notifications().first().summary, QStringLiteral("Performing Scheduled Auto Update"));
    removeDefault(QStringLiteral("NotificationSettingScanFinished"));
    removeDefault(QStringLiteral("AutoUpdateEnabled"));
}

// The command that updates everything and then shuts the computer down asks
// logind once, after its batch; a later batch does not shut anything down.
TEST_F(UpdateQueueTest, UpdateEverythingThenShutDownAsksOnceAfterTheBatch)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    TestSupport::FakeLogind logind;
    ASSERT_TRUE(logind.isRunning());
    const auto a = brokenApp(QStringLiteral("A"), QStringLiteral("com.example.a"));
    Velkora &v = engineWith({}, {a});
    NotificationRecorder notifications(&v);

    v.autoUpdateAppsIfNeededWithAction(1);
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return logind.powerOffs().size() == 1; }));

    // A plain request after the shutdown run. The number of power-off calls must stay at 1, which
    // shows that the observer of the finished batch was removed after it had fired.
    EXPECT_TRUE(requested(v.updateApp(a, false, {})));
    ASSERT_TRUE(waitForBatchEnd(notifications, 2));
    TestSupport::runEventLoopFor(50);
    EXPECT_EQ(logind.powerOffs().size(), 1u);
    EXPECT_EQ(logind.powerOffs(), QList<bool>{true});

    // With nothing to update the observer is not left behind.
    const auto current = brokenApp(QStringLiteral("Current"), QStringLiteral("com.example.current"), 0);
    Velkora &w = engineWith({}, {current});
    w.autoUpdateAppsIfNeededWithAction(1);
    // The shutdown hangs on the notification that a batch has finished. With nothing to update no
    // batch runs, and an observer left in place would shut the computer down after some later,
    // unrelated update.
    EXPECT_EQ(Platform::NotificationCenter::defaultCenter()->observerCount(VelkoraUpdateDidFinishNotification), 0);
}
