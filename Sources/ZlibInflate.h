// Inflating zlib- or gzip-compressed bytes (the header is detected).
#pragma once

#include <QByteArray>

// The inflated bytes; a null array when the data is no complete zlib or gzip
// stream, or would inflate to more than maximumBytes (then *tooLarge is set, and
// no more than maximumBytes were ever held).
QByteArray zlibInflate(const QByteArray &compressed, qint64 maximumBytes, bool *tooLarge = nullptr);
