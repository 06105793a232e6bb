/*
 * Passes each message with its level to the installed hook, or prints the text alone to standard
 * error while there is none.
 */
#include "Platform/PlatformLog.h"

#include "Platform/HookSlot.h"

#include <cstdio>

namespace Platform {

namespace {
HookSlot<LogHook> &logHook()
{
    static HookSlot<LogHook> slot;
    return slot;
}
} // namespace

void setLogHook(LogHook hook)
{
    logHook().set(std::move(hook));
}

void platformLog(int level, const QString &message)
{
    if (const LogHook hook = logHook().get()) hook(level, message);
    else std::fprintf(stderr, "%s\n", message.toUtf8().constData());
}

} // namespace Platform
