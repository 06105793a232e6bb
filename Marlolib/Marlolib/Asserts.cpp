/*
 * Passes failed checks to one process-wide hook, or to the log while no hook is set, and offers
 * the call stack text and thread test that the assertion macros use.
 */
#include "Marlolib/Marlolib/Asserts.h"

#include "Marlolib/Marlolib/Log.h"
#include "Platform/Dispatch.h"
#include "Platform/HookSlot.h"

#include <QStringList>

#include <execinfo.h>
#include <cstdlib>

namespace marlo {

namespace {
// The local static is built on first use, so a hook can be installed during static initialization.
Platform::HookSlot<AssertHook> &assertHook()
{
    static Platform::HookSlot<AssertHook> slot;
    return slot;
}
} // namespace

void xq_set_assert_hook(AssertHook hook)
{
    assertHook().set(std::move(hook));
}

bool xq_has_assert_hook() { return assertHook().isSet(); }

void xq_assert_failed(const QString &text)
{
    if (const AssertHook hook = assertHook().get()) hook(text);
    else xq_log_level(3, "Error: assertion failed %@:", text);
}

QString xq_call_stack_symbols()
{
    void *frames[64];
    const int n = ::backtrace(frames, 64);
    char **symbols = ::backtrace_symbols(frames, n);
    QStringList parts;
    for (int i = 0; i < n; ++i) parts << QString::fromLocal8Bit(symbols ? symbols[i] : "?");
    // The symbols share one malloc block, so one free releases them all; it accepts the null that
    // stands for failure, when each frame reads "?".
    std::free(symbols);
    return parts.join(QLatin1Char('|'));
}

bool xq_is_main_thread() { return Platform::isMainThread(); }

} // namespace marlo
