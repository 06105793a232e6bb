// The scan overlay: its geometry in each size, the bar's fill, rebuilding for
// another type, emptying when hidden, the settings that choose it, and pictures
// of each type and size.
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/UserDefaults.h"
#include "UIHelpers/Blocks/LineSpinner.h"
#include "UIHelpers/Blocks/ScanArrowContainer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>

namespace {

class ScanOverlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        marlo::setImageName(QImage(QStringLiteral(VELKORA_SOURCE_DIR "/UIHelpers/Blocks/Resources/overlay_scanarrow.png")),
                            QStringLiteral("overlay_scanarrow"));
    }
    void TearDown() override
    {
        for (const char *key : {"AnimatedScanArrow", "ScanArrowSize"}) userDefaults->removeObject(QLatin1String(key));
    }
};

// From the box's lower left (as the table gives it) to Qt's coordinates.
QRectF flipped(const QRectF &r, double boxHeight)
{
    return QRectF(r.x(), boxHeight - r.y() - r.height(), r.width(), r.height());
}

bool near(const QRectF &a, const QRectF &b)
{
    auto same = [](double x, double y) { return std::abs(x - y) < 1e-9; };
    return same(a.x(), b.x()) && same(a.y(), b.y()) && same(a.width(), b.width()) && same(a.height(), b.height());
}

// The largest difference of a colour channel between two pictures of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size()) return 256;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

} // namespace

TEST_F(ScanOverlay, GeometryOfEachSize)
{
    struct Case {
        qint64 size;
        double w, h, side, scale;
        int font;
        QRectF picture, bar, title;
    };
    const Case cases[] = {
        {0, 140, 170, 85, 0.2, 12, {28, 58, 85, 85}, {7, 11.6, 126, 13.92}, {7, 34.8, 126, 17.4}},
        {1, 260, 320, 200, 0.45, 16, {30, 90, 200, 200}, {13, 18, 234, 21.6}, {13, 54, 234, 27}},
        {2, 330, 400, 300, 1.0, 18, {15, 85, 300, 300}, {16.5, 17, 297, 20.4}, {16.5, 51, 297, 25.5}},
        {7, 330, 400, 300, 1.0, 18, {15, 85, 300, 300}, {16.5, 17, 297, 20.4}, {16.5, 51, 297, 25.5}},
        {-1, 330, 400, 300, 1.0, 18, {15, 85, 300, 300}, {16.5, 17, 297, 20.4}, {16.5, 51, 297, 25.5}},
    };
    for (const Case &c : cases) {
        const auto g = ScanArrowContainer::geometryForSize(c.size);
        EXPECT_EQ(g.width, c.w) << c.size;
        EXPECT_EQ(g.height, c.h) << c.size;
        EXPECT_EQ(g.side, c.side) << c.size;
        EXPECT_EQ(g.spinnerScale, c.scale) << c.size;
        EXPECT_EQ(g.titleFontSize, c.font) << c.size;
        EXPECT_TRUE(near(g.picture, c.picture)) << c.size;
        EXPECT_TRUE(near(g.bar, c.bar)) << c.size;
        EXPECT_TRUE(near(g.title, c.title)) << c.size;
        EXPECT_DOUBLE_EQ(g.cornerRadius(), 0.08 * c.w);
        EXPECT_DOUBLE_EQ(g.barCornerRadius(), c.bar.height() / 2);

        // The views stand there, centred in the parent.
        QWidget list;
        list.resize(600, 500);
        list.show();
        ScanArrowContainer overlay(&list);
        overlay.setTypeAndSize(ScanArrowContainer::StaticArrow, c.size);
        EXPECT_EQ(overlay.geometry(), QRect(int(300 - c.w / 2), int(250 - c.h / 2), int(c.w), int(c.h))) << c.size;
        EXPECT_EQ(overlay.imageView()->geometry(), flipped(c.picture, c.h).toRect()) << c.size;
        EXPECT_EQ(overlay.titleView()->geometry(), flipped(c.title, c.h).toRect()) << c.size;
        EXPECT_EQ(overlay.progressView()->geometry(), flipped(c.bar, c.h).toAlignedRect()) << c.size;
        EXPECT_EQ(overlay.titleView()->font().pixelSize(), c.font);
        overlay.setTypeAndSize(ScanArrowContainer::AnimatedSpinner, c.size);
        const LineSpinner *spinner = overlay.progressIndicator();
        ASSERT_NE(spinner, nullptr);
        EXPECT_EQ(spinner->geometry(), flipped(c.picture, c.h).toRect());
        EXPECT_EQ(spinner->lineCount(), 12);
        EXPECT_DOUBLE_EQ(spinner->lineLength(), 80 * c.scale);
        EXPECT_DOUBLE_EQ(spinner->lineWidth(), 15 * c.scale);
        EXPECT_DOUBLE_EQ(spinner->innerMargin(), 70 * c.scale);
        // It stays centred while the parent changes size.
        list.resize(800, 700);
        EXPECT_EQ(overlay.geometry().center(), QRect(0, 0, 800, 700).center()) << c.size;
    }
}

// Each step of the spinner repaints its lines' area alone, and every pixel that
// changes from one step to the next lies in it; the list under the
// see-through spinner is not drawn again elsewhere.
TEST_F(ScanOverlay, TheSpinnerRepaintsOnlyItsLines)
{
    TestSupport::ScopedPalette light(TestSupport::ScopedPalette::Light);
    for (qint64 size : {0, 1, 2}) {
        // Under it, a list whose every pixel differs from its neighbours'.
        QWidget list;
        list.setAutoFillBackground(true);
        QPalette palette = list.palette();
        QLinearGradient gradient(0, 0, 380, 440);
        gradient.setColorAt(0, QColor(40, 90, 200));
        gradient.setColorAt(1, QColor(230, 200, 120));
        palette.setBrush(QPalette::Window, gradient);
        list.setPalette(palette);
        list.resize(380, 440);
        ScanArrowContainer overlay(&list);
        overlay.setTypeAndSize(ScanArrowContainer::AnimatedSpinner, size);
        overlay.setVisible(true);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        LineSpinner *spinner = overlay.progressIndicator();
        ASSERT_NE(spinner, nullptr);
        ASSERT_TRUE(spinner->isAnimating());
        // The test takes the step: none of the clock's falls between two pictures.
        spinner->stopAnimating();
        list.repaint();   // what the window still had to paint

        struct Painted : QObject {
            QRegion region;
            int paints = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint) {
                    region += static_cast<QPaintEvent *>(event)->region();
                    ++paints;
                }
                return false;
            }
        } painted;
        const QImage before = list.grab().toImage();
        spinner->installEventFilter(&painted);
        spinner->advance();
        ASSERT_TRUE(QTest::qWaitFor([&] { return painted.paints > 0; }));
        spinner->removeEventFilter(&painted);
        const QImage after = list.grab().toImage();
        ASSERT_FALSE(spinner->isAnimating());
        const QRegion step = painted.region;
        const QPoint origin = spinner->mapTo(&list, QPoint(0, 0));

        // The window shows after the step what it shows when drawn again whole:
        // it keeps the picture from before and draws again only where the step
        // repainted (see-through layers drawn over part of a window may round a
        // channel the other way; a line left over from the last step differs far
        // more).
        QImage stepped = before;
        const QRegion repainted = step.translated(origin);
        list.render(&stepped, repainted.boundingRect().topLeft(), repainted);
        EXPECT_LE(largestDifference(stepped, after), 1) << size;

        // Less than the whole spinner, and no more than its lines.
        const QRegion lines = spinner->linesRegion();
        EXPECT_TRUE((step - lines).isEmpty()) << size;
        EXPECT_FALSE((QRegion(spinner->rect()) - step).isEmpty()) << size;
        // What changed lies within it.
        ASSERT_EQ(before.size(), after.size());
        const qreal ratio = before.devicePixelRatio();
        int changed = 0;
        for (int y = 0; y < before.height(); ++y) {
            for (int x = 0; x < before.width(); ++x) {
                if (before.pixel(x, y) == after.pixel(x, y)) continue;
                ++changed;
                const QPoint at = QPoint(int(x / ratio), int(y / ratio)) - origin;
                EXPECT_TRUE(step.contains(at)) << size << " " << at.x() << "," << at.y();
                if (!step.contains(at)) break;
            }
        }
        EXPECT_GT(changed, 0) << size;
    }
}

TEST_F(ScanOverlay, FillRunsToTheMaximumWithinTheBar)
{
    struct Case {
        quint64 maxValue, progress;
        double fraction;
    };
    const Case cases[] = {
        {0, 0, 0}, {0, 1, 1},              // no maximum: counted as 1
        {20000, 9999, 1}, {20000, 5000, 5000.0 / 9999},   // above 9999: counted as 9999
        {100, 50, 0.5}, {100, 150, 1},     // beyond the maximum: a full bar, not more
    };
    ScanArrowContainer overlay;
    overlay.setTypeAndSize(ScanArrowContainer::AnimatedSpinner, 1);
    for (const Case &c : cases) {
        overlay.setMaxValue(c.maxValue);
        overlay.setProgress(c.progress);
        EXPECT_DOUBLE_EQ(overlay.fillWidth(), 234 * c.fraction) << c.maxValue << " " << c.progress;
    }
    // A new maximum counts from the next redraw of the fill on.
    overlay.setMaxValue(100);
    overlay.setProgress(25);
    overlay.setMaxValue(50);
    EXPECT_DOUBLE_EQ(overlay.fillWidth(), 234 * 0.25);
    overlay.setProgress(25);
    EXPECT_DOUBLE_EQ(overlay.fillWidth(), 234 * 0.5);
    // A new size recomputes the fill for the new bar.
    overlay.setTypeAndSize(ScanArrowContainer::AnimatedSpinner, 0);
    EXPECT_DOUBLE_EQ(overlay.fillWidth(), 126 * 0.5);
}

// Switching the type replaces the picture by a new spinner (and back), never
// making a second title or bar; the title and progress survive.
TEST_F(ScanOverlay, RebuildingKeepsOneTitleAndOneBar)
{
    ScanArrowContainer overlay;
    overlay.setTypeAndSize(ScanArrowContainer::AnimatedSpinner, 1);
    overlay.setTitle(QStringLiteral("Scanning 12 of 40"));
    overlay.setMaxValue(40);
    overlay.setProgress(12);
    QLabel *title = overlay.titleView();
    QWidget *bar = overlay.progressView();
    const QPointer<LineSpinner> firstSpinner = overlay.progressIndicator();

    overlay.setTypeAndSize(ScanArrowContainer::StaticArrow, 1);
    EXPECT_EQ(overlay.progressIndicator(), nullptr);
    EXPECT_TRUE(firstSpinner.isNull());
    ASSERT_NE(overlay.imageView(), nullptr);
    EXPECT_FALSE(overlay.imageView()->pixmap().isNull());
    EXPECT_EQ(overlay.findChildren<LineSpinner *>().size(), 0);

    overlay.setTypeAndSize(5, 2);   // any type but 0 is the spinner
    EXPECT_EQ(overlay.imageView(), nullptr);
    const QPointer<LineSpinner> secondSpinner = overlay.progressIndicator();
    ASSERT_FALSE(secondSpinner.isNull());
    overlay.setTypeAndSize(ScanArrowContainer::AnimatedSpinner, 2);   // a new spinner each time
    EXPECT_TRUE(secondSpinner.isNull());
    ASSERT_NE(overlay.progressIndicator(), nullptr);
    EXPECT_EQ(overlay.findChildren<LineSpinner *>().size(), 1);
    EXPECT_EQ(overlay.findChildren<QLabel *>(QStringLiteral("titleView")).size(), 1);
    EXPECT_EQ(overlay.findChildren<QWidget *>(QStringLiteral("progressView")).size(), 1);
    EXPECT_EQ(overlay.titleView(), title);
    EXPECT_EQ(overlay.progressView(), bar);
    EXPECT_EQ(overlay.title(), QStringLiteral("Scanning 12 of 40"));
    EXPECT_DOUBLE_EQ(overlay.fillWidth(), 297 * 12.0 / 40);
}

TEST_F(ScanOverlay, HidingEmptiesShowingKeeps)
{
    QWidget list;
    list.resize(500, 500);
    ScanArrowContainer overlay(&list);
    EXPECT_TRUE(overlay.isHidden());
    overlay.setTypeAndSize(ScanArrowContainer::AnimatedSpinner, 1);
    // Set while hidden, then shown: stays.
    overlay.setMaxValue(10);
    overlay.setProgress(4);
    overlay.setTitle(QStringLiteral("Scanning…"));
    overlay.setVisible(true);
    EXPECT_EQ(overlay.title(), QStringLiteral("Scanning…"));
    EXPECT_EQ(overlay.progress(), 4u);
    overlay.setVisible(false);
    EXPECT_EQ(overlay.title(), QString());
    EXPECT_EQ(overlay.progress(), 0u);
    EXPECT_EQ(overlay.fillWidth(), 0);
}

TEST_F(ScanOverlay, SettingsChooseTypeAndSize)
{
    userDefaults->registerDefaults({{QStringLiteral("AnimatedScanArrow"), true}, {QStringLiteral("ScanArrowSize"), qint64(1)}});
    struct Case {
        QVariant animated, size;
        qint64 type, chosenSize;
    };
    const Case cases[] = {
        {QVariant(), QVariant(), 1, 1},                        // the registered values
        {false, qint64(0), 0, 0},
        {true, qint64(7), 1, 7},                               // 7 builds the largest box
        {QStringLiteral("yes please"), QStringLiteral("huge"), 1, 1},   // not numbers: the registered values
        {qint64(0), QStringLiteral("2"), 0, 2},
    };
    for (const Case &c : cases) {
        userDefaults->setObject(QStringLiteral("AnimatedScanArrow"), c.animated);
        userDefaults->setObject(QStringLiteral("ScanArrowSize"), c.size);
        const auto choice = ScanArrowContainer::choiceFromSettings();
        EXPECT_EQ(choice.type, c.type) << c.animated.toString().toStdString();
        EXPECT_EQ(choice.size, c.chosenSize) << c.size.toString().toStdString();
    }
    userDefaults->setObject(QStringLiteral("ScanArrowSize"), qint64(7));
    ScanArrowContainer overlay;
    overlay.setTypeAndSizeFromSettings();
    EXPECT_EQ(overlay.arrowSize(), 7);
    EXPECT_EQ(overlay.size(), QSize(330, 400));
}

TEST_F(ScanOverlay, PicturesOfEachTypeAndSize)
{
    TestSupport::ScopedPalette light(TestSupport::ScopedPalette::Light);
    EXPECT_TRUE(QFile::exists(QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/overlay_scanarrow.png")));
    for (qint64 type : {ScanArrowContainer::StaticArrow, ScanArrowContainer::AnimatedSpinner}) {
        for (qint64 size : {0, 1, 2}) {
            // Over a grey list, as over a table.
            QWidget list;
            list.setAutoFillBackground(true);
            QPalette palette = list.palette();
            palette.setColor(QPalette::Window, QColor(200, 204, 210));
            list.setPalette(palette);
            list.resize(380, 440);
            ScanArrowContainer overlay(&list);
            overlay.setTypeAndSize(type, size);
            overlay.setMaxValue(40);
            overlay.setProgress(13);
            overlay.setTitle(QStringLiteral("Scanning Tessera…"));
            overlay.setVisible(true);
            const QString name = QStringLiteral("scan_overlay_%1_size%2")
                                     .arg(type == ScanArrowContainer::StaticArrow ? QStringLiteral("arrow")
                                                                                  : QStringLiteral("spinner"))
                                     .arg(size);
            const QImage picture = TestSupport::saveScreenshot(&list, name);
            ASSERT_FALSE(picture.isNull()) << name.toStdString();
            EXPECT_EQ(picture.size() / picture.devicePixelRatio(), QSize(380, 440));
            EXPECT_FALSE(TestSupport::isBlank(picture));
            // The box is there: its middle is lighter than the list around it.
            const QPoint centre = overlay.geometry().center() * picture.devicePixelRatio();
            EXPECT_GT(picture.pixelColor(int(overlay.geometry().left() * picture.devicePixelRatio()) + 4, centre.y()).lightness(),
                      picture.pixelColor(2, 2).lightness());
        }
    }
}
