// Main queue and background queues.
//
// The main queue is the Qt event loop of the process's main thread. The two
// background queues are thread pools (default and user-initiated priority) whose
// blocks may run in parallel. Delayed background work is kept by a small timer
// thread of its own, so it does not depend on the main event loop.
//
// At the end of the process shutDownBackgroundQueues() stops all of it in order
// (see Platform/Shutdown.h): the delayed blocks and the queued ones are dropped,
// the running ones are waited for, and the threads are joined.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace Platform {

using Block = std::function<void()>;

bool isMainThread();

// Queues the block on the main thread's event loop (after earlier queued blocks).
// Without an application object the block runs at once; once an application
// object that was used is gone (the program is ending), it is dropped.
void postToMain(Block block);
// Runs the block on the main thread and waits for it; inline when already there.
// Once the shutdown has begun, a block the main thread has not started is
// dropped and the caller goes on without it; so is every block once the
// application object is gone, as postToMain's.
void runOnMainAndWait(Block block);
// Queues the block on the main thread after the delay in nanoseconds (a program
// delay: scaled by Clock::sleepScale()).
void postToMainAfter(Block block, long long delayNs);

enum class BackgroundPriority { Default, UserInitiated };

// Once the shutdown has begun, new background blocks are dropped.
void postToBackground(Block block, BackgroundPriority priority = BackgroundPriority::Default);
// The delay is scaled like postToMainAfter's.
void postToBackgroundAfter(Block block, long long delayNs, BackgroundPriority priority = BackgroundPriority::Default);
// Queues the block on the background pool once a date this far ahead on the
// clock has come (a schedule that re-arms itself): scaled like a delay, but
// never below a thousandth of the wait (Clock::realDurationUntilDate), so a
// self-arming schedule never runs without pause at a scale of 0.
void postToBackgroundForDate(Block block, long long aheadNs, BackgroundPriority priority = BackgroundPriority::Default);

// A background queue that runs at most `width` of its blocks at a time, in the
// order they were queued, on the default background pool: many blocks queued at
// once (one per application of a scan) then keep a few of the pool's threads
// busy instead of starting a thread for each. waitForBackgroundIdle waits for
// its blocks too. Once the shutdown has begun, new blocks and those still
// waiting are dropped. Copies share one queue; any thread may post.
class LimitedBackgroundQueue {
public:
    explicit LimitedBackgroundQueue(int width);
    void post(Block block);
    // The delay is scaled like postToBackgroundAfter's; the block then waits its turn.
    void postAfter(Block block, long long delayNs);

private:
    struct State;
    std::shared_ptr<State> d;
};

// Waits until every block queued on both background pools has run (tests). On
// the main thread it runs the main queue's blocks meanwhile, so that background
// work waiting for the main thread can end.
void waitForBackgroundIdle();

// Runs block(0) ... block(count - 1) concurrently on at most maximumThreads
// threads (the calling thread is one of them; the others are started for the
// call) and returns when every call has returned. Indexes are handed out in
// order; a block must not throw.
void applyConcurrently(long long count, int maximumThreads, const std::function<void(long long index)> &block);

// Begins the shutdown, drops the delayed and the queued background blocks, waits
// up to `wait` for the running ones and then joins the queues' threads. False
// when blocks were still running after the wait (their threads are left alone).
// Called on the main thread, with its event loop no longer running.
bool shutDownBackgroundQueues(std::chrono::milliseconds wait);

} // namespace Platform
