// The delegate's window commands: building and opening the main window, its
// four views and their window sizes, the Discover and documentation views, the
// maintenance commands, the forwarded menu commands and the window's close.
#include "Marlolib/Mac/QZBindableMenu.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "Shell/AppDelegate.h"
#include "Shell/IgnoredAppsWindow.h"
#include "Shell/MainWindowFrame.h"
#include "Shell/RegisteredSettings.h"
#include "UIHelpers/Blocks/SmallViews.h"
#include "UIHelpers/MainWindow/AppTableModel.h"
#include "UIHelpers/MainWindow/MainWindow.h"
#include "UIHelpers/MainWindow/Settings/SettingsView.h"
#include "UIHelpers/WebViews/DiscoverWebView.h"
#include "tests/Engine/EngineTestSupport.h"
#include "tests/UIHelpers/AppRecords.h"
#include "tests/support/TestSupport.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/VisibilityManager.h"
#include "Platform/AccessibleText.h"
#include "Platform/Application.h"
#include "Platform/Paths.h"
#include "tests/support/BundleImages.h"
#include "tests/Shell/CountingUpdater.h"
#include "tests/support/FixtureMachine.h"
#include "tests/support/OpenedURLs.h"
#include "tests/support/ProductServer.h"
#include "tests/support/WindowTesting.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QClipboard>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QToolBar>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace marlo;
using MainWindowSizing::Plan;

namespace {

const QStringList kSettingKeys = {
    QStringLiteral("SavedWindowHeight"), QStringLiteral("SavedWindowWidth"),  QStringLiteral("marlolib_usages"),
    QStringLiteral("SavedTableSortingKey"), QStringLiteral("SavedTableSortingAscending"), QStringLiteral("SelectFilter"),
    QStringLiteral("NSWindow Frame MainWindow"), QStringLiteral("NSTableView Columns TableViewColumnsInfo"),
    QStringLiteral("Usages3"), QStringLiteral("HiddenOptionWebsiteURL")};

class WindowCommands : public EngineTests::EngineTest {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        EngineTest::SetUp();
        RegisteredSettings::registerDefaults();
        for (const QString &key : kSettingKeys) removeDefault(key);
        machine = std::make_unique<TestSupport::FixtureMachine>();
        machine->setOnline(true);
        setTerminationHandler([this] { ++terminated; });
        delegate = std::make_unique<AppDelegate>();
        delegate->setVk(&makeEngine());
    }
    void TearDown() override
    {
        if (!engine) return;
        delegate.reset();
        TestSupport::clearTerminationHandler();
        machine.reset();
        for (const QString &key : kSettingKeys) removeDefault(key);
        EngineTest::TearDown();
    }

    MainWindowFrame *frame() const { return qobject_cast<MainWindowFrame *>(delegate->mainWindow.data()); }
    QWidget *content() const { return frame() ? frame()->contentView() : nullptr; }

    // The App menu's enabled items, sorted, in a text that reads in a failure.
    QMenu *appMenu() const { return frame()->menuBar()->findChild<QMenu *>(QStringLiteral("appMenu")); }
    std::string offeredInAppMenu() const
    {
        QStringList titles;
        for (QAction *item : appMenu()->actions())
            if (!item->isSeparator() && item->isEnabled()) titles << item->text();
        return listed(titles);
    }
    static std::string listed(QStringList titles)
    {
        titles.sort();
        return titles.join(QStringLiteral(" | ")).toStdString();
    }
    QAction *appMenuItem(const QString &title) const
    {
        for (QAction *item : appMenu()->actions())
            if (item->text() == title) return item;
        return nullptr;
    }
    // What the App menu offers whatever is selected, and on any selected application.
    static QStringList alwaysOffered()
    {
        return {QStringLiteral("Print App List…"), QStringLiteral("Update All and Shut Down…"),
                QStringLiteral("Show Window Event Log")};
    }
    static QStringList offeredOnAnySelected()
    {
        return {QStringLiteral("Show App Information"), QStringLiteral("Open App Menu"),
                QStringLiteral("Double-Click Action"), QStringLiteral("Update by Launching the App"),
                QStringLiteral("Update by Opening the Homepage"), QStringLiteral("Update by Launching the Updater"),
                QStringLiteral("Update Manually…"), QStringLiteral("Set Finder Comments…")};
    }

    // The window shown and active, as the user works in it.
    void activate()
    {
        frame()->show();
        frame()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame()));
    }
    // A click on the tool bar's item at the position.
    void clickToolbarItem(int position)
    {
        QWidget *button = frame()->toolbar()->widgetForAction(frame()->toolbarItems().at(position));
        ASSERT_NE(button, nullptr) << position;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The menu bar's menu opened with a click, then its item chosen with a click.
    void chooseFromMenuBar(const QString &menuName, const QString &title)
    {
        QMenuBar *bar = frame()->menuBar();
        auto *menu = bar->findChild<QMenu *>(menuName);
        ASSERT_NE(menu, nullptr) << menuName.toStdString();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu)) << menuName.toStdString();
        QAction *chosen = nullptr;
        for (QAction *item : menu->actions())
            if (item->text() == title) chosen = item;
        ASSERT_NE(chosen, nullptr) << title.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        ASSERT_TRUE(TestSupport::runEventLoopUntil([menu] { return !menu->isVisible(); })) << title.toStdString();
    }
    // A click on the name of the table's row.
    void clickRow(int row)
    {
        MainWindow *w = delegate->mainWindowController;
        const QRect cell = w->tableView->visualRect(w->model()->index(row, 1));
        QTest::mouseClick(w->tableView->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // The key pressed in the window as the keyboard presses it: its shortcuts,
    // then its focus (if any) take it.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QWindow *window = frame()->windowHandle();
        ASSERT_NE(window, nullptr);
        QTest::keyClick(window, Qt::Key(key), modifiers);
    }
    // Whether an update was asked for any of the engine's applications.
    bool anyUpdateAsked() const
    {
        if (engine->isCurrentlyUpdating()) return true;
        for (const auto &app : engine->allAppInfos())
            if (engine->isAppUpdatingOrQueued(app)) return true;
        return false;
    }

    // The ways from the Apps view to another view: the tool bar's items and the
    // Help menu's commands.
    struct ViewChange {
        const char *what;
        std::function<void()> leave;
        int shown;
    };
    std::vector<ViewChange> viewChanges()
    {
        return {{"the Documentation item", [this] { clickToolbarItem(MainWindowSizing::Documentation); }, MainWindowSizing::Documentation},
                {"the Discover item", [this] { clickToolbarItem(MainWindowSizing::Discover); }, MainWindowSizing::Discover},
                {"the Settings item", [this] { clickToolbarItem(MainWindowSizing::Settings); }, MainWindowSizing::Settings},
                {"Help > Documentation", [this] { chooseFromMenuBar(QStringLiteral("helpMenu"), QStringLiteral("Documentation")); },
                 MainWindowSizing::Documentation},
                {"Help > Discover Apps", [this] { chooseFromMenuBar(QStringLiteral("helpMenu"), QStringLiteral("Discover Apps")); },
                 MainWindowSizing::Discover}};
    }

    std::unique_ptr<TestSupport::FixtureMachine> machine;
    std::unique_ptr<AppDelegate> delegate;
    int terminated = 0;
};

} // namespace

TEST(MainWindowSizing, EachViewHasItsSizeRule)
{
    using namespace MainWindowSizing;
    struct Case {
        const char *what;
        int position;
        int leaving;
        QRect frame;
        qint64 savedWidth, savedHeight;
        std::optional<QRect> newFrame;
        std::optional<QSize> stored;
        QSize minimum, maximum;
    };
    const QSize resizableMin(840, 300), resizableMax(5000, 3000), fixed(840, 640);
    const Case cases[] = {
        {"to the settings from the Apps view", Settings, Apps, {10, 20, 1200, 900}, 0, 0, QRect(10, 20, 840, 706),
         QSize(1200, 834), fixed, fixed},
        {"to the documentation from Discover", Documentation, Discover, {10, 20, 1000, 500}, 0, 0, QRect(10, 20, 840, 706),
         QSize(1000, 434), fixed, fixed},
        {"between the fixed views nothing is stored", Documentation, Settings, {10, 20, 840, 706}, 0, 0,
         QRect(10, 20, 840, 706), std::nullopt, fixed, fixed},
        {"back to the Apps view at the fixed height", Apps, Settings, {10, 20, 840, 706}, 1200, 834, QRect(10, 20, 1200, 900),
         std::nullopt, resizableMin, resizableMax},
        {"back to the Apps view from settings made lower for a small screen", Apps, Settings, {0, 0, 840, 682}, 852, 616,
         QRect(0, 0, 852, 682), std::nullopt, resizableMin, resizableMax},
        {"no stored size: only widened", Apps, Settings, {10, 20, 840, 706}, 0, 0, std::nullopt, std::nullopt, resizableMin,
         resizableMax},
        {"no stored width", Apps, Settings, {10, 20, 840, 706}, 0, 834, std::nullopt, std::nullopt, resizableMin, resizableMax},
        {"narrower than the fixed width", Discover, Apps, {10, 20, 600, 500}, 1200, 834, QRect(10, 20, 840, 706),
         std::nullopt, resizableMin, resizableMax},
        {"a window the user made 706 high", Apps, Apps, {10, 20, 1500, 706}, 1200, 834, QRect(10, 20, 1200, 900),
         std::nullopt, resizableMin, resizableMax},
        {"any other size stays", Discover, Apps, {10, 20, 1500, 800}, 1200, 834, std::nullopt, std::nullopt, resizableMin,
         resizableMax},
    };
    for (const Case &c : cases) {
        const Plan plan = planForSwitch(c.position, c.leaving, c.frame, c.savedWidth, c.savedHeight);
        EXPECT_EQ(plan.frame, c.newFrame) << c.what;
        EXPECT_EQ(plan.storedSize, c.stored) << c.what;
        EXPECT_EQ(plan.minimumContentSize, c.minimum) << c.what;
        EXPECT_EQ(plan.maximumContentSize, c.maximum) << c.what;
    }
    EXPECT_FALSE(planForSwitch(Placeholder, Apps, {0, 0, 900, 700}, 0, 0).frame.has_value());
}

TEST_F(WindowCommands, OpeningBuildsTheWindowOnceWithItsViewsAndCountsAUse)
{
    delegate->openMainWindow(QString());
    ASSERT_NE(frame(), nullptr);
    QWidget *first = frame();
    ASSERT_NE(delegate->mainWindowController, nullptr);
    EXPECT_TRUE(delegate->mainWindowController->didSetup());
    for (QObject *outlet : std::initializer_list<QObject *>{delegate->appsView, delegate->settingsView,
                                                            delegate->documentationView, delegate->toolbar,
                                                            delegate->updateProgressPanel, delegate->contextMenu,
                                                            delegate->filterPresetMenu})
        EXPECT_NE(outlet, nullptr);
    EXPECT_EQ(content(), delegate->appsView.data());
    // The Discover view (the window's first web page) waits until it comes into view.
    EXPECT_FALSE(delegate->discoverView);
    EXPECT_EQ(frame()->selectedItemIdentifier(), QStringLiteral("AppsToolbarItem"));
    EXPECT_TRUE(frame()->isVisible());
    EXPECT_EQ(defaultInt(QStringLiteral("marlolib_usages")), 1);

    delegate->openMainWindow();
    EXPECT_EQ(frame(), first);
    EXPECT_EQ(defaultInt(QStringLiteral("marlolib_usages")), 2);
}

// The Help menu reaches the program's own mails and pages: each item carries
// the tag that names its page and opens it; the store page shows only when the
// bundle names one (the tests' has none).
TEST_F(WindowCommands, TheHelpMenuOpensTheSupportMailTheBetaMailAndTheWebsite)
{
    delegate->openMainWindow(QString());
    ASSERT_NE(frame(), nullptr);
    auto *help = frame()->menuBar()->findChild<QMenu *>(QStringLiteral("helpMenu"));
    ASSERT_NE(help, nullptr);
    struct Case {
        const char *item;
        const char *title;
        int tag;
        const char *opened;   // the beginning of the address
        const char *part;     // a part of it
    };
    const Case cases[] = {
        {"supportRequestItem", "Contact Support…", 1, "mailto:support@ombrisk.com?subject=", "Support%20Request"},
        {"betaVersionsItem", "Test Beta Versions…", 2, "mailto:support@ombrisk.com?subject=", "Beta%20Versions"},
        {"websiteItem", "Velkora Website", 3, "https://www.ombrisk.com/", "/"},
    };
    for (const Case &c : cases) {
        auto *action = help->findChild<QAction *>(QString::fromLatin1(c.item));
        ASSERT_NE(action, nullptr) << c.item;
        EXPECT_EQ(action->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(marlo::tag(action), c.tag);
        EXPECT_TRUE(action->isVisible()) << c.item;
        TestSupport::OpenedURLs browser;
        action->trigger();
        ASSERT_EQ(browser.urls().size(), 1) << c.item;
        EXPECT_TRUE(browser.urls().first().startsWith(QString::fromLatin1(c.opened))) << browser.urls().first().toStdString();
        EXPECT_TRUE(browser.urls().first().contains(QString::fromLatin1(c.part))) << browser.urls().first().toStdString();
    }
    auto *store = help->findChild<QAction *>(QStringLiteral("storePageItem"));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(marlo::tag(store), 4);
    EXPECT_FALSE(store->isVisible());

    help->popup(frame()->mapToGlobal(QPoint(40, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    EXPECT_FALSE(TestSupport::isBlank(TestSupport::saveScreenshot(help, QStringLiteral("main_menu_help"))));
    help->close();
}

// The program's own updater: opening the window asks for a check in the
// background (when the last one is old), the settings' button and the status
// menu's item for one the user sees.
TEST_F(WindowCommands, TheWindowTheSettingsAndTheStatusMenuAskTheOwnUpdater)
{
    int background = 0;
    int user = 0;
    QZApplicationDelegate::setUpdaterFactory(
        [&](SelfUpdaterUserDriver *) { return std::make_unique<CountingUpdater>(&background, &user); });
    removeDefault(SelfUpdater::kLastCheckTimeKey);
    delegate->initUpdateCheck();
    delegate->openMainWindow();
    EXPECT_EQ(background, 1);
    setDefaultObject(SelfUpdater::kLastCheckTimeKey, Platform::Clock::now());
    delegate->openMainWindow();
    EXPECT_EQ(background, 1);

    auto *settings = qobject_cast<SettingsView *>(delegate->settingsView.data());
    ASSERT_NE(settings, nullptr);
    QPushButton *checkNow = nullptr;
    for (QPushButton *button : settings->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("Check for Updates of Velkora Now")) checkNow = button;
    ASSERT_NE(checkNow, nullptr);
    checkNow->click();
    EXPECT_EQ(user, 1);

    delegate->buildStatusMenu();
    QAction *item = nullptr;
    for (QAction *action : delegate->statusItemMenu()->actions())
        if (action->text() == QStringLiteral("Check for Updates…")) item = action;
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_EQ(user, 2);
    EXPECT_EQ(background, 1);
    QZApplicationDelegate::setUpdaterFactory(nullptr);
    removeDefault(SelfUpdater::kLastCheckTimeKey);
}

TEST_F(WindowCommands, TheViewsSwitchWithTheirWindowSizes)
{
    delegate->openMainWindow(QString());
    frame()->setGeometry(QRect(30, 40, 1200, 900));
    delegate->toolbarClicked(int(MainWindowSizing::Settings));
    EXPECT_EQ(content(), delegate->settingsView.data());
    EXPECT_EQ(frame()->selectedItemIdentifier(), QStringLiteral("SettingsToolbarItem"));
    EXPECT_EQ(frame()->geometry(), QRect(30, 40, 840, 706));
    EXPECT_EQ(defaultInt(QStringLiteral("SavedWindowWidth")), 1200);
    EXPECT_EQ(defaultInt(QStringLiteral("SavedWindowHeight")), 834);

    // A tool bar item as the sender.
    delegate->toolbarClicked(QVariant::fromValue<QObject *>(frame()->toolbarItems().at(MainWindowSizing::Documentation)));
    EXPECT_EQ(content(), delegate->documentationView.data());
    EXPECT_EQ(defaultInt(QStringLiteral("SavedWindowWidth")), 1200);

    delegate->toolbarClicked(int(MainWindowSizing::Apps));
    EXPECT_EQ(content(), delegate->appsView.data());
    EXPECT_EQ(frame()->geometry(), QRect(30, 40, 1200, 900));
    EXPECT_EQ(frame()->maximumHeight(), 3000 + 66);
}

// The window opens no larger than its screen in each view, with the search
// field, the Update column and the lines under the table on the screen; where
// the screen has room, at the sizes of its views, and the Apps view comes back
// at the size it had. (Also run at one and a half times the interface's scale,
// QT_FONT_DPI=144, where the screen has 853 x 683 points.)
TEST_F(WindowCommands, TheWindowFitsItsScreenInEachView)
{
    delegate->openMainWindow(QString());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame()));
    const QRect screen = frame()->screen()->availableGeometry();
    const bool scaled = qEnvironmentVariableIsSet("QT_FONT_DPI");
    SCOPED_TRACE(testing::Message() << "scale " << frame()->devicePixelRatioF() << ", a " << screen.width() << " x "
                                    << screen.height() << " screen");
    if (scaled) EXPECT_EQ(frame()->devicePixelRatioF(), qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0);
    const auto onScreen = [&](QWidget *part) {
        const QRect shown(part->mapToGlobal(QPoint(0, 0)), part->size());
        return part->isVisible() && screen.contains(shown);
    };
    MainWindow *controller = delegate->mainWindowController;
    ASSERT_NE(controller, nullptr);
    const QSize appsSize = frame()->size();
    const struct {
        int position;
        QSize ownSize;   // where the screen has room for it
    } cases[] = {{MainWindowSizing::Apps, QSize(1000, 706)},
                 {MainWindowSizing::Settings, QSize(840, 706)},
                 {MainWindowSizing::Documentation, QSize(840, 706)},
                 {MainWindowSizing::Apps, appsSize}};
    for (const auto &c : cases) {
        delegate->toolbarClicked(c.position);
        QCoreApplication::sendPostedEvents();
        const QRect shown = frame()->frameGeometry();
        EXPECT_TRUE(screen.contains(shown)) << "view " << c.position << ": " << shown.width() << " x " << shown.height() << " at "
                                            << shown.x() << ", " << shown.y();
        if (!scaled) EXPECT_EQ(frame()->size(), c.ownSize) << "view " << c.position;
    }
    EXPECT_EQ(frame()->size(), appsSize);

    for (QWidget *part : std::initializer_list<QWidget *>{controller->searchField, controller->infoTextField,
                                                          controller->lastScanTextField, controller->nextScanTextField})
        EXPECT_TRUE(onScreen(part)) << part->objectName().toStdString();
    QHeaderView *header = controller->tableView->horizontalHeader();
    const int update = AppTableColumns::UpdateColumn;
    const QRect column(header->mapToGlobal(QPoint(header->sectionViewportPosition(update), 0)),
                       QSize(header->sectionSize(update), controller->tableView->height()));
    EXPECT_TRUE(screen.contains(column)) << "the Update column at " << column.x() << " to " << column.right();
}

// A saved frame comes back as far as it fits the screens there are now: one that
// fits as it was, one beyond the screen's edges or on a screen no longer there
// moved onto the screen at its size, one larger than the screen shrunk to it.
TEST_F(WindowCommands, ASavedFrameComesBackOnTheScreen)
{
    const struct {
        const char *what;
        QRect saved;
        const char *savedScreen;
    } cases[] = {{"a frame that fits", QRect(100, 80, 1000, 706), "0 0 1280 1024"},
                 {"beyond the right and bottom edges", QRect(1100, 800, 1000, 706), "0 0 1280 1024"},
                 {"beyond the left and top edges", QRect(-300, -200, 1000, 706), "0 0 1280 1024"},
                 {"on a screen no longer there", QRect(2400, 200, 1000, 706), "1280 0 1920 1080"},
                 {"larger than the screen", QRect(-40, -30, 1600, 1200), "0 0 1600 1200"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        delegate.reset();
        delegate = std::make_unique<AppDelegate>();
        delegate->setVk(engine.get());
        const QRect saved = c.saved;
        setDefaultString(QStringLiteral("NSWindow Frame MainWindow"),
                         QStringLiteral("%1 %2 %3 %4 %5").arg(saved.x()).arg(saved.y()).arg(saved.width()).arg(saved.height())
                             .arg(QLatin1String(c.savedScreen)));
        delegate->openMainWindow(QString());
        ASSERT_NE(frame(), nullptr);
        const QRect screen = frame()->screen()->availableGeometry();
        // Fitted once more when the frame around it is known, as it shows.
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return screen.contains(frame()->frameGeometry()); }, 5000));
        const QRect shown = frame()->geometry();
        EXPECT_TRUE(screen.contains(frame()->frameGeometry())) << shown.width() << " x " << shown.height() << " at "
                                                                << shown.x() << ", " << shown.y();
        // The room is the screen's less the frame around the window.
        const QSize room = screen.size() - (frame()->frameGeometry().size() - shown.size());
        EXPECT_EQ(shown.size(), saved.size().boundedTo(room));
        if (screen.contains(saved)) EXPECT_EQ(shown, saved);
    }
}

TEST_F(WindowCommands, APositionBeyondTheToolbarIsRefused)
{
    delegate->openMainWindow(QString());
    TestSupport::FailedCheckRecorder checks;
    delegate->toolbarClicked(7);
    delegate->toolbarClicked(QStringLiteral("not a position"));
    EXPECT_EQ(content(), delegate->appsView.data());
    ASSERT_EQ(checks.texts().size(), 2);
    EXPECT_TRUE(checks.texts().first().contains(QStringLiteral("5 < 7"))) << checks.texts().first().toStdString();
}

TEST_F(WindowCommands, DiscoverLoadsItsPageOnlyWhenItComesIntoView)
{
    // The product website's stand-in: the start page leads into the section.
    QTemporaryDir fixtures;
    TestSupport::ProductServer website(fixtures.path());
    ASSERT_TRUE(website.start());
    website.server().setResponse(QStringLiteral("/app_updates/discover.html"),
                                 TestSupport::StandInServer::Answer::redirect("/app_updates/index.html"));
    website.server().setResponse(QStringLiteral("/app_updates/index.html"),
                                 TestSupport::StandInServer::Answer::withBody("<html><body>Discover apps</body></html>", 200,
                                                                              "text/html; charset=utf-8"));
    setDefaultString(QStringLiteral("HiddenOptionWebsiteURL"), website.baseURLText() + QStringLiteral("/"));

    delegate->openMainWindow(QString());
    delegate->toolbarClicked(int(MainWindowSizing::Discover));
    DiscoverWebView *discover = DiscoverWebView::from(delegate->discoverView.get());
    ASSERT_NE(discover, nullptr);
    EXPECT_EQ(discover->velkoraWebsite, website.baseURLText() + QStringLiteral("/"));
    EXPECT_EQ(content(), static_cast<QWidget *>(discover));
    EXPECT_EQ(discover->loadCount(), 1);
    EXPECT_EQ(discover->requestedURL(), AppDelegate::discoverStartURL());
    EXPECT_EQ(discover->alphaValue(), 0.0);
    // Visible again once the section's page has loaded.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return discover->alphaValue() == 1.0; }, 20000));
    EXPECT_EQ(discover->url().path(), QStringLiteral("/app_updates/index.html"));
    delegate->toolbarClicked(int(MainWindowSizing::Discover));
    EXPECT_EQ(discover->loadCount(), 1);

    // Offline: shown as it was.
    delegate->toolbarClicked(int(MainWindowSizing::Apps));
    machine->setOnline(false);
    delegate->toolbarClicked(int(MainWindowSizing::Discover));
    EXPECT_EQ(content(), static_cast<QWidget *>(discover));
    EXPECT_EQ(discover->loadCount(), 1);
}

TEST_F(WindowCommands, TheSearchPageKeepsTheNameWhole)
{
    setDefaultString(QStringLiteral("HiddenOptionWebsiteURL"), QStringLiteral("https://website.example/"));
    EXPECT_EQ(AppDelegate::discoverSearchURL(QStringLiteral("Photo Editor")).toString(),
              QStringLiteral("https://website.example/app_updates/search.html?q=Photo+Editor"));
    EXPECT_EQ(AppDelegate::discoverSearchURL(QStringLiteral("Notes & Tasks+ #1")).toString(QUrl::FullyEncoded),
              QStringLiteral("https://website.example/app_updates/search.html?q=Notes+%26+Tasks%2B+%231"));
    removeDefault(QStringLiteral("HiddenOptionWebsiteURL"));
}

TEST_F(WindowCommands, ReturningToTheAppsViewRunsTheDirtyRescanWhenOnline)
{
    EngineTests::NotificationRecorder scans(engine.get());
    delegate->openMainWindow(QString());
    delegate->toolbarClicked(int(MainWindowSizing::Settings));
    delegate->settingsDirty = true;
    machine->setOnline(false);
    delegate->toolbarClicked(int(MainWindowSizing::Apps));
    EXPECT_TRUE(delegate->settingsDirty);
    EXPECT_EQ(scans.count(VelkoraScanDidBeginNotification), 0);

    machine->setOnline(true);
    delegate->toolbarClicked(int(MainWindowSizing::Settings));
    delegate->toolbarClicked(int(MainWindowSizing::Apps));
    EXPECT_FALSE(delegate->settingsDirty);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return scans.count(VelkoraScanDidFinishNotification) == 1; }, 20000));
}

TEST_F(WindowCommands, SettingsOnAClosedWindowShowWithoutTheAppsViewFirst)
{
    EngineTests::NotificationRecorder scans(engine.get());
    delegate->settingsDirty = true;
    delegate->openPreferencesWindow();
    EXPECT_EQ(content(), delegate->settingsView.data());
    EXPECT_TRUE(delegate->settingsDirty);
    EXPECT_EQ(scans.count(VelkoraScanDidBeginNotification), 0);

    delegate->openSettingsViewWithIgnoreTab();
    EXPECT_EQ(delegate->settingsView->findChild<QTabWidget *>()->currentIndex(), 3);
}

TEST_F(WindowCommands, TheDocumentationTabFollowsTheSender)
{
    QObject tagged;
    tagged.setProperty("tag", 2);
    QObject untagged;
    QObject negative;
    negative.setProperty("tag", -1);
    struct Case {
        const char *what;
        QVariant sender;
        int tab;
    };
    const Case cases[] = {
        {"a tag", QVariant::fromValue<QObject *>(&tagged), 2},
        {"a negative tag leaves the tab", QVariant::fromValue<QObject *>(&negative), 2},
        {"a number", QVariant(1), 1},
        {"an object without a tag", QVariant::fromValue<QObject *>(&untagged), 0},
        {"no sender", QVariant(), 0},
    };
    for (const Case &c : cases) {
        delegate->openDocumentationWindow(c.sender);
        EXPECT_EQ(content(), delegate->documentationView.data()) << c.what;
        EXPECT_EQ(delegate->documentationView->findChild<QTabWidget *>()->currentIndex(), c.tab) << c.what;
    }
}

TEST_F(WindowCommands, FactoryResetErasesEverythingOnlyWhenConfirmed)
{
    const QString support = xq->suppDir();
    const QStringList files{QStringLiteral("savedAppInfo3.plist"), QStringLiteral("persistentCache.dict"),
                            QStringLiteral("config.json.encr"), QStringLiteral("Velkora.log")};
    for (const QString &name : files) ASSERT_TRUE(TestSupport::writeFile(support + QLatin1Char('/') + name, "x"));
    setDefaultInt(QStringLiteral("Usages3"), 5);

    alerts->enqueue(1000);
    delegate->factoryReset();
    EXPECT_EQ(alerts->requests().last().title, QStringLiteral("Factory Reset"));
    EXPECT_EQ(defaultInt(QStringLiteral("Usages3")), 5);
    EXPECT_EQ(TestSupport::fileNames(support).size(), files.size());
    EXPECT_EQ(terminated, 0);

    alerts->enqueue(1001);
    delegate->factoryReset();
    EXPECT_EQ(defaultInt(QStringLiteral("Usages3")), 0);
    EXPECT_TRUE(userDefaults->persistentDomain().isEmpty());
    EXPECT_EQ(TestSupport::fileNames(support), QStringList{QStringLiteral("Velkora.log")});
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return terminated == 1; }));
}

TEST_F(WindowCommands, ClearingTheCacheAsksFirst)
{
    QZPersistentCache *cache = QZPersistentCache::sharedCache();
    cache->setObjectForKeyedSubscript(QStringLiteral("kept"), QStringLiteral("probe"));
    alerts->enqueue(1000);
    delegate->clearCache();
    EXPECT_EQ(cache->objectForKeyedSubscript(QStringLiteral("probe")).toString(), QStringLiteral("kept"));
    alerts->enqueue(1001);
    delegate->clearCache();
    EXPECT_FALSE(cache->objectForKeyedSubscript(QStringLiteral("probe")).isValid());
    EXPECT_TRUE(QFile::exists(xq->suppDir() + QStringLiteral("/persistentCache.dict")));
}

TEST_F(WindowCommands, ForwardedCommandsNeedTheWindowExceptTheTwoShowCommands)
{
    QApplication::clipboard()->setText(QStringLiteral("before"));
    delegate->copy();
    delegate->menuFilterCustom();
    delegate->menuFilterPreset(QStringLiteral("None"));
    EXPECT_EQ(frame(), nullptr);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(defaultInt(QStringLiteral("UnsupportedHandling")), 0);

    delegate->menuShowOutdatedApps();
    ASSERT_NE(frame(), nullptr);
    EXPECT_EQ(content(), delegate->appsView.data());
    EXPECT_TRUE(delegate->mainWindowController->selectOutdatedButton->isChecked());
    EXPECT_EQ(defaultInt(QStringLiteral("SelectFilter")), 1);
    delegate->menuShowAllApps();
    EXPECT_TRUE(delegate->mainWindowController->selectAllButton->isChecked());
}

// Each command of the App menu is offered (and its shortcut works) only as the
// selected application allows: an update for one that has an update, a new
// installation for one that is up to date and can be updated here, the other
// commands on the selected application for any; without a selection none of them.
// A change of the selected record's facts is followed too.
TEST_F(WindowCommands, TheAppMenuOffersOnlyWhatTheSelectedApplicationAllows)
{
    const auto add = [this](const QString &name, quint8 hasUpdate, bool supported) {
        AppRecords::Spec spec;
        spec.name = name;
        spec.hasUpdate = hasUpdate;
        spec.supported = supported;
        auto app = AppRecords::make(spec);
        engine->insertObjectInAllAppInfos(app);
        return app;
    };
    add(QStringLiteral("Current"), 0, true);
    const auto outdated = add(QStringLiteral("Outdated"), 1, true);
    add(QStringLiteral("Manual"), 0, false);
    delegate->openMainWindow(QString());
    MainWindow *w = delegate->mainWindowController;
    ASSERT_TRUE(w);
    ASSERT_NE(appMenu(), nullptr);
    const QStringList always = alwaysOffered();
    const QStringList onAnySelected = offeredOnAnySelected();
    const auto rowOf = [w](const QString &name) {
        for (int row = 0; row < w->filteredAppInfos().size(); ++row)
            if (w->filteredAppInfos().at(row)->filesystemName() == name) return row;
        return -1;
    };
    EXPECT_EQ(offeredInAppMenu(), listed(always));
    struct Case {
        const char *selected;
        QStringList alsoOffered;
    };
    const Case cases[] = {
        {"Current", {QStringLiteral("Reinstall App")}},
        {"Outdated", {QStringLiteral("Update App")}},
        {"Manual", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selected);
        w->tableView->selectRow(rowOf(QString::fromLatin1(c.selected)));
        EXPECT_EQ(offeredInAppMenu(), listed(c.alsoOffered + onAnySelected + always));
    }

    // The selected application's update is installed elsewhere: no update to
    // offer any more, a new installation instead.
    w->tableView->selectRow(rowOf(QStringLiteral("Outdated")));
    outdated->setHasUpdate(0);
    engine->appInfoDidChange(outdated, Velkora::UpdateStateChanged);
    EXPECT_EQ(offeredInAppMenu(), listed(QStringList{QStringLiteral("Reinstall App")} + onAnySelected + always));

    // Nothing selected: the shortcut of a command on the selected application does nothing.
    w->tableView->clearSelection();
    EXPECT_EQ(offeredInAppMenu(), listed(always));
    QAction *reinstall = appMenuItem(QStringLiteral("Reinstall App"));
    ASSERT_NE(reinstall, nullptr);
    reinstall->trigger();
    EXPECT_FALSE(engine->isCurrentlyUpdating());
    for (const auto &app : engine->allAppInfos()) EXPECT_FALSE(engine->isAppUpdatingOrQueued(app)) << app->filesystemName().toStdString();
}

// A change of view selects no row: the table, which had the keys with nothing
// selected, gets them back in the Apps view with nothing selected still, so
// the App menu, its shortcut and Return on the table reach no application.
// The window first shown at its settings shows the Apps view without a
// selection too.
TEST_F(WindowCommands, AChangeOfViewSelectsNoRow)
{
    for (const char *name : {"Alpha", "Beta", "Gamma"})
        engine->insertObjectInAllAppInfos(AppRecords::named(QString::fromLatin1(name), 1));
    // No page of the product website leaves this computer.
    setDefaultString(QStringLiteral("HiddenOptionWebsiteURL"), QStringLiteral("http://127.0.0.1:9/"));
    delegate->openPreferencesWindow();
    ASSERT_NO_FATAL_FAILURE(activate());
    MainWindow *w = delegate->mainWindowController;
    ASSERT_TRUE(w);
    ASSERT_NO_FATAL_FAILURE(clickToolbarItem(MainWindowSizing::Apps));
    ASSERT_EQ(content(), delegate->appsView.data());
    EXPECT_FALSE(w->selectedAppInfo());

    // The table has the keys and no row is selected: the second click on the
    // selected row let it go.
    clickRow(1);
    clickRow(1);
    ASSERT_FALSE(w->selectedAppInfo());
    ASSERT_TRUE(w->tableView->hasFocus());
    QSignalSpy information(w, &MainWindow::infoButtonClicked);
    QSignalSpy rowButtons(w, &MainWindow::updateButtonClicked);
    for (const ViewChange &change : viewChanges()) {
        SCOPED_TRACE(change.what);
        ASSERT_NO_FATAL_FAILURE(change.leave());
        ASSERT_EQ(delegate->currentToolbarPosition(), change.shown);
        ASSERT_NO_FATAL_FAILURE(clickToolbarItem(MainWindowSizing::Apps));
        ASSERT_EQ(content(), delegate->appsView.data());
        EXPECT_FALSE(w->selectedAppInfo());
        EXPECT_EQ(offeredInAppMenu(), listed(alwaysOffered()));
        ASSERT_NO_FATAL_FAILURE(press(Qt::Key_I, Qt::ControlModifier));
        appMenuItem(QStringLiteral("Update App"))->trigger();
        ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Return));
        EXPECT_TRUE(information.isEmpty());
        // (The records have no bundle: an update asked for ends at once.)
        EXPECT_TRUE(rowButtons.isEmpty());
        EXPECT_FALSE(anyUpdateAsked());
    }
}

// The App menu offers the selection's commands only while the Apps view shows
// it: another view withholds every one of them, Reinstall App included (also
// when the selected application changes meanwhile), and the Apps view shown
// again offers them at once for the selection as the user left it.
TEST_F(WindowCommands, TheAppMenuOffersTheSelectionsCommandsOnlyInTheAppsView)
{
    AppRecords::Spec spec;
    spec.name = QStringLiteral("Current");
    const auto current = AppRecords::make(spec);
    engine->insertObjectInAllAppInfos(current);
    engine->insertObjectInAllAppInfos(AppRecords::named(QStringLiteral("Outdated"), 1));
    setDefaultString(QStringLiteral("HiddenOptionWebsiteURL"), QStringLiteral("http://127.0.0.1:9/"));
    delegate->openMainWindow(QString());
    ASSERT_NO_FATAL_FAILURE(activate());
    MainWindow *w = delegate->mainWindowController;
    ASSERT_TRUE(w);
    const int row = int(w->filteredAppInfos().indexOf(current));
    ASSERT_GE(row, 0);
    clickRow(row);
    ASSERT_EQ(w->selectedAppInfo(), current);
    const std::string selectionsCommands =
        listed(QStringList{QStringLiteral("Reinstall App")} + offeredOnAnySelected() + alwaysOffered());
    ASSERT_EQ(offeredInAppMenu(), selectionsCommands);
    QSignalSpy information(w, &MainWindow::infoButtonClicked);
    for (const ViewChange &change : viewChanges()) {
        SCOPED_TRACE(change.what);
        ASSERT_NO_FATAL_FAILURE(change.leave());
        ASSERT_EQ(delegate->currentToolbarPosition(), change.shown);
        EXPECT_EQ(offeredInAppMenu(), listed(alwaysOffered()));
        appMenuItem(QStringLiteral("Reinstall App"))->trigger();
        ASSERT_NO_FATAL_FAILURE(press(Qt::Key_I, Qt::ControlModifier));
        EXPECT_FALSE(anyUpdateAsked());
        EXPECT_TRUE(information.isEmpty());
        // The hidden selection's facts change.
        engine->appInfoDidChange(current, Velkora::UpdateStateChanged);
        EXPECT_EQ(offeredInAppMenu(), listed(alwaysOffered()));

        ASSERT_NO_FATAL_FAILURE(clickToolbarItem(MainWindowSizing::Apps));
        EXPECT_EQ(w->selectedAppInfo(), current);
        EXPECT_EQ(offeredInAppMenu(), selectionsCommands);
        ASSERT_NO_FATAL_FAILURE(press(Qt::Key_I, Qt::ControlModifier));
        ASSERT_EQ(information.size(), 1);
        EXPECT_EQ(information.takeFirst().at(0).value<Velkora::AppInfoPtr>(), current);
    }
}

// The window's event log, opened from the App menu, is read by a screen reader
// from the application down: its window and list by their title, then each
// event on its own, oldest first. Copy takes the selected events, a line each.
TEST_F(WindowCommands, AScreenReaderReadsTheWindowEventLogEventByEvent)
{
    delegate->openMainWindow(QString());
    MainWindow *w = delegate->mainWindowController;
    ASSERT_TRUE(w);
    w->addEvent(QStringLiteral("second"));
    w->addEvent(QStringLiteral("third"));
    const QStringList events = w->eventLog();
    ASSERT_GE(events.size(), 3);
    delegate->openEventLogWindow();
    auto *log = frame()->findChild<QDialog *>(QStringLiteral("eventLogWindow"));
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(log));

    const QStringList read = Platform::readAloud(QAccessible::queryAccessibleInterface(QCoreApplication::instance()));
    const qsizetype title = read.lastIndexOf(QStringLiteral("Window Event Log"));
    ASSERT_GE(title, 0) << read.join(QLatin1Char('|')).toStdString();
    // (A reader hears the time's narrow blank as a blank.)
    QStringList heard;
    for (const QString &event : events) heard << event.simplified();
    EXPECT_EQ(read.mid(title + 1, events.size()).join(QLatin1Char('|')).toStdString(), heard.join(QLatin1Char('|')).toStdString());

    auto *list = log->findChild<QListWidget *>(QStringLiteral("eventLogList"));
    ASSERT_NE(list, nullptr);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), events.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    log->close();
}

// Closing the window hides it: the sort is saved and the engine hears that it
// is hidden. Opening it again shows the same window and controller without a
// second set-up: the selection, the search text and the event log are as they
// were. A change only a scan can apply runs the dirty rescan at the close.
TEST_F(WindowCommands, ClosingHidesTheWindowAndTheNextOpeningShowsItAsItWas)
{
    for (const QString name : {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")})
        engine->insertObjectInAllAppInfos(EngineTests::record(QStringLiteral("/Applications/%1.app").arg(name),
                                                              QStringLiteral("com.example.%1").arg(name.toLower())));
    delegate->openMainWindow(QString());
    QPointer<MainWindow> first = delegate->mainWindowController;
    QPointer<QWidget> firstWindow = delegate->mainWindow;
    ASSERT_TRUE(first);
    first->searchField->setText(QStringLiteral("a"));
    const auto rowOf = [&](const QString &name) {
        const auto &rows = first->filteredAppInfos();
        for (int row = 0; row < rows.size(); ++row)
            if (rows.at(row)->filesystemName() == name) return row;
        return -1;
    };
    first->setTableSort(QStringLiteral("displayName"), false);
    ASSERT_GE(rowOf(QStringLiteral("Beta")), 0);
    first->tableView->selectRow(rowOf(QStringLiteral("Beta")));
    frame()->close();
    EXPECT_FALSE(firstWindow->isVisible());
    EXPECT_FALSE(engine->isMainWindowShowing());
    EXPECT_EQ(defaultString(QStringLiteral("SavedTableSortingKey")), QStringLiteral("displayName"));
    EXPECT_EQ(defaultInt(QStringLiteral("SavedTableSortingAscending")), 0);
    EXPECT_TRUE(first->eventLog().last().endsWith(QStringLiteral("windowWillClosePost")));

    // Nothing is torn down while it is hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(firstWindow);
    ASSERT_TRUE(first);

    delegate->openMainWindow(QString());
    EXPECT_EQ(delegate->mainWindow, firstWindow);
    EXPECT_EQ(delegate->mainWindowController, first);
    EXPECT_TRUE(firstWindow->isVisible());
    EXPECT_TRUE(engine->isMainWindowShowing());
    EXPECT_EQ(first->searchField->text(), QStringLiteral("a"));
    ASSERT_TRUE(first->selectedAppInfo());
    EXPECT_EQ(first->selectedAppInfo()->filesystemName(), QStringLiteral("Beta"));
    EXPECT_EQ(first->sortKey(), QStringLiteral("displayName"));
    const QStringList log = first->eventLog();
    EXPECT_EQ(std::count_if(log.cbegin(), log.cend(), [](const QString &e) { return e.endsWith(QStringLiteral("awakeFromNib")); }), 1);
    EXPECT_TRUE(std::any_of(log.cbegin(), log.cend(), [](const QString &e) { return e.endsWith(QStringLiteral("windowWillClosePost")); }));
    // The preset menu follows the presets again.
    EXPECT_TRUE(first->filterPresetShowMenu->isBound());

    // A change only a scan can apply is applied when the window closes.
    delegate->settingsDirty = true;
    EngineTests::NotificationRecorder scans(engine.get());
    frame()->close();
    EXPECT_FALSE(delegate->settingsDirty);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return scans.count(VelkoraScanDidFinishNotification) == 1; }, 20000));
}

// The window's colour lies under all of it, the tool bar included, follows its
// size and its palette; the box of update buttons is one group for a screen reader.
TEST_F(WindowCommands, TheWindowsGroundLiesUnderItsToolBar)
{
    delegate->openMainWindow(QString());
    MainWindowFrame *window = frame();
    ASSERT_TRUE(window);
    CustomBackgroundView *ground = window->ground() ? window->ground()->backgroundView() : nullptr;
    ASSERT_NE(ground, nullptr);
    EXPECT_EQ(ground->parentWidget(), window);
    EXPECT_EQ(window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).value(0), ground);   // the lowest
    EXPECT_EQ(ground->geometry(), window->rect());
    EXPECT_TRUE(window->toolbar()->geometry().intersects(ground->geometry()));
    window->resize(window->width() + 40, window->height() + 30);
    EXPECT_EQ(ground->geometry(), window->rect());
    EXPECT_EQ(ground->backgroundColor(), window->palette().color(QPalette::Window));
    window->setPalette(TestSupport::ScopedPalette::palette(TestSupport::ScopedPalette::Dark));
    EXPECT_EQ(ground->backgroundColor(), TestSupport::ScopedPalette::palette(TestSupport::ScopedPalette::Dark).color(QPalette::Window));

    QAccessibleInterface *box = QAccessible::queryAccessibleInterface(delegate->mainWindowController->box);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->role(), QAccessible::Grouping);
    EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("Update Buttons"));
}

TEST(AppDelegatePaths, OnlyTheUsersApplicationsFolderAndExistingPathsAreNotRed)
{
    const QColor red(255, 59, 48);
    const QString existing = TestSupport::makeTempDir(QStringLiteral("folder"));
    EXPECT_NE(AppDelegate::pathTextColor(QStringLiteral("Application"), QStringLiteral("~/Applications/")), red);
    EXPECT_NE(AppDelegate::pathTextColor(QStringLiteral("Application"), existing), red);
    EXPECT_EQ(AppDelegate::pathTextColor(QStringLiteral("Application"), QStringLiteral("~/Other/")), red);
    EXPECT_EQ(AppDelegate::pathTextColor(QStringLiteral("Application"), existing + QStringLiteral("/gone")), red);
    EXPECT_NE(AppDelegate::pathTextColor(QStringLiteral("Kind"), QStringLiteral("~/Other/")), red);
}

// The program's settings view edits its lists through the Apps view's
// controller and changes the list's looks: an excluded folder removed there is
// gone from the setting, a font and a colour chosen there reach the table.
TEST_F(WindowCommands, TheSettingsViewsListsAndLooksReachTheAppsView)
{
    const QStringList keys{QStringLiteral("IgnoreFolders"), QStringLiteral("Column3FontName"), QStringLiteral("GrayColor")};
    for (const QString &key : keys) removeDefault(key);
    setDefaultArray(QStringLiteral("IgnoreFolders"), {QStringLiteral("/Applications/Old"), QStringLiteral("/Applications/Games")});
    delegate->openPreferencesWindow();
    auto *settings = qobject_cast<SettingsView *>(delegate->settingsView.data());
    ASSERT_TRUE(settings);
    settings->settingsTabView()->setCurrentIndex(1);
    QListWidget *excluded = settings->folderList(MainWindow::ExcludedFoldersList);
    ASSERT_EQ(excluded->count(), 2);
    excluded->setCurrentRow(0);
    settings->findChild<QPushButton *>(QStringLiteral("removeFolderButton1"))->click();
    EXPECT_EQ(defaultArray(QStringLiteral("IgnoreFolders")), QVariantList{QStringLiteral("/Applications/Games")});
    EXPECT_TRUE(delegate->settingsDirty);

    QSignalSpy built(settings, &SettingsView::fontListBuilt);
    settings->settingsTabView()->setCurrentIndex(4);
    ASSERT_TRUE(built.wait(10000));
    QComboBox *third = settings->fontPopupButton(3);
    const QString face = settings->fontList().last();
    third->setCurrentIndex(third->findText(face));
    emit third->activated(third->currentIndex());
    EXPECT_EQ(delegate->mainWindowController->model()->looks().column3Font.family(), face);
    settings->setListColor(QStringLiteral("GrayColor"), QColor(10, 20, 30));
    EXPECT_EQ(delegate->mainWindowController->model()->looks().grayColor.name(), QStringLiteral("#0a141e"));

    // A badge check box changes what the list's cells draw, without a restart.
    auto *showBadges = settings->findChild<QCheckBox *>(QStringLiteral("DisplayAppBadges"));
    ASSERT_TRUE(showBadges);
    const bool shown = delegate->mainWindowController->model()->looks().badges.displayAppBadges;
    showBadges->click();
    EXPECT_EQ(delegate->mainWindowController->model()->looks().badges.displayAppBadges, !shown);
    showBadges->click();
    EXPECT_EQ(delegate->mainWindowController->model()->looks().badges.displayAppBadges, shown);
    removeDefault(QStringLiteral("DisplayAppBadges"));
    for (const QString &key : keys) removeDefault(key);
}

// The summary line's link to the ignored applications opens their window, which
// scans them at once.
TEST_F(WindowCommands, TheSummaryLinkOpensTheIgnoredAppsWindow)
{
    delegate->openMainWindow(QString());
    ASSERT_TRUE(delegate->mainWindowController);
    EXPECT_TRUE(delegate->mainWindowController->textViewClickedOnLink(QStringLiteral("LinkTokenShowIgnoredApps")));
    auto *window = qobject_cast<IgnoredAppsWindowHelper *>(delegate->ignoredAppWindow.data());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return !window->isScanning(); }, 20000));
}

// ---- The settings view's parts the delegate wires

namespace {

class SettingsWiring : public WindowCommands {
protected:
    void SetUp() override
    {
        WindowCommands::SetUp();
        if (IsSkipped()) return;
        for (const QString &key : keys()) removeDefault(key);
        // The bundle's pictures, which the program finds among its resources.
        TestSupport::useBundleImages();
        // The status item and its visibility manager, as the start-up makes them
        // before any main window.
        delegate->buildStatusMenu();
        delegate->setupStatusItem();
        delegate->openPreferencesWindow();
        settings = qobject_cast<SettingsView *>(delegate->settingsView.data());
        ASSERT_TRUE(settings);
    }
    void TearDown() override
    {
        if (!IsSkipped())
            for (const QString &key : keys()) removeDefault(key);
        WindowCommands::TearDown();
    }
    static QStringList keys()
    {
        return {QStringLiteral("FoldersToScan"), QStringLiteral("IgnoreFolders"), QStringLiteral("AllowErrorreports"),
                QStringLiteral("DockIconStyle"), QStringLiteral("QZVisibilityManagerValue"),
                QStringLiteral("QZVisibilityManagerOptionValue")};
    }
    QPointer<SettingsView> settings;
};

} // namespace

// In the settings' folder lists a path that does not exist is red: "~/Applications/"
// never, other paths written with "~" always (they are not expanded); the Mac's
// locations are looked for below the Mac root.
TEST_F(SettingsWiring, MissingFoldersAreRedInTheLists)
{
    QDir().mkpath(Platform::macPath(QStringLiteral("/Applications/Tools")));
    setDefaultArray(QStringLiteral("FoldersToScan"), {QStringLiteral("/Applications/"), QStringLiteral("~/Applications/"),
                                                      QStringLiteral("/Gone/"), QStringLiteral("~/Other/")});
    setDefaultArray(QStringLiteral("IgnoreFolders"), {QStringLiteral("/Applications/Tools"), QStringLiteral("/Applications/Old")});
    settings->settingsTabView()->setCurrentIndex(1);
    const QColor red(255, 59, 48);
    const auto colourOf = [](QListWidget *list, const QString &entry) {
        const QList<QListWidgetItem *> items = list->findItems(entry, Qt::MatchExactly);
        return items.size() == 1 ? items.first()->foreground().color() : QColor();
    };
    QListWidget *scanned = settings->folderList(MainWindow::FoldersToScanList);
    EXPECT_NE(colourOf(scanned, QStringLiteral("/Applications/")), red);
    EXPECT_NE(colourOf(scanned, QStringLiteral("~/Applications/")), red);
    EXPECT_EQ(colourOf(scanned, QStringLiteral("/Gone/")), red);
    EXPECT_EQ(colourOf(scanned, QStringLiteral("~/Other/")), red);
    QListWidget *excluded = settings->folderList(MainWindow::ExcludedFoldersList);
    EXPECT_NE(colourOf(excluded, QStringLiteral("/Applications/Tools")), red);
    EXPECT_EQ(colourOf(excluded, QStringLiteral("/Applications/Old")), red);
    settings->resize(840, 640);
    EXPECT_FALSE(TestSupport::isBlank(TestSupport::saveScreenshot(settings, QStringLiteral("settings_scanning_tab_missing_folder"))));
}

// The explanations of what is sent and of the tracking options have their links;
// following one (from the keyboard) opens its page on the product website.
TEST_F(SettingsWiring, TheExplanationsLinksOpenTheirPages)
{
    TestSupport::OpenedURLs opened;
    settings->resize(840, 640);
    settings->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    struct Case {
        const char *view;
        const char *tab;
        const char *linkText;
        const char *page;
    };
    const Case cases[] = {
        {"infoSendFailureRepoTextView", "settingsGeneralTab", "privacy-policy", "/privacy_policy.html"},
        {"infoUploadAppVersionTextView", "settingsGeneralTab", "privacy-policy", "/privacy_policy.html"},
        {"noteUploadAppVersionTextView", "settingsGeneralTab", "FAQ entry", "/velkora/faq.html#COMPANYINTERNAL"},
        {"infoAlternativeBranchTrackingTextView", "settingsAppearanceTab", "few apps",
         "/velkora/list_of_apps_with_multiple_supported_branches.html"},
    };
    for (const Case &c : cases) {
        QLabel *text = settings->informationText(QString::fromUtf8(c.view));
        ASSERT_TRUE(text) << c.view;
        settings->settingsTabView()->setCurrentWidget(settings->findChild<QWidget *>(QString::fromUtf8(c.tab)));
        EXPECT_TRUE(text->isVisible()) << c.view;
        EXPECT_TRUE(text->text().contains(QStringLiteral("%1</a>").arg(QString::fromUtf8(c.linkText)))
                    || text->text().contains(QString::fromUtf8(c.linkText))) << c.view;
        // Tab in the text: its link gets the focus; Return follows it.
        text->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(text, Qt::Key_Tab);
        QTest::keyClick(text, Qt::Key_Return);
        const QStringList urls = opened.urls();
        ASSERT_FALSE(urls.isEmpty()) << c.view;
        EXPECT_TRUE(urls.last().endsWith(QString::fromUtf8(c.page))) << c.view << ": " << urls.last().toStdString();
    }
    EXPECT_EQ(opened.urls().size(), 4);
    settings->settingsTabView()->setCurrentIndex(0);
    EXPECT_FALSE(TestSupport::isBlank(TestSupport::saveScreenshot(settings, QStringLiteral("settings_general_tab_explanations"))));
}

// The failure-reports box has the engine read the setting it caches at once.
TEST_F(SettingsWiring, TheFailureReportsBoxReachesTheEngine)
{
    auto *box = settings->findChild<QCheckBox *>(QStringLiteral("allowErrorReportsCheckBox"));
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(engine->cachedDefaultsAllowErrorreports());
    box->click();
    EXPECT_EQ(defaultInt(QStringLiteral("AllowErrorreports")), 0);
    EXPECT_FALSE(engine->cachedDefaultsAllowErrorreports());
    box->click();
    EXPECT_TRUE(engine->cachedDefaultsAllowErrorreports());
}

// The icon style shows at once: the program's icon becomes the round one and back.
TEST_F(SettingsWiring, TheIconStyleChangesTheProgramsIcon)
{
    auto *style = settings->findChild<QComboBox *>(QStringLiteral("dockIconStylePopupButton"));
    ASSERT_TRUE(style);
    EXPECT_EQ(style->currentIndex(), 1);
    const QImage square = marlo::imageNamed(QStringLiteral("AppIcon"));
    const QImage round = marlo::imageNamed(QStringLiteral("AppIconRound"));
    ASSERT_FALSE(square.isNull());
    ASSERT_FALSE(round.isNull());
    EXPECT_FALSE(style->itemIcon(0).isNull());
    style->setCurrentIndex(0);
    emit style->activated(0);
    EXPECT_EQ(defaultInt(QStringLiteral("DockIconStyle")), 0);
    // The windows show it (pictured as the window list would).
    const auto pictureWindowIcon = [](const QString &name) {
        QLabel shown;
        shown.setPixmap(QApplication::windowIcon().pixmap(64, 64));
        return TestSupport::saveScreenshot(&shown, name);
    };
    EXPECT_EQ(Platform::Application::applicationIconImage(), round);
    EXPECT_FALSE(TestSupport::isBlank(pictureWindowIcon(QStringLiteral("window_icon_round"))));
    style->setCurrentIndex(1);
    emit style->activated(1);
    EXPECT_EQ(Platform::Application::applicationIconImage(), square);
    EXPECT_FALSE(TestSupport::isBlank(pictureWindowIcon(QStringLiteral("window_icon_standard"))));
}

// Where the program shows itself is chosen in the General tab and applied at
// once through the visibility manager; the option counts only for the menu bar
// alone, and the tab follows a change made elsewhere.
TEST_F(SettingsWiring, TheGeneralTabChoosesWhereVelkoraShows)
{
    VisibilityManager *manager = delegate->visibilityManager();
    ASSERT_TRUE(manager);
    QComboBox *where = settings->visibilityPopupButton();
    QCheckBox *option = settings->visibilityOptionCheckBox();
    ASSERT_TRUE(where->isEnabled());
    EXPECT_EQ(where->currentIndex(), 1);
    EXPECT_EQ(where->count(), 4);
    EXPECT_FALSE(option->isEnabled());

    where->setCurrentIndex(2);
    emit where->activated(2);
    EXPECT_EQ(manager->visibilitySetting(), 2);
    EXPECT_TRUE(manager->visibleInMenubar());
    EXPECT_EQ(defaultInt(QStringLiteral("QZVisibilityManagerValue")), 2);
    ASSERT_TRUE(option->isEnabled());
    option->click();
    EXPECT_EQ(manager->visibilityOption(), 1);
    EXPECT_EQ(defaultInt(QStringLiteral("QZVisibilityManagerOptionValue")), 1);
    settings->resize(840, 640);
    settings->settingsTabView()->setCurrentIndex(0);
    EXPECT_FALSE(TestSupport::isBlank(TestSupport::saveScreenshot(settings, QStringLiteral("settings_general_tab_visibility"))));

    manager->setVisibilitySetting(3);
    EXPECT_EQ(where->currentIndex(), 3);
    EXPECT_FALSE(option->isEnabled());
    EXPECT_TRUE(option->isChecked());
}
