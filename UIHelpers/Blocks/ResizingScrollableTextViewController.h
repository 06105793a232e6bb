// Plain text in a scrollable, read-only text view whose preferred size grows with
// the text up to a greatest height. A popover shows it as its content and takes
// its preferred content size:
//
//   auto *notes = new ResizingScrollableTextViewController;   // view loaded: maxHeight 600
//   notes->resize(360, 100);                                  // the width stays the view's
//   notes->setText(text);                                     // preferredContentSize() follows
//   popup->resize(notes->preferredContentSize());
//
// The controller is its own view (a widget); `textView` is the text view inside.
#pragma once

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

class QTextEdit;

class ResizingScrollableTextViewController : public QWidget {
    Q_OBJECT
public:
    explicit ResizingScrollableTextViewController(QWidget *parent = nullptr);

    // The text view inside its scroll view (the text view scrolls itself).
    QPointer<QTextEdit> textView;
    // The greatest height the controller asks for; 600 once the view has loaded.
    double maxHeight = 0;

    // The text and the preferred content size that comes with it: the view's own
    // width, and the height of the laid-out text plus the insets above and below,
    // at most maxHeight. A text longer than kMaximumTextLength is cut there and
    // ends with a line saying so.
    void setText(const QString &text);
    QString text() const;
    QSize preferredContentSize() const { return m_preferredContentSize; }

    // The space around the text on each side.
    static constexpr int kTextInset = 18;
    static constexpr qsizetype kMaximumTextLength = 200000;

signals:
    void preferredContentSizeChanged(const QSize &size);

private:
    void viewDidLoad();
    // The height of the laid-out text at the given width, without the insets.
    double textHeight(int width) const;

    QSize m_preferredContentSize;
};
