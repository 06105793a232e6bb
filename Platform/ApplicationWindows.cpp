// The program's windows as the platform sees them: whether it is the active
// application, the keys held, its place in the task bar, its icon, the
// appearance, the beep and the session's relaunch. Apart from the program's
// identity on the bus and its termination (Application.cpp), so that a program
// without windows (the command-line client) loads no GUI library.
#include "Platform/AccessibleText.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"

#include "Platform/Workspace.h"

#include <QDesktopServices>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QSessionManager>
#include <QPointer>
#include <QtGui/qguiapplication_platform.h>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QWindow>

#include <mutex>
#include <utility>

#include <unistd.h>

#include <X11/Xlib.h>

namespace Platform {

namespace {

bool haveGui() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr; }

// The program's top-level windows in the order they last came to the front
// (shown, or raised by the program), lowest first: bringing the program forward
// raises them in this order, so that none covers a window shown after it (an
// offer shown while the main window opens). A sheet or dialog that belongs to
// another window comes to the front as it shows, also when that window was shown
// again after the sheet's last opening and no window manager keeps the order.
// Main thread only.
QList<QPointer<QWindow>> &frontOrder()
{
    static QList<QPointer<QWindow>> order;
    return order;
}

void cameToFront(QWindow *window)
{
    QList<QPointer<QWindow>> &order = frontOrder();
    order.removeIf([window](const QPointer<QWindow> &w) { return !w || w == window; });
    order.append(window);
}

class FrontOrderWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWindowType()) {
            auto *window = static_cast<QWindow *>(watched);
            if (!window->isTopLevel()) return false;
            if (window->transientParent() && (window->type() == Qt::Dialog || window->type() == Qt::Sheet)) window->raise();
            cameToFront(window);
        }
        return false;
    }
};

// Every windowed program links this object: from its start it opens addresses
// through the desktop's services, shows its bundle's icon, and answers whether it
// is active and which font the desktop uses.
const bool g_windowSideSet = [] {
    Workspace::setDesktopURLOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); });
    Application::WindowSide side;
    side.start = [] {
        static bool watching = false;
        if (haveGui() && !std::exchange(watching, true)) qApp->installEventFilter(new FrontOrderWatcher(qApp));
        // A screen reader finds the open menus from the application down.
        listOpenMenusInApplicationElement();
        const QImage icon = Application::bundleIconImage();
        if (!icon.isNull()) Application::setApplicationIconImage(icon);
    };
    side.isActive = [] { return haveGui() && QGuiApplication::applicationState() == Qt::ApplicationActive; };
    side.systemFontFamily = [](bool semibold) {
        // Fonts need the windowed application; without one, none (the generic family).
        if (!haveGui()) return QString();
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPointSize(13);
        font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
        return QFontInfo(font).family();
    };
    Application::setWindowSide(side);
    return true;
}();

std::mutex g_mutex;
std::optional<Qt::KeyboardModifiers> g_modifiersOverride;
ActivationPolicy g_policy = ActivationPolicy::Regular;
QImage g_icon;

// Asks the window manager to show or leave out the window in its task bar and
// pager (the X11 window-list presence). Nothing to do without an X11 display.
void tellWindowManager(QWindow *window, bool present)
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    if (!display || !window) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window->winId());
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = present ? 0 : 1;   // remove or add the "skip" states
    event.xclient.data.l[1] = long(XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False));
    event.xclient.data.l[2] = long(XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False));
    event.xclient.data.l[3] = 1;   // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

} // namespace

void Application::beep()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (Display *display = x11 ? x11->display() : nullptr) {
        XBell(display, 0);
        XFlush(display);
        return;
    }
    if (::isatty(STDERR_FILENO)) (void)!::write(STDERR_FILENO, "\a", 1);
}

namespace {

// Applies the policy to every window the program shows from now on.
class WindowListFilter : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            auto *window = qobject_cast<QWindow *>(watched);
            if (window && window->isTopLevel() && Application::activationPolicy() == ActivationPolicy::Accessory) {
                QPointer<QWindow> w(window);
                QMetaObject::invokeMethod(qApp, [w] {
                    if (w) tellWindowManager(w, false);
                }, Qt::QueuedConnection);
            }
        }
        return false;
    }
};

} // namespace

Qt::KeyboardModifiers Application::currentModifiers()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_modifiersOverride) return *g_modifiersOverride;
    }
    return haveGui() ? QGuiApplication::queryKeyboardModifiers() : Qt::NoModifier;
}

void Application::setModifiersOverride(std::optional<Qt::KeyboardModifiers> modifiers)
{
    std::lock_guard lock(g_mutex);
    g_modifiersOverride = modifiers;
}

ActivationPolicy Application::activationPolicy()
{
    std::lock_guard lock(g_mutex);
    return g_policy;
}

void Application::setActivationPolicy(ActivationPolicy policy)
{
    {
        std::lock_guard lock(g_mutex);
        if (g_policy == policy) return;
        g_policy = policy;
    }
    if (!haveGui()) return;
    static WindowListFilter *filter = [] {
        auto *f = new WindowListFilter;
        f->moveToThread(qApp->thread());
        qApp->installEventFilter(f);
        // It lives as long as the application object, which may be created on
        // another thread than this call's: deleted with it rather than parented.
        QObject::connect(qApp, &QObject::destroyed, [f] { delete f; });
        return f;
    }();
    Q_UNUSED(filter);
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (w->isVisible()) tellWindowManager(w, policy == ActivationPolicy::Regular);
}

void Application::activateIgnoringOtherApps()
{
    if (!haveGui()) return;
    // Every shown window comes forward, in the order they stood; the one in
    // front takes the keys. Windows this process never saw come to the front
    // go below the others.
    QList<QWindow *> shown;
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && !frontOrder().contains(w)) shown << w;
    for (const QPointer<QWindow> &w : std::as_const(frontOrder()))
        if (w && w->isVisible()) shown << w;
    for (QWindow *w : std::as_const(shown)) w->raise();
    if (!shown.isEmpty()) shown.last()->requestActivate();
}

void Application::raiseWithAttachedWindows(QWindow *window)
{
    if (!haveGui() || !window) return;
    // Without a window manager nothing keeps a sheet above its window: raised
    // alone, the window would cover its own sheet.
    QWindow *top = window;
    QList<QWindow *> raising{window};
    while (!raising.isEmpty()) {
        QWindow *w = raising.takeFirst();
        w->raise();
        cameToFront(w);
        top = w;
        for (QWindow *other : QGuiApplication::topLevelWindows())
            if (other->isVisible() && other->transientParent() == w) raising << other;
    }
    top->requestActivate();
}

QImage Application::applicationIconImage()
{
    std::lock_guard lock(g_mutex);
    return g_icon;
}

void Application::setApplicationIconImage(const QImage &image)
{
    {
        std::lock_guard lock(g_mutex);
        g_icon = image;
    }
    if (!haveGui() || image.isNull()) return;
    // The window manager takes the icon in a few sizes, all of them in one X
    // request that must stay within the server's smallest request limit (256 KiB):
    // a single large picture would be dropped and the windows have no icon.
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    QGuiApplication::setWindowIcon(icon);
}

QImage Application::bundleIconImage()
{
    const Bundle *bundle = Bundle::main();
    const QString name = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleIconFile")).toString();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..")) return {};
    return QImage(bundle->resourcePath() + QLatin1Char('/') + name);
}

bool Application::effectiveAppearanceIsDark()
{
    if (!haveGui()) return false;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void Application::disableRelaunchOnLogin()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app) return;
    static const bool connected = [app] {
        const auto never = [](QSessionManager &manager) { manager.setRestartHint(QSessionManager::RestartNever); };
        QObject::connect(app, &QGuiApplication::commitDataRequest, app, never, Qt::DirectConnection);
        QObject::connect(app, &QGuiApplication::saveStateRequest, app, never, Qt::DirectConnection);
        return true;
    }();
    Q_UNUSED(connected);
}

} // namespace Platform
