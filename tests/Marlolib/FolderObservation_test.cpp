/*
 * Watches real temporary folders through startObserving and checks what its callback receives.
 * Changes are collected for a while and then delivered through the event loop as one list of
 * records, each with a path and flags, so the tests have to run the loop before they look. The
 * last argument chooses between records for single files and records for the folder that changed.
 */
#include "Marlolib/Marlolib/FolderObservation.h"
#include "Platform/FileSystemEvents.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QVariantMap>

#include <memory>

using namespace marlo;

namespace {

// Shared between a test and its callback through a shared_ptr; each entry is the list from one
// call of the callback.
struct Batches {
    QList<QVariantList> received;
    bool any() const { return !received.isEmpty(); }
};

quint32 flagsOf(const QVariant &record) { return quint32(record.toMap().value(QStringLiteral("flags")).toLongLong()); }
QString pathOf(const QVariant &record) { return record.toMap().value(QStringLiteral("path")).toString(); }

} // namespace

TEST(FolderObservation, FileLevelChangesArriveAsOneBatch)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("watched"));
    auto batches = std::make_shared<Batches>();
    auto handle = startObserving(dir, [batches](const QVariantList &events) { batches->received << events; }, true);
    ASSERT_TRUE(handle);

    for (const char *name : {"one", "two", "three"})
        ASSERT_TRUE(TestSupport::writeFile(dir + QLatin1Char('/') + QLatin1String(name), "x"));
    // Nothing arrives without a running event loop. The wait ends at the first batch and gives up
    // after ten seconds.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return batches->any(); }, 10000));
    stopObserving(dir, handle);

    ASSERT_EQ(batches->received.size(), 1);
    QStringList paths;
    for (const QVariant &record : batches->received.first()) {
        paths << pathOf(record);
        const quint32 flags = flagsOf(record);
        EXPECT_TRUE(flags & Platform::FSEventFlag::ItemCreated) << pathOf(record).toStdString();
        EXPECT_TRUE(flags & Platform::FSEventFlag::ItemIsFile) << pathOf(record).toStdString();
    }
    EXPECT_TRUE(paths.contains(dir + QStringLiteral("/one")));
    EXPECT_TRUE(paths.contains(dir + QStringLiteral("/two")));
    EXPECT_TRUE(paths.contains(dir + QStringLiteral("/three")));
    EXPECT_EQ(paths.size(), 3);   // each item once, its changes merged
}

TEST(FolderObservation, FolderLevelChangesNameTheFolderBelowAHomePath)
{
    QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/Watched/sub"));
    const QString path = QStringLiteral("~/Watched");
    auto batches = std::make_shared<Batches>();
    auto handle = startObserving(path, [batches](const QVariantList &events) { batches->received << events; }, false);
    ASSERT_TRUE(handle);

    // The file is written one level below the observed folder. At folder level the record names
    // "sub", not the file, and the "~" is expanded to the full home path.
    ASSERT_TRUE(TestSupport::writeFile(TestSupport::homeDir() + QStringLiteral("/Watched/sub/file"), "x"));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return batches->any(); }, 10000));
    stopObserving(path);   // through the path alone

    ASSERT_EQ(batches->received.size(), 1);
    ASSERT_EQ(batches->received.first().size(), 1);
    EXPECT_EQ(pathOf(batches->received.first().first()), TestSupport::homeDir() + QStringLiteral("/Watched/sub"));
}

TEST(FolderObservation, StoppedObservationsDeliverNothingAndReleaseTheBlock)
{
    stopObserving(QStringLiteral("/never/observed"));   // nothing to stop: nothing happens

    const QString dir = TestSupport::makeTempDir(QStringLiteral("stopped"));
    auto batches = std::make_shared<Batches>();
    std::weak_ptr<Batches> watch = batches;
    auto handle = startObserving(dir, [batches](const QVariantList &events) { batches->received << events; }, true);
    ASSERT_TRUE(handle);
    // From here on the callback's copy is the one thing keeping the object alive, so the weak
    // pointer shows whether the callback still exists.
    batches.reset();
    EXPECT_FALSE(watch.expired());

    stopObserving(dir, handle);
    // The callback must be gone as soon as stopObserving returns, without another turn of the
    // event loop.
    EXPECT_TRUE(watch.expired());
    stopObserving(dir, handle);   // a second stop does nothing

    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/late"), "x"));
    TestSupport::runEventLoopFor(2500);   // longer than the collection period
    EXPECT_TRUE(watch.expired());
}

TEST(FolderObservation, AMissingFolderCannotBeObserved)
{
    // A folder that does not exist gives an empty handle, so callers can test the result directly.
    EXPECT_FALSE(startObserving(TestSupport::makeTempDir() + QStringLiteral("/none"), [](const QVariantList &) {}, true));
}
