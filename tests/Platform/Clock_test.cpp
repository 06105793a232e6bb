#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/FileSystemEvents.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimeZone>

#include <atomic>
#include <thread>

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

TEST(Clock, FixedDelaysFollowTheSleepScale)
{
    Platform::Clock::setSleepScale(1);
    EXPECT_EQ(Platform::Clock::realDuration(std::chrono::seconds(2)), std::chrono::seconds(2));
    Platform::Clock::setSleepScale(0.001);
    EXPECT_EQ(Platform::Clock::realDuration(std::chrono::seconds(600)), std::chrono::milliseconds(600));
    EXPECT_EQ(Platform::Clock::realDuration(std::chrono::seconds(-1)), std::chrono::nanoseconds(0));

    // An hour's delay on either queue passes at once on a tiny scale.
    Platform::Clock::setSleepScale(1e-6);
    bool mainRan = false;
    std::atomic<bool> backRan{false};
    Platform::postToMainAfter([&] { mainRan = true; }, 3600LL * 1000000000LL);
    Platform::postToBackgroundAfter([&] { backRan = true; }, 3600LL * 1000000000LL);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return mainRan && backRan.load(); }, 3000));
    Platform::Clock::setSleepScale(1);
}

// A wait for a date is scaled too, but never below a thousandth of itself: a
// schedule that re-arms itself cannot spin at scale 0.
TEST(Clock, WaitsForADateAreScaledDownToAThousandthAtMost)
{
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    struct Case {
        double scale;
        std::chrono::nanoseconds ahead, real;
    };
    const Case cases[] = {
        {1, seconds(600), seconds(600)},
        {0.01, seconds(600), seconds(6)},
        {0.001, seconds(86400), milliseconds(86400)},
        {0, seconds(86400), milliseconds(86400)},
        {1e-9, seconds(600), milliseconds(600)},
        {0, seconds(1), milliseconds(1)},
        {0, seconds(-5), seconds(0)},
    };
    for (const Case &c : cases) {
        Platform::Clock::setSleepScale(c.scale);
        EXPECT_EQ(Platform::Clock::realDurationUntilDate(c.ahead), c.real) << c.scale << " " << c.ahead.count();
    }
    Platform::Clock::setSleepScale(1);
}

TEST(Clock, SleepObserverSeesEveryWaitUnscaled)
{
    Platform::Clock::setSleepScale(0);
    QList<double> waits;
    Platform::Clock::setSleepObserver([&](double s) { waits.append(s); });
    Platform::Clock::sleepFor(2.5);
    Platform::Clock::sleepFor(60);
    Platform::Clock::setSleepObserver(nullptr);
    Platform::Clock::sleepFor(7);   // no observer any more
    EXPECT_EQ(waits, (QList<double>{2.5, 60}));
    Platform::Clock::setSleepScale(1);
}

// An observer of a named point sees the sleeps at that point only, each on the
// thread that passes it: another thread's sleep, before it or at another point,
// is not its to hold.
TEST(Clock, APointsObserverSeesOnlyThatPointOnTheThreadThatPassesIt)
{
    Platform::Clock::setSleepScale(0);
    QList<double> every;
    QList<std::pair<double, std::thread::id>> atPoint;
    Platform::Clock::setSleepObserver([&](double s) { every.append(s); });
    Platform::Clock::setSleepObserver("point a", [&](double s) { atPoint.append({s, std::this_thread::get_id()}); });
    std::thread other([] {
        Platform::Clock::sleepFor(1);
        Platform::Clock::sleepFor(2, "point b");
    });
    other.join();
    Platform::Clock::sleepFor(3, "point a");
    Platform::Clock::setSleepObserver("point a", {});
    Platform::Clock::sleepFor(4, "point a");   // no observer of the point any more
    Platform::Clock::setSleepObserver(nullptr);
    EXPECT_EQ(atPoint, (QList<std::pair<double, std::thread::id>>{{3, std::this_thread::get_id()}}));
    // The observer of every sleep still sees them all.
    EXPECT_EQ(every, (QList<double>{1, 2, 3, 4}));
    Platform::Clock::setSleepScale(1);
}

// The event streams' latency is a fixed delay too.
TEST(Clock, StreamLatencyFollowsTheSleepScale)
{
    Platform::Clock::setSleepScale(0.0001);
    const QString dir = TestSupport::makeTempDir(QStringLiteral("clock"));
    bool delivered = false;
    Platform::FileSystemEventStream stream({dir}, 600, false, [&](const QList<Platform::FileSystemEvent> &) { delivered = true; });
    ASSERT_TRUE(stream.start());
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/x"), "x"));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return delivered; }, 20000));
    Platform::Clock::setSleepScale(1);
}
