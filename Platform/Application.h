// The running application as the desktop sees it: whether it is the active
// application, which modifier keys are held, whether it has a presence in the
// window list (the Dock on a Mac) and its icon.
#pragma once

#include <QImage>
#include <QString>

#include <Qt>

#include <functional>
#include <optional>

class QWindow;

namespace Platform {

enum class ActivationPolicy {
    Regular,     // an ordinary application: shown in the window list
    Accessory,   // an agent without window-list presence (menu-bar item only)
};

class Application {
public:
    // Whether one of the application's windows has the focus (never in a program
    // without windows).
    static bool isActive();
    static void setActiveOverride(std::optional<bool> active);   // tests

    // The modifier keys held right now.
    static Qt::KeyboardModifiers currentModifiers();
    static void setModifiersOverride(std::optional<Qt::KeyboardModifiers> modifiers);   // tests

    // Regular at start. Switching applies to the windows open now and to those
    // shown later.
    static ActivationPolicy activationPolicy();
    static void setActivationPolicy(ActivationPolicy policy);
    // Brings the application's first visible window to the front.
    static void activateIgnoringOtherApps();
    // Raises the window and then the shown windows that belong to it (its
    // sheets and dialogs, and theirs), so that none ends up beneath it; makes
    // the topmost of them the active window.
    static void raiseWithAttachedWindows(QWindow *window);

    // Whether a program started now could show windows: the session names a
    // display (X11 or Wayland), or the program is told which window system to use
    // (QT_QPA_PLATFORM). Asked before the application object exists.
    static bool canShowWindows();

    // The system's alert sound: the display's bell, else the terminal's.
    static void beep();

    // The icon the application shows (its windows, its window-list entry); the
    // program's start sets it to the bundle's icon.
    static QImage applicationIconImage();
    static void setApplicationIconImage(const QImage &image);
    // The main bundle's icon: the picture its Info.plist names under
    // "CFBundleIconFile" among its resources (a name with a folder in it is not
    // read); null when there is none.
    static QImage bundleIconImage();
    // Run by the program's start: what the windowed side sets up from the first
    // line (the bundle's icon). Programs without windows do not link that side,
    // and this does nothing there.
    static void startWindowSide();
    // The family of the desktop's general font of 13 points, in the semibold or
    // the regular weight; the generic "Sans Serif" in a program without windows.
    static QString systemFontFamily(bool semibold);

    // What the windowed side answers. Its object (ApplicationWindows.cpp), which
    // only the windowed programs link, installs it as they start; a program
    // without windows keeps the empty one and loads no GUI library.
    struct WindowSide {
        void (*start)() = nullptr;
        bool (*isActive)() = nullptr;
        QString (*systemFontFamily)(bool semibold) = nullptr;
    };
    static void setWindowSide(const WindowSide &side);

    // Whether the application's palette is a dark one.
    static bool effectiveAppearanceIsDark();

    // Claims the name `identifier` on the session bus for this process, or queues
    // for it. False while another process holds it, that is while another instance
    // of the program runs (once that one ends, the name passes to this process and
    // a later call answers true); true once owned, and also when there is no
    // session bus or the identifier is no valid bus name (both logged).
    static bool registerInstanceName(const QString &identifier);
    // Gives the name up again (nothing happens when this process does not hold it).
    static void unregisterInstanceName(const QString &identifier);
    // The process that holds the name `identifier` on the session bus; 0 when
    // nobody holds it (or there is no session bus).
    static qint64 instanceNameOwnerProcessIdentifier(const QString &identifier);

    // Asks the desktop session not to start the program again by itself at the next
    // login (only the login item starts it then).
    static void disableRelaunchOnLogin();

    // From then on a request to end the process from outside (SIGTERM, SIGINT,
    // SIGHUP) runs the handler on the main thread instead of ending it at once.
    static void setTerminationRequestHandler(std::function<void()> handler);
    static bool hasTerminationRequestHandler();
};

} // namespace Platform
