/*
 * Runs a system tray for tests and looks at, clicks and types on X displays from outside the
 * widgets under test. The public functions open a Connection, which either borrows the
 * application's display or owns one opened by name, and which keeps an XErrorTrap on it for as
 * long as it lives. The traps form a stack behind Xlib's single error handler, so they must end in
 * the reverse order of their creation. Tray items are found by walking the window tree from the
 * host inwards, and a ping then shows whether the item's program still handles its events.
 */
#include "tests/support/TrayHost.h"

#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>
#include <poll.h>

#include <cstdio>

namespace TestSupport {

bool TrayHost::start(QString *error)
{
    // Ends an earlier host first, so start can be called again.
    stop();
    m_process = new QProcess;
    endWithThisProcess(*m_process, SIGTERM);
    m_process->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                                QStringLiteral("--height"), QStringLiteral("24")});
    if (!m_process->waitForStarted(5000)) {
        *error = QStringLiteral("trayer is needed (scripts/packages.txt)");
        return false;
    }
    // A started process does not hold the tray yet. The event loop has to run meanwhile, so that
    // Qt can take in the X events that announce a new tray.
    if (!runEventLoopUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000)) {
        *error = QStringLiteral("the display has no system tray");
        return false;
    }
    return true;
}

void TrayHost::stop()
{
    if (!m_process) return;
    m_process->terminate();
    // Asks politely first and kills after three seconds, so a hanging host cannot hold up the
    // suite for long.
    if (!m_process->waitForFinished(3000)) m_process->kill();
    delete m_process;
    m_process = nullptr;
}

TrayHost *TrayHostTest::tray = nullptr;

void TrayHostTest::SetUpTestSuite()
{
    // Without widgets there is no menu-bar item to hold: the tests skip themselves.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
    // Stored before the assertion, so TearDownTestSuite frees the host even when its start fails.
    tray = new TrayHost;
    QString error;
    ASSERT_TRUE(tray->start(&error)) << error.toStdString();
}

void TrayHostTest::TearDownTestSuite()
{
    delete tray;
    tray = nullptr;
}

// When set, this is called between listing the windows and asking about each of them, so a test
// can close a window in just that gap.
std::function<void(Display *)> afterWindowTree;

namespace {
// The innermost trap; the others follow through m_outer.
XErrorTrap *g_trap = nullptr;
} // namespace

struct XErrorTrapHandler {
    // Xlib has one error handler for the whole process and hands it no data of the caller's, so
    // the trap is looked up by display, innermost first.
    static int handle(Display *display, XErrorEvent *event)
    {
        XErrorTrap *trap = g_trap;
        while (trap && trap->m_display != display) trap = trap->m_outer;
        if (!trap) {
            // Another connection's: the handler from before the first trap.
            XErrorTrap *outermost = g_trap;
            while (outermost && outermost->m_outer) outermost = outermost->m_outer;
            // Only the outermost trap holds the handler from before. The m_previous of an inner
            // trap is this very function, and calling it would recurse without end.
            auto previous = outermost ? reinterpret_cast<XErrorHandler>(outermost->m_previous) : nullptr;
            return previous ? previous(display, event) : 0;
        }
        // A window that closed between a listing and a question about it.
        if (event->error_code == BadWindow || event->error_code == BadDrawable) return 0;
        // Errors are only collected here, and the destructor reports them. The handler may not
        // send requests on the display; XGetErrorText needs none.
        char text[256] = {};
        XGetErrorText(display, event->error_code, text, sizeof text);
        trap->m_errors << QStringLiteral("X error: %1 (error code %2, request %3.%4, resource 0x%5)")
                              .arg(QString::fromLocal8Bit(text))
                              .arg(event->error_code)
                              .arg(event->request_code)
                              .arg(event->minor_code)
                              .arg(event->resourceid, 0, 16);
        return 0;
    }
};

XErrorTrap::XErrorTrap(Display *display) : m_display(display), m_outer(g_trap)
{
    // Errors of requests made before belong to whoever made them.
    XSync(display, False);
    // Installed only after the XSync, whose round trip delivers older errors to the handler that
    // was in place until now.
    m_previous = reinterpret_cast<void (*)()>(XSetErrorHandler(&XErrorTrapHandler::handle));
    g_trap = this;
}

XErrorTrap::~XErrorTrap()
{
    // The answers to every request made under the trap are in.
    XSync(m_display, False);
    // Changed only after the XSync, so that late errors still find this trap; before it, they
    // would go to an outer trap or to the earlier handler.
    g_trap = m_outer;
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_previous));
    for (const QString &error : std::as_const(m_errors)) {
        // A test failure needs a running test to belong to; during a suite's set-up or tear-down
        // the error is printed instead.
        if (::testing::UnitTest::GetInstance()->current_test_info()) ADD_FAILURE() << error.toStdString();
        else std::fprintf(stderr, "%s\n", qPrintable(error));
    }
}

namespace {

// A connection to the application's display, or to the named one for the
// connection's life; X errors on it are trapped meanwhile.
struct Connection {
    // An empty name borrows the application's own connection. Check dpy before use: it is null
    // when the display cannot be opened, or when the application does not run on X11, as with the
    // offscreen platform.
    explicit Connection(const QByteArray &name)
    {
        if (!name.isEmpty()) {
            dpy = XOpenDisplay(name.constData());
            owned = dpy != nullptr;
        } else {
            auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
            dpy = x11 ? x11->display() : nullptr;
        }
        if (dpy) trap.emplace(dpy);
    }
    ~Connection()
    {
        // The trap must go before the display closes, because its destructor still calls XSync.
        // Left to the automatic destruction of members, it would run after XCloseDisplay.
        trap.reset();
        if (owned) XCloseDisplay(dpy);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    Display *dpy = nullptr;
    bool owned = false;
    std::optional<XErrorTrap> trap;
};

// The top-level windows of the display that are mapped, with their places.
// Call under an XErrorTrap: a window may close while it is looked at.
QList<std::pair<Window, QRect>> shownTopLevelWindows(Display *dpy)
{
    QList<std::pair<Window, QRect>> shown;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // The server lists children from the bottom of the stack to the top, and the result keeps that
    // order.
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return shown;
    if (afterWindowTree) afterWindowTree(dpy);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // A window destroyed since the listing fails here and is passed over; the trap drops the
        // BadWindow error that comes with it.
        if (!XGetWindowAttributes(dpy, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        // The parent is the root window, so the position is already in screen coordinates. The
        // size leaves out the X border.
        shown.append({children[i], QRect(attributes.x, attributes.y, attributes.width, attributes.height)});
    }
    if (children) XFree(children);
    return shown;
}

} // namespace

namespace {

// The test extension's library is there at run time only (no headers).
void *testExtension()
{
    // Loaded once per process and kept; a failed load is remembered too and not tried again.
    static void *library = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    return library;
}

} // namespace

bool pressKeyOnDisplay(unsigned long keysym, const QByteArray &displayName)
{
    Connection connection(displayName);
    Display *dpy = connection.dpy;
    void *library = testExtension();
    if (!dpy || !library) return false;
    using FakeKey = int (*)(Display *, unsigned int, Bool, unsigned long);
    auto key = reinterpret_cast<FakeKey>(dlsym(library, "XTestFakeKeyEvent"));
    // The code is 0 when no key of the keyboard map carries the symbol. No modifier is pressed
    // along with it: a symbol that needs Shift, such as a capital letter, arrives as the key's
    // plain one.
    const KeyCode code = XKeysymToKeycode(dpy, KeySym(keysym));
    if (!key || code == 0) return false;
    key(dpy, code, True, 0);
    key(dpy, code, False, 0);
    // The server has processed both events on return, but the program that receives them may not
    // have handled them yet.
    XSync(dpy, False);
    return true;
}

bool clickOnDisplay(const QPoint &point, const QByteArray &displayName)
{
    Connection connection(displayName);
    Display *dpy = connection.dpy;
    if (!dpy) return false;
    void *library = testExtension();
    if (!library) return false;
    using FakeMotion = int (*)(Display *, int, int, int, unsigned long);
    using FakeButton = int (*)(Display *, unsigned int, Bool, unsigned long);
    auto motion = reinterpret_cast<FakeMotion>(dlsym(library, "XTestFakeMotionEvent"));
    auto button = reinterpret_cast<FakeButton>(dlsym(library, "XTestFakeButtonEvent"));
    if (!motion || !button) return false;
    // Screen -1 means the screen the pointer is on. The motion comes first because a button event
    // goes to whatever lies under the pointer.
    motion(dpy, -1, point.x(), point.y(), 0);
    button(dpy, 1, True, 0);
    button(dpy, 1, False, 0);
    XSync(dpy, False);
    return true;
}

namespace {

bool isTrayHost(Display *dpy, Window window)
{
    XClassHint hint{};
    if (!XGetClassHint(dpy, window, &hint)) return false;
    // Compared in lower case and as a part of the class, so "Trayer" matches too.
    const bool tray = hint.res_class && QByteArray(hint.res_class).toLower().contains("trayer");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return tray;
}

// The first shown window inside `parent` (at any depth) that a program made a
// top-level window of its own, as it asked the host to embed it: it has a class.
Window firstEmbeddedWindow(Display *dpy, Window parent)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    // Searches depth first and stops at the first find. A window without a class counts as a mere
    // holder and is searched in turn; one that is not viewable is skipped with everything inside
    // it.
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(dpy, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        XClassHint hint{};
        if (XGetClassHint(dpy, children[i], &hint)) {
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            found = children[i];
        } else {
            found = firstEmbeddedWindow(dpy, children[i]);
        }
    }
    if (children) XFree(children);
    return found;
}

// Whether the program of the window answers a ping sent to it within `ms`
// (it sends the ping back to the root window, as a window manager asks).
bool answersPing(Display *dpy, Window window, int ms)
{
    const Window root = DefaultRootWindow(dpy);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    // An event sent to the root reaches only connections that selected for it, so this comes
    // before the ping, or a quick answer would be lost. It replaces this connection's own
    // selection on the root, and the loop below discards unrelated events: neither suits a
    // connection that Qt is reading.
    XSelectInput(dpy, root, StructureNotifyMask);
    static long token = 0;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(ping);
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = long(window);
    // A new number for each ping, so that a late answer to an earlier one is not taken for this
    // one's.
    event.xclient.data.l[3] = ++token;
    // With an empty event mask the server delivers the message to the client that created the
    // window.
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XFlush(dpy);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Xlib's queue is emptied before polling: events it has already read from the socket would
        // not make the socket readable again.
        while (XPending(dpy)) {
            XEvent answer;
            XNextEvent(dpy, &answer);
            if (answer.type == ClientMessage && answer.xclient.message_type == protocols && answer.xclient.data.l[0] == long(ping)
                && answer.xclient.data.l[2] == long(window) && answer.xclient.data.l[3] == token)
                return true;
        }
        // The wait shrinks with each round, so unrelated events cannot stretch it: with 500 ms
        // allowed and 120 gone, poll waits at most 380.
        const qint64 left = ms - clock.elapsed();
        if (left <= 0) return false;
        pollfd readable{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&readable, 1, int(left));
    }
}

} // namespace

std::optional<QRect> answeringTrayItemRect(const QByteArray &displayName, int answerMs)
{
    // A connection of its own, whose events (the ping's answer) this reads.
    const QByteArray name = !displayName.isEmpty() ? displayName : qgetenv("DISPLAY");
    Connection connection(name);
    Display *dpy = connection.dpy;
    if (!dpy) return std::nullopt;
    for (const auto &[host, hostRect] : shownTopLevelWindows(dpy)) {
        if (!isTrayHost(dpy, host)) continue;
        const Window item = firstEmbeddedWindow(dpy, host);
        XWindowAttributes attributes;
        int x = 0, y = 0;
        Window child = 0;
        if (!item || !XGetWindowAttributes(dpy, item, &attributes)
            || !XTranslateCoordinates(dpy, item, DefaultRootWindow(dpy), 0, 0, &x, &y, &child))
            continue;
        // The first item found decides: if it stays silent, no other host is tried.
        if (!answersPing(dpy, item, answerMs)) return std::nullopt;
        return QRect(x, y, attributes.width, attributes.height);
    }
    return std::nullopt;
}

bool shownWindowAnswers(const QRect &place, const QByteArray &displayName, int answerMs)
{
    // Names the display even when the caller does not, so that the ping's answer arrives on a
    // separate connection and not among the application's events.
    Connection connection(!displayName.isEmpty() ? displayName : qgetenv("DISPLAY"));
    if (!connection.dpy) return false;
    // The place must match exactly in position and size, and only the first window listed there is
    // pinged.
    for (const auto &[window, rect] : shownTopLevelWindows(connection.dpy))
        if (rect == place) return answersPing(connection.dpy, window, answerMs);
    return false;
}

QList<QRect> shownTopLevelWindowRects(const QByteArray &displayName)
{
    QList<QRect> rects;
    Connection connection(displayName);
    if (Display *dpy = connection.dpy)
        for (const auto &[window, rect] : shownTopLevelWindows(dpy)) rects << rect;
    return rects;
}

std::optional<QRect> shownTopLevelWindowOfSize(const QSize &size, const QByteArray &displayName)
{
    for (const QRect &rect : shownTopLevelWindowRects(displayName))
        if (rect.width() == size.width() && (size.height() == 0 || rect.height() == size.height())) return rect;
    return std::nullopt;
}

PrivateDisplay::~PrivateDisplay()
{
    // The tray goes before the server, since it is a client of that display and would otherwise
    // lose its connection while running.
    if (m_tray) {
        m_tray->terminate();
        if (!m_tray->waitForFinished(3000)) m_tray->kill();
        delete m_tray;
    }
    stopVirtualDisplay(pid_t(m_server));
}

bool PrivateDisplay::start(QString *error)
{
    pid_t server = 0;
    m_name = startVirtualDisplay(&server, error);
    // Stored before the result is checked, so that the destructor gets whatever the start
    // reported.
    m_server = server;
    if (m_name.isEmpty()) return false;
    m_tray = new QProcess;
    endWithThisProcess(*m_tray, SIGTERM);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the child's environment names the private display; this process keeps its own DISPLAY.
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_name));
    m_tray->setProcessEnvironment(environment);
    m_tray->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                                            QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
    if (!m_tray->waitForStarted(5000)) {
        *error = QStringLiteral("trayer is needed (scripts/packages.txt)");
        return false;
    }
    // Answers once trayer runs, without waiting for its tray to appear on the display, unlike
    // TrayHost::start.
    return true;
}

bool trayIconIsEmbedded(const QSystemTrayIcon *icon)
{
    if (!icon || !icon->isVisible()) return false;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) return false;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // Qt draws a tray icon in a private widget, which can be told apart only by its class
        // name.
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") != 0) continue;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x11->display(), Window(w->winId()), &root, &parent, &children, &count)) continue;
        if (children) XFree(children);
        // The host takes the icon's window into one of its own; until then its parent is the root.
        if (parent != 0 && parent != root) return true;
    }
    return false;
}

} // namespace TestSupport
