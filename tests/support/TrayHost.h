// A tray host (trayer) on the virtual display, so that menu-bar items have a
// place, and what the tests ask of the items it holds. Suites that use it share
// the ctest resource lock "system_tray".
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

class QSystemTrayIcon;
typedef struct _XDisplay Display;

namespace TestSupport {

class TrayHost {
public:
    TrayHost() = default;
    ~TrayHost() { stop(); }
    TrayHost(const TrayHost &) = delete;
    TrayHost &operator=(const TrayHost &) = delete;

    // Starts trayer along the top edge (it ends with the test process, however
    // that ends) and waits until the display has a system tray; false (with
    // *error) when it could not.
    bool start(QString *error);
    void stop();

private:
    QProcess *m_process = nullptr;
};

// A suite whose tests share one tray host, started before the first of them
// (none without widgets, where the suite's tests skip).
class TrayHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static TrayHost *tray;
};

// The functions below work on the application's display, or on the X display
// of that name (":N") when one is given.
//
// Clicks with the left button at the point of the display, as the user's pointer
// would (the display's test extension); false when the display has none.
bool clickOnDisplay(const QPoint &point, const QByteArray &displayName = {});
// Presses and releases the key (an X key symbol, such as 0xff1b for Escape) as
// the user's keyboard would; false when the display has no test extension.
bool pressKeyOnDisplay(unsigned long keysym, const QByteArray &displayName = {});
// The place of the first menu-bar item in the tray host, in display
// coordinates, once a click there reaches its program: the item's window is
// embedded in the host and shown, and its program answered a ping sent to that
// window (within `answerMs`), so it handles the window's events. None before.
// Waits for the answer without running the event loop: for an item of another
// process.
std::optional<QRect> answeringTrayItemRect(const QByteArray &displayName = {}, int answerMs = 2000);
// The places of the mapped top-level windows of the display (any program's).
QList<QRect> shownTopLevelWindowRects(const QByteArray &displayName = {});
// Whether the shown top-level window at `place` answers a ping within
// `answerMs`: its program handles its events, a click on it included. Waits
// without running the event loop: for a window of another process.
bool shownWindowAnswers(const QRect &place, const QByteArray &displayName = {}, int answerMs = 2000);
// A mapped top-level window of the display of that size (a height of 0: any
// height); none when there is no such window.
std::optional<QRect> shownTopLevelWindowOfSize(const QSize &size, const QByteArray &displayName = {});

// While alive, an X error of the connection does not end the process (as
// Xlib's own handler does): one about a window or drawable that has gone (closed
// between a listing and a question about it) is skipped; any other fails the
// running test with its text (or is written to standard error outside a test).
// Errors of other connections go to the handler that was there before. Every
// X call of the functions above runs under one.
class XErrorTrap {
public:
    explicit XErrorTrap(Display *display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap &) = delete;
    XErrorTrap &operator=(const XErrorTrap &) = delete;

private:
    friend struct XErrorTrapHandler;
    Display *m_display;
    XErrorTrap *m_outer;
    void (*m_previous)();   // Xlib's handler type, which needs Xlib's header
    QStringList m_errors;
};

// For a test of the window listing: when set, called with the listing's
// connection between taking the display's tree and asking each of its windows
// for its place.
extern std::function<void(Display *)> afterWindowTree;

// A virtual display of its own (Xvfb) with a tray host on it, for a program
// that a test runs and clicks without other tests' windows in the way. Both
// end with the test process, however that ends.
class PrivateDisplay {
public:
    PrivateDisplay() = default;
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;
    // Starts the display (1280 x 1024) and the tray host on it.
    bool start(QString *error);
    // ":N", what DISPLAY names it by.
    QByteArray name() const { return m_name; }

private:
    qint64 m_server = 0;
    QProcess *m_tray = nullptr;
    QByteArray m_name;
};

// Whether the tray host took the item in: it shows, and its window is no longer
// a child of the root window.
bool trayIconIsEmbedded(const QSystemTrayIcon *icon);

} // namespace TestSupport
