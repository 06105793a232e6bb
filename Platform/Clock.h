// The one clock every time-dependent rule reads, and the one sleep every fixed
// delay goes through, so that tests can set the time and shorten the waits.
// The sleep scale starts from VELKORA_TIME_SCALE when it is set (tests and the
// demo: 1 real time, 0 no waiting).
#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>

namespace Platform {

class Clock {
public:
    // The current time (UTC): the system's, or the time a test set, moved on by advance().
    static QDateTime now();
    // Freezes "now" at the given time; an invalid time gives the system's clock back.
    static void setNow(const QDateTime &time);
    // Moves a frozen "now" forward (or back, with a negative value); nothing when not frozen.
    static void advance(double seconds);

    // Blocks the calling thread for seconds × the sleep scale, or until the
    // process's shutdown begins (Platform/Shutdown.h).
    static void sleepFor(double seconds);
    // The same at a named point of the program's work (the full scan's pause after
    // each application): an observer of that point sees the very thread that
    // passes it, whatever other threads sleep meanwhile.
    static void sleepFor(double seconds, const char *point);
    // The factor applied to every sleepFor, every delayed block of the queues and
    // the latency of file-system event streams (VELKORA_TIME_SCALE at start, else
    // 1; tests use small ones). Negative counts as 0.
    static void setSleepScale(double scale);
    static double sleepScale();
    // How long a fixed program delay really takes: the delay × the sleep scale.
    static std::chrono::nanoseconds realDuration(std::chrono::nanoseconds delay);
    // How long a wait for a date on the clock (a schedule: the next scan, a
    // retry) really takes: as realDuration, but never less than the wait divided
    // by 1,000. Work that re-arms itself for a date ahead therefore comes back at
    // most a thousand times as often as the clock says, whatever the scale (a
    // daily job every 86 s at scale 0), instead of running without pause.
    static std::chrono::nanoseconds realDurationUntilDate(std::chrono::nanoseconds ahead);

    // Called on the waiting thread with every sleepFor asked for (unscaled seconds),
    // before it is waited; an empty observer removes it. For tests.
    static void setSleepObserver(std::function<void(double seconds)> observer);
    // Called on the waiting thread with every sleepFor at the named point (and with
    // no other), before the observer above and the wait; an empty observer removes
    // it. For tests that hold or act on one thread at one place.
    static void setSleepObserver(const char *point, std::function<void(double seconds)> observer);

    // The limit, or the shorter one in seconds that the environment variable of
    // the name gives (a number from 0 on): tests shorten a limit so, never lengthen it.
    static std::chrono::milliseconds shorterLimitFromEnvironment(const char *name, std::chrono::milliseconds limit);
};

} // namespace Platform
