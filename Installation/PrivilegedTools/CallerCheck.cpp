#include "Installation/PrivilegedTools/CallerCheck.h"

#include "Platform/XPCConnection.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace CallerCheck {

namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

Caller::~Caller() = default;

std::unique_ptr<Caller> identify(int socket, const Policy &policy, QString *why)
{
    std::unique_ptr<Platform::AuditToken> token = Platform::AuditToken::ofConnection(socket, why);
    if (!token) return nullptr;
    // The reason names the process and its user.
    const auto refuse = [&](const QString &text) {
        *why = QStringLiteral("pid %1 user %2: %3").arg(token->pid()).arg(token->uid()).arg(text);
        return nullptr;
    };
    if (!policy.users.contains(token->uid())) return refuse(QStringLiteral("its user is not allowed"));
    const std::optional<Platform::FileIdentity> executable = token->executable();
    if (!executable) return refuse(QStringLiteral("its executable cannot be read: ") + errnoText());
    QString namespaces;
    if (!token->sharesNamespacesWithThisProcess(&namespaces)) return refuse(namespaces);
    if (!token->isRunning()) return refuse(QStringLiteral("it has ended"));
    bool known = false;
    for (const QString &allowed : policy.executables)
        if (Platform::isRootControlledFile(allowed) && Platform::fileIdentity(allowed) == executable) known = true;
    if (!known) return refuse(QStringLiteral("it runs no allowed executable (one that only root can change)"));
    // Bytes written before the greeting may come from the program that ran in the
    // process before the allowed one.
    int waiting = 0;
    if (::ioctl(socket, FIONREAD, &waiting) != 0 || waiting != 0) return refuse(QStringLiteral("it wrote before it was greeted"));
    std::unique_ptr<Caller> caller(new Caller);
    caller->m_token = std::move(token);
    caller->m_executable = *executable;
    return caller;
}

bool isStillTheCaller(const Caller &caller, pid_t writer, QString *why)
{
    if (writer != caller.pid()) {
        *why = writer ? QStringLiteral("the request was written by process %1").arg(writer)
                      : QStringLiteral("the request's writer is unknown");
        return false;
    }
    if (caller.m_token->executable() != caller.m_executable) {
        *why = QStringLiteral("it runs another executable now");
        return false;
    }
    if (!caller.m_token->sharesNamespacesWithThisProcess(why)) return false;
    if (!caller.m_token->isRunning()) {
        *why = QStringLiteral("it has ended");
        return false;
    }
    return true;
}

} // namespace CallerCheck
