// Placing what a package's components unpacked for a caller: what a failed
// package takes back, and in which order, and what an installer that ended in
// the middle of a replacement leaves for the next clearing to put back. The
// tests run as root, as CI does; the places lie below the test's Mac root.
#include "Installation/PrivilegedTools/PackagePlacement.h"

#include "Installation/PrivilegedTools/BundleSwap.h"
#include "Installation/PrivilegedTools/CallerFiles.h"
#include "Installation/PrivilegedTools/CallerPlaces.h"
#include "Installation/PrivilegedTools/SwapJournal.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

QString folderOf(const QString &path, mode_t mode = 0755)
{
    QDir().mkpath(path);
    ::chown(encoded(path).constData(), 0, 0);
    ::chmod(encoded(path).constData(), mode);
    return path;
}

void makeBundle(const QString &path, const QByteArray &version)
{
    folderOf(path + QStringLiteral("/Contents"));
    writeFile(path + QStringLiteral("/Contents/Info.plist"),
              "<plist><dict><key>CFBundleIdentifier</key><string>com.example.x</string><key>CFBundleVersion</key><string>" + version
                  + "</string></dict></plist>");
}

QByteArray versionOf(const QString &bundle) { return readFile(bundle + QStringLiteral("/Contents/Info.plist")); }

class PackagePlacementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "root places packages for callers only where root runs";
        ::chmod(encoded(QFileInfo(Platform::macRoot()).absolutePath()).constData(), 0711);
        folderOf(Platform::macRoot());
        folderOf(Platform::macPath(QStringLiteral("/Applications")));
        apps = folderOf(Platform::macPath(QStringLiteral("/Applications/")) + QString::number(++counter));
        location = apps.mid(Platform::macRoot().size());
        installFolders = {Platform::macPath(QStringLiteral("/Applications"))};
        target.reset(::open(encoded(Platform::macRoot()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(CallerPlaces::openOnTheWay(Platform::macRoot(), installFolders, &targetPlace).allowed());
    }

    // Root's staging folder in the target, as the installer makes it for a caller.
    std::unique_ptr<CallerFiles::Staging> stage()
    {
        std::unique_ptr<CallerFiles::Staging> staging;
        EXPECT_TRUE(CallerPlaces::stage(targetPlace, QStringLiteral(".test-installer-"), &staging).allowed());
        return staging;
    }

    PackagePlacement::Rules rules()
    {
        PackagePlacement::Rules r;
        r.forCaller = true;
        r.installFolders = installFolders;
        r.caller = 0;   // the installed bundles below are the caller's own
        return r;
    }

    static bool goesOn(QString *) { return true; }

    // An installer, in a process of its own, that replaces the installed
    // Foo.app ("1.0") in apps with the package's ("2.0") by two renames under
    // root's journal, for a caller or for the administrator, and ends, as if
    // killed, once the installed bundle is aside in its staging folder; that
    // staging folder's path, empty where it did not end so.
    QString cutShortReplacement(bool forCaller)
    {
        makeBundle(apps + QStringLiteral("/Foo.app"), "1.0");
        const pid_t child = ::fork();
        if (child < 0) return {};
        if (child == 0) {
            SwapJournal::setExchangeAllowedForTesting(false);
            SwapJournal::setStepObserverForTesting([](SwapJournal::Step step) {
                if (step == SwapJournal::Step::InstalledMovedAside) ::_exit(7);
            });
            std::unique_ptr<CallerFiles::Staging> staging;
            if (!CallerPlaces::stage(forCaller ? &targetPlace : nullptr, target.get(), QStringLiteral(".test-installer-"), &staging).allowed()
                || !staging->isValid())
                ::_exit(2);
            makeBundle(staging->path() + QStringLiteral("/root-1/Foo.app"), "2.0");
            PackagePlacement::Rules r = rules();
            r.forCaller = forCaller;
            PackagePlacement placement(target.get(), Platform::macRoot(), r, goesOn, goesOn);
            const Platform::Descriptor unpacked(::openat(staging->folder(), "root-1", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            QString why;
            if (!placement.check(unpacked.get(), location, &why)) ::_exit(3);
            placement.place(*staging, QStringLiteral("root-1"), location, &why);
            ::_exit(4);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 7) return {};
        const QStringList staged = QDir(Platform::macRoot()).entryList({QStringLiteral(".test-installer-*")}, QDir::Dirs | QDir::Hidden);
        return staged.size() == 1 ? Platform::macRoot() + QLatin1Char('/') + staged.first() : QString();
    }

    QString apps;
    QString location;   // apps, as an install location below the Mac root
    QStringList installFolders;
    Platform::Descriptor target;
    CallerPlaces::Place targetPlace;
    static int counter;
};

int PackagePlacementTest::counter = 0;

} // namespace

// A package that fails after a component was placed takes every step back,
// the last first: the bundle moved into folders made for its install location
// goes back to the staging folder before those folders go, so none of them
// is left behind.
TEST_F(PackagePlacementTest, ATakeBackGoesLastStepFirstSoTheFoldersMadeForALocationGo)
{
    const std::unique_ptr<CallerFiles::Staging> staging = stage();
    ASSERT_TRUE(staging && staging->isValid());
    makeBundle(staging->path() + QStringLiteral("/root-1/A.app"), "1.0");
    makeBundle(staging->path() + QStringLiteral("/root-2/B.app"), "1.0");
    const QString later = folderOf(apps + QStringLiteral("/Later"));
    PackagePlacement placement(target.get(), Platform::macRoot(), rules(), goesOn, goesOn);
    const Platform::Descriptor first(::openat(staging->folder(), "root-1", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Platform::Descriptor second(::openat(staging->folder(), "root-2", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QString why;
    ASSERT_TRUE(placement.check(first.get(), location + QStringLiteral("/New/Deeper"), &why)) << why.toStdString();
    ASSERT_TRUE(placement.check(second.get(), location + QStringLiteral("/Later"), &why)) << why.toStdString();
    ASSERT_TRUE(placement.place(*staging, QStringLiteral("root-1"), location + QStringLiteral("/New/Deeper"), &why)) << why.toStdString();
    ASSERT_TRUE(QFileInfo::exists(apps + QStringLiteral("/New/Deeper/A.app")));
    // The second component's place is no longer root's alone as it is written.
    ::chmod(encoded(later).constData(), 0775);
    EXPECT_FALSE(placement.place(*staging, QStringLiteral("root-2"), location + QStringLiteral("/Later"), &why));
    EXPECT_TRUE(why.contains(QLatin1String("others than root can change"))) << why.toStdString();
    placement.takeBack();
    EXPECT_FALSE(QFileInfo::exists(apps + QStringLiteral("/New")));
    EXPECT_TRUE(QFileInfo::exists(staging->path() + QStringLiteral("/root-1/A.app/Contents/Info.plist")));
    EXPECT_TRUE(QDir(later).isEmpty());
}

// Where the file system cannot exchange two items in one step, a package's
// bundle replaces an installed one by two renames under root's journal; an
// installer that ends between them (the installed bundle moved aside, the new
// one not yet in place) leaves a journal that the next clearing, in another
// process, follows: the installed bundle is back at its path, and the staging
// folder is gone. So for a caller's package and for the administrator's.
// A journal an earlier version wrote (the items' paths alone, as it was left
// by an update cut short before the program was updated) is followed too:
// left alone, the clearing would take the installed bundle with its staging.
void writeAsAnEarlierVersion(const QString &journals)
{
    for (const QString &name : QDir(journals).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(journals + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QVariantMap entry = Platform::plistFromData(file.readAll()).toMap();
        file.close();
        ASSERT_TRUE(entry.contains(QStringLiteral("installedFolder")));
        for (const QString &key : entry.keys())
            if (key.endsWith(QLatin1String("Folder")) || key.endsWith(QLatin1String("Identity"))) entry.remove(key);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_GT(file.write(Platform::plistToData(entry, Platform::PlistFormat::XML)), 0);
    }
}

TEST_F(PackagePlacementTest, AReplacementCutShortIsPutBackByTheNextClearingInAnotherProcess)
{
    for (const bool earlierJournal : {false, true})
    for (const bool forCaller : {true, false}) {
        SCOPED_TRACE(forCaller ? "a caller's package" : "the administrator's package");
        SCOPED_TRACE(earlierJournal ? "a journal of an earlier version" : "a journal");
        const QString installed = apps + QStringLiteral("/Foo.app");
        const QString staging = cutShortReplacement(forCaller);
        ASSERT_FALSE(staging.isEmpty());
        ASSERT_FALSE(QFileInfo::exists(installed));
        if (earlierJournal) writeAsAnEarlierVersion(BundleSwap::journalFolder());
        const QStringList lines = BundleSwap::clearWhatEndedToolsLeft();
        ASSERT_TRUE(QFileInfo::exists(installed)) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(versionOf(installed).contains("<string>1.0</string>"));
        EXPECT_TRUE(lines.contains(QStringLiteral("interrupted update of %1: put the installed bundle back at %1").arg(installed)))
            << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(staging));
        EXPECT_TRUE(QDir(BundleSwap::journalFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QDir(installed).removeRecursively();
    }
}

// A journal left by an installer cut short names the folders of the swap's
// items as they were then. A folder on that way that is another since (a link
// put in its place to a folder of root's holding items of the journalled
// names, or such a folder itself) leads the clearing nowhere: it renames
// nothing (neither into the other folder nor out of it), keeps the journal and
// says so, for a caller's package and for the administrator's. With the folder
// back in its place, the next clearing follows the journal.
TEST_F(PackagePlacementTest, AJournalWhoseWayHasALinkSinceRenamesNothingThroughIt)
{
    const struct {
        const char *name;
        bool staging;   // the staging folder is replaced, else the installed bundle's folder
        bool link;      // by a link to the other folder, else by the other folder itself
        bool earlierJournal;   // the journal as an earlier version wrote it (paths alone)
    } ways[] = {
        {"a link in place of the installed bundle's folder", false, true, false},
        {"a link in place of the staging folder", true, true, false},
        {"another folder in place of the staging folder", true, false, false},
        {"a link in place of the installed bundle's folder, an earlier journal", false, true, true},
        {"a link in place of the staging folder, an earlier journal", true, true, true},
    };
    for (const bool forCaller : {true, false}) {
        for (const auto &way : ways) {
            SCOPED_TRACE(forCaller ? "a caller's package" : "the administrator's package");
            SCOPED_TRACE(way.name);
            const QString installed = apps + QStringLiteral("/Foo.app");
            const QString staging = cutShortReplacement(forCaller);
            ASSERT_FALSE(staging.isEmpty());
            const QString journals = BundleSwap::journalFolder();
            if (way.earlierJournal) writeAsAnEarlierVersion(journals);
            const QStringList journal = fileNames(journals);
            ASSERT_EQ(journal.size(), 1);
            // The other folder holds what the journal names in the folder it stands for.
            const QString replaced = way.staging ? staging : apps;
            const QString recordedFolder = QFileInfo(replaced).canonicalFilePath();
            const QString other = folderOf(apps + QStringLiteral("-other"));
            if (way.staging) {
                makeBundle(other + QStringLiteral("/aside-1"), "other aside");
                makeBundle(other + QStringLiteral("/root-1/Foo.app"), "other new");
            }
            const QStringList othersItems = QDir(other).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            ASSERT_EQ(::rename(encoded(replaced).constData(), encoded(replaced + QStringLiteral("-moved")).constData()), 0);
            if (way.link) ASSERT_TRUE(QFile::link(other, replaced));
            else ASSERT_EQ(::rename(encoded(other).constData(), encoded(replaced).constData()), 0);
            const QString seen = way.link ? other : replaced;

            const QStringList lines = BundleSwap::clearWhatEndedToolsLeft();
            const std::string said = lines.join(QLatin1Char('\n')).toStdString();
            EXPECT_FALSE(QFileInfo::exists(installed)) << said;
            EXPECT_EQ(QDir(seen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), othersItems) << said;
            if (way.staging) {
                EXPECT_TRUE(versionOf(seen + QStringLiteral("/aside-1")).contains("other aside"));
                EXPECT_TRUE(versionOf(seen + QStringLiteral("/root-1/Foo.app")).contains("other new"));
            }
            EXPECT_EQ(fileNames(journals), journal);
            EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("interrupted update of %1: left its journal: %2 cannot be reached")
                                                                  .arg(installed, recordedFolder)))
                << said;

            // The folder back: the journal is followed. The staging folder that
            // holds the bundle moved aside stayed while its journal did (a
            // journal of an earlier version does not say which folder that is:
            // there it went, and nothing is left to put back).
            if (way.link) ASSERT_TRUE(QFile::remove(replaced));
            else ASSERT_EQ(::rename(encoded(replaced).constData(), encoded(other).constData()), 0);
            ASSERT_EQ(::rename(encoded(replaced + QStringLiteral("-moved")).constData(), encoded(replaced).constData()), 0);
            const QStringList again = BundleSwap::clearWhatEndedToolsLeft();
            EXPECT_TRUE(fileNames(journals).isEmpty()) << again.join(QLatin1Char('\n')).toStdString();
            if (way.staging || !way.earlierJournal) {
                EXPECT_TRUE(versionOf(installed).contains("<string>1.0</string>")) << again.join(QLatin1Char('\n')).toStdString();
            }
            QDir(installed).removeRecursively();
            QDir(other).removeRecursively();
            QDir(staging).removeRecursively();
        }
    }
}

// The quarantine mark asked away goes from root's own staged copy of the bundle
// the package places at the asked path, just before it is placed: placed over
// an installed bundle that carries the mark too, the placed bundle carries
// none (nor anything in it), while the bundle it replaced keeps its own, as the
// take-back that puts it in its place again shows.
TEST_F(PackagePlacementTest, TheQuarantineMarkGoesFromTheStagedCopyPlacedAtTheAskedPath)
{
    const auto marked = [](const QString &path) {
        char value[16];
        return ::lgetxattr(encoded(path).constData(), BundleSwap::kQuarantineAttribute, value, sizeof value) > 0;
    };
    const auto mark = [](const QString &path) {
        return ::lsetxattr(encoded(path).constData(), BundleSwap::kQuarantineAttribute, "0081;x", 6, 0) == 0;
    };
    const QString installed = apps + QStringLiteral("/Foo.app");
    makeBundle(installed, "1.0");
    ASSERT_TRUE(mark(installed));
    ASSERT_TRUE(mark(installed + QStringLiteral("/Contents/Info.plist")));
    const std::unique_ptr<CallerFiles::Staging> staging = stage();
    ASSERT_TRUE(staging && staging->isValid());
    const QString staged = staging->path() + QStringLiteral("/root-1/Foo.app");
    makeBundle(staged, "2.0");
    ASSERT_TRUE(mark(staged));
    ASSERT_TRUE(mark(staged + QStringLiteral("/Contents/Info.plist")));
    PackagePlacement::Rules r = rules();
    r.removeQuarantineAt = installed;
    PackagePlacement placement(target.get(), Platform::macRoot(), r, goesOn, goesOn);
    const Platform::Descriptor unpacked(::openat(staging->folder(), "root-1", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QString why;
    ASSERT_TRUE(placement.check(unpacked.get(), location, &why)) << why.toStdString();
    ASSERT_TRUE(placement.place(*staging, QStringLiteral("root-1"), location, &why)) << why.toStdString();
    ASSERT_TRUE(versionOf(installed).contains("<string>2.0</string>"));
    EXPECT_FALSE(marked(installed));
    EXPECT_FALSE(marked(installed + QStringLiteral("/Contents/Info.plist")));
    placement.takeBack();
    ASSERT_TRUE(versionOf(installed).contains("<string>1.0</string>"));
    EXPECT_TRUE(marked(installed));
    EXPECT_TRUE(marked(installed + QStringLiteral("/Contents/Info.plist")));
}
