// Reading the facts the program needs from Mach-O executables: the lowest macOS
// version named by the load commands, and the CPU types of the slices.
//
// Thin files (32- and 64-bit, either byte order) and 32-bit fat files are read.
// Every read is a small bounded read at a computed offset. Damaged files never
// hang or crash the reader: a slice count above kMachOMaxSlices, a load-command
// count above kMachOMaxLoadCommands, a command smaller than 8 bytes, a header,
// command or slice that lies (partly) past the end of the file all end the
// reading with "unknown" (0.0.0, or an empty list of CPU types). Diagnostics go to
// the log file only, never to standard output.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>

constexpr uint32_t MH_MAGIC_VALUE = 0xFEEDFACE;
constexpr uint32_t MH_CIGAM_VALUE = 0xCEFAEDFE;
constexpr uint32_t MH_MAGIC_64_VALUE = 0xFEEDFACF;
constexpr uint32_t MH_CIGAM_64_VALUE = 0xCFFAEDFE;
constexpr uint32_t FAT_MAGIC_VALUE = 0xCAFEBABE;
constexpr uint32_t FAT_CIGAM_VALUE = 0xBEBAFECA;

constexpr uint32_t LC_VERSION_MIN_MACOSX_VALUE = 0x24;
constexpr uint32_t LC_BUILD_VERSION_VALUE = 0x32;
constexpr uint32_t PLATFORM_MACOS_VALUE = 1;

constexpr int32_t CPU_TYPE_I386_VALUE = 7;
constexpr int32_t CPU_TYPE_X86_64_VALUE = 0x01000007;
constexpr int32_t CPU_TYPE_ARM64_VALUE = 0x0100000C;
constexpr int32_t CPU_TYPE_POWERPC_VALUE = 18;
constexpr int32_t CPU_TYPE_POWERPC64_VALUE = 0x01000012;

constexpr uint32_t kMachOMaxSlices = 64;
constexpr uint32_t kMachOMaxLoadCommands = 65536;

struct MachOVersion {
    unsigned long major = 0;
    unsigned long minor = 0;
    unsigned long patch = 0;

    bool isZero() const { return major == 0 && minor == 0 && patch == 0; }
    bool operator==(const MachOVersion &o) const = default;
};

// Tests of a magic number read in the host's byte order.
bool is_magic_64(uint32_t magic);
bool is_magic_32(uint32_t magic);
bool should_swap_bytes(uint32_t magic);
bool is_fat(uint32_t magic);

// The lowest macOS version required by the executable's load commands
// (LC_BUILD_VERSION for macOS, LC_VERSION_MIN_MACOSX); 0.0.0 when the file shows
// none, cannot be opened or is damaged. Of a fat file, the lowest version of its
// slices, where a slice without version counts as lowest until a later slice
// with a version replaces it.
MachOVersion getBinaryMinimumOS(const char *path);
MachOVersion getBinaryMinimumOS(const QString &path);

// The CPU type of every slice, in file order: one for a thin file, one per entry
// of a fat file. Empty for a file that cannot be opened, is no Mach-O file or is
// damaged.
QList<int> machOCPUTypes(const QString &path);

// Both facts from one open of the file: the same answers as getBinaryMinimumOS
// and machOCPUTypes.
struct MachOFacts {
    MachOVersion minimumOS;
    QList<int> cpuTypes;
};
MachOFacts machOFacts(const QString &path);
