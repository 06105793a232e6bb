// The per-user distributed notification centre: named notifications that reach
// every process of the user that observes them.
//
// A notification travels as a broadcast signal on the D-Bus session bus
// (interface "com.ombrisk.DistributedNotificationCenter", member "Notification")
// carrying its name, its object (a text) and its user info as binary
// property-list bytes, so texts, booleans, integers and doubles arrive as they
// were posted. The bus routes to a process only the names it observes (a match
// rule on the name per observed name; the rule of every name only while an
// observer of every name exists), so a process is not woken for the others'
// notifications, nor for its own that it does not observe. A receiver asks the
// bus daemon for the unix user of every sender and drops notifications from any
// other user; each delivered notification
// carries the sender's process identifier, so that a receiver can keep to the one
// program it talks to. Observers are called on the main thread.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace Platform {

class DistributedNotificationReceiver;

struct DistributedNotification {
    QString name;
    QString object;                  // empty when posted without one
    QVariantMap userInfo;
    QString sender;                  // the sender's unique bus name
    qint64 senderProcessIdentifier = 0;
};

class DistributedNotificationCenter {
public:
    using Handler = std::function<void(const DistributedNotification &)>;
    using Token = unsigned long long;

    // The centre on the session bus.
    static DistributedNotificationCenter *defaultCenter();
    explicit DistributedNotificationCenter(const QDBusConnection &connection);
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter &) = delete;
    DistributedNotificationCenter &operator=(const DistributedNotificationCenter &) = delete;

    // name empty: every notification; object null: any object. The handler runs
    // on the main thread. When the call returns, the bus routes matching
    // notifications to this process; once the last observer of a name is
    // removed, it stops. Any thread.
    Token addObserver(const QString &name, const QString &object, Handler handler);
    void removeObserver(Token token);

    // Broadcasts the notification. deliverImmediately is kept for the callers'
    // sake: every observer gets every notification it observes at once. False
    // when the session bus is missing or the user info is no property-list
    // dictionary.
    // Any thread.
    bool post(const QString &name, const QString &object = QString(), const QVariantMap &userInfo = {},
              bool deliverImmediately = false);

    // The unix user whose notifications are delivered: the process's own (tests
    // set another one to see foreign senders dropped).
    void setAcceptedUserIdentifier(uint uid);
    uint acceptedUserIdentifier() const;

    bool isConnected() const;

    // The wire names.
    static const QString kInterface;   // "com.ombrisk.DistributedNotificationCenter"
    static const QString kPath;        // "/com/ombrisk/DistributedNotificationCenter"
    static const QString kMember;      // "Notification"

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace Platform
