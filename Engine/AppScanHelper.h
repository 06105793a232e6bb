// The scan of one installed bundle: its normalised Info.plist, configuration
// entry, App Store edition, identifier redirections and release branch, the
// rules that refuse it (links, missing or broken bundles, ignores, malware), the
// reports that belong to it, the new record and the background caching of its
// per-version facts; then the choice of its update source.
//
// Everything here is static and keeps no state between calls. The scan blocks on
// the network: call it on a background thread.
#pragma once

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "DataModel/ConfigFileEntry.h"
#include "DataModel/InfoDictionary.h"
#include "Installation/InstallErrorCodes.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class SparkleFeedParser;

// Why a scan of one bundle gave no record, and the error events of a scan. The
// numbers are stored with the events and sent to the product server: they never
// change. Codes marked "reserved" are raised nowhere; they keep their number and
// text.
enum ScanErrorCode : int {
    kErrorScanOffline = 100,
    kErrorScanIgnored = 101,
    kErrorScanMASNoVersion = 102,
    kErrorScanReserved103 = 103,
    kErrorScanVersionTransformationFailed = 104,
    kErrorScanMASConnectionFailed = 105,
    kErrorScanMalware = 106,
    kErrorScanNoVersionInformation = 107,
    kErrorScanDatabaseConnectionFailed = 108,
    kErrorScanSymlink = 109,
    kErrorScanReserved110 = 110,
    kErrorScanExceptionEvent = 111,
    kErrorScanReserved112 = 112,
    kErrorScanCaskfileWithoutVersions = 113,
    kErrorScanRescanFailedEvent = 114,
    kErrorScanReserved115 = 115,
    kErrorScanMissingBundleID = 116,
    kErrorScanCaskfileDownloadFailed = 117,
    kErrorScanReserved118 = 118,
    kErrorScanFeedConnectionFailed = 119,
    kErrorScanReserved120 = 120,
    kErrorScanReserved121 = 121,
    kErrorScanAppVanished = 122,
    kErrorScanReserved123 = 123,
    kErrorScanNoBundle = 124,         // the path is no folder
    kErrorScanEmptyInfoPlist = 125,   // no readable Info.plist
    kErrorScanPseudoApp = 126,        // an error event: a pseudo-app was scanned
};

// User-information keys of scan errors.
extern const QString kUserInfoIgnoreBundleID;      // "UserInfoIgnoreBundleID"
extern const QString kUserInfoIgnoreExplanation;   // "UserInfoIgnoreExplanation"
extern const QString kUserInfoBundleIdentifier;    // "bundleIdentifier"

// An error of VelkoraErrorDomain: a code and its user information.
struct ScanError {
    int code = 0;
    QVariantMap userInfo;

    bool isSet() const { return code != 0; }
    // "Error Domain=com.ombrisk.Velkora.ErrorDomain Code=<code> UserInfo=<details>"
    QString description() const;
};

// What the scan reports to the product server. A program installs the senders
// at start; without them a report goes nowhere. Any thread may call them; they
// return at once.
struct AppScanReporter {
    // An application the scan refuses: (path, provisional identifier or null, the
    // Info.plist or empty, App Store edition, the entry or nothing, ignore status).
    std::function<void(const QString &path, const QString &provisionalBid, const InfoDictionary &info, bool isMASApp,
                       const std::optional<ConfigFileEntry> &entry, int ignoreStatus)>
        sendInfoForIgnoredApp;
    // An application without any version text: (path, Info.plist).
    std::function<void(const QString &path, const InfoDictionary &info)> sendMissingVersionReport;
    // The facts of a scanned application: (path, Info.plist, App Store edition,
    // forced sending, entry, record).
    std::function<void(const QString &path, const InfoDictionary &info, bool isMASApp, bool debugForceSend,
                       const ConfigFileEntry &entry, const std::shared_ptr<AppInfo> &appInfo)>
        sendInfoForApp;
    // The appcast the application itself declares: (Info.plist, path, feed to ignore).
    std::function<void(const InfoDictionary &info, const QString &path, const QString &feedToIgnore)> sendSparkleReport;
    // An application with its own Electron updater: (Info.plist, path).
    std::function<void(const InfoDictionary &info, const QString &path)> sendElectronReport;
};

// The values of one scan that the choice of the update source continues with.
struct AppScanState {
    QString path;
    InfoDictionary infoPlist;
    QString bundleIdentifier;          // the identifier in use
    ConfigFileEntry entry;             // its configuration entry
    QString originalBundleIdentifier;  // before a redirection or branch; null when none applies
    QString baseBundleIdentifier;      // before the user's release branch; null without one
    bool hasReceipt = false;           // "/Contents/_MASReceipt/" exists
    bool isMASApp = false;             // treated as an App Store edition
    bool isRedirected = false;         // any differing version counts as an update
    QString shortVersion;              // "" when missing
    QString bundleVersion;             // "" when missing
};

// The delayed caching and report blocks of a scan of many bundles, handed to the
// background in runs rather than one by one, so that a scan does not wake a
// thread of the pool per application. A run goes when it holds kRunLength
// blocks, when its first block has waited kRunWait, when a block with another
// delay comes, and at flush() or the end. Each block still waits its delay (the
// run's wait comes on top); a run's blocks go in order on one thread. The scan's
// own thread adds and flushes; it is not shared. The batch also counts the
// scan's caching blocks that go at once, so that the scan's end can wait for them.
class LaterCachingBatch {
public:
    static constexpr int kRunLength = 32;
    static constexpr std::chrono::milliseconds kRunWait{50};

    LaterCachingBatch() = default;
    LaterCachingBatch(const LaterCachingBatch &) = delete;
    LaterCachingBatch &operator=(const LaterCachingBatch &) = delete;
    ~LaterCachingBatch() { flush(); }

    void add(std::function<void()> block, long long delayNs);
    void flush();

    // The scan's caching blocks that go at once (not delayed) count themselves
    // here while they wait or run: a token each, given back when the block ends
    // or is dropped.
    std::shared_ptr<void> immediateBlockToken();
    // Waits, on the scan's own thread, until none of them waits or runs, so that
    // what they cache is in the scan's save; at most `limit`, and not past
    // `abort`. False when some are left.
    bool waitForImmediateBlocks(std::chrono::milliseconds limit, const std::function<bool()> &abort);

private:
    struct Pending {
        std::mutex mutex;
        std::condition_variable none;
        int count = 0;
    };
    std::shared_ptr<Pending> m_immediate = std::make_shared<Pending>();
    std::vector<std::function<void()>> m_blocks;
    long long m_delayNs = 0;
    std::chrono::steady_clock::time_point m_firstAdded;
};

class AppScanHelper {
public:
    // Scans the bundle at appPath. allowSendingOrCaching: 0 or less caches nothing
    // in the background and does not report the application's facts; N > 0
    // caches at once and reports N - 0.9 s later. Answers a new record, or
    // nothing with *error set (when given). online: whether the Mac is online, as
    // the caller of a scan of many bundles found once; unset, it is looked up here.
    // laterBatch: where such a scan gathers the delayed blocks; without it each
    // goes to the background on its own.
    static std::shared_ptr<AppInfo> scanAppAtPath(const QString &appPath, int allowSendingOrCaching,
                                                  const std::shared_ptr<ConfigFile> &configFile, ScanError *error,
                                                  std::optional<bool> online = std::nullopt,
                                                  LaterCachingBatch *laterBatch = nullptr);

    // Caches the record's facts in the background: icon, display name,
    // architectures and signature kind at once; `delay` - 0.9 s later the
    // signature, the minimum system and the signing date, then the report of the
    // application's facts. The engine announces every change of what the record's
    // row shows (Velkora::announceAppInfoChange).
    static void startBackgroundCaching(const std::shared_ptr<AppInfo> &app, const InfoDictionary &infoPlist, bool isMASApp,
                                       const ConfigFileEntry &entry, int delay, LaterCachingBatch *laterBatch = nullptr);

    // The second half of the scan: asks the update sources in their order (App
    // Store lookup, appcast, cask definition, product database); the first that
    // answers decides the newest version, the update state and the source of the
    // record. Answers the completed record, or nothing with *error set.
    static std::shared_ptr<AppInfo> chooseUpdateSource(const std::shared_ptr<AppInfo> &appInfo,
                                                       const AppScanState &state, const ConfigFile &configFile,
                                                       ScanError *error);

    // --- The App Store lookup, the appcast, release dates and reports -------------

    // The App Store's results for the identifier: first for the locale's country,
    // then (unless that is the US) without a country, then for the App Store
    // account's country; corrected from the product database when asked. Nothing
    // when the lookup failed; an empty list when the store has no such product.
    static std::optional<QVariantList> getMASUpdateinfo(const QString &bundleIdentifier, bool appstoreFixup,
                                                        bool appleArcade);
    // One lookup ("/lookup" of the App Store lookup service) for a country (null:
    // none): its "results", possibly empty; nothing when it failed.
    static std::optional<QVariantList> getMASUpdateinfo(const QString &bundleIdentifier, const QString &countryCode,
                                                        bool appleArcade);
    // The parser of the appcast the entry names (with its User-Agent); nothing
    // when the appcast cannot be read.
    static std::unique_ptr<SparkleFeedParser> getSparkleUpdateinfo(const AppInfo &appInfo);
    static std::unique_ptr<SparkleFeedParser> getSparkleUpdateinfo(const ConfigFileEntry &entry);

    // The release date of one version of the record's application, from the
    // product database's dates (kept in the persistent cache as
    // "RDT|<identifier>|<bundle version>|<short version>"). Invalid when the
    // database cannot be asked or no entry matches the version. The fallback date
    // is not consulted.
    static QDateTime getReleaseDateFromDatabase(const AppInfo &appInfo, const QString &svs, const QString &bv,
                                                const QDateTime &fallbackDate);
    // The same with the configuration entry given.
    static QDateTime getReleaseDateFromDatabase(const AppInfo &appInfo, const ConfigFileEntry &entry,
                                                const QString &svs, const QString &bv);
    // The release date of one database entry reported by `users` users: its most
    // frequent file date, or its first submission date where that is the better
    // guess.
    static QDateTime getReleaseDateFromDatabase(const AppInfo &appInfo, const QVariantMap &databaseEntry, qint32 users);
    static QDateTime releaseDateOfDatabaseEntry(const QVariantMap &databaseEntry, qint32 users, bool fileDateIsUnreliable);

    // The appcast report (when the entry names no appcast) and the Electron report
    // (when the bundle has its own Electron updater) of a scanned application.
    static void sendAppReports(const ConfigFileEntry &entry, const QString &appPath, const QString &bundleIdentifier,
                               const InfoDictionary &infoPlist);

    // The report senders (an empty member sends nothing). Any thread.
    static void setReporter(AppScanReporter reporter);
    static AppScanReporter reporter();

    // The signature suffix of the one developer team whose "Developer ID
    // Application" signature still marks an application with an App Store
    // receipt as an App Store edition.
    static const QString kAppStoreDeveloperTeamSuffix;
};
