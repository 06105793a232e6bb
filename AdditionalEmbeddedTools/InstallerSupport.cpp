/*
 * Gathers what an install needs to know before it starts. The configuration is loaded from disk,
 * then published with setConfigFile, after which the inventory lookup and the application records
 * draw on it too. The download address comes from the cask first and the appcast second, while a
 * name can also come from the product database. Lookups report a miss as an empty value, and
 * loadConfigFile as a null pointer with a reason.
 */
#include "AdditionalEmbeddedTools/InstallerSupport.h"

#include "DataModel/AppInfo.h"
#include "Inventory/ConfigFileInventoryLookup.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/ArrayHelpers.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Shell/ErrorTexts.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/CaskHelper.h"
#include "Sources/SparkleFeedParser.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

namespace InstallerSupport {

namespace {

// Guards the pointer alone, not the ConfigFile behind it. Readers get their own shared pointer, so
// a configuration that is replaced lives on until the last reader lets go of it.
QMutex g_configMutex;
std::shared_ptr<ConfigFile> g_configFile;

} // namespace

QString configFilePath()
{
    return marlo::expandedWithCareForSudo(QStringLiteral("~/Library/Application Support/Velkora/config.json.encr"));
}

std::shared_ptr<ConfigFile> loadConfigFile(const QString &path, QString *error)
{
    auto fail = [error](const QString &why) -> std::shared_ptr<ConfigFile> {
        if (error) *error = why;
        return nullptr;
    };
    QFile file(path);
    if (!QFileInfo::exists(path)) return fail(QStringLiteral("no such file"));
    if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString());
    ConfigFileError containerError;
    const QByteArray json = ConfigFile::uncompressConfigFile(file.readAll(), &containerError);
    if (containerError.isSet() || json.isEmpty()) return fail(containerError.description());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // An array at the top level or an empty object counts as a failure too, so a returned
    // configuration has at least one key.
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || document.object().isEmpty())
        return fail(QStringLiteral("no configuration in the file"));
    return std::make_shared<ConfigFile>(document.object());
}

void setConfigFile(std::shared_ptr<ConfigFile> configFile)
{
    {
        // The lock ends with this block, before the calls below. The provider calls configFile(),
        // which takes the same mutex, and that mutex is not recursive.
        QMutexLocker lock(&g_configMutex);
        g_configFile = configFile;
    }
    // The inventory's fix-ups and the records read the same configuration.
    installConfigFileInventoryLookup(configFile);
    // The provider asks anew on each call instead of holding a pointer, so it follows a later
    // setConfigFile.
    AppInfoServices::setConfigFileProvider([] { return InstallerSupport::configFile(); });
}

std::shared_ptr<ConfigFile> configFile()
{
    QMutexLocker lock(&g_configMutex);
    return g_configFile;
}

DownloadLookup findDownload(const ConfigFileEntry &entry)
{
    DownloadLookup found;
    const QString caskName = entry.caskName().toString();
    if (!caskName.isEmpty()) {
        const QString cask = CaskHelper::downloadCaskfileFromURL(
            CaskHelper::getCaskURLForCaskname(caskName, entry.appUsesStagedUpdates().toLongLong()), 5.0, 2, 3.0, false);
        if (!cask.isNull()) {
            found.downloadURL = CaskHelper::getDownloadURLFromCaskfile(cask);
            found.name = CaskHelper::getAppnameFromCaskfile(cask);
        }
    }
    // Also reached when a cask was found but gave no address. The name taken from that cask is
    // then kept beside the appcast's address.
    if (found.downloadURL.isEmpty() && entry.hasValidFeedURL()) {
        const auto parser = SparkleFeedParser::initWithFeedURL(entry.feedURL().toString(),
                                                               entry.shouldUseCustomUserAgentForFeed().toString());
        if (parser && parser->newestItemForAnyOS) found.downloadURL = parser->newestItemForAnyOS->downloadURL;
    }
    return found;
}

QString nameFromDatabaseEntries(const QVariantList &entries)
{
    if (entries.isEmpty()) return QString();
    const QVariantMap last = entries.last().toMap();
    QStringList names;
    for (const char *key : {"Path1", "Path2", "Path3", "Path4"}) {
        // A key that is absent yields an empty string and still adds an empty name, whereas a null
        // value is skipped and adds none.
        const QVariant value = last.value(QString::fromLatin1(key), QString());
        if (!value.isValid() || value.typeId() == QMetaType::Nullptr) continue;   // a null value of the answer
        const QString path = value.toString();
        // Cuts only the last extension: "/Applications/Foo 2.1.app" gives "Foo 2.1".
        names << QFileInfo(path.section(QLatin1Char('/'), -1)).completeBaseName();
    }
    const QString name = marlo::mostFrequentObject(names);
    return name == QLatin1String("(null)") ? QString() : name;
}

QString nameFromDatabase(const QString &bundleIdentifier)
{
    const auto entries = CGIInfoHelper::receiveNameForApp(bundleIdentifier);
    return entries ? nameFromDatabaseEntries(*entries) : QString();
}

QString machineIdentifier(const QStringList &facts)
{
    // The order of the facts is their priority, so reordering them changes the identifier of a
    // machine that has several.
    for (const QString &fact : facts)
        if (!fact.isEmpty()) return marlo::SHA1(fact);
    return QString();
}

QString linkInstallerMachineIdentifier()
{
    // Worked out on the first call and kept until the program ends, an empty result included.
    static const QString identifier = machineIdentifier({QZHostInformation::macAddress(), QZHostInformation::UUID()});
    return identifier;
}

QMap<int, QString> installErrorMessages(const QMap<int, QString> &overrides)
{
    QMap<int, QString> texts = ErrorTexts::installErrorTexts();
    // Inserting a map replaces the text of a code that is already there and adds the codes that
    // are new.
    texts.insert(overrides);
    return texts;
}

} // namespace InstallerSupport
