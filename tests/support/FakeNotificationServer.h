// A stand-in desktop notification server ("org.freedesktop.Notifications") on
// the session bus. It records every Notify call, answers with increasing ids (or,
// as a test sets, with an error or not at all) and emits "ActionInvoked" and
// "NotificationClosed" when a test clicks a button.
// It runs on a thread of its own, so blocking calls to it work from anywhere.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace TestSupport {

class FakeNotificationServer {
public:
    struct Notification {
        uint id = 0;
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;   // identifier, title, identifier, title, ...
        QVariantMap hints;
        int expireTimeout = 0;
    };

    // How a Notify call is answered: with the new id, with an error, or never.
    enum class Answer { Show, Refuse, Hold };

    // Connects to the session bus and takes the service name.
    FakeNotificationServer();
    ~FakeNotificationServer();
    bool isRunning() const;
    void setAnswer(Answer answer);

    QList<Notification> notifications() const;
    // Runs the main event loop until that many notifications arrived.
    bool waitForNotifications(int count, int timeoutMs = 5000) const;

    // The user chose the action: "ActionInvoked" then "NotificationClosed".
    void invokeAction(uint id, const QString &actionKey);
    // The same signal sent by another client of the bus, not by the server (to
    // everyone and straight to this process).
    static void sendActionInvokedAsStranger(uint id, const QString &actionKey);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace TestSupport
