/*
 * Checks how the engine watches an installed application's path and rescans its record once
 * something in the bundle has changed. A test puts a real bundle on disk and its record into the
 * engine's list, starts a watcher, writes into the bundle and then turns the event loop until the
 * path has left watchedPaths(). What happened in between is read back from the engine's event log
 * and the captured log messages, because an ended watcher may have rescanned, been cancelled or
 * given up. Later tests cover which other listed applications are watched as well.
 */
#include "Engine/Velkora.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Log.h"
#include "Platform/Dispatch.h"
#include "Sources/CGIInfoHelper.h"
#include "tests/Engine/EngineTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

using namespace marlo;
using namespace EngineTests;

namespace {

// One rescan the engine started, read from its event log ("RESCANSTART<caller>_<names>_<record>").
struct RescanRequest {
    QString caller;
    // May itself contain underscores; rescans() puts such a name together again.
    QString names;
};

// Every waiting loop of these tests ends within a couple of (scaled) seconds.
constexpr int kLoopTimeoutMs = 20000;

} // namespace

class VelkoraWatching : public EngineTest {
protected:
    // The bundle folder and the engine are made afresh for each test, so no watched path or event
    // is carried over from the one before.
    void SetUp() override
    {
        EngineTest::SetUp();
        apps = TestSupport::makeTempDir(QStringLiteral("apps"));
        makeEngine();
        // The rescans run for real; offline they keep every record as it is.
        CGIInfoHelper::setOnlineTest([] { return false; });
    }

    // The order matters: first the watchers end, then the background work they started, then 20 ms
    // of event loop let queued results arrive. The online test is put back only after that, so a
    // late rescan still finds itself offline.
    void TearDown() override
    {
        // No waiting loop outlives its test.
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return !engine || engine->watchedPaths().isEmpty() || !expectAllEnded; },
                                                   kLoopTimeoutMs));
        // Nor does a rescan's work.
        Platform::waitForBackgroundIdle();
        TestSupport::runEventLoopFor(20);
        CGIInfoHelper::setOnlineTest({});
        EngineTest::TearDown();
    }

    // Bundle and record share one path, which is what the watcher looks up again when it wants to
    // rescan. The defaults give an outdated record, the kind that gets rescanned.
    Velkora::AppInfoPtr installedApp(const QString &name, const QString &bundleIdentifier, quint8 hasUpdate = 1,
                                     quint8 source = 2)
    {
        const QString path = apps + QLatin1Char('/') + name + QStringLiteral(".app");
        EXPECT_TRUE(BundleFixtures::makeApp(path, bundleIdentifier));
        auto app = record(path, bundleIdentifier, hasUpdate, source);
        engine->insertObjectInAllAppInfos(app);
        return app;
    }

    // Writes beside Info.plist by default, so the bundle stays readable and the write counts
    // purely as a change. The bundle folder must exist already.
    static void touch(const Velkora::AppInfoPtr &app, const QString &name = QStringLiteral("changed"))
    {
        TestSupport::writeFile(app->path() + QStringLiteral("/Contents/") + name, "x");
    }

    // The end of a watcher says nothing about its success, so callers check rescans() or the log
    // afterwards. On a timeout the result is false.
    bool waitForEnd(const QString &path)
    {
        return TestSupport::runEventLoopUntil([&] { return !engine->watchedPaths().contains(path); }, kLoopTimeoutMs);
    }

    // Finds the rescans by searching the event log for the marker, in the order they were logged;
    // the list grows with the engine's life and isn't cleared by reading.
    QList<RescanRequest> rescans() const
    {
        QList<RescanRequest> out;
        for (const QString &event : engine->eventLog()) {
            const qsizetype at = event.indexOf(QLatin1String("_RESCANSTART"));
            if (at < 0) continue;
            // The marker "_RESCANSTART" has 12 characters. The first piece after it is the caller
            // and the last is the record, so what lies between is the name: "load_My_App_7" gives
            // the pieces load, My, App, 7, and mid(1, 2) joins to "My_App".
            const QStringList parts = event.mid(at + 12).split(QLatin1Char('_'));
            out.append({parts.value(0), parts.mid(1, parts.size() - 2).join(QLatin1Char('_'))});
        }
        return out;
    }

    QString apps;
    // Set to false by tests whose watchers get no change to react to; TearDown would otherwise
    // wait for them until the timeout and fail.
    bool expectAllEnded = true;
};

TEST_F(VelkoraWatching, AChangeLeadsToExactlyOneRescanAfterTheWait)
{
    TestSupport::LogCapture log;
    auto app = installedApp(QStringLiteral("Alpha"), QStringLiteral("com.example.alpha"));
    // No installer to wait for, and 0 as the last argument: no similar applications are added, so
    // the watched list holds this one path.
    engine->watchForExternalUpdateOfApp(app, std::nullopt, 0);
    EXPECT_EQ(engine->watchedPaths(), QStringList{app->path()});
    TestSupport::runEventLoopFor(150);   // nothing happens before a change
    EXPECT_TRUE(rescans().isEmpty());

    touch(app, QStringLiteral("one"));
    // Two writes in a row have to end in one rescan, not two.
    touch(app, QStringLiteral("two"));
    ASSERT_TRUE(waitForEnd(app->path()));
    ASSERT_EQ(rescans().size(), 1);
    EXPECT_EQ(rescans()[0].names, QStringLiteral("Alpha"));
    EXPECT_EQ(rescans()[0].caller, QStringLiteral("watchForExternalUpdateOfApp"));
    EXPECT_TRUE(log.contains(QStringLiteral("Info: automatically rescanning app: Alpha")));
    EXPECT_TRUE(log.contains(QStringLiteral("BACKTHREAD stopping with success=1 for path: ") + app->path()));

    // The stream stopped at the first change: later changes ask for nothing.
    touch(app, QStringLiteral("three"));
    TestSupport::runEventLoopFor(150);
    EXPECT_EQ(rescans().size(), 1);
}

TEST_F(VelkoraWatching, NoRescanWhileAScanRunsAndOneRightAfter)
{
    TestSupport::LogCapture log;
    auto app = installedApp(QStringLiteral("Beta"), QStringLiteral("com.example.beta"));
    // Set before the change is made, so the watcher meets a running scan on its first try.
    engine->setIsCurrentlyScanning(true);
    engine->watchForExternalUpdateOfApp(app, std::nullopt, 0);
    touch(app);
    // Waiting for the message proves that the watcher has noticed the change and held back.
    // Checking for an empty rescan list any earlier would prove nothing.
    ASSERT_TRUE(TestSupport::runEventLoopUntil(
        [&] { return log.contains(QStringLiteral("delaying rescanApp because a scan is in progress (external)")); }, kLoopTimeoutMs));
    EXPECT_TRUE(rescans().isEmpty());
    engine->setIsCurrentlyScanning(false);
    ASSERT_TRUE(waitForEnd(app->path()));
    EXPECT_EQ(rescans().size(), 1);
}

TEST_F(VelkoraWatching, AScanThatNeverEndsUsesUpTheRounds)
{
    TestSupport::LogCapture log;
    // With this scale a 20 s pause takes 20 s x 0.0002 = 4 ms, so a hundred rounds sleep about 0.4
    // s and stay far below kLoopTimeoutMs. It has to be set before the watcher starts its rounds.
    Platform::Clock::setSleepScale(0.0002);   // a hundred rounds of 20 s
    auto app = installedApp(QStringLiteral("Gamma"), QStringLiteral("com.example.gamma"));
    engine->setIsCurrentlyScanning(true);
    engine->watchForExternalUpdateOfApp(app, std::nullopt, 0);
    touch(app);
    ASSERT_TRUE(waitForEnd(app->path()));
    EXPECT_TRUE(rescans().isEmpty());
    // One message per round: exactly 100 means that the watcher neither stopped early nor went on
    // after its last round.
    EXPECT_EQ(log.text().count(QStringLiteral("delaying rescanApp because a scan is in progress (external): ") + app->path()), 100);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: failed to rescan app at path: ") + app->path()));
    EXPECT_TRUE(log.contains(QStringLiteral("success=0")));
}

TEST_F(VelkoraWatching, AScanAboutToStartEndsTheWatcher)
{
    TestSupport::LogCapture log;
    auto app = installedApp(QStringLiteral("Delta"), QStringLiteral("com.example.delta"));
    // Puts the engine into the state between preparing and running a scan. Unlike a running scan,
    // which is waited for, this state ends the watcher at once, without a rescan.
    engine->scanDidPrepare();
    engine->watchForExternalUpdateOfApp(app, std::nullopt, 0);
    touch(app);
    ASSERT_TRUE(waitForEnd(app->path()));
    EXPECT_TRUE(rescans().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("cancelling because a scan will be launched soon anyway (external): ") + app->path()));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: failed to rescan app at path: ") + app->path()));
}

TEST_F(VelkoraWatching, AnUnreadableInfoPlistGivesUpAfterTwentyRounds)
{
    TestSupport::LogCapture log;
    auto app = installedApp(QStringLiteral("Epsilon"), QStringLiteral("com.example.epsilon"));
    engine->watchForExternalUpdateOfApp(app, std::nullopt, 0);
    // One write does two things: it is the change that wakes the watcher, and it leaves a property
    // list whose dict is never closed, so each round fails to read it.
    TestSupport::writeFile(app->path() + QStringLiteral("/Contents/Info.plist"), "<?xml version=\"1.0\"?><plist><dict>");
    ASSERT_TRUE(waitForEnd(app->path()));
    EXPECT_TRUE(rescans().isEmpty());
    EXPECT_EQ(log.text().count(QStringLiteral("the app isn't there or its Info.plist isnt valid: ") + app->path()), 20);
}

TEST_F(VelkoraWatching, TheInstallerMustHaveQuitFirst)
{
    TestSupport::LogCapture log;
    auto app = installedApp(QStringLiteral("Zeta"), QStringLiteral("com.example.zeta"));
    QProcess installerProcess;
    // A real process plays the installer. Its 60 s outlast the 20 s limit of a waiting loop, so it
    // can't end by itself while the watcher is expected to hold back.
    installerProcess.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(installerProcess.waitForStarted());
    Platform::Workspace::RunningApplication installer;
    installer.processIdentifier = int(installerProcess.processId());
    // The path is taken from the running process, since the "sleep" found by the search path may
    // be a link to another executable.
    installer.executablePath = QFileInfo(QStringLiteral("/proc/%1/exe").arg(installer.processIdentifier)).symLinkTarget();
    // If the process already counted as ended here, the watcher would have nothing to wait for and
    // the test would check nothing.
    ASSERT_FALSE(installer.isTerminated());

    engine->watchForExternalUpdateOfApp(app, installer, 0);
    touch(app);
    ASSERT_TRUE(TestSupport::runEventLoopUntil(
        [&] { return log.contains(QStringLiteral("the installer is not terminated yet (external)")); }, kLoopTimeoutMs));
    EXPECT_TRUE(rescans().isEmpty());
    installerProcess.kill();
    // A killed child keeps its entry in /proc until its parent has collected it, so the process is
    // waited for before isTerminated() is asked.
    installerProcess.waitForFinished();
    EXPECT_TRUE(installer.isTerminated());
    ASSERT_TRUE(waitForEnd(app->path()));
    EXPECT_EQ(rescans().size(), 1);
}

// All three cases end without a rescan, but in different ways: a record without an update ends
// with success, a removed one is reported in the log, and two records with one path also trip a
// check.
TEST_F(VelkoraWatching, OnlyAnOutdatedListedRecordIsRescanned)
{
    TestSupport::FailedCheckRecorder checks;
    TestSupport::LogCapture log;
    struct Case {
        const char *name;
        quint8 hasUpdate;
        int recordsInList;   // records with the watched path when the rescan step runs
        const char *logPart;
        bool failedCheck;
    };
    const Case cases[] = {
        {"no update any more", 0, 1, "BACKTHREAD stopping with success=1", false},
        {"removed from the list", 1, 0, "can not re-scan app because it has been removed from the list already", false},
        {"listed twice", 1, 2, "BACKTHREAD stopping with success=1", true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case a path of its own (Case0, Case1, Case2), because records of
        // earlier cases stay in the list.
        auto app = installedApp(QStringLiteral("Case%1").arg(n++), QStringLiteral("com.example.case"), c.hasUpdate);
        if (c.recordsInList == 0) engine->removeObjectFromAllAppInfos(app);
        // The twin has another identifier but the same path, so a search by path finds two
        // records.
        if (c.recordsInList == 2) engine->insertObjectInAllAppInfos(record(app->path(), QStringLiteral("com.example.twin"), 1));
        // The recorder gathers over all cases, so a case is judged by whether the number grew
        // while it ran.
        const int checksBefore = int(checks.texts().size());
        engine->watchForExternalUpdateOfApp(app, std::nullopt, 0);
        touch(app);
        ASSERT_TRUE(waitForEnd(app->path()));
        EXPECT_TRUE(rescans().isEmpty());
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logPart)));
        EXPECT_EQ(int(checks.texts().size()) > checksBefore, c.failedCheck);
    }
}

TEST_F(VelkoraWatching, OneWatcherPerPathAndNoneForAMissingApp)
{
    TestSupport::LogCapture log;
    auto app = installedApp(QStringLiteral("Eta"), QStringLiteral("com.example.eta"));
    engine->watchForExternalUpdateOfApp(app, std::nullopt, 0);
    // The second call comes while the first watcher is still listening and must leave the list
    // with one entry. The single rescan further down shows that no hidden second watcher was
    // started.
    engine->watchForExternalUpdateOfApp(app, std::nullopt, 0);
    EXPECT_EQ(engine->watchedPaths(), QStringList{app->path()});
    EXPECT_TRUE(log.contains(QStringLiteral("returning since path is already watched: ") + app->path()));
    touch(app);
    ASSERT_TRUE(waitForEnd(app->path()));
    EXPECT_EQ(rescans().size(), 1);
    // Once the first watcher has ended the path can be watched again.
    engine->watchForExternalUpdateOfApp(app, std::nullopt, 0);
    EXPECT_EQ(engine->watchedPaths(), QStringList{app->path()});
    touch(app, QStringLiteral("again"));
    ASSERT_TRUE(waitForEnd(app->path()));
    EXPECT_EQ(rescans().size(), 2);

    // Only a record, with no bundle written to disk, so the call returns before anything is
    // watched.
    auto gone = record(apps + QStringLiteral("/Gone.app"), QStringLiteral("com.example.gone"), 1);
    engine->watchForExternalUpdateOfApp(gone, std::nullopt, 0);
    EXPECT_TRUE(engine->watchedPaths().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("returning since app doesn't seem to exist anymore: ") + gone->path()));
}

TEST_F(VelkoraWatching, TheInstallersFolderGoesAfterTheRescan)
{
    auto app = installedApp(QStringLiteral("Theta"), QStringLiteral("com.example.theta"));
    const QString folder = TestSupport::makeTempDir(QStringLiteral("installer"));
    TestSupport::writeFile(folder + QStringLiteral("/Installer.pkg"), "pkg");
    engine->setInstallerTmpDirectory(app->path(), folder);
    // The second folder belongs to no watcher here; it shows that just the matching entry is taken
    // out of the setting.
    setDefaultArray(QStringLiteral("InstallerFoldersToClear"), {folder, QStringLiteral("/tmp/other-folder")});
    engine->watchForExternalUpdateOfApp(app, std::nullopt, 0);
    touch(app);
    ASSERT_TRUE(waitForEnd(app->path()));
    EXPECT_EQ(rescans().size(), 1);
    // The folder may still exist when the path leaves watchedPaths(), so its removal gets a wait
    // of its own.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !QFileInfo::exists(folder); }, kLoopTimeoutMs));
    EXPECT_EQ(defaultArray(QStringLiteral("InstallerFoldersToClear")), QVariantList{QStringLiteral("/tmp/other-folder")});
    EXPECT_TRUE(engine->installerTmpDirectories().isEmpty());
    removeDefault(QStringLiteral("InstallerFoldersToClear"));
}

// --- Watching similar applications -----------------------------------------------------------

TEST_F(VelkoraWatching, OutdatedAppStoreApplicationsAreWatchedUpToTwentyFiveMore)
{
    expectAllEnded = false;   // the watchers only listen; nothing changes
    auto other = installedApp(QStringLiteral("Vendor"), QStringLiteral("com.example.vendor"), 1, 2);
    installedApp(QStringLiteral("NoUpdate"), QStringLiteral("com.example.noupdate"), 0, 1);
    Velkora::AppInfoList store;
    for (int i = 0; i < 40; ++i)
        store << installedApp(QStringLiteral("Store%1").arg(i), QStringLiteral("com.example.store%1").arg(i), 1, 1);
    struct Case {
        const char *name;
        Velkora::AppInfoPtr app;
        // The watched path itself plus the first 25 outdated store records in list order: 1 + 25 =
        // 26. For store[3], which is one of those 25, the path isn't counted twice and the total
        // stays 25.
        int watched;
    };
    const Case cases[] = {
        {"not from the store itself", other, 26},
        {"one of the first 25 itself", store[3], 25},
        {"beyond the first 25", store[30], 26},
    };
    for (const Case &c : cases) {
        engine->watchForExternalUpdateOfApp(c.app, std::nullopt, 1);
        const QStringList watched = engine->watchedPaths();
        EXPECT_EQ(watched.size(), c.watched) << c.name;
        EXPECT_EQ(watched.first(), c.app->path()) << c.name;
        // Index 25 is the 26th store record, the first one past the limit.
        EXPECT_FALSE(watched.contains(store[25]->path())) << c.name;
        EXPECT_FALSE(watched.contains(apps + QStringLiteral("/NoUpdate.app"))) << c.name;
        // Start again with a fresh engine; the old one's streams listen on unheard.
        engine.reset();
        // The records outlive the engine because store and other still hold them, so the next
        // engine gets the same ones.
        Velkora::AppInfoList list = store;
        list << other;
        makeEngine();
        for (const auto &app : list) engine->insertObjectInAllAppInfos(app);
    }
}

// With 2 as the last argument the listed records with an update and the same vendor part are
// watched too. The asked-for path comes first, the others follow in list order.
TEST_F(VelkoraWatching, ApplicationsOfTheSameVendorAreWatchedToo)
{
    expectAllEnded = false;
    auto one = installedApp(QStringLiteral("One"), QStringLiteral("com.vendor.one"));
    auto two = installedApp(QStringLiteral("Two"), QStringLiteral("com.vendor.two"));
    installedApp(QStringLiteral("Three"), QStringLiteral("com.vendor.three"), 0);   // no update
    installedApp(QStringLiteral("Other"), QStringLiteral("org.other.app"));
    auto con = installedApp(QStringLiteral("Con"), QStringLiteral("com.con.tool"));
    auto ik = installedApp(QStringLiteral("IK"), QStringLiteral("com.ikmultimedia.amp"));
    auto bare = installedApp(QStringLiteral("Bare"), QStringLiteral("com."));

    engine->watchForExternalUpdateOfApp(one, std::nullopt, 2);
    EXPECT_EQ(engine->watchedPaths(), (QStringList{one->path(), two->path()}));

    // A new engine begins without watched paths, so the next expectation isn't mixed with the
    // watchers above.
    makeEngine();
    for (const auto &app : {one, two, con, ik, bare}) engine->insertObjectInAllAppInfos(app);
    engine->watchForExternalUpdateOfApp(con, std::nullopt, 2);   // "con" stands for the same vendor
    EXPECT_EQ(engine->watchedPaths(), (QStringList{con->path(), ik->path()}));

    makeEngine();
    for (const auto &app : {one, two, con, ik, bare}) engine->insertObjectInAllAppInfos(app);
    engine->watchForExternalUpdateOfApp(bare, std::nullopt, 2);   // no vendor: nothing similar
    EXPECT_EQ(engine->watchedPaths(), QStringList{bare->path()});
}

// The known prefixes are tried once each, in list order, and then the first remaining piece is put
// in lower case. "com.net.x" loses "com." and then "net.", leaving "x"; in "net.com.x" the turn of
// "com." is over when "net." goes, so "com" remains. An empty rest gives an empty vendor.
TEST(VelkoraCompanyIdentifier, TheVendorPartOfABundleIdentifier)
{
    const std::pair<const char *, const char *> cases[] = {
        {"com.apple.Safari", "apple"},
        {"de.Company.app", "company"},
        {"com.co.Vendor.App", "vendor"},        // "com." and then "co."
        {"co.vendor.app", "vendor"},
        {"net.com.x", "com"},                   // "com." comes before "net." in the list
        {"com.net.x", "x"},
        {"info.foo.bar", "foo"},
        {"audio.us.au.brand.plugin", "brand"},
        {"plainname", "plainname"},
        {"COM.Upper.App", "com"},               // the prefixes are matched as written
        {"com.", ""},
        {"", ""},
    };
    for (const auto &[identifier, vendor] : cases)
        EXPECT_EQ(Velkora::companyIdentifierFromBID(QString::fromLatin1(identifier)), QString::fromLatin1(vendor)) << identifier;
}

// The watcher's messages are debug messages unless "HiddenOptionLogAutomaticRescanning" is on.
TEST_F(VelkoraWatching, HiddenOptionRaisesTheWatchersMessagesToErrors)
{
    const QString logFile = TestSupport::makeTempDir(QStringLiteral("log")) + QStringLiteral("/errors.log");
    // The file takes messages of error level, so a debug message of the watcher doesn't reach it.
    xq_log_enablecapturetofile(QUrl::fromLocalFile(logFile), 0, LogLevelError);
    const QString line = QStringLiteral("Info: watchForExternalUpdateOfApp enter - watchedPaths now: ");
    for (const qint64 option : {qint64(0), qint64(1)}) {
        setDefaultInt(QStringLiteral("HiddenOptionLogAutomaticRescanning"), option);
        auto app = installedApp(QStringLiteral("Logged%1").arg(option), QStringLiteral("com.example.logged%1").arg(option));
        engine->watchForExternalUpdateOfApp(app, std::nullopt, 0);
        // The path differs for each option value, so a line from one round can't answer for the
        // other.
        EXPECT_EQ(QString::fromUtf8(TestSupport::readFile(logFile)).contains(line + app->path()), option == 1) << option;
        touch(app);
        // The watcher has to end before the next round: the expected line has the path directly
        // after "now: ", which relies on no other path being watched.
        ASSERT_TRUE(waitForEnd(app->path()));
    }
    xq_log_reset_for_testing();
    removeDefault(QStringLiteral("HiddenOptionLogAutomaticRescanning"));
}
