// Internal checks. A failed check builds its text and hands it to the assertion
// hook (the engine reports it; by default it is logged); the program goes on.
#pragma once

#include "Marlolib/Marlolib/Format.h"

#include <functional>

namespace marlo {

using AssertHook = std::function<void(const QString &text)>;

// Installs the hook that receives the text of every failed check.
void xq_set_assert_hook(AssertHook hook);
bool xq_has_assert_hook();
void xq_assert_failed(const QString &text);

// The current call stack's symbols joined by "|".
QString xq_call_stack_symbols();

bool xq_is_main_thread();

#define XQ_ASSERT(cond)                                                                                  \
    do {                                                                                                 \
        if (!(cond)) ::marlo::xq_assert_failed(::marlo::makeString("%@ %@ %i %@", __PRETTY_FUNCTION__, __FILE__, __LINE__, #cond)); \
    } while (0)

// A failed check reported without testing a condition; condText is the
// condition's text as the message shows it ("0" for a path that must not be
// reached). Every check of the "INFO:" form goes through here to the hook.
#define XQ_CHECK_FAILED(condText, info)                                                                  \
    ::marlo::xq_assert_failed(                                                                           \
        ::marlo::makeString("%@ %@ %i %@ INFO: %@", __PRETTY_FUNCTION__, __FILE__, __LINE__, (condText), (info)))

#define XQ_ASSERT_INFO(cond, info)                                                                       \
    do {                                                                                                 \
        if (!(cond)) XQ_CHECK_FAILED(#cond, info);                                                       \
    } while (0)

// The third form, also used by the checks of some library classes (two blanks before "info:").
#define XQ_ASSERT_DETAIL(cond, info)                                                                     \
    do {                                                                                                 \
        if (!(cond))                                                                                     \
            ::marlo::xq_assert_failed(::marlo::makeString("%@ %@ %i %@  info: %@", __PRETTY_FUNCTION__, __FILE__, __LINE__, #cond, (info))); \
    } while (0)

#define XQ_ASSERT_MAIN_THREAD()                                                                          \
    XQ_ASSERT_DETAIL(::marlo::xq_is_main_thread(), ::marlo::makeString("main thread violation: %@", ::marlo::xq_call_stack_symbols()))

#define XQ_ASSERT_BACK_THREAD()                                                                          \
    XQ_ASSERT_DETAIL(!::marlo::xq_is_main_thread(), ::marlo::makeString("back thread violation: %@", ::marlo::xq_call_stack_symbols()))

} // namespace marlo
