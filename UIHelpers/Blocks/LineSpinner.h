// A spinner of lines around a centre: `lineCount` rounded lines, each `lineLength`
// long and `lineWidth` wide, starting `innerMargin` from the centre; the lines fade
// behind the leading one, which goes round while the spinner is shown.
#pragma once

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

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_lineCount;
    double m_lineLength;
    double m_lineWidth;
    double m_innerMargin;
    int m_step = 0;
    QTimer m_timer;
};
