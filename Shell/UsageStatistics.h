// The counts of successful updates per week and per day that the menu-bar
// popover shows: "CollectedStatsWeeks" and "CollectedStatsDays", each a
// dictionary from a period number (whole weeks or days since 1 January 2001
// 00:00:00 UTC, as decimal text) to a count. Only the current week and the 55
// before, and the current day and the 35 before, are kept.
#pragma once

#include <QDateTime>
#include <QVariantMap>

namespace UsageStatistics {

constexpr qint64 kWeekSeconds = 604800;
constexpr qint64 kDaySeconds = 86400;
// How many periods before the current one stay.
constexpr qint64 kWeeksKept = 55;
constexpr qint64 kDaysKept = 35;

// Whole seconds from 1 January 2001 00:00:00 UTC to the time.
qint64 secondsSinceReferenceDate(const QDateTime &time);
// The period number of the time: its seconds since the reference date divided by
// the period's length, truncated.
qint64 periodNumber(const QDateTime &time, qint64 periodSeconds);

// The entries with the count of the current period raised by 1 (a missing entry
// counts as 0) and every entry whose key, read as an integer (text that is no
// number reads 0), lies more than `kept` periods before the current one removed.
QVariantMap counted(const QVariantMap &entries, qint64 currentPeriod, qint64 kept);

// Counts one successful update at the time in both settings.
void countSuccessfulUpdate(const QDateTime &now);

} // namespace UsageStatistics
