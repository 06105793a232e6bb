// The keyed-archive decoder (collecting the root's fields or handing them over
// one by one) and the binary property-list reader answer exactly what the
// earlier QVariant-tree implementations answered. Those are kept here,
// unchanged, as the reference, and both are run over a table of archives: ours,
// hand-built odd ones, and damaged copies.
#include "Platform/BinaryPropertyList.h"
#include "Platform/KeyedArchive.h"
#include "Platform/PropertyList.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>
#include <vector>

using Platform::KeyedArchive;
using Platform::KeyedObject;
using Platform::kMaxPlistDepth;
using Platform::plistDateFromSeconds;
using Platform::plistNodeBudget;

namespace {
namespace reference {

// --- The earlier binary reader: the whole tree made as QVariants.

constexpr qsizetype kHeaderSize = 8;
// The reader uses these bytes of it: 6 holds the width of an offset, 7 the width of a reference,
// and from 8, 16 and 24 on come the object count, the top object and the place of the offset
// table, 8 bytes each.
constexpr qsizetype kTrailerSize = 32;

// Reads one property list: read() checks the trailer, then decode() and decodeObject() descend
// from the top object, with decodeRef() following each reference. Every object reached is decoded
// once and kept in m_state, but its size is added for each reference to it, so that the limits
// apply to the expanded tree. An instance serves a single read(), since the error and the states
// are not reset.
class Reader {
public:
    // Keeps a reference and a raw pointer to the caller's bytes, so these have to outlive the
    // reader.
    explicit Reader(const QByteArray &data) : m_data(data), m_bytes(reinterpret_cast<const uchar *>(data.constData())) {}

    // Answers the whole tree or, after any error, an invalid value with the first error in *error;
    // a half-built tree is not handed out.
    QVariant read(QString *error)
    {
        QVariant value;
        if (readTrailer()) {
            m_budget = plistNodeBudget(m_data.size());
            Size size;
            // Inside containers decodeRef() compares the sizes with the budget. The top object is
            // not reached through a reference, so its size is compared here.
            if (decode(m_topObject, 0, &value, &size) && size.nodes > m_budget)
                setError(QStringLiteral("binary property list expands to too many objects"));
        }
        if (!m_error.isEmpty()) {
            if (error) *error = m_error;
            return {};
        }
        return value;
    }

private:
    struct Size {
        qint64 nodes = 0;   // the object and everything below it, shared objects counted each time
        // A text has height 0, an array 1 even when empty, and an array holding an array 2.
        int height = 0;     // arrays and dictionaries inside one another, the object included
    };
    // Reading marks an object whose content is being decoded right now; meeting it again in that
    // state means that it contains itself. Size and value are filled in once the step is Read.
    struct State {
        enum Step : quint8 { Unread, Reading, Read } step = Unread;
        Size size;
        QVariant value;
    };

    // Keeps the first error, so a caller further up cannot replace the cause by a vaguer message.
    // The constant false lets callers report and give up in one statement.
    bool setError(const QString &message)
    {
        if (m_error.isEmpty()) m_error = message;
        return false;
    }

    // Reads a number stored with its highest byte first: the bytes 01 02 give 1 * 256 + 2 = 258.
    // Nothing is checked here, so callers must know that the bytes exist and that width is at most
    // 8.
    quint64 unsignedAt(qsizetype at, int width) const
    {
        quint64 v = 0;
        for (int i = 0; i < width; ++i) v = (v << 8) | m_bytes[at + i];
        return v;
    }

    // True when `count` items of `width` bytes fit between `at` and the trailer.
    bool fits(qsizetype at, quint64 count, quint64 width) const
    {
        if (at < kHeaderSize || at > m_end) return false;
        // Divides the space left instead of multiplying count by width: the count comes from the
        // file and may be so large that the product would wrap around and seem to fit.
        return width == 0 || count <= quint64(m_end - at) / width;
    }

    bool readTrailer()
    {
        // The smallest size is 8 + 1 + 32 = 41 bytes. The size is tested first, so the comparison
        // and the reads from the trailer stay inside the data.
        if (m_data.size() < kHeaderSize + 1 + kTrailerSize || std::memcmp(m_bytes, "bplist00", 8) != 0)
            return setError(QStringLiteral("malformed binary property list"));
        m_end = m_data.size() - kTrailerSize;
        const qsizetype t = m_end;
        m_offsetSize = m_bytes[t + 6];
        m_refSize = m_bytes[t + 7];
        const quint64 count = unsignedAt(t + 8, 8);
        const quint64 top = unsignedAt(t + 16, 8);
        const quint64 tableAt = unsignedAt(t + 24, 8);
        // The comparisons run from left to right: tableAt is known to lie before the trailer when
        // it is converted to a signed number for fits(), which then makes sure that the whole
        // offset table is there. objectOffset() relies on that.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || count == 0 || top >= count
            || tableAt < quint64(kHeaderSize) || tableAt > quint64(m_end) || !fits(qsizetype(tableAt), count, m_offsetSize))
            return setError(QStringLiteral("malformed binary property list trailer"));
        // Cannot overflow: the table has at least one byte per object and fits into the data.
        m_objectCount = qint64(count);
        m_topObject = qint64(top);
        m_tableAt = qsizetype(tableAt);
        return true;
    }

    // The offset of an object, or -1.
    qsizetype objectOffset(qint64 index) const
    {
        // The index must be below m_objectCount. The callers test that; for the top object the
        // trailer check did.
        const quint64 offset = unsignedAt(m_tableAt + qsizetype(index) * m_offsetSize, m_offsetSize);
        // Just the header and the trailer are ruled out. An offset into the offset table passes,
        // and whatever stands there is then read as an object.
        return offset >= quint64(kHeaderSize) && offset < quint64(m_end) ? qsizetype(offset) : -1;
    }

    // The size in the marker at `*at`, or the integer object after it; moves *at past both.
    bool readCount(qsizetype *at, quint64 *count)
    {
        // The low four bits hold sizes up to 14; 15 says that an integer object with the size
        // follows. The bytes 5F 10 14 start a text: 0x10 announces one byte, and 0x14 makes the
        // length 20.
        const uchar low = m_bytes[*at] & 0x0F;
        ++*at;
        if (low != 0x0F) {
            *count = low;
            return true;
        }
        if (*at >= m_end || (m_bytes[*at] & 0xF0) != 0x10) return setError(QStringLiteral("malformed object size"));
        // The low bits are an exponent, so the width is 1, 2, 4, 8 and so on. Anything beyond 8
        // bytes is refused, as it would not fit into *count.
        const int width = 1 << (m_bytes[*at] & 0x0F);
        if (width > 8 || !fits(*at + 1, 1, quint64(width))) return setError(QStringLiteral("malformed object size"));
        *count = unsignedAt(*at + 1, width);
        *at += 1 + width;
        return true;
    }

    // Decodes the object with the reference stored at `refAt`, `depth` levels down,
    // into *out and adds its size to *parent.
    bool decodeRef(qsizetype refAt, int depth, QVariant *out, Size *parent)
    {
        const quint64 index = unsignedAt(refAt, m_refSize);
        if (index >= quint64(m_objectCount)) return setError(QStringLiteral("object reference out of range"));
        Size size;
        if (!decode(qint64(index), depth, out, &size)) return false;
        // Added for each reference, even if the object was decoded long ago. An array that holds
        // one text twice has 3 nodes.
        parent->nodes += size.nodes;
        parent->height = qMax(parent->height, size.height + 1);   // the parent is a container
        // Compared after each addition, so a small file whose shared arrays double at every level
        // is stopped early, and the sum stays far from overflowing.
        if (parent->nodes > m_budget) return setError(QStringLiteral("binary property list expands to too many objects"));
        return true;
    }

    // `depth`: the arrays and dictionaries around the object.
    bool decode(qint64 index, int depth, QVariant *out, Size *size)
    {
        // Only objects reached get a state (the offset table may be far longer than
        // what the file uses); the map's elements stay in place while it grows.
        State &state = m_state[index];
        // Reached again while its own content is being decoded. Without this test such a loop
        // would go on until the depth limit and be reported as too deep.
        if (state.step == State::Reading) return setError(QStringLiteral("object contains itself"));
        if (state.step == State::Unread) {
            if (depth > kMaxPlistDepth) return setError(QStringLiteral("property list nested too deeply"));
            // Has to be set before the content is decoded, or a reference back to this object
            // would go unnoticed.
            state.step = State::Reading;
            Size own{1, 0};
            QVariant value;
            // The state stays at Reading after a failure. That does no harm, because the first
            // failure ends the whole read.
            if (!decodeObject(index, depth, &value, &own)) return false;
            state.step = State::Read;
            state.size = own;
            state.value = std::move(value);
        }
        // An object kept from an earlier visit may now be met deeper down, where its content would
        // pass the limit. Its height answers that without decoding it again: at depth d with
        // height h, d + h must not exceed kMaxPlistDepth.
        if (depth + state.size.height > kMaxPlistDepth) return setError(QStringLiteral("property list nested too deeply"));
        *out = state.value;
        *size = state.size;
        return true;
    }

    // Decodes the object itself according to the upper four bits of its marker byte. Containers
    // add the sizes of their items to *size through decodeRef(); for other kinds the caller's size
    // of one node and height 0 stands.
    bool decodeObject(qint64 index, int depth, QVariant *out, Size *size)
    {
        const qsizetype start = objectOffset(index);
        if (start < 0) return setError(QStringLiteral("object offset out of range"));
        const uchar marker = m_bytes[start];
        const uchar kind = marker >> 4;
        const uchar low = marker & 0x0F;
        qsizetype at = start + 1;
        switch (kind) {
        case 0x0:
            // Of this group just false (0x08) and true (0x09) are read; a null object or a fill
            // byte is refused.
            if (marker == 0x08 || marker == 0x09) {
                *out = QVariant(marker == 0x09);
                return true;
            }
            return setError(QStringLiteral("unsupported object in binary property list"));
        case 0x1: {
            // 1, 2 and 4 bytes are unsigned, 8 bytes signed; of 16 bytes the low 8 hold the value.
            if (low > 4) return setError(QStringLiteral("malformed integer"));
            // The low bits again give a power of two, up to 16 bytes. With 16 the result is read
            // from the last 8 of them; with 4 it is read from the start.
            const int width = 1 << low;
            if (!fits(at, 1, quint64(width))) return setError(QStringLiteral("malformed integer"));
            *out = QVariant(qint64(unsignedAt(at + width - qMin(width, 8), qMin(width, 8))));
            return true;
        }
        case 0x2: {
            if ((low != 2 && low != 3) || !fits(at, 1, quint64(1) << low)) return setError(QStringLiteral("malformed real"));
            if (low == 2) {
                const quint32 bits = quint32(unsignedAt(at, 4));
                float f;
                // Copying the bits turns the integer into the floating-point number with the same
                // pattern, without converting its value.
                std::memcpy(&f, &bits, 4);
                *out = QVariant(double(f));
            } else {
                const quint64 bits = unsignedAt(at, 8);
                double d;
                std::memcpy(&d, &bits, 8);
                *out = QVariant(d);
            }
            return true;
        }
        case 0x3: {
            // Unlike an integer, a date has one fixed size, so the whole marker is compared and
            // not just its upper half.
            if (marker != 0x33 || !fits(at, 1, 8)) return setError(QStringLiteral("malformed date"));
            const quint64 bits = unsignedAt(at, 8);
            double seconds;
            std::memcpy(&seconds, &bits, 8);
            const QDateTime date = plistDateFromSeconds(seconds);
            // One impossible date makes the whole property list fail, wherever it stands among the
            // objects that are reached.
            if (!date.isValid()) return setError(QStringLiteral("date out of range"));
            *out = QVariant(date);
            return true;
        }
        case 0x4: {
            quint64 length = 0;
            // Back to the marker, because readCount() takes the size from there and then moves on
            // to the first byte of the content.
            at = start;
            if (!readCount(&at, &length)) return false;
            if (!fits(at, length, 1)) return setError(QStringLiteral("malformed data"));
            *out = QVariant(QByteArray(m_data.constData() + at, qsizetype(length)));
            return true;
        }
        case 0x5:
        case 0x6: {
            QString text;
            if (!readText(start, &text)) return false;
            *out = QVariant(text);
            return true;
        }
        case 0x8: {
            // A reference of a keyed archive: 1 to 8 bytes, kept as { "CF$UID" = n }.
            const int width = low + 1;
            // The width is the low bits plus 1, here not a power of two, so up to 16 could be
            // written; more than 8 is refused.
            if (width > 8 || !fits(at, 1, quint64(width))) return setError(QStringLiteral("malformed UID"));
            QVariantMap m;
            // The conversion to a signed number turns eight bytes of 0xFF into -1. The
            // keyed-archive decoder refuses that as out of range.
            m.insert(QStringLiteral("CF$UID"), qint64(unsignedAt(at, width)));
            *out = m;
            return true;
        }
        case 0xA:
        case 0xC: {
            // Arrays and sets both read as lists.
            quint64 count = 0;
            at = start;
            if (!readCount(&at, &count)) return false;
            // Tested before the list reserves its room, so a made-up count cannot ask for more
            // items than the file has bytes for.
            if (!fits(at, count, m_refSize)) return setError(QStringLiteral("malformed array"));
            size->height = 1;
            QVariantList list;
            list.reserve(qsizetype(count));
            for (quint64 i = 0; i < count; ++i) {
                QVariant item;
                if (!decodeRef(at + qsizetype(i) * m_refSize, depth + 1, &item, size)) return false;
                list.append(std::move(item));
            }
            *out = list;
            return true;
        }
        case 0xD: {
            quint64 count = 0;
            at = start;
            if (!readCount(&at, &count)) return false;
            // The first comparison keeps count * 2 from overflowing. A dictionary stores all its
            // key references first and then all its values, hence twice the count.
            if (count > quint64(m_end) || !fits(at, count * 2, m_refSize)) return setError(QStringLiteral("malformed dictionary"));
            size->height = 1;
            QVariantMap map;
            for (quint64 i = 0; i < count; ++i) {
                const qsizetype keyRef = at + qsizetype(i) * m_refSize;
                const quint64 keyIndex = unsignedAt(keyRef, m_refSize);
                const qsizetype keyAt = keyIndex < quint64(m_objectCount) ? objectOffset(qint64(keyIndex)) : -1;
                if (keyAt < 0) return setError(QStringLiteral("object reference out of range"));
                // The kind of the key is looked at before the key is decoded, so a list or number
                // used as a key gets this message whatever it contains.
                const uchar keyKind = m_bytes[keyAt] >> 4;
                if (keyKind != 0x5 && keyKind != 0x6) return setError(QStringLiteral("dictionary key is no text"));
                QVariant key, value;
                // Keys count as nodes as well. The value belonging to key i stands count places
                // further on: with 3 entries, key 0 is reference 0 and its value reference 3.
                if (!decodeRef(keyRef, depth + 1, &key, size)
                    || !decodeRef(at + qsizetype(count + i) * m_refSize, depth + 1, &value, size))
                    return false;
                // A key that occurs again replaces the earlier value, so the last one wins. The
                // earlier value has been decoded all the same, and an error in it counts.
                map.insert(key.toString(), std::move(value));
            }
            *out = map;
            return true;
        }
        default:
            return setError(QStringLiteral("unsupported object in binary property list"));
        }
    }

    // An ASCII (0x5) or UTF-16 (0x6) text object at `start`; NUL characters stay.
    bool readText(qsizetype start, QString *text)
    {
        const bool ascii = (m_bytes[start] >> 4) == 0x5;
        qsizetype at = start;
        quint64 length = 0;
        if (!readCount(&at, &length)) return false;
        if (ascii) {
            // Bytes above 0x7F are accepted and taken as Latin-1, although the kind is called
            // ASCII.
            if (!fits(at, length, 1)) return setError(QStringLiteral("malformed text"));
            *text = QString::fromLatin1(m_data.constData() + at, qsizetype(length));
            return true;
        }
        // The length counts UTF-16 units, two bytes each, and not bytes.
        if (!fits(at, length, 2)) return setError(QStringLiteral("malformed text"));
        text->resize(qsizetype(length));
        // Taken after the resize, which may move the text's memory.
        char16_t *units = reinterpret_cast<char16_t *>(text->data());
        // Puts each unit together from its two bytes, so it works whatever the byte order of the
        // machine. Surrogates are copied as they come, paired or not.
        for (quint64 i = 0; i < length; ++i) units[i] = char16_t(unsignedAt(at + qsizetype(2 * i), 2));
        return true;
    }

    const QByteArray &m_data;
    const uchar *m_bytes;
    qsizetype m_end = 0;        // where the trailer starts
    qsizetype m_tableAt = 0;
    int m_offsetSize = 0;
    int m_refSize = 0;
    qint64 m_objectCount = 0;
    qint64 m_topObject = 0;
    // The largest number of nodes the list may expand to; it is derived from the size of the file.
    qint64 m_budget = 0;
    std::unordered_map<qint64, State> m_state;
    QString m_error;
};

QVariant binaryPlistFromData(const QByteArray &data, QString *error)
{
    Reader reader(data);
    return reader.read(error);
}

// Sends XML, empty and oversized data to the current reader of Platform. For those the comparison
// covers the archive decoder alone, as both sides get their tree from the same reader.
QVariant plistFromData(const QByteArray &data, QString *error)
{
    if (data.isEmpty() || data.size() > 0x7fffffff || !data.startsWith("bplist")) return Platform::plistFromData(data, error);
    QString binaryError;
    QVariant v = binaryPlistFromData(data, &binaryError);
    if (!v.isValid() && error) *error = binaryError;
    return v;
}

// --- The earlier keyed-archive decoder, over that tree.

const QString kClass = QStringLiteral("$class");
const QString kClassName = QStringLiteral("$classname");
const QString kUID = QStringLiteral("CF$UID");

// A reference is a dictionary with "CF$UID" as its sole key. The value is converted and not
// checked: the text "2" refers to object 2, and something that is no number, such as a list, gives
// 0, which means nil.
bool isUID(const QVariant &v, qint64 *index)
{
    if (v.typeId() != QMetaType::QVariantMap) return false;
    const QVariantMap m = v.toMap();
    if (m.size() != 1 || !m.contains(kUID)) return false;
    *index = m.value(kUID).toLongLong();
    return true;
}

bool isKeyedObject(const QVariant &v) { return v.userType() == qMetaTypeId<KeyedObject>(); }

// Turns the "$objects" list into values by following references from the root. Nothing is
// remembered between visits: an object that is referred to twice is decoded twice and counted
// twice. Arrays that contain each other are therefore ended by the depth limit or by the budget.
class Decoder {
public:
    // `budget`: how many values the archive may decode to, an object counted each
    // time a reference to it is followed.
    Decoder(const QVariantList &objects, QSet<QString> allowed, qint64 budget)
        : m_objects(objects), m_allowed(std::move(allowed)), m_budget(budget)
    {
    }

    bool decodeRef(const QVariant &ref, QVariant *out, int depth)
    {
        qint64 idx = -1;
        if (!isUID(ref, &idx)) return fail(QStringLiteral("expected an object reference"));
        return decodeIndex(idx, out, depth);
    }

    bool decodeIndex(qint64 idx, QVariant *out, int depth)
    {
        // The root has depth 0, and each step from a container or an object to what it holds adds
        // one.
        if (depth > 64) return fail(QStringLiteral("archive nested too deeply"));
        if (idx < 0 || idx >= m_objects.size()) return fail(QStringLiteral("object reference out of range"));
        // Counted before the test for nil, so empty fields use up the budget too.
        if (++m_decoded > m_budget) return fail(QStringLiteral("archive expands to too many objects"));
        // Index 0 means nil and gives an invalid value. What the list really holds at that place
        // is not looked at.
        if (idx == 0) {
            *out = QVariant();
            return true;
        }
        const QVariant raw = m_objects.at(int(idx));
        switch (raw.typeId()) {
        // Plain values stand in the list without a class around them. Dates and lists are refused
        // in this place; they must come as NSDate or NSArray objects.
        case QMetaType::QString:
        case QMetaType::LongLong:
        case QMetaType::Double:
        case QMetaType::Bool:
        case QMetaType::QByteArray:
            *out = raw;
            return true;
        case QMetaType::QVariantMap:
            break;
        default:
            return fail(QStringLiteral("unexpected object in archive"));
        }
        const QVariantMap o = raw.toMap();
        // The class must itself be a reference. Index 0 is excluded too, as nil cannot be a class.
        qint64 classIdx = -1;
        if (!isUID(o.value(kClass), &classIdx) || classIdx <= 0 || classIdx >= m_objects.size())
            return fail(QStringLiteral("object without class"));
        // Lenient conversions: a class entry that is no dictionary acts like an empty one and ends
        // in the error below, while a name stored as the number 5 becomes the class "5".
        const QString className = m_objects.at(int(classIdx)).toMap().value(kClassName).toString();
        if (className.isEmpty()) return fail(QStringLiteral("object without class name"));
        // The built-in classes are dealt with before the allowed ones are asked for, so they are
        // accepted in every archive without being named.
        if (className == QLatin1String("NSString") || className == QLatin1String("NSMutableString")) {
            const QVariant s = o.value(QStringLiteral("NS.string"));
            if (s.typeId() != QMetaType::QString) return fail(QStringLiteral("malformed string"));
            *out = s;
            return true;
        }
        if (className == QLatin1String("NSDate")) {
            const QVariant t = o.value(QStringLiteral("NS.time"));
            // A time written as a whole number is taken as well. A missing one is an invalid value
            // and fails here.
            if (t.typeId() != QMetaType::Double && t.typeId() != QMetaType::LongLong) return fail(QStringLiteral("malformed date"));
            const QDateTime date = plistDateFromSeconds(t.toDouble());
            if (!date.isValid()) return fail(QStringLiteral("date out of range"));
            *out = date;
            return true;
        }
        if (className == QLatin1String("NSData") || className == QLatin1String("NSMutableData")) {
            const QVariant d = o.value(QStringLiteral("NS.data"));
            if (d.typeId() != QMetaType::QByteArray) return fail(QStringLiteral("malformed data"));
            *out = d;
            return true;
        }
        if (className == QLatin1String("NSArray") || className == QLatin1String("NSMutableArray")) {
            const QVariant refs = o.value(QStringLiteral("NS.objects"));
            if (refs.typeId() != QMetaType::QVariantList) return fail(QStringLiteral("malformed array"));
            QVariantList list;
            for (const QVariant &r : refs.toList()) {
                QVariant item;
                if (!decodeRef(r, &item, depth + 1)) return false;
                list.append(item);
            }
            *out = list;
            return true;
        }
        if (className == QLatin1String("NSDictionary") || className == QLatin1String("NSMutableDictionary")) {
            const QVariant keys = o.value(QStringLiteral("NS.keys"));
            const QVariant values = o.value(QStringLiteral("NS.objects"));
            if (keys.typeId() != QMetaType::QVariantList || values.typeId() != QMetaType::QVariantList)
                return fail(QStringLiteral("malformed dictionary"));
            const QVariantList keyRefs = keys.toList(), valueRefs = values.toList();
            // Keys and values belong together by position, so lists of different lengths cannot be
            // matched.
            if (keyRefs.size() != valueRefs.size()) return fail(QStringLiteral("malformed dictionary"));
            QVariantMap map;
            for (qsizetype i = 0; i < keyRefs.size(); ++i) {
                QVariant k, v;
                if (!decodeRef(keyRefs.at(i), &k, depth + 1) || !decodeRef(valueRefs.at(i), &v, depth + 1)) return false;
                // Tested after both sides have been decoded, so an error in the value is reported
                // before this one. A nil key ends here as well, being no text.
                if (k.typeId() != QMetaType::QString) return fail(QStringLiteral("dictionary key is no text"));
                map.insert(k.toString(), v);
            }
            *out = map;
            return true;
        }
        // The set holds the root's class and those the caller named. Another class makes the whole
        // archive fail, even deep inside it.
        if (!m_allowed.contains(className)) return fail(QStringLiteral("class %1 is not allowed here").arg(className));
        KeyedObject obj;
        obj.className = className;
        // The map is sorted by key, so fields are decoded in that order and not in the order of
        // the file. It decides which of several errors is reported, and the decoder under test has
        // to follow it.
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            if (it.key() == kClass) continue;
            QVariant value;
            qint64 ignored;
            if (isUID(it.value(), &ignored)) {
                if (!decodeRef(it.value(), &value, depth + 1)) return false;
            } else {
                // Primitive fields (integers, reals, booleans) are stored inline.
                value = it.value();
                // Texts, data, dates, lists and other dictionaries may not stand inline; as field
                // values they have to be reached through a reference.
                if (value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Bool)
                    return fail(QStringLiteral("unexpected inline value"));
            }
            obj.fields.insert(it.key(), value);
        }
        *out = QVariant::fromValue(obj);
        return true;
    }

    QString error() const { return m_error; }

private:
    bool fail(const QString &e)
    {
        if (m_error.isEmpty()) m_error = e;
        return false;
    }

    QVariantList m_objects;
    QSet<QString> m_allowed;
    qint64 m_budget;
    qint64 m_decoded = 0;
    QString m_error;
};

// Checks the frame of the archive from the outside in: property list, archiver, object list, root.
// The order matters, because the error texts are compared and an archive with several faults must
// name the same one on both sides.
std::optional<KeyedObject> unarchive(const QByteArray &data, const QString &rootClass, const QSet<QString> &allowedClasses,
                                     QString *error)
{
    auto fail = [error](const QString &e) -> std::optional<KeyedObject> {
        if (error) *error = e;
        return std::nullopt;
    };
    QString plistError;
    const QVariant v = plistFromData(data, &plistError);
    if (v.typeId() != QMetaType::QVariantMap) return fail(plistError.isEmpty() ? QStringLiteral("not an archive") : plistError);
    const QVariantMap plist = v.toMap();
    if (plist.value(QStringLiteral("$archiver")).toString() != QLatin1String("NSKeyedArchiver"))
        return fail(QStringLiteral("not a keyed archive"));
    const QVariant objects = plist.value(QStringLiteral("$objects"));
    if (objects.typeId() != QMetaType::QVariantList || objects.toList().isEmpty()) return fail(QStringLiteral("archive without objects"));
    // If "$top" is missing or no dictionary, the result is an invalid value, which decodeRef()
    // then reports as no reference.
    const QVariant root = plist.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root"));
    QSet<QString> allowed = allowedClasses;
    allowed.insert(rootClass);
    Decoder dec(objects.toList(), allowed, plistNodeBudget(data.size()));
    QVariant decoded;
    if (!dec.decodeRef(root, &decoded, 0)) return fail(dec.error());
    // A nil root, or one of a built-in class such as NSString, decodes without an error but is no
    // KeyedObject.
    if (!isKeyedObject(decoded)) return fail(QStringLiteral("archive root is no object"));
    KeyedObject obj = decoded.value<KeyedObject>();
    // Needed beside the decoder's own check: a class that is allowed inside the archive would
    // otherwise be accepted as its root.
    if (obj.className != rootClass) return fail(QStringLiteral("archive root is of class %1, not %2").arg(obj.className, rootClass));
    return obj;
}

} // namespace reference

// Values compared by kind and content (QVariant's own == converts between number
// kinds); NaN equals NaN.
bool same(const QVariant &a, const QVariant &b)
{
    // Tells an integer 1 from a real 1.0 and from true, which a comparison by value could treat as
    // equal.
    if (a.userType() != b.userType()) return false;
    if (!a.isValid()) return true;
    if (a.userType() == qMetaTypeId<KeyedObject>()) {
        const KeyedObject x = a.value<KeyedObject>(), y = b.value<KeyedObject>();
        return x.className == y.className && same(QVariant(x.fields), QVariant(y.fields));
    }
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        // Compares the bits, so 0.0 and -0.0 count as different. NaN is dealt with first, as its
        // bits may vary.
        return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0;
    }
    case QMetaType::QString: {
        const QString x = a.toString(), y = b.toString();
        // Qt's == takes a null text and an empty one for equal; here the two must match in that
        // respect too.
        return x == y && x.isNull() == y.isNull();
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size()) return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!same(x.at(i), y.at(i))) return false;
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        // With equal key lists, each lookup below finds its entry, and a missing key cannot pass
        // as a nil value.
        if (x.keys() != y.keys()) return false;
        for (auto it = x.constBegin(); it != x.constEnd(); ++it)
            if (!same(it.value(), y.value(it.key()))) return false;
        return true;
    }
    default:
        return a == b;
    }
}

// A binary property list written object by object, so that it can hold what no
// writer makes: repeated keys, UTF-16 texts of ASCII, sets, shared and unused objects.
class Bplist {
public:
    // Like the other adding methods it answers the object's number in the file, by which arrays
    // and dictionaries refer to it. The bytes are not checked, so "\xe9" can be written as ASCII.
    int ascii(const QByteArray &s) { return add(head(0x5, quint64(s.size())) + s); }
    int utf16(const QString &s)
    {
        QByteArray b = head(0x6, quint64(s.size()));
        for (QChar c : s) b += char(c.unicode() >> 8), b += char(c.unicode() & 0xFF);
        return add(b);
    }
    // Uses the 8-byte form whatever the value, so changing a number does not change the size of
    // the file.
    int integer(qint64 v) { return add(QByteArray(1, char(0x13)) + be(quint64(v), 8)); }
    int real(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        return add(QByteArray(1, char(0x23)) + be(bits, 8));
    }
    int boolean(bool v) { return add(QByteArray(1, char(v ? 0x09 : 0x08))); }
    int date(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        return add(QByteArray(1, char(0x33)) + be(bits, 8));
    }
    int data(const QByteArray &d) { return add(head(0x4, quint64(d.size())) + d); }
    // Writes a reference of a keyed archive. Mind the two numberings: v is a place in the
    // archive's object list, while the result is the number of the new object in the file.
    int uid(quint64 v) { return add(QByteArray(1, char(0x87)) + be(v, 8)); }
    int array(const std::vector<int> &items, bool set = false)
    {
        QByteArray b = head(set ? 0xC : 0xA, items.size());
        // References take two bytes, so a file built here must stay below 65536 objects.
        for (int i : items) b += be(quint64(i), 2);
        return add(b);
    }
    // Writes all keys and then all values. Repeated keys stay as they are given, which is what
    // several cases need.
    int dict(const std::vector<std::pair<int, int>> &entries)
    {
        QByteArray b = head(0xD, entries.size());
        for (const auto &e : entries) b += be(quint64(e.first), 2);
        for (const auto &e : entries) b += be(quint64(e.second), 2);
        return add(b);
    }
    // A placeholder filled in later (for objects that refer to later ones).
    int reserve() { return add(QByteArray()); }
    // Copies the bytes of one object over another. The source stays in the file as an object that
    // nothing refers to.
    void set(int index, int from) { m_objects[std::size_t(index)] = m_objects[std::size_t(from)]; }

    // Puts the file together: header, objects, offset table and trailer, with object `top` as the
    // outermost one.
    QByteArray bytes(int top) const
    {
        QByteArray out("bplist00");
        std::vector<quint64> offsets;
        for (const QByteArray &o : m_objects) {
            // Noted before the object is appended, so it is the place where the object starts.
            offsets.push_back(quint64(out.size()));
            out += o;
        }
        const quint64 tableAt = quint64(out.size());
        // Four bytes per offset and two per reference; the two single bytes below tell the reader
        // so.
        for (quint64 o : offsets) out += be(o, 4);
        // The first six bytes of the trailer, which the reference reader skips.
        out += QByteArray(6, '\0');
        out += char(4);
        out += char(2);
        out += be(m_objects.size(), 8) + be(quint64(top), 8) + be(tableAt, 8);
        return out;
    }

private:
    // Writes the highest byte first, the reverse of unsignedAt(): be(258, 2) gives the bytes 01
    // 02.
    static QByteArray be(quint64 v, int width)
    {
        QByteArray b;
        for (int i = width - 1; i >= 0; --i) b += char((v >> (8 * i)) & 0xFF);
        return b;
    }
    static QByteArray head(int kind, quint64 count)
    {
        // Sizes up to 14 fit into the marker: kind 5 with 3 letters is 0x53. From 15 on an 8-byte
        // integer follows, so that 300 letters begin with 5F 13 and then the number 300.
        if (count < 15) return QByteArray(1, char(kind << 4 | int(count)));
        return QByteArray(1, char(kind << 4 | 0xF)) + char(0x13) + be(count, 8);
    }
    int add(const QByteArray &o)
    {
        m_objects.push_back(o);
        return int(m_objects.size()) - 1;
    }
    std::vector<QByteArray> m_objects;
};

// A keyed archive written by hand: `objects(b, list)` adds the archive's objects
// to `list` ("$null" is first) and answers the root's reference.
struct ArchiveParts {
    // This and the next two are object numbers in the file; -1 asks for the default.
    int archiver = -1;      // "$archiver"'s value, default "NSKeyedArchiver"
    int top = -1;           // "$top"'s value, default { root = <the root> }
    int objects = -1;       // "$objects"'s value, default the list
    // Written after the standard entries, so a repeated key such as "$archiver" overrides the
    // standard one.
    std::vector<std::pair<int, int>> extra;   // further entries of the top dictionary
};
QByteArray handArchive(const std::function<int(Bplist &, std::vector<int> &, ArchiveParts &)> &objects)
{
    Bplist b;
    // Holds numbers of file objects. The position in this list is what a UID refers to, so "$null"
    // has to be at 0.
    std::vector<int> list{b.ascii("$null")};
    ArchiveParts parts;
    // Called before the frame is written: it fills the list that becomes "$objects", and it may
    // replace parts of the frame.
    const int root = objects(b, list, parts);
    const int archiver = parts.archiver >= 0 ? parts.archiver : b.ascii("NSKeyedArchiver");
    const int top = parts.top >= 0 ? parts.top : b.dict({{b.ascii("root"), root}});
    const int objs = parts.objects >= 0 ? parts.objects : b.array(list);
    std::vector<std::pair<int, int>> entries{{b.ascii("$archiver"), archiver}, {b.ascii("$version"), b.integer(100000)},
                                             {b.ascii("$top"), top}, {b.ascii("$objects"), objs}};
    entries.insert(entries.end(), parts.extra.begin(), parts.extra.end());
    return b.bytes(b.dict(entries));
}

// The class dictionary of `name` (its name object made by `nameObject`).
int classOf(Bplist &b, std::vector<int> &list, int nameObject)
{
    // "$classes" is written as real archives have it; the reference decoder reads just
    // "$classname".
    list.push_back(b.dict({{b.ascii("$classname"), nameObject}, {b.ascii("$classes"), b.array({nameObject})}}));
    // Answers the position in the archive's list and not a file object; callers wrap it in b.uid()
    // to refer to it.
    return int(list.size()) - 1;
}
int classOf(Bplist &b, std::vector<int> &list, const char *name) { return classOf(b, list, b.ascii(name)); }

// A "Thing" whose fields are `fields` (key object, value object), its "$class" last.
int thing(Bplist &b, std::vector<int> &list, std::vector<std::pair<int, int>> fields, const char *className = "Thing")
{
    const int cls = classOf(b, list, className);
    // The class comes after the fields, so a decoder cannot count on meeting it first.
    fields.push_back({b.ascii("$class"), b.uid(quint64(cls))});
    list.push_back(b.dict(fields));
    // The object was appended last, so its position is the size less one. The result is a UID
    // object, ready to be used as a root or as a field.
    return b.uid(list.size() - 1);
}

// Appends a value object to the archive's list and answers a UID of it.
int put(Bplist &b, std::vector<int> &list, int object)
{
    list.push_back(object);
    // Answers the reference and not the value, so the result can be a field directly. Passing
    // `object` itself would store it inline.
    return b.uid(list.size() - 1);
}

// An object of a built-in class ("NSArray" ...) with the given fields.
int builtIn(Bplist &b, std::vector<int> &list, const char *className, std::vector<std::pair<int, int>> fields)
{
    // The same layout as in thing(). It is the name alone that makes the decoder treat the object
    // as built in.
    const int cls = classOf(b, list, className);
    fields.push_back({b.ascii("$class"), b.uid(quint64(cls))});
    list.push_back(b.dict(fields));
    return b.uid(list.size() - 1);
}

struct Case {
    std::string what;
    QByteArray data;
    // Many hand-made archives have a root of this class, so their cases need to give no more than
    // a name and the data.
    QString rootClass = QStringLiteral("Thing");
    QSet<QString> allowed = {};
};

// Runs one archive through both decoders in three ways: fields collected, fields handed over one
// by one and, for binary data, the bare property list. Result and error text have to agree each
// time.
void expectSameAnswers(const Case &c)
{
    // Adds the name of the case to each failure message below; the loops run so many cases that a
    // line number alone would not tell which one failed.
    SCOPED_TRACE(c.what);
    QString newError, oldError;
    const auto fresh = KeyedArchive::unarchive(c.data, c.rootClass, c.allowed, &newError);
    const auto earlier = reference::unarchive(c.data, c.rootClass, c.allowed, &oldError);
    // A fatal failure leaves just this function, so the remaining cases of the calling loop still
    // run. It has to be fatal because the values are read below.
    ASSERT_EQ(fresh.has_value(), earlier.has_value()) << newError.toStdString() << " / " << oldError.toStdString();
    EXPECT_EQ(newError, oldError);
    if (fresh) {
        EXPECT_EQ(fresh->className, earlier->className);
        EXPECT_TRUE(same(QVariant(fresh->fields), QVariant(earlier->fields)));
    }
    // The root's fields handed over one by one: the same answer, each key once and
    // in order, the same fields.
    QString handedError;
    QStringList keys;
    QVariantMap handed;
    const bool read = KeyedArchive::unarchiveRootFields(c.data, c.rootClass, c.allowed,
                                                        [&](QAnyStringView key, QVariant &&value) {
                                                            // The key comes as a view, so it is copied into
                                                            // texts of our own that remain after the call.
                                                            keys.append(key.toString());
                                                            handed.insert(key.toString(), std::move(value));
                                                        }, &handedError);
    ASSERT_EQ(read, earlier.has_value()) << handedError.toStdString();
    EXPECT_EQ(handedError, oldError);
    if (read) {
        // The keys of the map are sorted and occur once. Equal lists thus prove the order and the
        // absence of repeats, which the map `handed` could not show by itself.
        EXPECT_EQ(keys, earlier->fields.keys());
        EXPECT_TRUE(same(QVariant(handed), QVariant(earlier->fields)));
    }
    // Compares the trees directly, too. The archive decoder does not look at every object, so a
    // difference in an unused entry could otherwise stay hidden.
    if (c.data.startsWith("bplist")) {
        QString newPlistError, oldPlistError;
        const QVariant a = Platform::binaryPlistFromData(c.data, &newPlistError);
        const QVariant b = reference::binaryPlistFromData(c.data, &oldPlistError);
        EXPECT_TRUE(same(a, b));
        EXPECT_EQ(newPlistError, oldPlistError);
    }
}

// Archives like those of the source records: one-letter fields, most of them texts.
KeyedObject recordLike(const char *className, int fields, int seed)
{
    KeyedObject o;
    o.className = QString::fromLatin1(className);
    for (int i = 0; i < fields; ++i) {
        const QString key(QChar(u'a' + i));
        // The seed shifts the five kinds against the letters: with seed 0 field "a" is a text,
        // with seed 1 it is nil and "b" the integer -3.
        switch ((i + seed) % 5) {
        // An accented letter, a Chinese character and one outside the 16-bit range, so the text
        // cannot be written as ASCII and contains a surrogate pair.
        case 0: o.fields.insert(key, QStringLiteral("text %1 \u00e9\u4e2d\U0001F600").arg(i)); break;
        case 1: o.fields.insert(key, QVariant()); break;
        case 2: o.fields.insert(key, qint64(-3 * i)); break;
        case 3: o.fields.insert(key, 4.5 + i); break;
        // Odd fields hold a text that looks like a number and must stay a text; even ones hold a
        // single NUL character, which must not end the text or make it empty.
        default: o.fields.insert(key, i % 2 ? QStringLiteral("5.0") : QString(QChar(0))); break;
        }
    }
    return o;
}

// Archives made by the current writer, followed by XML and by data that is no archive. The order
// counts: the test with damaged copies picks entries 0 and 6, so new cases belong after those.
std::vector<Case> ourArchives()
{
    std::vector<Case> cases;
    cases.push_back({"App Store record", KeyedArchive::archive(recordLike("UpdateInfoMAS", 13, 0)), QStringLiteral("UpdateInfoMAS")});
    cases.push_back({"appcast record", KeyedArchive::archive(recordLike("UpdateInfoSparkle", 9, 1)), QStringLiteral("UpdateInfoSparkle")});
    cases.push_back({"cask record", KeyedArchive::archive(recordLike("UpdateInfoCask", 4, 2)), QStringLiteral("UpdateInfoCask")});
    cases.push_back({"database record", KeyedArchive::archive(recordLike("UpdateInfoDB", 6, 3)), QStringLiteral("UpdateInfoDB")});
    cases.push_back({"empty record", KeyedArchive::archive(recordLike("UpdateInfoMAS", 0, 0)), QStringLiteral("UpdateInfoMAS")});
    // The archive is in order, but its class is neither the one asked for nor an allowed one, so
    // it must be refused.
    cases.push_back({"record of another class", KeyedArchive::archive(recordLike("UpdateInfoDB", 6, 3)), QStringLiteral("UpdateInfoMAS")});

    KeyedObject rich;
    rich.className = QStringLiteral("Thing");
    rich.fields.insert(QStringLiteral("list"), QVariantList{QStringLiteral("x"), qint64(1), 2.5, true, QVariant()});
    rich.fields.insert(QStringLiteral("map"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}, {QStringLiteral("n"), QVariant()}});
    // The 123 milliseconds show whether fractions of a second come through alike.
    rich.fields.insert(QStringLiteral("date"), QDateTime::fromMSecsSinceEpoch(1765688400123, QTimeZone::utc()));
    rich.fields.insert(QStringLiteral("data"), QByteArray("\x00\x01", 2));
    rich.fields.insert(QStringLiteral("same1"), QStringLiteral("twice"));
    rich.fields.insert(QStringLiteral("same2"), QStringLiteral("twice"));
    KeyedObject inner;
    inner.className = QStringLiteral("Inner");
    inner.fields.insert(QStringLiteral("z"), qint64(7));
    rich.fields.insert(QStringLiteral("inner"), QVariant::fromValue(inner));
    const QByteArray richBytes = KeyedArchive::archive(rich);
    // Refused for the class "Inner" of one field, although the root itself is as asked.
    cases.push_back({"nested values, inner class not allowed", richBytes});
    cases.push_back({"nested values, inner class allowed", richBytes, QStringLiteral("Thing"), {QStringLiteral("Inner")}});
    // Both classes are allowed here, so everything decodes, and the last check fails: the root is
    // a "Thing" and not an "Inner".
    cases.push_back({"root of an allowed other class", richBytes, QStringLiteral("Inner"), {QStringLiteral("Thing")}});
    // The same archive in XML, and property lists that are no archives.
    const QByteArray xml = Platform::plistToData(Platform::plistFromData(richBytes), Platform::PlistFormat::XML);
    cases.push_back({"XML archive", xml, QStringLiteral("Thing"), {QStringLiteral("Inner")}});
    cases.push_back({"XML archive, class refused", xml});
    // The root's "CF$UID" is the text "1". The reference converts it to a number, reaches the
    // object at 1 and from there its class at 2, and reads a "Thing" without fields.
    cases.push_back({"XML with a text reference",
                     QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>$archiver</key><string>NSKeyedArchiver</string>"
                                "<key>$top</key><dict><key>root</key><dict><key>CF$UID</key><string>1</string></dict></dict>"
                                "<key>$objects</key><array><string>$null</string><dict><key>$class</key><dict><key>CF$UID</key>"
                                "<integer>2</integer></dict></dict><dict><key>$classname</key><string>Thing</string></dict>"
                                "</array></dict></plist>")});
    cases.push_back({"XML not a dictionary", QByteArray("<plist version=\"1.0\"><array/></plist>")});
    cases.push_back({"XML malformed", QByteArray("<plist><dict>")});
    cases.push_back({"empty", QByteArray()});
    cases.push_back({"garbage", QByteArray("bplist00garbage")});
    // With 8 + 40 = 48 bytes it is long enough to pass the size check, so it is the version in the
    // header that gets it refused.
    cases.push_back({"other binary version", QByteArray("bplist15") + QByteArray(40, '\0')});
    cases.push_back({"binary list", Platform::plistToData(QVariantList{qint64(1)}, Platform::PlistFormat::Binary)});
    return cases;
}

// Archives no ordinary writer would make, one oddity each. In the functions `b` writes the file
// objects, `l` is the archive's object list and `p` replaces parts of the frame; the result is the
// file object used as the root's reference.
std::vector<Case> handMadeArchives()
{
    std::vector<Case> c;

    // Repeated keys: the last one wins, and only it is decoded.
    c.push_back({"repeated field, last wins", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &) {
        const int bad = put(b, l, b.date(0));   // a date object in the list: would be refused
        return thing(b, l, {{b.ascii("a"), bad}, {b.ascii("b"), b.integer(1)}, {b.ascii("a"), put(b, l, b.ascii("x"))}});
    })});
    c.push_back({"repeated field, last one bad", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &) {
        // The earlier value is fine, but the later one is an inline text, so the archive must be
        // refused and not rescued by the first.
        return thing(b, l, {{b.ascii("a"), put(b, l, b.ascii("x"))}, {b.ascii("a"), b.ascii("inline")}});
    })});
    c.push_back({"fields out of order: first error by key order", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &) {
        // All three fields are bad. By key order "b" comes first, so the reference out of range is
        // reported, not the inline text of "z" that stands first in the file.
        return thing(b, l, {{b.ascii("z"), b.ascii("inline")}, {b.ascii("m"), put(b, l, b.date(0))}, {b.ascii("b"), b.uid(999)}});
    })});
    c.push_back({"fields out of order, Latin-1 and UTF-16 keys", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &) {
        // "a" occurs in both encodings and must count as one key, its last value 4 winning. Sorted
        // by character, the order is the empty key, "$class", "a", U+00E9 and U+0100.
        return thing(b, l, {{b.utf16(QString(QChar(0x100))), b.integer(1)}, {b.ascii("\xe9"), b.integer(2)},
                            {b.utf16(QStringLiteral("a")), b.integer(3)}, {b.ascii("a"), b.integer(4)}, {b.ascii(""), b.integer(5)}});
    })});
    c.push_back({"repeated $class", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &) {
        const int other = classOf(b, l, "Other");
        const int mine = classOf(b, l, "Thing");
        // The last class wins, so this is a "Thing" and is accepted, though "Other" is not
        // allowed.
        l.push_back(b.dict({{b.ascii("$class"), b.uid(quint64(other))}, {b.ascii("a"), b.integer(1)},
                            {b.ascii("$class"), b.uid(quint64(mine))}}));
        return b.uid(l.size() - 1);
    })});
    c.push_back({"repeated top keys", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &p) {
        // The later "$archiver" repairs the wrong one, but the later "$objects" holds just
        // "$null", so the root's reference points past its end.
        p.extra = {{b.ascii("$archiver"), b.ascii("NSKeyedArchiver")}, {b.ascii("$objects"), b.array({b.ascii("$null")})}};
        p.archiver = b.ascii("wrong");
        return thing(b, l, {});
    })});
    c.push_back({"UTF-16 top keys and archiver", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &p) {
        p.archiver = b.utf16(QStringLiteral("NSKeyedArchiver"));
        // The first "$class" refers to nil. thing() appends the right one in ASCII, and this must
        // override the UTF-16 key.
        const int root = thing(b, l, {{b.utf16(QStringLiteral("$class")), b.uid(0)}, {b.utf16(QStringLiteral("k")), b.integer(2)}});
        p.top = b.dict({{b.utf16(QStringLiteral("root")), root}});
        return root;
    })});
    c.push_back({"archiver as data", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &p) {
        // QVariant turns bytes into text when asked for a string, so the reference accepts this
        // archive, and the new decoder has to do the same.
        p.archiver = b.data("NSKeyedArchiver");
        return thing(b, l, {});
    })});
    // None of these equals the expected name after conversion. The last differs by a single NUL:
    // 15 letters and one more character, which may not be dropped.
    for (const auto &[what, make] : std::vector<std::pair<std::string, std::function<int(Bplist &)>>>{
             {"archiver as number", [](Bplist &b) { return b.integer(5); }},
             {"archiver as list", [](Bplist &b) { return b.array({b.ascii("NSKeyedArchiver")}); }},
             {"archiver as UID", [](Bplist &b) { return b.uid(1); }},
             {"archiver with a NUL", [](Bplist &b) { return b.ascii(QByteArray("NSKeyedArchiver\0", 16)); }},
         }) {
        // Copies `make` under its own name, since a name from a structured binding cannot be
        // captured directly in C++17.
        c.push_back({what, handArchive([make = make](Bplist &b, std::vector<int> &l, ArchiveParts &p) {
            p.archiver = make(b);
            return thing(b, l, {});
        })});
    }

    // References written as { "CF$UID" = x } dictionaries.
    for (const auto &[what, make] : std::vector<std::pair<std::string, std::function<int(Bplist &)>>>{
             {"integer", [](Bplist &b) { return b.integer(2); }},
             {"text", [](Bplist &b) { return b.ascii("2"); }},
             {"text with space", [](Bplist &b) { return b.ascii(" 2"); }},
             {"real", [](Bplist &b) { return b.real(2.7); }},
             {"boolean", [](Bplist &b) { return b.boolean(true); }},
             {"data", [](Bplist &b) { return b.data("2"); }},
             {"date", [](Bplist &b) { return b.date(2); }},
             {"list", [](Bplist &b) { return b.array({b.integer(2)}); }},
             {"UID", [](Bplist &b) { return b.uid(2); }},
             {"nested dictionary", [](Bplist &b) { return b.dict({{b.ascii("CF$UID"), b.integer(2)}}); }},
         }) {
        c.push_back({"CF$UID dictionary holding " + what, handArchive([make = make](Bplist &b, std::vector<int> &l, ArchiveParts &) {
            const int value = put(b, l, b.ascii("two"));   // at 1
            // The positions make the outcomes differ: a reference to 2 meets this class
            // dictionary, which has no "$class" and is refused; 1 gives the text "two"; 0, from
            // values that are no numbers, gives nil and is accepted.
            const int cls = classOf(b, l, "Thing");         // at 2
            const int ref = b.dict({{b.ascii("CF$UID"), make(b)}});
            l.push_back(b.dict({{b.ascii("a"), ref}, {b.ascii("b"), value}, {b.ascii("$class"), b.uid(quint64(cls))}}));
            // The root's own reference is written as a dictionary as well, with its key in UTF-16.
            return b.dict({{b.utf16(QStringLiteral("CF$UID")), b.integer(qint64(l.size()) - 1)}});
        })});
    }
    c.push_back({"CF$UID repeated, and with another key", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &) {
        const int s = put(b, l, b.ascii("s"));
        // The repeat leaves one key in the map, with the value 1, so it is still a reference, and
        // it leads to the text "s".
        const int twice = b.dict({{b.ascii("CF$UID"), b.integer(99)}, {b.ascii("CF$UID"), b.integer(1)}});
        const int cls = classOf(b, l, "Thing");
        l.push_back(b.dict({{b.ascii("a"), twice}, {b.ascii("c"), s},
                            {b.ascii("$class"), b.dict({{b.ascii("CF$UID"), b.integer(cls)}})}}));
        // Taken before the next object is appended. That one lies in the list, but no reference
        // leads to it, so its odd field must not matter.
        const int root = b.uid(l.size() - 1);
        l.push_back(b.dict({{b.ascii("a"), b.dict({{b.ascii("CF$UID"), b.integer(1)}, {b.ascii("x"), b.integer(1)}})},
                            {b.ascii("$class"), b.uid(quint64(cls))}}));
        return root;
    })});
    c.push_back({"CF$UID dictionary that is no reference", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &) {
        const int cls = classOf(b, l, "Thing");
        // The second key makes this an ordinary dictionary. As a field value it stands inline and
        // is refused.
        l.push_back(b.dict({{b.ascii("a"), b.dict({{b.ascii("CF$UID"), b.integer(1)}, {b.ascii("x"), b.integer(1)}})},
                            {b.ascii("$class"), b.uid(quint64(cls))}}));
        return b.uid(l.size() - 1);
    })});

    // Class names.
    for (const auto &[what, make] : std::vector<std::pair<std::string, std::function<int(Bplist &)>>>{
             {"UTF-16 name", [](Bplist &b) { return b.utf16(QStringLiteral("Thing")); }},
             {"empty name", [](Bplist &b) { return b.ascii(""); }},
             {"name as number", [](Bplist &b) { return b.integer(5); }},
             {"name as real", [](Bplist &b) { return b.real(0.5); }},
             {"name as boolean", [](Bplist &b) { return b.boolean(false); }},
             {"name as data", [](Bplist &b) { return b.data("Thing"); }},
             {"name as date", [](Bplist &b) { return b.date(1); }},
             {"name as list", [](Bplist &b) { return b.array({b.ascii("Thing")}); }},
             {"name as UID", [](Bplist &b) { return b.uid(1); }},
             {"UTF-16 NSString", [](Bplist &b) { return b.utf16(QStringLiteral("NSString")); }},
             {"NSString with a NUL", [](Bplist &b) { return b.ascii(QByteArray("NSString\0", 9)); }},
         }) {
        // The names "5" and "false" are allowed at the end of this case because the number 5 and
        // the boolean convert to them. The decoder then gets past the class check and on to the
        // field.
        c.push_back({"class " + what, handArchive([make = make](Bplist &b, std::vector<int> &l, ArchiveParts &) {
            const int cls = classOf(b, l, make(b));
            // For NSString this inline text is the content; for any other class it is an inline
            // text in a field, which is refused.
            l.push_back(b.dict({{b.ascii("NS.string"), b.ascii("s")}, {b.ascii("$class"), b.uid(quint64(cls))}}));
            return b.uid(l.size() - 1);
        }), QStringLiteral("Thing"), {QStringLiteral("5"), QStringLiteral("false")}});
    }
    // Each function makes the object that stands as "$class". In the third, 64 set bits become the
    // signed index -1.
    for (const auto &[what, cls] : std::vector<std::pair<std::string, std::function<int(Bplist &, std::vector<int> &)>>>{
             {"class reference 0", [](Bplist &b, std::vector<int> &) { return b.uid(0); }},
             {"class reference out of range", [](Bplist &b, std::vector<int> &) { return b.uid(500); }},
             {"class reference negative", [](Bplist &b, std::vector<int> &) { return b.uid(~quint64(0)); }},
             {"class object a text", [](Bplist &b, std::vector<int> &l) { return put(b, l, b.ascii("Thing")); }},
             {"class object a UID", [](Bplist &b, std::vector<int> &l) { return put(b, l, b.uid(1)); }},
             {"class as inline text", [](Bplist &b, std::vector<int> &) { return b.ascii("Thing"); }},
         }) {
        c.push_back({what, handArchive([cls = cls](Bplist &b, std::vector<int> &l, ArchiveParts &) {
            const int ref = cls(b, l);
            l.push_back(b.dict({{b.ascii("a"), b.integer(1)}, {b.ascii("$class"), ref}}));
            return b.uid(l.size() - 1);
        })});
    }
    c.push_back({"foreign class inside", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &) {
        const int inner = builtIn(b, l, "Foreign", {{b.ascii("x"), b.integer(1)}});
        return thing(b, l, {{b.ascii("f"), inner}});
    })});
    c.push_back({"root is a built-in value", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &) {
        // Decodes to the text "s" without trouble, but a text cannot be the root.
        return builtIn(b, l, "NSMutableString", {{b.ascii("NS.string"), b.ascii("s")}});
    })});

    // Inline values and the kinds of the objects of the list.
    for (const auto &[what, make] : std::vector<std::pair<std::string, std::function<int(Bplist &)>>>{
             {"inline integer", [](Bplist &b) { return b.integer(-5); }},
             {"inline real", [](Bplist &b) { return b.real(-0.0); }},
             {"inline boolean", [](Bplist &b) { return b.boolean(true); }},
             {"inline text", [](Bplist &b) { return b.ascii("s"); }},
             {"inline UTF-16 text", [](Bplist &b) { return b.utf16(QStringLiteral("s")); }},
             {"inline data", [](Bplist &b) { return b.data("d"); }},
             {"inline date", [](Bplist &b) { return b.date(3); }},
             {"inline list", [](Bplist &b) { return b.array({}); }},
             {"inline dictionary", [](Bplist &b) { return b.dict({}); }},
         }) {
        c.push_back({what, handArchive([make = make](Bplist &b, std::vector<int> &l, ArchiveParts &) {
            // The value itself becomes the field, without put(). Numbers and booleans may stand
            // there; the other kinds are refused.
            return thing(b, l, {{b.ascii("a"), make(b)}});
        })});
    }
    for (const auto &[what, make] : std::vector<std::pair<std::string, std::function<int(Bplist &)>>>{
             {"listed integer", [](Bplist &b) { return b.integer(std::numeric_limits<qint64>::min()); }},
             {"listed real", [](Bplist &b) { return b.real(std::numeric_limits<double>::quiet_NaN()); }},
             {"listed boolean", [](Bplist &b) { return b.boolean(false); }},
             {"listed empty text", [](Bplist &b) { return b.ascii(""); }},
             {"listed empty UTF-16 text", [](Bplist &b) { return b.utf16(QString()); }},
             {"listed one-letter text", [](Bplist &b) { return b.ascii("\xff"); }},
             {"listed long text", [](Bplist &b) { return b.ascii(QByteArray(300, 'x')); }},
             {"listed data", [](Bplist &b) { return b.data(QByteArray()); }},
             {"listed date", [](Bplist &b) { return b.date(3); }},
             {"listed list", [](Bplist &b) { return b.array({}); }},
             {"listed set", [](Bplist &b) { return b.array({}, true); }},
             {"listed UID", [](Bplist &b) { return b.uid(0); }},
             {"listed dictionary without class", [](Bplist &b) { return b.dict({{b.ascii("a"), b.integer(1)}}); }},
         }) {
        c.push_back({what, handArchive([make = make](Bplist &b, std::vector<int> &l, ArchiveParts &) {
            // The same question for values in the object list: here texts and data are fine, while
            // dates, lists, sets and dictionaries without a class are refused.
            return thing(b, l, {{b.ascii("a"), put(b, l, make(b))}});
        })});
    }

    // Built-in classes, well and badly formed.
    c.push_back({"built-in classes", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &) {
        const int s = builtIn(b, l, "NSString", {{b.ascii("NS.string"), b.utf16(QStringLiteral("\u00e9t\u00e9"))}});
        const int d = builtIn(b, l, "NSMutableData", {{b.ascii("NS.data"), b.data("xyz")}});
        const int t1 = builtIn(b, l, "NSDate", {{b.ascii("NS.time"), b.integer(-20)}});
        // 1.0005 seconds lies halfway between two milliseconds, so a difference in rounding would
        // show.
        const int t2 = builtIn(b, l, "NSDate", {{b.ascii("NS.time"), b.real(1.0005)}});
        const int key = put(b, l, b.ascii("k"));
        // One key used twice, in a set instead of an array: both are read as a list, and the
        // second value, the data, wins.
        const int dict = builtIn(b, l, "NSMutableDictionary",
                                 {{b.ascii("NS.keys"), b.array({key, key}, true)}, {b.ascii("NS.objects"), b.array({s, d})}});
        const int list = builtIn(b, l, "NSMutableArray", {{b.ascii("NS.objects"), b.array({s, b.uid(0), t1, t2, dict})}});
        // The dictionary is reached through the list and directly. It has to come out complete in
        // both places.
        return thing(b, l, {{b.ascii("l"), list}, {b.ascii("d"), dict}});
    })});
    for (const auto &[what, make] : std::vector<std::pair<std::string, std::function<int(Bplist &, std::vector<int> &)>>>{
             {"NSString without text", [](Bplist &b, std::vector<int> &l) { return builtIn(b, l, "NSString", {{b.ascii("NS.string"), b.integer(1)}}); }},
             {"NSString empty", [](Bplist &b, std::vector<int> &l) { return builtIn(b, l, "NSString", {}); }},
             {"NSDate with text", [](Bplist &b, std::vector<int> &l) { return builtIn(b, l, "NSDate", {{b.ascii("NS.time"), b.ascii("1")}}); }},
             {"NSDate far away", [](Bplist &b, std::vector<int> &l) { return builtIn(b, l, "NSDate", {{b.ascii("NS.time"), b.real(1e15)}}); }},
             {"NSDate NaN", [](Bplist &b, std::vector<int> &l) { return builtIn(b, l, "NSDate", {{b.ascii("NS.time"), b.real(std::nan(""))}}); }},
             {"NSData with text", [](Bplist &b, std::vector<int> &l) { return builtIn(b, l, "NSData", {{b.ascii("NS.data"), b.ascii("x")}}); }},
             {"NSArray with a dictionary", [](Bplist &b, std::vector<int> &l) { return builtIn(b, l, "NSArray", {{b.ascii("NS.objects"), b.dict({})}}); }},
             {"NSArray with an inline item", [](Bplist &b, std::vector<int> &l) { return builtIn(b, l, "NSArray", {{b.ascii("NS.objects"), b.array({b.integer(1)})}}); }},
             {"NSDictionary of unequal lists", [](Bplist &b, std::vector<int> &l) {
                  return builtIn(b, l, "NSDictionary", {{b.ascii("NS.keys"), b.array({b.uid(0)})}, {b.ascii("NS.objects"), b.array({})}}); }},
             {"NSDictionary with a number key", [](Bplist &b, std::vector<int> &l) {
                  const int k = put(b, l, b.integer(1));
                  return builtIn(b, l, "NSDictionary", {{b.ascii("NS.keys"), b.array({k})}, {b.ascii("NS.objects"), b.array({k})}}); }},
             {"NSDictionary with a nil key", [](Bplist &b, std::vector<int> &l) {
                  return builtIn(b, l, "NSDictionary", {{b.ascii("NS.keys"), b.array({b.uid(0)})}, {b.ascii("NS.objects"), b.array({b.uid(0)})}}); }},
             {"NSDictionary without keys", [](Bplist &b, std::vector<int> &l) { return builtIn(b, l, "NSDictionary", {{b.ascii("NS.objects"), b.array({})}}); }},
         }) {
        // The broken object sits in a field and not at the root, so its error has to find its way
        // up through the object around it.
        c.push_back({what, handArchive([make = make](Bplist &b, std::vector<int> &l, ArchiveParts &) {
            return thing(b, l, {{b.ascii("a"), make(b, l)}});
        })});
    }

    // The frame of the archive.
    c.push_back({"objects as a set", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &p) {
        const int root = thing(b, l, {{b.ascii("a"), b.integer(1)}});
        // Arrays and sets read alike, so this archive is accepted.
        p.objects = b.array(l, true);
        return root;
    })});
    c.push_back({"objects empty", handArchive([](Bplist &b, std::vector<int> &, ArchiveParts &p) {
        p.objects = b.array({});
        return b.uid(1);
    })});
    c.push_back({"objects a dictionary", handArchive([](Bplist &b, std::vector<int> &, ArchiveParts &p) {
        p.objects = b.dict({});
        return b.uid(1);
    })});
    c.push_back({"top a UID", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &p) {
        // A UID reads as a dictionary with the key "CF$UID". It thus passes as "$top" but has no
        // "root".
        p.top = b.uid(1);
        return thing(b, l, {});
    })});
    c.push_back({"root missing", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &p) {
        p.top = b.dict({});
        return thing(b, l, {});
    })});
    c.push_back({"root an integer", handArchive([](Bplist &, std::vector<int> &, ArchiveParts &) { return 0; })});
    // A valid reference, but nil decodes to an invalid value, which is no object.
    c.push_back({"root nil", handArchive([](Bplist &b, std::vector<int> &, ArchiveParts &) { return b.uid(0); })});
    // Read as a dictionary, the UID gets past the first check and fails for lack of an archiver,
    // while the bare text of the next case already fails as no archive.
    c.push_back({"top-level UID", [] { Bplist b; return b.bytes(b.uid(3)); }()});
    c.push_back({"top-level text", [] { Bplist b; return b.bytes(b.ascii("NSKeyedArchiver")); }()});

    // Bad dates anywhere in the property list refuse it; unreachable objects do not count.
    c.push_back({"bad date in an unused list entry", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &) {
        // No field refers to this date, but "$objects" contains it, so reading the property list
        // meets it and refuses the file.
        put(b, l, b.date(1e300));
        return thing(b, l, {});
    })});
    c.push_back({"NaN date beside the archive", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &p) {
        p.extra = {{b.ascii("$extra"), b.date(std::nan(""))}};
        return thing(b, l, {});
    })});
    c.push_back({"bad date unreachable", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &) {
        // Neither this date nor the integer after it is put into any container, so the reader does
        // not come across them.
        b.date(1e300);
        b.integer(1);
        return thing(b, l, {});
    })});
    c.push_back({"dates at the ends", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &p) {
        // Two dates of the property list and two archived times, all at or just past 1e14 seconds
        // before or after the reference date, so that both ways of reading dates are tried at
        // large values.
        p.extra = {{b.ascii("$d1"), b.date(1e14)}, {b.ascii("$d2"), b.date(-1e14)}};
        return thing(b, l, {{b.ascii("a"), builtIn(b, l, "NSDate", {{b.ascii("NS.time"), b.real(-1e14)}})},
                            {b.ascii("b"), builtIn(b, l, "NSDate", {{b.ascii("NS.time"), b.real(1.0000001e14)}})}});
    })});
    c.push_back({"a list holding itself", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &p) {
        // An array needs the number of its item before it exists itself. So a place is reserved,
        // an array holding that place is written, and its bytes are copied into the place, which
        // then contains itself.
        const int self = b.reserve();
        const int filled = b.array({self});
        b.set(self, filled);
        p.extra = {{b.ascii("$loop"), self}};
        return thing(b, l, {});
    })});
    c.push_back({"a number as a key", handArchive([](Bplist &b, std::vector<int> &l, ArchiveParts &p) {
        p.extra = {{b.integer(1), b.integer(1)}};
        return thing(b, l, {});
    })});
    return c;
}

// Objects shared by many containers, around the budgets: `levels` arrays each
// holding the next `width` times, `nils` further fields of nothing, and `padding`
// bytes of data beside them.
QByteArray sharedArchive(int levels, int width, int padding, int nils = 0)
{
    return handArchive([=](Bplist &b, std::vector<int> &l, ArchiveParts &p) {
        int next = put(b, l, b.ascii("x"));
        // Every level multiplies the count by `width`, while the file grows by one small object
        // with its class: 4 levels of 8 lead to the text 8 * 8 * 8 * 8 = 4096 times.
        for (int i = 0; i < levels; ++i) next = builtIn(b, l, "NSArray", {{b.ascii("NS.objects"), b.array(std::vector<int>(std::size_t(width), next))}});
        // The padding has to be reachable in the file, but it stays outside the archive's objects:
        // it enlarges the file, and with it the budget, without adding to the decoded values.
        p.extra = {{b.ascii("$pad"), b.data(QByteArray(padding, 'p'))}};
        std::vector<std::pair<int, int>> fields{{b.ascii("a"), next}};
        // The keys go on from "b", so they do not collide with "a", and each refers to nil.
        for (int i = 0; i < nils; ++i) fields.push_back({b.ascii(QByteArray(1, char('b' + i))), b.uid(0)});
        return thing(b, l, fields);
    });
}

// Nested containers: a chain of `depth` arrays (or archived arrays).
QByteArray nestedPlist(int depth)
{
    Bplist b;
    int next = b.integer(1);
    for (int i = 0; i < depth; ++i) next = b.array({next});
    return b.bytes(b.array({b.array({next}), next}));   // the chain reached at two depths
}
QByteArray nestedArchive(int depth)
{
    return handArchive([=](Bplist &b, std::vector<int> &l, ArchiveParts &) {
        int next = put(b, l, b.ascii("x"));
        // A chain without any sharing: "x" ends up at depth + 1, as the root is at 0 and the
        // outermost array at 1.
        for (int i = 0; i < depth; ++i) next = builtIn(b, l, "NSArray", {{b.ascii("NS.objects"), b.array({next})}});
        return thing(b, l, {{b.ascii("a"), next}});
    });
}

} // namespace

TEST(KeyedArchiveReference, OurArchivesReadAsBefore)
{
    for (const Case &c : ourArchives()) expectSameAnswers(c);
}

TEST(KeyedArchiveReference, OddArchivesReadAsBefore)
{
    for (const Case &c : handMadeArchives()) expectSameAnswers(c);
}

TEST(KeyedArchiveReference, SharedObjectsAtTheBudgetsReadAsBefore)
{
    // The archive decodes to `count` values (each array once per appearance, the
    // root and its nil fields included). Padding moves the budget by four values a
    // byte and each nil field the count by one, so the two meet exactly somewhere.
    constexpr int levels = 4, width = 8;
    // Starts with the text and adds one array around eight copies per level: 1, 9, 73, 585, 4681.
    // With the root and no nil fields the count is 4682.
    qint64 arrays = 1;
    for (int i = 0; i < levels; ++i) arrays = 1 + width * arrays;
    int accepted = 0, refused = 0;
    for (int nils = 0; nils < 4; ++nils) {
        const qint64 count = 1 + arrays + nils;
        // The size without padding, measured at 100 bytes of it. Each further byte of padding then
        // adds exactly one byte to the file.
        const qint64 base = sharedArchive(levels, width, 100, nils).size() - 100;
        // Solves count = 64 + 4 * size for the padding. With 2 nil fields the count is 4684, which
        // a file of 1155 bytes meets exactly: 64 + 4620.
        const qint64 padding = (count - 64) / 4 - base;
        // From 15 bytes on, the size of the padding is written in the long form, as it was at 100.
        // Below that the file would shrink by more than the padding, and the calculation would be
        // wrong.
        ASSERT_GT(padding, 20);
        // Two bytes to either side, so that each count is tried below and above the limit.
        for (qint64 p = padding - 2; p <= padding + 2; ++p) {
            const QByteArray data = sharedArchive(levels, width, int(p), nils);
            ASSERT_EQ(data.size(), base + p);
            expectSameAnswers({"shared " + std::to_string(nils) + "/" + std::to_string(p), data});
            // Exactly the budget is still read; one more is not.
            const bool read = KeyedArchive::unarchive(data, QStringLiteral("Thing")).has_value();
            // Ties the result to the budget itself. Comparing the two decoders alone would not
            // notice if both were wrong in the same way.
            EXPECT_EQ(read, count <= plistNodeBudget(data.size())) << count << " " << data.size();
            (read ? accepted : refused)++;
        }
    }
    // Makes sure that the loop really crossed the limit and did not stay on one side of it.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
    // The property list's own budget, counted over the same sharing.
    for (int deeper = 8; deeper <= 14; ++deeper) expectSameAnswers({"plist sharing " + std::to_string(deeper), sharedArchive(deeper, 2, 0)});
}

TEST(KeyedArchiveReference, NestingAtTheLimitsReadsAsBefore)
{
    // nestedPlist() puts the chain inside two more arrays, so the deepest item lies at depth + 2.
    // Up to kMaxPlistDepth - 2 the list is read, and from kMaxPlistDepth - 1 on it is refused; the
    // loop covers both.
    for (int depth = kMaxPlistDepth - 3; depth <= kMaxPlistDepth + 1; ++depth) {
        QString newError, oldError;
        const QByteArray data = nestedPlist(depth);
        EXPECT_TRUE(same(Platform::binaryPlistFromData(data, &newError), reference::binaryPlistFromData(data, &oldError))) << depth;
        EXPECT_EQ(newError, oldError) << depth;
    }
    // Sharing within the property list itself: `levels` arrays each holding the next twice.
    for (int levels = 6; levels <= 12; ++levels) {
        Bplist b;
        int next = b.ascii("x");
        // The nodes double with each level, from 127 at 6 levels to 8191 at 12, while the file
        // grows by just 9 bytes a level. Somewhere between, the budget is passed.
        for (int i = 0; i < levels; ++i) next = b.array({next, next});
        const QByteArray data = b.bytes(next);
        QString newError, oldError;
        EXPECT_TRUE(same(Platform::binaryPlistFromData(data, &newError), reference::binaryPlistFromData(data, &oldError))) << levels;
        EXPECT_EQ(newError, oldError) << levels;
    }
    // The innermost text lies one deeper than the number of arrays and may be at 64 at most: 62
    // and 63 arrays are read, 64 and more are refused.
    for (int depth = 62; depth <= 66; ++depth) expectSameAnswers({"archive depth " + std::to_string(depth), nestedArchive(depth)});
}

TEST(KeyedArchiveReference, DamagedArchivesReadAsBefore)
{
    // Every truncation and many single-byte changes of two archives.
    const std::vector<Case> ours = ourArchives();
    // Entry 0 is a flat record of texts and numbers; entry 6 is the one with nested values and the
    // inner class that is not allowed.
    for (const Case &base : {ours.at(0), ours.at(6)}) {
        // Includes the empty file. Pieces shorter than "bplist" no longer count as binary and take
        // the other way through plistFromData().
        for (qsizetype n = 0; n < base.data.size(); ++n) expectSameAnswers({base.what + " cut at " + std::to_string(n), base.data.left(n), base.rootClass, base.allowed});
        for (qsizetype at = 0; at < base.data.size(); ++at) {
            // As markers, the fixed values stand for an unsupported object, a one-byte integer and
            // a text with a separate length. The last one flips the lowest bit, which turns a
            // reference to 5 into one to 4. Where a byte already has the value, the copy is simply
            // undamaged.
            for (uchar value : {uchar(0x00), uchar(0x0F), uchar(0x10), uchar(0x5F), uchar(0xFF), uchar(base.data.at(at) ^ 0x01)}) {
                // A fresh copy each time, so every case differs from the archive in one byte at
                // most.
                QByteArray changed = base.data;
                changed[at] = char(value);
                expectSameAnswers({base.what + " byte " + std::to_string(at) + "=" + std::to_string(value), changed, base.rootClass, base.allowed});
            }
        }
    }
}
