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
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Platform {

FileManager *FileManager::defaultManager()
{
    static FileManager fm;
    return &fm;
}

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
    if (fi.isDir() && !fi.isSymLink()) ok = QDir(path).removeRecursively();
    else ok = QFile::remove(path);
    if (!ok && error) *error = QStringLiteral("could not remove %1").arg(path);
    return ok;
}

namespace {

QString errnoText(const QString &path)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
}

void copyAttributesAndTimes(const QByteArray &from, const QByteArray &to, const struct stat &st)
{
    char names[65536];
    const ssize_t length = ::llistxattr(from.constData(), names, sizeof(names));
    for (ssize_t at = 0; length > 0 && at < length; at += ssize_t(std::strlen(names + at)) + 1) {
        char value[65536];
        const ssize_t size = ::lgetxattr(from.constData(), names + at, value, sizeof(value));
        if (size >= 0) ::lsetxattr(to.constData(), names + at, value, size_t(size), 0);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.constData(), times, AT_SYMLINK_NOFOLLOW);
}

struct CopyProgress {
    const std::function<void(qint64)> *report = nullptr;
    qint64 copied = 0;
};

bool copyFile(const QByteArray &from, const QByteArray &to, const struct stat &st, QString *error, CopyProgress &progress)
{
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        if (error) *error = errnoText(QFile::decodeName(from));
        return false;
    }
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        if (error) *error = errnoText(QFile::decodeName(to));
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof(buffer));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
        progress.copied += n;
        if (progress.report && *progress.report) (*progress.report)(progress.copied);
    }
    if (!ok && error) *error = errnoText(QFile::decodeName(to));
    ::fchmod(out, st.st_mode & 0777);
    if (::close(out) != 0 && ok) {
        ok = false;
        if (error) *error = errnoText(QFile::decodeName(to));
    }
    ::close(in);
    return ok;
}

bool copyTree(const QByteArray &from, const QByteArray &to, QString *error, CopyProgress &progress)
{
    struct stat st;
    if (::lstat(from.constData(), &st) != 0) {
        if (error) *error = errnoText(QFile::decodeName(from));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(4096, '\0');
        const ssize_t n = ::readlink(from.constData(), target.data(), size_t(target.size()));
        if (n < 0 || ::symlink(target.left(n).constData(), to.constData()) != 0) {
            if (error) *error = errnoText(QFile::decodeName(n < 0 ? from : to));
            return false;
        }
        copyAttributesAndTimes(from, to, st);
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        if (!copyFile(from, to, st, error, progress)) return false;
        copyAttributesAndTimes(from, to, st);
        return true;
    }
    if (!S_ISDIR(st.st_mode)) return true;   // devices, pipes, sockets
    if (::mkdir(to.constData(), 0700) != 0) {
        if (error) *error = errnoText(QFile::decodeName(to));
        return false;
    }
    DIR *dir = ::opendir(from.constData());
    if (!dir) {
        if (error) *error = errnoText(QFile::decodeName(from));
        return false;
    }
    bool ok = true;
    while (struct dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (!copyTree(from + '/' + e->d_name, to + '/' + e->d_name, error, progress)) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    ::chmod(to.constData(), st.st_mode & 0777);
    copyAttributesAndTimes(from, to, st);
    return ok;
}

} // namespace

QVariantMap FileManager::attributesOfItem(const QString &path) const
{
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    const char *type = S_ISDIR(st.st_mode)   ? "NSFileTypeDirectory"
                       : S_ISREG(st.st_mode) ? "NSFileTypeRegular"
                       : S_ISLNK(st.st_mode) ? "NSFileTypeSymbolicLink"
                                             : "NSFileTypeUnknown";
    return {{QStringLiteral("NSFileType"), QString::fromLatin1(type)},
            {QStringLiteral("NSFileSize"), qint64(st.st_size)},
            {QStringLiteral("NSFilePosixPermissions"), qint64(st.st_mode & 07777)},
            {QStringLiteral("NSFileOwnerAccountID"), qint64(st.st_uid)},
            {QStringLiteral("NSFileGroupOwnerAccountID"), qint64(st.st_gid)},
            {QStringLiteral("NSFileModificationDate"),
             QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC).addMSecs(st.st_mtim.tv_nsec / 1000000)}};
}

bool FileManager::copyItem(const QString &source, const QString &destination, QString *error,
                           const std::function<void(qint64)> &progress) const
{
    if (source.isEmpty() || destination.isEmpty()) {
        if (error) *error = QStringLiteral("no path given");
        return false;
    }
    CopyProgress state;
    state.report = &progress;
    return copyTree(QFile::encodeName(source), QFile::encodeName(destination), error, state);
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
    default:
        return 512;
    }
}

} // namespace Platform
