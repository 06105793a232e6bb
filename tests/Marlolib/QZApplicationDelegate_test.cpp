// Usage counting with the rating window, and the update-check interval menu.
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZApplicationDelegate.h"
#include "Marlolib/Mac/QZRatingWindowController.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/UserDefaults.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Clock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OpenedURLs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrlQuery>

using namespace marlo;

namespace {

// A fixed moment in UTC, so the waiting time between two rating requests can be tested to the
// second by advancing the clock.
const QDateTime kStart(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// A delegate whose counted version the test chooses.
class Delegate : public QZApplicationDelegate {
public:
    // Public so that a test can switch versions midway. The text becomes part of stored keys such
    // as marlolib_1.0_asked, which gives each version its own record.
    QString version = QStringLiteral("1.0");

protected:
    QString usageVersion() const override { return version; }
};

// Gives each test empty stored settings, a fixed clock and scripted answers to alerts. Clock,
// alert presenter and updater factory are set through static calls and outlive a test, so TearDown
// replaces them again.
class ApplicationDelegate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets need a QApplication; a plain QCoreApplication is not enough. Skipping here also
        // skips the test body, though TearDown still runs.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        // Counts and answers live in the stored defaults, not only in the delegate, so leftovers
        // from an earlier test would shift the thresholds.
        for (const QString &key : userDefaults->persistentDomain().keys())
            if (key.startsWith(QLatin1String("marlolib_")) || key == QLatin1String("UpdatecheckMenuindex")) removeDefault(key);
        Platform::Clock::setNow(kStart);
        // Alerts are answered from a queue filled by the test, so none waits for a user.
        scripted = std::make_shared<Platform::ScriptedAlertPresenter>();
        Platform::AlertPresenter::setCurrent(scripted);
    }
    void TearDown() override
    {
        Platform::Clock::setNow(QDateTime());
        Platform::AlertPresenter::setCurrent(std::make_shared<Platform::TerminalAlertPresenter>());
        // A factory set by a test may hold a reference to that test's local variable, so it must
        // not survive into the next one.
        QZApplicationDelegate::setUpdaterFactory({});
    }

    // One usage as the desktop program counts it: rating minimum 10, threshold 20.
    static void use(Delegate &d, const QString &text = QStringLiteral("Used [USAGES_ASKREVIEW] times: [APPNAME]?"))
    {
        d.increaseUsagesBy(1, 10, 20, text, true, false);
    }

    // Needs an open rating window, as the controller is used unchecked. The delegate drops the
    // controller only while events are processed, hence the loop after close().
    static void closeRatingWindow(Delegate &d)
    {
        d.ratingWindowController()->window()->close();
        TestSupport::runEventLoopUntil([&] { return d.ratingWindowController() == nullptr; });
    }

    std::shared_ptr<Platform::ScriptedAlertPresenter> scripted;
};

// An updater that only remembers its settings.
class RecordingUpdater : public SelfUpdater {
public:
    bool started = false;
    // Both kinds of check add to this one counter.
    int checks = 0;
    bool automatic = false;
    // One day in seconds, the value seen when nothing has set an interval.
    double interval = 86400;
    bool start() override { return started = true; }
    void checkForUpdates() override { ++checks; }
    void checkForUpdatesInBackground() override { ++checks; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }
    double updateCheckInterval() const override { return interval; }
    void setUpdateCheckInterval(double seconds) override { interval = seconds; }
};

} // namespace

TEST_F(ApplicationDelegate, TheRatingWindowAppearsAtTheThresholdOncePerVersion)
{
    Delegate d;
    // Nineteen usages stay one short of the threshold of 20, so the window must not exist yet.
    for (int i = 0; i < 19; ++i) use(d);
    EXPECT_EQ(d.ratingWindowController(), nullptr);
    use(d);   // the twentieth
    ASSERT_NE(d.ratingWindowController(), nullptr);
    EXPECT_TRUE(d.ratingWindowController()->window()->isVisible());
    // "[APPNAME]" is the program's name, which a test program without bundle lacks.
    EXPECT_EQ(d.ratingWindowController()->introTextField->text(), QStringLiteral("Used 20 times: ?"));
    EXPECT_EQ(defaultInt(QStringLiteral("marlolib_1.0_asked")), 1);
    EXPECT_EQ(defaultObject(QStringLiteral("marlolib_askdate")).toDateTime(), kStart);
    closeRatingWindow(d);
    use(d);
    EXPECT_EQ(d.ratingWindowController(), nullptr);   // once per version

    // A new version with enough usages asks again only after 98 days.
    d.version = QStringLiteral("2.0");
    // Version 2.0 reaches the threshold, but the clock still stands at the date of the first
    // request, so the waiting time holds the window back.
    for (int i = 0; i < 20; ++i) use(d);
    EXPECT_EQ(d.ratingWindowController(), nullptr);
    // 98 × 86400 = 8467200 seconds. The wait must be exceeded, not just reached, so one more
    // second below makes the difference. Moving the clock shows nothing by itself; the next
    // counted usage does the check.
    Platform::Clock::advance(8467200);   // exactly 98 days: not yet
    use(d);
    EXPECT_EQ(d.ratingWindowController(), nullptr);
    Platform::Clock::advance(1);
    use(d);
    ASSERT_NE(d.ratingWindowController(), nullptr);
    closeRatingWindow(d);

    // Forced feedback shows it whatever the counts; a text without placeholders is kept.
    d.increaseUsagesBy(0, 10, 20, QStringLiteral("Plain text"), true, true);
    ASSERT_NE(d.ratingWindowController(), nullptr);
    EXPECT_EQ(d.ratingWindowController()->introTextField->text(), QStringLiteral("Plain text"));
    closeRatingWindow(d);
    // Feedback not allowed: counted, never shown.
    d.increaseUsagesBy(1, 10, 20, QString(), false, true);
    EXPECT_EQ(d.ratingWindowController(), nullptr);
}

TEST_F(ApplicationDelegate, RateableOnlyAboveTheRatingMinimum)
{
    Delegate d;
    QSignalSpy changed(&d, &QZApplicationDelegate::isRateableChanged);
    // The threshold of 1000 and the ban on feedback keep the rating window out of this test.
    d.increaseUsagesBy(10, 10, 1000, QString(), false, false);
    // The signal comes although isRateable stays false after this call, so a receiver has to read
    // the value rather than assume that it flipped.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(d.isRateable());   // 10 usages, minimum 10
    d.increaseUsagesBy(1, 10, 1000, QString(), false, false);
    EXPECT_TRUE(d.isRateable());
    d.increaseUsagesBy(0, 0, 1000, QString(), false, false);
    EXPECT_FALSE(d.isRateable());   // a minimum of 0 never rates
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(ApplicationDelegate, TurningTheFeedbackOffAsksForConfirmation)
{
    struct Case {
        int answer;
        qint64 stored;
    };
    // Answers count the buttons from 1000: 1000 is Cancel and stores nothing, 1001 turns the
    // feedback off and stores 1. The order matters, because the last part of the test relies on
    // the 1 left by the second case.
    for (const Case c : {Case{1000, 0}, Case{1001, 1}}) {
        removeDefault(QStringLiteral("marlolib_dontaskagain"));
        Delegate d;
        d.increaseUsagesBy(0, 10, 20, QStringLiteral("x"), true, true);
        ASSERT_NE(d.ratingWindowController(), nullptr);
        // Queued before the click, since the click itself raises the alert.
        scripted->enqueue(c.answer);
        d.ratingWindowController()->dontshowButton->click();
        ASSERT_EQ(scripted->requests().size(), 1);
        EXPECT_EQ(scripted->requests()[0].title, QStringLiteral("Confirmation"));
        EXPECT_EQ(scripted->requests()[0].buttons, (QStringList{"Cancel", "Turn off feedback dialog"}));
        EXPECT_EQ(defaultInt(QStringLiteral("marlolib_dontaskagain")), c.stored);
        // Closed either way.
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return d.ratingWindowController() == nullptr; }));
        // Empties the recorded requests, so the next round again finds exactly one.
        scripted->clear();
    }
    // Turned off: the window no longer shows by itself.
    Delegate d;
    // 25 usages are well past the threshold of 20, yet the stored choice keeps the window away,
    // even for a new delegate.
    for (int i = 0; i < 25; ++i) use(d);
    EXPECT_EQ(d.ratingWindowController(), nullptr);
}

TEST_F(ApplicationDelegate, RatingPagesAndFeedback)
{
    // Records the addresses the program opens, so the mail link can be examined below.
    TestSupport::OpenedURLs browser;
    Delegate d;
    d.increaseUsagesBy(0, 10, 20, QStringLiteral("x"), true, true);
    QZRatingWindowController *rating = d.ratingWindowController();
    ASSERT_NE(rating, nullptr);
    EXPECT_TRUE(rating->initialView->isVisible());
    EXPECT_FALSE(rating->happyView->isVisible());
    // No rating sites in this program's Info.plist: both buttons are off.
    rating->happyButton->click();
    EXPECT_TRUE(rating->happyView->isVisible());
    EXPECT_FALSE(rating->initialView->isVisible());
    EXPECT_FALSE(rating->rateappstoreButton->isEnabled());
    EXPECT_FALSE(rating->rateDownloadSiteButton->isEnabled());

    rating->problemButton->click();
    EXPECT_TRUE(rating->angryView->isVisible());
    rating->feedbackTextField->setPlainText(QStringLiteral("The list & the menu disagree."));
    rating->feedbackButton->click();
    ASSERT_EQ(browser.urls().size(), 1);
    EXPECT_TRUE(browser.urls()[0].startsWith(QStringLiteral("mailto:support@ombrisk.com?subject=")));
    // The "&" in the feedback must be percent-encoded in the link. Left bare, it would separate
    // query items and the body would end after "The list ".
    const QUrlQuery mail(QUrl::fromEncoded(browser.urls()[0].toLatin1()));
    EXPECT_TRUE(mail.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).startsWith(QStringLiteral("The list & the menu disagree.\n")));
    // Sending the feedback also closes the window, after which the rating pointer must not be
    // used.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return d.ratingWindowController() == nullptr; }));
}

TEST_F(ApplicationDelegate, IntervalMenuTagsChooseTheUpdateCheckInterval)
{
    RecordingUpdater *updater = nullptr;
    // The delegate owns the updater; the test keeps only a plain pointer, which moves on to the
    // newest updater whenever another delegate is initialised.
    QZApplicationDelegate::setUpdaterFactory([&updater](SelfUpdaterUserDriver *) {
        auto u = std::make_unique<RecordingUpdater>();
        updater = u.get();
        return u;
    });
    // Stored before initUpdateCheck, which reads it: index 2 means automatic checks every two
    // days.
    setDefaultInt(QStringLiteral("UpdatecheckMenuindex"), 2);
    Delegate d;
    d.initUpdateCheck();
    ASSERT_NE(updater, nullptr);
    EXPECT_TRUE(updater->started);
    EXPECT_TRUE(updater->automatic);
    EXPECT_EQ(updater->interval, 2 * 86400.0);

    QMenu menu;
    // Tags equal positions in the menu, so items.at(tag) below finds the item with that tag.
    for (int tag = 0; tag < 6; ++tag) setTag(menu.addAction(QStringLiteral("Interval %1").arg(tag)), tag);
    const QList<QAction *> items = menu.actions();
    struct Case {
        int tag;
        bool automatic;
        double interval;
    };
    // The order matters: tag 0 only turns automatic checks off and leaves the interval alone, so
    // it still expects the 604800 seconds (7 days) set by tag 3.
    for (const Case c : {Case{3, true, 604800.0}, Case{0, false, 604800.0}, Case{5, true, 28 * 86400.0}, Case{1, true, 86400.0}}) {
        d.setUpdateCheck(items.at(c.tag));
        EXPECT_EQ(updater->automatic, c.automatic) << c.tag;
        EXPECT_EQ(updater->interval, c.interval) << c.tag;
        EXPECT_EQ(defaultInt(QStringLiteral("UpdatecheckMenuindex")), c.tag);
        // The chosen item is checked and the others are not, as in a radio group.
        for (QAction *item : items) EXPECT_EQ(item->isChecked(), item == items.at(c.tag)) << c.tag << " " << tag(item);
    }

    // The next start applies the stored choice again.
    Delegate again;
    // The new delegate gets an updater of its own, which starts with automatic checks off. That
    // they are on afterwards shows that the stored index 1 was applied.
    again.initUpdateCheck();
    EXPECT_EQ(updater->interval, 86400.0);
    EXPECT_TRUE(updater->automatic);

    // A stored index out of range is not applied.
    setDefaultInt(QStringLiteral("UpdatecheckMenuindex"), 9);
    TestSupport::LogCapture log;
    Delegate broken;
    broken.initUpdateCheck();
    // This is the fresh updater's starting value. The invalid 9 is neither applied nor replaced in
    // the defaults.
    EXPECT_EQ(updater->interval, 86400.0);
    EXPECT_EQ(defaultInt(QStringLiteral("UpdatecheckMenuindex")), 9);
    EXPECT_TRUE(log.contains(QStringLiteral("update-check interval index 9 is out of range")));
    broken.selectCurrentUpdateIntervalMenuItem(&menu);
    EXPECT_TRUE(items.at(0)->isChecked());   // what its fresh updater does: no automatic checks
    QObject tagged;
    // A tag outside the menu's range is ignored, so the stored 9 stays.
    setTag(&tagged, -1);
    broken.setUpdateCheck(&tagged);
    EXPECT_EQ(defaultInt(QStringLiteral("UpdatecheckMenuindex")), 9);

    broken.checkForUpdatesAction(nullptr);
    EXPECT_EQ(updater->checks, 1);
}

TEST_F(ApplicationDelegate, WithoutUpdaterTheChoiceIsStoredAndTheCheckLogged)
{
    Delegate d;
    // No factory is set in this test, so there is no updater to create.
    d.initUpdateCheck();
    EXPECT_EQ(d.updater(), nullptr);
    QMenu menu;
    for (int tag = 0; tag < 6; ++tag) setTag(menu.addAction(QString::number(tag)), tag);
    // The choice is stored and ticked even so, which lets a later start with an updater apply it.
    d.setUpdateCheck(menu.actions().at(4));
    EXPECT_EQ(defaultInt(QStringLiteral("UpdatecheckMenuindex")), 4);
    EXPECT_TRUE(menu.actions().at(4)->isChecked());
    TestSupport::LogCapture log;
    d.checkForUpdatesAction(nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: the updater is not available")));
}

TEST_F(ApplicationDelegate, WindowsOpenByName)
{
    int built = 0;
    QZApplicationDelegate::registerWindow(QStringLiteral("TestWindow"), [&built](QZApplicationDelegate *) {
        ++built;
        return new QWidget;
    });
    Delegate d;
    // A QPointer turns null when its widget is deleted, so openWindow can tell an open window from
    // one that is gone.
    QPointer<QWidget> field;
    d.openWindow(field, QStringLiteral("TestWindow"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isVisible());
    // The field already holds a window, so the builder is not called a second time.
    d.openWindow(field, QStringLiteral("TestWindow"));
    EXPECT_EQ(built, 1);
    delete field.data();

    TestSupport::LogCapture log;
    QPointer<QWidget> missing;
    // An unregistered name leaves the field null and logs an error, so callers must check the
    // field before using it.
    d.openWindow(missing, QStringLiteral("NoSuchWindow"));
    EXPECT_EQ(missing, nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: openWindow:nibName:(NoSuchWindow) failed 0")));
}

// With VELKORA_SCREENSHOT_DIR set, saves a picture of the rating window for a look by eye.
TEST_F(ApplicationDelegate, Screenshot)
{
    const QString dir = qEnvironmentVariable("VELKORA_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "set VELKORA_SCREENSHOT_DIR to save screenshots";
    Delegate d;
    d.increaseUsagesBy(0, 10, 20, QStringLiteral("You have used Velkora [USAGES_ASKREVIEW] times. Do you like it?"), true, true);
    // Gives the window time to be laid out and painted before its picture is taken; the page
    // change below needs the same.
    TestSupport::runEventLoopFor(200);
    d.ratingWindowController()->window()->grab().save(dir + QStringLiteral("/rating.png"));
    d.ratingWindowController()->happyButton->click();
    TestSupport::runEventLoopFor(100);
    d.ratingWindowController()->window()->grab().save(dir + QStringLiteral("/rating-happy.png"));
}
