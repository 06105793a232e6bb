#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace marlo;

TEST(Queues, SyncMainFromTheMainThreadRunsInline)
{
    bool ran = false;
    dispatch_sync_main([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(Queues, SyncMainFromABackgroundThreadWaitsForTheMainThread)
{
    std::atomic<bool> done{false};
    std::atomic<bool> ranOnMain{false};
    dispatch_async_back([&] {
        dispatch_sync_main([&] { ranOnMain = Platform::isMainThread(); });
        done = true;
    });
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return done.load(); }));
    EXPECT_TRUE(ranOnMain);
}

TEST(Queues, MainQueueRunsBlocksInCallOrder)
{
    std::vector<int> order;
    for (int i = 0; i < 50; ++i) dispatch_async_main([&order, i] { order.push_back(i); });
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return order.size() == 50; }));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[size_t(i)], i);
}

TEST(Queues, DelayedMainBlockRunsNoEarlierThanItsDelay)
{
    // At real scale (the test main starts every test process at scale 0).
    const double scale = Platform::Clock::sleepScale();
    Platform::Clock::setSleepScale(1);
    QElapsedTimer t;
    t.start();
    qint64 ranAfter = -1;
    dispatch_after_main([&] { ranAfter = t.elapsed(); }, 0.2f);
    const bool ran = TestSupport::runEventLoopUntil([&] { return ranAfter >= 0; });
    Platform::Clock::setSleepScale(scale);
    ASSERT_TRUE(ran);
    EXPECT_GE(ranAfter, 200);
}

TEST(Queues, BackgroundBlocksRunOffTheMainThreadWithoutTheMainLoop)
{
    std::atomic<int> offMain{0};
    std::atomic<bool> delayedRan{false};
    dispatch_async_back([&] { if (!Platform::isMainThread()) ++offMain; });
    dispatch_async_back_hp([&] { if (!Platform::isMainThread()) ++offMain; });
    dispatch_after_back([&] { delayedRan = !Platform::isMainThread(); }, 0.05f);
    // No event processing here: the delayed background block must not need it.
    for (int i = 0; i < 500 && !delayedRan; ++i) QThread::msleep(10);
    Platform::waitForBackgroundIdle();
    EXPECT_EQ(offMain.load(), 2);
    EXPECT_TRUE(delayedRan);
}

// Waiting on the main thread for background work that itself waits for the main
// thread (an update worker ending its batch) serves the main queue meanwhile.
TEST(Queues, WaitingForBackgroundWorkOnTheMainThreadRunsWhatItWaitsFor)
{
    std::atomic<int> steps{0};
    dispatch_async_back([&] {
        dispatch_sync_main([&] { ++steps; });
        dispatch_sync_main([&] { ++steps; });
    });
    Platform::waitForBackgroundIdle();
    EXPECT_EQ(steps.load(), 2);
}

// A program's background work may still send blocks to the main queue while the
// process ends; once the application object is gone they are dropped, not run
// on the worker against objects already destroyed.
TEST(Queues, MainQueueBlocksAreDroppedOnceTheApplicationIsGone)
{
    const auto r = TestSupport::runProgram(TestSupport::probePath(QStringLiteral("marlolib_probe")),
                                           {QStringLiteral("lateblocks")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral("during run: ran\nafter the end: dropped dropped\n"));
}

TEST(Queues, ConcurrentApplyCallsEveryIndexOnceOnAtMostTheGivenThreads)
{
    struct Case {
        long long count;
        int threads;
    };
    for (const Case &c : {Case{0, 4}, Case{1, 4}, Case{3, 8}, Case{200, 4}, Case{50, 1}, Case{10, 0}}) {
        std::vector<std::atomic<int>> calls(size_t(c.count));
        std::mutex mutex;
        std::vector<std::thread::id> threads;
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        Platform::applyConcurrently(c.count, c.threads, [&](long long i) {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
            ++calls[size_t(i)];
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (std::find(threads.begin(), threads.end(), std::this_thread::get_id()) == threads.end())
                    threads.push_back(std::this_thread::get_id());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            --running;
        });
        for (long long i = 0; i < c.count; ++i) EXPECT_EQ(calls[size_t(i)].load(), 1) << c.count << " " << i;
        const long long bound = std::max(c.threads, 1);
        EXPECT_LE(most.load(), bound) << c.count;
        EXPECT_LE((long long)threads.size(), std::min(bound, std::max(c.count, 1LL))) << c.count;
    }
}

TEST(Queues, ALimitedQueueRunsItsBlocksInOrderAtMostWidthAtATime)
{
    struct Case {
        int width;
        int blocks;
    };
    for (const Case &c : {Case{1, 30}, Case{3, 60}, Case{0, 5}}) {
        const int width = std::max(c.width, 1);
        Platform::LimitedBackgroundQueue queue(c.width);
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0, most = 0, mostBehind = 0;
        std::vector<int> started;
        std::vector<bool> finished(size_t(c.blocks), false);
        for (int i = 0; i < c.blocks; ++i) {
            queue.post([&, i] {
                std::unique_lock lock(mutex);
                started.push_back(i);
                // Taken in order: when a block starts, the blocks before it that have
                // not ended yet are all running beside it, so there are fewer than `width`.
                mostBehind = std::max(mostBehind, int(std::count(finished.begin(), finished.begin() + i, false)));
                most = std::max(most, ++running);
                changed.notify_all();
                // The first blocks wait until the queue runs as many as it may
                // (a queue held to fewer would leave them waiting: the time-out).
                // (`most`, not `running`: the last of them may already have ended when
                // the others wake up.)
                if (i < width) changed.wait_for(lock, std::chrono::seconds(20), [&] { return most >= width; });
                --running;
                finished[size_t(i)] = true;
            });
        }
        Platform::waitForBackgroundIdle();
        std::lock_guard lock(mutex);
        ASSERT_EQ(int(started.size()), c.blocks) << c.width;
        EXPECT_EQ(most, width) << c.width;
        EXPECT_LE(mostBehind, width - 1) << c.width;
    }
}

TEST(NotificationCenter, DeliversByNameAndSenderInOrder)
{
    Platform::NotificationCenter center;
    int senderA = 0, senderB = 0;
    std::vector<QString> seen;
    auto t1 = center.addObserver(QStringLiteral("N"), nullptr, [&](const Platform::Notification &n) { seen.push_back(QStringLiteral("any:") + n.userInfo.value(QStringLiteral("k")).toString()); });
    auto t2 = center.addObserver(QStringLiteral("N"), &senderA, [&](const Platform::Notification &) { seen.push_back(QStringLiteral("A")); });
    center.addObserver(QStringLiteral("Other"), nullptr, [&](const Platform::Notification &) { seen.push_back(QStringLiteral("other")); });
    center.post(QStringLiteral("N"), &senderB, {{QStringLiteral("k"), QStringLiteral("1")}});
    center.post(QStringLiteral("N"), &senderA, {{QStringLiteral("k"), QStringLiteral("2")}});
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("any:1"), QStringLiteral("any:2"), QStringLiteral("A")}));
    center.removeObserver(t1);
    center.removeObserver(t2);
    seen.clear();
    center.post(QStringLiteral("N"), &senderA);
    EXPECT_TRUE(seen.empty());
}

TEST(NotificationCenter, AnObserverRemovedDuringAPostIsNotCalled)
{
    Platform::NotificationCenter center;
    Platform::NotificationCenter::Token second = 0;
    bool secondCalled = false;
    center.addObserver(QStringLiteral("N"), nullptr, [&](const Platform::Notification &) { center.removeObserver(second); });
    second = center.addObserver(QStringLiteral("N"), nullptr, [&](const Platform::Notification &) { secondCalled = true; });
    center.post(QStringLiteral("N"));
    EXPECT_FALSE(secondCalled);
}
