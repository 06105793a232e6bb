// The one place where each program connects what its libraries call above
// themselves (hooks and services injected at start).
#pragma once

// The desktop program: start-up globals; failed checks and error events into the
// product server's error-event queue; the inventory's readers of the application
// records' cached facts; the configuration-file download; the scan's reports to
// the product server; the backups around updates.
void installDesktopProgramHooks();

// The installers (VelkoraInstallHelper, velkora_install): start-up globals and the
// readers of the cached facts. They send no error events; failed checks are only
// logged.
void installInstallerProgramHooks();

// The command-line client: start-up globals; failed checks of the shared code
// are not reported.
void installClientProgramHooks();
