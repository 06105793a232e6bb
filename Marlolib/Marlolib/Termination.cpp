#include "Marlolib/Marlolib/Termination.h"

#include "Platform/Dispatch.h"

#include <QCoreApplication>
#include <QMutex>

namespace marlo {

namespace {
QMutex &handlerMutex() { static QMutex m; return m; }
std::function<void()> &handlerStorage()
{
    static std::function<void()> h;
    return h;
}
} // namespace

void terminateApplication()
{
    std::function<void()> handler;
    {
        QMutexLocker lock(&handlerMutex());
        handler = handlerStorage();
    }
    Platform::postToMain([handler] {
        if (handler) handler();
        else QCoreApplication::quit();
    });
}

void setTerminationHandler(std::function<void()> handler)
{
    QMutexLocker lock(&handlerMutex());
    handlerStorage() = std::move(handler);
}

} // namespace marlo
