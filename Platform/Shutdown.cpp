/*
 * Keeps one process-wide shutdown flag, which is set and not cleared again, and a condition
 * variable that cuts timed waits short.
 */
#include "Platform/Shutdown.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Platform {

namespace {
// Never destroyed: threads may still ask while the process's globals go.
struct ShutdownState {
    std::atomic<bool> shuttingDown{false};
    std::mutex mutex;
    std::condition_variable changed;
};

ShutdownState &state()
{
    static ShutdownState *s = new ShutdownState;
    return *s;
}
} // namespace

bool isShuttingDown() { return state().shuttingDown.load(); }

void beginShutdown()
{
    ShutdownState &s = state();
    {
        // Set under the mutex, so a waiter cannot miss the notify between testing the flag and
        // falling asleep.
        std::lock_guard lock(s.mutex);
        s.shuttingDown = true;
    }
    s.changed.notify_all();
}

bool waitUnlessShuttingDown(std::chrono::nanoseconds duration)
{
    ShutdownState &s = state();
    std::unique_lock lock(s.mutex);
    // wait_for returns the flag's value, hence the negation; a flag already set means no wait at
    // all.
    return !s.changed.wait_for(lock, duration, [&s] { return s.shuttingDown.load(); });
}

} // namespace Platform
