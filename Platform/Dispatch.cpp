#include "Platform/Dispatch.h"

#include "Platform/Clock.h"
#include "Platform/Shutdown.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define VELKORA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELKORA_THREAD_SANITIZER 1
#endif
#endif
#ifdef VELKORA_THREAD_SANITIZER
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

namespace Platform {

namespace {

// Blocks reach their threads through Qt's queues and locks, which the thread
// sanitizer cannot see (Qt is not built with it). In that build each hand-over,
// and the end of every background block for waitForBackgroundIdle, is told to
// it, so that it reports only real races. Elsewhere `post` gets the block as is.
#ifdef VELKORA_THREAD_SANITIZER
char g_backgroundDone;

// The hand-over is announced on the wrapper's own address, which moving the
// std::function around keeps (the wrapper is too large to be stored inline).
struct HandedOver {
    Block block;
    bool background;
    void operator()()
    {
        __tsan_acquire(this);
        block();
        if (background) __tsan_release(&g_backgroundDone);
    }
};
#endif

template <typename Post>
void handOver(Block block, bool background, Post &&post)
{
#ifdef VELKORA_THREAD_SANITIZER
    Block wrapped = HandedOver{std::move(block), background};
    __tsan_release(wrapped.target<HandedOver>());
    post(std::move(wrapped));
#else
    (void)background;
    post(std::move(block));
#endif
}

// Set once a main queue has been used: when the application object is gone after
// that, the program is ending, and blocks still sent to the main queue (by
// background work that outlives the run) are dropped instead of running on a
// worker thread while the process tears down.
std::atomic<bool> g_mainQueueUsed{false};

bool mainQueueEnded() { return g_mainQueueUsed && !QCoreApplication::instance(); }

// How long waitForBackgroundIdle waits at a time before it serves the main queue.
constexpr int kMainQueueServingSliceMs = 5;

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
    handOver(std::move(block), false, [app](Block b) { QMetaObject::invokeMethod(app, std::move(b), Qt::QueuedConnection); });
}

namespace {

// A block handed to the main thread by a waiting caller.
struct Handoff {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool done = false;
    bool abandoned = false;

    void wake()
    {
        { std::lock_guard lock(mutex); }
        changed.notify_all();
    }
};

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
    // Drops the blocks not yet due and joins the thread.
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

// The background queues' state. Never destroyed: threads may still post while
// the process's globals go.
struct Queues {
    std::mutex mutex;
    QThreadPool *pools[2] = {nullptr, nullptr};
    std::unique_ptr<DelayedScheduler> scheduler;
    std::set<Handoff *> handoffs;   // callers waiting for the main thread
};

Queues &queues()
{
    static Queues *q = new Queues;
    return *q;
}

} // namespace

void runOnMainAndWait(Block block)
{
    if (mainQueueEnded()) return;
    if (isMainThread()) {
        block();
        return;
    }
    auto handoff = std::make_shared<Handoff>();
    Queues &q = queues();
    {
        std::lock_guard lock(q.mutex);
        if (isShuttingDown()) return;
        q.handoffs.insert(handoff.get());
    }
    postToMain([handoff, &block] {
        {
            std::lock_guard lock(handoff->mutex);
            if (handoff->abandoned) return;
            handoff->running = true;
        }
        block();
        {
            std::lock_guard lock(handoff->mutex);
            handoff->done = true;
        }
        handoff->changed.notify_all();
    });
    {
        // A block the main thread has begun is waited for: it may use the caller's frame.
        std::unique_lock lock(handoff->mutex);
        handoff->changed.wait(lock, [&] { return handoff->done || (!handoff->running && isShuttingDown()); });
        if (!handoff->done) handoff->abandoned = true;
    }
    std::lock_guard lock(q.mutex);
    q.handoffs.erase(handoff.get());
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

// q.mutex held.
QThreadPool *poolLocked(Queues &q, BackgroundPriority priority)
{
    const int index = priority == BackgroundPriority::UserInitiated ? 1 : 0;
    if (!q.pools[index]) q.pools[index] = makePool(index == 1 ? QThread::HighPriority : QThread::NormalPriority);
    return q.pools[index];
}

} // namespace

void postToBackground(Block block, BackgroundPriority priority)
{
    Queues &q = queues();
    std::lock_guard lock(q.mutex);
    if (isShuttingDown()) return;
    handOver(std::move(block), true, [&q, priority](Block b) { poolLocked(q, priority)->start(std::move(b)); });
}

namespace {

void postToBackgroundAfterRealDelay(Block block, long long delayNs, BackgroundPriority priority)
{
    if (delayNs <= 0) {
        postToBackground(std::move(block), priority);
        return;
    }
    Queues &q = queues();
    std::lock_guard lock(q.mutex);
    if (isShuttingDown()) return;
    if (!q.scheduler) q.scheduler = std::make_unique<DelayedScheduler>();
    q.scheduler->add(std::chrono::steady_clock::now() + std::chrono::nanoseconds(delayNs), std::move(block), priority);
}

} // namespace

void postToBackgroundAfter(Block block, long long delayNs, BackgroundPriority priority)
{
    postToBackgroundAfterRealDelay(std::move(block), Clock::realDuration(std::chrono::nanoseconds(delayNs)).count(), priority);
}

void postToBackgroundForDate(Block block, long long aheadNs, BackgroundPriority priority)
{
    postToBackgroundAfterRealDelay(std::move(block), Clock::realDurationUntilDate(std::chrono::nanoseconds(aheadNs)).count(),
                                   priority);
}

struct LimitedBackgroundQueue::State {
    std::mutex mutex;
    std::deque<Block> waiting;
    int width = 1;
    int running = 0;   // blocks of the pool taking this queue's blocks

    // One of the `running` takers: runs the waiting blocks until none is left.
    static void take(const std::shared_ptr<State> &d)
    {
        for (;;) {
            Block next;
            std::deque<Block> dropped;
            {
                std::lock_guard lock(d->mutex);
                if (isShuttingDown()) dropped.swap(d->waiting);
                if (d->waiting.empty()) {
                    --d->running;
                    return;   // `dropped` goes outside the lock
                }
                next = std::move(d->waiting.front());
                d->waiting.pop_front();
            }
            next();
        }
    }
};

LimitedBackgroundQueue::LimitedBackgroundQueue(int width) : d(std::make_shared<State>()) { d->width = std::max(width, 1); }

void LimitedBackgroundQueue::post(Block block)
{
    {
        std::lock_guard lock(d->mutex);
        if (isShuttingDown()) return;
        d->waiting.push_back(std::move(block));
        if (d->running >= d->width) return;
        ++d->running;
    }
    postToBackground([d = d] { State::take(d); });
}

void LimitedBackgroundQueue::postAfter(Block block, long long delayNs)
{
    const long long realDelayNs = Clock::realDuration(std::chrono::nanoseconds(delayNs)).count();
    // Without a wait the block joins the queue at once, rather than through a
    // block of the pool of its own.
    if (realDelayNs <= 0) {
        post(std::move(block));
        return;
    }
    postToBackgroundAfterRealDelay([queue = *this, block = std::move(block)]() mutable { queue.post(std::move(block)); },
                                   realDelayNs, BackgroundPriority::Default);
}

void waitForBackgroundIdle()
{
    QThreadPool *pools[2];
    {
        Queues &q = queues();
        std::lock_guard lock(q.mutex);
        pools[0] = poolLocked(q, BackgroundPriority::Default);
        pools[1] = poolLocked(q, BackgroundPriority::UserInitiated);
    }
    // On the main thread, the blocks that background work hands to the main queue
    // (and often waits for) run while this waits: that work could not end otherwise.
    QCoreApplication *app = QCoreApplication::instance();
    const bool serveMainQueue = app && isMainThread();
    for (QThreadPool *pool : pools) {
        if (!serveMainQueue) {
            pool->waitForDone();
            continue;
        }
        while (!pool->waitForDone(kMainQueueServingSliceMs)) QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
    }
#ifdef VELKORA_THREAD_SANITIZER
    __tsan_acquire(&g_backgroundDone);
#endif
}

bool shutDownBackgroundQueues(std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    Queues &q = queues();
    std::unique_ptr<DelayedScheduler> scheduler;
    std::vector<QThreadPool *> pools;
    {
        std::lock_guard lock(q.mutex);
        beginShutdown();
        scheduler = std::move(q.scheduler);
        for (QThreadPool *pool : q.pools) {
            if (!pool) continue;
            pool->clear();
            pools.push_back(pool);
        }
        for (Handoff *handoff : q.handoffs) handoff->wake();
    }
    scheduler.reset();
    for (QThreadPool *pool : pools) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!pool->waitForDone(int(std::max<long long>(left.count(), 0)))) return false;
    }
    std::lock_guard lock(q.mutex);
    for (QThreadPool *&pool : q.pools) {
        delete pool;   // joins its idle threads
        pool = nullptr;
    }
    return true;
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
