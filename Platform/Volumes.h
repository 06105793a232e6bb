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

    // What the volume of the open folder or file can still take: the bytes
    // available (availableCapacityAt), the inodes available (-1 where the file
    // system keeps no count of them, or when they cannot be read) and the size of
    // the blocks it gives its files.
    struct Room {
        qint64 bytes = -1;
        qint64 inodes = -1;
        qint64 blockSize = 4096;
    };
    static Room availableRoomAt(int descriptor);
    // What an item of `size` bytes takes on a volume of blocks of `blockSize`: its
    // blocks, at least one, in bytes.
    static qint64 bytesTakenBy(qint64 size, qint64 blockSize);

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

// Keeps reserves of bytes and inodes free on the volume of an open folder while
// items are written there. The writer claims what it will spend in all (the
// blocks of each item, at least one, and an inode each), which must fit with
// both reserves kept, then tells each item it begins and each piece of a file it
// writes: once the volume, less what is still to come, is down to a reserve
// (someone else filled it meanwhile), the writing is to stop. The volume is
// looked at again every few items and bytes. Where the volume's free space
// cannot be read, nothing fits and the writing is to stop; a file system that
// keeps no count of its inodes is weighed by its free space alone.
class VolumeReserve {
public:
    VolumeReserve(int folder, qint64 reserveBytes, qint64 reserveInodes);

    qint64 blockSize() const { return m_blockSize; }
    // What an item of `size` bytes spends (Volumes::bytesTakenBy).
    qint64 bytesTakenBy(qint64 size) const { return Volumes::bytesTakenBy(size, m_blockSize); }

    // Empty when `bytes` and `inodes` more fit with both reserves kept, and then
    // counted as what is still to come; else why not.
    QString claim(qint64 bytes, qint64 inodes);
    // 0 when an item (its first block and its inode) may be made now; ENOSPC,
    // with why(), once a reserve is reached.
    int beginItem();
    // 0 when the writing of `bytes` more of the item last begun may go on; ENOSPC,
    // with why(), once a reserve is reached.
    int wrote(qint64 bytes);
    // The same for an item whose blocks are counted by its writer: it takes
    // `bytes` of blocks now (no fewer than it took before).
    int takes(qint64 bytes);
    // The same for a writer that cannot count ahead: each item and each piece is
    // claimed as it comes (the volume is looked at every time).
    int beginUnclaimedItem();
    int wroteUnclaimed(qint64 bytes);
    QString why() const { return m_why; }

private:
    int lookAgainIfDue();
    static QString unreadable();
    // What was claimed and is not spent yet.
    qint64 stillToComeBytes() const { return qMax<qint64>(0, m_claimedBytes - m_spentBytes); }
    qint64 stillToComeInodes() const { return qMax<qint64>(0, m_claimedInodes - m_spentInodes); }

    int m_folder;
    qint64 m_reserveBytes;
    qint64 m_reserveInodes;
    qint64 m_blockSize = 4096;
    qint64 m_claimedBytes = 0;
    qint64 m_claimedInodes = 0;
    qint64 m_spentBytes = 0;
    qint64 m_spentInodes = 0;
    qint64 m_itemWritten = 0;     // bytes of the item last begun
    qint64 m_itemTaken = 0;       // and the bytes its blocks take
    qint64 m_bytesSinceLook = 0;
    qint64 m_itemsSinceLook = 0;
    QString m_why;
};

} // namespace Platform
