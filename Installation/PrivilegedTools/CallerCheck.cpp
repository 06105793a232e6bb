#include "Installation/PrivilegedTools/CallerCheck.h"

#include "Platform/XPCConnection.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace CallerCheck {

namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The variables that make the dynamic loader load other code into a program, or
// look for its libraries elsewhere.
const char *const kLoaderVariables[] = {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH", "GCONV_PATH"};

// Whether the process runs nothing but code only root can change: no debugger
// traces it, its environment tells the loader nothing, and every file it maps
// executable belongs to root and nobody else may change it.
bool runsOnlyRootsCode(const Platform::AuditToken &token, QString *why)
{
    const std::optional<pid_t> tracer = token.tracer();
    if (!tracer || *tracer != 0) {
        *why = tracer ? QStringLiteral("a debugger traces it (process %1)").arg(*tracer) : QStringLiteral("its tracer cannot be read");
        return false;
    }
    const std::optional<QStringList> names = token.environmentNames();
    if (!names) {
        *why = QStringLiteral("its environment cannot be read: ") + errnoText();
        return false;
    }
    for (const char *variable : kLoaderVariables) {
        if (!names->contains(QLatin1String(variable))) continue;
        *why = QStringLiteral("it started with %1 set").arg(QLatin1String(variable));
        return false;
    }
    const std::optional<QList<Platform::AuditToken::MappedFile>> mappings = token.executableMappings();
    if (!mappings) {
        *why = QStringLiteral("its mappings cannot be read: ") + errnoText();
        return false;
    }
    for (const Platform::AuditToken::MappedFile &file : *mappings) {
        if (file.inspected && file.owner == 0 && !(file.mode & (S_IWGRP | S_IWOTH))) continue;
        *why = file.inspected ? QStringLiteral("it runs code from %1, which others than root can change").arg(file.path)
                              : QStringLiteral("it runs code from %1, which cannot be looked at").arg(file.path);
        return false;
    }
    return true;
}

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
    QString foreign;
    if (!runsOnlyRootsCode(*token, &foreign)) return refuse(foreign);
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
    if (!caller.m_token->sharesNamespacesWithThisProcess(why) || !runsOnlyRootsCode(*caller.m_token, why)) return false;
    if (!caller.m_token->isRunning()) {
        *why = QStringLiteral("it has ended");
        return false;
    }
    return true;
}

} // namespace CallerCheck
