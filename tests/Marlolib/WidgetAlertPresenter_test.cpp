// The alert functions shown by the widget presenter and answered through the Qt
// forms, as a user would.
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/MessageLabel.h"
#include "Marlolib/Mac/WidgetAlertPresenter.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/OpenPanel.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace marlo;
using TestSupport::whenModalShown;

namespace {

// Puts the widget presenter in place for each test and the terminal one back afterwards, so later
// tests in the same program do not open dialogs that wait for a click.
class WidgetAlerts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets need a QApplication; with a plain QCoreApplication the cast gives null. Skipping
        // returns from SetUp at once, so the presenter is not installed and the test body does not
        // run.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        WidgetAlertPresenter::install();
    }
    void TearDown() override
    {
        // Non-modal alerts stay open after the call that made them. The tests find their window by
        // looking for a visible alert, so one left behind could be taken for the next test's own.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<FakeAlertWindow *>(w)) w->close();
        Platform::AlertPresenter::setCurrent(std::make_shared<Platform::TerminalAlertPresenter>());
    }
};

// Chooses the path in the panel and accepts it once the panel takes it as its
// selection. Selecting a file does not change the name field while that field
// has the keyboard focus (which depends on what else the display is doing), so
// the path is then typed into it, as a user would; and the panel lists its
// folder in the background. After five seconds it accepts whatever is
// selected. `then` runs right after the panel is accepted.
void chooseInPanel(QFileDialog *panel, const QString &path, std::function<void()> then = {}, int triesLeft = 500)
{
    panel->selectFile(path);
    if (panel->selectedFiles() != QStringList{path})
        if (auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) name->setText(path);
    // The default of 500 tries with 10 ms between them makes up the five seconds.
    if (panel->selectedFiles() == QStringList{path} || triesLeft <= 0) {
        // accept is protected in QFileDialog, so it is called by name through the meta object.
        QMetaObject::invokeMethod(panel, "accept");
        if (then) then();
        return;
    }
    // The panel is the timer's context object: if it is destroyed first, the pending try is
    // dropped and the pointer is not used again.
    QTimer::singleShot(10, panel, [panel, path, then = std::move(then), triesLeft] {
        chooseInPanel(panel, path, then, triesLeft - 1);
    });
}

// Compares the whole caption as the button stores it, so a shortcut mark in it would prevent a
// match. Gives null if no button fits, and the first one found if several do.
QPushButton *buttonTitled(QWidget *window, const QString &title)
{
    for (QPushButton *b : window->findChildren<QPushButton *>())
        if (b->text() == title) return b;
    return nullptr;
}

// The assertion returns from this function only: a missing title is recorded as a failure, but the
// calling test goes on and the dialog stays unanswered.
void click(QWidget *window, const QString &title)
{
    QPushButton *b = buttonTitled(window, title);
    ASSERT_NE(b, nullptr) << title.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
}

} // namespace

TEST_F(WidgetAlerts, EachModalFormAnswersTheCodeOfTheButtonPressed)
{
    struct Case {
        const char *press;
        int code;
    };
    // The codes count up from 1000 in the order in which the titles are passed, so the third title
    // answers 1000 + 2 = 1002.
    for (const Case &c : {Case{"First", 1000}, Case{"Second", 1001}, Case{"Third", 1002}}) {
        // Set before alert is called, because alert does not return until the box is answered. The
        // callback presses the button while that call is still waiting.
        whenModalShown([&](QWidget *box) {
            EXPECT_NE(qobject_cast<QMessageBox *>(box), nullptr);
            click(box, QString::fromLatin1(c.press));
        });
        EXPECT_EQ(alert(QStringLiteral("Title"), QStringLiteral("Message"), QStringLiteral("First"),
                        QStringLiteral("Second"), QStringLiteral("Third")),
                  c.code);
    }
    // No titles: the platform's single button.
    whenModalShown([](QWidget *box) {
        auto *mb = qobject_cast<QMessageBox *>(box);
        // The button's caption is left to the platform, so it is found by its position; the size
        // check makes sure there is exactly one to take.
        ASSERT_EQ(mb->buttons().size(), 1);
        QTest::mouseClick(mb->buttons().first(), Qt::LeftButton);
    });
    EXPECT_EQ(alert(QStringLiteral("T"), QStringLiteral("M"), QString(), QString(), QString()), 1000);
}

TEST_F(WidgetAlerts, EscapeAnswersTheCancelButton)
{
    whenModalShown([](QWidget *box) { QTest::keyClick(box, Qt::Key_Escape); });
    // Cancel is the second title, so Escape has to answer 1001. An answer of 1000 would mean that
    // Escape had confirmed the deletion.
    EXPECT_EQ(alert(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("Delete"), QStringLiteral("Cancel"),
                    QString()),
              1001);
}

TEST_F(WidgetAlerts, TheCheckBoxOfDontAskAgainIsStored)
{
    const QString key = QStringLiteral("WidgetSilentKey");
    whenModalShown([](QWidget *box) {
        QCheckBox *check = qobject_cast<QMessageBox *>(box)->checkBox();
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->text(), QStringLiteral("Do not ask again"));
        // Aimed close to the left edge, where the mark and its text are. The widget can be wider
        // than its caption, and a click in its middle could then miss.
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, check->height() / 2));
        click(box, QStringLiteral("Skip"));
    });
    EXPECT_EQ(_alert_dontwarnagain_prefs(key, QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("Go"),
                                         QStringLiteral("Skip"), QStringLiteral("Do not ask again")),
              1001);
    EXPECT_EQ(defaultInt(key), 1);
    // No callback is set for this second call: the stored answer has to make it return -1 without
    // a box, or it would wait for a click that nobody makes.
    EXPECT_EQ(_alert_dontwarnagain_prefs(key, QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("Go"),
                                         QStringLiteral("Skip"), QStringLiteral("Do not ask again")),
              -1);

    whenModalShown([](QWidget *box) {
        qobject_cast<QMessageBox *>(box)->checkBox()->setChecked(true);
        click(box, QStringLiteral("OK"));
    });
    alert_dontwarnagain_ever(QStringLiteral("WidgetEver"), QStringLiteral("T"), QStringLiteral("M"),
                             QStringLiteral("OK"), QStringLiteral("Never"));
    // The key is wrapped before it is stored: WidgetEver is found again as _WidgetEver_asked.
    EXPECT_EQ(defaultInt(QStringLiteral("_WidgetEver_asked")), 1);
}

TEST_F(WidgetAlerts, TheTextFieldAndTheTextAreaHandBackWhatWasTyped)
{
    whenModalShown([](QWidget *dialog) {
        QLineEdit *field = dialog->findChild<QLineEdit *>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_EQ(field->size(), QSize(310, 24));
        QTest::keyClicks(field, QStringLiteral("s3cret"));
        click(dialog, QStringLiteral("Cancel"));
    });
    QString secret;
    // The last argument asks for the hidden password field. The typed text is handed back even
    // though Cancel was pressed, so a caller has to look at the code before it uses the text.
    EXPECT_EQ(_alert_input(QStringLiteral("Password"), {"OK", "Cancel"}, &secret, true), 1001);
    EXPECT_EQ(secret, QStringLiteral("s3cret"));

    whenModalShown([](QWidget *dialog) {
        QPlainTextEdit *area = dialog->findChild<QPlainTextEdit *>();
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->toPlainText(), QStringLiteral("before"));
        // With everything selected, typing replaces the old text. Otherwise both words would end
        // up in the result.
        area->selectAll();
        QTest::keyClicks(area, QStringLiteral("after"));
        click(dialog, QStringLiteral("Save"));
    });
    // Works in both directions: it fills the area when the dialog opens and is overwritten with
    // what was typed.
    QString text = QStringLiteral("before");
    EXPECT_EQ(alert_inputtext(QStringLiteral("Notes"), {"Save", "Cancel"}, &text), 1000);
    EXPECT_EQ(text, QStringLiteral("after"));
}

TEST_F(WidgetAlerts, NonModalAlertsHaveTheirSizeAndCloseOnTheirButton)
{
    bool ran = false;
    alert_nonmodal_customicon_block(QStringLiteral("Update failed"), QStringLiteral("One line."), QStringLiteral("OK"),
                                    QImage(), [&ran] { ran = true; });
    FakeAlertWindow *plain = nullptr;
    // The call hands back no window, so it is searched for among the top-level ones. The
    // visibility test passes over alerts that were closed but still exist.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *a = qobject_cast<FakeAlertWindow *>(w); a && a->isVisible()) plain = a;
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->size(), QSize(420, 130));
    // The button keeps 12 below it and 15 to its right: its top is at 130 - 12 - 30 = 88, and 420
    // - 315 - 90 leaves 15.
    EXPECT_EQ(plain->button()->geometry(), QRect(315, 130 - 12 - 30, 90, 30));
    EXPECT_FALSE(ran);   // returns at once
    QTest::mouseClick(plain->button(), Qt::LeftButton);
    // Checked without a wait, so the block has to run and the window has to disappear as part of
    // the click itself.
    EXPECT_TRUE(ran);
    EXPECT_FALSE(plain->isVisible());

    // Neither of the two states, so a callback that was not called can be told from one that
    // reports 0.
    int state = -1;
    alert_nonmodal_checkbox(QStringLiteral("Tip"), QStringLiteral("One line."), QStringLiteral("OK"),
                            QStringLiteral("Do not show again"), 0, [&state](int s) { state = s; });
    FakeAlertWindow *boxed = nullptr;
    // The added test for a check box keeps an alert without one, like the first window of this
    // test, from being picked.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *a = qobject_cast<FakeAlertWindow *>(w); a && a->isVisible() && a->checkbox()) boxed = a;
    ASSERT_NE(boxed, nullptr);
    // The check box adds 40 to the height of an otherwise equal one-line alert: 130 becomes 170.
    EXPECT_EQ(boxed->size(), QSize(420, 170));
    // The alert was opened with state 0, so the 1 reported at the end can only come from this
    // tick.
    boxed->checkbox()->setChecked(true);
    QTest::keyClick(boxed, Qt::Key_Return);   // Return presses the button
    EXPECT_EQ(state, 1);
    EXPECT_FALSE(boxed->isVisible());
}

// A screen reader announces a non-modal alert as an alert, by its title, and
// reads its message with it.
TEST_F(WidgetAlerts, NonModalAlertsAreAnnouncedAsAlerts)
{
    alert_nonmodal(QStringLiteral("Faulty User-Agent Detected"), QStringLiteral("Something in your network damages it."),
                   QStringLiteral("OK"));
    FakeAlertWindow *shown = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *a = qobject_cast<FakeAlertWindow *>(w); a && a->isVisible()) shown = a;
    ASSERT_NE(shown, nullptr);
    // This is the object that assistive tools read, so the checks apply to the role and texts the
    // window exposes and not to the labels drawn in it.
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(shown);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::AlertMessage);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Faulty User-Agent Detected"));
    EXPECT_EQ(window->text(QAccessible::Description), QStringLiteral("Something in your network damages it."));
}

TEST_F(WidgetAlerts, ALongMessageMakesTheNonModalAlertTaller)
{
    // Thirty line breaks are each replaced by "line" and a break, which gives thirty short lines.
    // Only the height may follow them, from the 130 of a one-line alert to above 300; the width
    // stays at 420.
    alert_nonmodal(QStringLiteral("T"), QString(30, QLatin1Char('\n')).replace(QLatin1Char('\n'), QStringLiteral("line\n")),
                   QStringLiteral("OK"));
    FakeAlertWindow *tall = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *a = qobject_cast<FakeAlertWindow *>(w); a && a->isVisible()) tall = a;
    ASSERT_NE(tall, nullptr);
    EXPECT_EQ(tall->width(), 420);
    EXPECT_GT(tall->height(), 300);
}

// A message box shows its title and message in the alert's column of 300 points,
// as a Mac alert does: a message with paths in it is as wide as that column, each
// path whole on a line of its own choosing, and every line is shown. The box's own
// texts stay as they were set, and a screen reader reads the message as written.
TEST_F(WidgetAlerts, AMessageBoxLaysOutItsTextsInTheAlertsColumn)
{
    const QString message = QStringLiteral("The app 'Example Editor' could not be installed into your '/Applications/' folder because "
                                           "there is already an app at the target path: '/Applications/Example Editor.app'");
    // Paths that hold a blank break there only.
    const QStringList wholeOnALine = {QStringLiteral("'/Applications/'"), QStringLiteral("'/Applications/Example"),
                                      QStringLiteral("Editor.app'")};
    // The checks sit inside the callback. Without this flag, an alert that answered 1000 without
    // showing a box would pass with none of them made.
    bool shown = false;
    whenModalShown([&](QWidget *box) {
        shown = true;
        auto *messageBox = qobject_cast<QMessageBox *>(box);
        ASSERT_NE(messageBox, nullptr);
        EXPECT_EQ(messageBox->text(), QStringLiteral("Installation Failed"));
        EXPECT_EQ(messageBox->informativeText(), message);
        // The labels the user sees have the names of the message box's own labels with "_shown"
        // added. The box's own informative label still exists, but has to be hidden, or the
        // message would appear twice.
        auto *title = box->findChild<MessageLabel *>(QStringLiteral("qt_msgbox_label_shown"));
        auto *text = box->findChild<MessageLabel *>(QStringLiteral("qt_msgbox_informativelabel_shown"));
        ASSERT_NE(title, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isVisible());
        EXPECT_FALSE(box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))->isVisible());
        EXPECT_EQ(title->width(), WidgetAlertPresenter::kTextWidth);
        EXPECT_EQ(text->width(), WidgetAlertPresenter::kTextWidth);
        EXPECT_GE(box->width(), WidgetAlertPresenter::kTextWidth + 64);
        // A title that fits the column must stay on one line, and the list comparison also rules
        // out an extra empty line.
        EXPECT_EQ(title->shownLines(), QStringList{QStringLiteral("Installation Failed")});
        const QStringList lines = text->shownLines();
        EXPECT_GE(lines.size(), 3) << lines.join(QLatin1Char('|')).toStdString();
        // A path broken across two lines would be found in neither, so finding each piece inside a
        // single line proves that it was kept whole.
        for (const QString &path : wholeOnALine)
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(path); }))
                << path.toStdString() << " in " << lines.join(QLatin1Char('|')).toStdString();
        // A slash at the end of a line would mean a break inside a path, as in "'/Applications/"
        // followed by "Example" on the next line. The folder's own path ends in a quote mark, so
        // it does not trip this check.
        for (const QString &line : lines) EXPECT_FALSE(line.endsWith(QLatin1Char('/'))) << line.toStdString();
        // Every line inside the label, the label inside the box.
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        EXPECT_TRUE(box->rect().contains(text->geometry())) << text->geometry().bottom() << " " << box->height();
        EXPECT_TRUE(TestSupport::readAloud(box).contains(message));
        EXPECT_FALSE(TestSupport::isBlank(TestSupport::saveScreenshot(box, QStringLiteral("alert-modal-paths"))));
        // Has to come last, because the click ends the box whose labels are examined above.
        click(box, QStringLiteral("D'Oh"));
    });
    EXPECT_EQ(alert(QStringLiteral("Installation Failed"), message, QStringLiteral("D'Oh"), QString(), QString()), 1000);
    EXPECT_TRUE(shown);
}

// With VELKORA_SCREENSHOT_DIR set, saves pictures of the alerts for a look by eye.
TEST_F(WidgetAlerts, Screenshots)
{
    const QString dir = qEnvironmentVariable("VELKORA_SCREENSHOT_DIR");
    // Without the variable the test is skipped, so an ordinary run writes no picture files.
    if (dir.isEmpty()) GTEST_SKIP() << "set VELKORA_SCREENSHOT_DIR to save screenshots";
    QImage icon(128, 128, QImage::Format_ARGB32);
    icon.fill(QColor(40, 110, 200));
    // The picture is tied to the name AppIcon but passed to neither alert below; the modal one is
    // even given an empty image.
    setImageName(icon, QStringLiteral("AppIcon"));
    alert_nonmodal_checkbox(QStringLiteral("Velkora could not update Example"),
                            QStringLiteral("The download could not be verified: its checksum does not match the one the "
                                           "vendor published.\n\nPlease try again later."),
                            QStringLiteral("OK"), QStringLiteral("Do not show this again"), 0, {});
    // The alert is still open because the call did not wait for an answer; TearDown closes it
    // later.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *a = qobject_cast<FakeAlertWindow *>(w); a && a->isVisible())
            a->grab().save(dir + QStringLiteral("/alert-nonmodal.png"));
    whenModalShown([dir](QWidget *box) {
        // Gives the box a moment to be laid out and drawn before its picture is taken.
        TestSupport::runEventLoopFor(200);
        box->grab().save(dir + QStringLiteral("/alert-modal.png"));
        click(box, QStringLiteral("Continue"));
    });
    alert_customicon(QStringLiteral("Error"), QStringLiteral("The configuration file could not be loaded.\n\nYou can contact our support."),
                     QStringLiteral("Send to support"), QStringLiteral("Continue"), QString(), QImage());
}

// The panel that takes only applications opens a plain folder that is chosen
// and hands back the application bundle chosen in it.
TEST_F(WidgetAlerts, TheApplicationPanelOpensFoldersAndTakesABundle)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString plain = root.filePath(QStringLiteral("Utilities"));
    const QString app = plain + QStringLiteral("/Tool.app");
    // A bundle is itself a folder, so the panel has to tell Tool.app from Utilities by more than
    // being a directory. The inner Contents folder makes mkpath create all three levels at once.
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/Contents")));
    QString secondStart;
    whenModalShown([&](QWidget *first) {
        auto *panel = qobject_cast<QFileDialog *>(first);
        ASSERT_TRUE(panel);
        // Accepting a plain folder leads to a second panel. The callback for it is set right after
        // the first is accepted, so it is ready when that panel appears.
        chooseInPanel(panel, plain, [&] {
            whenModalShown([&](QWidget *second) {
                auto *next = qobject_cast<QFileDialog *>(second);
                ASSERT_TRUE(next);
                // Noted before anything is chosen in the second panel, so it shows where the panel
                // opened by itself.
                secondStart = QDir(next->directory()).absolutePath();
                chooseInPanel(next, app);
            });
        });
    });
    Platform::OpenPanelRequest request;
    request.directory = root.path();
    // A plain folder may not be the answer, yet the panel still has to let one be accepted so that
    // it can be opened.
    request.canChooseDirectories = false;
    request.canChooseFiles = true;
    request.applicationsOnly = true;
    // Does not return until the bundle is chosen in the second panel, so both callbacks have to be
    // arranged beforehand.
    EXPECT_EQ(Platform::OpenPanel::runModal(request), app);
    EXPECT_EQ(secondStart, plain);

    // What the panel takes, by the request.
    Platform::OpenPanelRequest folders;
    // A request left at its defaults takes a plain folder, while the application request refuses
    // the very same path.
    EXPECT_TRUE(Platform::openPanelTakes(folders, plain));
    EXPECT_FALSE(Platform::openPanelTakes(request, plain));
    EXPECT_TRUE(Platform::openPanelTakes(request, app));
    // The ending .app is not enough: a bundle that does not exist on disk is refused.
    EXPECT_FALSE(Platform::openPanelTakes(request, root.filePath(QStringLiteral("Missing.app"))));
}
