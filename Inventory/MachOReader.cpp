/*
 * Reads the minimum macOS version and the CPU types out of Mach-O executables. A call that takes a
 * path opens the file once as an OpenFile, reads the magic at offset 0 and branches on it: a thin
 * header is parsed where it stands, a fat header leads to its entries and from there to the
 * slices. Every byte passes through load_bytes, which checks the range against the file size and
 * serves small reads from a window kept in the OpenFile. Reads change that window even through a
 * const reference, so one OpenFile must not be shared between threads.
 */
#include "Inventory/MachOReader.h"

#include "Marlolib/Marlolib/Log.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace marlo;

namespace {

// An open file and its size; closes itself.
struct OpenFile {
    int fd = -1;
    uint64_t size = 0;

    // A null path, a failed open and anything but a regular file all leave fd at -1, the one state
    // callers test for. Directories and devices are turned away because their st_size would not
    // bound the reads.
    explicit OpenFile(const char *path)
    {
        if (!path) return;
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            fd = -1;
            return;
        }
        size = uint64_t(st.st_size);
    }
    ~OpenFile()
    {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    // One window of the file kept in memory: headers and load commands usually
    // lie in the first few kilobytes of a slice, so most reads need no system call.
    static constexpr size_t kWindow = 8192;
    // Mutable, so that load_bytes can refill the window through the const reference the parsers
    // hand on.
    mutable unsigned char window[kWindow];
    mutable uint64_t windowOffset = 0;
    mutable size_t windowLength = 0;
};

// Reads `length` bytes at `offset` into a zero-filled buffer. False when the range
// does not lie wholly inside the file or the read fails.
bool load_bytes(const OpenFile &file, uint64_t offset, void *buffer, size_t length)
{
    std::memset(buffer, 0, length);
    // Subtracting from the size, rather than adding to the offset, cannot wrap around. In a file
    // of 100 bytes at offset 96, a length of 4 passes and 5 fails.
    if (offset > file.size || length > file.size - offset) return false;
    // The window serves a read only when it holds the whole range. With bytes 0 to 8191 loaded, 8
    // bytes at 8188 would end at 8196, so the window is refilled from 8188 on.
    if (offset < file.windowOffset || offset + length > file.windowOffset + file.windowLength) {
        if (length > OpenFile::kWindow) {
            // Larger than the window: read directly.
            size_t done = 0;
            while (done < length) {
                const ssize_t n = ::pread(file.fd, static_cast<char *>(buffer) + done, length - done, off_t(offset + done));
                if (n < 0 && errno == EINTR) continue;
                // Zero means end of file: the file has shrunk since its size was taken.
                if (n <= 0) return false;
                done += size_t(n);
            }
            return true;
        }
        const size_t want = size_t(std::min<uint64_t>(OpenFile::kWindow, file.size - offset));
        size_t done = 0;
        while (done < want) {
            const ssize_t n = ::pread(file.fd, file.window + done, want - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        // Recorded after a short read too, since the old contents are already overwritten. The
        // request fails only if the bytes obtained do not cover it.
        file.windowOffset = offset;
        file.windowLength = done;
        if (done < length) return false;
    }
    std::memcpy(buffer, file.window + (offset - file.windowOffset), length);
    return true;
}

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// Fields are counted in 32-bit words: index 3 is bytes 12 to 15. The copy avoids an unaligned
// access into the byte buffer.
uint32_t field(const unsigned char *bytes, size_t index, bool swap)
{
    uint32_t v;
    std::memcpy(&v, bytes + index * 4, 4);
    return swap ? swap32(v) : v;
}

void logDamage(const char *path, const char *what, uint64_t offset)
{
    _xq_log_tologfile(6, makeString("Info: Mach-O reader stopped at %@ offset %llu: %@",
                                    QFile::decodeName(path), (unsigned long long)offset, QString::fromLatin1(what)));
}

// Major takes the upper 16 bits, minor and patch 8 bits each: 0x000A0F06 becomes 10.15.6.
MachOVersion unpack(uint32_t packed)
{
    return MachOVersion{packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF};
}

// Walks the load commands of the header at `offset`. False when the file is
// damaged; *version stays 0.0.0 when no version command was found.
bool dump_mach_header(const OpenFile &file, const char *path, uint64_t offset, uint32_t magic, MachOVersion *version)
{
    *version = {};
    const bool is64 = is_magic_64(magic);
    const bool swap = should_swap_bytes(magic);
    // The 64-bit header only adds one word at the end, so the command count is word 4 in both
    // forms.
    const size_t headerSize = is64 ? 32 : 28;
    unsigned char header[32];
    if (!load_bytes(file, offset, header, headerSize)) {
        logDamage(path, "truncated mach header", offset);
        return false;
    }
    const uint32_t ncmds = field(header, 4, swap);
    if (ncmds > kMachOMaxLoadCommands) {
        logDamage(path, "too many load commands", offset);
        return false;
    }
    uint64_t cursor = offset + headerSize;
    for (uint32_t i = 0; i < ncmds; ++i) {
        unsigned char head[8];
        if (!load_bytes(file, cursor, head, sizeof head)) {
            logDamage(path, "load command past the end of the file", cursor);
            return false;
        }
        const uint32_t cmd = field(head, 0, swap);
        const uint32_t cmdsize = field(head, 1, swap);
        // A command contains its own 8-byte head, so a smaller size is damage. A size of 0 would
        // leave the cursor on the same command for all remaining rounds.
        if (cmdsize < 8) {
            logDamage(path, "load command smaller than 8 bytes", cursor);
            return false;
        }
        if (cmd == LC_BUILD_VERSION_VALUE) {
            unsigned char bv[24];
            if (!load_bytes(file, cursor, bv, sizeof bv)) {
                logDamage(path, "truncated LC_BUILD_VERSION", cursor);
                return false;
            }
            // Word 2 is the platform and word 3 the minimum version. A command for another
            // platform changes nothing, and the walk goes on to the next one.
            if (field(bv, 2, swap) == PLATFORM_MACOS_VALUE) *version = unpack(field(bv, 3, swap));
        } else if (cmd == LC_VERSION_MIN_MACOSX_VALUE) {
            unsigned char vm[16];
            if (!load_bytes(file, cursor, vm, sizeof vm)) {
                logDamage(path, "truncated LC_VERSION_MIN_MACOSX", cursor);
                return false;
            }
            *version = unpack(field(vm, 2, swap));
        }
        // The first command with a non-zero major version settles the answer; later commands are
        // not read.
        if (version->major != 0) return true;
        // At most 65536 sizes of 32 bits are added, which cannot overflow 64 bits. A cursor beyond
        // the end is caught by load_bytes if another command follows.
        cursor += cmdsize;
    }
    return true;
}

// Compares number by number, so 10.9.5 is lower than 10.15.0.
bool isLower(const MachOVersion &a, const MachOVersion &b)
{
    if (a.major != b.major) return a.major < b.major;
    if (a.minor != b.minor) return a.minor < b.minor;
    return a.patch < b.patch;
}

// Thin or fat dispatch; false when the file is damaged.
bool dump_segments(const OpenFile &file, const char *path, MachOVersion *result)
{
    *result = {};
    unsigned char magicBytes[4];
    if (!load_bytes(file, 0, magicBytes, 4)) return true; // shorter than a magic: no Mach-O file
    // Read unswapped on purpose: whether the plain or the reversed constant matches tells the byte
    // order of all that follows.
    const uint32_t magic = field(magicBytes, 0, false);
    if (is_magic_32(magic) || is_magic_64(magic)) return dump_mach_header(file, path, 0, magic, result);
    if (!is_fat(magic)) return true;

    const bool swap = should_swap_bytes(magic);
    unsigned char fatHeader[8];
    if (!load_bytes(file, 0, fatHeader, sizeof fatHeader)) {
        logDamage(path, "truncated fat header", 0);
        return false;
    }
    const uint32_t count = field(fatHeader, 1, swap);
    if (count > kMachOMaxSlices) {
        logDamage(path, "too many fat slices", 0);
        return false;
    }
    MachOVersion lowest;
    for (uint32_t i = 0; i < count; ++i) {
        // Entries of 20 bytes follow the 8-byte fat header, so entry 2 starts at 48.
        const uint64_t entryOffset = 8 + 20 * uint64_t(i);
        unsigned char entry[20];
        if (!load_bytes(file, entryOffset, entry, sizeof entry)) {
            logDamage(path, "fat entry past the end of the file", entryOffset);
            return false;
        }
        const uint64_t sliceOffset = field(entry, 2, swap);
        unsigned char sliceMagicBytes[4];
        if (!load_bytes(file, sliceOffset, sliceMagicBytes, 4)) {
            logDamage(path, "fat slice past the end of the file", sliceOffset);
            return false;
        }
        // A slice has a byte order of its own, independent of the fat header's, so its magic is
        // examined afresh.
        const uint32_t sliceMagic = field(sliceMagicBytes, 0, false);
        MachOVersion sliceVersion;
        if (is_magic_32(sliceMagic) || is_magic_64(sliceMagic)) {
            if (!dump_mach_header(file, path, sliceOffset, sliceMagic, &sliceVersion)) return false;
        }
        // Slices with no version, 11.0.0 and 10.13.0 give 10.13.0: the zero is replaced, then the
        // lower version wins. In the order 10.13.0, then no version, the result is 0.0.0.
        if (lowest.major == 0 || isLower(sliceVersion, lowest)) lowest = sliceVersion;
    }
    *result = lowest;
    return true;
}

} // namespace

bool is_magic_64(uint32_t magic) { return magic == MH_MAGIC_64_VALUE || magic == MH_CIGAM_64_VALUE; }
bool is_magic_32(uint32_t magic) { return magic == MH_MAGIC_VALUE || magic == MH_CIGAM_VALUE; }
bool should_swap_bytes(uint32_t magic)
{
    // A fat header is big-endian on disk, so on a little-endian host it reads as FAT_CIGAM_VALUE
    // and swapping is the normal case.
    return magic == MH_CIGAM_VALUE || magic == MH_CIGAM_64_VALUE || magic == FAT_CIGAM_VALUE;
}
bool is_fat(uint32_t magic) { return magic == FAT_MAGIC_VALUE || magic == FAT_CIGAM_VALUE; }

MachOVersion getBinaryMinimumOS(const char *path)
{
    OpenFile file(path);
    if (file.fd < 0) {
        _xq_log_tologfile(6, makeString("Info: file could not be opened %@", QFile::decodeName(path ? path : "")));
        return {};
    }
    MachOVersion v;
    // A walk that ends in damage may already have stored a version with major 0; it is dropped
    // here.
    if (!dump_segments(file, path, &v)) return {};
    return v;
}

MachOVersion getBinaryMinimumOS(const QString &path)
{
    if (path.isEmpty()) return {};
    // The encoded temporary lives until the end of this statement, so its pointer holds throughout
    // the call.
    return getBinaryMinimumOS(QFile::encodeName(path).constData());
}

namespace {

QList<int> cpuTypesOf(const OpenFile &file, const char *path)
{
    unsigned char magicBytes[4];
    if (!load_bytes(file, 0, magicBytes, 4)) return {};
    const uint32_t magic = field(magicBytes, 0, false);
    if (is_magic_32(magic) || is_magic_64(magic)) {
        // The CPU type is word 1 in both header forms, so the shorter 28 bytes are enough.
        unsigned char header[28];
        if (!load_bytes(file, 0, header, sizeof header)) return {};
        return {int(field(header, 1, should_swap_bytes(magic)))};
    }
    if (!is_fat(magic)) return {};
    unsigned char fatHeader[8];
    if (!load_bytes(file, 0, fatHeader, sizeof fatHeader)) return {};
    // The fat header and entries are big-endian on disk.
    const bool swap = should_swap_bytes(magic);
    const uint32_t count = field(fatHeader, 1, swap);
    if (count > kMachOMaxSlices) {
        logDamage(path, "too many fat slices", 0);
        return {};
    }
    QList<int> types;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char entry[20];
        if (!load_bytes(file, 8 + 20 * uint64_t(i), entry, sizeof entry)) {
            logDamage(path, "fat entry past the end of the file", 8 + 20 * uint64_t(i));
            // The types gathered so far are dropped: a partial list would pass for the complete
            // one.
            return {};
        }
        types.append(int(field(entry, 0, swap)));
    }
    return types;
}

} // namespace

QList<int> machOCPUTypes(const QString &path)
{
    if (path.isEmpty()) return {};
    const QByteArray encoded = QFile::encodeName(path);
    OpenFile file(encoded.constData());
    if (file.fd < 0) return {};
    return cpuTypesOf(file, encoded.constData());
}

MachOFacts machOFacts(const QString &path)
{
    MachOFacts facts;
    if (path.isEmpty()) return facts;
    const QByteArray encoded = QFile::encodeName(path);
    OpenFile file(encoded.constData());
    if (file.fd < 0) {
        _xq_log_tologfile(6, makeString("Info: file could not be opened %@", path));
        return facts;
    }
    // The CPU types first: they lie in the first bytes, which the window then holds.
    facts.cpuTypes = cpuTypesOf(file, encoded.constData());
    // The two facts fail separately: a fat file with a truncated slice still reports its CPU
    // types, because those come from the entries alone.
    if (!dump_segments(file, encoded.constData(), &facts.minimumOS)) facts.minimumOS = {};
    return facts;
}
