/*
 * Checks reading and writing of property lists in XML and binary form against three references:
 * the value that went in, files built byte by byte, and libplist's own output. Values are written
 * and read back, damaged or oversized files must be refused with an error text, and limits are
 * tried on both sides of the boundary. The direct binary writer and the array writer must give the
 * same bytes as writing the whole value through the general functions, also when the output goes
 * piece by piece to a sink. Small builders at the top and between the tests make the shared input,
 * so a change to one of them reaches several tests.
 */
#include "Platform/PropertyList.h"
#include "Platform/BinaryPropertyList.h"
#include "tests/support/BinaryPlistBuilder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <QDateTime>
#include <QProcess>
#include <QSize>
#include <QTimeZone>

#include <cmath>
#include <cstdlib>
#include <limits>

using namespace Platform;

namespace {

// One dictionary with each value type the round trips cover, nested and empty containers included.
// Its integers are qint64 and its reals double because that is how they come back from reading;
// with int or float the values would return under another type.
QVariantMap sampleValue()
{
    QVariantMap inner;
    inner.insert(QStringLiteral("flag"), true);
    inner.insert(QStringLiteral("list"), QVariantList{qint64(1), QStringLiteral("two"), 3.5});
    QVariantMap m;
    // Quotes, angle brackets and the ampersand need escaping in XML, and the umlauts force a text
    // beyond ASCII in the binary form.
    m.insert(QStringLiteral("text"), QStringLiteral("Grüße \"quoted\" <tag> & more"));
    m.insert(QStringLiteral("empty"), QString(QLatin1String("")));
    m.insert(QStringLiteral("negative"), qint64(-42));
    // This is 2^53 + 1, which a double cannot hold; it would come back as 9007199254740992 if an
    // integer passed through a double on the way.
    m.insert(QStringLiteral("big"), qint64(9007199254740993LL));
    m.insert(QStringLiteral("real"), 0.1);
    m.insert(QStringLiteral("no"), false);
    m.insert(QStringLiteral("date"), QDateTime::fromSecsSinceEpoch(1765688400, Qt::UTC));
    // The explicit length keeps the leading zero byte, at which a plain C string would end.
    m.insert(QStringLiteral("data"), QByteArray("\x00\x01\xff", 3));
    m.insert(QStringLiteral("inner"), inner);
    m.insert(QStringLiteral("emptyList"), QVariantList{});
    return m;
}

// An array holding `levels` arrays inside one another, each holding the next one
// twice; the innermost holds the text "x" twice. `extraLeaves` more references to
// "x" go into the outermost array, and an unreferenced data object of
// `padding` bytes makes the file longer.
QByteArray sharedChain(int levels, int extraLeaves = 0, int padding = 0)
{
    // The builder's calls return object numbers, and using a number twice makes two references to
    // one object. Each level therefore adds one object to the file but doubles what the reader has
    // to expand: one level stands for 3 values (the array and two texts), two levels for 7, and n
    // levels for 2^(n+1) - 1.
    BinaryPlistBuilder b;
    const int leaf = b.ascii("x");
    int next = leaf;
    for (int i = 0; i < levels; ++i) next = b.array({next, next});
    QList<int> top{next};
    for (int i = 0; i < extraLeaves; ++i) top.append(leaf);
    const int root = b.array(top);
    // Added after the root array, so the root is not the last object; its number is passed on
    // explicitly.
    b.data(QByteArray(padding, 'p'));
    return b.bytes(root);
}

// `levels` arrays inside one another, the innermost empty.
QVariant nestedLists(int levels)
{
    // The first list already counts as a level, hence the loop starts at 1: three levels take two
    // wrappings.
    QVariant v = QVariantList{};
    for (int i = 1; i < levels; ++i) v = QVariantList{v};
    return v;
}

} // namespace

// Comparing the maps alone is not enough, since QVariant compares numbers of different types by
// value. The type checks after it catch an integer that came back as a real, or a truth value that
// came back as a number.
TEST(PropertyList, RoundTripsEveryValueTypeInBothForms)
{
    for (PlistFormat format : {PlistFormat::XML, PlistFormat::Binary}) {
        const QVariantMap value = sampleValue();
        QString error;
        const QByteArray bytes = plistToData(value, format, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
        // Filled by the reader with the form it recognised, so the test also shows that the writer
        // used the form asked for.
        PlistFormat seen;
        const QVariant back = plistFromData(bytes, &error, &seen);
        ASSERT_EQ(back.typeId(), QMetaType::QVariantMap) << error.toStdString();
        EXPECT_EQ(seen, format);
        const QVariantMap m = back.toMap();
        EXPECT_EQ(m, value) << "format " << int(format);
        EXPECT_EQ(m.value(QStringLiteral("negative")).typeId(), QMetaType::LongLong);
        EXPECT_EQ(m.value(QStringLiteral("no")).typeId(), QMetaType::Bool);
        EXPECT_EQ(m.value(QStringLiteral("empty")).typeId(), QMetaType::QString);
    }
}

// Values of compatible types deep inside lists and dictionaries are written in
// their canonical form, and a one-entry "CF$UID" dictionary as a reference.
TEST(PropertyList, WritesNestedCompatibleValuesCanonically)
{
    // int, float and QStringList are not the types reading gives, so the writer has to convert
    // them, here two containers down. 1.5 is exact as a float and as a double, which lets the real
    // be compared for equality after it is widened.
    const QVariantMap value{
        {QStringLiteral("outer"), QVariantList{QVariantMap{{QStringLiteral("int"), int(7)},
                                                           {QStringLiteral("names"), QStringList{QStringLiteral("a"), QStringLiteral("b")}},
                                                           {QStringLiteral("real"), 1.5f}}}},
        {QStringLiteral("ref"), QVariantMap{{QStringLiteral("CF$UID"), int(3)}}},
    };
    for (const Platform::PlistFormat format : {Platform::PlistFormat::XML, Platform::PlistFormat::Binary}) {
        const QVariant back = Platform::plistFromData(Platform::plistToData(value, format));
        const QVariantMap inner = back.toMap().value(QStringLiteral("outer")).toList().value(0).toMap();
        EXPECT_EQ(inner.value(QStringLiteral("int")).typeId(), QMetaType::LongLong);
        EXPECT_EQ(inner.value(QStringLiteral("int")).toLongLong(), 7);
        EXPECT_EQ(inner.value(QStringLiteral("names")), QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
        EXPECT_EQ(inner.value(QStringLiteral("real")), QVariant(1.5));
        // The reference is checked for the binary form alone. It comes back as a dictionary again,
        // with its number as a qint64 rather than the int that went in.
        if (format == Platform::PlistFormat::Binary) {
            EXPECT_EQ(back.toMap().value(QStringLiteral("ref")), QVariant(QVariantMap{{QStringLiteral("CF$UID"), qint64(3)}}));
        }
    }
}

TEST(PropertyList, RejectsMalformedInput)
{
    // The last row has a proper binary header but only 11 bytes in all, too short for the 32-byte
    // trailer a binary file ends with.
    const QList<QByteArray> bad = {
        QByteArray(),
        QByteArray("not a plist at all"),
        QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
        QByteArray("bplist00\x01\x02\x03", 11),
    };
    for (const QByteArray &b : bad) {
        QString error;
        EXPECT_FALSE(plistFromData(b, &error).isValid()) << b.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(PropertyList, RefusesValuesThatAreNoPropertyListType)
{
    // A QSize is a valid QVariant but has no counterpart in a property list. One such value makes
    // the whole write fail: the result is empty, not a list with the entry left out.
    QString error;
    QVariantMap m;
    m.insert(QStringLiteral("bad"), QVariant::fromValue(QSize(1, 2)));
    EXPECT_TRUE(plistToData(m, PlistFormat::XML, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

// Large values are handed to their writer as bytes without a copy: the same bytes
// plistToData gives, and nothing handed when the value cannot be written.
TEST(PropertyList, BytesHandedOverAreThoseOfTheData)
{
    for (PlistFormat format : {PlistFormat::XML, PlistFormat::Binary}) {
        int calls = 0;
        QByteArray handed;
        // The callback copies the bytes instead of keeping the array it is given. A QByteArray
        // assigned directly could still point at memory that is owned by the writer and gone once
        // the call returns.
        EXPECT_TRUE(withPlistBytes(sampleValue(), format, [&](const QByteArray &bytes) {
            ++calls;
            handed = QByteArray(bytes.constData(), bytes.size());
        }));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(handed, plistToData(sampleValue(), format)) << "format " << int(format);
    }
    QString error;
    int calls = 0;
    const QVariantMap bad{{QStringLiteral("bad"), QVariant::fromValue(QSize(1, 2))}};
    // Failure is known before anything is handed over, so a callback that opens or truncates a
    // file is not run for a value that cannot be written.
    EXPECT_FALSE(withPlistBytes(bad, PlistFormat::Binary, [&](const QByteArray &) { ++calls; }, &error));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(error.isEmpty());
}

TEST(PropertyList, WrittenFilesAreReadableByPlistutil)
{
    // Uses a reader outside this code base as judge: a fault made alike in our writer and our
    // reader would cancel out in a plain round trip. The test needs the plistutil program on the
    // search path and fails where it cannot be started.
    const QString dir = TestSupport::makeTempDir();
    const QString path = dir + QStringLiteral("/sample.plist");
    ASSERT_TRUE(plistToFile(sampleValue(), path, PlistFormat::Binary));
    QProcess p;
    p.start(QStringLiteral("plistutil"), {QStringLiteral("-i"), path});
    // Waits up to ten seconds; a process that did not start also ends up here as a failure.
    ASSERT_TRUE(p.waitForFinished(10000));
    ASSERT_EQ(p.exitCode(), 0);
    const QByteArray xml = p.readAllStandardOutput();
    // A negative number is looked for in plistutil's own text, because one written as unsigned
    // would show up here as a huge positive value.
    EXPECT_TRUE(xml.contains("<integer>-42</integer>")) << xml.toStdString();
    const QVariant back = plistFromData(xml);
    EXPECT_EQ(back.toMap(), sampleValue());
}

// A NUL is an ordinary character in a binary property list, where texts carry their length. Code
// that passes such a text on as a C string would cut it after the "a". Both encodings and both
// places, value and key, are tried.
TEST(PropertyList, BinaryTextsAndKeysKeepNulCharacters)
{
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    // The euro sign is no ASCII character, which makes this the text for the UTF-16 rows.
    const QString wideWithNul = withNul + QChar(0x20AC);
    struct Case {
        const char *name;
        bool wide;
        bool asKey;
    };
    for (const Case &c : {Case{"ascii value", false, false}, Case{"utf-16 value", true, false},
                          Case{"ascii key", false, true}, Case{"utf-16 key", true, true}}) {
        SCOPED_TRACE(c.name);
        BinaryPlistBuilder b;
        const int text = c.wide ? b.utf16(wideWithNul) : b.ascii(withNul.toLatin1());
        const int other = b.ascii("v");
        // Dictionary entries are pairs of object numbers, key first; the array holds the text as
        // its one element.
        const int root = c.asKey ? b.dict({{text, other}}) : b.array({text});
        QString error;
        const QVariant v = plistFromData(b.bytes(root), &error);
        ASSERT_TRUE(v.isValid()) << error.toStdString();
        const QString expected = c.wide ? wideWithNul : withNul;
        if (c.asKey) EXPECT_EQ(v.toMap().firstKey(), expected);
        else EXPECT_EQ(v.toList().value(0).toString(), expected);
    }
    // Keys that differ only after a NUL stay two keys.
    BinaryPlistBuilder b;
    const int value = b.ascii("v");
    // Cut at the NUL, both keys would be "k" and the second entry would replace the first, leaving
    // a map of one.
    const int root = b.dict({{b.ascii(QByteArray("k\0a", 3)), value}, {b.ascii(QByteArray("k\0b", 3)), value}});
    EXPECT_EQ(plistFromData(b.bytes(root)).toMap().size(), 2);
}

TEST(PropertyList, XmlWithANulByteIsUnreadable)
{
    for (const QByteArray &xml : {QByteArray("<?xml version=\"1.0\"?><plist><string>a\0b</string></plist>", 55),
                                  QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a\0b</key><true/></dict></plist>", 65)}) {
        QString error;
        EXPECT_FALSE(plistFromData(xml, &error).isValid());
        EXPECT_FALSE(error.isEmpty());
    }
}

// In the binary form many places can refer to one object, while a QVariant tree holds a value at
// every place. A short file can so stand for an enormous tree, and the reader limits the number of
// expanded values by the size of the file.
TEST(PropertyList, SharedObjectsAreExpandedOnlyWithinTheNodeBudget)
{
    // Moderately shared: read, and every place holds the whole shared value.
    const QVariant small = plistFromData(sharedChain(4));
    ASSERT_EQ(small.typeId(), QMetaType::QVariantList);
    // Goes down from level 4 to level 1, taking the first reference once and then the second one
    // three times, so both references are shown to lead to the full content.
    QVariant inner = small.toList().at(0);
    for (int i = 0; i < 3; ++i) inner = inner.toList().at(1);
    EXPECT_EQ(inner.toList(), (QVariantList{QStringLiteral("x"), QStringLiteral("x")}));

    // Forty levels would be a tree of 2^41 values: refused at once.
    QString error;
    // The file itself has only some forty objects. The error text is checked so that a refusal for
    // nesting or for damage does not pass as the budget at work.
    EXPECT_FALSE(plistFromData(sharedChain(40), &error).isValid());
    EXPECT_TRUE(error.contains(QLatin1String("too many"))) << error.toStdString();

    // The boundary: a file may expand to exactly its budget, not one value more.
    // Twelve levels are 8191 values, the outer array one more; extra leaves add one
    // each, and padding moves the budget (four values per byte).
    struct Case {
        int extraLeaves;
        qint64 overBudget;   // expanded values minus the file's budget
        bool readable;
    };
    for (const Case &c : {Case{0, 0, true}, Case{1, 1, false}}) {
        // At four values per byte, 8192 values need a file of exactly 2048 bytes. The loop adds
        // padding byte by byte until the budget has caught up with the values to the wanted
        // difference, which works without knowing how many bytes the builder spends on its tables.
        const qint64 values = 8192 + c.extraLeaves;
        QByteArray bytes;
        for (int padding = 0; padding < 4000; ++padding) {
            bytes = sharedChain(12, c.extraLeaves, padding);
            if (values - plistNodeBudget(bytes.size()) <= c.overBudget) break;
        }
        // Guards the search: if the file's size jumped over the wanted value or the loop ran out,
        // the next check would test something other than the boundary.
        ASSERT_EQ(values - plistNodeBudget(bytes.size()), c.overBudget);
        EXPECT_EQ(plistFromData(bytes).isValid(), c.readable) << c.overBudget;
    }
}

// Each lambda builds a file whose outer frame is in order and damages one thing inside. The reader
// must come back with an error for each: no endless recursion on a cycle and no access past the
// end on a bad number.
TEST(PropertyList, DamagedBinaryStructureIsUnreadable)
{
    // The text is object 0 and the array object 1, so the array's second reference leads back to
    // the array. A reader without a check for cycles would go down until the stack is used up.
    auto selfContaining = [] {
        BinaryPlistBuilder b;
        const int leaf = b.ascii("x");
        // Object 1 is the array and refers to itself.
        b.array({leaf, 1});
        return b.bytes(1);
    };
    auto badReference = [] {
        BinaryPlistBuilder b;
        return b.bytes(b.array({0, 7}));
    };
    // The integer serves as key and as value. It is fine as a value, so only its use as a key can
    // be the reason for refusal.
    auto numberAsKey = [] {
        BinaryPlistBuilder b;
        const int key = b.integer(1);
        return b.bytes(b.dict({{key, key}}));
    };
    // The file holds object 0 alone, yet the trailer names object 3 as the root.
    auto badTopObject = [] {
        BinaryPlistBuilder b;
        b.ascii("x");
        return b.bytes(3);
    };
    auto overlongText = [] {
        BinaryPlistBuilder b;
        // The text "abc" starts right after the 8-byte header. Its marker and its "a" are
        // overwritten, so the letters "b" and "c" become the top bytes of an eight-byte length, a
        // number far too large for the file. Adding it to a position without care could also
        // overflow.
        QByteArray bytes = b.bytes(b.ascii("abc"));
        bytes[8] = char(0x5F);   // length follows as an integer...
        bytes[9] = char(0x13);   // ...of eight bytes: far past the end
        return bytes;
    };
    const QList<QPair<const char *, QByteArray>> cases = {
        {"object contains itself", selfContaining()},
        {"reference out of range", badReference()},
        {"key that is no text", numberAsKey()},
        {"top object out of range", badTopObject()},
        {"length past the end", overlongText()},
        {"trailer only", QByteArray("bplist00") + QByteArray(32, '\0')},
    };
    // The text is checked as well as the value, so each kind of damage has to be reported and not
    // merely give nothing.
    for (const auto &[name, bytes] : cases) {
        QString error;
        EXPECT_FALSE(plistFromData(bytes, &error).isValid()) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
    }
}

namespace {

// A binary property list of raw parts: the bytes after the header (objects and
// offset table, in any order) and the trailer's fields.
QByteArray binaryFile(const QByteArray &body, int offsetSize, int refSize, quint64 count, quint64 top, quint64 tableAt)
{
    // Numbers in the trailer are big-endian: the loop fills from the last byte to the first,
    // taking the lowest eight bits each time. 0x0102 becomes six zero bytes, then 01 and 02.
    const auto be64 = [](quint64 v) {
        QByteArray b(8, '\0');
        for (int i = 7; i >= 0; --i, v >>= 8) b[i] = char(v & 0xFF);
        return b;
    };
    // The trailer has 32 bytes: six zero bytes, the two sizes of one byte each, and three numbers
    // of eight bytes. None of the arguments is checked against the body, which is what lets the
    // tests write trailers that contradict it.
    return QByteArray("bplist00") + body + QByteArray(6, '\0') + char(offsetSize) + char(refSize) + be64(count) + be64(top)
           + be64(tableAt);
}

// One object at offset 8, the offset table's single one-byte entry right after it.
QByteArray oneObject(const QByteArray &object) { return binaryFile(object + '\x08', 1, 1, 1, 0, 8 + quint64(object.size())); }

} // namespace

// Each range the binary reader checks, one byte inside, exactly at its end and one
// byte past. An object may reach up to the trailer (the offset table included).
TEST(PropertyList, BinaryRangesHaveBothSides)
{
    // Seven zero bytes, one less than an eight-byte value has. As an object may reach up to the
    // trailer, the offset-table entry that oneObject appends counts as the eighth: marker, seven
    // zeros and the entry end exactly at the trailer. With left(6) the value is one byte short and
    // would reach into the trailer.
    const QByteArray z7(7, '\0');
    struct Case {
        const char *name;
        QByteArray bytes;
        bool readable;
    };
    // Positions count from the start of the file, so the first body byte is 8, and a body of two
    // bytes puts the trailer at 10. Two one-byte entries from 8 end there, a third would end at
    // 11. The text rows follow the same sum: marker 0x57 asks for seven characters, six are given
    // and the table entry is the seventh, while 0x58 asks for one more than there is.
    const Case cases[] = {
        // The file: a header, at least one byte, the trailer. Here the one byte is
        // both the object (false) and its offset-table entry (8).
        {"smallest file", binaryFile("\x08", 1, 1, 1, 0, 8), true},
        {"offset size 0", binaryFile("\x08", 0, 1, 1, 0, 8), false},
        {"offset size 8", binaryFile(QByteArray("\x08") + QByteArray("\0\0\0\0\0\0\0\x08", 8), 8, 1, 1, 0, 9), true},
        {"offset size 9", binaryFile(QByteArray("\x08") + QByteArray("\0\0\0\0\0\0\0\0\x08", 9), 9, 1, 1, 0, 9), false},
        {"reference size 0", binaryFile("\x08", 1, 0, 1, 0, 8), false},
        {"reference size 8", binaryFile("\x08", 1, 8, 1, 0, 8), true},
        {"reference size 9", binaryFile("\x08", 1, 9, 1, 0, 8), false},
        {"no objects", binaryFile("\x08", 1, 1, 0, 0, 8), false},
        {"table before the objects", binaryFile("\x08", 1, 1, 1, 0, 7), false},
        {"table at the trailer", binaryFile("\x08", 1, 1, 1, 0, 9), false},
        {"table entries up to the trailer", binaryFile("\x08\x08", 1, 1, 2, 1, 8), true},
        {"table entries one past the trailer", binaryFile("\x08\x08", 1, 1, 3, 1, 8), false},
        {"top object the last", binaryFile("\x08\x08", 1, 1, 2, 1, 8), true},
        {"top object one past the last", binaryFile("\x08\x08", 1, 1, 2, 2, 8), false},
        // The object's offset: inside the header, the first byte after it, the last
        // byte before the trailer (the table entry itself, 0x09: true), the trailer.
        {"object in the header", binaryFile("\x09\x07", 1, 1, 1, 0, 9), false},
        {"object at the first byte", binaryFile("\x09\x08", 1, 1, 1, 0, 9), true},
        {"object at the last byte", binaryFile("\x09\x09", 1, 1, 1, 0, 9), true},
        {"object at the trailer", binaryFile("\x09\x0A", 1, 1, 1, 0, 9), false},
        {"empty text in the last byte", binaryFile("\x09\x50", 1, 1, 1, 0, 8), true},
        {"empty list in the last byte", binaryFile("\x09\xA0", 1, 1, 1, 0, 8), true},
        // Objects whose size reaches exactly up to the trailer, and one byte more.
        {"text up to the trailer", oneObject("\x57" "abcdef"), true},
        {"text one past", oneObject("\x58" "abcdef"), false},
        {"text with its length up to the trailer", oneObject("\x5F\x10\x04" "abc"), true},
        {"text with its length one past", oneObject("\x5F\x10\x05" "abc"), false},
        {"UTF-16 text up to the trailer", oneObject(QByteArray("\x64\0a\0b\0c\0", 8)), true},
        {"UTF-16 text one past", oneObject(QByteArray("\x65\0a\0b\0c\0", 8)), false},
        {"data up to the trailer", oneObject("\x47" "abcdef"), true},
        {"data one past", oneObject("\x48" "abcdef"), false},
        {"8-byte integer up to the trailer", oneObject("\x13" + z7), true},
        {"8-byte integer one past", oneObject("\x13" + z7.left(6)), false},
        {"16-byte integer up to the trailer", oneObject("\x14" + QByteArray(15, '\0')), true},
        {"16-byte integer one past", oneObject("\x14" + QByteArray(14, '\0')), false},
        {"32-byte integer", oneObject("\x15" + QByteArray(40, '\0')), false},
        {"float up to the trailer", oneObject(QByteArray("\x22\0\0\0", 4)), true},
        {"float one past", oneObject(QByteArray("\x22\0\0", 3)), false},
        {"double up to the trailer", oneObject("\x23" + z7), true},
        {"double one past", oneObject("\x23" + z7.left(6)), false},
        {"16-byte real", oneObject("\x24" + QByteArray(16, '\0')), false},
        {"date up to the trailer", oneObject("\x33" + z7), true},
        {"date one past", oneObject("\x33" + z7.left(6)), false},
        {"8-byte reference up to the trailer", oneObject("\x87" + z7), true},
        {"8-byte reference one past", oneObject("\x87" + z7.left(6)), false},
        {"9-byte reference", oneObject("\x88" + QByteArray(9, '\0')), false},
    };
    for (const Case &c : cases) {
        QString error;
        const QVariant v = plistFromData(c.bytes, &error);
        // Error and value must agree in both directions: a readable file leaves the error empty,
        // and an unreadable one fills it.
        EXPECT_EQ(v.isValid(), c.readable) << c.name << ": " << error.toStdString();
        EXPECT_EQ(error.isEmpty(), c.readable) << c.name;
    }
}

// Both readers must stop at the same depth, so that a value readable in one form is not refused
// for its depth in the other.
TEST(PropertyList, NestingLimitInBothForms)
{
    for (PlistFormat format : {PlistFormat::Binary, PlistFormat::XML}) {
        for (const auto &[levels, readable] : {std::pair{kMaxPlistDepth, true}, std::pair{kMaxPlistDepth + 1, false}}) {
            const QByteArray bytes = plistToData(nestedLists(levels), format);
            // The writer accepts one level more than the reader does. Without this check an empty
            // result from the writer would look like a refusal by the reader.
            ASSERT_FALSE(bytes.isEmpty());
            EXPECT_EQ(plistFromData(bytes).isValid(), readable) << "format " << int(format) << ", " << levels << " levels";
        }
    }
    // Far deeper XML is refused before it is parsed (a recursive parser would run
    // out of stack on it).
    const int deep = 300000;
    // Built as text, because a value of this depth would itself have to be written and destroyed
    // level by level.
    const QByteArray xml = "<?xml version=\"1.0\"?><plist>" + QByteArray("<array>").repeated(deep)
                           + QByteArray("</array>").repeated(deep) + "</plist>";
    QString error;
    EXPECT_FALSE(plistFromData(xml, &error).isValid());
    // A parser that gave up for some other reason would also return nothing; the word in the error
    // shows that the depth check spoke.
    EXPECT_TRUE(error.contains(QLatin1String("nested"))) << error.toStdString();
}

// Binary dates are doubles counting seconds from 2001, so a file can hold values that no calendar
// covers or that are no number at all. Turning such a double into an integer is undefined in C++,
// so the range has to be checked first.
TEST(PropertyList, DatesAreReadExactlyOrRefusedBeyondAnyCalendar)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;   // since 2001-01-01
        QDateTime expected;   // invalid: the file is unreadable
    };
    const QDateTime epoch2001 = QDateTime::fromSecsSinceEpoch(kPlistEpochOffset, Qt::UTC);
    // The third row is 730,485 days of 86,400 seconds, the way back from 2001 to the start of year
    // 1. The limit of 1e14 seconds belongs to the readable range on both sides; nextafter gives
    // the closest double beyond it, so even the smallest step outside is refused.
    const Case cases[] = {
        {0, epoch2001},
        {0.5, epoch2001.addMSecs(500)},
        {-63113904000.0, QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)},
        {1e14, epoch2001.addSecs(qint64(1e14))},
        {std::nextafter(1e14, inf), {}},
        {-1e14, epoch2001.addSecs(-qint64(1e14))},
        {std::nextafter(-1e14, -inf), {}},
        {1e300, {}},
        {-1e300, {}},
        {nan, {}},
        {inf, {}},
    };
    for (const Case &c : cases) {
        BinaryPlistBuilder b;
        // The date sits inside an array, so one bad date deep in the file must make the whole
        // reading fail, not just leave an empty element.
        const QVariant v = plistFromData(b.bytes(b.array({b.date(c.seconds)})));
        if (c.expected.isValid()) EXPECT_EQ(v.toList().value(0).toDateTime(), c.expected) << c.seconds;
        else EXPECT_FALSE(v.isValid()) << c.seconds;
    }
    // XML dates far in the past too.
    const QVariant past = plistFromData("<plist><date>0001-01-01T00:00:00Z</date></plist>");
    EXPECT_EQ(past.toDateTime(), QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
}

// The fraction is cut off towards zero, not rounded: 2.9 gives 2 and -2.9 gives -2. Values out of
// range are held at the nearest end, and NaN, which has no nearest end, gives 0.
TEST(PropertyList, RealsBecomeIntegersWithoutOverflow)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    // 2^63 is one more than the largest qint64, and converting it directly would be undefined. The
    // closest double below it is 2^63 - 1024, which does fit and must come through unchanged.
    // -2^63 is itself the smallest qint64, so that row is both exact and the limit.
    const std::pair<double, qint64> cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {nan, 0},
        {1e300, max},
        {inf, max},
        {-1e300, min},
        {-inf, min},
        {9223372036854775808.0, max},                             // 2^63
        {std::nextafter(9223372036854775808.0, 0.0), 9223372036854774784LL},
        {-9223372036854775808.0, min},
    };
    for (const auto &[real, integer] : cases) EXPECT_EQ(integerFromReal(real), integer) << real;
}

TEST(PropertyList, XmlDatesAreExactOnBothSidesOf32BitSeconds)
{
    const QDateTime epoch2001 = QDateTime::fromSecsSinceEpoch(kPlistEpochOffset, Qt::UTC);
    // Held as qint64 so that int32Max + 1 and ten times the limit are calculated without overflow.
    const qint64 int32Max = std::numeric_limits<qint32>::max(), int32Min = std::numeric_limits<qint32>::min();
    // Seconds counted from 2001. 32 bits reach about 68 years either way, roughly from 1932 to
    // 2069, and a reader that went through a 32-bit count would wrap round just outside. The rows
    // stand on the limit, one inside and one outside it, and ten times as far.
    const qint64 cases[] = {0,           1,           -1,           int32Max - 1, int32Max,    int32Max + 1,
                            int32Min + 1, int32Min,   int32Min - 1, 10 * int32Max, -10 * int32Max};
    for (const qint64 seconds : cases) {
        const QDateTime expected = epoch2001.addSecs(seconds);
        // For a UTC time, Qt's ISO text ends in "Z", the form property lists use for dates.
        const QByteArray xml = "<plist><date>" + expected.toString(Qt::ISODate).toLatin1() + "</date></plist>";
        EXPECT_EQ(plistFromData(xml).toDateTime(), expected) << seconds << xml.constData();
    }
}

// The XML form writes every date with a four-digit year, as readers of the format
// expect; a date beyond the years 1 to 9999 has no such form and is held at the
// nearest end of them. Each reads back as written.
TEST(PropertyList, XmlDatesHaveFourDigitYears)
{
    // Leaving out the time gives midnight, which keeps the rows about years short.
    const auto utc = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    };
    struct Case {
        QDateTime date;
        const char *text;
        QDateTime readBack;
    };
    // For most rows the date comes back as it went in. Year 12000 becomes the last second of 9999
    // and year -50 the first of year 1, so the last two rows expect another date than the one
    // written.
    const Case cases[] = {
        {utc(1, 1, 1), "0001-01-01T00:00:00Z", utc(1, 1, 1)},
        {utc(999, 3, 4, 5, 6, 7), "0999-03-04T05:06:07Z", utc(999, 3, 4, 5, 6, 7)},
        {utc(1900, 5, 6, 7, 8, 9), "1900-05-06T07:08:09Z", utc(1900, 5, 6, 7, 8, 9)},
        {utc(2024, 2, 29, 12), "2024-02-29T12:00:00Z", utc(2024, 2, 29, 12)},
        {utc(4001, 1, 1), "4001-01-01T00:00:00Z", utc(4001, 1, 1)},
        {utc(12000, 1, 1), "9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59)},
        {utc(-50, 6, 1), "0001-01-01T00:00:00Z", utc(1, 1, 1)},
    };
    for (const Case &c : cases) {
        // The second element is a text that looks like the start of a date with a short year.
        // Padding years by a plain search through the finished XML could hit it; once escaped it
        // has to stay as it was.
        const QByteArray xml = plistToData(QVariantList{c.date, QStringLiteral("<date>1-")}, PlistFormat::XML);
        EXPECT_TRUE(xml.contains(QByteArray("<date>") + c.text + "</date>")) << c.text << xml.constData();
        EXPECT_TRUE(xml.contains("<string>&lt;date&gt;1-</string>")) << xml.constData();   // texts stay as they are
        const QVariantList back = plistFromData(xml).toList();
        ASSERT_EQ(back.size(), 2) << c.text;
        EXPECT_EQ(back[0].toDateTime(), c.readBack) << c.text;
    }
}

namespace {

// What readPlistArray hands on, put back together as one list.
struct ArrayReading {
    PlistArrayRead status;
    QVariantList elements;
};

// Runs the array reader and gathers its output. Elements arrive through two callbacks, one for
// dictionaries and one for everything else, and both append to the same list, so the order of the
// file is kept.
ArrayReading readBack(const QByteArray &bytes)
{
    ArrayReading r;
    r.status = readPlistArray(
        bytes,
        [&r](const PlistEntry *entries, qsizetype count) {
            // A dictionary comes as a bare run of entries, not as a map. Inserting them in order
            // lets a later entry with the same key replace the earlier one.
            QVariantMap map;
            for (qsizetype i = 0; i < count; ++i) map.insert(QString::fromUtf8(entries[i].key), entries[i].value);
            r.elements.append(map);
        },
        [&r](const QVariant &element) { r.elements.append(element); });
    return r;
}

} // namespace

TEST(PropertyList, ArrayReadingHandsOnWhatTheWholeReadingGives)
{
    // Dictionaries alternate with other elements, and one is empty, so a switch between the two
    // callbacks happens several times. The list inside the list holds a dictionary that must
    // arrive as part of its element, not as an element of its own.
    QVariantList list{sampleValue(), QStringLiteral("not a dictionary"), QVariantMap{}, qint64(7), QVariantList{sampleValue()}};
    QVariantMap second = sampleValue();
    // The key has a quote and an umlaut, and the date is in year 1: each takes a path of its own
    // through escaping, UTF-8 or date handling.
    second.insert(QStringLiteral("key with \"ü\""), QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
    list.append(second);
    for (const PlistFormat format : {PlistFormat::XML, PlistFormat::Binary}) {
        const QByteArray bytes = plistToData(list, format);
        const ArrayReading r = readBack(bytes);
        EXPECT_EQ(r.status, PlistArrayRead::Read);
        // The whole reading is the measure here, so both readers have to agree even on how a value
        // changes its form on the way.
        EXPECT_EQ(r.elements, plistFromData(bytes).toList()) << int(format);
    }
    // A key written twice: the later value counts, as in the whole reading.
    const QByteArray twice = "<plist><array><dict><key>a</key><string>1</string><key>a</key><string>2</string></dict></array></plist>";
    EXPECT_EQ(readBack(twice).elements, plistFromData(twice).toList());
    // Checked against a fixed value as well, since both readers could agree on the first value.
    EXPECT_EQ(readBack(twice).elements.value(0).toMap().value(QStringLiteral("a")), QStringLiteral("2"));
}

// The array reader must judge a file as the whole reading does, with one result more: NotAnArray,
// for a property list that is fine but has another kind of root.
TEST(PropertyList, ArrayReadingRefusesWhatTheWholeReadingRefuses)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        PlistArrayRead expected;
    };
    BinaryPlistBuilder far;
    // The first element is a good dictionary and the damage comes only in the second. The status
    // must still be Unreadable, even if the first element has been handed on by then, so a user of
    // the callbacks has to wait for the status before relying on what arrived.
    const QByteArray farDate = far.bytes(far.array({far.dict({{far.ascii("a"), far.ascii("x")}}), far.array({far.date(1e300)})}));
    BinaryPlistBuilder uid;
    const QByteArray uidElement = uid.bytes(uid.array({uid.uid(3)}));
    const Case cases[] = {
        {"empty", QByteArray(), PlistArrayRead::Unreadable},
        {"not a property list", "<plist><array><dict>", PlistArrayRead::Unreadable},
        {"NUL byte", QByteArray("<plist><array><string>a\0b</string></array></plist>", 48), PlistArrayRead::Unreadable},
        {"too deep", plistToData(nestedLists(kMaxPlistDepth + 1), PlistFormat::XML), PlistArrayRead::Unreadable},
        {"date beyond any calendar in a later element", farDate, PlistArrayRead::Unreadable},
        {"a dictionary at the root", "<plist><dict><key>a</key><string>1</string></dict></plist>", PlistArrayRead::NotAnArray},
        {"a text at the root", "<plist><string>a</string></plist>", PlistArrayRead::NotAnArray},
        {"an object reference as element", uidElement, PlistArrayRead::Read},
        {"an object reference as element in XML", "<plist><array><dict><key>CF$UID</key><integer>3</integer></dict></array></plist>",
         PlistArrayRead::Read},
    };
    for (const Case &c : cases) {
        const ArrayReading r = readBack(c.bytes);
        EXPECT_EQ(r.status, c.expected) << c.name;
        const QVariant whole = plistFromData(c.bytes);
        // NotAnArray counts as readable here: the whole reading gives a valid value for those
        // files, just no list.
        EXPECT_EQ(whole.isValid(), c.expected != PlistArrayRead::Unreadable) << c.name;
        // Elements are compared for successful readings only. After a failure the list may hold a
        // part of the array, and nothing is promised about it.
        if (c.expected == PlistArrayRead::Read) { EXPECT_EQ(r.elements, whole.toList()) << c.name; }
    }
}

// A text of an XML property list reads the same with a few references and with
// hundreds of thousands of them (libplist alone would take minutes over those).
TEST(PropertyList, XmlTextsWithManyReferencesReadTheSame)
{
    // Covers the named references, decimal and hexadecimal ones, one beyond 16 bits that becomes
    // two QChars, and a character written as plain UTF-8. The bar at the end shows where one
    // repetition stops, so a lost or moved character cannot be hidden by the next one.
    const QByteArray escaped = "R&amp;D &lt;b&gt; &quot;q&quot; &apos;a&apos; caf&#233; &#x20AC; &#x1F600; \xc3\xbc|";
    const QString plain = QStringLiteral("R&D <b> \"q\" 'a' caf\u00e9 \u20ac \U0001F600 \u00fc|");
    // Each repetition has ten references, so the last round puts 400,000 into each of the three
    // long texts. Work that grew with the square of their number would stand out here.
    for (const int repeats : {1, 100, 40000}) {
        const QByteArray text = escaped.repeated(repeats);
        // The ampersand in the comment and the "&amp;" in the CDATA section are no references.
        // Code that replaces references ahead of the parser has to step over both.
        const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><!-- a & comment -->"
                               "<key>" + text + "</key><array><string>" + text + "</string><string><![CDATA[&amp;]]></string>"
                               "<string>]]&gt;" + text + "</string></array></dict></plist>";
        QString error;
        const QVariantMap read = plistFromData(xml, &error).toMap();
        ASSERT_EQ(read.size(), 1) << repeats << ": " << error.toStdString();
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts on failure, each
        // hundreds of thousands of characters long.
        EXPECT_TRUE(read.firstKey() == plain.repeated(repeats)) << repeats;
        const QVariantList values = read.first().toList();
        ASSERT_EQ(values.size(), 3) << repeats;
        EXPECT_TRUE(values.at(0).toString() == plain.repeated(repeats)) << repeats;
        EXPECT_EQ(values.at(1).toString(), QStringLiteral("&amp;")) << repeats;
        EXPECT_TRUE(values.at(2).toString() == QStringLiteral("]]>") + plain.repeated(repeats)) << repeats;
    }
}

namespace {

// libplist's own tree of a value, made directly with its calls: what its writer is
// given when our writer is not used.
plist_t libplistNode(const QVariant &value)
{
    // Goes by the exact type, so int or float would fall to the default branch and become an empty
    // dictionary. The values compared here use qint64 and double only.
    switch (value.typeId()) {
    case QMetaType::Bool: return plist_new_bool(value.toBool());
    // A negative number is passed as its 64-bit pattern: -1 goes in as 2^64 - 1.
    case QMetaType::LongLong: return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::Double: return plist_new_real(value.toDouble());
    case QMetaType::QString: return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: return plist_new_data(value.toByteArray().constData(), uint64_t(value.toByteArray().size()));
    case QMetaType::QDateTime: {
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - kPlistEpochOffset * 1000;
        // Seconds are rounded down so that the microseconds are never negative. One millisecond
        // before 2001 is -1 ms: floor gives second -1, and the remainder, lifted into 0 to 999,
        // gives 999 ms or 999,000 microseconds. Plain division would give second 0 with a negative
        // rest. The seconds have to fit in 32 bits.
        return plist_new_date(int32_t(std::floor(double(ms) / 1000)), int32_t(((ms % 1000) + 1000) % 1000 * 1000));
    }
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        // The array takes over the item, as the dictionary below does, so freeing the root later
        // frees the whole tree.
        for (const QVariant &item : value.toList()) plist_array_append_item(array, libplistNode(item));
        return array;
    }
    default: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) plist_dict_set_item(dict, it.key().toUtf8().constData(), libplistNode(it.value()));
        return dict;
    }
    }
}

QByteArray libplistBinary(const QVariant &value)
{
    // The node tree and the output buffer are separate allocations. The tree can go as soon as the
    // bytes exist; the buffer is copied into the QByteArray before it is freed.
    plist_t node = libplistNode(value);
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    plist_free(node);
    const QByteArray out(bytes, qsizetype(length));
    std::free(bytes);
    return out;
}

// A map's entries by reference, in its order (the map must outlive them).
PlistEntryRefs entryRefs(const QVariantMap &map)
{
    // The pointers lead to the map's own keys and values, so nothing is copied; changing the map
    // while the list is in use could leave them dangling.
    PlistEntryRefs refs;
    for (auto it = map.cbegin(); it != map.cend(); ++it) refs.emplace_back(&it.key(), &it.value());
    return refs;
}

} // namespace

// Binary property lists are written directly into the very bytes libplist's writer
// makes of them: texts in both encodings and every length form, integers of every
// width and sign, reals of both widths, dates, data, truth values, equal keys and
// values shared across nested dictionaries and lists, and dictionaries of every size
// form, reference width and offset width (a cache of icons among them; offsets and
// references take three bytes where they need them, integers do not).
TEST(PropertyList, BinaryPropertyListsAreWrittenDirectlyAsLibplistWritesThem)
{
    // Sixteen entries are more than the 14 that fit into a marker byte, so the count needs an
    // integer of its own. The padded numbers keep the map's sorted order equal to the order of
    // counting.
    QVariantMap many;
    for (int i = 0; i < 16; ++i) many.insert(QStringLiteral("key%1").arg(i, 2, 10, QLatin1Char('0')), qint64(i));
    QVariantMap large;
    // The 127 keys of four characters take 635 bytes with their markers, which pushes offsets past
    // 255. The value is the same text throughout and is stored once, so there are only 129 objects
    // and references still fit into one byte.
    for (int i = 0; i < 127; ++i) large.insert(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')), QString(40, QLatin1Char('x')));
    // 16,000 entries (two-byte references, three-byte offsets), as the cache of a scan holds them.
    QVariantMap cache;
    for (int i = 0; i < 2000; ++i) {
        const QString app = QStringLiteral("com.example.app%1").arg(i);
        // Lengths run from 300 to 349 bytes, so an icon's length needs a two-byte integer and the
        // icons together reach past 64 KiB.
        QByteArray icon(300 + i % 50, char(i));
        cache.insert(QStringLiteral("ICON_") + app, icon);
        // Names repeat after 700 applications and the values below after far fewer, so the writer
        // has to find equal objects that lie thousands of entries apart.
        cache.insert(QStringLiteral("NAME_") + app, QStringLiteral("App %1").arg(i % 700));
        cache.insert(QStringLiteral("KIND_") + app, qint64(i % 3));
        cache.insert(QStringLiteral("ARCH_") + app, qint64(i % 5 == 0 ? 3 : 1));
        cache.insert(QStringLiteral("SIGN_") + app, i % 2 ? QStringLiteral("Developer ID Application: Example") : QString());
        cache.insert(QStringLiteral("DATE_") + app, QDateTime::fromSecsSinceEpoch(1700000000 + i % 10, QTimeZone::utc()));
        cache.insert(QStringLiteral("MINOS_") + app, QStringLiteral("10.%1").arg(i % 15));
        cache.insert(QStringLiteral("FLAG_") + app, i % 7 == 0);
    }
    QVariantList numbers;
    // All the numbers differ, so none are shared: with the list itself there are 70,001 objects,
    // more than two-byte references can tell apart.
    for (int i = 0; i < 70000; ++i) numbers.append(qint64(i) * 3);
    struct Case {
        const char *name;
        QVariant value;
    };
    // The sizes sit at the steps of the format. A length up to 14 fits in the marker, 15 needs an
    // integer after it, 255 is the last that integer holds in one byte and 300 takes two. 0.5
    // survives as a four-byte real, 0.1 needs eight bytes. Minus zero and zero compare equal yet
    // differ in their bits, so sharing by plain comparison would lose the sign.
    const Case cases[] = {
        {"empty", QVariantMap{}},
        {"an empty list", QVariantList{}},
        {"a text", QVariantMap{{QStringLiteral("appName"), QStringLiteral("Foo Bar")}}},
        {"an empty text", QVariantMap{{QStringLiteral("errorText"), QStringLiteral("")}}},
        {"texts of 14, 15, 16, 255 and 300 characters",
         QVariantMap{{QStringLiteral("a"), QString(14, QLatin1Char('a'))},
                     {QStringLiteral("b"), QString(15, QLatin1Char('b'))},
                     {QStringLiteral("c"), QString(16, QLatin1Char('c'))},
                     {QStringLiteral("d"), QString(255, QLatin1Char('d'))},
                     {QStringLiteral("e"), QString(300, QLatin1Char('e'))}}},
        {"texts beyond ASCII",
         QVariantMap{{QStringLiteral("appName"), QStringLiteral("Äpfel & Birnen")},
                     {QStringLiteral("emoji"), QString::fromUtf8("Tabs \xF0\x9F\x98\x80 and more than fifteen units")},
                     {QString::fromUtf8("n\xC3\xA4me"), QStringLiteral("key beyond ASCII")}}},
        {"integers of every width",
         QVariantMap{{QStringLiteral("i0"), qint64(0)},
                     {QStringLiteral("i1"), qint64(1)},
                     {QStringLiteral("i255"), qint64(255)},
                     {QStringLiteral("i256"), qint64(256)},
                     {QStringLiteral("i65535"), qint64(65535)},
                     {QStringLiteral("i65536"), qint64(65536)},
                     {QStringLiteral("i2^24"), qint64(1) << 24},
                     {QStringLiteral("i2^31"), qint64(1) << 31},
                     {QStringLiteral("i2^32-1"), (qint64(1) << 32) - 1},
                     {QStringLiteral("i2^32"), qint64(1) << 32},
                     {QStringLiteral("imax"), std::numeric_limits<qint64>::max()},
                     {QStringLiteral("i-1"), qint64(-1)},
                     {QStringLiteral("imin"), std::numeric_limits<qint64>::min()}}},
        {"reals of both widths, equal ones shared",
         QVariantMap{{QStringLiteral("half"), 0.5}, {QStringLiteral("tenth"), 0.1}, {QStringLiteral("minus zero"), -0.0},
                     {QStringLiteral("zero"), 0.0}, {QStringLiteral("big"), 1e300}, {QStringLiteral("another half"), 0.5},
                     {QStringLiteral("infinity"), std::numeric_limits<double>::infinity()}}},
        {"dates, with milliseconds and before 2001, equal ones shared",
         QVariantMap{{QStringLiteral("a"), QDateTime(QDate(2026, 12, 16), QTime(2, 30, 15, 123), QTimeZone::utc())},
                     {QStringLiteral("b"), QDateTime(QDate(1999, 1, 2), QTime(3, 4, 5, 678), QTimeZone::utc())},
                     {QStringLiteral("c"), QDateTime(QDate(2026, 12, 16), QTime(2, 30, 15, 123), QTimeZone::utc())},
                     {QStringLiteral("d"), QDateTime(QDate(2026, 12, 16), QTime(2, 30, 15), QTimeZone::utc())}}},
        {"data of 0, 14, 15 and 70,000 bytes",
         QVariantMap{{QStringLiteral("a"), QByteArray()}, {QStringLiteral("b"), QByteArray(14, 'b')},
                     {QStringLiteral("c"), QByteArray(15, 'c')}, {QStringLiteral("d"), QByteArray(70000, 'd')}}},
        {"booleans", QVariantMap{{QStringLiteral("no"), false}, {QStringLiteral("yes"), true}, {QStringLiteral("yes again"), true}}},
        {"values that are the other's keys", QVariantMap{{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("b"), QStringLiteral("a")}}},
        {"an integer, a real, a truth value and a text of one",
         QVariantMap{{QStringLiteral("a"), qint64(1)}, {QStringLiteral("b"), 1.0}, {QStringLiteral("c"), true}, {QStringLiteral("d"), QStringLiteral("1")}}},
        {"an update request, with equal values",
         QVariantMap{{QStringLiteral("appPath"), QStringLiteral("/Applications/Foo.app")},
                     {QStringLiteral("forceLibreOfficeEnglishLanguage"), false},
                     {QStringLiteral("forceMajorVersionUpdate"), false},
                     {QStringLiteral("forcePreferredLanguage"), true},
                     {QStringLiteral("forceReplaceMASWithNonMASUpdate"), false},
                     {QStringLiteral("name"), QStringLiteral("/Applications/Foo.app")},
                     {QStringLiteral("one"), qint64(1)},
                     {QStringLiteral("same one"), qint64(1)},
                     {QStringLiteral("yes again"), true}}},
        {"nested dictionaries and lists sharing keys and values",
         QVariantMap{{QStringLiteral("k"), QStringLiteral("k")},
                     {QStringLiteral("inner"), QVariantMap{{QStringLiteral("k"), QStringLiteral("k")}, {QStringLiteral("n"), qint64(7)}}},
                     {QStringLiteral("list"), QVariantList{qint64(7), QStringLiteral("k"), QVariantMap{{QStringLiteral("k"), true}}, QVariantList{}, true}},
                     {QStringLiteral("same inner"), QVariantMap{{QStringLiteral("k"), QStringLiteral("k")}, {QStringLiteral("n"), qint64(7)}}}}},
        {"a list at the root", QVariantList{QStringLiteral("a"), qint64(2), QVariantMap{{QStringLiteral("a"), QStringLiteral("a")}}}},
        {"sixteen entries", many},
        {"offsets beyond one byte", large},
        {"a cache of 2,000 applications", cache},
        {"70,000 objects (three-byte references)", numbers},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty optional would mean that the direct writer leaves the value to libplist; in
        // this table it has to take every row.
        const std::optional<QByteArray> direct = binaryPlistBytes(c.value);
        ASSERT_TRUE(direct.has_value());
        const QByteArray expected = libplistBinary(c.value);
        // Small results are compared as hex text, which shows where they differ; for large ones a
        // plain yes or no keeps the failure message short.
        if (direct->size() < 4096) EXPECT_EQ(direct->toHex().toStdString(), expected.toHex().toStdString());
        else EXPECT_TRUE(*direct == expected);
        EXPECT_EQ(plistFromData(*direct), c.value);
        // plistToData must give these bytes too, so callers see no difference between the direct
        // writer and the general function.
        EXPECT_EQ(plistToData(c.value, PlistFormat::Binary), *direct);
        // Handed on in pieces of at most about 64 KiB: the same bytes.
        QByteArray joined;
        // Size of the largest piece so far, which together with the joined bytes shows that output
        // is really divided.
        qsizetype largest = 0;
        const auto take = [&](QByteArrayView piece) {
            joined.append(piece);
            largest = std::max(largest, piece.size());
            return true;
        };
        // The result has three states: true when all was written, false when the sink refused a
        // piece, and empty when the value is not one for this writer.
        EXPECT_EQ(writeBinaryPlist(c.value, take), std::optional<bool>(true));
        EXPECT_TRUE(joined == *direct);
        // The bound leaves room for the longest single object in the table, 70,000 bytes of data,
        // plus a few bytes for its marker and length.
        EXPECT_LE(largest, 70000 + 16);   // a piece is never the whole of a large value
        // A dictionary handed over as its entries by reference: the same bytes.
        if (c.value.typeId() == QMetaType::QVariantMap) {
            joined.clear();
            // The temporary map lives until the end of this whole expression, and so long do the
            // pointers that entryRefs takes from it.
            EXPECT_EQ(writeBinaryPlistDictionary(entryRefs(c.value.toMap()), take), std::optional<bool>(true));
            EXPECT_TRUE(joined == *direct);
        }
    }
    // A sink that refuses a piece is handed nothing more, and the writer says so.
    int given = 0;
    // The sink accepts the first piece and refuses the second. The cache is used because its
    // output is long enough to need more than one piece.
    EXPECT_EQ(writeBinaryPlist(cache, [&given](QByteArrayView) { return ++given < 2; }), std::optional<bool>(false));
    EXPECT_EQ(given, 2);
    // Equal data stay two objects (libplist's writer joins them only by chance).
    const QVariantMap twins{{QStringLiteral("a"), QByteArray("icon")}, {QStringLiteral("b"), QByteArray("icon")}};
    const std::optional<QByteArray> twice = binaryPlistBytes(twins);
    ASSERT_TRUE(twice.has_value());
    // "D" is the marker of a data object with four bytes, so the search finds whole objects: two
    // hits are two separate copies of "icon".
    EXPECT_EQ(twice->count("Dicon"), 2);
    EXPECT_EQ(plistFromData(*twice), QVariant(twins));
    // Anything else is left to libplist's writer.
    const QVariant others[] = {
        QStringLiteral("a text at the root"),
        QVariantMap{{QStringLiteral("uid"), QVariantMap{{QStringLiteral("CF$UID"), qint64(3)}}}},
        QVariantMap{{QStringLiteral("CF$UID"), qint64(3)}},
        QVariantMap{{QStringLiteral("nul"), QString::fromUtf8("a\0b", 3)}},
        QVariantMap{{QString::fromUtf8("a\0b", 3), true}},
        QVariantMap{{QStringLiteral("far"), QDateTime(QDate(2200, 1, 1), QTime(0, 0), QTimeZone::utc())}},
        QVariantList{QVariant::fromValue(QSize(1, 2))},
    };
    // These are a root that is no container, dictionaries that stand for references, NUL
    // characters in a value and in a key, a date in 2200, about 6.3 billion seconds after 2001 and
    // so beyond 32 bits, and a type that property lists do not have.
    for (const QVariant &other : others) {
        EXPECT_FALSE(binaryPlistBytes(other).has_value()) << other.typeName();
        // The writer has to find such a value before its first piece goes out. A sink that had
        // already received half a file could not start again with libplist's output.
        const auto refuse = [](QByteArrayView) {
            ADD_FAILURE() << "a piece of what is left to libplist";
            return true;
        };
        // Empty, not false: false would tell the caller that the sink had failed, and the other
        // writer would not be tried.
        EXPECT_FALSE(writeBinaryPlist(other, refuse).has_value());
        if (other.typeId() == QMetaType::QVariantMap) {
            EXPECT_FALSE(writeBinaryPlistDictionary(entryRefs(other.toMap()), refuse).has_value());
        }
    }
}

// The array writer's text is, byte for byte, the text of the whole array written
// at once: texts that need escaping, numbers, truth values, dates (one before the
// year 1000, whose year is padded), data long enough to wrap; and the empty array.
TEST(PropertyList, ArrayWriterWritesTheTextOfTheWholeArray)
{
    const QDateTime early(QDate(812, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
    const QDateTime late(QDate(2026, 12, 16), QTime(0, 30, 0), QTimeZone::utc());
    QByteArray data;
    // 37 is odd, so the products run through all 256 byte values before they repeat, and 700 bytes
    // hold each of them at least twice.
    for (int i = 0; i < 700; ++i) data.append(char(i * 37));
    QVariantList whole;
    Platform::PlistArrayWriter writer;
    // The three rounds vary what matters: the middle one has the early date and the truth value
    // false, and the data grow from 0 to 300 and 600 bytes, from nothing to several wrapped lines.
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("App & <Co> \"%1\" é").arg(i);
        const QDateTime date = i == 1 ? early : late;
        writer.beginDictionary();
        writer.put("a", name);
        writer.put("b", qint64(i * 1000003));
        writer.put("c", i % 2 == 0);
        writer.put("d", date);
        writer.put("e", data.left(i * 300));
        writer.endDictionary();
        // The same values go into an ordinary list, which plistToData writes for comparison. The
        // keys are put in alphabetical order above because a QVariantMap is written in that order.
        whole << QVariantMap{{QStringLiteral("a"), name},
                             {QStringLiteral("b"), qint64(i * 1000003)},
                             {QStringLiteral("c"), i % 2 == 0},
                             {QStringLiteral("d"), date},
                             {QStringLiteral("e"), data.left(i * 300)}};
    }
    QByteArray written;
    // The bytes are copied within the callback, for the same reason as with withPlistBytes: they
    // need not outlive it.
    ASSERT_TRUE(writer.withXmlBytes([&written](const QByteArray &bytes) { written = QByteArray(bytes.constData(), bytes.size()); }));
    EXPECT_EQ(written, Platform::plistToData(whole, Platform::PlistFormat::XML));
    // Checked as fixed text too, since both writers could agree on a year without its leading
    // zero.
    EXPECT_TRUE(written.contains("<date>0812-03-04T05:06:07Z</date>"));
    EXPECT_EQ(Platform::plistFromData(written), QVariant(whole));

    // With no dictionary begun, the writer still has to give a complete document with an empty
    // array.
    Platform::PlistArrayWriter empty;
    QByteArray none;
    ASSERT_TRUE(empty.withXmlBytes([&none](const QByteArray &bytes) { none = QByteArray(bytes.constData(), bytes.size()); }));
    EXPECT_EQ(none, Platform::plistToData(QVariantList(), Platform::PlistFormat::XML));

    // With a sink, the same text in pieces as it is made: the beginning with the
    // first dictionary, then one piece per dictionary, then the end.
    for (const int count : {0, 1, 3}) {
        SCOPED_TRACE(count);
        QList<QByteArray> pieces;
        Platform::PlistArrayWriter piecewise([&pieces](QByteArrayView piece) {
            pieces.append(piece.toByteArray());
            return true;
        });
        QVariantList some;
        for (int i = 0; i < count; ++i) {
            piecewise.beginDictionary();
            piecewise.put("a", qint64(i));
            piecewise.endDictionary();
            // After the first dictionary there are two pieces, the beginning and that dictionary,
            // and each later one adds a single piece. A writer that gathered its output until
            // finish would have none at this point.
            EXPECT_EQ(pieces.size(), i + 2);   // it went on at once
            some << QVariantMap{{QStringLiteral("a"), qint64(i)}};
        }
        // Sends the end of the document and reports whether every piece was accepted. With a count
        // of 0 the beginning has to go out here as well.
        ASSERT_TRUE(piecewise.finish());
        EXPECT_EQ(pieces.join(), Platform::plistToData(some, Platform::PlistFormat::XML));
    }
    // A sink that refuses a piece is handed nothing more, and the writer fails.
    int given = 0;
    // The beginning is accepted and the first dictionary refused. The two later dictionaries and
    // the end must not reach the sink, so the count stays at 2; the calls in between report
    // nothing, and finish is where the failure shows.
    Platform::PlistArrayWriter refused([&given](QByteArrayView) { return ++given < 2; });
    for (int i = 0; i < 3; ++i) {
        refused.beginDictionary();
        refused.put("a", qint64(i));
        refused.endDictionary();
    }
    EXPECT_FALSE(refused.finish());
    EXPECT_EQ(given, 2);
}

// The writer makes its text itself; every kind of value, at its edges, comes out
// as libplist writes it for plistToData.
TEST(PropertyList, ArrayWriterWritesEveryValueAsLibplistDoes)
{
    const auto utcSeconds = [](qint64 secondsSince1970, int ms = 0) {
        return QDateTime::fromMSecsSinceEpoch(secondsSince1970 * 1000 + ms, QTimeZone::utc());
    };
    const qint64 epoch2001 = kPlistEpochOffset;
    QByteArray bytes;
    // 53 is odd as well, so every byte value occurs, with another order and start than in the test
    // before.
    for (int i = 0; i < 700; ++i) bytes.append(char(i * 53 + 7));
    QString withNul = QStringLiteral("before");
    withNul.append(QChar(0)).append(QStringLiteral("after"));
    // The texts hold control characters, a NUL and half a surrogate pair. The first dates have
    // fractions just before and after 2001, where rounding towards zero and rounding down differ.
    // Data of 1, 2 and 3 bytes give every kind of base64 padding; 45 bytes make exactly 60 base64
    // characters and 90 make 120, so the lengths beside them have one group less or more.
    const QVariantList values = {
        QString(), QStringLiteral("plain"), QStringLiteral("a&b<c>d\"e'f ]]> &amp;"),
        QString::fromUtf8("\x01\t\n\r\x7f"), QString::fromUtf8("é ü 日本 😀"), withNul, QString(QChar(0xD800)),
        qint64(0), qint64(-1), qint64(1000003), std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
        true, false,
        utcSeconds(epoch2001), utcSeconds(epoch2001, -1), utcSeconds(epoch2001 - 2, 500), utcSeconds(0),
        utcSeconds(1781234567, 999),
        // Around the 32-bit seconds libplist's own dates hold.
        utcSeconds(epoch2001 + INT32_MIN + 1, 999), utcSeconds(epoch2001 + INT32_MIN, 999), utcSeconds(epoch2001 + INT32_MIN - 1),
        utcSeconds(epoch2001 + INT32_MAX - 1, 999), utcSeconds(epoch2001 + INT32_MAX), utcSeconds(epoch2001 + INT32_MAX + 1, 1),
        // Far dates, one after another and again.
        QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()), QDateTime(QDate(812, 3, 4), QTime(5, 6, 7), QTimeZone::utc()),
        QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), QTimeZone::utc()),
        QDateTime(QDate(20000, 1, 1), QTime(0, 0), QTimeZone::utc()), QDateTime(QDate(-50, 6, 1), QTime(12, 0), QTimeZone::utc()),
        bytes.left(0), bytes.left(1), bytes.left(2), bytes.left(3), bytes.left(44), bytes.left(45), bytes.left(46),
        bytes.left(90), bytes.left(91), bytes,
    };
    Platform::PlistArrayWriter writer;
    QVariantMap all;
    writer.beginDictionary();
    for (int i = 0; i < values.size(); ++i) {
        // Counting from 100 gives all keys three digits, so their sorted order in the map is the
        // order in which they are put. With k9 and k10 the two texts would differ in order alone.
        const QByteArray key = "k" + QByteArray::number(100 + i);
        const QVariant &v = values[i];
        // put is overloaded by type, and a QVariant has to be unpacked to reach the right one.
        // Only byte arrays are left for the default branch.
        switch (v.typeId()) {
        case QMetaType::QString: writer.put(key.constData(), v.toString()); break;
        case QMetaType::LongLong: writer.put(key.constData(), v.toLongLong()); break;
        case QMetaType::Bool: writer.put(key.constData(), v.toBool()); break;
        case QMetaType::QDateTime: writer.put(key.constData(), v.toDateTime()); break;
        default: writer.put(key.constData(), v.toByteArray()); break;
        }
        all.insert(QString::fromLatin1(key), v);
    }
    writer.endDictionary();
    // An empty dictionary; a key to escape; a key put again keeps its place.
    writer.beginDictionary();
    writer.endDictionary();
    writer.beginDictionary();
    writer.put("a&<b>", QStringLiteral("x"));
    writer.endDictionary();
    writer.beginDictionary();
    // "a" is put a second time with a longer text after "b" has followed, so the writer has to
    // make room in the middle of what it has. "b" is then replaced by a value of another type,
    // with "c" behind it. Both must stay in their first places, and the result reads a, b, c.
    writer.put("a", qint64(1));
    writer.put("b", QStringLiteral("x"));
    writer.put("a", QStringLiteral("a longer text than before"));
    writer.put("c", bytes.left(50));
    writer.put("b", false);
    writer.endDictionary();
    writer.put("outside", true);   // no dictionary is open: dropped
    // The expected list has four dictionaries and no trace of the value put outside them.
    const QVariantList whole = {all, QVariantMap(), QVariantMap{{QStringLiteral("a&<b>"), QStringLiteral("x")}},
                                QVariantMap{{QStringLiteral("a"), QStringLiteral("a longer text than before")},
                                            {QStringLiteral("b"), false},
                                            {QStringLiteral("c"), bytes.left(50)}}};
    QByteArray written;
    ASSERT_TRUE(writer.withXmlBytes([&written](const QByteArray &text) { written = QByteArray(text.constData(), text.size()); }));
    const QByteArray expected = Platform::plistToData(whole, Platform::PlistFormat::XML);
    ASSERT_FALSE(expected.isEmpty());
    // Compares line by line first, because the text is long and the first line that differs names
    // the value at fault. ASSERT_EQ leaves the test there, so the message about the length is
    // reached only when one text is the beginning of the other.
    if (written != expected) {
        const QList<QByteArray> got = written.split('\n'), want = expected.split('\n');
        for (qsizetype line = 0; line < std::min(got.size(), want.size()); ++line)
            ASSERT_EQ(got[line].toStdString(), want[line].toStdString()) << "line " << line + 1;
        FAIL() << "the texts differ in length: " << written.size() << " against " << expected.size();
    }
}
