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

#include <sys/stat.h>
#include <thread>

using namespace marlo;

namespace {

using FailedChecks = TestSupport::FailedCheckRecorder;

QString cachePath() { return TestSupport::makeTempDir(QStringLiteral("cache")) + QStringLiteral("/persistentCache.dict"); }

} // namespace

TEST(QZPersistentCache, TheSharedCacheLivesInTheSupportFolder)
{
    QZPersistentCache *shared = QZPersistentCache::sharedCache();
    EXPECT_EQ(shared, QZPersistentCache::sharedCache());
    EXPECT_EQ(shared->filePath(), xq->suppDir() + QStringLiteral("/persistentCache.dict"));
}

TEST(QZPersistentCache, ValuesOfTheFiveKindsSurviveASave)
{
    const QString path = cachePath();
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const QVariantMap nested{{QStringLiteral("inner"), QStringLiteral("text")}, {QStringLiteral("n"), qint64(7)}};
    {
        TestSupport::LogCapture log;
        QZPersistentCache cache(path);
        EXPECT_TRUE(cache.allKeys().isEmpty());
        EXPECT_FALSE(log.contains(QStringLiteral("QZPersistentCache")));   // a missing file is no error

        cache.setObjectForKeyedSubscript(QStringLiteral("Some App"), QStringLiteral("DN|/Applications/Some.app"));
        cache.setObjectForKeyedSubscript(42, QStringLiteral("number"));
        cache.setObjectForKeyedSubscript(2.5, QStringLiteral("real"));
        cache.setObjectForKeyedSubscript(true, QStringLiteral("flag"));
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
    EXPECT_EQ(reloaded.allKeys().size(), 7);
}

TEST(QZPersistentCache, WritingNothingRemovesAndOtherKindsAreRefused)
{
    FailedChecks checks;
    QZPersistentCache cache(cachePath());
    cache.setObjectForKeyedSubscript(QStringLiteral("v"), QStringLiteral("k"));
    cache.setObjectForKeyedSubscript(QVariant(), QStringLiteral("k"));
    EXPECT_FALSE(cache[QStringLiteral("k")].isValid());
    EXPECT_TRUE(checks.texts().isEmpty());

    // A list, also inside a dictionary, would make the whole file unreadable.
    cache.setObjectForKeyedSubscript(QVariantList{1, 2}, QStringLiteral("list"));
    cache.setObjectForKeyedSubscript(QVariantMap{{QStringLiteral("l"), QVariantList{1}}}, QStringLiteral("nested"));
    EXPECT_FALSE(cache[QStringLiteral("list")].isValid());
    EXPECT_FALSE(cache[QStringLiteral("nested")].isValid());
    EXPECT_EQ(checks.texts().size(), 2);
    EXPECT_TRUE(checks.texts().value(0).contains(QStringLiteral("  info: ")));
    EXPECT_TRUE(cache.save());
}

TEST(QZPersistentCache, ADamagedFileStartsAnEmptyCacheAndIsReplacedBySave)
{
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const QVariantMap withArray{{QStringLiteral("ok"), QStringLiteral("x")},
                                {QStringLiteral("deep"), QVariantMap{{QStringLiteral("list"), QVariantList{1}}}}};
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
        TestSupport::LogCapture log;
        QZPersistentCache cache(path);
        EXPECT_TRUE(cache.allKeys().isEmpty()) << c.name;
        EXPECT_TRUE(log.contains(QStringLiteral("Error: QZPersistentCache cannot read file at path ") + path)) << c.name;
        EXPECT_EQ(TestSupport::readFile(path), c.bytes) << c.name;   // left in place until a save

        cache.setObjectForKeyedSubscript(QStringLiteral("fresh"), QStringLiteral("k"));
        EXPECT_TRUE(cache.save()) << c.name;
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
    EXPECT_EQ(QZPersistentCache(path)[QStringLiteral("k")], QVariant(QStringLiteral("v")));
    ASSERT_TRUE(cache.save());
    EXPECT_TRUE(QZPersistentCache(path).allKeys().isEmpty());
}

TEST(QZPersistentCache, SavingIntoAMissingFolderFailsQuietly)
{
    FailedChecks checks;
    TestSupport::LogCapture log;
    const QString path = TestSupport::makeTempDir() + QStringLiteral("/gone/persistentCache.dict");
    QZPersistentCache cache(path);
    cache.setObjectForKeyedSubscript(QStringLiteral("v"), QStringLiteral("k"));
    QZPersistentCacheError error;
    EXPECT_FALSE(cache.save(&error));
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
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    QZPersistentCache cache(path);
    cache.setObjectForKeyedSubscript(QStringLiteral("v"), QStringLiteral("k"));
    ASSERT_TRUE(cache.save());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QByteArray saved = TestSupport::readFile(path);
    EXPECT_TRUE(saved.startsWith("bplist00"));
    EXPECT_EQ(Platform::plistFromData(saved).toMap(), (QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}));

    cache.setObjectForKeyedSubscript(QString(8192, QLatin1Char('x')), QStringLiteral("big"));
    {
        TestSupport::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(cache.save());
    }
    EXPECT_EQ(TestSupport::readFile(path), saved);
    EXPECT_EQ(TestSupport::fileNames(QFileInfo(path).absolutePath()), QStringList{QStringLiteral("persistentCache.dict")});
}

TEST(QZPersistentCache, ConcurrentSavesLeaveOneCompleteFile)
{
    const QString path = cachePath();
    QZPersistentCache cache(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 25; ++i) {
                cache.setObjectForKeyedSubscript(QString(200, QLatin1Char('a' + t)), QStringLiteral("k%1-%2").arg(t).arg(i));
                cache.save();
                cache.enumerateKeysAndObjectsUsingBlock([](const QString &, const QVariant &, bool *stop) { *stop = true; });
            }
        });
    }
    for (std::thread &th : threads) th.join();
    ASSERT_TRUE(cache.save());
    TestSupport::LogCapture log;
    QZPersistentCache reloaded(path);
    EXPECT_EQ(reloaded.allKeys().size(), 100);
    EXPECT_FALSE(log.contains(QStringLiteral("cannot read")));
}

TEST(QZPersistentCache, EnumerationStopsWhenAsked)
{
    QZPersistentCache cache(cachePath());
    for (int i = 0; i < 5; ++i) cache.setObjectForKeyedSubscript(i, QStringLiteral("k%1").arg(i));
    int seen = 0;
    cache.enumerateKeysAndObjectsUsingBlock([&](const QString &, const QVariant &, bool *stop) {
        if (++seen == 2) *stop = true;
    });
    EXPECT_EQ(seen, 2);
    cache.enumerateKeysAndObjectsUsingBlock(nullptr);
}
