/*
 * Takes the application delegate from launch checks through start-up steps to quitting, and checks
 * what each step leaves in the stored defaults, the alerts, the log and the termination count. The
 * fixture puts a scripted alert presenter and a counting termination handler in place, so a
 * refused launch or a confirmed quit can be observed while the test process lives on. Many tests
 * are tables whose rows store some defaults, call one delegate method on a fresh object and read
 * the results back. Alerts, reports and terminations may arrive through the event loop, so it has
 * to run before the results are read. The tests that build the status item or run the whole
 * start-up need a QApplication and are skipped without one.
 */
#include "Engine/Velkora.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Mac/VisibilityManager.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Description.h"
#include "Platform/NotificationCenter.h"
#include "Platform/PropertyList.h"
#include "Platform/SystemFacts.h"
#include "Platform/UserDefaults.h"
#include "Shell/AppDelegate.h"
#include "Shell/RegisteredSettings.h"
#include "Sources/ServiceSettings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/Recorders.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace marlo;

namespace {

// Holds 2 while the program runs and 0 after a clean end. A missing value stands for a first
// start, which is not treated as a crash.
const QString kFlagKey = QStringLiteral("debugDidTerminateUnexpectedly");
// Holds an array of exception texts from earlier runs. It is emptied once they have been reported
// and left as it is otherwise.
const QString kExceptionsKey = QStringLiteral("marlolib_exception_info");

// Replaces process-wide services for one test and puts them back afterwards. Alert presenter,
// clock, modifiers, system version and defaults are shared by the whole process, so whatever a
// test changes there must be undone or it affects the next test.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisteredSettings::registerDefaults();
        alerts = std::make_shared<Platform::ScriptedAlertPresenter>();
        Platform::AlertPresenter::setCurrent(alerts);
        // Counts requests to terminate instead of ending the test process. The lambda captures
        // this, so TearDown has to clear the handler before the fixture is destroyed.
        setTerminationHandler([this] { ++terminations; });
        previousScale = Platform::Clock::sleepScale();
        // The scale in force is saved on the line before, because TearDown restores that value and
        // not a fixed 1.
        Platform::Clock::setSleepScale(0.001);
    }
    void TearDown() override
    {
        TestSupport::clearTerminationHandler();
        Platform::AlertPresenter::setCurrent(std::make_shared<Platform::TerminalAlertPresenter>());
        Platform::Clock::setSleepScale(previousScale);
        // The null date, the nullopt and the default version replace what a test may have set, so
        // a clock fixed in 2026 or a held Shift key does not carry over.
        Platform::Clock::setNow(QDateTime());
        Platform::Application::setModifiersOverride(std::nullopt);
        Platform::SystemFacts::setOSVersion(Platform::OSVersion{});
        // Stored defaults outlive the fixture object. A test that writes a key not listed here
        // should add it or remove it itself, as the translocation test does with the website key.
        for (const char *key : {"debugDidTerminateUnexpectedly", "debugCurrentUpdateApp", "marlolib_exception_info",
                                "LastKnownCrashinfo", "AllowErrorreports", "InstallerFoldersToClear", "SavedTableSortingKey",
                                "LaunchedVersions", "SkipQuitQuestion", "PKGHandling",
                                "QZVisibilityManagerValue"})
            removeDefault(QString::fromLatin1(key));
    }
    // The titles and messages of the alerts shown so far.
    QStringList alertTexts() const
    {
        QStringList out;
        // Joining title and message lets a test compare both at once, or check just the title part
        // with startsWith.
        for (const Platform::AlertRequest &r : alerts->requests()) out << r.title + QStringLiteral(" | ") + r.message;
        return out;
    }
    // Reads the flag from the defaults file after flushing, not from memory, so it shows what the
    // next launch would find. A missing key gives -1, which differs from both 0 and 2.
    static qint64 storedFlag()
    {
        userDefaults->synchronize();
        return Platform::plistFromFile(userDefaults->filePath()).toMap().value(kFlagKey, -1).toLongLong();
    }

    // Shared with the platform's current presenter, so answers queued here are the ones the
    // delegate receives and its requests can be read back here.
    std::shared_ptr<Platform::ScriptedAlertPresenter> alerts;
    // Table tests that share one fixture across rows must set this to 0 for each row.
    int terminations = 0;
    double previousScale = 1;
};

} // namespace

// ---- Launch checks

TEST_F(AppDelegateTest, SharedInstanceExistsOnlyOnceLaunchingBegan)
{
    // Records failed checks, so the early call to sharedInstance() can be examined. That call must
    // report exactly one failed check and return null: constructing a delegate does not register
    // it, applicationWillFinishLaunching() does.
    TestSupport::FailedCheckRecorder checks;
    AppDelegate delegate;
    EXPECT_EQ(AppDelegate::sharedInstance(), nullptr);
    ASSERT_EQ(checks.texts().size(), 1);
    EXPECT_TRUE(checks.texts().first().contains(QStringLiteral("sharedInstance")));
    delegate.applicationWillFinishLaunching();
    EXPECT_EQ(AppDelegate::sharedInstance(), &delegate);
}

TEST_F(AppDelegateTest, SystemsBeforeVenturaAreRefusedUnlessShiftIsHeld)
{
    struct Case {
        long major, minor;
        Qt::KeyboardModifiers modifiers;
        bool refused;
    };
    // Version 12.7 is refused with no modifier and also with Alt, so Shift in particular is the
    // override. 13.0 is the lowest accepted version in the table.
    const QList<Case> cases = {
        {13, 0, Qt::NoModifier, false},
        {14, 5, Qt::NoModifier, false},
        {12, 7, Qt::NoModifier, true},
        {12, 7, Qt::ShiftModifier, false},
        {12, 7, Qt::AltModifier, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " modifiers " << int(c.modifiers));
        // The rows share one fixture, so the alerts and the count of the previous row would
        // otherwise be added to this one.
        alerts->clear();
        terminations = 0;
        Platform::SystemFacts::setOSVersion(Platform::OSVersion{c.major, c.minor, 0});
        Platform::Application::setModifiersOverride(c.modifiers);
        AppDelegate delegate;
        // True means the launch is refused. The result comes back directly, while the alert and
        // the termination are awaited through the event loop below.
        EXPECT_EQ(delegate.checkSystemVersion(), c.refused);
        // A refusal has an event to wait for. An accepted version has none, so the loop simply
        // runs briefly to let an unwanted alert or termination show itself.
        if (c.refused) ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return terminations == 1; }));
        else TestSupport::runEventLoopFor(20);
        if (c.refused) {
            EXPECT_EQ(alertTexts(), QStringList{QStringLiteral("Velkora Launch Problem | Velkora 3 requires macOS 13 'Ventura'")});
            EXPECT_EQ(alerts->requests().first().buttons, QStringList{QStringLiteral("Quit")});
            EXPECT_EQ(terminations, 1);
        } else {
            EXPECT_TRUE(alerts->requests().isEmpty());
            EXPECT_EQ(terminations, 0);
        }
    }
}

TEST_F(AppDelegateTest, ReadOnlyCopiesAreToldWhereToMoveTheProgram)
{
    // The argument selects the text: true gives the read-only location message, false the
    // quarantine message.
    EXPECT_EQ(AppDelegate::translocationMessage(true),
              QStringLiteral("Velkora can not be launched from the 'Disk Image' or from any other read-only location. Please move Velkora to your Applications folder or any other suitable folder before launching it"));
    // The help address at the end of the quarantine text is built from this default, so it must be
    // set before the call. It is removed straight afterwards because TearDown does not cover this
    // key.
    setDefaultString(kWebsiteURLKey, QStringLiteral("https://www.example.test/"));
    const QString quarantine = AppDelegate::translocationMessage(false);
    removeDefault(kWebsiteURLKey);
    EXPECT_TRUE(quarantine.startsWith(QStringLiteral("Velkora is affected by a macOS security feature called 'quarantining'")));
    EXPECT_TRUE(quarantine.endsWith(QStringLiteral("please visit: https://www.example.test/velkora/faq.html#QUARANTINE")))
        << quarantine.toStdString();

    AppDelegate delegate;
    delegate.handleTranslocationOrDiskimage();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return terminations == 1; }));
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().title, QStringLiteral("Velkora Launch Problem"));
    EXPECT_EQ(terminations, 1);
    // This path ends before an engine is attached to the delegate.
    EXPECT_EQ(delegate.vk(), nullptr);
}

// ---- The previous run

TEST_F(AppDelegateTest, AnUncleanEndIsNoticedAndItsExceptionsReportedOnce)
{
    // One previous run and what the next launch makes of it. A null flag means nothing was stored,
    // and a non-empty updatingApp means an update was under way when the run ended.
    struct Case {
        const char *name;
        QVariant flag;
        QString updatingApp;
        bool allowReports;
        QStringList exceptions;
        // The warning depends on how the run ended: a flag of 2, or an app still being updated
        // even though the flag is 0.
        bool warned;
        // A report needs more than the warning: there must be exception records and the user must
        // allow reports. With flag 2 and no records the row is warned but not reported.
        bool reported;
    };
    const QStringList two = {QStringLiteral("Date: 1 Exception: first"), QStringLiteral("Date: 2 Exception: second")};
    const QList<Case> cases = {
        {"first start", QVariant(), QString(), true, two, false, false},
        {"clean end", qint64(0), QString(), true, two, false, false},
        {"ended while running", qint64(2), QString(), true, two, true, true},
        {"ended during an update", qint64(0), QStringLiteral("/Applications/A.app"), true, two, true, true},
        {"no exception records", qint64(2), QString(), true, {}, true, false},
        {"reports not allowed", qint64(2), QString(), false, two, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setDefaultObject(kFlagKey, c.flag);
        setDefaultString(QStringLiteral("debugCurrentUpdateApp"), c.updatingApp);
        setDefaultInt(QStringLiteral("AllowErrorreports"), c.allowReports ? 1 : 0);
        QVariantList records;
        for (const QString &e : c.exceptions) records << e;
        setDefaultArray(kExceptionsKey, records);
        // Cleared for each row, so the value compared after a report was written by this row and
        // not left by an earlier one.
        removeDefault(QStringLiteral("LastKnownCrashinfo"));

        TestSupport::ErrorEventRecorder events;
        TestSupport::LogCapture log;
        AppDelegate delegate;
        // Looks at the flag of the previous run and then stores 2 for the present one, which is
        // why storedFlag() is 2 in each row, even after a clean end.
        delegate.debugCodeCrashHandling();
        // The report waits for the run loop.
        EXPECT_TRUE(events.events.isEmpty());
        TestSupport::runEventLoopFor(20);

        EXPECT_EQ(log.contains(QStringLiteral("Warning: it seems Velkora did not shutdown cleanly")), c.warned);
        EXPECT_EQ(storedFlag(), 2);
        if (c.reported) {
            ASSERT_EQ(events.events.size(), 1);
            EXPECT_EQ(events.events.first().code, 211);
            // The records travel as one string, in stored order and separated by a single bar.
            EXPECT_EQ(events.events.first().info.value(QStringLiteral("exceptionInfo")).toString(),
                      QStringLiteral("Date: 1 Exception: first|Date: 2 Exception: second"));
            EXPECT_EQ(events.events.first().info.value(QStringLiteral("crashlogsbase64")).toString(), QString());
            // Clearing the records is what keeps the same exceptions from being sent again at the
            // next launch.
            EXPECT_TRUE(defaultArray(kExceptionsKey).isEmpty());
            // A hash of the crash log file names is stored along with the report, computed here in
            // the same way from the current list.
            EXPECT_EQ(defaultString(QStringLiteral("LastKnownCrashinfo")),
                      SHA1(Platform::describe(QVariant(xq->appCrashLogFilenames()))));
        } else {
            EXPECT_TRUE(events.events.isEmpty());
            // Without a report the records stay stored, both on a first start and when reports are
            // not allowed.
            EXPECT_EQ(defaultArray(kExceptionsKey).size(), c.exceptions.size());
        }
    }
}

TEST_F(AppDelegateTest, OnlyCrashLogsOfThisBuildWithoutSystemCrashesAreReported)
{
    struct Case {
        const char *name;
        QStringList logs;
        QStringList reported;
    };
    // Build 412 is the one asked for below. The same kind of text with 399 must be dropped.
    const QString ours = QStringLiteral("Version: 1.0 (412)\nCrashed Thread: [Velkora scan]");
    const QString otherBuild = QStringLiteral("Version: 1.0 (399)\n[Velkora scan]");
    // This text and the next contain 412 as well, yet must be left out because they describe
    // crashes in system components.
    const QString network = QStringLiteral("412 Crashed:: Dispatch queue: com.apple.network.connections");
    const QString metal = QStringLiteral("412 \"queue\" : \"com.Metal.CompletionQueueDispatch\"");
    const QList<Case> cases = {
        {"none", {}, {}},
        {"one of ours", {ours}, {ours}},
        {"another build", {otherBuild}, {}},
        {"system crashes", {network, metal, QStringLiteral("412 Code Signature Invalid")}, {}},
        {"mixed, in order", {ours, otherBuild, ours + QStringLiteral(" again"), network}, {ours, ours + QStringLiteral(" again")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Accepted logs keep their order, are joined with three bars and then encoded as base64.
        // In the mixed row two of four logs remain, so decoding gives the first log, the bars, and
        // the first log with " again" added. With nothing accepted the result is an empty string.
        const QString encoded = AppDelegate::crashLogsForReport(c.logs, 412);
        if (c.reported.isEmpty()) {
            EXPECT_TRUE(encoded.isEmpty());
        } else {
            EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(encoded.toLatin1())).toStdString(),
                      c.reported.join(QStringLiteral("|||")).toStdString());
        }
    }
}

// ---- Start-up steps

TEST_F(AppDelegateTest, LeftoverInstallerFoldersGoAfterSevenDays)
{
    struct Case {
        qint64 age;   // seconds since the folders were made
        bool deleted;
    };
    // Seven days are 7 * 86400 = 604800 seconds. A folder exactly that old stays and one second
    // more deletes it, so the comparison is strictly greater.
    for (const Case &c : QList<Case>{{0, false}, {6 * 86400, false}, {604800, false}, {604801, true}, {8 * 86400, true}}) {
        SCOPED_TRACE(c.age);
        const QString dir = TestSupport::makeTempDir(QStringLiteral("installer"));
        ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/Payload/file"), "x"));
        // The parent exists but this path is never created. An entry like this must leave the list
        // whatever the age, while a young existing folder stays listed.
        const QString vanished = TestSupport::makeTempDir(QStringLiteral("gone")) + QStringLiteral("/vanished");
        const QDateTime created = fileCreationDate(fileURL(dir));
        ASSERT_TRUE(created.isValid());
        // The age counts from the folder's creation date. Moving the clock forward from that date
        // gives an exact age without having to backdate the folder.
        Platform::Clock::setNow(created.addSecs(c.age));
        setDefaultArray(QStringLiteral("InstallerFoldersToClear"), {dir, vanished});

        TestSupport::LogCapture log;
        AppDelegate().purgeLeftoverInstallerFolders();
        EXPECT_EQ(QFileInfo::exists(dir), !c.deleted);
        EXPECT_EQ(log.contains(QStringLiteral("Info: purged leftover installer directory: ") + dir), c.deleted);
        // The list is written back with the entries still waiting, so a folder too young today is
        // looked at again on a later launch.
        const QVariantList expected = c.deleted ? QVariantList() : QVariantList{dir};
        EXPECT_EQ(defaultArray(QStringLiteral("InstallerFoldersToClear")), expected);
    }
}

TEST_F(AppDelegateTest, ALinkInTheInstallerFoldersIsRemovedWithoutItsTarget)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("links"));
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/kept/file"), "x"));
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/kept"), dir + QStringLiteral("/link")));
    // Thirty days is well past the seven-day limit, so age cannot be what spares the target.
    Platform::Clock::setNow(QDateTime::currentDateTime().addDays(30));
    setDefaultArray(QStringLiteral("InstallerFoldersToClear"), {dir + QStringLiteral("/link")});
    AppDelegate().purgeLeftoverInstallerFolders();
    // isSymLink() looks at the link itself, whereas exists() follows it and would also be false
    // for a link left behind with its target gone.
    EXPECT_FALSE(QFileInfo(dir + QStringLiteral("/link")).isSymLink());
    // Would fail if the removal descended through the link and deleted the contents of the real
    // folder.
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/kept/file")));
}

TEST_F(AppDelegateTest, AnUnknownSortingColumnBecomesTheUpdateColumn)
{
    struct Case {
        QVariant stored;
        QString expected;
    };
    // The match is exact and case-sensitive: "displayName" is kept while "DisplayName" becomes
    // "updateType". A missing value and a stored number fall back in the same way.
    const QList<Case> cases = {
        {QVariant(), QStringLiteral("updateType")},
        {QStringLiteral("displayName"), QStringLiteral("displayName")},
        {QStringLiteral("installedReleaseDate"), QStringLiteral("installedReleaseDate")},
        {QStringLiteral("newestReleaseDate"), QStringLiteral("newestReleaseDate")},
        {QStringLiteral("realBundleIdentifier"), QStringLiteral("realBundleIdentifier")},
        {QStringLiteral("size"), QStringLiteral("updateType")},
        {QStringLiteral("DisplayName"), QStringLiteral("updateType")},
        {qint64(3), QStringLiteral("updateType")},
    };
    for (const Case &c : cases) {
        setDefaultObject(QStringLiteral("SavedTableSortingKey"), c.stored);
        AppDelegate().resetUnknownTableSortingKey();
        EXPECT_EQ(defaultString(QStringLiteral("SavedTableSortingKey")), c.expected) << c.stored.toString().toStdString();
    }
}

TEST_F(AppDelegateTest, EachLaunchIsRecordedAndTheNewestFifteenKept)
{
    QVariantList older;
    // Fills the list to its limit with "old 0" to "old 14". Recording one more makes 16, the
    // oldest is dropped, and "old 1" comes first.
    for (int i = 0; i < 15; ++i) older << QStringLiteral("old %1").arg(i);
    setDefaultArray(QStringLiteral("LaunchedVersions"), older);
    // A fixed UTC time makes the recorded entry predictable down to the second and the +0000
    // offset.
    Platform::Clock::setNow(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));

    TestSupport::LogCapture log;
    AppDelegate().recordLaunch();
    const QVariantList launches = defaultArray(QStringLiteral("LaunchedVersions"));
    ASSERT_EQ(launches.size(), 15);
    EXPECT_EQ(launches.first().toString(), QStringLiteral("old 1"));
    const QString bundlePath = Platform::Bundle::main()->bundlePath();
    // An entry consists of version, build number, time and bundle path joined by underscores, with
    // the newest at the end of the list.
    EXPECT_EQ(launches.last().toString(), makeString("%@_%i_2026-03-04 05:06:07 +0000_%@", xq->appVersionString(),
                                                     xq->appBuildNumber(), bundlePath));
    // Outside "/Applications/Velkora.app" the line names where the program runs.
    EXPECT_TRUE(log.contains(makeString("Info: Velkora launching [%@|%i] %@", xq->appVersionString(), xq->appBuildNumber(),
                                        bundlePath)));
}

TEST_F(AppDelegateTest, BackupFoldersWaitLongerRightAfterTheComputerStarted)
{
    struct Case {
        double uptime;
        double delay;
    };
    // Below 300 seconds of uptime the delay is 180, from 300 on it is 5. So 299.9 still waits the
    // long time, and the negative uptime -1 is treated like a fresh start.
    for (const Case &c : QList<Case>{{-1, 180}, {0, 180}, {200, 180}, {299.9, 180}, {300, 5}, {3600, 5}})
        EXPECT_EQ(AppDelegate::backupFolderDelay(c.uptime), c.delay) << c.uptime;
}

TEST_F(AppDelegateTest, DirectPackageInstallationNeedsAdministratorRightsOrTheHelper)
{
    struct Case {
        bool helperWorks;
        bool kept;
    };
    // Root and members of the administrators' group may install packages
    // without the helper.
    const bool admin = QZHostInformation::isUserAdmin();
    // With a working helper the setting is kept for any user. Without it the outcome depends on
    // the account running the tests, so the expected value is taken from the machine and not
    // written down.
    for (const Case &c : QList<Case>{{true, true}, {false, admin}}) {
        SCOPED_TRACE(c.helperWorks);
        alerts->clear();
        // The probe stands in for asking the real helper. It refers to the row by reference, so it
        // must not be used after the loop; it is replaced for each row and reset below.
        PrivilegedInstallHelper::setStatusProbe([&] {
            PrivilegedInstallHelper::Status s;
            s.isInstalled = s.isResponding = c.helperWorks;
            s.isNeedingFDA = false;
            return s;
        });
        setDefaultInt(QStringLiteral("PKGHandling"), 1);
        AppDelegate().checkPackagePermissions();
        // When the setting is kept there is no alert to wait for, so the loop runs for a fixed
        // time before the absence of one is checked.
        if (c.kept) TestSupport::runEventLoopFor(50);
        else ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !alertTexts().isEmpty(); }));
        // Missing rights switch the setting back to 0 and show one alert, so the user learns why
        // the choice did not last.
        EXPECT_EQ(defaultInt(QStringLiteral("PKGHandling")), c.kept ? 1 : 0);
        EXPECT_EQ(alertTexts().size(), c.kept ? 0 : 1);
        if (!c.kept) {
            EXPECT_TRUE(alertTexts().first().startsWith(QStringLiteral("Velkora Settings Problem | ")));
        }
    }
    PrivilegedInstallHelper::setStatusProbe({});
    // Turned off, nothing is checked.
    setDefaultInt(QStringLiteral("PKGHandling"), 0);
    AppDelegate().checkPackagePermissions();
    TestSupport::runEventLoopFor(50);
    EXPECT_TRUE(alerts->requests().isEmpty());
}

// ---- Quitting

TEST_F(AppDelegateTest, TheQuitQuestionAndItsDontAskAgainChoice)
{
    // A plain QCoreApplication makes the cast return null, and the test is skipped instead of
    // creating a status item without GUI support.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    struct Case {
        const char *name;
        bool installing;
        QVariant skip;            // the stored don't-ask-again choice
        quint8 visibility;        // 1 Dock, 2 menu bar, 3 both
        Platform::AlertResponse answer;
        QString title;            // of the alert shown; empty: none
        bool dockHint;
        bool terminated;
        qint64 skipAfter;
    };
    // The first number is the button: 1000 is "Quit Velkora" and 1001 "Continue running". The
    // second value tells whether "Don't ask again" was ticked.
    const Platform::AlertResponse quit{1000, false, {}}, quitForever{1000, true, {}}, stay{1001, false, {}},
        stayForever{1001, true, {}};
    const QString question = QStringLiteral("Quit Velkora?");
    // The tick is stored whichever button was pressed, so "continue and never ask" ends with 1 and
    // the program still running. A stored 1 quits without a question, but a running installation
    // comes first: its alert appears and quitting is refused even then. The Dock hint belongs to
    // visibility 1 and 3, where a Dock icon is shown.
    const QList<Case> cases = {
        {"quit, menu bar only", false, QVariant(), 2, quit, question, false, true, 0},
        {"quit, with the Dock icon", false, QVariant(), 1, quit, question, true, true, 0},
        {"quit, Dock and menu bar", false, QVariant(), 3, quit, question, true, true, 0},
        {"continue running", false, QVariant(), 2, stay, question, false, false, 0},
        {"quit and never ask", false, QVariant(), 2, quitForever, question, false, true, 1},
        {"continue and never ask", false, QVariant(), 2, stayForever, question, false, false, 1},
        {"asked never again", false, qint64(1), 1, stay, QString(), false, true, 1},
        {"installing", true, QVariant(), 2, quit, QStringLiteral("Updates are in progress"), false, false, 0},
        {"installing, never asked", true, qint64(1), 2, quit, QStringLiteral("Updates are in progress"), false, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts->clear();
        alerts->enqueue(c.answer);
        terminations = 0;
        setDefaultObject(QStringLiteral("SkipQuitQuestion"), c.skip);
        setDefaultInt(VisibilityManager::kSettingKey, c.visibility);
        // Declared before the delegate that is given a pointer to it, so it is destroyed after the
        // delegate.
        Velkora engine;
        engine.setIsCurrentlyInstalling(c.installing);
        AppDelegate delegate;
        delegate.setVk(&engine);
        delegate.setupStatusItem();

        delegate.terminate(nullptr);
        TestSupport::runEventLoopFor(20);
        if (c.title.isEmpty()) {
            EXPECT_TRUE(alerts->requests().isEmpty());
        } else {
            ASSERT_EQ(alerts->requests().size(), 1);
            const Platform::AlertRequest shown = alerts->requests().first();
            EXPECT_EQ(shown.title, c.title);
            if (c.title == question) {
                EXPECT_EQ(shown.buttons, (QStringList{QStringLiteral("Quit Velkora"), QStringLiteral("Continue running")}));
                EXPECT_EQ(shown.suppressionText, QStringLiteral("Don't ask again"));
                const QString hint = QStringLiteral("To have Velkora running all the time without wasting space in the Dock consider changing the settings to display only in the Menubar. ");
                // The hint sits between two fixed sentences. With visibility 2 it is left out and
                // the sentences follow each other directly.
                const QString expected = QStringLiteral("Velkora can only check for app updates while it is running. ") +
                                         (c.dockHint ? hint : QString()) +
                                         QStringLiteral("Are you sure you want to quit Velkora?");
                EXPECT_EQ(shown.message.toStdString(), expected.toStdString());
            }
        }
        EXPECT_EQ(terminations, c.terminated ? 1 : 0);
        EXPECT_EQ(defaultInt(QStringLiteral("SkipQuitQuestion")), c.skipAfter);
    }
}

TEST_F(AppDelegateTest, TerminationWaitsForTheInstallationAndRecordsTheCleanEnd)
{
    Velkora engine;
    AppDelegate delegate;
    delegate.setVk(&engine);
    engine.setIsCurrentlyInstalling(true);
    // The same delegate refuses while the engine installs and agrees once the engine is idle, so
    // the state is read at each call.
    EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateCancel);
    engine.setIsCurrentlyInstalling(false);
    EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateNow);

    // Puts the flag in the state of a running program. The check after it makes sure that 2 has
    // reached the file, so the 0 found later must come from applicationWillTerminate().
    setDefaultInt(kFlagKey, 2);
    ASSERT_EQ(storedFlag(), 2);
    TestSupport::LogCapture log;
    // The file is read next without a flush, unlike in storedFlag(). A value left in memory by
    // this call would therefore make the test fail.
    delegate.applicationWillTerminate();
    // Written to disk at once: nothing runs after this.
    EXPECT_EQ(Platform::plistFromFile(userDefaults->filePath()).toMap().value(kFlagKey).toLongLong(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Info: Velkora will terminate")));
}

// ---- The whole start-up

namespace {

// Counts the engine's events that reach the delegate.
class CountingDelegate : public AppDelegate {
public:
    // Names are added in order of arrival, so comparing the list checks the sequence as well as
    // the number of events.
    QStringList seen;

protected:
    void scanDidBegin(const Platform::Notification &) override { seen << QStringLiteral("scanDidBegin"); }
    void scanDidStopScanningApp(const Platform::Notification &) override { seen << QStringLiteral("scanDidStopScanningApp"); }
    void scanDidFinish(const Platform::Notification &) override { seen << QStringLiteral("scanDidFinish"); }
    void updateDidBegin() override { seen << QStringLiteral("updateDidBegin"); }
    void updateDidStopUpdatingApp(const Platform::Notification &) override { seen << QStringLiteral("updateDidStopUpdatingApp"); }
    void updateDidFinish(const Platform::Notification &n) override
    {
        // Adds the value from the notification, which shows that the user info arrives together
        // with the event.
        seen << QStringLiteral("updateDidFinish:") + n.userInfo.value(QStringLiteral("successfulUpdates")).toString();
    }
};

} // namespace

// Facts the scan's background work learns after the list was saved (an
// application's signature and minimum system) are kept at the end of the run, so
// the information sheet shows them after the next start; after a factory reset
// nothing is written again.
TEST_F(AppDelegateTest, TheEndOfTheRunKeepsTheCachedFactsUnlessReset)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    setDefaultInt(QStringLiteral("FirstStart"), 1);
    const QString key = QStringLiteral("MI|/Applications/Late.app|1.0");
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        CountingDelegate delegate;
        delegate.applicationWillFinishLaunching();
        delegate.initializeVelkora();
        ASSERT_TRUE(delegate.finishedInitializing());
        QZPersistentCache *cache = QZPersistentCache::sharedCache();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(cache->filePath()).absolutePath()));
        // Saved before the new fact is added, so the file exists without it. If the fact is found
        // there later, the end of the run wrote it.
        ASSERT_TRUE(cache->save());
        cache->setObjectForKeyedSubscript(QStringLiteral("10.13"), key);
        if (reset) {
            // The answer has to be queued before factoryReset() asks. Here 1001 lets the reset go
            // ahead, although the same number means continue running in the quit question.
            alerts->enqueue(1001);
            delegate.factoryReset();
        }
        delegate.applicationWillTerminate();
        // A second cache object is opened on the same path, so the check sees what is on disk and
        // not what the shared cache still holds in memory.
        QZPersistentCache stored(cache->filePath());
        EXPECT_EQ(stored.objectForKeyedSubscript(key), reset ? QVariant() : QVariant(QStringLiteral("10.13")));
        if (reset) EXPECT_FALSE(QFileInfo::exists(cache->filePath()));
        // The shared cache outlives this pass, so the key is set to a null value to keep the fact
        // from reaching the next one.
        cache->setObjectForKeyedSubscript(QVariant(), key);
    }
}

TEST_F(AppDelegateTest, StartUpWiresTheEngineAndFinishes)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    setDefaultInt(QStringLiteral("FirstStart"), 1);
    CountingDelegate delegate;
    // Launching has to begin before initializeVelkora(), as in the program itself: this call is
    // what makes the delegate the shared instance.
    delegate.applicationWillFinishLaunching();
    delegate.initializeVelkora();
    EXPECT_TRUE(delegate.finishedInitializing());
    // No engine was handed over with setVk() here. Start-up attaches the shared one by itself.
    ASSERT_EQ(delegate.vk(), Velkora::sharedInstance());
    EXPECT_EQ(delegate.build(), QStringLiteral("Build: ") + QString::number(xq->appBuildNumber()));
    EXPECT_EQ(delegate.version(), QStringLiteral("Version: ") + xq->appVersionString());
    EXPECT_EQ(defaultInt(QStringLiteral("NSInitialToolTipDelay")), 1);
    EXPECT_EQ(defaultInt(QStringLiteral("UpdatecheckMenuindex")), 2);
    // Adding or removing an install error message changes this number, so it has to be updated
    // along with the dictionary.
    EXPECT_EQ(delegate.readableInstallErrorMessageDictionary().size(), 53);
    ASSERT_NE(delegate.statusItemMenu(), nullptr);
    // Index 3 is the fourth entry. Inserting a menu entry above the header line moves it and
    // requires a new index here.
    EXPECT_FALSE(delegate.statusItemMenu()->actions().at(3)->isEnabled());   // the header line
    ASSERT_NE(delegate.visibilityManager(), nullptr);

    Velkora *engine = delegate.vk();
    Platform::NotificationCenter *center = Platform::NotificationCenter::defaultCenter();
    // Posts one event of each kind, a scan followed by an update, with the engine as sender. The
    // list is compared without running the event loop, so delivery has to happen within post().
    center->post(VelkoraScanDidBeginNotification, engine);
    center->post(VelkoraScanDidStopScanningAppNotification, engine);
    center->post(VelkoraScanDidFinishNotification, engine);
    center->post(VelkoraUpdateDidBeginNotification, engine);
    center->post(VelkoraUpdateDidStopUpdatingAppNotification, engine);
    center->post(VelkoraUpdateDidFinishNotification, engine, {{QStringLiteral("successfulUpdates"), 2}});
    // From another sender: not the engine's.
    center->post(VelkoraScanDidBeginNotification, &delegate);
    // Six events from the engine give six entries. A seventh would mean that the delegate also
    // listens to other senders, or that start-up itself had already delivered an event, since the
    // list is not cleared beforehand.
    EXPECT_EQ(delegate.seen, (QStringList{QStringLiteral("scanDidBegin"), QStringLiteral("scanDidStopScanningApp"),
                                          QStringLiteral("scanDidFinish"), QStringLiteral("updateDidBegin"),
                                          QStringLiteral("updateDidStopUpdatingApp"), QStringLiteral("updateDidFinish:2")}));
}
