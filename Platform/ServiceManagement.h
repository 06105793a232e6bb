// Privileged services: the stand-in of launchd's job registry and of job blessing.
//
// A service is installed when its job property list
// "/Library/LaunchDaemons/<label>.plist" (a Mac location, see Paths.h) is a
// root-controlled file; the dictionary in it is the job. Blessing runs the
// program's own copy of the service tool with "--install" under the user's
// authorization; the tool copies itself and its companions to
// "/Library/PrivilegedHelperTools/", writes the job property list and, on a
// desktop with systemd, installs and starts a unit that runs it.
#pragma once

#include "Platform/Authorization.h"
#include "Platform/Error.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace Platform {

inline constexpr const char *kSMErrorDomainLaunchd = "CFErrorDomainLaunchd";

QString SMJobPropertyListPath(const QString &label);
QString SMPrivilegedToolPath(const QString &label);

// The job dictionary of the label ("Label", "ProgramArguments", ...), nothing when
// the service is not installed.
std::optional<QVariantMap> SMJobCopyDictionary(const QString &label);

struct SMJobBlessRequest {
    QString label;
    QString bundledToolPath;            // the program's own copy of the tool
    QStringList installArguments;       // handed to "<tool> --install"
};

// Installs the service; nothing on success. The output of the installation comes
// back in *output. An installation silent for the time limit (milliseconds, > 0)
// fails.
std::optional<Error> SMJobBless(const SMJobBlessRequest &request, Authorization *authorization,
                                QString *output = nullptr, int timeLimitMs = 0);

} // namespace Platform
