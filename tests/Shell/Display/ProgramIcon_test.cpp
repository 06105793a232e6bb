// The desktop program's windows carry its icon for the window manager (the
// window list, the task bar): on a first start, the welcome wizard's window.
#include "tests/Shell/DesktopProgram.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TrayHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace DesktopProgramTesting;

namespace {

// The number of values in "_NET_WM_ICON" of each shown top-level window named
// `title` (the tray host's panel has none of its own).
QList<unsigned long> shownWindowIconSizes(const QByteArray &displayName, const char *title)
{
    QList<unsigned long> sizes;
    Display *display = XOpenDisplay(displayName.constData());
    if (!display) return sizes;
    std::optional<TestSupport::XErrorTrap> trap(std::in_place, display);   // a window may close while it is looked at
    const Atom iconProperty = XInternAtom(display, "_NET_WM_ICON", False);
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
            char *name = nullptr;
            const bool named = XFetchName(display, children[i], &name) && name && std::strcmp(name, title) == 0;
            if (name) XFree(name);
            if (!named) continue;
            Atom type = None;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(display, children[i], iconProperty, 0, 1L << 22, False, XA_CARDINAL, &type, &format, &items,
                                   &left, &data) == Success)
                sizes << items;
            if (data) XFree(data);
        }
        if (children) XFree(children);
    }
    trap.reset();
    XCloseDisplay(display);
    return sizes;
}

} // namespace

TEST(ProgramIconTest, TheWelcomeWizardsWindowCarriesTheProgramsIcon)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    TestSupport::PrivateDisplay display;
    QString error;
    ASSERT_TRUE(display.start(&error)) << error.toStdString();
    DesktopProgram program;
    program.platform = QStringLiteral("xcb");
    // A first start: the welcome wizard shows.
    program.writeSettings({{QStringLiteral("WelcomeAssistantDone"), 0}});
    program.start({QStringLiteral("DISPLAY=") + QString::fromLatin1(display.name())});
    ASSERT_TRUE(program.waitUntil([&] { return !TestSupport::shownTopLevelWindowRects(display.name()).isEmpty(); }))
        << program.log().toStdString();
    // Each picture: its width, its height, then its pixels; one of 16 x 16 at least.
    ASSERT_TRUE(program.waitUntil([&] {
        const QList<unsigned long> sizes = shownWindowIconSizes(display.name(), "Welcome to Velkora");
        return !sizes.isEmpty() && std::all_of(sizes.begin(), sizes.end(), [](unsigned long n) { return n >= 2 + 16 * 16; });
    }, 10000)) << "icon values per window: " << QDebug::toString(shownWindowIconSizes(display.name(), "Welcome to Velkora")).toStdString();
    program.signal(SIGTERM);
    program.waitForExit();
}
