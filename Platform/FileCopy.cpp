#include "Platform/FileCopy.h"

#include "Platform/FolderDescriptors.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Platform {

namespace {

constexpr mode_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;

int copyAttributes(int from, int to, const std::function<bool(const char *name)> &kept)
{
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0) return 0;
    std::vector<char> names(size_t(size) + 1, '\0');
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    if (got < 0) return errno;
    for (const char *name = names.data(); name < names.data() + got; name += std::strlen(name) + 1) {
        if (kept && !kept(name)) continue;
        const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length < 0) continue;
        std::vector<char> value(size_t(length) + 1);
        const ssize_t read = ::fgetxattr(from, name, value.data(), value.size());
        if (read < 0) continue;
        // Only attributes this user may set are carried (the "user." ones, and
        // any other the system accepts).
        if (::fsetxattr(to, name, value.data(), size_t(read), 0) != 0 && errno != EPERM && errno != ENOTSUP) return errno;
    }
    return 0;
}

// The most a copy writes at once, between two calls of afterPiece.
constexpr qint64 kPiece = qint64(1) << 20;

bool sameItem(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A folder the copy made: the one it lies in (-1: the folder the copy is made
// in) and its name there.
struct FolderMade {
    long parent = -1;
    std::string name;
};

// The copy of a file of several names: the folder of the copy it lies in, its
// name there, and its own device and inode.
struct FileMade {
    long folder = -1;
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

struct ItemKey {
    dev_t device;
    ino_t inode;
    bool operator==(const ItemKey &other) const { return device == other.device && inode == other.inode; }
};
struct ItemKeyHash {
    size_t operator()(const ItemKey &key) const { return std::hash<quint64>()(quint64(key.inode) * 31 + quint64(key.device)); }
};

// The rules of a copy and what it has done so far.
struct CopyProgress {
    const CopyRules *rules = nullptr;
    qint64 copied = 0;
    int base = -1;                 // the folder the copy is made in
    qint64 blockSize = 4096;       // of the blocks of the copy's volume
    bool kernelCopy = true;        // copy_file_range, until the file systems refuse it
    std::unique_ptr<char[]> buffer;
    std::vector<FolderMade> folders;
    std::vector<std::pair<long, int>> open;   // the folders of the copy open now and their descriptors, outermost first
    std::unordered_map<ItemKey, FileMade, ItemKeyHash> made;   // files of several names, by the original's device and inode
    long reopened = -1;            // the folder of the copy opened again last, and its descriptor
    Descriptor reopenedFolder;

    bool isForeign(const struct stat &st) const { return rules->owner && st.st_uid != *rules->owner; }
    int beforeItem(ItemToMake::Kind kind, int depth) const { return rules->beforeItem ? rules->beforeItem({kind, depth}) : 0; }
};

// Notes a folder of the copy as open while it lives (the walk holds its
// descriptor), so that a further name of a file made in it needs no opening.
class OpenFolder {
public:
    OpenFolder(CopyProgress &progress, long node, int fd) : m_progress(progress) { progress.open.emplace_back(node, fd); }
    ~OpenFolder() { m_progress.open.pop_back(); }
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;

private:
    CopyProgress &m_progress;
};

// The folder part and the name of a path ("/" for an item at the top).
void splitPath(const std::string &path, std::string *folder, std::string *name)
{
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name of an item in a folder: not empty, no "/", not "." or "..".
bool isPlainName(const QByteArray &name) { return !name.isEmpty() && !name.contains('/') && name != "." && name != ".."; }

// A file that takes fewer blocks than its size holds holes.
bool looksSparse(const struct stat &st) { return qint64(st.st_blocks) * 512 < qint64(st.st_size); }

qint64 roundedUp(qint64 offset, qint64 block)
{
    const qint64 rest = offset % block;
    if (rest == 0) return offset;
    return offset > std::numeric_limits<qint64>::max() - (block - rest) ? std::numeric_limits<qint64>::max() : offset + block - rest;
}

// The next part of the open file, from `at` on, that a copy writes: [*start,
// *end), *end -1 for all up to the end of the file, *start -1 where nothing
// follows. A file that does not look sparse is written whole; of one that does,
// each region that holds data, widened to whole blocks. 0, or the system's error
// number.
int nextRegion(int file, bool sparse, qint64 at, qint64 blockSize, qint64 *start, qint64 *end)
{
    *start = at;
    *end = -1;
    if (!sparse) return 0;
    const off_t data = ::lseek(file, off_t(at), SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO) {
            *start = -1;
            return 0;
        }
        // A file system that cannot tell its holes: the rest is written whole.
        return errno == EINVAL || errno == EOPNOTSUPP ? 0 : errno;
    }
    const off_t hole = ::lseek(file, data, SEEK_HOLE);
    if (hole < 0) return errno;
    *start = qMax(at, qint64(data) / blockSize * blockSize);
    // At least a block, should the file change between the two looks.
    *end = qMax(roundedUp(qint64(hole), blockSize), *start + blockSize);
    return 0;
}

// The bytes a copy writes of the open file (described by `st`).
int bytesWritten(int file, const struct stat &st, qint64 blockSize, qint64 *bytes)
{
    const bool sparse = looksSparse(st);
    const qint64 size = st.st_size;
    *bytes = 0;
    for (qint64 at = 0; at < size;) {
        qint64 start = 0, end = 0;
        if (const int error = nextRegion(file, sparse, at, blockSize, &start, &end)) return error;
        if (start < 0 || start >= size) break;
        end = end < 0 ? size : qMin(end, size);
        *bytes += end - start;
        at = end;
    }
    return 0;
}

// Copies up to `want` bytes at `at` of one file to the same place in the other:
// the bytes copied, 0 at the end of the file, -1 with errno.
ssize_t transfer(int from, int to, qint64 at, qint64 want, CopyProgress &progress)
{
    while (progress.kernelCopy) {
        loff_t in = at, out = at;
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(want), 0);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
        // Two file systems the call does not copy between, or the end of the file
        // (or a file whose data the call does not see): reading tells.
        if (n < 0) progress.kernelCopy = false;
        break;
    }
    if (!progress.buffer) progress.buffer.reset(new char[size_t(kPiece)]);
    ssize_t n;
    do n = ::pread(from, progress.buffer.get(), size_t(want), off_t(at));
    while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::pwrite(to, progress.buffer.get() + done, size_t(n - done), off_t(at + done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += w;
    }
    return n;
}

// Copies the bytes from `start` to `end` (-1: to the end of the file) to the same
// place in the copy, piece by piece; *at is where it got to, *atEnd whether the
// file ended first. 0, or the system's error number.
int copyRange(int from, int to, qint64 start, qint64 end, CopyProgress &progress, qint64 *at, bool *atEnd)
{
    const std::optional<qint64> &limit = progress.rules->byteLimit;
    *at = start;
    *atEnd = false;
    for (;;) {
        qint64 want = end < 0 ? kPiece : qMin(kPiece, end - *at);
        if (want <= 0) return 0;
        if (limit) want = qMin(want, *limit - progress.copied);
        if (want <= 0) {
            // As many bytes as the limit allows are written: the copy ends here
            // unless the file holds more.
            char byte;
            ssize_t more;
            do more = ::pread(from, &byte, 1, off_t(*at));
            while (more < 0 && errno == EINTR);
            if (more < 0) return errno;
            if (more > 0) return EFBIG;
            *atEnd = true;
            return 0;
        }
        const ssize_t n = transfer(from, to, *at, want, progress);
        if (n < 0) return errno;
        if (n == 0) {
            *atEnd = true;
            return 0;
        }
        *at += n;
        progress.copied += n;
        if (progress.rules->afterPiece) {
            if (const int error = progress.rules->afterPiece(n)) return error;
        }
        if (progress.rules->progress) progress.rules->progress(progress.copied);
    }
}

// Writes the data of the opened file into its copy: as nextRegion says, and the
// holes at its end (or where it shrank meanwhile) to the size it had when it
// was opened.
int copyData(int from, int to, const struct stat &opened, CopyProgress &progress)
{
    const bool sparse = looksSparse(opened);
    qint64 size = 0;
    for (qint64 at = 0;;) {
        qint64 start = 0, end = 0;
        if (const int error = nextRegion(from, sparse, at, progress.blockSize, &start, &end)) return error;
        if (start < 0) break;
        bool atEnd = false;
        if (const int error = copyRange(from, to, start, end, progress, &at, &atEnd)) return error;
        size = qMax(size, at);
        if (atEnd || end < 0) break;
    }
    if (size < qint64(opened.st_size) && ::ftruncate(to, off_t(opened.st_size)) != 0) return errno;
    return 0;
}

// A descriptor of the folder of the copy (-1: the folder it is made in), which
// stays the copy's: one open now, or the folder opened again one name at a time
// below the folder the copy is made in, following no link. -1 with errno.
int folderOfCopy(long node, CopyProgress &progress)
{
    if (node < 0) return progress.base;
    for (auto open = progress.open.rbegin(); open != progress.open.rend(); ++open)
        if (open->first == node) return open->second;
    if (progress.reopened == node && progress.reopenedFolder.isOpen()) return progress.reopenedFolder.get();
    std::vector<const std::string *> names;
    for (long at = node; at >= 0; at = progress.folders[size_t(at)].parent) names.push_back(&progress.folders[size_t(at)].name);
    Descriptor reached;
    int at = progress.base;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        const int next = ::openat(at, (*name)->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        reached.reset(next);
        at = next;
    }
    progress.reopenedFolder.reset(reached.release());
    progress.reopened = node;
    return progress.reopenedFolder.get();
}

// Makes the name in the folder another name of the copy of a file made before.
// 0, or the system's error number (EMLINK: that copy has as many names as its
// file system gives a file).
int nameAgain(const FileMade &made, int toFolder, const char *toName, CopyProgress &progress)
{
    const int folder = folderOfCopy(made.folder, progress);
    if (folder < 0) return errno;
    if (::linkat(folder, made.name.c_str(), toFolder, toName, 0) != 0) return errno;
    struct stat st;
    if (::fstatat(toFolder, toName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (st.st_dev == made.device && st.st_ino == made.inode) return 0;
    // Something else took the copy's name meanwhile.
    ::unlinkat(toFolder, toName, 0);
    return EAGAIN;
}

int copyFile(int fromFolder, const char *name, int toFolder, const char *toName, long toNode, int depth, const struct stat &st,
             CopyProgress &progress)
{
    const ItemKey key{st.st_dev, st.st_ino};
    if (st.st_nlink > 1) {
        const auto found = progress.made.find(key);
        if (found != progress.made.end()) {
            if (progress.isForeign(st)) return EPERM;
            if (const int refused = progress.beforeItem(ItemToMake::Kind::FurtherName, depth)) return refused;
            const int error = nameAgain(found->second, toFolder, toName, progress);
            // Where the copy takes no more names, this one is copied anew (and
            // the names after it become its names).
            if (error != EMLINK) return error;
        }
    }
    const Descriptor from(::openat(fromFolder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (from.get() < 0) return errno;
    struct stat opened;
    if (::fstat(from.get(), &opened) != 0) return errno;
    // Replaced between the look and the opening.
    if (!S_ISREG(opened.st_mode) || !sameItem(opened, st)) return EAGAIN;
    if (progress.isForeign(opened)) return EPERM;
    if (const int refused = progress.beforeItem(ItemToMake::Kind::File, depth)) return refused;
    Descriptor to(::openat(toFolder, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (to.get() < 0) return errno;
    int error = copyData(from.get(), to.get(), opened, progress);
    if (!error) error = copyAttributes(from.get(), to.get(), progress.rules->keepsAttribute);
    if (!error && ::fchmod(to.get(), opened.st_mode & 07777 & ~kSpecialBits) != 0) error = errno;
    const timespec times[2] = {opened.st_atim, opened.st_mtim};
    if (!error && ::futimens(to.get(), times) != 0) error = errno;
    struct stat copy;
    if (!error && opened.st_nlink > 1) {
        if (::fstat(to.get(), &copy) != 0) error = errno;
        else progress.made[key] = {toNode, toName, copy.st_dev, copy.st_ino};
    }
    const int closing = to.close();
    return error ? error : closing;
}

// Copies the item of the name in one folder to the other name in the other (the
// folder of the copy `toNode`, at `depth` below the item copied); every item is
// looked up in its folder's descriptor and never through a link.
int copyTreeAt(int fromFolder, const char *name, int toFolder, const char *toName, long toNode, int depth, CopyProgress &progress)
{
    struct stat st;
    if (::fstatat(fromFolder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISREG(st.st_mode)) return copyFile(fromFolder, name, toFolder, toName, toNode, depth, st, progress);
    if (S_ISLNK(st.st_mode)) {
        if (progress.isForeign(st)) return EPERM;
        if (const int refused = progress.beforeItem(ItemToMake::Kind::SymbolicLink, depth)) return refused;
        std::vector<char> target(size_t(st.st_size) + 4096);
        const ssize_t n = ::readlinkat(fromFolder, name, target.data(), target.size() - 1);
        if (n < 0) return errno;
        target[size_t(n)] = '\0';
        if (::symlinkat(target.data(), toFolder, toName) != 0) return errno;
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(toFolder, toName, times, AT_SYMLINK_NOFOLLOW);
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTSUP;
    if (depth > kTreeDepthLimit) return ELOOP;

    const Descriptor from(::openat(fromFolder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (from.get() < 0) return errno;
    struct stat opened;
    if (::fstat(from.get(), &opened) != 0) return errno;
    if (!sameItem(opened, st)) return EAGAIN;
    if (progress.isForeign(opened)) return EPERM;
    if (const int refused = progress.beforeItem(ItemToMake::Kind::Folder, depth)) return refused;
    if (::mkdirat(toFolder, toName, 0700) != 0) return errno;
    const Descriptor to(::openat(toFolder, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (to.get() < 0) return errno;
    const long node = long(progress.folders.size());
    progress.folders.push_back({toNode, toName});
    const OpenFolder held(progress, node, to.get());
    std::vector<std::string> names;
    int error = namesInFolder(from.get(), &names);
    for (const std::string &child : names) {
        if (error) break;
        error = copyTreeAt(from.get(), child.c_str(), to.get(), child.c_str(), node, depth + 1, progress);
    }
    if (error) return error;
    error = copyAttributes(from.get(), to.get(), progress.rules->keepsAttribute);
    if (!error && ::fchmod(to.get(), opened.st_mode & 07777 & ~kSpecialBits) != 0) error = errno;
    const timespec times[2] = {opened.st_atim, opened.st_mtim};
    if (!error && ::futimens(to.get(), times) != 0) error = errno;
    return error;
}

// The running user and group, whose own the folders a removal empties become.
struct RunningUser {
    uid_t user = ::geteuid();
    gid_t group = ::getegid();
};

// Makes the open folder (described by `st`) the running user's own and closes
// it to others, so that nobody else adds to it or renames what it holds any
// more. For a user other than root, an owner that cannot be changed is no
// failure where the folder is its own already. 0, or the system's error number.
int takeFolder(int fd, const struct stat &st, const RunningUser &running)
{
    if ((st.st_uid != running.user || st.st_gid != running.group) && ::fchown(fd, running.user, running.group) != 0
        && st.st_uid != running.user)
        return errno;
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) return errno;
    return 0;
}

int openFolderAt(int folder, const char *name) { return ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// The names in an open folder, from a position of its listing on (0: its
// start), read a buffer at a time through the folder's own descriptor (no
// other is opened), without "." and "..".
class FolderListing {
public:
    // Lists the folder (`identity` describes it) from the position; `fresh`: the
    // descriptor was just opened, and stands at its start.
    void begin(int folder, const struct stat &identity, off_t from, bool fresh)
    {
        m_folder = folder;
        m_device = identity.st_dev;
        m_inode = identity.st_ino;
        start(from, fresh);
    }
    // Lists the same folder once more from its start.
    void again() { start(0, false); }
    // Goes on through another descriptor of the same folder (`identity`) where
    // it was before the name next() gave last, which it gives again; false
    // where this listing is not of that folder or not at a name.
    bool goOnThrough(int folder, const struct stat &identity)
    {
        if (m_folder < 0 || !m_atName || m_device != identity.st_dev || m_inode != identity.st_ino) return false;
        m_folder = folder;
        m_at = m_last;
        m_position = m_beforeLast;
        if (::lseek(folder, m_read, SEEK_SET) < 0) m_error = errno;
        return true;
    }
    // The folder is done with; its listing goes on nowhere.
    void end() { m_folder = -1; }
    // The next name; nullptr at the end, or where the folder cannot be read (error()).
    const char *next()
    {
        m_atName = false;
        for (;;) {
            while (m_at < m_filled) {
                const auto *entry = reinterpret_cast<const struct dirent64 *>(m_buffer + m_at);
                const off_t before = m_position;
                m_last = m_at;
                m_at += entry->d_reclen;
                m_position = entry->d_off;
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                    m_beforeLast = before;
                    m_type = entry->d_type;
                    m_atName = true;
                    return entry->d_name;
                }
            }
            if (m_error || m_ended) return nullptr;
            const ssize_t n = ::getdents64(m_folder, m_buffer, sizeof m_buffer);
            if (n < 0) m_error = errno;
            m_ended = n <= 0;
            m_filled = n > 0 ? size_t(n) : 0;
            m_at = m_last = 0;
            // Where the buffer read ends: after its last name.
            for (size_t at = 0; at < m_filled; at += reinterpret_cast<const struct dirent64 *>(m_buffer + at)->d_reclen)
                m_read = reinterpret_cast<const struct dirent64 *>(m_buffer + at)->d_off;
        }
    }
    int error() const { return m_error; }
    // The kind of item the name next() gave last names (DT_UNKNOWN where the
    // file system does not tell).
    unsigned char typeOfLast() const { return m_type; }
    // The position a listing starts from to meet the name next() gave last first
    // (while nothing is added before it).
    off_t positionOfLast() const { return m_beforeLast; }

private:
    void start(off_t from, bool fresh)
    {
        m_position = from;
        m_error = 0;
        m_ended = m_atName = false;
        m_at = m_filled = 0;
        if ((from != 0 || !fresh) && ::lseek(m_folder, from, SEEK_SET) < 0) m_error = errno;
    }

    int m_folder = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    off_t m_position = 0;
    off_t m_beforeLast = 0;
    off_t m_read = 0;
    unsigned char m_type = DT_UNKNOWN;
    int m_error = 0;
    bool m_ended = false;
    bool m_atName = false;   // next() gave a name last, which the buffer holds
    size_t m_at = 0;
    size_t m_filled = 0;
    size_t m_last = 0;
    alignas(struct dirent64) char m_buffer[8192];
};

// Removes the item of the name in the folder and, for a folder, everything in
// it, never through a link and never above that item, without recursion: one
// folder is open at a time, whatever the tree's depth. The walk goes down into
// the first folder that is not empty, each folder taken (takeFolder) before it
// is listed; once a folder holds nothing more, it goes back up through ".."
// (which, every folder above being the running user's and closed to others,
// nobody else can have moved) and goes on listing the folder above where it
// left it: from the emptied folder's name, which it meets again and removes.
// So a name removed is not passed over again, which on a disk's hashed folder
// (whose blocks stay when its names go) would cost the folder's width each
// time. Two listings are kept, of a folder and of the one above: coming back
// up from a folder that held no folder, the walk goes on in the buffer it read
// before; else from the listing position of the emptied folder's name, kept
// for the last kTreeDepthLimit levels on the way down (a fixed array; a level
// whose position a deeper one took is listed from its start). A position is
// not the same entry on every file system once names before it are gone (some
// count names), so a folder whose listing went on from a position ends is
// listed once more from its start, and only a listing from the start that
// ends having gone down nowhere leaves the folder taken as empty. A name is
// removed as the kind of item the listing says it names (looked at first
// where the listing does not say), a folder's first as an empty folder's.
// `names` bounds the work: every name met in a listing counts one, and past it the
// removal ends with ECANCELED.
int removeTreeAt(int folder, const char *name, qint64 names, RemovalWork *work)
{
    struct stat top;
    if (::fstatat(folder, name, &top, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(top.st_mode)) return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT ? 0 : errno;
    if (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
    if (errno != ENOTEMPTY && errno != EEXIST) return errno;
    const RunningUser running;
    Descriptor at(openFolderAt(folder, name));
    if (!at.isOpen()) return errno == ENOENT ? 0 : errno;
    struct stat st;
    if (::fstat(at.get(), &st) != 0) return errno;
    if (!sameItem(st, top)) return EAGAIN;
    if (const int error = takeFolder(at.get(), st, running)) return error;
    struct Left {
        qint64 depth = -1;
        off_t position = 0;
    } left[kTreeDepthLimit];
    FolderListing listings[2];   // of the folders at even and at odd depths
    const auto begin = [&](FolderListing &listing, const struct stat &identity, off_t from) {
        if (work && from == 0) ++work->listingsFromStart;
        listing.begin(at.get(), identity, from, true);
    };
    qint64 depth = 0;
    bool fromStart = true;       // the folder's listing began at its start, in this descriptor
    begin(listings[0], st, 0);
    for (;;) {
        FolderListing &listing = listings[depth & 1];
        Descriptor below;
        struct stat opened;
        while (const char *child = listing.next()) {
            if (work) ++work->names;
            if (--names < 0) return ECANCELED;
            unsigned char type = listing.typeOfLast();
            if (type == DT_UNKNOWN) {
                if (::fstatat(at.get(), child, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno != ENOENT) return errno;
                    continue;
                }
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (type != DT_DIR) {
                if (::unlinkat(at.get(), child, 0) == 0 || errno == ENOENT) continue;
                if (errno != EISDIR) return errno;
            }
            if (::unlinkat(at.get(), child, AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
            if (errno != ENOTEMPTY && errno != EEXIST) return errno;
            // Not empty: emptied first.
            if (::fstatat(at.get(), child, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
            below.reset(openFolderAt(at.get(), child));
            if (!below.isOpen() || ::fstat(below.get(), &opened) != 0) return errno;
            if (!sameItem(opened, st)) return EAGAIN;
            if (const int error = takeFolder(below.get(), opened, running)) return error;
            left[depth % kTreeDepthLimit] = {depth, listing.positionOfLast()};
            break;
        }
        if (below.isOpen()) {
            at.reset(below.release());
            ++depth;
            fromStart = true;
            begin(listings[depth & 1], opened, 0);
            continue;
        }
        if (listing.error()) return listing.error();
        // Listed on from a position, it may have missed names: once more from the start.
        if (!fromStart) {
            if (work) ++work->listingsFromStart;
            listing.again();
            fromStart = true;
            continue;
        }
        // The folder is empty: back to the one above, which goes on where it left.
        if (depth == 0) break;
        Descriptor above(openFolderAt(at.get(), ".."));
        if (!above.isOpen() || ::fstat(above.get(), &st) != 0) return errno;
        // As the walk left it on its way down.
        if (!S_ISDIR(st.st_mode) || st.st_uid != running.user || (st.st_mode & 077) != 0 || (depth == 1 && !sameItem(st, top)))
            return EAGAIN;
        listing.end();
        at.reset(above.release());
        --depth;
        // Where the walk went no deeper, the buffer read before holds the emptied
        // folder's name and what follows; else the listing goes on from its
        // position, where it is kept.
        const Left &kept = left[depth % kTreeDepthLimit];
        fromStart = kept.depth != depth;
        if (!listings[depth & 1].goOnThrough(at.get(), st)) begin(listings[depth & 1], st, fromStart ? 0 : kept.position);
        else fromStart = false;
    }
    at.reset();
    // Only the item the removal began with, which nobody else can have filled again.
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!sameItem(st, top)) return ESTALE;
    return ::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

// The copy to a name that must be free; nothing of it is left after a failure.
int copyToFreeName(int fromFolder, const char *name, int toFolder, const char *toName, CopyProgress &progress)
{
    struct stat st;
    if (::fstatat(toFolder, toName, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    progress.base = toFolder;
    struct statvfs volume;
    if (::fstatvfs(toFolder, &volume) == 0 && volume.f_frsize > 0) progress.blockSize = qint64(volume.f_frsize);
    const int error = copyTreeAt(fromFolder, name, toFolder, toName, -1, 0, progress);
    if (error && !progress.rules->leavesWhatFailed) removeTreeAt(toFolder, toName, kRemovalNameLimit, nullptr);
    return error;
}

} // namespace

int copyItemWithMetadata(const QString &source, const QString &destination,
                         const std::function<void(qint64 bytesCopied)> &progress)
{
    CopyRules rules;
    rules.progress = progress;
    CopyProgress state;
    state.rules = &rules;
    std::string fromFolder, fromName, toFolder, toName;
    splitPath(QFile::encodeName(source).toStdString(), &fromFolder, &fromName);
    splitPath(QFile::encodeName(destination).toStdString(), &toFolder, &toName);
    if (fromName.empty() || toName.empty() || fromName == "." || fromName == ".." || toName == "." || toName == "..")
        return EINVAL;
    const Descriptor from(::open(fromFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (from.get() < 0) return errno;
    const Descriptor to(::open(toFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (to.get() < 0) return errno;
    return copyToFreeName(from.get(), fromName.c_str(), to.get(), toName.c_str(), state);
}

int copyItemWithMetadataAt(int fromFolder, const QString &fromName, int toFolder, const QString &toName,
                           const CopyRules &rules)
{
    CopyProgress state;
    state.rules = &rules;
    const QByteArray from = QFile::encodeName(fromName);
    const QByteArray to = QFile::encodeName(toName);
    if (!isPlainName(from) || !isPlainName(to)) return EINVAL;
    return copyToFreeName(fromFolder, from.constData(), toFolder, to.constData(), state);
}

int bytesACopyWrites(int folder, const QString &name, const struct stat &item, qint64 blockSize, qint64 *bytes)
{
    *bytes = 0;
    if (!S_ISREG(item.st_mode)) return 0;
    if (!looksSparse(item)) {
        *bytes = qint64(item.st_size);
        return 0;
    }
    const QByteArray encoded = QFile::encodeName(name);
    if (!isPlainName(encoded)) return EINVAL;
    const Descriptor file(::openat(folder, encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return errno;
    struct stat opened;
    if (::fstat(file.get(), &opened) != 0) return errno;
    if (!S_ISREG(opened.st_mode) || !sameItem(opened, item)) return EAGAIN;
    return bytesWritten(file.get(), opened, qMax<qint64>(1, blockSize), bytes);
}

int removeItemTreeAt(int folder, const QString &name, qint64 nameLimit, RemovalWork *work)
{
    const QByteArray encoded = QFile::encodeName(name);
    if (!isPlainName(encoded)) return EINVAL;
    return removeTreeAt(folder, encoded.constData(), nameLimit, work);
}

int removeItemTree(const QString &path)
{
    std::string folder, name;
    splitPath(QFile::encodeName(path).toStdString(), &folder, &name);
    if (name.empty() || name == "." || name == "..") return EINVAL;
    const Descriptor parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return errno;
    return removeTreeAt(parent.get(), name.c_str(), kRemovalNameLimit, nullptr);
}

} // namespace Platform
