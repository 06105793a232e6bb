// The Apps view over a real engine: the filter step through the engine's filter
// modes, the toggles and the search; presets and the custom-filter sheet; the
// summary line; sorting by every column and the saved sort; the selection and
// Copy; the set-up's rules and the window's close.
#include "Engine/FilterPresetManager.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZBindableMenu.h"
#include "Platform/Clock.h"
#include "Platform/SystemFacts.h"
#include "UIHelpers/Blocks/TableCells.h"
#include "UIHelpers/MainWindow/AppListFilter.h"
#include "UIHelpers/MainWindow/CustomFilterPanel.h"
#include "tests/UIHelpers/AppRecords.h"
#include "tests/UIHelpers/MainWindow/MainWindowTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WindowTesting.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimeZone>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QTest>

using namespace marlo;
using namespace MainWindowTests;
using AppRecords::Spec;

namespace {

// Five records: an App Store update, an update in place, a manual update, one
// up to date and an old 32-bit one up to date.
class AppsView : public MainWindowTest {
protected:
    // Adds the records in a fixed order that is itself part of the test data: Store, Plain,
    // Manual, Current, Old. AnUnknownSortKeyIsSavedAsTheNameColumnAndKeepsTheDirection expects
    // exactly this order where no sort applies, and TheRunningUpdatesRowFollowsTheWorkersReports
    // takes the first record. A record added or moved here also changes the row counts and the
    // summary numbers that the tests below spell out.
    void addPopulation()
    {
        // The three flags together decide which filter mode drops a record. Old alone passes an
        // architecture, so it is the one record the bit condition of the custom filter takes away,
        // leaving 4 of the 5 rows.
        const auto make = [](const QString &name, quint8 hasUpdate, quint8 source, bool supported, int architectures = -1) {
            Spec spec;
            spec.name = name;
            spec.hasUpdate = hasUpdate;
            spec.source = source;
            spec.supported = supported;
            spec.architectures = architectures;
            return AppRecords::make(spec);
        };
        // Store and Manual are both unsupported and differ in their source. Mode 1 drops Store
        // alone, while mode 2 drops whatever is unsupported and leaves Current and Plain.
        add(make(QStringLiteral("Store"), 1, UpdateInfoSourceMacAppStore, false));
        add(make(QStringLiteral("Plain"), 1, UpdateInfoSourceSparkleFeed, true));
        add(make(QStringLiteral("Manual"), 1, UpdateInfoSourceSparkleFeed, false));
        add(make(QStringLiteral("Current"), 0, UpdateInfoSourceSparkleFeed, true));
        add(make(QStringLiteral("Old"), 0, UpdateInfoSourceSparkleFeed, false, BundleArchitectureI386));
    }
    // Counts the "FilterSettingsChanged" notifications since SetUp. Tests read it before an action
    // and compare the difference, so what was posted while the window opened does not matter to
    // them.
    int filterSettingsNotifications() const { return m_filterSettings; }

    // The base set-up may skip the test. In that case no observer is registered and m_token stays
    // 0, which TearDown relies on, because GoogleTest runs TearDown for a skipped test too.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (IsSkipped()) return;
        // The block captures this fixture, so the observer has to be removed in TearDown before
        // the fixture is destroyed. A later post would otherwise count into freed memory.
        m_token = Platform::NotificationCenter::defaultCenter()->addObserver(
            QStringLiteral("FilterSettingsChanged"), nullptr, [this](const Platform::Notification &) { ++m_filterSettings; });
        // The preset manager is a shared instance that outlives a single test. It is emptied here
        // and again in TearDown, so that the exact preset lists and menu sizes expected below do
        // not depend on which test ran before.
        FilterPresetManager::sharedInstance()->resetFilterPreset();
    }
    // Undoes SetUp in reverse: first the observer and the presets, then the base fixture. Both
    // steps are guarded because a skipped test has neither registered an observer nor touched the
    // presets.
    void TearDown() override
    {
        if (m_token) Platform::NotificationCenter::defaultCenter()->removeObserver(m_token);
        if (!IsSkipped()) FilterPresetManager::sharedInstance()->resetFilterPreset();
        MainWindowTest::TearDown();
    }

private:
    // Raised by the observer's block and read through filterSettingsNotifications().
    int m_filterSettings = 0;
    // 0 means that no observer is registered.
    Platform::NotificationCenter::Token m_token = 0;
};

} // namespace

// Runs the cases one after another on the same window. Each case sets the mode, the toggle and the
// search anew, so nothing carries over from the one before, and the rows, the empty state, the
// model's count and the saved toggle are then compared together.
TEST_F(AppsView, TheFilterStepTakesTheEngineFilterThenTheToggleThenTheSearch)
{
    addPopulation();
    // Written before the window opens, because the sort is restored at opening. With a sort by
    // name, the expected rows below can be listed alphabetically.
    setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));
    MainWindow &w = open();
    struct Case {
        qint64 mode;   // "UnsupportedHandling"; 3 hides 32-bit applications
        bool outdated;
        QString search;
        QStringList rows;
        bool isEmpty;
    };
    // The mode with the custom filter shows how the steps add up: with mode 3, Outdated and "an",
    // the bit condition drops Old, the toggle drops Current, and of Manual, Plain and Store only
    // Manual contains "an". "ORE" finds Store, so the search ignores case. The last case has no
    // rows, yet isEmpty() stays false because a search is active.
    const Case cases[] = {
        {0, false, QString(), {"Current", "Manual", "Old", "Plain", "Store"}, false},
        {0, true, QString(), {"Manual", "Plain", "Store"}, false},
        {0, false, QStringLiteral("ORE"), {"Store"}, false},
        {1, false, QString(), {"Current", "Manual", "Old", "Plain"}, false},
        {1, true, QString(), {"Manual", "Plain"}, false},
        {2, false, QString(), {"Current", "Plain"}, false},
        {2, true, QString(), {"Plain"}, false},
        {3, false, QString(), {"Current", "Manual", "Plain", "Store"}, false},
        {3, true, QStringLiteral("an"), {"Manual"}, false},
        {2, true, QStringLiteral("Current"), {}, false},
    };
    // Switches on the condition that drops 32-bit applications. It is set for the whole loop, but
    // it acts in mode 3 alone: the plain cases of modes 0 and 1 still list Old.
    setDefaultInt(QStringLiteral("AdvancedFilterBitEnabled"), 1);
    setDefaultInt(QStringLiteral("AdvancedFilterBitType"), 0);
    for (const Case &c : cases) {
        // QComboBox emits activated() for a user's choice, not for setCurrentIndex(), so the
        // handler is called by hand after the index is set.
        w.filterPopupButton->setCurrentIndex(int(c.mode));
        w.filterPopUpButtonClicked();
        // Choosing mode 3 opens the custom filter's sheet and leaves the rows as they were. The
        // new conditions take effect with Done, so without this call the mode 3 cases would see
        // the rows of the case before.
        if (c.mode == 3) w.advancedFilterDone();
        w.filterToggleButtonClicked(c.outdated ? w.selectOutdatedButton.data() : w.selectAllButton.data());
        w.searchField->setText(c.search);
        const std::string what = QStringLiteral("mode %1 outdated %2 search '%3'").arg(c.mode).arg(c.outdated).arg(c.search).toStdString();
        EXPECT_EQ(harness->rows(), c.rows) << what;
        EXPECT_EQ(w.isEmpty(), c.isEmpty) << what;
        EXPECT_EQ(w.model()->rowCount(), c.rows.size()) << what;
        // The toggle also writes its state to the settings as 0 or 1, from where
        // TheOutdatedToggleComesBackOn restores it.
        EXPECT_EQ(defaultInt(QStringLiteral("SelectFilter")), c.outdated ? 1 : 0) << what;
    }
}

// A screen reader names every control of the window, the search field's clear
// button included.
TEST_F(AppsView, EveryControlHasAnAccessibleName)
{
    addPopulation();
    MainWindow &w = open();
    // A line edit shows its clear button while it holds text, so the field is filled before the
    // controls are looked through.
    w.searchField->setText(QStringLiteral("Plain"));
    int controls = 0;
    EXPECT_EQ(TestSupport::unnamedControls(harness->window.get(), &controls).join(QStringLiteral(", ")).toStdString(), "");
    // Guards the check above: a walk that found no controls would report no unnamed ones either.
    EXPECT_GT(controls, 5);
}

// Follows one list without rows through the three conditions of isEmpty(): no row is shown, no
// search is typed and no scan is running. The single record is up to date, so the Outdated toggle
// alone is enough to hide it.
TEST_F(AppsView, TheEmptyStateShowsOnlyWithoutSearchOrScan)
{
    auto current = AppRecords::named(QStringLiteral("Current"));
    add(current);
    MainWindow &w = open();
    w.filterToggleButtonClicked(w.selectOutdatedButton);
    EXPECT_TRUE(w.isEmpty());
    EXPECT_TRUE(w.emptyStateView->isVisible());

    // "zzz" matches nothing, so the table stays without rows. An unsuccessful search is still not
    // the empty state, and clearing the field brings that state back.
    w.searchField->setText(QStringLiteral("zzz"));
    EXPECT_FALSE(w.isEmpty());
    EXPECT_FALSE(w.emptyStateView->isVisible());
    w.searchField->clear();
    EXPECT_TRUE(w.isEmpty());

    engine->setIsCurrentlyScanning(true);
    // The flag was set straight on the engine, so the filter step is run by hand to take it into
    // account.
    w.filter();
    EXPECT_FALSE(w.isEmpty());
    engine->setIsCurrentlyScanning(false);
    // The one record has no update, so there is nothing outdated whatever the filter shows.
    EXPECT_FALSE(w.hasOutdatedApps());
}

// The numbers come from the engine's list and not from the table: 5 records and 3 ignored ones
// make 8 found, mode 1 hides Store, and 8 - 3 - 1 leaves 4 displayed. Of these, Current and Old
// are up to date, while Plain and Manual have updates.
TEST_F(AppsView, TheSummaryCountsTheEngineListAndLinksItsTwoWords)
{
    addPopulation();
    engine->setIgnoredAppsCount(3);
    setDefaultInt(QStringLiteral("UnsupportedHandling"), 1);
    // Called between writing the setting and opening the window, so that the first filter step
    // already works with mode 1 and the summary counts one hidden application.
    engine->recacheNSDefaultsCache();
    MainWindow &w = open();
    QSignalSpy links(&w, &MainWindow::linkClicked);

    const QString all = QStringLiteral("Info: found 8 apps in total, 3 are ignored and 1 are hidden away\n"
                                       "displaying 4 apps, 2 are up-to-date and 2 have updates available");
    // The label's text is HTML with the two links in it. Its accessible name carries the same
    // sentence without markup, which makes it the one to compare word for word.
    EXPECT_EQ(w.infoTextField->accessibleName(), all);
    const QString html = w.infoTextField->text();
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"LinkTokenShowIgnoredApps\""))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"LinkTokenShowHiddenApps\""))) << html.toStdString();

    // A search changes the rows, not the summary.
    w.searchField->setText(QStringLiteral("Plain"));
    EXPECT_EQ(harness->rows(), QStringList{QStringLiteral("Plain")});
    EXPECT_EQ(w.infoTextField->accessibleName(), all);

    // The Outdated toggle changes the wording of the second line and not the counts: the 2
    // up-to-date applications are now told as hidden and the 2 with updates as displayed.
    w.filterToggleButtonClicked(w.selectOutdatedButton);
    EXPECT_EQ(w.infoTextField->accessibleName(),
              QStringLiteral("Info: found 8 apps in total, 3 are ignored and 1 are hidden away\n"
                             "2 apps are up-to-date and hidden, 2 have updates and are displayed"));

    // Stands in for a click on the link. The label hands over the href, and the window passes the
    // same token on through linkClicked.
    emit w.infoTextField->linkActivated(QStringLiteral("LinkTokenShowIgnoredApps"));
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.first().first().toString(), QStringLiteral("LinkTokenShowIgnoredApps"));
}

TEST_F(AppsView, TheCustomFilterOpensWithoutRefilteringAndDoneRefilters)
{
    addPopulation();
    MainWindow &w = open();
    const QStringList before = harness->rows();
    // Taken after the window has opened, so the checks below see just what the sheet causes: no
    // notification while it is open and exactly one at Done.
    const int notifications = filterSettingsNotifications();

    w.filterPopupButton->setCurrentIndex(3);
    // setCurrentIndex() does not emit activated(), so the signal of a user's choice is sent by
    // hand. The mode is saved at once, although the rows wait for Done.
    emit w.filterPopupButton->activated(3);
    EXPECT_EQ(defaultInt(QStringLiteral("UnsupportedHandling")), 3);
    EXPECT_TRUE(w.customFilterPanel->isVisible());
    EXPECT_EQ(filterSettingsNotifications(), notifications);

    // The sheet's box writes its setting; nothing is refiltered before Done.
    w.customFilterPanel->conditionSwitch(QStringLiteral("Bit"))->click();
    EXPECT_EQ(defaultInt(QStringLiteral("AdvancedFilterBitEnabled")), 1);
    EXPECT_EQ(harness->rows(), before);

    w.customFilterPanel->doneButton()->click();
    EXPECT_FALSE(w.customFilterPanel->isVisible());
    EXPECT_FALSE(harness->rows().contains(QStringLiteral("Old")));
    // The five records without Old. The count makes sure that the condition took away nothing
    // else.
    EXPECT_EQ(harness->rows().size(), 4);
    EXPECT_EQ(filterSettingsNotifications(), notifications + 1);
}

// The sheet shows every line of its word-wrapped notes at full height, in the
// notes' fonts of each language: as it opens, and at the smallest size it can
// be given.
TEST_F(AppsView, TheCustomFilterSheetShowsItsNotesWhole)
{
    addPopulation();
    // The languages are set through a static function and would carry over into later tests. The
    // guard puts them back even when one of the ASSERT checks in the loop leaves the function
    // early.
    const auto languagesBack = qScopeGuard([] { Platform::SystemFacts::setPreferredLanguages({}); });
    const auto clipped = [](QWidget *sheet) { return TestSupport::clippedLabels(sheet).join(QStringLiteral("; ")).toStdString(); };
    // English keeps the notes' font; Brazilian Portuguese sets 12 pixels, Spanish 8.
    for (const QString &language : {QStringLiteral("en-US"), QStringLiteral("pt-BR"), QStringLiteral("es-ES")}) {
        Platform::SystemFacts::setPreferredLanguages({language});
        // Takes down the window of the language before, so that open() builds the window and its
        // sheet anew under the language just set.
        harness.reset();
        MainWindow &w = open();
        w.filterPopupButton->setCurrentIndex(3);
        emit w.filterPopupButton->activated(3);
        CustomFilterPanel *sheet = w.customFilterPanel;
        // A failed ASSERT returns from the test, so the sheet can be used below without a further
        // null check.
        ASSERT_TRUE(sheet && sheet->isVisible()) << language.toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet)) << language.toStdString();
        if (language == QLatin1String("en-US")) {
            const QImage picture = TestSupport::saveScreenshot(sheet, QStringLiteral("custom_filter_sheet"));
            EXPECT_FALSE(TestSupport::isBlank(picture));
            EXPECT_GE(picture.height(), 400);
        }
        // heightForWidth() tells how tall the wrapped text becomes at the label's present width. A
        // label lower than that would cut off its last lines.
        for (const QLabel *note : {sheet->conditionsNote(), sheet->typesNote()})
            EXPECT_GE(note->height(), note->heightForWidth(note->width())) << language.toStdString() << ": " << note->text().toStdString();
        EXPECT_EQ(clipped(sheet), "") << language.toStdString();

        sheet->resize(sheet->minimumSize());
        // The window system may grant a new size later than the call asks for it. The labels are
        // measured once the sheet really has its minimum size.
        ASSERT_TRUE(TestSupport::runEventLoopUntil([sheet] { return sheet->size() == sheet->minimumSize(); }, 5000));
        // Layout requests wait in the queue as posted events. Sending them first gives the labels
        // their final geometry before they are checked.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(clipped(sheet), "") << language.toStdString() << " at its smallest";
        // Closes the sheet before the next round takes down the window it belongs to.
        sheet->reject();
    }
}

// However large its texts, the sheet fits the screen it opens on: its notes
// read whole, and its buttons are inside it and on the screen. (Also run at one
// and a half times the interface's scale, QT_FONT_DPI=144.)
TEST_F(AppsView, TheCustomFilterSheetFitsItsScreenWithItsButtonsInReach)
{
    addPopulation();
    MainWindow &w = open();
    w.menuFilterCustom();
    CustomFilterPanel *sheet = w.customFilterPanel;
    ASSERT_TRUE(sheet && sheet->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // The available geometry leaves out what the system reserves, such as a menu bar or a task
    // bar, so a sheet inside it is not covered by those.
    const QRect screen = sheet->screen()->availableGeometry();
    // The interface's scale makes the screen smaller in the windows' pixels.
    SCOPED_TRACE(testing::Message() << "scale " << sheet->devicePixelRatioF() << ", a " << screen.width() << " x " << screen.height()
                                    << " screen");
    if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
        // The division is made with 96.0 because whole numbers would lose the half: 144 / 96.0 is
        // 1.5, while 144 / 96 is 1. Without the variable there is no expected scale, and the check
        // is left out.
        EXPECT_EQ(sheet->devicePixelRatioF(), qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0);
    }
    // The frame includes the title bar and borders. A sheet whose contents fit could still reach
    // beyond the screen with them.
    const QRect frame = sheet->frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << frame.width() << " x " << frame.height() << " at " << frame.x() << ", " << frame.y();
    for (QPushButton *button : {sheet->presetButton(), sheet->savePresetButton(), sheet->resetPresetButton(), sheet->doneButton()}) {
        // A widget's own geometry is relative to its parent, which need not be the sheet, so the
        // button's corner is mapped to the sheet first. The same rectangle is then moved by the
        // sheet's global position to compare it with the screen.
        const QRect inSheet(button->mapTo(sheet, QPoint(0, 0)), button->size());
        EXPECT_TRUE(button->isVisible()) << button->text().toStdString();
        EXPECT_TRUE(sheet->rect().contains(inSheet)) << button->text().toStdString();
        EXPECT_TRUE(screen.contains(inSheet.translated(sheet->mapToGlobal(QPoint(0, 0))))) << button->text().toStdString();
    }
    EXPECT_EQ(TestSupport::clippedLabels(sheet).join(QStringLiteral("; ")).toStdString(), "");
    sheet->doneButton()->click();
    EXPECT_FALSE(sheet->isVisible());
}

// Each answer is queued before the call that raises its alert. The code 1000 stands for the first
// button and 1001 for the second, so the third save is cancelled although a name was typed, and
// one preset is left of the three attempts.
TEST_F(AppsView, PresetsAreSavedLoadedFromTheMenuAndDeletedOnlyWhenConfirmed)
{
    addPopulation();
    MainWindow &w = open();
    FilterPresetManager *presets = FilterPresetManager::sharedInstance();

    // Saved under the name typed; a name of blanks saves nothing.
    setDefaultInt(QStringLiteral("AdvancedFilterBitEnabled"), 1);
    alerts->enqueue(Platform::AlertResponse{1000, false, QStringLiteral("Only 64 bit")});
    w.advancedFilterSavePreset();
    alerts->enqueue(Platform::AlertResponse{1000, false, QStringLiteral("   ")});
    w.advancedFilterSavePreset();
    alerts->enqueue(Platform::AlertResponse{1001, false, QStringLiteral("Cancelled")});
    w.advancedFilterSavePreset();
    EXPECT_EQ(presets->presetNames(), QStringList{QStringLiteral("Only 64 bit")});
    // The menu is waited for and not read at once, since it need not have followed the preset
    // store by the time the save returns.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return w.filterPresetShowMenu->actions().size() == 1; }));
    EXPECT_TRUE(w.filterPresetButton->isEnabled());

    // Loaded from the menu while no custom filter is chosen.
    removeDefault(QStringLiteral("AdvancedFilterBitEnabled"));
    // The setting was just removed and the mode is still 0, so the 3 and the 1 read after the
    // trigger can come from the preset alone.
    EXPECT_EQ(defaultInt(QStringLiteral("UnsupportedHandling")), 0);
    const int notifications = filterSettingsNotifications();
    TestSupport::LogCapture log;
    // One choice from this menu does the whole job: it loads the preset's values, switches the
    // mode and the popup to the custom filter and filters the rows. That ends in a single
    // notification, with no sheet and no Done in between.
    w.filterPresetShowMenu->actions().first()->trigger();
    EXPECT_EQ(defaultInt(QStringLiteral("UnsupportedHandling")), 3);
    EXPECT_EQ(w.filterPopupButton->currentIndex(), 3);
    EXPECT_EQ(defaultInt(QStringLiteral("AdvancedFilterBitEnabled")), 1);
    EXPECT_FALSE(harness->rows().contains(QStringLiteral("Old")));
    EXPECT_EQ(filterSettingsNotifications(), notifications + 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Notification: Custom Filter Preset Loaded - Loaded Preset: Only 64 bit"))) << log.text().toStdString();

    // Deleting asks first: the first button keeps them, the second deletes.
    alerts->clear();
    alerts->enqueue(1000);
    w.advancedFilterResetPreset();
    // The list of requests was emptied before, so the three alerts of the saves are not counted
    // here.
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().title, QStringLiteral("Preset Reset"));
    EXPECT_EQ(alerts->requests().first().buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Delete Presets")}));
    // The first answer was Cancel, and the preset is still there. The same call answered with the
    // second button then empties the list.
    EXPECT_EQ(presets->presetNames().size(), 1);
    alerts->enqueue(1001);
    w.advancedFilterResetPreset();
    EXPECT_TRUE(presets->presetNames().isEmpty());
}

// Inside the sheet a preset fills in the boxes and leaves the rows alone until Done, unlike the
// same choice from the window's preset menu, which filters at once.
TEST_F(AppsView, APresetChosenInTheSheetShowsItsValuesAndFiltersAtDone)
{
    addPopulation();
    FilterPresetManager *presets = FilterPresetManager::sharedInstance();
    setDefaultInt(QStringLiteral("AdvancedFilterBitEnabled"), 1);
    presets->saveCurrentFilterPreset(QStringLiteral("No 32 bit"));
    // The preset keeps its 1 while the live setting is gone. The box therefore starts unchecked,
    // and its later check mark can be told to come from the preset.
    removeDefault(QStringLiteral("AdvancedFilterBitEnabled"));
    MainWindow &w = open();
    w.menuFilterCustom();
    ASSERT_TRUE(w.customFilterPanel->isVisible());
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return w.customFilterPanel->presetMenu()->actions().size() == 1; }));
    EXPECT_FALSE(w.customFilterPanel->conditionSwitch(QStringLiteral("Bit"))->isChecked());

    w.customFilterPanel->presetMenu()->actions().first()->trigger();
    EXPECT_TRUE(w.customFilterPanel->conditionSwitch(QStringLiteral("Bit"))->isChecked());
    // Old is still listed although the box is already checked: the values are loaded, but the
    // filter step has not run.
    EXPECT_TRUE(harness->rows().contains(QStringLiteral("Old")));
    w.advancedFilterDone();
    EXPECT_FALSE(harness->rows().contains(QStringLiteral("Old")));
}

// ---- Sorting

TEST_F(AppsView, EveryColumnSortsAndTheVersionColumnsOrderVersionsWhereDatesTie)
{
    // Noon in UTC keeps a date in its year in whichever time zone the test runs. The cases need
    // nothing but the order of the years.
    const auto date = [](int year) { return QDateTime(QDate(year, 1, 1), QTime(12, 0), QTimeZone::utc()); };
    struct Row {
        QString name;
        QString displayName;
        QString bid;
        QString installed;
        QString newest;
        QDateTime installedDate;
        QDateTime newestDate;
        quint8 hasUpdate;
        quint8 source;
        bool supported;
    };
    // The values are picked so that a wrong comparison shows. By display name, a case-sensitive
    // order would put Delta before beta. By version, text order would put 10.0 before 9.0, whereas
    // versions give 9.0 and then 10.0. B and C have no dates, so in the date columns they tie and
    // their versions decide.
    const Row rows[] = {
        {"A", "gamma", "org.c", "3.0", "3.0", date(2020), date(2020), 0, 2, true},
        {"B", "Alpha", "org.a", "10.0", "10.1", {}, {}, 1, 2, true},
        {"C", "beta", "org.b", "9.0", "9.10", {}, {}, 1, 1, false},
        {"D", "Delta", "org.d", "1.0", "1.2", date(2019), date(2021), 1, 2, false},
    };
    for (const Row &r : rows) {
        Spec spec;
        spec.name = r.name;
        spec.displayName = r.displayName;
        spec.bundleIdentifier = r.bid;
        spec.installed = r.installed;
        spec.newest = r.newest;
        spec.hasUpdate = r.hasUpdate;
        spec.source = r.source;
        spec.supported = r.supported;
        auto app = AppRecords::make(spec);
        // A default QDateTime is invalid, which is how B and C come to have no date.
        app->setInstalledReleaseDate(r.installedDate);
        app->setNewestReleaseDate(r.newestDate);
        add(app);
    }
    MainWindow &w = open();
    // The registered sort: the update column, ascending.
    EXPECT_EQ(w.sortKey(), QStringLiteral("updateType"));
    // B can be updated in place, C comes from the App Store, D needs a manual update and A has
    // none. The rows are told by filesystem name, so they stay readable whatever the display names
    // are.
    EXPECT_EQ(harness->rows(), (QStringList{"B", "C", "D", "A"}));

    struct Case {
        int column;
        QString key;
        bool ascending;
        QStringList rows;
    };
    // The order of the cases matters, because each click builds on the one before: a click on a
    // new column sorts ascending, and a second click on the same column turns the direction. Pairs
    // for one column must therefore stay neighbours, with the ascending one first.
    const Case cases[] = {
        {AppTableColumns::NameColumn, "displayName", true, {"B", "C", "D", "A"}},
        {AppTableColumns::NameColumn, "displayName", false, {"A", "D", "C", "B"}},
        {AppTableColumns::IconColumn, "realBundleIdentifier", true, {"B", "C", "A", "D"}},
        // No date sorts first; versions order the records without dates.
        {AppTableColumns::InstalledColumn, "installedReleaseDate", true, {"C", "B", "D", "A"}},
        {AppTableColumns::InstalledColumn, "installedReleaseDate", false, {"A", "D", "B", "C"}},
        {AppTableColumns::NewestColumn, "newestReleaseDate", true, {"C", "B", "A", "D"}},
        // Update in place, App Store, manual, none.
        {AppTableColumns::UpdateColumn, "updateType", true, {"B", "C", "D", "A"}},
        {AppTableColumns::UpdateColumn, "updateType", false, {"A", "D", "C", "B"}},
    };
    for (const Case &c : cases) {
        harness->clickHeader(c.column);
        const std::string what = QStringLiteral("column %1 %2").arg(c.column).arg(c.ascending).toStdString();
        EXPECT_EQ(w.sortKey(), c.key) << what;
        EXPECT_EQ(w.sortAscending(), c.ascending) << what;
        EXPECT_EQ(harness->rows(), c.rows) << what;
        // The header's arrow is kept by the view and the sort by the window, so both are compared.
        // They must agree on the column as well as on the direction.
        QHeaderView *header = w.tableView->horizontalHeader();
        EXPECT_EQ(header->sortIndicatorSection(), c.column) << what;
        EXPECT_EQ(header->sortIndicatorOrder(), c.ascending ? Qt::AscendingOrder : Qt::DescendingOrder) << what;
    }
    // The information column does not sort.
    const QStringList order = harness->rows();
    // A clickable header moves its sort indicator to the clicked section by itself. That is why
    // the indicator is checked here besides the key and the rows: it has to be back on the update
    // column.
    harness->clickHeader(AppTableColumns::InfoColumn);
    EXPECT_EQ(w.sortKey(), QStringLiteral("updateType"));
    EXPECT_EQ(harness->rows(), order);
    EXPECT_EQ(w.tableView->horizontalHeader()->sortIndicatorSection(), int(AppTableColumns::UpdateColumn));
}

TEST_F(AppsView, TheSortIsRestoredAtOpeningAndSavedAtClose)
{
    addPopulation();
    // Key and direction are written before the window opens. 0 means descending, so the rows come
    // in reverse alphabetical order.
    setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));
    setDefaultInt(QStringLiteral("SavedTableSortingAscending"), 0);
    MainWindow &w = open();
    EXPECT_EQ(harness->rows(), (QStringList{"Store", "Plain", "Old", "Manual", "Current"}));
    EXPECT_EQ(w.tableView->horizontalHeader()->sortIndicatorSection(), int(AppTableColumns::NameColumn));

    // A click on another column starts ascending and does not take over the restored descending
    // order, which is why 1 is saved at close. The settings are read after close() because the
    // sort is saved there.
    harness->clickHeader(AppTableColumns::NewestColumn);
    harness->close();
    EXPECT_EQ(defaultString(QStringLiteral("SavedTableSortingKey")), QStringLiteral("newestReleaseDate"));
    EXPECT_EQ(defaultInt(QStringLiteral("SavedTableSortingAscending")), 1);
}

TEST_F(AppsView, AnUnknownSortKeyIsSavedAsTheNameColumnAndKeepsTheDirection)
{
    addPopulation();
    // A key that belongs to no column of the table. The window opens with it, leaves the rows
    // unsorted and replaces it with the name column's key when it closes, while the descending
    // direction is kept.
    setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("hasARM"));
    setDefaultInt(QStringLiteral("SavedTableSortingAscending"), 0);
    // Made before the window opens, so that the failed check which names the unknown key is
    // recorded wherever it is raised between opening and closing.
    TestSupport::FailedCheckRecorder checks;
    MainWindow &w = open();
    // Nothing sorts by it: the engine's order stays, no header shows a direction.
    EXPECT_EQ(harness->rows(), (QStringList{"Store", "Plain", "Manual", "Current", "Old"}));
    // A section of -1 is Qt's way to say that no column carries the sort arrow.
    EXPECT_EQ(w.tableView->horizontalHeader()->sortIndicatorSection(), -1);
    harness->close();
    EXPECT_EQ(defaultString(QStringLiteral("SavedTableSortingKey")), QStringLiteral("displayName"));
    EXPECT_EQ(defaultInt(QStringLiteral("SavedTableSortingAscending")), 0);
    EXPECT_TRUE(EngineTests::anyCheckContains(checks, QStringLiteral("hasARM")));
}

// The badge sort is a one-time rearrangement of the shown rows. It brings the rows with the badge
// to the front, keeps the name order inside both groups and leaves the sort key and the header as
// they are, so the next filter step undoes it.
TEST_F(AppsView, TheBadgeSortOrdersOnlyTheShownRowsUntilTheNextFilterStep)
{
    // The badges are switched on and the engine's copy of the settings is refreshed before the
    // window opens, since the rows carry no badge to sort by otherwise.
    setDefaultInt(QStringLiteral("DisplayAppBadges"), 1);
    setDefaultInt(QStringLiteral("BadgeARMApps"), 1);
    setDefaultInt(QStringLiteral("BadgeIntelApps"), 1);
    engine->recacheNSDefaultsCache();
    setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));
    for (const auto &[name, architectures] : {std::pair{QStringLiteral("Anvil"), int(BundleArchitectureX86_64)},
                                              std::pair{QStringLiteral("Beacon"), int(BundleArchitectureARM64)},
                                              std::pair{QStringLiteral("Cobalt"), int(BundleArchitectureX86_64)},
                                              std::pair{QStringLiteral("Dune"), int(BundleArchitectureARM64 | BundleArchitectureX86_64)}}) {
        Spec spec;
        spec.name = name;
        spec.architectures = architectures;
        add(AppRecords::make(spec));
    }
    MainWindow &w = open();
    // Row 1 is Beacon in the order by name. The check makes sure that the badges are there before
    // anything is sorted by them.
    EXPECT_EQ(w.model()->index(1, AppTableColumns::NameColumn).data(AppTableModel::BadgeNamesRole).toStringList(),
              QStringList{QStringLiteral("appbadge_arm")});

    w.sortByBadge(QStringLiteral("appbadge_arm"));
    // Beacon and Dune both have the ARM badge, Dune because ARM64 is one of its two architectures.
    EXPECT_EQ(harness->rows(), (QStringList{"Beacon", "Dune", "Anvil", "Cobalt"}));
    EXPECT_EQ(w.sortKey(), QStringLiteral("displayName"));
    EXPECT_EQ(w.tableView->horizontalHeader()->sortIndicatorSection(), int(AppTableColumns::NameColumn));
    w.sortByBadge(QStringLiteral("appbadge_intel"));
    // Dune also contains Intel code, yet it stays behind with Beacon: a record with both
    // architectures does not count for the Intel badge.
    EXPECT_EQ(harness->rows(), (QStringList{"Anvil", "Cobalt", "Beacon", "Dune"}));
    w.sortByBadge(QStringLiteral("appbadge_other"));
    // No row has this badge, so the order left by the sort before stays.
    EXPECT_EQ(harness->rows(), (QStringList{"Anvil", "Cobalt", "Beacon", "Dune"}));

    // Runs the normal step again with the sort key still on the name, which brings the
    // alphabetical order back.
    w.filter();
    EXPECT_EQ(harness->rows(), (QStringList{"Anvil", "Beacon", "Cobalt", "Dune"}));
}

// ---- Selection and Copy

TEST_F(AppsView, AClickOnTheWholeSelectionClearsItAndTheNextSelectsAgain)
{
    addPopulation();
    MainWindow &w = open();
    QSignalSpy states(&w, &MainWindow::selectionStateChanged);
    // The same row is clicked three times: the first click selects it, the second clears the
    // selection and the third selects it again. The third click shows that clearing also forgets
    // the earlier click; otherwise the row could not be chosen again.
    harness->clickRow(1);
    ASSERT_TRUE(w.selectedAppInfo());
    EXPECT_EQ(w.selectedAppInfo(), w.filteredAppInfos().at(1));
    EXPECT_TRUE(w.hasSelectedApps());
    harness->clickRow(1);
    EXPECT_FALSE(w.selectedAppInfo());
    EXPECT_FALSE(w.hasSelectedApps());
    harness->clickRow(1);
    EXPECT_EQ(w.selectedAppInfo(), w.filteredAppInfos().at(1));
    ASSERT_FALSE(states.isEmpty());
}

// Tab leaves the table for the next control (the rows are chosen whole, so Tab
// has no cell to move to): a keyboard user is not held in the list.
TEST_F(AppsView, TabLeavesTheTableAndKeepsTheSelection)
{
    addPopulation();
    MainWindow &w = open();
    harness->clickRow(1);
    const QModelIndex current = w.tableView->currentIndex();
    ASSERT_TRUE(current.isValid());
    // A table view with tab navigation answers Tab by moving its current cell. An unchanged
    // current index therefore shows that the key was not used up inside the table.
    QTest::keyClick(w.tableView, Qt::Key_Tab);
    EXPECT_EQ(w.tableView->currentIndex(), current);
    EXPECT_EQ(w.selectedAppInfo(), w.filteredAppInfos().at(1));
    // keyClick() sends the key to the widget it is given, so the way backwards is tested on the
    // table itself, wherever the focus went after Tab.
    QTest::keyClick(w.tableView, Qt::Key_Backtab);
    EXPECT_EQ(w.tableView->currentIndex(), current);
}

// The first row is selected when the keys move to the table with nothing
// selected (Tab, a click, a shortcut), not when they only come back to it: a
// menu or another window that closes leaves a selection the user cleared empty,
// so no command of the App menu reaches the first application.
TEST_F(AppsView, TheFocusComingBackFromAMenuOrAWindowLeavesTheSelectionEmpty)
{
    addPopulation();
    MainWindow &w = open();
    QWidget *window = harness->window.get();
    // A widget gets the keyboard focus only in the active window, so the focus checks below have
    // to wait for the activation.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    w.searchField->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return w.searchField->hasFocus(); }, 5000));
    ASSERT_FALSE(w.selectedAppInfo());

    // Tab to the table: its first row.
    w.tableView->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return w.tableView->hasFocus(); }, 5000));
    // The focus reason decides: coming in by Tab with nothing selected picks row 0. The steps
    // below bring the focus back after a popup and after a sheet, and there the selection must
    // stay empty.
    EXPECT_EQ(w.selectedAppInfo(), w.filteredAppInfos().at(0));

    // A second click on the only selected row clears the selection.
    harness->clickRow(2);
    harness->clickRow(2);
    ASSERT_FALSE(w.selectedAppInfo());

    // A menu opens over the table and closes.
    w.scanMenu->popup(w.tableView->viewport()->mapToGlobal(QPoint(10, 10)));
    // The popup has to be up before Escape is sent and gone before the selection is read. The
    // second wait also asks for the focus on the table, as it is that return which could select a
    // row.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return QApplication::activePopupWidget() == w.scanMenu; }, 5000));
    QTest::keyClick(w.scanMenu, Qt::Key_Escape);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !QApplication::activePopupWidget() && w.tableView->hasFocus(); }, 5000));
    EXPECT_FALSE(w.selectedAppInfo());

    // A sheet opens on the window and closes.
    auto *sheet = new QDialog(window);
    // The dialog deletes itself after it closes, so the pointer must not be used after close().
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    sheet->close();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return w.tableView->hasFocus(); }, 5000));
    EXPECT_FALSE(w.selectedAppInfo());
    // With nothing selected the command finds no application and starts no update. A row selected
    // unnoticed would have been reinstalled here.
    EXPECT_EQ(w.menuReinstallApp(), CommandResult::AppNotFound);
    EXPECT_FALSE(engine->isCurrentlyUpdating());

    // The focus moved away on purpose and back by a click on a row: that row.
    w.searchField->setFocus(Qt::TabFocusReason);
    // The click brings the focus and chooses a row in one go. The selection must be row 3, not the
    // first row that a focus with an empty selection picks.
    harness->clickRow(3);
    EXPECT_EQ(w.selectedAppInfo(), w.filteredAppInfos().at(3));
}

// The signal carries three flags: something is selected, it can be updated, it can be reinstalled.
// Plain is supported and has an update, Current is supported and up to date, and Old is
// unsupported, so neither command applies to it.
TEST_F(AppsView, TheSelectionTellsWhatTheMenusMayDo)
{
    addPopulation();
    setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));
    MainWindow &w = open();
    QSignalSpy states(&w, &MainWindow::selectionStateChanged);
    struct Case {
        QString name;
        bool updatable;
        bool reinstallable;
    };
    const Case cases[] = {
        {QStringLiteral("Plain"), true, false},
        {QStringLiteral("Current"), false, true},
        {QStringLiteral("Old"), false, false},
    };
    for (const Case &c : cases) {
        // The row is looked up by name, so the cases hold whatever place the sort gives the
        // records.
        const int row = int(harness->rows().indexOf(c.name));
        w.tableView->selectRow(row);
        ASSERT_FALSE(states.isEmpty());
        // One change of the selection may send more than one signal. The last one is the state the
        // menus end up with.
        const QList<QVariant> last = states.takeLast();
        EXPECT_TRUE(last.at(0).toBool()) << c.name.toStdString();
        EXPECT_EQ(last.at(1).toBool(), c.updatable) << c.name.toStdString();
        EXPECT_EQ(last.at(2).toBool(), c.reinstallable) << c.name.toStdString();
    }
    w.tableView->clearSelection();
    EXPECT_FALSE(states.takeLast().at(0).toBool());
}

namespace {

// What the engine does for each record a scan makes again: it takes the old
// one's place in the list, and the window hears of it.
void scanAgain(Velkora &engine, const std::vector<std::pair<std::shared_ptr<AppInfo>, std::shared_ptr<AppInfo>>> &madeAgain)
{
    for (const auto &[oldApp, newApp] : madeAgain) {
        // The old record must still be in the list, since its index is looked up there. The
        // exchange comes before the notification, so an observer that reads the engine's list
        // already finds the new record.
        engine.replaceObjectInAllAppInfosAtIndex(engine.indexOfObjectInAllAppInfos(oldApp), newApp);
        Platform::NotificationCenter::defaultCenter()->post(
            VelkoraScanDidStopScanningAppNotification, &engine,
            {{QStringLiteral("oldAppInfo"), QVariant::fromValue(oldApp)}, {QStringLiteral("newAppInfo"), QVariant::fromValue(newApp)}});
    }
}

} // namespace

// The rows chosen stay chosen through a scan without being chosen anew at each
// batch of rows it shows: a batch that leaves them where they were leaves the
// selection alone (it does not change, and the menus follow the records made
// again), one that moves them chooses them again at once, one range per run of
// neighbouring rows; the scan's end leaves them alone too.
TEST_F(AppsView, AScanLeavesTheChosenRowsAloneAndChoosesMovedOnesInRuns)
{
    const QStringList names{"Anvil", "Beacon", "Cobalt", "Dune", "Ember", "Flint", "Garnet", "Harbor"};
    for (const QString &name : names) add(AppRecords::named(name));
    setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));
    setDefaultInt(QStringLiteral("SavedTableSortingAscending"), 1);
    MainWindow &w = open();
    ASSERT_EQ(harness->rows(), names);
    // Searches the engine's present list at each call, because a record made again replaces the
    // earlier one and a pointer kept from before would be out of date. The filesystem name stays
    // the same even where the display name changes.
    const auto recordNamed = [&](const QString &name) {
        for (const auto &app : engine->allAppInfos())
            if (app->filesystemName() == name) return app;
        return std::shared_ptr<AppInfo>();
    };
    const auto chosen = [&w] { return namesOf(w.allSelectedAppInfo()); };
    QItemSelectionModel *selection = w.tableView->selectionModel();
    // Chosen one row at a time, as clicks with the command key choose them.
    for (const int row : {0, 1, 2, 4, 5, 7})
        selection->select(w.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The names of rows 0, 1, 2, 4, 5 and 7. Dune and Garnet are left out, so the selection has
    // gaps before anything moves.
    const QStringList chosenNames{"Anvil", "Beacon", "Cobalt", "Ember", "Flint", "Harbor"};
    ASSERT_EQ(chosen(), chosenNames);
    // The spies start after the selection is made, so the six choices above are not in their
    // counts.
    QSignalSpy changes(selection, &QItemSelectionModel::selectionChanged);
    QSignalSpy states(&w, &MainWindow::selectionStateChanged);
    engine->setIsCurrentlyScanning(true);
    w.scanDidBegin();

    // Made again in place: the first chosen record now with an update, and one not chosen.
    const auto anvil = AppRecords::named(QStringLiteral("Anvil"), 1);
    const auto dune = AppRecords::named(QStringLiteral("Dune"));
    scanAgain(*engine, {{recordNamed(QStringLiteral("Anvil")), anvil}, {recordNamed(QStringLiteral("Dune")), dune}});
    // The window shows new records in batches from the event loop. Both are waited for, since the
    // two may arrive in different batches.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return w.model()->rowOf(anvil) >= 0 && w.model()->rowOf(dune) >= 0; }, 5000));
    EXPECT_EQ(harness->rows(), names);
    // The new records took the places of the old ones, so the selected rows did not change and the
    // selection model had nothing to report.
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(chosen(), chosenNames);
    // The selection is kept by row, so the same row now gives the new record. Anvil has gained an
    // update, and the menus hear of that although the selection itself did not change.
    EXPECT_EQ(w.selectedAppInfo(), anvil);
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.last(), (QList<QVariant>{true, true, false}));   // chosen, can update, cannot reinstall

    // Made again under a name that sorts last: the rows move, and the chosen
    // ones are chosen again in three runs.
    AppRecords::Spec zinc;
    // The filesystem name stays Cobalt, so the names read from the rows still say Cobalt, while
    // the table sorts the record as Zinc and moves it from row 2 to row 7.
    zinc.name = QStringLiteral("Cobalt");
    zinc.displayName = QStringLiteral("Zinc");
    const auto cobalt = AppRecords::make(zinc);
    scanAgain(*engine, {{recordNamed(QStringLiteral("Cobalt")), cobalt}});
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return w.model()->rowOf(cobalt) >= 0; }, 5000));
    ASSERT_EQ(harness->rows(), (QStringList{"Anvil", "Beacon", "Dune", "Ember", "Flint", "Garnet", "Harbor", "Cobalt"}));
    // The moved rows are chosen again in one step. Choosing them row by row would report up to six
    // changes and make the menus follow each of them.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(chosen(), (QStringList{"Anvil", "Beacon", "Ember", "Flint", "Harbor", "Cobalt"}));
    // Each range as "rows first-last, columns first-last".
    QStringList runs;
    for (const QItemSelectionRange &range : selection->selection())
        runs << QStringLiteral("%1-%2 %3-%4").arg(range.top()).arg(range.bottom()).arg(range.left()).arg(range.right());
    const int lastColumn = w.model()->columnCount() - 1;
    // The chosen rows are now 0, 1, 3, 4, 6 and 7, which makes the runs 0-1, 3-4 and 6-7. Each
    // range covers the full width, as the rows are chosen whole.
    EXPECT_EQ(runs.join(QStringLiteral(", ")), QStringLiteral("0-1 0-%1, 3-4 0-%1, 6-7 0-%1").arg(lastColumn));

    // Starts the count again, so that the end of the scan is judged on its own.
    changes.clear();
    engine->setIsCurrentlyScanning(false);
    w.scanDidFinish();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(chosen(), (QStringList{"Anvil", "Beacon", "Ember", "Flint", "Harbor", "Cobalt"}));
}

// The last click's selection outlives a scan that leaves it as it was: a click
// on the chosen row then lets it go. A scan that moves the row chose it anew, and
// the next click on it chooses it.
TEST_F(AppsView, AScanKeepsTheLastClickOnlyWhereItLeavesTheChosenRowInPlace)
{
    for (const QString &name : {QStringLiteral("Anvil"), QStringLiteral("Beacon"), QStringLiteral("Cobalt")}) add(AppRecords::named(name));
    setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));
    setDefaultInt(QStringLiteral("SavedTableSortingAscending"), 1);
    MainWindow &w = open();
    engine->setIsCurrentlyScanning(true);
    w.scanDidBegin();
    struct Case {
        QString displayName;   // Beacon's name after the scan
        int rowAfter;
        bool secondClickLetsGo;
    };
    // Under its own name Beacon stays in row 1, and the second click clears the selection. As
    // Aardvark it sorts before Anvil and moves to row 0; there the selection was made by the
    // window and not by a click, so the next click chooses the row and does not clear it.
    const Case cases[] = {{QStringLiteral("Beacon"), 1, true}, {QStringLiteral("Aardvark"), 0, false}};
    for (const Case &c : cases) {
        // Records are replaced at their index, so Beacon is at index 1 of the engine's list in
        // both rounds, whichever row the table shows it in.
        const auto old = engine->allAppInfos().at(1);
        const int row = int(harness->rows().indexOf(QStringLiteral("Beacon")));
        harness->clickRow(row);
        ASSERT_EQ(namesOf(w.allSelectedAppInfo()), QStringList{QStringLiteral("Beacon")});
        AppRecords::Spec spec;
        spec.name = QStringLiteral("Beacon");
        spec.displayName = c.displayName;
        const auto again = AppRecords::make(spec);
        ASSERT_EQ(old->filesystemName(), QStringLiteral("Beacon"));
        scanAgain(*engine, {{old, again}});
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return w.model()->rowOf(again) >= 0; }, 5000));
        ASSERT_EQ(w.model()->rowOf(again), c.rowAfter) << c.displayName.toStdString();
        // Checks the state before the second click: the selection already holds the new record, so
        // the outcome of that click depends on the remembered click alone.
        ASSERT_EQ(w.allSelectedAppInfo(), Velkora::AppInfoList{again}) << c.displayName.toStdString();
        harness->clickRow(c.rowAfter);
        EXPECT_EQ(w.allSelectedAppInfo().isEmpty(), c.secondClickLetsGo) << c.displayName.toStdString();
        // Leaves nothing selected, so that the first click of the next case selects the row.
        w.tableView->clearSelection();
    }
}

TEST_F(AppsView, CopyPutsOneLinePerSelectedRowInRowOrder)
{
    addPopulation();
    setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));
    MainWindow &w = open();
    auto *selection = w.tableView->selectionModel();
    // Chosen out of order on purpose: rows 3, 0 and 1 are Plain, Current and Manual. The text
    // follows the rows from top to bottom, and its last line ends with a line break too.
    for (int row : {3, 0, 1})
        selection->select(w.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(w.allSelectedAppInfo().size(), 3);
    w.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Current\nManual\nPlain\n"));
}

// Edit > Copy of a row and a paste into the search field find that row: the
// field takes what is pasted as one line, however it is pasted (the paste key,
// the field's menu, a middle click). Line breaks at the ends of the pasted
// text go, and each run of them inside becomes one blank, whichever system's
// line ends it has; Undo takes the paste back. What is typed stays as it is.
TEST_F(AppsView, TheSearchFieldTakesAPastedTextAsOneLine)
{
    addPopulation();
    setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));
    MainWindow &w = open();
    QWidget *window = harness->window.get();
    // The key presses and the focus below need an active window.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    harness->clickRow(int(harness->rows().indexOf(QStringLiteral("Plain"))));
    w.copy();
    // The copied line ends with a line break. Taken into the search as it is, it would keep the
    // text from matching the name.
    ASSERT_EQ(QApplication::clipboard()->text(), QStringLiteral("Plain\n"));
    QLineEdit *search = w.searchField;
    search->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([search] { return search->hasFocus(); }));
    QTest::keyClick(search, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(search->text().toStdString(), "Plain");
    EXPECT_EQ(harness->rows(), QStringList{QStringLiteral("Plain")});

    // One way to paste, with a name for the failure messages. Each way puts the text on the
    // clipboard it reads from before it pastes.
    struct Paste {
        const char *what;
        std::function<void(const QString &text)> paste;
    };
    // A vector and not a fixed array, because the middle click is added only where the clipboard
    // supports a selection.
    std::vector<Paste> pastes = {
        {"the paste key", [search](const QString &text) {
             QApplication::clipboard()->setText(text);
             QTest::keyClick(search, Qt::Key_V, Qt::ControlModifier);
         }},
        {"the other paste key", [search](const QString &text) {
             QApplication::clipboard()->setText(text);
             QTest::keyClick(search, Qt::Key_Insert, Qt::ShiftModifier);
         }},
        {"the field's menu", [search](const QString &text) {
             QApplication::clipboard()->setText(text);
             const QPoint at(search->width() / 2, search->height() / 2);
             QContextMenuEvent opening(QContextMenuEvent::Mouse, at, search->mapToGlobal(at));
             // The context menu event is sent directly, and the line edit opens its menu as a
             // popup without blocking, so the steps below can look for it and click in it.
             QApplication::sendEvent(search, &opening);
             auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
             ASSERT_NE(menu, nullptr);
             ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
             QAction *item = nullptr;
             // The item's text may go on after the name, for instance with its shortcut, so its
             // beginning is compared.
             for (QAction *action : menu->actions())
                 if (action->text().startsWith(QStringLiteral("&Paste"))) item = action;
             ASSERT_NE(item, nullptr);
             QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
             // The menu has to be gone before the next case, which looks for the active popup
             // again.
             ASSERT_TRUE(TestSupport::runEventLoopUntil([] { return !QApplication::activePopupWidget(); }));
         }},
    };
    // Where the display has a selection (not off screen), a middle click pastes it.
    if (QApplication::clipboard()->supportsSelection())
        pastes.push_back({"a middle click", [search](const QString &text) {
                              // The middle click pastes the selection, which is separate from the
                              // clipboard that the paste keys read.
                              QApplication::clipboard()->setText(text, QClipboard::Selection);
                              // Right of the text: the cursor stays at its end.
                              QTest::mouseClick(search, Qt::MiddleButton, {}, QPoint(search->width() * 2 / 3, search->height() / 2));
                          }});
    struct Case {
        const char *what;
        QString typed;     // typed first, the cursor at its end
        QString pasted;
        QString text;      // the field's text after the paste
        QStringList rows;
    };
    // The breaks at the ends are dropped and the inner ones joined: "Current\nManual\n" becomes
    // "Current Manual", and the three break characters in "Man\r\n\nual" become one blank. Neither
    // text matches a name, so no rows are left. Blanks are not trimmed, which is why "Old"
    // followed by two blanks finds nothing.
    const Case cases[] = {
        {"a copied row", {}, QStringLiteral("Plain\n"), QStringLiteral("Plain"), {"Plain"}},
        {"another system's line end", {}, QStringLiteral("Plain\r\n"), QStringLiteral("Plain"), {"Plain"}},
        {"an old system's line end", {}, QStringLiteral("Plain\r"), QStringLiteral("Plain"), {"Plain"}},
        {"a paragraph separator", {}, QStringLiteral("Plain") + QChar(0x2029), QStringLiteral("Plain"), {"Plain"}},
        {"breaks before and after", {}, QStringLiteral("\n\r\nPlain\n\n"), QStringLiteral("Plain"), {"Plain"}},
        {"after typed text", QStringLiteral("Pl"), QStringLiteral("ain\n"), QStringLiteral("Plain"), {"Plain"}},
        {"two copied rows", {}, QStringLiteral("Current\nManual\n"), QStringLiteral("Current Manual"), {}},
        {"a run of breaks inside", {}, QStringLiteral("Man\r\n\nual"), QStringLiteral("Man ual"), {}},
        {"only a break", QStringLiteral("Old"), QStringLiteral("\n"), QStringLiteral("Old"), {"Old"}},
        {"blanks are kept", QStringLiteral("Old "), QStringLiteral(" "), QStringLiteral("Old  "), {}},
    };
    for (const Paste &p : pastes) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(p.what) + ": " + c.what);
            search->clear();
            QTest::keyClicks(search, c.typed);
            // An ASSERT inside the paste function leaves only that function. This wrapper ends the
            // test as well, so a menu that did not open does not cause a row of follow-up
            // failures.
            ASSERT_NO_FATAL_FAILURE(p.paste(c.pasted));
            EXPECT_EQ(search->text().toStdString(), c.text.toStdString());
            EXPECT_EQ(search->cursorPosition(), c.text.size());
            EXPECT_EQ(harness->rows().join(QLatin1Char('|')).toStdString(), c.rows.join(QLatin1Char('|')).toStdString());
            if (c.text == c.typed) continue;   // nothing pasted, nothing to undo
            // One Undo must bring back exactly what was typed, "Pl" in the case of "ain". The
            // cleaned paste is therefore a single step that leaves the typing before it alone.
            QTest::keyClick(search, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(search->text().toStdString(), c.typed.toStdString());
        }
    }

    // Into the middle of the text, the cursor after what it put there.
    search->setText(QStringLiteral("Plan"));
    // The cursor stands between "Pla" and "n". The pasted text shrinks to "i", so the field reads
    // "Plain" and the cursor stops at 4, not at the end of the text.
    search->setCursorPosition(3);
    QApplication::clipboard()->setText(QStringLiteral("\ni\n"));
    QTest::keyClick(search, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(search->text().toStdString(), "Plain");
    EXPECT_EQ(search->cursorPosition(), 4);
}

// ---- Cells

TEST_F(AppsView, ARecordWithoutNameVersionsOrIconShowsPlaceholders)
{
    auto empty = std::make_shared<AppInfo>();
    // The file name consists of the extension alone, so there is nothing to take a name from. With
    // no versions and no icon set either, each column has to fall back on its placeholder.
    empty->setURL(QUrl::fromLocalFile(Platform::macPath(QStringLiteral("/Applications/.app"))));
    empty->setHasUpdate(1);
    add(empty);
    MainWindow &w = open();
    ASSERT_EQ(w.model()->rowCount(), 1);
    const auto cell = [&](int column, int role) { return w.model()->index(0, column).data(role); };
    EXPECT_EQ(cell(AppTableColumns::NameColumn, Qt::DisplayRole).toString(), QStringLiteral("ERROR"));
    EXPECT_EQ(cell(AppTableColumns::InstalledColumn, Qt::DisplayRole).toString(), QStringLiteral("ERROR"));
    EXPECT_EQ(cell(AppTableColumns::NewestColumn, Qt::DisplayRole).toString(), QStringLiteral("ERROR"));
    EXPECT_FALSE(cell(AppTableColumns::IconColumn, Qt::DecorationRole).value<QPixmap>().isNull());
    // The record has an update but is not set as supported, so its button offers the manual way.
    EXPECT_EQ(cell(AppTableColumns::UpdateColumn, AppTableModel::UpdateButtonTitleRole).toString(), QStringLiteral("Manual Update"));
    // The whole table paints.
    EXPECT_FALSE(w.tableView->grab().isNull());
}

TEST_F(AppsView, TheNewestVersionTakesTheColourOfItsSetting)
{
    addPopulation();
    auto gray = AppRecords::named(QStringLiteral("Unknown"));
    // Such a record gets a colour of its own, because it can be called neither outdated nor up to
    // date.
    gray->setHaveNoVersionInformation(true);
    add(gray);
    setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));
    MainWindow &w = open();
    // Finds the row by name and asks the model for the colour of the newest version, as the table
    // does when it paints.
    const auto color = [&](const QString &name) {
        return w.model()->index(int(harness->rows().indexOf(name)), AppTableColumns::NewestColumn).data(Qt::ForegroundRole).value<QColor>();
    };
    EXPECT_EQ(color(QStringLiteral("Plain")), QColor::fromRgbF(0.75f, 0.2f, 0.1f));
    EXPECT_EQ(color(QStringLiteral("Current")), QColor::fromRgbF(0.0f, 0.6f, 0.3f));
    EXPECT_EQ(color(QStringLiteral("Unknown")), QColor::fromRgbF(0.6f, 0.6f, 0.6f));
}

// ---- Set-up and close

TEST_F(AppsView, SetUpRunsOncePerController)
{
    addPopulation();
    Platform::NotificationCenter *center = Platform::NotificationCenter::defaultCenter();
    // Counted before the window exists. The check then holds however many observers were
    // registered earlier.
    const int observers = center->observerCount(TimerScheduleChangedNotification);
    MainWindow &w = open();
    // open() has already run the set-up once. This second call is still logged, but it must not
    // register the observers again, or the window would answer each schedule change twice.
    w.awakeFromNib();
    // Each event follows its time and "_".
    const auto events = [&w] {
        // Drops the part before the first underscore, the time, and keeps the whole rest.
        QStringList texts;
        for (const QString &entry : w.eventLog()) texts << entry.section(QLatin1Char('_'), 1);
        return texts;
    };
    EXPECT_EQ(center->observerCount(TimerScheduleChangedNotification), observers + 1);
    EXPECT_EQ(events(), (QStringList{"awakeFromNib", "awakeFromNib"}));
    EXPECT_TRUE(engine->isMainWindowShowing());

    harness->close();
    EXPECT_FALSE(engine->isMainWindowShowing());
    EXPECT_FALSE(w.filterPresetShowMenu->isBound());
    // The first two entries are the set-up calls checked above. The close adds exactly two more,
    // in this order.
    EXPECT_EQ(events().mid(2), (QStringList{"windowWillClosePre", "windowWillClosePost"}));
}

TEST_F(AppsView, TheOutdatedToggleComesBackOn)
{
    addPopulation();
    setDefaultInt(QStringLiteral("SelectFilter"), 1);
    MainWindow &w = open();
    EXPECT_TRUE(w.selectOutdatedButton->isChecked());
    EXPECT_FALSE(w.selectAllButton->isChecked());
    EXPECT_EQ(w.currentFilter, w.selectOutdatedButton.data());
    // Store, Plain and Manual have updates. The restored toggle therefore filters from the first
    // display on, not just after a click.
    EXPECT_EQ(harness->rows().size(), 3);
}

TEST_F(AppsView, AbsoluteScanDatesNeedNoTimer)
{
    addPopulation();
    for (qint64 absolute : {0, 1}) {
        setDefaultInt(QStringLiteral("HiddenOptionDisplayAbsoluteScanDates"), absolute);
        // The timer is decided on when the window is set up, so each setting needs a new window.
        harness.reset();
        MainWindow &w = open();
        if (absolute) {
            // An absolute date stays right as time passes, while a relative one grows stale. The
            // window thus needs a timer for the latter only, and its interval here is ten minutes.
            EXPECT_EQ(w.scanDatesTimer(), nullptr);
        } else {
            ASSERT_NE(w.scanDatesTimer(), nullptr);
            EXPECT_EQ(w.scanDatesTimer()->interval(), 600 * 1000);
            EXPECT_TRUE(w.scanDatesTimer()->isActive());
        }
        // The fields follow the schedule's notification either way.
        const QDateTime lastScan = Platform::Clock::now().addSecs(-11 * 3600);
        setDefaultArray(QStringLiteral("LastFullScans"), {lastScan});
        setDefaultObject(QStringLiteral("NextFullScan"), Platform::Clock::now().addSecs(3600));
        // Emptied first, so a text found afterwards must have been written in answer to the
        // notification.
        w.lastScanTextField->clear();
        Platform::NotificationCenter::defaultCenter()->post(TimerScheduleChangedNotification, nullptr);
        EXPECT_FALSE(w.lastScanTextField->text().isEmpty());
        EXPECT_FALSE(w.nextScanTextField->text().isEmpty());
        EXPECT_TRUE(w.didScanRecently());
        // A scan 11 hours ago counted as recent and one 13 hours ago does not, so the limit lies
        // between the two.
        setDefaultArray(QStringLiteral("LastFullScans"), {Platform::Clock::now().addSecs(-13 * 3600)});
        w.updateScanTimes();
        EXPECT_FALSE(w.didScanRecently());
    }
}

TEST_F(AppsView, SpanishTitlesGetASmallerBoldFont)
{
    addPopulation();
    for (const auto &[language, pixels] : {std::pair{QStringLiteral("es-ES"), 10}, std::pair{QStringLiteral("de-DE"), 11}}) {
        Platform::SystemFacts::setPreferredLanguages({language});
        // The fonts are picked while the window is set up, so the window is built again for the
        // language just set. The regular font keeps its 11 pixels in both languages; the bold one
        // alone shrinks to 10 for Spanish.
        harness.reset();
        MainWindow &w = open();
        EXPECT_EQ(w.boldSystemFont().pixelSize(), pixels) << language.toStdString();
        EXPECT_TRUE(w.boldSystemFont().bold());
        EXPECT_EQ(w.systemFont().pixelSize(), 11);
    }
    // The languages are set through a static function and would otherwise stay in force for the
    // tests that follow.
    Platform::SystemFacts::setPreferredLanguages({});
}

TEST_F(AppsView, TheHelpOverlayShowsFromTheEleventhUseUntilItFadesOrASheetOpens)
{
    struct Case {
        qint64 usages;
        qint64 infoWindowOpenCount;
        bool withRows;
        bool shown;
    };
    // Each case that shows no overlay differs from the second case in one value: 10 uses are one
    // too few, an information window already opened makes the hint needless, and an empty list has
    // no row to explain.
    const Case cases[] = {
        {10, 0, true, false},
        {11, 0, true, true},
        {11, 1, true, false},
        {11, 0, false, false},
    };
    for (const Case &c : cases) {
        setDefaultInt(QStringLiteral("marlolib_usages"), c.usages);
        setDefaultInt(QStringLiteral("InfoWindowOpenCount"), c.infoWindowOpenCount);
        while (engine->countOfAllAppInfos() > 0) engine->removeObjectFromAllAppInfosAtIndex(0);
        if (c.withRows) add(AppRecords::named(QStringLiteral("Editor")));
        // The overlay is decided on at set-up, so the window is built again after the settings and
        // the list have changed.
        harness.reset();
        // The overlay's wait is made long enough to look at it.
        Platform::Clock::setSleepScale(1);
        MainWindow &w = open();
        QLabel *overlay = w.popupExplanationImage();
        EXPECT_EQ(overlay != nullptr, c.shown) << c.usages << " " << c.infoWindowOpenCount << " " << c.withRows;
        if (overlay) {
            // Placed from the window's right edge and the view's bottom: the left side is 635
            // pixels from the right edge, and the top is 40 + 346 = 386 pixels above the bottom,
            // which leaves 40 pixels below the overlay.
            EXPECT_EQ(overlay->geometry(), QRect(harness->window->width() - 635, w.appsView->height() - 40 - 346, 450, 346));
            w.hideHelpOverlay();
            EXPECT_EQ(w.popupExplanationImage(), nullptr);
        }
    }
    // Unhidden, it goes by itself.
    add(AppRecords::named(QStringLiteral("Editor")));
    // Shortens the wait to a ten-thousandth, so that the overlay goes by itself within the time
    // the loop below allows.
    Platform::Clock::setSleepScale(0.0001);
    harness = std::make_unique<WindowHarness>(engine.get());
    MainWindow &w = *harness->controller;
    // The set-up is called directly and not through open(), and the overlay is looked for right
    // after it, before the event loop can run the shortened wait to its end.
    w.awakeFromNib();
    ASSERT_NE(w.popupExplanationImage(), nullptr);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return w.popupExplanationImage() == nullptr; }));
}

TEST_F(AppsView, TheFrameAndTheColumnsAreKeptInTheSettings)
{
    addPopulation();
    MainWindow &w = open();
    w.tableView->setColumnWidth(AppTableColumns::InstalledColumn, 177);
    harness->window->setGeometry(QRect(40, 50, 1111, 666));
    // The frame and the widths are written when the window closes, so the settings are read after
    // it.
    harness->close();
    // The saved text begins with x, y, width and height. What follows them is not compared.
    EXPECT_TRUE(defaultString(QStringLiteral("NSWindow Frame MainWindow")).startsWith(QStringLiteral("40 50 1111 666")));

    harness.reset();
    MainWindow &again = open();
    EXPECT_EQ(again.tableView->columnWidth(AppTableColumns::InstalledColumn), 177);
    // The size is compared and not the position, since a window system may place a new window
    // elsewhere. The position was already checked in the saved text.
    EXPECT_EQ(harness->window->size(), QSize(1111, 666));
}

TEST_F(AppsView, ARecordChangedInPlaceRepaintsItsRowAndANewNameRefilters)
{
    addPopulation();
    setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));
    setDefaultInt(QStringLiteral("SavedTableSortingAscending"), 1);
    MainWindow &w = open();
    const auto recordNamed = [&](const QString &name) {
        for (const auto &app : engine->allAppInfos())
            if (app->filesystemName() == name) return app;
        return std::shared_ptr<AppInfo>();
    };
    // Listens to the model, because a repaint of single rows is announced by dataChanged, with the
    // first and the last cell of the range.
    QSignalSpy repainted(w.model(), &QAbstractItemModel::dataChanged);

    // A shown record: its row alone.
    const auto plain = recordNamed(QStringLiteral("Plain"));
    engine->appInfoDidChange(plain, Velkora::IconChanged);
    ASSERT_EQ(repainted.size(), 1);
    const int plainRow = w.model()->rowOf(plain);
    // Both ends of the range lie in the same row, so the other rows are not repainted.
    EXPECT_EQ(repainted.at(0).at(0).value<QModelIndex>().row(), plainRow);
    EXPECT_EQ(repainted.at(0).at(1).value<QModelIndex>().row(), plainRow);

    // A record the Outdated toggle hides: nothing to repaint.
    w.filterToggleButtonClicked(w.selectOutdatedButton);
    repainted.clear();
    engine->appInfoDidChange(recordNamed(QStringLiteral("Current")), Velkora::UpdateStateChanged);
    // Current is up to date and thus not among the Outdated rows. With no row to name, the model
    // must stay silent and not announce some other one.
    EXPECT_EQ(repainted.size(), 0);
    w.filterToggleButtonClicked(w.selectAllButton);

    // A display name cached later moves the row in the name sort and takes it
    // into the search.
    const auto old = recordNamed(QStringLiteral("Old"));
    // The display name is read from the shared cache under the record's own key. Writing it there
    // tells the window nothing, so the engine has to announce the change in the next step.
    QZPersistentCache::sharedCache()->setObjectForKeyedSubscript(QStringLiteral("Aardvark Tool"),
                                                                old->cacheKey(AppInfo::CacheKey::DisplayName));
    engine->appInfoDidChange(old, Velkora::DisplayNameChanged);
    // The rows are listed by filesystem name, so Old is still called Old although it now sorts as
    // Aardvark Tool, ahead of Current.
    EXPECT_EQ(harness->rows(), (QStringList{"Old", "Current", "Manual", "Plain", "Store"}));
    w.searchField->setText(QStringLiteral("tool"));
    EXPECT_EQ(harness->rows(), QStringList{"Old"});
    const auto store = recordNamed(QStringLiteral("Store"));
    QZPersistentCache::sharedCache()->setObjectForKeyedSubscript(QStringLiteral("Store Tool"),
                                                                store->cacheKey(AppInfo::CacheKey::DisplayName));
    engine->appInfoDidChange(store, Velkora::DisplayNameChanged);
    // Store was not among the rows of this search until its new name matched "tool". The
    // announcement therefore has to run the filter again, because a repaint alone could not bring
    // in a row.
    EXPECT_EQ(harness->rows(), (QStringList{"Old", "Store"}));
}

// During a scan the sort places the records the scan brings and those
// announced as changed; once the scan ends, it reads every record's keys again.
TEST_F(AppsView, AfterAScanTheSortReadsEveryRecordAgain)
{
    addPopulation();
    setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));
    setDefaultInt(QStringLiteral("SavedTableSortingAscending"), 1);
    MainWindow &w = open();
    ASSERT_EQ(harness->rows(), (QStringList{"Current", "Manual", "Old", "Plain", "Store"}));
    engine->setIsCurrentlyScanning(true);
    w.scanDidBegin();
    // A display name that changes unannounced, and a record the scan replaces.
    const auto all = engine->allAppInfos();
    // The loop walks through its own copy of the list, so replacing a record in the engine does
    // not disturb it.
    for (int index = 0; index < all.size(); ++index) {
        const auto &app = all.at(index);
        if (app->filesystemName() == QStringLiteral("Plain"))
            QZPersistentCache::sharedCache()->setObjectForKeyedSubscript(QStringLiteral("Aardvark"),
                                                                        app->cacheKey(AppInfo::CacheKey::DisplayName));
        Spec zed;
        zed.name = QStringLiteral("Zed");
        if (app->filesystemName() == QStringLiteral("Manual")) engine->replaceObjectInAllAppInfosAtIndex(index, AppRecords::make(zed));
    }
    w.filterSettingsChanged();
    // Plain keeps its old place between Old and Store, although its display name is Aardvark by
    // now, since nobody announced the change. Zed is a new record and is put in its place at once.
    EXPECT_EQ(harness->rows(), (QStringList{"Current", "Old", "Plain", "Store", "Zed"}));

    engine->setIsCurrentlyScanning(false);
    w.scanDidFinish();
    // The end of the scan reads the keys again, and Plain moves to the front as Aardvark. The
    // scanning flag is cleared before the window is told, in the order the window would meet in a
    // real scan.
    EXPECT_EQ(harness->rows(), (QStringList{"Plain", "Current", "Old", "Store", "Zed"}));
}

TEST_F(AppsView, ARecordAddedAfterOpeningTakesItsPlaceInTheSort)
{
    addPopulation();
    setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));
    setDefaultInt(QStringLiteral("SavedTableSortingAscending"), 0);
    MainWindow &w = open();
    add(AppRecords::named(QStringLiteral("Notes")));
    w.filterSettingsChanged();
    // Notes was added last but stands between Old and Manual: the filter step sorts a newly added
    // record into the descending order and does not append it.
    EXPECT_EQ(harness->rows(), (QStringList{"Store", "Plain", "Old", "Notes", "Manual", "Current"}));
}

TEST_F(AppsView, TheRunningUpdatesRowFollowsTheWorkersReports)
{
    addPopulation();
    MainWindow &w = open();
    // The reports are emitted for this record without starting a real update, so the test decides
    // each number that reaches the row.
    const auto app = engine->allAppInfos().first();
    struct Case {
        UpdateStep step;
        qint64 completed, total;
        int percent;
        ProgressSnapshot shown;
    };
    // A known total gives the share, 50 of 200 being 0.25, and 300 of 200 is capped at 1.0. With a
    // total of -1 a given percentage is used, 40 becoming 0.4; where both are missing, the bar has
    // no share to show and the second flag is set. The third flag marks the finished step.
    const Case cases[] = {
        {UpdateStep::Downloading, 50, 200, -1, {0.25, false, false}},
        {UpdateStep::Downloading, 300, 200, -1, {1.0, false, false}},
        {UpdateStep::Extracting, 0, -1, -1, {0.0, true, false}},
        {UpdateStep::Installing, 0, -1, 40, {0.4, false, false}},
        {UpdateStep::Finished, 1, 1, -1, {1.0, false, true}},
    };
    for (const Case &c : cases) {
        const UpdateProgressReport report{c.step, c.completed, c.total, c.percent};
        emit engine->currentUpdateProgressed(app, report);
        EXPECT_EQ(w.model()->updateProgress(), c.shown) << int(c.step) << " " << c.completed << "/" << c.total;
    }
    // The next update starts from a bar at rest.
    emit engine->currentUpdateChanged();
    // The finished state of the last report must not stay behind, or the next update would begin
    // with a full bar.
    EXPECT_EQ(w.model()->updateProgress(), (ProgressSnapshot{0.0, true, false}));
}

// The scan menu's first item, the scan of all applications, stands out in the
// bold system font of 12 points; the others keep the menu's font.
TEST_F(AppsView, TheScanMenusFirstItemIsBold)
{
    MainWindow &w = open();
    const QList<QAction *> items = w.scanMenu->actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(tag(items.first()), 5);
    EXPECT_TRUE(items.first()->font().bold());
    EXPECT_EQ(items.first()->font().pixelSize(), 12);
    // The bold font belongs to the first item alone and must not spread to the menu's other items.
    for (QAction *item : items.mid(1)) EXPECT_FALSE(item->font().bold()) << item->text().toStdString();
    w.scanMenu->popup(w.scanButton->mapToGlobal(QPoint(0, w.scanButton->height())));
    // A picture taken before the popup is on the screen could be blank, so the menu is waited for
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.scanMenu));
    EXPECT_FALSE(TestSupport::isBlank(TestSupport::saveScreenshot(w.scanMenu, QStringLiteral("main_window_scan_menu"))));
    w.scanMenu->close();
}
