// Reading binary property lists ("bplist00") into property-list values.
//
// Our own reader rather than libplist's: the bytes come from files other programs
// wrote, and the reader must stay bounded on any of them. Objects that several
// containers share are decoded once, but each place they appear counts against a
// node budget proportional to the input size, so a file cannot make its readers
// walk an exponentially large tree. Texts keep NUL characters. Dates that no
// calendar can hold, reference cycles and nesting deeper than kMaxPlistDepth make
// the file unreadable. Reached through plistFromData.
#pragma once

#include "Platform/PropertyList.h"

namespace Platform {

// The value of binary property-list bytes; an invalid QVariant and *error (when
// given) for anything malformed or beyond the reading limits of PropertyList.h.
QVariant binaryPlistFromData(const QByteArray &data, QString *error = nullptr);

} // namespace Platform
