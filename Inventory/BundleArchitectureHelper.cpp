/*
 * Determines which processor architectures a bundle's executable supports and returns them as a
 * bit mask. The named executable is asked first; if it yields nothing, Contents/MacOS is searched
 * for the first file with a Mach-O or fat header, whose CPU types are used instead. File parsing
 * produces lists of CPU types, and decodeExecutableArchitectures turns such a list into the mask.
 */
#include "Inventory/BundleArchitectureHelper.h"

#include "Inventory/MachOReader.h"
#include "Platform/FileManager.h"

#include <QtEndian>

#include <cstring>
#include <sys/stat.h>

namespace {

bool isKnownCPUType(int type)
{
    return type == CPU_TYPE_X86_64_VALUE || type == CPU_TYPE_I386_VALUE || type == CPU_TYPE_POWERPC64_VALUE
           || type == CPU_TYPE_POWERPC_VALUE || type == CPU_TYPE_ARM64_VALUE;
}

bool readExactly(QFile &file, void *buffer, qint64 length)
{
    // Clearing first leaves defined bytes in the buffer even when the read falls short and the
    // caller is told so.
    std::memset(buffer, 0, size_t(length));
    return file.read(static_cast<char *>(buffer), length) == length;
}

bool isRealDirectory(const QString &path)
{
    // lstat looks at the link itself, so a linked folder does not count as a directory and cannot
    // lead the search in circles.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Depth-first, each entry before its contents; links are not followed.
bool findFirstExecutable(const QString &folder, int depth, QList<int> *types)
{
    // The starting folder has depth 0, so folders down to depth 32 are still listed.
    if (depth > 32) return false;
    const QStringList names = Platform::FileManager::defaultManager()->contentsOfDirectory(folder);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const QList<int> found = BundleArchitectureHelper::guessArchitectureForExecutable(path);
        if (!found.isEmpty()) {
            *types = found;
            return true;
        }
        if (isRealDirectory(path) && findFirstExecutable(path, depth + 1, types)) return true;
    }
    return false;
}

QList<int> guessArchitecturesInFolder(const QString &bundlePath)
{
    QList<int> types;
    if (bundlePath.isEmpty()) return types;
    findFirstExecutable(bundlePath + QStringLiteral("/Contents/MacOS"), 0, &types);
    return types;
}

} // namespace

uint32_t BundleArchitectureHelper::decodeExecutableArchitectures(const QList<int> &cpuTypes)
{
    uint32_t mask = 0;
    // Types are combined by bit, so duplicates have no effect. Unknown types, including -1, add
    // nothing, and a list of only those gives 0.
    for (int type : cpuTypes) {
        switch (type) {
        case CPU_TYPE_X86_64_VALUE: mask |= BundleArchitectureX86_64; break;
        case CPU_TYPE_I386_VALUE: mask |= BundleArchitectureI386; break;
        case CPU_TYPE_POWERPC64_VALUE: mask |= BundleArchitecturePPC64; break;
        case CPU_TYPE_POWERPC_VALUE: mask |= BundleArchitecturePPC; break;
        case CPU_TYPE_ARM64_VALUE: mask |= BundleArchitectureARM64; break;
        default: break;
        }
    }
    return mask;
}

QList<int> BundleArchitectureHelper::platformExecutableArchitectures(const Platform::Bundle &bundle)
{
    return machOCPUTypes(bundle.executablePath());
}

uint32_t BundleArchitectureHelper::executableArchitecturesForBundle(const Platform::Bundle &bundle)
{
    return executableArchitectures(bundle.bundlePath(), bundle.executablePath());
}

uint32_t BundleArchitectureHelper::executableArchitectures(const QString &bundlePath, const QString &executablePath)
{
    QList<int> types = machOCPUTypes(executablePath);
    if (types.isEmpty()) types = guessArchitecturesInFolder(bundlePath);
    return decodeExecutableArchitectures(types);
}

QList<int> BundleArchitectureHelper::guessArchitecturesForBundle(const Platform::Bundle &bundle)
{
    return guessArchitecturesInFolder(bundle.bundlePath());
}

QList<int> BundleArchitectureHelper::guessArchitectureForExecutable(const QString &path)
{
    if (path.isEmpty()) return {};
    struct stat st;
    // stat follows links, so a link to a regular file is examined like the file itself, unlike
    // linked folders in the search.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    uint32_t magic = 0;
    if (!readExactly(file, &magic, 4)) return {};
    // The parsers read the header from its start, so the four bytes used for the magic must be
    // read again.
    file.seek(0);
    QList<int> types;
    if (is_magic_32(magic) || is_magic_64(magic)) types = getMachOArchitectureForFile(file, is_magic_64(magic), should_swap_bytes(magic));
    else if (is_fat(magic)) types = getFatArchitecturesWithFile(file, false, should_swap_bytes(magic));
    // An unknown type becomes -1 instead of being removed. The list stays non-empty, so the folder
    // search still stops at this file.
    for (int &type : types)
        if (!isKnownCPUType(type)) type = -1;
    return types;
}

QList<int> BundleArchitectureHelper::getMachOArchitectureForFile(QFile &file, bool is64, bool isSwap)
{
    unsigned char header[32];
    // The 32-bit header has 28 bytes and the 64-bit one 32; a file too short for its header gives
    // no types. The CPU type is the second 4-byte field and is swapped when the file's byte order
    // differs from the host's.
    if (!readExactly(file, header, is64 ? 32 : 28)) return {};
    uint32_t cpu;
    std::memcpy(&cpu, header + 4, 4);
    return {int(isSwap ? __builtin_bswap32(cpu) : cpu)};
}

QList<int> BundleArchitectureHelper::getFatArchitecturesWithFile(QFile &file, bool is64, bool isSwap)
{
    Q_UNUSED(is64);
    unsigned char header[8];
    if (!readExactly(file, header, 8)) return {};
    // The count is decoded directly as big-endian, so it does not depend on isSwap.
    const uint32_t count = qFromBigEndian<uint32_t>(header + 4);
    // Checks the count against the file size before looping: 8 header bytes plus 20 per slice, so
    // two slices need at least 48 bytes. The 64-bit product cannot overflow for a 32-bit count.
    if (count > kMachOMaxSlices || 8 + 20 * qint64(count) > file.size()) return {};
    QList<int> types;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char entry[20];
        // One incomplete entry discards the types collected so far, so callers get the full list
        // or none.
        if (!readExactly(file, entry, 20)) return {};
        uint32_t cpu;
        std::memcpy(&cpu, entry, 4);
        types.append(int(isSwap ? __builtin_bswap32(cpu) : cpu));
    }
    return types;
}
