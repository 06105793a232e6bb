// Downloads that hold an installer instead of a bundle.
#include "Installation/AppUpdateHelper.h"

#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"

#include <QFileInfo>

using namespace marlo;

// Installer applications and packages are not handled by this build: a package
// ends as when the system installer cannot be started, an installer application
// as when it cannot be launched.
std::optional<Platform::Error> AppUpdateHelper::takeInstallerRoad(UpdateAttempt &a)
{
    const QVariantMap details = _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath",
                                                           a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL,
                                                           a.downloadedFilePath);
    xq_log_level(3, "Error: the download of %@ holds only an installer, which this build cannot run: %@", a.bundleIdentifier,
                 a.installerCandidate);
    if (QFileInfo(a.installerCandidate).suffix().toLower() == QLatin1String("app"))
        return Platform::Error(Platform::Error::kCocoaErrorDomain, kErrorInstallInstallerLaunchFailed, details);
    return makeInstallError(kErrorInstallAuthorizationExecuteWithPrivilegesFailed, details);
}
