/*
 * Checks four sides of the engine: the scan notifications it posts, its bounded event log, its
 * answer to failed configuration writes, and its verdict on where the home folder lies.
 * Notifications are captured by recorders or observers tied to one engine as sender, then compared
 * by name, payload and thread. The log and write-error cases run table by table on fresh engine
 * objects, so nothing carries over from one row to the next. The clock, the notification centre
 * and the users folder are shared by the whole process, so a test that changes one of them puts it
 * back before it ends.
 */
#include "Engine/Velkora.h"

#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SystemFacts.h"
#include "tests/Engine/EngineTestSupport.h"

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <thread>

using namespace marlo;
using namespace EngineTests;

using Received = NotificationRecorder::Received;

class VelkoraNotifications : public EngineTest {};

TEST_F(VelkoraNotifications, ScanNotificationsCarryTheirNamesFlagsAndSender)
{
    Velkora &v = makeEngine();
    // A second sender that posts nothing. Its recorder must stay empty, which shows that delivery
    // is filtered by sender and not only by name.
    Velkora other;
    NotificationRecorder recorder(&v);
    NotificationRecorder otherRecorder(&other);

    v.scanDidPrepare();
    EXPECT_TRUE(v.isCurrentlyPreparing());
    v.scanDidBegin(true, false);
    EXPECT_FALSE(v.isCurrentlyPreparing());
    // Preparing is switched on again so that the finish, and not the earlier begin, is what clears
    // the flag. This repeat becomes got[2], so finish and failed start land at indexes 3 and 4.
    v.scanDidPrepare();
    v.scanDidFinish(true, true);
    EXPECT_FALSE(v.isCurrentlyPreparing());
    v.scanFailedToStart();

    const QList<Received> &got = recorder.received();
    // Stops the test on a wrong count, because the fixed indexes below would otherwise read past
    // the end of the list.
    ASSERT_EQ(got.size(), 5);
    EXPECT_EQ(got[0].name, QStringLiteral("VelkoraScanDidPrepare"));
    EXPECT_TRUE(got[0].userInfo.isEmpty());
    EXPECT_EQ(got[1].name, QStringLiteral("VelkoraScanDidBegin"));
    // The whole map is compared, so an additional key in the payload fails as well as a wrong
    // value.
    EXPECT_EQ(got[1].userInfo, (QVariantMap{{QStringLiteral("fullScan"), true}, {QStringLiteral("scheduledScan"), false}}));
    EXPECT_EQ(got[3].name, QStringLiteral("VelkoraScanDidFinish"));
    EXPECT_EQ(got[3].userInfo, (QVariantMap{{QStringLiteral("fullScan"), true}, {QStringLiteral("failedScan"), true}}));
    EXPECT_EQ(got[4].name, QStringLiteral("VelkoraScanFailedToStart"));
    for (const Received &r : got) EXPECT_TRUE(r.onMainThread);
    EXPECT_TRUE(otherRecorder.received().isEmpty());   // observers of another sender hear nothing
}

TEST_F(VelkoraNotifications, ObserversAddedOnAnyThreadAreCalledOnTheMainThread)
{
    Velkora &v = makeEngine();
    std::atomic<int> calls{0};
    std::atomic<bool> allOnMain{true};
    Platform::NotificationCenter::Token token = 0;
    // The token is written on this thread and read on the main thread only after the join, so it
    // needs no lock. The counters are atomic because the callback might run on another thread if
    // delivery were wrong.
    std::thread adder([&] {
        token = Platform::NotificationCenter::defaultCenter()->addObserver(
            QStringLiteral("VelkoraScanDidPrepare"), &v, [&](const Platform::Notification &) {
                ++calls;
                if (!Platform::isMainThread()) allOnMain = false;
            });
    });
    adder.join();
    v.scanDidPrepare();
    // No event loop runs between the post and this check, so a post from the main thread has to
    // reach its observer before scanDidPrepare returns.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(allOnMain.load());
    // The callback holds references to locals of this test, so it must be gone before they are.
    Platform::NotificationCenter::defaultCenter()->removeObserver(token);
}

// --- The event log ---------------------------------------------------------------------------

TEST_F(VelkoraNotifications, TheEventLogKeepsTheNewest200)
{
    // Each entry starts with the time it was logged, so the clock is fixed to make the expected
    // text predictable.
    const QDateTime fixed = QDateTime::fromSecsSinceEpoch(1800000000, QTimeZone::utc());
    Platform::Clock::setNow(fixed);
    const QString time = shortTimeString(fixed);
    Velkora &v = makeEngine();
    struct Case {
        int events;
        int first;   // number of the oldest event kept
    };
    // With 201 events, numbers 0 to 200 are logged and number 0 drops out, so the oldest is 1.
    // With 450, the oldest kept is 450 - 200 = 250.
    const Case cases[] = {{1, 0}, {200, 0}, {201, 1}, {450, 250}};
    for (const Case &c : cases) {
        Velkora log;
        for (int i = 0; i < c.events; ++i) log.addEvent(QStringLiteral("EVENT%1").arg(i));
        const QStringList entries = log.eventLog();
        ASSERT_EQ(entries.size(), std::min(c.events, 200)) << c.events;
        EXPECT_EQ(entries.first(), QStringLiteral("%1_EVENT%2").arg(time).arg(c.first)) << c.events;
        EXPECT_EQ(entries.last(), QStringLiteral("%1_EVENT%2").arg(time).arg(c.events - 1)) << c.events;
        EXPECT_EQ(log.getEventLog(), entries.join(QLatin1Char('|')));
    }
    // This engine logged nothing itself; an entry here would mean that engine objects share one
    // log.
    EXPECT_TRUE(v.getEventLog().isEmpty());
    Platform::Clock::setNow(QDateTime());
}

TEST_F(VelkoraNotifications, EventsFromManyThreadsAreNeitherLostNorTorn)
{
    Velkora &v = makeEngine();
    // 6 threads with 30 events each make 180 entries. That stays below the 200 the log keeps, so a
    // missing entry can only be a lost one. Raising either number past that limit would break the
    // test.
    constexpr int kThreads = 6, kEach = 30;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&v, t] {
            for (int i = 0; i < kEach; ++i) v.addEvent(QStringLiteral("T%1E%2").arg(t).arg(i));
        });
    for (auto &t : threads) t.join();
    const QStringList entries = v.eventLog();
    ASSERT_EQ(entries.size(), kThreads * kEach);
    const QRegularExpression shape(QStringLiteral("^.+_T\\d+E\\d+$"));
    QSet<QString> events;
    for (const QString &e : entries) {
        EXPECT_TRUE(shape.match(e).hasMatch()) << e.toStdString();
        // Takes the text after the last underscore, such as T3E17. Collecting these in a set
        // exposes an event stored twice in place of another, which the entry count alone would
        // miss.
        events.insert(e.section(QLatin1Char('_'), -1));
    }
    EXPECT_EQ(events.size(), kThreads * kEach);
}

// --- Failed writes ---------------------------------------------------------------------------

TEST_F(VelkoraNotifications, FailedWritesAlertAndEndOrReportAnEvent)
{
    struct Case {
        const char *name;
        qint64 code;
        qint64 posixCode;
        const char *alertStart;   // null: no alert, error event 202 instead
        bool failedCheck;
    };
    // The two codes decide together: the three rows with code 512 differ only in posixCode, where
    // 24 and 23 share the text about open files and 5 gets the general one.
    const Case cases[] = {
        {"disk full", 640, 28, "Velkora was unable to write its config-file because your boot disk is completely full.", false},
        {"no permission", 513, 13, "Velkora was unable to write its config-file because you don't have permission to write to: ~/Library/Application Support/Velkora/\n", false},
        // The support folder is still there, which the failed check reports.
        {"no such file", 4, 2, "Velkora was unable to write its config-file because the folder ~/Library/Application Support/Velkora/ has disappeared.", true},
        {"too many open files", 512, 24, "Velkora was unable to write its config-file because your Mac isn't working anymore because too many files are open.", false},
        {"file table full", 512, 23, "Velkora was unable to write its config-file because your Mac isn't working anymore because too many files are open.", false},
        {"other write error", 512, 5, "Velkora was unable to write its config-file to the folder ~/Library/Application Support/Velkora/\nPlease re-launch", true},
        {"read-only volume", 642, 30, nullptr, false},
        {"not encodable", 2048, 0, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Velkora &v = makeEngine();
        // The alert list and the termination counter outlive an iteration, so they are reset to
        // make the counts below belong to this row alone.
        alerts->clear();
        terminations = 0;
        TestSupport::ErrorEventRecorder events;
        const QString description = QStringLiteral("description of %1").arg(QString::fromLatin1(c.name));
        v.handleWriteError(c.code, c.posixCode, description, QStringLiteral("type: config saveableAppinfo.count 3"));
        // Gives alerts, terminations and events that are queued on the event loop time to arrive
        // before they are counted.
        TestSupport::runEventLoopFor(20);
        QList<TestSupport::ErrorEventRecorder::Event> reported;
        // Events with code 666 are set aside here, so that reported holds only what the write
        // error itself should raise.
        for (const auto &e : events.events)
            if (e.code != 666) reported << e;
        if (c.alertStart) {
            ASSERT_EQ(alerts->requests().size(), 1);
            EXPECT_EQ(alerts->requests()[0].title, xq->appName());
            // Only the start is compared, so the message may go on after the listed text.
            EXPECT_TRUE(alerts->requests()[0].message.startsWith(QString::fromUtf8(c.alertStart)))
                << alerts->requests()[0].message.toStdString();
            EXPECT_EQ(alerts->requests()[0].buttons, QStringList{QStringLiteral("OK")});
            EXPECT_EQ(terminations.load(), 1);
            EXPECT_TRUE(reported.isEmpty());
        } else {
            EXPECT_TRUE(alerts->requests().isEmpty());
            EXPECT_EQ(terminations.load(), 0);
            ASSERT_EQ(reported.size(), 1);
            EXPECT_EQ(reported[0].code, 202);
            EXPECT_EQ(reported[0].info, (QVariantMap{{QStringLiteral("error.description"), description},
                                                     {QStringLiteral("@(xq.suppDir.fileExists)"), true},
                                                     {QStringLiteral("debugInfo"), QStringLiteral("type: config saveableAppinfo.count 3")}}));
        }
        // Failed checks show up as recorded texts. The two rows marked true must leave at least
        // one, and the other rows none.
        EXPECT_EQ(!events.texts.isEmpty(), c.failedCheck) << events.texts.join('\n').toStdString();
    }
}

// --- The home-folder location ----------------------------------------------------------------

TEST(VelkoraHomeFolder, LibraryOutsideTheUsersFolderIsUnsupported)
{
    struct Case {
        const char *library;
        const char *users;
        bool unsupported;
    };
    const Case cases[] = {
        {"/Users/anna/Library/", "/Users/", false},
        {"/Volumes/Data/anna/Library/", "/Users/", true},
        {"/Users2/anna/Library/", "/Users/", true},   // only the folder itself counts
        {"/home/anna/Library/", "/home/", false},
    };
    // Both folders are passed in, so these rows do not depend on the answer that the checks
    // further down keep for the run.
    for (const Case &c : cases)
        EXPECT_EQ(Velkora::isUnsupportedUserFolderLocation(QString::fromLatin1(c.library), QString::fromLatin1(c.users)),
                  c.unsupported)
            << c.library;

    // The first answer stays for the whole run, even when the home folder moves.
    Platform::SystemFacts::setUsersFolder(QStringLiteral("/nowhere-near/"));
    EXPECT_TRUE(Velkora::checkUnsupportedUserFolderLocation());
    EXPECT_EQ(Velkora::checkUnsupportedReason(),
              QStringLiteral("Velkora is not supported on your Mac due to problems with your home-folder location and will "
                             "only run in unsupported at-your-own-risk mode. All support options have been disabled."));
    Platform::SystemFacts::setUsersFolder(QStringLiteral("/"));
    // Every absolute path begins with "/", so a fresh comparison would now say supported. Getting
    // true again shows that the first answer was kept.
    EXPECT_TRUE(Velkora::checkUnsupportedUserFolderLocation());
    EXPECT_FALSE(Velkora::checkUnsupportedReason().isEmpty());
    Platform::SystemFacts::setUsersFolder(QString());
}
