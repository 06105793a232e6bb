// Bringing another application's windows to the front, through the X11 window
// manager (apart from Workspace.cpp: Xlib's names clash with ordinary code).
#include "Platform/Workspace.h"

#include <QGuiApplication>
#include <QList>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace Platform {

namespace {

// The top-level windows the window manager lists (_NET_CLIENT_LIST) whose
// _NET_WM_PID is the process, in the manager's order.
QList<Window> windowsOfProcess(Display *display, int processIdentifier)
{
    QList<Window> found;
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", True);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (clientList == None || pidAtom == None) return found;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), clientList, 0, 4096, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) != Success || !data)
        return found;
    const auto *windows = reinterpret_cast<const Window *>(data);
    for (unsigned long i = 0; i < count; ++i) {
        unsigned char *pidData = nullptr;
        unsigned long pidCount = 0;
        if (XGetWindowProperty(display, windows[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &pidCount, &after,
                               &pidData) == Success && pidData) {
            if (pidCount == 1 && int(*reinterpret_cast<const unsigned long *>(pidData)) == processIdentifier) found << windows[i];
            XFree(pidData);
        }
    }
    XFree(data);
    return found;
}

} // namespace

bool Workspace::activate(const RunningApplication &application, bool allWindows) const
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    if (!display || application.processIdentifier <= 0) return false;
    QList<Window> windows = windowsOfProcess(display, application.processIdentifier);
    if (windows.isEmpty()) return false;
    if (!allWindows) windows = {windows.first()};
    const Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    // The first window ends up in front: it is asked for last.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *it;
        event.xclient.message_type = activeWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;   // on the user's behalf (a pager)
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XFlush(display);
    return true;
}

} // namespace Platform
