/*
 * Checks QZPersistentCache, a keyed store held in memory and written to one property list file, by
 * what comes back after a reload, what lies on disk and what is logged or recorded as a failed
 * check. Setting, removing and clearing change memory only; save() carries the result to the file
 * by putting a new one in place of the old. Several tests therefore build a second cache on the
 * same path to learn what the file holds. Where the question is whether or how a save wrote, they
 * look at inode numbers, raw bytes and permission bits.
 */
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/PropertyList.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Recorders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace marlo;

namespace {

using FailedChecks = TestSupport::FailedCheckRecorder;

// Each call makes another folder, so a test that reloads has to keep the path in a variable; a
// second call would point to a different, empty place.
QString cachePath() { return TestSupport::makeTempDir(QStringLiteral("cache")) + QStringLiteral("/persistentCache.dict"); }

// The file's inode: an atomic save replaces the file by a new one.
quint64 inodeOf(const QString &path)
{
    struct stat st {};
    // Zero stands for a file that is not there, so a file written after a removal also counts as a
    // changed inode.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

} // namespace

TEST(QZPersistentCache, TheSharedCacheLivesInTheSupportFolder)
{
    QZPersistentCache *shared = QZPersistentCache::sharedCache();
    // Asking twice must give the same object, or two callers would hold separate dictionaries over
    // one file and overwrite each other's values.
    EXPECT_EQ(shared, QZPersistentCache::sharedCache());
    EXPECT_EQ(shared->filePath(), xq->suppDir() + QStringLiteral("/persistentCache.dict"));
}

TEST(QZPersistentCache, ValuesOfTheFiveKindsSurviveASave)
{
    const QString path = cachePath();
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const QVariantMap nested{{QStringLiteral("inner"), QStringLiteral("text")}, {QStringLiteral("n"), qint64(7)}};
    {
        // The block ends the first cache before the reload, so what is read below can only have
        // come from the file.
        TestSupport::LogCapture log;
        QZPersistentCache cache(path);
        EXPECT_TRUE(cache.allKeys().isEmpty());
        EXPECT_FALSE(log.contains(QStringLiteral("QZPersistentCache")));   // a missing file is no error

        cache.setObjectForKeyedSubscript(QStringLiteral("Some App"), QStringLiteral("DN|/Applications/Some.app"));
        cache.setObjectForKeyedSubscript(42, QStringLiteral("number"));
        cache.setObjectForKeyedSubscript(2.5, QStringLiteral("real"));
        cache.setObjectForKeyedSubscript(true, QStringLiteral("flag"));
        // The length is given because the first byte is zero; as a plain C string the value would
        // be empty.
        cache.setObjectForKeyedSubscript(QByteArray("\x00\x01", 2), QStringLiteral("bytes"));
        cache.setObjectForKeyedSubscript(when, QStringLiteral("date"));
        cache.setObjectForKeyedSubscript(nested, QStringLiteral("dict"));
        QZPersistentCacheError error;
        EXPECT_TRUE(cache.save(&error)) << error.description.toStdString();
    }
    QZPersistentCache reloaded(path);
    EXPECT_EQ(reloaded[QStringLiteral("DN|/Applications/Some.app")], QVariant(QStringLiteral("Some App")));
    EXPECT_EQ(reloaded[QStringLiteral("number")].toLongLong(), 42);
    EXPECT_EQ(reloaded[QStringLiteral("real")].toDouble(), 2.5);
    EXPECT_EQ(reloaded[QStringLiteral("flag")].toBool(), true);
    EXPECT_EQ(reloaded[QStringLiteral("bytes")].toByteArray(), QByteArray("\x00\x01", 2));
    EXPECT_EQ(reloaded[QStringLiteral("date")].toDateTime(), when);
    EXPECT_EQ(reloaded[QStringLiteral("dict")].toMap(), nested);
    // One key for each of the seven values set above, so nothing was lost and nothing added.
    EXPECT_EQ(reloaded.allKeys().size(), 7);

    // The file is the binary property list of the dictionary, keys in order; also
    // with a text only libplist's writer takes (one holding a NUL character).
    QVariantMap all;
    // QVariantMap keeps its keys sorted, so encoding this copy gives a defined byte sequence to
    // compare the file with.
    for (const QString &key : reloaded.allKeys()) all.insert(key, reloaded[key]);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll() == Platform::plistToData(all, Platform::PlistFormat::Binary));
    written.close();
    // The length 3 counts the NUL in the middle; without it the text would end after "a".
    const QString withNul = QString::fromUtf8("a\0b", 3);
    reloaded.setObjectForKeyedSubscript(withNul, QStringLiteral("nul"));
    all.insert(QStringLiteral("nul"), withNul);
    ASSERT_TRUE(reloaded.save());
    // Opened again by its path, because the save has put a new file there.
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray again = written.readAll();
    // Without this check, two failed encodings would compare equal as empty arrays and the next
    // line would pass.
    EXPECT_FALSE(again.isEmpty());
    EXPECT_TRUE(again == Platform::plistToData(all, Platform::PlistFormat::Binary));
}

TEST(QZPersistentCache, WritingNothingRemovesAndOtherKindsAreRefused)
{
    FailedChecks checks;
    QZPersistentCache cache(cachePath());
    cache.setObjectForKeyedSubscript(QStringLiteral("v"), QStringLiteral("k"));
    // An invalid QVariant is the way to remove a key. It is an allowed use, so no failed check may
    // be recorded for it.
    cache.setObjectForKeyedSubscript(QVariant(), QStringLiteral("k"));
    EXPECT_FALSE(cache[QStringLiteral("k")].isValid());
    EXPECT_TRUE(checks.texts().isEmpty());

    // A list, also inside a dictionary, would make the whole file unreadable.
    cache.setObjectForKeyedSubscript(QVariantList{1, 2}, QStringLiteral("list"));
    // The list sits one level down, so a look at the outer value's type alone would let it
    // through.
    cache.setObjectForKeyedSubscript(QVariantMap{{QStringLiteral("l"), QVariantList{1}}}, QStringLiteral("nested"));
    EXPECT_FALSE(cache[QStringLiteral("list")].isValid());
    EXPECT_FALSE(cache[QStringLiteral("nested")].isValid());
    // One failed check for each refused value, the plain list and the nested one.
    EXPECT_EQ(checks.texts().size(), 2);
    EXPECT_TRUE(checks.texts().value(0).contains(QStringLiteral("  info: ")));
    // The refused values did not enter the dictionary, so it can still be written.
    EXPECT_TRUE(cache.save());
}

TEST(QZPersistentCache, ADamagedFileStartsAnEmptyCacheAndIsReplacedBySave)
{
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // This is a well-formed property list with one forbidden list deep inside. The file is refused
    // as a whole, so the harmless "ok" entry is not kept either.
    const QVariantMap withArray{{QStringLiteral("ok"), QStringLiteral("x")},
                                {QStringLiteral("deep"), QVariantMap{{QStringLiteral("list"), QVariantList{1}}}}};
    // The cases fail at different stages. The first is no property list; the next two can be
    // parsed but hold a kind or a root that the cache does not accept. The last is cut to 20
    // bytes, which removes the trailer at the end of a binary property list, and without it the
    // objects cannot be found.
    const std::vector<Case> cases = {
        {"garbage", QByteArray("not a property list at all")},
        {"array inside", Platform::plistToData(withArray, Platform::PlistFormat::Binary)},
        {"array at the root", Platform::plistToData(QVariantList{QStringLiteral("x")}, Platform::PlistFormat::Binary)},
        {"truncated", Platform::plistToData(QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}},
                                            Platform::PlistFormat::Binary).left(20)},
    };
    for (const Case &c : cases) {
        const QString path = cachePath();
        ASSERT_TRUE(TestSupport::writeFile(path, c.bytes));
        // The file is read in the constructor, so the log has to be captured before the cache is
        // built.
        TestSupport::LogCapture log;
        QZPersistentCache cache(path);
        EXPECT_TRUE(cache.allKeys().isEmpty()) << c.name;
        EXPECT_TRUE(log.contains(QStringLiteral("Error: QZPersistentCache cannot read file at path ") + path)) << c.name;
        EXPECT_EQ(TestSupport::readFile(path), c.bytes) << c.name;   // left in place until a save

        cache.setObjectForKeyedSubscript(QStringLiteral("fresh"), QStringLiteral("k"));
        EXPECT_TRUE(cache.save()) << c.name;
        // A second cache on the path proves that the damaged bytes were replaced by a file that
        // can be read.
        QZPersistentCache again(path);
        EXPECT_EQ(again[QStringLiteral("k")], QVariant(QStringLiteral("fresh"))) << c.name;
    }
}

TEST(QZPersistentCache, ClearTouchesTheFileOnlyOnSave)
{
    const QString path = cachePath();
    QZPersistentCache cache(path);
    cache.setObjectForKeyedSubscript(QStringLiteral("v"), QStringLiteral("k"));
    ASSERT_TRUE(cache.save());
    cache.clear();
    EXPECT_FALSE(cache[QStringLiteral("k")].isValid());
    // The temporary cache reads the file as it is at this moment. The old value is still there,
    // since clear() has emptied only the memory.
    EXPECT_EQ(QZPersistentCache(path)[QStringLiteral("k")], QVariant(QStringLiteral("v")));
    ASSERT_TRUE(cache.save());
    EXPECT_TRUE(QZPersistentCache(path).allKeys().isEmpty());
}

TEST(QZPersistentCache, SavingIntoAMissingFolderFailsQuietly)
{
    FailedChecks checks;
    TestSupport::LogCapture log;
    // The folder "gone" is not created, so there is nowhere to put the file.
    const QString path = TestSupport::makeTempDir() + QStringLiteral("/gone/persistentCache.dict");
    QZPersistentCache cache(path);
    cache.setObjectForKeyedSubscript(QStringLiteral("v"), QStringLiteral("k"));
    QZPersistentCacheError error;
    EXPECT_FALSE(cache.save(&error));
    // Code 4 marks the missing folder, an expected failure that is logged but not recorded as a
    // failed check. The next test shows the other kind, with code 512.
    EXPECT_EQ(error.code, 4);
    EXPECT_FALSE(error.description.isEmpty());
    EXPECT_TRUE(checks.texts().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Error: QZPersistentCache cannot write file ") + path + QStringLiteral(" with error ")));
    EXPECT_EQ(cache[QStringLiteral("k")], QVariant(QStringLiteral("v")));   // memory unchanged
}

TEST(QZPersistentCache, AnUnexpectedWriteFailureIsReportedAsAFailedCheck)
{
    FailedChecks checks;
    // A folder where the file should be: the rename over it fails.
    const QString path = TestSupport::makeTempDir() + QStringLiteral("/persistentCache.dict");
    // Writing a file below the path turns the path itself into a folder that is not empty, and a
    // file cannot be renamed over that.
    ASSERT_TRUE(TestSupport::writeFile(path + QStringLiteral("/occupied"), "x"));
    QZPersistentCache cache(path);
    QZPersistentCacheError error;
    EXPECT_FALSE(cache.save(&error));
    EXPECT_EQ(error.code, 512);
    EXPECT_EQ(checks.texts().size(), 1);
}

// The cache is a binary property list that only the user may read, replaced
// whole: a save that fails midway leaves the old file.
TEST(QZPersistentCache, TheFileIsPrivateAndReplacedWhole)
{
    FailedChecks checks;
    const QString path = cachePath();
    ASSERT_TRUE(TestSupport::writeFile(path, "older file"));
    // The old file is readable by others, so the 0600 found later must have been set by the save
    // and not carried over from the old file.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    QZPersistentCache cache(path);
    cache.setObjectForKeyedSubscript(QStringLiteral("v"), QStringLiteral("k"));
    ASSERT_TRUE(cache.save());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QByteArray saved = TestSupport::readFile(path);
    // "bplist00" is the opening mark of a binary property list; the XML form begins differently.
    EXPECT_TRUE(saved.startsWith("bplist00"));
    EXPECT_EQ(Platform::plistFromData(saved).toMap(), (QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}));

    // A text of 8192 characters needs at least as many bytes, twice the limit of 4096 set below,
    // so the write has to break off midway.
    cache.setObjectForKeyedSubscript(QString(8192, QLatin1Char('x')), QStringLiteral("big"));
    {
        // The limit ends with this block, so the reads and checks after it run under normal
        // conditions.
        TestSupport::FileSizeLimit limit(4096);
        // If the limit could not be set, the save would succeed and the next check would fail for
        // the wrong reason.
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(cache.save());
    }
    // The failed save must not have touched the old file, which is compared byte by byte with the
    // copy taken before.
    EXPECT_EQ(TestSupport::readFile(path), saved);
    // The cache file is the only name left in the folder, so the half-written file has been
    // cleared away too.
    EXPECT_EQ(TestSupport::fileNames(QFileInfo(path).absolutePath()), QStringList{QStringLiteral("persistentCache.dict")});
}

TEST(QZPersistentCache, ConcurrentSavesLeaveOneCompleteFile)
{
    const QString path = cachePath();
    QZPersistentCache cache(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run. The cache is shared by reference, which is the point of the test.
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 25; ++i) {
                // Thread and step are both part of the key, from k0-0 to k3-24, so the threads do
                // not overwrite each other and 4 x 25 = 100 keys must remain.
                cache.setObjectForKeyedSubscript(QString(200, QLatin1Char('a' + t)), QStringLiteral("k%1-%2").arg(t).arg(i));
                cache.save();
                // Walks run alongside the other threads' writes and saves; stopping at the first
                // key keeps each of them short.
                cache.enumerateKeysAndObjectsUsingBlock([](const QString &, const QVariant &, bool *stop) { *stop = true; });
            }
        });
    }
    // The threads use the local cache, so they have to end before the final save and before the
    // cache goes out of scope.
    for (std::thread &th : threads) th.join();
    ASSERT_TRUE(cache.save());
    TestSupport::LogCapture log;
    QZPersistentCache reloaded(path);
    // All 100 keys must be in the file, and no read error may be logged, which together rule out a
    // lost update and a mixed file.
    EXPECT_EQ(reloaded.allKeys().size(), 100);
    EXPECT_FALSE(log.contains(QStringLiteral("cannot read")));
}

TEST(QZPersistentCache, EnumerationStopsWhenAsked)
{
    QZPersistentCache cache(cachePath());
    for (int i = 0; i < 5; ++i) cache.setObjectForKeyedSubscript(i, QStringLiteral("k%1").arg(i));
    int seen = 0;
    cache.enumerateKeysAndObjectsUsingBlock([&](const QString &, const QVariant &, bool *stop) {
        // The flag is set during the second call, so a third must not follow although five keys
        // are stored.
        if (++seen == 2) *stop = true;
    });
    EXPECT_EQ(seen, 2);
    // An empty block has to be accepted and simply do nothing.
    cache.enumerateKeysAndObjectsUsingBlock(nullptr);
}

// A save writes only when the dictionary may differ from the file: a rescan that
// changed nothing leaves the file alone, and every real change is written.
TEST(QZPersistentCache, ASaveWritesOnlyWhatChanged)
{
    // The step runs between a first save and a second one, and written says whether the second
    // must replace the file. The path is handed over so that a step can also change the file
    // behind the cache's back.
    struct Case {
        const char *name;
        std::function<void(QZPersistentCache &, const QString &path)> step;
        bool written;
    };
    const QString k = QStringLiteral("k");
    // Some results are not obvious. A boolean true over the number 1 counts as a change, so the
    // kind is compared as well as the value. Setting "w" and then "v" again is written although
    // the content is the same in the end. A change made through cache() bypasses the setter and
    // must still be noticed, and so must a file that was removed or replaced from outside.
    const std::vector<Case> cases = {
        {"nothing", [](QZPersistentCache &, const QString &) {}, false},
        {"the same values again", [&](QZPersistentCache &c, const QString &) {
             c.setObjectForKeyedSubscript(QStringLiteral("v"), k);
             c.setObjectForKeyedSubscript(1, QStringLiteral("n"));
             c.setObjectForKeyedSubscript(QVariantMap{{QStringLiteral("a"), 1}}, QStringLiteral("d"));
         }, false},
        {"removing a missing key", [](QZPersistentCache &c, const QString &) {
             c.setObjectForKeyedSubscript(QVariant(), QStringLiteral("missing"));
         }, false},
        {"reading", [&](QZPersistentCache &c, const QString &) {
             (void)c[k];
             (void)c.allKeys();
         }, false},
        {"another value", [&](QZPersistentCache &c, const QString &) { c.setObjectForKeyedSubscript(QStringLiteral("w"), k); }, true},
        {"a boolean over the number 1", [](QZPersistentCache &c, const QString &) { c.setObjectForKeyedSubscript(true, QStringLiteral("n")); }, true},
        {"another value inside", [](QZPersistentCache &c, const QString &) {
             c.setObjectForKeyedSubscript(QVariantMap{{QStringLiteral("a"), 2}}, QStringLiteral("d"));
         }, true},
        {"a new key", [](QZPersistentCache &c, const QString &) { c.setObjectForKeyedSubscript(2, QStringLiteral("new")); }, true},
        {"a removed key", [&](QZPersistentCache &c, const QString &) { c.setObjectForKeyedSubscript(QVariant(), k); }, true},
        {"set and set back", [&](QZPersistentCache &c, const QString &) {
             c.setObjectForKeyedSubscript(QStringLiteral("w"), k);
             c.setObjectForKeyedSubscript(QStringLiteral("v"), k);
         }, true},
        {"clear", [](QZPersistentCache &c, const QString &) { c.clear(); }, true},
        {"a change through the dictionary itself", [&](QZPersistentCache &c, const QString &) {
             c.cache().insert(k, QStringLiteral("direct"));
         }, true},
        {"the file removed", [](QZPersistentCache &, const QString &path) { QFile::remove(path); }, true},
        {"the file replaced by another one", [](QZPersistentCache &, const QString &path) {
             QZPersistentCache other(path);
             other.setObjectForKeyedSubscript(QStringLiteral("theirs"), QStringLiteral("other"));
             other.save();
         }, true},
    };
    // The cases run twice, because a cache filled from the file has to recognise an unchanged
    // dictionary just as well as the one that wrote it.
    for (const bool reloaded : {false, true}) {
        for (const Case &c : cases) {
            const QString path = cachePath();
            auto cache = std::make_unique<QZPersistentCache>(path);
            cache->setObjectForKeyedSubscript(QStringLiteral("v"), k);
            cache->setObjectForKeyedSubscript(1, QStringLiteral("n"));
            cache->setObjectForKeyedSubscript(QVariantMap{{QStringLiteral("a"), 1}}, QStringLiteral("d"));
            ASSERT_TRUE(cache->save()) << c.name;
            // From here on the cache knows the file only by having read it, so its values have the
            // types the reader produced.
            if (reloaded) cache = std::make_unique<QZPersistentCache>(path);   // the file as read, not as written
            c.step(*cache, path);
            // Taken after the step, since a step may itself remove or replace the file. Only what
            // the second save does may count.
            const quint64 before = inodeOf(path);
            QZPersistentCacheError error;
            EXPECT_TRUE(cache->save(&error)) << c.name << " " << error.description.toStdString();
            // An atomic save creates the new file while the old one still exists, so the two
            // cannot share an inode number. An equal number therefore means that nothing was
            // written.
            EXPECT_EQ(inodeOf(path) != before, c.written) << c.name << (reloaded ? " (read from the file)" : "");
            // Either way the file holds what the cache holds.
            QVariantMap inMemory;
            cache->enumerateKeysAndObjectsUsingBlock([&](const QString &key, const QVariant &value, bool *) { inMemory.insert(key, value); });
            // This holds for the replaced file too: the other cache's extra key is overwritten,
            // and the memory of the cache being saved wins.
            EXPECT_EQ(Platform::plistFromData(TestSupport::readFile(path)).toMap(), inMemory) << c.name;
        }
    }
}

// Walks and the file go in the keys' sorted order, whatever order they were stored in.
TEST(QZPersistentCache, KeysComeInSortedOrder)
{
    const QString path = cachePath();
    QZPersistentCache cache(path);
    QStringList keys;
    // 7919 leaves the remainder 119 when divided by 200 and shares no factor with 200, so the
    // numbers run 0, 119, 38, 157 and so on and reach each value below 200 once. The keys are thus
    // distinct and stored out of order.
    for (int i = 0; i < 200; ++i) keys << QStringLiteral("ID|/Applications/App%1.app").arg((i * 7919) % 200);
    for (const QString &key : keys) cache.setObjectForKeyedSubscript(key.size(), key);
    QStringList sorted = keys;
    // The order is that of plain text, not of the numbers: "App10.app" comes before "App2.app".
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(cache.allKeys(), sorted);
    QStringList walked;
    cache.enumerateKeysAndObjectsUsingBlock([&](const QString &key, const QVariant &, bool *) { walked << key; });
    EXPECT_EQ(walked, sorted);
    ASSERT_TRUE(cache.save());
    // The binary property list lists its keys in the order they were written.
    const QByteArray saved = TestSupport::readFile(path);
    // Starting at -1 allows a first match at position 0. A missing key also yields -1, which is
    // not greater than the previous position, so the check fails for it as well.
    qsizetype previous = -1;
    for (const QString &key : sorted) {
        // The closing ".app" keeps a short key from matching inside a longer one: "App1.app" does
        // not occur in "App10.app".
        const qsizetype at = saved.indexOf(key.toLatin1());
        ASSERT_GT(at, previous) << key.toStdString();
        previous = at;
    }
}
