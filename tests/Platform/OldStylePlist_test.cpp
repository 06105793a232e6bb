/*
 * Feeds hand-written and generated property lists to the text parser and to the reader that has to
 * work out a file's form and encoding by itself. Tables of cases pair an input with the value it
 * must give, or with refusal, and loops run through them. A successful parse leaves the error text
 * empty; a refused one gives an invalid QVariant and a filled error text. For UTF-16 without a
 * mark the guessing reader is held against the plain parser, so both must give the same value for
 * the same characters.
 */
#include "Platform/OldStylePlist.h"
#include "Platform/PropertyList.h"
#include "tests/support/BundleFixtures.h"

#include <gtest/gtest.h>

#include <QStringEncoder>

using Platform::oldStylePlistFromText;

// Bare words come out as texts, numbers included: 1 in a list is the text "1", not an integer.
// Entries without braces around them make a dictionary, and an entry with no value, such as
// "Only";, gets its key as its value. Input of nothing but blanks and comments is an empty
// dictionary, which is still a valid QVariant.
TEST(OldStylePlist, ParsesTheTextForm)
{
    struct Case {
        const char *text;
        QVariant expected;
    };
    // Expected value of the second row, where the comma after the last list item adds no third
    // element.
    const QVariantMap nested = {{QStringLiteral("a"), QVariantList{QStringLiteral("1"), QStringLiteral("two words")}},
                                {QStringLiteral("b"), QVariantMap{{QStringLiteral("c"), QStringLiteral("d")}}}};
    // Backslashes are doubled for the C++ literal. A \U escape takes at most four hex digits and
    // an octal escape at most three: \U00410 is "A" followed by the text "0", \1012 is "A"
    // followed by "2", and \18 is U+0001 followed by "8", since 8 is no octal digit.
    const std::vector<Case> cases = {
        {"{ CFBundleIdentifier = com.example.app; CFBundleVersion = \"1.2\"; }",
         QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.app")}, {QStringLiteral("CFBundleVersion"), QStringLiteral("1.2")}}},
        {"{ a = (1, \"two words\",); b = { c = d; }; }", nested},
        {"// comment\n{ /* block */ a = <0fbd 77>; }", QVariantMap{{QStringLiteral("a"), QByteArray("\x0f\xbd\x77", 3)}}},
        {"\"CFBundleName\" = \"Caf\\U00e9 \\\"Bar\\\"\\n\";\n\"Only\";",
         QVariantMap{{QStringLiteral("CFBundleName"), QString::fromUtf8("Caf\u00e9 \"Bar\"\n")}, {QStringLiteral("Only"), QStringLiteral("Only")}}},
        {"\"octal\" = \"\\101\\102\";", QVariantMap{{QStringLiteral("octal"), QStringLiteral("AB")}}},
        {"", QVariantMap()},
        {"  /* only a comment */  ", QVariantMap()},
        {"( a, b )", QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
        {"\"lone text\"", QStringLiteral("lone text")},
        {"{ last = x }", QVariantMap{{QStringLiteral("last"), QStringLiteral("x")}}},
        // The first and last characters of each range.
        {"{ k = azAZ09_$+/:.-; }", QVariantMap{{QStringLiteral("k"), QStringLiteral("azAZ09_$+/:.-")}}},
        {"\"u\" = \"\\U00aA\\u00fF\\U0009\\U0041G\\U00410\\uFFFF\";",
         QVariantMap{{QStringLiteral("u"), QStringLiteral("\u00AA\u00FF\tAGA0\uFFFF")}}},
        {"\"o\" = \"\\1012\\18\\0\\377\\7a\";",
         QVariantMap{{QStringLiteral("o"), QStringView(u"A2\u0001" "8\0\u00FF\u0007a", 8).toString()}}},
        {"{ d = <fF09aA>; }", QVariantMap{{QStringLiteral("d"), QByteArray("\xff\x09\xaa")}}},
        {"{ a = b; } // a comment up to the end", QVariantMap{{QStringLiteral("a"), QStringLiteral("b")}}},
        {"{ a = b; } /**/", QVariantMap{{QStringLiteral("a"), QStringLiteral("b")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const QVariant v = oldStylePlistFromText(QString::fromUtf8(c.text), &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(v, c.expected);
    }
}

TEST(OldStylePlist, RejectsMalformedText)
{
    // The rows on ranges use direct neighbours: "/" and ":" enclose the digits, "@" and "G" the
    // hex digits A to F, "`" and "g" those from a to f. A range check that is off by one accepts
    // one of these rows.
    const char *const bad[] = {
        "{ a = b; ",           // no closing brace
        "{ a b; }",            // no '='
        "\"a\" = \"b\"",       // strings entry without ';'
        "{ a = \"unterminated; }",
        "{ a = <0g>; }",
        "{ a = <abc>; }",      // odd number of digits
        "( a b )",
        "{ (x) = y; }",
        "/* open comment",
        "{ a = b; } trailing",
        "<?xml version=\"1.0\"?><plist>",
        // The characters just outside each range.
        "{ k = a`; }",
        "{ k = @; }",
        "{ k = [; }",
        "{ k = ~; }",
        "\"u\" = \"\\U/\";",
        "\"u\" = \"\\U:\";",
        "\"u\" = \"\\U@\";",
        "\"u\" = \"\\UG\";",
        "\"u\" = \"\\U`\";",
        "\"u\" = \"\\Ug\";",
        "{ d = <:0>; }",
        "{ d = <0G>; }",
        "{ d = <g0>; }",
        "{ d = <@0>; }",
        "{ d = </0>; }",
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        QString error;
        EXPECT_FALSE(oldStylePlistFromText(QString::fromUtf8(text), &error).isValid());
        EXPECT_FALSE(error.isEmpty());
    }
    // Deep nesting stops instead of exhausting the stack: 257 lists inside one
    // another are read, one more is not.
    for (const auto &[levels, readable] : {std::pair{257, true}, std::pair{258, false}, std::pair{100000, false}}) {
        // The brackets are balanced, so depth is the one reason left to refuse the text.
        const QString nested = QString(levels, QLatin1Char('(')) + QString(levels, QLatin1Char(')'));
        EXPECT_EQ(oldStylePlistFromText(nested).isValid(), readable) << levels;
    }
}

TEST(OldStylePlist, ReadsEveryFormAndEncoding)
{
    // U+2603 lies beyond Latin-1, so a wrongly guessed encoding changes the text and fails the
    // comparison.
    const QVariantMap values = {{QStringLiteral("CFBundleDisplayName"), QString::fromUtf8("Gr\u00fc\u00dfe \u2603")}};
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // A QStringEncoder writes no byte order mark unless asked to, so the reader has only the bytes
    // themselves to go by.
    QStringEncoder le(QStringConverter::Utf16LE);
    const std::vector<Case> cases = {
        {"xml", BundleFixtures::plistBytes(values, BundleFixtures::PlistForm::XML)},
        {"binary", BundleFixtures::plistBytes(values, BundleFixtures::PlistForm::Binary)},
        {"old style", BundleFixtures::plistBytes(values, BundleFixtures::PlistForm::OldStyle)},
        {"strings utf-8", BundleFixtures::stringsFileBytes(values, BundleFixtures::StringsEncoding::UTF8)},
        {"strings utf-8 with BOM", QByteArray("\xEF\xBB\xBF") + BundleFixtures::stringsFileBytes(values, BundleFixtures::StringsEncoding::UTF8)},
        {"strings utf-16le", BundleFixtures::stringsFileBytes(values, BundleFixtures::StringsEncoding::UTF16LE)},
        {"strings utf-16be", BundleFixtures::stringsFileBytes(values, BundleFixtures::StringsEncoding::UTF16BE)},
        {"strings utf-16le without BOM", QByteArray(le.encode(QString::fromUtf8("\"CFBundleDisplayName\" = \"Gr\u00fc\u00dfe \u2603\";")))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_EQ(Platform::plistFromDataAnyFormat(c.bytes, &error), QVariant(values)) << error.toStdString();
    }
    // UTF-16 without a mark: at least eight units in ten with a zero high byte, and
    // fewer than one in ten with a zero low byte.
    struct Guess {
        const char *text;
        bool readable;
    };
    // The first text has ten units, eight of them with a zero high byte: exactly the share needed.
    // One "k" less leaves seven of nine, about 78 percent. In the last text U+FF00 is one unit of
    // ten with a zero low byte, which is no longer fewer than one in ten; the longer key before it
    // brings that share down.
    for (const Guess &g : {Guess{"\"kk\"=\"\u01FF\u01FF\";", true}, Guess{"\"k\"=\"\u01FF\u01FF\";", false},
                           Guess{"\"kkkkkkkkkkkkk\"=\"\uFF00\";", true}, Guess{"\"kkk\"=\"\uFF00\";", false}}) {
        const QString text = QString::fromUtf8(g.text);
        const QVariant v = Platform::plistFromDataAnyFormat(QByteArray(le.encode(text)));
        EXPECT_EQ(v.isValid(), g.readable) << g.text;
        if (g.readable) {
            EXPECT_EQ(v, Platform::oldStylePlistFromText(text)) << g.text;
        }
    }
    // Only the first 512 bytes are looked at.
    const QString longText = QStringLiteral("\"%1\"=\"%2\";").arg(QString(250, QLatin1Char('k')), QString(100, QChar(0x01FF)));
    // The first 256 units are 254 ASCII characters and two of U+01FF, well above eight in ten.
    // Over all 356 units the share would be 256, about 72 percent, and the text would be refused.
    EXPECT_EQ(Platform::plistFromDataAnyFormat(QByteArray(le.encode(longText))), Platform::oldStylePlistFromText(longText));
    EXPECT_EQ(Platform::decodePropertyListText(QByteArray("caf\xE9")), QString::fromUtf8("caf\u00e9")); // Latin-1 fallback
    // Two units are the least taken for UTF-16 without a mark.
    EXPECT_EQ(Platform::decodePropertyListText(QByteArray("\xE9\0\xE9\0", 4)), QString::fromUtf8("\u00e9\u00e9"));
    // A single unit is too little to guess from, so both bytes are taken as Latin-1 and the NUL
    // stays as a second character.
    EXPECT_EQ(Platform::decodePropertyListText(QByteArray("\xE9\0", 2)), QString::fromLatin1("\xE9\0", 2));
    // XML declared (and written) in Latin-1, and XML in UTF-16, keep their characters.
    const QByteArray latin1 = QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<plist version=\"1.0\"><dict>"
                                         "<key>CFBundleName</key><string>Caf\xE9</string></dict></plist>");
    EXPECT_EQ(Platform::plistFromDataAnyFormat(latin1).toMap().value(QStringLiteral("CFBundleName")), QString::fromUtf8("Caf\u00e9"));
    QStringEncoder be(QStringConverter::Utf16BE);
    // The declaration is changed along with the bytes, so that it names the encoding the text is
    // really in. The mark is put in front by hand because the encoder adds none.
    const QByteArray utf16 = QByteArray("\xFE\xFF") + QByteArray(be.encode(QString::fromLatin1(latin1).replace(QStringLiteral("ISO-8859-1"), QStringLiteral("UTF-16"))));
    EXPECT_EQ(Platform::plistFromDataAnyFormat(utf16).toMap().value(QStringLiteral("CFBundleName")), QString::fromUtf8("Caf\u00e9"));
    EXPECT_FALSE(Platform::plistFromDataAnyFormat(QByteArray()).isValid());
    EXPECT_FALSE(Platform::plistFromDataAnyFormat(QByteArray("bplist00garbage")).isValid());
    EXPECT_FALSE(Platform::plistFromDataAnyFormat(QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>")).isValid());
}
