// XZ (LZMA) decoding for the program's compressed files.
#pragma once

#include <QByteArray>

// The decoded bytes of one complete XZ stream; null when the data does not decode
// completely or would grow past maximumSize bytes.
QByteArray decodeXZ(const char *data, qsizetype size, qint64 maximumSize);
inline QByteArray decodeXZ(const QByteArray &data, qint64 maximumSize)
{
    return decodeXZ(data.constData(), data.size(), maximumSize);
}
