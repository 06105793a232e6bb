/*
 * Builds Mach-O and fat files in memory, damages some of them on purpose, writes them to a
 * temporary folder and checks which minimum macOS version and CPU types are read back. The small
 * helpers lay down the bytes, and the tests pass the resulting path to the reader functions and to
 * the architecture helper. The same facts are mostly asked for by more than one route, and the
 * answers have to agree. Damaged or absent input must give an empty version, and where standard
 * output is captured it must stay empty too.
 */
#include "Inventory/BundleArchitectureHelper.h"
#include "Inventory/MachOReader.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace BundleFixtures;

namespace {

// The folder is made on the first call and shared by all later ones in the process, so a name used
// twice means the same path. Give each file its own name.
QString writeTemp(const QString &name, const QByteArray &bytes)
{
    static const QString dir = TestSupport::makeTempDir(QStringLiteral("macho"));
    const QString path = dir + QLatin1Char('/') + name;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so need a
    // void function. A failed write is recorded and the test goes on.
    EXPECT_TRUE(TestSupport::writeFile(path, bytes));
    return path;
}

// Word size and byte order follow from the CPU type alone. A type outside the named constants,
// such as 0x0100000D, therefore becomes a 32-bit little-endian slice.
MachOSlice slice(int32_t cpu, std::optional<uint32_t> versionMin, std::optional<uint32_t> buildVersion = std::nullopt,
                 uint32_t platform = 1)
{
    MachOSlice s;
    s.cpuType = cpu;
    s.versionMin = versionMin;
    s.buildVersion = buildVersion;
    s.buildPlatform = platform;
    s.is64 = cpu == kCPUx86_64 || cpu == kCPUarm64 || cpu == kCPUppc64;
    s.bigEndian = cpu == kCPUppc || cpu == kCPUppc64;
    return s;
}

// Overwrites four bytes in place, little-endian unless `big` is set, as fat headers need. Keep
// offset + 4 within the array: a write beyond it would lengthen the file and spoil the tests that
// depend on its exact end.
void putU32(QByteArray &bytes, qsizetype offset, uint32_t value, bool big = false)
{
    unsigned char b[4];
    if (big) qToBigEndian(value, b);
    else qToLittleEndian(value, b);
    bytes.replace(offset, 4, reinterpret_cast<const char *>(b), 4);
}

// A fat file whose second slice lies 64 KiB in, beyond the reader's window.
QByteArray fatWithFarSecondSlice()
{
    const QByteArray intel = makeThinMachO(slice(kCPUx86_64, packVersion(10, 15)));
    const QByteArray arm = makeThinMachO(slice(kCPUarm64, std::nullopt, packVersion(11, 0)));
    // The buffer ends exactly where the second slice ends; the gaps between table and slices stay
    // zero.
    QByteArray bytes(0x10000 + arm.size(), '\0');
    putU32(bytes, 0, 0xCAFEBABE, true);
    putU32(bytes, 4, 2, true);
    const uint32_t offsets[2] = {0x1000, 0x10000};
    const QByteArray *bodies[2] = {&intel, &arm};
    const int32_t types[2] = {kCPUx86_64, kCPUarm64};
    for (int i = 0; i < 2; ++i) {
        // Entries are 20 bytes each after the 8-byte fat header, with the CPU type at +0, the
        // offset at +8 and the size at +12. The second entry thus starts at 28 and its offset
        // field lies at 36.
        putU32(bytes, 8 + 20 * i, uint32_t(types[i]), true);
        putU32(bytes, 8 + 20 * i + 8, offsets[i], true);
        putU32(bytes, 8 + 20 * i + 12, uint32_t(bodies[i]->size()), true);
        bytes.replace(offsets[i], bodies[i]->size(), *bodies[i]);
    }
    return bytes;
}

} // namespace

// Sends every row through the separate calls and through machOFacts, so a change to one route that
// the others don't share shows up here.
TEST(MachOReader, MinimumVersionAndArchitecturesOfSyntheticExecutables)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        // All zeros stands for "no version found".
        MachOVersion minimum;
        // One bit for each known architecture, added up over the slices: x86_64 is 1, ppc64 is 4,
        // arm64 is 16, and i386 with ppc gives 10. A universal x86_64 and arm64 file is 1 + 16 =
        // 17.
        uint32_t mask;
    };
    // Carries both version commands with different values, so the expected 12.3 shows that the
    // order in the file decides, not the lower number 10.9.
    MachOSlice buildFirst = slice(kCPUarm64, packVersion(10, 9), packVersion(12, 3));
    buildFirst.buildVersionFirst = true;
    MachOSlice noFiller = slice(kCPUx86_64, packVersion(10, 14));
    noFiller.fillerCommands = 0;
    // Slice order matters in the fat rows: a slice without version gives way to a later 11.0, but
    // after an 11.0 it turns the answer to none. Sorting or swapping the slices of a row would
    // change its expected result.
    const std::vector<Case> cases = {
        {"thin x86_64 with LC_VERSION_MIN_MACOSX", thinX86_64(packVersion(10, 13)), {10, 13, 0}, 1},
        {"thin arm64 with LC_BUILD_VERSION", thinArm64(packVersion(11, 0)), {11, 0, 0}, 16},
        {"thin without version commands", thinX86_64(std::nullopt), {0, 0, 0}, 1},
        {"packed 10.16.0 keeps minor 16", thinX86_64(packVersion(10, 16, 0)), {10, 16, 0}, 1},
        {"13.5.1", thinArm64(packVersion(13, 5, 1)), {13, 5, 1}, 16},
        {"Mac Catalyst build version is skipped", makeThinMachO(slice(kCPUarm64, std::nullopt, packVersion(14, 0), 6)), {0, 0, 0}, 16},
        {"first version command found wins", makeThinMachO(buildFirst), {12, 3, 0}, 16},
        {"no filler commands", makeThinMachO(noFiller), {10, 14, 0}, 1},
        {"fat [10.13, 11.0] answers the lowest", fatUniversal(packVersion(10, 13), packVersion(11, 0)), {10, 13, 0}, 17},
        {"fat [11.0, none] answers none", fatUniversal(packVersion(11, 0), std::nullopt), {0, 0, 0}, 17},
        {"fat [none, 11.0] answers 11.0", fatUniversal(std::nullopt, packVersion(11, 0)), {11, 0, 0}, 17},
        {"fat i386 and ppc (32-bit, both byte orders)",
         makeFatMachO({slice(kCPUi386, packVersion(10, 4)), slice(kCPUppc, packVersion(10, 3, 9))}), {10, 3, 9}, 10},
        {"thin big-endian ppc64", makeThinMachO(slice(kCPUppc64, packVersion(10, 5))), {10, 5, 0}, 4},
        {"unknown CPU type adds nothing", makeThinMachO(slice(0x0100000D, packVersion(12, 0))), {12, 0, 0}, 0},
        {"fat with the second slice far in", fatWithFarSecondSlice(), {10, 15, 0}, 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The row's name becomes the file name, so it must be unique and must not contain a slash.
        const QString path = writeTemp(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')), c.bytes);
        EXPECT_EQ(getBinaryMinimumOS(path), c.minimum);
        EXPECT_EQ(BundleArchitectureHelper::decodeExecutableArchitectures(machOCPUTypes(path)), c.mask);
        // The guess reports an unknown CPU as -1 where machOCPUTypes keeps the raw number; neither
        // sets a bit, so both lists decode to the same mask.
        EXPECT_EQ(BundleArchitectureHelper::decodeExecutableArchitectures(BundleArchitectureHelper::guessArchitectureForExecutable(path)), c.mask);
        // One open gives both facts alike.
        const MachOFacts facts = machOFacts(path);
        EXPECT_EQ(facts.minimumOS, c.minimum);
        EXPECT_EQ(facts.cpuTypes, machOCPUTypes(path));
    }
}

// The unknown type sits in the middle on purpose: dropping it would shorten the list, and moving
// it would break the order. The guess replaces it by -1 in its place, while the raw list keeps
// 0x0100000D.
TEST(MachOReader, GuessMarksUnknownCPUTypesAndKeepsFatOrder)
{
    const QString path = writeTemp(QStringLiteral("order"), makeFatMachO({slice(kCPUarm64, std::nullopt), slice(0x0100000D, std::nullopt),
                                                                          slice(kCPUx86_64, std::nullopt)}));
    EXPECT_EQ(BundleArchitectureHelper::guessArchitectureForExecutable(path), (QList<int>{kCPUarm64, -1, kCPUx86_64}));
    EXPECT_EQ(machOCPUTypes(path), (QList<int>{kCPUarm64, 0x0100000D, kCPUx86_64}));
}

// Each damaged file is a good one with a single field changed or its tail cut off, so a failing
// row points at one check in the reader.
TEST(MachOReader, DamagedFilesAnswerUnknownWithoutOutput)
{
    const QByteArray good = thinX86_64(packVersion(10, 13));
    QByteArray hugeCount = good;
    putU32(hugeCount, 16, 0xFFFFFFFF);                 // ncmds
    QByteArray zeroSize = good;
    // With size 0 a walk that trusted the field would stay on the same command. The first command
    // follows the 32-byte header, and its size is the second word, at 36.
    putU32(zeroSize, 32 + 4, 0);                        // first command's size 0
    QByteArray tinySize = good;
    putU32(tinySize, 32 + 4, 4);
    QByteArray pastEnd = good;
    // 32 + 0x7FFFFFF0 is 0x80000010, more than a signed 32-bit integer holds, so the row also
    // covers a sum that would wrap in that type.
    putU32(pastEnd, 32 + 4, 0x7FFFFFF0);                // next command far past the end
    QByteArray fatHuge = fatUniversal();
    putU32(fatHuge, 4, 0xFFFFFFFF, true);               // slice count
    QByteArray fatManyButShort = fatUniversal().left(100);
    // 40 entries need 8 + 40 * 20 = 808 bytes and only 100 are there. The count itself is within
    // the 64 slices accepted further down, so the length is what must be noticed.
    putU32(fatManyButShort, 4, 40, true);               // entries run past the end
    QByteArray fatSlicePastEnd = fatUniversal();
    putU32(fatSlicePastEnd, 8 + 8, 0x7FFFFFF0, true);   // first slice's offset

    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"empty", QByteArray()},
        {"three bytes", QByteArray("\xCF\xFA\xED", 3)},
        {"truncated header", good.left(20)},
        {"truncated command", good.left(32 + 12)},
        {"huge command count", hugeCount},
        {"command size 0", zeroSize},
        {"command size 4", tinySize},
        {"command past the end", pastEnd},
        {"huge fat count", fatHuge},
        {"fat entries past the end", fatManyButShort},
        {"fat slice past the end", fatSlicePastEnd},
        {"text", QByteArray("#!/bin/sh\necho hello\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeTemp(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')), c.bytes);
        // gtest allows one stdout capture at a time, so each needs its GetCapturedStdout before
        // the next. A failed expectation in between prints to stdout as well and makes the final
        // emptiness check fail too.
        testing::internal::CaptureStdout();
        EXPECT_EQ(getBinaryMinimumOS(path), MachOVersion{});
        // The list's content is not fixed here, only that both routes agree: a file with damaged
        // commands can still have a readable CPU type in its header.
        const QList<int> types = machOCPUTypes(path);
        (void)BundleArchitectureHelper::guessArchitectureForExecutable(path);
        const MachOFacts facts = machOFacts(path);
        EXPECT_EQ(facts.minimumOS, MachOVersion{});
        EXPECT_EQ(facts.cpuTypes, types);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string());
    }
    // A slice that points back at the fat header is a slice without version, not a loop.
    QByteArray fatLoop = fatUniversal();
    // Offset 0 makes the first slice start at the fat header itself. The second slice still counts
    // and gives 11.0, unlike the row above, where an offset past the end makes the whole answer
    // none.
    putU32(fatLoop, 8 + 8, 0, true);
    EXPECT_EQ(getBinaryMinimumOS(writeTemp(QStringLiteral("loop"), fatLoop)), (MachOVersion{11, 0, 0}));

    // Damaged fat tables give no CPU types at all.
    EXPECT_TRUE(machOCPUTypes(writeTemp(QStringLiteral("fh"), fatHuge)).isEmpty());
    EXPECT_TRUE(BundleArchitectureHelper::guessArchitectureForExecutable(writeTemp(QStringLiteral("fm"), fatManyButShort)).isEmpty());
}

// A load command is at least 8 bytes long. The file below has a first command of
// the given size; for sizes 4 to 7 the bytes that follow, read as commands, lead
// on to a version command all the same, so only the size check finds the damage.
TEST(MachOReader, ALoadCommandShorterThanEightBytesIsDamage)
{
    auto withFirstCommandSize = [](uint32_t size) {
        QByteArray b(96, '\0');
        putU32(b, 0, 0xFEEDFACF);
        putU32(b, 4, uint32_t(kCPUx86_64));
        putU32(b, 8, 3);
        putU32(b, 12, 2);                       // executable
        // Short sizes need a third command, the bridge written below, to reach the version
        // command; a count of 2 would end the walk before it and hide a missing size check.
        putU32(b, 16, size >= 8 ? 2 : 3);       // number of commands
        putU32(b, 32, 0x26);                    // LC_FUNCTION_STARTS
        putU32(b, 36, size);
        const qsizetype versionAt = size >= 8 ? 32 + size : 64;
        // For size 4 the bridge starts at 36 and gets size 64 - 36 = 28; for size 7 it starts at
        // 39 and gets 25. Both lead to 64. Size 0 gets no bridge, as a walk would never leave 32.
        if (size >= 4 && size < 8) putU32(b, 32 + size + 4, 64 - (32 + size));   // a second command, up to 64
        putU32(b, versionAt, 0x24);             // LC_VERSION_MIN_MACOSX
        putU32(b, versionAt + 4, 16);
        putU32(b, versionAt + 8, packVersion(10, 13));
        return b;
    };
    struct Case {
        uint32_t size;
        MachOVersion minimum;
    };
    const std::vector<Case> cases = {{0, {}}, {4, {}}, {7, {}}, {8, {10, 13, 0}}, {16, {10, 13, 0}}};
    for (const Case &c : cases) {
        const QString path = writeTemp(QStringLiteral("first-command-%1").arg(c.size), withFirstCommandSize(c.size));
        testing::internal::CaptureStdout();
        // Kept in a variable and compared after the capture has ended, so a mismatch is printed
        // normally.
        const MachOVersion minimum = getBinaryMinimumOS(path);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string()) << c.size;
        EXPECT_EQ(minimum, c.minimum) << c.size;
    }
}

namespace {

// A 64-bit Mach-O file: `declared` load commands in the header, `fillers` commands
// of 8 bytes, then the version command (`build`: LC_BUILD_VERSION of 24 bytes,
// else LC_VERSION_MIN_MACOSX of 16), cut to `cut` bytes less.
QByteArray commandsFile(uint32_t declared, uint32_t fillers, bool build = false, int cut = 0)
{
    const qsizetype versionSize = build ? 24 : 16;
    QByteArray b(32 + 8 * qsizetype(fillers) + versionSize, '\0');
    putU32(b, 0, 0xFEEDFACF);
    putU32(b, 4, uint32_t(kCPUx86_64));
    putU32(b, 12, 2);
    // Independent of the number of commands really written. The version command is the last one,
    // so it is reached only if `declared` is at least `fillers` + 1.
    putU32(b, 16, declared);
    for (uint32_t i = 0; i < fillers; ++i) {
        putU32(b, 32 + 8 * qsizetype(i), 0x26);
        putU32(b, 32 + 8 * qsizetype(i) + 4, 8);
    }
    const qsizetype at = 32 + 8 * qsizetype(fillers);
    putU32(b, at, build ? 0x32 : 0x24);
    putU32(b, at + 4, uint32_t(versionSize));
    if (build) {
        putU32(b, at + 8, 1);   // macOS
        putU32(b, at + 12, packVersion(12, 1));
    } else {
        putU32(b, at + 8, packVersion(10, 13));
    }
    // The cut comes off the version command. With one filler and a cut of 1, 55 of 56 bytes remain
    // and the version at 48 to 51 is still whole; only the command's declared end lies outside the
    // file.
    return b.left(b.size() - cut);
}

// A fat file of `count` entries (of `declared`), all for one thin slice, cut to `cut` bytes less.
QByteArray fatOf(uint32_t declared, uint32_t count, int cut = 0)
{
    const QByteArray thin = thinX86_64(packVersion(10, 14));
    // Table, 64 spare bytes, then the slice: for two entries it starts at 8 + 40 + 64 = 112. A
    // file cut to 48 bytes thus keeps the full table and nothing of the slice.
    const qsizetype sliceAt = 8 + 20 * qsizetype(count) + 64;
    QByteArray b(sliceAt + thin.size(), '\0');
    putU32(b, 0, 0xCAFEBABE, true);
    putU32(b, 4, declared, true);
    // All entries share one slice, so a long table needs no further copies of it.
    for (uint32_t i = 0; i < count; ++i) {
        putU32(b, 8 + 20 * qsizetype(i), uint32_t(kCPUx86_64), true);
        putU32(b, 8 + 20 * qsizetype(i) + 8, uint32_t(sliceAt), true);
        putU32(b, 8 + 20 * qsizetype(i) + 12, uint32_t(thin.size()), true);
    }
    b.replace(sliceAt, thin.size(), thin);
    return b.left(b.size() - cut);
}

} // namespace

// The reader's limits and the file's end, each with a row exactly at it and one past.
TEST(MachOReader, LimitsAndTheFilesEndHaveBothSides)
{
    const MachOVersion v1013{10, 13, 0}, v121{12, 1, 0}, v1014{10, 14, 0}, none{};
    struct Case {
        const char *name;
        QByteArray bytes;
        MachOVersion minimum;
        // The number of CPU types listed, not a mask: 64 equal slices count as 64.
        qsizetype cpuTypes;
    };
    // Version and CPU types fail separately. With too many load commands or a cut one, the header
    // still gives its one CPU type; a complete fat table without its slices still lists two. A
    // table that is too long or cut short gives neither.
    const std::vector<Case> cases = {
        {"version command ending at the file's end", commandsFile(2, 1), v1013, 1},
        {"version command one byte past the end", commandsFile(2, 1, false, 1), none, 1},
        {"build version ending at the file's end", commandsFile(2, 1, true), v121, 1},
        {"build version one byte past the end", commandsFile(2, 1, true, 1), none, 1},
        {"65536 load commands", commandsFile(65536, 65535), v1013, 1},
        {"65537 load commands", commandsFile(65537, 65536), none, 1},
        {"64 fat slices", fatOf(64, 64), v1014, 64},
        {"65 fat slices", fatOf(65, 65), none, 0},
        {"fat entries ending at the file's end", fatOf(2, 2).left(8 + 40), none, 2},
        {"fat entries one byte past the end", fatOf(2, 2).left(8 + 39), none, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeTemp(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')), c.bytes);
        testing::internal::CaptureStdout();
        const MachOFacts facts = machOFacts(path);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string());
        EXPECT_EQ(facts.minimumOS, c.minimum);
        EXPECT_EQ(getBinaryMinimumOS(path), c.minimum);
        EXPECT_EQ(facts.cpuTypes.size(), c.cpuTypes);
    }
}

TEST(MachOReader, MissingFileAndFolderAnswerUnknownWithoutOutput)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(getBinaryMinimumOS(QStringLiteral("/nonexistent/file")), MachOVersion{});
    EXPECT_EQ(getBinaryMinimumOS(TestSupport::makeTempDir()), MachOVersion{});
    // A typed null pointer in place of a C-string path is answered like a file that does not
    // exist.
    EXPECT_EQ(getBinaryMinimumOS(static_cast<const char *>(nullptr)), MachOVersion{});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string());
    EXPECT_TRUE(machOCPUTypes(QString()).isEmpty());
    EXPECT_TRUE(machOFacts(QStringLiteral("/nonexistent/file")).cpuTypes.isEmpty());
    EXPECT_EQ(machOFacts(TestSupport::makeTempDir()).minimumOS, MachOVersion{});
    EXPECT_TRUE(BundleArchitectureHelper::guessArchitectureForExecutable(QStringLiteral("/nonexistent")).isEmpty());
}

TEST(BundleArchitectureHelper, DecodesMasks)
{
    EXPECT_EQ(BundleArchitectureHelper::decodeExecutableArchitectures({kCPUi386, kCPUppc}), 10u);
    EXPECT_EQ(BundleArchitectureHelper::decodeExecutableArchitectures({kCPUx86_64, kCPUarm64}), 17u);
    // -1 and 99 match no architecture and add nothing, so only ppc64's 4 remains.
    EXPECT_EQ(BundleArchitectureHelper::decodeExecutableArchitectures({-1, 99, kCPUppc64}), 4u);
    EXPECT_EQ(BundleArchitectureHelper::decodeExecutableArchitectures({}), 0u);
}

// The bundle names an executable called "Missing", so the answer has to come from searching
// Contents/MacOS. The text file there must be passed over and the subfolder entered to find the
// universal tool, whose mask is 17.
TEST(BundleArchitectureHelper, FallsBackToTheFirstMachOFileBelowMacOS)
{
    const QString dir = TestSupport::makeTempDir();
    BundleSpec spec;
    spec.path = dir + QStringLiteral("/Guess.app");
    spec.info = {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.guess")},
                 {QStringLiteral("CFBundleExecutable"), QStringLiteral("Missing")}};
    ASSERT_TRUE(writeBundle(spec));
    ASSERT_TRUE(TestSupport::writeFile(spec.path + QStringLiteral("/Contents/MacOS/readme.txt"), "not code"));
    ASSERT_TRUE(TestSupport::writeFile(spec.path + QStringLiteral("/Contents/MacOS/sub/tool"), fatUniversal()));
    EXPECT_EQ(BundleArchitectureHelper::executableArchitecturesForBundle(Platform::Bundle(spec.path)), 17u);

    const QString plain = dir + QStringLiteral("/Plain.app");
    // An arm64-only executable gives 16, which differs from the 17 above, so the two bundles'
    // answers cannot be confused. None.app is not created at all and gives 0.
    ASSERT_TRUE(makeApp(plain, QStringLiteral("com.example.plain"), QStringLiteral("1"), thinArm64()));
    EXPECT_EQ(BundleArchitectureHelper::executableArchitecturesForBundle(Platform::Bundle(plain)), 16u);
    EXPECT_EQ(BundleArchitectureHelper::executableArchitecturesForBundle(Platform::Bundle(dir + QStringLiteral("/None.app"))), 0u);
}
