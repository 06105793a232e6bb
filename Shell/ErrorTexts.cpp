// The texts users see for failed updates, by error code alone (the error's
// domain is not looked at), and the pieces the error tables share. Codes without
// a meaning for users carry a placeholder that asks the user to tell us; the
// failure alert treats a text with "XXX" as a failed check. The installer
// programs show the same texts.
#include "Shell/ErrorTexts.h"

#include "Installation/InstallErrorCodes.h"
#include "Marlolib/Marlolib/Format.h"
#include "Sources/ServiceSettings.h"

using namespace marlo;

namespace ErrorTexts {

// Rows are taken in their written order and QMap::insert replaces an existing entry, so when two
// rows carry the same code the later one's text stands, without any notice. An empty list gives an
// empty map. The rows' char pointers are read only during this call; the map owns its own strings
// afterwards.
QMap<int, QString> buildTable(std::initializer_list<ErrorText> rows)
{
    // The map sorts by code, so the order of the rows has no effect on a lookup; it matters only
    // for a repeated code.
    QMap<int, QString> table;
    for (const ErrorText &row : rows) {
        // Decoding as UTF-8 lets a row hold characters beyond ASCII, such as typographic quotes. A
        // null pointer would become an empty text here.
        const QString text = QString::fromUtf8(row.text);
        // The English sentence itself is what localized() is given, there being no separate key,
        // so rewording a row also changes what is looked up. A row with a false flag keeps its
        // source text in every language. The lookup happens while the table is built: a table kept
        // by a caller stays in the language of that moment.
        table.insert(row.code, row.localised ? localized(text) : text);
    }
    return table;
}

// host() leaves out the scheme, port and path of the backend URL, so just the bare name appears
// between the quotes. A URL without a host would give two quotes with nothing between them. The
// address is read from the service settings on each call rather than remembered.
QString quotedServerHost() { return QStringLiteral("'") + serviceURL(kBackendURLKey).host() + QStringLiteral("'"); }

// The table is built afresh on each call and returned by value, so a caller that looks up many
// codes does better to keep it. It comes together in two steps: the fixed texts go through
// buildTable(), then the one text that contains the server's name is inserted, as an ErrorText row
// can hold only a literal. QMap::value() gives an empty string for a code that has no entry, so a
// new install error needs a row here before it has a text.
QMap<int, QString> installErrorTexts()
{
    // Each placeholder ends its marker in a different number, for example XXXYYYZZ2 for
    // kErrorInstallSitePKGDownload and XXXYYYZZ3 for kErrorInstallUnknownDownloadType, so a user's
    // report leads back to one code; a new placeholder needs a number of its own. Their false flag
    // also keeps "XXX" out of the translation, where the marker could get lost. Other texts cannot
    // be traced back like this: kErrorInstallDownloadFailed and kErrorInstallCheckDownloadFailed
    // share one sentence. A constant's name in parentheses is plain text that users see, and
    // renaming the constant does not change it.
    QMap<int, QString> table = buildTable({
        {kErrorInstallAppIsRunning, "The app cannot be updated because it is currently running. Please don't launch apps after queuing them to be updated.", true},
        {kErrorInstallAppRemoved, "The app cannot be updated because it seems to have been removed. It should be removed from the list on the next scan.", true},
        {kErrorInstallPostUpdateScanFailed, "The app was successfully updated but could not be scanned afterwards.", true},
        {kErrorInstallPreUpdateScanFailed, "The update failed because the pre-update re-scan of this app failed. Please try again later.", true},
        {kErrorInstallSitePKGDownload, "XXXYYYZZ2 - Please let us know if you see this!", false},
        {kErrorInstallMissingBundleID, "The app failed to update (kErrorInstallMissingBundleID).", true},
        {kErrorInstallNoMapping, "The app failed to update (kErrorInstallNoMapping).", true},
        {kErrorInstallCaskRequiresNewerOS, "The app cannot be updated because it requires a newer macOS version.", true},
        {kErrorInstallCaskfileContainsNoVersions, "The app failed to update (kErrorInstallCaskfileContainsNoVersions).", true},
        {kErrorInstallPKGDidNotRemoveUpdate, "The package was installed but failed to update the installed app.", true},
        {kErrorInstallPKGInstallFailed, "The app failed to update because the package could not be installed.", true},
        {kErrorInstallDestinationDirectoryMissing, "The update failed to install because the destination directory is missing and cannot be created", false},
        {kErrorInstallDownloadFailed, "The app failed to update because the newest version could not be downloaded. This is usually a temporary problem with the connection.", true},
        {kErrorInstallExtractionFailed, "The app failed to update because the newest version download could not be extracted.", true},
        {kErrorInstallRequiresNewerOS, "The app cannot be updated because it requires a newer macOS version.", true},
        {kErrorInstallWaitingForInstaller, "XXXYYYZZ1 - Please let us know if you see this!", false},
        {kErrorInstallNoUsableContent, "The app failed to update because the newest version download did not seem to contain anything.", true},
        {kErrorInstallInstallationFailed, "The app failed to update because the installation failed.", true},
        {kErrorInstallAuthorizationCreateFailed, "The app failed to update (kErrorInstallAuthorizationCreateFailed).", true},
        {kErrorInstallAuthorizationCopyRightsFailed, "The app failed to update (kErrorInstallAuthorizationCopyRightsFailed).", true},
        {kErrorInstallAuthorizationExecuteWithPrivilegesFailed, "The app failed to update (kErrorInstallAuthorizationExecuteWithPrivilegesFailed).", true},
        {kErrorInstallPrivilegedToolFailed, "The app failed to update because the privileged installation failed. We recommend installing Velkora's Priviledged Helper Tool from Settings=>Updating to prevent these permission issues.", true},
        {kErrorInstallRenamedDestinationInUse, "The update failed to install with renaming of the app because the destination update path seems to be in use. You can disable the renaming in the settings or remove the app blocking the destination path.", true},
        {kErrorInstallUnknownDownloadType, "XXXYYYZZ3 - Please let us know if you see this!", false},
        {kErrorInstallCaskURLSameAsFeedURL, "XXXYYYZZ4 - Please let us know if you see this!", false},
        {kErrorInstallCheckDownloadFailed, "The app failed to update because the newest version could not be downloaded. This is usually a temporary problem with the connection.", true},
        {kErrorInstallUpdateIdenticalToInstalled, "The downloaded update was identical to the version you already have installed. Please try again later.", true},
        {kErrorInstallNewerVersionAvailable, "The update was stopped because an even newer version seems to have become available since the last scan. You can try again after reviewing the new 'Newest Version'.", true},
        {kErrorInstallUpdateNoLongerAvailable, "This update seems to be no longer available, most likely because the app has been updated to the newest version outside of Velkora already.", true},
        {kErrorInstallAborted, "XXXYYYZZ6 - Please let us know if you see this!", false},
        {kErrorInstallAuthorizationCanceled, "Installation was canceled as you did not enter an admin password. Apps that have been installed by other users require an admin password to be updated.", true},
        {kErrorInstallAuthorizationDenied, "Installation was canceled as the credentials you've entered do not correspond to an admin user that has write-access to the app. Apps that have been installed by other users require an admin password to be updated.", true},
        {kErrorInstallSamePlistOtherExecutable, "XXXYYYZZ7 - Please let us know if you see this!", false},
        {kErrorInstallInstallerLaunchFailed, "The app failed to update because the update contains an installer-application which could not be launched.", false},
        {kErrorInstallUpdatedExternally, "The update was stopped because this app has been updated outside of Velkora since the last scan.", true},
        {kErrorInstallNotEnoughSpace, "The update was stopped because you do not have enough free space on your hard drive to apply the update.", true},
        {kErrorInstallMislabeledVersion, "XXXYYYZZ9 - Please let us know if you see this!", false},
        {kErrorInstallReserved39, "XXXYYYZZ10 - Please let us know if you see this!", false},
        {kErrorInstallPrivilegedHelperFailed, "XXXYYYZZ11 - Please let us know if you see this!", false},
        {kErrorInstallEmbeddedUpdaterRunning, "The update was stopped because this app seems to be currently updating itself and is refusing to quit.", true},
        {kErrorInstallRelaunchFailedEvent, "XXXYYYZZ12 - Please let us know if you see this!", false},
        {kErrorInstallReserved43, "XXXYYYZZ13 - Please let us know if you see this!", false},
        {kErrorInstallUnexpectedCodeSignature, "The update was stopped because the code-signature of the downloaded update does not match the known code-signature of this vendor.", true},
        {kErrorInstallInvalidCodeSignature, "The code-signature of the downloaded update is either invalid, revoked or unsigned.", true},
        {kErrorInstallInsecureConnection, "The update was stopped because you've selected to disallow unencrypted HTTP connections and the update does not seem to be available via secure HTTPS.", true},
        {kErrorInstallChecksumMismatch, "The checksum of the downloaded file does not match expectation.", true},
        {kErrorInstallChangedCodeSignature, "The code-signature of the downloaded update does not match the code-signature of the installed app.", true},
        {kErrorInstallPKGAuthorizationCanceled, "Installation was canceled as you did not enter an admin password. Directly installing packages (.pkg) requires an admin password.", true},
        {kErrorInstallPKGAuthorizationDenied, "Installation was canceled as the credentials you've entered do not correspond to an admin user. Directly installing packages (.pkg) requires an admin password.", true},
        {kErrorInstallAppIsBusy, "The update was stopped because this app is currently performing uninterruptable tasks.", true},
        {kErrorInstallRelaunchFailed, "An error occurred whilst relaunching the app.", true},
        {kErrorInstallPKGKeptOldCopy, "XXXYYYZZ14 - Please let us know if you see this!", false},
    });
    // The failed connection to the product server names it.
    table.insert(kErrorInstallCaskfileDownloadFailed, localized(QStringLiteral("The app failed to update due to a failed network connection to ")) + quotedServerHost() +
                        localized(QStringLiteral(" - please check your internet connection and try again.")));
    // The text inserted last is made of three parts: a localised start, the quoted host and a
    // localised end. The spaces around the host belong to the two halves, so a translation must
    // keep the one closing the first half and the one opening the second, or the words run into
    // the quotes. The host is fixed at the time of building, as is the language.
    return table;
}

} // namespace ErrorTexts
