// The program's clock and sleeper.
//
// "Now" for schedules and the fixed waits the program keeps (delays, polls,
// retries) go through here. In the product "now" is the wall clock and a wait
// of N seconds takes N seconds. Tests fix "now" to a date of their choice and
// scale every wait (a scale of 0.001 makes a 60 s delay take 60 ms), so the
// suite never waits real seconds for the program's own delays.
#pragma once

#include <QDateTime>

#include <chrono>

namespace Platform {

class Clock {
public:
    // The current date: the wall clock, or the date a test fixed.
    static QDateTime now();
    // Fixes "now" at the date until the next setNow, advance or resumeNow.
    static void setNow(const QDateTime &date);
    // Moves a fixed "now" forward (a running clock is fixed first).
    static void advance(double seconds);
    // Back to the wall clock.
    static void resumeNow();

    // Real seconds per program second (1 in the product).
    static double scale();
    static void setScale(double scale);

    // How long a program wait of the given seconds really takes.
    static std::chrono::nanoseconds realDuration(double seconds);
    static std::chrono::nanoseconds realDuration(std::chrono::nanoseconds programDuration);
    // Blocks the calling thread for a program wait of the given seconds.
    static void sleep(double seconds);
};

} // namespace Platform
