#include "Platform/Clock.h"

#include <QMutex>

#include <chrono>
#include <thread>

namespace Platform {

namespace {
struct ClockState {
    QMutex mutex;
    QDateTime frozen;
    double scale = 1.0;
};

ClockState &state()
{
    static ClockState s;
    return s;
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
    state().frozen = time.isValid() ? time.toUTC() : QDateTime();
}

void Clock::advance(double seconds)
{
    QMutexLocker lock(&state().mutex);
    if (state().frozen.isValid()) state().frozen = state().frozen.addMSecs(qint64(seconds * 1000.0));
}

void Clock::sleepFor(double seconds)
{
    const double scaled = seconds * sleepScale();
    if (scaled <= 0) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(scaled));
}

void Clock::setSleepScale(double scale)
{
    QMutexLocker lock(&state().mutex);
    state().scale = scale < 0 ? 0 : scale;
}

double Clock::sleepScale()
{
    QMutexLocker lock(&state().mutex);
    return state().scale;
}

} // namespace Platform
