// The codes with which an update attempt fails, in the error domain
// "com.ombrisk.Velkora.ErrorDomain". The user texts live in the desktop shell's
// install-error table; the installation only raises the codes.
#pragma once

#include "Platform/Error.h"

#include <QString>
#include <QVariantMap>

// The error domain of scan and install codes.
extern const QString VelkoraErrorDomain;   // "com.ombrisk.Velkora.ErrorDomain"

// The numbers are stored with the error events and sent to peers: they never
// change. Codes marked "reserved" are raised nowhere; they keep their number and
// text. Some codes are only ever queued as error events.
enum InstallErrorCode : int {
    // The update request's own codes (checks before and after the installation).
    kErrorInstallAppIsRunning = 1,
    kErrorInstallAppRemoved = 2,
    kErrorInstallPostUpdateScanFailed = 3,
    kErrorInstallPreUpdateScanFailed = 4,
    kErrorInstallPKGDidNotRemoveUpdate = 11,
    kErrorInstallCheckDownloadFailed = 27,
    kErrorInstallNewerVersionAvailable = 29,
    kErrorInstallUpdateNoLongerAvailable = 30,
    kErrorInstallUpdatedExternally = 36,
    kErrorInstallEmbeddedUpdaterRunning = 41,
    kErrorInstallRelaunchFailedEvent = 42,   // an error event only
    kErrorInstallAppIsBusy = 51,
    kErrorInstallRelaunchFailed = 52,

    // The installation's codes.
    kErrorInstallSitePKGDownload = 5,          // an error event only: the address ends in "site.pkg"
    kErrorInstallMissingBundleID = 6,
    kErrorInstallNoMapping = 7,
    kErrorInstallCaskfileDownloadFailed = 8,
    kErrorInstallCaskRequiresNewerOS = 9,
    kErrorInstallCaskfileContainsNoVersions = 10,
    kErrorInstallPKGInstallFailed = 12,
    kErrorInstallDestinationDirectoryMissing = 13,
    kErrorInstallDownloadFailed = 14,
    kErrorInstallExtractionFailed = 15,
    kErrorInstallRequiresNewerOS = 16,
    kErrorInstallWaitingForInstaller = 17,
    kErrorInstallNoUsableContent = 18,
    kErrorInstallInstallationFailed = 19,
    kErrorInstallAuthorizationCreateFailed = 20,
    kErrorInstallAuthorizationCopyRightsFailed = 21,
    kErrorInstallAuthorizationExecuteWithPrivilegesFailed = 22,
    kErrorInstallPrivilegedToolFailed = 23,
    kErrorInstallRenamedDestinationInUse = 24,
    kErrorInstallUnknownDownloadType = 25,     // an error event only: a download of no known type
    kErrorInstallCaskURLSameAsFeedURL = 26,
    kErrorInstallUpdateIdenticalToInstalled = 28,
    kErrorInstallAborted = 31,
    kErrorInstallAuthorizationCanceled = 32,
    kErrorInstallAuthorizationDenied = 33,
    kErrorInstallSamePlistOtherExecutable = 34,   // an error event only
    kErrorInstallInstallerLaunchFailed = 35,   // raised in the Cocoa error domain
    kErrorInstallNotEnoughSpace = 37,
    kErrorInstallMislabeledVersion = 38,          // an error event only
    kErrorInstallReserved39 = 39,
    kErrorInstallPrivilegedHelperFailed = 40,     // an error event only
    kErrorInstallReserved43 = 43,
    kErrorInstallUnexpectedCodeSignature = 44,
    kErrorInstallInvalidCodeSignature = 45,
    kErrorInstallInsecureConnection = 46,
    kErrorInstallChecksumMismatch = 47,
    kErrorInstallChangedCodeSignature = 48,
    kErrorInstallPKGAuthorizationCanceled = 49,
    kErrorInstallPKGAuthorizationDenied = 50,
    kErrorInstallPKGKeptOldCopy = 53,             // an error event only
};

// An error of the product domain with the code and the details dictionary.
Platform::Error makeInstallError(int code, const QVariantMap &details = {});
