#include "Programs/ProgramHooks.h"

#include "DataModel/ConfigFile.h"
#include "Inventory/AppInfoReaders.h"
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
}

void installInstallerProgramHooks() { setupStartupGlobals(); }
