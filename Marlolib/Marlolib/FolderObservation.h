// Watching a folder for changes below it.
//
//   auto handle = startObserving(QStringLiteral("~/Applications/Some.app"),
//                                [](const QVariantList &events) { ... }, false);
//   ...
//   stopObserving(QStringLiteral("~/Applications/Some.app"), handle);
//
// Changes are collected for 2 seconds and handed to the block as one batch, on
// the thread that started the observation (whose event loop must run; the
// program observes from the main thread). Each event is a dictionary:
//   "path":  the folder in which something changed, or with file-level events
//            the changed item itself;
//   "flags": the event flags of the change as a number (Platform::FSEventFlag:
//            item created, removed, renamed, modified, is a file, is a folder, ...).
// Observations are started and stopped on the same thread.
#pragma once

#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

namespace marlo {

class FolderObservation;
using FolderObservationHandle = std::shared_ptr<FolderObservation>;
using FolderObservationBlock = std::function<void(const QVariantList &events)>;

// Starts watching the folder ("~" expanded) from now on and answers the handle,
// which is also kept under the path's text so that stopObserving on the same text
// finds it (a later start on the same text takes that place; the earlier
// observation runs on until it is stopped through its handle). Answers null when
// the folder cannot be watched.
FolderObservationHandle startObserving(const QString &path, FolderObservationBlock block, bool fileLevelEvents);

// Stops the observation of the handle, or when no handle is given the one kept
// under the path's text; the block is released. Stopping an observation that is
// already stopped, or a path that has none, does nothing.
void stopObserving(const QString &path, const FolderObservationHandle &handle = nullptr);

} // namespace marlo
