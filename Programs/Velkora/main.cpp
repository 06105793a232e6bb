// The desktop program.
#include "DataModel/AppInfo.h"
#include "Engine/Velkora.h"
#include "Installation/LaunchUpdaterHelper.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Programs/ProgramSupport.h"
#include "Sources/CGIInfoHelper.h"

#include <QApplication>

using namespace marlo;

int main(int argc, char **argv)
{
    if (handleVersionArgument(argc, argv, QStringLiteral("Velkora"))) return 0;
    QApplication app(argc, argv);
    MarlolibOptions options;
    options.desktop = true;
    Marlolib library(options);
    // Failed internal checks become error event 666 in the desktop program only.
    setErrorEventCollector(CGIInfoHelper::collectErrorEvent);
    xq_set_assert_hook(_assert_logtoserver);
    Velkora::setupGlobals();
    xq_log_enablecapturetofile(QUrl::fromLocalFile(xq->suppDir() + QStringLiteral("/Velkora.log")), 26214400, 3);
    xq_log_level(5, "Info: %@ started", velkoraVersionLine(QStringLiteral("Velkora")));
    // What the application records ask of the installation and the ignore rules.
    AppInfoServices::setInstallationServices(LaunchUpdaterHelper::isLaunchUpdaterApp, QZSPUNeedsSystemAuthorizationAccess,
                                             PrivilegedInstallHelper::isWorking);
    AppInfoServices::setIgnoredUpdatesProvider(IgnoreHelper::allUserIgnoredUpdatesForApp);
    // The engine loads the configuration file (the inventory's fix-ups follow it)
    // and the saved list.
    Velkora::sharedInstance()->setupInstance();
    return 0;
}
