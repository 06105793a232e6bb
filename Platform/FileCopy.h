// Copying a file, link or folder tree with its metadata, as the platform's
// object copy does: permission bits, access and modification times and extended
// attributes; links are copied as links, not followed. Set-user-ID,
// set-group-ID and sticky bits are never given to the copy; the copy belongs to
// the user who makes it. Devices, FIFOs and sockets are refused.
//
// Below the folders that the two paths name, every item is reached through its
// folder's descriptor without following a link, so a tree that someone changes
// meanwhile never leads the copy or the removal out of it.
#pragma once

#include <QString>

#include <functional>

namespace Platform {

// Copies source to destination, which must not exist yet. Answers 0, or the
// system's error number; after a failure nothing of the copy is left. The
// progress function, when given, receives the bytes copied so far after every
// piece.
int copyItemWithMetadata(const QString &source, const QString &destination,
                         const std::function<void(qint64 bytesCopied)> &progress = {});

// Removes the item at the path, and everything in it when it is a folder (a link
// is removed itself). Answers 0 (also when nothing is there) or the system's error
// number.
int removeItemTree(const QString &path);

} // namespace Platform
