// What the prefetch before a scan fetched for the sources: cask texts, feed bytes
// and database answers, in memory only. The appcast parser, the cask helper and
// the single-application database query look here before they go to the
// network. Each dictionary has its own lock; any thread may call.
//
// The prefetch (cacheInfoForApps) fetches, for a list of records, the appcasts of
// appcast applications and the cask files of applications with a cask (both
// concurrently, at most kMaximumConcurrentFetches at a time; from the bulk cask
// file when 11 or more records need a cask), then the database entries in chunks
// of at most 650 identifiers, 7 s apart. Failures only leave holes: the scan's
// own lookups then go to the network.
#pragma once

#include "DataModel/ConfigFileEntry.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class AppInfo;
class ConfigFile;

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

    // ---- The prefetch

    // How many appcast and cask downloads run at the same time.
    static constexpr int kMaximumConcurrentFetches = 16;

    // Fills the caches for the records, with the entries of the configuration
    // file (the engine's loaded file when none is given); when the list is empty,
    // for provisional records made from the paths. Blocks until everything is
    // fetched: call it on a background thread. What is already cached stays.
    void cacheInfoForApps(const QList<std::shared_ptr<AppInfo>> &apps, const QStringList &paths);
    void cacheInfoForApps(const QList<std::shared_ptr<AppInfo>> &apps, const QStringList &paths,
                          const std::shared_ptr<ConfigFile> &configFile);

    // Records that carry only the bundle identifier and the update source of each
    // bundle (as its configuration entry decides), skipping bundles without identifier.
    static QList<std::shared_ptr<AppInfo>> _getFakeAppsFromPaths(const QStringList &paths);
    static QList<std::shared_ptr<AppInfo>> _getFakeAppsFromPaths(const QStringList &paths,
                                                                 const std::shared_ptr<ConfigFile> &configFile);

    // The store setting sent with the bulk database query for a record of that
    // update source: "1" or "0", or null when the record is not queried.
    static QString storeSettingForApp(quint8 updateInfoSource, const ConfigFileEntry &entry);
    // Whether the record will need its cask file during the scan.
    static bool needsCaskfile(quint8 updateInfoSource, const ConfigFileEntry &entry);
    // The query set split into the requests of at most 650 identifiers: the k-th
    // key (in the map's order) goes to chunk k modulo the number of chunks.
    static QList<QVariantMap> databaseChunks(const QVariantMap &storeSettingsByBundleIdentifier);
    // The address of the bulk cask file on the backend.
    static QString bulkCaskFileURL();
    // The bulk cask file's JSON object (cask name → definition) from its
    // XZ-compressed bytes; empty when it cannot be decoded or read.
    static QJsonObject readBulkCaskFile(const QByteArray &compressed);
    // The bulk cask file's JSON text from its XZ-compressed bytes (at most 512 MiB);
    // empty when it cannot be decoded.
    static QByteArray decompressBulkCaskFile(const QByteArray &compressed);

private:
    struct DBEntry {
        QString storeSettings;
        QVariantList dbArray;
    };
    void prefetchRecord(const std::shared_ptr<AppInfo> &app, const ConfigFile &configFile,
                        const QJsonObject &bulkCasks);
    void prefetchDatabaseEntries(const QVariantMap &querySet);

    mutable QMutex m_caskLock;
    mutable QMutex m_feedLock;
    mutable QMutex m_dbLock;
    QHash<QString, QString> m_caskCache;
    QHash<QString, QByteArray> m_feedCache;
    QHash<QString, DBEntry> m_dbCache;
};
