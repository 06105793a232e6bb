// What the privileged tools copy from a caller into a folder of root's (an
// archive, the files of a new bundle): nothing that would leave its volume less
// free space than downloads and unpacking keep (InstallToolLimits::kFreeSpaceReserve),
// no file larger than a download could have brought, and never more bytes than
// were there when the copy began, however the file grows meanwhile.
#pragma once

#include <QString>

#include <functional>

namespace CallerFiles {

// Empty when a file of `bytes` is no larger than `largest`; else why not.
QString sizeAllowed(qint64 bytes, qint64 largest);
// Empty when `bytes` more fit into the volume of the open folder with the reserve
// kept; else why not.
QString roomFor(int folder, qint64 bytes);
// Both: empty when a file of `bytes` may be copied into the open folder.
QString mayCopy(int folder, qint64 bytes, qint64 largest);

// Copies the open file to a new file (mode 0600) of the name in the open folder
// when mayCopy its size, and only the bytes it had when the copy began: a file
// that grows past them fails. 0, or the system's error number with the reason
// (EFBIG: a copy refused for the file's size). The progress function receives
// the part done, from 0 to 1.
int copyFile(int from, int folder, const QString &name, qint64 largest, const std::function<void(double done)> &progress,
             QString *why);

} // namespace CallerFiles
