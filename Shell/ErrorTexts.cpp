// The texts users see for failed updates, by error code alone (the error's
// domain is not looked at), and the pieces the error tables share. Codes without
// a meaning for users carry a placeholder that asks the user to tell us; the
// failure alert treats a text with "XXX" as a failed check. The installer
// programs show the same texts.
#include "Shell/ErrorTexts.h"

#include "Marlolib/Marlolib/Format.h"
#include "Sources/ServiceSettings.h"

using namespace marlo;

namespace ErrorTexts {

QMap<int, QString> buildTable(std::initializer_list<ErrorText> rows)
{
    QMap<int, QString> table;
    for (const ErrorText &row : rows) {
        const QString text = QString::fromUtf8(row.text);
        table.insert(row.code, row.localised ? localized(text) : text);
    }
    return table;
}

QString quotedServerHost() { return QStringLiteral("'") + serviceURL(kBackendURLKey).host() + QStringLiteral("'"); }

QMap<int, QString> installErrorTexts()
{
    QMap<int, QString> table = buildTable({
        {1, "The app cannot be updated because it is currently running. Please don't launch apps after queuing them to be updated.", true}, // kErrorInstallAppIsRunning
        {2, "The app cannot be updated because it seems to have been removed. It should be removed from the list on the next scan.", true}, // kErrorInstallAppRemoved
        {3, "The app was successfully updated but could not be scanned afterwards.", true},           // kErrorInstallPostUpdateScanFailed
        {4, "The update failed because the pre-update re-scan of this app failed. Please try again later.", true}, // kErrorInstallPreUpdateScanFailed
        {5, "XXXYYYZZ2 - Please let us know if you see this!", false},                                 // kErrorInstallSitePKGDownload
        {6, "The app failed to update (kErrorInstallMissingBundleID).", true},                         // kErrorInstallMissingBundleID
        {7, "The app failed to update (kErrorInstallNoMapping).", true},                               // kErrorInstallNoMapping
        {9, "The app cannot be updated because it requires a newer macOS version.", true},            // kErrorInstallCaskRequiresNewerOS
        {10, "The app failed to update (kErrorInstallCaskfileContainsNoVersions).", true},             // kErrorInstallCaskfileContainsNoVersions
        {11, "The package was installed but failed to update the installed app.", true},              // kErrorInstallPKGDidNotRemoveUpdate
        {12, "The app failed to update because the package could not be installed.", true},           // kErrorInstallPKGInstallFailed
        {13, "The update failed to install because the destination directory is missing and cannot be created", false}, // kErrorInstallDestinationDirectoryMissing
        {14, "The app failed to update because the newest version could not be downloaded. This is usually a temporary problem with the connection.", true}, // kErrorInstallDownloadFailed
        {15, "The app failed to update because the newest version download could not be extracted.", true}, // kErrorInstallExtractionFailed
        {16, "The app cannot be updated because it requires a newer macOS version.", true},           // kErrorInstallRequiresNewerOS
        {17, "XXXYYYZZ1 - Please let us know if you see this!", false},                                // kErrorInstallWaitingForInstaller
        {18, "The app failed to update because the newest version download did not seem to contain anything.", true}, // kErrorInstallNoUsableContent
        {19, "The app failed to update because the installation failed.", true},                      // kErrorInstallInstallationFailed
        {20, "The app failed to update (kErrorInstallAuthorizationCreateFailed).", true},              // kErrorInstallAuthorizationCreateFailed
        {21, "The app failed to update (kErrorInstallAuthorizationCopyRightsFailed).", true},          // kErrorInstallAuthorizationCopyRightsFailed
        {22, "The app failed to update (kErrorInstallAuthorizationExecuteWithPrivilegesFailed).", true}, // kErrorInstallAuthorizationExecuteWithPrivilegesFailed
        {23, "The app failed to update because the privileged installation failed. We recommend installing Velkora's Priviledged Helper Tool from Settings=>Updating to prevent these permission issues.", true}, // kErrorInstallPrivilegedToolFailed
        {24, "The update failed to install with renaming of the app because the destination update path seems to be in use. You can disable the renaming in the settings or remove the app blocking the destination path.", true}, // kErrorInstallRenamedDestinationInUse
        {25, "XXXYYYZZ3 - Please let us know if you see this!", false},                                // kErrorInstallUnknownDownloadType
        {26, "XXXYYYZZ4 - Please let us know if you see this!", false},                                // kErrorInstallCaskURLSameAsFeedURL
        {27, "The app failed to update because the newest version could not be downloaded. This is usually a temporary problem with the connection.", true}, // kErrorInstallCheckDownloadFailed
        {28, "The downloaded update was identical to the version you already have installed. Please try again later.", true}, // kErrorInstallUpdateIdenticalToInstalled
        {29, "The update was stopped because an even newer version seems to have become available since the last scan. You can try again after reviewing the new 'Newest Version'.", true}, // kErrorInstallNewerVersionAvailable
        {30, "This update seems to be no longer available, most likely because the app has been updated to the newest version outside of Velkora already.", true}, // kErrorInstallUpdateNoLongerAvailable
        {31, "XXXYYYZZ6 - Please let us know if you see this!", false},                                // kErrorInstallAborted
        {32, "Installation was canceled as you did not enter an admin password. Apps that have been installed by other users require an admin password to be updated.", true}, // kErrorInstallAuthorizationCanceled
        {33, "Installation was canceled as the credentials you've entered do not correspond to an admin user that has write-access to the app. Apps that have been installed by other users require an admin password to be updated.", true}, // kErrorInstallAuthorizationDenied
        {34, "XXXYYYZZ7 - Please let us know if you see this!", false},                                // kErrorInstallSamePlistOtherExecutable
        {35, "The app failed to update because the update contains an installer-application which could not be launched.", false}, // kErrorInstallInstallerLaunchFailed
        {36, "The update was stopped because this app has been updated outside of Velkora since the last scan.", true}, // kErrorInstallUpdatedExternally
        {37, "The update was stopped because you do not have enough free space on your hard drive to apply the update.", true}, // kErrorInstallNotEnoughSpace
        {38, "XXXYYYZZ9 - Please let us know if you see this!", false},                                // kErrorInstallMislabeledVersion
        {39, "XXXYYYZZ10 - Please let us know if you see this!", false},                               // kErrorInstallReserved39
        {40, "XXXYYYZZ11 - Please let us know if you see this!", false},                               // kErrorInstallPrivilegedHelperFailed
        {41, "The update was stopped because this app seems to be currently updating itself and is refusing to quit.", true}, // kErrorInstallEmbeddedUpdaterRunning
        {42, "XXXYYYZZ12 - Please let us know if you see this!", false},                               // kErrorInstallRelaunchFailedEvent
        {43, "XXXYYYZZ13 - Please let us know if you see this!", false},                               // kErrorInstallReserved43
        {44, "The update was stopped because the code-signature of the downloaded update does not match the known code-signature of this vendor.", true}, // kErrorInstallUnexpectedCodeSignature
        {45, "The code-signature of the downloaded update is either invalid, revoked or unsigned.", true}, // kErrorInstallInvalidCodeSignature
        {46, "The update was stopped because you've selected to disallow unencrypted HTTP connections and the update does not seem to be available via secure HTTPS.", true}, // kErrorInstallInsecureConnection
        {47, "The checksum of the downloaded file does not match expectation.", true},                // kErrorInstallChecksumMismatch
        {48, "The code-signature of the downloaded update does not match the code-signature of the installed app.", true}, // kErrorInstallChangedCodeSignature
        {49, "Installation was canceled as you did not enter an admin password. Directly installing packages (.pkg) requires an admin password.", true}, // kErrorInstallPKGAuthorizationCanceled
        {50, "Installation was canceled as the credentials you've entered do not correspond to an admin user. Directly installing packages (.pkg) requires an admin password.", true}, // kErrorInstallPKGAuthorizationDenied
        {51, "The update was stopped because this app is currently performing uninterruptable tasks.", true}, // kErrorInstallAppIsBusy
        {52, "An error occurred whilst relaunching the app.", true},                                   // kErrorInstallRelaunchFailed
        {53, "XXXYYYZZ14 - Please let us know if you see this!", false},                               // kErrorInstallPKGKeptOldCopy
    });
    // kErrorInstallCaskfileDownloadFailed names the product server.
    table.insert(8, localized(QStringLiteral("The app failed to update due to a failed network connection to ")) + quotedServerHost() +
                        localized(QStringLiteral(" - please check your internet connection and try again.")));
    return table;
}

} // namespace ErrorTexts
