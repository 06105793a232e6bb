// Facts about the volume that holds a path: its identity and its free space.
//
// The free space is the capacity available to the user (QStorageInfo's
// bytesAvailable) unless a test set an answer of its own.
#pragma once

#include <QString>

#include <functional>

namespace Platform {

class Volumes {
public:
    // Bytes available on the volume of the path (the nearest existing ancestor is
    // asked when the path does not exist yet); -1 when it cannot be read.
    static qint64 availableCapacity(const QString &path);
    // The same for the volume of the open folder or file.
    static qint64 availableCapacityAt(int descriptor);
    // Answers availableCapacity for every path (availableCapacityAt for the
    // descriptor's path in this process) while set; an empty function gives the
    // real answer back. For tests.
    static void setAvailableCapacityOverride(std::function<qint64(const QString &path)> answer);

    // A new, empty folder for replacing items, on the same volume as
    // `appropriateFor` (the platform's item-replacement folder): below
    // "<home>/.TemporaryItems/" on the home folder's volume, else below
    // "<mount point>/.TemporaryItems/folders.<user id>/". Each level is created
    // for this user only, and a level that is a link or belongs to someone else
    // is refused. Null, with *errorNumber, when none can be made.
    static QString itemReplacementDirectory(const QString &appropriateFor, int *errorNumber = nullptr);

    // Whether the path names a place on a volume that is mounted only at times:
    // below the Mac's "/Volumes/" or the desktop's removable-media folders
    // ("/media/", "/run/media/", "/mnt/").
    static bool isBelowVolumesFolder(const QString &path);

    // The device number of the volume that holds the item (a final symbolic link
    // is not followed); false when the item cannot be examined.
    static bool volumeIdentifier(const QString &path, quint64 *identifier);
};

} // namespace Platform
