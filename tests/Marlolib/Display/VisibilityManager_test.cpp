/*
 * Drives a VisibilityManager through its settings, its menu-bar item, its popover and menu, and
 * the events of other windows, on an X11 display with a tray host. The fixture clears the stored
 * setting and option before a test, because a manager reads them when it is built, and counts the
 * change notifications it posts. Clicks are made by emitting the tray icon's signal, and key and
 * mouse events are sent straight to widgets, so many effects can be checked at once; embedding,
 * delayed notifications and window requests need the event loop to run first. The last test covers
 * the picture of the item by itself, without a manager.
 */
#include "Marlolib/Mac/VisibilityManager.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "Platform/WorkspaceNotifications.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TrayHost.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QMouseEvent>
#include <QProcess>
#include <QSystemTrayIcon>

#include <QGuiApplication>
#include <QWindow>

#include <X11/Xlib.h>
// Xlib's macros that clash with Qt's names.
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef None
#undef Bool
#undef Status
#undef Expose

#include <memory>

using namespace marlo;

namespace {

// Counts the key presses that reach it.
class CountingWindow : public QWidget {
public:
    int keys = 0;
    // Stays at 0 when a double click is swallowed before it gets to the window.
    int doubleClicks = 0;

protected:
    void keyPressEvent(QKeyEvent *) override { ++keys; }
    void mouseDoubleClickEvent(QMouseEvent *) override { ++doubleClicks; }
};

// Holds what a manager only borrows: popover, menu and icon. Managers are local to the test
// bodies, so they are gone before these members are destroyed.
class VisibilityManagerTest : public TestSupport::TrayHostTest {
protected:
    void SetUp() override
    {
        // Without a QApplication there are no widgets to test. The skip leaves SetUp early, yet
        // TearDown still runs, so token needs its initial value.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        // An invalid value clears what an earlier test stored; otherwise the next manager would
        // start with that setting.
        setDefaultObject(VisibilityManager::kSettingKey, QVariant());
        setDefaultObject(VisibilityManager::kOptionKey, QVariant());
        Platform::Clock::setSleepScale(0.001);
        changes = 0;
        // The callback writes to this fixture, so TearDown has to unregister it before the fixture
        // goes away.
        token = Platform::NotificationCenter::defaultCenter()->addObserver(
            VisibilityManager::kVisibilitySettingDidChangeNotificationKey, nullptr,
            [this](const Platform::Notification &n) {
                ++changes;
                lastSender = n.object;
            });
        icon = QImage(22, 22, QImage::Format_ARGB32);
        icon.fill(Qt::black);
    }
    void TearDown() override
    {
        Platform::NotificationCenter::defaultCenter()->removeObserver(token);
        // Some tests end with a modifier still overridden, which would otherwise count as held in
        // the next one.
        Platform::Application::setModifiersOverride(std::nullopt);
        Platform::Clock::setSleepScale(1.0);
    }

    static qint64 storedValue(const QString &key)
    {
        // Reads the settings file itself and not the values in memory, so pending changes must be
        // written out first. A key that isn't in the file reads as 0.
        userDefaults->synchronize();
        return Platform::plistFromFile(userDefaults->filePath()).toMap().value(key).toLongLong();
    }

    static bool embedded(const VisibilityManager &m) { return TestSupport::trayIconIsEmbedded(m.statusItem()); }

    // Where the tray host shows the item, in screen coordinates.
    static QRect trayItemOnScreen()
    {
        // Qt keeps the X11 tray widget private, so it is found among the top-level widgets by its
        // class name.
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") != 0) continue;
            int x = 0, y = 0;
            Window child = 0;
            // The tray host embeds this window in its own, so the widget's position doesn't tell
            // where it is on the screen. Translating its corner (0, 0) to the root window does.
            XTranslateCoordinates(x11->display(), Window(w->winId()), DefaultRootWindow(x11->display()), 0, 0, &x, &y, &child);
            return QRect(x, y, w->width(), w->height());
        }
        // An empty rectangle is invalid, which is how callers learn that no item was found.
        return QRect();
    }

    static int trayItemWindows()
    {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0) ++n;
        return n;
    }

    // A manager in menu-bar mode with a popover and a status menu.
    std::unique_ptr<VisibilityManager> popoverManager()
    {
        // Menu, popover and picture are set before the switch to setting 2, so the item has all of
        // them when it first appears.
        auto m = std::make_unique<VisibilityManager>();
        popover = std::make_unique<QLabel>(QStringLiteral("Popover"));
        popover->resize(200, 120);
        menu = std::make_unique<QMenu>();
        menu->addAction(QStringLiteral("Quit"));
        m->setStatusItemMenu(menu.get());
        m->setStatusItemPopover(popover.get());
        m->setMenubarIcon(icon);
        m->setVisibilitySetting(2);
        // The host embeds the item only while the event loop runs. An EXPECT is used because an
        // ASSERT can't return from a function that has a result.
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return embedded(*m); }));
        return m;
    }

    void click(QSystemTrayIcon::ActivationReason reason, Qt::KeyboardModifiers modifiers, VisibilityManager &m)
    {
        // The override lasts just for the signal. Slots connected directly run inside emit, so
        // they see these modifiers, and later events don't.
        Platform::Application::setModifiersOverride(modifiers);
        emit m.statusItem()->activated(reason);
        Platform::Application::setModifiersOverride(std::nullopt);
    }

    unsigned long long token = 0;
    int changes = 0;
    // Only compared by address with the manager under test.
    const void *lastSender = nullptr;
    QImage icon;
    std::unique_ptr<QLabel> popover;
    std::unique_ptr<QMenu> menu;
};

} // namespace

TEST_F(VisibilityManagerTest, TheStoredSettingIsAppliedAtStartAndOptionTurnsNoneIntoDock)
{
    // Nothing stored gives 1. A held Alt key lifts 0 to 1, so an application without Dock icon and
    // menu-bar item can be reached again; it leaves 2 as it is.
    struct Case {
        qint64 stored;   // -1: never stored
        Qt::KeyboardModifiers held;
        quint8 applied;
    };
    const Case cases[] = {
        {-1, Qt::NoModifier, 1}, {0, Qt::NoModifier, 0}, {0, Qt::AltModifier, 1}, {2, Qt::AltModifier, 2}, {3, Qt::NoModifier, 3},
    };
    for (const Case &c : cases) {
        setDefaultObject(VisibilityManager::kSettingKey, c.stored < 0 ? QVariant() : QVariant(c.stored));
        // Both the stored value and the keys must be set before the manager is built, since its
        // constructor applies them.
        Platform::Application::setModifiersOverride(c.held);
        changes = 0;
        VisibilityManager m;
        EXPECT_EQ(m.visibilitySetting(), c.applied) << c.stored;
        // The applied value is written back, the default and the lifted 0 included. The key is
        // spelled out here to pin the name used in the file.
        EXPECT_EQ(storedValue(QStringLiteral("QZVisibilityManagerValue")), c.applied) << c.stored;
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(lastSender, &m);
        // Settings 2 and 3 have a menu-bar item, 1 and 3 a Dock icon, and 0 has neither.
        EXPECT_EQ(m.statusItem() != nullptr, c.applied >= 2);
        EXPECT_EQ(m.dockIconIsCurrentlyVisible(), c.applied == 1 || c.applied == 3);
    }
}

TEST_F(VisibilityManagerTest, SwitchingAddsAndRemovesTheMenuBarItem)
{
    VisibilityManager m;
    // The picture is given while there is no item yet; it has to be kept for the one that setting
    // 2 creates.
    m.setMenubarIcon(icon);
    ASSERT_EQ(m.visibilitySetting(), 1);
    EXPECT_EQ(m.statusItem(), nullptr);
    EXPECT_EQ(Platform::Application::activationPolicy(), Platform::ActivationPolicy::Regular);

    changes = 0;
    m.setVisibilitySetting(2);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(storedValue(QStringLiteral("QZVisibilityManagerValue")), 2);
    ASSERT_NE(m.statusItem(), nullptr);
    // The item object exists right after the switch, but the tray host takes it in later.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return embedded(m); })) << "the tray host shows the item";
    EXPECT_FALSE(m.dockIconIsCurrentlyVisible());
    EXPECT_EQ(Platform::Application::activationPolicy(), Platform::ActivationPolicy::Accessory);

    m.setVisibilitySetting(3);
    EXPECT_NE(m.statusItem(), nullptr);
    EXPECT_TRUE(m.dockIconIsCurrentlyVisible());

    m.setVisibilitySetting(1);
    // Three switches, three notifications: to 2, to 3 and to 1. The change of the option below is
    // the fourth.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(m.statusItem(), nullptr);
    // The item's object is gone at once, while its tray window may need a turn of the event loop.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([] { return trayItemWindows() == 0; }));
    EXPECT_EQ(Platform::Application::activationPolicy(), Platform::ActivationPolicy::Regular);

    m.setVisibilityOption(1);
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(storedValue(QStringLiteral("QZVisibilityManagerOptionValue")), 1);
}

TEST_F(VisibilityManagerTest, InMenuBarModeTheOptionShowsTheDockIconWhileAWindowIsOpen)
{
    for (quint8 option : {quint8(0), quint8(1)}) {
        VisibilityManager m;
        m.setVisibilityOption(option);
        m.setVisibilitySetting(2);
        EXPECT_FALSE(m.dockIconIsCurrentlyVisible());
        // Called directly in place of opening a window. Only option 1 shows the Dock icon then,
        // and closing the window hides it again.
        m.handleWindowOpened();
        EXPECT_EQ(m.dockIconIsCurrentlyVisible(), option == 1);
        EXPECT_EQ(m.currentlyVisibleInDock(), option == 1);
        // This goes by the setting alone, which is still 2, so the open window makes no
        // difference.
        EXPECT_FALSE(m.permanentlyVisibleInDock());
        m.handleWindowClosed();
        EXPECT_FALSE(m.dockIconIsCurrentlyVisible());
    }
}

TEST_F(VisibilityManagerTest, ReopeningWithOptionHeldTurnsNoneIntoDock)
{
    // Stored before the manager is built, so it starts hidden. Reopening without a key keeps it
    // so; with Alt held it moves to 1.
    setDefaultObject(VisibilityManager::kSettingKey, qint64(0));
    VisibilityManager m;
    m.handleAppReopen();
    EXPECT_EQ(m.visibilitySetting(), 0);
    Platform::Application::setModifiersOverride(Qt::AltModifier);
    m.handleAppReopen();
    EXPECT_EQ(m.visibilitySetting(), 1);
}

TEST_F(VisibilityManagerTest, ClicksOnTheItemOpenThePopoverOrTheMenu)
{
    auto m = popoverManager();
    // A click with Control opens neither the popover nor the menu.
    click(QSystemTrayIcon::Trigger, Qt::ControlModifier, *m);
    EXPECT_FALSE(m->isPopoverShown());
    EXPECT_FALSE(menu->isVisible());

    // The pointer on the item, as for a real click.
    const QRect item = trayItemOnScreen();
    ASSERT_TRUE(item.isValid());
    QCursor::setPos(item.center());
    click(QSystemTrayIcon::Trigger, Qt::NoModifier, *m);
    EXPECT_TRUE(m->isPopoverShown());
    // Right under the item, as far as the screen allows.
    EXPECT_GT(popover->geometry().top(), item.center().y());
    EXPECT_LE(popover->geometry().top(), item.bottom() + 2);
    EXPECT_LE(popover->geometry().left(), item.center().x());
    // Kept on the screen (1280 wide), reaching its last column when the item sits near it.
    EXPECT_GE(popover->geometry().right(), qMin(item.center().x(), 1279));
    // With 1280 columns and a popover 200 wide, its left edge can be at column 1080 at most. An
    // item further right gets a popover shifted to the left.
    EXPECT_LE(popover->geometry().right(), 1279);
    // The same click closes a popover that is open.
    click(QSystemTrayIcon::Trigger, Qt::NoModifier, *m);
    EXPECT_FALSE(m->isPopoverShown());

    click(QSystemTrayIcon::Trigger, Qt::AltModifier, *m);
    EXPECT_TRUE(menu->isVisible());
    // Hidden again so that the context click below has to open the menu itself; otherwise its
    // check would pass on the menu left by the Alt click.
    menu->hide();
    click(QSystemTrayIcon::Context, Qt::NoModifier, *m);
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
    EXPECT_FALSE(m->isPopoverShown());

    int shiftClicks = 0;
    // The callback refers to a local counter, so it is removed before the test ends.
    const auto t = Platform::NotificationCenter::defaultCenter()->addObserver(
        VisibilityManager::kVisibilityShiftLeftClickNotificationKey, nullptr, [&](const Platform::Notification &) { ++shiftClicks; });
    click(QSystemTrayIcon::Trigger, Qt::ShiftModifier, *m);
    EXPECT_EQ(shiftClicks, 0);   // announced a moment later
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return shiftClicks == 1; }));
    EXPECT_FALSE(m->isPopoverShown());
    Platform::NotificationCenter::defaultCenter()->removeObserver(t);
}

TEST_F(VisibilityManagerTest, EscapeAndClicksElsewhereCloseThePopover)
{
    auto m = popoverManager();
    ASSERT_TRUE(m->hasLocalEventMonitor());
    CountingWindow window;
    window.resize(100, 100);
    window.show();

    click(QSystemTrayIcon::Trigger, Qt::NoModifier, *m);
    ASSERT_TRUE(m->isPopoverShown());
    // A click inside the popover reaches it and leaves it open.
    QMouseEvent inside(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns and passes the application's event filters on the way,
    // so the outcome can be checked on the next line.
    QApplication::sendEvent(popover.get(), &inside);
    EXPECT_TRUE(m->isPopoverShown());
    // Escape in an ordinary window closes it and is consumed.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&window, &escape);
    EXPECT_FALSE(m->isPopoverShown());
    // The popover took the key, so the window's count stays at 0. The letter A below isn't a
    // closing key and gets through, which makes it 1.
    EXPECT_EQ(window.keys, 0);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&window, &other);
    EXPECT_EQ(window.keys, 1);
    // With the popover closed, Escape is the window's own (cancelling what the
    // window does with it).
    QKeyEvent closedEscape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&window, &closedEscape);
    EXPECT_EQ(window.keys, 2);

    click(QSystemTrayIcon::Trigger, Qt::NoModifier, *m);
    QMouseEvent elsewhere(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &elsewhere);
    EXPECT_FALSE(m->isPopoverShown());

    // A change of the active desktop closes it too.
    click(QSystemTrayIcon::Trigger, Qt::NoModifier, *m);
    // The notification takes effect through the event loop, unlike the clicks and keys above.
    Platform::workspaceNotificationCenter()->post(Platform::NSWorkspaceActiveSpaceDidChangeNotification);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return !m->isPopoverShown(); }));
}

// A new picture of the item places the shown popover at the item again a moment
// later; a popover closed in that moment stays closed.
TEST_F(VisibilityManagerTest, APopoverClosedAsTheItemsPictureChangesStaysClosed)
{
    auto m = popoverManager();
    CountingWindow window;
    window.resize(100, 100);
    window.show();
    struct Case {
        const char *what;
        bool closed;
    };
    // Sent to an ordinary window, where Escape closes the popover if it is shown and otherwise is
    // just counted.
    const auto escape = [&window] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&window, &key);
    };
    for (const Case c : {Case{"left open", false}, Case{"closed", true}}) {
        click(QSystemTrayIcon::Trigger, Qt::NoModifier, *m);
        ASSERT_TRUE(m->isPopoverShown()) << c.what;
        // Moves the popover to a spot away from the item, so the new placement can be noticed.
        popover->move(0, 500);
        // Queues the placement. The Escape on the next line falls between this and the moment it
        // runs, which is the case that must not show the popover again.
        m->setMenubarIcon(icon);
        if (c.closed) escape();
        // Queued after the placement, for a later moment.
        bool after = false;
        dispatch_after_main([&after] { after = true; }, 0.5f);
        // The callback above writes to a local variable, so the loop waits for it before the
        // variable goes out of scope.
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return after; })) << c.what;
        EXPECT_EQ(m->isPopoverShown(), !c.closed) << c.what;
        if (!c.closed) {
            EXPECT_NE(popover->pos(), QPoint(0, 500)) << c.what;
        }
        // Leaves the popover closed for the next row; its opening click would otherwise toggle it
        // shut.
        escape();
    }
}

// A second click on the item soon after the first comes as a press and then a
// double click of the same moment (the item reports the latter as a double
// click): the press closes the popover and the double click must not open it again.
TEST_F(VisibilityManagerTest, AQuickSecondClickOnTheItemClosesThePopoverForGood)
{
    auto m = popoverManager();
    CountingWindow item;   // stands for the menu-bar item's own window
    item.resize(20, 20);
    item.show();
    click(QSystemTrayIcon::Trigger, Qt::NoModifier, *m);
    ASSERT_TRUE(m->isPopoverShown());

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // The shared timestamp, not the distance in time, ties the double click to the press that
    // closed the popover.
    press.setTimestamp(4242);
    QApplication::sendEvent(&item, &press);
    EXPECT_FALSE(m->isPopoverShown());
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    twice.setTimestamp(4242);
    QApplication::sendEvent(&item, &twice);
    // Swallowed, so the item doesn't see it and can't turn it into another activation. With a
    // different timestamp, as below, the double click is delivered.
    EXPECT_EQ(item.doubleClicks, 0);
    EXPECT_FALSE(m->isPopoverShown());

    // A double click of another moment is the window's own.
    QMouseEvent later(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    later.setTimestamp(5000);
    QApplication::sendEvent(&item, &later);
    EXPECT_EQ(item.doubleClicks, 1);
}

// A menu (the popover's own, or one of a window) takes its Escape and its
// clicks itself, with the popover shown or not: the popover stays as it is.
TEST_F(VisibilityManagerTest, MenusKeepTheirEscapeAndClicks)
{
    auto m = popoverManager();
    // A separate menu that hides the fixture's member of the same name; the status menu isn't
    // involved here.
    QMenu menu;
    QAction *item = menu.addAction(QStringLiteral("Item"));
    int chosen = 0;
    QObject::connect(item, &QAction::triggered, [&] { ++chosen; });
    for (const bool popoverShown : {false, true}) {
        SCOPED_TRACE(popoverShown ? "popover shown" : "popover hidden");
        // A click toggles the popover, so it is sent only if the state differs: not in the first
        // pass, once in the second.
        if (popoverShown != m->isPopoverShown()) click(QSystemTrayIcon::Trigger, Qt::NoModifier, *m);
        ASSERT_EQ(m->isPopoverShown(), popoverShown);
        menu.popup(QPoint(10, 10));
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return menu.isVisible(); }));
        QTest::keyClick(&menu, Qt::Key_Escape);
        EXPECT_FALSE(menu.isVisible());
        EXPECT_EQ(m->isPopoverShown(), popoverShown);

        menu.popup(QPoint(10, 10));
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return menu.isVisible(); }));
        // The count carries over from one pass to the next, so the check is relative to this
        // value.
        const int before = chosen;
        QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(item).center());
        EXPECT_EQ(chosen, before + 1);
        EXPECT_EQ(m->isPopoverShown(), popoverShown);
    }
}

TEST_F(VisibilityManagerTest, AClickIntoAnAlertReachesItAndItsResignationIsAnnouncedOnce)
{
    auto m = popoverManager();
    QDialog alert;
    alert.resize(120, 80);
    alert.show();
    int resigned = 0;
    const auto t = Platform::NotificationCenter::defaultCenter()->addObserver(
        VisibilityManager::kVisibilityAlertWindowDidResignNotificationKey, nullptr, [&](const Platform::Notification &) { ++resigned; });
    click(QSystemTrayIcon::Trigger, Qt::NoModifier, *m);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Unlike a click in an ordinary window, one in a dialog leaves the popover open.
    QApplication::sendEvent(&alert, &press);
    EXPECT_TRUE(m->isPopoverShown());
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&alert, &deactivate);
    QEvent again(QEvent::WindowDeactivate);
    // A second deactivation with nothing in between isn't announced again.
    QApplication::sendEvent(&alert, &again);
    EXPECT_EQ(resigned, 1);
    Platform::NotificationCenter::defaultCenter()->removeObserver(t);
}

TEST_F(VisibilityManagerTest, ManyIconChangesKeepOneActiveDesktopObserver)
{
    // Others in the process may observe this notification too, so the checks use the difference
    // from this count.
    const int before = Platform::workspaceNotificationCenter()->observerCount(Platform::NSWorkspaceActiveSpaceDidChangeNotification);
    auto m = popoverManager();
    // The helper has already set the picture once. Registering anew on each change without
    // dropping the old observer would raise the count further.
    for (int i = 0; i < 5; ++i) m->setMenubarIcon(icon);
    EXPECT_EQ(Platform::workspaceNotificationCenter()->observerCount(Platform::NSWorkspaceActiveSpaceDidChangeNotification), before + 1);
    // Back to the Dock only: the item goes, the event monitor stays.
    m->setVisibilitySetting(1);
    EXPECT_EQ(m->statusItem(), nullptr);
    EXPECT_TRUE(m->hasLocalEventMonitor());
    // Destroying the manager must give back its observer; one left behind would call into a
    // deleted object.
    m.reset();
    EXPECT_EQ(Platform::workspaceNotificationCenter()->observerCount(Platform::NSWorkspaceActiveSpaceDidChangeNotification), before);
}

namespace {

// What a window manager would be told about windows' "skip task bar" state:
// (window, 1 add / 0 remove) for each _NET_WM_STATE request sent to the root.
class WindowManagerSpy {
public:
    WindowManagerSpy() : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display) return;
        // Requests to the window manager are sent to the root window as client messages, and this
        // mask makes the server pass them to the spy as well. The sync ensures that the selection
        // is in force before a window sends one.
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
    }
    ~WindowManagerSpy()
    {
        if (m_display) XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }

    // Must not be called unless ok() is true, since it uses the connection without a check.
    // Matches are collected across calls, so a request stays in the list however often a test
    // polls.
    QList<std::pair<unsigned long, long>> requests()
    {
        const Atom state = XInternAtom(m_display, "_NET_WM_STATE", False);
        const Atom skipTaskbar = XInternAtom(m_display, "_NET_WM_STATE_SKIP_TASKBAR", False);
        // XNextEvent blocks when nothing is queued, so it is called only for events known to be
        // waiting.
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            // The first data field is the action, 1 to add and 0 to remove. The next two can each
            // name a state, so either may hold the task bar one.
            if (event.type == ClientMessage && event.xclient.message_type == state &&
                (Atom(event.xclient.data.l[1]) == skipTaskbar || Atom(event.xclient.data.l[2]) == skipTaskbar))
                m_seen.append({event.xclient.window, event.xclient.data.l[0]});
        }
        return m_seen;
    }

private:
    Display *m_display;
    QList<std::pair<unsigned long, long>> m_seen;
};

} // namespace

TEST_F(VisibilityManagerTest, MenuBarOnlyTakesTheWindowsOutOfTheWindowList)
{
    // Connected before any window is shown, so that no request is missed.
    WindowManagerSpy spy;
    ASSERT_TRUE(spy.ok());
    QWidget open;
    open.resize(100, 100);
    open.show();
    // The window has to be on the screen first, as the state of a shown window is changed by a
    // request to the window manager.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return open.windowHandle() && open.windowHandle()->isExposed(); }));
    const unsigned long openId = open.winId();

    VisibilityManager m;
    // Starts from the Dock setting explicitly, so the next line is a real switch to menu-bar only.
    m.setVisibilitySetting(1);
    m.setVisibilitySetting(2);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return spy.requests().contains({openId, 1L}); }));
    // A window shown later leaves the list too.
    QWidget later;
    later.resize(80, 80);
    later.show();
    const unsigned long laterId = later.winId();
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return spy.requests().contains({laterId, 1L}); }));

    // With the Dock icon back, both windows return to the list, which shows as requests with
    // action 0.
    m.setVisibilitySetting(3);
    // One request per window, each reaching the display server on its own.
    TestSupport::runEventLoopUntil([&] {
        const auto seen = spy.requests();
        return seen.contains({openId, 0L}) && seen.contains({laterId, 0L});
    });
    // Checked one by one after the wait, so a failure names the window whose request didn't come.
    EXPECT_TRUE(spy.requests().contains({openId, 0L}));
    EXPECT_TRUE(spy.requests().contains({laterId, 0L}));
}

TEST(StatusItemPicture, AWiderPictureBecomesASquareWithTheNumberAtItsOwnSizeInTheCorner)
{
    // An icon filling its 22-pixel square, and right of it a "number": a
    // block of 6 × 10 pixels, or of 30 × 10 for a long one.
    const auto wide = [](int width, int blockWidth) {
        // The block starts at column 24, two pixels right of the icon, and covers rows 4 to 13.
        // Both widths used below leave six more columns free after it.
        QImage image(width, 22, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 22; ++x) image.setPixel(x, y, qRgba(0, 0, 255, 255));
        for (int y = 4; y < 14; ++y)
            for (int x = 24; x < 24 + blockWidth; ++x) image.setPixel(x, y, qRgba(255, 0, 0, 255));
        return image;
    };
    // Finds the smallest rectangle around the clearly red pixels. The limits allow for slight
    // colour changes when a picture is scaled and leave out faint edge pixels.
    const auto redBounds = [](const QImage &image) {
        QRect red;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qAlpha(p) > 200 && qRed(p) > 200 && qBlue(p) < 60) red |= QRect(x, y, 1, 1);
            }
        return red;
    };

    // A square picture stays as it is.
    QImage square(22, 22, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::blue);
    // Height and width are equal, so there is no number to move; an empty picture likewise comes
    // back empty.
    EXPECT_EQ(VisibilityManager::statusItemPicture(square), square);
    EXPECT_TRUE(VisibilityManager::statusItemPicture(QImage()).isNull());

    // One digit keeps its size, in the lower right corner, with room cut
    // around it; the icon keeps its place and size.
    const QImage one = VisibilityManager::statusItemPicture(wide(36, 6));
    ASSERT_EQ(one.size(), QSize(22, 22));
    // The block keeps its 6 × 10 pixels and covers columns 15 to 20 and rows 11 to 20. That leaves
    // one pixel free at the right and at the bottom of the 22-pixel square.
    EXPECT_EQ(redBounds(one), QRect(15, 11, 6, 10));
    EXPECT_EQ(one.pixel(0, 0), qRgba(0, 0, 255, 255));
    EXPECT_EQ(qAlpha(one.pixel(14, 15)), 0) << "the icon's lines are cut clear of the number";
    // Column 21 is the free pixel to the right of the number, where the icon has been cut away
    // too.
    EXPECT_EQ(qAlpha(one.pixel(21, 16)), 0);

    // A number wider than the square is narrowed to fit it.
    const QImage three = VisibilityManager::statusItemPicture(wide(60, 30));
    ASSERT_EQ(three.size(), QSize(22, 22));
    const QRect red = redBounds(three);
    // A right edge at 20 and a width of 20 at most put the left edge at column 1 or later, so the
    // 30-pixel block fits with a margin on both sides. The lower bound keeps it from shrinking
    // more than needed.
    EXPECT_LE(red.width(), 20);
    EXPECT_GE(red.width(), 18);
    EXPECT_EQ(red.right(), 20);
    EXPECT_EQ(red.bottom(), 20);
}
