#include "Shell/CLIHelper.h"

#include "Client/VKCLIProtocol.h"
#include "DataModel/VersionNumber.h"
#include "Installation/AppQuitHelper.h"
#include "Installation/InstallErrorCodes.h"
#include "Marlolib/Mac/UserNotificationHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Application.h"
#include "Platform/Error.h"
#include "Platform/Progress.h"
#include "Shell/AppDelegate.h"
#include "Sources/CGIInfoHelper.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>

#include <cstdio>

using namespace marlo;
using namespace VKCLIProtocol;

namespace {

constexpr float kReenableNotificationsDelay = 1.0f;

Velkora::AppInfoPtr recordOf(const QVariant &value) { return value.value<Velkora::AppInfoPtr>(); }

void printToStandardOutput(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString versionText(const std::shared_ptr<VersionNumber> &version)
{
    return version ? version->distinguishableVersion() : QString();
}

} // namespace

// ---- The listener ---------------------------------------------------------------------------

CLIHelper *CLIHelper::sharedInstance()
{
    static QPointer<CLIHelper> helper;
    if (!helper) {
        helper = new CLIHelper(Velkora::sharedInstance(), [](int code) {
            AppDelegate *delegate = AppDelegate::sharedInstance();
            return delegate ? delegate->readableInstallErrorMessageDictionary().value(code) : QString();
        });
    }
    return helper;
}

CLIHelper::CLIHelper(Velkora *engine, InstallErrorTextLookup installErrorText, Platform::DistributedNotificationCenter *center)
    : m_engine(engine),
      m_installErrorText(std::move(installErrorText)),
      m_center(center ? center : Platform::DistributedNotificationCenter::defaultCenter())
{
    XQ_ASSERT_MAIN_THREAD();
    Platform::NotificationCenter *local = Platform::NotificationCenter::defaultCenter();
    const auto observe = [this, local](const QString &name, Platform::NotificationCenter::Handler handler) {
        m_engineObservers.push_back(local->addObserver(name, m_engine.data(), std::move(handler)));
    };
    observe(VelkoraScanDidPrepareNotification, [this](const Platform::Notification &) { scanDidPrepare(); });
    observe(VelkoraScanDidBeginNotification, [this](const Platform::Notification &) { scanDidBegin(); });
    observe(VelkoraScanDidStartScanningAppNotification, [this](const Platform::Notification &n) { scanDidStartScanningApp(n); });
    observe(VelkoraScanDidStopScanningAppNotification, [this](const Platform::Notification &n) { scanDidStopScanningApp(n); });
    observe(VelkoraScanDidFinishNotification, [this](const Platform::Notification &) { scanDidFinish(); });
    observe(VelkoraScanFailedToStartNotification, [this](const Platform::Notification &) { scanFailedToStart(); });
    observe(VelkoraUpdateDidStartUpdatingAppNotification, [this](const Platform::Notification &n) { updateDidStartUpdatingApp(n); });
    observe(VelkoraUpdateDidStopUpdatingAppNotification, [this](const Platform::Notification &n) { updateDidStopUpdatingApp(n); });

    observers.push_back(m_center->addObserver(VKCLIProtocol::scanRequest, QString(), [this](const Platform::DistributedNotification &n) {
        this->scanRequest(n.userInfo);
    }));
    observers.push_back(m_center->addObserver(VKCLIProtocol::updateRequest, QString(), [this](const Platform::DistributedNotification &n) {
        this->updateRequest(n.userInfo);
    }));
    connect(m_engine.data(), &Velkora::currentUpdateChanged, this, &CLIHelper::currentUpdateChanged);
    currentUpdateChanged();
    // The client sends its requests once this name is held.
    m_holdsBusName = Platform::Application::registerInstanceName(listenerBusName);
    if (!m_holdsBusName) xq_log_level(3, "Error: the command-line listener could not claim its name on the session bus");
}

CLIHelper::~CLIHelper()
{
    for (auto token : observers) m_center->removeObserver(token);
    for (auto token : m_engineObservers) Platform::NotificationCenter::defaultCenter()->removeObserver(token);
    disconnect(m_progressConnection);
    if (m_holdsBusName) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected() && bus.interface()) bus.interface()->unregisterService(listenerBusName);
    }
}

QString CLIHelper::unknownPathText()
{
    return localized(QStringLiteral("Velkora does not know an app at this path. If it was installed or moved recently, scan first."));
}

QString CLIHelper::runningAppText()
{
    return localized(QStringLiteral("The app is running. Quit it (or pass --force-quit-running-apps) and try again."));
}

QString CLIHelper::notStartedText() { return localized(QStringLiteral("The update could not be started.")); }

QString CLIHelper::unknownInstallErrorText(qint64 code)
{
    return makeLocalizedString("The update failed (error %i).", int(code));
}

void CLIHelper::post(const QString &event, const QVariantMap &userInfo) { m_center->post(event, QString(), userInfo, true); }

void CLIHelper::enableUserNotificationsSoon()
{
    dispatch_after_back([] { UserNotificationHelper::sharedInstance()->setEnabled(true); }, kReenableNotificationsDelay);
}

// ---- Requests -------------------------------------------------------------------------------

void CLIHelper::scanRequest(const QVariantMap &userInfo)
{
    if (!m_engine) return;
    UserNotificationHelper::sharedInstance()->setEnabled(false);
    int selection = Velkora::kSelectAll;
    if (!(userInfo.contains(allAppsKey) && boolValue(userInfo.value(allAppsKey)))) {
        if (userInfo.contains(modifiedAppsKey) && boolValue(userInfo.value(modifiedAppsKey))) selection = Velkora::kSelectMovedDate;
        if (userInfo.contains(outdatedAppsKey) && boolValue(userInfo.value(outdatedAppsKey))) selection += Velkora::kSelectWithUpdate;
    }
    // The engine declines a scan while it updates or is offline without posting
    // an end; a waiting client hears of it here. (While a scan runs, that scan's
    // end ends the client's wait.)
    const bool declined =
        !m_engine->isCurrentlyScanning() && (m_engine->isCurrentlyUpdating() || !CGIInfoHelper::isOnline());
    m_engine->forceManualRescanWithSelection(selection);
    if (declined) scanFailedToStart();
}

void CLIHelper::updateRequest(const QVariantMap &userInfo)
{
    if (!m_engine) return;
    const QString path = userInfo.value(appPathKey).toString();
    printToStandardOutput(QStringLiteral("Updating for app at path '%1'...\n").arg(path));
    Velkora::AppInfoPtr found;
    for (const Velkora::AppInfoPtr &app : m_engine->allAppInfos()) {
        if (app && app->path() == path) {
            found = app;
            break;
        }
    }
    if (!found) {
        printToStandardOutput(QStringLiteral("  Didn't find AppInfo for app at path '%1'...\n").arg(path));
        _updateDidStopUpdatingAppAtPath(path, unknownPathText());
        return;
    }
    printToStandardOutput(QStringLiteral("  Updating '%1'...\n").arg(path));
    updateApp(found, userInfo);
}

void CLIHelper::updateApp(const Velkora::AppInfoPtr &appInfo, const QVariantMap &flags)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!m_engine || !appInfo) return;
    if (m_engine->isCurrentlyScanning()) {
        _updateDidStopUpdatingApp(appInfo, QStringLiteral("A scan is currently in progress"));
        return;
    }
    if (m_engine->currentlyUpdatingApp() == appInfo) {
        _updateDidStopUpdatingApp(appInfo, QStringLiteral("This app is already being updated"));
        return;
    }
    if (m_engine->isUpdateQueuedForApp(appInfo)) {
        _updateDidStopUpdatingApp(appInfo, QStringLiteral("This app is already queued to be updated"));
        return;
    }
    if (defaultInt(QStringLiteral("HaveDamagedUserAgent")) != 0) {
        const ConfigFileEntry entry = appInfo->configFileEntry();
        if (entry.shouldUseFakeUserAgentForDownload().isValid() || entry.shouldUseCustomRefererForDownload().isValid()) {
            _updateDidStopUpdatingApp(appInfo, QStringLiteral("Since something on your Mac or in your network is damaging "
                                                              "Velkora's 'User-Agent' you will be unable to update this app."));
            return;
        }
    }
    if (appInfo->hasUpdate() == 0) {
        _updateDidStopUpdatingApp(appInfo, QStringLiteral("No updates are pending for this app"));
        return;
    }
    const QString path = appInfo->path();
    if (!fileExists(path)) {
        xq_log_level(3, "Error: updateApp: app to update does not exist %@", path);
        _updateDidStopUpdatingApp(
            appInfo,
            makeString("The app does not seem to exist anymore at the path:\n%@\n\nIf you've moved the app, Velkora will know "
                       "the new location after the next full re-scan. If you've deleted the app, it will disappear after the "
                       "next full re-scan or you can remove it now by selecting 'Re-scan this app'.",
                       path));
        return;
    }
    if (!appInfo->supportedForUpdating()) {
        _updateDidStopUpdatingApp(appInfo, appInfo->updateInfoSource() == UpdateInfoSourceMacAppStore
                                               ? QStringLiteral("App is from the Mac App Store not supported for fully "
                                                                "automatic updates using Velkora")
                                               : QStringLiteral("App is not supported for fully automatic updates using Velkora"));
        return;
    }
    if (AppQuitHelper::isCurrentlyRunning(*appInfo)) {
        _updateDidStopUpdatingApp(appInfo, runningAppText());
        return;
    }
    // The engine holds the delegate weakly; it asks all its questions within this call.
    auto delegate = std::make_shared<CLIAppUpdateOperationDelegate>(flags, this);
    const bool queued = m_engine->updateApp(appInfo, true, delegate);
    // A refusal the delegate did not hear of must still end the client's wait.
    if (!queued && !delegate->didAnswer()) _updateDidStopUpdatingApp(appInfo, notStartedText());
}

void CLIHelper::_updateDidStopUpdatingApp(const Velkora::AppInfoPtr &appInfo, const QString &error)
{
    _updateDidStopUpdatingAppAtPath(appInfo ? appInfo->path() : QString(), error);
}

void CLIHelper::_updateDidStopUpdatingAppAtPath(const QString &path, const QString &error)
{
    post(updateResultEvent, {{appPathKey, path}, {errorTextKey, error.isNull() ? QStringLiteral("") : error}});
}

// ---- Progress -------------------------------------------------------------------------------

void CLIHelper::currentUpdateChanged()
{
    disconnect(m_progressConnection);
    m_followedProgress = nullptr;
    m_lastFraction = -1;
    if (!m_engine) return;
    const Velkora::UpdateOperationPtr update = m_engine->currentUpdate();
    Platform::Progress *progress = update ? update->progress() : nullptr;
    if (!progress) return;
    m_followedProgress = progress;
    // Changes on other threads arrive here queued, on the main thread.
    m_progressConnection = connect(progress, &Platform::Progress::changed, this, [this, progress] { progressChanged(progress); });
}

void CLIHelper::progressChanged(Platform::Progress *progress)
{
    if (!m_engine || m_followedProgress != progress) return;
    const Velkora::UpdateOperationPtr update = m_engine->currentUpdate();
    if (!update || update->progress() != progress || !update->appInfo()) return;
    // Only a change of the fraction is news (the step's text changes too).
    const double fraction = progress->fractionCompleted();
    if (fraction == m_lastFraction) return;
    m_lastFraction = fraction;
    post(updateProgressEvent, {{appPathKey, update->appInfo()->path()}, {percentKey, fraction * 100.0}});
}

// ---- Relays ---------------------------------------------------------------------------------

void CLIHelper::scanDidPrepare() { post(scanDidPrepareEvent); }

void CLIHelper::scanDidBegin() { post(scanDidBeginEvent); }

void CLIHelper::scanDidStartScanningApp(const Platform::Notification &notification)
{
    post(appScanStartedEvent, {{appNameKey, notification.userInfo.value(QStringLiteral("appName")).toString()}});
}

void CLIHelper::scanDidStopScanningApp(const Platform::Notification &notification)
{
    const Velkora::AppInfoPtr app = recordOf(notification.userInfo.value(QStringLiteral("newAppInfo")));
    if (!app || app->path().isEmpty()) return;
    const QFileInfo bundle(app->path());
    QString name = bundle.fileName();
    if (!bundle.suffix().isEmpty()) name.chop(bundle.suffix().size() + 1);
    post(appScanFinishedEvent, {{appNameKey, name}, {updatesAvailableKey, qint64(app->hasUpdate() != 0 ? 1 : 0)}});
}

void CLIHelper::scanDidFinish()
{
    post(scanDidFinishEvent);
    enableUserNotificationsSoon();
}

void CLIHelper::scanFailedToStart()
{
    post(scanFailedToStartEvent);
    enableUserNotificationsSoon();
}

void CLIHelper::updateDidStartUpdatingApp(const Platform::Notification &notification)
{
    const Velkora::AppInfoPtr app = recordOf(notification.userInfo.value(QStringLiteral("appInfo")));
    if (!app) return;
    post(updateStartedEvent, {{appPathKey, app->path()}});
}

void CLIHelper::updateDidStopUpdatingApp(const Platform::Notification &notification)
{
    const Velkora::AppInfoPtr oldApp = recordOf(notification.userInfo.value(QStringLiteral("oldAppInfo")));
    const Velkora::AppInfoPtr newApp = recordOf(notification.userInfo.value(QStringLiteral("newAppInfo")));
    QString text;
    const QVariant errorValue = notification.userInfo.value(QStringLiteral("error"));
    if (errorValue.isValid()) {
        const qint64 code = errorValue.value<Platform::Error>().code();
        const QString name = oldApp ? oldApp->displayName() : QString();
        if (code == kErrorInstallWaitingForInstaller)
            text = makeLocalizedString("The update for the app %@ could not be completed automatically because it contains an "
                                       "installer. The installer has been launched for you.",
                                       name);
        else if (code == kErrorInstallAborted) text = makeString("Update of '%@' was canceled.", name);
        else if (m_installErrorText) text = m_installErrorText(int(code));
        // The client takes an empty text for success.
        if (text.isEmpty()) text = unknownInstallErrorText(code);
    }
    const Velkora::AppInfoPtr concerned = newApp ? newApp : oldApp;
    if (!concerned) return;
    _updateDidStopUpdatingApp(concerned, text);
    // A client waits for the path it asked for: an update that moved the
    // application answers for the old path too.
    if (newApp && oldApp && oldApp->path() != newApp->path()) _updateDidStopUpdatingApp(oldApp, text);
}


// ---- The delegate of a command-line update --------------------------------------------------

CLIAppUpdateOperationDelegate::CLIAppUpdateOperationDelegate(const QVariantMap &flags, CLIHelper *helper)
    : m_flags(flags), m_helper(helper)
{
}

bool CLIAppUpdateOperationDelegate::flag(const QString &key) const { return boolValue(m_flags.value(key)); }

void CLIAppUpdateOperationDelegate::send(AppUpdateOperation &operation, const QString &text)
{
    m_didAnswer = true;
    if (m_helper) m_helper->_updateDidStopUpdatingApp(operation.appInfo(), text);
}

QString CLIAppUpdateOperationDelegate::majorUpdateText(const AppInfo &app)
{
    QString text = localized(QStringLiteral(
        "This update seems to be to a major new app version. If this is a commercial app, the update may require a new "
        "license. Please continue only if you are sure that this is a free app or that your existing license ensures you "
        "can use the new version."));
    const QString explanation = app.updateExplanation();
    if (!explanation.isEmpty())
        text = makeLocalizedString("%@\n\n‼️Also, our team has added this important information to this update:\n%@", text,
                                   explanation);
    const auto duplicates = app.duplicateInstallations();
    if (duplicates.size() >= 2) {
        QStringList lines;
        for (const auto &duplicate : duplicates)
            if (duplicate)
                lines << makeString("%@ (v: '%@')", duplicate->path(), versionText(duplicate->installedVersion()));
        text = makeLocalizedString("%@\n\nAlso, note that you have this app installed multiple times:\n%@", text,
                                   lines.join(QLatin1Char('\n')));
    }
    return text;
}

QString CLIAppUpdateOperationDelegate::masOverwriteText(const AppInfo &app)
{
    const QString license = app.configFileEntry().isFree().isValid()
                                ? QString()
                                : localized(QStringLiteral(" and that your license will continue to work"));
    return makeLocalizedString(
        "Velkora is about to replace the application %@ v%@ that you have downloaded from the 'Mac App Store' with the "
        "newest version '%@' from outside of the 'Mac App Store'. Please ONLY continue if you are sure this app is not "
        "available in the 'Mac App Store' anymore%@.",
        app.displayName(), versionText(app.installedVersion()), versionText(app.newestVersion()), license);
}

bool CLIAppUpdateOperationDelegate::appUpdateOperationConfirmMajorAppUpdate(AppUpdateOperation &operation)
{
    if (flag(forceMajorVersionUpdateKey)) return true;
    send(operation, majorUpdateText(*operation.appInfo()));
    return false;
}

bool CLIAppUpdateOperationDelegate::appUpdateOperationConfirmMASOverwrite(AppUpdateOperation &operation)
{
    if (flag(forceReplaceMASWithNonMASUpdateKey)) return true;
    send(operation, masOverwriteText(*operation.appInfo()));
    return false;
}

int CLIAppUpdateOperationDelegate::appUpdateOperationConfirmMultilingualAppUpdate(AppUpdateOperation &operation,
                                                                                  const QString &languageCode)
{
    if (flag(forcePreferredLanguageKey)) return 0;
    send(operation, makeLocalizedString("The app '%@' has different downloads for different languages. Use "
                                        "--force-preferred-language to update to '%@' version.",
                                        operation.appInfo()->displayName(), languageCode));
    return 2;
}

int CLIAppUpdateOperationDelegate::appUpdateOperationConfirmLibreOfficeUpdate(AppUpdateOperation &operation)
{
    if (flag(forceLibreOfficeEnglishLanguageKey)) return 0;
    send(operation, localized(QStringLiteral("Velkora can update LibreOffice to the latest version, but it will install the "
                                             "English version. Use --force-libreoffice-english-language to update anyway.")));
    return 2;
}

void CLIAppUpdateOperationDelegate::appUpdateOperationDidErrorWhileChecking(AppUpdateOperation &operation,
                                                                            const Platform::Error &error)
{
    QString text = error.localizedDescription();
    if (text.isEmpty()) text = CLIHelper::notStartedText();
    send(operation, text);
}

void CLIAppUpdateOperationDelegate::appUpdateOperationUpdateSkippedWithLocalizedMessage(AppUpdateOperation &operation,
                                                                                        const QString &message)
{
    send(operation, message.isEmpty() ? CLIHelper::notStartedText() : message);
}
