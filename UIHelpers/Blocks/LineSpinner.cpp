/*
 * Paints a ring of lines whose opacity falls off behind a leading line, and moves the lead on by
 * one line at each timer tick. Showing the widget starts the timer and hiding it stops it. A step
 * changes only m_step and asks for a repaint of the region cached at the last resize; painting
 * then derives each line's angle and opacity from m_step. The region and the painting both use
 * lineStart and lineEnd, so a change to the line's geometry reaches both.
 */
#include "UIHelpers/Blocks/LineSpinner.h"

#include "UIHelpers/Blocks/Colors.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>

namespace {

// Inside the line's length, so the round caps stay within it.
double lineStart(double innerMargin, double lineWidth) { return innerMargin + lineWidth / 2; }
// Never less than the start: a line shorter than its width shrinks to a dot. Length 80, width 15
// and margin 70 give 77.5 to 142.5, and the caps reach 70 and 150.
double lineEnd(double lineLength, double lineWidth, double innerMargin)
{
    return innerMargin + std::max(lineLength - lineWidth / 2, lineWidth / 2);
}

} // namespace

// A count below 1 becomes 1, because the interval, the step's modulo and the angles all divide by
// it.
LineSpinner::LineSpinner(int lineCount, double lineLength, double lineWidth, double innerMargin, QWidget *parent)
    : QWidget(parent), m_lineCount(std::max(1, lineCount)), m_lineLength(lineLength), m_lineWidth(lineWidth),
      m_innerMargin(innerMargin)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // One turn a second.
    m_timer.setInterval(1000 / m_lineCount);
    connect(&m_timer, &QTimer::timeout, this, &LineSpinner::advance);
}

void LineSpinner::advance()
{
    m_step = (m_step + 1) % m_lineCount;
    update(m_linesRegion);
}

void LineSpinner::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void LineSpinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

void LineSpinner::resizeEvent(QResizeEvent *event)
{
    m_linesRegion = linesRegion();
    QWidget::resizeEvent(event);
}

QRegion LineSpinner::linesRegion() const
{
    const QPointF centre = QRectF(rect()).center();
    const double start = lineStart(m_innerMargin, m_lineWidth);
    const double end = lineEnd(m_lineLength, m_lineWidth, m_innerMargin);
    // Half the pen's width around the line, and a pixel more for the smoothed edge.
    const double margin = m_lineWidth / 2 + 1;
    QRegion region;
    for (int i = 0; i < m_lineCount; ++i) {
        const QTransform rotation = QTransform().translate(centre.x(), centre.y()).rotate(360.0 * i / m_lineCount);
        // The rotated ends can come in either order, so the rectangle is normalized before the
        // margin widens it; an upright line has no width until then.
        const QRectF line = QRectF(rotation.map(QPointF(0, -start)), rotation.map(QPointF(0, -end))).normalized();
        region += line.adjusted(-margin, -margin, margin, margin).toAlignedRect();
    }
    return region & rect();
}

void LineSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(QRectF(rect()).center());
    QColor color = Colors::scanSpinnerLines();
    for (int i = 0; i < m_lineCount; ++i) {
        // The leading line is the darkest; the ones behind it fade.
        const int behind = (m_step - i + m_lineCount) % m_lineCount;
        color.setAlphaF(float(1.0 - 0.75 * behind / m_lineCount));
        painter.save();
        painter.rotate(360.0 * i / m_lineCount);
        painter.setPen(QPen(color, m_lineWidth, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -lineStart(m_innerMargin, m_lineWidth)),
                         QPointF(0, -lineEnd(m_lineLength, m_lineWidth, m_innerMargin)));
        painter.restore();
    }
}
