// Work on items through the descriptors of their folders: opening beneath a folder
// without following links (in one call, and one name at a time where the system
// has no such call), and a tree copy that takes only one user's items.
#include "Platform/FileCopy.h"
#include "Platform/FolderDescriptors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

bool sameFile(int fd, const QString &path)
{
    struct stat opened;
    struct stat named;
    return ::fstat(fd, &opened) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0
           && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

TEST(FolderDescriptors, OpensBeneathAFolderOnlyThroughRealFolders)
{
    const QString dir = makeTempDir(QStringLiteral("beneath"));
    const QString top = dir + QStringLiteral("/top");
    QDir().mkpath(top + QStringLiteral("/a/b"));
    QDir().mkpath(dir + QStringLiteral("/outside"));
    writeFile(top + QStringLiteral("/a/b/file"), "inside");
    writeFile(dir + QStringLiteral("/outside/file"), "outside");
    ASSERT_TRUE(QFile::link(QStringLiteral("b"), top + QStringLiteral("/a/inner")));
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/outside"), top + QStringLiteral("/a/out")));
    ASSERT_TRUE(QFile::link(QStringLiteral("a"), top + QStringLiteral("/linked")));
    ASSERT_TRUE(QFile::link(QStringLiteral("b/file"), top + QStringLiteral("/a/final")));
    const Platform::Descriptor folder(::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.isOpen());

    using Platform::LinksOnTheWay;
    struct Case {
        const char *path;
        LinksOnTheWay links;
        const char *opens;   // the file it opens in one call, or nothing
        bool opensNameByName;  // one name at a time, a link is never followed
    };
    const Case cases[] = {
        {"a/b/file", LinksOnTheWay::Refused, "a/b/file", true},
        {"./a//b/file", LinksOnTheWay::Refused, "a/b/file", true},
        {"linked/b/file", LinksOnTheWay::Refused, nullptr, false},
        {"a/inner/file", LinksOnTheWay::Refused, nullptr, false},
        {"a/final", LinksOnTheWay::Refused, nullptr, false},
        {"a/inner/file", LinksOnTheWay::StayingInside, "a/b/file", false},
        {"a/final", LinksOnTheWay::StayingInside, "a/b/file", false},
        {"a/out/file", LinksOnTheWay::StayingInside, nullptr, false},
        {"a/../a/b/file", LinksOnTheWay::StayingInside, nullptr, false},
        {"../outside/file", LinksOnTheWay::StayingInside, nullptr, false},
        {"/etc/passwd", LinksOnTheWay::StayingInside, nullptr, false},
    };
    for (const bool oneCall : {true, false}) {
        Platform::setOneCallResolutionAllowedForTesting(oneCall);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.path) + (oneCall ? " in one call" : " name by name"));
            const Platform::Descriptor opened(Platform::openBeneath(folder.get(), QString::fromLatin1(c.path), O_RDONLY, c.links));
            const bool expected = oneCall ? c.opens != nullptr : c.opensNameByName;
            ASSERT_EQ(opened.isOpen(), expected);
            if (expected) {
                EXPECT_TRUE(sameFile(opened.get(), top + QLatin1Char('/') + QString::fromLatin1(c.opens ? c.opens : c.path)));
            } else {
                EXPECT_TRUE(errno == ELOOP || errno == EXDEV) << std::strerror(errno);
            }
        }
    }
    Platform::setOneCallResolutionAllowedForTesting(true);
}

// A reference is the item itself, opened without reading it: a file nobody may
// read opens, and a final link is refused as openBeneath refuses it.
TEST(FolderDescriptors, AnItemReferenceOpensAnUnreadableItemButNoFinalLink)
{
    const QString dir = makeTempDir(QStringLiteral("reference"));
    QDir().mkpath(dir + QStringLiteral("/folder"));
    writeFile(dir + QStringLiteral("/folder/locked"), "x");
    ASSERT_EQ(::chmod(QFile::encodeName(dir + QStringLiteral("/folder/locked")).constData(), 0), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("folder/locked"), dir + QStringLiteral("/link")));
    const Platform::Descriptor top(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(top.isOpen());
    for (const char *name : {"folder/locked", "folder"}) {
        const Platform::Descriptor reference(Platform::openItemReferenceBeneath(top.get(), QString::fromLatin1(name)));
        ASSERT_TRUE(reference.isOpen()) << name << ": " << std::strerror(errno);
        EXPECT_TRUE(sameFile(reference.get(), dir + QLatin1Char('/') + QLatin1String(name))) << name;
    }
    const Platform::Descriptor link(Platform::openItemReferenceBeneath(top.get(), QStringLiteral("link")));
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(errno, ELOOP);
}

// A rename in each mode, between two folders' descriptors and between paths
// from the working folder alike: only the replacing one takes a name that is in
// use (a link to nothing uses it too), and a refused or failed rename leaves both
// items as they were.
TEST(FolderDescriptors, RenamesReplaceRefuseOrExchangeAsAsked)
{
    using Platform::RenameMode;
    struct Case {
        const char *name;
        RenameMode mode;
        const char *target;     // what is at the new name before: a file's text, "->" a dangling link, or nothing
        int error;
        const char *fromAfter;  // the text at the old name afterwards, or nothing there
        const char *toAfter;    // the text (or "->" the link) at the new name afterwards
    };
    const Case cases[] = {
        {"replacing a file", RenameMode::Replace, "old", 0, nullptr, "new"},
        {"not replacing: a free name", RenameMode::NoReplace, nullptr, 0, nullptr, "new"},
        {"not replacing: a file", RenameMode::NoReplace, "old", EEXIST, "new", "old"},
        {"not replacing: a link to nothing", RenameMode::NoReplace, "->", EEXIST, "new", "->"},
        {"exchanging two files", RenameMode::Exchange, "old", 0, "old", "new"},
        {"exchanging with nothing", RenameMode::Exchange, nullptr, ENOENT, "new", nullptr},
    };
    const auto contentOf = [](const QString &path) -> QByteArray {
        if (QFileInfo(path).isSymLink()) return "->";
        return QFileInfo::exists(path) ? readFile(path) : QByteArray();
    };
    for (const bool throughFolders : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (throughFolders ? " between folders" : " between paths"));
            const QString dir = makeTempDir(QStringLiteral("rename"));
            QDir().mkpath(dir + QStringLiteral("/a"));
            QDir().mkpath(dir + QStringLiteral("/b"));
            const QString from = dir + QStringLiteral("/a/item");
            const QString to = dir + QStringLiteral("/b/item");
            ASSERT_TRUE(writeFile(from, "new"));
            if (c.target && QByteArray(c.target) == "->") ASSERT_TRUE(QFile::link(dir + QStringLiteral("/gone"), to));
            else if (c.target) ASSERT_TRUE(writeFile(to, c.target));
            int error = -1;
            if (throughFolders) {
                const Platform::Descriptor a(::open(QFile::encodeName(dir + QStringLiteral("/a")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                const Platform::Descriptor b(::open(QFile::encodeName(dir + QStringLiteral("/b")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                error = Platform::renameAt(a.get(), QStringLiteral("item"), b.get(), QStringLiteral("item"), c.mode);
            } else {
                error = Platform::renameAt(AT_FDCWD, from, AT_FDCWD, to, c.mode);
            }
            EXPECT_EQ(error, c.error) << std::strerror(error);
            EXPECT_EQ(contentOf(from), QByteArray(c.fromAfter));
            EXPECT_EQ(contentOf(to), QByteArray(c.toAfter));
        }
    }
}

// A copy held to one user's items fails at an item of another user, whatever
// its name showed before, and leaves nothing behind.
TEST(FolderDescriptors, ACopyOfOneUsersItemsStopsAtAnotherUsersItem)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives items to other users";
    constexpr uid_t kNobody = 65534;
    const QString dir = makeTempDir(QStringLiteral("owned"));
    const QString tree = dir + QStringLiteral("/Foo.app");
    QDir().mkpath(tree + QStringLiteral("/Contents/Resources"));
    writeFile(tree + QStringLiteral("/Contents/Info.plist"), "plist");
    writeFile(tree + QStringLiteral("/Contents/Resources/data"), "data");
    const auto giveAll = [&](uid_t user) {
        for (const QString &item : {tree, tree + QStringLiteral("/Contents"), tree + QStringLiteral("/Contents/Resources"),
                                    tree + QStringLiteral("/Contents/Info.plist"), tree + QStringLiteral("/Contents/Resources/data")})
            ASSERT_EQ(::lchown(QFile::encodeName(item).constData(), user, user), 0);
    };
    const Platform::Descriptor folder(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    giveAll(kNobody);
    Platform::CopyRules nobodys;
    nobodys.owner = kNobody;
    EXPECT_EQ(Platform::copyItemWithMetadataAt(folder.get(), QStringLiteral("Foo.app"), folder.get(), QStringLiteral("Copy.app"), nobodys), 0);
    EXPECT_EQ(readFile(dir + QStringLiteral("/Copy.app/Contents/Resources/data")), QByteArray("data"));
    ASSERT_EQ(Platform::removeItemTreeAt(folder.get(), QStringLiteral("Copy.app")), 0);

    ASSERT_EQ(::lchown(QFile::encodeName(tree + QStringLiteral("/Contents/Resources/data")).constData(), 0, 0), 0);
    EXPECT_EQ(Platform::copyItemWithMetadataAt(folder.get(), QStringLiteral("Foo.app"), folder.get(), QStringLiteral("Copy.app"), nobodys), EPERM);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/Copy.app")));
}

// A tree root unpacked holds nothing but files, folders and links whose targets,
// followed link by link, stay inside it: a link that climbs out through another
// link is found as well as a plain one, and a pipe at any depth.
TEST(FolderDescriptors, ATreeHoldsOnlyFilesFoldersAndLinksThatStayInside)
{
    struct Case {
        const char *name;
        QList<QPair<QByteArray, QByteArray>> links;   // link, target (below the tree)
        bool pipe;
        const char *found;                      // the item the check names; nullptr: none
    };
    const Case cases[] = {
        {"links inside, one through another", {{"Contents/Current", "Versions/A"}, {"Contents/Plist", "Current/../../Info.plist"}}, false, nullptr},
        {"a link to a missing item inside", {{"Contents/Later", "Versions/B/file"}}, false, nullptr},
        {"a link out, from deep inside", {{"Contents/Versions/A/out", "../../../../Other"}}, false, "Tree/Contents/Versions/A/out"},
        {"an absolute link", {{"Contents/abs", "/etc/passwd"}}, false, "Tree/Contents/abs"},
        {"a link out through another link",
         {{"Contents/up", ".."}, {"Contents/x", "up/../secret"}}, false, "Tree/Contents/x"},
        {"a pipe", {}, true, "Tree/Contents/Versions/A/pipe"},
        // Looked up as the text its bytes decode to, "\xff" would be a missing
        // folder, and the climb out of the tree would seem to stay inside.
        {"a link out through a link whose name is not UTF-8",
         {{"Contents/Versions/A/\xff", "../../.."}, {"Contents/Versions/A/x", "\xff/../../../../secret"}}, false,
         "Tree/Contents/Versions/A/"},
        {"a link whose target is not UTF-8", {{"Contents/x", "Versions/\xff"}}, false, "Tree/Contents/x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = makeTempDir(QStringLiteral("contents"));
        const QString tree = dir + QStringLiteral("/Tree");
        QDir().mkpath(tree + QStringLiteral("/Contents/Versions/A"));
        writeFile(tree + QStringLiteral("/Info.plist"), "<plist/>");
        writeFile(dir + QStringLiteral("/secret"), "outside");
        for (const auto &[link, target] : c.links)
            ASSERT_EQ(::symlink(target.constData(), (QFile::encodeName(tree + QLatin1Char('/')) + link).constData()), 0);
        if (c.pipe) { ASSERT_EQ(::mkfifo(QFile::encodeName(tree + QStringLiteral("/Contents/Versions/A/pipe")).constData(), 0644), 0); }
        const Platform::Descriptor folder(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QString why;
        EXPECT_EQ(Platform::holdsOnlyFilesFoldersAndInnerLinks(folder.get(), QStringLiteral("Tree"), &why), c.found == nullptr) << why.toStdString();
        // A found item, or any item of a found folder (given with its "/").
        const QString found = QString::fromLatin1(c.found);
        if (c.found) { EXPECT_TRUE(why.startsWith(found.endsWith(QLatin1Char('/')) ? found : found + QLatin1Char(':'))) << why.toStdString(); }
    }
}

// A walk reaches every item by its name, or ends: a name that is not UTF-8 text,
// beside the name its text encodes to, ends the walk instead of visiting the
// other item twice and this one never.
TEST(FolderDescriptors, AWalkEndsAtANameThatIsNotUtf8)
{
    const QString dir = makeTempDir(QStringLiteral("walk"));
    QDir().mkpath(dir + QStringLiteral("/Tree"));
    const QByteArray tree = QFile::encodeName(dir + QStringLiteral("/Tree/"));
    ASSERT_EQ(::mkdir((tree + "\xff").constData(), 0777), 0);
    ASSERT_EQ(::mkdir((tree + "\xEF\xBF\xBD").constData(), 0755), 0);
    const Platform::Descriptor folder(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QStringList visited;
    const int result = Platform::visitTreeAt(folder.get(), QStringLiteral("Tree"), [&](int, const QString &name, const struct stat &) {
        visited << name;
        return 0;
    });
    EXPECT_EQ(result, EILSEQ) << visited.join(QLatin1Char(' ')).toStdString();
    EXPECT_LE(visited.count(QString(QChar(0xFFFD))), 1) << visited.join(QLatin1Char(' ')).toStdString();
}

// A walk tells every item's depth below the named one, each folder before what
// it holds.
TEST(FolderDescriptors, AWalkTellsTheDepthOfEveryItem)
{
    const QString dir = makeTempDir(QStringLiteral("walk-depth"));
    QDir().mkpath(dir + QStringLiteral("/Tree/a/b/c"));
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/Tree/a/file"), "x"));
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/Tree/a/b/c/file"), "x"));
    const Platform::Descriptor folder(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QStringList visited;
    EXPECT_EQ(Platform::visitTreeWithDepthAt(folder.get(), QStringLiteral("Tree"),
                                             [&](int, const QString &name, const struct stat &, int depth) {
                                                 visited << QStringLiteral("%1:%2").arg(name).arg(depth);
                                                 return 0;
                                             }),
              0);
    visited.sort();
    EXPECT_EQ(visited, (QStringList{QStringLiteral("Tree:0"), QStringLiteral("a:1"), QStringLiteral("b:2"), QStringLiteral("c:3"),
                                    QStringLiteral("file:2"), QStringLiteral("file:4")}));
}

// A link deep in a tree of long names, whose way the system cannot look up in
// one path (longer than PATH_MAX), is not taken for a folder: a link that
// climbs out of the tree through another link there is found.
TEST(FolderDescriptors, ALinkOutOfADeepTreeOfLongNamesIsFound)
{
    const QString dir = makeTempDir(QStringLiteral("long-names"));
    QDir().mkpath(dir + QStringLiteral("/Tree"));
    const QByteArray tree = QFile::encodeName(dir + QStringLiteral("/Tree"));
    const Platform::Descriptor top(::open(tree.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const QByteArray name(250, 'n');
    constexpr int kLevels = 20;   // 20 × 251 bytes: past PATH_MAX
    Platform::Descriptor at(::dup(top.get()));
    for (int level = 0; level < kLevels; ++level) {
        ASSERT_EQ(::mkdirat(at.get(), name.constData(), 0755), 0);
        at.reset(::openat(at.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(at.isOpen());
    }
    // "up" leads back to the top of the tree; "out" through it to the folder above.
    QByteArray up;
    for (int level = 0; level < kLevels; ++level) up += "../";
    ASSERT_EQ(::symlinkat(up.constData(), at.get(), "up"), 0);
    const Platform::Descriptor folder(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QString why;
    EXPECT_TRUE(Platform::holdsOnlyFilesFoldersAndInnerLinks(folder.get(), QStringLiteral("Tree"), &why)) << why.toStdString();
    ASSERT_EQ(::symlinkat("up/..", at.get(), "out"), 0);
    EXPECT_FALSE(Platform::holdsOnlyFilesFoldersAndInnerLinks(folder.get(), QStringLiteral("Tree"), &why));
    EXPECT_TRUE(why.endsWith(QStringLiteral("/out: a link that leads outside"))) << why.toStdString();
}

// A walk and the check of a tree's contents go down to folders kTreeDepthLimit
// deep and look into none deeper: the walk ends with ELOOP at a folder one
// deeper (which the visitor has seen, unopened), and the check says so,
// naming the bound.
TEST(FolderDescriptors, WalksGoNoDeeperThanTheTreeDepthLimit)
{
    if (!allowDescriptors(2 * Platform::kTreeDepthLimit + 256)) GTEST_SKIP() << "too few descriptors for a walk this deep";
    for (const int levels : {Platform::kTreeDepthLimit, Platform::kTreeDepthLimit + 1}) {
        SCOPED_TRACE(levels);
        const bool fits = levels <= Platform::kTreeDepthLimit;
        const QString dir = makeTempDir(QStringLiteral("walk-bound"));
        ASSERT_TRUE(makeChain(dir, QStringLiteral("Tree"), levels));
        const Platform::Descriptor folder(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int deepest = -1;
        EXPECT_EQ(Platform::visitTreeWithDepthAt(folder.get(), QStringLiteral("Tree"),
                                                 [&](int, const QString &, const struct stat &, int depth) {
                                                     deepest = qMax(deepest, depth);
                                                     return 0;
                                                 }),
                  fits ? 0 : ELOOP);
        EXPECT_EQ(deepest, levels);
        int visited = 0;
        EXPECT_EQ(Platform::visitTreeAt(folder.get(), QStringLiteral("Tree"), [&](int, const QString &, const struct stat &) {
            ++visited;
            return 0;
        }), fits ? 0 : ELOOP);
        EXPECT_EQ(visited, levels + 1);
        QString why;
        EXPECT_EQ(Platform::holdsOnlyFilesFoldersAndInnerLinks(folder.get(), QStringLiteral("Tree"), &why), fits) << why.toStdString();
        if (!fits) {
            EXPECT_TRUE(why.startsWith(QStringLiteral("Tree/d/d/"))) << why.left(40).toStdString();
            EXPECT_TRUE(why.endsWith(QStringLiteral("/d: folders nested more than %1 deep").arg(Platform::kTreeDepthLimit))) << why.right(80).toStdString();
            EXPECT_EQ(why.count(QStringLiteral("/d")), levels);
        }
        EXPECT_EQ(Platform::removeItemTreeAt(folder.get(), QStringLiteral("Tree")), 0);
    }
}

// Root's own folders are opened from "/" one name at a time: a link on the way
// or as the folder, a folder others than its owner may write, or one of
// another user, refuses the folder before anything is made in or through it; a
// sticky folder others may write passes on the way, but is refused as the
// folder itself; missing folders are made, the running user's, 0755 on the
// way and the mode asked for at the end, whatever the umask.
TEST(FolderDescriptors, ControlledFoldersAreReachedAndMadeOnlyThroughControlledFolders)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives folders to other users";
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char *name;
        std::function<void(const QString &base)> layout;
        const char *path;       // below the base
        const char *refused;    // the end of the reason, naming the folder at fault below the base; nullptr: opened
        const char *unmade;     // what must not have been made (below the base)
    };
    const auto folder = [](const QString &path, mode_t mode, uid_t owner = 0) {
        QDir().mkpath(path);
        ::chown(QFile::encodeName(path).constData(), owner, owner);
        ::chmod(QFile::encodeName(path).constData(), mode);
    };
    const Case cases[] = {
        {"missing folders", {}, "a/b/c", nullptr, nullptr},
        {"an existing folder", [&](const QString &base) { folder(base + QStringLiteral("/a/b/c"), 0750); }, "a/b/c", nullptr, nullptr},
        {"a link on the way",
         [&](const QString &base) {
             folder(base + QStringLiteral("/real"), 0755);
             QFile::link(base + QStringLiteral("/real"), base + QStringLiteral("/a"));
         },
         "a/b/c", "/a: a link", "real/b"},
        {"a link as the folder",
         [&](const QString &base) {
             folder(base + QStringLiteral("/a/real"), 0755);
             QFile::link(QStringLiteral("real"), base + QStringLiteral("/a/b"));
         },
         "a/b", "/a/b: a link", nullptr},
        {"a group-writable parent", [&](const QString &base) { folder(base + QStringLiteral("/a"), 0775); }, "a/b/c",
         "/a: others than its owner may change it", "a/b"},
        {"another user's parent", [&](const QString &base) { folder(base + QStringLiteral("/a"), 0755, kNobody); }, "a/b/c",
         "/a: it belongs to another user", "a/b"},
        {"a sticky parent on the way", [&](const QString &base) { folder(base + QStringLiteral("/a"), 01777); }, "a/b/c", nullptr,
         nullptr},
        {"a sticky folder as the folder", [&](const QString &base) { folder(base + QStringLiteral("/a/b/c"), 01777); }, "a/b/c",
         "/a/b/c: others than its owner may change it", nullptr},
        {"a file on the way", [&](const QString &base) { writeFile(base + QStringLiteral("/a"), "x"); }, "a/b/c",
         "/a: Not a directory", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = makeTempDir(QStringLiteral("controlled"));
        for (const QString &made : {QFileInfo(base).absolutePath(), base}) ::chmod(QFile::encodeName(made).constData(), 0755);
        if (c.layout) c.layout(base);
        const QString path = base + QLatin1Char('/') + QLatin1String(c.path);
        // The modes of the folders on the way that were there before (-1: missing).
        const QStringList names = QString::fromLatin1(c.path).split(QLatin1Char('/'));
        QList<int> before;
        for (qsizetype i = 0; i < names.size(); ++i) {
            struct stat st;
            const QString at = base + QLatin1Char('/') + names.mid(0, i + 1).join(QLatin1Char('/'));
            before << (::lstat(QFile::encodeName(at).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1);
        }
        QString why;
        // The modes of what it makes are the ones it is asked for, whatever the umask.
        const mode_t mask = ::umask(077);
        const Platform::Descriptor opened(Platform::openControlledFolder(path, 0711, &why));
        ::umask(mask);
        EXPECT_EQ(opened.isOpen(), c.refused == nullptr) << why.toStdString();
        if (c.refused) {
            EXPECT_EQ(why, base + QLatin1String(c.refused));
        } else {
            EXPECT_TRUE(sameFile(opened.get(), path));
            // What it made: the running user's, 0755 on the way, the mode asked
            // for at the end; what was there stays as it was.
            QString at = base;
            for (qsizetype i = 0; i < names.size(); ++i) {
                at += QLatin1Char('/') + names[i];
                struct stat st;
                ASSERT_EQ(::lstat(QFile::encodeName(at).constData(), &st), 0);
                if (before[i] >= 0) {
                    EXPECT_EQ(int(st.st_mode & 07777), before[i]) << at.toStdString();
                    continue;
                }
                EXPECT_EQ(st.st_uid, ::geteuid()) << at.toStdString();
                EXPECT_EQ(st.st_mode & 07777, i + 1 == names.size() ? mode_t(0711) : mode_t(0755)) << at.toStdString();
            }
        }
        if (c.unmade) { EXPECT_FALSE(QFileInfo::exists(base + QLatin1Char('/') + QLatin1String(c.unmade))); }
    }
}
