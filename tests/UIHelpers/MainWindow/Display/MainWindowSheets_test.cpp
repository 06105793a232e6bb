// The sheets of one application opened from the main window as the delegate
// builds it, on the demo Mac after a real scan against the product server's
// double: the row's information button and the double click open the
// information sheet (with the appcast's notes shown by the web engine), the
// sheet goes on to the problem report, its application tab completes tags from
// the window's list, takes one tag after another with Return, and rescans on a
// branch choice, and closing the window closes them.
#include "Inventory/FinderTags.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/SystemFacts.h"
#include "UIHelpers/InfoPanels/AppFeedbackPanel.h"
#include "UIHelpers/InfoPanels/AppInfoPanel.h"
#include "UIHelpers/InfoPanels/AppInfoSheetController.h"
#include "UIHelpers/InfoPanels/TagTokenField.h"
#include "UIHelpers/MainWindow/AppTableColumns.h"
#include "UIHelpers/MainWindow/CustomFilterPanel.h"
#include "UIHelpers/WebViews/ReleasenotesWebView.h"
#include "tests/UIHelpers/MainWindow/DemoMacWindow.h"
#include "tests/support/WindowTesting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStringListModel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QWindow>
#include <QWebEnginePage>

#include <gtest/gtest.h>

namespace {

const QString kDoubleClickAppActionKey = QStringLiteral("DoubleClickAppAction");

// The text the release-notes view shows once it holds `part` (empty after the time-out).
QString waitForShownText(ReleasenotesWebView *view, const QString &part)
{
    QString text;
    TestSupport::runEventLoopUntil(
        [&] {
            bool done = false;
            view->page()->runJavaScript(QStringLiteral("document.body ? document.body.innerText : ''"), [&](const QVariant &v) {
                text = v.toString();
                done = true;
            });
            TestSupport::runEventLoopUntil([&] { return done; }, 10000);
            return text.contains(part);
        },
        20000);
    if (!text.contains(part)) ADD_FAILURE() << "the view shows: " << text.toStdString();
    return text.contains(part) ? text : QString();
}

class MainWindowSheets : public DemoMacWindow {
protected:
    void SetUp() override
    {
        // The home folder counts as a supported one, so problem reports may be sent.
        Platform::SystemFacts::setUsersFolder(QFileInfo(TestSupport::homeDir()).absolutePath() + QLatin1Char('/'));
        DemoMacWindow::SetUp();
    }
    void TearDown() override
    {
        marlo::removeDefault(kDoubleClickAppActionKey);
        DemoMacWindow::TearDown();
    }

    // The centre of a cell of the application's row, in the table's viewport.
    QPoint cellCentre(MainWindow &w, const QString &name, int column)
    {
        const int row = rowOf(w, name);
        EXPECT_GE(row, 0) << name.toStdString();
        w.tableView->scrollTo(w.model()->index(row, column));
        return w.tableView->visualRect(w.model()->index(row, column)).center();
    }
    Velkora::AppInfoPtr record(MainWindow &w, const QString &name) { return w.filteredAppInfos().value(rowOf(w, name)); }
};

} // namespace

TEST_F(MainWindowSheets, TheInformationButtonOfARowOpensItsSheetWithTheAppcastsNotes)
{
    MainWindow &w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->mainWindow));
    AppInfoSheetController *sheets = w.infoSheets();
    ASSERT_NE(sheets, nullptr);
    const Velkora::AppInfoPtr updated = record(w, QStringLiteral("Appcast Update"));
    ASSERT_NE(updated, nullptr);

    QTest::mouseClick(w.tableView->viewport(), Qt::LeftButton, {},
                      cellCentre(w, QStringLiteral("Appcast Update"), AppTableColumns::InfoColumn));
    AppInfoPanel *panel = sheets->appInfoPanel();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([panel] { return panel->isVisible(); }));
    EXPECT_EQ(panel->appInfo, updated);
    EXPECT_EQ(panel->parentWidget(), delegate->mainWindow.data());
    EXPECT_EQ(w.selectedAppInfo(), updated);
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("InfoWindowOpenCount")), 1);
    EXPECT_NE(sheets->appInfoPanelHelper(), nullptr);

    // The appcast's notes of the newer version, from the product server's double.
    const QString shown = waitForShownText(ReleasenotesWebView::from(panel->releaseNotesView()), QStringLiteral("Exports keep their folder structure"));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.contains(QStringLiteral("Faster start on large libraries")));
    const QImage picture = TestSupport::saveScreenshot(panel, QStringLiteral("main_window_info_sheet_appcast_update"));
    EXPECT_FALSE(TestSupport::isBlank(picture));

    // A second click while it is open is refused; the sheet stays on its record.
    sheets->appOpenInfoSheet(record(w, QStringLiteral("Appcast Current")));
    EXPECT_EQ(panel->appInfo, updated);

    // "Report a Problem…" goes on to the problem report of the same application.
    panel->reportButton()->click();
    AppFeedbackPanel *report = sheets->appFeedbackPanel();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([report] { return report->isVisible(); }));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(report->appInfo, updated);
    report->cancelButton()->click();
    EXPECT_FALSE(report->isVisible());
}

// The sheet's release notes are drawn by the web engine in a window of their
// own inside the main window. Afterwards the main window still hides and shows,
// closes and opens again, and paints each time; closing only hides it (its
// window on the screen is kept), and the sheet opens again as it was.
TEST_F(MainWindowSheets, TheWindowOpensAgainAndPaintsAfterASheetShowedReleaseNotes)
{
    MainWindow &w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->mainWindow));
    AppInfoSheetController *sheets = w.infoSheets();
    const Velkora::AppInfoPtr updated = record(w, QStringLiteral("Appcast Update"));
    ASSERT_NE(updated, nullptr);
    sheets->appOpenInfoSheet(updated);
    AppInfoPanel *panel = sheets->appInfoPanel();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([panel] { return panel->isVisible(); }));
    ReleasenotesWebView *notes = ReleasenotesWebView::from(panel->releaseNotesView());
    ASSERT_FALSE(waitForShownText(notes, QStringLiteral("Exports keep their folder structure")).isEmpty());
    panel->closeButton()->click();
    ASSERT_FALSE(panel->isVisible());
    // Each time it paints: the rows show on the screen.
    hideCloseAndOpenAgain([&](const char *) { shownWith(w.tableView->viewport(), QStringLiteral("main_window_after_info_sheet")); });

    // The same sheet with the same web view shows the notes again, also after
    // the sheet's own window was closed.
    for (const char *closing : {"Close", "the window's close"}) {
        sheets->appOpenInfoSheet(updated);
        EXPECT_EQ(sheets->appInfoPanel(), panel) << closing;
        ASSERT_TRUE(TestSupport::runEventLoopUntil([panel] { return panel->isVisible(); })) << closing;
        EXPECT_EQ(ReleasenotesWebView::from(panel->releaseNotesView()), notes) << closing;
        EXPECT_FALSE(waitForShownText(notes, QStringLiteral("Exports keep their folder structure")).isEmpty()) << closing;
        // Above the main window, which was shown again after the sheet's first
        // opening.
        EXPECT_TRUE(TestSupport::stackedAbove(panel, delegate->mainWindow)) << closing;
        const QImage sheet = TestSupport::saveScreenPicture(panel, notes, QStringLiteral("main_window_info_sheet_again"));
        EXPECT_FALSE(TestSupport::isBlank(sheet, TestSupport::contentsArea(panel, notes))) << closing;
        if (QLatin1String(closing) == QLatin1String("Close")) panel->closeButton()->click();
        else panel->close();
        EXPECT_FALSE(panel->isVisible()) << closing;
        EXPECT_EQ(sheets->appInfoPanelHelper(), nullptr) << closing;
    }
}

// Opening the program again while a sheet is up (a second start, the status
// menu) brings the window forward with its sheet still above it.
TEST_F(MainWindowSheets, OpeningTheWindowAgainKeepsItsSheetAboveIt)
{
    MainWindow &w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->mainWindow));
    AppInfoSheetController *sheets = w.infoSheets();
    sheets->appOpenInfoSheet(record(w, QStringLiteral("Appcast Current")));
    AppInfoPanel *panel = sheets->appInfoPanel();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([panel] { return panel->isVisible(); }));
    ASSERT_TRUE(TestSupport::stackedAbove(panel, delegate->mainWindow));
    for (const char *opening : {"first", "second"}) {
        delegate->openMainWindow(QString());
        EXPECT_TRUE(panel->isVisible()) << opening;
        EXPECT_TRUE(TestSupport::stackedAbove(panel, delegate->mainWindow)) << opening;
    }
    panel->closeButton()->click();
    EXPECT_FALSE(panel->isVisible());
}

// A press on a row's information button leaves that row selected, also where it
// was the one selected row, while its sheet is open and after Close, with the App
// menu's commands for it.
TEST_F(MainWindowSheets, TheInformationButtonLeavesItsRowSelected)
{
    MainWindow &w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->mainWindow));
    AppInfoPanel *panel = w.infoSheets()->appInfoPanel();
    const Velkora::AppInfoPtr updated = record(w, QStringLiteral("Appcast Update"));
    ASSERT_NE(updated, nullptr);
    for (const QString &clickedFirst : {QStringLiteral("Appcast Update"), QStringLiteral("Appcast Current")}) {
        SCOPED_TRACE(clickedFirst.toStdString() + " clicked first");
        w.tableView->clearSelection();
        TestSupport::click(w.tableView->viewport(), cellCentre(w, clickedFirst, AppTableColumns::NameColumn));
        ASSERT_EQ(w.selectedAppInfo(), record(w, clickedFirst));
        TestSupport::click(w.tableView->viewport(), cellCentre(w, QStringLiteral("Appcast Update"), AppTableColumns::InfoColumn));
        ASSERT_TRUE(TestSupport::runEventLoopUntil([panel] { return panel->isVisible(); }));
        EXPECT_EQ(panel->appInfo, updated);
        for (const char *when : {"open", "closed"}) {
            EXPECT_EQ(w.allSelectedAppInfo(), Velkora::AppInfoList{updated}) << when;
            EXPECT_TRUE(delegate->appSelected) << when;
            EXPECT_TRUE(delegate->updateSelectedApp) << when;
            if (panel->isVisible()) panel->closeButton()->click();
        }
        EXPECT_FALSE(panel->isVisible());
    }
}

// The window's native window is made anew when the Discover view first comes
// into it (its web view draws on another kind of surface). The sheets made
// before belong to the new one: each opens above the window and, while it is
// open, a click on another row of the window reaches nothing, after every visit.
TEST_F(MainWindowSheets, SheetsOpenedAfterTheDiscoverViewAreAboveTheWindowAndModal)
{
    MainWindow &w = open();
    QWidget *frame = delegate->mainWindow;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    AppInfoSheetController *sheets = w.infoSheets();
    const Velkora::AppInfoPtr current = record(w, QStringLiteral("Appcast Current"));
    const Velkora::AppInfoPtr updated = record(w, QStringLiteral("Appcast Update"));
    ASSERT_TRUE(current && updated);
    struct Sheet {
        const char *what;
        std::function<QDialog *()> open;
        std::function<void(QDialog *)> close;
    };
    const Sheet kinds[] = {
        {"the information sheet",
         [&]() -> QDialog * {
             QTest::mouseClick(w.tableView->viewport(), Qt::LeftButton, {},
                               cellCentre(w, QStringLiteral("Appcast Update"), AppTableColumns::InfoColumn));
             return sheets->appInfoPanel();
         },
         [&](QDialog *) { sheets->appInfoPanel()->closeButton()->click(); }},
        {"the custom filter",
         [&]() -> QDialog * {
             w.menuFilterCustom();
             return w.customFilterPanel;
         },
         [&](QDialog *) { w.advancedFilterDone(); }},
    };
    // Each sheet has its own native window before the window's is made anew.
    for (const Sheet &kind : kinds) {
        QDialog *sheet = kind.open();
        ASSERT_TRUE(sheet && TestSupport::runEventLoopUntil([sheet] { return sheet->isVisible(); })) << kind.what;
        kind.close(sheet);
        ASSERT_FALSE(sheet->isVisible()) << kind.what;
    }
    const WId first = frame->winId();
    for (const char *visit : {"first visit", "second visit"}) {
        delegate->toolbarClicked(int(MainWindowSizing::Discover));
        delegate->toolbarClicked(int(MainWindowSizing::Apps));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame)) << visit;
        for (const Sheet &kind : kinds) {
            SCOPED_TRACE(std::string(visit) + ", " + kind.what);
            w.tableView->selectRow(rowOf(w, QStringLiteral("Appcast Current")));
            QDialog *sheet = kind.open();
            ASSERT_TRUE(TestSupport::runEventLoopUntil([sheet] { return sheet->isVisible(); }));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
            EXPECT_TRUE(TestSupport::stackedAbove(sheet, frame));
            // A click on another row, as the display hands it to the window.
            const Velkora::AppInfoPtr selected = w.selectedAppInfo();
            ASSERT_NE(selected, nullptr);
            const QPoint row =
                w.tableView->viewport()->mapTo(frame, cellCentre(w, QStringLiteral("Appcast Current"), AppTableColumns::NameColumn));
            QTest::mouseClick(frame->windowHandle(), Qt::LeftButton, {}, row);
            QCoreApplication::processEvents();
            EXPECT_EQ(w.selectedAppInfo(), selected);
            kind.close(sheet);
            EXPECT_FALSE(sheet->isVisible());
        }
    }
    // The premise: the window was made anew.
    EXPECT_NE(frame->winId(), first);
}

TEST_F(MainWindowSheets, ADoubleClickOpensTheSheetOnlyWhenTheSettingChoosesIt)
{
    struct Case {
        qint64 action;
        bool opens;
    };
    for (const Case c : {Case{2, false}, Case{4, false}, Case{0, true}}) {
        marlo::setDefaultInt(kDoubleClickAppActionKey, c.action);
        MainWindow &w = open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->mainWindow));
        // The settings' choice reaches the window that stays set up between openings.
        w.defaultDoubleClickActionChanged();
        QSignalSpy doubleClicks(&w, &MainWindow::rowDoubleClicked);
        const Velkora::AppInfoPtr current = record(w, QStringLiteral("Appcast Current"));
        TestSupport::doubleClick(w.tableView->viewport(), cellCentre(w, QStringLiteral("Appcast Current"), AppTableColumns::NameColumn));
        ASSERT_EQ(doubleClicks.size(), 1) << c.action;
        EXPECT_EQ(doubleClicks.first().at(1).toInt(), int(c.action));
        AppInfoPanel *panel = w.infoSheets()->appInfoPanel();
        EXPECT_EQ(panel->isVisible(), c.opens) << c.action;
        if (c.opens) {
            EXPECT_EQ(panel->appInfo, current);
        }

        // The window closes: an open sheet goes with it.
        QPointer<AppInfoSheetController> sheets = w.infoSheets();
        delegate->mainWindow->close();
        EXPECT_TRUE(!sheets || (!sheets->appInfoPanelHelper() && !sheets->hasAttachedSheet())) << c.action;
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return !delegate->mainWindow->isVisible(); }));
    }
}

TEST_F(MainWindowSheets, TheUpdateCommandClosesTheInformationSheetFirst)
{
    MainWindow &w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->mainWindow));
    const Velkora::AppInfoPtr updated = record(w, QStringLiteral("Appcast Update"));
    ASSERT_NE(updated, nullptr);
    QTest::mouseClick(w.tableView->viewport(), Qt::LeftButton, {},
                      cellCentre(w, QStringLiteral("Appcast Update"), AppTableColumns::InfoColumn));
    AppInfoPanel *panel = w.infoSheets()->appInfoPanel();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([panel] { return panel->isVisible(); }));

    // The menu's update of the one selected row is its row's button: the sheet
    // closes, then the update is refused while the engine scans.
    w.engine()->setIsCurrentlyScanning(true);
    w.menuUpdateApp();
    w.engine()->setIsCurrentlyScanning(false);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(w.infoSheets()->appInfoPanelHelper(), nullptr);
    EXPECT_EQ(w.lastUpdateResult(), CommandResult::Scanning);
}

TEST_F(MainWindowSheets, TheSheetsAppTabCompletesTagsFromTheListAndItsBranchChoiceRescansTheRow)
{
    MainWindow &w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->mainWindow));
    const Velkora::AppInfoPtr current = record(w, QStringLiteral("Appcast Current"));
    const Velkora::AppInfoPtr updated = record(w, QStringLiteral("Appcast Update"));
    ASSERT_TRUE(current && updated);
    setTags(updated->URL(), {{QStringLiteral("Design"), TagColor(2)}});
    w.infoSheets()->appOpenInfoSheet(current);
    AppInfoPanel *panel = w.infoSheets()->appInfoPanel();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([panel] { return panel->isVisible(); }));
    QWidget *appTab = panel->tabView()->widget(1);

    // A tag being typed completes from the tags of the window's applications.
    auto *field = qobject_cast<TagTokenField *>(marlo::assertedViewWithTag(appTab, 13));
    ASSERT_NE(field, nullptr);
    field->entryField()->setText(QStringLiteral("de"));
    emit field->entryField()->textEdited(QStringLiteral("de"));
    QCompleter *completer = field->entryField()->completer();
    ASSERT_NE(completer, nullptr);
    auto *names = qobject_cast<QStringListModel *>(completer->model());
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->stringList(), QStringList{QStringLiteral("Design")});

    // Choosing the release branch rescans the shown (selected) application.
    auto *branches = qobject_cast<QComboBox *>(marlo::assertedViewWithTag(appTab, 10002));
    ASSERT_NE(branches, nullptr);
    emit branches->activated(0);
    EXPECT_TRUE(TestSupport::runEventLoopUntil(
        [&] { return engine->getEventLog().contains(QStringLiteral("RESCANSTARTappRescanThisApp_")); }, 10000));
    const QImage picture = TestSupport::saveScreenshot(panel, QStringLiteral("main_window_info_sheet_app_tab"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
    w.infoSheets()->closeSheets();
}

// Return in the sheet's tag field, or Enter on the keypad, ends the tag being
// typed and nothing else: the sheet stays open and the typing goes on in the
// field, a second tag and then a Finder comment. Return on another control of
// the sheet still presses its Close button.
TEST_F(MainWindowSheets, ReturnInTheTagFieldEndsTheTagAndTheSheetStaysOpen)
{
    MainWindow &w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->mainWindow));
    const Velkora::AppInfoPtr app = record(w, QStringLiteral("Appcast Current"));
    ASSERT_NE(app, nullptr);
    setTags(app->URL(), {});
    w.infoSheets()->appOpenInfoSheet(app);
    AppInfoPanel *panel = w.infoSheets()->appInfoPanel();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([panel] { return panel->isVisible(); }));
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    QTabWidget *tabs = panel->tabView();
    // The sheet has its facts from the product website (here none, so it shows its first tab).
    auto *category = qobject_cast<QLabel *>(marlo::assertedViewWithTag(tabs->widget(1), 15));
    ASSERT_NE(category, nullptr);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([category] { return !category->text().isEmpty(); }, 10000));
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    ASSERT_EQ(tabs->currentIndex(), 1);
    auto *field = qobject_cast<TagTokenField *>(marlo::assertedViewWithTag(tabs->widget(1), 13));
    ASSERT_NE(field, nullptr);
    QLineEdit *entry = field->entryField();
    auto *comment = panel->findChild<QTextEdit *>(QStringLiteral("finderCommentsTextView"));
    ASSERT_NE(comment, nullptr);
    // Keys as the keyboard sends them: to the sheet's window, which hands them to its focus.
    QWindow *keyboard = panel->windowHandle();
    ASSERT_NE(keyboard, nullptr);
    const auto type = [keyboard](const QString &text) {
        for (const QChar c : text) QTest::keyClick(keyboard, c.toLatin1());
    };
    // Where the sheet's keys go: its focus widget. (Other test programs' windows on
    // the shared display may take the activation meanwhile; the keys still reach
    // the sheet's window and its focus.)
    const auto hasKeys = [panel](QWidget *widget) { return panel->focusWidget() == widget; };

    QTest::mouseClick(entry, Qt::LeftButton);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return hasKeys(entry); }));
    struct Case {
        const char *what;
        QString tag;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {{"Return", QStringLiteral("Work"), Qt::Key_Return, Qt::NoModifier},
                          {"Enter on the keypad", QStringLiteral("Home"), Qt::Key_Enter, Qt::KeypadModifier}};
    QStringList typed;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        type(c.tag);
        QTest::keyClick(keyboard, c.key, c.modifiers);
        typed << c.tag;
        EXPECT_EQ(field->tokens(), typed);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(hasKeys(entry));
        EXPECT_TRUE(entry->text().isEmpty());
    }
    typed.sort();
    EXPECT_EQ(tags(app->URL()).keys(), typed);

    // On to the comment with Tab: the typing goes on there.
    QTest::keyClick(keyboard, Qt::Key_Tab);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return hasKeys(comment); }));
    type(QStringLiteral("Kept"));
    EXPECT_EQ(comment->toPlainText(), QStringLiteral("Kept"));
    EXPECT_TRUE(panel->isVisible());

    // Return on a check box presses the sheet's Close button, as before.
    auto *quickUpdate = panel->findChild<QCheckBox *>(QStringLiteral("quickUpdateCheckBox"));
    ASSERT_NE(quickUpdate, nullptr);
    quickUpdate->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return hasKeys(quickUpdate); }));
    QTest::keyClick(keyboard, Qt::Key_Return);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([panel] { return !panel->isVisible(); }));
}

// "Manage…" beside the sheet's ignored updates closes the sheet and shows the
// settings on their ignore tab.
TEST_F(MainWindowSheets, TheSheetsManageButtonShowsTheIgnoreSettings)
{
    MainWindow &w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->mainWindow));
    AppInfoSheetController *sheets = w.infoSheets();
    sheets->appOpenInfoSheet(record(w, QStringLiteral("User Ignored")));
    AppInfoPanel *panel = sheets->appInfoPanel();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([panel] { return panel->isVisible(); }));
    panel->tabView()->setCurrentIndex(1);
    auto *manage = panel->findChild<QPushButton *>(QStringLiteral("manageButton"));
    ASSERT_NE(manage, nullptr);
    QTest::mouseClick(manage, Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    auto *frame = qobject_cast<MainWindowFrame *>(delegate->mainWindow.data());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->contentView(), delegate->settingsView.data());
    auto *tabs = marlo::viewWithClass<QTabWidget>(frame->contentView());
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->currentIndex(), 3);
    const QImage picture = TestSupport::saveScreenshot(frame, QStringLiteral("main_window_settings_ignore_tab"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
}
