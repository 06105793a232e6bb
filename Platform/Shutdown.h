// The end of the process, as background work sees it.
//
// Once the shutdown has begun, waits through the clock return at once, transfers
// stop at their next progress report, blocks waiting for the main thread give up
// and the background queues take no new blocks, so that running blocks finish
// quickly and the process's globals can go while no other thread uses them.
// Marlolib's shutdown (Marlolib::finish) begins it; nothing else needs to.
#pragma once

#include <chrono>

namespace Platform {

bool isShuttingDown();
void beginShutdown();

// Blocks the calling thread for the duration, or until the shutdown begins.
// False when the wait was cut short by the shutdown.
bool waitUnlessShuttingDown(std::chrono::nanoseconds duration);

} // namespace Platform
