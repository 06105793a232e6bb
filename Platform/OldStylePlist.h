// Property lists in the old text form and ".strings" files.
//
// The old text form writes dictionaries as { key = value; }, arrays as ( a, b ),
// data as <0fbd 77> and texts quoted ("a \"b\"\n", with \U20AC and octal escapes)
// or bare (letters, digits and _$+/:.-). A ".strings" file is the body of a
// dictionary without the braces: "key" = "value"; lines, where "key"; alone stands
// for "key" = "key";. Comments (// and /* */) are skipped.
//
// Texts may arrive as UTF-8 (with or without a byte-order mark) or UTF-16 (with a
// byte-order mark, or recognisably without one); decodePropertyListText chooses.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace Platform {

// Parses text in the old form (a full property list, or the body of a ".strings"
// file). An invalid QVariant and *error for anything malformed.
QVariant oldStylePlistFromText(const QString &text, QString *error = nullptr);

// Decodes the bytes of a text property list: a byte-order mark decides (UTF-8,
// UTF-16 LE/BE, UTF-32 LE/BE); without one, valid UTF-8 is read as UTF-8, bytes
// that look like UTF-16 (every other byte zero) as UTF-16, anything else as Latin-1.
QString decodePropertyListText(const QByteArray &data);

// The decoded text as UTF-8, without byte-order mark, with an XML declaration's
// encoding rewritten to "UTF-8".
QByteArray propertyListTextAsUtf8(const QByteArray &data);

// Reads property-list bytes in any of the three forms: binary and XML through
// plistFromData (text that is not UTF-8 is decoded and read as UTF-8 first),
// otherwise the decoded text in the old form. Text that looks like
// XML but that the XML reader refused is not retried in the old form.
QVariant plistFromDataAnyFormat(const QByteArray &data, QString *error = nullptr);

// The same for a file; an invalid QVariant when it cannot be read or parsed.
QVariant plistFromFileAnyFormat(const QString &path, QString *error = nullptr);

// The bytes of a property-list file as plistFromFileAnyFormat reads them (a
// regular file below 1 GiB); nothing when it cannot be read.
std::optional<QByteArray> plistFileBytes(const QString &path, QString *error = nullptr);

} // namespace Platform
