#include "Marlolib/Marlolib/Asserts.h"

#include "Marlolib/Marlolib/Log.h"
#include "Platform/Dispatch.h"

#include <QMutex>
#include <QStringList>

#include <execinfo.h>
#include <cstdlib>

namespace marlo {

namespace {
QMutex &hookMutex() { static QMutex m; return m; }
AssertHook &hookStorage() { static AssertHook h; return h; }
} // namespace

void xq_set_assert_hook(AssertHook hook)
{
    QMutexLocker lock(&hookMutex());
    hookStorage() = std::move(hook);
}

void xq_assert_failed(const QString &text)
{
    AssertHook hook;
    {
        QMutexLocker lock(&hookMutex());
        hook = hookStorage();
    }
    if (hook) hook(text);
    else xq_log_level(3, "Error: assertion failed %@:", text);
}

QString xq_call_stack_symbols()
{
    void *frames[64];
    const int n = ::backtrace(frames, 64);
    char **symbols = ::backtrace_symbols(frames, n);
    QStringList parts;
    for (int i = 0; i < n; ++i) parts << QString::fromLocal8Bit(symbols ? symbols[i] : "?");
    std::free(symbols);
    return parts.join(QLatin1Char('|'));
}

bool xq_is_main_thread() { return Platform::isMainThread(); }

} // namespace marlo
