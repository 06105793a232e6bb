/*
 * Keeps two short in-memory histories, one of moments the computer went to sleep and one of
 * moments it woke. The constructor subscribes to the workspace notifications, whose handlers stamp
 * the current time onto the matching list. Queries and setters work on the same two lists, so one
 * mutex guards them all.
 */
#include "Installation/SleepInfoHelper.h"

#include "Platform/Clock.h"
#include "Platform/WorkspaceNotifications.h"

namespace {

void appendBounded(QList<QDateTime> &times, const QDateTime &moment)
{
    // Trimming loops because a setter can store a longer list: with 12 entries set, the next
    // append makes 13 and the three oldest go.
    times.append(moment);
    while (times.size() > SleepInfoHelper::kMaximumEntries) times.removeFirst();
}

} // namespace

SleepInfoHelper *SleepInfoHelper::sharedInstance()
{
    // Created once, under the lock of the static's initialisation; never released.
    static SleepInfoHelper *instance = new SleepInfoHelper();
    return instance;
}

SleepInfoHelper::SleepInfoHelper()
{
    Platform::SleepWakeMonitor::ensureStarted();
    Platform::NotificationCenter *center = Platform::workspaceNotificationCenter();
    m_sleepObserver = center->addObserver(Platform::NSWorkspaceWillSleepNotification, nullptr,
                                          [this](const Platform::Notification &n) { receiveSleepNote(n); });
    m_wakeObserver = center->addObserver(Platform::NSWorkspaceDidWakeNotification, nullptr,
                                         [this](const Platform::Notification &n) { receiveWakeNote(n); });
}

SleepInfoHelper::~SleepInfoHelper()
{
    // Both callbacks capture this, so they must be unregistered before the object's members are
    // gone.
    Platform::NotificationCenter *center = Platform::workspaceNotificationCenter();
    center->removeObserver(m_sleepObserver);
    center->removeObserver(m_wakeObserver);
}

void SleepInfoHelper::receiveSleepNote(const Platform::Notification &)
{
    QMutexLocker lock(&m_mutex);
    appendBounded(m_sleepTimes, Platform::Clock::now());
}

void SleepInfoHelper::receiveWakeNote(const Platform::Notification &)
{
    QMutexLocker lock(&m_mutex);
    appendBounded(m_wakeTimes, Platform::Clock::now());
}

bool SleepInfoHelper::didSleepSinceDate(const QDateTime &date) const
{
    QMutexLocker lock(&m_mutex);
    // Wake moments count too, so a sleep begun before the date still answers true if the wake came
    // at or after it. Empty lists give false.
    for (const QList<QDateTime> *times : {&m_sleepTimes, &m_wakeTimes})
        for (const QDateTime &moment : *times)
            if (moment >= date) return true;
    return false;
}

QList<QDateTime> SleepInfoHelper::sleepTimes() const
{
    QMutexLocker lock(&m_mutex);
    return m_sleepTimes;
}

QList<QDateTime> SleepInfoHelper::wakeTimes() const
{
    QMutexLocker lock(&m_mutex);
    return m_wakeTimes;
}

void SleepInfoHelper::setSleepTimes(const QList<QDateTime> &times)
{
    QMutexLocker lock(&m_mutex);
    // Stored whole, without applying the limit; only the next recorded moment trims it.
    m_sleepTimes = times;
}

void SleepInfoHelper::setWakeTimes(const QList<QDateTime> &times)
{
    QMutexLocker lock(&m_mutex);
    m_wakeTimes = times;
}
