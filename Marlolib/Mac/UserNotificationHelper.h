// The one place through which the desktop program shows system notifications.
//
// Each notification carries a mode: 0 always shown, 1 shown only while the
// program is not the active application, 2 never shown (nothing is posted).
// Callers pass 0 or the integer value of one of the "NotificationSetting..."
// settings. While `enabled` is off (permission refused, or a scan asked for from
// the command line is running) notifications are only logged.
//
// The program's single actionable category "APP_UPDATE" has one button,
// "UPDATE_ACTION" ("Update"); choosing it hands the notification's
// "bundleIdentifier" and "path" to the update-action handler that the engine
// installs at start.
#pragma once

#include "Platform/UserNotificationCenter.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>

class UserNotificationHelper : public Platform::UserNotificationCenterDelegate {
public:
    static const QString kUpdateCategoryIdentifier;   // "APP_UPDATE"
    static const QString kUpdateActionIdentifier;     // "UPDATE_ACTION"
    static const QString kSettingsKey;                 // "settings"
    static const QString kBundleIdentifierKey;         // "bundleIdentifier"
    static const QString kPathKey;                     // "path"

    // Created on first use; becomes the delegate of the current notification centre.
    static UserNotificationHelper *sharedInstance();

    bool enabled() const { return m_enabled.load(); }
    void setEnabled(bool enabled) { m_enabled.store(enabled); }

    // Registers the "APP_UPDATE" category and asks for permission; a refusal
    // turns `enabled` off. Called once at start-up by the desktop program.
    void setupUserNotifications();

    void displayUserNotification(const QString &title, const QString &body, quint8 settings);
    void displayUserNotification(const QString &title, const QString &body, const QString &subtitle,
                                 const QVariant &icon, quint8 settings);
    // Logs the notification, then posts it unless the mode is 2 or `enabled` is
    // off. A null subtitle or category means none; the icon is a QImage (none or
    // a null image: none), attached as a PNG file.
    void displayUserNotification(const QString &title, const QString &body, const QString &subtitle,
                                 const QVariant &icon, const QString &categoryIdentifier, quint8 settings,
                                 const QVariantMap &userInfo);

    // Who handles the "Update" action: (bundle identifier, bundle path).
    using UpdateActionHandler = std::function<void(const QString &bundleIdentifier, const QString &path)>;
    static void setUpdateActionHandler(UpdateActionHandler handler);
    static bool hasUpdateActionHandler();

    // The notification centre's callbacks.
    int willPresentNotification(const Platform::UserNotificationRequest &request) override;
    void didReceiveNotificationResponse(const Platform::UserNotificationResponse &response) override;

private:
    UserNotificationHelper();
    std::atomic<bool> m_enabled{true};
};
