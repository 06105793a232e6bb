/*
 * Fires a block at a wall-clock date by way of a single-shot QTimer that is stopped before sleep
 * and judged anew at wake-up. Creation arms the timer and registers both observers; from then on
 * the object ends through timerFired, a missed date with a drop block, or invalidate. The blocks
 * double as state: with both empty the timer counts as ended. The mutex is recursive because the
 * locked methods call one another, and user blocks are run from copies after it is released.
 */
#include "Marlolib/Mac/QZCorrectTimer.h"

#include "Marlolib/Marlolib/Log.h"
#include "Platform/Clock.h"
#include "Platform/WorkspaceNotifications.h"

#include <QTimer>

#include <chrono>
#include <climits>

using namespace marlo;

namespace {

long long steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A date passed by at most this much at wake-up still fires.
constexpr qint64 kWakeSlackMs = 10;

} // namespace

std::shared_ptr<QZCorrectTimer> QZCorrectTimer::initWithFireDate(const QDateTime &date, Block timerBlock, Block dropBlock)
{
    auto timer = std::make_shared<QZCorrectTimer>(Tag{}, date, std::move(timerBlock), std::move(dropBlock));
    // Arming uses shared_from_this, which needs an owning shared_ptr, so it cannot happen in the
    // constructor.
    timer->scheduleTimer();
    Platform::SleepWakeMonitor::ensureStarted();
    // Weak, so that watching sleep and wake does not keep the object alive; the armed timer alone
    // does that.
    std::weak_ptr<QZCorrectTimer> weak = timer;
    Platform::NotificationCenter *center = Platform::workspaceNotificationCenter();
    std::lock_guard lock(timer->m_mutex);
    timer->m_sleepObserver = center->addObserver(Platform::NSWorkspaceWillSleepNotification, nullptr, [weak](const Platform::Notification &) {
        if (auto t = weak.lock()) t->receiveSleepNote();
    });
    timer->m_wakeObserver = center->addObserver(Platform::NSWorkspaceDidWakeNotification, nullptr, [weak](const Platform::Notification &) {
        if (auto t = weak.lock()) t->receiveWakeNote();
    });
    return timer;
}

QZCorrectTimer::QZCorrectTimer(Tag, const QDateTime &date, Block timerBlock, Block dropBlock)
    : m_date(date), m_timerBlock(std::move(timerBlock)), m_dropBlock(std::move(dropBlock))
{
}

QZCorrectTimer::~QZCorrectTimer()
{
    stopObserving();
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
}

void QZCorrectTimer::scheduleTimer()
{
    std::lock_guard lock(m_mutex);
    disarm();
    const qint64 aheadMs = Platform::Clock::now().msecsTo(m_date);
    // A date already past gives a wait of 0. The deadline is fixed here, so a later setDate takes
    // effect at the next scheduleTimer.
    m_deadlineNs = steadyNowNs() + Platform::Clock::realDurationUntilDate(std::chrono::milliseconds(aheadMs > 0 ? aheadMs : 0)).count();
    m_timer = new QTimer;
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    // The connection holds the object until the timer fires or is disarmed.
    QObject::connect(m_timer, &QTimer::timeout, m_timer, [self = shared_from_this()] {
        {
            std::lock_guard lock(self->m_mutex);
            // Long waits are armed in pieces that a timer can hold.
            if (self->m_deadlineNs > steadyNowNs()) {
                self->armChunk();
                return;
            }
        }
        self->timerFired();
    });
    armChunk();
}

void QZCorrectTimer::armChunk()
{
    const long long leftNs = m_deadlineNs - steadyNowNs();
    // Rounds up, so that 1,200,000 ns become 2 ms and the timer does not wake before the deadline.
    // A wait beyond INT_MAX ms, about 24.8 days, is cut there and the timeout handler arms the
    // rest.
    long long ms = leftNs > 0 ? (leftNs + 999999) / 1000000 : 0;
    if (ms > INT_MAX) ms = INT_MAX;
    m_timer->start(int(ms));
}

void QZCorrectTimer::timerFired()
{
    Block block;
    {
        std::lock_guard lock(m_mutex);
        // No timer means that it was disarmed between the timeout and this lock.
        if (!m_timer) return;
        // The copy stays valid even if the block calls invalidate, which empties m_timerBlock.
        block = m_timerBlock;
    }
    if (block) block();
    invalidate();
}

void QZCorrectTimer::disarm()
{
    if (!m_timer) return;
    m_timer->stop();
    // Deleted later: this may run inside the timer's own callback.
    m_timer->deleteLater();
    m_timer = nullptr;
}

void QZCorrectTimer::stopObserving()
{
    Platform::NotificationCenter *center = Platform::workspaceNotificationCenter();
    std::lock_guard lock(m_mutex);
    if (m_sleepObserver) center->removeObserver(m_sleepObserver);
    if (m_wakeObserver) center->removeObserver(m_wakeObserver);
    m_sleepObserver = m_wakeObserver = 0;
}

void QZCorrectTimer::invalidate()
{
    std::lock_guard lock(m_mutex);
    disarm();
    m_timerBlock = nullptr;
    m_dropBlock = nullptr;
    stopObserving();
}

void QZCorrectTimer::receiveSleepNote()
{
    std::lock_guard lock(m_mutex);
    // Both blocks are kept, which tells the wake handler that the timer is still wanted.
    disarm();
}

void QZCorrectTimer::receiveWakeNote()
{
    Block drop;
    {
        std::lock_guard lock(m_mutex);
        if (m_timer) {
            xq_log_level(5, "Error: QZCorrectTimer: receiveWakeNote but timer");
            disarm();
        }
        if (!m_timerBlock && !m_dropBlock) return;   // ended
        // Positive once the date has passed: waking 8 ms late arms a wait of 0, while waking 5000
        // ms late goes on to the drop block.
        const qint64 pastMs = m_date.msecsTo(Platform::Clock::now());
        if (pastMs <= kWakeSlackMs) {
            scheduleTimer();
            return;
        }
        if (!m_dropBlock) return;
        drop = m_dropBlock;
    }
    drop();
    std::lock_guard lock(m_mutex);
    m_timerBlock = nullptr;
    m_dropBlock = nullptr;
    stopObserving();
}

QTimer *QZCorrectTimer::timer() const
{
    std::lock_guard lock(m_mutex);
    return m_timer;
}

std::shared_ptr<void> QZCorrectTimer::target() const
{
    std::lock_guard lock(m_mutex);
    return m_target;
}

void QZCorrectTimer::setTarget(std::shared_ptr<void> target)
{
    std::lock_guard lock(m_mutex);
    m_target = std::move(target);
}

QDateTime QZCorrectTimer::date() const
{
    std::lock_guard lock(m_mutex);
    return m_date;
}

void QZCorrectTimer::setDate(const QDateTime &date)
{
    std::lock_guard lock(m_mutex);
    m_date = date;
}

QZCorrectTimer::Block QZCorrectTimer::timerBlock() const
{
    std::lock_guard lock(m_mutex);
    return m_timerBlock;
}

void QZCorrectTimer::setTimerBlock(Block block)
{
    std::lock_guard lock(m_mutex);
    m_timerBlock = std::move(block);
}

QZCorrectTimer::Block QZCorrectTimer::dropBlock() const
{
    std::lock_guard lock(m_mutex);
    return m_dropBlock;
}

void QZCorrectTimer::setDropBlock(Block block)
{
    std::lock_guard lock(m_mutex);
    m_dropBlock = std::move(block);
}
