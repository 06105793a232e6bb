/*
 * Drives one application update from the backup to the final status, and holds the hooks through
 * which the rest of the program takes part. The outer updateApp chooses the source, the appcast
 * first and the cask second where a feed is in use, and hands each to the inner updateApp. That
 * one creates an UpdateAttempt which the steps read and extend in turn, so their order matters. An
 * empty optional means success and the first error ends the attempt. Hooks sit in process-wide
 * slots and are fetched at the moment of use.
 */
#include "Installation/AppUpdateHelper.h"

#include "DataModel/AppInfo.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/HookSlot.h"
#include "Sources/CaskHelper.h"

#include <QFileInfo>

using namespace marlo;

namespace {

// One slot per hook type (each hook has a type of its own).
template <typename F>
Platform::HookSlot<F> &hook()
{
    // F alone selects the slot, so two hooks with the same std::function signature would overwrite
    // each other. The signatures in use differ; a new hook needs one of its own.
    static Platform::HookSlot<F> slot;
    return slot;
}

bool isProductError(const std::optional<Platform::Error> &error, std::initializer_list<int> codes)
{
    // No error and an error of a foreign domain both answer false, because a code has its meaning
    // only within its domain.
    if (!error || error->domain() != VelkoraErrorDomain) return false;
    for (int code : codes)
        if (error->code() == code) return true;
    return false;
}

} // namespace

// ---- Hooks

void AppUpdateHelper::setAbortTest(AbortTest test) { hook<AbortTest>().set(std::move(test)); }
void AppUpdateHelper::setInstallingFlag(InstallingFlag flag) { hook<InstallingFlag>().set(std::move(flag)); }

void AppUpdateHelper::setBackupHooks(AppBackup appBackup, DownloadBackup downloadBackup)
{
    hook<AppBackup>().set(std::move(appBackup));
    hook<DownloadBackup>().set(std::move(downloadBackup));
}

void AppUpdateHelper::setCaskReaders(const CaskReaders &readers) { hook<CaskReaders>().set(readers); }

CaskReaders AppUpdateHelper::caskReaders()
{
    CaskReaders readers = hook<CaskReaders>().get();
    // downloadCaskfile alone decides: when it is set, the whole set is used as given, and a reader
    // left empty in it is not filled from CaskHelper.
    if (readers.downloadCaskfile) return readers;
    readers.downloadCaskfile = CaskHelper::downloadCaskfile;
    readers.getOSRequirement = CaskHelper::getOSRequirementFromCaskfile;
    readers.getAppSV = CaskHelper::getAppSVFromCaskfile;
    readers.getAppBV = CaskHelper::getAppBVFromCaskfile;
    readers.getDownloadURL = CaskHelper::getDownloadURLFromCaskfile;
    readers.getSHA256 = CaskHelper::getSHA256FromCaskfile;
    readers.getDownloadType = CaskHelper::getDownloadTypeFromCaskfile;
    readers.getInstallPath = CaskHelper::getInstallPathFromCaskfile;
    readers.getStanza = CaskHelper::getStanza;
    return readers;
}

QStringList AppUpdateHelper::unsetHooks()
{
    QStringList unset;
    if (!hook<AbortTest>().isSet()) unset << QStringLiteral("abortTest");
    if (!hook<InstallingFlag>().isSet()) unset << QStringLiteral("installingFlag");
    if (!hook<AppBackup>().isSet() || !hook<DownloadBackup>().isSet()) unset << QStringLiteral("backupHooks");
    return unset;
}

void AppUpdateHelper::resetHooks()
{
    setAbortTest({});
    setInstallingFlag({});
    setBackupHooks({}, {});
    setCaskReaders({});
}

bool AppUpdateHelper::isAborted(const UpdateAttempt &attempt)
{
    const AbortTest test = hook<AbortTest>().get();
    return test && test(attempt.app.get());
}

PrivilegedRoutes::Attempt AppUpdateHelper::privilegedAttempt(const UpdateAttempt &a)
{
    PrivilegedRoutes::Attempt p;
    p.bundleIdentifier = a.bundleIdentifier;
    p.caskNameOrDownloadURL = a.caskNameOrDownloadURL;
    p.downloadURL = a.downloadURL;
    p.downloadedFilePath = a.downloadedFilePath;
    p.appPath = a.app ? a.app->path() : QString();
    p.weAreDoingCaskRetry = a.weAreDoingCaskRetry;
    p.progress = a.progress;
    return p;
}

void AppUpdateHelper::setIsCurrentlyInstalling(bool installing)
{
    if (const InstallingFlag flag = hook<InstallingFlag>().get()) flag(installing);
}

// ---- Progress and alerts

void AppUpdateHelper::changeProgress(const UpdateAttempt &attempt, const std::function<void(Platform::Progress &)> &change)
{
    Platform::Progress *progress = attempt.progress;
    if (!progress) return;
    change(*progress);
}

void AppUpdateHelper::reportStep(const UpdateAttempt &attempt, UpdateStep step, int percent)
{
    reportUpdateStep(attempt.progress, step, percent);
}

void AppUpdateHelper::showNonModalAlertAfter(double seconds, const QString &title, const QString &message,
                                             const QString &button)
{
    dispatch_after_main(
        [title, message, button] {
            UserMessage shown;
            shown.identifier = QStringLiteral("InstallWarning");
            shown.title = title;
            shown.text = message;
            shown.button = button;
            userInteraction()->showMessage(shown);
        },
        float(seconds));
}

// ---- The outer flow

std::optional<Platform::Error> AppUpdateHelper::updateApp(const std::shared_ptr<AppInfo> &app, UpdateOutParameters &out,
                                                          bool shouldReinstall, Platform::Progress *progress)
{
    XQ_ASSERT_BACK_THREAD();
    // Runs once per update, ahead of the choice of source, so a cask retry makes no second backup.
    if (const AppBackup backup = hook<AppBackup>().get()) backup(app, progress);

    const ConfigFileEntry entry = app->configFileEntry();
    if (entry.hasValidFeedURL() && app->updateInfoSource() == UpdateInfoSourceSparkleFeed) {
        const auto sparkle = app->updateInfoSparkle();
        const QString url = sparkle ? sparkle->downloadURL() : QString();
        if (!url.isEmpty()) {
            const auto first = updateApp(app, url, true, out, shouldReinstall, progress);
            if (!first) return std::nullopt;
            // These codes end the update with the first error; any other error leads on to the
            // cask attempt below.
            if (isProductError(first, {kErrorInstallWaitingForInstaller, kErrorInstallAborted,
                                       kErrorInstallAuthorizationCanceled, kErrorInstallAuthorizationDenied, 36}))
                return first;
            const auto retry = updateApp(app, url, false, out, shouldReinstall, progress);
            if (!retry) return std::nullopt;
            // With these codes the cask had nothing different to offer, so the first error is the
            // one to show. Example: the appcast download fails its checksum and the retry returns
            // kErrorInstallNoMapping; the caller gets the checksum error. If the retry fails in
            // another way, such as during unpacking, the caller gets that later error.
            if (isProductError(retry, {kErrorInstallNoMapping, kErrorInstallCaskURLSameAsFeedURL,
                                       kErrorInstallUpdateIdenticalToInstalled}))
                return first;
            return retry;
        }
        // Reached when the feed is the update's source but gave no download URL; the update then
        // goes on with the cask below.
        XQ_CHECK_FAILED("0", entry.feedURL());
    }
    // The null QString matters: makeAttempt takes a non-null URL without useSparkleURL as a cask
    // retry, and this is a first attempt.
    return updateApp(app, QString(), false, out, shouldReinstall, progress);
}

// ---- One attempt

UpdateAttempt AppUpdateHelper::makeAttempt(const std::shared_ptr<AppInfo> &app, const QString &sparkleDownloadURL,
                                           bool useSparkleURL, UpdateOutParameters &out, bool shouldReinstall,
                                           Platform::Progress *progress)
{
    UpdateAttempt attempt;
    attempt.app = app;
    attempt.appEntry = app->configFileEntry();
    attempt.useSparkleURL = useSparkleURL;
    // isNull, not isEmpty, tells the calls apart. (url, true) gives false, (url, false) gives
    // true, and (QString(), false), the plain cask update, gives false.
    attempt.weAreDoingCaskRetry = !useSparkleURL && !sparkleDownloadURL.isNull();
    attempt.sparkleDownloadURL = sparkleDownloadURL;
    attempt.shouldReinstall = shouldReinstall;
    attempt.progress = progress;
    // Kept as a pointer to the caller's object, which must outlive the attempt; installBundle
    // writes the new path through it.
    attempt.out = &out;
    attempt.bundleIdentifier = app->bundleIdentifier();
    return attempt;
}

std::optional<Platform::Error> AppUpdateHelper::downloadAndExtract(UpdateAttempt &attempt)
{
    if (attempt.bundleIdentifier.isEmpty()) {
        xq_log_level(3, "Error: there does not seem te be a bundleIdentifier for app %@", attempt.app->filesystemName());
        return makeInstallError(kErrorInstallMissingBundleID);
    }

    reportStep(attempt, UpdateStep::ObtainingDownloadLocation);
    if (attempt.useSparkleURL) {
        findAppcastDownload(attempt, attempt.sparkleDownloadURL);
    } else if (auto error = findCaskDownload(attempt, attempt.sparkleDownloadURL)) {
        return error;
    }

    if (auto error = download(attempt)) return error;
    guessMissingExtension(attempt);
    if (auto error = verifyChecksum(attempt)) return error;
    if (auto error = verifyDownloadSignature(attempt)) return error;
    if (const DownloadBackup backup = hook<DownloadBackup>().get()) backup(attempt.app, attempt.downloadedFilePath, attempt.progress);

    // Read after guessMissingExtension, so an extension added there counts, and lower-cased, so
    // Setup.PKG is a package too. suffix() takes what follows the last point: Tool-1.2.pkg gives
    // pkg.
    const QString extension = QFileInfo(attempt.downloadedFilePath).suffix().toLower();
    const bool isPackage = extension == QLatin1String("pkg") || extension == QLatin1String("mpkg");
    if (auto error = unpack(attempt)) return error;
    if (!isPackage) {
        if (auto error = searchCandidates(attempt)) return error;
    }
    return std::nullopt;
}

std::optional<Platform::Error> AppUpdateHelper::updateApp(const std::shared_ptr<AppInfo> &app,
                                                          const QString &sparkleDownloadURL, bool useSparkleURL,
                                                          UpdateOutParameters &out, bool shouldReinstall,
                                                          Platform::Progress *progress)
{
    XQ_ASSERT_BACK_THREAD();
    UpdateAttempt attempt = makeAttempt(app, sparkleDownloadURL, useSparkleURL, out, shouldReinstall, progress);
    if (auto error = downloadAndExtract(attempt)) return error;

    reportStep(attempt, UpdateStep::VerifyingSecurity);
    std::optional<Platform::Error> outcome;
    // isValid asks whether preferInstaller is set at all, not what it holds. With one app
    // candidate and an installer, an entry without it takes the bundle road and an entry with it
    // the installer road; with no app candidate the installer is taken either way. When both are
    // lacking, chooseCandidate has to deal with the empty list.
    if (!attempt.installerCandidate.isEmpty()
        && (attempt.candidates.isEmpty() || attempt.appEntry.preferInstaller().isValid())) {
        outcome = takeInstallerRoad(attempt);
    } else {
        if (auto error = chooseCandidate(attempt)) return error;
        if (auto error = checkSignatures(attempt)) return error;
        reportIgnoredVersion(attempt);
        outcome = installBundle(attempt);
    }
    // Repeats the step that finishInstallation has already reported on the plain route, and
    // supplies it for a road that succeeded without reporting it.
    if (!outcome) reportStep(attempt, UpdateStep::Finished);
    return outcome;
}
