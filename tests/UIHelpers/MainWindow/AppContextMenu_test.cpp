// The per-application menu's rules without a window: titles and enabling for
// no, one and several selected rows with and without a running scan, the
// selection fingerprint and the guards, the command of each tag, the temporary
// ignores' day counts and the touch bar's model.
#include "UIHelpers/MainWindow/AppContextMenu.h"
#include "tests/UIHelpers/AppRecords.h"

#include <gtest/gtest.h>

using namespace AppContextMenu;

namespace {

// Builds App1 to AppN in order. Only the first record can carry an update, and with storeApps only
// the last becomes a store application. selection(3, 1, true) gives App1 with an update, App2
// plain and App3 with a homepage, so a test can tell which position a rule looks at.
AppInfoList selection(int count, quint8 firstHasUpdate = 1, bool storeApps = false)
{
    AppInfoList list;
    for (int i = 0; i < count; ++i) {
        AppRecords::Spec spec;
        // The file name and the display name differ on purpose: the menu title is expected to show
        // "Nice App 1", the fingerprint "App1".
        spec.name = QStringLiteral("App%1").arg(i + 1);
        spec.displayName = QStringLiteral("Nice App %1").arg(i + 1);
        spec.hasUpdate = i == 0 ? firstHasUpdate : 0;
        // Store applications have a homepage (their store page) without any configuration.
        spec.source = storeApps && i == count - 1 ? UpdateInfoSourceMacAppStore : UpdateInfoSourceSparkleFeed;
        list << AppRecords::make(spec);
    }
    return list;
}

} // namespace

TEST(AppContextMenu, TitlesAndEnablingFollowTheSelectionAndTheScan)
{
    // The rows below fill these fields by position. Swapping two of the QString fields would still
    // compile, but each title would then be compared with the wrong menu item.
    struct Case {
        int count;
        bool scanning;
        bool homepage;     // the last selected record has a homepage
        QString title;     // the title item
        QString launch, rescan, ignoreApp, ignoreAppTemporarily, ignoreUpdate, homepageTitle, ignoreUpdateTemporarily;
        // Three separate rules: the common commands need a selection and no scan, feedback also
        // needs exactly one row, and the homepage item also needs a record with a homepage.
        bool commandsEnabled, feedbackEnabled, homepageEnabled;
    };
    // A scan replaces the title text and disables everything, but the other wordings still follow
    // the count: three rows during a scan keep "Launch these Apps". With no selection the singular
    // wording is used.
    const Case cases[] = {
        {0, false, false, "No App Selected", "Launch this App", "Re-scan this App", "Ignore this App", "Ignore App Temporarily",
         "Ignore this Update", "Open App Homepage", "Ignore Update Temporarily", false, false, false},
        {1, false, false, "App 'Nice App 1'", "Launch this App", "Re-scan this App", "Ignore this App", "Ignore App Temporarily",
         "Ignore this Update", "Open App Homepage", "Ignore Update Temporarily", true, true, false},
        {1, false, true, "App 'Nice App 1'", "Launch this App", "Re-scan this App", "Ignore this App", "Ignore App Temporarily",
         "Ignore this Update", "Open App Homepage", "Ignore Update Temporarily", true, true, true},
        {3, false, false, "3 apps selected", "Launch these Apps", "Re-scan these Apps", "Ignore these Apps", "Ignore Apps Temporarily",
         "Ignore these Updates", "Open App Homepages", "Ignore Updates Temporarily", true, false, false},
        {3, false, true, "3 apps selected", "Launch these Apps", "Re-scan these Apps", "Ignore these Apps", "Ignore Apps Temporarily",
         "Ignore these Updates", "Open App Homepages", "Ignore Updates Temporarily", true, false, true},
        {1, true, true, "Not available while scanning", "Launch this App", "Re-scan this App", "Ignore this App",
         "Ignore App Temporarily", "Ignore this Update", "Open App Homepage", "Ignore Update Temporarily", false, false, false},
        {3, true, true, "Not available while scanning", "Launch these Apps", "Re-scan these Apps", "Ignore these Apps",
         "Ignore Apps Temporarily", "Ignore these Updates", "Open App Homepages", "Ignore Updates Temporarily", false, false, false},
    };
    for (const Case &c : cases) {
        const std::string what = QStringLiteral("%1 rows, scanning %2, homepage %3").arg(c.count).arg(c.scanning).arg(c.homepage).toStdString();
        // The update flag is passed as 1 only to reach the third parameter. Because the map is
        // const, looking up a missing tag yields a default ItemState instead of inserting one.
        const QMap<int, ItemState> state = menuState(selection(c.count, 1, c.homepage), c.scanning);
        EXPECT_EQ(state[TagTitle].title, c.title) << what;
        // The title item is a label, so it stays disabled even when the commands under it are
        // enabled.
        EXPECT_FALSE(state[TagTitle].enabled) << what;
        EXPECT_EQ(state[TagLaunch].title, c.launch) << what;
        EXPECT_EQ(state[TagRescan].title, c.rescan) << what;
        EXPECT_EQ(state[TagIgnoreApp].title, c.ignoreApp) << what;
        EXPECT_EQ(state[TagIgnoreAppTemporarily].title, c.ignoreAppTemporarily) << what;
        EXPECT_EQ(state[TagIgnoreUpdate].title, c.ignoreUpdate) << what;
        EXPECT_EQ(state[TagOpenHomepage].title, c.homepageTitle) << what;
        EXPECT_EQ(state[TagIgnoreUpdateTemporarily].title, c.ignoreUpdateTemporarily) << what;
        // The casts give the braced list a single element type, which the loop needs to deduce it.
        // 20 to 28 and 30 to 38 are the temporary ignores for updates and for applications; the
        // first and last of each range stand for the rest.
        for (int tag : {int(TagShowInFinder), int(TagIgnoreApp), int(TagIgnoreUpdate), int(TagRescan), int(TagLaunch), int(TagMoveToTrash),
                        int(TagIgnoreUpdateTemporarily), int(TagIgnoreAppTemporarily), int(TagRescanAfterConfigFile), 20, 28, 30, 38})
            EXPECT_EQ(state[tag].enabled, c.commandsEnabled) << what << " tag " << tag;
        EXPECT_EQ(state[TagReportFeedback].enabled, c.feedbackEnabled) << what;
        EXPECT_EQ(state[TagOpenHomepage].enabled, c.homepageEnabled) << what;
        // The branch item shows only where a submenu is built for one application.
        EXPECT_FALSE(state[TagBranchSelector].visible) << what;
    }
}

TEST(AppContextMenu, TheHomepageFlagIsSetWithoutSelectionAndByAnySelectedRecord)
{
    // An empty selection sets the flag, yet the menu above expects a disabled homepage item for
    // zero rows. The flag alone therefore does not enable the item.
    EXPECT_TRUE(homepageFlag({}));
    EXPECT_FALSE(homepageFlag(selection(2)));
    // Only the second of the two records has a homepage here, so one is enough to set the flag for
    // the whole selection.
    EXPECT_TRUE(homepageFlag(selection(2, 1, true)));
    EXPECT_TRUE(homepageFlag(selection(1, 1, true)));
}

TEST(AppContextMenu, TheFingerprintNamesTheSelectionAndDropsStaleCommands)
{
    const AppInfoList ab = selection(2);
    // File names joined by an underscore in selection order; the display names play no part.
    EXPECT_EQ(selectionFingerprint(ab), QStringLiteral("App1_App2"));
    EXPECT_EQ(selectionFingerprint(selection(1)), QStringLiteral("App1"));
    // Holds App3 alone, so its fingerprint "App3" cannot equal the "App1_App2" taken from ab.
    const AppInfoList c = {selection(3).last()};

    struct Case {
        AppInfoList selected;
        // nullopt means there is no menu selection to compare with, which differs from a
        // fingerprint that fails to match.
        std::optional<QString> fingerprint;
        bool scanning;
        Guard guard;
    };
    // The rows fix the order of precedence: an empty selection wins over everything, then a
    // changed selection, then a running scan. With c, the old fingerprint and a scan, the answer
    // is SelectionChanged and not Scanning.
    const Case cases[] = {
        {{}, std::nullopt, false, Guard::NoSelection},
        {{}, QStringLiteral("App1_App2"), true, Guard::NoSelection},
        {ab, QStringLiteral("App1_App2"), false, Guard::Run},
        {ab, std::nullopt, false, Guard::Run},   // not chosen in a menu (the touch bar)
        // The selection changed while the menu was open: dropped, even during a scan.
        {c, QStringLiteral("App1_App2"), false, Guard::SelectionChanged},
        {c, QStringLiteral("App1_App2"), true, Guard::SelectionChanged},
        {ab, QStringLiteral("App1_App2"), true, Guard::Scanning},
        {ab, std::nullopt, true, Guard::Scanning},
    };
    int i = 0;
    for (const Case &cs : cases) EXPECT_EQ(guardFor(cs.selected, cs.fingerprint, cs.scanning), cs.guard) << "case " << i++;
}

TEST(AppContextMenu, EachTagRunsItsCommandWithItsIgnoreDuration)
{
    struct Case {
        int tag;
        bool touchBar;
        Command command;
        int days;   // for the ignores
    };
    // Tags are written as plain numbers, so renumbering one fails here. 9 and 10 mean something
    // only when they come from the touch bar, and 19, 29 and 39 lie just outside the temporary
    // ranges and must run nothing.
    const Case cases[] = {
        {1, false, Command::Reveal, 0},
        {2, false, Command::IgnoreApps, 0},
        {3, false, Command::IgnoreUpdates, 0},
        {4, false, Command::Rescan, 0},
        {5, false, Command::ReportFeedback, 0},
        {6, false, Command::Launch, 0},
        {7, false, Command::OpenHomepage, 0},
        {8, false, Command::MoveToTrash, 0},
        {9, false, Command::None, 0},
        {9, true, Command::OpenInfo, 0},
        {10, false, Command::None, 0},
        {10, true, Command::Update, 0},
        {11, false, Command::RescanAfterConfigFile, 0},
        {12, false, Command::None, 0},
        {9998, false, Command::None, 0},
        {19, false, Command::None, 0},
        {20, false, Command::IgnoreUpdates, 1},
        {25, false, Command::IgnoreUpdates, 31},
        {28, false, Command::IgnoreUpdates, 186},
        {29, false, Command::None, 0},
        {30, false, Command::IgnoreApps, 1},
        {34, false, Command::IgnoreApps, 14},
        {35, false, Command::IgnoreApps, 31},
        {38, false, Command::IgnoreApps, 186},
        {39, false, Command::None, 0},
    };
    for (const Case &c : cases) {
        const Dispatch d = dispatchForTag(c.tag, c.touchBar);
        EXPECT_EQ(d.command, c.command) << "tag " << c.tag << " touch bar " << c.touchBar;
        // The ignore index has a meaning only for the two ignore commands, so the days column of
        // the other rows is not read.
        if (c.command == Command::IgnoreApps || c.command == Command::IgnoreUpdates) {
            // The result is optional, and nullopt does not equal 0. Tags 2 and 3 must therefore
            // yield a valid index whose duration is 0 days, not an index outside the table.
            EXPECT_EQ(ignoreDaysForIndex(d.ignoreIndex), c.days) << "tag " << c.tag;
        }
    }
    // The index is not the last digit of the tag: index 4 means 7 days, while tag 34 means 14.
    EXPECT_EQ(ignoreDaysForIndex(4), 7);
    // Indexes on either side of the table give no duration at all instead of the nearest one.
    EXPECT_EQ(ignoreDaysForIndex(-1), std::nullopt);
    EXPECT_EQ(ignoreDaysForIndex(10), std::nullopt);
}

TEST(AppContextMenu, TheTouchBarHidesWithoutSelectionAndEnablesUpdateForAnUpdate)
{
    // The order is part of the expectation. 5 and 8 are absent, so neither feedback nor moving to
    // the Trash is offered on the touch bar.
    EXPECT_EQ(touchBarIdentifiers(), (QStringList{"1", "6", "2", "3", "4", "7", "9", "10"}));
    EXPECT_EQ(touchBarImageName(1), QStringLiteral("icon_touchbar_showinfinder"));
    EXPECT_EQ(touchBarImageName(10), QStringLiteral("icon_touchbar_updateapp"));
    EXPECT_TRUE(touchBarImageName(5).isEmpty());
    EXPECT_TRUE(touchBarImageName(11).isEmpty());

    for (const TouchBarButton &b : touchBarButtons({})) EXPECT_FALSE(b.visible) << b.tag;
    // The touch bar reuses this tag for its Update button, whereas in the menu it belongs to
    // "Ignore App Temporarily". If no button has the tag, a default-constructed one is returned.
    const auto updateButton = [](const QList<TouchBarButton> &buttons) {
        for (const TouchBarButton &b : buttons)
            if (b.tag == TagIgnoreAppTemporarily) return b;
        return TouchBarButton{};
    };
    const QList<TouchBarButton> withUpdate = touchBarButtons(selection(1, 1));
    for (const TouchBarButton &b : withUpdate) {
        EXPECT_TRUE(b.visible) << b.tag;
        EXPECT_FALSE(b.imageName.isEmpty()) << b.tag;
    }
    EXPECT_TRUE(updateButton(withUpdate).enabled);
    // The same single selection without an update must disable the button, so enabling depends on
    // the update and not just on having a selection.
    EXPECT_FALSE(updateButton(touchBarButtons(selection(1, 0))).enabled);
    // Several rows: the first selected record decides.
    EXPECT_FALSE(updateButton(touchBarButtons(selection(3, 0))).enabled);
}
