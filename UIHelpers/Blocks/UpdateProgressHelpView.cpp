#include "UIHelpers/Blocks/UpdateProgressHelpView.h"

#include "Marlolib/Marlolib/Format.h"
#include "UIHelpers/Blocks/Colors.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QTextOption>

namespace {

constexpr double kViewWidth = 206;
constexpr double kViewHeight = 66;

// The bubble's outline in coordinates with the origin at the lower left (y grows
// upwards): a rounded box from `left` to `right` and `bottom` to `top` whose
// corners meet the edges 3.79 from the corner horizontally and 5.78 vertically,
// and on the bottom edge a pointer going down from `pointerRight` to a rounded
// tip and back up at `pointerLeft`.
struct Outline {
    double left, right, bottom, top;
    double pointerRight, pointerLeft;
    QPointF tip;
};

QPainterPath bubblePath(const Outline &o)
{
    const double rx = 3.79, ry = 5.78;
    const double k = 0.55;   // cubic approximation of a quarter ellipse
    QPainterPath p;
    p.moveTo(o.left + rx, o.top);
    p.lineTo(o.right - rx, o.top);
    p.cubicTo(o.right - rx + k * rx, o.top, o.right, o.top - ry + k * ry, o.right, o.top - ry);
    p.lineTo(o.right, o.bottom + ry);
    p.cubicTo(o.right, o.bottom + ry - k * ry, o.right - rx + k * rx, o.bottom, o.right - rx, o.bottom);
    // The pointer: down to the tip, round it, back up.
    const double halfTip = 1.6;
    p.lineTo(o.pointerRight, o.bottom);
    p.cubicTo(o.pointerRight - 2.2, o.bottom - 2.6, o.tip.x() + halfTip + 0.4, o.tip.y() + 1.0,
              o.tip.x() + 0.4, o.tip.y() + 0.1);
    p.cubicTo(o.tip.x() - 0.2, o.tip.y() - 0.1, o.tip.x() - halfTip, o.tip.y() + 0.6, o.tip.x() - halfTip - 0.3,
              o.tip.y() + 1.4);
    p.cubicTo(o.tip.x() - 2.6, o.tip.y() + 3.6, o.pointerLeft + 1.4, o.bottom - 1.2, o.pointerLeft, o.bottom);
    p.lineTo(o.left + rx, o.bottom);
    p.cubicTo(o.left + rx - k * rx, o.bottom, o.left, o.bottom + ry - k * ry, o.left, o.bottom + ry);
    p.lineTo(o.left, o.top - ry);
    p.cubicTo(o.left, o.top - ry + k * ry, o.left + rx - k * rx, o.top, o.left + rx, o.top);
    p.closeSubpath();
    return p;
}

const Outline kOutline{2, 204, 11.95, 64, 184.45, 173.29, QPointF(178.7, 2.2)};
const Outline kOuterBorder{1, 205, 10.65, 65.44, 185.2, 172.6, QPointF(178.7, 1)};
const Outline kInnerBorder{3, 203, 13.53, 62.56, 183.93, 173.81, QPointF(179.4, 4.2)};

// From the drawing's coordinates (origin lower left) to the view's.
QRectF flipped(const QRectF &r)
{
    return QRectF(r.x(), kViewHeight - r.y() - r.height(), r.width(), r.height());
}

} // namespace

UpdateProgressHelpView::UpdateProgressHelpView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(int(kViewWidth), int(kViewHeight));
}

QSize UpdateProgressHelpView::sizeHint() const
{
    return QSize(int(kViewWidth), int(kViewHeight));
}

QString UpdateProgressHelpView::helpText()
{
    return marlo::localized(
        QStringLiteral("Note: You can hide this dialog by pressing this button. Go ahead and try it!"));
}

QFont UpdateProgressHelpView::textFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(10);
    return font;
}

double UpdateProgressHelpView::measuredTextHeight(const QFont &font)
{
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    document.setTextWidth(194);
    document.setPlainText(helpText());
    return std::min(45.0, document.size().height());
}

QRectF UpdateProgressHelpView::textRect(double h)
{
    // (6, 15 + (45 - h) / 2, 194, h) moved up by half a point, from the lower left.
    return flipped(QRectF(6, 15 + (45 - h) / 2 + 0.5, 194, h));
}

QRectF UpdateProgressHelpView::textBand()
{
    return flipped(QRectF(6, 15, 194, 45));
}

void UpdateProgressHelpView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.save();
    // Draw the shapes with the origin at the lower left.
    painter.translate(0, kViewHeight);
    painter.scale(1, -1);
    const QPainterPath outline = bubblePath(kOutline);
    QPainterPath clip = outline;
    clip.setFillRule(Qt::OddEvenFill);
    painter.setClipPath(clip);
    painter.setClipRect(QRectF(2, 2, 202, 62), Qt::IntersectClip);
    painter.fillPath(outline, Colors::helpBubbleFill());
    QPainterPath border = bubblePath(kOuterBorder);
    border.addPath(bubblePath(kInnerBorder));
    border.setFillRule(Qt::OddEvenFill);
    painter.fillPath(border, Colors::helpBubbleBorder());
    painter.restore();

    const QFont font = textFont();
    const double h = measuredTextHeight(font);
    painter.setClipRect(textBand());
    painter.setFont(font);
    painter.setPen(Qt::black);
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WordWrap);
    painter.drawText(textRect(h), helpText(), option);
}
