/*
 * Delivers notifications by name and sender, synchronously, from a token-ordered list of entries
 * and a hash of tokens per name. One mutex guards both, and they must change together. post()
 * picks its targets under the lock but calls them without it, so a handler may itself post, add or
 * remove observers.
 */
#include "Platform/NotificationCenter.h"

#include <algorithm>
#include <iterator>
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
    // Tokens only grow and are handed out under the lock, so appending keeps both lists sorted;
    // the binary searches in entryOf() and removeObserver() depend on that.
    const Token t = m_next++;
    // The handler is shared so that a post under way keeps it alive even if the observer removes
    // itself while being called.
    m_entries.push_back(Entry{t, name, object, std::make_shared<Handler>(std::move(handler))});
    m_tokensByName[name].push_back(t);
    return t;
}

std::vector<NotificationCenter::Entry>::iterator NotificationCenter::entryOf(Token token)
{
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), token,
                                     [](const Entry &e, Token t) { return e.token < t; });
    return at != m_entries.end() && at->token == token ? at : m_entries.end();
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
    const auto entry = entryOf(token);
    if (entry == m_entries.end()) return;
    const auto tokens = m_tokensByName.find(entry->name);
    if (tokens != m_tokensByName.end()) {
        std::vector<Token> &list = tokens.value();
        list.erase(std::lower_bound(list.begin(), list.end(), token));
        if (list.empty()) m_tokensByName.erase(tokens);
    }
    // Erased last, because the lookup above still needs the entry's name.
    m_entries.erase(entry);
}

int NotificationCenter::observerCount(const QString &name)
{
    std::lock_guard lock(m_mutex);
    const auto tokens = m_tokensByName.constFind(name);
    return tokens == m_tokensByName.constEnd() ? 0 : int(tokens->size());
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
        // The observers of this name and those of every name, merged in token order.
        static const std::vector<Token> kNone;
        const auto listOf = [this](const QString &name) -> const std::vector<Token> & {
            const auto found = m_tokensByName.constFind(name);
            return found == m_tokensByName.constEnd() ? kNone : *found;
        };
        // These references point into the hash and hold only while the lock is held.
        const std::vector<Token> &named = listOf(n.name);
        // For an empty name the named list already is the list for every name; merging it twice
        // would call those observers twice.
        const std::vector<Token> &every = n.name.isEmpty() ? kNone : listOf(QString());
        std::vector<Token> tokens;
        tokens.reserve(named.size() + every.size());
        // For example, named {2, 5} and every {1, 4} give 1, 2, 4, 5.
        std::merge(named.begin(), named.end(), every.begin(), every.end(), std::back_inserter(tokens));
        for (const Token token : tokens) {
            const auto e = entryOf(token);
            if (e == m_entries.end() || (e->object && e->object != n.object)) continue;
            targets.emplace_back(e->token, e->handler);
        }
    }
    for (auto &[token, handler] : targets) {
        {
            std::lock_guard lock(m_mutex);
            // An observer removed by an earlier handler of this post is skipped; one added
            // meanwhile is not among the targets and waits for the next post.
            if (entryOf(token) == m_entries.end()) continue;
        }
        (*handler)(n);
    }
}

} // namespace Platform
