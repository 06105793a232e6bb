// A spinner of lines around a centre: `lineCount` rounded lines, each `lineLength`
// long and `lineWidth` wide, starting `innerMargin` from the centre; the lines fade
// behind the leading one, which goes round while the spinner is shown. Each step
// repaints only the lines' area, so what lies under a see-through spinner is
// drawn again only there.
#pragma once

#include <QRegion>
#include <QTimer>
#include <QWidget>

class LineSpinner : public QWidget {
    Q_OBJECT
public:
    LineSpinner(int lineCount, double lineLength, double lineWidth, double innerMargin, QWidget *parent = nullptr);

    int lineCount() const { return m_lineCount; }
    double lineLength() const { return m_lineLength; }
    double lineWidth() const { return m_lineWidth; }
    double innerMargin() const { return m_innerMargin; }
    bool isAnimating() const { return m_timer.isActive(); }
    // One step: the line after the leading one leads; only the lines' area is
    // repainted. The spinner's clock takes these steps while it is shown (one
    // turn a second).
    void advance();
    // Stops the clock until the spinner is shown again: steps come from
    // advance() alone (a test compares pictures of one step).
    void stopAnimating() { m_timer.stop(); }
    // The pixels the lines can touch (their round caps and smoothed edges
    // included), in the spinner's coordinates: all that changes from step to step.
    QRegion linesRegion() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int m_lineCount;
    double m_lineLength;
    double m_lineWidth;
    double m_innerMargin;
    int m_step = 0;
    QRegion m_linesRegion;   // for the current size
    QTimer m_timer;
};
