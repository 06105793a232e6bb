#include "UIHelpers/Blocks/LineSpinner.h"

#include "UIHelpers/Blocks/Colors.h"

#include <QPainter>

LineSpinner::LineSpinner(int lineCount, double lineLength, double lineWidth, double innerMargin, QWidget *parent)
    : QWidget(parent), m_lineCount(std::max(1, lineCount)), m_lineLength(lineLength), m_lineWidth(lineWidth),
      m_innerMargin(innerMargin)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // One turn a second.
    m_timer.setInterval(1000 / m_lineCount);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % m_lineCount;
        update();
    });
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
        // Inside the line's length, so the round caps stay within it.
        const double start = m_innerMargin + m_lineWidth / 2;
        const double end = m_innerMargin + std::max(m_lineLength - m_lineWidth / 2, m_lineWidth / 2);
        painter.drawLine(QPointF(0, -start), QPointF(0, -end));
        painter.restore();
    }
}
