/*
 * Builds small signed executables and bundles with known contents and compares what the signature
 * reader and the bundle helper report with those contents. The EmbeddedSignature tests work mostly
 * on bytes in memory: a signing fixture or a hand-built header goes into readData or
 * readSuperBlob, and the parsed result goes on to verifyCMS or the slot hash lookup. The
 * CodeSignature tests write bundles into temporary folders and ask the helper for signer, date,
 * kind and validity. Some of them change settings that outlive a test, the Apple silicon flag and
 * the CodesignToolPath default, and put them back at their end.
 */
#include "Inventory/CodeSignature.h"
#include "Inventory/EmbeddedSignature.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/SystemFacts.h"
#include "tests/Inventory/SignatureFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Recorders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>

using namespace marlo;

using namespace SignatureFixtures;

namespace {

// UTC keeps the expected times independent of the zone of the machine that runs the tests. The one
// expectation in local time, the 02:00 fallback of the tail scan, builds its QDateTime by hand.
QDateTime utc(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()); }

// Only the executable's name is supplied. It has to match the file name under Contents/MacOS,
// which the bundles here take from the same name.
QVariantMap infoFor(const QString &executable) { return {{QStringLiteral("CFBundleExecutable"), executable}}; }

// A bundle whose executable is raw bytes (no Mach-O needed for the byte searches).
QString rawBundle(const QString &name, const QByteArray &executable, bool signedBundle)
{
    const QString app = TestSupport::makeTempDir(name) + QStringLiteral("/") + name + QStringLiteral(".app");
    writeBytes(app + QStringLiteral("/Contents/MacOS/") + name, executable);
    writeBytes(app + QStringLiteral("/Contents/Info.plist"), infoPlistFor(name, QStringLiteral("com.example.") + name));
    // The one-byte content shows that this file's presence is enough to make the bundle count as
    // signed for getCodesignKind: the Kind rows without it give 0 whatever the executable holds.
    if (signedBundle) writeBytes(app + QStringLiteral("/Contents/_CodeSignature/CodeResources"), "x");
    return app;
}

} // namespace

// One round trip through the reader with every optional part filled in. The signing time and the
// timestamp differ by 65 seconds, so a reader that mixed up the two fields would be noticed.
TEST(EmbeddedSignature, ReadsDirectoryCertificatesTimesAndEntitlements)
{
    SigningOptions o;
    o.signingTime = utc(2023, 5, 17, 14, 30, 0);
    o.timestamp = utc(2023, 5, 17, 14, 31, 5);
    o.entitlements = entitlementsSandboxed(true).toUtf8();
    const QByteArray exe = makeSignedMachO(o);
    const EmbeddedSignature sig = EmbeddedSignatureReader::readData(exe);
    ASSERT_TRUE(sig.present);
    EXPECT_EQ(sig.codeDirectory.identifier, QStringLiteral("com.quillharbor.notes"));
    EXPECT_EQ(sig.codeDirectory.teamIdentifier, QStringLiteral("QH7K2M9X4P"));
    ASSERT_TRUE(sig.cmsParsed);
    // The signer and its issuer, in that order. The size is asserted rather than expected because
    // the lines below index both entries.
    ASSERT_EQ(sig.certificates.size(), 2u);
    EXPECT_EQ(sig.signerCommonName(), o.commonName);
    EXPECT_EQ(sig.certificates[0].organizationalUnit, QStringLiteral("QH7K2M9X4P"));
    EXPECT_EQ(sig.certificates[0].issuerCommonName, o.caCommonName);
    EXPECT_EQ(sig.certificates[1].commonName, o.caCommonName);
    EXPECT_EQ(sig.signingTime, *o.signingTime);
    EXPECT_EQ(sig.timestamp, *o.timestamp);
    EXPECT_TRUE(sig.entitlements.contains("com.apple.security.app-sandbox"));
    EXPECT_TRUE(EmbeddedSignatureReader::verifyCMS(sig));

    // The CMS signature covers the CodeDirectory: a changed directory no longer verifies.
    EmbeddedSignature changed = sig;
    // XOR with a nonzero value changes the byte whatever it was. Only the raw directory bytes of
    // the copy are touched, while the CMS data and the parsed fields stay as read, so the failure
    // can come only from checking the signature against the directory.
    changed.codeDirectory.bytes[changed.codeDirectory.bytes.size() - 1] ^= 0x55;
    EXPECT_FALSE(EmbeddedSignatureReader::verifyCMS(changed));
}

// The signer's certificate is found wherever it stands among those carried, the
// first place included, and listed first.
TEST(EmbeddedSignature, TheSignersCertificateIsFoundInAnyPlace)
{
    // With the issuer left out the signer is the only certificate carried, so its place in the
    // list differs from the case with two. Entry 0 has to be the signer in both.
    for (const bool withIssuer : {true, false}) {
        SigningOptions o;
        o.withIssuer = withIssuer;
        const EmbeddedSignature sig = EmbeddedSignatureReader::readData(makeSignedMachO(o));
        ASSERT_TRUE(sig.cmsParsed) << withIssuer;
        ASSERT_EQ(sig.certificates.size(), withIssuer ? 2u : 1u);
        EXPECT_EQ(sig.signerCommonName(), o.commonName) << withIssuer;
        EXPECT_EQ(sig.certificates[0].commonName, o.commonName) << withIssuer;
    }
}

TEST(EmbeddedSignature, DirectoryWithoutTeamAndWithoutCMS)
{
    SigningOptions o;
    o.teamIdentifier.clear();
    // A signature without CMS data still counts as present, because the CodeDirectory alone is
    // enough for that. The certificates and times stay empty, and verifyCMS must answer false
    // rather than treat nothing to check as a success.
    o.withCMS = false;
    const EmbeddedSignature sig = EmbeddedSignatureReader::readData(makeSignedMachO(o));
    ASSERT_TRUE(sig.present);
    EXPECT_TRUE(sig.codeDirectory.teamIdentifier.isEmpty());
    EXPECT_FALSE(sig.cmsParsed);
    EXPECT_TRUE(sig.certificates.empty());
    EXPECT_FALSE(sig.signingTime.isValid());
    EXPECT_FALSE(EmbeddedSignatureReader::verifyCMS(sig));
}

namespace {

// A CodeDirectory of `size` bytes (its length field the same) without hashes;
// bytes 44 to 47 hold "T" and "I", the team and identifier texts the offsets may
// point at, and bytes 56 to 63 a 64-bit code limit.
QByteArray directory(qsizetype size, quint32 version, quint32 identOffset, quint32 teamOffset, quint64 codeLimit64)
{
    // The first nine fields fill bytes 0 to 35. The identifier offset is at 20, both slot counts
    // are 0 and the 32-bit code limit at 32 is 4096, the value the rows below fall back to. The
    // hash offset equals the size because no hashes follow.
    QByteArray cd = be32(0xfade0c02) + be32(quint32(size)) + be32(version) + be32(0) + be32(quint32(size)) + be32(identOffset)
                    + be32(0) + be32(0) + be32(4096);
    cd += char(32);
    cd += char(2);
    cd += char(0);
    cd += char(12);
    // The team offset lands at byte 48 and the 64-bit limit at 56, high half first. A limit of
    // 5000000000 is stored as 1 and 705032704, so a reader that dropped the high half would give a
    // visibly different number.
    cd += be32(0) + QByteArray("T\0I\0", 4) + be32(teamOffset) + be32(0) + be32(quint32(codeLimit64 >> 32)) + be32(quint32(codeLimit64));
    // The full layout is 64 bytes long and is cut here. The length field already holds the cut
    // size, so a short directory is consistent in itself and only the reader's check for each
    // field can notice that one is missing.
    return cd.left(size);
}

} // namespace

// The CodeDirectory's fields are read only where the directory is long and new
// enough: each length and version with a row exactly at it and one short.
TEST(EmbeddedSignature, DirectoryFieldsNeedTheirLengthAndVersion)
{
    struct Case {
        const char *name;
        QByteArray cd;
        bool present;
        const char *identifier, *team;
        quint64 codeLimit;
    };
    // The identifier must start inside the directory and not at offset 0. Offsets 40 and 43 point
    // at zero bytes and give an empty text, while 44 in a 44-byte directory is outside. The team
    // offset needs 48 + 4 = 52 bytes and version 0x20200, the 64-bit limit 56 + 8 = 64 bytes and
    // version 0x20300. One byte or one version less leaves the directory valid and drops just that
    // field.
    const std::vector<Case> cases = {
        {"44 bytes", directory(44, 0x20001, 40, 0, 0), true, "", "", 4096},
        {"43 bytes", directory(43, 0x20001, 40, 0, 0), false, "", "", 0},
        {"identifier at the start", directory(44, 0x20001, 0, 0, 0), false, "", "", 0},
        {"identifier in the last byte", directory(44, 0x20001, 43, 0, 0), true, "", "", 4096},
        {"identifier past the end", directory(44, 0x20001, 44, 0, 0), false, "", "", 0},
        {"team in 52 bytes", directory(52, 0x20200, 46, 44, 0), true, "I", "T", 4096},
        {"team field cut short", directory(51, 0x20200, 46, 44, 0), true, "I", "", 4096},
        {"team before its version", directory(52, 0x201FF, 46, 44, 0), true, "I", "", 4096},
        {"64-bit limit in 64 bytes", directory(64, 0x20300, 46, 44, 5000000000ULL), true, "I", "T", 5000000000ULL},
        {"64-bit limit cut short", directory(63, 0x20300, 46, 44, 5000000000ULL), true, "I", "T", 4096},
        {"64-bit limit before its version", directory(64, 0x202FF, 46, 44, 5000000000ULL), true, "I", "T", 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EmbeddedSignature sig = EmbeddedSignatureReader::readSuperBlob(makeSuperBlob(c.cd, {}, QByteArray()));
        EXPECT_EQ(sig.present, c.present);
        // A refused directory has no fields worth comparing, so the remaining columns of such rows
        // are placeholders.
        if (!sig.present) continue;
        EXPECT_EQ(sig.codeDirectory.identifier, QString::fromLatin1(c.identifier));
        EXPECT_EQ(sig.codeDirectory.teamIdentifier, QString::fromLatin1(c.team));
        EXPECT_EQ(sig.codeDirectory.codeLimit, c.codeLimit);
    }
}

namespace {

// A SuperBlob of `count` index entries: the CodeDirectory's, then entries of a
// type no one reads that point at it as well.
QByteArray superBlobOf(quint32 count)
{
    const QByteArray cd = directory(52, 0x20200, 46, 44, 0);
    // The directory follows the 12-byte header and 8 bytes for each index entry: at 20 for one
    // entry, at 8204 for 1024. As all entries share this offset, the blob stays well formed at any
    // count and only the count itself can make the reader refuse it.
    const quint32 cdAt = 12 + 8 * count;
    QByteArray index = be32(0) + be32(cdAt);
    for (quint32 i = 1; i < count; ++i) index += be32(7) + be32(cdAt);
    return be32(0xfade0cc0) + be32(cdAt + quint32(cd.size())) + be32(count) + index + cd;
}

// A thin 64-bit Mach-O of `declared` load commands: `fillers` commands of 8 bytes
// and then its LC_CODE_SIGNATURE, with a SuperBlob at the end.
QByteArray thinWithCommands(quint32 declared, quint32 fillers)
{
    const QByteArray blob = superBlobOf(1);
    // Each filler takes 8 bytes and the signature command 16. With 65535 fillers that is 524296
    // bytes, and the SuperBlob starts after the 32-byte header at 524328. The callers pass one
    // filler fewer than the declared commands, so the count is true in both rows and a refusal
    // comes from the limit.
    const quint32 commandsSize = 8 * fillers + 16;
    QByteArray file = le32(0xfeedfacf) + le32(0x01000007) + le32(3) + le32(2) + le32(declared) + le32(commandsSize) + le32(0) + le32(0);
    for (quint32 i = 0; i < fillers; ++i) file += le32(0x26) + le32(8);
    file += le32(0x1d) + le32(16) + le32(32 + commandsSize) + le32(quint32(blob.size()));
    return file + blob;
}

// A fat file of `count` entries, each for the one signed slice, which the entries
// say is `sliceSize` bytes long (a negative size: its real size).
QByteArray fatOfSignedSlice(quint32 count, qint64 sliceSize = -1)
{
    const QByteArray slice = makeSignedMachO(SigningOptions());
    const quint32 at = 4096;
    // The header takes 8 bytes and each entry 20, so even 65 entries end at byte 1308. The resize
    // to 4096 below therefore only pads and never cuts the table.
    QByteArray fat = be32(0xcafebabe) + be32(count);
    for (quint32 i = 0; i < count; ++i)
        fat += be32(0x01000007) + be32(3) + be32(at) + be32(quint32(sliceSize < 0 ? slice.size() : sliceSize)) + be32(12);
    fat.resize(at, '\0');
    return fat + slice;
}

} // namespace

// The reader's counts and the slice's end, each with a row at the limit and one past.
TEST(EmbeddedSignature, CountsAndTheSlicesEndHaveBothSides)
{
    // fatOfSignedSlice builds a slice of its own, so the rows about the slice's end rely on the
    // same options giving the same length each time.
    const qint64 sliceSize = makeSignedMachO(SigningOptions()).size();
    struct Case {
        const char *name;
        QByteArray bytes;
        bool superBlobOnly;
        bool present;
    };
    // Each limit is inclusive: 1024 blobs, 65536 load commands and 64 slices are read, one more is
    // refused as a whole rather than read up to the limit. In the slice rows the file itself is
    // complete, and only the size in the entry shrinks. The signature must therefore be held to
    // the end of its slice and not to the end of the file.
    const std::vector<Case> cases = {
        {"1024 blobs", superBlobOf(1024), true, true},
        {"1025 blobs", superBlobOf(1025), true, false},
        {"65536 load commands", thinWithCommands(65536, 65535), false, true},
        {"65537 load commands", thinWithCommands(65537, 65536), false, false},
        {"64 fat slices", fatOfSignedSlice(64), false, true},
        {"65 fat slices", fatOfSignedSlice(65), false, false},
        {"no fat slices", fatOfSignedSlice(0), false, false},
        {"signature ending at the slice's end", fatOfSignedSlice(1, sliceSize), false, true},
        {"signature one byte past the slice's end", fatOfSignedSlice(1, sliceSize - 1), false, false},
        {"slice of no bytes", fatOfSignedSlice(1, 0), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EmbeddedSignature sig = c.superBlobOnly ? EmbeddedSignatureReader::readSuperBlob(c.bytes)
                                                      : EmbeddedSignatureReader::readData(c.bytes);
        EXPECT_EQ(sig.present, c.present);
        if (sig.present) { EXPECT_FALSE(sig.codeDirectory.identifier.isEmpty()); }
    }
}

// The hashes of the first and last special and code slots, and none beyond them.
TEST(EmbeddedSignature, SlotHashesReachTheFirstAndLastSlotsOnly)
{
    SigningOptions o;
    o.infoPlist = "<plist><dict/></plist>";
    o.entitlements = "<plist><dict/></plist>";
    // More than one page and less than two, so there are exactly two code slots and the last one
    // covers a partial page.
    o.codeSize = 5000;
    const QByteArray file = makeSignedMachO(o);
    const EmbeddedSignature sig = EmbeddedSignatureReader::readData(file);
    ASSERT_TRUE(sig.present);
    const CodeDirectoryInfo &cd = sig.codeDirectory;
    ASSERT_EQ(cd.nSpecialSlots, 5u);
    ASSERT_EQ(cd.nCodeSlots, 2u);
    // The code slots cover the file only up to the code limit, where the signature begins. The
    // signature cannot hash itself.
    const QByteArray image = file.left(qsizetype(cd.codeLimit));
    // Special slots count down from -1, the Info.plist. Slot -5 holds the entitlements, and its
    // hash covers the whole blob, the 8 bytes of magic and length included, not just the text.
    // Code slot 1 hashes only the bytes that are left after the first 4096, without padding. Slots
    // -6 and 2 lie one beyond each end and must give an empty hash rather than bytes from next to
    // the table.
    const std::pair<int, QByteArray> expected[] = {
        {-6, QByteArray()},
        {-5, sha256(be32(0xfade7171) + be32(quint32(o.entitlements.size() + 8)) + o.entitlements)},
        {-1, sha256(o.infoPlist)},
        {0, sha256(image.left(4096))},
        {1, sha256(image.mid(4096))},
        {2, QByteArray()},
    };
    for (const auto &[slot, hash] : expected) EXPECT_EQ(cd.slotHash(slot), hash) << slot;
}

TEST(EmbeddedSignature, FindsTheSignedSliceOfAFatFile)
{
    // The unsigned slice comes first, so the reader has to go on past a slice without a signature
    // instead of giving up there.
    SigningOptions o;
    o.signingTime = utc(2021, 1, 2, 3, 4, 5);
    const QByteArray unsignedSlice = makeSignedMachO(o, false);
    const QByteArray signedSlice = makeSignedMachO(o);
    // The second slice starts at the next multiple of 4096 after the first: a first slice of 5000
    // bytes takes two pages and puts the second at 4096 + 8192 = 12288. Rounding up also means
    // that the resize to this offset only adds zeros and cuts nothing.
    const quint32 first = 4096, second = first + ((unsignedSlice.size() + 4095) / 4096) * 4096;
    QByteArray fat = be32(0xcafebabe) + be32(2);
    fat += be32(0x01000007) + be32(3) + be32(first) + be32(quint32(unsignedSlice.size())) + be32(12);
    fat += be32(0x0100000C) + be32(0) + be32(second) + be32(quint32(signedSlice.size())) + be32(12);
    fat.resize(first, '\0');
    fat += unsignedSlice;
    fat.resize(second, '\0');
    fat += signedSlice;
    const EmbeddedSignature sig = EmbeddedSignatureReader::readData(fat);
    ASSERT_TRUE(sig.present);
    EXPECT_EQ(sig.sliceOffset, second);
    EXPECT_EQ(sig.signingTime, *o.signingTime);
}

// A signature that names a digest no one knows does not verify (and, as the
// sanitizer build checks, leaves nothing behind in the verification).
TEST(EmbeddedSignature, SignatureWithAnUnknownDigestDoesNotVerify)
{
    SigningOptions o;
    o.signingTime = utc(2023, 5, 17, 14, 30, 0);
    EmbeddedSignature sig = EmbeddedSignatureReader::readData(makeSignedMachO(o));
    ASSERT_TRUE(EmbeddedSignatureReader::verifyCMS(sig));
    // In the list of digests up front, SHA-256 (2.16.840.1.101.3.4.2.1) becomes
    // 2.16.840.1.101.3.4.1.27, which is no digest; the signer keeps its own.
    const QByteArray sha256Oid = QByteArray::fromHex("608648016503040201");
    // The first match is the one in the list of digests. The signer's own digest field comes later
    // in the data and is left alone.
    const qsizetype at = sig.cms.indexOf(sha256Oid);
    ASSERT_GE(at, 0);
    // Both encodings are 9 bytes long, so the lengths of the enclosing DER elements stay right.
    // The data still parses, and the failure is left to the verification.
    sig.cms.replace(at, sha256Oid.size(), QByteArray::fromHex("60864801650304011b"));
    // Everything read from the CMS data so far came from the old bytes, so it is parsed again.
    // cmsParsed is then asserted, because otherwise verifyCMS could answer false merely for want
    // of parsed data.
    EmbeddedSignatureReader::parseCMS(sig);
    ASSERT_TRUE(sig.cmsParsed);
    EXPECT_FALSE(EmbeddedSignatureReader::verifyCMS(sig));
}

TEST(EmbeddedSignature, DamagedInputGivesNoSignature)
{
    // Starts from a file that is known to be readable, which the first assertion confirms. Without
    // that, each refusal below could be due to a broken fixture. The truncations begin with the
    // empty file.
    SigningOptions o;
    o.signingTime = utc(2023, 5, 17, 14, 30, 0);
    const QByteArray exe = makeSignedMachO(o);
    ASSERT_TRUE(EmbeddedSignatureReader::readData(exe).present);

    // Every truncation of the file.
    for (qsizetype n = 0; n < exe.size(); n += 13) EXPECT_FALSE(EmbeddedSignatureReader::readData(exe.left(n)).present) << n;

    // Hostile counts and offsets in the SuperBlob and the load command.
    const quint32 sigOffset = quint32(EmbeddedSignatureReader::readData(exe).signatureOffset);
    struct Patch { qsizetype at; QByteArray bytes; };
    // The fixture's signature command comes right after the 32-byte header, so its size, data
    // offset and data size are at 36, 40 and 44. Values close to 2^32 also catch bounds checks
    // that add in 32 bits: 0xfffffff0 + 32 wraps to 16 and would look like a small, valid end.
    const std::vector<Patch> patches = {
        {qsizetype(sigOffset) + 4, be32(0xffffffff)},    // SuperBlob length
        {qsizetype(sigOffset) + 8, be32(0x7fffffff)},    // blob count
        {qsizetype(sigOffset) + 16, be32(0xfffffff0)},   // CodeDirectory offset
        {32 + 8, le32(0xfffffff0)},                      // LC_CODE_SIGNATURE dataoff
        {32 + 12, le32(0xfffffff0)},                     // LC_CODE_SIGNATURE datasize
        {16, le32(0xffffffff)},                          // ncmds
        {20, le32(0xffffffff)},                          // sizeofcmds
        {32 + 4, le32(0)},                               // cmdsize 0 (would loop forever)
    };
    for (const Patch &p : patches) {
        // Each patch goes into a fresh copy and replaces as many bytes as it brings, so damage
        // does not pile up and the other offsets stay right.
        QByteArray bad = exe;
        bad.replace(p.at, p.bytes.size(), p.bytes);
        EXPECT_FALSE(EmbeddedSignatureReader::readData(bad).present) << p.at;
    }

    // Random damage never crashes (the answer may or may not be a signature).
    QRandomGenerator rng(7);
    // The generator has a fixed seed, so a round that crashes comes back in the next run. Eight
    // bytes change in each copy, and one may by chance get its old value, which does no harm as
    // the result is not checked.
    for (int round = 0; round < 300; ++round) {
        QByteArray bad = exe;
        for (int k = 0; k < 8; ++k) bad[rng.bounded(int(bad.size()))] = char(rng.bounded(256));
        (void)EmbeddedSignatureReader::readData(bad);
    }
    // The file ends right after a count of 2^32 - 1, so the reader must refuse before it reserves
    // room for the entries or walks through them.
    QByteArray fat = be32(0xcafebabe) + be32(0xffffffff);
    EXPECT_FALSE(EmbeddedSignatureReader::readData(fat).present);
    EXPECT_FALSE(EmbeddedSignatureReader::readFile(QStringLiteral("/nonexistent/file")).present);
}

// A load command is at least 8 bytes long. Here the signature's command moves
// behind a first command of the given size; for sizes 4 to 7 the bytes that
// follow, read as commands, still lead to it, so only the size check refuses.
TEST(EmbeddedSignature, ALoadCommandShorterThanEightBytesIsDamage)
{
    SigningOptions o;
    o.signingTime = utc(2023, 5, 17, 14, 30, 0);
    const QByteArray exe = makeSignedMachO(o);
    const QByteArray signatureCommand = exe.mid(32, 16);
    // The commands fill bytes 32 to 79: the first at 32, the second right after it, the
    // signature's at 64. The second gets the size that leads exactly there. For a size of 4 it
    // starts at 36 and is 28 long, for 8 it starts at 40 and is 24 long. Its type is whatever
    // bytes happen to be there. Writing at 64 may change hashed bytes, so this file is good only
    // for asking whether a signature is found.
    auto withFirstCommandSize = [&](quint32 size) {
        QByteArray bad = exe;
        bad.replace(16, 8, le32(3) + le32(48));           // three commands in 48 bytes
        bad.replace(32, 8, le32(0x26) + le32(size));      // LC_FUNCTION_STARTS
        if (size >= 4) bad.replace(32 + size + 4, 4, le32(64 - (32 + size)));   // a second one, up to 64
        bad.replace(64, 16, signatureCommand);
        return bad;
    };
    struct Case {
        quint32 size;
        bool present;
    };
    // Size 0 stands for a walk that never advances, 4 and 7 for commands too short for their own
    // type and size fields, 8 for the smallest valid one.
    for (const Case &c : {Case{0, false}, Case{4, false}, Case{7, false}, Case{8, true}, Case{16, true}})
        EXPECT_EQ(EmbeddedSignatureReader::readData(withFirstCommandSize(c.size)).present, c.present) << c.size;
}

TEST(CodeSignature, SignerFromTheByteSearchAndFromTheEmbeddedSignature)
{
    const QString folder = TestSupport::makeTempDir(QStringLiteral("signer"));
    // The fixture's default signer is a Developer ID name, which the byte search can find by
    // itself. Both calls must therefore give the same text.
    SigningOptions dev;
    const QString devApp = makeBundle(folder, QStringLiteral("Notes"), dev);
    EXPECT_EQ(CodeSignatureHelper::getCodesignSignatureViaBinarySearch(devApp, infoFor(QStringLiteral("Notes"))),
              QStringLiteral("Developer ID Application: Quill Harbor Ltd (QH7K2M9X4P)"));
    EXPECT_EQ(CodeSignatureHelper::getCodesignSignature(devApp, infoFor(QStringLiteral("Notes"))),
              QStringLiteral("Developer ID Application: Quill Harbor Ltd (QH7K2M9X4P)"));

    // A store signer: the fixed text, found by the byte search.
    SigningOptions store;
    store.commonName = QStringLiteral("Apple Mac OS Application Signing");
    store.organizationalUnit.clear();
    const QString storeApp = makeBundle(folder, QStringLiteral("Store"), store);
    EXPECT_EQ(CodeSignatureHelper::getCodesignSignatureViaBinarySearch(storeApp, infoFor(QStringLiteral("Store"))),
              QStringLiteral("Apple Mac OS Application Signing"));

    // No byte-search answer: the embedded signature's leaf common name.
    SigningOptions other;
    // This name is neither a Developer ID Application name nor one of the fixed texts, so the byte
    // search gives null. That null is what sends getCodesignSignature on to the certificates.
    other.commonName = QStringLiteral("Apple Development: Dana Reyes (7Y8Z9W0V1U)");
    const QString otherApp = makeBundle(folder, QStringLiteral("Other"), other);
    EXPECT_TRUE(CodeSignatureHelper::getCodesignSignatureViaBinarySearch(otherApp, infoFor(QStringLiteral("Other"))).isNull());
    EXPECT_EQ(CodeSignatureHelper::getCodesignSignature(otherApp, infoFor(QStringLiteral("Other"))), other.commonName);

    // Unsigned: nothing from either.
    const QString plain = makeBundle(folder, QStringLiteral("Plain"), SigningOptions{}, false);
    EXPECT_TRUE(CodeSignatureHelper::getCodesignSignature(plain, infoFor(QStringLiteral("Plain"))).isNull());
    EXPECT_TRUE(CodeSignatureHelper::getCodesignSignature(folder + QStringLiteral("/Missing.app"), {}).isNull());
}

TEST(CodeSignature, ByteSearchRules)
{
    const QByteArray ca = "xx Developer ID Certification Authority xx";
    const QByteArray stop = QByteArray::fromHex("3113301106035504");
    struct Case { const char *name; QByteArray bytes; QString expected; bool appleSilicon = false; };
    // A name counts only if the authority text is in the scanned part too. It runs up to the stop
    // bytes, which are not part of the result and must come within 128 bytes: 130 letters before
    // them give nothing. Bytes that are not valid UTF-8 void the name instead of being replaced. A
    // file of about 9000 bytes is searched whole, while a name with 18000 bytes behind it is out
    // of reach.
    const std::vector<Case> cases = {
        {"whole small file", QByteArray(9000, 'q') + ca + "Developer ID Application: A B (X1)" + stop + "0B", "Developer ID Application: A B (X1)"},
        {"no authority", "Apple Mac OS Application Signing and more", QString()},
        {"no stop in 128 bytes", ca + "Developer ID Application: " + QByteArray(130, 'n') + stop, QString()},
        {"name at the very end", ca + "Developer ID Application: ", QString()},
        {"bad utf-8", ca + "Developer ID Application: \xff\xfe" + stop, QString()},
        {"store", ca + "Apple Mac OS Application Signing", "Apple Mac OS Application Signing"},
        {"testflight", ca + "TestFlight Beta Distribution", "TestFlight Beta Distribution"},
        {"iphone on intel", ca + "Apple iPhone OS Application Signing", QString()},
        {"iphone on apple silicon", ca + "Apple iPhone OS Application Signing", "Apple iPhone OS Application Signing", true},
        {"only the tail counts", ca + "Developer ID Application: A (X)" + stop + QByteArray(18000, 'z'), QString()},
    };
    for (const Case &c : cases) {
        // Set for every row, since the same iPhone text is an answer only on Apple silicon.
        Platform::SystemFacts::setAppleSilicon(c.appleSilicon);
        const QString app = rawBundle(QStringLiteral("S"), c.bytes, true);
        EXPECT_EQ(CodeSignatureHelper::getCodesignSignatureViaBinarySearch(app, infoFor(QStringLiteral("S"))), c.expected) << c.name;
    }
    // The flag is static and would reach later tests, so it is switched off whatever the last row
    // used.
    Platform::SystemFacts::setAppleSilicon(false);
}

TEST(CodeSignature, DateFromTheTailScan)
{
    // Sixteen characters and the closing byte make 17. The first two rows subtract this length to
    // get files of exactly 16001 and 16000 bytes.
    const QByteArray stamp = QByteArray("20230517143000Z0") + char(0x03);
    struct Case { const char *name; QByteArray bytes; QDateTime expected; };
    // These files carry no embedded signature, so a date can come only from the scan. It needs
    // more than 16000 bytes and stops at the first full stamp. In the row with 2020230517143000Z0
    // a good stamp starts at the third byte, but the scan does not go back into a run it has
    // begun. A stamp of the right shape with an impossible time, such as 25:61:00, keeps its day
    // and gets 02:00 local time.
    const std::vector<Case> cases = {
        {"16001 bytes are scanned", QByteArray(16001 - stamp.size(), 'a') + stamp, utc(2023, 5, 17, 14, 30, 0)},
        {"16000 bytes are not", QByteArray(16000 - stamp.size(), 'a') + stamp, QDateTime()},
        {"first of two wins", QByteArray(20000, 'a') + QByteArray("20220101120000Z0\x03", 17) + "zz" + stamp, utc(2022, 1, 1, 12, 0, 0)},
        {"Java test signing skips the scan", QByteArray(20000, 'a') + stamp + "JDK_test_signing", QDateTime()},
        {"Java team skips the scan", QByteArray(20000, 'a') + "JCDTMS22B4" + stamp, QDateTime()},
        {"without the closing byte", QByteArray(20000, 'a') + "20230517143000Z0\x04", QDateTime()},
        {"a 2 that breaks a run is not a new start", QByteArray(20000, 'a') + "2020230517143000Z0\x03", QDateTime()},
        {"unreadable time: the day at 02:00 local",
         QByteArray(20000, 'a') + QByteArray("20230517256100Z0\x03", 17),
         QDateTime(QDate(2023, 5, 17), QTime(2, 0), QTimeZone::systemTimeZone())},
    };
    for (const Case &c : cases) {
        const QString app = rawBundle(QStringLiteral("D"), c.bytes, true);
        EXPECT_EQ(CodeSignatureHelper::getCodesignDate(app, infoFor(QStringLiteral("D"))), c.expected) << c.name;
    }
}

TEST(CodeSignature, DateFromTheEmbeddedSignature)
{
    TestSupport::ErrorEventRecorder checks;
    const QString folder = TestSupport::makeTempDir(QStringLiteral("dates"));
    struct Case { const char *name; SigningOptions o; QDateTime expected; bool reported = false; };
    std::vector<Case> cases;
    {
        Case c{"timestamp found by the scan", {}, utc(2023, 5, 17, 14, 31, 5)};
        // Makes the file longer than the 16000 bytes the scan needs. The rows below leave the code
        // size at its default and get their date from the parsed signature.
        c.o.codeSize = 30000;
        c.o.signingTime = utc(2023, 5, 17, 14, 30, 0);
        c.o.timestamp = utc(2023, 5, 17, 14, 31, 5);
        cases.push_back(c);
    }
    {
        // With both times present the timestamp wins over the signing time, here 04:05:06 over
        // 04:00:00.
        Case c{"small file: timestamp from the signature", {}, utc(2024, 2, 3, 4, 5, 6)};
        c.o.signingTime = utc(2024, 2, 3, 4, 0, 0);
        c.o.timestamp = utc(2024, 2, 3, 4, 5, 6);
        cases.push_back(c);
    }
    {
        Case c{"small file: signing time", {}, utc(2024, 2, 3, 4, 0, 0)};
        c.o.signingTime = utc(2024, 2, 3, 4, 0, 0);
        cases.push_back(c);
    }
    {
        Case c{"small file: a time-stamp token without its content gives the signing time", {}, utc(2024, 2, 3, 4, 0, 0)};
        c.o.signingTime = utc(2024, 2, 3, 4, 0, 0);
        c.o.timestamp = utc(2024, 2, 3, 4, 5, 6);
        // The token is there but has no content to read a time from, so the helper must fall back
        // to the signing time instead of giving no date.
        c.o.timestampContentDetached = true;
        cases.push_back(c);
    }
    {
        Case c{"skipped team", {}, QDateTime()};
        // The signature carries a valid signing time, so the missing date is due to the team
        // alone. The same team text also stops the tail scan above.
        c.o.teamIdentifier = QStringLiteral("JCDTMS22B4");
        c.o.signingTime = utc(2024, 2, 3, 4, 0, 0);
        cases.push_back(c);
    }
    {
        Case c{"launcher of a known team", {}, QDateTime()};
        c.o.identifier = QStringLiteral("jpackageapplauncher");
        c.o.teamIdentifier = QStringLiteral("VB5E2TV963");
        c.o.signingTime = utc(2024, 2, 3, 4, 0, 0);
        cases.push_back(c);
    }
    {
        Case c{"launcher of an unknown team", {}, QDateTime(), true};
        // The suffix shows that the launcher's identifier need not match exactly. An unknown team
        // gives no date either, but it also raises an internal check, so that the team gets
        // noticed.
        c.o.identifier = QStringLiteral("jpackageapplauncher-x");
        c.o.teamIdentifier = QStringLiteral("ZZZZZZZZZZ");
        c.o.signingTime = utc(2024, 2, 3, 4, 0, 0);
        cases.push_back(c);
    }
    int n = 0;
    for (const Case &c : cases) {
        checks.texts.clear();
        const QString name = QStringLiteral("App%1").arg(n++);
        const QString app = makeBundle(folder, name, c.o);
        EXPECT_EQ(CodeSignatureHelper::getCodesignDate(app, infoFor(name)), c.expected) << c.name;
        // The list is cleared at the start of each row, so this counts the reports of this bundle
        // alone. A report where none is expected fails the row just as a missing one does.
        EXPECT_EQ(checks.texts.size(), c.reported ? 1 : 0) << c.name;
        if (c.reported) {
            EXPECT_TRUE(checks.texts.value(0).contains(QStringLiteral("jpackageAppLauncherTeamIdentifierIsKnown INFO: ZZZZZZZZZZ")));
        }
    }
    EXPECT_FALSE(CodeSignatureHelper::getCodesignDate(folder + QStringLiteral("/Missing.app"), {}).isValid());
}

TEST(CodeSignature, Kind)
{
    const QByteArray sandboxTrue = "<key>com.apple.security.app-sandbox</key>\n\t<true/>";
    const QByteArray sandboxFalse = "<key>com.apple.security.app-sandbox</key>\n\t<false/>";
    struct Case { const char *name; std::optional<QByteArray> executable; bool signedBundle; int expected; };
    // 0 is unsigned, 1 signed, 3 signed with the sandbox entitlement near the end of the file, 2
    // with it found only in the wider window. Unsigned is decided first, so the entitlement does
    // not matter there. The tail is searched before the wide window: with 19000 bytes behind it
    // the entitlement gives 3, with 25000 it gives 2. The value must be true and follow the key
    // closely, and a gap of 30 spaces is too much.
    const std::vector<Case> cases = {
        {"unsigned, executable missing", std::nullopt, false, 0},
        {"unsigned with sandbox", QByteArray(30000, 'a') + sandboxTrue, false, 0},
        {"signed, executable missing", std::nullopt, true, 1},
        {"sandbox in the tail", QByteArray(30000, 'a') + sandboxTrue, true, 3},
        {"sandbox false in the tail", QByteArray(30000, 'a') + sandboxFalse, true, 1},
        {"sandbox in the wide window", QByteArray(1000, 'a') + sandboxTrue + QByteArray(25000, 'b'), true, 2},
        {"sandbox within 19900 of the end but outside the tail? no: tail first", QByteArray(100, 'a') + sandboxTrue + QByteArray(19000, 'b'), true, 3},
        {"too small for the wide window", QByteArray(5000, 'a'), true, 1},
        {"plain signed", QByteArray(50000, 'a'), true, 1},
        {"true too far after the key", QByteArray(30000, 'a') + ">com.apple.security.app-sandbox<" + QByteArray(30, ' ') + "<true/>", true, 1},
    };
    for (const Case &c : cases) {
        const QString app = rawBundle(QStringLiteral("K"), c.executable.value_or(QByteArray("x")), c.signedBundle);
        // The executable is written first and then removed, so the rest of the bundle exists and
        // only this file is missing.
        if (!c.executable) QFile::remove(app + QStringLiteral("/Contents/MacOS/K"));
        EXPECT_EQ(CodeSignatureHelper::getCodesignKind(app, infoFor(QStringLiteral("K"))), c.expected) << c.name;
    }

    // A real signature with the sandbox entitlement.
    SigningOptions o;
    o.entitlements = entitlementsSandboxed(true).toUtf8();
    const QString app = makeBundle(TestSupport::makeTempDir(QStringLiteral("kind")), QStringLiteral("Box"), o);
    EXPECT_EQ(CodeSignatureHelper::getCodesignKind(app, infoFor(QStringLiteral("Box"))), 3);
}

TEST(CodeSignature, ValidityThroughTheTool)
{
    TestSupport::ErrorEventRecorder checks;
    const QString dir = TestSupport::makeTempDir(QStringLiteral("tool"));
    const QString script = dir + QStringLiteral("/codesign");
    const QString outputFile = dir + QStringLiteral("/output.txt");
    const QString argsFile = dir + QStringLiteral("/args.txt");
    // The script writes its arguments to one file, one per line, and prints another file as its
    // output, so a row changes the tool's answer just by rewriting that file. It ends with a
    // successful echo, which makes its exit status 0 in every row: the expected results must come
    // from the text alone.
    writeBytes(script, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\ncat '%2'\necho 'stderr line' >&2\n").arg(argsFile, outputFile).toUtf8());
    // A freshly written file need not be executable, and the helper has to start this one as a
    // program.
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    setDefaultString(QStringLiteral("CodesignToolPath"), script);

    struct Case { const char *name; QByteArray output; int expected; bool reported; };
    // 0 is unsigned, 1 valid, 2 damaged, 3 revoked. The valid text is matched with its capital
    // letter, so the lower-case message about the designated requirement is a failure. Text that
    // fits no known message also gives 2 and raises an internal check.
    const std::vector<Case> cases = {
        {"unsigned", "/Applications/Foo.app: code object is not signed at all\n", 0, false},
        {"valid", "/Applications/Foo.app: valid on disk\n/Applications/Foo.app: satisfies its Designated Requirement\n", 1, false},
        {"modified", "/Applications/Foo.app: a sealed resource is missing or invalid\nfile modified: /Applications/Foo.app/Contents/Resources/x\n", 2, false},
        {"lower-case designated is a failure", "/x/Foo.app: does not satisfy its designated Requirement\n", 2, false},
        {"revoked", "/x/Foo.app: CSSMERR_TP_CERT_REVOKED\n", 3, false},
        {"unknown text", "/x/Foo.app: something new\n", 2, true},
    };
    for (const Case &c : cases) {
        checks.texts.clear();
        writeBytes(outputFile, c.output);
        QString result;
        EXPECT_EQ(CodeSignatureHelper::getCodesignValidity(QStringLiteral("/Applications/Foo Bar.app"), &result), c.expected) << c.name;
        EXPECT_FALSE(result.contains(QStringLiteral("/Applications"))) << c.name;
        EXPECT_TRUE(result.contains(QStringLiteral("stderr line"))) << c.name;
        EXPECT_EQ(checks.texts.size(), c.reported ? 1 : 0) << c.name;
    }
    // The script overwrites this file on each run, so it shows the last row's call. The path has a
    // space in it and still arrives as a single argument.
    EXPECT_EQ(TestSupport::readFile(argsFile), QByteArray("-vv\n/Applications/Foo Bar.app\n"));

    QString result;
    writeBytes(outputFile, "/Applications/Foo.app: valid on disk\n/Applications/Foo.app: satisfies its Designated Requirement\n");
    CodeSignatureHelper::getCodesignValidity(QStringLiteral("/Applications/Foo.app"), &result);
    // Standard output and standard error arrive as two blocks in either order.
    QStringList lines = result.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    EXPECT_EQ(lines, QStringList({"Foo.app: satisfies its Designated Requirement", "Foo.app: valid on disk", "stderr line"}));
    removeDefault(QStringLiteral("CodesignToolPath"));
}

TEST(CodeSignature, ExtractPath)
{
    // Each run of non-blank characters that starts with a slash is cut to its last component, and
    // a closing slash is dropped: /b/c/ becomes c. Spaces and line breaks stay as they are, the
    // colon after a path stays with the name, and a lone slash is kept because nothing would be
    // left of it.
    const std::vector<std::pair<QString, QString>> cases = {
        {"/Applications/Foo.app: valid on disk", "Foo.app: valid on disk"},
        {"a /b/c/ d\n/e f", "a c d\ne f"},
        {"no paths here", "no paths here"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(CodeSignatureHelper::extractPath(in), out) << in.toStdString();
}

TEST(CodeSignature, ValidityThroughTheStandIn)
{
    TestSupport::ErrorEventRecorder checks;
    const QString tool = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/codesign");
    // Asserted before the default is set: a return from here leaves no tool path behind for other
    // tests.
    ASSERT_TRUE(QFileInfo::exists(tool));
    setDefaultString(QStringLiteral("CodesignToolPath"), tool);
    const QString folder = TestSupport::makeTempDir(QStringLiteral("standin"));

    SigningOptions o;
    o.signingTime = utc(2024, 6, 1, 8, 0, 0);
    o.codeSize = 9000;   // three code pages

    struct Case {
        const char *name;
        // Runs on the finished bundle, after signing, so what it changes no longer agrees with the
        // recorded hashes or the signature.
        std::function<void(const QString &app, const QString &exe)> damage;
        bool signedBundle;
        int expected;
        const char *text;
        bool reported = false;
    };
    // Five kinds of damage share the result 2, so the expected text is what tells them apart and
    // shows that the intended check failed. The two rows with an invalid signature also raise an
    // internal check, the Info.plist and resource rows do not.
    const std::vector<Case> cases = {
        {"intact", [](const QString &, const QString &) {}, true, 1, "satisfies its Designated Requirement"},
        {"unsigned", [](const QString &, const QString &) {}, false, 0, "code object is not signed at all"},
        {"changed code page",
         [](const QString &, const QString &exe) {
             QByteArray d = TestSupport::readFile(exe);
             // Byte 5000 lies in the second page, 4096 to 8191, so neither the header nor the
             // signature is touched and a check of the first page alone would miss the change.
             d[5000] = char(d[5000] ^ 1);
             writeBytes(exe, d);
         },
         true, 2, "invalid signature (code or signature have been modified)", true},
        {"changed Info.plist",
         [](const QString &app, const QString &) { writeBytes(app + QStringLiteral("/Contents/Info.plist"), TestSupport::readFile(app + QStringLiteral("/Contents/Info.plist")) + " "); },
         true, 2, "invalid Info.plist (plist or signature have been modified)"},
        {"changed resource directory",
         [](const QString &app, const QString &) { writeBytes(app + QStringLiteral("/Contents/_CodeSignature/CodeResources"), "changed"); },
         true, 2, "a sealed resource is missing or invalid"},
        {"missing resource directory",
         [](const QString &app, const QString &) { QFile::remove(app + QStringLiteral("/Contents/_CodeSignature/CodeResources")); },
         true, 2, "code has no resources but signature indicates they must be present"},
        {"CMS signature over another directory",
         [](const QString &, const QString &exe) {
             // Change one byte of the identifier inside the CodeDirectory: the
             // hashes still match, the CMS signature no longer does.
             QByteArray d = TestSupport::readFile(exe);
             // The signature stands behind the code, so the last match is the one in the
             // CodeDirectory. A match in the code would break a page hash and test something else.
             // The search relies on the fixture's default identifier, which the options here leave
             // unchanged.
             const qsizetype at = d.lastIndexOf("com.quillharbor.notes");
             d[at] = 'k';
             writeBytes(exe, d);
         },
         true, 2, "invalid signature (code or signature have been modified)", true},
    };
    int n = 0;
    for (const Case &c : cases) {
        checks.texts.clear();
        const QString name = QStringLiteral("V%1").arg(n++);
        const QString app = makeBundle(folder, name, o, c.signedBundle);
        c.damage(app, app + QStringLiteral("/Contents/MacOS/") + name);
        QString result;
        EXPECT_EQ(CodeSignatureHelper::getCodesignValidity(app, &result), c.expected) << c.name << "\n" << result.toStdString();
        EXPECT_TRUE(result.contains(QString::fromLatin1(c.text))) << c.name;
        // The message must name the bundle, and the next check makes sure that the folder before
        // it has been removed.
        EXPECT_TRUE(result.contains(name + QStringLiteral(".app: "))) << c.name;
        EXPECT_FALSE(result.contains(folder)) << c.name;
        EXPECT_EQ(checks.texts.size(), c.reported ? 1 : 0) << c.name;
    }
    removeDefault(QStringLiteral("CodesignToolPath"));
}

TEST(CodeSignature, SigningServiceFailuresAreLogged)
{
    const QString folder = TestSupport::makeTempDir(QStringLiteral("service"));
    // An executable that cannot be read as a file (a folder in its place).
    const QString app = folder + QStringLiteral("/Odd.app");
    writeBytes(app + QStringLiteral("/Contents/Info.plist"), infoPlistFor(QStringLiteral("Odd"), QStringLiteral("com.example.odd")));
    // The path exists, so the bundle looks complete, but reading the executable fails. The error
    // is expected from the step that copies the signing information, not from the one that opens
    // the bundle.
    QDir().mkpath(app + QStringLiteral("/Contents/MacOS/Odd"));
    {
        TestSupport::LogCapture log;
        EXPECT_TRUE(CodeSignatureHelper::getCodesignSignatureViaSecStaticCode(app, {}).isNull());
        EXPECT_TRUE(log.contains(QStringLiteral("SecCodeCopySigningInformation() error for file://") + app + QStringLiteral(": -67054")));
    }
    {
        // A bundle that does not exist fails one step earlier, when the code object is created,
        // and logs another call and code. Each capture has its own scope, so the first message
        // cannot satisfy this check.
        TestSupport::LogCapture log;
        EXPECT_FALSE(CodeSignatureHelper::getCodesignDate(folder + QStringLiteral("/Gone.app"), {}).isValid());
        EXPECT_TRUE(log.contains(QStringLiteral("SecStaticCodeCreateWithPath() error for file://") + folder + QStringLiteral("/Gone.app: -67068")));
    }
}
