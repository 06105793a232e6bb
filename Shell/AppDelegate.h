// The desktop program's application delegate: it owns the life of Velkora, from
// the registered settings and the launch checks through the start-up sequence
// (engine, status menu, menu-bar item, observers, delayed jobs) to the Quit
// command and the record of a clean exit. Main thread only.
#pragma once

#include "Marlolib/Mac/QZApplicationDelegate.h"
#include "Marlolib/Mac/QZBindableMenu.h"
#include "Marlolib/Mac/VisibilityManager.h"
#include "Platform/NotificationCenter.h"
#include "Platform/ProcessActivity.h"
#include "UIHelpers/InfoPanels/WebViews.h"

#include <QColor>
#include <QMap>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class AppleSiliconMigrationAssistantController;
class ConnectionTestHelper;
class DocumentationWindow;
class AppInfo;
namespace Platform {
class Error;
}
class LoginItemManager;
class MainWindow;
class MainWindowFrame;
class Popover;
class QToolBar;
class Velkora;

// A request from outside the main window for a record's sheet, sent to
// openMainWindow: the information sheet (`information`), else the problem report.
struct AppSheetRequest {
    std::shared_ptr<AppInfo> app;
    bool information = false;
};

class AppDelegate : public QZApplicationDelegate, public SelfUpdaterUserDriverDelegate {
    Q_OBJECT
public:
    // Turns the log file on and registers the default settings. Called once,
    // before the first delegate exists.
    static void initialize();
    // The delegate, once launching has begun; before that nothing (a failed check).
    static AppDelegate *sharedInstance();

    AppDelegate();
    ~AppDelegate() override;

    // The program's life: launching, the event loop, termination. Answers the
    // exit status.
    int run();
    // What a request to quit the program does (the program's termination
    // handler): ends the event loop unless the delegate refuses.
    static void terminationRequested();

    // ---- Launching and terminating -------------------------------------------------

    // Stores the shared instance, fills the engine's system-version globals,
    // claims the program's name on the session bus and, unless another instance
    // runs, looks at how the previous run ended. While another runs, it is asked
    // to reopen, as opening a running program does on the Mac; when it does, this
    // start has handed over and ends (run() answers 0 at once).
    void applicationWillFinishLaunching();
    bool handedOver() const { return m_handedOver; }
    // The launch checks, then the welcome wizard, the refusal to run from a disk
    // image, or the start-up sequence.
    void applicationDidFinishLaunching();
    // The start-up sequence; sets finishedInitializing last.
    void initializeVelkora();
    // The refusal to run from a disk image or a translocated or read-only place.
    void handleTranslocationOrDiskimage();
    // Notices an unclean end of the previous run and reports its crash logs once.
    void debugCodeCrashHandling();
    // The program was opened again while running (a later start handed over):
    // opens the main window once start-up has finished. Answers false.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    enum TerminateReply { TerminateCancel = 0, TerminateNow = 1 };
    // Refused while the engine installs an update.
    TerminateReply applicationShouldTerminate();
    // Records the clean exit and writes the settings (once).
    void applicationWillTerminate();
    // The Quit command of the menus: refused while installing, else asks first.
    void terminate(QObject *sender) override;
    void makeDebugChecks() {}

    // ---- Single steps of launching (each also runs on its own) -----------------------

    // Schedules the refusal of a system older than macOS 13 unless Shift is held;
    // true when it was scheduled.
    bool checkSystemVersion();
    // Schedules the refusal of a second instance; true when another one runs.
    bool checkForOtherInstance();
    // Whether another instance held the program's name when this one last asked.
    bool anotherInstanceRuns() const { return m_anotherInstanceRuns; }
    // Deletes the installer folders listed in "InstallerFoldersToClear" that were
    // created more than 7 days ago, drops the vanished ones, keeps the rest.
    void purgeLeftoverInstallerFolders();
    // Finishes or undoes the bundle swaps an earlier run was stopped in the middle
    // of (not while another instance runs, whose swaps are its own).
    void finishInterruptedUpdates();
    // "SavedTableSortingKey" holding no known column becomes "updateType".
    void resetUnknownTableSortingKey();
    // Turns direct package installation off, with its alert, when Apple events are
    // not permitted or neither administrator rights nor the helper tool are there.
    void checkPackagePermissions();
    // The entry in "LaunchedVersions" and the launch line of the log.
    void recordLaunch();
    // Turns the log file "Velkora.log" in the support folder on.
    static void enableLogFile();
    // The status menu, then the login item and the visibility manager with the
    // menu-bar item.
    void buildStatusMenu();
    void setupStatusItem();
    // The reactions to the engine's scans and updates follow its notifications
    // from now on (AppDelegateReactions.cpp).
    void observeEngine();

    // The message of the refusal to run from a disk image (true) or from a
    // translocated or other read-only place (false).
    static QString translocationMessage(bool fromDiskImage);
    // The seconds until the backup folders are made: 180 while the computer has
    // been up for less than 300 s (or its uptime is unknown, -1), else 5.
    static double backupFolderDelay(double uptime);
    // The crash logs worth reporting (those naming the build, without the known
    // harmless ones) joined by "|||" as Base64 of UTF-8; empty when none.
    static QString crashLogsForReport(const QStringList &crashLogs, int buildNumber);
    // The text of the quit question.
    QString quitQuestionMessage() const;

    // ---- Error texts --------------------------------------------------------------------

    void setupScanErrorMessageDictionary();
    void setupInstallErrorMessageDictionary();
    const QMap<int, QString> &readableScanErrorMessageDictionary() const { return m_readableScanErrorMessageDictionary; }
    const QMap<int, QString> &readableInstallErrorMessageDictionary() const { return m_readableInstallErrorMessageDictionary; }

    // ---- State ----------------------------------------------------------------------------

    Velkora *vk() const { return m_vk; }
    void setVk(Velkora *engine) { m_vk = engine; }
    QMenu *statusItemMenu() const { return m_statusItemMenu.get(); }
    VisibilityManager *visibilityManager() const { return m_visibilityManager; }
    LoginItemManager *loginItemManager() const { return m_loginItemManager.get(); }
    QString version() const { return m_version; }
    QString build() const { return m_build; }
    bool finishedInitializing() const { return m_finishedInitializing; }

    // Outlets and windows that the windows of the shell fill in.
    QPointer<QZBindableMenu> filterPresetMenu;
    QPointer<QMenu> contextMenu;
    QPointer<QWidget> mainWindow, documentationWindow, promotionWindow, ignoredAppWindow,
        siliconMigrationAssistantWindow, connectionTestWindow, dmgTestWindow, updateProgressPanel;
    QPointer<QWidget> settingsView, appsView, documentationView;
    // The Discover view, made the first time it comes into view (it is the
    // first web page the window shows).
    WebViewPointer<DiscoverView> discoverView;
    QPointer<QToolBar> toolbar;
    // The controller of the main window's Apps view while the window exists.
    QPointer<MainWindow> mainWindowController;
    // The menu-bar popover, made once at start-up (none without an engine).
    QPointer<Popover> popover;
    // The welcome wizard while it is shown; its "userChoice" property is read once
    // start-up has run after it.
    QPointer<QObject> welcomeWizardController;
    int newUpdates = 0;
    bool scanRunning = false;
    bool updateRunning = false;
    // A setting that only a scan can apply changed (set by the settings views):
    // returning to the Apps view or closing the main window while online runs
    // the engine's dirty rescan and clears it.
    bool settingsDirty = false;
    // What the main window's selection allows (the menus follow these): the
    // table's selection while the window shows its Apps view, nothing while it
    // shows another view.
    std::atomic<bool> appSelected{false};
    std::atomic<bool> updateSelectedApp{false};
    std::atomic<bool> canReinstallSelectedApp{false};
    // Sets the three from what the table's selection allows, withheld unless the
    // Apps view is shown, and enables the App menu's items by them.
    void followSelection(bool selected, bool updatable, bool reinstallable);
    // Enables each item of the App menu by the one of these it follows.
    void updateAppMenuItems();

    // ---- The main window and the menu commands (AppDelegateWindows.cpp) ----------------

    // Opens and fronts the main window, building it (and its controller) when it
    // does not exist; counts a usage. The sender is nothing, an empty text, the
    // delegate or a record (an AppSheetRequest: the record's information sheet or
    // problem report). A sender switches a newly built window to the Apps view.
    void openMainWindow(const QVariant &sender = QVariant());
    // The main window at its settings view.
    void openPreferencesWindow(const QVariant &sender = QVariant());
    void openSettingsViewWithIgnoreTab();
    // The main window at its documentation view, at the tab the sender names (its
    // tag, else its number; none: the first; a negative one leaves the tab).
    void openDocumentationWindow(const QVariant &sender = QVariant());
    // The Discover view with this address (empty: as it is), or with the product
    // website's search for the application's name.
    void openDiscoverSite(const QString &url);
    void openDiscoverSearchForApp(const QString &appName);
    // Switches the main window to a tool bar position: the sender is the position
    // (a number) or one of the tool bar's items.
    void toolbarClicked(const QVariant &sender);
    // The position of the view the main window shows; -1 when none of the five.
    int currentToolbarPosition() const;
    // The discover view's start page and search page on the product website.
    static QUrl discoverStartURL();
    static QUrl discoverSearchURL(const QString &appName);

    // Secondary windows.
    void openIgnoredAppsWindow();
    // The Apple-silicon migration assistant: made the first time, shown again later.
    void openSiliconMigrationAssistantWindow();
    // The connection test window: every row waits, then the checks run.
    void connectionTest();
    QPointer<ConnectionTestHelper> connectionTestHelperInstance;
    QPointer<AppleSiliconMigrationAssistantController> appleSiliconMigrationAssistantController;
    // Closes the wizard and the secondary windows (when the delegate goes).
    void closeSecondaryWindows();

    // The wizard of the first start: the program shows in the window list only,
    // and when the tour is finished "WelcomeAssistantDone" becomes 1 (and direct
    // package installation is turned on for an administrator) and launching runs
    // again from its beginning. Closing the wizard otherwise ends the program.
    void openWelcomeWizard(const QVariant &sender = QVariant());
    // The welcome wizard again, from a menu: finishing it changes nothing.
    void menuWelcomeWizard();

    // Scans.
    void abortScan();
    // The engine reads the settings it caches again.
    void privacyOptionsChanged();

    // Erases every setting, the saved list, the cache and the configuration file
    // (after asking) and ends the program.
    void factoryReset();
    // Empties the persistent cache (after asking).
    void clearCache();
    // Opens "Velkora.log" with the desktop's application for it.
    void menuOpenLogfile();

    // A window the delegate watches closes: the main window is torn down, the
    // secondary windows are forgotten.
    void windowWillClose(QWidget *window);

    // The colour of a path in the folder tables' "Application" column: the control
    // text colour for "~/Applications/" and existing paths, red otherwise.
    static QColor pathTextColor(const QString &columnIdentifier, const QString &text);

    // Menu commands forwarded to the main window's controller (nothing while the
    // window is closed, except the two "show" commands, which open it first).
    void copy();
    void menuShowAllApps();
    void menuShowOutdatedApps();
    void menuFilterPreset(const QString &presetTitle, bool hasSubmenu = false);
    void menuFilterCustom();
    void menuFilterHideMASApps();
    void menuFilterHideUnapdateableApps();
    void menuFilterShowAllApps();
    // ---- Badges and the status menu (AppDelegateStatus.cpp) -------------------------------

    // The menu-bar icon with the number of pending updates (while the program is
    // in the menu bar), its accessibility value, and the window-list badge (while
    // it shows there). Main thread.
    void updateAppIconBadging();
    // The status menu's header line and its rows of pending updates. Main thread.
    void updateStatusMenu();
    // Inserts one disabled row per record at the index, in the records' order.
    static void _fillMenu(QMenu *menu, const QList<std::shared_ptr<AppInfo>> &updates, int index);
    // The status menu's command "Scan for Updates": a manual scan. Main thread.
    void forceRescanClicked(const QVariant &sender = QVariant());

    // ---- Usage statistics, homepages list, support texts, own updates (AppDelegateServices.cpp)

    // Counts one successful update in the weekly and daily statistics.
    void updateUsageStats();
    // Refreshes "homepages.json" when it is due, then runs again 2 days later.
    // Runs on a background queue; the chain ends with the delegate.
    static void updateHomepagesFromServer();
    // Starts that chain on a background queue after `delay` seconds.
    static void startHomepagesRefresh(double delay);
    // The texts of a support-request mail.
    std::optional<QString> customSupportRequestPreferences() const override;
    std::optional<QString> customSupportRequestText() const override;
    // Asks the own updater for a background check when its last check lies 2 days
    // or more back (or is unknown).
    void forceUpdateCheck();
    static constexpr qint64 kUpdateCheckInterval = 172800;
    bool standardUserDriverShouldHandleShowingScheduledUpdate(bool immediateFocus) override;
    void standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate, QWidget *alertWindow) override;
    // Prints the application list (after the print dialog).
    void menuPrint();
    // A window listing the main window's recent events.
    void openEventLogWindow();

    // ---- The Dock icon's style (AppDelegateWindows.cpp), the version migration --------

    // "DockIconStyle" 0: the round icon "AppIconRound" becomes the bundle's
    // custom icon (or, where that fails, the running program's); otherwise, with
    // `force`, the bundle's custom icon goes.
    void updateIconStyle(bool force);
    // The settings' icon style changed: the bundle's icon follows, and the running
    // program shows "AppIconRound" (style 0) or "AppIcon" at once.
    void appIconStyleChanged();
    // The icon of the chosen style, and the running program showing it (its
    // windows and window-list entry; a Mac's Dock shows the bundle's icon).
    static QImage iconOfStyle();
    static void showIconOfStyle();
    void performVersionUpgrade();

protected:
    // Reactions to the engine (observed from start-up on).
    virtual void scanDidBegin(const Platform::Notification &notification);
    virtual void scanDidStopScanningApp(const Platform::Notification &notification);
    virtual void scanDidFinish(const Platform::Notification &notification);
    virtual void updateDidBegin();
    virtual void updateDidStopUpdatingApp(const Platform::Notification &notification);
    virtual void updateDidFinish(const Platform::Notification &notification);

private:
    // The report of one failed update (AppDelegateReactions.cpp).
    void handleFailedUpdate(const Platform::Error &error, const std::shared_ptr<AppInfo> &oldRecord);
    void observe(const QString &name, const void *object, Platform::NotificationCenter::Handler handler);
    void scheduleLaunchProblem(const QString &message);
    void applyFirstStart();
    static void reportUncleanTermination(const QString &crashLogListDescription);
    // Ends the homepages refresh chain that a delegate started.
    static void endHomepagesRefresh();
    // Claims the program's name on the session bus and then serves the reopen
    // requests of later starts; false while another instance holds it.
    bool claimInstanceName();

    // The preset menu follows the filter presets (once the main window gave it).
    void setupFilterPresets();
    // The sleep and wake records, from launch on.
    void startSleepRecords();
    // Both backup folders (a failure to create a default one ends the program).
    void createBackupFolders();
    // The menu-bar popover (AppDelegatePopover.cpp); none without an engine.
    QWidget *makeStatusItemPopover();
    // After a window opened from the popover in menu-bar-only mode: the program
    // takes the focus again so the menu bar follows it (once per run).
    void fixupInaccessibleMenubar();
    // Builds the main window, its views and its controller (the delegate's
    // outlets), and the documentation window.
    QWidget *loadMainWindow();
    QWidget *loadDocumentationWindow();
    QWidget *loadIgnoredAppsWindow();
    void buildMainMenu(MainWindowFrame *frame);
    void mainWindowDidClose();
    void startCommandLineListener();

    Velkora *m_vk = nullptr;
    std::unique_ptr<QMenu> m_statusItemMenu;
    QPointer<VisibilityManager> m_visibilityManager;
    std::unique_ptr<LoginItemManager> m_loginItemManager;
    QMap<int, QString> m_readableScanErrorMessageDictionary;
    QMap<int, QString> m_readableInstallErrorMessageDictionary;
    QString m_version;
    QString m_build;
    bool m_finishedInitializing = false;
    bool m_didRecordTermination = false;
    bool m_didFactoryReset = false;
    bool m_anotherInstanceRuns = false;
    bool m_handedOver = false;
    bool m_servesReopen = false;
    bool m_didFixupMenubar = false;
    std::vector<Platform::NotificationCenter::Token> m_observers;
    QPointer<DocumentationWindow> m_documentationWindowObject;
    // The App menu's items that follow the selection, each with what it follows.
    struct AppMenuItem {
        QPointer<QAction> action;
        const std::atomic<bool> *allowedBy;
    };
    QList<AppMenuItem> m_appMenuItems;
    // Keep the computer awake while a scan or a batch of updates runs.
    std::unique_ptr<Platform::ProcessActivity> m_scanActivity;
    std::unique_ptr<Platform::ProcessActivity> m_updateActivity;
};
