// The file operations of the bundle swap.
#include "Installation/Unarchiving/QZSUFileManager.h"

#include "Platform/ExtendedAttributes.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using namespace InstallationTestSupport;
using Platform::ExtendedAttributes;

namespace {

// Uses lstat, so a symbolic link is described itself and not its target. The struct starts zeroed
// and the result of the call is dropped, so a path that does not exist reads as zeros: a check
// against owner 0 means something just for a path known to be there.
struct stat statOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Builds the sample bundle the tests share and returns its root. Below the root lie five entries:
// Contents, Info.plist, Link, MacOS and Tool. The size check on treeOf counts on that number, so
// an entry added here changes it.
QString makeTree(const QString &root)
{
    QDir().mkpath(root + QStringLiteral("/Contents/MacOS"));
    writeFile(root + QStringLiteral("/Contents/Info.plist"), "plist");
    writeFile(root + QStringLiteral("/Contents/MacOS/Tool"), "tool");
    // Owner bits alone, which is mode 0700. The access time test starts from this and expects 0755
    // afterwards.
    QFile::setPermissions(root + QStringLiteral("/Contents/MacOS/Tool"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The target is relative and resolves from Contents, so the link still leads into the bundle
    // after the bundle is moved or copied.
    QFile::link(QStringLiteral("MacOS/Tool"), root + QStringLiteral("/Contents/Link"));
    return root;
}

bool hasMark(const QString &path)
{
    // A negative size means the attribute is absent, so a mark with no content still counts as
    // present. Links are not followed: the answer is about the path itself.
    return ExtendedAttributes::size(path, QZSUFileManager::kQuarantineAttribute, nullptr, ExtendedAttributes::Links::DoNotFollow) >= 0;
}

void mark(const QString &path) { ExtendedAttributes::write(path, QZSUFileManager::kQuarantineAttribute, "0081;5f000000;Web;"); }

// A folder below /tmp that the user "nobody" may enter (the test's own
// temporary folders are private).
QString sharedFolder(const QString &name)
{
    // The process id keeps test runs going on at the same time out of each other's folder.
    const QString folder = QStringLiteral("/tmp/velkora-shared-%1-%2").arg(name).arg(::getpid());
    QDir(folder).removeRecursively();
    // The umask can narrow the mode of a new folder, so the mode is set outright afterwards;
    // without that, another user might not get in.
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    return folder;
}

} // namespace

// Three refused moves come first: a destination that exists, a destination whose parent is
// missing, and a source that is missing. The first expects code 516, the other two code 4.
TEST(QZSUFileManager, MoveChecksBeforeTouchingAnything)
{
    const QString dir = makeTempDir(QStringLiteral("move"));
    const QString app = makeTree(dir + QStringLiteral("/A.app"));
    QDir().mkpath(dir + QStringLiteral("/Taken.app"));
    QZSUFileManager fm;
    Platform::Error error;
    EXPECT_FALSE(fm.moveItemAtURL(app, dir + QStringLiteral("/Taken.app"), &error));
    EXPECT_TRUE(error.is(Platform::Error::kCocoaErrorDomain, 516));
    EXPECT_FALSE(fm.moveItemAtURL(app, dir + QStringLiteral("/missing/B.app"), &error));
    EXPECT_TRUE(error.is(Platform::Error::kCocoaErrorDomain, 4));
    EXPECT_FALSE(fm.moveItemAtURL(dir + QStringLiteral("/None.app"), dir + QStringLiteral("/B.app"), &error));
    EXPECT_TRUE(error.is(Platform::Error::kCocoaErrorDomain, 4));
    // After the refusals the source must still have its five entries, so no refused move may take
    // away part of it.
    EXPECT_EQ(treeOf(app).size(), 5);
    // The result does not depend on asking for the error.
    EXPECT_FALSE(fm.moveItemAtURL(app, dir + QStringLiteral("/Taken.app"), nullptr));

    // Read before the move, because the old path is gone afterwards. An equal inode at the new
    // path shows that the folder was renamed and not copied.
    const ino_t inode = statOf(app).st_ino;
    ASSERT_TRUE(fm.moveItemAtURL(app, dir + QStringLiteral("/B.app"), &error));
    EXPECT_EQ(statOf(dir + QStringLiteral("/B.app")).st_ino, inode);   // a rename on one volume
    EXPECT_FALSE(QFileInfo::exists(app));
}

TEST(QZSUFileManager, MoveAcrossVolumesCopiesWithMetadataThenRemoves)
{
    const QString dir = makeTempDir(QStringLiteral("across"));
    // /dev/shm is normally a memory file system of its own, which makes a rename from the
    // temporary folder impossible and forces the copying path.
    const QString other = QStringLiteral("/dev/shm/velkora-test-%1").arg(::getpid());
    QDir().mkpath(other);
    // On one device the move would be a plain rename and the test would prove nothing about
    // copying, so it is skipped.
    if (statOf(dir).st_dev == statOf(other).st_dev) GTEST_SKIP() << "no second volume";
    const QString app = makeTree(dir + QStringLiteral("/A.app"));
    const QString tool = app + QStringLiteral("/Contents/MacOS/Tool");
    ::chmod(QFile::encodeName(tool).constData(), 04750);
    // The first element is the access time, the second the modification time. The second,
    // 1100000000, is what the moved file must still show.
    const timespec old[2] = {{1000000000, 0}, {1100000000, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(tool).constData(), old, 0);
    QZSUFileManager fm;
    Platform::Error error;
    const QString moved = other + QStringLiteral("/A.app");
    ASSERT_TRUE(fm.moveItemAtURL(app, moved, &error)) << error.description().toStdString();
    EXPECT_FALSE(QFileInfo::exists(app));
    EXPECT_EQ(readFile(moved + QStringLiteral("/Contents/MacOS/Tool")), QByteArray("tool"));
    EXPECT_EQ(modeOf(moved + QStringLiteral("/Contents/MacOS/Tool")), 0750);   // no set-id bit on the copy
    EXPECT_EQ(statOf(moved + QStringLiteral("/Contents/MacOS/Tool")).st_mtim.tv_sec, 1100000000);
    // symLinkTarget gives an absolute path worked out from the link's own folder. A result below
    // the new root shows that the link was carried over as a link and does not point back to the
    // old bundle.
    EXPECT_EQ(QFileInfo(moved + QStringLiteral("/Contents/Link")).symLinkTarget(), moved + QStringLiteral("/Contents/MacOS/Tool"));
    // This folder is not inside the test's temporary folder, so it is removed by hand.
    QDir(other).removeRecursively();
}

TEST(QZSUFileManager, FailedCopyReturnsNoAndLeavesTheSource)
{
    // A named pipe inside the bundle is what makes the copy fail, after a start on a tree that is
    // otherwise ordinary.
    const QString dir = makeTempDir(QStringLiteral("copy"));
    const QString app = makeTree(dir + QStringLiteral("/A.app"));
    ::mkfifo(QFile::encodeName(app + QStringLiteral("/Contents/pipe")).constData(), 0644);
    QZSUFileManager fm;
    Platform::Error error;
    EXPECT_FALSE(fm.copyItemAtURL(app, dir + QStringLiteral("/B.app"), &error));
    EXPECT_EQ(error.domain(), Platform::Error::kOSStatusErrorDomain);
    // The message names the source of the copy, not the destination.
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Failed to copy file (%1)").arg(app));
    // Nothing may remain at the destination, not even the entries that could have been copied
    // before the pipe was met.
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/B.app")));
    EXPECT_TRUE(QFileInfo::exists(app + QStringLiteral("/Contents/Info.plist")));
}

// A copy never carries set-user-ID, set-group-ID or sticky bits; and a copy whose
// data cannot be written whole fails and leaves nothing behind.
TEST(QZSUFileManager, CopiesDropSpecialBitsAndAreWholeOrAbsent)
{
    const QString dir = makeTempDir(QStringLiteral("copy"));
    const QString app = makeTree(dir + QStringLiteral("/A.app"));
    ::chmod(QFile::encodeName(app + QStringLiteral("/Contents/MacOS/Tool")).constData(), 06750);
    ::chmod(QFile::encodeName(app + QStringLiteral("/Contents/MacOS")).constData(), 01755);
    QZSUFileManager fm;
    Platform::Error error;
    ASSERT_TRUE(fm.copyItemAtURL(app, dir + QStringLiteral("/B.app"), &error)) << error.description().toStdString();
    // The mask 07777 keeps the special bits in the comparison, so a surviving 06000 would show:
    // 06750 has to become 0750, and the folder's 01755 has to become 0755.
    EXPECT_EQ(statOf(dir + QStringLiteral("/B.app/Contents/MacOS/Tool")).st_mode & 07777, 0750u);
    EXPECT_EQ(statOf(dir + QStringLiteral("/B.app/Contents/MacOS")).st_mode & 07777, 0755u);

    // The 200000 bytes are written before the limit of 100000 is in force; under the limit the
    // sample file itself could not be made.
    writeFile(app + QStringLiteral("/Contents/Resources/Large.bin"), QByteArray(200000, 'x'));
    bool copied = true;
    {
        // The inner block ends the limit before the checks run, which is why the result is kept in
        // a variable declared outside it.
        FileSizeLimit limit(100000);
        // Without a working limit the copy would simply succeed, so the test stops here instead of
        // reporting a misleading failure.
        ASSERT_TRUE(limit.active());
        copied = fm.copyItemAtURL(app, dir + QStringLiteral("/C.app"), &error);
    }
    EXPECT_FALSE(copied);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/C.app")));
}

TEST(QZSUFileManager, OwnerAndGroupOfTheInstalledBundle)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs to give files to other users";
    const QString dir = makeTempDir(QStringLiteral("owner"));
    const QString installed = makeTree(dir + QStringLiteral("/Old/A.app"));
    const QString fresh = makeTree(dir + QStringLiteral("/New/A.app"));
    // The ids are plain numbers and need no matching accounts. They differ from those of the fresh
    // tree, which the test has just created as root.
    chownTree(installed, 1234, 2345);
    QZSUFileManager fm;
    ASSERT_TRUE(fm.changeOwnerAndGroupOfItemAtRootURL(fresh, installed, nullptr, false));
    // treeOf gives paths relative to the root, so each one is joined to the fresh bundle again.
    // The link is among them, and statOf reads its own owner.
    for (const QString &entry : treeOf(fresh)) {
        EXPECT_EQ(statOf(fresh + QLatin1Char('/') + entry).st_uid, 1234u) << entry.toStdString();
        EXPECT_EQ(statOf(fresh + QLatin1Char('/') + entry).st_gid, 2345u) << entry.toStdString();
    }
    // A root that already has them: nothing below is visited.
    ::lchown(QFile::encodeName(fresh + QStringLiteral("/Contents/Info.plist")).constData(), 0, 0);
    // Info.plist was just given back to root while the bundle's root still matches the installed
    // one. It staying at owner 0 shows that the call ended at the root.
    ASSERT_TRUE(fm.changeOwnerAndGroupOfItemAtRootURL(fresh, installed, nullptr, false));
    EXPECT_EQ(statOf(fresh + QStringLiteral("/Contents/Info.plist")).st_uid, 0u);
    // The link itself changes, not its target.
    EXPECT_EQ(statOf(fresh + QStringLiteral("/Contents/Link")).st_uid, 1234u);
}

// The last argument is true here, which makes single files take the owner, group and mode of their
// counterpart in the installed bundle, beyond the ids of its root.
TEST(QZSUFileManager, FileLevelFixesTakeOwnersButNeverSpecialBits)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs to give files to other users";
    const QString dir = makeTempDir(QStringLiteral("force"));
    const QString installed = makeTree(dir + QStringLiteral("/Old/SuperDuper!.app"));
    const QString fresh = makeTree(dir + QStringLiteral("/New/SuperDuper!.app"));
    chownTree(installed, 1234, 2345);
    // The order of the next steps matters: changing the owner of an executable file can clear its
    // set-user-ID bit, so the mode is set after the owner.
    const QString oldTool = installed + QStringLiteral("/Contents/MacOS/Tool");
    ::lchown(QFile::encodeName(oldTool).constData(), 0, 80);
    ::chmod(QFile::encodeName(oldTool).constData(), 04757);
    QZSUFileManager fm;
    ASSERT_TRUE(fm.changeOwnerAndGroupOfItemAtRootURL(fresh, installed, nullptr, true));
    const QString newTool = fresh + QStringLiteral("/Contents/MacOS/Tool");
    EXPECT_EQ(statOf(newTool).st_uid, 0u);
    EXPECT_EQ(statOf(newTool).st_gid, 80u);
    // Traced from the installed file: 04757 without the set-user-ID bit is 0757, and without write
    // for others 0755. The fresh file began at 0700.
    EXPECT_EQ(modeOf(newTool), 0755);   // neither the set-user-ID bit nor write for others
    // A file with no owner of its own in the installed bundle still gets the general one, 1234.
    EXPECT_EQ(statOf(fresh + QStringLiteral("/Contents/Info.plist")).st_uid, 1234u);
}

TEST(QZSUFileManager, AccessTimesMakeEverythingReadableAndKeepModificationTimes)
{
    const QString dir = makeTempDir(QStringLiteral("times"));
    const QString app = makeTree(dir + QStringLiteral("/A.app"));
    const QString plist = app + QStringLiteral("/Contents/Info.plist");
    ::chmod(QFile::encodeName(plist).constData(), 0600);
    ::chmod(QFile::encodeName(app + QStringLiteral("/Contents/MacOS")).constData(), 0700);
    // Both times lie far in the past, so a later value can be told from one that was kept.
    const timespec old[2] = {{1000000000, 0}, {1100000000, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(plist).constData(), old, 0);
    QZSUFileManager fm;
    ASSERT_TRUE(fm.updateAccessTimeOfItemAtRootURL(app, nullptr));
    EXPECT_EQ(modeOf(plist), 0644);
    EXPECT_EQ(modeOf(app + QStringLiteral("/Contents/MacOS")), 0755);
    // Tool goes from 0700 to 0755 while the plist goes from 0600 to 0644: execute is opened to the
    // others just where the owner had it.
    EXPECT_EQ(modeOf(app + QStringLiteral("/Contents/MacOS/Tool")), 0755);
    EXPECT_EQ(statOf(plist).st_mtim.tv_sec, 1100000000);
    // The access time began at 1000000000, so a value above 1100000000 can come neither from it
    // nor from the kept modification time.
    EXPECT_GT(statOf(plist).st_atim.tv_sec, 1100000000);

    // The counterpart that does move the modification time, on the same file whose old time was
    // just seen to survive.
    ASSERT_TRUE(fm.updateModificationAndAccessTimeOfItemAtURL(plist, nullptr));
    EXPECT_GT(statOf(plist).st_mtim.tv_sec, 1100000000);
    Platform::Error error;
    EXPECT_FALSE(fm.updateAccessTimeOfItemAtRootURL(dir + QStringLiteral("/none"), &error));
    EXPECT_TRUE(error.is(Platform::Error::kCocoaErrorDomain, 4));
}

TEST(QZSUFileManager, TemporaryFolderWithoutReplacementFolderCountsUp)
{
    const QString dir = makeTempDir(QStringLiteral("tmpfolder"));
    // Update and Update (2) are both taken, so the first free name in the count is Update (3).
    QDir().mkpath(dir + QStringLiteral("/Update"));
    QDir().mkpath(dir + QStringLiteral("/Update (2)"));
    const QByteArray home = qgetenv("HOME");
    // A home that is a file: the platform offers no item-replacement folder.
    writeFile(dir + QStringLiteral("/homefile"), "x");
    qputenv("HOME", QFile::encodeName(dir + QStringLiteral("/homefile")));
    QZSUFileManager fm;
    const QString made = fm.makeTemporaryDirectoryWithPreferredName(QStringLiteral("Update"), dir, nullptr);
    // The environment belongs to the whole process, so HOME is put back before the second call,
    // which needs a usable home, and before later tests.
    qputenv("HOME", home);
    EXPECT_EQ(made, dir + QStringLiteral("/Update (3)"));
    // With the platform's folder: a fresh one on the same volume.
    const QString replacement = fm.makeTemporaryDirectoryWithPreferredName(QStringLiteral("Update"), dir, nullptr);
    // An empty path would make QDir look at the current folder, so the checks below need a real
    // one.
    ASSERT_FALSE(replacement.isEmpty());
    // Update (3) exists by now, so counting up would give Update (4). Another name shows that the
    // platform's folder was used.
    EXPECT_NE(replacement, dir + QStringLiteral("/Update (4)"));
    EXPECT_EQ(statOf(replacement).st_dev, statOf(dir).st_dev);
    EXPECT_TRUE(QDir(replacement).isEmpty());
}

TEST(QZSUFileManager, FoldersAndRemoval)
{
    const QString dir = makeTempDir(QStringLiteral("folders"));
    QZSUFileManager fm;
    Platform::Error error;
    // The parent a does not exist yet: the method makes one level and does not fill in missing
    // parents.
    EXPECT_FALSE(fm.makeDirectoryAtURL(dir + QStringLiteral("/a/b"), &error));
    EXPECT_TRUE(error.is(Platform::Error::kCocoaErrorDomain, 4));
    ASSERT_TRUE(fm.makeDirectoryAtURL(dir + QStringLiteral("/a"), &error));
    // A folder that is already there is an error with code 516, not a quiet success.
    EXPECT_FALSE(fm.makeDirectoryAtURL(dir + QStringLiteral("/a"), &error));
    EXPECT_TRUE(error.is(Platform::Error::kCocoaErrorDomain, 516));
    // Removal of a tree removes links, never what they point to.
    const QString outside = dir + QStringLiteral("/keep.txt");
    writeFile(outside, "keep");
    makeTree(dir + QStringLiteral("/a/A.app"));
    QFile::link(outside, dir + QStringLiteral("/a/A.app/outside"));
    ASSERT_TRUE(fm.removeItemAtURL(dir + QStringLiteral("/a"), &error));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/a")));
    EXPECT_EQ(readFile(outside), QByteArray("keep"));
    // Removing a path that is already gone fails with code 4, so a caller can tell it from a
    // removal that did something.
    EXPECT_FALSE(fm.removeItemAtURL(dir + QStringLiteral("/a"), &error));
    EXPECT_TRUE(error.is(Platform::Error::kCocoaErrorDomain, 4));
}

TEST(QZSUFileManager, QuarantineReleaseGoesOnPastALockedFile)
{
    const QString dir = makeTempDir(QStringLiteral("quarantine"));
    const QString app = makeTree(dir + QStringLiteral("/A.app"));
    // Contents, MacOS and Link stay unmarked, so the release also has to get past entries that
    // have no mark to remove.
    for (const QString &entry : {QStringLiteral(""), QStringLiteral("/Contents/Info.plist"), QStringLiteral("/Contents/MacOS/Tool")})
        mark(app + entry);
    QZSUFileManager fm;
    ASSERT_TRUE(fm.releaseItemFromQuarantineAtRootURL(app, nullptr));
    EXPECT_FALSE(hasMark(app));
    EXPECT_FALSE(hasMark(app + QStringLiteral("/Contents/Info.plist")));
    EXPECT_FALSE(hasMark(app + QStringLiteral("/Contents/MacOS/Tool")));

    // The second half changes owners and starts a process as another user, which takes root. For
    // other users the test ends here with the first half checked.
    if (::geteuid() != 0) return;
    // Another user may not remove the mark of a file of root's: that file keeps
    // it, the others lose theirs, and the first failure is the answer.
    const QString shared = sharedFolder(QStringLiteral("quarantine"));
    const QString bundle = makeTree(shared + QStringLiteral("/B.app"));
    // 65534 is the user the probe runs as, so it owns the bundle except for the one file handed to
    // root next.
    chownTree(bundle, 65534, 65534);
    const QString locked = bundle + QStringLiteral("/Contents/Info.plist");
    ::lchown(QFile::encodeName(locked).constData(), 0, 0);
    for (const QString &path : {bundle, locked, bundle + QStringLiteral("/Contents/MacOS/Tool")}) mark(path);
    // The probe gets a home of its own that it may write to, since the home of root is normally
    // closed to it.
    QDir().mkpath(shared + QStringLiteral("/home/tmp"));
    chownTree(shared + QStringLiteral("/home"), 65534, 65534);
    // The release runs in a separate process, so this one keeps its root rights for the checks and
    // the clean-up.
    const ProcessResult r = runProbeAsNobody({QStringLiteral("quarantine"), bundle}, shared + QStringLiteral("/home"));
    // The probe prints the result and the error text. The path in it must be the locked file, and
    // trimmed drops the line end.
    EXPECT_EQ(QString::fromUtf8(r.out).trimmed(), QStringLiteral("NO Failed to remove file quarantine on %1.").arg(locked));
    EXPECT_TRUE(hasMark(locked));
    EXPECT_FALSE(hasMark(bundle));
    EXPECT_FALSE(hasMark(bundle + QStringLiteral("/Contents/MacOS/Tool")));
    QDir(shared).removeRecursively();
}
