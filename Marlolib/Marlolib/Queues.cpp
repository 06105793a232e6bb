/*
 * Passes blocks on to the Platform dispatch functions, moving each block along and fixing the
 * background priority by function; the delayed forms share one conversion from seconds to
 * nanoseconds.
 */
#include "Marlolib/Marlolib/Queues.h"

#include "Platform/Dispatch.h"

namespace marlo {

namespace {
// A delay of 0.5 gives 500000000. Single precision keeps about seven digits, so longer delays are
// rounded more coarsely.
long long delayNanoseconds(float delay)
{
    // Seconds times 1e9 in single precision, truncated to whole nanoseconds.
    const float ns = delay * 1e9f;
    // Zero and negative delays become 0.
    return ns > 0 ? (long long)ns : 0;
}
} // namespace

void dispatch_async_main(dispatch_block block) { Platform::postToMain(std::move(block)); }
void dispatch_sync_main(dispatch_block block) { Platform::runOnMainAndWait(std::move(block)); }
void dispatch_after_main(dispatch_block block, float delay) { Platform::postToMainAfter(std::move(block), delayNanoseconds(delay)); }

void dispatch_after_back(dispatch_block block, float delay)
{
    Platform::postToBackgroundAfter(std::move(block), delayNanoseconds(delay), Platform::BackgroundPriority::Default);
}

void dispatch_async_back(dispatch_block block)
{
    Platform::postToBackground(std::move(block), Platform::BackgroundPriority::Default);
}

void dispatch_async_back_hp(dispatch_block block)
{
    Platform::postToBackground(std::move(block), Platform::BackgroundPriority::UserInitiated);
}

} // namespace marlo
