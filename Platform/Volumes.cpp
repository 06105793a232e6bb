/*
 * Measures free space and keeps a writer from filling a volume beyond a reserve. A writer
 * announces its work with claim(), then reports items and bytes as they are written; these are
 * booked against the claim, and the real free space is read again at intervals because other
 * programs use the volume too. Work that was not announced goes through the unclaimed variants,
 * which claim first. The remaining functions identify volumes and create a private temporary
 * folder on the same volume as a given path. An override can replace the measured byte figures
 * throughout the process.
 */
#include "Platform/Volumes.h"

#include "Platform/Descriptors.h"
#include "Platform/HookSlot.h"
#include "Platform/Paths.h"
#include "Platform/SystemFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Platform {

namespace {

// The slot is a local static, so it is ready at first use whatever the order in which static
// objects are set up.
HookSlot<std::function<qint64(const QString &)>> &capacityOverride()
{
    static HookSlot<std::function<qint64(const QString &)>> slot;
    return slot;
}

} // namespace

// Works for a path that does not exist yet by climbing to its nearest existing folder: for
// /data/a/b with just /data present, /data is measured. Returns -1 when the volume cannot be
// determined.
qint64 Volumes::availableCapacity(const QString &path)
{
    if (const auto answer = capacityOverride().get()) return answer(path);
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath())
        existing = QFileInfo(existing).absolutePath();
    const QStorageInfo storage(existing);
    if (!storage.isValid()) return -1;
    return storage.bytesAvailable();
}

qint64 Volumes::availableCapacityAt(int descriptor)
{
    if (const auto answer = capacityOverride().get()) return answer(QString::fromLatin1(descriptorPath(descriptor)));
    struct statvfs st;
    if (::fstatvfs(descriptor, &st) != 0) return -1;
    // What the user may fill, as QStorageInfo's bytesAvailable counts it.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

// Bytes, block size and inodes come from one system call, so they describe the same moment, unless
// the override supplies the bytes.
Volumes::Room Volumes::availableRoomAt(int descriptor)
{
    Room room;
    struct statvfs st;
    if (::fstatvfs(descriptor, &st) != 0) {
        // Goes through the function above so that an override still gives an answer; block size
        // and inodes keep Room's initial values.
        room.bytes = availableCapacityAt(descriptor);
        return room;
    }
    const auto answer = capacityOverride().get();
    // The count is in units of f_frsize: 1000 free units of 4096 bytes are 4,096,000 bytes.
    room.bytes = answer ? answer(QString::fromLatin1(descriptorPath(descriptor))) : qint64(st.f_bavail) * qint64(st.f_frsize);
    if (st.f_frsize > 0) room.blockSize = qint64(st.f_frsize);
    // A file system that makes inodes as it needs them reports none at all.
    if (st.f_files > 0) room.inodes = qint64(st.f_favail);
    return room;
}

// Rounds up to whole blocks, with at least one: for blocks of 4096, sizes 0, 1 and 4096 take 4096
// and size 4097 takes 8192. Adding the remainder as a separate block avoids the overflow that size
// + block - 1 could cause. A block size below 1 counts as 1.
qint64 Volumes::bytesTakenBy(qint64 size, qint64 blockSize)
{
    const qint64 block = qMax<qint64>(1, blockSize);
    const qint64 blocks = qMax<qint64>(1, size / block + (size % block != 0 ? 1 : 0));
    return blocks * block;
}

namespace {

// How often a writer looks at its volume again: after this many bytes or items.
constexpr qint64 kLookEveryBytes = qint64(16) << 20;
// Whichever limit is reached first triggers the look; the byte limit is 16 times 2^20, or
// 16,777,216.
constexpr qint64 kLookEveryItems = 256;

} // namespace

VolumeReserve::VolumeReserve(int folder, qint64 reserveBytes, qint64 reserveInodes)
    : m_folder(folder), m_reserveBytes(reserveBytes), m_reserveInodes(reserveInodes)
{
    m_blockSize = Volumes::availableRoomAt(folder).blockSize;
}

// An empty string means the claim was accepted; otherwise the text says why not and the totals
// stay unchanged. With 1000 bytes free, 300 still to come and a reserve of 250, a claim of 500
// would leave 200 and is refused.
QString VolumeReserve::claim(qint64 bytes, qint64 inodes)
{
    const Volumes::Room room = Volumes::availableRoomAt(m_folder);
    // With what earlier claims still have to come.
    const qint64 comingBytes = stillToComeBytes() + bytes;
    const qint64 comingInodes = stillToComeInodes() + inodes;
    if (room.bytes < 0) return unreadable();
    if (room.bytes - comingBytes < m_reserveBytes)
        return QStringLiteral("%1 bytes in %2 items, which would leave less than %3 bytes free on a volume with %4")
            .arg(comingBytes)
            .arg(comingInodes)
            .arg(m_reserveBytes)
            .arg(room.bytes);
    // A negative inode count means the number is unknown, so this test is skipped.
    if (room.inodes >= 0 && room.inodes - comingInodes < m_reserveInodes)
        return QStringLiteral("%1 items, which would leave fewer than %2 inodes free on a volume with %3")
            .arg(comingInodes)
            .arg(m_reserveInodes)
            .arg(room.inodes);
    m_claimedBytes += bytes;
    m_claimedInodes += inodes;
    return {};
}

// Books one block and one inode at once, before any content, matching the minimum of one block
// that bytesTakenBy() gives an empty file. Like the other reporting methods it returns 0 or
// ENOSPC, with the reason in m_why.
int VolumeReserve::beginItem()
{
    m_itemWritten = 0;
    m_itemTaken = m_blockSize;
    m_spentBytes += m_itemTaken;
    m_spentInodes += 1;
    m_bytesSinceLook += m_itemTaken;
    m_itemsSinceLook += 1;
    return lookAgainIfDue();
}

int VolumeReserve::wrote(qint64 bytes)
{
    m_itemWritten += bytes;
    return takes(bytesTakenBy(m_itemWritten));
}

// Expects the item's total so far, not the increase, and books the difference. After a start at
// 4096, a total of 8192 adds 4096, and a smaller total afterwards adds nothing.
int VolumeReserve::takes(qint64 bytes)
{
    const qint64 taken = qMax(bytes, m_itemTaken);
    m_spentBytes += taken - m_itemTaken;
    m_bytesSinceLook += taken - m_itemTaken;
    m_itemTaken = taken;
    return lookAgainIfDue();
}

// Claims the first block and the inode right before booking them, so the item does not use up room
// claimed for others.
int VolumeReserve::beginUnclaimedItem()
{
    m_why = claim(m_blockSize, 1);
    return m_why.isEmpty() ? beginItem() : ENOSPC;
}

int VolumeReserve::wroteUnclaimed(qint64 bytes)
{
    // Just the growth beyond what the item already takes has to be claimed; a write that fits into
    // its last block needs no claim and no look at the volume.
    const qint64 more = bytesTakenBy(m_itemWritten + bytes) - m_itemTaken;
    // Cleared so that a reason left from an earlier refusal is not taken for one about this write.
    m_why.clear();
    if (more > 0) m_why = claim(more, 0);
    return m_why.isEmpty() ? wrote(bytes) : ENOSPC;
}

QString VolumeReserve::unreadable() { return QStringLiteral("the free space of the volume cannot be read"); }

int VolumeReserve::lookAgainIfDue()
{
    // With 10 MiB and 40 items since the last look nothing is read; the 256th item or the 16th MiB
    // brings the next look, and both counters start again.
    if (m_bytesSinceLook < kLookEveryBytes && m_itemsSinceLook < kLookEveryItems) return 0;
    m_bytesSinceLook = 0;
    m_itemsSinceLook = 0;
    const Volumes::Room room = Volumes::availableRoomAt(m_folder);
    const qint64 comingBytes = stillToComeBytes();
    const qint64 comingInodes = stillToComeInodes();
    if (room.bytes < 0) {
        m_why = unreadable();
        return ENOSPC;
    }
    if (room.bytes - comingBytes < m_reserveBytes) {
        m_why = QStringLiteral("the volume is down to %1 bytes free with %2 still to come").arg(room.bytes).arg(comingBytes);
        return ENOSPC;
    }
    if (room.inodes >= 0 && room.inodes - comingInodes < m_reserveInodes) {
        m_why = QStringLiteral("the volume is down to %1 inodes free with %2 still to come").arg(room.inodes).arg(comingInodes);
        return ENOSPC;
    }
    return 0;
}

// Replaces byte figures alone; availableRoomAt() still takes block size and inodes from the file
// system.
void Volumes::setAvailableCapacityOverride(std::function<qint64(const QString &)> answer)
{
    capacityOverride().set(std::move(answer));
}

namespace {

// Makes the folder (mode 0700) unless it exists; it must be a real folder of this user.
bool ensurePrivateFolder(const QByteArray &path, int *errorNumber)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *errorNumber = errno;
        return false;
    }
    struct stat st;
    // lstat does not follow links, so a symbolic link under this name is refused with EPERM even
    // if it leads to a folder of this user.
    if (::lstat(path.constData(), &st) != 0) {
        *errorNumber = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *errorNumber = EPERM;
        return false;
    }
    return true;
}

} // namespace

// Creates a new folder on the volume of the given path, because a file can be moved into place by
// a plain rename only within one volume. Returns an empty string on failure, with the cause in
// errorNumber if the caller passed one. Nothing here removes the folder later.
QString Volumes::itemReplacementDirectory(const QString &appropriateFor, int *errorNumber)
{
    int error = 0;
    int *err = errorNumber ? errorNumber : &error;
    *err = 0;
    const QString home = homeDirectory();
    quint64 target = 0;
    quint64 homeVolume = 0;
    QString existing = QFileInfo(appropriateFor).absoluteFilePath();
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath()) existing = QFileInfo(existing).absolutePath();
    QStringList levels;
    // On the home volume the folders go below the home directory, giving two levels; another
    // volume gets three, with one folder per user under a shared top.
    if (volumeIdentifier(existing, &target) && volumeIdentifier(home, &homeVolume) && target == homeVolume) {
        levels << home + QStringLiteral("/.TemporaryItems");
    } else {
        const QStorageInfo storage(existing);
        if (!storage.isValid()) {
            *err = ENOENT;
            return {};
        }
        QString root = storage.rootPath();
        // Turns the root "/" into an empty string, so the paths below start with one slash instead
        // of two.
        if (root.endsWith(QLatin1Char('/'))) root.chop(1);
        levels << root + QStringLiteral("/.TemporaryItems")
               << root + QStringLiteral("/.TemporaryItems/folders.%1").arg(::geteuid());
    }
    levels << levels.last() + QStringLiteral("/(A Document Being Saved By ")
                  + ProcessInfo::processInfo()->processName() + QLatin1Char(')');
    for (int i = 0; i < levels.size(); ++i) {
        // The shared top level of another volume is open to all users, like /tmp.
        const QByteArray level = QFile::encodeName(levels[i]);
        const bool sharedTop = levels.size() == 3 && i == 0;
        if (sharedTop) {
            // mkdir's mode is reduced by the process's umask, so a folder just made gets its full
            // mode through chmod. One that already existed keeps the mode it has.
            if (::mkdir(level.constData(), 01777) == 0) ::chmod(level.constData(), 01777);
            struct stat st;
            if (::lstat(level.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                *err = errno ? errno : ENOTDIR;
                return {};
            }
            continue;
        }
        if (!ensurePrivateFolder(level, err)) return {};
    }
    QByteArray templ = QFile::encodeName(levels.last() + QStringLiteral("/XXXXXX"));
    // mkdtemp replaces the six X characters in the buffer itself with a unique ending and creates
    // the folder with mode 0700, so parallel calls get separate folders.
    if (!::mkdtemp(templ.data())) {
        *err = errno;
        return {};
    }
    return QFile::decodeName(templ);
}

// Compares by device number. For a symbolic link the answer is the volume the link lies on, not
// the one it points to; a null identifier turns the call into a test for existence.
bool Volumes::volumeIdentifier(const QString &path, quint64 *identifier)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    if (identifier) *identifier = quint64(st.st_dev);
    return true;
}

// Looks at the text alone, without touching the disk. The closing slash matters: /mnt/usb matches,
// while /mnt itself and /mnt2/usb do not.
bool Volumes::isBelowVolumesFolder(const QString &path)
{
    for (const char *folder : {"/Volumes/", "/media/", "/run/media/", "/mnt/"})
        if (path.startsWith(QLatin1String(folder))) return true;
    return false;
}

} // namespace Platform
