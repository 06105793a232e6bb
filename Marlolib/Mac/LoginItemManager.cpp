#include "Marlolib/Mac/LoginItemManager.h"

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorFeedback.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Platform/AtomicFile.h"
#include "Platform/Bundle.h"
#include "Platform/Paths.h"
#include "Platform/SystemFacts.h"
#include "Platform/Workspace.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>

using namespace marlo;

namespace {

constexpr long kAlreadyRegistered = 12;
constexpr long kNotFound = 6;
constexpr long kWriteFailed = 1;

bool beforeMacOS13() { return Platform::SystemFacts::osVersion().major < 13; }

// The entry is named after the settings domain: the bundle identifier, or the
// executable's name for a program without a bundle.
QString entryName() { return Marlolib::defaultsDomain(); }

// Registers (writes the entry) or unregisters (removes it); the error code, 0 on success.
long registerEntry(QString *error)
{
    if (LoginItemManager::serviceStatus() == LoginItemManager::Enabled) return kAlreadyRegistered;
    const QString exec = LoginItemManager::execValue(Platform::Bundle::main()->executablePath());
    if (exec.isNull()) {
        *error = QStringLiteral("the executable's path cannot be started from a login entry");
        return kWriteFailed;
    }
    const QString path = LoginItemManager::autostartEntryPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString name = xq && !xq->appName().isEmpty() ? xq->appName() : entryName();
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nX-GNOME-Autostart-enabled=true\n")
                              .arg(QString(name).remove(QLatin1Char('\n')), exec);
    // Whole or not at all: a cut entry could start something else.
    if (const int err = Platform::writeFileAtomically(path, entry.toUtf8())) {
        *error = Platform::errorText(err);
        return kWriteFailed;
    }
    return 0;
}

long unregisterEntry(QString *error)
{
    QFile file(LoginItemManager::autostartEntryPath());
    if (!file.exists()) return kNotFound;
    if (!file.remove()) {
        *error = file.errorString();
        return kWriteFailed;
    }
    return 0;
}

} // namespace

QString LoginItemManager::autostartEntryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !config.startsWith(QLatin1Char('/'))) config = Platform::homeDirectory() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/") + entryName() + QStringLiteral(".desktop");
}

QString LoginItemManager::execValue(const QString &executablePath)
{
    if (executablePath.isEmpty() || executablePath.contains(QLatin1Char('\n')) || executablePath.contains(QLatin1Char('\r')))
        return {};
    // Quoted argument: '"', '`', '$' and '\' take a backslash; then the value's own
    // escapes double every backslash, and "%" (a field code) is written "%%".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executablePath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('%'), QStringLiteral("%%"));
}

LoginItemManager::ServiceStatus LoginItemManager::serviceStatus()
{
    if (entryName().isEmpty()) return NotFound;
    QFile file(autostartEntryPath());
    if (!file.open(QIODevice::ReadOnly)) return NotRegistered;
    const QString text = QString::fromUtf8(file.readAll());
    if (text.contains(QLatin1String("\nHidden=true")) || text.contains(QLatin1String("\nX-GNOME-Autostart-enabled=false")))
        return NotRegistered;
    return Enabled;
}

bool LoginItemManager::launchesAtLogin() const
{
    if (beforeMacOS13()) return false;
    const long status = serviceStatus();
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
        if (code != 0 && code != kAlreadyRegistered)
            XQ_ASSERT_INFO(0, makeString("Error %li registering mainAppService: %@ - %@ - %@", code, error,
                                         operatingSystemVersionString(), xq_call_stack_symbols()));
    } else {
        const long code = unregisterEntry(&error);
        if (code != 0 && code != kNotFound)
            XQ_ASSERT_INFO(0, makeString("Error %li unregistering mainAppService: %@ - %@", code, error, xq_call_stack_symbols()));
    }
}

void LoginItemManager::restartApp()
{
    if (Platform::Workspace::sharedWorkspace()->launchApplication(Platform::Bundle::main()->bundlePath()))
        terminateApplication();
}
