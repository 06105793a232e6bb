// A replaceable function that code calls and a program (or a test) sets at start.
//
//   HookSlot<LogHook> &logHook() { static HookSlot<LogHook> slot; return slot; }
//   logHook().set(hook);                       // any thread
//   if (const LogHook hook = logHook().get()) hook(level, text);
//
// get() hands out a copy, so the hook runs outside the lock and may itself set
// hooks; a hook replaced meanwhile finishes the call it started.
#pragma once

#include <mutex>
#include <utility>

namespace Platform {

template <typename F>
class HookSlot {
public:
    void set(F function)
    {
        std::lock_guard lock(m_mutex);
        m_function = std::move(function);
    }
    F get() const
    {
        std::lock_guard lock(m_mutex);
        return m_function;
    }
    // Whether a hook is set (a program's wiring is checked with it).
    bool isSet() const
    {
        std::lock_guard lock(m_mutex);
        return bool(m_function);
    }

private:
    mutable std::mutex m_mutex;
    F m_function;
};

} // namespace Platform
