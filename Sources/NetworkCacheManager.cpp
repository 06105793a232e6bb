#include "Sources/NetworkCacheManager.h"

NetworkCacheManager *NetworkCacheManager::sharedInstance()
{
    static NetworkCacheManager *instance = new NetworkCacheManager;
    return instance;
}

QString NetworkCacheManager::getCacheForCaskURL(const QString &caskURL) const
{
    QMutexLocker lock(&m_caskLock);
    return m_caskCache.value(caskURL);
}

QByteArray NetworkCacheManager::getCacheForFeedURL(const QString &feedURL) const
{
    QMutexLocker lock(&m_feedLock);
    return m_feedCache.value(feedURL);
}

std::optional<QVariantList> NetworkCacheManager::getCacheForDBApp(const QString &bundleIdentifier,
                                                                  quint8 storeSettings) const
{
    QMutexLocker lock(&m_dbLock);
    const auto it = m_dbCache.constFind(bundleIdentifier);
    if (it == m_dbCache.constEnd() || it->storeSettings != QString::number(storeSettings)) return std::nullopt;
    return it->dbArray;
}

void NetworkCacheManager::setCacheForCaskURL(const QString &caskURL, const QString &caskText)
{
    QMutexLocker lock(&m_caskLock);
    m_caskCache.insert(caskURL, caskText);
}

void NetworkCacheManager::setCacheForFeedURL(const QString &feedURL, const QByteArray &feed)
{
    QMutexLocker lock(&m_feedLock);
    m_feedCache.insert(feedURL, feed);
}

void NetworkCacheManager::setCacheForDBApp(const QString &bundleIdentifier, const QString &storeSettings,
                                           const QVariantList &dbArray)
{
    QMutexLocker lock(&m_dbLock);
    m_dbCache.insert(bundleIdentifier, {storeSettings, dbArray});
}

void NetworkCacheManager::clearCache()
{
    {
        QMutexLocker lock(&m_caskLock);
        m_caskCache.clear();
    }
    {
        QMutexLocker lock(&m_feedLock);
        m_feedCache.clear();
    }
    QMutexLocker lock(&m_dbLock);
    m_dbCache.clear();
}
