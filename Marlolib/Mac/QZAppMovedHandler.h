// Noticing that the user moved the running application's bundle (or renamed the
// volume it lies on) and offering to restart it from its new place.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class QZAppMovedHandler {
public:
    // Watches the main bundle from now until the process ends: a move of the
    // bundle or of a folder above it, and the renaming of its volume.
    static void startMoveObservation();
    // The same for another bundle path (tests).
    static void startMoveObservation(const QString &bundlePath);
    // Stops watching the bundles (the program is about to replace its own bundle,
    // which is no move); answers the paths that were watched, to start again with
    // when the replacement does not happen.
    static QStringList stopMoveObservation();
};

// Watches the renaming of the volume that holds a bundle.
class QZAppVolumeRenamedObserver {
public:
    explicit QZAppVolumeRenamedObserver(QString bundlePath) : path(std::move(bundlePath)) {}
    // A volume was renamed from the old path to the new: when it holds the bundle
    // (and is not the startup volume "/"), offers the restart from the new place.
    void watch(const QString &oldVolumePath, const QString &newVolumePath) const;

    QString path;
};

namespace marlo {

// Tells the user that the application was moved, starts it from the new place and
// quits this instance (after an alert when nothing could be started).
void RestartAppAtURL(const QUrl &bundleURL);

} // namespace marlo
