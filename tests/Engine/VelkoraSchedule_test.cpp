// The scan schedule on a frozen clock (local time is UTC here): the date the
// timer is armed for, the advanced schedule with its retries, what a firing does
// (deferrals, configuration failures, the scheduled scan), sleep and wake.
#include "Engine/Velkora.h"

#include "Marlolib/Mac/QZCorrectTimer.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Application.h"
#include "Platform/Paths.h"
#include "Platform/WorkspaceNotifications.h"
#include "tests/DataModel/ConfigFileTestSupport.h"
#include "tests/Engine/EngineTestSupport.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/FixtureMachine.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/LogCapture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

using namespace marlo;
using namespace EngineTests;

namespace {

// Ten seconds, passed to each runEventLoopUntil call. The callers assert the result, so a
// condition that is not met in time fails the test instead of hanging it.
constexpr int kLoopTimeoutMs = 10000;

// "yyyy-MM-dd HH:mm:ss" in UTC.
QDateTime at(const char *text)
{
    // fromString yields a date in local time, and the next line relabels it as UTC without
    // shifting the reading: "12:00:30" stays 12:00:30. kNow is built during static initialization,
    // before a fixture has set the zone, so a date left in local time would depend on the machine
    // running the tests.
    QDateTime date = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    date.setTimeSpec(Qt::UTC);
    return date;
}

// 2026-03-02 is a Monday.
const QDateTime kNow = at("2026-03-02 12:00:30");

// Local time is UTC (or the given zone) while it lives.
using UTCZone = TestSupport::LocalTimeZone;

using TestSupport::FixtureMachine;

// Every "TimerScheduleChanged", with its object.
struct ScheduleChanges {
    // The pointers are kept for comparison and counting and are not dereferenced. A nullptr entry
    // stands for a notification posted without an object.
    QList<const void *> objects;
    // Declared after objects, so the list exists before the observer can append to it. The lambda
    // captures this, so an instance must stay where it was built: a copy would leave the observer
    // writing to the first one, and both destructors would remove the same token.
    Platform::NotificationCenter::Token token = Platform::NotificationCenter::defaultCenter()->addObserver(
        TimerScheduleChangedNotification, nullptr, [this](const Platform::Notification &n) { objects << n.object; });
    // The observer writes into this object, so it has to be gone before the list is.
    ~ScheduleChanges() { Platform::NotificationCenter::defaultCenter()->removeObserver(token); }
};

// Each test starts at kNow with a known set of defaults: online, on mains power, one folder to
// scan and the immediate scan of this version already done. Tests change just the settings they
// are about, then compare the armed date with a number of seconds from the frozen clock.
class Schedule : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        Platform::Clock::setNow(kNow);
        // Settings are shared through the defaults store, so a value left by an earlier test would
        // change the chosen date. Removing the keys makes the engine see them as unset.
        // NextFullScan is among them, so nextScanOffset() cannot read an old result.
        for (const char *key : {"LastFullScans", "ScanInterval", "DebugDrawIconsTinted", "NextFullScan", "AdvancedScanTimingDays",
                                "AdvancedScanTimingRetry", "AdvancedScanTimingRetryMaxRetries", "SkipScheduledScanType",
                                "SkipScheduledScanWhenOnBattery", "NotificationSettingScanSkipped", "IgnoreApps", "IgnoreFolders",
                                "AdvancedScanTimingCatchup", "AdvancedScanTimingCatchupMinimumGap"})
            removeDefault(QString::fromLatin1(key));
        // Seven days puts the overdue limit at 594000 s. The tables below that use a last scan one
        // hour or two days ago stay well under it and so do not get an immediate scan by this
        // rule.
        setDefaultInt(QStringLiteral("ScanImmediatelyThreshold"), 7);
        setDefaultInt(QStringLiteral("SkipScheduledScan"), 1);
        // The time of day is what counts: the expected slots are at 12:00 on days in 2026,
        // although the date stored here is in 2001.
        setDefaultObject(QStringLiteral("AdvancedScanStartTime"), at("2001-01-01 12:00:00"));
        // Marks the immediate scan of this version as done. With 0 here, resetTimer() would arm
        // the timer one second ahead, whatever the interval, as the "new version" row shows.
        setDefaultInt(firstRunKey(), 1);
        setDefaultInt(QStringLiteral("ScannedSoftware"), 0);
        setDefaultInt(QStringLiteral("ScanSpeedThrottling"), 0);
        setDefaultArray(QStringLiteral("FoldersToScan"), {QStringLiteral("/Applications/")});
        QDir().mkpath(Platform::macPath(QStringLiteral("/Applications")));
        // Online and on mains power, a firing is not deferred for these reasons unless a test
        // switches them.
        machine.setOnline(true);
        machine.setOnBattery(false);
    }
    void TearDown() override
    {
        // Tests install downloaders that capture their local variables by reference. Those are
        // gone once the test body returns, so the downloader must not outlive it.
        ConfigFile::setDownloader({});
        Platform::Application::setActiveOverride(std::nullopt);
        EngineTest::TearDown();
        // Comes after the base class has torn down, so that the clock is still frozen while that
        // happens.
        Platform::Clock::setNow(QDateTime());
    }

    // An engine with a loaded configuration file and one record.
    Velkora &scheduleEngine()
    {
        // The file has to be on disk before loadConfigFile() runs, which the expectation below
        // checks. The returned reference is to the engine the fixture holds, so it must not be
        // used after engine.reset().
        TestSupport::writeFile(ConfigFile::localPath(), ConfigFixtures::signedFileWithMapping(3));
        Velkora &v = makeEngine();
        EXPECT_TRUE(v.loadConfigFile());
        // Without a record the list would be empty, and an empty list by itself makes resetTimer()
        // choose an immediate scan.
        v.insertObjectInAllAppInfos(record(QStringLiteral("/Applications/A.app"), QStringLiteral("com.example.a")));
        return v;
    }

    // Stores a one-element scan history, or removes it to stand for "no full scan yet". The time
    // is counted from kNow and not from the current clock: 3600 gives 11:00:30 even after a test
    // has moved the clock. Tests with another "now" write LastFullScans themselves.
    static void lastFullScanSecondsAgo(std::optional<qint64> seconds)
    {
        if (seconds) setDefaultArray(QStringLiteral("LastFullScans"), {kNow.addSecs(-*seconds)});
        else removeDefault(QStringLiteral("LastFullScans"));
    }

    // Seconds from now to the stored next scan.
    static qint64 nextScanOffset()
    {
        // Counted from the current clock, so after a simulated sleep the offset is relative to the
        // wake. The value is in whole seconds, negative for a date in the past, and 0 if no date
        // is stored, since secsTo() returns 0 for an invalid date.
        return Platform::Clock::now().secsTo(defaultObject(QStringLiteral("NextFullScan")).toDateTime());
    }

    // As a member it is in force before SetUp() runs and until after TearDown(), so dates the
    // engine works out in local time agree with the UTC dates of at().
    UTCZone zone;
    FixtureMachine machine;
};

} // namespace

// --- Choosing the date ---------------------------------------------------------------------------

TEST_F(Schedule, TheTimerDateFollowsTheIntervalTheLastScanAndImmediateScans)
{
    // lastAgo is the age of the last full scan in seconds, with nullopt for none, and
    // expectedOffset is counted from kNow. started says that an immediate scan was already chosen
    // in this session, while immediate says that this reset should choose one.
    struct Case {
        const char *name;
        qint64 scanInterval;
        qint64 debugTinted;
        std::optional<qint64> lastAgo;
        bool firstRunDone;
        bool emptyList;
        bool started;
        qint64 expectedOffset;
        bool immediate;
    };
    // The offset is the interval less the age of the last scan: daily 86400 - 3600 = 82800, two
    // days 172800 - 3600 = 169200, four days 342000, a week 601200, and the debug interval of
    // three hours 10800 - 3600 = 7200. Values outside 0 to 4 count as a week. A result under 600
    // s, negative ones included, is raised to 600, so "due in 300 s" and "missed but not overdue"
    // both give 600.
    const Case cases[] = {
        {"new version", 0, 0, 3600, false, false, false, 1, true},
        {"new version, immediate scan already started", 0, 0, 3600, false, false, true, 82800, false},
        {"empty list", 0, 0, 3600, true, true, false, 1, true},
        {"no full scan yet", 0, 0, std::nullopt, true, false, false, 1, true},
        {"no full scan yet, immediate scan already started", 0, 0, std::nullopt, true, false, true, 600, false},
        {"daily", 0, 0, 3600, true, false, false, 82800, false},
        {"every two days", 1, 0, 3600, true, false, false, 169200, false},
        {"every four days", 2, 0, 3600, true, false, false, 342000, false},
        {"weekly", 3, 0, 3600, true, false, false, 601200, false},
        {"unknown value 9", 9, 0, 3600, true, false, false, 601200, false},
        {"unknown value -1", -1, 0, 3600, true, false, false, 601200, false},
        {"debug interval", 0, 1, 3600, true, false, false, 7200, false},
        {"due in 601 s", 0, 0, 85799, true, false, false, 601, false},
        {"due in 600 s", 0, 0, 85800, true, false, false, 600, false},
        {"due in 300 s", 0, 0, 86100, true, false, false, 600, false},
        {"missed but not overdue", 0, 0, 2 * 86400, true, false, false, 600, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each row, since the record list and the session flag would otherwise
        // carry over from the row before.
        Velkora &v = scheduleEngine();
        // Index 0 is the one record scheduleEngine() inserted, so this leaves the list empty.
        if (c.emptyList) v.removeObjectFromAllAppInfosAtIndex(0);
        v.setHaveStartedImmediateScanInThisSession(c.started);
        setDefaultInt(firstRunKey(), c.firstRunDone ? 1 : 0);
        setDefaultInt(QStringLiteral("ScanInterval"), c.scanInterval);
        setDefaultInt(QStringLiteral("DebugDrawIconsTinted"), c.debugTinted);
        lastFullScanSecondsAgo(c.lastAgo);
        // Created just before the reset, so the check below counts what this one call posts.
        ScheduleChanges changes;
        v.resetTimer(false);
        EXPECT_EQ(nextScanOffset(), c.expectedOffset);
        // An immediate scan is chosen once per run and once per version.
        EXPECT_EQ(v.haveStartedImmediateScanInThisSession(), c.started || c.immediate);
        // A reset that chooses the immediate scan also marks the version as done. In the row "new
        // version, immediate scan already started" none is chosen, so the key stays 0.
        EXPECT_EQ(defaultInt(firstRunKey()), (c.firstRunDone || c.immediate) ? 1 : 0);
        // Exactly one notification per reset, posted without an object.
        EXPECT_EQ(changes.objects, QList<const void *>{nullptr});
        // The last digit of the log entry is the argument of resetTimer(): 0 for a normal reset, 1
        // for a retry.
        EXPECT_TRUE(v.eventLog().last().endsWith(QStringLiteral("_RESETTIMER0")));
    }
}

// Pins the overdue limit to the second. The fixture has the version marked as done and the list
// filled, so the age of the last scan is the one thing that can make a scan immediate here.
TEST_F(Schedule, OverdueScansRunAtOnceFromTheThresholdOn)
{
    struct Case {
        qint64 threshold;
        qint64 lastAgo;
        bool immediate;
    };
    // The limit is the threshold in days, held between 1 and 30, less three hours, and the scan
    // must be older than that. 7 days give 604800 - 10800 = 594000, so 594000 waits and 594001
    // runs. Thresholds of 0 and -5 count as 1 day, 86400 - 10800 = 75600. 45 counts as 30 days,
    // 2592000 - 10800 = 2581200.
    const Case cases[] = {
        {7, 594000, false},   {7, 594001, true},     // 7 days less 3 hours
        {0, 75600, false},    {0, 75601, true},      // 21 hours
        {-5, 75600, false},   {-5, 75601, true},
        {1, 75600, false},    {1, 75601, true},
        {30, 2581200, false}, {30, 2581201, true},
        {45, 2581200, false}, {45, 2581201, true},   // never more than 29 days and 21 hours
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.threshold << " days, " << c.lastAgo << " s ago");
        Velkora &v = scheduleEngine();
        setDefaultInt(QStringLiteral("ScanImmediatelyThreshold"), c.threshold);
        // The short debug interval: the next scan has always passed.
        setDefaultInt(QStringLiteral("DebugDrawIconsTinted"), 1);
        lastFullScanSecondsAgo(c.lastAgo);
        v.resetTimer(false);
        // With the three-hour interval long over, a scan that is not immediate falls back to the
        // shortest lead of 600 s.
        EXPECT_EQ(nextScanOffset(), c.immediate ? 1 : 600);
    }
}

TEST_F(Schedule, AfterAnImmediateScanTheNextResetKeepsToTheSchedule)
{
    Velkora &v = scheduleEngine();
    // Makes the first arming an immediate one: the version counts as new, although the last scan
    // was just an hour ago.
    setDefaultInt(firstRunKey(), 0);
    lastFullScanSecondsAgo(3600);
    v.startScanSchedule();
    ASSERT_NE(v.timer(), nullptr);
    EXPECT_EQ(v.timer()->date(), kNow.addSecs(1));
    EXPECT_EQ(defaultObject(QStringLiteral("NextFullScan")).toDateTime(), kNow.addSecs(1));
    // The first arming has set both the session flag and the version key, so the same call now
    // gives the daily date, 86400 - 3600 = 82800 s ahead. Without that memory the engine would
    // choose an immediate scan again on each reset.
    v.resetTimer(false);
    EXPECT_EQ(nextScanOffset(), 82800);
    EXPECT_EQ(v.timer()->date(), kNow.addSecs(82800));
    // A retry ignores the schedule.
    v.resetTimer(true);
    EXPECT_EQ(nextScanOffset(), 600);
    EXPECT_TRUE(v.eventLog().last().endsWith(QStringLiteral("_RESETTIMER1")));
}

TEST_F(Schedule, SetUpArmsTheTimerAndChangedSettingsReArmIt)
{
    TestSupport::writeFile(ConfigFile::localPath(), ConfigFixtures::signedFileWithMapping(3));
    // The list is saved before set-up because this test uses makeEngine() and not
    // scheduleEngine(). With an empty list the first date would be one second ahead and not 82800.
    ASSERT_TRUE(AppInfoListFile::save({record(QStringLiteral("/Applications/A.app"), QStringLiteral("com.example.a"))},
                                      Velkora::savedAppInfoPath()));
    lastFullScanSecondsAgo(3600);
    Velkora &v = makeEngine();
    // Registered before set-up, so the count of 1 below shows that set-up arms the timer a single
    // time.
    ScheduleChanges changes;
    v.setupInstance();
    ASSERT_NE(v.timer(), nullptr);
    EXPECT_EQ(v.timer()->date(), kNow.addSecs(82800));
    EXPECT_EQ(changes.objects.size(), 1);

    setDefaultInt(QStringLiteral("ScanInterval"), 3);
    // Posted with the test as its object, which the engine does not mind: it re-arms from the new
    // weekly interval, 604800 - 3600 = 601200.
    Platform::NotificationCenter::defaultCenter()->post(TimerSettingsChangedNotification, this);
    EXPECT_EQ(v.timer()->date(), kNow.addSecs(601200));
    EXPECT_EQ(nextScanOffset(), 601200);
    EXPECT_EQ(changes.objects.size(), 2);

    // One timer at a time: the replaced one is over, and the engine ends the last.
    const std::shared_ptr<QZCorrectTimer> last = v.timer();
    v.resetTimer(false);
    EXPECT_FALSE(last->timerBlock());
    const std::shared_ptr<QZCorrectTimer> current = v.timer();
    engine.reset();
    EXPECT_FALSE(current->timerBlock());
    // Posted once the engine is gone. An observer still registered for it would be called on a
    // destroyed object here.
    Platform::NotificationCenter::defaultCenter()->post(TimerSettingsChangedNotification, nullptr);
}

// --- The advanced schedule -----------------------------------------------------------------------

TEST_F(Schedule, TheAdvancedScheduleFindsTheNextSlotOrAsksForARetry)
{
    // In the rows for named days a retry depends on the last slot: on Wednesday 11:00 a scan from
    // Tuesday 12:30 covers Tuesday's slot, but one from Tuesday 11:00 does not. In the rows for
    // every day it depends on the age: a scan exactly 86400 s old is still good, one second more
    // asks for a retry. With retry off, or with no scan yet, the answer is a slot.
    struct Case {
        const char *now;
        qint64 days;
        bool retry;
        const char *last;    // nullptr: no full scan yet
        const char *next;    // nullptr: a retry (0)
    };
    // 2026-03-02 is a Monday; 03-07 a Saturday, 03-08 a Sunday.
    const Case cases[] = {
        // Every day.
        {"2026-03-02 12:00:30", 0, false, "2026-03-02 11:00:00", "2026-03-03 12:00:00"},
        {"2026-03-02 11:00:00", 0, false, "2026-03-01 13:00:00", "2026-03-02 12:00:00"},
        {"2026-03-02 12:00:30", 0, true, "2026-03-02 11:00:00", "2026-03-03 12:00:00"},
        {"2026-03-02 12:00:30", 0, true, "2026-02-28 12:00:00", nullptr},
        {"2026-03-02 12:00:30", 0, true, "2026-03-01 12:00:30", "2026-03-03 12:00:00"},   // exactly a day
        {"2026-03-02 12:00:30", 0, true, "2026-03-01 12:00:29", nullptr},
        {"2026-03-02 12:00:30", 0, false, "2026-02-28 12:00:00", "2026-03-03 12:00:00"},
        {"2026-03-02 12:00:30", 0, true, nullptr, "2026-03-03 12:00:00"},
        // Monday to Friday.
        {"2026-03-07 10:00:00", 1, false, "2026-03-06 12:30:00", "2026-03-09 12:00:00"},
        {"2026-03-08 13:00:00", 1, false, "2026-03-06 12:30:00", "2026-03-09 12:00:00"},
        {"2026-03-06 12:30:00", 1, false, "2026-03-06 12:10:00", "2026-03-09 12:00:00"},
        {"2026-03-04 11:00:00", 1, false, "2026-03-01 12:00:00", "2026-03-04 12:00:00"},
        {"2026-03-04 11:00:00", 1, true, "2026-03-03 12:30:00", "2026-03-04 12:00:00"},
        {"2026-03-04 11:00:00", 1, true, "2026-03-03 11:00:00", nullptr},
        {"2026-03-02 11:00:00", 1, true, "2026-02-27 12:30:00", "2026-03-02 12:00:00"},   // Friday's slot counts
        {"2026-03-02 11:00:00", 1, true, "2026-02-26 13:00:00", nullptr},
        {"2026-03-02 12:30:00", 1, true, "2026-03-02 12:10:00", "2026-03-03 12:00:00"},
        {"2026-03-02 12:30:00", 1, true, "2026-02-27 12:30:00", nullptr},                 // today's slot missed
        {"2026-03-08 10:00:00", 1, true, "2026-03-06 12:30:00", "2026-03-09 12:00:00"},
        // The weekend.
        {"2026-03-04 10:00:00", 2, false, "2026-03-01 12:30:00", "2026-03-07 12:00:00"},
        {"2026-03-07 12:30:00", 2, false, "2026-03-07 12:10:00", "2026-03-08 12:00:00"},
        {"2026-03-08 12:30:00", 2, false, "2026-03-08 12:10:00", "2026-03-14 12:00:00"},
        {"2026-03-07 11:00:00", 2, false, "2026-03-01 12:30:00", "2026-03-07 12:00:00"},
        {"2026-03-07 11:00:00", 2, true, "2026-03-01 12:30:00", "2026-03-07 12:00:00"},
        {"2026-03-07 11:00:00", 2, true, "2026-02-27 12:00:00", nullptr},
        {"2026-03-08 11:00:00", 2, true, "2026-03-07 12:30:00", "2026-03-08 12:00:00"},
        {"2026-03-08 11:00:00", 2, true, "2026-03-07 11:00:00", nullptr},
        {"2026-03-04 10:00:00", 2, true, "2026-03-01 12:30:00", "2026-03-07 12:00:00"},
        {"2026-03-04 10:00:00", 2, true, "2026-03-01 11:00:00", nullptr},
        // One weekday: 3 Sunday, 4 Monday, ... 9 Saturday.
        {"2026-03-02 12:30:00", 4, false, "2026-03-02 12:10:00", "2026-03-09 12:00:00"},
        {"2026-03-02 11:00:00", 4, false, "2026-02-23 12:10:00", "2026-03-02 12:00:00"},
        {"2026-03-02 12:30:00", 4, true, "2026-03-02 12:10:00", "2026-03-09 12:00:00"},
        {"2026-03-02 12:30:00", 4, true, "2026-03-01 12:00:00", nullptr},
        {"2026-03-02 10:00:00", 9, false, "2026-02-28 12:30:00", "2026-03-07 12:00:00"},
        {"2026-03-02 10:00:00", 3, false, "2026-03-01 12:30:00", "2026-03-08 12:00:00"},
        {"2026-03-02 10:00:00", 5, false, "2026-02-25 12:30:00", "2026-03-03 12:00:00"},
    };
    // One engine serves the whole table, so its count of retries runs on from row to row unless it
    // is put back.
    Velkora &v = scheduleEngine();
    setDefaultInt(QStringLiteral("AdvancedScanTimingRetryMaxRetries"), 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.now << " days " << c.days << " retry " << c.retry << " last "
                                        << (c.last ? c.last : "none"));
        Platform::Clock::setNow(at(c.now));
        setDefaultInt(QStringLiteral("AdvancedScanTimingDays"), c.days);
        setDefaultInt(QStringLiteral("AdvancedScanTimingRetry"), c.retry ? 1 : 0);
        const QDateTime last = c.last ? at(c.last) : QDateTime();
        // The result is in seconds from the last full scan, not from now, and 0 asks for a retry.
        // For the first row it is the 25 hours from 11:00 to 12:00 the next day, 90000.
        const double interval = v.advancedScanTimingCalculation(last);
        if (!c.next) {
            EXPECT_EQ(interval, 0);
            // With no last scan the answer is a slot even when retries are on. Without this call
            // the retry rows would use up the three allowed retries, and a later one would get a
            // slot where it expects 0.
            v.advancedScanTimingCalculation(QDateTime());   // a slot: back to 0 retries
            continue;
        }
        // When there is no last scan, the interval is counted from the start of 2001.
        const QDateTime base = last.isValid() ? last : at("2001-01-01 00:00:00");
        EXPECT_EQ(base.addMSecs(qint64(interval * 1000)), at(c.next));
    }
}

TEST_F(Schedule, SlotsAreInLocalTime)
{
    // Replaces the fixture's UTC zone for this test. at() still builds UTC dates, so the table
    // stays in UTC while the engine works in Berlin time.
    UTCZone berlin("Europe/Berlin");   // an hour ahead of UTC in March
    Velkora &v = scheduleEngine();
    setDefaultInt(QStringLiteral("AdvancedScanTimingRetry"), 0);
    // 12:00 in Berlin, stored as a date.
    setDefaultObject(QStringLiteral("AdvancedScanStartTime"), at("2001-01-01 11:00:00"));
    struct Case {
        const char *now;
        const char *next;
    };
    // 10:30 UTC is 11:30 in Berlin, before the slot, so the next one is 11:00 UTC the same day.
    // 11:30 UTC is 12:30 in Berlin, so the slot has passed and the next day's is due. Slots taken
    // at 12:00 UTC would fail both rows.
    const Case cases[] = {{"2026-03-02 10:30:00", "2026-03-02 11:00:00"}, {"2026-03-02 11:30:00", "2026-03-03 11:00:00"}};
    for (const Case &c : cases) {
        Platform::Clock::setNow(at(c.now));
        const QDateTime last = at("2026-03-01 20:00:00");
        EXPECT_EQ(last.addMSecs(qint64(v.advancedScanTimingCalculation(last) * 1000)), at(c.next)) << c.now;
    }
}

TEST_F(Schedule, AMissedSlotIsRetriedAtMostTheAllowedTimesInARow)
{
    Velkora &v = scheduleEngine();
    // Value 4 makes resetTimer() use the advanced schedule. The direct calls to
    // advancedScanTimingCalculation() do not depend on it; the reset at the end does.
    setDefaultInt(QStringLiteral("ScanInterval"), 4);
    setDefaultInt(QStringLiteral("AdvancedScanTimingDays"), 0);
    setDefaultInt(QStringLiteral("AdvancedScanTimingRetry"), 1);
    setDefaultInt(QStringLiteral("AdvancedScanTimingRetryMaxRetries"), 3);
    const QDateTime twoDaysAgo = kNow.addDays(-2);
    QList<double> answers;
    // The arguments and the clock stay the same, so a change in the answer can come just from the
    // engine's own count of retries.
    for (int i = 0; i < 5; ++i) answers << v.advancedScanTimingCalculation(twoDaysAgo);
    // From 2026-02-28 12:00:30 to 2026-03-03 12:00:00 is three days less 30 s, 259170.
    const double toTomorrow = double(twoDaysAgo.secsTo(at("2026-03-03 12:00:00")));
    // Three retries are allowed, the fourth call gives up and returns the next slot, and this puts
    // the count back to 0, so the fifth call asks for a retry again.
    EXPECT_EQ(answers, (QList<double>{0, 0, 0, toTomorrow, 0}));

    // A retry arms the timer 600 s ahead.
    lastFullScanSecondsAgo(2 * 86400);
    // The fifth call above used one retry of the new series, so the reset may still use another.
    // The two-day-old scan is also far below the overdue limit, which would give 1 and not 600.
    v.resetTimer(false);
    EXPECT_EQ(nextScanOffset(), 600);
}

TEST_F(Schedule, ANegativeAdvancedIntervalIsReportedAndRetried)
{
    Velkora &v = scheduleEngine();
    setDefaultInt(QStringLiteral("ScanInterval"), 4);
    // With retries off the calculation does not answer 0, so the 600 s below come from the
    // handling of the negative interval.
    setDefaultInt(QStringLiteral("AdvancedScanTimingRetry"), 0);
    // A last full scan in the future (a clock that was set back).
    setDefaultArray(QStringLiteral("LastFullScans"), {kNow.addDays(3)});
    TestSupport::FailedCheckRecorder checks;
    v.resetTimer(false);
    EXPECT_EQ(nextScanOffset(), 600);
    // One report for one reset. It is asserted, because the lines below take the first text and
    // need the list not to be empty.
    ASSERT_EQ(checks.texts().size(), 1);
    EXPECT_TRUE(checks.texts().first().contains(QStringLiteral("interval > 0 INFO: ")));
    EXPECT_TRUE(checks.texts().first().contains(QStringLiteral("|||")));
    EXPECT_TRUE(checks.texts().first().contains(QStringLiteral("nextAdvancedScanDate")));
}

// --- Scans missed while the computer was off or asleep ----------------------------------------------

TEST_F(Schedule, AMissedScanIsCaughtUpOnlyWhenTheNextOneIsFarEnoughAhead)
{
    struct Case {
        qint64 catchUp;
        qint64 gapHours;
        qint64 nextInSeconds;
        bool caughtUp;
    };
    // The next scan must be further away than the gap, not just as far: with 6 hours, 21601 s is
    // enough and 21600 is not. A gap of 0 accepts a single second. Catching up is on for the value
    // 1 alone; 2 counts as off.
    const Case cases[] = {
        {1, 6, 6 * 3600 + 1, true}, {1, 6, 6 * 3600, false}, {1, 6, 3600, false}, {1, 0, 1, true},
        {0, 6, 86400, false},       {2, 6, 86400, false},
    };
    for (const Case &c : cases) {
        setDefaultInt(QStringLiteral("AdvancedScanTimingCatchup"), c.catchUp);
        setDefaultInt(QStringLiteral("AdvancedScanTimingCatchupMinimumGap"), c.gapHours);
        EXPECT_EQ(Velkora::rescheduleForMissedScans(kNow.addSecs(c.nextInSeconds)), c.caughtUp)
            << c.catchUp << " " << c.gapHours << " " << c.nextInSeconds;
    }
}

// The program starts after a scheduled time passed while the computer was off:
// the missed scan runs a second later, or the schedule goes on with the next
// slot (and does not retry the missed one).
TEST_F(Schedule, AScanMissedWhileTheComputerWasOffIsCaughtUpOrSkipped)
{
    // The gap is measured from now to the next slot. At 08:00 the slot at 12:00 is 14400 s away,
    // under six hours, so the missed scan is skipped; at 05:00 it is seven hours away, so the scan
    // is caught up after 1 s. From 12:00:30 the next daily slot is 86400 - 30 = 86370 s ahead.
    struct Case {
        const char *name;
        const char *now;
        qint64 days;
        const char *last;
        qint64 catchUp;
        qint64 gapHours;
        qint64 offset;   // of the armed date from now
    };
    // 2026-03-02 is a Monday; slots at 12:00.
    const Case cases[] = {
        {"every day, caught up", "2026-03-02 12:00:30", 0, "2026-02-28 13:00:00", 1, 6, 1},
        {"every day, catch-up off", "2026-03-02 12:00:30", 0, "2026-02-28 13:00:00", 0, 6, 86370},
        {"every day, gap not reached", "2026-03-03 08:00:00", 0, "2026-03-01 13:00:00", 1, 6, 14400},
        {"every day, gap reached", "2026-03-03 05:00:00", 0, "2026-03-01 13:00:00", 1, 6, 1},
        {"Mondays, caught up", "2026-03-03 10:00:00", 4, "2026-02-23 13:00:00", 1, 6, 1},
        {"Mondays, catch-up off", "2026-03-03 10:00:00", 4, "2026-02-23 13:00:00", 0, 6, 6 * 86400 + 7200},
        {"nothing missed", "2026-03-02 12:00:30", 0, "2026-03-02 12:00:10", 1, 6, 86370},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Platform::Clock::setNow(at(c.now));
        setDefaultInt(QStringLiteral("ScanInterval"), 4);
        setDefaultInt(QStringLiteral("AdvancedScanTimingDays"), c.days);
        // Retries are on deliberately: were the missed slot not marked as dealt with, the rows
        // that skip it would get a retry after 600 s.
        setDefaultInt(QStringLiteral("AdvancedScanTimingRetry"), 1);
        setDefaultInt(QStringLiteral("AdvancedScanTimingRetryMaxRetries"), 3);
        setDefaultInt(QStringLiteral("AdvancedScanTimingCatchup"), c.catchUp);
        setDefaultInt(QStringLiteral("AdvancedScanTimingCatchupMinimumGap"), c.gapHours);
        // An absolute date, since the helper counts from kNow and these rows have their own "now".
        setDefaultArray(QStringLiteral("LastFullScans"), {at(c.last)});
        Velkora &v = scheduleEngine();
        v.startScanSchedule();
        ASSERT_NE(v.timer(), nullptr);
        EXPECT_EQ(nextScanOffset(), c.offset);
        EXPECT_EQ(v.timer()->date(), at(c.now).addSecs(c.offset));
        // Whatever re-arms the timer next keeps to the choice.
        v.resetTimer(false);
        if (c.offset != 1) {
            EXPECT_EQ(nextScanOffset(), c.offset);
        }
        // Ends this row's timer before the next row moves the clock.
        engine.reset();
    }
}

// A caught-up scan is a scheduled one: it fires as such a second after set-up.
TEST_F(Schedule, ACaughtUpScanFiresAsAScheduledScan)
{
    machine.setOnline(false);   // the firing then only defers
    setDefaultInt(QStringLiteral("ScanInterval"), 4);
    setDefaultInt(QStringLiteral("AdvancedScanTimingCatchup"), 1);
    setDefaultInt(QStringLiteral("AdvancedScanTimingCatchupMinimumGap"), 6);
    // Slots have passed since this scan, and the next one at 12:00 tomorrow is 86370 s away, more
    // than the six-hour gap, so the scan is caught up.
    lastFullScanSecondsAgo(2 * 86400);
    Velkora &v = scheduleEngine();
    v.startScanSchedule();
    // The whole log is searched, because arming the timer adds further entries after the decision.
    EXPECT_TRUE(v.eventLog().join('|').contains(QStringLiteral("_MISSEDSCANCATCHUP")));
    // The 0 is the point: the scan was armed one second ahead like an immediate one, but fires as
    // a scheduled one and so obeys the deferral rules.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return v.eventLog().join('|').contains(QStringLiteral("_TIMERFIRED0")); },
                                               kLoopTimeoutMs));
    // The frozen clock has not moved while the event loop ran, so the retry is exactly 600 s
    // ahead.
    EXPECT_EQ(nextScanOffset(), 600);
}

// The computer slept through a scheduled time: the missed scan fires a minute
// after wake, or the schedule goes on with the next slot.
TEST_F(Schedule, AScanMissedWhileTheComputerSleptIsCaughtUpOrSkipped)
{
    struct Case {
        const char *name;
        const char *wake;
        qint64 catchUp;
        qint64 offset;   // of the re-armed date from the wake; 0: caught up
    };
    // From 14:00 on 03-03 the next slot is 22 hours away, 79200 s: enough for the six-hour gap, so
    // the setting alone decides between the first two rows. From 09:00 on 03-04 it is three hours,
    // 10800 s, so the scan is skipped although catching up is on.
    const Case cases[] = {
        {"caught up", "2026-03-03 14:00:00", 1, 0},
        {"catch-up off", "2026-03-03 14:00:00", 0, 79200},
        {"gap not reached", "2026-03-04 09:00:00", 1, 10800},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The row before left the clock at its wake time, and the date asserted below depends on
        // starting from kNow.
        Platform::Clock::setNow(kNow);
        machine.setOnline(false);   // a firing only defers
        setDefaultInt(QStringLiteral("ScanInterval"), 4);
        setDefaultInt(QStringLiteral("AdvancedScanTimingDays"), 0);
        setDefaultInt(QStringLiteral("AdvancedScanTimingRetry"), 1);
        setDefaultInt(QStringLiteral("AdvancedScanTimingRetryMaxRetries"), 3);
        setDefaultInt(QStringLiteral("AdvancedScanTimingCatchup"), c.catchUp);
        setDefaultInt(QStringLiteral("AdvancedScanTimingCatchupMinimumGap"), 6);
        // Ten seconds after the slot of 03-02, so that slot is done and the timer is armed for the
        // one on 03-03, which the sleep then covers.
        setDefaultArray(QStringLiteral("LastFullScans"), {at("2026-03-02 12:00:10")});
        Velkora &v = scheduleEngine();
        v.startScanSchedule();
        ASSERT_EQ(v.timer()->date(), at("2026-03-03 12:00:00"));
        // The order matters: the clock jumps between the two notifications, so the engine finds
        // the armed date in the past when it wakes.
        Platform::workspaceNotificationCenter()->post(Platform::NSWorkspaceWillSleepNotification);
        Platform::Clock::setNow(at(c.wake));
        Platform::workspaceNotificationCenter()->post(Platform::NSWorkspaceDidWakeNotification);
        const QString decision = c.offset == 0 ? QStringLiteral("_MISSEDSCANCATCHUP") : QStringLiteral("_MISSEDSCANSKIPPED");
        // The decision is not expected at once but while the event loop runs. Waiting for its log
        // entry also makes sure that the checks below do not look at the date armed before the
        // sleep.
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return v.eventLog().join('|').contains(decision); }, kLoopTimeoutMs));
        const auto fired = [&] { return v.eventLog().join('|').contains(QStringLiteral("_TIMERFIRED0")); };
        if (c.offset == 0) {
            ASSERT_TRUE(TestSupport::runEventLoopUntil(fired, kLoopTimeoutMs));
            EXPECT_EQ(nextScanOffset(), 600);   // deferred: offline
        } else {
            // Skipping must not let the old date fire late; the timer just moves on to the next
            // slot.
            EXPECT_FALSE(fired());
            EXPECT_EQ(nextScanOffset(), c.offset);
            EXPECT_EQ(v.timer()->date(), at(c.wake).addSecs(c.offset));
        }
        engine.reset();
    }
}

// --- Firing -----------------------------------------------------------------------------------------

TEST_F(Schedule, AFiringDefersOrRunsTheScheduledScan)
{
    // Fetched gets a good file. FetchFails gets empty bytes from the downloader. LoadFails
    // downloads a good file that is then damaged on disk, so the fetch succeeds and the load does
    // not.
    enum class Config { Fetched, FetchFails, LoadFails };
    // The defaults describe an idle, online engine on mains power, and a row names what differs.
    // Designated initializers must follow the order of declaration, so moving a member here can
    // stop the table from compiling. A null notification means that no "Scheduled Scan" notice is
    // expected.
    struct Case {
        const char *name;
        bool online = true;
        bool scanning = false;
        bool updating = false;
        bool window = false;
        qint64 skipType = 0;
        bool active = false;
        bool battery = false;
        bool skipOnBattery = false;
        qint64 skipWhileWindow = 1;
        bool immediate = false;
        Config config = Config::Fetched;
        const char *notification = nullptr;   // after "Notification: "
        qint64 timerOffset = 600;
        bool scanRuns = false;
    };
    const char *deferred = "Scheduled Scan Deferred - Velkora has skipped the scheduled scan because ";
    const std::string d(deferred);
    // These strings are named variables because the table keeps their c_str() pointers, which must
    // stay valid until the loop is over.
    const std::string offline = d + "your Mac is offline and will try again in 10 minutes.";
    const std::string update = d + "an update is in progress and will try again in 10 minutes.";
    const std::string scan = d + "a scan is in progress and will try again in 10 minutes.";
    const std::string window = d + "the window is open and will try again in 10 minutes.";
    const std::string battery = d + "your Mac is on battery power. Next try in 10 minutes.";
    const char *fetchFailed =
        "Scheduled Scan Failed - Velkora was unable to fetch valid config files from the server, please check your connection.";
    const char *loadFailed = "Scheduled Scan Failed - Velkora was unable to load any valid config files. This is a fatal error.";
    const qint64 normal = 82800;          // a day after the last full scan, an hour ago
    const qint64 afterTheScan = 86400;    // a day after the scan that just ran
    // An open window defers a scheduled scan if SkipScheduledScan is 1 and, for skip type 1, if
    // the application is also active. An immediate firing goes ahead despite the window or the
    // battery.
    const Case cases[] = {
        {.name = "offline", .online = false, .notification = offline.c_str()},
        {.name = "updating", .updating = true, .notification = update.c_str()},
        {.name = "scanning", .scanning = true, .notification = scan.c_str(), .timerOffset = normal},
        {.name = "window", .window = true, .notification = window.c_str()},
        {.name = "window, key window", .window = true, .skipType = 1, .active = true, .notification = window.c_str()},
        {.name = "window, no key window", .window = true, .skipType = 1, .timerOffset = afterTheScan, .scanRuns = true},
        {.name = "window, not skipped", .window = true, .skipWhileWindow = 0, .timerOffset = afterTheScan, .scanRuns = true},
        {.name = "window, immediate", .window = true, .immediate = true, .timerOffset = afterTheScan, .scanRuns = true},
        {.name = "battery", .battery = true, .skipOnBattery = true, .notification = battery.c_str()},
        {.name = "battery, not skipped", .battery = true, .timerOffset = afterTheScan, .scanRuns = true},
        {.name = "battery, immediate", .battery = true, .skipOnBattery = true, .immediate = true, .timerOffset = afterTheScan, .scanRuns = true},
        {.name = "fetch fails", .config = Config::FetchFails, .notification = fetchFailed},
        {.name = "load fails", .config = Config::LoadFails, .notification = loadFailed},
        {.name = "runs", .timerOffset = afterTheScan, .scanRuns = true},
    };
    // Built with the minimum mapping count for a downloaded file, while scheduleEngine() uses 3
    // for the file it puts on disk.
    const QByteArray goodConfig = ConfigFixtures::signedFileWithMapping(ConfigFile::kMinimumDownloadedMappingCount);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Platform::Clock::setNow(kNow);
        machine.setOnline(c.online);
        machine.setOnBattery(c.battery);
        setDefaultInt(QStringLiteral("SkipScheduledScan"), c.skipWhileWindow);
        setDefaultInt(QStringLiteral("SkipScheduledScanType"), c.skipType);
        setDefaultInt(QStringLiteral("SkipScheduledScanWhenOnBattery"), c.skipOnBattery ? 1 : 0);
        Platform::Application::setActiveOverride(c.active);
        lastFullScanSecondsAgo(3600);
        // Captures the row and the file by reference, which is sound because the next row replaces
        // the downloader and TearDown() clears it.
        ConfigFile::setDownloader([&goodConfig, &c] { return c.config == Config::FetchFails ? QByteArray() : goodConfig; });

        Velkora &v = scheduleEngine();
        // Keeps resetTimer() from choosing an immediate scan when the firing re-arms the timer, so
        // the offsets show the schedule or the retry.
        v.setHaveStartedImmediateScanInThisSession(true);
        v.setIsMainWindowShowing(c.window);
        v.setIsCurrentlyScanning(c.scanning);
        v.setIsCurrentlyUpdating(c.updating);
        // The recorders start after the engine's state is set, so they hold just what the firing
        // causes.
        NotificationRecorder posted(&v);
        TestSupport::LogCapture log;
        TestSupport::FailedCheckRecorder checks;

        v.scanTimerFired(c.immediate);
        if (c.config == Config::LoadFails) {
            // The fresh file is stored; it is damaged before the engine reloads it.
            Platform::waitForBackgroundIdle();
            TestSupport::writeFile(ConfigFile::localPath(), "damaged");
        }
        // True for rows that get past the deferral checks. A configuration failure has a notice
        // too, but it ends with the finish notification, which the wait below relies on.
        const bool goesOn = !c.notification || c.config != Config::Fetched;
        if (goesOn && !(c.scanning || c.updating)) {
            ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return posted.count(VelkoraScanDidFinishNotification) > 0; },
                                                       kLoopTimeoutMs));
        }
        // Gives late notifications a chance to arrive, so that the exact comparison below also
        // catches surplus ones.
        TestSupport::runEventLoopFor(10);

        EXPECT_TRUE(v.eventLog().join('|').contains(QStringLiteral("_TIMERFIRED%1").arg(c.immediate ? 1 : 0)));
        if (c.notification) EXPECT_TRUE(log.contains(QStringLiteral("Notification: ") + QString::fromUtf8(c.notification)));
        else EXPECT_FALSE(log.contains(QStringLiteral("Notification: Scheduled Scan")));
        QStringList names;
        // The notifications for single applications are left out, so the comparison covers the
        // stages of the scan and their order.
        for (const auto &n : posted.received())
            if (n.name != VelkoraScanDidStartScanningAppNotification && n.name != VelkoraScanDidStopScanningAppNotification) names << n.name;
        QStringList expected;
        // A full run is prepared, begun and finished. A configuration failure is prepared and
        // finished but not begun. A deferred firing posts none of them.
        if (c.scanRuns) expected = {VelkoraScanDidPrepareNotification, VelkoraScanDidBeginNotification, VelkoraScanDidFinishNotification};
        else if (c.config != Config::Fetched) expected = {VelkoraScanDidPrepareNotification, VelkoraScanDidFinishNotification};
        EXPECT_EQ(names, expected);
        for (const auto &n : posted.received()) {
            if (n.name == VelkoraScanDidBeginNotification) {
                EXPECT_EQ(n.userInfo.value(QStringLiteral("scheduledScan")).toBool(), true);
            }
            if (n.name == VelkoraScanDidFinishNotification) {
                EXPECT_EQ(n.userInfo.value(QStringLiteral("fullScan")).toBool(), true);
                // A configuration failure still counts as a full scan but carries failedScan, so
                // an observer can tell it from a completed one.
                EXPECT_EQ(n.userInfo.value(QStringLiteral("failedScan")).toBool(), !c.scanRuns);
            }
        }
        // A file that cannot be loaded is reported as a failed check, while a failed download is
        // not.
        EXPECT_EQ(checks.texts().size(), c.config == Config::LoadFails ? 1 : 0);
        EXPECT_EQ(nextScanOffset(), c.timerOffset);
        v.setIsCurrentlyScanning(false);
        v.setIsCurrentlyUpdating(false);
        engine.reset();
    }
}

// The notice of a deferred scan follows its own notification setting: 2 keeps it
// to the log.
TEST_F(Schedule, TheDeferralNoticeFollowsItsNotificationSetting)
{
    // The bus comes before the server, which is meant to receive the notices in place of a real
    // desktop.
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    TestSupport::FakeNotificationServer server;
    ASSERT_TRUE(server.isRunning());
    machine.setOnline(false);
    lastFullScanSecondsAgo(3600);
    for (const int setting : {2, 0}) {
        SCOPED_TRACE(setting);
        Platform::Clock::setNow(kNow);
        setDefaultInt(QStringLiteral("NotificationSettingScanSkipped"), setting);
        Velkora &v = scheduleEngine();
        v.setHaveStartedImmediateScanInThisSession(true);
        // A new capture for each setting; otherwise the line logged in the first pass would
        // satisfy the wait in the second.
        TestSupport::LogCapture log;
        v.scanTimerFired(false);
        ASSERT_TRUE(TestSupport::runEventLoopUntil(
            [&] { return log.contains(QStringLiteral("Notification: Scheduled Scan Deferred")); }, kLoopTimeoutMs));
        engine.reset();
    }
    // Only the second notice reached the desktop.
    ASSERT_TRUE(server.waitForNotifications(1));
    // The wait above ends with the first notification. This extra time lets a second one show up,
    // so the count of exactly 1 proves that setting 2 held its notice back.
    TestSupport::runEventLoopFor(100);
    ASSERT_EQ(server.notifications().size(), 1);
    EXPECT_EQ(server.notifications().first().summary, QStringLiteral("Scheduled Scan Deferred"));
}

TEST_F(Schedule, AnOverdueScanStartsOneSecondAfterSetUp)
{
    const QByteArray goodConfig = ConfigFixtures::signedFileWithMapping(ConfigFile::kMinimumDownloadedMappingCount);
    ConfigFile::setDownloader([&goodConfig] { return goodConfig; });
    // The configuration file and the application list are on disk before the engine is made, since
    // setupInstance() is called here without the preparation done by scheduleEngine().
    TestSupport::writeFile(ConfigFile::localPath(), goodConfig);
    ASSERT_TRUE(AppInfoListFile::save({record(QStringLiteral("/Applications/A.app"), QStringLiteral("com.example.a"))},
                                      Velkora::savedAppInfoPath()));
    // Thirty days are 2592000 s, far over the limit of 594000 for the seven-day threshold.
    lastFullScanSecondsAgo(30 * 86400);
    Velkora &v = makeEngine();
    NotificationRecorder posted(&v);
    v.setupInstance();
    EXPECT_EQ(v.timer()->date(), kNow.addSecs(1));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return posted.count(VelkoraScanDidFinishNotification) > 0; }, kLoopTimeoutMs));
    // Logged with 1, as an immediate firing, unlike a caught-up scan, which logs 0.
    EXPECT_TRUE(v.eventLog().join('|').contains(QStringLiteral("_TIMERFIRED1")));
    EXPECT_EQ(posted.count(VelkoraScanDidBeginNotification), 1);
    // The finished scan counts as the last one: the next is a day later.
    EXPECT_EQ(nextScanOffset(), 86400);
}

// The same sleep as above but with the plain daily interval: no choice between catching up and
// skipping is involved, and the missed date simply fires late.
TEST_F(Schedule, ADateMissedDuringSleepFiresAMinuteAfterWake)
{
    Velkora &v = scheduleEngine();
    machine.setOnline(false);   // the firing then only defers
    lastFullScanSecondsAgo(3600);
    v.setHaveStartedImmediateScanInThisSession(true);
    v.startScanSchedule();
    ASSERT_EQ(v.timer()->date(), kNow.addSecs(82800));
    Platform::workspaceNotificationCenter()->post(Platform::NSWorkspaceWillSleepNotification);
    // The wake is 7200 s after the armed date, 90000 - 82800.
    Platform::Clock::setNow(kNow.addSecs(90000));
    Platform::workspaceNotificationCenter()->post(Platform::NSWorkspaceDidWakeNotification);
    const auto fired = [&] { return v.eventLog().join('|').contains(QStringLiteral("_TIMERFIRED0")); };
    // Checked before the event loop runs, so a firing made directly from the wake notification
    // would show here.
    EXPECT_FALSE(fired());   // not at wake
    ASSERT_TRUE(TestSupport::runEventLoopUntil(fired, kLoopTimeoutMs));
    // Deferred (offline): 600 s after the firing.
    EXPECT_EQ(nextScanOffset(), 600);
}
