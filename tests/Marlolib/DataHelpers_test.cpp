/*
 * Checks helpers that turn bytes into digests, hex, Base64, text and JSON, and back. The largest
 * part concerns text of unknown encoding, where the helper has to choose among UTF-8, UTF-16,
 * UTF-32 and ISO Latin 1. The helpers report trouble in the log as well as in their result, so
 * many calls run inside a capture that hands back what was logged. Several checks tell null from
 * empty, because Qt's comparison treats the two as equal.
 */
#include "Marlolib/Marlolib/DataHelpers.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QStringEncoder>

#include <functional>

using namespace marlo;


TEST(DataHelpers, DigestsHexAndBase64)
{
    struct Case { QByteArray data; QString sha1; QString hex; QString base64; };
    // An empty sha1 means that the digest is not checked for that row. The second row passes its
    // length, because the bytes begin with a NUL at which a plain C string would end.
    const std::vector<Case> cases = {
        {QByteArray(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709", "", ""},
        {QByteArray("\x00\xab", 2), "", "00ab", "AKs="},
        {QByteArray("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d", "616263", "YWJj"},
    };
    for (const Case &c : cases) {
        if (!c.sha1.isEmpty()) {
            EXPECT_EQ(SHA1(c.data), c.sha1);
        }
        EXPECT_EQ(hexString(c.data), c.hex);
        EXPECT_EQ(base64String(c.data), c.base64);
    }
    EXPECT_EQ(SHA256(QByteArray("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(SHA1(QByteArray("")).size(), 40);
    // Asks for null explicitly, since a comparison with "" would also accept an empty string that
    // is not null.
    EXPECT_TRUE(hexString(QByteArray()).isNull());
    EXPECT_EQ(fullRange(QByteArray("abcd")), (Range{0, 4}));
}

TEST(DataHelpers, RepeatingKeyXor)
{
    const QByteArray data = QByteArray::fromHex("00000000000000");
    const QByteArray key = QByteArray::fromHex("010203");
    // XOR with zeros shows the key itself: byte i takes key byte i % 3, so the seventh byte is 01
    // again.
    EXPECT_EQ(xorWith(data, key), QByteArray::fromHex("01020301020301"));
    const QByteArray text("seven b");
    // Applying the same key twice cancels out, so one function both encodes and decodes.
    EXPECT_EQ(xorWith(xorWith(text, key), key), text);
    // An empty key has no byte to repeat, and the data must come back unchanged.
    EXPECT_EQ(xorWith(text, QByteArray()), text);
}

TEST(DataHelpers, TextDecoding)
{
    // The literal is split before the "e" because that letter is a hex digit and would otherwise
    // be read as part of the escape.
    const QByteArray utf8("Gr\xC3\xBC\xC3\x9F" "e");
    QString text;
    QString log = TestSupport::capturedOutput([&] { text = string(utf8); });
    EXPECT_EQ(text, QString::fromUtf8(utf8));
    EXPECT_TRUE(log.isEmpty()) << log.toStdString();

    EXPECT_TRUE(string(QByteArray("")).isNull());
    EXPECT_TRUE(string(QByteArray()).isNull());
    // E9 would begin a longer sequence in UTF-8 but nothing follows it, so the text is read as
    // Latin 1, where it is an accented e.
    EXPECT_EQ(string(QByteArray("caf\xE9")), QString::fromUtf8("caf\xC3\xA9"));   // ISO Latin 1

    const QString xml = QStringLiteral("<?xml version=\"1.0\"?><a/>");
    QByteArray utf16le("\xFF\xFE", 2);
    // Writes each unit low byte first, as the mark FF FE announces: "<" becomes 3C 00.
    for (QChar c : xml) utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    EXPECT_EQ(string(utf16le), xml);

    EXPECT_EQ(stringUTF8(QByteArray("")), "");
    // Unlike string(), this function gives an empty text for empty data, so that null is left to
    // mean failure.
    EXPECT_FALSE(stringUTF8(QByteArray("")).isNull());
    EXPECT_EQ(stringUTF8(utf8), QString::fromUtf8(utf8));
    // The same bytes that string() reads as Latin 1 are refused here, since this function does not
    // try another encoding.
    log = TestSupport::capturedOutput([&] { text = stringUTF8(QByteArray("caf\xE9")); });
    EXPECT_TRUE(text.isNull());
    EXPECT_TRUE(log.contains("Error: could not create UTF8 string from data")) << log.toStdString();
}

namespace {

// Encodes a text and puts the given mark in front. The encoder writes no byte-order mark unless
// told to, so a case without one really has none.
QByteArray encoded(const QString &text, QStringConverter::Encoding encoding, const QByteArray &mark = {})
{
    QStringEncoder encoder(encoding, QStringEncoder::Flag::Stateless);
    return mark + QByteArray(encoder.encode(text));
}

} // namespace

// The encodings the automatic choice recognises, with and without a byte-order
// mark, and what it logs.
TEST(DataHelpers, TextDecodingChoosesTheEncoding)
{
    // All characters of this word exist in Latin 1, so the one text can be expressed in each
    // encoding of the table.
    const QString word = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e, world");
    // Little-endian UTF-32 units as they are, valid or not.
    const auto units32 = [](std::initializer_list<quint32> units) {
        // Puts out the lowest byte of each unit first: 0x110000 becomes 00 00 11 00.
        QByteArray bytes;
        for (quint32 u : units)
            for (int b = 0; b < 4; ++b) bytes += char((u >> (8 * b)) & 0xFF);
        return bytes;
    };
    // 0x10FFFF is the last Unicode character, so the second unit is one too high. All the bytes
    // are below 0x80, which is why the expected text can be built with fromLatin1.
    const QByteArray pastLast = units32({0x61, 0x110000});
    // Two of the four units have the high byte 01, so only half of them look Latin, too few for
    // UTF-16 without a mark.
    const QByteArray halfLatin = encoded(QStringLiteral("ab\u0101\u0101"), QStringConverter::Utf16LE);
    struct Case {
        const char *name;
        QByteArray data;
        QString text;        // null: the same as `word`
        QString logged;      // the start of the one log line expected; empty: none
    };
    // The number in a logged line is not the size of the data: the row with the odd last byte has
    // 7 bytes and logs 10. For the surrogate rows, 0x61 and 0xD800 are the bytes 61 00 00 00 00 D8
    // 00 00, which read as UTF-16 give a, NUL, D800, NUL. The last character, 0x10FFFF, needs the
    // pair DBFF DFFF.
    const std::vector<Case> cases = {
        {"UTF-8", encoded(word, QStringConverter::Utf8), {}, {}},
        {"UTF-8 with mark", encoded(word, QStringConverter::Utf8, "\xEF\xBB\xBF"), {}, {}},
        {"ISO Latin 1", encoded(word, QStringConverter::Latin1), {}, {}},
        {"UTF-16 little-endian with mark", encoded(word, QStringConverter::Utf16LE, QByteArray("\xFF\xFE", 2)), {}, {}},
        {"UTF-16 big-endian with mark", encoded(word, QStringConverter::Utf16BE, QByteArray("\xFE\xFF", 2)), {}, {}},
        {"UTF-16 little-endian without mark", encoded(word, QStringConverter::Utf16LE), {}, {}},
        {"UTF-16 big-endian without mark", encoded(word, QStringConverter::Utf16BE), {}, {}},
        {"UTF-32 little-endian with mark", encoded(word, QStringConverter::Utf32LE, QByteArray("\xFF\xFE\0\0", 4)), {}, {}},
        {"UTF-32 big-endian with mark", encoded(word, QStringConverter::Utf32BE, QByteArray("\0\0\xFE\xFF", 4)), {}, {}},
        {"UTF-32 little-endian without mark", encoded(word, QStringConverter::Utf32LE), {}, {}},
        {"UTF-32 big-endian without mark", encoded(word, QStringConverter::Utf32BE), {}, {}},
        // NUL-separated words are UTF-8, not UTF-16 (half the units only).
        {"NUL-separated words", QByteArray("foo\0bar\0", 8), QString::fromLatin1("foo\0bar\0", 8), {}},
        // A mark followed by a damaged rest: decoded all the same, and said so.
        {"UTF-16 with an odd last byte", encoded(QStringLiteral("ab"), QStringConverter::Utf16LE, QByteArray("\xFF\xFE", 2)) + "c",
         QStringLiteral("ab\uFFFD"), QStringLiteral("Warning: used lossy conversion 10 data ")},
        // The edges of the characters UTF-32 may hold; a unit outside them is no UTF-32.
        {"UTF-32 up to the last character", units32({0x61, 0x10FFFF}), QStringLiteral("a") + QChar(0xDBFF) + QChar(0xDFFF), {}},
        {"UTF-32 unit past the last character", pastLast, QString::fromLatin1(pastLast), {}},
        {"UTF-32 unit before the surrogates", units32({0x61, 0xD7FF}), QStringLiteral("a\uD7FF"), {}},
        {"UTF-32 unit at the first surrogate", units32({0x61, 0xD800}), QStringView(u"a\0\xD800\0", 4).toString(),
         QStringLiteral("Error: used fallback conversion 10 data ")},
        {"UTF-32 unit at the last surrogate", units32({0x61, 0xDFFF}), QStringView(u"a\0\xDFFF\0", 4).toString(),
         QStringLiteral("Error: used fallback conversion 10 data ")},
        {"UTF-32 unit after the surrogates", units32({0x61, 0xE000}), QStringLiteral("a\uE000"), {}},
        // UTF-16 without a mark needs three units in four with a zero high byte.
        {"UTF-16 with three Latin units in four", encoded(QStringLiteral("abc\u0101"), QStringConverter::Utf16LE),
         QStringLiteral("abc\u0101"), {}},
        {"UTF-16 with two Latin units in four", halfLatin, QString::fromLatin1(halfLatin), {}},
        // Binary bytes fit nothing as a whole: the first plain conversion that works.
        {"binary", QByteArray("\x00\xFF\xFE\x80\x00", 5), QString::fromLatin1("\x00\xFF\xFE\x80\x00", 5),
         QStringLiteral("Error: used fallback conversion 5 data ")},
    };
    for (const Case &c : cases) {
        QString text;
        const QString log = TestSupport::capturedOutput([&] { text = string(c.data); });
        EXPECT_EQ(text, c.text.isNull() ? word : c.text) << c.name;
        if (c.logged.isEmpty()) EXPECT_TRUE(log.isEmpty()) << c.name << ": " << log.toStdString();
        else EXPECT_TRUE(log.contains(c.logged)) << c.name << ": " << log.toStdString();
    }
}

TEST(DataHelpers, JSONReading)
{
    bool ok = false;
    // The big number is 2^53 + 1, which a double cannot hold, so it survives only if whole numbers
    // are read as integers.
    const QVariantMap dict = JSONDictionary(QByteArray("{\"a\":[1,2.5,\"x\"],\"big\":9007199254740993}"), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(dict.value("a").toList(), (QVariantList{qint64(1), 2.5, "x"}));
    EXPECT_EQ(dict.value("big").toLongLong(), 9007199254740993LL);

    // The input is valid JSON of the wrong kind, so there is one message and the flag, true until
    // now, must be cleared.
    QString log = TestSupport::capturedOutput([&] { JSONDictionary(QByteArray("[1,2]"), &ok); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.count("Error: JSON read fails!"), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("instead of dictionary")) << log.toStdString();

    log = TestSupport::capturedOutput([&] { JSONArray(QByteArray("not json"), &ok); });
    EXPECT_FALSE(ok);
    // Two messages come from one call: the parse fails, and then its missing result is not an
    // array either.
    EXPECT_EQ(log.count("Error: JSON read fails!"), 2) << log.toStdString();
    EXPECT_TRUE(log.contains("instead of array")) << log.toStdString();

    // An empty array is a success, so callers have to look at the flag and not at whether the
    // result is empty.
    EXPECT_EQ(JSONArray(QByteArray("[]"), &ok), QVariantList());
    EXPECT_TRUE(ok);
    // A bare number is valid in newer JSON standards, but here the top level must be a container.
    log = TestSupport::capturedOutput([&] { EXPECT_FALSE(JSONObject(QByteArray("12")).isValid()); });
    EXPECT_TRUE(log.contains("Error: JSON read fails! input")) << log.toStdString();
}

TEST(DataHelpers, DictionaryWriters)
{
    // The map sorts its keys, so "a" comes first in the output although "b" is listed first.
    const QVariantMap dict = {{"b", 1}, {"a", QVariantList{"x", false}}};
    EXPECT_EQ(JSONData(dict), QByteArray("{\"a\":[\"x\",false],\"b\":1}"));
    // Starts with a value so that the null found afterwards must come from the call.
    QByteArray refused = "unset";
    // Raw bytes have no counterpart in JSON, so the whole dictionary is refused and no partial
    // text is written.
    const QString log = TestSupport::capturedOutput([&] { refused = JSONData(QVariantMap{{"d", QByteArray("x")}}); });
    EXPECT_TRUE(refused.isNull());
    EXPECT_TRUE(log.contains("Error: JSON write fails! input")) << log.toStdString();
    EXPECT_TRUE(XMLData(dict).contains("<key>a</key>"));
}
