// Byte helpers: digests, hexadecimal and Base64 text, text decoding with an
// automatic choice of encoding, JSON values, repeating-key XOR, and the JSON and
// XML property-list bytes of a dictionary. Failures are logged and answered with
// a null value; a null input gives the null answer.
#pragma once

#include "Marlolib/Marlolib/ArrayHelpers.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace marlo {

QString SHA1(const QByteArray &data);     // 40 lower-case hexadecimal digits
QString SHA256(const QByteArray &data);   // 64 lower-case hexadecimal digits
QString hexString(const QByteArray &data);
QString base64String(const QByteArray &data);
// The bytes as a raw DEFLATE stream (zlib's algorithm without header or
// checksum); null when they cannot be compressed.
QByteArray rawDeflate(const QByteArray &data);
// Byte i XOR key byte (i mod key length); an empty key gives the data unchanged.
QByteArray xorWith(const QByteArray &data, const QByteArray &key);
// Text decoded with an automatic choice of encoding; null (logged) when impossible
// and, without a log line, for empty data.
QString string(const QByteArray &data);
// Strict UTF-8; "" for empty data; null (logged) for invalid bytes.
QString stringUTF8(const QByteArray &data);
// A parsed JSON array or object (QVariantList or QVariantMap); invalid (logged) on failure.
QVariant JSONObject(const QByteArray &data);
QVariantList JSONArray(const QByteArray &data, bool *ok = nullptr);
QVariantMap JSONDictionary(const QByteArray &data, bool *ok = nullptr);
Range fullRange(const QByteArray &data);

// Compact JSON of a dictionary; null (logged) when a value is no JSON value.
QByteArray JSONData(const QVariantMap &dictionary);
// XML property list of a dictionary; null (logged) on failure.
QByteArray XMLData(const QVariantMap &dictionary);

// Compact JSON of a list or dictionary. Only texts, numbers, booleans, JSON nulls
// (QVariant::fromValue(nullptr)), lists and dictionaries are JSON values; anything
// else gives a null result and an error text.
QByteArray writeJSON(const QVariant &value, QString *error = nullptr);

} // namespace marlo
