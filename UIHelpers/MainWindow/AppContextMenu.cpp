/*
 * Describes the context menu and touch bar for application rows as plain data; it runs no command
 * itself. menuLayout gives the order of items, and menuState walks that layout to work out titles
 * and enabled flags for a selection. For a chosen item, guardFor decides whether a command may run
 * on the current selection, and dispatchForTag turns the tag into a command with an index. Tags
 * link all of these, so a new item needs matching entries in the layout, the titles and the
 * dispatch.
 */
#include "UIHelpers/MainWindow/AppContextMenu.h"

#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/StringHelpers.h"

using namespace marlo;

namespace AppContextMenu {

namespace {

// The English texts also serve as the keys for localized() in titleForTag, so a changed wording
// needs its translations changed as well.
struct Titles {
    int tag;
    const char *one;
    const char *several;
};
// Titles the code sets, for one row and for several rows.
const Titles kTitles[] = {
    {TagLaunch, "Launch this App", "Launch these Apps"},
    {TagRescan, "Re-scan this App", "Re-scan these Apps"},
    {TagIgnoreApp, "Ignore this App", "Ignore these Apps"},
    {TagIgnoreAppTemporarily, "Ignore App Temporarily", "Ignore Apps Temporarily"},
    {TagIgnoreUpdate, "Ignore this Update", "Ignore these Updates"},
    {TagOpenHomepage, "Open App Homepage", "Open App Homepages"},
    {TagIgnoreUpdateTemporarily, "Ignore Update Temporarily", "Ignore Updates Temporarily"},
};

// The tags of the touch bar's buttons and their images, by tag - 1.
const char *const kTouchBarItemImages[] = {
    "icon_touchbar_showinfinder",  "icon_touchbar_ignorethisapp",  "icon_touchbar_ignorethisupdate",
    "icon_touchbar_rescanthisapp", "",                             "icon_touchbar_launchthisapp",
    "icon_touchbar_openapphomepage", "",                           "icon_touchbar_showappinfo",
    "icon_touchbar_updateapp",
};

// Both ends of the range belong to it, as in the loops of menuState that fill the same tags.
bool isTemporaryUpdateIgnore(int tag) { return tag >= TagFirstTemporaryUpdateIgnore && tag <= TagLastTemporaryUpdateIgnore; }
bool isTemporaryAppIgnore(int tag) { return tag >= TagFirstTemporaryAppIgnore && tag <= TagLastTemporaryAppIgnore; }

} // namespace

std::optional<int> ignoreDaysForIndex(int index)
{
    // The negative test must come before the cast to size_t, which would turn -1 into a huge
    // index.
    if (index < 0 || index >= int(TemporaryIgnoreDays.size())) return std::nullopt;
    return TemporaryIgnoreDays[size_t(index)];
}

// Names are joined in selection order, so the same applications in another order give another
// fingerprint: "A.app" and "B.app" become "A.app_B.app". Null records are skipped.
QString selectionFingerprint(const AppInfoList &selected)
{
    QStringList names;
    for (const auto &app : selected)
        if (app) names << app->filesystemName();
    return names.join(QLatin1Char('_'));
}

// One record with a homepage is enough. The true for an empty selection does not enable the menu
// item, because menuState also requires a usable selection.
bool homepageFlag(const AppInfoList &selected)
{
    if (selected.isEmpty()) return true;
    for (const auto &app : selected)
        if (app && app->hasHomepage()) return true;
    return false;
}

QList<MenuLayoutItem> menuLayout()
{
    // Entries with tag 0 stand between the groups and get no state. An item without a title here
    // gets one from menuState, and the items titled here have no entry in kTitles, so each title
    // has a single source.
    return {
        {TagTitle, QString()},
        {0, QString()},
        {TagShowInFinder, showInFinderTitle()},
        {TagLaunch, QString()},
        {TagOpenHomepage, QString()},
        {0, QString()},
        {TagRescan, QString()},
        {TagRescanAfterConfigFile, localized(QStringLiteral("Re-scan after Updating the Configuration"))},
        {TagBranchSelector, localized(QStringLiteral("Release Branch"))},
        {0, QString()},
        {TagIgnoreApp, QString()},
        {TagIgnoreAppTemporarily, QString()},
        {TagIgnoreUpdate, QString()},
        {TagIgnoreUpdateTemporarily, QString()},
        {0, QString()},
        {TagReportFeedback, localized(QStringLiteral("Report a Problem…"))},
        {TagMoveToTrash, localized(QStringLiteral("Move to Trash"))},
    };
}

QString showInFinderTitle() { return localized(QStringLiteral("Show in Finder")); }

QString temporaryIgnoreTitle(int index)
{
    // The position is the index that ignoreDaysForIndex looks up, so the order must follow
    // TemporaryIgnoreDays or an item would promise a different time than it applies. Index 0, the
    // permanent ignore, has no title here.
    static const char *const titles[] = {"", "for 1 Day", "for 2 Days", "for 4 Days", "for 1 Week", "for 2 Weeks",
                                         "for 1 Month", "for 2 Months", "for 3 Months", "for 6 Months"};
    if (index < 1 || index > 9) return QString();
    return localized(QString::fromLatin1(titles[index]));
}

QString titleForTag(int tag, int selectedCount)
{
    for (const Titles &t : kTitles)
        if (t.tag == tag) return localized(QString::fromLatin1(selectedCount <= 1 ? t.one : t.several));
    return QString();
}

QMap<int, ItemState> menuState(const AppInfoList &selected, bool scanning)
{
    QMap<int, ItemState> state;
    const int count = int(selected.size());
    // The common condition for nearly all items; the special cases after the loops narrow it
    // further.
    const bool usable = count > 0 && !scanning;
    for (const MenuLayoutItem &item : menuLayout()) {
        if (item.tag == 0) continue;
        ItemState s;
        s.title = titleForTag(item.tag, count);
        s.enabled = usable;
        state.insert(item.tag, s);
    }
    for (int tag = TagFirstTemporaryUpdateIgnore; tag <= TagLastTemporaryUpdateIgnore; ++tag)
        state.insert(tag, {temporaryIgnoreTitle(tag - 19), usable, true});
    for (int tag = TagFirstTemporaryAppIgnore; tag <= TagLastTemporaryAppIgnore; ++tag)
        state.insert(tag, {temporaryIgnoreTitle(tag - 29), usable, true});

    // These exceptions must follow the loop, which would otherwise overwrite them with the common
    // state.
    state[TagOpenHomepage].enabled = usable && homepageFlag(selected);
    state[TagReportFeedback].enabled = usable && count == 1;
    // The branch item shows only where a submenu is built for it.
    state[TagBranchSelector].visible = false;
    state[TagBranchSelector].enabled = false;

    ItemState &title = state[TagTitle];
    // The first item is a heading and cannot be chosen. A single selected record must not be null,
    // since its name is read here.
    title.enabled = false;
    if (count == 1) title.title = makeLocalizedString("App '%@'", selected.first()->displayName());
    else if (count > 1) title.title = makeLocalizedString("%i apps selected", count);
    else title.title = localized(QStringLiteral("No App Selected"));
    // Replaces the name or the count set just above; with an empty selection "No App Selected"
    // stays, even during a scan.
    if (scanning && count > 0) title.title = localized(QStringLiteral("Not available while scanning"));
    return state;
}

// The number in each result is an ignore index: 0 with the ignore commands means for good, and the
// temporary ranges give 1 and up.
Dispatch dispatchForTag(int tag, bool fromTouchBar)
{
    switch (tag) {
    case TagShowInFinder: return {Command::Reveal, 0};
    case TagIgnoreApp: return {Command::IgnoreApps, 0};
    case TagIgnoreUpdate: return {Command::IgnoreUpdates, 0};
    case TagRescan: return {Command::Rescan, 0};
    case TagReportFeedback: return {Command::ReportFeedback, 0};
    case TagLaunch: return {Command::Launch, 0};
    case TagOpenHomepage: return {Command::OpenHomepage, 0};
    case TagMoveToTrash: return {Command::MoveToTrash, 0};
    // In the menu, this item and the next run nothing themselves; the choices with a time have
    // tags of their own. The touch bar uses the same two tags for its info and update buttons.
    case TagIgnoreUpdateTemporarily: return {fromTouchBar ? Command::OpenInfo : Command::None, 0};
    case TagIgnoreAppTemporarily: return {fromTouchBar ? Command::Update : Command::None, 0};
    case TagRescanAfterConfigFile: return {Command::RescanAfterConfigFile, 0};
    default: break;
    }
    if (isTemporaryUpdateIgnore(tag)) return {Command::IgnoreUpdates, tag - 19};
    if (isTemporaryAppIgnore(tag)) return {Command::IgnoreApps, tag - 29};
    // An unknown tag gives a default Dispatch.
    return {};
}

// The order decides which reason is reported when several apply. The fingerprint catches a
// selection that changed after the menu was built, when the command would hit other applications
// than the menu named. Without a fingerprint that test is skipped.
Guard guardFor(const AppInfoList &selected, const std::optional<QString> &menuFingerprint, bool scanning)
{
    if (selected.isEmpty()) return Guard::NoSelection;
    if (menuFingerprint && *menuFingerprint != selectionFingerprint(selected)) return Guard::SelectionChanged;
    if (scanning) return Guard::Scanning;
    return Guard::Run;
}

QKeySequence updateAppShortcut() { return QKeySequence(Qt::ControlModifier | Qt::Key_U); }

QKeySequence showAppInfoShortcut() { return QKeySequence(Qt::ControlModifier | Qt::Key_I); }

QStringList touchBarIdentifiers()
{
    // The strings are tags in decimal, in the order of the buttons; touchBarButtons turns them
    // back into numbers.
    return {QStringLiteral("1"), QStringLiteral("6"), QStringLiteral("2"), QStringLiteral("3"),
            QStringLiteral("4"), QStringLiteral("7"), QStringLiteral("9"), QStringLiteral("10")};
}

QString touchBarImageName(int tag)
{
    // Tag 10 reads entry 9, the last one. Tags 5 and 8 have no button, but their entries must stay
    // or the images after them would move to the wrong tags.
    if (tag < 1 || tag > int(std::size(kTouchBarItemImages))) return QString();
    return QString::fromLatin1(kTouchBarItemImages[tag - 1]);
}

QList<TouchBarButton> touchBarButtons(const AppInfoList &selected)
{
    QList<TouchBarButton> buttons;
    for (const QString &identifier : touchBarIdentifiers()) {
        TouchBarButton button;
        button.tag = identifier.toInt();
        button.imageName = touchBarImageName(button.tag);
        button.visible = !selected.isEmpty();
        // From the touch bar this tag runs the update command, so the button needs an update to be
        // available. Just the first selected record is asked, and it must not be null.
        if (button.tag == TagIgnoreAppTemporarily) button.enabled = !selected.isEmpty() && selected.first()->hasUpdate() != 0;
        buttons << button;
    }
    return buttons;
}

} // namespace AppContextMenu
