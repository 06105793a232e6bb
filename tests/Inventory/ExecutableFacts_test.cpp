/*
 * Builds small bundles in temporary folders and compares what the inventory's readers say about
 * them with fixed answers: executable path, lowest system version, date and processor names. Three
 * tests run a table of cases through one reader, and the last runs several readers on four threads
 * against a single-threaded pass. The Apple silicon setting outlives a single test, so tests whose
 * result could hang on it set it before reading.
 */
#include "DataModel/ValueHelpers.h"
#include "Inventory/BundleArchitectureHelper.h"
#include "Inventory/InfoPlistHelper.h"
#include "Inventory/MachOReader.h"
#include "Platform/Description.h"
#include "Platform/SystemFacts.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/time.h>

#include <thread>
#include <vector>

using namespace BundleFixtures;

namespace {

const QString kExe = QStringLiteral("CFBundleExecutable");

// ASSERT_EQ returns from the function it stands in, so this helper has to be void; a failed call
// ends the helper while the calling test goes on.
void setModificationTime(const QString &path, qint64 secondsSinceEpoch)
{
    struct timeval times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

} // namespace

TEST(ExecutableFacts, RealExecutablePath)
{
    Platform::SystemFacts::setAppleSilicon(false);
    const QString dir = TestSupport::makeTempDir();
    struct Case {
        const char *name;
        QString bundle;
        QVariantMap info;
        QStringList files;        // relative to the bundle
        QString expected;         // relative to the bundle; empty: none
    };
    // E names a file that is not there and gets nothing, although Other is alone in MacOS; F gives
    // no name and gets its single file. K's number counts as no name, so it ends like F. Gee finds
    // gee in spite of the capital.
    const std::vector<Case> cases = {
        {"plain name", QStringLiteral("A.app"), {{kExe, QStringLiteral("A")}}, {QStringLiteral("Contents/MacOS/A")}, QStringLiteral("Contents/MacOS/A")},
        {"MacOS/ prefix dropped", QStringLiteral("B.app"), {{kExe, QStringLiteral("MacOS/B")}}, {QStringLiteral("Contents/MacOS/B")}, QStringLiteral("Contents/MacOS/B")},
        {"inside Contents", QStringLiteral("C.plugin"), {{kExe, QStringLiteral("C")}}, {QStringLiteral("Contents/C")}, QStringLiteral("Contents/C")},
        {"at the root", QStringLiteral("D.bundle"), {{kExe, QStringLiteral("D")}}, {QStringLiteral("D")}, QStringLiteral("D")},
        {"named but missing", QStringLiteral("E.app"), {{kExe, QStringLiteral("E")}}, {QStringLiteral("Contents/MacOS/Other")}, QString()},
        {"single file without name", QStringLiteral("F.app"), {}, {QStringLiteral("Contents/MacOS/whatever")}, QStringLiteral("Contents/MacOS/whatever")},
        {"chosen by bundle name", QStringLiteral("G.app"), {{QStringLiteral("CFBundleName"), QStringLiteral("Gee")}},
         {QStringLiteral("Contents/MacOS/helper"), QStringLiteral("Contents/MacOS/gee")}, QStringLiteral("Contents/MacOS/gee")},
        {"several, no name", QStringLiteral("H.app"), {}, {QStringLiteral("Contents/MacOS/x"), QStringLiteral("Contents/MacOS/y")}, QString()},
        {"dictionary has none", QStringLiteral("I.dictionary"), {{kExe, QStringLiteral("I")}}, {QStringLiteral("Contents/MacOS/I")}, QString()},
        {"name leaving the bundle", QStringLiteral("J.app"), {{kExe, QStringLiteral("../../outside")}}, {QStringLiteral("Contents/MacOS/J")}, QString()},
        {"name not text", QStringLiteral("K.app"), {{kExe, qint64(5)}}, {QStringLiteral("Contents/MacOS/only")}, QStringLiteral("Contents/MacOS/only")},
    };
    // Seen from J.app/Contents, ../../outside is this very file. Because it exists, the empty
    // answer for J comes from the name leaving the bundle and not from a missing file.
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/outside"), "x"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString bundle = dir + QLatin1Char('/') + c.bundle;
        for (const QString &file : c.files) ASSERT_TRUE(TestSupport::writeFile(bundle + QLatin1Char('/') + file, "x"));
        const QString found = InfoPlistHelper::getRealExecutablePath(bundle, c.info);
        // An empty expectation must not be joined to the bundle path, or it would become the
        // folder with a slash. QString compares null and empty as equal, so this line does not
        // tell them apart.
        EXPECT_EQ(found, c.expected.isEmpty() ? QString() : bundle + QLatin1Char('/') + c.expected);
    }
    EXPECT_TRUE(InfoPlistHelper::getRealExecutablePath(QString(), {}).isNull());
}

TEST(ExecutableFacts, WrappedIOSExecutableOnAppleSilicon)
{
    const QString bundle = TestSupport::makeTempDir() + QStringLiteral("/W.app");
    ASSERT_TRUE(TestSupport::writeFile(bundle + QStringLiteral("/WrappedBundle/W"), "x"));
    ASSERT_TRUE(TestSupport::writeFile(bundle + QStringLiteral("/Contents/MacOS/W"), "x"));
    const QVariantMap info = {{kExe, QStringLiteral("W")}, {QStringLiteral("CFBundleIdentifier"), QStringLiteral("|io|com.example.w")}};
    // The ASSERTs that could leave the test stand before this line and an EXPECT follows it, so a
    // failed comparison still reaches the reset to false.
    Platform::SystemFacts::setAppleSilicon(true);
    EXPECT_EQ(InfoPlistHelper::getRealExecutablePath(bundle, info), bundle + QStringLiteral("/WrappedBundle/W"));
    Platform::SystemFacts::setAppleSilicon(false);
    EXPECT_EQ(InfoPlistHelper::getRealExecutablePath(bundle, info), bundle + QStringLiteral("/Contents/MacOS/W"));
}

// The higher version wins, and the text shows its source: load commands give three parts, as in
// 11.0.0, while Info.plist's text is passed on as written, as in 12.0.
TEST(ExecutableFacts, MinimumOSFromLoadCommandsAndInfoPlist)
{
    Platform::SystemFacts::setAppleSilicon(false);
    const QString dir = TestSupport::makeTempDir();
    struct Case {
        const char *name;
        std::optional<QVariant> plistMinimum;
        std::optional<QByteArray> executable;
        QString expected;   // null: none
    };
    // The fat case stays at 10.12 although one slice asks for 11.0, because the other slice has no
    // version. Cutting at 40 bytes leaves little more than the 32-byte header of a 64-bit Mach-O
    // file, so 13.0 is lost and 10.10 stands.
    const std::vector<Case> cases = {
        {"load commands higher", QVariant(QStringLiteral("10.13")), thinArm64(packVersion(11, 0)), QStringLiteral("11.0.0")},
        {"Info.plist higher", QVariant(QStringLiteral("12.0")), thinX86_64(packVersion(10, 13)), QStringLiteral("12.0")},
        {"Catalyst only: Info.plist stands", QVariant(QStringLiteral("10.15")),
         makeThinMachO([] { MachOSlice s; s.cpuType = kCPUarm64; s.buildVersion = packVersion(14, 0); s.buildPlatform = 6; return s; }()),
         QStringLiteral("10.15")},
        {"no Info.plist minimum", std::nullopt, thinX86_64(packVersion(10, 9)), QStringLiteral("10.9.0")},
        {"fat with a slice without version", QVariant(QStringLiteral("10.12")), fatUniversal(packVersion(11, 0), std::nullopt), QStringLiteral("10.12")},
        {"no executable", QVariant(QStringLiteral("10.11")), std::nullopt, QStringLiteral("10.11")},
        {"neither", std::nullopt, thinX86_64(std::nullopt), QString()},
        {"truncated executable", QVariant(QStringLiteral("10.10")), thinX86_64(packVersion(13, 0)).left(40), QStringLiteral("10.10")},
        {"number minimum", QVariant(qint64(11)), thinX86_64(std::nullopt), QStringLiteral("11")},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BundleSpec spec;
        // The counter gives the cases the folders M0.app to M8.app. All name their executable M,
        // so in a shared folder a row without one could pick up an earlier file.
        spec.path = dir + QStringLiteral("/M%1.app").arg(n++);
        spec.info = {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.m")}, {kExe, QStringLiteral("M")}};
        if (c.plistMinimum) spec.info.insert(QStringLiteral("LSMinimumSystemVersion"), *c.plistMinimum);
        spec.executable = c.executable;
        ASSERT_TRUE(writeBundle(spec));
        const QString found = InfoPlistHelper::getRealMinimumOSForApp(spec.path, spec.info);
        EXPECT_EQ(found, c.expected);
        // Null and empty are equal in the comparison above, so the null result of the "neither"
        // row needs a check of its own.
        EXPECT_EQ(found.isNull(), c.expected.isNull());
    }
}

// Works through one bundle in steps, so the order matters: first the executable is newer
// (1700000000 against 1600000000), then Info.plist overtakes it with 1750000000, then the
// executable is removed and Info.plist's date remains.
TEST(ExecutableFacts, ExecutableDateIsTheLaterOfInfoPlistAndExecutable)
{
    const QString dir = TestSupport::makeTempDir();
    const QString bundle = dir + QStringLiteral("/Dated.app");
    ASSERT_TRUE(makeApp(bundle, QStringLiteral("com.example.dated")));
    const QVariantMap info = {{kExe, QStringLiteral("Dated")}};
    const QString plist = bundle + QStringLiteral("/Contents/Info.plist");
    const QString exe = bundle + QStringLiteral("/Contents/MacOS/Dated");

    setModificationTime(plist, 1600000000);
    setModificationTime(exe, 1700000000);
    EXPECT_EQ(InfoPlistHelper::getExecutableCreationDate(bundle, info).toSecsSinceEpoch(), 1700000000);
    setModificationTime(plist, 1750000000);
    EXPECT_EQ(InfoPlistHelper::getExecutableCreationDate(bundle, info).toSecsSinceEpoch(), 1750000000);

    QFile::remove(exe);
    EXPECT_EQ(InfoPlistHelper::getExecutableCreationDate(bundle, info).toSecsSinceEpoch(), 1750000000);
    EXPECT_EQ(InfoPlistHelper::getExecutableCreationDate(dir + QStringLiteral("/Missing.app"), info), distantPast());

    // With the embedded update framework creation dates come first; a date is still found.
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents/Frameworks/Sparkle.framework")));
    // utimes sets access and modification times but no creation date, so no fixed number can be
    // expected here.
    EXPECT_GT(InfoPlistHelper::getExecutableCreationDate(bundle, info), distantPast());
}

TEST(ExecutableFacts, SortedArchitectureNames)
{
    const QString dir = TestSupport::makeTempDir();
    struct Case {
        const char *name;
        std::optional<QByteArray> executable;
        QString expected;
    };
    // The old row puts the PPC slice first in the file and still expects 386.PPC: the names are
    // sorted as text, where 3 comes before P. Without a Mach-O file the answer is the text (null),
    // not a null string.
    const std::vector<Case> cases = {
        {"universal", fatUniversal(), QStringLiteral("ARM_64.X86_64")},
        {"intel", thinX86_64(), QStringLiteral("X86_64")},
        {"old", makeFatMachO({[] { MachOSlice s; s.cpuType = kCPUppc; s.is64 = false; s.bigEndian = true; return s; }(),
                               [] { MachOSlice s; s.cpuType = kCPUi386; s.is64 = false; return s; }()}),
         QStringLiteral("386.PPC")},
        {"none", std::nullopt, QStringLiteral("(null)")},
        {"not Mach-O", QByteArray("#!/bin/sh\n"), QStringLiteral("(null)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString bundle = dir + QLatin1Char('/') + QString::fromLatin1(c.name) + QStringLiteral(".app");
        ASSERT_TRUE(makeApp(bundle, QStringLiteral("com.example.arch"), QStringLiteral("1"), c.executable));
        EXPECT_EQ(InfoPlistHelper::_sortedArchitectureNames(bundle), c.expected);
    }
}

// The inventory's readers run on a bounded pool during a full scan: several
// threads reading bundles at once get what one thread reads alone.
TEST(ExecutableFacts, ReadersGiveTheSameAnswersOnSeveralThreads)
{
    Platform::SystemFacts::setAppleSilicon(false);
    const QString dir = TestSupport::makeTempDir();
    QStringList bundles;
    for (int i = 0; i < 24; ++i) {
        BundleSpec spec;
        spec.path = dir + QStringLiteral("/App%1.app").arg(i);
        spec.info = {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.pool%1").arg(i)},
                     {kExe, QStringLiteral("App%1").arg(i)},
                     {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.%1").arg(i)}};
        // Form, localisation and executable follow different remainders, so a mix-up between
        // threads would show. For i = 5 this gives a binary list, no localisation and a universal
        // file with 10.15 and 11.0; for i = 6 an XML list, a localised name and 12.2.
        spec.form = i % 2 ? PlistForm::Binary : PlistForm::XML;
        if (i % 3 == 0) spec.localisations[QStringLiteral("en")] = {{QStringLiteral("CFBundleDisplayName"), QStringLiteral("Pool %1").arg(i)}};
        spec.executable = i % 2 ? fatUniversal(packVersion(10, 13 + i % 3), packVersion(11, 0)) : thinArm64(packVersion(12, i % 4));
        ASSERT_TRUE(writeBundle(spec));
        bundles << spec.path;
    }
    auto facts = [](const QString &bundle) {
        const InfoDictionary info = InfoPlistHelper::dictionaryWithInfoPlistOfApp(bundle);
        const QString executable = InfoPlistHelper::getRealExecutablePath(bundle, info);
        const MachOFacts m = machOFacts(executable);
        // The version is folded into one number, so 10.13.0 becomes 101300; this stays unambiguous
        // while minor and patch are below 100.
        return QStringList{Platform::describe(info), executable, InfoPlistHelper::getRealMinimumOSForApp(bundle, info),
                           QString::number(m.minimumOS.major * 10000 + m.minimumOS.minor * 100 + m.minimumOS.patch),
                           QString::number(BundleArchitectureHelper::decodeExecutableArchitectures(m.cpuTypes))};
    };
    QList<QStringList> alone;
    for (const QString &bundle : bundles) alone << facts(bundle);

    // Four threads read every bundle, each starting at another one.
    std::vector<QList<QStringList>> together(4);
    // The result vector has its four elements before the first thread starts and does not grow
    // afterwards, so each thread's reference to its own element stays valid without a lock.
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
        pool.emplace_back([&, t] {
            QList<QStringList> &mine = together[t];
            mine.resize(bundles.size());
            for (qsizetype k = 0; k < bundles.size(); ++k) {
                // The starts are 0, 6, 12 and 18; with t = 3 and k = 10 this reads bundle 28 % 24
                // = 4. Storing under i, not k, keeps the order of the single-threaded list.
                const qsizetype i = (k + t * 6) % bundles.size();
                mine[i] = facts(bundles.at(i));
            }
        });
    // The threads hold references to locals of this test, and a std::thread destroyed while
    // joinable ends the program, so they are joined before the results are read.
    for (std::thread &thread : pool) thread.join();
    for (const QList<QStringList> &results : together) EXPECT_EQ(results, alone);
}
