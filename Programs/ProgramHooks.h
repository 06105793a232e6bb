// The one place where each program connects what its libraries call above
// themselves (hooks and services injected at start).
#pragma once

// The desktop program: start-up globals; failed checks and error events into the
// product server's error-event queue; the inventory's readers of the application
// records' cached facts; the configuration-file download; the scan's reports to
// the product server; the backups around updates.
void installDesktopProgramHooks();

// The installer programs share: start-up globals, the readers of the cached
// facts, the host facts' answer to whether the computer is online. They send no
// error events; failed checks are only logged. Each then adds its own:
//
// The link installer (VelkoraInstallHelper): its variant of the install road
// (administrator tool, installers handed to the user) and its machine identifier
// (network hardware address, else hardware UUID).
void installLinkInstallerProgramHooks();
// The command-line installer (velkora_install): its variant of the install road
// ("sudo" asked for, packages installed) and its machine identifier (network
// hardware address, hardware UUID or serial number; without any the program
// ends with status 66).
void installCommandLineInstallerProgramHooks();

// The command-line client: start-up globals; failed checks of the shared code
// are not reported.
void installClientProgramHooks();
