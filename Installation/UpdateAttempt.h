// The values one update attempt carries from step to step, the caller's
// out-parameters, and the cask readers the attempt uses.
#pragma once

#include "DataModel/ConfigFileEntry.h"
#include "DataModel/InfoDictionary.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class AppInfo;
namespace Platform {
class Progress;
}

// Written only where a route says so; otherwise left as the caller set them.
struct UpdateOutParameters {
    QString newPath;
    bool didUseAdminTool = false;
    bool didChangePath = false;
    bool didInstallPKG = false;
};

// The cask definitions as the attempt reads them (the same calls as CaskHelper):
// the download of a cask text and getters on it. A getter answers a null text or
// an invalid value for "none".
struct CaskReaders {
    std::function<QString(const QString &caskName, qint64 staging, double timeout, int maximumRetries,
                          double waitingTime, bool allowCache)>
        downloadCaskfile;
    std::function<QString(const QString &text)> getOSRequirement;
    std::function<QString(const QString &text)> getAppSV;
    std::function<QString(const QString &text)> getAppBV;
    std::function<QString(const QString &text)> getDownloadURL;
    std::function<QString(const QString &text)> getSHA256;
    std::function<QString(const QString &text)> getDownloadType;
    std::function<QString(const QString &text)> getInstallPath;
    std::function<QVariant(const QString &stanza, const QString &text)> getStanza;
};

struct UpdateAttempt {
    // ---- Given
    std::shared_ptr<AppInfo> app;
    ConfigFileEntry appEntry;
    QString sparkleDownloadURL;      // the appcast's URL (first attempt and cask retry)
    bool useSparkleURL = false;
    bool weAreDoingCaskRetry = false;
    bool shouldReinstall = false;
    Platform::Progress *progress = nullptr;
    UpdateOutParameters *out = nullptr;

    // ---- Found on the way (their names are the keys of the error details)
    QString bundleIdentifier;
    QString caskNameOrDownloadURL;
    QString downloadURL;
    QString caskSHA256;
    QString caskDownloadType;        // the cask's "type" stanza ("app" when absent)
    QString pathStanza;              // the cask's install path, tilde expanded
    bool packageWillRemovePreviousInstallations = false;
    QString packageWillRemoveSomeInstallations;   // paths joined by "|"
    bool packageUnreliablePreferGUIInstaller = false;
    QString tmpDir;
    QString downloadedFilePath;
    qint64 downloadedFileSize = 0;   // right after the download
    QString computedSHA256;
    QStringList candidates;          // accepted bundle candidates
    InfoDictionary newPlist;         // of the last accepted candidate
    QString installerCandidate;      // `extractedAppPKG`
    QStringList droppedCandidatedsMessages;
    QString extractedAppPath;        // `extractedAppURL`
    QString destinationAppPath;
    QString newSignature;            // computed by the signature checks, when they did
    bool newSignatureComputed = false;
    bool willNeedAuth = false;
};
