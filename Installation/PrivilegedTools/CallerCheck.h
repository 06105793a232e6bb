// Who is at the other end of a connection to the privileged helper tool.
//
// A caller is accepted when its user is one of the allowed users (SO_PEERCRED)
// and the process that connected runs one of the allowed executables: the file
// the process executes (its /proc/<pid>/exe opened, not the path it shows) is the
// same file, by device and inode, as an allowed executable, which must be a file
// that only root can change. A process in another user or mount namespace than
// the tool's is refused. The process is held by a pidfd from the moment of the
// check, so a process that went away is never mistaken for another one under the
// same number.
//
// The check binds the connection to that process: every request must have been
// written by it (the socket passes each writer's credentials), while it still
// runs the executable it was accepted with, and nothing may have been written
// before the greeting (a process that wrote first and then started an allowed
// executable is refused).
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>

namespace CallerCheck {

struct Policy {
    QSet<uid_t> users;
    QStringList executables;
};

class Caller {
public:
    ~Caller();
    Caller(const Caller &) = delete;
    Caller &operator=(const Caller &) = delete;

    pid_t pid() const { return m_pid; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

private:
    friend std::unique_ptr<Caller> identify(int socket, const Policy &policy, QString *why);
    friend bool isStillTheCaller(const Caller &caller, pid_t writer, QString *why);
    Caller() = default;

    pid_t m_pid = 0;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    int m_pidfd = -1;
    dev_t m_exeDevice = 0;
    ino_t m_exeInode = 0;
};

// Makes the socket (a listening one, or one it accepted) pass every writer's
// credentials with the bytes; false when the system refuses.
bool passCredentials(int socket);

// The caller at the other end of the accepted socket; nothing, with the reason,
// when it is not an allowed caller. Call before the greeting.
std::unique_ptr<Caller> identify(int socket, const Policy &policy, QString *why);

// Whether a message that the writer (as the socket reported it) wrote comes from
// the accepted caller, which still runs the executable it was accepted with.
bool isStillTheCaller(const Caller &caller, pid_t writer, QString *why);

} // namespace CallerCheck
