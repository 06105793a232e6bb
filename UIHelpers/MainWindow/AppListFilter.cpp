/*
 * Decides which records the Apps view shows and counts them for the summary line. The filter
 * passes over the engine's list once, drops what the toggle or the search excludes and keeps the
 * order it was given. The counts come from the engine's lists alone, so toggling or typing leaves
 * the summary numbers as they were. Nothing here keeps state between calls.
 */
#include "UIHelpers/MainWindow/AppListFilter.h"

#include "Marlolib/Marlolib/Format.h"

using namespace marlo;

namespace AppListFilter {

bool matchesSearch(const AppInfo &app, const QString &searchText)
{
    return searchText.isEmpty() || matchesSearch(app.displayName(), searchText);
}

bool matchesSearch(const QString &displayName, const QString &searchText)
{
    return searchText.isEmpty() || displayName.contains(searchText, Qt::CaseInsensitive);
}

Result apply(const Input &input)
{
    Result result;
    result.rows.reserve(input.engineFiltered.size());
    for (const AppInfoPtr &app : input.engineFiltered) {
        if (!app) continue;
        if (input.outdatedOnly && app->hasUpdate() == 0) continue;
        // The caller's name source takes the place of the record's own, so names kept elsewhere
        // are not worked out again for each keystroke. Without search text no name is read.
        if (!input.searchText.isEmpty()
            && !matchesSearch(input.displayName ? input.displayName(app) : app->displayName(), input.searchText))
            continue;
        result.rows << app;
    }
    result.isEmpty = input.outdatedOnly && result.rows.isEmpty() && !input.scanning && input.searchText.isEmpty();
    // This looks at the whole list, not at the rows, so the answer holds even when a filter or
    // search hides the outdated record.
    for (const AppInfoPtr &app : input.all) {
        if (app && app->hasUpdate() != 0) {
            result.hasOutdatedApps = true;
            break;
        }
    }
    return result;
}

// With 100 listed, 5 ignored, 90 shown and 12 of those with an update, the summary derives 105 in
// total, 10 hidden and 78 up-to-date.
SummaryCounts countSummary(const AppInfoList &all, qint64 ignoredCount, const AppInfoList &engineFiltered)
{
    SummaryCounts counts;
    counts.listed = all.size();
    counts.ignored = ignoredCount;
    counts.shown = engineFiltered.size();
    for (const AppInfoPtr &app : engineFiltered)
        if (app && app->hasUpdate() != 0) ++counts.withUpdate;
    return counts;
}

QString summaryText(const SummaryCounts &c, bool outdatedOnly)
{
    if (outdatedOnly)
        return makeLocalizedString("Info: found %lu apps in total, %lu are ignored and %lu are hidden away\n%lu apps are "
                                   "up-to-date and hidden, %lu have updates and are displayed",
                                   c.total(), c.ignored, c.hidden(), c.upToDate(), c.withUpdate);
    return makeLocalizedString("Info: found %lu apps in total, %lu are ignored and %lu are hidden away\ndisplaying %lu "
                               "apps, %lu are up-to-date and %lu have updates available",
                               c.total(), c.ignored, c.hidden(), c.shown, c.upToDate(), c.withUpdate);
}

QString ignoredLinkWord() { return localized(QStringLiteral("ignored")); }
QString hiddenLinkWord() { return localized(QStringLiteral("hidden")); }

} // namespace AppListFilter
