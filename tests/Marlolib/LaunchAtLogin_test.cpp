// Launch at login, the moved application and the editing shortcuts of a
// program without a main menu.
#include "Marlolib/Mac/LoginItemManager.h"
#include "Marlolib/Mac/QZAppMovedHandler.h"
#include "Marlolib/Mac/QZDocklessApplication.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Clock.h"
#include "Platform/LoginItems.h"
#include "Platform/PropertyList.h"
#include "Platform/SystemFacts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>

using namespace marlo;

namespace {

// Failed checks, counted while it exists.
class FailedChecks {
public:
    // The hook keeps this object's address, so the destructor has to take it out again; a later
    // failed check would otherwise append to a list that is gone.
    FailedChecks()
    {
        xq_set_assert_hook([this](const QString &text) { texts << text; });
    }
    // Leaves no hook at all rather than the one set before, so an inner object of this kind would
    // also end the counting of an outer one.
    ~FailedChecks() { xq_set_assert_hook({}); }
    QStringList texts;
};

// A bundle whose executable notes that it was started.
// Whether the bundle's executable has written its marker (the shell creates the
// file before the text is in it).
bool markerWritten(const QString &marker) { return !TestSupport::readFile(marker).trimmed().isEmpty(); }

// Lays out the least a bundle needs to be started: an Info.plist that names the executable, and a
// shell script in that place. Returns the path it was given, so that the call can initialise a
// variable.
QString makeLaunchableBundle(const QString &path, const QString &marker)
{
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    Platform::plistToFile(QVariantMap{{QStringLiteral("CFBundleExecutable"), QStringLiteral("Tool")},
                                      {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Tool")}},
                          path + QStringLiteral("/Contents/Info.plist"), Platform::PlistFormat::XML);
    const QString exe = path + QStringLiteral("/Contents/MacOS/Tool");
    // The script writes its working directory rather than a fixed word, so a test can also tell
    // which copy was started. The marker path stands in single quotes for the shell and must not
    // contain one itself.
    TestSupport::writeFile(exe, "#!/bin/sh\npwd > '" + marker.toUtf8() + "'\n");
    // The script is started as a program, which fails without the execute right.
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Puts a scripted presenter in the place of real alerts and a counter in the place of quitting. A
// test can then go through the whole restart without a window and without ending the test program.
class MovedApplication : public ::testing::Test {
protected:
    void SetUp() override
    {
        scripted = std::make_shared<Platform::ScriptedAlertPresenter>();
        Platform::AlertPresenter::setCurrent(scripted);
        setTerminationHandler([this] { ++terminations; });
        // Read before a test can change it, so that TearDown can put it back and a shortened scale
        // does not reach later tests.
        previousScale = Platform::Clock::sleepScale();
    }
    void TearDown() override
    {
        TestSupport::clearTerminationHandler();
        Platform::AlertPresenter::setCurrent(std::make_shared<Platform::TerminalAlertPresenter>());
        Platform::Clock::setSleepScale(previousScale);
    }
    std::shared_ptr<Platform::ScriptedAlertPresenter> scripted;
    int terminations = 0;
    double previousScale = 1;
};

} // namespace

TEST(LaunchAtLogin, TheAutostartEntryIsCreatedAndRemoved)
{
    // The version decides whether there is anything to switch, so it is fixed here instead of
    // being taken from the machine. The last part tries 12.6 and then returns to 14.5.
    Platform::SystemFacts::setOSVersion({14, 5, 0});
    LoginItemManager manager;
    // Named after the settings domain (a program outside a bundle: its executable's name).
    const QString entry = QDir::homePath() + QStringLiteral("/.config/autostart/marlolib_tests.desktop");
    EXPECT_EQ(Platform::LoginItem(Marlolib::defaultsDomain()).entryPath(), entry);
    FailedChecks checks;
    EXPECT_FALSE(manager.launchesAtLogin());

    manager.setLaunchesAtLogin(true);
    ASSERT_TRUE(QFile::exists(entry));
    const QString text = QString::fromUtf8(TestSupport::readFile(entry));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n")));
    // The line feeds on both sides make this match a whole line, so anything after the quoted path
    // would fail.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=") + Platform::LoginItem::execValue(QCoreApplication::applicationFilePath()) + QLatin1Char('\n')));
    EXPECT_TRUE(manager.launchesAtLogin());
    manager.setLaunchesAtLogin(true);   // twice: no report
    manager.setLaunchesAtLogin(false);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(manager.launchesAtLogin());
    manager.setLaunchesAtLogin(false);  // never on: no report
    EXPECT_TRUE(checks.texts.isEmpty()) << checks.texts.join(QLatin1Char('\n')).toStdString();

    // An entry the user switched off does not count.
    TestSupport::writeFile(entry, "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n");
    EXPECT_FALSE(manager.launchesAtLogin());
    // The file has to go before the next part, which takes its absence as proof that nothing was
    // written.
    QFile::remove(entry);

    // Before macOS 13 there is nothing to switch.
    Platform::SystemFacts::setOSVersion({12, 6, 0});
    manager.setLaunchesAtLogin(true);
    EXPECT_FALSE(QFile::exists(entry));
    TestSupport::writeFile(entry, "[Desktop Entry]\nExec=x\n");
    // The entry exists and is not hidden, yet it does not count under 12.6.
    EXPECT_FALSE(manager.launchesAtLogin());
    QFile::remove(entry);
    Platform::SystemFacts::setOSVersion({14, 5, 0});
}

TEST(LaunchAtLogin, AnEntryThatCannotBeWrittenIsAFailedCheck)
{
    Platform::SystemFacts::setOSVersion({14, 5, 0});
    const QString config = TestSupport::makeTempDir(QStringLiteral("config"));
    TestSupport::writeFile(config + QStringLiteral("/autostart"), "a file where the folder belongs");
    // Points the settings folder at one where "autostart" is a plain file, so the folder for the
    // entry cannot be created.
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    FailedChecks checks;
    LoginItemManager().setLaunchesAtLogin(true);
    // Comes before the ASSERT, which leaves the test when it fails and would otherwise hand the
    // redirected folder on to later tests.
    qunsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(checks.texts.size(), 1);
    EXPECT_TRUE(checks.texts[0].contains(QStringLiteral(" 0 INFO: Error 1 registering mainAppService: ")));

    // A write that fails midway leaves no entry, whole or partial.
    const QString folder = QFileInfo(Platform::LoginItem(Marlolib::defaultsDomain()).entryPath()).absolutePath();
    {
        // The limit lives only as long as this block, so it is gone before the checks below read
        // the folder or report anything.
        TestSupport::FileSizeLimit limit(16);
        // Without a working limit the write would succeed, and the checks below would fail for a
        // misleading reason.
        ASSERT_TRUE(limit.active());
        LoginItemManager().setLaunchesAtLogin(true);
    }
    // One report from the blocked folder and one from the write cut short, as the same counter has
    // been in place for both.
    EXPECT_EQ(checks.texts.size(), 2);
    // An empty folder rules out more than the entry itself: a temporary file left beside it would
    // show here too.
    EXPECT_TRUE(TestSupport::fileNames(folder).isEmpty()) << TestSupport::fileNames(folder).join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(LoginItemManager().launchesAtLogin());
}

TEST(LaunchAtLogin, ExecValuesAreQuotedAndEscaped)
{
    struct Case {
        const char *path;
        const char *exec;   // null: cannot be written
    };
    // Characters are escaped twice, once for the quoted argument and once as a string of the
    // desktop entry. So "$" becomes two backslashes and "$", and a single backslash becomes four.
    // The percent sign is doubled because a single one would begin a field code.
    const Case cases[] = {
        {"/Applications/Velkora.app/Contents/MacOS/Velkora", "\"/Applications/Velkora.app/Contents/MacOS/Velkora\""},
        {"/opt/My Apps/Tool", "\"/opt/My Apps/Tool\""},
        {"/opt/$HOME/`x`/\"q\"", "\"/opt/\\\\$HOME/\\\\`x\\\\`/\\\\\"q\\\\\"\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/100%/Tool", "\"/opt/100%%/Tool\""},
        {"/opt/two\nlines", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        const QString exec = Platform::LoginItem::execValue(QString::fromUtf8(c.path));
        // The null string is the answer for a path that cannot be written, here the empty path and
        // the one with a line break, and must be told apart from a quoted empty text.
        if (!c.exec) EXPECT_TRUE(exec.isNull()) << c.path;
        else EXPECT_EQ(exec, QString::fromUtf8(c.exec)) << c.path;
    }
}

TEST_F(MovedApplication, TheRestartOfferStartsTheNewPlaceAndQuits)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("moved"));
    const QString marker = dir + QStringLiteral("/started.txt");
    const QString bundle = makeLaunchableBundle(dir + QStringLiteral("/Tool.app"), marker);
    // The alert is already on record when the call returns, while the quitting and the started
    // script are waited for in the event loop.
    RestartAppAtURL(QUrl::fromLocalFile(bundle));
    ASSERT_EQ(scripted->requests().size(), 1);
    EXPECT_TRUE(scripted->requests()[0].message.endsWith(QStringLiteral(" has been moved, but applications should never be moved while they are running.")));
    EXPECT_EQ(scripted->requests()[0].buttons.size(), 1);   // no way to decline
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return terminations == 1; }));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return markerWritten(marker); }));
    // Still one, since a start that succeeds brings no second alert.
    EXPECT_EQ(scripted->requests().size(), 1);

    // Nothing to start: the user is told, and this instance quits all the same.
    RestartAppAtURL(QUrl::fromLocalFile(dir + QStringLiteral("/Gone.app")));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return terminations == 2; }));
    // The first restart left one alert; this one adds the offer and then the failure message,
    // which is why the latter has index 2.
    ASSERT_EQ(scripted->requests().size(), 3);
    EXPECT_TRUE(scripted->requests()[2].message.endsWith(QStringLiteral(" could not restart itself. Please do so yourself.")));
    EXPECT_EQ(scripted->requests()[2].buttons, QStringList{QStringLiteral("Quit")});
}

TEST_F(MovedApplication, RenamingTheVolumeOffersTheBundleOnTheNewVolume)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("volumes"));
    const QString marker = dir + QStringLiteral("/started.txt");
    makeLaunchableBundle(dir + QStringLiteral("/Volumes/New Disk/Apps/Tool.app"), marker);
    QZAppVolumeRenamedObserver observer(dir + QStringLiteral("/Volumes/Old Disk/Apps/Tool.app"));
    // None of these three renames may lead to an offer: one concerns another volume, one has the
    // root as its old path, which is the beginning of every absolute path, and one has no old path
    // at all.
    observer.watch(dir + QStringLiteral("/Volumes/Other"), dir + QStringLiteral("/Volumes/Else"));
    observer.watch(QStringLiteral("/"), QStringLiteral("/Renamed"));   // the startup volume
    observer.watch(QString(), dir + QStringLiteral("/Volumes/New Disk"));
    EXPECT_TRUE(scripted->requests().isEmpty());
    // Exchanging the volume's part of the path turns "Old Disk/Apps/Tool.app" into "New
    // Disk/Apps/Tool.app", which is the bundle made above. Nothing ever existed at the old place,
    // so only the new one can be started.
    observer.watch(dir + QStringLiteral("/Volumes/Old Disk"), dir + QStringLiteral("/Volumes/New Disk"));
    ASSERT_EQ(scripted->requests().size(), 1);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return markerWritten(marker); }));
    // The script was started with the bundle itself as its working directory, so the marker holds
    // the bundle's path.
    EXPECT_EQ(QString::fromUtf8(TestSupport::readFile(marker)).trimmed(), dir + QStringLiteral("/Volumes/New Disk/Apps/Tool.app"));
}

TEST_F(MovedApplication, MovingTheBundleIsNoticed)
{
    Platform::Clock::setSleepScale(0.01);   // the stream's three seconds become 30 ms
    const QString dir = TestSupport::makeTempDir(QStringLiteral("watched"));
    const QString marker = dir + QStringLiteral("/started.txt");
    const QString bundle = makeLaunchableBundle(dir + QStringLiteral("/Applications/Tool.app"), marker);
    // Begins while the bundle still has its old name, so that the rename below happens under
    // observation.
    QZAppMovedHandler::startMoveObservation(bundle);
    ASSERT_TRUE(QDir().rename(bundle, dir + QStringLiteral("/Applications/Renamed.app")));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return markerWritten(marker); }, 10000));
    // Started from where it is now.
    EXPECT_EQ(QString::fromUtf8(TestSupport::readFile(marker)).trimmed(), dir + QStringLiteral("/Applications/Renamed.app"));
    // One move leads to one offer, although the handler goes on running in the event loop.
    EXPECT_EQ(scripted->requests().size(), 1);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return terminations == 1; }));
}

TEST(DocklessApplication, CommandKeysSendTheEditingActions)
{
    // A widget cannot be created without a QApplication, so the test has to leave before it makes
    // the line edit.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    QLineEdit field(QStringLiteral("some text"));
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool handled;
    };
    // The modifiers must match exactly: Control with C is handled, but not with Alt added, nor C
    // alone. Qt reports the Command key of macOS as ControlModifier.
    const Case cases[] = {
        {Qt::Key_A, Qt::ControlModifier, true},
        {Qt::Key_C, Qt::ControlModifier, true},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, false},
        {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, false},
        {Qt::Key_C, Qt::NoModifier, false},
        {Qt::Key_B, Qt::ControlModifier, false},
    };
    for (const Case &c : cases) {
        // The first row selects the whole text, so each row starts by clearing what the one before
        // may have left.
        field.deselect();
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(QZDocklessApplication::sendEditingShortcut(&event, &field), c.handled) << c.key;
    }
    // The loop looks only at the returned value. From here the effect is checked as well, and the
    // selection is cleared first so that it can only come from this event.
    field.deselect();
    const QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(QZDocklessApplication::sendEditingShortcut(&selectAll, &field));
    EXPECT_EQ(field.selectedText(), QStringLiteral("some text"));
    // A receiver without the action does not handle it.
    QObject plain;
    EXPECT_FALSE(QZDocklessApplication::sendEditingShortcut(&selectAll, &plain));
}
