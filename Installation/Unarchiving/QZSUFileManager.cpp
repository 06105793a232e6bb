/*
 * Carries out file system work by path with POSIX calls and Platform helpers, and keeps no state
 * between calls. Public operations check their paths through _itemExistsAtURL, which goes by
 * lstat, and then do the work, filling the caller's error on failure. Work on whole trees goes
 * through walkBelow, which hands over a folder before its contents; the visitor's answer decides
 * whether the walk goes on. A tree operation that fails midway does not undo what it has already
 * changed. moveItemAtURL builds on copyItemAtURL and removeItemAtURL when the two paths lie on
 * different volumes.
 */
#include "Installation/Unarchiving/QZSUFileManager.h"

#include "Marlolib/Marlolib/Format.h"
#include "Platform/Descriptors.h"
#include "Platform/ExtendedAttributes.h"
#include "Platform/FileCopy.h"
#include "Platform/FolderDescriptors.h"
#include "Platform/PlatformLog.h"
#include "Platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace marlo;

const QString QZSUFileManager::kQuarantineAttribute = QStringLiteral("com.apple.quarantine");

namespace {

// Counted in bytes of the encoded name, not in characters: a letter outside ASCII can take two or
// more. A path of exactly 1024 bytes still passes.
constexpr qsizetype kMaximumPathBytes = 1024;
constexpr mode_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;

using Platform::Error;

Error cocoaError(qint64 code, const QString &description)
{
    return Error::withDescription(Error::kCocoaErrorDomain, code, description);
}

bool representable(const QString &path) { return !path.isEmpty() && QFile::encodeName(path).size() <= kMaximumPathBytes; }

// cleanPath first drops a trailing slash; without that, the parent of "/Applications/Foo.app/"
// would come out as "/Applications/Foo.app" itself. A bare name such as "Foo.app" gives ".".
QString parentOf(const QString &path) { return QFileInfo(QDir::cleanPath(path)).path(); }

// Every item below the folder (not the folder itself), links not followed,
// hidden items included, a folder before its contents; unreadable folders are
// passed over. The visitor answers false to stop; the answer is false then.
bool walkBelow(const QString &folder, const std::function<bool(const QString &path, const struct stat &st)> &visit)
{
    // The names are read in full and the folder closed before any visit. So a deep tree holds no
    // chain of open descriptors, and the visitor may change the folder without disturbing the
    // listing.
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return true;
    QStringList names;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String("..")) names << name;
    }
    ::closedir(dir);
    for (const QString &name : std::as_const(names)) {
        // Paths are built by appending to the folder as given. Callers that cut the root off
        // again, such as changeOwnerAndGroupOfItemAtRootURL, rely on that and pass a cleaned root
        // without a trailing slash.
        const QString path = folder + QLatin1Char('/') + name;
        struct stat st;
        // An item that vanished since the listing, or whose attributes cannot be read, is skipped
        // and does not stop the walk.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
        // The visit comes before the descent, so a visitor can still make a folder readable before
        // it is opened; _updateItemAtURL depends on this. Since st comes from lstat, a link to a
        // folder is visited but not entered, which also keeps link cycles out.
        if (!visit(path, st)) return false;
        if (S_ISDIR(st.st_mode) && !walkBelow(path, visit)) return false;
    }
    return true;
}

bool hasQuarantine(const QString &path)
{
    // A path too long to use counts as unmarked, so no removal is tried on it. The test is on the
    // size alone: a mark with an empty value has size 0 and still counts as present.
    if (!representable(path)) return false;
    return Platform::ExtendedAttributes::size(path, QZSUFileManager::kQuarantineAttribute, nullptr,
                                              Platform::ExtendedAttributes::Links::DoNotFollow)
           >= 0;
}

bool removeQuarantine(const QString &path, Error *error)
{
    int errorNumber = 0;
    if (Platform::ExtendedAttributes::remove(path, QZSUFileManager::kQuarantineAttribute, &errorNumber,
                                             Platform::ExtendedAttributes::Links::DoNotFollow))
        return true;
    setError(error, Error::posix(errorNumber, makeString("Failed to remove file quarantine on %@.", path)));
    return false;
}

} // namespace

QZSUFileManager::QZSUFileManager() = default;

bool QZSUFileManager::_itemExistsAtURL(const QString &path) const { return _itemExistsAtURL(path, nullptr); }

// A missing item, an unreadable one and an unrepresentable path all answer false, and *isDirectory
// is then left untouched, so callers start it at false. A link to a folder exists but is not
// reported as a directory.
bool QZSUFileManager::_itemExistsAtURL(const QString &path, bool *isDirectory) const
{
    struct stat st;
    if (!representable(path) || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

// ---- Quarantine

bool QZSUFileManager::releaseItemFromQuarantineAtRootURL(const QString &root, Error *error)
{
    bool success = true;
    // A failure here already clears success, so the walk below does not write a later item's error
    // over the root's.
    if (hasQuarantine(root)) success = removeQuarantine(root, error);
    bool isDirectory = false;
    if (_itemExistsAtURL(root, &isDirectory) && isDirectory) {
        walkBelow(root, [&](const QString &path, const struct stat &) {
            if (!hasQuarantine(path)) return true;
            Error itemError;
            // The removal stands before the test of success on purpose: the other way round, the
            // first failure would short-circuit the condition and leave the remaining items
            // marked.
            if (!removeQuarantine(path, &itemError) && success) {
                success = false;
                setError(error, itemError);
            }
            return true;
        });
    }
    return success;
}

// ---- Copy and move

bool QZSUFileManager::copyItemAtURL(const QString &source, const QString &destination, Error *error)
{
    if (!_itemExistsAtURL(source)) {
        setError(error, cocoaError(4, makeString("Source file to copy (%@) does not exist.", source)));
        return false;
    }
    bool parentIsDirectory = false;
    // The parent must itself be a folder; a link to one is turned down, because the check does not
    // follow links.
    if (!_itemExistsAtURL(parentOf(destination), &parentIsDirectory) || !parentIsDirectory) {
        setError(error, cocoaError(4, makeString("Destination parent directory to copy into (%@) does not exist.",
                                                 parentOf(destination))));
        return false;
    }
    if (_itemExistsAtURL(destination)) {
        setError(error, cocoaError(516, makeString("Destination file to copy to (%@) already exists.", destination)));
        return false;
    }
    // An overlong destination counts as missing in the check above, so it gets this far and is
    // refused here with 258 before the copy starts.
    if (!representable(source) || !representable(destination)) {
        setError(error, cocoaError(258, makeString("URL of the file (%@) cannot be represented as a file path",
                                                   representable(source) ? destination : source)));
        return false;
    }
    const int status = Platform::copyItemWithMetadata(source, destination);
    if (status != 0) {
        setError(error, Error::withDescription(Error::kOSStatusErrorDomain, status, makeString("Failed to copy file (%@)", source)));
        return false;
    }
    return true;
}

bool QZSUFileManager::moveItemAtURL(const QString &source, const QString &destination, Error *error)
{
    if (!_itemExistsAtURL(source)) {
        setError(error, cocoaError(4, makeString("Source file to move (%@ => %@) does not exist.", source, destination)));
        return false;
    }
    // From here on the checks look at the destination's parent, since the destination itself must
    // not exist yet. The volume comparison below uses the parent for the same reason.
    bool parentIsDirectory = false;
    if (!_itemExistsAtURL(parentOf(destination), &parentIsDirectory) || !parentIsDirectory) {
        setError(error, cocoaError(4, makeString("Destination parent directory to move into (%@ => %@) does not exist.",
                                                 source, destination)));
        return false;
    }
    if (_itemExistsAtURL(destination)) {
        setError(error, cocoaError(516, makeString("Destination file to move (%@ => %@) already exists.", source, destination)));
        return false;
    }
    quint64 sourceVolume = 0;
    quint64 destinationVolume = 0;
    // A copy is chosen only when both volumes are known and differ. If either cannot be
    // determined, the rename is tried and its own failure reported.
    if (Platform::Volumes::volumeIdentifier(source, &sourceVolume)
        && Platform::Volumes::volumeIdentifier(parentOf(destination), &destinationVolume) && sourceVolume != destinationVolume) {
        // The order of the two operands protects the source: it is removed only after the copy has
        // succeeded. If the removal fails, the answer is false although the destination is
        // complete.
        return copyItemAtURL(source, destination, error) && removeItemAtURL(source, error);
    }
    // One volume: a rename that never replaces what may have appeared meanwhile.
    if (const int failure = Platform::renameAt(AT_FDCWD, source, AT_FDCWD, destination, Platform::RenameMode::NoReplace)) {
        // The rename hands back its error number directly, with 0 for success, so errno is not
        // consulted.
        setError(error, Error::posix(failure, makeString("Failed to move %@ to %@", source, destination)));
        return false;
    }
    return true;
}

// ---- Owner and group

bool QZSUFileManager::_changeOwnerAndGroupOfItemAtURL(const QString &path, uint ownerID, uint groupID, Error *error)
{
    if (!representable(path)) {
        setError(error, cocoaError(258, makeString("File to change owner & group (%@) cannot be represented as a valid file name.", path)));
        return false;
    }
    if (::fchownat(AT_FDCWD, QFile::encodeName(path).constData(), ownerID, groupID, AT_SYMLINK_NOFOLLOW) != 0) {
        setError(error, Error::posix(errno, makeString("Failed to change owner & group for %@ with owner ID %u and group ID %u.",
                                                       path, ownerID, groupID)));
        return false;
    }
    return true;
}

bool QZSUFileManager::changeOwnerAndGroupOfItemAtRootURL(const QString &root, const QString &match, Error *error,
                                                         bool forceFileLevelPermissionFixes)
{
    bool rootIsDirectory = false;
    if (!_itemExistsAtURL(root, &rootIsDirectory)) {
        setError(error, cocoaError(4, makeString("Failed to change owner & group IDs because %@ does not exist.", root)));
        return false;
    }
    if (!_itemExistsAtURL(match)) {
        setError(error, cocoaError(4, makeString("Failed to match owner & group IDs because %@ does not exist.", match)));
        return false;
    }
    struct stat matchStat;
    struct stat rootStat;
    if (::lstat(QFile::encodeName(match).constData(), &matchStat) != 0) {
        setError(error, Error::posix(errno, makeString("Failed to read the attributes of %@", match)));
        return false;
    }
    if (::lstat(QFile::encodeName(root).constData(), &rootStat) != 0) {
        setError(error, Error::posix(errno, makeString("Failed to read the attributes of %@", root)));
        return false;
    }
    // The IDs of the match's root item serve for the whole new tree; the trees are compared item
    // by item only with force.
    const uint owner = matchStat.st_uid;
    const uint group = matchStat.st_gid;
    // Without force, a root that already has the right IDs ends the work, and the items below are
    // not looked at. With force the walk is needed anyway, because single items may differ from
    // their root.
    if (!forceFileLevelPermissionFixes && rootStat.st_uid == owner && rootStat.st_gid == group) return true;
    if (!_changeOwnerAndGroupOfItemAtURL(root, owner, group, error)) return false;
    if (!rootIsDirectory) return true;

    const QString rootPath = QDir::cleanPath(root);
    const QString matchPath = QDir::cleanPath(match);
    bool success = true;
    walkBelow(rootPath, [&](const QString &path, const struct stat &) {
        // The first item that cannot be changed stops the walk and makes the answer false; items
        // before it keep their new owner.
        if (!_changeOwnerAndGroupOfItemAtURL(path, owner, group, error)) {
            success = false;
            return false;
        }
        if (!forceFileLevelPermissionFixes) return true;
        // The same item of the installed tree.
        const QString counterpart = matchPath + path.mid(rootPath.length());
        // The counterpart's path is the match plus what follows the root. With root "/tmp/New.app"
        // (12 characters) and match "/Applications/Old.app", the item
        // "/tmp/New.app/Contents/MacOS" is compared with "/Applications/Old.app/Contents/MacOS".
        // An item without a counterpart keeps the IDs it was just given.
        struct stat old;
        if (::lstat(QFile::encodeName(counterpart).constData(), &old) != 0) return true;
        // Nothing needs taking over when the counterpart has no special bits and the match's own
        // IDs: the call above has already set those.
        if (!(old.st_mode & kSpecialBits) && old.st_uid == matchStat.st_uid && old.st_gid == matchStat.st_gid) return true;
        const QByteArray item = QFile::encodeName(path);
        bool fixed = ::fchownat(AT_FDCWD, item.constData(), old.st_uid, old.st_gid, AT_SYMLINK_NOFOLLOW) == 0;
        // Special bits are never given to a downloaded file, nor write permission for others.
        struct stat now;
        // chmod follows links and would change the target, so links are left out. As an example of
        // the mask, an old mode of 06777 becomes 0777 and then 0775, while 04755 becomes 0755.
        if (fixed && ::lstat(item.constData(), &now) == 0 && !S_ISLNK(now.st_mode))
            fixed = ::chmod(item.constData(), old.st_mode & 0777 & ~mode_t(S_IWOTH)) == 0;
        // The outcome goes to the log alone. success stays as it is, so a fixup that fails does
        // not make the whole operation fail.
        Platform::platformLog(5, makeString("tried special fixup on file with succ %i %@", fixed ? 1 : 0, path));
        return true;
    });
    return success;
}

// ---- Times

bool QZSUFileManager::_updateItemAtURL(const QString &path, const struct timespec &accessTime, Error *error)
{
    if (!representable(path)) {
        setError(error, cocoaError(258, makeString("File to update modification & access time (%@) cannot be represented as a valid file name.", path)));
        return false;
    }
    const QByteArray bytes = QFile::encodeName(path);
    // The item is opened first and its type read from the descriptor, so the choice between link
    // and other item rests on what was opened, not on a second look at the path.
    const int fd = Platform::openItemReference(path);
    if (fd < 0) {
        setError(error, Error::posix(errno, makeString("Failed to open file descriptor to %@", path)));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // errno is saved before close, which may overwrite it.
        const int e = errno;
        ::close(fd);
        setError(error, Error::posix(e, makeString("Failed to stat file descriptor to %@", path)));
        return false;
    }
    // The first entry is the access time, the second the modification time; UTIME_OMIT leaves the
    // latter as it is.
    const timespec times[2] = {accessTime, {0, UTIME_OMIT}};
    int result;
    // A link is addressed by its own path with AT_SYMLINK_NOFOLLOW, so its target keeps its times
    // and permissions. Everything else goes through the descriptor's path, and the descriptor must
    // therefore stay open until the times are set.
    if (S_ISLNK(st.st_mode)) {
        result = ::utimensat(AT_FDCWD, bytes.constData(), times, AT_SYMLINK_NOFOLLOW);
    } else {
        // "+r+X": readable by everyone; searchable by everyone when a folder or already executable.
        const mode_t mode = st.st_mode | 0444 | ((S_ISDIR(st.st_mode) || (st.st_mode & 0111)) ? 0111 : 0);
        const QByteArray handle = Platform::descriptorPath(fd);
        // Bits are only added: a plain file of 0600 becomes 0644, an executable or folder of 0700
        // becomes 0755. mode still carries the file type from st_mode; the mask 07777 strips it
        // but keeps special bits the item already had.
        if (mode != st.st_mode) ::chmod(handle.constData(), mode & 07777);
        result = ::utimensat(AT_FDCWD, handle.constData(), times, 0);
    }
    const int e = errno;
    ::close(fd);
    if (result != 0) {
        setError(error, Error::posix(e, makeString("Failed to update modification & access time for %@", path)));
        return false;
    }
    return true;
}

bool QZSUFileManager::updateAccessTimeOfItemAtRootURL(const QString &root, Error *error)
{
    bool isDirectory = false;
    if (!_itemExistsAtURL(root, &isDirectory)) {
        setError(error, cocoaError(4, makeString("Failed to update modification & access time recursively because %@ does not exist.", root)));
        return false;
    }
    struct timeval now;
    if (::gettimeofday(&now, nullptr) != 0) {
        setError(error, Error::posix(errno, QStringLiteral("Failed to update modification & access time recursively because gettimeofday failed.")));
        return false;
    }
    // The clock is read once, so the whole tree gets the same access time. Microseconds become
    // nanoseconds: 250000 turns into 250000000.
    const timespec accessTime{now.tv_sec, long(now.tv_usec) * 1000};
    // The root comes before the walk, because this call also adds the read and search permission
    // that listing the folder needs.
    if (!_updateItemAtURL(root, accessTime, error)) return false;
    if (!isDirectory) return true;
    // The visitor's answer steers the walk and becomes the result: the first item that fails ends
    // it, with that item's error filled in.
    return walkBelow(QDir::cleanPath(root), [&](const QString &path, const struct stat &) { return _updateItemAtURL(path, accessTime, error); });
}

bool QZSUFileManager::updateModificationAndAccessTimeOfItemAtURL(const QString &item, Error *error)
{
    if (!_itemExistsAtURL(item)) {
        setError(error, cocoaError(4, makeString("Failed to update modification & access time because %@ does not exist.", item)));
        return false;
    }
    // A null times argument to utimensat means now for both times. What lies below a folder is not
    // touched.
    const QByteArray bytes = QFile::encodeName(item);
    const int fd = Platform::openItemReference(item);
    if (fd < 0) {
        setError(error, Error::posix(errno, makeString("Failed to open file descriptor to %@", item)));
        return false;
    }
    struct stat st;
    ::fstat(fd, &st);
    const QByteArray handle = Platform::descriptorPath(fd);
    const int result = S_ISLNK(st.st_mode) ? ::utimensat(AT_FDCWD, bytes.constData(), nullptr, AT_SYMLINK_NOFOLLOW)
                                           : ::utimensat(AT_FDCWD, handle.constData(), nullptr, 0);
    const int e = errno;
    ::close(fd);
    if (result != 0) {
        setError(error, Error::posix(e, makeString("Failed to update modification & access time for %@", item)));
        return false;
    }
    return true;
}

// ---- Folders and removal

bool QZSUFileManager::makeDirectoryAtURL(const QString &folder, Error *error)
{
    if (_itemExistsAtURL(folder)) {
        setError(error, cocoaError(516, makeString("Failed to create directory because file %@ already exists.", folder)));
        return false;
    }
    bool parentIsDirectory = false;
    if (!_itemExistsAtURL(parentOf(folder), &parentIsDirectory) || !parentIsDirectory) {
        setError(error, cocoaError(4, makeString("Failed to create directory %@ because parent directory %@ does not exist.",
                                                 folder, parentOf(folder))));
        return false;
    }
    // The mode is narrowed by the process's umask: with 022 the folder gets 0755. If something
    // appears at the path after the check above, mkdir fails and does not reuse it.
    if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0) {
        setError(error, Error::posix(errno, makeString("Failed to create directory %@", folder)));
        return false;
    }
    return true;
}

QString QZSUFileManager::makeTemporaryDirectoryWithPreferredName(const QString &preferredName,
                                                                 const QString &appropriateForDirectory, Error *error)
{
    const QString replacement = Platform::Volumes::itemReplacementDirectory(appropriateForDirectory);
    if (!replacement.isEmpty()) return replacement;
    const QString base = QDir(appropriateForDirectory).filePath(preferredName);
    QString candidate = base;
    // With "Foo" taken, the next tries are "Foo (2)", "Foo (3)" and so on up to "Foo (10000)". If
    // that one is taken too, the loop ends and makeDirectoryAtURL reports that it exists.
    for (unsigned long n = 2; _itemExistsAtURL(candidate) && n <= 10000; ++n)
        candidate = base + QStringLiteral(" (%1)").arg(n);
    if (!makeDirectoryAtURL(candidate, error)) return {};
    return candidate;
}

bool QZSUFileManager::removeItemAtURL(const QString &item, Error *error)
{
    bool isDirectory = false;
    if (!_itemExistsAtURL(item, &isDirectory)) {
        setError(error, cocoaError(4, makeString("Failed to remove file %@ because it does not exist.", item)));
        return false;
    }
    int failure = 0;
    QString failedPath;
    if (isDirectory) {
        // Contents first (the walk lists a folder before its contents, so collect and remove in reverse).
        QStringList below;
        // The list is complete before anything is deleted. A folder that cannot be opened
        // contributes none of its contents, so its own removal below fails unless it is empty, and
        // that failure is reported.
        walkBelow(QDir::cleanPath(item), [&](const QString &path, const struct stat &) {
            below << path;
            return true;
        });
        // For the walk order a, a/b, a/b/c, d the removals run d, a/b/c, a/b, a, so a folder is
        // empty when its turn comes. The first failure ends the loop; what was removed before it
        // stays removed.
        for (auto it = below.crbegin(); it != below.crend() && !failure; ++it) {
            if (::remove(QFile::encodeName(*it).constData()) != 0) {
                failure = errno;
                failedPath = *it;
            }
        }
    }
    // remove takes away a file or link as unlink does and an empty folder as rmdir does. The item
    // itself goes last, and is left alone when something below it could not be removed.
    if (!failure && ::remove(QFile::encodeName(item).constData()) != 0) {
        failure = errno;
        failedPath = item;
    }
    if (failure) {
        setError(error, Error::posix(failure, makeString("Failed to remove %@", failedPath)));
        return false;
    }
    return true;
}
