/*
 * Checks the free functions for searching, cutting, shortening, encoding, parsing and judging
 * strings, mostly with tables of input and expected result, and then a few helpers for styled text
 * and its size. The functions are called directly and share no state, so the tests can run in any
 * order. Much of the checking concerns edges: a null string often has a meaning of its own, such
 * as "not found" or "invalid", and differs from an empty one. Limits count UTF-16 units, bytes or
 * lines depending on the function, and characters made of two units must stay whole. The text size
 * test needs a GUI application and otherwise checks only the zero result.
 */
#include "Marlolib/Marlolib/StringHelpers.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace marlo;

namespace {

const QString kEllipsis = QString(QChar(0x2026));
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");   // one character, two UTF-16 units


} // namespace

TEST(StringHelpers, SearchingTreatsEmptyAndNullAsNoMatch)
{
    struct Case { QString text; QString part; bool insensitive; bool expected; };
    const std::vector<Case> cases = {
        {"banana", "nan", false, true},
        {"banana", "NAN", false, false},
        {"banana", "NAN", true, true},
        {"banana", "", false, false},
        {"", "", false, false},
        {QString(), "a", false, false},
        {"", "a", true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(contains(c.text, c.part, c.insensitive), c.expected) << c.text.toStdString() << " / " << c.part.toStdString();

    // With an empty list, "any" is false and "all" is true, since no entry fails.
    EXPECT_FALSE(containsAny("abc", {}));
    EXPECT_TRUE(containsAll("abc", {}));
    EXPECT_TRUE(containsAll("abc", {"a", "c"}));
    EXPECT_FALSE(containsAll("abc", {"a", "d"}));
    EXPECT_TRUE(containsAny("abc", {"x", "B"}, true));
    EXPECT_FALSE(containsAny("abc", {"x", "B"}));
    EXPECT_TRUE(equalsAny("b", {"a", "b"}));
    EXPECT_FALSE(equalsAny("b", {"a", "bb"}));
    EXPECT_TRUE(hasAnyPrefix("Velkora.app", {"X", "Velk"}));
    EXPECT_TRUE(hasAnySuffix("Velkora.app", {".dmg", ".app"}));
    // An empty suffix does not count as a match, unlike in QString::endsWith.
    EXPECT_FALSE(hasAnySuffix("Velkora.app", {""}));
    EXPECT_TRUE(containsRegexp("version 12.3", "\\d+\\.\\d+"));
    EXPECT_EQ(substringWithRegexp("version 12.3 build", "\\d+\\.\\d+"), "12.3");
    EXPECT_TRUE(substringWithRegexp("version", "\\d").isNull());
    EXPECT_TRUE(substringWithRegexp("version", "(").isNull());   // invalid expression: no match, no crash
}

TEST(StringHelpers, CountsNonOverlappingOccurrences)
{
    EXPECT_EQ(count("banana", "a"), 3);
    // The search goes on after the end of each match, so "aaaa" holds "aa" at 0 and 2. Counting
    // overlaps would give 3.
    EXPECT_EQ(count("aaaa", "aa"), 2);
    // An empty part has to be handled on its own, as it would match at every position.
    EXPECT_EQ(count("banana", ""), 0);
    EXPECT_EQ(count(QString(), "a"), 0);
}

TEST(StringHelpers, SplittingKeepsEmptyPieces)
{
    // Empty text gives one empty piece, but null text gives no pieces at all, as the line after
    // the loop checks.
    struct Case { QString text; QStringList expected; };
    const std::vector<Case> splitCases = {
        {"", {""}},
        {"a,b,,c", {"a", "b", "", "c"}},
        {"abc", {"abc"}},
        {",", {"", ""}},
    };
    for (const Case &c : splitCases) EXPECT_EQ(split(c.text, ","), c.expected) << c.text.toStdString();
    EXPECT_TRUE(split(QString(), ",").isEmpty());

    // Each white space character separates on its own, so two spaces leave an empty piece between
    // them. A line break does not separate words.
    EXPECT_EQ(words("a  b\tc"), (QStringList{"a", "", "b", "c"}));
    EXPECT_EQ(words("a\nb"), (QStringList{"a\nb"}));
    // "\r" and "\n" are two separators, so a Windows line end adds an empty line.
    EXPECT_EQ(lines("a\r\nb\nc"), (QStringList{"a", "", "b", "c"}));
    EXPECT_EQ(lines(QString("a") + QChar(0x2028) + "b"), (QStringList{"a", "b"}));
}

TEST(StringHelpers, CuttingAtSeparators)
{
    // Both functions cut at the first separator, so the second "=" stays in the value.
    EXPECT_EQ(splitBeforeFull("key=value=x", "="), "key");
    EXPECT_EQ(splitAfterFull("key=value=x", "="), "value=x");
    // Without a separator the Full variants return the whole text and the Null variants a null
    // string.
    EXPECT_EQ(splitBeforeFull("keyvalue", "="), "keyvalue");
    EXPECT_EQ(splitAfterFull("keyvalue", "="), "keyvalue");
    EXPECT_TRUE(splitBeforeNull("keyvalue", "=").isNull());
    EXPECT_TRUE(splitAfterNull("keyvalue", "=").isNull());
    EXPECT_EQ(splitAfterNull("key=", "="), "");
    // A null QString compares equal to "", so only isNull() can tell "nothing after the separator"
    // from "no separator".
    EXPECT_FALSE(splitAfterNull("key=", "=").isNull());
    EXPECT_EQ(splitBeforeNull("=v", "="), "");
    EXPECT_FALSE(splitBeforeNull("=v", "=").isNull());

    EXPECT_EQ(between("<a>text</a>", "<a>", "</a>"), "text");
    EXPECT_TRUE(between("end] start[", "[", "]").isNull());   // end marker only before the start marker
    EXPECT_TRUE(between("abc", "x", "c").isNull());
    EXPECT_EQ(between("[]", "[", "]"), "");

    EXPECT_EQ(removedPrefix("~/x", "~/"), "x");
    EXPECT_EQ(removedPrefix("x", "~/"), "x");
    EXPECT_EQ(removedSuffix("a.app", ".app"), "a");
    EXPECT_EQ(removed("a-b-c", "-"), "abc");
    EXPECT_EQ(replaced("a-b-c", "-", "+"), "a+b+c");
    EXPECT_EQ(appended("a", "b"), "ab");
    // Null text stays null; the suffix is not returned alone.
    EXPECT_TRUE(appended(QString(), "b").isNull());
    EXPECT_EQ(paddedWithSpaces("ab", 4), "ab  ");
    // Padding never cuts: text longer than the width comes back unchanged.
    EXPECT_EQ(paddedWithSpaces("abcde", 4), "abcde");
}

TEST(StringHelpers, TrimmingAndStripping)
{
    // The line break is not in this set, so it stays and also shields the space before it.
    // Trimming with line breaks included removes both.
    EXPECT_EQ(trimmedOfWhitespace(" \ta b \n"), "a b \n");
    EXPECT_EQ(trimmedOfWhitespaceAndNewlines(" \ta b \n"), "a b");
    // Stripping removes the characters everywhere, trimming only at the ends.
    EXPECT_EQ(strippedOfWhitespace(" a b\n"), "ab\n");
    EXPECT_EQ(strippedOfNewlines("a\r\nb c"), "ab c");
    EXPECT_EQ(strippedOfWhitespaceAndNewlines(" a\r\n b "), "ab");
    const auto digits = Platform::CharacterSet::decimalDigits();
    EXPECT_EQ(stringByTrimmingLeadingCharactersInSet("12ab3", digits), "ab3");
    EXPECT_EQ(stringByTrimmingTrailingCharactersInSet("12ab3", digits), "12ab");
    // Text made up only of characters of the set is trimmed to empty from either side.
    EXPECT_EQ(stringByTrimmingLeadingCharactersInSet("123", digits), "");
    EXPECT_EQ(stringByTrimmingTrailingCharactersInSet("123", digits), "");
    EXPECT_EQ(stringByDeletingCharactersInSet("1a2b3", digits), "ab");
    EXPECT_TRUE(trimmedOfWhitespace(QString()).isNull());
}

TEST(StringHelpers, IndexingIsSafeAndEndRelative)
{
    EXPECT_EQ(safeCharacterAtIndex("abc", 2), QChar('c'));
    // An index equal to the length is already outside and gives the NUL character.
    EXPECT_EQ(safeCharacterAtIndex("abc", 3), QChar(0));
    EXPECT_EQ(safeCharacterAtIndex(QString(), 0), QChar(0));
    // A negative index counts from the end: 3 - 1 = 2, the last character. For -4 the sum is -1,
    // still outside, so the safe variant gives NUL.
    EXPECT_EQ(slicingCharacterAtIndex("abc", -1), QChar('c'));
    EXPECT_EQ(safeSlicingCharacterAtIndex("abc", -3), QChar('a'));
    EXPECT_EQ(safeSlicingCharacterAtIndex("abc", -4), QChar(0));
    EXPECT_EQ(firstChar(""), QChar(0));
    EXPECT_EQ(lastChar("ab"), QChar('b'));

    struct Case { QString text; qsizetype index; QString from; QString to; };
    // Both functions cut at the same place, so "to" followed by "from" gives the text again. For
    // "abcdef" and -3 the cut is at 6 - 3 = 3. An index equal to the length is allowed here.
    const std::vector<Case> cases = {
        {"abc/", -1, "/", "abc"},
        {"abcdef", -3, "def", "abc"},
        {"abc", 0, "abc", ""},
        {"abc", 3, "", "abc"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(slicingSubstringFromIndex(c.text, c.index), c.from) << c.text.toStdString() << c.index;
        EXPECT_EQ(slicingSubstringToIndex(c.text, c.index), c.to) << c.text.toStdString() << c.index;
    }
    EXPECT_EQ(fullRange("abc"), (Range{0, 3}));
}

TEST(StringHelpers, LengthAndReversalKeepCharactersOutsideTheBasicPlaneWhole)
{
    // Four UTF-16 units but three characters. Reversing unit by unit would swap the two halves of
    // the pair and break the character.
    const QString text = "a" + kEmoji + "b";
    EXPECT_EQ(kEmoji.size(), 2);
    EXPECT_EQ(lengthFixed(kEmoji), 1);
    EXPECT_EQ(lengthFixed(text), 3);
    EXPECT_EQ(reverseString(text), "b" + kEmoji + "a");
    EXPECT_EQ(reverseString("x"), "x");
    EXPECT_EQ(commonSuffixWithString("Velkora Pro.app", "Other.app"), ".app");
    // When case is ignored, the result keeps the spelling of the first string.
    EXPECT_EQ(commonSuffixWithString("A.APP", "b.app", Qt::CaseInsensitive), ".APP");
    EXPECT_EQ(commonSuffixWithString("abc", "xyz"), "");
}

TEST(StringHelpers, Shortening)
{
    // One unit goes to the ellipsis and the rest is halved: (7 - 1) / 2 = 3 on each side. For 8
    // the half of 7 is again 3, so the result has 7 units. For 1 only the ellipsis is left.
    EXPECT_EQ(shortened("abcdefghij", 7), "abc" + kEllipsis + "hij");
    EXPECT_EQ(shortened("abcdefg", 7), "abcdefg");
    EXPECT_EQ(shortened("abcdefghij", 8), "abc" + kEllipsis + "hij");   // never longer than N
    EXPECT_EQ(shortened("abcdefghij", 0), "");
    EXPECT_EQ(shortened("abcdefghij", 1), kEllipsis);
    EXPECT_EQ(clamp("abcdef", 3), "abc");
    EXPECT_EQ(clamp("ab", 3), "ab");
    EXPECT_EQ(tail("abcdef", 3), "def");

    const QString twoByte = QString::fromUtf8("\xC3\xA9\xC3\xA9\xC3\xA9");   // three two-byte characters
    EXPECT_EQ(clampByteLength(twoByte, 4), QString::fromUtf8("\xC3\xA9\xC3\xA9"));
    // Two characters take 4 bytes and a third would need 6, so a limit of 5 still keeps two.
    EXPECT_EQ(clampByteLength(twoByte, 5), QString::fromUtf8("\xC3\xA9\xC3\xA9"));
    EXPECT_EQ(clampByteLength("abc", 5), "abc");
    // A character outside the basic plane is removed whole, never split.
    EXPECT_EQ(clampByteLength("a" + kEmoji, 3), "a");
    EXPECT_EQ(clampByteLength("ab" + kEmoji, 3), "ab");
    EXPECT_EQ(clampByteLength(kEmoji, 3), "");   // a lone pair goes whole

    // Limit 29 keeps 14 lines at each end plus the ellipsis line. Of 30 lines, 15 and 16 drop out;
    // 29 lines fit and stay as they are.
    QStringList thirty;
    for (int i = 1; i <= 30; ++i) thirty << QString::number(i);
    QStringList expected;
    for (int i = 1; i <= 14; ++i) expected << QString::number(i);
    expected << kEllipsis;
    for (int i = 17; i <= 30; ++i) expected << QString::number(i);
    EXPECT_EQ(shortenedLinewise(thirty.join("\n"), 29), expected.join("\n"));
    EXPECT_EQ(shortenedLinewise(thirty.first(29).join("\n"), 29), thirty.first(29).join("\n"));
}

TEST(StringHelpers, NumberTests)
{
    struct Case { QString text; bool integer; bool integerOnly; bool isFloat; bool number; };
    // "integer" asks for a digit anywhere, so "b2" passes. "integerOnly" asks that nothing but
    // digits occurs, so empty text passes. "isFloat" holds for digits with a point or comma, even
    // several, as in "1.2.3". "number" is true in the rows with a float, or with digits and
    // nothing else.
    const std::vector<Case> cases = {
        {"beta", false, false, false, false},
        {"b2", true, false, false, false},
        {"12a", true, false, false, false},
        {"", false, true, false, false},
        {"123", true, true, false, true},
        {"1.2.3", true, false, true, true},
        {"1,5", true, false, true, true},
        {".", false, false, false, false},
        {QString::fromUtf8("\xD9\xA3"), true, true, false, true},   // ARABIC-INDIC DIGIT THREE
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(isIntegerNumber(c.text), c.integer);
        EXPECT_EQ(isIntegerNumberOnly(c.text), c.integerOnly);
        EXPECT_EQ(isFloatNumber(c.text), c.isFloat);
        EXPECT_EQ(isNumber(c.text), c.number);
    }
    EXPECT_FALSE(isNumber(QString()));
}

TEST(StringHelpers, EmailAddresses)
{
    struct Case { QString text; bool valid; };
    // The part before the "@" may be empty, but the domain needs a dot. "@example.com" has 12
    // units, so 242 letters before it reach the limit of 254 and 243 exceed it.
    const std::vector<Case> cases = {
        {"someone@example.com", true},
        {"a@b@example.com", false},
        {"someone@localhost", false},
        {"some one@example.com", false},
        {"@example.com", true},
        {"first.last+tag!#$%&'*/=?^_`{|}~-@mail-1.example.org", true},
        {"someone@exa_mple.com", false},
        {QString(243, 'a') + "@example.com", false},   // 255 units
        {QString(242, 'a') + "@example.com", true},    // 254 units
        // The first and last letters and digits, and the characters just outside them.
        {"azAZ09@azAZ09.example", true},
        {"a@b`.com", false},
        {"a@b{.com", false},
        {"a@b[.com", false},
        {"a@b/.com", false},
        {"a@b:.com", false},
        {"a[b@example.com", false},
        {"a:b@example.com", false},
    };
    for (const Case &c : cases) EXPECT_EQ(isValidEmail(c.text), c.valid) << c.text.toStdString();

    // Every line has to be a valid address. A line break at the end leaves an empty last line,
    // which fails.
    EXPECT_TRUE(isValidEmails("a@b.com\nc@d.org"));
    EXPECT_FALSE(isValidEmails("a@b.com\n"));
    EXPECT_FALSE(isValidEmails("a@b.com\n\nc@d.org"));
    EXPECT_FALSE(isValidEmails(""));
}

TEST(StringHelpers, Conversions)
{
    // The literal is split before the "e" because a hex escape takes in all hex digits that follow
    // it.
    EXPECT_EQ(data(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e")), QByteArray("Gr\xC3\xBC\xC3\x9F" "e"));
    EXPECT_TRUE(data(QString()).isNull());
    EXPECT_FALSE(data("").isNull());

    // Digits are read in pairs and the odd one at the end is dropped.
    EXPECT_EQ(dataFromHexString("0aFF1"), QByteArray::fromHex("0aff"));
    // A pair with a wrong character still gives a byte, from the digits before that character:
    // "1g" gives 1, "g1" gives 0.
    EXPECT_EQ(dataFromHexString("1g"), QByteArray(1, '\x01'));
    EXPECT_EQ(dataFromHexString("g1"), QByteArray(1, '\x00'));
    EXPECT_EQ(dataFromHexString(""), QByteArray());

    // White space inside the text is skipped, but missing or misplaced padding makes the whole
    // result null.
    EXPECT_EQ(dataFromBase64String("aGVs\nbG8="), QByteArray("hello"));
    EXPECT_EQ(dataFromBase64String("aGVs bG8h"), QByteArray("hello!"));
    EXPECT_TRUE(dataFromBase64String("aGVsbG8").isNull());   // truncated
    EXPECT_TRUE(dataFromBase64String("a=GVsbG8").isNull());   // padding inside

    EXPECT_EQ(SHA1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(SHA256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The hash covers the text only up to the first NUL, so "def" has no effect.
    EXPECT_EQ(SHA1(QString("abc") + QChar(0) + "def"), SHA1("abc"));
    EXPECT_EQ(SHA1(QChar(0) + QString("abc")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");   // nothing before the NUL
    EXPECT_TRUE(SHA1(QString()).isNull());
    // The quote inside is not escaped; the text is only wrapped.
    EXPECT_EQ(literalString(QString("x\"y")), "@\"x\"y\"");
}

TEST(StringHelpers, PercentEncoding)
{
    struct Case { QString text; QString escaped; QString encoded; };
    // The two encodings differ both ways. escaped() leaves URL separators such as "=", "&" and "/"
    // alone but encodes the accented letters as UTF-8 bytes; encoded() does the reverse.
    const std::vector<Case> cases = {
        {"a=b&c", "a=b&c", "a%3Db%26c"},
        {"a b+c/d?", "a%20b+c/d?", "a%20b%2Bc%2Fd%3F"},
        {QString::fromUtf8("\xC3\xA9t\xC3\xA9"), "%C3%A9t%C3%A9", QString::fromUtf8("\xC3\xA9t\xC3\xA9")},
        {"50%", "50%25", "50%25"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(escaped(c.text), c.escaped) << c.text.toStdString();
        EXPECT_EQ(encoded(c.text), c.encoded) << c.text.toStdString();
        EXPECT_EQ(unescaped(c.escaped), c.text) << c.text.toStdString();
    }
    // One incomplete or invalid sequence makes the whole result null, not just that part.
    EXPECT_TRUE(unescaped("50%").isNull());
    EXPECT_TRUE(unescaped("50%2").isNull());
    EXPECT_TRUE(unescaped("%zz").isNull());
    EXPECT_TRUE(unescaped("%FF").isNull());   // not UTF-8
}

TEST(StringHelpers, Rot13RejectsNonAsciiWithALogLine)
{
    EXPECT_EQ(rot13("Hello, World!"), "Uryyb, Jbeyq!");
    // Shifting by 13 twice is a full turn of the 26 letters, so the text returns; digits, spaces
    // and points do not move.
    EXPECT_EQ(rot13(rot13("Velkora 1.0")), "Velkora 1.0");
    // The start value is not null, so the check below proves that the call really returned null.
    QString result = "unset";
    const QString log = TestSupport::capturedOutput([&] { result = rot13(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e")); });
    EXPECT_TRUE(result.isNull());
    EXPECT_TRUE(log.contains("Error: non-ascii string problem")) << log.toStdString();
}

TEST(StringHelpers, DelimitedTextParsing)
{
    struct Case { QString text; QList<QStringList> rows; };
    // Spaces after a separator are skipped, those before it are kept. A doubled quote inside
    // quotes stands for one quote, and quoted text may hold separators and line breaks. A blank
    // line gives no row, and a separator at the end adds no field, while an empty field between
    // two separators counts. An unclosed quote runs to the end of the text.
    const std::vector<Case> cases = {
        {"a, \"b,c\",\"d\"\"e\"\n\nx", {{"a", "b,c", "d\"e"}, {"x"}}},
        {"a,b,", {{"a", "b"}}},
        {"a,,b", {{"a", "", "b"}}},
        {"", {}},
        {"a ,b\r\nc", {{"a ", "b"}, {"c"}}},
        {"\"multi\nline\",z", {{"multi\nline", "z"}}},
        {"\"open,never closed", {{"open,never closed"}}},
        {"pre\"quoted\"post,x", {{"prequotedpost", "x"}}},
    };
    for (const Case &c : cases) EXPECT_EQ(parsedDSVWithDelimiter(c.text, ','), c.rows) << c.text.toStdString();
    EXPECT_EQ(parsedDSVWithDelimiter("a\tb c\t d", '\t'), (QList<QStringList>{{"a", "b c", "d"}}));
}

TEST(StringHelpers, MultipleReplacementNeverReplacesAReplacement)
{
    EXPECT_EQ(escapedForXML("say \"a\" & <b> 'c'"), "say &quot;a&quot; &amp; &lt;b&gt; &#39;c&#39;");
    // The "&" becomes "&amp;" and the old "amp;" follows it. The inserted "&" is not looked at
    // again.
    EXPECT_EQ(escapedForXML("&amp;"), "&amp;amp;");
    // Replacing one key after the other would turn "abn" into "bbn" and then "aan"; a single pass
    // gives "ban". A key whose value is null leaves its text alone, so the "n" stays.
    const QVariantMap swap = {{"a", "b"}, {"b", "a"}, {"n", QVariant::fromValue(nullptr)}};
    EXPECT_EQ(stringByReplacingMultipleStrings("abn", swap), "ban");

    EXPECT_EQ(escapedForHTML(QString::fromUtf8("caf\xC3\xA9")), "caf&eacute;");
    // Markup characters stay as they are here, unlike in escapedForXML(). So do the multiplication
    // and division signs, though their codes 0xD7 and 0xF7 lie among the accented letters.
    const QString untouched = QString("a & b < c ") + QChar(0xD7) + QChar(0xF7);
    EXPECT_EQ(escapedForHTML(untouched), untouched);
    // The first and last letters of the range and those near its middle, where an error in a
    // lookup by code would show.
    EXPECT_EQ(escapedForHTML(QString(QChar(0xC0)) + QChar(0xDE) + QChar(0xDF) + QChar(0xF0) + QChar(0xFF)),
              "&Agrave;&THORN;&szlig;&eth;&yuml;");
}

TEST(StringHelpers, CaseTransformations)
{
    EXPECT_EQ(titlecaseString("news of the day"), "News of the Day");
    // Small words stay in lower case except at the start and after a colon, so the second "a"
    // becomes "A".
    EXPECT_EQ(titlecaseString("the end of it: a new start"), "The End of It: A New Start");
    EXPECT_EQ(capitalizedStringWithUppercaseWords("connect the usb", {"usb"}), "Connect The USB");
    // A listed word at the very start is only capitalized; "usb" becomes "USB" when another word
    // precedes it.
    EXPECT_EQ(capitalizedStringWithUppercaseWords("usb drive", {"usb"}), "Usb Drive");
    EXPECT_EQ(capitalizedStringWithUppercaseWords("a usb hub", {"usb"}), "A USB Hub");
    // Only the first letter of the whole text is upper case, not that of each word.
    EXPECT_EQ(propercaseString("hELLO wORLD"), "Hello world");
    EXPECT_EQ(propercaseString("x"), "X");
    EXPECT_EQ(propercaseString(""), "");
}

TEST(StringHelpers, DeduplicatingSuccessiveLines)
{
    // Only neighbouring lines are compared, so the last "a" stays.
    EXPECT_EQ(stringByDeduplicatingSuccessiveIdenticalLines("a\na\nb\na"), "a\nb\na");
    // "\r\n" counts as two line ends, which leaves an empty line. In the next case three empty
    // lines in a row shrink to one.
    EXPECT_EQ(stringByDeduplicatingSuccessiveIdenticalLines("a\r\nb"), "a\n\nb");
    EXPECT_EQ(stringByDeduplicatingSuccessiveIdenticalLines("a\n\n\n\nb"), "a\n\nb");
}

// The language of the first 500 units, by the system's language detection.
TEST(StringHelpers, LanguageOfTheBeginningOfTheText)
{
    const QString english = QStringLiteral("This update fixes a crash when the window is closed while a download runs. ");
    const QString german = QStringLiteral("Dieses Update behebt einen Absturz, wenn das Fenster geschlossen wird, während ein Download läuft. ");
    EXPECT_EQ(language(english), QStringLiteral("en"));
    EXPECT_EQ(language(german), QStringLiteral("de"));
    // Only the first 500 units count.
    EXPECT_EQ(language(english.repeated(7) + german.repeated(20)), QStringLiteral("en"));
    // Seven English sentences of 75 units make 525 and six German ones of 99 make 594. The 20
    // sentences after them thus lie beyond the limit, though they outnumber the first ones.
    EXPECT_EQ(language(german.repeated(6) + english.repeated(20)), QStringLiteral("de"));
    EXPECT_TRUE(language(QString()).isNull());
    // Digits and punctuation show no language, so the result is null.
    EXPECT_TRUE(language(QStringLiteral("2.4.1 (1234)")).isNull());
}

// The misspelled words of real English texts in order, repeats kept, those that
// an ignore entry contains (in any case) left out.
TEST(StringHelpers, MisspelledWordsOfRealTexts)
{
    struct Case {
        const char *text;
        QStringList ignored;
        // No value means that no misspelled word is left; an empty list is not used for this.
        std::optional<QStringList> misspelled;
    };
    // The ignore entry has to contain the word, not the other way round. "teh" removes both "Teh"
    // and "teh", while "the" and "version" contain none of the misspelled forms and change
    // nothing.
    const Case cases[] = {
        {"Velkora keeps the applications on your Mac up to date.", {}, QStringList{"Velkora"}},
        {"Velkora keeps the applications on your Mac up to date.", {"VELKORA app"}, std::nullopt},
        {"Teh new verison fixes teh crash and improves perfomance.", {}, QStringList{"Teh", "verison", "teh", "perfomance"}},
        {"Teh new verison fixes teh crash and improves perfomance.", {"the", "version"}, QStringList{"Teh", "verison", "teh", "perfomance"}},
        {"Teh new verison fixes teh crash and improves perfomance.", {"teh"}, QStringList{"verison", "perfomance"}},
        {"Status: Installed \u2705, version 2.4.1 (build 1234) is ready.", {}, std::nullopt},
        {"", {}, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(misspelledWords(QString::fromUtf8(c.text), c.ignored), c.misspelled) << c.text << " ignoring " << c.ignored.join(',').toStdString();
    }
}

#include "Marlolib/Marlolib/StringDisplayHelpers.h"

TEST(StringDisplayHelpers, AttributesOverTheWholeText)
{
    const AttributedString link = attributedStringWithHyperlink("home", QUrl("https://example.com/a b"));
    // The space of the address is encoded in the link target, and toHtml() writes the same form.
    EXPECT_EQ(link.format.anchorHref(), "https://example.com/a%20b");
    EXPECT_EQ(link.format.foreground().color(), QColor::fromRgbF(0, 0, 1, 1));
    EXPECT_EQ(link.format.underlineStyle(), QTextCharFormat::SingleUnderline);
    EXPECT_TRUE(link.toHtml().contains("<a href=\"https://example.com/a%20b\">"));
    // The text is escaped for HTML, so "<red>" shows as text and does not become a tag.
    EXPECT_TRUE(attributedStringWithColor("<red>", Qt::red).toHtml().contains("&lt;red&gt;"));

    // An unknown name gives a null image and a log line, so a caller can test the result with
    // isNull().
    QString log = TestSupport::capturedOutput([] { EXPECT_TRUE(namedImage("velkora-no-such-image").isNull()); });
    EXPECT_TRUE(log.contains("Error: there is no named image with name: velkora-no-such-image")) << log.toStdString();
}

#include <QGuiApplication>

TEST(StringDisplayHelpers, SizeWrapsAtTheGivenWidth)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Without a GUI application no text can be measured and the size is zero. This is checked
        // before the skip, so the test is of use in both kinds of run.
        EXPECT_EQ(sizeUsingFont("text", QFont(), 100), QSizeF(0, 0));
        GTEST_SKIP() << "needs a GUI application (VELKORA_TEST_GUI=1)";
    }
    const QFont font;
    const QSizeF one = sizeUsingFont("word", font, 1000);
    // Forty words cannot fit in a width of 200, so they must take more than two lines. Only bounds
    // are checked, because the exact sizes depend on the default font of the machine.
    const QSizeF wrapped = sizeUsingFont(QString("word ").repeated(40).trimmed(), font, 200);
    EXPECT_GT(one.width(), 0);
    EXPECT_LE(wrapped.width(), 200);
    EXPECT_GT(wrapped.height(), 2 * one.height());
}
