// One scanned item of installed software (an application or any other kind of
// bundle the inventory finds) with everything known about its update.
//
// The per-application scan creates a record empty and sets its properties; the
// engine keeps the records in its list, saves them in "savedAppInfo3.plist" and
// rebuilds them from it (codableDictionary / initWithCodableDictionary). Derived
// states are computed on each call from the stored properties, the configuration
// entry of the bundle identifier, the engine's list and the persistent cache.
//
// Every stored property is read and replaced as a whole and is safe to read while
// another thread replaces it. A null QString is an absent text; an invalid
// QDateTime an absent date; a null pointer an absent version or source record.
#pragma once

#include "DataModel/AtomicField.h"
#include "DataModel/ConfigFileEntry.h"
#include "DataModel/InfoDictionary.h"
#include "DataModel/UpdateInfo.h"
#include "DataModel/VersionNumber.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class ConfigFile;
namespace Platform {
struct PlistEntry;
}
class AppInfo;

// Whether an update is offered and of which kind (the record's hasUpdate).
enum UpdateAvailability : quint8 {
    NoUpdateOrIgnored = 0,
    UpdateAvailable = 1,
    SpecialUpdateFromMAS2OOM = 2,
    SpecialUpdateFromOOM2MAS = 3,
};

// Which source supplied the newest version (the record's updateInfoSource).
enum UpdateInfoSource : quint8 {
    UpdateInfoSourceNoInfo = 0,
    UpdateInfoSourceMacAppStore = 1,
    UpdateInfoSourceSparkleFeed = 2,
    UpdateInfoSourceVersionedCask = 3,
    UpdateInfoSourceCaskDB = 4,
    UpdateInfoSourceDB = 5,
};

// The sort key of the update column (the record's updateType): pairs of "possibly
// a paid upgrade" and "free" for items supported for updating, items updated by
// their vendor's own updater, App Store items the program does not update, and
// other unsupported items; then "no update".
enum UpdateType : qint32 {
    UpdateTypeSupportedPaid = 0,
    UpdateTypeSupportedFree = 1,
    UpdateTypeVendorUpdaterPaid = 2,
    UpdateTypeVendorUpdaterFree = 3,
    UpdateTypeAppStorePaid = 4,
    UpdateTypeAppStoreFree = 5,
    UpdateTypeUnsupportedPaid = 6,
    UpdateTypeUnsupportedFree = 7,
    UpdateTypeNoUpdate = 8,
};

// What is known of an Apple-silicon build of an application (fetchARMVersionDetails).
enum ARMVersionDetails : int {
    ARMVersionUnknown = 0,
    ARMVersionKnownUpdatePending = 1,   // the database or the cask knows one; an update is offered
    ARMVersionKnownNoUpdate = 2,        // the database or the cask knows one; no update is offered
    ARMVersionOnWebsite = 3,            // only the product website's page names one
};

// The engine's and the update sources' services the record reads. The engine
// installs them at start; until then (and in tools without an engine) the
// defaults answer: no configuration file, an empty list, no ignored updates,
// and nothing out of a cask definition.
class AppInfoServices {
public:
    using ConfigFileProvider = std::function<std::shared_ptr<ConfigFile>()>;
    using AppInfoListProvider = std::function<QList<std::shared_ptr<AppInfo>>()>;
    using IgnoredUpdatesProvider = std::function<QStringList(const AppInfo &)>;
    using CaskTextReader = std::function<QVariant(const QString &caskText)>;

    static void setConfigFileProvider(ConfigFileProvider provider);
    static void setAllAppInfosProvider(AppInfoListProvider provider);
    static void setIgnoredUpdatesProvider(IgnoredUpdatesProvider provider);
    // getDownloadURLFromCaskfile, getDownloadSizeFromCaskfile, getDownloadTypeFromCaskfile.
    static void setCaskReaders(CaskTextReader downloadURL, CaskTextReader downloadSize, CaskTextReader downloadType);
    // A fact the inventory reads from a bundle (path, normalised Info.plist); an
    // invalid QVariant is "none".
    using BundleFactReader = std::function<QVariant(const QString &path, const InfoDictionary &info)>;
    using CodesignReader = BundleFactReader;
    // The code-signature facts: getCodesignKind, getCodesignDate,
    // getCodesignSignature and getCodesignSignatureViaBinarySearch. Without readers
    // the signature fillers store nothing.
    static void setCodesignReaders(CodesignReader kind, CodesignReader date, CodesignReader signature,
                                   CodesignReader signatureViaBinarySearch);
    // What the update decisions ask of the installation: whether the record is
    // updated by its vendor's own updater (isLaunchUpdaterApp), whether replacing
    // a bundle needs administrator rights (QZSPUNeedsSystemAuthorizationAccess),
    // and whether the privileged helper works (isWorking). Without them: no
    // vendor-updater item, rights needed, no working helper.
    using AppTest = std::function<bool(const AppInfo &app)>;
    using PathTest = std::function<bool(const QString &path)>;
    using StateProbe = std::function<bool()>;
    static void setInstallationServices(AppTest isLaunchUpdaterApp, PathTest needsSystemAuthorizationAccess,
                                        StateProbe privilegedHelperIsWorking);
    // getStanza:fromCaskfile: (stanza name, cask text); an invalid QVariant is "none".
    using CaskStanzaReader = std::function<QVariant(const QString &stanza, const QString &caskText)>;
    static void setCaskStanzaReader(CaskStanzaReader reader);
    // The App Store lookup (bundle identifier, country code, Apple Arcade flag):
    // the lookup's result dictionaries, empty when it fails. Blocks on the network.
    using AppStoreLookup = std::function<QVariantList(const QString &bundleIdentifier, const QString &countryCode,
                                                      bool appleArcade)>;
    static void setAppStoreLookup(AppStoreLookup lookup);
    // The executable facts: the architecture bits of an application bundle's
    // executable (none for anything else) and its minimum macOS text (none when
    // neither the executable nor the Info.plist names one). Without readers the
    // architecture and minimum-system fillers store nothing.
    static void setExecutableReaders(BundleFactReader architectures, BundleFactReader minimumOS);
    // Restores every default (tests).
    static void reset();
    // The services left at their defaults, by name: "configFile", "allAppInfos",
    // "ignoredUpdates", "caskReaders", "codesignReaders", "installationServices",
    // "caskStanzaReader", "appStoreLookup", "executableReaders".
    static QStringList unsetServices();

    static std::shared_ptr<ConfigFile> configFile();
    static QList<std::shared_ptr<AppInfo>> allAppInfos();
    static QStringList allUserIgnoredUpdatesForApp(const AppInfo &app);
    static QVariant downloadURLFromCaskfile(const QString &caskText);
    static QVariant downloadSizeFromCaskfile(const QString &caskText);
    static QVariant downloadTypeFromCaskfile(const QString &caskText);
    static bool isLaunchUpdaterApp(const AppInfo &app);
    static bool needsSystemAuthorizationAccess(const QString &path);
    static bool privilegedHelperIsWorking();
    static QVariant caskStanza(const QString &stanza, const QString &caskText);
    static QVariantList appStoreLookup(const QString &bundleIdentifier, const QString &countryCode, bool appleArcade);
    // Each answers std::nullopt when no reader is installed.
    static std::optional<QVariant> codesignKind(const QString &path, const InfoDictionary &info);
    static std::optional<QVariant> codesignDate(const QString &path, const InfoDictionary &info);
    static std::optional<QVariant> codesignSignature(const QString &path, const InfoDictionary &info);
    static std::optional<QVariant> codesignSignatureViaBinarySearch(const QString &path, const InfoDictionary &info);
    static std::optional<QVariant> executableArchitectures(const QString &path, const InfoDictionary &info);
    static std::optional<QVariant> minimumOS(const QString &path, const InfoDictionary &info);
};

class AppInfo {
public:
    AppInfo();
    AppInfo(const AppInfo &) = delete;
    AppInfo &operator=(const AppInfo &) = delete;

    // --- Stored properties ---------------------------------------------------

    quint8 hasUpdate() const { return m_hasUpdate.load(); }
    void setHasUpdate(quint8 v) { m_hasUpdate.store(v); }
    QString filesystemName() const { return m_filesystemName.get(); }
    void setFilesystemName(const QString &v) { m_filesystemName.set(v); }
    QUrl URL() const { return m_URL.get(); }
    void setURL(const QUrl &v) { m_URL.set(v); }
    QString bundleIdentifier() const { return m_bundleIdentifier.get(); }
    void setBundleIdentifier(const QString &v) { m_bundleIdentifier.set(v); }
    QString originalBundleIdentifier() const { return m_originalBundleIdentifier.get(); }
    void setOriginalBundleIdentifier(const QString &v) { m_originalBundleIdentifier.set(v); }
    QString baseBid() const { return m_baseBid.get(); }
    void setBaseBid(const QString &v) { m_baseBid.set(v); }
    std::shared_ptr<VersionNumber> newestVersion() const { return m_newestVersion.get(); }
    void setNewestVersion(std::shared_ptr<VersionNumber> v) { m_newestVersion.set(std::move(v)); }
    std::shared_ptr<VersionNumber> installedVersion() const { return m_installedVersion.get(); }
    void setInstalledVersion(std::shared_ptr<VersionNumber> v) { m_installedVersion.set(std::move(v)); }
    bool supportedForUpdating() const { return m_supportedForUpdating.load(); }
    void setSupportedForUpdating(bool v) { m_supportedForUpdating.store(v); }
    quint8 softwareType() const { return m_softwareType.load(); }
    void setSoftwareType(quint8 v) { m_softwareType.store(v); }
    QString ignoreLine() const { return m_ignoreLine.get(); }
    void setIgnoreLine(const QString &v) { m_ignoreLine.set(v); }
    QDateTime installedReleaseDate() const { return m_installedReleaseDate.get(); }
    void setInstalledReleaseDate(const QDateTime &v) { m_installedReleaseDate.set(v); }
    QDateTime newestReleaseDate() const { return m_newestReleaseDate.get(); }
    void setNewestReleaseDate(const QDateTime &v) { m_newestReleaseDate.set(v); }
    QString newestFilesystemName() const { return m_newestFilesystemName.get(); }
    void setNewestFilesystemName(const QString &v) { m_newestFilesystemName.set(v); }
    bool haveNoVersionInformation() const { return m_haveNoVersionInformation.load(); }
    void setHaveNoVersionInformation(bool v) { m_haveNoVersionInformation.store(v); }
    bool isMislabedVersion() const { return m_isMislabedVersion.load(); }
    void setIsMislabedVersion(bool v) { m_isMislabedVersion.store(v); }
    quint8 updateInfoSource() const { return m_updateInfoSource.load(); }
    void setUpdateInfoSource(quint8 v) { m_updateInfoSource.store(v); }
    std::shared_ptr<UpdateInfoMAS> updateInfoMAS() const { return m_updateInfoMAS.get(); }
    void setUpdateInfoMAS(std::shared_ptr<UpdateInfoMAS> v) { m_updateInfoMAS.set(std::move(v)); }
    std::shared_ptr<UpdateInfoSparkle> updateInfoSparkle() const { return m_updateInfoSparkle.get(); }
    void setUpdateInfoSparkle(std::shared_ptr<UpdateInfoSparkle> v) { m_updateInfoSparkle.set(std::move(v)); }
    std::shared_ptr<UpdateInfoCask> updateInfoCask() const { return m_updateInfoCask.get(); }
    void setUpdateInfoCask(std::shared_ptr<UpdateInfoCask> v) { m_updateInfoCask.set(std::move(v)); }
    std::shared_ptr<UpdateInfoDB> updateInfoDB() const { return m_updateInfoDB.get(); }
    void setUpdateInfoDB(std::shared_ptr<UpdateInfoDB> v) { m_updateInfoDB.set(std::move(v)); }
    // Not saved:
    QDateTime scanDate() const { return m_scanDate.get(); }
    void setScanDate(const QDateTime &v) { m_scanDate.set(v); }
    bool appIsWaitingForInstaller() const { return m_appIsWaitingForInstaller.load(); }
    void setAppIsWaitingForInstaller(bool v) { m_appIsWaitingForInstaller.store(v); }
    bool didFixupBundleID() const { return m_didFixupBundleID.load(); }
    void setDidFixupBundleID(bool v) { m_didFixupBundleID.store(v); }
    bool didFixupVersion() const { return m_didFixupVersion.load(); }
    void setDidFixupVersion(bool v) { m_didFixupVersion.store(v); }

    // --- Identity --------------------------------------------------------------

    // The path of URL (null without a location).
    QString path() const;
    // The identifier without type prefix and without a fix-up's discriminator;
    // empty for the "||" form of a bundle without identifier; an "&" form whole.
    QString realBundleIdentifier() const;
    QString realOriginalBundleIdentifier() const;
    // The reduction both of the above apply to one identifier.
    static QString reducedBundleIdentifier(const QString &bid);
    QString baseBidOrCurrentBid() const;
    bool didChangeBundleID() const;
    bool didChangeSoftwareType() const;
    QString softwareTypeName() const;
    QString softwareTypePrefix() const;   // such as "|ss|", or null

    // --- Source states ---------------------------------------------------------

    ConfigFileEntry configFileEntry() const;
    ConfigFileEntry originalConfigFileEntry() const;
    bool isFromAppStore() const { return updateInfoSource() == UpdateInfoSourceMacAppStore; }
    bool isDiscontinued() const;
    bool hasIgnoredUpdate() const;
    // The records of the engine's list with this bundle identifier (this one among them).
    QList<std::shared_ptr<AppInfo>> duplicateInstallations() const;
    QUrl downloadURL() const;
    QVariant downloadSize() const;
    bool hasInstallerOrPKG() const;

    // --- Vendor updaters ---------------------------------------------------------

    bool isAdobeAutoupdaterApp() const;
    bool isAcrobatReaderAutoupdaterApp() const;
    bool isMicrosoftOfficeApp() const;
    static bool isMicrosoftOffice365();
    bool isWavesaudioAutoupdaterApp() const;
    bool isXLNAudioAutoupdaterApp() const;
    bool isUtilityVendorAutoupdaterApp() const;
    bool isToontrackAutoupdaterApp() const;
    bool isSteinbergAutoupdaterApp() const;
    bool isBattleNetAutoupdaterApp() const;
    bool isEpsonAutoupdaterApp() const;

    // --- Update decisions (computed on every call) ---------------------------------

    bool hasHomepage() const;
    // May wait for an App Store lookup: call it off the main thread.
    QUrl homepageURL() const;
    // The note shown before updating; null when there is none.
    QString updateExplanation() const;
    qint32 updateType() const;   // UpdateType
    // The two outside products' probes read licence files.
    bool couldBePaidUpgrade() const;
    bool needsConfirmationAboutMultilingualUpdates() const;
    bool needsConfirmationAboutLibreofficeUpdates() const;
    bool packageUnreliablePreferGUIInstaller() const;
    // Asks the installation about rights and the privileged helper: off the main thread.
    bool isEligibleForAutoUpdate() const;

    // --- Paid-upgrade probes and Apple-silicon builds --------------------------------

    // The identifier whose paid-upgrade prediction reads BetterTouchTool's licences.
    static const QString kBetterTouchToolBundleIdentifier;
    // YES when the free-update period of the user's BetterTouchTool licences has
    // ended (730 days after the latest purchase; never for a lifetime licence).
    static bool betterTouchToolProbePredictsPaidUpgrade();
    // YES when the update period of the user's Sketch licence has ended (or no
    // valid licence names one).
    static bool sketchProbePredictsPaidUpgrade();
    // ARMVersionDetails. May fetch the product website's page: off the main thread.
    int fetchARMVersionDetails() const;
    // YES when the product website's page about the application names an
    // Apple-silicon version. Blocks on the network.
    bool databaseContainsARMVersion() const;
    // The identifier reduced to the characters of the product website's addresses.
    static QString normalizeBundleID(const QString &bundleIdentifier);
    // The product website: the setting "HiddenOptionWebsiteURL", else its HTTPS address.
    static QUrl productWebsiteURL();

    // --- Texts -------------------------------------------------------------------

    QString description() const;
    QString descriptionLong() const;

    // --- Per-application switches (persistent cache, keyed by bundle identifier) ---

    bool autoUpdateEnabled() const;          // "SAU|%@"; YES when absent
    void setAutoUpdateEnabled(bool enabled);
    bool quickUpdateEnabled() const;         // "SQU|%@"; YES when absent
    void setQuickUpdateEnabled(bool enabled);

    // --- Saved form ("savedAppInfo3.plist") -----------------------------------------

    // The 26-key dictionary of the saved list.
    QVariantMap codableDictionary() const;
    // A record rebuilt from a saved dictionary; never fails. *refusedSourceRecords
    // (when given) counts the source archives that could not be read.
    static std::shared_ptr<AppInfo> initWithCodableDictionary(const QVariantMap &dictionary,
                                                              int *refusedSourceRecords = nullptr);
    // The same from the dictionary's entries as Platform::readPlistArray hands
    // them over, without building the dictionary. Readers that need only the
    // record's own fields leave its source records (App Store, appcast, cask,
    // database) unread with withSourceRecords false.
    static std::shared_ptr<AppInfo> initWithCodableEntries(const Platform::PlistEntry *entries, qsizetype count,
                                                           int *refusedSourceRecords = nullptr,
                                                           bool withSourceRecords = true);
    // The marker of an absent version text in the saved form.
    static const QString kNullVersionMarker;   // "|xqnull|"
    // The date standing for an unknown date in the saved form.
    static QDateTime distantPast();

    // --- Cached attributes (persistent cache; computed by the fillers) ---------------

    QString displayName() const;
    // The icon as the persistent cache keeps it (JPEG 2000 data); its image and
    // its filler are the inventory's (Inventory/AppIcons.h).
    QByteArray iconData() const;
    quint8 codesignKind() const;
    QDateTime codesignDate() const;
    QString codesignSignature() const;
    quint8 executableArchitectures() const;
    QString minimumOS() const;
    bool has32Bit() const;
    bool has64Bit() const;
    bool hasIntel() const;
    bool hasARM() const;

    void ensureCachedDisplayName() const;
    void ensureCachedCodesignKind(const InfoDictionary &info) const;
    void ensureCachedCodesignDate(const InfoDictionary &info, const QString &versionToken) const;
    void ensureCachedCodesignSignature(const InfoDictionary &info, const QString &versionToken) const;
    void ensureCachedExecutableArchitectures(const InfoDictionary &info, const QString &versionToken) const;
    void ensureCachedMinimumOS(const InfoDictionary &info, const QString &versionToken) const;
    // Whether the fillers of the display name, the signature's kind and the
    // architectures (for that version token) would find their facts kept.
    bool hasCachedNameKindAndArchitectures(const QString &versionToken) const;
    static QString getCachedOrQuicklyCalculateCodesignSignature(const QString &path, const QString &versionToken,
                                                                const InfoDictionary &info);

    void deleteCachedDisplayName() const;
    void deleteCachedIconData() const;
    void deleteCachedCodesignKind() const;
    void deleteCachedCodesignDate() const;
    void deleteCachedCodesignSignature() const;
    void deleteCachedExecutableArchitectures() const;
    void deleteCachedMinimumOS() const;

    // The cache keys of this record under its current path, token and identifier.
    // IconSource: the identity of the picture the icon data was made of.
    enum class CacheKey { DisplayName, IconData, IconSource, CodesignKind, CodesignDate, CodesignSignature,
                          ExecutableArchitectures, MinimumOS, AutoUpdate, QuickUpdate };
    QString cacheKey(CacheKey key) const;

private:
    std::atomic<quint8> m_hasUpdate{0};
    AtomicField<QString> m_filesystemName;
    AtomicField<QUrl> m_URL;
    AtomicField<QString> m_bundleIdentifier;
    AtomicField<QString> m_originalBundleIdentifier;
    AtomicField<QString> m_baseBid;
    AtomicField<std::shared_ptr<VersionNumber>> m_newestVersion;
    AtomicField<std::shared_ptr<VersionNumber>> m_installedVersion;
    std::atomic<bool> m_supportedForUpdating{false};
    std::atomic<quint8> m_softwareType{0};
    AtomicField<QString> m_ignoreLine;
    AtomicField<QDateTime> m_installedReleaseDate;
    AtomicField<QDateTime> m_newestReleaseDate;
    AtomicField<QString> m_newestFilesystemName;
    std::atomic<bool> m_haveNoVersionInformation{false};
    std::atomic<bool> m_isMislabedVersion{false};
    std::atomic<quint8> m_updateInfoSource{0};
    AtomicField<std::shared_ptr<UpdateInfoMAS>> m_updateInfoMAS;
    AtomicField<std::shared_ptr<UpdateInfoSparkle>> m_updateInfoSparkle;
    AtomicField<std::shared_ptr<UpdateInfoCask>> m_updateInfoCask;
    AtomicField<std::shared_ptr<UpdateInfoDB>> m_updateInfoDB;
    AtomicField<QDateTime> m_scanDate;
    std::atomic<bool> m_appIsWaitingForInstaller{false};
    std::atomic<bool> m_didFixupBundleID{false};
    std::atomic<bool> m_didFixupVersion{false};
};
