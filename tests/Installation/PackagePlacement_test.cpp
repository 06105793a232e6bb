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
// folder is gone.
TEST_F(PackagePlacementTest, AReplacementCutShortIsPutBackByTheNextClearingInAnotherProcess)
{
    const QString installed = apps + QStringLiteral("/Foo.app");
    makeBundle(installed, "1.0");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The installer: it ends, as if killed, once the installed bundle is aside.
        SwapJournal::setExchangeAllowedForTesting(false);
        SwapJournal::setStepObserverForTesting([](SwapJournal::Step step) {
            if (step == SwapJournal::Step::InstalledMovedAside) ::_exit(7);
        });
        std::unique_ptr<CallerFiles::Staging> staging;
        if (!CallerPlaces::stage(targetPlace, QStringLiteral(".test-installer-"), &staging).allowed() || !staging->isValid()) ::_exit(2);
        makeBundle(staging->path() + QStringLiteral("/root-1/Foo.app"), "2.0");
        PackagePlacement placement(target.get(), Platform::macRoot(), rules(), goesOn, goesOn);
        const Platform::Descriptor unpacked(::openat(staging->folder(), "root-1", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QString why;
        if (!placement.check(unpacked.get(), location, &why)) ::_exit(3);
        placement.place(*staging, QStringLiteral("root-1"), location, &why);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 7);
    ASSERT_FALSE(QFileInfo::exists(installed));
    const QStringList lines = BundleSwap::clearWhatEndedToolsLeft();
    ASSERT_TRUE(QFileInfo::exists(installed)) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(versionOf(installed).contains("<string>1.0</string>"));
    EXPECT_TRUE(QDir(Platform::macRoot()).entryList({QStringLiteral(".test-installer-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QDir(BundleSwap::journalFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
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
