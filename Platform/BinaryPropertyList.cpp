#include "Platform/BinaryPropertyList.h"

#include "Platform/PropertyList.h"

#include <QDateTime>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace Platform {

namespace {

// Layout: "bplist00", the objects, a table of object offsets, and a 32-byte trailer
// (offset size, reference size, object count, top object, offset-table position).
// Every object starts with a marker byte: the high four bits give its kind, the low
// four bits a size (0xF: the size follows as an integer object).
constexpr qsizetype kHeaderSize = 8;
constexpr qsizetype kTrailerSize = 32;

// A date farther than this from 2001 (about three million years) is unreadable.
constexpr double kMaxDateSeconds = 1e14;

class Reader {
public:
    explicit Reader(const QByteArray &data) : m_data(data), m_bytes(reinterpret_cast<const uchar *>(data.constData())) {}

    QVariant read(QString *error)
    {
        QVariant value;
        if (readTrailer()) {
            m_budget = plistNodeBudget(m_data.size());
            Size size;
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
        int height = 0;     // arrays and dictionaries inside one another, the object included
    };
    struct State {
        enum Step : quint8 { Unread, Reading, Read } step = Unread;
        Size size;
        QVariant value;
    };

    bool setError(const QString &message)
    {
        if (m_error.isEmpty()) m_error = message;
        return false;
    }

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
        return width == 0 || count <= quint64(m_end - at) / width;
    }

    bool readTrailer()
    {
        if (m_data.size() < kHeaderSize + 1 + kTrailerSize || std::memcmp(m_bytes, "bplist00", 8) != 0)
            return setError(QStringLiteral("malformed binary property list"));
        m_end = m_data.size() - kTrailerSize;
        const qsizetype t = m_end;
        m_offsetSize = m_bytes[t + 6];
        m_refSize = m_bytes[t + 7];
        const quint64 count = unsignedAt(t + 8, 8);
        const quint64 top = unsignedAt(t + 16, 8);
        const quint64 tableAt = unsignedAt(t + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || count == 0 || top >= count
            || tableAt < quint64(kHeaderSize) || tableAt > quint64(m_end) || !fits(qsizetype(tableAt), count, m_offsetSize))
            return setError(QStringLiteral("malformed binary property list trailer"));
        m_objectCount = qint64(count);
        m_topObject = qint64(top);
        m_tableAt = qsizetype(tableAt);
        return true;
    }

    // The offset of an object, or -1.
    qsizetype objectOffset(qint64 index) const
    {
        const quint64 offset = unsignedAt(m_tableAt + qsizetype(index) * m_offsetSize, m_offsetSize);
        return offset >= quint64(kHeaderSize) && offset < quint64(m_end) ? qsizetype(offset) : -1;
    }

    // The size in the marker at `*at`, or the integer object after it; moves *at past both.
    bool readCount(qsizetype *at, quint64 *count)
    {
        const uchar low = m_bytes[*at] & 0x0F;
        ++*at;
        if (low != 0x0F) {
            *count = low;
            return true;
        }
        if (*at >= m_end || (m_bytes[*at] & 0xF0) != 0x10) return setError(QStringLiteral("malformed object size"));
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
        parent->nodes += size.nodes;
        parent->height = qMax(parent->height, size.height + 1);   // the parent is a container
        if (parent->nodes > m_budget) return setError(QStringLiteral("binary property list expands to too many objects"));
        return true;
    }

    // `depth`: the arrays and dictionaries around the object.
    bool decode(qint64 index, int depth, QVariant *out, Size *size)
    {
        // Only objects reached get a state (the offset table may be far longer than
        // what the file uses); the map's elements stay in place while it grows.
        State &state = m_state[index];
        if (state.step == State::Reading) return setError(QStringLiteral("object contains itself"));
        if (state.step == State::Unread) {
            if (depth > kMaxPlistDepth) return setError(QStringLiteral("property list nested too deeply"));
            state.step = State::Reading;
            Size own{1, 0};
            QVariant value;
            if (!decodeObject(index, depth, &value, &own)) return false;
            state.step = State::Read;
            state.size = own;
            state.value = std::move(value);
        }
        if (depth + state.size.height > kMaxPlistDepth) return setError(QStringLiteral("property list nested too deeply"));
        *out = state.value;
        *size = state.size;
        return true;
    }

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
            if (marker == 0x08 || marker == 0x09) {
                *out = QVariant(marker == 0x09);
                return true;
            }
            return setError(QStringLiteral("unsupported object in binary property list"));
        case 0x1: {
            // 1, 2 and 4 bytes are unsigned, 8 bytes signed; of 16 bytes the low 8 hold the value.
            if (low > 4) return setError(QStringLiteral("malformed integer"));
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
            if (marker != 0x33 || !fits(at, 1, 8)) return setError(QStringLiteral("malformed date"));
            const quint64 bits = unsignedAt(at, 8);
            double seconds;
            std::memcpy(&seconds, &bits, 8);
            const QDateTime date = plistDateFromSeconds(seconds);
            if (!date.isValid()) return setError(QStringLiteral("date out of range"));
            *out = QVariant(date);
            return true;
        }
        case 0x4: {
            quint64 length = 0;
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
            if (width > 8 || !fits(at, 1, quint64(width))) return setError(QStringLiteral("malformed UID"));
            QVariantMap m;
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
            if (count > quint64(m_end) || !fits(at, count * 2, m_refSize)) return setError(QStringLiteral("malformed dictionary"));
            size->height = 1;
            QVariantMap map;
            for (quint64 i = 0; i < count; ++i) {
                const qsizetype keyRef = at + qsizetype(i) * m_refSize;
                const quint64 keyIndex = unsignedAt(keyRef, m_refSize);
                const qsizetype keyAt = keyIndex < quint64(m_objectCount) ? objectOffset(qint64(keyIndex)) : -1;
                if (keyAt < 0) return setError(QStringLiteral("object reference out of range"));
                const uchar keyKind = m_bytes[keyAt] >> 4;
                if (keyKind != 0x5 && keyKind != 0x6) return setError(QStringLiteral("dictionary key is no text"));
                QVariant key, value;
                if (!decodeRef(keyRef, depth + 1, &key, size)
                    || !decodeRef(at + qsizetype(count + i) * m_refSize, depth + 1, &value, size))
                    return false;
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
            if (!fits(at, length, 1)) return setError(QStringLiteral("malformed text"));
            *text = QString::fromLatin1(m_data.constData() + at, qsizetype(length));
            return true;
        }
        if (!fits(at, length, 2)) return setError(QStringLiteral("malformed text"));
        text->resize(qsizetype(length));
        char16_t *units = reinterpret_cast<char16_t *>(text->data());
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
    qint64 m_budget = 0;
    std::unordered_map<qint64, State> m_state;
    QString m_error;
};

} // namespace

QVariant binaryPlistFromData(const QByteArray &data, QString *error)
{
    Reader reader(data);
    return reader.read(error);
}

QDateTime plistDateFromSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxDateSeconds) return {};
    const qint64 ms = std::llround((seconds + double(kPlistEpochOffset)) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

} // namespace Platform
