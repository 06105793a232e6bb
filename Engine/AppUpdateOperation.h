// One requested update of one installed application.
//
// The engine builds a request on the main thread, which asks whoever made the
// request (its user interaction) to confirm unusual updates and makes sure the
// application is not running (runPreUpdateChecks). The update worker then runs it once
// (updateWithConfigFile): it refuses an application that runs or is busy, waits
// for the application's own updater, scans the installed application again to
// see whether anything changed since the scan, installs the update, scans the
// new bundle and starts the applications it quit again. The result is the new
// record, or an error with an install error code.
#pragma once

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Error.h"
#include "Platform/Progress.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class Velkora;

// What an update asks and tells whoever requested it, through the request's
// user interaction (identifiers of the questions, messages and notices; every
// question carries the record as its subject).
//
// Questions, by the answer that goes on (UserQuestion::affirmativeButton):
extern const QString kMajorAppUpdateQuestion;       // "MajorAppUpdate": Continue (1000), Cancel
extern const QString kMASOverwriteQuestion;         // "MASOverwrite": Continue (1000), Cancel
extern const QString kMultilingualUpdateQuestion;   // "MultilingualAppUpdate": Continue (1000), Open App instead, Cancel; details "languageCode"
extern const QString kLibreOfficeUpdateQuestion;    // "LibreOfficeUpdate": Open LibreOffice, Continue (1001), Cancel
// A check before the update failed: a message when the request is interactive,
// else a notice.
extern const QString kUpdateCheckFailedMessage;     // "UpdateCheckFailed"
// The update was skipped (a notice).
extern const QString kUpdateSkippedNotice;          // "UpdateSkipped"

// The error details that carry the fresh record when the check before the update
// found the application changed (codes 29, 30 and 36).
extern const QString kPreCheckUpdatedAppInfoKey;   // "PreCheckUpdatedAppInfo"

class AppUpdateOperation : public std::enable_shared_from_this<AppUpdateOperation> {
public:
    using AppInfoPtr = std::shared_ptr<AppInfo>;

    // Only the engine creates requests. appsToRelaunch: application paths to start
    // again after the update (may be empty).
    AppUpdateOperation(AppInfoPtr appInfo, bool shouldReinstall, bool isInteractive, const QStringList &appsToRelaunch);
    ~AppUpdateOperation();
    AppUpdateOperation(const AppUpdateOperation &) = delete;
    AppUpdateOperation &operator=(const AppUpdateOperation &) = delete;

    const AppInfoPtr &appInfo() const { return m_appInfo; }
    bool shouldReinstall() const { return m_shouldReinstall; }
    bool isInteractive() const { return m_isInteractive; }
    // Who made the request and answers its questions. Without one, the yes-or-no
    // confirmations answer NO, the language choices go on, messages go nowhere,
    // and the question to quit a running application goes to the program's
    // interaction.
    using Interaction = std::shared_ptr<marlo::UserInteraction>;
    void setInteraction(Interaction interaction) { m_interaction = std::move(interaction); }
    const Interaction &interaction() const { return m_interaction; }
    // Indeterminate at first; the installation sets its description (the step) and
    // its user info "url" (the download). Lives on the main thread.
    Platform::Progress *progress() const { return m_progress.get(); }
    // Set by the installation.
    bool didChangePath() const { return m_didChangePath.load(); }
    bool didUseAdminTool() const { return m_didUseAdminTool.load(); }
    bool didInstallPKG() const { return m_didInstallPKG.load(); }
    QStringList appsToRelaunch() const { return m_appsToRelaunch; }

    // The same request for another record (one a scan made for the same
    // application while the request waited): options, interaction and the
    // applications to relaunch carry over, the confirmations given stand.
    std::shared_ptr<AppUpdateOperation> copyForAppInfo(AppInfoPtr appInfo) const;

    // Main thread, before the request is queued: asks what needs asking, in the
    // order major upgrade, App Store overwrite, languages, LibreOffice, running
    // application (the confirmations only when interactive), and stops at the
    // first refusal. `done` runs on the main thread with YES when the request may
    // be queued: before this call returns when every answer came at once, else
    // with the last answer.
    using CheckCompletion = std::function<void(bool mayBeQueued)>;
    void runPreUpdateChecks(CheckCompletion done);
    void checkForMajorUpgrade(CheckCompletion done);
    void checkForMASOverwrite(CheckCompletion done);
    void checkForMultilingualUpdates(CheckCompletion done);
    void checkForLibreOffice(CheckCompletion done);
    void ensureAppIsntRunning(CheckCompletion done);

    // The texts of the two confirmations.
    static QString majorUpdateText(const AppInfo &app);
    static QString masOverwriteText(const AppInfo &app);
    // The text followed by one line per copy ("path (v: 'version')") when the
    // application is installed two or more times; else the text.
    static QString withDuplicateInstallations(const QString &text, const AppInfo &app);

    // The update, on the worker; blocks until it is over. The new record, or
    // nothing with *error set.
    AppInfoPtr updateWithConfigFile(const std::shared_ptr<ConfigFile> &configFile, Platform::Error *error);
    // The scan before the update: NO (with *error) when the application changed
    // since its scan or cannot be scanned.
    bool carryOutPreScanCheckWithConfigFile(const std::shared_ptr<ConfigFile> &configFile, Platform::Error *error);
    // Starts the applications this request quit again (see the settings), 0.8 s
    // later on the main thread. newAppInfo: the record after the update, or nothing.
    void relaunchAppsWithNewAppInfo(const AppInfoPtr &newAppInfo);

    // Bundle identifiers that are always started again after their update.
    static bool isAlwaysRelaunched(const QString &bundleIdentifier);
    // The 50 waits of 0.2 s for the application's own updater.
    static constexpr int kEmbeddedUpdaterChecks = 50;
    static constexpr double kEmbeddedUpdaterWait = 0.2;

private:
    // The engine of the watch requests ("open the application instead").
    void openAndWatch();
    // A question about this request's record.
    marlo::UserQuestion makeQuestion(const QString &identifier, const QString &title, const QString &text,
                                     const QStringList &buttons) const;
    // Asks the request's interaction; without one `unanswered` is the answer.
    void ask(const marlo::UserQuestion &question, int unanswered, std::function<void(const marlo::UserAnswer &)> reply);
    // A failed check: a message (interactive) or a notice.
    void tellCheckFailed(const Platform::Error &error);
    // A choice between going on (the question's affirmative button), opening the
    // installed application instead, and stopping; `noted` sees the answer first.
    void askGoOnOrOpen(const marlo::UserQuestion &question, int openButton, CheckCompletion done,
                       std::function<void(const marlo::UserAnswer &)> noted = {});
    void prependAppsToRelaunch(const QStringList &paths);

    AppInfoPtr m_appInfo;
    bool m_shouldReinstall = false;
    bool m_isInteractive = false;
    Interaction m_interaction;
    std::unique_ptr<Platform::Progress> m_progress;
    std::atomic<bool> m_didChangePath{false};
    std::atomic<bool> m_didUseAdminTool{false};
    std::atomic<bool> m_didInstallPKG{false};
    QStringList m_appsToRelaunch;
};
