/*
 * Counts successful updates by turning a time into a week and a day number, raising that period's
 * entry and dropping old ones, then storing each dictionary back.
 */
#include "Shell/UsageStatistics.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Shell/RegisteredSettings.h"



using namespace marlo;

namespace UsageStatistics {

qint64 secondsSinceReferenceDate(const QDateTime &time)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return reference.secsTo(time);
}

qint64 periodNumber(const QDateTime &time, qint64 periodSeconds)
{
    // 90000 seconds make day 1. Division truncates toward zero, so the last day before the
    // reference date also gives 0.
    return secondsSinceReferenceDate(time) / periodSeconds;   // truncated, as the stored keys are
}

QVariantMap counted(const QVariantMap &entries, qint64 currentPeriod, qint64 kept)
{
    QVariantMap result = entries;
    const QString key = QString::number(currentPeriod);
    result.insert(key, result.value(key).toLongLong() + 1);
    for (auto it = result.begin(); it != result.end();) {
        // With current period 100 and 35 kept, key 65 stays and 64 goes. Keys sort as text ("9"
        // after "10"), so the loop cannot stop early.
        if (it.key().toLongLong() < currentPeriod - kept) it = result.erase(it);
        else ++it;
    }
    return result;
}

void countSuccessfulUpdate(const QDateTime &now)
{
    setDefaultDict(kCollectedStatsWeeksKey, counted(defaultDict(kCollectedStatsWeeksKey),
                                                          periodNumber(now, kWeekSeconds), kWeeksKept));
    setDefaultDict(kCollectedStatsDaysKey, counted(defaultDict(kCollectedStatsDaysKey),
                                                         periodNumber(now, kDaySeconds), kDaysKept));
}

} // namespace UsageStatistics
