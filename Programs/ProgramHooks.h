// The one place where each program connects what its libraries call above
// themselves (hooks and services injected at start), and the list of hooks each
// program's code paths need, which a test of each program checks.
#pragma once

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/StartupGlobals.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

enum class VelkoraProgram { Desktop, LinkInstaller, CommandLineInstaller, Client };

// The desktop program: start-up globals; the user interaction through its
// windows and notifications; failed checks and error events into the product
// server's error-event queue; the inventory's readers of the application
// records' cached facts and of cask definitions; the configuration-file
// download; the engine's services; the scan's reports to the product server;
// the backups around updates; quitting through the application delegate.
void installDesktopProgramHooks();

// What every program that scans applications reads of a bundle: the inventory's
// readers of the cached facts and the cask definitions' readers. Part of each
// program's wiring below but the client's.
void installRecordReaders();

// The installer programs share: start-up globals, the user interaction, the
// readers of the cached facts and of cask definitions, the host facts' answer to
// whether the computer is online. They send no error events; failed checks are
// only logged. Each then adds its own:
//
// The link installer (VelkoraInstallHelper): its variant of the install road
// (administrator tool, installers handed to the user) and its machine identifier
// (network hardware address, else hardware UUID). Its questions are shown in
// windows.
void installLinkInstallerProgramHooks();
// The command-line installer (velkora_install): its variant of the install road
// ("sudo" asked for, packages installed) and its machine identifier (network
// hardware address, hardware UUID or serial number; without any the program
// ends with status 66). Its questions are shown on the terminal.
void installCommandLineInstallerProgramHooks();

// The command-line client: start-up globals; failed checks of the shared code
// are not reported. It makes no transfers of its own. Defined here rather than in
// ProgramHooks.cpp, whose other programs' wiring reaches the desktop program's
// windows, web views and the transfer library: the client, which lists the saved
// records and talks to the running program over the bus, links none of them.
inline void installClientProgramHooks()
{
    marlo::setupStartupGlobals();
    marlo::xq_set_assert_hook([](const QString &) {});
}

// One hook a program's code paths need, with the test that it is installed.
struct RequiredHook {
    QString name;
    std::function<bool()> isInstalled;
};
// The hooks the program needs; installXProgramHooks installs every one of them.
QList<RequiredHook> requiredHooks(VelkoraProgram program);
// The names of the program's required hooks that are not installed.
QStringList missingHooks(VelkoraProgram program);
