// Where the desktop program shows itself: with a window-list presence (the Dock
// icon), as a menu-bar item (a system-tray icon with its popover and status
// menu), both, or neither.
//
// Setting ("QZVisibilityManagerValue", registered as 1): 0 neither, 1 window
// list only, 2 menu bar only, 3 both. Option ("QZVisibilityManagerOptionValue"):
// 1 shows the window-list presence in menu-bar-only mode while a window is open.
// Every change of either is stored, applied and announced with
// "VisibilitySettingDidChangeNotification" (the manager as object).
//
// Clicks on the menu-bar item: a plain click opens or closes the popover (when
// one is set; else the menu opens), Option-click or a secondary click opens the
// status menu, Shift-click announces "VisibilityShiftLeftClickNotification" and a
// Control-click does nothing. While the popover shows, a click elsewhere in the
// program or Escape closes it; clicks into an alert or dialog reach it and, when
// that window loses the focus, "VisibilityAlertWindowDidResignNotification" is
// posted once. Menus and the lists of pop-up buttons keep their own clicks and
// keys (Escape closes the menu, never the popover). Main thread only.
#pragma once

#include <QEvent>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

class VisibilityManager : public QObject {
    Q_OBJECT
public:
    static const QString kVisibilitySettingDidChangeNotificationKey;     // "VisibilitySettingDidChangeNotification"
    static const QString kVisibilityShiftLeftClickNotificationKey;       // "VisibilityShiftLeftClickNotification"
    static const QString kVisibilityAlertWindowDidResignNotificationKey; // "VisibilityAlertWindowDidResignNotification"
    static const QString kSettingKey;                                    // "QZVisibilityManagerValue"
    static const QString kOptionKey;                                     // "QZVisibilityManagerOptionValue"

    // Registers the default setting (1); done by the first manager.
    static void initialize();

    // Reads the option and the setting and applies the setting (a stored 0
    // becomes 1 while the Option key is held).
    VisibilityManager();
    ~VisibilityManager() override;

    quint8 visibilitySetting() const { return m_visibilitySetting; }
    void setVisibilitySetting(quint8 setting);
    quint8 visibilityOption() const { return m_visibilityOption; }
    void setVisibilityOption(quint8 option);

    bool permanentlyVisibleInDock() const;
    bool currentlyVisibleInDock() const;
    bool visibleInMenubar() const;

    QImage dockIcon() const { return m_dockIcon; }
    void setDockIcon(const QImage &image);
    QImage menubarIcon() const { return m_menubarIcon; }
    // Stores the image and rebuilds the menu-bar item.
    void setMenubarIcon(const QImage &image);
    // What the item shows of a menu-bar image. A tray gives its items a square
    // and shrinks a wider picture until it fits, which leaves the number beside
    // the icon too small to read; so a wider picture becomes a square of its
    // height: the icon at its size, and whatever stands right of it (the
    // number) at its own size in the lower right corner, cut clear of the icon.
    static QImage statusItemPicture(const QImage &image);
    QString menuTooltip() const { return m_menuTooltip; }
    void setMenuTooltip(const QString &tooltip);
    // What a screen reader tells about the menu-bar item besides its name (the
    // number of pending updates); empty: nothing. The item's tooltip carries it.
    QString accessibilityValue() const { return m_accessibilityValue; }
    void setAccessibilityValue(const QString &value);
    // 2 always a template (mask) image, 1 only in a dark appearance, 0 never.
    quint8 templateSetting() const { return m_templateSetting; }
    void setTemplateSetting(quint8 setting) { m_templateSetting = setting; }
    QMenu *statusItemMenu() const { return m_statusItemMenu; }
    void setStatusItemMenu(QMenu *menu) { m_statusItemMenu = menu; }
    QWidget *statusItemPopover() const { return m_statusItemPopover; }
    void setStatusItemPopover(QWidget *popover);

    // Present exactly while the setting includes the menu bar.
    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    bool windowIsOpen() const { return m_windowIsOpen; }
    bool dockIconIsCurrentlyVisible() const { return m_dockIconIsCurrentlyVisible; }
    bool isPopoverShown() const;
    bool hasLocalEventMonitor() const { return m_localEventMonitor; }

    void handleWindowOpened();
    void handleWindowClosed();
    // The program was opened again while running: setting 0 with Option held becomes 1.
    void handleAppReopen();

    void hidePopover();
    void showPopoverWithAnimation(bool animated);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void redisplay();
    QString statusItemToolTip() const;
    void showOrHideDockIcon();
    void transform(bool show);
    void storeAndAnnounce(const QString &key, quint8 value);
    void statusItemActivated(QSystemTrayIcon::ActivationReason reason);
    void popUpStatusMenu();
    bool placePopover(bool fromClick);
    void closePopover();
    void watchOtherApplications(bool watch);
    void watchAlertWindow(QWidget *window);

    quint8 m_visibilitySetting = 0;
    quint8 m_visibilityOption = 0;
    QImage m_dockIcon;
    QImage m_menubarIcon;
    bool m_windowIsOpen = false;
    bool m_dockIconIsCurrentlyVisible = false;
    quint8 m_templateSetting = 0;
    QString m_menuTooltip;
    QString m_accessibilityValue;
    QPointer<QMenu> m_statusItemMenu;
    QPointer<QWidget> m_statusItemPopover;
    QSystemTrayIcon *m_statusItem = nullptr;
    QRect m_popoverAnchor;
    QMetaObject::Connection m_globalEventMonitor;
    bool m_localEventMonitor = false;
    unsigned long long m_activeSpaceChangeObserver = 0;
    ulong m_lastFilteredTimestamp = 0;
    QEvent::Type m_lastFilteredType = QEvent::None;
    ulong m_pressClosedPopoverTimestamp = 0;   // the last press that closed the popover
};
