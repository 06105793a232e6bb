/*
 * Starts a dbus-daemon as a child process and points this process's session bus address at it. The
 * daemon gets a written configuration and reports its address through a pipe, which the parent
 * reads before it goes on. Both public functions share one once-flag, one result and one process
 * id, and an exit handler ends the daemon.
 */
#include "tests/support/PrivateSessionBus.h"

#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <mutex>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// "%1" is where start() puts the additional policy, or nothing.
const char kConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>%1
</busconfig>
)";

// Lets processes of every user connect (the daemon's own user only, otherwise).
const char kOpenToAllUsers[] = R"(
  <policy context="default">
    <allow user="*"/>
  </policy>)";

// 0 while no daemon runs; stopDaemon() resets it, so a second call neither signals nor waits for a
// process that is gone.
pid_t g_daemon = 0;

void stopDaemon()
{
    if (g_daemon > 0) {
        ::kill(g_daemon, SIGTERM);
        ::waitpid(g_daemon, nullptr, 0);
        g_daemon = 0;
    }
}

bool start(bool openToAllUsers)
{
    const QString config = makeTempDir(QStringLiteral("bus")) + QStringLiteral("/session.conf");
    QByteArray text(kConfig);
    text.replace("%1", openToAllUsers ? QByteArray(kOpenToAllUsers) : QByteArray());
    if (!writeFile(config, text)) return false;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const QByteArray configArg = "--config-file=" + QFile::encodeName(config);
    // The child inherits the pipe's write end under the same number, so the daemon can print its
    // address there.
    const QByteArray printArg = "--print-address=" + QByteArray::number(fds[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The daemon ends with the test process, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(fds[0]);
        if (int devnull = ::open("/dev/null", O_WRONLY); devnull >= 0) ::dup2(devnull, 2);
        ::execlp("dbus-daemon", "dbus-daemon", "--nofork", configArg.constData(), printArg.constData(), (char *)nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    g_daemon = pid;
    std::atexit(stopDaemon);
    QByteArray address;
    char buf[256];
    // Reads up to the newline, since the address may arrive in pieces. The parent has closed its
    // write end, so a daemon that fails to start ends the loop with end of file instead of
    // blocking it.
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        address.append(buf, n);
        if (address.contains('\n')) break;
    }
    ::close(fds[0]);
    address = address.trimmed();
    if (address.isEmpty()) return false;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
    return true;
}

} // namespace

namespace {

// The first call decides: usePrivateSessionBusOpenToAllUsers() after usePrivateSessionBus() just
// returns the earlier result, and the bus keeps its narrower policy.
bool startOnce(bool openToAllUsers)
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [openToAllUsers] { ok = start(openToAllUsers); });
    return ok;
}

} // namespace

bool usePrivateSessionBus() { return startOnce(false); }

bool usePrivateSessionBusOpenToAllUsers() { return startOnce(true); }

} // namespace TestSupport
