// The growing text view: its height follows the text up to its greatest height,
// its width stays the view's own, and a huge text is cut.
#include "UIHelpers/Blocks/ResizingScrollableTextViewController.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextEdit>

namespace {

// Checks how the growing text view turns a text into a preferred size. Each test gives the view a
// width with resize(), hands it a text and reads preferredContentSize(), which the tests then
// apply themselves where the view is shown or pictured. The first test holds the height against
// the font's line spacing and counts the signals; the second scrolls a long text, cuts a huge one
// and goes back to a short one.
class GrowingTextView : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    }
};

// Joined without a final newline, which would add an empty line to the measured height. A count of
// 0 gives an empty text.
QString lines(int count)
{
    QStringList list;
    for (int i = 1; i <= count; ++i) list << QStringLiteral("Line %1 of the release notes").arg(i);
    return list.join(QLatin1Char('\n'));
}

} // namespace

TEST_F(GrowingTextView, TheHeightFollowsTheTextUpToTheGreatestHeight)
{
    ResizingScrollableTextViewController controller;
    EXPECT_EQ(controller.maxHeight, 600);
    controller.resize(360, 100);
    // Taken from the document's own font, so the bounds below hold whatever font the platform
    // supplies.
    const double lineHeight = QFontMetricsF(controller.textView->document()->defaultFont()).lineSpacing();

    struct Case {
        const char *what;
        QString text;
        double least, most;   // the preferred height
    };
    // 36 is the height beyond the text, and the few points either way leave room for rounding.
    // With a line spacing of 16, three lines must ask for 81 to 87. A thousand lines go far past
    // maxHeight, so both bounds are 600.
    const Case cases[] = {
        {"no text", QString(), 36, 36 + lineHeight + 2},   // an empty line still takes its place
        {"one short line", QStringLiteral("Bug fixes."), 36 + lineHeight - 2, 36 + lineHeight + 2},
        {"three lines", lines(3), 36 + 3 * lineHeight - 3, 36 + 3 * lineHeight + 3},
        {"a thousand lines", lines(1000), 600, 600},
    };
    // Created after the resize, so it counts what the four setText() calls send: one signal each,
    // even where two texts in a row may need the same height.
    QSignalSpy asked(&controller, &ResizingScrollableTextViewController::preferredContentSizeChanged);
    for (const Case &c : cases) {
        controller.setText(c.text);
        const QSize size = controller.preferredContentSize();
        EXPECT_EQ(size.width(), 360) << c.what;
        EXPECT_GE(size.height(), c.least) << c.what;
        EXPECT_LE(size.height(), c.most) << c.what;
        EXPECT_EQ(controller.text(), c.text) << c.what;
    }
    EXPECT_EQ(asked.count(), 4);

    // A long line wraps at the view's width, so a narrower view asks for more height.
    const QString paragraph = QStringLiteral("A long sentence about what this version changes. ").repeated(12);
    controller.setText(paragraph);
    const int wide = controller.preferredContentSize().height();
    controller.resize(220, 100);
    // Set again after the resize, so that the height compared is the one asked for at the new
    // width of 220.
    controller.setText(paragraph);
    EXPECT_EQ(controller.preferredContentSize().width(), 220);
    EXPECT_GT(controller.preferredContentSize().height(), wide);
}

TEST_F(GrowingTextView, AThousandLinesScrollAndAHugeTextIsCut)
{
    ResizingScrollableTextViewController controller;
    controller.resize(360, 100);
    controller.setText(lines(1000));
    controller.resize(controller.preferredContentSize());
    controller.show();
    // The scroll range is there only once the shown view has laid out its text, hence the wait.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return controller.textView->verticalScrollBar()->maximum() > 0; }));
    EXPECT_EQ(controller.height(), 600);

    const QString huge = lines(10000);
    // Guards the premise: the 10000 lines come to 308893 characters, and a limit raised beyond
    // that would leave nothing to cut.
    ASSERT_GT(huge.size(), ResizingScrollableTextViewController::kMaximumTextLength);
    controller.setText(huge);
    const QString shown = controller.text();
    EXPECT_LT(shown.size(), huge.size());
    // The beginning is kept unchanged up to the limit and the notice follows it, so text() returns
    // what is shown and not what was passed in.
    EXPECT_TRUE(shown.startsWith(huge.left(ResizingScrollableTextViewController::kMaximumTextLength)));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Only the beginning of these release notes is shown.")));
    EXPECT_EQ(controller.preferredContentSize().height(), 600);

    // A short text after the cut one must replace it and its notice; the view is resized to the
    // new preferred size before the picture.
    controller.setText(QStringLiteral("Version 2.1\n\n- Faster start\n- Fewer crashes when printing"));
    controller.resize(controller.preferredContentSize());
    const QImage picture = TestSupport::saveScreenshot(&controller, QStringLiteral("release_notes_text"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
}
