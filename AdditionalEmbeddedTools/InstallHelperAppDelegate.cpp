/*
 * Takes a link through a chain of steps that alternate between the main thread and background
 * work: handleURL() checks it, a background lookup finds the download, continueRequest() asks the
 * user, installBID() starts the installation and showResult() reports and quits. The window, the
 * flags and the shared instance belong to the main thread. Background blocks carry copies and post
 * their results back, looking the delegate up again because it may be gone. Two flags, one for
 * lookup and question and one for the installation, keep a second request out.
 * applicationWillFinishLaunching() must come before any request.
 */
#include "AdditionalEmbeddedTools/InstallHelperAppDelegate.h"

#include "AdditionalEmbeddedTools/AppInstallHelper.h"
#include "AdditionalEmbeddedTools/InstallHelperWindow.h"
#include "AdditionalEmbeddedTools/InstallerSupport.h"
#include "Installation/InstallErrorCodes.h"
#include "Installation/PrivilegedTools/BundleSwap.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/Application.h"
#include "Platform/Description.h"
#include "Platform/HttpTransfer.h"
#include "Platform/NotificationCenter.h"
#include "Platform/OpenPanel.h"
#include "Platform/Paths.h"
#include "Platform/URLEvents.h"
#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"
#include "Sources/ServiceSettings.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

using namespace marlo;

namespace InstallHelper {

const QString AppDelegate::kInstanceName = QStringLiteral("com.ombrisk.Velkora.VelkoraInstallHelper");
const QString AppDelegate::kTestAddress = QStringLiteral("velkora://ombriskURLtest");

namespace {

const QString kInstallationDirectoryKey = QStringLiteral("InstallationDirectory");
const QString kScheme = QStringLiteral("velkora://");
// Set when launching begins and cleared by the destructor. Blocks posted to the main thread test
// it before they touch the delegate.
AppDelegate *g_sharedInstance = nullptr;

// QFileInfo::exists() follows links and denies a link whose target is missing; the second test
// counts such a link as an item, since it still occupies the path.
bool itemExists(const QString &path) { return !path.isEmpty() && (QFileInfo::exists(path) || QFileInfo(path).isSymLink()); }

// A software-type prefix such as "|pp|" in front of the identifier.
bool hasTypePrefix(const QString &bundleIdentifier)
{
    // Only the first two characters and the length are tested: "|pp|a" (5 characters) passes,
    // "|pp|" (4) and "||abc" do not.
    return bundleIdentifier.startsWith(QLatin1Char('|')) && !bundleIdentifier.startsWith(QLatin1String("||"))
           && bundleIdentifier.length() >= 5;
}

// The picture of the product website's icon of the application; null when none.
QImage downloadIcon(const QString &bundleIdentifier)
{
    // Encoding the identifier keeps characters such as "/" or "?" from changing the path:
    // "com.example.App" asks for "cgi-bin/icons/com.example.App.png" relative to the website's
    // address.
    const QUrl url = serviceURL(kWebsiteURLKey).resolved(
        QUrl(QStringLiteral("cgi-bin/icons/") + QString::fromLatin1(QUrl::toPercentEncoding(bundleIdentifier)) + QStringLiteral(".png")));
    Platform::HttpRequest request(url);
    request.timeoutSeconds = 30;
    request.maxBodyBytes = 10 * 1024 * 1024;
    // Blocks until the answer is there, up to the time-out, so this belongs on a background
    // thread. A picture that cannot be decoded gives a null image just as a failed request does.
    const Platform::HttpResponse response = Platform::performHttpRequest(request);
    if (!response.succeeded() || response.status != 200) return QImage();
    return QImage::fromData(response.body);
}

} // namespace

// ---- Start-up

void AppDelegate::initialize()
{
    if (userDefaults) userDefaults->registerDefaults({{kInstallationDirectoryKey, QStringLiteral("/Applications/")}});
}

AppDelegate *AppDelegate::sharedInstance() { return g_sharedInstance; }

bool AppDelegate::shouldQuitAtOnce(const QStringList &arguments)
{
    if (arguments.contains(QStringLiteral("--quitAfterLaunch"))) return true;
    const QStringList addresses = Platform::URLEvents::addressesInArguments(arguments);
    // The test for an empty list is needed because all_of() is true for no elements, and a plain
    // start would quit at once. One real link beside the test address is enough to keep the
    // program running.
    return !addresses.isEmpty() && std::all_of(addresses.begin(), addresses.end(), [](const QString &a) { return a == kTestAddress; });
}

AppDelegate::AppDelegate() = default;

MainWindow *AppDelegate::window() const { return m_window; }

AppDelegate::~AppDelegate()
{
    if (m_progressObserver) Platform::NotificationCenter::defaultCenter()->removeObserver(m_progressObserver);
    // Blocks still queued for the main thread find no delegate from here on. The comparison leaves
    // the pointer alone if it names another delegate.
    if (g_sharedInstance == this) g_sharedInstance = nullptr;
    Platform::URLEvents::stopListening();
    delete m_window;
}

void AppDelegate::applicationWillFinishLaunching()
{
    g_sharedInstance = this;
    // The installation runs on a background thread, so the payload is extracted where the
    // notification arrives and only the copy travels to the main thread, where the widgets may be
    // touched.
    m_progressObserver = Platform::NotificationCenter::defaultCenter()->addObserver(
        AppInstallHelper::kProgressUpdateNotification, nullptr, [](const Platform::Notification &notification) {
            const QVariantMap payload = AppInstallHelper::progressPayload(notification);
            dispatch_async_main([payload] {
                if (AppDelegate *delegate = sharedInstance()) delegate->showProgress(payload);
            });
        });
    m_window = new MainWindow;
    connect(m_window, &MainWindow::chooseFolderClicked, this, &AppDelegate::setInstallDir);
    connect(m_window, &MainWindow::closeRequested, this, [this] {
        // Closing is ignored while a request is looked up, confirmed or installed; otherwise it
        // ends the program, which Qt no longer does by itself after run() has switched that off.
        if (!m_isInstalling && !m_isHandlingRequest) terminate(0);
    });
    showInstallationDirectory();
}

int AppDelegate::run(const QStringList &arguments)
{
    // With a link the window stays hidden until the installation starts. Without this setting,
    // closing an alert could count as closing the last window and end the program in the middle of
    // a request.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) app->setQuitOnLastWindowClosed(false);
    // Must precede listen(): an address handed over needs the shared instance and the window.
    applicationWillFinishLaunching();
    const QStringList addresses = Platform::URLEvents::addressesInArguments(arguments);
    const bool listening = Platform::URLEvents::listen(kInstanceName, [this](const QString &address) { handleURLEvent(address); });
    // Both conditions are needed to leave: if the name cannot be taken and the addresses cannot be
    // handed over either, this process handles them itself.
    if (!listening && Platform::URLEvents::forwardToRunningInstance(kInstanceName, addresses)) {
        xq_log_level(5, "Info: the running instance takes over %@", addresses.join(QLatin1Char(' ')));
        return 0;
    }
    if (addresses.isEmpty()) m_window->show();
    for (const QString &address : addresses) {
        // Posted and not called directly, because QCoreApplication::exit() has no effect before
        // exec() runs, and a refused link would then leave the program running. Of two links, the
        // second is turned away while the first is being looked up.
        dispatch_async_main([address] {
            if (AppDelegate *delegate = sharedInstance()) delegate->handleURLEvent(address);
        });
    }
    return QCoreApplication::exec();
}

void AppDelegate::terminate(int status) { QCoreApplication::exit(status); }

// ---- The request

void AppDelegate::handleURLEvent(const QString &address)
{
    if (address == kTestAddress) {
        terminate(0);
        return;
    }
    handleURL(address);
}

bool AppDelegate::checkConfigFile()
{
    // Later requests reuse the loaded file, so a change on disk is not seen until the next start.
    if (m_configFile) return true;
    m_configFile = InstallerSupport::loadConfigFile(InstallerSupport::configFilePath());
    if (m_configFile) {
        InstallerSupport::setConfigFile(m_configFile);
        return true;
    }
    alert(localized(QStringLiteral("Fatal Error")),
          localized(QStringLiteral("Please launch Velkora at least once before using it to install apps.")),
          localized(QStringLiteral("OK")), QString(), QString());
    terminate(1);
    return false;
}

void AppDelegate::handleURL(const QString &address)
{
    if (!checkConfigFile()) return;
    const QString decoded = unescaped(address);
    if (decoded.isNull() || !decoded.startsWith(kScheme)) {
        alert(localized(QStringLiteral("Error")), localized(QStringLiteral("fatal error please reinstall Velkora")),
              localized(QStringLiteral("ok")), QString(), QString());
        terminate(1);
        return;
    }
    const QString bundleIdentifier = QString(decoded).remove(kScheme);
    if (hasTypePrefix(bundleIdentifier)) {
        alert(localized(QStringLiteral("Error")), localized(QStringLiteral("Sorry this type of software cannot be installed yet")),
              localized(QStringLiteral("ok")), QString(), QString());
        terminate(1);
        return;
    }
    // One request at a time: the one being looked up and confirmed counts too.
    if (m_isInstalling || m_isHandlingRequest) {
        // Returns without terminate(), unlike the refusals above, since the request under way has
        // to go on.
        alert(localized(QStringLiteral("Installation In Progress")),
              localized(QStringLiteral("Sorry, at the moment you can only install one at at a time. Please wait until this installation is finished before starting the next one.")),
              localized(QStringLiteral("OK")), QString(), QString());
        return;
    }
    if (!QZHostInformation::isOnline()) {
        alert(localized(QStringLiteral("Computer Offline")),
              localized(QStringLiteral("Sorry, at the moment your Mac is not connected to the Internet, so you cannot install new apps.")),
              localized(QStringLiteral("OK")), QString(), QString());
        return;
    }
    // The network questions run off the main thread; the request goes on there.
    m_isHandlingRequest = true;
    // The entry is read on the main thread and captured by value, so the background block uses no
    // member of the delegate. The flag is already up by then, which closes the gap for a second
    // link.
    const ConfigFileEntry entry = m_configFile->entryForBundleIdentifier(bundleIdentifier);
    dispatch_async_back([bundleIdentifier, entry] {
        const InstallerSupport::DownloadLookup lookup = InstallerSupport::findDownload(entry);
        QString name = lookup.name;
        // It matters only whether the entry has this value at all, not what the value says.
        const bool updateOnly = entry.downloadIsForUpdateOnly().isValid();
        // The database is asked only when its answer can be used: continueRequest() refuses a
        // request without an address or for updates only, whatever the name is.
        if (name.isEmpty() && !lookup.downloadURL.isEmpty() && !updateOnly) name = InstallerSupport::nameFromDatabase(bundleIdentifier);
        dispatch_async_main([bundleIdentifier, lookup, name, updateOnly] {
            if (AppDelegate *delegate = sharedInstance())
                delegate->continueRequest(bundleIdentifier, lookup.downloadURL, name, updateOnly);
        });
    });
}

void AppDelegate::continueRequest(const QString &bundleIdentifier, const QString &downloadURL, const QString &name,
                                  bool downloadIsForUpdateOnly)
{
    m_isHandlingRequest = false;
    if (downloadURL.isEmpty() || downloadIsForUpdateOnly) {
        alert(localized(QStringLiteral("Installation Aborted")), localized(QStringLiteral("Sorry, this app cannot be installed by Velkora.")),
              localized(QStringLiteral("OK")), QString(), QString());
        terminate(0);
        return;
    }
    // The text "(null)" is what formatting a missing object with "%@" yields in Cocoa, so it
    // counts as no name and the bundle identifier is shown.
    const QString displayName = name.isEmpty() || name == QLatin1String("(null)") ? bundleIdentifier : name;
    // Raised again while the question is open, so that a link arriving meanwhile is refused and a
    // click on the window's close button does not end the program.
    m_isHandlingRequest = true;
    const int answer = alert(localized(QStringLiteral("App Installation requested")),
                             makeLocalizedString("Are you sure you want to install the latest version of '%@' into your '%@' folder?\n\n\nThis file will be installed:\n%@",
                                                 displayName, Platform::unmappedMacPath(installationDirectory()), downloadURL),
                             makeLocalizedString("Install '%@'", displayName), localized(QStringLiteral("Cancel")), QString());
    // No event is handled between this line and installBID() setting m_isInstalling, so no other
    // request can slip in between the two flags.
    m_isHandlingRequest = false;
    // 1000 stands for the first button, "Install"; any other answer ends the program with nothing
    // installed.
    if (answer != 1000) {
        terminate(0);
        return;
    }
    installBID(bundleIdentifier, displayName);
}

// ---- The installation

void AppDelegate::installBID(const QString &bundleIdentifier, const QString &name)
{
    // Not set back anywhere: showResult() ends the program, so one process performs at most one
    // installation.
    m_isInstalling = true;
    m_window->nameField()->setText(makeLocalizedString("Installing App: %@", name));
    // The folder is fixed for this installation, and showResult() reads the setting again for its
    // texts. A change in between would make them name the wrong folder.
    m_window->chooseFolderButton()->setEnabled(false);
    m_window->show();
    Platform::Application::activateIgnoringOtherApps();
    m_window->raise();
    m_window->activateWindow();

    // This copy of the pointer keeps the configuration alive for the background block even if the
    // delegate is destroyed first.
    const std::shared_ptr<ConfigFile> configFile = m_configFile;
    const QString directory = installationDirectory();
    dispatch_async_back([bundleIdentifier, configFile, directory, name] {
        QString finalPath;
        const auto error = AppInstallHelper::installApp(bundleIdentifier, *configFile, directory, &finalPath);
        // An empty error means success. The path is a local of the background block, so it is
        // copied into the block that reports on the main thread.
        dispatch_async_main([error, finalPath, name] {
            if (AppDelegate *delegate = sharedInstance()) delegate->showResult(error, finalPath, name);
        });
    });
    // A job of its own, so that a slow or missing icon, which can take 30 s to fail, does not
    // delay the installation. Without a picture setIcon() receives a null image.
    dispatch_async_back([bundleIdentifier] {
        const QImage icon = downloadIcon(bundleIdentifier);
        dispatch_async_main([icon] {
            if (AppDelegate *delegate = sharedInstance(); delegate && delegate->m_window) delegate->m_window->setIcon(icon);
        });
    });
}

void AppDelegate::showProgress(const QVariantMap &payload)
{
    // Each key is optional, and a missing one leaves its field as it was. Percentages are cut to
    // whole numbers: 42.9 shows as 42.
    if (!m_window || m_hasResult) return;
    if (payload.contains(QStringLiteral("percent"))) m_window->progressIndicator()->setValue(int(payload.value(QStringLiteral("percent")).toDouble()));
    if (payload.contains(QStringLiteral("url"))) m_window->urlField()->setText(payload.value(QStringLiteral("url")).toString());
    if (payload.contains(QStringLiteral("message"))) m_window->msgField()->setText(payload.value(QStringLiteral("message")).toString());
}

namespace {

// Whether the failure is an item already at the target path: the administrator
// tool names an occupied destination with its own code.
bool isTargetTaken(const Platform::Error &error)
{
    const QString destinationPath = error.userInfo().value(QStringLiteral("destinationPath")).toString();
    const qint64 toolCode = error.userInfo().value(QStringLiteral("@(errorCode)")).toLongLong();
    // An item must be at the path now, and the code must fit. A general installation failure needs
    // nothing more; a failure of the privileged tool also needs one of two tool codes. Without
    // "destinationPath" the path is empty, so the answer is false and the general text is used.
    return itemExists(destinationPath)
           && (error.code() == kErrorInstallInstallationFailed
               || (error.code() == kErrorInstallPrivilegedToolFailed
                   && (toolCode == 516 || toolCode == BundleSwap::kSwapDestinationOccupied)));
}

// Both paths as the Mac names them, as the question named the folder.
QString targetTakenMessage(const Platform::Error &error, const QString &name, const QString &folder)
{
    return makeLocalizedString("The app '%@' could not be installed into your '%@' folder because there is already an app at the target path: '%@'",
                               name, Platform::unmappedMacPath(folder),
                               Platform::unmappedMacPath(error.userInfo().value(QStringLiteral("destinationPath")).toString()));
}

} // namespace

QString AppDelegate::failureMessage(const Platform::Error &error, const QString &name, const QString &folder)
{
    if (isTargetTaken(error)) return targetTakenMessage(error, name, folder);
    // A code without an entry in the dictionary gives an empty error text; the details after
    // "Info:" then carry what is known.
    return makeLocalizedString("Installation of the app failed. Error: %@\n\nInfo: %@",
                               istallErrorMessageDictionary().value(int(error.code())), Platform::describe(QVariant(error.userInfo())));
}

QString AppDelegate::failureStatus(const Platform::Error &error, const QString &name, const QString &folder)
{
    // Branches as failureMessage() does, so the window and the alert give the same reason for the
    // same error.
    if (isTargetTaken(error)) return targetTakenMessage(error, name, folder);
    return makeLocalizedString("Installation of the app failed. Error: %@", istallErrorMessageDictionary().value(int(error.code())));
}

void AppDelegate::showResult(const std::optional<Platform::Error> &error, const QString &finalPath, const QString &name)
{
    // The window says how it ended while the alert is up; later progress reports
    // of the install road change nothing.
    m_hasResult = true;
    // The last report may have been below 100, and any still queued is now ignored, so the bar is
    // filled here.
    if (m_window && !error) m_window->progressIndicator()->setValue(100);
    // Waiting for an installer is delivered as an error but is no failure: the download worked and
    // the installer was launched, so the window shows none and the alert below says so.
    if (m_window && error && error->code() != kErrorInstallWaitingForInstaller)
        m_window->showFailure(failureStatus(*error, name, installationDirectory()));
    if (!error) {
        int reveal = 0;
        alert_checkbox(localized(QStringLiteral("Installation Successful")),
                       makeLocalizedString("The app '%@' was successfully installed.", name), {localized(QStringLiteral("Awesome"))},
                       makeLocalizedString("Reveal '%@' in the Finder now", name), &reveal);
        // Needs both the ticked box and a known path; a success without a path reveals nothing.
        if (reveal && !finalPath.isEmpty()) Platform::Workspace::sharedWorkspace()->activateFileViewerSelecting(finalPath);
    } else if (error->code() == kErrorInstallWaitingForInstaller) {
        alert_apptitled(makeLocalizedString("The installer for the app '%@' has been successfully downloaded and launched.", name),
                        localized(QStringLiteral("OK")), QString(), QString());
    } else {
        alert_apptitled(failureMessage(*error, name, installationDirectory()), localized(QStringLiteral("D'Oh")), QString(), QString());
    }
    // Reached after every kind of result, so the exit status is 0 even when the installation
    // failed; the alert alone tells the difference.
    terminate(0);
}

// ---- The folder and the texts

QString AppDelegate::installationDirectory() { return defaultString(kInstallationDirectoryKey); }

void AppDelegate::showInstallationDirectory()
{
    // The field shows the folder as the Mac names it, in the same form as the confirmation
    // question, while the setting keeps the stored path.
    if (m_window) m_window->folderField()->setText(Platform::unmappedMacPath(installationDirectory()));
}

void AppDelegate::setInstallDir()
{
    Platform::OpenPanelRequest request;
    request.directory = Platform::macPath(installationDirectory());
    request.canChooseDirectories = true;
    request.canChooseFiles = false;
    QString chosen = Platform::OpenPanel::runModal(request);
    // Null means that no folder was chosen; the setting and the field stay as they are.
    if (chosen.isNull()) return;
    while (chosen.size() > 1 && chosen.endsWith(QLatin1Char('/'))) chosen.chop(1);
    // Trailing slashes are gone by now, except for the root itself: "/Users/me/Apps//" is stored
    // as "/Users/me/Apps", and "/" stays "/".
    setDefaultString(kInstallationDirectoryKey, chosen);
    showInstallationDirectory();
}

QMap<int, QString> AppDelegate::istallErrorMessageDictionary()
{
    // The map is built anew on each call and keyed by the error code as an int, which is how
    // failureMessage() and failureStatus() look a text up.
    return InstallerSupport::installErrorMessages(
        {{kErrorInstallPrivilegedToolFailed, localized(QStringLiteral("The app failed to update because the privileged installation failed."))},
         {kErrorInstallAuthorizationCanceled,
          localized(QStringLiteral("Installation was canceled as you did not enter an admin password. To install new apps from non-admin accounts you will need an admin password."))}});
}

QString AppDelegate::uniqueIdentifierForDB() { return InstallerSupport::linkInstallerMachineIdentifier(); }

} // namespace InstallHelper
