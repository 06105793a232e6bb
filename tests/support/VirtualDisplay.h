// A virtual display (Xvfb) of the test process's own, and children that end
// with the test process.
#pragma once

#include <QByteArray>
#include <QString>

#include <csignal>
#include <sys/types.h>

class QProcess;

namespace TestSupport {

// Starts Xvfb (1280 x 1024, 24 bits) on a free display number. It ends with the
// test process, however that ends (a crash or SIGKILL included). Answers its
// name (":N", what DISPLAY names it by) and its process in *pid; empty (with
// *error) when it could not start. Needs no application object.
QByteArray startVirtualDisplay(pid_t *pid, QString *error);
// Ends a display started so and waits for its server.
void stopVirtualDisplay(pid_t pid);

// Makes the process, once started, end with the test process however that ends:
// the system sends it `signal` when the thread that started it ends (call it
// from the main thread, which lives as long as the process).
void endWithThisProcess(QProcess &process, int signal = SIGKILL);

} // namespace TestSupport
