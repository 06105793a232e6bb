#include "Platform/Clock.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace Platform {

namespace {

std::mutex g_nowMutex;
QDateTime g_fixedNow;   // invalid: the wall clock
std::atomic<double> g_scale{1.0};

} // namespace

QDateTime Clock::now()
{
    {
        std::lock_guard lock(g_nowMutex);
        if (g_fixedNow.isValid()) return g_fixedNow;
    }
    return QDateTime::currentDateTimeUtc();
}

void Clock::setNow(const QDateTime &date)
{
    std::lock_guard lock(g_nowMutex);
    g_fixedNow = date.toUTC();
}

void Clock::advance(double seconds)
{
    std::lock_guard lock(g_nowMutex);
    if (!g_fixedNow.isValid()) g_fixedNow = QDateTime::currentDateTimeUtc();
    g_fixedNow = g_fixedNow.addMSecs(qint64(std::llround(seconds * 1000.0)));
}

void Clock::resumeNow()
{
    std::lock_guard lock(g_nowMutex);
    g_fixedNow = QDateTime();
}

double Clock::scale() { return g_scale.load(); }

void Clock::setScale(double scale) { g_scale.store(scale >= 0 ? scale : 0); }

std::chrono::nanoseconds Clock::realDuration(double seconds)
{
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds((long long)(seconds * 1e9 * g_scale.load()));
}

std::chrono::nanoseconds Clock::realDuration(std::chrono::nanoseconds programDuration)
{
    if (programDuration.count() <= 0) return std::chrono::nanoseconds(0);
    const double s = g_scale.load();
    if (s == 1.0) return programDuration;
    return std::chrono::nanoseconds((long long)(double(programDuration.count()) * s));
}

void Clock::sleep(double seconds)
{
    const auto d = realDuration(seconds);
    if (d.count() > 0) std::this_thread::sleep_for(d);
}

} // namespace Platform
