#include "Marlolib/Marlolib/ErrorEvents.h"

#include "Marlolib/Marlolib/Log.h"

#include <QMutex>

namespace marlo {

namespace {
QMutex &collectorMutex() { static QMutex m; return m; }
ErrorEventCollector &collectorStorage() { static ErrorEventCollector c; return c; }
} // namespace

void setErrorEventCollector(ErrorEventCollector collector)
{
    QMutexLocker lock(&collectorMutex());
    collectorStorage() = std::move(collector);
}

void reportErrorEvent(int code, const QVariantMap &info)
{
    ErrorEventCollector collector;
    {
        QMutexLocker lock(&collectorMutex());
        collector = collectorStorage();
    }
    if (collector) collector(code, info);
}

void _assert_logtoserver(const QString &text)
{
    xq_log_level(3, "Error: assertion failed %@:", text);
    reportErrorEvent(666, QVariantMap{{QStringLiteral("assertion"), text}});
}

} // namespace marlo
