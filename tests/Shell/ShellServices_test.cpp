// The delegate's small services: the usage statistics, the homepages list from
// the product server's stand-in, the support-mail texts and the own updater's
// checks.
#include "DataModel/ConfigFile.h"
#include "Engine/Velkora.h"
#include "Marlolib/Mac/QZApplicationDelegate.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "Shell/AppDelegate.h"
#include "Shell/HomepagesList.h"
#include "Shell/RegisteredSettings.h"
#include "Shell/UsageStatistics.h"
#include "Sources/ServiceSettings.h"
#include "tests/Shell/CountingUpdater.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProductServer.h"
#include "tests/support/Recorders.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>


using namespace marlo;

namespace {

// Midnight UTC on 1 January 2001, the reference date of Apple's Foundation dates. Day and week
// numbers in the statistics count from here, starting at 0.
const QDateTime kReference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

} // namespace

// ---- Usage statistics

TEST(UsageStatistics, PeriodsAreWholeWeeksAndDaysSinceTheReferenceDate)
{
    // Only completed periods count, so the number is rounded down: 86399 seconds are still day 0,
    // 86400 are day 1, and three weeks and 5 seconds are week 3.
    EXPECT_EQ(UsageStatistics::periodNumber(kReference, UsageStatistics::kDaySeconds), 0);
    EXPECT_EQ(UsageStatistics::periodNumber(kReference.addSecs(86399), UsageStatistics::kDaySeconds), 0);
    EXPECT_EQ(UsageStatistics::periodNumber(kReference.addSecs(86400), UsageStatistics::kDaySeconds), 1);
    EXPECT_EQ(UsageStatistics::periodNumber(kReference.addSecs(604800 * 3 + 5), UsageStatistics::kWeekSeconds), 3);
}

TEST(UsageStatistics, CountsGrowAndOldPeriodsGo)
{
    // The maps go from a period number, written as text, to its count. kept is how many periods
    // back a count may lie and still stay.
    struct Case {
        const char *name;
        QVariantMap before;
        qint64 current, kept;
        QVariantMap after;
    };
    // The current period gains one and the limit itself is included: with 9000 as the current day
    // and 35 kept, 8965 is exactly 35 back and stays, while 8964 is 36 back and goes. Weeks follow
    // the same rule with 55, so 1245 stays for week 1300 and 1244 goes. A key that cannot be read
    // as a number is dropped.
    const QList<Case> cases = {
        {"first count", {}, 9000, 35, {{"9000", 1}}},
        {"same day again", {{"9000", 1}}, 9000, 35, {{"9000", 2}}},
        {"35 days back stays, 36 goes", {{"8965", 4}, {"8964", 7}}, 9000, 35, {{"8965", 4}, {"9000", 1}}},
        {"55 weeks back stays, 56 goes", {{"1245", 2}, {"1244", 3}}, 1300, 55, {{"1245", 2}, {"1300", 1}}},
        {"a key that is no number goes", {{"week", 5}, {"8999", 1}}, 9000, 35, {{"8999", 1}, {"9000", 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap result = UsageStatistics::counted(c.before, c.current, c.kept);
        // The keys have to agree before the counts are compared, which also shows that no old
        // period was left over. Counts are compared as numbers, whatever integer type the result
        // holds.
        ASSERT_EQ(result.keys(), c.after.keys());
        for (const QString &key : c.after.keys()) EXPECT_EQ(result.value(key).toLongLong(), c.after.value(key).toLongLong()) << key.toStdString();
    }
}

TEST(UsageStatistics, TwoUpdatesOnOneDayCountTwiceInItsDayAndWeek)
{
    RegisteredSettings::registerDefaults();
    removeDefault(kCollectedStatsDaysKey);
    removeDefault(kCollectedStatsWeeksKey);
    // One hour into day 9000. In weeks that is 777603600 / 604800, rounded down to 1285, which is
    // the only week key expected below.
    const QDateTime now = kReference.addSecs(qint64(9000) * 86400 + 3600);
    Platform::Clock::setNow(now);
    // Seeds one day just outside the limit and one on it: 8964 has to disappear with the first
    // update and 8965 has to survive both.
    setDefaultDict(kCollectedStatsDaysKey, {{QString::number(9000 - 36), 3}, {QString::number(9000 - 35), 1}});
    AppDelegate delegate;
    delegate.updateUsageStats();
    delegate.updateUsageStats();
    // The clock is shared by the whole program, so the pinned time has to be undone before other
    // tests run. The counts are already stored by then and do not depend on it.
    Platform::Clock::setNow(QDateTime());

    const QVariantMap days = defaultDict(kCollectedStatsDaysKey);
    EXPECT_EQ(days.keys(), (QStringList{QStringLiteral("8965"), QStringLiteral("9000")}));
    EXPECT_EQ(days.value(QStringLiteral("9000")).toLongLong(), 2);
    const QVariantMap weeks = defaultDict(kCollectedStatsWeeksKey);
    EXPECT_EQ(weeks.keys(), QStringList{QString::number((qint64(9000) * 86400 + 3600) / 604800)});
    EXPECT_EQ(weeks.first().toLongLong(), 2);
    removeDefault(kCollectedStatsDaysKey);
    removeDefault(kCollectedStatsWeeksKey);
}

// ---- The homepages list

namespace {

// Points the backend address at a local server and starts each test without a homepages file. The
// address, the file and the scale of waits outlive the test object, so TearDown puts them back.
class HomepagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failure here skips the rest of SetUp and the test body, but TearDown still runs.
        ASSERT_TRUE(product.start());
        setDefaultString(kBackendURLKey, product.baseURLText() + QStringLiteral("/"));
        path = HomepagesList::filePath();
        // The tests write the file themselves, so its folder has to exist first.
        QDir().mkpath(xq->suppDir());
        QFile::remove(path);
        // Read before it is changed, so that TearDown can restore what was set earlier rather than
        // a presumed value.
        previousScale = Platform::Clock::sleepScale();
        Platform::Clock::setSleepScale(0.001);
    }
    void TearDown() override
    {
        removeDefault(kBackendURLKey);
        QFile::remove(path);
        Platform::Clock::setSleepScale(previousScale);
    }
    void serve(const QByteArray &body)
    {
        product.server().setResponse(QStringLiteral("/files/homepages.json.gz"), TestSupport::StandInServer::Answer::withBody(body));
    }
    // The file as left `days` days before now.
    void writeAged(const QByteArray &bytes, double days)
    {
        // The content goes first and the date second, because writing would set the modification
        // time to now again.
        ASSERT_TRUE(TestSupport::writeFile(path, bytes));
        QFile file(path);
        // setFileTime needs an open file. ReadWrite does not cut the content off, as WriteOnly
        // alone would.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // An age of 5.0 days sets the time 432000 seconds back. It is counted from the real time,
        // which fits because these tests do not pin Platform::Clock.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-qint64(days * 86400)), QFileDevice::FileModificationTime));
    }
    // Counts requests since the last clearRequests, so a test that loops over cases has to clear
    // them for each one.
    int fetches() const { return int(product.requestsFor(QStringLiteral("/files/homepages.json.gz")).size()); }

    TestSupport::ProductServer product{TestSupport::makeTempDir(QStringLiteral("product"))};
    QString path;
    // The starting value only matters when SetUp stops at the server: TearDown then sets the scale
    // to 1.
    double previousScale = 1;
};

} // namespace

TEST_F(HomepagesTest, AListIsFetchedWhenMissingOrOldAndKeptWhenTheAnswerIsNoObject)
{
    const QByteArray old = R"({"com.example.old":"https://old.example/"})";
    const QByteArray fresh = R"({"com.example.new":"https://new.example/"})";
    struct Case {
        const char *name;
        std::optional<double> ageDays;   // none: no file
        QByteArray answer;
        HomepagesList::Outcome outcome;
        int fetches;
        QByteArray fileAfter;
    };
    // A list 3 days old is used without asking and one 5 days old is fetched again, so the limit
    // lies between the two. An answer that cannot be unpacked, or that unpacks to something other
    // than an object, leaves the old bytes in place. In the last case there is no old file, and
    // none may be created from the failure.
    const QList<Case> cases = {
        {"missing", std::nullopt, TestSupport::gzipped(fresh), HomepagesList::Outcome::Replaced, 1, fresh},
        {"3 days old", 3.0, TestSupport::gzipped(fresh), HomepagesList::Outcome::Fresh, 0, old},
        {"5 days old, valid answer", 5.0, TestSupport::gzipped(fresh), HomepagesList::Outcome::Replaced, 1, fresh},
        {"5 days old, garbage", 5.0, QByteArray("not compressed at all"), HomepagesList::Outcome::Invalid, 1, old},
        {"5 days old, an array", 5.0, TestSupport::gzipped("[1,2,3]"), HomepagesList::Outcome::Invalid, 1, old},
        {"5 days old, truncated", 5.0, TestSupport::gzipped(fresh).left(20), HomepagesList::Outcome::Invalid, 1, old},
        {"missing, server fails", std::nullopt, QByteArray(), HomepagesList::Outcome::Invalid, 1, QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Requests and file are cleared for each case; otherwise "missing" would find the list of
        // an earlier case and the fetch counts would add up.
        product.server().clearRequests();
        QFile::remove(path);
        if (c.ageDays) writeAged(old, *c.ageDays);
        // A null answer stands for a server that fails with status 500; the other cases are served
        // their bytes as the body.
        if (c.answer.isNull())
            product.server().setResponse(QStringLiteral("/files/homepages.json.gz"), TestSupport::StandInServer::Answer::withBody(QByteArray("failed"), 500));
        else serve(c.answer);
        // Made anew for each case and before the refresh, so the error of one case cannot be taken
        // for that of the next.
        TestSupport::LogCapture log;
        EXPECT_EQ(HomepagesList::refresh(path, HomepagesList::sourceURL(), Platform::Clock::now()), c.outcome);
        EXPECT_EQ(fetches(), c.fetches);
        EXPECT_EQ(TestSupport::readFile(path), c.fileAfter);
        // The check works both ways: the error has to appear for Invalid and must not appear for
        // Replaced or Fresh.
        EXPECT_EQ(log.contains(QStringLiteral("Error: updateHomepagesFromServer did not get valid homepages from server")),
                  c.outcome == HomepagesList::Outcome::Invalid);
    }
}

TEST_F(HomepagesTest, TheDelegatesRefreshFeedsTheConfigurationFilesHomepages)
{
    serve(TestSupport::gzipped(R"({"com.example.app":"https://app.example/home"})"));
    {
        AppDelegate delegate;
        AppDelegate::startHomepagesRefresh(0);
        // SetUp removed the file, so its appearance means the refresh has written it. The event
        // loop has to run meanwhile, for at most ten seconds.
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return QFile::exists(path); }, 10000));
    }
    // Looked at after the delegate is gone: one start made one request, and the homepage below is
    // found through the file it left.
    EXPECT_EQ(fetches(), 1);
    EXPECT_EQ(ConfigFile::homepageForBundleIdentifier(QStringLiteral("com.example.app")), QStringLiteral("https://app.example/home"));
}

// Waits scaled to nothing (as tests and benchmarks run the program) do not turn
// the two-day refresh into a loop that asks the server without pause.
TEST_F(HomepagesTest, TheRefreshDoesNotRunWithoutPauseWhenWaitsAreScaledAway)
{
    // Replaces the 0.001 from SetUp, so that a wait multiplied by the scale comes to nothing.
    // TearDown restores the earlier scale.
    Platform::Clock::setSleepScale(0);
    product.server().setResponse(QStringLiteral("/files/homepages.json.gz"),
                                 TestSupport::StandInServer::Answer::withBody(QByteArray("failed"), 500));
    {
        AppDelegate delegate;
        AppDelegate::startHomepagesRefresh(0);
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return fetches() >= 1; }, 10000));
        // Gives a second request time to arrive. A refresh that repeated without pause would make
        // many in 300 ms, while waiting for the first request alone would prove nothing.
        TestSupport::runEventLoopFor(300);
    }
    // The list stays due (the server fails), yet the next try waits for its date.
    EXPECT_EQ(fetches(), 1);
}

// ---- Support-mail texts

TEST(SupportTexts, TheMailCarriesTheSettingsFileAndTheListOfRecords)
{
    // The clipboard used at the end needs a running GUI application, so the test is skipped
    // without one.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    RegisteredSettings::registerDefaults();
    Platform::AlertPresenter::setCurrent(std::make_shared<Platform::ScriptedAlertPresenter>());
    // The preferences file as it lies on disk, whatever it holds.
    const QString prefs = xq->prefsURL().toLocalFile();
    QDir().mkpath(QFileInfo(prefs).absolutePath());
    // Not a real property list on purpose: the mail has to carry the bytes of the file as they
    // are, without reading them as settings.
    const QByteArray prefsBytes("bplist00 settings as stored");
    // Null means there was no preferences file. The end of the test then removes the one written
    // here instead of putting bytes back.
    const QByteArray kept = TestSupport::readFile(prefs);
    ASSERT_TRUE(TestSupport::writeFile(prefs, prefsBytes));
    // Declared before the delegate, which is given a pointer to it, so the engine is destroyed
    // after the delegate.
    Velkora engine;
    auto app = std::make_shared<AppInfo>();
    app->setFilesystemName(QStringLiteral("Alpha"));
    app->setBundleIdentifier(QStringLiteral("com.example.alpha"));
    engine.insertObjectInAllAppInfos(app);
    AppDelegate delegate;
    delegate.setVk(&engine);

    // A copy the program does not support asks for no request text.
    const QString expected =
        Velkora::checkUnsupportedReason().isEmpty()
            ? QStringLiteral("<Insert Support Request Here>\n\n[Please do not submit issues about support for apps displayed "
                             "in Velkora's App-list this way. Instead, please right click on the affected app and select "
                             "'Report App Feedback']")
            : QStringLiteral("\n\nThis copy of Velkora is unsupported and will not work properly.\n\n");
    EXPECT_EQ(delegate.customSupportRequestText().value(), expected);
    const QString preferences = delegate.customSupportRequestPreferences().value();
    EXPECT_TRUE(preferences.startsWith(QStringLiteral("Preferences (BASE64): ") + base64String(prefsBytes) +
                                       QStringLiteral(" \nAppInfos (BASE64); ")))
        << preferences.toStdString();
    // Takes what follows the last "; ". Base64 text contains neither a semicolon nor a space, so
    // that separator is the one right before the list of records, however long the list is.
    const QString list = QString::fromUtf8(QByteArray::fromBase64(preferences.section(QStringLiteral("; "), -1).toLatin1()));
    EXPECT_TRUE(list.contains(app->description())) << list.toStdString();

    // The library's mail composer asks for both (Shift: to the pasteboard; Option: the settings).
    Platform::Application::setModifiersOverride(Qt::ShiftModifier | Qt::AltModifier);
    xq->sendSupportRequestMail(QString());
    // Ended at once, as the override holds for the whole program and would act as held keys for
    // whatever runs next.
    Platform::Application::setModifiersOverride(std::nullopt);
    const QString mail = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(mail.contains(QStringLiteral("CONTENT: ") + expected)) << mail.toStdString();
    EXPECT_TRUE(mail.contains(preferences));
    if (kept.isNull()) QFile::remove(prefs);
    else TestSupport::writeFile(prefs, kept);
    Platform::AlertPresenter::setCurrent(nullptr);
}

// ---- The own updater

namespace {

// Pins the clock at noon UTC on 1 June 2026, so the ages of the last check can be given in exact
// seconds. The updater factory, the active state and the activation policy are set for the whole
// program, and TearDown resets them along with the stored check time.
class OwnUpdater : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisteredSettings::registerDefaults();
        Platform::Clock::setNow(kNow);
    }
    void TearDown() override
    {
        // The factories capture this fixture and hand out pointers to its counters, so they must
        // not stay installed after it is gone.
        QZApplicationDelegate::setUpdaterFactory(nullptr);
        Platform::Clock::setNow(QDateTime());
        removeDefault(SelfUpdater::kLastCheckTimeKey);
        Platform::Application::setActiveOverride(std::nullopt);
        Platform::Application::setActivationPolicy(Platform::ActivationPolicy::Regular);
    }
    void useCountingUpdater()
    {
        // The first factory makes an updater that reports to the two counters. The second keeps
        // the delegate it was handed, so a test can see who answers for the user driver.
        QZApplicationDelegate::setUpdaterFactory(
            [this](SelfUpdaterUserDriver *) { return std::make_unique<CountingUpdater>(&background, &user); },
            [this](SelfUpdaterUserDriverDelegate *delegate) {
                driverDelegate = delegate;
                return std::make_unique<SelfUpdaterUserDriver>();
            });
    }

    const QDateTime kNow{QDate(2026, 6, 1), QTime(12, 0), Qt::UTC};
    int background = 0;
    int user = 0;
    SelfUpdaterUserDriverDelegate *driverDelegate = nullptr;
};

} // namespace

TEST_F(OwnUpdater, ABackgroundCheckOnlyWhenTheLastOneIsTwoDaysBackOrUnknown)
{
    // The factories have to be in place before initUpdateCheck, which is when they are asked.
    useCountingUpdater();
    AppDelegate delegate;
    delegate.initUpdateCheck();
    EXPECT_EQ(driverDelegate, static_cast<SelfUpdaterUserDriverDelegate *>(&delegate));
    struct Case {
        const char *name;
        QVariant stored;
        bool checks;
    };
    // The limit is 172800 seconds and is included: 172799 seconds back makes no check, 172800
    // does. A stored value that is no date is treated like none at all.
    const QList<Case> cases = {
        {"never checked", QVariant(), true},
        {"1 day back", kNow.addSecs(-86400), false},
        {"just under 2 days", kNow.addSecs(-172799), false},
        {"exactly 2 days", kNow.addSecs(-172800), true},
        {"3 days back", kNow.addSecs(-3 * 86400), true},
        {"not a date", QStringLiteral("yesterday"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from 0 lets each case expect exactly one check or none. user is left alone, so
        // the check after the loop covers all cases together.
        background = 0;
        setDefaultObject(SelfUpdater::kLastCheckTimeKey, c.stored);
        TestSupport::LogCapture log;
        delegate.forceUpdateCheck();
        EXPECT_EQ(background, c.checks ? 1 : 0);
        EXPECT_EQ(log.contains(QStringLiteral("forcing an update check")), c.checks);
    }
    EXPECT_EQ(user, 0);
}

TEST_F(OwnUpdater, WithoutAFrameworkNothingIsCheckedAndAMissingUpdaterIsAFailedCheck)
{
    // Made before the first delegate, so it would also record a failed check from the part without
    // a factory, where none is expected.
    TestSupport::FailedCheckRecorder checks;
    {
        AppDelegate delegate;
        delegate.initUpdateCheck();
        delegate.forceUpdateCheck();
        EXPECT_TRUE(checks.texts().isEmpty());
    }
    // Here a factory exists but returns no updater. Unlike having no factory, this is reported as
    // a failed check once a check is forced.
    QZApplicationDelegate::setUpdaterFactory([](SelfUpdaterUserDriver *) { return std::unique_ptr<SelfUpdater>(); });
    AppDelegate delegate;
    delegate.initUpdateCheck();
    // Taken after initUpdateCheck, so only a failure from forceUpdateCheck counts. With no check
    // time stored, that check is due.
    const qsizetype before = checks.texts().size();
    delegate.forceUpdateCheck();
    ASSERT_EQ(checks.texts().size(), before + 1);
    EXPECT_TRUE(checks.texts().last().contains(QStringLiteral("updater != nil")));
}

TEST_F(OwnUpdater, TheStandardWindowsAnswers)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    useCountingUpdater();
    AppDelegate delegate;
    delegate.initUpdateCheck();
    struct Case {
        bool immediateFocus, active;
        Platform::ActivationPolicy policy;
        bool shows;
    };
    // The standard window shows an update when it would get focus at once, or when the program is
    // inactive and has the Regular policy. The last two rows each take away one half of that
    // second condition.
    const QList<Case> cases = {
        {true, true, Platform::ActivationPolicy::Accessory, true},
        {false, false, Platform::ActivationPolicy::Regular, true},
        {false, true, Platform::ActivationPolicy::Regular, false},
        {false, false, Platform::ActivationPolicy::Accessory, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.immediateFocus << c.active << int(c.policy));
        Platform::Application::setActiveOverride(c.active);
        Platform::Application::setActivationPolicy(c.policy);
        EXPECT_EQ(delegate.standardUserDriverShouldHandleShowingScheduledUpdate(c.immediateFocus), c.shows);
    }

    QWidget window;
    window.resize(300, 200);
    // The window starts with all three buttons, so the checks below show that the call took away
    // the close and minimize buttons. Equal minimum and maximum sizes mean it can no longer be
    // resized.
    window.setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    delegate.standardUserDriverWillHandleShowingUpdate(true, &window);
    EXPECT_EQ(user, 0);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    // The framework leaves the showing to the program: a check the user sees.
    delegate.standardUserDriverWillHandleShowingUpdate(false, nullptr);
    EXPECT_EQ(user, 1);
}
