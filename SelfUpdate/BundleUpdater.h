// The updater of the program's own bundle: checks its feed (UpdateFeed) when the
// user asks, when the program asks in the background, and, with automatic checks
// on, once per check interval; shows what it found through its user driver; and,
// when the user chooses to install, downloads, verifies and installs the new
// version (UpdateInstaller) and relaunches the program.
//
// One session at a time: a check and whatever follows from it. The time each
// check begins is kept in the setting "SULastCheckTime" (SelfUpdater::
// kLastCheckTimeKey, which the settings view shows); the next automatic check is
// due one interval after it. "Skip This Version" keeps that version in
// "SelfUpdateSkippedVersion": checks in the background offer only newer ones,
// while a check the user asks for offers it again. Problems of a check in the
// background are only logged; once the user has asked (for the check, or to
// install) they are shown. Main thread only.
#pragma once

#include "Marlolib/Mac/QZApplicationDelegate.h"
#include "SelfUpdate/UpdateInstaller.h"
#include "SelfUpdate/UpdateUserDriver.h"

#include <QDateTime>
#include <QObject>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class QZCorrectTimer;

class BundleUpdater : public QObject, public SelfUpdater {
    Q_OBJECT
public:
    static const QString kSkippedVersionKey;   // "SelfUpdateSkippedVersion"

    // The updater of the bundle at the path, showing through the driver (which
    // outlives it). The bundle's Info.plist is read here.
    BundleUpdater(const QString &hostBundlePath, UpdateUserDriver *driver);
    ~BundleUpdater() override;

    // False, logged, when the Info.plist names no usable feed or key: the updater
    // then answers every check with that problem.
    bool start() override;
    void checkForUpdates() override;
    void checkForUpdatesInBackground() override;
    bool automaticallyChecksForUpdates() const override { return m_automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override;
    double updateCheckInterval() const override { return m_interval; }
    void setUpdateCheckInterval(double seconds) override;

    // When the next automatic check is due; invalid while there is none (not
    // started, automatic checks off, no interval).
    QDateTime nextScheduledCheck() const;
    bool isSessionRunning() const { return bool(m_session); }

    // What a finished installation does with the new bundle: start it once this
    // process has ended, then end this process. Tests put a recorder in its place.
    using Relauncher = std::function<void(const QString &bundlePath)>;
    void setRelauncher(Relauncher relauncher);

signals:
    // A session ended (whatever its outcome).
    void sessionEnded();

private:
    struct Session;
    enum class Stage { Checking, AwaitingChoice, Downloading, ReadyToInstall, Installing };

    void startSession(bool userInitiated, bool immediateFocus);
    void feedArrived(quint64 token, const QByteArray &body, const QString &problem);
    void offerUpdate();
    void updateChosen(quint64 token, UpdateUserDriver::UpdateChoice choice);
    void prepared(quint64 token, const std::optional<UpdateProblem> &problem, const PreparedUpdate &update);
    void installChosen(quint64 token, UpdateUserDriver::InstallChoice choice);
    void installed(quint64 token, const std::optional<UpdateProblem> &problem);
    void fail(const QString &message);
    void endSession();
    bool isCurrent(quint64 token) const;
    void reschedule();
    UpdateInstaller::Host host() const;

    QString m_bundlePath;
    QVariantMap m_info;
    UpdateUserDriver *m_driver;
    bool m_started = false;
    bool m_automatic = false;
    double m_interval = 86400;
    std::shared_ptr<QZCorrectTimer> m_timer;
    std::unique_ptr<Session> m_session;
    quint64 m_nextToken = 1;
    Relauncher m_relauncher;
};
