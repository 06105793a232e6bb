// File-system event streams: changes below watched folders, collected for a
// latency period and delivered as one batch on the thread that started the stream.
//
// Each folder is watched with all its sub-folders (inotify; folders created or
// moved in later are watched as they appear, symbolic links are not entered).
// The latency is scaled by the clock's sleep scale (Platform/Clock.h).
// Changes of the same item within one batch are merged into one event whose
// flags are the union of the changes.
//
// Without file-level events an event names the folder in which something changed
// and carries no item flags; with them it names the item itself and carries the
// flags below. A batch arrives only while the event loop of the starting thread
// runs.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Platform {

// Event flags (the values of the platform's file-system event service).
namespace FSEventFlag {
constexpr quint32 None = 0x0;
constexpr quint32 MustScanSubDirs = 0x1;     // changes were lost: look at the whole folder again
constexpr quint32 RootChanged = 0x20;
constexpr quint32 ItemCreated = 0x100;
constexpr quint32 ItemRemoved = 0x200;
constexpr quint32 ItemInodeMetaMod = 0x400;
constexpr quint32 ItemRenamed = 0x800;
constexpr quint32 ItemModified = 0x1000;
constexpr quint32 ItemFinderInfoMod = 0x2000;
constexpr quint32 ItemChangeOwner = 0x4000;
constexpr quint32 ItemXattrMod = 0x8000;
constexpr quint32 ItemIsFile = 0x10000;
constexpr quint32 ItemIsDir = 0x20000;
constexpr quint32 ItemIsSymlink = 0x40000;
} // namespace FSEventFlag

struct FileSystemEvent {
    QString path;
    quint32 flags = 0;
};

class FileSystemEventStream {
public:
    using Callback = std::function<void(const QList<FileSystemEvent> &events)>;

    FileSystemEventStream(const QStringList &paths, double latencySeconds, bool fileLevelEvents, Callback callback);
    // Stops and invalidates the stream when that has not happened yet.
    ~FileSystemEventStream();
    FileSystemEventStream(const FileSystemEventStream &) = delete;
    FileSystemEventStream &operator=(const FileSystemEventStream &) = delete;

    // Call before start(). A watched root that is moved, renamed or deleted, or
    // any folder above it that is, is then reported as one event for the root
    // whose flags are exactly RootChanged.
    void setWatchRoot(bool watchRoot);
    // Call before start(). False: nothing below the roots is watched, so only
    // the roots' own changes that setWatchRoot asks for are reported (and no
    // change inside them costs a wake-up). True by default.
    void setContentsWatched(bool contentsWatched);

    // Starts watching on the calling thread (which must run a Qt event loop for
    // batches to arrive). False when no folder could be watched.
    bool start();
    // Stops delivering; changes not yet delivered are dropped.
    void stop();
    // Gives up the watches and the callback; the stream cannot be started again.
    void invalidate();

    bool isRunning() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Platform
