#include "Platform/FolderDescriptors.h"

#include <QFile>
#include <QStringList>

#include <atomic>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

namespace Platform {

namespace {

std::atomic<bool> g_oneCallAllowed{true};
std::atomic<bool> g_oneCallMissing{false};

bool sameItem(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The bytes of a name or a link's target as text, when they are UTF-8 that
// decoding gives back unchanged: other bytes would name another item once the
// text is encoded again.
bool decodedWhole(const QByteArray &bytes, QString *text)
{
    *text = QFile::decodeName(bytes);
    return QFile::encodeName(*text) == bytes;
}

// One name at a time, following no link.
int openEachName(int folder, const QStringList &names, int flags)
{
    Descriptor reached;
    int at = folder;
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        const QByteArray name = QFile::encodeName(names[i]);
        const int next = ::openat(at, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link on the way says so, as the one call does.
            struct stat st;
            if (errno == ENOTDIR && ::fstatat(at, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
            return -1;
        }
        reached.reset(next);
        at = next;
    }
    return ::openat(at, QFile::encodeName(names.last()).constData(), flags | O_NOFOLLOW | O_CLOEXEC);
}

constexpr int kMaximumLinkHops = 40;

QString joinedNames(const QStringList &names) { return names.isEmpty() ? QStringLiteral(".") : names.join(QLatin1Char('/')); }

// What the check of a tree is told to go on by: asked before every item and every
// name looked up on a link's way; false ends the check.
using GoesOn = std::function<bool()>;

// Whether the target of a link in the folder `at` (names below the tree's top),
// followed link by link, stays beneath the top folder; false also where the check
// is not to go on.
bool targetStaysBeneath(int top, QStringList at, const QByteArray &target, const GoesOn &goesOn)
{
    QString text;
    if (target.isEmpty() || target.startsWith('/') || !decodedWhole(target, &text)) return false;
    QStringList pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int hops = 0;
    while (!pending.isEmpty()) {
        if (goesOn && !goesOn()) return false;
        const QString name = pending.takeFirst();
        if (name == QLatin1String(".")) continue;
        if (name == QLatin1String("..")) {
            if (at.isEmpty()) return false;
            at.removeLast();
            continue;
        }
        at << name;
        // Every name before this one is a folder or missing, so the lookup follows no link.
        struct stat st;
        const QByteArray path = QFile::encodeName(joinedNames(at));
        if (::fstatat(top, path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Nothing there, or a file on the way. Any other failure (a path longer
            // than the system looks up, deep in a tree of long names) leaves unknown
            // whether a link is there, which could lead anywhere.
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return false;
        }
        if (!S_ISLNK(st.st_mode)) continue;
        std::vector<char> next(size_t(st.st_size) + 2);
        const ssize_t n = ::readlinkat(top, path.constData(), next.data(), next.size());
        if (++hops > kMaximumLinkHops || n <= 0 || size_t(n) >= next.size() || next[0] == '/'
            || !decodedWhole(QByteArray(next.data(), qsizetype(n)), &text))
            return false;
        at.removeLast();
        pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    return true;
}

QString kindOfItem(mode_t mode)
{
    if (S_ISBLK(mode)) return QStringLiteral("a block device");
    if (S_ISCHR(mode)) return QStringLiteral("a character device");
    if (S_ISFIFO(mode)) return QStringLiteral("a pipe");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("an item of an unknown kind");
}

// The check of holdsOnlyFilesFoldersAndInnerLinks for the folder `folder`, which
// lies at `at` below the top. The one list of names is added to on the way down
// and taken from on the way back, never copied for a level.
bool checkContents(int top, int folder, QStringList &at, QString *why, int *failed, const GoesOn &goesOn)
{
    std::vector<std::string> names;
    if (const int error = namesInFolder(folder, &names)) {
        *why = joinedNames(at) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
        *failed = error;
        return false;
    }
    // The path of the item of the name, below the top, for a message.
    const auto itemPath = [&](const QString &name) { return at.isEmpty() ? name : joinedNames(at) + QLatin1Char('/') + name; };
    for (const std::string &entry : names) {
        if (goesOn && !goesOn()) {
            *why = joinedNames(at) + QStringLiteral(": the check was stopped");
            return false;
        }
        QString name;
        // The checks below look items up by their names as text.
        if (!decodedWhole(QByteArray::fromStdString(entry), &name)) {
            *why = itemPath(name) + QStringLiteral(": a name that is not UTF-8 text");
            return false;
        }
        struct stat st;
        if (::fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *failed = errno;
            *why = itemPath(name) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(*failed));
            return false;
        }
        if (S_ISREG(st.st_mode)) continue;
        if (S_ISLNK(st.st_mode)) {
            std::vector<char> target(size_t(st.st_size) + 2);
            const ssize_t n = ::readlinkat(folder, entry.c_str(), target.data(), target.size());
            if (n <= 0 || size_t(n) >= target.size() || !targetStaysBeneath(top, at, QByteArray(target.data(), qsizetype(n)), goesOn)) {
                *why = itemPath(name) + QStringLiteral(": a link that leads outside");
                return false;
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            *why = itemPath(name) + QStringLiteral(": ") + kindOfItem(st.st_mode);
            return false;
        }
        if (at.size() + 1 > kTreeDepthLimit) {
            *why = itemPath(name) + QStringLiteral(": folders nested more than %1 deep").arg(kTreeDepthLimit);
            return false;
        }
        const Descriptor inside(::openat(folder, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened;
        if (!inside.isOpen() || ::fstat(inside.get(), &opened) != 0) {
            *failed = errno;
            *why = itemPath(name) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(*failed));
            return false;
        }
        if (!sameItem(opened, st)) {
            *why = itemPath(name) + QStringLiteral(": changed while it was looked at");
            return false;
        }
        at.append(name);
        const bool holds = checkContents(top, inside.get(), at, why, failed, goesOn);
        at.removeLast();
        if (!holds) return false;
    }
    return true;
}

} // namespace

bool holdsOnlyFilesFoldersAndInnerLinks(int folder, const QString &name, QString *why, const std::function<bool()> &goesOn,
                                        int *error)
{
    int failed = 0;
    if (error) *error = 0;
    struct stat st;
    const QByteArray encoded = QFile::encodeName(name);
    if (::fstatat(folder, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (error) *error = errno;
        *why = name + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISDIR(st.st_mode)) {
        *why = name + QStringLiteral(": ") + (S_ISLNK(st.st_mode) ? QStringLiteral("a link") : kindOfItem(st.st_mode));
        return false;
    }
    const Descriptor top(::openat(folder, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top.isOpen()) {
        if (error) *error = errno;
        *why = name + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QString inside;
    QStringList at;
    if (checkContents(top.get(), top.get(), at, &inside, &failed, goesOn)) return true;
    if (error) *error = failed;
    *why = name + QLatin1Char('/') + inside;
    return false;
}

int openBeneath(int folder, const QString &relativePath, int flags, LinksOnTheWay links)
{
    if (relativePath.startsWith(QLatin1Char('/')) || (flags & O_CREAT)) {
        errno = relativePath.startsWith(QLatin1Char('/')) ? EXDEV : EINVAL;
        return -1;
    }
    QStringList names = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    names.removeAll(QStringLiteral("."));
    if (names.contains(QStringLiteral(".."))) {
        errno = EXDEV;
        return -1;
    }
    if (names.isEmpty()) names << QStringLiteral(".");
    if (g_oneCallAllowed && !g_oneCallMissing) {
        open_how how{};
        how.flags = quint64(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (links == LinksOnTheWay::Refused ? RESOLVE_NO_SYMLINKS : 0);
        const QByteArray path = QFile::encodeName(names.join(QLatin1Char('/')));
        for (int attempt = 0; attempt < 8; ++attempt) {
            const long fd = ::syscall(SYS_openat2, folder, path.constData(), &how, sizeof(how));
            if (fd >= 0) return int(fd);
            // A rename elsewhere on the file system meanwhile: the kernel asks to try again.
            if (errno != EAGAIN) break;
        }
        if (errno != ENOSYS) return -1;
        g_oneCallMissing = true;
    }
    return openEachName(folder, names, flags);
}

void setOneCallResolutionAllowedForTesting(bool allowed) { g_oneCallAllowed = allowed; }

int openItemReferenceBeneath(int folder, const QString &relativePath) { return openBeneath(folder, relativePath, O_PATH); }

int renameAt(int fromFolder, const QString &fromName, int toFolder, const QString &toName, RenameMode mode)
{
    const unsigned flags = mode == RenameMode::NoReplace ? RENAME_NOREPLACE : mode == RenameMode::Exchange ? RENAME_EXCHANGE : 0;
    return ::renameat2(fromFolder, QFile::encodeName(fromName).constData(), toFolder, QFile::encodeName(toName).constData(), flags) == 0
               ? 0
               : errno;
}

int changeOwnerAt(int folder, const QString &name, uid_t owner, gid_t group)
{
    return ::fchownat(folder, QFile::encodeName(name).constData(), owner, group, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int changeModeAt(int folder, const QString &name, mode_t mode)
{
    struct stat st;
    const QByteArray encoded = QFile::encodeName(name);
    if (::fstatat(folder, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return 0;
    return ::fchmodat(folder, encoded.constData(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int visitTreeAt(int folder, const QString &name, const TreeVisitor &visitor)
{
    return visitTreeWithDepthAt(folder, name,
                                [&](int at, const QString &item, const struct stat &st, int) { return visitor(at, item, st); });
}

namespace {

int visitTreeFrom(int folder, const QString &name, int depth, const TreeVisitorWithDepth &visitor)
{
    const QByteArray encoded = QFile::encodeName(name);
    struct stat st;
    if (::fstatat(folder, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (const int error = visitor(folder, name, st, depth)) return error;
    if (!S_ISDIR(st.st_mode)) return 0;
    if (depth > kTreeDepthLimit) return ELOOP;
    const Descriptor inside(::openat(folder, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inside.isOpen()) return errno;
    struct stat opened;
    if (::fstat(inside.get(), &opened) != 0) return errno;
    if (!sameItem(opened, st)) return EAGAIN;
    std::vector<std::string> names;
    if (const int error = namesInFolder(inside.get(), &names)) return error;
    for (const std::string &child : names) {
        // A name the visitor could not reach the item by again ends the walk
        // rather than leave the item unvisited.
        QString childName;
        if (!decodedWhole(QByteArray::fromStdString(child), &childName)) return EILSEQ;
        if (const int error = visitTreeFrom(inside.get(), childName, depth + 1, visitor)) return error;
    }
    return 0;
}

} // namespace

int visitTreeWithDepthAt(int folder, const QString &name, const TreeVisitorWithDepth &visitor)
{
    return visitTreeFrom(folder, name, 0, visitor);
}

namespace {

// Why the open folder, at the path, cannot be taken: empty where it belongs to
// the running user or root and nobody else may write it, or, on the way only,
// where it is sticky.
QString controlRefused(const struct stat &st, const QString &path, bool onTheWay)
{
    if (!S_ISDIR(st.st_mode)) return path + QStringLiteral(": no folder");
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return path + QStringLiteral(": it belongs to another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(onTheWay && (st.st_mode & S_ISVTX)))
        return path + QStringLiteral(": others than its owner may change it");
    return {};
}

} // namespace

int openControlledFolder(const QString &path, mode_t mode, QString *why)
{
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!path.startsWith(QLatin1Char('/')) || names.contains(QStringLiteral(".")) || names.contains(QStringLiteral(".."))) {
        *why = path + QStringLiteral(": no absolute path without \".\" or \"..\"");
        return -1;
    }
    QString reached = QStringLiteral("/");
    Descriptor at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (qsizetype i = -1; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        if (i >= 0) {
            const QByteArray name = QFile::encodeName(names[i]);
            reached = (i == 0 ? QString() : reached) + QLatin1Char('/') + names[i];
            int fd = ::openat(at.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            bool made = false;
            if (fd < 0 && errno == ENOENT) {
                made = ::mkdirat(at.get(), name.constData(), last ? mode : 0755) == 0;
                if (!made && errno != EEXIST) {
                    *why = reached + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
                    return -1;
                }
                fd = ::openat(at.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                const int error = errno;
                struct stat st;
                const bool link = (error == ELOOP || error == ENOTDIR) && ::fstatat(at.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                                  && S_ISLNK(st.st_mode);
                *why = reached + (link ? QStringLiteral(": a link") : QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
                return -1;
            }
            at.reset(fd);
            // The mode asked for, whatever the umask took from it.
            if (made) ::fchmod(at.get(), last ? mode : 0755);
        }
        struct stat st;
        if (!at.isOpen() || ::fstat(at.get(), &st) != 0) {
            *why = reached + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            return -1;
        }
        if (const QString refused = controlRefused(st, reached, !last); !refused.isEmpty()) {
            *why = refused;
            return -1;
        }
    }
    return at.release();
}

} // namespace Platform
