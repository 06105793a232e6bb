/*
 * Carries one application through an update: it asks the user what has to be settled, gets the
 * running application out of the way, installs, rescans the result and starts the application
 * again. runPreUpdateChecks works on the main thread as a chain of callbacks and reports a single
 * yes or no. updateWithConfigFile then does the installation on a background thread and returns
 * the rescanned record, or null with an error. The two halves share m_appsToRelaunch: the checks
 * fill it with the paths they quit, and relaunchAppsWithNewAppInfo reads it at the end. The
 * install result flags are atomics, set after installing and read by the later steps.
 */
#include "Engine/AppUpdateOperation.h"

#include "DataModel/VersionNumber.h"
#include "Engine/AppScanHelper.h"
#include "Installation/AppQuitHelper.h"
#include "Installation/AppUpdateHelper.h"
#include "Installation/InstallErrorCodes.h"
#include "Installation/LaunchUpdaterHelper.h"
#include "Inventory/AppIcons.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/Workspace.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/CaskHelper.h"

#include <QSet>

#include <algorithm>

using namespace marlo;

// Key in the error details under which the pre-update scan hands back the fresh record, so that
// whoever receives the error can use it in place of the outdated one.
const QString kPreCheckUpdatedAppInfoKey = QStringLiteral("PreCheckUpdatedAppInfo");
const QString kMajorAppUpdateQuestion = QStringLiteral("MajorAppUpdate");
const QString kMASOverwriteQuestion = QStringLiteral("MASOverwrite");
const QString kMultilingualUpdateQuestion = QStringLiteral("MultilingualAppUpdate");
const QString kLibreOfficeUpdateQuestion = QStringLiteral("LibreOfficeUpdate");
const QString kUpdateCheckFailedMessage = QStringLiteral("UpdateCheckFailed");
const QString kUpdateSkippedNotice = QStringLiteral("UpdateSkipped");

namespace {

constexpr float kRelaunchDelay = 0.8f;
// Seconds an interactive update gives the application to quit when quitting needs no question.
constexpr float kDirectQuitWait = 2.0f;
// Seconds between the second and the third look at Info.plist when a failed rescan is reported.
constexpr double kPostUpdateScanEventDelay = 5;
constexpr int kRescanAfterUpdate = 60;

QString infoPlistOf(const QString &appPath) { return appPath + QStringLiteral("/Contents/Info.plist"); }

// Wraps the scan error in the common error type, which lets it travel inside the details of an
// install error.
Platform::Error scanErrorObject(const ScanError &error)
{
    return Platform::Error(VelkoraErrorDomain, error.code, error.userInfo);
}

QString versionText(const std::shared_ptr<VersionNumber> &version)
{
    return version ? version->distinguishableVersion() : QString();
}

// Two missing versions count as equal, while a missing and a present one differ. The pre-update
// scan relies on this: a version that appears or disappears between two scans is treated as a
// change.
bool sameVersion(const std::shared_ptr<VersionNumber> &a, const std::shared_ptr<VersionNumber> &b)
{
    if (!a || !b) return !a && !b;
    return a->compareToVersion(b.get()) == 0;
}

} // namespace

AppUpdateOperation::AppUpdateOperation(AppInfoPtr appInfo, bool shouldReinstall, bool isInteractive,
                                       const QStringList &appsToRelaunch)
    : m_appInfo(std::move(appInfo)),
      m_shouldReinstall(shouldReinstall),
      m_isInteractive(isInteractive),
      m_progress(std::make_unique<Platform::Progress>(-1)),
      m_appsToRelaunch(appsToRelaunch)
{
}

AppUpdateOperation::~AppUpdateOperation()
{
    // The progress object belongs to the main thread; a request released on the
    // worker hands it back there.
    if (m_progress && !Platform::isMainThread()) {
        // Ownership has to leave the unique_ptr before the block is queued; otherwise the member's
        // own destructor would delete the object here, on the wrong thread, and the block would
        // delete it a second time.
        Platform::Progress *progress = m_progress.release();
        dispatch_async_main([progress] { delete progress; });
    }
}

// The copy takes over both flags, the relaunch list and the interaction, but starts with its own
// progress object and without the install results of this request.
std::shared_ptr<AppUpdateOperation> AppUpdateOperation::copyForAppInfo(AppInfoPtr appInfo) const
{
    auto copy = std::make_shared<AppUpdateOperation>(std::move(appInfo), m_shouldReinstall, m_isInteractive, m_appsToRelaunch);
    copy->setInteraction(m_interaction);
    return copy;
}

// Paths quit last go to the front. The order matters when the relaunch picks the shortest path,
// because among paths of equal length the first one wins.
void AppUpdateOperation::prependAppsToRelaunch(const QStringList &paths)
{
    m_appsToRelaunch = paths + m_appsToRelaunch;
}

// Applications named here are started after an update even if they were not quit for it and even
// if the user has turned relaunching off.
bool AppUpdateOperation::isAlwaysRelaunched(const QString &bundleIdentifier)
{
    return bundleIdentifier == QLatin1String("com.objective-see.lulu.app")
        || bundleIdentifier == AppQuitHelper::kDiskCloningBackupBundleIdentifier;
}

// --- Questions and messages ------------------------------------------------------------

QString AppUpdateOperation::majorUpdateText(const AppInfo &app)
{
    QString text = localized(QStringLiteral(
        "This update seems to be to a major new app version. If this is a commercial app, the update may require a new "
        "license. Please continue only if you are sure that this is a free app or that your existing license ensures you "
        "can use the new version."));
    const QString explanation = app.updateExplanation();
    if (!explanation.isEmpty())
        text = makeLocalizedString("%@\n\n‼️Also, our team has added this important information to this update:\n%@", text,
                                   explanation);
    return withDuplicateInstallations(text, app);
}

QString AppUpdateOperation::withDuplicateInstallations(const QString &text, const AppInfo &app)
{
    // The list is worth showing from two entries on; with none or one the text goes back
    // unchanged. Null entries still count towards the size but get no line.
    const auto duplicates = app.duplicateInstallations();
    if (duplicates.size() < 2) return text;
    QStringList lines;
    for (const auto &duplicate : duplicates)
        if (duplicate) lines << makeString("%@ (v: '%@')", duplicate->path(), versionText(duplicate->installedVersion()));
    return makeLocalizedString("%@\n\nAlso, note that you have this app installed multiple times:\n%@", text,
                               lines.join(QLatin1Char('\n')));
}

QString AppUpdateOperation::masOverwriteText(const AppInfo &app)
{
    // An empty (not a missing) suffix: a free application's text ends in "anymore.".
    const QString license = app.configFileEntry().isFree().isValid()
                                ? QStringLiteral("")
                                : localized(QStringLiteral(" and that your license will continue to work"));
    return makeLocalizedString(
        "Velkora is about to replace the application %@ v%@ that you have downloaded from the 'Mac App Store' with the "
        "newest version '%@' from outside of the 'Mac App Store'. Please ONLY continue if you are sure this app is not "
        "available in the 'Mac App Store' anymore%@.",
        app.displayName(), versionText(app.installedVersion()), versionText(app.newestVersion()), license);
}

UserQuestion AppUpdateOperation::makeQuestion(const QString &identifier, const QString &title, const QString &text,
                                              const QStringList &buttons) const
{
    UserQuestion question;
    question.identifier = identifier;
    question.title = title;
    question.text = text;
    question.buttons = buttons;
    question.subject = QVariant::fromValue(m_appInfo);
    return question;
}

// Without an interaction the reply runs at once, before this method returns, with the button
// passed as unanswered. Callers thereby choose their own default: the major upgrade and the App
// Store question pass 1001, their "Cancel", whereas askGoOnOrOpen passes the button that goes on.
// Callers must therefore cope with both an immediate and a later reply.
void AppUpdateOperation::ask(const UserQuestion &question, int unanswered, std::function<void(const UserAnswer &)> reply)
{
    if (!m_interaction) {
        UserAnswer answer;
        answer.button = unanswered;
        reply(answer);
        return;
    }
    m_interaction->ask(question, std::move(reply));
}

// Shows the error as an alert in an interactive update and as a notice otherwise, so that an
// update running unattended never waits for a click. Without an interaction nothing is shown, and
// the caller still has to report the failure through its own completion.
void AppUpdateOperation::tellCheckFailed(const Platform::Error &error)
{
    if (!m_interaction) return;
    const QString title = localized(QStringLiteral("App Update Error"));
    if (m_isInteractive) {
        // The user asked for this update: the alert waits for its "OK".
        UserQuestion question = makeQuestion(kUpdateCheckFailedMessage, title, error.localizedDescription(), {localized(QStringLiteral("OK"))});
        question.details = {{QStringLiteral("errorCode"), error.code()}};
        m_interaction->ask(question, [](const UserAnswer &) {});
        return;
    }
    UserNotice notice;
    notice.identifier = kUpdateCheckFailedMessage;
    notice.title = title;
    notice.body = error.localizedDescription();
    notice.icon = AppIcons::iconOf(*m_appInfo);
    notice.details = {{QStringLiteral("errorCode"), error.code()}};
    m_interaction->notify(notice);
}

// --- Before the request is queued ------------------------------------------------------

void AppUpdateOperation::runPreUpdateChecks(CheckCompletion done)
{
    XQ_ASSERT_MAIN_THREAD();
    // An unattended update asks none of the questions below and goes straight to the check for a
    // running application.
    if (!m_isInteractive) {
        ensureAppIsntRunning(std::move(done));
        return;
    }
    // Each check hands over to the next once its answer is in; the request (and
    // with it the chain) lives as long as a question is open.
    const std::shared_ptr<AppUpdateOperation> self = shared_from_this();
    // Turns a step into a completion: a passed check runs the step, a failed one ends the whole
    // chain with done(false). Later checks are then not even started.
    const auto next = [done](std::function<void()> step) {
        return [done, step = std::move(step)](bool passed) {
            if (passed) step();
            else done(false);
        };
    };
    // The running application comes last on purpose: it is not asked to quit until the earlier
    // checks have passed, so cancelling a question leaves it untouched. A new question belongs
    // before ensureAppIsntRunning for the same reason.
    checkForMajorUpgrade(next([self, done, next] {
        self->checkForMASOverwrite(next([self, done, next] {
            self->checkForMultilingualUpdates(next([self, done, next] {
                self->checkForLibreOffice(next([self, done] { self->ensureAppIsntRunning(done); }));
            }));
        }));
    }));
}

void AppUpdateOperation::checkForMajorUpgrade(CheckCompletion done)
{
    const bool paid = m_appInfo->couldBePaidUpgrade();
    // Captures a bare this, which holds because it is either called directly below or from the
    // reply, and the reply keeps the request alive through self.
    const auto afterwards = [this, paid, done] {
        // For a possibly paid upgrade whose configuration asks for it, going on also opens the
        // homepage. An update that merely has an explanation does not.
        if (paid && m_appInfo->configFileEntry().affiliateTracking().toBool()) {
            const QUrl homepage = m_appInfo->homepageURL();
            if (homepage.isValid()) Platform::Workspace::sharedWorkspace()->openURL(homepage);
        }
        done(true);
    };
    // Either reason is enough for the question: a possibly paid upgrade, or an explanation that
    // the user should read first. With neither, the check passes silently.
    if (!paid && m_appInfo->updateExplanation().isEmpty()) {
        afterwards();
        return;
    }
    UserQuestion question = makeQuestion(kMajorAppUpdateQuestion, localized(QStringLiteral("Major App Update")),
                                         majorUpdateText(*m_appInfo),
                                         {localized(QStringLiteral("Continue")), localized(QStringLiteral("Cancel"))});
    question.details = {{QStringLiteral("updateExplanation"), m_appInfo->updateExplanation()}};
    const std::shared_ptr<AppUpdateOperation> self = shared_from_this();
    // Buttons are numbered from 1000 in the order of the list, so 1000 is "Continue" and 1001
    // "Cancel". Without an interaction the answer is "Cancel", as nobody has agreed to a possible
    // new license.
    ask(question, 1001, [self, afterwards, done](const UserAnswer &answer) {
        if (answer.button == 1000) afterwards();
        else done(false);
    });
}

void AppUpdateOperation::checkForMASOverwrite(CheckCompletion done)
{
    // Only the value 2 leads to the question about replacing an App Store copy; any other state
    // passes. The pre-update scan accepts both 1 and 2 as an available update.
    if (m_appInfo->hasUpdate() != 2) {
        done(true);
        return;
    }
    const UserQuestion question =
        makeQuestion(kMASOverwriteQuestion, localized(QStringLiteral("App Upgrade Confirmation")), masOverwriteText(*m_appInfo),
                     {localized(QStringLiteral("Continue")), localized(QStringLiteral("Cancel"))});
    const std::shared_ptr<AppUpdateOperation> self = shared_from_this();
    // An unanswered question counts as "Cancel" here too, so an App Store copy is not replaced
    // without consent.
    ask(question, 1001, [self, done](const UserAnswer &answer) { done(answer.button == 1000); });
}

// Leaves the update to the application itself: it is started, and the watcher is told to look out
// for an update made outside this request.
void AppUpdateOperation::openAndWatch()
{
    Platform::Workspace::sharedWorkspace()->launchApplication(m_appInfo->path());
    LaunchUpdaterHelper::watchForExternalUpdate(m_appInfo, 0);
}

void AppUpdateOperation::checkForMultilingualUpdates(CheckCompletion done)
{
    if (!m_appInfo->needsConfirmationAboutMultilingualUpdates()) {
        done(true);
        return;
    }
    // The question has to name the language that would be installed, and that can only be read
    // from the caskfile. The text held by the record is used first, and a download is tried when
    // it is empty.
    const auto cask = m_appInfo->updateInfoCask();
    QString text = cask ? cask->caskfileContents() : QString();
    if (text.isEmpty()) {
        XQ_CHECK_FAILED("caskfileContents.length", m_appInfo->descriptionLong());
        const ConfigFileEntry entry = m_appInfo->configFileEntry();
        // The reader is a replaceable function and may be unset; the text then stays empty and the
        // check ends in the error below. The download returns its text directly, so the check
        // waits for it.
        if (const auto download = AppUpdateHelper::caskReaders().downloadCaskfile)
            text = download(entry.caskName().toString(), entry.appUsesStagedUpdates().toLongLong(), 2.0, 1, 3.0, false);
    }
    // Without a caskfile the language is unknown, so the update stops here instead of going on
    // with a question that can't name it. The user is told first, since the completion carries
    // only a yes or no.
    if (text.isEmpty()) {
        const QString description = localized(QStringLiteral("The app failed to update due to a failed network connection to '"))
            + CGIInfoHelper::backendURL().host()
            + localized(QStringLiteral("' - please check your internet connection and try again."));
        tellCheckFailed(Platform::Error::withDescription(VelkoraErrorDomain, kErrorInstallCheckDownloadFailed, description));
        done(false);
        return;
    }
    const QString language = CaskHelper::getPreferredLanguageFromCaskfile(text);
    const QString name = m_appInfo->displayName();
    UserQuestion question = makeQuestion(
        kMultilingualUpdateQuestion, localized(QStringLiteral("Multilingual App Update")),
        makeLocalizedString("The app '%@' has different downloads for different languages. If you continue, Velkora will "
                            "update the app with the '%@' version.",
                            name, language),
        {localized(QStringLiteral("Continue")), localized(QStringLiteral("Open App instead")), localized(QStringLiteral("Cancel"))});
    question.checkboxTitle = makeLocalizedString("Don't ask again, always update this app to '%@' version", language);
    question.details = {{QStringLiteral("languageCode"), language}};
    // The answer is remembered for each bundle identifier: "com.example.app" gives the key
    // "_VKT|com.example.app_asked".
    const QString askedKey = makeString("_VKT|%@_asked", m_appInfo->bundleIdentifier());
    // Noted before asking, because an answer made up for a missing interaction must not overwrite
    // what the user chose earlier.
    const bool asked = bool(m_interaction);
    askGoOnOrOpen(question, 1001, std::move(done), [askedKey, asked](const UserAnswer &answer) {
        // The box counts whatever the button: ticked, the record stops asking.
        if (asked) setDefaultInt(askedKey, answer.checkboxChecked ? 1 : 0);
    });
}

void AppUpdateOperation::checkForLibreOffice(CheckCompletion done)
{
    if (!m_appInfo->needsConfirmationAboutLibreofficeUpdates()) {
        done(true);
        return;
    }
    UserQuestion question = makeQuestion(
        kLibreOfficeUpdateQuestion, localized(QStringLiteral("Multilingual LibreOffice Update")),
        localized(QStringLiteral("Velkora can update LibreOffice to the latest version but will install the English version. "
                                 "You can continue and install your desired 'Language Pack' after the Update yourself or open "
                                 "LibreOffice to use the built-in updater.")),
        {localized(QStringLiteral("Open LibreOffice")), localized(QStringLiteral("Continue")), localized(QStringLiteral("Cancel"))});
    // "Continue" is the second button here, so the button that goes on is 1001 and opening
    // LibreOffice is 1000. Reordering the titles means changing both numbers.
    question.affirmativeButton = 1001;
    askGoOnOrOpen(question, 1000, std::move(done));
}

// Common ending of the language questions with three outcomes: the affirmative button passes the
// check, openButton starts the application and fails the check, and any other button just fails
// it. The optional noted callback sees the answer before any of this, so it runs for "Cancel" as
// well.
void AppUpdateOperation::askGoOnOrOpen(const UserQuestion &question, int openButton, CheckCompletion done,
                                       std::function<void(const UserAnswer &)> noted)
{
    const std::shared_ptr<AppUpdateOperation> self = shared_from_this();
    const int goOn = question.affirmativeButton;
    // The affirmative button doubles as the unanswered default, so a request without an
    // interaction goes on with the update.
    ask(question, goOn, [self, goOn, openButton, done, noted](const UserAnswer &answer) {
        if (noted) noted(answer);
        if (answer.button == goOn) {
            done(true);
            return;
        }
        // Opening the application also ends this request, because its own updater is meant to do
        // the work and the two must not replace the same bundle.
        if (answer.button == openButton) self->openAndWatch();
        done(false);
    });
}

void AppUpdateOperation::ensureAppIsntRunning(CheckCompletion done)
{
    // An update that comes as an installer or package may go on while the application runs;
    // updateWithConfigFile makes the same exception.
    if (!AppQuitHelper::isCurrentlyRunning(*m_appInfo) || m_appInfo->hasInstallerOrPKG()) {
        done(true);
        return;
    }
    if (m_isInteractive) {
        // With this setting on, the application is told to quit without a question, and the check
        // passes only if it has quit within kDirectQuitWait.
        if (defaultInt(QStringLiteral("AutoQuitDirectUpdates")) != 0) {
            QStringList quitPaths;
            const bool quit = AppQuitHelper::sendQuitEvent(*m_appInfo, kDirectQuitWait, quitPaths);
            // The paths are recorded before the completion runs, since that may hand the request
            // on. They are kept even if quitting failed, because some instances may already be
            // gone and need to be started again.
            prependAppsToRelaunch(quitPaths);
            done(quit);
            return;
        }
        const std::shared_ptr<AppUpdateOperation> self = shared_from_this();
        // The request's own interaction is preferred, with the general one as a fallback, because
        // quitting may need the user.
        AppQuitHelper::quitRunningApp(m_appInfo, m_interaction ? m_interaction : userInteraction(),
                                      [self, done](bool quit, const QStringList &quitPaths) {
                                          self->prependAppsToRelaunch(quitPaths);
                                          done(quit);
                                      });
        return;
    }
    QStringList quitPaths;
    // Unattended updates have their own setting. The quit event is sent without a waiting time
    // here and its outcome does not decide the check, so the main thread is not held up for each
    // application.
    if (defaultInt(QStringLiteral("AutoQuitMultiUpdates")) != 0) {
        // The worker refuses the update later when the application still runs.
        AppQuitHelper::sendQuitEvent(*m_appInfo, quitPaths);
        prependAppsToRelaunch(quitPaths);
        done(true);
        return;
    }
    const QString name = m_appInfo->displayName();
    xq_log_level(3, "Info: skipping app update because it is running & you have not allowed multi-auto-quit: %@", name);
    if (m_interaction) {
        UserNotice notice;
        notice.identifier = kUpdateSkippedNotice;
        notice.title = localized(QStringLiteral("Selected Update Skipped"));
        notice.body = makeLocalizedString("'%@' can't be updated because it is running & you have not allowed auto-quit", name);
        notice.icon = AppIcons::iconOf(*m_appInfo);
        m_interaction->notify(notice);
    }
    // Skipping counts as a failed check, so the application keeps running and is not updated.
    done(false);
}

// --- On the worker ---------------------------------------------------------------------

AppUpdateOperation::AppInfoPtr AppUpdateOperation::updateWithConfigFile(const std::shared_ptr<ConfigFile> &configFile,
                                                                        Platform::Error *error)
{
    XQ_ASSERT_BACK_THREAD();
    // Installers and packages are exempt from the checks for a running application and a running
    // embedded updater, but not from the busy check further down.
    const bool installsWithInstaller = m_appInfo->hasInstallerOrPKG();
    if (!installsWithInstaller && AppQuitHelper::isCurrentlyRunning(*m_appInfo)) {
        Platform::setError(error, makeInstallError(kErrorInstallAppIsRunning));
        return nullptr;
    }

    bool updaterRunning = false;
    if (!installsWithInstaller && AppQuitHelper::isEmbeddedUpdaterRunning(*m_appInfo, true)) {
        updaterRunning = true;
        // Gives an embedded updater a limited time to finish: up to kEmbeddedUpdaterChecks pauses
        // of kEmbeddedUpdaterWait each, ending as soon as it is gone. If it is still running after
        // the last pause, the update is refused.
        for (int check = 0; check < kEmbeddedUpdaterChecks && updaterRunning; ++check) {
            Platform::Clock::sleepFor(kEmbeddedUpdaterWait);
            updaterRunning = AppQuitHelper::isEmbeddedUpdaterRunning(*m_appInfo, false);
        }
    }
    QString resultString;
    const bool busy = AppQuitHelper::isCurrentlyBusy(*m_appInfo, &resultString);
    // When both apply, the embedded updater decides the error code, while any text from the busy
    // check is still passed along in the details.
    if (updaterRunning || busy) {
        QVariantMap details;
        if (!resultString.isEmpty()) details.insert(QStringLiteral("resultString"), resultString);
        Platform::setError(error, makeInstallError(updaterRunning ? kErrorInstallEmbeddedUpdaterRunning : kErrorInstallAppIsBusy, details));
        return nullptr;
    }

    // A reinstallation skips the scan, since it is wanted even when no newer version exists and
    // the scan would refuse it.
    if (!m_shouldReinstall) {
        Platform::Error checkError;
        if (!carryOutPreScanCheckWithConfigFile(configFile, &checkError)) {
            // The application may have been quit for an update that now won't happen, so it is
            // started again from the old record before the error is returned.
            relaunchAppsWithNewAppInfo(m_appInfo);
            Platform::setError(error, checkError);
            return nullptr;
        }
    }

    UpdateOutParameters out;
    const std::optional<Platform::Error> installError =
        AppUpdateHelper::updateApp(m_appInfo, out, m_shouldReinstall, m_progress.get());
    // Stored before the error is looked at, so the flags are right after a failed installation
    // too. The relaunch and the event reports below read them, which is why they can't be set
    // later.
    m_didUseAdminTool.store(out.didUseAdminTool);
    m_didChangePath.store(out.didChangePath);
    m_didInstallPKG.store(out.didInstallPKG);
    // Waiting for an installer is returned as an error but is handled like a success here, because
    // the bundle may be changing in both cases. Cached name, icon, signature, architecture and
    // system data could otherwise describe the old bundle.
    if (!installError || installError->is(VelkoraErrorDomain, kErrorInstallWaitingForInstaller)) {
        m_appInfo->deleteCachedDisplayName();
        m_appInfo->deleteCachedIconData();
        m_appInfo->deleteCachedCodesignDate();
        m_appInfo->deleteCachedCodesignKind();
        m_appInfo->deleteCachedCodesignSignature();
        m_appInfo->deleteCachedExecutableArchitectures();
        m_appInfo->deleteCachedMinimumOS();
    }
    if (installError) {
        Platform::setError(error, *installError);
        return nullptr;
    }

    // An empty new path means that the application stayed where it was.
    const QString newPath = out.newPath.isEmpty() ? m_appInfo->path() : out.newPath;
    // Taken before the scan, as the first of three samples that go into the event report if the
    // scan fails.
    const bool plistExists1 = fileExists(infoPlistOf(newPath));
    ScanError scanError;
    const AppInfoPtr newAppInfo = AppScanHelper::scanAppAtPath(newPath, kRescanAfterUpdate, configFile, &scanError);
    if (!newAppInfo) {
        xq_log_level(3, "Error: could not scan updated app %@ because of error %@", m_appInfo->filesystemName(),
                     scanError.description());
        // These failures come from the connection or the database and say nothing about the
        // installed bundle, so no event is sent for them. The update still ends with the
        // post-update scan error.
        static const QSet<int> kExpected = {kErrorScanOffline, kErrorScanDatabaseConnectionFailed,
                                            kErrorScanCaskfileDownloadFailed, kErrorScanFeedConnectionFailed};
        if (!kExpected.contains(scanError.code)) {
            // Copied into locals because the block sleeps for seconds and may outlive the request;
            // it must not touch any member.
            const QString filesystemName = m_appInfo->filesystemName();
            const QString oldPath = m_appInfo->path();
            const QString description = scanError.description();
            const bool adminTool = m_didUseAdminTool.load();
            dispatch_async_back([=] {
                // Together the samples show how the bundle developed: absent before the scan but
                // present five seconds later, for example, means the scan came too early, whereas
                // absent all three times means that Info.plist didn't turn up in that time.
                const bool plistExists2 = fileExists(infoPlistOf(newPath));
                Platform::Clock::sleepFor(kPostUpdateScanEventDelay);
                const bool plistExists3 = fileExists(infoPlistOf(newPath));
                const QString plistContents = base64String(contents(infoPlistOf(newPath)));
                reportErrorEvent(kErrorInstallPostUpdateScanFailed,
                                 _makeDictionaryOfVariables(
                                     "self.appInfo.filesystemName, scanError.description, self.appInfo.path, newPath, "
                                     "@(self.didUseAdminTool), @(plistExists1), @(plistExists2), @(plistExists3), plistContents",
                                     filesystemName, description, oldPath, newPath, adminTool, plistExists1, plistExists2,
                                     plistExists3, plistContents));
            });
        }
        Platform::setError(error, makeInstallError(kErrorInstallPostUpdateScanFailed,
                                                   {{QStringLiteral("scanError"), QVariant::fromValue(scanErrorObject(scanError))}}));
        return nullptr;
    }

    // A package can finish without an error and still leave the old version in place. If the
    // rescan goes on reporting an update after a package installation, the request fails instead
    // of returning a record that would offer the same update again.
    if (m_didInstallPKG.load() && newAppInfo->hasUpdate() != 0) {
        const std::shared_ptr<VersionNumber> installed = m_appInfo->installedVersion();
        const std::shared_ptr<VersionNumber> newest = m_appInfo->newestVersion();
        reportErrorEvent(kErrorInstallPKGDidNotRemoveUpdate,
                         _makeDictionaryOfVariables(
                             "self.appInfo.bundleIdentifier, self.appInfo.installedVersion.bv, self.appInfo.installedVersion.svs, "
                             "self.appInfo.newestVersion.bv, self.appInfo.newestVersion.svs, self.appInfo.path",
                             m_appInfo->bundleIdentifier(), installed ? installed->bv() : QString(),
                             installed ? installed->svs() : QString(), newest ? newest->bv() : QString(),
                             newest ? newest->svs() : QString(), m_appInfo->path()));
        Platform::setError(error, makeInstallError(kErrorInstallPKGDidNotRemoveUpdate));
        return nullptr;
    }

    relaunchAppsWithNewAppInfo(newAppInfo);
    return newAppInfo;
}

bool AppUpdateOperation::carryOutPreScanCheckWithConfigFile(const std::shared_ptr<ConfigFile> &configFile,
                                                            Platform::Error *error)
{
    const QString path = m_appInfo->path();
    ScanError scanError;
    // Scans the application as it is now, because the record may be outdated by the time the
    // request gets its turn on the worker.
    const AppInfoPtr fresh = AppScanHelper::scanAppAtPath(path, 0, configFile, &scanError);
    if (!fresh) {
        // If nothing exists at the path any more, the application was removed; otherwise the scan
        // itself failed. The scan error is attached in both cases.
        const int code = fileExists(path) ? kErrorInstallPreUpdateScanFailed : kErrorInstallAppRemoved;
        Platform::setError(error, makeInstallError(code, {{QStringLiteral("scanError"),
                                                          QVariant::fromValue(scanErrorObject(scanError))}}));
        return false;
    }
    // The scan succeeded, so the date moves forward even if one of the comparisons below refuses
    // the update.
    m_appInfo->setScanDate(Platform::Clock::now());
    // The first difference decides. Say the record holds installed 1.0 and newest 3.0: a fresh
    // newest of 3.1 gives "newer version available", whatever is installed. If newest is still 3.0
    // with a supported update but 2.0 is installed, the earlier conditions pass and the result is
    // "updated externally".
    int code = 0;
    if (!sameVersion(fresh->newestVersion(), m_appInfo->newestVersion())) code = kErrorInstallNewerVersionAvailable;
    else if ((fresh->hasUpdate() != 1 && fresh->hasUpdate() != 2) || !fresh->supportedForUpdating())
        code = kErrorInstallUpdateNoLongerAvailable;
    else if (!sameVersion(fresh->installedVersion(), m_appInfo->installedVersion())) code = kErrorInstallUpdatedExternally;
    if (code == 0) return true;
    Platform::setError(error, makeInstallError(code, {{kPreCheckUpdatedAppInfoKey, QVariant::fromValue(fresh)}}));
    return false;
}

// --- Relaunch --------------------------------------------------------------------------

void AppUpdateOperation::relaunchAppsWithNewAppInfo(const AppInfoPtr &newAppInfo)
{
    // Prefers the rescanned record, whose path is the current one, and falls back to the old
    // record.
    const AppInfoPtr record = newAppInfo ? newAppInfo : m_appInfo;
    const QString bundleIdentifier = record->bundleIdentifier();
    const bool always = isAlwaysRelaunched(bundleIdentifier);
    const bool relaunchAllowed = defaultInt(QStringLiteral("RelaunchQuittedAppsAfterUpdate")) != 0;
    if (!m_appsToRelaunch.isEmpty() && !relaunchAllowed)
        xq_log_level(5, "Info: not relaunching app that did run before update because it has been disabled: %@",
                     bundleIdentifier);
    // Normally two things are needed: something was quit, and the user allows relaunching. The
    // applications from isAlwaysRelaunched need neither.
    if (!always && (m_appsToRelaunch.isEmpty() || !relaunchAllowed)) return;

    QStringList paths = m_appsToRelaunch;
    // After a move the recorded paths may point to the old place, and an application that is
    // always relaunched may not have been quit at all. In both cases the record's own path
    // replaces the whole list.
    if (always || m_didChangePath.load()) paths = {record->path()};
    // The search below dereferences its result, which for an empty list would be the end iterator.
    if (paths.isEmpty()) return;
    // Only the application with the shortest path is started again: the other
    // instances that were quit are helpers inside its bundle, which it starts itself
    // and which must not run on their own, or copies elsewhere.
    const QString path = *std::min_element(paths.cbegin(), paths.cend(),
                                           [](const QString &a, const QString &b) { return a.size() < b.size(); });
    // The delayed block gets copies of what it needs and no pointer to the request, which may be
    // gone by the time it runs.
    const bool adminTool = m_didUseAdminTool.load();
    dispatch_after_main(
        [path, bundleIdentifier, adminTool] {
            QString problem;
            // The update has already been decided when this runs, so a failed launch is logged and
            // reported but does not change its result.
            if (Platform::Workspace::sharedWorkspace()->launchApplication(path, &problem)) {
                xq_log_level(5, "Info: did successfully relaunch app that did run before update: %@", bundleIdentifier);
                return;
            }
            xq_log_level(3, "Error: relaunching app failed: %@ %@ %@", bundleIdentifier, path, problem);
            reportErrorEvent(kErrorInstallRelaunchFailedEvent,
                             _makeDictionaryOfVariables("self.appInfo.bundleIdentifier, @(path.fileExists), error.description, @(self.didUseAdminTool)",
                                                        bundleIdentifier, fileExists(path), problem, adminTool));
        },
        kRelaunchDelay);
}
