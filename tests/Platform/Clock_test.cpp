#include "Platform/Clock.h"

#include "Marlolib/Marlolib/Queues.h"
#include "Platform/FileSystemEvents.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimeZone>

#include <atomic>

TEST(Clock, FrozenTimeMovesOnlyWhenAdvanced)
{
    const QDateTime fixed = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
    Platform::Clock::setNow(fixed);
    EXPECT_EQ(Platform::Clock::now(), fixed);
    Platform::Clock::advance(90.5);
    EXPECT_EQ(Platform::Clock::now(), fixed.addMSecs(90500));
    Platform::Clock::setNow(QDateTime());
    const QDateTime real = Platform::Clock::now();
    EXPECT_LE(qAbs(real.secsTo(QDateTime::currentDateTimeUtc())), 5);
    Platform::Clock::advance(3600);   // nothing to move when not frozen
    EXPECT_LE(qAbs(Platform::Clock::now().secsTo(QDateTime::currentDateTimeUtc())), 5);
}

TEST(Clock, SleepsAreScaled)
{
    Platform::Clock::setSleepScale(0);
    QElapsedTimer timer;
    timer.start();
    Platform::Clock::sleepFor(3600);   // an hour at scale 0 returns at once
    EXPECT_LT(timer.elapsed(), 60000);
    Platform::Clock::setSleepScale(-2);
    EXPECT_EQ(Platform::Clock::sleepScale(), 0.0);
    Platform::Clock::setSleepScale(1);
}

// The program's fixed delays (queued blocks, the event streams' latency) shrink with
// the sleep scale, so tests never wait the real seconds.
TEST(Clock, DelaysAndStreamLatencyFollowTheScale)
{
    Platform::Clock::setSleepScale(0.0001);
    QElapsedTimer timer;
    timer.start();
    std::atomic<bool> mainRan{false}, backRan{false};
    marlo::dispatch_after_main([&] { mainRan = true; }, 3600.0f);
    marlo::dispatch_after_back([&] { backRan = true; }, 3600.0f);
    const QString dir = TestSupport::makeTempDir(QStringLiteral("clock"));
    bool delivered = false;
    Platform::FileSystemEventStream stream({dir}, 600, false, [&](const QList<Platform::FileSystemEvent> &) { delivered = true; });
    ASSERT_TRUE(stream.start());
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/x"), "x"));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return mainRan && backRan && delivered; }, 20000));
    EXPECT_LT(timer.elapsed(), 60000);
    Platform::Clock::setSleepScale(1);
}
