// The columns of the application table and what each cell of a record shows:
// texts, badges, tooltip, version colours, the information icon and the update
// button's title. Plain functions of a record and the state they name, so the
// model and its tests read the same rules.
#pragma once

#include "DataModel/AppInfo.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace AppTableColumns {

// The six columns in their fixed order.
enum Column : int {
    IconColumn = 0,
    NameColumn = 1,
    InstalledColumn = 2,
    NewestColumn = 3,
    InfoColumn = 4,
    UpdateColumn = 5,
    ColumnCount = 6,
};

// The cell identifiers by column ("IconCellView", "ApplicationCellView", ...).
extern const QStringList MainTableCellIdentifiers;
// The sort keys a closing window may save: "displayName",
// "installedReleaseDate", "newestReleaseDate", "updateType",
// "realBundleIdentifier".
extern const QStringList SavedSortKeys;

// A column's sort: its key, first direction, and whether texts compare in the
// user's locale ignoring case.
struct SortPrototype {
    QString key;
    bool ascending = true;
    bool localizedCaseInsensitive = false;
};
// None for the information column, which does not sort.
std::optional<SortPrototype> sortPrototype(int column);
// The column that sorts by the key; -1 when none does.
int columnForSortKey(const QString &key);

// ---- Name column

// The display name, else the file-system name, else the localised "ERROR".
QString nameText(const AppInfo &app);
QString nameText(const QString &displayName, const QString &filesystemName);

// The badge switches (the engine's cached copies of the settings).
struct BadgeSettings {
    bool displayAppBadges = false;
    bool badge32Apps = false;
    bool badge64Apps = false;
    bool badgeIntelApps = false;
    bool badgeARMApps = false;
    bool badgeMASApps = false;
    bool badgeDiscontinuedApps = false;
};

struct Badges {
    bool intelOnly = false;
    bool appleSilicon = false;
    bool bits32 = false;
    bool bits64 = false;
    bool appStore = false;
    bool discontinued = false;
    // The image names of the visible badges; empty: hidden.
    QString architectureBadge;
    QString bitBadge;
    QString appStoreBadge;
    QString discontinuedBadge;
};
Badges badgesFor(const AppInfo &app, const BadgeSettings &settings);

// The path followed by " [Mac App Store]", " [Discontinued]", " [32 Bit]" or
// " [64 Bit]", " [Intel-only]" or " [Apple Silicon]" as the flags hold (whether
// badges are shown or not).
QString nameToolTip(const AppInfo &app, const Badges &badges);

// ---- Version columns

// The installed version's distinguishable text, else the localised "ERROR".
QString installedVersionText(const AppInfo &app);

enum class VersionColor { Green, Red, Gray, Orange };
struct NewestVersion {
    QString text;        // "ERROR" (not localised) when the record has none
    VersionColor color = VersionColor::Green;
};
// The newest version and its colour: grey without version information, red
// with an update or without a text, else green; orange, when asked for, when the
// installed version is newer than the newest known one (never for App Store
// records nor with an update).
NewestVersion newestVersionFor(const AppInfo &app, bool orangeIfNewer);

// ---- Information column

// "icon_mainwindow_info_1" without update, "icon_mainwindow_info_3" for an update
// with an explanation or of kinds 2 and 3, else "icon_mainwindow_info_2".
QString infoIconName(const AppInfo &app);

// ---- Update column

// What the engine says of the record's update.
struct UpdateState {
    bool queued = false;     // a request for it waits in the queue
    bool updating = false;   // it is the record being updated now
};

struct UpdateButton {
    enum class Mode { Hidden, Button, Progress };
    Mode mode = Mode::Hidden;
    QString title;           // localised
    bool bold = false;
    bool enabled = true;
    bool isGrey = false;
    bool hasToolTip = false; // the tooltip helper's text goes on the button
};

// The update cell of a record. `launchesUpdater` answers whether the record is
// updated by starting its vendor's updater (none: the records' own service).
UpdateButton updateButtonFor(const AppInfo &app, const UpdateState &state,
                             const std::function<bool(const AppInfo &)> &launchesUpdater = {});

// What a screen reader adds to the update cell: the key that presses its button
// on the selected row ("Press Space to update", to cancel the queued update, to
// stop the running one); empty when the cell has no button to press.
QString updateKeyDescription(const UpdateButton &button, const UpdateState &state);

// ---- Sorting

// The two version columns compare their versions with the standard comparator
// where their release dates tie (records without dates compare by version
// alone). -1, 0 or 1; a missing version sorts first.
int compareInstalledVersions(const AppInfo &a, const AppInfo &b);
int compareNewestVersions(const AppInfo &a, const AppInfo &b);

// ---- Badge sort

// The key and direction a badge's image name sorts the shown rows by; none for
// another name.
struct BadgeSort {
    QString key;         // "hasARM", "has64Bit", "has32Bit", "isDiscontinued", "isFromAppStore"
    bool ascending = true;
};
std::optional<BadgeSort> badgeSortFor(const QString &badgeImageName);
// The record's flag of a badge sort key.
bool badgeSortValue(const AppInfo &app, const QString &key);

} // namespace AppTableColumns
