// Running, busy and self-updating applications, and quitting them before an
// update.
//
// An application counts as running when one of its instances runs: the bundle
// at the record's path, a bundle with the record's identifier anywhere, or the
// known helper of the record inside its bundle. Quitting asks every instance to
// terminate (SIGTERM; two applications are ended at once instead) and notes the
// path of each, so that the update can start them again afterwards. No state is
// kept between calls.
#pragma once

#include "Platform/Workspace.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AppInfo;
namespace marlo {
class UserInteraction;
}

class AppQuitHelper {
public:
    // YES when at least one running application belongs to the record.
    static bool isCurrentlyRunning(const AppInfo &app);
    // isCurrentlyRunning for a pass over many records: the running applications
    // are read once, at the first question, instead of once per record.
    class RunningSnapshot {
    public:
        bool isRunning(const AppInfo &app);

    private:
        std::optional<QList<Platform::Workspace::RunningApplication>> m_running;
    };
    // YES when the application is busy with work that forbids an update now (the
    // disk-cloning backup application while it backs up); *resultString then holds
    // the user message.
    static bool isCurrentlyBusy(const AppInfo &app, QString *resultString);
    // YES when the application's own updater is at work: its update framework's
    // process-identifier file is younger than 600 s, or (for the applications known
    // to update themselves and those with the Squirrel framework) one of the
    // updater processes runs from inside the bundle. allowErrorReport changes nothing.
    static bool isEmbeddedUpdaterRunning(const AppInfo &app, bool allowErrorReport);

    // Asks the user through `interaction` to quit the application (quit it for
    // them, try again, or cancel); `done` runs on the main thread with YES once it
    // no longer runs (and the paths that were asked to quit), NO when the user
    // cancelled. The question is taken back when the application quits while it
    // is open. Stores the question's relaunch box in
    // "RelaunchQuittedAppsAfterUpdate". Main thread.
    static constexpr const char *kQuitQuestionIdentifier = "QuitRunningApp";
    using QuitCompletion = std::function<void(bool quit, const QStringList &pathsThatReceivedQuitEvent)>;
    static void quitRunningApp(const std::shared_ptr<AppInfo> &app, const std::shared_ptr<marlo::UserInteraction> &interaction,
                               QuitCompletion done);
    // Asks every running instance to quit and returns at once.
    static void sendQuitEvent(const AppInfo &app, QStringList &pathsThatReceivedQuitEvent);
    // YES at once when no instance runs; otherwise asks every instance to quit and
    // waits up to `wait` seconds for all to end (YES when they did). A wait of 0
    // or less sends the requests and answers NO.
    static bool sendQuitEvent(const AppInfo &app, float wait, QStringList &pathsThatReceivedQuitEvent);
    // Ends the two force-terminate applications at once, asks every other one to quit.
    static void _terminateOrForceTerminate(const Platform::Workspace::RunningApplication &application);

    // The running applications that belong to the record.
    static QList<Platform::Workspace::RunningApplication> _runningAppsInTarget(const AppInfo &app);
    // Same, over a given list of running applications.
    static QList<Platform::Workspace::RunningApplication> runningAppsInTarget(
        const AppInfo &app, const QList<Platform::Workspace::RunningApplication> &running);
    // The helper application's identifier that counts as the application running; null for most.
    static QString helperIdentifierForApp(const QString &realOriginalBundleIdentifier);

    // ---- The tables (exposed to tests)

    // Applications that update themselves with an updater of their own.
    static bool hasUpdaterOfItsOwn(const QString &realOriginalBundleIdentifier);
    // The file names of updater processes.
    static bool isUpdaterProcessName(const QString &name);
    static bool isForceTerminated(const QString &bundleIdentifier);
    // The process-identifier file that the embedded update framework writes while
    // it installs an update of the application (below the mapped "/private/tmp/").
    static QString embeddedUpdaterPIDFilePath(const QString &realOriginalBundleIdentifier);
    // The disk-cloning backup application, asked whether it is busy.
    static const QString kDiskCloningBackupBundleIdentifier;
    // The path an instance is relaunched from: its bundle, or the record's path
    // for a copy the system runs from a translocated place.
    static QString relaunchPathForInstance(const AppInfo &app, const Platform::Workspace::RunningApplication &instance);
};
