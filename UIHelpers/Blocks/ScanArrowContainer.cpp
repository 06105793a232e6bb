/*
 * Lays out and paints a rounded box that holds a spinner or a picture, a title and a progress bar.
 * A size number picks a fixed geometry counted from the lower left; setTypeAndSize converts it to
 * Qt's coordinates and makes or moves the child widgets, so it has to run before a title can be
 * kept or a fill drawn. The fill width is worked out again by setProgress and by setTypeAndSize,
 * from the stored maximum. An event filter on the parent keeps the box centred, and hiding the box
 * clears its title and progress.
 */
#include "UIHelpers/Blocks/ScanArrowContainer.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/UserDefaults.h"
#include "UIHelpers/Blocks/Colors.h"
#include "UIHelpers/Blocks/LineSpinner.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

const QString kAnimatedScanArrowKey = QStringLiteral("AnimatedScanArrow");
const QString kScanArrowSizeKey = QStringLiteral("ScanArrowSize");
const QString kArrowImageName = QStringLiteral("overlay_scanarrow");

// The bar: its border, background and fill, drawn at the exact (fractional)
// frame it is given inside the widget that holds it.
class ScanProgressBar : public QWidget {
public:
    explicit ScanProgressBar(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

    // A widget can stand only on whole pixels, so it takes the smallest whole rectangle around the
    // frame, and the exact frame is kept for painting. A top of 280.4 and a height of 21.6 give a
    // widget from 280 to 302.
    void setBarFrame(const QRectF &frame)
    {
        m_frame = frame;
        setGeometry(frame.toAlignedRect());
        update();
    }
    QRectF barFrame() const { return m_frame; }
    void setFillWidth(double width)
    {
        m_fillWidth = width;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The frame in the widget's own coordinates, with the fraction lost by the geometry put
        // back: 280.4 - 280 leaves a top of 0.4.
        const QRectF bar(m_frame.topLeft() - QPointF(geometry().topLeft()), m_frame.size());
        const double radius = bar.height() / 2;
        QPainterPath shape;
        shape.addRoundedRect(bar, radius, radius);
        painter.fillPath(shape, Colors::scanBarBackground());
        painter.save();
        // The clip gives the square fill the bar's rounded ends. It is dropped again before the
        // border is drawn.
        painter.setClipPath(shape);
        painter.fillRect(QRectF(bar.left(), bar.top(), m_fillWidth, bar.height()), Colors::scanBarFill());
        painter.restore();
        // The border (2 wide) lies inside the frame, over the fill.
        painter.setPen(QPen(Colors::scanBarBorder(), 2));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so moving the path in by half the pen's width puts the
        // border's outer edge on the frame; the radius shrinks by the same 1.
        const QRectF inner = bar.adjusted(1, 1, -1, -1);
        painter.drawRoundedRect(inner, std::max(0.0, radius - 1), std::max(0.0, radius - 1));
    }

private:
    QRectF m_frame;
    double m_fillWidth = 0;
};

// A number from a settings value: a number, a Boolean or a numeric text.
std::optional<qint64> settingNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return value.toLongLong();
    // Cut towards zero: 1.9 counts as 1 and -1.9 as -1.
    case QMetaType::Double: return qint64(std::trunc(value.toDouble()));
    case QMetaType::QString: {
        bool ok = false;
        // Whole numbers only, with spaces around them allowed: " 2 " gives 2, while "1.5" gives no
        // number.
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        if (ok) return n;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

qint64 settingOrDefault(const QString &key, qint64 builtIn)
{
    const Platform::UserDefaults *store = userDefaults;
    if (!store) return builtIn;
    if (const auto own = settingNumber(store->userObjectForKey(key))) return *own;
    const QVariant registered = store->registeredDefaults().value(key);
    if (const auto fallback = settingNumber(registered)) {
        // A setting the user never made falls back silently; only a value that is present but
        // unusable is logged.
        if (store->userObjectForKey(key).isValid())
            marlo::xq_log_level(4, "Warning: the setting %@ is no number, taking %@", key, registered);
        return *fallback;
    }
    return builtIn;
}

QImage scaledPicture(const QImage &image, double side)
{
    if (image.isNull()) return image;
    return image.scaled(QSize(int(side), int(side)), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// Size 1, for example: the box is 260 x 320 and half the picture is 100, so the picture stands at
// (30, 90). From that 90 the bar gets y 18, height 21.6, x 13 and width 234, and the title gets y
// 54 and height 27. Changing the picture's y therefore moves and resizes the bar and the title
// too.
ScanArrowContainer::Geometry ScanArrowContainer::geometryForSize(qint64 size)
{
    Geometry g{};
    if (size == 0) g = {140, 170, 85, 0.2, 12, {}, {}, {}};
    else if (size == 1) g = {260, 320, 200, 0.45, 16, {}, {}, {}};
    else g = {330, 400, 300, 1.0, 18, {}, {}, {}};
    // Rounded down so that an odd side still gives a whole offset: 85 gives 42, and the picture's
    // x is 70 - 42 = 28.
    const double half = std::floor(g.side / 2);
    const double pictureY = (g.height - g.width) / 2 + g.height / 2 - half;
    g.picture = QRectF(g.width / 2 - half, pictureY, g.side, g.side);
    const double barY = pictureY / 5;
    const double barWidth = 0.9 * g.width;
    const double barX = (g.width - barWidth) / 2;
    g.bar = QRectF(barX, barY, barWidth, 1.2 * barY);
    g.title = QRectF(barX, 3 * barY, barWidth, 1.5 * barY);
    return g;
}

ScanArrowContainer::Choice ScanArrowContainer::choiceFromSettings()
{
    return Choice{settingOrDefault(kAnimatedScanArrowKey, AnimatedSpinner), settingOrDefault(kScanArrowSizeKey, 1)};
}

// Blue comes before green here, unlike in QColor: (10, 20, 30) becomes QColor(10, 30, 20).
QColor ScanArrowContainer::colorFromRedBlueGreen(int red, int blue, int green)
{
    return QColor(red, green, blue);
}

double ScanArrowContainer::fillWidthFor(double barWidth, quint64 progress, quint64 maxValue)
{
    // Also keeps the division away from zero. A bar 234 wide at progress 50 of 200 is filled to
    // 58.5; with a maximum of 0, a progress of 1 already fills it.
    const quint64 maximum = maxValue == 0 ? 1 : std::min<quint64>(maxValue, 9999);
    return std::min(barWidth, barWidth * double(progress) / double(maximum));
}

ScanArrowContainer::ScanArrowContainer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ScanArrowContainer"));
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(QRect());
    // An explicit hide keeps the box from appearing along with its parent. It runs setVisible and
    // stopAnimation before any child view exists, so both have to cope with null views.
    hide();
    if (parent) placeInParent();
}

// Uses the current height, so the box must have its new size first. In a box 320 high, the bar at
// y 18 with height 21.6 gets the top 320 - 18 - 21.6 = 280.4.
QRectF ScanArrowContainer::fromLowerLeft(const QRectF &r) const
{
    return QRectF(r.x(), height() - r.y() - r.height(), r.width(), r.height());
}

void ScanArrowContainer::placeInParent()
{
    QWidget *parent = parentWidget();
    // The filter moves only when the parent really changes, so repeated placing leaves it alone.
    // The watched parent is a QPointer and reads as null once that widget is destroyed.
    if (parent != m_watchedParent) {
        if (m_watchedParent) m_watchedParent->removeEventFilter(this);
        m_watchedParent = parent;
        if (parent) parent->installEventFilter(this);
    }
    // Centred; it stays so while the parent changes size.
    if (parent) move((parent->width() - width()) / 2, (parent->height() - height()) / 2);
}

bool ScanArrowContainer::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange) placeInParent();
    return QWidget::event(event);
}

bool ScanArrowContainer::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed; passing it to the base class lets the parent still handle its
    // own resize.
    if (watched == m_watchedParent && event->type() == QEvent::Resize) placeInParent();
    return QWidget::eventFilter(watched, event);
}

void ScanArrowContainer::setTypeAndSize(qint64 type, qint64 size)
{
    m_type = type;
    m_size = size;
    const Geometry g = geometryForSize(size);
    // Before any call of fromLowerLeft, which reads the new height.
    resize(int(g.width), int(g.height));
    placeInParent();
    const QRect picture = fromLowerLeft(g.picture).toRect();

    if (type != StaticArrow) {
        delete m_imageView;
        m_imageView = nullptr;
        // A spinner's measures are fixed when it is made, so another size needs another spinner.
        delete m_spinner;
        const double k = g.spinnerScale;
        // The lines reach 150 * k from the centre: 67.5 for size 1, inside the half side of 100,
        // and exactly the half side of 150 for the largest box.
        m_spinner = new LineSpinner(12, 80 * k, 15 * k, 70 * k, this);
        m_spinner->setObjectName(QStringLiteral("progressIndicator"));
        m_spinner->setGeometry(picture);
        m_spinner->show();
    } else {
        delete m_spinner;
        m_spinner = nullptr;
        if (!m_imageView) {
            m_imageView = new QLabel(this);
            m_imageView->setObjectName(QStringLiteral("imageView"));
            m_imageView->setAlignment(Qt::AlignCenter);
            const QImage arrow = marlo::imageNamed(kArrowImageName);
            if (arrow.isNull()) marlo::xq_log_level(4, "Warning: no picture %@ for the scan overlay", kArrowImageName);
            // The unscaled picture stays with the label, so each change of size scales from the
            // original and not from an already reduced copy.
            m_imageView->setProperty("picture", arrow);
            m_imageView->show();
        }
        m_imageView->setGeometry(picture);
        const QImage arrow = m_imageView->property("picture").value<QImage>();
        m_imageView->setPixmap(QPixmap::fromImage(scaledPicture(arrow, g.side)));
    }

    const QRectF bar = fromLowerLeft(g.bar);
    // The cast holds because m_progressView is only ever set to a ScanProgressBar, a few lines
    // below.
    auto *progressBar = static_cast<ScanProgressBar *>(m_progressView);
    if (!progressBar) {
        progressBar = new ScanProgressBar(this);
        progressBar->setObjectName(QStringLiteral("progressView"));
        m_progressView = progressBar;
        // A child added to a parent that is already visible stays hidden until it is shown.
        progressBar->show();
    }
    progressBar->setBarFrame(bar);
    // The bar's width changes with the size (126, 234 or 297), so the stored progress has to be
    // turned into a new width.
    m_fillWidth = fillWidthFor(bar.width(), m_progress, m_maxValue);
    progressBar->setFillWidth(m_fillWidth);

    QFont font = QApplication::font();
    font.setPixelSize(g.titleFontSize);
    if (!m_titleView) {
        m_titleView = new QLabel(QString(), this);
        m_titleView->setObjectName(QStringLiteral("titleView"));
        m_titleView->setAlignment(Qt::AlignCenter);
        m_titleView->setTextInteractionFlags(Qt::NoTextInteraction);
        m_titleView->setAutoFillBackground(false);
        QPalette palette = m_titleView->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        m_titleView->setPalette(palette);
        m_titleView->show();
    }
    m_titleView->setFont(font);
    m_titleView->setGeometry(fromLowerLeft(g.title).toRect());
    update();
}

void ScanArrowContainer::setTypeAndSizeFromSettings()
{
    const Choice choice = choiceFromSettings();
    setTypeAndSize(choice.type, choice.size);
}

QString ScanArrowContainer::title() const
{
    return m_titleView ? m_titleView->text() : QString();
}

void ScanArrowContainer::setTitle(const QString &title)
{
    // Without a title view the text is dropped, not kept for later.
    if (m_titleView) m_titleView->setText(title);
}

void ScanArrowContainer::setProgress(quint64 progress)
{
    // Kept even when there is no bar yet; the next setTypeAndSize draws it.
    m_progress = progress;
    auto *bar = static_cast<ScanProgressBar *>(m_progressView);
    m_fillWidth = bar ? fillWidthFor(bar->barFrame().width(), progress, m_maxValue) : 0;
    if (bar) bar->setFillWidth(m_fillWidth);
}

// Leaves the spinner alone, whose clock stops through its own hide event. The maximum, type and
// size stay as they were.
void ScanArrowContainer::stopAnimation()
{
    setProgress(0);
    setTitle(QString());
    m_fillWidth = 0;
    if (auto *bar = static_cast<ScanProgressBar *>(m_progressView)) bar->setFillWidth(0);
}

void ScanArrowContainer::setVisible(bool visible)
{
    // Placed before it is shown, so that it appears already centred; the reset below waits until
    // the box is hidden, so the emptied content is not seen.
    if (visible) placeInParent();
    QWidget::setVisible(visible);
    if (!visible) stopAnimation();
}

void ScanArrowContainer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Colors::scanOverlayBackground());
    // The same factor as in Geometry::cornerRadius(), so the two have to change together.
    const double radius = 0.08 * width();
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}
