#include "Installation/PrivilegedTools/CallerFiles.h"

#include "Installation/InstallToolLimits.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Platform/AtomicFile.h"
#include "Platform/Descriptors.h"
#include "Platform/FolderDescriptors.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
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
int copyBytes(int from, qint64 size, int to, Reserve *reserve, const std::function<void(double)> &progress, QString *why)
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
        if (const int error = reserve->wrote(n)) return failed(why, error, reserve->why());
        if (!Platform::writeAllBytes(to, QByteArray::fromRawData(buffer.data(), qsizetype(n)))) return failedWithErrno(why);
        done += n;
        at += n;
        if (progress) progress(size > 0 ? double(done) / double(size) : 1.0);
    }
    if (done < size) return failed(why, EIO, QStringLiteral("it was cut short while it was copied"));
    return 0;
}

// The turns of this process's threads, and the file whose lock the privileged
// tools' processes take turns on: in root's own folder of the tools, made for
// root alone.
std::mutex &turnMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::atomic<int> waitingForTurn{0};
thread_local int turnsHeld = 0;

int openTurnLock()
{
    const QString folder = Platform::macPath(QStringLiteral("/Library/Application Support/") + HelperNames::label());
    if (!QFileInfo::exists(folder)) QDir().mkpath(folder);
    const Platform::Descriptor opened(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!opened.isOpen() || ::fstat(opened.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return -1;
    Platform::Descriptor lock(::openat(opened.get(), "copies.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.isOpen() || ::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return -1;
    return lock.release();
}

} // namespace

QString sizeAllowed(qint64 bytes, qint64 largest)
{
    if (bytes <= largest) return {};
    return QStringLiteral("%1 bytes, more than the %2 a download may bring").arg(bytes).arg(largest);
}

Reserve::Reserve(int folder)
    : Platform::VolumeReserve(folder, InstallToolLimits::kFreeSpaceReserve, InstallToolLimits::kFreeInodeReserve)
{
}

QString roomFor(int folder, qint64 bytes)
{
    Reserve reserve(folder);
    return reserve.claim(reserve.bytesTakenBy(bytes), 1);
}

QString mayCopy(int folder, qint64 bytes, qint64 largest)
{
    const QString refusal = sizeAllowed(bytes, largest);
    return refusal.isEmpty() ? roomFor(folder, bytes) : refusal;
}

int copyFile(int from, int folder, const QString &name, qint64 largest, const std::function<void(double)> &progress, QString *why)
{
    const Turn turn;
    struct stat st;
    if (::fstat(from, &st) != 0) return failedWithErrno(why);
    if (!S_ISREG(st.st_mode)) return failed(why, EINVAL, QStringLiteral("no file"));
    const qint64 size = st.st_size;
    QString refusal = sizeAllowed(size, largest);
    Reserve reserve(folder);
    if (refusal.isEmpty()) refusal = reserve.claim(reserve.bytesTakenBy(size), 1);
    if (!refusal.isEmpty()) return failed(why, EFBIG, refusal);
    if (const int error = reserve.beginItem()) return failed(why, error, reserve.why());
    const QByteArray encoded = QFile::encodeName(name);
    Platform::Descriptor to(::openat(folder, encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.isOpen()) return failedWithErrno(why);
    const int error = copyBytes(from, size, to.get(), &reserve, progress, why);
    const int closing = to.close();
    if (error || closing) {
        ::unlinkat(folder, encoded.constData(), 0);
        return error ? error : failed(why, closing, errorText(closing));
    }
    return 0;
}

Turn::Turn()
{
    if (turnsHeld++ > 0) return;
    m_outermost = true;
    ++waitingForTurn;
    turnMutex().lock();
    --waitingForTurn;
    // Where the lock cannot be had (no folder of root's), this process's threads
    // still take turns.
    m_lock = openTurnLock();
    while (m_lock >= 0 && ::flock(m_lock, LOCK_EX) != 0 && errno == EINTR) {
    }
}

Turn::~Turn()
{
    --turnsHeld;
    if (!m_outermost) return;
    if (m_lock >= 0) ::close(m_lock);
    turnMutex().unlock();
}

int Turn::waiting() { return waitingForTurn.load(); }

} // namespace CallerFiles
