#include "Programs/ProgramHooks.h"

#include "AdditionalEmbeddedTools/AppInstallHelper.h"

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Engine/AppScanHelper.h"
#include "Engine/Velkora.h"
#include "Installation/AppUpdateHelper.h"
#include "Installation/AuthorizationTest.h"
#include "Installation/BackupHelper.h"
#include "Installation/InstallerRoad.h"
#include "Installation/LaunchUpdaterHelper.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Installation/TrashHelper.h"
#include "Inventory/IgnoreHelper.h"
#include "Inventory/IgnoredAppScanHelper.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Mac/UserNotificationHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "SelfUpdate/BundleUpdater.h"
#include "SelfUpdate/StandardUserDriver.h"
#include "Shell/AppDelegate.h"
#include "Shell/AppDelegateInteraction.h"
#include "Sources/CGIInfoHelper.h"
#include "UIHelpers/InfoPanels/WebViews.h"

using namespace marlo;

namespace {

bool servicesSet(const QStringList &names)
{
    const QStringList unset = AppInfoServices::unsetServices();
    for (const QString &name : names)
        if (unset.contains(name)) return false;
    return true;
}

RequiredHook hook(const char *name, std::function<bool()> isInstalled) { return {QString::fromLatin1(name), std::move(isInstalled)}; }

QList<RequiredHook> startupHooks()
{
    return {hook("startup globals", [] { return !ourOSVersionWith11String.isEmpty(); })};
}

QList<RequiredHook> recordReaderHooks()
{
    return {
        hook("AppInfoServices code-signature readers", [] { return servicesSet({QStringLiteral("codesignReaders")}); }),
        hook("AppInfoServices executable readers", [] { return servicesSet({QStringLiteral("executableReaders")}); }),
        hook("AppInfoServices cask readers", [] { return servicesSet({QStringLiteral("caskReaders")}); }),
        hook("AppInfoServices cask stanza reader", [] { return servicesSet({QStringLiteral("caskStanzaReader")}); }),
    };
}

} // namespace

void installDesktopProgramHooks()
{
    setupStartupGlobals();
    // The transfer library is not set up here: the first transfer loads it,
    // which keeps its two dozen libraries out of the start-up.
    // What the libraries say to and ask of the user: windows and notifications,
    // the update's confirmations asked as the application delegate asks them.
    setUserInteraction(std::make_shared<AppDelegateInteraction>());
    // Failed checks and error events go to the product server's queue; with the
    // hidden setting each is also shown as a notification.
    setErrorEventCollector(CGIInfoHelper::collectErrorEvent);
    xq_set_assert_hook(_assert_logtoserver);
    CGIInfoHelper::setErrorEventNotifier([](const QString &title, const QString &body) {
        postUserNotice(QStringLiteral("ErrorEvent"), title, body);
    });
    installRecordReaders();
    ConfigFile::setDownloader(CGIInfoHelper::downloadConfigFile);
    // Whether the computer is online: the host facts answer for the scan and the error events.
    CGIInfoHelper::setOnlineTest(QZHostInformation::isOnline);
    // What the application records ask of the installation and the ignore rules.
    AppInfoServices::setInstallationServices(LaunchUpdaterHelper::isLaunchUpdaterApp, QZSPUNeedsSystemAuthorizationAccess,
                                             PrivilegedInstallHelper::isWorking);
    AppInfoServices::setIgnoredUpdatesProvider(IgnoreHelper::allUserIgnoredUpdatesForApp);
    // What the ignored-applications window asks of the product server's database.
    IgnoredAppScanHelper::setDatabaseQuery([](const QString &bundleIdentifier, int storeSettings) {
        return CGIInfoHelper::receiveInfoForApp(bundleIdentifier, quint8(storeSettings)).value_or(QVariantList());
    });
    // What the lower layers ask of the engine.
    Velkora::installServices();
    // The backups around every update.
    AppUpdateHelper::setBackupHooks(BackupHelper::makeBackupOfApp, BackupHelper::makeBackupOfDownload);
    // What the scan reports to the product server.
    AppScanHelper::setReporter({.sendInfoForIgnoredApp = CGIInfoHelper::sendInfoForIgnoredApp,
                                .sendMissingVersionReport = CGIInfoHelper::sendMissingVersionReport,
                                .sendInfoForApp = CGIInfoHelper::sendInfoForApp,
                                .sendSparkleReport = CGIInfoHelper::sendSparkleReport,
                                .sendElectronReport = CGIInfoHelper::sendElectronReport});
    // Quitting asks the application delegate, which refuses while an update is
    // being installed; a request to end from outside (the session ending, a
    // kill) is a quit too.
    setTerminationHandler([] { AppDelegate::terminationRequested(); });
    // The web views come from the module beside the program, loaded on the
    // first web page a window shows.
    WebViews::setModuleLoader(WebViews::loadBundledModule);
    Platform::Application::setTerminationRequestHandler([] { terminateApplication(); });
    // The program's own updates: the updater of its bundle and the standard windows.
    QZApplicationDelegate::setUpdaterFactory(
        [](SelfUpdaterUserDriver *userDriver) -> std::unique_ptr<SelfUpdater> {
            return std::make_unique<BundleUpdater>(Platform::Bundle::main()->bundlePath(),
                                                   dynamic_cast<UpdateUserDriver *>(userDriver));
        },
        [](SelfUpdaterUserDriverDelegate *delegate) -> std::unique_ptr<SelfUpdaterUserDriver> {
            return std::make_unique<StandardUserDriver>(Platform::Bundle::main()->bundlePath(), delegate);
        });
}

QList<RequiredHook> requiredHooks(VelkoraProgram program)
{
    QList<RequiredHook> hooks = startupHooks();
    switch (program) {
    case VelkoraProgram::Desktop:
        hooks << hook("user interaction", [] { return hasInstalledUserInteraction(); })
              << hook("the application delegate's confirmations",
                      [] { return dynamic_cast<AppDelegateInteraction *>(userInteraction().get()) != nullptr; })
              << hook("error-event collector", [] { return hasErrorEventCollector(); })
              << hook("assertion hook", [] { return xq_has_assert_hook(); })
              << hook("error-event notifier", [] { return CGIInfoHelper::hasErrorEventNotifier(); })
              << recordReaderHooks()
              << hook("configuration-file download", [] { return ConfigFile::hasDownloader(); })
              << hook("online test", [] { return CGIInfoHelper::hasOnlineTest(); })
              << hook("AppInfoServices installation services", [] { return servicesSet({QStringLiteral("installationServices")}); })
              << hook("AppInfoServices ignored updates", [] { return servicesSet({QStringLiteral("ignoredUpdates")}); })
              << hook("AppInfoServices engine list and configuration file",
                      [] { return servicesSet({QStringLiteral("configFile"), QStringLiteral("allAppInfos")}); })
              << hook("AppInfoServices App Store lookup", [] { return servicesSet({QStringLiteral("appStoreLookup")}); })
              << hook("ignored-applications database query", [] { return IgnoredAppScanHelper::hasDatabaseQuery(); })
              << hook("installation abort test and installing flag", [] {
                     const QStringList unset = AppUpdateHelper::unsetHooks();
                     return !unset.contains(QStringLiteral("abortTest")) && !unset.contains(QStringLiteral("installingFlag"));
                 })
              << hook("update backups", [] { return !AppUpdateHelper::unsetHooks().contains(QStringLiteral("backupHooks")); })
              << hook("external-update watch", [] { return LaunchUpdaterHelper::hasExternalUpdateWatch(); })
              << hook("installer road's engine hooks", [] {
                     const InstallerRoad::EngineHooks road = InstallerRoad::engineHooks().get();
                     return road.watchForExternalUpdateOfApp && road.addApps && road.isScanningOrUpdating;
                 })
              << hook("ignore rules' engine services", [] { return IgnoreHelper::hasEngineServices(); })
              << hook("web views", [] { return WebViews::hasModuleLoader(); })
              << hook("removal of trashed records", [] { return TrashHelper::hasListRemoval(); })
              << hook("notifications' update action", [] { return UserNotificationHelper::hasUpdateActionHandler(); })
              << hook("scan reports", [] {
                     const AppScanReporter reporter = AppScanHelper::reporter();
                     return reporter.sendInfoForIgnoredApp && reporter.sendMissingVersionReport && reporter.sendInfoForApp
                         && reporter.sendSparkleReport && reporter.sendElectronReport;
                 })
              << hook("termination handler", [] { return hasTerminationHandler(); })
              << hook("termination request handler", [] { return Platform::Application::hasTerminationRequestHandler(); })
              << hook("own updater", [] { return QZApplicationDelegate::hasUpdaterFactory(); });
        break;
    case VelkoraProgram::LinkInstaller:
    case VelkoraProgram::CommandLineInstaller:
        hooks << hook("user interaction", [] { return hasInstalledUserInteraction(); }) << recordReaderHooks()
              << hook("online test", [] { return CGIInfoHelper::hasOnlineTest(); })
              << hook("machine identifier source", [] { return CGIInfoHelper::hasMachineIdentifierSource(); })
              << hook("install road variant", [program] {
                     return AppInstallHelper::variant()
                         == (program == VelkoraProgram::LinkInstaller ? AppInstallHelper::Variant::LinkInstaller
                                                                      : AppInstallHelper::Variant::CommandLine);
                 });
        break;
    case VelkoraProgram::Client:
        hooks << hook("assertion hook", [] { return xq_has_assert_hook(); });
        break;
    }
    return hooks;
}

QStringList missingHooks(VelkoraProgram program)
{
    QStringList missing;
    for (const RequiredHook &required : requiredHooks(program))
        if (!required.isInstalled()) missing << required.name;
    return missing;
}
