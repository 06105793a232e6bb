// The menu-bar popover's rules as plain functions, so they are tested without a
// window: the sizes of its faces and the height rule of the pending-updates
// face, the message texts, when the settings-options button shows, where a
// row's release notes come from and how the child popover shows them, the
// status line's texts and the update counts of the past week and month.
#pragma once

#include "DataModel/AppInfo.h"

#include <QDateTime>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace PopoverRules {

// The message faces (no updates, scanning) are this size.
inline constexpr int kMessageFaceWidth = 585;
inline constexpr int kMessageFaceHeight = 229;
// One table row, and everything of the pending-updates face that is not rows.
inline constexpr int kRowHeight = 36;
inline constexpr int kChromeHeight = 85;
// The least height of the pending-updates face (85 + 4 x 36).
inline constexpr int kLeastPendingHeight = 229;
// The share of the screen height the popover may use.
inline constexpr double kScreenShare = 0.67;
// The area prepared for drawing: the view when made, the table when shown.
inline constexpr QSize kPreparedViewArea{585, 500};
inline constexpr QSize kPreparedTableArea{585, 600};
// The release-notes web view's preferred size in the child popover.
inline constexpr QSize kReleaseNotesSize{400, 600};
// Window levels: raised (the status-window level) and lowered (normal).
inline constexpr int kRaisedWindowLevel = 25;
inline constexpr int kLoweredWindowLevel = 0;
// A scanned application's name is cut to this many UTF-16 units.
inline constexpr int kScanNameLength = 35;
// The settings-options button shows while the last full scan is younger than this.
inline constexpr qint64 kRecentScanSeconds = 43200;

// The row limit for a screen of height `screenHeight` (none: the pointer is on
// no screen): (H x 0.67 - 85) / 36 truncated; no limit when that is negative.
std::optional<int> rowLimit(std::optional<double> screenHeight);
// The height of the pending-updates face with `rows` rows under the limit.
int pendingUpdatesHeight(int rows, std::optional<int> limit);

// The three parts of a message face's text: a prefix, a highlighted middle and
// a suffix (each may be empty).
struct Message {
    QString prefix, highlight, suffix;
    QString text() const { return prefix + highlight + suffix; }
    bool operator==(const Message &other) const = default;
};
// "Every app ", "✓", " up to date".
Message noUpdatesMessage();
// "Scanning: " and the name cut to its first 35 UTF-16 units (no ellipsis) in
// the suffix; without a name "Scanning..." alone.
Message scanningMessage(const QString &appName);

// Whether the settings-options button shows: the last full scan lies less than
// 43200 s before now (none: hidden).
bool showsSettingsOptionsButton(const QDateTime &lastFullScan, const QDateTime &now);

// ---- The pending-updates table

// The cell identifier of each column, in column order: "PopOverIconCellView",
// "PopOverNameCellView", "PopOverVersionCellView", "PopOverInfoCellView",
// "PopOverButtonCellView".
extern const QStringList PopoverCellIdentifiers;

// ---- Release notes of a row

// What the information button of a row offers.
struct InfoButton {
    enum class Kind { None, ReleaseNotes, AppInfo };
    Kind kind = Kind::None;
    QString imageName;        // "icon_mainwindow_info_2" or "icon_mainwindow_info_3"; empty: none
    QString toolTip;          // localised
    QString releaseNotesURL;  // the link, when any
    QString releaseNotesText; // the text, when any
};
// The product website's host, as the release-notes rule compares it.
InfoButton infoButtonFor(const AppInfo &app, const QString &websiteHost);

// The eight markers that make release-notes text HTML.
extern const QStringList ReleaseNotesHTMLMarkers;

// How the child popover shows a row's release notes.
struct ReleaseNotesRoute {
    enum class Kind { Close, LoadURL, LoadHTML, PlainText };
    Kind kind = Kind::Close;
    QString url;         // LoadURL
    QString text;        // LoadHTML, PlainText
    bool readability = false;
    // The link is a GitHub repository's releases page: converted on the side
    // (the route above still shows meanwhile).
    bool githubReleases = false;
};
// `embeddable`: the record's configuration entry's embeddable release-notes kind
// (none: absent).
ReleaseNotesRoute releaseNotesRoute(const QString &link, const QString &text, std::optional<int> embeddable);
// A releases page "https://github.com/<owner>/<repo>/releases".
bool isGithubReleasesPage(const QString &link);
// The latest release's page of a releases page.
QString githubLatestReleasePage(const QString &link);

// ---- Status line and statistics

// "Last Scan: Never scanned" / "Please click 'Start Scan' to perform a scan." (untranslated).
QString neverScannedLine1();
QString neverScannedLine2();
// "%lu installed apps, %lu apps with updates" or "%lu installed apps" when rows is 0.
QString countsLine(qulonglong installed, qulonglong rows);
// The sum of the counts stored under `current`, `current - 1`, ... (`periods`
// keys); a missing key counts 0.
qint64 sumOfPeriods(const QVariantMap &counts, qint64 current, int periods);
// The day and week number of a time (whole periods since 1 January 2001 UTC).
qint64 periodNumber(const QDateTime &time, qint64 periodSeconds);
// "CollectedStatsDays" of the eight days up to today; "CollectedStatsWeeks" of
// the five weeks up to this one.
qint64 usageStatsWeek(const QVariantMap &days, const QDateTime &now);
qint64 usageStatsMonth(const QVariantMap &weeks, const QDateTime &now);

} // namespace PopoverRules
