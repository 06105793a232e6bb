// The settings view: the privileged helper tool's status line and its
// installation. The tool runs as a child of the test (which runs as root, as CI
// does), on a socket in a root-owned folder; its installation goes below the
// test's Mac root.
#include "UIHelpers/MainWindow/Settings/SettingsView.h"

#include "Installation/PrivilegedInstallHelper.h"
#include "Installation/PrivilegedRoutes.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Authorization.h"
#include "Platform/ChildProcess.h"
#include "Platform/Paths.h"
#include "Platform/Progress.h"
#include "Platform/ServiceManagement.h"
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Shell/RegisteredSettings.h"
#include "UIHelpers/MainWindow/Settings/AdvancedScanOptionsController.h"
#include "UIHelpers/MainWindow/Settings/AutoUpdatesPanelHelper.h"
#include "tests/UIHelpers/AppRecords.h"
#include "DataModel/UpdateInfo.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "UIHelpers/Blocks/Colors.h"
#include "Platform/SystemFacts.h"
#include "UIHelpers/MainWindow/Settings/HelperFDAPanelController.h"
#include "UIHelpers/MainWindow/Settings/HelperToolBox.h"
#include "UIHelpers/MainWindow/Settings/IgnoreUpdatePanelHelper.h"
#include "UIHelpers/MainWindow/Settings/SettingsBinding.h"
#include "tests/Engine/EngineTestSupport.h"
#include "Marlolib/Marlolib/Termination.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedUserInteraction.h"
#include "tests/UIHelpers/MainWindow/MainWindowTestSupport.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Mac/ValueTransformers.h"
#include "Marlolib/Mac/VisibilityManager.h"
#include "Platform/OpenPanel.h"
#include "UIHelpers/MainWindow/AppTableModel.h"
#include "UIHelpers/MainWindow/MainWindow.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QTextDocument>

#include <QAccessible>
#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QListWidget>
#include <QTest>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimeEdit>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QPointer>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using Visibility = HelperStatusFace::Visibility;

namespace {

// The helper tool inside the built application bundle. VELKORA_APP_DIR has to be a string literal
// macro, because adjacent literals are joined here at compile time. HelperToolSettings hands this
// path over as the bundled tool, and FullDiskAccessSheet starts the same binary directly.
const QString kTool = QStringLiteral(VELKORA_APP_DIR "/Contents/Library/LaunchServices/com.ombrisk.VelkoraPrivilegedInstallHelperTool");

// A folder root owns and alone may change.
QString rootFolder(const QString &path)
{
    // mkpath applies the umask, so the mode is set explicitly afterwards: 0755 leaves writing to
    // the owner. Just the last folder of the path gets that mode; parents made on the way keep
    // what the umask gave them. An existing folder is no error and has its mode set again. The
    // owner is whoever runs the test, so the folder is root's when the test runs as root.
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// Writes an executable shell script and returns its path. The tests use it to put their own
// pkcheck and pkexec in place of the system's, so that a prompt can be dismissed or noticed
// without a real authorization dialog.
QString script(const QString &folder, const QString &name, const QByteArray &body)
{
    const QString path = folder + QLatin1Char('/') + name;
    writeFile(path, "#!/bin/sh\n" + body);
    // Together these flags are mode 0755. The execute bits are what lets the script be started by
    // its path, and the group and others get no write access.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                    | QFile::ReadOther | QFile::ExeOther);
    return path;
}

// Builds a minimal application bundle at the path. The identifier is fixed, so two bundles made
// with versions 1.0 and 2.0 count as the same application, one newer than the other. The
// executable is 20000 bytes of filler and cannot be run. The version goes into the XML unescaped,
// so it must hold no markup characters.
void makeBundle(const QString &path, const QString &version)
{
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    writeFile(path + QStringLiteral("/Contents/Info.plist"),
              "<plist><dict><key>CFBundleIdentifier</key><string>com.example.foo</string><key>CFBundleVersion</key><string>"
                  + version.toUtf8() + "</string></dict></plist>");
    writeFile(path + QStringLiteral("/Contents/MacOS/Foo"), QByteArray(20000, 'x'));
}

// Fixture for tests that talk to the helper tool or install it. It points the process-wide hooks
// and settings (user interaction, assert hook, socket path, bundled tool) at objects of this test
// and takes them back in TearDown, so one test's installation or messages do not reach the next.
class HelperToolSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at this point, so nothing below has happened in a skipped
        // test. Googletest still calls TearDown after a skip, which is why that method asks
        // IsSkipped() first.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        interaction = std::make_shared<ScriptedUserInteraction>();
        marlo::setUserInteraction(interaction);
        // The hook captures this fixture, so it has to be taken out again before the fixture is
        // destroyed. Until then the text of each failed internal check lands in failedChecks,
        // where a test can count them.
        marlo::xq_set_assert_hook([this](const QString &text) { failedChecks << text; });
        // A socket in a folder only root can change, where nothing listens yet.
        char templ[] = "/tmp/velkora-settings-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so templ has to be a writable array and not
        // a literal. The folder is created with mode 0700; the chmod after it opens it to 0755, so
        // that others can reach the socket's folder but not add or replace anything in it.
        shared = QString::fromLocal8Bit(::mkdtemp(templ));
        ::chmod(QFile::encodeName(shared).constData(), 0755);
        socket = shared + QStringLiteral("/helper.sock");
        // The socket path has to be stored before a HelperToolBox first asks for the status.
        // startInstalledService() later waits for exactly this path to appear, so the job that the
        // installation writes must lead the tool to the same socket.
        marlo::setDefaultString(QStringLiteral("PrivilegedHelperSocketPath"), socket);
        PrivilegedInstallHelper::setBundledToolPathForTesting(kTool);
        // Runs after the socket path and the tool path are set, so that whatever an earlier test
        // left cached is gone before the new values are first used. TearDown does the same once it
        // has taken the values back.
        PrivilegedInstallHelper::resetCachesForTesting();
        // The installation target has to look like a Mac root that root controls: the root itself
        // and its /Applications get 0755. The parent of the Mac root gets 0711, which lets other
        // users pass through it without listing what it holds.
        rootFolder(Platform::macRoot());
        ::chmod(QFile::encodeName(QFileInfo(Platform::macRoot()).absolutePath()).constData(), 0711);
        rootFolder(Platform::macPath(QStringLiteral("/Applications")));
    }
    void TearDown() override
    {
        // After a skip there are no hooks, files or processes to take back, and the shared
        // folder's path is still empty.
        if (IsSkipped()) return;
        // Set only by tests that called startInstalledService(). The tool is stopped before its
        // property list, its binary and its socket folder are removed below; the wait is limited
        // to five seconds so that a hanging tool cannot block the run.
        if (service) {
            service->sendSignal(SIGTERM);
            service->waitForExit(5000);
        }
        // Takes back the pkcheck and pkexec scripts of tests that set them. For tests that did
        // not, the call is harmless, so it is made without asking.
        Platform::Authorization::setRunnerForTesting(false, {}, {});
        marlo::removeDefault(QStringLiteral("PrivilegedHelperSocketPath"));
        PrivilegedInstallHelper::setBundledToolPathForTesting(QString());
        PrivilegedInstallHelper::resetCachesForTesting();
        // The hook holds a pointer to this fixture, which is about to be destroyed; a failed check
        // after that would otherwise write into freed memory.
        marlo::xq_set_assert_hook(nullptr);
        marlo::setUserInteraction(nullptr);
        const QString label = HelperNames::label();
        // Both halves of an installation go: the job's property list and the whole folder that
        // holds the installed tool. The next test depends on this, since it expects to start from
        // "Status: Not Installed". Where nothing was installed, both removals simply find nothing.
        QFile::remove(Platform::SMJobPropertyListPath(label));
        QDir(QFileInfo(Platform::SMPrivilegedToolPath(label)).absolutePath()).removeRecursively();
        QDir(shared).removeRecursively();
    }

    // Refreshes the box and waits until the status is applied.
    bool refreshed(HelperToolBox &box, bool recheck = true)
    {
        // QSignalSpy::wait() counts only signals that arrive while it is running. The helper
        // therefore relies on updateHelperStatus() delivering its result later through the event
        // loop; a status applied inside the call itself would make this wait run into its ten
        // seconds and return false.
        QSignalSpy applied(&box, &HelperToolBox::statusApplied);
        box.updateHelperStatus(recheck);
        return applied.wait(10000);
    }
    // Presses the install button and waits for the refreshed status after the attempt.
    bool installedThroughTheButton(HelperToolBox &box)
    {
        // Created before the click so that the spy is connected when the installation ends. The
        // result is true once a status was applied within twenty seconds, whether the installation
        // succeeded or not; the callers look at the label to tell the two apart.
        QSignalSpy applied(&box, &HelperToolBox::statusApplied);
        box.installButton()->click();
        // Checked before the event loop runs again, so click() itself must have set the text and
        // disabled the button. EXPECT is used because an ASSERT, which returns without a value,
        // does not compile in a function that returns bool.
        EXPECT_EQ(box.statusLabel()->text(), QStringLiteral("Status: installing…"));
        EXPECT_FALSE(box.installButton()->isEnabled());
        return applied.wait(20000);
    }
    // Starts the installed tool from its job, as the service manager would.
    bool startInstalledService()
    {
        // Without an installed job there is nothing to start, and the caller's ASSERT_TRUE fails
        // on the false. The command line comes from the job that the installation wrote, so a
        // wrong program path or argument there shows up here as a tool that does not start or
        // opens no socket.
        const auto job = Platform::SMJobCopyDictionary(HelperNames::label());
        if (!job) return false;
        QStringList arguments;
        // The property list holds the arguments as a list of variants. Their order is kept,
        // because the first one is the program and the rest are its arguments.
        for (const QVariant &a : job->value(QStringLiteral("ProgramArguments")).toList()) arguments << a.toString();
        service = std::make_unique<Platform::ChildProcess>();
        if (!service->start(arguments, Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Null)) return false;
        // A started process is not yet a listening one. The loop polls until the socket exists
        // under root's control, for at most ten seconds, so that a status asked right afterwards
        // finds the tool ready to answer.
        return runEventLoopUntil([this] { return Platform::isRootControlledSocket(socket); }, 10000);
    }

    // Shared with the library through setUserInteraction(), so the test can read the messages,
    // notices and questions that the code under test produced.
    std::shared_ptr<ScriptedUserInteraction> interaction;
    // Texts of the internal checks that failed since the list was last cleared. Tests that expect
    // a failing check clear it first and then count.
    QStringList failedChecks;
    QString shared;
    QString socket;
    // The tool started from its installed job. It stays null unless startInstalledService() got as
    // far as creating it, and TearDown stops the process when it is set.
    std::unique_ptr<Platform::ChildProcess> service;
};

} // namespace

// helperStatusFace() takes plain values and returns plain values, so this table needs no fixture,
// no tool and no QApplication. It holds the mapping that the box's label and its two buttons
// follow in the tests further down.
TEST(HelperStatusFaces, FollowTheToolsState)
{
    using S = PrivilegedInstallHelper::Status;
    struct Case {
        const char *name;
        bool working, installed;
        S details;
        const char *text;   // nullptr: unchanged
        Visibility install, fda;
        bool unexpected;
    };
    // The installed states that do not work differ in a single false flag of the details: the
    // second gives the error text, the fourth asks for permissions and shows the disk access
    // button, and the third leaves the label as it was. The first and last of these show no
    // difference to a user in the install button, which appears only when nothing is installed.
    const Case cases[] = {
        {"working", true, true, {true, true, true, true}, "Status: Installed ✅", Visibility::Hidden, Visibility::Hidden, false},
        {"not responding", false, true, {true, false, true, true}, "Status: ERROR NOT WORKING!", Visibility::Hidden, Visibility::Hidden, true},
        {"lacks disk access", false, true, {true, true, true, false}, "Status: Permissions Required", Visibility::Hidden, Visibility::Shown, false},
        {"other installed state", false, true, {true, true, false, false}, nullptr, Visibility::Hidden, Visibility::Hidden, true},
        {"not installed", false, false, {}, "Status: Not Installed", Visibility::Shown, Visibility::Hidden, false},
    };
    for (const Case &c : cases) {
        const HelperStatusFace face = helperStatusFace(c.working, c.installed, c.details);
        // A null text in the table means that the label keeps what it shows. textChanges carries
        // that, so the text itself is compared only for the cases where it is to be used.
        EXPECT_EQ(face.textChanges, c.text != nullptr) << c.name;
        if (c.text) {
            EXPECT_EQ(face.text, QString::fromUtf8(c.text)) << c.name;
        }
        EXPECT_EQ(face.install, c.install) << c.name;
        EXPECT_EQ(face.fullDiskAccess, c.fda) << c.name;
        EXPECT_EQ(face.unexpected, c.unexpected) << c.name;
    }
}

// Each failed installation shows the message of its code; a cancelled
// authorization shows none. The button is usable again afterwards.
TEST_F(HelperToolSettings, AFailedInstallationShowsTheMessageOfItsCode)
{
    // textPart is looked for inside the message and need not be the whole of it, so the table
    // names only what is particular to a code: the command to run for 9, the FAQ entry for 2.
    struct Case {
        qint64 code;
        const char *title;   // nullptr: no message
        const char *textPart;
    };
    const Case cases[] = {
        {9, "Error installing helper tool", "sudo launchctl enable system/com.ombrisk.VelkoraPrivilegedInstallHelperTool"},
        {2, "Error installing helper tool", "velkora/faq.html#UNINSTALLHELPER"},
        {666, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // Each case gets a new box, so neither the installer set for the case before nor its
        // button state carries over.
        HelperToolBox box;
        ASSERT_TRUE(refreshed(box));
        ASSERT_TRUE(box.installButton()->isVisibleTo(&box));
        // Set after the first status is in and before the press, so the click runs this function
        // and no real installation. It returns an error with the code of the case. The reference
        // to c stays valid, since the box lives no longer than the loop's turn.
        box.setInstaller([&c] {
            return std::optional<Platform::Error>(
                Platform::Error::withDescription(QStringLiteral("CFErrorDomainLaunchd"), c.code, QStringLiteral("The helper tool is missing")));
        });
        // The interaction collects messages over the whole test. Remembering the count lets
        // mid(before) below pick out just those of this case.
        const qsizetype before = interaction->messages().size();
        ASSERT_TRUE(installedThroughTheButton(box)) << c.code;
        EXPECT_EQ(box.statusLabel()->text(), QStringLiteral("Status: Not Installed")) << c.code;
        EXPECT_TRUE(box.installButton()->isEnabled()) << c.code;
        EXPECT_TRUE(box.installButton()->isVisibleTo(&box)) << c.code;
        const auto shown = interaction->messages().mid(before);
        // Code 666 stands for a cancelled authorization: the status must return to "Not Installed"
        // with a usable button, as for the others, but with no message at all.
        if (!c.title) {
            EXPECT_TRUE(shown.isEmpty()) << c.code;
            continue;
        }
        // Fatal on purpose: first() in the lines below needs an element. After it, a wrong title
        // or text is only recorded, and the remaining cases still run.
        ASSERT_EQ(shown.size(), 1) << c.code;
        EXPECT_EQ(shown.first().title, QString::fromUtf8(c.title));
        EXPECT_TRUE(shown.first().text.contains(QString::fromUtf8(c.textPart))) << shown.first().text.toStdString();
        // The code also travels in the message's details as a variant, apart from the text, and
        // has to be the one that the installer returned.
        EXPECT_EQ(shown.first().details.value(QStringLiteral("errorCode")).toLongLong(), c.code);
    }
}

// A failure of an unknown code shows the error-feedback alert, which offers to
// mail the problem to support, with the error and the diagnostic line.
TEST_F(HelperToolSettings, AFailedInstallationOfAnUnknownCodeShowsTheErrorFeedback)
{
    // The error feedback goes through the alert presenter and not through the user interaction
    // that the fixture watches. That is why this test needs a presenter of its own and expects
    // interaction->messages() to stay empty.
    auto alerts = std::make_shared<Platform::ScriptedAlertPresenter>();
    Platform::AlertPresenter::setCurrent(alerts);
    alerts->enqueue(1001);   // Continue: no mail
    HelperToolBox box;
    ASSERT_TRUE(refreshed(box));
    // Code 5 is one that the installation has no message of its own for, unlike 9, 2 and 666, so
    // it takes the path to the general error alert.
    box.setInstaller([] {
        return std::optional<Platform::Error>(
            Platform::Error::withDescription(QStringLiteral("CFErrorDomainLaunchd"), 5, QStringLiteral("The helper tool is missing")));
    });
    ASSERT_TRUE(installedThroughTheButton(box));
    EXPECT_EQ(box.statusLabel()->text(), QStringLiteral("Status: Not Installed"));
    EXPECT_TRUE(box.installButton()->isEnabled());
    EXPECT_TRUE(interaction->messages().isEmpty());
    const QList<Platform::AlertRequest> shown = alerts->requests();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().title, QStringLiteral("Error"));
    EXPECT_EQ(shown.first().buttons, (QStringList{"Send to support", "Continue"}));
    const QString message = shown.first().message;
    EXPECT_TRUE(message.startsWith(QStringLiteral("Couldn't install the helper tool!\n\n"))) << message.toStdString();
    // The diagnostic line joins the error's description and the program's version with a space,
    // and an underscore follows the version. What comes after it is left unchecked here.
    EXPECT_TRUE(message.contains(QStringLiteral("Information: The helper tool is missing ") + xq->appVersionString() + QLatin1Char('_')))
        << message.toStdString();
    Platform::AlertPresenter::setCurrent(nullptr);
}

// The administrator prompt dismissed: the real installation ends with code 666,
// nothing is shown and nothing installed.
TEST_F(HelperToolSettings, ADismissedPasswordPromptInstallsNothingAndSaysNothing)
{
    // pkcheck's exit status 3 means that the user dismissed the authentication dialog. The pkexec
    // script would run whatever it is given, so if the installation went on in spite of the
    // refusal, the tool would really be installed and the last check would fail.
    const QString work = makeTempDir(QStringLiteral("polkit"));
    Platform::Authorization::setRunnerForTesting(true, script(work, QStringLiteral("pkcheck"), "exit 3\n"),
                                                 script(work, QStringLiteral("pkexec"), "exec \"$@\"\n"));
    HelperToolBox box;
    ASSERT_TRUE(refreshed(box));
    // No installer is set on this box, so the press runs the program's own installation against
    // the two scripts.
    ASSERT_TRUE(installedThroughTheButton(box));
    EXPECT_EQ(box.statusLabel()->text(), QStringLiteral("Status: Not Installed"));
    EXPECT_TRUE(interaction->messages().isEmpty());
    EXPECT_FALSE(Platform::SMJobCopyDictionary(HelperNames::label()));
}

// Installed through the settings view, the tool then takes an update into a
// root-owned folder without anybody being asked for a password.
TEST_F(HelperToolSettings, InstalledFromTheSettingsViewTheToolUpdatesWithoutAPassword)
{
    SettingsView view(nullptr);
    view.resize(720, 420);
    // The helper's box sits on the tab with index 2, which has to be current. isVisibleTo(&view)
    // asks whether a widget would show if the view were shown, and the pages of other tabs are
    // hidden, so on another tab the button checks below would fail for the wrong reason.
    view.settingsTabView()->setCurrentIndex(2);
    HelperToolBox &box = *view.helperToolBox();
    ASSERT_TRUE(refreshed(box));
    EXPECT_EQ(box.statusLabel()->text(), QStringLiteral("Status: Not Installed"));
    EXPECT_TRUE(box.installButton()->isVisibleTo(&view));
    EXPECT_FALSE(box.fullDiskAccessButton()->isVisibleTo(&view));

    // The real installation: this test sets no installer, and the process still acts with its own
    // rights, since the authorization scripts come in only later on.
    ASSERT_TRUE(installedThroughTheButton(box));
    EXPECT_TRUE(interaction->messages().isEmpty());
    ASSERT_TRUE(Platform::SMJobCopyDictionary(HelperNames::label()));
    // Installed but not started yet: it does not answer.
    EXPECT_EQ(box.statusLabel()->text(), QStringLiteral("Status: ERROR NOT WORKING!"));
    // The button goes by whether the tool is installed and not by whether it answers. This is the
    // "not responding" row of the status table above.
    EXPECT_FALSE(box.installButton()->isVisibleTo(&view));

    // With the tool running, nothing changes in the box until a new status is asked for, so the
    // refresh has to follow the start.
    ASSERT_TRUE(startInstalledService());
    ASSERT_TRUE(refreshed(box));
    EXPECT_EQ(box.statusLabel()->text(), QStringLiteral("Status: Installed ✅"));
    EXPECT_FALSE(box.installButton()->isVisibleTo(&view));
    EXPECT_FALSE(box.fullDiskAccessButton()->isVisibleTo(&view));
    const QImage picture = saveScreenshot(&view, QStringLiteral("settings_updating_tab"));
    EXPECT_GE(picture.width(), 700);
    EXPECT_FALSE(isBlank(picture));

    // Pressing install again installs nothing and only refreshes the status.
    const QString infoBefore = marlo::defaultString(QStringLiteral("privilegedInstallHelperInstallINFO"));
    // Cleared so that the count below covers this one press and not checks that failed earlier in
    // the test.
    failedChecks.clear();
    // The handler is called directly with the button, which is hidden by now. It trips one
    // internal check, and the unchanged install information in the settings shows that no second
    // installation was recorded.
    box.helperButtonClicked(box.installButton());
    EXPECT_EQ(failedChecks.size(), 1);
    EXPECT_EQ(marlo::defaultString(QStringLiteral("privilegedInstallHelperInstallINFO")), infoBefore);

    // From now on this process has no rights of its own, and any password prompt
    // would leave a mark.
    const QString work = makeTempDir(QStringLiteral("polkit"));
    // Existence of this file is the evidence that somebody was asked. Both scripts create it
    // before they refuse with 3, so it does not matter which of the two an unexpected prompt would
    // go through.
    const QString mark = work + QStringLiteral("/asked");
    // The path is put between single quotes for the shell, so it must not contain one itself.
    // encodeName turns it into the bytes that the file system uses.
    const QByteArray noteIt = "touch '" + QFile::encodeName(mark) + "'\nexit 3\n";
    Platform::Authorization::setRunnerForTesting(true, script(work, QStringLiteral("pkcheck"), noteIt),
                                                 script(work, QStringLiteral("pkexec"), noteIt));
    const QString apps = rootFolder(Platform::macPath(QStringLiteral("/Applications/Locked")));
    const QString installed = apps + QStringLiteral("/Foo.app");
    // Version 1.0 is in place and 2.0 lies in the download folder, both with the same identifier.
    // The update is recognised at the end by "2.0" in the installed property list.
    makeBundle(installed, QStringLiteral("1.0"));
    makeBundle(work + QStringLiteral("/dl/Foo.app"), QStringLiteral("2.0"));
    Platform::Progress progress;
    // The attempt keeps a plain pointer to the progress object, so that object is declared first
    // and outlives it.
    PrivilegedRoutes::Attempt attempt;
    attempt.appPath = installed;
    attempt.progress = &progress;
    const auto error = PrivilegedRoutes::installWithAdministratorRights(attempt, installed, work + QStringLiteral("/dl/Foo.app"),
                                                                         true, work + QStringLiteral("/dl"));
    ASSERT_FALSE(error) << error->description().toStdString();
    // The two checks belong together: the new version arrived in a folder that this process was
    // given no rights to change, and no prompt left its mark. The work was therefore done by the
    // running tool.
    EXPECT_TRUE(readFile(installed + QStringLiteral("/Contents/Info.plist")).contains("2.0"));
    EXPECT_FALSE(QFileInfo::exists(mark));
}

// ---- the advanced scan schedule

namespace {

// Builds a UTC time from text. fromString yields local time, and setTimeSpec keeps the date and
// clock reading while changing what they are relative to, so "2026-03-03 10:00:00" is ten o'clock
// UTC in whatever zone the test runs.
QDateTime at(const char *text)
{
    QDateTime date = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    date.setTimeSpec(Qt::UTC);
    return date;
}

// The settings that the sheet reads and writes, ScanInterval included. They are removed before a
// test so that it starts from the registered defaults, and again afterwards so that a schedule
// chosen here does not reach other tests.
const QStringList kScheduleKeys{QStringLiteral("AdvancedScanStartTime"), QStringLiteral("AdvancedScanTimingDays"),
                                QStringLiteral("AdvancedScanTimingRetry"), QStringLiteral("AdvancedScanTimingRetryMaxRetries"),
                                QStringLiteral("AdvancedScanTimingCatchup"), QStringLiteral("AdvancedScanTimingCatchupMinimumGap"),
                                QStringLiteral("ScanInterval")};

// Fixture for the schedule sheet. It listens for the notification that a timer setting changed,
// counts it, and notes which scan interval was stored at that moment, so a test can check both how
// often the engine is told and that the new interval is in place by then.
class ScheduleSheet : public EngineTests::EngineTest {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        EngineTest::SetUp();
        RegisteredSettings::registerDefaults();
        // Removing the stored values lets the registered defaults show through; the first test
        // relies on that when it expects 3 retries and the catch-up button selected.
        for (const QString &key : kScheduleKeys) marlo::removeDefault(key);
        token = Platform::NotificationCenter::defaultCenter()->addObserver(
            TimerSettingsChangedNotification, nullptr, [this](const Platform::Notification &) {
                ++posted;
                intervalWhenPosted = marlo::defaultInt(QStringLiteral("ScanInterval"));
            });
    }
    void TearDown() override
    {
        if (!engine) return;
        // The observer captures this fixture, so it has to go before the fixture does.
        Platform::NotificationCenter::defaultCenter()->removeObserver(token);
        for (const QString &key : kScheduleKeys) marlo::removeDefault(key);
        // A null date ends the fixed time that a test set, so later tests see the running clock
        // again.
        Platform::Clock::setNow(QDateTime());
        EngineTest::TearDown();
    }

    Platform::NotificationCenter::Token token{};
    int posted = 0;
    // Stays -1 until a notification arrives. That value is no entry of the interval pop-up, so a
    // test cannot mistake "nothing posted" for a stored interval.
    qint64 intervalWhenPosted = -1;
};

} // namespace

// Chosen in the sheet, "every Monday at 09:30" seen from a Tuesday is the
// coming Monday at 09:30; Done switches to the advanced schedule before the
// engine hears of it.
TEST_F(ScheduleSheet, ChoosingADayAndTimeSchedulesTheNextScanThere)
{
    Velkora &v = makeEngine();
    Platform::Clock::setNow(at("2026-03-03 10:00:00"));   // a Tuesday
    SettingsView view(nullptr);
    // Index 4 is the pop-up's "Advanced Schedule…" item. setCurrentIndex from code does not emit
    // activated(), the signal of a user's choice, so the handler is called by hand on the next
    // line. It opens the sheet and posts a first notification.
    view.scanIntervalPopupButton()->setCurrentIndex(4);
    view.checkScanIntervalChanged();
    AdvancedScanOptionsController *sheet = view.advancedScanOptionsPanel();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(posted, 1);
    // The first item and the retry count show the registered defaults, since the fixture removed
    // the stored values.
    EXPECT_EQ(sheet->advancedScanDaysPopup->currentIndex(), 0);
    EXPECT_EQ(sheet->maxRetriesTextField->text(), QStringLiteral("3"));
    EXPECT_TRUE(sheet->catchUpSkippedRadioButton->isChecked());

    // Setting the time and the day from code changes what the controls show. The day's handler is
    // called explicitly below, as it would be after a user's choice; item 4 of the day pop-up is
    // the Monday that this test schedules.
    sheet->advancedScanTimePicker->setTime(QTime(9, 30));
    sheet->advancedScanDaysPopup->setCurrentIndex(4);
    sheet->advancedScanDayPopupChanged();
    // Choosing to skip instead of retrying makes the number of retries meaningless, so its field
    // is disabled; Done then stores 0 for the retry setting.
    sheet->skipScanModeClicked(sheet->skipDailyScanRadioButton);
    EXPECT_FALSE(sheet->maxRetriesTextField->isEnabled());
    // The field takes free text, and the number at its start is what counts: "12 hours" is stored
    // as 12.
    sheet->missedHoursTextField->setText(QStringLiteral("12 hours"));
    const QImage picture = TestSupport::saveScreenshot(sheet, QStringLiteral("advanced_scan_schedule_sheet"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
    sheet->doneButtonClicked();

    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(posted, 2);
    // The second notification, sent by Done, has to find the advanced schedule already stored. If
    // it were posted first, a listener that reads the setting would plan by the old interval.
    EXPECT_EQ(intervalWhenPosted, 4);
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("AdvancedScanTimingDays")), 4);
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("AdvancedScanTimingRetry")), 0);
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("AdvancedScanTimingCatchupMinimumGap")), 12);
    // 2 March 2026 is a Monday, and the clock stands at Tuesday the 3rd. The calculation returns
    // seconds counted from the last scan: one week is 7 × 86400 = 604800, which times 1000 gives
    // milliseconds and leads to 9 March at 09:30.
    const QDateTime last = at("2026-03-02 09:30:00");
    EXPECT_EQ(last.addMSecs(qint64(v.advancedScanTimingCalculation(last) * 1000)), at("2026-03-09 09:30:00"));
}

// One sheet goes through all the cases in turn, so what a case stores is still there for the next.
// The order matters: the numbers typed in the second case are checked after the loop, and the
// later cases must not change them.
TEST_F(ScheduleSheet, DoneStoresTheNumbersAndPostsOnlyForChangesThatMoveTheScan)
{
    // The advanced schedule is already active, so pressing Done is no change of the interval.
    // Starting from another interval, Done would post for the switch alone, and the cases that
    // expect 0 could not be told apart.
    marlo::setDefaultInt(QStringLiteral("ScanInterval"), 4);
    AdvancedScanOptionsController sheet;
    struct Case {
        const char *what;
        std::function<void(AdvancedScanOptionsController &)> act;
        int posts;
    };
    // The two kinds of buttons differ when the selected one is pressed again: for retrying it
    // counts as no change, while for catching up it leads to a notification. Typed numbers are
    // stored without one, because they do not move the next scan.
    const Case cases[] = {
        {"nothing changed", [](AdvancedScanOptionsController &) {}, 0},
        {"only the numbers", [](AdvancedScanOptionsController &s) {
             s.maxRetriesTextField->setText(QStringLiteral("five"));
             s.missedHoursTextField->setText(QStringLiteral("8"));
         }, 0},
        {"the selected retry button again", [](AdvancedScanOptionsController &s) { s.skipScanModeClicked(s.skip10MinutScanRadioButton); }, 0},
        {"the selected catch-up button again", [](AdvancedScanOptionsController &s) { s.missedScanClicked(s.catchUpSkippedRadioButton); }, 1},
        {"another time", [](AdvancedScanOptionsController &s) { s.advancedScanTimePicker->setTime(QTime(7, 15)); }, 1},
    };
    for (const Case &c : cases) {
        // The counter starts at zero for each case, and opening and starting the sheet again gives
        // it the settings as the case before left them.
        posted = 0;
        sheet.open();
        sheet.startWindow(nullptr);
        c.act(sheet);
        sheet.doneButtonClicked();
        EXPECT_EQ(posted, c.posts) << c.what;
        EXPECT_EQ(marlo::defaultInt(QStringLiteral("ScanInterval")), 4) << c.what;
    }
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("AdvancedScanTimingRetryMaxRetries")), 0);   // "five"
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("AdvancedScanTimingCatchupMinimumGap")), 8);
}

// A days setting that names no day shows no item and is refused: the sheet stays
// open and nothing is stored until a day is chosen.
TEST_F(ScheduleSheet, AScheduleWithoutADayIsRefused)
{
    // No item of the day pop-up belongs to 12, so the sheet must show an empty choice and not fall
    // back to some day. The interval is 1 here to make a switch to the advanced schedule, which
    // stores 4, visible.
    marlo::setDefaultInt(QStringLiteral("AdvancedScanTimingDays"), 12);
    marlo::setDefaultInt(QStringLiteral("ScanInterval"), 1);
    AdvancedScanOptionsController sheet;
    sheet.open();
    sheet.startWindow(nullptr);
    EXPECT_EQ(sheet.advancedScanDaysPopup->currentIndex(), -1);
    // Done with no day chosen: the sheet stays open with its refusal shown, the interval is still
    // 1, and nobody is notified.
    sheet.doneButtonClicked();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.refusalLabel->isVisibleTo(&sheet));
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("ScanInterval")), 1);
    EXPECT_EQ(posted, 0);

    // A chosen day lifts the refusal, and the same button now stores both values. The switch from
    // interval 1 to 4 is a change, hence the single notification.
    sheet.advancedScanDaysPopup->setCurrentIndex(1);
    sheet.advancedScanDayPopupChanged();
    sheet.doneButtonClicked();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("AdvancedScanTimingDays")), 1);
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("ScanInterval")), 4);
    EXPECT_EQ(posted, 1);
}

// ---- the ignored updates

TEST(IgnoredUpdateRows, ShowTheVersionByKindAndTheNameOrIdentifier)
{
    // line is the text of the setting, with its parts divided by bars. defunct is the number that
    // the look-up found for it, while state is what the row ends up with; the two differ for lines
    // that cannot be read.
    struct Case {
        const char *line;
        const char *name;   // nullptr: no application known
        qint64 defunct;
        const char *app, *update, *defunctText;
        int state;
    };
    // With four parts the third is the build and the fourth the kind: "2.1|210|CASK" shows as "2.1
    // (210) [Team]". With three, the last is the kind if it is a known word such as MAS, and
    // otherwise a build, which shows as [DB]. Where no name is known, a CASK line shows the
    // identifier with the version, the others the identifier alone.
    const Case cases[] = {
        {"com.example.a|2.1|210", "Alpha", 0, "Alpha", "2.1 (210) [DB]", "No", 0},
        {"com.example.a|2.1|210|CASK", "Alpha", 2, "Alpha", "2.1 (210) [Team]", "Yes (Not In Use)", 2},
        {"com.example.a|2.1|MAS", nullptr, 1, "com.example.a", "2.1 [MAS]", "Yes (Not Installed)", 1},
        {"com.example.a|2.1|SPARKLE", "Alpha", 0, "Alpha", "2.1 [Sparkle]", "No", 0},
        {"com.example.b|1.5|150|CASK", nullptr, 1, "com.example.b|1.5", "1.5 (150) [Team]", "Yes (Not Installed)", 1},
        // Not an ignore line any more: kept, shown whole and as not applying.
        {"garbage", nullptr, 0, "garbage", "garbage", "Yes (Not In Use)", 2},
        {"com.example.c|", nullptr, 1, "com.example.c|", "com.example.c|", "Yes (Not Installed)", 1},
    };
    for (const Case &c : cases) {
        // The details are looked up by the complete line. An unknown application has no name entry
        // at all, which is not the same as an empty name.
        QVariantMap details{{QStringLiteral("defunct"), c.defunct}};
        if (c.name) details.insert(QStringLiteral("name"), QString::fromLatin1(c.name));
        const IgnoreUpdateRow row = ignoreUpdateRow(QString::fromLatin1(c.line), {{QString::fromLatin1(c.line), details}});
        EXPECT_EQ(row.app, QString::fromLatin1(c.app)) << c.line;
        EXPECT_EQ(row.update, QString::fromLatin1(c.update)) << c.line;
        EXPECT_EQ(row.defunct, QString::fromLatin1(c.defunctText)) << c.line;
        EXPECT_EQ(row.defunctState, c.state) << c.line;
        EXPECT_EQ(row.expiry, QStringLiteral("N/A")) << c.line;
        // Whatever the columns show, the row keeps the original line, including one that could not
        // be read, so that it can be written back unchanged.
        EXPECT_EQ(row.item, QString::fromLatin1(c.line));
    }
}

namespace {

// Fixture for tests of the table on the stored ignore lines. The table reads and writes one
// setting, which TearDown removes; stored() reads it back as text in its stored order.
class IgnoredUpdatesTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    }
    void TearDown() override { marlo::removeDefault(QStringLiteral("IgnoreUpdates")); }
    static QStringList stored()
    {
        QStringList lines;
        for (const QVariant &v : marlo::defaultArray(QStringLiteral("IgnoreUpdates"))) lines << v.toString();
        return lines;
    }
};

} // namespace

// No application is installed here: every entry is defunct, drawn red, and
// deleting some of them writes the rest back, unreadable ones included.
TEST_F(IgnoredUpdatesTable, DefunctRowsAreRedAndDeletingWritesTheRestBack)
{
    // An out-of-order line, an unreadable one and two identical ones. Sorted by application they
    // become "broken", com.example.a twice and com.example.z, which gives the row numbers 0 to 3
    // used below.
    const QStringList lines{"com.example.z|1.0|100", "broken", "com.example.a|2.1|MAS", "com.example.a|2.1|MAS"};
    marlo::setDefaultArray(QStringLiteral("IgnoreUpdates"), {lines[0], lines[1], lines[2], lines[3]});
    IgnoreUpdatePanelHelper table(nullptr);
    QSignalSpy dirtied(&table, &IgnoreUpdatePanelHelper::settingsDirtied);
    table.resize(640, 260);
    table.refresh();
    ASSERT_EQ(table.model()->rowCount(), 4);
    EXPECT_EQ(table.model()->index(0, 0).data().toString(), QStringLiteral("broken"));
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(table.model()->index(row, 1).data(Qt::ForegroundRole).value<QBrush>().color(), Colors::systemRed()) << row;
    const QImage picture = saveScreenshot(&table, QStringLiteral("settings_ignored_updates"));
    EXPECT_FALSE(isBlank(picture));

    // Nothing selected: nothing written.
    table.deleteSelectedClicked();
    // settingsDirtied is the table's word that it wrote something. An empty selection must not
    // cause it, or a press of the button without effect would look like a change of the settings.
    EXPECT_EQ(dirtied.count(), 0);
    // One of two identical lines: the set of lines stays, so the setting keeps both.
    table.tableView()->selectRow(1);
    table.deleteSelectedClicked();
    EXPECT_EQ(dirtied.count(), 0);
    EXPECT_EQ(stored(), lines);

    // Reads the setting again, so that the rows match the four stored lines and com.example.z is
    // at row 3 whatever the last deletion did to the table.
    table.refresh();
    table.tableView()->selectRow(3);   // com.example.z
    table.deleteSelectedClicked();
    EXPECT_EQ(dirtied.count(), 1);
    // Taking away com.example.z does change the set of lines, so this time the list is written.
    // The unreadable line and both identical ones survive, in the order that they had.
    EXPECT_EQ(stored(), (QStringList{"broken", "com.example.a|2.1|MAS", "com.example.a|2.1|MAS"}));

    // With nothing installed, each remaining row is defunct and gets selected. Deleting them all
    // empties the setting, and selecting again in the empty table finds no rows.
    table.selectDefunctClicked();
    EXPECT_EQ(table.selectedRows(), (QList<int>{0, 1, 2}));
    table.deleteSelectedClicked();
    EXPECT_TRUE(stored().isEmpty());
    table.selectDefunctClicked();
    EXPECT_TRUE(table.selectedRows().isEmpty());
}

// ---- the settings and their side effects

TEST(BackupSizes, ShowGigabytesAboveTenMebibytesAndMissingFolders)
{
    // No value stands for a folder that does not exist, which is shown differently from a folder
    // of size 0.
    struct Case {
        std::optional<quint64> size;
        const char *text;
    };
    // The limit is 10 MiB = 10485760 bytes, and a size has to exceed it: exactly that shows
    // nothing, one byte more shows 10485761 / 1073741824 ≈ 0.0098, rounded to 0.01. The last case
    // is 1.5 times 1073741824; the cast keeps the product with 3 in 64 bits, as it does not fit
    // into a signed 32-bit int.
    const Case cases[] = {
        {std::nullopt, "MISSING!"},
        {quint64(0), ""},
        {quint64(10485760), ""},
        {quint64(10485761), "[0.01 GB]"},
        {quint64(1073741824) * 3 / 2, "[1.50 GB]"},
    };
    for (const Case &c : cases) EXPECT_EQ(SettingsView::backupSizeText(c.size), QString::fromLatin1(c.text)) << c.text;
}

namespace {

// Fixture for tests of the view and its tabs that need no engine. It catches messages, notices and
// questions in a scripted interaction and clears the settings that several of the tests touch,
// before and after each test. Tests that change other settings remove those themselves.
class SettingsTabs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        interaction = std::make_shared<ScriptedUserInteraction>();
        marlo::setUserInteraction(interaction);
        for (const QString &key : keys()) marlo::removeDefault(key);
    }
    void TearDown() override
    {
        marlo::setUserInteraction(nullptr);
        for (const QString &key : keys()) marlo::removeDefault(key);
    }
    static QStringList keys()
    {
        return {QStringLiteral("DisplayNewestReleaseDate"), QStringLiteral("DisplayTrackingOptions"), QStringLiteral("AutoUpdateEnabled"),
                QStringLiteral("BackupOldLocation"), QStringLiteral("BackupNewLocation"), QStringLiteral("SULastCheckTime"),
                QStringLiteral("BadgeMenuAndDockIcons")};
    }
    std::shared_ptr<ScriptedUserInteraction> interaction;
};

} // namespace

// The newest-version column shows release dates or tracking options: turning on
// one while the other is on is refused and its box goes back off.
TEST_F(SettingsTabs, ConflictingColumnOptionsAreRefused)
{
    // turnedOn is the setting of the box that is clicked and alreadyOn the one that stands in its
    // way; tag is the number by which the view hands out the clicked box.
    struct Case {
        const char *turnedOn;
        int tag;
        const char *alreadyOn;
        const char *textStart;
    };
    const Case cases[] = {
        {"DisplayNewestReleaseDate", 788, "DisplayTrackingOptions",
         "You cannot activate the option to display release-dates in the 'Newest Version' column"},
        {"DisplayTrackingOptions", 32984, "DisplayNewestReleaseDate",
         "You cannot activate the option to display tracking-options in the 'Newest Version' column"},
    };
    for (const Case &c : cases) {
        // Clears what the case before stored, so the two directions are tried independently. Each
        // also gets a new view.
        for (const QString &key : keys()) marlo::removeDefault(key);
        SettingsView view(nullptr);
        QSignalSpy reloads(&view, &SettingsView::columnOptionsChanged);
        // Stored after the view was built, so its controls do not know of it yet.
        // settingsChanged() makes the bound controls take over the stored values before the click.
        marlo::setDefaultInt(QString::fromLatin1(c.alreadyOn), 1);
        SettingsBinding::settingsChanged();
        QCheckBox *box = view.columnOptionCheckBox(c.tag);
        ASSERT_TRUE(box);
        const qsizetype before = interaction->messages().size();
        // The click first ticks the box, and the refusal has to undo that in both places: the
        // setting stays 0 and the box shows unticked, while the other option is left as it was.
        box->click();
        EXPECT_EQ(marlo::defaultInt(QString::fromLatin1(c.turnedOn)), 0) << c.turnedOn;
        EXPECT_EQ(marlo::defaultInt(QString::fromLatin1(c.alreadyOn)), 1) << c.turnedOn;
        EXPECT_FALSE(box->isChecked()) << c.turnedOn;
        ASSERT_EQ(interaction->messages().size(), before + 1);
        EXPECT_TRUE(interaction->messages().last().text.startsWith(QString::fromLatin1(c.textStart)));
        // The signal goes out once in a round, although the option was refused.
        EXPECT_EQ(reloads.count(), 1);
    }
    // Alone, either is taken.
    for (const QString &key : keys()) marlo::removeDefault(key);
    SettingsView view(nullptr);
    // With no other option in the way, the same click is accepted and stored.
    view.columnOptionCheckBox(788)->click();
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("DisplayNewestReleaseDate")), 1);
}

// Every text of the settings view and its sheets is shown as written: the
// scan-interval pop-up's advanced item ends in "…", and no text holds UTF-8 read
// as Latin-1 (which turns each byte of a character into one between U+0080 and U+00FF).
TEST_F(SettingsTabs, TextsAreShownAsWritten)
{
    SettingsView view(nullptr);
    // The ellipsis is the character to watch: its UTF-8 bytes are E2 80 A6, and read as Latin-1
    // they become three characters, each between U+0080 and U+00FF. Read properly it is the single
    // U+2026, which lies outside that range.
    EXPECT_EQ(view.scanIntervalPopupButton()->itemText(4), QStringLiteral("Advanced Schedule…"));
    QStringList texts;
    // findChildren descends through the whole tree, whether a widget is visible or not, so the
    // tabs that are not current are covered. Titles, names and tool tips are taken from each
    // widget, and the kinds of widget below add the texts that only they have.
    for (QWidget *widget : view.findChildren<QWidget *>()) {
        texts << widget->windowTitle() << widget->accessibleName() << widget->toolTip();
        if (auto *label = qobject_cast<QLabel *>(widget)) texts << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(widget)) texts << button->text();
        if (auto *box = qobject_cast<QGroupBox *>(widget)) texts << box->title();
        if (auto *popUp = qobject_cast<QComboBox *>(widget))
            for (int i = 0; i < popUp->count(); ++i) texts << popUp->itemText(i);
        if (auto *tabs = qobject_cast<QTabWidget *>(widget))
            for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
    }
    // Guards the loop below, which would pass without checking anything if the collection came out
    // nearly empty.
    ASSERT_GT(texts.size(), 100);
    for (const QString &text : texts) {
        const bool latin1Reading =
            std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x80 && c.unicode() <= 0xff; });
        EXPECT_FALSE(latin1Reading) << text.toStdString();
    }
}

// What the settings view names is what the user finds: the tab the welcome wizard
// sends the user to ("Visit the Ignores tab in Settings"), and the table's column
// that a release-date option names.
TEST_F(SettingsTabs, TheNamedTabAndColumnsExist)
{
    SettingsView view(nullptr);
    auto *tabs = view.findChild<QTabWidget *>();
    ASSERT_TRUE(tabs);
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
    EXPECT_TRUE(titles.contains(QStringLiteral("Ignores"))) << titles.join(QLatin1Char(',')).toStdString();

    // The model supplies the column titles as the table's header shows them, so a column that is
    // renamed there but not in the check box texts is noticed.
    AppTableModel model;
    QStringList columns;
    for (int column = 0; column < model.columnCount(); ++column)
        columns << model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    // Captures the name in front of the word "column": from "in the 'Newest Version' column" it
    // takes Newest Version. Check boxes without such a phrase are passed over.
    const QRegularExpression quoted(QStringLiteral("'([^']+)' column"));
    int named = 0;
    for (QCheckBox *box : view.findChildren<QCheckBox *>()) {
        const QRegularExpressionMatch match = quoted.match(box->text());
        if (!match.hasMatch()) continue;
        ++named;
        EXPECT_TRUE(columns.contains(match.captured(1))) << box->text().toStdString();
    }
    // Without this count a reworded label would no longer match the pattern and be passed over in
    // silence. Adding or removing an option that names a column means changing the number.
    EXPECT_EQ(named, 3);
}

// A screen reader names every control of every tab, the colour wells too (with
// their colour as the description).
TEST_F(SettingsTabs, EveryControlHasAnAccessibleName)
{
    SettingsView view(nullptr);
    int controls = 0;
    // unnamedControls() returns the names of the offending controls and writes the number it
    // examined through the pointer. Comparing the joined list with an empty text puts the culprits
    // into the failure message, and the count after it shows that controls were really found.
    EXPECT_EQ(TestSupport::unnamedControls(&view, &controls).join(QStringLiteral(", ")).toStdString(), "");
    EXPECT_GT(controls, 30);
    // The accessible name of a well says what its colour is for, and the description says which
    // colour it is at the moment.
    QPushButton *well = view.colorWell(QStringLiteral("GreenColor"));
    ASSERT_TRUE(well);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(well)->text(QAccessible::Name), QStringLiteral("Up to date"));
    // 160 is a0 and 80 is 50 in hexadecimal, hence #00a050. The description has to follow the
    // change at once, since it is read right after the call.
    view.setListColor(QStringLiteral("GreenColor"), QColor(0, 160, 80));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(well)->text(QAccessible::Description), QStringLiteral("#00a050"));
    marlo::removeDefault(QStringLiteral("GreenColor"));
}

// Where the program shows itself: the General tab shows the manager's choice and
// applies a new one through it; without a manager it cannot be chosen.
TEST_F(SettingsTabs, TheGeneralTabSetsWhereVelkoraShows)
{
    SettingsView view(nullptr);
    // A new view has no manager, so there is nothing that could apply a choice, and both controls
    // are disabled.
    EXPECT_FALSE(view.visibilityPopupButton()->isEnabled());
    EXPECT_FALSE(view.visibilityOptionCheckBox()->isEnabled());
    marlo::removeDefault(VisibilityManager::kSettingKey);
    marlo::removeDefault(VisibilityManager::kOptionKey);
    {
        // The manager lives in a block of its own so that it is destroyed while the view still
        // exists; the check after the block depends on that order.
        VisibilityManager manager;
        view.setVisibilityManager(&manager);
        QComboBox *where = view.visibilityPopupButton();
        EXPECT_EQ(where->currentIndex(), 1);
        // The option goes with choice 2 and no other. The order of the cases makes each a real
        // change from the one before, starting from 1, and ends at 1 again.
        const struct {
            int choice;
            bool optionAvailable;
        } cases[] = {{3, false}, {2, true}, {0, false}, {1, false}};
        for (const auto &c : cases) {
            where->setCurrentIndex(c.choice);
            // setCurrentIndex changes what is shown but does not emit activated(), to which the
            // view reacts, so the test sends that signal itself.
            emit where->activated(c.choice);
            EXPECT_EQ(manager.visibilitySetting(), c.choice);
            EXPECT_EQ(marlo::defaultInt(VisibilityManager::kSettingKey), c.choice);
            EXPECT_EQ(view.visibilityOptionCheckBox()->isEnabled(), c.optionAvailable) << c.choice;
        }
        // From here the change comes from the manager, and the controls have to follow it. Setting
        // 2 is also needed for the click below: the loop ended with 1, under which the box is
        // disabled, and click() does nothing on a disabled button.
        manager.setVisibilityOption(1);
        EXPECT_TRUE(view.visibilityOptionCheckBox()->isChecked());
        manager.setVisibilitySetting(2);
        EXPECT_EQ(where->currentIndex(), 2);
        view.visibilityOptionCheckBox()->click();
        // The box was ticked by the manager, so the click unticks it, and the 0 reaches both the
        // manager and the stored setting.
        EXPECT_EQ(manager.visibilityOption(), 0);
        EXPECT_EQ(marlo::defaultInt(VisibilityManager::kOptionKey), 0);
    }
    // A manager that goes leaves the controls without one.
    EXPECT_FALSE(view.visibilityPopupButton()->isEnabled());
    marlo::removeDefault(VisibilityManager::kSettingKey);
    marlo::removeDefault(VisibilityManager::kOptionKey);
}

// The option of a Dock icon while a window is open can be chosen only for the
// menu bar alone. Under another choice it is greyed and shows what that choice
// does while a window is open, whatever option is stored: in the Dock with the
// Dock (alone or with the menu bar), not with neither. The stored option stays.
TEST_F(SettingsTabs, TheGreyedDockOptionShowsWhatTheChoiceDoes)
{
    // Removed before the view and the manager are created, so both start from the default choice.
    marlo::removeDefault(VisibilityManager::kSettingKey);
    marlo::removeDefault(VisibilityManager::kOptionKey);
    SettingsView view(nullptr);
    {
        VisibilityManager manager;
        view.setVisibilityManager(&manager);
        QCheckBox *option = view.visibilityOptionCheckBox();
        // Under 1 and 3 the box is ticked and under 0 it is not, for either stored option. Only
        // under 2 does it show the stored option itself and can be changed, which is why that
        // setting appears with both values and a different result for each.
        const struct {
            int setting;
            int storedOption;
            bool shownChecked;
            bool choosable;
        } cases[] = {
            {1, 0, true, false}, {1, 1, true, false}, {3, 0, true, false}, {3, 1, true, false},
            {0, 1, false, false}, {0, 0, false, false}, {2, 0, false, true}, {2, 1, true, true},
        };
        for (const auto &c : cases) {
            // The option is stored first and the setting changed after it, so the box must be
            // worked out anew from both when the setting changes.
            manager.setVisibilityOption(quint8(c.storedOption));
            manager.setVisibilitySetting(quint8(c.setting));
            EXPECT_EQ(option->isChecked(), c.shownChecked) << c.setting << " " << c.storedOption;
            EXPECT_EQ(option->isEnabled(), c.choosable) << c.setting << " " << c.storedOption;
            // Ticking the greyed box is a matter of display. If it were written back, the user's
            // stored option would be lost as soon as another choice was tried.
            EXPECT_EQ(manager.visibilityOption(), c.storedOption) << c.setting;
            EXPECT_EQ(marlo::defaultInt(VisibilityManager::kOptionKey), c.storedOption) << c.setting;
        }
        // "In the Dock" chosen in the tab, with no option stored: shown checked, greyed.
        manager.setVisibilityOption(0);
        // Goes to choice 2 first, where the stored 0 shows as an unticked box, so the tick that
        // appears with choice 1 is a visible change and comes from the tab, without any help from
        // the manager's setters.
        view.visibilityPopupButton()->setCurrentIndex(2);
        emit view.visibilityPopupButton()->activated(2);
        EXPECT_FALSE(option->isChecked());
        view.visibilityPopupButton()->setCurrentIndex(1);
        emit view.visibilityPopupButton()->activated(1);
        EXPECT_TRUE(option->isChecked());
        EXPECT_FALSE(option->isEnabled());
        EXPECT_EQ(manager.visibilityOption(), 0);
        view.resize(840, 640);
        view.settingsTabView()->setCurrentIndex(0);
        EXPECT_FALSE(TestSupport::isBlank(TestSupport::saveScreenshot(&view, QStringLiteral("settings_general_tab_in_the_dock"))));
        // Takes the manager away from the view before the block ends and destroys it. The test
        // before this one leaves that to the destruction of the manager.
        view.setVisibilityManager(nullptr);
    }
    marlo::removeDefault(VisibilityManager::kSettingKey);
    marlo::removeDefault(VisibilityManager::kOptionKey);
}

// The question is answered inside the click, so the scripted answer has to be queued before it. A
// refusal leaves the setting at 0 and unticks the box again; consent stores 1. The last click
// turns the option off and must add no third question.
TEST_F(SettingsTabs, TurningOnAutomaticUpdatesAsksFirst)
{
    SettingsView view(nullptr);
    auto *box = view.findChild<QCheckBox *>(QStringLiteral("autoUpdateCheckBox"));
    ASSERT_TRUE(box);
    interaction->answer(QStringLiteral("AutoUpdateRiskQuestion"), 1001);   // "Turn off auto-updates"
    box->click();
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("AutoUpdateEnabled")), 0);
    EXPECT_FALSE(box->isChecked());
    interaction->answer(QStringLiteral("AutoUpdateRiskQuestion"), 1000);   // "Proceed at own risk"
    box->click();
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("AutoUpdateEnabled")), 1);
    EXPECT_EQ(interaction->questions().size(), 2);
    // Turning it off asks nothing.
    box->click();
    EXPECT_EQ(interaction->questions().size(), 2);
}

// The Updating tab measures both backup folders: one missing, one small, shown
// as each deserves; the General tab shows the last self-update check or nothing.
TEST_F(SettingsTabs, TabsShowTheirSizesAndDatesWhenSelected)
{
    // A thousand bytes are far below the ten mebibytes from which a size is shown, so the existing
    // folder gets an empty text. The old location points to a subfolder that is not created, which
    // gives "MISSING!".
    const QString small = makeTempDir(QStringLiteral("small"));
    writeFile(small + QStringLiteral("/foo_1.0.zip"), QByteArray(1000, 'x'));
    marlo::setDefaultString(QStringLiteral("BackupNewLocation"), small);
    marlo::setDefaultString(QStringLiteral("BackupOldLocation"), small + QStringLiteral("/gone"));
    SettingsView view(nullptr);
    view.resize(760, 520);
    // Connected before the tab is selected, because selecting it starts the measuring. The sizes
    // arrive later through the event loop, so the labels are read only after the signal.
    QSignalSpy shown(&view, &SettingsView::backupSizesShown);
    view.settingsTabView()->setCurrentIndex(2);
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(view.backupSizeOldTextField()->text(), QStringLiteral("MISSING!"));
    EXPECT_EQ(view.backupSizeNewTextField()->text(), QString());
    // The view was built without an engine, so there are no applications to count and both numbers
    // are 0.
    EXPECT_EQ(view.quickUpdateEnabledDisabled()->text(), QStringLiteral("Enabled: 0 Disabled: 0"));
    const QImage updating = saveScreenshot(&view, QStringLiteral("settings_updating_tab_backups"));
    EXPECT_FALSE(isBlank(updating));

    view.settingsTabView()->setCurrentIndex(1);
    EXPECT_FALSE(isBlank(saveScreenshot(&view, QStringLiteral("settings_scanning_tab"))));
    view.settingsTabView()->setCurrentIndex(4);
    EXPECT_FALSE(isBlank(saveScreenshot(&view, QStringLiteral("settings_appearance_tab"))));
    view.settingsTabView()->setCurrentIndex(3);
    EXPECT_FALSE(isBlank(saveScreenshot(&view, QStringLiteral("settings_ignoring_tab"))));

    view.settingsTabView()->setCurrentIndex(0);
    // No check was ever stored, since the fixture removed SULastCheckTime, and the field stays
    // empty instead of showing a made-up date.
    EXPECT_EQ(view.lastUpdateCheckField()->text(), QString());
    marlo::setDefaultObject(QStringLiteral("SULastCheckTime"), QDateTime(QDate(2026, 3, 2), QTime(9, 5)));
    // Tab 0 is already current, and selecting it again would emit no change. The method is
    // therefore called directly to make the tab read the date that was just stored.
    view.tabWillBeSelected(0);
    EXPECT_TRUE(view.lastUpdateCheckField()->text().startsWith(QStringLiteral("Last Check: ")));
    EXPECT_FALSE(isBlank(saveScreenshot(&view, QStringLiteral("settings_general_tab"))));
}

// ---- the Full Disk Access guidance

namespace {

// The helper tool answers from a socket of the test, with its own access.
class FullDiskAccessSheet : public HelperToolSettings {
protected:
    void SetUp() override
    {
        // A skip in the base class returns only from the base class's SetUp, so it has to be asked
        // for again here before a process is started.
        HelperToolSettings::SetUp();
        if (IsSkipped()) return;
        // Shortens the program's waits to a hundredth, so that the sheet's repeated checks follow
        // each other quickly. TearDown sets the scale back to 1.
        Platform::Clock::setSleepScale(0.01);
        tool = std::make_unique<Platform::ChildProcess>();
        // The tool is started directly, without an installation, on the socket that the base
        // fixture stored in the settings. Its arguments admit user 0 and this test's own
        // executable, which is what lets the sheet's questions through.
        ASSERT_TRUE(tool->start({kTool, QStringLiteral("--socket"), socket, QStringLiteral("--allow-user"), QStringLiteral("0"),
                                 QStringLiteral("--allow-executable"), Platform::executablePath()},
                                Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Null));
        ASSERT_TRUE(runEventLoopUntil([this] { return Platform::isRootControlledSocket(socket); }, 10000));
    }
    void TearDown() override
    {
        // Stopped before the base TearDown removes the folder with its socket. The pointer is null
        // after a skip or when SetUp ended early.
        if (tool) {
            tool->sendSignal(SIGTERM);
            tool->waitForExit(5000);
        }
        // The access and the sleep scale are process-wide. Both are put back here, and the test of
        // access granted in advance relies on finding the access present at its start.
        Platform::SystemFacts::setFullDiskAccess(true);
        Platform::Clock::setSleepScale(1);
        HelperToolSettings::TearDown();
    }
    std::unique_ptr<Platform::ChildProcess> tool;
};

} // namespace

// The sheet keeps checking while this program lacks the access, says what it
// checks, and closes itself once both have it; the status is then asked again.
TEST_F(FullDiskAccessSheet, ChecksUntilBothHaveAccessThenCloses)
{
    // Withdrawn before the sheet opens; otherwise the first check would find the access and close
    // it at once.
    Platform::SystemFacts::setFullDiskAccess(false);
    SettingsView view(nullptr);
    view.openHelperFDAPanel();
    // The sheet may be deleted when it closes. A QPointer turns null then, which the wait further
    // down asks for before it touches the sheet.
    QPointer<HelperFDAPanelController> sheet = view.helperFDAPanel();
    ASSERT_TRUE(sheet);
    QSignalSpy checks(sheet.data(), &HelperFDAPanelController::checked);
    // Two results are needed to show that the sheet checks again by itself after a first one that
    // failed.
    ASSERT_TRUE(runEventLoopUntil([&] { return checks.count() >= 2; }, 10000));
    EXPECT_TRUE(sheet->isVisible());
    // The first value of the signal is this program's access and the second the helper's.
    EXPECT_EQ(checks.last().value(0).toBool(), false);
    // The helper's access counts only together with this program's.
    EXPECT_EQ(checks.last().value(1).toBool(), false);
    EXPECT_TRUE(sheet->checkStatusField->text().contains(QStringLiteral("Full Disk Access of Velkora: not yet")));
    const QImage picture = saveScreenshot(sheet, QStringLiteral("full_disk_access_sheet"));
    EXPECT_FALSE(isBlank(picture));
    // The text of the link names the FAQ entry, and the address ends in that name with its hyphens
    // removed. An address that is not one of the sheet's own links is turned down by
    // linkClicked(), which returns false.
    EXPECT_EQ(HelperFDAPanelController::addressForToken(QStringLiteral("Open FAQ -> FULL-DISK-ACCESS")).fragment(),
              QStringLiteral("FULLDISKACCESS"));
    EXPECT_FALSE(sheet->linkClicked(QStringLiteral("https://example.com/")));
    {
        // There is no pane of the system's settings to open: the attempt is logged.
        LogCapture log;
        auto *openSettings = sheet->findChild<QPushButton *>(QStringLiteral("openSettingsButton"));
        ASSERT_TRUE(openSettings);
        openSettings->click();
        EXPECT_TRUE(log.contains(QStringLiteral(
            "Warning: there is no pane of the system's settings to open here: "
            "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles")))
            << log.text().toStdString();
    }

    // Connected before the access is granted, because the status is asked for again as the sheet
    // closes, which can happen during the wait for the closing.
    QSignalSpy refreshed(view.helperToolBox(), &HelperToolBox::statusApplied);
    Platform::SystemFacts::setFullDiskAccess(true);
    ASSERT_TRUE(runEventLoopUntil([&] { return !sheet || !sheet->isVisible(); }, 10000));
    // wait() sees only signals that arrive while it runs. If the status was already applied during
    // the loop above, it returns false, and the count is what shows that the signal came.
    ASSERT_TRUE(refreshed.wait(10000) || refreshed.count() > 0);
    EXPECT_FALSE(view.helperFDAPanel());
}

// Granted before it opens: the first check closes the sheet. Cancelled: the
// sheet goes and the checks see the flag.
TEST_F(FullDiskAccessSheet, AlreadyGrantedClosesAtOnceAndCancelStopsTheChecks)
{
    {
        // The access is present here by default. The sheet may be gone altogether or merely hidden
        // after its first check, and the condition accepts both.
        SettingsView view(nullptr);
        view.openHelperFDAPanel();
        EXPECT_FALSE(view.helperFDAPanel() && view.helperFDAPanel()->isVisible());
    }
    Platform::SystemFacts::setFullDiskAccess(false);
    // Used without a settings view, so opening and starting the checks are two separate calls, in
    // this order.
    HelperFDAPanelController sheet;
    QSignalSpy checks(&sheet, &HelperFDAPanelController::checked);
    sheet.open();
    sheet.begin();
    ASSERT_TRUE(runEventLoopUntil([&] { return checks.count() >= 2; }, 10000));
    // At least two checks have run, so another attempt is waiting at this moment. Cancelling hides
    // the sheet and sets the flag that this attempt looks at.
    sheet.cancelButtonClicked();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_TRUE(sheet.cancelClicked());   // the waiting attempt sees it and schedules none
}

// ---- the quick-update and automatic-update switches

namespace {

// Fixture for the sheet with the update switches. It combines an engine with application records
// that the test builds itself, and replaces the installation services so that the records' answers
// do not depend on the machine.
class AutoUpdatesSheet : public EngineTests::EngineTest {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        EngineTest::SetUp();
        // Bundles the program may replace itself.
        AppInfoServices::setInstallationServices(nullptr, [](const QString &) { return false; }, [] { return false; });
    }
    void TearDown() override
    {
        // A skipped SetUp leaves no engine behind, and there are then no services to take back.
        if (!engine) return;
        AppInfoServices::setInstallationServices(nullptr, nullptr, nullptr);
        EngineTest::TearDown();
    }
    // Builds a record for the engine's list. supported says whether the application can be updated
    // at all, and appcast adds Sparkle update information, here from an empty feed item, without
    // which the record is not eligible for automatic updates.
    std::shared_ptr<AppInfo> record(const QString &name, const QString &displayName, bool supported, bool appcast)
    {
        AppRecords::Spec spec;
        spec.name = name;
        spec.displayName = displayName;
        spec.supported = supported;
        auto app = AppRecords::make(spec);
        if (appcast) app->setUpdateInfoSparkle(UpdateInfoSparkle::initWithSparkleFeedItem(SparkleFeedItem()));
        return app;
    }
};

} // namespace

// Follows one sheet through listing, searching, switching, OK and two reopenings. The steps build
// on each other: the records and the switches set early on are what the later counts and lists are
// made of.
TEST_F(AutoUpdatesSheet, ListsUpdatableAppsWithTheirSwitchesAndSearches)
{
    Velkora &v = makeEngine();
    auto zed = record(QStringLiteral("zed"), QStringLiteral("Zed Editor"), true, true);
    auto alpha = record(QStringLiteral("Alpha"), QStringLiteral("Alpha Mail"), true, false);   // not eligible
    auto beta = record(QStringLiteral("Beta"), QStringLiteral("Beta"), false, true);          // cannot be updated
    for (const auto &app : {zed, alpha, beta}) v.insertObjectInAllAppInfos(app);
    // The switch of the ineligible application is stored as on. Its box must show unticked all the
    // same, so what the sheet displays and what the record holds can be told apart below.
    alpha->setAutoUpdateEnabled(true);

    SettingsView view(&v);
    view.configureAutoUpdatesOptionSelected();
    AutoUpdatesPanelHelper *sheet = view.autoUpdatesPanelHelper();
    ASSERT_TRUE(sheet);
    AutoUpdatesTableModel *model = sheet->model();
    // Three records are in the engine, but the one that cannot be updated is not listed. The rest
    // are sorted by display name, so "Alpha Mail" comes first although zed was inserted before it.
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, AutoUpdatesTableModel::Application).data().toString(), QStringLiteral("Alpha Mail"));
    EXPECT_EQ(model->index(1, AutoUpdatesTableModel::Application).data().toString(), QStringLiteral("Zed Editor"));
    // Without a stored switch both are on; the ineligible one shows an empty, disabled box with its tooltip.
    EXPECT_EQ(model->index(0, AutoUpdatesTableModel::QuickUpdate).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    const QModelIndex alphaAuto = model->index(0, AutoUpdatesTableModel::AutoUpdate);
    EXPECT_EQ(alphaAuto.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_FALSE(model->flags(alphaAuto) & Qt::ItemIsEnabled);
    EXPECT_EQ(alphaAuto.data(Qt::ToolTipRole).toString(), QStringLiteral("This app is not eligible to be updated automatically"));
    // The model turns the change down itself, in addition to the disabled flag, and the record
    // keeps its stored value.
    EXPECT_FALSE(model->setData(alphaAuto, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(alpha->autoUpdateEnabled());
    EXPECT_EQ(model->index(1, AutoUpdatesTableModel::AutoUpdate).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_FALSE(isBlank(saveScreenshot(sheet, QStringLiteral("auto_updates_sheet"))));

    // The search ignores case on both sides; a screen reader names its clear button too.
    sheet->searchField()->setText(QStringLiteral("eDiT"));
    // Typing brings up the clear button inside the field, so the names are checked with a search
    // entered.
    EXPECT_EQ(unnamedControls(sheet).join(QStringLiteral(", ")).toStdString(), "");
    // "eDiT" matches "Zed Editor" and not "Alpha Mail". Row numbers count the rows that the search
    // leaves, so row 0 is now zed.
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->rows().first(), zed);
    // Each switch is written to the record as it is changed, as the two checks below show before
    // OK is pressed. OK then takes care of saving the cache.
    ASSERT_TRUE(model->setData(model->index(0, AutoUpdatesTableModel::AutoUpdate), Qt::Unchecked, Qt::CheckStateRole));
    ASSERT_TRUE(model->setData(model->index(0, AutoUpdatesTableModel::QuickUpdate), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(zed->autoUpdateEnabled());
    EXPECT_FALSE(zed->quickUpdateEnabled());

    // OK writes the cache, shows the whole list again, and the labels follow.
    sheet->okClicked();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_TRUE(sheet->searchField()->text().isEmpty());
    // Quick updates: alpha is on and zed was switched off, so one each. For automatic updates
    // alpha does not count, being ineligible; beta, although not listed, is on without a stored
    // switch, and zed is off, which again gives one each.
    EXPECT_EQ(view.quickUpdateEnabledDisabled()->text(), QStringLiteral("Enabled: 1 Disabled: 1"));
    // Counted over every eligible record of the engine, the one that cannot be updated here too.
    EXPECT_EQ(view.autoUpdateEnabledDisabled()->text(), QStringLiteral("Enabled: 1 Disabled: 1"));
    // A second cache object reads the file itself, so this proves that the switch reached the disk
    // and not just the shared cache in memory.
    QZPersistentCache written(QZPersistentCache::sharedCache()->filePath());
    EXPECT_TRUE(written.objectForKeyedSubscript(QStringLiteral("SAU|com.example.zed")).isValid());

    // The main window only hides, so the sheet stays; each opening takes the
    // engine's list as it is then: an application a later scan found shows, a
    // removed one is gone, and a record the scan replaced shows as the new one.
    auto mid = record(QStringLiteral("Mid"), QStringLiteral("Mid Player"), true, true);
    // Three changes that a later scan can bring: a new record, a removed one, and a new object in
    // the place of alpha. The index is looked up after the removal, because that may have moved
    // it.
    v.insertObjectInAllAppInfos(mid);
    v.removeObjectFromAllAppInfos(zed);
    const auto alphaAgain = record(QStringLiteral("Alpha"), QStringLiteral("Alpha Mail 2"), true, false);
    v.replaceObjectInAllAppInfosAtIndex(int(v.allAppInfos().indexOf(alpha)), alphaAgain);
    view.configureAutoUpdatesOptionSelected();
    ASSERT_EQ(view.autoUpdatesPanelHelper(), sheet);
    // The list compares the record objects themselves, so a sheet that still held the old alpha
    // would fail even if it showed the right name.
    EXPECT_EQ(model->rows(), (Velkora::AppInfoList{alphaAgain, mid}));
    EXPECT_EQ(model->index(1, AutoUpdatesTableModel::Application).data().toString(), QStringLiteral("Mid Player"));
    // A search left in the field (the sheet closed with Escape) narrows the new list.
    sheet->searchField()->setText(QStringLiteral("PLAY"));
    // Closing by reject() leaves the search text in place, while okClicked() empties it. The new
    // opening has to apply "PLAY" to the fresh list: it fits "Mid Player" and "Second Player" and
    // drops "Alpha Mail 2".
    sheet->reject();
    v.insertObjectInAllAppInfos(record(QStringLiteral("Player2"), QStringLiteral("Second Player"), true, true));
    view.configureAutoUpdatesOptionSelected();
    EXPECT_EQ(MainWindowTests::namesOf(model->rows()), (QStringList{QStringLiteral("Mid"), QStringLiteral("Player2")}));
    sheet->okClicked();
}

// packageHandlingRefusals() only turns three facts into the messages to show. An empty list means
// that direct installation may be chosen.
TEST(PackageHandling, DirectInstallationNeedsAutomationAndAnAdministratorOrTheHelper)
{
    struct Case {
        bool automation, admin, helper;
        QStringList identifiers;
    };
    // Automation is needed in each case, while an administrator's rights and the helper can
    // replace one another: the second message appears only when both are lacking. When the two
    // messages come together, the one on automation is first, which the checks of first() and
    // last() below use.
    const Case cases[] = {
        {true, true, false, {}},
        {true, false, true, {}},
        {true, false, false, {"PackageHandlingNeedsHelper"}},
        {false, true, true, {"PackageHandlingNeedsAutomation"}},
        {false, false, false, {"PackageHandlingNeedsAutomation", "PackageHandlingNeedsHelper"}},
    };
    for (const Case &c : cases) {
        QStringList identifiers;
        for (const auto &m : SettingsView::packageHandlingRefusals(c.automation, c.admin, c.helper)) {
            identifiers << m.identifier;
            EXPECT_EQ(m.title, QStringLiteral("Velkora Settings Problem"));
        }
        EXPECT_EQ(identifiers, c.identifiers) << c.automation << c.admin << c.helper;
    }
    const auto both = SettingsView::packageHandlingRefusals(false, false, false);
    EXPECT_TRUE(both.first().text.contains(QStringLiteral("SystemUIServer in\nSystem Settings")));
    EXPECT_TRUE(both.last().text.endsWith(QStringLiteral("Updating => Priviledged Helper Tool")));
}

// The four explanations keep the line breaks of their texts; a screen reader
// reads each whole.
TEST_F(SettingsTabs, TheExplanationsKeepTheirLineBreaks)
{
    SettingsView view(nullptr);
    const struct {
        const char *name;
        const char *text;
    } cases[] = {
        {"infoSendFailureRepoTextView",
         "Info: allows sending anonymous reports about unexpected failures once\n per day so that we can improve Velkora. Your usage "
         "is not tracked\n and no personal data is transmitted. See our privacy-policy."},
        {"infoUploadAppVersionTextView",
         "Info: allows sending anonymized information about the version-numbers\n of the apps in your scanned folders to our "
         "version-number database. Your\n usage is not tracked and no personal data is sent. See our privacy-policy."},
        {"noteUploadAppVersionTextView",
         "Note: if you have apps that are made by yourself or internal to your\n company, there are many ways to avoid having their "
         "information sent to \n our database. They are discussed in detail in the respective FAQ entry."},
        {"infoAlternativeBranchTrackingTextView",
         "Info: this option is only available for a few apps with multiple supported versions. If the\noption is disabled, then "
         "the tracking options can still be set from the App-Info window."},
    };
    for (const auto &c : cases) {
        QLabel *label = view.informationText(QString::fromLatin1(c.name));
        ASSERT_NE(label, nullptr) << c.name;
        QTextDocument shown;
        // The label holds rich text. Loading it into a document and reading it back gives what a
        // user sees, so the markup itself can change as long as the result stays the same.
        shown.setHtml(label->text());
        const QString expected = QString::fromUtf8(c.text);
        // Each line has to be a paragraph of its own. A break inside a paragraph would also come
        // out of toPlainText() as a newline, so the text comparison alone could not tell them
        // apart. It does show whether the spaces at the start of lines such as " per day"
        // survived, which HTML normally drops.
        EXPECT_EQ(shown.blockCount(), expected.count(QLatin1Char('\n')) + 1) << c.name;
        EXPECT_EQ(shown.toPlainText(), expected) << c.name;
        EXPECT_EQ(label->accessibleName(), expected) << c.name;
    }
}

// Unticking version sending asks; either way the box is ticked again, and only
// "Quit using Velkora" ends the program. The badge box tells the delegate.
TEST_F(SettingsTabs, VersionSendingStaysOnAndTheBadgeBoxIsAnnounced)
{
    // The handler replaces the real end of the program and counts in a local variable, so it has
    // to be cleared before the test returns.
    int terminations = 0;
    marlo::setTerminationHandler([&] { ++terminations; });
    SettingsView view(nullptr);
    auto *box = view.findChild<QCheckBox *>(QStringLiteral("versionSendingCheckBox"));
    ASSERT_TRUE(box);
    // Both answers are tried on the same box. It must be ticked again after each, which also makes
    // the second click an untick like the first and lets it ask again.
    for (const int button : {1000, 1001}) {
        interaction->answer(QStringLiteral("VersionSendingRequiredQuestion"), button);
        box->click();
        EXPECT_TRUE(box->isChecked()) << button;
    }
    // The end of the program is queued on the main thread.
    EXPECT_TRUE(runEventLoopUntil([&] { return terminations == 1; }));
    TestSupport::clearTerminationHandler();

    // The observer counts in a local variable too and is removed as soon as the click is done. One
    // click must give exactly one notification.
    int badgeNotices = 0;
    const auto token = Platform::NotificationCenter::defaultCenter()->addObserver(
        QStringLiteral("BadgeSettingsChanged"), nullptr, [&](const Platform::Notification &) { ++badgeNotices; });
    view.findChild<QCheckBox *>(QStringLiteral("badgeMenuAndDockIconsCheckBox"))->click();
    Platform::NotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_EQ(badgeNotices, 1);
}

// ---- fonts, colours and localisations

// The font pop-ups offer the system font first, then the other families sorted
// ignoring case, without the symbol fonts and the hidden ones.
TEST(SettingsFonts, TheListLeadsWithTheSystemFontAndDropsHiddenNames)
{
    // system holds the names that the platform reports for its system font, and families the
    // installed ones; expected is the list that the pop-ups offer.
    struct Case {
        const char *what;
        QStringList system, families, expected;
    };
    // The system names lead in the order they were given, with repeats dropped. A name that begins
    // with a dot is hidden unless it begins with .AppleSystemUIFont: in the third case
    // .SFNS-Display goes even though it was given as the system font, while .AppleSystemUIFontBold
    // stays although it came from the families.
    const Case cases[] = {
        {"system weights first, each once, others sorted ignoring case",
         {".AppleSystemUIFontLight", ".AppleSystemUIFont", ".AppleSystemUIFont"},
         {"zeta", "Alpha", "beta"},
         {".AppleSystemUIFontLight", ".AppleSystemUIFont", "Alpha", "beta", "zeta"}},
        {"the twelve symbol and private fonts are left out",
         {"Sans"},
         {"Symbol", "Webdings", "LastResort", "Wingdings3", "AquaKana", "STKaiti-SC-Black", "Serif", ".Keyboard"},
         {"Sans", "Serif"}},
        {"hidden names go unless they are the system's", {".SFNS-Display"}, {".HiddenFace", ".AppleSystemUIFontBold", "Mono"},
         {".AppleSystemUIFontBold", "Mono"}},
        {"a family that is also the system font appears once", {"DejaVu Sans", "DejaVu Sans"}, {"DejaVu Serif", "DejaVu Sans"},
         {"DejaVu Sans", "DejaVu Serif"}},
    };
    for (const Case &c : cases) EXPECT_EQ(SettingsView::fontListFrom(c.system, c.families), c.expected) << c.what;
}

// A result without a value means that the view keeps its own font size, and this is what most
// combinations must give. The table covers the places where a longer translation gets smaller
// text.
TEST(SettingsLocalizations, SomeLocalizationsGetSmallerFontsInSomeViews)
{
    struct Case {
        int tab, tag;
        const char *localization;
        std::optional<int> size;
    };
    // The notification sheet is no tab, so the view has a constant that is passed in the place of
    // the tab's index.
    const int sheet = SettingsView::kNotificationSheet;
    // A size depends on all three values together. Tag 3461 gets 10 for Spanish on tab 1 but
    // nothing on tab 4; "pt-BR" has an entry while plain "pt" has none, so localizations are
    // compared whole and not by language. On the sheet each tag shown but 333 gets the smaller
    // size.
    const Case cases[] = {
        {1, 3461, "es", 10},          {1, 3461, "fr", 11},   {1, 3461, "it", 11},   {1, 3461, "de", std::nullopt},
        {1, 17500, "pt-BR", 11},      {1, 17501, "ru", 11},  {1, 17502, "de", 11},  {1, 17500, "pt", std::nullopt},
        {1, 17500, "fr", std::nullopt}, {1, 17500, "en", std::nullopt},
        {2, 67543, "nl", 11},         {2, 67543, "de", std::nullopt},
        {3, 423, "fr", 11},           {3, 424, "es", 11},    {3, 425, "fr", std::nullopt}, {3, 425, "it", 11},
        {sheet, 12, "ru", 10},        {sheet, 0, "fr", 10},  {sheet, 333, "ru", std::nullopt}, {sheet, 12, "de", std::nullopt},
        {0, 17500, "es", std::nullopt}, {4, 3461, "es", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SettingsView::localizedFontSize(c.tab, c.tag, QString::fromLatin1(c.localization)), c.size)
            << c.tab << " " << c.tag << " " << c.localization;
}

TEST_F(SettingsTabs, LocalizedFontsAreAppliedToTheTaggedViews)
{
    SettingsView view(nullptr);
    auto *excluded = view.findChild<QPushButton *>(QStringLiteral("excludeFoldersButton"));
    auto *scanFolders = view.findChild<QLabel *>(QStringLiteral("scanFoldersExplanation"));
    auto *interval = view.scanIntervalPopupButton();
    // QFontInfo reports the size that is really used. font().pixelSize() would be -1 for a font
    // whose size was set in points.
    const int ownSize = QFontInfo(excluded->font()).pixelSize();
    // French makes the button smaller and leaves the explanation alone; the explanation has to
    // wait for Spanish below. This shows that the sizes go by the tag of each view and not to the
    // whole tab.
    view.adjustFontsForLocalization(1, QStringLiteral("fr"));
    EXPECT_EQ(excluded->font().pixelSize(), 11);
    EXPECT_NE(scanFolders->font().pixelSize(), 11);
    // Applied on top of the French sizes, without a reset in between: the button has to go from 11
    // to 10.
    view.adjustFontsForLocalization(1, QStringLiteral("es"));
    EXPECT_EQ(excluded->font().pixelSize(), 10);
    EXPECT_EQ(scanFolders->font().pixelSize(), 11);
    // The group of pop-ups changes every control in it.
    EXPECT_EQ(interval->font().pixelSize(), 11);
    EXPECT_GT(ownSize, 0);

    // The sheet exempts one label, its explanation. The loop counts the labels that did get size
    // 10, and the number must be that of all labels less this one, so a label that is left out by
    // mistake shows.
    view.adjustFontsForLocalization(SettingsView::kNotificationSheet, QStringLiteral("ru"));
    auto *explanation = view.notificationSettingsPanel()->findChild<QLabel *>(QStringLiteral("notificationSettingsExplanation"));
    ASSERT_TRUE(explanation);
    EXPECT_NE(explanation->font().pixelSize(), 10);
    int small = 0;
    for (QLabel *label : view.notificationSettingsPanel()->findChildren<QLabel *>())
        if (label != explanation && label->font().pixelSize() == 10) ++small;
    EXPECT_EQ(small, view.notificationSettingsPanel()->findChildren<QLabel *>().size() - 1);
}

// Tab 4 builds the font list and shows each column's font; choosing one stores
// it and tells the Apps view; a colour chosen in a well is stored as its archive.
TEST_F(SettingsTabs, FontPopupsAndColourWellsChangeTheListsLooks)
{
    // These settings are not among those that the fixture clears, so the test removes them at its
    // start and its end.
    const QStringList looksKeys{QStringLiteral("Column1FontName"), QStringLiteral("Column2FontName"),
                                QStringLiteral("Column3FontName"), QStringLiteral("RedColor")};
    for (const QString &key : looksKeys) marlo::removeDefault(key);
    marlo::setDefaultString(QStringLiteral("Column2FontName"), QStringLiteral("No Such Face"));
    SettingsView view(nullptr);
    view.resize(760, 640);
    // The spies are connected before the tab is selected, since that starts building the font
    // list. The list is ready only once the signal arrives, and the pop-ups are read after it.
    QSignalSpy built(&view, &SettingsView::fontListBuilt);
    QSignalSpy fonts(&view, &SettingsView::listFontsChanged);
    QSignalSpy colours(&view, &SettingsView::listColorsChanged);
    view.settingsTabView()->setCurrentIndex(4);
    ASSERT_TRUE(built.wait(10000));
    ASSERT_FALSE(view.fontList().isEmpty());
    QComboBox *second = view.fontPopupButton(2);
    ASSERT_TRUE(second);
    // A stored face the system lacks is still shown as chosen.
    EXPECT_EQ(second->currentText(), QStringLiteral("No Such Face"));
    // No font is stored for the first column, so its pop-up shows no choice instead of the first
    // font of the list.
    EXPECT_EQ(view.fontPopupButton(1)->currentIndex(), -1);
    const QString other = view.fontList().last();
    // As with the other pop-ups, the index is set first and activated() sent by hand, since the
    // view stores the font on the user's choice only.
    second->setCurrentIndex(second->findText(other));
    emit second->activated(second->currentIndex());
    EXPECT_EQ(marlo::defaultString(QStringLiteral("Column2FontName")), other);
    EXPECT_EQ(fonts.count(), 1);

    QPushButton *well = view.colorWell(QStringLiteral("RedColor"));
    ASSERT_TRUE(well);
    // The click returns with the colour panel open, so the test can go on to operate it. The panel
    // belongs to the view's window and is found there by its name.
    well->click();
    auto *panel = view.window()->findChild<QColorDialog *>(QStringLiteral("colorPanel"));
    ASSERT_TRUE(panel);
    panel->setCurrentColor(QColor(255, 0, 0));
    panel->accept();
    // Setting the colour in the panel and accepting it must count as one change between them, so
    // that the list is not redrawn twice.
    EXPECT_EQ(colours.count(), 1);
    KeyedColorUnarchiveFromData transformer;
    // The setting holds an archive and not a readable colour. The transformer that turns such
    // archives back into colours serves to check it.
    EXPECT_EQ(transformer.transformedValue(marlo::defaultObject(QStringLiteral("RedColor"))).value<QColor>().name(),
              QStringLiteral("#ff0000"));
    EXPECT_FALSE(isBlank(saveScreenshot(&view, QStringLiteral("settings_appearance_tab_fonts"))));
    for (const QString &key : looksKeys) marlo::removeDefault(key);
}

// ---- the lazy setting, the security and notification sheets, package handling

TEST_F(SettingsTabs, ASettingForTheNextScanSaysSo)
{
    // Removed first so that the click turns the option on, whatever was stored before.
    marlo::removeDefault(QStringLiteral("HideMinorMASUpdates"));
    SettingsView view(nullptr);
    view.findChild<QCheckBox *>(QStringLiteral("hideMinorMASUpdatesCheckBox"))->click();
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("HideMinorMASUpdates")), 1);
    // It comes as a notice, which the interaction keeps apart from messages and questions.
    ASSERT_EQ(interaction->notices().size(), 1);
    EXPECT_EQ(interaction->notices().first().title, QStringLiteral("Setting Changed"));
    EXPECT_EQ(interaction->notices().first().body, QStringLiteral("New settings will take effect after the next full scan"));
    EXPECT_EQ(interaction->notices().first().mode, 0);
    marlo::removeDefault(QStringLiteral("HideMinorMASUpdates"));
}

// Each sheet shows its settings, stores what the user changes, and Done ends it.
TEST_F(SettingsTabs, TheSecurityAndNotificationSheetsEditTheirSettings)
{
    // The first four members are names: those of the widgets, by which they are found in the view,
    // and that of the setting. index is the choice that the test makes in the pop-up.
    struct Case {
        const char *openButton, *panel, *control, *key;
        int index;
        const char *screenshot;
    };
    const Case cases[] = {
        {"securitySettingsButton", "securitySettingsPanel", "securityChecksumPopupButton", "SecurityDisallowUnexpectedChecksum", 2,
         "security_settings_sheet"},
        {"securitySettingsButton", "securitySettingsPanel", "securitySignatureKindPopupButton", "SecurityCheckSignatureValidityKind", 0,
         "security_settings_sheet"},
        {"notificationSettingsButton", "notificationSettingsPanel", "notificationSettingUpdateFoundPopupButton",
         "NotificationSettingUpdateFound", 1, "notification_settings_sheet"},
    };
    for (const Case &c : cases) {
        const QString key = QString::fromLatin1(c.key);
        // Chooses a starting value that differs from the target, so that storing can be seen: for
        // index 2 and for 1 it is 0, and for 0 it is 1. With the same value the check after the
        // change would pass even if nothing had been stored.
        marlo::setDefaultInt(key, 1 - std::min(c.index, 1));
        SettingsView view(nullptr);
        view.resize(760, 560);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.findChild<QPushButton *>(QString::fromLatin1(c.openButton))->click();
        auto *panel = view.findChild<QDialog *>(QString::fromLatin1(c.panel));
        ASSERT_TRUE(panel && panel->isVisible()) << c.key;
        auto *control = panel->findChild<QComboBox *>(QString::fromLatin1(c.control));
        ASSERT_TRUE(control) << c.control;
        // The panel has to open with the stored value already selected, before the test changes
        // anything.
        EXPECT_EQ(control->currentIndex(), int(marlo::defaultInt(key))) << c.key;
        // No activated() is sent here, unlike for the font pop-ups: the change of the index alone
        // must store the value. It is also stored at once and does not wait for the button that
        // ends the sheet.
        control->setCurrentIndex(c.index);
        EXPECT_EQ(marlo::defaultInt(key), c.index) << c.key;
        const QImage picture = saveScreenshot(panel, QString::fromLatin1(c.screenshot));
        EXPECT_FALSE(isBlank(picture));
        EXPECT_GE(picture.width(), 300);
        EXPECT_GE(picture.height(), 150);
        // The sheet's closing button is the standard Ok button of its button box, whatever text it
        // carries.
        panel->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        EXPECT_FALSE(panel->isVisible()) << c.key;
        marlo::removeDefault(key);
    }
}

// Without the automation permission the message offers the system's settings;
// the helper's message follows, and the setting stays 0.
TEST_F(SettingsTabs, TheAutomationRefusalOffersTheSystemSettings)
{
    // Created first so that it catches what is logged when the answer below asks for the system's
    // settings.
    LogCapture log;
    // Starts as chosen, so that the 0 afterwards is the work of the refusal and not a default.
    marlo::setDefaultInt(QStringLiteral("PKGHandling"), 1);
    SettingsView view(nullptr);
    // 1001 is the second button, "Open System Settings". The automation refusal is asked as a
    // question because it has something to choose, while the helper's refusal is a plain message
    // with nothing to answer.
    interaction->answer(QStringLiteral("PackageHandlingNeedsAutomation"), 1001);
    EXPECT_TRUE(view.refusePackageHandling(false, false, false));
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("PKGHandling")), 0);
    ASSERT_EQ(interaction->questions().size(), 1);
    EXPECT_EQ(interaction->questions().first().buttons, (QStringList{"OK", "Open System Settings"}));
    EXPECT_EQ(interaction->questions().first().title, QStringLiteral("Velkora Settings Problem"));
    ASSERT_EQ(interaction->messages().size(), 1);
    EXPECT_EQ(interaction->messages().first().identifier, QStringLiteral("PackageHandlingNeedsHelper"));
    // There is no such settings pane here: the attempt is logged.
    EXPECT_TRUE(log.contains(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Automation")));
    // With automation and an administrator the missing helper is no obstacle, so nothing is
    // refused.
    EXPECT_FALSE(view.refusePackageHandling(true, true, false));
    marlo::removeDefault(QStringLiteral("PKGHandling"));
}

// ---- the folder and ignore lists

namespace {

QStringList shownEntries(QListWidget *list)
{
    QStringList entries;
    for (int row = 0; row < list->count(); ++row) entries << list->item(row)->text();
    return entries;
}

// Fixture for the lists on top of a main window with an engine and scripted alerts. Its helpers
// work the view as a user would: choose() decides what the open panel returns, click() presses a
// button by name and list, and selectEntry() picks a row.
class SettingsLists : public MainWindowTests::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (IsSkipped()) return;
        for (const QString &key : keys()) marlo::removeDefault(key);
    }
    void TearDown() override
    {
        // The presenter is process-wide and may be a function made by a test, so it is removed
        // first and also after a skip.
        Platform::OpenPanel::setPresenter({});
        if (!IsSkipped())
            for (const QString &key : keys()) marlo::removeDefault(key);
        MainWindowTest::TearDown();
    }
    static QStringList keys()
    {
        return {QStringLiteral("FoldersToScan"), QStringLiteral("IgnoreFolders"), QStringLiteral("IgnoreApps"),
                QStringLiteral("IgnoreAppsUI"), QStringLiteral("IgnoreAppsExpiryEntries")};
    }
    // Lets the open panel answer with this path at once instead of showing. The path is copied
    // into the function, and it stays in force until another presenter is set, so several presses
    // can get the same answer.
    void choose(const QString &path)
    {
        Platform::OpenPanel::setPresenter([path](const Platform::OpenPanelRequest &) { return path; });
    }
    // The buttons of a list are named by their purpose and the number of the list, as in
    // addFolderButton0. The check for an enabled button matters, because click() on a disabled one
    // does nothing and the test would fail later with a misleading message. A failed ASSERT here
    // ends only this helper.
    void click(SettingsView &view, const QString &name, int tag)
    {
        auto *button = view.findChild<QPushButton *>(name + QString::number(tag));
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
    }
    // The entry has to occur exactly once, so the removal that follows cannot act on a different
    // row with the same text.
    void selectEntry(SettingsView &view, int tag, const QString &entry)
    {
        QListWidget *list = view.folderList(tag);
        const auto found = list->findItems(entry, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << entry.toStdString();
        list->setCurrentItem(found.first());
    }
};

} // namespace

// The three lists show their settings and their buttons run the Apps view's
// controller's list operations (with their refusals), the lists following.
TEST_F(SettingsLists, TheButtonsEditTheListsThroughTheController)
{
    // Both folders have to exist before the test chooses them in the panel. One lies beside
    // /Applications and can become a scan folder of its own; the other lies inside it and can be
    // excluded.
    QDir().mkpath(Platform::macRoot() + QStringLiteral("/Tools"));
    QDir().mkpath(Platform::macPath(QStringLiteral("/Applications/Games")));
    MainWindow &w = open();
    SettingsView view(engine.get());
    view.resize(760, 600);
    // Without a controller the buttons do nothing.
    EXPECT_FALSE(view.findChild<QPushButton *>(QStringLiteral("addFolderButton0"))->isEnabled());
    view.setFolderListController(&w);
    EXPECT_EQ(shownEntries(view.folderList(MainWindow::FoldersToScanList)), (QStringList{"/Applications/", "~/Applications/"}));

    // Scan folders: added through the panel, refused twice, removed.
    choose(Platform::macRoot() + QStringLiteral("/Tools"));
    // The path from the panel lies below the test's Mac root. The list shows it without that root
    // and with a slash at the end, so it reads "/Tools/".
    click(view, QStringLiteral("addFolderButton"), MainWindow::FoldersToScanList);
    EXPECT_EQ(shownEntries(view.folderList(MainWindow::FoldersToScanList)), (QStringList{"/Applications/", "~/Applications/", "/Tools/"}));
    // The panel still answers with the same folder, which is in the list by now. The controller
    // refuses it with an alert and the list keeps its three entries.
    click(view, QStringLiteral("addFolderButton"), MainWindow::FoldersToScanList);
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().title, QStringLiteral("Can't add scan-folder"));
    EXPECT_EQ(view.folderList(MainWindow::FoldersToScanList)->count(), 3);
    selectEntry(view, MainWindow::FoldersToScanList, QStringLiteral("/Tools/"));
    click(view, QStringLiteral("removeFolderButton"), MainWindow::FoldersToScanList);
    // The removal is checked in the setting as well as in the list, since the list is only a
    // picture of the setting.
    EXPECT_EQ(marlo::defaultArray(QStringLiteral("FoldersToScan")).size(), 2);
    EXPECT_EQ(view.folderList(MainWindow::FoldersToScanList)->count(), 2);

    // Excluded folders, in their sheet: one inside a scan folder is taken.
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.findChild<QPushButton *>(QStringLiteral("excludeFoldersButton"))->click();
    ASSERT_TRUE(view.excludeFoldersPanel()->isVisible());
    choose(Platform::macPath(QStringLiteral("/Applications/Games")));
    click(view, QStringLiteral("addFolderButton"), MainWindow::ExcludedFoldersList);
    // An excluded folder is shown without a slash at the end, unlike a scan folder.
    EXPECT_EQ(shownEntries(view.folderList(MainWindow::ExcludedFoldersList)), QStringList{"/Applications/Games"});
    const QImage sheetPicture = saveScreenshot(view.excludeFoldersPanel(), QStringLiteral("excluded_folders_sheet"));
    EXPECT_FALSE(isBlank(sheetPicture));
    EXPECT_GE(sheetPicture.width(), 200);
    EXPECT_GE(sheetPicture.height(), 150);
    view.excludeFoldersPanel()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(view.excludeFoldersPanel()->isVisible());

    // Ignored applications: an ignore made elsewhere shows when the tab is
    // selected; reset asks and empties the list.
    const QString gone = Platform::macPath(QStringLiteral("/Applications/Gone.app"));
    // Made past the controller, so the list is not told of it. It has to read the setting again
    // when its tab is selected, and it then shows the complete path below the test's Mac root.
    IgnoreHelper::addAppIgnore(QUrl::fromLocalFile(gone), 0);
    view.settingsTabView()->setCurrentIndex(3);
    EXPECT_EQ(shownEntries(view.folderList(MainWindow::IgnoredAppsList)), QStringList{gone});
    EXPECT_FALSE(isBlank(saveScreenshot(&view, QStringLiteral("settings_ignoring_tab_lists"))));
    // Forgets the alert of the refused folder, so that the one request counted below is the
    // question before the reset. 1000 is the answer that confirms it, and it has to be queued
    // before the click that asks.
    alerts->clear();
    alerts->enqueue(1000);
    click(view, QStringLiteral("resetFolderButton"), MainWindow::IgnoredAppsList);
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().title, QStringLiteral("Reset Ignored Apps?"));
    EXPECT_EQ(view.folderList(MainWindow::IgnoredAppsList)->count(), 0);
    EXPECT_TRUE(marlo::defaultArray(QStringLiteral("IgnoreApps")).isEmpty());

    // Its "+" asks the panel for an application; the folder lists ask for folders.
    std::vector<Platform::OpenPanelRequest> asked;
    // Records what the panel was asked and returns an empty path, as after a cancelled panel, so
    // that neither press changes a list. The requests come in the order of the clicks:
    // applications first, then scan folders.
    Platform::OpenPanel::setPresenter([&asked](const Platform::OpenPanelRequest &request) {
        asked.push_back(request);
        return QString();
    });
    click(view, QStringLiteral("addFolderButton"), MainWindow::IgnoredAppsList);
    click(view, QStringLiteral("addFolderButton"), MainWindow::FoldersToScanList);
    // Fatal, because the lines below index into the vector.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].applicationsOnly);
    EXPECT_FALSE(asked[1].applicationsOnly);
    EXPECT_TRUE(asked[1].canChooseDirectories);
}
