// Reading binary property lists ("bplist00").
//
// Our own reader rather than libplist's: the bytes come from files other programs
// wrote, and the reader must stay bounded on any of them. Objects that several
// containers share are read once, but each place they appear counts against a
// node budget proportional to the input size, so a file cannot make its readers
// walk an exponentially large tree. Texts keep NUL characters. Dates that no
// calendar can hold, reference cycles and nesting deeper than kMaxPlistDepth make
// the file unreadable. Reached through plistFromData.
#pragma once

#include "Platform/PropertyList.h"

#include <QLatin1StringView>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Platform {

// The value of binary property-list bytes; an invalid QVariant and *error (when
// given) for anything malformed or beyond the reading limits of PropertyList.h.
QVariant binaryPlistFromData(const QByteArray &data, QString *error = nullptr);

// The binary property-list bytes of a dictionary or list, made directly: the bytes
// libplist's writer gives for it (keys, texts, numbers, truth values and dates
// that are equal are one object), in one piece of memory without a tree of nodes
// beside it. Equal data are kept apart, as libplist keeps them but for chance
// meetings in its hash table. Nothing for what is left to libplist's writer: any
// other root, texts holding NUL characters or no valid UTF-16, dates beyond
// 32-bit seconds, { "CF$UID" = n } dictionaries, nesting beyond kMaxPlistDepth,
// values that are no property-list values. plistToData and withPlistBytes take
// this way wherever it gives bytes.
std::optional<QByteArray> binaryPlistBytes(const QVariant &value);

// The same bytes handed to `sink` in pieces of about 64 KiB as they are made (each
// valid only during the call), for writers of large values straight into a file:
// nothing (and nothing handed on) for what binaryPlistBytes leaves to libplist,
// else whether the sink took every piece.
std::optional<bool> writeBinaryPlist(const QVariant &value, const std::function<bool(QByteArrayView piece)> &sink);

// A dictionary's entries, by reference: each key with its value.
using PlistEntryRefs = std::vector<std::pair<const QString *, const QVariant *>>;

// writeBinaryPlist of the dictionary of `entries`, which are given in the order a
// QVariantMap keeps (ascending keys, each once): for dictionaries kept in another
// container, written without copying them into a map first.
std::optional<bool> writeBinaryPlistDictionary(const PlistEntryRefs &entries, const std::function<bool(QByteArrayView piece)> &sink);

// The objects of binary property-list bytes, read in place without making values
// (keyed archives are decoded straight from it). validate() checks everything
// reachable from the top object as binaryPlistFromData does; the accessors may be
// used only after it succeeded, and only on objects reachable from top() (the
// indexes they answer). A view is for one thread; the bytes must outlive it.
class BinaryPlistView {
public:
    enum class Kind : quint8 { Boolean, Integer, Real, Date, Data, Text, UID, Array, Dictionary };

    explicit BinaryPlistView(const QByteArray &data);
    ~BinaryPlistView();
    BinaryPlistView(const BinaryPlistView &) = delete;
    BinaryPlistView &operator=(const BinaryPlistView &) = delete;

    bool validate(QString *error = nullptr);

    qint64 top() const { return m_topObject; }
    Kind kind(qint64 object) const { return kindOf(m_bytes[objectOffset(object)]); }

    bool boolean(qint64 object) const;
    qint64 integer(qint64 object) const;
    double real(qint64 object) const;
    double dateSeconds(qint64 object) const;   // seconds since 2001, within the readable range
    QByteArray data(qint64 object) const;
    QString text(qint64 object) const;
    // A text stored a byte a character, in place; a null view for one stored as UTF-16.
    QLatin1StringView latin1Text(qint64 object) const;
    qint64 uid(qint64 object) const;           // as a signed number, as a property-list value holds it

    // Arrays (and sets) and dictionaries.
    qint64 count(qint64 container) const { return qint64(object(container).count); }
    qint64 item(qint64 array, qint64 i) const { return qint64(unsignedAt(object(array).at + qsizetype(i) * m_refSize, m_refSize)); }
    qint64 key(qint64 dictionary, qint64 i) const { return item(dictionary, i); }
    qint64 value(qint64 dictionary, qint64 i) const;
    // The value of the last entry whose key is `key`, or -1.
    qint64 lookup(qint64 dictionary, QLatin1StringView key) const;

    bool textEquals(qint64 text, QLatin1StringView literal) const;
    // Texts compared by UTF-16 code units, as QString orders them: <0, 0 or >0.
    int compareTexts(qint64 a, qint64 b) const;

    // The property-list value of an object, as binaryPlistFromData gives it (a UID
    // as { "CF$UID" = n }). Arrays and dictionaries shared by several containers
    // are made once per view.
    QVariant toVariant(qint64 object) const;

private:
    struct Walk;
    struct Object {
        uchar marker;
        qsizetype at;     // where the payload starts (after the marker and any size)
        quint64 count;    // the size in the marker, or the one after it
    };
    static Kind kindOf(uchar marker)
    {
        switch (marker >> 4) {
        case 0x0: return Kind::Boolean;
        case 0x1: return Kind::Integer;
        case 0x2: return Kind::Real;
        case 0x3: return Kind::Date;
        case 0x4: return Kind::Data;
        case 0x5:
        case 0x6: return Kind::Text;
        case 0x8: return Kind::UID;
        case 0xD: return Kind::Dictionary;
        default: return Kind::Array;
        }
    }
    // A big-endian number of 1 to 8 bytes.
    quint64 unsignedAt(qsizetype at, int width) const
    {
        const uchar *p = m_bytes + at;
        switch (width) {
        case 1: return p[0];
        case 2: return quint64(p[0]) << 8 | p[1];
        default: {
            quint64 v = 0;
            for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
            return v;
        }
        }
    }
    // The offset of an object, or -1 for one outside the objects.
    qsizetype objectOffset(qint64 index) const
    {
        const quint64 offset = unsignedAt(m_tableAt + qsizetype(index) * m_offsetSize, m_offsetSize);
        return offset >= 8 && offset < quint64(m_end) ? qsizetype(offset) : -1;
    }
    Object object(qint64 index) const
    {
        const qsizetype start = objectOffset(index);
        Object o{m_bytes[start], start + 1, quint64(m_bytes[start] & 0x0F)};
        if (o.count == 0x0F && (o.marker >> 4) >= 0x4 && (o.marker >> 4) != 0x8) {
            // Data, texts and containers: the size follows as an integer object.
            const int width = 1 << (m_bytes[o.at] & 0x0F);
            o.count = unsignedAt(o.at + 1, width);
            o.at += 1 + width;
        }
        return o;
    }
    double dateSecondsAt(qsizetype at) const;
    char16_t unitAt(const Object &text, quint64 i) const;
    bool readTrailer(QString *error);

    const QByteArray &m_data;
    const uchar *m_bytes;
    qsizetype m_end = 0;        // where the trailer starts
    qsizetype m_tableAt = 0;
    int m_offsetSize = 0;
    int m_refSize = 0;
    qint64 m_objectCount = 0;
    qint64 m_topObject = 0;
    struct Values;
    mutable std::unique_ptr<Values> m_values;   // toVariant's containers made so far
};

} // namespace Platform
