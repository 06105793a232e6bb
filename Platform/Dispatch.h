// Main queue and background queues.
//
// The main queue is the Qt event loop of the process's main thread. The two
// background queues are thread pools (default and user-initiated priority) whose
// blocks may run in parallel. Delayed background work is kept by a small timer
// thread of its own, so it does not depend on the main event loop.
#pragma once

#include <functional>

class QThreadPool;

namespace Platform {

using Block = std::function<void()>;

bool isMainThread();

// Queues the block on the main thread's event loop (after earlier queued blocks).
// Without an application object the block runs at once; once an application
// object that was used is gone (the program is ending), it is dropped.
void postToMain(Block block);
// Runs the block on the main thread and waits for it; inline when already there.
// Dropped, as postToMain's, once the application object is gone.
void runOnMainAndWait(Block block);
// Queues the block on the main thread after the delay in nanoseconds (a program
// delay: scaled by Clock::sleepScale()).
void postToMainAfter(Block block, long long delayNs);

enum class BackgroundPriority { Default, UserInitiated };

QThreadPool *backgroundPool(BackgroundPriority priority);
void postToBackground(Block block, BackgroundPriority priority = BackgroundPriority::Default);
// The delay is scaled like postToMainAfter's.
void postToBackgroundAfter(Block block, long long delayNs, BackgroundPriority priority = BackgroundPriority::Default);

// Waits until every block queued on both background pools has run (tests, shut-down).
void waitForBackgroundIdle();
// The same for at most timeoutMs milliseconds; false when work was still running.
bool waitForBackgroundIdle(int timeoutMs);

// Runs block(0) ... block(count - 1) concurrently on at most maximumThreads
// threads (the calling thread is one of them; the others are started for the
// call) and returns when every call has returned. Indexes are handed out in
// order; a block must not throw.
void applyConcurrently(long long count, int maximumThreads, const std::function<void(long long index)> &block);

} // namespace Platform
