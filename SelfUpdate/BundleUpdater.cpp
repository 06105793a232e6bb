/*
 * Runs the program's update of itself as one session at a time: fetch the feed, offer a newer
 * version, download and prepare it, install it, relaunch. The Stage in the session says which
 * answer is awaited, and answers for another stage or an ended session are dropped. Preparing and
 * installing run on a background queue; their results return to the main queue, where session and
 * driver are used. Except after a successful installation, a session finishes in endSession, which
 * also arms the timer for the next scheduled check.
 */
#include "SelfUpdate/BundleUpdater.h"

#include "DataModel/VersionComparators.h"
#include "Marlolib/Mac/QZAppMovedHandler.h"
#include "Marlolib/Mac/QZCorrectTimer.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"

#include <QCoreApplication>
#include <QPointer>

using namespace marlo;

// Holds the versionToCompare of the skipped offer, not its display version, because feedArrived
// compares it with the same field of a later offer.
const QString BundleUpdater::kSkippedVersionKey = QStringLiteral("SelfUpdateSkippedVersion");

// The state of the one running check. Callbacks hold its token rather than a pointer to it, since
// it can be destroyed while they are pending.
struct BundleUpdater::Session {
    quint64 token = 0;
    bool userInitiated = false;
    bool immediateFocus = false;
    Stage stage = Stage::Checking;
    QUrl feedURL;
    UpdateOffer offer;
    PreparedUpdate prepared;
    // Shared with the background worker and the driver's cancel callback, so the flag outlives the
    // session; atomic because it is set and read on different threads.
    std::shared_ptr<std::atomic_bool> cancelled = std::make_shared<std::atomic_bool>(false);
    // The bundles whose moves were watched until the installation began.
    QStringList watchedBundles;
    // The driver left a background offer to the program, which asked for it again.
    bool showAgainWhenDismissed = false;
};

namespace {

// The new program starts once this one has ended; this one ends.
void relaunchAndQuit(const QString &bundlePath)
{
    // The alert appears only when the relaunch could not be arranged; the program terminates in
    // both cases.
    if (!UpdateInstaller::relaunch(bundlePath, QCoreApplication::applicationPid()))
        alert(localized(QStringLiteral("Velkora Has Been Updated")),
              localized(QStringLiteral("Velkora could not open itself again. Please open it yourself.")),
              localized(QStringLiteral("Quit")), QString(), QString());
    terminateApplication();
}

} // namespace

BundleUpdater::BundleUpdater(const QString &hostBundlePath, UpdateUserDriver *driver)
    : m_bundlePath(hostBundlePath), m_info(Platform::Bundle(hostBundlePath).infoDictionary()), m_driver(driver),
      m_relauncher(relaunchAndQuit)
{
}

// Tells a running download to stop and discards what was prepared. During Installing neither
// happens, because the background installation is still using the prepared update.
BundleUpdater::~BundleUpdater()
{
    if (m_timer) m_timer->invalidate();
    if (m_session && m_session->stage != Stage::Installing) {
        m_session->cancelled->store(true);
        UpdateInstaller::discard(m_session->prepared);
    }
}

// An empty function restores the default, so m_relauncher can be called without a test.
void BundleUpdater::setRelauncher(Relauncher relauncher) { m_relauncher = relauncher ? std::move(relauncher) : relaunchAndQuit; }

// Returns false when the feed address or the public key in the bundle's information is unusable.
// The timer is armed even then, and startSession repeats both tests for each check.
bool BundleUpdater::start()
{
    m_started = true;
    QString problem;
    UpdateFeed::feedURL(m_info, &problem);
    if (problem.isEmpty()) UpdateFeed::publicEDKey(m_info, &problem);
    if (!problem.isEmpty()) xq_log_level(3, "Error: Velkora cannot check for updates of itself: %@", problem);
    reschedule();
    return problem.isEmpty();
}

void BundleUpdater::checkForUpdates() { startSession(true, true); }

void BundleUpdater::checkForUpdatesInBackground() { startSession(false, true); }

void BundleUpdater::setAutomaticallyChecksForUpdates(bool on)
{
    m_automatic = on;
    reschedule();
}

void BundleUpdater::setUpdateCheckInterval(double seconds)
{
    m_interval = seconds;
    reschedule();
}

// An invalid date means that nothing is to be scheduled. With an interval of 86400 seconds, a last
// check one hour ago gives a date 23 hours ahead; one 30 hours ago was due 6 hours ago and gives
// now.
QDateTime BundleUpdater::nextScheduledCheck() const
{
    if (!m_started || !m_automatic || m_interval <= 0) return {};
    const QDateTime now = Platform::Clock::now();
    const QVariant stored = defaultObject(kLastCheckTimeKey);
    // A stored value of another type counts as never checked.
    const QDateTime last = stored.typeId() == QMetaType::QDateTime ? stored.toDateTime() : QDateTime();
    // Never checked, or a last check "in the future" (the clock was set back): from now.
    if (!last.isValid()) return now;
    const QDateTime due = (last > now ? now : last).addMSecs(qint64(m_interval * 1000));
    return due < now ? now : due;
}

// Replaces any pending timer, so it may be called after every change of the settings and at most
// one timer is kept.
void BundleUpdater::reschedule()
{
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    const QDateTime due = nextScheduledCheck();
    if (!due.isValid()) return;
    QPointer<BundleUpdater> self(this);
    // Also when the date passed while the computer slept: the check is due then.
    const auto check = [self] {
        if (!self) return;
        self->m_timer.reset();
        // A running session arms the next check when it ends.
        if (!self->m_session) self->startSession(false, false);
    };
    m_timer = QZCorrectTimer::initWithFireDate(due, check, check);
}

// Tokens only count up, so a late answer for session 7 is ignored once session 8 runs or no
// session is left.
bool BundleUpdater::isCurrent(quint64 token) const { return m_session && m_session->token == token; }

UpdateInstaller::Host BundleUpdater::host() const { return {m_bundlePath, m_info, UpdateFeed::publicEDKey(m_info, nullptr)}; }

void BundleUpdater::startSession(bool userInitiated, bool immediateFocus)
{
    if (m_session) {
        // A background request during a running session is dropped; a user's request joins that
        // session instead of starting a second one.
        if (!userInitiated) return;
        if (!m_session->userInitiated) {
            // The check that runs becomes the user's: its outcome is shown.
            m_session->userInitiated = true;
            if (m_session->stage == Stage::AwaitingChoice) m_session->showAgainWhenDismissed = true;
        }
        if (m_driver) m_driver->showUpdateInFocus();
        return;
    }
    m_session = std::make_unique<Session>();
    m_session->token = m_nextToken++;
    m_session->userInitiated = userInitiated;
    m_session->immediateFocus = immediateFocus;
    // Stored before the outcome is known, so a failed check counts too and the next one is due a
    // full interval after this start.
    setDefaultObject(kLastCheckTimeKey, Platform::Clock::now());
    xq_log_level(5, "Info: checking for a newer version of Velkora%@", userInitiated ? QStringLiteral(" (asked for)") : QStringLiteral(""));

    QString problem;
    m_session->feedURL = UpdateFeed::feedURL(m_info, &problem);
    if (problem.isEmpty()) UpdateFeed::publicEDKey(m_info, &problem);
    if (!problem.isEmpty()) {
        fail(problem);
        return;
    }
    const quint64 token = m_session->token;
    QPointer<BundleUpdater> self(this);
    if (userInitiated && m_driver)
        m_driver->showCheckingForUpdates([self, token] {
            // Cancelling works only while the feed is awaited. The fetch itself goes on, but its
            // answer then finds no current token.
            if (self && self->isCurrent(token) && self->m_session->stage == Stage::Checking) self->endSession();
        });
    UpdateFeed::fetch(m_session->feedURL, [self, token](const QByteArray &body, const QString &problem) {
        if (self) self->feedArrived(token, body, problem);
    });
}

void BundleUpdater::feedArrived(quint64 token, const QByteArray &body, const QString &problem)
{
    if (!isCurrent(token) || m_session->stage != Stage::Checking) return;
    if (!problem.isEmpty()) {
        fail(problem);
        return;
    }
    const UpdateFeed::Evaluation evaluation = UpdateFeed::evaluate(body, m_session->feedURL, m_info);
    switch (evaluation.verdict) {
    case UpdateFeed::Verdict::Unreadable:
        fail(evaluation.problem);
        return;
    case UpdateFeed::Verdict::UpToDate: {
        xq_log_level(5, "Info: Velkora %@ is up to date (the feed offers %@)", evaluation.offer.installedVersion,
                     evaluation.offer.version);
        if (!m_session->userInitiated || !m_driver) {
            endSession();
            return;
        }
        QPointer<BundleUpdater> self(this);
        // The session stays alive until the driver reports that the message was closed; until then
        // no other check can begin.
        m_driver->showUpToDate(evaluation.offer, [self, token] {
            if (self && self->isCurrent(token)) self->endSession();
        });
        return;
    }
    case UpdateFeed::Verdict::UpdateAvailable:
        break;
    }
    m_session->offer = evaluation.offer;
    const QString skipped = defaultString(kSkippedVersionKey);
    // The skip applies to background checks only. After skipping 2.1, offers of 2.1 or 2.0 stay
    // silent and 2.2 is shown; a check the user asked for shows all of them.
    if (!m_session->userInitiated && !skipped.isEmpty()
        && QZSUStandardVersionComparator::defaultComparator()->compareVersion(skipped, evaluation.offer.item.versionToCompare) >= 0) {
        xq_log_level(5, "Info: Velkora %@ is available, but that version was skipped", evaluation.offer.version);
        endSession();
        return;
    }
    xq_log_level(5, "Info: Velkora %@ is available (installed: %@)", evaluation.offer.version, evaluation.offer.installedVersion);
    offerUpdate();
}

void BundleUpdater::offerUpdate()
{
    // Set before the driver is called, because updateChosen accepts a choice only in this stage,
    // even one given at once.
    m_session->stage = Stage::AwaitingChoice;
    if (!m_driver) {
        endSession();
        return;
    }
    const quint64 token = m_session->token;
    QPointer<BundleUpdater> self(this);
    m_driver->showUpdateFound(m_session->offer, m_session->userInitiated, m_session->immediateFocus,
                              [self, token](UpdateUserDriver::UpdateChoice choice) {
                                  if (self) self->updateChosen(token, choice);
                              });
}

void BundleUpdater::updateChosen(quint64 token, UpdateUserDriver::UpdateChoice choice)
{
    if (!isCurrent(token) || m_session->stage != Stage::AwaitingChoice) return;
    // Copied, since endSession destroys the session and the background block needs the offer for
    // itself.
    const UpdateOffer offer = m_session->offer;
    switch (choice) {
    case UpdateUserDriver::UpdateChoice::SkipThisVersion:
        xq_log_level(5, "Info: the user skips Velkora %@", offer.version);
        setDefaultString(kSkippedVersionKey, offer.item.versionToCompare);
        endSession();
        return;
    case UpdateUserDriver::UpdateChoice::RemindMeLater:
        xq_log_level(5, "Info: the user is reminded of Velkora %@ later", offer.version);
        endSession();
        return;
    case UpdateUserDriver::UpdateChoice::Dismissed:
        if (!m_session->showAgainWhenDismissed) {
            endSession();
            return;
        }
        // Cleared first, so the offer is repeated once and a second dismissal ends the session.
        // This time the driver is told that the user asked.
        m_session->showAgainWhenDismissed = false;
        offerUpdate();
        return;
    case UpdateUserDriver::UpdateChoice::Install:
        break;
    }

    m_session->stage = Stage::Downloading;
    const std::shared_ptr<std::atomic_bool> cancelled = m_session->cancelled;
    QPointer<BundleUpdater> self(this);
    // Cancelling only sets the flag. The session ends when prepare has noticed it and prepared()
    // receives a problem marked as cancelled.
    m_driver->showDownloadStarted([cancelled] { cancelled->store(true); });
    const UpdateInstaller::Host running = host();
    dispatch_async_back([self, token, offer, running, cancelled] {
        PreparedUpdate update;
        const std::optional<UpdateProblem> problem = UpdateInstaller::prepare(
            offer, running,
            [self, token](qint64 received, qint64 expected) {
                dispatch_async_main([self, token, received, expected] {
                    // A progress report may reach the main queue after the session has moved on,
                    // so token and stage are tested there again.
                    if (self && self->isCurrent(token) && self->m_session->stage == Stage::Downloading)
                        self->m_driver->showDownloadProgress(received, expected);
                });
            },
            [self, token] {
                dispatch_async_main([self, token] {
                    if (self && self->isCurrent(token) && self->m_session->stage == Stage::Downloading)
                        self->m_driver->showExtractingUpdate();
                });
            },
            [cancelled] { return cancelled->load(); }, &update);
        dispatch_async_main([self, token, problem, update] {
            if (self) self->prepared(token, problem, update);
            else UpdateInstaller::discard(update);
        });
    });
}

void BundleUpdater::prepared(quint64 token, const std::optional<UpdateProblem> &problem, const PreparedUpdate &update)
{
    // The result belongs to no waiting session, so it is discarded instead of stored.
    if (!isCurrent(token) || m_session->stage != Stage::Downloading) {
        UpdateInstaller::discard(update);
        return;
    }
    if (problem) {
        if (problem->cancelled) endSession();
        else fail(problem->text);
        return;
    }
    // From here the session owns the prepared update; endSession or the destructor discards it
    // unless the installation has begun.
    m_session->prepared = update;
    m_session->stage = Stage::ReadyToInstall;
    QPointer<BundleUpdater> self(this);
    m_driver->showReadyToInstall(m_session->offer, [self, token](UpdateUserDriver::InstallChoice choice) {
        if (self) self->installChosen(token, choice);
    });
}

void BundleUpdater::installChosen(quint64 token, UpdateUserDriver::InstallChoice choice)
{
    if (!isCurrent(token) || m_session->stage != Stage::ReadyToInstall) return;
    if (choice == UpdateUserDriver::InstallChoice::Cancel) {
        xq_log_level(5, "Info: the user does not install Velkora %@ now", m_session->offer.version);
        endSession();
        return;
    }
    // Set before the work is queued: a second answer is then ignored, and the prepared update is
    // left to the installer.
    m_session->stage = Stage::Installing;
    m_driver->showInstallingUpdate();
    // The swap replaces the running program's bundle: that is no move to offer a restart for.
    m_session->watchedBundles = QZAppMovedHandler::stopMoveObservation();
    QPointer<BundleUpdater> self(this);
    const UpdateInstaller::Host running = host();
    const PreparedUpdate update = m_session->prepared;
    const UpdateOffer offer = m_session->offer;
    dispatch_async_back([self, token, update, running, offer] {
        const std::optional<UpdateProblem> problem = UpdateInstaller::install(update, running, offer);
        dispatch_async_main([self, token, problem] {
            if (self) self->installed(token, problem);
        });
    });
}

void BundleUpdater::installed(quint64 token, const std::optional<UpdateProblem> &problem)
{
    if (!isCurrent(token)) return;
    m_session->prepared = {};
    if (problem) {
        // The old bundle stays in use after a failure, so the moves that were watched before are
        // watched again.
        for (const QString &bundle : m_session->watchedBundles) QZAppMovedHandler::startMoveObservation(bundle);
        fail(problem->text);
        return;
    }
    const QString version = m_session->offer.version;
    xq_log_level(3, "Info: Velkora %@ has been installed at %@, relaunching", version, m_bundlePath);
    // From now on the bundle on disk is the new version: later checks compare with it.
    m_info = Platform::Bundle(m_bundlePath).infoDictionary();
    // Does not go through endSession, because no further check is to be armed before the relaunch.
    // The relauncher comes last, as the default one ends the program.
    m_session.reset();
    if (m_driver) m_driver->dismissUpdateInstallation();
    emit sessionEnded();
    m_relauncher(m_bundlePath);
}

void BundleUpdater::fail(const QString &message)
{
    xq_log_level(3, "Error: the update check of Velkora stopped: %@", message);
    // Shown once the user asked for the check or for the installation.
    const bool show = m_session && m_driver && (m_session->userInitiated || m_session->stage >= Stage::Downloading);
    if (!show) {
        endSession();
        return;
    }
    const quint64 token = m_session->token;
    QPointer<BundleUpdater> self(this);
    // The session remains until the error is closed, which keeps a scheduled check from starting
    // behind it.
    m_driver->showUpdateError(message, [self, token] {
        if (self && self->isCurrent(token)) self->endSession();
    });
}

// Does nothing without a session, so a repeated call is harmless.
void BundleUpdater::endSession()
{
    if (!m_session) return;
    if (m_session->stage != Stage::Installing) UpdateInstaller::discard(m_session->prepared);
    // Cleared before the driver and the listeners are told, so that a callback they trigger finds
    // no current session.
    m_session.reset();
    if (m_driver) m_driver->dismissUpdateInstallation();
    emit sessionEnded();
    reschedule();
}
