// The running application as the desktop sees it: whether it is the active
// application, which modifier keys are held, whether it has a presence in the
// window list (the Dock on a Mac) and its icon.
#pragma once

#include <QImage>

#include <Qt>

#include <optional>

namespace Platform {

enum class ActivationPolicy {
    Regular,     // an ordinary application: shown in the window list
    Accessory,   // an agent without window-list presence (menu-bar item only)
};

class Application {
public:
    // Whether one of the application's windows has the focus.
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

    static QImage applicationIconImage();
    static void setApplicationIconImage(const QImage &image);

    // Whether the application's palette is a dark one.
    static bool effectiveAppearanceIsDark();
};

} // namespace Platform
