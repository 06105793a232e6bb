// Helpers for tests of windows: answering a modal window once it is up, saving a
// picture of a window, and running under a light or dark palette.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QWidget;

namespace TestSupport {

// Once a modal window is up (the active modal widget is visible), hands it to
// `act`, which answers it. Call before starting the modal run.
void whenModalShown(std::function<void(QWidget *)> act);

// The folder the pictures go to: <build>/screenshots, or the folder named by
// VELKORA_SCREENSHOT_DIR.
QString screenshotDir();
// Shows the widget when it is not yet shown, lets it lay out and paint, and
// writes its picture to <screenshotDir>/<name>.png. Answers the picture (null
// when it could not be written).
QImage saveScreenshot(QWidget *widget, const QString &name);
// Whether every pixel of the picture has the same colour (or there is none).
bool isBlank(const QImage &image);
// The same for the part of the picture inside `area` (clipped to the picture).
bool isBlank(const QImage &image, const QRect &area);

// The widget as the screen shows it, what a web engine draws in it included
// (QWidget::grab leaves that out): its window is raised, the pending paints run,
// then the widget's area is read from the screen. Null when it is not shown, or
// not wholly on the screen.
QImage screenPicture(QWidget *widget);
// Like saveScreenshot, with the picture read from the screen: taken once the
// screen shows the widget as it paints itself outside `part` (another window
// over it, or a window not painted yet, does not count) and `part` shows more
// than one colour inside its frame; after `timeoutMs`, the last one taken.
QImage saveScreenPicture(QWidget *widget, QWidget *part, const QString &name, int timeoutMs = 20000);
// Whether the window of `upper` stands above the window of `lower` in the
// display's stacking order (where no window manager frames them).
bool stackedAbove(QWidget *upper, QWidget *lower);
// Where `part` shows its contents in the picture of `widget` (inside a one-pixel
// frame of its own, which does not count as contents).
QRect contentsArea(QWidget *widget, QWidget *part);

// Clicks as the toolkit hands them to a widget (a table's viewport, say). A
// click is a press and a release, long after any event before it; a double click
// is a click and then at once a double click in place of the second press, and
// its release. secondHalfOfDoubleClick sends only that double click and release,
// at once after the event before: what a widget receives when the first click of
// a double click went to another window.
void click(QWidget *widget, const QPoint &pos);
void doubleClick(QWidget *widget, const QPoint &pos);
void secondHalfOfDoubleClick(QWidget *widget, const QPoint &pos);

// The word-wrapped labels the widget shows (itself or inside it) that are less
// tall than their lines need at their width, so the lower part of the text is
// cut off: each as "<object name or first words>: <height> of <needed>".
QStringList clippedLabels(QWidget *widget);

// A one-page PDF document that shows the text.
QByteArray pdfDocument(const QString &text);

// The label's text as the label lays it out: each run of its (rich) text with
// the font it is drawn in (parts without a font of their own take the label's).
struct TextRun {
    QString text;
    QFont font;
};
QList<TextRun> laidOutRuns(const QLabel *label);

// What a screen reader reads of the widget and everything in it, in the order
// of the accessibility tree: one line per element it shows, its name, then its
// value when it has one of its own (a field reads "Version: 1.0"). Elements the
// window does not show are left out; so are ones with neither name nor value.
QStringList readAloud(QWidget *widget);

// The controls in the widget (buttons, pop-ups, text fields, on every page, but
// not ones hidden on purpose) that a screen reader would announce without a
// name: each as "<class> <object name>".
// The toolkit's own parts of a control (a pop-up's field, a table's corner) do
// not count. *controls, when given, receives how many controls were looked at.
QStringList unnamedControls(QWidget *widget, int *controls = nullptr);

// While alive, the application runs under a light or a dark palette of the
// Fusion style; the palette before comes back afterwards.
class ScopedPalette {
public:
    enum Appearance { Light, Dark };
    explicit ScopedPalette(Appearance appearance);
    ~ScopedPalette();
    ScopedPalette(const ScopedPalette &) = delete;
    ScopedPalette &operator=(const ScopedPalette &) = delete;

    static QPalette palette(Appearance appearance);

private:
    QPalette m_saved;
};

} // namespace TestSupport
