// The privileged helper tool and its client: the tool runs as a child of the test
// (which runs as root, as CI does), on a socket in a root-owned folder; clients of
// other users run as the probe program under setpriv.
#include "Installation/PrivilegedInstallHelper.h"

#include "Installation/PrivilegedTools/BundleSwap.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Installation/PrivilegedRoutes.h"
#include "Installation/UpdateProgress.h"
#include "Platform/ChildProcess.h"
#include "Platform/Progress.h"
#include "tests/support/PackageFixtures.h"
#include "Platform/EmbeddedInfoPlist.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/ServiceManagement.h"
#include "Platform/XPCConnection.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <thread>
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

void makeBundle(const QString &path, const QString &version, uid_t owner)
{
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    writeFile(path + QStringLiteral("/Contents/Info.plist"), "<plist><dict><key>CFBundleVersion</key><string>"
                                                                 + version.toUtf8() + "</string></dict></plist>");
    writeFile(path + QStringLiteral("/Contents/MacOS/Foo"), QByteArray(200000, 'x'));
    for (const QString &p : {path, path + QStringLiteral("/Contents"), path + QStringLiteral("/Contents/MacOS"),
                             path + QStringLiteral("/Contents/Info.plist"), path + QStringLiteral("/Contents/MacOS/Foo")})
        ::chown(QFile::encodeName(p).constData(), owner, owner);
}

QString versionOf(const QString &bundle) { return QString::fromUtf8(readFile(bundle + QStringLiteral("/Contents/Info.plist"))); }

uid_t ownerOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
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

// One running tool, stopped by the test that started it.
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
    }
};

class PrivilegedHelper : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        shared = makeSharedFolder();
        QDir().mkpath(shared + QStringLiteral("/run"));
        ::chmod(QFile::encodeName(shared + QStringLiteral("/run")).constData(), 0755);
        tool = new RunningTool;
        ASSERT_TRUE(tool->start({kTool, QStringLiteral("--socket"), shared + QStringLiteral("/run/helper.sock"),
                                 QStringLiteral("--allow-user"), QString::number(kNobody), QStringLiteral("--allow-user"),
                                 QStringLiteral("0"), QStringLiteral("--installer"), kInstaller, QStringLiteral("--allow-executable"),
                                 probePath(QStringLiteral("privileged_helper_probe")), QStringLiteral("--allow-executable"),
                                 Platform::executablePath()},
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
        marlo::setDefaultString(QStringLiteral("PrivilegedHelperSocketPath"), tool->socket);
        PrivilegedInstallHelper::resetCachesForTesting();
        work = shared + QStringLiteral("/") + QString::number(++counter);
        QDir().mkpath(work + QStringLiteral("/Applications"));
        ::chmod(QFile::encodeName(work).constData(), 0755);
        ::chmod(QFile::encodeName(work + QStringLiteral("/Applications")).constData(), 0755);
    }
    void TearDown() override
    {
        marlo::removeDefault(QStringLiteral("PrivilegedHelperSocketPath"));
        marlo::removeDefault(QStringLiteral("PrivilegedHelperConnectionTestParam"));
        marlo::removeDefault(QStringLiteral("InstallToolSilenceLimit"));
        PrivilegedInstallHelper::setBundledToolPathForTesting(QString());
    }

    // Runs the probe as the user, with a home folder of its own.
    ProcessResult probeAs(uid_t user, const QStringList &arguments, const QString &probe = QString())
    {
        const QString home = work + QStringLiteral("/home-") + QString::number(user);
        QDir().mkpath(home);
        ::chown(QFile::encodeName(home).constData(), user, user);
        return runProgram(QStringLiteral("/usr/bin/setpriv"),
                          QStringList{QStringLiteral("--reuid=") + QString::number(user),
                                      QStringLiteral("--regid=") + QString::number(user), QStringLiteral("--clear-groups"),
                                      probe.isEmpty() ? probePath(QStringLiteral("privileged_helper_probe")) : probe}
                              << arguments,
                          {QStringLiteral("HOME=") + home, QStringLiteral("VELKORA_ROOT"), QStringLiteral("XDG_RUNTIME_DIR"),
                           QStringLiteral("VELKORA_TIME_SCALE=0")});
    }

    static QString shared;
    static RunningTool *tool;
    static int counter;
    QString work;
};

QString PrivilegedHelper::shared;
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
    const QString installed = work + QStringLiteral("/Applications/Foo.app");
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
    EXPECT_EQ(QDir(work + QStringLiteral("/Applications")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Foo.app")});
}

TEST_F(PrivilegedHelper, SwapsForAnotherUserIntoARootOwnedFolder)
{
    const QString installed = work + QStringLiteral("/Applications/Foo.app");
    const QString download = work + QStringLiteral("/download");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    QDir().mkpath(download);
    ::chown(QFile::encodeName(download).constData(), kNobody, kNobody);
    makeBundle(download + QStringLiteral("/Foo.app"), QStringLiteral("2.0"), kNobody);

    const ProcessResult r = probeAs(kNobody, {tool->socket, QStringLiteral("swap"), installed, installed,
                                              download + QStringLiteral("/Foo.app")});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    // The installed bundle keeps its owner, not the downloader's.
    EXPECT_EQ(ownerOf(installed), 0u);
    EXPECT_EQ(ownerOf(installed + QStringLiteral("/Contents/MacOS/Foo")), 0u);
}

TEST_F(PrivilegedHelper, RefusesClientsOfOtherUsersAndOtherPrograms)
{
    const QString installed = work + QStringLiteral("/Applications/Foo.app");
    const QString download = work + QStringLiteral("/download");
    makeBundle(installed, QStringLiteral("1.0"), 0);
    QDir().mkpath(download);
    makeBundle(download + QStringLiteral("/Foo.app"), QStringLiteral("2.0"), kStranger);
    const QStringList swap{tool->socket, QStringLiteral("swap"), installed, installed, download + QStringLiteral("/Foo.app")};

    // Another user.
    ProcessResult r = probeAs(kStranger, swap);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.startsWith("error 102 unknowntype")) << r.out.constData();
    // An allowed user, but a program the tool does not know.
    const QString copy = work + QStringLiteral("/other-probe");
    ASSERT_TRUE(QFile::copy(probePath(QStringLiteral("privileged_helper_probe")), copy));
    r = probeAs(kNobody, swap, copy);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.startsWith("error 102")) << r.out.constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));

    // The allowed user's connection test, for comparison.
    r = probeAs(kNobody, {tool->socket, QStringLiteral("test")});
    EXPECT_EQ(r.out.trimmed(), QByteArray("2 1"));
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
            if (c.kind == Kind::LinkToSocket) ASSERT_TRUE(QFile::link(socket, path)) << c.name;
        }
        ::chmod(QFile::encodeName(folder).constData(), c.folderMode);
        ::chown(QFile::encodeName(folder).constData(), c.folderOwner, c.folderOwner);
        ::chmod(QFile::encodeName(parent).constData(), 0755);
        ::chown(QFile::encodeName(parent).constData(), c.parentOwner, c.parentOwner);

        EXPECT_EQ(Platform::isRootControlledSocket(path), c.expected) << c.name;
        if (fd >= 0) ::close(fd);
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
    const QString installed = work + QStringLiteral("/Applications/Foo.app");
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
    const QString installed = work + QStringLiteral("/Applications/Foo.app");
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
}
