// Installing a newer release of the program itself, with the installation's own
// pieces (Installation/): the download with its limits, the EdDSA check, the
// unarchivers, the bundle swap with its journal and the routes with
// administrator rights.
//
// prepare() downloads the release into a fresh temporary folder, refuses it
// unless its EdDSA signature is valid for the program's own public key, unpacks
// it and finds the new bundle: the program's bundle identifier, an executable,
// a version newer than the running one. install() swaps it in place of the
// running program's bundle, exactly as an application update is swapped in (so
// the program is never missing, also after a kill). Where the user cannot write
// the bundle it hands the signed archive to the privileged helper tool or the
// administrator tool instead, which make every check again on root's own copy
// (Installation/PrivilegedTools/SignedUpdate.h).
// relaunch() starts the new program as soon as this process has ended. prepare()
// and install() block: call them on a background thread.
#pragma once

#include "SelfUpdate/UpdateFeed.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

struct PreparedUpdate {
    QString tmpDir;         // everything of the update; removed after the swap or by discard()
    QString downloadPath;
    QString bundlePath;     // the new bundle, unpacked
    QString version;        // its version as shown
};

// Why an update stopped: a text for the user (the details are logged), or the
// user's own cancellation.
struct UpdateProblem {
    QString text;
    bool cancelled = false;
};

class UpdateInstaller {
public:
    // The running program: its bundle and Info.plist, and the public key.
    struct Host {
        QString bundlePath;
        QVariantMap info;
        QString publicEDKey;
    };
    using DownloadProgress = std::function<void(qint64 received, qint64 expected)>;
    using CancelTest = std::function<bool()>;

    // `downloaded` runs once the download is complete, before it is checked and
    // unpacked; `cancelled` is asked while the download runs.
    static std::optional<UpdateProblem> prepare(const UpdateOffer &offer, const Host &host, const DownloadProgress &progress,
                                                const std::function<void()> &downloaded, const CancelTest &cancelled,
                                                PreparedUpdate *prepared);
    static std::optional<UpdateProblem> install(const PreparedUpdate &prepared, const Host &host,
                                                const UpdateOffer &offer);
    // Removes what prepare() left (an update that was not installed).
    static void discard(const PreparedUpdate &prepared);

    // The new bundle of an unpacked download: the first bundle (folders ending
    // in ".app", at most three levels down, not inside another bundle) with the
    // bundle identifier; null when there is none.
    static QString findBundle(const QString &folder, const QString &bundleIdentifier);

    // Starts the program of the bundle once the process `processIdentifier` has
    // ended (a small shell that waits for it). False when it could not be started.
    static bool relaunch(const QString &bundlePath, qint64 processIdentifier);
};
