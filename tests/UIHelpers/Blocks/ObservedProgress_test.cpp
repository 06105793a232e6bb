// Progress bars bound to progress objects: set up at once, following changes
// made on other threads on the main thread, stopping when rebound, and left at
// rest when the progress object goes away.
#include "UIHelpers/Blocks/ObservedProgress.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace {

class ObservedProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    }
};

double shownFraction(const QProgressBar &bar)
{
    return bar.maximum() == 0 ? -1 : double(bar.value()) / bar.maximum();
}

bool spins(const QProgressBar &bar)
{
    return bar.minimum() == 0 && bar.maximum() == 0;
}

// Runs what is queued for the main thread now.
void runQueued()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

TEST_F(ObservedProgressTest, BindingShowsTheStateAtOnce)
{
    struct Case {
        qint64 total, completed;
        double fraction;
        bool spinning;
    };
    const Case cases[] = {
        {200, 100, 0.5, false},
        {-1, 0, -1, true},      // indeterminate
        {10, 10, 1.0, false},   // finished
        {10, 15, 1.0, false},   // beyond its total: full, not more
        {0, 0, 0.0, false},     // no total yet
    };
    for (const Case &c : cases) {
        QProgressBar bar;
        Platform::Progress progress(c.total);
        progress.setCompletedUnitCount(c.completed);
        setObservedProgress(&bar, &progress);
        EXPECT_EQ(observedProgress(&bar), &progress);
        EXPECT_EQ(spins(bar), c.spinning) << c.total;
        if (!c.spinning) {
            EXPECT_DOUBLE_EQ(shownFraction(bar), c.fraction) << c.total << " " << c.completed;
        }
    }
}

TEST_F(ObservedProgressTest, FollowsChangesAndStopsWhenReboundOrUnbound)
{
    QProgressBar bar;
    Platform::Progress first(-1);
    setObservedProgress(&bar, &first);
    EXPECT_TRUE(spins(bar));
    first.setTotalUnitCount(4);
    first.setCompletedUnitCount(1);
    EXPECT_DOUBLE_EQ(shownFraction(bar), 0.25);

    Platform::Progress second(10);
    second.setCompletedUnitCount(7);
    setObservedProgress(&bar, &second);
    EXPECT_EQ(observedProgress(&bar), &second);
    EXPECT_DOUBLE_EQ(shownFraction(bar), 0.7);
    first.setCompletedUnitCount(3);   // the first no longer reaches the bar
    EXPECT_DOUBLE_EQ(shownFraction(bar), 0.7);

    setObservedProgress(&bar, nullptr);
    EXPECT_EQ(observedProgress(&bar), nullptr);
    second.setCompletedUnitCount(9);
    EXPECT_DOUBLE_EQ(shownFraction(bar), 0.7);
}

// Changes made on a worker thread reach the bar on the main thread, the last one
// included.
TEST_F(ObservedProgressTest, ChangesFromAWorkerThreadArriveOnTheMainThread)
{
    QProgressBar bar;
    Platform::Progress progress(1000);
    std::atomic<bool> offMainThread{false};
    const QThread *main = QThread::currentThread();
    ProgressTracker tracker(&progress, [&](const ProgressSnapshot &) {
        if (QThread::currentThread() != main) offMainThread = true;
    });
    setObservedProgress(&bar, &progress);
    std::thread worker([&] {
        for (int i = 1; i <= 1000; ++i) progress.setCompletedUnitCount(i);
    });
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return bar.value() == bar.maximum(); }));
    worker.join();
    runQueued();
    EXPECT_DOUBLE_EQ(shownFraction(bar), 1.0);
    EXPECT_FALSE(offMainThread);

    std::thread toIndeterminate([&] { progress.setTotalUnitCount(-1); });
    toIndeterminate.join();
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return spins(bar); }));
}

// A progress object that goes away while bound leaves the bar at rest and
// unbound, also when changes from a worker were still on their way.
TEST_F(ObservedProgressTest, ProgressThatGoesAwayLeavesTheBarAtRest)
{
    QProgressBar bar;
    auto progress = std::make_unique<Platform::Progress>(-1);
    setObservedProgress(&bar, progress.get());
    ASSERT_TRUE(spins(bar));
    progress.reset();
    EXPECT_EQ(observedProgress(&bar), nullptr);
    EXPECT_FALSE(spins(bar));

    auto second = std::make_unique<Platform::Progress>(100);
    int gone = 0;
    int applied = 0;
    auto tracker = std::make_unique<ProgressTracker>(second.get(), [&](const ProgressSnapshot &) { ++applied; },
                                                     [&] { ++gone; });
    setObservedProgress(&bar, second.get());
    std::thread worker([&] {
        for (int i = 1; i <= 50; ++i) second->setCompletedUnitCount(i);
    });
    worker.join();
    second.reset();   // queued changes are still waiting for the main loop
    EXPECT_EQ(tracker->progress(), nullptr);
    runQueued();
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(observedProgress(&bar), nullptr);
    EXPECT_FALSE(spins(bar));
    const int appliedBefore = applied;
    runQueued();
    EXPECT_EQ(applied, appliedBefore);
}

// The bar goes first: the progress goes on changing, from a worker too, without
// reaching anything.
TEST_F(ObservedProgressTest, BarThatGoesAwayEndsTheBinding)
{
    Platform::Progress progress(100);
    auto bar = std::make_unique<QProgressBar>();
    setObservedProgress(bar.get(), &progress);
    std::thread worker([&] {
        for (int i = 1; i <= 200; ++i) progress.setCompletedUnitCount(i % 100);
    });
    bar.reset();
    worker.join();
    runQueued();
    progress.setCompletedUnitCount(42);
    EXPECT_EQ(progress.completedUnitCount(), 42);
}
