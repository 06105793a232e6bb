#include "Marlolib/Marlolib/StartupGlobals.h"

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Log.h"
#include "Platform/SystemFacts.h"

#include <QMutex>

namespace marlo {

using namespace marlo;

QString ourOSVersionWith11String;
QString ourOSVersionWithout11;
Platform::CharacterSet nonNumericCharacterSet;
Platform::CharacterSet nonNumericOrPointCharacterSet;

namespace {
QMutex &collectorMutex() { static QMutex m; return m; }
ErrorEventCollector &collectorStorage() { static ErrorEventCollector c; return c; }
} // namespace

void setupStartupGlobals()
{
    Platform::OSVersion v = Platform::SystemFacts::osVersion();
    if (v.major == 10 && v.minor >= 16) {
        v.major = 11;
        v.minor -= 16;
    }
    ourOSVersionWith11String = QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch);
    if (v.major >= 11) ourOSVersionWithout11 = QStringLiteral("10.%1.%2").arg(v.major + 5).arg(v.minor);
    else ourOSVersionWithout11 = QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch);
    nonNumericCharacterSet = Platform::CharacterSet::fromCharacters(QStringLiteral("0123456789")).inverted();
    nonNumericOrPointCharacterSet = Platform::CharacterSet::fromCharacters(QStringLiteral("0123456789.")).inverted();
}

void setErrorEventCollector(ErrorEventCollector collector)
{
    QMutexLocker lock(&collectorMutex());
    collectorStorage() = std::move(collector);
}

void _assert_logtoserver(const QString &text)
{
    xq_log_level(3, "Error: assertion failed %@:", text);
    ErrorEventCollector collector;
    {
        QMutexLocker lock(&collectorMutex());
        collector = collectorStorage();
    }
    if (collector) collector(666, QVariantMap{{QStringLiteral("assertion"), text}});
}

} // namespace marlo
