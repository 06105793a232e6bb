// What each cell of the application table shows for a record: name, badges and
// tooltip, version texts and colours, the information icon, the update button,
// the orders the columns and badges sort by, and how the model's rows change.
#include "UIHelpers/MainWindow/AppTableColumns.h"
#include "UIHelpers/MainWindow/AppTableModel.h"

#include "DataModel/ConfigFile.h"
#include "tests/UIHelpers/AppRecords.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QPixmap>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace AppTableColumns;
using AppRecords::Spec;

namespace {

// Checks the functions that turn an application record into the texts, badges, colours, icon names
// and button states of its table cells, and then the model that holds the records as rows. Most
// tests walk a table of cases: each case builds a fresh record through AppRecords, adjusts what
// the Spec does not set, calls the function under test and compares the result. Tests that depend
// on a configuration entry install it with configure() first. That provider is shared state, so
// the fixture resets the services after each test. The model tests at the end work without the
// fixture and hand whole row lists to setRows().
class Columns : public ::testing::Test {
protected:
    // Runs after a failed test as well, so a provider installed by configure() cannot reach the
    // next test and mark its records as discontinued, switched or explained.
    void TearDown() override { AppInfoServices::reset(); }

    // Configuration entries by bundle identifier.
    void configure(const QJsonObject &entries)
    {
        // The file is built once and the lambda keeps a shared pointer to it, so each request gets
        // the same object and it lives as long as the provider does.
        auto file = std::make_shared<ConfigFile>(QJsonObject{{QStringLiteral("bundleIDMapping"), entries}});
        AppInfoServices::setConfigFileProvider([file] { return file; });
    }
};

// Turns on the overall switch and the switch of each kind. It returns by value, so a test can turn
// one switch off in its copy without touching the other cases.
BadgeSettings allBadgesOn()
{
    BadgeSettings s;
    s.displayAppBadges = s.badge32Apps = s.badge64Apps = s.badgeIntelApps = s.badgeARMApps = s.badgeMASApps =
        s.badgeDiscontinuedApps = true;
    return s;
}

} // namespace

TEST_F(Columns, TheNameFallsBackToTheFileNameAndThenToError)
{
    struct Case {
        std::optional<QString> displayName;
        QString filesystemName;
        QString expected;
    };
    // A missing display name and an empty one are treated alike: both fall through to the file
    // name, and only when that is empty too does the cell show ERROR.
    const Case cases[] = {
        {QStringLiteral("Shown Name"), QStringLiteral("Bundle"), QStringLiteral("Shown Name")},
        {std::nullopt, QStringLiteral("Bundle"), QStringLiteral("Bundle")},
        {QStringLiteral(""), QStringLiteral("Bundle"), QStringLiteral("Bundle")},
        {QStringLiteral(""), QStringLiteral(""), QStringLiteral("ERROR")},
    };
    for (const Case &c : cases) {
        Spec spec;
        // A name that no case expects. Both names under test are set explicitly below, so "Any" in
        // a result would mean the text came from somewhere else.
        spec.name = QStringLiteral("Any");
        spec.displayName = c.displayName;
        auto app = AppRecords::make(spec);
        app->setFilesystemName(c.filesystemName);
        EXPECT_EQ(nameText(*app), c.expected) << c.filesystemName.toStdString();
    }
}

TEST_F(Columns, BadgesFollowTheirSwitchesAndTheTooltipDoesNotNeedThemShown)
{
    // The "Gone" case gives no identifier of its own, so this entry applies only while the record
    // helper derives com.example.gone from the name. Rename one and the discontinued badge
    // disappears from the other.
    configure({{QStringLiteral("com.example.gone"), QJsonObject{{QStringLiteral("dc"), 1}}}});
    // The architectures are flags joined with |, so one record can carry several. The cases with
    // -1 stand for a record whose architectures are not known, which gets neither an architecture
    // nor a bit badge.
    const int intel = BundleArchitectureX86_64, arm = BundleArchitectureARM64, i386 = BundleArchitectureI386;
    struct Case {
        const char *what;
        QString name;
        int architectures;
        quint8 source;
        BadgeSettings settings;
        QStringList visible;     // architecture, bit, App Store, discontinued
        QString toolTipSuffix;
    };
    // Only the overall switch is off here while each kind stays on. The four image names become
    // empty, yet the tooltip still says [32 Bit] [Intel-only].
    BadgeSettings hidden = allBadgesOn();
    hidden.displayAppBadges = false;
    // Unlike the overall switch, a single kind's switch reaches the tooltip. A record with i386
    // and x86_64 counts as 64-bit, so with that badge off it shows no bit badge at all, does not
    // fall back to the 32-bit one, and loses the bit part of its tooltip.
    BadgeSettings only32 = allBadgesOn();
    only32.badge64Apps = false;
    // ARM wins over Intel: intel | arm gives the ARM badge and "Apple Silicon", and only a record
    // without ARM is called "Intel-only". The suffix names the bit width before the architecture,
    // and the store before discontinued.
    const Case cases[] = {
        {"Intel only", QStringLiteral("Intel"), intel, 2, allBadgesOn(),
         {QStringLiteral("appbadge_intel"), QStringLiteral("appbadge_64bit"), "", ""}, QStringLiteral(" [64 Bit] [Intel-only]")},
        {"universal", QStringLiteral("Both"), intel | arm, 2, allBadgesOn(),
         {QStringLiteral("appbadge_arm"), QStringLiteral("appbadge_64bit"), "", ""}, QStringLiteral(" [64 Bit] [Apple Silicon]")},
        {"old 32-bit", QStringLiteral("Old"), i386, 2, allBadgesOn(),
         {QStringLiteral("appbadge_intel"), QStringLiteral("appbadge_32bit"), "", ""}, QStringLiteral(" [32 Bit] [Intel-only]")},
        {"badges not shown", QStringLiteral("Old"), i386, 2, hidden, {"", "", "", ""}, QStringLiteral(" [32 Bit] [Intel-only]")},
        {"32 and 64 bit with only the 32-bit badge on", QStringLiteral("Mixed"), i386 | intel, 2, only32,
         {QStringLiteral("appbadge_intel"), "", "", ""}, QStringLiteral(" [Intel-only]")},
        {"32 and 64 bit with the 64-bit badge on", QStringLiteral("Mixed"), i386 | intel, 2, allBadgesOn(),
         {QStringLiteral("appbadge_intel"), QStringLiteral("appbadge_64bit"), "", ""}, QStringLiteral(" [64 Bit] [Intel-only]")},
        {"store and discontinued", QStringLiteral("Gone"), -1, UpdateInfoSourceMacAppStore, allBadgesOn(),
         {"", "", QStringLiteral("appbadge_appstore"), QStringLiteral("appbadge_discontinued")},
         QStringLiteral(" [Mac App Store] [Discontinued]")},
        {"nothing known", QStringLiteral("Plain"), -1, 2, allBadgesOn(), {"", "", "", ""}, QString()},
    };
    for (const Case &c : cases) {
        Spec spec;
        spec.name = c.name;
        spec.architectures = c.architectures;
        spec.source = c.source;
        const auto app = AppRecords::make(spec);
        // The tooltip function receives these badges but not the settings. What it says about
        // hidden badges therefore has to travel in Badges beside the image names, which are empty
        // in that case.
        const Badges badges = badgesFor(*app, c.settings);
        EXPECT_EQ((QStringList{badges.architectureBadge, badges.bitBadge, badges.appStoreBadge, badges.discontinuedBadge}),
                  c.visible)
            << c.what;
        EXPECT_EQ(nameToolTip(*app, badges), app->path() + c.toolTipSuffix) << c.what;
    }
}

TEST_F(Columns, VersionTextsAndTheNewestVersionsColour)
{
    configure({{QStringLiteral("com.example.switched"), QJsonObject{{QStringLiteral("sw"), 1}}}});
    struct Case {
        const char *what;
        Spec spec;
        bool noVersionInformation;
        // The option passed to newestVersionFor(). It permits orange but does not force it: with
        // installed 1.0 and newest 1.5 the result stays green even with the option on.
        bool orange;
        QString text;
        VersionColor color;
    };
    const auto spec = [](const QString &name, const QString &installed, const QString &newest, quint8 hasUpdate, quint8 source) {
        Spec s;
        s.name = name;
        s.installed = installed;
        s.newest = newest;
        s.hasUpdate = hasUpdate;
        s.source = source;
        return s;
    };
    // The order of the decisions shows in the colours. Missing version information gives gray even
    // when hasUpdate is 1, an update gives red, and a missing newest version gives ERROR in red.
    // Orange needs the option, an installed version above the newest (2.0 against 1.5) and a
    // source other than the App Store; otherwise the cell is green.
    const Case cases[] = {
        {"up to date", spec(QStringLiteral("A"), "1.0", "1.0", 0, 2), false, false, "1.0", VersionColor::Green},
        {"an update", spec(QStringLiteral("A"), "1.0", "1.1", 1, 2), false, false, "1.1", VersionColor::Red},
        {"no version information wins over an update", spec(QStringLiteral("A"), "1.0", "1.1", 1, 2), true, false, "1.1",
         VersionColor::Gray},
        {"no newest version", spec(QStringLiteral("A"), "1.0", QString(), 0, 2), false, false, "ERROR", VersionColor::Red},
        {"installed newer than the feed, option off", spec(QStringLiteral("A"), "2.0", "1.5", 0, 2), false, false, "1.5",
         VersionColor::Green},
        {"installed newer than the feed", spec(QStringLiteral("A"), "2.0", "1.5", 0, 2), false, true, "1.5", VersionColor::Orange},
        {"installed newer than a switched feed", spec(QStringLiteral("Switched"), "2.0", "1.5", 0, 2), false, true, "1.5",
         VersionColor::Orange},
        {"installed newer than the database", spec(QStringLiteral("A"), "2.0", "1.5", 0, 5), false, true, "1.5",
         VersionColor::Orange},
        {"App Store records never turn orange", spec(QStringLiteral("A"), "2.0", "1.5", 0, 1), false, true, "1.5",
         VersionColor::Green},
        {"the feed is newer", spec(QStringLiteral("A"), "1.0", "1.5", 0, 2), false, true, "1.5", VersionColor::Green},
    };
    for (const Case &c : cases) {
        const auto app = AppRecords::make(c.spec);
        app->setHaveNoVersionInformation(c.noVersionInformation);
        const NewestVersion newest = newestVersionFor(*app, c.orange);
        EXPECT_EQ(newest.text, c.text) << c.what;
        EXPECT_EQ(newest.color, c.color) << c.what;
    }

    Spec noInstalled;
    noInstalled.name = QStringLiteral("NoVersion");
    // The null text has to be set explicitly, because a Spec left alone yields 1.0, as the last
    // expectation of this test shows.
    noInstalled.installed = QString();
    EXPECT_EQ(installedVersionText(*AppRecords::make(noInstalled)), QStringLiteral("ERROR"));
    EXPECT_EQ(installedVersionText(*AppRecords::named(QStringLiteral("A"))), QStringLiteral("1.0"));
}

TEST_F(Columns, TheSwitchedFeedComparesShortVersions)
{
    // Bundle versions say the feed is newer, short versions that the installed copy is.
    configure({{QStringLiteral("com.example.switched"), QJsonObject{{QStringLiteral("sw"), 1}}}});
    // Both records get identical versions, so the configuration entry, found through the name, is
    // the only thing that can make their colours differ.
    for (const QString &name : {QStringLiteral("Switched"), QStringLiteral("Plain")}) {
        Spec spec;
        spec.name = name;
        auto app = AppRecords::make(spec);
        // Set on the record directly, since a Spec holds one text per version and could not make
        // the two comparisons disagree. "Plain" compares 100 with 200, finds the installed copy
        // older and stays green; "Switched" compares 3.0 with 2.0, finds it newer and turns
        // orange.
        app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("3.0"), QStringLiteral("100"), QStringLiteral("3.0")));
        app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("2.0"), QStringLiteral("200"), QStringLiteral("2.0")));
        EXPECT_EQ(newestVersionFor(*app, true).color,
                  name == QLatin1String("Switched") ? VersionColor::Orange : VersionColor::Green)
            << name.toStdString();
    }
}

TEST_F(Columns, TheInformationIconFollowsTheUpdateKind)
{
    configure({{QStringLiteral("com.example.explained"), QJsonObject{{QStringLiteral("ex"), QStringLiteral("Read this first")}}}});
    struct Case {
        QString name;
        quint8 hasUpdate;
        QString icon;
    };
    // For an ordinary update (1) the configured explanation lifts the icon from 2 to 3. The kinds
    // 2 and 3 get icon 3 without any explanation.
    const Case cases[] = {
        {QStringLiteral("Plain"), 0, QStringLiteral("icon_mainwindow_info_1")},
        {QStringLiteral("Plain"), 1, QStringLiteral("icon_mainwindow_info_2")},
        {QStringLiteral("Explained"), 1, QStringLiteral("icon_mainwindow_info_3")},
        {QStringLiteral("Plain"), 2, QStringLiteral("icon_mainwindow_info_3")},
        {QStringLiteral("Plain"), 3, QStringLiteral("icon_mainwindow_info_3")},
    };
    // hasUpdate is a quint8, which a stream would print as a character; the cast makes the failure
    // message show the number.
    for (const Case &c : cases)
        EXPECT_EQ(infoIconName(*AppRecords::named(c.name, c.hasUpdate)), c.icon) << c.name.toStdString() << int(c.hasUpdate);
}

TEST_F(Columns, TheUpdateButtonsTitleFontAndState)
{
    // "Paid" is a possible paid upgrade: its major version changes.
    using Mode = UpdateButton::Mode;
    struct Case {
        const char *what;
        QString name;
        quint8 hasUpdate;
        quint8 source;
        bool supported;
        bool waiting;
        // Two flags in the order queued, being updated. Both can be set at once, and then the
        // queued one decides what the button shows.
        UpdateState state;
        bool viaUpdater;
        Mode mode;
        QString title;
        bool bold;
        bool enabled;
        bool grey;
        QString key;   // what a screen reader is told Space does
    };
    // The cases run from the strongest condition to the weakest: queued, being updated, no update,
    // waiting for the installer, and only then how the update would be done. A supported record
    // updates in place; otherwise the App Store comes first, then the vendor's updater, then the
    // manual way.
    const Case cases[] = {
        {"queued", QStringLiteral("A"), 1, 2, true, false, {true, false}, false, Mode::Button, "Cancel Update", false, true, true, "Press Space to cancel the update"},
        {"queued wins over updating", QStringLiteral("A"), 1, 2, true, false, {true, true}, false, Mode::Button, "Cancel Update", false, true, true, "Press Space to cancel the update"},
        {"being updated", QStringLiteral("A"), 1, 2, true, false, {false, true}, false, Mode::Progress, "", false, true, false, "Press Space to stop the update"},
        {"no update", QStringLiteral("A"), 0, 2, true, false, {}, false, Mode::Hidden, "", false, true, false, ""},
        {"waiting for its installer", QStringLiteral("A"), 1, 2, true, true, {}, false, Mode::Button, "Waiting…", false, false, false, ""},
        {"paid upgrade", QStringLiteral("Paid"), 1, 2, true, false, {}, false, Mode::Button, "Upgrade App", true, true, false, "Press Space to update"},
        {"update in place", QStringLiteral("A"), 1, 2, true, false, {}, false, Mode::Button, "Update App", false, true, false, "Press Space to update"},
        {"App Store", QStringLiteral("A"), 1, 1, false, false, {}, false, Mode::Button, "Open AppStore", false, true, false, "Press Space to update"},
        {"App Store copy to replace", QStringLiteral("A"), 3, 1, false, false, {}, false, Mode::Button, "Open AppStore", true, true, false, "Press Space to update"},
        {"vendor updater", QStringLiteral("A"), 1, 2, false, false, {}, true, Mode::Button, "Open Updater", false, true, false, "Press Space to update"},
        {"vendor updater, paid", QStringLiteral("Paid"), 1, 2, false, false, {}, true, Mode::Button, "Open Updater", true, true, false, "Press Space to update"},
        {"manual, paid", QStringLiteral("Paid"), 1, 2, false, false, {}, false, Mode::Button, "Manual Upgrade", true, true, false, "Press Space to update"},
        {"manual", QStringLiteral("A"), 1, 2, false, false, {}, false, Mode::Button, "Manual Update", false, true, false, "Press Space to update"},
    };
    for (const Case &c : cases) {
        Spec spec;
        spec.name = c.name;
        spec.installed = QStringLiteral("1.0");
        // Going from 1.0 to 2.0 changes the major version and makes the upgrade possibly paid,
        // while 1.0 to 1.1 does not. This turns "Update" into "Upgrade" in the title and makes it
        // bold, except that "Open Updater" keeps its title and only becomes bold.
        spec.newest = c.name == QLatin1String("Paid") ? QStringLiteral("2.0") : QStringLiteral("1.1");
        spec.hasUpdate = c.hasUpdate;
        spec.source = c.source;
        spec.supported = c.supported;
        const auto app = AppRecords::make(spec);
        app->setAppIsWaitingForInstaller(c.waiting);
        // The question whether a vendor updater exists is handed in as a function, so the case
        // decides the answer and nothing about a real bundle has to be set up.
        const UpdateButton b = updateButtonFor(*app, c.state, [&](const AppInfo &) { return c.viaUpdater; });
        EXPECT_EQ(b.mode, c.mode) << c.what;
        EXPECT_EQ(b.title, c.title) << c.what;
        EXPECT_EQ(b.bold, c.bold) << c.what;
        EXPECT_EQ(b.enabled, c.enabled) << c.what;
        EXPECT_EQ(b.isGrey, c.grey) << c.what;
        // The tooltip follows from the other fields. A queued row has none because its button is
        // grey, while a row waiting for its installer keeps it although the button is disabled.
        EXPECT_EQ(b.hasToolTip, c.supported && c.mode == Mode::Button && !c.grey) << c.what;
        // The state is needed beside the button to tell cancelling from stopping. Hidden and
        // disabled buttons give an empty text, so a screen reader does not announce a key that
        // does nothing.
        EXPECT_EQ(updateKeyDescription(b, c.state), c.key) << c.what;
    }
}

TEST_F(Columns, OlderOfficeAppsOfferUpgradeInformation)
{
    struct Case {
        QString installed;
        QString title;
    };
    // The limit lies between 16.78 and 16.79. The updater function answers true for all three, so
    // below the limit "Upgrade Info" has to win over "Open Updater".
    const Case cases[] = {
        {QStringLiteral("16.78"), QStringLiteral("Upgrade Info")},
        {QStringLiteral("16.79"), QStringLiteral("Open Updater")},
        {QStringLiteral("16.80"), QStringLiteral("Open Updater")},
    };
    for (const Case &c : cases) {
        Spec spec;
        spec.name = QStringLiteral("Word");
        // Given outright because the rule under test belongs to this vendor's applications; an
        // identifier made from the name would not match it.
        spec.bundleIdentifier = QStringLiteral("com.microsoft.Word");
        spec.installed = c.installed;
        spec.newest = QStringLiteral("16.90");
        spec.hasUpdate = 1;
        spec.supported = false;
        const auto app = AppRecords::make(spec);
        EXPECT_EQ(updateButtonFor(*app, {}, [](const AppInfo &) { return true; }).title, c.title) << c.installed.toStdString();
    }
}

TEST_F(Columns, SortKeysAndPrototypes)
{
    // The identifiers are looked up by column number, so a column added without its identifier
    // would shift the later ones or leave the last without any.
    EXPECT_EQ(MainTableCellIdentifiers.size(), ColumnCount);
    EXPECT_EQ(MainTableCellIdentifiers.at(UpdateColumn), QStringLiteral("UpdateCellView"));
    EXPECT_FALSE(sortPrototype(InfoColumn).has_value());
    for (const QString &key : SavedSortKeys) {
        const int column = columnForSortKey(key);
        // Has to stop the test, not just note a failure: the lines below dereference the prototype
        // of this column, and -1 has none.
        ASSERT_GE(column, 0) << key.toStdString();
        EXPECT_EQ(sortPrototype(column)->key, key);
        EXPECT_TRUE(sortPrototype(column)->ascending);
    }
    EXPECT_TRUE(sortPrototype(NameColumn)->localizedCaseInsensitive);
    EXPECT_FALSE(sortPrototype(UpdateColumn)->localizedCaseInsensitive);
    // This key belongs to the sort chosen through an architecture badge, not to a column header,
    // so the lookup has to report -1.
    EXPECT_EQ(columnForSortKey(QStringLiteral("hasARM")), -1);
}

TEST_F(Columns, VersionsCompareInTheStandardOrder)
{
    const auto withInstalled = [](const QString &version) {
        Spec spec;
        spec.name = QStringLiteral("V") + version;
        spec.installed = version;
        return AppRecords::make(spec);
    };
    // Parts compare as numbers: 9 is less than 10, so 1.9 comes before 1.10, although as plain
    // text it would come after. In the same way 10 beats 9.9.9 on its first part, however many
    // parts follow.
    EXPECT_EQ(compareInstalledVersions(*withInstalled(QStringLiteral("1.9")), *withInstalled(QStringLiteral("1.10"))), -1);
    EXPECT_EQ(compareInstalledVersions(*withInstalled(QStringLiteral("2.0")), *withInstalled(QStringLiteral("2.0"))), 0);
    EXPECT_EQ(compareInstalledVersions(*withInstalled(QStringLiteral("10")), *withInstalled(QStringLiteral("9.9.9"))), 1);
    // A missing version sorts first.
    EXPECT_EQ(compareInstalledVersions(*withInstalled(QString()), *withInstalled(QStringLiteral("0.1"))), -1);
}

TEST_F(Columns, BadgeImagesPickTheirSort)
{
    struct Case {
        QString image;
        QString key;
        bool ascending;
    };
    // The Intel and ARM badges share one key and differ only in direction: ascending brings the
    // records without ARM to the top, descending those with it. The other badges sort descending,
    // so the records that carry the badge come first.
    const Case cases[] = {
        {QStringLiteral("appbadge_intel"), QStringLiteral("hasARM"), true},
        {QStringLiteral("appbadge_arm"), QStringLiteral("hasARM"), false},
        {QStringLiteral("appbadge_64bit"), QStringLiteral("has64Bit"), false},
        {QStringLiteral("appbadge_32bit"), QStringLiteral("has32Bit"), false},
        {QStringLiteral("appbadge_discontinued"), QStringLiteral("isDiscontinued"), false},
        {QStringLiteral("appbadge_appstore"), QStringLiteral("isFromAppStore"), false},
    };
    for (const Case &c : cases) {
        const auto sort = badgeSortFor(c.image);
        ASSERT_TRUE(sort.has_value()) << c.image.toStdString();
        EXPECT_EQ(sort->key, c.key);
        EXPECT_EQ(sort->ascending, c.ascending);
    }
    EXPECT_FALSE(badgeSortFor(QStringLiteral("appbadge_other")).has_value());
}

// Records replaced in their rows (a rescan) change those rows alone; any other
// change of the rows resets the model.
TEST(AppTableModelRows, ReplacedRecordsChangeTheirRowsAndAnythingElseResets)
{
    // fresh[i] has the same name as old[i] but is another object, as after a rescan. The cases can
    // thus tell a replaced record from one that merely moved.
    std::vector<std::shared_ptr<AppInfo>> old, fresh;
    for (int i = 0; i < 6; ++i) {
        old.push_back(std::make_shared<AppInfo>());
        old.back()->setFilesystemName(QStringLiteral("App%1").arg(i));
        fresh.push_back(std::make_shared<AppInfo>());
        fresh.back()->setFilesystemName(QStringLiteral("App%1").arg(i));
    }
    using Rows = AppTableModel::AppInfoList;
    const Rows before{old[0], old[1], old[2], old[3], old[4]};
    struct Case {
        const char *what;
        Rows after;
        bool resets;
        QList<std::pair<int, int>> changedRows;   // first and last row of each change
    };
    // Neighbouring replaced rows are joined into one change: rows 1 and 2 give {1, 2}, row 4 gives
    // {4, 4}. An unchanged list still reports all its rows as changed. An equal row count is not
    // enough to avoid a reset: in "one moved over another" old[4] now stands in row 3, so a record
    // kept from before has changed its row.
    const std::vector<Case> cases{
        {"replaced", {old[0], fresh[1], fresh[2], old[3], fresh[4]}, false, {{1, 2}, {4, 4}}},
        {"the same", before, false, {{0, 4}}},
        {"two swapped", {old[1], old[0], old[2], old[3], old[4]}, true, {}},
        {"one moved over another", {old[0], old[1], old[2], old[4], fresh[4]}, true, {}},
        {"one came", {old[0], old[1], old[2], old[3], old[4], old[5]}, true, {}},
        {"one went", {old[0], old[1], old[2], old[3]}, true, {}},
        {"all went", {}, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AppTableModel model;
        // The first filling comes before the spies are attached, so its own signals are not
        // counted.
        model.setRows(before);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setRows(c.after);
        EXPECT_EQ(model.rows(), c.after);
        // The lookup from record to row must follow both paths, changed rows and reset. Records
        // that left the list must answer -1, or a later notice about them would reach a row that
        // now belongs to another record.
        for (int row = 0; row < c.after.size(); ++row) EXPECT_EQ(model.rowOf(c.after.at(row)), row);
        for (const auto &app : before)
            if (!c.after.contains(app)) EXPECT_EQ(model.rowOf(app), -1);
        EXPECT_EQ(reset.size(), c.resets ? 1 : 0);
        QList<std::pair<int, int>> changedRows;
        // Each entry holds the arguments of one dataChanged signal, the top left and bottom right
        // index. The change has to span from column 0 to the last, since a new record can alter
        // any cell of its row.
        for (const QList<QVariant> &signal : changed) {
            const auto first = signal.at(0).toModelIndex(), last = signal.at(1).toModelIndex();
            EXPECT_EQ(first.column(), 0);
            EXPECT_EQ(last.column(), ColumnCount - 1);
            changedRows.append({first.row(), last.row()});
        }
        EXPECT_EQ(changedRows, c.changedRows);
    }
}

// The icon column decodes each picture once: records showing the same icon data,
// and a record made again of the same bundle, share one decoded picture; other
// data, and data changed under a record, show their own.
TEST(AppTableModelRows, RecordsWithTheSameIconDataShareOneDecodedPicture)
{
    // QPixmap needs a QGuiApplication. The cast gives null when there is no application or only a
    // QCoreApplication, and the test is then skipped.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    const auto pictureData = [](const QColor &color) {
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(color);
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return data;
    };
    const QByteArray red = pictureData(Qt::red), blue = pictureData(Qt::blue);
    // Shared by the whole process, so what is stored here outlasts the test unless it is removed
    // at the end.
    QZPersistentCache *cache = QZPersistentCache::sharedCache();
    // Makes a new record on each call and stores its icon data before the model can ask for it.
    // Calling it twice with "First" gives two objects for one bundle.
    const auto withIcon = [&](const QString &name, const QByteArray &data) {
        auto app = AppRecords::named(name);
        // Equal bytes, not the same buffer.
        cache->setObjectForKeyedSubscript(QByteArray(data.constData(), data.size()), app->cacheKey(AppInfo::CacheKey::IconData));
        return app;
    };
    const auto first = withIcon(QStringLiteral("First"), red);
    const auto second = withIcon(QStringLiteral("Second"), red);
    const auto third = withIcon(QStringLiteral("Third"), blue);

    AppTableModel model;
    model.setRows({first, second, third});
    const auto icon = [&](int row) { return model.index(row, IconColumn).data(Qt::DecorationRole).value<QPixmap>(); };
    // Reads the middle pixel, away from edges that scaling the 40 by 40 picture might blend.
    const auto colour = [&](int row) { return icon(row).toImage().pixelColor(AppTableModel::kIconSize / 2, AppTableModel::kIconSize / 2); };
    EXPECT_EQ(icon(0).size(), QSize(AppTableModel::kIconSize, AppTableModel::kIconSize));
    // Pixmaps have equal cache keys only when they are copies of one picture; decoding the same
    // bytes twice would give two keys. This therefore proves sharing, where comparing pixels would
    // not.
    EXPECT_EQ(icon(0).cacheKey(), icon(1).cacheKey());
    EXPECT_NE(icon(0).cacheKey(), icon(2).cacheKey());
    EXPECT_EQ(colour(0), QColor(Qt::red));
    EXPECT_EQ(colour(2), QColor(Qt::blue));

    // The first made again by a rescan, with the same data.
    const qint64 shared = icon(0).cacheKey();
    const auto again = withIcon(QStringLiteral("First"), red);
    model.setRows({again, second, third});
    EXPECT_EQ(icon(0).cacheKey(), shared);

    // Its data changed: its own picture.
    cache->setObjectForKeyedSubscript(blue, again->cacheKey(AppInfo::CacheKey::IconData));
    // The cache was changed behind the model's back, so the model has to be told. The second row
    // must stay red: new data for one record may not repaint the picture it shared with another.
    model.appInfoChanged(again);
    EXPECT_EQ(colour(0), QColor(Qt::blue));
    EXPECT_EQ(colour(1), QColor(Qt::red));
    // Empties the entries in the shared cache by storing an invalid value. The checks above are
    // expectations, not assertions, so this line is reached even after one of them fails.
    for (const auto &app : {first, second, third}) cache->setObjectForKeyedSubscript(QVariant(), app->cacheKey(AppInfo::CacheKey::IconData));
}
