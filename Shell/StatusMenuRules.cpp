/*
 * Turns the app list and the scan and update state, all passed in by the caller, into image names,
 * texts and layout choices, keeping no state between calls. One test decides which apps are
 * pending, and the resulting count drives the icon, the badge, the header and the choice between
 * plain rows and submenus. For the rows, submenuIndex() picks the group and rowTitle() the text.
 */
#include "Shell/StatusMenuRules.h"

#include "DataModel/VersionNumber.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Format.h"

#include <QFontDatabase>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace marlo;

namespace StatusMenuRules {

namespace {

// A missing version becomes empty text, so the row keeps its shape: "Name  => 2.0".
QString shownVersion(const std::shared_ptr<VersionNumber> &version)
{
    return version ? version->distinguishableVersion() : QString();
}

// The rows need this much of the screen besides themselves, and this much each.
constexpr double kMenuChromeHeight = 110;
constexpr double kRowHeight = 19;

// Shared by the list and the count, so the two agree; null records are skipped in both.
bool hasPendingUpdate(const AppInfoPtr &app) { return app && app->hasUpdate() != 0; }

} // namespace

QList<AppInfoPtr> pendingUpdates(const QList<AppInfoPtr> &filteredAppInfos)
{
    QList<AppInfoPtr> pending;
    for (const AppInfoPtr &app : filteredAppInfos)
        if (hasPendingUpdate(app)) pending << app;
    return pending;
}

qsizetype pendingUpdateCount(const QList<AppInfoPtr> &filteredAppInfos)
{
    return std::count_if(filteredAppInfos.cbegin(), filteredAppInfos.cend(), hasPendingUpdate);
}

// ---- The menu-bar icon

QString menubarImageName(qsizetype pending, bool badgesOn, bool scanning)
{
    const QString wip = scanning ? QStringLiteral("_wip") : QString();
    if (!badgesOn) return QStringLiteral("icon_menubar_nobadge") + wip;
    if (pending <= 0) return QStringLiteral("icon_menubar_noupdates") + wip;
    // The name carries the number of digits, not the number: 12 pending while scanning gives
    // "icon_menubar_withupdates_2_wip". Zero and negative counts have left above, so no minus sign
    // is measured.
    return QStringLiteral("icon_menubar_withupdates_%1%2").arg(QString::number(pending).size()).arg(wip);
}

int badgeNumberX(qsizetype pending) { return pending < 10 ? 25 : 23; }

QFont badgeNumberFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(14);   // points are device-independent pixels
    return font;
}

QImage badgedImage(const QImage &base, qsizetype pending)
{
    // A painter cannot draw on a null image, so it goes back as it came.
    if (base.isNull()) return base;
    QImage image(base.size(), QImage::Format_ARGB32_Premultiplied);
    // Set before painting so that coordinates are device-independent: at ratio 2, x 25 lands on
    // pixel 50.
    image.setDevicePixelRatio(base.devicePixelRatio());
    // A new QImage has uninitialised pixels; without the fill they would show through the
    // transparent parts of the base.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QRectF bounds(QPointF(0, 0), base.deviceIndependentSize());
    painter.drawImage(bounds, base);
    painter.setFont(badgeNumberFont());
    painter.setPen(Qt::black);
    // Top-down coordinates: the number's top left corner sits at (x, 1).
    const QRectF text(badgeNumberX(pending), kBadgeNumberY, bounds.width(), bounds.height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, QString::number(pending));
    // The painter refers to the image, so it has to finish before the image is returned.
    painter.end();
    return image;
}

QString accessibilityValue(qsizetype pending, bool badgesOn)
{
    (void)badgesOn;   // shown as a number or not, the count is told
    return pending > 0 ? QString::number(pending) : QString();
}

QString dockBadgeLabel(qsizetype pending, bool badgesOn)
{
    return pending > 0 && badgesOn ? QString::number(pending) : QString();
}

// ---- The status menu

QString headerTitle(bool scanning, bool updating, const QDateTime &lastFullScan, qsizetype pending)
{
    // Scanning takes precedence over updating when both are set, and either hides the date and the
    // count.
    if (scanning) return localized(QStringLiteral("Velkora is currently scanning…"));
    if (updating) return localized(QStringLiteral("Velkora is currently updating…"));
    const QString date = lastFullScan.isValid() ? shortDateAndTimeString(lastFullScan) : localized(QStringLiteral("No scan yet"));
    if (pending <= 0) return makeLocalizedString("All apps up-to-date (%@)", date);
    // The count is above 0 here, so the unsigned cast cannot wrap.
    return makeLocalizedString("%lu updates available (%@):", qulonglong(pending), date);
}

bool showsRows(bool scanning, bool updating, qsizetype pending) { return !scanning && !updating && pending > 0; }

// A height of 870 gives (870 - 110) / 19 = 40 rows. Below 110 the result is negative, and
// usesSubmenus() then says yes for any count from 0 up.
int rowsThatFit(double visibleHeight) { return int(std::floor((visibleHeight - kMenuChromeHeight) / kRowHeight)); }

bool usesSubmenus(qsizetype pending, std::optional<double> visibleHeight)
{
    if (!visibleHeight) return false;
    // With room for 40 rows, 39 updates stay in one list and 40 already go into submenus.
    return pending >= rowsThatFit(*visibleHeight);
}

QStringList submenuTitles()
{
    // The order has to match the numbers submenuIndex() returns.
    return {localized(QStringLiteral("App Updates #A-F")), localized(QStringLiteral("App Updates #G-M")),
            localized(QStringLiteral("App Updates #N-S")), localized(QStringLiteral("App Updates #T-Z"))};
}

int submenuIndex(const QString &displayName)
{
    const QString lower = displayName.toLower();
    if (lower.isEmpty()) return 0;
    // Accents are not folded: "Écran" starts with é (U+00E9), which lies above "t", so it goes to
    // the last submenu and not to E.
    const char16_t first = lower.at(0).unicode();
    if (first < u'g') return 0;
    if (first < u'n') return 1;
    if (first < u't') return 2;
    return 3;
}

QString rowTitle(const AppInfo &app)
{
    return makeString("%@ %@ => %@", app.displayName(), shownVersion(app.installedVersion()), shownVersion(app.newestVersion()));
}

} // namespace StatusMenuRules
