// The Finder flags of a file or folder, kept where the Mac keeps them: the
// big-endian 16-bit word at offset 8 of the 32-byte extended attribute
// "com.apple.FinderInfo". The hidden flag and the custom-icon flag live there.
#pragma once

#include <QString>

namespace Platform {

namespace FinderFlags {
constexpr quint16 kIsInvisible = 0x4000;
constexpr quint16 kHasCustomIcon = 0x0400;
}

// The flags; 0 when the item has no Finder information. False with *errorNumber
// when it cannot be read.
bool finderFlags(const QString &path, quint16 *flags, int *errorNumber = nullptr);
// Sets and clears flags, keeping the rest of the Finder information. A change
// that leaves everything as it was writes nothing.
bool changeFinderFlags(const QString &path, quint16 set, quint16 clear, int *errorNumber = nullptr);

} // namespace Platform
