// When the computer last went to sleep and woke up: the last 10 moments of each,
// recorded from the workspace's "NSWorkspaceWillSleepNotification" and
// "NSWorkspaceDidWakeNotification" (logind's PrepareForSleep) from the first use
// on. Nothing is stored on disk.
#pragma once

#include "Platform/NotificationCenter.h"

#include <QDateTime>
#include <QList>
#include <QMutex>

class SleepInfoHelper {
public:
    static constexpr int kMaximumEntries = 10;

    // The process's recorder, created (and listening) on first use. Call it on the
    // main thread first (start-up does).
    static SleepInfoHelper *sharedInstance();

    // A recorder of its own (tests); it listens until it is destroyed.
    SleepInfoHelper();
    ~SleepInfoHelper();
    SleepInfoHelper(const SleepInfoHelper &) = delete;
    SleepInfoHelper &operator=(const SleepInfoHelper &) = delete;

    // The observers: append the current time, dropping the oldest beyond 10.
    void receiveSleepNote(const Platform::Notification &notification);
    void receiveWakeNote(const Platform::Notification &notification);

    // YES when a recorded sleep or wake moment lies at or after the date. Any thread.
    bool didSleepSinceDate(const QDateTime &date) const;

    // Copies, oldest first. Any thread.
    QList<QDateTime> sleepTimes() const;
    QList<QDateTime> wakeTimes() const;
    void setSleepTimes(const QList<QDateTime> &times);
    void setWakeTimes(const QList<QDateTime> &times);

private:
    mutable QMutex m_mutex;
    QList<QDateTime> m_sleepTimes;
    QList<QDateTime> m_wakeTimes;
    Platform::NotificationCenter::Token m_sleepObserver = 0;
    Platform::NotificationCenter::Token m_wakeObserver = 0;
};
