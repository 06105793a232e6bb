/*
 * Installs one app by name from the command line, or lists what can be installed when no name is
 * given. `run` loads the configuration, parses the arguments, resolves the name to a mapping
 * entry, shows what was found and asks for confirmation. The installation then runs on a
 * background queue while `run` waits for its outcome, and progress arrives through the
 * notification center and is thinned out by `ProgressPrinter`. The exit code is 0 for a listing, a
 * declined confirmation or a success, and 1 otherwise.
 */
#include "AdditionalEmbeddedTools/CommandLineInstaller.h"

#include "AdditionalEmbeddedTools/AppInstallHelper.h"
#include "AdditionalEmbeddedTools/InstallerSupport.h"
#include "Installation/InstallErrorCodes.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <future>
#include <unistd.h>

using namespace marlo;

namespace CommandLineInstaller {

namespace {

// The equals sign belongs to the constant; `parseArguments` drops it again to recognise the option
// written without one.
const QString kInstallDirOption = QStringLiteral("--install_dir=");

// The entries of the mapping in its order: key and entry.
template <typename F>
void forEachMappingEntry(const ConfigFile &configFile, F &&visit)
{
    // `QJsonObject` keeps its keys sorted, so the visits go in key order and not in the order of
    // the file. A missing mapping gives an empty object and no visit.
    const QJsonObject mapping = configFile.dictionary().value(QStringLiteral("bundleIDMapping")).toObject();
    for (auto it = mapping.begin(); it != mapping.end(); ++it) visit(it.key(), ConfigFileEntry(it.value().toObject()));
}

// What standard input has to say, waiting for it.
QString readAnswer()
{
    char buffer[4096];
    ssize_t n;
    do {
        // A read broken off by a signal is repeated. End of input or another failure gives an
        // empty answer, which `isConfirmation` takes as a no.
        n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? QString::fromLocal8Bit(buffer, int(n)) : QString();
}

// `exists` follows links and is false for a link whose target is gone. The second test finds such
// a link, which still occupies the path.
bool itemExists(const QString &path) { return !path.isEmpty() && (QFileInfo::exists(path) || QFileInfo(path).isSymLink()); }

} // namespace

Options parseArguments(const QStringList &arguments)
{
    Options options;
    // The first argument is the name in any case, and an empty list gives an empty name. It also
    // goes through the loop, so an option in first place still takes effect.
    options.name = arguments.value(0);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        QString refusal;
        if (argument.startsWith(kInstallDirOption)) {
            // A relative folder is resolved against the working directory: "Apps" given in /tmp
            // becomes "/tmp/Apps". An empty one is refused, as it would otherwise come to mean the
            // working directory itself.
            QString folder = expandedWithCareForSudo(argument.mid(kInstallDirOption.size()));
            if (folder.isEmpty()) refusal = QStringLiteral("Error: the option --install_dir= names no folder, aborting");
            else if (QDir::isRelativePath(folder)) folder = QDir::current().absoluteFilePath(folder);
            options.installDirectory = folder;
        } else if (argument == QLatin1String("--skip_confirmation")) {
            options.skipConfirmation = true;
        } else if (argument.startsWith(kInstallDirOption.chopped(1))) {
            // Catches "--install_dir" followed by a space, where the folder would arrive as an
            // argument of its own.
            refusal = QStringLiteral("Error: the folder must follow --install_dir= in the same argument, aborting: %1").arg(argument);
        } else {
            refusal = QStringLiteral("Error: unknown argument, aborting: %1").arg(argument);
        }
        // The first argument is the name; what it does not resolve to is said there.
        if (i > 0 && options.refusal.isEmpty()) options.refusal = refusal;
    }
    return options;
}

QString listing(const ConfigFile &configFile)
{
    QStringList shortNames;
    QStringList identifiers;
    forEachMappingEntry(configFile, [&](const QString &key, const ConfigFileEntry &entry) {
        const QString caskName = entry.caskName().toString();
        if (!caskName.isEmpty()) shortNames << caskName;
        // An entry without a cask name but with a valid feed is listed by its identifier alone;
        // one with neither is left out.
        if (!caskName.isEmpty() || entry.hasValidFeedURL()) identifiers << key;
    });
    shortNames.sort();
    identifiers.sort();
    return kUsage + QStringLiteral("SHORT-NAMES:\n") + shortNames.join(QLatin1Char('\n')) + QStringLiteral("\nBUNDLE-IDENTIFIERS:\n")
           + identifiers.join(QLatin1Char('\n'));
}

QString normalized(const QString &name)
{
    // Capitals are dropped and not lowered, so the caller lowers the text first: "Google Chrome"
    // becomes "googlechrome" that way, and "ooglehrome" without it.
    QString out;
    for (const QChar c : name)
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) out += c;
    return out;
}

// Cask names are tried first, exactly or in normalized form, so "Google Chrome" finds
// "google-chrome". The visit does not stop at a match, so the last one in key order stands. Only
// without a match is the argument taken as a mapping key, exact in case, and then the entry needs
// a cask name and no valid feed.
Resolution resolve(const ConfigFile &configFile, const QString &argument)
{
    Resolution resolution;
    const QString wanted = normalized(argument.toLower());
    forEachMappingEntry(configFile, [&](const QString &key, const ConfigFileEntry &entry) {
        const QString caskName = entry.caskName().toString();
        if (caskName.isEmpty()) return;
        if (caskName == argument || normalized(caskName) == wanted) {
            resolution.key = key;
            resolution.caskName = caskName;
            resolution.found = true;
        }
    });
    if (!resolution.found) {
        const QJsonObject mapping = configFile.dictionary().value(QStringLiteral("bundleIDMapping")).toObject();
        if (mapping.contains(argument)) {
            const ConfigFileEntry entry(mapping.value(argument).toObject());
            if (!entry.caskName().toString().isEmpty() && !entry.hasValidFeedURL()) {
                resolution.key = argument;
                resolution.caskName = entry.caskName().toString();
                resolution.found = true;
            }
        }
    }
    // A key may carry an addition after "&": "com.example.app&2" gives "com.example.app". The full
    // key stays in `key`.
    resolution.bundleIdentifier = resolution.key.section(QLatin1Char('&'), 0, 0);
    return resolution;
}

bool isConfirmation(const QString &answer)
{
    // Only a small "y" at the start counts, after trimming: "y" and "yes" confirm, "Y" and an
    // empty line do not.
    const QString trimmed = answer.trimmed();
    return !trimmed.isEmpty() && trimmed.at(0) == QLatin1Char('y');
}

bool ProgressPrinter::shouldPrint(const QString &message, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    // Only messages with "Downloaded" are held back, and only within a second of the last printed
    // line. After a line at 0 s, one at 0.4 s is dropped and one at 1.2 s is printed. A dropped
    // message leaves the time alone; otherwise a steady stream would silence itself for good.
    if (m_printedBefore && now - m_lastPrinted <= std::chrono::seconds(1) && message.contains(QLatin1String("Downloaded")))
        return false;
    m_printedBefore = true;
    m_lastPrinted = now;
    return true;
}

QString ProgressPrinter::printedForm(const QString &message)
{
    QString printed = message;
    // Turns "Installing app update 42%…" into "Installing app 42%…", since the messages are shared
    // with updating.
    return printed.remove(QStringLiteral(" update"));
}

QMap<int, QString> installErrorMessages()
{
    return InstallerSupport::installErrorMessages(
        {{kErrorInstallPrivilegedToolFailed, localized(QStringLiteral("The app failed to update because the privileged installation failed."))}});
}

int run(const QStringList &arguments)
{
    const QString configPath = InstallerSupport::configFilePath();
    const std::shared_ptr<ConfigFile> configFile = InstallerSupport::loadConfigFile(configPath);
    if (!configFile) {
        xq_log_level(3, "Error: could not load config file from %@", configPath);
        return 1;
    }
    // The configuration is made known to the shared helpers before the lookups below use them.
    InstallerSupport::setConfigFile(configFile);
    if (arguments.isEmpty()) {
        xq_log_level(5, "%@", listing(*configFile));
        return 0;
    }
    const Options options = parseArguments(arguments);
    const Resolution resolution = resolve(*configFile, options.name);
    // An unresolved name is reported before a refused option, so a mistyped first argument gets
    // the message about names.
    if (!resolution.found) {
        xq_log_level(3, "Error: param looks neither like a valid app-name nor like a bundle-identifier that has a cask mapped, aborting: %@",
                     options.name);
        return 1;
    }
    if (!options.refusal.isEmpty()) {
        xq_log_level(3, "%@", options.refusal);
        xq_log_level(5, "%@", kUsage.trimmed());
        return 1;
    }
    if (!QZHostInformation::isOnline()) {
        xq_log_level(3, "Error: it looks like we are offline, quitting");
        return 1;
    }
    const QString &bundleIdentifier = resolution.bundleIdentifier;
    xq_log_level(5, "Info: install request is valid - bundle-identifier: '%@' short-name: '%@'  ... just a sec", bundleIdentifier,
                 resolution.caskName);

    const ConfigFileEntry entry = configFile->entryForBundleIdentifier(bundleIdentifier);
    // The lookup serves the lines shown before the question; `installApp` is given the identifier
    // and the configuration, not this address.
    const InstallerSupport::DownloadLookup lookup = InstallerSupport::findDownload(entry);
    QString name = lookup.name;
    if (name.isEmpty()) name = InstallerSupport::nameFromDatabase(bundleIdentifier);
    xq_log_level(5, "bunde-identifier: '%@' short-name: '%@' full-name: '%@'", bundleIdentifier, resolution.caskName, name);
    xq_log_level(5, "installation-directory: '%@' (not applicable to Packages or Installer-apps)", options.installDirectory);
    xq_log_level(5, "download-url: %@", lookup.downloadURL);

    if (!options.skipConfirmation) {
        xq_log_level(5, "Please confirm to go ahead (y|n)");
        // Declining is no error, and nothing has been installed by then.
        if (!isConfirmation(readAnswer())) return 0;
    }

    // Progress lines, printed on the installing thread as they come.
    ProgressPrinter printer;
    // The observer is added before the work starts, so no early message is lost. It refers to
    // `printer`, which lives in this function, and is removed once the outcome is there.
    const auto token = Platform::NotificationCenter::defaultCenter()->addObserver(
        AppInstallHelper::kProgressUpdateNotification, nullptr, [&printer](const Platform::Notification &notification) {
            const QString message = AppInstallHelper::progressPayload(notification).value(QStringLiteral("message")).toString();
            if (message.isEmpty() || !printer.shouldPrint(message, ProgressPrinter::Clock::now())) return;
            xq_log_level(5, ProgressPrinter::printedForm(message));
        });

    std::promise<std::pair<std::optional<Platform::Error>, QString>> outcome;
    // The block uses locals of this function by reference. They stay alive during the installation
    // because this thread waits for the promise below.
    dispatch_async_back([&] {
        QString finalPath;
        auto error = AppInstallHelper::installApp(bundleIdentifier, *configFile, options.installDirectory, &finalPath);
        outcome.set_value({error, finalPath});
    });
    const auto [error, finalPath] = outcome.get_future().get();
    Platform::NotificationCenter::defaultCenter()->removeObserver(token);

    if (!error) {
        // `installBundle` fills in the path, while the package route leaves it empty, as the
        // package itself decides where its files go.
        xq_log_level(5, "Info: the app '%@' was successfully installed to: %@", bundleIdentifier,
                     finalPath.isEmpty() ? localized(QStringLiteral("(the place the package chose)")) : finalPath);
        return 0;
    }
    // Only failures of the swap itself put this key into the details; for others the path is empty
    // and `itemExists` answers false.
    const QString destinationPath = error->userInfo().value(QStringLiteral("destinationPath")).toString();
    switch (error->code()) {
    case kErrorInstallWaitingForInstaller:
        xq_log_level(5, "Error: download contains an installer app - installation failed: %@", bundleIdentifier);
        break;
    case AppInstallHelper::kErrorPackageInstallationFailed:
        xq_log_level(5, "Error: download contains a PKG but it could not be installed: %@", bundleIdentifier);
        break;
    default:
        if (error->code() == kErrorInstallInstallationFailed && itemExists(destinationPath)) {
            xq_log_level(3, "Error: the app '%@' could not be installed into your '%@' folder because there is already an app at the target path: '%@'",
                         bundleIdentifier, options.installDirectory, destinationPath);
        } else {
            // Rights are not what is missing when the folder is: "sudo" would not help.
            if (error->code() == kErrorInstallAuthorizationCopyRightsFailed && !QFileInfo(options.installDirectory).isDir())
                xq_log_level(3, "Error: the installation directory '%@' does not exist or is no folder", options.installDirectory);
            // A code without a message in the map gives an empty text here. This line also follows
            // the one about the missing folder, so both may appear.
            xq_log_level(3, "Error: installation of the app failed - app: '%@' error: '%@'", bundleIdentifier,
                         installErrorMessages().value(int(error->code())));
        }
    }
    return 1;
}

} // namespace CommandLineInstaller
