// The installer programs' wiring and the readers every scanning program installs.
// Apart from the desktop program's wiring (ProgramHooks.cpp), which reaches its
// windows, web views and application delegate: the command-line installer, which
// shows no window, links none of them and loads no GUI library.
#include "Programs/ProgramHooks.h"

#include "AdditionalEmbeddedTools/AppInstallHelper.h"
#include "AdditionalEmbeddedTools/InstallerSupport.h"
#include "DataModel/AppInfo.h"
#include "Inventory/AppInfoReaders.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/HttpTransfer.h"
#include "Sources/CaskHelper.h"
#include "Sources/CGIInfoHelper.h"

using namespace marlo;

namespace {

QVariant textOrNone(const QString &text) { return text.isEmpty() ? QVariant() : QVariant(text); }

// What a record reads from its cask definition: the download's address, size and
// type, and any stanza.
void installCaskReaders()
{
    AppInfoServices::setCaskReaders([](const QString &cask) { return textOrNone(CaskHelper::getDownloadURLFromCaskfile(cask)); },
                                    [](const QString &cask) { return CaskHelper::getDownloadSizeFromCaskfile(cask); },
                                    [](const QString &cask) { return textOrNone(CaskHelper::getDownloadTypeFromCaskfile(cask)); });
    AppInfoServices::setCaskStanzaReader([](const QString &stanza, const QString &cask) { return CaskHelper::getStanza(stanza, cask); });
}

} // namespace

// What every program that scans applications reads of a bundle.
void installRecordReaders()
{
    AppInfoReaders::install();
    installCaskReaders();
}

namespace {

void installInstallerProgramHooks()
{
    setupStartupGlobals();
    Platform::prepareHttpTransfers();
    // What they say to and ask of the user: windows or the terminal, as the
    // program's alert presenter shows them.
    setUserInteraction(std::make_shared<AlertUserInteraction>());
    // They read what they install, so they read the cached facts and the cask
    // definitions too.
    installRecordReaders();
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
