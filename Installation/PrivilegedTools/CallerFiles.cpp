#include "Installation/PrivilegedTools/CallerFiles.h"

#include "Installation/InstallToolLimits.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Platform/AtomicFile.h"
#include "Platform/Clock.h"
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
#include <thread>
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
        if (const QString overdue = Turn::keptTooLong(); !overdue.isEmpty()) return failed(why, ETIME, overdue);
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
std::timed_mutex &turnMutex()
{
    static std::timed_mutex mutex;
    return mutex;
}
std::atomic<int> waitingForTurn{0};
thread_local int turnsHeld = 0;
// Since when the thread holds its turn, and for how long its work allows it to.
thread_local std::chrono::steady_clock::time_point turnHeldSince;
thread_local double turnAllowedMs = 0;
// How often a wait for the turn looks whether it may be had, or is still wanted.
constexpr std::chrono::milliseconds kTurnPoll{20};

// The lock file, open; -1 with the reason.
int openTurnLock(QString *why)
{
    const QString folder = Platform::macPath(QStringLiteral("/Library/Application Support/") + HelperNames::label());
    const QString path = folder + QStringLiteral("/copies.lock");
    const auto fail = [&](const QString &reason) {
        *why = QStringLiteral("the lock of the copies into root's folders cannot be opened: ") + path + QStringLiteral(": ") + reason;
        return -1;
    };
    if (!QFileInfo::exists(folder)) QDir().mkpath(folder);
    const Platform::Descriptor opened(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!opened.isOpen() || ::fstat(opened.get(), &st) != 0) return fail(errorText(errno));
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return fail(QStringLiteral("its folder may be changed by others than this user"));
    Platform::Descriptor lock(::openat(opened.get(), "copies.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!lock.isOpen() || ::fstat(lock.get(), &st) != 0) return fail(errorText(errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return fail(QStringLiteral("it is no file of this user's"));
    return lock.release();
}

} // namespace

std::chrono::milliseconds Turn::waitLimit() { return Platform::Clock::shorterLimitFromEnvironment("VELKORA_TURN_WAIT_LIMIT", kWaitLimit); }

Turn::Turn(const std::function<bool()> &stillWanted)
{
    if (turnsHeld > 0) {
        ++turnsHeld;
        return;
    }
    const std::chrono::milliseconds limit = waitLimit();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto givesUp = [&] {
        if (stillWanted && !stillWanted()) {
            m_failure = Failure::NotWanted;
            m_why = QStringLiteral("the request was given up while it waited for its turn: its caller has gone away");
        } else if (std::chrono::steady_clock::now() >= deadline) {
            m_failure = Failure::TimedOut;
            m_why = QStringLiteral("another copy into root's folders kept the turn for longer than %1 seconds")
                        .arg(double(limit.count()) / 1000.0);
        }
        return m_failure != Failure::None;
    };
    ++waitingForTurn;
    bool ours = false;
    while (!givesUp()) {
        if (turnMutex().try_lock_for(kTurnPoll)) {
            ours = true;
            break;
        }
    }
    if (ours) {
        // Another process's turn is looked at now and then: its lock is never waited
        // for in a call that nothing ends.
        m_lock = openTurnLock(&m_why);
        if (m_lock < 0) m_failure = Failure::NoLock;
        while (m_lock >= 0 && ::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                m_failure = Failure::NoLock;
                m_why = QStringLiteral("the lock of the copies into root's folders cannot be taken: ") + errorText(errno);
                break;
            }
            if (givesUp()) break;
            std::this_thread::sleep_for(kTurnPoll);
        }
    }
    --waitingForTurn;
    if (m_failure != Failure::None) {
        if (m_lock >= 0) ::close(m_lock);
        m_lock = -1;
        if (ours) turnMutex().unlock();
        return;
    }
    m_outermost = true;
    ++turnsHeld;
    turnHeldSince = std::chrono::steady_clock::now();
    turnAllowedMs = holdScale() * double(std::chrono::milliseconds(kHoldBase).count());
}

Turn::~Turn()
{
    if (m_failure != Failure::None) return;
    --turnsHeld;
    if (!m_outermost) return;
    ::close(m_lock);
    turnMutex().unlock();
}

int Turn::waiting() { return waitingForTurn.load(); }

double Turn::holdScale()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("VELKORA_TURN_HOLD_SCALE").toDouble(&ok);
    // Only ever shorter.
    return ok && scale > 0 && scale < 1 ? scale : 1.0;
}

void Turn::allowFor(qint64 items, qint64 bytes)
{
    if (turnsHeld == 0) return;
    const double perItemMs = double(kHoldPerItem.count()) / 1000.0;
    turnAllowedMs += holdScale() * (double(qMax<qint64>(0, items)) * perItemMs
                                    + double(qMax<qint64>(0, bytes)) * 1000.0 / double(kHoldBytesPerSecond));
}

std::chrono::milliseconds Turn::holdLeft()
{
    if (turnsHeld == 0) return std::chrono::milliseconds(-1);
    const double keptMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - turnHeldSince).count();
    const double left = turnAllowedMs - keptMs;
    if (left <= 0) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(qint64(qMin(left, 1e15)) + 1);
}

QString Turn::keptTooLong()
{
    if (holdLeft().count() != 0) return {};
    return QStringLiteral("its turn at copying into root's folders was kept past the %1 seconds its work allows")
        .arg(qRound64(turnAllowedMs / 1000.0));
}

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
    if (!turn.held()) return failed(why, ENOLCK, turn.why());
    struct stat st;
    if (::fstat(from, &st) != 0) return failedWithErrno(why);
    if (!S_ISREG(st.st_mode)) return failed(why, EINVAL, QStringLiteral("no file"));
    const qint64 size = st.st_size;
    QString refusal = sizeAllowed(size, largest);
    Reserve reserve(folder);
    if (refusal.isEmpty()) refusal = reserve.claim(reserve.bytesTakenBy(size), 1);
    if (!refusal.isEmpty()) return failed(why, EFBIG, refusal);
    Turn::allowFor(1, reserve.bytesTakenBy(size));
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

} // namespace CallerFiles
