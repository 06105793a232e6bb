#include "Engine/AppUpdateOperation.h"

#include "DataModel/VersionNumber.h"
#include "Engine/AppScanHelper.h"
#include "Installation/AppQuitHelper.h"
#include "Installation/AppUpdateHelper.h"
#include "Installation/InstallErrorCodes.h"
#include "Installation/LaunchUpdaterHelper.h"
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

const QString kPreCheckUpdatedAppInfoKey = QStringLiteral("PreCheckUpdatedAppInfo");

namespace {

constexpr float kRelaunchDelay = 0.8f;
constexpr float kDirectQuitWait = 2.0f;
constexpr double kPostUpdateScanEventDelay = 5;
constexpr int kRescanAfterUpdate = 60;

QString infoPlistOf(const QString &appPath) { return appPath + QStringLiteral("/Contents/Info.plist"); }

Platform::Error scanErrorObject(const ScanError &error)
{
    return Platform::Error(VelkoraErrorDomain, error.code, error.userInfo);
}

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
        Platform::Progress *progress = m_progress.release();
        dispatch_async_main([progress] { delete progress; });
    }
}

std::shared_ptr<AppUpdateOperation> AppUpdateOperation::copyForAppInfo(AppInfoPtr appInfo) const
{
    auto copy = std::make_shared<AppUpdateOperation>(std::move(appInfo), m_shouldReinstall, m_isInteractive, m_appsToRelaunch);
    copy->setDelegate(m_delegate);
    return copy;
}

void AppUpdateOperation::prependAppsToRelaunch(const QStringList &paths)
{
    m_appsToRelaunch = paths + m_appsToRelaunch;
}

bool AppUpdateOperation::isAlwaysRelaunched(const QString &bundleIdentifier)
{
    return bundleIdentifier == QLatin1String("com.objective-see.lulu.app")
        || bundleIdentifier == AppQuitHelper::kDiskCloningBackupBundleIdentifier;
}

// --- Before the request is queued ------------------------------------------------------

bool AppUpdateOperation::runPreUpdateChecks()
{
    XQ_ASSERT_MAIN_THREAD();
    if (m_isInteractive) {
        if (!checkForMajorUpgrade()) return false;
        if (!checkForMASOverwrite()) return false;
        if (!checkForMultilingualUpdates()) return false;
        if (!checkForLibreOffice()) return false;
    }
    return ensureAppIsntRunning();
}

bool AppUpdateOperation::checkForMajorUpgrade()
{
    const bool paid = m_appInfo->couldBePaidUpgrade();
    if (paid || !m_appInfo->updateExplanation().isEmpty()) {
        const auto d = delegate();
        if (!d || !d->appUpdateOperationConfirmMajorAppUpdate(*this)) return false;
    }
    if (paid && m_appInfo->configFileEntry().affiliateTracking().toBool()) {
        const QUrl homepage = m_appInfo->homepageURL();
        if (homepage.isValid()) Platform::Workspace::sharedWorkspace()->openURL(homepage);
    }
    return true;
}

bool AppUpdateOperation::checkForMASOverwrite()
{
    if (m_appInfo->hasUpdate() != 2) return true;
    const auto d = delegate();
    return d && d->appUpdateOperationConfirmMASOverwrite(*this);
}

void AppUpdateOperation::openAndWatch()
{
    Platform::Workspace::sharedWorkspace()->launchApplication(m_appInfo->path());
    LaunchUpdaterHelper::watchForExternalUpdate(m_appInfo, 0);
}

bool AppUpdateOperation::checkForMultilingualUpdates()
{
    if (!m_appInfo->needsConfirmationAboutMultilingualUpdates()) return true;
    const auto cask = m_appInfo->updateInfoCask();
    QString text = cask ? cask->caskfileContents() : QString();
    if (text.isEmpty()) {
        XQ_CHECK_FAILED("caskfileContents.length", m_appInfo->descriptionLong());
        const ConfigFileEntry entry = m_appInfo->configFileEntry();
        if (const auto download = AppUpdateHelper::caskReaders().downloadCaskfile)
            text = download(entry.caskName().toString(), entry.appUsesStagedUpdates().toLongLong(), 2.0, 1, 3.0, false);
    }
    if (text.isEmpty()) {
        const QString description = localized(QStringLiteral("The app failed to update due to a failed network connection to '"))
            + CGIInfoHelper::backendURL().host()
            + localized(QStringLiteral("' - please check your internet connection and try again."));
        const Platform::Error error =
            Platform::Error::withDescription(VelkoraErrorDomain, kErrorInstallCheckDownloadFailed, description);
        if (const auto d = delegate()) d->appUpdateOperationDidErrorWhileChecking(*this, error);
        return false;
    }
    const auto d = delegate();
    const int answer = d ? d->appUpdateOperationConfirmMultilingualAppUpdate(*this, CaskHelper::getPreferredLanguageFromCaskfile(text)) : 0;
    if (answer == 0) return true;
    if (answer == 1) openAndWatch();
    return false;
}

bool AppUpdateOperation::checkForLibreOffice()
{
    if (!m_appInfo->needsConfirmationAboutLibreofficeUpdates()) return true;
    const auto d = delegate();
    const int answer = d ? d->appUpdateOperationConfirmLibreOfficeUpdate(*this) : 0;
    if (answer == 0) return true;
    if (answer == 1) openAndWatch();
    return false;
}

bool AppUpdateOperation::ensureAppIsntRunning()
{
    if (!AppQuitHelper::isCurrentlyRunning(*m_appInfo) || m_appInfo->hasInstallerOrPKG()) return true;
    QStringList quitPaths;
    if (m_isInteractive) {
        const bool quit = defaultInt(QStringLiteral("AutoQuitDirectUpdates")) != 0
                              ? AppQuitHelper::sendQuitEvent(*m_appInfo, kDirectQuitWait, quitPaths)
                              : AppQuitHelper::quitRunningApp(*m_appInfo, quitPaths);
        prependAppsToRelaunch(quitPaths);
        return quit;
    }
    if (defaultInt(QStringLiteral("AutoQuitMultiUpdates")) != 0) {
        // The worker refuses the update later when the application still runs.
        AppQuitHelper::sendQuitEvent(*m_appInfo, quitPaths);
        prependAppsToRelaunch(quitPaths);
        return true;
    }
    const QString name = m_appInfo->displayName();
    xq_log_level(3, "Info: skipping app update because it is running & you have not allowed multi-auto-quit: %@", name);
    if (const auto d = delegate())
        d->appUpdateOperationUpdateSkippedWithLocalizedMessage(
            *this, makeLocalizedString("'%@' can't be updated because it is running & you have not allowed auto-quit", name));
    return false;
}

// --- On the worker ---------------------------------------------------------------------

AppUpdateOperation::AppInfoPtr AppUpdateOperation::updateWithConfigFile(const std::shared_ptr<ConfigFile> &configFile,
                                                                        Platform::Error *error)
{
    XQ_ASSERT_BACK_THREAD();
    const bool installsWithInstaller = m_appInfo->hasInstallerOrPKG();
    if (!installsWithInstaller && AppQuitHelper::isCurrentlyRunning(*m_appInfo)) {
        Platform::setError(error, makeInstallError(kErrorInstallAppIsRunning));
        return nullptr;
    }

    bool updaterRunning = false;
    if (!installsWithInstaller && AppQuitHelper::isEmbeddedUpdaterRunning(*m_appInfo, true)) {
        updaterRunning = true;
        for (int check = 0; check < kEmbeddedUpdaterChecks && updaterRunning; ++check) {
            Platform::Clock::sleepFor(kEmbeddedUpdaterWait);
            updaterRunning = AppQuitHelper::isEmbeddedUpdaterRunning(*m_appInfo, false);
        }
    }
    QString resultString;
    const bool busy = AppQuitHelper::isCurrentlyBusy(*m_appInfo, &resultString);
    if (updaterRunning || busy) {
        QVariantMap details;
        if (!resultString.isEmpty()) details.insert(QStringLiteral("resultString"), resultString);
        Platform::setError(error, makeInstallError(updaterRunning ? kErrorInstallEmbeddedUpdaterRunning : kErrorInstallAppIsBusy, details));
        return nullptr;
    }

    if (!m_shouldReinstall) {
        Platform::Error checkError;
        if (!carryOutPreScanCheckWithConfigFile(configFile, &checkError)) {
            relaunchAppsWithNewAppInfo(m_appInfo);
            Platform::setError(error, checkError);
            return nullptr;
        }
    }

    UpdateOutParameters out;
    const std::optional<Platform::Error> installError =
        AppUpdateHelper::updateApp(m_appInfo, out, m_shouldReinstall, m_progress.get());
    m_didUseAdminTool.store(out.didUseAdminTool);
    m_didChangePath.store(out.didChangePath);
    m_didInstallPKG.store(out.didInstallPKG);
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

    const QString newPath = out.newPath.isEmpty() ? m_appInfo->path() : out.newPath;
    const bool plistExists1 = fileExists(infoPlistOf(newPath));
    ScanError scanError;
    const AppInfoPtr newAppInfo = AppScanHelper::scanAppAtPath(newPath, kRescanAfterUpdate, configFile, &scanError);
    if (!newAppInfo) {
        xq_log_level(3, "Error: could not scan updated app %@ because of error %@", m_appInfo->filesystemName(),
                     scanError.description());
        static const QSet<int> kExpected = {kErrorScanOffline, kErrorScanDatabaseConnectionFailed,
                                            kErrorScanCaskfileDownloadFailed, kErrorScanFeedConnectionFailed};
        if (!kExpected.contains(scanError.code)) {
            const QString filesystemName = m_appInfo->filesystemName();
            const QString oldPath = m_appInfo->path();
            const QString description = scanError.description();
            const bool adminTool = m_didUseAdminTool.load();
            dispatch_async_back([=] {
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
    const AppInfoPtr fresh = AppScanHelper::scanAppAtPath(path, 0, configFile, &scanError);
    if (!fresh) {
        const int code = fileExists(path) ? kErrorInstallPreUpdateScanFailed : kErrorInstallAppRemoved;
        Platform::setError(error, makeInstallError(code, {{QStringLiteral("scanError"),
                                                          QVariant::fromValue(scanErrorObject(scanError))}}));
        return false;
    }
    m_appInfo->setScanDate(Platform::Clock::now());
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
    const AppInfoPtr record = newAppInfo ? newAppInfo : m_appInfo;
    const QString bundleIdentifier = record->bundleIdentifier();
    const bool always = isAlwaysRelaunched(bundleIdentifier);
    const bool relaunchAllowed = defaultInt(QStringLiteral("RelaunchQuittedAppsAfterUpdate")) != 0;
    if (!m_appsToRelaunch.isEmpty() && !relaunchAllowed)
        xq_log_level(5, "Info: not relaunching app that did run before update because it has been disabled: %@",
                     bundleIdentifier);
    if (!always && (m_appsToRelaunch.isEmpty() || !relaunchAllowed)) return;

    QStringList paths = m_appsToRelaunch;
    if (always || m_didChangePath.load()) paths = {record->path()};
    if (paths.isEmpty()) return;
    // Only the application with the shortest path is started again: the other
    // instances that were quit are helpers inside its bundle, which it starts itself
    // and which must not run on their own, or copies elsewhere.
    const QString path = *std::min_element(paths.cbegin(), paths.cend(),
                                           [](const QString &a, const QString &b) { return a.size() < b.size(); });
    const bool adminTool = m_didUseAdminTool.load();
    dispatch_after_main(
        [path, bundleIdentifier, adminTool] {
            QString problem;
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
