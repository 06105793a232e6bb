/*
 * Offers string helpers as free functions: searching, splitting, trimming, slicing, number and
 * e-mail tests, and conversions. Much of the code relies on the difference between a null and an
 * empty QString: null stands for no text, nothing found or bad input, while empty is a valid
 * result, so many returns turn a possible null into "". The Full and between functions build on
 * the Null ones, containsRegexp on substringWithRegexp, and commonSuffixWithString on
 * reverseString. Lengths and indexes count UTF-16 units except where surrogate pairs are handled
 * explicitly.
 */
#include "Marlolib/Marlolib/StringHelpers.h"

#include "Marlolib/Marlolib/Log.h"
#include "Platform/LanguageRecognizer.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <cctype>

namespace marlo {

using Platform::CharacterSet;

namespace {

// Cuts at each separator and keeps empty pieces, so n separators give n + 1 pieces. An empty text
// gives one empty piece, a null text an empty list.
template <typename Predicate>
QStringList splitAtCharacters(const QString &text, Predicate isSeparator)
{
    if (text.isNull()) return {};
    QStringList out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isSeparator(text.at(i))) {
            out.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    out.append(text.mid(start));
    return out;
}

QString hexDigest(const QByteArray &bytes, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

// Cuts the bytes at the first NUL, as a C string would end, so text after it does not affect the
// SHA digests.
QByteArray utf8UpToNul(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    return bytes;
}

// Index -1 means the last character. The result can still be out of range (length 3 and index -5
// give -2), so callers check or clamp it.
qsizetype endRelative(const QString &text, qsizetype index) { return index < 0 ? text.size() + index : index; }

} // namespace

// ---- searching

bool contains(const QString &text, const QString &part) { return contains(text, part, false); }

bool contains(const QString &text, const QString &part, bool insensitive)
{
    // Qt finds an empty part in any text; here it never matches.
    if (part.isEmpty() || text.isEmpty()) return false;
    return text.contains(part, insensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
}

bool containsAny(const QString &text, const QStringList &parts, bool insensitive)
{
    for (const QString &p : parts)
        if (contains(text, p, insensitive)) return true;
    return false;
}

// An empty list is true for any text that is not null, while one empty part makes the answer
// false.
bool containsAll(const QString &text, const QStringList &parts)
{
    if (text.isNull()) return false;
    for (const QString &p : parts)
        if (!contains(text, p)) return false;
    return true;
}

bool equalsAny(const QString &text, const QStringList &candidates)
{
    if (text.isNull()) return false;
    // QString compares null and empty as equal, so a null candidate must be skipped or it would
    // match an empty text.
    for (const QString &c : candidates)
        if (!c.isNull() && c == text) return true;
    return false;
}

bool hasAnyPrefix(const QString &text, const QStringList &prefixes)
{
    // startsWith accepts an empty prefix, so one is skipped rather than matching every text.
    for (const QString &p : prefixes)
        if (!p.isEmpty() && text.startsWith(p)) return true;
    return false;
}

bool hasAnySuffix(const QString &text, const QStringList &suffixes)
{
    for (const QString &s : suffixes)
        if (!s.isEmpty() && text.endsWith(s)) return true;
    return false;
}

bool containsRegexp(const QString &text, const QString &pattern)
{
    return !substringWithRegexp(text, pattern).isNull();
}

// Returns the whole first match, not a capture group. A null or invalid input gives null, the same
// answer as no match.
QString substringWithRegexp(const QString &text, const QString &pattern)
{
    if (text.isNull() || pattern.isEmpty()) return {};
    const QRegularExpression re(pattern);
    if (!re.isValid()) return {};
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return {};
    QString found = m.captured(0);
    // A pattern such as "x*" can match zero characters. The result must then be empty and not
    // null, because containsRegexp takes null as no match.
    if (found.isNull()) found = QStringLiteral("");
    return found;
}

// Counts occurrences that do not overlap, as the pieces between them minus one: "aaaa" split at
// "aa" gives three empty pieces, so 2.
qsizetype count(const QString &text, const QString &part)
{
    if (text.isEmpty() || part.isEmpty()) return 0;
    return split(text, part).size() - 1;
}

// ---- splitting and cutting

QStringList split(const QString &text, const QString &separator)
{
    if (text.isNull()) return {};
    // Qt would split at every character for an empty separator; here the whole text is the only
    // piece.
    if (separator.isEmpty()) return {text};
    return text.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
}

// Splits at tabs and Unicode space characters but not at line breaks. Runs are not merged: two
// spaces between "a" and "b" give "a", "" and "b".
QStringList words(const QString &text)
{
    return splitAtCharacters(text, [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; });
}

// Carriage return and line feed each split on their own, so a CR LF pair gives an extra empty line
// between the two texts.
QStringList lines(const QString &text)
{
    // The line-break characters of CharacterSet::newlines(), tested inline: process
    // output of many megabytes goes through here.
    return splitAtCharacters(text, [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
    });
}

// Falls back to the whole text only when the separator is absent. A separator at the very start
// gives an empty result, which the null test tells apart.
QString splitBeforeFull(const QString &text, const QString &separator)
{
    const QString s = splitBeforeNull(text, separator);
    return s.isNull() ? text : s;
}

QString splitAfterFull(const QString &text, const QString &separator)
{
    const QString s = splitAfterNull(text, separator);
    return s.isNull() ? text : s;
}

// Cuts at the first occurrence: "a=b=c" with "=" gives "a", and splitAfterNull gives "b=c".
QString splitBeforeNull(const QString &text, const QString &separator)
{
    if (text.isNull() || separator.isEmpty()) return {};
    const qsizetype i = text.indexOf(separator);
    if (i < 0) return {};
    return i == 0 ? QStringLiteral("") : text.left(i);
}

QString splitAfterNull(const QString &text, const QString &separator)
{
    if (text.isNull() || separator.isEmpty()) return {};
    const qsizetype i = text.indexOf(separator);
    if (i < 0) return {};
    const QString rest = text.mid(i + separator.size());
    return rest.isNull() ? QStringLiteral("") : rest;
}

// Looks for end only after the first start, so "a(b)(c)" with "(" and ")" gives "b". If start is
// missing, after is null and the second step passes the null on.
QString between(const QString &text, const QString &start, const QString &end)
{
    const QString after = splitAfterNull(text, start);
    return splitBeforeNull(after, end);
}

// Removes the prefix once: "aab" without "a" is "ab".
QString removedPrefix(const QString &text, const QString &prefix)
{
    if (!prefix.isEmpty() && text.startsWith(prefix)) return text.mid(prefix.size());
    return text;
}

QString removedSuffix(const QString &text, const QString &suffix)
{
    if (!suffix.isEmpty() && text.endsWith(suffix)) return text.left(text.size() - suffix.size());
    return text;
}

QString removed(const QString &text, const QString &part) { return replaced(text, part, QStringLiteral("")); }

// Works in a single pass and does not look at the joined result again: taking "ab" out of "aabb"
// leaves "ab".
QString replaced(const QString &text, const QString &part, const QString &replacement)
{
    if (text.isNull() || part.isEmpty()) return text;
    QString out = text;
    out.replace(part, replacement.isNull() ? QStringLiteral("") : replacement);
    return out;
}

QString appended(const QString &text, const QString &tail)
{
    // QString would treat null as empty and return the tail alone; here null stays null.
    if (text.isNull()) return {};
    return text + tail;
}

QString paddedWithSpaces(const QString &text, qsizetype length)
{
    if (text.isNull() || text.size() >= length) return text;
    return text + QString(length - text.size(), QLatin1Char(' '));
}

// ---- trimming and stripping

QString stringByTrimmingLeadingCharactersInSet(const QString &text, const CharacterSet &set)
{
    if (text.isNull()) return {};
    qsizetype i = 0;
    while (i < text.size() && set.contains(text.at(i))) ++i;
    // A text made up wholly of set characters trims to empty, not null.
    return i == text.size() ? QStringLiteral("") : text.mid(i);
}

QString stringByTrimmingTrailingCharactersInSet(const QString &text, const CharacterSet &set)
{
    if (text.isNull()) return {};
    qsizetype n = text.size();
    while (n > 0 && set.contains(text.at(n - 1))) --n;
    return n == 0 ? QStringLiteral("") : text.left(n);
}

// Removes matching characters inside the text as well as at its ends. Each UTF-16 unit is tested
// on its own.
QString stringByDeletingCharactersInSet(const QString &text, const CharacterSet &set)
{
    if (text.isNull()) return {};
    QString out = QStringLiteral("");
    out.reserve(text.size());
    for (QChar c : text)
        if (!set.contains(c)) out.append(c);
    return out;
}

QString trimmedOfWhitespace(const QString &text)
{
    const CharacterSet ws = CharacterSet::whitespace();
    return stringByTrimmingTrailingCharactersInSet(stringByTrimmingLeadingCharactersInSet(text, ws), ws);
}

QString trimmedOfWhitespaceAndNewlines(const QString &text)
{
    const CharacterSet ws = CharacterSet::whitespaceAndNewlines();
    return stringByTrimmingTrailingCharactersInSet(stringByTrimmingLeadingCharactersInSet(text, ws), ws);
}

QString strippedOfWhitespace(const QString &text) { return stringByDeletingCharactersInSet(text, CharacterSet::whitespace()); }
QString strippedOfNewlines(const QString &text) { return stringByDeletingCharactersInSet(text, CharacterSet::newlines()); }
QString strippedOfWhitespaceAndNewlines(const QString &text)
{
    return stringByDeletingCharactersInSet(text, CharacterSet::whitespaceAndNewlines());
}

// ---- indexing, length and shortening

Range fullRange(const QString &text) { return {0, text.size()}; }

// Counts a surrogate pair as one character and a lone surrogate as one too: a letter followed by
// one pair has size 3 and length 2.
qsizetype lengthFixed(const QString &text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

// Out of range gives QChar(0), which cannot be told from a real NUL character in the text.
QChar safeCharacterAtIndex(const QString &text, qsizetype index)
{
    return (index >= 0 && index < text.size()) ? text.at(index) : QChar(0);
}

// For "abc", index -1 becomes 2 and gives "c", while -4 becomes -1 and gives QChar(0).
QChar slicingCharacterAtIndex(const QString &text, qsizetype index)
{
    return safeCharacterAtIndex(text, endRelative(text, index));
}

QChar safeSlicingCharacterAtIndex(const QString &text, qsizetype index)
{
    return safeCharacterAtIndex(text, endRelative(text, index));
}

QChar firstChar(const QString &text) { return text.isEmpty() ? QChar(0) : text.front(); }
QChar lastChar(const QString &text) { return text.isEmpty() ? QChar(0) : text.back(); }

// For "abcde", index -2 becomes 3 and gives "de"; -9 becomes -4, is clamped to 0 and gives the
// whole text.
QString slicingSubstringFromIndex(const QString &text, qsizetype index)
{
    if (text.isNull()) return {};
    const qsizetype i = std::clamp<qsizetype>(endRelative(text, index), 0, text.size());
    return i == text.size() ? QStringLiteral("") : text.mid(i);
}

// The counterpart of slicingSubstringFromIndex: the same index splits a text into two parts that
// join up again, so "abcde" with -2 gives "abc".
QString slicingSubstringToIndex(const QString &text, qsizetype index)
{
    if (text.isNull()) return {};
    const qsizetype i = std::clamp<qsizetype>(endRelative(text, index), 0, text.size());
    return i == 0 ? QStringLiteral("") : text.left(i);
}

QString clamp(const QString &text, qsizetype maximum)
{
    if (text.size() <= maximum) return text;
    return maximum <= 0 ? QStringLiteral("") : text.left(maximum);
}

QString tail(const QString &text, qsizetype maximum)
{
    if (text.size() <= maximum) return text;
    return maximum <= 0 ? QStringLiteral("") : text.right(maximum);
}

QString clampByteLength(const QString &text, qsizetype maximumBytes)
{
    if (text.isNull()) return {};
    // Each UTF-16 unit needs at least one byte in UTF-8, so units beyond maximumBytes can never
    // fit. This cheap cut keeps the loop below short for long ASCII text.
    QString out = clamp(text, maximumBytes);
    auto dropLast = [&out] {
        // A surrogate pair goes as a whole, so no half of a character is left at the end.
        const bool pair = out.size() >= 2 && out.back().isLowSurrogate() && out.at(out.size() - 2).isHighSurrogate();
        out.chop(pair ? 2 : 1);
    };
    // The cut above may have split a pair. The loop then drops characters until the bytes fit: two
    // letters of two bytes each with a limit of 3 leave one letter.
    if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
    while (!out.isEmpty() && out.toUtf8().size() > maximumBytes) dropLast();
    return out;
}

QString shortened(const QString &text, qsizetype maximum)
{
    if (text.size() <= maximum) return text;
    if (maximum < 1) return QStringLiteral("");
    // One unit is kept for the ellipsis and the rest is halved. A maximum of 11 gives 5 + 1 + 5; a
    // maximum of 10 gives 4 + 1 + 4, one below the limit.
    const qsizetype half = (maximum - 1) / 2;
    return text.left(half) + QChar(0x2026) + text.right(half);
}

QString shortenedLinewise(const QString &text, qsizetype maximum)
{
    // At least three lines are needed for a first line, the ellipsis and a last line. With 5, half
    // is 2, so a text of seven lines keeps its first two and last two.
    const qsizetype n = std::max<qsizetype>(maximum, 3);
    const QStringList all = lines(text);
    if (all.size() <= n) return text;
    const qsizetype half = (n - 1) / 2;
    // The kept lines are joined with line feeds, whatever breaks the text had; a text short enough
    // is returned untouched above.
    return all.first(half).join(QLatin1Char('\n')) + QStringLiteral("\n") + QChar(0x2026) + QStringLiteral("\n")
        + all.last(half).join(QLatin1Char('\n'));
}

// ---- numbers in text

namespace {
// Accepts the decimal digits of any script, not just 0 to 9.
bool isDecimalDigit(QChar c) { return c.category() == QChar::Number_DecimalDigit; }

// Built on the first call and kept, so a later change of the system locale has no effect. Comma
// and point count in every locale.
const QString &floatSeparators()
{
    static const QString separators = [] {
        const QLocale locale = QLocale::system();
        return QStringLiteral(",.") + locale.groupSeparator() + locale.decimalPoint();
    }();
    return separators;
}
} // namespace

// One digit anywhere is enough, so "a1" passes; isIntegerNumberOnly is the test for the whole
// text.
bool isIntegerNumber(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), isDecimalDigit);
}

bool isIntegerNumberOnly(const QString &text)
{
    if (text.isNull()) return false;
    // An empty text that is not null passes, since no character fails; isNumber rules it out
    // beforehand.
    return std::all_of(text.cbegin(), text.cend(), isDecimalDigit);
}

// Asks for a digit and a separator anywhere in the text, without checking their order or number.
bool isFloatNumber(const QString &text)
{
    if (!isIntegerNumber(text)) return false;
    const QString &seps = floatSeparators();
    return std::any_of(text.cbegin(), text.cend(), [&](QChar c) { return seps.contains(c); });
}

bool isNumber(const QString &text)
{
    if (text.isEmpty()) return false;
    return isIntegerNumberOnly(text) || isFloatNumber(text);
}

// ---- e-mail addresses

bool isValidEmail(const QString &text)
{
    static const QString localExtra = QStringLiteral("`!#$%&'*+-/=?^_{|}~.");
    if (text.isNull() || text.size() > 254) return false;
    const QStringList parts = text.split(QLatin1Char('@'));
    // Two parts mean exactly one "@".
    if (parts.size() != 2) return false;
    const QString &local = parts.at(0);
    const QString &domain = parts.at(1);
    if (!domain.contains(QLatin1Char('.'))) return false;
    // Compares code units instead of using QChar::isLetter, which would let letters of other
    // scripts through.
    auto asciiAlnum = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    };
    for (QChar c : local)
        if (!asciiAlnum(c) && !localExtra.contains(c)) return false;
    for (QChar c : domain)
        if (!asciiAlnum(c) && c != QLatin1Char('-') && c != QLatin1Char('.')) return false;
    return true;
}

// Every line must be an address. A line break at the end leaves an empty last line and makes the
// answer false.
bool isValidEmails(const QString &text)
{
    if (text.isEmpty()) return false;
    for (const QString &line : lines(text))
        if (line.isEmpty() || !isValidEmail(line)) return false;
    return true;
}

// ---- conversion and digests

QByteArray data(const QString &text)
{
    if (text.isNull()) return {};
    QByteArray bytes = text.toUtf8();
    // Keeps an empty text apart from a null one, which returns null bytes.
    if (bytes.isNull()) bytes = QByteArray("");
    return bytes;
}

QByteArray dataFromBase64String(const QString &text)
{
    if (text.isNull()) return {};
    QByteArray filtered;
    // Drops characters outside the Base64 alphabet, such as line breaks, before the strict
    // decoding: "QUJ", a line feed and "D" become "QUJD" and decode to "ABC".
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' || u == '=')
            filtered.append(char(u));
    }
    // Qt's decoder accepts input without its padding, so the length is checked here.
    if (filtered.size() % 4 != 0) return {};
    const auto result = QByteArray::fromBase64Encoding(filtered, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return {};
    QByteArray bytes = *result;
    if (bytes.isNull()) bytes = QByteArray("");
    return bytes;
}

QByteArray dataFromHexString(const QString &text)
{
    if (text.isNull()) return {};
    const QByteArray utf8 = text.toUtf8();
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    QByteArray out("");
    // Reads two characters for each byte; a single one left over at the end is ignored.
    for (qsizetype i = 0; i + 1 < utf8.size(); i += 2) {
        const int hi = digit(utf8.at(i));
        const int lo = digit(utf8.at(i + 1));
        int value = 0;
        // A bad second digit leaves the first as the value, and a bad first digit gives 0: "7f" is
        // 127, "4g" is 4 and "g4" is 0. Bad digits do not stop the conversion.
        if (hi >= 0) value = lo >= 0 ? hi * 16 + lo : hi;
        out.append(char(value));
    }
    return out;
}

QString SHA1(const QString &text)
{
    // Null gives null rather than the digest of empty input.
    if (text.isNull()) return {};
    return hexDigest(utf8UpToNul(text), QCryptographicHash::Sha1);
}

QString SHA256(const QString &text)
{
    if (text.isNull()) return {};
    return hexDigest(utf8UpToNul(text), QCryptographicHash::Sha256);
}

// The listed characters stay as they are, besides the letters, digits and "-._~" that Qt keeps. A
// percent sign is escaped, so "a b%" gives "a%20b%25".
QString escaped(const QString &text)
{
    if (text.isNull()) return {};
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!$&'()*+,;=:@/?")));
}

QString unescaped(const QString &text)
{
    if (text.isNull()) return {};
    // Bytes are collected first and decoded at the end, because one character may be spread over
    // several escapes, as in "%C3%A9".
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8.at(i);
        if (c != '%') { bytes.append(c); continue; }
        // An escape cut short, such as a final "%4", makes the whole result null.
        if (i + 2 >= utf8.size()) return {};
        const char a = utf8.at(i + 1), b = utf8.at(i + 2);
        // toInt alone would also accept a sign or a space, so both characters are checked first.
        if (!isxdigit(static_cast<unsigned char>(a)) || !isxdigit(static_cast<unsigned char>(b))) return {};
        const int v = utf8.mid(i + 1, 2).toInt(nullptr, 16);
        bytes.append(char(v));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = decoder.decode(bytes);
    // Escapes that do not form valid UTF-8 give null, not replacement characters.
    if (decoder.hasError()) return {};
    if (out.isNull()) out = QStringLiteral("");
    return out;
}

QString encoded(const QString &text)
{
    if (text.isNull()) return {};
    QString out = QStringLiteral("");
    // Works on code points, so a surrogate pair is classified and encoded as one character.
    const QList<uint> points = text.toUcs4();
    for (uint cp : points) {
        const QChar::Category cat = QChar::category(char32_t(cp));
        const bool keep = QChar::isLetterOrNumber(char32_t(cp)) || cat == QChar::Mark_NonSpacing
            || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing;
        const QString ch = QString::fromUcs4(reinterpret_cast<const char32_t *>(&cp), 1);
        if (keep) {
            out += ch;
        } else {
            // Each UTF-8 byte becomes a percent sign and two upper-case digits: "a-b" gives
            // "a%2Db". Punctuation is encoded too, unlike in escaped.
            for (unsigned char b : ch.toUtf8()) out += QStringLiteral("%%1").arg(int(b), 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    return out;
}

// Moves ASCII letters by 13 places within their case, so applying it twice restores the text: "n"
// is 13, and (13 + 13) % 26 gives "a". One non-ASCII character makes the whole result null.
QString rot13(const QString &text)
{
    if (text.isNull()) return {};
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 127) {
            xq_log_level(3, QStringLiteral("Error: non-ascii string problem"));
            return {};
        }
        if (u >= 'a' && u <= 'z') out.append(QChar(char16_t('a' + (u - 'a' + 13) % 26)));
        else if (u >= 'A' && u <= 'Z') out.append(QChar(char16_t('A' + (u - 'A' + 13) % 26)));
        else out.append(c);
    }
    if (out.isNull()) out = QStringLiteral("");
    return out;
}

QString reverseString(const QString &text)
{
    if (text.size() < 2) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        // Walking backwards meets the low surrogate first; the pair is written high before low so
        // that it stays valid.
        if (text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()) {
            out.append(text.at(i - 1));
            out.append(text.at(i));
            --i;
        } else {
            out.append(text.at(i));
        }
    }
    return out;
}

// Reverses both texts, counts their common start and reverses that back: "testing" and "ring"
// share "gni", so "ing". With case ignored, the result keeps the letters of text.
QString commonSuffixWithString(const QString &text, const QString &other, Qt::CaseSensitivity cs)
{
    if (text.isNull()) return {};
    const QString a = reverseString(text);
    const QString b = reverseString(other);
    qsizetype n = 0;
    while (n < a.size() && n < b.size() && QString::compare(a.mid(n, 1), b.mid(n, 1), cs) == 0) ++n;
    // Two different pairs can share their high surrogate. If the match ended on one, it is dropped
    // so that the suffix holds no half character.
    if (n < a.size() && n > 0 && a.at(n - 1).isHighSurrogate()) --n;
    QString common = reverseString(a.left(n));
    if (common.isNull()) common = QStringLiteral("");
    return common;
}

CharacterSet characterSet(const QString &text) { return CharacterSet::fromCharacters(text); }

QString literalString(const QString &text)
{
    if (text.isNull()) return {};
    return QStringLiteral("@\"") + text + QStringLiteral("\"");
}

QString language(const QString &text)
{
    if (text.isNull()) return {};
    // Passes on at most the first 500 UTF-16 units, which bounds the work for long texts.
    return Platform::LanguageRecognizer::dominantLanguage(text.left(500));
}

} // namespace marlo
