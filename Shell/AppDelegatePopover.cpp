// The menu-bar popover as the delegate makes it: once at start-up, hosted by the
// visibility manager, with the delegate's windows and commands behind its
// buttons.
#include "Shell/AppDelegate.h"

#include "Installation/PrivilegedInstallHelper.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/Log.h"
#include "Platform/Application.h"
#include "UIHelpers/MainWindow/MainWindow.h"
#include "UIHelpers/Popover/Popover.h"

using namespace marlo;

QWidget *AppDelegate::makeStatusItemPopover()
{
    // The popover shows the engine's list; without an engine there is none.
    if (!m_vk) return nullptr;
    auto *controller = new Popover(m_vk);
    popover = controller;
    QPointer<AppDelegate> self(this);
    Popover::Host host;
    host.openMainWindow = [self](bool fromPopover) {
        if (self) self->openMainWindow(fromPopover ? QVariant(QStringLiteral("popover")) : QVariant());
    };
    host.openAppSheet = [self](const Popover::AppInfoPtr &app, bool info) {
        if (!self || !app) return;
        self->openMainWindow(QVariant::fromValue(app));
        MainWindow *window = self->mainWindowController;
        if (!window) return;
        if (info) window->appOpenInfoSheet(app);
        else window->appReportFeedback(app, false);
    };
    host.openDocumentationWindow = [self](int tab) {
        if (self) self->openDocumentationWindow(tab);
    };
    host.openPreferencesWindow = [self] {
        if (self) self->openPreferencesWindow();
    };
    host.openDiscoverSearchForApp = [self](const QString &name) {
        if (self) self->openDiscoverSearchForApp(name);
    };
    host.terminate = [self] {
        if (self) self->terminate(self->popover);
    };
    host.forceUpdateCheck = [self] {
        if (self) self->forceUpdateCheck();
    };
    host.recheckHelperInstalled = [] { PrivilegedInstallHelper::recheckHelperInstalled(); };
    host.fixupInaccessibleMenubar = [self] {
        if (self) self->fixupInaccessibleMenubar();
    };
    controller->setHost(std::move(host));
    controller->setHidePopoverCallback([self] {
        if (self && self->m_visibilityManager) self->m_visibilityManager->hidePopover();
    });
    QPointer<Popover> shown(controller);
    controller->setResizePopoverCallback([shown](int width, int height) {
        if (shown) shown->setFixedSize(width, height);
    });
    return controller;
}

void AppDelegate::fixupInaccessibleMenubar()
{
    // Only for the menu-bar-only mode that shows a window-list entry while a
    // window is open, and only with the right to bring applications forward.
    if (!m_visibilityManager || m_visibilityManager->visibilitySetting() != 2 || m_visibilityManager->visibilityOption() != 1)
        return;
    if (m_didFixupMenubar) return;
    if (!QZHostInformation::haveAutomationPermissions(true)) return;
    m_didFixupMenubar = true;
    // Giving the focus away and taking it back makes the menu bar follow the program.
    xq_log_level(5, "Info: activating again after opening a window from the menu bar");
    Platform::Application::activateIgnoringOtherApps();
}
