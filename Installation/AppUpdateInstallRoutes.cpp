// Naming and placing the new bundle and swapping it in.
#include "Installation/AppUpdateHelper.h"

#include "DataModel/AppInfo.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"

using namespace marlo;

std::optional<Platform::Error> AppUpdateHelper::installBundle(UpdateAttempt &a)
{
    XQ_ASSERT_INFO(!a.extractedAppPath.isEmpty(), a.bundleIdentifier);
    setProgressText(a, QStringLiteral("Installing app update…"));
    xq_log_level(3, "Error: unpriviledged installation of downloaded package failed %@ %@ %@", a.bundleIdentifier,
                 a.caskNameOrDownloadURL, QStringLiteral("no installation route"));
    return makeInstallError(kErrorInstallInstallationFailed,
                            _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath",
                                                       a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL,
                                                       a.downloadedFilePath));
}

// The privileged helper tool and the administrator tool are not part of this
// build: the route ends as when the administrator tool cannot be started.
std::optional<Platform::Error> AppUpdateHelper::installWithAuthorization(UpdateAttempt &a)
{
    const QString toolPath = QStringLiteral("NULL");
    const int status = -1;
    xq_log_level(3, "Error: could not AuthorizationExecuteWithPrivileges()  %@ %@ %i", a.bundleIdentifier,
                 a.caskNameOrDownloadURL, status);
    reportErrorEvent(22, _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, toolPath, @(status), @(weAreDoingCaskRetry)",
                                                    a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL, toolPath, status,
                                                    a.weAreDoingCaskRetry));
    return makeInstallError(kErrorInstallAuthorizationExecuteWithPrivilegesFailed,
                            _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath, @(status)",
                                                       a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL,
                                                       a.downloadedFilePath, status));
}
