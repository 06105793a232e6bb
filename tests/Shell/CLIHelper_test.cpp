// The desktop program's end of the command-line protocol, with an engine of the
// test's own and a session bus of its own: requests turned into engine calls,
// refusals answered, engine notifications relayed as events.
#include "Shell/CLIHelper.h"

#include "Client/VKCLIProtocol.h"
#include "Engine/AppUpdateOperation.h"
#include "Engine/Velkora.h"
#include "Installation/InstallErrorCodes.h"
#include "Marlolib/Mac/UserNotificationHelper.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Application.h"
#include "Platform/DistributedNotificationCenter.h"
#include "Platform/Error.h"
#include "Platform/NotificationCenter.h"
#include "Sources/CGIInfoHelper.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace VKCLIProtocol;
using Platform::DistributedNotification;
using Platform::DistributedNotificationCenter;

namespace {

// Drives CLIHelper from the outside over a private session bus and compares what comes back. A
// test posts either a client request on the distributed center or an engine notification on the
// local one, then turns the event loop until the fixture's observers have appended the answers to
// `events`. Update requests are matched by path against records that addRecord puts into the
// fixture's engine, while the `online` flag decides whether the engine believes it has a
// connection. Some tests skip the bus and call the text functions or the request's delegate
// directly. Because delivery needs a running event loop, a check for silence has to run the loop
// for a while first.
struct Event {
    QString name;
    QVariantMap userInfo;
};

// Holds the whole exchange in one process: the engine, the helper that listens for it, and
// observers standing where the command-line client would be. SetUp leaves the engine empty and
// offline, so a test that wants to get past the offline refusal has to set `online` itself.
class CLIHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The private bus comes first because the center and the helper created below both work on
        // a session bus. It admits other users since one test posts from a process running as
        // "nobody". If this assertion fails, the test body is skipped but TearDown still runs,
        // with a null helper and no tokens.
        ASSERT_TRUE(TestSupport::usePrivateSessionBusOpenToAllUsers());
        alerts = std::make_shared<Platform::ScriptedAlertPresenter>();
        Platform::AlertPresenter::setCurrent(alerts);
        // The lambda reads the member at the time of the call, so a test may change `online` after
        // SetUp. It captures the fixture, which is why TearDown has to take it out again.
        CGIInfoHelper::setOnlineTest([this] { return online; });
        center = DistributedNotificationCenter::defaultCenter();
        // The observers are in place before the helper exists, so nothing it sends can be missed.
        // They append in order of arrival, and tests compare that order.
        for (const QString &name : {scanFailedToStartEvent, scanDidPrepareEvent, scanDidBeginEvent, appScanStartedEvent,
                                    appScanFinishedEvent, scanDidFinishEvent, updateStartedEvent, updateProgressEvent,
                                    updateResultEvent})
            tokens << center->addObserver(name, QString(), [this](const DistributedNotification &n) { events.append({n.name, n.userInfo}); });
        // Stands in for the table of install error texts: code 5 has a text and every other code
        // gives a null string. The update result test relies on both, with 5 for a known code and
        // 99 for one without a text.
        helper = std::make_unique<CLIHelper>(&engine, [](int code) { return code == 5 ? QStringLiteral("Text of five") : QString(); });
        apps = TestSupport::makeTempDir(QStringLiteral("apps"));
    }
    // Undoes SetUp in an order that leaves no callback into a dying fixture: the helper goes while
    // the engine still exists, then the observers and the online test, both of which captured
    // `this`.
    void TearDown() override
    {
        helper.reset();
        for (auto t : tokens) center->removeObserver(t);
        CGIInfoHelper::setOnlineTest({});
        Platform::AlertPresenter::setCurrent(std::make_shared<Platform::TerminalAlertPresenter>());
        // Defaults are stored outside the fixture object, so this key is cleared here and cannot
        // carry over into the next test.
        marlo::removeDefault(QStringLiteral("LastFullScans"));
        // Only the running application test starts this process, a sleep of 60 seconds. It is
        // killed and then waited for, so that it does not outlive the test.
        if (runner.state() != QProcess::NotRunning) {
            runner.kill();
            runner.waitForFinished();
        }
    }

    // A record in the engine's list; the bundle exists unless `gone`.
    Velkora::AppInfoPtr addRecord(const QString &name, quint8 hasUpdate, bool supported, quint8 source = 2, bool gone = false)
    {
        // The part of the name before the first dot goes into the bundle identifier: "Plain.app"
        // becomes "com.example.Plain". With `gone` the record still gets this path, but nothing is
        // created on disk there.
        const QString path = apps + QLatin1Char('/') + name;
        if (!gone) { EXPECT_TRUE(BundleFixtures::makeApp(path, QStringLiteral("com.example.") + name.section(u'.', 0, 0))); }
        auto app = std::make_shared<AppInfo>();
        app->setBundleIdentifier(QStringLiteral("com.example.") + name.section(u'.', 0, 0));
        app->setURL(QUrl::fromLocalFile(path));
        app->setFilesystemName(name);
        app->setHasUpdate(hasUpdate);
        app->setSupportedForUpdating(supported);
        app->setUpdateInfoSource(source);
        // Every record goes from 1.0 to 2.0, yet whether an update is pending follows `hasUpdate`:
        // "Plain.app" is added with 0 and is answered with "No updates are pending" in spite of
        // the differing versions.
        app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("1.0"), QStringLiteral("1.0"), QStringLiteral("1.0")));
        app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("2.0"), QStringLiteral("2.0"), QStringLiteral("2.0")));
        engine.insertObjectInAllAppInfos(app);
        return app;
    }

    // Posts a request as the client does and waits for the listener's answer.
    Event requestUpdate(const QString &path)
    {
        // Events of an earlier request would end the wait below at once and be returned as this
        // request's answer.
        events.clear();
        center->post(updateRequest, QString(),
                     {{appPathKey, path}, {forcePreferredLanguageKey, false}, {forceLibreOfficeEnglishLanguageKey, false},
                      {forceMajorVersionUpdateKey, false}, {forceReplaceMASWithNonMASUpdateKey, false}},
                     true);
        // An EXPECT is used because a fatal assertion cannot return from a function that yields a
        // value. After a time-out, value(0) gives an empty Event, so the caller's comparisons fail
        // without an index out of range.
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return !events.isEmpty(); }));
        return events.value(0);
    }

    // Posts on the in-process center with the engine as sender, which is what the helper listens
    // for. The same name from another sender is expected to have no effect.
    void postEngine(const QString &name, const QVariantMap &userInfo = {})
    {
        Platform::NotificationCenter::defaultCenter()->post(name, &engine, userInfo);
    }

    // Comparing the full list of names, not just looking for one, also catches an event too many
    // or in the wrong order.
    QStringList eventNames() const
    {
        QStringList out;
        for (const Event &e : events) out << e.name;
        return out;
    }

    bool online = false;
    // Declared ahead of the helper, which holds a pointer to it. Members are destroyed in reverse
    // order, so the engine outlives the helper even without the reset in TearDown.
    Velkora engine;
    DistributedNotificationCenter *center = nullptr;
    QList<DistributedNotificationCenter::Token> tokens;
    QList<Event> events;
    std::unique_ptr<CLIHelper> helper;
    std::shared_ptr<Platform::ScriptedAlertPresenter> alerts;
    QString apps;
    QProcess runner;
};

// Wraps the shared pointer itself, the form in which the engine's notifications carry records in
// their userInfo.
QVariant record(const Velkora::AppInfoPtr &app) { return QVariant::fromValue(app); }

} // namespace

TEST_F(CLIHelperTest, HoldsTheBusNameTheClientWaitsFor)
{
    // The helper lives in this process, so the owner is our own pid. After the reset the test does
    // not wait, so the name has to be free, reported as 0, by the time the destructor returns.
    EXPECT_EQ(Platform::Application::instanceNameOwnerProcessIdentifier(listenerBusName), qint64(::getpid()));
    helper.reset();
    EXPECT_EQ(Platform::Application::instanceNameOwnerProcessIdentifier(listenerBusName), 0);
}

TEST_F(CLIHelperTest, ScanRequestsChooseTheSelection)
{
    // `selection` is the number expected at the end of the engine's log line. "All apps" wins over
    // the other keys and gives 0; otherwise outdated counts 1 and modified 2, so both together
    // give 3. A request with no keys falls back to 0, like "all apps".
    struct Case {
        QVariantMap userInfo;
        int selection;
    };
    const std::vector<Case> cases = {
        {{{allAppsKey, true}, {outdatedAppsKey, true}, {modifiedAppsKey, true}}, 0},
        {{{allAppsKey, false}, {outdatedAppsKey, true}, {modifiedAppsKey, true}}, 3},
        {{{allAppsKey, false}, {outdatedAppsKey, true}, {modifiedAppsKey, false}}, 1},
        {{{allAppsKey, false}, {outdatedAppsKey, false}, {modifiedAppsKey, true}}, 2},
        {{{outdatedAppsKey, true}}, 1},
        {{}, 0},
    };
    // Offline, the engine declines every scan without an end notification: the
    // listener tells the client itself, and nothing shows on the desktop.
    for (const Case &c : cases) {
        events.clear();
        // The log keeps growing over the cases. Remembering its size lets mid() cut out what this
        // request added, so an earlier case cannot satisfy the check.
        const int before = engine.eventLog().size();
        center->post(scanRequest, QString(), c.userInfo, true);
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !events.isEmpty(); }));
        EXPECT_EQ(eventNames(), QStringList{scanFailedToStartEvent});
        const QStringList log = engine.eventLog().mid(before);
        ASSERT_FALSE(log.isEmpty());
        // Only the end of the first new line is compared. For the second case it has to end in
        // "_FORCEMANUALENTER3".
        EXPECT_TRUE(log.first().endsWith(QStringLiteral("_FORCEMANUALENTER%1").arg(c.selection))) << log.first().toStdString();
    }
    EXPECT_TRUE(alerts->requests().isEmpty());
}

TEST_F(CLIHelperTest, AScanDeclinedWhileUpdatingEndsTheClientsWaitAndNotificationsComeBack)
{
    // Being online rules out the offline refusal, which leaves the running update as the reason
    // the scan is declined.
    online = true;
    engine.setIsCurrentlyUpdating(true);
    center->post(scanRequest, QString(), {{allAppsKey, true}, {outdatedAppsKey, false}, {modifiedAppsKey, false}}, true);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(eventNames(), QStringList{scanFailedToStartEvent});
    // Polled instead of checked at once, since notifications may be switched on again somewhat
    // after the client has had its event.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([] { return UserNotificationHelper::sharedInstance()->enabled(); }));
    engine.setIsCurrentlyUpdating(false);
}

TEST_F(CLIHelperTest, UpdateRequestsThatAreRefused)
{
    // Online, so that none of these requests can be refused for the missing connection and each
    // case shows its own reason.
    online = true;
    const auto noUpdateGone = addRecord(QStringLiteral("Plain.app"), 0, true, 2, true);
    const auto gone = addRecord(QStringLiteral("Gone.app"), 1, true, 2, true);
    // The two differ in their source: 1 leads to the App Store wording and 3 to the general one.
    // Both bundles exist on disk, so the answer about a missing app cannot come up instead.
    const auto store = addRecord(QStringLiteral("Store.app"), 1, false, 1);
    const auto other = addRecord(QStringLiteral("Other.app"), 1, false, 3);
    struct Case {
        QString path;
        QString text;
    };
    const std::vector<Case> cases = {
        {apps + QStringLiteral("/Unknown.app"), CLIHelper::unknownPathText()},
        // No update comes before the missing bundle.
        {noUpdateGone->path(), QStringLiteral("No updates are pending for this app")},
        {gone->path(),
         QStringLiteral("The app does not seem to exist anymore at the path:\n%1\n\nIf you've moved the app, Velkora will know "
                        "the new location after the next full re-scan. If you've deleted the app, it will disappear after the "
                        "next full re-scan or you can remove it now by selecting 'Re-scan this app'.")
             .arg(gone->path())},
        {store->path(), QStringLiteral("App is from the Mac App Store not supported for fully automatic updates using Velkora")},
        {other->path(), QStringLiteral("App is not supported for fully automatic updates using Velkora")},
    };
    // The answer has to repeat the path exactly as requested. For "/Unknown.app" there is no
    // record to take it from, so it can only come from the request.
    for (const Case &c : cases) {
        const Event e = requestUpdate(c.path);
        EXPECT_EQ(e.name, updateResultEvent);
        EXPECT_EQ(e.userInfo.value(appPathKey).toString(), c.path);
        EXPECT_EQ(e.userInfo.value(errorTextKey).toString(), c.text);
    }

    // A running scan comes first of all.
    engine.setIsCurrentlyScanning(true);
    // This record has two more reasons to be refused, no update and no bundle, and the scan is
    // still the one that is reported.
    EXPECT_EQ(requestUpdate(noUpdateGone->path()).userInfo.value(errorTextKey).toString(),
              QStringLiteral("A scan is currently in progress"));
    engine.setIsCurrentlyScanning(false);
    // A refusal must leave nothing behind: after all these requests the queue is still empty.
    EXPECT_TRUE(engine.queuedUpdates().isEmpty());
}

TEST_F(CLIHelperTest, ARunningApplicationIsNotUpdated)
{
    online = true;
    // Online, supported, with an update pending and a bundle on disk: nothing but the running
    // process is left as a reason to refuse.
    const auto app = addRecord(QStringLiteral("Busy.app"), 1, true);
    // The bundle's executable runs.
    const QString executable = app->path() + QStringLiteral("/Contents/MacOS/Busy");
    // QFile::copy does not overwrite an existing file, so the executable already in the bundle has
    // to go first.
    QFile::remove(executable);
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), executable));
    // Run from inside the bundle, the copy of sleep makes the app count as running. It has to last
    // longer than the request takes; TearDown ends it early.
    runner.start(executable, {QStringLiteral("60")});
    ASSERT_TRUE(runner.waitForStarted());
    const Event e = requestUpdate(app->path());
    EXPECT_EQ(e.userInfo.value(errorTextKey).toString(), CLIHelper::runningAppText());
}

TEST_F(CLIHelperTest, AnUpdateRefusedOfflineIsAnsweredWithoutAnAlert)
{
    const auto app = addRecord(QStringLiteral("Fine.app"), 1, true);
    online = false;
    const Event e = requestUpdate(app->path());
    EXPECT_EQ(e.userInfo.value(appPathKey).toString(), app->path());
    EXPECT_EQ(e.userInfo.value(errorTextKey).toString(), CLIHelper::offlineText());
    // The first answer already ended the wait inside requestUpdate. Turning the loop a little
    // longer gives a second one time to arrive, so the count of 1 means exactly one answer.
    TestSupport::runEventLoopFor(20);
    EXPECT_EQ(events.size(), 1);
    EXPECT_TRUE(alerts->requests().isEmpty());
}

// Every result of an update request has its answer; a request that was taken
// has none (its events follow).
TEST_F(CLIHelperTest, EachRefusalHasItsText)
{
    // These records never enter an engine; refusalText is called directly with them. That reaches
    // results which are awkward to bring about through real requests, such as a damaged
    // User-Agent.
    auto store = std::make_shared<AppInfo>();
    store->setUpdateInfoSource(UpdateInfoSourceMacAppStore);
    store->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/Store.app")));
    auto other = std::make_shared<AppInfo>();
    other->setUpdateInfoSource(2);
    other->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/Other.app")));
    struct Case {
        CommandResult result;
        // Borrowed from the shared pointers above, which stay alive until the end of the test.
        const AppInfo *app;
        QString text;   // null: no answer
    };
    const std::vector<Case> cases = {
        {CommandResult::Queued, other.get(), QString()},
        {CommandResult::WaitingForScan, other.get(), QString()},
        {CommandResult::AwaitingAnswer, other.get(), QString()},
        {CommandResult::Scanning, other.get(), QStringLiteral("A scan is currently in progress")},
        {CommandResult::AlreadyUpdating, other.get(), QStringLiteral("This app is already being updated")},
        {CommandResult::AlreadyQueued, other.get(), QStringLiteral("This app is already queued to be updated")},
        {CommandResult::Offline, other.get(), CLIHelper::offlineText()},
        {CommandResult::NoUpdate, other.get(), QStringLiteral("No updates are pending for this app")},
        {CommandResult::AppNotFound, other.get(),
         QStringLiteral("The app does not seem to exist anymore at the path:\n/Applications/Other.app\n\nIf you've moved the "
                        "app, Velkora will know the new location after the next full re-scan. If you've deleted the app, it "
                        "will disappear after the next full re-scan or you can remove it now by selecting 'Re-scan this app'.")},
        {CommandResult::NotSupported, store.get(),
         QStringLiteral("App is from the Mac App Store not supported for fully automatic updates using Velkora")},
        {CommandResult::NotSupported, other.get(), QStringLiteral("App is not supported for fully automatic updates using Velkora")},
        {CommandResult::AppRunning, other.get(), CLIHelper::runningAppText()},
        {CommandResult::DamagedUserAgent, other.get(),
         QStringLiteral("Since something on your Mac or in your network is damaging Velkora's 'User-Agent' you will be unable "
                        "to update this app.")},
        {CommandResult::Declined, other.get(), CLIHelper::notStartedText()},
    };
    for (const Case &c : cases) {
        const QString text = CLIHelper::refusalText(c.result, *c.app);
        // QString's == treats null and empty as equal, so the comparison of the texts alone would
        // let an empty text pass where no answer is meant. Null is therefore checked separately.
        EXPECT_EQ(text.isNull(), c.text.isNull()) << commandResultName(c.result).toStdString();
        EXPECT_EQ(text, c.text) << commandResultName(c.result).toStdString();
    }
}

TEST_F(CLIHelperTest, RequestsOfAnotherUserAreIgnored)
{
    // Accepting only the next higher user id turns this process into a stranger, so the rule can
    // be tested without root. Nothing is expected to arrive, hence the fixed wait of 100 ms
    // instead of a condition.
    center->setAcceptedUserIdentifier(::getuid() + 1);
    const int before = engine.eventLog().size();
    center->post(scanRequest, QString(), {{allAppsKey, true}}, true);
    TestSupport::runEventLoopFor(100);
    EXPECT_EQ(engine.eventLog().size(), before);
    EXPECT_TRUE(events.isEmpty());
    // Put back before the possible skip, which returns from the test at that point. The second
    // half also needs it, because its closing request comes from our own user.
    center->setAcceptedUserIdentifier(::getuid());

    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    // A real process of "nobody".
    QProcess stranger;
    // setpriv switches user and group to 65534 and drops root's supplementary groups before it
    // starts the probe, so the bus sees a sender that really is someone else.
    stranger.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    TestSupport::probePath(QStringLiteral("distributed_notification_probe")), QStringLiteral("post"), scanRequest,
                    allAppsKey, QStringLiteral("yes")});
    // Waiting for the probe's "sent" fixes the order: its scan request is on the bus before ours
    // is posted.
    ASSERT_TRUE(stranger.waitForReadyRead(10000));
    ASSERT_TRUE(stranger.readAllStandardOutput().contains("sent"));
    // Our own later request is handled; the stranger's before it was not.
    center->post(updateRequest, QString(), {{appPathKey, apps + QStringLiteral("/Nothing.app")}}, true);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !events.isEmpty(); }));
    // Had the stranger's request been taken, the offline engine would have declined the scan and a
    // failed-to-start event would stand in this list, with new lines in the engine's log.
    EXPECT_EQ(eventNames(), QStringList{updateResultEvent});
    EXPECT_EQ(engine.eventLog().size(), before);
    stranger.closeWriteChannel();
    stranger.waitForFinished();
}

TEST_F(CLIHelperTest, EngineNotificationsBecomeEvents)
{
    auto app = std::make_shared<AppInfo>();
    app->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/Foo Bar.app")));
    // A value of 2 is relayed as 1 in `updatesAvailableKey`, so the client is told that there is
    // an update and not the engine's own number. The name sent is "Foo Bar", the file name without
    // ".app".
    app->setHasUpdate(2);
    // Without a URL there is no name to report, so a finished scan of this record sends nothing.
    auto pathless = std::make_shared<AppInfo>();
    struct Case {
        QString notification;
        QVariantMap userInfo;
        QString event;   // empty: nothing is sent
        QVariantMap eventInfo;
    };
    const std::vector<Case> cases = {
        {VelkoraScanDidPrepareNotification, {}, scanDidPrepareEvent, {}},
        {VelkoraScanDidBeginNotification, {{QStringLiteral("fullScan"), true}}, scanDidBeginEvent, {}},
        {VelkoraScanDidStartScanningAppNotification, {{QStringLiteral("appName"), QStringLiteral("Foo Bar")}}, appScanStartedEvent,
         {{appNameKey, QStringLiteral("Foo Bar")}}},
        {VelkoraScanDidStopScanningAppNotification, {{QStringLiteral("newAppInfo"), record(app)}}, appScanFinishedEvent,
         {{appNameKey, QStringLiteral("Foo Bar")}, {updatesAvailableKey, qint64(1)}}},
        {VelkoraScanDidStopScanningAppNotification, {{QStringLiteral("newAppInfo"), record(pathless)}}, {}, {}},
        {VelkoraScanDidStopScanningAppNotification, {{QStringLiteral("oldAppInfo"), record(app)}}, {}, {}},
        {VelkoraScanDidFinishNotification, {}, scanDidFinishEvent, {}},
        {VelkoraScanFailedToStartNotification, {}, scanFailedToStartEvent, {}},
        {VelkoraUpdateDidStartUpdatingAppNotification, {{QStringLiteral("appInfo"), record(app)}}, updateStartedEvent,
         {{appPathKey, QStringLiteral("/Applications/Foo Bar.app")}}},
        {VelkoraUpdateDidStartUpdatingAppNotification, {}, {}, {}},
    };
    // One at a time: each relayed event is checked before the next notification.
    for (const Case &c : cases) {
        // Silent cases are left to the second pass. There they are posted together and share one
        // wait, instead of costing a fixed delay each.
        if (c.event.isEmpty()) continue;
        events.clear();
        postEngine(c.notification, c.userInfo);
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !events.isEmpty(); })) << c.notification.toStdString();
        EXPECT_EQ(events.first().name, c.event) << c.notification.toStdString();
        // The whole map is compared, so a key too many fails as well: the `fullScan` flag of the
        // begin notification must not reach the client.
        EXPECT_EQ(events.first().userInfo, c.eventInfo) << c.notification.toStdString();
    }
    // Lets a late duplicate of the last relayed event arrive before the list is cleared; otherwise
    // it would be blamed on the silent cases.
    TestSupport::runEventLoopFor(20);
    events.clear();
    for (const Case &c : cases)
        if (c.event.isEmpty()) postEngine(c.notification, c.userInfo);
    // Another sender's notifications of the same names are not the engine's.
    Platform::NotificationCenter::defaultCenter()->post(VelkoraScanDidFinishNotification, this, {});
    TestSupport::runEventLoopFor(50);
    EXPECT_EQ(eventNames(), QStringList());
}

TEST_F(CLIHelperTest, UpdateResultsCarryTheTextForTheirCode)
{
    auto oldApp = std::make_shared<AppInfo>();
    oldApp->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/Foo.app")));
    oldApp->setFilesystemName(QStringLiteral("Foo.app"));
    auto newApp = std::make_shared<AppInfo>();
    newApp->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/Foo.app")));
    // Same app at a different path than `oldApp`, as when an update renames the bundle. `newApp`
    // keeps the path, so success there yields a single result.
    auto movedApp = std::make_shared<AppInfo>();
    movedApp->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/Foo 2.app")));
    // A failed update carries the old record and the error but no new record, so the path in the
    // answer has to come from the old one.
    const auto failure = [&](qint64 code) {
        return QVariantMap{{QStringLiteral("oldAppInfo"), record(oldApp)},
                           {QStringLiteral("error"), QVariant::fromValue(Platform::Error(VelkoraErrorDomain, code))}};
    };
    struct Case {
        QVariantMap userInfo;
        // Expected events in the order they must arrive. A null text stands for success, which is
        // sent as an empty error text.
        QList<QPair<QString, QString>> results;   // path, text
    };
    const std::vector<Case> cases = {
        {{{QStringLiteral("oldAppInfo"), record(oldApp)}, {QStringLiteral("newAppInfo"), record(newApp)}},
         {{QStringLiteral("/Applications/Foo.app"), QString()}}},
        // A new path answers for the old one too, which the client waits for.
        {{{QStringLiteral("oldAppInfo"), record(oldApp)}, {QStringLiteral("newAppInfo"), record(movedApp)}},
         {{QStringLiteral("/Applications/Foo 2.app"), QString()}, {QStringLiteral("/Applications/Foo.app"), QString()}}},
        {failure(kErrorInstallWaitingForInstaller),
         {{QStringLiteral("/Applications/Foo.app"),
           QStringLiteral("The update for the app Foo.app could not be completed automatically because it contains an installer. "
                          "The installer has been launched for you.")}}},
        {failure(kErrorInstallAborted), {{QStringLiteral("/Applications/Foo.app"), QStringLiteral("Update of 'Foo.app' was canceled.")}}},
        {failure(5), {{QStringLiteral("/Applications/Foo.app"), QStringLiteral("Text of five")}}},
        // A code without a text must not read as success.
        {failure(99), {{QStringLiteral("/Applications/Foo.app"), CLIHelper::unknownInstallErrorText(99)}}},
    };
    for (const Case &c : cases) {
        events.clear();
        postEngine(VelkoraUpdateDidStopUpdatingAppNotification, c.userInfo);
        // The wait ends as soon as enough results are there; the short extra run then exposes
        // surplus ones. The size is asserted before the loop because at(i) must not run past the
        // end.
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return events.size() >= c.results.size(); }));
        TestSupport::runEventLoopFor(20);
        ASSERT_EQ(events.size(), c.results.size());
        for (int i = 0; i < c.results.size(); ++i) {
            EXPECT_EQ(events.at(i).name, updateResultEvent);
            EXPECT_EQ(events.at(i).userInfo.value(appPathKey).toString(), c.results.at(i).first);
            EXPECT_EQ(events.at(i).userInfo.value(errorTextKey).toString(), c.results.at(i).second.isNull() ? QString("") : c.results.at(i).second);
            // A missing key would give an invalid QVariant, whose toString() is empty too and so
            // looks like success. The type check makes sure that the error text was really sent.
            EXPECT_EQ(events.at(i).userInfo.value(errorTextKey).typeId(), QMetaType::QString);
        }
    }
}

TEST_F(CLIHelperTest, TheRequestsInteractionAnswersFromTheForceKeys)
{
    const auto app = addRecord(QStringLiteral("Big.app"), 1, true);
    // Builds a question as the engine would ask it. Answers are numbered from 1000 on, so "Button
    // 0" is answered by 1000 and, with three buttons, the last by 1002.
    const auto question = [&](const QString &identifier, int buttons, int affirmative) {
        marlo::UserQuestion q;
        q.identifier = identifier;
        q.text = QStringLiteral("Text of ") + identifier;
        for (int i = 0; i < buttons; ++i) q.buttons << QStringLiteral("Button %1").arg(i);
        q.affirmativeButton = affirmative;
        q.details = {{QStringLiteral("languageCode"), QStringLiteral("de")}};
        q.subject = QVariant::fromValue(app);
        return q;
    };
    struct Case {
        marlo::UserQuestion question;
        QString forceKey;
        int forcedAnswer;
        QString refusal;   // sent without the key; the answer is then the last button
    };
    const std::vector<Case> cases = {
        {question(kMajorAppUpdateQuestion, 2, 1000), forceMajorVersionUpdateKey, 1000, QStringLiteral("Text of MajorAppUpdate")},
        {question(kMASOverwriteQuestion, 2, 1000), forceReplaceMASWithNonMASUpdateKey, 1000, QStringLiteral("Text of MASOverwrite")},
        {question(kMultilingualUpdateQuestion, 3, 1000), forcePreferredLanguageKey, 1000,
         QStringLiteral("The app 'Big.app' has different downloads for different languages. Use --force-preferred-language to "
                        "update to 'de' version.")},
        {question(kLibreOfficeUpdateQuestion, 3, 1001), forceLibreOfficeEnglishLanguageKey, 1001, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.question.identifier.toStdString());
        events.clear();
        // The request has just the one force key that fits the question. The answer is expected as
        // soon as ask() returns, without an event loop, and nothing may be sent to the client
        // because the update goes on.
        CLIAppUpdateOperationDelegate forced({{c.forceKey, true}}, helper.get(), app);
        int answer = 0;
        forced.ask(c.question, [&](const marlo::UserAnswer &a) { answer = a.button; });
        EXPECT_EQ(answer, c.forcedAnswer);
        TestSupport::runEventLoopFor(30);
        EXPECT_TRUE(events.isEmpty());
        EXPECT_FALSE(forced.didAnswer());

        // Without the key the question falls to the last button, 1001 of two or 1002 of three, and
        // the client is sent a refusal. `didAnswer` then reports that the client has had its
        // answer.
        CLIAppUpdateOperationDelegate plain({}, helper.get(), app);
        plain.ask(c.question, [&](const marlo::UserAnswer &a) { answer = a.button; });
        EXPECT_EQ(answer, 1000 + int(c.question.buttons.size()) - 1);
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return events.size() == 1; }));
        EXPECT_EQ(events.first().userInfo.value(appPathKey).toString(), app->path());
        // The LibreOffice case leaves `refusal` null because its text is not compared as a whole;
        // it only has to name the option that would allow the update.
        if (!c.refusal.isNull()) EXPECT_EQ(events.first().userInfo.value(errorTextKey).toString(), c.refusal);
        else EXPECT_TRUE(events.first().userInfo.value(errorTextKey).toString().contains(QStringLiteral("--force-libreoffice-english-language")));
        EXPECT_TRUE(plain.didAnswer());
    }
    // What the engine tells of a request (a failed check, a skipped update) is sent as it is.
    events.clear();
    CLIAppUpdateOperationDelegate told({}, helper.get(), app);
    marlo::UserNotice skipped;
    skipped.identifier = kUpdateSkippedNotice;
    skipped.body = QStringLiteral("Skipped because of reasons");
    told.notify(skipped);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return events.size() == 1; }));
    EXPECT_EQ(events.first().userInfo.value(errorTextKey).toString(), QStringLiteral("Skipped because of reasons"));
}

// The texts of the two confirmations, which the command line sends as they are.
TEST(ConfirmationTexts, MajorUpgradeAndAppStoreOverwrite)
{
    // No engine or bus is needed: both texts are built from the record alone. The file name and
    // the two versions are set because the second text contains "Big.app v1.0" and '2.0'.
    auto app = std::make_shared<AppInfo>();
    app->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/Big.app")));
    app->setFilesystemName(QStringLiteral("Big.app"));
    app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("1.0"), QStringLiteral("1.0"), QStringLiteral("1.0")));
    app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("2.0"), QStringLiteral("2.0"), QStringLiteral("2.0")));
    EXPECT_TRUE(AppUpdateOperation::majorUpdateText(*app).startsWith(QStringLiteral("This update seems to be to a major new app version.")));
    EXPECT_EQ(AppUpdateOperation::masOverwriteText(*app),
              QStringLiteral("Velkora is about to replace the application Big.app v1.0 that you have downloaded from the "
                             "'Mac App Store' with the newest version '2.0' from outside of the 'Mac App Store'. Please "
                             "ONLY continue if you are sure this app is not available in the 'Mac App Store' anymore and "
                             "that your license will continue to work."));
}
