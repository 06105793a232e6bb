// The texts users see for failed scans and updates, by error code alone (the
// error's domain is not looked at). Codes without a meaning for users carry a
// placeholder that asks the user to tell us; the failure alert treats a text with
// "XXX" as a failed check.
#include "Shell/AppDelegate.h"

#include "Marlolib/Marlolib/Format.h"
#include "Shell/ErrorTexts.h"

using namespace marlo;

using ErrorTexts::buildTable;
using ErrorTexts::quotedServerHost;

void AppDelegate::setupScanErrorMessageDictionary()
{
    m_readableScanErrorMessageDictionary = buildTable({
        {100, "The scan failed because your connection seems to be offline.", true},                   // kErrorScanOffline
        {101, "The scan was canceled because this app is ignored by Velkora.", true},                   // kErrorScanIgnored
        {102, "XXXYY1 - Please let us know if you see this!", false},                                   // kErrorScanMASNoVersion
        {103, "XXXYY2 - Please let us know if you see this!", false},                                   // kErrorScanReserved103
        {104, "XXXYY3 - Please let us know if you see this!", false},                                   // kErrorScanVersionTransformationFailed
        {105, "The scan failed because the network connection to the MacAppStore failed", true},       // kErrorScanMASConnectionFailed
        {106, "The scan was canceled because this app is known spyware, adware or malware and therefore not supported by Velkora.", true}, // kErrorScanMalware
        {107, "The scan was canceled because this app does not contain any version information. All Mac apps are supposed to have version information. If you want to see this app supported, please report this problem to the app vendor.", true}, // kErrorScanNoVersionInformation
        {108, "The scan failed because the network connection to the Velkora Database failed.", true},  // kErrorScanDatabaseConnectionFailed
        {109, "The scan failed because this is not an app but a symlink.", true},                      // kErrorScanSymlink
        {110, "XXXYY5 - Please let us know if you see this!", false},                                   // kErrorScanReserved110
        {111, "XXXYY6 - Please let us know if you see this!", false},                                   // kErrorScanExceptionEvent
        {112, "XXXYY7 - Please let us know if you see this!", false},                                   // kErrorScanReserved112
        {113, "XXXYY8 - Please let us know if you see this!", false},                                   // kErrorScanCaskfileWithoutVersions
        {114, "XXXYY9 - Please let us know if you see this!", false},                                   // kErrorScanRescanFailedEvent
        {115, "XXXYY10 - Please let us know if you see this!", false},                                  // kErrorScanReserved115
        {116, "The scan was canceled because this app does not contain any 'bundle identifier'. All Mac apps are supposed to have a unique 'bundle identifier'. If you want to see this app supported, please report this problem to the app vendor.", true}, // kErrorScanMissingBundleID
        {118, "XXXYY11 - Please let us know if you see this!", false},                                  // kErrorScanReserved118
        {119, "The scan failed because the network connection to the vendor of the app failed.", true}, // kErrorScanFeedConnectionFailed
        {120, "XXXYY12 - Please let us know if you see this!", false},                                  // kErrorScanReserved120
        {121, "XXXYY13 - Please let us know if you see this!", false},                                  // kErrorScanReserved121
        {122, "The scan failed because the app was removed or unexpectedly changed its location.", false}, // kErrorScanAppVanished
        {123, "XXXYY15 - Please let us know if you see this!", false},                                  // kErrorScanReserved123
        {124, "The scan failed because this does not seem to be a valid Mac application (kErrorScanNoBundle).", true},      // kErrorScanNotABundle
        {125, "The scan failed because this does not seem to be a valid Mac application (kErrorScanEmptyInfoPlist).", true}, // kErrorScanUnreadableInfoPlist
        {126, "XXXYY15 - Please let us know if you see this!", false},                                  // kErrorScanPseudoAppEvent
    });
    // kErrorScanCaskfileDownloadFailed names the product server.
    m_readableScanErrorMessageDictionary.insert(
        117, localized(QStringLiteral("The scan failed because the network connection to ")) + quotedServerHost() +
                 localized(QStringLiteral(" failed.")));
}

void AppDelegate::setupInstallErrorMessageDictionary() { m_readableInstallErrorMessageDictionary = ErrorTexts::installErrorTexts(); }
