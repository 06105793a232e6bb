/*
 * Keeps hold of the running bundle in two ways and leads both to RestartAppAtURL. A file system
 * event stream reports that the bundle's root moved, and a folder descriptor opened at the start
 * then tells the new path. A volume rename arrives as a workspace notification, and the new path
 * is worked out from the old and new volume paths. The observations and the single volume observer
 * live in function statics; stopMoveObservation ends the streams and closes the descriptors but
 * leaves the volume observer registered.
 */
#include "Marlolib/Mac/QZAppMovedHandler.h"

#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Descriptors.h"
#include "Platform/FileSystemEvents.h"
#include "Platform/NotificationCenter.h"
#include "Platform/WorkspaceNotifications.h"
#include "Platform/Workspace.h"

#include <QFile>

#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace marlo;

namespace {

// What the observation keeps for the rest of the process.
struct MoveObservation {
    // The path as given at the start; stopMoveObservation returns it so that the same watch can be
    // started again.
    QString bundlePath;
    // An open descriptor follows the folder through a move, which a stored path cannot. It is -1
    // when the folder could not be opened.
    int bundleDescriptor = -1;
    std::unique_ptr<Platform::FileSystemEventStream> stream;
};
std::vector<std::unique_ptr<MoveObservation>> &observations()
{
    static std::vector<std::unique_ptr<MoveObservation>> list;
    return list;
}
// One observer for the whole process. The notification handler keeps a raw pointer to it, so it
// must not be replaced or reset while that handler is registered.
std::unique_ptr<QZAppVolumeRenamedObserver> &volumeObserver()
{
    static std::unique_ptr<QZAppVolumeRenamedObserver> observer;
    return observer;
}

// The current path of an open folder, wherever it was moved.
QString currentPathOf(int descriptor) { return Platform::currentPathOfDescriptor(descriptor); }

} // namespace

void QZAppMovedHandler::startMoveObservation() { startMoveObservation(Platform::Bundle::main()->bundlePath()); }

void QZAppMovedHandler::startMoveObservation(const QString &bundlePath)
{
    auto observation = std::make_unique<MoveObservation>();
    observation->bundlePath = bundlePath;
    observation->bundleDescriptor = ::open(QFile::encodeName(bundlePath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The callback captures this number by value and so does not depend on the observation, which
    // is moved into the list further down.
    const int descriptor = observation->bundleDescriptor;
    // The stream's latency is one of the fixed delays the clock scales in tests.
    observation->stream = std::make_unique<Platform::FileSystemEventStream>(
        QStringList{bundlePath}, 3.0 * Platform::Clock::sleepScale(), false,
        [descriptor](const QList<Platform::FileSystemEvent> &events) {
            for (const Platform::FileSystemEvent &event : events) {
                if (event.flags != Platform::FSEventFlag::RootChanged) continue;
                // Asked at the time of the event, because bundlePath still names the old place.
                const QString now = currentPathOf(descriptor);
                xq_log_level(5, "Info: move detection triggered, offering to restart app");
                RestartAppAtURL(QUrl::fromLocalFile(now));
            }
        });
    // Only the bundle's own move matters: what happens inside it is not watched.
    observation->stream->setWatchRoot(true);
    observation->stream->setContentsWatched(false);
    observation->stream->start();
    observations().push_back(std::move(observation));

    // A further start, as after stopMoveObservation, finds the observer in place and adds no
    // second handler; otherwise one rename would offer the restart twice.
    if (!volumeObserver()) {
        volumeObserver() = std::make_unique<QZAppVolumeRenamedObserver>(bundlePath);
        QZAppVolumeRenamedObserver *observer = volumeObserver().get();
        Platform::workspaceNotificationCenter()->addObserver(
            Platform::NSWorkspaceDidRenameVolumeNotification, nullptr, [observer](const Platform::Notification &n) {
                observer->watch(n.userInfo.value(Platform::NSWorkspaceVolumeOldURLKey).toUrl().toLocalFile(),
                                n.userInfo.value(Platform::NSWorkspaceVolumeURLKey).toUrl().toLocalFile());
            });
    }
}

QStringList QZAppMovedHandler::stopMoveObservation()
{
    QStringList paths;
    for (const std::unique_ptr<MoveObservation> &observation : observations()) {
        paths << observation->bundlePath;
        // The stream goes before the descriptor is closed: its callback uses the descriptor, and
        // the system may give a closed number to another file.
        observation->stream->invalidate();
        if (observation->bundleDescriptor >= 0) ::close(observation->bundleDescriptor);
    }
    observations().clear();
    return paths;
}

void QZAppVolumeRenamedObserver::watch(const QString &oldVolumePath, const QString &newVolumePath) const
{
    // Every string starts with the empty string, so an empty old path would pass the prefix test
    // below.
    if (oldVolumePath.isEmpty()) return;
    if (!path.startsWith(oldVolumePath) || oldVolumePath == QLatin1String("/")) return;
    xq_log_level(5, "Info: volume rename detection triggered, offering to restart app");
    RestartAppAtURL(QUrl::fromLocalFile(QString(path).replace(oldVolumePath, newVolumePath)));
}

namespace marlo {

void RestartAppAtURL(const QUrl &bundleURL)
{
    const QString name = xq ? xq->appName() : QString();
    alert_apptitled(makeLocalizedString("%@ has been moved, but applications should never be moved while they are running.", name),
                    makeLocalizedString("Restart %@", name), QString(), QString());
    const bool launched = Platform::Workspace::sharedWorkspace()->launchApplication(bundleURL.toLocalFile());
    // Runs later from the main queue, so the result and the name are captured by value and outlive
    // this call.
    dispatch_async_main([launched, name] {
        if (!launched)
            alert_apptitled(makeLocalizedString("%@ could not restart itself. Please do so yourself.", name),
                            localized(QStringLiteral("Quit")), QString(), QString());
        terminateApplication();
    });
}

} // namespace marlo
