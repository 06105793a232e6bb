/*
 * Carries the program from launch to its recorded end. run() first claims the single-instance name
 * and deals with the record of the previous run, then lets the event loop continue with either the
 * welcome assistant or initializeVelkora(). That method builds the rest in a fixed order: engine,
 * observers, command-line listener, clean-up of earlier runs, status menu and menu-bar item, then
 * delayed jobs. What has to survive between runs lives in the user defaults. Whether another
 * instance holds the name decides if this process may touch that record, finish interrupted
 * updates or save the cache.
 */
#include "Shell/AppDelegate.h"

#include "Engine/FilterPresetManager.h"
#include "Engine/Velkora.h"
#include "Installation/BackupHelper.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Installation/SleepInfoHelper.h"
#include "Installation/Unarchiving/QZSUPlainInstaller.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/LoginItemManager.h"
#include "Marlolib/Mac/QZAppMovedHandler.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Mac/UserNotificationHelper.h"
#include "Marlolib/Mac/VisibilityManager.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/ErrorFeedback.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Description.h"
#include "Platform/Paths.h"
#include "Platform/ReopenEvents.h"
#include "Platform/SystemFacts.h"
#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"
#include "Shell/CLIHelper.h"
#include "Shell/RegisteredSettings.h"
#include "Shell/VersionUpgrade.h"
#include "UIHelpers/MainWindow/MainWindow.h"
#include "UIHelpers/Popover/Popover.h"
#include "Sources/ServiceSettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace marlo;

namespace {

// Set in applicationWillFinishLaunching(), not in the constructor, so a delegate that exists but
// has not been run is not found here.
AppDelegate *g_sharedInstance = nullptr;

const QString kLaunchProblemTitle = QStringLiteral("Velkora Launch Problem");

// Settings read or written only by the delegate.
const QString kWelcomeAssistantDoneKey = QStringLiteral("WelcomeAssistantDone");
const QString kFirstStartKey = QStringLiteral("FirstStart");
// Holds 2 while a run is going on and 0 once applicationWillTerminate() has recorded its end. A
// start that finds 2 therefore follows a run that did not get that far.
const QString kDidTerminateUnexpectedlyKey = QStringLiteral("debugDidTerminateUnexpectedly");
// Only read here: a name still present at launch counts as an unclean end, even if the other
// record says the run ended properly.
const QString kCurrentUpdateAppKey = QStringLiteral("debugCurrentUpdateApp");
// SHA1 of the described list of crash log file names that was handled last. An unchanged list
// gives the same hash and is not reported again.
const QString kLastKnownCrashinfoKey = QStringLiteral("LastKnownCrashinfo");
const QString kExceptionInfoKey = QStringLiteral("marlolib_exception_info");
const QString kSkipQuitQuestionKey = QStringLiteral("SkipQuitQuestion");
const QString kInitialToolTipDelayKey = QStringLiteral("NSInitialToolTipDelay");

// Posted by the settings views when what the badges or the lists show changes.
const QString kBadgeSettingsChangedNotification = QStringLiteral("BadgeSettingsChanged");
const QString kFilterSettingsChangedNotification = QStringLiteral("FilterSettingsChanged");

// The sorting keys a saved setting may name. resetUnknownTableSortingKey() replaces anything else,
// so a new sortable column must be added here or the user's choice is lost at the next start.
const QStringList kTableSortingKeys = {QStringLiteral("displayName"), QStringLiteral("installedReleaseDate"),
                                       QStringLiteral("newestReleaseDate"), QStringLiteral("updateType"),
                                       QStringLiteral("realBundleIdentifier")};

constexpr qint64 kInstallerFolderMaximumAge = 604800;   // 7 days

// A crash log counts as ours when it holds one of these...
const QStringList kCrashLogMarkers = {QStringLiteral("[Value"), QStringLiteral("AppDele"), QStringLiteral("MainWindow"),
                                      QStringLiteral("[Velkora"), QStringLiteral("[NSException"),
                                      QStringLiteral("uncaught exception")};
// ... and none of these, which belong to crashes in the system's own code.
const QStringList kCrashOfferExclusions = {QStringLiteral("NSViewUpdateVibrancyForSubtree"),
                                           QStringLiteral("Code Signature Invalid"),
                                           QStringLiteral("_availableRowViewWhileUpdatingAtRow"),
                                           QStringLiteral("app_version\":\"\""),
                                           QStringLiteral("\"queue\" : \"com.Metal.CompletionQueueDispatch\""),
                                           QStringLiteral("tiny_free_no_lock"),
                                           QStringLiteral("tiny_malloc_from_free_list"),
                                           QStringLiteral("tiny_free_list_remove_ptr")};
// Crash logs left out of the report of an unclean end.
const QStringList kCrashReportExclusions = {
    QStringLiteral("NSViewUpdateVibrancyForSubtree"), QStringLiteral("Code Signature Invalid"),
    QStringLiteral("Crashed:: Dispatch queue: com.apple.network.connections"),
    QStringLiteral("Crashed:: Dispatch queue: com.apple.security.keychain-notification-queue"),
    QStringLiteral("\"queue\" : \"com.Metal.CompletionQueueDispatch\"")};

constexpr int kUncleanTerminationEvent = 211;

// Empty as long as xq does not exist; callers have to cope with that.
QString bundleIdentifier() { return xq ? xq->appBundleIdentifier() : QString(); }

// The program's name on the session bus, held by the running instance.
QString instanceName()
{
    // Claiming the name and reaching the running instance both use this result, so the two must
    // keep getting the same string. The defaults domain stands in when there is no bundle
    // identifier.
    const QString identifier = bundleIdentifier();
    return identifier.isEmpty() ? Marlolib::defaultsDomain() : identifier;
}

} // namespace

// ---- Creation ---------------------------------------------------------------------------

void AppDelegate::initialize()
{
    // The log file first: reading the settings may already find something to report.
    enableLogFile();
    RegisteredSettings::registerDefaults();
}

// Valid only between applicationWillFinishLaunching() and the destructor; outside that span the
// assertion fails. Code that may run earlier reads g_sharedInstance itself and tests it, as
// terminationRequested() does.
AppDelegate *AppDelegate::sharedInstance()
{
    AppDelegate *const sharedInstance = g_sharedInstance;
    XQ_ASSERT(sharedInstance);
    return sharedInstance;
}

AppDelegate::AppDelegate()
{
    // The delegate's own windows, built the first time each is opened.
    registerWindow(QStringLiteral("MainWindow"), [](QZApplicationDelegate *owner) -> QWidget * {
        // The builder receives the base class, so it casts back to reach the loader; an owner of
        // another type yields no window.
        auto *delegate = qobject_cast<AppDelegate *>(owner);
        return delegate ? delegate->loadMainWindow() : nullptr;
    });
    registerWindow(QStringLiteral("IgnoredAppsWindow"), [](QZApplicationDelegate *owner) -> QWidget * {
        auto *delegate = qobject_cast<AppDelegate *>(owner);
        return delegate ? delegate->loadIgnoredAppsWindow() : nullptr;
    });
}

AppDelegate::~AppDelegate()
{
    // The refresh and the secondary windows end first, while the members they may use still exist.
    endHomepagesRefresh();
    closeSecondaryWindows();
    // The main window goes with its delegate; one still open closes first.
    if (mainWindow) {
        // Deleting a widget sends it no close event, so the controller is told directly. A hidden
        // window is skipped.
        if (mainWindowController && mainWindow->isVisible()) mainWindowController->windowWillClose();
        // setupFilterPresets() ties this menu to the shared preset manager, which is not owned
        // here; the tie is cut before the window is deleted.
        if (filterPresetMenu) filterPresetMenu->unbind();
        delete mainWindow.data();
    }
    // The ignored-applications window is kept between openings; it goes with its delegate.
    delete ignoredAppWindow.data();
    // Deleting a null pointer does nothing, so a popover that was not created needs no test.
    delete popover.data();
    // The handlers capture this delegate. One left registered would be called on a destroyed
    // object at the next notification.
    for (const auto token : m_observers) Platform::NotificationCenter::defaultCenter()->removeObserver(token);
    // Only the instance that started listening stops it; one that failed to claim the name has
    // nothing to end.
    if (m_servesReopen) Platform::ReopenEvents::stopListening();
    if (g_sharedInstance == this) g_sharedInstance = nullptr;
}

void AppDelegate::observe(const QString &name, const void *object, Platform::NotificationCenter::Handler handler)
{
    // The token is kept because the destructor needs it to remove the observer. Register through
    // this method rather than at the centre directly, or the handler outlives the delegate.
    m_observers.push_back(Platform::NotificationCenter::defaultCenter()->addObserver(name, object, std::move(handler)));
}

int AppDelegate::run()
{
    // A menu-bar program keeps running without windows; it ends through
    // termination only, which records the clean exit on the way out.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) app->setQuitOnLastWindowClosed(false);
    // Connected before launching starts, so an end at whatever point of the start-up still passes
    // through applicationWillTerminate() once the loop runs.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
    // Delayed blocks in this class hold a QPointer instead of the bare object. It turns null when
    // the delegate is destroyed, and a block that comes late then does nothing.
    QPointer<AppDelegate> self(this);

    applicationWillFinishLaunching();
    // The running instance has taken over. Returning before exec() means aboutToQuit is not
    // emitted, so no end of run is recorded for this process.
    if (m_handedOver) return 0;
    // Queued rather than called, so that it runs inside the event loop. QCoreApplication::quit()
    // has no effect before exec() has started, and a launch problem has to be able to end the
    // program.
    dispatch_async_main([self] {
        if (self) self->applicationDidFinishLaunching();
    });
    return QCoreApplication::exec();
}

void AppDelegate::terminationRequested()
{
    // Before a delegate has registered itself there is nobody to ask, and the program quits
    // straight away. Otherwise a running installation can refuse.
    AppDelegate *const delegate = g_sharedInstance;
    if (!delegate || delegate->applicationShouldTerminate() == TerminateNow) QCoreApplication::quit();
}

// ---- Launching ---------------------------------------------------------------------------

void AppDelegate::applicationWillFinishLaunching()
{
    g_sharedInstance = this;
    Velkora::setupGlobals();
    // While another instance runs, the previous run has not ended: its record of
    // the run stays as it is.
    m_anotherInstanceRuns = !claimInstanceName();
    if (!m_anotherInstanceRuns) {
        debugCodeCrashHandling();
        return;
    }
    xq_log_level(3, "Info: another instance of Velkora is running");
    // The running one comes to the front with its main window instead; only when
    // it does not answer does this start go on (to the refusal of a second instance).
    if (Platform::ReopenEvents::reopenRunningInstance(instanceName())) {
        xq_log_level(3, "Info: Velkora was opened again and handed over to the running instance");
        m_handedOver = true;
    }
}

void AppDelegate::enableLogFile()
{
    if (!xq) return;
    xq_log_enablecapturetofile(QUrl::fromLocalFile(xq->suppDir() + QStringLiteral("/Velkora.log")), 26214400, 3);
}

void AppDelegate::scheduleLaunchProblem(const QString &message)
{
    // Returns at once; the alert appears later from the main loop, and the program ends when it is
    // answered. The message is captured by value because the caller's string is gone by then.
    dispatch_after_main(
        [message] {
            alert(localized(kLaunchProblemTitle), message, localized(QStringLiteral("Quit")), QString(), QString());
            terminateApplication();
        },
        0.01f);
}

void AppDelegate::applicationDidFinishLaunching()
{
    XQ_ASSERT(xq);
    checkSystemVersion();
    // From a read-only or translocated place neither the assistant nor the engine is started; the
    // message scheduled here ends the program.
    if (QZHostInformation::isRunningTranslocatedOrReadonly()) {
        handleTranslocationOrDiskimage();
        return;
    }
    VersionUpgrade::reviewWelcomeAssistant();
    // While the assistant has not been completed it opens instead, and initializeVelkora() is not
    // called from here. Its controller must still exist when that method runs later, because
    // applyFirstStart() reads the user's choice from it.
    if (defaultInt(kWelcomeAssistantDoneKey) == 0) openWelcomeWizard();
    else initializeVelkora();
}

bool AppDelegate::checkSystemVersion()
{
    // Only the major number counts: 12 gets the message, 13 passes. The result is true when a
    // launch problem has been scheduled.
    if (Platform::SystemFacts::osVersion().major >= 13) return false;
    // Holding Shift during the launch lets an older system through without the message.
    if (Platform::Application::currentModifiers() & Qt::ShiftModifier) return false;
    scheduleLaunchProblem(localized(QStringLiteral("Velkora 3 requires macOS 13 'Ventura'")));
    return true;
}

QString AppDelegate::translocationMessage(bool fromDiskImage)
{
    if (fromDiskImage)
        return localized(QStringLiteral("Velkora can not be launched from the 'Disk Image' or from any other read-only location. Please move Velkora to your Applications folder or any other suitable folder before launching it"));
    // The fragment is set after resolving. Resolving takes the fragment from the relative part,
    // which has none, so one set on the base address would be dropped.
    QUrl faq = serviceURL(kWebsiteURLKey).resolved(QUrl(QStringLiteral("velkora/faq.html")));
    faq.setFragment(QStringLiteral("QUARANTINE"));
    return localized(QStringLiteral("Velkora is affected by a macOS security feature called 'quarantining', which means that Velkora will not be able to update itself. The most likely cause of this is that you are launching Velkora from your 'Downloads' folder. You can remove this 'quarantine' by moving Velkora using the Finder into your '/Applications' folder. If you are still seeing this when Velkora already is in your Applications folder, please visit: ")) +
           faq.toString();
}

void AppDelegate::handleTranslocationOrDiskimage()
{
    scheduleLaunchProblem(translocationMessage(QZHostInformation::isRunningFromDiskImage()));
}

// ---- The previous run --------------------------------------------------------------------

void AppDelegate::debugCodeCrashHandling()
{
    // After a proper end the first value is 0; with no update entry left, this writes 2 for the
    // new run and returns. After a crash the 2 is still there and the code goes on to the report.
    // A leftover update entry leads there too, whatever the first value is.
    if (defaultInt(kDidTerminateUnexpectedlyKey) != 2 && defaultString(kCurrentUpdateAppKey).isEmpty()) {
        setDefaultInt(kDidTerminateUnexpectedlyKey, 2);
        return;
    }
    xq_log_level(3, "Warning: it seems Velkora did not shutdown cleanly");
    // Without the user's consent to error reports nothing is gathered or sent, but the run is
    // still marked below.
    if (defaultInt(kAllowErrorreportsKey) != 0 && xq) {
        const QStringList crashLogFiles = xq->appCrashLogFilenames();
        const QString description = Platform::describe(QVariant(crashLogFiles));
        const bool haveExceptions = !defaultArray(kExceptionInfoKey).isEmpty();
        // Logs are news only if there are some and their list differs from the one hashed last
        // time. With an unchanged list, only stored exceptions can still cause a report.
        const bool newCrashLogs = !crashLogFiles.isEmpty() && SHA1(description) != defaultString(kLastKnownCrashinfoKey);
        // The description is taken now and handed over, so the hash stored later belongs to the
        // list that was judged here. A log that appears in between changes the list and counts as
        // new at the next unclean start.
        if (haveExceptions || newCrashLogs) dispatch_async_main([description] { reportUncleanTermination(description); });
    }
    setDefaultInt(kDidTerminateUnexpectedlyKey, 2);
}

QString AppDelegate::crashLogsForReport(const QStringList &crashLogs, int buildNumber)
{
    const QString build = QString::number(buildNumber);
    QStringList kept;
    for (const QString &log : crashLogs) {
        // A plain text search for the digits: for build 310, a log without "310" anywhere in its
        // text is left out. This keeps logs of other builds from being reported under this one.
        if (!log.contains(build)) continue;
        if (containsAny(log, kCrashReportExclusions)) continue;
        kept << log;
    }
    // An empty string, not the encoding of an empty list, is what tells the caller that there is
    // nothing to send. Otherwise two logs A and B become the base64 form of "A|||B".
    if (kept.isEmpty()) return {};
    return base64String(kept.join(QStringLiteral("|||")).toUtf8());
}

void AppDelegate::reportUncleanTermination(const QString &crashLogListDescription)
{
    QStringList exceptions;
    for (const QVariant &record : defaultArray(kExceptionInfoKey)) exceptions << record.toString();
    const QString exceptionInfo = exceptions.join(QLatin1Char('|'));
    const QString crashLogs = xq ? crashLogsForReport(xq->appCrashLogs(), xq->appBuildNumber()) : QString();
    // Both can be empty, for instance when every new log was excluded. No event is sent then, but
    // the hash is still stored below, so the same list is not gone through again.
    if (!crashLogs.isEmpty() || !exceptionInfo.isEmpty())
        reportErrorEvent(kUncleanTerminationEvent,
                         {{QStringLiteral("crashlogsbase64"), crashLogs}, {QStringLiteral("exceptionInfo"), exceptionInfo}});
    setDefaultString(kLastKnownCrashinfoKey, SHA1(crashLogListDescription));
    // Cleared after it was read above; left in place, the same exceptions would be sent after each
    // further unclean end.
    setDefaultArray(kExceptionInfoKey, {});
}

// ---- The start-up sequence -------------------------------------------------------------------

bool AppDelegate::claimInstanceName()
{
    // Fails while another process holds the name. Nothing is registered then, so the call can be
    // repeated later, which checkForOtherInstance() does.
    if (!Platform::Application::registerInstanceName(instanceName())) return false;
    QPointer<AppDelegate> self(this);
    Platform::ReopenEvents::listen([self] {
        if (!self) return;
        // Works out whether a window is visible, as the reopen call expects;
        // applicationShouldHandleReopen() currently ignores that argument.
        const QWidgetList windows = QApplication::topLevelWidgets();
        self->applicationShouldHandleReopen(std::any_of(windows.begin(), windows.end(), [](const QWidget *w) { return w->isVisible(); }));
    });
    m_servesReopen = true;
    return true;
}

bool AppDelegate::checkForOtherInstance()
{
    // The second attempt is made only if the first one at launch failed. Success also starts the
    // reopen listener, and the handling of the previous run, left out at launch, is caught up on.
    if (m_anotherInstanceRuns && claimInstanceName()) {
        // The other instance has ended meanwhile (a restart): this is the run now.
        m_anotherInstanceRuns = false;
        debugCodeCrashHandling();
    }
    // False means that this process holds the name; true means that the refusal has been
    // scheduled.
    if (!m_anotherInstanceRuns) return false;
    scheduleLaunchProblem(localized(QStringLiteral("You cannot launch multiple versions of Velkora concurrently.")));
    return true;
}

void AppDelegate::initializeVelkora()
{
    // Where the program cannot or should not run.
    checkForOtherInstance();
    // Only a warning, which the user can silence for good; the start goes on after it.
    const QString unsupported = Velkora::checkUnsupportedReason();
    if (!unsupported.isEmpty())
        alert_dontwarnagain_ever(QStringLiteral("VKUNSUPPTOKEN"), localized(QStringLiteral("Velkora is unsupported on your Mac")),
                                 unsupported, localized(QStringLiteral("OK")), localized(QStringLiteral("Don't tell me again")));

    // The engine, what the delegate observes of it, the error texts.
    m_vk = Velkora::sharedInstance();
    // The engine must be set before observeEngine(), which passes it as the sender whose
    // notifications are wanted.
    m_vk->setupInstance();
    setupFilterPresets();
    observeEngine();
    setupScanErrorMessageDictionary();
    setupInstallErrorMessageDictionary();
    // The command-line listener as soon as what it answers with exists: requests
    // are taken from the event loop, so none is handled before this start-up ends,
    // and velkora_client (which waits for the listener) need not wait for the
    // menu-bar item and the rest.
    startCommandLineListener();

    // Settings and files left from earlier runs, the log file.
    const QString documents = Platform::expandTilde(QStringLiteral("~/Documents"));
    XQ_ASSERT(!documents.endsWith(QLatin1Char('/')));
    updateIconStyle(false);
    showIconOfStyle();
    resetUnknownTableSortingKey();
    purgeLeftoverInstallerFolders();
    canReinstallSelectedApp = false;
    // Called again although initialize() did so already, because that call does nothing if xq did
    // not exist yet.
    enableLogFile();
    finishInterruptedUpdates();

    // The status menu, the menu-bar item and what refreshes them.
    buildStatusMenu();
    // Needs the menu from the line above: the visibility manager is given a pointer to it.
    setupStatusItem();
    observe(VisibilityManager::kVisibilitySettingDidChangeNotificationKey, nullptr, [this](const Platform::Notification &) {
        updateAppIconBadging();
        QPointer<AppDelegate> self(this);
        dispatch_after_main([self] {
            if (self) self->openMainWindow(QVariant::fromValue<QObject *>(self.data()));
        }, 1.0f);
    });
    observe(VisibilityManager::kVisibilityShiftLeftClickNotificationKey, nullptr, [this](const Platform::Notification &) {
        if (m_visibilityManager) m_visibilityManager->hidePopover();
        QPointer<AppDelegate> self(this);
        // The popover is hidden at once, while the main window opens in a later pass of the event
        // loop, after this notification has been dealt with.
        dispatch_async_main([self] {
            if (!self) return;
            self->openMainWindow();
            Platform::Application::activateIgnoringOtherApps();
        });
    });
    // Either change can alter both the badge and the menu's rows, so the two share one handler
    // that refreshes both.
    for (const QString &name : {kBadgeSettingsChangedNotification, kFilterSettingsChangedNotification}) {
        observe(name, nullptr, [this](const Platform::Notification &) {
            updateAppIconBadging();
            updateStatusMenu();
        });
    }

    // Direct package installation, the launch record.
    checkPackagePermissions();
    recordLaunch();

    // Delayed and background jobs.
    startHomepagesRefresh(120);
    m_build = localized(QStringLiteral("Build:")) + QLatin1Char(' ') + QString::number(xq ? xq->appBuildNumber() : 0);
    m_version = localized(QStringLiteral("Version:")) + QLatin1Char(' ') + (xq ? xq->appVersionString() : QString());
    setDefaultInt(kInitialToolTipDelayKey, 1);
    startSleepRecords();
    checkAndReportCrashesContaining(kCrashLogMarkers, kCrashOfferExclusions, makerSupportAddress());
    QZAppMovedHandler::startMoveObservation();
    Platform::Application::disableRelaunchOnLogin();

    // This version's first start, ignore reminders, the own updater.
    performVersionUpgrade();
    IgnoreHelper::checkReminders();
    IgnoreHelper::purgeDefunctIgnores();
    makeDebugChecks();
    setDefaultInt(kUpdatecheckMenuindexKey, 2);
    initUpdateCheck();
    // Comes after initUpdateCheck() and only if there is an updater; it turns off the updater's
    // own scheduled checks.
    if (updater()) updater()->setAutomaticallyChecksForUpdates(false);

    // The first start's choices, backups, badges, user notifications.
    applyFirstStart();
    QPointer<AppDelegate> self(this);
    dispatch_after_main([self] {
        if (self) self->createBackupFolders();
    }, float(backupFolderDelay(QZHostInformation::uptime())));
    dispatch_after_main([self] {
        if (!self) return;
        self->updateAppIconBadging();
        self->updateStatusMenu();
    }, 1.0f);
    UserNotificationHelper::sharedInstance()->setupUserNotifications();
    // Set last on purpose of order: until then a reopen does not open the main window, and an
    // early end does not write the persistent cache.
    m_finishedInitializing = true;
}

void AppDelegate::observeEngine()
{
    // Used only to say whose notifications are meant. Scan and update events carry their details
    // in the notification; the start of an update needs none.
    const void *engine = m_vk;
    observe(VelkoraScanDidBeginNotification, engine, [this](const Platform::Notification &n) { scanDidBegin(n); });
    observe(VelkoraScanDidStopScanningAppNotification, engine,
            [this](const Platform::Notification &n) { scanDidStopScanningApp(n); });
    observe(VelkoraScanDidFinishNotification, engine, [this](const Platform::Notification &n) { scanDidFinish(n); });
    observe(VelkoraUpdateDidBeginNotification, engine, [this](const Platform::Notification &) { updateDidBegin(); });
    observe(VelkoraUpdateDidStopUpdatingAppNotification, engine,
            [this](const Platform::Notification &n) { updateDidStopUpdatingApp(n); });
    observe(VelkoraUpdateDidFinishNotification, engine, [this](const Platform::Notification &n) { updateDidFinish(n); });
}

void AppDelegate::resetUnknownTableSortingKey()
{
    if (!kTableSortingKeys.contains(defaultString(kSavedTableSortingKeyKey)))
        setDefaultString(kSavedTableSortingKeyKey, QStringLiteral("updateType"));
}

void AppDelegate::purgeLeftoverInstallerFolders()
{
    // Read once, so all entries are measured against the same moment.
    const QDateTime now = Platform::Clock::now();
    QVariantList kept;
    for (const QVariant &entry : defaultArray(kInstallerFoldersToClearKey)) {
        const QString path = entry.toString();
        const QFileInfo info(path);
        // exists() follows a link and is false when its target is gone, so isSymLink() is asked
        // too. Empty entries and paths with nothing left at them simply drop off the list.
        if (path.isEmpty() || (!info.exists() && !info.isSymLink())) continue;
        const QDateTime created = fileCreationDate(fileURL(path));
        // Without a valid date the age is unknown, and the entry is kept rather than deleted. The
        // limit itself is still kept: an age of 604800 seconds stays, 604801 goes. A creation date
        // in the future gives a negative age and stays as well.
        if (!created.isValid() || created.secsTo(now) <= kInstallerFolderMaximumAge) {
            kept << path;
            continue;
        }
        // A link is removed itself; what it points to stays.
        const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
        if (removed) xq_log_level(5, "Info: purged leftover installer directory: %@", path);
        else {
            // A path that could not be removed stays on the list, so the next start tries again.
            xq_log_level(3, "Error: could not purge leftover installer directory: %@", path);
            kept << path;
        }
    }
    // Replaces the whole setting, so an entry not put into the kept list above is forgotten.
    setDefaultArray(kInstallerFoldersToClearKey, kept);
}

void AppDelegate::finishInterruptedUpdates()
{
    // While another instance runs, an update that looks interrupted may be one it is still
    // carrying out, so it is left alone.
    if (!m_anotherInstanceRuns) QZSUPlainInstaller::finishInterruptedUpdates();
}

void AppDelegate::checkPackagePermissions()
{
    // The setting is switched off at once and explained a second later. That also makes the second
    // test below fail, so one start shows at most one of the two alerts.
    if (defaultInt(kPKGHandlingKey) != 0 && !QZHostInformation::haveAutomationPermissions(false)) {
        setDefaultInt(kPKGHandlingKey, 0);
        dispatch_after_main(
            [] {
                const int answer = alert(
                    localized(QStringLiteral("Velkora Permission Problem")),
                    localized(QStringLiteral("You have enabled Velkora's direct installation of .PKG Package files but have not given Velkora permission to send Apple Events. Direct Package installation has been turned off now. If you want to re-enable that setting, you'll need to allow Velkora to control the Finder, System Events and SystemUIServer in\nSystem Settings => Security & Privacy => Privacy => Automation => Velkora")),
                    localized(QStringLiteral("OK")), localized(QStringLiteral("Open System Settings")), QString());
                // AppKit numbers alert buttons from 1000 in the order given, so 1001 is the second
                // one, "Open System Settings".
                if (answer == 1001)
                    Platform::Workspace::sharedWorkspace()->openURL(
                        QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Automation")));
            },
            1.0f);
    }
    // An administrator passes without the helper; for other users, direct package installation
    // depends on a working one.
    if (defaultInt(kPKGHandlingKey) != 0 && !QZHostInformation::isUserAdmin() && !PrivilegedInstallHelper::isWorking()) {
        setDefaultInt(kPKGHandlingKey, 0);
        dispatch_after_main(
            [] {
                alert(localized(QStringLiteral("Velkora Settings Problem")),
                      localized(QStringLiteral("You have enabled Velkora's direct installation of .PKG Package files but have not installed Velkoras 'Priviledged Helper Tool'. Please install the helper first - you can do this right from Velkora => Settings => Updating => Priviledged Helper Tool")),
                      localized(QStringLiteral("OK")), QString(), QString());
            },
            1.0f);
    }
}

// The listener of velkora_client's requests; it lives as long as the program.
void AppDelegate::startCommandLineListener() { CLIHelper::sharedInstance(); }

void AppDelegate::recordLaunch()
{
    const QString version = xq ? xq->appVersionString() : QString();
    const int buildNumber = xq ? xq->appBuildNumber() : 0;
    const QString bundlePath = Platform::Bundle::main()->bundlePath();
    // An entry reads version, build, date and bundle path, joined by underscores, so a launch from
    // an unusual place can be recognised afterwards.
    xq_defaults_addtoarray(kLaunchedVersionsKey,
                           makeString("%@_%i_%@_%@", version, buildNumber, Platform::describeDate(Platform::Clock::now()), bundlePath),
                           15);
    // Both paths are cleaned first, so a trailing slash does not make equal places differ. The
    // path is logged only when the program runs from elsewhere.
    const bool standardPlace = QDir::cleanPath(bundlePath) == QDir::cleanPath(Platform::macPath(QStringLiteral("/Applications/Velkora.app")));
    if (standardPlace) xq_log_level(3, "Info: Velkora launching [%@|%i]", version, buildNumber);
    else xq_log_level(3, "Info: Velkora launching [%@|%i] %@", version, buildNumber, bundlePath);
}

// The longer wait applies shortly after the system has started: an uptime of 299 gives 180, 300
// gives 5. initializeVelkora() passes the result on as the delay.
double AppDelegate::backupFolderDelay(double uptime) { return uptime < 300 ? 180 : 5; }

void AppDelegate::createBackupFolders() { BackupHelper::createBackupFolders(); }

void AppDelegate::startSleepRecords() { SleepInfoHelper::sharedInstance(); }

void AppDelegate::setupFilterPresets()
{
    FilterPresetManager *presets = FilterPresetManager::sharedInstance();
    // The menu may not exist, in which case the presets are loaded without being bound to
    // anything.
    if (filterPresetMenu) filterPresetMenu->bindToObject(presets, "presetNames");
}

void AppDelegate::buildStatusMenu()
{
    // Items before the header (index 3) are fixed; the rows of pending updates go
    // from index 4 up to the separator that follows them.
    m_statusItemMenu = std::make_unique<QMenu>();
    QMenu *menu = m_statusItemMenu.get();
    setActionBlock(menu->addAction(localized(QStringLiteral("Open Velkora…"))), [this](QObject *) { openMainWindow(); });
    setActionBlock(menu->addAction(localized(QStringLiteral("Scan for Updates"))),
                   [this](QObject *sender) { forceRescanClicked(QVariant::fromValue(sender)); });
    // Takes index 2 and so puts the header at 3. An item added or removed above this line shifts
    // the positions that the update rows rely on.
    menu->addSeparator();
    // Disabled because it is a line of text, not a command.
    menu->addAction(localized(QStringLiteral("No scan yet")))->setEnabled(false);
    menu->addSeparator();
    setActionBlock(menu->addAction(localized(QStringLiteral("Settings…"))), [this](QObject *) { openPreferencesWindow(); });
    setActionBlock(menu->addAction(localized(QStringLiteral("Check for Updates…"))),
                   [this](QObject *sender) { checkForUpdatesAction(sender); });
    setActionBlock(menu->addAction(localized(QStringLiteral("Quit Velkora"))), [this](QObject *sender) { terminate(sender); });
}

void AppDelegate::setupStatusItem()
{
    m_loginItemManager = std::make_unique<LoginItemManager>();
    auto *manager = new VisibilityManager;
    // The delegate becomes the Qt parent and deletes the manager with itself; the destructor does
    // not have to.
    manager->setParent(this);
    m_visibilityManager = manager;
    manager->setTemplateSetting(2);
    // Only a bare pointer is passed; m_statusItemMenu remains the owner. Building the menu anew
    // would destroy the old one, so the manager would have to be given the new pointer.
    manager->setStatusItemMenu(m_statusItemMenu.get());
    if (QWidget *popover = makeStatusItemPopover()) manager->setStatusItemPopover(popover);
    QImage icon = imageNamed(QStringLiteral("icon_menubar_noupdates"));
    // Without the menu-bar image the application's icon is used, so that the item does not end up
    // blank.
    if (icon.isNull()) icon = Platform::Application::applicationIconImage();
    manager->setMenubarIcon(icon);
}

void AppDelegate::applyFirstStart()
{
    // On later starts the main window opens by itself only if the program stays in the Dock and is
    // not launched at login. Both managers used here come from setupStatusItem(), which must have
    // run before.
    if (defaultInt(kFirstStartKey) != 0) {
        if (m_visibilityManager && m_visibilityManager->permanentlyVisibleInDock() && !m_loginItemManager->launchesAtLogin()) {
            openMainWindow(QString());
            if (QZHostInformation::haveAutomationPermissions(false))
                dispatch_async_main([] { Platform::Application::activateIgnoringOtherApps(); });
        }
        return;
    }
    // Without an assistant the choice is 0, and neither branch below changes a setting.
    const int choice = welcomeWizardController ? welcomeWizardController->property("userChoice").toInt() : 0;
    if (choice == 1) {
        m_loginItemManager->setLaunchesAtLogin(true);
        m_visibilityManager->setVisibilitySetting(2);
        m_visibilityManager->setVisibilityOption(1);
    } else if (choice == 2) {
        setDefaultInt(kScanImmediatelyThresholdKey, 1);
        m_visibilityManager->setVisibilitySetting(3);
        m_visibilityManager->setVisibilityOption(1);
    }
    // Deletion is left to the event loop, while the pointer is cleared at once so that nothing
    // uses the controller in between. The choice has been read by now.
    if (welcomeWizardController) welcomeWizardController->deleteLater();
    welcomeWizardController = nullptr;
    QPointer<AppDelegate> self(this);
    dispatch_after_main([self] {
        if (self) self->openMainWindow(QString());
    }, 1.0f);
    // Written straight away, not when the delayed window opens, so ending the program within that
    // second does not repeat the first start.
    setDefaultInt(kFirstStartKey, 1);
}

// ---- Reopening and terminating -------------------------------------------------------------

bool AppDelegate::applicationShouldHandleReopen(bool)
{
    // The listener is active from the claim of the name on, well before setupStatusItem(), so a
    // reopen can arrive when there is no manager yet.
    if (m_visibilityManager) m_visibilityManager->handleAppReopen();
    if (m_finishedInitializing) openMainWindow();
    // In AppKit's convention false means that the delegate has dealt with the reopen itself and no
    // default handling should follow.
    return false;
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    // The engine is null until initializeVelkora() has run, and the program may then end freely.
    // This refusal only writes to the log; terminate() is the one that tells the user.
    if (m_vk && m_vk->isCurrentlyInstalling()) {
        xq_log_level(3, "Info: Velkora does not terminate while an update is being installed");
        return TerminateCancel;
    }
    return TerminateNow;
}

void AppDelegate::applicationWillTerminate()
{
    // Makes the record and the save happen once, even if the end is announced repeatedly.
    if (m_didRecordTermination) return;
    m_didRecordTermination = true;
    xq_log_level(3, "Info: Velkora will terminate");
    // A refused second instance leaves the running one's record alone.
    if (!m_anotherInstanceRuns) setDefaultInt(kDidTerminateUnexpectedlyKey, 0);
    // Flushed here because the process is about to end, and the record written above has to reach
    // the next start.
    if (userDefaults) userDefaults->synchronize();
    // The facts the scan's background work learnt after the list was last saved
    // (signatures, minimum systems) are kept for the next start; a factory reset
    // has removed the file for good.
    if (m_finishedInitializing && !m_anotherInstanceRuns && !m_didFactoryReset) QZPersistentCache::sharedCache()->save();
}

QString AppDelegate::quitQuestionMessage() const
{
    const bool inDock = m_visibilityManager && m_visibilityManager->permanentlyVisibleInDock();
    // The hint ends with a space because the closing question follows it directly in the message;
    // outside the Dock an empty text takes its place.
    const QString hint = inDock ? localized(QStringLiteral("To have Velkora running all the time without wasting space in the Dock consider changing the settings to display only in the Menubar. "))
                                : QStringLiteral("");
    return makeLocalizedString("Velkora can only check for app updates while it is running. %@Are you sure you want to quit Velkora?", hint);
}

void AppDelegate::terminate(QObject *)
{
    XQ_ASSERT_MAIN_THREAD();
    xq_log_level(3, "Info: Velkora has been asked to quit");
    // Tested before the question is put, so the user is not asked to confirm something that would
    // be refused afterwards.
    if (m_vk && m_vk->isCurrentlyInstalling()) {
        alert(localized(QStringLiteral("Updates are in progress")),
              localized(QStringLiteral("You can not quit Velkora at the moment. Updates are currently in progress and quitting Velkora now could damage the app which is currently being updated.")),
              localized(QStringLiteral("OK")), QString(), QString());
        return;
    }
    const int answer = _alert_dontwarnagain_prefs(kSkipQuitQuestionKey, localized(QStringLiteral("Quit Velkora?")), quitQuestionMessage(),
                                                  localized(QStringLiteral("Quit Velkora")),
                                                  localized(QStringLiteral("Continue running")),
                                                  localized(QStringLiteral("Don't ask again")));
    // 1000 is the first button, "Quit Velkora"; -1 ends the program as well. With "Continue
    // running" nothing happens.
    if (answer == 1000 || answer == -1) terminateApplication();
}
