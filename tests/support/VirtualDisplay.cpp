#include "tests/support/VirtualDisplay.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// In the child between fork and exec: asks for `signal` when the parent ends,
// and ends at once when the parent has ended already.
void dieWithParent(pid_t parent, int signal)
{
    ::prctl(PR_SET_PDEATHSIG, signal);
    if (::getppid() != parent) ::_exit(127);
}

} // namespace

QByteArray startVirtualDisplay(pid_t *pid, QString *error)
{
    *pid = 0;
    const QByteArray program = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("Xvfb")));
    if (program.isEmpty()) {
        *error = QStringLiteral("Xvfb is needed (scripts/packages.txt)");
        return {};
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = QStringLiteral("no pipe for the display's number");
        return {};
    }
    // The server writes the number it picked on this descriptor. Without
    // -noreset it resets whenever its last client leaves (a test's own short
    // connections), and a program connecting at that moment is turned away.
    const QByteArray numberFd = QByteArray::number(fds[1]);
    const char *argv[] = {program.constData(), "-displayfd", numberFd.constData(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                          "-noreset", nullptr};
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        *error = QStringLiteral("could not start Xvfb");
        return {};
    }
    if (child == 0) {
        // SIGTERM lets the server remove its lock file and socket.
        dieWithParent(parent, SIGTERM);
        ::fcntl(fds[1], F_SETFD, 0);   // the server's, past exec
        if (int devnull = ::open("/dev/null", O_WRONLY); devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execv(argv[0], const_cast<char *const *>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    *pid = child;
    QByteArray number;
    for (;;) {
        pollfd ready{fds[0], POLLIN, 0};
        // A limit for a server that hangs; it answers within milliseconds.
        if (::poll(&ready, 1, 20000) <= 0) break;
        char buf[32];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, n);
        if (number.contains('\n')) break;
    }
    ::close(fds[0]);
    if (!number.contains('\n')) {
        stopVirtualDisplay(child);
        *pid = 0;
        *error = QStringLiteral("the virtual display did not start");
        return {};
    }
    return ':' + number.trimmed();
}

void stopVirtualDisplay(pid_t pid)
{
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

void endWithThisProcess(QProcess &process, int signal)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, signal] { dieWithParent(parent, signal); });
}

} // namespace TestSupport
