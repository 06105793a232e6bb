/*
 * Takes QZCorrectTimer through firing, sleeping and waking, with a settable program clock and
 * posted workspace notifications in place of a real suspend. The fixture pins the clock and
 * shortens waiting, and make() builds a timer whose two blocks count into fired and dropped. A
 * test then moves the clock between sleep() and wake() and reads the counters. The clock has to be
 * moved before wake() is posted, because the wake is where the date is judged against it.
 */
#include "Marlolib/Mac/QZCorrectTimer.h"
#include "Platform/Clock.h"
#include "Platform/WorkspaceNotifications.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTimer>

namespace {

const QDateTime kStart = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

class QZCorrectTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Clock::setNow(kStart);
        // With this scale make(60) falls due after about 60 real milliseconds, which is what the
        // event loop waits in the tests are measured against.
        Platform::Clock::setSleepScale(0.001);   // a program second takes a real millisecond
    }
    void TearDown() override
    {
        // Clock and scale are process-wide and would outlive this test, so both are put back here.
        Platform::Clock::setNow(QDateTime());
        Platform::Clock::setSleepScale(1.0);
    }

    // The blocks capture the fixture, so they must not run after the test has ended. Passing false
    // for withDrop hands over an empty Block.
    std::shared_ptr<QZCorrectTimer> make(double secondsAhead, bool withDrop = true)
    {
        return QZCorrectTimer::initWithFireDate(
            kStart.addMSecs(qint64(secondsAhead * 1000)), [this] { ++fired; },
            withDrop ? QZCorrectTimer::Block([this] { ++dropped; }) : QZCorrectTimer::Block());
    }

    static void sleep() { Platform::workspaceNotificationCenter()->post(Platform::NSWorkspaceWillSleepNotification); }
    static void wake() { Platform::workspaceNotificationCenter()->post(Platform::NSWorkspaceDidWakeNotification); }

    int fired = 0;
    int dropped = 0;
};

} // namespace

TEST_F(QZCorrectTimerTest, ADateReachedWhileAwakeRunsTheTimerBlockOnce)
{
    auto timer = make(5);
    ASSERT_NE(timer->timer(), nullptr);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return fired > 0; }));
    // The extra 30 ms give a repeated firing time to show before the count is checked.
    TestSupport::runEventLoopFor(30);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(timer->timer(), nullptr);
    EXPECT_FALSE(timer->timerBlock());
    // Ended: a later sleep and wake do nothing.
    sleep();
    Platform::Clock::advance(3600);
    wake();
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(fired, 1);
}

TEST_F(QZCorrectTimerTest, TheArmedTimerKeepsItsObjectAlive)
{
    // The returned pointer is dropped at once, so only a reference held on behalf of the armed
    // timer can keep the object until its date.
    make(5);   // the owner lets go at once
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return fired == 1; }));
}

TEST_F(QZCorrectTimerTest, SleepingAcrossTheDateRunsTheDropBlockInstead)
{
    auto timer = make(60);
    sleep();
    EXPECT_EQ(timer->timer(), nullptr);
    // One second past the date of 60 s, far outside the 10 ms slack.
    Platform::Clock::setNow(kStart.addSecs(61));
    wake();
    EXPECT_EQ(dropped, 1);
    TestSupport::runEventLoopFor(100);   // well past the original date
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(timer->timer(), nullptr);
    sleep();
    wake();
    EXPECT_EQ(dropped, 1);
}

TEST_F(QZCorrectTimerTest, WakingBeforeTheDateArmsTheSameDateAgain)
{
    auto timer = make(60);
    sleep();
    // Ten program seconds remain, so the rebuilt timer fires after roughly 10 real milliseconds.
    Platform::Clock::setNow(kStart.addSecs(50));
    wake();
    ASSERT_NE(timer->timer(), nullptr);
    EXPECT_EQ(timer->date(), kStart.addSecs(60));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return fired > 0; }));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(dropped, 0);
}

TEST_F(QZCorrectTimerTest, WakeSlackOfTenMillisecondsDecidesBetweenFiringAndDropping)
{
    struct Case {
        qint64 pastMs;
        int fired;
        int dropped;
    };
    // pastMs is the wake time minus the date. A wake 10 ms late still fires, one 11 ms late drops,
    // so the limit itself counts as in time.
    const Case cases[] = {{-1000, 1, 0}, {10, 1, 0}, {11, 0, 1}, {1000, 0, 1}};
    for (const Case &c : cases) {
        fired = dropped = 0;
        Platform::Clock::setNow(kStart);
        auto timer = make(60);
        sleep();
        Platform::Clock::setNow(kStart.addMSecs(60000 + c.pastMs));
        wake();
        TestSupport::runEventLoopUntil([&] { return fired + dropped > 0; }, 2000);
        TestSupport::runEventLoopFor(20);
        EXPECT_EQ(fired, c.fired) << c.pastMs;
        EXPECT_EQ(dropped, c.dropped) << c.pastMs;
        // Ends this timer so that it cannot react to the next case's notifications.
        timer->invalidate();
    }
}

TEST_F(QZCorrectTimerTest, AWakeWithoutSleepIsLoggedAndFollowsTheSameRule)
{
    TestSupport::LogCapture log;
    auto ahead = make(60);
    Platform::Clock::setNow(kStart.addSecs(30));
    wake();   // no sleep notice came first
    EXPECT_TRUE(log.contains(QStringLiteral("Error: QZCorrectTimer: receiveWakeNote but timer")));
    EXPECT_NE(ahead->timer(), nullptr);   // rebuilt for the same date
    // Left alive, this timer would also see the wake at 120 s, past its date, and raise dropped to
    // 2.
    ahead->invalidate();

    Platform::Clock::setNow(kStart);
    auto missed = make(60);
    Platform::Clock::setNow(kStart.addSecs(120));
    wake();
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(missed->timer(), nullptr);
}

TEST_F(QZCorrectTimerTest, InvalidateWhileAsleepRunsNothingAtWake)
{
    auto timer = make(60);
    sleep();
    timer->invalidate();
    timer->invalidate();   // harmless twice
    Platform::Clock::setNow(kStart.addSecs(120));
    wake();
    TestSupport::runEventLoopFor(20);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(dropped, 0);
    EXPECT_FALSE(timer->dropBlock());
}

TEST_F(QZCorrectTimerTest, WithoutDropBlockAMissedDateRunsNothingNowOrLater)
{
    // Taken before the timer exists, so the test compares differences and does not depend on other
    // observers.
    const int observersBefore = Platform::workspaceNotificationCenter()->observerCount(Platform::NSWorkspaceDidWakeNotification);
    auto timer = make(60, false);
    sleep();
    Platform::Clock::setNow(kStart.addSecs(120));
    wake();
    sleep();
    wake();
    TestSupport::runEventLoopFor(20);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(timer->timer(), nullptr);
    // Still watching for wake-ups.
    EXPECT_EQ(Platform::workspaceNotificationCenter()->observerCount(Platform::NSWorkspaceDidWakeNotification), observersBefore + 1);
    timer->invalidate();
    EXPECT_EQ(Platform::workspaceNotificationCenter()->observerCount(Platform::NSWorkspaceDidWakeNotification), observersBefore);
}
