// The desktop program's application delegate: it owns the life of Velkora, from
// the registered settings and the launch checks through the start-up sequence
// (engine, status menu, menu-bar item, observers, delayed jobs) to the Quit
// command and the record of a clean exit. Main thread only.
//
// Windows and jobs of the shell that are not built yet are reached through the
// calls listed under "Pieces still to come"; each of them does nothing (or the
// least that lets start-up go on) until its piece exists.
#pragma once

#include "Marlolib/Mac/QZApplicationDelegate.h"
#include "Marlolib/Mac/QZBindableMenu.h"
#include "Marlolib/Mac/VisibilityManager.h"
#include "Platform/NotificationCenter.h"

#include <QMap>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <memory>
#include <vector>

class AppleSiliconMigrationAssistantController;
class ConnectionTestHelper;
class LoginItemManager;
class Velkora;

class AppDelegate : public QZApplicationDelegate {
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
    // runs, looks at how the previous run ended.
    void applicationWillFinishLaunching();
    // The launch checks, then the welcome wizard, the refusal to run from a disk
    // image, or the start-up sequence.
    void applicationDidFinishLaunching();
    // The start-up sequence; sets finishedInitializing last.
    void initializeVelkora();
    // The refusal to run from a disk image or a translocated or read-only place.
    void handleTranslocationOrDiskimage();
    // Notices an unclean end of the previous run and reports its crash logs once.
    void debugCodeCrashHandling();
    // The program was opened again while running. Answers false.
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
    // The welcome wizard while it is shown; its "userChoice" property is read once
    // start-up has run after it.
    QPointer<QObject> welcomeWizardController;
    int newUpdates = 0;
    bool scanRunning = false;
    bool updateRunning = false;
    bool settingsDirty = false;
    std::atomic<bool> appSelected{false};
    std::atomic<bool> updateSelectedApp{false};
    std::atomic<bool> canReinstallSelectedApp{false};

    // ---- The welcome wizard and the secondary windows (AppDelegateWindows.cpp) ----------

    // The wizard of the first start: the program shows in the window list only,
    // and when the tour is finished "WelcomeAssistantDone" becomes 1 (and direct
    // package installation is turned on for an administrator) and launching runs
    // again from its beginning. Closing the wizard otherwise ends the program.
    void openWelcomeWizard(const QVariant &sender = QVariant());
    QPointer<ConnectionTestHelper> connectionTestHelperInstance;
    QPointer<AppleSiliconMigrationAssistantController> appleSiliconMigrationAssistantController;

public slots:
    // The welcome wizard again, from a menu: finishing it changes nothing.
    void menuWelcomeWizard();
    // The connection test window: every row waits, then the checks run.
    void connectionTest();
    // The Apple-silicon migration assistant: made the first time, shown again later.
    void openSiliconMigrationAssistantWindow();

public:
    // Closes the wizard and the secondary windows (when the delegate goes).
    void closeSecondaryWindows();

    // ---- Pieces still to come (each does nothing yet, see AppDelegatePending.cpp) ------

    // The main window; the sender is nothing, an empty text, the delegate or a record.
    void openMainWindow(const QVariant &sender = QVariant());
    void openPreferencesWindow(const QVariant &sender = QVariant());
    void updateIconStyle(bool force);
    void updateAppIconBadging();
    void updateStatusMenu();
    void forceRescanClicked(const QVariant &sender = QVariant());
    void performVersionUpgrade();
    // Runs on a background queue.
    static void updateHomepagesFromServer();

protected:
    // Reactions to the engine (observed from start-up on).
    virtual void scanDidBegin(const Platform::Notification &notification);
    virtual void scanDidStopScanningApp(const Platform::Notification &notification);
    virtual void scanDidFinish(const Platform::Notification &notification);
    virtual void updateDidBegin();
    virtual void updateDidStopUpdatingApp(const Platform::Notification &notification);
    virtual void updateDidFinish(const Platform::Notification &notification);

private:
    void observe(const QString &name, const void *object, Platform::NotificationCenter::Handler handler);
    void scheduleLaunchProblem(const QString &message);
    void applyFirstStart();
    static void reportUncleanTermination(const QString &crashLogListDescription);
    static bool claimInstanceName();

    // The preset menu follows the filter presets (once the main window gave it).
    void setupFilterPresets();
    // The sleep and wake records, from launch on.
    void startSleepRecords();
    // Both backup folders (a failure to create a default one ends the program).
    void createBackupFolders();
    // Still to come, called from start-up.
    QWidget *makeStatusItemPopover();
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
    bool m_anotherInstanceRuns = false;
    std::vector<Platform::NotificationCenter::Token> m_observers;
};
