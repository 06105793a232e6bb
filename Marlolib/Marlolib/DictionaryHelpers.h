// Dictionary helpers (copies with one change, key tests, accumulation), the
// literal notation of values, values associated with objects, preferred languages,
// other applications' settings, fixed-width reads from files, a bounded wait for
// a child process and listings of character sets.
#pragma once

#include "Platform/CharacterSet.h"

#include <QIODevice>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class QObject;

namespace marlo {

// ---- copies of dictionaries (the given dictionary never changes)

// An invalid value removes the key.
QVariantMap dictionaryBySettingValue(const QVariantMap &dictionary, const QVariant &value, const QString &key);
QVariantMap dictionaryByRemovingKey(const QVariantMap &dictionary, const QString &key);
QVariantMap dictionaryByRemovingKeys(const QVariantMap &dictionary, const QStringList &keys);
// Top-level JSON nulls (QVariant::fromValue(nullptr)) become "".
QVariantMap dictionaryByReplacingNSNullWithEmptyStrings(const QVariantMap &dictionary);
bool containsAny(const QVariantMap &dictionary, const QStringList &keys);   // false for no keys
bool containsAll(const QVariantMap &dictionary, const QStringList &keys);   // true for no keys

// ---- changing a dictionary in place

// Appends the object to the list at the key, starting a list when the key has none.
void addObjectToMutableArrayAtKey(QVariantMap &dictionary, const QVariant &object, const QString &key);
// Adds every entry, replacing values, except that an empty text does not replace an
// existing value.
void addEntriesFromDictionaryWithoutOverwritingWithEmptyStrings(QVariantMap &dictionary, const QVariantMap &other);

// ---- literal notation and descriptions

// @"text", @(1), @[...], @{key : value} and "-unsupportedLiteralObject: ...-" for the rest.
QString literalString(const QVariant &value);
QString literalString(const QVariantMap &dictionary);
QString stringValue(const QVariant &value);   // the "%@" description

// ---- associated values (kept until the object is destroyed; keyed by the key's address)

void setAssociatedValue(QObject *object, const void *key, const QVariant &value);   // invalid removes
QVariant associatedValueForKey(const QObject *object, const void *key);
void setAssociatedValue(QObject *object, const QVariant &value);
QVariant associatedValue(const QObject *object);

// ---- character sets (debugging aids)

// Every member from U+0000 to U+FFFE.
QString stringRepresentation(const Platform::CharacterSet &set);
// "unichar %i: %@\n" for every member from U+0001 to U+FFFE.
QString stringRepresentationLong(const Platform::CharacterSet &set);

// ---- languages

// The language codes of the user's preferred languages (en-US gives en), computed once.
QStringList preferredLanguages2Letter();
// The three-letter (ISO 639-2/B) codes of the user's preferred languages.
QStringList preferredLanguages3Letter();
QStringList preferredLanguages3LetterFor(const QStringList &languageIdentifiers);
// The ISO 639-2/B code of a two-letter code; null when the table lacks it.
QString threeLetterLanguageCode(const QString &twoLetterCode);

// ---- other applications' settings

// The value of the key in the settings domain of the application with the bundle
// identifier; null when missing or (for the text form) no text. An empty bundle
// identifier is logged.
QString stringForKeyOfForeignApp(const QString &key, const QString &bundleIdentifier);
QVariant objectForKeyOfForeignApp(const QString &key, const QString &bundleIdentifier);

// ---- files and processes

// The next four bytes in little-endian order; missing bytes read as 0.
qint32 readInt(QIODevice &device);
float readFloat(QIODevice &device);

// Waits for a started process; past the time-out it is asked to terminate
// (SIGTERM) every 0.05 s until it ends. True when it had to be stopped. Call it on
// the thread the QProcess belongs to; it blocks that thread.
bool waitUntilExitWithTimeout(QProcess &process, double seconds);

} // namespace marlo
