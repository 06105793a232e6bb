#include "tests/support/TrayHost.h"

#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

namespace TestSupport {

bool TrayHost::start(QString *error)
{
    stop();
    m_process = new QProcess;
    m_process->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                                QStringLiteral("--height"), QStringLiteral("24")});
    if (!m_process->waitForStarted(5000)) {
        *error = QStringLiteral("trayer is needed (scripts/packages.txt)");
        return false;
    }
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
    if (!m_process->waitForFinished(3000)) m_process->kill();
    delete m_process;
    m_process = nullptr;
}

TrayHost *TrayHostTest::tray = nullptr;

void TrayHostTest::SetUpTestSuite()
{
    // Without widgets there is no menu-bar item to hold: the tests skip themselves.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
    tray = new TrayHost;
    QString error;
    ASSERT_TRUE(tray->start(&error)) << error.toStdString();
}

void TrayHostTest::TearDownTestSuite()
{
    delete tray;
    tray = nullptr;
}

namespace {

// A connection to the application's display, or to the named one for the
// connection's life.
struct Connection {
    explicit Connection(const QByteArray &name)
    {
        if (!name.isEmpty()) {
            dpy = XOpenDisplay(name.constData());
            owned = dpy != nullptr;
            return;
        }
        auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        dpy = x11 ? x11->display() : nullptr;
    }
    ~Connection()
    {
        if (owned) XCloseDisplay(dpy);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    Display *dpy = nullptr;
    bool owned = false;
};

// The top-level windows of the display that are mapped, with their places.
QList<std::pair<Window, QRect>> shownTopLevelWindows(Display *dpy)
{
    QList<std::pair<Window, QRect>> shown;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return shown;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(dpy, children[i], &attributes) || attributes.map_state != IsViewable) continue;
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
    const KeyCode code = XKeysymToKeycode(dpy, KeySym(keysym));
    if (!key || code == 0) return false;
    key(dpy, code, True, 0);
    key(dpy, code, False, 0);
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
    motion(dpy, -1, point.x(), point.y(), 0);
    button(dpy, 1, True, 0);
    button(dpy, 1, False, 0);
    XSync(dpy, False);
    return true;
}

std::optional<QRect> firstTrayItemRect(const QByteArray &displayName)
{
    Connection connection(displayName);
    Display *dpy = connection.dpy;
    if (!dpy) return std::nullopt;
    // The host is the window along the top edge whose class is trayer's; its
    // items are windows inside it.
    for (const auto &[window, rect] : shownTopLevelWindows(dpy)) {
        XClassHint hint{};
        if (!XGetClassHint(dpy, window, &hint)) continue;
        const bool isTray = hint.res_class && QByteArray(hint.res_class).toLower().contains("trayer");
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (!isTray) continue;
        // The host grows to the width of its items; with one item it is that item.
        if (rect.width() >= 16) return rect;
    }
    return std::nullopt;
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
    for (QProcess *process : {m_tray, m_server}) {
        if (!process) continue;
        process->terminate();
        if (!process->waitForFinished(3000)) process->kill();
        delete process;
    }
}

bool PrivateDisplay::start(QString *error)
{
    // The server picks a free display number and writes it on its output. Without
    // -noreset it resets whenever its last client leaves (a test's own short
    // connections), and a program connecting at that moment is turned away.
    m_server = new QProcess;
    m_server->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                            QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                            QStringLiteral("-noreset")});
    if (!m_server->waitForStarted(5000)) {
        *error = QStringLiteral("Xvfb is needed (scripts/packages.txt)");
        return false;
    }
    QByteArray number;
    if (!runEventLoopUntil([&] {
            number += m_server->readAllStandardOutput();
            return number.contains('\n');
        }, 10000)) {
        *error = QStringLiteral("the virtual display did not start");
        return false;
    }
    m_name = ':' + number.trimmed();
    m_tray = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_name));
    m_tray->setProcessEnvironment(environment);
    m_tray->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                                            QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
    if (!m_tray->waitForStarted(5000)) {
        *error = QStringLiteral("trayer is needed (scripts/packages.txt)");
        return false;
    }
    return true;
}

bool trayIconIsEmbedded(const QSystemTrayIcon *icon)
{
    if (!icon || !icon->isVisible()) return false;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) return false;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") != 0) continue;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x11->display(), Window(w->winId()), &root, &parent, &children, &count)) continue;
        if (children) XFree(children);
        if (parent != 0 && parent != root) return true;
    }
    return false;
}

} // namespace TestSupport
