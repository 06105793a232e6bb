// A label for a message (an alert's, a step of a long task's) that lays out its
// plain text as the Mac lays out a message (_layOutMessageText in Alerts.h): lines
// break at white space, and a path or an address stays whole on a line where it
// fits one. Its height follows its width; its text is shown as written and read
// by a screen reader as it is.
#pragma once

#include <QLabel>

class MessageLabel : public QLabel {
    Q_OBJECT
public:
    explicit MessageLabel(const QString &text = QString(), QWidget *parent = nullptr);

    // The text of each line as the label shows it at its width.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
