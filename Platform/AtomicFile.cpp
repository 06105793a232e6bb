#include "Platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// The file a write to `path` lands in: symbolic links followed (at most 128).
QString finalTarget(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth) info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.filePath();
}

// Creates a new, empty temporary file next to `target`; -1 with errno set on failure.
int createTemporaryFile(const QByteArray &target, unsigned mode, QByteArray *temp)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temp = target + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd = ::open(temp->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

bool writeAllBytes(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += n;
    }
    return true;
}

int writeFileAtomically(const QString &path, const QByteArray &data, std::optional<unsigned> mode)
{
    if (path.isEmpty()) return ENOENT;
    const QByteArray target = QFile::encodeName(finalTarget(path));
    struct stat existing {};
    const bool replacing = ::stat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    QByteArray temp;
    const int fd = createTemporaryFile(target, mode.value_or(0666), &temp);
    if (fd < 0) return errno;
    int err = 0;
    if (!mode && replacing && ::fchmod(fd, existing.st_mode & 07777) != 0) err = errno;
    if (!err && !writeAllBytes(fd, data)) err = errno;
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.constData(), target.constData()) != 0) err = errno;
    if (err) ::unlink(temp.constData());
    return err;
}

QString errorText(int errorNumber) { return QString::fromLocal8Bit(std::strerror(errorNumber)); }

} // namespace Platform
