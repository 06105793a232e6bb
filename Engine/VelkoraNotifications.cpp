// The engine's notifications, its event log, failed writes of its files and the
// check of the home-folder location.
#include "Engine/Velkora.h"

#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Platform/SystemFacts.h"

#include <cerrno>

using namespace marlo;

// --- Scan notifications ------------------------------------------------------------------

void Velkora::postNotification(const QString &name, const QVariantMap &userInfo)
{
    // The centre is chosen on the calling thread, before any hop, so a queued post goes to the one
    // that was set when the call was made.
    Platform::NotificationCenter *center = notificationCenter ? notificationCenter : Platform::NotificationCenter::defaultCenter();
    if (Platform::isMainThread()) {
        // A caller on the main thread posts at once instead of queueing, so its notification can
        // overtake one that a background thread queued a moment earlier.
        center->post(name, this, userInfo);
        return;
    }
    // Observers are always called on the main thread.
    const QPointer<Velkora> self(this);
    // The block owns copies of the name and the user info but holds the engine weakly: if the
    // engine is gone by the time it runs, the notification is dropped.
    dispatch_async_main([self, center, name, userInfo] {
        if (self) center->post(name, self.data(), userInfo);
    });
}

void Velkora::scanDidPrepare()
{
    XQ_ASSERT_MAIN_THREAD();
    // Set before the notification goes out, so that an observer asking during the post already
    // sees the new state.
    m_isCurrentlyPreparing.store(true);
    postNotification(VelkoraScanDidPrepareNotification);
}

void Velkora::scanDidBegin(bool fullScan, bool scheduledScan)
{
    XQ_ASSERT_MAIN_THREAD();
    m_isCurrentlyPreparing.store(false);
    postNotification(VelkoraScanDidBeginNotification,
                     {{QStringLiteral("fullScan"), fullScan}, {QStringLiteral("scheduledScan"), scheduledScan}});
}

void Velkora::scanDidFinish(bool fullScan, bool failedScan)
{
    XQ_ASSERT_MAIN_THREAD();
    // Cleared here as well as in scanDidBegin, because an attempt whose config file cannot be
    // fetched or loaded goes from scanDidPrepare straight to this method.
    m_isCurrentlyPreparing.store(false);
    postNotification(VelkoraScanDidFinishNotification,
                     {{QStringLiteral("fullScan"), fullScan}, {QStringLiteral("failedScan"), failedScan}});
    // Update requests made during the scan may run now.
    flushUpdatesToQueue();
}

// Leaves the preparing flag as it is; a caller follows up with scanDidFinish, which clears the
// flag and lets waiting updates go.
void Velkora::scanFailedToStart()
{
    XQ_ASSERT_MAIN_THREAD();
    postNotification(VelkoraScanFailedToStartNotification);
}

// --- Event log -----------------------------------------------------------------------------

void Velkora::addEvent(const QString &event)
{
    // The time shows minutes: it is formatted once a minute, not for every event
    // (a scan adds two per application).
    const QDateTime now = Platform::Clock::now();
    // Integer division numbers the minutes: second 119 falls in minute 1, second 120 in minute 2,
    // and the change triggers a new time text.
    const qint64 minute = now.toSecsSinceEpoch() / 60;
    // The full scan adds events from its background block, so the lock covers the cached time text
    // as well as the list.
    QMutexLocker lock(&m_eventLogMutex);
    // The null test covers the first event, when no text exists yet, whatever number the stored
    // minute holds.
    if (minute != m_eventLogMinute || m_eventLogTime.isNull()) {
        m_eventLogTime = shortTimeString(now);
        m_eventLogMinute = minute;
    }
    const QString entry = makeString("%@_%@", m_eventLogTime, event);
    // Appending first and trimming from the front keeps the newest entries, up to
    // kEventLogCapacity of them.
    m_eventLog.append(entry);
    while (m_eventLog.size() > kEventLogCapacity) m_eventLog.removeFirst();
}

QString Velkora::getEventLog() const
{
    QMutexLocker lock(&m_eventLogMutex);
    return m_eventLog.join(QLatin1Char('|'));
}

QStringList Velkora::eventLog() const
{
    QMutexLocker lock(&m_eventLogMutex);
    // Returns a copy taken under the lock; events added later do not show up in it.
    return m_eventLog;
}

// --- Failed writes -------------------------------------------------------------------------

namespace {

// These values match the file error codes of Cocoa's error domain, so they must not be renumbered.
constexpr qint64 kNoSuchFile = 4;
constexpr qint64 kWriteUnknown = 512;
constexpr qint64 kWriteNoPermission = 513;
constexpr qint64 kWriteOutOfSpace = 640;

// EMFILE is the limit of open files for this process, ENFILE the one for the whole system; both
// lead to the same advice.
bool tooManyOpenFiles(qint64 posixCode) { return posixCode == EMFILE || posixCode == ENFILE; }

} // namespace

// An empty result means that the code has no text for the user, which handleWriteError takes as
// its cue to send a report instead.
QString Velkora::writeErrorMessage(qint64 code, qint64 posixCode)
{
    switch (code) {
    case kWriteOutOfSpace:
        return localized(QStringLiteral("Velkora was unable to write its config-file because your boot disk is completely full. Please ensure that you have some free space before launching Velkora again."));
    case kWriteNoPermission:
        return localized(QStringLiteral("Velkora was unable to write its config-file because you don't have permission to write to: ~/Library/Application Support/Velkora/\nPlease ensure working permissions before launching Velkora again."));
    case kNoSuchFile:
        return localized(QStringLiteral("Velkora was unable to write its config-file because the folder ~/Library/Application Support/Velkora/ has disappeared.\nPlease re-launch Velkora again once the folder has been restored."));
    case kWriteUnknown:
        // The POSIX code matters for this case alone: a write refused with 513 gets the permission
        // text even if EMFILE came with it.
        if (tooManyOpenFiles(posixCode))
            return localized(QStringLiteral("Velkora was unable to write its config-file because your Mac isn't working anymore because too many files are open. Please re-launch Velkora again after rebooting your Mac."));
        return localized(QStringLiteral("Velkora was unable to write its config-file to the folder ~/Library/Application Support/Velkora/\nPlease re-launch Velkora again after rebooting your Mac."));
    default:
        return QString();
    }
}

// Splits on whether writeErrorMessage knows the code. An unknown code is reported and the program
// carries on; a known one is logged, shown to the user and tied to the program's termination.
void Velkora::handleWriteError(qint64 code, qint64 posixCode, const QString &errorDescription, const QString &debugInfo)
{
    const QString message = writeErrorMessage(code, posixCode);
    // Without xq the folder counts as missing. This value goes into the report; the block below
    // looks again, since it runs later.
    const bool supportFolderExists = xq && fileExists(xq->suppDir());
    if (message.isEmpty()) {
        reportErrorEvent(202, {{QStringLiteral("error.description"), errorDescription},
                               {QStringLiteral("@(xq.suppDir.fileExists)"), supportFolderExists},
                               {QStringLiteral("debugInfo"), debugInfo}});
        return;
    }
    xq_log_level(3, "Error: a file of the support folder could not be written (%@): %@", debugInfo, errorDescription);
    dispatch_async_main([code, posixCode, errorDescription, message] {
        if (code == kNoSuchFile) {
            const bool supportFolderIsGone = !(xq && fileExists(xq->suppDir()));
            XQ_ASSERT(supportFolderIsGone);
        }
        // The condition 0 makes this assertion fail on purpose, so that an unexplained write error
        // leaves its description behind.
        if (code == kWriteUnknown && !tooManyOpenFiles(posixCode)) XQ_ASSERT_INFO(0, errorDescription);
        // Termination is handed over as the follow-up of the message rather than called after it,
        // which ties it to the message's course.
        showUserMessageThen(QStringLiteral("SupportFileWriteFailed"), QString(), message,
                            [] { ConfigFile::terminateAfterWriteFailure(); });
    });
}

// --- Home-folder location ------------------------------------------------------------------

bool Velkora::isUnsupportedUserFolderLocation(const QString &libraryFolder, const QString &usersFolder)
{
    // A plain prefix test: with "/Users/" as the users folder, "/Users/me/Library/" is supported
    // and "/Volumes/Data/me/Library/" is not.
    return !libraryFolder.startsWith(usersFolder);
}

bool Velkora::checkUnsupportedUserFolderLocation()
{
    // Worked out once, at the first call, and kept until the program ends; a home folder that
    // moves meanwhile goes unnoticed.
    static const bool unsupported = isUnsupportedUserFolderLocation(
        Platform::expandTilde(QStringLiteral("~/Library/")), Platform::SystemFacts::usersFolder());
    return unsupported;
}

QString Velkora::checkUnsupportedReason()
{
    // The text is fixed at the first call too, in the language then in use, and is empty when the
    // location is supported.
    static const QString reason = checkUnsupportedUserFolderLocation()
        ? localized(QStringLiteral("Velkora is not supported on your Mac due to problems with your home-folder location and will only run in unsupported at-your-own-risk mode. All support options have been disabled."))
        : QString();
    return reason;
}
