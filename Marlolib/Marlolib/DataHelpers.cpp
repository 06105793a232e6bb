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

#include <cmath>

namespace marlo {

namespace {

// The platform's number of UTF-16 in log lines.
constexpr long kEncodingUTF16 = 10;

QString firstCharactersForLog(const QString &text, qsizetype n)
{
    return strippedOfNewlines(text.left(n));
}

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

QByteArray xorWith(const QByteArray &data, const QByteArray &key)
{
    if (data.isNull()) return {};
    if (key.isEmpty()) return data;
    QByteArray out(data.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i) out[i] = char(data.at(i) ^ key.at(i % key.size()));
    return out;
}

QString string(const QByteArray &data)
{
    if (data.isEmpty()) return {};
    // Byte-order marks decide; then strict UTF-8; ISO Latin 1 takes any bytes.
    const bool utf16XML = data.startsWith(QByteArray::fromHex("fffe3c003f007800"));
    const bool utf16BOM = data.startsWith("\xff\xfe") || data.startsWith("\xfe\xff");
    if (utf16XML || utf16BOM) {
        QStringDecoder decoder(QStringDecoder::Utf16, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(data);
        if (decoder.hasError())
            xq_log_level(5, QStringLiteral("Warning: used lossy conversion %li data %@ => %lu / %@"), kEncodingUTF16, data,
                         (unsigned long)text.size(), firstCharactersForLog(text, 20));
        return text;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(data);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(data);
}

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

QByteArray writeJSON(const QVariant &value, QString *error)
{
    QJsonValue json;
    QString err;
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
