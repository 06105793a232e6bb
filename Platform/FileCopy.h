// Copying a file, link or folder tree with its metadata, as the platform's
// object copy does: permission bits, access and modification times and extended
// attributes; links are copied as links, not followed. Set-user-ID,
// set-group-ID and sticky bits are never given to the copy; the copy belongs to
// the user who makes it. Devices, FIFOs and sockets are refused.
//
// A copy writes no file's data twice and no holes. Hard links among the files
// copied stay hard links: a file met again under another name (the same device
// and inode as one this copy made already) becomes another name of that copy,
// and nothing of it is written again. A file that looks sparse (it takes fewer
// blocks than its size) keeps its holes: only its regions that hold data
// (SEEK_DATA, SEEK_HOLE) are written, each widened to whole blocks of the
// destination's volume, and its size is set at the end; any other file is
// written whole, to its end. So the bytes a copy writes of a file, rounded up
// to one of the destination's blocks, are the blocks its data takes there
// (bytesACopyWrites tells them beforehand).
//
// Below the folders that the two paths name, every item is reached through its
// folder's descriptor without following a link, so a tree that someone changes
// meanwhile never leads the copy or the removal out of it. A copy goes no
// deeper than kTreeDepthLimit (Platform/FolderDescriptors.h): a folder below it
// fails the copy with ELOOP before it is opened.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace Platform {

// Copies source to destination, which must not exist yet. Answers 0, or the
// system's error number; after a failure nothing of the copy is left. The
// progress function, when given, receives the bytes copied so far after every
// piece.
int copyItemWithMetadata(const QString &source, const QString &destination,
                         const std::function<void(qint64 bytesCopied)> &progress = {});

// An item a copy is about to make, as CopyRules::beforeItem is told of it.
struct ItemToMake {
    enum class Kind {
        File,           // a new file, whose data follows
        Folder,
        SymbolicLink,
        FurtherName,    // another name of a file this copy has made already (a hard link): nothing is written
    };
    Kind kind = Kind::File;
    // How deep it lies below the item copied: 0 for that item itself, 1 for what
    // it holds, and so on.
    int depth = 0;
};

// What a copy from one open folder to another keeps to.
struct CopyRules {
    // Receives the bytes copied so far after every piece.
    std::function<void(qint64 bytesCopied)> progress;
    // Every item copied must belong to this user (as the opened item shows it, not
    // as its name showed it before), else the copy fails with EPERM.
    std::optional<uid_t> owner;
    // A copy that would write more bytes of files than this (a file that grew
    // meanwhile) fails with EFBIG.
    std::optional<qint64> byteLimit;
    // Asked before each item is made (a file, folder or link, and another name of
    // a file already made) and after each piece of a file is written (with the
    // bytes written): an error number ends the copy with it. A folder is asked
    // for before the copy holds a descriptor of its copy or of anything in it.
    std::function<int(const ItemToMake &item)> beforeItem;
    std::function<int(qint64 bytes)> afterPiece;
    // Where given, only the extended attributes it keeps (by their Linux names)
    // are copied; the access control lists, which the system keeps as
    // attributes, among them. Without it every attribute this user may set is.
    std::function<bool(const char *name)> keepsAttribute;
    // What a failed copy made is left where it is, for the caller to remove (once
    // its time allows: a copy stopped at its bound must not remove a large tree
    // then); else it is removed at once.
    bool leavesWhatFailed = false;
};

// The same from the item of the name in one open folder to the name in another.
int copyItemWithMetadataAt(int fromFolder, const QString &fromName, int toFolder, const QString &toName,
                           const CopyRules &rules = {});

// The bytes a copy writes of the file of the name in the open folder, which
// `item` describes (as a look at it without following a link gave it), onto a
// volume of blocks of `blockSize` bytes: all of a file that does not look sparse,
// else its regions that hold data, each widened to whole blocks (the file is
// opened to find them). 0 for anything but a file. 0, or the system's error
// number (EAGAIN: the name now names another item).
int bytesACopyWrites(int folder, const QString &name, const struct stat &item, qint64 blockSize, qint64 *bytes);

// The most names one removal of a tree meets in the listings of its folders
// (a name it meets again after it emptied that folder counts again).
inline constexpr qint64 kRemovalNameLimit = 50'000'000;

// Removes the item at the path, and everything in it when it is a folder (a link
// is removed itself, never followed, and nothing above the item is touched).
// Answers 0 (also when nothing is there) or the system's error number.
//
// Before a folder of the tree is listed or emptied, it is made the running
// user's own (owner and group, where they are others) and closed to everyone
// else (mode 0700): another user's process working inside it can add nothing
// more to it. For a user other than root, an owner it cannot change is no
// failure where the folder is its own already. The removal holds a few
// descriptors and a fixed amount of memory, however deep the tree; its work is
// bounded: past `nameLimit` names met it ends with ECANCELED, what is left
// stays. Its work grows as the items it removes, however many a folder holds:
// it goes on listing a folder where it left it, so a name it removed is not
// passed over again, and lists each folder from its start once, and once more
// where it went down from it (where a listing position stays with its name, as
// on a disk and on a memory volume, and unless the walk went kTreeDepthLimit
// levels further down below it meanwhile).
int removeItemTree(const QString &path);

// What a removal did: the names it met in the listings of its folders, and the
// listings it began at a folder's start.
struct RemovalWork {
    qint64 names = 0;
    qint64 listingsFromStart = 0;
};

// The same for the item of the name in the open folder; what it did is added
// to *work, where given.
int removeItemTreeAt(int folder, const QString &name, qint64 nameLimit = kRemovalNameLimit, RemovalWork *work = nullptr);

} // namespace Platform
