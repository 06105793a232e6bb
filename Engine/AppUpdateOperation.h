// One requested update of one installed application.
//
// The engine builds a request on the main thread, which asks its delegate to
// confirm unusual updates and makes sure the application is not running
// (runPreUpdateChecks). The update worker then runs it once
// (updateWithConfigFile): it refuses an application that runs or is busy, waits
// for the application's own updater, scans the installed application again to
// see whether anything changed since the scan, installs the update, scans the
// new bundle and starts the applications it quit again. The result is the new
// record, or an error with an install error code.
#pragma once

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Platform/Error.h"
#include "Platform/Progress.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

class AppUpdateOperation;
class Velkora;

// Whoever asked for an update confirms it here and hears of what stopped it.
// Every call comes from runPreUpdateChecks, on the main thread.
class AppUpdateOperationDelegate {
public:
    virtual ~AppUpdateOperationDelegate() = default;
    // A paid or major upgrade, or one with the team's explanation: YES goes on.
    virtual bool appUpdateOperationConfirmMajorAppUpdate(AppUpdateOperation &operation) = 0;
    // The vendor's download replaces an App Store application: YES goes on.
    virtual bool appUpdateOperationConfirmMASOverwrite(AppUpdateOperation &operation) = 0;
    // The download is for one language: 0 goes on, 1 opens the installed
    // application instead, anything else stops.
    virtual int appUpdateOperationConfirmMultilingualAppUpdate(AppUpdateOperation &operation,
                                                              const QString &languageCode) = 0;
    // The office suite: 0 goes on, 1 opens the installed application instead, anything else stops.
    virtual int appUpdateOperationConfirmLibreOfficeUpdate(AppUpdateOperation &operation) = 0;
    // A check could not be made; the request is not queued.
    virtual void appUpdateOperationDidErrorWhileChecking(AppUpdateOperation &operation, const Platform::Error &error) = 0;
    // The request is not queued, for the reason given.
    virtual void appUpdateOperationUpdateSkippedWithLocalizedMessage(AppUpdateOperation &operation,
                                                                    const QString &message) = 0;
};

// The error details that carry the fresh record when the check before the update
// found the application changed (codes 29, 30 and 36).
extern const QString kPreCheckUpdatedAppInfoKey;   // "PreCheckUpdatedAppInfo"

class AppUpdateOperation {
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
    // Held weakly; without a delegate the yes-or-no confirmations answer NO and the others 0.
    void setDelegate(std::weak_ptr<AppUpdateOperationDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<AppUpdateOperationDelegate> delegate() const { return m_delegate.lock(); }
    // Indeterminate at first; the installation sets its description (the step) and
    // its user info "url" (the download). Lives on the main thread.
    Platform::Progress *progress() const { return m_progress.get(); }
    // Set by the installation.
    bool didChangePath() const { return m_didChangePath.load(); }
    bool didUseAdminTool() const { return m_didUseAdminTool.load(); }
    bool didInstallPKG() const { return m_didInstallPKG.load(); }
    QStringList appsToRelaunch() const { return m_appsToRelaunch; }

    // The same request for another record (one a scan made for the same
    // application while the request waited): options, delegate and the
    // applications to relaunch carry over, the confirmations given stand.
    std::shared_ptr<AppUpdateOperation> copyForAppInfo(AppInfoPtr appInfo) const;

    // Main thread, before the request is queued: YES when it may be queued.
    bool runPreUpdateChecks();
    bool checkForMajorUpgrade();
    bool checkForMASOverwrite();
    bool checkForMultilingualUpdates();
    bool checkForLibreOffice();
    bool ensureAppIsntRunning();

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
    void prependAppsToRelaunch(const QStringList &paths);

    AppInfoPtr m_appInfo;
    bool m_shouldReinstall = false;
    bool m_isInteractive = false;
    std::weak_ptr<AppUpdateOperationDelegate> m_delegate;
    std::unique_ptr<Platform::Progress> m_progress;
    std::atomic<bool> m_didChangePath{false};
    std::atomic<bool> m_didUseAdminTool{false};
    std::atomic<bool> m_didInstallPKG{false};
    QStringList m_appsToRelaunch;
};
