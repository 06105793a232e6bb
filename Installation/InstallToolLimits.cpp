/*
 * Reads each limit from the settings at every call and uses the default where the value is
 * missing, not a number, zero or negative.
 */
#include "Installation/InstallToolLimits.h"

#include "Marlolib/Marlolib/Defaults.h"

#include <algorithm>

namespace InstallToolLimits {

namespace {

// The setting as a positive number, else the default.
double positiveSetting(const QString &key, double fallback)
{
    const QVariant configured = marlo::defaultObject(key);
    bool ok = false;
    const double value = configured.toDouble(&ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

double silenceLimitSeconds() { return positiveSetting(kSilenceLimitKey, kDefaultSilenceLimit); }

int silenceLimitMilliseconds()
{
    // Capped before the cast to stay within int: 1800 seconds give 1800000, while 3000000 seconds
    // would give 3.0e9 and are held at 2000000000.
    return int(std::min(silenceLimitSeconds() * 1000.0, 2.0e9));
}

double downloadTimeLimitSeconds() { return positiveSetting(kDownloadTimeLimitKey, kDefaultDownloadTimeLimit); }

double downloadStallLimitSeconds() { return positiveSetting(kDownloadStallLimitKey, kDefaultDownloadStallLimit); }

QStringList extractionEnvironment()
{
    const double ratio = positiveSetting(kExtractionRatioLimitKey, kDefaultExtractionRatioLimit);
    const double floor = positiveSetting(kExtractionSizeFloorKey, double(kDefaultExtractionSizeFloor));
    // Seventeen significant digits carry a double over without loss; the floor is capped just
    // below the largest qint64 before its cast.
    return {QStringLiteral("VELKORA_EXTRACTION_RATIO_LIMIT=%1").arg(ratio, 0, 'g', 17),
            QStringLiteral("VELKORA_EXTRACTION_SIZE_FLOOR=%1").arg(qint64(std::min(floor, 9.0e18)))};
}

} // namespace InstallToolLimits
