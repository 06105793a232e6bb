// The copy of a tree with its metadata spends no more than the tree holds: hard
// links stay hard links, a sparse file keeps its holes, and what the copy is
// about to make (its kind and depth) is told before it is made, with the bytes
// it writes after every piece.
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
#include <filesystem>
#include <map>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

using Kind = Platform::ItemToMake::Kind;

struct stat statOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

qint64 blockSizeAt(const QString &path)
{
    struct statvfs st;
    return ::statvfs(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.f_frsize) : 0;
}

// Writes the bytes at the offset of the file, which is made when missing.
bool writeAt(const QString &path, qint64 offset, const QByteArray &bytes)
{
    const Platform::Descriptor fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    return fd.isOpen() && ::pwrite(fd.get(), bytes.constData(), size_t(bytes.size()), off_t(offset)) == bytes.size();
}

QByteArray readAt(const QString &path, qint64 offset, qint64 length)
{
    const Platform::Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    QByteArray bytes(qsizetype(length), '\0');
    const ssize_t n = fd.isOpen() ? ::pread(fd.get(), bytes.data(), size_t(length), off_t(offset)) : -1;
    return n < 0 ? QByteArray() : bytes.left(qsizetype(n));
}

bool resize(const QString &path, qint64 size)
{
    return ::truncate(QFile::encodeName(path).constData(), off_t(size)) == 0;
}

// What a copy told before every item and after every piece.
struct Told {
    std::map<Kind, int> items;
    int deepest = 0;
    qint64 written = 0;

    Platform::CopyRules rules()
    {
        Platform::CopyRules rules;
        rules.beforeItem = [this](const Platform::ItemToMake &item) {
            ++items[item.kind];
            deepest = qMax(deepest, item.depth);
            return 0;
        };
        rules.afterPiece = [this](qint64 bytes) {
            written += bytes;
            return 0;
        };
        return rules;
    }
};

// The bytes bytesACopyWrites tells for the file.
qint64 bytesACopyWrites(const QString &path, qint64 blockSize)
{
    const QByteArray parent = QFile::encodeName(QFileInfo(path).absolutePath());
    const Platform::Descriptor folder(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    qint64 bytes = -1;
    const int error = Platform::bytesACopyWrites(folder.get(), QFileInfo(path).fileName(), statOf(path), blockSize, &bytes);
    return error == 0 ? bytes : -error - 1;
}

// Copies <folder>/Foo.app to <folder>/<name> with the rules.
int copyFoo(const Platform::Descriptor &folder, const QString &name, const Platform::CopyRules &rules)
{
    return Platform::copyItemWithMetadataAt(folder.get(), QStringLiteral("Foo.app"), folder.get(), name, rules);
}

} // namespace

// A file of many names in a tree is copied once: its first name is written, every
// other one (in the same folder, in a folder met later, in one that was done
// with before, deeper or higher up) becomes a name of that copy, told as a
// further name and with no byte written. A file whose other names lie outside
// the tree is copied as a file. Through the paths and through open folders alike.
TEST(FileCopy, HardLinksAmongTheItemsStayHardLinks)
{
    const QString dir = makeTempDir(QStringLiteral("links"));
    const QString tree = dir + QStringLiteral("/Foo.app");
    const QStringList folders{QStringLiteral("Contents/A"), QStringLiteral("Contents/B/Deeper/Still"), QStringLiteral("Contents/C")};
    for (const QString &folder : folders) QDir().mkpath(tree + QLatin1Char('/') + folder);
    const QByteArray data(100000, 'd');
    const QString first = tree + QStringLiteral("/Contents/A/data");
    ASSERT_TRUE(writeFile(first, data));
    QStringList names{first};
    for (const QString &folder : folders)
        for (int i = 0; i < 40; ++i) names << tree + QLatin1Char('/') + folder + QStringLiteral("/name%1").arg(i);
    names << tree + QStringLiteral("/top");
    for (const QString &name : names.mid(1))
        ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(name).constData()), 0) << name.toStdString();
    // A file with another name outside the tree.
    ASSERT_TRUE(writeFile(tree + QStringLiteral("/Contents/lonely"), "lonely"));
    ASSERT_EQ(::link(QFile::encodeName(tree + QStringLiteral("/Contents/lonely")).constData(),
                     QFile::encodeName(dir + QStringLiteral("/outside")).constData()),
              0);
    ASSERT_TRUE(QFile::link(QStringLiteral("A/data"), tree + QStringLiteral("/Contents/link")));

    const auto checkCopy = [&](const QString &copy) {
        const struct stat copied = statOf(copy + QStringLiteral("/Contents/A/data"));
        EXPECT_EQ(qint64(copied.st_nlink), names.size());
        EXPECT_NE(copied.st_ino, statOf(first).st_ino);
        for (const QString &name : names) {
            const struct stat st = statOf(copy + name.mid(tree.size()));
            EXPECT_EQ(st.st_ino, copied.st_ino) << name.toStdString();
        }
        EXPECT_EQ(readFile(copy + QStringLiteral("/top")), data);
        EXPECT_EQ(statOf(copy + QStringLiteral("/Contents/lonely")).st_nlink, nlink_t(1));
        EXPECT_EQ(readFile(copy + QStringLiteral("/Contents/lonely")), QByteArray("lonely"));
        EXPECT_EQ(QFile::symLinkTarget(copy + QStringLiteral("/Contents/link")), copy + QStringLiteral("/Contents/A/data"));
    };

    const Platform::Descriptor folder(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Told told;
    ASSERT_EQ(copyFoo(folder, QStringLiteral("Copy.app"), told.rules()), 0);
    checkCopy(dir + QStringLiteral("/Copy.app"));
    EXPECT_EQ(told.items[Kind::File], 2);
    EXPECT_EQ(told.items[Kind::FurtherName], names.size() - 1);
    EXPECT_EQ(told.items[Kind::SymbolicLink], 1);
    EXPECT_EQ(told.written, data.size() + 6);

    ASSERT_EQ(Platform::copyItemWithMetadata(tree, dir + QStringLiteral("/Plain.app")), 0);
    checkCopy(dir + QStringLiteral("/Plain.app"));
}

// A sparse file's copy writes only the regions that hold data, each widened to
// whole blocks of its volume, and so spends no more blocks than the original;
// its holes read as zeros, and its size is the original's, also where it ends
// in a hole. A file without holes is written whole. What bytesACopyWrites
// tells beforehand is what the copy writes.
TEST(FileCopy, ASparseFileKeepsItsHoles)
{
    const QString dir = makeTempDir(QStringLiteral("sparse"));
    const qint64 block = blockSizeAt(dir);
    ASSERT_GT(block, 0);
    constexpr qint64 kGiB = qint64(1) << 30;
    const struct {
        const char *name;
        qint64 size;
        QList<QPair<qint64, QByteArray>> data;   // offset, bytes
        qint64 written;                          // bytes the copy writes
    } cases[] = {
        {"a few bytes far apart in a gibibyte", kGiB, {{0, "a"}, {kGiB / 2, "b"}, {kGiB - 1, "c"}}, 3 * block},
        {"data at the start only, the rest a hole", kGiB, {{0, "start"}}, block},
        {"a few bytes in the middle of a block", 1 << 20, {{3 * block + 100, "mid"}}, block},
        {"data over two blocks", 1 << 20, {{5 * block - 2, "four"}}, 2 * block},
        {"nothing but a hole", kGiB, {}, 0},
        {"no hole", 3 * block + 5, {{0, QByteArray(3 * block + 5, 'x')}}, 3 * block + 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString tree = makeTempDir(QStringLiteral("sparse-tree"));
        const QString file = tree + QStringLiteral("/Foo.app/file");
        QDir().mkpath(QFileInfo(file).absolutePath());
        ASSERT_TRUE(writeAt(file, 0, {}));
        for (const auto &[offset, bytes] : c.data) ASSERT_TRUE(writeAt(file, offset, bytes));
        ASSERT_TRUE(resize(file, c.size));
        const struct stat original = statOf(file);
        EXPECT_EQ(bytesACopyWrites(file, block), c.written);

        const Platform::Descriptor folder(::open(QFile::encodeName(tree).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        Told told;
        Platform::CopyRules rules = told.rules();
        qint64 progress = -1;
        rules.progress = [&](qint64 bytes) { progress = bytes; };
        ASSERT_EQ(copyFoo(folder, QStringLiteral("Copy.app"), rules), 0);
        const QString copy = tree + QStringLiteral("/Copy.app/file");
        const struct stat copied = statOf(copy);
        EXPECT_EQ(qint64(copied.st_size), c.size);
        EXPECT_LE(copied.st_blocks, original.st_blocks);
        EXPECT_EQ(told.written, c.written);
        if (c.written > 0) { EXPECT_EQ(progress, c.written); }
        for (const auto &[offset, bytes] : c.data) EXPECT_EQ(readAt(copy, offset, bytes.size()), bytes) << offset;
        // A hole reads as zeros.
        if (c.size > (1 << 19) + 4) { EXPECT_EQ(readAt(copy, (1 << 19), 4), QByteArray(4, '\0')); }
    }
}

// A sparse file's copy keeps to the byte limit as any other: it fails once the
// data it would write is more than the limit, and leaves nothing.
TEST(FileCopy, ASparseFileIsHeldToTheByteLimitByTheBytesItWrites)
{
    const QString tree = makeTempDir(QStringLiteral("sparse-limit"));
    const qint64 block = blockSizeAt(tree);
    const QString file = tree + QStringLiteral("/Foo.app/file");
    QDir().mkpath(QFileInfo(file).absolutePath());
    ASSERT_TRUE(writeAt(file, 0, "a"));
    ASSERT_TRUE(writeAt(file, 100 * block, "b"));
    ASSERT_TRUE(resize(file, 1000 * block));
    const Platform::Descriptor folder(::open(QFile::encodeName(tree).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const qint64 limit : {2 * block, 2 * block - 1}) {
        SCOPED_TRACE(limit);
        Platform::CopyRules rules;
        rules.byteLimit = limit;
        EXPECT_EQ(copyFoo(folder, QStringLiteral("Copy.app"), rules), limit == 2 * block ? 0 : EFBIG);
        EXPECT_EQ(QFileInfo::exists(tree + QStringLiteral("/Copy.app")), limit == 2 * block);
        Platform::removeItemTreeAt(folder.get(), QStringLiteral("Copy.app"));
    }
}

// Every item is told with its depth below the item copied before it is made: a
// refusal of the folders below a depth ends the copy there, before anything in
// them is opened, and nothing of it is left.
TEST(FileCopy, EveryItemIsToldWithItsDepthBeforeItIsMade)
{
    const QString dir = makeTempDir(QStringLiteral("depth"));
    QString deepest = dir + QStringLiteral("/Foo.app");
    for (int level = 1; level <= 10; ++level) deepest += QStringLiteral("/d%1").arg(level);
    QDir().mkpath(deepest);
    ASSERT_TRUE(writeFile(deepest + QStringLiteral("/file"), "deep"));
    const Platform::Descriptor folder(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    std::map<int, Kind> told;
    Platform::CopyRules rules;
    rules.beforeItem = [&](const Platform::ItemToMake &item) {
        told[item.depth] = item.kind;
        return 0;
    };
    ASSERT_EQ(copyFoo(folder, QStringLiteral("Copy.app"), rules), 0);
    ASSERT_EQ(told.size(), size_t(12));
    for (int depth = 0; depth <= 10; ++depth) EXPECT_EQ(told[depth], Kind::Folder) << depth;
    EXPECT_EQ(told[11], Kind::File);

    int deepestTold = 0;
    rules.beforeItem = [&](const Platform::ItemToMake &item) {
        deepestTold = qMax(deepestTold, item.depth);
        return item.kind == Kind::Folder && item.depth > 6 ? ELOOP : 0;
    };
    EXPECT_EQ(copyFoo(folder, QStringLiteral("Deep.app"), rules), ELOOP);
    EXPECT_EQ(deepestTold, 7);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/Deep.app")));
}

namespace {

// A memory volume (tmpfs, or another kind named) mounted at the folder while
// the object lives, in a mount namespace of this process's own (entered once),
// where the process may mount one: a deep tree comes and goes there in a
// moment, on a disk it takes a while.
class MemoryVolume {
public:
    explicit MemoryVolume(const QString &folder, const char *type = "tmpfs") : m_folder(QFile::encodeName(folder))
    {
        static const bool own = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        m_mounted = own && ::mount(type, m_folder.constData(), type, 0, "mode=0755") == 0;
    }
    ~MemoryVolume()
    {
        if (m_mounted) ::umount2(m_folder.constData(), MNT_DETACH);
    }
    MemoryVolume(const MemoryVolume &) = delete;
    MemoryVolume &operator=(const MemoryVolume &) = delete;
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

struct RemovalInThread {
    int folder;
    int error = -1;
};

void *removeTreeNamedTree(void *argument)
{
    auto *removal = static_cast<RemovalInThread *>(argument);
    removal->error = Platform::removeItemTreeAt(removal->folder, QStringLiteral("Tree"));
    return nullptr;
}

} // namespace

// A removal goes down and back up a tree without recursion, holding a few
// descriptors and a fixed stack whatever the tree's depth: a chain of 100,000
// folders goes, in a process that may open no more than 64 descriptors, and on
// a thread of a 256 KiB stack. (Each runs in a child, whose limits and end do
// not touch the test's process, on a memory volume of its own where it may
// mount one: 100,000 folders come and go there in a moment.)
TEST(FileCopy, ARemovalOfAChainOfAnyDepthHoldsFewDescriptorsAndAFixedStack)
{
    constexpr int kLevels = 100000;
    const struct {
        const char *name;
        rlim_t descriptors;   // 0: as the test runs
        size_t stack;         // 0: on the process's own thread
    } cases[] = {
        {"few descriptors", 64, 0},
        {"a small stack", 0, 256 * 1024},
    };
    // What the child ends with: the removal's error number, or one of these.
    constexpr int kNotMade = 101, kNotRun = 102, kLeft = 103;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = makeTempDir(QStringLiteral("chain"));
        const QByteArray path = QFile::encodeName(dir);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
                ::mount("tmpfs", path.constData(), "tmpfs", 0, "mode=0755");
            if (!makeChain(dir, QStringLiteral("Tree"), kLevels)) ::_exit(kNotMade);
            const Platform::Descriptor folder(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (c.descriptors) {
                const rlimit limit{c.descriptors, c.descriptors};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(kNotRun);
            }
            RemovalInThread removal{folder.get()};
            if (c.stack) {
                pthread_attr_t attributes;
                pthread_t thread;
                if (::pthread_attr_init(&attributes) != 0 || ::pthread_attr_setstacksize(&attributes, c.stack) != 0
                    || ::pthread_create(&thread, &attributes, removeTreeNamedTree, &removal) != 0 || ::pthread_join(thread, nullptr) != 0)
                    ::_exit(kNotRun);
            } else {
                removeTreeNamedTree(&removal);
            }
            struct stat st;
            if (removal.error == 0 && ::fstatat(folder.get(), "Tree", &st, AT_SYMLINK_NOFOLLOW) == 0) ::_exit(kLeft);
            ::_exit(removal.error);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) > 100 ? "" : std::strerror(WEXITSTATUS(status)));
    }
}

// Before a removal lists a folder it makes it root's own and closes it to
// others (another user's process inside it can add nothing more), and its work
// is bounded by the names it meets: each name in a listing counts once, a
// folder's name twice (once to go into it, once to remove it emptied). Past the
// bound it ends with ECANCELED and what is left stays, for another removal.
TEST(FileCopy, ARemovalTakesEachFolderBeforeItListsItAndStopsAtItsBound)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives items to other users";
    constexpr uid_t kNobody = 65534;
    const struct {
        const char *name;
        qint64 names;
        int error;
        QStringList left;   // what "theirs" still holds; nothing: Tree is gone
    } cases[] = {
        {"stopped in the other user's folder", 1, ECANCELED, {QStringLiteral("f1"), QStringLiteral("f2")}},
        {"stopped before it removes the emptied folder", 3, ECANCELED, {}},
        {"as many names as it meets", 4, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = makeTempDir(QStringLiteral("taken"));
        const QString theirs = dir + QStringLiteral("/Tree/theirs");
        ASSERT_TRUE(QDir().mkpath(theirs));
        for (const char *file : {"f1", "f2"}) ASSERT_TRUE(writeFile(theirs + QLatin1Char('/') + QLatin1String(file), "x"));
        for (const QString &item : {theirs, theirs + QStringLiteral("/f1"), theirs + QStringLiteral("/f2")})
            ASSERT_EQ(::lchown(QFile::encodeName(item).constData(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0777), 0);
        const Platform::Descriptor folder(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(Platform::removeItemTreeAt(folder.get(), QStringLiteral("Tree"), c.names), c.error);
        if (c.error == 0) {
            EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/Tree")));
            continue;
        }
        const struct stat taken = statOf(theirs);
        EXPECT_EQ(taken.st_uid, uid_t(0));
        EXPECT_EQ(taken.st_gid, gid_t(0));
        EXPECT_EQ(taken.st_mode & 07777, mode_t(0700));
        EXPECT_EQ(QDir(theirs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), c.left);
        EXPECT_EQ(Platform::removeItemTreeAt(folder.get(), QStringLiteral("Tree")), 0);
        EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/Tree")));
    }
}

// A removal removes a link itself, never what it leads to, and never climbs
// above the item it removes: what lies beside it and what a link inside it (or
// the item itself, a link) leads to stays.
TEST(FileCopy, ARemovalNeverLeavesTheItemItRemoves)
{
    const struct {
        const char *name;
        const char *removed;   // the item removed below the folder
    } cases[] = {
        {"a tree with links out, deep inside", "Tree"},
        {"the item itself a link to a folder", "Link"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = makeTempDir(QStringLiteral("stays"));
        QDir().mkpath(dir + QStringLiteral("/Tree/a/b/c"));
        QDir().mkpath(dir + QStringLiteral("/beside/inner"));
        ASSERT_TRUE(writeFile(dir + QStringLiteral("/beside/inner/file"), "x"));
        ASSERT_TRUE(writeFile(dir + QStringLiteral("/beside/file"), "x"));
        ASSERT_TRUE(writeFile(dir + QStringLiteral("/Tree/a/b/c/file"), "x"));
        ASSERT_TRUE(QFile::link(QStringLiteral("../../../../beside"), dir + QStringLiteral("/Tree/a/b/c/up")));
        ASSERT_TRUE(QFile::link(dir + QStringLiteral("/beside/inner"), dir + QStringLiteral("/Tree/a/absolute")));
        ASSERT_TRUE(QFile::link(QStringLiteral("beside"), dir + QStringLiteral("/Link")));
        const Platform::Descriptor folder(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(Platform::removeItemTreeAt(folder.get(), QString::fromLatin1(c.removed)), 0);
        const QString removed = dir + QLatin1Char('/') + QLatin1String(c.removed);
        EXPECT_FALSE(QFileInfo::exists(removed) || QFileInfo(removed).isSymLink());
        EXPECT_EQ(readFile(dir + QStringLiteral("/beside/inner/file")), QByteArray("x"));
        EXPECT_EQ(readFile(dir + QStringLiteral("/beside/file")), QByteArray("x"));
        EXPECT_EQ(statOf(dir + QStringLiteral("/beside")).st_mode & 07777, mode_t(0755));
    }
}

// A copy goes down to folders kTreeDepthLimit deep below the item it copies,
// and fails with ELOOP at a folder one deeper, before it opens it, leaving
// nothing. (On a memory volume of its own where it may mount one.)
TEST(FileCopy, ACopyGoesNoDeeperThanTheTreeDepthLimit)
{
    if (!allowDescriptors(4 * Platform::kTreeDepthLimit + 256)) GTEST_SKIP() << "too few descriptors for a copy this deep";
    for (const int levels : {Platform::kTreeDepthLimit, Platform::kTreeDepthLimit + 1}) {
        SCOPED_TRACE(levels);
        const QString dir = makeTempDir(QStringLiteral("copy-depth"));
        const MemoryVolume volume(dir);
        ASSERT_TRUE(makeChain(dir, QStringLiteral("Foo.app"), levels));
        const Platform::Descriptor folder(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const bool fits = levels <= Platform::kTreeDepthLimit;
        EXPECT_EQ(copyFoo(folder, QStringLiteral("Copy.app"), {}), fits ? 0 : ELOOP);
        EXPECT_EQ(QFileInfo::exists(dir + QStringLiteral("/Copy.app")), fits);
        if (fits) {
            // Every level was copied: the copy removed level by level holds as many folders.
            int copied = 0;
            Platform::visitTreeWithDepthAt(folder.get(), QStringLiteral("Copy.app"), [&](int, const QString &, const struct stat &, int depth) {
                copied = qMax(copied, depth);
                return 0;
            });
            EXPECT_EQ(copied, levels);
        }
        EXPECT_EQ(Platform::removeItemTreeAt(folder.get(), QStringLiteral("Copy.app")), 0);
        EXPECT_EQ(Platform::removeItemTreeAt(folder.get(), QStringLiteral("Foo.app")), 0);
    }
}

namespace {

// What a tree holds below its top, as a plain walk that follows no link counts
// it: its items, its folders that hold something, and the folders holding one
// of those (the top included).
struct TreeCount {
    qint64 items = 0;
    qint64 filledFolders = 0;
    qint64 foldersHoldingFilled = 0;
    qint64 folders = 1;
};

TreeCount countTree(const QString &top)
{
    TreeCount count;
    const auto isFilled = [](const std::filesystem::path &path) {
        return std::filesystem::is_directory(std::filesystem::symlink_status(path))
               && !std::filesystem::is_empty(path);
    };
    const auto holdsFilled = [&](const std::filesystem::path &folder) {
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            if (isFilled(entry.path())) return true;
        return false;
    };
    const std::filesystem::path root(QFile::encodeName(top).toStdString());
    count.foldersHoldingFilled += holdsFilled(root);
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        ++count.items;
        if (!entry.is_symlink() && entry.is_directory()) {
            ++count.folders;
            if (isFilled(entry.path())) ++count.filledFolders;
            count.foldersHoldingFilled += holdsFilled(entry.path());
        }
    }
    return count;
}

bool makeFolder(const QString &path) { return ::mkdir(QFile::encodeName(path).constData(), 0755) == 0; }

// A folder of `width` folders of one file each, as a bundle's folder of
// localisations is.
bool makeWide(const QString &top, int width)
{
    if (!makeFolder(top)) return false;
    for (int i = 0; i < width; ++i) {
        const QString folder = top + QStringLiteral("/l%1.lproj").arg(i);
        if (!makeFolder(folder) || !writeFile(folder + QStringLiteral("/Localizable.strings"), "\"a\" = \"b\";\n")) return false;
    }
    return true;
}

// A bundle whose resources folder holds, mixed, files, folders of one file,
// empty folders, a wide folder of its own, and links: to a folder outside, to
// a file beside them, and to nothing.
bool makeBundle(const QString &top, int width, const QString &outside)
{
    const QString contents = top + QStringLiteral("/Contents");
    const QString resources = contents + QStringLiteral("/Resources");
    if (!makeFolder(top) || !makeFolder(contents) || !makeFolder(contents + QStringLiteral("/MacOS")) || !makeFolder(resources)
        || !writeFile(contents + QStringLiteral("/Info.plist"), "<plist/>") || !writeFile(contents + QStringLiteral("/MacOS/Foo"), "#!"))
        return false;
    for (int i = 0; i < width; ++i) {
        const QString item = resources + QStringLiteral("/r%1").arg(i);
        bool made = false;
        switch (i % 5) {
        case 0: made = writeFile(item + QStringLiteral(".png"), "png"); break;
        case 1: made = makeFolder(item) && writeFile(item + QStringLiteral("/f"), "x"); break;
        case 2: made = makeFolder(item); break;
        case 3: made = QFile::link(i % 2 ? outside : QStringLiteral("r0.png"), item); break;
        case 4: made = QFile::link(QStringLiteral("missing"), item); break;
        }
        if (!made) return false;
    }
    return makeWide(resources + QStringLiteral("/Wide"), width / 2);
}

} // namespace

// A removal's work grows as the items it removes, however wide a folder: in a
// folder of thousands of folders of one file each, and in a bundle mixing
// files, folders, empty folders and links with such a folder inside, it meets
// each name once and each folder that holds something twice (to go into it,
// and to remove it emptied), and lists a folder from its start once, twice
// where it held such a folder, never again for each folder it emptied (which
// on a disk's hashed folder would pass over every name removed before). The
// name bound holds at exactly those names, one fewer stops it with ECANCELED
// and what is left stays. Nothing is left, a link is removed and not what it
// leads to. On the test's folder (a disk, its folders listed in the order of
// their names' hashes), on a memory volume (tmpfs), and on a volume whose
// listing positions count names (ramfs: a position taken before names ahead of
// it went finds a later name), where a listing resumed there misses names
// until the folder is listed once more from its start.
TEST(FileCopy, ARemovalOfAWideFolderListsEachFolderFromItsStartAtMostTwice)
{
    constexpr int kWidth = 3000;
    const struct {
        const char *name;
        const char *volume;   // nullptr: the test's folder
        bool positionsStay;   // a listing position stays with its entry
    } volumes[] = {
        {"the test's folder", nullptr, true},
        {"a memory volume", "tmpfs", true},
        {"a volume whose positions count names", "ramfs", false},
    };
    const struct {
        const char *name;
        bool bundle;
    } shapes[] = {{"a wide folder", false}, {"a bundle", true}};
    for (const auto &v : volumes) {
        SCOPED_TRACE(v.name);
        const QString dir = makeTempDir(QStringLiteral("wide"));
        const QString outside = dir + QStringLiteral("/outside");
        const QString at = dir + QStringLiteral("/volume");
        ASSERT_TRUE(makeFolder(outside) && writeFile(outside + QStringLiteral("/file"), "kept") && makeFolder(at));
        std::unique_ptr<MemoryVolume> volume;
        if (v.volume) {
            volume = std::make_unique<MemoryVolume>(at, v.volume);
            if (!volume->mounted()) {
                // Only root mounts one.
                EXPECT_NE(::geteuid(), uid_t(0)) << "no " << v.volume << " volume could be mounted";
                continue;
            }
        }
        const Platform::Descriptor folder(::open(QFile::encodeName(at).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (const auto &shape : shapes) {
            for (const qint64 fewer : {0, 1}) {
                SCOPED_TRACE(std::string(v.name) + ", " + shape.name + (fewer ? ", one name fewer than it meets" : ""));
                const QString top = at + QStringLiteral("/Tree");
                ASSERT_TRUE(shape.bundle ? makeBundle(top, kWidth, outside) : makeWide(top, kWidth));
                const TreeCount count = countTree(top);
                const qint64 met = count.items + count.filledFolders;
                Platform::RemovalWork work;
                EXPECT_EQ(Platform::removeItemTreeAt(folder.get(), QStringLiteral("Tree"), met - fewer, &work), fewer ? ECANCELED : 0);
                EXPECT_EQ(work.names, met);
                if (v.positionsStay && !fewer) {
                    EXPECT_LE(work.listingsFromStart, count.folders + count.foldersHoldingFilled);
                }
                if (fewer) {
                    EXPECT_TRUE(QFileInfo::exists(top));
                    EXPECT_EQ(Platform::removeItemTreeAt(folder.get(), QStringLiteral("Tree")), 0);
                }
                EXPECT_FALSE(QFileInfo::exists(top) || QFileInfo(top).isSymLink());
                EXPECT_EQ(readFile(outside + QStringLiteral("/file")), QByteArray("kept"));
                EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("file")});
            }
        }
    }
}
