/*
 * Hands mouse presses to a callback and paints a highlight behind the label's own drawing.
 */
#include "Marlolib/Mac/QZClickableImageView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

QZClickableImageView::QZClickableImageView(QWidget *parent) : QLabel(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void QZClickableImageView::setIsCurrentlyHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    update();
}

void QZClickableImageView::mousePressEvent(QMouseEvent *event)
{
    if (clickBlock) clickBlock(event);
}

void QZClickableImageView::paintEvent(QPaintEvent *event)
{
    // The fill must come before QLabel::paintEvent, or it would cover the image.
    if (m_highlighted) {
        QPainter painter(this);
        painter.fillRect(event->rect(), palette().color(QPalette::Active, QPalette::Highlight));
    }
    QLabel::paintEvent(event);
}
