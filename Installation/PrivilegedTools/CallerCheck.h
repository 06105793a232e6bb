// Who is at the other end of a connection to the privileged helper tool.
//
// A caller is accepted when its user is one of the allowed users (as the
// connection's audit token names it, Platform/AuditToken.h) and the process that
// connected runs one of the allowed executables: the file the process executes
// (not the path it shows) is the same file, by device and inode, as an allowed
// executable, which must be a file that only root can change. A process in
// another user or mount namespace than the tool's is refused, and so is one that
// may run other code than its program's: one a debugger traces, one whose
// environment started with a variable that makes the loader load more (or look
// elsewhere: LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH, GCONV_PATH), and one that maps
// a file executable that another user than root may change. The process is held
// from the moment of the check, so a process that went away is never mistaken for
// another one under the same number.
//
// The check binds the connection to that process: every request must have been
// written by it (the socket passes each writer's credentials), while it still
// runs the executable it was accepted with, and nothing may have been written
// before the greeting (a process that wrote first and then started an allowed
// executable is refused).
#pragma once

#include "Platform/AuditToken.h"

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

    pid_t pid() const { return m_token->pid(); }
    uid_t uid() const { return m_token->uid(); }
    gid_t gid() const { return m_token->gid(); }

private:
    friend std::unique_ptr<Caller> identify(int socket, const Policy &policy, QString *why);
    friend bool isStillTheCaller(const Caller &caller, pid_t writer, QString *why);
    Caller() = default;

    std::unique_ptr<Platform::AuditToken> m_token;
    Platform::FileIdentity m_executable;
};

// The caller at the other end of the accepted socket; nothing, with the reason,
// when it is not an allowed caller. Call before the greeting.
std::unique_ptr<Caller> identify(int socket, const Policy &policy, QString *why);

// Whether a message that the writer (as the socket reported it) wrote comes from
// the accepted caller, which still runs the executable it was accepted with and
// still runs only code that root alone may change.
bool isStillTheCaller(const Caller &caller, pid_t writer, QString *why);

} // namespace CallerCheck
