#include "Platform/BinaryPropertyList.h"

#include "Platform/PropertyList.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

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

// Per-object records are kept in a vector up to this many objects, else in a map
// of the objects reached (the offset table may be far longer than what the file
// uses, and a vector of it would cost many times the file's size).
constexpr qint64 kDenseObjects = 1 << 16;

// One-character texts of the Latin-1 range (the keys of most archived fields),
// shared as read-only data instead of allocated each time.
struct SingleCharacters {
    char16_t units[256][2];
    constexpr SingleCharacters() : units()
    {
        for (int c = 0; c < 256; ++c) units[c][0] = char16_t(c), units[c][1] = 0;
    }
};
constexpr SingleCharacters kSingleCharacters;

// Either a vector over all objects or a map of those used.
template <typename T>
class PerObject {
public:
    explicit PerObject(qint64 objectCount)
    {
        if (objectCount <= kDenseObjects) m_dense.resize(std::size_t(objectCount));
    }
    T &operator[](qint64 index) { return m_dense.empty() ? m_sparse[index] : m_dense[std::size_t(index)]; }

private:
    std::vector<T> m_dense;
    std::unordered_map<qint64, T> m_sparse;
};

} // namespace

// Shared containers already made by toVariant.
struct BinaryPlistView::Values {
    explicit Values(qint64 count) : made(count) {}
    PerObject<QVariant> made;
};

// The checking walk of validate(): every object reached from the top, in the order
// the values would be made, without making them.
struct BinaryPlistView::Walk {
    struct Size {
        qint64 nodes = 0;   // the object and everything below it, shared objects counted each time
        int height = 0;     // arrays and dictionaries inside one another, the object included
    };
    struct State {
        enum Step : quint8 { Unread, Reading, Read } step = Unread;
        Size size;
    };

    const BinaryPlistView &v;
    qint64 budget;
    PerObject<State> states;
    QString error;

    Walk(const BinaryPlistView &view) : v(view), budget(plistNodeBudget(view.m_data.size())), states(view.m_objectCount) {}

    bool setError(const QString &message)
    {
        if (error.isEmpty()) error = message;
        return false;
    }

    // True when `count` items of `width` bytes fit between `at` and the trailer.
    bool fits(qsizetype at, quint64 count, quint64 width) const
    {
        if (at < kHeaderSize || at > v.m_end) return false;
        return width == 0 || count <= quint64(v.m_end - at) / width;
    }

    // The size in the marker at `*at`, or the integer object after it; moves *at past both.
    bool readCount(qsizetype *at, quint64 *count)
    {
        const uchar low = v.m_bytes[*at] & 0x0F;
        ++*at;
        if (low != 0x0F) {
            *count = low;
            return true;
        }
        if (*at >= v.m_end || (v.m_bytes[*at] & 0xF0) != 0x10) return setError(QStringLiteral("malformed object size"));
        const int width = 1 << (v.m_bytes[*at] & 0x0F);
        if (width > 8 || !fits(*at + 1, 1, quint64(width))) return setError(QStringLiteral("malformed object size"));
        *count = v.unsignedAt(*at + 1, width);
        *at += 1 + width;
        return true;
    }

    bool top()
    {
        Size size;
        if (walk(v.m_topObject, 0, &size) && size.nodes > budget)
            setError(QStringLiteral("binary property list expands to too many objects"));
        return error.isEmpty();
    }

    // Walks the object with the reference stored at `refAt`, `depth` levels down,
    // and adds its size to *parent.
    bool walkRef(qsizetype refAt, int depth, Size *parent)
    {
        const quint64 index = v.unsignedAt(refAt, v.m_refSize);
        if (index >= quint64(v.m_objectCount)) return setError(QStringLiteral("object reference out of range"));
        Size size;
        if (!walk(qint64(index), depth, &size)) return false;
        parent->nodes += size.nodes;
        parent->height = qMax(parent->height, size.height + 1);   // the parent is a container
        if (parent->nodes > budget) return setError(QStringLiteral("binary property list expands to too many objects"));
        return true;
    }

    // `depth`: the arrays and dictionaries around the object.
    bool walk(qint64 index, int depth, Size *size)
    {
        State &state = states[index];
        if (state.step == State::Reading) return setError(QStringLiteral("object contains itself"));
        if (state.step == State::Unread) {
            if (depth > kMaxPlistDepth) return setError(QStringLiteral("property list nested too deeply"));
            state.step = State::Reading;
            Size own{1, 0};
            if (!walkObject(index, depth, &own)) return false;
            // The map's elements stay in place while it grows; the vector does not grow.
            state.step = State::Read;
            state.size = own;
        }
        if (depth + state.size.height > kMaxPlistDepth) return setError(QStringLiteral("property list nested too deeply"));
        *size = state.size;
        return true;
    }

    bool walkObject(qint64 index, int depth, Size *size)
    {
        const qsizetype start = v.objectOffset(index);
        if (start < 0) return setError(QStringLiteral("object offset out of range"));
        const uchar marker = v.m_bytes[start];
        const uchar kind = marker >> 4;
        const uchar low = marker & 0x0F;
        qsizetype at = start + 1;
        switch (kind) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) return true;
            return setError(QStringLiteral("unsupported object in binary property list"));
        case 0x1:
            // 1, 2 and 4 bytes are unsigned, 8 bytes signed; of 16 bytes the low 8 hold the value.
            if (low > 4 || !fits(at, 1, quint64(1) << low)) return setError(QStringLiteral("malformed integer"));
            return true;
        case 0x2:
            if ((low != 2 && low != 3) || !fits(at, 1, quint64(1) << low)) return setError(QStringLiteral("malformed real"));
            return true;
        case 0x3: {
            if (marker != 0x33 || !fits(at, 1, 8)) return setError(QStringLiteral("malformed date"));
            if (!plistDateFromSeconds(v.dateSecondsAt(at)).isValid()) return setError(QStringLiteral("date out of range"));
            return true;
        }
        case 0x4: {
            quint64 length = 0;
            at = start;
            if (!readCount(&at, &length)) return false;
            if (!fits(at, length, 1)) return setError(QStringLiteral("malformed data"));
            return true;
        }
        case 0x5:
        case 0x6: {
            quint64 length = 0;
            at = start;
            if (!readCount(&at, &length)) return false;
            if (!fits(at, length, kind == 0x5 ? 1 : 2)) return setError(QStringLiteral("malformed text"));
            return true;
        }
        case 0x8:
            // A reference of a keyed archive: 1 to 8 bytes.
            if (low + 1 > 8 || !fits(at, 1, quint64(low + 1))) return setError(QStringLiteral("malformed UID"));
            return true;
        case 0xA:
        case 0xC: {
            // Arrays and sets both read as lists.
            quint64 count = 0;
            at = start;
            if (!readCount(&at, &count)) return false;
            if (!fits(at, count, v.m_refSize)) return setError(QStringLiteral("malformed array"));
            size->height = 1;
            for (quint64 i = 0; i < count; ++i)
                if (!walkRef(at + qsizetype(i) * v.m_refSize, depth + 1, size)) return false;
            return true;
        }
        case 0xD: {
            quint64 count = 0;
            at = start;
            if (!readCount(&at, &count)) return false;
            if (count > quint64(v.m_end) || !fits(at, count * 2, v.m_refSize)) return setError(QStringLiteral("malformed dictionary"));
            size->height = 1;
            for (quint64 i = 0; i < count; ++i) {
                const qsizetype keyRef = at + qsizetype(i) * v.m_refSize;
                const quint64 keyIndex = v.unsignedAt(keyRef, v.m_refSize);
                const qsizetype keyAt = keyIndex < quint64(v.m_objectCount) ? v.objectOffset(qint64(keyIndex)) : -1;
                if (keyAt < 0) return setError(QStringLiteral("object reference out of range"));
                const uchar keyKind = v.m_bytes[keyAt] >> 4;
                if (keyKind != 0x5 && keyKind != 0x6) return setError(QStringLiteral("dictionary key is no text"));
                if (!walkRef(keyRef, depth + 1, size) || !walkRef(at + qsizetype(count + i) * v.m_refSize, depth + 1, size))
                    return false;
            }
            return true;
        }
        default:
            return setError(QStringLiteral("unsupported object in binary property list"));
        }
    }
};

BinaryPlistView::BinaryPlistView(const QByteArray &data)
    : m_data(data), m_bytes(reinterpret_cast<const uchar *>(data.constData()))
{
}

BinaryPlistView::~BinaryPlistView() = default;

bool BinaryPlistView::validate(QString *error)
{
    QString message;
    if (readTrailer(&message)) {
        Walk walk(*this);
        if (walk.top()) return true;
        message = walk.error;
    }
    if (error) *error = message;
    return false;
}

bool BinaryPlistView::readTrailer(QString *error)
{
    if (m_data.size() < kHeaderSize + 1 + kTrailerSize || std::memcmp(m_bytes, "bplist00", 8) != 0) {
        *error = QStringLiteral("malformed binary property list");
        return false;
    }
    m_end = m_data.size() - kTrailerSize;
    const qsizetype t = m_end;
    m_offsetSize = m_bytes[t + 6];
    m_refSize = m_bytes[t + 7];
    const quint64 count = unsignedAt(t + 8, 8);
    const quint64 top = unsignedAt(t + 16, 8);
    const quint64 tableAt = unsignedAt(t + 24, 8);
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || count == 0 || top >= count
        || tableAt < quint64(kHeaderSize) || tableAt > quint64(m_end)
        || count > quint64(m_end - qsizetype(tableAt)) / quint64(m_offsetSize)) {
        *error = QStringLiteral("malformed binary property list trailer");
        return false;
    }
    m_objectCount = qint64(count);
    m_topObject = qint64(top);
    m_tableAt = qsizetype(tableAt);
    return true;
}

double BinaryPlistView::dateSecondsAt(qsizetype at) const
{
    const quint64 bits = unsignedAt(at, 8);
    double seconds;
    std::memcpy(&seconds, &bits, 8);
    return seconds;
}

bool BinaryPlistView::boolean(qint64 index) const { return m_bytes[objectOffset(index)] == 0x09; }

qint64 BinaryPlistView::integer(qint64 index) const
{
    const qsizetype start = objectOffset(index);
    const int width = 1 << (m_bytes[start] & 0x0F);
    return qint64(unsignedAt(start + 1 + width - qMin(width, 8), qMin(width, 8)));
}

double BinaryPlistView::real(qint64 index) const
{
    const qsizetype start = objectOffset(index);
    if ((m_bytes[start] & 0x0F) == 2) {
        const quint32 bits = quint32(unsignedAt(start + 1, 4));
        float f;
        std::memcpy(&f, &bits, 4);
        return double(f);
    }
    return dateSecondsAt(start + 1);
}

double BinaryPlistView::dateSeconds(qint64 index) const { return dateSecondsAt(objectOffset(index) + 1); }

QByteArray BinaryPlistView::data(qint64 index) const
{
    const Object o = object(index);
    return QByteArray(m_data.constData() + o.at, qsizetype(o.count));
}

QString BinaryPlistView::text(qint64 index) const
{
    const Object o = object(index);
    if ((o.marker >> 4) == 0x5) {
        if (o.count == 1) return QString::fromRawData(reinterpret_cast<const QChar *>(kSingleCharacters.units[m_bytes[o.at]]), 1);
        return QString::fromLatin1(m_data.constData() + o.at, qsizetype(o.count));
    }
    QString text;
    text.resize(qsizetype(o.count));
    char16_t *units = reinterpret_cast<char16_t *>(text.data());
    for (quint64 i = 0; i < o.count; ++i) units[i] = char16_t(unsignedAt(o.at + qsizetype(2 * i), 2));
    return text;
}

QLatin1StringView BinaryPlistView::latin1Text(qint64 index) const
{
    const Object o = object(index);
    if ((o.marker >> 4) != 0x5) return QLatin1StringView();
    return QLatin1StringView(m_data.constData() + o.at, qsizetype(o.count));
}

qint64 BinaryPlistView::uid(qint64 index) const
{
    const qsizetype start = objectOffset(index);
    return qint64(unsignedAt(start + 1, (m_bytes[start] & 0x0F) + 1));
}

qint64 BinaryPlistView::value(qint64 dictionary, qint64 i) const
{
    const Object o = object(dictionary);
    return qint64(unsignedAt(o.at + qsizetype(o.count + quint64(i)) * m_refSize, m_refSize));
}

char16_t BinaryPlistView::unitAt(const Object &text, quint64 i) const
{
    return (text.marker >> 4) == 0x5 ? char16_t(m_bytes[text.at + qsizetype(i)])
                                     : char16_t(unsignedAt(text.at + qsizetype(2 * i), 2));
}

bool BinaryPlistView::textEquals(qint64 index, QLatin1StringView literal) const
{
    const Object o = object(index);
    if (o.count != quint64(literal.size())) return false;
    if ((o.marker >> 4) == 0x5) return std::memcmp(m_bytes + o.at, literal.data(), literal.size()) == 0;
    for (quint64 i = 0; i < o.count; ++i)
        if (unitAt(o, i) != char16_t(uchar(literal.data()[i]))) return false;
    return true;
}

int BinaryPlistView::compareTexts(qint64 a, qint64 b) const
{
    const Object x = object(a), y = object(b);
    const quint64 n = qMin(x.count, y.count);
    for (quint64 i = 0; i < n; ++i) {
        const char16_t p = unitAt(x, i), q = unitAt(y, i);
        if (p != q) return p < q ? -1 : 1;
    }
    return x.count == y.count ? 0 : (x.count < y.count ? -1 : 1);
}

qint64 BinaryPlistView::lookup(qint64 dictionary, QLatin1StringView key) const
{
    const Object o = object(dictionary);
    for (quint64 i = o.count; i-- > 0;) {
        const qint64 k = qint64(unsignedAt(o.at + qsizetype(i) * m_refSize, m_refSize));
        if (textEquals(k, key)) return qint64(unsignedAt(o.at + qsizetype(o.count + i) * m_refSize, m_refSize));
    }
    return -1;
}

QVariant BinaryPlistView::toVariant(qint64 index) const
{
    const Kind k = kind(index);
    switch (k) {
    case Kind::Boolean: return QVariant(boolean(index));
    case Kind::Integer: return QVariant(integer(index));
    case Kind::Real: return QVariant(real(index));
    case Kind::UID: {
        QVariantMap m;
        m.insert(QStringLiteral("CF$UID"), uid(index));
        return m;
    }
    default:
        break;
    }
    // Values that hold data are made once and shared by every place they appear.
    if (!m_values) m_values = std::make_unique<Values>(m_objectCount);
    if (const QVariant &made = m_values->made[index]; made.isValid()) return made;
    QVariant result;
    switch (k) {
    case Kind::Date: result = QVariant(plistDateFromSeconds(dateSeconds(index))); break;
    case Kind::Data: result = QVariant(data(index)); break;
    case Kind::Text: result = QVariant(text(index)); break;
    case Kind::Array: {
        const qint64 n = count(index);
        QVariantList list;
        list.reserve(n);
        for (qint64 i = 0; i < n; ++i) list.append(toVariant(item(index, i)));
        result = list;
        break;
    }
    default: {
        const qint64 n = count(index);
        QVariantMap map;
        for (qint64 i = 0; i < n; ++i) map.insert(text(key(index, i)), toVariant(value(index, i)));
        result = map;
        break;
    }
    }
    m_values->made[index] = result;
    return result;
}

QVariant binaryPlistFromData(const QByteArray &data, QString *error)
{
    BinaryPlistView view(data);
    if (!view.validate(error)) return {};
    return view.toVariant(view.top());
}

QDateTime plistDateFromSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxDateSeconds) return {};
    const qint64 ms = std::llround((seconds + double(kPlistEpochOffset)) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

namespace {

// The bytes a big-endian number needs, as the writer counts them: 1, 2, 4 or 8.
int widthOf(quint64 value)
{
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFFFFULL) return 4;
    return 8;
}

// The bytes an offset or a reference needs: 1, 2, 3, 4 or 8.
int referenceWidthOf(quint64 value) { return value > 0xFFFF && value <= 0xFFFFFF ? 3 : widthOf(value); }

// The bytes written so far, gathered into pieces of about kPieceSize for a sink.
constexpr qsizetype kPieceSize = 64 * 1024;
class PieceOut {
public:
    explicit PieceOut(const std::function<bool(QByteArrayView)> &sink) : m_sink(sink) { m_piece.reserve(kPieceSize + 64); }
    qsizetype size() const { return m_given + m_piece.size(); }
    void append(char c)
    {
        m_piece.append(c);
        if (m_piece.size() >= kPieceSize) give();
    }
    void append(QByteArrayView bytes)
    {
        if (m_piece.size() + bytes.size() < kPieceSize) {
            m_piece.append(bytes);
            return;
        }
        give();
        if (bytes.size() < kPieceSize) m_piece.append(bytes);
        else giveWhole(bytes);
    }
    // False when the sink refused a piece.
    bool finish()
    {
        give();
        return m_ok;
    }

private:
    void give()
    {
        if (!m_piece.isEmpty()) giveWhole(m_piece);
        m_piece.clear();
    }
    void giveWhole(QByteArrayView bytes)
    {
        m_given += bytes.size();
        if (m_ok && !m_sink(bytes)) m_ok = false;
    }
    const std::function<bool(QByteArrayView)> &m_sink;
    QByteArray m_piece;
    qsizetype m_given = 0;
    bool m_ok = true;
};

template <typename Out>
void appendBigEndian(Out &out, quint64 value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.append(char((value >> shift) & 0xFF));
}

template <typename Out>
void appendInteger(Out &out, quint64 value)
{
    const int width = widthOf(value);
    out.append(char(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
    appendBigEndian(out, value, width);
}

// A marker with its size: in the low four bits, or 0xF and an integer object.
template <typename Out>
void appendMarker(Out &out, uchar kind, quint64 size)
{
    if (size < 15) {
        out.append(char(kind | size));
        return;
    }
    out.append(char(kind | 0x0F));
    appendInteger(out, size);
}

bool isAsciiText(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// The marker of an object and the size in it: one byte, or one and an integer object.
qsizetype markerSize(quint64 size) { return size < 15 ? 1 : 2 + widthOf(size); }

// A byte a character for ASCII, else UTF-16 big-endian.
template <typename Out>
void appendText(Out &out, const QString &text)
{
    if (isAsciiText(text)) {
        appendMarker(out, 0x50, quint64(text.size()));
        out.append(QByteArrayView(text.toLatin1()));
        return;
    }
    appendMarker(out, 0x60, quint64(text.size()));
    for (const QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xFF));
    }
}

// The objects of a value in the writer's numbering: a container, then its elements
// depth first (a dictionary's keys and values in turn). A key, text, number, truth
// value or date equal to one already numbered is that object again; data and
// containers are never shared (libplist's writer keeps them apart too, but for
// equal data whose hashes meet by chance in its table).
class BinaryPlistWriter {
public:
    // Room for a flat root's objects at once.
    explicit BinaryPlistWriter(const QVariant &root)
        : BinaryPlistWriter(root.typeId() == QMetaType::QVariantMap ? root.toMap().size() * 2 : root.toList().size())
    {
    }
    explicit BinaryPlistWriter(qsizetype rootElements) { m_objects.reserve(std::size_t(rootElements) + 1); }
    // False for what this writer leaves to libplist's.
    bool add(const QVariant &value, int depth, quint64 *ref);
    // A dictionary of `count` entries in key order: keyOf(it) and valueOf(it) of each.
    template <typename It, typename KeyOf, typename ValueOf>
    bool addDictionary(It begin, It end, std::size_t count, int depth, quint64 *ref, KeyOf keyOf, ValueOf valueOf);
    QByteArray bytes(quint64 top);
    // The bytes in pieces; false when the sink refused one.
    bool write(quint64 top, const std::function<bool(QByteArrayView)> &sink);

private:
    enum class Kind : quint8 { False, True, Integer, Real, Date, Data, Text, Array, Dictionary };
    struct Object {
        Kind kind;
        quint64 number = 0;     // integer, bits of a real or date; a container's count
        qsizetype first = 0;    // a container's first reference in m_refs
        QString text;
        QByteArray data;
    };
    static Object scalar(Kind kind, quint64 number = 0) { return Object{kind, number, 0, {}, {}}; }
    template <typename Key>
    quint64 shared(QHash<Key, quint64> &numbered, const Key &key, Object object)
    {
        auto found = numbered.constFind(key);
        if (found != numbered.cend()) return *found;
        const quint64 ref = quint64(m_objects.size());
        numbered.insert(key, ref);
        m_objects.push_back(std::move(object));
        return ref;
    }
    quint64 text(QHash<QString, quint64> &numbered, const QString &text) { return shared(numbered, text, Object{Kind::Text, 0, 0, text, {}}); }
    // The size of the objects with the header, that is where the offset table starts.
    qsizetype objectsSize(int refSize) const;
    template <typename Out>
    void writeObjects(Out &out, quint64 top, int refSize, quint64 tableAt);

    std::vector<Object> m_objects;
    std::vector<quint64> m_refs;
    QHash<QString, quint64> m_keys, m_texts;
    QHash<quint64, quint64> m_integers, m_reals, m_dates;
    quint64 m_truth[2] = {~0ULL, ~0ULL};
};

bool BinaryPlistWriter::add(const QVariant &value, int depth, quint64 *ref)
{
    if (depth > kMaxPlistDepth) return false;
    const bool container = value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QVariantMap;
    const QVariant v = container ? value : normalizedPlistValue(value);
    switch (v.typeId()) {
    case QMetaType::Bool: {
        quint64 &numbered = m_truth[v.toBool() ? 1 : 0];
        if (numbered == ~0ULL) {
            numbered = quint64(m_objects.size());
            m_objects.push_back(scalar(v.toBool() ? Kind::True : Kind::False));
        }
        *ref = numbered;
        return true;
    }
    case QMetaType::LongLong: {
        const quint64 number = quint64(v.toLongLong());
        *ref = shared(m_integers, number, scalar(Kind::Integer, number));
        return true;
    }
    case QMetaType::Double: {
        const double real = v.toDouble();
        quint64 bits;
        std::memcpy(&bits, &real, sizeof bits);
        *ref = shared(m_reals, bits, scalar(Kind::Real, bits));
        return true;
    }
    case QMetaType::QString: {
        // libplist takes texts as C strings: one with a NUL is left to it, as is
        // one that is no valid UTF-16.
        const QString s = v.toString();
        if (s.contains(QChar(0)) || !s.isValidUtf16()) return false;
        *ref = text(m_texts, s);
        return true;
    }
    case QMetaType::QByteArray:
        *ref = quint64(m_objects.size());
        m_objects.push_back(Object{Kind::Data, 0, 0, {}, v.toByteArray()});
        return true;
    case QMetaType::QDateTime: {
        // Whole milliseconds as libplist's date node holds them: seconds and microseconds.
        const qint64 ms = v.toDateTime().toMSecsSinceEpoch() - kPlistEpochOffset * 1000;
        qint64 sec = ms / 1000, rem = ms % 1000;
        if (rem < 0) rem += 1000, sec -= 1;
        if (sec <= INT32_MIN || sec >= INT32_MAX) return false;
        const double seconds = double(sec) + double(rem * 1000) / 1000000;
        quint64 bits;
        std::memcpy(&bits, &seconds, sizeof bits);
        *ref = shared(m_dates, bits, scalar(Kind::Date, bits));
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        *ref = quint64(m_objects.size());
        m_objects.push_back(scalar(Kind::Array, quint64(list.size())));
        std::vector<quint64> items(std::size_t(list.size()));
        for (qsizetype i = 0; i < list.size(); ++i)
            if (!add(list.at(i), depth + 1, &items[std::size_t(i)])) return false;
        m_objects[std::size_t(*ref)].first = qsizetype(m_refs.size());
        m_refs.insert(m_refs.end(), items.begin(), items.end());
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        return addDictionary(map.cbegin(), map.cend(), std::size_t(map.size()), depth, ref,
                             [](const auto &it) -> const QString & { return it.key(); },
                             [](const auto &it) -> const QVariant & { return it.value(); });
    }
    default:
        return false;
    }
}

template <typename It, typename KeyOf, typename ValueOf>
bool BinaryPlistWriter::addDictionary(It begin, It end, std::size_t count, int depth, quint64 *ref, KeyOf keyOf, ValueOf valueOf)
{
    if (count == 1 && keyOf(begin) == QLatin1String("CF$UID")) return false;   // perhaps a UID
    *ref = quint64(m_objects.size());
    m_objects.push_back(scalar(Kind::Dictionary, quint64(count)));
    std::vector<quint64> entries(count * 2);
    std::size_t i = 0;
    for (It it = begin; it != end; ++it, ++i) {
        const QString &key = keyOf(it);
        if (key.contains(QChar(0)) || !key.isValidUtf16()) return false;
        entries[i] = text(m_keys, key);
        if (!add(valueOf(it), depth + 1, &entries[count + i])) return false;
    }
    m_objects[std::size_t(*ref)].first = qsizetype(m_refs.size());
    m_refs.insert(m_refs.end(), entries.begin(), entries.end());
    return true;
}

qsizetype BinaryPlistWriter::objectsSize(int refSize) const
{
    qsizetype size = kHeaderSize;
    for (const Object &o : m_objects) {
        switch (o.kind) {
        case Kind::False:
        case Kind::True: size += 1; break;
        case Kind::Integer: size += 1 + widthOf(o.number); break;
        case Kind::Real: {
            double real;
            std::memcpy(&real, &o.number, sizeof real);
            size += double(float(real)) == real ? 5 : 9;
            break;
        }
        case Kind::Date: size += 9; break;
        case Kind::Data: size += markerSize(quint64(o.data.size())) + o.data.size(); break;
        case Kind::Text: {
            const bool ascii = isAsciiText(o.text);
            size += markerSize(quint64(o.text.size())) + o.text.size() * (ascii ? 1 : 2);
            break;
        }
        case Kind::Array: size += markerSize(o.number) + qsizetype(o.number) * refSize; break;
        case Kind::Dictionary: size += markerSize(o.number) + qsizetype(o.number) * 2 * refSize; break;
        }
    }
    return size;
}

template <typename Out>
void BinaryPlistWriter::writeObjects(Out &out, quint64 top, int refSize, quint64 tableAt)
{
    const quint64 count = quint64(m_objects.size());
    const int offsetSize = referenceWidthOf(tableAt);
    out.append(QByteArrayView("bplist00"));
    std::vector<quint64> offsets;
    offsets.reserve(std::size_t(count));
    for (const Object &o : m_objects) {
        offsets.push_back(quint64(out.size()));
        switch (o.kind) {
        case Kind::False: out.append(char(0x08)); break;
        case Kind::True: out.append(char(0x09)); break;
        case Kind::Integer: appendInteger(out, o.number); break;
        case Kind::Real: {
            double real;
            std::memcpy(&real, &o.number, sizeof real);
            const float single = float(real);
            if (double(single) == real) {
                quint32 bits;
                std::memcpy(&bits, &single, sizeof bits);
                out.append(char(0x22));
                appendBigEndian(out, bits, 4);
            } else {
                out.append(char(0x23));
                appendBigEndian(out, o.number, 8);
            }
            break;
        }
        case Kind::Date:
            out.append(char(0x33));
            appendBigEndian(out, o.number, 8);
            break;
        case Kind::Data:
            appendMarker(out, 0x40, quint64(o.data.size()));
            out.append(QByteArrayView(o.data));
            break;
        case Kind::Text: appendText(out, o.text); break;
        case Kind::Array:
        case Kind::Dictionary: {
            appendMarker(out, o.kind == Kind::Array ? 0xA0 : 0xD0, o.number);
            const quint64 refs = o.kind == Kind::Array ? o.number : o.number * 2;
            for (quint64 i = 0; i < refs; ++i) appendBigEndian(out, m_refs[std::size_t(o.first) + i], refSize);
            break;
        }
        }
    }
    for (const quint64 offset : offsets) appendBigEndian(out, offset, offsetSize);
    out.append(QByteArrayView("\0\0\0\0\0\0", 6));
    out.append(char(offsetSize));
    out.append(char(refSize));
    appendBigEndian(out, count, 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, tableAt, 8);
}

QByteArray BinaryPlistWriter::bytes(quint64 top)
{
    const quint64 count = quint64(m_objects.size());
    const int refSize = referenceWidthOf(count);
    // The size of every object first, so that the bytes are made in one piece.
    const qsizetype size = objectsSize(refSize);
    const int offsetSize = referenceWidthOf(quint64(size));
    QByteArray out;
    out.reserve(size + qsizetype(count) * offsetSize + kTrailerSize);
    writeObjects(out, top, refSize, quint64(size));
    return out;
}

bool BinaryPlistWriter::write(quint64 top, const std::function<bool(QByteArrayView)> &sink)
{
    const int refSize = referenceWidthOf(quint64(m_objects.size()));
    PieceOut out(sink);
    writeObjects(out, top, refSize, quint64(objectsSize(refSize)));
    return out.finish();
}

// The value's objects numbered by the writer; false for what it leaves to libplist's.
bool numbered(const QVariant &value, BinaryPlistWriter *writer, quint64 *top)
{
    if (value.typeId() != QMetaType::QVariantMap && value.typeId() != QMetaType::QVariantList) return false;
    return writer->add(value, 0, top);
}

} // namespace

std::optional<QByteArray> binaryPlistBytes(const QVariant &value)
{
    BinaryPlistWriter writer(value);
    quint64 top = 0;
    if (!numbered(value, &writer, &top)) return std::nullopt;
    return writer.bytes(top);
}

std::optional<bool> writeBinaryPlist(const QVariant &value, const std::function<bool(QByteArrayView piece)> &sink)
{
    BinaryPlistWriter writer(value);
    quint64 top = 0;
    if (!numbered(value, &writer, &top)) return std::nullopt;
    return writer.write(top, sink);
}

std::optional<bool> writeBinaryPlistDictionary(const PlistEntryRefs &entries, const std::function<bool(QByteArrayView piece)> &sink)
{
    BinaryPlistWriter writer(qsizetype(entries.size()) * 2);
    quint64 top = 0;
    if (!writer.addDictionary(entries.cbegin(), entries.cend(), entries.size(), 0, &top,
                              [](const auto &it) -> const QString & { return *it->first; },
                              [](const auto &it) -> const QVariant & { return *it->second; }))
        return std::nullopt;
    return writer.write(top, sink);
}

} // namespace Platform
