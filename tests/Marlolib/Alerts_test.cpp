// The alert functions through the scripted presenter: codes, settings and log lines.
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/AlertPresenter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <memory>
#include <thread>

using namespace marlo;

namespace {

// These tests drive the alert functions without a window. A scripted presenter takes the place of
// the real one, so an alert call is recorded as a request and gets the answer queued beforehand.
// Each test therefore queues its answers first, makes the call, then checks the returned code, the
// stored setting, the recorded request or the log. The two tests after the fixture's do without
// the presenter: they measure how alert text wraps in a real font and skip themselves where no GUI
// application runs.
class Alerts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new presenter for each test makes its requests count from index 0 and keeps unused
        // answers of one test out of the next. The fixture holds on to its own pointer because the
        // tests queue answers and read requests through it while the alert functions reach it as
        // the current presenter.
        scripted = std::make_shared<Platform::ScriptedAlertPresenter>();
        Platform::AlertPresenter::setCurrent(scripted);
    }
    // Puts a terminal presenter in place rather than whichever one was current before SetUp, so
    // later tests of the same process start from that one.
    void TearDown() override { Platform::AlertPresenter::setCurrent(std::make_shared<Platform::TerminalAlertPresenter>()); }

    // Must run before the alert it is meant for. Buttons are numbered from 1000 in the order of
    // their titles: 1000 is the first, 1001 the second, 1002 the third.
    void answer(int button, bool ticked = false, const QString &text = {})
    {
        Platform::AlertResponse r;
        r.button = button;
        r.suppressionChecked = ticked;
        r.inputText = text;
        scripted->enqueue(r);
    }

    std::shared_ptr<Platform::ScriptedAlertPresenter> scripted;
};

} // namespace

TEST_F(Alerts, ModalAlertsAnswerTheButtonPressedAndLogTheirTexts)
{
    // Has to exist before the alert is called, since the log lines checked below are written
    // during the call.
    TestSupport::LogCapture log;
    answer(1002);
    EXPECT_EQ(alert(QStringLiteral("Title\nline"), QStringLiteral("Message"), QStringLiteral("A"), QStringLiteral("B"),
                    QStringLiteral("C")),
              1002);
    // Stops the test here if nothing was recorded, because the next line indexes the list.
    ASSERT_EQ(scripted->requests().size(), 1);
    EXPECT_EQ(scripted->requests()[0].buttons, (QStringList{"A", "B", "C"}));
    // The line break in the title is dropped, not turned into a blank: "Title\nline" is logged as
    // "Titleline", which keeps the entry on one line.
    EXPECT_TRUE(log.contains(QStringLiteral("Alert: Titleline - Message")));
    EXPECT_TRUE(log.contains(QStringLiteral("Alert: finished 1002")));

    // No titles: the single default button, answering 1000.
    EXPECT_EQ(alert(QStringLiteral("T"), QStringLiteral("M"), QString(), QString(), QString()), 1000);
    EXPECT_TRUE(scripted->requests()[1].buttons.isEmpty());

    // Key equivalents travel with their titles.
    alert_customicon(QStringLiteral("T"), QStringLiteral("M"), AlertButtonTitle(QStringLiteral("Yes"), QStringLiteral("y")),
                     AlertButtonTitle(QStringLiteral("No"), QStringLiteral("\x1b")), QString(), QImage());
    // The escape character serves as the key of "No". The third title is empty and adds no entry,
    // so two keys remain.
    EXPECT_EQ(scripted->requests()[2].keyEquivalents, (QStringList{"y", "\x1b"}));
}

TEST_F(Alerts, DontWarnAgainPrefsStoresTheBoxAndStaysSilentOnceTicked)
{
    // The key must not be set to 1 when the test begins, or the first call would already stay
    // silent and return -1.
    const QString key = QStringLiteral("TestSilentKey");
    answer(1001, false);
    EXPECT_EQ(_alert_dontwarnagain_prefs(key, QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("OK"),
                                         QStringLiteral("Cancel"), QStringLiteral("Don't ask again")),
              1001);
    EXPECT_EQ(defaultInt(key), 0);   // unticked: asks again
    ASSERT_EQ(scripted->requests().size(), 1);
    EXPECT_EQ(scripted->requests()[0].suppressionText, QStringLiteral("Don't ask again"));

    answer(1000, true);
    EXPECT_EQ(_alert_dontwarnagain_prefs(key, QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("OK"),
                                         QStringLiteral("Cancel"), QStringLiteral("Don't ask again")),
              1000);
    EXPECT_EQ(defaultInt(key), 1);
    // No answer is queued for this call: the stored 1 ends it before the presenter is asked. The
    // result -1 lies outside the button codes, so a caller can tell "not shown" from a pressed
    // button, and the request count stays at 2.
    EXPECT_EQ(_alert_dontwarnagain_prefs(key, QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("OK"),
                                         QStringLiteral("Cancel"), QStringLiteral("Don't ask again")),
              -1);
    EXPECT_EQ(scripted->requests().size(), 2);
}

TEST_F(Alerts, EverAlertsShareTheAskedSettingOfTheirIdentifier)
{
    EXPECT_EQ(alert_dontwarnagain_key(QStringLiteral("Foo")), QStringLiteral("_Foo_asked"));

    // Modal form: the box's state is stored either way.
    answer(1000, false);
    alert_dontwarnagain_ever(QStringLiteral("Foo"), QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("OK"),
                             QStringLiteral("Never again"));
    EXPECT_EQ(defaultInt(QStringLiteral("_Foo_asked")), 0);
    EXPECT_EQ(scripted->requests().size(), 1);

    // Non-modal form: an unticked box stores nothing ...
    answer(1000, false);
    alert_nonmodal_dontwarnagain_ever(QStringLiteral("Bar"), QStringLiteral("T"), QStringLiteral("M"),
                                      QStringLiteral("OK"), QStringLiteral("Never again"));
    ASSERT_EQ(scripted->requests().size(), 2);
    EXPECT_FALSE(scripted->requests()[1].modal);
    EXPECT_EQ(scripted->requests()[1].message, QStringLiteral("M\n\n"));
    // Asks for the object and not the number, because the key must be absent here, whereas the
    // modal form above stores a 0.
    EXPECT_FALSE(defaultObject(QStringLiteral("_Bar_asked")).isValid());

    // ... a ticked one silences both forms of the same identifier.
    answer(1000, true);
    alert_nonmodal_dontwarnagain_ever(QStringLiteral("Bar"), QStringLiteral("T"), QStringLiteral("M"),
                                      QStringLiteral("OK"), QStringLiteral("Never again"));
    EXPECT_EQ(defaultInt(QStringLiteral("_Bar_asked")), 1);
    alert_dontwarnagain_ever(QStringLiteral("Bar"), QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("OK"),
                             QStringLiteral("Never again"));
    alert_nonmodal_dontwarnagain_ever(QStringLiteral("Bar"), QStringLiteral("T"), QStringLiteral("M"),
                                      QStringLiteral("OK"), QStringLiteral("Never again"));
    // The three requests are Foo's, Bar's unticked one and Bar's ticked one; the last two calls
    // added none.
    EXPECT_EQ(scripted->requests().size(), 3);
}

TEST_F(Alerts, EverAlertsCalledFromAWorkerRunLaterOnTheMainThread)
{
    std::thread worker([] {
        alert_dontwarnagain_ever(QStringLiteral("FromWorker"), QStringLiteral("T"), QStringLiteral("M"),
                                 QStringLiteral("OK"), QStringLiteral("Never"));
    });
    // The join comes before the event loop runs, so the call must return without waiting for the
    // main thread. If it waited, the two threads would block each other here.
    worker.join();
    EXPECT_TRUE(scripted->requests().isEmpty());
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return scripted->requests().size() == 1; }));
}

TEST_F(Alerts, InputAlertsHandTheTextBack)
{
    answer(1001, false, QStringLiteral("typed"));
    // The old value shows two things at once: it must not appear in the secure field, and it must
    // be replaced by the typed text even though the second button, "Cancel", was pressed.
    QString result = QStringLiteral("old");
    EXPECT_EQ(_alert_input(QStringLiteral("Password?"), {"OK", "Cancel", "Help", "Extra"}, &result, true), 1001);
    EXPECT_EQ(result, QStringLiteral("typed"));
    const Platform::AlertRequest field = scripted->requests().last();
    EXPECT_TRUE(field.hasInput);
    EXPECT_TRUE(field.secureInput);
    EXPECT_TRUE(field.inputText.isEmpty());   // the field starts empty
    // Four titles went in and three are shown; "Extra" is dropped.
    EXPECT_EQ(field.buttons, (QStringList{"OK", "Cancel", "Help"}));

    // The text area shows the incoming text; the edited text comes back.
    QString text = QStringLiteral("first");
    answer(1000, false, QStringLiteral("edited"));
    EXPECT_EQ(alert_inputtext(QStringLiteral("Notes"), {"Save"}, &text), 1000);
    EXPECT_EQ(scripted->requests().last().inputText, QStringLiteral("first"));
    EXPECT_TRUE(scripted->requests().last().multilineInput);
    EXPECT_EQ(text, QStringLiteral("edited"));
}

TEST_F(Alerts, NonModalAlertsReportThroughTheirBlocks)
{
    int runs = 0;
    alert_nonmodal_customicon_block(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("OK"), QImage(),
                                    [&runs] { ++runs; });
    EXPECT_EQ(runs, 1);
    // Neither state of a box, so a block that never ran would show up as -1.
    int state = -1;
    answer(1000, true);
    alert_nonmodal_checkbox(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("OK"), QStringLiteral("Box"), 0,
                            [&state](int s) { state = s; });
    EXPECT_EQ(state, 1);
    alert_nonmodal_checkbox(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("OK"), QStringLiteral("Box"), 1,
                            [&state](int s) { state = s; });
    EXPECT_EQ(state, 1);   // the initial state stands when nobody changes it
}

TEST(AlertTextHeight, EmptyTextAndFinalLineBreaksDoNotCount)
{
    // Font metrics need a QGuiApplication; the cast gives null when only a QCoreApplication
    // exists.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    QFont font;
    font.setPointSize(11);
    EXPECT_EQ(_attributedStringHeightForWidth(QString(), font, 300), 0);
    // The height of one line in this font is the unit for the checks below, which therefore hold
    // for other fonts too. In the last one, a break at the blank alone would give just two lines,
    // so a height above 2 * one requires the run of 40 letters to be broken as well.
    const double one = _attributedStringHeightForWidth(QStringLiteral("One line"), font, 300);
    EXPECT_GT(one, 0);
    EXPECT_LT(one, 30);
    EXPECT_EQ(_attributedStringHeightForWidth(QStringLiteral("One line\n"), font, 300), one);
    EXPECT_NEAR(_attributedStringHeightForWidth(QStringLiteral("One\nTwo"), font, 300), 2 * one, 0.5);
    // Words wrap at the width.
    EXPECT_GT(_attributedStringHeightForWidth(QString(40, QLatin1Char('w')) + QStringLiteral(" x"), font, 50), 2 * one);
}

// A message breaks at white space; a path that would be broken after a slash
// moves whole to the next line when it fits one there, and only a path wider than
// a line is broken. Widths are those of the texts in the font, so that the cases
// hold whatever font the machine has.
TEST(AlertTextLayout, APathStaysWholeOnALineWhereItFits)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    QFont font;
    // A size in pixels, unlike one in points, does not depend on the screen's resolution.
    font.setPixelSize(11);
    const QFontMetricsF metrics(font);
    // The extra pixel gives room for rounding, so that a text measured this way still fits a line
    // of that width.
    const auto widthOf = [&](const char *text) { return metrics.horizontalAdvance(QString::fromUtf8(text)) + 1; };
    struct Case {
        const char *text;
        double width;
        QStringList lines;   // empty: only checked to keep every character, in order
    };
    const std::vector<Case> cases = {
        // Room up to the folder's slash: the whole path goes to the next line.
        {"installed into '/Applications/Taken.app'", widthOf("installed into '/Applications/"),
         {QStringLiteral("installed into"), QStringLiteral("'/Applications/Taken.app'")}},
        {"your '/Applications/' folder", widthOf("'/Applications/'"), {QStringLiteral("your"), QStringLiteral("'/Applications/'"), QStringLiteral("folder")}},
        // An address moves whole as well.
        {"will be installed: https://example.com/downloads/App.zip", widthOf("https://example.com/downloads/App.zip"),
         {QStringLiteral("will be installed:"), QStringLiteral("https://example.com/downloads/App.zip")}},
        // Plain words break at the blanks, and line breaks stand.
        {"one two three", widthOf("one two"), {QStringLiteral("one two"), QStringLiteral("three")}},
        {"first\n\nsecond", 300, {QStringLiteral("first"), QString(), QStringLiteral("second")}},
        // A path wider than a line is broken, nothing of it lost.
        {"in /Users/someone/Library/Application-Support/Velkora/Backups/App.app", widthOf("in /Users/someone/Library/"), {}},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const MessageTextLayout laidOut = _layOutMessageText(text, font, c.width);
        if (!c.lines.isEmpty()) {
            // Joined with a bar, the lines compare as one readable string in which the break
            // positions count: "one two|three" differs from "one|two three".
            EXPECT_EQ(laidOut.lines.join(QLatin1Char('|')).toStdString(), c.lines.join(QLatin1Char('|')).toStdString()) << c.text;
        } else {
            EXPECT_GT(laidOut.lines.size(), 1) << c.text;
            // Blanks are taken out of both sides because a line break may use one up; the other
            // characters must all remain, in their order.
            EXPECT_EQ(laidOut.lines.join(QString()).remove(QLatin1Char(' ')), QString(text).remove(QLatin1Char(' '))) << c.text;
        }
        // The layout and the height function must agree on the same text, font and width, in the
        // broken-path case as well.
        EXPECT_NEAR(laidOut.height, _attributedStringHeightForWidth(text, font, c.width), 0.01) << c.text;
    }
}
