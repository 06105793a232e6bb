// The standard windows of the updater: what they show, what each button
// answers, the release notes (inline or fetched, never loading anything else),
// the delegate's say over updates found in the background, and the same
// questions as ordinary alerts under a scripted presenter.
#include "tests/SelfUpdate/SelfUpdateTesting.h"

#include "Marlolib/Mac/WidgetAlertPresenter.h"
#include "Platform/AlertPresenter.h"
#include "SelfUpdate/StandardUserDriver.h"
#include "tests/support/OpenedURLs.h"
#include "tests/support/WindowTesting.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <optional>

using namespace SelfUpdateTesting;
using TestSupport::StandInServer;
using Choice = UpdateUserDriver::UpdateChoice;
using InstallChoice = UpdateUserDriver::InstallChoice;

namespace {

// Drives the standard update windows with clicks and key presses and checks their texts, their
// answers and when they go away. A test hands the driver an offer with a callback, takes the
// window the driver then reports, acts on it, and runs the event loop until the callback has
// stored an answer. The delegate declared here records what the driver asks and tells it, for
// comparison with the call that was made. The presenter in force decides how a question appears:
// the fixture installs the one that gives windows, and the last test swaps in a scripted one that
// turns the same questions into alert requests.
class RecordingDelegate : public SelfUpdaterUserDriverDelegate {
public:
    // The reply to the driver's question: true lets it show the update itself, false leaves that
    // to the program.
    bool handles = true;
    QList<bool> asked;              // immediateFocus of each question
    QList<bool> told;               // handleShowingUpdate of each notice
    // Runs parallel to told, one entry per notice, null when the driver opened no window. The
    // tests compare these pointers and never follow them.
    QList<QWidget *> windows;
    // The driver asks this for an offer whose first flag is false. With true, as most tests here
    // pass, the log must stay empty.
    bool standardUserDriverShouldHandleShowingScheduledUpdate(bool immediateFocus) override
    {
        asked << immediateFocus;
        return handles;
    }
    void standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate, QWidget *alertWindow) override
    {
        told << handleShowingUpdate;
        windows << alertWindow;
    }
};

class Driver : public Fixture {
protected:
    void SetUp() override
    {
        // Widgets need a QApplication; with a plain QCoreApplication the cast gives null and the
        // test is skipped before anything is set up. GoogleTest still calls TearDown after a skip,
        // which is why that has to cope with a driver that was never made.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        Fixture::SetUp();
        Platform::AlertPresenter::setCurrent(std::make_shared<WidgetAlertPresenter>());
        // The base set-up fills hostPath and writes the bundle there, so the driver can only be
        // made after it.
        driver = std::make_unique<StandardUserDriver>(hostPath, &delegate);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the driver goes first, while its delegate, its presenter and
        // the test server still exist.
        driver.reset();
        Platform::AlertPresenter::setCurrent(std::make_shared<Platform::TerminalAlertPresenter>());
        Fixture::TearDown();
    }

    // Offers 2.0 to an installed 1.0, the two numbers the expected texts quote. The default notes
    // hold a heading, a list and an escaped ampersand, so their plain text shows whether the
    // markup was interpreted. No download address is set, because these tests end at the answer to
    // a question.
    UpdateOffer offer(const QString &notes = QStringLiteral("<h3>What is new</h3><ul><li>Faster scans &amp; fewer alerts</li></ul>"))
    {
        UpdateOffer o;
        o.version = QStringLiteral("2.0");
        o.installedVersion = QStringLiteral("1.0");
        o.item.versionToCompare = QStringLiteral("200");
        o.item.releaseNotes = notes;
        return o;
    }

    // Shows the offer and waits for the answer a click gives.
    std::optional<Choice> answerOf(const std::function<void(UpdateAlertWindow *)> &click)
    {
        // Stays empty until the callback runs, which keeps "no answer yet" apart from every real
        // choice.
        std::optional<Choice> answer;
        driver->showUpdateFound(offer(), true, true, [&](Choice c) { answer = c; });
        UpdateAlertWindow *window = driver->updateAlertWindow();
        // GoogleTest's ASSERT macros need a function that returns void. The failure is therefore
        // recorded here, and the line after the next leaves with an empty optional, which equals
        // no expected choice.
        EXPECT_TRUE(window && window->isVisible());
        if (!window) return std::nullopt;
        click(window);
        // The answer may arrive after the click has returned, so the loop has to run until it is
        // there.
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return answer.has_value(); }));
        // An answer also ends the window: from then on the driver must report none.
        EXPECT_EQ(driver->updateAlertWindow(), nullptr);
        return answer;
    }

    // Declared before the driver, which keeps its address; members are destroyed in reverse order,
    // so the delegate outlives it.
    RecordingDelegate delegate;
    std::unique_ptr<StandardUserDriver> driver;
};

} // namespace

TEST_F(Driver, TheUpdateWindowShowsTheOfferAndAnswersEachButton)
{
    // This window is only looked at and never answered, so its callback ignores the choice.
    driver->showUpdateFound(offer(), true, true, [](Choice) {});
    UpdateAlertWindow *window = driver->updateAlertWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->titleLabel()->text(), QStringLiteral("A new version of Velkora is available!"));
    EXPECT_EQ(window->messageLabel()->text(),
              QStringLiteral("Velkora 2.0 is now available; you have 1.0. Would you like to install it now?"));
    // The heading and the list item become one line each, and the escaped ampersand becomes a
    // single character.
    EXPECT_EQ(window->releaseNotesView()->toPlainText(), QStringLiteral("What is new\nFaster scans & fewer alerts"));
    // The default button is the one Return presses, which the last of the cases below relies on.
    EXPECT_TRUE(window->installButton()->isDefault());
    // What a screen reader reads.
    for (QWidget *w : std::initializer_list<QWidget *>{window->titleLabel(), window->messageLabel(), window->installButton(),
                                                       window->skipButton(), window->remindButton(), window->releaseNotesView()})
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
    EXPECT_EQ(window->skipButton()->accessibleName(), QStringLiteral("Skip This Version"));
    // The delegate heard of the window before it showed (and took its controls).
    EXPECT_EQ(delegate.told, QList<bool>{true});
    EXPECT_EQ(delegate.windows, QList<QWidget *>{window});
    // An offer with a true first flag is announced to the delegate but not put to it as a
    // question.
    EXPECT_TRUE(delegate.asked.isEmpty());
    const QImage picture = TestSupport::saveScreenshot(window, QStringLiteral("self-update-available"));
    // The picture is measured in device pixels: at a ratio of 2 it has to be twice kWidth wide.
    EXPECT_EQ(picture.width(), UpdateAlertWindow::kWidth * int(window->devicePixelRatioF()));
    EXPECT_FALSE(TestSupport::isBlank(picture));
    // Takes the window down without an answer, so the cases below start with none open.
    driver->dismissUpdateInstallation();

    struct Case {
        const char *name;
        std::function<void(UpdateAlertWindow *)> click;
        Choice answer;
    };
    // Escape has to mean the same as Remind Me Later, so leaving the window never skips a version
    // for good. Return goes through the default button and installs.
    const QList<Case> cases = {
        {"Install", [](UpdateAlertWindow *w) { QTest::mouseClick(w->installButton(), Qt::LeftButton); }, Choice::Install},
        {"Skip", [](UpdateAlertWindow *w) { QTest::mouseClick(w->skipButton(), Qt::LeftButton); }, Choice::SkipThisVersion},
        {"Remind", [](UpdateAlertWindow *w) { QTest::mouseClick(w->remindButton(), Qt::LeftButton); }, Choice::RemindMeLater},
        {"Escape", [](UpdateAlertWindow *w) { QTest::keyClick(w, Qt::Key_Escape); }, Choice::RemindMeLater},
        {"Return", [](UpdateAlertWindow *w) { QTest::keyClick(w, Qt::Key_Return); }, Choice::Install},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A missing answer fails here too, since an empty optional differs from each Choice.
        EXPECT_EQ(answerOf(c.click), c.answer);
    }
}

// The update window with its release notes hides and shows again, and closing
// it answers Remind Me Later; the next offer opens a new window. Each time the
// notes are painted on the screen.
TEST_F(Driver, TheUpdateWindowPaintsItsNotesEachTimeItShows)
{
    // Looks only at the area of the notes. The title and buttons would make a picture of the whole
    // window non-blank even if the notes were not painted.
    const auto notesShown = [](UpdateAlertWindow *window, const char *step) {
        QWidget *notes = window->releaseNotesView()->viewport();
        const QImage picture = TestSupport::saveScreenPicture(window, notes, QStringLiteral("self-update-window-shown"));
        EXPECT_FALSE(TestSupport::isBlank(picture, TestSupport::contentsArea(window, notes))) << step;
    };
    std::optional<Choice> answer;
    driver->showUpdateFound(offer(), true, true, [&](Choice c) { answer = c; });
    // A QPointer turns null when its window is deleted, which the wait after close() uses; a raw
    // pointer could not show that.
    QPointer<UpdateAlertWindow> first = driver->updateAlertWindow();
    ASSERT_TRUE(first && first->isVisible());
    notesShown(first, "shown");
    // Shows the same window object a second time, unlike the reopening further down, so notes that
    // are painted only on the first show are caught.
    first->hide();
    first->show();
    notesShown(first, "shown again");

    first->close();
    // Waits for both the answer and the deletion, as they need not happen in the same turn of the
    // loop.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return answer.has_value() && !first; }));
    EXPECT_EQ(answer, Choice::RemindMeLater);

    // Emptied so that the last check can tell whether the second window reported anything.
    answer.reset();
    driver->showUpdateFound(offer(), true, true, [&](Choice c) { answer = c; });
    UpdateAlertWindow *second = driver->updateAlertWindow();
    ASSERT_TRUE(second && second->isVisible());
    notesShown(second, "opened again");
    driver->dismissUpdateInstallation();
    // Taking the window down from the program is not a choice of the user, so the callback must
    // not have run.
    EXPECT_FALSE(answer.has_value());
}

TEST_F(Driver, ReleaseNotesAreShownAsWrittenAndLoadNothingElse)
{
    // A link opens in the browser; images and other resources are never read.
    TestSupport::OpenedURLs opened;
    driver->showUpdateFound(offer(QStringLiteral("<p><a href=\"https://example.com/notes\">All notes</a>"
                                                 "<img src=\"file:///etc/hostname\"></p>")),
                            true, true, [](Choice) {});
    // Belongs to the window of this offer, so it must not be used after the dismissal below.
    ReleaseNotesBrowser *notes = driver->updateAlertWindow()->releaseNotesView();
    // Asks the view directly, as its document does for an image. An invalid QVariant means that
    // nothing was loaded.
    EXPECT_FALSE(notes->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///etc/hostname"))).isValid());
    // Emitting the signal stands in for clicks on two links. Only the https address may reach the
    // list of opened ones; the file address must be dropped.
    emit notes->anchorClicked(QUrl(QStringLiteral("https://example.com/notes")));
    emit notes->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    EXPECT_EQ(opened.urls(), QStringList{QStringLiteral("https://example.com/notes")});
    driver->dismissUpdateInstallation();

    // Plain text stays plain; no notes, no notes area.
    driver->showUpdateFound(offer(QStringLiteral("Fixed: a < b & c")), true, true, [](Choice) {});
    // Read as HTML, the "<" could begin a tag and the "&" an entity, so the text has to come back
    // character for character.
    EXPECT_EQ(driver->updateAlertWindow()->releaseNotesView()->toPlainText(), QStringLiteral("Fixed: a < b & c"));
    driver->dismissUpdateInstallation();
    driver->showUpdateFound(offer(QString()), true, true, [](Choice) {});
    // isVisibleTo asks whether the view would show along with its window, so it tests the view's
    // own hidden state.
    EXPECT_FALSE(driver->updateAlertWindow()->releaseNotesView()->isVisibleTo(driver->updateAlertWindow()));
    driver->dismissUpdateInstallation();

    // Notes behind an https link are fetched; others are not.
    server.setResponse(QStringLiteral("/notes.html"), StandInServer::Answer::withBody("<p>From the server</p>", 200, "text/html"));
    struct Case {
        const char *name;
        QString link;
        QString shown;   // empty: no notes area
    };
    // The two failures differ: a missing https page keeps the notes area and says so in it, while
    // an http link is treated as if there were no notes.
    const QList<Case> cases = {
        {"https", server.url(QStringLiteral("/notes.html")).toString(), QStringLiteral("From the server")},
        {"missing", server.url(QStringLiteral("/none.html")).toString(), QStringLiteral("The release notes could not be loaded.")},
        {"http", QStringLiteral("http://127.0.0.1:9/notes.html"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without inline notes, the link is the only source the window can show.
        UpdateOffer o = offer(QString());
        o.item.releaseNotesLink = c.link;
        driver->showUpdateFound(o, true, true, [](Choice) {});
        UpdateAlertWindow *window = driver->updateAlertWindow();
        if (c.shown.isEmpty()) {
            EXPECT_FALSE(window->releaseNotesView()->isVisibleTo(window));
        } else {
            // Polled, because the fetched text replaces the view's content after showUpdateFound
            // has returned.
            EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return window->releaseNotesView()->toPlainText() == c.shown; }, 20000))
                << window->releaseNotesView()->toPlainText().toStdString();
        }
        driver->dismissUpdateInstallation();
    }
}

TEST_F(Driver, TheDelegateDecidesWhoShowsAnUpdateFoundInTheBackground)
{
    struct Case {
        const char *name;
        bool handles;
        bool immediateFocus;
    };
    // The focus flag differs between the cases so that the check on asked proves it is passed on
    // unchanged.
    for (const Case &c : {Case{"shown by the updater", true, false}, Case{"left to the program", false, true}}) {
        SCOPED_TRACE(c.name);
        // Assigned in place: the logs and the reply start afresh, while the driver's pointer to
        // the delegate stays valid.
        delegate = RecordingDelegate();
        delegate.handles = c.handles;
        std::optional<Choice> answer;
        // The false first flag marks the update as found in the background, which is what makes
        // the driver ask the delegate.
        driver->showUpdateFound(offer(), false, c.immediateFocus, [&](Choice choice) { answer = choice; });
        EXPECT_EQ(delegate.asked, QList<bool>{c.immediateFocus});
        EXPECT_EQ(delegate.told, QList<bool>{c.handles});
        if (c.handles) {
            ASSERT_NE(driver->updateAlertWindow(), nullptr);
            EXPECT_TRUE(driver->updateAlertWindow()->isVisible());
            EXPECT_EQ(delegate.windows, QList<QWidget *>{driver->updateAlertWindow()});
            driver->dismissUpdateInstallation();
        } else {
            EXPECT_EQ(driver->updateAlertWindow(), nullptr);
            // The delegate is still notified when it declined, with a null window because the
            // driver opened none.
            EXPECT_EQ(delegate.windows, QList<QWidget *>{nullptr});
            // The caller gets an answer even though no question was shown, so it is not left
            // waiting.
            EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return answer.has_value(); }));
            EXPECT_EQ(answer, Choice::Dismissed);
        }
    }
}

TEST_F(Driver, TheStatusWindowFollowsTheDownloadAndAsksBeforeItInstalls)
{
    // Both cancel callbacks raise the same count: 1 after the click, 2 after Escape, so each step
    // proves one more call.
    int cancels = 0;
    driver->showCheckingForUpdates([&] { ++cancels; });
    // Kept for the whole test: the stages from checking to installing change this one window, and
    // it goes only after the dismissal at the end.
    UpdateStatusWindow *status = driver->statusWindow();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->titleLabel()->text(), QStringLiteral("Checking for updates…"));
    QTest::mouseClick(status->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return cancels == 1; }));

    driver->showDownloadStarted([&] { ++cancels; });
    driver->showDownloadProgress(1500000, 3000000);
    EXPECT_EQ(status->titleLabel()->text(), QStringLiteral("Downloading update…"));
    // Sizes are in decimal megabytes, so 1500000 bytes read as 1.5 MB.
    EXPECT_EQ(status->detailLabel()->text(), QStringLiteral("1.5 MB of 3 MB"));
    // The bar counts in thousandths: 1500000 of 3000000 is half, hence 500 of 1000.
    EXPECT_EQ(status->progressBar()->value(), 500);
    EXPECT_EQ(status->progressBar()->maximum(), 1000);
    EXPECT_FALSE(TestSupport::isBlank(TestSupport::saveScreenshot(status, QStringLiteral("self-update-downloading"))));
    // A total of -1 means the size is unknown, so the text gives only the received amount. A
    // QProgressBar whose minimum and maximum are both 0 shows a busy indicator.
    driver->showDownloadProgress(1200000, -1);
    EXPECT_EQ(status->detailLabel()->text(), QStringLiteral("1.2 MB"));
    EXPECT_EQ(status->progressBar()->maximum(), 0);   // spinning: no total
    QTest::keyClick(status, Qt::Key_Escape);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return cancels == 2; }));

    driver->showExtractingUpdate();
    // Once unpacking starts, the download's cancel button no longer applies and is disabled.
    EXPECT_FALSE(status->cancelButton()->isEnabled());

    struct Case {
        const char *name;
        // A pointer to the getter, called on status at the click, so the table can name a button
        // without holding one.
        QPushButton *(UpdateStatusWindow::*button)() const;
        InstallChoice answer;
    };
    for (const Case &c : {Case{"Install and Relaunch", &UpdateStatusWindow::installButton, InstallChoice::InstallAndRelaunch},
                          Case{"Cancel", &UpdateStatusWindow::cancelButton, InstallChoice::Cancel}}) {
        SCOPED_TRACE(c.name);
        std::optional<InstallChoice> answer;
        // Asked twice on the same window, so the second round also shows that an answered question
        // can be put again with its buttons working.
        driver->showReadyToInstall(offer(), [&](InstallChoice choice) { answer = choice; });
        EXPECT_EQ(status->titleLabel()->text(), QStringLiteral("Ready to Install"));
        EXPECT_EQ(status->detailLabel()->text(),
                  QStringLiteral("Velkora 2.0 has been downloaded and verified. Velkora will quit and open again."));
        EXPECT_TRUE(status->installButton()->isVisible());
        if (c.answer == InstallChoice::InstallAndRelaunch)
            EXPECT_FALSE(TestSupport::isBlank(TestSupport::saveScreenshot(status, QStringLiteral("self-update-ready"))));
        QTest::mouseClick((status->*c.button)(), Qt::LeftButton);
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer, c.answer);
    }
    driver->showInstallingUpdate();
    EXPECT_EQ(status->titleLabel()->text(), QStringLiteral("Installing update…"));
    EXPECT_FALSE(status->cancelButton()->isEnabled());
    driver->dismissUpdateInstallation();
    // The window may be removed in a later turn of the loop, so its absence is awaited.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return driver->statusWindow() == nullptr; }));
}

TEST_F(Driver, UnderAScriptedPresenterTheQuestionsAreOrdinaryAlerts)
{
    // Held here as well as by the presenter setting, so the test can queue replies and read the
    // requests.
    auto scripted = std::make_shared<Platform::ScriptedAlertPresenter>();
    // The driver already exists at this point, yet the questions below become alerts, so the
    // presenter in force when a question is put is what counts.
    Platform::AlertPresenter::setCurrent(scripted);
    struct Case {
        // Buttons count from 1000 in the order of the request's list: 1001 is the second, Skip
        // This Version.
        int button;
        Choice answer;
    };
    for (const Case &c : {Case{1000, Choice::Install}, Case{1001, Choice::SkipThisVersion}, Case{1002, Choice::RemindMeLater}}) {
        SCOPED_TRACE(c.button);
        // Drops the previous round's requests, so the count of one and first() below speak of this
        // round only.
        scripted->clear();
        // The reply has to be queued before the question is put.
        scripted->enqueue(c.button);
        std::optional<Choice> answer;
        driver->showUpdateFound(offer(), true, true, [&](Choice choice) { answer = choice; });
        EXPECT_EQ(driver->updateAlertWindow(), nullptr);
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer, c.answer);
        ASSERT_EQ(scripted->requests().size(), 1);
        const Platform::AlertRequest request = scripted->requests().first();
        EXPECT_EQ(request.title, QStringLiteral("A new version of Velkora is available!"));
        EXPECT_EQ(request.message, QStringLiteral("Velkora 2.0 is now available; you have 1.0. Would you like to install it now?"));
        // An alert takes plain text, so the HTML notes arrive with their markup removed, just as
        // the window's view reads them.
        EXPECT_EQ(request.informativeText, QStringLiteral("What is new\nFaster scans & fewer alerts"));
        EXPECT_EQ(request.buttons, (QStringList{QStringLiteral("Install"), QStringLiteral("Skip This Version"), QStringLiteral("Remind Me Later")}));
    }
    struct InstallCase {
        int button;
        InstallChoice answer;
    };
    // The numbers are positions, not meanings: here 1001 is Cancel, since this request has only
    // two buttons.
    for (const InstallCase &c : {InstallCase{1000, InstallChoice::InstallAndRelaunch}, InstallCase{1001, InstallChoice::Cancel}}) {
        SCOPED_TRACE(c.button);
        scripted->clear();
        scripted->enqueue(c.button);
        std::optional<InstallChoice> answer;
        driver->showReadyToInstall(offer(), [&](InstallChoice choice) { answer = choice; });
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(scripted->requests().first().buttons, (QStringList{QStringLiteral("Install and Relaunch"), QStringLiteral("Cancel")}));
    }

    // Up to date and errors are alerts in every case.
    scripted->clear();
    // Counts both acknowledgements. No reply is queued for them, and the callbacks must still run.
    int acknowledged = 0;
    driver->showUpToDate(offer(), [&] { ++acknowledged; });
    driver->showUpdateError(QStringLiteral("The update could not be unpacked."), [&] { ++acknowledged; });
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return acknowledged == 2; }));
    ASSERT_EQ(scripted->requests().size(), 2);
    EXPECT_EQ(scripted->requests().at(0).title, QStringLiteral("You're up to date!"));
    // Quotes the installed version, 1.0, and not the 2.0 that the offer also carries.
    EXPECT_EQ(scripted->requests().at(0).message, QStringLiteral("Velkora 1.0 is the newest version."));
    EXPECT_EQ(scripted->requests().at(1).title, QStringLiteral("Update Error"));
    EXPECT_EQ(scripted->requests().at(1).message, QStringLiteral("The update could not be unpacked."));
}
