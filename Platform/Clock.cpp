#include "Platform/Clock.h"

#include <QMutex>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace Platform {

namespace {

QMutex g_mutex;
bool g_scaleKnown = false;
double g_scale = 1.0;
QDateTime g_fixedDate;
std::function<void(double)> g_observer;

double scaleLocked()
{
    if (!g_scaleKnown) {
        g_scaleKnown = true;
        if (const char *text = std::getenv("VELKORA_TIME_SCALE")) {
            char *end = nullptr;
            const double value = std::strtod(text, &end);
            if (end != text) g_scale = value < 0 ? 0 : value;
        }
    }
    return g_scale;
}

} // namespace

QDateTime currentDate()
{
    QMutexLocker lock(&g_mutex);
    return g_fixedDate.isValid() ? g_fixedDate : QDateTime::currentDateTimeUtc();
}

void setFixedCurrentDate(const QDateTime &date)
{
    QMutexLocker lock(&g_mutex);
    g_fixedDate = date;
}

double timeScale()
{
    QMutexLocker lock(&g_mutex);
    return scaleLocked();
}

void setTimeScale(double scale)
{
    QMutexLocker lock(&g_mutex);
    g_scaleKnown = true;
    g_scale = scale < 0 ? 0 : scale;
}

void setSleepObserver(std::function<void(double)> observer)
{
    QMutexLocker lock(&g_mutex);
    g_observer = std::move(observer);
}

void sleepForSeconds(double seconds)
{
    std::function<void(double)> observer;
    double scale;
    {
        QMutexLocker lock(&g_mutex);
        observer = g_observer;
        scale = scaleLocked();
    }
    if (observer) observer(seconds);
    const double real = seconds * scale;
    if (real > 0) std::this_thread::sleep_for(std::chrono::duration<double>(real));
}

} // namespace Platform
