#include "Programs/ArchiveTools/ArchiveExtraction.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace ArchiveExtraction {

namespace {

constexpr size_t kReadBlock = 1 << 20;
constexpr int kMaximumLinkHops = 40;
// How often (in bytes written) the volume's free space is looked at again.
constexpr long long kFreeSpaceCheckInterval = 4LL << 20;
// The volume's free inodes are looked at after this many entries.
constexpr long long kInodeCheckInterval = 256;

std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string> &parts)
{
    std::string path;
    for (const std::string &p : parts) {
        if (!path.empty()) path += '/';
        path += p;
    }
    return path;
}

bool readLink(const std::string &path, std::string *target)
{
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0 || size_t(n) >= buffer.size()) return false;
    target->assign(buffer.data(), size_t(n));
    return true;
}

// Follows `target` from the folder `from` (both relative to the extraction
// folder), resolving every link met on disk; false as soon as the walk leaves
// the folder.
bool resolvesInside(std::vector<std::string> stack, const std::string &target)
{
    if (!target.empty() && target.front() == '/') return false;
    std::deque<std::string> pending;
    for (const std::string &c : components(target)) pending.push_back(c);
    int hops = 0;
    while (!pending.empty()) {
        const std::string c = pending.front();
        pending.pop_front();
        if (c == "..") {
            if (stack.empty()) return false;
            stack.pop_back();
            continue;
        }
        stack.push_back(c);
        struct stat st;
        const std::string path = joined(stack);
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        std::string next;
        if (++hops > kMaximumLinkHops || !readLink(path, &next) || (!next.empty() && next.front() == '/')) return false;
        stack.pop_back();
        const std::vector<std::string> parts = components(next);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front(*it);
    }
    return true;
}

std::vector<std::string> parentOf(const std::string &name)
{
    std::vector<std::string> parts = components(name);
    if (!parts.empty()) parts.pop_back();
    return parts;
}

// A member name that stays inside: relative, without "..".
bool isSafeName(const char *name)
{
    if (!name || !*name || name[0] == '/') return false;
    for (const std::string &c : components(name))
        if (c == "..") return false;
    return true;
}

bool isMetadataEntry(Kind kind, const std::string &name)
{
    return kind == Kind::Zip && (name == "__MACOSX" || name.rfind("__MACOSX/", 0) == 0);
}

std::vector<std::string> escapingLinks;

int noteEscapingLink(const char *path, const struct stat *st, int, struct FTW *)
{
    if (S_ISLNK(st->st_mode) && !linkStaysInside(path)) escapingLinks.push_back(path);
    return 0;
}

Result failure(const std::string &message)
{
    Result r;
    r.message = message;
    return r;
}

bool makeFolders(const std::string &path)
{
    std::string current = path.front() == '/' ? "/" : "";
    for (const std::string &c : components(path)) {
        current += c;
        if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) return false;
        current += '/';
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// libarchive's text of its last error, with the system's reason when it has one;
// never a null text.
std::string errorText(archive *a)
{
    const char *text = archive_error_string(a);
    std::string message = text && *text ? text : "unknown error";
    const int number = archive_errno(a);
    if (number > 0) {
        const char *reason = std::strerror(number);
        if (reason && message.find(reason) == std::string::npos) message += std::string(" (") + reason + ")";
    }
    return message;
}

// What the volume holding the working folder can still take: free bytes and
// inodes (-1 when unknown, or where the file system keeps no count of inodes),
// and the size of its blocks.
struct Room {
    long long bytes = -1;
    long long inodes = -1;
    long long blockSize = 4096;
};

Room availableRoom()
{
    Room room;
    struct statvfs st;
    if (::statvfs(".", &st) != 0) return room;   // nothing can be said to fit
    room.bytes = (long long)st.f_bavail * (long long)st.f_frsize;
    if (st.f_frsize > 0) room.blockSize = (long long)st.f_frsize;
    if (st.f_files > 0) room.inodes = (long long)st.f_favail;
    return room;
}

bool numberFromEnvironment(const char *name, double *value)
{
    const char *text = std::getenv(name);
    if (!text || !*text) return false;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v) || v < 0) return false;
    *value = v;
    return true;
}

// Keeps count of what is written and refuses to write more than the limits allow.
// The ratio counts the bytes of the entries; the reserves count what the volume
// spends on them: every item made, an entry or a folder made on its way, takes
// an inode and its blocks, at least one, so that a small archive of many tiny
// files or of deep paths is weighed by what it fills.
class Budget {
public:
    Budget(const Limits &limits, archive *reader, long long archiveSize)
        : m_limits(limits), m_reader(reader), m_archiveSize(archiveSize), m_blockSize(availableRoom().blockSize)
    {
    }

    // Whether one more entry, and the `folders` made on its way, may be made;
    // the reason in *why when not.
    bool allowsEntry(long long folders, std::string *why)
    {
        m_entryBlocks.begin();
        m_entryTaken = m_blockSize;
        return spends(m_blockSize * (folders + 1), folders + 1, why);
    }

    // Whether `size` more bytes of the entry last begun may be written at
    // `offset`; the reason in *why when not.
    bool allows(long long offset, long long size, std::string *why)
    {
        m_written += size;
        const long long input = m_archiveSize >= 0 ? m_archiveSize : (long long)archive_filter_bytes(m_reader, -1);
        const double allowed = std::max(double(m_limits.sizeFloor), m_limits.maximumRatio * double(input));
        if (double(m_written) > allowed) {
            *why = "the archive expands to more than " + std::to_string((long long)allowed) + " bytes ("
                   + std::to_string(input) + " bytes of archive read)";
            return false;
        }
        const long long taken = m_entryBlocks.touch(offset, size) * m_blockSize;
        const long long more = taken - m_entryTaken;
        m_entryTaken = taken;
        return spends(more, 0, why);
    }

private:
    // Whether `bytes` of blocks and `items` inodes more may be spent. The volume
    // is looked at before what was spent since the last look could pass the
    // margins that look found beyond the reserves: at least every interval, and
    // before every step larger than an interval.
    bool spends(long long bytes, long long items, std::string *why)
    {
        const bool watched = m_limits.freeSpaceReserve > 0 || m_limits.freeInodeReserve > 0;
        if (watched && (!m_looked || m_spentSinceLook + bytes > m_byteMargin || m_itemsSinceLook + items > m_itemMargin)) {
            m_looked = true;
            m_spentSinceLook = 0;
            m_itemsSinceLook = 0;
            m_byteMargin = std::max(kFreeSpaceCheckInterval, bytes);
            m_itemMargin = std::max(kInodeCheckInterval, items);
            const Room room = availableRoom();
            if (room.bytes < 0) {
                *why = "the free space of the volume cannot be read";
                return false;
            }
            if (m_limits.freeSpaceReserve > 0 && room.bytes - m_byteMargin < m_limits.freeSpaceReserve) {
                *why = "not enough free space on the volume (" + std::to_string(room.bytes) + " bytes free)";
                return false;
            }
            if (m_limits.freeInodeReserve > 0 && room.inodes >= 0 && room.inodes - m_itemMargin < m_limits.freeInodeReserve) {
                *why = "not enough free inodes on the volume (" + std::to_string(room.inodes) + " free)";
                return false;
            }
        }
        m_spentSinceLook += bytes;
        m_itemsSinceLook += items;
        return true;
    }

    Limits m_limits;
    archive *m_reader;
    long long m_archiveSize;
    long long m_blockSize;
    long long m_written = 0;
    TouchedBlocks m_entryBlocks{m_blockSize};   // the blocks of the entry last begun
    long long m_entryTaken = 0;                 // and the bytes they take
    long long m_spentSinceLook = 0;  // bytes of blocks
    long long m_itemsSinceLook = 0;
    long long m_byteMargin = kFreeSpaceCheckInterval;
    long long m_itemMargin = kInodeCheckInterval;
    bool m_looked = false;
};

struct Reader {
    archive *a = archive_read_new();
    ~Reader() { archive_read_free(a); }
};

struct Writer {
    archive *a = archive_write_disk_new();
    ~Writer() { archive_write_free(a); }
};

} // namespace

TouchedBlocks::TouchedBlocks(long long blockSize) : m_blockSize(std::max(1LL, blockSize)) {}

void TouchedBlocks::begin()
{
    m_blocks = 1;
    m_lastBlock = -1;
}

long long TouchedBlocks::touch(long long offset, long long size)
{
    if (size <= 0 || offset < 0) return m_blocks;
    const long long first = offset / m_blockSize;
    const long long last = (offset + size - 1) / m_blockSize;
    // A piece that goes on in the block counted last adds the blocks after it; one
    // that goes back before it is counted whole.
    long long fresh = last - first + 1;
    if (first == m_lastBlock) fresh -= 1;
    // The first block the item touches is the one it took when it began.
    if (m_lastBlock < 0) fresh -= 1;
    m_blocks += std::max(0LL, fresh);
    m_lastBlock = std::max(m_lastBlock, last);
    return m_blocks;
}

long long depthOf(const std::string &name) { return (long long)components(name).size(); }

bool WalkBudget::allows(long long depth, long long items, std::string *why)
{
    m_walked += std::max(0LL, depth);
    m_items += std::max(0LL, items);
    if (m_walked <= kFoldersWalkedAllowance + kFoldersWalkedPerItem * m_items) return true;
    *why = "its entries walk " + std::to_string(m_walked) + " folders on their way, more than the "
           + std::to_string(m_items) + " items they make allow";
    return false;
}

ParentFolders::ParentFolders(int folder) : m_folder(folder) {}

long long ParentFolders::missingFor(const std::string &name)
{
    const std::vector<std::string> parents = parentOf(name);
    const std::string parent = joined(parents);
    if (m_known && parent == m_lastParent) return 0;
    size_t whole = 0;   // the parents found to be real folders
    int at = m_folder;
    int opened = -1;
    for (; whole < parents.size(); ++whole) {
        struct stat st;
        if (::fstatat(at, parents[whole].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) break;
        const int next = ::openat(at, parents[whole].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (opened >= 0) ::close(opened);
        opened = next;
        if (next < 0) break;
        at = next;
    }
    if (opened >= 0) ::close(opened);
    // Once the entry is written they all exist: an entry removes nothing above itself.
    m_known = true;
    m_lastParent = parent;
    return (long long)(parents.size() - whole);
}

bool linkStaysInside(const std::string &link)
{
    std::string target;
    if (!readLink(link, &target)) return false;
    return resolvesInside(parentOf(link), target);
}

Limits limitsFromEnvironment()
{
    Limits limits;
    double v = 0;
    if (numberFromEnvironment("VELKORA_EXTRACTION_RATIO_LIMIT", &v) && v > 0) limits.maximumRatio = v;
    if (numberFromEnvironment("VELKORA_EXTRACTION_SIZE_FLOOR", &v)) limits.sizeFloor = (long long)std::min(v, 9.0e18);
    if (numberFromEnvironment("VELKORA_EXTRACTION_FREE_SPACE_RESERVE", &v))
        limits.freeSpaceReserve = (long long)std::min(v, 9.0e18);
    if (numberFromEnvironment("VELKORA_EXTRACTION_FREE_INODE_RESERVE", &v))
        limits.freeInodeReserve = (long long)std::min(v, 9.0e18);
    return limits;
}

Result extract(Kind kind, const std::string &archivePath, const std::string &destination, const Limits &limits)
{
    Reader reader;
    const bool fromInput = archivePath == "-";
    if (kind == Kind::Zip) {
        // A file is read by its central directory, which lists every entry: an
        // archive cut short, whose entries could only be guessed from what is
        // left, is no ZIP archive.
        if (fromInput) archive_read_support_format_zip(reader.a);
        else archive_read_support_format_zip_seekable(reader.a);
    } else {
        archive_read_support_filter_all(reader.a);
        archive_read_support_format_tar(reader.a);
        archive_read_support_format_gnutar(reader.a);
    }
    const int opened = fromInput ? archive_read_open_fd(reader.a, STDIN_FILENO, kReadBlock)
                                 : archive_read_open_filename(reader.a, archivePath.c_str(), kReadBlock);
    if (opened != ARCHIVE_OK) {
        Result r = failure("cannot read the archive: " + errorText(reader.a));
        r.unreadable = true;
        return r;
    }
    long long archiveSize = -1;   // standard input: what has been read so far counts
    struct stat archiveStat;
    if (!fromInput && ::stat(archivePath.c_str(), &archiveStat) == 0) archiveSize = (long long)archiveStat.st_size;
    if (destination.empty() || !makeFolders(destination))
        return failure("cannot create the folder " + destination + ": " + std::strerror(errno));
    if (::chdir(destination.c_str()) != 0) return failure("cannot enter " + destination + ": " + std::strerror(errno));

    Writer writer;
    archive_write_disk_set_options(writer.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                 | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                 | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    Budget budget(limits, reader.a, archiveSize);
    ParentFolders parents(AT_FDCWD);
    WalkBudget walks;
    Result result;
    result.ok = true;
    std::string why;
    if (!budget.allowsEntry(0, &why)) result = failure(why);
    bool sawEntry = false;
    std::string unfinished;   // a file whose writing failed: it does not stay
    while (result.ok) {
        archive_entry *entry = nullptr;
        const int r = archive_read_next_header(reader.a, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) {
            const bool atStart = !sawEntry;
            result = failure("damaged archive: " + errorText(reader.a));
            result.unreadable = atStart;
            break;
        }
        sawEntry = true;
        const char *rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        if (isMetadataEntry(kind, name)) continue;
        if (!isSafeName(rawName)) {
            result = failure("refusing the entry \"" + name + "\": its path leaves the destination folder");
            break;
        }
        if (limits.depthLimit > 0 && depthOf(name) > limits.depthLimit) {
            result = failure("refusing the entry \"" + name + "\": its name has " + std::to_string(depthOf(name))
                             + " components, more than the " + std::to_string(limits.depthLimit) + " an entry may have here");
            break;
        }
        const char *hardlink = archive_entry_hardlink(entry);
        if (hardlink && !isSafeName(hardlink)) {
            result = failure("refusing the hard link \"" + name + "\" to \"" + hardlink + "\": it leaves the destination folder");
            break;
        }
        const mode_t type = archive_entry_filetype(entry);
        if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            result = failure("refusing the entry \"" + name + "\": not a file, folder or link");
            break;
        }
        if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            if (!target || !resolvesInside(parentOf(name), target)) {
                result = failure("refusing the link \"" + name + "\" to \"" + (target ? target : "")
                                 + "\": it points outside the destination folder");
                break;
            }
        }
        mode_t permissions = archive_entry_perm(entry) & 0775;
        if (type == AE_IFDIR) permissions |= 0700;
        archive_entry_set_perm(entry, permissions);
        const bool plainFile = !hardlink && type == AE_IFREG;
        const bool declaresSize = archive_entry_size_is_set(entry) != 0;
        const long long declaredSize = (long long)archive_entry_size(entry);

        // libarchive makes the missing folders on the entry's way itself.
        const long long folders = parents.missingFor(name);
        if (!walks.allows(depthOf(name), folders + 1, &why) || !budget.allowsEntry(folders, &why)) {
            result = failure("refusing \"" + name + "\": " + why);
            break;
        }
        // A warning while writing is a failure: libarchive reports failed and
        // short writes as warnings.
        if (archive_write_header(writer.a, entry) != ARCHIVE_OK) {
            result = failure("cannot create \"" + name + "\": " + errorText(writer.a));
            break;
        }
        if (declaredSize > 0 || type == AE_IFREG) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int d;
            if (plainFile) unfinished = name;
            while ((d = archive_read_data_block(reader.a, &block, &size, &offset)) == ARCHIVE_OK) {
                if (!budget.allows((long long)offset, (long long)size, &why)) {
                    result = failure("refusing \"" + name + "\": " + why);
                    break;
                }
                if (archive_write_data_block(writer.a, block, size, offset) != ARCHIVE_OK) {
                    result = failure("cannot write \"" + name + "\": " + errorText(writer.a));
                    break;
                }
            }
            if (!result.ok) break;
            if (d != ARCHIVE_EOF) {
                result = failure("cannot read \"" + name + "\": " + errorText(reader.a));
                break;
            }
        }
        if (archive_write_finish_entry(writer.a) != ARCHIVE_OK) {
            result = failure("cannot finish \"" + name + "\": " + errorText(writer.a));
            break;
        }
        unfinished.clear();
        // What is on disk must be what the archive declares: nothing cut short, nothing more.
        struct stat written;
        if (plainFile && declaresSize
            && (::lstat(name.c_str(), &written) != 0 || !S_ISREG(written.st_mode) || (long long)written.st_size != declaredSize)) {
            result = failure("\"" + name + "\" was not written whole: " + std::to_string(declaredSize) + " bytes declared");
            break;
        }
    }
    if (archive_write_close(writer.a) != ARCHIVE_OK && result.ok)
        result = failure("cannot finish the extraction: " + errorText(writer.a));
    struct stat left;
    if (!result.ok && !unfinished.empty() && ::lstat(unfinished.c_str(), &left) == 0 && S_ISREG(left.st_mode))
        ::unlink(unfinished.c_str());

    // A link that was harmless when written may lead outside through links written later.
    escapingLinks.clear();
    ::nftw(".", noteEscapingLink, 32, FTW_PHYS);
    for (const std::string &link : escapingLinks) ::unlink(link.c_str());
    if (!escapingLinks.empty() && result.ok)
        result = failure("refusing the link \"" + escapingLinks.front().substr(2) + "\": it points outside the destination folder");
    return result;
}

int extractAnyForTool(const std::string &archivePath, const std::string &destination, long long depthLimit)
{
    char magic[4] = {};
    FILE *file = std::fopen(archivePath.c_str(), "rb");
    const bool zip = file && std::fread(magic, 1, sizeof magic, file) == sizeof magic && std::memcmp(magic, "PK\x03\x04", 4) == 0;
    if (file) std::fclose(file);
    Limits limits;
    limits.depthLimit = depthLimit;
    const Result result = extract(zip ? Kind::Zip : Kind::Tar, archivePath, destination, limits);
    if (result.ok) return 0;
    std::fprintf(stderr, "%s\n", result.unreadable ? "no ZIP or tar archive" : result.message.c_str());
    return 1;
}

} // namespace ArchiveExtraction
