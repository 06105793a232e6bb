// Open descriptors that stand for a file system item, whatever happens to its
// path: the item is opened once and then changed or looked up through the
// descriptor, so that a link put in its place meanwhile changes nothing.
#pragma once

#include <QByteArray>
#include <QString>

namespace Platform {

// Opens a reference to the item itself (a final symbolic link is not followed,
// nothing is read); -1 with errno set when it cannot be opened. Close it with
// ::close.
int openItemReference(const QString &path);
// A path through which calls that take a path (chmod, utimensat) reach the item
// of the open descriptor, wherever it is now.
QByteArray descriptorPath(int descriptor);
// The same path as other processes (of root, or of this user) reach the item
// through this process's descriptor, while this process keeps it open.
QString descriptorPathForOtherProcesses(int descriptor);
// The current path of the item of the open descriptor (a moved folder's new
// place); empty when unknown.
QString currentPathOfDescriptor(int descriptor);

} // namespace Platform
