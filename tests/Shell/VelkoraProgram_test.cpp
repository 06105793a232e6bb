// The desktop program itself, run as a child process with a home folder of its
// own, alerts answered from a script, a session bus of the test's own and every
// service address pointed at a closed port on this computer.
#include "Client/VKCLIProtocol.h"
#include "Platform/Application.h"
#include "Platform/DistributedNotificationCenter.h"
#include "Platform/PropertyList.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProbeBundle.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WithoutRootRights.h"
#include "tests/Shell/DesktopProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <memory>
#include <utility>

namespace {

using namespace DesktopProgramTesting;

class VelkoraProgramTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TestSupport::usePrivateSessionBus()); }
};

QStringList alertLines(const QList<QJsonObject> &alerts)
{
    QStringList out;
    for (const QJsonObject &a : alerts) out << a.value(QStringLiteral("title")).toString() + QStringLiteral(" | ") + a.value(QStringLiteral("message")).toString();
    return out;
}

} // namespace

TEST_F(VelkoraProgramTest, StartsLogsItsLaunchAndEndsCleanlyWhenAskedToQuit)
{
    DesktopProgram program;
    ASSERT_FALSE(QFileInfo::exists(program.supportDir()));
    program.start();
    ASSERT_TRUE(program.waitForLog(launchLine() + QLatin1Char(' ') + kAppDir)) << program.log().toStdString();
    EXPECT_TRUE(QFileInfo(program.supportDir()).isDir());
    ASSERT_TRUE(program.waitUntil([&] {
        const QVariantMap settings = program.settings();
        return settings.value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong() == 2 &&
               !settings.value(QStringLiteral("LaunchedVersions")).toList().isEmpty();
    }));
    EXPECT_EQ(program.settings().value(QStringLiteral("LaunchedVersions")).toList().size(), 1);
    // Started, its window shown, no web page yet: the web engine is not loaded.
    const QByteArray maps = TestSupport::readFile(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    ASSERT_FALSE(maps.isEmpty());
    EXPECT_FALSE(maps.contains("libQt6WebEngine")) << "the web engine is loaded at start";
    // Nor the graphics driver it draws with (the graphics library's vendor part and its driver).
    EXPECT_FALSE(maps.contains("libGLX_") || maps.contains("_dri.so")) << "a graphics driver is loaded at start";
    // Idle, it watches its bundle's place for a move, and nothing that other
    // programs' files coming and going would wake it for: no folder inside the
    // bundle, neither the file system's root nor the temporary folder, and only
    // the bundle's parent for its entries (where the bundle's deletion shows).
    const auto fileId = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? std::pair(quint64(st.st_ino), quint64(st.st_dev))
                                                                    : std::pair(quint64(0), quint64(0));
    };
    const QList<TestSupport::InotifyWatch> watches = TestSupport::inotifyWatches(program.processId());
    const auto watched = [&](const QString &path) {
        const auto [inode, device] = fileId(path);
        for (const TestSupport::InotifyWatch &w : watches)
            if (w.inode == inode && (w.device >> 20) == major(device) && (w.device & 0xfffff) == minor(device)) return &w;
        return static_cast<const TestSupport::InotifyWatch *>(nullptr);
    };
    ASSERT_TRUE(watched(kAppDir)) << "the bundle is not watched for a move";
    EXPECT_FALSE(watched(QStringLiteral("/")));
    // The temporary folder is watched only where it lies above the bundle (for
    // its own moves; the loop below checks that it is not watched for entries).
    if (!kAppDir.startsWith(QDir::tempPath() + QLatin1Char('/'))) { EXPECT_FALSE(watched(QDir::tempPath())); }
    EXPECT_FALSE(watched(kAppDir + QStringLiteral("/Contents")));
    constexpr quint32 kEntries = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;
    const TestSupport::InotifyWatch *parent = watched(QFileInfo(kAppDir).absolutePath());
    for (const TestSupport::InotifyWatch &w : watches)
        if (w.mask & kEntries) EXPECT_EQ(&w, parent) << "a watch for entries on inode " << w.inode;

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_TRUE(program.log().contains(QStringLiteral("Info: Velkora will terminate")));
    EXPECT_EQ(program.settings().value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong(), 0);
    EXPECT_TRUE(program.alerts().isEmpty()) << alertLines(program.alerts()).join(QLatin1Char('\n')).toStdString();
}

// The program keeps out debuggers of its own user from the start: another process
// of that user cannot look into it as into an ordinary process. (Root may look
// into every process: the test runs as an ordinary user.)
TEST_F(VelkoraProgramTest, NoOtherProcessOfItsUserMayLookIntoIt)
{
    if (TestSupport::reranWithoutRootRights()) return;
    const auto readable = [](qint64 pid) { return QFile(QStringLiteral("/proc/%1/environ").arg(pid)).open(QIODevice::ReadOnly); };
    DesktopProgram program;
    program.start();
    ASSERT_TRUE(program.waitForLog(launchLine() + QLatin1Char(' ') + kAppDir)) << program.log().toStdString();
    EXPECT_FALSE(readable(program.processId()));
    QProcess ordinary;
    ordinary.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(ordinary.waitForStarted());
    EXPECT_TRUE(readable(ordinary.processId()));
    ordinary.kill();
    ordinary.waitForFinished();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
}

// A first start shows the welcome wizard and waits for it; so does a start on
// settings that an earlier build stored without ever showing the wizard.
TEST_F(VelkoraProgramTest, AFirstStartShowsTheWelcomeWizardAndWaitsForIt)
{
    const QVariantList earlierLaunch = {QStringLiteral("1.0.0_100_2025-01-02 03:04:05 +0000_/Applications/Velkora.app")};
    struct Case {
        const char *name;
        QVariantMap settings;
        int launches;
    };
    const Case cases[] = {
        {"a new home", {{QStringLiteral("WelcomeAssistantDone"), 0}}, 0},
        {"settings of a build without the wizard",
         {{QStringLiteral("WelcomeAssistantDone"), 1}, {QStringLiteral("FirstStart"), 1},
          {QStringLiteral("LaunchedVersions"), earlierLaunch}},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DesktopProgram program;
        program.writeSettings(c.settings);
        program.start();
        ASSERT_TRUE(program.waitForLog(QStringLiteral("Info: OpenWelcomeWizard"))) << program.log().toStdString();
        ASSERT_TRUE(program.waitUntil([&] { return program.settings().value(QStringLiteral("WelcomeAssistantVersion")).toLongLong() == 1; }));
        EXPECT_EQ(program.settings().value(QStringLiteral("WelcomeAssistantDone")).toLongLong(), 0);
        EXPECT_EQ(program.settings().value(QStringLiteral("FirstStart")).toLongLong(), 0);
        // Start-up waits for the wizard: no launch is recorded.
        EXPECT_FALSE(program.log().contains(QStringLiteral("Info: Velkora launching")));
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(), 0);
        EXPECT_EQ(program.settings().value(QStringLiteral("LaunchedVersions")).toList().size(), c.launches);
        EXPECT_EQ(program.settings().value(QStringLiteral("WelcomeAssistantDone")).toLongLong(), 0);
    }
}

TEST_F(VelkoraProgramTest, AKilledRunIsNoticedAndItsCrashLogReportedAtTheNextStart)
{
    DesktopProgram program;
    program.start();
    ASSERT_TRUE(program.waitForLog(launchLine()));
    ASSERT_TRUE(program.waitUntil([&] {
        return program.settings().value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong() == 2;
    }));
    program.signal(SIGKILL);
    program.waitForExit();
    EXPECT_FALSE(program.log().contains(QStringLiteral("did not shutdown cleanly")));

    // The crash report the system would have written.
    const QString build = infoValue(QStringLiteral("CFBundleVersion"));
    const QString crash = QStringLiteral("Process: Velkora\nVersion: 1.0 (%1)\nThread 0 Crashed: [Velkora scanDidFinish:]\n").arg(build);
    ASSERT_TRUE(TestSupport::writeFile(program.home() + QStringLiteral("/Library/Logs/DiagnosticReports/Velkora_2026-01-02-030405_mac.crash"),
                                       (crash + QStringLiteral("/System/Library/Frameworks/AppKit")).toUtf8()));

    program.start();
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Warning: it seems Velkora did not shutdown cleanly")));
    ASSERT_TRUE(program.waitForLog(launchLine()));
    QString queued;
    ASSERT_TRUE(program.waitUntil([&] {
        for (const QVariant &event : program.settings().value(QStringLiteral("ErrorEvents")).toList())
            if (event.toString().startsWith(QStringLiteral("errorCode 211 info: "))) queued = event.toString();
        return !queued.isEmpty();
    }));
    // "errorCode 211 info: {...} occurredAt: ..."
    const QString details = queued.section(QStringLiteral(" info: "), 1).section(QStringLiteral(" occurredAt: "), 0, 0);
    const QJsonObject info = QJsonDocument::fromJson(details.toUtf8()).object();
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(info.value(QStringLiteral("crashlogsbase64")).toString().toLatin1())).toStdString(), crash.toStdString()) << queued.toStdString();
    EXPECT_FALSE(program.settings().value(QStringLiteral("LastKnownCrashinfo")).toString().isEmpty());
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
}

// A second start hands over to the running instance (see the display tests);
// only when the holder of the program's name does not take the hand-over does it
// refuse to run beside it, and leaves the running one's record of its run alone.
TEST_F(VelkoraProgramTest, ASecondInstanceThatCannotHandOverIsRefused)
{
    DesktopProgram program;
    program.writeSettings({{QStringLiteral("debugDidTerminateUnexpectedly"), 2}});
    // The program's name is held by something that does not reopen.
    ASSERT_TRUE(Platform::Application::registerInstanceName(QStringLiteral("com.ombrisk.Velkora")));
    program.start();
    // This process answers the program's call (with an error) from its event loop.
    ASSERT_TRUE(program.waitUntil([&] { return !program.isRunning(); }));
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_EQ(alertLines(program.alerts()),
              QStringList{QStringLiteral("Velkora Launch Problem | You cannot launch multiple versions of Velkora concurrently.")});
    EXPECT_TRUE(program.log().contains(QStringLiteral("Info: another instance of Velkora is running")));
    EXPECT_FALSE(program.log().contains(QStringLiteral("handed over")));
    EXPECT_FALSE(program.log().contains(QStringLiteral("did not shutdown cleanly")));
    EXPECT_EQ(program.settings().value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong(), 2);
    Platform::Application::unregisterInstanceName(QStringLiteral("com.ombrisk.Velkora"));
}

TEST_F(VelkoraProgramTest, ADamagedSettingsFileIsKeptAsideAndTheProgramStarts)
{
    DesktopProgram program;
    ASSERT_TRUE(TestSupport::writeFile(program.settingsPath(), "bplist00 damaged beyond repair"));
    program.start();
    // Nothing of the settings is left: it starts as on a first start, with the
    // welcome wizard.
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Info: OpenWelcomeWizard")));
    EXPECT_TRUE(program.log().contains(QStringLiteral("Error: the settings file ") + program.settingsPath() +
                                       QStringLiteral(" could not be read")));
    const QStringList aside = QDir(QFileInfo(program.settingsPath()).absolutePath())
                                  .entryList({QStringLiteral("com.ombrisk.Velkora.plist.damaged-*")}, QDir::Files);
    EXPECT_EQ(aside.size(), 1);
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_EQ(program.settings().value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong(), 0);
}

TEST_F(VelkoraProgramTest, ALogFileThatCannotBeWrittenIsReportedAndTheProgramStarts)
{
    DesktopProgram program;
    // A folder where the log file belongs: it cannot be opened for writing.
    ASSERT_TRUE(QDir().mkpath(program.supportDir() + QStringLiteral("/Velkora.log")));
    program.start();
    ASSERT_TRUE(program.waitUntil([&] { return !program.settings().value(QStringLiteral("LaunchedVersions")).toList().isEmpty(); }));
    QStringList ring;
    const QVariantMap settings = program.settings();
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        if (it.key().startsWith(QStringLiteral("marlolib_asl_lev3_"))) ring << it.value().toString();
    EXPECT_TRUE(ring.join(QLatin1Char('\n')).contains(QStringLiteral("could not open file ") + program.supportDir() +
                                                      QStringLiteral("/Velkora.log for log file usage")))
        << ring.join(QLatin1Char('\n')).toStdString();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
}

TEST_F(VelkoraProgramTest, ASystemBeforeVenturaIsRefused)
{
    DesktopProgram program;
    program.start({QStringLiteral("VELKORA_MACOS_VERSION=12.6")});
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_TRUE(alertLines(program.alerts()).contains(QStringLiteral("Velkora Launch Problem | Velkora 3 requires macOS 13 'Ventura'")))
        << alertLines(program.alerts()).join(QLatin1Char('\n')).toStdString();
}

TEST_F(VelkoraProgramTest, ATranslocatedCopyIsRefusedBeforeAnythingStarts)
{
    DesktopProgram program;
    const QString copy = program.dir() + QStringLiteral("/AppTranslocation/4B1C/d/Velkora.app/Contents");
    ASSERT_TRUE(QDir().mkpath(copy + QStringLiteral("/MacOS")));
    ASSERT_TRUE(QFile::copy(kAppDir + QStringLiteral("/Contents/Info.plist"), copy + QStringLiteral("/Info.plist")));
    ASSERT_TRUE(QFile::copy(kAppDir + QStringLiteral("/Contents/MacOS/Velkora"), copy + QStringLiteral("/MacOS/Velkora")));
    program.start({}, copy + QStringLiteral("/MacOS/Velkora"));
    EXPECT_EQ(program.waitForExit(), 0);
    const QStringList shown = alertLines(program.alerts());
    ASSERT_EQ(shown.size(), 1) << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(shown.first().startsWith(QStringLiteral("Velkora Launch Problem | Velkora is affected by a macOS security feature called 'quarantining'")));
    EXPECT_TRUE(shown.first().endsWith(kNowhere + QStringLiteral("velkora/faq.html#QUARANTINE")));
    EXPECT_FALSE(program.log().contains(QStringLiteral("Velkora launching")));
    EXPECT_FALSE(program.settings().contains(QStringLiteral("LaunchedVersions")));
}

// The client waits for the program's answer, but not for a program that is gone.
TEST_F(VelkoraProgramTest, TheClientStopsWaitingWhenTheProgramEndsBeforeAnswering)
{
    DesktopProgram program;
    program.start();
    ASSERT_TRUE(program.waitUntil([&] {
        return Platform::Application::instanceNameOwnerProcessIdentifier(VKCLIProtocol::listenerBusName) == program.processId();
    }));
    // The program hears nothing from now on.
    program.signal(SIGSTOP);
    auto *center = Platform::DistributedNotificationCenter::defaultCenter();
    bool requested = false;
    const auto token = center->addObserver(VKCLIProtocol::scanRequest, QString(),
                                           [&](const Platform::DistributedNotification &) { requested = true; });
    auto client = program.startClient({QStringLiteral("scan"), QStringLiteral("--quiet")});
    ASSERT_TRUE(program.waitUntil([&] { return requested; }));
    center->removeObserver(token);
    program.signal(SIGKILL);
    ASSERT_TRUE(client->waitForFinished(30000));
    EXPECT_EQ(client->exitCode(), 255);
    EXPECT_EQ(QString::fromUtf8(client->readAllStandardOutput()), QStringLiteral("Velkora.app stopped before answering!\n"));
}

// Without a desktop program in this session the client starts the one that
// carries it, waits for it to listen, and has its scan run there.
TEST_F(VelkoraProgramTest, TheClientStartsTheProgramWhenNoneRuns)
{
    DesktopProgram program;
    // The client waits for the program it starts at the real pace: loading the
    // program (with its web engine) takes longer than a shortened wait allows.
    auto client = program.startClient({QStringLiteral("scan"), QStringLiteral("--quiet")}, {QStringLiteral("VELKORA_TIME_SCALE=1")});
    ASSERT_TRUE(client->waitForFinished(90000));
    const QStringList lines = QString::fromUtf8(client->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("Waiting for Velkora.app to open..."));
    EXPECT_EQ(lines.last(), QStringLiteral("Done Scanning."));
    EXPECT_TRUE(program.log().contains(launchLine()));

    // The program keeps running after the client; this test ends it.
    const qint64 started = Platform::Application::instanceNameOwnerProcessIdentifier(QStringLiteral("com.ombrisk.Velkora"));
    ASSERT_NE(started, 0);
    EXPECT_EQ(Platform::Application::instanceNameOwnerProcessIdentifier(VKCLIProtocol::listenerBusName), started);
    ::kill(pid_t(started), SIGTERM);
    EXPECT_TRUE(program.waitUntil([] {
        return Platform::Application::instanceNameOwnerProcessIdentifier(QStringLiteral("com.ombrisk.Velkora")) == 0;
    }));
}

// An update the previous run was killed in the middle of (the installed bundle
// moved aside, the new one not yet in its place; the journal, written by hand
// here, records both, where they lie and which they are) is undone at the next start, before anything else looks at
// the application: it is back in its place, and the update's copies are gone.
TEST_F(VelkoraProgramTest, AnUpdateInterruptedByAKillIsUndoneAtTheNextStart)
{
    DesktopProgram program;
    const QString installed = program.dir() + QStringLiteral("/root/Applications/Foo.app");
    const QString oldFolder = program.home() + QStringLiteral("/.TemporaryItems/Foo");
    const QString newFolder = program.home() + QStringLiteral("/.TemporaryItems/Foo (Incomplete Update)");
    for (const auto &[folder, version] : {std::pair{oldFolder, QByteArray("1.0")}, std::pair{newFolder, QByteArray("1.1")}}) {
        QDir().mkpath(folder + QStringLiteral("/Foo.app/Contents"));
        ASSERT_TRUE(TestSupport::writeFile(folder + QStringLiteral("/Foo.app/Contents/Info.plist"), "<plist>" + version + "</plist>"));
    }
    QDir().mkpath(QFileInfo(installed).absolutePath());
    const QString journals = program.supportDir() + QStringLiteral("/SwapJournal");
    QDir().mkpath(journals);
    // Each item's folder as the system names it, and the identities ("<device> <inode>") of the folders and bundles.
    const auto folder = [](const QString &path) { return QFileInfo(path).canonicalFilePath().toUtf8(); };
    const auto identity = [](const QString &path) {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino));
    };
    const QString installedFolder = QFileInfo(installed).absolutePath();
    ASSERT_TRUE(TestSupport::writeFile(
        journals + QStringLiteral("/0d6f1c52-3a8e-4b8e-a2b4-8f7d3c1e9b20.swapjournal"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>aside</key>\n\t<string>" + oldFolder.toUtf8() + "/Foo.app</string>\n"
        "\t<key>asideFolder</key>\n\t<string>" + folder(oldFolder) + "</string>\n"
        "\t<key>asideFolderIdentity</key>\n\t<string>" + identity(oldFolder) + "</string>\n"
        "\t<key>installed</key>\n\t<string>" + installed.toUtf8() + "</string>\n"
        "\t<key>installedFolder</key>\n\t<string>" + folder(installedFolder) + "</string>\n"
        "\t<key>installedFolderIdentity</key>\n\t<string>" + identity(installedFolder) + "</string>\n"
        "\t<key>installedIdentity</key>\n\t<string>" + identity(oldFolder + QStringLiteral("/Foo.app")) + "</string>\n"
        "\t<key>leftovers</key>\n\t<array>\n\t\t<string>" + newFolder.toUtf8() + "</string>\n\t\t<string>"
        + oldFolder.toUtf8() + "</string>\n\t</array>\n"
        "\t<key>replacement</key>\n\t<string>" + newFolder.toUtf8() + "/Foo.app</string>\n"
        "\t<key>replacementFolder</key>\n\t<string>" + folder(newFolder) + "</string>\n"
        "\t<key>replacementFolderIdentity</key>\n\t<string>" + identity(newFolder) + "</string>\n"
        "\t<key>replacementIdentity</key>\n\t<string>" + identity(newFolder + QStringLiteral("/Foo.app")) + "</string>\n"
        "</dict>\n</plist>\n"));

    program.start();
    ASSERT_TRUE(program.waitForLog(QStringLiteral("interrupted update of ") + installed)) << program.log().toStdString();
    EXPECT_EQ(TestSupport::readFile(installed + QStringLiteral("/Contents/Info.plist")), QByteArray("<plist>1.0</plist>"));
    EXPECT_FALSE(QFileInfo::exists(newFolder));
    EXPECT_FALSE(QFileInfo::exists(oldFolder));
    EXPECT_TRUE(TestSupport::fileNames(journals).isEmpty());
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
}

TEST_F(VelkoraProgramTest, TheBackupFoldersAreMadeShortlyAfterLaunch)
{
    DesktopProgram program;
    program.start();
    const QString old = program.supportDir() + QStringLiteral("/OldAppBackups");
    const QString downloads = program.supportDir() + QStringLiteral("/NewDownloadBackups");
    EXPECT_TRUE(program.waitUntil([&] { return QFileInfo(old).isDir() && QFileInfo(downloads).isDir(); }));
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
}

TEST_F(VelkoraProgramTest, ABackupFolderThatCannotBeMadeIsFatal)
{
    DesktopProgram program;
    // A link to nowhere stands where the default folder would go.
    QDir().mkpath(program.supportDir());
    const QString old = program.supportDir() + QStringLiteral("/OldAppBackups");
    ASSERT_TRUE(QFile::link(program.dir() + QStringLiteral("/missing/folder"), old));
    program.start();
    EXPECT_EQ(program.waitForExit(), 1);
    const QStringList shown = alertLines(program.alerts());
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), QStringLiteral("Velkora | The backup folder does not exist and cannot be created. This is a fatal error. "
                                           "Please repair permissions for your Library folder.\n\n") + old + QLatin1Char('/'));
}

// The web views' module finds everything it needs of the program's own code in
// the program: loaded into it with every symbol bound at once, nothing is
// missing.
TEST_F(VelkoraProgramTest, TheWebViewModuleFindsAllItNeedsInTheProgram)
{
    const QString module = kAppDir + QStringLiteral("/Contents/PlugIns/libVelkoraWebViews.so");
    ASSERT_TRUE(QFileInfo::exists(module));
    const TestSupport::ProcessResult run =
        TestSupport::runProgram(kAppDir + QStringLiteral("/Contents/MacOS/Velkora"), {QStringLiteral("--version")},
                                {QStringLiteral("LD_BIND_NOW=1"), QStringLiteral("LD_PRELOAD=") + module});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith("Velkora ")) << run.out.toStdString();
    // The program itself does not link the web engine.
    const TestSupport::ProcessResult plain = TestSupport::runProgram(
        kAppDir + QStringLiteral("/Contents/MacOS/Velkora"), {QStringLiteral("--version")}, {QStringLiteral("LD_TRACE_LOADED_OBJECTS=1")});
    EXPECT_FALSE(plain.out.contains("libQt6WebEngine")) << plain.out.toStdString();
    // Nor the transfer library, which its first transfer loads.
    EXPECT_FALSE(plain.out.contains("libcurl")) << plain.out.toStdString();
}
