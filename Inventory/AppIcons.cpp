#include "Inventory/AppIcons.h"

#include "DataModel/AppInfo.h"
#include "Inventory/AppIconImage.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Platform/Workspace.h"

#include <QFileInfo>

namespace AppIcons {

QImage iconOf(const AppInfo &app) { return imageOfIconData(app.iconData()); }

QImage imageOfIconData(const QByteArray &data)
{
    if (data.isEmpty()) return QImage();
    const QImage image = AppIconImage::imageFromJpeg2000Data(data);
    if (!image.isNull()) return image;
    return QImage::fromData(data);
}

void ensureCachedIconData(const AppInfo &app)
{
    QZPersistentCache *cache = QZPersistentCache::sharedCache();
    const QString key = app.cacheKey(AppInfo::CacheKey::IconData);
    const QString p = app.path();
    if (p.isEmpty() || !QFileInfo::exists(p)) return;   // gone: the next scan tries again
    // What the desktop shows for the bundle: its own icon, or the generic
    // application picture when it has none. The data is made again only when
    // that picture changed since (another icon file, or the file rewritten).
    const Platform::Workspace::IconSource source = Platform::Workspace::sharedWorkspace()->iconSourceForFile(p);
    const QString sourceKey = app.cacheKey(AppInfo::CacheKey::IconSource);
    if (cache->objectForKeyedSubscript(key).isValid()) {
        const QVariant kept = cache->objectForKeyedSubscript(sourceKey);
        const QString madeOf = kept.typeId() == QMetaType::QString ? kept.toString() : QString();
        if (madeOf == source.identity) return;
        // Data kept without its source: taken as made of the present picture.
        if (madeOf.isNull()) {
            cache->setObjectForKeyedSubscript(source.identity, sourceKey);
            return;
        }
    }
    const QByteArray data = AppIconImage::encodedIcon(source, 40, AppIconImage::iconCompressionFactor());
    if (data.isEmpty()) {
        XQ_CHECK_FAILED("iconData", p);
        return;
    }
    cache->setObjectForKeyedSubscript(data, key);
    cache->setObjectForKeyedSubscript(source.identity, sourceKey);
}

} // namespace AppIcons
