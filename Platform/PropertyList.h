// Property-list values and files.
//
// A property-list value is a QVariant holding one of: QVariantMap, QVariantList,
// QString, qint64, double, bool, QDateTime, QByteArray. An invalid QVariant is
// "no value" (nil). Files are read in XML or binary form and written in either.
// Texts may hold NUL characters (binary files can store them).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

namespace Platform {

enum class PlistFormat { XML, Binary };

// Parses XML or binary property-list bytes. Answers an invalid QVariant and sets
// *error (when given) for anything that is not a well-formed property list.
QVariant plistFromData(const QByteArray &data, QString *error = nullptr, PlistFormat *format = nullptr);

// One entry of a dictionary handed to a reader of readPlistArray: the key in UTF-8
// and the value as plistFromData gives it.
struct PlistEntry {
    QByteArrayView key;
    QVariant value;
};

enum class PlistArrayRead {
    Read,         // the root is an array; every element was handed on
    NotAnArray,   // a property list whose root is something else
    Unreadable,   // what plistFromData refuses; drop whatever was handed on
};

// Reads a property list whose root is an array with the checks and conversions of
// plistFromData, without building the array and its dictionaries as values: each
// element that is a dictionary goes to `dictionary` as its entries (valid only
// during the call), each other element to `other`. For lists of many records read
// straight into their fields.
PlistArrayRead readPlistArray(const QByteArray &data, const std::function<void(const PlistEntry *entries, qsizetype count)> &dictionary,
                              const std::function<void(const QVariant &element)> &other, QString *error = nullptr);

// Writes an XML property list whose root is an array of dictionaries straight
// from typed values, for writers of many records that would otherwise build each
// record as a dictionary of values first. Entries are written in the order they
// are put (a key put again has its value replaced where it stands); values are
// converted as plistToData converts them, and the text is the one plistToData
// gives for the whole array. Each dictionary becomes text when it ends and goes
// to the writer's sink, so that a long list is never held as a tree, nor (with a
// sink of its own) as a whole text.
class PlistArrayWriter {
public:
    // Takes each piece of the text in order (valid only during the call); false
    // stops the writing.
    using Sink = std::function<bool(QByteArrayView piece)>;

    // Keeps the text, for withXmlBytes.
    PlistArrayWriter();
    // Hands the text to `sink` as it is made; finish() ends it.
    explicit PlistArrayWriter(Sink sink);
    ~PlistArrayWriter();
    PlistArrayWriter(const PlistArrayWriter &) = delete;
    PlistArrayWriter &operator=(const PlistArrayWriter &) = delete;

    void beginDictionary();
    void put(const char *key, const QString &text);
    void put(const char *key, qint64 number);
    void put(const char *key, bool value);
    void put(const char *key, const QDateTime &date);
    void put(const char *key, const QByteArray &data);
    void endDictionary();   // appends the dictionary to the array

    // Hands the end of the text to the sink, once. False when serialising failed
    // or the sink refused a piece.
    bool finish();

    // Without a sink of its own: finishes, then hands the XML text of the array
    // (valid only during the call) to `use`; false when serialising failed.
    bool withXmlBytes(const std::function<void(const QByteArray &bytes)> &use);

private:
    void put(const char *key, const char *text) = delete;   // a text goes in as a QString
    void putText(const char *key, QByteArrayView valueText);
    bool give(QByteArrayView piece);
    struct Entry {
        qsizetype keyAt, keyLength;   // the key's escaped text in m_record
        qsizetype valueAt, valueEnd;  // the entry's value text in m_record
    };
    Sink m_sink;
    QByteArray m_text;         // without a sink: the text up to the end of the last dictionary
    QByteArray m_record;       // the entries of the open dictionary, as text
    QByteArray m_value;        // the value being put, as text
    std::vector<Entry> m_entries;
    qint64 m_wideDateMs = 0;   // the last date outside libplist's 32-bit seconds, and its text
    QByteArray m_wideDateText;
    bool m_open = false;       // a dictionary was begun and not ended
    bool m_begun = false;      // the text before the first element was given
    bool m_failed = false;
};

// Serialises a property-list value. Answers an empty array and sets *error when the
// value (or something inside it) is no property-list type.
QByteArray plistToData(const QVariant &value, PlistFormat format, QString *error = nullptr);

// Serialises the value as plistToData does and hands the bytes (valid only during
// the call) to `use`, without a copy of its own: for writers of large values. False
// (and *error set) when it cannot be serialised; `use` is then not called.
bool withPlistBytes(const QVariant &value, PlistFormat format, const std::function<void(const QByteArray &bytes)> &use,
                    QString *error = nullptr);

// Reads a file; an invalid QVariant when it is missing or malformed.
QVariant plistFromFile(const QString &path, QString *error = nullptr, PlistFormat *format = nullptr);

// Writes a file atomically (temporary file, then rename). False on failure.
bool plistToFile(const QVariant &value, const QString &path, PlistFormat format, QString *error = nullptr);

// Converts any QVariant of a compatible type (int, uint, QStringList, float, QUrl...)
// into the canonical property-list types listed above. Invalid stays invalid.
QVariant normalizedPlistValue(const QVariant &value);

// True when the value is one of the canonical property-list types (recursively).
bool isPlistValue(const QVariant &value);

// Seconds between 1970-01-01 and 2001-01-01, the property-list date epoch.
constexpr qint64 kPlistEpochOffset = 978307200;

// Reading is bounded by the input. The deepest nesting of arrays and dictionaries
// a property list (or a keyed archive) may have:
constexpr int kMaxPlistDepth = 512;
// The values a reader of `inputSize` bytes may produce, an object shared by several
// containers counted each time it appears (binary property lists and keyed
// archives can share objects; without the budget a small file could expand into
// an exponentially large tree).
constexpr qint64 plistNodeBudget(qint64 inputSize) { return 64 + 4 * inputSize; }

// A date from seconds since 2001-01-01; an invalid QDateTime for a number that is
// not finite or lies more than about three million years away.
QDateTime plistDateFromSeconds(double seconds);

// A real read as an integer: truncated toward zero, held at the ends of the 64-bit
// range, 0 for NaN.
qint64 integerFromReal(double value);

} // namespace Platform
