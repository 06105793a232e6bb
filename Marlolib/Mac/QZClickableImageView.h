// An image view that answers clicks: a press of the mouse calls its click block
// with the event (nothing happens without one). It takes the keyboard focus, and
// while it is highlighted it lays the colour of a selected menu item under its
// image.
#pragma once

#include <QLabel>

#include <functional>

class QMouseEvent;

class QZClickableImageView : public QLabel {
    Q_OBJECT
public:
    explicit QZClickableImageView(QWidget *parent = nullptr);

    std::function<void(QMouseEvent *event)> clickBlock;

    bool isCurrentlyHighlighted() const { return m_highlighted; }
    // Repaints with or without the highlight.
    void setIsCurrentlyHighlighted(bool highlighted);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_highlighted = false;
};
