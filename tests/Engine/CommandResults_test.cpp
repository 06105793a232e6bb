// What the engine's commands answer: the work began, it waits, or why it was
// refused; and what the requester's interaction was told (nothing reaches the
// program's alerts for a request that came with an interaction of its own).
#include "Engine/AppUpdateOperation.h"
#include "Engine/CommandResult.h"
#include "Engine/Velkora.h"

#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Clock.h"
#include "Sources/CGIInfoHelper.h"
#include "tests/Engine/EngineTestSupport.h"
#include "tests/Engine/UpdateTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/ScriptedUserInteraction.h"

#include <QJsonObject>

using namespace EngineTests;
using namespace UpdateTests;
using namespace marlo;

namespace {

// Fixture for the engine's answers to scan and update requests, built on UpdateQueueTest. Its
// tests swap in an online check, a list of recent scan times and a configuration downloader, and
// none of these belong to one engine.
class CommandResults : public UpdateQueueTest {
protected:
    // Puts the shared settings back before the base class takes down its own part, so that a test
    // which ended early on a failed ASSERT leaves neither a fake online state nor old scan times
    // to the next one.
    void TearDown() override
    {
        CGIInfoHelper::setOnlineTest({});
        removeDefault(QStringLiteral("LastFullScans"));
        ConfigFile::setDownloader({});
        UpdateQueueTest::TearDown();
    }
};

} // namespace

// Goes through a table of starting states. Each row is checked for the direct answer, for what the
// requester's own interaction heard, and for silence on the desktop.
TEST_F(CommandResults, ScanRequests)
{
    struct Case {
        const char *name;
        bool scanning;
        bool updating;
        bool online;
        // How many scan times are stored before the request; zero stores an empty list, which also
        // wipes those of the row before.
        int recentScans;
        int selection;
        CommandResult result;
        // Compared in order, and its length also tells the wait below when to stop.
        QStringList told;   // identifiers of what the requester heard
    };
    // The two rows with eight recent scans differ only in the selection: kSelectAll is answered
    // RateLimited, while kSelectWithUpdate is Started. A started scan still tells its requester
    // one thing, that the configuration file was unavailable.
    const Case cases[] = {
        {"a scan runs", true, false, true, 0, Velkora::kSelectAll, CommandResult::Scanning, {QStringLiteral("ManualScanSkipped")}},
        {"an update runs", false, true, true, 0, Velkora::kSelectAll, CommandResult::Updating, {QStringLiteral("ManualScanSkipped")}},
        {"offline", false, false, false, 0, Velkora::kSelectAll, CommandResult::Offline, {QStringLiteral("ScanOffline")}},
        {"the day's limit", false, false, true, 8, Velkora::kSelectAll, CommandResult::RateLimited, {QStringLiteral("ScanRateLimited")}},
        {"a selection has no limit", false, false, true, 8, Velkora::kSelectWithUpdate, CommandResult::Started,
         {QStringLiteral("ScanConfigFileUnavailable")}},
        {"started", false, false, true, 0, Velkora::kSelectAll, CommandResult::Started, {QStringLiteral("ScanConfigFileUnavailable")}},
    };
    // The refresh before a scan fails at once, which the requester hears of too.
    ConfigFile::setDownloader([] { return QByteArray(); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Velkora &v = engineWith({});
        NotificationRecorder notifications(&v);
        v.setIsCurrentlyScanning(c.scanning);
        v.setIsCurrentlyUpdating(c.updating);
        // The flag is copied into the lambda because the check stays installed until the next row
        // or TearDown replaces it, and by TearDown the table is gone.
        CGIInfoHelper::setOnlineTest([online = c.online] { return online; });
        QVariantList dates;
        // Times one minute apart, newest first: with eight scans they run from 60 to 480 seconds
        // ago.
        for (int i = 0; i < c.recentScans; ++i) dates << Platform::Clock::now().addSecs(-60 * (i + 1));
        setDefaultArray(QStringLiteral("LastFullScans"), dates);
        alerts->clear();
        auto requester = std::make_shared<ScriptedUserInteraction>();

        EXPECT_EQ(v.forceManualRescanWithSelection(c.selection, requester), c.result);
        // The messages may arrive after the call has returned, so the event loop runs until enough
        // are there. The outcome of the wait is not checked, since the comparison that follows
        // fails if one is lacking.
        TestSupport::runEventLoopUntil([&] { return requester->identifiers().size() >= c.told.size(); });
        EXPECT_EQ(requester->identifiers(), c.told);
        // Nothing was shown on the desktop for it.
        EXPECT_TRUE(alerts->requests().isEmpty());
        // In the first two rows a flag was raised by hand, with no scan or update behind it that
        // would lower it again.
        v.setIsCurrentlyScanning(false);
        v.setIsCurrentlyUpdating(false);
        // A scan that really started has to finish within its own row, while this row's recorder
        // still listens and before the next row sets up its state.
        if (c.result == CommandResult::Started) {
            EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return notifications.count(VelkoraScanDidFinishNotification) > 0; }));
        }
    }
}

// (The refusals of a request that cannot be made at all are in
// VelkoraUpdates_test: RequestsThatCannotBeMadeQueueNothing.)
TEST_F(CommandResults, UpdateRequestsFromTheDesktopAndFromTheCommandLine)
{
    struct Case {
        const char *name;
        bool supported;
        bool scanning;
        bool remote;
        CommandResult result;
    };
    // The two middle rows differ only in remote. During a scan, a request from the command line is
    // refused with Scanning, while one from the desktop is kept and answered WaitingForScan.
    const Case cases[] = {
        {"not supported, from the command line", false, false, true, CommandResult::NotSupported},
        {"a scan runs, from the command line", true, true, true, CommandResult::Scanning},
        {"a scan runs", true, true, false, CommandResult::WaitingForScan},
        {"queued", true, false, false, CommandResult::Queued},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto asked = brokenApp(QStringLiteral("Asked"), QStringLiteral("com.example.asked"));
        asked->setSupportedForUpdating(c.supported);
        Velkora &v = engineWith({}, {asked});
        NotificationRecorder notifications(&v);
        v.setIsCurrentlyScanning(c.scanning);
        alerts->clear();

        Velkora::UpdateRequestOptions options;
        options.interaction = std::make_shared<ScriptedUserInteraction>();
        options.remote = c.remote;
        EXPECT_EQ(v.updateApp(asked, options), c.result);
        EXPECT_TRUE(alerts->requests().isEmpty());
        // Checked without running the event loop in between: a Queued answer means that the engine
        // already counts as updating when updateApp returns.
        EXPECT_EQ(v.isCurrentlyUpdating(), c.result == CommandResult::Queued);
        // Only the request that waits for the scan is parked here; refused and queued ones leave
        // this list empty.
        EXPECT_EQ(v.updatesToQueue().size(), c.result == CommandResult::WaitingForScan ? 1 : 0);
        v.setIsCurrentlyScanning(false);
        // No real scan ends in this test, so the parked request is passed on by hand once the
        // scanning flag is down.
        if (c.result == CommandResult::WaitingForScan) v.flushUpdatesToQueue();
        if (requested(c.result)) { EXPECT_TRUE(waitForBatchEnd(notifications)); }
    }
}

// The refusal must also leave the application alone, so the fixture is checked to be still running
// afterwards.
TEST_F(CommandResults, ARunningApplicationIsRefusedForTheCommandLine)
{
    RunningFixture fixture(apps, QStringLiteral("Runner"));
    Velkora &v = engineWith({}, {fixture.record});
    Velkora::UpdateRequestOptions options;
    options.interaction = std::make_shared<ScriptedUserInteraction>();
    options.remote = true;
    EXPECT_EQ(v.updateApp(fixture.record, options), CommandResult::AppRunning);
    EXPECT_TRUE(fixture.running());
    EXPECT_TRUE(alerts->requests().isEmpty());
}

// A question answered later: the request waits, then goes on (or stops) with the
// answer; a second request meanwhile is refused while the first is queued.
TEST_F(CommandResults, AnAnswerThatComesLaterDecidesTheRequest)
{
    const auto explained = brokenApp(QStringLiteral("Explained"), QStringLiteral("com.example.explained"));
    Velkora &v = engineWith({{QStringLiteral("com.example.explained"),
                              QJsonObject{{QStringLiteral("ex"), QStringLiteral("Read this first.")}}}},
                            {explained});
    NotificationRecorder notifications(&v);
    auto sheet = std::make_shared<ScriptedUserInteraction>();
    // Keeps the question open until reply() is called, which lets the test look at the engine
    // between question and answer.
    sheet->holdAnswers(kMajorAppUpdateQuestion);

    EXPECT_EQ(v.updateApp(explained, true, sheet), CommandResult::AwaitingAnswer);
    ASSERT_EQ(sheet->openQuestions(), 1);
    const UserQuestion question = sheet->questions().value(0);
    EXPECT_EQ(question.identifier, kMajorAppUpdateQuestion);
    EXPECT_TRUE(question.text.contains(QStringLiteral("Read this first.")));
    EXPECT_EQ(question.subject.value<Velkora::AppInfoPtr>(), explained);
    // Gives the event loop a short while, so that an update begun without waiting for the answer
    // would show.
    TestSupport::runEventLoopFor(30);
    EXPECT_FALSE(v.isCurrentlyUpdating());

    // Cancel: nothing happens.
    ASSERT_TRUE(sheet->reply(1001));
    TestSupport::runEventLoopFor(30);
    EXPECT_FALSE(v.isCurrentlyUpdating());
    // The recorder takes notifications of every name, so an empty list means that the cancelled
    // request posted nothing at all.
    EXPECT_TRUE(notifications.received().isEmpty());

    // Continue, later: the request joins the queue then.
    EXPECT_EQ(v.updateApp(explained, true, sheet), CommandResult::AwaitingAnswer);
    ASSERT_TRUE(sheet->reply(1000));
    ASSERT_TRUE(waitForBatchEnd(notifications));
    // The second entry of the sequence; value() yields an empty string if the list is shorter, so
    // the comparison fails instead of reading past the end.
    EXPECT_EQ(sequence(notifications).value(1), QStringLiteral("Start Explained"));
}

// Follows one record through the queue: unknown to it, queued, asked for again, and cancelled. The
// order of the calls matters, as each answer depends on the state left by the one before.
TEST_F(CommandResults, RequestsForARecordAlreadyQueuedAndOtherCommands)
{
    const auto a = brokenApp(QStringLiteral("A"), QStringLiteral("com.example.a"));
    auto unsupported = brokenApp(QStringLiteral("B"), QStringLiteral("com.example.b"));
    unsupported->setSupportedForUpdating(false);
    Velkora &v = engineWith({}, {a, unsupported});
    NotificationRecorder notifications(&v);
    EXPECT_EQ(v.cancelQueuedUpdate(a), CommandResult::NotQueued);
    EXPECT_EQ(v.reinstallApp(unsupported, {}), CommandResult::NotSupported);

    // While the refresh before the batch is held back, A waits in the queue.
    BlockedConfigDownload download;
    // With no time of a last refresh stored, the batch begins with a refresh, and the blocked
    // download holds it there.
    removeDefault(QStringLiteral("LastConfigFileUpdate"));
    EXPECT_EQ(v.updateApp(a, false, {}), CommandResult::Queued);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return v.isUpdateQueuedForApp(a); }));
    EXPECT_EQ(v.updateApp(a, true, {}), CommandResult::AlreadyQueued);
    // The abort is answered Started although A is still waiting. It does not take A out of the
    // queue, or the cancel after it would be answered NotQueued as above.
    EXPECT_EQ(v.abortRunningUpdate(a), CommandResult::Started);
    EXPECT_EQ(v.cancelQueuedUpdate(a), CommandResult::Started);
    EXPECT_FALSE(v.isUpdateQueuedForApp(a));
    // An empty download lets the held batch go on; with A cancelled it has to end by itself, and
    // the engine must stop counting as updating.
    download.release(QByteArray());
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !v.isCurrentlyUpdating(); }));
}
