// Byte counts as people read them, in the style the platform uses for file sizes:
// decimal units (1 KB = 1000 bytes), whole kilobytes, one decimal place for
// megabytes and two from gigabytes on, trailing zeros of the fraction dropped,
// numbers in the current locale ("Zero KB", "1 byte", "512 bytes", "18 KB",
// "2.5 MB", "1.25 GB").
#pragma once

#include <QString>

namespace Platform {

class ByteCountFormatter {
public:
    static QString stringFromByteCount(qint64 byteCount);
};

} // namespace Platform
