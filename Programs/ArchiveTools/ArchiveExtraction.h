// The extraction behind the ditto and tar stand-ins: libarchive reads the
// archive (format and compression found from its bytes) and writes its entries
// below one destination folder, and nothing outside it.
//
// Refused, ending the extraction with a failure: absolute member names, names
// with a ".." component, hard links to such names, symbolic links whose target
// (followed link by link, inside the folder) leaves the folder, device nodes,
// FIFOs and sockets, and writing through a symbolic link. Set-user-ID,
// set-group-ID and sticky bits and write permission for others are never given
// to an extracted item. A link that would leave the folder is removed again.
//
// Every failed or short write fails the extraction, as does a file that ends up
// with another size than the archive declares for it. The bytes written in all
// are capped twice: by the archive's size times a ratio (with a floor), so that a
// small archive cannot fill the disk, and by the volume's free space and free
// inodes, of which reserves are always left: there every item made counts with
// an inode and its blocks, at least one, as the volume spends them, every entry
// (one that names an item again included) and every missing folder that
// libarchive makes on an entry's way, and a file with every block its pieces
// touch (a sparse file's far-apart bytes take a block each). The volume is
// looked at every few hundred items, and before an entry that makes more than
// that with its folders; where its free space cannot be read, the extraction
// fails. Nor may the entries walk more folders on their way than the items
// counted allow (WalkBudget): entries that come back to deep folders again and
// again fail. Where the limits bound the depth of an entry's name, a deeper
// entry fails the extraction before it is written.
#pragma once

#include <string>

namespace ArchiveExtraction {

enum class Kind {
    Zip,   // PKZip archives (the ditto stand-in); "__MACOSX/" metadata entries are skipped
    Tar,   // tar archives, plain or compressed with gzip, bzip2, xz, lzma or zstd
};

struct Limits {
    double maximumRatio = 100;                    // bytes written per byte of archive read
    long long sizeFloor = 256LL << 20;            // bytes always allowed, whatever the ratio
    long long freeSpaceReserve = 256LL << 20;     // bytes the volume keeps free; 0: not watched
    long long freeInodeReserve = 16384;           // inodes the volume keeps free; 0: not watched
    long long depthLimit = 0;                     // components an entry's name may have; 0: any number
};

// The limits the environment gives (VELKORA_EXTRACTION_RATIO_LIMIT,
// VELKORA_EXTRACTION_SIZE_FLOOR, VELKORA_EXTRACTION_FREE_SPACE_RESERVE,
// VELKORA_EXTRACTION_FREE_INODE_RESERVE, each a number; missing or unusable ones
// keep their defaults).
Limits limitsFromEnvironment();

struct Result {
    bool ok = false;
    std::string message;   // why it failed
    bool unreadable = false;   // the input is no archive of the kind (nothing was extracted)
};

// Extracts the archive at archivePath (or standard input when it is "-") into
// destination, which is created when missing. Changes the process's working
// folder: meant for the stand-in tools, each a process of its own.
Result extract(Kind kind, const std::string &archivePath, const std::string &destination, const Limits &limits = {});

// Extracts the archive, a ZIP archive when its first bytes say so and else a tar
// archive, into the destination with the default limits and an entry's name of
// at most `depthLimit` components (a deeper entry is refused before it is
// written); a failure is one line on standard error. The exit status of a
// tool's run: 0, or 1 on failure. For the privileged tools, which unpack an
// update in a process of its own.
int extractAnyForTool(const std::string &archivePath, const std::string &destination, long long depthLimit);

// Counts the folders that writing an entry of a name (relative to the open
// folder, or to the working folder for AT_FDCWD) makes on its way: each of its
// parent folders that does not exist yet, and one in place of each item on the
// way that is no real folder (a file or a link), with all below it. The last
// parent found whole is remembered, for the entries that follow in it.
class ParentFolders {
public:
    explicit ParentFolders(int folder);
    long long missingFor(const std::string &name);

private:
    int m_folder;
    bool m_known = false;
    std::string m_lastParent;
};

// The blocks of a volume that an item's data takes: every block its pieces
// touch, wherever they lie, and at least one, so that a sparse file of bytes far
// apart weighs a block for each of them, not a byte.
class TouchedBlocks {
public:
    explicit TouchedBlocks(long long blockSize);
    // A new item begins; it takes one block.
    void begin();
    // `size` bytes of the item are written at `offset`: the blocks it takes now.
    // A piece that goes back before the last block counted is counted whole
    // again (the blocks it touches may lie in a hole).
    long long touch(long long offset, long long size);
    long long blocks() const { return m_blocks; }

private:
    long long m_blockSize;
    long long m_blocks = 1;
    long long m_lastBlock = -1;   // the block of the item counted last
};

// The work of reaching the entries: writing one walks every folder on its way,
// so entries that come back to deep folders again and again work far beyond what
// they make. An unpacking may walk kFoldersWalkedPerItem folders (a component of
// an entry's name each) for every item it counts, beyond a first
// kFoldersWalkedAllowance.
inline constexpr long long kFoldersWalkedPerItem = 64;
inline constexpr long long kFoldersWalkedAllowance = 1 << 16;
class WalkBudget {
public:
    // An entry of `depth` components is reached, counted as `items` items (with
    // the folders made on its way): whether the walks so far stay within what
    // the items allow; else false with the reason.
    bool allows(long long depth, long long items, std::string *why);

private:
    long long m_walked = 0;
    long long m_items = 0;
};

// The number of components of an entry's name ("." and empty ones left out).
long long depthOf(const std::string &name);

// Whether the symbolic link at `link` (a path relative to the working folder,
// which is the extraction folder), followed link by link, stays inside it. An
// absolute target leaves it.
bool linkStaysInside(const std::string &link);

} // namespace ArchiveExtraction
