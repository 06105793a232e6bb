// The bundle swap in places the user may write.
#include "Installation/Unarchiving/QZSUPlainInstaller.h"

#include "Installation/PrivilegedTools/SwapJournal.h"
#include "Installation/Unarchiving/QZSUFileManager.h"
#include "Installation/Unarchiving/QZSUUnarchiver.h"
#include "Inventory/FinderTags.h"
#include "Platform/ExtendedAttributes.h"
#include "Platform/FinderInfo.h"
#include "Platform/Paths.h"
#include "Platform/Workspace.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using namespace InstallationTestSupport;
using Platform::ExtendedAttributes;

namespace {

// The fixture puts version 1.0 of an application in a temporary Applications folder and version
// 1.1 in a separate download folder. A test calls install() and then judges the outcome from the
// disk: versionAt() tells which version sits at a path, steps holds the reported progress, and
// leftovers() shows whether the swap tidied up after itself.
class PlainInstaller : public ::testing::Test {
protected:
    void SetUp() override
    {
        apps = makeTempDir(QStringLiteral("Applications"));
        downloads = makeTempDir(QStringLiteral("download"));
        installed = apps + QStringLiteral("/Foo.app");
        ASSERT_TRUE(BundleFixtures::makeApp(installed, QStringLiteral("com.example.foo"), QStringLiteral("1.0")));
        update = downloads + QStringLiteral("/Foo_folder/Foo.app");
        ASSERT_TRUE(BundleFixtures::makeApp(update, QStringLiteral("com.example.foo"), QStringLiteral("1.1")));
    }

    // The destination is a parameter of its own because one test aims the new version at a path
    // other than the one the old version occupies.
    bool install(const QString &destination, bool unquarantine = true, Platform::Error *error = nullptr)
    {
        // A test may install more than once, so the list is emptied first and afterwards describes
        // the latest run alone.
        steps.clear();
        // Progress arrives as a fraction. Multiplying by ten and rounding turns 0.3 into 3, so
        // tests can compare whole numbers exactly without stumbling over floating-point error.
        return QZSUPlainInstaller::updateAppAtURL(installed, destination, update, unquarantine,
                                                  [this](double v) { steps << qRound(v * 10); }, error);
    }

    // The version is found by searching the raw bytes of Info.plist for its string element,
    // without parsing. A plist with neither version gives a null QString, which equals neither
    // "1.0" nor "1.1", so a test that expects one of them fails.
    QString versionAt(const QString &bundle) const
    {
        const QByteArray plist = readFile(bundle + QStringLiteral("/Contents/Info.plist"));
        return plist.contains("<string>1.1</string>") ? QStringLiteral("1.1")
               : plist.contains("<string>1.0</string>") ? QStringLiteral("1.0") : QString();
    }

    // What is left of the swap's temporary folders.
    QStringList leftovers() const
    {
        // Two places are searched: the .TemporaryItems folder under the home directory, and the
        // Applications folder itself, where a half-finished swap could leave a renamed bundle.
        QStringList found;
        for (const QString &entry : treeOf(Platform::homeDirectory() + QStringLiteral("/.TemporaryItems")))
            if (entry.count(QLatin1Char('/')) >= 1) found << entry;
        for (const QString &entry : QDir(apps).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            if (entry != QLatin1String("Foo.app") && entry != QLatin1String("Other.app")) found << entry;
        return found;
    }

    QString apps;
    QString downloads;
    QString installed;
    QString update;
    // Tenths of progress in the order in which the last install() reported them.
    QList<int> steps;
};

} // namespace

TEST_F(PlainInstaller, NewVersionTakesThePlaceWithOwnerTagsCommentAndIcon)
{
    // Giving files to another user needs root. Other users skip the ownership part, here and in
    // the checks below, while the rest of the test still runs.
    if (::geteuid() == 0) {
        ::lchown(QFile::encodeName(installed).constData(), 1234, 2345);
        // lchown changes a symbolic link itself instead of its target, so nothing outside the
        // bundle changes owner.
        for (const QString &e : treeOf(installed)) ::lchown(QFile::encodeName(installed + QLatin1Char('/') + e).constData(), 1234, 2345);
    }
    setTags(QUrl::fromLocalFile(installed), {{QStringLiteral("Work"), TagColor(2)}, {QStringLiteral("Plain"), TagColor()}});
    setFinderComments(QUrl::fromLocalFile(installed), QStringLiteral("keep me"));
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(Platform::Workspace::sharedWorkspace()->setIcon(red, installed));

    Platform::Error error;
    ASSERT_TRUE(install(installed, true, &error)) << error.description().toStdString();
    EXPECT_EQ(versionAt(installed), QStringLiteral("1.1"));
    // The new bundle is moved and not copied, so its download path must be empty after a success.
    EXPECT_FALSE(QFileInfo::exists(update));
    // A complete run reports ten steps in rising order. The rollback test relies on the same
    // numbering to show how far a failed run got.
    EXPECT_EQ(steps, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(tags(QUrl::fromLocalFile(installed)).value(QStringLiteral("Work")), TagColor(2));
    // A tag without a colour needs contains(): value() would return a default TagColor for a
    // missing key too, and that is the very colour this tag was given.
    EXPECT_TRUE(tags(QUrl::fromLocalFile(installed)).contains(QStringLiteral("Plain")));
    EXPECT_EQ(finderComments(QUrl::fromLocalFile(installed)), QStringLiteral("keep me"));
    const QImage shown = Platform::Workspace::sharedWorkspace()->iconForFile(installed);
    // The source picture is 64 pixels wide, so its last pixel is (63, 63). A red pixel at (64, 64)
    // therefore also requires that the returned icon is larger than the source, because
    // pixelColor() gives an invalid colour outside the image.
    EXPECT_EQ(shown.pixelColor(64, 64), QColor(Qt::red));
    if (::geteuid() == 0) {
        struct stat st;
        ::lstat(QFile::encodeName(installed + QStringLiteral("/Contents/Info.plist")).constData(), &st);
        // Info.plist came with the update, so its ids show that the old bundle's owner was handed
        // down to the files inside and not just to the top folder.
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 2345u);
    }
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(',')).toStdString();
}

TEST_F(PlainInstaller, IconThatTheNewBundleBringsIsKept)
{
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QImage blue(32, 32, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(Platform::Workspace::sharedWorkspace()->setIcon(red, installed));
    // Here the new bundle has an icon of its own. It wins over the red one set on the old bundle,
    // which is carried over when the update brings none.
    ASSERT_TRUE(Platform::Workspace::sharedWorkspace()->setIcon(blue, update));
    ASSERT_TRUE(install(installed));
    EXPECT_EQ(Platform::Workspace::sharedWorkspace()->iconForFile(installed).pixelColor(10, 10), QColor(Qt::blue));
}

// Only an icon the Finder shows (its flag set) is the user's: a leftover "Icon\r"
// file without the flag gives the new version nothing, and the copy carried is
// the file as it was.
TEST_F(PlainInstaller, OnlyACustomIconTheFinderShowsIsCarried)
{
    QImage red(300, 200, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(Platform::Workspace::sharedWorkspace()->setIcon(red, installed));
    const QString iconFile = QStringLiteral("/Icon\r");
    // The bytes are read before the first install, since the bundle that holds them is replaced by
    // it.
    const QByteArray picture = readFile(installed + iconFile);
    // The order of the passes matters: the first leaves a bundle with both icon file and flag at
    // the installed path, and the second takes the flag away from it.
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "not shown");
        if (!shown) {
            // The first pass moved the update away, so the second needs a new one.
            ASSERT_TRUE(BundleFixtures::makeApp(update, QStringLiteral("com.example.foo"), QStringLiteral("1.2")));
            QFile(installed + iconFile).remove();
            // The file is written again with the same contents, so that a picture is present while
            // the flag is cleared below.
            QFile file(installed + iconFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(picture);
            file.close();
            // The second argument names the flags to set and the third those to clear.
            ASSERT_TRUE(Platform::changeFinderFlags(installed, 0, Platform::FinderFlags::kHasCustomIcon));
        }
        ASSERT_TRUE(install(installed));
        quint16 flags = 0;
        ASSERT_TRUE(Platform::finderFlags(installed, &flags));
        EXPECT_EQ(bool(flags & Platform::FinderFlags::kHasCustomIcon), shown);
        // File and flag must go together: both are present in the first pass and both are absent
        // in the second.
        EXPECT_EQ(QFileInfo::exists(installed + iconFile), shown);
        if (shown) EXPECT_EQ(readFile(installed + iconFile), picture);
    }
}

TEST_F(PlainInstaller, FailingFinalMoveRollsBack)
{
    // Another path is the destination, and something is already there.
    const QString taken = apps + QStringLiteral("/Other.app");
    ASSERT_TRUE(BundleFixtures::makeApp(taken, QStringLiteral("com.example.other")));
    Platform::Error error;
    EXPECT_FALSE(install(taken, true, &error));
    EXPECT_TRUE(error.is(Platform::Error::kCocoaErrorDomain, 516));
    // The old version must be back at its own path, and the bundle that occupied the destination
    // must still be the other application.
    EXPECT_EQ(versionAt(installed), QStringLiteral("1.0"));
    EXPECT_EQ(readFile(taken + QStringLiteral("/Contents/Info.plist")).contains("com.example.other"), true);
    // Progress stops at 8 of 10, so the failure falls after the eighth report and before the
    // ninth, when there is already work to undo.
    EXPECT_EQ(steps, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(',')).toStdString();
}

TEST_F(PlainInstaller, MissingPathsFailWith4005AndTouchNothing)
{
    Platform::Error error;
    // The call bypasses install(), which fills in the update path itself, because here that path
    // has to be empty.
    EXPECT_FALSE(QZSUPlainInstaller::updateAppAtURL(installed, installed, QString(), true, nullptr, &error));
    EXPECT_TRUE(error.is(QZSUErrorDomain, 4005));
    EXPECT_EQ(versionAt(installed), QStringLiteral("1.0"));
    EXPECT_TRUE(QFileInfo::exists(update));
}

TEST_F(PlainInstaller, QuarantineMarkFollowsTheRequest)
{
    for (const bool unquarantine : {true, false}) {
        if (!unquarantine) {
            ASSERT_TRUE(BundleFixtures::makeApp(update, QStringLiteral("com.example.foo"), QStringLiteral("1.1")));
        }
        // The mark is put on the bundle folder and on a file inside it, so that handling the top
        // level alone would not pass.
        for (const QString &path : {update, update + QStringLiteral("/Contents/Info.plist")})
            ExtendedAttributes::write(path, QZSUFileManager::kQuarantineAttribute, "0081;5f000000;Web;");
        ASSERT_TRUE(install(installed, unquarantine));
        // A size of zero or more means that the attribute exists. With unquarantine true the
        // comparison must be false for both paths, and with false it must be true.
        for (const QString &path : {installed, installed + QStringLiteral("/Contents/Info.plist")})
            EXPECT_EQ(ExtendedAttributes::size(path, QZSUFileManager::kQuarantineAttribute) >= 0, !unquarantine) << unquarantine;
    }
}

TEST_F(PlainInstaller, HiddenNewBundleBecomesVisible)
{
    ASSERT_TRUE(Platform::changeFinderFlags(update, Platform::FinderFlags::kIsInvisible, 0));
    ASSERT_TRUE(install(installed));
    // Starting with all bits set keeps the check honest: if the flags were never filled in, the
    // invisible bit would still be on and the test would fail.
    quint16 flags = 0xFFFF;
    ASSERT_TRUE(Platform::finderFlags(installed, &flags));
    EXPECT_EQ(flags & Platform::FinderFlags::kIsInvisible, 0);
}

TEST_F(PlainInstaller, FileLevelFixesOnlyForTheBackupApplication)
{
    // The test needs files of different owners within one bundle, which an ordinary user cannot
    // create.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to give files to other users";
    for (const bool special : {false, true}) {
        const QString name = special ? QStringLiteral("SuperDuper!.app") : QStringLiteral("Foo.app");
        installed = apps + QLatin1Char('/') + name;
        update = makeTempDir(QStringLiteral("dl")) + QLatin1Char('/') + name;
        ASSERT_TRUE(BundleFixtures::makeApp(installed, QStringLiteral("com.example.foo"), QStringLiteral("1.0")));
        ASSERT_TRUE(BundleFixtures::makeApp(update, QStringLiteral("com.example.foo"), QStringLiteral("1.1")));
        for (const QString &e : treeOf(installed)) ::lchown(QFile::encodeName(installed + QLatin1Char('/') + e).constData(), 1234, 2345);
        ::lchown(QFile::encodeName(installed).constData(), 1234, 2345);
        // This one file is given to root after the rest of the bundle went to user 1234. In the
        // other order the loop would overwrite the difference the test depends on.
        const QString helper = QStringLiteral("/Contents/Info.plist");
        ::lchown(QFile::encodeName(installed + helper).constData(), 0, 0);
        ASSERT_TRUE(install(installed));
        struct stat st;
        ::lstat(QFile::encodeName(installed + helper).constData(), &st);
        // For Foo.app the new file takes the bundle's owner, 1234. For the special name it takes
        // the owner of the old file at the same place, 0.
        EXPECT_EQ(st.st_uid, special ? 0u : 1234u) << name.toStdString();
    }
}

// Where the file system has no exchange, the swap is two renames under a journal.
// A program killed at any step of it leaves a journal, and the next start finds
// the application in place again: the old one while the new one had not arrived,
// the new one once it had; nothing of the update is left behind.
TEST_F(PlainInstaller, SwapKilledMidwayIsMendedAtTheNextStart)
{
    struct Case {
        const char *step;
        bool missingUntilReplayed;
        const char *version;   // at the installed path afterwards
    };
    // At "journal" nothing has moved yet, so 1.0 is still in place. At "aside" the old bundle is
    // out of the way and the path is empty until the replay brings 1.0 back. At "replaced" the new
    // bundle has arrived, and the replay keeps 1.1.
    const Case cases[] = {{"journal", false, "1.0"}, {"aside", true, "1.0"}, {"replaced", false, "1.1"}};
    // The swap runs in a separate program because the kill ends the whole process, and the test
    // has to live on to inspect the disk.
    const QString probe = probePath(QStringLiteral("installation_probe"));
    // The folder is spelled out under the probe's name, since that program writes the journal and
    // not this process.
    const QString journals = Platform::homeDirectory() + QStringLiteral("/Library/Application Support/installation_probe/SwapJournal");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        // The previous case may have left 1.1 installed, so both bundles are built anew.
        QDir(installed).removeRecursively();
        QDir(update).removeRecursively();
        ASSERT_TRUE(BundleFixtures::makeApp(installed, QStringLiteral("com.example.foo"), QStringLiteral("1.0")));
        ASSERT_TRUE(BundleFixtures::makeApp(update, QStringLiteral("com.example.foo"), QStringLiteral("1.1")));
        ProcessResult r = runProgram(probe, {QStringLiteral("swap-killed-at"), QString::fromLatin1(c.step), installed, update});
        EXPECT_EQ(r.exitCode, -1) << r.out.constData();   // killed
        EXPECT_EQ(fileNames(journals).size(), 1);
        // The state between kill and replay has to be checked here, before the second run of the
        // probe repairs it.
        EXPECT_EQ(QFileInfo::exists(installed), !c.missingUntilReplayed);

        r = runProgram(probe, {QStringLiteral("finish-interrupted")});
        EXPECT_TRUE(r.out.contains(("interrupted update of " + installed).toUtf8())) << r.out.constData();
        EXPECT_EQ(versionAt(installed), QString::fromLatin1(c.version));
        EXPECT_TRUE(fileNames(journals).isEmpty());
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(',')).toStdString();
    }
}

// Without exchange and without interruption the journal comes and goes.
TEST_F(PlainInstaller, SwapWithoutExchangeLeavesNoJournal)
{
    SwapJournal::setExchangeAllowedForTesting(false);
    Platform::Error error;
    const bool ok = install(installed, true, &error);
    // The switch is static and would outlive this test. It is turned back before the first ASSERT,
    // which leaves the function at once when it fails.
    SwapJournal::setExchangeAllowedForTesting(true);
    ASSERT_TRUE(ok) << error.description().toStdString();
    EXPECT_EQ(versionAt(installed), QStringLiteral("1.1"));
    // The ten steps are the same as with an exchange, so progress does not depend on how the swap
    // is done.
    EXPECT_EQ(steps, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(fileNames(QZSUPlainInstaller::journalFolder()).isEmpty());
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(',')).toStdString();
}
