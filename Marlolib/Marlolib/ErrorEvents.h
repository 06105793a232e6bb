// Error events: numbered reports with a dictionary of details, queued for the
// product server. Code at any layer reports them with reportErrorEvent; the
// program installs the collector that queues them at start. Without a collector
// (tests, the command-line programs) a report goes nowhere.
#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

namespace marlo {

using ErrorEventCollector = std::function<void(int code, const QVariantMap &info)>;
// Installs the collector; an empty one turns reporting off. Any thread.
void setErrorEventCollector(ErrorEventCollector collector);
bool hasErrorEventCollector();

// Hands one event to the collector. Any thread; never fails towards the caller.
void reportErrorEvent(int code, const QVariantMap &info);

// The assertion hook of the desktop program: logs the text of a failed check,
// then reports error event 666 with the details {"assertion": text}.
void _assert_logtoserver(const QString &text);

} // namespace marlo
