#include "Inventory/IgnoredAppScanHelper.h"

#include "Inventory/AppIconImage.h"
#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "DataModel/VersionComparators.h"
#include "DataModel/VersionTransformationHelper.h"
#include "Inventory/ConfigFileInventoryLookup.h"
#include "Inventory/DirectoryScanHelper.h"
#include "Inventory/IgnoreHelper.h"
#include "Inventory/InfoPlistHelper.h"
#include "Inventory/InventoryInternal.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/PropertyList.h"
#include "Platform/Workspace.h"

#include <QFileInfo>
#include <QMutex>

using namespace marlo;

namespace {

QMutex &queryMutex()
{
    static QMutex m;
    return m;
}

IgnoredAppScanHelper::DatabaseQuery &queryStorage()
{
    static IgnoredAppScanHelper::DatabaseQuery q;
    return q;
}

QVariantList databaseRows(const QString &bundleIdentifier)
{
    IgnoredAppScanHelper::DatabaseQuery query;
    {
        QMutexLocker lock(&queryMutex());
        query = queryStorage();
    }
    // Cache mode 2: the answer may come from this run's network cache.
    return query ? query(bundleIdentifier, 2) : QVariantList();
}

bool isNonZero(const QVariant &entryValue)
{
    const auto n = ConfigFileInventoryLookup::integerOfEntryValue(entryValue);
    return n && *n != 0;
}

bool isBelowFolder(const QString &path, const QString &folder)
{
    if (folder.isEmpty()) return false;
    QString prefix = folder;
    if (!prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    return path.startsWith(prefix);
}

bool isBelowAnyFolder(const QString &path, const QStringList &folders)
{
    for (const QString &folder : folders)
        if (isBelowFolder(path, folder)) return true;
    return false;
}

QString textValue(const QVariant &v) { return v.typeId() == QMetaType::QString ? v.toString() : QString(); }

// The reason of a bundle whose metadata cannot be read as an application.
QString reasonFromRawInfoPlist(const QString &appPath)
{
    const QVariantMap raw = Platform::plistFromFile(appPath + QStringLiteral("/Contents/Info.plist")).toMap();
    if (InfoValues::integerValue(raw.value(QStringLiteral("SensitiveCompanyInternalApp"))) != 0)
        return localized(QStringLiteral("This is a private internal app, not intended for public distribution"));
    if (raw.contains(QStringLiteral("CrAppModeProfileDir")))
        return localized(QStringLiteral("Ignored because this is not a real Mac app"));
    return localized(QStringLiteral("Ignored because this is not a supportable app"));
}

} // namespace

bool IgnoredAppScanHelper::hasDatabaseQuery()
{
    QMutexLocker lock(&queryMutex());
    return bool(queryStorage());
}

void IgnoredAppScanHelper::setDatabaseQuery(DatabaseQuery query)
{
    QMutexLocker lock(&queryMutex());
    queryStorage() = std::move(query);
}

void IgnoredAppScanHelper::scanIgnoredApps()
{
    XQ_ASSERT_BACK_THREAD();
    m_current.store(0);
    m_total.store(0);
    const std::weak_ptr<IgnoredAppScanDelegate> delegate = m_delegate;
    const auto toDelegate = [delegate](std::function<void(IgnoredAppScanDelegate &)> call) {
        dispatch_async_main([delegate, call] {
            if (const auto d = delegate.lock()) call(*d);
        });
    };
    toDelegate([](IgnoredAppScanDelegate &d) { d.scanDidBegin(); });
    for (const QString &folder : DirectoryScanHelper::normalizedScanFolders()) {
        const QStringList apps = DirectoryScanHelper::listInstalledAppsInDirectory(folder);
        m_total.fetch_add(quint64(apps.size()));
        for (const QString &appPath : apps) {
            const std::optional<IgnoredAppInfo> row = getAppInfoAtPathIfIgnored(appPath);
            m_current.fetch_add(1);
            if (row) toDelegate([row = *row](IgnoredAppScanDelegate &d) { d.scanDidFoundApp(row); });
        }
    }
    toDelegate([](IgnoredAppScanDelegate &d) { d.scanDidFinish(); });
}

std::optional<IgnoredAppInfo> IgnoredAppScanHelper::getAppInfoAtPathIfIgnored(const QString &appPath)
{
    const bool hasReceipt = fileExists(appPath + QStringLiteral("/Contents/_MASReceipt/receipt"));
    const InfoDictionary info = InfoPlistHelper::dictionaryWithInfoPlistOfApp(appPath, {.fixupBundleIdentifier = !hasReceipt});
    const QString bid = textValue(info.value(QStringLiteral("CFBundleIdentifier")));
    const std::shared_ptr<ConfigFile> configFile = AppInfoServices::configFile();
    const ConfigFileEntry entry = configFile ? configFile->entryForBundleIdentifier(bid) : ConfigFileEntry();

    const QString getInfo = textValue(info.value(QStringLiteral("CFBundleGetInfoString")));
    QString bv = entry.shouldCopyGIStoBV().isValid() ? getInfo : textValue(info.value(InventoryInternal::kBV));
    if (bv.isNull()) bv = QStringLiteral("");
    QString svs = getInfo;
    if (!entry.shouldCopyGIStoSVS().isValid()) {
        svs = textValue(info.value(InventoryInternal::kSVS));
        if (svs.isEmpty()) svs = bv;
    }

    IgnoredAppInfo row;
    bool withLatestVersion = false;
    QString reason;
    const QStringList userFolders = IgnoreHelper::allIgnoredFoldersFromUser();
    QStringList builtInFolders;
    for (const QString &folder : IgnoreHelper::allIgnoredFoldersFromVK()) builtInFolders << Platform::macPath(folder);

    if (isBelowAnyFolder(appPath, userFolders)) {
        reason = localized(QStringLiteral("Ignored because it is contained in a manually 'Excluded Folder'"));
        withLatestVersion = true;
    } else if (isBelowAnyFolder(appPath, builtInFolders)) {
        reason = localized(QStringLiteral("Ignored because it is in a folder that should never be scanned by Velkora"));
    } else if (defaultArray(QStringLiteral("IgnoreApps")).contains(appPath)) {
        reason = localized(QStringLiteral("Ignored because you have selected 'Ignore this App'"));
        withLatestVersion = true;
        row.canBeRemovedFromIgnoreList = true;
    } else if (fileIsAlias(appPath) || fileIsSymlink(appPath)) {
        reason = localized(QStringLiteral("Ignored because of Alias or Symlink"));
    } else if (!fileExists(appPath)) {
        reason = QStringLiteral("???");
    } else if (!QFileInfo(appPath).isDir() || info.isEmpty()) {
        reason = reasonFromRawInfoPlist(appPath);
    } else if (bid == QLatin1String("com.ombrisk.Velkora")) {
        reason = localized(QStringLiteral("Velkora checks for updates to itself separately"));
    } else if (isNonZero(entry.isIgnored())) {
        QString why = IgnoreHelper::getIgnoreExplanationForApp(QFileInfo(appPath).completeBaseName(), bid);
        if (why.isEmpty()) why = localized(QStringLiteral("unknown reason"));
        reason = makeLocalizedString("Ignored by Velkora on purpose: %@", why);
    } else if (configFile && !configFile->hasEntryForBundleIdentifier(bid) && configFile->isBundleIdentifierIgnoredIndirectly(bid)
               && (!hasReceipt || bid.startsWith(QLatin1String("com.apple.InstallAssistant")))) {
        const QString lower = bid.toLower();
        const QString why = lower.contains(QLatin1String("uninstall")) ? localized(QStringLiteral("This is an uninstaller"))
                          : lower.contains(QLatin1String("installer")) ? localized(QStringLiteral("This is an installer"))
                                                                       : localized(QStringLiteral("unknown reason (indirectly ignored)"));
        reason = makeLocalizedString("Ignored by Velkora on purpose: %@", why);
    } else if (svs.isEmpty()) {
        reason = localized(QStringLiteral("Ignored because it does not have any version-information"));
    } else if (bid.isEmpty() || bid == QLatin1String("|||") || bid.endsWith(QLatin1String("||(null)|(null)"))) {
        reason = localized(QStringLiteral("Ignored because it does not have a bundle-identifier"));
    } else if (isNonZero(entry.shouldWarnOfMalware())) {
        const qint64 kind = *ConfigFileInventoryLookup::integerOfEntryValue(entry.shouldWarnOfMalware());
        reason = makeLocalizedString("Ignored because it is '%@': %@", IgnoreHelper::malwareKindName(kind), entry.malwareExplanation());
    } else if (IgnoreHelper::isIgnoredSelfmadeApp(bid, configFile.get(), info, appPath)) {
        reason = localized(QStringLiteral("Ignored because this is not a real Mac app"));
    } else {
        return std::nullopt;
    }

    row.displayName = QFileInfo(appPath).fileName();
    row.appPath = appPath;
    row.version = svs;
    row.reasonForIgnoring = reason;
    // The icon the file manager shows: the bundle's own, else the generic
    // application picture, as the application table shows it.
    row.iconData = AppIconImage::encodedIcon(Platform::Workspace::sharedWorkspace()->iconSourceForFile(appPath), 40,
                                             AppIconImage::iconCompressionFactor());
    if (withLatestVersion) row.latestVersion = getNewestVersionOfIgnoredApp(bid);
    return row;
}

QString IgnoredAppScanHelper::getNewestVersionOfIgnoredApp(const QString &bundleIdentifier)
{
    const QVariantList rows = databaseRows(bundleIdentifier);
    if (rows.isEmpty()) return QStringLiteral("");
    const auto configFile = AppInfoServices::configFile();
    const ConfigFileEntry entry = configFile ? configFile->entryForBundleIdentifier(bundleIdentifier) : ConfigFileEntry();
    const IgnoreHelper::NewestDatabaseVersion newest =
        IgnoreHelper::newestAcceptableDatabaseVersion(rows, entry, bundleIdentifier, true);
    return newest.shortVersion.isEmpty() ? newest.bundleVersion : newest.shortVersion;
}
