// The per-application commands of the main window as plain rules, without a
// window: the integer tags that the table's menu, the menu button and the touch
// bar share (the popover's menu uses the same meanings), the durations of the
// temporary ignores, the titles and enabling of the menu items for a selection,
// the guards that drop a stale or untimely command, which command a tag runs,
// and the touch bar's items.
//
// The touch bar has no counterpart on this desktop: its model is built and
// tested here, and no view shows it.
#pragma once

#include "DataModel/AppInfo.h"

#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

namespace AppContextMenu {

using AppInfoList = QList<std::shared_ptr<AppInfo>>;

// The tag of a menu item or touch-bar button.
enum ContextMenuTag : int {
    TagShowInFinder = 1,
    TagIgnoreApp = 2,
    TagIgnoreUpdate = 3,
    TagRescan = 4,
    TagReportFeedback = 5,
    TagLaunch = 6,
    TagOpenHomepage = 7,
    TagMoveToTrash = 8,
    TagIgnoreUpdateTemporarily = 9,    // submenu parent; the touch bar's information button
    TagIgnoreAppTemporarily = 10,      // submenu parent; the touch bar's update button
    TagRescanAfterConfigFile = 11,
    TagTitle = 12,
    TagFirstTemporaryUpdateIgnore = 20,
    TagLastTemporaryUpdateIgnore = 28,
    TagFirstTemporaryAppIgnore = 30,
    TagLastTemporaryAppIgnore = 38,
    TagBranchSelector = 9998,
};

// Days of the ignores: index 0 is for good, 1 to 9 the temporary ones.
inline constexpr std::array<int, 10> TemporaryIgnoreDays{0, 1, 2, 4, 7, 14, 31, 62, 93, 186};
// The day count of an index; nothing for an index outside the table.
std::optional<int> ignoreDaysForIndex(int index);

// The text naming the selected rows: their file-system names joined by "_".
QString selectionFingerprint(const AppInfoList &selected);

// Whether the homepage item is enabled: yes without a selection, the record's own
// flag for one row, and for several rows yes when at least one has a homepage.
bool homepageFlag(const AppInfoList &selected);

// One item of the menu as the selection shows it.
struct ItemState {
    QString title;   // empty: the item keeps its own title
    bool enabled = true;
    bool visible = true;
};

// The items a menu holds, in order, with their fixed titles (those the code does
// not set); 0 stands for a separator.
struct MenuLayoutItem {
    int tag = 0;
    QString title;
};
QList<MenuLayoutItem> menuLayout();
// The titles of the temporary-ignore submenu items (tags 20-28 and 30-38).
QString temporaryIgnoreTitle(int index);
// The title of the command that shows applications selected in the file
// manager: one name in every window's menu and in the double-click choices.
QString showInFinderTitle();

// The title and enabling of every tagged item for a selection. `displayName` is
// the one selected record's name. With no selection or while a scan runs every
// command item is disabled (a command would be refused), and the title item
// says why.
QMap<int, ItemState> menuState(const AppInfoList &selected, bool scanning);
// The title a tag carries for one row (count 1 or none) or several rows; empty
// for tags whose title does not change.
QString titleForTag(int tag, int selectedCount);

// What a tag asks for.
enum class Command {
    None,               // not a command tag (the title item, the branch item, unknown)
    Reveal,             // all selected records in one file-manager selection
    IgnoreApps,         // all selected records at once, with the ignore index
    IgnoreUpdates,      // the same for their current updates
    Rescan,             // all selected records at once
    RescanAfterConfigFile,
    ReportFeedback,     // the first selected record
    Launch,             // one block per record, in selection order
    OpenHomepage,       // once per record
    MoveToTrash,        // once per record
    OpenInfo,           // once per record (touch bar)
    Update,             // the update command of the menus (touch bar)
};
struct Dispatch {
    Command command = Command::None;
    int ignoreIndex = 0;   // for the ignores: 0 for good, 1-9 temporary
};
// The command a tag runs. Tags 9 and 10 are commands only from the touch bar
// (in a menu they are submenu parents).
Dispatch dispatchForTag(int tag, bool fromTouchBar);

// Whether a chosen command may run.
enum class Guard {
    Run,
    NoSelection,        // nothing happens
    SelectionChanged,   // the menu was opened for another selection: dropped silently
    Scanning,           // refused with the log line and a beep
};
// `menuFingerprint`: the fingerprint the menu stored when it opened (none when
// the sender is no such menu).
Guard guardFor(const AppInfoList &selected, const std::optional<QString> &menuFingerprint, bool scanning);

// The Apps menu's shortcuts for the selected row, which the popover's list
// answers too: update it (Ctrl+U) and show its information (Ctrl+I).
QKeySequence updateAppShortcut();
QKeySequence showAppInfoShortcut();

// ---- The touch bar

// The default item identifiers, in order ("1", "6", "2", "3", "4", "7", "9",
// "10"); the system's other items follow them.
QStringList touchBarIdentifiers();
// The template image of the button with this tag; empty for tags without one.
QString touchBarImageName(int tag);

struct TouchBarButton {
    int tag = 0;
    QString imageName;
    bool visible = false;
    bool enabled = true;
};
// The buttons for a selection: hidden without a selection; the update button
// (tag 10) enabled only when the first selected record has an update.
QList<TouchBarButton> touchBarButtons(const AppInfoList &selected);

} // namespace AppContextMenu
