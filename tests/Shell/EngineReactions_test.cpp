// The desktop program's reactions to the engine's scans and updates, as the
// delegate shows them: notices and alerts through the program's interaction,
// status broadcasts on the session bus, the counts, the local notice of a moved
// application and the locks that keep the computer awake. The last test runs a
// whole scan and an update from a notification's button, end to end.
#include "DataModel/VersionNumber.h"
#include "Engine/Velkora.h"
#include "Installation/InstallErrorCodes.h"
#include "Marlolib/Mac/UserNotificationHelper.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Clock.h"
#include "Platform/Application.h"
#include "Platform/DistributedNotificationCenter.h"
#include "Platform/Error.h"
#include "Platform/OpenPanel.h"
#include "Platform/UserNotificationCenter.h"
#include "Programs/ProgramHooks.h"
#include "Shell/AppDelegate.h"
#include "Shell/EngineEventRules.h"
#include "Shell/RegisteredSettings.h"
#include "Shell/UsageStatistics.h"
#include "Sources/CGIInfoHelper.h"
#include "tests/Engine/UpdateRoadSupport.h"
#include "tests/support/FakeLogind.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ScriptedUserInteraction.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace marlo;

namespace {

// Name and identifier are derived from the file name: "/Applications/Fresh.app" gives "Fresh" and
// com.example.fresh. A renamed bundle therefore gets another identifier too: "Foo 2.app" becomes
// "com.example.foo 2".
std::shared_ptr<AppInfo> record(const QString &path, quint8 hasUpdate, const QString &installed, const QString &newest)
{
    auto app = std::make_shared<AppInfo>();
    app->setURL(QUrl::fromLocalFile(path));
    app->setFilesystemName(QFileInfo(path).completeBaseName());
    app->setBundleIdentifier(QStringLiteral("com.example.") + QFileInfo(path).completeBaseName().toLower());
    app->setInstalledVersion(VersionNumber::newWithSVS(installed, QString(), installed));
    app->setNewestVersion(VersionNumber::newWithSVS(newest, QString(), newest));
    app->setHasUpdate(hasUpdate);
    return app;
}

// The delegate with its reactions callable as the engine's notifications call them.
class ReactingDelegate : public AppDelegate {
public:
    using AppDelegate::scanDidBegin;
    using AppDelegate::scanDidFinish;
    using AppDelegate::scanDidStopScanningApp;
    using AppDelegate::updateDidBegin;
    using AppDelegate::updateDidFinish;
    using AppDelegate::updateDidStopUpdatingApp;
};

// These helpers build the notifications by hand with the keys the delegate reads, so a test can
// play a scan or an update step by step without running one. The sender is null in all of them.
Platform::Notification scanBegan(bool scheduled)
{
    return {VelkoraScanDidBeginNotification, nullptr, {{QStringLiteral("fullScan"), true}, {QStringLiteral("scheduledScan"), scheduled}}};
}
Platform::Notification scanFinished(bool failed)
{
    return {VelkoraScanDidFinishNotification, nullptr, {{QStringLiteral("fullScan"), true}, {QStringLiteral("failedScan"), failed}}};
}
// A null old record leaves the key out of the info instead of storing an empty pointer. Its
// absence is how the delegate learns that the application was not known before.
Platform::Notification scanned(const std::shared_ptr<AppInfo> &oldRecord, const std::shared_ptr<AppInfo> &newRecord)
{
    QVariantMap info{{QStringLiteral("newAppInfo"), QVariant::fromValue(newRecord)}};
    if (oldRecord) info.insert(QStringLiteral("oldAppInfo"), QVariant::fromValue(oldRecord));
    return {VelkoraScanDidStopScanningAppNotification, nullptr, info};
}
Platform::Notification updated(const std::shared_ptr<AppInfo> &oldRecord, const std::shared_ptr<AppInfo> &newRecord)
{
    return {VelkoraUpdateDidStopUpdatingAppNotification, nullptr,
            {{QStringLiteral("oldAppInfo"), QVariant::fromValue(oldRecord)}, {QStringLiteral("newAppInfo"), QVariant::fromValue(newRecord)}}};
}
// Success and failure arrive under the same notification name. A failure carries an error and the
// old record but no new one. The error's info is the place for extras such as the path of a kept
// download.
Platform::Notification failed(const std::shared_ptr<AppInfo> &oldRecord, qint64 code, const QVariantMap &errorInfo = {})
{
    return {VelkoraUpdateDidStopUpdatingAppNotification, nullptr,
            {{QStringLiteral("oldAppInfo"), QVariant::fromValue(oldRecord)},
             {QStringLiteral("error"), QVariant::fromValue(Platform::Error(VelkoraErrorDomain, code, errorInfo))}}};
}

// The status broadcasts that arrive on the session bus.
class Broadcasts {
public:
    // Subscribes on construction, so an object has to exist before the step whose broadcast it
    // should catch. The observers capture this object's address, which is why the destructor
    // removes them before the list they write to is gone.
    Broadcasts()
    {
        for (const QString &name : {EngineEventRules::kScanFinishedBroadcast, EngineEventRules::kUpdateSucceededBroadcast,
                                    EngineEventRules::kUpdateFailedBroadcast, EngineEventRules::kUpdateCancelledBroadcast,
                                    EngineEventRules::kUpdateInstallerBroadcast})
            m_tokens << center()->addObserver(name, QString(), [this](const Platform::DistributedNotification &n) { m_received << n; });
    }
    ~Broadcasts()
    {
        for (auto token : m_tokens) center()->removeObserver(token);
    }
    // Broadcasts come over the bus and need the event loop, so the list must not be read right
    // after the call that sends them. The count is a minimum and covers all broadcasts since
    // construction: waiting for the second one means asking for 2, not for 1 more.
    bool waitFor(int count) const
    {
        return TestSupport::runEventLoopUntil([&] { return m_received.size() >= count; });
    }
    const QList<Platform::DistributedNotification> &received() const { return m_received; }

private:
    static Platform::DistributedNotificationCenter *center() { return Platform::DistributedNotificationCenter::defaultCenter(); }
    QList<Platform::DistributedNotificationCenter::Token> m_tokens;
    QList<Platform::DistributedNotification> m_received;
};

// Puts identifier and title in one line, such as "ScanFinished: Scan Finished", so that one list
// comparison checks kind, order and number of the notices.
QStringList noticeTitles(const ScriptedUserInteraction &interaction)
{
    QStringList out;
    for (const auto &notice : interaction.notices()) out << notice.identifier + QStringLiteral(": ") + notice.title;
    return out;
}

// Settings that the tests write themselves or that the delegate writes while it reacts, such as
// the usage counts. They are removed after each test; the expected usage count of 1 depends on
// starting without a value.
const QStringList kTouchedSettings = {
    QStringLiteral("NotificationSettingShowForScanWithoutUpdates"), QStringLiteral("NotificationSettingShowForHiddenApps"),
    QStringLiteral("AlertSettingOutside"), QStringLiteral("SaveDownloadedFile"), QStringLiteral("Usages3"),
    QStringLiteral("CollectedStatsDays"), QStringLiteral("CollectedStatsWeeks"), QStringLiteral("OpenWindowAfterScanEnabled")};

// Calls the delegate's reactions directly with built notifications. The engine is a real object
// but runs no scan here; it serves as the list of applications from which the totals are counted.
// What the user would see lands in the scripted interaction.
class EngineReactionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The broadcasts of the tests go to a bus of their own. The ASSERT ends the setup when
        // there is none, and the test body does not run then.
        ASSERT_TRUE(TestSupport::usePrivateSessionBus());
        RegisteredSettings::registerDefaults();
        Platform::AlertPresenter::setCurrent(std::make_shared<Platform::ScriptedAlertPresenter>());
        setUserInteraction(interaction);
        setDefaultInt(kUnsupportedHandlingKey, 0);
        // The engine is a member and was constructed before this method ran, so it has to read the
        // setting written just above again.
        engine.recacheNSDefaultsCache();
        delegate.setVk(&engine);
        // The failure reports take their texts from these dictionaries, so both must be filled
        // before a test reports a failed update.
        delegate.setupInstallErrorMessageDictionary();
        delegate.setupScanErrorMessageDictionary();
        dir = TestSupport::makeTempDir(QStringLiteral("reactions"));
    }
    void TearDown() override
    {
        // One test installs a presenter that refers to its local variables. It must be gone before
        // anything else could open a save panel.
        Platform::SavePanel::setPresenter({});
        setUserInteraction(nullptr);
        for (const QString &key : kTouchedSettings) removeDefault(key);
        removeDefault(kUnsupportedHandlingKey);
    }

    std::shared_ptr<ScriptedUserInteraction> interaction = std::make_shared<ScriptedUserInteraction>();
    // The delegate is given a plain pointer to this engine. Declared first, the engine is
    // destroyed after the delegate, so the pointer stays valid for the delegate's whole life.
    Velkora engine;
    ReactingDelegate delegate;
    QString dir;
};

} // namespace

// One full scan: a newly found application and an application whose newest
// version changed are notified and counted, one whose newest version stayed is
// not; the end says how many were found and tells the other programs.
TEST_F(EngineReactionsTest, AScanNotifiesWhatIsNewCountsItAndBroadcastsTheTotals)
{
    Broadcasts broadcasts;
    // Stands in for the login service that hands out the locks. It has to run before the scan
    // begins, since the lock is requested at that moment.
    TestSupport::FakeLogind logind;
    ASSERT_TRUE(logind.isRunning());
    // Three cases for one scan: an application without an old record, one whose newest version
    // goes from 2.0 to 2.1, and one that stays at 2.0 in two separate records.
    const auto fresh = record(QStringLiteral("/Applications/Fresh.app"), 1, QStringLiteral("1.0"), QStringLiteral("1.1"));
    const auto newerOld = record(QStringLiteral("/Applications/Newer.app"), 1, QStringLiteral("1.0"), QStringLiteral("2.0"));
    const auto newerNew = record(QStringLiteral("/Applications/Newer.app"), 1, QStringLiteral("1.0"), QStringLiteral("2.1"));
    const auto sameOld = record(QStringLiteral("/Applications/Same.app"), 1, QStringLiteral("1.0"), QStringLiteral("2.0"));
    const auto sameNew = record(QStringLiteral("/Applications/Same.app"), 1, QStringLiteral("1.0"), QStringLiteral("2.0"));
    // The list holds the new records, all three with an update. That makes the total 3 while only
    // 2 updates count as new, so the broadcast cannot pass with the two numbers mixed up.
    for (const auto &listed : {fresh, newerNew, sameNew}) engine.insertObjectInAllAppInfos(listed);

    delegate.scanDidBegin(scanBegan(false));
    EXPECT_TRUE(delegate.scanRunning);
    // The lock is requested over the bus, so it shows up only after the event loop has run. The
    // release after the scan is awaited in the same way.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return logind.heldLocks() == 1; }));
    delegate.scanDidStopScanningApp(scanned(nullptr, fresh));
    delegate.scanDidStopScanningApp(scanned(newerOld, newerNew));
    delegate.scanDidStopScanningApp(scanned(sameOld, sameNew));
    // Fresh counts 1 and Newer counts 1. Same adds nothing because its newest version was already
    // known.
    EXPECT_EQ(delegate.newUpdates, 2);
    delegate.scanDidFinish(scanFinished(false));

    EXPECT_FALSE(delegate.scanRunning);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return logind.heldLocks() == 0; }));
    // value(0) gives an empty request when there was none, so a missing lock fails the comparison
    // instead of ending the process.
    EXPECT_EQ(logind.requests().value(0).why, QStringLiteral("Velkora Scan"));
    // The full list in order also proves what is absent: there is no third UpdateFound notice for
    // Same.
    EXPECT_EQ(noticeTitles(*interaction),
              (QStringList{QStringLiteral("ScanStarted: Manual Scan Started"), QStringLiteral("UpdateFound: Update for New App"),
                           QStringLiteral("UpdateFound: New App Update Found"), QStringLiteral("ScanFinished: Scan Finished")}));
    EXPECT_EQ(interaction->notices().last().body, QStringLiteral("Velkora has finished its scan and has found 2 new updates."));
    ASSERT_TRUE(broadcasts.waitFor(1));
    EXPECT_EQ(broadcasts.received().first().name, EngineEventRules::kScanFinishedBroadcast);
    EXPECT_EQ(broadcasts.received().first().userInfo.value(QStringLiteral("newUpdates")).toInt(), 2);
    EXPECT_EQ(broadcasts.received().first().userInfo.value(QStringLiteral("totalUpdates")).toInt(), 3);
}

// How a scan's end is told, by the setting for scans without updates and
// whether the scan failed.
TEST_F(EngineReactionsTest, TheEndOfAScanIsToldByItsSettingAndNotAtAllWhenItFailed)
{
    // A setting without a value means that the stored one is removed, so the registered default
    // applies. That is not the same as storing 0.
    struct Case {
        const char *name;
        std::optional<qint64> showWithoutUpdates;   // nothing: as registered
        bool failedScan;
        bool notice;
        bool broadcast;
    };
    const Case cases[] = {
        {"nothing found, setting as registered", std::nullopt, false, true, true},
        {"nothing found, setting 0", 0, false, false, true},
        {"the scan failed", std::nullopt, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new interaction for each row, so the notices of earlier scans do not add up in the
        // comparison.
        auto scripted = std::make_shared<ScriptedUserInteraction>();
        setUserInteraction(scripted);
        // The second row stores 0. The branch that removes it is what keeps this value from
        // reaching the failed scan of the third row.
        if (c.showWithoutUpdates) setDefaultInt(QStringLiteral("NotificationSettingShowForScanWithoutUpdates"), *c.showWithoutUpdates);
        else removeDefault(QStringLiteral("NotificationSettingShowForScanWithoutUpdates"));
        Broadcasts broadcasts;
        delegate.scanDidBegin(scanBegan(true));
        // No application is reported between begin and finish, so the number of new updates is 0
        // in every row and the setting alone decides about the notice of a scan that succeeded.
        delegate.scanDidFinish(scanFinished(c.failedScan));
        EXPECT_FALSE(delegate.scanRunning);
        // The start is told in all three rows, since at that point nobody knows how the scan will
        // end.
        QStringList expected{QStringLiteral("ScanStarted: Scan Started")};
        if (c.notice) expected << QStringLiteral("ScanFinished: Scan Finished");
        EXPECT_EQ(noticeTitles(*scripted), expected);
        if (c.notice) {
            EXPECT_EQ(scripted->notices().last().body, QStringLiteral("Velkora has finished its scan and has found 0 new updates."));
        }
        if (c.broadcast) {
            ASSERT_TRUE(broadcasts.waitFor(1));
            EXPECT_EQ(broadcasts.received().first().userInfo.value(QStringLiteral("newUpdates")).toInt(), 0);
        } else {
            // A broadcast of the session bus that would come arrives before this one.
            Platform::DistributedNotificationCenter::defaultCenter()->post(EngineEventRules::kUpdateSucceededBroadcast,
                                                                           EngineEventRules::kUpdateSucceededBroadcast, {});
            ASSERT_TRUE(broadcasts.waitFor(1));
            // Being first is the proof: had the failed scan sent its own broadcast before, that
            // one would stand here instead.
            EXPECT_EQ(broadcasts.received().first().name, EngineEventRules::kUpdateSucceededBroadcast);
        }
    }
}

// A successful update that renamed the bundle: the moved application is told at
// once, the success notice and the broadcast follow, the counts rise, and the
// renamed notice comes a little later.
TEST_F(EngineReactionsTest, ASuccessfulUpdateIsCountedToldAndARenameNoticed)
{
    Broadcasts broadcasts;
    const auto before = record(dir + QStringLiteral("/Foo.app"), 1, QStringLiteral("1.0"), QStringLiteral("1.1"));
    const auto after = record(dir + QStringLiteral("/Foo 2.app"), 0, QStringLiteral("1.1"), QStringLiteral("1.1"));
    // Collects notifications from inside the process, not from the bus. The observer writes to
    // this local list, so it is removed again at the end of the test.
    QList<Platform::Notification> moved;
    const auto token = Platform::NotificationCenter::defaultCenter()->addObserver(
        QStringLiteral("InstalledAppLocationOnDiskChanged"), nullptr, [&](const Platform::Notification &n) { moved << n; });

    delegate.updateDidBegin();
    EXPECT_TRUE(delegate.updateRunning);
    delegate.updateDidStopUpdatingApp(updated(before, after));
    // Checked without running the event loop, so the move must have been told by the time the call
    // returns. The ASSERT also protects the accesses to the first element below.
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved.first().userInfo.value(QStringLiteral("oldPath")).toString(), before->path());
    EXPECT_EQ(moved.first().userInfo.value(QStringLiteral("newPath")).toString(), after->path());
    // Compares shared pointers: listeners get the very record of the updated application, not a
    // copy with equal contents.
    EXPECT_EQ(moved.first().userInfo.value(QStringLiteral("newAppInfo")).value<Velkora::AppInfoPtr>(), after);
    // The rename is not told yet at this point. If its notice came together with the success
    // notice, the list would have two entries and fail.
    EXPECT_EQ(noticeTitles(*interaction), QStringList{QStringLiteral("UpdateSucceeded: App Update Success")});
    EXPECT_EQ(interaction->notices().first().body, QStringLiteral("Updated from '1.0' to '1.1'"));
    EXPECT_EQ(defaultInt(QStringLiteral("Usages3")), 1);
    // The daily counts are stored under the number of the day, written as text. The test computes
    // it with the same function and clock, so it does not depend on the date it runs.
    const QString today = QString::number(UsageStatistics::periodNumber(Platform::Clock::now(), UsageStatistics::kDaySeconds));
    EXPECT_EQ(defaultDict(QStringLiteral("CollectedStatsDays")).value(today).toInt(), 1);
    ASSERT_TRUE(broadcasts.waitFor(1));
    EXPECT_EQ(broadcasts.received().first().name, EngineEventRules::kUpdateSucceededBroadcast);
    // The broadcast names the new path, because the old one no longer leads to the application.
    EXPECT_EQ(broadcasts.received().first().userInfo.value(QStringLiteral("path")).toString(), after->path());

    // The notice of the rename comes with a delay, so this wait is given a limit of its own. Both
    // bundles lie in the same folder, which is why the text compares the names and not the
    // folders.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return interaction->notices().size() == 2; }, 8000));
    EXPECT_EQ(interaction->notices().last().identifier, QStringLiteral("AppRenamed"));
    EXPECT_EQ(interaction->notices().last().body, QStringLiteral("Info: the app was renamed during its update.\n'Foo' => 'Foo 2'"));
    delegate.updateDidFinish({VelkoraUpdateDidFinishNotification, nullptr, {{QStringLiteral("successfulUpdates"), 1}}});
    EXPECT_FALSE(delegate.updateRunning);
    Platform::NotificationCenter::defaultCenter()->removeObserver(token);
}

// Failed updates: each is reported once, by alert or notice, and broadcast; a
// kept download is offered for saving and otherwise deleted.
TEST_F(EngineReactionsTest, AFailedUpdateIsReportedOnceAndItsDownloadSavedOrDeleted)
{
    // One row describes the failure, the settings and answers in force, and the single report
    // expected. The last field is checked at the place chosen in the save panel.
    struct Case {
        const char *name;
        qint64 code;
        bool keptDownload;
        qint64 alertSettingOutside;
        bool saveChecked;        // the answer to the save offer
        QString expected;        // "message: <title>", "question: <identifier>" or "notice: <title>"
        bool downloadStays;      // at its place, or (saved) at the chosen place
    };
    const Case cases[] = {
        {"14 without a kept download", kErrorInstallDownloadFailed, false, 0, false, QStringLiteral("message: 'Foo' Update Failed"), false},
        {"14 with a kept download, not saved", kErrorInstallDownloadFailed, true, 0, false, QStringLiteral("question: SaveDownloadedFile"), false},
        {"14 with a kept download, saved", kErrorInstallDownloadFailed, true, 0, true, QStringLiteral("question: SaveDownloadedFile"), true},
        {"36 told by an alert", kErrorInstallUpdatedExternally, false, 0, false, QStringLiteral("message: 'Foo' Update Failed"), false},
        {"36 told by a notice", kErrorInstallUpdatedExternally, false, 1, false, QStringLiteral("notice: Update Failed"), false},
    };
    const auto foo = record(dir + QStringLiteral("/Foo.app"), 1, QStringLiteral("1.0"), QStringLiteral("1.1"));
    const QString chosen = dir + QStringLiteral("/saved/Foo-1.1.zip");
    // The target folder has to exist before the download can be put there.
    QDir().mkpath(QFileInfo(chosen).absolutePath());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto scripted = std::make_shared<ScriptedUserInteraction>();
        setUserInteraction(scripted);
        // The answer is laid down before the failure is reported, because the question is asked
        // from within the program's own reaction. Rows that expect no question leave it unused.
        scripted->answer(QStringLiteral("SaveDownloadedFile"), 1000, c.saveChecked);
        QStringList panels;
        // Answers the save panel without a window and notes the suggested file name. The list
        // shows whether the panel was opened at all: it stays empty unless the user ticked the
        // box.
        Platform::SavePanel::setPresenter([&](const Platform::SavePanelRequest &request) {
            panels << request.fileName;
            return chosen;
        });
        // The row that saves the file comes before the two rows with code 36. Without this line
        // its file would still be there and look as if those had saved something.
        QFile::remove(chosen);
        setDefaultInt(QStringLiteral("AlertSettingOutside"), c.alertSettingOutside);
        const QString download = dir + QStringLiteral("/Foo-1.1.zip");
        // The file is written in every row, but its path goes into the error's info only when the
        // download counts as kept. Writing it again also replaces what an earlier row moved or
        // deleted.
        TestSupport::writeFile(download, "zip");
        QVariantMap info;
        if (c.keptDownload) info.insert(QStringLiteral("downloadedFilePath"), download);
        Broadcasts broadcasts;

        delegate.updateDidStopUpdatingApp(failed(foo, c.code, info));
        // The report may appear only after the event loop has run, so the test waits for the first
        // entry of whatever kind.
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !scripted->identifiers().isEmpty(); }));
        QStringList reports;
        for (const auto &m : scripted->messages()) reports << QStringLiteral("message: ") + m.title;
        for (const auto &q : scripted->questions()) reports << QStringLiteral("question: ") + q.identifier;
        for (const auto &n : scripted->notices()) reports << QStringLiteral("notice: ") + n.title;
        // Alerts, questions and notices are gathered into one list, so a failure that was told
        // twice, for example by an alert and a notice, does not pass.
        EXPECT_EQ(reports, QStringList{c.expected});
        if (c.code == kErrorInstallUpdatedExternally && c.alertSettingOutside) {
            EXPECT_EQ(scripted->notices().first().body, QStringLiteral("'Foo' has already been updated outside of Velkora"));
        }
        if (c.expected.startsWith(QStringLiteral("question"))) {
            EXPECT_TRUE(scripted->questions().first().nonModal);
            // The state of the checkbox is remembered as 1 or 0 for the next offer, also when the
            // user declines.
            EXPECT_EQ(defaultInt(QStringLiteral("SaveDownloadedFile")), c.saveChecked ? 1 : 0);
            EXPECT_EQ(panels, c.saveChecked ? QStringList{QStringLiteral("Foo-1.1.zip")} : QStringList());
        }
        // A kept download never stays where the update left it.
        if (c.keptDownload) { EXPECT_FALSE(QFile::exists(download)); }
        // True for the one row in which saving was ticked. Together with the check above this
        // tells moving from deleting: in both cases the file leaves its old place, but only a
        // saved one turns up here.
        EXPECT_EQ(QFile::exists(chosen), c.downloadStays);
        ASSERT_TRUE(broadcasts.waitFor(1));
        EXPECT_EQ(broadcasts.received().first().name, EngineEventRules::kUpdateFailedBroadcast);
        EXPECT_EQ(broadcasts.received().first().userInfo.value(QStringLiteral("path")).toString(), foo->path());
    }
}

// An update handed to its installer, told by an alert (the setting chooses
// it): the alert does not block the program, and the installer comes to the
// front once it is closed.
TEST_F(EngineReactionsTest, AnUpdateHandedToItsInstallerIsToldWithoutBlocking)
{
    const auto foo = record(dir + QStringLiteral("/Foo.app"), 1, QStringLiteral("1.0"), QStringLiteral("1.1"));
    auto scripted = std::make_shared<ScriptedUserInteraction>();
    setUserInteraction(scripted);
    // With 0 the result is told by an alert; with 1 it would be a notification and the list of
    // questions would stay empty.
    setDefaultInt(QStringLiteral("AlertSettingInstaller"), 0);
    delegate.updateDidStopUpdatingApp(failed(foo, kErrorInstallWaitingForInstaller));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !scripted->identifiers().isEmpty(); }));
    // The alert arrives as a question and not as a message, since something has to follow once it
    // is closed. The ASSERT makes sure there is an entry before the first one is read.
    ASSERT_EQ(scripted->questions().size(), 1);
    EXPECT_EQ(scripted->questions().first().identifier, QStringLiteral("UpdateHandedToInstaller"));
    EXPECT_EQ(scripted->questions().first().title, QStringLiteral("Update Result"));
    EXPECT_TRUE(scripted->questions().first().nonModal);
    // This key is not among the settings that the fixture removes, so the test has to do it
    // itself.
    removeDefault(QStringLiteral("AlertSettingInstaller"));
}

// ---- End to end

namespace {

// The desktop program's hooks, a delegate that observes the engine, the stand-in
// notification server, and applications that the product server's stand-in
// offers newer versions of.
class EngineReactionsEndToEnd : public UpdateTests::UpdateRoad {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestSupport::usePrivateSessionBus());
        installDesktopProgramHooks();
        UpdateRoad::SetUp();
        // The product server's stand-in runs on this computer.
        CGIInfoHelper::setOnlineTest([] { return true; });
        // Makes the program count as not being in the foreground, whatever the desktop of the test
        // says. The teardown lifts the override with an empty value.
        Platform::Application::setActiveOverride(false);
        server = std::make_unique<TestSupport::FakeNotificationServer>();
        ASSERT_TRUE(server->isRunning());
        UserNotificationHelper::sharedInstance()->setEnabled(true);
        UserNotificationHelper::sharedInstance()->setupUserNotifications();
    }
    void TearDown() override
    {
        // The delegate observes the engine and holds a pointer to it, so it goes before the base
        // class takes down its part.
        delegate.reset();
        UpdateRoad::TearDown();
        Platform::Application::setActiveOverride(std::nullopt);
        server.reset();
    }

    // Returns a copy of the first notification with this title, or nothing. Tests call it
    // repeatedly while the event loop runs and dereference the result once it is known to have a
    // value.
    std::optional<TestSupport::FakeNotificationServer::Notification> shown(const QString &summary) const
    {
        for (const auto &n : server->notifications())
            if (n.summary == summary) return n;
        return std::nullopt;
    }

    std::unique_ptr<TestSupport::FakeNotificationServer> server;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

// A scan finds an update and says so at the notification server; the
// notification's "Update" button updates the application; the success notice
// and the broadcast follow. A button for an application that is not listed does
// nothing.
TEST_F(EngineReactionsEndToEnd, TheUpdateButtonOfAFoundUpdateUpdatesTheApplication)
{
    const QString bid = QStringLiteral("com.example.alpha");
    // The installed application has version 1.0 and the served release 1.1. The product data links
    // the two by the bundle identifier and the address of the feed.
    const QString path = app(QStringLiteral("Alpha"), bid, QStringLiteral("1.0"));
    serveRelease(QStringLiteral("Alpha"), bid, QStringLiteral("1.1"));
    Velkora &v = engineWith(QJsonObject{{bid, QJsonObject{{QStringLiteral("fe"), feedURL(QStringLiteral("Alpha"))}}}});
    delegate = std::make_unique<AppDelegate>();
    delegate->setVk(&v);
    delegate->setupInstallErrorMessageDictionary();
    delegate->setupScanErrorMessageDictionary();
    // From here on the engine's own notifications reach the delegate, unlike in the tests above
    // that call its methods. The engine and the error texts are set first, and observing starts
    // before the scan so that no step is missed.
    delegate->observeEngine();
    Broadcasts broadcasts;

    scanToTheEnd(v);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return shown(QStringLiteral("Scan Finished")).has_value(); }));
    // Only the end of the body is compared, since the notification may put other text such as a
    // subtitle before it.
    EXPECT_TRUE(shown(QStringLiteral("Scan Finished"))->body.endsWith(QStringLiteral("Velkora has finished its scan and has found 1 new update.")));
    // This is the first scan, so there is no earlier record of Alpha and the update is told as
    // that of a new application. The copy is kept because its id is needed later to press the
    // button.
    const auto found = shown(QStringLiteral("Update for New App"));
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->body.endsWith(QStringLiteral("Version: 1.0 => 1.1"))) << found->body.toStdString();
    // The list holds pairs of identifier and label, so these two entries are one button.
    ASSERT_EQ(found->actions, (QStringList{QStringLiteral("UPDATE_ACTION"), QStringLiteral("Update")}));
    ASSERT_TRUE(broadcasts.waitFor(1));
    EXPECT_EQ(broadcasts.received().first().userInfo.value(QStringLiteral("newUpdates")).toInt(), 1);

    // A button naming an application that is not listed: logged, nothing runs.
    {
        TestSupport::LogCapture log;
        // Built by hand and given straight to the helper, because the server has no notification
        // for an application that does not exist. Category and action are those of a real update
        // button; the identifier and path lead to nothing.
        Platform::UserNotificationResponse stray;
        stray.actionIdentifier = UserNotificationHelper::kUpdateActionIdentifier;
        stray.request.content.categoryIdentifier = UserNotificationHelper::kUpdateCategoryIdentifier;
        stray.request.content.userInfo = {{UserNotificationHelper::kBundleIdentifierKey, QStringLiteral("com.example.gone")},
                                          {UserNotificationHelper::kPathKey, apps + QStringLiteral("/Gone.app")}};
        UserNotificationHelper::sharedInstance()->didReceiveNotificationResponse(stray);
        EXPECT_TRUE(log.contains(QStringLiteral("names no listed app"))) << log.text().toStdString();
        EXPECT_FALSE(v.isCurrentlyUpdating());
    }

    // Created after the stray button and before the real one, so the recorded sequence starts with
    // the Begin of this update.
    EngineTests::NotificationRecorder updates(&v);
    // From here the path is the one a user's click takes: the server signals the action, the
    // helper receives it, and the engine updates the application that the notification names.
    server->invokeAction(found->id, QStringLiteral("UPDATE_ACTION"));
    ASSERT_TRUE(waitForBatchEnd(updates));
    // Exactly one application is updated, and the batch ends with a count of 1 success.
    EXPECT_EQ(UpdateTests::sequence(updates), (QStringList{QStringLiteral("Begin"), QStringLiteral("Start Alpha"), QStringLiteral("Stop Alpha ok"),
                                              QStringLiteral("Finish 1")}));
    EXPECT_EQ(installedVersionOf(path), QStringLiteral("1.1"));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return shown(QStringLiteral("App Update Success")).has_value(); }));
    EXPECT_TRUE(shown(QStringLiteral("App Update Success"))->body.endsWith(QStringLiteral("Updated from '1.0' to '1.1'")));
    // The count includes the broadcast of the finished scan, which is entry 0. The success of the
    // update is therefore the second one, at index 1.
    ASSERT_TRUE(broadcasts.waitFor(2));
    EXPECT_EQ(broadcasts.received().at(1).name, EngineEventRules::kUpdateSucceededBroadcast);
    EXPECT_EQ(broadcasts.received().at(1).userInfo.value(QStringLiteral("path")).toString(), path);
}
