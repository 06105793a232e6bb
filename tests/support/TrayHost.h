// A tray host (trayer) on the virtual display, so that menu-bar items have a
// place, and what the tests ask of the items it holds. Suites that use it share
// the ctest resource lock "system_tray".
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>

#include <optional>

#include <gtest/gtest.h>

class QSystemTrayIcon;

namespace TestSupport {

class TrayHost {
public:
    TrayHost() = default;
    ~TrayHost() { stop(); }
    TrayHost(const TrayHost &) = delete;
    TrayHost &operator=(const TrayHost &) = delete;

    // Starts trayer along the top edge and waits until the display has a system
    // tray; false (with *error) when it could not.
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
// The place of the tray host's items (the host grows to their width; with one
// item, that item), in display coordinates; none while it holds none.
std::optional<QRect> firstTrayItemRect(const QByteArray &displayName = {});
// The places of the mapped top-level windows of the display (any program's).
QList<QRect> shownTopLevelWindowRects(const QByteArray &displayName = {});
// A mapped top-level window of the display of that size (a height of 0: any
// height); none when there is no such window.
std::optional<QRect> shownTopLevelWindowOfSize(const QSize &size, const QByteArray &displayName = {});

// A virtual display of its own (Xvfb) with a tray host on it, for a program
// that a test runs and clicks without other tests' windows in the way.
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
    QProcess *m_server = nullptr;
    QProcess *m_tray = nullptr;
    QByteArray m_name;
};

// Whether the tray host took the item in: it shows, and its window is no longer
// a child of the root window.
bool trayIconIsEmbedded(const QSystemTrayIcon *icon);

} // namespace TestSupport
