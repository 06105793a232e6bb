// The desktop program.
#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Installation/LaunchUpdaterHelper.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Inventory/ConfigFileInventoryLookup.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Mac/WidgetAlertPresenter.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Programs/ProgramSupport.h"
#include "Sources/CGIInfoHelper.h"

#include <QApplication>

using namespace marlo;

int main(int argc, char **argv)
{
    if (handleVersionArgument(argc, argv, QStringLiteral("Velkora"))) return 0;
    QApplication app(argc, argv);
    WidgetAlertPresenter::install();
    MarlolibOptions options;
    options.desktop = true;
    Marlolib library(options);
    setupStartupGlobals();
    // Failed internal checks become error event 666 in the desktop program only.
    setErrorEventCollector(CGIInfoHelper::collectErrorEvent);
    xq_set_assert_hook(_assert_logtoserver);
    xq_log_enablecapturetofile(QUrl::fromLocalFile(xq->suppDir() + QStringLiteral("/Velkora.log")), 26214400, 3);
    xq_log_level(5, "Info: %@ started", velkoraVersionLine(QStringLiteral("Velkora")));
    // The inventory's fix-ups follow the configuration file (installed again
    // whenever a newer file is loaded).
    installConfigFileInventoryLookup(ConfigFile::load());
    // What the application records ask of the installation and the ignore rules.
    AppInfoServices::setInstallationServices(LaunchUpdaterHelper::isLaunchUpdaterApp, QZSPUNeedsSystemAuthorizationAccess,
                                             PrivilegedInstallHelper::isWorking);
    AppInfoServices::setIgnoredUpdatesProvider(IgnoreHelper::allUserIgnoredUpdatesForApp);
    return 0;
}
