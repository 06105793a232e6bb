// Small helpers on the user-interface classes: image resizing and named images,
// view-tree searches, tags, a self-fitting text field, closing windows without a
// title bar, block actions on controls and three progress sheets that any thread
// may drive. Everything here runs on the main thread, except the progress-sheet
// calls, which queue their work on the main queue in call order.
#pragma once

#include <QAccessible>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QScopedValueRollback>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QAbstractButton;
class QAbstractItemView;
class QModelIndex;
class QAction;
class QCloseEvent;
class QContextMenuEvent;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QTabWidget;
class QWidget;

namespace marlo {

// ---- images

// A copy of the image drawn into the new size (high-quality interpolation); a null
// image when the image is not valid (logged at level 3).
QImage resizedImage(const QImage &image, const QSize &size);
// resizedImage with the size in pixels divided by the main screen's scale factor.
QImage resizedImageAccountingForScaleFactor(const QImage &image, const QSize &pixelSize);

// The image of that name: one given the name with setImageName, else
// "<name>.png" among the main bundle's resources; null when there is none.
QImage imageNamed(const QString &name);
// Makes the image answer imageNamed(name) (a null image forgets the name).
void setImageName(const QImage &image, const QString &name);

// ---- localisation

// The first of the user's languages the program has a translation for (an
// "<language>.lproj" folder among the main bundle's resources), else "en".
QString preferredLocalization();

// ---- windows and views

// A text from data or from the program's tables, shown as written in a title
// where Qt takes "&" as a shortcut marker (buttons, check boxes, group boxes,
// tabs, menu items, tool buttons, a label with a buddy): every "&" doubled.
QString shownAsWritten(const QString &text);

int selectedTabViewIndex(const QTabWidget *tabView);

// A screen reader announces every widget of the class named (its most derived
// class) with this role, named as the widget is: a window by its title.
void setAccessibleRoleOfClass(const char *className, QAccessible::Role role);

// Closes the window unless it refuses in its close event (the close action of
// windows without a title bar).
void performBorderlessClose(QWidget *window);

// For a window that is kept for its next opening, in its close event: the
// window is hidden and the close refused, so that it keeps its place on the
// screen (its native window and backing store) as it was set up. A window
// really closed has its native window made anew when shown again, and one
// whose child windows hold a web page would then be drawn for the graphics
// card's composition on a surface made without it: its first paint crashes.
// The application's quit, which closes every window, closes it as usual.
void hideInsteadOfClosing(QWidget *window, QCloseEvent *event);

// Raises the window and makes it the active one (the application comes to the front).
void activateWindowIgnoringOtherApps(QWidget *window);

// ---- windows within their screen

// The room a window has on its screen, in the coordinates of its geometry (the
// title bar and borders not counted): the screen's available area less the frame
// the window manager puts around the window (its owner's, the window it belongs
// to, while it has none of its own yet). The screen is the one that shows the
// middle of `frame` when one is given and shown, else the owner's, else the
// window's own.
QRect screenRoom(const QWidget *window, const QRect &frame = QRect());
// The frame moved and shrunk into the room: no larger than it and wholly inside
// it. A frame that fits comes back as it is.
QRect fittedFrame(const QRect &frame, const QRect &room);
// For a window that sizes itself, after it has: its size and its minimum size
// (its layout's included) no larger than its screen's room. Where the content
// needs more, it scrolls or narrows.
void fitToScreen(QWidget *window);
// Gives the window the frame (a geometry), moved and shrunk into the room of the
// screen that shows it, or of the window's screen where none does; a minimum
// size larger than the room gives way.
void placeOnScreen(QWidget *window, const QRect &frame);
// Both keep the window within its screen afterwards: it is placed once more when
// the frame around it becomes known (as it first shows under a window manager),
// and whenever a part it shows later makes it grow beyond the room.

// The view itself when it is of the class (or a subclass), else the first such
// view among its descendants, depth first in their order; null when none is.
QWidget *viewWithClass(QWidget *view, const QMetaObject &metaObject);
template <typename T>
T *viewWithClass(QWidget *view)
{
    return static_cast<T *>(viewWithClass(view, T::staticMetaObject));
}

// The view followed by all its descendants, depth first, each before its own.
QList<QWidget *> allSubviews(QWidget *view);

// Where a context-menu request on the item view points, in its viewport's
// coordinates: the event's own position, which the view receives from its
// viewport already in the viewport's coordinates (a right click at the pointer,
// the menu key at the current item). Nothing when the menu key is pressed
// without a current item, so no menu opens for a row the user did not choose.
std::optional<QPoint> contextMenuPosition(const QAbstractItemView *view, const QContextMenuEvent *event);

// The presses a view received, to tell a double click of its own. The toolkit
// makes a double click of any two quick presses at one place and sends it instead
// of the second press, also when the first press went to another window (a button
// of a popover or sheet over the view that closed it) or was taken before it
// reached the view (the click that closed a popover). A view passes each press to
// pressed() and takes a double click for one only when ownDoubleClick() says its
// first press reached the view; otherwise it is the press of a click. The
// release of a double click's second press ends no click of its own: the view
// passes the double click it took to doubleClicked() and asks releaseEndsAClick().
class ViewPresses {
public:
    void pressed(const QMouseEvent *press);
    bool ownDoubleClick(const QMouseEvent *doubleClick) const;
    void doubleClicked() { m_inDoubleClick = true; }
    bool releaseEndsAClick() { return !std::exchange(m_inDoubleClick, false); }
    // The press a double click stands for, handed to the view's press handler.
    static void asPress(const QMouseEvent *doubleClick, const std::function<void(QMouseEvent *)> &pressHandler);

    // While the returned guard lives the view is taking a click in (its press, a
    // drag, its release, a double click): a change of its selection meanwhile is
    // the click's, any other is not.
    [[nodiscard]] QScopedValueRollback<bool> takeClick() { return QScopedValueRollback<bool>(m_takingClick, true); }
    bool takingClick() const { return m_takingClick; }

private:
    struct Press {
        ulong time = 0;
        int button = 0;
        bool seen = false;
    };
    Press m_last;
    bool m_inDoubleClick = false;
    bool m_takingClick = false;
};

// Selects the row of a double click's index, alone, where it is not selected: the
// first click of a double click on the one selected row lets it go.
void selectRowOfDoubleClick(QAbstractItemView *view, const QModelIndex &index);

// Tags: an integer kept in an object's "tag" property (0 when unset).
int tag(const QObject *object);
void setTag(QObject *object, int tag);
// The view itself or its first descendant (depth first) with the tag; null when none.
QWidget *assertedViewWithTag(QWidget *view, int tag);

// Lowers the field's font size one point at a time until its text fits its width
// (never below one point).
void adjustFontSize(QLabel *field);
void adjustFontSize(QLineEdit *field);

// ---- block actions

using ActionBlock = std::function<void(QObject *sender)>;

// The key under which a control keeps its action block.
extern const char actionBlockAssociatedObjectName[];

// Makes the block the action of the button (clicked) or menu item (triggered); a
// later call replaces the earlier block.
void setActionBlock(QAbstractButton *control, ActionBlock block);
void setActionBlock(QAction *control, ActionBlock block);
ActionBlock actionBlock(const QObject *control);

// ---- progress sheets (any thread; the work is queued on the main queue)

// The keys under which a window keeps the parts of the sheet it shows.
extern const char XQProgressSheet[];
extern const char XQProgressIndicator[];
extern const char XQProgressDetailInfo[];
extern const char XQCountedProgressSheet[];
extern const char XQCountedProgressIndicator[];
extern const char XQCountedProgressDetailInfo[];
extern const char XQExtendedProgressSheet[];
extern const char XQExtendedProgressIndicator[];
extern const char XQExtendedProgressDetailInfo1[];
extern const char XQExtendedProgressDetailInfo2[];

// A sheet with the title, a busy indicator and one detail line.
void beginProgress(QWidget *window, const QString &title);
void setProgressMessage(QWidget *window, const QString &message);
void endProgress(QWidget *window);

// A sheet with a determinate indicator (0 to 100) and one detail line.
void beginCountedProgress(QWidget *window, const QString &title);
void setCountedProgress(QWidget *window, double value, const QString &message);
void endCountedProgress(QWidget *window);

// A wider sheet with two detail lines, the second in a small font.
void beginExtendedProgress(QWidget *window, const QString &title);
void setExtendedProgressMessage(QWidget *window, const QString &message);
void setExtendedProgressDetail(QWidget *window, const QString &detail);
void endExtendedProgress(QWidget *window, bool activateApplication);

// The sheet window of that kind the window shows now (null when none): the value
// kept under XQProgressSheet, XQCountedProgressSheet or XQExtendedProgressSheet.
QWidget *progressSheetPart(QWidget *window, const char *key);

} // namespace marlo

// Runs its block with the sender.
class BlockWrapper : public QObject {
    Q_OBJECT
public:
    explicit BlockWrapper(marlo::ActionBlock block, QObject *parent = nullptr);
    const marlo::ActionBlock &block() const { return m_block; }
public slots:
    void invoke(QObject *sender);

private:
    marlo::ActionBlock m_block;
};
