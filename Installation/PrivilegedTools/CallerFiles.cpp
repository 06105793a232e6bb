#include "Installation/PrivilegedTools/CallerFiles.h"

#include "Installation/InstallToolLimits.h"
#include "Platform/AtomicFile.h"
#include "Platform/FolderDescriptors.h"
#include "Platform/Volumes.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace CallerFiles {

namespace {

int failed(QString *why, int error, const QString &reason)
{
    *why = reason;
    return error;
}

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

int failedWithErrno(QString *why)
{
    const int error = errno;
    return failed(why, error, errorText(error));
}

// The bytes of the file, no more than `size`, onto the open file; 0 or the
// system's error number.
int copyBytes(int from, qint64 size, int to, const std::function<void(double)> &progress, QString *why)
{
    std::vector<char> buffer(1 << 20);
    qint64 done = 0;
    for (off_t at = 0;;) {
        // Read on to the end, to see a file that grew past its size.
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failedWithErrno(why);
        if (n == 0) break;
        if (n > size - done) return failed(why, EFBIG, QStringLiteral("it grew past its %1 bytes while it was copied").arg(size));
        if (!Platform::writeAllBytes(to, QByteArray::fromRawData(buffer.data(), qsizetype(n)))) return failedWithErrno(why);
        done += n;
        at += n;
        if (progress) progress(size > 0 ? double(done) / double(size) : 1.0);
    }
    if (done < size) return failed(why, EIO, QStringLiteral("it was cut short while it was copied"));
    return 0;
}

} // namespace

QString sizeAllowed(qint64 bytes, qint64 largest)
{
    if (bytes <= largest) return {};
    return QStringLiteral("%1 bytes, more than the %2 a download may bring").arg(bytes).arg(largest);
}

QString roomFor(int folder, qint64 bytes)
{
    const qint64 available = Platform::Volumes::availableCapacityAt(folder);
    if (available >= 0 && available - bytes < InstallToolLimits::kFreeSpaceReserve)
        return QStringLiteral("%1 bytes, which would leave less than %2 bytes free on a volume with %3")
            .arg(bytes)
            .arg(InstallToolLimits::kFreeSpaceReserve)
            .arg(available);
    return {};
}

QString mayCopy(int folder, qint64 bytes, qint64 largest)
{
    const QString refusal = sizeAllowed(bytes, largest);
    return refusal.isEmpty() ? roomFor(folder, bytes) : refusal;
}

int copyFile(int from, int folder, const QString &name, qint64 largest, const std::function<void(double)> &progress, QString *why)
{
    struct stat st;
    if (::fstat(from, &st) != 0) return failedWithErrno(why);
    if (!S_ISREG(st.st_mode)) return failed(why, EINVAL, QStringLiteral("no file"));
    const qint64 size = st.st_size;
    const QString refusal = mayCopy(folder, size, largest);
    if (!refusal.isEmpty()) return failed(why, EFBIG, refusal);
    const QByteArray encoded = QFile::encodeName(name);
    Platform::Descriptor to(::openat(folder, encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.isOpen()) return failedWithErrno(why);
    const int error = copyBytes(from, size, to.get(), progress, why);
    const int closing = to.close();
    if (error || closing) {
        ::unlinkat(folder, encoded.constData(), 0);
        return error ? error : failed(why, closing, errorText(closing));
    }
    return 0;
}

} // namespace CallerFiles
