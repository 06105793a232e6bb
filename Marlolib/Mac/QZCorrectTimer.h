// A one-shot timer for a wall-clock date that treats a date missed while the
// computer slept as missed.
//
// At the date (while awake) the timer block runs once. The timer is disarmed
// when the computer goes to sleep; at wake-up a date still ahead (or passed by at
// most 10 ms) is armed again, while a date that passed during sleep runs the drop
// block instead and ends the timer. Without a drop block a missed date runs
// nothing, and the object keeps waiting for later wake-ups.
//
// Create and invalidate it on the main thread; the timer runs on the event loop
// of the creating thread. While armed, the timer keeps the object alive, so its
// owner may let go of it; an owner that replaces it calls invalidate first. Dates
// and waits go through Platform::Clock (the wait for the date: realDurationUntilDate).
#pragma once

#include <QDateTime>

#include <functional>
#include <memory>
#include <mutex>

class QTimer;

class QZCorrectTimer : public std::enable_shared_from_this<QZCorrectTimer> {
    struct Tag {};

public:
    using Block = std::function<void()>;

    // Arms a timer for the date and starts watching sleep and wake. The timer
    // block is required; the drop block may be empty.
    static std::shared_ptr<QZCorrectTimer> initWithFireDate(const QDateTime &date, Block timerBlock, Block dropBlock);

    QZCorrectTimer(Tag, const QDateTime &date, Block timerBlock, Block dropBlock);
    ~QZCorrectTimer();
    QZCorrectTimer(const QZCorrectTimer &) = delete;
    QZCorrectTimer &operator=(const QZCorrectTimer &) = delete;

    // Ends the timer: disarms it, forgets both blocks and stops watching sleep
    // and wake. Harmless when called again.
    void invalidate();

    // Arms the platform timer for date().
    void scheduleTimer();
    // The armed timer's callback: runs the timer block, then invalidates.
    void timerFired();
    // Handlers of the workspace's sleep and wake notifications.
    void receiveSleepNote();
    void receiveWakeNote();

    // The armed platform timer; nullptr while asleep and after the end.
    QTimer *timer() const;
    std::shared_ptr<void> target() const;
    void setTarget(std::shared_ptr<void> target);
    QDateTime date() const;
    void setDate(const QDateTime &date);
    Block timerBlock() const;
    void setTimerBlock(Block block);
    Block dropBlock() const;
    void setDropBlock(Block block);

private:
    void disarm();
    void stopObserving();
    void armChunk();

    mutable std::recursive_mutex m_mutex;
    QTimer *m_timer = nullptr;
    std::shared_ptr<void> m_target;
    QDateTime m_date;
    Block m_timerBlock;
    Block m_dropBlock;
    unsigned long long m_sleepObserver = 0;
    unsigned long long m_wakeObserver = 0;
    long long m_deadlineNs = 0;   // steady-clock deadline of the armed timer
};
