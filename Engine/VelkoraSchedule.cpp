// The scan schedule: one sleep-proof timer armed for the next scheduled full scan
// (a fixed interval or the advanced schedule after the last full scan), and what
// happens when it fires (a deferral with a notification, or a refreshed
// configuration file and a scheduled scan).
#include "Engine/Velkora.h"

#include "Marlolib/Mac/QZCorrectTimer.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Application.h"
#include "Platform/Clock.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

using namespace marlo;

namespace {

// All durations in this file are in seconds unless a name or a factor of 1000 shows milliseconds.
// kDay and kWeek are plain elapsed seconds.
constexpr qint64 kDay = 86400;
constexpr qint64 kWeek = 604800;
// Fixed intervals of 1, 2, 4 and 7 days, indexed by the "ScanInterval" setting. resetTimer clamps
// the index to 3, so adding an entry here means changing that clamp too.
constexpr double kFixedIntervals[] = {86400, 172800, 345600, 604800};
constexpr double kDebugInterval = 10800;
// The "ScanInterval" value that selects the advanced schedule. It lies just past the table above,
// so it has to be tested before the table is indexed.
constexpr qint64 kScheduleAdvancedValue = 4;

Platform::NotificationCenter *localCenter()
{
    return notificationCenter ? notificationCenter : Platform::NotificationCenter::defaultCenter();
}

// The platform's reference date, standing in for a missing last full scan.
QDateTime referenceDate() { return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC); }

QDateTime lastFullScanDate()
{
    // The list is read from its end, so the newest scan must be appended last. An empty list or a
    // last element of another type gives an invalid date, which callers test with isValid().
    const QVariantList scans = defaultArray(QStringLiteral("LastFullScans"));
    if (scans.isEmpty()) return {};
    const QVariant last = scans.last();
    return last.typeId() == QMetaType::QDateTime ? last.toDateTime() : QDateTime();
}

// Seconds after which a missed scan runs at once ("ScanImmediatelyThreshold" days less 3 hours).
qint64 immediateScanThreshold(qint64 days)
{
    // Above 30 days the threshold stays at the 30-day value: 30 * 86400 - 10800 = 2581200. Zero
    // and negative settings get the value of one day, 86400 - 10800 = 75600.
    if (days > 30) return 2581200;
    if (days >= 1) return days * kDay - 10800;
    return 75600;
}

// Usages of this version of the program.
QString firstRunKey() { return QStringLiteral("firstrun_%1_usages").arg(xq ? xq->appVersionString() : QString()); }

// Weekday numbers as the schedule counts them: 1 Sunday to 7 Saturday.
int weekdayNumber(const QDate &date) { return date.dayOfWeek() % 7 + 1; }

// The time of day of the advanced schedule ("AdvancedScanStartTime": hour and minute).
QTime advancedStartTime()
{
    const QVariant setting = defaultObject(QStringLiteral("AdvancedScanStartTime"));
    // The setting is stored as a full date and time, of which just the local time of day counts. A
    // missing or invalid setting means noon.
    const QTime time = setting.typeId() == QMetaType::QDateTime && setting.toDateTime().isValid()
        ? setting.toDateTime().toLocalTime().time()
        : QTime(12, 0);
    // Dropping the seconds puts slots on whole minutes, so a stored 09:30:45 gives slots at
    // 09:30:00.
    return QTime(time.hour(), time.minute());
}

// The latest slot of the advanced schedule at or before now and the first one
// after now (local time); none for a days setting that names no day.
struct AdvancedSlots {
    QDateTime previous;
    QDateTime next;
};

AdvancedSlots advancedSlots(const QDateTime &now)
{
    const qint64 days = defaultInt(QStringLiteral("AdvancedScanTimingDays"));
    // 1 means Monday to Friday, 2 the weekend, and 3 to 9 a single day from Sunday (3 - 2 = 1) to
    // Saturday (9 - 2 = 7). Zero and negative values mean daily. advancedScanTimingCalculation
    // decodes the same setting on its own, so a new value has to be added in both places.
    const auto scheduled = [days](const QDate &day) {
        const int weekday = weekdayNumber(day);
        if (days == 1) return weekday >= 2 && weekday <= 6;
        if (days == 2) return weekday == 1 || weekday == 7;
        if (days >= 3) return weekday == days - 2;
        return true;
    };
    const QDate today = now.toLocalTime().date();
    const QTime start = advancedStartTime();
    AdvancedSlots around;
    // Both searches start with today and reach a full week, because with a single weekday the
    // match may be today's date one week away. If today is that day and its slot is still to come,
    // the previous one is found at offset -7.
    for (int offset = 0; offset >= -7 && !around.previous.isValid(); --offset) {
        const QDateTime slot(today.addDays(offset), start);
        // A slot exactly at now counts as previous, and the search for the next one uses a strict
        // comparison, so the same slot is never returned as both.
        if (scheduled(slot.date()) && slot <= now) around.previous = slot;
    }
    for (int offset = 0; offset <= 7 && !around.next.isValid(); ++offset) {
        const QDateTime slot(today.addDays(offset), start);
        if (scheduled(slot.date()) && slot > now) around.next = slot;
    }
    return around;
}

void notifyDeferral(const QString &body)
{
    postUserNotice(QStringLiteral("ScheduledScanDeferred"), localized(QStringLiteral("Scheduled Scan Deferred")), body,
                   quint8(defaultInt(QStringLiteral("NotificationSettingScanSkipped"))));
}

void notifyFailure(const QString &body)
{
    postUserNotice(QStringLiteral("ScheduledScanFailed"), localized(QStringLiteral("Scheduled Scan Failed")), body);
}

} // namespace

void Velkora::startScanSchedule()
{
    XQ_ASSERT_MAIN_THREAD();
    if (m_scanScheduleStarted) return;
    // Set before resetTimer runs, since resetTimer creates a timer only once this flag is true. It
    // also turns a second call into a no-op, which keeps the observer from being registered twice.
    m_scanScheduleStarted = true;
    // A scheduled scan may have passed while the computer (or the program) was off.
    m_catchUpMissedScan = handleMissedScan() == MissedScan::CatchUp;
    resetTimer(false);
    m_timerSettingsObserver = localCenter()->addObserver(TimerSettingsChangedNotification, nullptr,
                                                         [this](const Platform::Notification &) { resetTimer(false); });
}

void Velkora::resetTimer(bool retry)
{
    XQ_ASSERT_MAIN_THREAD();
    const QDateTime now = Platform::Clock::now();
    // The default for all paths below that choose no other date, including a retry.
    QDateTime date = now.addSecs(qint64(kRetryDelay));
    bool immediate = false;
    // Reading clears the flag, so a catch-up influences a single re-arming, and a retry uses it up
    // as well.
    const bool catchUp = std::exchange(m_catchUpMissedScan, false);
    if (!retry) {
        const QDateTime last = lastFullScanDate();
        // With no recorded scan the base is 2001, so the time since the last scan exceeds any
        // threshold and the first scan counts as overdue.
        const QDateTime base = last.isValid() ? last : referenceDate();
        const bool started = haveStartedImmediateScanInThisSession();
        // True on the first run of a program version or while no apps are known. The session flag
        // stops repeated re-arming from asking for an immediate scan again.
        const bool immediateWanted = (defaultInt(firstRunKey()) == 0 || countOfAllAppInfos() == 0) && !started;
        const qint64 threshold = immediateScanThreshold(defaultInt(QStringLiteral("ScanImmediatelyThreshold")));
        const bool overdue = base.msecsTo(now) > threshold * 1000 && !started;
        // The session and version flags are set when the scan is armed, not when it runs, so a
        // later resetTimer in the same session takes the normal path.
        const auto scanAtOnce = [&] {
            date = now.addSecs(qint64(kImmediateScanDelay));
            immediate = true;
            setHaveStartedImmediateScanInThisSession(true);
            setDefaultInt(firstRunKey(), 1);
        };
        // Both outcomes use the short delay, but the plain one leaves immediate false, so the
        // open-window and battery checks in scanTimerFired still apply to it.
        if (catchUp) {
            // A scheduled scan missed while the computer was off, caught up now.
            if (immediateWanted || overdue) scanAtOnce();
            else date = now.addSecs(qint64(kImmediateScanDelay));
        } else {
            double interval;
            // The unsigned cast turns a negative setting into a huge number, which the clamp below
            // maps to the weekly interval.
            const quint64 scanInterval = quint64(defaultInt(QStringLiteral("ScanInterval")));
            if (scanInterval == kScheduleAdvancedValue) {
                // Receives the possibly invalid date rather than base, because the calculation
                // treats a missing scan differently when it decides on retries.
                interval = advancedScanTimingCalculation(last);
            } else {
                interval = kFixedIntervals[std::min<quint64>(scanInterval, 3)];
                if (defaultInt(QStringLiteral("DebugDrawIconsTinted")) > 0) interval = kDebugInterval;
            }
            // The advanced interval is measured from this same base, so the addition restores the
            // chosen slot. With a last scan on Monday 12:30 and a slot on Tuesday 12:00, the
            // interval is 84600 and next is Tuesday 12:00.
            const QDateTime next = base.addMSecs(qint64(interval * 1000));
            if (interval < 0.1) {
                // The advanced schedule asks for a retry.
            } else if (!immediateWanted && now.msecsTo(next) > qint64(kRetryDelay * 1000)) {
                // A date further off than the retry delay wins over an overdue scan, which is
                // considered only when next is near or past.
                date = next;
            } else if (immediateWanted || overdue) {
                scanAtOnce();
            }
            // Otherwise a date within 600 s, or a missed one that is not overdue, waits 600 s.
        }
    }

    addEvent(makeString("RESETTIMER%i", retry));
    // Stored for retries too, so the saved date matches what the timer is armed for.
    setDefaultObject(QStringLiteral("NextFullScan"), date);
    // The old timer is invalidated before it is replaced, so that two timers cannot both be
    // pending. Before the schedule has started, no new one follows and just the saved date and the
    // notification change.
    if (m_timer) m_timer->invalidate();
    m_timer.reset();
    if (m_scanScheduleStarted) {
        // The callbacks hold the shared link instead of this, so they can outlive the engine. A
        // null engine pointer in the link makes them do nothing.
        const std::shared_ptr<WatchLink> link = m_watchLink;
        // A date that passed during sleep is caught up a minute after wake, or skipped.
        const auto dropped = [link, immediate] {
            // Moves to the main queue, because timerDateMissedDuringSleep asserts the main thread.
            dispatch_async_main([link, immediate] {
                QMutexLocker lock(&link->mutex);
                Velkora *engine = link->engine;
                lock.unlock();
                if (engine) engine->timerDateMissedDuringSleep(immediate);
            });
        };
        m_timer = QZCorrectTimer::initWithFireDate(date, timerFiring(immediate), dropped);
    }
    // A different notification from the one startScanSchedule observes. Posting that one here
    // would call resetTimer again without end.
    localCenter()->post(TimerScheduleChangedNotification, nullptr);
}

std::function<void()> Velkora::timerFiring(bool immediate) const
{
    // The mutex covers just the reading of the engine pointer and is released before
    // scanTimerFired, which may itself re-arm the timer and do long work.
    return [link = m_watchLink, immediate] {
        QMutexLocker lock(&link->mutex);
        Velkora *engine = link->engine;
        lock.unlock();
        if (engine) engine->scanTimerFired(immediate);
    };
}

void Velkora::timerDateMissedDuringSleep(bool immediate)
{
    XQ_ASSERT_MAIN_THREAD();
    // Immediate scans bypass the missed-scan test. For the others, a skip moves on to the next
    // date, while both CatchUp and None go on to fire after the delay.
    if (!immediate && handleMissedScan() == MissedScan::Skip) {
        resetTimer(false);
        return;
    }
    dispatch_after_main(timerFiring(immediate), float(kFireAfterWakeDelay));
}

bool Velkora::rescheduleForMissedScans(const QDateTime &nextScheduledScan)
{
    if (defaultInt(QStringLiteral("AdvancedScanTimingCatchup")) != 1) return false;
    const qint64 gap = defaultInt(QStringLiteral("AdvancedScanTimingCatchupMinimumGap"));
    // Catching up needs more than the minimum gap, in hours, before the next slot. With a gap of 4
    // and a slot at 12:00 it is allowed before 08:00 and refused from 08:00 on.
    return nextScheduledScan.addSecs(-gap * 3600) > Platform::Clock::now();
}

Velkora::MissedScan Velkora::handleMissedScan()
{
    XQ_ASSERT_MAIN_THREAD();
    // Fixed intervals have no slots to miss; resetTimer handles their late scans through the
    // overdue threshold.
    if (quint64(defaultInt(QStringLiteral("ScanInterval"))) != kScheduleAdvancedValue) return MissedScan::None;
    const QDateTime last = lastFullScanDate();
    // Example for a daily 12:00 schedule, last scan Monday 12:10, now Wednesday 09:00: the
    // previous slot is Tuesday 12:00 and the next Wednesday 12:00. A minimum gap of 2 hours gives
    // CatchUp, a gap of 4 gives Skip.
    const AdvancedSlots around = advancedSlots(Platform::Clock::now());
    // Missed: a slot passed after the last full scan (before any full scan the
    // first one comes soon anyway), and it was not skipped already.
    if (!last.isValid() || !around.previous.isValid() || !(last < around.previous)) return MissedScan::None;
    if (m_skippedMissedSlot.isValid() && !(m_skippedMissedSlot < around.previous)) return MissedScan::None;
    if (around.next.isValid() && rescheduleForMissedScans(around.next)) {
        addEvent(QStringLiteral("MISSEDSCANCATCHUP"));
        xq_log_level(5, "Info: catching up the scheduled scan of %@ that was missed", around.previous);
        return MissedScan::CatchUp;
    }
    addEvent(QStringLiteral("MISSEDSCANSKIPPED"));
    xq_log_level(5, "Info: skipping the scheduled scan of %@ that was missed, the next one is at %@", around.previous, around.next);
    // Remembering the slot keeps it from being reported again, and advancedScanTimingCalculation
    // counts it as scanned so that it triggers no retries. A catch-up records nothing here; a
    // newer full scan date settles it.
    m_skippedMissedSlot = around.previous;
    return MissedScan::Skip;
}

double Velkora::advancedScanTimingCalculation(const QDateTime &lastFullScan)
{
    // Picks the next slot N and returns the seconds from the last full scan (or the reference
    // date) to it. A return of 0 is not an interval but a request to resetTimer to try again after
    // the retry delay.
    XQ_ASSERT_MAIN_THREAD();
    const QDateTime now = Platform::Clock::now();
    const QDate today = now.toLocalTime().date();
    const int W = weekdayNumber(today);
    const QTime S = advancedStartTime();
    const qint64 D = defaultInt(QStringLiteral("AdvancedScanTimingDays"));
    const bool R = defaultInt(QStringLiteral("AdvancedScanTimingRetry")) == 1;
    const qint64 M = defaultInt(QStringLiteral("AdvancedScanTimingRetryMaxRetries"));
    const std::optional<QDateTime> L = lastFullScan.isValid() ? std::optional<QDateTime>(lastFullScan) : std::nullopt;

    // Collected along the way and used solely in the failure report at the end.
    QStringList trace{makeString("now %@ today %@ weekday %i start %@ days %i retry %i last %@", now, today.toString(Qt::ISODate), W,
                                 S.toString(QStringLiteral("HH:mm")), D, int(R), L)};
    // The slot of the day `offset` days from today.
    const auto slot = [&today, &S](qint64 offset) { return QDateTime(today.addDays(offset), S); };
    // For the retries a slot skipped as missed counts as scanned.
    std::optional<QDateTime> scanned = L;
    if (L && m_skippedMissedSlot.isValid() && *L < m_skippedMissedSlot) scanned = m_skippedMissedSlot;
    // False when nothing has been scanned, so a missing first scan does not count as a missed
    // slot.
    const auto lastBefore = [&scanned](const QDateTime &date) { return scanned && *scanned < date; };
    // True: answer a retry now.
    const auto retryStep = [&] {
        // Callers test the date condition first, so the counter moves only for a missed slot. With
        // a maximum of 3, three calls answer true and the fourth falls through to the normal slot;
        // a maximum of 0 allows no retry.
        ++m_advancedScanRetries;
        trace << makeString("Retry %i %li", m_advancedScanRetries, long(M));
        return m_advancedScanRetries <= M;
    };

    QDateTime N;
    bool passed = false;
    if (D == 1) {
        // Monday to Friday.
        if (W == 1) {
            N = slot(1);
        } else if (W == 7) {
            N = slot(2);
        } else if (slot(0) < now) {
            // Once today's slot has passed, Friday (6) jumps 3 days to Monday and the other
            // weekdays go to tomorrow.
            N = slot(W == 6 ? 3 : 1);
            passed = true;
        } else {
            N = slot(0);
        }
        trace << makeString("MID add %i", int(passed));
        if (R) {
            // Finds the latest workday slot before N. Sunday gives -2 and Monday -3, both Friday;
            // Tuesday to Saturday give -1. If today's slot has passed, the correction brings the
            // result to 0, today: -3 + 3 on a Monday, -1 + 1 on other days.
            qint64 back = -1;
            if (W == 1) back -= 1;
            if (W == 2) back -= 2;
            if (passed) back += W == 2 ? 3 : 1;
            const QDateTime P = slot(back);
            trace << makeString("Catchup %@ %f %f", P, double(now.msecsTo(N)) / 1000, L ? double(P.msecsTo(*L)) / 1000 : 0.0);
            if ((N < now || lastBefore(P)) && retryStep()) return 0;
        }
    } else if (D == 2) {
        // The weekend.
        if (W == 7) {
            passed = slot(0) < now;
            N = passed ? slot(1) : slot(0);
        } else if (W == 1) {
            passed = slot(0) < now;
            // After Sunday's slot the next one is Saturday, six days on.
            N = passed ? slot(6) : slot(0);
        } else {
            // Days left until Saturday, for example 7 - 4 = 3 on a Wednesday.
            N = slot(7 - W);
        }
        trace << makeString(passed ? "TRUE add %li" : "FALSE add %li", long(today.daysTo(N.date())));
        if (R) {
            // The weekend search backwards takes the latest weekend that began on an
            // earlier day than today: yesterday's on a Sunday, the week before's on a Saturday.
            const qint64 weekendStart = -W;
            QDateTime P;
            // weekendStart is the Saturday before today, and one day more is its Sunday. On a
            // Sunday, P is today once its slot has passed and yesterday before that. On a
            // Wednesday the last case gives -4 + 1 = -3, last Sunday.
            if (W == 1) P = slot(passed ? weekendStart + 1 : weekendStart);
            else if (W == 7 && passed) P = slot(0);
            else P = slot(weekendStart + 1);
            trace << makeString("Catchup %@ %f %f", P, double(now.msecsTo(N)) / 1000, L ? double(P.msecsTo(*L)) / 1000 : 0.0);
            if ((N < now || lastBefore(P)) && retryStep()) return 0;
        }
    } else if (D >= 3) {
        // One weekday.
        const qint64 K = D - 2;
        trace << makeString("specificDaySelected < dayToday: %li %li", long(K), long(W));
        // The day has already gone by this week, so a week is added. For Monday (2) on a Thursday
        // (5) this is 2 - 5 + 7 = 4 days.
        if (K < W) N = slot(K - W + 7);
        else if (K > W) N = slot(K - W);
        else N = slot(0) < now ? slot(7) : slot(0);
        if (R) {
            // With one slot a week, the preceding one lies a week before N, and a last scan older
            // than that means it was missed.
            const QDateTime P = N.addSecs(-kWeek);
            trace << makeString("Catchup %@ %f %f", P, double(now.msecsTo(N)) / 1000, L ? double(P.msecsTo(*L)) / 1000 : 0.0);
            if ((N < now || lastBefore(P)) && retryStep()) return 0;
        } else if (N < now) {
            trace << makeString("Nocatch %f", double(now.msecsTo(N)) / 1000);
            N = N.addSecs(kWeek);
        }
    } else {
        // Every day (and any value the schedule does not know).
        if (R && scanned && std::llabs(scanned->secsTo(now)) > kDay && retryStep()) return 0;
        N = slot(0);
        if (N < now) N = N.addSecs(kDay);
    }

    trace << makeString("nextAdvancedScanDate %@", N);
    // Measured from the real last scan, not from a skipped slot, because resetTimer adds the
    // result to that same date. Using another base would shift the armed time.
    const double interval = double((L ? *L : referenceDate()).msecsTo(N)) / 1000;
    trace << makeString("interval %f retry %i", interval, m_advancedScanRetries);
    // Reached once a slot is settled, so the next missed slot starts with its full number of
    // retries. The early returns of 0 leave the count standing.
    m_advancedScanRetries = 0;
    // A last scan dated after N makes the interval negative. It is reported with the event log and
    // trace and still returned, and resetTimer then waits the retry delay as it does for 0.
    if (interval < 0) XQ_CHECK_FAILED("interval > 0", makeString("%@|||%@", getEventLog(), trace.join(QLatin1Char('\n'))));
    return interval;
}

void Velkora::scanTimerFired(bool immediate)
{
    XQ_ASSERT_MAIN_THREAD();
    addEvent(makeString("TIMERFIRED%i", immediate));

    // The offline and busy checks hold for immediate scans as well; the window and battery checks
    // further down do not. Each deferral re-arms the timer before it returns, as otherwise the
    // schedule would stop.
    if (!QZHostInformation::isOnline()) {
        notifyDeferral(localized(QStringLiteral(
            "Velkora has skipped the scheduled scan because your Mac is offline and will try again in 10 minutes.")));
        xq_log_level(5, "Info: skipping scheduled-scan because computer is offline, trying again in 10 minutes");
        resetTimer(true);
        return;
    }
    if (isCurrentlyScanning() || isCurrentlyUpdating()) {
        // When both are running, the scan is the one named in the message.
        const bool scanning = isCurrentlyScanning();
        notifyDeferral(makeLocalizedString(
            "Velkora has skipped the scheduled scan because %@ is in progress and will try again in 10 minutes.",
            scanning ? localized(QStringLiteral("a scan")) : localized(QStringLiteral("an update"))));
        xq_log_level(5, "Info: skipping scheduled-scan because we are currently %@ an app, trying again later",
                     scanning ? QStringLiteral("SCANNING") : QStringLiteral("UPDATING"));
        // While only a scan runs, its end re-arms the timer anyway.
        resetTimer(isCurrentlyUpdating());
        return;
    }
    // With type 0 a visible main window is enough to defer; with other values the program must
    // also be the active one.
    if (!immediate && defaultInt(QStringLiteral("SkipScheduledScan")) != 0 && isMainWindowShowing()
        && (defaultInt(QStringLiteral("SkipScheduledScanType")) == 0 || Platform::Application::isActive())) {
        notifyDeferral(localized(QStringLiteral(
            "Velkora has skipped the scheduled scan because the window is open and will try again in 10 minutes.")));
        xq_log_level(5, "Info: skipping scheduled-scan because the window is open, trying again in 10 minutes");
        resetTimer(true);
        return;
    }
    if (!immediate && defaultInt(QStringLiteral("SkipScheduledScanWhenOnBattery")) != 0
        && QZHostInformation::runsOnBattery()) {
        notifyDeferral(localized(QStringLiteral(
            "Velkora has skipped the scheduled scan because your Mac is on battery power. Next try in 10 minutes.")));
        xq_log_level(5, "Info: skipping scheduled-scan because the Mac is on battery power, trying again in 10 minutes");
        resetTimer(true);
        return;
    }

    addEvent(QStringLiteral("TIMERFIREDCONTINUE"));
    // Called before the asynchronous update, so both failure paths below have to end with
    // scanDidFinish.
    scanDidPrepare();
    // The completions may run after the engine is gone, so they go through a guarded pointer that
    // becomes null on deletion.
    const QPointer<Velkora> self(this);
    updateConfigFileWithCompletion(
        [self] {
            if (!self) return;
            self->addEvent(QStringLiteral("TIMERFIREDCONFIGDONE"));
            // A completed update does not prove the file usable, so a load failure is handled like
            // a failed fetch, with a notice and a retry.
            const bool success = self->loadConfigFile();
            if (!success) {
                XQ_ASSERT(success);
                notifyFailure(localized(QStringLiteral(
                    "Velkora was unable to load any valid config files. This is a fatal error.")));
                self->resetTimer(true);
                self->scanDidFinish(true, true);
                return;
            }
            // No timer is armed on this path, since the end of the scan does that.
            self->scanAllInstalledApps(kScanScheduled);
        },
        [self] {
            if (!self) return;
            notifyFailure(localized(QStringLiteral(
                "Velkora was unable to fetch valid config files from the server, please check your connection.")));
            self->resetTimer(true);
            self->scanDidFinish(true, true);
        });
}
