// Text helpers: searching, splitting, trimming, safe and end-relative indexing,
// shortening, number tests, e-mail tests, conversions, digests and the longer text
// transformations (delimited text, multiple replacement, escaping, title case).
//
// Every function takes the text first. A null text is "no text": it contains
// nothing, splits into nothing and converts to nothing (null, false or 0), and no
// function crashes on it. Lengths and indexes count UTF-16 units unless a function
// says otherwise.
#pragma once

#include "Marlolib/Marlolib/ArrayHelpers.h"
#include "Platform/CharacterSet.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace marlo {

// ---- searching (case-sensitive and literal unless noted; an empty search text never matches)

bool contains(const QString &text, const QString &part);
bool contains(const QString &text, const QString &part, bool insensitive);
bool containsAny(const QString &text, const QStringList &parts, bool insensitive = false);
bool containsAll(const QString &text, const QStringList &parts);   // true for an empty list
bool equalsAny(const QString &text, const QStringList &candidates);
bool hasAnyPrefix(const QString &text, const QStringList &prefixes);
bool hasAnySuffix(const QString &text, const QStringList &suffixes);
bool containsRegexp(const QString &text, const QString &pattern);
QString substringWithRegexp(const QString &text, const QString &pattern);   // null when no match
// Non-overlapping occurrences.
qsizetype count(const QString &text, const QString &part);

// ---- splitting and cutting

// Pieces between the separators, empty pieces kept; a null text gives an empty list.
QStringList split(const QString &text, const QString &separator);
QStringList words(const QString &text);   // split at every space/tab-class character
QStringList lines(const QString &text);   // split at every line-break character (CR LF gives an empty piece)
QString splitBeforeFull(const QString &text, const QString &separator);   // whole text when absent
QString splitAfterFull(const QString &text, const QString &separator);
QString splitBeforeNull(const QString &text, const QString &separator);   // null when absent
QString splitAfterNull(const QString &text, const QString &separator);
// The text after the first start marker and before the first end marker after it.
QString between(const QString &text, const QString &start, const QString &end);
QString removedPrefix(const QString &text, const QString &prefix);
QString removedSuffix(const QString &text, const QString &suffix);
QString removed(const QString &text, const QString &part);
QString replaced(const QString &text, const QString &part, const QString &replacement);
QString appended(const QString &text, const QString &tail);
QString paddedWithSpaces(const QString &text, qsizetype length);

// ---- trimming and stripping

QString trimmedOfWhitespace(const QString &text);
QString trimmedOfWhitespaceAndNewlines(const QString &text);
QString strippedOfWhitespace(const QString &text);
QString strippedOfNewlines(const QString &text);
QString strippedOfWhitespaceAndNewlines(const QString &text);
QString stringByTrimmingLeadingCharactersInSet(const QString &text, const Platform::CharacterSet &set);
QString stringByTrimmingTrailingCharactersInSet(const QString &text, const Platform::CharacterSet &set);
QString stringByDeletingCharactersInSet(const QString &text, const Platform::CharacterSet &set);

// ---- indexing, length and shortening

Range fullRange(const QString &text);
qsizetype lengthFixed(const QString &text);   // Unicode scalar values
QChar safeCharacterAtIndex(const QString &text, qsizetype index);   // QChar(0) when out of range
// A negative index counts from the end; the index must be in range.
QChar slicingCharacterAtIndex(const QString &text, qsizetype index);
QChar safeSlicingCharacterAtIndex(const QString &text, qsizetype index);
QChar firstChar(const QString &text);
QChar lastChar(const QString &text);
QString slicingSubstringFromIndex(const QString &text, qsizetype index);   // -3: the last three units
QString slicingSubstringToIndex(const QString &text, qsizetype index);     // -1: all but the last unit
QString clamp(const QString &text, qsizetype maximum);
QString tail(const QString &text, qsizetype maximum);
// At most `maximumBytes` bytes of UTF-8; never leaves half of a surrogate pair.
QString clampByteLength(const QString &text, qsizetype maximumBytes);
// "head…tail" of at most `maximum` units.
QString shortened(const QString &text, qsizetype maximum);
// First and last lines around a line holding "…" when there are more than `maximum`
// lines (a maximum below 3 counts as 3).
QString shortenedLinewise(const QString &text, qsizetype maximum);

// ---- numbers in text

bool isIntegerNumber(const QString &text);       // contains at least one decimal digit
bool isIntegerNumberOnly(const QString &text);   // only decimal digits (the empty text too)
bool isFloatNumber(const QString &text);         // a digit and a decimal or grouping separator
bool isNumber(const QString &text);

// ---- e-mail addresses

bool isValidEmail(const QString &text);
bool isValidEmails(const QString &text);   // every line a valid address, no empty line

// ---- conversion and digests

QByteArray data(const QString &text);                  // UTF-8 bytes; null for a null text
QByteArray dataFromBase64String(const QString &text);  // null when undecodable
QByteArray dataFromHexString(const QString &text);
QString SHA1(const QString &text);     // of the UTF-8 bytes up to a first NUL
QString SHA256(const QString &text);
QString escaped(const QString &text);     // percent-encoding for a URL query
QString unescaped(const QString &text);   // null for an invalid percent sequence
QString encoded(const QString &text);     // percent-encodes everything not alphanumeric
QString rot13(const QString &text);       // null (logged) for a text that is not pure ASCII
QString reverseString(const QString &text);
QString commonSuffixWithString(const QString &text, const QString &other,
                               Qt::CaseSensitivity cs = Qt::CaseSensitive);
Platform::CharacterSet characterSet(const QString &text);
QString literalString(const QString &text);   // @"text"
// The code of the language ("en", "de") the platform's language detection finds
// most likely for the first 500 units; null when it cannot tell.
QString language(const QString &text);

// ---- text transformations

// Rows of fields of delimiter-separated text with double-quote quoting.
QList<QStringList> parsedDSVWithDelimiter(const QString &text, QChar delimiter);
// Every key replaced by its value at once: no inserted value is replaced again.
// Entries whose key or value is no text (or an empty key) are skipped.
QString stringByReplacingMultipleStrings(const QString &text, const QVariantMap &replacements);
QString escapedForXML(const QString &text);
QString escapedForHTML(const QString &text);   // Latin-1 letters only
QString capitalizedString(const QString &text);
QString capitalizedStringWithUppercaseWords(const QString &text, const QStringList &uppercaseWords);
QString titlecaseStringWithLowercaseWords(const QString &text, const QStringList &lowercaseWords,
                                          const QStringList &uppercaseWords);
QString titlecaseString(const QString &text);
QString propercaseString(const QString &text);
QString stringByDeduplicatingSuccessiveIdenticalLines(const QString &text);
// The words the platform's spell checker finds misspelled (its automatic
// language), in order and with repeats, leaving out those that an entry of
// `ignoredWords` contains in any case; nothing (not an empty list) when there are none.
std::optional<QStringList> misspelledWords(const QString &text, const QStringList &ignoredWords);

} // namespace marlo
