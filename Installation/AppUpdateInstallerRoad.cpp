// Downloads that hold an installer instead of a bundle.
#include "Installation/AppUpdateHelper.h"

#include "Installation/InstallerRoad.h"

// Copies the attempt into a request, runs the installer on it and hands back the outcome's error
// for the caller to judge.
std::optional<Platform::Error> AppUpdateHelper::takeInstallerRoad(UpdateAttempt &a)
{
    InstallerRoad::Request request;
    request.appInfo = a.app;
    request.attempt = privilegedAttempt(a);
    request.extractedAppPKG = a.installerCandidate;
    request.tmpDir = a.tmpDir;
    request.useSparkleURL = a.useSparkleURL;
    request.caskDownloadType = a.caskDownloadType;
    request.pathStanza = a.pathStanza;
    request.packageWillRemovePreviousInstallations = a.packageWillRemovePreviousInstallations;
    request.packageWillRemoveSomeInstallations = a.packageWillRemoveSomeInstallations;
    request.packageUnreliablePreferGUIInstaller = a.packageUnreliablePreferGUIInstaller;
    const InstallerRoad::Outcome outcome = InstallerRoad::installFromInstaller(request);
    // The attempt may carry no result object. Flags are only raised here, not cleared, so a true
    // set earlier survives, and newPath is written only together with didChangePath.
    if (a.out) {
        if (outcome.didInstallPKG) a.out->didInstallPKG = true;
        if (outcome.didChangePath) {
            a.out->didChangePath = true;
            a.out->newPath = outcome.newPath;
        }
    }
    return outcome.error;
}
