#include "Programs/ProgramHooks.h"

#include "AdditionalEmbeddedTools/AppInstallHelper.h"
#include "AdditionalEmbeddedTools/InstallerSupport.h"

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
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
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

namespace {

void installInstallerProgramHooks()
{
    setupStartupGlobals();
    // The installers read the application they install: its cached facts come
    // from the same readers.
    AppInfoReaders::install();
    // Whether the computer is online: the host facts answer for the requests.
    CGIInfoHelper::setOnlineTest(QZHostInformation::isOnline);
}

} // namespace

void installLinkInstallerProgramHooks()
{
    installInstallerProgramHooks();
    AppInstallHelper::setVariant(AppInstallHelper::Variant::LinkInstaller);
    CGIInfoHelper::setMachineIdentifierSource(InstallerSupport::linkInstallerMachineIdentifier);
}

void installCommandLineInstallerProgramHooks()
{
    installInstallerProgramHooks();
    AppInstallHelper::setVariant(AppInstallHelper::Variant::CommandLine);
    CGIInfoHelper::setMachineIdentifierSource([] {
        const QString mac = QZHostInformation::macAddress();
        const QString uuid = QZHostInformation::UUID();
        const QString serial = QZHostInformation::serialNumber();
        const QString identifier = InstallerSupport::machineIdentifier({mac, uuid, serial});
        if (identifier.isEmpty()) {
            xq_log_level(5, "Unable to get MAC address: %@ %@ %@", mac, uuid, serial);
            Marlolib::exitNow(66);
        }
        return identifier;
    });
}

void installClientProgramHooks()
{
    setupStartupGlobals();
    // Failed checks of the shared code are not reported by the client.
    xq_set_assert_hook([](const QString &) {});
}
