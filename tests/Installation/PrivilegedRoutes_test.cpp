// The steps that need administrator rights: the installer stand-in, the package
// run, the administrator tool (Sarnaby) and its output protocol. The test runs as
// root, so the privilege runner runs tools directly; polkit's answers are played
// by small scripts.
#include "Installation/PrivilegedRoutes.h"

#include "Installation/AppUpdateHelper.h"

#include "Installation/PrivilegedInstallHelper.h"
#include "Installation/PrivilegedTools/BundleSwap.h"
#include "Installation/PrivilegedTools/CallerFiles.h"
#include "Installation/UpdateProgress.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Authorization.h"
#include "Platform/Clock.h"
#include "Platform/FolderDescriptors.h"
#include "Platform/Paths.h"
#include "Platform/Progress.h"
#include "Platform/PropertyList.h"
#include "Platform/Volumes.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/PackageFixtures.h"
#include "tests/support/SelfUpdateFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace TestSupport;
using namespace PackageFixtures;

namespace {

const QString kInstaller = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/installer");
const QString kSarnaby = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/Sarnaby");

QString versionOf(const QString &bundle) { return QString::fromUtf8(readFile(bundle + QStringLiteral("/Contents/Info.plist"))); }

void makeBundle(const QString &path, const QString &version)
{
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    writeFile(path + QStringLiteral("/Contents/Info.plist"), "<plist>" + version.toUtf8() + "</plist>");
    writeFile(path + QStringLiteral("/Contents/MacOS/Foo"), "#!/bin/sh\n");
}

QString script(const QString &folder, const QString &name, const QByteArray &body)
{
    const QString path = folder + QLatin1Char('/') + name;
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// A root tool started with its standard output into a pipe of the test's (its
// standard error into `errors`), the way the helper tool and the program start
// them.
struct PipedTool {
    pid_t pid = -1;
    Platform::Descriptor readEnd;

    // With a size, the pipe takes no more than that.
    bool start(const QString &program, const QStringList &arguments, const QString &errors, int pipeSize = 0)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        readEnd.reset(ends[0]);
        Platform::Descriptor writeEnd(ends[1]);
        if (pipeSize > 0 && ::fcntl(writeEnd.get(), F_SETPIPE_SZ, pipeSize) != pipeSize) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const QByteArray errorFile = QFile::encodeName(errors);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QList<QByteArray> words{QFile::encodeName(program)};
        for (const QString &a : arguments) words << QFile::encodeName(a);
        std::vector<char *> argv;
        for (QByteArray &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid, words.first().constData(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0;
    }

    // Once the tool has its turn at copying into root's folders, it is held still
    // while the reader of its output goes away, then let go on. False when it
    // ended before it had its turn.
    bool loseTheReaderDuringItsTurn()
    {
        if (!InstallationTestSupport::waitUntilHasTurn(pid)) return false;
        ::kill(pid, SIGSTOP);
        readEnd.reset();
        ::kill(pid, SIGCONT);
        return true;
    }

    int waitForEnd()
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }
};

// The entries of a bundle with `files` files of one byte ("x") in its resources,
// named by their numbers.
QList<PayloadEntry> bundleWithFiles(const QString &name, int files)
{
    QList<PayloadEntry> payload = bundlePayload(name, QStringLiteral("1.0"));
    payload << PayloadEntry{name + QStringLiteral("/Contents/Resources/"), {}};
    for (int i = 0; i < files; ++i) payload << PayloadEntry{name + QStringLiteral("/Contents/Resources/%1").arg(i), "x"};
    return payload;
}

// A target for the installer on a small volume of its own (the reserve and
// 64 MiB), with its "Applications" folder, and filled until exactly `freeInodes`
// inodes are free; null where no such volume can be mounted here.
std::unique_ptr<InstallationTestSupport::SmallVolume> targetWithFreeInodes(const QString &target, qint64 freeInodes)
{
    QDir().mkpath(target);
    auto volume = std::make_unique<InstallationTestSupport::SmallVolume>((qint64(256) << 20) + (qint64(64) << 20), freeInodes + 100, target);
    if (!volume->active()) return nullptr;
    QDir().mkpath(target + QStringLiteral("/Applications"));
    EXPECT_TRUE(InstallationTestSupport::fillInodesDownTo(target + QStringLiteral("/filler"), freeInodes));
    return volume;
}

// The names in the folder that begin with a dot: what a copy into it staged.
QStringList stagedIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(QRegularExpression(QStringLiteral("^\\.")));
}

class PrivilegedRoutesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Clock::setSleepScale(0);   // the hint's delay
        PrivilegedInstallHelper::resetCachesForTesting();   // no helper tool here
        work = makeTempDir(QStringLiteral("routes"));
        macRoot = TestSupport::rootDir();
        QDir().mkpath(macRoot + QStringLiteral("/Applications"));
        marlo::setDefaultString(QStringLiteral("InstallerToolPath"), kInstaller);
        marlo::setDefaultString(QStringLiteral("AdministratorToolPath"), kSarnaby);
        marlo::setErrorEventCollector([this](int code, const QVariantMap &info) { events << qMakePair(code, info); });
        AppUpdateHelper::setInstallingFlag([this](bool on) { flags << on; });
        alerts = std::make_shared<Platform::ScriptedAlertPresenter>();
        Platform::AlertPresenter::setCurrent(alerts);
        QObject::connect(&progress, &Platform::Progress::changed, [this] {
            const QString text = updateProgressText(progress);
            if (texts.isEmpty() || texts.last() != text) texts << text;
        });
    }
    void TearDown() override
    {
        marlo::removeDefault(QStringLiteral("InstallerToolPath"));
        marlo::removeDefault(QStringLiteral("AdministratorToolPath"));
        marlo::removeDefault(QStringLiteral("InstallToolSilenceLimit"));
        marlo::setErrorEventCollector(nullptr);
        AppUpdateHelper::setInstallingFlag(nullptr);
        Platform::Authorization::setRunnerForTesting(false, {}, {});
        Platform::AlertPresenter::setCurrent(nullptr);
        Platform::Clock::setSleepScale(1);
    }

    // polkit as a script: pkcheck answers with the exit status, pkexec runs the tool.
    void escalateWithPkcheckStatus(int status)
    {
        const QString pkcheck = script(work, QStringLiteral("pkcheck"), "exit " + QByteArray::number(status) + "\n");
        const QString pkexec = script(work, QStringLiteral("pkexec"), "exec \"$@\"\n");
        Platform::Authorization::setRunnerForTesting(true, pkcheck, pkexec);
    }

    PrivilegedRoutes::Attempt attempt(const QString &appPath)
    {
        PrivilegedRoutes::Attempt a;
        a.bundleIdentifier = QStringLiteral("com.example.foo");
        a.caskNameOrDownloadURL = QStringLiteral("foo");
        a.downloadURL = QStringLiteral("https://example.com/foo.dmg");
        a.downloadedFilePath = work + QStringLiteral("/foo.dmg");
        a.appPath = appPath;
        a.progress = &progress;
        return a;
    }

    QList<int> eventCodes() const
    {
        QList<int> codes;
        for (const auto &e : events) codes << e.first;
        return codes;
    }

    QString work;
    QString macRoot;
    QList<QPair<int, QVariantMap>> events;
    QList<bool> flags;
    QStringList texts;
    Platform::Progress progress;
    std::shared_ptr<Platform::ScriptedAlertPresenter> alerts;
};

} // namespace

// ---- output protocols ----

TEST(AdministratorToolOutput, ProgressAndErrorCodes)
{
    struct Case {
        const char *output;
        const char *progress;
        qint64 code;
    };
    const Case cases[] = {
        {"<10>", "10", 0},
        {"<10><55>", "55", 0},
        {"<10><55>\nSUCCESS\n", "55>\nSUCCESS\n", 0},   // the text after the last "<", ">" removed
        {"<10>!17?", "10!17?", 17},
        {"!17?", "!17?", 17},
        {"something else", "something else", 0},
        {"!x?", "!x?", 0},
        {"!17", "!17", 0},                                  // "!" without "?"
        {"?!3?", "?!3?", 3},
    };
    for (const Case &c : cases) {
        const QString output = QString::fromUtf8(c.output);
        QString expected = QString::fromUtf8(c.progress);
        expected.remove(QLatin1Char('>'));
        EXPECT_EQ(PrivilegedRoutes::administratorToolProgress(output), expected) << c.output;
        EXPECT_EQ(PrivilegedRoutes::administratorToolErrorCode(output), c.code) << c.output;
    }
}

TEST(InstallerOutput, WholePercentOfTheLastProgressLine)
{
    const std::pair<const char *, qint64> cases[] = {
        {"installer:%12.5", 12},
        {"installer:%12.5\ninstaller:%87.25\n", 87},
        {"installer:%99.999", 99},
        {"installer:%12", 0},                  // no point: nothing is read
        {"installer: Package name is Foo", 0},
        {"plain text without marker", 0},
        {"", 0},
    };
    for (const auto &[output, percent] : cases)
        EXPECT_EQ(PrivilegedRoutes::installerProgressPercent(QString::fromUtf8(output)), percent) << output;
}

// ---- the installer stand-in ----

TEST_F(PrivilegedRoutesTest, InstallerReplacesTheBundleWholeAndMergesFolders)
{
    makeBundle(macRoot + QStringLiteral("/Applications/Foo.app"), QStringLiteral("1.0"));
    writeFile(macRoot + QStringLiteral("/Applications/Foo.app/Contents/Stale.txt"), "old");
    QDir().mkpath(macRoot + QStringLiteral("/Library/Keep"));
    writeFile(macRoot + QStringLiteral("/Library/Keep/kept.txt"), "kept");
    QList<PayloadEntry> payload = bundlePayload(QStringLiteral("Applications/Foo.app"), QStringLiteral("2.0"));
    payload << PayloadEntry{QStringLiteral("Library/"), {}}
            << PayloadEntry{QStringLiteral("Library/LaunchDaemons/"), {}}
            << PayloadEntry{QStringLiteral("Library/LaunchDaemons/com.example.foo.plist"), "<plist/>"};
    for (const bool pbzx : {false, true}) {
        SCOPED_TRACE(pbzx ? "pbzx product archive" : "gzip component package");
        const QString package = work + (pbzx ? QStringLiteral("/product.pkg") : QStringLiteral("/component.pkg"));
        Options options;
        options.installLocation = QStringLiteral("/");
        options.productArchive = pbzx;
        options.pbzx = pbzx;
        ASSERT_TRUE(writeFlatPackage(package, payload, options));
        const ProcessResult r = runProgram(kInstaller, {QStringLiteral("-verboseR"), QStringLiteral("-pkg"), package,
                                                        QStringLiteral("-target"), QStringLiteral("/")});
        EXPECT_EQ(r.exitCode, 0) << r.out.constData();
        EXPECT_TRUE(r.out.contains("installer:%100.000000"));
        EXPECT_TRUE(r.out.trimmed().endsWith("installer: The install was successful."));
        EXPECT_TRUE(versionOf(macRoot + QStringLiteral("/Applications/Foo.app")).contains(QLatin1String("2.0")));
        EXPECT_FALSE(QFileInfo::exists(macRoot + QStringLiteral("/Applications/Foo.app/Contents/Stale.txt")));
        EXPECT_TRUE(QFileInfo(macRoot + QStringLiteral("/Applications/Foo.app/Contents/MacOS/Foo")).isExecutable());
        EXPECT_TRUE(QFileInfo::exists(macRoot + QStringLiteral("/Library/Keep/kept.txt")));
        EXPECT_TRUE(QFileInfo::exists(macRoot + QStringLiteral("/Library/LaunchDaemons/com.example.foo.plist")));
    }
    // Nothing of the installer's own is left in the target.
    for (const QString &name : QDir(macRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.startsWith(QLatin1String(".velkora-installer"))) << name.toStdString();
}

// For a caller, an installed bundle counts as the caller's own, which a
// package may replace with any build of its identifier, only where -callerUser
// names its owner: without it, or naming another user, the bundle is another
// user's, and an older build in its place refuses the package.
TEST_F(PrivilegedRoutesTest, InstallerTakesAnInstalledBundleForTheCallersOnlyWhereItsOwnerIsNamed)
{
    constexpr uid_t kOwner = 65534;
    // Everybody passes through to the install folder, as through "/".
    ::chmod(QFile::encodeName(QFileInfo(Platform::macRoot()).absolutePath()).constData(), 0711);
    ::chmod(QFile::encodeName(work).constData(), 0755);
    const QString package = work + QStringLiteral("/older.pkg");
    ASSERT_TRUE(writeFlatPackage(package, bundlePayload(QStringLiteral("Foo.app"), QStringLiteral("0.9"), "com.example.foo")));
    const struct {
        const char *name;
        QStringList options;
        bool placed;
    } cases[] = {
        {"its owner named", {QStringLiteral("-callerUser"), QString::number(kOwner)}, true},
        {"another user named", {QStringLiteral("-callerUser"), QString::number(kOwner - 1)}, false},
        {"no user named", {}, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = work + QStringLiteral("/target-%1").arg(++n);
        const QString installed = target + QStringLiteral("/Applications/Foo.app");
        makeBundle(installed, QStringLiteral("1.0"));
        writeFile(installed + QStringLiteral("/Contents/Info.plist"),
                  "<plist><dict><key>CFBundleIdentifier</key><string>com.example.foo</string>"
                  "<key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>");
        InstallationTestSupport::chownTree(installed, kOwner, kOwner);
        const ProcessResult r = runProgram(kInstaller, QStringList{QStringLiteral("-pkg"), package, QStringLiteral("-target"), target,
                                                                   QStringLiteral("-forCaller"), QStringLiteral("-onlyBundlesIn"),
                                                                   target + QStringLiteral("/Applications")}
                                                           + c.options);
        if (c.placed) {
            EXPECT_EQ(r.exitCode, 0) << r.out.constData();
            EXPECT_TRUE(versionOf(installed).contains(QLatin1String("0.9")));
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.out.contains("(the new bundle is version 0.9, older than the installed 1.0)")) << r.out.constData();
            EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
        }
    }
}

// The arguments of the rule of where root writes for a caller (the install
// folders, the bundles kept, the caller's user) belong to a caller's install:
// each of them alone, without -forCaller, is a usage error that installs
// nothing; with -forCaller the same install goes through.
TEST_F(PrivilegedRoutesTest, InstallerTakesTheRulesArgumentsOnlyForACaller)
{
    // Everybody passes through to the install folder, as through "/".
    ::chmod(QFile::encodeName(QFileInfo(Platform::macRoot()).absolutePath()).constData(), 0711);
    ::chmod(QFile::encodeName(work).constData(), 0755);
    const QString package = work + QStringLiteral("/rule.pkg");
    ASSERT_TRUE(writeFlatPackage(package, bundlePayload(QStringLiteral("Rule.app"), QStringLiteral("1.0"))));
    const struct {
        const char *name;
        QStringList (*options)(const QString &target);
    } cases[] = {
        {"-onlyBundlesIn", [](const QString &t) { return QStringList{QStringLiteral("-onlyBundlesIn"), t + QStringLiteral("/Applications")}; }},
        {"-keepUnchanged",
         [](const QString &t) { return QStringList{QStringLiteral("-keepUnchanged"), t + QStringLiteral("/Applications/Other.app")}; }},
        {"-callerUser", [](const QString &) { return QStringList{QStringLiteral("-callerUser"), QStringLiteral("0")}; }},
        // A user that is no number is no user: refused with -forCaller too.
        {"-callerUser abc", [](const QString &) { return QStringList{QStringLiteral("-callerUser"), QStringLiteral("abc")}; }},
    };
    int n = 0;
    for (const auto &c : cases) {
        for (const bool forCaller : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (forCaller ? " with -forCaller" : " alone"));
            const QString target = work + QStringLiteral("/target-%1").arg(++n);
            QDir().mkpath(target + QStringLiteral("/Applications"));
            QStringList arguments{QStringLiteral("-pkg"), package, QStringLiteral("-target"), target};
            arguments << c.options(target);
            // (For a caller, in the install folder of the target, that the bundle may go there.)
            if (forCaller) arguments << QStringLiteral("-forCaller") << QStringLiteral("-onlyBundlesIn") << target + QStringLiteral("/Applications");
            const ProcessResult r = runProgram(kInstaller, arguments);
            const QString placed = target + QStringLiteral("/Applications/Rule.app");
            if (forCaller && std::string(c.name) != "-callerUser abc") {
                EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
                EXPECT_FALSE(r.err.contains("usage: ")) << r.err.constData();
                EXPECT_TRUE(QFileInfo(placed + QStringLiteral("/Contents/Info.plist")).isFile());
            } else {
                EXPECT_EQ(r.exitCode, 2) << r.out.constData() << r.err.constData();
                EXPECT_TRUE(r.err.startsWith("usage: installer -pkg <package> -target <folder>")) << r.err.constData();
                EXPECT_FALSE(QFileInfo::exists(placed));
                const auto entries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
                EXPECT_EQ(QDir(target).entryList(entries), QStringList{QStringLiteral("Applications")});
                EXPECT_EQ(QDir(target + QStringLiteral("/Applications")).entryList(entries), QStringList());
            }
        }
    }
}

// For a caller, a look the system cannot make on the way to where the package
// goes (here: the installer runs with fewer descriptors than it needs, from
// fewer than it starts with up to as many as the install takes) fails the
// install with the reason, never as the placement refusal that sends the
// program the administrator's way; with descriptors enough the install goes
// through.
TEST_F(PrivilegedRoutesTest, InstallerThatCannotLookWhereItPlacesFailsWithTheReasonNotARefusal)
{
    ::chmod(QFile::encodeName(QFileInfo(Platform::macRoot()).absolutePath()).constData(), 0711);
    ::chmod(QFile::encodeName(work).constData(), 0755);
    const QString package = work + QStringLiteral("/looked.pkg");
    ASSERT_TRUE(writeFlatPackage(package, bundlePayload(QStringLiteral("Looked.app"), QStringLiteral("1.0"))));
    const QString target = work + QStringLiteral("/target");
    QDir().mkpath(target + QStringLiteral("/Applications"));
    const QByteArray tooMany = QByteArray(std::strerror(EMFILE));
    bool installed = false;
    int lookFailures = 0;
    for (int limit = 3; limit <= 64 && !installed; ++limit) {
        SCOPED_TRACE(limit);
        const ProcessResult r = runProgram(QStringLiteral("/usr/bin/prlimit"),
                                           {QStringLiteral("--nofile=%1:%1").arg(limit), kInstaller, QStringLiteral("-pkg"), package,
                                            QStringLiteral("-target"), target, QStringLiteral("-forCaller"), QStringLiteral("-onlyBundlesIn"),
                                            target + QStringLiteral("/Applications")},
                                           {QStringLiteral("VELKORA_TURN_WAIT_LIMIT=1")});
        EXPECT_FALSE(r.out.contains("Error - the package would place")) << r.out.constData();
        installed = r.exitCode == 0;
        if (r.out.contains("could not be looked at: ") || r.out.contains("could not be placed: ")) {
            ++lookFailures;
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.out.contains(tooMany)) << r.out.constData();
        }
    }
    EXPECT_TRUE(installed);
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/Applications/Looked.app/Contents/Info.plist")).isFile());
    EXPECT_GT(lookFailures, 0);
}

// Entries may not reach outside the target by a parent folder or an absolute path,
// and no file keeps set-user or set-group bits or a mode that lets anyone write it.
TEST_F(PrivilegedRoutesTest, InstallerEntriesStayInTheTargetWithoutExtraRights)
{
    const QString outside = work + QStringLiteral("/outside");
    QDir().mkpath(outside);
    struct Case {
        const char *name;
        QList<PayloadEntry> extra;
    };
    const Case refused[] = {
        {"parent folder", {PayloadEntry{QStringLiteral("../../escaped.txt"), "x"}}},
        {"absolute path", {PayloadEntry{outside + QStringLiteral("/absolute.txt"), "x"}}},
        {"absolute path of a folder", {PayloadEntry{outside + QStringLiteral("/folder/"), {}}}},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        const QString package = work + QStringLiteral("/evil.pkg");
        ASSERT_TRUE(writeFlatPackage(package, bundlePayload(QStringLiteral("Evil.app"), QStringLiteral("2.0")) + c.extra));
        const ProcessResult r = runProgram(kInstaller, {QStringLiteral("-pkg"), package, QStringLiteral("-target"), QStringLiteral("/")});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.out.contains("The install failed")) << r.out.constData();
        EXPECT_FALSE(r.out.contains("was successful"));
        EXPECT_TRUE(fileNames(outside).isEmpty()) << fileNames(outside).join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(macRoot + QStringLiteral("/escaped.txt")));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(macRoot).absolutePath() + QStringLiteral("/escaped.txt")));
        EXPECT_FALSE(QFileInfo::exists(macRoot + QStringLiteral("/Applications/Evil.app")));
    }

    const QString package = work + QStringLiteral("/modes.pkg");
    QList<PayloadEntry> payload = bundlePayload(QStringLiteral("Modes.app"), QStringLiteral("2.0"));
    payload << PayloadEntry{QStringLiteral("Modes.app/Contents/MacOS/setuid"), "#!/bin/sh\n", 06755}
            << PayloadEntry{QStringLiteral("Modes.app/Contents/open.txt"), "x", 0666};
    ASSERT_TRUE(writeFlatPackage(package, payload));
    const ProcessResult r = runProgram(kInstaller, {QStringLiteral("-pkg"), package, QStringLiteral("-target"), QStringLiteral("/")});
    ASSERT_EQ(r.exitCode, 0) << r.out.constData();
    const auto modeOf = [](const QString &path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    EXPECT_EQ(modeOf(macRoot + QStringLiteral("/Applications/Modes.app/Contents/MacOS/setuid")), 0755);
    EXPECT_EQ(modeOf(macRoot + QStringLiteral("/Applications/Modes.app/Contents/open.txt")), 0664);
}

// The installer keeps the free space the unpacking tools keep on the target's
// volume while it takes the payload out of the package, decodes and unpacks it:
// where that would leave less, the install fails and places nothing.
TEST_F(PrivilegedRoutesTest, InstallerKeepsTheUnpackingsReserveOfFreeSpace)
{
    const QString package = work + QStringLiteral("/reserve.pkg");
    Options options;
    options.pbzx = true;
    options.productArchive = true;
    ASSERT_TRUE(writeFlatPackage(package, bundlePayload(QStringLiteral("Roomy.app"), QStringLiteral("1.0")), options));
    const qint64 available = Platform::Volumes::availableCapacity(macRoot);
    ASSERT_GT(available, 0);
    const QStringList arguments{QStringLiteral("-pkg"), package, QStringLiteral("-target"), QStringLiteral("/")};
    ProcessResult r = runProgram(kInstaller, arguments,
                                 {QStringLiteral("VELKORA_EXTRACTION_FREE_SPACE_RESERVE=%1").arg(available + (qint64(1) << 30))});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("Error - not enough free space to install the package")) << r.out.constData();
    EXPECT_FALSE(QFileInfo::exists(macRoot + QStringLiteral("/Applications/Roomy.app")));
    for (const QString &name : QDir(macRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.startsWith(QLatin1String(".velkora-installer"))) << name.toStdString();

    r = runProgram(kInstaller, arguments, {QStringLiteral("VELKORA_EXTRACTION_FREE_SPACE_RESERVE=0")});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData();
    EXPECT_TRUE(versionOf(macRoot + QStringLiteral("/Applications/Roomy.app")).contains(QLatin1String("1.0")));
}

// The installer's output waits for no reader while it has its turn at copying
// into root's folders: with a reader that takes nothing (a pipe of one page,
// which its progress lines would fill many times over), another copy still gets
// its turn once the installer's work is done; what the installer has to say at
// the end is there when the reader reads at last.
TEST_F(PrivilegedRoutesTest, AnInstallerWhoseReaderTakesNothingHoldsUpNoOtherCopy)
{
    // Far more progress lines than the pipe takes.
    const QString package = work + QStringLiteral("/tiny.pkg");
    ASSERT_TRUE(writeFlatPackage(package, bundleWithFiles(QStringLiteral("Tiny.app"), 600)));
    const QString target = work + QStringLiteral("/target");
    QDir().mkpath(target + QStringLiteral("/Applications"));

    PipedTool tool;
    ASSERT_TRUE(tool.start(kInstaller, {QStringLiteral("-pkg"), package, QStringLiteral("-target"), target, QStringLiteral("-verboseR")},
                           work + QStringLiteral("/installer.err"), 4096));
    const pid_t installer = tool.pid;
    const Platform::Descriptor &readEnd = tool.readEnd;
    // Once the installer has its turn (or has ended already).
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 3000 && InstallationTestSupport::turnHolder() != installer; ++i) {
        if ((ended = ::waitpid(installer, &status, WNOHANG) == installer)) break;
        ::usleep(10000);
    }
    {
        // The turn, had while nothing is read; an installer that waits on its reader
        // meanwhile keeps it for ever.
        qputenv("VELKORA_TURN_WAIT_LIMIT", "20");
        const CallerFiles::Turn turn;
        qunsetenv("VELKORA_TURN_WAIT_LIMIT");
        EXPECT_TRUE(turn.held()) << turn.why().toStdString();
    }
    // The reader takes it all at last: the install went through, and said so.
    QByteArray said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(readEnd.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0);
        said.append(buffer, n);
    }
    if (!ended) {
        ASSERT_EQ(::waitpid(installer, &status, 0), installer);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said.constData();
    EXPECT_TRUE(said.endsWith("installer: The install was successful.\n")) << said.constData();
    EXPECT_EQ(readFile(target + QStringLiteral("/Applications/Tiny.app/Contents/Resources/599")), QByteArray("x"));
}

// The installer weighs a package by what its payload spends on the target's
// volume, every entry an inode and its blocks (at least one), not by its bytes:
// a small package of many one-byte files fails before any of it is unpacked
// where it would leave less than either reserve, on a volume of its own; one of
// a few hundred goes through.
TEST_F(PrivilegedRoutesTest, InstallerWeighsThePayloadByWhatItSpendsOnTheVolume)
{
    const qint64 reserve = qint64(256) << 20;
    const qint64 inodeReserve = 16384;
    const struct {
        const char *name;
        qint64 volumeBytes;
        qint64 volumeInodes;
        int files;
        bool fits;
    } cases[] = {
        {"more blocks than the space beyond the reserve", reserve + (qint64(16) << 20), 0, 6000, false},
        {"more entries than the inodes beyond the reserve", reserve + (qint64(64) << 20), inodeReserve + 2000, 3000, false},
        {"a few hundred tiny files", reserve + (qint64(16) << 20), inodeReserve + 2000, 500, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString package = work + QStringLiteral("/tiny-%1.pkg").arg(c.files);
        ASSERT_TRUE(writeFlatPackage(package, bundleWithFiles(QStringLiteral("Tiny.app"), c.files)));
        const QString target = work + QStringLiteral("/target-%1").arg(c.files);
        QDir().mkpath(target);
        const InstallationTestSupport::SmallVolume volume(c.volumeBytes, c.volumeInodes, target);
        if (!volume.active()) GTEST_SKIP() << "no volume of its own can be mounted here";
        QDir().mkpath(target + QStringLiteral("/Applications"));
        const ProcessResult r = runProgram(kInstaller, {QStringLiteral("-pkg"), package, QStringLiteral("-target"), target});
        if (c.fits) {
            EXPECT_EQ(r.exitCode, 0) << r.out.constData();
            EXPECT_EQ(readFile(target + QStringLiteral("/Applications/Tiny.app/Contents/Resources/%1").arg(c.files - 1)), QByteArray("x"));
        } else {
            EXPECT_NE(r.exitCode, 0);
            EXPECT_TRUE(r.out.contains("Error - not enough free space to install the package")) << r.out.constData();
            EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/Applications/Tiny.app")));
        }
        EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Applications")});
        const InstallationTestSupport::VolumeFree after = InstallationTestSupport::freeOn(target);
        EXPECT_GE(after.bytes, reserve);
        if (c.volumeInodes) { EXPECT_GE(after.inodes, inodeReserve); }
    }
}

// The installer counts what the unpacking makes before the first entry is
// written: every entry and every folder libarchive makes on an entry's way, each
// an inode and a block like any item. A small package of a hundred files, each
// 250 folders deep, fails and places nothing where it would leave less than the
// inode reserve; a bundle with a file 250 folders deep fits where its items
// leave exactly the reserve, and fails with one free inode fewer. Where the
// payload names those folders again after the file, each of those entries
// counts too (its unpacking is work all the same).
TEST_F(PrivilegedRoutesTest, InstallerCountsTheFoldersItsUnpackingMakes)
{
    const qint64 inodeReserve = 16384;
    // Beside the deep files: the staging folder and the payload taken out of the
    // package (2), the component's folder (1) and the bundle's five entries.
    const qint64 besides = 8;
    const int deep = 250;
    // A file "deep" folders down in Resources: Resources, the folders and the file.
    const qint64 deepItems = 1 + deep + 1;
    // The entries that name Resources and the folders again, after the file.
    const qint64 namedAfter = deep + 1;
    const struct {
        const char *name;
        int files;
        int depth;
        bool foldersNamedAfter;   // the payload names the file's folders after it, deepest first
        qint64 freeInodes;        // on the target's volume when the installer starts
        bool fits;
    } cases[] = {
        {"a hundred files 250 folders deep", 100, 250, false, inodeReserve + 20000, false},
        {"a file whose folders leave exactly the reserve", 1, deep, false, inodeReserve + besides + deepItems, true},
        {"a file whose folders leave one inode fewer", 1, deep, false, inodeReserve + besides + deepItems - 1, false},
        {"the file's folders named after it, leaving exactly the reserve", 1, deep, true, inodeReserve + besides + deepItems + namedAfter, true},
        {"the file's folders named after it, leaving one inode fewer", 1, deep, true, inodeReserve + besides + deepItems + namedAfter - 1, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<PayloadEntry> payload = bundlePayload(QStringLiteral("Deep.app"), QStringLiteral("1.0"));
        QString last;
        for (int i = 0; i < c.files; ++i) {
            const QString folder = QStringLiteral("Deep.app/Contents/Resources/") + (c.files > 1 ? QStringLiteral("%1/").arg(i) : QString())
                                   + QStringLiteral("d/").repeated(c.depth - (c.files > 1 ? 1 : 0));
            payload << PayloadEntry{last = folder + QStringLiteral("f"), "x"};
            if (c.foldersNamedAfter)
                for (QString named = folder; named != QLatin1String("Deep.app/Contents/"); named = named.left(named.lastIndexOf(QLatin1Char('/'), -2) + 1))
                    payload << PayloadEntry{named, {}, 0755};
        }
        const QString package = work + QStringLiteral("/deep-%1.pkg").arg(++n);
        ASSERT_TRUE(writeFlatPackage(package, payload));
        ASSERT_LT(QFileInfo(package).size(), 1 << 20);
        const QString target = work + QStringLiteral("/target-%1").arg(n);
        const auto volume = targetWithFreeInodes(target, c.freeInodes);
        if (!volume) GTEST_SKIP() << "no volume of its own can be mounted here";
        const ProcessResult r = runProgram(kInstaller, {QStringLiteral("-pkg"), package, QStringLiteral("-target"), target});
        if (c.fits) {
            EXPECT_EQ(r.exitCode, 0) << r.out.constData();
            EXPECT_EQ(readFile(target + QStringLiteral("/Applications/") + last), QByteArray("x"));
        } else {
            EXPECT_NE(r.exitCode, 0);
            EXPECT_TRUE(r.out.contains("Error - not enough free space to install the package")) << r.out.constData();
            EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/Applications/Deep.app")));
        }
        EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("Applications"), QStringLiteral("filler")}));
        EXPECT_GE(InstallationTestSupport::freeOn(target).inodes, inodeReserve);
    }
}

// Hostile packages: a link one component places is never followed by the next one
// (neither by its install location nor by its payload), and a folder that is no
// bundle is never replaced by a file. The install fails; nothing lands outside,
// no folder of the target is lost, and an application an earlier component
// replaced is back in its place. Links the target had before the install are
// followed as the system's installer follows them.
TEST_F(PrivilegedRoutesTest, InstallerNeverWritesThroughItsOwnLinksNorReplacesFoldersByFiles)
{
    const QString outside = work + QStringLiteral("/outside");
    QDir().mkpath(outside);
    makeBundle(macRoot + QStringLiteral("/Applications/Other.app"), QStringLiteral("1.0"));
    struct Case {
        const char *name;
        QList<Component> components;
        const char *says;
    };
    const Case cases[] = {
        {"install location through a link of the first component",
         {{QStringLiteral("a"), QStringLiteral("/Applications"), {PayloadEntry{QStringLiteral("Escape"), {}, 0644, outside}}},
          {QStringLiteral("b"), QStringLiteral("/Applications/Escape"), {PayloadEntry{QStringLiteral("planted.txt"), "x"}}}},
         "a link it placed itself"},
        {"payload through a link of the first component",
         {{QStringLiteral("a"), QStringLiteral("/Applications"), {PayloadEntry{QStringLiteral("Escape"), {}, 0644, outside}}},
          {QStringLiteral("b"), QStringLiteral("/"),
           {PayloadEntry{QStringLiteral("Applications/"), {}}, PayloadEntry{QStringLiteral("Applications/Escape/"), {}},
            PayloadEntry{QStringLiteral("Applications/Escape/planted.txt"), "x"}}}},
         "a link it placed itself"},
        {"a file in place of the Applications folder",
         {{QStringLiteral("a"), QStringLiteral("/"), {PayloadEntry{QStringLiteral("Applications"), "not a folder"}}}},
         "a folder is not replaced by a file"},
        {"a link in place of the Applications folder",
         {{QStringLiteral("a"), QStringLiteral("/"), {PayloadEntry{QStringLiteral("Applications"), {}, 0644, outside}}}},
         "a folder is not replaced by a file"},
        {"a file in place of the Applications folder, once the first component replaced an application",
         {{QStringLiteral("a"), QStringLiteral("/Applications"), bundlePayload(QStringLiteral("Other.app"), QStringLiteral("2.0"))},
          {QStringLiteral("b"), QStringLiteral("/"), {PayloadEntry{QStringLiteral("Applications"), "not a folder"}}}},
         "a folder is not replaced by a file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(macRoot + QStringLiteral("/Applications/Escape"));
        const QString package = work + QStringLiteral("/hostile.pkg");
        ASSERT_TRUE(writeProductArchive(package, c.components));
        const ProcessResult r = runProgram(kInstaller, {QStringLiteral("-pkg"), package, QStringLiteral("-target"), QStringLiteral("/")});
        EXPECT_NE(r.exitCode, 0) << r.out.constData();
        EXPECT_TRUE(r.out.contains("The install failed")) << r.out.constData();
        EXPECT_TRUE(r.out.contains(c.says)) << r.out.constData();
        EXPECT_TRUE(fileNames(outside).isEmpty()) << fileNames(outside).join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(QFileInfo(macRoot + QStringLiteral("/Applications")).isDir());
        EXPECT_FALSE(QFileInfo(macRoot + QStringLiteral("/Applications")).isSymLink());
        EXPECT_TRUE(versionOf(macRoot + QStringLiteral("/Applications/Other.app")).contains(QLatin1String("1.0")));
    }

    // A link the target already had leads where it always did.
    QFile::remove(macRoot + QStringLiteral("/Applications/Escape"));
    QDir().mkpath(work + QStringLiteral("/shared"));
    QDir().mkpath(macRoot + QStringLiteral("/Library"));
    QFile::remove(macRoot + QStringLiteral("/Library/Shared"));
    ASSERT_TRUE(QFile::link(work + QStringLiteral("/shared"), macRoot + QStringLiteral("/Library/Shared")));
    const QString package = work + QStringLiteral("/fine.pkg");
    ASSERT_TRUE(writeProductArchive(package, {{QStringLiteral("a"), QStringLiteral("/Library/Shared"),
                                               {PayloadEntry{QStringLiteral("Foo/"), {}}, PayloadEntry{QStringLiteral("Foo/data.txt"), "d"}}}}));
    const ProcessResult r = runProgram(kInstaller, {QStringLiteral("-pkg"), package, QStringLiteral("-target"), QStringLiteral("/")});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData();
    EXPECT_EQ(readFile(work + QStringLiteral("/shared/Foo/data.txt")), QByteArray("d"));
}

// A package that cannot be unpacked whole (the disk fills up while the payload is
// copied out, decoded or unpacked) fails and leaves the installed bundle as it was.
TEST_F(PrivilegedRoutesTest, InstallerThatCannotUnpackWholeLeavesTheInstalledBundle)
{
    const QString installed = macRoot + QStringLiteral("/Applications/Foo.app");
    QByteArray noise(100000, '\0');
    QRandomGenerator random(33);
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    const QByteArray zeros(100000, '\0');
    struct Case {
        const char *name;
        bool pbzx;
        QByteArray fileData;
        int files;
        QByteArray says;
    };
    // The limit is 250 000 bytes: four files of 100 000 bytes each fit when unpacked.
    const Case cases[] = {
        {"payload copied out", false, noise, 4, "the payload could not be written: File too large"},
        {"payload decoded", true, zeros, 4, "the payload could not be decoded whole"},
        {"one unpacked file", false, zeros + zeros + zeros, 1, "Foo.app/Contents/Resources0.bin: Write failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeBundle(installed, QStringLiteral("1.0"));
        writeFile(installed + QStringLiteral("/Contents/Stale.txt"), "old");
        QList<PayloadEntry> payload = bundlePayload(QStringLiteral("Foo.app"), QStringLiteral("2.0"));
        for (int i = 0; i < c.files; ++i)
            payload << PayloadEntry{QStringLiteral("Foo.app/Contents/Resources%1.bin").arg(i), c.fileData};
        const QString package = work + QStringLiteral("/Foo.pkg");
        Options options;
        options.pbzx = c.pbzx;
        ASSERT_TRUE(writeFlatPackage(package, payload, options));
        ProcessResult r;
        {
            FileSizeLimit limit(250000);
            ASSERT_TRUE(limit.active());
            r = runProgram(kInstaller, {QStringLiteral("-pkg"), package, QStringLiteral("-target"), QStringLiteral("/")});
        }
        EXPECT_NE(r.exitCode, 0) << r.out.constData();
        EXPECT_TRUE(r.out.contains("The install failed. (" + c.says)) << r.out.constData();
        EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
        EXPECT_TRUE(QFileInfo::exists(installed + QStringLiteral("/Contents/Stale.txt")));
        EXPECT_FALSE(QFileInfo::exists(installed + QStringLiteral("/Contents/Resources0.bin")));
        for (const QString &name : QDir(macRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            EXPECT_FALSE(name.startsWith(QLatin1String(".velkora-installer"))) << name.toStdString();
    }
}

// ---- the package run ----

TEST_F(PrivilegedRoutesTest, PackageRunInstallsWithProgressAndReleasesTheQuarantine)
{
    const QString installed = macRoot + QStringLiteral("/Applications/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"));
    const QString package = work + QStringLiteral("/Foo.pkg");
    ASSERT_TRUE(writeFlatPackage(package, bundlePayload(QStringLiteral("Foo.app"), QStringLiteral("2.0"))));
    QList<double> percents;
    // The payload arrives with a quarantine mark on the new bundle's folder.
    const auto error = PrivilegedRoutes::installPKGViaApplesInstaller(
        installed, installed, &progress, true, QStringLiteral("com.example.foo"), QStringLiteral("foo"),
        QStringLiteral("https://example.com/Foo.pkg"), package, [&](double p) { percents << p; }, package);
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_EQ(percents.last(), 100);
    for (double p : percents) EXPECT_EQ(p, double(qint64(p)));   // whole percentages
    EXPECT_EQ(updateProgressText(progress), QStringLiteral("Finished!"));
    EXPECT_EQ(flags, (QList<bool>{true, false}));
    char value[8];
    EXPECT_LT(::lgetxattr(QFile::encodeName(installed).constData(), BundleSwap::kQuarantineAttribute, value, sizeof value), 0);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(PrivilegedRoutesTest, PackageRunFailures)
{
    const QString installed = macRoot + QStringLiteral("/Applications/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"));
    const QString package = work + QStringLiteral("/Foo.pkg");
    ASSERT_TRUE(writeFlatPackage(package, bundlePayload(QStringLiteral("Foo.app"), QStringLiteral("2.0"))));
    auto run = [&](const QString &oldPath) {
        return PrivilegedRoutes::installPKGViaApplesInstaller(oldPath, oldPath, &progress, true, QStringLiteral("com.example.foo"),
                                                              QStringLiteral("foo"), QStringLiteral("https://example.com/Foo.pkg"),
                                                              package, [](double) {}, package);
    };
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString oldPath;
        qint64 code;
        QList<int> events;
    };
    const QString brokenInstaller = script(work, QStringLiteral("broken-installer"),
                                           "echo 'installer:%50.0'\necho 'installer: Error - the package is damaged !7? here'\nexit 1\n");
    const QString lyingInstaller = script(work, QStringLiteral("lying-installer"), "echo 'installer: The install was successful.'\nexit 3\n");
    QDir().mkpath(work + QStringLiteral("/open"));
    ::chmod(QFile::encodeName(work + QStringLiteral("/open")).constData(), 0777);
    const QString strayInstaller = script(work + QStringLiteral("/open"), QStringLiteral("installer"), "exit 0\n");
    const std::vector<Case> cases = {
        {"cancelled", [&] { escalateWithPkcheckStatus(3); }, installed, 49, {}},
        {"denied", [&] { escalateWithPkcheckStatus(1); }, installed, 50, {}},
        {"no dialog", [&] { escalateWithPkcheckStatus(2); }, installed, 21, {21}},
        {"dialog left open past the time limit",
         [&] {
             marlo::setDefaultObject(QStringLiteral("InstallToolSilenceLimit"), 0.3);
             Platform::Authorization::setRunnerForTesting(true, script(work, QStringLiteral("slow-pkcheck"), "exec sleep 30\n"),
                                                          script(work, QStringLiteral("pkexec"), "exec \"$@\"\n"));
         },
         installed, 49, {}},
        {"installed application gone", [] {}, installed + QStringLiteral("-gone"), 19, {}},
        {"installer output without success", [&] { marlo::setDefaultString(QStringLiteral("InstallerToolPath"), brokenInstaller); }, installed, 12, {12}},
        {"success text but exit status 3", [&] { marlo::setDefaultString(QStringLiteral("InstallerToolPath"), lyingInstaller); }, installed, 12, {12}},
        {"installer in a folder others can change", [&] { marlo::setDefaultString(QStringLiteral("InstallerToolPath"), strayInstaller); }, installed, 22, {22}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        flags.clear();
        c.arrange();
        const auto error = run(c.oldPath);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), QStringLiteral("com.ombrisk.Velkora.ErrorDomain"));
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(eventCodes(), c.events);
        if (!flags.isEmpty()) { EXPECT_FALSE(flags.last()); }
        Platform::Authorization::setRunnerForTesting(false, {}, {});
        marlo::setDefaultString(QStringLiteral("InstallerToolPath"), kInstaller);
        marlo::removeDefault(QStringLiteral("InstallToolSilenceLimit"));
    }
    // The failing installer's code and output are in the details.
    marlo::setDefaultString(QStringLiteral("InstallerToolPath"), brokenInstaller);
    const auto error = run(installed);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->userInfo().value(QStringLiteral("@(errorCode)")).toLongLong(), 7);
    EXPECT_TRUE(error->userInfo().value(QStringLiteral("pkgInstallerOutput")).toString().contains(QLatin1String("damaged")));
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
}

// ---- the administrator tool ----

TEST_F(PrivilegedRoutesTest, AdministratorToolSwapsARootOwnedBundle)
{
    const QString installed = macRoot + QStringLiteral("/Applications/Foo.app");
    const QString tmpDir = work + QStringLiteral("/download");
    makeBundle(installed, QStringLiteral("1.0"));
    makeBundle(tmpDir + QStringLiteral("/Foo_folder/Foo.app"), QStringLiteral("2.0"));
    const auto error = PrivilegedRoutes::installWithAdministratorRights(
        attempt(installed), installed, tmpDir + QStringLiteral("/Foo_folder/Foo.app"), true, tmpDir);
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("2.0")));
    EXPECT_FALSE(QFileInfo::exists(tmpDir));
    EXPECT_EQ(texts.last(), QStringLiteral("Finished!"));
    // The text after the last "<": "100", and what followed it when it came in the same piece.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const QString &t) { return t.startsWith(QLatin1String("Installing app update 100")); }))
        << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(flags, (QList<bool>{true, false}));
    // The hint to install the helper follows.
    EXPECT_TRUE(runEventLoopUntil([&] { return !alerts->requests().isEmpty(); }));
    EXPECT_EQ(alerts->requests().first().title, QStringLiteral("Did you know?"));
}

// The program's own update hands the administrator tool the signed archive, not
// the bundle its user unpacked: the tool checks the signature against the
// installed bundle's key itself, and a signature over other bytes fails the
// step with the tool's refusal.
TEST_F(PrivilegedRoutesTest, TheProgramsOwnUpdateReachesTheAdministratorToolAsItsSignedArchive)
{
    const SelfUpdateFixtures::Ed25519Key key;
    const auto program = [&](const QString &path, const QString &build) {
        ASSERT_TRUE(SelfUpdateFixtures::writeProgram(path, {build, build}, key.publicKey(), "#!/bin/sh\necho " + build.toUtf8() + "\n"));
    };
    const QString installed = macRoot + QStringLiteral("/Applications/Velkora.app");
    program(installed, QStringLiteral("100"));
    program(work + QStringLiteral("/built/Velkora.app"), QStringLiteral("200"));
    const QByteArray zip = SelfUpdateFixtures::zipOfBundle(work + QStringLiteral("/built/Velkora.app"));
    const auto build = [&] {
        return Platform::plistFromFile(installed + QStringLiteral("/Contents/Info.plist")).toMap().value(QStringLiteral("CFBundleVersion")).toString();
    };
    for (const bool valid : {false, true}) {
        SCOPED_TRACE(valid ? "signed with the installed bundle's key" : "signed over other bytes");
        events.clear();
        const QString tmpDir = work + (valid ? QStringLiteral("/valid") : QStringLiteral("/other"));
        writeFile(tmpDir + QStringLiteral("/Velkora-2.0.zip"), zip);
        const auto error = PrivilegedRoutes::installSignedUpdateWithAdministratorRights(
            attempt(installed), tmpDir + QStringLiteral("/Velkora-2.0.zip"), key.sign(valid ? zip : zip + "x"), false, tmpDir);
        if (valid) {
            ASSERT_FALSE(error) << error->description().toStdString();
            EXPECT_EQ(build(), QStringLiteral("200"));
            EXPECT_FALSE(QFileInfo::exists(tmpDir));
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 23);
        EXPECT_EQ(error->userInfo().value(QStringLiteral("@(errorCode)")).toLongLong(), BundleSwap::kSwapRefused);
        EXPECT_EQ(build(), QStringLiteral("100"));
    }
}

TEST_F(PrivilegedRoutesTest, AdministratorToolOutcomes)
{
    const QString installed = macRoot + QStringLiteral("/Applications/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"));
    struct Case {
        const char *name;
        QByteArray tool;       // empty: the real tool
        int pkcheck;           // -1: this process has the rights
        qint64 code;           // 0: success
        QList<int> events;
        qint64 toolCode;
    };
    const std::vector<Case> cases = {
        {"progress in two pieces, then success", "printf '<10>'\nsleep 0.1\nprintf '<55>'\nsleep 0.1\necho SUCCESS\n", -1, 0, {}, 0},
        {"a code between ! and ?", "printf '<10>!17?'\nexit 17\n", -1, 23, {23}, 17},
        {"other output", "echo 'something went wrong'\nexit 1\n", -1, 23, {23}, 0},
        {"success text but exit status 1", "echo SUCCESS\nexit 1\n", -1, 23, {23}, 0},
        {"password dialog cancelled", {}, 3, 32, {}, 0},
        {"credentials denied", {}, 1, 33, {}, 0},
        {"no agent for the dialog", {}, 2, 21, {21}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        flags.clear();
        texts.clear();
        const QString tmpDir = work + QStringLiteral("/dl-") + QString::number(qHash(QString::fromLatin1(c.name)));
        makeBundle(tmpDir + QStringLiteral("/Foo.app"), QStringLiteral("2.0"));
        marlo::setDefaultString(QStringLiteral("AdministratorToolPath"),
                                c.tool.isEmpty() ? kSarnaby : script(work, QStringLiteral("tool"), c.tool));
        if (c.pkcheck >= 0) escalateWithPkcheckStatus(c.pkcheck);
        const auto error = PrivilegedRoutes::installWithAdministratorRights(attempt(installed), installed,
                                                                             tmpDir + QStringLiteral("/Foo.app"), false, tmpDir);
        Platform::Authorization::setRunnerForTesting(false, {}, {});
        if (c.code == 0) {
            EXPECT_FALSE(error);
            EXPECT_TRUE(texts.contains(QStringLiteral("Installing app update 10%\u2026")));
            EXPECT_TRUE(texts.contains(QStringLiteral("Installing app update 55%\u2026")));
            EXPECT_LT(texts.indexOf(QStringLiteral("Installing app update 10%\u2026")),
                      texts.indexOf(QStringLiteral("Installing app update 55%\u2026")));
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(eventCodes(), c.events);
        if (c.code == 23) { EXPECT_EQ(error->userInfo().value(QStringLiteral("@(errorCode)")).toLongLong(), c.toolCode); }
        EXPECT_TRUE(flags.isEmpty() || !flags.last());
        EXPECT_TRUE(QFileInfo::exists(tmpDir));   // the temporary folder stays after a failure
    }
}

TEST_F(PrivilegedRoutesTest, AdministratorToolMustBeRootControlled)
{
    const QString installed = macRoot + QStringLiteral("/Applications/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"));
    QDir().mkpath(work + QStringLiteral("/open"));
    ::chmod(QFile::encodeName(work + QStringLiteral("/open")).constData(), 0777);
    marlo::setDefaultString(QStringLiteral("AdministratorToolPath"),
                            script(work + QStringLiteral("/open"), QStringLiteral("Sarnaby"), "echo SUCCESS\n"));
    makeBundle(work + QStringLiteral("/dl/Foo.app"), QStringLiteral("2.0"));
    const auto error = PrivilegedRoutes::installWithAdministratorRights(attempt(installed), installed,
                                                                         work + QStringLiteral("/dl/Foo.app"), false, work + QStringLiteral("/dl"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 22);
    EXPECT_EQ(eventCodes(), QList<int>{22});
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
}

TEST_F(PrivilegedRoutesTest, AdministratorToolRunsIntoTheTimeLimit)
{
    const QString installed = macRoot + QStringLiteral("/Applications/Foo.app");
    makeBundle(installed, QStringLiteral("1.0"));
    makeBundle(work + QStringLiteral("/dl/Foo.app"), QStringLiteral("2.0"));
    marlo::setDefaultString(QStringLiteral("AdministratorToolPath"), script(work, QStringLiteral("stuck"), "printf '<5>'\nexec sleep 30\n"));
    marlo::setDefaultObject(QStringLiteral("InstallToolSilenceLimit"), 0.3);
    const auto error = PrivilegedRoutes::installWithAdministratorRights(attempt(installed), installed,
                                                                         work + QStringLiteral("/dl/Foo.app"), false, work + QStringLiteral("/dl"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 23);
    EXPECT_FALSE(flags.last());
}

// Every entry of a payload counts, also one that names a folder made or named
// before: a payload that names one folder again and again is weighed by all of
// its entries, and fits only where they leave the inode reserve. Entries that
// come back to a folder 250 deep again and again walk far more folders than
// they make: such a package fails before anything is unpacked.
TEST_F(PrivilegedRoutesTest, InstallerCountsEveryEntryOfThePayload)
{
    const qint64 inodeReserve = 16384;
    // Beside the folder's entries: the staging folder and the payload taken out
    // of the package (2), the component's folder (1) and the bundle's five entries.
    const qint64 besides = 8;
    const int times = 3000;
    const struct {
        const char *name;
        int depth;         // of the folder named again and again, below Resources
        qint64 freeInodes; // 0: the target's own volume
        const char *says;  // null: it installs
    } cases[] = {
        {"a folder named again, every entry leaving exactly the reserve", 0, inodeReserve + besides + times, nullptr},
        {"a folder named again, the entries leaving one inode fewer", 0, inodeReserve + besides + times - 1,
         "Error - not enough free space to install the package"},
        {"a folder 250 deep named again and again", 250, 0,
         "Error - the package's payload cannot be installed: its entries walk"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<PayloadEntry> payload = bundlePayload(QStringLiteral("Again.app"), QStringLiteral("1.0"));
        const QString folder = QStringLiteral("Again.app/Contents/Resources/") + QStringLiteral("d/").repeated(c.depth);
        for (int i = 0; i < times; ++i) payload << PayloadEntry{folder, {}, 0755};
        const QString package = work + QStringLiteral("/again-%1.pkg").arg(++n);
        ASSERT_TRUE(writeFlatPackage(package, payload));
        ASSERT_LT(QFileInfo(package).size(), 1 << 20);
        const QString target = work + QStringLiteral("/target-%1").arg(n);
        std::unique_ptr<InstallationTestSupport::SmallVolume> volume;
        if (c.freeInodes) {
            if (!(volume = targetWithFreeInodes(target, c.freeInodes))) GTEST_SKIP() << "no volume of its own can be mounted here";
        } else {
            QDir().mkpath(target + QStringLiteral("/Applications"));
        }
        const ProcessResult r = runProgram(kInstaller, {QStringLiteral("-pkg"), package, QStringLiteral("-target"), target});
        if (!c.says) {
            EXPECT_EQ(r.exitCode, 0) << r.out.constData();
            EXPECT_TRUE(QFileInfo(target + QStringLiteral("/Applications/") + folder).isDir());
        } else {
            EXPECT_NE(r.exitCode, 0);
            EXPECT_TRUE(r.out.contains(c.says)) << r.out.constData();
            EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/Applications/Again.app")));
        }
        EXPECT_EQ(stagedIn(target), QStringList());
        if (c.freeInodes) { EXPECT_GE(InstallationTestSupport::freeOn(target).inodes, inodeReserve); }
    }
}

// The folders of a package's install location that the install makes count
// with the rest: a bundle whose install location lies 63 folders below the
// install folder (64 names, as many as a location may have) fits where all of
// them leave exactly the inode reserve, and fails, placing nothing, with one
// free inode fewer.
TEST_F(PrivilegedRoutesTest, InstallerCountsTheFoldersOfItsInstallLocation)
{
    const qint64 inodeReserve = 16384;
    const qint64 besides = 8;   // as above: staging, payload, component's folder, the bundle's five entries
    const int depth = 63;
    const QString location = QStringLiteral("/Applications/") + QStringLiteral("l/").repeated(depth);
    const struct {
        const char *name;
        qint64 freeInodes;
        bool fits;
    } cases[] = {
        {"the location's folders leaving exactly the reserve", inodeReserve + besides + depth, true},
        {"the location's folders leaving one inode fewer", inodeReserve + besides + depth - 1, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString package = work + QStringLiteral("/located-%1.pkg").arg(++n);
        Options options;
        options.installLocation = location;
        ASSERT_TRUE(writeFlatPackage(package, bundlePayload(QStringLiteral("Far.app"), QStringLiteral("1.0")), options));
        const QString target = work + QStringLiteral("/target-%1").arg(n);
        const auto volume = targetWithFreeInodes(target, c.freeInodes);
        if (!volume) GTEST_SKIP() << "no volume of its own can be mounted here";
        const ProcessResult r = runProgram(kInstaller, {QStringLiteral("-pkg"), package, QStringLiteral("-target"), target});
        if (c.fits) {
            EXPECT_EQ(r.exitCode, 0) << r.out.constData();
            EXPECT_TRUE(QFileInfo(target + location + QStringLiteral("Far.app/Contents/Info.plist")).isFile());
        } else {
            EXPECT_NE(r.exitCode, 0);
            EXPECT_TRUE(r.out.contains("Error - not enough free space to install the package")) << r.out.constData();
            EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/Applications/l")));
        }
        EXPECT_EQ(stagedIn(target), QStringList());
        EXPECT_GE(InstallationTestSupport::freeOn(target).inodes, inodeReserve);
    }
}

// The installer keeps its turn at copying into root's folders no longer than a
// turn may be, however much work it has and however much progress it reports:
// with the hold limit shortened to nothing, a package is stopped with the
// reason and nothing of it stays; as it is, the same package installs. The time
// it says it may take is the hold limit, five minutes, for a package of
// thousands of files and 64 MiB of zeros alike: no work it has lengthens it.
TEST_F(PrivilegedRoutesTest, InstallerKeepsItsTurnNoLongerThanATurnMayBe)
{
    const QString package = work + QStringLiteral("/busy.pkg");
    QList<PayloadEntry> payload = bundleWithFiles(QStringLiteral("Busy.app"), 3000);
    payload << PayloadEntry{QStringLiteral("Busy.app/Contents/Resources/zeros"), QByteArray(64 << 20, '\0')};
    ASSERT_TRUE(writeFlatPackage(package, payload));
    const struct {
        const char *holdLimit;   // seconds; null: as it is
        bool installs;
    } cases[] = {{"0", false}, {nullptr, true}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.holdLimit ? c.holdLimit : "as it is");
        const QString target = work + QStringLiteral("/target-%1").arg(++n);
        QDir().mkpath(target + QStringLiteral("/Applications"));
        const ProcessResult r =
            runProgram(kInstaller, {QStringLiteral("-verboseR"), QStringLiteral("-pkg"), package, QStringLiteral("-target"), target},
                       c.holdLimit ? QStringList{QStringLiteral("VELKORA_TURN_HOLD_LIMIT=") + QLatin1String(c.holdLimit)} : QStringList());
        if (c.installs) {
            EXPECT_EQ(r.exitCode, 0) << r.out.constData();
            EXPECT_EQ(readFile(target + QStringLiteral("/Applications/Busy.app/Contents/Resources/2999")), QByteArray("x"));
            const QList<QByteArray> said = linesWith(r.out, "installer:TIMELIMIT:");
            EXPECT_FALSE(said.isEmpty()) << r.out.constData();
            for (const QByteArray &line : said) EXPECT_EQ(line, QByteArray("installer:TIMELIMIT:300"));
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.out.contains("Error - the install was stopped: its turn at copying into root's folders was kept for the 0 seconds"))
                << r.out.constData();
            EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/Applications/Busy.app")));
        }
        EXPECT_EQ(stagedIn(target), QStringList());
    }
}

// A package's table of contents that would take more than a package may need is
// refused before libarchive reads it: one whose header says more text than as
// many entries as a request may bring items take at eight bytes each (its bytes
// are no table at all: nothing of it is read), and one whose header says less
// text than its table holds (two million entries of seven bytes, which libarchive
// would keep some 800 MB for), stopped where its text passes what the header
// says. A header that says just the most a table may hold is read.
TEST_F(PrivilegedRoutesTest, InstallerRefusesATableOfContentsLargerThanAPackageMayNeed)
{
    // A flat package of nothing but the header and the table.
    const auto writeTable = [](const QString &path, const QByteArray &compressed, quint64 textSaid) {
        QByteArray header("xar!");
        header.resize(28);
        qToBigEndian<quint16>(28, header.data() + 4);
        qToBigEndian<quint16>(1, header.data() + 6);
        qToBigEndian<quint64>(quint64(compressed.size()), header.data() + 8);
        qToBigEndian<quint64>(textSaid, header.data() + 16);
        qToBigEndian<quint32>(0, header.data() + 24);
        return writeFile(path, header + compressed);
    };
    const auto compressed = [](const QByteArray &text) {
        QByteArray out(qsizetype(compressBound(uLong(text.size()))), '\0');
        uLongf size = uLongf(out.size());
        ::compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(text.constData()), uLong(text.size()), 9);
        out.resize(qsizetype(size));
        return out;
    };
    const QByteArray manyEntries = "<?xml version=\"1.0\"?><xar><toc>" + QByteArray("<file/>").repeated(2000000) + "</toc></xar>";
    const QByteArray top = "<?xml version=\"1.0\"?><xar><toc>";
    const QByteArray end = "</toc></xar>";
    const QByteArray atTheLimit = top + QByteArray(16000000 - top.size() - end.size(), ' ') + end;
    const struct {
        const char *name;
        QByteArray table;   // compressed
        quint64 textSaid;
        const char *says;
    } cases[] = {
        {"a header saying more than the most", QByteArray(100, 'x'), 16000001,
         "Error - the package's table of contents is larger than a package may need (16000001 bytes, at most 16000000)"},
        {"a header saying less than its table holds", compressed(manyEntries), 1000,
         "Error - the package's table of contents holds more than its header says (1000 bytes)"},
        {"a header saying the most, and a table as long", compressed(atTheLimit), quint64(atTheLimit.size()),
         "the package holds no payload"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString package = work + QStringLiteral("/table-%1.pkg").arg(++n);
        ASSERT_TRUE(writeTable(package, c.table, c.textSaid));
        const QString target = work + QStringLiteral("/target-%1").arg(n);
        QDir().mkpath(target + QStringLiteral("/Applications"));
        const ProcessResult r = runProgram(kInstaller, {QStringLiteral("-pkg"), package, QStringLiteral("-target"), target});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.contains(c.says)) << r.out.constData();
        EXPECT_EQ(stagedIn(target), QStringList());
    }
}

// libarchive keeps every entry of a table of contents with its full path, the
// names of the folders above it copied into it, so the installer refuses a
// table past its bounds before libarchive reads it: a name longer than 255
// bytes, a path longer than 1,024, more than 16,000,000 bytes of paths in all,
// more than 500,000 entries (an extended attribute of one counted as one),
// more than 64 extended attributes of one entry (libarchive's time grows with
// the square of their number), each at its edge; a name counted whole where it lies across two of the 64 KiB
// pieces the text is inflated in, and written with references as the bytes of
// their text; and the shapes that took the installer past two gigabytes,
// shrunk: files under a folder of a 100 KB name, and one long name. A table
// that declares a document type (whose entities could stand for more than
// their text) or another encoding is refused too. A table within every bound
// reads on, to find no payload in it.
TEST_F(PrivilegedRoutesTest, InstallerRefusesATableOfContentsPastItsBoundsBeforeLibarchiveReadsIt)
{
    const QByteArray top = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xar><toc>";
    const QByteArray end = "</toc></xar>";
    const auto file = [](const QByteArray &name, const QByteArray &inside = {}) {
        return "<file><name>" + name + "</name>" + inside + "</file>";
    };
    // Files nested in each other, named by the lengths given, outermost first.
    const auto nested = [&](const QList<int> &lengths) {
        QByteArray inside;
        for (qsizetype i = lengths.size() - 1; i >= 0; --i) inside = file(QByteArray(lengths[i], 'p'), inside);
        return top + inside + end;
    };
    // A name that begins 100 bytes before the second piece of inflated text.
    const auto acrossPieces = [&](int length) {
        const QByteArray before = "<file><name>";
        return top + QByteArray(65536 - 100 - top.size() - before.size(), ' ') + before + QByteArray(length, 's') + "</name></file>" + end;
    };
    // A folder of a 255-byte name holding 62,255 files of one byte (257 bytes of
    // path each) and a file at the top whose name makes the paths add up to
    // 16,000,000 bytes and `over` more.
    const auto pathBytes = [&](int over) {
        return top + file(QByteArray(255, 'f'), file("a").repeated(62255)) + file(QByteArray(210 + over, 'r')) + end;
    };
    const QByteArray noPayload = "the package holds no payload";
    const QByteArray tooLongAName = "Error - the package's table of contents holds a name longer than 255 bytes.";
    const QByteArray tooManyEntries =
        "Error - the package's table of contents names more entries and extended attributes than a package may need (more than 500000).";
    const struct {
        const char *name;
        QByteArray text;
        QByteArray says;
    } cases[] = {
        {"a name of 255 bytes", top + file(QByteArray(255, 'n')) + end, noPayload},
        {"a name of 256 bytes", top + file(QByteArray(256, 'n')) + end, tooLongAName},
        {"a path of 1,024 bytes", nested({204, 204, 204, 204, 204}), noPayload},
        {"a path of 1,025 bytes", nested({204, 204, 204, 204, 205}),
         "Error - the package's table of contents holds a path longer than 1024 bytes."},
        {"a name of 255 bytes across two pieces", acrossPieces(255), noPayload},
        {"a name of 256 bytes across two pieces", acrossPieces(256), tooLongAName},
        {"a name of 256 bytes of references standing for 52", top + file(QByteArray("&amp;").repeated(51) + "a") + end, tooLongAName},
        {"16,000,000 bytes of paths", pathBytes(0), noPayload},
        {"16,000,001 bytes of paths", pathBytes(1),
         "Error - the package's table of contents holds more bytes of paths than a package may need (more than 16000000)."},
        {"500,000 entries", top + QByteArray("<file/>").repeated(500000) + end, noPayload},
        {"500,001 entries", top + QByteArray("<file/>").repeated(500001) + end, tooManyEntries},
        {"500,000 entries and an extended attribute", top + QByteArray("<file/>").repeated(499999) + "<file><ea/></file>" + end,
         tooManyEntries},
        {"an entry of 64 extended attributes", top + file("a", QByteArray("<ea/>").repeated(64)) + end, noPayload},
        {"an entry of 65 extended attributes", top + file("a", QByteArray("<ea/>").repeated(65)) + end,
         "Error - the package's table of contents gives an entry more extended attributes than a package may need (more than 64)."},
        {"files under a folder of a 100 KB name", top + file(QByteArray(100000, 'd'), file("a").repeated(200)) + end, tooLongAName},
        {"a name of a megabyte", top + file(QByteArray(1 << 20, 'm')) + end, tooLongAName},
        {"a document type", "<?xml version=\"1.0\"?><!DOCTYPE xar [<!ENTITY n \"nnnn\">]><xar><toc>" + file("&n;") + end,
         "Error - the package's table of contents declares a document type or entities."},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><xar><toc>" + file("n") + end,
         "Error - the package's table of contents declares the encoding \"UTF-16\": only UTF-8 is read."},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString package = work + QStringLiteral("/bounded-%1.pkg").arg(++n);
        ASSERT_TRUE(writeTableOfContents(package, c.text));
        const QString target = work + QStringLiteral("/target-%1").arg(n);
        QDir().mkpath(target + QStringLiteral("/Applications"));
        const ProcessResult r = runProgram(kInstaller, {QStringLiteral("-pkg"), package, QStringLiteral("-target"), target});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.contains(c.says)) << r.out.constData();
        EXPECT_EQ(stagedIn(target), QStringList());
    }
}

// The installer looks at its turn's time while it passes an entry's data, however
// much a little compressed data decompresses to, the top folder's (".") too,
// which it does not unpack: with the hold shortened to a second, a payload
// whose entries hold 16 GiB of zeros (16 MB compressed) stops with the reason,
// and an asker that waits behind it has the turn before the turn has been held
// for four seconds (its wait limit).
TEST_F(PrivilegedRoutesTest, InstallerLooksAtItsTimeWhileItPassesAnEntrysData)
{
    // An entry's header in the portable cpio format (octal fields).
    const auto header = [](const QByteArray &name, quint64 size) {
        const auto octal = [](quint64 value, int digits) { return QByteArray::number(value, 8).rightJustified(digits, '0'); };
        return "070707" + octal(0, 6) + octal(1, 6) + octal(0100644, 6) + octal(0, 6) + octal(0, 6) + octal(1, 6) + octal(0, 6)
               + octal(0, 11) + octal(quint64(name.size() + 1), 6) + octal(size, 11) + name + '\0';
    };
    const QByteArray zeros = gzipped(QByteArray(64 << 20, '\0'));
    const struct {
        const char *name;
        QByteArray entry;
    } cases[] = {{"the top folder", "."}, {"a file", "Zeros.app/Contents/zeros"}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Four entries of 4 GiB of zeros each.
        QByteArray payload;
        for (int entry = 0; entry < 4; ++entry) {
            payload += gzipped(header(c.entry, quint64(4) << 30));
            for (int piece = 0; piece < 64; ++piece) payload += zeros;
        }
        payload += gzipped(header("TRAILER!!!", 0));
        const QString package = work + QStringLiteral("/zeros-%1.pkg").arg(++n);
        ASSERT_TRUE(PackageFixtures::writeFlatPackageWithPayload(package, payload));
        const QString target = work + QStringLiteral("/target-%1").arg(n);
        QDir().mkpath(target + QStringLiteral("/Applications"));
        Platform::ChildProcess installer;
        installer.setEnvironmentAdditions({QStringLiteral("VELKORA_TURN_HOLD_LIMIT=1")});
        ASSERT_TRUE(installer.start({kInstaller, QStringLiteral("-pkg"), package, QStringLiteral("-target"), target},
                                    Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Null));
        ASSERT_TRUE(InstallationTestSupport::waitUntilHasTurn(installer.pid()));
        qputenv("VELKORA_TURN_WAIT_LIMIT", "4");
        {
            const CallerFiles::Turn next;
            EXPECT_TRUE(next.held()) << next.why().toStdString();
        }
        qunsetenv("VELKORA_TURN_WAIT_LIMIT");
        QByteArray said;
        installer.readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { said += bytes; }, {});
        EXPECT_EQ(installer.exitStatus(), 1);
        EXPECT_TRUE(said.contains("Error - the install was stopped: its turn at copying into root's folders was kept for the 1 seconds"))
            << said.constData();
        EXPECT_EQ(stagedIn(target), QStringList());
    }
}

// A root tool that waits for its turn behind another installation says so each
// time the line moves, and the update's progress shows it: "Waiting for other
// installations…" while this test holds the turn, then the installing step, for
// the administrator tool and the package installer alike.
TEST_F(PrivilegedRoutesTest, ARootToolThatWaitsForItsTurnShowsThatItWaitsForOtherInstallations)
{
    const QString installed = macRoot + QStringLiteral("/Applications/Foo.app");
    const QString waiting = QStringLiteral("Waiting for other installations…");
    const struct {
        const char *name;
        std::function<std::optional<Platform::Error>()> install;
    } cases[] = {
        {"the administrator tool",
         [&] {
             makeBundle(work + QStringLiteral("/download/Foo.app"), QStringLiteral("2.0"));
             return PrivilegedRoutes::installWithAdministratorRights(attempt(installed), installed,
                                                                     work + QStringLiteral("/download/Foo.app"), false, QString());
         }},
        {"the package installer",
         [&] {
             const QString package = work + QStringLiteral("/Foo.pkg");
             EXPECT_TRUE(writeFlatPackage(package, bundlePayload(QStringLiteral("Foo.app"), QStringLiteral("3.0"))));
             return PrivilegedRoutes::installPKGViaApplesInstaller(
                 installed, installed, &progress, true, QStringLiteral("com.example.foo"), QStringLiteral("foo"),
                 QStringLiteral("https://example.com/Foo.pkg"), package, [&](double p) { PrivilegedRoutes::reportInstalling(&progress, p); },
                 package);
         }},
    };
    makeBundle(installed, QStringLiteral("1.0"));
    std::atomic<bool> shown{false};
    QObject::connect(&progress, &Platform::Progress::changed, [&] { shown = shown || updateProgressText(progress) == waiting; });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        texts.clear();
        shown = false;
        // The turn is held until the progress shows the wait, or for ten seconds.
        std::thread holder([&] {
            const CallerFiles::Turn turn;
            for (int i = 0; i < 1000 && !shown; ++i) ::usleep(10000);
        });
        const std::optional<Platform::Error> error = c.install();
        holder.join();
        EXPECT_FALSE(error) << error->description().toStdString();
        const qsizetype waited = texts.indexOf(waiting);
        EXPECT_GE(waited, 0) << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(std::any_of(texts.begin() + qMax<qsizetype>(waited, 0), texts.end(),
                                [](const QString &t) { return t.startsWith(QLatin1String("Installing app update")); }))
            << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(texts.last(), QStringLiteral("Finished!"));
    }
}

// A root tool whose reader goes away while it has its turn stops, clears up and
// ends with its failure, instead of being ended by the broken pipe on its next
// line with its staging left behind: the package installer in the middle of its
// unpacking, the administrator tool in the middle of its copy.
TEST_F(PrivilegedRoutesTest, ARootToolWhoseReaderGoesAwayStopsAndClearsUp)
{
    // The installer, with thousands of entries to unpack.
    const QString package = work + QStringLiteral("/left.pkg");
    ASSERT_TRUE(writeFlatPackage(package, bundleWithFiles(QStringLiteral("Left.app"), 20000)));
    const QString target = work + QStringLiteral("/target");
    QDir().mkpath(target + QStringLiteral("/Applications"));
    PipedTool installer;
    ASSERT_TRUE(installer.start(kInstaller, {QStringLiteral("-verboseR"), QStringLiteral("-pkg"), package, QStringLiteral("-target"), target},
                                work + QStringLiteral("/installer.err")));
    ASSERT_TRUE(installer.loseTheReaderDuringItsTurn());
    int status = installer.waitForEnd();
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/Applications/Left.app")));
    EXPECT_EQ(stagedIn(target), QStringList());

    // The administrator tool, with thousands of files to copy.
    const QString installed = macRoot + QStringLiteral("/Applications/Left.app");
    makeBundle(installed, QStringLiteral("1.0"));
    const QString fresh = work + QStringLiteral("/download/Left.app");
    makeBundle(fresh, QStringLiteral("2.0"));
    for (int i = 0; i < 10000; ++i) writeFile(fresh + QStringLiteral("/Contents/MacOS/%1").arg(i), "x");
    PipedTool administrator;
    const QString errors = work + QStringLiteral("/administrator.err");
    ASSERT_TRUE(administrator.start(kSarnaby, {installed, installed, fresh, QStringLiteral("0")}, errors));
    ASSERT_TRUE(administrator.loseTheReaderDuringItsTurn());
    status = administrator.waitForEnd();
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, int(BundleSwap::kSwapCopyFailed));
    EXPECT_TRUE(readFile(errors).contains("the copy was stopped: its caller has gone away")) << readFile(errors).constData();
    EXPECT_TRUE(versionOf(installed).contains(QLatin1String("1.0")));
    EXPECT_EQ(stagedIn(macRoot + QStringLiteral("/Applications")), QStringList());
}
