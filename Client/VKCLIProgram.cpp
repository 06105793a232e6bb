/*
 * Runs one command of the client, from the parsed command line to the exit status. The list
 * command answers from the saved application list alone. Scan and update need the desktop program:
 * they start it if necessary, wait until it holds the listener's name, bind the shared proxy to
 * that process, post a request and turn the run loop until a callback sets a local flag. Update
 * first picks its paths from the saved list and then requests them one at a time. At the very end
 * a remembered output error overrides the status of the command.
 */
#include "Client/VKCLIProgram.h"

#include "Client/VKCLIAppInfoReader.h"
#include "Client/VKCLIAppProxy.h"
#include "Client/VKCLIOptParser.h"
#include "Client/VKCLIOutput.h"
#include "Client/VKCLIProtocol.h"
#include "Installation/AppQuitHelper.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Paths.h"
#include "Platform/Workspace.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

using namespace marlo;
using namespace VKCLIProtocol;

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = -1;   // 255 for the shell

using AppInfoPtr = VKCLIAppInfoReader::AppInfoPtr;

// How long the desktop program may take to start listening once it runs (a
// program delay: scaled in tests).
constexpr std::chrono::seconds kListenerWait{60};
// The least real time a desktop program that runs or was just opened gets to
// start listening, however far the clock is scaled.
constexpr std::chrono::seconds kListenerStartupFloor{20};

QString versionText(const std::shared_ptr<VersionNumber> &version)
{
    return version ? version->distinguishableVersion() : QString();
}

// ---- The desktop program -------------------------------------------------------------------

// The desktop program that listens to this client: a running application with
// the program's identifier that holds the listener's name on the session bus.
// Its process identifier, or 0.
qint64 listeningDesktopProgram()
{
    const qint64 owner = Platform::Application::instanceNameOwnerProcessIdentifier(listenerBusName);
    if (owner == 0) return 0;
    for (const auto &app : Platform::Workspace::sharedWorkspace()->runningApplications())
        if (app.bundleIdentifier == desktopProgramBundleIdentifier && app.processIdentifier == owner) return owner;
    return 0;
}

// A desktop program of this login session: it holds its identifier as its
// instance name on the session bus (copies of other sessions or users do not).
bool desktopProgramRuns()
{
    // This tells only that the program is up, not that it takes requests. It decides whether a
    // launch is needed, while listeningDesktopProgram decides when the wait is over.
    return Platform::Application::instanceNameOwnerProcessIdentifier(desktopProgramBundleIdentifier) != 0;
}

// The bundle that carries this client among its resources, when it is the
// desktop program; else the one the workspace knows for its identifier.
QString desktopProgramLocation()
{
    // Goes two levels up from the folder of the executable: a client in X.app/Contents/Resources
    // gives X.app. The result is only a candidate until the bundle test below has confirmed its
    // identifier.
    const QString carrier = QDir::cleanPath(QFileInfo(Platform::executablePath()).absolutePath() + QStringLiteral("/../.."));
    const Platform::Bundle bundle(carrier);
    if (bundle.isAppBundle() && bundle.bundleIdentifier() == desktopProgramBundleIdentifier) return carrier;
    return Platform::Workspace::sharedWorkspace()->pathForApplicationWithBundleIdentifier(desktopProgramBundleIdentifier);
}

// Starts the desktop program when it does not run, and waits until it listens.
// Its process identifier, or 0 after printing the failure.
qint64 startDesktopProgramIfNeeded(const QString &failureText)
{
    // Whether a program is on its way: one runs, or one was just opened.
    bool expected = true;
    if (!desktopProgramRuns()) {
        const QString location = desktopProgramLocation();
        QString why;
        if (location.isEmpty() || !Platform::Workspace::sharedWorkspace()->launchApplication(location, &why)) {
            xq_log_level(3, "Error: cannot open the application %@: %@", desktopProgramBundleIdentifier,
                         location.isEmpty() ? QStringLiteral("not found") : why);
            // A failed launch does not return at once. The wait below still runs, for the scaled
            // time without the floor, so a program that comes up by other means in that time is
            // still found.
            expected = false;
        }
        VKCLIPrintLine(QStringLiteral("Waiting for Velkora.app to open..."));
        Platform::Clock::sleepFor(1.5);
    }
    // Requests sent before the program listens would be lost. Starting a
    // process is not one of the program's own delays: however far the clock
    // is scaled, a program on its way gets a real start-up time.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(Platform::Clock::realDuration(kListenerWait));
    // With a clock scaled so that the 60 seconds shrink to 0.6, an expected program still gets 20
    // real seconds; unscaled, the 60 seconds stand.
    if (expected) wait = std::max<std::chrono::milliseconds>(wait, kListenerStartupFloor);
    QDeadlineTimer deadline(wait);
    // The pause between two looks is 100 ms, scaled like the wait. The cast can round a strongly
    // scaled value down to 0, and the lower bound of 10 ms keeps the loop from spinning.
    const auto pause = std::max<std::chrono::milliseconds>(
        std::chrono::milliseconds(10),
        std::chrono::duration_cast<std::chrono::milliseconds>(Platform::Clock::realDuration(std::chrono::milliseconds(100))));
    // The look comes before the deadline test, so a program that already listens is returned
    // without a pause, and one last look is made after the final pause.
    for (;;) {
        if (const qint64 pid = listeningDesktopProgram()) return pid;
        if (deadline.hasExpired()) break;
        QThread::msleep(ulong(pause.count()));
    }
    if (desktopProgramRuns()) xq_log_level(3, "Error: Velkora.app runs but does not answer");
    VKCLIPrintLine(failureText);
    return 0;
}

// The client talks only to the program it started or found.
VKCLIAppProxy *proxyFor(qint64 desktopProcess)
{
    // The proxy is shared by the whole process, so the peer has to be set before the request goes
    // out; otherwise events of another process could be taken for the answer.
    VKCLIAppProxy *proxy = VKCLIAppProxy::sharedAppProxy();
    proxy->setPeerProcessIdentifier(desktopProcess);
    return proxy;
}

std::unique_ptr<VKCLIAppInfoReader> readSavedList(int *error)
{
    return VKCLIAppInfoReader::ReaderForInfoFileAtPath(VKCLISavedAppInfoPath(), error);
}

// ---- list ----------------------------------------------------------------------------------

QString readerErrorText(int code)
{
    switch (code) {
    case VKCLIAppInfoReader::kErrorCorrupt: return QStringLiteral("Given file was corrupt!");
    case VKCLIAppInfoReader::kErrorMissing: return QStringLiteral("No file exists at the given path!");
    case VKCLIAppInfoReader::kErrorDuplicates: return QStringLiteral("Contents of given file failed validation!");
    default: return QStringLiteral("Unknown error!");
    }
}

// A default QJsonValue is null, not undefined, so the key stays in the object even when there is
// no text.
QJsonValue jsonText(const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); }

int runList(const VKCLIOptParserListResponse &options)
{
    int error = 0;
    const auto reader = readSavedList(&error);
    if (!reader) {
        VKCLIPrintLine(readerErrorText(error));
        return kFailure;
    }
    QDateTime lastScan;
    // The scan date is not part of the saved list. It is the last entry of an array kept under the
    // desktop program's identifier. If the array is empty or the entry is not a date, lastScan
    // stays invalid: JSON then leaves out scan_time, and the text form says "unknown".
    const QVariantList scans = objectForKeyOfForeignApp(QStringLiteral("LastFullScans"), desktopProgramBundleIdentifier).toList();
    if (!scans.isEmpty()) lastScan = scans.last().toDateTime();

    QList<AppInfoPtr> listed;
    reader->iterateAppInfoInOrder(VKCLIAppInfoReader::kOrderNewestReleaseFirst, [&](const AppInfoPtr &app) {
        // The filters add up: a record is listed only when it passes each one that is switched on.
        // A return here skips just this record.
        if (options.hideMASApps && app->updateInfoSource() == UpdateInfoSourceMacAppStore) return;
        if (options.hideUpToDateApps && app->hasUpdate() == 0) return;
        if (options.hideUnsupportedApps && !app->supportedForUpdating()) return;
        listed << app;
    });

    if (options.json) {
        QJsonArray apps;
        for (const AppInfoPtr &app : listed) {
            QJsonObject entry;
            entry.insert(QStringLiteral("name"), app->filesystemName());
            entry.insert(QStringLiteral("type"), app->softwareTypeName());
            entry.insert(QStringLiteral("installed_path"), app->path());
            entry.insert(QStringLiteral("auto_updatable"), app->supportedForUpdating());
            // A version without a display text is null.
            entry.insert(QStringLiteral("installed_version"), jsonText(versionText(app->installedVersion())));
            entry.insert(QStringLiteral("newest_version"), jsonText(versionText(app->newestVersion())));
            // Written as a number taken from hasUpdate, not as a JSON boolean; scripts that read
            // the output depend on that type.
            entry.insert(QStringLiteral("outdated"), int(app->hasUpdate()));
            apps.append(entry);
        }
        QJsonObject document;
        document.insert(QStringLiteral("apps"), apps);
        if (lastScan.isValid()) document.insert(QStringLiteral("scan_time"), shortDateAndTimeString(lastScan));
        // This branch returns before the banner is reached, with or without --quiet, so the output
        // of a successful run is the document on one line and nothing else.
        VKCLIPrintLine(QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact)));
        return kSuccess;
    }

    if (!options.quiet) VKCLIWrite(VKCLIBanner());
    VKCLIWrite(QStringLiteral("Last Scan Date : %1\n\n")
                   .arg(lastScan.isValid() ? shortDateAndTimeString(lastScan) : QStringLiteral("unknown")));
    const QString unknown = QStringLiteral("?");
    for (const AppInfoPtr &app : listed) {
        QString installed = versionText(app->installedVersion());
        QString newest = versionText(app->newestVersion());
        if (installed.isEmpty()) installed = unknown;
        if (newest.isEmpty()) newest = unknown;
        // With versions 1.2 and 1.3 and an update, the line reads "Name v1.2 (Update to v1.3
        // pending)"; without versions or an update it reads "Name v? (Up-to-date)".
        const QString state = app->hasUpdate() != 0 ? QStringLiteral("Update to v%1 pending").arg(newest) : QStringLiteral("Up-to-date");
        // The three texts are filled in by one call, so a name that contains something like "%2"
        // is printed as it is and not taken for a placeholder.
        VKCLIWrite(QStringLiteral("%1 v%2 (%3)\n").arg(app->filesystemName(), installed, state));
    }
    VKCLIWrite(QStringLiteral("\n"));
    return kSuccess;
}

// Turns the run loop until `done`; false, after saying so, when the desktop
// program stopped listening before the answer came.
bool waitForAnswer(VKCLIAppProxy *proxy, qint64 desktop, const bool &done)
{
    // The flag is a reference to the caller's variable, which the proxy's callbacks change during
    // tick(); a copy would never become true. There is no time limit: the wait goes on as long as
    // the desktop program keeps the listener's name.
    while (!done) {
        proxy->tick();
        // The owner is compared with the process the request was sent to. A desktop program that
        // was restarted in the meantime has another identifier and counts as stopped, because it
        // never got this request.
        if (done || Platform::Application::instanceNameOwnerProcessIdentifier(listenerBusName) == desktop) continue;
        proxy->tick();   // what it sent before it went
        if (done) break;
        VKCLIPrintLine(QStringLiteral("Velkora.app stopped before answering!"));
        return false;
    }
    return true;
}

// ---- scan ----------------------------------------------------------------------------------

int runScan(const VKCLIOptParserScanResponse &options)
{
    if (!options.quiet) VKCLIWrite(VKCLIBanner());
    const qint64 desktop = startDesktopProgramIfNeeded(QStringLiteral("Could not open Velkora.app!!"));
    // The failure text has already been printed at this point, so only the status is left to
    // return.
    if (!desktop) return kFailure;

    VKCLIAppProxy *proxy = proxyFor(desktop);
    bool done = false;
    bool failed = false;
    const bool quiet = options.quiet;
    // A failed start ends the wait just as a finished scan does; the second flag carries the
    // difference to the exit status.
    proxy->onScanFailedToStart = [&] {
        VKCLIPrintLine(QStringLiteral("Scan failed to start!"));
        done = true;
        failed = true;
    };
    // The stage messages are printed even with --quiet, which drops only the banner and the two
    // lines for each application.
    proxy->onScanDidPrepare = [] { VKCLIPrintLine(QStringLiteral("Scan did prepare...")); };
    proxy->onScanDidBegin = [] { VKCLIPrintLine(QStringLiteral("Scan did begin...")); };
    proxy->onScanDidStartScanningApp = [quiet](const QString &name) {
        if (!quiet) VKCLIWrite(QStringLiteral("Scan did start scanning '%1' app...\n").arg(name));
    };
    proxy->onScanDidStopScanningApp = [quiet](const QString &name, bool updatesAvailable) {
        if (quiet) return;
        if (updatesAvailable) VKCLIWrite(QStringLiteral("Scan did stop scanning '%1' app...(updates available)\n").arg(name));
        else VKCLIWrite(QStringLiteral("Scan did stop scanning '%1' app... \n").arg(name));
    };
    proxy->onScanDidFinish = [&] {
        VKCLIPrintLine(QStringLiteral("Scan did stop!"));
        done = true;
    };

    done = false;
    if (options.selectModifiedApps) VKCLIPrintLine(QStringLiteral("Scanning only modified apps..."));
    if (options.selectOutdatedApps) VKCLIPrintLine(QStringLiteral("Scanning only outdated apps..."));
    // The flags are filled by position, outdated before modified. Both are bool, so a swapped
    // order would still compile and scan the wrong applications. With neither set, the proxy asks
    // for all applications.
    proxy->startScanWithFlags(VKCLIAppProxyScanFlags{options.selectOutdatedApps, options.selectModifiedApps});
    if (!waitForAnswer(proxy, desktop, done)) return kFailure;

    // These two handlers refer to local variables of this call, while the proxy lives on, so they
    // are replaced once the wait is over. The others capture nothing or a copy of the quiet flag.
    proxy->onScanFailedToStart = [] {};
    proxy->onScanDidFinish = [] {};
    VKCLIPrintLine(QStringLiteral("Done Scanning."));
    return failed ? kFailure : kSuccess;
}

// ---- update --------------------------------------------------------------------------------

QList<Platform::Workspace::RunningApplication> runningMatches(const AppInfo &app,
                                                              const QList<Platform::Workspace::RunningApplication> &running)
{
    QList<Platform::Workspace::RunningApplication> matches;
    const QString path = app.path();
    const QString identifier = app.bundleIdentifier();
    // An instance counts when it has the same path or the same identifier, so a copy running from
    // another folder also makes the application count as running. Empty identifiers are not
    // compared, or a record without one would match each running program that has none either.
    for (const auto &instance : running)
        if (instance.bundlePath == path || (!identifier.isEmpty() && instance.bundleIdentifier == identifier)) matches << instance;
    return matches;
}

// What happens to a record whose application runs: skipped, or quit when asked to.
bool passesRunningRule(const AppInfo &app, bool running, bool forceQuit)
{
    if (!running) return true;
    const QString path = app.path();
    if (!forceQuit) {
        VKCLIWrite(QStringLiteral("Skipping app at '%1' because it is running. To auto-quit running apps, pass the flag\n").arg(path));
        return false;
    }
    QStringList quitPaths;
    // Only a quit that is reported as successful lets the application through. Otherwise it is
    // left out, and the command goes on with the remaining ones.
    if (!AppQuitHelper::sendQuitEvent(app, 5.0f, quitPaths)) {
        VKCLIWrite(QStringLiteral("Unable to quit app, so this app will be skipped: %1 \n").arg(path));
        return false;
    }
    VKCLIWrite(QStringLiteral("The app is currently running but is quit according to your flags: %1 \n").arg(path));
    return true;
}

int runUpdate(const VKCLIOptParserUpdateResponse &options)
{
    if (!options.quiet) VKCLIWrite(VKCLIBanner());
    int error = 0;
    const auto reader = readSavedList(&error);
    if (!reader) {
        VKCLIPrintLine(QStringLiteral("Unable to initialize update! Failed to parse kSavedInfoFile!!"));
        return kFailure;
    }
    // The list and the connection are checked before anything is changed: no application has been
    // quit and the desktop program has not been started yet.
    if (!QZHostInformation::isOnline()) {
        VKCLIPrintLine(QStringLiteral("Cannot proceed with update because your mac appears offline!"));
        return kFailure;
    }
    VKCLIPrintLine(QStringLiteral("Updating..."));

    // One snapshot serves the whole selection. A program that starts or ends after this point is
    // not noticed, so a record may still count as running although its program was quit for an
    // earlier record.
    const auto running = Platform::Workspace::sharedWorkspace()->runningApplications();
    QStringList paths;
    if (options.updateAnyApps) {
        reader->iterateAppInfoInOrder(VKCLIAppInfoReader::kOrderNewestReleaseFirst, [&](const AppInfoPtr &app) {
            // Without typed paths, records from the Mac App Store are left out altogether. The
            // branch for typed paths makes no such test.
            if (app->updateInfoSource() == UpdateInfoSourceMacAppStore || app->hasUpdate() == 0 || !app->supportedForUpdating())
                return;
            const auto matches = runningMatches(*app, running);
            for (int i = 0; i < matches.size(); ++i) VKCLIWrite(QStringLiteral("Matches for %1\n").arg(app->path()));
            // This call may quit the running application, so with the force flag it happens while
            // the paths are still being chosen, before the desktop program is contacted.
            if (passesRunningRule(*app, !matches.isEmpty(), options.forceQuitRunningApps)) paths << app->path();
        });
    } else {
        for (const QString &typed : options.pathToSelectAppsToUpdate) {
            // The saved list holds absolute paths; a relative one is taken from the current folder.
            const QString path = QDir::cleanPath(QFileInfo(typed).absoluteFilePath());
            AppInfoPtr found;
            for (const AppInfoPtr &app : reader->allAppInfos) {
                if (app->path() == path) {
                    found = app;
                    break;
                }
            }
            // A path that is not in the saved list ends the command before any request is sent,
            // even for paths already chosen. The message shows the path as it was typed.
            if (!found) {
                VKCLIWrite(QStringLiteral("Error : Cannot update app at '%1'. Couldn't locate app at given path!\n").arg(typed));
                return kFailure;
            }
            if (!found->supportedForUpdating()) {
                VKCLIWrite(QStringLiteral("Error : Cannot update app at '%1'. App not supported!\n").arg(typed));
                return kFailure;
            }
            if (found->hasUpdate() == 0) {
                VKCLIWrite(QStringLiteral("App at '%1' is up-to-date!\n").arg(typed));
                return kSuccess;
            }
            if (passesRunningRule(*found, !runningMatches(*found, running).isEmpty(), options.forceQuitRunningApps)) paths << path;
        }
    }

    const qint64 desktop = startDesktopProgramIfNeeded(QStringLiteral("Could not open Velkora.app!"));
    if (!desktop) return kFailure;
    VKCLIAppProxy *proxy = proxyFor(desktop);
    // Filled by position, so the order must stay that of the fields in VKCLIAppProxyUpdateFlags.
    // The flag for quitting running applications is not among them, because it has been dealt with
    // above.
    const VKCLIAppProxyUpdateFlags flags{options.forcePreferredLanguage, options.forceLibreOfficeEnglishLanguage,
                                         options.forceMajorVersionUpdate, options.forceReplaceMASWithNonMASUpdate};
    // The next request is posted only after the current path has been answered. With no paths
    // left, the loop does nothing and the command ends with success.
    for (const QString &path : paths) {
        bool done = false;
        // The path is captured by value and compared with the one in the event, so news about
        // another application neither prints a line nor ends this wait.
        proxy->onUpdateDidStartUpdatingApp = [path](const QString &appPath) {
            if (appPath == path) VKCLIPrintLine(QStringLiteral("  Update started..."));
        };
        proxy->onUpdateDidStopUpdatingAppWithError = [path, &done](const QString &appPath, const QString &errorText) {
            if (appPath != path) return;
            // The test is for null because the proxy marks success that way. A failure also ends
            // the wait for this path, and the loop moves on to the next one.
            if (errorText.isNull()) VKCLIPrintLine(QStringLiteral("  Update success!"));
            else VKCLIWrite(QStringLiteral("  Update failed w/ error :\n    %1\n\n").arg(errorText));
            done = true;
        };
        VKCLIWrite(QStringLiteral("Updating '%1'...\n").arg(path));
        proxy->updateAppAtPath(path, &flags);
        if (!waitForAnswer(proxy, desktop, done)) return kFailure;
        proxy->onUpdateDidStartUpdatingApp = [](const QString &) {};
        // The handler refers to the flag of this pass, which goes out of scope here, so it must
        // not stay in the proxy.
        proxy->onUpdateDidStopUpdatingAppWithError = [](const QString &, const QString &) {};
    }
    VKCLIPrintLine(QStringLiteral("Done updating."));
    return kSuccess;
}

} // namespace

QString VKCLISavedAppInfoPath()
{
    return Platform::homeDirectory() + QStringLiteral("/Library/Application Support/Velkora/savedAppInfo3.plist");
}

QString VKCLIBanner()
{
    // Each backslash is doubled in the source, so the rows that contain some look wider here than
    // on the screen.
    return QStringLiteral(
        "   ===============================================\n"
        "   __     __        _  _                        \n"
        "   \\ \\   / /  ___  | || | __  ___   _ __   __ _ \n"
        "    \\ \\ / /  / _ \\ | || |/ / / _ \\ | '__| / _` |\n"
        "     \\ V /  |  __/ | ||   < | (_) || |   | (_| |\n"
        "      \\_/    \\___| |_||_|\\_\\ \\___/ |_|    \\__,_|\n"
        "          keeps your applications up to date\n"
        "   ===============================================\n"
        "\n");
}

namespace {

int runCommandLine(int argc, char **argv)
{
    int error = 0;
    const auto response = VKCLIOptParser::ParseArguments(argv, argc, &error);
    // The vector may be null or empty, so the program path is tested before use and replaced by a
    // fixed name.
    const QString usage = VKCLIOptParser::PrintableOptionsForExecutable(
        argv && argc > 0 && argv[0] ? QString::fromUtf8(argv[0]) : QStringLiteral("velkora_client"));
    if (!response) {
        QString message;
        switch (error) {
        case VKCLIOptParser::kErrorNoCommand: message = QStringLiteral("Please provide options!"); break;
        case VKCLIOptParser::kErrorInvalidPaths: message = QStringLiteral("One or more paths you provided were invalid!"); break;
        default: message = QStringLiteral("Incorrect options!"); break;
        }
        // Both texts go in with one call, so a percent sign in the program path, which is part of
        // the usage text, is not taken for a placeholder.
        VKCLIWrite(QStringLiteral("%1\n%2\n").arg(message, usage));
        return kFailure;
    }
    // The casts rely on the type number, which each response class sets in its own constructor. A
    // new command needs its own number, its class and a case here; without the case it ends in the
    // default branch as a failure.
    switch (response->type) {
    case VKCLIOptParserResponse::List: return runList(static_cast<const VKCLIOptParserListResponse &>(*response));
    case VKCLIOptParserResponse::Scan: return runScan(static_cast<const VKCLIOptParserScanResponse &>(*response));
    case VKCLIOptParserResponse::Update: return runUpdate(static_cast<const VKCLIOptParserUpdateResponse &>(*response));
    case VKCLIOptParserResponse::Selfupdate:
        if (!static_cast<const VKCLIOptParserSelfupdateResponse &>(*response).quiet) VKCLIWrite(VKCLIBanner());
        VKCLIPrintLine(QStringLiteral("the SELFUPDATE function is not yet implemented!"));
        return kFailure;
    default:
        return kFailure;
    }
}

} // namespace

int VKCLIMain(int argc, char **argv)
{
    const int status = runCommandLine(argc, argv);
    // What could not be written was not said: the command did not do its job.
    if (const int error = VKCLIOutputError()) {
        // The message goes to standard error because standard output is what failed. A closed pipe
        // is not reported by VKCLIOutputError, so such a run keeps the status of its command.
        std::fprintf(stderr, "velkora_client: cannot write to standard output: %s\n", std::strerror(error));
        return kFailure;
    }
    return status;
}
