/*
 * Holds one process-wide callback slot that all error reports go through, and turns a failed
 * assertion into a log line plus such a report.
 */
#include "Marlolib/Marlolib/ErrorEvents.h"

#include "Marlolib/Marlolib/Log.h"

#include "Platform/HookSlot.h"

namespace marlo {

namespace {
Platform::HookSlot<ErrorEventCollector> &collectorSlot()
{
    static Platform::HookSlot<ErrorEventCollector> slot;
    return slot;
}
} // namespace

void setErrorEventCollector(ErrorEventCollector collector)
{
    collectorSlot().set(std::move(collector));
}

bool hasErrorEventCollector() { return collectorSlot().isSet(); }

void reportErrorEvent(int code, const QVariantMap &info)
{
    // Tests and calls the same local value, so clearing the slot in between cannot lead to calling
    // an empty function.
    if (const ErrorEventCollector collector = collectorSlot().get()) collector(code, info);
}

void _assert_logtoserver(const QString &text)
{
    xq_log_level(3, "Error: assertion failed %@:", text);
    reportErrorEvent(666, QVariantMap{{QStringLiteral("assertion"), text}});
}

} // namespace marlo
