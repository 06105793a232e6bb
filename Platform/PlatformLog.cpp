#include "Platform/PlatformLog.h"

#include <QMutex>

#include <cstdio>

namespace Platform {

namespace {
QMutex &hookMutex() { static QMutex m; return m; }
LogHook &hookStorage() { static LogHook h; return h; }
} // namespace

void setLogHook(LogHook hook)
{
    QMutexLocker lock(&hookMutex());
    hookStorage() = std::move(hook);
}

void platformLog(int level, const QString &message)
{
    LogHook hook;
    {
        QMutexLocker lock(&hookMutex());
        hook = hookStorage();
    }
    if (hook) hook(level, message);
    else std::fprintf(stderr, "%s\n", message.toUtf8().constData());
}

} // namespace Platform
