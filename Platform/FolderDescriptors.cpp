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

} // namespace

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
    const QByteArray encoded = QFile::encodeName(name);
    struct stat st;
    if (::fstatat(folder, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (const int error = visitor(folder, name, st)) return error;
    if (!S_ISDIR(st.st_mode)) return 0;
    const Descriptor inside(::openat(folder, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inside.isOpen()) return errno;
    struct stat opened;
    if (::fstat(inside.get(), &opened) != 0) return errno;
    if (!sameItem(opened, st)) return EAGAIN;
    std::vector<std::string> names;
    if (const int error = namesInFolder(inside.get(), &names)) return error;
    for (const std::string &child : names)
        if (const int error = visitTreeAt(inside.get(), QFile::decodeName(QByteArray::fromStdString(child)), visitor)) return error;
    return 0;
}

} // namespace Platform
