// Globals computed once at start, and where failed checks and error events go.
#pragma once

#include "Platform/CharacterSet.h"

#include <QString>
#include <QVariantMap>

#include <functional>

namespace marlo {

// The running macOS version in the 11-and-later numbering ("14.5.0").
extern QString ourOSVersionWith11String;
// The running macOS version in 10.x notation (macOS 14.2 gives "10.19.2").
extern QString ourOSVersionWithout11;
// Every character except "0123456789".
extern Platform::CharacterSet nonNumericCharacterSet;
// Every character except "0123456789.".
extern Platform::CharacterSet nonNumericOrPointCharacterSet;

// Computes the globals above from the platform's facts; called once at start and
// again by tests that change the system version.
void setupStartupGlobals();

// Where failed internal checks are reported: logged, then queued as error event
// 666 with the details {"assertion": text} once an error-event collector exists.
void _assert_logtoserver(const QString &text);

using ErrorEventCollector = std::function<void(int code, const QVariantMap &info)>;
void setErrorEventCollector(ErrorEventCollector collector);

} // namespace marlo
