#include "Marlolib/Marlolib/Log.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/AtomicFile.h"
#include "Platform/Description.h"
#include "Platform/LocalSockets.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace marlo {

namespace {

std::atomic<LogDestination> g_destination{LogDestination::Terminal};

// The open log file. A writer holds its own reference for the length of a write,
// so a file switched meanwhile is closed only after the last write to it (never a
// write to a closed or reused descriptor).
struct LogFile {
    explicit LogFile(int descriptor) : fd(descriptor) {}
    ~LogFile() { ::close(fd); }
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;
    const int fd;
};

QMutex g_fileMutex;                // guards g_logFile (the pointer, not the writes)
std::shared_ptr<LogFile> g_logFile;
std::atomic<int> g_minimumLogType{-1};

std::shared_ptr<LogFile> currentLogFile()
{
    QMutexLocker lock(&g_fileMutex);
    return g_logFile;
}

void replaceLogFile(std::shared_ptr<LogFile> file, int minimumLevel)
{
    std::shared_ptr<LogFile> old;
    {
        QMutexLocker lock(&g_fileMutex);
        old = std::exchange(g_logFile, std::move(file));
        g_minimumLogType = minimumLevel;
    }
    // `old` is released here, outside the lock; writers still using it keep it open.
}

QMutex g_ringMutex;                // the per-level ring lock
int g_lastPosition[8] = {0, 0, 0, 0, 0, 0, 0, 0};
std::atomic<int> g_prefsRingPosition{0};

const char *const kLevelNames[8] = {"Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Info", "Debug"};

int syslogPriority(int level)
{
    // fault for 0-2, error for 3, default for 4-5, debug for 6-7
    if (level <= 2) return LOG_CRIT;
    if (level == 3) return LOG_ERR;
    if (level <= 5) return LOG_NOTICE;
    return LOG_DEBUG;
}

// The system log's socket. Where there is none (a machine or container without a
// log daemon) the C library would make and drop a connection for every line:
// whether it can be reached is asked once a minute instead.
constexpr long long kSystemLogRecheckNs = 60LL * 1000 * 1000 * 1000;
constexpr long long kNeverChecked = std::numeric_limits<long long>::min();
std::atomic<long long> g_systemLogCheckedAt{kNeverChecked};   // steady clock, nanoseconds
std::atomic<bool> g_systemLogReachable{false};
QMutex g_systemLogPathMutex;
QByteArray g_systemLogPath = Platform::systemLogSocketPath();

bool canConnectToSystemLog(const QByteArray &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // The C library tries a datagram socket first, then a stream socket.
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = Platform::openLocalSocket(type);
        if (fd < 0) return false;
        const int connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
        const int error = errno;
        ::close(fd);
        if (connected == 0) return true;
        if (error != EPROTOTYPE) return false;
    }
    return false;
}

long long steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void systemLog(int priority, const QString &text)
{
    if (!xq_log_system_log_reachable()) return;
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(nullptr, LOG_PID, LOG_USER); });
    syslog(priority, "%s", text.toUtf8().constData());
}

// What `make` gives for the present second (seconds since the epoch): the texts of
// a time shown to the second change only once a second, so each thread keeps the
// last ones, apart for each `make`.
template <typename Make>
const std::invoke_result_t<Make, qint64> &keptForThisSecond(Make make)
{
    thread_local qint64 keptSecond = std::numeric_limits<qint64>::min();
    thread_local std::invoke_result_t<Make, qint64> kept;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != keptSecond) {
        kept = make(now);
        keptSecond = now;
    }
    return kept;
}

QString ringEntry(const QString &message)
{
    const QString &date = keptForThisSecond(
        [](qint64 second) { return Platform::describeDate(QDateTime::fromSecsSinceEpoch(second, Qt::UTC)); });
    return QStringLiteral("date: %1 message: %2").arg(date, message);
}

// The ring's settings keys, "marlolib_asl_lev<level>_pos<slot>".
const QString &ringKey(int level, int slot)
{
    static const std::array<std::array<QString, 10>, 8> keys = [] {
        std::array<std::array<QString, 10>, 8> all;
        for (int l = 0; l < 8; ++l)
            for (int p = 0; p < 10; ++p) all[size_t(l)][size_t(p)] = QStringLiteral("marlolib_asl_lev%1_pos%2").arg(l).arg(p);
        return all;
    }();
    return keys[size_t(level)][size_t(slot)];
}

} // namespace

bool xq_log_system_log_reachable()
{
    const long long now = steadyNanoseconds();
    const long long checked = g_systemLogCheckedAt.load();
    if (checked != kNeverChecked && now - checked < kSystemLogRecheckNs) return g_systemLogReachable.load();
    QByteArray path;
    {
        QMutexLocker lock(&g_systemLogPathMutex);
        path = g_systemLogPath;
    }
    const bool reachable = canConnectToSystemLog(path);
    g_systemLogReachable = reachable;
    g_systemLogCheckedAt = now;
    return reachable;
}

void xq_log_set_system_log_path_for_testing(const QByteArray &path)
{
    QMutexLocker lock(&g_systemLogPathMutex);
    g_systemLogPath = path.isNull() ? Platform::systemLogSocketPath() : path;
    g_systemLogCheckedAt = kNeverChecked;
}

void xq_log_set_destination(LogDestination destination) { g_destination = destination; }
LogDestination xq_log_destination() { return g_destination; }

QString xq_log_level_name(int level)
{
    if (level < 0 || level > 7) return QString::number(level);
    return QString::fromLatin1(kLevelNames[level]);
}

void _xq_log_tologfile(int level, const QString &message)
{
    if (level > g_minimumLogType.load()) return;
    const std::shared_ptr<LogFile> file = currentLogFile();
    if (!file) return;
    const auto &[date, time] = keptForThisSecond([](qint64 second) {
        const QDateTime now = QDateTime::fromSecsSinceEpoch(second);
        static const QLocale posix(QLocale::C);
        return std::pair(posix.toString(now, QStringLiteral("MMM dd")), QLocale::system().toString(now.time(), QLocale::ShortFormat));
    });
    const QString line = QStringLiteral("%1 %2  %3[%4] <%5>: %6\n")
                             .arg(date, time, xq && !xq->appName().isNull() ? xq->appName() : QStringLiteral("(null)"),
                                  QString::number(::getpid()), xq_log_level_name(level), message);
    const QByteArray bytes = line.toUtf8();
    // The descriptor is opened for appending, so every write lands at the end.
    if (!Platform::writeAllBytes(file->fd, bytes)) systemLog(LOG_CRIT, QStringLiteral("Fatal: your disk is full - please never let that happen again"));
}

void _xq_log_toprefs(int level, const QString &message)
{
    if (level < 0 || level > 7) return;
    QMutexLocker lock(&g_ringMutex);
    const int pos = g_lastPosition[level];
    setDefaultString(ringKey(level, pos), ringEntry(message));
    g_lastPosition[level] = pos < 9 ? pos + 1 : 0;
}

void xq_log_message(int level, const QString &message)
{
    _xq_log_tologfile(level, message);
    if (g_destination == LogDestination::Desktop) {
        _xq_log_toprefs(level, message);
        systemLog(syslogPriority(level), message);
        return;
    }
    const QByteArray text = message.toUtf8();
    if (level <= 3) {
        std::fprintf(stderr, "\033[91m%s\033[0m\n", text.constData());
    } else if (message.trimmed().toLower().startsWith(QLatin1String("warning"))) {
        std::fprintf(stderr, "\033[93m%s\033[0m\n", text.constData());
    } else {
        std::fprintf(stdout, "%s\n", text.constData());
        std::fflush(stdout);
    }
}

void log_to_prefs(const QString &message)
{
    const int pos = g_prefsRingPosition.load();
    setDefaultString(QStringLiteral("marlolib_logtoprefs_pos%1").arg(pos), ringEntry(message));
    g_prefsRingPosition = pos < 42 ? pos + 1 : 0;
}

void xq_log_enablecapturetofile(const QUrl &fileURL, quint64 sizeLimit, int minimumLevel)
{
    const QString path = fileURL.toLocalFile();
    const QByteArray native = QFile::encodeName(path);
    if (!QFile::exists(path)) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.close();
    } else if (sizeLimit > 0 && quint64(QFileInfo(path).size()) > sizeLimit) {
        // Keep the newest part: move the last sizeLimit bytes to the front.
        bool ok = false;
        QFile f(path);
        if (f.open(QIODevice::ReadWrite)) {
            const qint64 size = f.size();
            if (f.seek(size - qint64(sizeLimit))) {
                const QByteArray tail = f.read(qint64(sizeLimit));
                ok = tail.size() == qint64(sizeLimit) && f.seek(0) && f.write(tail) == tail.size()
                     && f.resize(qint64(sizeLimit)) && f.flush() && ::fsync(f.handle()) == 0;
            }
            f.close();
        }
        if (!ok) xq_log_level(0, "Fatal: your disk is full - please never let that happen again");
    }
    const int fd = ::open(native.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        xq_log_level(3, "could not open file %@ for log file usage", path);
        return;
    }
    replaceLogFile(std::make_shared<LogFile>(fd), minimumLevel);
}

void xq_log_reset_for_testing()
{
    replaceLogFile(nullptr, -1);
    g_systemLogCheckedAt = kNeverChecked;
    QMutexLocker ringLock(&g_ringMutex);
    for (int &p : g_lastPosition) p = 0;
    g_prefsRingPosition = 0;
}

} // namespace marlo
