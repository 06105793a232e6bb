// The updater of the program's own bundle against the HTTPS stand-in: up to
// date, a newer version installed and relaunched, refused signatures, an
// unreachable feed, Skip This Version and Remind Me Later, cancelling, and the
// automatic checks on the interval the application delegate's menu chooses.
#include "tests/SelfUpdate/SelfUpdateTesting.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZAppMovedHandler.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Clock.h"
#include "SelfUpdate/BundleUpdater.h"
#include "tests/Installation/InstallationTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>

using namespace SelfUpdateTesting;
using TestSupport::StandInServer;
using Choice = UpdateUserDriver::UpdateChoice;
using InstallChoice = UpdateUserDriver::InstallChoice;

namespace {

// Notes every call and answers as told, later on the main queue.
class RecordingDriver : public UpdateUserDriver {
public:
    QStringList calls;
    Choice choice = Choice::RemindMeLater;
    InstallChoice installChoice = InstallChoice::InstallAndRelaunch;
    // A background offer left to the program: this runs, then Dismissed is answered.
    std::function<void()> deferBackgroundOffer;
    std::function<void()> cancel;

    void showCheckingForUpdates(std::function<void()> c) override
    {
        calls << QStringLiteral("checking");
        cancel = std::move(c);
    }
    void showUpdateFound(const UpdateOffer &offer, bool userInitiated, bool immediateFocus,
                         std::function<void(Choice)> reply) override
    {
        calls << QStringLiteral("found %1 %2%3").arg(offer.version, userInitiated ? QStringLiteral("user") : QStringLiteral("background"),
                                                     immediateFocus ? QStringLiteral(" focus") : QString());
        if (!userInitiated && deferBackgroundOffer) {
            deferBackgroundOffer();
            marlo::dispatch_async_main([reply] { reply(Choice::Dismissed); });
            return;
        }
        const Choice answer = choice;
        marlo::dispatch_async_main([reply, answer] { reply(answer); });
    }
    void showDownloadStarted(std::function<void()> c) override
    {
        calls << QStringLiteral("download");
        cancel = std::move(c);
    }
    void showDownloadProgress(qint64, qint64) override { ++progressReports; }
    void showExtractingUpdate() override { calls << QStringLiteral("extracting"); }
    void showReadyToInstall(const UpdateOffer &offer, std::function<void(InstallChoice)> reply) override
    {
        calls << QStringLiteral("ready %1").arg(offer.version);
        const InstallChoice answer = installChoice;
        marlo::dispatch_async_main([reply, answer] { reply(answer); });
    }
    void showInstallingUpdate() override { calls << QStringLiteral("installing"); }
    void showUpToDate(const UpdateOffer &versions, std::function<void()> acknowledged) override
    {
        calls << QStringLiteral("up to date %1").arg(versions.installedVersion);
        marlo::dispatch_async_main(acknowledged);
    }
    void showUpdateError(const QString &message, std::function<void()> acknowledged) override
    {
        calls << QStringLiteral("error: ") + message;
        marlo::dispatch_async_main(acknowledged);
    }
    void showUpdateInFocus() override { calls << QStringLiteral("focus"); }
    void dismissUpdateInstallation() override { calls << QStringLiteral("dismiss"); }

    int progressReports = 0;
};

class Updater : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        InstallationTestSupport::useBuiltTools();
        Platform::Clock::setNow(kNow);
        updater = std::make_unique<BundleUpdater>(hostPath, &driver);
        updater->setRelauncher([this](const QString &path) { relaunched << path; });
        updater->start();
    }
    void TearDown() override
    {
        updater.reset();
        Platform::Clock::setNow(QDateTime());
        Fixture::TearDown();
    }

    // Runs one check and waits until its session has ended.
    void check(bool userInitiated)
    {
        QSignalSpy ended(updater.get(), &BundleUpdater::sessionEnded);
        if (userInitiated) updater->checkForUpdates();
        else updater->checkForUpdatesInBackground();
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !ended.isEmpty(); }, 30000)) << driver.calls.join(QLatin1Char('\n')).toStdString();
    }
    QString version() const { return infoValue(hostPath, QStringLiteral("CFBundleVersion")); }

    const QDateTime kNow{QDate(2026, 6, 1), QTime(12, 0), Qt::UTC};
    RecordingDriver driver;
    std::unique_ptr<BundleUpdater> updater;
    QStringList relaunched;
};

} // namespace

TEST_F(Updater, UpToDateIsShownOnlyWhenTheUserAsked)
{
    const QByteArray zip = newerZip(QStringLiteral("1.0"), QStringLiteral("100"));
    serve(zip, QStringLiteral("1.0"), QStringLiteral("100"), key.sign(zip));
    check(true);
    EXPECT_EQ(driver.calls, (QStringList{QStringLiteral("checking"), QStringLiteral("up to date 1.0"), QStringLiteral("dismiss")}));
    EXPECT_EQ(marlo::defaultObject(SelfUpdater::kLastCheckTimeKey).toDateTime(), kNow);

    driver.calls.clear();
    Platform::Clock::advance(60);
    check(false);
    EXPECT_EQ(driver.calls, QStringList{QStringLiteral("dismiss")});
    EXPECT_EQ(marlo::defaultObject(SelfUpdater::kLastCheckTimeKey).toDateTime(), kNow.addSecs(60));
    EXPECT_EQ(server.requestsFor(QStringLiteral("/velkora/appcast.xml")).size(), 2);
    EXPECT_TRUE(server.requestsFor(QStringLiteral("/velkora/Velkora-1.0.zip")).isEmpty());
}

TEST_F(Updater, ANewerVersionIsDownloadedInstalledAndRelaunched)
{
    serveNewer();
    driver.choice = Choice::Install;
    // The swap is no move of the program: its watch stops before it.
    QZAppMovedHandler::startMoveObservation(hostPath);
    check(true);
    EXPECT_TRUE(QZAppMovedHandler::stopMoveObservation().isEmpty());
    EXPECT_EQ(driver.calls, (QStringList{QStringLiteral("checking"), QStringLiteral("found 2.0 user focus"), QStringLiteral("download"),
                                         QStringLiteral("extracting"), QStringLiteral("ready 2.0"), QStringLiteral("installing"),
                                         QStringLiteral("dismiss")}));
    EXPECT_EQ(relaunched, QStringList{hostPath});
    EXPECT_EQ(version(), QStringLiteral("200"));
    EXPECT_EQ(infoValue(hostPath, QStringLiteral("CFBundleShortVersionString")), QStringLiteral("2.0"));

    // Until the relaunch the updater compares with the version now on disk.
    driver.calls.clear();
    check(true);
    EXPECT_EQ(driver.calls, (QStringList{QStringLiteral("checking"), QStringLiteral("up to date 2.0"), QStringLiteral("dismiss")}));
}

TEST_F(Updater, ARefusedSignatureIsShownAndTheProgramStaysAsItWas)
{
    const QByteArray zip = newerZip(QStringLiteral("2.0"), QStringLiteral("200"));
    const SelfUpdateFixtures::Ed25519Key otherKey;
    driver.choice = Choice::Install;
    for (const QString &signature : {QString(), otherKey.sign(zip)}) {
        SCOPED_TRACE(signature.toStdString());
        driver.calls.clear();
        serve(zip, QStringLiteral("2.0"), QStringLiteral("200"), signature);
        // Found in the background: once the user chose to install, the problem is shown.
        check(false);
        EXPECT_EQ(driver.calls,
                  (QStringList{QStringLiteral("found 2.0 background focus"), QStringLiteral("download"), QStringLiteral("extracting"),
                               QStringLiteral("error: The update is not signed with the key of Velkora and was not installed."),
                               QStringLiteral("dismiss")}));
        EXPECT_TRUE(relaunched.isEmpty());
        EXPECT_EQ(version(), QStringLiteral("100"));
    }
}

TEST_F(Updater, AnUnreachableFeedIsShownOnlyWhenTheUserAsked)
{
    server.setRouteRule(QStringLiteral("/velkora/appcast.xml"), StandInServer::RouteRule::dropped());
    TestSupport::LogCapture log;
    check(false);
    EXPECT_EQ(driver.calls, QStringList{QStringLiteral("dismiss")});
    EXPECT_TRUE(log.contains(QStringLiteral("the update check of Velkora stopped: The update feed could not be reached")));

    driver.calls.clear();
    check(true);
    ASSERT_EQ(driver.calls.size(), 3);
    EXPECT_TRUE(driver.calls.at(1).startsWith(QStringLiteral("error: The update feed could not be reached"))) << driver.calls.at(1).toStdString();

    // An http feed is never asked.
    driver.calls.clear();
    marlo::setDefaultString(UpdateFeed::kFeedURLSettingKey, QStringLiteral("http://127.0.0.1:9/appcast.xml"));
    check(true);
    EXPECT_EQ(driver.calls, (QStringList{QStringLiteral("error: The update feed of this copy of Velkora is no https address: "
                                                        "http://127.0.0.1:9/appcast.xml"),
                                         QStringLiteral("dismiss")}));
}

TEST_F(Updater, SkipThisVersionIsRememberedWhileRemindMeLaterIsNot)
{
    serveNewer(QStringLiteral("2.0"), QStringLiteral("200"));
    driver.choice = Choice::SkipThisVersion;
    check(false);
    EXPECT_EQ(marlo::defaultString(BundleUpdater::kSkippedVersionKey), QStringLiteral("200"));

    // In the background the skipped version is not offered again; asked for, it is.
    driver.calls.clear();
    check(false);
    EXPECT_EQ(driver.calls, QStringList{QStringLiteral("dismiss")});
    driver.choice = Choice::RemindMeLater;
    check(true);
    EXPECT_TRUE(driver.calls.contains(QStringLiteral("found 2.0 user focus")));
    EXPECT_EQ(marlo::defaultString(BundleUpdater::kSkippedVersionKey), QStringLiteral("200"));

    // A version after the skipped one is offered; reminded, it comes again at the next check.
    serveNewer(QStringLiteral("2.1"), QStringLiteral("210"));
    for (int i = 0; i < 2; ++i) {
        driver.calls.clear();
        check(false);
        EXPECT_EQ(driver.calls, (QStringList{QStringLiteral("found 2.1 background focus"), QStringLiteral("dismiss")}));
    }
    EXPECT_EQ(version(), QStringLiteral("100"));
}

TEST_F(Updater, CancellingTheDownloadOrTheInstallationChangesNothing)
{
    serveNewer();
    server.setResponse(QStringLiteral("/velkora/Velkora-2.0.zip"), StandInServer::Answer::streaming(-1, 4096, 5));
    driver.choice = Choice::Install;
    QSignalSpy ended(updater.get(), &BundleUpdater::sessionEnded);
    updater->checkForUpdates();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return driver.progressReports > 0; }, 30000));
    driver.cancel();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !ended.isEmpty(); }, 30000));
    EXPECT_EQ(driver.calls.last(), QStringLiteral("dismiss"));
    EXPECT_FALSE(driver.calls.join(QLatin1Char(' ')).contains(QStringLiteral("error")));

    serveNewer();
    driver.calls.clear();
    driver.installChoice = InstallChoice::Cancel;
    check(true);
    EXPECT_TRUE(driver.calls.contains(QStringLiteral("ready 2.0")));
    EXPECT_FALSE(driver.calls.contains(QStringLiteral("installing")));
    EXPECT_TRUE(relaunched.isEmpty());
    EXPECT_EQ(version(), QStringLiteral("100"));
}

// An update found in the background that the program chose to show itself: the
// program asks for a check, and the same offer is shown as the user's.
TEST_F(Updater, ABackgroundOfferLeftToTheProgramIsShownWhenItAsks)
{
    serveNewer();
    driver.deferBackgroundOffer = [this] { updater->checkForUpdates(); };
    check(false);
    EXPECT_EQ(driver.calls, (QStringList{QStringLiteral("found 2.0 background focus"), QStringLiteral("focus"),
                                         QStringLiteral("found 2.0 user focus"), QStringLiteral("dismiss")}));
    EXPECT_EQ(server.requestsFor(QStringLiteral("/velkora/appcast.xml")).size(), 1);
}

// The interval menu of the application delegate drives the automatic checks.
TEST_F(Updater, TheIntervalChoicesScheduleTheChecksAndTickTheMenu)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    const QByteArray zip = newerZip(QStringLiteral("1.0"), QStringLiteral("100"));
    serve(zip, QStringLiteral("1.0"), QStringLiteral("100"), key.sign(zip));
    updater.reset();
    BundleUpdater *made = nullptr;
    QZApplicationDelegate::setUpdaterFactory([&](SelfUpdaterUserDriver *) -> std::unique_ptr<SelfUpdater> {
        auto u = std::make_unique<BundleUpdater>(hostPath, &driver);
        made = u.get();
        return u;
    });
    const QDateTime threeDaysAgo = kNow.addDays(-3);
    marlo::setDefaultObject(SelfUpdater::kLastCheckTimeKey, threeDaysAgo);
    marlo::setDefaultInt(QStringLiteral("UpdatecheckMenuindex"), 3);
    QZApplicationDelegate delegate;
    delegate.initUpdateCheck();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->automaticallyChecksForUpdates());
    EXPECT_EQ(made->updateCheckInterval(), 7 * 86400.0);
    EXPECT_EQ(made->nextScheduledCheck(), threeDaysAgo.addDays(7));

    QMenu menu;
    for (int tag = 0; tag < 6; ++tag) marlo::setTag(menu.addAction(QStringLiteral("Interval %1").arg(tag)), tag);
    const QList<QAction *> items = menu.actions();
    struct Case {
        int tag;
        QDateTime next;   // invalid: no automatic checks
    };
    // Two days after a check three days back is due at once.
    for (const Case &c : {Case{2, kNow}, Case{4, threeDaysAgo.addDays(14)}, Case{5, threeDaysAgo.addDays(28)}, Case{0, QDateTime()}}) {
        SCOPED_TRACE(c.tag);
        delegate.setUpdateCheck(items.at(c.tag));
        EXPECT_EQ(marlo::defaultInt(QStringLiteral("UpdatecheckMenuindex")), c.tag);
        EXPECT_EQ(made->nextScheduledCheck(), c.next);
        for (QAction *item : items) EXPECT_EQ(item->isChecked(), item == items.at(c.tag)) << marlo::tag(item);
    }
    EXPECT_TRUE(server.requests().isEmpty());

    // Daily, with the last check three days back: due now, so it runs, and the next is a day later.
    QSignalSpy ended(made, &BundleUpdater::sessionEnded);
    delegate.setUpdateCheck(items.at(1));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !ended.isEmpty(); }, 30000));
    EXPECT_EQ(server.requestsFor(QStringLiteral("/velkora/appcast.xml")).size(), 1);
    EXPECT_EQ(marlo::defaultObject(SelfUpdater::kLastCheckTimeKey).toDateTime(), kNow);
    EXPECT_EQ(made->nextScheduledCheck(), kNow.addDays(1));
    EXPECT_TRUE(items.at(1)->isChecked());
    // A check on its schedule is no check the program asked for: not in immediate focus.
    EXPECT_EQ(driver.calls, QStringList{QStringLiteral("dismiss")});
    QZApplicationDelegate::setUpdaterFactory({});
    marlo::removeDefault(QStringLiteral("UpdatecheckMenuindex"));
}
