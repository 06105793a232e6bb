/*
 * Turns a record, plus the settings or update state passed in, into what the table's cells show:
 * texts, badges, colours, icon names and the update button. The functions keep no state and change
 * no record, so a caller must ask again after a record changes. Badge flags feed both the badge
 * images and the tooltip, and the update button's mode feeds its key description. The sort helpers
 * map columns and badges to keys and compare versions or flags; the sorting itself is left to the
 * caller.
 */
#include "UIHelpers/MainWindow/AppTableColumns.h"

#include "DataModel/VersionComparators.h"
#include "Inventory/ConfigFileInventoryLookup.h"
#include "Marlolib/Marlolib/Format.h"

using namespace marlo;

namespace AppTableColumns {

namespace {

// A switch of the configuration entry, read as the appcast reader reads it.
bool isOn(const QVariant &entryValue) { return ConfigFileInventoryLookup::integerOfEntryValue(entryValue).value_or(0) != 0; }

} // namespace

// The position in this list is the column number, so the order must follow the Column values; a
// new column needs its entry at the same place.
const QStringList MainTableCellIdentifiers = {
    QStringLiteral("IconCellView"),      QStringLiteral("ApplicationCellView"), QStringLiteral("InstalledCellView"),
    QStringLiteral("NewestCellView"),    QStringLiteral("ButtonCellView"),      QStringLiteral("UpdateCellView"),
};

const QStringList SavedSortKeys = {
    QStringLiteral("displayName"), QStringLiteral("installedReleaseDate"), QStringLiteral("newestReleaseDate"),
    QStringLiteral("updateType"),  QStringLiteral("realBundleIdentifier"),
};

// The icon column sorts by bundle identifier, as a picture has no order of its own. The two texts
// compare without regard to case; dates and the update type do not need that. The information
// column falls to the default, as does a number outside the table.
std::optional<SortPrototype> sortPrototype(int column)
{
    switch (column) {
    case IconColumn: return SortPrototype{QStringLiteral("realBundleIdentifier"), true, true};
    case NameColumn: return SortPrototype{QStringLiteral("displayName"), true, true};
    case InstalledColumn: return SortPrototype{QStringLiteral("installedReleaseDate"), true, false};
    case NewestColumn: return SortPrototype{QStringLiteral("newestReleaseDate"), true, false};
    case UpdateColumn: return SortPrototype{QStringLiteral("updateType"), true, false};
    default: return std::nullopt;
    }
}

// Searching through sortPrototype keeps both directions in one table. For example "updateType"
// gives 5, while an unknown or empty key gives -1, which a caller must check before using it as a
// column.
int columnForSortKey(const QString &key)
{
    for (int column = 0; column < ColumnCount; ++column) {
        const auto prototype = sortPrototype(column);
        if (prototype && prototype->key == key) return column;
    }
    return -1;
}

// ---- Name column

QString nameText(const AppInfo &app) { return nameText(app.displayName(), app.filesystemName()); }

QString nameText(const QString &displayName, const QString &filesystemName)
{
    if (!displayName.isEmpty()) return displayName;
    if (!filesystemName.isEmpty()) return filesystemName;
    return localized(QStringLiteral("ERROR"));
}

// The two architecture flags exclude each other, as do the two bit flags. A record with both Intel
// and ARM code counts as Apple Silicon and not as Intel-only; one with 32 and 64 bit code counts
// as 64 bit. A flag also needs its own switch: with badge64Apps off, that mixed record gets
// neither bit flag.
Badges badgesFor(const AppInfo &app, const BadgeSettings &settings)
{
    Badges b;
    const bool arm = app.hasARM();
    const bool bits64 = app.has64Bit();
    b.intelOnly = settings.badgeIntelApps && app.hasIntel() && !arm;
    b.appleSilicon = settings.badgeARMApps && arm;
    b.bits32 = settings.badge32Apps && app.has32Bit() && !bits64;
    b.bits64 = settings.badge64Apps && bits64;
    b.appStore = settings.badgeMASApps && app.updateInfoSource() == UpdateInfoSourceMacAppStore;
    b.discontinued = settings.badgeDiscontinuedApps && app.isDiscontinued();
    // Only the image names depend on the general switch. The flags above stay set without it,
    // because nameToolTip reads them even when no badge is drawn.
    if (settings.displayAppBadges) {
        if (b.intelOnly || b.appleSilicon)
            b.architectureBadge = b.intelOnly ? QStringLiteral("appbadge_intel") : QStringLiteral("appbadge_arm");
        if (b.bits32 || b.bits64) b.bitBadge = b.bits64 ? QStringLiteral("appbadge_64bit") : QStringLiteral("appbadge_32bit");
        if (b.appStore) b.appStoreBadge = QStringLiteral("appbadge_appstore");
        if (b.discontinued) b.discontinuedBadge = QStringLiteral("appbadge_discontinued");
    }
    return b;
}

// Each step puts the text so far into the next format, so the marks add up. An ARM record from the
// App Store with 64 bit code reads path, [Mac App Store], [64 Bit], [Apple Silicon] when those
// switches are on and the formats are untranslated.
QString nameToolTip(const AppInfo &app, const Badges &badges)
{
    QString text = app.path();
    if (badges.appStore) text = makeLocalizedString("%@ [Mac App Store]", text);
    if (badges.discontinued) text = makeLocalizedString("%@ [Discontinued]", text);
    if (badges.bits32) text = makeLocalizedString("%@ [32 Bit]", text);
    else if (badges.bits64) text = makeLocalizedString("%@ [64 Bit]", text);
    if (badges.intelOnly) text = makeLocalizedString("%@ [Intel-only]", text);
    else if (badges.appleSilicon) text = makeLocalizedString("%@ [Apple Silicon]", text);
    return text;
}

// ---- Version columns

QString installedVersionText(const AppInfo &app)
{
    const auto version = app.installedVersion();
    const QString text = version ? version->distinguishableVersion() : QString();
    return text.isEmpty() ? localized(QStringLiteral("ERROR")) : text;
}

NewestVersion newestVersionFor(const AppInfo &app, bool orangeIfNewer)
{
    NewestVersion result;
    const auto newest = app.newestVersion();
    const QString text = newest ? newest->distinguishableVersion() : QString();
    // The order of the tests matters: a record without version information is grey even though its
    // text is usually missing too, which alone would make it red.
    if (app.haveNoVersionInformation()) result.color = VersionColor::Gray;
    else if (app.hasUpdate() != 0 || text.isEmpty()) result.color = VersionColor::Red;
    else result.color = VersionColor::Green;
    result.text = text.isEmpty() ? QStringLiteral("ERROR") : text;

    // Orange replaces the colour chosen above, so this check has to come after it. With newest 2.0
    // and installed 2.1 the comparison gives -1 and the cell turns orange.
    if (orangeIfNewer && app.hasUpdate() == 0 && app.updateInfoSource() != UpdateInfoSourceMacAppStore) {
        const auto installed = app.installedVersion();
        // Zero stands for "not older": when either version is missing nothing is compared and the
        // colour stays as it was.
        int order = 0;
        if (newest && installed) {
            const QZSUStandardVersionComparator *comparator = QZSUStandardVersionComparator::defaultComparator();
            if (app.updateInfoSource() == UpdateInfoSourceSparkleFeed) {
                const ConfigFileEntry entry = app.configFileEntry();
                // For a Sparkle feed the comparison uses bv() unless one of the entry's two
                // switches is on, in which case svs() is compared on both sides. Both sides must
                // use the same field, or the result means nothing.
                if (isOn(entry.shouldSwitchFeedBVandSVS()) || isOn(entry.shouldIgnoreBVInFeed()))
                    order = comparator->compareVersion(newest->svs(), installed->svs());
                else order = comparator->compareVersion(newest->bv(), installed->bv());
            } else {
                order = newest->compareToVersion(*installed);
            }
        }
        if (order == -1) result.color = VersionColor::Orange;
    }
    return result;
}

// ---- Information column

QString infoIconName(const AppInfo &app)
{
    switch (app.hasUpdate()) {
    case 0: return QStringLiteral("icon_mainwindow_info_1");
    // The test is for a null text, not an empty one: an explanation that is set but empty still
    // selects the third icon.
    case 1: return app.updateExplanation().isNull() ? QStringLiteral("icon_mainwindow_info_2")
                                                     : QStringLiteral("icon_mainwindow_info_3");
    default: return QStringLiteral("icon_mainwindow_info_3");
    }
}

// ---- Update column

UpdateButton updateButtonFor(const AppInfo &app, const UpdateState &state,
                             const std::function<bool(const AppInfo &)> &launchesUpdater)
{
    // The first matching case wins, from the running state to the kind of update: queued,
    // updating, no update, updated by this program, App Store, vendor's updater, by hand. The
    // first two come before the update check, so a queued or running record keeps its cancel
    // button or bar even if it no longer reports an update.
    UpdateButton b;
    if (state.queued) {
        b.mode = UpdateButton::Mode::Button;
        b.title = localized(QStringLiteral("Cancel Update"));
        b.isGrey = true;
        return b;
    }
    if (state.updating) {
        b.mode = UpdateButton::Mode::Progress;
        return b;
    }
    // The button is still in its default Hidden mode here, so the cell stays empty.
    if (app.hasUpdate() == 0) return b;

    b.mode = UpdateButton::Mode::Button;
    const bool paid = app.couldBePaidUpgrade();
    if (app.supportedForUpdating()) {
        b.hasToolTip = true;
        // Waiting comes before the paid case, and the disabled button also makes
        // updateKeyDescription return nothing, so no key is announced for it.
        if (app.appIsWaitingForInstaller()) {
            b.title = localized(QStringLiteral("Waiting…"));
            b.enabled = false;
        } else if (paid) {
            b.title = localized(QStringLiteral("Upgrade App"));
            b.bold = true;
        } else {
            b.title = localized(QStringLiteral("Update App"));
        }
        return b;
    }
    if (app.updateInfoSource() == UpdateInfoSourceMacAppStore) {
        b.title = localized(QStringLiteral("Open AppStore"));
        b.bold = app.didChangeBundleID() || app.hasUpdate() == 3;
        return b;
    }
    // A caller can pass its own answer, as a test would; an empty function falls back to the
    // service.
    const bool viaUpdater = launchesUpdater ? launchesUpdater(app) : AppInfoServices::isLaunchUpdaterApp(app);
    if (viaUpdater) {
        const auto installed = app.installedVersion();
        const QString shortVersion = installed ? installed->svs() : QString();
        // An Office version such as 16.78 is older than the limit and gets "Upgrade Info", unless
        // the installation is Office 365. From 16.79 on the updater is offered like any other.
        if (app.isMicrosoftOfficeApp() && QZSUStandardVersionComparator::isVersionOlderThan(shortVersion, QStringLiteral("16.79"))
            && !AppInfo::isMicrosoftOffice365()) {
            b.title = localized(QStringLiteral("Upgrade Info"));
            b.bold = true;
        } else {
            b.title = localized(QStringLiteral("Open Updater"));
            b.bold = paid;
        }
        return b;
    }
    if (paid) {
        b.title = localized(QStringLiteral("Manual Upgrade"));
        b.bold = true;
    } else {
        b.title = localized(QStringLiteral("Manual Update"));
    }
    return b;
}

// A running update has no enabled button but can still be stopped, so it is answered before the
// button test. A queued record shows an ordinary button, and only the state tells cancelling from
// updating.
QString updateKeyDescription(const UpdateButton &button, const UpdateState &state)
{
    if (button.mode == UpdateButton::Mode::Progress) return localized(QStringLiteral("Press Space to stop the update"));
    if (button.mode != UpdateButton::Mode::Button || !button.enabled) return QString();
    if (state.queued) return localized(QStringLiteral("Press Space to cancel the update"));
    return localized(QStringLiteral("Press Space to update"));
}

// ---- Sorting

namespace {

// The presence flags are subtracted as 0 or 1: a missing and b present gives 0 - 1 = -1, both
// missing gives 0. The versions are dereferenced only when both exist.
int compareVersions(const std::shared_ptr<VersionNumber> &a, const std::shared_ptr<VersionNumber> &b)
{
    if (!a || !b) return int(bool(a)) - int(bool(b));
    return a->compareToVersion(*b);
}

} // namespace

int compareInstalledVersions(const AppInfo &a, const AppInfo &b)
{
    return compareVersions(a.installedVersion(), b.installedVersion());
}

int compareNewestVersions(const AppInfo &a, const AppInfo &b) { return compareVersions(a.newestVersion(), b.newestVersion()); }

// ---- Badge sort

std::optional<BadgeSort> badgeSortFor(const QString &name)
{
    // Both architecture badges sort by the same flag in opposite directions: ascending brings the
    // records without ARM code to the top, descending those with it.
    if (name == QLatin1String("appbadge_intel")) return BadgeSort{QStringLiteral("hasARM"), true};
    if (name == QLatin1String("appbadge_arm")) return BadgeSort{QStringLiteral("hasARM"), false};
    if (name == QLatin1String("appbadge_64bit")) return BadgeSort{QStringLiteral("has64Bit"), false};
    if (name == QLatin1String("appbadge_32bit")) return BadgeSort{QStringLiteral("has32Bit"), false};
    if (name == QLatin1String("appbadge_discontinued")) return BadgeSort{QStringLiteral("isDiscontinued"), false};
    if (name == QLatin1String("appbadge_appstore")) return BadgeSort{QStringLiteral("isFromAppStore"), false};
    return std::nullopt;
}

// Takes the keys that badgeSortFor hands out, so the two lists must stay in step. An unknown key
// gives false for each record, and a sort by it would find no differences.
bool badgeSortValue(const AppInfo &app, const QString &key)
{
    if (key == QLatin1String("hasARM")) return app.hasARM();
    if (key == QLatin1String("has64Bit")) return app.has64Bit();
    if (key == QLatin1String("has32Bit")) return app.has32Bit();
    if (key == QLatin1String("isDiscontinued")) return app.isDiscontinued();
    if (key == QLatin1String("isFromAppStore")) return app.isFromAppStore();
    return false;
}

} // namespace AppTableColumns
