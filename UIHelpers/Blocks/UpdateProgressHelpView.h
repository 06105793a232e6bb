// The help bubble over the update-progress sheet: a light rounded box with a
// pointer at the lower right (towards the sheet's hide button) and the note that
// the sheet can be hidden. It only draws; its owner shows and hides it.
#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

class UpdateProgressHelpView : public QWidget {
    Q_OBJECT
public:
    explicit UpdateProgressHelpView(QWidget *parent = nullptr);

    QSize sizeHint() const override;   // 206 x 66
    static QString helpText();

    // Where the text of height `textHeight` stands (Qt coordinates of the 66-high
    // view): 194 wide, centred in the 45-high band above the pointer.
    static QRectF textRect(double textHeight);
    // The band the text is clipped to.
    static QRectF textBand();
    // The height the text takes when wrapped within 194.
    static double measuredTextHeight(const QFont &font);
    static QFont textFont();

protected:
    void paintEvent(QPaintEvent *event) override;
};
