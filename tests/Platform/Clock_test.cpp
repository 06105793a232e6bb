#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimeZone>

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
