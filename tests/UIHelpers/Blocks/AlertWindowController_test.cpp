// The custom alert window answered as a user answers it, through the presenter
// the process uses for alerts, and pictured; the help bubble of the progress sheet.
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/WidgetAlertPresenter.h"
#include "Platform/AlertPresenter.h"
#include "UIHelpers/Blocks/AlertWindowController.h"
#include "UIHelpers/Blocks/UpdateProgressHelpView.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

using TestSupport::whenModalShown;

namespace {

// Checks the alert window both as a window of its own and as a question handed to another
// presenter, by the code that runModal() returns. The current presenter belongs to the whole
// process and decides which of the two ways is taken, so the fixture installs the widget one
// before a test and puts the terminal one back afterwards. Tests that answer the real window
// register a callback before runModal() blocks. The others look at geometry, colours and pictures
// without a modal loop, and the last one measures the help bubble before drawing it.
class CustomAlert : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cast gives null for a plain QCoreApplication too, which cannot carry widgets. The
        // skip returns from SetUp(), so install() is not reached then.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        WidgetAlertPresenter::install();
    }
    // Google Test calls this after a skipped SetUp() as well. It also drops a scripted presenter
    // that a test has set.
    void TearDown() override
    {
        Platform::AlertPresenter::setCurrent(std::make_shared<Platform::TerminalAlertPresenter>());
    }
};

} // namespace

TEST_F(CustomAlert, ContinueAnswersOneEverythingElseRefuses)
{
    struct Case {
        const char *how;
        std::function<void(AlertWindowController *)> answer;
        int code;
    };
    // Return is sent to the window, not to a button, so its 0 comes from Cancel having the focus.
    // Closing the window is told apart by name: it expects kModalResponseStop.
    const Case cases[] = {
        {"Continue", [](AlertWindowController *w) { QTest::mouseClick(w->continueButton(), Qt::LeftButton); }, 1},
        {"Cancel", [](AlertWindowController *w) { QTest::mouseClick(w->cancelButton(), Qt::LeftButton); }, 0},
        {"Return (Cancel has the focus)", [](AlertWindowController *w) { QTest::keyClick(w, Qt::Key_Return); }, 0},
        {"Escape", [](AlertWindowController *w) { QTest::keyClick(w, Qt::Key_Escape); }, 0},
        {"close button", [](AlertWindowController *w) { w->close(); }, AlertWindowController::kModalResponseStop},
    };
    for (const Case &c : cases) {
        AlertWindowController alert;
        alert.warningMessage()->setPlainText(QStringLiteral("Version 3 needs a new licence."));
        // Registered first, because runModal() does not return until the window is answered; the
        // callback runs while it waits.
        whenModalShown([&](QWidget *window) {
            // The modal window must be the alert itself, not a box that a presenter made from it.
            EXPECT_EQ(window, &alert);
            // Cancel has the focus once the window is active.
            EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return QApplication::focusWidget() == alert.cancelButton(); }))
                << c.how;
            c.answer(&alert);
        });
        EXPECT_EQ(alert.runModal(), c.code) << c.how;
        EXPECT_FALSE(alert.isVisible()) << c.how;
    }
}

// Under another presenter (the scripted one of tests, the terminal one) the
// question goes to it as an alert: Cancel first, Continue second.
TEST_F(CustomAlert, OtherPresentersGetTheQuestionAsAnAlert)
{
    // Shared with the presenter slot, so the test can still queue answers and read the requests
    // after handing it over.
    auto scripted = std::make_shared<Platform::ScriptedAlertPresenter>();
    Platform::AlertPresenter::setCurrent(scripted);
    struct Case {
        int button;
        int code;
    };
    // Buttons are numbered from 1000 in their order: 1000 is Cancel and gives 0, 1001 is Continue
    // and gives 1. An aborted alert gives the same code as closing the window.
    for (const Case &c : {Case{1001, 1}, Case{1000, 0}, Case{Platform::AlertPresenter::kAlertAbortedResponse,
                                                              AlertWindowController::kModalResponseStop}}) {
        AlertWindowController alert;
        alert.warningMessage()->setPlainText(QStringLiteral("Read the vendor's note first."));
        // Queued before runModal(), which finds its answer waiting instead of a user.
        scripted->enqueue(c.button);
        EXPECT_EQ(alert.runModal(), c.code) << c.button;
    }
    AlertWindowController collapsed;
    collapsed.warningMessage()->setPlainText(QStringLiteral("not shown"));
    // The text is set and then collapsed, so the request must leave it out: requests[3] has an
    // empty informative text.
    collapsed.collapseWarningText();
    EXPECT_EQ(collapsed.runModal(), 0);   // nothing queued: the first button, Cancel
    const QList<Platform::AlertRequest> requests = scripted->requests();
    // Three from the loop and the collapsed one. It is an ASSERT because the lines below index up
    // to 3.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Continue")}));
    EXPECT_EQ(requests[0].message, AlertWindowController::messageText());
    EXPECT_EQ(requests[0].informativeText, QStringLiteral("Read the vendor's note first."));
    EXPECT_EQ(requests[3].informativeText, QString());
}

TEST_F(CustomAlert, WithoutTeamTextTheWindowIsLower)
{
    AlertWindowController alert;
    alert.move(120, 80);
    alert.show();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return alert.isVisible(); }));
    // Taken once the window is visible, so that placing it on the screen does not count as a
    // change made by collapsing.
    const QRect before = alert.geometry();
    alert.collapseWarningText();
    EXPECT_TRUE(alert.warningMessageView()->isHidden());
    EXPECT_TRUE(alert.teamInfoLabelText()->isHidden());
    // The height comes off at the bottom: the top left corner and the width stay.
    EXPECT_EQ(alert.geometry().topLeft(), before.topLeft());
    EXPECT_EQ(alert.width(), before.width());
    EXPECT_EQ(alert.height(), before.height() - AlertWindowController::kCollapsedHeightChange);
    // The buttons stay inside the lower window.
    EXPECT_LE(alert.continueButton()->geometry().bottom(), alert.height());
    alert.close();
}

TEST_F(CustomAlert, WarningTextIsWhiteInTheDarkAndBlackInTheLight)
{
    {
        // The palette is set before the alert is built, and the inner block ends it before the
        // light one begins, so the two never overlap.
        TestSupport::ScopedPalette dark(TestSupport::ScopedPalette::Dark);
        AlertWindowController alert;
        EXPECT_EQ(alert.warningMessage()->palette().color(QPalette::Text), QColor(Qt::white));
        alert.warningMessage()->setPlainText(QStringLiteral("Version 3 of this app is a paid upgrade."));
        const QImage picture = TestSupport::saveScreenshot(&alert, QStringLiteral("custom_alert_window_dark"));
        EXPECT_FALSE(TestSupport::isBlank(picture));
        alert.close();
    }
    TestSupport::ScopedPalette light(TestSupport::ScopedPalette::Light);
    AlertWindowController alert;
    EXPECT_EQ(alert.warningMessage()->palette().color(QPalette::Text), QColor(Qt::black));
}

TEST_F(CustomAlert, CustomAlertWindowPicture)
{
    TestSupport::ScopedPalette light(TestSupport::ScopedPalette::Light);
    // An application icon for the picture (the test program has none).
    QImage icon(128, 128, QImage::Format_ARGB32);
    icon.fill(QColor(70, 130, 210));
    marlo::setImageName(icon, QStringLiteral("AppIcon"));
    AlertWindowController alert;
    // The window has to be built between the two calls to find the icon. The null image then takes
    // its place under that name, so later windows do not get it.
    marlo::setImageName(QImage(), QStringLiteral("AppIcon"));
    alert.warningMessage()->setPlainText(QStringLiteral(
        "Version 3 of this app is a paid upgrade for owners of version 2 bought before March.\n\n"
        "Also, note that you have this app installed multiple times:\n"
        "/Applications/Tessera.app (v: '2.4.1')\n/Users/demo/Applications/Tessera.app (v: '2.3')"));
    const QImage picture = TestSupport::saveScreenshot(&alert, QStringLiteral("custom_alert_window"));
    ASSERT_FALSE(picture.isNull());
    // The picture is counted in device pixels; at a ratio of 2 it is twice as wide and high as the
    // window.
    EXPECT_EQ(picture.size() / picture.devicePixelRatio(),
              QSize(AlertWindowController::kWidth, AlertWindowController::kHeight));
    EXPECT_FALSE(TestSupport::isBlank(picture));
    alert.close();
}

// The note wraps within 194 points and sits in the middle of the 45-point band
// above the pointer.
TEST_F(CustomAlert, HelpBubbleCentresItsNoteAboveThePointer)
{
    const QFont font = UpdateProgressHelpView::textFont();
    const double h = UpdateProgressHelpView::measuredTextHeight(font);
    // A single line would measure about one font height and two lines about two, so 1.5 separates
    // them whatever the font.
    EXPECT_GT(h, QFontMetricsF(font).height() * 1.5);   // more than one line: it wraps
    EXPECT_LE(h, 45.0);
    const QRectF text = UpdateProgressHelpView::textRect(h);
    const QRectF band = UpdateProgressHelpView::textBand();
    EXPECT_EQ(text.width(), 194);
    EXPECT_EQ(band, QRectF(6, 6, 194, 45));
    // The band runs from 6 to 51, so its middle is 28.5 and the note's middle is expected at 28,
    // half a point higher.
    EXPECT_NEAR(text.center().y(), band.center().y() - 0.5, 1e-9);

    TestSupport::ScopedPalette light(TestSupport::ScopedPalette::Light);
    QWidget sheet;
    sheet.resize(260, 110);
    // The sheet owns the bubble and deletes it. At 20, 20 the bubble ends at 226, 86, inside the
    // 260 by 110 sheet, so the picture shows it whole.
    auto *bubble = new UpdateProgressHelpView(&sheet);
    bubble->move(20, 20);
    const QImage picture = TestSupport::saveScreenshot(&sheet, QStringLiteral("update_progress_help"));
    ASSERT_FALSE(picture.isNull());
    // The width is the 194 of the note with 6 on each side. The band ends at 51, which leaves 15
    // of the 66 below it.
    EXPECT_EQ(bubble->size(), QSize(206, 66));
    EXPECT_FALSE(TestSupport::isBlank(picture));
}
