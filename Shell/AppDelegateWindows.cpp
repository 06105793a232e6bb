// The delegate's window and menu commands: the main window and its four views
// with their window sizes, the documentation and Discover views, the welcome
// wizard, the connection test and the Apple-silicon migration assistant, the two
// maintenance commands, the scan commands of the menus, the main window's
// tear-down, and the menu commands forwarded to the window's controller.
#include "Shell/AppDelegate.h"

#include "DataModel/AppInfo.h"
#include "Engine/Velkora.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Mac/UserNotificationHelper.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Dispatch.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"
#include "Marlolib/Mac/VisibilityManager.h"
#include "Shell/AppleSiliconMigrationAssistantController.h"
#include "Shell/ConnectionTestHelper.h"
#include "Shell/IgnoredAppsWindow.h"
#include "Shell/MainWindowFrame.h"
#include "Shell/RegisteredSettings.h"
#include "Shell/WelcomeWizard.h"
#include "UIHelpers/InfoPanels/AppInfoSheetController.h"
#include "UIHelpers/MainWindow/AppContextMenu.h"
#include "UIHelpers/MainWindow/MainWindow.h"
#include "UIHelpers/MainWindow/Settings/SettingsView.h"
#include "UIHelpers/MainWindow/UpdateProgressPanel.h"
#include "UIHelpers/InfoPanels/WebViews.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPalette>
#include <QListWidget>
#include <QPrintDialog>
#include <QPrinter>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace marlo;

namespace {

// Both sizes are read in toolbarClicked when a switch of view is planned, and written back there
// when the plan says that the size of the view being left is to be kept.
const QString kSavedWindowHeightKey = QStringLiteral("SavedWindowHeight");
const QString kSavedWindowWidthKey = QStringLiteral("SavedWindowWidth");
const QString kNotificationSettingScanAbortedKey = QStringLiteral("NotificationSettingScanAborted");
const QString kUsages3Key = QStringLiteral("Usages3");

const QString kMainWindowName = QStringLiteral("MainWindow");
const QString kOfflineDiscoverPage =
    QStringLiteral("<html><head></head><body>Sorry this functionality is only available when your Mac is online.</body></html>");

// Tells whether a sender is a plain number, as against an object such as a menu item. The stored
// type decides, not whether a conversion would work: the text "3" and a bool are refused, and so
// is an invalid variant. toolbarClicked then keeps its position of -1, and openDocumentationWindow
// keeps tab 0.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// Replaces the delegate's wizard by a new one.
WelcomeWizard *replaceWizard(QPointer<QObject> &field)
{
    // Deleting a null pointer does nothing, so the first call needs no test. The old wizard goes
    // before the new one is made, which keeps two of them from standing side by side. The field is
    // a QPointer and does not own the wizard; closeSecondaryWindows deletes it.
    delete field.data();
    auto *wizard = new WelcomeWizard;
    field = wizard;
    return wizard;
}

} // namespace

// ---- Building the main window

QWidget *AppDelegate::loadMainWindow()
{
    // Builds the frame, its controller and the views, and fills the fields that openMainWindow
    // asserts right after the opening: contextMenu, settingsView, appsView and
    // updateProgressPanel. The frame itself is returned and not stored here, so code run during
    // the set-up must not count on mainWindow being set.
    auto *frame = new MainWindowFrame;
    frame->resize(MainWindowSizing::kFixedWidth + 160, MainWindowSizing::kFixedFrameHeight);
    fitToScreen(frame);
    auto *controller = new MainWindow(m_vk, frame);
    mainWindowController = controller;
    toolbar = frame->toolbar();

    contextMenu = new QMenu(frame);
    contextMenu->setObjectName(QStringLiteral("contextMenu"));
    appsView = controller->loadAppsView(frame);
    // The update-progress sheet is the Apps view's; updates it starts are asked
    // through the program's interaction (this delegate's questions), and a
    // dropped application whose scan failed is explained with the scan-error texts.
    updateProgressPanel = controller->updateProgressPanel.data();
    controller->setScanErrorMessages(m_readableScanErrorMessageDictionary);
    controller->contextMenu = contextMenu;
    if (controller->contextMenuButton) controller->contextMenuButton->setMenu(contextMenu);
    auto *settings = new SettingsView(m_vk);
    settingsView = settings;
    connect(settings, &SettingsView::showIgnoredAppsClicked, this, [this] { openIgnoredAppsWindow(); });
    // A change raises a flag and starts no scan. toolbarClicked runs the rescan when the Apps view
    // is chosen, and mainWindowDidClose when the window closes, so a series of changes costs one
    // rescan instead of one for each change.
    connect(settings, &SettingsView::settingsDirtied, this, [this] { settingsDirty = true; });
    // The controller is the connection's context object, so the connection ends when the
    // controller is destroyed and the captured pointer is not used after that.
    connect(settings, &SettingsView::columnOptionsChanged, controller, [controller] { controller->displayColumnOptionsChanged(true); });
    connect(settings, &SettingsView::doubleClickActionChanged, controller, [controller] { controller->defaultDoubleClickActionChanged(); });
    // The badge choices live in the list's looks: take them up, then redraw.
    connect(settings, &SettingsView::tableReloadRequested, controller, [controller] { controller->displayColumnOptionsChanged(true); });
    connect(settings, &SettingsView::listFontsChanged, controller, [controller] { controller->listFontsChanged(true); });
    connect(settings, &SettingsView::listColorsChanged, controller, [controller] { controller->listColorsChanged(true); });
    // The settings' folder and ignore lists are edited by the Apps view's controller;
    // their paths are coloured by this delegate.
    settings->setFolderListController(controller);
    settings->setPathTextColor(&AppDelegate::pathTextColor);
    settings->setVisibilityManager(m_visibilityManager);
    connect(settings, &SettingsView::iconStyleChanged, this, [this] { appIconStyleChanged(); });
    connect(settings, &SettingsView::privacyOptionsChanged, this, [this] { privacyOptionsChanged(); });
    connect(settings, &SettingsView::selfUpdateCheckRequested, this, [this] { checkForUpdatesAction(nullptr); });
    // The scan indicator is drawn in two places. The ignored-applications window may not exist at
    // this moment; the cast of a null pointer gives null and that half is skipped.
    connect(settings, &SettingsView::scanIndicatorChanged, this, [this, controller] {
        controller->scanArrowsChanged();
        if (auto *ignored = qobject_cast<IgnoredAppsWindowHelper *>(ignoredAppWindow.data())) ignored->scanArrowsChanged();
    });
    // The order matters: the Apps view is put in last and is therefore the one the new window
    // starts with.
    for (QWidget *view : {settingsView.data(), appsView.data()}) frame->setContentView(view);

    connect(frame, &MainWindowFrame::toolbarItemChosen, this, [this](int position) { toolbarClicked(position); });
    // The guarded pointer turns null if the frame is destroyed before the signal is handled;
    // windowWillClose returns at once on null.
    QPointer<MainWindowFrame> closing(frame);
    connect(frame, &MainWindowFrame::windowWillClose, this, [this, closing] { windowWillClose(closing); });
    connect(controller, &MainWindow::selectionStateChanged, this, &AppDelegate::followSelection);
    // The information sheet's "Manage" goes to the settings' ignore tab.
    if (AppInfoSheetController *sheets = controller->infoSheets())
        sheets->openSettingsWithIgnoreTab = [this] { openSettingsViewWithIgnoreTab(); };
    // What the per-application actions ask of the delegate: a rescan once the
    // window closes or shows its apps again, the ignored-applications window.
    connect(controller, &MainWindow::settingsNeedRescan, this, [this] { settingsDirty = true; });
    // Links arrive as tokens. The one compared here is acted on; a different token passes without
    // effect in this handler.
    connect(controller, &MainWindow::linkClicked, this, [this](const QString &token) {
        if (token == QLatin1String("LinkTokenShowIgnoredApps")) openIgnoredAppsWindow();
    });
    connect(controller, &MainWindow::discoverSearchRequested, this, [this](const QString &name) { openDiscoverSearchForApp(name); });
    connect(controller, &MainWindow::discoverSiteRequested, this, [this](const QString &url) { openDiscoverSite(url); });
    // The menu is built before the controller and the settings are set up, so a selection signal
    // sent during that set-up would already find the App menu's items to enable or disable.
    buildMainMenu(frame);
    controller->awakeFromNib();
    settings->setup();
    return frame;
}

// The window is handed over twice: as a plain widget to the caller, and with its own type in
// m_documentationWindowObject, through which openMainWindow fetches the content view.
QWidget *AppDelegate::loadDocumentationWindow()
{
    auto *window = new DocumentationWindow;
    m_documentationWindowObject = window;
    return window;
}

void AppDelegate::buildMainMenu(MainWindowFrame *frame)
{
    QMenuBar *bar = frame->menuBar();
    // Adds one localized item and ties it to a command that takes no arguments; the block drops
    // the sender it is given. An empty key sets no shortcut. The action is returned so that
    // callers can go on with it, as the Quit item and the App menu do.
    const auto item = [this](QMenu *menu, const QString &title, std::function<void()> command,
                             const QKeySequence &key = QKeySequence()) {
        QAction *action = menu->addAction(localized(title));
        if (!key.isEmpty()) action->setShortcut(key);
        setActionBlock(action, [command = std::move(command)](QObject *) { command(); });
        return action;
    };

    QMenu *application = bar->addMenu(QStringLiteral("Velkora"));
    item(application, QStringLiteral("Settings…"), [this] { openPreferencesWindow(); }, QKeySequence(QStringLiteral("Ctrl+,")));
    application->addSeparator();
    item(application, QStringLiteral("Open Log File"), [this] { menuOpenLogfile(); });
    item(application, QStringLiteral("Clear Cache…"), [this] { clearCache(); });
    item(application, QStringLiteral("Factory Reset…"), [this] { factoryReset(); });
    application->addSeparator();
    // The command given here is a placeholder that does nothing. The block set on the next line
    // does the work, because terminate wants the sender, which commands added through the helper
    // do not receive.
    QAction *quit = item(application, QStringLiteral("Quit Velkora"), [] {}, QKeySequence::Quit);
    setActionBlock(quit, [this](QObject *sender) { terminate(sender); });

    QMenu *edit = bar->addMenu(localized(QStringLiteral("Edit")));
    item(edit, QStringLiteral("Copy"), [this] { copy(); }, QKeySequence::Copy);

    QMenu *view = bar->addMenu(localized(QStringLiteral("View")));
    item(view, QStringLiteral("Show All Apps"), [this] { menuShowAllApps(); }, QKeySequence(QStringLiteral("Ctrl+1")));
    item(view, QStringLiteral("Show Outdated Apps"), [this] { menuShowOutdatedApps(); }, QKeySequence(QStringLiteral("Ctrl+2")));
    view->addSeparator();
    item(view, QStringLiteral("No Filter"), [this] { menuFilterShowAllApps(); });
    item(view, QStringLiteral("Hide App Store Apps"), [this] { menuFilterHideMASApps(); });
    item(view, QStringLiteral("Hide Unupdatable Apps"), [this] { menuFilterHideUnapdateableApps(); });
    item(view, QStringLiteral("Custom Filter…"), [this] { menuFilterCustom(); });
    auto *presets = new QZBindableMenu(view);
    presets->setObjectName(QStringLiteral("filterPresetMenu"));
    presets->setTitle(localized(QStringLiteral("Filter Presets")));
    QAction *presetsItem = view->addMenu(presets);
    // The sender is the entry that was chosen. Its title names the preset, and the flag says
    // whether the entry carries a submenu, so that the controller can tell a preset from a group
    // of them. A sender that is not an action is ignored.
    setActionBlock(presetsItem, [this](QObject *sender) {
        auto *chosen = qobject_cast<QAction *>(sender);
        if (chosen) menuFilterPreset(QZBindableMenu::titleOf(chosen), chosen->menu() != nullptr);
    });
    // The field is set before setupFilterPresets runs, so that the set-up can find the menu
    // through it.
    filterPresetMenu = presets;
    setupFilterPresets();

    // The selected applications' commands, forwarded to the window's controller.
    const auto forward = [this](void (MainWindow::*command)()) {
        return [this, command] {
            if (mainWindowController) (mainWindowController.data()->*command)();
        };
    };
    QMenu *apps = bar->addMenu(localized(QStringLiteral("App")));
    apps->setObjectName(QStringLiteral("appMenu"));
    // The commands on the selected application are offered only as the
    // selection allows (with their shortcuts): an update for a selected record
    // that has one, a new installation for one that is up to date and can be
    // updated here, the others for any selected record.
    m_appMenuItems.clear();
    // Stores the address of the flag, not its value, and updateAppMenuItems reads through it
    // later. The flag must therefore be a field that lives as long as the list. A plain bool must
    // not be passed: it would convert to a temporary atomic, and the stored address would dangle.
    const auto follows = [this](QAction *action, const std::atomic<bool> &allowed) {
        action->setEnabled(allowed);
        m_appMenuItems.append({action, &allowed});
    };
    follows(item(apps, QStringLiteral("Update App"), forward(&MainWindow::menuUpdateApp), AppContextMenu::updateAppShortcut()),
            updateSelectedApp);
    follows(item(apps, QStringLiteral("Reinstall App"), [this] {
        if (mainWindowController) mainWindowController->menuReinstallApp();
    }), canReinstallSelectedApp);
    follows(item(apps, QStringLiteral("Show App Information"), forward(&MainWindow::menuOpenAppInfo), AppContextMenu::showAppInfoShortcut()),
            appSelected);
    follows(item(apps, QStringLiteral("Open App Menu"), forward(&MainWindow::menuOpenAppMenu)), appSelected);
    follows(item(apps, QStringLiteral("Double-Click Action"), forward(&MainWindow::menuDoubleclickApp), QKeySequence(QStringLiteral("Ctrl+Return"))),
            appSelected);
    apps->addSeparator();
    follows(item(apps, QStringLiteral("Update by Launching the App"), forward(&MainWindow::menuUpdateByLaunchingApp)), appSelected);
    follows(item(apps, QStringLiteral("Update by Opening the Homepage"), forward(&MainWindow::menuUpdateByOpeningHomepage)), appSelected);
    follows(item(apps, QStringLiteral("Update by Launching the Updater"), forward(&MainWindow::menuUpdateByLaunchingUpdater)), appSelected);
    follows(item(apps, QStringLiteral("Update Manually…"), forward(&MainWindow::menuUpdateByManualUpdate)), appSelected);
    follows(item(apps, QStringLiteral("Set Finder Comments…"), forward(&MainWindow::menuSetFinderComments)), appSelected);
    apps->addSeparator();
    item(apps, QStringLiteral("Print App List…"), [this] { menuPrint(); }, QKeySequence::Print);
    item(apps, QStringLiteral("Update All and Shut Down…"), [this] {
        if (mainWindowController) mainWindowController->menuAutoUpdateAndShutdown();
    });
    item(apps, QStringLiteral("Show Window Event Log"), [this] { openEventLogWindow(); });

    QMenu *scan = bar->addMenu(localized(QStringLiteral("Scan")));
    item(scan, QStringLiteral("Scan for Updates"), [this] { forceRescanClicked(); }, QKeySequence(QStringLiteral("Ctrl+R")));
    item(scan, QStringLiteral("Abort Scan"), [this] { abortScan(); });

    QMenu *help = bar->addMenu(localized(QStringLiteral("Help")));
    help->setObjectName(QStringLiteral("helpMenu"));
    item(help, QStringLiteral("Documentation"), [this] { openDocumentationWindow(); });
    // The Discover view by the item's tag (the window's controller decides).
    const auto discover = [this](int tag) {
        return [this, tag] {
            if (mainWindowController) mainWindowController->menuDiscoverSearchForApp(tag);
        };
    };
    item(help, QStringLiteral("Discover Apps"), discover(1));
    item(help, QStringLiteral("Search for App…"), discover(0));
    item(help, QStringLiteral("Most Popular Apps"), discover(2));
    help->addSeparator();
    item(help, QStringLiteral("Welcome Wizard…"), [this] { menuWelcomeWizard(); });
    item(help, QStringLiteral("Connection Test…"), [this] { connectionTest(); });
    item(help, QStringLiteral("Apple Silicon Migration Assistant…"), [this] { openSiliconMigrationAssistantWindow(); });
    // The program's own mails and pages, each named by its item's tag: the
    // support request, the beta-versions mail, the website and the store page
    // (shown only when the bundle names one).
    help->addSeparator();
    // One row per item: the title shown, the tag by which openURL tells the items apart, and the
    // object name under which the action can be found. The titles are read as UTF-8 because the
    // ellipsis is not ASCII; the names are plain ASCII.
    const struct {
        const char *title;
        int tag;
        const char *name;
    } pages[] = {{"Contact Support…", 1, "supportRequestItem"},
                 {"Test Beta Versions…", 2, "betaVersionsItem"},
                 {"Velkora Website", 3, "websiteItem"},
                 {"Velkora in the App Store", 4, "storePageItem"}};
    for (const auto &page : pages) {
        QAction *action = help->addAction(localized(QString::fromUtf8(page.title)));
        action->setObjectName(QString::fromLatin1(page.name));
        setTag(action, page.tag);
        setActionBlock(action, [this](QObject *sender) { openURL(sender); });
        // A missing key and a value that is not a string both hide the item.
        if (page.tag == 4)
            action->setVisible(Platform::Bundle::main()->objectForInfoDictionaryKey(QStringLiteral("StoreProductPage")).typeId()
                               == QMetaType::QString);
    }
}

// ---- Opening the main window and switching its views

void AppDelegate::openMainWindow(const QVariant &sender)
{
    xq_log_level(3, "Info: OpenMainWindow");
    if (m_visibilityManager) m_visibilityManager->handleWindowOpened();
    // A window closed before shows again as it was, without a new set-up.
    const bool closedBefore = mainWindow && !mainWindow->isVisible();
    // The test was made before openWindow, which shows the window and would change the answer. On
    // the first opening mainWindow is still null, so this block is skipped and loadMainWindow does
    // the set-up.
    if (closedBefore) {
        if (mainWindowController) mainWindowController->windowWillShow();
        // mainWindowDidClose unbinds the preset menu, so it has to be set up again before the
        // window is shown.
        setupFilterPresets();
    }
    openWindow(mainWindow, kMainWindowName);
    updateAppIconBadging();

    XQ_ASSERT(contextMenu);
    XQ_ASSERT(settingsView);
    XQ_ASSERT(appsView);
    XQ_ASSERT(updateProgressPanel);
    XQ_ASSERT(!QZHostInformation::isRunningTranslocatedOrReadonly());

    // The documentation view is loaded at the first opening, before a view is chosen, because
    // toolbarClicked refuses to switch while documentationView is missing. If the load fails the
    // user is told and the process ends with exit code 1.
    if (!documentationWindow) {
        documentationWindow = loadDocumentationWindow();
        if (!documentationWindow) {
            alert(xq ? xq->appName() : QStringLiteral("Velkora"),
                  QStringLiteral("The user interface failed to load. This is a fatal error. Please relaunch Velkora and reboot if the error persists"),
                  localized(QStringLiteral("Quit")), QString(), QString());
            Marlolib::exitNow(1);
        }
        documentationView = m_documentationWindowObject ? m_documentationWindowObject->contentView() : nullptr;
        XQ_ASSERT(documentationView);
        // A sender means that the user asked for the window as such, and it then starts in the
        // Apps view. Callers without a sender, such as openPreferencesWindow, pick their view
        // themselves right after this call. A window that was already visible keeps the view it
        // shows.
        if (sender.isValid()) toolbarClicked(int(MainWindowSizing::Apps));
    } else if (closedBefore && sender.isValid()) {
        toolbarClicked(int(MainWindowSizing::Apps));
    }

    increaseUsagesBy(1, 10, 20,
                     makeLocalizedString("You have now used Velkora more than 20 times, successfully updating %li apps.",
                                         defaultInt(kUsages3Key)),
                     true, false);
    forceUpdateCheck();

    // A record's sheet asked for from elsewhere.
    if (sender.metaType() == QMetaType::fromType<AppSheetRequest>() && mainWindowController) {
        // The type is compared exactly, so a menu item or a number as sender does not come here.
        // This step stands at the end because the controller may not exist before openWindow has
        // run.
        const AppSheetRequest request = sender.value<AppSheetRequest>();
        if (request.information) mainWindowController->openAppInfo(request.app);
        else mainWindowController->openAppFeedback(request.app);
    }
}

void AppDelegate::openPreferencesWindow(const QVariant &)
{
    XQ_ASSERT_MAIN_THREAD();
    // The window has to be opened first: toolbarClicked needs the frame and its views, and without
    // them it reports a failed assertion and switches nothing.
    openMainWindow();
    toolbarClicked(int(MainWindowSizing::Settings));
}

void AppDelegate::openSettingsViewWithIgnoreTab()
{
    // Does not open the main window but expects it to be there. The tab widget is looked up after
    // the switch, because it is searched for in whatever the frame then shows. Indexes start at 0,
    // so 3 is the fourth tab.
    toolbarClicked(int(MainWindowSizing::Settings));
    auto *frame = qobject_cast<MainWindowFrame *>(mainWindow.data());
    QWidget *content = frame ? frame->contentView() : nullptr;
    if (auto *tabs = content ? viewWithClass<QTabWidget>(content) : nullptr) tabs->setCurrentIndex(3);
}

void AppDelegate::openDocumentationWindow(const QVariant &sender)
{
    openMainWindow();
    toolbarClicked(int(MainWindowSizing::Documentation));
    // The tab comes from the sender: an object gives its tag, a number counts as it is, and
    // anything else leaves 0, the first tab. A menu item tagged 2, for example, opens the third
    // tab.
    qint64 tab = 0;
    if (sender.canConvert<QObject *>() && sender.value<QObject *>()) tab = marlo::tag(sender.value<QObject *>());
    else if (isNumber(sender)) tab = sender.toLongLong();
    // The Documentation view is already showing at this point, so a negative tab opens it and
    // leaves its current tab alone.
    if (tab < 0 || !documentationView) return;
    if (auto *tabs = viewWithClass<QTabWidget>(documentationView)) tabs->setCurrentIndex(int(tab));
}

// The path has no leading slash and is resolved against the folder of the website's address, while
// the path in discoverSearchURL starts with one and is resolved from the root of the host.
QUrl AppDelegate::discoverStartURL() { return AppInfo::productWebsiteURL().resolved(QUrl(QStringLiteral("app_updates/discover.html"))); }

// Builds the search address for an application's name. "A&B + C" is first encoded as
// "A%26B%20%2B%20C" and then becomes "A%26B+%2B+C". The encoding has to come before the
// replacement, or the new "+" signs would be encoded too. A name that contains the text "%20" is
// not harmed, since its percent sign has already become "%25".
QUrl AppDelegate::discoverSearchURL(const QString &appName)
{
    // Blanks become "+"; every other character that means something in a query
    // ("&", "=", "+", "#") stands for itself.
    const QString text = QString::fromLatin1(QUrl::toPercentEncoding(appName)).replace(QStringLiteral("%20"), QStringLiteral("+"));
    QUrl url = AppInfo::productWebsiteURL().resolved(QUrl(QStringLiteral("/app_updates/search.html")));
    // The text is percent-encoded already, so it is handed over in strict mode, which takes it as
    // finished and does not try to mend it.
    url.setQuery(QStringLiteral("q=") + text, QUrl::StrictMode);
    return url;
}

void AppDelegate::openDiscoverSite(const QString &url)
{
    // The switch comes first because it creates the Discover view when it is needed for the first
    // time. It may also start loading the start page, which the address below then replaces. An
    // empty address leaves the view with what the switch has loaded.
    toolbarClicked(int(MainWindowSizing::Discover));
    if (!url.isEmpty() && discoverView) discoverView->loadURL(QUrl(url));
}

void AppDelegate::openDiscoverSearchForApp(const QString &appName)
{
    toolbarClicked(int(MainWindowSizing::Discover));
    if (discoverView) discoverView->loadURL(discoverSearchURL(appName));
}

// Finds the position from the view the frame is showing, so no separate record has to be kept in
// step. The result is -1 without a window or for a widget that is not in the list.
int AppDelegate::currentToolbarPosition() const
{
    auto *frame = qobject_cast<MainWindowFrame *>(mainWindow.data());
    QWidget *content = frame ? frame->contentView() : nullptr;
    // A null content must be caught here: indexOf would match it with the empty third entry, or
    // with Discover while that view does not exist, and return a valid position.
    if (!content) return -1;
    // The index in this list is the toolbar position, so the order must agree with the constants
    // of MainWindowSizing and with the list in toolbarClicked. The null entry holds the place of
    // position 2, which has no view of its own.
    const QList<QWidget *> views{appsView.data(), discoverView.widget(), nullptr, settingsView.data(), documentationView.data()};
    return int(views.indexOf(content));
}

// Takes the state of the selection and narrows it by the view on show. With an updatable
// application selected and the Settings view open, the three flags become false; the switch back
// to the Apps view publishes the selection again and restores them.
void AppDelegate::followSelection(bool selected, bool updatable, bool reinstallable)
{
    // A selection the window does not show is not the user's to act on.
    const bool shown = currentToolbarPosition() == MainWindowSizing::Apps;
    appSelected = shown && selected;
    updateSelectedApp = shown && updatable;
    canReinstallSelectedApp = shown && reinstallable;
    updateAppMenuItems();
}

void AppDelegate::updateAppMenuItems()
{
    // Carries the flags over to the actions. The loop goes over a const view of the list so that a
    // shared Qt container is not copied just for reading.
    for (const AppMenuItem &item : std::as_const(m_appMenuItems))
        if (item.action) item.action->setEnabled(*item.allowedBy);
}

// The one place where the window changes its view. It works out the position, refuses what it
// cannot show, prepares the view, swaps it in, adapts the window's size and limits, and finally
// tells the controller. The later steps depend on the earlier ones, so their order should be kept.
void AppDelegate::toolbarClicked(const QVariant &sender)
{
    auto *frame = qobject_cast<MainWindowFrame *>(mainWindow.data());
    const QList<QAction *> items = frame ? frame->toolbarItems() : QList<QAction *>();

    // A number is the position; a tool bar item stands at its own.
    qint64 position = -1;
    QObject *senderObject = sender.canConvert<QObject *>() ? sender.value<QObject *>() : nullptr;
    // An object that is not one of the tool bar's actions is not found and gives -1, which the
    // test below refuses.
    if (senderObject) position = items.indexOf(qobject_cast<QAction *>(senderObject));
    else if (isNumber(sender)) position = sender.toLongLong();

    // Everything the switch relies on is checked before anything is changed, so a refused call
    // leaves the window as it was. Discover is not among the conditions since it is created on
    // demand further down. With five items, positions 0 to 4 pass and 5 is refused.
    if (!appsView || !settingsView || !documentationView || !toolbar || !frame || position < 0
        || position >= items.size()) {
        QStringList identifiers;
        for (QAction *item : items) identifiers << item->objectName();
        xq_assert_failed(makeString("%@ %p %p %p %p  %p  %@  %lu < %lu\n\n%@", stringValue(sender),
                                    static_cast<const void *>(appsView.data()), static_cast<const void *>(discoverView.widget()),
                                    static_cast<const void *>(settingsView.data()),
                                    static_cast<const void *>(documentationView.data()),
                                    static_cast<const void *>(toolbar.data()), identifiers, qulonglong(items.size()),
                                    qulonglong(position), xq_call_stack_symbols()));
        return;
    }
    // Has to be read before the new view goes in, since it is taken from the frame's content. The
    // size plan needs to know which view is being left.
    const int current = currentToolbarPosition();

    // The Discover view is created at its first use and kept for later switches. This must happen
    // before the list of views is put together below, or its entry there would still be empty.
    if (position == MainWindowSizing::Discover && !discoverView) {
        DiscoverView *discover = WebViews::makeDiscoverView(frame);
        discover->setVelkoraWebsite(AppInfo::productWebsiteURL().toString());
        discoverView = discover;
    }
    // The start page is loaded when Discover is entered from another view. Choosing Discover again
    // while it is showing keeps the page the user has reached.
    if (position == MainWindowSizing::Discover && QZHostInformation::isOnline() && current != MainWindowSizing::Discover) {
        if (QZHostInformation::isOnline()) {
            discoverView->setAlphaValue(0);
            discoverView->loadURL(discoverStartURL());
        } else {
            discoverView->loadHTMLString(kOfflineDiscoverPage);
        }
    }
    // Settings changed since the last rescan take effect here. While the Mac is offline the flag
    // stays up, and the rescan is made up for at a later switch to the Apps view or when the
    // window closes.
    if (position == MainWindowSizing::Apps && settingsDirty && QZHostInformation::isOnline()) {
        if (m_vk) m_vk->forceDirtyRescan();
        settingsDirty = false;
    }

    const QList<QWidget *> views{appsView.data(), discoverView.widget(), nullptr, settingsView.data(), documentationView.data()};
    // value() gives null for the empty position 2; the content then stays as it is, while the item
    // is still marked as selected.
    if (QWidget *view = views.value(int(position))) frame->setContentView(view);
    frame->setSelectedItemIdentifier(items.at(position)->objectName());

    // The plan receives the geometry of the view being left and the sizes saved so far. Both have
    // to be passed before the lines below overwrite the saved sizes and move the window.
    const MainWindowSizing::Plan plan = MainWindowSizing::planForSwitch(int(position), current, frame->geometry(),
                                                                        defaultInt(kSavedWindowWidthKey),
                                                                        defaultInt(kSavedWindowHeightKey));
    if (plan.storedSize) {
        setDefaultInt(kSavedWindowHeightKey, plan.storedSize->height());
        setDefaultInt(kSavedWindowWidthKey, plan.storedSize->width());
    }
    // The limits are changed before the window is placed; otherwise the limits of the previous
    // view could hold back the new size. A minimum with a width or height of zero or less counts
    // as empty and leaves the limits as they are.
    if (!plan.minimumContentSize.isEmpty()) frame->setContentMinMaxSize(plan.minimumContentSize, plan.maximumContentSize);
    if (plan.frame) placeOnScreen(frame, *plan.frame);

    // Showing the view again changes no tab, so the tab widget sends no signal of its own. The
    // settings are therefore told by hand which tab is about to appear.
    if (position == MainWindowSizing::Settings)
        if (auto *settings = qobject_cast<SettingsView *>(settingsView.data()))
            settings->tabWillBeSelected(settings->settingsTabView()->currentIndex());
    if (mainWindowController) mainWindowController->toolbarItemSelected(int(position));
    // The App menu offers the selection's commands again in the Apps view and
    // none of them in another.
    if (mainWindowController) mainWindowController->publishSelectionState();
    else followSelection(false, false, false);
}

// ---- Secondary windows

QWidget *AppDelegate::loadIgnoredAppsWindow()
{
    // Closing this window just hides it, because deletion on close is switched off, so the same
    // object can be shown again. Changes made in it raise the flag that toolbarClicked and
    // mainWindowDidClose look at.
    auto *window = new IgnoredAppsWindowHelper(m_vk);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(window, &IgnoredAppsWindowHelper::settingsDirtied, this, [this] { settingsDirty = true; });
    return window;
}

void AppDelegate::openIgnoredAppsWindow()
{
    XQ_ASSERT_MAIN_THREAD();
    openWindow(ignoredAppWindow, QStringLiteral("IgnoredAppsWindow"));
    // Each opening lists the ignored applications anew.
    if (auto *window = qobject_cast<IgnoredAppsWindowHelper *>(ignoredAppWindow.data())) window->scanAllIgnoredApps();
}

void AppDelegate::openSiliconMigrationAssistantWindow()
{
    XQ_ASSERT_MAIN_THREAD();
    // The assistant is made at the first request and used again afterwards. Without the engine
    // nothing is created, so a later request can still succeed.
    if (!appleSiliconMigrationAssistantController) {
        if (!m_vk) {
            xq_log_level(3, "Error: the migration assistant needs the engine, which is not there yet");
            return;
        }
        appleSiliconMigrationAssistantController = new AppleSiliconMigrationAssistantController(m_vk);
    }
    // This pointer is the one mainWindowDidClose goes through to close the assistant along with
    // the main window.
    siliconMigrationAssistantWindow = appleSiliconMigrationAssistantController.data();
    appleSiliconMigrationAssistantController->showWindow();
}

void AppDelegate::connectionTest()
{
    XQ_ASSERT_MAIN_THREAD();
    // The helper deletes itself when its window closes, which clears the guarded pointer, so the
    // next request makes a new one. If the window is still open the same helper is brought
    // forward, reset and run again.
    if (!connectionTestHelperInstance) {
        auto *helper = new ConnectionTestHelper(m_vk);
        helper->setAttribute(Qt::WA_DeleteOnClose);
        connectionTestHelperInstance = helper;
    }
    connectionTestWindow = connectionTestHelperInstance.data();
    connectionTestHelperInstance->show();
    activateWindowIgnoringOtherApps(connectionTestHelperInstance);
    connectionTestHelperInstance->reset();
    // The test is queued on the main queue, so this method returns first and the window gets a
    // chance to appear before the test begins. The user may close it in between; the captured
    // guarded pointer is then null and no test is run.
    QPointer<ConnectionTestHelper> helper = connectionTestHelperInstance;
    dispatch_async_main([helper] {
        if (helper) helper->testConnection();
    });
}

void AppDelegate::closeSecondaryWindows()
{
    // Deletes the objects at once instead of asking their windows to close. Those that were not
    // opened are null, for which delete does nothing, and the guarded pointers clear themselves.
    delete welcomeWizardController.data();
    delete connectionTestHelperInstance.data();
    delete appleSiliconMigrationAssistantController.data();
}

// ---- The welcome wizard

void AppDelegate::openWelcomeWizard(const QVariant &)
{
    xq_log_level(3, "Info: OpenWelcomeWizard");
    // Only a window-list presence while the wizard shows.
    if (m_visibilityManager) m_visibilityManager->setVisibilitySetting(1);
    else setDefaultInt(VisibilityManager::kSettingKey, 1);
    WelcomeWizard *wizard = replaceWizard(welcomeWizardController);
    QPointer<AppDelegate> weakSelf(this);
    // Finishing the tour records it first, so that it counts as done whatever the rest of the
    // launch brings, and then carries on with the launch. The guarded pointer covers a delegate
    // that is gone by then.
    wizard->setFinishBlock([weakSelf] {
        setDefaultInt(QStringLiteral("WelcomeAssistantDone"), 1);
        // The second condition is looked at for an administrator only, as "&&" stops at the first
        // false. Without both, the stored choice is left untouched.
        if (QZHostInformation::isUserAdmin() && QZHostInformation::haveAutomationPermissions(true))
            setDefaultInt(kPKGHandlingKey, 1);
        if (weakSelf) weakSelf->applicationDidFinishLaunching();
    });
    // Without the tour there is nothing to run yet: the program ends, and the
    // wizard shows again at the next start.
    wizard->setCloseBlock([] {
        xq_log_level(3, "Info: the welcome wizard was closed before the end of the tour");
        terminateApplication();
    });
}

void AppDelegate::menuWelcomeWizard()
{
    // The program is already running here, so the wizard gets an empty finish block and no close
    // block: finishing it does not repeat the launch, and this method asks for no termination when
    // it is closed. A wizard that is still open is replaced.
    replaceWizard(welcomeWizardController)->setFinishBlock([] {});
}

// ---- Scans

void AppDelegate::abortScan()
{
    XQ_ASSERT_MAIN_THREAD();
    // This sets a request and does not wait for the scan to stop. The notification follows
    // immediately, whether or not a scan was running. The stored setting is cut to its lowest byte
    // to fit the parameter, so 258 would arrive as 2.
    if (m_vk) m_vk->setCurrentScanShouldBeAborted(true);
    UserNotificationHelper::sharedInstance()->displayUserNotification(
        localized(QStringLiteral("Scan Aborted")), localized(QStringLiteral("The current scan has been manually aborted.")),
        quint8(defaultInt(kNotificationSettingScanAbortedKey) & 0xff));
}

void AppDelegate::privacyOptionsChanged()
{
    if (m_vk) m_vk->recacheNSDefaultsCache();
}

// ---- Icon style

void AppDelegate::updateIconStyle(bool force)
{
    // Style 0 puts the round icon on the bundle itself; if that fails, the icon of the running
    // program is changed instead. For another style the bundle is touched only when forced: the
    // null image then takes the custom icon away again. A missing round image ends the method with
    // nothing changed.
    const QString bundlePath = Platform::Bundle::main()->bundlePath();
    if (defaultInt(kDockIconStyleKey) == 0) {
        const QImage round = imageNamed(QStringLiteral("AppIconRound"));
        if (round.isNull()) return;
        if (!Platform::Workspace::sharedWorkspace()->setIcon(round, bundlePath)) Platform::Application::setApplicationIconImage(round);
    } else if (force) {
        Platform::Workspace::sharedWorkspace()->setIcon(QImage(), bundlePath);
    }
}

QImage AppDelegate::iconOfStyle()
{
    return imageNamed(defaultInt(kDockIconStyleKey) == 0 ? QStringLiteral("AppIconRound") : QStringLiteral("AppIcon"));
}

void AppDelegate::showIconOfStyle()
{
    const QImage icon = iconOfStyle();
    if (!icon.isNull()) Platform::Application::setApplicationIconImage(icon);
}

void AppDelegate::appIconStyleChanged()
{
    // The call is forced because a change away from the round icon has to remove the one set on
    // the bundle. showIconOfStyle follows since an icon set on the bundle does not by itself go
    // through the call that changes the running program's icon.
    updateIconStyle(true);
    showIconOfStyle();
}

// ---- Maintenance

void AppDelegate::factoryReset()
{
    const int answer = alert(localized(QStringLiteral("Factory Reset")),
                             localized(QStringLiteral("Are you sure you want to factory reset? If you choose to continue, your all settings will be erased.")),
                             localized(QStringLiteral("Cancel")), localized(QStringLiteral("Reset")), QString());
    // 1001 stands for the second button, here "Reset". With another answer nothing is erased.
    if (answer != 1001) return;
    xq_log_level(3, "Info: factory reset");
    m_didFactoryReset = true;
    if (userDefaults) {
        // keys() returns a list of its own, so settings can be removed while the loop walks
        // through it. The synchronize call after it hands the removal on before the program ends.
        for (const QString &key : userDefaults->persistentDomain().keys()) userDefaults->removeObject(key);
        userDefaults->synchronize();
    }
    const QString support = xq ? xq->suppDir() : QString();
    // Without a support folder the file is skipped, since the path would otherwise begin at the
    // root of the disk. A file that does not exist makes remove return false, which is of no
    // interest here.
    for (const char *name : {"savedAppInfo3.plist", "persistentCache.dict", "config.json.encr"})
        if (!support.isEmpty()) QFile::remove(support + QLatin1Char('/') + QLatin1String(name));
    terminateApplication();
}

void AppDelegate::clearCache()
{
    const int answer = alert(localized(QStringLiteral("Cache Clearing")),
                             localized(QStringLiteral("Are you sure you want to clear the cache? We recommend launching a full scan after clearing the cache.")),
                             localized(QStringLiteral("Cancel")), localized(QStringLiteral("Clear Cache")), QString());
    if (answer != 1001) return;
    // Saving right after clearing writes the empty cache out; otherwise the entries saved earlier
    // would still be there to load at the next start.
    QZPersistentCache::sharedCache()->clear();
    QZPersistentCache::sharedCache()->save();
}

void AppDelegate::menuOpenLogfile()
{
    const QString log = xq ? xq->suppDir() + QStringLiteral("/Velkora.log") : QString();
    if (!log.isEmpty()) Platform::Workspace::sharedWorkspace()->openURL(QUrl::fromLocalFile(log));
}

QColor AppDelegate::pathTextColor(const QString &columnIdentifier, const QString &text)
{
    const QColor normal = QPalette().color(QPalette::WindowText);
    if (columnIdentifier != QLatin1String("Application")) return normal;
    // This path has to be let through before the next test, which refuses whatever begins with "~"
    // and would turn it red.
    if (text == QLatin1String("~/Applications/")) return normal;
    // Tested as written: "~" is not expanded (such a path counts as missing); the
    // Mac's locations lie below the Mac root.
    if (!text.startsWith(QLatin1Char('~')) && QFileInfo::exists(Platform::macPath(text))) return normal;
    return QColor(255, 59, 48);
}

// ---- Closing

void AppDelegate::windowWillClose(QWidget *window)
{
    // Null must be sorted out first: if mainWindow were null as well, the comparison below would
    // hold and the tear-down would run without a window.
    if (!window) return;
    if (window == mainWindow.data()) {
        mainWindowDidClose();
        return;
    }
    if (window == connectionTestWindow.data()) connectionTestWindow = nullptr;
    else if (window == ignoredAppWindow.data()) ignoredAppWindow = nullptr;
}

// Runs when the main window closes, but takes little apart: the controller is told, a pending
// rescan is started, the menus let go of their lists, and the secondary windows are closed.
// openMainWindow undoes the hiding and sets the preset menu up again.
void AppDelegate::mainWindowDidClose()
{
    xq_log_level(3, "Info: windowWillClose:mainWindow");
    if (mainWindowController) mainWindowController->windowWillClose();
    // The last chance in this session of the window to apply changed settings. If the Mac is
    // offline the flag survives the closing and is looked at again when the Apps view is next
    // chosen.
    if (settingsDirty && QZHostInformation::isOnline()) {
        if (m_vk) m_vk->forceDirtyRescan();
        settingsDirty = false;
    }
    XQ_ASSERT(mainWindow);
    XQ_ASSERT(mainWindowController);
    XQ_ASSERT(settingsView);
    XQ_ASSERT(appsView);
    XQ_ASSERT(updateProgressPanel);
    XQ_ASSERT(contextMenu);

    // Menus that follow a list stop following it.
    for (QWidget *view : {settingsView.data(), appsView.data(), updateProgressPanel.data()}) {
        if (!view) continue;
        for (QWidget *part : allSubviews(view))
            if (auto *menu = qobject_cast<QZBindableMenu *>(part)) menu->unbind();
    }
    // The preset menu belongs to the menu bar and not to one of the three views searched above, so
    // it is unbound separately.
    if (filterPresetMenu) filterPresetMenu->unbind();

    // The window is only hidden: it, its views and its controller (with its
    // rows, selection, search and event log) stay for the next opening.
    if (m_visibilityManager) m_visibilityManager->handleWindowClosed();

    // Pointers to windows that were not opened, or have deleted themselves, are null and are
    // skipped. Closing has different effects: the connection test is deleted by it, while the
    // ignored-applications window stays for reuse.
    for (QPointer<QWidget> *secondary : {&siliconMigrationAssistantWindow, &ignoredAppWindow, &connectionTestWindow})
        if (*secondary) (*secondary)->close();
}

// ---- Menu commands forwarded to the main window

void AppDelegate::menuPrint()
{
    if (!mainWindowController) return;
    // The printer lives on this method's stack, so the controller has to be done with it before
    // menuPrint returns and must not keep the pointer. The dialog writes the user's choices into
    // it; if the dialog is cancelled nothing is printed.
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, mainWindow);
    if (dialog.exec() != QDialog::Accepted) return;
    mainWindowController->menuPrint(&printer);
}

void AppDelegate::openEventLogWindow()
{
    if (!mainWindowController) return;
    // Each call makes a new dialog, which deletes itself when closed. It is on the heap because
    // open() returns at once and the dialog outlives this method.
    auto *window = new QDialog(mainWindow);
    window->setObjectName(QStringLiteral("eventLogWindow"));
    window->setWindowTitle(localized(QStringLiteral("Window Event Log")));
    window->setAttribute(Qt::WA_DeleteOnClose);
    // One entry per event, named by its text: a screen reader reads them and
    // moves through them one by one. Copy takes the selected ones, a line each.
    auto *events = new QListWidget(window);
    events->setObjectName(QStringLiteral("eventLogList"));
    events->setAccessibleName(window->windowTitle());
    events->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The events are taken over once. Those that come later appear when the log is opened again.
    events->addItems(mainWindowController->eventLog());
    auto *copy = new QAction(localized(QStringLiteral("Copy")), events);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut works while the list itself has the focus. This keeps it apart from the Copy
    // item of the Edit menu, which has the same keys but goes to the window's controller.
    copy->setShortcutContext(Qt::WidgetShortcut);
    events->addAction(copy);
    connect(copy, &QAction::triggered, events, [events] {
        QString lines;
        // Walking the rows copies the lines in the order of the list, whatever the order in which
        // they were selected. With rows 0 and 2 selected the text is those two lines, each ending
        // in a line break. With no selection the clipboard keeps its content.
        for (int row = 0; row < events->count(); ++row)
            if (events->item(row)->isSelected()) lines += events->item(row)->text() + QLatin1Char('\n');
        if (!lines.isEmpty()) QApplication::clipboard()->setText(lines);
    });
    auto *layout = new QVBoxLayout(window);
    layout->addWidget(events);
    window->resize(520, 360);
    fitToScreen(window);
    window->open();
}

void AppDelegate::copy()
{
    if (mainWindowController) mainWindowController->copy();
}

void AppDelegate::menuShowAllApps()
{
    // The window is opened before the command is passed on, since the controller may not exist
    // until then, and the switch to Apps makes the result visible. menuShowOutdatedApps follows
    // the same steps.
    openMainWindow();
    toolbarClicked(int(MainWindowSizing::Apps));
    if (mainWindowController) mainWindowController->menuShowAllApps();
}

void AppDelegate::menuShowOutdatedApps()
{
    openMainWindow();
    toolbarClicked(int(MainWindowSizing::Apps));
    if (mainWindowController) mainWindowController->menuShowOutdatedApps();
}

void AppDelegate::menuFilterPreset(const QString &presetTitle, bool hasSubmenu)
{
    // Unlike menuShowAllApps, the filter commands from here on neither open the window nor change
    // its view. They act on the controller that is there, even while its window is hidden, and do
    // nothing if there is none.
    if (mainWindowController) mainWindowController->advancedFilterLoadPresetMI(presetTitle, hasSubmenu);
}

void AppDelegate::menuFilterCustom()
{
    if (mainWindowController) mainWindowController->menuFilterCustom();
}

void AppDelegate::menuFilterHideMASApps()
{
    if (mainWindowController) mainWindowController->menuFilterHideMASApps();
}

void AppDelegate::menuFilterHideUnapdateableApps()
{
    if (mainWindowController) mainWindowController->menuFilterHideUnapdateableApps();
}

void AppDelegate::menuFilterShowAllApps()
{
    if (mainWindowController) mainWindowController->menuFilterShowAllApps();
}
