/*
 * Answers questions about items on disk and makes or removes them, partly through direct system
 * calls and partly through Qt. The methods keep nothing between calls: each takes a path and looks
 * at the disk afresh, so an answer can be out of date by the time the caller acts on it. Failures
 * come back as false, an empty result or an optional error text, not as exceptions. A separate
 * function turns system error numbers into write error codes.
 */
#include "Platform/FileManager.h"

#include <QDateTime>
#include <QDir>
#include <QTimeZone>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

// The one instance is built on the first call and lives until the program ends; callers must not
// delete it.
FileManager *FileManager::defaultManager()
{
    static FileManager fm;
    return &fm;
}

// Follows links, so a link whose target is gone counts as absent here although isSymbolicLink
// answers true for it.
bool FileManager::fileExists(const QString &path, bool *isDirectory) const
{
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (isDirectory) *isDirectory = false;
        return false;
    }
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool FileManager::isSymbolicLink(const QString &path) const
{
    struct stat st;
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool FileManager::createDirectory(const QString &path, bool withIntermediates, QString *error) const
{
    bool ok = false;
    if (withIntermediates) {
        // mkpath also succeeds when the folder is there already, whereas the plain mkdir below
        // fails then with EEXIST.
        ok = QDir().mkpath(path);
    } else {
        ok = ::mkdir(QFile::encodeName(path).constData(), 0755) == 0;
    }
    if (!ok && error) {
        *error = QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
        if (error->isEmpty()) *error = QStringLiteral("The folder could not be created.");
    }
    return ok;
}

// Names come in the order the system lists them, unsorted and with hidden ones included. Only `ok`
// tells an empty folder from one that could not be opened.
QStringList FileManager::contentsOfDirectory(const QString &path, bool *ok) const
{
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir) {
        if (ok) *ok = false;
        return names;
    }
    while (struct dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names << QFile::decodeName(e->d_name);
    }
    ::closedir(dir);
    if (ok) *ok = true;
    return names;
}

bool FileManager::removeItem(const QString &path, QString *error) const
{
    const QFileInfo fi(path);
    bool ok;
    // isDir follows links, so without the second test a link to a folder would have its target
    // emptied; QFile::remove takes away just the link.
    if (fi.isDir() && !fi.isSymLink()) ok = QDir(path).removeRecursively();
    else ok = QFile::remove(path);
    if (!ok && error) *error = QStringLiteral("could not remove %1").arg(path);
    return ok;
}

QVariantMap FileManager::attributesOfItem(const QString &path) const
{
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    const char *type = S_ISDIR(st.st_mode)   ? "NSFileTypeDirectory"
                       : S_ISREG(st.st_mode) ? "NSFileTypeRegular"
                       : S_ISLNK(st.st_mode) ? "NSFileTypeSymbolicLink"
                                             : "NSFileTypeUnknown";
    // The mask drops the file type bits: a mode of 0100644 is reported as 0644, which is 420 in
    // decimal.
    return {{QStringLiteral("NSFileType"), QString::fromLatin1(type)},
            {QStringLiteral("NSFileSize"), qint64(st.st_size)},
            {QStringLiteral("NSFilePosixPermissions"), qint64(st.st_mode & 07777)},
            {QStringLiteral("NSFileOwnerAccountID"), qint64(st.st_uid)},
            {QStringLiteral("NSFileGroupOwnerAccountID"), qint64(st.st_gid)},
            {QStringLiteral("NSFileModificationDate"),
             QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC).addMSecs(st.st_mtim.tv_nsec / 1000000)}};
}

bool FileManager::isImmutable(const QString &path) const
{
    struct stat st;
    const QByteArray p = QFile::encodeName(path);
    if (::lstat(p.constData(), &st) != 0) return false;
    // Other kinds are turned away before the open, since opening a device can itself have effects.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
    const int fd = ::open(p.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return ok && (flags & FS_IMMUTABLE_FL);
}

std::optional<FileManager::ItemDates> FileManager::datesOfItem(const QString &path, FinalLink finalLink) const
{
    struct statx sx {};
    const int flags = finalLink == FinalLink::Followed ? AT_STATX_SYNC_AS_STAT : AT_SYMLINK_NOFOLLOW;
    if (path.isEmpty() || ::statx(AT_FDCWD, QFile::encodeName(path).constData(), flags, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return std::nullopt;
    const auto date = [&sx](unsigned field, const struct statx_timestamp &t) {
        // A field the file system did not supply, often the birth time, becomes an invalid date
        // instead of 1970. Nanoseconds are cut to milliseconds: 2 s and 1,500,000 ns give 2001.
        return (sx.stx_mask & field) ? QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, Qt::UTC)
                                     : QDateTime();
    };
    return ItemDates{date(STATX_BTIME, sx.stx_btime), date(STATX_MTIME, sx.stx_mtime)};
}

qint64 fileWriteErrorCode(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT:
    case ENOTDIR:
        return 4;
    case EACCES:
    case EPERM:
        return 513;
    case EROFS:
        return 642;
    case ENOSPC:
    case EDQUOT:
        return 640;
    // Any number not listed, 0 included, ends up here.
    default:
        return 512;
    }
}

} // namespace Platform
