/*
 * Ties a connected socket to the process behind it and reads facts about that process from /proc.
 * ofConnection() takes the peer's credentials and then a pidfd, and gives out a token only when it
 * has both. The later reads go by the process number, which the pidfd does not keep from being
 * used again, so a fact belongs to the held process only when isRunning() is still true after the
 * read. Files and namespaces are compared by device and inode, not by path.
 */
#include "Platform/AuditToken.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace Platform {

namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

QByteArray procPath(pid_t pid, const char *entry) { return "/proc/" + QByteArray::number(pid) + '/' + entry; }

} // namespace

FileIdentity identityOf(const struct stat &st) { return {quint64(st.st_dev), quint64(st.st_ino)}; }

std::optional<FileIdentity> fileIdentity(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return identityOf(st);
}

std::optional<PeerCredentials> peerCredentials(int socket)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    // The call itself succeeded, so errno is set by hand: ofConnection() builds its reason from
    // it. Linux reports 0 for a peer that has no number in the reader's pid namespace.
    if (credentials.pid <= 0) {
        errno = ESRCH;
        return std::nullopt;
    }
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

AuditToken::~AuditToken()
{
    if (m_pidfd >= 0) ::close(m_pidfd);
}

std::unique_ptr<AuditToken> AuditToken::ofConnection(int socket, QString *why)
{
    const std::optional<PeerCredentials> credentials = peerCredentials(socket);
    if (!credentials) {
        *why = QStringLiteral("no credentials: ") + errnoText();
        return nullptr;
    }
    std::unique_ptr<AuditToken> token(new AuditToken);
    token->m_pid = credentials->pid;
    token->m_uid = credentials->uid;
    token->m_gid = credentials->gid;
    // The process that connected, held from now on: by the socket's own record
    // where the system keeps one, else by its number (and what is read under the
    // number is the held process's only when it still runs afterwards).
    socklen_t length = sizeof(token->m_pidfd);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &token->m_pidfd, &length) != 0) {
        token->m_pidfd = -1;
        // Only these two errors lead to the second way; after another one errno still holds it for
        // the reason below. pidfd_open sets errno anew when it fails, for instance to ESRCH when
        // the process has already ended.
        if (errno == ENOPROTOOPT || errno == EINVAL) token->m_pidfd = int(::syscall(SYS_pidfd_open, credentials->pid, 0));
    }
    if (token->m_pidfd < 0) {
        *why = QStringLiteral("pid %1 user %2: its process cannot be held: %3").arg(credentials->pid).arg(credentials->uid).arg(errnoText());
        return nullptr;
    }
    return token;
}

// Signal 0 delivers nothing and only checks that the process can be signalled. Any failure counts
// as not running, a lack of permission included.
bool AuditToken::isRunning() const { return ::syscall(SYS_pidfd_send_signal, m_pidfd, 0, nullptr, 0) == 0; }

std::optional<FileIdentity> AuditToken::executable() const
{
    // Through the process's own handle of the file, not the path it shows.
    const int fd = ::open(procPath(m_pid, "exe").constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0;
    // close() may change errno, so the value from fstat() is kept and put back for the caller.
    const int error = errno;
    ::close(fd);
    if (!ok) {
        errno = error;
        return std::nullopt;
    }
    return identityOf(st);
}

bool AuditToken::sharesNamespacesWithThisProcess(QString *why) const
{
    for (const char *kind : {"ns/user", "ns/mnt"}) {
        struct stat theirs;
        struct stat ours;
        if (::stat(procPath(m_pid, kind).constData(), &theirs) != 0 || ::stat(procPath(::getpid(), kind).constData(), &ours) != 0) {
            *why = QStringLiteral("its namespaces cannot be read: ") + errnoText();
            return false;
        }
        // stat() followed the /proc links to the namespaces themselves, so equal device and inode
        // mean the same namespace. Adding 3 skips "ns/": "ns/mnt" is reported as "mnt".
        if (theirs.st_dev != ours.st_dev || theirs.st_ino != ours.st_ino) {
            *why = QStringLiteral("it runs in another %1 namespace").arg(QString::fromLatin1(kind + 3));
            return false;
        }
    }
    return true;
}

std::optional<pid_t> AuditToken::tracer() const
{
    QFile status(QString::fromLatin1(procPath(m_pid, "status")));
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("TracerPid:")) continue;
        bool ok = false;
        // "TracerPid:" is ten characters long, so what follows it is the number. One that does not
        // parse ends as unknown, not as 0, which would mean no tracer.
        const pid_t tracer = pid_t(line.mid(10).trimmed().toLongLong(&ok));
        if (ok) return tracer;
    }
    return std::nullopt;
}

std::optional<QStringList> AuditToken::environmentNames() const
{
    QFile environment(QString::fromLatin1(procPath(m_pid, "environ")));
    if (!environment.open(QIODevice::ReadOnly)) return std::nullopt;
    QStringList names;
    for (const QByteArray &entry : environment.readAll().split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        // Each entry ends with a NUL, so the last piece of the split is empty and dropped here, as
        // is an entry with no name before its "=". "PATH=/bin" yields "PATH".
        if (equals > 0) names << QString::fromLocal8Bit(entry.left(equals));
    }
    return names;
}

std::optional<QList<AuditToken::MappedFile>> AuditToken::executableMappings() const
{
    QFile maps(QString::fromLatin1(procPath(m_pid, "maps")));
    if (!maps.open(QIODevice::ReadOnly)) return std::nullopt;
    QList<MappedFile> files;
    // "start-end perms offset major:minor inode   path"
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1].size() < 3 || fields[1][2] != 'x') continue;
        // The path is cut from the raw line, since simplified() would merge runs of spaces inside
        // it.
        const qsizetype pathStart = line.indexOf('/');
        if (pathStart < 0 || fields[4] == "0") continue;   // anonymous, or a name without a file
        const QString path = QString::fromLocal8Bit(line.mid(pathStart));
        // Memory from memfd_create and System V segments can show a name with a slash and an
        // inode, and so pass the test above.
        if (path.startsWith(QLatin1String("/memfd:")) || path.startsWith(QLatin1String("/SYSV"))) continue;
        const QList<QByteArray> device = fields[3].split(':');
        MappedFile file;
        file.path = path;
        // The device numbers are hexadecimal: "08:01" becomes makedev(8, 1), the form that st_dev
        // has, so the identity can be compared with one from a stat.
        file.identity = {quint64(makedev(device.value(0).toUInt(nullptr, 16), device.value(1).toUInt(nullptr, 16))),
                         fields[4].toULongLong()};
        bool known = false;
        for (const MappedFile &f : std::as_const(files)) known = known || f.identity == file.identity;
        if (known) continue;
        // The mapped file itself, through the process's own handle of the mapping;
        // else at its path, when that is still the same file.
        struct stat st;
        const int mapped = ::open(procPath(m_pid, "map_files/" + fields[0]).constData(), O_PATH | O_CLOEXEC);
        // Another file may lie at the path by now, so its owner and mode count only when the
        // identity matches. A file that cannot be looked at is still listed, with inspected false.
        const bool found = mapped >= 0 ? ::fstat(mapped, &st) == 0
                                       : ::stat(QFile::encodeName(path).constData(), &st) == 0 && identityOf(st) == file.identity;
        if (mapped >= 0) ::close(mapped);
        if (found) {
            file.inspected = true;
            file.owner = st.st_uid;
            file.mode = st.st_mode;
        }
        files << file;
    }
    return files;
}

} // namespace Platform
