// The badges and the status menu of the desktop program: both are rebuilt from
// the engine's filtered list at every call (StatusMenuRules says what they show).
#include "Shell/AppDelegate.h"

#include "Engine/Velkora.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Application.h"
#include "Platform/DistributedNotificationCenter.h"
#include "Platform/DockTile.h"
#include "Shell/RegisteredSettings.h"
#include "Shell/StatusMenuRules.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>

using namespace marlo;

namespace {

// The status menu's header line; the update rows follow it.
constexpr int kHeaderIndex = 3;
constexpr int kFirstRowIndex = 4;

// Posted for menu-bar organisers whenever the menu-bar item changed.
const QString kMenuBarItemStateUpdatedNotification = QStringLiteral("Bartender.MenuBarItemStateUpdated");

// The usable height of the main screen; nothing without a screen.
std::optional<double> mainScreenVisibleHeight()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return std::nullopt;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return screen->availableGeometry().height();
}

QDateTime lastFullScan()
{
    const QVariantList scans = defaultArray(kLastFullScansKey);
    return scans.isEmpty() ? QDateTime() : scans.last().toDateTime();
}

} // namespace

void AppDelegate::updateAppIconBadging()
{
    XQ_ASSERT_MAIN_THREAD();
    const qsizetype pending = StatusMenuRules::pendingUpdateCount(m_vk ? m_vk->filteredAppInfos() : Velkora::AppInfoList());
    const bool badges = defaultInt(kBadgeMenuAndDockIconsKey) != 0;
    const bool scanning = m_vk && m_vk->isCurrentlyScanning();
    VisibilityManager *manager = m_visibilityManager;
    if (!manager) return;

    if (manager->visibleInMenubar()) {
        QImage image = imageNamed(StatusMenuRules::menubarImageName(pending, badges, scanning));
        if (badges && pending > 0) image = StatusMenuRules::badgedImage(image, pending);
        if (image.isNull()) image = Platform::Application::applicationIconImage();   // a resource that is missing
        manager->setMenubarIcon(image);
        manager->setAccessibilityValue(StatusMenuRules::accessibilityValue(pending, badges));
        Platform::DistributedNotificationCenter::defaultCenter()->post(kMenuBarItemStateUpdatedNotification,
                                                                       xq ? xq->appBundleIdentifier() : QString());
    }
    if (manager->currentlyVisibleInDock()) {
        Platform::DockTile *tile = Platform::DockTile::shared();
        tile->setBadgeLabel(StatusMenuRules::dockBadgeLabel(pending, badges));
        tile->display();
    }
}

void AppDelegate::updateStatusMenu()
{
    XQ_ASSERT_MAIN_THREAD();
    QMenu *menu = m_statusItemMenu.get();
    if (!menu) return;
    const Velkora::AppInfoList pending = StatusMenuRules::pendingUpdates(m_vk ? m_vk->filteredAppInfos() : Velkora::AppInfoList());

    // The rows of the last call go: everything from the first row up to the separator.
    while (menu->actions().size() > kFirstRowIndex && !menu->actions().at(kFirstRowIndex)->isSeparator()) {
        QAction *row = menu->actions().at(kFirstRowIndex);
        menu->removeAction(row);
        if (QMenu *submenu = row->menu()) submenu->deleteLater();
        row->deleteLater();
    }

    const bool scanning = m_vk && m_vk->isCurrentlyScanning();
    if (menu->actions().size() > kHeaderIndex)
        menu->actions().at(kHeaderIndex)->setText(shownAsWritten(StatusMenuRules::headerTitle(scanning, updateRunning, lastFullScan(), pending.size())));
    if (!StatusMenuRules::showsRows(scanning, updateRunning, pending.size())) return;

    if (!StatusMenuRules::usesSubmenus(pending.size(), mainScreenVisibleHeight())) {
        _fillMenu(menu, pending, kFirstRowIndex);
        return;
    }
    QList<Velkora::AppInfoList> groups(4);
    for (const auto &app : pending) groups[StatusMenuRules::submenuIndex(app->displayName())] << app;
    const QStringList titles = StatusMenuRules::submenuTitles();
    for (int i = 0; i < titles.size(); ++i) {
        auto *submenu = new QMenu(shownAsWritten(titles.at(i)), menu);
        _fillMenu(submenu, groups.at(i), 0);
        QAction *before = menu->actions().value(kFirstRowIndex + i);
        menu->insertMenu(before, submenu);
    }
}

void AppDelegate::_fillMenu(QMenu *menu, const QList<std::shared_ptr<AppInfo>> &updates, int index)
{
    // From the last to the first at the same place, so the menu shows them in order.
    for (auto it = updates.crbegin(); it != updates.crend(); ++it) {
        auto *row = new QAction(shownAsWritten(StatusMenuRules::rowTitle(**it)), menu);
        row->setEnabled(false);
        menu->insertAction(menu->actions().value(index), row);
    }
}

void AppDelegate::forceRescanClicked(const QVariant &)
{
    XQ_ASSERT_MAIN_THREAD();
    if (m_vk) m_vk->forceManualRescan();
}
