#include "Platform/Application.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QWindow>

#include <atomic>
#include <mutex>

namespace Platform {

namespace {

std::mutex g_mutex;
std::optional<bool> g_activeOverride;
std::optional<Qt::KeyboardModifiers> g_modifiersOverride;
ActivationPolicy g_policy = ActivationPolicy::Regular;
QImage g_icon;

bool haveGui() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr; }

} // namespace

bool Application::isActive()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_activeOverride) return *g_activeOverride;
    }
    return haveGui() && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void Application::setActiveOverride(std::optional<bool> active)
{
    std::lock_guard lock(g_mutex);
    g_activeOverride = active;
}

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
    std::lock_guard lock(g_mutex);
    g_policy = policy;
}

void Application::activateIgnoringOtherApps()
{
    if (!haveGui()) return;
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        if (!w->isVisible()) continue;
        w->raise();
        w->requestActivate();
        return;
    }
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
    if (haveGui() && !image.isNull()) QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

bool Application::effectiveAppearanceIsDark()
{
    if (!haveGui()) return false;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace Platform
