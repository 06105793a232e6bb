// The tag dots, the update button's two looks, the whole-window background, the
// grouping view and the update button's tooltip.
#include "DataModel/AppInfo.h"
#include "UIHelpers/Blocks/Colors.h"
#include "UIHelpers/Blocks/SmallViews.h"
#include "UIHelpers/Blocks/UpdateButtonToolTipHelper.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLocale>
#include <QMainWindow>
#include <QPainter>
#include <QToolBar>

namespace {

class SmallViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    }
};

// Drawn four times finer than the points, so a sample is not blurred by the
// smoothing of an edge a point away.
constexpr int kScale = 4;

QImage renderDots(const std::array<QColor, 3> &colors, QSize size = QSize(20, 10))
{
    QImage image(size * kScale, QImage::Format_ARGB32);
    image.setDevicePixelRatio(kScale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    TagColorsView::paintDots(painter, QRectF(QPointF(0, 0), size), colors);
    return image;
}

// What shows just right of and below the point (x + 0.5, y + 0.5): 'R', 'G', 'B'
// for the pure colours, '.' for nothing, '?' for anything else (a rim).
char shown(const QImage &image, int x, int y)
{
    const QColor c = image.pixelColor(x * kScale + 2, y * kScale + 2);
    if (c.alpha() == 0) return '.';
    if (c == QColor(Qt::red)) return 'R';
    if (c == QColor(Qt::green)) return 'G';
    if (c == QColor(Qt::blue)) return 'B';
    return '?';
}

} // namespace

// Along the middle line of a 20 x 10 view: the third colour at x 10..20, the
// second at 5..15, the first at 0..10, each below cut one point before the next.
TEST_F(SmallViews, TagDotsOverlapWithTheFirstColourOnTop)
{
    const QColor r(Qt::red), g(Qt::green), b(Qt::blue), none;
    struct Case {
        std::array<QColor, 3> colors;
        const char *line;   // pixels x = 2, 5, 8, 10, 13, 15, 18 at y = 5
    };
    const Case cases[] = {
        {{r, none, none}, "...?RRR"},   // alone: at x = 10, not cut ('?': the rim)
        {{r, g, b}, "RRR.G.B"},         // three: gaps at x = 10 and 15
        {{r, none, b}, ".?RRR.B"},      // a missing colour takes no room: the first at 5
        {{none, none, none}, "......."},
    };
    for (const Case &c : cases) {
        const QImage image = renderDots(c.colors);
        std::string line;
        for (int x : {2, 5, 8, 10, 13, 15, 18}) line += shown(image, x, 5);
        EXPECT_EQ(line, c.line);
    }
    // The diameter is the smaller side, the dot centred vertically: in a 20 x 30
    // view a dot of 20 from y = 5 to 25.
    const QImage tall = renderDots({r, none, none}, QSize(20, 30));
    EXPECT_EQ(shown(tall, 15, 2), '.');
    EXPECT_EQ(shown(tall, 15, 15), 'R');
    EXPECT_EQ(shown(tall, 15, 27), '.');
    EXPECT_EQ(TagColorsView().sizeHint(), QSize(20, 10));
}

TEST_F(SmallViews, UpdateButtonKeepsItsPlaceBetweenLooks)
{
    ToggleButton button(QStringLiteral("Cancel Update"));
    button.setGeometry(100, 50, 80, 27);
    struct Step {
        bool grey;
        QRect frame;
    };
    const Step steps[] = {
        {true, QRect(105, 46, 70, 33)},   // 5 narrower a side, 4 higher, 2 lower
        {true, QRect(105, 46, 70, 33)},   // the same look twice: the same frame
        {false, QRect(100, 50, 80, 27)},
        {false, QRect(100, 50, 80, 27)},
    };
    for (const Step &s : steps) {
        button.setIsGrey(s.grey);
        EXPECT_EQ(button.isGrey(), s.grey);
        EXPECT_EQ(button.geometry(), s.frame) << s.grey;
    }
}

// The popover's button: its title in the colour set, in the system font of 11
// points unless another is set, on its dark ground; no grey look of its own.
TEST_F(SmallViews, ColoredButtonShowsItsTitleInItsColourAndFont)
{
    ColoredToggleButton button(QStringLiteral("Cancel Update"));
    EXPECT_FALSE(button.titleColor().isValid());
    EXPECT_EQ(button.titleFont().pixelSize(), 11);
    EXPECT_FALSE(button.titleFont().bold());
    button.setTitleColor(Colors::popoverButtonTitle());
    EXPECT_EQ(button.titleColor(), QColor::fromRgbF(1, 1, 1, 0.6f));
    EXPECT_EQ(button.font().pixelSize(), 11);
    button.setTitleFont(ColoredToggleButton::defaultTitleFont(true));
    EXPECT_TRUE(button.font().bold());
    button.resize(110, 27);
    const QImage picture = button.grab().toImage();
    // The ground, and the title's light grey (white at 0.6 over the ground) on it.
    const QColor ground = Colors::coloredButtonFill();
    const QColor title = QColor::fromRgbF(0.6f + 0.4f * ground.redF(), 0.6f + 0.4f * ground.greenF(), 0.6f + 0.4f * ground.blueF());
    EXPECT_EQ(picture.pixelColor(8, 13).rgb(), ground.rgb());
    int titlePixels = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (std::abs(c.red() - title.red()) <= 2 && std::abs(c.green() - title.green()) <= 2 && std::abs(c.blue() - title.blue()) <= 2)
                ++titlePixels;
        }
    EXPECT_GT(titlePixels, 20);
    // Disabled, the title fades to half: no pixel reaches its full colour.
    button.setEnabled(false);
    const QImage disabled = button.grab().toImage();
    int bright = 0;
    for (int y = 6; y < 21; ++y)   // inside the ground
        for (int x = 6; x < 104; ++x)
            if (disabled.pixelColor(x, y).red() >= title.red() - 2) ++bright;
    EXPECT_EQ(bright, 0);
}

TEST_F(SmallViews, BackgroundViewFillsWithItsColour)
{
    CustomBackgroundView view;
    view.resize(30, 20);
    EXPECT_EQ(view.grab().toImage().pixelColor(15, 10), QColor(Qt::white));
    view.setBackgroundColor(QColor(10, 120, 200));
    EXPECT_EQ(view.grab().toImage().pixelColor(15, 10), QColor(10, 120, 200));
}

// The frame view puts its background under the whole window, tool bar included,
// and keeps it there as the window changes size.
TEST_F(SmallViews, BackgroundFrameViewReachesUnderTheWholeWindow)
{
    CustomBackgroundFrameView alone;
    alone.resize(50, 40);
    ASSERT_NE(alone.backgroundView(), nullptr);
    EXPECT_EQ(alone.backgroundView()->parentWidget(), &alone);

    QMainWindow window;
    window.addToolBar(QStringLiteral("Tools"))->addAction(QStringLiteral("Scan"));
    auto *content = new QWidget;
    auto *frameView = new CustomBackgroundFrameView(content);
    frameView->setBackgroundColor(QColor(250, 200, 40));
    window.setCentralWidget(content);
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return window.isVisible(); }));
    CustomBackgroundView *background = frameView->backgroundView();
    EXPECT_EQ(background->parentWidget(), &window);
    EXPECT_EQ(background->geometry(), window.rect());
    // Lowest of the window's views.
    QWidget *lowest = nullptr;
    for (QObject *child : window.children())
        if (auto *w = qobject_cast<QWidget *>(child); w && !lowest) lowest = w;
    EXPECT_EQ(lowest, background);
    window.resize(420, 260);
    EXPECT_EQ(background->geometry(), QRect(0, 0, 420, 260));
    EXPECT_EQ(frameView->backgroundColor(), QColor(250, 200, 40));
    const QImage picture = window.grab().toImage();
    EXPECT_EQ(picture.pixelColor(410, 250), QColor(250, 200, 40));

    // Taken out of the window: the background comes back, with an empty frame.
    frameView->setParent(nullptr);
    EXPECT_EQ(background->parentWidget(), frameView);
    EXPECT_TRUE(background->geometry().isEmpty());
    delete frameView;
}

TEST_F(SmallViews, GroupingViewIsAnnouncedAsAGroup)
{
    AccessibilityGroupingView view;
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Grouping);
}

TEST(UpdateButtonToolTip, NamesTheHostAndTheSizeWhenKnown)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        const char *url;
        QVariant size;
        const char *toolTip;
    };
    const Case cases[] = {
        {"https://downloads.example.com/files/App-2.1.zip", qint64(2540000), "Download Host: downloads.example.com (2.5 MB)"},
        {"https://cdn.example.org/App.dmg", QVariant(), "Download Host: cdn.example.org"},
        {"https://cdn.example.org/App.dmg", qint64(0), "Download Host: cdn.example.org (Zero KB)"},
        {"", qint64(1500), "Download Host:  (2 KB)"},
    };
    for (const Case &c : cases) {
        AppInfo record;
        auto sparkle = std::make_shared<UpdateInfoSparkle>();
        sparkle->setDownloadURL(QString::fromLatin1(c.url));
        sparkle->setDownloadSize(c.size);
        record.setUpdateInfoSparkle(sparkle);
        EXPECT_EQ(UpdateButtonToolTipHelper::toolTipForAppInfo(record), QString::fromLatin1(c.toolTip)) << c.url;
    }
    QLocale::setDefault(saved);
}
