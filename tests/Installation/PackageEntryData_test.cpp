// The data of a flat package's entry read as exactly its own bytes, from a
// stand-in of libarchive's reader of flat packages that ends an entry as the
// faulty versions do (the end's offset counting every entry read before) and
// as the fixed ones do, its pieces cut at every edge; bytes past the declared
// size, and a piece that does not follow on from the one before, refused.
#include "Installation/PrivilegedTools/PackageEntryData.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <string>

using PackageEntryData::Piece;

namespace {

// What the reader hands over for an entry: its pieces as they come, the end
// last, each as given.
struct Source {
    QByteArray data;   // the bytes the pieces point into
    QList<Piece> pieces;
    int next = 0;
    int calls = 0;
    Piece operator()()
    {
        ++calls;
        if (next < pieces.size()) return pieces[next++];
        // Asked again after the end: the end again, as libarchive answers.
        return Piece{Piece::Kind::End, nullptr, 0, 0, {}};
    }
};

enum class EndOffset {
    Faulty,   // the bytes read from the whole package so far: the entry's own and `before` more
    Fixed,    // the entry's own size
};

// The entry's bytes cut into pieces of the sizes given (the rest in one more
// piece), each at its offset, and the end as the reader gives it, `before`
// bytes of other entries read ahead of it.
Source cutInto(const QByteArray &data, const QList<qsizetype> &sizes, EndOffset end, qint64 before = 0)
{
    Source source{data, {}};
    qsizetype at = 0;
    for (const qsizetype size : sizes) {
        source.pieces.append(Piece{Piece::Kind::Bytes, data.constData() + at, size, at, {}});
        at += size;
    }
    if (at < data.size()) source.pieces.append(Piece{Piece::Kind::Bytes, data.constData() + at, data.size() - at, at, {}});
    source.pieces.append(Piece{Piece::Kind::End, nullptr, 0, end == EndOffset::Faulty ? before + data.size() : data.size(), {}});
    return source;
}

struct Outcome {
    bool read = false;
    QByteArray taken;
    std::string why;
};

Outcome readFrom(Source &source, qint64 declared)
{
    Outcome outcome;
    QString why;
    outcome.read = PackageEntryData::read(
        [&] { return source(); }, QStringLiteral("Foo.pkg/Payload"), declared,
        [&](const char *bytes, qint64 size, QString *) {
            outcome.taken.append(bytes, qsizetype(size));
            return true;
        },
        &why);
    outcome.why = why.toStdString();
    return outcome;
}

QByteArray bytesOf(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) data[i] = char('a' + i % 26);
    return data;
}

const std::string kLonger = "Error - the package's entry Foo.pkg/Payload holds more than its table of contents declares";
const std::string kDamaged = "Error - the package's entry Foo.pkg/Payload is damaged";

} // namespace

// An entry of 300,000 bytes read after one of 45 (the end saying 300,045 where
// the reader is faulty), and one of 173 after 21 MB: their own bytes, however
// the reader ends them.
TEST(PackageEntryData, AnEntryIsItsOwnBytesWhateverOffsetTheEndGives)
{
    const struct {
        const char *name;
        qsizetype size;
        QList<qsizetype> pieces;
        qint64 before;
    } cases[] = {
        {"300,000 bytes in pieces of 64 KiB after 45", 300000, {65536, 65536, 65536, 65536}, 45},
        {"173 bytes after 21 MB", 173, {}, 21 * 1000 * 1000},
        {"one byte after 1", 1, {}, 1},
        {"no bytes after 4 MiB", 0, {}, 4 << 20},
    };
    for (const auto &c : cases) {
        for (const EndOffset end : {EndOffset::Faulty, EndOffset::Fixed}) {
            SCOPED_TRACE(std::string(c.name) + (end == EndOffset::Faulty ? ", faulty end" : ", fixed end"));
            const QByteArray data = bytesOf(c.size);
            Source source = cutInto(data, c.pieces, end, c.before);
            const Outcome outcome = readFrom(source, c.size);
            EXPECT_TRUE(outcome.read) << outcome.why;
            EXPECT_EQ(outcome.taken.size(), data.size());
            EXPECT_TRUE(outcome.taken == data);
            // The end ends the reading: nothing is asked for after it.
            EXPECT_EQ(source.calls, source.pieces.size());
        }
    }
}

// An entry of 16 bytes cut in two at every place (an empty piece at either
// end included), in three around every edge, and into single bytes: the same
// bytes, at the declared size exactly.
TEST(PackageEntryData, PiecesCutAnywhereGiveTheSameBytes)
{
    const QByteArray data = bytesOf(16);
    QList<QList<qsizetype>> cuts;
    for (qsizetype first = 0; first <= data.size(); ++first) cuts.append({first, data.size() - first});
    for (qsizetype first = 1; first < data.size() - 1; ++first) cuts.append({first, 1, data.size() - first - 1});
    cuts.append(QList<qsizetype>(data.size(), 1));
    for (const QList<qsizetype> &cut : cuts) {
        for (const EndOffset end : {EndOffset::Faulty, EndOffset::Fixed}) {
            SCOPED_TRACE(::testing::PrintToString(std::vector<qsizetype>(cut.begin(), cut.end())));
            Source source = cutInto(data, cut, end, 1000);
            const Outcome outcome = readFrom(source, data.size());
            EXPECT_TRUE(outcome.read) << outcome.why;
            EXPECT_TRUE(outcome.taken == data) << outcome.taken.constData();
        }
    }
}

// The declared size is a bound on what is handed on: exactly that many bytes
// pass, one more byte (in the last piece, in a piece of its own, or in the
// only piece) is refused before it is handed on; no declared size bounds
// nothing.
TEST(PackageEntryData, BytesPastTheDeclaredSizeAreRefusedBeforeTheyAreHandedOn)
{
    const QByteArray data = bytesOf(4096);
    const struct {
        const char *name;
        QList<qsizetype> pieces;
        qint64 declared;
        bool read;
        qsizetype handedOn;
    } cases[] = {
        {"4,096 bytes declared as 4,096", {1024, 1024, 1024}, 4096, true, 4096},
        {"4,096 bytes declared as 4,095, the last piece past it", {1024, 1024, 1024}, 4095, false, 3072},
        {"4,096 bytes declared as 4,095, the byte past it alone", {4095}, 4095, false, 4095},
        {"4,096 bytes in one piece declared as 4,095", {}, 4095, false, 0},
        {"4,096 bytes declared as nothing", {}, 0, false, 0},
        {"4,096 bytes with no declared size", {1000}, -1, true, 4096},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Source source = cutInto(data, c.pieces, EndOffset::Faulty, 45);
        const Outcome outcome = readFrom(source, c.declared);
        EXPECT_EQ(outcome.read, c.read);
        EXPECT_EQ(outcome.taken.size(), c.handedOn);
        if (!c.read) EXPECT_EQ(outcome.why, kLonger + " (" + std::to_string(c.declared) + " bytes).");
    }
}

// A piece that does not begin where the one before ended (a hole, a piece
// again, one from before) is refused as damage; an empty piece, whatever its
// offset, is passed over.
TEST(PackageEntryData, APieceThatDoesNotFollowOnIsRefused)
{
    const QByteArray data = bytesOf(64);
    const auto piece = [&](qsizetype offset, qsizetype size) {
        return Piece{Piece::Kind::Bytes, data.constData() + offset, size, offset, {}};
    };
    const Piece end{Piece::Kind::End, nullptr, 0, 5000, {}};
    const struct {
        const char *name;
        QList<Piece> pieces;
        std::string why;   // empty: read
        qsizetype handedOn;
    } cases[] = {
        {"in order", {piece(0, 32), piece(32, 32), end}, {}, 64},
        {"a hole of one byte", {piece(0, 32), piece(33, 31), end}, kDamaged + ": a piece of its data begins at byte 33, not where the one before it ended (byte 32).", 32},
        {"the first piece past the start", {piece(1, 63), end}, kDamaged + ": a piece of its data begins at byte 1, not where the one before it ended (byte 0).", 0},
        {"a piece one byte back", {piece(0, 32), piece(31, 33), end}, kDamaged + ": a piece of its data begins at byte 31, not where the one before it ended (byte 32).", 32},
        {"a piece again", {piece(0, 32), piece(0, 32), end}, kDamaged + ": a piece of its data begins at byte 0, not where the one before it ended (byte 32).", 32},
        {"an empty piece far ahead", {piece(0, 32), Piece{Piece::Kind::Bytes, nullptr, 0, 9000, {}}, piece(32, 32), end}, {}, 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Source source{data, c.pieces};
        const Outcome outcome = readFrom(source, data.size());
        EXPECT_EQ(outcome.read, c.why.empty());
        EXPECT_EQ(outcome.why, c.why);
        EXPECT_TRUE(outcome.taken == data.left(c.handedOn));
    }
}

// The reader's failure, and the refusal of whatever takes the bytes, end the
// reading with their reasons.
TEST(PackageEntryData, AFailureOfTheReaderOrOfTheTakerEndsTheReading)
{
    const QByteArray data = bytesOf(100);
    Source failing{data, {Piece{Piece::Kind::Bytes, data.constData(), 50, 0, {}}, Piece{Piece::Kind::Failed, nullptr, 0, 0, QStringLiteral("Decompressed size error")}}};
    const Outcome failed = readFrom(failing, data.size());
    EXPECT_FALSE(failed.read);
    EXPECT_EQ(failed.why, "the package's entry Foo.pkg/Payload could not be read: Decompressed size error");

    Source source = cutInto(data, {40, 40}, EndOffset::Faulty, 7);
    int pieces = 0;
    QString why;
    EXPECT_FALSE(PackageEntryData::read(
        [&] { return source(); }, QStringLiteral("PackageInfo"), data.size(),
        [&](const char *, qint64, QString *reason) {
            if (++pieces < 2) return true;
            *reason = QStringLiteral("no room");
            return false;
        },
        &why));
    EXPECT_EQ(why, QStringLiteral("no room"));
    EXPECT_EQ(source.calls, 2);
}
