// The application table's menu on the demo Mac, as the user chooses its items:
// ignoring an application and taking it back from the ignored-applications
// window with the summary line in step, moving one to the Trash so that a file
// manager can restore it, rescanning the chosen one without losing the choice,
// and the reveal command's one name in every menu.
#include "Platform/Trash.h"
#include "Shell/AppleSiliconMigrationAssistantController.h"
#include "Shell/IgnoredAppsWindow.h"
#include "UIHelpers/MainWindow/AppContextMenu.h"
#include "UIHelpers/MainWindow/Settings/SettingsView.h"
#include "UIHelpers/Popover/Popover.h"
#include "tests/UIHelpers/MainWindow/DemoMacWindow.h"
#include "tests/support/WindowTesting.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using namespace AppContextMenu;

namespace {

QAction *actionWithTag(QMenu *menu, int tag)
{
    for (QAction *action : menu->actions())
        if (action->data().isValid() && action->data().toInt() == tag) return action;
    return nullptr;
}

// Shows the menu where the user opened it and clicks its item, as the mouse does.
void clickItem(QMenu *menu, QAction *action, const QPoint &at)
{
    ASSERT_NE(action, nullptr);
    menu->popup(at);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    ASSERT_TRUE(action->isEnabled()) << action->text().toStdString();
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    ASSERT_TRUE(TestSupport::runEventLoopUntil([menu] { return !menu->isVisible(); }));
}

// The counts of the summary line: total, ignored, displayed.
struct Summary {
    int total = -1, ignored = -1, displayed = -1;
    bool operator==(const Summary &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Summary &s)
{
    return out << "found " << s.total << " in total, " << s.ignored << " ignored, displaying " << s.displayed;
}

class AppMenusOnDemoMac : public DemoMacWindow {
protected:
    void SetUp() override
    {
        DemoMacWindow::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char *key : {"IgnoreApps", "IgnoreAppsExpiryEntries", "IgnoreAppsUI", "IgnoredAppsCount"})
            m_keys << QString::fromLatin1(key);
    }
    void TearDown() override
    {
        if (delegate) delegate->closeSecondaryWindows();
        DemoMacWindow::TearDown();
        for (const QString &key : m_keys) marlo::removeDefault(key);
    }

    Summary summaryOf(MainWindow &w) const
    {
        static const QRegularExpression pattern(
            QStringLiteral("found (\\d+) apps in total, (\\d+) are ignored and \\d+ are hidden away\\ndisplaying (\\d+) apps"));
        const QRegularExpressionMatch match = pattern.match(w.infoTextField->accessibleName());
        EXPECT_TRUE(match.hasMatch()) << w.infoTextField->accessibleName().toStdString();
        return {match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()};
    }

    // Selects the application's row with a click and chooses the item of the
    // table's menu opened over it.
    void choose(MainWindow &w, const QString &name, int tag)
    {
        const int row = rowOf(w, name);
        ASSERT_GE(row, 0) << name.toStdString();
        const QRect cell = w.tableView->visualRect(w.model()->index(row, 1));
        QTest::mouseClick(w.tableView->viewport(), Qt::LeftButton, {}, cell.center());
        ASSERT_EQ(MainWindowTests::namesOf(w.allSelectedAppInfo()), QStringList{name});
        clickItem(w.contextMenu, actionWithTag(w.contextMenu, tag), w.tableView->viewport()->mapToGlobal(cell.center()));
    }

    // The ignored-applications window as the summary's "ignored" link opens it,
    // once its own scan has listed them.
    IgnoredAppsWindowHelper *openIgnoredApps(MainWindow &w)
    {
        emit w.infoTextField->linkActivated(QStringLiteral("LinkTokenShowIgnoredApps"));
        auto *window = qobject_cast<IgnoredAppsWindowHelper *>(delegate->ignoredAppWindow.data());
        EXPECT_NE(window, nullptr);
        if (!window) return nullptr;
        EXPECT_TRUE(TestSupport::runEventLoopUntil([window] { return window->isVisible() && !window->isScanning(); }, 20000));
        return window;
    }
    static QStringList namesIn(IgnoredAppsWindowHelper *window)
    {
        QStringList names;
        for (const IgnoredAppInfo &app : window->model()->apps()) names << QFileInfo(app.appPath).completeBaseName();
        return names;
    }
    bool engineIsIdle() const { return !engine->isCurrentlyScanning(); }

private:
    QStringList m_keys;
};

} // namespace

// The summary counts what the ignored-applications window lists, before the
// application is ignored from the table's menu, after, and after it is taken
// off the ignore list in that window; the total stays what it was.
TEST_F(AppMenusOnDemoMac, IgnoringAndUnignoringKeepsTheSummaryInStepWithTheIgnoredApps)
{
    MainWindow &w = open();
    const QString name = QStringLiteral("Appcast Current");
    const Summary start = summaryOf(w);
    IgnoredAppsWindowHelper *window = openIgnoredApps(w);
    ASSERT_NE(window, nullptr);
    const QStringList ignoredAtStart = namesIn(window);
    EXPECT_EQ(start.ignored, ignoredAtStart.size()) << ignoredAtStart.join(QStringLiteral(", ")).toStdString();
    window->close();

    // Ignored from its row's menu: one more ignored, one fewer shown, the same total.
    choose(w, name, TagIgnoreApp);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return engineIsIdle() && rowOf(w, name) < 0; }));
    const Summary ignored = summaryOf(w);
    EXPECT_EQ(ignored, (Summary{start.total, start.ignored + 1, start.displayed - 1}));
    window = openIgnoredApps(w);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(namesIn(window).size(), ignored.ignored);
    EXPECT_TRUE(namesIn(window).contains(name));
    // The count outlives the program: it is what the next start shows.
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("IgnoredAppsCount")), ignored.ignored);

    // Taken off the ignore list in that window: back in the table, as at the start.
    const int row = int(namesIn(window).indexOf(name));
    IgnoredAppsTableView *table = window->tableView();
    const QRect cell = table->visualRect(window->model()->index(row, IgnoredAppsTableModel::Application));
    QMenu *menu = window->menuForRow(row);
    ASSERT_NE(menu, nullptr);
    clickItem(menu, menu->findChild<QAction *>(QStringLiteral("removeFromIgnoreListItem")),
              table->viewport()->mapToGlobal(cell.center()));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return engineIsIdle() && rowOf(w, name) >= 0; }, 20000));
    EXPECT_EQ(summaryOf(w), start);
    window->close();
    window = openIgnoredApps(w);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(namesIn(window), ignoredAtStart);
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("IgnoredAppsCount")), start.ignored);
}

// "Move to Trash" from the table's menu: the bundle leaves the list and lands in
// the Trash with the information a file manager restores it from.
TEST_F(AppMenusOnDemoMac, MovedToTheTrashAFileManagerCanRestoreIt)
{
    MainWindow &w = open();
    const QString name = QStringLiteral("Appcast Current");
    const QString path = w.filteredAppInfos().value(rowOf(w, name))->path();
    const Summary start = summaryOf(w);
    choose(w, name, TagMoveToTrash);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return engineIsIdle() && rowOf(w, name) < 0; }));
    EXPECT_FALSE(QFileInfo::exists(path));
    // Neither listed nor ignored any more.
    EXPECT_EQ(summaryOf(w), (Summary{start.total - 1, start.ignored, start.displayed - 1}));

    const QString inTrash = Platform::Trash::homeTrashFolder() + QStringLiteral("/files/") + QFileInfo(path).fileName();
    ASSERT_TRUE(QFileInfo(inTrash + QStringLiteral("/Contents/Info.plist")).isFile());
    const QString info = QString::fromUtf8(TestSupport::readFile(Platform::Trash::infoFileOf(inTrash)));
    ASSERT_TRUE(info.startsWith(QStringLiteral("[Trash Info]\n"))) << info.toStdString();
    // The path is written escaped, as in a URL ("Appcast%20Current.app"), which is how file managers read it.
    QByteArray recorded;
    for (const QString &line : info.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("Path="))) continue;
        EXPECT_FALSE(line.contains(QLatin1Char(' '))) << line.toStdString();
        recorded = QByteArray::fromPercentEncoding(line.mid(5).toUtf8());
    }
    EXPECT_EQ(recorded, QFile::encodeName(path));
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n"))));
    // Restored as a file manager does, it is found again.
    ASSERT_EQ(std::rename(QFile::encodeName(inTrash).constData(), recorded.constData()), 0);
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/Contents/Info.plist")).isFile());
}

// "Re-scan this App" brings the chosen row up to date and leaves it chosen: the
// application's new record is the selection, and the App menu goes on offering
// the selection's commands. A selection the program lets go (a search typed and
// erased) leaves no click behind it: one click on the row the last click chose
// chooses it again, and one on the chosen row lets it go, as before.
TEST_F(AppMenusOnDemoMac, ARescanKeepsTheRowChosenAndOneClickAlwaysChooses)
{
    MainWindow &w = open();
    auto *frame = qobject_cast<MainWindowFrame *>(delegate->mainWindow.data());
    ASSERT_NE(frame, nullptr);
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    auto *appMenu = frame->menuBar()->findChild<QMenu *>(QStringLiteral("appMenu"));
    ASSERT_NE(appMenu, nullptr);
    const auto offered = [appMenu] {
        QStringList titles;
        for (QAction *item : appMenu->actions())
            if (!item->isSeparator() && item->isEnabled()) titles << item->text();
        return titles.join(QStringLiteral(" | ")).toStdString();
    };
    const auto clickRow = [&](const QString &name) {
        const int row = rowOf(w, name);
        ASSERT_GE(row, 0) << name.toStdString();
        QTest::mouseClick(w.tableView->viewport(), Qt::LeftButton, {}, w.tableView->visualRect(w.model()->index(row, 1)).center());
    };
    const auto chosen = [&w] { return MainWindowTests::namesOf(w.allSelectedAppInfo()); };
    const QString name = QStringLiteral("Appcast Current");
    const QStringList justIt{name};
    const Velkora::AppInfoPtr before = w.filteredAppInfos().value(rowOf(w, name));
    ASSERT_NE(before, nullptr);
    const std::string nothingChosen = offered();

    choose(w, name, TagRescan);
    const std::string itsCommands = offered();
    ASSERT_NE(itsCommands, nothingChosen);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] {
        return engine->getEventLog().contains(QStringLiteral("RESCANSTOP_")) && w.filteredAppInfos().value(rowOf(w, name)) != before;
    }, 20000));
    const Velkora::AppInfoPtr after = w.filteredAppInfos().value(rowOf(w, name));
    EXPECT_EQ(chosen(), justIt);
    EXPECT_EQ(w.selectedAppInfo(), after);
    EXPECT_EQ(offered(), itsCommands);

    // The search field takes the keys; a letter of the name, typed and erased.
    QTest::mouseClick(w.searchField, Qt::LeftButton);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return w.searchField->hasFocus(); }));
    QTest::keyClick(frame->windowHandle(), Qt::Key_C);
    QTest::keyClick(frame->windowHandle(), Qt::Key_Backspace);
    ASSERT_TRUE(w.searchField->text().isEmpty());
    ASSERT_TRUE(chosen().isEmpty());
    EXPECT_EQ(offered(), nothingChosen);

    clickRow(name);
    EXPECT_EQ(chosen(), justIt);
    EXPECT_EQ(offered(), itsCommands);
    clickRow(name);
    EXPECT_TRUE(chosen().isEmpty());
    clickRow(name);
    EXPECT_EQ(chosen(), justIt);
}

// The command that shows an application in the file manager has one name in
// the table's menu, the popover's, the ignored-applications window's, the
// migration assistant's and among the double-click choices.
TEST_F(AppMenusOnDemoMac, TheRevealCommandHasOneNameInEveryMenu)
{
    MainWindow &w = open();
    QStringList names;
    names << actionWithTag(w.contextMenu, TagShowInFinder)->text();
    Popover popover(engine.get());
    names << actionWithTag(popover.contextMenu, TagShowInFinder)->text();
    IgnoredAppsWindowHelper *ignored = openIgnoredApps(w);
    ASSERT_NE(ignored, nullptr);
    names << ignored->contextMenu()->findChild<QAction *>(QStringLiteral("showInFinderItem"))->text();
    delegate->openSiliconMigrationAssistantWindow();
    ASSERT_NE(delegate->appleSiliconMigrationAssistantController, nullptr);
    names << delegate->appleSiliconMigrationAssistantController->contextMenu()->findChild<QAction *>(QStringLiteral("showInFinderItem"))->text();
    auto *doubleClick = delegate->settingsView->findChild<QComboBox *>(QStringLiteral("doubleClickPopupButton"));
    ASSERT_NE(doubleClick, nullptr);
    names << doubleClick->itemText(2);
    EXPECT_EQ(names, QStringList(5, QStringLiteral("Show in Finder")));
}
