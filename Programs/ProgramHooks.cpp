#include "Programs/ProgramHooks.h"

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Engine/AppScanHelper.h"
#include "Installation/AppUpdateHelper.h"
#include "Installation/AuthorizationTest.h"
#include "Installation/BackupHelper.h"
#include "Installation/LaunchUpdaterHelper.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Inventory/AppInfoReaders.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Sources/CGIInfoHelper.h"

using namespace marlo;

void installDesktopProgramHooks()
{
    setupStartupGlobals();
    setErrorEventCollector(CGIInfoHelper::collectErrorEvent);
    xq_set_assert_hook(_assert_logtoserver);
    AppInfoReaders::install();
    ConfigFile::setDownloader(CGIInfoHelper::downloadConfigFile);
    // Whether the computer is online: the host facts answer for the scan and the error events.
    CGIInfoHelper::setOnlineTest(QZHostInformation::isOnline);
    // What the application records ask of the installation and the ignore rules.
    AppInfoServices::setInstallationServices(LaunchUpdaterHelper::isLaunchUpdaterApp, QZSPUNeedsSystemAuthorizationAccess,
                                             PrivilegedInstallHelper::isWorking);
    AppInfoServices::setIgnoredUpdatesProvider(IgnoreHelper::allUserIgnoredUpdatesForApp);
    // The backups around every update.
    AppUpdateHelper::setBackupHooks(BackupHelper::makeBackupOfApp, BackupHelper::makeBackupOfDownload);
    // What the scan reports to the product server.
    AppScanHelper::setReporter({.sendInfoForIgnoredApp = CGIInfoHelper::sendInfoForIgnoredApp,
                                .sendMissingVersionReport = CGIInfoHelper::sendMissingVersionReport,
                                .sendInfoForApp = CGIInfoHelper::sendInfoForApp,
                                .sendSparkleReport = CGIInfoHelper::sendSparkleReport,
                                .sendElectronReport = CGIInfoHelper::sendElectronReport});
}

void installInstallerProgramHooks()
{
    setupStartupGlobals();
    // The installers scan the application they install: its cached facts come
    // from the same readers.
    AppInfoReaders::install();
}

void installClientProgramHooks()
{
    setupStartupGlobals();
    // Failed checks of the shared code are not reported by the client.
    xq_set_assert_hook([](const QString &) {});
}
