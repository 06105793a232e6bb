/*
 * Carries requests of the command-line client into the engine and sends the engine's events back
 * as protocol events. The constructor hooks up the engine's notifications and the two request
 * handlers before it claims the bus name, because the client sends as soon as that name is held. A
 * scan request ends in either a finish or a failed-to-start event, and both of these also switch
 * user notifications back on. An update request ends in a result event keyed by the application's
 * path, where an empty error text means success. That result comes from a refusal by the engine,
 * from the request's interaction or from the engine's stop notification, and updateApp keeps the
 * first two from both answering.
 */
#include "Shell/CLIHelper.h"

#include "Client/VKCLIProtocol.h"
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

#include <QFileInfo>

#include <cstdio>

using namespace marlo;
using namespace VKCLIProtocol;

namespace {

constexpr float kReenableNotificationsDelay = 1.0f;

// A variant that is missing or holds another type gives a null pointer here, so the callers test
// the record before they use it.
Velkora::AppInfoPtr recordOf(const QVariant &value) { return value.value<Velkora::AppInfoPtr>(); }

void printToStandardOutput(const QString &text)
{
    // The length is taken from the UTF-8 bytes and not from the QString, because the two differ
    // outside ASCII: a path with one "é" has one byte more than it has characters. The flush
    // brings the line out at once even when stdout is a pipe or a file and therefore buffered in
    // blocks.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

// ---- The listener ---------------------------------------------------------------------------

CLIHelper *CLIHelper::sharedInstance()
{
    // The QPointer turns null when the listener is deleted, so a later call creates a new one
    // instead of returning a dangling pointer. The listener has no parent, so no other object
    // deletes it by ownership.
    static QPointer<CLIHelper> helper;
    if (!helper) {
        // The delegate is looked up at each call and not captured, so the listener may be created
        // before the delegate exists. Without a delegate the text is null, and
        // updateDidStopUpdatingApp falls back to the numbered text.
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
      m_center(center ? center : Platform::DistributedNotificationCenter::defaultCenter()),
      m_scanInteraction(std::make_shared<marlo::LoggingUserInteraction>())
{
    XQ_ASSERT_MAIN_THREAD();
    Platform::NotificationCenter *local = Platform::NotificationCenter::defaultCenter();
    const auto observe = [this, local](const QString &name, Platform::NotificationCenter::Handler handler) {
        // Each token is kept because the handlers capture this; the destructor needs the tokens to
        // take the handlers out again.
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
    // Qt ends this connection by itself when either the engine or the listener is destroyed, so
    // unlike the observer tokens it needs no step in the destructor.
    connect(m_engine.data(), &Velkora::currentUpdateProgressed, this, &CLIHelper::currentUpdateProgressed);
    // The client sends its requests once this name is held.
    m_holdsBusName = Platform::Application::registerInstanceName(listenerBusName);
    // A failed claim is only logged. The observers stay registered, and m_holdsBusName remains
    // false so that the destructor does not give up a name this object never held.
    if (!m_holdsBusName) xq_log_level(3, "Error: the command-line listener could not claim its name on the session bus");
}

CLIHelper::~CLIHelper()
{
    // The handlers hold a raw pointer to this listener, so both sets must be removed before its
    // members go away.
    for (auto token : observers) m_center->removeObserver(token);
    for (auto token : m_engineObservers) Platform::NotificationCenter::defaultCenter()->removeObserver(token);
    if (m_holdsBusName) Platform::Application::unregisterInstanceName(listenerBusName);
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

QString CLIHelper::offlineText()
{
    return localized(QStringLiteral("Velkora cannot update the app because your Mac appears to be offline."));
}

QString CLIHelper::unknownInstallErrorText(qint64 code)
{
    return makeLocalizedString("The update failed (error %i).", int(code));
}

// Every event of the listener leaves through this one call. The events are told apart by name
// alone, as the object string is empty.
void CLIHelper::post(const QString &event, const QVariantMap &userInfo) { m_center->post(event, QString(), userInfo, true); }

void CLIHelper::enableUserNotificationsSoon()
{
    // The block captures nothing of the listener, so it may still run after the listener has been
    // deleted.
    dispatch_after_back([] { UserNotificationHelper::sharedInstance()->setEnabled(true); }, kReenableNotificationsDelay);
}

// ---- Requests -------------------------------------------------------------------------------

void CLIHelper::scanRequest(const QVariantMap &userInfo)
{
    if (!m_engine) return;
    // Notifications go off before the engine is asked, so that they are already off when the scan
    // starts. Only scanDidFinish and scanFailedToStart switch them on again, so every way out of a
    // scan has to reach one of the two.
    UserNotificationHelper::sharedInstance()->setEnabled(false);
    int selection = Velkora::kSelectAll;
    // The key for all applications overrides the other two and leaves kSelectAll. Otherwise the
    // modified key replaces the selection and the outdated key adds to it, so a request with both
    // ends at kSelectMovedDate + kSelectWithUpdate.
    if (!(userInfo.contains(allAppsKey) && boolValue(userInfo.value(allAppsKey)))) {
        if (userInfo.contains(modifiedAppsKey) && boolValue(userInfo.value(modifiedAppsKey))) selection = Velkora::kSelectMovedDate;
        if (userInfo.contains(outdatedAppsKey) && boolValue(userInfo.value(outdatedAppsKey))) selection += Velkora::kSelectWithUpdate;
    }
    // The engine declines a scan while it updates or is offline without posting
    // an end; a waiting client hears of it here. (While a scan runs, that scan's
    // end ends the client's wait; a scan beyond the day's limit posts its own end.)
    const CommandResult result = m_engine->forceManualRescanWithSelection(selection, m_scanInteraction);
    // Calling the relay directly sends the same event as the engine's own notification would and
    // also switches user notifications back on.
    if (result == CommandResult::Updating || result == CommandResult::Offline) scanFailedToStart();
}

void CLIHelper::updateRequest(const QVariantMap &userInfo)
{
    if (!m_engine) return;
    const QString path = userInfo.value(appPathKey).toString();
    printToStandardOutput(QStringLiteral("Updating for app at path '%1'...\n").arg(path));
    Velkora::AppInfoPtr found;
    // The path must equal the record's path character for character; nothing is normalised. A
    // request for "/Applications/Foo.app/" does not find a record with "/Applications/Foo.app".
    // The first match wins, and null records in the list are skipped.
    for (const Velkora::AppInfoPtr &app : m_engine->allAppInfos()) {
        if (app && app->path() == path) {
            found = app;
            break;
        }
    }
    if (!found) {
        printToStandardOutput(QStringLiteral("  Didn't find AppInfo for app at path '%1'...\n").arg(path));
        // The client waits for a result with the path it sent, so the answer repeats that path
        // even though there is no record to take it from.
        _updateDidStopUpdatingAppAtPath(path, unknownPathText());
        return;
    }
    printToStandardOutput(QStringLiteral("  Updating '%1'...\n").arg(path));
    updateApp(found, userInfo);
}

void CLIHelper::updateApp(const Velkora::AppInfoPtr &appInfo, const QVariantMap &flags)
{
    XQ_ASSERT_MAIN_THREAD();
    // A null engine or record ends the call without any event, so a caller that owes the client an
    // answer must check the record first, as updateRequest does.
    if (!m_engine || !appInfo) return;
    // The request's interaction answers every question within the call.
    auto interaction = std::make_shared<CLIAppUpdateOperationDelegate>(flags, this, appInfo);
    Velkora::UpdateRequestOptions options;
    options.interactively = true;
    options.interaction = interaction;
    options.remote = true;
    // Questions are answered during this call, so didAnswer() is already settled when the result
    // is read below. The local shared pointer keeps the interaction alive for that check whatever
    // the engine does with its own copy. Example: a declined major version sends the question's
    // text from within the call, and the result that comes back then adds no second event.
    const CommandResult result = m_engine->updateApp(appInfo, options);
    const QString text = refusalText(result, *appInfo);
    // A refusal the interaction has already told of is not told twice.
    if (text.isNull() || interaction->didAnswer()) return;
    _updateDidStopUpdatingApp(appInfo, text);
}

QString CLIHelper::refusalText(CommandResult result, const AppInfo &app)
{
    // The switch has no default label, so a compiler that warns about unhandled enumerators can
    // point at a newly added result. Such a value would fall through to the general text at the
    // end.
    switch (result) {
    case CommandResult::Started:
    case CommandResult::Queued:
    case CommandResult::WaitingForScan:
    case CommandResult::AwaitingAnswer:
        // The text must be null and not merely empty, because updateApp tells a taken request from
        // a refusal with isNull().
        return QString();
    case CommandResult::Scanning:
        return QStringLiteral("A scan is currently in progress");
    case CommandResult::AlreadyUpdating:
        return QStringLiteral("This app is already being updated");
    case CommandResult::AlreadyQueued:
        return QStringLiteral("This app is already queued to be updated");
    case CommandResult::DamagedUserAgent:
        return QStringLiteral("Since something on your Mac or in your network is damaging Velkora's 'User-Agent' you will "
                              "be unable to update this app.");
    case CommandResult::NoUpdate:
        return QStringLiteral("No updates are pending for this app");
    case CommandResult::AppNotFound:
        return makeString("The app does not seem to exist anymore at the path:\n%@\n\nIf you've moved the app, Velkora will "
                          "know the new location after the next full re-scan. If you've deleted the app, it will disappear "
                          "after the next full re-scan or you can remove it now by selecting 'Re-scan this app'.",
                          app.path());
    case CommandResult::NotSupported:
    case CommandResult::HandedOver:
        // Both results share one answer, and the record's update source picks the wording: the Mac
        // App Store gets its own sentence, any other source the general one.
        return app.updateInfoSource() == UpdateInfoSourceMacAppStore
                   ? QStringLiteral("App is from the Mac App Store not supported for fully automatic updates using Velkora")
                   : QStringLiteral("App is not supported for fully automatic updates using Velkora");
    case CommandResult::AppRunning:
        return runningAppText();
    case CommandResult::Offline:
        return offlineText();
    // These results have no wording of their own and leave the switch for the general text, so the
    // client still gets a non-empty error and does not read the refusal as a success.
    case CommandResult::Updating:
    case CommandResult::RateLimited:
    case CommandResult::Declined:
    case CommandResult::NotQueued:
    case CommandResult::NotRunning:
        break;
    }
    return notStartedText();
}

void CLIHelper::_updateDidStopUpdatingApp(const Velkora::AppInfoPtr &appInfo, const QString &error)
{
    // Without a record the event goes out with a null path, which matches no path a client has
    // asked for.
    _updateDidStopUpdatingAppAtPath(appInfo ? appInfo->path() : QString(), error);
}

void CLIHelper::_updateDidStopUpdatingAppAtPath(const QString &path, const QString &error)
{
    // A null error is replaced by an empty string, so the key always carries a real string value.
    // Whoever reports a failure must therefore pass a non-empty text.
    post(updateResultEvent, {{appPathKey, path}, {errorTextKey, error.isNull() ? QStringLiteral("") : error}});
}

// ---- Progress -------------------------------------------------------------------------------

void CLIHelper::currentUpdateProgressed(const Velkora::AppInfoPtr &appInfo, const UpdateProgressReport &report)
{
    if (!appInfo) return;
    // Only a change of the fraction is news (the step changes too).
    const double fraction = report.fractionCompleted();
    // Both parts must match before a report is dropped, so a second application that starts at the
    // fraction where the first one stopped is still reported. The starting value of -1 lies below
    // any ordinary fraction. The comparison is exact, which is enough to drop unchanged values.
    if (appInfo == m_lastProgressApp && fraction == m_lastFraction) return;
    m_lastProgressApp = appInfo;
    m_lastFraction = fraction;
    // The protocol carries a percentage while the report holds a fraction: 0.25 is sent as 25.0.
    post(updateProgressEvent, {{appPathKey, appInfo->path()}, {percentKey, fraction * 100.0}});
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
    // A scan that ends without a record, or with one that has no path, sends no finished event,
    // since there is no name to give.
    if (!app || app->path().isEmpty()) return;
    const QFileInfo bundle(app->path());
    QString name = bundle.fileName();
    // Only the last suffix and its dot are cut off: "Foo.app" loses 3 + 1 characters and becomes
    // "Foo", while "Foo 2.1.app" keeps its inner dot and becomes "Foo 2.1".
    if (!bundle.suffix().isEmpty()) name.chop(bundle.suffix().size() + 1);
    // Any non-zero hasUpdate() is sent as 1, so the client sees just 0 or 1.
    post(appScanFinishedEvent, {{appNameKey, name}, {updatesAvailableKey, qint64(app->hasUpdate() != 0 ? 1 : 0)}});
}

void CLIHelper::scanDidFinish()
{
    post(scanDidFinishEvent);
    enableUserNotificationsSoon();
}

// Reached from two sides: the engine's notification, and scanRequest when the engine declines at
// once.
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

// Turns the engine's stop notification into the result the client waits for. The error text is
// chosen in steps: fixed wording for a launched installer and for a cancelled update, then the
// lookup table, then a text with the bare number. A code 42 the table does not know thus gives
// "The update failed (error 42)." before translation.
void CLIHelper::updateDidStopUpdatingApp(const Platform::Notification &notification)
{
    const Velkora::AppInfoPtr oldApp = recordOf(notification.userInfo.value(QStringLiteral("oldAppInfo")));
    const Velkora::AppInfoPtr newApp = recordOf(notification.userInfo.value(QStringLiteral("newAppInfo")));
    QString text;
    const QVariant errorValue = notification.userInfo.value(QStringLiteral("error"));
    // Without an error in the notification the text stays null and is sent as an empty string,
    // which is success.
    if (errorValue.isValid()) {
        const qint64 code = errorValue.value<Platform::Error>().code();
        const QString name = oldApp ? oldApp->displayName() : QString();
        // A launched installer is sent as an error text although the user can go on with it,
        // because the update itself is not complete.
        if (code == kErrorInstallWaitingForInstaller)
            text = makeLocalizedString("The update for the app %@ could not be completed automatically because it contains an "
                                       "installer. The installer has been launched for you.",
                                       name);
        else if (code == kErrorInstallAborted) text = makeString("Update of '%@' was canceled.", name);
        else if (m_installErrorText) text = m_installErrorText(int(code));
        // The client takes an empty text for success.
        if (text.isEmpty()) text = unknownInstallErrorText(code);
    }
    // The new record is preferred because it carries the path after the update. If "/Apps/Foo.app"
    // became "/Apps/Foo 2.app", two results go out with the same text, first for the new path and
    // then for the old one.
    const Velkora::AppInfoPtr concerned = newApp ? newApp : oldApp;
    if (!concerned) return;
    _updateDidStopUpdatingApp(concerned, text);
    // A client waits for the path it asked for: an update that moved the
    // application answers for the old path too.
    if (newApp && oldApp && oldApp->path() != newApp->path()) _updateDidStopUpdatingApp(oldApp, text);
}


// ---- The interaction of a command-line update -----------------------------------------------

CLIAppUpdateOperationDelegate::CLIAppUpdateOperationDelegate(const QVariantMap &flags, CLIHelper *helper,
                                                             Velkora::AppInfoPtr appInfo)
    : m_flags(flags), m_helper(helper), m_appInfo(std::move(appInfo))
{
}

bool CLIAppUpdateOperationDelegate::flag(const QString &key) const { return boolValue(m_flags.value(key)); }

// Everything the interaction tells the client passes through here and counts as the request's
// answer.
void CLIAppUpdateOperationDelegate::send(const QString &text)
{
    // Set even if the listener is already gone, so it records that an answer was due and not that
    // it was delivered.
    m_didAnswer = true;
    // An empty text would be read as success, so the general refusal takes its place. The listener
    // is held weakly because the engine may keep this interaction longer than the listener lives.
    if (m_helper) m_helper->_updateDidStopUpdatingApp(m_appInfo, text.isEmpty() ? CLIHelper::notStartedText() : text);
}

void CLIAppUpdateOperationDelegate::ask(const marlo::UserQuestion &question, marlo::UserReply reply)
{
    marlo::UserAnswer answer;
    // Button codes count up from 1000, so with two buttons the last is 1000 + 2 - 1 = 1001. A
    // question without buttons is treated as having one and gives 1000. This cancelling answer
    // stands unless a force key below replaces it.
    answer.button = 1000 + int(std::max<qsizetype>(question.buttons.size(), 1)) - 1;   // the last button cancels
    const QString language = question.details.value(QStringLiteral("languageCode")).toString();
    const QString name = m_appInfo ? m_appInfo->displayName() : QString();
    QString refusal;
    // Each known question has one force key. With the key the affirmative button is pressed and
    // refusal stays null; without it the cancelling button stays and the client gets a text saying
    // why.
    if (question.identifier == kMajorAppUpdateQuestion) {
        if (flag(forceMajorVersionUpdateKey)) answer.button = question.affirmativeButton;
        else refusal = question.text;
    } else if (question.identifier == kMASOverwriteQuestion) {
        if (flag(forceReplaceMASWithNonMASUpdateKey)) answer.button = question.affirmativeButton;
        else refusal = question.text;
    } else if (question.identifier == kMultilingualUpdateQuestion) {
        if (flag(forcePreferredLanguageKey)) answer.button = question.affirmativeButton;
        else
            refusal = makeLocalizedString("The app '%@' has different downloads for different languages. Use "
                                          "--force-preferred-language to update to '%@' version.",
                                          name, language);
    } else if (question.identifier == kLibreOfficeUpdateQuestion) {
        if (flag(forceLibreOfficeEnglishLanguageKey)) answer.button = question.affirmativeButton;
        else
            refusal = localized(QStringLiteral("Velkora can update LibreOffice to the latest version, but it will install the "
                                               "English version. Use --force-libreoffice-english-language to update anyway."));
    } else {
        // Nothing else is answered for the user from the command line.
        refusal = question.text;
    }
    // The text is sent before the reply, so didAnswer() is already true when the engine goes on
    // with the cancelling button and returns its result to updateApp.
    if (!refusal.isNull()) send(refusal);
    if (reply) reply(answer);
}

// A message or notice from the engine also goes out as the request's result, so updateApp adds no
// refusal text of its own after one.
void CLIAppUpdateOperationDelegate::showMessage(const marlo::UserMessage &message) { send(message.text); }

void CLIAppUpdateOperationDelegate::notify(const marlo::UserNotice &notice) { send(notice.body); }
