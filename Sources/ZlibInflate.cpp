/*
 * Inflates a whole compressed buffer in one call, giving it to zlib as a single input and
 * collecting the output through a 64 KB stack buffer. Failures end in a null array, and the size
 * limit is checked before each chunk is kept.
 */
#include "Sources/ZlibInflate.h"

#include <QtGlobal>

#include <zlib.h>

QByteArray zlibInflate(const QByteArray &compressed, qint64 maximumBytes, bool *tooLarge)
{
    if (tooLarge) *tooLarge = false;
    if (compressed.isEmpty()) return {};
    z_stream stream{};
    // 15 window bits, +32: a zlib or a gzip header, whichever the data has.
    if (inflateInit2(&stream, 15 + 32) != Z_OK) return {};
    QByteArray out;
    char chunk[65536];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) break;
        const qsizetype produced = qsizetype(sizeof chunk - stream.avail_out);
        // Tested before appending: with a limit of 100000, a second full chunk would make 131072,
        // so out stays at 65536.
        if (out.size() + produced > maximumBytes) {
            if (tooLarge) *tooLarge = true;
            result = Z_MEM_ERROR;
            break;
        }
        // Grown by doubling, but never beyond the limit.
        if (out.size() + produced > out.capacity())
            out.reserve(qsizetype(qMin<qint64>(maximumBytes, qMax<qint64>(2 * out.capacity(), out.size() + produced))));
        out.append(chunk, produced);
        if (result == Z_OK && produced == 0 && stream.avail_in == 0) break;   // truncated stream
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return {};
    // A complete stream of zero bytes must not look like a failure, so its result is empty but not
    // null.
    if (out.isNull()) out = QByteArray("", 0);
    return out;
}
