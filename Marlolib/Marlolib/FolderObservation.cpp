/*
 * Wraps a file-system event stream in a shared handle and remembers the latest handle for each
 * path text. Events are turned into dictionaries before they reach the block, and stopping empties
 * the handle, which marks it as stopped for everyone who holds it.
 */
#include "Marlolib/Marlolib/FolderObservation.h"

#include "Platform/FileSystemEvents.h"
#include "Platform/Paths.h"

#include <QHash>
#include <QMutex>
#include <QVariantMap>

namespace marlo {

namespace {

constexpr double kLatencySeconds = 2.0;

QMutex g_registryMutex;
QHash<QString, FolderObservationHandle> g_registry;   // the handle kept under each path text

} // namespace

class FolderObservation {
public:
    std::unique_ptr<Platform::FileSystemEventStream> stream;
};

FolderObservationHandle startObserving(const QString &path, FolderObservationBlock block, bool fileLevelEvents)
{
    if (path.isEmpty()) return nullptr;
    auto deliver = [block = std::move(block)](const QList<Platform::FileSystemEvent> &events) {
        QVariantList records;
        records.reserve(events.size());
        for (const Platform::FileSystemEvent &e : events) {
            if (e.path.isEmpty()) continue;
            records.append(QVariantMap{{QStringLiteral("path"), e.path}, {QStringLiteral("flags"), qint64(e.flags)}});
        }
        if (block) block(records);
    };
    auto handle = std::make_shared<FolderObservation>();
    handle->stream = std::make_unique<Platform::FileSystemEventStream>(QStringList{Platform::expandTilde(path)},
                                                                        kLatencySeconds, fileLevelEvents, deliver);
    // A stream that fails to start is never registered, so an earlier handle under this path stays
    // findable.
    if (!handle->stream->start()) return nullptr;
    QMutexLocker lock(&g_registryMutex);
    // The key is the text as given, before "~" is expanded; stopObserving must be passed the same
    // spelling.
    g_registry.insert(path, handle);
    return handle;
}

void stopObserving(const QString &path, const FolderObservationHandle &handle)
{
    FolderObservationHandle target = handle;
    if (!target) {
        QMutexLocker lock(&g_registryMutex);
        target = g_registry.value(path);
    }
    if (!target || !target->stream) return;
    target->stream->stop();
    target->stream->invalidate();
    // Destroying the stream releases the block and makes a second stop return at the check above.
    target->stream.reset();
}

} // namespace marlo
