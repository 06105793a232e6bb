/*
 * The close-on-exec flag is part of the creating call, because setting it afterwards would leave a
 * gap.
 */
#include "Platform/LocalSockets.h"

#include <sys/socket.h>

namespace Platform {

int openLocalSocket(int type) { return ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0); }

int acceptLocalConnection(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

QByteArray systemLogSocketPath() { return QByteArrayLiteral("/dev/log"); }

} // namespace Platform
