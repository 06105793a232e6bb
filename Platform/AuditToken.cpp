#include "Platform/AuditToken.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace Platform {

namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

QByteArray procPath(pid_t pid, const char *entry) { return "/proc/" + QByteArray::number(pid) + '/' + entry; }

FileIdentity identityOf(const struct stat &st) { return {quint64(st.st_dev), quint64(st.st_ino)}; }

} // namespace

std::optional<FileIdentity> fileIdentity(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return identityOf(st);
}

AuditToken::~AuditToken()
{
    if (m_pidfd >= 0) ::close(m_pidfd);
}

std::unique_ptr<AuditToken> AuditToken::ofConnection(int socket, QString *why)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
        *why = QStringLiteral("no credentials: ") + errnoText();
        return nullptr;
    }
    std::unique_ptr<AuditToken> token(new AuditToken);
    token->m_pid = credentials.pid;
    token->m_uid = credentials.uid;
    token->m_gid = credentials.gid;
    // The process that connected, held from now on: by the socket's own record
    // where the system keeps one, else by its number (and what is read under the
    // number is the held process's only when it still runs afterwards).
    length = sizeof(token->m_pidfd);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &token->m_pidfd, &length) != 0) {
        token->m_pidfd = -1;
        if (errno == ENOPROTOOPT || errno == EINVAL) token->m_pidfd = int(::syscall(SYS_pidfd_open, credentials.pid, 0));
    }
    if (token->m_pidfd < 0) {
        *why = QStringLiteral("pid %1 user %2: its process cannot be held: %3").arg(credentials.pid).arg(credentials.uid).arg(errnoText());
        return nullptr;
    }
    return token;
}

bool AuditToken::isRunning() const { return ::syscall(SYS_pidfd_send_signal, m_pidfd, 0, nullptr, 0) == 0; }

std::optional<FileIdentity> AuditToken::executable() const
{
    // Through the process's own handle of the file, not the path it shows.
    const int fd = ::open(procPath(m_pid, "exe").constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0;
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
        if (theirs.st_dev != ours.st_dev || theirs.st_ino != ours.st_ino) {
            *why = QStringLiteral("it runs in another %1 namespace").arg(QString::fromLatin1(kind + 3));
            return false;
        }
    }
    return true;
}

} // namespace Platform
