#include "Platform/Authorization.h"

#include "Platform/XPCConnection.h"

#include <QFileInfo>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace Platform {

namespace {

std::mutex runnerMutex;
bool testEscalation = false;
QString testPkcheck;
QString testPkexec;

struct Runner {
    bool escalate;
    QString pkcheck;
    QString pkexec;
};

Runner runner()
{
    std::lock_guard<std::mutex> lock(runnerMutex);
    // The test settings win even for root; escalate set to false brings back the real choice. The
    // caller gets a copy, so the lock is not held while a tool starts.
    if (testEscalation) return {true, testPkcheck, testPkexec};
    return {::geteuid() != 0, QStringLiteral("/usr/bin/pkcheck"), QStringLiteral("/usr/bin/pkexec")};
}

} // namespace

void Authorization::setRunnerForTesting(bool escalate, const QString &pkcheck, const QString &pkexec)
{
    std::lock_guard<std::mutex> lock(runnerMutex);
    testEscalation = escalate;
    testPkcheck = pkcheck;
    testPkexec = pkexec;
}

bool Authorization::processHasRights() { return !runner().escalate; }

std::optional<qint64> Authorization::grantingUser()
{
    const char *user = std::getenv("PKEXEC_UID");
    if (!user) return std::nullopt;
    return QByteArray(user).toLongLong();
}

OSStatus Authorization::create(std::unique_ptr<Authorization> *authorization)
{
    if (!authorization) return errAuthorizationInternal;
    authorization->reset(new Authorization());
    return errAuthorizationSuccess;
}

Authorization::~Authorization() = default;

OSStatus Authorization::copyRights(const QString &right, bool interactionAllowed, int timeLimitMs)
{
    if (m_freed || right.isEmpty()) return errAuthorizationInternal;
    const Runner r = runner();
    if (!r.escalate) {
        m_hasRights = true;
        return errAuthorizationSuccess;
    }
    if (!QFileInfo(r.pkcheck).isExecutable() || !QFileInfo(r.pkexec).isExecutable()) return errAuthorizationInternal;
    // The right's name plays no part beyond being non-empty: polkit is asked about the action of
    // pkexec itself, for this process.
    QStringList args{r.pkcheck, QStringLiteral("--action-id"), QStringLiteral("org.freedesktop.policykit.exec"),
                     QStringLiteral("--process"), QString::number(::getpid())};
    if (interactionAllowed) args << QStringLiteral("--allow-user-interaction");
    ChildProcess check;
    if (!check.start(args, ChildProcess::Output::Merged, nullptr, ChildProcess::Input::Null)) return errAuthorizationInternal;
    // When the wait gives up, pkcheck is told to end and gets up to a second to do so.
    if (!check.readOutput(ChildProcess::ReadUntil::Exit, {}, {}, timeLimitMs)) {
        check.sendSignal(SIGTERM);
        check.waitForExit(1000);
        return errAuthorizationCanceled;
    }
    // pkcheck exits with 1 for not authorized, 2 when a dialog would have been needed and 3 when
    // the user dismissed it. A death by signal becomes -1 and so the internal error.
    switch (check.wasSignalled() ? -1 : check.exitStatus()) {
    case 0: m_hasRights = true; return errAuthorizationSuccess;
    case 1: return errAuthorizationDenied;
    case 2: return errAuthorizationInteractionNotAllowed;
    case 3: return errAuthorizationCanceled;
    default: return errAuthorizationInternal;
    }
}

OSStatus Authorization::executeWithPrivileges(const QString &tool, const QStringList &arguments,
                                              std::unique_ptr<ChildProcess> *process, ToolCheck toolCheck)
{
    if (m_freed || !m_hasRights || !process) return errAuthorizationDenied;
    // AuthorizedInstallation skips just this check; the tool must be executable either way.
    if (toolCheck == ToolCheck::RootControlled && !isRootControlledFile(tool)) return errAuthorizationToolExecuteFailure;
    if (!QFileInfo(tool).isExecutable()) return errAuthorizationToolExecuteFailure;
    const Runner r = runner();
    QStringList commandLine;
    if (r.escalate) commandLine << r.pkexec;
    commandLine << tool << arguments;
    auto child = std::make_unique<ChildProcess>();
    // *process is assigned only after a successful start, so a failure leaves the caller's pointer
    // as it was.
    if (!child->start(commandLine, ChildProcess::Output::Merged, nullptr, ChildProcess::Input::Null)) return errAuthorizationToolExecuteFailure;
    *process = std::move(child);
    return errAuthorizationSuccess;
}

void Authorization::free(bool destroyRights)
{
    if (destroyRights) m_hasRights = false;
    m_freed = true;
}

} // namespace Platform
