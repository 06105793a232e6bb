/*
 * Decides whether an application record is running, busy or being updated by its own updater, and
 * ends its instances before an update. Matching running applications to a record happens in
 * runningAppsInTarget, which the running checks and both quit calls go through, so they agree on
 * what belongs to the record. A quit takes that list, terminates each entry and appends its
 * relaunch path to the caller's list; the waiting form then polls until a fresh match comes back
 * empty or the time is used up. The updater check works differently: it looks at a
 * process-identifier file and at plain processes by executable path.
 */
#include "Installation/AppQuitHelper.h"
#include "Installation/AppQuitPolling.h"

#include "DataModel/AppInfo.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/TaskHelpers.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>

#include <memory>

using namespace marlo;
using AppQuitPolling::kPollInterval;
using AppQuitPolling::pollOnce;
using AppQuitPolling::quitAllInstances;

const QString AppQuitHelper::kDiskCloningBackupBundleIdentifier = QStringLiteral("com.bombich.ccc");

namespace {

// In seconds, compared with the file's creation time: at 599 the file still counts, at 600 it is
// stale, so a file left behind by an updater that died cannot block updates for good.
constexpr qint64 kEmbeddedUpdaterPIDFileLifetime = 600;

// The path as written and as resolved on disk, both without a trailing separator.
QStringList pathForms(const QString &path)
{
    // An empty entry must not get into the list: isInside would then test for a prefix of "/" and
    // accept every absolute path.
    if (path.isEmpty()) return {};
    QStringList forms{QDir::cleanPath(path)};
    // Empty when nothing exists at the path, in which case only the written form is left to match.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && !forms.contains(canonical)) forms << canonical;
    return forms;
}

bool isInside(const QString &candidate, const QString &bundle)
{
    // The added separator keeps siblings apart: "/Applications/Foo.app/Contents/x" is inside
    // "/Applications/Foo.app", while "/Applications/Foo.app2/x" is not.
    return candidate == bundle || candidate.startsWith(bundle + u'/');
}

} // namespace

namespace AppQuitPolling {

// Waits for one poll: the main thread keeps its event loop running, other
// threads sleep. Polls are real time: they end early once the awaited change
// happened, so nothing waits a whole fixed delay.
void pollOnce()
{
    if (!Platform::isMainThread()) {
        QThread::msleep(ulong(kPollInterval * 1000));
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // Event handlers run inside this loop, so application state may change during a wait on the
    // main thread. The short sleep keeps the loop from spinning when no events are pending.
    while (timer.elapsed() < qint64(kPollInterval * 1000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

void quitAllInstances(const AppInfo &app, QStringList &paths, bool log)
{
    // The list is taken once, so an instance that starts during the loop is not asked. Paths are
    // appended without clearing the caller's list, and a matched helper adds its own path too.
    for (const auto &instance : AppQuitHelper::_runningAppsInTarget(app)) {
        AppQuitHelper::_terminateOrForceTerminate(instance);
        paths.append(AppQuitHelper::relaunchPathForInstance(app, instance));
        if (log) xq_log_level(5, "Info: quitting app for update: %@ (%@)", instance.bundleIdentifier, instance.bundlePath);
    }
}

} // namespace AppQuitPolling

// --- Tables ----------------------------------------------------------------------------

QString AppQuitHelper::helperIdentifierForApp(const QString &realOriginalBundleIdentifier)
{
    // Unknown identifiers give a null string, which callers read as "no helper". The second entry
    // joins without a dot and yields "com.bombich.cccdashboard".
    static const QHash<QString, QString> kHelpers = {
        {QStringLiteral("com.DigiDNA.iMazing2Mac"), QStringLiteral("com.DigiDNA.iMazing2Mac.Mini")},
        {kDiskCloningBackupBundleIdentifier, kDiskCloningBackupBundleIdentifier + QStringLiteral("dashboard")},
        {QStringLiteral("com.objective-see.lulu.app"), QStringLiteral("com.objective-see.lulu.extension")},
    };
    return kHelpers.value(realOriginalBundleIdentifier);
}

bool AppQuitHelper::hasUpdaterOfItsOwn(const QString &realOriginalBundleIdentifier)
{
    // Whole identifiers are compared, case-sensitively. In isEmbeddedUpdaterRunning a listed
    // application gets the process scan even without the Squirrel framework in its bundle.
    static const QSet<QString> kSelfUpdating = {
        QStringLiteral("com.DigiDNA.iMazing2Mac"),         QStringLiteral("com.brave.Browser"),
        QStringLiteral("com.cocoatech.PathFinder"),        QStringLiteral("com.dashlane.Dashlane"),
        QStringLiteral("com.fiplab.memoryclean3"),         QStringLiteral("com.flexibits.cardhop.mac"),
        QStringLiteral("com.flexibits.fantastical2.mac"),  QStringLiteral("com.lastpass.lastpassmacdesktop"),
        QStringLiteral("com.operasoftware.Opera"),         QStringLiteral("com.stclairsoft.DefaultFolderX5"),
        QStringLiteral("com.sweetpproductions.CookieApp"), QStringLiteral("com.tinyspeck.slackmacgap"),
        QStringLiteral("org.mozilla.firefox"),             QStringLiteral("com.charliemonroe.Downie-4"),
    };
    return kSelfUpdating.contains(realOriginalBundleIdentifier);
}

bool AppQuitHelper::isUpdaterProcessName(const QString &name)
{
    static const QSet<QString> kUpdaterProcesses = {
        QStringLiteral("ShipIt"),
        QStringLiteral("Autoupdate"),
        QStringLiteral("opera_autoupdate"),
        // The helper services of the embedded appcast update framework.
        QStringLiteral("Downloader"),
        QStringLiteral("org.sparkle-project.Downloader.xpc"),
        QStringLiteral("InstallerLauncher"),
        QStringLiteral("org.sparkle-project.InstallerLauncher.xpc"),
        QStringLiteral("InstallerStatus"),
        QStringLiteral("org.sparkle-project.InstallerStatus.xpc"),
        QStringLiteral("InstallerConnection"),
        QStringLiteral("Installer.xpc"),
        QStringLiteral("Downloader.xpc"),
    };
    return kUpdaterProcesses.contains(name);
}

bool AppQuitHelper::isForceTerminated(const QString &bundleIdentifier)
{
    return bundleIdentifier == QLatin1String("com.1password.1password")
        || bundleIdentifier == QLatin1String("com.getdropbox.dropbox");
}

// The identifier is part of the file name, so one application's update does not count for another:
// "com.a.b" gives a name of "com.a.b.Sparkle.pid". Callers have to rule out an empty identifier,
// which would leave just the suffix.
QString AppQuitHelper::embeddedUpdaterPIDFilePath(const QString &realOriginalBundleIdentifier)
{
    return Platform::macPath(QStringLiteral("/private/tmp/")) + QLatin1Char('/') + realOriginalBundleIdentifier
        + QStringLiteral(".Sparkle.pid");
}

// --- Running instances -------------------------------------------------------------

QList<Platform::Workspace::RunningApplication> AppQuitHelper::runningAppsInTarget(
    const AppInfo &app, const QList<Platform::Workspace::RunningApplication> &running)
{
    const QStringList paths = pathForms(app.path());
    const QString realId = app.realOriginalBundleIdentifier();
    const QString helperId = helperIdentifierForApp(realId);
    QList<Platform::Workspace::RunningApplication> result;
    for (const auto &candidate : running) {
        const QString candidatePath = QDir::cleanPath(candidate.bundlePath);
        bool belongs = !candidate.bundlePath.isEmpty() && paths.contains(candidatePath);
        // Matches a copy at any location, including one the system runs from a translocated path,
        // which the path test above would miss.
        if (!belongs && !realId.isEmpty() && candidate.bundleIdentifier == realId) belongs = true;
        // A helper counts only from inside this record's bundle; one that runs from elsewhere may
        // belong to another copy.
        if (!belongs && !helperId.isEmpty() && candidate.bundleIdentifier == helperId) {
            for (const QString &p : paths)
                if (isInside(candidatePath, p)) belongs = true;
        }
        if (belongs) result.append(candidate);
    }
    return result;
}

QList<Platform::Workspace::RunningApplication> AppQuitHelper::_runningAppsInTarget(const AppInfo &app)
{
    return runningAppsInTarget(app, Platform::Workspace::sharedWorkspace()->runningApplications());
}

bool AppQuitHelper::isCurrentlyRunning(const AppInfo &app) { return !_runningAppsInTarget(app).isEmpty(); }

bool AppQuitHelper::RunningSnapshot::isRunning(const AppInfo &app)
{
    // Read once and never refreshed, so each new pass needs a new object. The optional tells an
    // empty list that was already read from one not read yet.
    if (!m_running) m_running = Platform::Workspace::sharedWorkspace()->runningApplications();
    return !runningAppsInTarget(app, *m_running).isEmpty();
}

QString AppQuitHelper::relaunchPathForInstance(const AppInfo &app, const Platform::Workspace::RunningApplication &instance)
{
    // A translocated path is a temporary place chosen by the system and may be gone after the
    // update, so the record's path is used instead.
    if (instance.bundlePath.contains(QLatin1String("AppTranslocation"))) return app.path();
    return instance.bundlePath;
}

// --- Busy and self-updating applications ---------------------------------------------

bool AppQuitHelper::isCurrentlyBusy(const AppInfo &app, QString *resultString)
{
    // Checked first so that the external tool is started for this one application only.
    if (app.bundleIdentifier() != kDiskCloningBackupBundleIdentifier) return false;
    const QString tool = QDir(app.path()).filePath(QStringLiteral("Contents/MacOS/ccc"));
    const QString output = runAsTask({tool, QStringLiteral("-i")});
    // No output at all counts as not busy, and the message is then left untouched.
    if (output.isNull() || !output.contains(QLatin1String("running"))) return false;
    if (resultString)
        *resultString = localized(QStringLiteral("CCC can not be updated as it is currently performing backup tasks - please try again after the tasks has finished or use the built-in updater."));
    return true;
}

bool AppQuitHelper::isEmbeddedUpdaterRunning(const AppInfo &app, bool allowErrorReport)
{
    Q_UNUSED(allowErrorReport);
    const QString realId = app.realOriginalBundleIdentifier();
    const QString pidFile = embeddedUpdaterPIDFilePath(realId);
    if (!realId.isEmpty() && fileExists(pidFile)) {
        const QDateTime created = fileCreationDate(QUrl::fromLocalFile(pidFile));
        // A stale or undated file does not settle the answer; the process scan below still
        // decides.
        if (created.isValid() && created.secsTo(Platform::Clock::now()) < kEmbeddedUpdaterPIDFileLifetime) return true;
    }
    const QString path = QDir::cleanPath(app.path());
    // Applications that pass neither test are answered here, before the process list is read.
    if (!hasUpdaterOfItsOwn(realId)
        && !fileExists(path + QStringLiteral("/Contents/Frameworks/Squirrel.framework/Versions/A/Squirrel")))
        return false;
    for (const RunningProcess &process : QZHostInformation::runningProcesses()) {
        // The location is required along with the name, because names such as "Downloader" are too
        // general to identify the application's updater by themselves.
        if (!isInside(process.executablePath, path)) continue;
        if (isUpdaterProcessName(QFileInfo(process.executablePath).fileName())) return true;
    }
    return false;
}

// --- Quitting --------------------------------------------------------------------------

void AppQuitHelper::_terminateOrForceTerminate(const Platform::Workspace::RunningApplication &application)
{
    Platform::Workspace *workspace = Platform::Workspace::sharedWorkspace();
    // Forced termination gives the application no chance to save or to ask its user, so it is kept
    // to the listed identifiers.
    if (isForceTerminated(application.bundleIdentifier)) workspace->forceTerminate(application);
    else workspace->terminate(application);
}

void AppQuitHelper::sendQuitEvent(const AppInfo &app, QStringList &pathsThatReceivedQuitEvent)
{
    quitAllInstances(app, pathsThatReceivedQuitEvent, true);
}

bool AppQuitHelper::sendQuitEvent(const AppInfo &app, float wait, QStringList &pathsThatReceivedQuitEvent)
{
    if (!isCurrentlyRunning(app)) return true;
    quitAllInstances(app, pathsThatReceivedQuitEvent, false);
    if (wait <= 0) return false;
    double elapsed = 0;
    bool running = true;
    while (true) {
        pollOnce();
        // Counts nominal poll intervals, not measured time. At least one poll takes place even
        // when the wait is shorter than an interval.
        elapsed += kPollInterval;
        // Asked before the time limit is tested, so an application that ends during the last poll
        // still counts as quit. The match is made anew each time, so an instance started meanwhile
        // keeps the wait going.
        running = isCurrentlyRunning(app);
        if (!running || elapsed >= double(wait)) break;
    }
    return !running;
}
