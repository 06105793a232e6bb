/*
 * Supplies the program's Qt windows and controls with shared helpers, from images, accessible
 * roles and mouse presses to window placement, subview search, action blocks and progress sheets.
 * What belongs to one object is kept on that object: action wrappers and sheet parts are
 * associated values of their control or window, and the guard that holds a window within its
 * screen is its child. Process-wide state consists of the named images and the accessible roles,
 * each behind a mutex, and the flag for a running quit. Progress calls only queue their work for
 * the main queue, so a sheet's parts are found through the window when that work runs, not when
 * the call returns.
 */
#include "Marlolib/Mac/AppKitHelpers.h"

#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/SystemFacts.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMargins>
#include <QMouseEvent>
#include <QMutex>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QStyleHints>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace marlo {

// ---- images

QImage resizedImage(const QImage &image, const QSize &size)
{
    const QImage copy = image;
    if (copy.isNull()) {
        xq_log_level(3, "Error: Image To Resize is Invalid");
        return {};
    }
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels until it is filled.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Source mode replaces the destination pixels, alpha included, instead of blending with them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setOpacity(1.0);
    // The image is stretched to the full size; its proportions are kept only if the caller's size
    // has them.
    painter.drawImage(QRect(QPoint(0, 0), size), copy);
    // The painter must let go of the image before it is handed out.
    painter.end();
    return out;
}

// Divides by the primary screen's ratio and drops the fraction: 64 pixels become 32 at ratio 2,
// and 25 become 16 at ratio 1.5. Without a screen the ratio counts as 1.
QImage resizedImageAccountingForScaleFactor(const QImage &image, const QSize &pixelSize)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double scale = screen ? screen->devicePixelRatio() : 1.0;
    return resizedImage(image, QSize(int(pixelSize.width() / scale), int(pixelSize.height() / scale)));
}

namespace {
// Statics inside functions are built at first use, so code that runs during static initialisation
// can already use them.
QMutex &namedImagesMutex() { static QMutex m; return m; }
QHash<QString, QImage> &namedImages() { static QHash<QString, QImage> h; return h; }
} // namespace

// Images registered by setImageName win over the resource file of the same name. An image read
// from a file is not added to the table, so each such call reads it again; a missing file gives a
// null image. The lock is released before the file is read.
QImage imageNamed(const QString &name)
{
    if (name.isEmpty()) return {};
    {
        QMutexLocker lock(&namedImagesMutex());
        const auto it = namedImages().constFind(name);
        if (it != namedImages().constEnd()) return *it;
    }
    // Read as what it is: a reader left to guess would load every image plug-in
    // of the system to ask each one whether it reads PNG.
    QImageReader reader(Platform::Bundle::main()->resourcePath() + QLatin1Char('/') + name + QStringLiteral(".png"), "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

void setImageName(const QImage &image, const QString &name)
{
    QMutexLocker lock(&namedImagesMutex());
    // A null image withdraws the name, after which imageNamed goes back to the resource file.
    if (image.isNull()) namedImages().remove(name);
    else namedImages().insert(name, image);
}

// Takes the user's languages in order and tries the exact folder before the bare language code.
// "pt-BR" looks for pt-BR.lproj, then pt.lproj, and only then does the next language get its turn.
QString preferredLocalization()
{
    const QDir resources(Platform::Bundle::main()->resourcePath());
    const QStringList available = resources.entryList({QStringLiteral("*.lproj")}, QDir::Dirs);
    for (const QString &language : Platform::SystemFacts::preferredLanguages()) {
        const QString code = language.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0);
        if (available.contains(language + QStringLiteral(".lproj"))) return language;
        if (available.contains(code + QStringLiteral(".lproj"))) return code;
    }
    return QStringLiteral("en");
}

// ---- windows and views

QString shownAsWritten(const QString &text)
{
    // Buttons, menus and tabs take a single "&" as the mark of a shortcut letter. "Save & Quit"
    // therefore becomes "Save && Quit", which they show with one "&".
    if (!text.contains(QLatin1Char('&'))) return text;
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

int selectedTabViewIndex(const QTabWidget *tabView) { return tabView ? tabView->currentIndex() : -1; }

namespace {

QMutex g_rolesMutex;
QHash<QString, QAccessible::Role> g_rolesOfClasses;

// Qt asks the factory about every object, also those of its web engine, whose
// classes carry no run-time type information: the undefined-behaviour checker
// cannot tell them from broken objects, so its type check is left out here.
__attribute__((no_sanitize("vptr")))
QAccessibleInterface *interfaceWithClassRole(const QString &className, QObject *object)
{
    // Null tells Qt to ask further factories or use its own. The widget test must come before the
    // cast below, because Qt passes objects of other kinds too.
    if (!object || !object->isWidgetType()) return nullptr;
    QMutexLocker lock(&g_rolesMutex);
    // Qt asks with the object's own class name first and then with those of its base classes, so a
    // role given to a class also reaches subclasses that got no earlier answer.
    const auto role = g_rolesOfClasses.constFind(className);
    if (role == g_rolesOfClasses.cend()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget *>(object), *role);
}

} // namespace

void setAccessibleRoleOfClass(const char *className, QAccessible::Role role)
{
    // The static makes the first call install the factory, once, even when several threads call at
    // the same time.
    static const bool installed = [] {
        QAccessible::installFactory(interfaceWithClassRole);
        return true;
    }();
    Q_UNUSED(installed);
    QMutexLocker lock(&g_rolesMutex);
    g_rolesOfClasses.insert(QString::fromLatin1(className), role);
}

std::optional<QPoint> contextMenuPosition(const QAbstractItemView *view, const QContextMenuEvent *event)
{
    if (!view || !event) return std::nullopt;
    // A menu requested by key refers to the current item; without one there is nothing it could
    // apply to, so no position is given.
    if (event->reason() == QContextMenuEvent::Keyboard && !view->currentIndex().isValid()) return std::nullopt;
    return event->pos();
}

// Remembers the time and button of a press that reached this view, against which ownDoubleClick
// later measures. A new press also ends a double click in progress.
void ViewPresses::pressed(const QMouseEvent *press)
{
    if (!press) return;
    m_last = {press->timestamp(), int(press->button()), true};
    m_inDoubleClick = false;
}

bool ViewPresses::ownDoubleClick(const QMouseEvent *doubleClick) const
{
    // The double click stands for its second press: the first one came here,
    // with the same button and soon enough before it.
    if (!doubleClick || !m_last.seen || m_last.button != int(doubleClick->button())) return false;
    const ulong time = doubleClick->timestamp();
    const ulong interval = ulong(qMax(0, QGuiApplication::styleHints()->mouseDoubleClickInterval()));
    // The first comparison keeps the unsigned subtraction from wrapping. With an interval of 400,
    // a press at 1000 accepts a double click up to 1400.
    return m_last.time <= time && time - m_last.time <= interval;
}

// Qt delivers the second press of a double click as a double-click event instead of a press, so a
// handler that acts on presses is given one made from it. The event lives on the stack: the
// handler must not keep the pointer.
void ViewPresses::asPress(const QMouseEvent *doubleClick, const std::function<void(QMouseEvent *)> &pressHandler)
{
    if (!doubleClick || !pressHandler) return;
    QMouseEvent press(QEvent::MouseButtonPress, doubleClick->position(), doubleClick->scenePosition(), doubleClick->globalPosition(),
                      doubleClick->button(), doubleClick->buttons(), doubleClick->modifiers(), doubleClick->pointingDevice());
    // The constructor takes no timestamp, so it is carried over separately.
    press.setTimestamp(doubleClick->timestamp());
    pressHandler(&press);
}

void selectRowOfDoubleClick(QAbstractItemView *view, const QModelIndex &index)
{
    if (!view || !index.isValid() || !view->selectionModel()) return;
    // A row that is already selected is left alone, so a selection of several rows survives a
    // double click on one of them.
    if (view->selectionModel()->isRowSelected(index.row(), index.parent())) return;
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void performBorderlessClose(QWidget *window)
{
    // Goes through close(), so the window's own close handling still runs and may refuse.
    if (window) window->close();
}

namespace {

// Whether the application is quitting: its quit closes every window, and one
// that refuses keeps it running.
bool g_applicationQuits = false;

class QuitWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter on the application object sees the events of every object, hence the comparison
        // with the instance. It runs before the application handles the quit, so the flag is set
        // by the time the windows are asked to close.
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
            g_applicationQuits = true;
            // Refused by another window, the quit is over once its event is.
            QTimer::singleShot(0, this, [] { g_applicationQuits = false; });
        }
        // The event is only observed; returning true would swallow the quit.
        return false;
    }
};

// Runs when the application object is constructed, through the registration below, so no start-up
// code has to call it. The watcher is a child of the application and goes with it.
void watchApplicationQuit()
{
    QCoreApplication *application = QCoreApplication::instance();
    application->installEventFilter(new QuitWatcher(application));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchApplicationQuit)

void hideInsteadOfClosing(QWidget *window, QCloseEvent *event)
{
    if (g_applicationQuits) return;   // the window closes with the application
    // Refusing the close keeps the window and its contents for the next time it is shown; hiding
    // then takes it off the screen.
    if (event) event->ignore();
    if (window) window->hide();
}

void activateWindowIgnoringOtherApps(QWidget *window)
{
    if (!window) return;
    // Its sheets and dialogs stay above it.
    if (QWindow *handle = window->windowHandle()) {
        Platform::Application::raiseWithAttachedWindows(handle);
        return;
    }
    // Without a native window there is no handle to raise, so the widget's own calls have to do.
    window->raise();
    window->activateWindow();
}

namespace {

// What the window manager's frame adds on each side of the window (none before
// the window is shown).
QMargins frameMargins(const QWidget *window)
{
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    // The right edge of a QRect is one less than left plus width, but both rectangles count that
    // way, so the differences come out exact.
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

// A minimum size larger than the room gives way to it. Set only then: a minimum
// set on a window is no longer its layout's.
void minimumWithin(QWidget *window, const QSize &room)
{
    // Brings the layout's minimum up to date before it is read.
    if (QLayout *layout = window->layout()) layout->activate();
    const QSize minimum = window->minimumSize();
    // Each dimension gives way by itself: a minimum of 900 by 700 in a room of 800 by 900 becomes
    // 800 by 700.
    if (minimum.width() > room.width() || minimum.height() > room.height()) window->setMinimumSize(minimum.boundedTo(room));
}

// Until the window has a frame of its own, that of its owner serves as the estimate; without an
// owner the margins are zero.
QMargins knownFrameMargins(const QWidget *window)
{
    const QWidget *owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    const QMargins own = frameMargins(window);
    return own.isNull() && owner ? frameMargins(owner) : own;
}

// Keeps a fitted window within its screen afterwards: when the frame around it
// becomes known (it first shows under a window manager) it is fitted again with
// that frame, and when a part it shows later makes it grow beyond the room, it is
// brought back within (the part then scrolls or narrows).
class KeepWithinScreen : public QObject {
public:
    static inline const QString kName = QStringLiteral("keepWithinScreen");
    // Begins as framed when its own or its owner's margins are already known, so only a window
    // fitted without any frame is fitted a second time. As a child of the window, the guard lives
    // exactly as long as it is needed.
    explicit KeepWithinScreen(QWidget *window) : QObject(window), m_framed(!knownFrameMargins(window).isNull())
    {
        setObjectName(kName);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        auto *window = static_cast<QWidget *>(watched);
        if ((type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize) || !window->isVisible()) return false;
        const bool newlyFramed = !m_framed && !frameMargins(window).isNull();
        m_framed = m_framed || newlyFramed;
        const QSize room = screenRoom(window, window->geometry()).size();
        // Only the size is compared, so a framed window dragged partly off the screen stays where
        // the user put it. The fitting is queued so as not to change the geometry inside the event
        // that reports it. It causes move and resize events of its own, but placeOnScreen leaves a
        // fitting geometry alone, so the exchange comes to rest.
        if (newlyFramed || window->width() > room.width() || window->height() > room.height())
            QMetaObject::invokeMethod(this, [window] { placeOnScreen(window, window->geometry()); }, Qt::QueuedConnection);
        return false;
    }

private:
    bool m_framed;
};

void keepWithinScreen(QWidget *window)
{
    // The name shows that the window already has its guard, so repeated fitting adds no second
    // one. Only direct children count: a dialog below this window may have a guard of the same
    // name.
    if (!window->findChild<QObject *>(KeepWithinScreen::kName, Qt::FindDirectChildrenOnly)) new KeepWithinScreen(window);
}

} // namespace

// The area left for the window's contents once its frame is taken off the screen's available area.
// The screen is the one under the centre of the frame, otherwise the owner's, otherwise the
// window's own. An empty rectangle means no screen was found or no room is left.
QRect screenRoom(const QWidget *window, const QRect &frame)
{
    if (!window) return QRect();
    const QWidget *owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    QScreen *screen = frame.isValid() ? QGuiApplication::screenAt(frame.center()) : nullptr;
    if (!screen) screen = (owner ? owner : window)->screen();
    if (!screen) return QRect();
    QMargins margins = knownFrameMargins(window);
    // At a scale that is not a whole number, the area's last row and column of
    // points may end half a pixel beyond the screen.
    const qreal scale = screen->devicePixelRatio();
    // At a scale of 1.25 the room therefore loses one point at the right and one at the bottom.
    if (scale != std::floor(scale)) margins += QMargins(0, 0, 1, 1);
    return screen->availableGeometry() - margins;
}

QRect fittedFrame(const QRect &frame, const QRect &room)
{
    if (room.isEmpty()) return frame;
    // The size has to shrink before the position is clamped: std::clamp requires that its lower
    // bound does not exceed the upper one.
    QRect fitted(frame.topLeft(), frame.size().boundedTo(room.size()));
    // In a room of 1000 by 800 at the origin, a frame of 300 by 200 at (900, -20) moves to (700,
    // 0).
    fitted.moveLeft(std::clamp(fitted.left(), room.left(), room.left() + room.width() - fitted.width()));
    fitted.moveTop(std::clamp(fitted.top(), room.top(), room.top() + room.height() - fitted.height()));
    return fitted;
}

// Adjusts the size only and leaves the position to the caller or the window manager; placeOnScreen
// settles both.
void fitToScreen(QWidget *window)
{
    if (!window) return;
    const QSize room = screenRoom(window).size();
    if (room.isEmpty()) return;
    // The minimum must give way first, since a widget refuses to become smaller than its minimum
    // size.
    minimumWithin(window, room);
    if (window->width() > room.width() || window->height() > room.height()) window->resize(window->size().boundedTo(room));
    keepWithinScreen(window);
}

void placeOnScreen(QWidget *window, const QRect &frame)
{
    if (!window) return;
    const QRect room = screenRoom(window, frame);
    if (!room.isEmpty()) minimumWithin(window, room.size());
    // With an empty room the frame comes back unchanged, so the window is still placed where it
    // was asked for.
    const QRect fitted = fittedFrame(frame, room);
    if (fitted != window->geometry()) window->setGeometry(fitted);
    keepWithinScreen(window);
}

namespace {
QList<QWidget *> childViews(QWidget *view)
{
    QList<QWidget *> out;
    // The children of a widget also include layouts, timers and other objects that are not
    // widgets.
    for (QObject *child : view->children())
        if (child->isWidgetType()) out << static_cast<QWidget *>(child);
    return out;
}

// Puts each view before its subviews, so the searches built on this list meet an outer view before
// those inside it.
void collectSubviews(QWidget *view, QList<QWidget *> &out)
{
    out << view;
    for (QWidget *child : childViews(view)) collectSubviews(child, out);
}
} // namespace

// The view itself is examined first and then its subviews, depth first. Subclasses of the wanted
// class match too.
QWidget *viewWithClass(QWidget *view, const QMetaObject &metaObject)
{
    if (!view) return nullptr;
    if (view->metaObject()->inherits(&metaObject)) return view;
    for (QWidget *child : childViews(view))
        if (QWidget *found = viewWithClass(child, metaObject)) return found;
    return nullptr;
}

QList<QWidget *> allSubviews(QWidget *view)
{
    QList<QWidget *> out;
    if (view) collectSubviews(view, out);
    return out;
}

// The tag is a dynamic property, and an object that has none reads as 0.
int tag(const QObject *object) { return object ? object->property("tag").toInt() : 0; }

void setTag(QObject *object, int value)
{
    if (object) object->setProperty("tag", value);
}

// Returns the first match in the order of allSubviews, the view itself included. Since untagged
// views read as 0, a search is only meaningful for other values.
QWidget *assertedViewWithTag(QWidget *view, int value)
{
    for (QWidget *v : allSubviews(view))
        if (tag(v) == value) return v;
    return nullptr;
}

namespace {
// Shrinks the font one whole point at a time until the text fits the field, and stops at 1 point
// even if it still does not. It starts from the current size and does not enlarge, so the field
// needs its final width and text beforehand.
template <typename Field>
void fitFontSize(Field *field)
{
    if (!field) return;
    const double width = field->width();
    QFont font = field->font();
    int size = int(font.pointSizeF());
    if (size < 1) size = 1;
    for (;;) {
        font.setPointSize(size);
        if (QFontMetricsF(font).horizontalAdvance(field->text()) <= width || size <= 1) break;
        --size;
    }
    field->setFont(font);
}
} // namespace

void adjustFontSize(QLabel *field) { fitFontSize(field); }
void adjustFontSize(QLineEdit *field) { fitFontSize(field); }

// ---- block actions

const char actionBlockAssociatedObjectName[] = "Ombrisk_NSControl_BlockAction";

namespace {
// Null when the control has no block yet: an empty associated value converts to a null object.
BlockWrapper *keptWrapper(const QObject *control)
{
    return qobject_cast<BlockWrapper *>(associatedValueForKey(control, actionBlockAssociatedObjectName).value<QObject *>());
}

template <typename Control, typename Signal>
void installActionBlock(Control *control, Signal signal, ActionBlock block)
{
    // An empty block changes nothing: an action installed earlier stays in force.
    if (!control || !block) return;
    // Deleting the old wrapper also cuts its connection; otherwise one click would run both
    // blocks.
    delete keptWrapper(control);
    auto *wrapper = new BlockWrapper(std::move(block), control);
    setAssociatedValue(control, actionBlockAssociatedObjectName, QVariant::fromValue<QObject *>(wrapper));
    // The wrapper is the connection's context and a child of the control, so neither captured
    // pointer outlives its object. The checked state sent by the signal is ignored.
    QObject::connect(control, signal, wrapper, [wrapper, control] { wrapper->invoke(control); });
}
} // namespace

void setActionBlock(QAbstractButton *control, ActionBlock block)
{
    installActionBlock(control, &QAbstractButton::clicked, std::move(block));
}

void setActionBlock(QAction *control, ActionBlock block)
{
    installActionBlock(control, &QAction::triggered, std::move(block));
}

ActionBlock actionBlock(const QObject *control)
{
    const BlockWrapper *wrapper = keptWrapper(control);
    return wrapper ? wrapper->block() : ActionBlock();
}

// ---- progress sheets

const char XQProgressSheet[] = "XQProgressSheet";
// These names are the keys under which a sheet's parts hang on the window. Each kind has its own
// set, so sheets of different kinds can exist on one window side by side.
const char XQProgressIndicator[] = "XQProgressIndicator";
const char XQProgressDetailInfo[] = "XQProgressDetailInfo";
const char XQCountedProgressSheet[] = "XQCountedProgressSheet";
const char XQCountedProgressIndicator[] = "XQCountedProgressIndicator";
const char XQCountedProgressDetailInfo[] = "XQCountedProgressDetailInfo";
const char XQExtendedProgressSheet[] = "XQExtendedProgressSheet";
const char XQExtendedProgressIndicator[] = "XQExtendedProgressIndicator";
const char XQExtendedProgressDetailInfo1[] = "XQExtendedProgressDetailInfo1";
const char XQExtendedProgressDetailInfo2[] = "XQExtendedProgressDetailInfo2";

namespace {

// Fixed description of one kind of sheet. It is copied into queued work, which is possible because
// its pointers refer to the static key arrays above.
struct SheetKind {
    const char *sheet;
    const char *indicator;
    const char *detail1;
    const char *detail2;   // null: one detail line
    int width, height;
    bool determinate;
};

const SheetKind kPlain{XQProgressSheet, XQProgressIndicator, XQProgressDetailInfo, nullptr, 400, 120, false};
const SheetKind kCounted{XQCountedProgressSheet, XQCountedProgressIndicator, XQCountedProgressDetailInfo, nullptr,
                         400, 120, true};
const SheetKind kExtended{XQExtendedProgressSheet, XQExtendedProgressIndicator, XQExtendedProgressDetailInfo1,
                          XQExtendedProgressDetailInfo2, 500, 150, false};

template <typename T>
T *part(QWidget *window, const char *key)
{
    // Gives null both when nothing is stored under the key and when the object is of another
    // class.
    return qobject_cast<T *>(associatedValueForKey(window, key).value<QObject *>());
}

// Positions are given from the lower-left corner of the sheet, as the layouts
// were drawn; Qt counts from the top.
QRect fromBottom(int sheetHeight, int x, int y, int w, int h) { return QRect(x, sheetHeight - y - h, w, h); }

QLabel *sheetLabel(QWidget *sheet, const QString &text, const QRect &frame)
{
    auto *label = new QLabel(text, sheet);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setGeometry(frame);
    return label;
}

// Runs the work on the main queue once the window still exists.
void onWindow(QWidget *window, std::function<void(QWidget *)> work)
{
    // The window may be deleted before the queue reaches the work; the guarded pointer then reads
    // null and the work is dropped.
    QPointer<QWidget> guarded(window);
    dispatch_async_main([guarded, work = std::move(work)] {
        if (guarded) work(guarded.data());
    });
}

void beginSheet(QWidget *window, const QString &title, const SheetKind &kind)
{
    onWindow(window, [title, kind](QWidget *w) {
        // Leaves 18 points on either side: 364 of the 400 in a plain sheet.
        const int wide = kind.width - 36;
        const int H = kind.height;
        auto *sheet = new QDialog(w, Qt::Sheet);
        // Closing in endSheet therefore also frees the sheet with its labels and bar.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setFixedSize(kind.width, H);
        // In the plain sheet, 120 high, the title's bottom lies at 90, which puts its top 120 - 90
        // - 17 = 13 points below the upper edge.
        QLabel *titleField = sheetLabel(sheet, title, fromBottom(H, 18, H - 30, wide, 17));
        QFont bold = titleField->font();
        bold.setBold(true);
        bold.setPixelSize(13);
        titleField->setFont(bold);
        // With two detail lines the first moves up to 95, so that the second can take its place at
        // 65.
        QLabel *detail1 = sheetLabel(sheet, QString(), fromBottom(H, 18, kind.detail2 ? 95 : 65, wide, 17));
        QLabel *detail2 = nullptr;
        if (kind.detail2) {
            detail2 = sheetLabel(sheet, QString(), fromBottom(H, 18, 65, wide, 17));
            QFont small = detail2->font();
            small.setPixelSize(8);
            detail2->setFont(small);
        }
        sheetLabel(sheet, localized(QStringLiteral("Please wait until the operation finishes…")),
                   fromBottom(H, 18, 14, wide, 17));
        auto *indicator = new QProgressBar(sheet);
        indicator->setGeometry(fromBottom(H, 20, 41, kind.width - 40, 20));
        indicator->setTextVisible(false);
        if (kind.determinate) indicator->setRange(0, 100);
        else indicator->setRange(0, 0);   // busy
        indicator->setValue(0);
        // The parts are attached to the window rather than the sheet, because later calls are
        // given only the window.
        setAssociatedValue(w, kind.sheet, QVariant::fromValue<QObject *>(sheet));
        setAssociatedValue(w, kind.indicator, QVariant::fromValue<QObject *>(indicator));
        setAssociatedValue(w, kind.detail1, QVariant::fromValue<QObject *>(detail1));
        if (kind.detail2) setAssociatedValue(w, kind.detail2, QVariant::fromValue<QObject *>(detail2));
        sheet->show();
        activateWindowIgnoringOtherApps(sheet);
    });
}

// The key is captured as a pointer, so it must be one of the static names. Without a sheet the
// text is dropped.
void setDetail(QWidget *window, const char *key, const QString &text)
{
    onWindow(window, [key, text](QWidget *w) {
        if (QLabel *label = part<QLabel>(w, key)) label->setText(text);
    });
}

void endSheet(QWidget *window, const SheetKind &kind, bool activate)
{
    onWindow(window, [kind, activate](QWidget *w) {
        QWidget *sheet = part<QWidget>(w, kind.sheet);
        // A finite range ends the busy animation.
        if (QProgressBar *indicator = part<QProgressBar>(w, kind.indicator)) indicator->setRange(0, 1);
        if (activate) activateWindowIgnoringOtherApps(w);
        if (sheet) sheet->close();
        // The sheet deletes itself after closing, so the entries must go as well, or later calls
        // would find pointers to deleted parts. The null check skips detail2 for kinds with a
        // single detail line.
        for (const char *key : {kind.sheet, kind.indicator, kind.detail1, kind.detail2})
            if (key) setAssociatedValue(w, key, QVariant());
    });
}

} // namespace

QWidget *progressSheetPart(QWidget *window, const char *key) { return part<QWidget>(window, key); }

void beginProgress(QWidget *window, const QString &title) { beginSheet(window, title, kPlain); }
void setProgressMessage(QWidget *window, const QString &message) { setDetail(window, XQProgressDetailInfo, message); }
void endProgress(QWidget *window) { endSheet(window, kPlain, true); }

void beginCountedProgress(QWidget *window, const QString &title) { beginSheet(window, title, kCounted); }

void setCountedProgress(QWidget *window, double value, const QString &message)
{
    onWindow(window, [value, message](QWidget *w) {
        // The fraction is cut off, so 42.9 shows as 42. A progress bar ignores values outside its
        // range, here 0 to 100.
        if (QProgressBar *indicator = part<QProgressBar>(w, XQCountedProgressIndicator)) indicator->setValue(int(value));
        if (QLabel *label = part<QLabel>(w, XQCountedProgressDetailInfo)) label->setText(message);
    });
}

void endCountedProgress(QWidget *window) { endSheet(window, kCounted, true); }

void beginExtendedProgress(QWidget *window, const QString &title) { beginSheet(window, title, kExtended); }

void setExtendedProgressMessage(QWidget *window, const QString &message)
{
    setDetail(window, XQExtendedProgressDetailInfo1, message);
}

void setExtendedProgressDetail(QWidget *window, const QString &detail)
{
    onWindow(window, [detail](QWidget *w) {
        // The shortening needs the label's font and width, so it is done in the queued work, where
        // the label can be reached.
        QLabel *label = part<QLabel>(w, XQExtendedProgressDetailInfo2);
        if (!label) return;
        // Long paths lose their middle, not their end.
        label->setText(QFontMetrics(label->font()).elidedText(detail, Qt::ElideMiddle, label->width()));
    });
}

// Unlike the other two kinds, the caller decides here whether the window comes to the front when
// the sheet ends.
void endExtendedProgress(QWidget *window, bool activateApplication)
{
    endSheet(window, kExtended, activateApplication);
}

} // namespace marlo

// The parent owns the wrapper; installActionBlock passes the control.
BlockWrapper::BlockWrapper(marlo::ActionBlock block, QObject *parent) : QObject(parent), m_block(std::move(block)) {}

// The block is called without a test, because installActionBlock turns empty blocks away
// beforehand.
void BlockWrapper::invoke(QObject *sender) { m_block(sender); }
