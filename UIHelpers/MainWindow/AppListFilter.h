// Which applications the Apps view shows, and the summary line under its table.
//
// Three layers decide the rows, in this order: the engine's filter settings
// (its filteredAppInfos), the All/Outdated toggle, and the search text. The one
// filter step takes the engine's filtered list already in display order and
// keeps what the toggle and the search let through; it also works out the two
// states the view shows (the everything-up-to-date state and whether anything
// at all has an update).
//
// The summary counts what the engine lists, ignores and hides; neither the
// toggle nor the search changes it.
#pragma once

#include "DataModel/AppInfo.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace AppListFilter {

using AppInfoPtr = std::shared_ptr<AppInfo>;
using AppInfoList = QList<AppInfoPtr>;

struct Input {
    AppInfoList engineFiltered;   // the engine's filtered list, in display order
    AppInfoList all;              // the engine's whole list, before any filter
    bool outdatedOnly = false;    // the Outdated toggle is the current filter
    QString searchText;           // empty or null: no search
    bool scanning = false;        // the view shows a running scan
    // Where the display names come from (none: the records themselves).
    std::function<QString(const AppInfoPtr &)> displayName;
};

struct Result {
    AppInfoList rows;
    // The Outdated toggle is on, no row is left, no scan runs and there is no
    // search text.
    bool isEmpty = false;
    // Some record of the whole list has an update.
    bool hasOutdatedApps = false;
};

Result apply(const Input &input);

// Whether the display name contains the search text, ignoring case. The text
// is matched as it is written: no character has a special meaning.
bool matchesSearch(const AppInfo &app, const QString &searchText);
bool matchesSearch(const QString &displayName, const QString &searchText);

struct SummaryCounts {
    qint64 listed = 0;       // records of the whole list
    qint64 ignored = 0;      // the engine's count of ignored applications
    qint64 shown = 0;        // records the engine's filter lets through
    qint64 withUpdate = 0;   // of those, the ones with an update
    qint64 total() const { return listed + ignored; }
    qint64 hidden() const { return listed - shown; }
    qint64 upToDate() const { return shown - withUpdate; }
};

SummaryCounts countSummary(const AppInfoList &all, qint64 ignoredCount, const AppInfoList &engineFiltered);

// The localised two-line summary for the All or the Outdated view.
QString summaryText(const SummaryCounts &counts, bool outdatedOnly);

// The words of the summary that become links, localised, and the link values
// they carry.
QString ignoredLinkWord();
QString hiddenLinkWord();
inline constexpr const char *kShowIgnoredAppsToken = "LinkTokenShowIgnoredApps";
inline constexpr const char *kShowHiddenAppsToken = "LinkTokenShowHiddenApps";

} // namespace AppListFilter
