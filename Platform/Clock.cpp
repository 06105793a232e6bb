/*
 * Keeps the frozen time, the sleep scale and the observers in one state behind a mutex, from which
 * each clock question and each fixed delay is answered. A sleep copies what it needs under the
 * lock, releases it, tells the observer the unscaled seconds, and then waits the scaled time
 * unless shutdown begins. The scale comes from the environment at its first use, unless a caller
 * has set it before. The realDuration functions apply the same scale for code that does its
 * waiting elsewhere.
 */
#include "Platform/Clock.h"

#include "Platform/Shutdown.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace Platform {

namespace {
struct ClockState {
    QMutex mutex;
    QDateTime frozen;
    bool scaleKnown = false;
    double scale = 1.0;
    std::function<void(double)> observer;
    QHash<QByteArray, std::function<void(double)>> pointObservers;
};

ClockState &state()
{
    // Built at the first call, so the clock also works when it is used during the static
    // initialisation of other code.
    static ClockState s;
    return s;
}

// The scale, read from VELKORA_TIME_SCALE the first time it is asked for. Mutex held.
double scaleLocked()
{
    ClockState &s = state();
    // The flag makes the environment count once; setSleepScale raises it too, so a scale set by a
    // caller is not overwritten here.
    if (!s.scaleKnown) {
        s.scaleKnown = true;
        if (const char *text = std::getenv("VELKORA_TIME_SCALE")) {
            char *end = nullptr;
            const double value = std::strtod(text, &end);
            // Text that does not begin with a number leaves the scale at 1; "-2" gives 0.
            if (end != text) s.scale = value < 0 ? 0 : value;
        }
    }
    return s.scale;
}
} // namespace

QDateTime Clock::now()
{
    {
        QMutexLocker lock(&state().mutex);
        if (state().frozen.isValid()) return state().frozen;
    }
    return QDateTime::currentDateTimeUtc();
}

void Clock::setNow(const QDateTime &time)
{
    QMutexLocker lock(&state().mutex);
    // Stored in UTC, so that now() answers in UTC whether it is frozen or not.
    state().frozen = time.isValid() ? time.toUTC() : QDateTime();
}

void Clock::advance(double seconds)
{
    QMutexLocker lock(&state().mutex);
    if (state().frozen.isValid()) state().frozen = state().frozen.addMSecs(qint64(seconds * 1000.0));
}

void Clock::sleepFor(double seconds)
{
    std::function<void(double)> observer;
    double scale;
    {
        // The observer is copied and called after the lock is released: it may call Clock itself,
        // and this mutex is not recursive.
        QMutexLocker lock(&state().mutex);
        observer = state().observer;
        scale = scaleLocked();
    }
    if (observer) observer(seconds);
    const double scaled = seconds * scale;
    if (scaled <= 0) return;
    // The process's end cuts every program delay short.
    const double capped = std::min(scaled, 1e9);   // far beyond any run, within the clock's range
    // The cap of 1e9 s is 1e18 ns, which fits the signed 64-bit count (about 9.2e18); a much
    // larger delay would overflow the cast.
    waitUnlessShuttingDown(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(capped)));
}

void Clock::sleepFor(double seconds, const char *point)
{
    std::function<void(double)> observer;
    {
        QMutexLocker lock(&state().mutex);
        observer = state().pointObservers.value(QByteArray(point));
    }
    if (observer) observer(seconds);
    // The general observer and the wait follow from the other overload, hence after the point's
    // own observer.
    sleepFor(seconds);
}

void Clock::setSleepScale(double scale)
{
    QMutexLocker lock(&state().mutex);
    state().scaleKnown = true;
    state().scale = scale < 0 ? 0 : scale;
}

double Clock::sleepScale()
{
    QMutexLocker lock(&state().mutex);
    return scaleLocked();
}

std::chrono::nanoseconds Clock::realDuration(std::chrono::nanoseconds delay)
{
    if (delay.count() <= 0) return std::chrono::nanoseconds(0);
    const double scale = sleepScale();
    // Skipping the multiplication keeps the delay exact; a double holds whole nanoseconds exactly
    // up to 2^53, about 104 days.
    if (scale == 1.0) return delay;
    return std::chrono::nanoseconds((long long)(double(delay.count()) * scale));
}

std::chrono::nanoseconds Clock::realDurationUntilDate(std::chrono::nanoseconds ahead)
{
    constexpr long long kFastestDateSpeedUp = 1000;
    // At scale 0 a date 60 s ahead gives max(0, 60 ms) = 60 ms; a date already past gives 0.
    return std::max(realDuration(ahead), std::chrono::nanoseconds(std::max<long long>(ahead.count(), 0) / kFastestDateSpeedUp));
}

void Clock::setSleepObserver(std::function<void(double)> observer)
{
    QMutexLocker lock(&state().mutex);
    state().observer = std::move(observer);
}

void Clock::setSleepObserver(const char *point, std::function<void(double)> observer)
{
    QMutexLocker lock(&state().mutex);
    if (observer) state().pointObservers.insert(QByteArray(point), std::move(observer));
    else state().pointObservers.remove(QByteArray(point));
}

std::chrono::milliseconds Clock::shorterLimitFromEnvironment(const char *name, std::chrono::milliseconds limit)
{
    bool ok = false;
    const double seconds = qgetenv(name).toDouble(&ok);
    // Written as !(seconds >= 0) so that NaN is refused as well. With a limit of 5000 ms, "2"
    // gives 2000 ms, while "9", "-1" or an unset variable leaves 5000 ms.
    if (!ok || !(seconds >= 0) || seconds * 1000 >= double(limit.count())) return limit;
    return std::chrono::milliseconds(qint64(seconds * 1000));
}

} // namespace Platform
