// The user-notification centre: system notifications with action buttons.
//
// Requests go to the desktop's notification server ("org.freedesktop.Notifications"
// on the session bus). Before a request is shown the delegate is asked how to
// present it; one it answers with no banner and no list entry is kept as
// delivered but not shown. A click on an action button ("ActionInvoked") reaches
// the delegate as a response, accepted only from the server that showed the
// notification (its unique bus name) and only for notifications of this process.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace Platform {

class NotificationSignalReceiver;

struct UserNotificationAction {
    QString identifier;
    QString title;
};

struct UserNotificationCategory {
    QString identifier;
    QList<UserNotificationAction> actions;
};

struct UserNotificationContent {
    QString title;
    QString subtitle;
    QString body;
    QString categoryIdentifier;
    QVariantMap userInfo;
    // An image file shown with the notification; empty: none. The centre takes the
    // file over: it is removed when the notification cannot be shown, when it is
    // closed, and when the program quits (or the centre ends) while it is on screen.
    QString attachmentPath;
};

struct UserNotificationRequest {
    QString identifier;
    UserNotificationContent content;
};

// Presentation options a delegate answers (combinable).
enum UserNotificationPresentationOption : int {
    UserNotificationPresentationNone = 0,
    UserNotificationPresentationBadge = 1,
    UserNotificationPresentationSound = 2,
    UserNotificationPresentationList = 4,
    UserNotificationPresentationBanner = 8,
};

struct UserNotificationResponse {
    UserNotificationRequest request;
    QString actionIdentifier;
};

class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    // On the main thread, before a notification is shown; answers presentation options.
    virtual int willPresentNotification(const UserNotificationRequest &request) = 0;
    // On the main thread, after the user chose an action of a notification.
    virtual void didReceiveNotificationResponse(const UserNotificationResponse &response) = 0;
};

class UserNotificationCenter {
public:
    static const QString kServiceName;   // "org.freedesktop.Notifications"

    // The process's centre, talking to the session bus.
    static UserNotificationCenter *current();

    // A centre on another connection (tests).
    explicit UserNotificationCenter(const QDBusConnection &connection);
    ~UserNotificationCenter();
    UserNotificationCenter(const UserNotificationCenter &) = delete;
    UserNotificationCenter &operator=(const UserNotificationCenter &) = delete;

    void setDelegate(UserNotificationCenterDelegate *delegate);
    UserNotificationCenterDelegate *delegate() const;

    // Replaces the registered categories; a request's category decides its buttons.
    void setNotificationCategories(const QList<UserNotificationCategory> &categories);
    QList<UserNotificationCategory> notificationCategories() const;

    // Asks whether notifications can be shown; the answer comes on a background
    // thread. Refused (granted false, no error) when there is no notification
    // server; an error text when the server could not be asked.
    void requestAuthorization(std::function<void(bool granted, const QString &error)> completion);

    // Delivers a request (from any thread). The completion gets an error text, or
    // an empty one; it runs on the main thread.
    void addRequest(const UserNotificationRequest &request, std::function<void(const QString &error)> completion = {});

    // Requests delivered and not yet closed, shown or not (the newest 100 of
    // those not shown).
    QList<UserNotificationRequest> deliveredNotifications() const;

private:
    friend class NotificationSignalReceiver;
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Platform
