#include "Marlolib/Mac/VisibilityManager.h"

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Application.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/WorkspaceNotifications.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <mutex>

using namespace marlo;

const QString VisibilityManager::kVisibilitySettingDidChangeNotificationKey = QStringLiteral("VisibilitySettingDidChangeNotification");
const QString VisibilityManager::kVisibilityShiftLeftClickNotificationKey = QStringLiteral("VisibilityShiftLeftClickNotification");
const QString VisibilityManager::kVisibilityAlertWindowDidResignNotificationKey = QStringLiteral("VisibilityAlertWindowDidResignNotification");
const QString VisibilityManager::kSettingKey = QStringLiteral("QZVisibilityManagerValue");
const QString VisibilityManager::kOptionKey = QStringLiteral("QZVisibilityManagerOptionValue");

namespace {

// Posts the notification once, when the watched window stops being the active one.
class ResignWatcher : public QObject {
public:
    explicit ResignWatcher(QWidget *window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowDeactivate) {
            watched->removeEventFilter(this);
            Platform::NotificationCenter::defaultCenter()->post(VisibilityManager::kVisibilityAlertWindowDidResignNotificationKey);
            deleteLater();
        }
        return false;
    }
};

bool isPanelOrAlert(const QWidget *window) { return qobject_cast<const QDialog *>(window) != nullptr; }

} // namespace

void VisibilityManager::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (userDefaults) userDefaults->registerDefaults({{kSettingKey, qint64(1)}});
    });
}

VisibilityManager::VisibilityManager()
{
    initialize();
    m_visibilityOption = quint8(defaultInt(kOptionKey));
    quint8 setting = quint8(defaultInt(kSettingKey));
    if (setting == 0 && (Platform::Application::currentModifiers() & Qt::AltModifier)) setting = 1;
    setVisibilitySetting(setting);
}

VisibilityManager::~VisibilityManager()
{
    if (m_localEventMonitor && qApp) qApp->removeEventFilter(this);
    watchOtherApplications(false);
    if (m_activeSpaceChangeObserver) Platform::workspaceNotificationCenter()->removeObserver(m_activeSpaceChangeObserver);
    delete m_statusItem;
}

void VisibilityManager::setVisibilitySetting(quint8 setting)
{
    m_visibilitySetting = setting;
    redisplay();
    storeAndAnnounce(kSettingKey, setting);
}

void VisibilityManager::setVisibilityOption(quint8 option)
{
    m_visibilityOption = option;
    redisplay();
    storeAndAnnounce(kOptionKey, option);
}

void VisibilityManager::storeAndAnnounce(const QString &key, quint8 value)
{
    setDefaultInt(key, value);
    if (userDefaults) userDefaults->synchronize();
    Platform::NotificationCenter::defaultCenter()->post(kVisibilitySettingDidChangeNotificationKey, this);
}

bool VisibilityManager::permanentlyVisibleInDock() const { return m_visibilitySetting == 1 || m_visibilitySetting == 3; }

bool VisibilityManager::currentlyVisibleInDock() const
{
    return permanentlyVisibleInDock() || (m_visibilitySetting == 2 && m_visibilityOption == 1 && m_windowIsOpen);
}

bool VisibilityManager::visibleInMenubar() const { return m_visibilitySetting == 2 || m_visibilitySetting == 3; }

void VisibilityManager::redisplay()
{
    showOrHideDockIcon();
    setMenubarIcon(m_menubarIcon);
    setDockIcon(m_dockIcon);
}

void VisibilityManager::showOrHideDockIcon()
{
    const bool wanted = currentlyVisibleInDock();
    if (m_dockIconIsCurrentlyVisible && !wanted) transform(false);
    else if (!m_dockIconIsCurrentlyVisible && wanted) transform(true);
}

void VisibilityManager::transform(bool show)
{
    Platform::Application::setActivationPolicy(show ? Platform::ActivationPolicy::Regular : Platform::ActivationPolicy::Accessory);
    dispatch_after_main([] { Platform::Application::activateIgnoringOtherApps(); }, 0.1f);
    m_dockIconIsCurrentlyVisible = show;
}

void VisibilityManager::setDockIcon(const QImage &image)
{
    m_dockIcon = image;
    if (currentlyVisibleInDock() && !image.isNull()) Platform::Application::setApplicationIconImage(image);
}

void VisibilityManager::setMenuTooltip(const QString &tooltip)
{
    m_menuTooltip = tooltip;
    if (m_statusItem) m_statusItem->setToolTip(statusItemToolTip());
}

void VisibilityManager::setAccessibilityValue(const QString &value)
{
    m_accessibilityValue = value;
    if (m_statusItem) m_statusItem->setToolTip(statusItemToolTip());
}

QString VisibilityManager::statusItemToolTip() const
{
    if (m_accessibilityValue.isEmpty()) return m_menuTooltip;
    if (m_menuTooltip.isEmpty()) return m_accessibilityValue;
    return m_menuTooltip + QStringLiteral(" (") + m_accessibilityValue + QLatin1Char(')');
}

void VisibilityManager::setStatusItemPopover(QWidget *popover)
{
    m_statusItemPopover = popover;
    // A popover floats next to the menu-bar item without a frame or a window-list entry.
    if (popover && popover->isWindow()) popover->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

void VisibilityManager::setMenubarIcon(const QImage &image)
{
    const bool asTemplate = m_templateSetting == 2 || (m_templateSetting == 1 && Platform::Application::effectiveAppearanceIsDark());
    m_menubarIcon = image;
    if (!visibleInMenubar()) {
        delete m_statusItem;
        m_statusItem = nullptr;
        return;
    }
    if (!m_statusItem) {
        m_statusItem = new QSystemTrayIcon(this);
        m_statusItem->setToolTip(statusItemToolTip());
        connect(m_statusItem, &QSystemTrayIcon::activated, this, &VisibilityManager::statusItemActivated);
    }
    if (m_statusItemPopover) {
        Platform::NotificationCenter *workspace = Platform::workspaceNotificationCenter();
        if (m_activeSpaceChangeObserver) workspace->removeObserver(m_activeSpaceChangeObserver);
        QPointer<VisibilityManager> self(this);
        m_activeSpaceChangeObserver = workspace->addObserver(Platform::NSWorkspaceActiveSpaceDidChangeNotification, nullptr,
                                                             [self](const Platform::Notification &) {
                                                                 dispatch_async_main([self] {
                                                                     if (self) self->hidePopover();
                                                                 });
                                                             });
        m_statusItem->setContextMenu(nullptr);
        if (isPopoverShown()) {
            // Placed again at the item, unless it was closed meanwhile.
            dispatch_after_main([self] {
                if (self && self->isPopoverShown() && !self->placePopover(false)) XQ_ASSERT(0);
            }, 0.25f);
        }
        if (!m_localEventMonitor && qApp) {
            qApp->installEventFilter(this);
            m_localEventMonitor = true;
        }
    }
    else m_statusItem->setContextMenu(m_statusItemMenu);
    QIcon icon(QPixmap::fromImage(statusItemPicture(image)));
    icon.setIsMask(asTemplate);
    m_statusItem->setIcon(icon);
    m_statusItem->show();
}

QImage VisibilityManager::statusItemPicture(const QImage &image)
{
    const int side = image.height();
    if (image.isNull() || image.width() <= side) return image;
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QRect ink;
    for (int y = 0; y < source.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        for (int x = side; x < source.width(); ++x)
            if (qAlpha(line[x]) != 0) ink |= QRect(x, y, 1, 1);
    }
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage(QPoint(0, 0), source, QRect(0, 0, side, side));
    if (!ink.isEmpty()) {
        // One pixel of room at the edges and around the number; a number
        // wider than that is narrowed to fit.
        const int gap = std::max(1, side / 22);
        QSizeF size = ink.size();
        if (size.width() > side - 2 * gap || size.height() > side - 2 * gap)
            size.scale(side - 2 * gap, side - 2 * gap, Qt::KeepAspectRatio);
        const QRectF target(side - gap - size.width(), side - gap - size.height(), size.width(), size.height());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(target.adjusted(-gap, -gap, gap, gap), 2 * gap, 2 * gap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(target, source, ink);
    }
    painter.end();
    square.setDevicePixelRatio(image.devicePixelRatio());
    return square;
}

bool VisibilityManager::isPopoverShown() const { return m_statusItemPopover && m_statusItemPopover->isVisible(); }

// Places the popover under the menu-bar item (above it when the item sits at the
// bottom of the screen). False when there is no menu-bar item.
bool VisibilityManager::placePopover(bool fromClick)
{
    if (!m_statusItem || !m_statusItemPopover) return false;
    // An item embedded in a tray host may not know its place on screen; a click
    // on it tells where it is.
    QRect button = m_statusItem->geometry();
    if (fromClick) {
        const QPoint cursor = QCursor::pos();
        if (!button.contains(cursor)) button = QRect(cursor - QPoint(button.width() / 2, button.height() / 2), button.size());
        m_popoverAnchor = button;
    }
    else if (m_popoverAnchor.isValid()) button = m_popoverAnchor;
    QWidget *popover = m_statusItemPopover;
    popover->adjustSize();
    const QSize size = popover->size();
    QScreen *screen = QGuiApplication::screenAt(button.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(button.topLeft(), size);
    int x = button.center().x() - size.width() / 2;
    int y = button.bottom() + 1;
    if (y + size.height() > area.top() + area.height() && button.top() - size.height() >= area.top()) y = button.top() - size.height();
    // The last column that keeps the popover on screen (QRect::right() is one short of left + width).
    x = qBound(area.left(), x, qMax(area.left(), area.left() + area.width() - size.width()));
    popover->move(x, y);
    popover->show();
    popover->raise();
    return true;
}

void VisibilityManager::showPopoverWithAnimation(bool animated)
{
    Q_UNUSED(animated);   // the popover appears without animation here
    if (!m_statusItemPopover || isPopoverShown()) return;
    if (!placePopover(true)) {
        XQ_ASSERT(0);
        return;
    }
    watchOtherApplications(true);
}

void VisibilityManager::closePopover()
{
    watchOtherApplications(false);
    if (m_statusItemPopover) m_statusItemPopover->hide();
}

void VisibilityManager::hidePopover()
{
    if (isPopoverShown()) m_statusItemPopover->hide();
}

// A click in another application leaves this one inactive: the popover closes.
void VisibilityManager::watchOtherApplications(bool watch)
{
    if (m_globalEventMonitor) disconnect(m_globalEventMonitor);
    m_globalEventMonitor = {};
    if (!watch || !qApp) return;
    m_globalEventMonitor = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) return;
        if (m_statusItemPopover) m_statusItemPopover->hide();
        watchOtherApplications(false);
    });
}

void VisibilityManager::handleWindowOpened()
{
    m_windowIsOpen = true;
    redisplay();
}

void VisibilityManager::handleWindowClosed()
{
    m_windowIsOpen = false;
    redisplay();
}

void VisibilityManager::handleAppReopen()
{
    if (m_visibilitySetting == 0 && (Platform::Application::currentModifiers() & Qt::AltModifier)) setVisibilitySetting(1);
}

void VisibilityManager::popUpStatusMenu()
{
    if (m_statusItemMenu) m_statusItemMenu->popup(QCursor::pos());
}

// Clicks on the menu-bar item itself.
void VisibilityManager::statusItemActivated(QSystemTrayIcon::ActivationReason reason)
{
    const Qt::KeyboardModifiers modifiers = Platform::Application::currentModifiers();
    if (reason == QSystemTrayIcon::Context) {
        popUpStatusMenu();
        return;
    }
    // Every click counts on its own: a second click soon after the first (which
    // the tray reports as a double click) closes what the first one opened.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    if (modifiers & Qt::ControlModifier) return;
    if (modifiers & Qt::ShiftModifier) {
        dispatch_after_main([] {
            Platform::NotificationCenter::defaultCenter()->post(kVisibilityShiftLeftClickNotificationKey);
        }, 0.3f);
        return;
    }
    if ((modifiers & Qt::AltModifier) || !m_statusItemPopover) {
        popUpStatusMenu();
        return;
    }
    if (isPopoverShown()) closePopover();
    else showPopoverWithAnimation(false);
}

// The program's own clicks and key presses, once a popover has been wired.
bool VisibilityManager::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // A press soon after the one before is followed by a double click of the same
    // moment. When the press closed the popover (a second click on the menu-bar
    // item), that double click would reach the item and open it again.
    if (type == QEvent::MouseButtonDblClick) {
        const ulong timestamp = static_cast<QInputEvent *>(event)->timestamp();
        return timestamp != 0 && timestamp == m_pressClosedPopoverTimestamp;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress) return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget) return false;
    // An event travelling up to a parent widget is looked at once.
    const ulong timestamp = static_cast<QInputEvent *>(event)->timestamp();
    if (timestamp != 0 && timestamp == m_lastFilteredTimestamp && type == m_lastFilteredType) return false;
    m_lastFilteredTimestamp = timestamp;
    m_lastFilteredType = type;

    QWidget *window = widget->window();
    if (!window) return false;
    // Menus and the lists of pop-up buttons take their own clicks and keys (on
    // the Mac they track them before any monitor sees them): Escape closes the
    // menu, a click chooses its item, and the popover stays as it is.
    if (window->windowType() == Qt::Popup) return false;
    const bool shown = isPopoverShown();
    if (type == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier)) return false;
        if (shown && window == m_statusItemPopover->window()) return false;
        if (!shown) return false;
    }
    // Escape closes a shown popover; with none shown it is the window's own.
    else if (static_cast<QKeyEvent *>(event)->key() != Qt::Key_Escape || !shown) return false;
    if (isPanelOrAlert(window)) {
        new ResignWatcher(window);
        return false;
    }
    closePopover();
    if (type == QEvent::MouseButtonPress) m_pressClosedPopoverTimestamp = timestamp;
    return true;
}
