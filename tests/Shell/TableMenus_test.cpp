// Every table with a right-click menu, clicked as a user clicks: the main
// window's applications, the menu-bar popover's updates, the ignored-applications
// window and the migration assistant's second list. A right click anywhere in a
// row, from just under its top edge to just above its bottom edge, opens the menu
// of that row's application and selects it; a screen reader finds the open menu
// from the application down and chooses its items.
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/AccessibleText.h"
#include "Shell/AppDelegate.h"
#include "Shell/AppleSiliconMigrationAssistantController.h"
#include "Shell/IgnoredAppsWindow.h"
#include "Shell/RegisteredSettings.h"
#include "Inventory/IgnoreHelper.h"
#include "UIHelpers/MainWindow/AppContextMenu.h"
#include "UIHelpers/MainWindow/MainWindow.h"
#include "UIHelpers/Popover/Popover.h"
#include "tests/Engine/EngineTestSupport.h"
#include "tests/UIHelpers/AppRecords.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/FakeFileManager.h"
#include "tests/support/FixtureMachine.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace marlo;

namespace {

const QStringList kNames{QStringLiteral("Anvil"),      QStringLiteral("Brightwell"), QStringLiteral("Cormorant"),
                         QStringLiteral("Pixel Forge"), QStringLiteral("Stormglass"), QStringLiteral("Tidewater")};

const QStringList kSettingKeys{QStringLiteral("SavedTableSortingKey"), QStringLiteral("SavedTableSortingAscending"),
                               QStringLiteral("FoldersToScan"), QStringLiteral("IgnoreApps"),
                               QStringLiteral("NSWindow Frame MainWindow"), QStringLiteral("NSTableView Columns TableViewColumnsInfo")};

// One window's table: how to open it, what application a row shows, and what
// application the menu open on it names or acts on.
struct TableWindow {
    const char *name;
    std::function<QAbstractItemView *()> open;
    std::function<QString(int row)> applicationAt;
    std::function<QStringList()> menuApplications;
    // The selected rows' applications; nothing where a right click selects nothing.
    std::function<QStringList()> selectedApplications;
    // The bundle a row shows, and the menu's item that shows it in the file manager.
    std::function<QString(int row)> pathAt;
    std::function<QAction *()> revealItem;
};

QStringList selectedRowsOf(QAbstractItemView *table, const std::function<QString(int)> &applicationAt)
{
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows()) rows << index.row();
    std::sort(rows.begin(), rows.end());
    QStringList names;
    for (int row : rows) names << applicationAt(row);
    return names;
}

QAction *taggedItem(QMenu *menu, int tag)
{
    for (QAction *item : menu ? menu->actions() : QList<QAction *>())
        if (item->data().isValid() && item->data().toInt() == tag) return item;
    return nullptr;
}

// The item of that name among the menu items a screen reader finds from the
// element downwards; none when it finds none.
QAccessibleInterface *menuItemNamed(QAccessibleInterface *element, const QString &name, int depth = 0)
{
    if (!element || !element->isValid() || depth > 32 || element->state().invisible) return nullptr;
    if (element->role() == QAccessible::MenuItem && element->text(QAccessible::Name) == name) return element;
    for (int i = 0; i < element->childCount(); ++i)
        if (QAccessibleInterface *found = menuItemNamed(element->child(i), name, depth + 1)) return found;
    return nullptr;
}

// The right click of a user: pressed and let go at the point of the table's
// rows (the viewport), delivered through the window as the display delivers it.
void rightClick(QAbstractItemView *table, const QPoint &inRows)
{
    QWindow *window = table->window()->windowHandle();
    const QPoint at = table->viewport()->mapTo(table->window(), inRows);
    QTest::mousePress(window, Qt::RightButton, {}, at);
    QTest::mouseRelease(window, Qt::RightButton, {}, at);
}

// The open menu names the application of the row, and the table (where it has a
// selection of its own) selects that application alone; then the menu closes.
void expectMenuOfRowThenClose(const TableWindow &window, int row, QMenu *menu)
{
    const QString application = window.applicationAt(row);
    const QString named = window.menuApplications().join(QLatin1Char('|'));
    EXPECT_TRUE(named == application || named == QStringLiteral("App '%1'").arg(application))
        << named.toStdString() << " for " << application.toStdString();
    if (window.selectedApplications)
        EXPECT_EQ(window.selectedApplications().join(QLatin1Char('|')).toStdString(), application.toStdString());
    menu->close();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([] { return !QApplication::activePopupWidget(); }, 5000));
}

class TableMenus : public EngineTests::EngineTest {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        // The file manager the menus' reveal item asks is a stand-in on a bus of the test's own.
        ASSERT_TRUE(TestSupport::usePrivateSessionBus());
        EngineTest::SetUp();
        RegisteredSettings::registerDefaults();
        for (const QString &key : kSettingKeys) removeDefault(key);
        machine = std::make_unique<TestSupport::FixtureMachine>();
        setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));

        // The same applications everywhere: listed, each with an update and
        // without Apple-silicon code, and on the disk, where they are ignored.
        const QString applications = TestSupport::rootDir() + QStringLiteral("/Applications");
        QDir(applications).removeRecursively();
        QVariantList ignored;
        for (const QString &name : kNames) {
            const QString bundle = applications + QLatin1Char('/') + name + QStringLiteral(".app");
            ASSERT_TRUE(BundleFixtures::makeApp(bundle, QStringLiteral("com.example.") + name.toLower().remove(QLatin1Char(' '))));
            ignored << bundle;
        }
        setDefaultArray(QStringLiteral("FoldersToScan"), {QStringLiteral("/Applications/")});
        setDefaultArray(QStringLiteral("IgnoreApps"), ignored);
        IgnoreHelper::synchronizeIgnoredAppsDataStructures();

        makeEngine();
        for (const QString &name : kNames) {
            AppRecords::Spec spec;
            spec.name = name;
            spec.displayName = name;
            spec.hasUpdate = 1;
            engine->insertObjectInAllAppInfos(AppRecords::make(spec));
        }
        delegate = std::make_unique<AppDelegate>();
        delegate->setVk(engine.get());
    }
    void TearDown() override
    {
        if (!engine) return;
        popover.reset();
        delegate.reset();
        machine.reset();
        for (const QString &key : kSettingKeys) removeDefault(key);
        IgnoreHelper::synchronizeIgnoredAppsDataStructures();
        EngineTest::TearDown();
    }

    QList<TableWindow> windows()
    {
        const auto mainWindow = [this] { return delegate->mainWindowController.data(); };
        const auto ignoredWindow = [this] { return qobject_cast<IgnoredAppsWindowHelper *>(delegate->ignoredAppWindow.data()); };
        const auto assistant = [this] { return delegate->appleSiliconMigrationAssistantController.data(); };

        TableWindow main{"main window",
                         [this, mainWindow]() -> QAbstractItemView * {
                             delegate->openMainWindow(QString());
                             return mainWindow() ? mainWindow()->tableView.data() : nullptr;
                         },
                         [mainWindow](int row) { return mainWindow()->filteredAppInfos().at(row)->displayName(); },
                         [mainWindow]() -> QStringList {
                             // The menu's title item names the application it acts on.
                             for (QAction *item : mainWindow()->contextMenu->actions())
                                 if (item->data().toInt() == AppContextMenu::TagTitle) return {item->text()};
                             return {};
                         },
                         {}};
        main.selectedApplications = [mainWindow, applicationAt = main.applicationAt] {
            return selectedRowsOf(mainWindow()->tableView, applicationAt);
        };
        main.pathAt = [mainWindow](int row) { return mainWindow()->filteredAppInfos().at(row)->path(); };
        main.revealItem = [mainWindow] { return taggedItem(mainWindow()->contextMenu, AppContextMenu::TagShowInFinder); };

        TableWindow bar{"popover",
                        [this]() -> QAbstractItemView * {
                            // Hosted as the menu-bar item shows it: a frameless window of its own.
                            popover = std::make_unique<Popover>(engine.get());
                            Popover *shown = popover.get();
                            popover->setResizePopoverCallback([shown](int width, int height) { shown->setFixedSize(width, height); });
                            popover->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
                            popover->show();
                            if (!QTest::qWaitForWindowExposed(shown)) return nullptr;
                            return shown->pendingUpdatesTableView.data();
                        },
                        [this](int row) { return popover->filteredAppInfos().at(row)->displayName(); },
                        [this]() -> QStringList {
                            const auto clicked = popover->clickedAppInfo();
                            return clicked ? QStringList{clicked->displayName()} : QStringList();
                        },
                        {},
                        [this](int row) { return popover->filteredAppInfos().at(row)->path(); },
                        [this] { return taggedItem(popover->contextMenu, AppContextMenu::TagShowInFinder); }};

        TableWindow ignored{"ignored-applications window",
                            [this, ignoredWindow]() -> QAbstractItemView * {
                                delegate->openIgnoredAppsWindow();
                                IgnoredAppsWindowHelper *window = ignoredWindow();
                                if (!window) return nullptr;
                                if (window->isScanning()) {
                                    QSignalSpy finished(window, &IgnoredAppsWindowHelper::scanFinished);
                                    if (!finished.wait(20000)) return nullptr;
                                }
                                return window->tableView();
                            },
                            [ignoredWindow](int row) { return QFileInfo(ignoredWindow()->model()->apps().at(row).appPath).completeBaseName(); },
                            {},
                            {}};
        // The menu's commands act on the selected row.
        ignored.selectedApplications = [ignoredWindow, applicationAt = ignored.applicationAt] {
            return selectedRowsOf(ignoredWindow()->tableView(), applicationAt);
        };
        ignored.menuApplications = ignored.selectedApplications;
        ignored.pathAt = [ignoredWindow](int row) { return ignoredWindow()->model()->apps().at(row).appPath; };
        ignored.revealItem = [ignoredWindow] {
            return ignoredWindow()->contextMenu()->findChild<QAction *>(QStringLiteral("showInFinderItem"));
        };

        TableWindow migration{"migration assistant",
                              [this, assistant]() -> QAbstractItemView * {
                                  delegate->openSiliconMigrationAssistantWindow();
                                  return assistant() ? assistant()->rosettaTable() : nullptr;
                              },
                              [assistant](int row) {
                                  return assistant()->rosettaTable()->model()->index(row, 0).data().toString();
                              },
                              [assistant] {
                                  QStringList names;
                                  for (const auto &check : assistant()->selectedChecks()) names << check->appInfo()->displayName();
                                  return names;
                              },
                              {}};
        migration.selectedApplications = [assistant, applicationAt = migration.applicationAt] {
            return selectedRowsOf(assistant()->rosettaTable(), applicationAt);
        };
        migration.pathAt = [assistant](int row) {
            return qobject_cast<AppleSiliconAppsModel *>(assistant()->rosettaTable()->model())->appInfoAt(row)->path();
        };
        migration.revealItem = [assistant] {
            return assistant()->contextMenu()->findChild<QAction *>(QStringLiteral("showInFinderItem"));
        };
        return {main, bar, ignored, migration};
    }

    std::unique_ptr<TestSupport::FixtureMachine> machine;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<Popover> popover;
};

} // namespace

// Rows are clicked just under their top edge, in the middle and just above their
// bottom edge; each click opens the menu of that row's application, which is then
// the one selected (the popover selects it when a command runs).
TEST_F(TableMenus, ARightClickAnywhereInARowOpensTheMenuOfItsApplication)
{
    for (const TableWindow &window : windows()) {
        SCOPED_TRACE(window.name);
        QAbstractItemView *table = window.open();
        ASSERT_NE(table, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(table->window()));
        const int rows = table->model()->rowCount();
        ASSERT_EQ(rows, kNames.size());
        for (int row = 0; row < rows; ++row) {
            const QRect shown = table->visualRect(table->model()->index(row, 0));
            for (const QPoint &point : {QPoint(shown.left() + 4, shown.top() + 2), QPoint(shown.left() + 4, shown.center().y()),
                                        QPoint(shown.left() + 4, shown.bottom() - 2)}) {
                SCOPED_TRACE(testing::Message() << "row " << row << " at y " << point.y());
                table->clearSelection();
                rightClick(table, point);
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!menu) {
                    ADD_FAILURE() << "no menu";
                    continue;
                }
                expectMenuOfRowThenClose(window, row, menu);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
        table->window()->close();
    }
}

// A screen reader reads the program from its application element down: an open
// right-click menu is there with its items, which it can choose. Each window's
// item that shows the application in the file manager, chosen that way, shows
// the application of the row clicked (just under its top edge).
TEST_F(TableMenus, AScreenReaderFindsTheOpenMenuUnderTheApplicationAndChoosesItsItems)
{
    TestSupport::FakeFileManager fileManager;
    ASSERT_TRUE(fileManager.isRunning());
    for (const TableWindow &window : windows()) {
        SCOPED_TRACE(window.name);
        QAbstractItemView *table = window.open();
        ASSERT_NE(table, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(table->window()));
        const int row = 2;
        const QRect shown = table->visualRect(table->model()->index(row, 0));
        rightClick(table, QPoint(shown.left() + 4, shown.top() + 2));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);

        QAccessibleInterface *application = QAccessible::queryAccessibleInterface(QCoreApplication::instance());
        ASSERT_NE(application, nullptr);
        const QStringList read = Platform::readAloud(application);
        QAction *reveal = window.revealItem();
        ASSERT_NE(reveal, nullptr);
        EXPECT_TRUE(read.contains(reveal->text())) << read.join(QLatin1Char('|')).toStdString();
        if (window.name == std::string("main window"))
            EXPECT_TRUE(read.contains(QStringLiteral("App '%1'").arg(window.applicationAt(row))));

        QAccessibleInterface *item = menuItemNamed(application, reveal->text());
        ASSERT_NE(item, nullptr);
        ASSERT_NE(item->actionInterface(), nullptr);
        const qsizetype before = fileManager.shownItems().size();
        item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return fileManager.shownItems().size() > before; }, 10000));
        EXPECT_EQ(fileManager.shownItems().last(), QStringList{QUrl::fromLocalFile(window.pathAt(row)).toString()});
        if (QApplication::activePopupWidget()) QApplication::activePopupWidget()->close();
        ASSERT_TRUE(TestSupport::runEventLoopUntil([] { return !QApplication::activePopupWidget(); }, 5000));
        table->window()->close();
    }
}

// The Menu key asks for the menu where the keyboard is, as the toolkit sends it
// to the focused table: the current row's menu opens (and it is selected); with
// no current row no menu opens for an application the user did not choose.
TEST_F(TableMenus, TheMenuKeyOpensTheMenuOfTheCurrentRowAndNoneWithoutOne)
{
    for (const TableWindow &window : windows()) {
        SCOPED_TRACE(window.name);
        QAbstractItemView *table = window.open();
        ASSERT_NE(table, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(table->window()));
        const auto menuKey = [table] {
            const QPoint at = table->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
            QContextMenuEvent event(QContextMenuEvent::Keyboard, at, table->mapToGlobal(at));
            QCoreApplication::sendEvent(table, &event);
            return qobject_cast<QMenu *>(QApplication::activePopupWidget());
        };
        table->clearSelection();
        table->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        // (The popover's menu shows without a row too; its commands then act on none.)
        if (QMenu *none = menuKey()) {
            EXPECT_EQ(window.menuApplications().join(QLatin1Char('|')).toStdString(), "");
            none->close();
            ASSERT_TRUE(TestSupport::runEventLoopUntil([] { return !QApplication::activePopupWidget(); }, 5000));
        }
        if (window.selectedApplications) EXPECT_EQ(window.selectedApplications().join(QLatin1Char('|')).toStdString(), "");

        const int row = 3;
        table->selectionModel()->setCurrentIndex(table->model()->index(row, 0), QItemSelectionModel::NoUpdate);
        QMenu *menu = menuKey();
        ASSERT_NE(menu, nullptr);
        expectMenuOfRowThenClose(window, row, menu);
        if (testing::Test::HasFatalFailure()) return;
        table->window()->close();
    }
}
