// Handing blocks to the main queue and to the background queues.
#pragma once

#include <functional>

namespace marlo {

using dispatch_block = std::function<void()>;

// Later, on the main queue, after blocks queued before it.
void dispatch_async_main(dispatch_block block);
// Inline when called on the main thread; otherwise on the main queue, waiting for it.
void dispatch_sync_main(dispatch_block block);
// On the main queue once `delay` seconds have passed.
void dispatch_after_main(dispatch_block block, float delay);
// On the default-priority background queue once `delay` seconds have passed.
void dispatch_after_back(dispatch_block block, float delay);
// On the default-priority background queue.
void dispatch_async_back(dispatch_block block);
// On the user-initiated-priority background queue.
void dispatch_async_back_hp(dispatch_block block);

} // namespace marlo
