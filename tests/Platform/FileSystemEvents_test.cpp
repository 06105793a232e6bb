/*
 * The tests run a FileSystemEventStream on temporary folders and change the disk under it with
 * ordinary file operations. Each test sets its options before start(), and the event tests make
 * the changes they check after it. Those tests then run the event loop so that batches reach a
 * callback, which appends them to one list, and they judge the flags gathered there per path. The
 * last test delivers no events: it compares the inotify watches of the process before and after
 * start().
 */
#include "Platform/FileSystemEvents.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using Platform::FileSystemEvent;
using Platform::FileSystemEventStream;
namespace Flag = Platform::FSEventFlag;

namespace {

// The stream's callback holds this by reference, so it is declared before the stream and outlives
// it.
struct Collected {
    QList<FileSystemEvent> events;
    // Ors the flags of every event at exactly this path, so it makes no difference whether changes
    // arrive merged in one event or spread over several batches. 0 means that nothing was reported
    // there.
    quint32 flagsFor(const QString &path) const
    {
        quint32 f = 0;
        for (const FileSystemEvent &e : events)
            if (e.path == path) f |= e.flags;
        return f;
    }
};

} // namespace

TEST(FileSystemEvents, WatchesFoldersCreatedAfterTheStart)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("fse"));
    Collected got;
    FileSystemEventStream stream({dir}, 0.2, true, [&](const QList<FileSystemEvent> &batch) { got.events << batch; });
    ASSERT_TRUE(stream.start());

    // An inotify watch covers one folder, not those below it, so the file can be there before its
    // new folder is watched. It has to be reported all the same.
    QDir().mkpath(dir + QStringLiteral("/new/deeper"));
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/new/deeper/file"), "x"));
    const QString inner = dir + QStringLiteral("/new/deeper/file");
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return got.flagsFor(inner) != 0; }, 10000));
    // This is not waited for: the new folder's own event must have arrived by the time the file
    // inside it is reported.
    EXPECT_TRUE(got.flagsFor(dir + QStringLiteral("/new")) & Flag::ItemIsDir);

    // Changes inside the new folder after it is watched.
    got.events.clear();
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/new/deeper/second"), "x"));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return got.flagsFor(dir + QStringLiteral("/new/deeper/second")) != 0; }, 10000));
}

TEST(FileSystemEvents, FlagsNameTheKindOfChange)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("fse"));
    // Made before the stream starts, so that the changes under test are the rename, the removal
    // and the append to files already there.
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/old"), "x"));
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/gone"), "x"));
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/edit"), "x"));
    Collected got;
    FileSystemEventStream stream({dir}, 0.2, true, [&](const QList<FileSystemEvent> &batch) { got.events << batch; });
    ASSERT_TRUE(stream.start());

    ASSERT_TRUE(QFile::rename(dir + QStringLiteral("/old"), dir + QStringLiteral("/renamed")));
    ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/gone")));
    QFile edit(dir + QStringLiteral("/edit"));
    ASSERT_TRUE(edit.open(QIODevice::Append));
    edit.write("more");
    // QFile buffers what is written; closing it makes sure the text reaches the file, without
    // which there may be no change to wait for.
    edit.close();

    // Waits for the last change made; the checks below rely on the earlier ones having been
    // delivered by then.
    ASSERT_TRUE(TestSupport::runEventLoopUntil(
        [&] { return got.flagsFor(dir + QStringLiteral("/edit")) & Flag::ItemModified; }, 10000));
    // A rename is expected under both names, the one given up and the one taken.
    EXPECT_TRUE(got.flagsFor(dir + QStringLiteral("/old")) & Flag::ItemRenamed);
    EXPECT_TRUE(got.flagsFor(dir + QStringLiteral("/renamed")) & Flag::ItemRenamed);
    EXPECT_TRUE(got.flagsFor(dir + QStringLiteral("/gone")) & Flag::ItemRemoved);
    EXPECT_TRUE(got.flagsFor(dir + QStringLiteral("/edit")) & Flag::ItemIsFile);
}

TEST(FileSystemEvents, WatchRootReportsAMoveOfTheRootOrAFolderAboveIt)
{
    enum class Change { RenameRoot, RenameParent, RenameSibling, DeleteRoot, ChangeInside, FilesAbove };
    struct Case {
        Change change;
        // Whether RootChanged is expected at the root's original path.
        bool reported;
    };
    // With and without the folders below the root watched; a descriptor is held
    // open on the root, as the moved-application handler holds one.
    for (const bool contents : {true, false}) {
        for (const Case c : {Case{Change::RenameRoot, true}, Case{Change::RenameParent, true},
                             Case{Change::RenameSibling, false}, Case{Change::DeleteRoot, true},
                             Case{Change::ChangeInside, false}, Case{Change::FilesAbove, false}}) {
            const QString dir = TestSupport::makeTempDir(QStringLiteral("watchroot"));
            const QString parent = dir + QStringLiteral("/Applications");
            const QString root = parent + QStringLiteral("/Tool.app");
            QDir().mkpath(root + QStringLiteral("/Contents"));
            QDir().mkpath(parent + QStringLiteral("/Other.app"));
            // An open descriptor keeps a deleted folder's inode alive, so inotify does not
            // announce the deletion on the folder's own watch until the descriptor closes, which
            // is after the wait below. The deletion has to be noticed by other means.
            const int held = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            Collected got;
            FileSystemEventStream stream({root}, 0.05, false, [&](const QList<FileSystemEvent> &batch) { got.events << batch; });
            stream.setWatchRoot(true);
            stream.setContentsWatched(contents);
            ASSERT_TRUE(stream.start());
            switch (c.change) {
            case Change::RenameRoot: ASSERT_TRUE(QDir().rename(root, parent + QStringLiteral("/Moved.app"))); break;
            // The root keeps its own name here, but its path stops leading to it, which counts as
            // a change of the root.
            case Change::RenameParent: ASSERT_TRUE(QDir().rename(parent, dir + QStringLiteral("/Apps"))); break;
            case Change::RenameSibling:
                ASSERT_TRUE(QDir().rename(parent + QStringLiteral("/Other.app"), parent + QStringLiteral("/Else.app")));
                break;
            case Change::DeleteRoot: ASSERT_TRUE(QDir(root).removeRecursively()); break;
            case Change::ChangeInside: ASSERT_TRUE(TestSupport::writeFile(root + QStringLiteral("/Contents/x"), "x")); break;
            // The file comes and goes two levels above the root, beside the folder that leads to
            // it, so the root's path stays valid throughout.
            case Change::FilesAbove:
                ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/new"), "x"));
                ASSERT_TRUE(QFile::rename(dir + QStringLiteral("/new"), dir + QStringLiteral("/renamed")));
                ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/renamed")));
                break;
            }
            // Names the run by the change's position in the enum: "3 root only" is DeleteRoot
            // without the contents watched.
            const auto what = [&] { return std::to_string(int(c.change)) + (contents ? " with contents" : " root only"); };
            if (!c.reported) {
                // There is no event to wait for, so the loop runs for a fixed time to give a wrong
                // report the chance to arrive.
                TestSupport::runEventLoopFor(300);
                // Tests this one bit, as other flags at the root are allowed while the contents
                // are watched.
                EXPECT_EQ(got.flagsFor(root) & Flag::RootChanged, 0u) << what();
                // Without the contents watched nothing else is reported either.
                if (!contents) EXPECT_TRUE(got.events.isEmpty()) << what();
            } else {
                ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return got.flagsFor(root) != 0; }, 10000)) << what();
                // Compares the whole value: a root that moved or vanished carries no other flag.
                EXPECT_EQ(got.flagsFor(root), Flag::RootChanged) << what();
            }
            ::close(held);
        }
    }
}

// Watching a root with only its own changes asked for sets no watch below it,
// none on the file system's root folder, and none that wakes the program for
// files coming and going in the folders above it, but in the root's parent
// (where its deletion shows).
TEST(FileSystemEvents, OnlyTheRootsParentIsWatchedForItsEntries)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("watchonly"));
    const QString root = dir + QStringLiteral("/Applications/Tool.app");
    QDir().mkpath(root + QStringLiteral("/Contents/MacOS"));
    QDir().mkpath(root + QStringLiteral("/Contents/Resources"));
    // The watches are known by inode, not by path, so paths are turned into inodes to compare
    // them. A path that cannot be looked up gives 0.
    const auto inodeOf = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
    };
    const QList<TestSupport::InotifyWatch> before = TestSupport::inotifyWatches(::getpid());
    FileSystemEventStream stream({root}, 0.05, false, [](const QList<FileSystemEvent> &) {});
    stream.setWatchRoot(true);
    stream.setContentsWatched(false);
    ASSERT_TRUE(stream.start());
    QList<TestSupport::InotifyWatch> added = TestSupport::inotifyWatches(::getpid());
    // Takes out one entry for each watch that existed before, leaving those that appeared with
    // start().
    for (const TestSupport::InotifyWatch &w : before) added.removeOne(w);

    // These events can be raised by a folder's entries. IN_MOVE_SELF and IN_DELETE_SELF are left
    // out, so a watch that asks for just those gives 0 when masked and is not counted in
    // withEntries.
    constexpr quint32 kEntries = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_ACCESS | IN_OPEN
                                 | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
    QList<quint64> watched, withEntries;
    for (const TestSupport::InotifyWatch &w : added) {
        watched << w.inode;
        if (w.mask & kEntries) withEntries << w.inode;
    }
    EXPECT_TRUE(watched.contains(inodeOf(root)));
    // Renaming this folder would move the root too, so it needs a watch although it is not the
    // direct parent.
    EXPECT_TRUE(watched.contains(inodeOf(dir)));
    EXPECT_FALSE(watched.contains(inodeOf(QStringLiteral("/"))));
    EXPECT_FALSE(watched.contains(inodeOf(root + QStringLiteral("/Contents"))));
    // Equality asks for exactly one such watch, so the root's own watch must not ask for entry
    // events either.
    EXPECT_EQ(withEntries, QList<quint64>{inodeOf(dir + QStringLiteral("/Applications"))});
}
