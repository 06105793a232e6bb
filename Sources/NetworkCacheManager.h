// What the prefetch before a scan fetched for the sources: cask texts, feed bytes
// and database answers, in memory only. The appcast parser, the cask helper and
// the single-application database query look here before they go to the
// network. Each dictionary has its own lock; any thread may call.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QVariantList>

#include <optional>

class NetworkCacheManager {
public:
    static NetworkCacheManager *sharedInstance();

    // The cached cask text of the cask URL; null when none.
    QString getCacheForCaskURL(const QString &caskURL) const;
    // The cached feed bytes of the feed URL; null when none.
    QByteArray getCacheForFeedURL(const QString &feedURL) const;
    // The cached database entries of the bundle identifier when they were fetched
    // with the same store setting (compared as decimal text); nothing otherwise.
    std::optional<QVariantList> getCacheForDBApp(const QString &bundleIdentifier, quint8 storeSettings) const;

    void setCacheForCaskURL(const QString &caskURL, const QString &caskText);
    void setCacheForFeedURL(const QString &feedURL, const QByteArray &feed);
    // storeSettings: the store setting text that was sent ("0" or "1").
    void setCacheForDBApp(const QString &bundleIdentifier, const QString &storeSettings, const QVariantList &dbArray);

    // Empties the three dictionaries.
    void clearCache();

private:
    struct DBEntry {
        QString storeSettings;
        QVariantList dbArray;
    };
    mutable QMutex m_caskLock;
    mutable QMutex m_feedLock;
    mutable QMutex m_dbLock;
    QHash<QString, QString> m_caskCache;
    QHash<QString, QByteArray> m_feedCache;
    QHash<QString, DBEntry> m_dbCache;
};
