// The one clock every time-dependent rule reads, and the one sleep every fixed
// delay goes through, so that tests can set the time and shorten the waits.
#pragma once

#include <QDateTime>

namespace Platform {

class Clock {
public:
    // The current time (UTC): the system's, or the time a test set, moved on by advance().
    static QDateTime now();
    // Freezes "now" at the given time; an invalid time gives the system's clock back.
    static void setNow(const QDateTime &time);
    // Moves a frozen "now" forward (or back, with a negative value); nothing when not frozen.
    static void advance(double seconds);

    // Blocks the calling thread for seconds × the sleep scale.
    static void sleepFor(double seconds);
    // The factor applied to every sleepFor (1 by default; tests use small ones). Negative counts as 0.
    static void setSleepScale(double scale);
    static double sleepScale();
};

} // namespace Platform
