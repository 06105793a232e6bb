/*
 * Ends the application by posting to the main thread, where a replaceable handler runs or, when
 * none is set, Qt's quit.
 */
#include "Marlolib/Marlolib/Termination.h"

#include "Platform/Dispatch.h"
#include "Platform/HookSlot.h"

#include <QCoreApplication>

namespace marlo {

namespace {
Platform::HookSlot<std::function<void()>> &terminationHandler()
{
    static Platform::HookSlot<std::function<void()>> slot;
    return slot;
}
} // namespace

void terminateApplication()
{
    // Copied at the time of the request, so a handler set later does not change a quit already
    // posted.
    const std::function<void()> handler = terminationHandler().get();
    Platform::postToMain([handler] {
        if (handler) handler();
        else QCoreApplication::quit();
    });
}

void setTerminationHandler(std::function<void()> handler) { terminationHandler().set(std::move(handler)); }

bool hasTerminationHandler() { return terminationHandler().isSet(); }

} // namespace marlo
