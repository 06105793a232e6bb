// The codes with which an update attempt fails, in the error domain
// "com.ombrisk.Velkora.ErrorDomain". The user texts live in the desktop shell's
// install-error table; the installation only raises the codes.
#pragma once

#include "Platform/Error.h"

#include <QString>
#include <QVariantMap>

// The error domain of scan and install codes.
extern const QString VelkoraErrorDomain;   // "com.ombrisk.Velkora.ErrorDomain"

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

    // The installation's codes.
    kErrorInstallMissingBundleID = 6,
    kErrorInstallNoMapping = 7,
    kErrorInstallCaskfileDownloadFailed = 8,
    kErrorInstallCaskRequiresNewerOS = 9,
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
    kErrorInstallCaskURLSameAsFeedURL = 26,
    kErrorInstallUpdateIdenticalToInstalled = 28,
    kErrorInstallAborted = 31,
    kErrorInstallAuthorizationCanceled = 32,
    kErrorInstallAuthorizationDenied = 33,
    kErrorInstallInstallerLaunchFailed = 35,   // raised in the Cocoa error domain
    kErrorInstallNotEnoughSpace = 37,
    kErrorInstallUnexpectedCodeSignature = 44,
    kErrorInstallInvalidCodeSignature = 45,
    kErrorInstallInsecureConnection = 46,
    kErrorInstallChecksumMismatch = 47,
    kErrorInstallChangedCodeSignature = 48,
    kErrorInstallPKGAuthorizationCanceled = 49,
    kErrorInstallPKGAuthorizationDenied = 50,
};

// An error of the product domain with the code and the details dictionary.
Platform::Error makeInstallError(int code, const QVariantMap &details = {});
