/*
 * Switches the start at login on and off through one login item of the platform and reads the
 * state back from there, so no copy is kept here that could disagree with it. Failures end up in
 * failed checks and are not returned to the caller. A restart launches the bundle first and ends
 * this instance only when that worked.
 */
#include "Marlolib/Mac/LoginItemManager.h"

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorFeedback.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Platform/Bundle.h"
#include "Platform/LoginItems.h"
#include "Platform/SystemFacts.h"
#include "Platform/Workspace.h"

using namespace marlo;

namespace {

bool beforeMacOS13() { return Platform::SystemFacts::osVersion().major < 13; }

// The item is named after the settings domain: the bundle identifier, or the
// executable's name for a program without a bundle.
Platform::LoginItem loginItem() { return Platform::LoginItem(Marlolib::defaultsDomain()); }

// Registers the item of the running executable; the error code, 0 on success.
long registerEntry(QString *error)
{
    // xq may be null and its name empty; the settings domain, which also names the item, is then
    // the title.
    const QString title = xq && !xq->appName().isEmpty() ? xq->appName() : Marlolib::defaultsDomain();
    return loginItem().registerItem(title, Platform::Bundle::main()->executablePath(), error);
}

} // namespace

LoginItemManager::ServiceStatus LoginItemManager::serviceStatus() { return ServiceStatus(loginItem().status()); }

bool LoginItemManager::launchesAtLogin() const
{
    // Tested before the service is asked, so that on macOS 12, for example, no login item is
    // queried.
    if (beforeMacOS13()) return false;
    const long status = serviceStatus();
    // NotFound (3) is the highest known state. A status of 4 or more is reported with the system
    // version and the usage count, and answers false.
    if (status > NotFound) {
        XQ_ASSERT_INFO(0, makeString("SMAppService.mainAppService.status: %ld  %@  %li", status, operatingSystemVersionString(),
                                     long(defaultInt(QStringLiteral("marlolib_usages")))));
        return false;
    }
    return status == Enabled;
}

void LoginItemManager::setLaunchesAtLogin(bool launchesAtLogin)
{
    if (beforeMacOS13()) return;
    QString error;
    if (launchesAtLogin) {
        const long code = registerEntry(&error);
        if (code != 0 && code != Platform::LoginItem::kAlreadyRegistered)
            XQ_ASSERT_INFO(0, makeString("Error %li registering mainAppService: %@ - %@ - %@", code, error,
                                         operatingSystemVersionString(), xq_call_stack_symbols()));
    } else {
        const long code = loginItem().unregisterItem(&error);
        if (code != 0 && code != Platform::LoginItem::kNotFound)
            XQ_ASSERT_INFO(0, makeString("Error %li unregistering mainAppService: %@ - %@", code, error, xq_call_stack_symbols()));
    }
}

void LoginItemManager::restartApp()
{
    if (Platform::Workspace::sharedWorkspace()->launchApplication(Platform::Bundle::main()->bundlePath()))
        terminateApplication();
}
