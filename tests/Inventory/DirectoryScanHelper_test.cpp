/*
 * Checks which folders may be scanned for applications and other bundles, which bundles a scan
 * then reports, and how versioned folders and damaged bundles are handled. The tests build
 * bundles, files and symbolic links below the root and home given by TestSupport, then compare the
 * paths that DirectoryScanHelper returns. Mac paths such as /Applications/ are mapped under that
 * root, so expectations mix literal Mac paths with root() and home() prefixes. The tree is shared
 * and not cleared between tests, so a listing test uses a folder of its own or looks only at paths
 * it knows.
 */
#include "Inventory/DirectoryScanHelper.h"
#include "Inventory/InfoPlistHelper.h"
#include "Inventory/InventoryConfigLookup.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/Recorders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>

using namespace marlo;

using namespace BundleFixtures;

namespace {

QString root() { return TestSupport::rootDir(); }
QString home() { return TestSupport::homeDir(); }

// Drops order and duplicates, so a test that compares sets has to compare sizes as well.
QSet<QString> asSet(const QStringList &l) { return QSet<QString>(l.begin(), l.end()); }

// The existing target comes first and the new link second. The parent of the link is created
// beforehand because QFile::link makes no folders: for "/a/b/c" the section call yields "/a/b". It
// returns false when something already exists at the link's path.
bool link(const QString &target, const QString &at)
{
    QDir().mkpath(at.section(QLatin1Char('/'), 0, -2));
    return QFile::link(target, at);
}

} // namespace

TEST(DirectoryScanHelper, NormalisedScanFolders)
{
    // Five inputs shrink to two. The tilde is expanded and a closing slash added,
    // /Applications/Utilities/ goes because /Applications/ already covers it, and the last two
    // fall into refused classes. /Applications/ comes out first although it was given third, so
    // the input order is not kept.
    const QStringList input = {QStringLiteral("~/Applications"), QStringLiteral("/Applications/Utilities/"), QStringLiteral("/Applications/"),
                               QStringLiteral("/Library/Stuff/"), QStringLiteral("/Volumes/Data")};
    EXPECT_EQ(DirectoryScanHelper::normalizeScanFolders(input),
              (QStringList{QStringLiteral("/Applications/"), home() + QStringLiteral("/Applications/")}));

    // The overload without arguments reads the stored setting and treats it the same way: a
    // missing slash is added and an existing one is not doubled.
    setDefaultArray(QStringLiteral("FoldersToScan"), {QStringLiteral("/Applications"), QStringLiteral("~/Apps/")});
    EXPECT_EQ(DirectoryScanHelper::normalizedScanFolders(),
              (QStringList{QStringLiteral("/Applications/"), home() + QStringLiteral("/Apps/")}));
    // Without the setting, the built-in pair of system and home Applications folders applies.
    // Removing it also keeps the value from leaking into later tests.
    removeDefault(QStringLiteral("FoldersToScan"));
    EXPECT_EQ(DirectoryScanHelper::normalizedScanFolders(),
              (QStringList{QStringLiteral("/Applications/"), home() + QStringLiteral("/Applications/")}));
}

TEST(DirectoryScanHelper, IllegalScanFolderClasses)
{
    struct Case {
        QString path;
        // 0 means the folder may be scanned; 1 and 2 are two separate kinds of refusal, which is
        // why this is not a bool.
        int expected;
    };
    // The /System/Volumes/Data prefix is looked through, so Applications below it gives 0 and
    // Library gives 1. /Users/Shared/ itself is refused, but a folder inside it is accepted. Class
    // 2 is for whole volumes, "/" and /Volumes/Data/, while /Volumes/Applications/ gives 0 despite
    // having the same depth as /Volumes/Data/.
    const std::vector<Case> cases = {
        {QStringLiteral("/Applications/"), 0},
        {QStringLiteral("/System/Volumes/Data/Applications/"), 0},
        {QStringLiteral("/System/Volumes/Data/Library/"), 1},
        {QStringLiteral("/System/Applications/"), 1},
        {QStringLiteral("/Library/Foo/"), 1},
        {QStringLiteral("/usr/local/"), 1},
        {QStringLiteral("/tmp/x/"), 1},
        {QStringLiteral("/private/var/"), 1},
        {QStringLiteral("/opt/homebrew/"), 1},
        {QStringLiteral("/Users/"), 1},
        {QStringLiteral("/Users/Shared/"), 1},
        {QStringLiteral("/Users/Shared/Apps/"), 0},
        {QStringLiteral("/Volumes/Other/Users/Shared/"), 1},
        {home() + QStringLiteral("/"), 1},
        {home() + QStringLiteral("/Library/"), 1},
        {home() + QStringLiteral("/Library Things/"), 1},   // a prefix test, as on the Mac
        {home() + QStringLiteral("/Applications/"), 0},
        {QStringLiteral("~/Applications/"), 0},
        {QStringLiteral("/"), 2},
        {QStringLiteral("/Volumes/Data/"), 2},
        {QStringLiteral("/Volumes/Applications/"), 0},
        {QStringLiteral("/Volumes/Data/Apps/"), 0},
        {root() + QStringLiteral("/Applications/"), 0},  // mapped locations are judged as what they stand for
        {root() + QStringLiteral("/Library/"), 1},
    };
    for (const Case &c : cases) {
        // Names the path in a failure message, since all cases share one expectation line.
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(DirectoryScanHelper::isIllegalScanFolder(c.path), c.expected);
    }
}

TEST(DirectoryScanHelper, HomeFolderEndingInASlashIsReported)
{
    // Has to exist before the calls below, whose reports it collects.
    TestSupport::FailedCheckRecorder checks;
    EXPECT_EQ(DirectoryScanHelper::homeFolderWithSlash(QStringLiteral("/Users/someone")), QStringLiteral("/Users/someone/"));
    // An ordinary home gains its slash without any report, so the single report counted later can
    // only come from the "/" case.
    EXPECT_TRUE(checks.texts().isEmpty());
    // A home of "/" (some service accounts) already ends in "/": reported, and the
    // "/" is appended all the same.
    EXPECT_EQ(DirectoryScanHelper::homeFolderWithSlash(QStringLiteral("/")), QStringLiteral("//"));
    // Must stop the test on failure, because first() on an empty list is not allowed.
    ASSERT_EQ(checks.texts().size(), 1);
    EXPECT_TRUE(checks.texts().first().contains(QStringLiteral("![homeDir hasSuffix:@\"/\"] INFO: /"))) << checks.texts().first().toStdString();
}

TEST(DirectoryScanHelper, IllegalApplicationLocations)
{
    struct Case {
        QString path;
        bool illegal;
    };
    // Contents matters only inside a bundle: Foo.app/Contents/... is refused, yet
    // /Applications/Contents/Bar.app is accepted. The two root() cases show that mapped paths get
    // the same verdict as the Mac paths they stand for.
    const std::vector<Case> cases = {
        {QStringLiteral("/Applications/Foo.app"), false},
        {QStringLiteral("/Applications/Foo.app/Contents/Helpers/Bar.app"), true},
        {QStringLiteral("/Applications/Foo.app/Contents/Library/LoginItems/Bar.app"), true},
        {QStringLiteral("/Applications/Contents/Bar.app"), false},
        {QStringLiteral("/Applications/dev/node_modules/electron/Electron.app"), true},
        {QStringLiteral("/Applications/Setapp/Tool.app"), true},
        {QStringLiteral("/Applications/.hidden/Tool.app"), true},
        {QStringLiteral("/Applications/X.framework/Versions/A/Y.app"), true},
        {QStringLiteral("/Library/Application Support/Vendor/Y.app"), true},
        {home() + QStringLiteral("/Applications/Tool.app"), false},
        {root() + QStringLiteral("/System/Library/CoreServices/Finder.app"), true},
        {root() + QStringLiteral("/Applications/Foo.app"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(DirectoryScanHelper::isIllegalAppFolder(c.path), c.illegal);
    }
}

TEST(DirectoryScanHelper, ListsApplicationsDepthFirstWithoutEnteringBundlesOrLinks)
{
    const QString apps = root() + QStringLiteral("/ListApps");
    ASSERT_TRUE(makeApp(apps + QStringLiteral("/One.app"), QStringLiteral("com.example.one")));
    ASSERT_TRUE(makeApp(apps + QStringLiteral("/Group/Two.app"), QStringLiteral("com.example.two")));
    ASSERT_TRUE(makeApp(apps + QStringLiteral("/Group/Deeper/Three.app"), QStringLiteral("com.example.three")));
    ASSERT_TRUE(makeApp(apps + QStringLiteral("/Group/Four.app"), QStringLiteral("com.example.four")));
    // Lies inside One.app, so it must not be reported: the scan stops at a bundle and does not
    // descend into it.
    ASSERT_TRUE(makeApp(apps + QStringLiteral("/One.app/Contents/Helpers/Nested.app"), QStringLiteral("com.example.nested")));
    ASSERT_TRUE(makeApp(apps + QStringLiteral("/dev/node_modules/Electron.app"), QStringLiteral("com.example.electron")));
    ASSERT_TRUE(makeApp(apps + QStringLiteral("/Kit.bundle/Inside.app"), QStringLiteral("com.example.inside")));       // package
    ASSERT_TRUE(makeApp(apps + QStringLiteral("/Thing/Contents/Hidden.app"), QStringLiteral("com.example.hidden")));   // has Contents/Info.plist? no
    // Has the right extension but is a plain file, so it must be left out.
    ASSERT_TRUE(TestSupport::writeFile(apps + QStringLiteral("/NotAFolder.app"), "file"));
    ASSERT_TRUE(link(apps + QStringLiteral("/Group"), apps + QStringLiteral("/LinkedGroup")));        // a link to a folder of apps
    ASSERT_TRUE(link(apps + QStringLiteral("/One.app"), apps + QStringLiteral("/Alias.app")));        // a link to an app
    // Following this link would lead from Group back to its own parent and never end.
    ASSERT_TRUE(link(apps, apps + QStringLiteral("/Group/Loop")));                                     // a loop

    const QStringList found = DirectoryScanHelper::listInstalledAppsInDirectory(apps + QStringLiteral("/"));
    const QSet<QString> expected = {apps + QStringLiteral("/One.app"), apps + QStringLiteral("/Group/Two.app"),
                                    apps + QStringLiteral("/Group/Deeper/Three.app"), apps + QStringLiteral("/Group/Four.app"),
                                    apps + QStringLiteral("/Thing/Contents/Hidden.app")};
    EXPECT_EQ(asSet(found), expected);
    // Catches a path listed twice, which the set comparison above would hide.
    EXPECT_EQ(found.size(), expected.size());
    // Depth first: the applications of Group (with Deeper inside it) come together.
    const qsizetype first = found.indexOf(apps + QStringLiteral("/Group/Two.app"));
    const qsizetype last = found.indexOf(apps + QStringLiteral("/Group/Four.app"));
    const qsizetype deeper = found.indexOf(apps + QStringLiteral("/Group/Deeper/Three.app"));
    // Three neighbouring entries are at most 2 positions apart, for example 1, 2 and 3. Were an
    // application from outside Group listed between them, the outer two would be 3 apart. The
    // order within Group is left open.
    EXPECT_LE(qAbs(first - last), 2);
    EXPECT_LE(qAbs(first - deeper), 2);
    EXPECT_LE(qAbs(last - deeper), 2);

    // A missing folder and a null path both give an empty list rather than an error.
    EXPECT_TRUE(DirectoryScanHelper::listInstalledAppsInDirectory(root() + QStringLiteral("/NoSuchFolder")).isEmpty());
    EXPECT_TRUE(DirectoryScanHelper::listInstalledAppsInDirectory(QString()).isEmpty());
}

TEST(DirectoryScanHelper, MacLocationsAreMappedUnderTheRoot)
{
    // The scan is asked for the Mac path, but the result carries the real path below the root.
    ASSERT_TRUE(makeApp(root() + QStringLiteral("/Applications/Mapped.app"), QStringLiteral("com.example.mapped")));
    EXPECT_TRUE(DirectoryScanHelper::listInstalledAppsInDirectory(QStringLiteral("/Applications/"))
                    .contains(root() + QStringLiteral("/Applications/Mapped.app")));
}

TEST(DirectoryScanHelper, OtherSoftwareByFolderDepthAndList)
{
    const QString userLib = home() + QStringLiteral("/Library");
    const QString lib = root() + QStringLiteral("/Library");
    ASSERT_TRUE(makeOtherSoftware(userLib + QStringLiteral("/PreferencePanes/Mine.prefPane"), QStringLiteral("com.example.mine")));
    ASSERT_TRUE(makeOtherSoftware(lib + QStringLiteral("/PreferencePanes/Shared.prefPane"), QStringLiteral("com.example.shared")));
    // A saver in the folder for preference panes: the extension has to fit the folder.
    ASSERT_TRUE(makeOtherSoftware(lib + QStringLiteral("/PreferencePanes/Wrong.saver"), QStringLiteral("com.example.wrong")));
    // One vendor folder below VST3 is still searched; the next bundle, one level further down, is
    // not. Scripts reaches deeper, as Deep.scptd sits two folders down and is expected.
    ASSERT_TRUE(makeOtherSoftware(lib + QStringLiteral("/Audio/Plug-Ins/VST3/Vendor/Synth.vst3"), QStringLiteral("com.example.synth")));
    ASSERT_TRUE(makeOtherSoftware(lib + QStringLiteral("/Audio/Plug-Ins/VST3/Vendor/Sub/TooDeep.vst3"), QStringLiteral("com.example.deep")));
    ASSERT_TRUE(makeOtherSoftware(lib + QStringLiteral("/Scripts/A/B/Deep.scptd"), QStringLiteral("com.example.script")));
    ASSERT_TRUE(makeOtherSoftware(root() + QStringLiteral("/Applications/Adobe Photoshop 2024/Plug-ins/Filters/Blur.plugin"),
                                  QStringLiteral("com.example.blur")));
    ASSERT_TRUE(makeApp(lib + QStringLiteral("/Application Support/WDDesktop.app"), QStringLiteral("com.example.wd")));
    // A type folder reached through a link is skipped.
    ASSERT_TRUE(makeOtherSoftware(root() + QStringLiteral("/Elsewhere/Savers/Linked.saver"), QStringLiteral("com.example.linked")));
    // Works only while no Screen Savers folder exists in this Library, since a link cannot replace
    // one.
    ASSERT_TRUE(link(root() + QStringLiteral("/Elsewhere/Savers"), lib + QStringLiteral("/Screen Savers")));
    ASSERT_TRUE(TestSupport::writeFile(userLib + QStringLiteral("/QuickLook/File.qlgenerator"), "a file, not a bundle"));

    // Other tests of this program may have left software in the same Library
    // folders; only what this test made is compared.
    const QStringList unwanted = {lib + QStringLiteral("/PreferencePanes/Wrong.saver"),
                                  lib + QStringLiteral("/Audio/Plug-Ins/VST3/Vendor/Sub/TooDeep.vst3"),
                                  lib + QStringLiteral("/Screen Savers/Linked.saver"), userLib + QStringLiteral("/QuickLook/File.qlgenerator")};
    // Keeps the listed order and any repeats, so comparing its result also checks sequence and
    // duplicates. The unwanted paths are checked before filtering, as they would otherwise vanish
    // unnoticed.
    auto mine = [&](const QStringList &listed, const QStringList &expected) {
        QStringList out;
        for (const QString &path : listed) {
            EXPECT_FALSE(unwanted.contains(path)) << path.toStdString();
            if (expected.contains(path)) out << path;
        }
        return out;
    };
    const QStringList full = DirectoryScanHelper::listInstalledOtherSoftware(true);
    // The order counts: the user's Library comes before the shared one for the same type.
    const QStringList expectedFull = {
        userLib + QStringLiteral("/PreferencePanes/Mine.prefPane"),
        lib + QStringLiteral("/PreferencePanes/Shared.prefPane"),
        lib + QStringLiteral("/Audio/Plug-Ins/VST3/Vendor/Synth.vst3"),
        lib + QStringLiteral("/Scripts/A/B/Deep.scptd"),
        root() + QStringLiteral("/Applications/Adobe Photoshop 2024/Plug-ins/Filters/Blur.plugin"),
        lib + QStringLiteral("/Application Support/WDDesktop.app"),
    };
    EXPECT_EQ(mine(full, expectedFull), expectedFull);

    // Passing false drops the VST3 and Photoshop plug-ins, leaving four of the six paths in the
    // same relative order.
    const QStringList basic = DirectoryScanHelper::listInstalledOtherSoftware(false);
    const QStringList expectedBasic = {
        userLib + QStringLiteral("/PreferencePanes/Mine.prefPane"),
        lib + QStringLiteral("/PreferencePanes/Shared.prefPane"),
        lib + QStringLiteral("/Scripts/A/B/Deep.scptd"),
        lib + QStringLiteral("/Application Support/WDDesktop.app"),
    };
    EXPECT_EQ(mine(basic, expectedBasic), expectedBasic);
    // Needs its own check, because mine() silently discards paths that are not in expectedBasic.
    EXPECT_FALSE(basic.contains(lib + QStringLiteral("/Audio/Plug-Ins/VST3/Vendor/Synth.vst3")));

    const QStringList folders = DirectoryScanHelper::normalizedOtherScanFolders(false);
    EXPECT_TRUE(folders.contains(userLib + QStringLiteral("/PreferencePanes/")));
    EXPECT_TRUE(folders.contains(lib + QStringLiteral("/Scripts/")));
    EXPECT_FALSE(folders.contains(lib + QStringLiteral("/Screen Savers/")));
    EXPECT_FALSE(folders.contains(lib + QStringLiteral("/Audio/Plug-Ins/VST3/")));
    EXPECT_TRUE(DirectoryScanHelper::normalizedOtherScanFolders(true).contains(lib + QStringLiteral("/Audio/Plug-Ins/VST3/")));
    // Adding or removing a type folder means changing this number too.
    EXPECT_EQ(DirectoryScanHelper::otherSoftwareFolders().size(), 42);
}

TEST(DirectoryScanHelper, HighestVersionOfAGlobPattern)
{
    const QString base = root() + QStringLiteral("/Globbed");
    ASSERT_TRUE(makeApp(base + QStringLiteral("/1.9/Tool.app"), QStringLiteral("com.example.tool")));
    // Version parts compare as numbers, so 1.10 beats 1.9; a plain text comparison would pick 1.9.
    ASSERT_TRUE(makeApp(base + QStringLiteral("/1.10/Tool.app"), QStringLiteral("com.example.tool")));
    ASSERT_TRUE(makeApp(base + QStringLiteral("/1.2/Tool.app"), QStringLiteral("com.example.tool")));
    // The outer Tool.app comes into being only as a parent folder of the inner one, yet it is the
    // expected match.
    ASSERT_TRUE(makeApp(base + QStringLiteral("/2.0/Tool.app/Contents/Tool.app"), QStringLiteral("com.example.inner")));
    EXPECT_EQ(DirectoryScanHelper::highestApplicationMatchingPattern(base + QStringLiteral("/"), QStringLiteral("/Tool.app")),
              base + QStringLiteral("/2.0/Tool.app"));
    // With 2.0 gone, the next highest version has to win.
    QDir(base + QStringLiteral("/2.0")).removeRecursively();
    EXPECT_EQ(DirectoryScanHelper::highestApplicationMatchingPattern(base + QStringLiteral("/"), QStringLiteral("/Tool.app")),
              base + QStringLiteral("/1.10/Tool.app"));
    EXPECT_TRUE(DirectoryScanHelper::highestApplicationMatchingPattern(base + QStringLiteral("/"), QStringLiteral("/Nope.app")).isNull());
}

TEST(DirectoryScanHelper, ListingAndReadingToleratesBrokenBundles)
{
    const QString apps = root() + QStringLiteral("/Broken");
    ASSERT_TRUE(makeApp(apps + QStringLiteral("/Good.app"), QStringLiteral("com.example.good")));
    BundleSpec noPlist;
    noPlist.path = apps + QStringLiteral("/NoPlist.app");
    noPlist.writeInfoPlist = false;
    noPlist.executable = thinX86_64();
    ASSERT_TRUE(writeBundle(noPlist));
    BundleSpec noExe;
    noExe.path = apps + QStringLiteral("/NoExe.app");
    // Names an executable that is never supplied to the bundle.
    noExe.info = {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.noexe")}, {QStringLiteral("CFBundleExecutable"), QStringLiteral("NoExe")}};
    ASSERT_TRUE(writeBundle(noExe));
    BundleSpec truncated;
    truncated.path = apps + QStringLiteral("/Truncated.app");
    truncated.info = {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.trunc")}, {QStringLiteral("CFBundleExecutable"), QStringLiteral("T")},
                      {QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("10.12")}};
    // Keeps just the first 30 bytes, so the executable is present but its architectures cannot be
    // read.
    truncated.executable = fatUniversal().left(30);
    ASSERT_TRUE(writeBundle(truncated));
    BundleSpec empty;
    empty.path = apps + QStringLiteral("/Empty.app");
    empty.rawInfoPlist = QByteArray();
    ASSERT_TRUE(writeBundle(empty));

    const QStringList found = DirectoryScanHelper::listInstalledAppsInDirectory(apps);
    // Listing does not depend on a readable Info.plist, so all five bundles appear.
    ASSERT_EQ(found.size(), 5);
    QStringList readable;
    for (const QString &path : found) {
        const InfoDictionary d = InfoPlistHelper::dictionaryWithInfoPlistOfApp(path);
        // NoPlist.app and Empty.app end here, leaving three identifiers.
        if (d.isEmpty()) continue;
        // The results of the next two calls are discarded; they only have to return for damaged
        // bundles as well.
        readable << d.value(QStringLiteral("CFBundleIdentifier")).toString();
        (void)InfoPlistHelper::getRealMinimumOSForApp(path, d);
        (void)InfoPlistHelper::_sortedArchitectureNames(path);
    }
    // The listing order is not fixed, so the identifiers are sorted before comparing.
    std::sort(readable.begin(), readable.end());
    EXPECT_EQ(readable, (QStringList{QStringLiteral("com.example.good"), QStringLiteral("com.example.noexe"), QStringLiteral("com.example.trunc")}));
    const InfoDictionary t = InfoPlistHelper::dictionaryWithInfoPlistOfApp(truncated.path);
    // The minimum system still comes from the Info.plist when the executable is cut short.
    EXPECT_EQ(InfoPlistHelper::getRealMinimumOSForApp(truncated.path, t), QStringLiteral("10.12"));
    // Unreadable architectures yield the literal text "(null)", not a null string.
    EXPECT_EQ(InfoPlistHelper::_sortedArchitectureNames(truncated.path), QStringLiteral("(null)"));
}
