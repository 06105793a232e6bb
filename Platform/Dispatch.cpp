#include "Platform/Dispatch.h"

#include "Platform/Clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {

namespace {

// Set once a main queue has been used: when the application object is gone after
// that, the program is ending, and blocks still sent to the main queue (by
// background work that outlives the run) are dropped instead of running on a
// worker thread while the process tears down.
std::atomic<bool> g_mainQueueUsed{false};

bool mainQueueEnded() { return g_mainQueueUsed && !QCoreApplication::instance(); }

} // namespace

bool isMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return true;
    return QThread::currentThread() == app->thread();
}

void postToMain(Block block)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        if (g_mainQueueUsed) return;
        // Without an event loop there is no main queue; run at once.
        block();
        return;
    }
    g_mainQueueUsed = true;
    QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
}

void runOnMainAndWait(Block block)
{
    if (mainQueueEnded()) return;
    if (isMainThread()) {
        block();
        return;
    }
    QSemaphore done;
    postToMain([&block, &done] {
        block();
        done.release();
    });
    done.acquire();
}

void postToMainAfter(Block block, long long delayNs)
{
    delayNs = Clock::realDuration(std::chrono::nanoseconds(delayNs)).count();
    if (delayNs <= 0) {
        postToMain(std::move(block));
        return;
    }
    // The delay counts from this call, not from when the main thread gets to it.
    const auto due = std::chrono::steady_clock::now() + std::chrono::nanoseconds(delayNs);
    postToMain([block = std::move(block), due]() mutable {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            block();
            return;
        }
        // Round up to whole milliseconds so the block never runs early.
        QTimer::singleShot(std::chrono::milliseconds((left + 999999) / 1000000), Qt::PreciseTimer,
                           QCoreApplication::instance(), std::move(block));
    });
}

namespace {

QThreadPool *makePool(QThread::Priority priority)
{
    auto *pool = new QThreadPool;
    // Background blocks often wait on the network or on child processes; allow
    // enough threads that such waits do not starve the other blocks.
    pool->setMaxThreadCount(64);
    pool->setExpiryTimeout(30000);
    pool->setThreadPriority(priority);
    return pool;
}

class DelayedScheduler {
public:
    DelayedScheduler() : m_thread([this] { loop(); }) {}
    ~DelayedScheduler()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    void add(std::chrono::steady_clock::time_point when, Block block, BackgroundPriority priority)
    {
        {
            std::lock_guard lock(m_mutex);
            m_items.emplace(when, Item{std::move(block), priority});
        }
        m_cv.notify_all();
    }

private:
    struct Item {
        Block block;
        BackgroundPriority priority;
    };

    void loop()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (m_items.empty()) {
                m_cv.wait(lock);
                continue;
            }
            auto first = m_items.begin();
            if (std::chrono::steady_clock::now() < first->first) {
                m_cv.wait_until(lock, first->first);
                continue;
            }
            Item item = std::move(first->second);
            m_items.erase(first);
            lock.unlock();
            postToBackground(std::move(item.block), item.priority);
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::multimap<std::chrono::steady_clock::time_point, Item> m_items;
    bool m_stop = false;
    std::thread m_thread;
};

DelayedScheduler &scheduler()
{
    static DelayedScheduler s;
    return s;
}

} // namespace

QThreadPool *backgroundPool(BackgroundPriority priority)
{
    static QThreadPool *def = makePool(QThread::NormalPriority);
    static QThreadPool *hp = makePool(QThread::HighPriority);
    return priority == BackgroundPriority::UserInitiated ? hp : def;
}

void postToBackground(Block block, BackgroundPriority priority)
{
    backgroundPool(priority)->start(std::move(block));
}

void postToBackgroundAfter(Block block, long long delayNs, BackgroundPriority priority)
{
    delayNs = Clock::realDuration(std::chrono::nanoseconds(delayNs)).count();
    if (delayNs <= 0) {
        postToBackground(std::move(block), priority);
        return;
    }
    scheduler().add(std::chrono::steady_clock::now() + std::chrono::nanoseconds(delayNs), std::move(block), priority);
}

void waitForBackgroundIdle()
{
    backgroundPool(BackgroundPriority::Default)->waitForDone();
    backgroundPool(BackgroundPriority::UserInitiated)->waitForDone();
}

bool waitForBackgroundIdle(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    const bool idle = backgroundPool(BackgroundPriority::Default)->waitForDone(int(deadline.remainingTime()));
    return backgroundPool(BackgroundPriority::UserInitiated)->waitForDone(int(deadline.remainingTime())) && idle;
}

void applyConcurrently(long long count, int maximumThreads, const std::function<void(long long index)> &block)
{
    if (count <= 0) return;
    std::atomic<long long> next{0};
    const auto work = [&next, count, &block] {
        for (long long i = next++; i < count; i = next++) block(i);
    };
    const long long helpers = std::min<long long>(std::max(maximumThreads, 1), count) - 1;
    std::vector<std::thread> threads;
    threads.reserve(size_t(helpers));
    for (long long i = 0; i < helpers; ++i) threads.emplace_back(work);
    work();
    for (std::thread &t : threads) t.join();
}

} // namespace Platform
