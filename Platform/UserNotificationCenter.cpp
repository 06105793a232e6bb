/*
 * Passes notification requests to the desktop's server over D-Bus and brings the user's answers
 * back to the delegate. A request moves to the main thread, where the delegate decides on its
 * presentation, and goes out as an asynchronous Notify call; the id in the reply becomes the key
 * under which it is remembered. Incoming signals are matched against that id and the sender's bus
 * name. The shared lists are guarded by one mutex, which is released before the delegate or a
 * completion is called. Picture files handed over with requests are tracked separately, so that
 * they can be deleted even if no reply ever arrives.
 */
#include "Platform/UserNotificationCenter.h"

#include "Platform/Bundle.h"
#include "Platform/Dispatch.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <mutex>

namespace Platform {

const QString UserNotificationCenter::kServiceName = QStringLiteral("org.freedesktop.Notifications");

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Becomes the application name in the Notify call; Qt's name stands in when the bundle has none.
QString applicationName()
{
    const QString name = Bundle::main()->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
    if (!name.isEmpty()) return name;
    return QCoreApplication::applicationName();
}

} // namespace

// Qt delivers D-Bus signals to the slots of a QObject, on the thread that object lives in. The
// trailing QDBusMessage parameter is filled in by Qt and is the way to learn who sent the signal.
class NotificationSignalReceiver : public QObject {
    Q_OBJECT
public:
    explicit NotificationSignalReceiver(UserNotificationCenter::Private *d) : m_d(d) {}
public slots:
    void actionInvoked(uint id, const QString &key, const QDBusMessage &message);
    void notificationClosed(uint id, uint reason, const QDBusMessage &message);

private:
    UserNotificationCenter::Private *m_d;
};

struct UserNotificationCenter::Private {
    struct Shown {
        UserNotificationRequest request;
        QString server;   // unique bus name of the server that showed it
    };

    QDBusConnection connection;
    NotificationSignalReceiver *receiver = nullptr;   // main thread
    mutable std::mutex mutex;
    UserNotificationCenterDelegate *delegate = nullptr;
    QList<UserNotificationCategory> categories;
    // Keyed by the id the server returned; an entry stays after an action click and goes when the
    // server reports the notification closed.
    QHash<uint, Shown> shown;
    // Requests the delegate chose not to present. They have no server id, so no signal can remove
    // them; addRequest() drops the oldest beyond 100 instead.
    QList<UserNotificationRequest> hidden;
    QSet<QString> attachments;   // pictures handed over and not removed yet

    explicit Private(const QDBusConnection &c) : connection(c) {}

    // Takes the mutex itself, so callers must have released it. The file is deleted after the lock
    // is gone, to keep disk work out of it.
    void removeAttachment(const QString &path)
    {
        if (path.isEmpty()) return;
        {
            std::lock_guard lock(mutex);
            attachments.remove(path);
        }
        QFile::remove(path);
    }

    // At the end: the pictures of notifications still on screen or still on their way.
    void removeAllAttachments()
    {
        // Swapping leaves the set empty, so the call from the destructor after one at program end
        // touches just the files added in between.
        QSet<QString> left;
        {
            std::lock_guard lock(mutex);
            left.swap(attachments);
        }
        for (const QString &path : std::as_const(left)) QFile::remove(path);
    }

    // Builds the flat list Notify expects, identifier and title in turn: actions (open, Open) and
    // (skip, Skip) give open, Open, skip, Skip. Categories sharing an identifier have their
    // actions joined, and an unknown category gives no buttons.
    QStringList actionsFor(const QString &category) const
    {
        QStringList list;
        std::lock_guard lock(mutex);
        for (const UserNotificationCategory &c : categories) {
            if (c.identifier != category) continue;
            for (const UserNotificationAction &a : c.actions) list << a.identifier << a.title;
        }
        return list;
    }
};

void NotificationSignalReceiver::actionInvoked(uint id, const QString &key, const QDBusMessage &message)
{
    UserNotificationCenterDelegate *delegate = nullptr;
    UserNotificationResponse response;
    {
        std::lock_guard lock(m_d->mutex);
        // Ids are chosen by the server, so after a change of server the same number may mean a
        // different notification; hence the sender check as well. An empty sender is refused,
        // since it could otherwise match an entry with an empty server name.
        auto it = m_d->shown.constFind(id);
        // Only the server that showed our notification may answer for it.
        if (it == m_d->shown.cend() || message.service().isEmpty() || message.service() != it->server) return;
        response.request = it->request;
        response.actionIdentifier = key;
        delegate = m_d->delegate;
    }
    // Called without the mutex, so the delegate may use the centre, for example to add another
    // request, without a deadlock.
    if (delegate) delegate->didReceiveNotificationResponse(response);
}

void NotificationSignalReceiver::notificationClosed(uint id, uint, const QDBusMessage &message)
{
    QString attachment;
    {
        std::lock_guard lock(m_d->mutex);
        auto it = m_d->shown.find(id);
        if (it == m_d->shown.end() || message.service() != it->server) return;
        // Copied out before the entry is erased, because the file is removed after the lock is
        // released.
        attachment = it->request.content.attachmentPath;
        m_d->shown.erase(it);
    }
    m_d->removeAttachment(attachment);
}

UserNotificationCenter *UserNotificationCenter::current()
{
    // Created once, on first use, and never deleted. Its destructor does not run at exit, so the
    // handler on aboutToQuit is what clears its pictures.
    static UserNotificationCenter *center = new UserNotificationCenter(QDBusConnection::sessionBus());
    return center;
}

UserNotificationCenter::UserNotificationCenter(const QDBusConnection &connection)
    : d(std::make_unique<Private>(connection))
{
    Private *p = d.get();
    runOnMainAndWait([p] {
        p->receiver = new NotificationSignalReceiver(p);
        if (QCoreApplication *app = QCoreApplication::instance()) {
            // The object may have been created before or on another thread than the application's;
            // this makes its slots and reply handlers run on the application's thread.
            p->receiver->moveToThread(app->thread());
            // No notification can be answered once the program has ended.
            QObject::connect(app, &QCoreApplication::aboutToQuit, p->receiver, [p] { p->removeAllAttachments(); });
        }
        // Without a bus the receiver exists but is not subscribed. The clean-up at program end is
        // connected before this return, so it works in that case too.
        if (!p->connection.isConnected()) return;
        p->connection.connect(kServiceName, kPath, kInterface, QStringLiteral("ActionInvoked"), p->receiver,
                              SLOT(actionInvoked(uint, QString, QDBusMessage)));
        p->connection.connect(kServiceName, kPath, kInterface, QStringLiteral("NotificationClosed"), p->receiver,
                              SLOT(notificationClosed(uint, uint, QDBusMessage)));
        // Match rules are added asynchronously: one blocking call to the bus
        // makes sure they are in place before any notification is shown.
        if (QDBusConnectionInterface *bus = p->connection.interface()) bus->isServiceRegistered(kServiceName);
    });
}

UserNotificationCenter::~UserNotificationCenter()
{
    Private *p = d.get();
    runOnMainAndWait([p] {
        if (p->connection.isConnected()) {
            p->connection.disconnect(kServiceName, kPath, kInterface, QStringLiteral("ActionInvoked"), p->receiver,
                                     SLOT(actionInvoked(uint, QString, QDBusMessage)));
            p->connection.disconnect(kServiceName, kPath, kInterface, QStringLiteral("NotificationClosed"), p->receiver,
                                     SLOT(notificationClosed(uint, uint, QDBusMessage)));
        }
        // Also ends the handler on aboutToQuit and destroys the watchers of unanswered Notify
        // calls, which are its children. Their completions do not run; the pictures they were
        // carrying are still in the attachment set and are removed below.
        delete p->receiver;
        p->receiver = nullptr;
    });
    p->removeAllAttachments();
}

void UserNotificationCenter::setDelegate(UserNotificationCenterDelegate *delegate)
{
    std::lock_guard lock(d->mutex);
    d->delegate = delegate;
}

UserNotificationCenterDelegate *UserNotificationCenter::delegate() const
{
    std::lock_guard lock(d->mutex);
    return d->delegate;
}

void UserNotificationCenter::setNotificationCategories(const QList<UserNotificationCategory> &categories)
{
    std::lock_guard lock(d->mutex);
    d->categories = categories;
}

QList<UserNotificationCategory> UserNotificationCenter::notificationCategories() const
{
    std::lock_guard lock(d->mutex);
    return d->categories;
}

// The blocking call may take up to ten seconds, so it runs in the background, on a copy of the
// connection instead of the centre's own state. What the server lists as capabilities is not
// looked at: a normal reply is enough.
void UserNotificationCenter::requestAuthorization(std::function<void(bool, const QString &)> completion)
{
    QDBusConnection connection = d->connection;
    postToBackground([connection, completion = std::move(completion)] {
        if (!connection.isConnected()) {
            if (completion) completion(false, QString());
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kServiceName, kPath, kInterface, QStringLiteral("GetCapabilities"));
        const QDBusMessage reply = connection.call(call, QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            if (completion) completion(true, QString());
            return;
        }
        const QString errorName = reply.errorName();
        // No server and none that the bus can start: nothing can be shown.
        if (errorName == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")) {
            if (completion) completion(false, QString());
            return;
        }
        // Other failures, such as a timeout, do not prove that the server is missing, so the
        // answer is granted together with the error text.
        if (completion) completion(true, QStringLiteral("%1: %2").arg(errorName, reply.errorMessage()));
    });
}

void UserNotificationCenter::addRequest(const UserNotificationRequest &request, std::function<void(const QString &)> completion)
{
    Private *p = d.get();
    // Recorded before the request is posted, so a program that quits before the main thread gets
    // to it still removes the picture.
    if (!request.content.attachmentPath.isEmpty()) {
        std::lock_guard lock(p->mutex);
        p->attachments.insert(request.content.attachmentPath);
    }
    postToMain([p, request, completion = std::move(completion)] {
        auto finish = [completion](const QString &error) {
            if (completion) completion(error);
        };
        UserNotificationCenterDelegate *delegate = nullptr;
        {
            std::lock_guard lock(p->mutex);
            delegate = p->delegate;
        }
        // Banner is 8 and list is 4, so the mask is 12. An answer of sound alone, 2, leaves 0 and
        // the request is hidden; list alone leaves 4 and it is sent. Without a delegate both are
        // assumed.
        const int options = delegate ? delegate->willPresentNotification(request)
                                     : (UserNotificationPresentationBanner | UserNotificationPresentationList);
        if (!(options & (UserNotificationPresentationBanner | UserNotificationPresentationList))) {
            {
                std::lock_guard lock(p->mutex);
                p->hidden.append(request);
                while (p->hidden.size() > 100) p->hidden.removeFirst();
            }
            // The hidden request keeps its attachment path in the list, although the file is gone
            // from here on.
            p->removeAttachment(request.content.attachmentPath);
            finish(QString());
            return;
        }
        if (!p->connection.isConnected()) {
            p->removeAttachment(request.content.attachmentPath);
            finish(QStringLiteral("not connected to the session bus"));
            return;
        }
        const UserNotificationContent &c = request.content;
        QString body = c.body;
        if (!c.subtitle.isEmpty()) body = c.subtitle + QStringLiteral("\n") + c.body;
        QVariantMap hints;
        if (!c.attachmentPath.isEmpty())
            hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(c.attachmentPath).toString(QUrl::FullyEncoded));
        QDBusMessage call = QDBusMessage::createMethodCall(kServiceName, kPath, kInterface, QStringLiteral("Notify"));
        // The 0 asks for a new notification instead of replacing an existing one, the empty string
        // names no icon, and -1 leaves the display time to the server.
        call << applicationName() << uint(0) << QString() << c.title << body
             << (c.categoryIdentifier.isEmpty() ? QStringList() : p->actionsFor(c.categoryIdentifier)) << hints << int(-1);
        // Asynchronous so that a slow server does not stall the main thread. The receiver as
        // parent and context ties the handler's life to the centre's.
        auto *watcher = new QDBusPendingCallWatcher(p->connection.asyncCall(call), p->receiver);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, p->receiver, [p, request, finish](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
                p->removeAttachment(request.content.attachmentPath);
                finish(QStringLiteral("%1: %2").arg(reply.error().name(), reply.error().message()));
                return;
            }
            {
                std::lock_guard lock(p->mutex);
                // The reply carries the server's unique bus name, the same form the signals carry,
                // which is what makes the later comparison work. The picture stays until the
                // notification is closed, because the server may still need the file.
                p->shown.insert(reply.value(), Private::Shown{request, reply.reply().service()});
            }
            finish(QString());
        });
    });
}

// Hidden requests come first, oldest to newest; those shown follow in the hash's order, which is
// unspecified.
QList<UserNotificationRequest> UserNotificationCenter::deliveredNotifications() const
{
    std::lock_guard lock(d->mutex);
    QList<UserNotificationRequest> list = d->hidden;
    for (const Private::Shown &s : d->shown) list.append(s.request);
    return list;
}

} // namespace Platform

#include "UserNotificationCenter.moc"
