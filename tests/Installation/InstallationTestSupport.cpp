/*
 * Lets installation tests watch other processes from outside and create file system conditions
 * that seldom arise alone. Open files are read from /proc, and the line of turns follows from
 * them: a process is in it while it holds a file below the turns folder open for writing, and the
 * first such file by name marks the turn. Small volumes are mounted in a mount namespace entered
 * once per process, and held openings are answered by a listener thread; both depend on system
 * rights, so a test must ask active() before relying on them.
 */
#include "tests/Installation/InstallationTestSupport.h"

#include "Installation/PrivilegedTools/HelperNames.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace InstallationTestSupport {

void useBuiltTools()
{
    marlo::setDefaultString(QStringLiteral("DittoToolPath"), QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/ditto"));
    marlo::setDefaultString(QStringLiteral("TarToolPath"), QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/tar"));
    marlo::setDefaultString(QStringLiteral("CodesignToolPath"), QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/codesign"));
}

int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

QStringList treeOf(const QString &folder)
{
    QStringList paths;
    const QDir root(folder);
    // System is needed for broken links and special files, Hidden for dot names. Linked folders
    // below are listed but not entered, since FollowSymlinks is not given.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) paths << root.relativeFilePath(it.next());
    paths.sort();
    return paths;
}

} // namespace InstallationTestSupport

namespace InstallationTestSupport {

QString turnLockPath()
{
    return Platform::macPath(QStringLiteral("/Library/Application Support/") + HelperNames::label() + QStringLiteral("/copies.lock"));
}

QString turnsFolderPath() { return QFileInfo(turnLockPath()).absolutePath() + QStringLiteral("/Turns"); }

namespace {

// Whether the process's descriptor may write (its file's flags, as the system shows them).
bool writes(qint64 pid, const QString &fd)
{
    QFile info(QStringLiteral("/proc/%1/fdinfo/").arg(pid) + fd);
    if (!info.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (!line.startsWith("flags:")) continue;
        bool number = false;
        // The number is octal: 0100002 masked with O_ACCMODE leaves 2, O_RDWR, which counts as
        // writing. Text that does not parse counts as not writing.
        const int flags = line.mid(6).trimmed().toInt(&number, 8);
        return number && (flags & O_ACCMODE) != O_RDONLY;
    }
    return false;
}

// The files the process holds open that it may write, by their paths: the
// numbers of the line of the turns that the askers hold (the others that look
// at the line open a number only to read it, for a moment).
QStringList filesHeldOpen(qint64 pid)
{
    QStringList files;
    const QString descriptors = QStringLiteral("/proc/%1/fd").arg(pid);
    // Descriptors are links whose targets may be no path at all, such as a pipe, and QDir lists
    // those only with System. A process that has ended or may not be inspected gives an empty
    // list.
    for (const QString &fd : QDir(descriptors).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!writes(pid, fd)) continue;
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(descriptors + QLatin1Char('/') + fd).constData(), target, sizeof target);
        if (n > 0) files << QFile::decodeName(QByteArray(target, n));
    }
    return files;
}

QList<qint64> processes()
{
    QList<qint64> pids;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (number) pids << pid;
    }
    return pids;
}

} // namespace

QList<qint64> processesInTheLineOfTurns()
{
    const QString canonical = QFileInfo(turnsFolderPath()).canonicalFilePath();
    // /proc shows resolved paths, so the folder must be canonical too. With a missing folder the
    // prefix would become a bare slash and match every process with a writable file open.
    if (canonical.isEmpty()) return {};
    const QString folder = canonical + QLatin1Char('/');
    QList<qint64> waiting;
    for (const qint64 pid : processes()) {
        if (pid == ::getpid()) continue;
        const QStringList files = filesHeldOpen(pid);
        if (std::any_of(files.begin(), files.end(), [&](const QString &file) { return file.startsWith(folder); })) waiting << pid;
    }
    return waiting;
}

qint64 turnHolder()
{
    const QString folder = QFileInfo(turnsFolderPath()).canonicalFilePath();
    if (folder.isEmpty()) return 0;
    QStringList numbers = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    numbers.sort();
    QMap<QString, qint64> holders;   // a number's file, by the process that holds it
    for (const qint64 pid : processes())
        for (const QString &file : filesHeldOpen(pid))
            if (file.startsWith(folder + QLatin1Char('/'))) holders.insert(QFileInfo(file).fileName(), pid);
    // Files nobody holds are passed over: with 1 left behind, 2 held by process 500 and 3 by 600,
    // the answer is 500.
    for (const QString &number : numbers)
        if (holders.contains(number)) return holders.value(number);
    return 0;
}

namespace {

bool waitUntil(qint64 pid, const std::function<bool()> &holds)
{
    // 3000 rounds of 10 ms give the 30 seconds, plus the time the checks take. The condition is
    // tested before the process's existence; signal 0 sends nothing and only asks whether the
    // process can be signalled.
    for (int i = 0; i < 3000; ++i) {
        if (holds()) return true;
        if (::kill(pid_t(pid), 0) != 0) return false;
        ::usleep(10000);
    }
    return false;
}

} // namespace

bool waitUntilHasTurn(qint64 pid)
{
    return waitUntil(pid, [&] { return turnHolder() == pid; });
}

bool waitUntilInTheLineOfTurns(qint64 pid)
{
    return waitUntil(pid, [&] { return processesInTheLineOfTurns().contains(pid); });
}

bool holdsOpen(qint64 pid, const QString &path)
{
    // Unlike the line of turns, this counts descriptors open only for reading too. A path that
    // does not exist has no canonical form and is reported as not held.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString descriptors = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(descriptors).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(descriptors + QLatin1Char('/') + fd).constData(), target, sizeof target);
        if (n > 0 && !canonical.isEmpty() && QFile::decodeName(QByteArray(target, n)) == canonical) return true;
    }
    return false;
}

QList<qint64> processesHoldingOpen(const QString &path)
{
    QList<qint64> holders;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (number && pid != ::getpid() && holdsOpen(pid, path)) holders << pid;
    }
    return holders;
}

bool waitUntilHoldsOpen(qint64 pid, const QString &path)
{
    for (int i = 0; i < 3000; ++i) {
        if (holdsOpen(pid, path)) return true;
        if (::kill(pid_t(pid), 0) != 0) return false;
        ::usleep(10000);
    }
    return false;
}

VolumeFree freeOn(const QString &path)
{
    struct statvfs st;
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {qint64(st.f_bavail) * qint64(st.f_frsize), qint64(st.f_favail)};
}

bool fillInodesDownTo(const QString &folder, qint64 inodes)
{
    // The folder takes an inode itself, before the first count. From 10 free inodes with a target
    // of 3, the folder leaves 9 and six files follow.
    if (!QDir().mkdir(folder)) return false;
    for (qint64 n = 0;; ++n) {
        const qint64 free = freeOn(folder).inodes;
        if (free == inodes) return true;
        // A failed reading is -1, so it ends the loop here for a target of zero or more.
        if (free < inodes) return false;
        QFile file(folder + QLatin1Char('/') + QString::number(n));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    }
}

void chownTree(const QString &path, uint ownerID, uint groupID)
{
    ::lchown(QFile::encodeName(path).constData(), ownerID, groupID);
    for (const QString &entry : treeOf(path))
        ::lchown(QFile::encodeName(path + QLatin1Char('/') + entry).constData(), ownerID, groupID);
}

TestSupport::ProcessResult runProbeAsNobody(const QStringList &arguments, const QString &home)
{
    // Changing the group alone would keep the caller's supplementary groups, so they are cleared
    // as well. Neither home nor its tmp folder is made here; the caller has to prepare them for
    // user 65534.
    return TestSupport::runProgram(QStringLiteral("/usr/bin/setpriv"),
                                   QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                               QStringLiteral("--clear-groups"),
                                               TestSupport::probePath(QStringLiteral("installation_probe"))}
                                       + arguments,
                                   {QStringLiteral("HOME=") + home, QStringLiteral("TMPDIR=") + home + QStringLiteral("/tmp"),
                                    QStringLiteral("VELKORA_TEST_TMP")});
}

namespace {

// Enters a mount namespace of the process's own, once; mounts made there are
// never seen outside it.
bool privateMountNamespace()
{
    // The static keeps the first result, a failure included. unshare moves the calling thread, and
    // threads and children it starts later follow it. Making every mount private stops new ones
    // from spreading back to the namespace left behind.
    static const bool entered = ::unshare(CLONE_NEWNS) == 0
                                && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return entered;
}

} // namespace

SmallVolume::SmallVolume(qint64 bytes, qint64 inodes, const QString &at)
    : m_path(at.isEmpty() ? TestSupport::makeTempDir(QStringLiteral("volume")) : at)
{
    QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    // Zero leaves the limit to the kernel. The volume's own root folder takes one of the given
    // inodes.
    if (inodes > 0) options += ",nr_inodes=" + QByteArray::number(inodes);
    // Without the private namespace the mount is not tried, as it would show in the whole system.
    m_active = privateMountNamespace()
               && ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
}

SmallVolume::~SmallVolume()
{
    if (m_active) ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

} // namespace InstallationTestSupport

namespace InstallationTestSupport {

HeldOpening::HeldOpening(const QString &file, pid_t opener, std::function<void()> meanwhile, const QString &untouchable)
    : m_opener(opener), m_meanwhile(std::move(meanwhile))
{
    struct stat fileStat, untouchableStat;
    if (::stat(QFile::encodeName(file).constData(), &fileStat) != 0
        || (!untouchable.isEmpty() && ::stat(QFile::encodeName(untouchable).constData(), &untouchableStat) != 0)
        || ::pipe2(m_stop, O_CLOEXEC) != 0)
        return;
    // Device and inode still identify the item after `meanwhile` has renamed it or put another in
    // its place.
    m_fileDevice = fileStat.st_dev;
    m_fileInode = fileStat.st_ino;
    if (!untouchable.isEmpty()) {
        m_untouchableDevice = untouchableStat.st_dev;
        m_untouchableInode = untouchableStat.st_ino;
    }
    // Permission events need a group of the content class or higher; a plain notification group
    // cannot hold an opening.
    const int group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (group < 0) return;
    // The marks are on the items themselves, wherever their names go.
    if (::fanotify_mark(group, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, QFile::encodeName(file).constData()) != 0
        || (!untouchable.isEmpty()
            && ::fanotify_mark(group, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, QFile::encodeName(untouchable).constData()) != 0)) {
        ::close(group);
        return;
    }
    // Reached only with all marks in place. It must be set before the thread starts, because
    // listen() reads it without a lock.
    m_group = group;
    m_listener = std::thread([this] { listen(); });
}

HeldOpening::~HeldOpening()
{
    if (m_listener.joinable()) {
        // The byte wakes poll, and the join has to come before the group and the pipe are closed,
        // since the thread uses both.
        if (::write(m_stop[1], "x", 1) < 0) {}
        m_listener.join();
    }
    // Closing the group lets every opening still held go on.
    if (m_group >= 0) ::close(m_group);
    for (const int fd : m_stop)
        if (fd >= 0) ::close(fd);
}

void HeldOpening::listen()
{
    alignas(struct fanotify_event_metadata) char buffer[4096];
    for (;;) {
        struct pollfd fds[2] = {{m_group, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        const ssize_t n = ::read(m_group, buffer, sizeof buffer);
        if (n <= 0) continue;
        auto *event = reinterpret_cast<struct fanotify_event_metadata *>(buffer);
        for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            // An overflow of the event queue comes without a descriptor and needs no answer.
            if (event->fd < 0) continue;
            struct stat st;
            if (event->pid == m_opener && ::fstat(event->fd, &st) == 0) {
                if (st.st_dev == m_fileDevice && st.st_ino == m_fileInode && !m_held) {
                    // Runs on this thread while the opener waits. It must not open a marked item,
                    // as only this thread could answer that opening. m_held is set after it, so
                    // held() means that `meanwhile` has finished.
                    m_meanwhile();
                    m_held = true;
                }
                if (m_untouchableInode != 0 && st.st_dev == m_untouchableDevice && st.st_ino == m_untouchableInode) m_untouchableOpened = true;
            }
            // The descriptor names the event being answered, so it is closed only afterwards.
            // Openings by other processes and of the untouchable item are allowed as well.
            const struct fanotify_response response{event->fd, FAN_ALLOW};
            if (::write(m_group, &response, sizeof response) < 0) {}
            ::close(event->fd);
        }
    }
}

} // namespace InstallationTestSupport
