// Unix-domain sockets on this machine. Every descriptor made here is closed when
// the process runs another program, from the moment it exists, so that a child
// another thread starts meanwhile holds none of them.
#pragma once

#include <QByteArray>

namespace Platform {

// A new socket of the type (SOCK_STREAM or SOCK_DGRAM); -1 with errno.
int openLocalSocket(int type);
// The next connection waiting on the listening socket; -1 with errno.
int acceptLocalConnection(int listener);

// The socket the system log takes messages on (the one syslog(3) writes to).
QByteArray systemLogSocketPath();

} // namespace Platform
