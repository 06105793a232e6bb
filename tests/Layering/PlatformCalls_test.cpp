// The calls that only Linux has, and the places and names only a Linux desktop
// has, are made in Platform/ alone, so that a port replaces that one folder. This
// test finds them in every other source of the program: a name of such a call or
// constant in the code (comments and the insides of texts left aside), an include
// of a header only Linux has, or a text that names a Linux location or variable.
//
// Left out are the platform layer itself, the tests, the benchmarks and fuzz
// targets (which run on this machine only) and the stand-ins of the platform's
// own tools that the bundle carries (codesign, ditto, hdiutil, installer, tar and
// their archive code), which a port drops for the real ones.
#include "tests/support/SourceScan.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const char *const kLeftOut[] = {
    "Platform/",         "tests/",         "bench/",          "fuzz/",
    "Programs/codesign/", "Programs/ditto/", "Programs/hdiutil/", "Programs/installer/",
    "Programs/tar/",      "Programs/ArchiveTools/",
};

// Names in the code; one ending in "_" stands for every name it begins.
const char *const kLinuxOnlyNames[] = {
    "renameat2", "RENAME_NOREPLACE", "RENAME_EXCHANGE", "RENAME_WHITEOUT", "statx", "statx_timestamp", "STATX_",
    "O_PATH", "O_TMPFILE", "O_NOATIME", "AT_EMPTY_PATH", "SOCK_CLOEXEC", "SOCK_NONBLOCK", "accept4", "pipe2", "dup3",
    "openat2", "open_how", "RESOLVE_", "inotify_", "epoll_", "eventfd", "signalfd", "timerfd_", "memfd_create",
    "pidfd_", "syscall", "SYS_", "prctl", "getrandom", "copy_file_range", "fallocate", "SO_PEERCRED", "SO_PASSCRED",
    "SCM_CREDENTIALS", "ucred", "FS_IOC_", "FS_IMMUTABLE_FL", "setfsuid", "getauxval",
};

// Texts that name a place or a variable of a Linux system: "/proc/..." and the
// like at the start of a text, the others anywhere in it.
const char *const kLinuxLocations[] = {"/proc/", "/run/", "/sys/", "/dev/log", "/etc/systemd/"};
const char *const kLinuxVariables[] = {"XDG_", "PKEXEC_", "WAYLAND_", "systemd", "systemctl", "X-GNOME-"};

bool isLeftOut(const QString &path)
{
    for (const char *folder : kLeftOut)
        if (path.startsWith(QLatin1String(folder))) return true;
    return false;
}

int lineAt(const QByteArray &text, qsizetype offset) { return int(text.left(offset).count('\n')) + 1; }

// "<line>: <what>" for every Linux-only call, header, location or variable of the source.
QStringList linuxOnlyUses(const QByteArray &source)
{
    static const QRegularExpression linuxHeader(QStringLiteral(
        R"(#\s*include\s*<(linux/[^>]*|sys/(sysmacros|inotify|epoll|eventfd|signalfd|timerfd|prctl|syscall|sendfile|vfs|fsuid|auxv)\.h|mntent\.h)>)"));
    static const QRegularExpression anyHeader(QStringLiteral(R"(#\s*include\s*<[^>\n]*>)"));
    static const QRegularExpression word(QStringLiteral(R"(\b[A-Za-z_]\w*\b)"));
    const TestSupport::ScannedSource scanned = TestSupport::scanSource(source);
    const QString code = QString::fromLatin1(scanned.maskedCode);
    QStringList uses;
    for (const QRegularExpressionMatch &m : linuxHeader.globalMatch(code))
        uses << QStringLiteral("%1: includes <%2>").arg(lineAt(scanned.maskedCode, m.capturedStart())).arg(m.captured(1));
    // The words of a header's name ("sys/eventfd.h") are no calls.
    QString calls = code;
    for (const QRegularExpressionMatch &m : anyHeader.globalMatch(code))
        calls.replace(m.capturedStart(), m.capturedLength(), QString(m.capturedLength(), QLatin1Char(' ')));
    for (const QRegularExpressionMatch &m : word.globalMatch(calls)) {
        const QString name = m.captured();
        for (const char *forbidden : kLinuxOnlyNames) {
            const QLatin1String f(forbidden);
            if (f.endsWith(QLatin1Char('_')) ? name.startsWith(f) : name == f) {
                uses << QStringLiteral("%1: %2").arg(lineAt(scanned.maskedCode, m.capturedStart())).arg(name);
                break;
            }
        }
    }
    for (const TestSupport::SourceLiteral &literal : scanned.literals) {
        bool found = false;
        for (const char *location : kLinuxLocations) found = found || literal.bytes.startsWith(location);
        for (const char *variable : kLinuxVariables) found = found || literal.bytes.contains(variable);
        found = found || literal.bytes == "DISPLAY";
        if (found) uses << QStringLiteral("%1: \"%2\"").arg(literal.line).arg(QString::fromUtf8(literal.bytes));
    }
    return uses;
}

// "<file>:<line>: <what>" for the sources below the root that are not left out.
QStringList findLinuxOnlyUses(const QString &root)
{
    QStringList found;
    for (const QString &relative : TestSupport::sourceFiles(root)) {
        if (isLeftOut(relative)) continue;
        QFile file(root + QLatin1Char('/') + relative);
        if (!file.open(QIODevice::ReadOnly)) {
            found << relative + QStringLiteral(": unreadable");
            continue;
        }
        for (const QString &use : linuxOnlyUses(file.readAll())) found << relative + QLatin1Char(':') + use;
    }
    found.sort();
    return found;
}

} // namespace

TEST(PlatformCalls, NoLinuxOnlyCallIsMadeOutsideThePlatformLayer)
{
    const QString root = QStringLiteral(VELKORA_SOURCE_DIR);
    ASSERT_GT(TestSupport::sourceFiles(root, {QStringLiteral("Installation")}).size(), 10);
    const QStringList found = findLinuxOnlyUses(root);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

TEST(PlatformCalls, TheCheckFindsCallsHeadersPlacesAndVariablesOnlyInCode)
{
    struct Case {
        const char *name;
        const char *source;
        QStringList uses;
    };
    const Case cases[] = {
        {"a call and its flag", "int f() {\n  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE);\n}\n",
         {QStringLiteral("2: renameat2"), QStringLiteral("2: RENAME_NOREPLACE")}},
        {"the portable rename", "::rename(a, b);\n::renameat(AT_FDCWD, a, AT_FDCWD, b);\n", {}},
        {"a name in a comment or a text", "// statx would tell the birth time\n/* O_PATH */ log(\"statx failed\");\n", {}},
        {"names that only contain one", "mystatx(x);\nint statx2 = 0;\nO_PATHS;\n", {}},
        {"a structure and the names that a prefix stands for", "struct statx_timestamp t;\nmask = STATX_BTIME | STATX_MTIME;\n",
         {QStringLiteral("1: statx_timestamp"), QStringLiteral("2: STATX_BTIME"), QStringLiteral("2: STATX_MTIME")}},
        {"the last name of the list", "getauxval(AT_HWCAP);\n", {QStringLiteral("1: getauxval")}},
        {"headers", "#include <linux/fs.h>\n#  include <sys/sysmacros.h>\n#include <sys/stat.h>\n#include <sys/eventfd.h>\n",
         {QStringLiteral("1: includes <linux/fs.h>"), QStringLiteral("2: includes <sys/sysmacros.h>"),
          QStringLiteral("4: includes <sys/eventfd.h>")}},
        {"locations at the start of a text",
         "QString a(\"/run/velkora/helper.sock\");\nQString b(\"/proc/self/fd/\");\nQString c(\"/running\");\n"
         "QString d(\"/Library/run/x\");\nQByteArray e(\"/dev/log\");\n",
         {QStringLiteral("1: \"/run/velkora/helper.sock\""), QStringLiteral("2: \"/proc/self/fd/\""),
          QStringLiteral("5: \"/dev/log\"")}},
        {"variables anywhere in a text",
         "qEnvironmentVariable(\"XDG_CONFIG_HOME\");\ngetenv(\"PKEXEC_UID\");\nqgetenv(\"DISPLAY\");\nqgetenv(\"MY_DISPLAY\");\n",
         {QStringLiteral("1: \"XDG_CONFIG_HOME\""), QStringLiteral("2: \"PKEXEC_UID\""), QStringLiteral("3: \"DISPLAY\"")}},
        {"the last line without a line break", "int a;\nint fd = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);",
         {QStringLiteral("2: accept4"), QStringLiteral("2: SOCK_CLOEXEC")}},
    };
    for (const Case &c : cases) EXPECT_EQ(linuxOnlyUses(c.source), c.uses) << c.name;
}

TEST(PlatformCalls, TheCheckLeavesOutThePlatformLayerTestsAndTheToolStandIns)
{
    const QString root = TestSupport::makeTempDir(QStringLiteral("calls"));
    const QByteArray call = "int f() { return O_TMPFILE; }\n";
    const char *const files[] = {
        "Platform/FileManager.cpp", "tests/Platform/X_test.cpp", "bench/B.cpp", "fuzz/F.cpp",
        "Programs/hdiutil/main.cpp", "Programs/tar/main.cpp", "Programs/ArchiveTools/Writer.cpp",
        // Checked: the program's own code, its own programs and their tools.
        "Marlolib/Marlolib/Log.cpp", "Programs/PrivilegedInstallHelperTool/main.cpp", "Programs/hdiutilx/main.cpp",
        "PlatformX/A.h", "tools/make.cpp",
    };
    for (const char *path : files) {
        const QString full = root + QLatin1Char('/') + QLatin1String(path);
        ASSERT_TRUE(QDir().mkpath(full.section(QLatin1Char('/'), 0, -2)));
        ASSERT_TRUE(TestSupport::writeFile(full, call));
    }
    const QStringList expected = {
        QStringLiteral("Marlolib/Marlolib/Log.cpp:1: O_TMPFILE"),
        QStringLiteral("PlatformX/A.h:1: O_TMPFILE"),
        QStringLiteral("Programs/PrivilegedInstallHelperTool/main.cpp:1: O_TMPFILE"),
        QStringLiteral("Programs/hdiutilx/main.cpp:1: O_TMPFILE"),
        QStringLiteral("tools/make.cpp:1: O_TMPFILE"),
    };
    EXPECT_EQ(findLinuxOnlyUses(root), expected);
}
