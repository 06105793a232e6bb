/*
 * Drives widgets from inside a test process and reports what they show, in pictures, in text and
 * in stacking order. Pictures come by two routes: a widget painting itself into an image, or the
 * screen's pixels read back; the screen route compares the two to decide when the screen is up to
 * date. The checks of labels and controls answer lists of text in which an empty list means
 * nothing was found. Synthetic mouse events share one process-wide clock, so the order of calls
 * decides which presses belong together. Widgets, layouts and the application palette are used
 * directly, so a running QApplication is needed.
 */
#include "tests/support/WindowTesting.h"

#include "Platform/AccessibleText.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <xcb/xcb.h>

namespace TestSupport {

// Returns at once and leaves a repeating timer behind. A modal run has an event loop of its own,
// which still fires timers, so the poll gets its turn while the caller is blocked there. The timer
// lasts until some modal is visible and takes the first one it sees.
void whenModalShown(std::function<void(QWidget *)> act)
{
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        // Stopped before `act` runs: `act` may spin an event loop itself, and a live timer would
        // then hand it the same modal again. Deletion is deferred because the timer is still
        // emitting the signal that runs this lambda.
        poll->stop();
        poll->deleteLater();
        act(modal);
    });
    poll->start();
}

QString screenshotDir()
{
    // A variable that is set but empty counts as not set, so the build folder is used.
    const QString chosen = qEnvironmentVariable("VELKORA_SCREENSHOT_DIR");
    return chosen.isEmpty() ? QStringLiteral(VELKORA_BUILD_DIR "/screenshots") : chosen;
}

QImage saveScreenshot(QWidget *widget, const QString &name)
{
    if (!widget) return {};
    if (!widget->isVisible()) widget->show();
    // Laid out and painted once the pending events have run.
    runEventLoopUntil([widget] { return widget->isVisible(); }, 2000);
    // Posted events such as layout requests are delivered first, then the rest of the queue, so
    // that the grab sees the final geometry.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QImage image = widget->grab().toImage();
    if (image.isNull()) return {};
    QDir().mkpath(screenshotDir());
    // A failed write answers a null image although the picture was taken, so a caller needs one
    // check for both.
    if (!image.save(screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png"))) return {};
    return image;
}

QImage screenPicture(QWidget *widget)
{
    QWidget *window = widget ? widget->window() : nullptr;
    // A widget without a window handle has no native window yet, so there would be nothing of it
    // on the screen to read.
    if (!window || !window->isVisible() || !window->windowHandle() || !window->screen()) return {};
    window->raise();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QPoint place = widget->mapToGlobal(QPoint(0, 0));
    // A part beyond the screen's edge would read as the screen's background.
    if (!window->screen()->geometry().contains(QRect(place, widget->size()))) return {};
    // Window 0 stands for the whole screen, so the picture holds whatever is visible in that
    // rectangle, windows lying over the widget included.
    return window->screen()->grabWindow(0, place.x(), place.y(), widget->width(), widget->height()).toImage();
}

namespace {

// Whether the two pictures agree outside `except`, but for a few pixels (a
// blinking cursor): another window over the widget, or one not painted yet,
// differs in more.
bool agreeOutside(const QImage &shown, const QImage &painted, const QRect &except)
{
    if (shown.size() != painted.size()) return false;
    // One common 32-bit format lets a scan line be read as QRgb values and keeps differences in
    // pixel format or alpha from counting.
    const QImage a = shown.convertToFormat(QImage::Format_RGB32);
    const QImage b = painted.convertToFormat(QImage::Format_RGB32);
    qint64 compared = 0, differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *lineA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *lineB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (except.contains(x, y)) continue;
            ++compared;
            if (lineA[x] != lineB[x]) ++differing;
        }
    }
    // Up to one pixel in a hundred may differ. With a 200 x 100 picture and a 100 x 100 `except`,
    // 10000 pixels are compared: 100 differing still agree, 101 do not. When `except` covers
    // everything, nothing is compared and the answer is true.
    return differing * 100 <= compared;
}

} // namespace

QImage saveScreenPicture(QWidget *widget, QWidget *part, const QString &name, int timeoutMs)
{
    if (!widget) return {};
    if (!widget->isVisible()) widget->show();
    runEventLoopUntil([widget] { return widget->isVisible(); }, 2000);
    // Without a `part` this is a null rectangle, which contains no pixel, so the whole picture is
    // compared. A `part` must lie inside `widget`, as mapTo needs an ancestor.
    const QRect partArea = part ? QRect(part->mapTo(widget, QPoint(0, 0)), part->size()) : QRect();
    QImage image;
    runEventLoopUntil(
        [&] {
            // Assigned outside the lambda on each try, so after a timeout `image` still holds the
            // last attempt. That one is saved even if it never agreed, and a null last attempt
            // answers null.
            image = screenPicture(widget);
            if (image.isNull()) return false;
            const QImage painted = widget->grab().toImage();
            return agreeOutside(image, painted, partArea) && (!part || !isBlank(image, contentsArea(widget, part)));
        },
        timeoutMs);
    if (image.isNull()) return {};
    QDir().mkpath(screenshotDir());
    if (!image.save(screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png"))) return {};
    return image;
}

bool stackedAbove(QWidget *upper, QWidget *lower)
{
    // The off-screen platform may answer as X11 without a connection.
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || !upper || !lower) return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    xcb_connection_t *connection = x11->connection();
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree) return false;
    // The root's children, lowest first.
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    // The index in the root's list serves as the height in the stack. A window that is not a
    // direct child of the root, as when a window manager has put it in a frame, gets -1.
    const auto place = [&](QWidget *widget) {
        const auto id = xcb_window_t(widget->window()->winId());
        for (int i = 0; i < count; ++i)
            if (children[i] == id) return i;
        return -1;
    };
    const int upperPlace = place(upper);
    const int lowerPlace = place(lower);
    // `children` points into the reply, so it is freed only after both places are known. Two
    // widgets of the same window have equal places, which answers false.
    std::free(tree);
    return upperPlace >= 0 && lowerPlace >= 0 && upperPlace > lowerPlace;
}

QRect contentsArea(QWidget *widget, QWidget *part)
{
    if (!widget || !part) return {};
    // A part of 100 x 50 at (10, 20) gives 98 x 48 at (11, 21).
    return QRect(part->mapTo(widget, QPoint(0, 0)), part->size()).adjusted(1, 1, -1, -1);
}

QByteArray pdfDocument(const QString &text)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPointSize(24);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter, text);
    // Ending the painter makes the writer finish the document; before that `bytes` lacks its
    // closing part.
    painter.end();
    return bytes;
}

QList<TextRun> laidOutRuns(const QLabel *label)
{
    QList<TextRun> runs;
    if (!label) return runs;
    QTextDocument shown;
    shown.setDefaultFont(label->font());
    if (Qt::mightBeRichText(label->text()) || label->textFormat() == Qt::RichText) shown.setHtml(label->text());
    else shown.setPlainText(label->text());
    // Within a block, a fragment is a stretch of text with one character format, so a label with
    // one bold word in the middle gives three runs. Resolving against the default font fills in
    // what the fragment leaves unset.
    for (QTextBlock block = shown.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            runs << TextRun{it.fragment().text(), it.fragment().charFormat().font().resolve(shown.defaultFont())};
    return runs;
}

QStringList readAloud(QWidget *widget) { return Platform::readAloud(QAccessible::queryAccessibleInterface(widget)); }

QStringList unnamedControls(QWidget *widget, int *controls)
{
    QStringList unnamed;
    int looked = 0;
    for (QWidget *child : widget->findChildren<QWidget *>()) {
        if (!qobject_cast<QAbstractButton *>(child) && !qobject_cast<QComboBox *>(child) && !qobject_cast<QLineEdit *>(child))
            continue;
        if (qobject_cast<QLineEdit *>(child) && qobject_cast<QComboBox *>(child->parentWidget())) continue;
        // Matched by class name because the class is private to Qt and has no public header to
        // cast to.
        if (child->inherits("QTableCornerButton")) continue;
        // A control the window hides on purpose is not announced.
        if (child->testAttribute(Qt::WA_WState_ExplicitShowHide) && child->isHidden()) continue;
        QAccessibleInterface *control = QAccessible::queryAccessibleInterface(child);
        // Counted before the name is checked, so that a caller can tell "all are named" from
        // "there were none to look at". A control without an accessible interface is listed as
        // unnamed.
        ++looked;
        if (!control || control->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << QString::fromLatin1(child->metaObject()->className()) + QLatin1Char(' ') + child->objectName();
    }
    if (controls) *controls = looked;
    return unnamed;
}

QStringList clippedLabels(QWidget *widget)
{
    QStringList clipped;
    if (!widget) return clipped;
    QList<QLabel *> labels = widget->findChildren<QLabel *>();
    // findChildren leaves out the widget it is called on, so a label passed in directly is added
    // by hand.
    if (auto *itself = qobject_cast<QLabel *>(widget)) labels.prepend(itself);
    for (const QLabel *label : std::as_const(labels)) {
        // Visibility is asked relative to the window, so labels are checked even when the window
        // itself is not shown yet.
        if (!label->wordWrap() || !label->isVisibleTo(widget->window()) || label->text().isEmpty()) continue;
        const int needed = label->heightForWidth(label->width());
        if (label->height() >= needed) continue;
        // Sections 0 to 3 are the first four words. A label named "note" that is 20 high and needs
        // 34 is reported as "note: 20 of 34".
        const QString name = label->objectName().isEmpty() ? label->text().section(QLatin1Char(' '), 0, 3) : label->objectName();
        clipped << QStringLiteral("%1: %2 of %3").arg(name).arg(label->height()).arg(needed);
    }
    return clipped;
}

bool isBlank(const QImage &image) { return isBlank(image, image.rect()); }

bool isBlank(const QImage &image, const QRect &area)
{
    // An area wholly outside the picture is empty after clipping and counts as blank, as does the
    // contents area of a part too small to have an inside.
    const QRect inside = area & image.rect();
    if (image.isNull() || inside.isEmpty()) return true;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = argb.pixel(inside.topLeft());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (line[x] != first) return false;
    }
    return true;
}

QPalette ScopedPalette::palette(Appearance appearance)
{
    // The dark palette starts from this one too, so roles not set below keep the style's own
    // colours.
    QPalette p = QApplication::style()->standardPalette();
    if (appearance == Light) return p;
    const QColor window(45, 45, 48), base(30, 30, 32), text(230, 230, 230), button(60, 60, 64);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(42, 110, 200));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Mid, QColor(90, 90, 96));
    p.setColor(QPalette::Light, QColor(80, 80, 86));
    p.setColor(QPalette::Dark, QColor(20, 20, 22));
    // setColor without a group writes all groups, so the disabled colours must follow the general
    // ones or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(130, 130, 130));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(130, 130, 130));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(130, 130, 130));
    return p;
}

// The current palette is saved before the new one is set. Nested instances must end in reverse
// order, as scopes do, to bring the first palette back.
ScopedPalette::ScopedPalette(Appearance appearance) : m_saved(QApplication::palette())
{
    QApplication::setPalette(palette(appearance));
}

ScopedPalette::~ScopedPalette()
{
    QApplication::setPalette(m_saved);
}

namespace {

// The time of the mouse events: each a little after the one before, as a hand
// clicks (well within a double click's interval); a click begins well after
// every event before it, so that it does not make a double click with them.
ulong g_mouseTime = 1000000;
// The first double click of a process gets the times 1005000 (press), 1005020 (release), 1005040
// (double click) and 1005060 (release).
ulong nextMouseTime() { return g_mouseTime += 20; }
ulong firstMouseTimeOfClick() { return g_mouseTime += 5000; }

void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &pos, ulong time)
{
    // `buttons` is the state after the event: the left button is still down after a press or
    // double click, and none is after a release.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    event.setTimestamp(time);
    // Delivered straight to the widget and handled before this returns, whatever window lies over
    // it on the screen.
    QApplication::sendEvent(widget, &event);
}

} // namespace

void click(QWidget *widget, const QPoint &pos)
{
    sendMouse(widget, QEvent::MouseButtonPress, pos, firstMouseTimeOfClick());
    sendMouse(widget, QEvent::MouseButtonRelease, pos, nextMouseTime());
}

void secondHalfOfDoubleClick(QWidget *widget, const QPoint &pos)
{
    // Takes the short step of the clock rather than a new click's long one, so that it follows 20
    // ms after the last event sent here.
    sendMouse(widget, QEvent::MouseButtonDblClick, pos, nextMouseTime());
    sendMouse(widget, QEvent::MouseButtonRelease, pos, nextMouseTime());
}

void doubleClick(QWidget *widget, const QPoint &pos)
{
    click(widget, pos);
    secondHalfOfDoubleClick(widget, pos);
}

} // namespace TestSupport
