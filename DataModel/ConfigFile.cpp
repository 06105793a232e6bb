// The lookups of a loaded configuration file: entries per bundle identifier, the
// indirect ignore lists and the homepages.
#include "DataModel/ConfigFile.h"

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Marlolib.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

using namespace marlo;

// The mapping is taken out once here because the lookups by identifier work on it. When
// "bundleIDMapping" is missing or not an object, toObject() gives an empty object, so those
// lookups find nothing rather than fail. It is read from m_dict, as the parameter has already been
// moved from.
ConfigFile::ConfigFile(QJsonObject dictionary) : m_dict(std::move(dictionary))
{
    m_mapping = m_dict.value(QLatin1String("bundleIDMapping")).toObject();
}

// An unknown identifier gives an entry around an empty object; hasEntryForBundleIdentifier tells
// the two cases apart.
ConfigFileEntry ConfigFile::entryForBundleIdentifier(const QString &bundleIdentifier) const
{
    return ConfigFileEntry(m_mapping.value(bundleIdentifier).toObject());
}

bool ConfigFile::hasEntryForBundleIdentifier(const QString &bundleIdentifier) const
{
    // Qt treats a null string as equal to an empty one, so without the null test an entry stored
    // under "" would answer for a null identifier.
    return !bundleIdentifier.isNull() && m_mapping.contains(bundleIdentifier);
}

// False has two meanings: no entry at all, or an entry holding "ig" or "ic". Only the presence of
// those keys counts, so {"ig": false} is an ignore entry too.
bool ConfigFile::hasNonignoreEntryForBundleIdentifier(const QString &bundleIdentifier) const
{
    if (bundleIdentifier.isNull()) return false;
    const auto it = m_mapping.constFind(bundleIdentifier);
    if (it == m_mapping.constEnd()) return false;
    const QJsonObject entry = it->toObject();
    return !entry.contains(QLatin1String("ig")) && !entry.contains(QLatin1String("ic"));
}

// Tests the identifier against four lists at the top level of the document, not in the mapping,
// and stops at the first match. A missing list counts as empty.
bool ConfigFile::isBundleIdentifierIgnoredIndirectly(const QString &bundleIdentifier) const
{
    if (bundleIdentifier.isEmpty()) return false;
    // An empty pattern never matches (the platform's prefix and substring tests answer NO for it).
    auto anyOf = [this](const char *key, auto &&matches) {
        const QJsonArray list = m_dict.value(QLatin1StringView(key)).toArray();
        for (const QJsonValue &v : list) {
            const QString pattern = v.toString();
            // Qt's startsWith, endsWith and contains answer true for an empty pattern, so one
            // empty or non-string element (toString() makes it empty) would otherwise ignore every
            // bundle.
            if (!pattern.isEmpty() && matches(pattern)) return true;
        }
        return false;
    };
    return anyOf("ignoredBundleIDPrefixes", [&](const QString &p) { return bundleIdentifier.startsWith(p); })
           || anyOf("ignoredBundleIDSuffixes", [&](const QString &p) { return bundleIdentifier.endsWith(p); })
           || anyOf("ignoredBundleIDSubstrings", [&](const QString &p) { return bundleIdentifier.contains(p); })
           || anyOf("ignoredBundleIDSubstringsCaseInsensitive",
                    [&](const QString &p) { return bundleIdentifier.contains(p, Qt::CaseInsensitive); });
}

QString ConfigFile::homepageForBundleIdentifier(const QString &bundleIdentifier)
{
    return homepageForBundleIdentifier(bundleIdentifier, xq->suppDir() + QStringLiteral("/homepages.json"),
                                       xq->resDir() + QStringLiteral("/homepages.json"));
}

// Reads the chosen file anew on each call. A null string means no homepage: the identifier is
// absent, its value is not a string, or neither file could be read.
QString ConfigFile::homepageForBundleIdentifier(const QString &bundleIdentifier, const QString &downloadedPath,
                                                const QString &shipped)
{
    auto readObject = [](const QString &path, bool *ok) {
        QFile f(path);
        QJsonObject object;
        *ok = false;
        if (f.open(QIODevice::ReadOnly)) {
            const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
            *ok = doc.isObject();
            object = doc.object();
        }
        return object;
    };
    const QFileInfo downloaded(downloadedPath);
    const QFileInfo shippedInfo(shipped);
    // With equal times the shipped file is used.
    const bool downloadedExistsAndNewer = downloaded.exists() && downloaded.lastModified() > shippedInfo.lastModified();
    bool ok = false;
    QJsonObject document = readObject(downloadedExistsAndNewer ? downloadedPath : shipped, &ok);
    if (!ok) {
        if (!downloadedExistsAndNewer) XQ_ASSERT(downloadedExistsAndNewer);
        // With an unreadable newer copy gone, later calls go straight to the shipped file.
        QFile::remove(downloadedPath);
        document = readObject(shipped, &ok);
        if (!ok) {
            const bool hpDict = false;
            XQ_ASSERT(hpDict);
            return {};
        }
    }
    const QJsonValue value = document.value(bundleIdentifier);
    return value.isString() ? value.toString() : QString();
}
