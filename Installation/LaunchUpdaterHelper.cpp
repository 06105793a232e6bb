#include "Installation/LaunchUpdaterHelper.h"

#include "DataModel/AppInfo.h"

bool LaunchUpdaterHelper::isLaunchUpdaterApp(const AppInfo &app)
{
    if (app.configFileEntry()._isLaunchUpdaterApp().isValid()) return true;
    return app.path().contains(QLatin1String("/steamapps/common/"));
}
