#include "Platform/NotificationCenter.h"

#include <algorithm>
#include <memory>

namespace Platform {

NotificationCenter *NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return &center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString &name, const void *object, Handler handler)
{
    std::lock_guard lock(m_mutex);
    const Token t = m_next++;
    m_entries.push_back(Entry{t, name, object, std::make_shared<Handler>(std::move(handler))});
    return t;
}

NotificationCenter::Token NotificationCenter::addObserver(QObject *owner, const QString &name, const void *object, Handler handler)
{
    QPointer<QObject> guard(owner);
    return addObserver(name, object, [guard, handler = std::move(handler)](const Notification &n) {
        if (guard) handler(n);
    });
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [token](const Entry &e) { return e.token == token; }),
                    m_entries.end());
}

int NotificationCenter::observerCount(const QString &name)
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_entries.begin(), m_entries.end(), [&name](const Entry &e) { return e.name == name; }));
}

void NotificationCenter::post(const QString &name, const void *object, const QVariantMap &userInfo)
{
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification &n)
{
    // Collect first: observers may add or remove observers while being called.
    std::vector<std::pair<Token, std::shared_ptr<Handler>>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const Entry &e : m_entries) {
            if (!e.name.isEmpty() && e.name != n.name) continue;
            if (e.object && e.object != n.object) continue;
            targets.emplace_back(e.token, e.handler);
        }
    }
    for (auto &[token, handler] : targets) {
        {
            std::lock_guard lock(m_mutex);
            // The entries stay in the order of their tokens.
            const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), token,
                                             [](const Entry &e, Token t) { return e.token < t; });
            if (at == m_entries.end() || at->token != token) continue;
        }
        (*handler)(n);
    }
}

} // namespace Platform
