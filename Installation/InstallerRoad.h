// The end of an installation attempt whose download holds an installer instead of
// a bundle: an installer application is checked, launched and left to the user; a
// package is opened for the user, or installed by the program (through the
// privileged helper tool, else the system installer with administrator rights),
// after which the program works out where the application ended up.
#pragma once

#include "Installation/PrivilegedRoutes.h"
#include "Platform/HookSlot.h"
#include "Platform/Workspace.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AppInfo;

namespace InstallerRoad {

// What the road asks of the engine (installed by the program).
struct EngineHooks {
    std::function<void(const std::shared_ptr<AppInfo> &appInfo,
                       const std::optional<Platform::Workspace::RunningApplication> &installer, int rescanSimilar)>
        watchForExternalUpdateOfApp;
    std::function<void(const QStringList &paths)> addApps;
    std::function<bool()> isScanningOrUpdating;
};
Platform::HookSlot<EngineHooks> &engineHooks();

struct Request {
    std::shared_ptr<AppInfo> appInfo;
    PrivilegedRoutes::Attempt attempt;
    QString extractedAppPKG;     // the installer application or package
    QString tmpDir;
    bool useSparkleURL = false;  // the attempt downloads the appcast's URL
    // The cask's values: its download type, install path (mapped as a Mac
    // location) and package stanzas.
    QString caskDownloadType;
    QString pathStanza;
    bool packageWillRemovePreviousInstallations = false;
    QString packageWillRemoveSomeInstallations;   // paths joined by "|"
    bool packageUnreliablePreferGUIInstaller = false;
};

struct Outcome {
    std::optional<Platform::Error> error;
    bool didInstallPKG = false;
    bool didChangePath = false;
    QString newPath;
};

Outcome installFromInstaller(const Request &request);

} // namespace InstallerRoad
