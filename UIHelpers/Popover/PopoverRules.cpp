/*
 * Turns plain values into what the popover shows, keeping no changing state of its own. Sizing
 * runs from rowLimit to pendingUpdatesHeight, which takes that limit. For release notes,
 * infoButtonFor picks a link and a text from a record's sources, and releaseNotesRoute turns such
 * a pair into one way of showing them. The statistics number a moment by whole periods, then sum
 * the counts stored under the latest numbers.
 */
#include "UIHelpers/Popover/PopoverRules.h"

#include "DataModel/UpdateInfo.h"
#include "Marlolib/Marlolib/Format.h"
#include "Sources/CaskHelper.h"
#include "UIHelpers/InfoPanels/MarkdownHelper.h"

#include <QTimeZone>

#include <cmath>

using namespace marlo;

namespace PopoverRules {

// A height of 900 gives (603 - 85) / 36 = 14.4, so 14 rows. Without a screen, -85 / 36 truncates
// to -2 and yields no limit.
std::optional<int> rowLimit(std::optional<double> screenHeight)
{
    // No screen holds the pointer: the height counts 0, and a negative limit is
    // no limit at all.
    const double rows = std::trunc((screenHeight.value_or(0) * kScreenShare - kChromeHeight) / kRowHeight);
    // The test follows the truncation, so a quotient between -1 and 0 is a limit of 0 rows and not
    // "no limit".
    if (rows < 0) return std::nullopt;
    return int(rows);
}

int pendingUpdatesHeight(int rows, std::optional<int> limit)
{
    // The limit is tested before the least height and wins over it: 20 rows under a limit of 14
    // give 14 x 36 + 85 = 589.
    if (limit && rows > *limit) return *limit * kRowHeight + kChromeHeight;
    if (rows >= 4) return rows * kRowHeight + kChromeHeight;
    return kLeastPendingHeight;
}

Message noUpdatesMessage()
{
    return {localized(QStringLiteral("Every app ")), QStringLiteral("✓"), localized(QStringLiteral(" up to date"))};
}

Message scanningMessage(const QString &appName)
{
    // Only a null name means "no name"; an empty but non-null one still gets the "Scanning: "
    // prefix.
    if (appName.isNull()) return {localized(QStringLiteral("Scanning...")), QString(), QString()};
    return {localized(QStringLiteral("Scanning: ")), QString(), appName.left(kScanNameLength)};
}

bool showsSettingsOptionsButton(const QDateTime &lastFullScan, const QDateTime &now)
{
    // The validity test must stay: secsTo returns 0 for an invalid date, which would count as a
    // recent scan. A scan exactly 43200 s old no longer shows the button.
    return lastFullScan.isValid() && lastFullScan.secsTo(now) < kRecentScanSeconds;
}

// ---- The pending-updates table

const QStringList PopoverCellIdentifiers{QStringLiteral("PopOverIconCellView"), QStringLiteral("PopOverNameCellView"),
                                         QStringLiteral("PopOverVersionCellView"), QStringLiteral("PopOverInfoCellView"),
                                         QStringLiteral("PopOverButtonCellView")};

// ---- Release notes

const QStringList ReleaseNotesHTMLMarkers{QStringLiteral("<html>"), QStringLiteral("<ul>"), QStringLiteral("<br>"),
                                          QStringLiteral("</a>"),   QStringLiteral("<li>"), QStringLiteral("<h1>"),
                                          QStringLiteral("<h2>"),   QStringLiteral("<h3>")};

namespace {

// Returns the configured address only if it may be embedded, else an empty string. A non-null
// embeddable setting decides alone, so 0 rejects even a ".txt" address; the address's form counts
// only without that setting.
QString configuredReleaseNotesURL(const AppInfo &app, const QString &websiteHost)
{
    const ConfigFileEntry entry = app.configFileEntry();
    const QVariant url = entry.releasenotesURL();
    if (url.typeId() != QMetaType::QString || url.toString().isEmpty()) return QString();
    const QString address = url.toString();
    const QVariant embeddable = entry.embeddableReleaseNotes();
    if (embeddable.isValid() && !embeddable.isNull()) return embeddable.toLongLong() >= 1 ? address : QString();
    if (address.endsWith(QLatin1String("NEWS")) || address.endsWith(QLatin1String(".txt"))) return address;
    // An empty host would reduce the pattern to the bare path and match it on any site.
    if (!websiteHost.isEmpty() && address.contains(websiteHost + QStringLiteral("/cgi-bin/extract_text"))) return address;
    return QString();
}

} // namespace

// The first link found wins: Sparkle's, then the configured one, then one derived from the cask
// file. The text is chosen separately, App Store before Sparkle, so a button can carry both.
InfoButton infoButtonFor(const AppInfo &app, const QString &websiteHost)
{
    InfoButton button;
    // An update with an explanation offers the information sheet even when release notes exist.
    if (app.hasUpdate() != 1 || !app.updateExplanation().isEmpty()) {
        button.kind = InfoButton::Kind::AppInfo;
        button.imageName = QStringLiteral("icon_mainwindow_info_3");
        button.toolTip = localized(QStringLiteral("Show App Info"));
        return button;
    }
    const auto sparkle = app.updateInfoSparkle();
    QString link = sparkle ? sparkle->releaseNotesLink() : QString();
    if (link.isEmpty()) link = configuredReleaseNotesURL(app, websiteHost);
    if (link.isEmpty()) {
        const auto cask = app.updateInfoCask();
        const QString contents = cask ? cask->caskfileContents() : QString();
        if (!contents.isEmpty()) {
            link = CaskHelper::getGithubAtomFeedURLFromCaskfile(contents);
            // Turns the feed's address into that of the readable page.
            link.replace(QStringLiteral("/releases.atom"), QStringLiteral("/releases"));
        }
    }
    const auto mas = app.updateInfoMAS();
    QString text = mas ? mas->releaseNotes() : QString();
    if (text.isEmpty() && sparkle) text = sparkle->releaseNotes();
    if (link.isEmpty() && text.isEmpty()) return button;
    button.kind = InfoButton::Kind::ReleaseNotes;
    button.imageName = QStringLiteral("icon_mainwindow_info_2");
    button.toolTip = localized(QStringLiteral("Show Release-Notes"));
    button.releaseNotesURL = link;
    button.releaseNotesText = text;
    return button;
}

bool isGithubReleasesPage(const QString &link) { return MarkdownHelper::isGithubReleasesLink(link); }

QString githubLatestReleasePage(const QString &link)
{
    QString page = link;
    return page.replace(QStringLiteral("/releases"), QStringLiteral("/releases/latest"));
}

// A valid link wins over the text, and with neither the kind stays Close. An empty link is not a
// valid QUrl, so it falls through to the text.
ReleaseNotesRoute releaseNotesRoute(const QString &link, const QString &text, std::optional<int> embeddable)
{
    ReleaseNotesRoute route;
    route.githubReleases = isGithubReleasesPage(link);
    QString url = QUrl(link).isValid() ? link : QString();
    // Text that is nothing but an address is loaded as that address.
    if (url.isEmpty() && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('<'))
        && text.startsWith(QLatin1String("http")))
        url = text;
    if (!url.isEmpty()) {
        route.kind = ReleaseNotesRoute::Kind::LoadURL;
        route.url = url;
        route.readability = embeddable && *embeddable == 2;
        return route;
    }
    if (text.isEmpty()) return route;
    route.text = text;
    // The search is case-sensitive and one marker is enough; text with only "<p>" tags counts as
    // plain.
    for (const QString &marker : ReleaseNotesHTMLMarkers)
        if (text.contains(marker)) {
            route.kind = ReleaseNotesRoute::Kind::LoadHTML;
            return route;
        }
    route.kind = ReleaseNotesRoute::Kind::PlainText;
    return route;
}

// ---- Status line and statistics

QString neverScannedLine1() { return QStringLiteral("Last Scan: Never scanned"); }
QString neverScannedLine2() { return QStringLiteral("Please click 'Start Scan' to perform a scan."); }

QString countsLine(qulonglong installed, qulonglong rows)
{
    if (rows != 0) return makeLocalizedString("%lu installed apps, %lu apps with updates", installed, rows);
    return makeLocalizedString("%lu installed apps", installed);
}

qint64 sumOfPeriods(const QVariantMap &counts, qint64 current, int periods)
{
    qint64 sum = 0;
    // The current period is included: current 100 with 3 periods reads the keys "100", "99" and
    // "98".
    for (int i = 0; i < periods; ++i) sum += counts.value(QString::number(current - i)).toLongLong();
    return sum;
}

// Periods break at midnight UTC, not local midnight: noon UTC on 2 January 2001 is 129600 s, so
// day 1.
qint64 periodNumber(const QDateTime &time, qint64 periodSeconds)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const qint64 seconds = reference.secsTo(time);
    // Truncated toward zero, as the writer stores it.
    return seconds / periodSeconds;
}

// Today is still running, so eight keys cover it and the seven full days before. The divisor must
// match the map's keys: days here, weeks below.
qint64 usageStatsWeek(const QVariantMap &days, const QDateTime &now) { return sumOfPeriods(days, periodNumber(now, 86400), 8); }
qint64 usageStatsMonth(const QVariantMap &weeks, const QDateTime &now)
{
    return sumOfPeriods(weeks, periodNumber(now, 604800), 5);
}

} // namespace PopoverRules
