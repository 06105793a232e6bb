// The privileged helper tool and its client: the tool runs as a child of the test
// (which runs as root, as CI does), on a socket in a root-owned folder; clients of
// other users run as the probe program under setpriv. Installed bundles lie in the
// test's Mac root, below its "/Applications".
#include "Installation/PrivilegedInstallHelper.h"
#include "DataModel/AppInfo.h"
#include "Installation/InstallerRoad.h"

#include "Installation/InstallToolLimits.h"
#include "Installation/PrivilegedTools/BundleSwap.h"
#include "Installation/PrivilegedTools/CallerFiles.h"
#include "Installation/PrivilegedTools/ConnectionLimits.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Installation/PrivilegedTools/RequestRules.h"
#include "Installation/PrivilegedTools/SignedUpdate.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Description.h"
#include "Installation/PrivilegedRoutes.h"
#include "Installation/UpdateProgress.h"
#include "Platform/ChildProcess.h"
#include "Platform/Progress.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PackageFixtures.h"
#include "tests/support/SelfUpdateFixtures.h"
#include "tests/support/StandInServer.h"
#include "Platform/EmbeddedInfoPlist.h"
#include "Platform/FileCopy.h"
#include "Platform/FolderDescriptors.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/ServiceManagement.h"
#include "Platform/Volumes.h"
#include "Platform/XPCConnection.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/Installation/UpdateFixture.h"
#include "tests/Inventory/SignatureFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace TestSupport;

namespace {

const QString kTool = QStringLiteral(VELKORA_APP_DIR "/Contents/Library/LaunchServices/com.ombrisk.VelkoraPrivilegedInstallHelperTool");
const QString kInstaller = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/installer");
constexpr uid_t kNobody = 65534;
constexpr uid_t kStranger = 65533;

QString makeSharedFolder()
{
    char templ[] = "/tmp/velkora-helper-XXXXXX";
    const char *made = ::mkdtemp(templ);
    if (!made) return {};
    ::chmod(made, 0755);
    return QString::fromLocal8Bit(made);
}

// The signer of the test's bundles, unless a test signs them itself.
const QString kFooSigner = QStringLiteral("Foo Co (TEAMF00000)");

// A bundle of the version and owner; its executable signed by the signer (none: unsigned).
void makeBundle(const QString &path, const QString &version, uid_t owner,
                const QByteArray &identifier = "com.example.foo", const QString &signer = kFooSigner)
{
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    writeFile(path + QStringLiteral("/Contents/Info.plist"),
              "<plist><dict><key>CFBundleIdentifier</key><string>" + identifier + "</string><key>CFBundleVersion</key><string>"
                  + version.toUtf8() + "</string><key>CFBundleExecutable</key><string>Foo</string></dict></plist>");
    writeFile(path + QStringLiteral("/Contents/MacOS/Foo"),
              QByteArray(200000, 'x') + (signer.isEmpty() ? QByteArray() : developerIDSignature(signer)));
    for (const QString &p : {path, path + QStringLiteral("/Contents"), path + QStringLiteral("/Contents/MacOS"),
                             path + QStringLiteral("/Contents/Info.plist"), path + QStringLiteral("/Contents/MacOS/Foo")})
        ::chown(QFile::encodeName(p).constData(), owner, owner);
}

QString versionOf(const QString &bundle) { return QString::fromUtf8(readFile(bundle + QStringLiteral("/Contents/Info.plist"))); }

// The bundle of an executable the suite's tool serves, as the installed program's.
QString programBundle() { return Platform::macPath(QStringLiteral("/Applications/Velkora.app")); }

// Gives the item and everything below it (links themselves) to the owner.
void giveTree(const QString &path, uid_t owner)
{
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    ::lchown(QFile::encodeName(path).constData(), owner, owner);
    while (it.hasNext()) ::lchown(QFile::encodeName(it.next()).constData(), owner, owner);
}

// A build of the program (SelfUpdateFixtures::writeProgram) whose every item belongs to the owner.
void makeProgram(const QString &path, const QString &version, const QString &build, const QString &publicKey, uid_t owner,
                 const QByteArray &code, const QString &identifier = QStringLiteral("com.ombrisk.Velkora"))
{
    ASSERT_TRUE(SelfUpdateFixtures::writeProgram(path, {version, build}, publicKey, code, identifier));
    giveTree(path, owner);
}

QString infoValue(const QString &bundle, const QString &key)
{
    return Platform::plistFromFile(bundle + QStringLiteral("/Contents/Info.plist")).toMap().value(key).toString();
}

uid_t ownerOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// The items below the folder (and the folder) that do not belong to root.
QStringList notRootsIn(const QString &folder)
{
    QStringList found;
    if (ownerOf(folder) != 0) found << folder;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString item = it.next();
        if (ownerOf(item) != 0) found << item;
    }
    return found;
}

// A listening socket of this process at the path; -1 on failure.
int listenOn(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path) - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) return -1;
    return fd;
}

bool waitForSocket(const QString &path)
{
    for (int i = 0; i < 500; ++i) {
        if (Platform::isRootControlledSocket(path)) return true;
        ::usleep(10000);
    }
    return false;
}

// A folder root owns and alone may change, made with the folders above it.
QString rootFolder(const QString &path)
{
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// A folder of the user.
QString usersFolder(const QString &path, uid_t user)
{
    QDir().mkpath(path);
    ::chown(QFile::encodeName(path).constData(), user, user);
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// Reads the process's output into *output until it holds the text, the process
// has ended, or 30 seconds have passed; whether it holds the text.
bool readUntil(Platform::ChildProcess &process, QByteArray *output, const QByteArray &text)
{
    for (int i = 0; i < 300 && !output->contains(text); ++i) {
        if (process.readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { *output += bytes; }, {}, 100))
            break;
    }
    return output->contains(text);
}

// A process the test started, ended by SIGTERM when the test ends.
struct Stopped {
    Platform::ChildProcess *process;
    ~Stopped()
    {
        if (!process) return;
        process->sendSignal(SIGTERM);
        process->waitForExit(5000);
    }
};

// One running tool, stopped by the test that started it; its socket goes with it,
// so that a tool started after it at the same path is not taken to listen before it does.
struct RunningTool {
    std::unique_ptr<Platform::ChildProcess> process;
    QString socket;

    bool start(const QStringList &arguments, const QString &socketPath)
    {
        socket = socketPath;
        process = std::make_unique<Platform::ChildProcess>();
        return process->start(QStringList{arguments}, Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Null) && waitForSocket(socketPath);
    }
    ~RunningTool()
    {
        if (!process) return;
        process->sendSignal(SIGTERM);
        process->waitForExit(5000);
        QFile::remove(socket);
    }
};

// Stops the tool and returns what it logged, all of it.
QByteArray stopAndReadLog(RunningTool &tool)
{
    tool.process->sendSignal(SIGTERM);
    QByteArray log;
    tool.process->readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { log += bytes; }, {});
    return log;
}

class PrivilegedHelper : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The tool accepts only callers that run a file only root can change.
        for (const QString &program : {probePath(QStringLiteral("privileged_helper_probe")), Platform::executablePath()}) {
            QString why;
            if (!Platform::isRootControlledFile(program, &why)) unusable = why;
        }
        shared = makeSharedFolder();
        QDir().mkpath(shared + QStringLiteral("/run"));
        ::chmod(QFile::encodeName(shared + QStringLiteral("/run")).constData(), 0755);
        tool = new RunningTool;
        ASSERT_TRUE(tool->start({kTool, QStringLiteral("--socket"), shared + QStringLiteral("/run/helper.sock"),
                                 QStringLiteral("--allow-user"), QString::number(kNobody), QStringLiteral("--allow-user"),
                                 QStringLiteral("0"), QStringLiteral("--installer"), kInstaller, QStringLiteral("--allow-executable"),
                                 probePath(QStringLiteral("privileged_helper_probe")), QStringLiteral("--allow-executable"),
                                 Platform::executablePath(), QStringLiteral("--allow-executable"),
                                 programBundle() + QStringLiteral("/Contents/MacOS/Velkora")},
                                shared + QStringLiteral("/run/helper.sock")));
    }
    static void TearDownTestSuite()
    {
        delete tool;
        tool = nullptr;
        QDir(shared).removeRecursively();
    }
    void SetUp() override
    {
        if (!unusable.isEmpty()) GTEST_SKIP() << "the test programs can be changed by other users than root: " << unusable.toStdString();
        marlo::setDefaultString(QStringLiteral("PrivilegedHelperSocketPath"), tool->socket);
        PrivilegedInstallHelper::resetCachesForTesting();
        work = rootFolder(shared + QStringLiteral("/") + QString::number(++counter));
        rootFolder(Platform::macRoot());
        // Other users pass through to the installed bundles, as through "/".
        ::chmod(QFile::encodeName(QFileInfo(Platform::macRoot()).absolutePath()).constData(), 0711);
        rootFolder(Platform::macPath(QStringLiteral("/Applications")));
        apps = rootFolder(Platform::macPath(QStringLiteral("/Applications/")) + QString::number(counter));
    }
    void TearDown() override
    {
        marlo::removeDefault(QStringLiteral("PrivilegedHelperSocketPath"));
        marlo::removeDefault(QStringLiteral("PrivilegedHelperConnectionTestParam"));
        marlo::removeDefault(QStringLiteral("InstallToolSilenceLimit"));
        PrivilegedInstallHelper::setBundledToolPathForTesting(QString());
    }

    // Starts a helper tool of the test's own, on a socket in the test's folder,
    // serving the probe run as nobody, with `options` added and `environment` set
    // for it, run through `launcher` where one is given; false when it does not
    // come up.
    bool startOwnTool(RunningTool *own, const QStringList &options = {}, const QStringList &environment = {},
                      const QStringList &launcher = {})
    {
        QStringList arguments;
        if (!environment.isEmpty()) arguments << QStringLiteral("/usr/bin/env") << environment;
        arguments << launcher << kTool << QStringLiteral("--socket") << rootFolder(work + QStringLiteral("/run")) + QStringLiteral("/helper.sock")
                  << QStringLiteral("--allow-user") << QString::number(kNobody) << options << QStringLiteral("--allow-executable")
                  << probePath(QStringLiteral("privileged_helper_probe"));
        return own->start(arguments, arguments.at(arguments.indexOf(QStringLiteral("--socket")) + 1));
    }

    // Runs the probe as the user, with a home folder of its own and without the
    // loader's variables (unless the test gives them).
    ProcessResult probeAs(uid_t user, const QStringList &arguments, const QString &probe = QString(),
                          const QStringList &environment = {})
    {
        const QString home = work + QStringLiteral("/home-") + QString::number(user);
        QDir().mkpath(home);
        ::chown(QFile::encodeName(home).constData(), user, user);
        return runProgram(QStringLiteral("/usr/bin/setpriv"),
                          QStringList{QStringLiteral("--reuid=") + QString::number(user),
                                      QStringLiteral("--regid=") + QString::number(user), QStringLiteral("--clear-groups"),
                                      probe.isEmpty() ? probePath(QStringLiteral("privileged_helper_probe")) : probe}
                              << arguments,
                          QStringList{QStringLiteral("HOME=") + home, QStringLiteral("VELKORA_ROOT"), QStringLiteral("XDG_RUNTIME_DIR"),
                                      QStringLiteral("VELKORA_TIME_SCALE=0"), QStringLiteral("LD_PRELOAD"), QStringLiteral("LD_AUDIT"),
                                      QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("GCONV_PATH")}
                              + environment);
    }

    // Starts the probe as the user as probeAs runs it, without waiting for it; its
    // standard input is a pipe of the test's.
    std::unique_ptr<Platform::ChildProcess> startProbeAs(uid_t user, const QStringList &arguments)
    {
        const QString home = work + QStringLiteral("/home-") + QString::number(user);
        QDir().mkpath(home);
        ::chown(QFile::encodeName(home).constData(), user, user);
        auto probe = std::make_unique<Platform::ChildProcess>();
        QStringList command{QStringLiteral("/usr/bin/env")};
        for (const char *name : {"VELKORA_ROOT", "XDG_RUNTIME_DIR", "LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH", "GCONV_PATH"})
            command << QStringLiteral("-u") << QLatin1String(name);
        command << QStringLiteral("HOME=") + home << QStringLiteral("VELKORA_TIME_SCALE=0") << QStringLiteral("/usr/bin/setpriv")
                << QStringLiteral("--reuid=") + QString::number(user) << QStringLiteral("--regid=") + QString::number(user)
                << QStringLiteral("--clear-groups") << probePath(QStringLiteral("privileged_helper_probe"));
        if (!probe->start(command + arguments, Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Pipe))
            return nullptr;
        return probe;
    }

    static QString shared;
    static QString unusable;
    static RunningTool *tool;
    static int counter;
    QString work;
    QString apps;   // an install folder of the test's own
};

QString PrivilegedHelper::shared;
QString PrivilegedHelper::unusable;
RunningTool *PrivilegedHelper::tool = nullptr;
int PrivilegedHelper::counter = 0;

} // namespace

TEST_F(PrivilegedHelper, AnswersTheConnectionTestWithItsDiskAccess)
{
    EXPECT_TRUE(PrivilegedInstallHelper::recheckWorkingInstallation());
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("cachedConnectionTestResponseValue")), 2);
    EXPECT_TRUE(PrivilegedInstallHelper::isResponding());
    EXPECT_TRUE(PrivilegedInstallHelper::isHavingFDA());
    // Not installed (no job on this Mac root), so not working, although it answers.
    EXPECT_FALSE(PrivilegedInstallHelper::isWorking());

    // The shared text is the one the tool expects; another one gets no usable answer.
    marlo::setDefaultString(QStringLiteral("PrivilegedHelperConnectionTestParam"), QStringLiteral("SomethingElse"));
    EXPECT_FALSE(PrivilegedInstallHelper::recheckWorkingInstallation());
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("cachedConnectionTestResponseValue")), 0);
}

TEST_F(PrivilegedHelper, SwapsABundleWithProgress)
{
    const QString installed = apps + QStringLiteral("/Foo.app");
    const QString fresh = work + QStringLiteral("/new/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    makeBundle(fresh, QStringLiteral("2.0"), 0);
    ::lsetxattr(QFile::encodeName(fresh).constData(), BundleSwap::kQuarantineAttribute, "0081;x", 6, 0);

    PrivilegedInstallHelper helper;
    QList<double> seen;
    std::optional<Platform::Error> error;
    ASSERT_TRUE(helper.updateAppAtURL(installed, installed, fresh, true, [&](double p) { seen << p; }, &error))
        << (error ? error->description().toStdString() : std::string());
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    // What the polls saw before the reply: rising percentages.
    for (qsizetype i = 0; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], i ? seen[i - 1] : 0.0);
        EXPECT_LE(seen[i], 100.0);
    }
    char value[16];
    EXPECT_LT(::lgetxattr(QFile::encodeName(installed).constData(), BundleSwap::kQuarantineAttribute, value, sizeof value), 0);
    // Nothing is left beside it.
    EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Foo.app")});
}

TEST_F(PrivilegedHelper, SwapsForAnotherUserIntoARootOwnedFolder)
{
    const QString installed = apps + QStringLiteral("/Foo.app");
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    makeBundle(installed, QStringLiteral("1.0"), 0);
    makeBundle(download + QStringLiteral("/Foo.app"), QStringLiteral("2.0"), kNobody);

    const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("swap"), installed, installed,
                                              download + QStringLiteral("/Foo.app")});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    // The installed bundle keeps its owner, not the downloader's.
    EXPECT_EQ(ownerOf(installed), 0u);
    EXPECT_EQ(ownerOf(installed + QStringLiteral("/Contents/MacOS/Foo")), 0u);
}

// The tool's log holds one line for each refusal: a line break in a path the
// caller names is written escaped, so that the caller adds no line of its own.
TEST_F(PrivilegedHelper, ACallerWritesNoLineOfItsOwnIntoTheLog)
{
    const QString socket = rootFolder(work + QStringLiteral("/run")) + QStringLiteral("/helper.sock");
    Platform::ChildProcess logged;
    ASSERT_TRUE(logged.start({kTool, QStringLiteral("--socket"), socket, QStringLiteral("--allow-user"), QString::number(kNobody),
                              QStringLiteral("--allow-executable"), probePath(QStringLiteral("privileged_helper_probe"))},
                             Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Null));
    ASSERT_TRUE(waitForSocket(socket));
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    makeBundle(download + QStringLiteral("/Foo.app"), QStringLiteral("2.0"), kNobody);
    const QString forged = apps + QStringLiteral("/Foo\nupdated Bar.app from the signed archive Bar.zip for pid 1\n.app");
    const ProcessResult r = probeAs(kNobody, {QStringLiteral("raw-swap"), socket, forged, forged, download + QStringLiteral("/Foo.app")});
    EXPECT_TRUE(r.out.startsWith("no refused (21)")) << r.out.constData() << r.err.constData();
    logged.sendSignal(SIGTERM);
    QByteArray log;
    logged.readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { log += bytes; }, {});
    const QList<QByteArray> lines = log.split('\n');
    const auto refusal = std::find_if(lines.begin(), lines.end(), [](const QByteArray &line) { return line.startsWith("refused "); });
    ASSERT_NE(refusal, lines.end()) << log.constData();
    EXPECT_TRUE(refusal->contains("/Foo\\x0aupdated Bar.app from")) << log.constData();
    for (const QByteArray &line : lines) EXPECT_FALSE(line.startsWith("updated ")) << log.constData();
}

// A bundle the update moves goes under its new name beside itself, into a folder
// below an install folder or into another install folder, as the caller asks.
TEST_F(PrivilegedHelper, MovesABundleBesideItselfOrIntoAnInstallFolder)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString panes = rootFolder(Platform::macPath(QStringLiteral("/Library/PreferencePanes")));
    const struct {
        const char *name;
        QString destination;
    } cases[] = {
        {"under a new name beside itself", apps + QStringLiteral("/Foo Pro.app")},
        {"into a folder of an install folder", rootFolder(apps + QStringLiteral("/Tools")) + QStringLiteral("/Foo.app")},
        {"into another install folder", panes + QStringLiteral("/Foo%1.app").arg(counter)},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString installed = apps + QStringLiteral("/Foo.app");
        makeBundle(installed, QStringLiteral("1.0"), 0);
        const QString fresh = usersFolder(download + QStringLiteral("/%1").arg(++n), kNobody) + QStringLiteral("/Foo.app");
        makeBundle(fresh, QStringLiteral("2.0"), kNobody);
        const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("swap"), installed, c.destination, fresh});
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
        EXPECT_TRUE(versionOf(c.destination).contains(QLatin1String("2.0")));
        EXPECT_FALSE(QFileInfo::exists(installed));
        EXPECT_EQ(ownerOf(c.destination), 0u);
        Platform::removeItemTree(c.destination);
    }
}

// Only the installed program, run by an allowed user, is served; what shows the
// program's path without being the program is refused, as is a connection that
// the program did not make or does not speak on.
TEST_F(PrivilegedHelper, RefusesCallersThatAreNotTheAllowedProgram)
{
    const QString installed = apps + QStringLiteral("/Foo.app");
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    makeBundle(installed, QStringLiteral("1.0"), 0);
    makeBundle(download + QStringLiteral("/Foo.app"), QStringLiteral("2.0"), kNobody);
    const QString fresh = download + QStringLiteral("/Foo.app");
    const QString allowed = probePath(QStringLiteral("privileged_helper_probe"));
    // The same program at another path (another file), which the allowed user may run.
    const QString copy = work + QStringLiteral("/other-probe");
    ASSERT_TRUE(QFile::copy(allowed, copy));
    ::chmod(QFile::encodeName(copy).constData(), 0755);

    struct Case {
        const char *name;
        uid_t user;
        QString program;
        QStringList arguments;
        int tries;   // races are run several times
    };
    const QStringList swap{tool->socket, QStringLiteral("swap"), installed, installed, fresh};
    const QStringList paths{installed, installed, fresh};
    const Case cases[] = {
        {"another user", kStranger, allowed, swap, 1},
        {"a program at another path", kNobody, copy, swap, 1},
        {"another program mounted over the allowed one in a namespace of its own", kNobody, copy,
         QStringList{QStringLiteral("impostor"), tool->socket, allowed} + paths, 1},
        {"the allowed program started by the connecting process, another one speaking", kNobody, copy,
         QStringList{QStringLiteral("exec-race"), tool->socket, allowed, QStringLiteral("write-later")} + paths, 6},
        {"the allowed program started by the connecting process after it wrote", kNobody, copy,
         QStringList{QStringLiteral("exec-race"), tool->socket, allowed, QStringLiteral("write-first")} + paths, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.tries; ++i) {
            const ProcessResult r = probeAs(c.user, c.arguments, c.program);
            if (r.exitCode == 3 && r.out.startsWith("skip:")) {
                std::printf("[ SKIPPED  ] %s: %s", c.name, r.out.constData());
                break;
            }
            // Closed before the greeting or at the request (what the client reports as 102).
            EXPECT_TRUE(r.out.startsWith("error 102 unknowntype") || r.out.startsWith("closed"))
                << r.out.constData() << r.err.constData();
            ASSERT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
        }
    }

    // The allowed program and user, for comparison.
    ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("test")});
    EXPECT_EQ(r.out.trimmed(), QByteArray("2 1"));
    r = probeAs(kNobody, QStringList{QStringLiteral("raw-swap"), tool->socket} + paths);
    EXPECT_EQ(r.out.trimmed(), QByteArray("ok")) << r.err.constData();
}

// The tool raises the descriptors it may open to its hard limit as it starts: a
// swap holds two for every folder on the way to the item it copies, so a tool
// started with a service's usual soft limit (here the Mac's, 256) still swaps a
// bundle whose folders are nested as deeply as a request may nest them.
TEST_F(PrivilegedHelper, SwapsABundleNestedAsDeeplyAsAllowedWhateverItsSoftDescriptorLimit)
{
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {}, {}, {QStringLiteral("/usr/bin/prlimit"), QStringLiteral("--nofile=256:")}));
    const QByteArray limits = readFile(QStringLiteral("/proc/%1/limits").arg(own.process->pid()));
    const QByteArray openFiles = limits.mid(limits.indexOf("Max open files"), 80).simplified();
    const QList<QByteArray> fields = openFiles.split(' ');
    ASSERT_GE(fields.size(), 5) << limits.constData();
    EXPECT_EQ(fields[3], fields[4]) << openFiles.constData();
    EXPECT_GT(fields[3].toLongLong(), 2 * (RequestRules::kDepthLimit + 1) * 2) << openFiles.constData();

    const QString installed = apps + QStringLiteral("/Foo.app");
    const QString fresh = usersFolder(work + QStringLiteral("/download"), kNobody) + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    makeBundle(fresh, QStringLiteral("2.0"), kNobody);
    // Folders down to the deepest a request allows below the bundle ("Contents" is
    // the first), and a file there.
    QString deepest = fresh + QStringLiteral("/Contents");
    for (int level = 2; level <= RequestRules::kDepthLimit; ++level) deepest += QStringLiteral("/d");
    QDir().mkpath(deepest);
    writeFile(deepest + QStringLiteral("/deepest"), "deep");
    giveTree(fresh, kNobody);
    const ProcessResult r = probeAs(kNobody, {QStringLiteral("raw-swap"), own.socket, installed, installed, fresh});
    EXPECT_EQ(r.out.trimmed(), QByteArray("ok")) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    EXPECT_EQ(readFile(installed + deepest.mid(fresh.size()) + QStringLiteral("/deepest")), QByteArray("deep"));
}

// A swap whose place the tool cannot look at by the rule of the places (the
// tool runs here with fewer descriptors than it needs, from fewer than it
// comes up with to as many as the swap takes) fails with the reason, "failed",
// no refusal; with descriptors enough it goes through.
TEST_F(PrivilegedHelper, ASwapWhosePlaceCannotBeLookedAtFailsAndIsNoRefusal)
{
    const QString installed = apps + QStringLiteral("/Foo.app");
    const QString fresh = usersFolder(work + QStringLiteral("/download"), kNobody) + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    makeBundle(fresh, QStringLiteral("2.0"), kNobody);
    const QByteArray couldNotLook = "no failed (" + QByteArray::number(RequestRules::kCouldNotLook) + "): could not look: ";
    bool swapped = false;
    int lookFailures = 0;
    for (int n = 8; n <= 64 && !swapped; ++n) {
        SCOPED_TRACE(n);
        RunningTool own;
        if (!startOwnTool(&own, {}, {}, {QStringLiteral("/usr/bin/prlimit"), QStringLiteral("--nofile=%1:%1").arg(n)})) continue;
        const ProcessResult r = probeAs(kNobody, {QStringLiteral("raw-swap"), own.socket, installed, installed, fresh});
        swapped = r.out.trimmed() == "ok";
        if (r.out.startsWith(couldNotLook)) {
            ++lookFailures;
            EXPECT_TRUE(r.out.trimmed().endsWith(": " + QByteArray(std::strerror(EMFILE)))) << r.out.constData();
            EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
        }
    }
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    EXPECT_GT(lookFailures, 0);
}

// Every request is held to what an update does: replace a bundle in an install
// folder by a bundle of the same identifier from the caller's own folder, and
// back one up into the caller's own folder. A refused request changes nothing and
// says why.
TEST_F(PrivilegedHelper, RefusesRequestsBeyondAnUpdate)
{
    const QString installed = apps + QStringLiteral("/Foo.app");
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString fresh = download + QStringLiteral("/Foo.app");
    const QString backups = usersFolder(work + QStringLiteral("/backups"), kNobody);
    makeBundle(installed, QStringLiteral("1.0"), 0);
    makeBundle(fresh, QStringLiteral("2.0"), kNobody);
    // Root's things that a caller must not reach.
    const QString secrets = rootFolder(Platform::macPath(QStringLiteral("/Library/Secrets")));
    writeFile(secrets + QStringLiteral("/key"), "secret");
    ::chmod(QFile::encodeName(secrets).constData(), 0700);
    const QString data = rootFolder(apps + QStringLiteral("/Data"));
    writeFile(data + QStringLiteral("/records"), "root's");
    // Another vendor's bundle of root's, with room for plug-ins.
    const QString otherVendors = data + QStringLiteral("/Other.app");
    makeBundle(otherVendors, QStringLiteral("1.0"), 0, "com.example.other");
    rootFolder(otherVendors + QStringLiteral("/Contents/PlugIns"));
    const QString outside = rootFolder(work + QStringLiteral("/elsewhere"));
    makeBundle(outside + QStringLiteral("/Foo.app"), QStringLiteral("1.0"), 0);
    makeBundle(download + QStringLiteral("/Other.app"), QStringLiteral("2.0"), kNobody, "com.example.other");
    makeBundle(download + QStringLiteral("/Mixed.app"), QStringLiteral("2.0"), kNobody);
    writeFile(download + QStringLiteral("/Mixed.app/Contents/Resources/root-owned"), "root's");
    const QString rootsDownload = rootFolder(work + QStringLiteral("/roots-download"));
    makeBundle(rootsDownload + QStringLiteral("/Foo.app"), QStringLiteral("2.0"), 0);
    // Links on the way: a folder of the install folder, the new bundle, the backup folder.
    const QString realApps = rootFolder(apps + QStringLiteral("/Real"));
    makeBundle(realApps + QStringLiteral("/Foo.app"), QStringLiteral("1.0"), 0);
    ASSERT_TRUE(QFile::link(realApps, apps + QStringLiteral("/Linked")));
    ASSERT_EQ(::symlink(QFile::encodeName(rootsDownload + QStringLiteral("/Foo.app")).constData(),
                        QFile::encodeName(download + QStringLiteral("/Link.app")).constData()), 0);
    ASSERT_TRUE(QFile::link(backups, download + QStringLiteral("/backups-link")));
    const QString rootsBackups = rootFolder(work + QStringLiteral("/roots-backups"));

    struct Case {
        const char *name;
        QStringList request;   // the probe's arguments after the socket
        const char *code;      // the refusal's code in the swap's reply
        QString untouched;     // what must stay as it is (its Info.plist or its file)
    };
    const QString swap = QStringLiteral("swap");
    const QString backup = QStringLiteral("backup");
    const Case cases[] = {
        {"swap of a root folder that is no bundle", {swap, data, data, fresh}, "(21)", data + QStringLiteral("/records")},
        {"swap of a bundle outside the install folders",
         {swap, outside + QStringLiteral("/Foo.app"), outside + QStringLiteral("/Foo.app"), fresh}, "(22)",
         outside + QStringLiteral("/Foo.app/Contents/Info.plist")},
        {"a new bundle of another identifier", {swap, installed, installed, download + QStringLiteral("/Other.app")}, "(26)",
         installed + QStringLiteral("/Contents/Info.plist")},
        {"a new bundle holding what is not the caller's", {swap, installed, installed, download + QStringLiteral("/Mixed.app")},
         "(25)", installed + QStringLiteral("/Contents/Info.plist")},
        {"a new bundle in a folder not the caller's", {swap, installed, installed, rootsDownload + QStringLiteral("/Foo.app")},
         "(24)", installed + QStringLiteral("/Contents/Info.plist")},
        {"a destination outside the install folders", {swap, installed, outside + QStringLiteral("/Bar.app"), fresh}, "(22)",
         installed + QStringLiteral("/Contents/Info.plist")},
        {"a destination inside another bundle",
         {swap, installed, otherVendors + QStringLiteral("/Contents/PlugIns/Foo.app"), fresh}, "(27)",
         installed + QStringLiteral("/Contents/Info.plist")},
        {"deleting a tree that is not the installed bundle", {swap, secrets, apps + QStringLiteral("/Foo 2.app"), fresh},
         "(22)", secrets + QStringLiteral("/key")},
        {"a link in the installed bundle's path",
         {swap, apps + QStringLiteral("/Linked/Foo.app"), apps + QStringLiteral("/Linked/Foo.app"), fresh}, "(20)",
         realApps + QStringLiteral("/Foo.app/Contents/Info.plist")},
        {"a link as the new bundle", {swap, installed, installed, download + QStringLiteral("/Link.app")}, "(20)",
         installed + QStringLiteral("/Contents/Info.plist")},
        {"backup of a folder that is no bundle", {backup, secrets, backups + QStringLiteral("/secrets_1.zip"), QStringLiteral("zip")},
         nullptr, secrets + QStringLiteral("/key")},
        {"backup into a folder not the caller's", {backup, installed, rootsBackups + QStringLiteral("/foo_1.0.zip"), QStringLiteral("zip")},
         nullptr, installed + QStringLiteral("/Contents/Info.plist")},
        {"backup through a link", {backup, installed, download + QStringLiteral("/backups-link/foo_1.0.zip"), QStringLiteral("zip")},
         nullptr, installed + QStringLiteral("/Contents/Info.plist")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = readFile(c.untouched);
        ASSERT_FALSE(before.isEmpty());
        const ProcessResult r = probeAs(kNobody, QStringList{tool->socket} + c.request);
        EXPECT_EQ(r.exitCode, 1) << r.out.constData() << r.err.constData();
        if (c.code) {
            EXPECT_TRUE(r.out.contains("error 101 dictionarybuterror refused " + QByteArray(c.code))) << r.out.constData();
        }
        EXPECT_EQ(readFile(c.untouched), before);
        EXPECT_EQ(ownerOf(c.untouched), 0u);
    }
    // Nothing was made or left anywhere.
    EXPECT_FALSE(QFileInfo::exists(apps + QStringLiteral("/Foo 2.app")));
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/Bar.app")));
    EXPECT_EQ(QDir(otherVendors + QStringLiteral("/Contents/PlugIns")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QDir(rootsBackups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Data"), QStringLiteral("Foo.app"), QStringLiteral("Linked"), QStringLiteral("Real")}));

    // A backup made for the caller is read and written with the caller's rights: a
    // bundle with a file only root may read is not backed up, an ordinary one is,
    // and the backup belongs to the caller.
    makeBundle(apps + QStringLiteral("/Locked.app"), QStringLiteral("1.0"), 0);
    writeFile(apps + QStringLiteral("/Locked.app/Contents/Resources/key"), "secret");
    ::chmod(QFile::encodeName(apps + QStringLiteral("/Locked.app/Contents/Resources/key")).constData(), 0600);
    ProcessResult r = probeAs(kNobody, {tool->socket, backup, apps + QStringLiteral("/Locked.app"),
                                        backups + QStringLiteral("/locked_1.0.zip"), QStringLiteral("zip")});
    EXPECT_EQ(r.out.trimmed(), QByteArray("failed"));
    EXPECT_EQ(QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    for (const QString &kind : {QStringLiteral("zip"), QStringLiteral("dmg")}) {
        const QString file = backups + QStringLiteral("/foo_1.0.") + kind;
        r = probeAs(kNobody, {tool->socket, backup, installed, file, kind});
        EXPECT_EQ(r.out.trimmed(), QByteArray("ok")) << kind.toStdString();
        EXPECT_EQ(ownerOf(file), kNobody) << kind.toStdString();
    }
}

TEST_F(PrivilegedHelper, ClientTalksOnlyToASocketOwnedByRoot)
{
    // A socket that another user made.
    const QString path = work + QStringLiteral("/fake.sock");
    const int fd = listenOn(path);
    ASSERT_GE(fd, 0);
    ::chown(QFile::encodeName(path).constData(), kNobody, kNobody);
    marlo::setDefaultString(QStringLiteral("PrivilegedHelperSocketPath"), path);

    EXPECT_FALSE(PrivilegedInstallHelper::recheckWorkingInstallation());
    PrivilegedInstallHelper helper;
    std::optional<Platform::Error> error;
    EXPECT_FALSE(helper.updateAppAtURL(work + QStringLiteral("/a.app"), work + QStringLiteral("/a.app"), work, false,
                                       [](double) {}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 100);   // the connection was given up at once
    ::close(fd);
}

// The client takes a socket for the helper only at the agreed place, when root owns
// it and no one but root can change a folder above it (a sticky folder is fine).
TEST_F(PrivilegedHelper, ASocketCountsAsTheHelperOnlyWhereRootAloneControlsIt)
{
    EXPECT_EQ(HelperNames::defaultSocketPath(), QStringLiteral("/run/velkora/privileged-helper.sock"));
    marlo::removeDefault(QStringLiteral("PrivilegedHelperSocketPath"));
    EXPECT_EQ(PrivilegedInstallHelper::socketPath(), QStringLiteral("/run/velkora/privileged-helper.sock"));

    enum class Kind { Socket, File, LinkToSocket };
    struct Case {
        const char *name;
        Kind kind;
        uid_t socketOwner;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t parentOwner;
        bool expected;
    };
    const Case cases[] = {
        {"root's socket in root's folder", Kind::Socket, 0, 0755, 0, 0, true},
        {"another user's socket", Kind::Socket, kNobody, 0755, 0, 0, false},
        {"folder anyone may change", Kind::Socket, 0, 0777, 0, 0, false},
        {"folder the group may change", Kind::Socket, 0, 0775, 0, 0, false},
        {"sticky folder anyone may use", Kind::Socket, 0, 01777, 0, 0, true},
        {"folder of another user", Kind::Socket, 0, 0755, kNobody, 0, false},
        {"folder above of another user", Kind::Socket, 0, 0755, 0, kNobody, false},
        {"plain file", Kind::File, 0, 0755, 0, 0, false},
        {"link to root's socket", Kind::LinkToSocket, 0, 0755, 0, 0, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString parent = work + QStringLiteral("/case") + QString::number(++n);
        const QString folder = parent + QStringLiteral("/run");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/helper.sock");
        int fd = -1;
        if (c.kind == Kind::File) {
            writeFile(path, "not a socket");
        } else {
            const QString socket = c.kind == Kind::Socket ? path : work + QStringLiteral("/real") + QString::number(n) + QStringLiteral(".sock");
            fd = listenOn(socket);
            ASSERT_GE(fd, 0) << c.name;
            ::chown(QFile::encodeName(socket).constData(), c.socketOwner, c.socketOwner);
            if (c.kind == Kind::LinkToSocket) { ASSERT_TRUE(QFile::link(socket, path)) << c.name; }
        }
        ::chmod(QFile::encodeName(folder).constData(), c.folderMode);
        ::chown(QFile::encodeName(folder).constData(), c.folderOwner, c.folderOwner);
        ::chmod(QFile::encodeName(parent).constData(), 0755);
        ::chown(QFile::encodeName(parent).constData(), c.parentOwner, c.parentOwner);

        EXPECT_EQ(Platform::isRootControlledSocket(path), c.expected) << c.name;
        if (fd >= 0) ::close(fd);
    }
}

// A program file (the administrator tool, the package installer, the helper's
// job) counts as root's only while root owns it and neither its group nor
// others may write it or a folder above it.
TEST_F(PrivilegedHelper, AFileCountsAsRootsOnlyWhileNobodyElseMayWriteIt)
{
    struct Case {
        const char *name;
        mode_t mode;
        uid_t owner;
        mode_t folderMode;
        bool expected;
    };
    const Case cases[] = {
        {"root's file only root may write", 0755, 0, 0755, true},
        {"root's file its group may write", 0775, 0, 0755, false},
        {"root's file others may write", 0757, 0, 0755, false},
        {"root's plain file only root may write", 0644, 0, 0755, true},
        {"root's plain file its group may write", 0664, 0, 0755, false},
        {"another user's file", 0755, kNobody, 0755, false},
        {"root's file in a folder its group may write", 0755, 0, 0775, false},
        {"root's file in a sticky folder anyone may use", 0755, 0, 01777, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = rootFolder(work + QStringLiteral("/files%1").arg(++n));
        const QString path = folder + QStringLiteral("/tool");
        ASSERT_TRUE(writeFile(path, "#!/bin/sh\n"));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);
        QString why;
        EXPECT_EQ(Platform::isRootControlledFile(path, &why), c.expected) << why.toStdString();
    }
}

TEST_F(PrivilegedHelper, AServiceThatFailsEndsTheRequestNotTheProgram)
{
    struct Case {
        const char *name;
        std::function<void(int fd)> serve;   // what the service does with the connection
        QList<qint64> codes;
    };
    const std::vector<Case> cases = {
        {"greets, then says nothing until the time limit",
         [](int fd) {
             Platform::writeXPCMessage(fd, {{QStringLiteral("type"), QStringLiteral("hello")}});
             Platform::readXPCMessage(fd);
             Platform::readXPCMessage(fd);   // until the client goes away
         },
         {102}},
        // Closed before the greeting: the request fails as refused, and the program goes on.
        {"refuses the connection", [](int) {}, {102}},
    };
    marlo::setDefaultObject(QStringLiteral("InstallToolSilenceLimit"), 0.3);
    const QString installed = work + QStringLiteral("/Applications/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = work + QStringLiteral("/service-%1.sock").arg(++index);
        const int listener = listenOn(path);
        ASSERT_GE(listener, 0);
        std::thread server([listener, serve = c.serve] {
            const int fd = ::accept(listener, nullptr, nullptr);
            serve(fd);
            ::close(fd);
        });
        marlo::setDefaultString(QStringLiteral("PrivilegedHelperSocketPath"), path);
        {
            PrivilegedInstallHelper helper;
            std::optional<Platform::Error> error;
            EXPECT_FALSE(helper.updateAppAtURL(installed, installed, installed, false, [](double) {}, &error));
            ASSERT_TRUE(error);
            EXPECT_TRUE(c.codes.contains(error->code())) << error->description().toStdString();
        }
        server.join();
        ::close(listener);
    }
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
}

TEST_F(PrivilegedHelper, MakesAZipBackupForTheCaller)
{
    const QString installed = apps + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    QDir().mkpath(work + QStringLiteral("/backups"));
    const QString backup = work + QStringLiteral("/backups/foo_1.0.zip");
    PrivilegedInstallHelper helper;
    ASSERT_TRUE(helper.makeBackupOfApp(installed, backup, true));
    const QByteArray zip = readFile(backup);
    EXPECT_TRUE(zip.startsWith("PK"));
    EXPECT_TRUE(zip.contains("Foo.app/Contents/Info.plist"));
    // A second backup under the same name is refused, the first stays.
    PrivilegedInstallHelper again;
    EXPECT_FALSE(again.makeBackupOfApp(installed, backup, true));
    EXPECT_EQ(readFile(backup), zip);

    // Without compression the backup is a disk image that attaches again.
    const QString image = work + QStringLiteral("/backups/foo_1.0.dmg");
    PrivilegedInstallHelper imaging;
    ASSERT_TRUE(imaging.makeBackupOfApp(installed, image, false));
    const ProcessResult listed = runProgram(QStringLiteral("/usr/bin/7zz"), {QStringLiteral("l"), QStringLiteral("-thfs"), image});
    EXPECT_TRUE(listed.out.contains("Foo.app/Contents/Info.plist")) << listed.out.constData();
}

TEST_F(PrivilegedHelper, InstallationPutsTheToolAndItsJobInPlace)
{
    PrivilegedInstallHelper::setBundledToolPathForTesting(kTool);
    const QString socket = work + QStringLiteral("/installed.sock");
    marlo::setDefaultString(QStringLiteral("PrivilegedHelperSocketPath"), socket);
    EXPECT_FALSE(PrivilegedInstallHelper::isInstalledFullCheck());

    const auto error = PrivilegedInstallHelper::blessHelper();
    ASSERT_FALSE(error) << error->description().toStdString()
                        << marlo::defaultString(QStringLiteral("privilegedInstallHelperInstallINFO")).toStdString();
    EXPECT_EQ(marlo::defaultString(QStringLiteral("privilegedInstallHelperInstallINFO")), QStringLiteral("SMJobBless"));
    const QString label = HelperNames::label();
    const QString installedTool = Platform::SMPrivilegedToolPath(label);
    EXPECT_TRUE(Platform::isRootControlledFile(installedTool));
    EXPECT_TRUE(Platform::isRootControlledFile(QFileInfo(installedTool).absolutePath() + QStringLiteral("/com.ombrisk.Velkora.Sarnaby")));
    const auto job = Platform::SMJobCopyDictionary(label);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->value(QStringLiteral("ProgramArguments")).toList().value(0).toString(), installedTool);
    EXPECT_TRUE(PrivilegedInstallHelper::isInstalledFullCheck());

    // Already current: nothing to do.
    EXPECT_FALSE(PrivilegedInstallHelper::blessHelper());
    EXPECT_EQ(marlo::defaultString(QStringLiteral("privilegedInstallHelperInstallINFO")), QStringLiteral("NONEED"));

    // The installed tool runs from its job and works for this program.
    QStringList arguments;
    for (const QVariant &a : job->value(QStringLiteral("ProgramArguments")).toList()) arguments << a.toString();
    RunningTool installedService;
    ASSERT_TRUE(installedService.start(arguments, socket));
    PrivilegedInstallHelper::resetCachesForTesting();
    EXPECT_TRUE(PrivilegedInstallHelper::isWorking());

    // A bundle that needs administrator rights now goes through the tool.
    const QString installed = apps + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    makeBundle(work + QStringLiteral("/dl/Foo.app"), QStringLiteral("2.0"), 0);
    Platform::Progress progress;
    QStringList texts;
    QObject::connect(&progress, &Platform::Progress::changed, [&] { texts << updateProgressText(progress); });
    PrivilegedRoutes::Attempt attempt;
    attempt.appPath = installed;
    attempt.progress = &progress;
    const auto routeError = PrivilegedRoutes::installWithAdministratorRights(attempt, installed, work + QStringLiteral("/dl/Foo.app"),
                                                                              true, work + QStringLiteral("/dl"));
    ASSERT_FALSE(routeError) << routeError->description().toStdString();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    // Progress reaches the text only as far as the polls see it before the reply.
    for (const QString &t : texts.mid(0, texts.size() - 1)) EXPECT_TRUE(t.startsWith(QLatin1String("Installing app update "))) << t.toStdString();
    EXPECT_EQ(texts.last(), QStringLiteral("Finished!"));

    // A tool of another version counts as not installed.
    QByteArray bytes = readFile(installedTool);
    const qsizetype at = bytes.indexOf("<key>CFBundleVersion</key><string>");
    ASSERT_GE(at, 0);
    bytes[at + 34] = bytes[at + 34] == '9' ? '8' : '9';
    // The running tool's file cannot be written: a new file takes its place.
    ASSERT_TRUE(writeFile(installedTool + QStringLiteral(".new"), bytes));
    ASSERT_EQ(::rename(QFile::encodeName(installedTool + QStringLiteral(".new")).constData(),
                       QFile::encodeName(installedTool).constData()), 0);
    EXPECT_NE(Platform::embeddedInfoPlist(installedTool).value(QStringLiteral("CFBundleVersion")),
              Platform::embeddedInfoPlist(kTool).value(QStringLiteral("CFBundleVersion")));
    EXPECT_FALSE(PrivilegedInstallHelper::recheckHelperInstalled());
    EXPECT_FALSE(PrivilegedInstallHelper::isWorking());
}

// An installation that cannot write the tool whole (a full disk) fails and leaves
// the tool installed before, its companions and its job as they were.
TEST_F(PrivilegedHelper, AnInstallationThatCannotWriteTheToolWholeLeavesTheOldOne)
{
    const QString label = HelperNames::label();
    const QString installedTool = Platform::SMPrivilegedToolPath(label);
    const QString folder = QFileInfo(installedTool).absolutePath();
    const QString plist = Platform::SMJobPropertyListPath(label);
    const QStringList old{installedTool, folder + QStringLiteral("/") + HelperNames::installedCompanionName(QStringLiteral("Sarnaby")),
                          folder + QStringLiteral("/") + HelperNames::installedCompanionName(QStringLiteral("installer")), plist};
    QDir().mkpath(folder);
    QDir().mkpath(QFileInfo(plist).absolutePath());
    for (const QString &path : old) ASSERT_TRUE(writeFile(path, "old " + QFile::encodeName(path)));
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_GT(QFileInfo(kTool).size(), 65536);

    ProcessResult r;
    {
        FileSizeLimit limit(65536);
        ASSERT_TRUE(limit.active());
        r = runProgram(kTool, {QStringLiteral("--install"), QStringLiteral("--socket"), work + QStringLiteral("/new.sock"),
                               QStringLiteral("--client-user"), QStringLiteral("0"), QStringLiteral("--client-executable"),
                               Platform::executablePath(), QStringLiteral("--bundle"), QStringLiteral(VELKORA_APP_DIR),
                               QStringLiteral("--mac-root"), Platform::macRoot()});
    }
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith("cannot write " + QFile::encodeName(installedTool))) << r.out.constData();
    for (const QString &path : old) EXPECT_EQ(readFile(path), "old " + QFile::encodeName(path)) << path.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    for (const QString &path : old) QFile::remove(path);
}

TEST_F(PrivilegedHelper, InstallsPackagesAndReportsTheInstallersOutput)
{
    const QString macRoot = TestSupport::rootDir();
    const QString package = work + QStringLiteral("/Foo.pkg");
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(package, PackageFixtures::bundlePayload(QStringLiteral("Helped.app"), QStringLiteral("3.0"))));
    {
        PrivilegedInstallHelper helper;
        QList<double> seen;
        std::optional<Platform::Error> error;
        ASSERT_TRUE(helper.installPKGViaApplesInstaller(macRoot + QStringLiteral("/Applications/Helped.app"), package, true,
                                                        package, [&](double p) { seen << p; }, &error));
        EXPECT_TRUE(versionOf(macRoot + QStringLiteral("/Applications/Helped.app")).contains(QLatin1String("3.0")));
    }
    // A package the installer refuses: error 12 with the installer's own text.
    const QString evil = work + QStringLiteral("/Evil.pkg");
    QList<PackageFixtures::PayloadEntry> payload = PackageFixtures::bundlePayload(QStringLiteral("Evil.app"), QStringLiteral("1.0"));
    payload << PackageFixtures::PayloadEntry{QStringLiteral("../../../escaped"), "x"};
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(evil, payload));
    PrivilegedInstallHelper helper;
    std::optional<Platform::Error> error;
    EXPECT_FALSE(helper.installPKGViaApplesInstaller(macRoot + QStringLiteral("/Applications/Evil.app"), evil, true, evil,
                                                     [](double) {}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 12);
    const QString output = error->userInfo().value(QStringLiteral("pkgInstallerOutput")).toString();
    EXPECT_TRUE(output.contains(QLatin1String("The install failed"))) << output.toStdString();
    EXPECT_FALSE(output.startsWith(QLatin1String("pkgInstallerOutput")));
    EXPECT_EQ(error->userInfo().value(QStringLiteral("downloadedFilePath")).toString(), evil);

    // A package that would place something else than a bundle, or outside the
    // install folders, places nothing.
    const QString daemon = work + QStringLiteral("/Daemon.pkg");
    PackageFixtures::Options options;
    options.installLocation = QStringLiteral("/Library/LaunchDaemons");
    QList<PackageFixtures::PayloadEntry> entries = PackageFixtures::bundlePayload(QStringLiteral("Daemon.app"), QStringLiteral("1.0"));
    entries << PackageFixtures::PayloadEntry{QStringLiteral("com.example.daemon.plist"), "<plist/>"};
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(daemon, entries, options));
    PrivilegedInstallHelper placing;
    error.reset();
    EXPECT_FALSE(placing.installPKGViaApplesInstaller(macRoot + QStringLiteral("/Applications/Daemon.app"), daemon, true, daemon,
                                                      [](double) {}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 12);
    EXPECT_TRUE(error->userInfo().value(QStringLiteral("pkgInstallerOutput")).toString().contains(QLatin1String("no bundle in an install folder")));
    EXPECT_FALSE(QFileInfo::exists(macRoot + QStringLiteral("/Library/LaunchDaemons/com.example.daemon.plist")));
    EXPECT_FALSE(QFileInfo::exists(macRoot + QStringLiteral("/Library/LaunchDaemons/Daemon.app")));
}

// A package whose table of contents names an entry longer than a name may be is
// refused by the installer before libarchive reads the table, and the caller
// has the reason: an entry of a 256-byte name places nothing (libarchive's
// writer writes no such name: the table is written by hand), a component of a
// 255-byte name ("<251 bytes>.pkg") installs.
TEST_F(PrivilegedHelper, APackageWithANameLongerThanANameMayBeIsRefusedWithTheReason)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString bundle = apps + QStringLiteral("/Named.app");
    const struct {
        const char *name;
        std::function<bool(const QString &)> write;
        bool installs;
    } cases[] = {
        {"a name of 256 bytes",
         [](const QString &package) {
             return PackageFixtures::writeTableOfContents(package, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xar><toc><file><name>"
                                                                       + QByteArray(256, 'c') + "</name></file></toc></xar>");
         },
         false},
        {"a name of 255 bytes",
         [&](const QString &package) {
             return PackageFixtures::writeProductArchive(
                 package, {{QString(251, QLatin1Char('c')), QStringLiteral("/Applications/%1").arg(counter),
                            PackageFixtures::bundlePayload(QStringLiteral("Named.app"), QStringLiteral("1.0"))}});
         },
         true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString package = download + QStringLiteral("/Named-%1.pkg").arg(++n);
        ASSERT_TRUE(c.write(package));
        ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);
        const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("package"), package, bundle});
        if (c.installs) {
            EXPECT_EQ(r.out, QByteArray("ok\n")) << r.err.constData();
            EXPECT_TRUE(QFileInfo(bundle + QStringLiteral("/Contents/MacOS/Foo")).isFile());
        } else {
            EXPECT_TRUE(r.out.contains("error 12 ") && r.out.contains("The install failed. (Error - the package's table of contents "
                                                                      "holds a name longer than 255 bytes.)"))
                << r.out.constData();
            EXPECT_FALSE(QFileInfo::exists(bundle));
        }
    }
}

namespace {

// The package installer's staging folders left in the Mac root (its target on
// the helper's route).
QStringList installerStagingLeft()
{
    return QDir(Platform::macRoot()).entryList({QStringLiteral(".velkora-installer-*")}, QDir::AllEntries | QDir::Hidden);
}

// A bundle with folders nested `depth` deep in it ("<name>/d/d/.../d/"): its
// deepest entry lies `depth` + 1 names below the payload's top.
QList<PackageFixtures::PayloadEntry> bundleNestedTo(const QString &name, int depth)
{
    QList<PackageFixtures::PayloadEntry> payload = PackageFixtures::bundlePayload(name, QStringLiteral("1.0"));
    QString folder = name;
    for (int level = 1; level <= depth; ++level) payload << PackageFixtures::PayloadEntry{(folder += QStringLiteral("/d")) + QLatin1Char('/'), {}};
    return payload;
}

} // namespace

// libarchive builds an entry's path by appending its folder's path, a "/" and
// the text for every piece of text its XML reader hands it for the name, so
// markup inside a name (a processing instruction here) has the folder's path
// copied once for each piece: a 75 KB package of such names took root's
// installer to 785 MiB before libarchive ended it, leaving its staging folder.
// The installer counts each path as libarchive builds it and refuses the table
// before libarchive reads it. The shape shrunk: 4,000 files in a folder of a
// 255-byte name, each named by 255 pieces of one byte (64 KiB of path each,
// 250 MiB in all, where their names' bytes alone make 511), refused with the reason
// under a memory limit of 128 MiB, nothing placed and nothing staged left; a
// component whose name holds "&" (written "&amp;": three pieces) installs.
TEST_F(PrivilegedHelper, APackageOfNamesInPiecesIsRefusedBeforeLibarchiveBuildsTheirPaths)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the installer of a sanitized build runs without a memory limit";
#endif
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller}, {QStringLiteral("VELKORA_INSTALLER_MEMORY_LIMIT=128")}));
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QByteArray inPieces = "<file><name>" + QByteArray("x<?a?>").repeated(254) + "x</name></file>";
    const struct {
        const char *name;
        std::function<bool(const QString &)> write;
        QString bundle;
        QByteArray says;   // empty: it installs
    } cases[] = {
        {"names in pieces",
         [&](const QString &package) {
             return PackageFixtures::writeTableOfContents(package, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xar><toc><file><name>"
                                                                       + QByteArray(255, 'f') + "</name>" + inPieces.repeated(4000)
                                                                       + "</file></toc></xar>");
         },
         apps + QStringLiteral("/Pieces.app"),
         "The install failed. (Error - the package's table of contents holds a path longer than 1024 bytes.)"},
        {"a component named with an ampersand",
         [&](const QString &package) {
             return PackageFixtures::writeProductArchive(package, {{QStringLiteral("Salt & Pepper"), apps.mid(Platform::macRoot().size()),
                                                                    PackageFixtures::bundlePayload(QStringLiteral("Salted.app"),
                                                                                                   QStringLiteral("1.0"))}});
         },
         apps + QStringLiteral("/Salted.app"),
         {}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString package = download + QStringLiteral("/Pieces-%1.pkg").arg(++n);
        ASSERT_TRUE(c.write(package));
        ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);
        const ProcessResult r = probeAs(kNobody, {own.socket, QStringLiteral("package"), package, c.bundle});
        if (c.says.isEmpty()) {
            EXPECT_EQ(r.out, QByteArray("ok\n")) << r.err.constData();
            EXPECT_TRUE(QFileInfo(c.bundle + QStringLiteral("/Contents/MacOS/Foo")).isFile());
        } else {
            EXPECT_TRUE(r.out.contains("error 12 ") && r.out.contains(c.says)) << r.out.constData();
            EXPECT_EQ(InstallationTestSupport::treeOf(apps), QStringList());
        }
        EXPECT_EQ(installerStagingLeft(), QStringList());
    }
}

// The installer keeps every component's PackageInfo while it reads the
// package: one of more components than 256, or with a PackageInfo larger than
// 256 KiB, is refused with the reason before they are kept and places nothing;
// one at each bound installs (the components beside the one with a bundle
// hold nothing).
TEST_F(PrivilegedHelper, APackageOfMoreComponentsThanAPackageMayNeedIsRefusedWithTheReason)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString location = apps.mid(Platform::macRoot().size());
    const struct {
        const char *name;
        int components;
        qsizetype packageInfoSize;
        QByteArray says;   // empty: it installs
    } cases[] = {
        {"256 components", 256, 0, {}},
        {"257 components", 257, 0, "Error - the package holds more components than a package may need (more than 256)."},
        {"a PackageInfo of 262,144 bytes", 2, 262144, {}},
        {"a PackageInfo of 262,145 bytes", 2, 262145,
         "Error - the package holds a PackageInfo larger than a package may need (more than 262144 bytes)."},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString bundle = QStringLiteral("Parts-%1.app").arg(++n);
        QList<PackageFixtures::Component> components;
        for (int i = 1; i < c.components; ++i) components.append({QStringLiteral("Part%1").arg(i), location, {}});
        components.append({QStringLiteral("Main"), location, PackageFixtures::bundlePayload(bundle, QStringLiteral("1.0")), c.packageInfoSize});
        const QString package = download + QStringLiteral("/Parts-%1.pkg").arg(n);
        ASSERT_TRUE(PackageFixtures::writeProductArchive(package, components));
        ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);
        const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("package"), package, apps + QLatin1Char('/') + bundle});
        if (c.says.isEmpty()) {
            EXPECT_EQ(r.out, QByteArray("ok\n")) << r.err.constData();
            EXPECT_TRUE(QFileInfo(apps + QLatin1Char('/') + bundle + QStringLiteral("/Contents/MacOS/Foo")).isFile());
        } else {
            EXPECT_TRUE(r.out.contains("error 12 ") && r.out.contains("The install failed. (" + c.says + ")")) << r.out.constData();
            EXPECT_FALSE(QFileInfo::exists(apps + QLatin1Char('/') + bundle));
        }
        EXPECT_EQ(installerStagingLeft(), QStringList());
    }
}

// A payload whose entries lie deeper than a swap's new bundle may hold folders
// is refused before anything is unpacked (root's walks hold a descriptor or
// two for every folder on their way): a bundle at the payload's top with
// folders nested 256 deep in it (its deepest entry 257 names below the top) is
// placed, one with folders 257 deep places nothing and leaves nothing.
TEST_F(PrivilegedHelper, APayloadNestedDeeperThanABundleMayHoldIsRefusedBeforeItIsUnpacked)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    PackageFixtures::Options options;
    options.installLocation = apps.mid(Platform::macRoot().size());
    const struct {
        const char *name;
        int depth;
        bool placed;
    } cases[] = {
        {"folders 257 deep", RequestRules::kDepthLimit + 1, false},
        {"folders 256 deep", RequestRules::kDepthLimit, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString bundle = apps + QStringLiteral("/Deep-%1.app").arg(++n);
        const QString package = download + QStringLiteral("/Deep-%1.pkg").arg(n);
        ASSERT_TRUE(PackageFixtures::writeFlatPackage(package, bundleNestedTo(QFileInfo(bundle).fileName(), c.depth), options));
        ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);
        const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("package"), package, bundle});
        if (c.placed) {
            EXPECT_EQ(r.out, QByteArray("ok\n")) << r.err.constData();
            EXPECT_TRUE(QFileInfo(bundle + QStringLiteral("/d").repeated(c.depth)).isDir());
        } else {
            EXPECT_TRUE(r.out.contains("error 12 ")
                        && r.out.contains("The install failed. (Error - the package's payload holds an entry nested deeper than a "
                                          "package may need (more than 257 names below its top).)"))
                << r.out.constData();
            EXPECT_EQ(InstallationTestSupport::treeOf(apps), QStringList());
        }
        EXPECT_EQ(installerStagingLeft(), QStringList());
    }
}

// The same bounds on the administrator's route (the installer run directly,
// without -onlyBundlesIn): a payload entry 257 names below the top is placed,
// one 258 below is refused; an install location of 64 names installs, one of
// 65 is refused; a refused package leaves the target as it was.
TEST_F(PrivilegedHelper, TheAdministratorsRouteRefusesAPackageDeeperThanAPackageMayNeed)
{
    const QByteArray tooDeep = "Error - the package's payload holds an entry nested deeper than a package may need "
                               "(more than 257 names below its top).";
    const QByteArray tooLongALocation = "Error - the package's install location has more names than a package may need (more than 64).";
    const struct {
        const char *name;
        int depth;
        int locationNames;
        QByteArray says;   // empty: it installs
    } cases[] = {
        {"folders 256 deep in the bundle", RequestRules::kDepthLimit, 1, {}},
        {"folders 257 deep in the bundle", RequestRules::kDepthLimit + 1, 1, tooDeep},
        {"an install location of 64 names", 0, 64, {}},
        {"an install location of 65 names", 0, 65, tooLongALocation},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = rootFolder(work + QStringLiteral("/target-%1").arg(++n));
        PackageFixtures::Options options;
        options.installLocation = QStringLiteral("/Applications") + QStringLiteral("/l").repeated(c.locationNames - 1);
        const QString package = work + QStringLiteral("/Deep-%1.pkg").arg(n);
        ASSERT_TRUE(PackageFixtures::writeFlatPackage(package, bundleNestedTo(QStringLiteral("Deep.app"), c.depth), options));
        const ProcessResult r = runProgram(kInstaller, {QStringLiteral("-pkg"), package, QStringLiteral("-target"), target});
        const QString bundle = target + options.installLocation + QStringLiteral("/Deep.app");
        if (c.says.isEmpty()) {
            EXPECT_EQ(r.exitCode, 0) << r.out.constData();
            EXPECT_TRUE(QFileInfo(bundle + QStringLiteral("/Contents/MacOS/Foo")).isFile());
            EXPECT_TRUE(QFileInfo(bundle + QStringLiteral("/d").repeated(c.depth)).isDir());
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.out.contains("The install failed. (" + c.says + ")")) << r.out.constData();
            EXPECT_EQ(InstallationTestSupport::treeOf(target), QStringList());
        }
    }
}

// The package installer runs under a memory limit of its own: a package that
// grows it past the limit (a table of contents of 500,000 entries, within the
// installer's bounds, which libarchive keeps some 200 MB for, against the
// limit lowered to 128 MiB) fails its request with the reason, the limit
// named, and the helper goes on serving: the next request installs.
TEST_F(PrivilegedHelper, APackageThatGrowsTheInstallerPastItsMemoryLimitFailsOnlyItsRequest)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the installer of a sanitized build runs without a memory limit";
#endif
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller}, {QStringLiteral("VELKORA_INSTALLER_MEMORY_LIMIT=128")}));
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString large = download + QStringLiteral("/Large.pkg");
    ASSERT_TRUE(PackageFixtures::writeTableOfContents(
        large, "<?xml version=\"1.0\"?><xar><toc>" + QByteArray("<file/>").repeated(500000) + "</toc></xar>"));
    PackageFixtures::Options options;
    options.installLocation = QStringLiteral("/Applications/%1").arg(counter);
    const QString small = download + QStringLiteral("/Small.pkg");
    const QList<PackageFixtures::PayloadEntry> bundle = PackageFixtures::bundlePayload(QStringLiteral("Small.app"), QStringLiteral("1.0"));
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(small, bundle, options));
    for (const QString &package : {large, small}) ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);

    const ProcessResult grown = probeAs(kNobody, {own.socket, QStringLiteral("package"), large, apps + QStringLiteral("/Large.app")});
    EXPECT_TRUE(grown.out.contains("error 12 ")
                && grown.out.contains("The install failed. (Error - the installer ran out of the memory it may use (128 MiB).)"))
        << grown.out.constData();
    EXPECT_EQ(InstallationTestSupport::treeOf(apps), QStringList());
    const ProcessResult next = probeAs(kNobody, {own.socket, QStringLiteral("package"), small, apps + QStringLiteral("/Small.app")});
    EXPECT_EQ(next.out, QByteArray("ok\n")) << next.err.constData();
    EXPECT_TRUE(QFileInfo(apps + QStringLiteral("/Small.app/Contents/MacOS/Foo")).isFile());
}

// A package reaches its install location, and places each item, only through real
// folders: a link on the way is refused, whoever placed it, and a package that
// fails part-way takes back what it placed. The caller is the allowed user, not
// root, and root's folder outside the install folders stays as it was.
TEST_F(PrivilegedHelper, APackageNeverInstallsThroughALink)
{
    const QString location = QStringLiteral("/Applications/") + QString::number(counter);   // apps, as a Mac path
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString secrets = rootFolder(Platform::macPath(QStringLiteral("/Library/Secrets")) + QString::number(counter));
    // A bundle of the caller's own in root's install folder, with a link the caller put in it.
    makeBundle(apps + QStringLiteral("/Mine.app"), QStringLiteral("1.0"), kNobody);
    ASSERT_EQ(::symlink(QFile::encodeName(secrets).constData(), QFile::encodeName(apps + QStringLiteral("/Mine.app/Contents/Door")).constData()), 0);
    ::lchown(QFile::encodeName(apps + QStringLiteral("/Mine.app/Contents/Door")).constData(), kNobody, kNobody);

    using PackageFixtures::Component;
    using PackageFixtures::PayloadEntry;
    // A "bundle" named like root's folder, to be put in its place.
    const QList<PayloadEntry> intoSecrets{{QStringLiteral("conf.d/"), {}, 0755}, {QStringLiteral("conf.d/evil"), "the package's"}};
    // A package places links only inside its bundle: its door leads to a folder of the bundle.
    const auto withDoor = [&](const QString &bundle) {
        QList<PayloadEntry> payload = PackageFixtures::bundlePayload(bundle, QStringLiteral("1.0"));
        payload << PayloadEntry{bundle + QStringLiteral("/Contents/Door"), {}, 0755, QStringLiteral("MacOS")};
        return payload;
    };
    struct Case {
        const char *name;
        QList<QList<Component>> packages;   // installed in this order; all but the last succeed
        QStringList absent;                  // what the failed package must not leave
    };
    const Case cases[] = {
        {"a second package through a link the first one placed",
         {{{QStringLiteral("First"), location, withDoor(QStringLiteral("Evil.app"))}},
          {{QStringLiteral("Second"), location + QStringLiteral("/Evil.app/Contents/Door"), intoSecrets}}},
         {apps + QStringLiteral("/Evil.app/Contents/MacOS/conf.d")}},
        {"a package through a link the caller put into a bundle of its own",
         {{{QStringLiteral("Only"), location + QStringLiteral("/Mine.app/Contents/Door"), intoSecrets}}},
         {}},
        {"a second component through a link the first one placed",
         {{{QStringLiteral("First"), location, withDoor(QStringLiteral("Taken.app"))},
           {QStringLiteral("Second"), location + QStringLiteral("/Taken.app/Contents/Door"), intoSecrets}}},
         {apps + QStringLiteral("/Taken.app")}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Platform::removeItemTree(secrets + QStringLiteral("/conf.d")), 0);
        rootFolder(secrets + QStringLiteral("/conf.d"));
        writeFile(secrets + QStringLiteral("/conf.d/keep"), "root's");
        for (qsizetype i = 0; i < c.packages.size(); ++i) {
            const QString package = download + QStringLiteral("/%1-%2.pkg").arg(++n).arg(i);
            ASSERT_TRUE(PackageFixtures::writeProductArchive(package, c.packages[i]));
            ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);
            const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("package"), package, apps + QStringLiteral("/Evil.app")});
            if (i + 1 < c.packages.size()) {
                ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
            } else {
                EXPECT_EQ(r.exitCode, 1) << r.out.constData() << r.err.constData();
                EXPECT_TRUE(r.out.contains("error 12 ")) << r.out.constData();
            }
        }
        EXPECT_EQ(readFile(secrets + QStringLiteral("/conf.d/keep")), "root's");
        EXPECT_FALSE(QFileInfo::exists(secrets + QStringLiteral("/conf.d/evil")));
        EXPECT_TRUE(notRootsIn(secrets).isEmpty()) << notRootsIn(secrets).join(QLatin1Char(' ')).toStdString();
        for (const QString &path : c.absent) EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
}

// An update of an application the caller owns, in a folder of root's: the copy is
// handed to the caller only where the caller cannot reach it. A racer of the
// caller's puts a link to root's files in place of the copy's "Contents", again
// and again, while the update is put in place; no file of root's ever becomes the
// caller's.
TEST_F(PrivilegedHelper, AnUpdateHandsTheCallerNothingButItsCopy)
{
    const QString installed = apps + QStringLiteral("/Foo.app");
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString fresh = download + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), kNobody);
    makeBundle(fresh, QStringLiteral("2.0"), kNobody);
    // Many items (handing them over takes a while), and root's files under the same names.
    const QString secrets = rootFolder(work + QStringLiteral("/secrets"));
    usersFolder(fresh + QStringLiteral("/Contents/Resources"), kNobody);
    rootFolder(secrets + QStringLiteral("/Resources"));
    rootFolder(secrets + QStringLiteral("/MacOS"));
    writeFile(secrets + QStringLiteral("/Info.plist"), "root's");
    writeFile(secrets + QStringLiteral("/MacOS/Foo"), "root's");
    for (int i = 0; i < 300; ++i) {
        const QString name = QStringLiteral("/Resources/r%1").arg(i);
        writeFile(fresh + QStringLiteral("/Contents") + name, "the caller's");
        ::chown(QFile::encodeName(fresh + QStringLiteral("/Contents") + name).constData(), kNobody, kNobody);
        writeFile(secrets + name, "root's");
        ::chmod(QFile::encodeName(secrets + name).constData(), 0600);
    }
    ::chmod(QFile::encodeName(secrets).constData(), 0700);

    Platform::ChildProcess racer;
    ASSERT_TRUE(racer.start({QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=%1").arg(kNobody),
                             QStringLiteral("--regid=%1").arg(kNobody), QStringLiteral("--clear-groups"),
                             probePath(QStringLiteral("privileged_helper_probe")), QStringLiteral("swap-links"), apps, secrets},
                            Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Null));
    for (int i = 0; i < 20; ++i) {
        // A copy the racer got at in time breaks the installed bundle; the next try starts afresh.
        if (QFileInfo(installed + QStringLiteral("/Contents")).isSymLink()) {
            ASSERT_EQ(Platform::removeItemTree(installed), 0);
            makeBundle(installed, QStringLiteral("1.0"), kNobody);
        }
        const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("swap"), installed, installed, fresh});
        const QStringList handedOver = notRootsIn(secrets);
        ASSERT_TRUE(handedOver.isEmpty()) << "after " << i + 1 << " updates: " << handedOver.first().toStdString() << " and "
                                          << handedOver.size() - 1 << " more";
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    }
    racer.sendSignal(SIGKILL);
    racer.waitForExit(5000);
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    EXPECT_EQ(ownerOf(installed + QStringLiteral("/Contents/Resources/r0")), kNobody);
}

// A caller that may run other code than the allowed program's is refused: one the
// loader was told to load more into, one that loaded a library from a folder its
// user may write or a library of root's that its group or others may write, one
// that a debugger traces. A library only root may write is root's code.
TEST_F(PrivilegedHelper, RefusesACallerThatMayRunForeignCode)
{
    const QString installed = apps + QStringLiteral("/Foo.app");
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString fresh = download + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    makeBundle(fresh, QStringLiteral("2.0"), kNobody);
    const QString library = download + QStringLiteral("/libforeign.so");
    ASSERT_TRUE(QFile::copy(probePath(QStringLiteral("libforeign_library_probe.so")), library));
    ::chown(QFile::encodeName(library).constData(), kNobody, kNobody);
    // Root's copies of the library, in a folder of root's, with the mode in the name.
    const QString libraries = rootFolder(work + QStringLiteral("/libraries"));
    const auto rootsLibrary = [&](mode_t mode) {
        const QString path = libraries + QStringLiteral("/libforeign-%1.so").arg(mode, 0, 8);
        EXPECT_TRUE(QFile::copy(probePath(QStringLiteral("libforeign_library_probe.so")), path)) << path.toStdString();
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    };

    const QStringList swap{tool->socket, installed, installed, fresh};
    struct Case {
        const char *name;
        QStringList arguments;
        QStringList environment;
    };
    const Case cases[] = {
        {"a library to preload", QStringList{QStringLiteral("raw-swap")} + swap,
         {QStringLiteral("LD_PRELOAD=") + download + QStringLiteral("/missing.so")}},
        {"a library to audit the loader", QStringList{QStringLiteral("raw-swap")} + swap,
         {QStringLiteral("LD_AUDIT=") + download + QStringLiteral("/missing.so")}},
        {"a folder of the caller's to load libraries from", QStringList{QStringLiteral("raw-swap")} + swap,
         {QStringLiteral("LD_LIBRARY_PATH=") + download}},
        {"a library loaded from the caller's folder", QStringList{QStringLiteral("dlopen-swap"), library} + swap, {}},
        {"a library of root's its group may write", QStringList{QStringLiteral("dlopen-swap"), rootsLibrary(0775)} + swap, {}},
        {"a library of root's others may write", QStringList{QStringLiteral("dlopen-swap"), rootsLibrary(0757)} + swap, {}},
        {"a debugger", QStringList{QStringLiteral("traced-swap")} + swap, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = probeAs(kNobody, c.arguments, QString(), c.environment);
        EXPECT_TRUE(r.out.startsWith("closed")) << r.out.constData() << r.err.constData();
        ASSERT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
    }
    // The same program with none of these is served.
    const ProcessResult r = probeAs(kNobody, QStringList{QStringLiteral("raw-swap")} + swap);
    EXPECT_EQ(r.out.trimmed(), QByteArray("ok")) << r.err.constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));

    // So is one that loaded a library of root's that only root may write.
    const QString other = apps + QStringLiteral("/Bar.app");
    const QString otherFresh = usersFolder(download + QStringLiteral("/bar"), kNobody) + QStringLiteral("/Bar.app");
    makeBundle(other, QStringLiteral("1.0"), 0, "com.example.bar");
    makeBundle(otherFresh, QStringLiteral("2.0"), kNobody, "com.example.bar");
    const ProcessResult loaded = probeAs(kNobody, {QStringLiteral("dlopen-swap"), rootsLibrary(0755), tool->socket, other, other, otherFresh});
    EXPECT_EQ(loaded.out.trimmed(), QByteArray("ok")) << loaded.out.constData() << loaded.err.constData();
    EXPECT_TRUE(versionOf(other).contains(QLatin1String("2.0")));
}

// Where the installed bundle is signed, the helper itself holds the new bundle to
// its signer or team, by the rule the program applies before it asks: a forged
// request cannot put an unsigned bundle or another team's in place of a signed
// application, and an unsigned application of root's is not replaced at all. A
// bundle of the caller's own is the caller's to change anyway.
TEST_F(PrivilegedHelper, ReplacesASignedApplicationOnlyWithOneOfItsTeam)
{
    const QString good = QStringLiteral("Good Co (TEAMA11111)");
    struct Case {
        const char *name;
        QString installedSigner;   // empty: unsigned
        uid_t installedOwner;
        QString newSigner;
        int refusal;               // 0: swapped
    };
    const Case cases[] = {
        {"another team", good, 0, QStringLiteral("Evil Co (TEAMB22222)"), RequestRules::kRefusedOtherSignature},
        {"an unsigned bundle", good, 0, QString(), RequestRules::kRefusedOtherSignature},
        {"the same team under another name", good, 0, QStringLiteral("Good Company Ltd (TEAMA11111)"), 0},
        {"the same signer", good, 0, good, 0},
        {"an unsigned installed bundle", QString(), 0, QStringLiteral("Evil Co (TEAMB22222)"), RequestRules::kRefusedUnsignedInstalled},
        {"a bundle of the caller's own", good, kNobody, QStringLiteral("Evil Co (TEAMB22222)"), 0},
    };
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const auto sign = [](const QString &bundle, const QString &signer) {
        if (signer.isEmpty()) return;
        QFile executable(bundle + QStringLiteral("/Contents/MacOS/Foo"));
        ASSERT_TRUE(executable.open(QIODevice::Append));
        executable.write(developerIDSignature(signer));
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString installed = apps + QStringLiteral("/Signed%1.app").arg(++n);
        const QString fresh = usersFolder(download + QStringLiteral("/%1").arg(n), kNobody) + QStringLiteral("/Foo.app");
        makeBundle(installed, QStringLiteral("1.0"), c.installedOwner, "com.example.foo", {});
        sign(installed, c.installedSigner);
        makeBundle(fresh, QStringLiteral("2.0"), kNobody, "com.example.foo", {});
        sign(fresh, c.newSigner);
        const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("swap"), installed, installed, fresh});
        if (c.refusal == 0) {
            EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
            EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
        } else {
            EXPECT_TRUE(r.out.contains("error 101 dictionarybuterror refused (" + QByteArray::number(c.refusal) + ")"))
                << r.out.constData() << r.err.constData();
            EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
        }
    }
}

// A package through the tool replaces an installed bundle only as a swap may: with
// a bundle of its identifier, of no older build, and where the installed one is
// signed, of its signer or team, each read from files only root changes; an
// installed bundle of the caller's own with one of its identifier, whatever its
// build and signer. A package refused for one of its bundles places none of
// them, also where the refusal comes only once an earlier component has put its
// bundles in place (a second component's older build of the bundle the first
// replaced): the installed bundle is back at its name. A bundle new to the
// install folder is placed, whatever it is.
TEST_F(PrivilegedHelper, APackageReplacesAnInstalledBundleOnlyAsASwapMay)
{
    const QString good = QStringLiteral("Good Co (TEAMA11111)");
    const QString evil = QStringLiteral("Evil Co (TEAMB22222)");
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const struct {
        const char *name;
        std::optional<uid_t> installedOwner;   // none: no Foo.app installed; else one of version 1.0 signed by `good`
        bool callersInfoPlist;                 // the installed Info.plist is the caller's, naming the package's identifier
        QByteArray identifier;                 // of the package's Foo.app
        QString version;
        QString signer;
        QByteArray refusal;                    // empty: placed
        QString secondVersion = {};            // a second component's Foo.app, placed after the first's
    } cases[] = {
        {"another identifier", 0, false, "com.example.other", "2.0", good,
         "the new bundle is com.example.other, the installed one com.example.foo"},
        {"an identifier the caller wrote into root's bundle", 0, true, "com.example.other", "2.0", good,
         "/Contents/Info.plist: can be changed by others than root, so no fact of the installed bundle is read from it"},
        {"an older build", 0, false, "com.example.foo", "0.9", good, "the new bundle is version 0.9, older than the installed 1.0"},
        {"the same build", 0, false, "com.example.foo", "1.0", good, {}},
        {"a newer build of another team", 0, false, "com.example.foo", "2.0", evil,
         "the new bundle is signed by {Evil Co (TEAMB22222)}, the installed one by {Good Co (TEAMA11111)}"},
        {"a newer build of the same team", 0, false, "com.example.foo", "2.0", QStringLiteral("Good Company Ltd (TEAMA11111)"), {}},
        {"another identifier for the caller's own", kNobody, false, "com.example.other", "2.0", good,
         "the new bundle is com.example.other, the installed one com.example.foo"},
        {"an older build of another team for the caller's own", kNobody, false, "com.example.foo", "0.9", evil, {}},
        {"a bundle new to the install folder", std::nullopt, false, "com.example.other", "0.1", evil, {}},
        {"an older build in a second component, once the first has put a newer one in place", 0, false, "com.example.foo", "2.0", good,
         "the new bundle is version 1.5, older than the installed 2.0", QStringLiteral("1.5")},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = rootFolder(apps + QStringLiteral("/%1").arg(++n));
        const QString installed = folder + QStringLiteral("/Foo.app");
        if (c.installedOwner) {
            makeBundle(installed, QStringLiteral("1.0"), *c.installedOwner, c.callersInfoPlist ? c.identifier : "com.example.foo", {});
            if (c.callersInfoPlist) ::chown(QFile::encodeName(installed + QStringLiteral("/Contents/Info.plist")).constData(), kNobody, kNobody);
            QFile executable(installed + QStringLiteral("/Contents/MacOS/Foo"));
            ASSERT_TRUE(executable.open(QIODevice::Append));
            executable.write(developerIDSignature(good));
        }
        const QByteArray installedInfo = readFile(installed + QStringLiteral("/Contents/Info.plist"));
        // Foo.app with the caller's script for its executable, and a bundle new to the folder.
        const QList<PackageFixtures::PayloadEntry> payload =
            PackageFixtures::bundlePayload(QStringLiteral("Foo.app"), c.version, c.identifier,
                                           "#!/bin/sh\necho the caller's\n" + developerIDSignature(c.signer))
            + PackageFixtures::bundlePayload(QStringLiteral("Extra.app"), QStringLiteral("1.0"));
        const QString package = download + QStringLiteral("/%1.pkg").arg(n);
        PackageFixtures::Options options;
        options.installLocation = QStringLiteral("/Applications/%1/%2").arg(counter).arg(n);   // folder, as a Mac path
        if (c.secondVersion.isEmpty()) {
            ASSERT_TRUE(PackageFixtures::writeFlatPackage(package, payload, options));
        } else {
            const QList<PackageFixtures::PayloadEntry> second = PackageFixtures::bundlePayload(
                QStringLiteral("Foo.app"), c.secondVersion, c.identifier, "#!/bin/sh\necho the caller's\n" + developerIDSignature(c.signer));
            ASSERT_TRUE(PackageFixtures::writeProductArchive(
                package, {{QStringLiteral("First"), options.installLocation, payload}, {QStringLiteral("Second"), options.installLocation, second}}));
        }
        ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);
        const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("package"), package, installed});
        if (c.refusal.isEmpty()) {
            EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
            EXPECT_EQ(infoValue(installed, QStringLiteral("CFBundleIdentifier")), QString::fromUtf8(c.identifier));
            EXPECT_EQ(infoValue(installed, QStringLiteral("CFBundleShortVersionString")), c.version);
            EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Extra.app")));
        } else {
            EXPECT_EQ(r.exitCode, 1) << r.out.constData() << r.err.constData();
            EXPECT_TRUE(r.out.contains("error 12 ")) << r.out.constData();
            EXPECT_TRUE(r.out.contains("Error - the package would place " + QFile::encodeName(installed)
                                       + ", which may not replace the installed bundle there (")
                        && r.out.contains(c.refusal + ").)"))
                << r.out.constData();
            EXPECT_EQ(readFile(installed + QStringLiteral("/Contents/Info.plist")), installedInfo);
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                      QStringList{QStringLiteral("Foo.app")});
        }
    }
}

// A package through the tool places a bundle only where a new application may
// go: into an install folder, or into a plain folder inside one that lies in no
// bundle. An install location or a folder of the package's own that leads into
// an installed bundle (another's, the caller's own, one whose name has no
// extension but which holds "Contents/Info.plist"), or that would make a folder
// named as a bundle on the way, places nothing.
TEST_F(PrivilegedHelper, APackagePlacesBundlesOnlyWhereANewApplicationMayGo)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const struct {
        const char *name;
        QString location;   // below the case's install folder
        QString path;       // of the plug-in in the payload
        bool placed;
    } cases[] = {
        {"the Contents of another's application", QStringLiteral("Other.app/Contents/PlugIns"), QStringLiteral("X.plugin"), false},
        {"the Contents of the caller's own application", QStringLiteral("Mine.app/Contents/PlugIns"), QStringLiteral("X.plugin"), false},
        {"an application named without an extension", QStringLiteral("Plain/Contents/PlugIns"), QStringLiteral("X.plugin"), false},
        {"the package's own folders into an application", QString(), QStringLiteral("Plain/Contents/PlugIns/X.plugin"), false},
        {"a folder made on the way, named as a bundle", QStringLiteral("New.app/PlugIns"), QStringLiteral("X.plugin"), false},
        {"the top of another's application", QStringLiteral("Other.app"), QStringLiteral("X.plugin"), false},
        {"a plain folder, and one made inside it", QStringLiteral("Tools/Plug-Ins"), QStringLiteral("X.plugin"), true},
        {"the package's own plain folder", QString(), QStringLiteral("Tools/X.plugin"), true},
        {"the install folder itself", QString(), QStringLiteral("X.plugin"), true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = rootFolder(apps + QStringLiteral("/place-%1").arg(++n));
        makeBundle(folder + QStringLiteral("/Other.app"), QStringLiteral("1.0"), 0, "com.example.other");
        makeBundle(folder + QStringLiteral("/Mine.app"), QStringLiteral("1.0"), kNobody, "com.example.mine");
        makeBundle(folder + QStringLiteral("/Plain"), QStringLiteral("1.0"), 0, "com.example.plain");
        for (const char *bundle : {"Other.app", "Plain"})
            rootFolder(folder + QLatin1Char('/') + QLatin1String(bundle) + QStringLiteral("/Contents/PlugIns"));
        usersFolder(folder + QStringLiteral("/Mine.app/Contents/PlugIns"), kNobody);
        rootFolder(folder + QStringLiteral("/Tools"));
        const QStringList before = InstallationTestSupport::treeOf(folder);
        PackageFixtures::Options options;
        options.installLocation = QStringLiteral("/Applications/%1/place-%2/%3").arg(counter).arg(n).arg(c.location);
        const QString package = download + QStringLiteral("/%1.pkg").arg(n);
        ASSERT_TRUE(PackageFixtures::writeFlatPackage(package, PackageFixtures::bundlePayload(c.path, QStringLiteral("1.0"), "com.example.x"),
                                                      options));
        ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);
        const QString placed = QDir::cleanPath(folder + QLatin1Char('/') + c.location + QLatin1Char('/') + c.path);
        const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("package"), package, placed});
        if (c.placed) {
            EXPECT_EQ(r.out, QByteArray("ok\n")) << r.err.constData();
            EXPECT_TRUE(QFileInfo(placed + QStringLiteral("/Contents/MacOS/Foo")).isFile());
        } else {
            EXPECT_TRUE(r.out.contains("error 12 ") && r.out.contains(", where no new bundle may go (")) << r.out.constData();
            EXPECT_EQ(InstallationTestSupport::treeOf(folder), before);
        }
    }
}

// A swap, as a package, replaces a bundle of another's only by a build no older
// than the installed one, and only a bundle that carries the signature of a
// signer or team: an unsigned or ad-hoc-signed application of root's is the
// administrator's to replace, on either route. The caller's own bundle is the
// caller's to replace with any build.
TEST_F(PrivilegedHelper, RootsBundlesAreReplacedByNoOlderBuildAndOnlyWhereTheirSignerIsKnown)
{
    SignatureFixtures::SigningOptions adHoc;
    adHoc.withCMS = false;
    const QByteArray adHocExecutable = SignatureFixtures::makeSignedMachO(adHoc);
    const struct {
        const char *name;
        uid_t installedOwner;
        QByteArray installedExecutable;   // empty: signed by the test's signer
        QString version;                  // of the new bundle; the installed one is 5.0
        QByteArray refusal;               // empty: replaced
    } cases[] = {
        {"an older build", 0, {}, QStringLiteral("1.0"), "refused (33)"},
        {"the same build", 0, {}, QStringLiteral("5.0"), {}},
        {"a newer build", 0, {}, QStringLiteral("5.1"), {}},
        {"an unsigned application", 0, "#!/bin/sh\necho root's\n", QStringLiteral("6.0"), "refused (37)"},
        {"an ad-hoc-signed application", 0, adHocExecutable, QStringLiteral("6.0"), "refused (37)"},
        {"an older build of the caller's own, unsigned", kNobody, "#!/bin/sh\necho mine\n", QStringLiteral("1.0"), {}},
    };
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool package : {false, true}) {
            SCOPED_TRACE(package ? "a package" : "a swap");
            const QString folder = rootFolder(apps + QStringLiteral("/%1").arg(++n));
            const QString installed = folder + QStringLiteral("/Foo.app");
            makeBundle(installed, QStringLiteral("5.0"), c.installedOwner);
            if (!c.installedExecutable.isEmpty()) {
                ASSERT_TRUE(writeFile(installed + QStringLiteral("/Contents/MacOS/Foo"), c.installedExecutable));
                ::chown(QFile::encodeName(installed + QStringLiteral("/Contents/MacOS/Foo")).constData(), c.installedOwner, c.installedOwner);
            }
            const QByteArray installedInfo = readFile(installed + QStringLiteral("/Contents/Info.plist"));
            const std::optional<Platform::FileIdentity> before = Platform::fileIdentity(installed + QStringLiteral("/Contents/Info.plist"));
            ProcessResult r;
            if (package) {
                PackageFixtures::Options options;
                options.installLocation = QStringLiteral("/Applications/%1/%2").arg(counter).arg(n);
                const QString file = download + QStringLiteral("/%1.pkg").arg(n);
                ASSERT_TRUE(PackageFixtures::writeFlatPackage(
                    file, PackageFixtures::bundlePayload(QStringLiteral("Foo.app"), c.version, "com.example.foo",
                                                         "#!/bin/sh\necho the caller's\n" + developerIDSignature(kFooSigner)),
                    options));
                ::chown(QFile::encodeName(file).constData(), kNobody, kNobody);
                r = probeAs(kNobody, {tool->socket, QStringLiteral("package"), file, installed});
            } else {
                const QString fresh = usersFolder(download + QStringLiteral("/%1").arg(n), kNobody) + QStringLiteral("/Foo.app");
                makeBundle(fresh, c.version, kNobody);
                r = probeAs(kNobody, {tool->socket, QStringLiteral("swap"), installed, installed, fresh});
            }
            if (c.refusal.isEmpty()) {
                EXPECT_EQ(r.out, QByteArray("ok\n")) << r.err.constData();
                EXPECT_NE(Platform::fileIdentity(installed + QStringLiteral("/Contents/Info.plist")), before);
                continue;
            }
            // The package installer names the refusal by its reason, the swap by its code too.
            const QByteArray reason = c.refusal == "refused (33)" ? QByteArray("older than the installed 5.0")
                                                                 : QByteArray("carries no signature of a signer or team");
            EXPECT_TRUE(r.out.contains(reason) && (package || r.out.contains(c.refusal))) << r.out.constData();
            EXPECT_EQ(readFile(installed + QStringLiteral("/Contents/Info.plist")), installedInfo);
        }
    }
}

// The program's update of an installed application of another's that carries no
// signer's signature is refused by the helper tool, swap and package alike, and
// goes the administrator's way, which replaces it; the refusal is logged and
// reported with its reason.
TEST_F(PrivilegedHelper, AnUnsignedApplicationOfAnothersIsUpdatedTheAdministratorsWay)
{
    QList<QPair<int, QVariantMap>> events;
    marlo::setErrorEventCollector([&](int code, const QVariantMap &info) { events << qMakePair(code, info); });
    marlo::setDefaultString(QStringLiteral("AdministratorToolPath"), QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/Sarnaby"));
    marlo::setDefaultString(QStringLiteral("InstallerToolPath"), kInstaller);
    marlo::setDefaultInt(QStringLiteral("PKGHandling"), 1);
    PrivilegedInstallHelper::setStatusProbe([] { return PrivilegedInstallHelper::Status{true, true, false, false}; });
    Platform::AlertPresenter::setCurrent(std::make_shared<Platform::ScriptedAlertPresenter>());
    for (const bool package : {false, true}) {
        SCOPED_TRACE(package ? "a package" : "a swap");
        events.clear();
        const QString folder = package ? QStringLiteral("unsigned-package") : QStringLiteral("unsigned-swap");
        // Another user's, so that the caller (the test, root) is not its owner.
        const QString installed = rootFolder(apps + QLatin1Char('/') + folder) + QStringLiteral("/Foo.app");
        makeBundle(installed, QStringLiteral("1.0"), kStranger, "com.example.foo", {});
        const QString tmpDir = rootFolder(work + QLatin1Char('/') + folder);
        std::optional<Platform::Error> error;
        PrivilegedRoutes::Attempt attempt;
        attempt.bundleIdentifier = QStringLiteral("com.example.foo");
        attempt.caskNameOrDownloadURL = QStringLiteral("foo");
        attempt.appPath = installed;
        if (package) {
            PackageFixtures::Options options;
            options.installLocation = QStringLiteral("/Applications/%1/%2").arg(counter).arg(folder);
            const QString file = tmpDir + QStringLiteral("/Foo.pkg");
            ASSERT_TRUE(PackageFixtures::writeFlatPackage(
                file, PackageFixtures::bundlePayload(QStringLiteral("Foo.app"), QStringLiteral("2.0"), "com.example.foo"), options));
            auto app = std::make_shared<AppInfo>();
            app->setBundleIdentifier(QStringLiteral("com.example.foo"));
            app->setURL(QUrl::fromLocalFile(installed));
            app->setSoftwareType(1);
            InstallerRoad::Request request;
            request.appInfo = app;
            request.attempt = attempt;
            request.attempt.downloadedFilePath = file;
            request.extractedAppPKG = file;
            request.tmpDir = tmpDir;
            request.caskDownloadType = QStringLiteral("pkg");
            error = InstallerRoad::installFromInstaller(request).error;
        } else {
            const QString fresh = tmpDir + QStringLiteral("/Foo_folder/Foo.app");
            makeBundle(fresh, QStringLiteral("2.0"), 0, "com.example.foo", {});
            error = PrivilegedRoutes::installWithAdministratorRights(attempt, installed, fresh, false, tmpDir);
        }
        EXPECT_FALSE(error) << error->description().toStdString();
        EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0"))) << versionOf(installed).toStdString();
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.first().first, package ? 12 : int(kErrorInstallPrivilegedHelperFailed));
        EXPECT_TRUE(Platform::describe(events.first().second).contains(QLatin1String("carries no signature of a signer or team")))
            << Platform::describe(events.first().second).toStdString();
    }
    marlo::setErrorEventCollector(nullptr);
    for (const char *key : {"AdministratorToolPath", "InstallerToolPath", "PKGHandling"}) marlo::removeDefault(QString::fromLatin1(key));
    PrivilegedInstallHelper::setStatusProbe({});
    Platform::AlertPresenter::setCurrent(nullptr);
}

// A package whose place the helper's installer cannot look at (it runs here
// with fewer descriptors than it needs, from fewer than it starts with up to
// as many as the install takes) fails with the reason: that is no placement
// refusal, and the program never takes the administrator's way for it (the
// administrator's installer, a stand-in here that notes that it ran, never
// runs). With descriptors enough the helper installs the package.
TEST_F(PrivilegedHelper, APackageWhosePlaceCannotBeLookedAtFailsWithoutTheAdministratorsWay)
{
    const QString limit = work + QStringLiteral("/limit");
    const QString installer = work + QStringLiteral("/installer");
    ASSERT_TRUE(writeFile(installer, "#!/bin/sh\nn=$(cat '" + QFile::encodeName(limit) + "')\nexec /usr/bin/prlimit --nofile=$n:$n '"
                                         + QFile::encodeName(kInstaller) + "' \"$@\"\n"));
    const QString administratorRan = work + QStringLiteral("/administrator-ran");
    const QString administrators = work + QStringLiteral("/administrators-installer");
    ASSERT_TRUE(writeFile(administrators, "#!/bin/sh\ntouch '" + QFile::encodeName(administratorRan) + "'\nexit 1\n"));
    for (const QString &script : {installer, administrators}) ::chmod(QFile::encodeName(script).constData(), 0755);
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), installer, QStringLiteral("--allow-user"), QStringLiteral("0"),
                                    QStringLiteral("--allow-executable"), Platform::executablePath()},
                             {QStringLiteral("VELKORA_TURN_WAIT_LIMIT=1")}));
    marlo::setDefaultString(QStringLiteral("PrivilegedHelperSocketPath"), own.socket);
    marlo::setDefaultString(QStringLiteral("InstallerToolPath"), administrators);
    marlo::setDefaultInt(QStringLiteral("PKGHandling"), 1);
    PrivilegedInstallHelper::resetCachesForTesting();
    PrivilegedInstallHelper::setStatusProbe([] { return PrivilegedInstallHelper::Status{true, true, false, false}; });
    Platform::AlertPresenter::setCurrent(std::make_shared<Platform::ScriptedAlertPresenter>());
    const QString folder = rootFolder(apps + QStringLiteral("/looked"));
    const QString installed = folder + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0, "com.example.foo", {});
    const QString tmpDir = rootFolder(work + QStringLiteral("/looked"));
    const QString file = tmpDir + QStringLiteral("/Foo.pkg");
    PackageFixtures::Options options;
    options.installLocation = QStringLiteral("/Applications/%1/looked").arg(counter);
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(
        file, PackageFixtures::bundlePayload(QStringLiteral("Foo.app"), QStringLiteral("2.0"), "com.example.foo"), options));
    const QByteArray tooMany(std::strerror(EMFILE));
    bool installedByTheHelper = false;
    int lookFailures = 0;
    for (int n = 3; n <= 64 && !installedByTheHelper; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(writeFile(limit, QByteArray::number(n)));
        auto app = std::make_shared<AppInfo>();
        app->setBundleIdentifier(QStringLiteral("com.example.foo"));
        app->setURL(QUrl::fromLocalFile(installed));
        app->setSoftwareType(1);
        InstallerRoad::Request request;
        request.appInfo = app;
        request.attempt.bundleIdentifier = QStringLiteral("com.example.foo");
        request.attempt.caskNameOrDownloadURL = QStringLiteral("foo");
        request.attempt.appPath = installed;
        request.attempt.downloadedFilePath = file;
        request.extractedAppPKG = file;
        request.tmpDir = tmpDir;
        request.caskDownloadType = QStringLiteral("pkg");
        const std::optional<Platform::Error> error = InstallerRoad::installFromInstaller(request).error;
        EXPECT_FALSE(QFileInfo::exists(administratorRan));
        installedByTheHelper = !error;
        const QByteArray output = error ? error->userInfo().value(QStringLiteral("pkgInstallerOutput")).toString().toUtf8() : QByteArray();
        EXPECT_FALSE(output.contains("Error - the package would place")) << output.constData();
        if (output.contains("could not be looked at: ") || output.contains("could not be placed: ")) {
            ++lookFailures;
            EXPECT_TRUE(output.contains(tooMany)) << output.constData();
            EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
        }
    }
    EXPECT_TRUE(installedByTheHelper);
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    EXPECT_GT(lookFailures, 0);
    for (const char *key : {"InstallerToolPath", "PKGHandling"}) marlo::removeDefault(QString::fromLatin1(key));
    PrivilegedInstallHelper::setStatusProbe({});
    Platform::AlertPresenter::setCurrent(nullptr);
}

// The program's own update where its user cannot write the program's bundle: the
// tool is handed the signed archive and checks, unpacks and checks it again on a
// copy only root reaches. A process of the user's that rewrites the unpacked
// bundle after the program's own checks, before root copies it, changes nothing
// of what root installs. Nothing of the update is left behind.
TEST_F(PrivilegedHelper, TheProgramsOwnUpdateIsCheckedWhereOnlyRootReachesIt)
{
    const SelfUpdateFixtures::Ed25519Key key;
    const QByteArray publishers = "#!/bin/sh\necho the publisher's build 200\n";
    makeProgram(work + QStringLiteral("/built/Velkora.app"), QStringLiteral("2.0"), QStringLiteral("200"), key.publicKey(), 0, publishers);
    const QByteArray zip = SelfUpdateFixtures::zipOfBundle(work + QStringLiteral("/built/Velkora.app"));
    ASSERT_FALSE(zip.isEmpty());
    TestSupport::StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/Velkora-2.0.zip"), TestSupport::StandInServer::Answer::withBody(zip));
    const QString temporary = usersFolder(usersFolder(work + QStringLiteral("/home-user"), kNobody) + QStringLiteral("/tmp"), kNobody);

    const struct {
        const char *name;
        bool rewritten;
        QString folder;
    } cases[] = {
        {"as the program unpacked it", false, QStringLiteral("/Plain")},
        {"rewritten by the user after the program's checks", true, QStringLiteral("/Raced")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString installed = rootFolder(apps + c.folder) + QStringLiteral("/Velkora.app");
        makeProgram(installed, QStringLiteral("1.0"), QStringLiteral("100"), key.publicKey(), 0, "#!/bin/sh\necho 100\n");
        QStringList arguments{tool->socket, QStringLiteral("self-update"), installed,
                              server.url(QStringLiteral("/Velkora-2.0.zip")).toString(), key.sign(zip)};
        if (c.rewritten) arguments << QStringLiteral("rewrite");
        const ProcessResult r = probeAs(kNobody, arguments, QString(), {QStringLiteral("TMPDIR=") + temporary});
        EXPECT_TRUE(r.out.endsWith("\nok\n")) << r.out.constData() << r.err.constData();
        EXPECT_EQ(readFile(installed + QStringLiteral("/Contents/MacOS/Velkora")), publishers);
        EXPECT_EQ(infoValue(installed, QStringLiteral("CFBundleVersion")), QStringLiteral("200"));
        EXPECT_TRUE(notRootsIn(installed).isEmpty()) << notRootsIn(installed).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(QDir(apps + c.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Velkora.app")});
    }
    EXPECT_EQ(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// What the tool installs from an archive it has checked itself, on its own copy:
// the signature of the installed bundle's key over the very bytes, a newer build
// of the same identifier, and a bundle of nothing but files, folders and links
// that stay inside it. Anything else is refused with its reason and changes
// nothing; the request comes straight from the caller, as after a race won.
TEST_F(PrivilegedHelper, AnUpdateFromAnArchiveIsRefusedUnlessRootsCopyPassesEveryCheck)
{
    const SelfUpdateFixtures::Ed25519Key key;
    const SelfUpdateFixtures::Ed25519Key otherKey;
    const QString installed = apps + QStringLiteral("/Velkora.app");
    makeProgram(installed, QStringLiteral("1.0"), QStringLiteral("100"), key.publicKey(), 0, "#!/bin/sh\necho 100\n");
    const QString keyless = apps + QStringLiteral("/Keyless.app");
    makeProgram(keyless, QStringLiteral("1.0"), QStringLiteral("100"), QString(), 0, "#!/bin/sh\necho 100\n");
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    using ArchiveFixtures::Entry;
    using ArchiveFixtures::Format;
    // An archive of a build, with more entries, in a file of the caller's.
    int n = 0;
    const auto archive = [&](const QString &version, const QString &build, const QList<Entry> &more = {},
                             Format format = Format::Zip, const QString &identifier = QStringLiteral("com.ombrisk.Velkora")) {
        const QString built = work + QStringLiteral("/built-%1/Velkora.app").arg(++n);
        makeProgram(built, version, build, key.publicKey(), 0, "#!/bin/sh\necho " + build.toUtf8() + "\n", identifier);
        const QString path = download + QStringLiteral("/update-%1.%2").arg(n).arg(format == Format::Zip ? QStringLiteral("zip") : QStringLiteral("tar"));
        EXPECT_TRUE(ArchiveFixtures::writeArchive(path, format, ArchiveFixtures::entriesOfFolder(built, QStringLiteral("Velkora.app/")) + more));
        ::chown(QFile::encodeName(path).constData(), kNobody, kNobody);
        return path;
    };
    const QString good = archive(QStringLiteral("2.0"), QStringLiteral("200"),
                                 {Entry::folder(QStringLiteral("Velkora.app/Contents/Frameworks/A")),
                                  Entry::symlink(QStringLiteral("Velkora.app/Contents/Frameworks/Current"), QStringLiteral("A"))});
    const auto sign = [&](const QString &path) { return key.sign(readFile(path)); };
    const QString tampered = download + QStringLiteral("/tampered.zip");
    QByteArray bytes = readFile(good);
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    writeFile(tampered, bytes);
    ::chown(QFile::encodeName(tampered).constData(), kNobody, kNobody);
    const QString notAnArchive = download + QStringLiteral("/bytes.zip");
    writeFile(notAnArchive, "just some bytes");
    ::chown(QFile::encodeName(notAnArchive).constData(), kNobody, kNobody);
    const QString rootsArchive = rootFolder(work + QStringLiteral("/roots")) + QStringLiteral("/update.zip");
    ASSERT_TRUE(QFile::copy(good, rootsArchive));
    const QString sameBuild = archive(QStringLiteral("1.0"), QStringLiteral("100"));
    const QString otherProgram = archive(QStringLiteral("2.0"), QStringLiteral("200"), {}, Format::Zip, QStringLiteral("com.example.other"));
    const QString withPipe = archive(QStringLiteral("2.0"), QStringLiteral("200"),
                                     {Entry{QStringLiteral("Velkora.app/Contents/pipe"), Entry::Type::Fifo, {}, {}}}, Format::Tar);
    // Inside the archive's folder, but out of the bundle, from deep inside it.
    const QString linkOut = archive(QStringLiteral("2.0"), QStringLiteral("200"),
                                    {Entry::folder(QStringLiteral("Velkora.app/Contents/Resources/a/b")),
                                     Entry::file(QStringLiteral("Other/secret"), "elsewhere"),
                                     Entry::symlink(QStringLiteral("Velkora.app/Contents/Resources/a/b/out"),
                                                    QStringLiteral("../../../../../Other/secret"))});

    const struct {
        const char *name;
        QString installed;
        QString archive;
        QString signature;
        const char *code;
    } cases[] = {
        {"another key's signature", installed, good, otherKey.sign(readFile(good)), "(30)"},
        {"no signature", installed, good, QString(), "(30)"},
        {"bytes changed after they were signed", installed, tampered, sign(good), "(30)"},
        {"an installed bundle that names no key", keyless, good, sign(good), "(30)"},
        {"no archive", installed, notAnArchive, sign(notAnArchive), "(31)"},
        {"another program's build", installed, otherProgram, sign(otherProgram), "(31)"},
        {"a pipe in the bundle", installed, withPipe, sign(withPipe), "(31)"},
        {"a link out of the bundle, deep inside it", installed, linkOut, sign(linkOut), "(32)"},
        {"the installed build again", installed, sameBuild, sign(sameBuild), "(33)"},
        {"an archive of root's", installed, rootsArchive, sign(rootsArchive), "(24)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = probeAs(kNobody, {QStringLiteral("raw-archive-update"), tool->socket, c.installed, c.archive, c.signature});
        EXPECT_TRUE(r.out.startsWith("no refused " + QByteArray(c.code))) << r.out.constData() << r.err.constData();
        EXPECT_EQ(infoValue(c.installed, QStringLiteral("CFBundleVersion")), QStringLiteral("100"));
        EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("Keyless.app"), QStringLiteral("Velkora.app")}));
    }
    const ProcessResult r = probeAs(kNobody, {QStringLiteral("raw-archive-update"), tool->socket, installed, good, sign(good)});
    EXPECT_EQ(r.out, QByteArray("ok\n")) << r.out.constData() << r.err.constData();
    EXPECT_EQ(infoValue(installed, QStringLiteral("CFBundleVersion")), QStringLiteral("200"));
    EXPECT_EQ(QFile::symLinkTarget(installed + QStringLiteral("/Contents/Frameworks/Current")),
              installed + QStringLiteral("/Contents/Frameworks/A"));

    // A build from before the key had the name every appcast updater reads names
    // it "VelkoraPublicEDKey"; it is read from the same root-owned Info.plist.
    const QString older = rootFolder(apps + QStringLiteral("/Older")) + QStringLiteral("/Velkora.app");
    makeProgram(older, QStringLiteral("1.0"), QStringLiteral("100"), QString(), 0, "#!/bin/sh\necho 100\n");
    QVariantMap info = Platform::plistFromFile(older + QStringLiteral("/Contents/Info.plist")).toMap();
    info.insert(QStringLiteral("VelkoraPublicEDKey"), key.publicKey());
    ASSERT_TRUE(Platform::plistToFile(info, older + QStringLiteral("/Contents/Info.plist"), Platform::PlistFormat::XML));
    const ProcessResult fromOlder = probeAs(kNobody, {QStringLiteral("raw-archive-update"), tool->socket, older, good, sign(good)});
    EXPECT_EQ(fromOlder.out, QByteArray("ok\n")) << fromOlder.out.constData() << fromOlder.err.constData();
    EXPECT_EQ(infoValue(older, QStringLiteral("CFBundleVersion")), QStringLiteral("200"));
}

// The bundle that holds an executable the tool serves is replaced only from its
// signed archive: neither a swap with a bundle the caller unpacked nor a package
// may replace it, place a bundle into it or put one in its place, nor a swap
// replace its update where root unpacked it, before root puts that in place.
TEST_F(PrivilegedHelper, NoSwapOrPackageTouchesTheProgramsOwnBundle)
{
    const SelfUpdateFixtures::Ed25519Key key;
    const QString program = programBundle();
    ASSERT_EQ(Platform::removeItemTree(program), 0);
    makeProgram(program, QStringLiteral("1.0"), QStringLiteral("100"), key.publicKey(), 0, "#!/bin/sh\necho 100\n");
    makeBundle(program + QStringLiteral("/Contents/Resources/Inner.app"), QStringLiteral("1.0"), 0, "com.ombrisk.Velkora.Inner");
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    makeProgram(download + QStringLiteral("/Velkora.app"), QStringLiteral("2.0"), QStringLiteral("200"), key.publicKey(), kNobody,
                "#!/bin/sh\necho the user's code\n");
    makeBundle(download + QStringLiteral("/Inner.app"), QStringLiteral("2.0"), kNobody, "com.ombrisk.Velkora.Inner");
    using PackageFixtures::Component;
    const auto package = [&](const QString &name, const QString &location, const QString &bundle) {
        const QString path = download + QLatin1Char('/') + name;
        EXPECT_TRUE(PackageFixtures::writeProductArchive(path, {{QStringLiteral("Only"), location,
                                                                 PackageFixtures::bundlePayload(bundle, QStringLiteral("9.0"))}}));
        ::chown(QFile::encodeName(path).constData(), kNobody, kNobody);
        return path;
    };
    const QString location = QFileInfo(program).absolutePath().mid(Platform::macRoot().size());
    // The program's own update as root unpacked it beside the program, in a folder
    // only root may enter, before it is put in place.
    const QString working = rootFolder(QFileInfo(program).absolutePath() + QStringLiteral("/.velkora-update-test"));
    const QByteArray publishers = "#!/bin/sh\necho the publisher's build 200\n";
    const QString unpacked = rootFolder(working + QStringLiteral("/unpacked")) + QStringLiteral("/Velkora.app");
    makeProgram(unpacked, QStringLiteral("2.0"), QStringLiteral("200"), key.publicKey(), 0, publishers);
    ::chmod(QFile::encodeName(working).constData(), 0700);
    const struct {
        const char *name;
        QStringList request;
        const char *refusal;
    } cases[] = {
        {"a swap of the program's bundle",
         {QStringLiteral("swap"), program, program, download + QStringLiteral("/Velkora.app")}, "refused (34)"},
        {"a swap of a bundle inside it",
         {QStringLiteral("swap"), program + QStringLiteral("/Contents/Resources/Inner.app"),
          program + QStringLiteral("/Contents/Resources/Inner.app"), download + QStringLiteral("/Inner.app")},
         "refused (38)"},   // as inside any bundle
        {"a swap of its update where root unpacked it", {QStringLiteral("swap"), unpacked, unpacked, download + QStringLiteral("/Velkora.app")},
         "refused (20)"},
        {"a package that puts a bundle in its place",
         {QStringLiteral("package"), package(QStringLiteral("replace.pkg"), location, QStringLiteral("Velkora.app")), program},
         "a bundle it must leave unchanged"},
        {"a package that places a bundle into it",
         {QStringLiteral("package"),
          package(QStringLiteral("into.pkg"), location + QStringLiteral("/Velkora.app/Contents/Resources"), QStringLiteral("Inner.app")),
          program + QStringLiteral("/Contents/Resources/Inner.app")},
         "root writes nothing into a bundle for a caller"},
        // As a volume that ignores the case of letters would take the names.
        {"a package that puts a bundle at its name in other letters",
         {QStringLiteral("package"), package(QStringLiteral("letters.pkg"), location, QStringLiteral("VELKORA.app")),
          QFileInfo(program).absolutePath() + QStringLiteral("/VELKORA.app")},
         "a bundle it must leave unchanged"},
        {"a swap to its name in other letters",
         {QStringLiteral("swap"), program, QFileInfo(program).absolutePath() + QStringLiteral("/velkora.app"),
          download + QStringLiteral("/Velkora.app")},
         "refused (34)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = probeAs(kNobody, QStringList{tool->socket} + c.request);
        EXPECT_EQ(r.exitCode, 1) << r.out.constData() << r.err.constData();
        EXPECT_TRUE(r.out.contains(c.refusal)) << r.out.constData();
        EXPECT_EQ(infoValue(program, QStringLiteral("CFBundleVersion")), QStringLiteral("100"));
        EXPECT_TRUE(versionOf(program + QStringLiteral("/Contents/Resources/Inner.app")).contains(QLatin1String("1.0")));
        EXPECT_EQ(readFile(unpacked + QStringLiteral("/Contents/MacOS/Velkora")), publishers);
    }
    ASSERT_EQ(Platform::removeItemTree(working), 0);
    // Its signed archive does.
    makeProgram(work + QStringLiteral("/built/Velkora.app"), QStringLiteral("2.0"), QStringLiteral("200"), key.publicKey(), 0,
                "#!/bin/sh\necho 200\n");
    const QString archive = download + QStringLiteral("/Velkora-2.0.zip");
    writeFile(archive, SelfUpdateFixtures::zipOfBundle(work + QStringLiteral("/built/Velkora.app")));
    ::chown(QFile::encodeName(archive).constData(), kNobody, kNobody);
    const ProcessResult r = probeAs(kNobody, {QStringLiteral("raw-archive-update"), tool->socket, program, archive,
                                              key.sign(readFile(archive))});
    EXPECT_EQ(r.out, QByteArray("ok\n")) << r.out.constData() << r.err.constData();
    EXPECT_EQ(infoValue(program, QStringLiteral("CFBundleVersion")), QStringLiteral("200"));
    EXPECT_EQ(Platform::removeItemTree(program), 0);
}

// A package removes the quarantine mark only from a bundle it placed at the path
// the request names: naming another bundle of root's, which the package leaves
// as it was, keeps that bundle's mark.
TEST_F(PrivilegedHelper, APackageTakesTheQuarantineMarkOnlyFromWhatItPlaced)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString foreign = apps + QStringLiteral("/Foreign.app");
    makeBundle(foreign, QStringLiteral("1.0"), 0, "com.example.foreign");
    ASSERT_EQ(::lsetxattr(QFile::encodeName(foreign).constData(), BundleSwap::kQuarantineAttribute, "0081;x", 6, 0), 0);
    const QString package = download + QStringLiteral("/Small.pkg");
    PackageFixtures::Options options;
    options.installLocation = QStringLiteral("/Applications/") + QString::number(counter);   // apps, as a Mac path
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(package, PackageFixtures::bundlePayload(QStringLiteral("Small.app"), QStringLiteral("1.0")),
                                                  options));
    ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);
    const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("package"), package, foreign});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(versionOf(apps + QStringLiteral("/Small.app")).contains(QLatin1String("1.0")));
    char value[16];
    EXPECT_EQ(::lgetxattr(QFile::encodeName(foreign).constData(), BundleSwap::kQuarantineAttribute, value, sizeof value), 6);
}

// Root places nothing from a package but files, folders and links that stay
// inside their bundle, at any depth: a device, a pipe or a socket, or a link out
// of the bundle, refuses the whole package before anything is placed, its other
// bundle too.
TEST_F(PrivilegedHelper, APackageWithADeviceOrALinkOutOfItsBundlePlacesNothing)
{
    const QString location = QStringLiteral("/Applications/") + QString::number(counter);   // apps, as a Mac path
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    using PackageFixtures::PayloadEntry;
    using Special = PayloadEntry::Special;
    const struct {
        const char *name;
        PayloadEntry entry;
        const char *said;
    } cases[] = {
        {"a block device", {QStringLiteral("Dev.app/Contents/disk"), {}, 0644, {}, Special::BlockDevice}, "neither a file, a folder nor a link"},
        {"a character device", {QStringLiteral("Dev.app/Contents/Resources/a/tty"), {}, 0666, {}, Special::CharacterDevice},
         "neither a file, a folder nor a link"},
        {"a pipe", {QStringLiteral("Dev.app/Contents/pipe"), {}, 0666, {}, Special::Pipe}, "neither a file, a folder nor a link"},
        {"a socket", {QStringLiteral("Dev.app/Contents/socket"), {}, 0666, {}, Special::Socket}, "neither a file, a folder nor a link"},
        {"a link out of the bundle, deep inside it",
         {QStringLiteral("Dev.app/Contents/Resources/a/out"), {}, 0644, QStringLiteral("../../../../Good.app/Contents/Info.plist")},
         "links that stay inside it"},
        {"a link to an absolute path", {QStringLiteral("Dev.app/Contents/shadow"), {}, 0644, QStringLiteral("/etc/shadow")},
         "links that stay inside it"},
    };
    // The package, a file of the caller's, installed through the tool by the caller.
    int n = 0;
    const auto install = [&](const QList<PayloadEntry> &payload) {
        const QString path = download + QStringLiteral("/dev-%1.pkg").arg(++n);
        PackageFixtures::Options options;
        options.installLocation = location;
        EXPECT_TRUE(PackageFixtures::writeFlatPackage(path, payload, options));
        ::chown(QFile::encodeName(path).constData(), kNobody, kNobody);
        return probeAs(kNobody, {tool->socket, QStringLiteral("package"), path, apps + QStringLiteral("/Dev.app")});
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = install(PackageFixtures::bundlePayload(QStringLiteral("Good.app"), QStringLiteral("1.0"))
                                        + PackageFixtures::bundlePayload(QStringLiteral("Dev.app"), QStringLiteral("1.0"))
                                        + QList<PayloadEntry>{{QStringLiteral("Dev.app/Contents/Resources/"), {}, 0755},
                                                              {QStringLiteral("Dev.app/Contents/Resources/a/"), {}, 0755},
                                                              c.entry});
        EXPECT_EQ(r.exitCode, 1) << r.out.constData() << r.err.constData();
        EXPECT_TRUE(r.out.contains("error 12 ") && r.out.contains(c.said)) << r.out.constData();
        EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    }
    // Links that stay inside the bundle are placed as they are.
    const ProcessResult r = install(PackageFixtures::bundlePayload(QStringLiteral("Dev.app"), QStringLiteral("1.0"))
                                    + QList<PayloadEntry>{
                                        {QStringLiteral("Dev.app/Contents/Versions/"), {}, 0755},
                                        {QStringLiteral("Dev.app/Contents/Versions/A/"), {}, 0755},
                                        {QStringLiteral("Dev.app/Contents/Versions/Current"), {}, 0644, QStringLiteral("A")},
                                        {QStringLiteral("Dev.app/Contents/Plist"), {}, 0644, QStringLiteral("Versions/Current/../../Info.plist")}});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_EQ(QFile::symLinkTarget(apps + QStringLiteral("/Dev.app/Contents/Versions/Current")), apps + QStringLiteral("/Dev.app/Contents/Versions/A"));
}

// Root places nothing of a swap's new bundle but files, folders and links that
// stay inside it, at any depth, named in UTF-8, as its own copy shows them: a
// link to root's files, to a file of the user's, or out of the bundle from deep
// inside it, and any name that is not UTF-8, refuses the swap, and the
// installed bundle stays as it was. A link that stays
// inside (a framework's current version) is placed as it is.
TEST_F(PrivilegedHelper, ASwapPlacesNoLinkThatLeadsOutOfItsBundle)
{
    const QString installed = apps + QStringLiteral("/Foo.app");
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString usersFile = download + QStringLiteral("/notes.txt");
    writeFile(usersFile, "the user's");
    ::chown(QFile::encodeName(usersFile).constData(), kNobody, kNobody);
    makeBundle(installed, QStringLiteral("1.0"), 0);
    const QString framework = QStringLiteral("Contents/Frameworks/Kit.framework/");
    // A new bundle of the caller's with a framework, and links at the paths to the targets.
    int n = 0;
    const auto fresh = [&](const QList<QPair<QString, QString>> &links) {
        const QString bundle = usersFolder(download + QStringLiteral("/%1").arg(++n), kNobody) + QStringLiteral("/Foo.app");
        makeBundle(bundle, QStringLiteral("2.0"), kNobody);
        QDir().mkpath(bundle + QLatin1Char('/') + framework + QStringLiteral("Versions/A"));
        writeFile(bundle + QLatin1Char('/') + framework + QStringLiteral("Versions/A/Kit"), "the framework's code");
        for (const auto &[path, target] : links) {
            QDir().mkpath(QFileInfo(bundle + QLatin1Char('/') + path).absolutePath());
            EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(bundle + QLatin1Char('/') + path).constData()), 0);
        }
        giveTree(bundle, kNobody);
        return bundle;
    };
    const struct {
        const char *name;
        QString path;
        QString target;
    } cases[] = {
        {"a link to root's password file", QStringLiteral("Contents/Resources/shadow"), QStringLiteral("/etc/shadow")},
        {"a link to a file of the user's", QStringLiteral("Contents/Resources/helper"), usersFile},
        {"a link out of the bundle, deep inside it", QStringLiteral("Contents/Resources/a/b/out"),
         QStringLiteral("../../../../../../notes.txt")},
        {"a framework's link out of the bundle", framework + QStringLiteral("Versions/Current"), QStringLiteral("../../../../..")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("swap"), installed, installed, fresh({{c.path, c.target}})});
        EXPECT_TRUE(r.out.contains("error 101 dictionarybuterror refused (32)")) << r.out.constData() << r.err.constData();
        EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
        EXPECT_FALSE(QFileInfo(installed + QLatin1Char('/') + c.path).isSymLink());
        EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Foo.app")});
    }
    // Names that are not UTF-8, whose text names another item: a link of such a
    // name that climbs back to the bundle, through which another link climbs on
    // out to root's password file, seems to stay inside when its names are looked
    // up as text; a folder anyone may write, of such a name beside the one its
    // text encodes to, would keep its write bits when the copy is given away.
    const auto raw = [](const QString &bundle, const QByteArray &path) { return QFile::encodeName(bundle + QLatin1Char('/')) + path; };
    const auto giveRaw = [](const QByteArray &path) { ::lchown(path.constData(), kNobody, kNobody); };
    const int above = installed.count(QLatin1Char('/'));   // the folders above the installed bundle
    QByteArray deep = "Contents/Resources";
    for (int i = 2; i < above; ++i) deep += "/x";
    const struct {
        const char *name;
        std::function<void(const QString &bundle)> add;
        QByteArray path;   // what must not be placed
    } notText[] = {
        {"a link out through a link whose name is not UTF-8",
         [&](const QString &bundle) {
             QDir().mkpath(bundle + QLatin1Char('/') + QFile::decodeName(deep));
             // Beside it the name its text encodes to, so that the text finds an item.
             ASSERT_EQ(::mkdir(raw(bundle, deep + "/\xEF\xBF\xBD").constData(), 0755), 0);
             ASSERT_EQ(::symlink(QByteArray("../").repeated(above).constData(), raw(bundle, deep + "/\xff").constData()), 0);
             ASSERT_EQ(::symlink(("\xff/" + QByteArray("../").repeated(above + 1) + "etc/shadow").constData(),
                                 raw(bundle, deep + "/shadow").constData()), 0);
             giveTree(bundle, kNobody);
             giveRaw(raw(bundle, deep + "/\xff"));
             giveRaw(raw(bundle, deep + "/\xEF\xBF\xBD"));
         },
         deep + "/shadow"},
        {"a folder anyone may write whose name is not UTF-8",
         [&](const QString &bundle) {
             for (const QByteArray &name : {QByteArray("Contents/\xff"), QByteArray("Contents/\xEF\xBF\xBD")}) {
                 ASSERT_EQ(::mkdir(raw(bundle, name).constData(), 0755), 0);
                 giveRaw(raw(bundle, name));
             }
             ::chmod(raw(bundle, "Contents/\xff").constData(), 0777);
         },
         "Contents/\xff"},
    };
    for (const auto &c : notText) {
        SCOPED_TRACE(c.name);
        const QString bundle = fresh({});
        c.add(bundle);
        const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("swap"), installed, installed, bundle});
        EXPECT_TRUE(r.out.contains("error 101 dictionarybuterror refused (32)")) << r.out.constData() << r.err.constData();
        EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
        struct stat st;
        EXPECT_NE(::lstat(raw(installed, c.path).constData(), &st), 0);
    }

    const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("swap"), installed, installed,
                                              fresh({{framework + QStringLiteral("Versions/Current"), QStringLiteral("A")},
                                                     {framework + QStringLiteral("Kit"), QStringLiteral("Versions/Current/Kit")}})});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    EXPECT_EQ(readFile(installed + QLatin1Char('/') + framework + QStringLiteral("Kit")), QByteArray("the framework's code"));
    EXPECT_TRUE(notRootsIn(installed).isEmpty()) << notRootsIn(installed).join(QLatin1Char(' ')).toStdString();
}

// Where the installed bundle belongs to root, root reads what decides an update
// (the key of the program's own update, the identifier, the signer and team)
// only from files that nobody but root can change. A key, an identifier or an
// executable the user could write refuses the request with its own code, and
// the installed bundle stays as it was; a bundle of the caller's own stays the
// caller's to update.
TEST_F(PrivilegedHelper, TheFactsOfARootOwnedBundleComeOnlyFromFilesRootAloneControls)
{
    const SelfUpdateFixtures::Ed25519Key usersKey;
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    // The user's own build of the program, signed with the user's key.
    makeProgram(work + QStringLiteral("/built/Velkora.app"), QStringLiteral("2.0"), QStringLiteral("200"), usersKey.publicKey(), 0,
                "#!/bin/sh\necho the user's build\n");
    const QString archive = download + QStringLiteral("/Velkora-2.0.zip");
    writeFile(archive, SelfUpdateFixtures::zipOfBundle(work + QStringLiteral("/built/Velkora.app")));
    ::chown(QFile::encodeName(archive).constData(), kNobody, kNobody);
    const QString signature = usersKey.sign(readFile(archive));
    const auto ownedBy = [](uid_t user) {
        return [user](const QString &path) { ::lchown(QFile::encodeName(path).constData(), user, user); };
    };
    const auto own = ownedBy(kNobody);
    const auto mode = [](mode_t m) { return [m](const QString &path) { ::chmod(QFile::encodeName(path).constData(), m); }; };
    // Every bit that lets another user write an item, on each item the key is
    // read through, sticky or not; and modes and owners that are safe (the
    // bundle is then updated with the key root's own file names).
    const struct {
        const char *name;
        QString item;   // below the bundle
        std::function<void(const QString &path)> change;
        bool safe = false;
    } keyCases[] = {
        {"an Info.plist of the user's", QStringLiteral("/Contents/Info.plist"), own},
        {"an Info.plist of the user one after root", QStringLiteral("/Contents/Info.plist"), ownedBy(1)},
        {"an Info.plist anyone may write", QStringLiteral("/Contents/Info.plist"), mode(0666)},
        {"an Info.plist its group may write", QStringLiteral("/Contents/Info.plist"), mode(0664)},
        {"an Info.plist only others may write", QStringLiteral("/Contents/Info.plist"), mode(0646)},
        {"a Contents folder of the user's", QStringLiteral("/Contents"), own},
        {"a Contents folder its group may write", QStringLiteral("/Contents"), mode(0775)},
        {"a Contents folder only others may write", QStringLiteral("/Contents"), mode(0757)},
        {"a sticky Contents folder anyone may write", QStringLiteral("/Contents"), mode(01777)},
        {"a sticky Contents folder its group may write", QStringLiteral("/Contents"), mode(01775)},
        {"a bundle folder its group may write", QString(), mode(0775)},
        {"a bundle folder only others may write", QString(), mode(0757)},
        {"a sticky bundle folder anyone may write", QString(), mode(01777)},
        {"an Info.plist only root may read or write", QStringLiteral("/Contents/Info.plist"), mode(0600), true},
        {"an Info.plist with its set-id bits", QStringLiteral("/Contents/Info.plist"), mode(06644), true},
        {"a Contents folder only root may enter", QStringLiteral("/Contents"), mode(0700), true},
    };
    int n = 0;
    for (const auto &c : keyCases) {
        SCOPED_TRACE(c.name);
        // The user's key in the installed bundle, where the user could have written it.
        const QString installed = rootFolder(apps + QStringLiteral("/%1").arg(++n)) + QStringLiteral("/Velkora.app");
        makeProgram(installed, QStringLiteral("1.0"), QStringLiteral("100"), usersKey.publicKey(), 0, "#!/bin/sh\necho 100\n");
        c.change(installed + c.item);
        const ProcessResult r = probeAs(kNobody, {QStringLiteral("raw-archive-update"), tool->socket, installed, archive, signature});
        if (c.safe) {
            EXPECT_EQ(r.out, QByteArray("ok\n")) << r.out.constData() << r.err.constData();
            EXPECT_EQ(infoValue(installed, QStringLiteral("CFBundleVersion")), QStringLiteral("200"));
        } else {
            EXPECT_TRUE(r.out.startsWith("no refused (35): " + QFile::encodeName(installed + c.item) + ": "))
                << r.out.constData() << r.err.constData();
            EXPECT_EQ(infoValue(installed, QStringLiteral("CFBundleVersion")), QStringLiteral("100"));
        }
        EXPECT_EQ(QDir(apps + QStringLiteral("/%1").arg(n)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Velkora.app")});
    }
    // The caller's own bundle names the caller's key, as it may.
    const QString callers = rootFolder(apps + QStringLiteral("/callers")) + QStringLiteral("/Velkora.app");
    makeProgram(callers, QStringLiteral("1.0"), QStringLiteral("100"), usersKey.publicKey(), kNobody, "#!/bin/sh\necho 100\n");
    ProcessResult r = probeAs(kNobody, {QStringLiteral("raw-archive-update"), tool->socket, callers, archive, signature});
    EXPECT_EQ(r.out, QByteArray("ok\n")) << r.out.constData() << r.err.constData();
    EXPECT_EQ(infoValue(callers, QStringLiteral("CFBundleVersion")), QStringLiteral("200"));

    // A swap: the identifier and the signer of a root-owned bundle, each from a
    // file the user could have changed.
    const QString good = QStringLiteral("Good Co (TEAMA11111)");
    const auto signExecutable = [](const QString &bundle, const QString &signer) {
        QFile executable(bundle + QStringLiteral("/Contents/MacOS/Foo"));
        ASSERT_TRUE(executable.open(QIODevice::Append));
        executable.write(developerIDSignature(signer));
    };
    const struct {
        const char *name;
        QByteArray identifier;
        QString item;   // below the bundle
        std::function<void(const QString &bundle)> change;
    } swapCases[] = {
        {"an identifier from an Info.plist of the user's", "com.example.users", QStringLiteral("/Contents/Info.plist"),
         [&](const QString &bundle) { own(bundle + QStringLiteral("/Contents/Info.plist")); }},
        {"a signer from an executable of the user's, which the user unsigned", "com.example.foo", QStringLiteral("/Contents/MacOS/Foo"),
         [&](const QString &bundle) { own(bundle + QStringLiteral("/Contents/MacOS/Foo")); }},
        {"a signer from a folder of executables anyone may change, its executable gone", "com.example.foo",
         QStringLiteral("/Contents/MacOS"),
         [&](const QString &bundle) {
             signExecutable(bundle, good);
             QFile::remove(bundle + QStringLiteral("/Contents/MacOS/Foo"));
             ::chmod(QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS")).constData(), 0777);
         }},
        {"a signer from a sticky folder of executables anyone may change, its executable gone", "com.example.foo",
         QStringLiteral("/Contents/MacOS"),
         [&](const QString &bundle) {
             signExecutable(bundle, good);
             QFile::remove(bundle + QStringLiteral("/Contents/MacOS/Foo"));
             ::chmod(QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS")).constData(), 01777);
         }},
        {"a signer from an executable its group may write", "com.example.foo", QStringLiteral("/Contents/MacOS/Foo"),
         [&](const QString &bundle) {
             signExecutable(bundle, good);
             ::chmod(QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/Foo")).constData(), 0775);
         }},
        {"a signer from an executable only others may write", "com.example.foo", QStringLiteral("/Contents/MacOS/Foo"),
         [&](const QString &bundle) {
             signExecutable(bundle, good);
             ::chmod(QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/Foo")).constData(), 0757);
         }},
    };
    for (const auto &c : swapCases) {
        SCOPED_TRACE(c.name);
        const QString installed = rootFolder(apps + QStringLiteral("/%1").arg(++n)) + QStringLiteral("/Foo.app");
        makeBundle(installed, QStringLiteral("1.0"), 0, c.identifier, {});
        c.change(installed);
        const QString fresh = usersFolder(download + QStringLiteral("/%1").arg(n), kNobody) + QStringLiteral("/Foo.app");
        makeBundle(fresh, QStringLiteral("2.0"), kNobody, c.identifier, {});
        r = probeAs(kNobody, {tool->socket, QStringLiteral("swap"), installed, installed, fresh});
        EXPECT_TRUE(r.out.contains("error 101 dictionarybuterror refused (35): " + QFile::encodeName(installed + c.item) + ": "))
            << r.out.constData() << r.err.constData();
        EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
    }
}

// A swap reads the facts of a root-owned bundle from the files its own checks
// opened: a file the user may write, put in the place of the identifier's
// Info.plist or of the signed executable while the tool's check opens it, is
// never read, and the swap is refused for the facts the checked file holds.
TEST_F(PrivilegedHelper, ASwapReadsTheFactsFromTheFilesItsCheckOpened)
{
    const QString good = QStringLiteral("Good Co (TEAMA11111)");
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const struct {
        const char *name;
        QString item;              // below the bundle: the file whose place is taken
        QByteArray replacement;    // the user's file put there
        QByteArray freshIdentifier;
        QByteArray reply;
    } cases[] = {
        {"the identifier", QStringLiteral("/Contents/Info.plist"),
         "<plist><dict><key>CFBundleIdentifier</key><string>com.example.users</string>"
         "<key>CFBundleVersion</key><string>1.0</string></dict></plist>",
         "com.example.users", "refused (26)"},
        {"the signer", QStringLiteral("/Contents/MacOS/Foo"), "#!/bin/sh\necho the user's, unsigned\n", "com.example.foo", "refused (29)"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString installed = rootFolder(apps + QStringLiteral("/%1").arg(++n)) + QStringLiteral("/Foo.app");
        makeBundle(installed, QStringLiteral("1.0"), 0, "com.example.foo", {});
        QFile executable(installed + QStringLiteral("/Contents/MacOS/Foo"));
        ASSERT_TRUE(executable.open(QIODevice::Append));
        executable.write(developerIDSignature(good));
        executable.close();
        const QString fresh = usersFolder(download + QStringLiteral("/%1").arg(n), kNobody) + QStringLiteral("/Foo.app");
        makeBundle(fresh, QStringLiteral("2.0"), kNobody, c.freshIdentifier, {});
        QFile signedFresh(fresh + QStringLiteral("/Contents/MacOS/Foo"));
        ASSERT_TRUE(signedFresh.open(QIODevice::Append));
        signedFresh.write(developerIDSignature(QStringLiteral("Evil Co (TEAMB22222)")));
        signedFresh.close();
        const QString checked = installed + c.item;
        // Beside the folder of executables, where it does not count as one.
        const QString users = installed + QStringLiteral("/Contents/users");
        ASSERT_TRUE(writeFile(users, c.replacement));
        ASSERT_EQ(::chown(QFile::encodeName(users).constData(), kNobody, kNobody), 0);
        ProcessResult r;
        {
            const InstallationTestSupport::HeldOpening opening(checked, tool->process->pid(), [&] {
                ::rename(QFile::encodeName(users).constData(), QFile::encodeName(checked).constData());
            }, users);
            if (!opening.active()) GTEST_SKIP() << "no file-access notification here";
            r = probeAs(kNobody, {tool->socket, QStringLiteral("swap"), installed, installed, fresh});
            EXPECT_TRUE(opening.held());
            EXPECT_FALSE(opening.untouchableOpened());
        }
        EXPECT_TRUE(r.out.contains("error 101 dictionarybuterror " + c.reply)) << r.out.constData() << r.err.constData();
        // The user's file took the checked one's name, as the test meant; nothing was swapped.
        EXPECT_EQ(readFile(checked), c.replacement);
        EXPECT_EQ(QDir(apps + QStringLiteral("/%1").arg(n)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Foo.app")});
    }
}

// A swap weighs the caller's new bundle by what root's copy of it spends, not by
// the bytes of its files: thousands of hard links to one byte, which cost the
// caller nothing, are refused where their copies would leave the install
// folder's volume less than the reserve (a volume of the test's own, which the
// tool started after it sees); a few hundred go through.
TEST_F(PrivilegedHelper, ASwapOfManyTinyHardLinksKeepsTheVolumesReserve)
{
    const qint64 reserve = InstallToolLimits::kFreeSpaceReserve;
    const QString small = rootFolder(apps + QStringLiteral("/small"));
    const InstallationTestSupport::SmallVolume volume(reserve + (qint64(16) << 20), 0, small);
    if (!volume.active()) GTEST_SKIP() << "no volume of its own can be mounted here";
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own));
    const QString &socket = own.socket;
    const QString installed = small + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const struct {
        const char *name;
        int links;
        bool fits;
    } cases[] = {
        {"links whose copies take more than the space beyond the reserve", 5000, false},
        {"a few hundred links", 300, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString fresh = usersFolder(download + QStringLiteral("/%1").arg(c.links), kNobody) + QStringLiteral("/Foo.app");
        makeBundle(fresh, QStringLiteral("2.0"), kNobody);
        const QByteArray one = QFile::encodeName(fresh + QStringLiteral("/Contents/MacOS/one"));
        writeFile(QFile::decodeName(one), "x");
        ASSERT_EQ(::chown(one.constData(), kNobody, kNobody), 0);
        for (int i = 0; i < c.links; ++i) ASSERT_EQ(::link(one.constData(), one + QByteArray::number(i)), 0);
        const ProcessResult r = probeAs(kNobody, {socket, QStringLiteral("swap"), installed, installed, fresh});
        if (c.fits) {
            EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
            EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
        } else {
            EXPECT_TRUE(r.out.contains("error 101 dictionarybuterror refused (36): " + QFile::encodeName(fresh) + ": its copy takes "))
                << r.out.constData() << r.err.constData();
            EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
        }
        EXPECT_EQ(QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Foo.app")});
        EXPECT_GE(Platform::Volumes::availableCapacity(small), reserve);
    }
}

namespace {

// The records of staging folders in root's folder of the tools that name a
// folder below the path.
QStringList stagingRecordsBelow(const QString &path)
{
    const QString records = Platform::macPath(QStringLiteral("/Library/Application Support/") + HelperNames::label() + QStringLiteral("/Staging"));
    QStringList found;
    for (const QString &name : QDir(records).entryList(QDir::Files | QDir::Hidden))
        if (readFile(records + QLatin1Char('/') + name).contains(QFile::encodeName(path + QLatin1Char('/')))) found << name;
    return found;
}

// A staging folder made in the folder, with its record, by a maker that was
// killed then (a probe, ended before this returns): its path, or an empty one
// where none was made.
QString stagedByAKilledMaker(const QString &folder)
{
    const ProcessResult made =
        runProgram(probePath(QStringLiteral("installation_probe")), {QStringLiteral("staged"), folder, QStringLiteral(".Foo.app.swap-"), QStringLiteral("killed")});
    const QString staged = QString::fromUtf8(made.out).trimmed();
    return staged.startsWith(folder + QStringLiteral("/.Foo.app.swap-")) ? staged : QString();
}

} // namespace

// The caller's own bundle, pushed out by a swap into root's staging folder, is
// removed with it although a process of the caller's works inside it: root
// makes each of its folders its own, closed to others, before it lists it, so
// the process can neither add to a folder root empties nor take anything out
// of it. Root's opening of a folder inside the one the process works in is
// held while the process tries to move that folder out into a folder of its
// own (where root, going into it, would empty the caller's folder and find
// itself outside the bundle): the move is refused, and once the reply has come
// nothing was moved out, and neither the staging folder beside the
// application nor its record in root's folder of the tools is left.
TEST_F(PrivilegedHelper, ACallersPushedOutBundleGoesThoughAProcessOfTheCallersWritesInIt)
{
    const QString folder = rootFolder(apps + QStringLiteral("/pushed"));
    const QString installed = folder + QStringLiteral("/Foo.app");
    const QString fresh = usersFolder(work + QStringLiteral("/download"), kNobody) + QStringLiteral("/Foo.app");
    const QString own = usersFolder(work + QStringLiteral("/own"), kNobody);
    makeBundle(installed, QStringLiteral("1.0"), kNobody);
    makeBundle(fresh, QStringLiteral("2.0"), kNobody);
    const QString inside = installed + QStringLiteral("/Contents/MacOS");
    const QString below = inside + QStringLiteral("/Helpers");
    ASSERT_TRUE(QDir().mkpath(below));
    writeFile(below + QStringLiteral("/helper"), "#!");
    for (const QString &item : {below, below + QStringLiteral("/helper")})
        ASSERT_EQ(::chown(QFile::encodeName(item).constData(), kNobody, kNobody), 0);
    // Told to go, it moves the folder out, and says how that went.
    Platform::ChildProcess writer;
    ASSERT_TRUE(writer.start({QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=%1").arg(kNobody),
                              QStringLiteral("--regid=%1").arg(kNobody), QStringLiteral("--clear-groups"), QStringLiteral("/bin/sh"),
                              QStringLiteral("-c"),
                              QStringLiteral("cd \"$0\" || exit 9; echo ready; read go; mv Helpers \"$1/Helpers\"; echo \"moved $?\""),
                              inside, own},
                             Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Pipe));
    const Stopped stopWriter{&writer};
    QByteArray said;
    ASSERT_TRUE(readUntil(writer, &said, "ready\n")) << said.constData();

    ProcessResult r;
    {
        const InstallationTestSupport::HeldOpening opening(below, tool->process->pid(), [&] {
            writer.writeInput("go\n", 3);
            readUntil(writer, &said, "moved ");
        });
        if (!opening.active()) GTEST_SKIP() << "no file-access notification here";
        r = probeAs(kNobody, {tool->socket, QStringLiteral("swap"), installed, installed, fresh});
        EXPECT_TRUE(opening.held());
    }
    EXPECT_EQ(r.out, QByteArray("ok\n")) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList()) << said.constData();
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Foo.app")});
    EXPECT_EQ(stagingRecordsBelow(folder), QStringList());
}

// A staging folder left behind by a maker that ended, holding a chain of
// 30,000 folders, is removed at the start of a helper tool that may open 256
// descriptors and has a stack of 4 MB: the tool says what it removed, comes up
// and serves a swap. (On a memory volume of the test's own, which the tool
// started after it sees: so many folders come and go there in a moment.)
TEST_F(PrivilegedHelper, AStagingFolderLeftBehindHoldingADeepChainIsClearedAtTheStart)
{
    const QString folder = rootFolder(apps + QStringLiteral("/left"));
    const InstallationTestSupport::SmallVolume volume(InstallToolLimits::kFreeSpaceReserve + (qint64(16) << 20), 0, folder);
    if (!volume.active()) GTEST_SKIP() << "no volume of its own can be mounted here";
    const QString staged = stagedByAKilledMaker(folder);
    ASSERT_FALSE(staged.isEmpty());
    ASSERT_TRUE(makeChain(staged, QStringLiteral("deep"), 30000));
    ASSERT_EQ(stagingRecordsBelow(folder).size(), 1);

    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {}, {}, {QStringLiteral("/usr/bin/prlimit"), QStringLiteral("--nofile=256"), QStringLiteral("--stack=4194304")}));
    const QString installed = folder + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    const QString fresh = usersFolder(work + QStringLiteral("/download"), kNobody) + QStringLiteral("/Foo.app");
    makeBundle(fresh, QStringLiteral("2.0"), kNobody);
    // The swap is made once the clearing at the start has ended.
    const ProcessResult r = probeAs(kNobody, {own.socket, QStringLiteral("swap"), installed, installed, fresh});
    EXPECT_EQ(r.out, QByteArray("ok\n")) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    EXPECT_FALSE(QFileInfo::exists(staged));
    EXPECT_EQ(stagingRecordsBelow(folder), QStringList());
    const QByteArray log = stopAndReadLog(own);
    EXPECT_TRUE(log.contains("removed what was left behind at " + QFile::encodeName(staged))) << log.constData();
}

// A helper tool started over what an ended tool left serves while it clears
// it. Its clearing held where it first looks at the leftover (the opening of
// the staging folder's record), the tool already answers a test of the
// connection, and a swap asked meanwhile waits for other installations, the
// installed bundle untouched and the leftover still there; once the clearing
// goes on, the leftover and its record go, the tool says so, and the swap is
// made.
TEST_F(PrivilegedHelper, AToolStartedOverALeftoverServesWhileItClearsItAndWritesOnlyAfter)
{
    const QString folder = rootFolder(apps + QStringLiteral("/left"));
    const QString staged = stagedByAKilledMaker(folder);
    ASSERT_FALSE(staged.isEmpty());
    // A copy of a bundle cut short: a folder of 2,000 files, and one nested 100 deep.
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(writeFile(staged + QStringLiteral("/Foo.app/Contents/Resources/r%1").arg(i), "x"));
    ASSERT_TRUE(makeChain(staged + QStringLiteral("/Foo.app/Contents"), QStringLiteral("deep"), 100));
    const QStringList records = stagingRecordsBelow(folder);
    ASSERT_EQ(records.size(), 1);
    const QString record = Platform::macPath(QStringLiteral("/Library/Application Support/") + HelperNames::label() + QStringLiteral("/Staging/"))
                           + records.first();
    const QString installed = folder + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    const QString fresh = usersFolder(work + QStringLiteral("/download"), kNobody) + QStringLiteral("/Foo.app");
    makeBundle(fresh, QStringLiteral("2.0"), kNobody);

    // The tool's process waits for a line before it becomes the tool, so that its
    // openings are watched from its start.
    RunningTool own;
    own.socket = rootFolder(work + QStringLiteral("/run")) + QStringLiteral("/helper.sock");
    own.process = std::make_unique<Platform::ChildProcess>();
    ASSERT_TRUE(own.process->start({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("read go && exec \"$0\" \"$@\""), kTool,
                                    QStringLiteral("--socket"), own.socket, QStringLiteral("--allow-user"), QString::number(kNobody),
                                    QStringLiteral("--allow-executable"), probePath(QStringLiteral("privileged_helper_probe"))},
                                   Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Pipe));
    bool listened = false;
    ProcessResult test;
    std::unique_ptr<Platform::ChildProcess> swap;
    QByteArray swapSaid;
    bool swapWaited = false;
    bool untouched = false;
    bool leftoverThere = false;
    {
        const InstallationTestSupport::HeldOpening opening(record, own.process->pid(), [&] {
            if (!(listened = waitForSocket(own.socket))) return;
            test = probeAs(kNobody, {own.socket, QStringLiteral("test")});
            swap = startProbeAs(kNobody, {own.socket, QStringLiteral("swap"), installed, installed, fresh});
            swapWaited = swap && readUntil(*swap, &swapSaid, "waits for other installations");
            untouched = versionOf(installed).contains(QLatin1String("1.0"));
            leftoverThere = QFileInfo::exists(staged + QStringLiteral("/Foo.app/Contents/Resources/r0"));
        }, record);
        if (!opening.active()) GTEST_SKIP() << "no file-access notification here";
        ASSERT_TRUE(own.process->writeInput("go\n", 3));
        for (int i = 0; i < 3000 && !opening.held(); ++i) ::usleep(10000);
        ASSERT_TRUE(opening.held());
    }
    ASSERT_TRUE(listened);
    EXPECT_EQ(test.out.trimmed(), QByteArray("2 1")) << test.out.constData() << test.err.constData();
    ASSERT_TRUE(swap);
    EXPECT_TRUE(swapWaited) << swapSaid.constData();
    EXPECT_TRUE(untouched);
    EXPECT_TRUE(leftoverThere);
    EXPECT_TRUE(readUntil(*swap, &swapSaid, "ok\n")) << swapSaid.constData();
    EXPECT_TRUE(swap->waitForExit(30000));
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    EXPECT_FALSE(QFileInfo::exists(staged));
    EXPECT_EQ(stagingRecordsBelow(folder), QStringList());
    const QByteArray log = stopAndReadLog(own);
    EXPECT_TRUE(log.contains("removed what was left behind at " + QFile::encodeName(staged))) << log.constData();
}

// What ended tools left is cleared before every request that writes as root,
// whatever becomes of the request (each here is refused by its check, so that
// nothing else of it clears): a swap, an update from a signed archive and a
// package each find the staging folder a killed maker left, made after the
// helper started, gone by their reply; a connection test, which writes
// nothing, leaves it.
TEST_F(PrivilegedHelper, WhatEndedToolsLeftIsClearedBeforeEveryRequestThatWrites)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString fresh = download + QStringLiteral("/Foo.app");
    makeBundle(fresh, QStringLiteral("2.0"), kNobody);
    const QString archive = download + QStringLiteral("/Foo.zip");
    writeFile(archive, "not an archive");
    const QString notAPackage = download + QStringLiteral("/Foo.txt");
    writeFile(notAPackage, "not a package");
    for (const QString &file : {archive, notAPackage}) ::chown(QFile::encodeName(file).constData(), kNobody, kNobody);
    const QString missing = apps + QStringLiteral("/Missing.app");
    const struct {
        const char *name;
        std::function<QStringList(const QString &socket)> request;
        bool clears;
    } cases[] = {
        {"a connection test", [](const QString &socket) { return QStringList{socket, QStringLiteral("test")}; }, false},
        {"a swap", [&](const QString &socket) { return QStringList{QStringLiteral("raw-swap"), socket, missing, missing, fresh}; }, true},
        {"an update from a signed archive",
         [&](const QString &socket) { return QStringList{QStringLiteral("raw-archive-update"), socket, missing, archive, QStringLiteral("x")}; },
         true},
        {"a package", [&](const QString &socket) { return QStringList{socket, QStringLiteral("package"), notAPackage, missing}; }, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunningTool own;
        ASSERT_TRUE(startOwnTool(&own));
        // Left by a maker that was killed, after the helper's own clearing at its start.
        const QString folder = rootFolder(apps + QStringLiteral("/left-%1").arg(++n));
        const QString staged = stagedByAKilledMaker(folder);
        ASSERT_FALSE(staged.isEmpty());
        ASSERT_TRUE(QFileInfo::exists(staged));
        const ProcessResult r = probeAs(kNobody, c.request(own.socket));
        EXPECT_FALSE(r.out.startsWith("ok")) << r.out.constData() << r.err.constData();
        EXPECT_NE(QFileInfo::exists(staged), c.clears) << r.out.constData() << r.err.constData();
        EXPECT_EQ(stagingRecordsBelow(folder).isEmpty(), c.clears);
        const QByteArray log = stopAndReadLog(own);
        EXPECT_EQ(log.contains("removed what was left behind at " + QFile::encodeName(staged)), c.clears) << log.constData();
    }
    // What the connection test left goes with the next request that writes.
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own));
    probeAs(kNobody, {QStringLiteral("raw-swap"), own.socket, missing, missing, fresh});
    EXPECT_EQ(stagingRecordsBelow(apps), QStringList());
}

// The unpacking of a signed update, run as root into its staging folder, takes
// an entry whose name has as many components as the swap could ever copy (a
// bundle three folders down, and in it a file in a folder as deep as a request
// may hold) and refuses one with one more before it writes anything of it.
TEST_F(PrivilegedHelper, AnUpdatesEntryDeeperThanASwapCouldCopyIsRefusedBeforeItIsWritten)
{
    for (const int components : {SignedUpdate::kEntryDepthLimit, SignedUpdate::kEntryDepthLimit + 1}) {
        SCOPED_TRACE(components);
        const bool fits = components <= SignedUpdate::kEntryDepthLimit;
        const QString name = QStringLiteral("d/").repeated(components - 1) + QStringLiteral("file");
        const QString archive = work + QStringLiteral("/deep-%1.tar.gz").arg(components);
        ASSERT_TRUE(ArchiveFixtures::writeArchive(archive, ArchiveFixtures::Format::TarGz, {ArchiveFixtures::Entry::file(name, "x")}));
        const QString unpacked = work + QStringLiteral("/unpacked-%1").arg(components);
        const ProcessResult r = runProgram(kTool, {QStringLiteral("--unpack-update"), archive, unpacked});
        EXPECT_EQ(r.exitCode, fits ? 0 : 1) << r.out.constData() << r.err.constData();
        if (fits) {
            EXPECT_EQ(readFile(unpacked + QLatin1Char('/') + name), QByteArray("x"));
        } else {
            EXPECT_TRUE(r.err.contains(QStringLiteral("refusing the entry \"%1\": its name has %2 components, more than the %3")
                                           .arg(name)
                                           .arg(components)
                                           .arg(SignedUpdate::kEntryDepthLimit)
                                           .toUtf8()))
                << r.err.constData();
            EXPECT_EQ(QDir(unpacked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        }
    }
}

// The tool's socket folder is reached from "/" without a link, and every
// folder on its way must be root's and closed to others (a sticky one passes)
// before the tool makes anything in it: a missing socket folder is made
// (0755) only then, and through a link or in a folder others may write the
// tool makes nothing and does not start.
TEST_F(PrivilegedHelper, TheToolMakesItsSocketFolderOnlyWhereEveryFolderOnTheWayIsRootsAlone)
{
    const struct {
        const char *name;
        mode_t parentMode;
        bool linked;     // the parent is a link to a folder of root's
        bool serves;
    } cases[] = {
        {"a missing folder in root's folder", 0755, false, true},
        {"a missing folder in root's sticky folder", 01777, false, true},
        {"a missing folder in a folder anyone may write", 0777, false, false},
        {"a missing folder in a folder its group may write", 0775, false, false},
        {"a missing folder below a link", 0755, true, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString real = rootFolder(work + QStringLiteral("/socket-parents-%1").arg(++n));
        ::chmod(QFile::encodeName(real).constData(), c.parentMode);
        QString parent = real;
        if (c.linked) {
            parent = real + QStringLiteral("-link");
            ASSERT_TRUE(QFile::link(real, parent));
        }
        const QString socket = parent + QStringLiteral("/run/helper.sock");
        Platform::ChildProcess process;
        ASSERT_TRUE(process.start({kTool, QStringLiteral("--socket"), socket, QStringLiteral("--allow-user"), QString::number(kNobody),
                                   QStringLiteral("--allow-executable"), probePath(QStringLiteral("privileged_helper_probe"))},
                                  Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Null));
        QByteArray log;
        if (c.serves) {
            EXPECT_TRUE(readUntil(process, &log, "listening on ")) << log.constData();
            EXPECT_TRUE(Platform::isRootControlledSocket(socket));
            EXPECT_EQ(InstallationTestSupport::modeOf(real + QStringLiteral("/run")), 0755);
            EXPECT_EQ(ownerOf(real + QStringLiteral("/run")), uid_t(0));
            process.sendSignal(SIGTERM);
        } else {
            EXPECT_TRUE(readUntil(process, &log, "may be changed by others than this user: " + QFile::encodeName(parent))) << log.constData();
            EXPECT_FALSE(QFileInfo::exists(real + QStringLiteral("/run")));
            // A tool that serves after all is ended too.
            if (!process.waitForExit(10000)) process.sendSignal(SIGTERM);
        }
        process.readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { log += bytes; }, {});
        if (!c.serves) EXPECT_TRUE(!process.wasSignalled() && process.exitStatus() == 1) << log.constData();
    }
}

// The installation writes the tool and its job only into folders reached from
// "/" without a link, each root's alone: where the tool's folder or the job's
// is a link, it fails, names it, and writes nothing, through it or beside it.
TEST_F(PrivilegedHelper, AnInstallationWritesNothingThroughALinkOnTheWayToItsFolders)
{
    const struct {
        const char *name;
        const char *linked;   // below the Mac root, a link to its "Elsewhere"
    } cases[] = {
        {"the tool's folder a link", "/Library/PrivilegedHelperTools"},
        {"the job's folder a link", "/Library/LaunchDaemons"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = rootFolder(work + QStringLiteral("/install-root-%1").arg(++n));
        const QString elsewhere = rootFolder(root + QStringLiteral("/Elsewhere"));
        rootFolder(root + QStringLiteral("/Library"));
        ASSERT_TRUE(QFile::link(elsewhere, root + QLatin1String(c.linked)));
        const ProcessResult r = runProgram(kTool, {QStringLiteral("--install"), QStringLiteral("--socket"), work + QStringLiteral("/new.sock"),
                                                   QStringLiteral("--client-user"), QStringLiteral("0"), QStringLiteral("--client-executable"),
                                                   Platform::executablePath(), QStringLiteral("--bundle"), QStringLiteral(VELKORA_APP_DIR),
                                                   QStringLiteral("--mac-root"), root});
        EXPECT_EQ(r.exitCode, 1) << r.out.constData();
        EXPECT_TRUE(r.out.contains(QFile::encodeName(root + QLatin1String(c.linked)) + ": a link")) << r.out.constData();
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        EXPECT_FALSE(QFileInfo::exists(Platform::SMPrivilegedToolPath(HelperNames::label()).replace(Platform::macRoot(), root)));
    }
}

// A caller's small package or signed archive of a hundred files, each 253
// folders deep (a swap takes no deeper ones), makes far more folders than
// entries: root counts every folder its unpacking makes and refuses either where
// they would leave the install volume fewer free inodes than the reserve (a
// volume of the test's own at the Mac's root, which the tool started after it
// sees), before the package's first entry is written and as the archive's
// unpacking reaches it, and root's staging folders go. Three such files go
// through.
TEST_F(PrivilegedHelper, DeepPathsInAPackageOrArchiveKeepTheVolumesInodeReserve)
{
    const qint64 inodeReserve = InstallToolLimits::kFreeInodeReserve;
    const QString macRoot = Platform::macRoot();
    const InstallationTestSupport::SmallVolume volume(InstallToolLimits::kFreeSpaceReserve + (qint64(64) << 20), inodeReserve + 20000, macRoot);
    if (!volume.active()) GTEST_SKIP() << "no volume of its own can be mounted here";
    ::chmod(QFile::encodeName(macRoot).constData(), 0755);
    const QString installFolder = rootFolder(Platform::macPath(QStringLiteral("/Applications")));
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller}));
    const QString &socket = own.socket;
    const SelfUpdateFixtures::Ed25519Key key;
    const QString installed = installFolder + QStringLiteral("/Velkora.app");
    makeProgram(installed, QStringLiteral("1.0"), QStringLiteral("100"), key.publicKey(), 0, "#!/bin/sh\necho 100\n");
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    // "files" files in the bundle's resources, each 253 folders down.
    const auto deepPaths = [](const QString &bundle, int files) {
        QStringList paths;
        for (int i = 0; i < files; ++i)
            paths << bundle + QStringLiteral("/Contents/Resources/%1/").arg(i) + QStringLiteral("d/").repeated(250) + QStringLiteral("f");
        return paths;
    };
    const auto callers = [&](const QString &path) {
        ::chown(QFile::encodeName(path).constData(), kNobody, kNobody);
        EXPECT_LT(QFileInfo(path).size(), 1 << 20);
        return path;
    };
    const auto nothingStaged = [&] {
        for (const QString &folder : {macRoot, installFolder})
            for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
    };
    const struct {
        const char *name;
        int files;
        bool fits;
    } cases[] = {
        {"a hundred files 253 folders deep", 100, false},
        {"three files 253 folders deep", 3, true},   // last: the archive's build stays installed
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A package.
        QList<PackageFixtures::PayloadEntry> payload = PackageFixtures::bundlePayload(QStringLiteral("Deep.app"), QStringLiteral("1.0"));
        for (const QString &path : deepPaths(QStringLiteral("Deep.app"), c.files)) payload << PackageFixtures::PayloadEntry{path, "x"};
        const QString package = download + QStringLiteral("/Deep-%1.pkg").arg(++n);
        ASSERT_TRUE(PackageFixtures::writeFlatPackage(package, payload));
        ProcessResult r = probeAs(kNobody, {socket, QStringLiteral("package"), callers(package), installFolder + QStringLiteral("/Deep.app")});
        if (c.fits) {
            EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
            EXPECT_EQ(readFile(installFolder + QLatin1Char('/') + deepPaths(QStringLiteral("Deep.app"), c.files).last()), QByteArray("x"));
            QDir(installFolder + QStringLiteral("/Deep.app")).removeRecursively();
        } else {
            EXPECT_TRUE(r.out.contains("\nerror 12 ")) << r.out.constData() << r.err.constData();
            EXPECT_TRUE(r.out.contains("Error - not enough free space to install the package")) << r.out.constData();
            EXPECT_FALSE(QFileInfo::exists(installFolder + QStringLiteral("/Deep.app")));
        }
        nothingStaged();
        EXPECT_GE(InstallationTestSupport::freeOn(macRoot).inodes, inodeReserve);

        // The program's own signed archive.
        using ArchiveFixtures::Entry;
        const QString built = work + QStringLiteral("/built-%1/Velkora.app").arg(n);
        makeProgram(built, QStringLiteral("2.0"), QStringLiteral("200"), key.publicKey(), 0, "#!/bin/sh\necho 200\n");
        QList<Entry> entries = ArchiveFixtures::entriesOfFolder(built, QStringLiteral("Velkora.app/"));
        for (const QString &path : deepPaths(QStringLiteral("Velkora.app"), c.files)) entries << Entry::file(path, "x");
        const QString archive = download + QStringLiteral("/Velkora-%1.zip").arg(n);
        ASSERT_TRUE(ArchiveFixtures::writeArchive(archive, ArchiveFixtures::Format::Zip, entries));
        r = probeAs(kNobody, {QStringLiteral("raw-archive-update"), socket, installed, callers(archive), key.sign(readFile(archive))});
        if (c.fits) {
            EXPECT_EQ(r.out, QByteArray("ok\n")) << r.out.constData() << r.err.constData();
            EXPECT_EQ(infoValue(installed, QStringLiteral("CFBundleVersion")), QStringLiteral("200"));
        } else {
            EXPECT_TRUE(r.out.startsWith("no refused (31): " + QFile::encodeName(archive) + " could not be unpacked: "))
                << r.out.constData() << r.err.constData();
            EXPECT_TRUE(r.out.contains("not enough free inodes on the volume")) << r.out.constData();
            EXPECT_EQ(infoValue(installed, QStringLiteral("CFBundleVersion")), QStringLiteral("100"));
        }
        nothingStaged();
        EXPECT_GE(InstallationTestSupport::freeOn(macRoot).inodes, inodeReserve);
    }
}

// Root copies a file of the caller's only when it is no larger than the download
// that brought it may be and leaves its volume the free space downloads keep:
// a sparse archive one byte larger than the program's own update may be, or a
// sparse package one byte larger than any download, is refused before a byte of
// it is copied.
TEST_F(PrivilegedHelper, RootCopiesNoFileLargerThanItsDownloadMayBe)
{
    const SelfUpdateFixtures::Ed25519Key key;
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const auto sparse = [&](const QString &name, qint64 size) {
        const QString path = download + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
        file.close();
        ::chown(QFile::encodeName(path).constData(), kNobody, kNobody);
        return path;
    };
    const QString installed = rootFolder(apps + QStringLiteral("/Program")) + QStringLiteral("/Velkora.app");
    makeProgram(installed, QStringLiteral("1.0"), QStringLiteral("100"), key.publicKey(), 0, "#!/bin/sh\necho 100\n");
    const QString archive = sparse(QStringLiteral("Velkora.zip"), InstallToolLimits::kLargestOwnUpdateDownload + 1);
    ProcessResult r = probeAs(kNobody, {QStringLiteral("raw-archive-update"), tool->socket, installed, archive, key.sign("")});
    EXPECT_TRUE(r.out.startsWith("no refused (36): " + QFile::encodeName(archive) + " is not copied: ")) << r.out.constData();
    EXPECT_EQ(infoValue(installed, QStringLiteral("CFBundleVersion")), QStringLiteral("100"));
    EXPECT_EQ(QDir(apps + QStringLiteral("/Program")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Velkora.app")});

    const QString package = sparse(QStringLiteral("Huge.pkg"), InstallToolLimits::kLargestDownload + 1);
    r = probeAs(kNobody, {tool->socket, QStringLiteral("package"), package, apps + QStringLiteral("/Huge.app")});
    EXPECT_TRUE(r.out.contains("error 101 dictionarybuterror refused (36): " + QFile::encodeName(package) + ": ")) << r.out.constData();
    EXPECT_FALSE(QFileInfo::exists(apps + QStringLiteral("/Huge.app")));
}

// Another user's lock on an install folder holds up no copy of root's: a swap
// into that folder, by the helper for its caller and by the administrator tool,
// goes on while the lock is held. Root locks nothing that others can open.
TEST_F(PrivilegedHelper, AnotherUsersLockOnTheInstallFolderHoldsUpNoSwap)
{
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own));
    const QString &socket = own.socket;
    const QString installed = apps + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    const QString fresh = usersFolder(work + QStringLiteral("/download"), kNobody) + QStringLiteral("/Foo.app");
    makeBundle(fresh, QStringLiteral("2.0"), kNobody);
    const std::unique_ptr<Platform::ChildProcess> holder = startProbeAs(kNobody, {QStringLiteral("hold-lock"), apps});
    ASSERT_TRUE(holder);
    const Stopped stopHolder{holder.get()};
    QByteArray said;
    ASSERT_TRUE(readUntil(*holder, &said, "locked")) << said.constData();

    const ProcessResult r = probeAs(kNobody, {socket, QStringLiteral("swap"), installed, installed, fresh});
    EXPECT_EQ(r.out, QByteArray("ok\n")) << r.err.constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));

    const QString later = work + QStringLiteral("/later/Foo.app");
    makeBundle(later, QStringLiteral("3.0"), 0);
    const ProcessResult tool =
        runProgram(QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/Sarnaby"), {installed, installed, later, QStringLiteral("0")});
    EXPECT_EQ(tool.exitCode, 0) << tool.out.constData() << tool.err.constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("3.0")));
    EXPECT_FALSE(holder->hasExited());
}

// A caller that stops reading while its swap reports progress loses its own
// progress messages, not every other request's turn: thousands of files (a
// message each, far more than the connection holds) are copied for it, the next
// request is served, and the reply waits until the caller reads again.
TEST_F(PrivilegedHelper, ACallerThatStopsReadingHoldsUpNoOtherRequest)
{
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own));
    const QString &socket = own.socket;
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString silentFolder = rootFolder(apps + QStringLiteral("/silent"));
    const QString silent = silentFolder + QStringLiteral("/Foo.app");
    makeBundle(silent, QStringLiteral("1.0"), 0);
    const QString silentFresh = usersFolder(download + QStringLiteral("/silent"), kNobody) + QStringLiteral("/Foo.app");
    makeBundle(silentFresh, QStringLiteral("2.0"), kNobody);
    const QByteArray one = QFile::encodeName(silentFresh + QStringLiteral("/Contents/MacOS/one"));
    writeFile(QFile::decodeName(one), "x");
    ASSERT_EQ(::chown(one.constData(), kNobody, kNobody), 0);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(::link(one.constData(), one + QByteArray::number(i)), 0);
    const QString other = rootFolder(apps + QStringLiteral("/other")) + QStringLiteral("/Foo.app");
    makeBundle(other, QStringLiteral("1.0"), 0);
    const QString otherFresh = usersFolder(download + QStringLiteral("/other"), kNobody) + QStringLiteral("/Foo.app");
    makeBundle(otherFresh, QStringLiteral("2.0"), kNobody);

    const std::unique_ptr<Platform::ChildProcess> reader =
        startProbeAs(kNobody, {QStringLiteral("swap-then-read"), socket, silent, silent, silentFresh});
    ASSERT_TRUE(reader);
    const Stopped stopReader{reader.get()};
    QByteArray said;
    ASSERT_TRUE(readUntil(*reader, &said, "sent\n")) << said.constData();
    // Its swap has the turn: its copy is there, or it is over.
    bool begun = false;
    for (int i = 0; i < 3000 && !begun; ++i) {
        begun = QDir(silentFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() > 1
                || versionOf(silent).contains(QLatin1String("2.0"));
        if (!begun) ::usleep(10000);
    }
    ASSERT_TRUE(begun);

    const ProcessResult r = probeAs(kNobody, {socket, QStringLiteral("swap"), other, other, otherFresh});
    EXPECT_EQ(r.out, QByteArray("ok\n")) << r.err.constData();
    EXPECT_TRUE(versionOf(other).contains(QLatin1String("2.0")));
    EXPECT_TRUE(versionOf(silent).contains(QLatin1String("2.0")));
    EXPECT_EQ(QDir(silentFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Foo.app")});

    // It reads at last: its reply is there.
    reader->closeInput();
    EXPECT_TRUE(readUntil(*reader, &said, "ok\n")) << said.constData();
    EXPECT_TRUE(reader->waitForExit(30000));
    EXPECT_EQ(reader->exitStatus(), 0);
}

// A request whose caller goes away while it waits for its turn is dropped (and
// logged): it is not served once the turn comes. A swap waits in the helper
// itself; a package, in the package installer the helper runs for it.
TEST_F(PrivilegedHelper, ARequestWhoseCallerLeavesWhileItWaitsForItsTurnIsDropped)
{
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller}));
    const QString &socket = own.socket;
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString installed = apps + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    const QString fresh = download + QStringLiteral("/Foo.app");
    makeBundle(fresh, QStringLiteral("2.0"), kNobody);
    const QString package = download + QStringLiteral("/Left.pkg");
    const QString packaged = Platform::macPath(QStringLiteral("/Applications/Left%1.app").arg(counter));
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(package, PackageFixtures::bundlePayload(QFileInfo(packaged).fileName(), QStringLiteral("3.0"))));
    ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);
    const struct {
        const char *name;
        QStringList request;
        const char *dropped;   // the log's line on it
    } cases[] = {
        {"a swap", {QStringLiteral("swap-then-leave"), socket, installed, installed, fresh},
         "dropped updateAppAtURL:destinationAppURL:updateURL:progressBlock: of pid "},
        {"a package", {QStringLiteral("package-then-leave"), socket, package, packaged},
         "dropped installPKGViaApplesInstaller: of pid "},
    };
    QByteArray log;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            const CallerFiles::Turn turn;
            ASSERT_TRUE(turn.held()) << turn.why().toStdString();
            const std::unique_ptr<Platform::ChildProcess> caller = startProbeAs(kNobody, c.request);
            ASSERT_TRUE(caller);
            const Stopped stopCaller{caller.get()};
            QByteArray said;
            ASSERT_TRUE(readUntil(*caller, &said, "sent\n")) << said.constData();
            // The request waits for its turn: the helper or its installer is in the line of the turns meanwhile.
            bool waiting = false;
            for (int i = 0; i < 3000 && !waiting; ++i) {
                waiting = !InstallationTestSupport::processesInTheLineOfTurns().isEmpty();
                if (!waiting) ::usleep(10000);
            }
            ASSERT_TRUE(waiting);
            caller->closeInput();
            EXPECT_TRUE(caller->waitForExit(30000));
            EXPECT_TRUE(readUntil(*own.process, &log, c.dropped)) << log.constData();
        }
        EXPECT_TRUE(log.contains("whose caller has gone away: ")) << log.constData();
        EXPECT_TRUE(log.contains("the request was given up while it waited for its turn")) << log.constData();
        log.clear();
    }
    // Whatever was still to come of them has come: another request is served after them.
    const QString other = rootFolder(apps + QStringLiteral("/other")) + QStringLiteral("/Foo.app");
    makeBundle(other, QStringLiteral("1.0"), 0);
    const QString otherFresh = usersFolder(work + QStringLiteral("/other"), kNobody) + QStringLiteral("/Foo.app");
    makeBundle(otherFresh, QStringLiteral("2.0"), kNobody);
    const ProcessResult r = probeAs(kNobody, {socket, QStringLiteral("swap"), other, other, otherFresh});
    EXPECT_EQ(r.out, QByteArray("ok\n")) << r.err.constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
    EXPECT_FALSE(QFileInfo::exists(packaged));
    EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Foo.app"), QStringLiteral("other")}));
}

// A request that gets no turn within the wait limit (shortened here) is refused
// with the lock's code and the reason, the swap's and the package's alike, and
// nothing is placed.
TEST_F(PrivilegedHelper, ARequestThatGetsNoTurnInTimeIsRefused)
{
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller}, {QStringLiteral("VELKORA_TURN_WAIT_LIMIT=0.5")}));
    const QString &socket = own.socket;
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString installed = apps + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    const QString fresh = download + QStringLiteral("/Foo.app");
    makeBundle(fresh, QStringLiteral("2.0"), kNobody);
    const QString package = download + QStringLiteral("/Late.pkg");
    const QString packaged = Platform::macPath(QStringLiteral("/Applications/Late%1.app").arg(counter));
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(package, PackageFixtures::bundlePayload(QFileInfo(packaged).fileName(), QStringLiteral("3.0"))));
    ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);

    const CallerFiles::Turn turn;
    ASSERT_TRUE(turn.held()) << turn.why().toStdString();
    ProcessResult r = probeAs(kNobody, {socket, QStringLiteral("swap"), installed, installed, fresh});
    EXPECT_TRUE(r.out.contains("error 101 dictionarybuterror swap failed (5): another copy into root's folders kept the turn for longer "
                                 "than 0.5 seconds"))
        << r.out.constData() << r.err.constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
    EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Foo.app")});

    r = probeAs(kNobody, {socket, QStringLiteral("package"), package, packaged});
    EXPECT_TRUE(r.out.contains("no turn at copying into root's folders (another copy into root's folders kept the turn for longer than "
                               "0.5 seconds)"))
        << r.out.constData() << r.err.constData();
    EXPECT_FALSE(QFileInfo::exists(packaged));
}

// A package and a signed archive of the program's own, small and quick to make,
// whose entries name one item again and again: each entry is work for root,
// and none of them lengthens the time a request may keep the turn. One file 30
// folders down is written anew at every entry; one folder 250 folders down (as
// deep as a package's payload may go) walks so far for no item made that the
// unpacking is refused at once.
struct CheapWork {
    QString package;
    QString packaged;
    QString program;
    QString archive;
    QString signature;
};

class PrivilegedHelperTurns : public PrivilegedHelper {
protected:
    enum class Repeated { FileThirtyDown, FolderFarDown };

    CheapWork cheapWork(const QString &download, Repeated repeated = Repeated::FileThirtyDown)
    {
        const bool folder = repeated == Repeated::FolderFarDown;
        const QString tag = folder ? QStringLiteral("deep") : QStringLiteral("cheap");
        const int entries = folder ? 20000 : 200000;
        const QString item = QStringLiteral("Contents/Resources/")
                             + (folder ? QStringLiteral("d/").repeated(250) : QStringLiteral("d/").repeated(30) + QStringLiteral("f"));
        CheapWork w;
        QList<PackageFixtures::PayloadEntry> payload = PackageFixtures::bundlePayload(QStringLiteral("Cheap.app"), QStringLiteral("1.0"));
        for (int i = 0; i < entries; ++i)
            payload << PackageFixtures::PayloadEntry{QStringLiteral("Cheap.app/") + item, folder ? QByteArray() : QByteArray("x"), 0755};
        w.package = download + QStringLiteral("/%1.pkg").arg(tag);
        EXPECT_TRUE(PackageFixtures::writeFlatPackage(w.package, payload));
        w.packaged = apps + QStringLiteral("/Cheap.app");
        w.program = rootFolder(apps + QStringLiteral("/Program-") + tag) + QStringLiteral("/Velkora.app");
        makeProgram(w.program, QStringLiteral("1.0"), QStringLiteral("100"), m_key.publicKey(), 0, "#!/bin/sh\necho 100\n");
        const QString built = work + QStringLiteral("/built-%1/Velkora.app").arg(tag);
        makeProgram(built, QStringLiteral("2.0"), QStringLiteral("200"), m_key.publicKey(), 0, "#!/bin/sh\necho 200\n");
        QList<ArchiveFixtures::Entry> archived = ArchiveFixtures::entriesOfFolder(built, QStringLiteral("Velkora.app/"));
        for (int i = 0; i < entries; ++i)
            archived << (folder ? ArchiveFixtures::Entry::folder(QStringLiteral("Velkora.app/") + item)
                                : ArchiveFixtures::Entry::file(QStringLiteral("Velkora.app/") + item, "x"));
        w.archive = download + QStringLiteral("/Velkora-%1.tar.gz").arg(tag);
        EXPECT_TRUE(ArchiveFixtures::writeArchive(w.archive, ArchiveFixtures::Format::TarGz, archived));
        w.signature = m_key.sign(readFile(w.archive));
        for (const QString &path : {w.package, w.archive}) {
            ::chown(QFile::encodeName(path).constData(), kNobody, kNobody);
            EXPECT_LT(QFileInfo(path).size(), 1 << 20);
        }
        return w;
    }

    // An installed bundle of root's and the caller's new one, to be swapped.
    std::pair<QString, QString> swapFor(uid_t caller, const QString &name)
    {
        const QString installed = rootFolder(apps + QLatin1Char('/') + name) + QStringLiteral("/Foo.app");
        makeBundle(installed, QStringLiteral("1.0"), 0);
        const QString fresh = usersFolder(work + QLatin1Char('/') + name, caller) + QStringLiteral("/Foo.app");
        makeBundle(fresh, QStringLiteral("2.0"), caller);
        return {installed, fresh};
    }

    // What the tools staged and left in the Mac root and the install folders.
    QStringList staged() const
    {
        QStringList found;
        QStringList folders{Platform::macRoot(), apps};
        for (const QString &program : QDir(apps).entryList({QStringLiteral("Program-*")}, QDir::Dirs)) folders << apps + QLatin1Char('/') + program;
        for (const QString &folder : folders)
            for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                if (name.startsWith(QLatin1Char('.'))) found << folder + QLatin1Char('/') + name;
        return found;
    }

    SelfUpdateFixtures::Ed25519Key m_key;
};

// A request keeps the turn no longer than a turn may be (shortened here to two
// seconds), whatever its work: while a cheap package or a cheap signed archive
// of one user's holds the turn, another user's swap, asked for meanwhile, is
// served, though its wait ends once the turn has been held for six seconds; the
// cheap request fails with the reason and leaves nothing staged. One whose
// entries walk a folder 250 deep again and again is refused before it
// unpacks anything (the signed archive's unpacking, in a process of its own, may
// meet the end of its turn first on a busy machine: either refusal is right).
TEST_F(PrivilegedHelperTurns, ACheapLargeRequestKeepsAnotherUsersWaitingNoLongerThanOneHold)
{
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller, QStringLiteral("--allow-user"), QString::number(kStranger)},
                             {QStringLiteral("VELKORA_TURN_HOLD_LIMIT=2"), QStringLiteral("VELKORA_TURN_WAIT_LIMIT=6")}));
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const CheapWork cheap = cheapWork(download);
    const CheapWork deep = cheapWork(download, Repeated::FolderFarDown);
    const char *const kept = "the unpacking was stopped: its turn at copying into root's folders was kept for the 2 seconds";
    const struct {
        const char *name;
        const CheapWork &work;
        bool package;
        std::vector<const char *> stopped;   // what the request says, one of them
    } cases[] = {
        {"a package", cheap, true, {"kept for the 2 seconds a turn may be kept"}},
        {"a signed archive", cheap, false, {kept}},
        {"a package walking far", deep, true, {"Error - the package's payload cannot be installed: its entries walk"}},
        {"a signed archive walking far", deep, false, {"could not be unpacked: refusing", kept}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList request = c.package ? QStringList{own.socket, QStringLiteral("package"), c.work.package, c.work.packaged}
                                              : QStringList{QStringLiteral("raw-archive-update"), own.socket, c.work.program,
                                                            c.work.archive, c.work.signature};
        const std::unique_ptr<Platform::ChildProcess> cheapRequest = startProbeAs(kNobody, request);
        ASSERT_TRUE(cheapRequest);
        const Stopped stopCheap{cheapRequest.get()};
        // Once it has the turn (or is over already), another user's swap.
        for (int i = 0; i < 3000 && InstallationTestSupport::turnHolder() == 0 && !cheapRequest->waitForExit(0); ++i) ::usleep(10000);
        const auto [installed, fresh] = swapFor(kStranger, QStringLiteral("other-%1").arg(++n));
        const ProcessResult r = probeAs(kStranger, {own.socket, QStringLiteral("swap"), installed, installed, fresh});
        EXPECT_EQ(r.out, QByteArray("ok\n")) << r.out.constData() << r.err.constData();
        EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));

        QByteArray said;
        readUntil(*cheapRequest, &said, c.stopped.front());
        EXPECT_TRUE(std::any_of(c.stopped.begin(), c.stopped.end(), [&](const char *text) { return said.contains(text); }))
            << said.constData();
        EXPECT_TRUE(cheapRequest->waitForExit(30000));
        EXPECT_FALSE(QFileInfo::exists(c.work.packaged));
        EXPECT_EQ(infoValue(c.work.program, QStringLiteral("CFBundleVersion")), QStringLiteral("100"));
        EXPECT_EQ(staged(), QStringList());
    }
}

// A swap keeps the turn no longer than a turn may be (shortened here to five
// seconds) whatever its new bundle holds: every step of it looks at the time, the
// check of its copy and the walks after it (its owners, its quarantine marks)
// too. Another user's swap, asked for while it has the turn, is served, though
// its wait ends once the turn has been held for eight seconds; nothing stays
// staged. A bundle of hundreds of links that stay inside it, each climbing up
// and down through a folder hundreds of times on its way to a chain of forty
// links (a long check for each), fails with the reason; so may one of 200,000
// names of a few files (quick to copy, slower to walk), where its work does not
// end within the turn's time.
TEST_F(PrivilegedHelperTurns, ASwapGivesItsTurnBackAtItsBoundWhateverItsNewBundle)
{
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--allow-user"), QString::number(kStranger)},
                             {QStringLiteral("VELKORA_TURN_HOLD_LIMIT=5"), QStringLiteral("VELKORA_TURN_WAIT_LIMIT=8")}));
    const QByteArray stopped = "was stopped: its turn at copying into root's folders was kept for the 5 seconds";
    const auto climbingLinks = [](const QString &bundle) {
        const QString contents = bundle + QStringLiteral("/Contents");
        QDir().mkpath(contents + QStringLiteral("/a"));
        writeFile(contents + QStringLiteral("/f"), "x");
        const QByteArray climb = QByteArray("a/../").repeated(780);
        for (int k = 0; k < 40; ++k)
            ::symlink(climb + (k < 39 ? "c" + QByteArray::number(k + 1) : QByteArray("f")),
                      QFile::encodeName(contents + QStringLiteral("/c%1").arg(k)).constData());
        for (int j = 0; j < 400; ++j) ::symlink(climb + "c0", QFile::encodeName(contents + QStringLiteral("/x%1").arg(j)).constData());
    };
    const auto manyNames = [](const QString &bundle) {
        for (int folder = 0; folder < 200; ++folder) {
            const QString resources = bundle + QStringLiteral("/Contents/Resources/%1").arg(folder);
            QDir().mkpath(resources);
            // Four files of 50,000 names each.
            const QByteArray file = QFile::encodeName(bundle + QStringLiteral("/Contents/Resources/file-%1").arg(folder / 50));
            if (folder % 50 == 0) writeFile(QFile::decodeName(file), "x");
            for (int i = 0; i < 1000; ++i)
                ::link(file.constData(), QFile::encodeName(resources + QLatin1Char('/') + QString::number(i)).constData());
        }
    };
    const struct {
        const char *name;
        std::function<void(const QString &bundle)> fill;
        bool alwaysStopped;
    } cases[] = {{"many links climbing far", climbingLinks, true}, {"200,000 names", manyNames, false}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [installed, fresh] = swapFor(kNobody, QStringLiteral("large-%1").arg(++n));
        c.fill(fresh);
        giveTree(fresh, kNobody);
        const std::unique_ptr<Platform::ChildProcess> large =
            startProbeAs(kNobody, {own.socket, QStringLiteral("swap"), installed, installed, fresh});
        ASSERT_TRUE(large);
        const Stopped stopLarge{large.get()};
        for (int i = 0; i < 3000 && InstallationTestSupport::turnHolder() == 0 && !large->waitForExit(0); ++i) ::usleep(10000);
        const auto [otherInstalled, otherFresh] = swapFor(kStranger, QStringLiteral("other-%1").arg(n));
        const ProcessResult r = probeAs(kStranger, {own.socket, QStringLiteral("swap"), otherInstalled, otherInstalled, otherFresh});
        EXPECT_EQ(r.out, QByteArray("ok\n")) << r.out.constData() << r.err.constData();

        QByteArray said;
        readUntil(*large, &said, stopped);
        EXPECT_TRUE(said.contains(stopped) || (!c.alwaysStopped && said == "ok\n")) << said.constData();
        EXPECT_TRUE(large->waitForExit(30000));
        EXPECT_TRUE(versionOf(installed).contains(QLatin1String(said.contains(stopped) ? "1.0" : "2.0")));
        EXPECT_EQ(staged(), QStringList());
    }
}

// However many requests one user sends at once, it holds one place in the line
// of the turns: another user's swap and the administrator's installer, asked
// for while the first of them holds the turn, get theirs after that one hold
// and go through, before the user's other requests (each of which keeps the
// turn for the three seconds a turn may be kept here): at most the first of
// them has ended when they are done.
TEST_F(PrivilegedHelperTurns, AUserWithManyRequestsKeepsNoOtherFromItsTurn)
{
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller, QStringLiteral("--allow-user"), QString::number(kStranger)},
                             {QStringLiteral("VELKORA_TURN_HOLD_LIMIT=3")}));
    const CheapWork cheap = cheapWork(usersFolder(work + QStringLiteral("/download"), kNobody));
    constexpr int kRequests = 6;
    std::vector<std::unique_ptr<Platform::ChildProcess>> flood;
    std::deque<Stopped> stops;
    for (int i = 0; i < kRequests; ++i) {
        flood.push_back(startProbeAs(kNobody, {own.socket, QStringLiteral("package"), cheap.package, cheap.packaged}));
        ASSERT_TRUE(flood.back());
        stops.emplace_back().process = flood.back().get();
    }
    for (int i = 0; i < 3000 && InstallationTestSupport::turnHolder() == 0; ++i) ::usleep(10000);
    ASSERT_NE(InstallationTestSupport::turnHolder(), 0);
    const auto floodEnded = [&] {
        return std::count_if(flood.begin(), flood.end(), [](const auto &request) { return request->waitForExit(0); });
    };

    // The administrator's installer, run as root, and another user's swap, at once.
    const QString adminPackage = work + QStringLiteral("/Admin.pkg");
    const QString adminTarget = rootFolder(work + QStringLiteral("/admin-target"));
    QDir().mkpath(adminTarget + QStringLiteral("/Applications"));
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(adminPackage, PackageFixtures::bundlePayload(QStringLiteral("Admin.app"), QStringLiteral("1.0"))));
    Platform::ChildProcess administrator;
    ASSERT_TRUE(administrator.start({kInstaller, QStringLiteral("-pkg"), adminPackage, QStringLiteral("-target"), adminTarget},
                                    Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Null));
    const auto [installed, fresh] = swapFor(kStranger, QStringLiteral("other"));
    const ProcessResult r = probeAs(kStranger, {own.socket, QStringLiteral("swap"), installed, installed, fresh});
    EXPECT_EQ(r.out, QByteArray("ok\n")) << r.out.constData() << r.err.constData();
    EXPECT_LE(floodEnded(), 1);
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    QByteArray adminSaid;
    administrator.readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { adminSaid += bytes; }, {});
    EXPECT_LE(floodEnded(), 1);
    EXPECT_EQ(administrator.exitStatus(), 0) << adminSaid.constData();
    EXPECT_TRUE(QFileInfo(adminTarget + QStringLiteral("/Applications/Admin.app/Contents/Info.plist")).isFile());
}

// Each user holds one place in the line, so every further user that sends
// requests in a loop adds a hold to the others' wait: here three users, each
// with three cheap packages that keep the turn for its three seconds, ahead of a
// fourth user's swap and the administrator's installer. Those wait longer than
// the wait limit (five seconds here), but in a line that moves: they are served,
// the swap told that it waits for other installations.
TEST_F(PrivilegedHelperTurns, RequestsInALineThatMovesAreServedHoweverManyUsersAreAhead)
{
    constexpr uid_t kThird = 65532;
    constexpr uid_t kFourth = 65531;
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own,
                             {QStringLiteral("--installer"), kInstaller, QStringLiteral("--allow-user"), QString::number(kStranger),
                              QStringLiteral("--allow-user"), QString::number(kThird), QStringLiteral("--allow-user"),
                              QString::number(kFourth)},
                             {QStringLiteral("VELKORA_TURN_HOLD_LIMIT=3"), QStringLiteral("VELKORA_TURN_WAIT_LIMIT=5")}));
    const CheapWork cheap = cheapWork(usersFolder(work + QStringLiteral("/download"), kNobody));
    std::vector<std::unique_ptr<Platform::ChildProcess>> loops;
    std::deque<Stopped> stops;
    for (const uid_t user : {kNobody, kStranger, kThird}) {
        // A copy of the cheap package of the user's own.
        const QString package = usersFolder(work + QStringLiteral("/download-%1").arg(user), user) + QStringLiteral("/cheap.pkg");
        ASSERT_TRUE(QFile::copy(cheap.package, package));
        ::chown(QFile::encodeName(package).constData(), user, user);
        for (int i = 0; i < 3; ++i) {
            loops.push_back(startProbeAs(user, {own.socket, QStringLiteral("package"), package, cheap.packaged}));
            ASSERT_TRUE(loops.back());
            stops.emplace_back().process = loops.back().get();
        }
    }
    // Once one request of each user is in the line.
    for (int i = 0; i < 3000 && InstallationTestSupport::processesInTheLineOfTurns().size() < 3; ++i) ::usleep(10000);
    ASSERT_GE(InstallationTestSupport::processesInTheLineOfTurns().size(), 3);

    const QString adminPackage = work + QStringLiteral("/Admin.pkg");
    const QString adminTarget = rootFolder(work + QStringLiteral("/admin-target"));
    QDir().mkpath(adminTarget + QStringLiteral("/Applications"));
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(adminPackage, PackageFixtures::bundlePayload(QStringLiteral("Admin.app"), QStringLiteral("1.0"))));
    Platform::ChildProcess administrator;
    administrator.setEnvironmentAdditions({QStringLiteral("VELKORA_TURN_HOLD_LIMIT=3"), QStringLiteral("VELKORA_TURN_WAIT_LIMIT=5")});
    ASSERT_TRUE(administrator.start({kInstaller, QStringLiteral("-pkg"), adminPackage, QStringLiteral("-target"), adminTarget},
                                    Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Null));
    const auto [installed, fresh] = swapFor(kFourth, QStringLiteral("fourth"));
    const ProcessResult r = probeAs(kFourth, {own.socket, QStringLiteral("swap"), installed, installed, fresh});
    EXPECT_EQ(r.out, QByteArray("ok\n")) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(r.err.contains("waits for other installations")) << r.err.constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    QByteArray adminSaid;
    administrator.readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { adminSaid += bytes; }, {});
    EXPECT_EQ(administrator.exitStatus(), 0) << adminSaid.constData();
    EXPECT_TRUE(QFileInfo(adminTarget + QStringLiteral("/Applications/Admin.app/Contents/Info.plist")).isFile());
}

// A package request waits once: its wait for its user's place and its
// installer's wait for the turn both end once the turn has been held for the
// wait limit (four seconds here) by whoever has it, counted from when that one
// took it. A request asked for well into the hold of this test's turn is
// refused when that turn has been held for the limit, not a whole wait of its
// own later, and so before this test lets its turn go.
TEST_F(PrivilegedHelperTurns, APackageRequestIsRefusedAfterOneWaitNotTwo)
{
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller}, {QStringLiteral("VELKORA_TURN_WAIT_LIMIT=4")}));
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString package = download + QStringLiteral("/Late.pkg");
    const QString packaged = apps + QStringLiteral("/Late.app");
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(package, PackageFixtures::bundlePayload(QStringLiteral("Late.app"), QStringLiteral("1.0"))));
    ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);
    std::unique_ptr<Platform::ChildProcess> request;
    QByteArray said;
    {
        const CallerFiles::Turn turn;
        ASSERT_TRUE(turn.held()) << turn.why().toStdString();
        const auto taken = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        request = startProbeAs(kNobody, {own.socket, QStringLiteral("package"), package, packaged});
        ASSERT_TRUE(request);
        // Its own wait of four seconds would end some 6.5 seconds after the turn was taken.
        const auto release = taken + std::chrono::milliseconds(6000);
        while (!request->waitForExit(0) && std::chrono::steady_clock::now() < release)
            request->readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { said += bytes; }, {}, 100);
        EXPECT_TRUE(request->waitForExit(0)) << "still waiting when the turn was let go";
    }
    request->readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { said += bytes; }, {});
    EXPECT_TRUE(said.contains("another copy into root's folders kept the turn for longer than 4 seconds")) << said.constData();
    EXPECT_FALSE(QFileInfo::exists(packaged));
    EXPECT_EQ(staged(), QStringList());
}

// The helper bounds the package installer by its own clock, whatever the
// installer says: one that says it may keep its turn for days, then does
// nothing (a stand-in of root's that never takes its turn), is ended once it
// has waited past the limits (shortened here), and its request fails.
TEST_F(PrivilegedHelperTurns, TheHelperBoundsThePackageInstallerWhateverItSays)
{
    const QString boasting = work + QStringLiteral("/installer");
    ASSERT_TRUE(writeFile(boasting, "#!/bin/sh\necho installer:TIMELIMIT:100000000\nexec sleep 600\n"));
    ::chmod(QFile::encodeName(boasting).constData(), 0755);
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), boasting},
                             {QStringLiteral("VELKORA_TURN_HOLD_LIMIT=1"), QStringLiteral("VELKORA_TURN_WAIT_LIMIT=1")}));
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString package = download + QStringLiteral("/Said.pkg");
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(package, PackageFixtures::bundlePayload(QStringLiteral("Said.app"), QStringLiteral("1.0"))));
    ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);
    const std::unique_ptr<Platform::ChildProcess> request =
        startProbeAs(kNobody, {own.socket, QStringLiteral("package"), package, apps + QStringLiteral("/Said.app")});
    ASSERT_TRUE(request);
    const Stopped stopRequest{request.get()};
    QByteArray said;
    EXPECT_TRUE(readUntil(*request, &said, "installer: stopped: ")) << said.constData();
    EXPECT_TRUE(request->waitForExit(30000));
    EXPECT_NE(request->exitStatus(), 0);
}

// The helper counts an installer's hold from when the installer takes the
// turn, not from its start: one that waits in a line that moves (four askers
// ahead of it, each keeping the turn for a second and a half once it is in the
// line, within the two seconds a turn may be kept here) for longer than a hold
// and the helper's margin together, then keeps the turn for a second, is not
// ended, and its request goes through.
TEST_F(PrivilegedHelperTurns, AnInstallerThatWaitedInALineThatMovesKeepsItsWholeTurn)
{
    const QString installer = work + QStringLiteral("/installer");
    ASSERT_TRUE(writeFile(installer, "#!/bin/sh\nexec " + QFile::encodeName(probePath(QStringLiteral("installation_probe")))
                                         + " turn-kept-for 1000\n"));
    ::chmod(QFile::encodeName(installer).constData(), 0755);
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), installer}, {QStringLiteral("VELKORA_TURN_HOLD_LIMIT=2")}));
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString package = download + QStringLiteral("/Waited.pkg");
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(package, PackageFixtures::bundlePayload(QStringLiteral("Waited.app"), QStringLiteral("1.0"))));
    ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);

    // The askers ahead take their numbers first; the first one's hold counts from
    // when the installer is in the line behind them.
    struct Ahead {
        std::atomic<bool> installerBehind{false};
        std::vector<std::thread> threads;
        ~Ahead()
        {
            installerBehind = true;
            for (std::thread &t : threads) t.join();
        }
    } ahead;
    const auto numbers = [] { return QDir(InstallationTestSupport::turnsFolderPath()).entryList(QDir::Files | QDir::Hidden).size(); };
    for (int i = 0; i < 4; ++i) {
        const qsizetype before = numbers();
        ahead.threads.emplace_back([&ahead] {
            const CallerFiles::Turn turn;
            while (!ahead.installerBehind) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        });
        for (int k = 0; k < 3000 && numbers() <= before; ++k) ::usleep(10000);
        ASSERT_GT(numbers(), before);
    }
    const std::unique_ptr<Platform::ChildProcess> request =
        startProbeAs(kNobody, {own.socket, QStringLiteral("package"), package, apps + QStringLiteral("/Waited.app")});
    ASSERT_TRUE(request);
    const Stopped stopRequest{request.get()};
    const auto installerInTheLine = [&] {
        const QList<qint64> inTheLine = InstallationTestSupport::processesInTheLineOfTurns();
        return std::any_of(inTheLine.begin(), inTheLine.end(), [&](qint64 pid) { return pid != own.process->pid(); });
    };
    for (int i = 0; i < 3000 && !installerInTheLine() && !request->waitForExit(0); ++i) ::usleep(10000);
    ahead.installerBehind = true;
    QByteArray said;
    request->readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { said += bytes; }, {});
    EXPECT_EQ(request->exitStatus(), 0) << said.constData();
    EXPECT_TRUE(said.contains("ok\n")) << said.constData();
    EXPECT_FALSE(said.contains("installer: stopped")) << said.constData();
}

// A package request names the bundle whose quarantine mark is to go; root
// takes marks only from the bundle its installer places there itself, in its
// own turn. While another user's swap of its own bundle at that path waits for
// the turn ahead of a caller's package that places another bundle but names
// that path, the bundle the swap puts there keeps its marks.
TEST_F(PrivilegedHelperTurns, APackageTakesNoMarkFromABundleAnotherRequestPutsAtItsPath)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString path = apps + QStringLiteral("/Foo.app");
    makeBundle(path, QStringLiteral("1.0"), 0);
    const QString fresh = rootFolder(work + QStringLiteral("/roots-new")) + QStringLiteral("/Foo.app");
    makeBundle(fresh, QStringLiteral("2.0"), 0);
    ASSERT_EQ(::lsetxattr(QFile::encodeName(fresh).constData(), BundleSwap::kQuarantineAttribute, "0081;x", 6, 0), 0);
    const QString package = download + QStringLiteral("/Other.pkg");
    PackageFixtures::Options options;
    options.installLocation = apps.mid(Platform::macRoot().size());
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(
        package, PackageFixtures::bundlePayload(QStringLiteral("Other.app"), QStringLiteral("1.0"), "com.example.other"), options));
    ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);
    std::unique_ptr<Platform::ChildProcess> swap;
    std::unique_ptr<Platform::ChildProcess> installing;
    {
        // The test holds the turn until both requests wait in the line, the swap first.
        const CallerFiles::Turn turn;
        ASSERT_TRUE(turn.held()) << turn.why().toStdString();
        swap = startProbeAs(0, {QStringLiteral("raw-swap"), tool->socket, path, path, fresh});
        ASSERT_TRUE(swap);
        ASSERT_TRUE(InstallationTestSupport::waitUntilInTheLineOfTurns(tool->process->pid()));
        // The installer is in the line once a number is there that was not: nobody
        // else takes one meanwhile. (A copy of the tool forked to start it holds the
        // swap's number for a moment, so the processes in the line do not tell.)
        const auto numbers = [] { return QDir(InstallationTestSupport::turnsFolderPath()).entryList(QDir::Files); };
        const QStringList before = numbers();
        const auto installerWaits = [&] {
            const QStringList now = numbers();
            return std::any_of(now.begin(), now.end(), [&](const QString &name) { return !before.contains(name); });
        };
        installing = startProbeAs(kNobody, {tool->socket, QStringLiteral("package"), package, path});
        ASSERT_TRUE(installing);
        for (int i = 0; i < 3000 && !installerWaits(); ++i) ::usleep(10000);
        ASSERT_TRUE(installerWaits());
    }
    QByteArray swapSaid;
    QByteArray packageSaid;
    swap->readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { swapSaid += bytes; }, {});
    installing->readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { packageSaid += bytes; }, {});
    EXPECT_TRUE(swapSaid.contains("ok\n")) << swapSaid.constData();
    EXPECT_TRUE(packageSaid.contains("ok\n")) << packageSaid.constData();
    EXPECT_TRUE(versionOf(path).contains(QLatin1String("2.0")));
    EXPECT_TRUE(QFileInfo(apps + QStringLiteral("/Other.app/Contents/Info.plist")).isFile());
    char value[16];
    EXPECT_EQ(::lgetxattr(QFile::encodeName(path).constData(), BundleSwap::kQuarantineAttribute, value, sizeof value), 6);
}

// A package installer that does not stop at the end of its turn's time (held
// still here, as one stuck in a single long step would be) is ended by the
// helper, and what it staged is removed, as is everything the tools left behind
// when they ended before the helper started: a helper killed while its update
// waited for its turn leaves its staging folder, which the next one removes;
// what a running process staged stays.
TEST_F(PrivilegedHelperTurns, WhatAnEndedToolStagedIsRemoved)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const CheapWork cheap = cheapWork(download);
    {
        RunningTool own;
        ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller}, {QStringLiteral("VELKORA_TURN_HOLD_LIMIT=3")}));
        const std::unique_ptr<Platform::ChildProcess> request =
            startProbeAs(kNobody, {own.socket, QStringLiteral("package"), cheap.package, cheap.packaged});
        ASSERT_TRUE(request);
        const Stopped stopRequest{request.get()};
        qint64 installer = 0;
        for (int i = 0; i < 3000 && (installer = InstallationTestSupport::turnHolder()) == 0; ++i) ::usleep(10000);
        ASSERT_NE(installer, 0);
        ASSERT_EQ(::kill(pid_t(installer), SIGSTOP), 0);
        QByteArray said;
        EXPECT_TRUE(readUntil(*request, &said, "stopped: it kept its turn past the time a turn may be kept")) << said.constData();
        EXPECT_FALSE(QFileInfo::exists(cheap.packaged));
        EXPECT_EQ(staged(), QStringList());
    }

    // A helper killed while its update waits for the turn (held here) leaves its staging folder.
    {
        RunningTool own;
        ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller}));
        const CallerFiles::Turn turn;
        ASSERT_TRUE(turn.held()) << turn.why().toStdString();
        const std::unique_ptr<Platform::ChildProcess> request =
            startProbeAs(kNobody, {QStringLiteral("raw-archive-update"), own.socket, cheap.program, cheap.archive, cheap.signature});
        ASSERT_TRUE(request);
        const Stopped stopRequest{request.get()};
        ASSERT_TRUE(InstallationTestSupport::waitUntilInTheLineOfTurns(own.process->pid()));
        const QStringList staging =
            QDir(QFileInfo(cheap.program).absolutePath()).entryList({QStringLiteral(".velkora-update-*")}, QDir::Dirs | QDir::Hidden);
        EXPECT_EQ(staging.size(), 1) << staging.join(QLatin1Char(' ')).toStdString();
        own.process->sendSignal(SIGKILL);
        ASSERT_TRUE(own.process->waitForExit(10000));
    }
    EXPECT_EQ(QDir(QFileInfo(cheap.program).absolutePath()).entryList({QStringLiteral(".velkora-update-*")}, QDir::Dirs | QDir::Hidden).size(),
              1);
    // Folders that only have the names of staging folders: root's applications in
    // a folder of the user's inside the install folder, which the user renamed
    // (as the user may, owning the folder), and folders of root's elsewhere.
    Platform::ChildProcess ended;
    ASSERT_TRUE(ended.start({QStringLiteral("/bin/true")}, Platform::ChildProcess::Output::Merged));
    ASSERT_TRUE(ended.waitForExit(10000));
    const QString gone = QString::number(ended.pid());
    const QString users = usersFolder(apps + QStringLiteral("/nobody's"), kNobody);
    const QStringList named{users + QStringLiteral("/.velkora-update-") + gone + QStringLiteral("-k2j4"),
                            users + QStringLiteral("/.Foo.app.swap-") + gone + QStringLiteral("-1"),
                            Platform::macRoot() + QStringLiteral("/.velkora-installer-") + gone + QStringLiteral("-k2j4"),
                            Platform::macRoot() + QStringLiteral("/.velkora-installer-3jk9x0"),
                            apps + QStringLiteral("/.Foo.app.swap-") + gone + QStringLiteral("-1")};
    for (const QString &folder : named) {
        makeBundle(users + QStringLiteral("/Admin.app"), QStringLiteral("1.0"), 0);
        const ProcessResult renamed = runProgram(QStringLiteral("/usr/bin/setpriv"),
                                                 {QStringLiteral("--reuid=%1").arg(kNobody), QStringLiteral("--regid=%1").arg(kNobody),
                                                  QStringLiteral("--clear-groups"), QStringLiteral("/bin/mv"), users + QStringLiteral("/Admin.app"),
                                                  users + QStringLiteral("/Renamed.app")});
        ASSERT_EQ(renamed.exitCode, 0) << renamed.err.constData();
        ASSERT_TRUE(QDir().rename(users + QStringLiteral("/Renamed.app"), folder));
    }
    RunningTool next;
    ASSERT_TRUE(startOwnTool(&next, {QStringLiteral("--installer"), kInstaller}));
    QByteArray log;
    ASSERT_TRUE(readUntil(*next.process, &log, "cleared what ended tools left at the start")) << log.constData();
    // The helper's staging folder, recorded when it was made, goes; the others stay.
    EXPECT_EQ(QDir(QFileInfo(cheap.program).absolutePath()).entryList({QStringLiteral(".velkora-update-*")}, QDir::Dirs | QDir::Hidden),
              QStringList());
    for (const QString &folder : named)
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Contents/MacOS/Foo")).isFile()) << folder.toStdString();
    log += stopAndReadLog(next);
    EXPECT_EQ(linesWith(log, "removed what was left behind at ").size(), 1) << log.constData();
    for (const QString &folder : named) QDir(folder).removeRecursively();
}

// The folders a package's install location needs are counted with the rest of
// its claim: a package whose bundle lies thirty folders below the install
// folder is installed there, and one whose bundle lies 63 folders below (64
// names, as many as a location may have), on a volume filled to fewer inodes
// beyond the reserve than that, places nothing and keeps the reserve.
TEST_F(PrivilegedHelper, TheFoldersOfAPackagesInstallLocationCountWithItsClaim)
{
    const qint64 inodeReserve = InstallToolLimits::kFreeInodeReserve;
    const QString macRoot = Platform::macRoot();
    const InstallationTestSupport::SmallVolume volume(InstallToolLimits::kFreeSpaceReserve + (qint64(64) << 20), inodeReserve + 600, macRoot);
    if (!volume.active()) GTEST_SKIP() << "no volume of its own can be mounted here";
    ::chmod(QFile::encodeName(macRoot).constData(), 0755);
    const QString installFolder = rootFolder(Platform::macPath(QStringLiteral("/Applications")));
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller}));
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const struct {
        const char *name;
        int depth;
        qint64 freeInodes;   // the volume filled down to them; 0: as it is
        bool fits;
    } cases[] = {
        {"thirty folders down", 30, 0, true},
        {"63 folders down", 63, inodeReserve + 40, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString location = QStringLiteral("/Applications/") + QStringLiteral("l%1/").arg(++n).repeated(c.depth);
        if (c.freeInodes) { ASSERT_TRUE(InstallationTestSupport::fillInodesDownTo(macRoot + QStringLiteral("/filler"), c.freeInodes)); }
        PackageFixtures::Options options;
        options.installLocation = location;
        const QString package = download + QStringLiteral("/Far-%1.pkg").arg(n);
        ASSERT_TRUE(PackageFixtures::writeFlatPackage(package, PackageFixtures::bundlePayload(QStringLiteral("Far.app"), QStringLiteral("1.0")), options));
        ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);
        const QString placed = Platform::macPath(location + QStringLiteral("Far.app"));
        const ProcessResult r = probeAs(kNobody, {own.socket, QStringLiteral("package"), package, placed});
        if (c.fits) {
            EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
            EXPECT_TRUE(QFileInfo(placed + QStringLiteral("/Contents/Info.plist")).isFile());
        } else {
            EXPECT_TRUE(r.out.contains("Error - not enough free space to install the package")) << r.out.constData();
            EXPECT_FALSE(QFileInfo::exists(installFolder + QStringLiteral("/l%1").arg(n)));
        }
        for (const QString &folder : {macRoot, installFolder})
            for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
        EXPECT_GE(InstallationTestSupport::freeOn(macRoot).inodes, inodeReserve);
    }
}

// The processes of one user hold at most that user's share of the tool's
// connections: one more is closed at once, before the greeting, and logged.
// However many connections a caller opens and keeps silent, with the tool's open
// files cut to 256 (without the limit, a hundred-odd silent connections use them
// all up), another user is served meanwhile, and the caller's own user again
// once it has let them go. A user who is not allowed holds none at all. A flood
// of refused connections adds at most a line a second for its user to the log.
TEST_F(PrivilegedHelper, NoUserHoldsMoreThanItsShareOfTheConnections)
{
    constexpr int kOpenFiles = 256;
    const int share = ConnectionLimits::perUser(2, kOpenFiles);   // nobody and root are allowed
    ASSERT_GE(share, 1);
    struct Case {
        const char *name;
        uid_t holder;
        int connections;
        int greeted;
        const char *refusal;   // the log's reason for the connections over the share
        uid_t other;           // a user served meanwhile
    };
    const Case cases[] = {
        {"as many as a user may hold", kNobody, share, share, nullptr, 0},
        {"one more than a user may hold", kNobody, share + 1, share, "as many as one user may", 0},
        {"far more than the tool's open files would hold", kNobody, 300, share, "as many as one user may", 0},
        {"a user who is not allowed", kStranger, 300, 0, "its user is not allowed", kNobody},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunningTool own;
        ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--allow-user"), QStringLiteral("0")}, {},
                                 {QStringLiteral("/usr/bin/prlimit"), QStringLiteral("--nofile=%1").arg(kOpenFiles), QStringLiteral("--")}));
        const auto began = std::chrono::steady_clock::now();
        const std::unique_ptr<Platform::ChildProcess> holder =
            startProbeAs(c.holder, {QStringLiteral("hold"), own.socket, QString::number(c.connections)});
        ASSERT_TRUE(holder);
        const Stopped stopHolder{holder.get()};
        QByteArray said;
        ASSERT_TRUE(readUntil(*holder, &said, "\n")) << said.constData();
        EXPECT_EQ(said, QStringLiteral("greeted %1 closed %2\n").arg(c.greeted).arg(c.connections - c.greeted).toUtf8());

        const ProcessResult other = probeAs(c.other, {own.socket, QStringLiteral("test")});
        EXPECT_EQ(other.out.trimmed(), QByteArray("2 1")) << other.err.constData();
        holder->closeInput();
        EXPECT_TRUE(holder->waitForExit(30000));
        if (c.holder == kNobody) {
            // The tool counts each connection until it has seen it end.
            bool served = false;
            for (int i = 0; i < 100 && !served; ++i)
                served = probeAs(kNobody, {own.socket, QStringLiteral("test")}).out.trimmed() == QByteArray("2 1");
            EXPECT_TRUE(served);
        }

        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
        const QByteArray log = stopAndReadLog(own);
        if (!c.refusal) continue;
        QList<QByteArray> refusals;
        for (const QByteArray &line : linesWith(log, "refused "))
            if (line.contains(" user " + QByteArray::number(c.holder) + ": ")) refusals << line;
        ASSERT_FALSE(refusals.isEmpty()) << log.constData();
        EXPECT_TRUE(refusals.front().contains(c.refusal)) << log.constData();
        EXPECT_LE(refusals.size(), seconds + 2) << log.constData();
    }
}

// A connection that has not delivered a whole request within the time limit
// (shortened here) from the greeting or from the last reply is closed and
// logged, also where the request trickles in a byte at a time. A request that
// is being served has no such limit: a swap that waits for its turn for longer
// than that is answered.
TEST_F(PrivilegedHelper, AConnectionWithoutAWholeRequestInTimeIsClosed)
{
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {}, {QStringLiteral("VELKORA_REQUEST_WAIT_LIMIT=2")}));
    const struct {
        const char *kind;
        QByteArray said;
    } cases[] = {
        {"silent", "closed\n"},
        {"after-reply", "closed\n"},
        {"trickle", "closed after "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const ProcessResult r = probeAs(kNobody, {QStringLiteral("idle-connection"), own.socket, QLatin1String(c.kind)});
        EXPECT_TRUE(r.out.startsWith(c.said)) << r.out.constData() << r.err.constData();
    }

    const QString installed = apps + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    const QString fresh = usersFolder(work + QStringLiteral("/download"), kNobody) + QStringLiteral("/Foo.app");
    makeBundle(fresh, QStringLiteral("2.0"), kNobody);
    std::unique_ptr<Platform::ChildProcess> swapper;
    {
        const CallerFiles::Turn turn;
        ASSERT_TRUE(turn.held()) << turn.why().toStdString();
        swapper = startProbeAs(kNobody, {QStringLiteral("swap-then-read"), own.socket, installed, installed, fresh});
        ASSERT_TRUE(swapper);
        QByteArray said;
        ASSERT_TRUE(readUntil(*swapper, &said, "sent\n")) << said.constData();
        ASSERT_TRUE(InstallationTestSupport::waitUntilInTheLineOfTurns(own.process->pid()));
        // The time limit passes while the swap waits: a silent connection opened now is closed.
        const ProcessResult r = probeAs(kNobody, {QStringLiteral("idle-connection"), own.socket, QStringLiteral("silent")});
        EXPECT_EQ(r.out, QByteArray("closed\n"));
    }
    const Stopped stopSwapper{swapper.get()};
    swapper->closeInput();
    QByteArray said;
    EXPECT_TRUE(readUntil(*swapper, &said, "ok\n")) << said.constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));

    // One line for each connection closed (and maybe the swapper's, should it not have gone in time).
    const QList<QByteArray> closings = linesWith(stopAndReadLog(own), "closed the connection of pid ");
    EXPECT_GE(closings.size(), 4);
    for (const QByteArray &line : closings) EXPECT_TRUE(line.endsWith(" user 65534: no whole request within 2 seconds")) << line.constData();
}

// The program's client connects again for a request after the tool closed the
// connection that waited without one: the request is served, and neither an
// error nor a message to the user tells of the closing.
TEST_F(PrivilegedHelper, TheClientConnectsAgainAfterTheToolClosedAnIdleConnection)
{
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--allow-user"), QStringLiteral("0"), QStringLiteral("--allow-executable"), Platform::executablePath()},
                             {QStringLiteral("VELKORA_REQUEST_WAIT_LIMIT=2")}));
    marlo::setDefaultString(QStringLiteral("PrivilegedHelperSocketPath"), own.socket);
    const QString installed = apps + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    const QString backups = rootFolder(work + QStringLiteral("/backups"));
    const LogCapture log;

    PrivilegedInstallHelper helper;
    ASSERT_TRUE(helper.makeBackupOfApp(installed, backups + QStringLiteral("/foo_1.zip"), true));
    QByteArray toolLog;
    ASSERT_TRUE(readUntil(*own.process, &toolLog, "closed the connection of pid " + QByteArray::number(::getpid()) + " user 0: "))
        << toolLog.constData();
    EXPECT_TRUE(helper.makeBackupOfApp(installed, backups + QStringLiteral("/foo_2.zip"), true));
    EXPECT_TRUE(readFile(backups + QStringLiteral("/foo_2.zip")).startsWith("PK"));
    EXPECT_FALSE(log.contains(QStringLiteral("XPC_ERROR_CONNECTION_INTERRUPTED"))) << log.text().toStdString();
}

// Root writes for a caller only into its own folders below an install folder
// that lie in no bundle (a folder on the way that holds a "Contents" that is a
// link counts as one) and are reached without a link, by one rule on every
// route: the swap's move into another folder and a package's install location
// are refused alike, each with the rule's reason (a link on the way the
// installer refuses before it places), and leave the folder as it was; a
// plain folder of root's takes both.
TEST_F(PrivilegedHelper, RootWritesForACallerOnlyInRootsOwnFoldersBelowAnInstallFolder)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString tools = Platform::macPath(QStringLiteral("/Library/Application Support/") + HelperNames::label());
    const struct {
        const char *name;
        std::function<QString(const QString &base)> make;   // the folder
        QByteArray reason;                                  // empty: written into
        int swapRefusal;
        QByteArray packageReason = {};                      // where the installer refuses before placing
    } cases[] = {
        {"another's bundle",
         [](const QString &b) {
             makeBundle(b + QStringLiteral("/Other.app"), QStringLiteral("1.0"), 0, "com.example.other");
             return rootFolder(b + QStringLiteral("/Other.app/Contents/PlugIns"));
         },
         "root writes nothing into a bundle for a caller", RequestRules::kRefusedDestination},
        {"a folder whose Contents is a link",
         [](const QString &b) {
             const QString folder = rootFolder(b + QStringLiteral("/Linked/PlugIns"));
             ::symlink("PlugIns", QFile::encodeName(b + QStringLiteral("/Linked/Contents")).constData());
             return folder;
         },
         "root writes nothing into a bundle for a caller", RequestRules::kRefusedDestination},
        {"a link on the way to root's plain folder",
         [](const QString &b) {
             rootFolder(b + QStringLiteral("/Real"));
             ::symlink("Real", QFile::encodeName(b + QStringLiteral("/Door")).constData());
             return b + QStringLiteral("/Door");
         },
         "a link or no folder", RequestRules::kRefusedPath},
        {"outside the install folders", [](const QString &) { return rootFolder(Platform::macPath(QStringLiteral("/Library/LaunchDaemons"))); },
         "not in an install folder", RequestRules::kRefusedOutsideInstallFolders},
        {"another user's folder", [](const QString &b) { return usersFolder(b + QStringLiteral("/Theirs"), kStranger); },
         "others than root can change", RequestRules::kRefusedFolderNotRootControlled},
        {"the caller's own folder in an install folder", [](const QString &b) { return usersFolder(b + QStringLiteral("/Mine"), kNobody); },
         "others than root can change", RequestRules::kRefusedFolderNotRootControlled},
        {"root's own folder of the tools", [&](const QString &) { return tools; }, "not in an install folder",
         RequestRules::kRefusedOutsideInstallFolders},
        {"root's own line of turns", [&](const QString &) { return tools + QStringLiteral("/Turns"); }, "not in an install folder",
         RequestRules::kRefusedOutsideInstallFolders},
        {"root's plain folder", [](const QString &b) { return rootFolder(b + QStringLiteral("/Tools")); }, {}, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool package : {false, true}) {
            SCOPED_TRACE(package ? "a package" : "a swap");
            const QString base = rootFolder(apps + QStringLiteral("/%1").arg(++n));
            const QString folder = c.make(base);
            ASSERT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
            const QStringList before = InstallationTestSupport::treeOf(folder);
            const QString placed = folder + QStringLiteral("/Foo%1.app").arg(n);
            ProcessResult r;
            if (package) {
                PackageFixtures::Options options;
                options.installLocation = folder.mid(Platform::macRoot().size());
                const QString file = download + QStringLiteral("/%1.pkg").arg(n);
                ASSERT_TRUE(PackageFixtures::writeFlatPackage(
                    file, PackageFixtures::bundlePayload(QStringLiteral("Foo%1.app").arg(n), QStringLiteral("2.0"), "com.example.foo"), options));
                ::chown(QFile::encodeName(file).constData(), kNobody, kNobody);
                r = probeAs(kNobody, {tool->socket, QStringLiteral("package"), file, placed});
            } else {
                const QString installed = base + QStringLiteral("/Foo.app");
                makeBundle(installed, QStringLiteral("1.0"), 0);
                const QString fresh = usersFolder(download + QStringLiteral("/%1").arg(n), kNobody) + QStringLiteral("/Foo.app");
                makeBundle(fresh, QStringLiteral("2.0"), kNobody);
                r = probeAs(kNobody, {tool->socket, QStringLiteral("swap"), installed, placed, fresh});
            }
            if (c.reason.isEmpty()) {
                EXPECT_EQ(r.out, QByteArray("ok\n")) << r.err.constData();
                EXPECT_TRUE(versionOf(placed).contains(QLatin1String("2.0")));
                EXPECT_EQ(ownerOf(placed), 0u);
                continue;
            }
            if (!package) {
                EXPECT_TRUE(r.out.contains(c.reason)) << r.out.constData();
                EXPECT_TRUE(r.out.contains(QByteArray("refused (") + QByteArray::number(c.swapRefusal) + ")")) << r.out.constData();
            } else if (!c.packageReason.isEmpty()) {
                EXPECT_TRUE(r.out.contains("error 12 ") && r.out.contains(c.packageReason)) << r.out.constData();
            } else {
                EXPECT_TRUE(r.out.contains(c.reason)) << r.out.constData();
                EXPECT_TRUE(r.out.contains("error 12 ") && r.out.contains("Error - the package would place")) << r.out.constData();
            }
            EXPECT_EQ(InstallationTestSupport::treeOf(folder), before);
        }
    }
}

// The folders of a package's install location are made by the rule too, also
// for a component that places nothing: none inside another's application, none
// outside the install folders, none in another user's folder; a plain folder
// of root's takes them.
TEST_F(PrivilegedHelper, APackageMakesTheFoldersOfItsInstallLocationOnlyWhereRootWritesForACaller)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    makeBundle(apps + QStringLiteral("/Other.app"), QStringLiteral("1.0"), 0, "com.example.other");
    rootFolder(apps + QStringLiteral("/Other.app/Contents/PlugIns"));
    usersFolder(apps + QStringLiteral("/Theirs"), kStranger);
    rootFolder(apps + QStringLiteral("/Tools"));
    const QString location = apps.mid(Platform::macRoot().size());
    const struct {
        const char *name;
        QString location;   // as the package names it
        QString firstMade;  // the first folder it would make (below the Mac root)
        bool made;
    } cases[] = {
        {"inside another's application", location + QStringLiteral("/Other.app/Contents/PlugIns/Mine.plugin/Contents/MacOS"),
         apps + QStringLiteral("/Other.app/Contents/PlugIns/Mine.plugin"), false},
        {"outside the install folders", QStringLiteral("/etc/cron.d/velkora"), Platform::macRoot() + QStringLiteral("/etc"), false},
        {"in another user's folder", location + QStringLiteral("/Theirs/Deeper/Still"), apps + QStringLiteral("/Theirs/Deeper"), false},
        {"in root's plain folder", location + QStringLiteral("/Tools/New/Newer"), apps + QStringLiteral("/Tools/New"), true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = download + QStringLiteral("/empty-%1.pkg").arg(++n);
        // A component whose payload holds only its top folder.
        ASSERT_TRUE(PackageFixtures::writeProductArchive(file, {{QStringLiteral("Empty"), c.location, {{QStringLiteral("./"), {}, 0755}}}}));
        ::chown(QFile::encodeName(file).constData(), kNobody, kNobody);
        const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("package"), file, apps + QStringLiteral("/Nothing.app")});
        if (c.made) {
            EXPECT_EQ(r.out, QByteArray("ok\n")) << r.err.constData();
            EXPECT_TRUE(QFileInfo(Platform::macRoot() + c.location).isDir());
            EXPECT_EQ(ownerOf(c.firstMade), 0u);
            EXPECT_EQ(InstallationTestSupport::modeOf(c.firstMade), 0755);
        } else {
            EXPECT_TRUE(r.out.contains("error 12 ") && r.out.contains("Error - the package would place")) << r.out.constData();
            EXPECT_FALSE(QFileInfo::exists(c.firstMade)) << c.firstMade.toStdString();
        }
    }
}

// Whatever state the machine's install folders are in, root writes for a
// caller by the one rule, on every route: where every install folder is open
// to its group (as a Mac's own "/Applications" is) or is a link to a folder of
// root's, a package is refused with the reason, aimed into an install folder
// or outside all of them, and so are a swap and an update from a signed
// archive; nothing is made, placed or replaced. Where no install folder is
// there yet, a package makes its own as the system would, and still nothing
// outside. Each layout is its own Mac root, served by a tool of its own.
TEST_F(PrivilegedHelper, RootWritesByTheOneRuleWhateverTheInstallFoldersAreLike)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    QStringList folders;   // the install folders as Mac paths
    for (const QString &folder : RequestRules::installFolders()) folders << folder.mid(Platform::macRoot().size());
    const struct {
        const char *name;
        std::function<void(const QString &root)> make;
        int refusal;         // of a swap and an update; 0: none is there to replace
        QByteArray reason;   // of a package into an install folder; empty: it is placed
    } layouts[] = {
        {"every install folder open to its group",
         [&](const QString &root) {
             for (const QString &folder : folders) ::chmod(QFile::encodeName(rootFolder(root + folder)).constData(), 0775);
         },
         RequestRules::kRefusedFolderNotRootControlled, "others than root can change"},
        {"every install folder a link to root's folder",
         [&](const QString &root) {
             for (const QString &folder : folders) {
                 rootFolder(root + QStringLiteral("/Real") + folder);
                 rootFolder(QFileInfo(root + folder).absolutePath());
                 ::symlink(QFile::encodeName(root + QStringLiteral("/Real") + folder).constData(), QFile::encodeName(root + folder).constData());
             }
         },
         RequestRules::kRefusedPath, "a link or no folder"},
        {"no install folder there", [](const QString &root) { rootFolder(root + QStringLiteral("/Library")); }, 0, {}},
    };
    int n = 0;
    for (const auto &layout : layouts) {
        SCOPED_TRACE(layout.name);
        const QString root = rootFolder(work + QStringLiteral("/mac-%1").arg(++n));
        layout.make(root);
        const QString installed = root + QStringLiteral("/Applications/Foo.app");
        if (layout.refusal) makeBundle(installed, QStringLiteral("1.0"), 0);
        RunningTool own;
        ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller}, {QStringLiteral("VELKORA_ROOT=") + root}));
        const auto package = [&](const QString &name, const QString &location, const QList<PackageFixtures::PayloadEntry> &payload) {
            const QString file = download + QStringLiteral("/%1-%2.pkg").arg(n).arg(name);
            EXPECT_TRUE(PackageFixtures::writeProductArchive(file, {{name, location, payload}}));
            ::chown(QFile::encodeName(file).constData(), kNobody, kNobody);
            return probeAs(kNobody, {own.socket, QStringLiteral("package"), file, root + location + QStringLiteral("/") + name});
        };
        // Outside the install folders: refused on every layout.
        const ProcessResult cron = package(QStringLiteral("velkora"), QStringLiteral("/etc/cron.d"),
                                           {{QStringLiteral("./"), {}, 0755}, {QStringLiteral("./velkora"), "* * * * * root /bin/true\n", 0644}});
        EXPECT_TRUE(cron.out.contains("error 12 ") && cron.out.contains("Error - the package would place")) << cron.out.constData();
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/etc")));
        // Into an install folder, and into one below "/Library".
        for (const auto &[name, location] : {std::pair{QStringLiteral("Bar.app"), QStringLiteral("/Applications")},
                                             std::pair{QStringLiteral("Bar.vst3"), QStringLiteral("/Library/Audio/Plug-Ins/VST3")}}) {
            SCOPED_TRACE(location.toStdString());
            // What it places keeps no write bit of the group's, nor a sticky one.
            QList<PackageFixtures::PayloadEntry> payload = PackageFixtures::bundlePayload(name, QStringLiteral("1.0"), "com.example.bar");
            payload << PackageFixtures::PayloadEntry{name + QStringLiteral("/Contents/Shared/"), {}, 01775}
                    << PackageFixtures::PayloadEntry{name + QStringLiteral("/Contents/Shared/notes.txt"), "x", 0664};
            const ProcessResult r = package(name, location, payload);
            if (layout.reason.isEmpty()) {
                const QString placed = root + location + QStringLiteral("/") + name;
                EXPECT_EQ(r.out, QByteArray("ok\n")) << r.err.constData();
                EXPECT_EQ(ownerOf(placed), 0u);
                EXPECT_EQ(InstallationTestSupport::modeOf(root + location), 0755);
                EXPECT_EQ(InstallationTestSupport::modeOf(placed + QStringLiteral("/Contents/Shared")), 0755);
                EXPECT_EQ(InstallationTestSupport::modeOf(placed + QStringLiteral("/Contents/Shared/notes.txt")), 0644);
                continue;
            }
            EXPECT_TRUE(r.out.contains("error 12 ") && r.out.contains("Error - the package would place") && r.out.contains(layout.reason))
                << r.out.constData();
            EXPECT_FALSE(QFileInfo::exists(root + location + QStringLiteral("/") + name));
            EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Real") + location + QStringLiteral("/") + name));
        }
        if (!layout.refusal) continue;
        // The swap and the signed update of a bundle installed there.
        const QString fresh = usersFolder(download + QStringLiteral("/%1").arg(n), kNobody) + QStringLiteral("/Foo.app");
        makeBundle(fresh, QStringLiteral("2.0"), kNobody);
        const QString archive = download + QStringLiteral("/%1/Foo.zip").arg(n);
        writeFile(archive, "an archive");
        ::chown(QFile::encodeName(archive).constData(), kNobody, kNobody);
        const QByteArray refused = QByteArray("refused (") + QByteArray::number(layout.refusal) + ")";
        const ProcessResult swap = probeAs(kNobody, {own.socket, QStringLiteral("swap"), installed, installed, fresh});
        EXPECT_TRUE(swap.out.contains(refused)) << swap.out.constData();
        const ProcessResult update = probeAs(kNobody, {QStringLiteral("raw-archive-update"), own.socket, installed, archive, QStringLiteral("c2lnbmF0dXJl")});
        EXPECT_TRUE(update.out.contains(refused)) << update.out.constData();
        EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
    }
}

// A caller that can write the folder of another's application cannot have root
// replace it behind the rule's back: it moves the application aside while the
// package is looked at and back once the first component is staged. Root
// writes nothing into such a folder, so the package is refused and the
// application stays.
TEST_F(PrivilegedHelper, ACallerThatRenamesBetweenTheLooksHasNothingReplaced)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString shared = usersFolder(apps + QStringLiteral("/Shared"), kNobody);
    const QString installed = shared + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("5.0"), 0, "com.example.foo", QString());
    writeFile(installed + QStringLiteral("/Contents/marker"), "root's");
    const std::optional<Platform::FileIdentity> identity = Platform::fileIdentity(installed);
    ASSERT_EQ(::rename(QFile::encodeName(installed).constData(), QFile::encodeName(shared + QStringLiteral("/Aside.app")).constData()), 0);
    // The second component takes a while to unpack: the rename back happens while it does.
    QList<PackageFixtures::PayloadEntry> many;
    for (int i = 0; i < 4000; ++i) many << PackageFixtures::PayloadEntry{QStringLiteral("Slow.app/Contents/Resources/f%1").arg(i), "x"};
    many << PackageFixtures::bundlePayload(QStringLiteral("Slow.app"), QStringLiteral("1.0"), "com.example.slow");
    const QString file = download + QStringLiteral("/race.pkg");
    ASSERT_TRUE(PackageFixtures::writeProductArchive(
        file, {{QStringLiteral("First"), shared.mid(Platform::macRoot().size()),
                PackageFixtures::bundlePayload(QStringLiteral("Foo.app"), QStringLiteral("6.0"), "com.example.foo")},
               {QStringLiteral("Second"), apps.mid(Platform::macRoot().size()), many}}));
    ::chown(QFile::encodeName(file).constData(), kNobody, kNobody);
    const std::unique_ptr<Platform::ChildProcess> probe = startProbeAs(kNobody, {tool->socket, QStringLiteral("package"), file, installed});
    ASSERT_TRUE(probe);
    // Once the second component is being unpacked (or the request is over), the application goes back.
    QByteArray output;
    bool ended = false;
    const auto secondStaged = [] {
        for (const QString &name : QDir(Platform::macRoot()).entryList({QStringLiteral(".velkora-installer-*")}, QDir::Dirs | QDir::Hidden))
            if (QFileInfo::exists(Platform::macRoot() + QLatin1Char('/') + name + QStringLiteral("/root-2"))) return true;
        return false;
    };
    while (!ended && !secondStaged())
        ended = probe->readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &b) { output += b; }, {}, 0, 5);
    ASSERT_EQ(::rename(QFile::encodeName(shared + QStringLiteral("/Aside.app")).constData(), QFile::encodeName(installed).constData()), 0);
    if (!ended) probe->readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &b) { output += b; }, {});
    EXPECT_TRUE(output.contains("error 12 ") && output.contains("others than root can change")) << output.constData();
    EXPECT_EQ(Platform::fileIdentity(installed), identity);
    EXPECT_EQ(readFile(installed + QStringLiteral("/Contents/marker")), "root's");
    EXPECT_FALSE(QFileInfo::exists(apps + QStringLiteral("/Slow.app")));
}

// Root's copy of a new bundle carries none of its owner's access control lists
// and no extended attribute but those a bundle needs: its Finder information,
// its quarantine mark and its code signature kept in attributes.
TEST_F(PrivilegedHelper, RootsCopyCarriesNoAccessListOrAttributeOfTheCaller)
{
    const QString installed = apps + QStringLiteral("/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    const QString fresh = usersFolder(work + QStringLiteral("/download"), kNobody) + QStringLiteral("/Foo.app");
    makeBundle(fresh, QStringLiteral("2.0"), kNobody);
    // An access list naming the caller on the executable, and one that every new
    // item in Contents/MacOS would inherit.
    const auto acl = [](std::initializer_list<std::tuple<quint16, quint16, quint32>> entries) {
        QByteArray bytes;
        const auto put = [&](auto value) { bytes.append(reinterpret_cast<const char *>(&value), sizeof value); };
        put(quint32(2));
        for (const auto &[tag, perm, id] : entries) {
            put(tag);
            put(perm);
            put(id);
        }
        return bytes;
    };
    const QByteArray access = acl({{0x01, 7, ~0u}, {0x02, 7, kNobody}, {0x04, 5, ~0u}, {0x10, 7, ~0u}, {0x20, 5, ~0u}});
    const QByteArray executable = QFile::encodeName(fresh + QStringLiteral("/Contents/MacOS/Foo"));
    const QByteArray folder = QFile::encodeName(fresh + QStringLiteral("/Contents/MacOS"));
    if (::setxattr(executable.constData(), "system.posix_acl_access", access.constData(), size_t(access.size()), 0) != 0)
        GTEST_SKIP() << "the volume keeps no access control lists: " << std::strerror(errno);
    ASSERT_EQ(::setxattr(folder.constData(), "system.posix_acl_default", access.constData(), size_t(access.size()), 0), 0);
    const struct {
        const char *name;
        bool kept;
    } attributes[] = {
        {"user.com.example.tracker", false},
        {"user.com.apple.metadata:_kMDItemUserTags", false},
        {"user.com.apple.FinderInfo", true},
        {"user.com.apple.cs.CodeSignature", true},
    };
    for (const auto &a : attributes) ASSERT_EQ(::setxattr(executable.constData(), a.name, "value", 5, 0), 0) << a.name;
    const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("swap"), installed, installed, fresh});
    ASSERT_EQ(r.out, QByteArray("ok\n")) << r.err.constData();
    const QByteArray copied = QFile::encodeName(installed + QStringLiteral("/Contents/MacOS/Foo"));
    char value[64];
    EXPECT_LT(::getxattr(copied.constData(), "system.posix_acl_access", value, sizeof value), 0);
    EXPECT_LT(::getxattr(QFile::encodeName(installed + QStringLiteral("/Contents/MacOS")).constData(), "system.posix_acl_default", value,
                         sizeof value),
              0);
    for (const auto &a : attributes) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(::getxattr(copied.constData(), a.name, value, sizeof value) == 5, a.kept);
    }
    EXPECT_EQ(InstallationTestSupport::modeOf(installed + QStringLiteral("/Contents/MacOS/Foo")) & 022, 0);
}

// The tool serves only on a socket in a folder nobody but root changes: only
// there is an old socket at its path its own, to be removed as it starts. In a
// folder others may write, sticky or not, it does not start, and leaves what is
// there as it is.
TEST_F(PrivilegedHelper, TheToolListensOnlyInAFolderNobodyElseChanges)
{
    const struct {
        const char *name;
        mode_t mode;
        uid_t owner;
        bool serves;
    } cases[] = {
        {"root's folder", 0755, 0, true},
        {"root's folder anyone may write", 0777, 0, false},
        {"root's sticky folder anyone may write", 01777, 0, false},
        {"root's folder its group may write", 0775, 0, false},
        {"another user's folder", 0755, kNobody, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = rootFolder(work + QStringLiteral("/sockets-%1").arg(++n));
        ::chown(QFile::encodeName(folder).constData(), c.owner, c.owner);
        ::chmod(QFile::encodeName(folder).constData(), c.mode);
        const QString socket = folder + QStringLiteral("/helper.sock");
        // Another user's socket where the tool's would be.
        const int planted = listenOn(socket);
        ASSERT_GE(planted, 0);
        ::lchown(QFile::encodeName(socket).constData(), kNobody, kNobody);
        const std::optional<Platform::FileIdentity> before = Platform::fileIdentity(socket);
        Platform::ChildProcess process;
        ASSERT_TRUE(process.start({kTool, QStringLiteral("--socket"), socket, QStringLiteral("--allow-user"), QString::number(kNobody),
                                   QStringLiteral("--allow-executable"), probePath(QStringLiteral("privileged_helper_probe"))},
                                  Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Null));
        QByteArray log;
        if (c.serves) {
            EXPECT_TRUE(readUntil(process, &log, "listening on ")) << log.constData();
            EXPECT_NE(Platform::fileIdentity(socket), before);
            EXPECT_TRUE(Platform::isRootControlledSocket(socket));
            process.sendSignal(SIGTERM);
        } else {
            EXPECT_TRUE(readUntil(process, &log, "may be changed by others")) << log.constData();
            EXPECT_EQ(Platform::fileIdentity(socket), before);
        }
        process.readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { log += bytes; }, {});
        if (!c.serves) EXPECT_TRUE(!process.wasSignalled() && process.exitStatus() == 1) << log.constData();
        ::close(planted);
    }
}

namespace {

// The bytes the process, and the children it has waited for, handed to write
// calls of any kind (wchar of /proc/<pid>/io); -1 where it cannot be read.
qint64 bytesWrittenBy(pid_t pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("wchar: ")) return line.mid(7).toLongLong();
    return -1;
}

// The package installer run on the administrator's route (directly, as root)
// from a shell that reports, after it, what it and the installer wrote
// ("wchar: <bytes>" on the last line), with the umask given.
ProcessResult runInstallerCounting(const QStringList &arguments, qint64 *written, const QString &umask = QStringLiteral("022"))
{
    ProcessResult r = runProgram(QStringLiteral("/bin/sh"),
                                 QStringList{QStringLiteral("-c"),
                                             QStringLiteral("umask %1; \"$0\" \"$@\"; s=$?; grep '^wchar:' /proc/$$/io; exit $s").arg(umask),
                                             kInstaller}
                                     + arguments);
    const qsizetype line = r.out.lastIndexOf("wchar: ");
    *written = line < 0 ? -1 : r.out.mid(line + 7).trimmed().toLongLong();
    return r;
}

// The package installed on both routes: for a caller, asked of the tool as
// the user nobody (`asCaller`, with the bundle's path asked), into the Mac root;
// on the administrator's route, by the installer run directly into
// `ownTarget`. For each, where it installed and what root wrote (-1 where it
// could not be read); a route that failed is a failure of the test.
struct RouteInstall {
    const char *route;
    QString target;
    qint64 written = -1;
};
QList<RouteInstall> installOnBothRoutes(pid_t tool, const std::function<ProcessResult(const QStringList &)> &asCaller,
                                        const QStringList &request, const QString &package, const QString &ownTarget)
{
    QList<RouteInstall> runs;
    const qint64 before = bytesWrittenBy(tool);
    const ProcessResult forCaller = asCaller(request);
    runs.append({"for a caller", Platform::macRoot(), bytesWrittenBy(tool) - before});
    EXPECT_EQ(forCaller.out, QByteArray("ok\n")) << forCaller.err.constData();
    RouteInstall own{"on the administrator's route", ownTarget};
    const ProcessResult r = runInstallerCounting({QStringLiteral("-pkg"), package, QStringLiteral("-target"), ownTarget}, &own.written);
    EXPECT_EQ(r.exitCode, 0) << r.out.constData();
    runs.append(own);
    return runs;
}

// A bundle whose executable is `size` bytes that no compression makes smaller.
QList<PackageFixtures::PayloadEntry> bundleOfSize(const QString &name, qsizetype size, quint32 seed)
{
    return PackageFixtures::bundlePayload(name, QStringLiteral("1.0"), {}, PackageFixtures::incompressible(size, seed));
}

} // namespace

// Packages written as vendors' tools write them install on both routes with
// every entry read as its own bytes: a PackageInfo after a Payload larger than
// a PackageInfo may be, one before it, components of megabytes each, payloads
// gzip-compressed, in pbzx chunks or plain, the heap compressed or stored. The
// installed executables are the packaged bytes, and what root's installer
// writes (its payload files in the staging folder, their decoding and
// unpacking) stays within what the package holds: its payloads as they lie in
// it, the cpio archives of its pbzx payloads and its bundles' files, and a
// little for its output and records.
TEST_F(PrivilegedHelper, PackagesAsVendorsWriteThemInstallWithEveryEntryItsOwnBytes)
{
    using PackageFixtures::PayloadEncoding;
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString location = apps.mid(Platform::macRoot().size());
    const QStringList payloadFirst = {QStringLiteral("Bom"), QStringLiteral("Payload"), QStringLiteral("Scripts"), QStringLiteral("PackageInfo")};
    const QStringList packageInfoFirst = {QStringLiteral("PackageInfo"), QStringLiteral("Bom"), QStringLiteral("Payload"), QStringLiteral("Scripts")};
    constexpr qint64 kOutputAndRecords = 16 * 1024;
    const struct {
        const char *name;
        int components;   // 0: a component package
        qsizetype appSize;
        PayloadEncoding encoding;
        QStringList entries;
        qsizetype packageInfoSize;
        bool compressedHeap;
    } cases[] = {
        {"a component package, its Payload of a 400 KB app before its PackageInfo", 0, 400000, PayloadEncoding::Gzip, payloadFirst, 0, true},
        {"a component package, a PackageInfo of 200,000 bytes before the Payload of a 400 KB app", 0, 400000, PayloadEncoding::Gzip,
         packageInfoFirst, 200000, false},
        {"a product archive of two components of 1 MiB apps", 2, 1 << 20, PayloadEncoding::Gzip, payloadFirst, 0, true},
        {"a product archive of five components of 3 MiB apps in pbzx chunks, stored", 5, 3 << 20, PayloadEncoding::Pbzx, payloadFirst, 0,
         false},
        {"a component package, a PackageInfo of 200,000 bytes before a 2 MiB app in pbzx chunks", 0, 2 << 20, PayloadEncoding::Pbzx,
         packageInfoFirst, 200000, true},
        {"a product archive of three components of plain cpio payloads, PackageInfo first", 3, 700000, PayloadEncoding::Plain,
         packageInfoFirst, 0, true},
    };
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller}));
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        PackageFixtures::VendorPackage package;
        package.compressedHeap = c.compressedHeap;
        QStringList bundles;
        qint64 appBytes = 0;
        for (int i = 0; i < qMax(1, c.components); ++i) {
            const QString bundle = QStringLiteral("Vendor-%1-%2.app").arg(n).arg(i);
            PackageFixtures::VendorComponent component;
            component.name = c.components == 0 ? QString() : QStringLiteral("com.example.vendor%1").arg(i);
            component.installLocation = location;
            component.payload = bundleOfSize(bundle, c.appSize, quint32(n * 16 + i));
            component.encoding = c.encoding;
            component.entries = c.entries;
            component.packageInfoSize = c.packageInfoSize;
            package.components.append(component);
            bundles << bundle;
            for (const PackageFixtures::PayloadEntry &e : component.payload) appBytes += e.data.size();
        }
        const QString path = download + QStringLiteral("/Vendor-%1.pkg").arg(n);
        PackageFixtures::WrittenSizes sizes;
        ASSERT_TRUE(PackageFixtures::writeVendorPackage(path, package, &sizes));
        ::chown(QFile::encodeName(path).constData(), kNobody, kNobody);
        const auto asCaller = [&](const QStringList &request) { return probeAs(kNobody, request); };
        for (const auto &[route, target, written] :
             installOnBothRoutes(own.process->pid(), asCaller, {own.socket, QStringLiteral("package"), path, apps + QLatin1Char('/') + bundles.first()},
                                 path, rootFolder(work + QStringLiteral("/target-%1").arg(n)))) {
            SCOPED_TRACE(route);
            for (int i = 0; i < bundles.size(); ++i) {
                QFile executable(target + location + QLatin1Char('/') + bundles[i] + QStringLiteral("/Contents/MacOS/Foo"));
                EXPECT_TRUE(executable.open(QIODevice::ReadOnly) && executable.readAll() == package.components[i].payload.last().data)
                    << executable.fileName().toStdString();
            }
            EXPECT_GT(written, 0);
            EXPECT_LE(written, sizes.payloads + sizes.decodedPbzx + appBytes + kOutputAndRecords)
                << "payloads " << sizes.payloads << ", decoded " << sizes.decodedPbzx << ", apps " << appBytes;
            EXPECT_EQ(installerStagingLeft(), QStringList());
        }
    }
}

// The package of the most components the installer takes, each with the
// largest PackageInfo it takes (256 of 256 KiB), installs on both routes, its
// PackageInfos before or after its payloads, and root's installer writes no
// more than the package's entries hold: an entry read with those read before
// it would write some 8 GB.
TEST_F(PrivilegedHelper, ThePackageOfTheMostComponentsAtTheirBoundsWritesNoMoreThanItHolds)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    const QString location = apps.mid(Platform::macRoot().size());
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller}));
    const struct {
        const char *name;
        QStringList entries;
    } orders[] = {
        {"PackageInfo first", {QStringLiteral("PackageInfo"), QStringLiteral("Payload")}},
        {"Payload first", {QStringLiteral("Bom"), QStringLiteral("Payload"), QStringLiteral("Scripts"), QStringLiteral("PackageInfo")}},
    };
    int n = 0;
    for (const auto &order : orders) {
        SCOPED_TRACE(order.name);
        const QString bundle = QStringLiteral("Most-%1.app").arg(++n);
        PackageFixtures::VendorPackage package;
        for (int i = 1; i <= 256; ++i) {
            PackageFixtures::VendorComponent component;
            component.name = QStringLiteral("c%1").arg(i);
            component.installLocation = location;
            component.entries = order.entries;
            component.packageInfoSize = 256 * 1024;
            if (i == 256) component.payload = PackageFixtures::bundlePayload(bundle, QStringLiteral("1.0"));
            package.components.append(component);
        }
        const QString path = download + QStringLiteral("/Most-%1.pkg").arg(n);
        PackageFixtures::WrittenSizes sizes;
        ASSERT_TRUE(PackageFixtures::writeVendorPackage(path, package, &sizes));
        ::chown(QFile::encodeName(path).constData(), kNobody, kNobody);
        const auto asCaller = [&](const QStringList &request) { return probeAs(kNobody, request); };
        for (const auto &[route, target, written] :
             installOnBothRoutes(own.process->pid(), asCaller, {own.socket, QStringLiteral("package"), path, apps + QLatin1Char('/') + bundle},
                                 path, rootFolder(work + QStringLiteral("/target-%1").arg(n)))) {
            SCOPED_TRACE(route);
            EXPECT_TRUE(QFileInfo(target + location + QLatin1Char('/') + bundle + QStringLiteral("/Contents/MacOS/Foo")).isFile());
            EXPECT_GT(written, 0);
            EXPECT_LT(written, sizes.entries) << "the payloads hold " << sizes.payloads;
            EXPECT_EQ(installerStagingLeft(), QStringList());
        }
    }
}

// A tool started with a umask that lets the group write places folders of
// mode 0755, those libarchive makes on a payload entry's way (the payload
// names no folder of the bundle) and those of the install location it makes
// alike: the privileged helper for a caller, and the package installer on the
// administrator's route.
TEST_F(PrivilegedHelper, AToolStartedWithAUmaskThatLetsTheGroupWritePlacesFoldersOf0755)
{
    const QString download = usersFolder(work + QStringLiteral("/download"), kNobody);
    RunningTool own;
    ASSERT_TRUE(startOwnTool(&own, {QStringLiteral("--installer"), kInstaller}, {},
                             {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("umask 002; exec \"$0\" \"$@\"")}));
    int n = 0;
    for (const bool forCaller : {true, false}) {
        SCOPED_TRACE(forCaller ? "for a caller" : "on the administrator's route");
        ++n;
        const QString bundle = QStringLiteral("Way-%1.app").arg(n);
        PackageFixtures::Options options;
        options.installLocation = apps.mid(Platform::macRoot().size()) + QStringLiteral("/new-%1/deeper").arg(n);
        const QString package = download + QStringLiteral("/Way-%1.pkg").arg(n);
        ASSERT_TRUE(PackageFixtures::writeFlatPackage(
            package, {{bundle + QStringLiteral("/Contents/Info.plist"), "<plist><dict><key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>"},
                      {bundle + QStringLiteral("/Contents/MacOS/Foo"), "#!/bin/sh\n", 0755},
                      {bundle + QStringLiteral("/Contents/Resources/en.lproj/Localizable.strings"), "\"a\" = \"b\";\n"}},
            options));
        ::chown(QFile::encodeName(package).constData(), kNobody, kNobody);
        const QString target = forCaller ? Platform::macRoot() : rootFolder(work + QStringLiteral("/target-%1").arg(n));
        if (forCaller) {
            const ProcessResult r = probeAs(kNobody, {own.socket, QStringLiteral("package"), package,
                                                      target + options.installLocation + QLatin1Char('/') + bundle});
            EXPECT_EQ(r.out, QByteArray("ok\n")) << r.err.constData();
        } else {
            qint64 written = 0;
            const ProcessResult r = runInstallerCounting({QStringLiteral("-pkg"), package, QStringLiteral("-target"), target}, &written,
                                                         QStringLiteral("002"));
            EXPECT_EQ(r.exitCode, 0) << r.out.constData();
        }
        const QString top = target + apps.mid(Platform::macRoot().size()) + QStringLiteral("/new-%1").arg(n);
        ASSERT_TRUE(QFileInfo(top + QStringLiteral("/deeper/") + bundle + QStringLiteral("/Contents/Resources/en.lproj")).isDir());
        QStringList folders{top};
        QDirIterator it(top, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) folders << it.next();
        EXPECT_EQ(folders.size(), 7);
        for (const QString &folder : folders) {
            struct stat st;
            ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0755u) << folder.toStdString();
        }
    }
}
