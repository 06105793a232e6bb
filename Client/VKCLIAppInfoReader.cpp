#include "Client/VKCLIAppInfoReader.h"

#include "Client/VKCLIOutput.h"
#include "Platform/PropertyList.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

std::unique_ptr<VKCLIAppInfoReader> VKCLIAppInfoReader::ReaderForInfoFileAtPath(const QString &path, int *error)
{
    int ignored = kNoError;
    if (!error) error = &ignored;
    *error = kNoError;
    const QVariant root = Platform::plistFromFile(path);
    if (root.typeId() != QMetaType::QVariantList) {
        if (QFileInfo::exists(path)) {
            VKCLIPrintLine(QStringLiteral("[FATAL] File likely corrupt!!"));
            *error = kErrorCorrupt;
        } else {
            VKCLIPrintLine(QStringLiteral("[FATAL] Didn't find saved file!"));
            *error = kErrorMissing;
        }
        return nullptr;
    }
    QList<AppInfoPtr> records;
    QSet<QString> paths;
    for (const QVariant &element : root.toList()) {
        if (element.typeId() != QMetaType::QVariantMap) continue;
        AppInfoPtr app = AppInfo::initWithCodableDictionary(element.toMap());
        if (app->bundleIdentifier().isEmpty()) continue;
        const QString appPath = app->path();
        if (paths.contains(appPath)) {
            VKCLIPrintLine(QStringLiteral("[FATAL] Found duplicate entries!!"));
            *error = kErrorDuplicates;
            return nullptr;
        }
        paths.insert(appPath);
        records.append(app);
    }
    return std::make_unique<VKCLIAppInfoReader>(records);
}

void VKCLIAppInfoReader::iterateAppInfoInOrder(int order, const std::function<void(const AppInfoPtr &)> &block) const
{
    QList<AppInfoPtr> ordered = allAppInfos;
    switch (order) {
    case kOrderFile:
        break;
    case kOrderDisplayNameDescending:
        std::stable_sort(ordered.begin(), ordered.end(), [](const AppInfoPtr &a, const AppInfoPtr &b) {
            const QString na = a->displayName(), nb = b->displayName();
            if (na.isEmpty() != nb.isEmpty()) return nb.isEmpty();
            return QString::compare(nb, na) < 0;
        });
        break;
    case kOrderNewestReleaseFirst:
        std::stable_sort(ordered.begin(), ordered.end(), [](const AppInfoPtr &a, const AppInfoPtr &b) {
            const QDateTime da = a->newestReleaseDate(), db = b->newestReleaseDate();
            if (da.isValid() != db.isValid()) return da.isValid();
            return da > db;
        });
        break;
    default:
        return;
    }
    for (const AppInfoPtr &app : ordered) block(app);
}
