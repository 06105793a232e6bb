/*
 * Tests how running applications are asked to quit before an update, and how a busy or
 * self-updating one is recognised. Script bundles are started as real child processes and
 * AppQuitHelper looks them up through an AppInfo record, so the record's path and identifier have
 * to match the bundle on disk. Waiting is done by running the event loop until a condition holds.
 * The tests with a user swap in a scripted alert presenter, whose answers must be queued before
 * the question is put. Presenter, clock and relaunch default are shared by the whole process and
 * are cleared after use.
 */
#include "Installation/AppQuitHelper.h"

#include "DataModel/AppInfo.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Clock.h"
#include "Platform/Paths.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <memory>
#include <optional>

using namespace TestSupport;
using Running = Platform::Workspace::RunningApplication;

namespace {

QString uniqueIdentifier(const QString &stem)
{
    // Test processes run side by side: an identifier of their own keeps apart
    // the instances each one starts.
    return stem + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Builds the record from the arguments without looking at the disk, so the path need not exist;
// some tests rely on that. The filesystem name is the last path component without its final
// suffix: "/Applications/Foo.app" gives "Foo".
std::shared_ptr<AppInfo> recordFor(const QString &path, const QString &bid)
{
    auto app = std::make_shared<AppInfo>();
    app->setURL(QUrl::fromLocalFile(path));
    app->setBundleIdentifier(bid);
    app->setFilesystemName(QFileInfo(path).completeBaseName());
    return app;
}

// A script application in a folder of its own, started as often as asked.
class ScriptApp {
public:
    // A failed build is reported with EXPECT because ASSERT returns a value-less result, which a
    // constructor does not allow. With ignoresQuit the script refuses quit requests, so its
    // instances last until they are killed.
    explicit ScriptApp(const QString &bid, bool ignoresQuit = false, const QString &name = QStringLiteral("Fixture"))
    {
        folder = makeTempDir(QStringLiteral("quit"));
        path = folder + QLatin1Char('/') + name + QStringLiteral(".app");
        launchLog = folder + QStringLiteral("/launches");
        EXPECT_TRUE(BundleFixtures::makeScriptApp(path, bid, launchLog, QStringLiteral("1.0"), ignoresQuit));
        record = recordFor(path, bid);
    }
    // Ends what the test left running. SIGKILL is used because a stubborn script ignores a quit
    // request. The process ids come from the launch log, and the waits, up to two seconds per
    // process, then collect the exited children.
    ~ScriptApp()
    {
        for (const QString &pid : BundleFixtures::launchesIn(launchLog)) ::kill(pid.toInt(), SIGKILL);
        for (auto &p : processes) p->waitForFinished(2000);
    }
    // Starts one instance and waits until it counts as running.
    void start()
    {
        // Both counts are taken before the launch, so that a second start() waits for the new
        // instance: with one already running it waits for two, where a plain "is it running" test
        // would pass at once.
        const qsizetype before = AppQuitHelper::_runningAppsInTarget(*record).size();
        const qsizetype launchesBefore = BundleFixtures::launchesIn(launchLog).size();
        auto p = std::make_unique<QProcess>();
        // Runs the executable inside the bundle directly; it bears the bundle's base name, so
        // Fixture.app is started as Fixture.app/Contents/MacOS/Fixture.
        p->start(path + QStringLiteral("/Contents/MacOS/") + QFileInfo(path).completeBaseName(), {});
        ASSERT_TRUE(p->waitForStarted());
        // Handed over before the waits below, so that a failed wait still leaves the process with
        // its owner for the destructor to collect.
        processes.push_back(std::move(p));
        ASSERT_TRUE(runEventLoopUntil([&] { return AppQuitHelper::_runningAppsInTarget(*record).size() > before; }));
        // Set up (a stubborn one ignores the request from here on).
        ASSERT_TRUE(runEventLoopUntil([&] { return BundleFixtures::launchesIn(launchLog).size() > launchesBefore; }));
    }
    // Asks the helper afresh on each call instead of the QProcess, so the tests see the same
    // process state that the quitting code sees.
    bool running() const { return AppQuitHelper::isCurrentlyRunning(*record); }

    QString folder, path, launchLog;
    std::shared_ptr<AppInfo> record;
    // Keeps the process objects for the life of the fixture, since destroying a QProcess kills the
    // child it still runs.
    std::vector<std::unique_ptr<QProcess>> processes;
};

} // namespace

TEST(AppQuitHelper, EveryInstanceIsAskedToQuitAndNotedForTheRelaunch)
{
    ScriptApp app(uniqueIdentifier(QStringLiteral("com.example.twice")));
    app.start();
    app.start();
    QStringList paths;
    EXPECT_TRUE(AppQuitHelper::sendQuitEvent(*app.record, 2.0f, paths));
    // One entry per instance, not per bundle: two processes of the same bundle give its path
    // twice.
    EXPECT_EQ(paths, (QStringList{app.path, app.path}));
    EXPECT_FALSE(app.running());
}

TEST(AppQuitHelper, WithoutAWaitTheRequestsGoOutAndTheAnswerIsNo)
{
    // With a wait of zero the call returns before the script has had time to exit, hence the false
    // answer although the request was sent. The path is noted at the moment of asking, so it is in
    // the list already.
    ScriptApp app(uniqueIdentifier(QStringLiteral("com.example.nowait")));
    app.start();
    QStringList paths;
    EXPECT_FALSE(AppQuitHelper::sendQuitEvent(*app.record, 0.0f, paths));
    EXPECT_EQ(paths, QStringList{app.path});
    EXPECT_TRUE(runEventLoopUntil([&] { return !app.running(); }));   // it was asked all the same

    // Nothing running: YES at once, nothing noted.
    paths.clear();
    EXPECT_TRUE(AppQuitHelper::sendQuitEvent(*app.record, 0.0f, paths));
    EXPECT_TRUE(paths.isEmpty());
}

TEST(AppQuitHelper, TheFormWithoutWaitingLogsEachInstance)
{
    ScriptApp app(uniqueIdentifier(QStringLiteral("com.example.logged")));
    app.start();
    // The capture has to exist before the call, or the line logged during it would be missed.
    LogCapture log;
    QStringList paths;
    AppQuitHelper::sendQuitEvent(*app.record, paths);
    EXPECT_TRUE(log.contains(QStringLiteral("Info: quitting app for update: %1 (%2)").arg(app.record->bundleIdentifier(), app.path)));
    EXPECT_TRUE(runEventLoopUntil([&] { return !app.running(); }));
}

// An application that refuses the request keeps running; the two applications
// of the force-terminate table are ended whatever they do.
TEST(AppQuitHelper, ARefusedQuitLeavesTheApplicationRunningUnlessItIsForceTerminated)
{
    // The wait is short because it is expected to run out in full: the script ignores the request,
    // so a longer limit would only slow the test.
    ScriptApp stubborn(uniqueIdentifier(QStringLiteral("com.example.stubborn")), true);
    stubborn.start();
    QStringList paths;
    EXPECT_FALSE(AppQuitHelper::sendQuitEvent(*stubborn.record, 0.3f, paths));
    EXPECT_TRUE(stubborn.running());
    // The list tells which instances were asked, not which ones ended, so a refusal still leaves
    // its path there.
    EXPECT_EQ(paths, QStringList{stubborn.path});

    // Takes the plain identifier without a unique suffix, since that is what the table is asked
    // for. The script ignores quit requests just as the first one does, so its end within two
    // seconds shows that it was forced.
    ScriptApp forced(QStringLiteral("com.getdropbox.dropbox"), true, QStringLiteral("Dropbox"));
    forced.start();
    paths.clear();
    EXPECT_TRUE(AppQuitHelper::sendQuitEvent(*forced.record, 2.0f, paths));
    EXPECT_FALSE(forced.running());
    EXPECT_TRUE(AppQuitHelper::isForceTerminated(QStringLiteral("com.1password.1password")));
    EXPECT_FALSE(AppQuitHelper::isForceTerminated(QStringLiteral("com.example.other")));
}

// Works on path strings alone; no bundle or process is needed. A path under AppTranslocation is
// replaced by the record's own path, while the copy on the Desktop keeps its path even though it
// has the same bundle name.
TEST(AppQuitHelper, ATranslocatedCopyIsRelaunchedFromItsInstalledPlace)
{
    const auto app = recordFor(QStringLiteral("/Applications/Foo.app"), QStringLiteral("com.example.foo"));
    Running translocated;
    translocated.bundlePath = QStringLiteral("/private/var/folders/xy/T/AppTranslocation/0A1B/d/Foo.app");
    Running elsewhere;
    elsewhere.bundlePath = QStringLiteral("/Users/u/Desktop/Foo.app");
    EXPECT_EQ(AppQuitHelper::relaunchPathForInstance(*app, translocated), QStringLiteral("/Applications/Foo.app"));
    EXPECT_EQ(AppQuitHelper::relaunchPathForInstance(*app, elsewhere), QStringLiteral("/Users/u/Desktop/Foo.app"));
}

// --- Busy and self-updating applications ---------------------------------------------------

TEST(AppQuitHelper, TheBackupApplicationIsBusyWhileItsToolSaysSo)
{
    // The last case pairs a tool output that says "running" with another identifier: the output
    // must not count there. The name serves the failure message.
    struct Case {
        const char *name;
        QString bid;
        const char *toolOutput;   // null: no tool
        bool busy;
    };
    const QString ccc = AppQuitHelper::kDiskCloningBackupBundleIdentifier;
    const Case cases[] = {
        {"backing up", ccc, "Status: running task 3", true},
        {"idle", ccc, "Status: idle", false},
        {"no tool", ccc, nullptr, false},
        {"another application", QStringLiteral("com.example.other"), "running", false},
    };
    for (const Case &c : cases) {
        // A folder per case keeps the tool written for one case from being found by the next.
        const QString path = makeTempDir(QStringLiteral("busy")) + QStringLiteral("/Backup.app");
        ASSERT_TRUE(BundleFixtures::makeApp(path, c.bid));
        if (c.toolOutput) {
            const QString tool = path + QStringLiteral("/Contents/MacOS/ccc");
            // The script prints its status only when the first argument is -i. A call with other
            // arguments gets no output, and the "backing up" case would then fail.
            ASSERT_TRUE(writeFile(tool, QStringLiteral("#!/bin/sh\n[ \"$1\" = -i ] && echo '%1'\n").arg(QString::fromLatin1(c.toolOutput)).toUtf8()));
            // The file needs the execute permission, or the tool could not be started and the case
            // would look like one without a tool.
            QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QString message;
        EXPECT_EQ(AppQuitHelper::isCurrentlyBusy(*recordFor(path, c.bid), &message), c.busy) << c.name;
        // The message is checked in both directions: it has to carry the text when busy and must
        // not when idle.
        EXPECT_EQ(message.contains(QStringLiteral("currently performing backup tasks")), c.busy) << c.name;
    }
}

// The update framework's process-identifier file counts while it is younger than 600 s.
TEST(AppQuitHelper, TheUpdateFrameworksProcessFileCountsForLessThan600Seconds)
{
    const QString bid = uniqueIdentifier(QStringLiteral("com.example.selfupdating"));
    const QString pidFile = AppQuitHelper::embeddedUpdaterPIDFilePath(bid);
    EXPECT_TRUE(pidFile.startsWith(Platform::macPath(QStringLiteral("/private/tmp"))));
    QDir().mkpath(QFileInfo(pidFile).path());
    // No process is started for this number; the expected results below depend on the age of the
    // file.
    ASSERT_TRUE(writeFile(pidFile, "4242"));
    // Ages are counted from the file's own timestamp, not from the present time, so the limit can
    // be tested to the second. Filesystems that keep no birth time report an invalid one, and the
    // modification time stands in.
    const QDateTime created = QFileInfo(pidFile).birthTime().isValid() ? QFileInfo(pidFile).birthTime()
                                                                        : QFileInfo(pidFile).lastModified();
    const auto app = recordFor(QStringLiteral("/Applications/Self.app"), bid);
    struct Case {
        int age;
        bool counts;
    };
    // 599 and 600 enclose the limit: the file still counts at 599 seconds and has stopped counting
    // at exactly 600.
    for (const Case c : {Case{0, true}, Case{599, true}, Case{600, false}, Case{3600, false}}) {
        Platform::Clock::setNow(created.addSecs(c.age));
        EXPECT_EQ(AppQuitHelper::isEmbeddedUpdaterRunning(*app, true), c.counts) << c.age;
    }
    // Passes a null time so that the last fixed time, an hour past the file's creation, does not
    // stay set for later tests.
    Platform::Clock::setNow(QDateTime());
    QFile::remove(pidFile);
    EXPECT_FALSE(AppQuitHelper::isEmbeddedUpdaterRunning(*app, true));
}

// Updater processes count only from inside the bundle of an application that is
// known to update itself or carries the Squirrel framework.
TEST(AppQuitHelper, AnUpdaterProcessCountsOnlyForApplicationsThatUpdateThemselves)
{
    struct Case {
        const char *name;
        QString bid;
        bool squirrel;
        bool expected;
    };
    const Case cases[] = {
        {"listed application", QStringLiteral("com.brave.Browser"), false, true},
        {"Squirrel framework", QStringLiteral("com.example.electron"), true, true},
        {"neither", QStringLiteral("com.example.plain"), false, false},
    };
    // A copy of a real binary is used because a script would run as its interpreter; the copy
    // gives a process whose executable is ShipIt, inside the bundle.
    QFile sleepBinary(QStringLiteral("/bin/sleep"));
    ASSERT_TRUE(sleepBinary.open(QIODevice::ReadOnly));
    const QByteArray sleepBytes = sleepBinary.readAll();
    for (const Case &c : cases) {
        const QString path = makeTempDir(QStringLiteral("updater")) + QStringLiteral("/Self.app");
        ASSERT_TRUE(BundleFixtures::makeApp(path, c.bid));
        if (c.squirrel) {
            // One byte is enough, as the file is there to be found and is not loaded.
            ASSERT_TRUE(writeFile(path + QStringLiteral("/Contents/Frameworks/Squirrel.framework/Versions/A/Squirrel"), "x"));
        }
        const QString updater = path + QStringLiteral("/Contents/Frameworks/Helper.framework/ShipIt");
        ASSERT_TRUE(writeFile(updater, sleepBytes));
        QFile::setPermissions(updater, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const auto app = recordFor(path, c.bid);
        // Checked before the launch too: an updater lying in the bundle does not count until it
        // runs, even for the listed application.
        EXPECT_FALSE(AppQuitHelper::isEmbeddedUpdaterRunning(*app, true)) << c.name;

        QProcess process;
        // Sleeps for 30 seconds, long enough to be alive at the check, and is killed afterwards
        // instead of being waited out.
        process.start(updater, {QStringLiteral("30")});
        ASSERT_TRUE(process.waitForStarted());
        runEventLoopFor(50);
        EXPECT_EQ(AppQuitHelper::isEmbeddedUpdaterRunning(*app, false), c.expected) << c.name;
        process.kill();
        // Waits for the end so that the process is gone before its QProcess is destroyed and the
        // next case begins.
        process.waitForFinished();
    }
    EXPECT_TRUE(AppQuitHelper::hasUpdaterOfItsOwn(QStringLiteral("org.mozilla.firefox")));
    EXPECT_TRUE(AppQuitHelper::isUpdaterProcessName(QStringLiteral("Autoupdate")));
    EXPECT_FALSE(AppQuitHelper::isUpdaterProcessName(QStringLiteral("autoupdate")));   // exact names
}

// --- Quitting with the user ---------------------------------------------------------------

class QuitAlert : public ::testing::Test {
protected:
    // Asks through the program's interaction (the scripted alerts) until the
    // question has its end; true when the application was quit, with the paths
    // asked to quit.
    static bool quitRunningApp(const std::shared_ptr<AppInfo> &app, QStringList &paths)
    {
        // Empty means that no answer has come yet. A plain bool could not tell that from a
        // refusal, and the wait below would not end properly on Cancel.
        std::optional<bool> quit;
        AppQuitHelper::quitRunningApp(app, marlo::userInteraction(), [&](bool answer, const QStringList &quitPaths) {
            quit = answer;
            paths = quitPaths;
        });
        EXPECT_TRUE(runEventLoopUntil([&] { return quit.has_value(); }, 30000));
        // Without an answer in time this gives false, with the failure already recorded by the
        // line above.
        return quit.value_or(false);
    }

    // The presenter has to be in place before a question is asked. The default of 1 makes the
    // relaunch box start ticked; a test that wants it unticked overwrites the value itself.
    void SetUp() override
    {
        alerts = std::make_shared<Platform::ScriptedAlertPresenter>();
        Platform::AlertPresenter::setCurrent(alerts);
        marlo::setDefaultInt(QStringLiteral("RelaunchQuittedAppsAfterUpdate"), 1);
    }
    // Runs after a failed assertion as well, so neither the scripted presenter nor the stored
    // choice reaches the next test.
    void TearDown() override
    {
        Platform::AlertPresenter::setCurrent(nullptr);
        marlo::removeDefault(QStringLiteral("RelaunchQuittedAppsAfterUpdate"));
    }
    // Shared with the presenter slot so that a test can queue answers and read back the requests.
    // It is new for each test, so the request counts start at zero.
    std::shared_ptr<Platform::ScriptedAlertPresenter> alerts;
};

TEST_F(QuitAlert, QuitAndUpdateQuitsTheApplicationAndStoresTheRelaunchChoice)
{
    ScriptApp app(uniqueIdentifier(QStringLiteral("com.example.asked")));
    app.start();
    Platform::AlertResponse quitAndUpdate;
    // The answers count from 1000 in the order of the buttons: 1000 is "Quit & Update", 1001 "Try
    // Again" and 1002 "Cancel".
    quitAndUpdate.button = 1000;
    alerts->enqueue(quitAndUpdate);   // the box stays ticked
    QStringList paths;
    LogCapture log;
    EXPECT_TRUE(quitRunningApp(app.record, paths));
    EXPECT_EQ(paths, QStringList{app.path});
    EXPECT_FALSE(app.running());

    const auto requests = alerts->requests();
    // An ASSERT, since first() below must not be called on an empty list.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().title, QStringLiteral("App Running"));
    EXPECT_TRUE(requests.first().message.startsWith(QStringLiteral("The app Fixture cannot be updated while it is currently running.")));
    EXPECT_EQ(requests.first().buttons,
              (QStringList{QStringLiteral("Quit & Update 'Fixture'"), QStringLiteral("Try Again"), QStringLiteral("Cancel")}));
    EXPECT_EQ(requests.first().suppressionText, QStringLiteral("Re-launch apps that have been Quit after the Update"));
    EXPECT_TRUE(requests.first().suppressionInitiallyChecked);
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("RelaunchQuittedAppsAfterUpdate")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("QuitRunningApp: modal started")));
    EXPECT_TRUE(log.contains(QStringLiteral("QUITINFO: quitting app %1").arg(app.record->bundleIdentifier())));
}

TEST_F(QuitAlert, CancelLeavesTheApplicationRunningAndAnUntickedBoxIsStored)
{
    // Replaces the 1 from SetUp before the question is put. The box then starts unticked, the
    // answer leaves it so, and 0 is still stored afterwards even though the user cancelled.
    marlo::setDefaultInt(QStringLiteral("RelaunchQuittedAppsAfterUpdate"), 0);
    ScriptApp app(uniqueIdentifier(QStringLiteral("com.example.cancelled")));
    app.start();
    alerts->enqueue(1002);
    QStringList paths;
    EXPECT_FALSE(quitRunningApp(app.record, paths));
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_TRUE(app.running());
    EXPECT_FALSE(alerts->requests().first().suppressionInitiallyChecked);
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("RelaunchQuittedAppsAfterUpdate")), 0);
}

TEST_F(QuitAlert, TryAgainAsksAgainWhileTheApplicationRuns)
{
    ScriptApp app(uniqueIdentifier(QStringLiteral("com.example.again")));
    app.start();
    // Answers are used in the order queued. The application is still running after Try Again, so a
    // second alert follows and takes the Cancel that ends the exchange.
    alerts->enqueue(1001);   // Try Again
    alerts->enqueue(1002);   // Cancel
    QStringList paths;
    EXPECT_FALSE(quitRunningApp(app.record, paths));
    EXPECT_EQ(alerts->requests().size(), 2);
}

// The user quits the application by hand while the alert is up: the alert goes
// away by itself and the call answers YES without quit requests of its own.
TEST_F(QuitAlert, AnApplicationQuitByHandClosesTheAlert)
{
    ScriptApp app(uniqueIdentifier(QStringLiteral("com.example.byhand")));
    app.start();
    // If this alert ended with its own answer, Cancel, the result would be false. The true
    // expected below therefore shows that it was closed because the application stopped.
    alerts->enqueueWaitingForAbort(1002, 20000);
    const qint64 pid = app.processes.front()->processId();
    // The timer fires while quitRunningApp runs the event loop, so the kill comes with the
    // question already under way. The signal goes straight to the process, past the helper, which
    // is why no path is noted.
    QTimer::singleShot(200, [pid] { ::kill(pid_t(pid), SIGKILL); });
    QStringList paths;
    LogCapture log;
    EXPECT_TRUE(quitRunningApp(app.record, paths));
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_EQ(alerts->requests().size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("app has stopped, dismiss the alert automatically")));
}

TEST_F(QuitAlert, NothingRunningAsksNothing)
{
    // The bundle is not created, so no instance can be found. No answer is queued either; the
    // callback has to come with true without an alert.
    const auto app = recordFor(makeTempDir(QStringLiteral("idle")) + QStringLiteral("/Idle.app"),
                               uniqueIdentifier(QStringLiteral("com.example.idle")));
    QStringList paths;
    EXPECT_TRUE(quitRunningApp(app, paths));
    EXPECT_TRUE(alerts->requests().isEmpty());
}

TEST_F(QuitAlert, TheMusicServiceGetsItsNoteBelowTheText)
{
    // Name and identifier are fixed because the note belongs to this application and its text
    // contains the name.
    ScriptApp app(QStringLiteral("com.spotify.client"), false, QStringLiteral("Spotify"));
    app.start();
    alerts->enqueue(1002);
    QStringList paths;
    quitRunningApp(app.record, paths);
    // value(0) gives an empty request if no alert was shown, so the checks below fail in the
    // normal way instead of reading past the list.
    const QString message = alerts->requests().value(0).message;
    EXPECT_TRUE(message.startsWith(QStringLiteral("The app Spotify cannot be updated while it is currently running.")));
    EXPECT_TRUE(message.contains(QStringLiteral("\n\nNOTE: if you actively use 'Spotify'")));
}
