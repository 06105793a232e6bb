#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        Platform::Clock::resumeNow();
        Platform::Clock::setScale(1.0);
    }
};

} // namespace

TEST_F(ClockTest, AFixedNowStaysUntilMovedOrResumed)
{
    const QDateTime t(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    Platform::Clock::setNow(t);
    EXPECT_EQ(Platform::Clock::now(), t);
    Platform::Clock::advance(90.5);
    EXPECT_EQ(Platform::Clock::now(), t.addMSecs(90500));
    Platform::Clock::resumeNow();
    EXPECT_LT(qAbs(Platform::Clock::now().secsTo(QDateTime::currentDateTimeUtc())), 5);
}

TEST_F(ClockTest, ProgramWaitsAreScaled)
{
    EXPECT_EQ(Platform::Clock::realDuration(2.0), std::chrono::seconds(2));
    Platform::Clock::setScale(0.001);
    EXPECT_EQ(Platform::Clock::realDuration(2.0), std::chrono::milliseconds(2));
    EXPECT_EQ(Platform::Clock::realDuration(std::chrono::seconds(600)), std::chrono::milliseconds(600));
    EXPECT_EQ(Platform::Clock::realDuration(-1.0), std::chrono::nanoseconds(0));
}

// A one-hour delay on either queue runs at once when the scale is tiny.
TEST_F(ClockTest, DelayedBlocksFollowTheScale)
{
    Platform::Clock::setScale(1e-6);
    bool mainRan = false;
    std::atomic<bool> backRan{false};
    Platform::postToMainAfter([&] { mainRan = true; }, 3600LL * 1000000000LL);
    Platform::postToBackgroundAfter([&] { backRan = true; }, 3600LL * 1000000000LL);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return mainRan && backRan.load(); }, 3000));
}
