/*
 * Translates paths as plain text, without checking that they exist. The home folder and the root
 * are read from the environment on each call, so a changed variable takes effect at once. Both
 * lose their trailing slashes first, because the prefix tests add one "/" themselves.
 */
#include "Platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace Platform {

namespace {
// Stops at one character so that "/" survives; "/a//" becomes "/a".
QString stripTrailingSlash(QString p)
{
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p;
}

const QStringList &macTopLevels()
{
    static const QStringList tops = {
        QStringLiteral("/Applications"), QStringLiteral("/Library"), QStringLiteral("/Users"),
        QStringLiteral("/System"), QStringLiteral("/Volumes"), QStringLiteral("/private"),
    };
    return tops;
}
} // namespace

QString userDatabaseHomeDirectory()
{
    struct passwd pw;
    struct passwd *result = nullptr;
    char buf[4096];
    // The call also returns 0 when the user has no entry, hence the test of result. pw_dir points
    // into buf, so it is converted before returning.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir)
        return stripTrailingSlash(QString::fromLocal8Bit(result->pw_dir));
    return QDir::homePath();
}

QString homeDirectory()
{
    const char *home = std::getenv("HOME");
    if (home && *home) return stripTrailingSlash(QString::fromLocal8Bit(home));
    return userDatabaseHomeDirectory();
}

QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~")) return homeDirectory();
    // mid(1) keeps the slash: with home "/home/a", "~/x" becomes "/home/a/x". A "~name" path is
    // left alone.
    if (path.startsWith(QLatin1String("~/"))) return homeDirectory() + path.mid(1);
    return path;
}

QString abbreviateWithTilde(const QString &path)
{
    const QString home = homeDirectory();
    if (path == home) return QStringLiteral("~");
    // The added slash keeps "/home/ann2" from passing as a path inside "/home/ann".
    if (!home.isEmpty() && home != QLatin1String("/") && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QString macRoot()
{
    const char *root = std::getenv("VELKORA_ROOT");
    if (!root || !*root) return {};
    QString r = stripTrailingSlash(QString::fromLocal8Bit(root));
    return r == QLatin1String("/") ? QString() : r;
}

QString macPath(const QString &input)
{
    const QString path = expandTilde(input);
    const QString root = macRoot();
    if (root.isEmpty() || !path.startsWith(QLatin1Char('/'))) return path;
    // Makes mapping twice harmless: with root "/Users/x/root", a mapped path would match "/Users"
    // below and get the root again.
    if (path == root || path.startsWith(root + QLatin1Char('/'))) return path;
    const QString home = homeDirectory();
    // Must come before the table, since a home such as "/Users/ann" also lies under "/Users".
    if (path == home || path.startsWith(home + QLatin1Char('/'))) return path;
    for (const QString &top : macTopLevels()) {
        if (path == top || path.startsWith(top + QLatin1Char('/'))) return root + path;
    }
    return path;
}

QString unmappedMacPath(const QString &path)
{
    const QString root = macRoot();
    if (root.isEmpty()) return path;
    if (path.startsWith(root + QLatin1Char('/'))) return path.mid(root.size());
    return path;
}

QString executablePath()
{
    char buf[4096];
    // readlink writes no terminating NUL, so the returned length marks the end.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return QString::fromLocal8Bit(buf, int(n));
    return {};
}

// Uses the number because "/proc/self" would mean the child once a child process opens it.
QString runningExecutableFile() { return QStringLiteral("/proc/%1/exe").arg(::getpid()); }

QString temporaryDirectory()
{
    return stripTrailingSlash(QDir::tempPath());
}

QString systemRuntimeDirectory() { return QStringLiteral("/run"); }

} // namespace Platform
