#include "Installation/PrivilegedTools/CallerFiles.h"

#include "Installation/InstallToolLimits.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Platform/AtomicFile.h"
#include "Platform/AuditToken.h"
#include "Platform/Clock.h"
#include "Platform/Descriptors.h"
#include "Platform/FileCopy.h"
#include "Platform/FolderDescriptors.h"
#include "Platform/Paths.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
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

using SteadyClock = std::chrono::steady_clock;

// The turns of this process's threads: how many wait, how many times the thread
// holds its turn, until when and for how long it may keep it; what to clear once
// the turn has ended.
std::atomic<int> waitingForTurn{0};
thread_local int turnsHeld = 0;
thread_local SteadyClock::time_point turnHeldUntil;
thread_local std::chrono::milliseconds turnHoldLimit{0};
thread_local std::vector<std::function<void()>> clearedAfterTurn;
// How often a wait for the turn looks whether it may be had, or is still wanted.
constexpr std::chrono::milliseconds kTurnPoll{20};
// The names of the numbers in the folder of the turns: 16 hexadecimal digits, so
// that their order as text is their order as numbers.
constexpr int kNumberDigits = 16;

QString numberName(quint64 number) { return QStringLiteral("%1").arg(number, kNumberDigits, 16, QLatin1Char('0')); }

// The number a name stands for, where it is in the numbers' form: exactly 16 of
// the digits numberName writes (no sign, space or capital).
std::optional<quint64> numberOf(const std::string &name)
{
    if (name.size() != size_t(kNumberDigits)) return std::nullopt;
    quint64 number = 0;
    for (const char c : name) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        number = number << 4 | quint64(digit);
    }
    return number;
}

// Whether the open item is a folder (or a file) of this user's alone.
bool onlyThisUsers(int fd, bool folder)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) && st.st_uid == ::geteuid()
           && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// The time since the machine started, which every process reads alike (and which
// goes on while it sleeps): the clock of the records in the line and of the waits.
std::chrono::nanoseconds sinceStart()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The record of the asker that has the turn, in its number's file: when it took
// the turn, and its process ("<nanoseconds since the start> <process>").
struct Record {
    std::chrono::nanoseconds takenAt{0};
    pid_t process = 0;
};

QByteArray recordText()
{
    return QByteArray::number(qint64(sinceStart().count())) + ' ' + QByteArray::number(qint64(::getpid())) + '\n';
}

std::optional<Record> readRecord(int file)
{
    char text[64];
    const ssize_t n = ::pread(file, text, sizeof text, 0);
    if (n <= 0) return std::nullopt;
    const QList<QByteArray> words = QByteArray(text, qsizetype(n)).trimmed().split(' ');
    bool timeRead = false;
    bool processRead = false;
    const qint64 takenAt = words.value(0).toLongLong(&timeRead);
    const qint64 process = words.value(1).toLongLong(&processRead);
    if (words.size() != 2 || !timeRead || !processRead || takenAt < 0 || process <= 0) return std::nullopt;
    return Record{std::chrono::nanoseconds(takenAt), pid_t(process)};
}

// Root's own folder of the tools, and in it the folder of the turns' numbers and
// the lock under which a number is taken, all made for root alone; open, or -1
// with the reason.
struct TurnFiles {
    Platform::Descriptor numbers;
    Platform::Descriptor lock;
};

// Root's own folder of the tools, made where missing (with the folders on its
// way, each checked before anything is made in it, no link followed), open; -1
// with the reason.
int openToolsFolder(QString *why)
{
    const QString folder = Platform::macPath(QStringLiteral("/Library/Application Support/") + HelperNames::label());
    Platform::Descriptor opened(Platform::openControlledFolder(folder, 0755, why));
    if (!opened.isOpen()) return -1;
    if (!onlyThisUsers(opened.get(), true)) *why = QStringLiteral("its folder may be changed by others than this user");
    else return opened.release();
    return -1;
}

// The folder of the name in root's folder of the tools (open), made for root
// alone where missing, open; -1 with the reason.
int openToolsSubfolder(int tools, const char *name, QString *why)
{
    if (::mkdirat(tools, name, 0700) != 0 && errno != EEXIST) {
        *why = errorText(errno);
        return -1;
    }
    Platform::Descriptor opened(::openat(tools, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.isOpen()) *why = errorText(errno);
    else if (!onlyThisUsers(opened.get(), true)) *why = QStringLiteral("it may be changed by others than this user");
    else return opened.release();
    return -1;
}

int openToolsSubfolder(const char *name, QString *why)
{
    const Platform::Descriptor tools(openToolsFolder(why));
    return tools.isOpen() ? openToolsSubfolder(tools.get(), name, why) : -1;
}

bool openTurnFiles(TurnFiles *files, QString *why)
{
    const QString folder = Platform::macPath(QStringLiteral("/Library/Application Support/") + HelperNames::label());
    const auto fail = [&](const QString &what, const QString &reason) {
        *why = QStringLiteral("the lock of the copies into root's folders cannot be opened: ") + folder + what + QStringLiteral(": ") + reason;
        return false;
    };
    QString reason;
    const Platform::Descriptor tools(openToolsFolder(&reason));
    if (!tools.isOpen()) return fail(QStringLiteral("/copies.lock"), reason);
    files->lock.reset(::openat(tools.get(), "copies.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!files->lock.isOpen()) return fail(QStringLiteral("/copies.lock"), errorText(errno));
    if (!onlyThisUsers(files->lock.get(), false)) return fail(QStringLiteral("/copies.lock"), QStringLiteral("it is no file of this user's"));
    files->numbers.reset(openToolsSubfolder(tools.get(), "Turns", &reason));
    if (!files->numbers.isOpen()) return fail(QStringLiteral("/Turns"), reason);
    return true;
}

// The numbers in the line of the turns: the names in its folder in the numbers'
// form that are regular files of this user's (root's, for the tools). Anything
// else there (a folder, a link, another's file) is no number: it neither holds
// anyone up nor counts in the next number given. 0, or the system's error number
// where the folder cannot be listed or a name in it not looked at.
int numbersInLine(const TurnFiles &files, std::vector<quint64> *numbers, size_t *listed = nullptr)
{
    std::vector<std::string> names;
    if (const int error = Platform::namesInFolder(files.numbers.get(), &names)) return error;
    if (listed) *listed = names.size();
    for (const std::string &name : names) {
        const std::optional<quint64> number = numberOf(name);
        if (!number) continue;
        struct stat st;
        if (::fstatat(files.numbers.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return errno;
        }
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) numbers->push_back(*number);
    }
    return 0;
}

// Removes a number nobody holds (its asker ended without giving it back) under
// the lock under which numbers are taken, so that the name removed still names
// the file looked at; where another has the lock, the next look removes it.
void removeUnheld(const TurnFiles &files, const char *name, int file)
{
    if (::flock(files.lock.get(), LOCK_EX | LOCK_NB) != 0) return;
    struct stat opened;
    struct stat named;
    if (::fstat(file, &opened) == 0 && ::fstatat(files.numbers.get(), name, &named, AT_SYMLINK_NOFOLLOW) == 0
        && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        ::unlinkat(files.numbers.get(), name, 0);
    ::flock(files.lock.get(), LOCK_UN);
}

// A look at the line of the turns: the lowest number held (below `below`, where
// one is given), with its record where it can be read. Where the line cannot be
// read (its folder not listed, a number that is not gone not opened, its lock
// not looked at), why not, and nothing is known of who holds a number.
struct LineLook {
    QString unreadable;
    std::optional<quint64> holder;
    std::optional<Record> record;
};

LineLook lookAtLine(const TurnFiles &files, std::optional<quint64> below)
{
    LineLook look;
    const auto fails = [&](const QString &what, int error) {
        look.unreadable = QStringLiteral("the line of the copies into root's folders cannot be read: ") + what + QStringLiteral(": ")
                          + errorText(error);
        return look;
    };
    std::vector<quint64> numbers;
    if (const int error = numbersInLine(files, &numbers)) return fails(QStringLiteral("its folder"), error);
    if (below) numbers.erase(std::remove_if(numbers.begin(), numbers.end(), [&](quint64 n) { return n >= *below; }), numbers.end());
    std::sort(numbers.begin(), numbers.end());
    for (const quint64 number : numbers) {
        const QByteArray name = QFile::encodeName(numberName(number));
        const Platform::Descriptor file(::openat(files.numbers.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.isOpen()) {
            // Only a number that is gone holds nobody up.
            if (errno == ENOENT) continue;
            return fails(numberName(number), errno);
        }
        if (::flock(file.get(), LOCK_SH | LOCK_NB) == 0) {
            removeUnheld(files, name.constData(), file.get());
            continue;
        }
        if (errno != EWOULDBLOCK) return fails(numberName(number), errno);
        look.holder = number;
        look.record = readRecord(file.get());
        return look;
    }
    return look;
}

// How long a wait in the line may last (as Turn says): until the asker that has
// the turn has kept it for the wait limit, counted from its record, or where
// that cannot be read from when this waiter saw it take the turn; where the line
// cannot be read, from the last look that could (or the wait's start). Whoever
// has the turn after it starts the count anew.
class LineWait {
public:
    // `nobodyAhead`: the reason given where nobody has the turn and the wait ends.
    LineWait(const std::function<bool()> &stillWanted, const std::function<void()> &waits, const QString &nobodyAhead = {})
        : m_stillWanted(stillWanted), m_waits(waits), m_nobodyAhead(nobodyAhead), m_limit(Turn::waitLimit()), m_since(sinceStart())
    {
    }

    // After a look that found the waiter behind another, or that could not read
    // the line: whether it waits on; else false with the failure and why.
    bool goesOn(const LineLook &look, Turn::Failure *failure, QString *why)
    {
        const std::chrono::nanoseconds now = sinceStart();
        if (look.unreadable.isEmpty()) {
            if (!m_seen || look.holder != m_holder) {
                m_seen = true;
                m_holder = look.holder;
                m_seenAt = now;
                if (m_waits) m_waits();
            }
            m_since = look.record && look.record->takenAt <= now ? look.record->takenAt : m_seenAt;
        }
        if (m_stillWanted && !m_stillWanted()) {
            *failure = Turn::Failure::NotWanted;
            *why = QStringLiteral("the request was given up while it waited for its turn: its caller has gone away");
            return false;
        }
        if (now - m_since < m_limit) return true;
        const QString seconds = QString::number(double(m_limit.count()) / 1000.0);
        *failure = Turn::Failure::TimedOut;
        if (!look.unreadable.isEmpty()) *why = look.unreadable;
        else if (!look.holder && !m_nobodyAhead.isEmpty()) *why = m_nobodyAhead.arg(seconds);
        else *why = QStringLiteral("another copy into root's folders kept the turn for longer than %1 seconds").arg(seconds);
        return false;
    }

private:
    std::function<bool()> m_stillWanted;
    std::function<void()> m_waits;
    QString m_nobodyAhead;
    std::chrono::milliseconds m_limit;
    bool m_seen = false;                  // whether a look could read the line
    std::optional<quint64> m_holder;      // who had the turn at the last look that could
    std::chrono::nanoseconds m_seenAt{0}; // when this waiter first saw it have the turn
    std::chrono::nanoseconds m_since;     // when the wait's count began
};

} // namespace

std::chrono::milliseconds Turn::waitLimit() { return Platform::Clock::shorterLimitFromEnvironment("VELKORA_TURN_WAIT_LIMIT", kWaitLimit); }
std::chrono::milliseconds Turn::holdLimit() { return Platform::Clock::shorterLimitFromEnvironment("VELKORA_TURN_HOLD_LIMIT", kHoldLimit); }

Turn::Turn(const std::function<bool()> &stillWanted, const std::function<void()> &waits)
{
    if (turnsHeld > 0) {
        ++turnsHeld;
        return;
    }
    ++waitingForTurn;
    LineWait wait(stillWanted, waits);
    TurnFiles files;
    if (!openTurnFiles(&files, &m_why)) m_failure = Failure::NoLock;
    // The next number, one above the highest there, taken and locked under the lock
    // of the turns, which the tools hold only for that (no line can be read meanwhile).
    quint64 number = 0;
    while (m_failure == Failure::None) {
        if (::flock(files.lock.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_failure = Failure::NoLock;
            m_why = QStringLiteral("the lock of the copies into root's folders cannot be taken: ") + errorText(errno);
        } else if (wait.goesOn({QStringLiteral("the lock of the copies into root's folders is held"), {}, {}}, &m_failure, &m_why)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (m_failure == Failure::None) {
        std::vector<quint64> numbers;
        size_t names = 0;
        if (const int error = numbersInLine(files, &numbers, &names)) {
            m_failure = Failure::NoLock;
            m_why = QStringLiteral("the turns of the copies into root's folders cannot be read: ") + errorText(error);
        }
        for (const quint64 taken : numbers) number = qMax(number, taken);
        // A number never wraps round to below those held: where the highest one
        // there is the highest there can be (only root makes numbers, one above
        // another, so never in practice), the asker is refused.
        constexpr quint64 kHighest = std::numeric_limits<quint64>::max();
        if (m_failure == Failure::None && number == kHighest) {
            m_failure = Failure::NoLock;
            m_why = QStringLiteral("no number in the turns of the copies into root's folders: the highest was given");
        }
        // A name that something else there already has is passed over for the
        // next; there are no more of those than the names listed.
        m_number = -1;
        for (size_t tries = 0; m_failure == Failure::None && m_number < 0 && tries <= names && number < kHighest; ++tries) {
            m_name = numberName(++number);
            const QByteArray encoded = QFile::encodeName(m_name);
            m_number = ::openat(files.numbers.get(), encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (m_number < 0 && errno != EEXIST) break;
        }
        if (m_failure == Failure::None && (m_number < 0 || ::flock(m_number, LOCK_EX | LOCK_NB) != 0)) {
            m_failure = Failure::NoLock;
            m_why = QStringLiteral("no number in the turns of the copies into root's folders: ") + errorText(errno);
        }
        ::flock(files.lock.get(), LOCK_UN);
    }
    // The turn is had once no lower number is held, as a look that could read the line shows.
    while (m_failure == Failure::None) {
        const LineLook look = lookAtLine(files, number);
        if (look.unreadable.isEmpty() && !look.holder) break;
        if (wait.goesOn(look, &m_failure, &m_why)) std::this_thread::sleep_for(kTurnPoll);
    }
    --waitingForTurn;
    if (m_failure != Failure::None) {
        if (m_number >= 0) {
            ::unlinkat(files.numbers.get(), QFile::encodeName(m_name).constData(), 0);
            ::close(m_number);
        }
        m_number = -1;
        return;
    }
    // Its record, for the waiters behind it (without it, they count from when they
    // see it take the turn).
    const QByteArray record = recordText();
    const ssize_t recorded = ::pwrite(m_number, record.constData(), size_t(record.size()), 0);
    Q_UNUSED(recorded);
    m_numbers = files.numbers.release();
    m_outermost = true;
    ++turnsHeld;
    turnHoldLimit = holdLimit();
    turnHeldUntil = SteadyClock::now() + turnHoldLimit;
}

Turn::~Turn()
{
    if (m_failure != Failure::None) return;
    --turnsHeld;
    if (!m_outermost) return;
    // The number goes back before its file is closed, so no asker finds it unheld.
    ::unlinkat(m_numbers, QFile::encodeName(m_name).constData(), 0);
    ::close(m_number);
    ::close(m_numbers);
    // What was staged is cleared once the next copy may go on.
    for (const std::function<void()> &clear : std::exchange(clearedAfterTurn, {})) clear();
}

int Turn::waiting() { return waitingForTurn.load(); }

std::chrono::milliseconds Turn::holdLeft()
{
    if (turnsHeld == 0) return std::chrono::milliseconds(-1);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(turnHeldUntil - SteadyClock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

QString Turn::keptTooLong()
{
    if (holdLeft().count() != 0) return {};
    return QStringLiteral("its turn at copying into root's folders was kept for the %1 seconds a turn may be kept")
        .arg(double(turnHoldLimit.count()) / 1000.0);
}

namespace {

// The threads of this process that hold or wait for the place of a user, in the
// order they asked.
struct UserLine {
    std::mutex mutex;
    std::condition_variable changed;
    quint64 lastTicket = 0;
    std::unordered_map<uid_t, std::deque<quint64>> waiting;
};

UserLine &userLine()
{
    static UserLine line;
    return line;
}

} // namespace

UserPlace::UserPlace(uid_t user, const std::function<bool()> &stillWanted, const std::function<void()> &waits) : m_user(user)
{
    LineWait wait(stillWanted, waits,
                  QStringLiteral("another request of the same user kept its place in the line of the turns for longer than %1 seconds"));
    std::optional<TurnFiles> files;   // opened once the place is waited for
    QString unopened;
    UserLine &line = userLine();
    std::unique_lock<std::mutex> lock(line.mutex);
    m_ticket = ++line.lastTicket;
    line.waiting[user].push_back(m_ticket);
    while (line.waiting[user].front() != m_ticket) {
        lock.unlock();
        if (!files && !openTurnFiles(&files.emplace(), &unopened)) files->numbers.reset();
        const LineLook look = files->numbers.isOpen() ? lookAtLine(*files, std::nullopt) : LineLook{unopened, {}, {}};
        Turn::Failure failure = Turn::Failure::None;
        const bool waitsOn = wait.goesOn(look, &failure, &m_why);
        lock.lock();
        if (!waitsOn) {
            std::deque<quint64> &queue = line.waiting[user];
            queue.erase(std::find(queue.begin(), queue.end(), m_ticket));
            if (queue.empty()) line.waiting.erase(user);
            line.changed.notify_all();
            return;
        }
        line.changed.wait_for(lock, kTurnPoll);
    }
    m_held = true;
}

UserPlace::~UserPlace()
{
    if (!m_held) return;
    UserLine &line = userLine();
    const std::lock_guard<std::mutex> lock(line.mutex);
    std::deque<quint64> &queue = line.waiting[m_user];
    queue.pop_front();
    if (queue.empty()) line.waiting.erase(m_user);
    line.changed.notify_all();
}

int UserPlace::waiting(uid_t user)
{
    UserLine &line = userLine();
    const std::lock_guard<std::mutex> lock(line.mutex);
    const auto found = line.waiting.find(user);
    return found == line.waiting.end() ? 0 : int(found->second.size());
}

struct TurnWatch::State {
    pid_t process = 0;
    std::chrono::milliseconds margin{0};
    TurnFiles files;
    QString unopened;
    bool seen = false;                    // whether a look could read the line
    std::optional<quint64> holder;        // who had the turn at the last look that could
    bool processHolds = false;            // whether that is the process watched
    std::chrono::nanoseconds since{0};    // when the watcher saw it take the turn (or began to watch)
};

TurnWatch::TurnWatch(pid_t process, std::chrono::milliseconds margin) : m_state(std::make_unique<State>())
{
    m_state->process = process;
    m_state->margin = margin;
    m_state->since = sinceStart();
    if (!openTurnFiles(&m_state->files, &m_state->unopened)) m_state->files.numbers.reset();
}

TurnWatch::~TurnWatch() = default;

QString TurnWatch::overdue()
{
    State &s = *m_state;
    const LineLook look = s.files.numbers.isOpen() ? lookAtLine(s.files, std::nullopt) : LineLook{s.unopened, {}, {}};
    const std::chrono::nanoseconds now = sinceStart();
    if (look.unreadable.isEmpty()) {
        if (!s.seen || look.holder != s.holder) {
            s.seen = true;
            s.holder = look.holder;
            s.processHolds = false;
            s.since = now;
        }
        if (look.record && look.record->process == s.process) s.processHolds = true;
    }
    if (now - s.since < (s.processHolds ? Turn::holdLimit() : Turn::waitLimit()) + s.margin) return {};
    return s.processHolds ? QStringLiteral("it kept its turn past the time a turn may be kept")
                          : QStringLiteral("it waited for its turn past the time a wait may last");
}

std::function<bool()> askedNowAndThen(const std::function<bool()> &stillWanted)
{
    if (!stillWanted) return {};
    struct Looks {
        std::optional<SteadyClock::time_point> last;
        bool wanted = true;
    };
    return [stillWanted, looks = std::make_shared<Looks>()] {
        const auto now = SteadyClock::now();
        if (looks->wanted && (!looks->last || now - *looks->last >= kLookInterval)) {
            looks->last = now;
            looks->wanted = stillWanted();
        }
        return looks->wanted;
    };
}

namespace {

// Removes the folder of the name in the open folder, and all it holds, where it
// is still the item of the identity and this user's (a number another item may
// have been given since), reached without a link: what it holds through the
// folder itself, then the folder, which is removed only empty. 0, ENOENT where
// it is gone, ESTALE where another item has its name now, or the system's
// error number.
int removeSameItem(int folder, const QByteArray &name, const Platform::FileIdentity &identity)
{
    struct stat st;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (Platform::identityOf(st) != identity || st.st_uid != ::geteuid()) return ESTALE;
    if (S_ISDIR(st.st_mode)) {
        const Platform::Descriptor opened(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened.isOpen()) return errno;
        if (::fstat(opened.get(), &st) != 0) return errno;
        if (Platform::identityOf(st) != identity) return ESTALE;
        std::vector<std::string> names;
        if (const int error = Platform::namesInFolder(opened.get(), &names)) return error;
        for (const std::string &inside : names)
            if (const int error = Platform::removeItemTreeAt(opened.get(), QFile::decodeName(QByteArray::fromStdString(inside))))
                return error;
        return ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
    }
    return ::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

// Runs the clearing once the calling thread's turn has ended, at once where it holds none.
void afterTurn(std::function<void()> clear)
{
    if (turnsHeld == 0) clear();
    else clearedAfterTurn.push_back(std::move(clear));
}

// The record of a staging folder: "<device> <inode>\n<path>\n".
QByteArray stagingRecordOf(const Platform::FileIdentity &identity, const QByteArray &path)
{
    return QByteArray::number(identity.device) + ' ' + QByteArray::number(identity.inode) + '\n' + path + '\n';
}

bool readStagingRecord(const QByteArray &bytes, Platform::FileIdentity *identity, QByteArray *path)
{
    const qsizetype line = bytes.indexOf('\n');
    if (line < 0 || !bytes.endsWith('\n')) return false;
    const QList<QByteArray> numbers = bytes.left(line).split(' ');
    bool device = false;
    bool inode = false;
    if (numbers.size() != 2) return false;
    identity->device = numbers[0].toULongLong(&device);
    identity->inode = numbers[1].toULongLong(&inode);
    *path = bytes.mid(line + 1, bytes.size() - line - 2);
    return device && inode && path->startsWith('/') && !path->endsWith('/');
}

// The path of the open item, as the system names it now.
QByteArray pathOfDescriptor(int descriptor)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(Platform::descriptorPath(descriptor).constData(), buffer, sizeof buffer);
    return n > 0 && size_t(n) < sizeof buffer ? QByteArray(buffer, qsizetype(n)) : QByteArray();
}

} // namespace

Staging::Staging(int parent, const QString &prefix) : m_parent(parent)
{
    QString why;
    const Platform::Descriptor records(openToolsSubfolder("Staging", &why));
    if (!records.isOpen()) {
        m_why = QStringLiteral("no record of staging folders: ") + why;
        return;
    }
    const QByteArray parentPath = pathOfDescriptor(parent);
    if (parentPath.isEmpty()) {
        m_why = QStringLiteral("the folder to stage in cannot be named: ") + errorText(errno);
        return;
    }
    static std::atomic<quint64> made{0};
    const QString stem = prefix + QString::number(::getpid()) + QLatin1Char('-');
    Platform::Descriptor folder;
    for (int attempt = 0; attempt < 16 && !folder.isOpen(); ++attempt) {
        m_name = stem + QString::number(QRandomGenerator::system()->generate64(), 36);
        const QByteArray name = QFile::encodeName(m_name);
        if (::mkdirat(parent, name.constData(), 0700) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        folder.reset(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    struct stat st;
    if (!folder.isOpen() || ::fstat(folder.get(), &st) != 0) {
        m_why = QFile::decodeName(parentPath) + QStringLiteral(": no staging folder: ") + errorText(errno);
        return;
    }
    const Platform::FileIdentity identity{quint64(st.st_dev), quint64(st.st_ino)};
    const QByteArray encodedName = QFile::encodeName(m_name);
    const QByteArray path = (parentPath == "/" ? QByteArray() : parentPath) + '/' + encodedName;
    // The record is written whole under a hidden name, locked, and only then given its
    // name: a clearing finds every record locked or complete.
    const QString recordName = QStringLiteral("%1-%2-%3").arg(::getpid()).arg(++made).arg(QRandomGenerator::system()->generate64(), 0, 36);
    const QByteArray hidden = QFile::encodeName(QLatin1Char('.') + recordName);
    Platform::Descriptor record(::openat(records.get(), hidden.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool recorded = record.isOpen() && ::flock(record.get(), LOCK_EX | LOCK_NB) == 0
                          && Platform::writeAllBytes(record.get(), stagingRecordOf(identity, path))
                          && ::renameat(records.get(), hidden.constData(), records.get(), QFile::encodeName(recordName).constData()) == 0;
    if (!recorded || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        m_why = QFile::decodeName(path) + QStringLiteral(": the staging folder cannot be recorded: ") + errorText(errno);
        if (record.isOpen()) ::unlinkat(records.get(), hidden.constData(), 0);
        removeSameItem(parent, encodedName, identity);
        return;
    }
    m_folder = folder.release();
    m_record = record.release();
    m_path = QFile::decodeName(path);
    m_recordName = recordName;
    m_identity = identity;
}

Staging::~Staging()
{
    if (m_folder < 0) return;
    ::close(m_folder);
    const auto parent = std::make_shared<Platform::Descriptor>(::fcntl(m_parent, F_DUPFD_CLOEXEC, 0));
    const auto record = std::make_shared<Platform::Descriptor>(m_record);
    afterTurn([parent, record, name = QFile::encodeName(m_name), identity = m_identity, recordName = QFile::encodeName(m_recordName)] {
        // What could not be removed stays recorded, for the tools to clear once
        // this process has ended.
        const int error = parent->isOpen() ? removeSameItem(parent->get(), name, identity) : errno;
        QString why;
        const Platform::Descriptor records(openToolsSubfolder("Staging", &why));
        if ((error == 0 || error == ENOENT || error == ESTALE) && records.isOpen()) ::unlinkat(records.get(), recordName.constData(), 0);
    });
}

QStringList clearStagingLeftBehind(const std::vector<Platform::FileIdentity> &kept)
{
    QString why;
    const Platform::Descriptor records(openToolsSubfolder("Staging", &why));
    if (!records.isOpen()) return {QStringLiteral("could not look for what was left behind: the records of staging folders: ") + why};
    std::vector<std::string> names;
    if (const int error = Platform::namesInFolder(records.get(), &names))
        return {QStringLiteral("could not look for what was left behind: ") + errorText(error)};
    QStringList lines;
    const Platform::Descriptor top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string &name : names) {
        // A record being written, or another's than a tool's.
        if (name.empty() || name[0] == '.') continue;
        const Platform::Descriptor record(::openat(records.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // Held by its maker, which still runs, or not to be read: it stays.
        if (!record.isOpen() || !onlyThisUsers(record.get(), false) || ::flock(record.get(), LOCK_EX | LOCK_NB) != 0) continue;
        QByteArray bytes(4096, '\0');
        const ssize_t n = ::pread(record.get(), bytes.data(), size_t(bytes.size()), 0);
        Platform::FileIdentity identity;
        QByteArray path;
        if (n <= 0 || !readStagingRecord(bytes.left(n), &identity, &path)) {
            lines << QStringLiteral("dropped a record of a staging folder that cannot be read: ")
                         + QFile::decodeName(QByteArray::fromStdString(name));
            ::unlinkat(records.get(), name.c_str(), 0);
            continue;
        }
        const QString at = QFile::decodeName(path);
        if (std::find(kept.begin(), kept.end(), identity) != kept.end()) {
            lines << QStringLiteral("left %1 as it is: it holds a bundle an interrupted swap moved aside, whose journal stays").arg(at);
            continue;
        }
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folderPath = path.left(slash);
        const Platform::Descriptor folder(folderPath.isEmpty() ? ::dup(top.get())
                                                               : Platform::openBeneath(top.get(), QFile::decodeName(folderPath.mid(1)),
                                                                                       O_RDONLY | O_DIRECTORY));
        const int error = folder.isOpen() ? removeSameItem(folder.get(), path.mid(slash + 1), identity) : errno;
        if (error == 0) lines << QStringLiteral("removed what was left behind at ") + at;
        else if (error == ESTALE) lines << QStringLiteral("left %1 as it is: it is no longer the folder staged there").arg(at);
        else if (error != ENOENT) {
            lines << QStringLiteral("could not remove what was left behind at %1: %2").arg(at, errorText(error));
            continue;
        }
        ::unlinkat(records.get(), name.c_str(), 0);
    }
    return lines;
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
