// The package installer's look at a package's table of contents: every bound
// at its edge, paths counted as libarchive builds them from a name in pieces,
// and the same verdict however the text is cut as it is inflated.
#include "Installation/PrivilegedTools/PackageTableScan.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <string>

using namespace PackageTableScan;

namespace {

const QByteArray kTop = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xar><toc>";
const QByteArray kEnd = "</toc></xar>";

QByteArray file(const QByteArray &name, const QByteArray &inside = {}) { return "<file><name>" + name + "</name>" + inside + "</file>"; }

// Files nested in each other, named by the lengths given, outermost first,
// with `inside` in the innermost.
QByteArray nested(const QList<int> &lengths, const QByteArray &inside = {})
{
    QByteArray text = inside;
    for (qsizetype i = lengths.size() - 1; i >= 0; --i) text = file(QByteArray(lengths[i], char('p' + i % 8)), text);
    return text;
}

// The lengths of names of nested files whose innermost one has a path of
// `bytes` (each name at most 255 bytes).
QList<int> namesOfPath(int bytes)
{
    QList<int> lengths;
    while (bytes > 255) {
        const int name = qMin(255, bytes - 2);
        lengths << name;
        bytes -= name + 1;
    }
    return lengths << bytes;
}

// The scan's refusal of the text, empty where it passes, fed in pieces of the
// sizes given one after another (the last size for the rest).
std::string verdict(const QByteArray &text, const QList<qsizetype> &pieces)
{
    TableOfContentsScan scan;
    QString why;
    qsizetype at = 0;
    for (qsizetype i = 0; at < text.size(); ++i) {
        const qsizetype size = qMin(pieces.at(qMin(i, pieces.size() - 1)), text.size() - at);
        if (!scan.pass(reinterpret_cast<const unsigned char *>(text.constData() + at), size_t(size), &why)) return why.toStdString();
        at += size;
    }
    return {};
}

// The verdict on the text whole, and that it is the same fed in pieces of 1,
// 2, 7, 4,093 and 65,536 bytes, and for a short text cut in two at every byte.
std::string sameVerdictHoweverCut(const QByteArray &text)
{
    const std::string whole = verdict(text, {text.size()});
    for (const qsizetype size : {1, 2, 7, 4093, 65536}) {
        EXPECT_EQ(verdict(text, {size}), whole) << "in pieces of " << size << " bytes";
    }
    for (qsizetype at = 1; text.size() <= 4096 && at < text.size(); ++at) {
        EXPECT_EQ(verdict(text, {at, text.size()}), whole) << "cut at byte " << at;
    }
    return whole;
}

const QString kTooLongAName = QStringLiteral("Error - the package's table of contents holds a name longer than 255 bytes.");
const QString kTooLongAPath = QStringLiteral("Error - the package's table of contents holds a path longer than 1024 bytes.");
const QString kTooManyPathBytes =
    QStringLiteral("Error - the package's table of contents holds more bytes of paths than a package may need (more than 16000000).");
const QString kTooManyEntries = QStringLiteral(
    "Error - the package's table of contents names more entries and extended attributes than a package may need (more than 500000).");

// A folder of a 255-byte name holding `files` files whose own names are
// `name`, and files at the top whose names (of at most 255 bytes) bring the
// paths to `pathBytes` in all, where the folder's files take `eachPath`.
QByteArray pathsAddingUpTo(qint64 pathBytes, int files, const QByteArray &name, int eachPath)
{
    QByteArray text = kTop + file(QByteArray(255, 'f'), file(name).repeated(files));
    for (qint64 left = pathBytes - 255 - qint64(files) * eachPath; left > 0; left -= 255)
        text += file(QByteArray(int(qMin<qint64>(255, left)), 'r'));
    return text + kEnd;
}

struct Case {
    const char *name;
    QByteArray text;
    QString says;   // empty: the table passes
};

} // namespace

// Each bound of the table, at its edge and one past it: a name's bytes (also
// written as references, counted as written), a path's, all paths' bytes,
// the entries (an extended attribute counted as one), an entry's extended
// attributes, and the XML declaration's length.
TEST(PackageTableScan, PassesATableAtEachBoundAndRefusesOnePastIt)
{
    const QByteArray declaration = "<?xml version=\"1.0\"";
    const auto declaredAs = [&](int length) {   // "<?" and "?>" around `length` bytes that end in its "?"
        return declaration + QByteArray(length - (declaration.size() - 2) - 1, ' ') + "?><xar><toc>" + file("a") + kEnd;
    };
    // Names of one file at the top, its path all of them: four of 255 bytes and
    // one of `last`.
    const auto namesOfOneFile = [](int last) {
        QByteArray names;
        for (const char letter : {'a', 'b', 'c', 'd'}) names += "<name>" + QByteArray(255, letter) + "</name>";
        return "<file>" + names + "<name>" + QByteArray(last, 'e') + "</name></file>";
    };
    const Case cases[] = {
        {"a name of 255 bytes", kTop + file(QByteArray(255, 'n')) + kEnd, {}},
        {"a name of 256 bytes", kTop + file(QByteArray(256, 'n')) + kEnd, kTooLongAName},
        {"a name of 255 bytes of references", kTop + file(QByteArray("&amp;").repeated(51)) + kEnd, {}},
        {"a name of 256 bytes of references standing for 52", kTop + file(QByteArray("&amp;").repeated(51) + "a") + kEnd,
         kTooLongAName},
        {"an extended attribute's name of 256 bytes", kTop + file("a", "<ea><name>" + QByteArray(256, 'e') + "</name></ea>") + kEnd,
         kTooLongAName},
        {"a path of 1,024 bytes", kTop + nested({204, 204, 204, 204, 204}) + kEnd, {}},
        {"a path of 1,025 bytes", kTop + nested({204, 204, 204, 204, 205}) + kEnd, kTooLongAPath},
        {"names of 1,024 bytes of one file", kTop + namesOfOneFile(4) + kEnd, {}},
        {"names of 1,025 bytes of one file", kTop + namesOfOneFile(5) + kEnd, kTooLongAPath},
        {"16,000,000 bytes of paths", pathsAddingUpTo(16000000, 62255, "a", 257), {}},
        {"16,000,001 bytes of paths", pathsAddingUpTo(16000001, 62255, "a", 257), kTooManyPathBytes},
        {"500,000 entries", kTop + QByteArray("<file/>").repeated(500000) + kEnd, {}},
        {"500,001 entries", kTop + QByteArray("<file/>").repeated(500001) + kEnd, kTooManyEntries},
        {"500,000 entries and an extended attribute", kTop + QByteArray("<file/>").repeated(499999) + "<file><ea/></file>" + kEnd,
         kTooManyEntries},
        {"an entry of 64 extended attributes", kTop + file("a", QByteArray("<ea/>").repeated(64)) + kEnd, {}},
        {"an entry of 65 extended attributes", kTop + file("a", QByteArray("<ea/>").repeated(65)) + kEnd,
         QStringLiteral("Error - the package's table of contents gives an entry more extended attributes than a package may need "
                        "(more than 64).")},
        {"an XML declaration of 256 bytes", declaredAs(256), {}},
        {"an XML declaration of 257 bytes", declaredAs(257),
         QStringLiteral("Error - the package's table of contents begins with an XML declaration longer than 256 bytes.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sameVerdictHoweverCut(c.text), c.says.toStdString());
    }
}

// A table libarchive would read as text in another form than it is written is
// refused: a document type (whose entities could stand for more than their
// text), another encoding, a byte-order mark, a NUL byte.
TEST(PackageTableScan, RefusesATableThatIsNoPlainUtf8Xml)
{
    const Case cases[] = {
        {"a document type", "<?xml version=\"1.0\"?><!DOCTYPE xar [<!ENTITY n \"nnnn\">]><xar><toc>" + file("&n;") + kEnd,
         QStringLiteral("Error - the package's table of contents declares a document type or entities.")},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><xar><toc>" + file("n") + kEnd,
         QStringLiteral("Error - the package's table of contents declares the encoding \"UTF-16\": only UTF-8 is read.")},
        {"UTF-8 in small letters", "<?xml version=\"1.0\" encoding='utf-8'?><xar><toc>" + file("n") + kEnd, {}},
        {"a byte-order mark", "\xEF\xBB\xBF" + kTop + file("n") + kEnd,
         QStringLiteral("Error - the package's table of contents does not begin with \"<\": it is no UTF-8 XML text.")},
        {"a NUL byte in a name", kTop + file(QByteArray("n\0n", 3)) + kEnd,
         QStringLiteral("Error - the package's table of contents holds a NUL byte: it is no UTF-8 text.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sameVerdictHoweverCut(c.text), c.says.toStdString());
    }
}

// libarchive appends the path of the folder an entry lies in, a "/" and the
// text for every piece of text its XML reader hands it for the entry's name, so
// markup inside a name has the folder's path copied again for the piece after
// it: each kind of cut, with a name in the folder whose path brings the
// entry's path as libarchive builds it to 1,024 bytes and one past. A folder's
// own name in pieces lengthens the paths inside it; a name at the top in
// pieces copies nothing; and the paths in pieces count in the bytes of paths.
TEST(PackageTableScan, CountsAPathAsLibarchiveBuildsItFromANameInPieces)
{
    const struct {
        const char *name;
        QByteArray text;   // of the name, after its padding
        int pieces;
        int bytes;         // of text counted
    } cuts[] = {
        {"a name in one piece", "xx", 1, 2},
        {"a processing instruction", "x<?p?>x", 2, 2},
        {"a comment", "x<!--c-->x", 2, 2},
        {"character data (its closing \"]]\" counted)", "x<![CDATA[y]]>x", 3, 5},
        {"an element inside the name", "x<b>y</b>x", 3, 3},
        {"an empty element inside the name", "x<b/>x", 2, 2},
        {"an entity reference", "x&amp;x", 3, 7},
        {"a character reference", "x&#38;x", 3, 7},
        {"two references in a row", "&lt;&gt;", 3, 8},
        {"a line break", "x\nx", 3, 3},
        {"a second name of the same file", "x</name><name>x", 2, 2},
    };
    QList<Case> cases;
    for (const auto &cut : cuts) {
        // The folder's path, and the padding that brings the entry's path to
        // the bound: the folder's path and a "/" for each piece, and the text.
        const int folderPath = (1024 - cut.bytes - 128) / cut.pieces - 1;
        const int padding = 1024 - cut.pieces * (folderPath + 1) - cut.bytes;
        for (const int over : {0, 1}) {
            const QByteArray text = kTop + nested(namesOfPath(folderPath), file(QByteArray(padding + over, 'q') + cut.text)) + kEnd;
            cases.append({cut.name, text, over ? kTooLongAPath : QString()});
        }
    }
    // A folder of a 255-byte name holding one named in three pieces of one
    // byte (a path of 3 × 256 + 3 bytes), and in that a file of a name of 252
    // bytes (a path of 1,024 bytes) or 253.
    const QByteArray threePieces = "m<?p?>m<?p?>m";
    cases.append({"a file in a folder whose name is in pieces",
                  kTop + file(QByteArray(255, 'f'), file(threePieces, file(QByteArray(252, 'c')))) + kEnd, {}});
    cases.append({"a file one byte longer in a folder whose name is in pieces",
                  kTop + file(QByteArray(255, 'f'), file(threePieces, file(QByteArray(253, 'c')))) + kEnd, kTooLongAPath});
    cases.append({"a name at the top in 255 pieces", kTop + file(QByteArray("x<?p?>").repeated(254) + "x") + kEnd, {}});
    // Files of a name in two pieces in a folder of a 255-byte name: 514 bytes
    // of path each.
    cases.append({"16,000,000 bytes of paths in pieces", pathsAddingUpTo(16000000, 31127, "a<?p?>b", 514), {}});
    cases.append({"16,000,001 bytes of paths in pieces", pathsAddingUpTo(16000001, 31127, "a<?p?>b", 514), kTooManyPathBytes});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sameVerdictHoweverCut(c.text), c.says.toStdString());
    }
}
