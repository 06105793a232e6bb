// The local notification centre: named notifications with a sender and a user
// info dictionary, delivered synchronously on the posting thread to every observer
// whose name and sender filter match, in the order the observers were added.
#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <vector>

namespace Platform {

struct Notification {
    QString name;
    const void *object = nullptr;   // the sender, or nullptr
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification &)>;
    using Token = unsigned long long;

    static NotificationCenter *defaultCenter();

    // name empty: every notification; object nullptr: any sender.
    Token addObserver(const QString &name, const void *object, Handler handler);
    // The same for an observer that lives in `owner`: nothing is delivered once
    // the owner is gone (its token still has to be removed).
    Token addObserver(QObject *owner, const QString &name, const void *object, Handler handler);
    void removeObserver(Token token);

    void post(const QString &name, const void *object = nullptr, const QVariantMap &userInfo = {});
    void post(const Notification &notification);

    // How many observers are registered for exactly this name.
    int observerCount(const QString &name);

private:
    struct Entry {
        Token token;
        QString name;
        const void *object;
        std::shared_ptr<Handler> handler;
    };
    // The entry of the token; end() when it has none. m_mutex held.
    std::vector<Entry>::iterator entryOf(Token token);

    std::mutex m_mutex;
    // In the order of their tokens (the order they were added).
    std::vector<Entry> m_entries;
    // The tokens of each name's entries, in the same order ("": the observers of
    // every name), so that a post looks only at the observers it may reach.
    QHash<QString, std::vector<Token>> m_tokensByName;
    Token m_next = 1;
};

} // namespace Platform
