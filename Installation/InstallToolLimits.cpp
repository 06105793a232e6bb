#include "Installation/InstallToolLimits.h"

#include "Marlolib/Marlolib/Defaults.h"

#include <QString>

#include <algorithm>

namespace InstallToolLimits {

double silenceLimitSeconds()
{
    const QVariant configured = marlo::defaultObject(QStringLiteral("InstallToolSilenceLimit"));
    bool ok = false;
    const double seconds = configured.toDouble(&ok);
    return ok && seconds > 0 ? seconds : 1800.0;
}

int silenceLimitMilliseconds()
{
    return int(std::min(silenceLimitSeconds() * 1000.0, 2.0e9));
}

} // namespace InstallToolLimits
