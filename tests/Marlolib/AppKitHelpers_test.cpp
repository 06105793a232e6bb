#include "Marlolib/Mac/AppKitHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <thread>

using namespace marlo;

namespace {

// Holds no state and serves only as a gate. A test that creates a widget, or a QAction whose
// triggering matters, belongs under this fixture with TEST_F; a QWidget made without a
// QApplication aborts the whole test program.
class AppKitHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cast gives null both when no application object exists and when it is a plain
        // QCoreApplication. A skip in SetUp also keeps the test body from running.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    }
};

} // namespace

TEST_F(AppKitHelpers, ResizedImageFillsTheNewSizeAndRefusesAnInvalidImage)
{
    QImage source(10, 20, QImage::Format_ARGB32);
    source.fill(Qt::red);
    const QImage resized = resizedImage(source, QSize(40, 30));
    EXPECT_EQ(resized.size(), QSize(40, 30));
    // This is the last pixel of the 40 by 30 result. The source is taller than wide and the target
    // wider than tall, so a resize that kept the proportions would leave this corner unpainted.
    EXPECT_EQ(QColor(resized.pixel(39, 29)), QColor(Qt::red));

    // The capture has to exist before the refused call, since that call writes the message looked
    // for below.
    TestSupport::LogCapture log;
    EXPECT_TRUE(resizedImage(QImage(), QSize(4, 4)).isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Image To Resize is Invalid")));
}

// A frame is moved into the room where it reaches beyond an edge, by no more than
// it does, and shrunk where it is larger; the room need not start at the origin
// (a panel along the top).
TEST(FittedFrame, MovesAndShrinksAFrameIntoTheRoom)
{
    // QRect counts its last pixel as inside, so right is x + width - 1. A frame 800 wide at x 480
    // ends at 1279 and still fits; at 481 it ends at 1280 and is moved back by one. Likewise 424 +
    // 600 - 1 gives 1023, the last row of the room.
    const QRect room(0, 24, 1280, 1000);   // x 0 to 1279, y 24 to 1023
    const struct {
        const char *what;
        QRect frame;
        QRect fitted;
    } cases[] = {
        {"inside", QRect(100, 100, 800, 600), QRect(100, 100, 800, 600)},
        {"touching the right and bottom edges", QRect(480, 424, 800, 600), QRect(480, 424, 800, 600)},
        {"one beyond the right edge", QRect(481, 100, 800, 600), QRect(480, 100, 800, 600)},
        {"one beyond the bottom edge", QRect(100, 425, 800, 600), QRect(100, 424, 800, 600)},
        {"above the room's top", QRect(100, 0, 800, 600), QRect(100, 24, 800, 600)},
        {"left of the screen", QRect(-900, 100, 800, 600), QRect(0, 100, 800, 600)},
        {"on a screen to the right", QRect(2000, 100, 800, 600), QRect(480, 100, 800, 600)},
        {"as large as the room", QRect(0, 24, 1280, 1000), QRect(0, 24, 1280, 1000)},
        {"one wider than the room", QRect(0, 24, 1281, 1000), QRect(0, 24, 1280, 1000)},
        {"larger and beyond", QRect(300, 300, 1500, 1059), QRect(0, 24, 1280, 1000)},
    };
    for (const auto &c : cases) EXPECT_EQ(fittedFrame(c.frame, room), c.fitted) << c.what;
    EXPECT_EQ(fittedFrame(QRect(5000, 5000, 10, 10), QRect()), QRect(5000, 5000, 10, 10));   // no room known: as it is
}

// A window that sizes itself is no larger than its screen, its minimum size
// included; one that fits keeps its size and the minimum its layout gives it.
TEST_F(AppKitHelpers, AWindowFitsItsScreenAndItsMinimumGivesWay)
{
    QWidget big;
    const QSize room = screenRoom(&big).size();
    // With an empty room the size comparisons below would prove nothing, so the test stops here.
    ASSERT_FALSE(room.isEmpty());
    // A widget cannot be resized below its minimum size. With the minimum 50 by 40 over the room,
    // the window can only reach the room's size if fitToScreen lowers the minimum too.
    big.setMinimumSize(room + QSize(50, 40));
    big.resize(room + QSize(200, 100));
    fitToScreen(&big);
    EXPECT_EQ(big.size(), room);
    EXPECT_EQ(big.minimumSize(), room);

    QDialog small;
    auto *layout = new QVBoxLayout(&small);
    layout->addWidget(new QPushButton(QStringLiteral("Close")));
    small.resize(300, 200);
    fitToScreen(&small);
    EXPECT_EQ(small.size(), QSize(300, 200));
    EXPECT_EQ(small.minimumSize(), layout->totalMinimumSize());

    // Shown, it stays within the room when a part it shows later is wider.
    small.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&small));
    const QRect area = screenRoom(&small);
    auto *wide = new QLabel(QStringLiteral("wide"));
    // The layout now asks for 100 pixels more than the room has. fitToScreen is not called again,
    // so its one call above must keep holding the dialog to the room.
    wide->setMinimumWidth(area.width() + 100);
    layout->addWidget(wide);
    // Qt shows and lays out a widget added to a visible window through posted events. Until the
    // label is visible and has a width, the dialog's geometry says nothing about the new minimum.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return wide->isVisible() && wide->width() > 0; }));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return area.contains(small.geometry()); }, 5000))
        << small.width() << " x " << small.height() << " at " << small.x() << ", " << small.y();
}

TEST_F(AppKitHelpers, ViewSearchesGoDepthFirstInOrder)
{
    QWidget root;
    // The tree is root with first and secondButton, and first with deepButton and label. A
    // breadth-first search would meet secondButton before deepButton and label, so the
    // expectations below tell the two orders apart.
    auto *first = new QWidget(&root);
    auto *deepButton = new QPushButton(first);
    auto *label = new QLabel(first);
    auto *secondButton = new QPushButton(&root);
    setTag(label, 7);
    // Two widgets share tag 7 on purpose: the search has to answer with the one it meets first,
    // the label.
    setTag(secondButton, 7);

    EXPECT_EQ(viewWithClass<QPushButton>(&root), deepButton);
    EXPECT_EQ(viewWithClass<QAbstractButton>(&root), deepButton);   // subclasses count
    EXPECT_EQ(viewWithClass<QTabWidget>(&root), nullptr);
    // A view of the class answers itself even when a subview matches too.
    QPushButton outer;
    new QPushButton(&outer);
    EXPECT_EQ(viewWithClass<QPushButton>(&outer), &outer);

    EXPECT_EQ(allSubviews(&root), (QList<QWidget *>{&root, first, deepButton, label, secondButton}));
    QWidget alone;
    EXPECT_EQ(allSubviews(&alone), QList<QWidget *>{&alone});

    EXPECT_EQ(assertedViewWithTag(&root, 7), label);
    EXPECT_EQ(assertedViewWithTag(&root, 8), nullptr);

    QTabWidget tabs;
    tabs.addTab(new QWidget, QStringLiteral("a"));
    tabs.addTab(new QWidget, QStringLiteral("b"));
    // The first page added becomes current by itself, so index 1 is chosen to differ from that
    // default.
    tabs.setCurrentIndex(1);
    EXPECT_EQ(selectedTabViewIndex(&tabs), 1);
}

TEST_F(AppKitHelpers, OnlyTheLatestActionBlockRuns)
{
    QPushButton button;
    QStringList ran;
    setActionBlock(&button, [&ran](QObject *) { ran << QStringLiteral("first"); });
    QObject *seen = nullptr;
    // Setting a block replaces the one before it. Were the blocks added up instead, the click
    // would leave "first" and "second" in the list.
    setActionBlock(&button, [&ran, &seen](QObject *sender) {
        ran << QStringLiteral("second");
        seen = sender;
    });
    // click() emits its signal directly, so the block has run when it returns and no event loop is
    // needed.
    button.click();
    EXPECT_EQ(ran, QStringList{QStringLiteral("second")});
    EXPECT_EQ(seen, &button);
    EXPECT_TRUE(bool(actionBlock(&button)));
    // Asking a null object for its block is allowed and gives an empty function.
    EXPECT_FALSE(bool(actionBlock(nullptr)));

    QAction item(QStringLiteral("Item"));
    int triggered = 0;
    setActionBlock(&item, [&triggered](QObject *) { ++triggered; });
    item.trigger();
    EXPECT_EQ(triggered, 1);
}

TEST_F(AppKitHelpers, FittingTextLowersTheFontUntilTheTextFits)
{
    QLabel field(QStringLiteral("A rather long text for a narrow field"));
    QFont font = field.font();
    font.setPointSize(20);
    field.setFont(font);
    field.resize(120, 30);
    adjustFontSize(&field);
    EXPECT_LT(field.font().pointSize(), 20);
    // Together with the check one point larger, this pins the result to the largest whole point
    // size that fits the 120 pixels. A font that was merely small enough would fail the second
    // check.
    EXPECT_LE(QFontMetricsF(field.font()).horizontalAdvance(field.text()), 120);
    // One point larger would not fit.
    QFont larger = field.font();
    larger.setPointSize(field.font().pointSize() + 1);
    EXPECT_GT(QFontMetricsF(larger).horizontalAdvance(field.text()), 120);

    // Text that never fits ends at one point.
    QLineEdit tiny(QString(200, QLatin1Char('W')));
    // 200 wide letters do not fit 5 pixels at any size, so the search needs a floor. One point is
    // the smallest size a QFont takes, as setPointSize refuses zero and below.
    tiny.resize(5, 20);
    adjustFontSize(&tiny);
    EXPECT_EQ(tiny.font().pointSize(), 1);
}

namespace {
// Before every block the main queue runs, notes what the counted sheet shows.
class SheetRecorder : public QObject {
public:
    explicit SheetRecorder(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }
    ~SheetRecorder() override { qApp->removeEventFilter(this); }
    QStringList seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter on the application object is shown the events of other objects too, hence the
        // check of the receiver.
        if (watched == qApp && event->type() == QEvent::MetaCall) {
            auto *detail = qobject_cast<QLabel *>(progressSheetPart(m_window, XQCountedProgressDetailInfo));
            auto *bar = qobject_cast<QProgressBar *>(progressSheetPart(m_window, XQCountedProgressIndicator));
            // Both parts are null before the sheet is built and after it is gone, so nothing is
            // noted then.
            if (detail && bar) {
                const QString state = QStringLiteral("%1:%2").arg(bar->value()).arg(detail->text());
                // Unrelated queued calls may arrive between two steps; noting only changes keeps
                // them from adding duplicates.
                if (seen.isEmpty() || seen.last() != state) seen << state;
            }
        }
        // Returning true would swallow the event, and the queued block would never run.
        return false;
    }

private:
    QWidget *m_window;
};
} // namespace

TEST_F(AppKitHelpers, ProgressSheetFromAWorkerShowsItsStepsInOrder)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    SheetRecorder recorder(&window);
    std::thread worker([&window] {
        beginCountedProgress(&window, QStringLiteral("Updating"));
        for (int i = 1; i <= 5; ++i)
            setCountedProgress(&window, i * 20, QStringLiteral("Step %1").arg(i));
        endCountedProgress(&window);
    });
    // The main thread is blocked here, so a progress call that waited for it would hang the test.
    worker.join();   // every call returned at once; the work waits on the main queue
    EXPECT_EQ(progressSheetPart(&window, XQCountedProgressSheet), nullptr);
    // Six states are the empty start "0:" and five steps, with i * 20 giving 20 to 100.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return recorder.seen.size() == 6; }));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return progressSheetPart(&window, XQCountedProgressSheet) == nullptr; }));
    EXPECT_EQ(recorder.seen, (QStringList{"0:", "20:Step 1", "40:Step 2", "60:Step 3", "80:Step 4", "100:Step 5"}));
}

TEST_F(AppKitHelpers, ProgressSheetPartsAreKeptWhileTheSheetShows)
{
    QWidget window;
    window.resize(600, 400);
    window.show();

    // Updating a sheet that was never begun does nothing.
    setProgressMessage(&window, QStringLiteral("nobody listens"));
    // An update may queue a block even without a sheet. The loop runs briefly so that such a block
    // has been handled before the check.
    TestSupport::runEventLoopFor(20);
    EXPECT_EQ(progressSheetPart(&window, XQProgressSheet), nullptr);

    beginExtendedProgress(&window, QStringLiteral("Installing"));
    setExtendedProgressMessage(&window, QStringLiteral("Copying"));
    setExtendedProgressDetail(&window, QStringLiteral("/Applications/Example.app"));
    // The detail is set by the last of the three queued calls, so once it has text the sheet and
    // its message are in place as well.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] {
        auto *d = qobject_cast<QLabel *>(progressSheetPart(&window, XQExtendedProgressDetailInfo2));
        return d && !d->text().isEmpty();
    }));
    QWidget *sheet = progressSheetPart(&window, XQExtendedProgressSheet);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), QSize(500, 150));
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(qobject_cast<QLabel *>(progressSheetPart(&window, XQExtendedProgressDetailInfo1))->text(),
              QStringLiteral("Copying"));
    auto *indicator = qobject_cast<QProgressBar *>(progressSheetPart(&window, XQExtendedProgressIndicator));
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->maximum(), 0);   // busy
    // The bar is 20 high and leaves 41 pixels below it in a sheet 150 high, so its top is at 89. A
    // width of 460 leaves 20 on either side of the 500.
    EXPECT_EQ(indicator->geometry(), QRect(20, 150 - 41 - 20, 460, 20));

    endExtendedProgress(&window, false);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return progressSheetPart(&window, XQExtendedProgressSheet) == nullptr; }));
    // The parts must go with their sheet, or a later lookup would find widgets of a sheet already
    // ended.
    EXPECT_EQ(progressSheetPart(&window, XQExtendedProgressDetailInfo1), nullptr);
    EXPECT_EQ(progressSheetPart(&window, XQExtendedProgressIndicator), nullptr);
}

TEST_F(AppKitHelpers, NamedImagesComeFromTheRegistryFirst)
{
    EXPECT_TRUE(imageNamed(QStringLiteral("no-such-image")).isNull());
    QImage blue(4, 4, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    setImageName(blue, QStringLiteral("icon-appstore"));
    EXPECT_EQ(imageNamed(QStringLiteral("icon-appstore")), blue);
    // Setting a null image takes the name out of the registry, which also keeps the blue square
    // from reaching later tests.
    setImageName(QImage(), QStringLiteral("icon-appstore"));
    EXPECT_TRUE(imageNamed(QStringLiteral("icon-appstore")).isNull());
}

namespace {

// A window kept for its next opening.
class KeptWindow : public QWidget {
protected:
    void closeEvent(QCloseEvent *event) override { hideInsteadOfClosing(this, event); }
};

} // namespace

// Closing such a window hides it with its native window kept; the application's
// quit closes it (and a second one) as every window, and so ends.
TEST_F(AppKitHelpers, AWindowKeptWhenClosedHidesButClosesWhenTheApplicationQuits)
{
    // Two windows are needed because a quit closes the windows in turn, and a refusal by either
    // would stop it.
    KeptWindow first, second;
    for (KeptWindow *window : {&first, &second}) {
        window->resize(200, 100);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    const WId native = first.winId();
    // close() answers false when the event was not accepted; here that means the window was hidden
    // and not closed.
    EXPECT_FALSE(first.close());
    EXPECT_FALSE(first.isVisible());
    ASSERT_NE(first.windowHandle(), nullptr);
    EXPECT_NE(first.windowHandle()->handle(), nullptr);
    first.show();
    // An equal id after showing again proves that the native window was reused and not created
    // anew.
    EXPECT_EQ(first.winId(), native);

    // A quit that a kept window refused would leave the loop running.
    EXPECT_EQ(TestSupport::execAndQuitApplication(), 0);
    // The first window was shown again above, so it is the quit that took it off the screen.
    EXPECT_FALSE(first.isVisible());
    EXPECT_FALSE(second.isVisible());
}
