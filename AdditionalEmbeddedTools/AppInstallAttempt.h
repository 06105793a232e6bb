// The values one installation attempt carries from step to step (internal to the
// install road: AppInstallHelper*.cpp).
#pragma once

#include "AdditionalEmbeddedTools/AppInstallHelper.h"
#include "DataModel/ConfigFileEntry.h"
#include "Platform/Error.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

struct InstallAttempt {
    // ---- Given
    QString bundleIdentifier;
    const ConfigFile *configFile = nullptr;
    ConfigFileEntry appEntry;
    QString sparkleDownloadURL;   // null: none
    bool useSparkleURL = false;
    QString directory;            // the caller's folder, as a Mac location mapped
    QString *finalPath = nullptr;

    // ---- Found on the way (their names are the keys of the error details)
    QString caskName;
    QString downloadURL;
    QString caskSHA256;
    QString pathStanza;           // the cask's install path, expanded and mapped
    QString tmpDir;
    QString downloadedFilePath;
    qint64 downloadedFileSize = 0;
    QString computedSHA256;
    QString appCandidate;
    QString installerCandidate;   // `extractedAppPKG`
    QStringList droppedCandidatedsMessages;
    QString destinationPath;
    bool needsAdministratorRights = false;
};

namespace AppInstallSteps {

// A localised step text posted as {"message": text}.
void postMessage(const QString &text);

std::optional<Platform::Error> findDownload(InstallAttempt &a);
std::optional<Platform::Error> download(InstallAttempt &a);
void guessMissingExtension(InstallAttempt &a);
std::optional<Platform::Error> verifyChecksum(InstallAttempt &a);
std::optional<Platform::Error> unpack(InstallAttempt &a);
std::optional<Platform::Error> searchCandidates(InstallAttempt &a);
std::optional<Platform::Error> checkSignatures(InstallAttempt &a);
// An installer (application or package) instead of a bundle.
std::optional<Platform::Error> handOverInstaller(InstallAttempt &a);
// Name, folder, placeholder and the route that puts the bundle in place.
std::optional<Platform::Error> installBundle(InstallAttempt &a);

// The error with the code and details, in the product's domain.
Platform::Error installError(int code, const QVariantMap &details = {});
// Removes the attempt's download folder.
void removeTemporaryFolder(InstallAttempt &a);

} // namespace AppInstallSteps
