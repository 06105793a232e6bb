// What the badges and the status menu show, worked out from the engine's
// filtered list and the settings, apart from the widgets that show it.
//
// The menu-bar icon carries the number of pending updates: its image is
// "icon_menubar_noupdates", "icon_menubar_nobadge" or
// "icon_menubar_withupdates_<digits>", each with "_wip" while a scan runs, and the
// number is drawn onto the counted image. The status menu's header line tells
// what the program is doing or how many updates wait, and one disabled row per
// pending update follows; when the rows would not fit the screen they go into
// four alphabetical submenus.
#pragma once

#include "DataModel/AppInfo.h"

#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace StatusMenuRules {

using AppInfoPtr = std::shared_ptr<AppInfo>;

// The records of the list that have an update (any kind), in list order.
QList<AppInfoPtr> pendingUpdates(const QList<AppInfoPtr> &filteredAppInfos);
// How many there are, without listing them (asked once per scanned app).
qsizetype pendingUpdateCount(const QList<AppInfoPtr> &filteredAppInfos);

// ---- The menu-bar icon

// The image name for `pending` updates: with badges on, "icon_menubar_noupdates"
// for none and "icon_menubar_withupdates_<number of decimal digits>" otherwise;
// with badges off "icon_menubar_nobadge". "_wip" is appended while scanning.
QString menubarImageName(qsizetype pending, bool badgesOn, bool scanning);
// Where the number starts on the counted image: x 25 for one digit, 23 for more; y 1.
int badgeNumberX(qsizetype pending);
constexpr int kBadgeNumberY = 1;
// The font of the number: the system font of 14 points.
QFont badgeNumberFont();
// The counted image: the base image, then the number drawn at its place.
QImage badgedImage(const QImage &base, qsizetype pending);
// The value a screen reader tells for the menu-bar item: the number when it is
// shown or when updates wait without badges; empty otherwise.
QString accessibilityValue(qsizetype pending, bool badgesOn);
// The window-list (Dock) badge label: the number when updates wait and badges are on.
QString dockBadgeLabel(qsizetype pending, bool badgesOn);

// ---- The status menu

// The header line (localised).
QString headerTitle(bool scanning, bool updating, const QDateTime &lastFullScan, qsizetype pending);
// Whether update rows follow the header.
bool showsRows(bool scanning, bool updating, qsizetype pending);
// How many rows fit on a screen whose usable height is `visibleHeight` points.
int rowsThatFit(double visibleHeight);
// Whether the rows go into the four submenus: as many rows as fit, or more.
// Without a screen (no height) they never do.
bool usesSubmenus(qsizetype pending, std::optional<double> visibleHeight);
// The submenus' titles (localised), in menu order.
QStringList submenuTitles();
// The submenu (0 to 3) of a display name: by its first UTF-16 code unit, lower
// case, below "g", below "n", below "t", or from "t" on. Digits and punctuation
// land in the first, letters beyond "z" in the last, an empty name in the first.
int submenuIndex(const QString &displayName);
// The row of one pending update: "<name> <installed> => <newest>".
QString rowTitle(const AppInfo &app);

} // namespace StatusMenuRules
