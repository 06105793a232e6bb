// Property-list values and files.
//
// A property-list value is a QVariant holding one of: QVariantMap, QVariantList,
// QString, qint64, double, bool, QDateTime, QByteArray. An invalid QVariant is
// "no value" (nil). Files are read in XML or binary form and written in either.
// Texts may hold NUL characters (binary files can store them).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

namespace Platform {

enum class PlistFormat { XML, Binary };

// Parses XML or binary property-list bytes. Answers an invalid QVariant and sets
// *error (when given) for anything that is not a well-formed property list.
QVariant plistFromData(const QByteArray &data, QString *error = nullptr, PlistFormat *format = nullptr);

// Serialises a property-list value. Answers an empty array and sets *error when the
// value (or something inside it) is no property-list type.
QByteArray plistToData(const QVariant &value, PlistFormat format, QString *error = nullptr);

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
