// The box over the middle of an application list while a scan runs: a
// translucent white rounded rectangle with a spinner or a static arrow picture,
// a title line and a progress bar.
//
//   auto *overlay = new ScanArrowContainer(listHolder);   // hidden, centred
//   overlay->setTypeAndSizeFromSettings();                 // "AnimatedScanArrow", "ScanArrowSize"
//   overlay->setMaxValue(total); overlay->setProgress(done); overlay->setTitle(text);
//   overlay->setVisible(scanning);                          // hiding empties it
//
// Type 0 is the static arrow, any other the spinner; size 0 and 1 are the small
// and middle box, any other size the largest. The geometry (see Geometry) follows
// from the box: picture x = w/2 - floor(S/2), picture y = (h - w)/2 + h/2 -
// floor(S/2); bar y = picture y / 5, bar height = 1.2 bar y, bar width = 0.9 w,
// centred; title y = 3 bar y, title height = 1.5 bar y, as wide as the bar; corner
// radius 0.08 w, the bar's half its height. Positions there are counted from the
// box's lower left, as the layout is drawn; the child views stand at the same
// places in Qt's coordinates.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

class LineSpinner;
class QLabel;

class ScanArrowContainer : public QWidget {
    Q_OBJECT
public:
    enum Type : qint64 { StaticArrow = 0, AnimatedSpinner = 1 };

    struct Geometry {
        double width, height;        // the box
        double side;                 // of the picture square
        double spinnerScale;
        int titleFontSize;
        QRectF picture, bar, title;  // from the box's lower left
        double cornerRadius() const { return 0.08 * width; }
        double barCornerRadius() const { return bar.height() / 2; }
    };
    static Geometry geometryForSize(qint64 size);

    // The two settings as numbers; a value of another kind (or none) counts as the
    // registered one, and without that as the built-in default (spinner, size 1).
    struct Choice {
        qint64 type;
        qint64 size;
    };
    static Choice choiceFromSettings();

    explicit ScanArrowContainer(QWidget *parent = nullptr);

    // Builds or rebuilds the content for the type and size and centres the box in
    // its parent. The title and bar are made once and reused; the spinner is made
    // afresh on every call for the spinner type.
    void setTypeAndSize(qint64 type, qint64 size);
    void setTypeAndSizeFromSettings();
    qint64 arrowType() const { return m_type; }
    qint64 arrowSize() const { return m_size; }

    // The title line, kept by the title view (which the first setTypeAndSize makes).
    QString title() const;
    void setTitle(const QString &title);
    quint64 progress() const { return m_progress; }
    // Redraws the bar's fill.
    void setProgress(quint64 progress);
    quint64 maxValue() const { return m_maxValue; }
    // Taken at the next redraw of the fill.
    void setMaxValue(quint64 maxValue) { m_maxValue = maxValue; }

    // Progress 0, title empty, fill width 0.
    void stopAnimation();
    // Hiding (each time) empties the box; showing changes nothing, so a title or
    // progress set just before stays.
    void setVisible(bool visible) override;

    // The fill's width: bar width x progress / maximum, where a maximum of 0
    // counts as 1 and one above 9999 as 9999; never wider than the bar.
    double fillWidth() const { return m_fillWidth; }
    static double fillWidthFor(double barWidth, quint64 progress, quint64 maxValue);

    LineSpinner *progressIndicator() const { return m_spinner; }
    QLabel *imageView() const { return m_imageView; }
    QLabel *titleView() const { return m_titleView; }
    QWidget *progressView() const { return m_progressView; }

    // A colour (alpha 1) from three values 0 to 255, given red, blue, green.
    static QColor colorFromRedBlueGreen(int red, int blue, int green);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeInParent();
    // From the box's lower left to Qt's coordinates.
    QRectF fromLowerLeft(const QRectF &r) const;

    qint64 m_type = AnimatedSpinner;
    qint64 m_size = 1;
    quint64 m_maxValue = 0;
    quint64 m_progress = 0;
    double m_fillWidth = 0;
    QPointer<QWidget> m_watchedParent;
    LineSpinner *m_spinner = nullptr;
    QLabel *m_imageView = nullptr;
    QLabel *m_titleView = nullptr;
    QWidget *m_progressView = nullptr;
};
