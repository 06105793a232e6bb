// The program's clock and its fixed waits.
//
// Every fixed wait the program keeps (seconds between retries, between queued
// reports, ...) goes through sleepForSeconds(), and every rule that reads "now"
// asks currentDate(). Tests and the demo shrink the waits with a time scale
// (VELKORA_TIME_SCALE at start, setTimeScale() later: 1 real time, 0 no waiting)
// and may fix "now".
#pragma once

#include <QDateTime>

#include <functional>

namespace Platform {

// Now, from the system clock unless a fixed date was set.
QDateTime currentDate();
// Fixes "now" for this process; an invalid date goes back to the system clock.
void setFixedCurrentDate(const QDateTime &date);

// Blocks the calling thread for the given number of seconds times the time scale.
void sleepForSeconds(double seconds);

double timeScale();
void setTimeScale(double scale);   // negative values count as 0

// Called on the waiting thread with every wait asked for (unscaled seconds),
// before it is waited; an empty observer removes it. For tests.
void setSleepObserver(std::function<void(double seconds)> observer);

} // namespace Platform
