#include "Platform/FileSystemEvents.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using Platform::FileSystemEvent;
using Platform::FileSystemEventStream;
namespace Flag = Platform::FSEventFlag;

namespace {

struct Collected {
    QList<FileSystemEvent> events;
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

    QDir().mkpath(dir + QStringLiteral("/new/deeper"));
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/new/deeper/file"), "x"));
    const QString inner = dir + QStringLiteral("/new/deeper/file");
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return got.flagsFor(inner) != 0; }, 10000));
    EXPECT_TRUE(got.flagsFor(dir + QStringLiteral("/new")) & Flag::ItemIsDir);

    // Changes inside the new folder after it is watched.
    got.events.clear();
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/new/deeper/second"), "x"));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return got.flagsFor(dir + QStringLiteral("/new/deeper/second")) != 0; }, 10000));
}

TEST(FileSystemEvents, FlagsNameTheKindOfChange)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("fse"));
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
    edit.close();

    ASSERT_TRUE(TestSupport::runEventLoopUntil(
        [&] { return got.flagsFor(dir + QStringLiteral("/edit")) & Flag::ItemModified; }, 10000));
    EXPECT_TRUE(got.flagsFor(dir + QStringLiteral("/old")) & Flag::ItemRenamed);
    EXPECT_TRUE(got.flagsFor(dir + QStringLiteral("/renamed")) & Flag::ItemRenamed);
    EXPECT_TRUE(got.flagsFor(dir + QStringLiteral("/gone")) & Flag::ItemRemoved);
    EXPECT_TRUE(got.flagsFor(dir + QStringLiteral("/edit")) & Flag::ItemIsFile);
}

TEST(FileSystemEvents, WatchRootReportsAMoveOfTheRootOrAFolderAboveIt)
{
    enum class Change { RenameRoot, RenameParent, RenameSibling, DeleteRoot, ChangeInside };
    struct Case {
        Change change;
        bool reported;
    };
    for (const Case c : {Case{Change::RenameRoot, true}, Case{Change::RenameParent, true},
                         Case{Change::RenameSibling, false}, Case{Change::DeleteRoot, true},
                         Case{Change::ChangeInside, false}}) {
        const QString dir = TestSupport::makeTempDir(QStringLiteral("watchroot"));
        const QString parent = dir + QStringLiteral("/Applications");
        const QString root = parent + QStringLiteral("/Tool.app");
        QDir().mkpath(root + QStringLiteral("/Contents"));
        QDir().mkpath(parent + QStringLiteral("/Other.app"));
        Collected got;
        FileSystemEventStream stream({root}, 0.05, false, [&](const QList<FileSystemEvent> &batch) { got.events << batch; });
        stream.setWatchRoot(true);
        ASSERT_TRUE(stream.start());
        switch (c.change) {
        case Change::RenameRoot: ASSERT_TRUE(QDir().rename(root, parent + QStringLiteral("/Moved.app"))); break;
        case Change::RenameParent: ASSERT_TRUE(QDir().rename(parent, dir + QStringLiteral("/Apps"))); break;
        case Change::RenameSibling:
            ASSERT_TRUE(QDir().rename(parent + QStringLiteral("/Other.app"), parent + QStringLiteral("/Else.app")));
            break;
        case Change::DeleteRoot: ASSERT_TRUE(QDir(root).removeRecursively()); break;
        case Change::ChangeInside: ASSERT_TRUE(TestSupport::writeFile(root + QStringLiteral("/Contents/x"), "x")); break;
        }
        if (!c.reported) {
            TestSupport::runEventLoopFor(300);
            EXPECT_EQ(got.flagsFor(root) & Flag::RootChanged, 0u) << int(c.change);
            continue;
        }
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return got.flagsFor(root) != 0; }, 10000)) << int(c.change);
        EXPECT_EQ(got.flagsFor(root), Flag::RootChanged) << int(c.change);
    }
}
