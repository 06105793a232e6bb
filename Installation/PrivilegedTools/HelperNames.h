// The fixed names of the privileged helper tool, shared by its client, the tool
// itself and the administrator tool's route.
#pragma once

#include "Platform/Paths.h"

#include <QString>

namespace HelperNames {

// The launchd label, the service name and the installed tool's file name.
inline QString label() { return QStringLiteral("com.ombrisk.VelkoraPrivilegedInstallHelperTool"); }

// The program's own copy of the tool, relative to the application bundle.
inline QString bundledToolRelativePath()
{
    return QStringLiteral("Contents/Library/LaunchServices/") + label();
}

// A companion tool ("Sarnaby", "installer") as the installation places it, owned
// by root, beside the installed tool.
inline QString installedCompanionName(const QString &name) { return QStringLiteral("com.ombrisk.Velkora.") + name; }

// The default socket of the installed tool.
inline QString defaultSocketPath() { return Platform::systemRuntimeDirectory() + QStringLiteral("/velkora/privileged-helper.sock"); }

// The text the connection test carries when the setting gives none.
inline QString defaultConnectionTestParam() { return QStringLiteral("OmbriskHelpr"); }

// How the package installer begins the reason it refuses a package for, where
// the helper tool runs it: something the package would place that root places
// for no caller (the program then takes the administrator's route).
inline QString packagePlacementRefused() { return QStringLiteral("Error - the package would place "); }

} // namespace HelperNames
