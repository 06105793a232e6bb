/*
 * Turns raw bytes into digests, text, JSON values and compressed or XOR-ed bytes, and containers
 * back into JSON or property-list bytes. Text decoding goes through detectEncoding, which tries a
 * byte-order mark, then the byte patterns of UTF-32 and UTF-16, then UTF-8 and Latin 1; string
 * logs lossy results and has a list of plain fallbacks for what remains. JSON is read by
 * JSONObject, on which the array and dictionary readers build, and written by toJSON by way of
 * writeJSON. The functions share no changing state; in text and byte results null means no answer,
 * which is not the same as empty.
 */
#include "Marlolib/Marlolib/DataHelpers.h"

#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/PropertyList.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cmath>
#include <functional>
#include <zlib.h>

namespace marlo {

// Compresses in one call and gives null on any zlib failure; empty input is no failure and still
// gives a short stream.
QByteArray rawDeflate(const QByteArray &data)
{
    z_stream z{};
    // Negative window bits, here -15, ask zlib for a 32 KB window with neither header nor
    // checksum.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflateBound is the worst-case size for these settings, so a single deflate call with
    // Z_FINISH can reach the end of the stream.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const uLong written = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return {};
    out.truncate(qsizetype(written));
    return out;
}

namespace {

// The platform's number of UTF-16 in log lines.
constexpr long kEncodingUTF16 = 10;

QString firstCharactersForLog(const QString &text, qsizetype n)
{
    return strippedOfNewlines(text.left(n));
}

// Converts depth first, calling itself for the members of maps and lists. The first value that has
// no JSON form stops the whole conversion: error then describes it, and out is left unwritten at
// every level above.
bool toJSON(const QVariant &v, QJsonValue *out, QString *error)
{
    switch (v.typeId()) {
    case QMetaType::QVariantMap: {
        QJsonObject o;
        const QVariantMap m = v.toMap();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            QJsonValue inner;
            if (!toJSON(it.value(), &inner, error)) return false;
            o.insert(it.key(), inner);
        }
        *out = o;
        return true;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray a;
        for (const QVariant &item : v.toList()) {
            QJsonValue inner;
            if (!toJSON(item, &inner, error)) return false;
            a.append(inner);
        }
        *out = a;
        return true;
    }
    case QMetaType::QString: *out = v.toString(); return true;
    case QMetaType::Bool: *out = v.toBool(); return true;
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::Long:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::ULong:
        *out = QJsonValue(v.toLongLong());
        return true;
    case QMetaType::ULongLong:
        // A JSON integer is held as a signed 64-bit number here, so anything above
        // 9223372036854775807 becomes a double with 53 significant bits: 18446744073709551615
        // turns into 18446744073709551616.
        if (v.toULongLong() > quint64(std::numeric_limits<qint64>::max())) *out = double(v.toULongLong());
        else *out = QJsonValue(v.toLongLong());
        return true;
    case QMetaType::Double: case QMetaType::Float: {
        const double d = v.toDouble();
        if (!std::isfinite(d)) {
            if (error) *error = QStringLiteral("Invalid number value (%1) in JSON write").arg(d);
            return false;
        }
        *out = d;
        return true;
    }
    // Just an explicit nullptr becomes JSON null; an invalid QVariant falls to the default case
    // and is reported as nil.
    case QMetaType::Nullptr: *out = QJsonValue(QJsonValue::Null); return true;
    default:
        if (error)
            *error = QStringLiteral("Invalid type in JSON write (%1)")
                         .arg(v.isValid() ? QString::fromLatin1(v.typeName()) : QStringLiteral("nil"));
        return false;
    }
}

} // namespace

QString SHA1(const QByteArray &data)
{
    // Null gives null, but empty data that is not null is hashed like any other and gives a full
    // digest.
    if (data.isNull()) return {};
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

QString SHA256(const QByteArray &data)
{
    if (data.isNull()) return {};
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QString hexString(const QByteArray &data)
{
    if (data.isNull()) return {};
    return data.isEmpty() ? QStringLiteral("") : QString::fromLatin1(data.toHex());
}

QString base64String(const QByteArray &data)
{
    if (data.isNull()) return {};
    return data.isEmpty() ? QStringLiteral("") : QString::fromLatin1(data.toBase64());
}

// Applying the same key twice restores the data. With a key of 2 bytes, data bytes 0 to 4 meet key
// bytes 0, 1, 0, 1, 0.
QByteArray xorWith(const QByteArray &data, const QByteArray &key)
{
    if (data.isNull()) return {};
    if (key.isEmpty()) return data;
    QByteArray out(data.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i) out[i] = char(data.at(i) ^ key.at(i % key.size()));
    return out;
}

namespace {

// The platform's numbers of the encodings, as the log lines name them.
constexpr long kEncodingASCII = 1;
constexpr long kEncodingUTF8 = 4;
constexpr long kEncodingLatin1 = 5;
constexpr long kEncodingUTF32 = 2348810496L;

// Decodes all bytes; *exact tells whether every byte belonged to a valid character
// (the text encodes back to the same bytes: a cut-off last character or a stray
// byte is not exact even where the decoder raises no error).
QString decodeAll(QStringConverter::Encoding encoding, const QByteArray &data, bool *exact)
{
    // ConvertInitialBom keeps a leading mark as the character U+FEFF. Were it swallowed, encoding
    // the text again would give fewer bytes than data, and valid input would count as inexact.
    const auto flags = QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;
    QStringDecoder decoder(encoding, flags);
    QString text = decoder.decode(data);
    // Callers read null as undecodable, so an empty but valid result, such as the rest after a
    // lone byte-order mark, must not be null.
    if (text.isNull()) text = QStringLiteral("");
    QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
    *exact = !decoder.hasError() && QByteArray(encoder.encode(text)) == data;
    return text;
}

// Strict decoding: null when any byte sequence is invalid in the encoding.
QString decodeStrictly(QStringConverter::Encoding encoding, const QByteArray &data)
{
    bool exact = false;
    const QString text = decodeAll(encoding, data, &exact);
    return exact ? text : QString();
}

// Assembles width bytes from index i into one number, lowest byte first. The bytes 3D D8 give
// 0xD83D as little-endian and 0x3DD8 as big-endian. The caller must make sure that i + width does
// not pass the end.
quint32 unitAt(const QByteArray &data, qsizetype i, int width, bool littleEndian)
{
    quint32 v = 0;
    for (int b = 0; b < width; ++b) {
        const auto byte = quint32(static_cast<unsigned char>(data[i + (littleEndian ? b : width - 1 - b)]));
        v |= byte << (8 * b);
    }
    return v;
}

// Text in UTF-32 without byte-order mark: every unit a character (not NUL).
bool looksLikeUTF32(const QByteArray &data, bool littleEndian)
{
    if (data.size() < 4 || data.size() % 4) return false;
    for (qsizetype i = 0; i < data.size(); i += 4) {
        const quint32 c = unitAt(data, i, 4, littleEndian);
        // Unicode ends at 0x10FFFF, and 0xD800 to 0xDFFF are surrogates, which UTF-32 may not
        // contain. Read in the wrong byte order, the letter A becomes 0x41000000 and fails here.
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    }
    return true;
}

// Text in UTF-16 without byte-order mark: no NUL unit, and most units have a zero
// high byte (Latin text), while no low byte is zero.
bool looksLikeUTF16(const QByteArray &data, bool littleEndian)
{
    if (data.size() < 2 || data.size() % 2) return false;
    qsizetype zeroHigh = 0;
    const qsizetype units = data.size() / 2;
    for (qsizetype i = 0; i < data.size(); i += 2) {
        const quint32 u = unitAt(data, i, 2, littleEndian);
        // This also settles the byte order: the letter A is 41 00 in little-endian, and read as
        // big-endian it becomes 0x4100, whose low byte is zero.
        if (u == 0 || (u & 0xFF) == 0) return false;
        if ((u >> 8) == 0) ++zeroHigh;
    }
    // At least three quarters must have a zero high byte: of 8 units, 6 pass (24 >= 24) and 5 do
    // not (20 < 24).
    return zeroHigh * 4 >= units * 3;
}

struct Detected {
    QString text;       // null: nothing detected
    long encoding = 0;
    bool lossy = false;
};

// Decodes with the byte-order mark's encoding, or lossily when the rest is damaged.
Detected byByteOrderMark(const QByteArray &data)
{
    struct Mark {
        QByteArray bytes;
        QStringConverter::Encoding encoding;
        long number;
    };
    // UTF-32 little-endian first: its mark begins with that of UTF-16.
    static const Mark marks[] = {
        {QByteArray("\xFF\xFE\x00\x00", 4), QStringConverter::Utf32LE, kEncodingUTF32},
        {QByteArray("\x00\x00\xFE\xFF", 4), QStringConverter::Utf32BE, kEncodingUTF32},
        {QByteArray("\xFF\xFE", 2), QStringConverter::Utf16LE, kEncodingUTF16},
        {QByteArray("\xFE\xFF", 2), QStringConverter::Utf16BE, kEncodingUTF16},
        {QByteArray("\xEF\xBB\xBF", 3), QStringConverter::Utf8, kEncodingUTF8},
    };
    for (const Mark &mark : marks) {
        if (!data.startsWith(mark.bytes)) continue;
        bool exact = false;
        const QString text = decodeAll(mark.encoding, data.mid(mark.bytes.size()), &exact);
        // A recognised mark settles the encoding even if the rest is damaged, so text is not null
        // here and the caller looks no further.
        return {text, mark.number, !exact};
    }
    return {};
}

// The choice among UTF-8, ISO Latin 1, ASCII and UTF-16 (and UTF-32 when a mark or
// the bytes say so), without losing anything.
Detected detectEncoding(const QByteArray &data)
{
    // A UTF-16 XML file: UTF-16 is the only candidate.
    if (data.startsWith(QByteArray::fromHex("fffe3c003f007800"))) return byByteOrderMark(data);
    Detected marked = byByteOrderMark(data);
    if (!marked.text.isNull()) return marked;
    // Without a zero byte neither test could succeed: a UTF-32 unit up to 0x10FFFF has a zero top
    // byte, and the UTF-16 test wants mostly zero high bytes.
    if (data.contains('\0')) {
        for (const bool little : {true, false})
            if (looksLikeUTF32(data, little))
                if (const QString t = decodeStrictly(little ? QStringConverter::Utf32LE : QStringConverter::Utf32BE, data); !t.isNull())
                    return {t, kEncodingUTF32, false};
        for (const bool little : {true, false})
            if (looksLikeUTF16(data, little))
                if (const QString t = decodeStrictly(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, data); !t.isNull())
                    return {t, kEncodingUTF16, false};
    }
    // Plain ASCII ends here too and is numbered as UTF-8. A zero byte is valid UTF-8, so the bytes
    // 61 00 62 come back as three characters.
    if (const QString t = decodeStrictly(QStringConverter::Utf8, data); !t.isNull()) return {t, kEncodingUTF8, false};
    // ISO Latin 1 takes any bytes; binary data (with NUL bytes) is not taken for it.
    if (!data.contains('\0')) return {QString::fromLatin1(data), kEncodingLatin1, false};
    return {};
}

} // namespace

QString string(const QByteArray &data)
{
    if (data.isEmpty()) return {};
    const Detected detected = detectEncoding(data);
    if (!detected.text.isNull()) {
        if (detected.lossy)
            xq_log_level(5, QStringLiteral("Warning: used lossy conversion %li data %@ => %lu / %@"), detected.encoding, data,
                         (unsigned long)detected.text.size(), firstCharactersForLog(detected.text, 20));
        return detected.text;
    }
    // Nothing fits as a whole: the first plain conversion that works.
    struct Fallback {
        long number;
        std::function<QString()> convert;
    };
    // Tried in order, and the first text that is not null wins. For the bytes FF 00 41, UTF-32
    // does not fit 3 bytes, UTF-16 needs an even count, UTF-8 forbids FF, and Latin 1 gives three
    // characters. The lambdas hold data by reference and run within this call.
    const Fallback fallbacks[] = {
        {kEncodingUTF32, [&] { return decodeStrictly(QStringConverter::Utf32LE, data); }},
        {kEncodingUTF16, [&] { return data.size() % 2 ? QString() : decodeStrictly(QStringConverter::Utf16LE, data); }},
        {kEncodingUTF8, [&] { return decodeStrictly(QStringConverter::Utf8, data); }},
        {kEncodingLatin1, [&] { return QString::fromLatin1(data); }},
        {kEncodingASCII, [&] {
             for (const char c : data)
                 if (static_cast<unsigned char>(c) > 0x7F) return QString();
             return QString::fromLatin1(data);
         }},
    };
    for (const Fallback &f : fallbacks) {
        const QString text = f.convert();
        if (text.isNull()) continue;
        xq_log_level(3, QStringLiteral("Error: used fallback conversion %li data %@ => %lu / %@"), f.number, data,
                     (unsigned long)text.size(), text.left(20));
        return text;
    }
    xq_log_level(3, QStringLiteral("Error: could not create string from data %@"), data.size() > 199 ? data.left(150) : data);
    return {};
}

// Unlike string, makes no guess at the encoding: a single invalid sequence makes the whole result
// null. The log gets at most the first 100 bytes.
QString stringUTF8(const QByteArray &data)
{
    if (data.isNull()) return {};
    if (data.isEmpty()) return QStringLiteral("");
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(data);
    if (utf8.hasError()) {
        xq_log_level(3, QStringLiteral("Error: could not create UTF8 string from data %@"),
                     data.size() > 100 ? data.left(100) : data);
        return {};
    }
    return text;
}

QVariant JSONObject(const QByteArray &data)
{
    if (data.isNull()) return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // A bare number or text at the top level is refused, because the callers below rely on getting
    // a list or a map.
    if (error.error != QJsonParseError::NoError || doc.isNull() || (!doc.isArray() && !doc.isObject())) {
        xq_log_level(3, QStringLiteral("Error: JSON read fails! input %@ dict %@ err %@"), data, nullptr,
                     error.error != QJsonParseError::NoError
                         ? QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset)
                         : QStringLiteral("no array or object"));
        return {};
    }
    if (doc.isArray()) return doc.array().toVariantList();
    return doc.object().toVariantMap();
}

// Malformed input logs twice, once in JSONObject and once here as a wrong class. An empty list
// comes back both for [] and on failure; ok is what tells them apart.
QVariantList JSONArray(const QByteArray &data, bool *ok)
{
    const QVariant v = JSONObject(data);
    if (ok) *ok = false;
    if (data.isNull()) return {};
    if (v.typeId() != QMetaType::QVariantList) {
        xq_log_level(3, QStringLiteral("Error: JSON read fails! input is class %@ instead of array"),
                     v.isValid() ? QString::fromLatin1(v.typeName()) : QString());
        return {};
    }
    if (ok) *ok = true;
    return v.toList();
}

QVariantMap JSONDictionary(const QByteArray &data, bool *ok)
{
    const QVariant v = JSONObject(data);
    if (ok) *ok = false;
    if (data.isNull()) return {};
    if (v.typeId() != QMetaType::QVariantMap) {
        xq_log_level(3, QStringLiteral("Error: JSON read fails! input is class %@ instead of dictionary"),
                     v.isValid() ? QString::fromLatin1(v.typeName()) : QString());
        return {};
    }
    if (ok) *ok = true;
    return v.toMap();
}

Range fullRange(const QByteArray &data) { return {0, data.size()}; }

// Keys come out in sorted order, since QVariantMap is a sorted map. error is written on failure
// and left untouched on success.
QByteArray writeJSON(const QVariant &value, QString *error)
{
    QJsonValue json;
    QString err;
    // A lone text or number converts but is no document; err is then still empty, which selects
    // the general message below.
    if (!toJSON(value, &json, &err) || !(json.isArray() || json.isObject())) {
        if (error) *error = err.isEmpty() ? QStringLiteral("Invalid top-level type in JSON write") : err;
        return {};
    }
    const QJsonDocument doc = json.isArray() ? QJsonDocument(json.toArray()) : QJsonDocument(json.toObject());
    return doc.toJson(QJsonDocument::Compact);
}

namespace {

// The JSON or XML property-list bytes of a list or dictionary; null (logged) on failure.
QByteArray JSONDataOf(const QVariant &container)
{
    QString error;
    const QByteArray bytes = writeJSON(container, &error);
    if (bytes.isNull()) {
        xq_log_level(3, QStringLiteral("Error: JSON write fails! input %@ data %@ err %@"), container, nullptr, error);
        return {};
    }
    return bytes;
}

QByteArray XMLDataOf(const QVariant &container)
{
    QString error;
    const QByteArray bytes = Platform::plistToData(container, Platform::PlistFormat::XML, &error);
    // Here empty counts as failure too, where the JSON counterpart tests for null.
    if (bytes.isEmpty()) {
        xq_log_level(3, QStringLiteral("Error: XML write fails! input %@ data %@ err %@"), container, nullptr, error);
        return {};
    }
    return bytes;
}

} // namespace

QByteArray JSONData(const QVariantMap &dictionary) { return JSONDataOf(dictionary); }
QByteArray JSONData(const QVariantList &list) { return JSONDataOf(list); }
QByteArray XMLData(const QVariantMap &dictionary) { return XMLDataOf(dictionary); }
QByteArray XMLData(const QVariantList &list) { return XMLDataOf(list); }

} // namespace marlo
