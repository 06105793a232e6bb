#include "Platform/PropertyList.h"

#include "Platform/AtomicFile.h"
#include "Platform/BinaryPropertyList.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <plist/plist.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform {
namespace {

struct PlistHolder {
    plist_t node = nullptr;
    ~PlistHolder() { if (node) plist_free(node); }
};

// The dates a property list can carry in its XML form: years 1 to 9999.
const QDateTime kEarliestDate(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
const QDateTime kLatestDate(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);

// libplist keeps dates as 64-bit reals but its date API takes 32-bit seconds. Dates
// outside that range go through libplist's own XML text of a date (whole seconds),
// held within the years the XML form can write.
plist_t wideDateNode(const QDateTime &date)
{
    const QDateTime utc = std::clamp(date.toUTC(), kEarliestDate, kLatestDate);
    const QByteArray xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><date>%1-%2-%3T%4:%5:%6Z</date></plist>")
                               .arg(utc.date().year(), 4, 10, QLatin1Char('0'))
                               .arg(utc.date().month(), 2, 10, QLatin1Char('0'))
                               .arg(utc.date().day(), 2, 10, QLatin1Char('0'))
                               .arg(utc.time().hour(), 2, 10, QLatin1Char('0'))
                               .arg(utc.time().minute(), 2, 10, QLatin1Char('0'))
                               .arg(utc.time().second(), 2, 10, QLatin1Char('0'))
                               .toUtf8();
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    if (node && plist_get_node_type(node) == PLIST_DATE) return node;
    if (node) plist_free(node);
    return plist_new_date(date < QDateTime::fromSecsSinceEpoch(kPlistEpochOffset, Qt::UTC) ? INT32_MIN + 1 : INT32_MAX - 1, 0);
}

// The exact seconds of a date node: libplist's date getter truncates them to 32
// bits, so the node goes through its binary form, which stores the real number.
QVariant dateFromNode(plist_t node)
{
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    if (!bin) return {};
    const QByteArray bytes(bin, qsizetype(length));
    std::free(bin);
    const QVariant date = binaryPlistFromData(bytes);
    return date.typeId() == QMetaType::QDateTime ? date : QVariant();
}

// How deeply arrays and dictionaries nest in an XML text, counted without parsing
// it, so that a text nested too deeply never reaches libplist (which builds and
// frees its tree recursively). Comments, CDATA sections and declarations are
// skipped; counting stops above `limit`.
int xmlNestingDepth(const QByteArray &data, int limit)
{
    const std::string_view xml(data.constData(), std::size_t(data.size()));
    // True when an "array" or "dict" tag name starts at `at`.
    auto isContainer = [&xml](std::size_t at) {
        for (const std::string_view name : {std::string_view("array"), std::string_view("dict")}) {
            if (at + name.size() >= xml.size() || xml.compare(at, name.size(), name) != 0) continue;
            const char after = xml[at + name.size()];
            if (after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\r' || after == '\n') return true;
        }
        return false;
    };
    int depth = 0, deepest = 0;
    for (std::size_t i = xml.find('<'); i != std::string_view::npos && i + 1 < xml.size(); i = xml.find('<', i + 1)) {
        const char next = xml[i + 1];
        if (next == '!' || next == '?') {
            const std::string_view here = xml.substr(i);
            const std::string_view end = here.starts_with("<!--") ? "-->" : (here.starts_with("<![CDATA[") ? "]]>" : ">");
            const std::size_t at = xml.find(end, i + 2);
            if (at == std::string_view::npos) break;
            i = at;
            continue;
        }
        const std::size_t close = xml.find('>', i + 1);
        if (close == std::string_view::npos) break;
        if (next == '/') {
            if (isContainer(i + 2) && depth > 0) --depth;
        } else if (isContainer(i + 1)) {
            // An empty <array/> is a level too, one that closes at once.
            const bool empty = xml[close - 1] == '/';
            deepest = qMax(deepest, depth + 1);
            if (!empty) ++depth;
            if (deepest > limit) break;
        }
        i = close;
    }
    return deepest;
}

// Calls visit(key, value) for each entry of a dictionary node in order, handing
// over the key (to be freed with std::free); stops when visit answers false.
template <typename Visit>
void forEachEntry(plist_t dict, Visit visit)
{
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    for (;;) {
        char *key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, &key, &value);
        if (!value) {
            std::free(key);
            break;
        }
        if (!key) key = strdup("");
        if (!visit(key, value)) break;
    }
    std::free(it);
}

QVariant fromNode(plist_t node, int depth, bool *ok);

QVariant fromNode(plist_t node, int depth, bool *ok)
{
    if (!node || depth > kMaxPlistDepth) { *ok = false; return {}; }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(bool(b != 0));
    }
    case PLIST_UINT: {
        // Integers are stored as 64-bit patterns; values written as negative
        // numbers come back as their two's complement and read as signed.
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return QVariant(qint64(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QVariant(d);
    }
    case PLIST_STRING: {
        // The pointer form keeps any NUL inside the text.
        uint64_t length = 0;
        const char *s = plist_get_string_ptr(node, &length);
        return QVariant(s ? QString::fromUtf8(s, qsizetype(length)) : QString(QLatin1String("")));
    }
    case PLIST_KEY: {
        char *s = nullptr;
        plist_get_key_val(node, &s);
        QString str = s ? QString::fromUtf8(s) : QString(QLatin1String(""));
        if (s) std::free(s);
        return QVariant(str);
    }
    case PLIST_DATA: {
        uint64_t len = 0;
        const char *buf = plist_get_data_ptr(node, &len);
        return QVariant(QByteArray(buf ? buf : "", buf ? qsizetype(len) : 0));
    }
    case PLIST_DATE: {
        // Whole seconds within 32 bits come straight from the getter (which answers
        // the lowest value for anything beyond); the rest go the exact way.
        int32_t seconds = 0, micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        if (micros == 0 && seconds > INT32_MIN && seconds < INT32_MAX)
            return QVariant(plistDateFromSeconds(double(seconds)));
        QVariant date = dateFromNode(node);
        if (!date.isValid()) *ok = false;
        return date;
    }
    case PLIST_UID: {
        // Keyed archives reference objects by UID; keep them distinguishable from
        // plain integers as a one-entry dictionary "CF$UID".
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        QVariantMap m;
        m.insert(QStringLiteral("CF$UID"), qint64(v));
        return m;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        list.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            list.append(fromNode(plist_array_get_item(node, i), depth + 1, ok));
            if (!*ok) return {};
        }
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        forEachEntry(node, [&](char *key, plist_t value) {
            map.insert(QString::fromUtf8(key), fromNode(value, depth + 1, ok));
            std::free(key);
            return *ok;
        });
        if (!*ok) return {};
        return map;
    }
    default:
        *ok = false;
        return {};
    }
}

plist_t textNode(const QString &text) { return plist_new_string(text.toUtf8().constData()); }

plist_t dataNode(const QByteArray &data) { return plist_new_data(data.constData(), uint64_t(data.size())); }

// A date as libplist's date API takes it: whole seconds since 2001 and the
// microseconds of its milliseconds. False beyond 32-bit seconds.
bool shortDateParts(const QDateTime &date, qint32 *seconds, qint32 *microseconds)
{
    const qint64 ms = date.toMSecsSinceEpoch() - kPlistEpochOffset * 1000;
    qint64 sec = ms / 1000;
    qint64 rem = ms % 1000;
    if (rem < 0) { rem += 1000; sec -= 1; }
    if (sec <= INT32_MIN || sec >= INT32_MAX) return false;
    *seconds = qint32(sec);
    *microseconds = qint32(rem * 1000);
    return true;
}

plist_t dateNode(const QDateTime &date)
{
    qint32 seconds = 0, microseconds = 0;
    if (!shortDateParts(date, &seconds, &microseconds)) return wideDateNode(date);
    return plist_new_date(seconds, microseconds);
}

plist_t toNode(const QVariant &value, QString *error, int depth)
{
    if (depth > kMaxPlistDepth) { if (error) *error = QStringLiteral("nesting too deep"); return nullptr; }
    // Lists and dictionaries are walked as they are (each value is normalised on
    // its own below), so that no level copies the containers beneath it.
    const bool container = value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QVariantMap;
    const QVariant v = container ? value : normalizedPlistValue(value);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(v.toBool() ? 1 : 0);
    case QMetaType::LongLong:
        return plist_new_uint(uint64_t(v.toLongLong()));
    case QMetaType::Double: {
        return plist_new_real(v.toDouble());
    }
    case QMetaType::QString:
        return textNode(v.toString());
    case QMetaType::QByteArray:
        return dataNode(v.toByteArray());
    case QMetaType::QDateTime:
        return dateNode(v.toDateTime());
    case QMetaType::QVariantList: {
        plist_t arr = plist_new_array();
        for (const QVariant &item : v.toList()) {
            plist_t child = toNode(item, error, depth + 1);
            if (!child) { plist_free(arr); return nullptr; }
            plist_array_append_item(arr, child);
        }
        return arr;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        if (m.size() == 1 && m.contains(QStringLiteral("CF$UID"))) {
            const QVariant index = normalizedPlistValue(m.value(QStringLiteral("CF$UID")));
            if (index.typeId() == QMetaType::LongLong) return plist_new_uid(uint64_t(index.toLongLong()));
        }
        plist_t dict = plist_new_dict();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            plist_t child = toNode(it.value(), error, depth + 1);
            if (!child) { plist_free(dict); return nullptr; }
            plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
        }
        return dict;
    }
    default:
        if (error) *error = QStringLiteral("value of type %1 is not a property-list type").arg(QString::fromLatin1(value.typeName() ? value.typeName() : "nil"));
        return nullptr;
    }
}

} // namespace

QVariant normalizedPlistValue(const QVariant &value)
{
    if (!value.isValid()) return value;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDateTime:
        return value;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::SChar:
        return QVariant(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        return QVariant(qint64(value.toULongLong()));
    case QMetaType::Float:
        return QVariant(double(value.toFloat()));
    case QMetaType::QStringList: {
        QVariantList l;
        for (const QString &s : value.toStringList()) l.append(s);
        return l;
    }
    case QMetaType::QUrl:
        return QVariant(value.toUrl().toString());
    case QMetaType::QVariantList: {
        QVariantList in = value.toList();
        for (QVariant &item : in) item = normalizedPlistValue(item);
        return in;
    }
    case QMetaType::QVariantMap: {
        QVariantMap in = value.toMap();
        for (auto it = in.begin(); it != in.end(); ++it) it.value() = normalizedPlistValue(it.value());
        return in;
    }
    case QMetaType::QVariantHash: {
        QVariantMap out;
        const QVariantHash h = value.toHash();
        for (auto it = h.constBegin(); it != h.constEnd(); ++it) out.insert(it.key(), normalizedPlistValue(it.value()));
        return out;
    }
    default:
        return value;
    }
}

qint64 integerFromReal(double value)
{
    if (std::isnan(value)) return 0;
    // 2^63 is exact as a double; every double below it converts without overflow.
    if (value >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return qint64(value);
}

bool isPlistValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDateTime:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant &v : value.toList()) if (!isPlistValue(v)) return false;
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap m = value.toMap();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) if (!isPlistValue(it.value())) return false;
        return true;
    }
    default:
        return false;
    }
}

namespace {

// The first checks of every read: nothing empty or beyond 32-bit sizes.
bool acceptableSize(const QByteArray &data, QString *error)
{
    if (data.isEmpty()) {
        if (error) *error = QStringLiteral("empty data");
        return false;
    }
    if (data.size() > 0x7fffffff) {
        if (error) *error = QStringLiteral("data too large");
        return false;
    }
    return true;
}

bool isBinaryPlist(const QByteArray &data) { return data.startsWith("bplist"); }

QVariant binaryValue(const QByteArray &data, QString *error)
{
    QString binaryError;
    QVariant v = binaryPlistFromData(data, &binaryError);
    if (!v.isValid() && error) *error = binaryError;
    return v;
}

// libplist unescapes each reference of a text by moving the rest of that text, so
// a text of a few hundred thousand references would take minutes. A text with
// more than this many is handed over decoded, in CDATA sections.
constexpr qsizetype kManyReferences = 1024;

// The references of an XML text ("&amp;", "&#233;", "&#xE9;" and the other
// predefined ones) replaced by their characters as UTF-8; false when the text
// holds any other "&".
bool decodeReferences(QByteArrayView text, QByteArray *out)
{
    out->reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] != '&') {
            const qsizetype next = text.indexOf('&', i);
            const qsizetype end = next < 0 ? text.size() : next;
            out->append(text.sliced(i, end - i));
            i = end;
            continue;
        }
        const qsizetype semicolon = text.indexOf(';', i);
        if (semicolon < 0 || semicolon - i > 10) return false;
        const QByteArrayView name = text.sliced(i + 1, semicolon - i - 1);
        i = semicolon + 1;
        static constexpr std::pair<std::string_view, char> kPredefined[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        const auto predefined = std::find_if(std::begin(kPredefined), std::end(kPredefined), [&name](const auto &entry) {
            return name == QByteArrayView(entry.first.data(), qsizetype(entry.first.size()));
        });
        if (predefined != std::end(kPredefined)) {
            out->append(predefined->second);
            continue;
        }
        if (!name.startsWith('#') || name.size() < 2) return false;
        const bool hex = name[1] == 'x';
        bool ok = false;
        const uint code = name.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        const char32_t character = char32_t(code);
        out->append(QString::fromUcs4(&character, 1).toUtf8());
    }
    return true;
}

// The XML text with every text of more than kManyReferences references written
// as CDATA sections of its characters; nothing when no text has that many.
std::optional<QByteArray> withManyReferencesAsCData(const QByteArray &xml)
{
    if (xml.count('&') <= kManyReferences) return std::nullopt;
    const QByteArrayView view(xml);
    QByteArray out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < view.size();) {
        if (view[i] == '<') {
            // Markup: a comment, a CDATA section, or a tag or declaration.
            const QByteArrayView rest = view.sliced(i);
            const char *end = rest.startsWith("<!--") ? "-->" : rest.startsWith("<![CDATA[") ? "]]>" : ">";
            const qsizetype at = view.indexOf(end, i + 1);
            i = at < 0 ? view.size() : at + qsizetype(std::strlen(end));
            continue;
        }
        const qsizetype next = view.indexOf('<', i);
        const qsizetype end = next < 0 ? view.size() : next;
        const QByteArrayView text = view.sliced(i, end - i);
        QByteArray decoded;
        if (text.count('&') > kManyReferences && decodeReferences(text, &decoded)) {
            // A "]]>" of the text ends one section and the next begins with its ">".
            decoded.replace("]]>", "]]]]><![CDATA[>");
            out.append(view.sliced(copied, i - copied)).append("<![CDATA[").append(decoded).append("]]>");
            copied = end;
        }
        i = end;
    }
    if (copied == 0) return std::nullopt;
    return out.append(view.sliced(copied));
}

// libplist's tree of an XML text, or nothing (with *error).
bool parseXml(const QByteArray &original, PlistHolder *holder, QString *error)
{
    const std::optional<QByteArray> rewritten = withManyReferencesAsCData(original);
    const QByteArray &data = rewritten ? *rewritten : original;
    // XML has no NUL characters; a text nested too deeply is refused before libplist sees it.
    if (data.contains('\0')) {
        if (error) *error = QStringLiteral("malformed XML property list (NUL byte)");
        return false;
    }
    if (xmlNestingDepth(data, kMaxPlistDepth) > kMaxPlistDepth) {
        if (error) *error = QStringLiteral("XML property list nested too deeply");
        return false;
    }
    plist_from_xml(data.constData(), uint32_t(data.size()), &holder->node);
    if (!holder->node) {
        if (error) *error = QStringLiteral("malformed XML property list");
        return false;
    }
    return true;
}

// libplist writes the year of an XML date without leading zeros ("1-01-01T00:00:00Z"
// for the distant past), which other readers of the format refuse: they read the
// four digits that the format's dates have. The text with every shorter year padded
// to four digits, or nothing when every year has its four digits already.
std::optional<QByteArray> withFourDigitYears(QByteArrayView xml)
{
    static constexpr QByteArrayView open("<date>");
    QByteArray fixed;
    qsizetype copied = 0;
    for (qsizetype at = xml.indexOf(open); at >= 0; at = xml.indexOf(open, at)) {
        at += open.size();
        qsizetype digits = 0;
        while (at + digits < xml.size() && xml[at + digits] >= '0' && xml[at + digits] <= '9') ++digits;
        if (digits == 0 || digits >= 4 || at + digits >= xml.size() || xml[at + digits] != '-') continue;
        // Room for the whole text at once (a list of many records has many such dates).
        if (copied == 0) fixed.reserve(xml.size() + xml.size() / 64 + 16);
        fixed.append(xml.sliced(copied, at - copied));
        fixed.append(4 - digits, '0');
        copied = at;
    }
    if (copied == 0) return std::nullopt;
    fixed.append(xml.sliced(copied));
    return fixed;
}

// Serialises a tree and hands the bytes (valid only during the call) to `use`.
// A tree handed over in `owned` is freed before `use` runs, so that a large value
// is not held twice, as a tree and as bytes, while they are written.
bool serialise(plist_t node, PlistFormat format, const std::function<void(const QByteArray &bytes)> &use,
               PlistHolder *owned = nullptr)
{
    char *buf = nullptr;
    uint32_t len = 0;
    if (format == PlistFormat::Binary) plist_to_bin(node, &buf, &len);
    else plist_to_xml(node, &buf, &len);
    if (owned && owned->node) {
        plist_free(owned->node);
        owned->node = nullptr;
    }
    if (!buf) return false;
    const QByteArray bytes = QByteArray::fromRawData(buf, qsizetype(len));
    const std::optional<QByteArray> fixed = format == PlistFormat::XML ? withFourDigitYears(bytes) : std::nullopt;
    use(fixed ? *fixed : bytes);
    std::free(buf);
    return true;
}

const QString kUnsupportedContent = QStringLiteral("unsupported property-list content");

} // namespace

QVariant plistFromData(const QByteArray &data, QString *error, PlistFormat *format)
{
    if (!acceptableSize(data, error)) return {};
    if (isBinaryPlist(data)) {
        QVariant v = binaryValue(data, error);
        if (v.isValid() && format) *format = PlistFormat::Binary;
        return v;
    }
    PlistHolder holder;
    if (!parseXml(data, &holder, error)) return {};
    bool ok = true;
    QVariant v = fromNode(holder.node, 0, &ok);
    if (!ok) {
        if (error) *error = kUnsupportedContent;
        return {};
    }
    if (format) *format = PlistFormat::XML;
    return v;
}

PlistArrayRead readPlistArray(const QByteArray &data, const std::function<void(const PlistEntry *, qsizetype)> &dictionary,
                              const std::function<void(const QVariant &)> &other, QString *error)
{
    if (!acceptableSize(data, error)) return PlistArrayRead::Unreadable;
    std::vector<PlistEntry> entries;
    // An element already converted: dictionaries (and the references libplist
    // reads as their own kind) are handed on as entries.
    const auto handValue = [&](const QVariant &element) {
        if (element.typeId() != QMetaType::QVariantMap) {
            other(element);
            return;
        }
        const QVariantMap map = element.toMap();
        std::vector<QByteArray> keys;
        keys.reserve(std::size_t(map.size()));
        entries.clear();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            keys.push_back(it.key().toUtf8());
            entries.push_back({QByteArrayView(keys.back()), it.value()});
        }
        dictionary(entries.data(), qsizetype(entries.size()));
    };
    if (isBinaryPlist(data)) {
        // Our own binary reader builds values anyway; hand them on from those.
        const QVariant root = binaryValue(data, error);
        if (!root.isValid()) return PlistArrayRead::Unreadable;
        if (root.typeId() != QMetaType::QVariantList) return PlistArrayRead::NotAnArray;
        for (const QVariant &element : root.toList()) handValue(element);
        return PlistArrayRead::Read;
    }
    PlistHolder holder;
    if (!parseXml(data, &holder, error)) return PlistArrayRead::Unreadable;
    bool ok = true;
    if (plist_get_node_type(holder.node) != PLIST_ARRAY) {
        fromNode(holder.node, 0, &ok);
        if (ok) return PlistArrayRead::NotAnArray;
        if (error) *error = kUnsupportedContent;
        return PlistArrayRead::Unreadable;
    }
    std::vector<char *> keys;
    const auto freeKeys = [&keys] {
        for (char *key : keys) std::free(key);
        keys.clear();
    };
    const uint32_t count = plist_array_get_size(holder.node);
    for (uint32_t i = 0; i < count && ok; ++i) {
        plist_t element = plist_array_get_item(holder.node, i);
        if (plist_get_node_type(element) != PLIST_DICT) {
            const QVariant value = fromNode(element, 1, &ok);
            if (ok) handValue(value);
            continue;
        }
        entries.clear();
        forEachEntry(element, [&](char *key, plist_t value) {
            keys.push_back(key);
            entries.push_back({QByteArrayView(key), fromNode(value, 2, &ok)});
            return ok;
        });
        if (ok) dictionary(entries.data(), qsizetype(entries.size()));
        freeKeys();
    }
    freeKeys();
    if (!ok) {
        if (error) *error = kUnsupportedContent;
        return PlistArrayRead::Unreadable;
    }
    return PlistArrayRead::Read;
}

bool withPlistBytes(const QVariant &value, PlistFormat format, const std::function<void(const QByteArray &bytes)> &use,
                    QString *error)
{
    // Binary bytes are made directly where they can be: a notification's user info
    // (posted several times per application in a scan) without a tree of nodes
    // made and freed each time, a cache of many icons without holding them twice.
    if (format == PlistFormat::Binary) {
        if (const std::optional<QByteArray> direct = binaryPlistBytes(value)) {
            use(*direct);
            return true;
        }
    }
    PlistHolder holder;
    holder.node = toNode(value, error, 0);
    if (!holder.node) return false;
    if (!serialise(holder.node, format, use, &holder)) {
        if (error) *error = QStringLiteral("could not serialise property list");
        return false;
    }
    return true;
}

QByteArray plistToData(const QVariant &value, PlistFormat format, QString *error)
{
    QByteArray out;
    withPlistBytes(value, format, [&out](const QByteArray &bytes) { out = QByteArray(bytes.constData(), bytes.size()); }, error);
    return out;
}

QVariant plistFromFile(const QString &path, QString *error, PlistFormat *format)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString();
        return {};
    }
    return plistFromData(f.readAll(), error, format);
}

bool plistToFile(const QVariant &value, const QString &path, PlistFormat format, QString *error)
{
    const QByteArray data = plistToData(value, format, error);
    if (data.isEmpty()) return false;
    const int err = writeFileAtomically(path, data);
    if (err != 0 && error) *error = errorText(err);
    return err == 0;
}

// --- PlistArrayWriter
//
// The text is the one libplist's XML writer gives (plistToData), written here
// directly: the root array's dictionaries at depth 1, their entries at depth 2.

namespace {

constexpr QByteArrayView kArrayHead("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                    "<plist version=\"1.0\">\n<array>\n");
constexpr QByteArrayView kArrayEnd("</array>\n</plist>\n");
constexpr QByteArrayView kEntryIndent("\t\t");
// Bytes of data per line at depth 2: libplist keeps lines within 76 columns,
// 8 of them for each level.
constexpr qsizetype kDataBytesPerLine = ((76 - (2 << 3)) >> 2) * 3;

// A string or key as libplist writes it: up to its first NUL character, with
// '&', '<' and '>' escaped.
void appendEscaped(QByteArray &out, QByteArrayView text)
{
    if (text.isEmpty()) return;
    const char *begin = text.data();
    const char *end = begin + text.size();
    if (const void *nul = std::memchr(begin, 0, size_t(text.size()))) end = static_cast<const char *>(nul);
    const char *from = begin;
    for (const char *at = begin; at != end; ++at) {
        const char c = *at;
        if (c != '&' && c != '<' && c != '>') continue;
        out.append(from, at - from);
        out.append(c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;");
        from = at + 1;
    }
    out.append(from, end - from);
}

// A date libplist holds as 32-bit seconds and microseconds since 2001: it writes
// the whole seconds of their sum, truncated toward zero (years 1932 to 2069).
void appendShortDate(QByteArray &out, qint32 seconds, qint32 microseconds)
{
    const double real = double(seconds) + double(microseconds) / 1000000;
    const time_t t = time_t(real) + time_t(kPlistEpochOffset);
    struct tm parts {};
    char text[64];
    const size_t length = gmtime_r(&t, &parts) ? std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) : 0;
    out.append("<date>");
    out.append(text, qsizetype(length));
    out.append("</date>");
}

} // namespace

PlistArrayWriter::PlistArrayWriter()
    : m_sink([this](QByteArrayView piece) {
          // The text grows in place, with room for the ending: an append beyond the
          // capacity would copy the whole text into a new buffer and hold both.
          const qsizetype needed = m_text.size() + piece.size() + kArrayEnd.size();
          if (needed > m_text.capacity()) m_text.reserve(std::max(needed, m_text.capacity() * 2));
          m_text.append(piece);
          return true;
      })
{
}

PlistArrayWriter::PlistArrayWriter(Sink sink) : m_sink(std::move(sink)) {}

PlistArrayWriter::~PlistArrayWriter() = default;

bool PlistArrayWriter::give(QByteArrayView piece)
{
    if (!m_failed && !m_sink(piece)) m_failed = true;
    return !m_failed;
}

void PlistArrayWriter::beginDictionary()
{
    m_record.clear();
    m_record.append("\t<dict>\n");
    m_entries.clear();
    m_open = true;
}

void PlistArrayWriter::endDictionary()
{
    if (!m_open) return;
    m_open = false;
    if (m_failed) return;
    if (!m_begun) m_begun = give(kArrayHead);
    if (m_entries.empty()) {
        give("\t<dict/>\n");
        return;
    }
    m_record.append("\t</dict>\n");
    give(m_record);
}

// Appends the entry, or replaces the value of an earlier entry with the same key
// where it stands.
void PlistArrayWriter::putText(const char *key, QByteArrayView valueText)
{
    if (!m_open) return;
    const qsizetype keyLine = m_record.size();
    m_record.append(kEntryIndent);
    m_record.append("<key>");
    const qsizetype keyAt = m_record.size();
    appendEscaped(m_record, QByteArrayView(key));
    const qsizetype keyLength = m_record.size() - keyAt;
    const QByteArrayView keyText = QByteArrayView(m_record).sliced(keyAt, keyLength);
    for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
        if (QByteArrayView(m_record).sliced(entry->keyAt, entry->keyLength) != keyText) continue;
        m_record.truncate(keyLine);
        const qsizetype shift = valueText.size() - (entry->valueEnd - entry->valueAt);
        m_record.replace(entry->valueAt, entry->valueEnd - entry->valueAt, valueText);
        entry->valueEnd += shift;
        for (auto later = entry + 1; later != m_entries.end(); ++later) {
            later->keyAt += shift;
            later->valueAt += shift;
            later->valueEnd += shift;
        }
        return;
    }
    m_record.append("</key>\n");
    m_record.append(kEntryIndent);
    const qsizetype valueAt = m_record.size();
    m_record.append(valueText);
    m_entries.push_back(Entry{keyAt, keyLength, valueAt, m_record.size()});
    m_record.append('\n');
}

void PlistArrayWriter::put(const char *key, const QString &text)
{
    m_value.clear();
    m_value.append("<string>");
    appendEscaped(m_value, text.toUtf8());
    m_value.append("</string>");
    putText(key, m_value);
}

void PlistArrayWriter::put(const char *key, qint64 number)
{
    m_value.clear();
    m_value.append("<integer>");
    m_value.append(QByteArray::number(number));
    m_value.append("</integer>");
    putText(key, m_value);
}

void PlistArrayWriter::put(const char *key, bool value) { putText(key, value ? "<true/>" : "<false/>"); }

void PlistArrayWriter::put(const char *key, const QDateTime &date)
{
    qint32 seconds = 0, microseconds = 0;
    if (shortDateParts(date, &seconds, &microseconds)) {
        m_value.clear();
        appendShortDate(m_value, seconds, microseconds);
        putText(key, m_value);
        return;
    }
    // Far dates (such as the distant past of a record without one) are few and
    // mostly the same: libplist writes the last one, which is kept.
    const qint64 ms = date.toMSecsSinceEpoch();
    if (m_wideDateText.isEmpty() || ms != m_wideDateMs) {
        m_wideDateText.clear();
        PlistHolder node;
        node.node = wideDateNode(date);
        serialise(node.node, PlistFormat::XML, [this](const QByteArray &xml) {
            const qsizetype open = xml.indexOf("<date>");
            const qsizetype close = xml.indexOf("</date>");
            if (open >= 0 && close > open) m_wideDateText = xml.sliced(open, close + 7 - open);
        });
        if (m_wideDateText.isEmpty()) {
            m_failed = true;
            return;
        }
        m_wideDateMs = ms;
    }
    putText(key, m_wideDateText);
}

void PlistArrayWriter::put(const char *key, const QByteArray &data)
{
    m_value.clear();
    m_value.append("<data>\n");
    // Lines of whole groups of three bytes: the encoding of the whole, cut into lines.
    static_assert(kDataBytesPerLine % 3 == 0);
    const QByteArray encoded = data.toBase64();
    const qsizetype lineLength = kDataBytesPerLine / 3 * 4;
    for (qsizetype at = 0; at < encoded.size(); at += lineLength) {
        m_value.append(kEntryIndent);
        m_value.append(QByteArrayView(encoded).sliced(at, std::min(lineLength, encoded.size() - at)));
        m_value.append('\n');
    }
    m_value.append(kEntryIndent);
    m_value.append("</data>");
    putText(key, m_value);
}

bool PlistArrayWriter::finish()
{
    if (m_failed) return false;
    if (m_begun) return give(kArrayEnd);
    // No element: libplist's own text of the empty array.
    plist_t empty = plist_new_array();
    const bool serialised = serialise(empty, PlistFormat::XML, [this](const QByteArray &bytes) { give(bytes); });
    plist_free(empty);
    return serialised && !m_failed;
}

bool PlistArrayWriter::withXmlBytes(const std::function<void(const QByteArray &bytes)> &use)
{
    if (!finish()) return false;
    use(m_text);
    return true;
}

} // namespace Platform
