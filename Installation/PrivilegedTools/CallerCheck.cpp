#include "Installation/PrivilegedTools/CallerCheck.h"

#include "Platform/XPCConnection.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace CallerCheck {

namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

QByteArray procPath(pid_t pid, const char *entry) { return "/proc/" + QByteArray::number(pid) + '/' + entry; }

// The process of the pidfd has not ended.
bool isRunning(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0; }

// The device and inode of the file the process executes, through its own handle.
bool executableOf(pid_t pid, struct stat *st)
{
    const int fd = ::open(procPath(pid, "exe").constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fstat(fd, st) == 0;
    ::close(fd);
    return ok;
}

// The process lives in this process's user and mount namespaces.
bool sharesNamespaces(pid_t pid, QString *why)
{
    for (const char *kind : {"ns/user", "ns/mnt"}) {
        struct stat theirs;
        struct stat ours;
        if (::stat(procPath(pid, kind).constData(), &theirs) != 0 || ::stat(procPath(::getpid(), kind).constData(), &ours) != 0) {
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

} // namespace

Caller::~Caller()
{
    if (m_pidfd >= 0) ::close(m_pidfd);
}

bool passCredentials(int socket)
{
    const int on = 1;
    return ::setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0;
}

std::unique_ptr<Caller> identify(int socket, const Policy &policy, QString *why)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
        *why = QStringLiteral("no credentials: ") + errnoText();
        return nullptr;
    }
    // The reason names the process and its user.
    const auto refuse = [&](const QString &text) {
        *why = QStringLiteral("pid %1 user %2: %3").arg(credentials.pid).arg(credentials.uid).arg(text);
        return nullptr;
    };
    if (!policy.users.contains(credentials.uid)) return refuse(QStringLiteral("its user is not allowed"));
    std::unique_ptr<Caller> caller(new Caller);
    caller->m_pid = credentials.pid;
    caller->m_uid = credentials.uid;
    caller->m_gid = credentials.gid;
    // The process that connected, held from now on: by the socket's own record
    // where the system keeps one, else by its number (and what is read under the
    // number is the held process's only when it still runs afterwards).
    length = sizeof(caller->m_pidfd);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &caller->m_pidfd, &length) != 0) {
        caller->m_pidfd = -1;
        if (errno == ENOPROTOOPT || errno == EINVAL) caller->m_pidfd = int(::syscall(SYS_pidfd_open, credentials.pid, 0));
    }
    if (caller->m_pidfd < 0) return refuse(QStringLiteral("its process cannot be held: ") + errnoText());
    struct stat executable;
    if (!executableOf(credentials.pid, &executable)) return refuse(QStringLiteral("its executable cannot be read: ") + errnoText());
    QString namespaces;
    if (!sharesNamespaces(credentials.pid, &namespaces)) return refuse(namespaces);
    if (!isRunning(caller->m_pidfd)) return refuse(QStringLiteral("it has ended"));
    bool known = false;
    for (const QString &allowed : policy.executables) {
        struct stat st;
        if (!Platform::isRootControlledFile(allowed) || ::stat(QFile::encodeName(allowed).constData(), &st) != 0) continue;
        if (st.st_dev == executable.st_dev && st.st_ino == executable.st_ino) known = true;
    }
    if (!known) return refuse(QStringLiteral("it runs no allowed executable (one that only root can change)"));
    caller->m_exeDevice = executable.st_dev;
    caller->m_exeInode = executable.st_ino;
    // Bytes written before the greeting may come from the program that ran in the
    // process before the allowed one.
    int waiting = 0;
    if (::ioctl(socket, FIONREAD, &waiting) != 0 || waiting != 0) return refuse(QStringLiteral("it wrote before it was greeted"));
    return caller;
}

bool isStillTheCaller(const Caller &caller, pid_t writer, QString *why)
{
    if (writer != caller.m_pid) {
        *why = writer ? QStringLiteral("the request was written by process %1").arg(writer)
                      : QStringLiteral("the request's writer is unknown");
        return false;
    }
    struct stat executable;
    if (!executableOf(caller.m_pid, &executable) || executable.st_dev != caller.m_exeDevice
        || executable.st_ino != caller.m_exeInode) {
        *why = QStringLiteral("it runs another executable now");
        return false;
    }
    if (!sharesNamespaces(caller.m_pid, why)) return false;
    if (!isRunning(caller.m_pidfd)) {
        *why = QStringLiteral("it has ended");
        return false;
    }
    return true;
}

} // namespace CallerCheck
