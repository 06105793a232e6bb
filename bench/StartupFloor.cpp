// The floor of the desktop program's start-up (bench/Startup_bench.cpp): a
// minimal Qt Widgets program that takes a name on the session bus and then
// waits in its event loop, as a menu-bar program without windows does.
//
//   startup_floor <bus name>
//
// It ends on SIGTERM.
#include <QApplication>
#include <QDBusConnection>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int g_pipe[2];

void onTerminate(int) { (void)!::write(g_pipe[1], "x", 1); }

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: startup_floor <bus name>\n");
        return 2;
    }
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    if (::pipe(g_pipe) != 0) return 1;
    std::signal(SIGTERM, onTerminate);
    QSocketNotifier terminate(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(&terminate, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    if (!QDBusConnection::sessionBus().registerService(QString::fromLocal8Bit(argv[1]))) return 1;
    return app.exec();
}
