// The program's identity on the session bus (one instance per name) and its
// termination on a signal; its windows' side is ApplicationWindows.cpp.
#include "Platform/Application.h"

#include "Platform/PlatformLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <mutex>

#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

namespace {
// Set before main() runs, read afterwards.
Application::WindowSide g_windowSide;
std::mutex g_activeMutex;
// Empty means no override, so the window side is asked; a held false is an answer too and hides an
// active window. Guarded by g_activeMutex.
std::optional<bool> g_activeOverride;
} // namespace

// ApplicationWindows.cpp calls this while static objects are being initialised. That works because
// g_windowSide starts with constant null pointers, in place before such code runs; a start value
// computed at run time could overwrite the installed one.
void Application::setWindowSide(const WindowSide &side) { g_windowSide = side; }

void Application::startWindowSide()
{
    if (g_windowSide.start) g_windowSide.start();
}

bool Application::isActive()
{
    {
        // The lock ends with this block, so the window side's function is not called while
        // g_activeMutex is held.
        std::lock_guard lock(g_activeMutex);
        if (g_activeOverride) return *g_activeOverride;
    }
    return g_windowSide.isActive && g_windowSide.isActive();
}

void Application::setActiveOverride(std::optional<bool> active)
{
    std::lock_guard lock(g_activeMutex);
    g_activeOverride = active;
}

bool Application::canShowWindows()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
           || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

QString Application::systemFontFamily(bool semibold)
{
    const QString family = g_windowSide.systemFontFamily ? g_windowSide.systemFontFamily(semibold) : QString();
    // The window side answers an empty family while there is no GUI application; that ends as the
    // generic name too.
    return family.isEmpty() ? QStringLiteral("Sans Serif") : family;
}

namespace {

// The write end of the pipe that carries termination signals to the main thread.
std::atomic<int> g_signalWriteEnd{-1};
std::function<void()> g_terminationRequestHandler;   // main thread only

// Runs inside the signal handler, where few functions may be called: it only loads an atomic and
// writes one byte. The real work happens in the notifier's slot on the event loop.
void forwardTerminationSignal(int)
{
    const int fd = g_signalWriteEnd.load();
    const char byte = 1;
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
}

} // namespace

bool Application::registerInstanceName(const QString &identifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *busInterface = bus.isConnected() ? bus.interface() : nullptr;
    if (!busInterface) {
        platformLog(4, QStringLiteral("Warning: no session bus, so other instances of the program cannot be noticed"));
        return true;
    }
    // QueueService leaves a waiting claim with the bus when the name is taken, and
    // DontAllowReplacement keeps a later instance from taking it away.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        busInterface->registerService(identifier, QDBusConnectionInterface::QueueService,
                                      QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        platformLog(4, QStringLiteral("Warning: could not claim the instance name %1: %2").arg(identifier, reply.error().message()));
        return true;
    }
    return reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

void Application::unregisterInstanceName(const QString &identifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()) bus.interface()->unregisterService(identifier);
}

qint64 Application::instanceNameOwnerProcessIdentifier(const QString &identifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *busInterface = bus.isConnected() ? bus.interface() : nullptr;
    if (!busInterface) return 0;
    const QDBusReply<uint> pid = busInterface->servicePid(identifier);
    // The bus answers an error for a name without an owner, which ends as 0 here.
    return pid.isValid() ? qint64(pid.value()) : 0;
}

void Application::setTerminationRequestHandler(std::function<void()> handler)
{
    g_terminationRequestHandler = std::move(handler);
    // The handler is replaced on each call, but the socket pair, notifier and signal actions are
    // set up once, on the first call. The application object must exist by then, as it becomes the
    // notifier's parent.
    static const bool installed = [] {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            platformLog(3, QStringLiteral("Error: termination requests cannot be caught"));
            return false;
        }
        g_signalWriteEnd = fds[1];
        auto *notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd = fds[0]] {
            // Takes up to 16 waiting bytes at once, so three signals that arrive before the event
            // loop gets here run the handler once, not three times.
            char buffer[16];
            [[maybe_unused]] const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (g_terminationRequestHandler) g_terminationRequestHandler();
        });
        // The signals are redirected last, when the write end and the notifier are ready; a signal
        // caught earlier would find no descriptor and be lost.
        struct sigaction action {};
        action.sa_handler = forwardTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
        return true;
    }();
    Q_UNUSED(installed);
}

bool Application::hasTerminationRequestHandler() { return bool(g_terminationRequestHandler); }

} // namespace Platform
