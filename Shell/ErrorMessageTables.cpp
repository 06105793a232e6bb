// The texts users see for failed scans and updates, by error code alone (the
// error's domain is not looked at). Codes without a meaning for users carry a
// placeholder that asks the user to tell us; the failure alert treats a text with
// "XXX" as a failed check.
#include "Shell/AppDelegate.h"

#include "Engine/AppScanHelper.h"
#include "Marlolib/Marlolib/Format.h"
#include "Shell/ErrorTexts.h"

using namespace marlo;

using ErrorTexts::buildTable;
using ErrorTexts::quotedServerHost;

// Rebuilds the scan texts from scratch. A code left out here has no text, and a lookup like the
// one in failureReport() then gives an empty string without any sign that something is missing. A
// placeholder entry does give a sign: for kErrorScanMASNoVersion the alert's text contains
// "XXXYY1", so failedCheck is set and the scan error's description goes along as its details. New
// placeholders therefore need the "XXX", and texts meant for users must not contain it.
void AppDelegate::setupScanErrorMessageDictionary()
{
    // The assignment replaces the whole table, so the entry for kErrorScanCaskfileDownloadFailed
    // has to be inserted after it. That text can't stand among the literals because it is joined
    // from two localized pieces around the server's host, which is read once, during this call.
    // The texts for kErrorScanNoBundle and kErrorScanEmptyInfoPlist are the same sentence; the
    // constant's name at the end tells them apart when a user quotes the message.
    m_readableScanErrorMessageDictionary = buildTable({
        {kErrorScanOffline, "The scan failed because your connection seems to be offline.", true},
        {kErrorScanIgnored, "The scan was canceled because this app is ignored by Velkora.", true},
        {kErrorScanMASNoVersion, "XXXYY1 - Please let us know if you see this!", false},
        {kErrorScanReserved103, "XXXYY2 - Please let us know if you see this!", false},
        {kErrorScanVersionTransformationFailed, "XXXYY3 - Please let us know if you see this!", false},
        {kErrorScanMASConnectionFailed, "The scan failed because the network connection to the MacAppStore failed", true},
        {kErrorScanMalware, "The scan was canceled because this app is known spyware, adware or malware and therefore not supported by Velkora.", true},
        {kErrorScanNoVersionInformation, "The scan was canceled because this app does not contain any version information. All Mac apps are supposed to have version information. If you want to see this app supported, please report this problem to the app vendor.", true},
        {kErrorScanDatabaseConnectionFailed, "The scan failed because the network connection to the Velkora Database failed.", true},
        {kErrorScanSymlink, "The scan failed because this is not an app but a symlink.", true},
        {kErrorScanReserved110, "XXXYY5 - Please let us know if you see this!", false},
        {kErrorScanExceptionEvent, "XXXYY6 - Please let us know if you see this!", false},
        {kErrorScanReserved112, "XXXYY7 - Please let us know if you see this!", false},
        {kErrorScanCaskfileWithoutVersions, "XXXYY8 - Please let us know if you see this!", false},
        {kErrorScanRescanFailedEvent, "XXXYY9 - Please let us know if you see this!", false},
        {kErrorScanReserved115, "XXXYY10 - Please let us know if you see this!", false},
        {kErrorScanMissingBundleID, "The scan was canceled because this app does not contain any 'bundle identifier'. All Mac apps are supposed to have a unique 'bundle identifier'. If you want to see this app supported, please report this problem to the app vendor.", true},
        {kErrorScanReserved118, "XXXYY11 - Please let us know if you see this!", false},
        {kErrorScanFeedConnectionFailed, "The scan failed because the network connection to the vendor of the app failed.", true},
        {kErrorScanReserved120, "XXXYY12 - Please let us know if you see this!", false},
        {kErrorScanReserved121, "XXXYY13 - Please let us know if you see this!", false},
        {kErrorScanAppVanished, "The scan failed because the app was removed or unexpectedly changed its location.", false},
        {kErrorScanReserved123, "XXXYY15 - Please let us know if you see this!", false},
        {kErrorScanNoBundle, "The scan failed because this does not seem to be a valid Mac application (kErrorScanNoBundle).", true},
        {kErrorScanEmptyInfoPlist, "The scan failed because this does not seem to be a valid Mac application (kErrorScanEmptyInfoPlist).", true},
        {kErrorScanPseudoApp, "XXXYY15 - Please let us know if you see this!", false},
    });
    // The failed connection to the product server names it.
    m_readableScanErrorMessageDictionary.insert(
        kErrorScanCaskfileDownloadFailed, localized(QStringLiteral("The scan failed because the network connection to ")) + quotedServerHost() +
                 localized(QStringLiteral(" failed.")));
}

// The install texts are built in ErrorTexts and only stored here. In failureReport() the last
// branch replaces a missing text with "Unknown error" and the description, but the earlier
// branches insert the text as it is, so a code handled there needs an entry.
void AppDelegate::setupInstallErrorMessageDictionary() { m_readableInstallErrorMessageDictionary = ErrorTexts::installErrorTexts(); }
