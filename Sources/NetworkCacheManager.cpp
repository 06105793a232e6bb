/*
 * Fills three in-memory dictionaries with cask texts, feed bytes and database answers ahead of a
 * scan, and hands them out by URL or bundle identifier. cacheInfoForApps first plans serially: it
 * drops records without an identifier, counts those that need a cask and collects the store
 * settings to send. That count decides whether the bulk cask file is downloaded, so planning has
 * to finish before prefetchRecord runs concurrently for the planned records. The database chunks
 * follow one after another on the calling thread. The concurrent work shares the configuration and
 * the bulk object read-only and stores through the locking setters.
 */
#include "Sources/NetworkCacheManager.h"

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "DataModel/XZDecoding.h"
#include "Inventory/ConfigFileInventoryLookup.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/CaskHelper.h"
#include "Sources/HTTPTransfers.h"
#include "Sources/SparkleFeedParser.h"

#include <QJsonDocument>
#include <QUrl>

using namespace marlo;

namespace {

// The bulk file counts only when it holds more casks than this.
constexpr qsizetype kMinimumBulkCasks = 1000;
// From this many records that need a cask file on, the bulk file is fetched.
constexpr int kBulkCaskMinimumRecords = 11;
constexpr qint64 kMaximumBulkCaskFileSize = 512ll * 1024 * 1024;
constexpr qsizetype kMaximumChunkSize = 650;

constexpr double kBulkCaskTimeout = 10;
constexpr double kCaskTimeout = 5;
constexpr double kPauseBeforeDatabase = 0.1;
constexpr double kPauseBetweenChunks = 7;
// Comes on top of kPauseBetweenChunks when another chunk follows: 15 + 7 = 22 s between an empty
// answer and the next request.
constexpr double kPauseAfterEmptyChunk = 15;

// A value of another type, such as a number, gives a null text, so callers that test isEmpty()
// treat it like a missing value.
QString textOf(const QVariant &v) { return v.typeId() == QMetaType::QString ? v.toString() : QString(); }

// A switch of the configuration entry that is on: present, and not a zero
// number, false or an empty text.
bool isOn(const QVariant &v)
{
    if (!v.isValid() || v.isNull()) return false;
    // A text is judged by its length alone, so "0" counts as on.
    if (v.typeId() == QMetaType::QString) return !v.toString().isEmpty();
    // A value without an integer reading counts as on, because value_or(1) supplies a non-zero
    // number.
    return ConfigFileInventoryLookup::integerOfEntryValue(v).value_or(1) != 0;
}

// The reference points into the caller's object or to the static empty file, so the caller must
// hold its shared pointer while it uses the result.
const ConfigFile &configOrEmpty(const std::shared_ptr<ConfigFile> &configFile)
{
    static const ConfigFile kEmpty{QJsonObject()};
    return configFile ? *configFile : kEmpty;
}

QString withoutSeparators(QString text)
{
    text.remove(QLatin1Char(';'));
    text.remove(QLatin1Char('&'));
    return text;
}

} // namespace

// Created on the first call and never deleted; C++ initialises the static once even when several
// threads arrive together.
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
    // An entry fetched under another store setting is treated as missing: one stored with "1" is
    // no hit for a query with 0.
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
        // Each lock is released before the next is taken, so no locking order has to be kept. The
        // three are therefore not emptied in one step: a running prefetch can add entries in
        // between.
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

// ---- The prefetch ----

QString NetworkCacheManager::storeSettingForApp(quint8 updateInfoSource, const ConfigFileEntry &entry)
{
    // Null and "0" mean different things here: cacheInfoForApps tests isNull(), so "0" is sent to
    // the database while null leaves the record out. An App Store record is therefore queried only
    // with shouldFixupAppstore on, and then with "1".
    switch (updateInfoSource) {
    case UpdateInfoSourceNoInfo:
    case UpdateInfoSourceCaskDB:
    case UpdateInfoSourceDB:
        return isOn(entry.hadLatestVersionAvailableInAppstore()) ? QStringLiteral("1") : QStringLiteral("0");
    case UpdateInfoSourceMacAppStore:
        return isOn(entry.shouldFixupAppstore()) ? QStringLiteral("1") : QString();
    default:
        return QString();
    }
}

bool NetworkCacheManager::needsCaskfile(quint8 updateInfoSource, const ConfigFileEntry &entry)
{
    const bool hasCask = !textOf(entry.caskName()).isEmpty();
    if (!hasCask) return false;
    // These two sources need the cask whatever the feed switches say; for the other sources all
    // four conditions below must hold.
    if (updateInfoSource == UpdateInfoSourceVersionedCask || updateInfoSource == UpdateInfoSourceCaskDB) return true;
    // An appcast without reliable dates takes its dates from the cask.
    return entry.hasValidFeedURL() && !isOn(entry.feedHasReliablePubDate()) && !isOn(entry.caskHasNoVersion())
        && !isOn(entry.shouldIgnoreBVInFeed());
}

QList<QVariantMap> NetworkCacheManager::databaseChunks(const QVariantMap &storeSettingsByBundleIdentifier)
{
    const qsizetype count = storeSettingsByBundleIdentifier.size();
    if (count == 0) return {};
    // Above 650, the division plus one keeps each chunk within the limit: 651 gives 2 chunks of
    // 326 and 325, 1300 gives 3 of 434, 433 and 433.
    const qsizetype chunkCount = count <= kMaximumChunkSize ? 1 : count / kMaximumChunkSize + 1;
    QList<QVariantMap> chunks(chunkCount);
    qsizetype k = 0;
    for (auto it = storeSettingsByBundleIdentifier.constBegin(); it != storeSettingsByBundleIdentifier.constEnd(); ++it, ++k)
        chunks[k % chunkCount].insert(it.key(), it.value());
    return chunks;
}

QString NetworkCacheManager::bulkCaskFileURL()
{
    // The slash test below lets the base path end either way: "/api" and "/api/" both become
    // "/api/files/casks_manual/_allcasks.encr".
    QUrl url = CGIInfoHelper::backendURL();
    QString path = url.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("files/casks_manual/_allcasks.encr"));
    url.setQuery(QString());
    url.setFragment(QString());
    return QString::fromUtf8(url.toEncoded());
}

QByteArray NetworkCacheManager::decompressBulkCaskFile(const QByteArray &compressed)
{
    if (compressed.isEmpty()) return {};
    return decodeXZ(compressed, kMaximumBulkCaskFileSize);
}

QJsonObject NetworkCacheManager::readBulkCaskFile(const QByteArray &compressed)
{
    const QByteArray json = decompressBulkCaskFile(compressed);
    if (json.isEmpty()) return {};
    // Text that does not parse, or whose root is not an object, gives an empty object, which
    // cacheInfoForApps then rejects by its size.
    return QJsonDocument::fromJson(json).object();
}

QList<std::shared_ptr<AppInfo>> NetworkCacheManager::_getFakeAppsFromPaths(const QStringList &paths)
{
    return _getFakeAppsFromPaths(paths, AppInfoServices::configFile());
}

QList<std::shared_ptr<AppInfo>> NetworkCacheManager::_getFakeAppsFromPaths(const QStringList &paths,
                                                                          const std::shared_ptr<ConfigFile> &configFileIn)
{
    const ConfigFile &configFile = configOrEmpty(configFileIn);
    QList<std::shared_ptr<AppInfo>> apps;
    for (const QString &path : paths) {
        const QString provisional = InfoPlistHelper::provisionalBundleIdentifierOfApp(path).value_or(QString());
        const bool isMASApp = fileExists(path + QStringLiteral("/Contents/_MASReceipt/"));
        const auto infoPlistIdentifier = [&path](bool fixup) {
            const InfoDictionary info = InfoPlistHelper::dictionaryWithInfoPlistOfApp(
                path, {.fixupBundleIdentifier = fixup, .fixupVersionNumbers = false, .blockUnwantedApps = true,
                       .applyTypePrefix = true});
            return textOf(info.value(QStringLiteral("CFBundleIdentifier")));
        };
        // infoPlistIdentifier is called only when the provisional identifier is absent, or when a
        // bundle without a receipt is marked for a corrected one. A bundle with a receipt never
        // gets the fixup.
        QString bundleIdentifier = provisional;
        if (provisional.isEmpty())
            bundleIdentifier = infoPlistIdentifier(!isMASApp);
        else if (!isMASApp && isOn(configFile.entryForBundleIdentifier(provisional).shouldFixupBundleIdentifier()))
            bundleIdentifier = infoPlistIdentifier(true);
        if (bundleIdentifier.isEmpty()) continue;

        // Looked up with the final identifier, since the correction above may lead to another
        // entry than the provisional one.
        const ConfigFileEntry entry = configFile.entryForBundleIdentifier(bundleIdentifier);
        const bool movedOut = isOn(entry.hasMovedOutOfAppstore());
        quint8 source;
        // Moved out beats moved in: a bundle with a receipt whose entry says it moved out goes on
        // to the feed and cask tests. After the App Store, a valid feed is preferred to a cask,
        // and the database remains when neither exists.
        if ((isMASApp && !movedOut) || (!isMASApp && isOn(entry.hasMovedIntoAppstore()) && !movedOut))
            source = UpdateInfoSourceMacAppStore;
        else if (entry.hasValidFeedURL())
            source = UpdateInfoSourceSparkleFeed;
        else if (textOf(entry.caskName()).isEmpty())
            source = UpdateInfoSourceDB;
        else if (!isOn(entry.caskHasNoVersion()))
            source = UpdateInfoSourceVersionedCask;
        else
            source = UpdateInfoSourceCaskDB;

        auto app = std::make_shared<AppInfo>();
        app->setBundleIdentifier(bundleIdentifier);
        app->setUpdateInfoSource(source);
        apps << app;
    }
    return apps;
}

void NetworkCacheManager::cacheInfoForApps(const QList<std::shared_ptr<AppInfo>> &apps, const QStringList &paths)
{
    cacheInfoForApps(apps, paths, AppInfoServices::configFile());
}

void NetworkCacheManager::cacheInfoForApps(const QList<std::shared_ptr<AppInfo>> &appsIn, const QStringList &paths,
                                           const std::shared_ptr<ConfigFile> &configFileIn)
{
    const ConfigFile &configFile = configOrEmpty(configFileIn);
    const QList<std::shared_ptr<AppInfo>> apps = appsIn.isEmpty() ? _getFakeAppsFromPaths(paths, configFileIn) : appsIn;

    // Planning: who needs a cask file, who is asked of the database.
    QList<std::shared_ptr<AppInfo>> planned;
    planned.reserve(apps.size());
    int caskRecords = 0;
    // Keyed by identifier, so several records of one application make one query, with the last
    // setting inserted.
    QVariantMap querySet;
    for (const std::shared_ptr<AppInfo> &app : apps) {
        const QString bundleIdentifier = app->bundleIdentifier();
        if (bundleIdentifier.isEmpty()) {
            XQ_CHECK_FAILED("appInfo.bundleIdentifier.length", app->description());
            continue;
        }
        planned << app;
        const ConfigFileEntry entry = configFile.entryForBundleIdentifier(bundleIdentifier);
        const quint8 source = app->updateInfoSource();
        if (needsCaskfile(source, entry)) ++caskRecords;
        const QString storeSetting = storeSettingForApp(source, entry);
        if (!storeSetting.isNull()) querySet.insert(bundleIdentifier, storeSetting);
    }

    QJsonObject bulkCasks;
    if (caskRecords >= kBulkCaskMinimumRecords) {
        const QByteArray compressed = HTTPRetryingDownloader().downloadURL(QUrl(bulkCaskFileURL()), kBulkCaskTimeout, 0, 0,
                                                                          [](const QByteArray &) { return true; });
        bulkCasks = readBulkCaskFile(compressed);
        if (bulkCasks.size() <= kMinimumBulkCasks) {
            xq_log_level(3, "Error: _allcasks download failed - maybe a temporary connection issue?");
            bulkCasks = QJsonObject();
        }
    }

    // The lambda captures locals of this frame by reference, so applyConcurrently must not return
    // before its last call has ended.
    Platform::applyConcurrently(planned.size(), kMaximumConcurrentFetches, [&](long long index) {
        try {
            prefetchRecord(planned.at(qsizetype(index)), configFile, bulkCasks);
        } catch (...) {
            // A record that fails is fetched by the scan itself.
        }
    });

    prefetchDatabaseEntries(querySet);
}

void NetworkCacheManager::prefetchRecord(const std::shared_ptr<AppInfo> &app, const ConfigFile &configFile,
                                         const QJsonObject &bulkCasks)
{
    const ConfigFileEntry entry = configFile.entryForBundleIdentifier(app->bundleIdentifier());

    if (app->updateInfoSource() == UpdateInfoSourceSparkleFeed && entry.hasValidFeedURL()) {
        const QString feedURL = textOf(entry.feedURL());
        const QByteArray feed = SparkleFeedParser::downloadFeedURL(feedURL, textOf(entry.shouldUseCustomUserAgentForFeed()));
        if (!feed.isEmpty()) setCacheForFeedURL(feedURL, feed);
    }

    // A name is enough here, because needsCaskfile only feeds the count for the bulk file. A
    // record it turned down still gets its cask cached.
    const QString caskName = textOf(entry.caskName());
    if (caskName.isEmpty()) return;
    const qint64 staging = ConfigFileInventoryLookup::integerOfEntryValue(entry.appUsesStagedUpdates()).value_or(0);
    // The URL is the cache key in both branches below, so a reader need not know where the text
    // came from.
    const QString caskURL = CaskHelper::getCaskURLForCaskname(caskName, staging);
    QString caskText;
    const auto bulkEntry = bulkCasks.constFind(caskName);
    // From a staging value of 2 on, the bulk definition is passed over and the cask is fetched by
    // its own URL.
    if (staging < 2 && bulkEntry != bulkCasks.constEnd()) {
        const QJsonValue definition = bulkEntry.value();
        if (definition.isObject())
            caskText = QString::fromUtf8(QJsonDocument(definition.toObject()).toJson(QJsonDocument::Compact));
        else if (definition.isArray())
            caskText = QString::fromUtf8(QJsonDocument(definition.toArray()).toJson(QJsonDocument::Compact));
        // A definition that is neither an object nor an array ends here: it is reported and
        // nothing is cached for it.
        if (caskText.isEmpty()) XQ_CHECK_FAILED("caskfileContents.length", caskName);
    } else {
        caskText = CaskHelper::downloadCaskfileFromURL(caskURL, kCaskTimeout, 0, 0, false);
    }
    if (!caskText.isEmpty()) setCacheForCaskURL(caskURL, caskText);
}

void NetworkCacheManager::prefetchDatabaseEntries(const QVariantMap &querySet)
{
    if (querySet.isEmpty()) return;
    Platform::Clock::sleepFor(kPauseBeforeDatabase);
    const QList<QVariantMap> chunks = databaseChunks(querySet);
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const QVariantMap &chunk = chunks.at(i);
        if (i > 0) Platform::Clock::sleepFor(kPauseBetweenChunks);
        const QMap<QString, QVariantList> answer = CGIInfoHelper::receiveInfoForApps(chunk);
        QStringList unmatched;
        {
            QMutexLocker lock(&m_dbLock);
            for (auto it = answer.constBegin(); it != answer.constEnd(); ++it) {
                const QString &answered = it.key();
                QString storeSetting = chunk.value(answered).toString();
                // A sent "com.a;b" may come back as "com.ab". Comparing the cleaned keys recovers
                // the store setting that was sent with it.
                if (!chunk.contains(answered)) {
                    // The server may answer the identifier as it was cleaned for sending.
                    for (auto sent = chunk.constBegin(); sent != chunk.constEnd(); ++sent)
                        if (withoutSeparators(sent.key()) == answered) storeSetting = sent.value().toString();
                }
                // An empty list is not stored, because getCacheForDBApp would hand it out as a
                // hit.
                if (!storeSetting.isEmpty() && !it.value().isEmpty()) m_dbCache.insert(answered, {storeSetting, it.value()});
                else unmatched << answered << storeSetting;
            }
        }
        // The list is flat, identifier and setting by turns, hence the step of 2. It is worked off
        // after the lock is released, so building the messages does not hold up other threads.
        for (qsizetype u = 0; u + 1 < unmatched.size(); u += 2) {
            QVariantMap whole;
            for (auto a = answer.constBegin(); a != answer.constEnd(); ++a) whole.insert(a.key(), a.value());
            XQ_CHECK_FAILED("storeSettings.length && dbArray.count",
                            makeString("bid %@ %@ %@ %@", unmatched.at(u), unmatched.at(u + 1), answer.value(unmatched.at(u)), whole));
        }
        if (answer.isEmpty()) Platform::Clock::sleepFor(kPauseAfterEmptyChunk);
    }
}
