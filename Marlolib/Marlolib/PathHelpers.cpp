/*
 * Turns path texts into other forms, asks the file system about them, and reads, writes or lists
 * what they name through Platform::FileManager, Qt and Platform::writeFileAtomically. The lstat
 * helpers at the top look at the item itself, so a dangling symbolic link counts as existing for
 * resourcePath, isWriteablePath and uniqueFile. The recursive listings and the pattern search
 * share one walk. No state is kept between calls, so an answer holds only for the moment it was
 * given.
 */
#include "Marlolib/Marlolib/PathHelpers.h"

#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/AtomicFile.h"
#include "Platform/Bundle.h"
#include "Platform/ExtendedAttributes.h"
#include "Platform/FileManager.h"
#include "Platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlo {

namespace {

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

bool lstatPath(const QString &path, struct stat *st)
{
    return !path.isEmpty() && ::lstat(encoded(path).constData(), st) == 0;
}

bool existsNoFollow(const QString &path)
{
    struct stat st;
    return lstatPath(path, &st);
}

QString joinComponent(const QString &folder, const QString &name)
{
    if (folder.isEmpty()) return name;
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Looks the user up in the password database. An unknown user can return 0 and leave result null,
// hence both tests. pw_dir points into buf, so it is copied into a QString before returning.
QString userHome(const QString &user)
{
    struct passwd pw;
    struct passwd *result = nullptr;
    char buf[4096];
    if (getpwnam_r(user.toLocal8Bit().constData(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir)
        return QString::fromLocal8Bit(result->pw_dir);
    return {};
}

// Appends paths relative to root, each folder before its contents. lstat keeps a link to a folder
// from counting as a folder, so a link back to a parent cannot cause endless recursion. An
// unreadable subfolder stays listed but adds nothing below it.
void walk(const QString &root, const QString &relative, QStringList &out)
{
    bool ok = false;
    const QString folder = relative.isEmpty() ? root : joinComponent(root, relative);
    const QStringList names = Platform::FileManager::defaultManager()->contentsOfDirectory(folder, &ok);
    if (!ok) return;
    for (const QString &name : names) {
        const QString rel = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        out.append(rel);
        struct stat st;
        if (lstatPath(joinComponent(root, rel), &st) && S_ISDIR(st.st_mode)) walk(root, rel, out);
    }
}

bool isFolder(const QString &path)
{
    bool dir = false;
    return Platform::FileManager::defaultManager()->fileExists(path, &dir) && dir;
}

} // namespace

// ---- path forms

QString expanded(const QString &path)
{
    if (!path.startsWith(QLatin1Char('~'))) return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // For "~bob/x" slash is 4, so user is "bob" and rest "/x". A bare "~" has no slash and gives
    // an empty user, which means the current home folder.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty()) return Platform::homeDirectory() + rest;
    const QString home = userHome(user);
    if (home.isNull()) return path;
    return home + rest;
}

QString expandedWithCareForSudo(const QString &path)
{
    if (!path.startsWith(QLatin1String("~/"))) return path;
    return QString::fromLocal8Bit(qgetenv("HOME")) + path.mid(1);
}

QString resolvingSymlinksInPath(const QString &path)
{
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) return path;
    const QString clean = QDir::cleanPath(path);
    // Resolve the longest existing leading part, then append the rest unchanged.
    QString head = clean;
    QString rest;
    // With only /a/b on disk, /a/b/c/d moves "/d" and then "/c" into rest and leaves head at /a/b.
    // exists follows links, so a dangling link ends up in rest, unresolved.
    while (!head.isEmpty() && head != QLatin1String("/") && !QFileInfo::exists(head)) {
        const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
        rest = head.mid(slash) + rest;
        head = slash <= 0 ? QStringLiteral("/") : head.left(slash);
    }
    QString resolved = QFileInfo(head).canonicalFilePath();
    if (resolved.isEmpty()) resolved = head;
    // Joining "/" and a rest that starts with a slash would double the slash.
    if (resolved == QLatin1String("/") && !rest.isEmpty()) return rest;
    return resolved + rest;
}

// Brings both spellings to one form: a leading "/private" (8 characters) is cut first and then put
// back, so /tmp/x and /private/tmp/x both give /private/tmp/x. The compared names end in a slash,
// so a path that resolves to /tmp itself gets no prefix.
QString stringByResolvingSymlinksInPathFixed(const QString &path)
{
    if (path.isNull()) return {};
    QString resolved = resolvingSymlinksInPath(path);
    for (const char *top : {"/private/etc/", "/private/tmp/", "/private/var/"})
        if (resolved.startsWith(QLatin1String(top))) resolved = resolved.mid(8);
    for (const char *top : {"/etc/", "/tmp/", "/var/"})
        if (resolved.startsWith(QLatin1String(top))) return QStringLiteral("/private") + resolved;
    return resolved;
}

QUrl fileURL(const QString &path)
{
    if (path.isEmpty()) return {};
    return QUrl::fromLocalFile(path);
}

QUrl URL(const QString &text)
{
    if (text.isEmpty()) return {};
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QString resourcePath(const QString &name)
{
    if (name.isEmpty()) return {};
    Platform::Bundle *main = Platform::Bundle::main();
    if (!main) return {};
    const QString candidate = joinComponent(main->resourcePath(), name);
    return existsNoFollow(candidate) ? candidate : QString();
}

QUrl resourceURL(const QString &name)
{
    const QString p = resourcePath(name);
    return p.isNull() ? QUrl() : QUrl::fromLocalFile(p);
}

// ---- facts

bool fileExists(const QString &path) { return Platform::FileManager::defaultManager()->fileExists(path); }

quint64 fileSize(const QString &path)
{
    struct stat st;
    return lstatPath(path, &st) ? quint64(st.st_size) : 0;
}


quint64 directorySize(const QString &path) { return path.isEmpty() ? 0 : directorySize(fileURL(path)); }

bool fileIsAlias(const QString &path)
{
    struct stat st;
    // lstat keeps symbolic links out, even when their target holds bookmark data.
    if (!lstatPath(path, &st) || !S_ISREG(st.st_mode)) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = f.read(12);
    // "book" fills bytes 0 to 3 and "mark" bytes 8 to 11. The four bytes between are not checked,
    // and a shorter file fails the size test.
    return head.size() == 12 && head.startsWith("book") && head.mid(8, 4) == "mark";
}

bool fileIsSymlink(const QString &path) { return Platform::FileManager::defaultManager()->isSymbolicLink(path); }

bool fileIsRestricted(const QString &path)
{
    struct stat st;
    if (!lstatPath(path, &st)) return false;
    // A size of 0 or more means the attribute exists, even with an empty value; a negative answer
    // goes on to the immutable flag.
    if (Platform::ExtendedAttributes::size(path, QStringLiteral("com.apple.rootless"), nullptr,
                                           Platform::ExtendedAttributes::Links::DoNotFollow) >= 0)
        return true;
    return Platform::FileManager::defaultManager()->isImmutable(path);
}

bool fileHasSymlinkInPath(const QString &path)
{
    if (path.isEmpty()) return false;
    QString p = path;
    // The resolved path has no trailing slash, so one left on p would look like a link.
    if (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return resolvingSymlinksInPath(p) != p;
}

QString fileAliasTarget(const QString &path)
{
    // Alias bookmark data cannot be resolved on this platform.
    Q_UNUSED(path);
    return {};
}

QString fileChecksumSHA(const QString &path)
{
    if (!fileExists(path)) return QStringLiteral("NoFile");
    QFile f(path);
    if (isFolder(path) || !f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // Without the error test, a read that broke off could give the digest of only part of the
    // file.
    if (!hash.addData(&f) || f.error() != QFileDevice::NoError) return {};
    return QString::fromLatin1(hash.result().toHex());
}

bool isWriteablePath(const QString &path)
{
    // This check must come before the write, because the test below replaces and then removes
    // whatever is at the path.
    if (path.isEmpty() || existsNoFollow(path)) return false;
    if (Platform::writeFileAtomically(path, QByteArrayLiteral("TEST")) != 0) return false;
    QFile::remove(path);
    return true;
}

// ---- contents

QByteArray contents(const QString &path)
{
    if (path.isEmpty() || isFolder(path)) return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return {};
    // An empty file must not look like a failed read, which returns null.
    if (bytes.isNull()) bytes = QByteArray("");
    return bytes;
}

bool setContents(const QString &path, const QByteArray &data)
{
    if (path.isEmpty()) return false;
    // Null data is refused, while empty data goes on to be written.
    if (data.isNull()) {
        xq_log_level(5, QStringLiteral("Error: can not write null data to file %@"), path);
        return false;
    }
    const int err = Platform::writeFileAtomically(path, data);
    if (err != 0) {
        xq_log_level(5, QStringLiteral("Error: writing data to file has failed (file: %@ data: %lu error: %@)"), path,
                     (unsigned long)data.size(), Platform::errorText(err));
    }
    return err == 0;
}

// ---- listings

QStringList directoryContents(const QString &path, bool *ok)
{
    bool readable = false;
    QStringList names;
    if (!path.isEmpty()) names = Platform::FileManager::defaultManager()->contentsOfDirectory(path, &readable);
    if (ok) *ok = readable;
    return readable ? names : QStringList();
}

QStringList directoryContentsAbsolute(const QString &path, bool *ok)
{
    QStringList out;
    for (const QString &name : directoryContents(path, ok)) out.append(joinComponent(path, name));
    return out;
}

QStringList directoryContentsRecursive(const QString &path)
{
    QStringList out;
    if (!path.isEmpty()) walk(path, QString(), out);
    return out;
}

QStringList directoryContentsRecursiveAbsolute(const QString &path)
{
    QStringList out;
    for (const QString &rel : directoryContentsRecursive(path)) out.append(joinComponent(path, rel));
    return out;
}

QStringList pathsMatchingPattern(const QString &pattern)
{
    const qsizetype star = pattern.indexOf(QLatin1String("**"));
    if (star < 0) return {};
    const QString folder = pattern.left(star);
    const QString suffix = pattern.mid(star + 2);
    QStringList out;
    for (const QString &rel : directoryContentsRecursive(folder))
        if (rel.endsWith(suffix)) out.append(joinComponent(folder, rel));
    return out;
}

// The name is only checked, not reserved, so the caller should create the file soon after.
QString uniqueFile(const QString &path)
{
    if (path.isEmpty()) return path;
    if (!existsNoFollow(path)) return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    QString base = path;
    QString ext;
    // A dot counts only inside the last component and not as its first character. In /a/.profile
    // slash is 2 and dot is 3, so the whole path is the base, while /a/b.txt splits into /a/b and
    // txt.
    if (dot > slash + 1) {
        base = path.left(dot);
        ext = path.mid(dot + 1);
    }
    for (int n = 0;; ++n) {
        const QString candidate = QStringLiteral("%1-%2.%3").arg(base).arg(n).arg(ext);
        if (!existsNoFollow(candidate)) return candidate;
    }
}

} // namespace marlo
