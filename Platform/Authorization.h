// Administrator rights: the stand-in of Authorization Services, run through a
// privilege runner.
//
// A process that already has the rights (root: tests, CI, a root shell) runs tools
// directly. Elsewhere the rights are asked for with polkit: "pkcheck" with user
// interaction shows the desktop's password dialog, and tools run through
// "pkexec". Tools run with the rights must be root-controlled files (owned by root,
// in folders only root can change); the one exception is the installation of the
// privileged helper, which the user authorizes for exactly that tool.
#pragma once

#include "Platform/ChildProcess.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace Platform {

using OSStatus = int;

enum : OSStatus {
    errAuthorizationSuccess = 0,
    errAuthorizationDenied = -60005,
    errAuthorizationCanceled = -60006,
    errAuthorizationInteractionNotAllowed = -60007,
    errAuthorizationInternal = -60008,
    errAuthorizationToolExecuteFailure = -60031,
};

inline constexpr const char *kAuthorizationRightExecute = "system.privilege.admin";
inline constexpr const char *kSMRightBlessPrivilegedHelper = "com.apple.ServiceManagement.blesshelper";

class Authorization {
public:
    static OSStatus create(std::unique_ptr<Authorization> *authorization);
    ~Authorization();

    // Obtains the right; with interaction the user may be asked for a password.
    // A dialog left open longer than the time limit (milliseconds, > 0) counts as
    // cancelled.
    OSStatus copyRights(const QString &right, bool interactionAllowed, int timeLimitMs = 0);

    enum class ToolCheck { RootControlled, AuthorizedInstallation };
    // Starts the tool with the rights; its standard output and standard error come
    // through one pipe of *process. The tool must be root-controlled unless the
    // check says this is the authorized installation of the helper.
    OSStatus executeWithPrivileges(const QString &tool, const QStringList &arguments,
                                   std::unique_ptr<ChildProcess> *process, ToolCheck check = ToolCheck::RootControlled);

    // Frees the authorization (destroying its rights ends them for later runs).
    void free(bool destroyRights);

    // Whether this process already has the rights (runs tools directly).
    static bool processHasRights();
    // In a tool the privilege runner started with the rights: the user who was
    // granted them (pkexec names the user in PKEXEC_UID). Nothing in a process
    // the runner did not start.
    static std::optional<qint64> grantingUser();

    // Tests: pretend this process has no rights and use these polkit tools.
    static void setRunnerForTesting(bool escalate, const QString &pkcheck, const QString &pkexec);

private:
    Authorization() = default;
    bool m_hasRights = false;
    bool m_freed = false;
};

} // namespace Platform
