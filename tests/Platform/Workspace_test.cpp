#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/Workspace.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/FakeFileManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WithoutRootRights.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <csignal>
#include <optional>

TEST(Workspace, ARunningBundledProgramIsListedWithItsBundle)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("running"));
    const QString app = dir + QStringLiteral("/Sleeper.app");
    QDir().mkpath(app + QStringLiteral("/Contents/MacOS"));
    // This Info.plist holds nothing but the identifier, so the bundle has to be recognised without
    // a CFBundleExecutable entry.
    Platform::plistToFile(QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Sleeper")}},
                          app + QStringLiteral("/Contents/Info.plist"), Platform::PlistFormat::XML);
    const QString exe = app + QStringLiteral("/Contents/MacOS/Sleeper");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), exe));
    // The copy takes over the permissions of the system's file; setting them here makes the copy
    // writable and executable for the owner whatever those were.
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess p;
    // The 30 seconds are far longer than the check needs, and they also limit how long the program
    // stays behind if the test ends early.
    p.start(exe, {QStringLiteral("30")});
    ASSERT_TRUE(p.waitForStarted());
    bool found = false;
    for (const auto &r : Platform::Workspace::sharedWorkspace()->runningApplications()) {
        if (r.processIdentifier != int(p.processId())) continue;
        found = true;
        EXPECT_EQ(r.bundlePath, app);
        EXPECT_EQ(r.bundleIdentifier, QStringLiteral("com.example.Sleeper"));
    }
    EXPECT_TRUE(found);
    p.kill();
    // Waiting also collects the ended child. Until then a killed process keeps its number and an
    // entry in /proc as a zombie.
    p.waitForFinished();
    for (const auto &r : Platform::Workspace::sharedWorkspace()->runningApplications())
        EXPECT_NE(r.bundlePath, app);
}

// A program that keeps debuggers out (as the desktop program does) hides its /proc
// entries from its own user, who still sees it listed with its bundle while it
// runs, and no more once it has ended.
TEST(Workspace, AProgramThatRefusesDebuggersIsStillListedForItsUser)
{
    // Root can look into the hidden /proc entries, so the check only means something for an
    // ordinary user. When the helper reports a rerun without root rights, there is nothing left to
    // do in this process.
    if (TestSupport::reranWithoutRootRights()) return;
    const QString dir = TestSupport::makeTempDir(QStringLiteral("guarded"));
    const QString app = dir + QStringLiteral("/Guarded.app");
    QDir().mkpath(app + QStringLiteral("/Contents/MacOS"));
    Platform::plistToFile(QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Guarded")}},
                          app + QStringLiteral("/Contents/Info.plist"), Platform::PlistFormat::XML);
    const QString exe = app + QStringLiteral("/Contents/MacOS/Guarded");
    ASSERT_TRUE(QFile::copy(TestSupport::probePath(QStringLiteral("platform_probe")), exe));
    QProcess p;
    p.start(exe, {QStringLiteral("refuse-debuggers-and-wait")});
    // A successful start would only prove that the program was executed; its first output shows
    // that it has reached its own code before it is looked up.
    ASSERT_TRUE(p.waitForReadyRead(10000));
    ASSERT_EQ(p.readAllStandardOutput(), QByteArray("ready\n"));
    // Matches by process number and returns a copy, so the entry can still be questioned after the
    // process has gone from the list.
    const auto find = [&]() -> std::optional<Platform::Workspace::RunningApplication> {
        for (const auto &r : Platform::Workspace::sharedWorkspace()->runningApplications())
            if (r.processIdentifier == int(p.processId())) return r;
        return std::nullopt;
    };
    const auto running = find();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->bundlePath, app);
    EXPECT_EQ(running->bundleIdentifier, QStringLiteral("com.example.Guarded"));
    // The same constant entry answers no here and yes after the kill, so isTerminated must look at
    // the process as it is now and not at a state stored when the list was made.
    EXPECT_FALSE(running->isTerminated());
    p.kill();
    // The child has to be collected before the next two checks, or its number would still exist.
    p.waitForFinished();
    EXPECT_TRUE(running->isTerminated());
    EXPECT_FALSE(find());
}

TEST(Workspace, OnlyWebMailAndFileAddressesAreOpened)
{
    // What would be opened is written to this file instead.
    const QString log = TestSupport::makeTempDir() + QStringLiteral("/opened.txt");
    // The environment takes bytes, so the path is converted with the encoding used for file names.
    qputenv("VELKORA_OPEN_URL_LOG", QFile::encodeName(log));
    struct Case {
        const char *url;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.com/a?b=c", true}, {"http://example.com/", true}, {"mailto:support@example.com", true},
        {"file:///Applications/Editor.app", true}, {"macappstore://apps.example.com/app/id1", true},
        {"HTTPS://example.com/upper", true},
        {"javascript:alert(1)", false}, {"ftp://example.com/x", false}, {"data:text/html,<b>x</b>", false},
        {"smb://server/share", false}, {"x-velkora-helper:run", false}, {"", false},
    };
    // Collects one line for each accepted address in table order, six in all. As the whole file is
    // compared, an address that is refused but written anyway fails the test too.
    QByteArray expected;
    for (const Case &c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(Platform::Workspace::sharedWorkspace()->openURL(url), c.opened) << c.url;
        if (c.opened) expected += url.toEncoded(QUrl::FullyEncoded) + '\n';
    }
    // The variable belongs to the whole process, so leaving it set would send the addresses of
    // later tests to this file.
    qunsetenv("VELKORA_OPEN_URL_LOG");
    EXPECT_EQ(TestSupport::readFile(log), expected);
}

// A shell program inside a bundle runs as that bundle: the process runs the
// interpreter with the script among its first arguments. Asked to quit, it ends.
TEST(Workspace, AScriptInABundleIsARunningApplicationThatQuitsWhenAsked)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("script"));
    const QString app = dir + QStringLiteral("/Scripted.app");
    // A random identifier lets the lookup go by identifier alone: no program left over from
    // another run can match it.
    const QString bid = QStringLiteral("com.example.scripted-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(BundleFixtures::makeScriptApp(app, bid, dir + QStringLiteral("/launches")));
    Platform::Workspace *workspace = Platform::Workspace::sharedWorkspace();
    auto find = [&]() -> std::optional<Platform::Workspace::RunningApplication> {
        for (const auto &r : workspace->runningApplications())
            if (r.bundleIdentifier == bid) return r;
        return std::nullopt;
    };
    // Shows that the bundle's mere presence on disk does not count as running.
    EXPECT_FALSE(find());

    QProcess p;
    p.start(app + QStringLiteral("/Contents/MacOS/Scripted"), {});
    ASSERT_TRUE(p.waitForStarted());
    // The lookup is repeated until it succeeds, because the result is dereferenced right
    // afterwards and an empty optional must not be.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return find().has_value(); }));
    const auto running = *find();
    EXPECT_EQ(running.processIdentifier, int(p.processId()));
    EXPECT_EQ(running.bundlePath, app);
    // The path reported is that of the script, not that of the interpreter which the process
    // really executes.
    EXPECT_EQ(running.executablePath, app + QStringLiteral("/Contents/MacOS/Scripted"));
    EXPECT_FALSE(running.isTerminated());

    EXPECT_TRUE(workspace->terminate(running));
    // QProcess has to collect the ended child first; only then do the exit status and the checks
    // for a vanished process hold.
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);   // ended by the signal
    EXPECT_TRUE(running.isTerminated());
    EXPECT_FALSE(find());
    EXPECT_FALSE(workspace->terminate(running));   // nothing left to ask
}

// A script whose subshell keeps running (a fork that runs the same program) is
// one running application: the forked copy belongs to it.
TEST(Workspace, AForkedCopyOfAnApplicationIsPartOfIt)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("forked"));
    const QString app = dir + QStringLiteral("/Forking.app");
    const QString bid = QStringLiteral("com.example.forking-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString children = dir + QStringLiteral("/children");
    // Inside a subshell $$ still gives the outer shell's number, so the subshell starts another sh
    // and has it print its parent's number. The final wait keeps the outer shell running as long
    // as the subshell loops, so both processes exist while the list is read.
    ASSERT_TRUE(BundleFixtures::makeApp(app, bid, QStringLiteral("1.0"),
                                        QStringLiteral("#!/bin/sh\n( echo \"$(sh -c 'echo $PPID')\" > '%1'; "
                                                       "while :; do sleep 0.2; done ) &\nwait\n")
                                            .arg(children)
                                            .toUtf8()));
    QProcess p;
    p.start(app + QStringLiteral("/Contents/MacOS/Forking"), {});
    ASSERT_TRUE(p.waitForStarted());
    // The subshell wrote its own process number: it runs.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !TestSupport::readFile(children).trimmed().isEmpty(); }));
    const int child = TestSupport::readFile(children).trimmed().toInt();
    // An unreadable number becomes 0, and kill with 0 would signal the test's own process group,
    // so the test stops here in that case.
    ASSERT_GT(child, 0);
    ASSERT_NE(child, int(p.processId()));

    // All entries with this identifier are gathered instead of the first one, so a separate entry
    // for the subshell makes the list too long and fails the comparison.
    QList<int> listed;
    for (const auto &r : Platform::Workspace::sharedWorkspace()->runningApplications())
        if (r.bundleIdentifier == bid) listed << r.processIdentifier;
    EXPECT_EQ(listed, QList<int>{int(p.processId())});

    ::kill(child, SIGKILL);
    // Killing the outer shell does not end its subshell, which would go on looping; that is why it
    // got a signal of its own first.
    p.kill();
    p.waitForFinished();
}

// A process that only reads a file inside a bundle is no application of it.
TEST(Workspace, AProgramThatMerelyNamesABundledFileIsNoApplication)
{
    // The counterpart of the script test: here too the script's path is among the arguments of a
    // running process, but the program reading it is not a shell.
    const QString dir = TestSupport::makeTempDir(QStringLiteral("reader"));
    const QString app = dir + QStringLiteral("/Named.app");
    const QString bid = QStringLiteral("com.example.named-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(BundleFixtures::makeScriptApp(app, bid, dir + QStringLiteral("/launches")));
    QProcess p;
    // tail reads the script but is no interpreter of it.
    p.start(QStringLiteral("/usr/bin/tail"), {QStringLiteral("-f"), app + QStringLiteral("/Contents/MacOS/Named")});
    ASSERT_TRUE(p.waitForStarted());
    // With -f, tail keeps running after the end of the file, so it is still there when the list is
    // read after this pause.
    TestSupport::runEventLoopFor(100);
    for (const auto &r : Platform::Workspace::sharedWorkspace()->runningApplications()) EXPECT_NE(r.bundleIdentifier, bid);
    p.kill();
    p.waitForFinished();
}

TEST(Workspace, TheApplicationRegisteredForAnIdentifierIsFoundInTheApplicationFolders)
{
    // The bundles are created under whatever folder macPath returns, and the expected results are
    // built from the same prefix, so the test does not depend on where that folder lies.
    const QString apps = Platform::macPath(QStringLiteral("/Applications"));
    ASSERT_TRUE(BundleFixtures::makeApp(apps + QStringLiteral("/Top.app"), QStringLiteral("com.example.top")));
    ASSERT_TRUE(BundleFixtures::makeApp(apps + QStringLiteral("/Vendor/Inner.app"), QStringLiteral("com.example.inner")));
    ASSERT_TRUE(BundleFixtures::makeApp(apps + QStringLiteral("/Utilities/Tool.app"), QStringLiteral("com.example.tool")));
    // Two folders lie between this bundle and the application folder, while Inner.app and Tool.app
    // have one. The search is expected to go down one folder and no further.
    ASSERT_TRUE(BundleFixtures::makeApp(apps + QStringLiteral("/A/B/Deep.app"), QStringLiteral("com.example.deep")));
    ASSERT_TRUE(BundleFixtures::makeApp(Platform::expandTilde(QStringLiteral("~/Applications/Mine.app")),
                                        QStringLiteral("com.example.mine")));
    Platform::Workspace *w = Platform::Workspace::sharedWorkspace();
    EXPECT_EQ(w->pathForApplicationWithBundleIdentifier(QStringLiteral("com.example.top")), apps + QStringLiteral("/Top.app"));
    EXPECT_EQ(w->pathForApplicationWithBundleIdentifier(QStringLiteral("com.example.inner")),
              apps + QStringLiteral("/Vendor/Inner.app"));
    EXPECT_EQ(w->pathForApplicationWithBundleIdentifier(QStringLiteral("com.example.tool")),
              apps + QStringLiteral("/Utilities/Tool.app"));
    EXPECT_EQ(w->pathForApplicationWithBundleIdentifier(QStringLiteral("com.example.mine")),
              Platform::expandTilde(QStringLiteral("~/Applications/Mine.app")));
    EXPECT_TRUE(w->pathForApplicationWithBundleIdentifier(QStringLiteral("com.example.deep")).isNull());   // too deep
    EXPECT_TRUE(w->pathForApplicationWithBundleIdentifier(QStringLiteral("com.example.none")).isNull());
    // A null identifier gives a null path, the same answer as an identifier that no bundle has.
    EXPECT_TRUE(w->pathForApplicationWithBundleIdentifier(QString()).isNull());
}

TEST(Workspace, ALaunchThatCannotStartSaysWhy)
{
    const QString app = TestSupport::makeTempDir(QStringLiteral("broken")) + QStringLiteral("/Broken.app");
    ASSERT_TRUE(BundleFixtures::makeApp(app, QStringLiteral("com.example.broken")));
    // Only the executable goes; the bundle folder and its Info.plist stay, so the launch fails on
    // the missing program and not on a missing bundle.
    QFile::remove(app + QStringLiteral("/Contents/MacOS/Broken"));
    QString problem;
    EXPECT_FALSE(Platform::Workspace::sharedWorkspace()->launchApplication(app, &problem));
    // Only the bundle's name is required in the message, so its wording can change without
    // breaking this test.
    EXPECT_TRUE(problem.contains(QStringLiteral("Broken.app"))) << problem.toStdString();
}

// The session's file manager shows the items selected, in one call; nothing is
// opened besides.
TEST(Workspace, RevealingItemsAsksTheFileManagerToSelectThem)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    TestSupport::FakeFileManager fileManager;
    ASSERT_TRUE(fileManager.isRunning());
    const QString log = TestSupport::makeTempDir() + QStringLiteral("/opened.txt");
    // The file serves as a tripwire here: if the folders were opened as well, their addresses
    // would be written to it.
    qputenv("VELKORA_OPEN_URL_LOG", QFile::encodeName(log));
    Platform::Workspace *workspace = Platform::Workspace::sharedWorkspace();
    EXPECT_TRUE(workspace->activateFileViewerSelecting(QStringLiteral("/Applications/Big Tool.app")));
    // The first path is repeated at the end, and the items lie in two different folders. One call
    // with two items is expected: the repetition is dropped and the folders are not split into
    // separate calls.
    EXPECT_TRUE(workspace->activateFileViewerSelectingPaths(
        {QStringLiteral("/Applications/A.app"), QStringLiteral("/Users/me/Applications/C.app"), QStringLiteral("/Applications/A.app")}));
    qunsetenv("VELKORA_OPEN_URL_LOG");
    // The outer list has one entry for each call the file manager received, the inner ones hold
    // the items of that call. The space in the first path arrives as %20 because the items are
    // passed as file addresses.
    EXPECT_EQ(fileManager.shownItems(),
              (QList<QStringList>{{QStringLiteral("file:///Applications/Big%20Tool.app")},
                                  {QStringLiteral("file:///Applications/A.app"), QStringLiteral("file:///Users/me/Applications/C.app")}}));
    EXPECT_TRUE(fileManager.shownFolders().isEmpty());
    EXPECT_FALSE(QFile::exists(log));
}

// Without a file manager on the session bus the folders are opened instead.
TEST(Workspace, RevealingItemsWithoutAFileManagerOpensEachFolderOnce)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    const QString log = TestSupport::makeTempDir() + QStringLiteral("/opened.txt");
    qputenv("VELKORA_OPEN_URL_LOG", QFile::encodeName(log));
    Platform::Workspace *workspace = Platform::Workspace::sharedWorkspace();
    // An empty list and a list with only a null path both leave nothing to reveal, so the answer
    // is false. Neither may add a line to the file that is compared at the end.
    EXPECT_FALSE(workspace->activateFileViewerSelectingPaths({}));
    EXPECT_FALSE(workspace->activateFileViewerSelectingPaths({QString()}));
    // Three of the four paths lie in /Applications and one in /Users/me/Applications, so two lines
    // are expected, in the order in which the folders first appear.
    EXPECT_TRUE(workspace->activateFileViewerSelectingPaths(
        {QStringLiteral("/Applications/A.app"), QStringLiteral("/Applications/B.app"), QStringLiteral("/Users/me/Applications/C.app"),
         QStringLiteral("/Applications/A.app")}));
    qunsetenv("VELKORA_OPEN_URL_LOG");
    EXPECT_EQ(TestSupport::readFile(log), QByteArray("file:///Applications\nfile:///Users/me/Applications\n"));
}

// The picture the desktop shows for a bundle follows its Info.plist: asked again
// after the file was rewritten (another icon, the executable gone, the icon
// named no more, the file unreadable), the answer is the new one.
TEST(Workspace, TheIconSourceFollowsTheBundlesInfoPlist)
{
    using Kind = Platform::Workspace::IconSource::Kind;
    const QString app = TestSupport::makeTempDir(QStringLiteral("icons")) + QStringLiteral("/Painter.app");
    const QString contents = app + QStringLiteral("/Contents");
    QDir().mkpath(contents + QStringLiteral("/MacOS"));
    QDir().mkpath(contents + QStringLiteral("/Resources"));
    ASSERT_TRUE(TestSupport::writeFile(contents + QStringLiteral("/MacOS/Painter"), "#!/bin/sh\n"));
    ASSERT_TRUE(TestSupport::writeFile(contents + QStringLiteral("/Resources/One.icns"), "icns"));
    ASSERT_TRUE(TestSupport::writeFile(contents + QStringLiteral("/Resources/Two.icns"), "icns"));
    // Writes to the same path each time, so every case replaces the Info.plist of the one bundle
    // that is asked about.
    const auto writeInfo = [&](const QVariantMap &info) {
        return Platform::plistToFile(info, contents + QStringLiteral("/Info.plist"), Platform::PlistFormat::XML);
    };
    const QString executable = QStringLiteral("CFBundleExecutable"), iconFile = QStringLiteral("CFBundleIconFile");
    struct Case {
        const char *name;
        QVariantMap info;   // empty: an unreadable file
        Kind kind;
        const char *file;   // the icon file's name, when there is one
    };
    // The order matters, because each case must differ from the answer before it, and the return
    // to the first icon shows that no older answer sticks. The icon may be named with or without
    // its extension: One leads to One.icns. A missing executable outweighs an icon that exists, as
    // Two.icns does in the third case.
    const Case cases[] = {
        {"first icon", {{executable, QStringLiteral("Painter")}, {iconFile, QStringLiteral("One")}}, Kind::IconFile, "One.icns"},
        {"another icon", {{executable, QStringLiteral("Painter")}, {iconFile, QStringLiteral("Two.icns")}}, Kind::IconFile, "Two.icns"},
        {"executable missing", {{executable, QStringLiteral("Gone")}, {iconFile, QStringLiteral("Two")}}, Kind::Prohibitory, ""},
        {"no icon named", {{executable, QStringLiteral("Painter")}}, Kind::GenericApplication, ""},
        {"first icon again", {{executable, QStringLiteral("Painter")}, {iconFile, QStringLiteral("One")}}, Kind::IconFile, "One.icns"},
        {"unreadable", {}, Kind::BlankSheet, ""},
    };
    for (const Case &c : cases) {
        if (c.info.isEmpty()) ASSERT_TRUE(TestSupport::writeFile(contents + QStringLiteral("/Info.plist"), "not a list")) << c.name;
        else ASSERT_TRUE(writeInfo(c.info)) << c.name;
        const Platform::Workspace::IconSource source = Platform::Workspace::sharedWorkspace()->iconSourceForFile(app);
        // The kinds are compared as numbers so that a failure prints readable values.
        EXPECT_EQ(int(source.kind), int(c.kind)) << c.name;
        // Only the last part of the path is compared. For the kinds without an icon file the path
        // is expected to be empty, which gives an empty name.
        EXPECT_EQ(QFileInfo(source.file).fileName(), QString::fromLatin1(c.file)) << c.name;
    }
}

// The panes of the Mac's system settings have nothing to open here: the attempt
// is logged with the pane's link and nothing is handed to the desktop.
TEST(Workspace, APaneOfTheSystemSettingsIsLoggedNotOpened)
{
    const QString log = TestSupport::makeTempDir() + QStringLiteral("/opened.txt");
    qputenv("VELKORA_OPEN_URL_LOG", QFile::encodeName(log));
    for (const char *pane : {"x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles",
                             "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation"}) {
        // A new capture for each pane keeps the warning about the first from satisfying the check
        // for the second.
        TestSupport::LogCapture captured;
        EXPECT_FALSE(Platform::Workspace::sharedWorkspace()->openURL(QUrl(QString::fromLatin1(pane)))) << pane;
        // The expected text includes the part after the question mark, so the log tells which pane
        // was asked for.
        EXPECT_TRUE(captured.contains(QStringLiteral("Warning: there is no pane of the system's settings to open here: ") +
                                      QString::fromLatin1(pane)))
            << captured.text().toStdString();
    }
    qunsetenv("VELKORA_OPEN_URL_LOG");
    // The file is expected not to exist at all, which is stricter than finding it empty.
    EXPECT_FALSE(QFile::exists(log));
}
