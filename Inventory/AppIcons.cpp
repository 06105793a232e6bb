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

namespace {

// What the filler finds of a record: nothing to do (the bundle is gone, or the
// data is made of the present picture), the present picture to record as what
// kept data was made of, or data to make of it.
enum class IconWork { None, RecordSource, Make };

IconWork iconWork(const AppInfo &app, Platform::Workspace::IconSource *source)
{
    const QString p = app.path();
    if (p.isEmpty()) return IconWork::None;
    // What the desktop shows for the bundle: its own icon, or the generic
    // application picture when it has none. The data is made again only when
    // that picture changed since (another icon file, or the file rewritten).
    *source = Platform::Workspace::sharedWorkspace()->iconSourceForFile(p);
    // A blank sheet is all a missing path shows: gone, the next scan tries again.
    if (source->kind == Platform::Workspace::IconSource::Kind::BlankSheet && !QFileInfo::exists(p)) return IconWork::None;
    QZPersistentCache *cache = QZPersistentCache::sharedCache();
    if (!cache->objectForKeyedSubscript(app.cacheKey(AppInfo::CacheKey::IconData)).isValid()) return IconWork::Make;
    const QVariant kept = cache->objectForKeyedSubscript(app.cacheKey(AppInfo::CacheKey::IconSource));
    const QString madeOf = kept.typeId() == QMetaType::QString ? kept.toString() : QString();
    if (madeOf == source->identity) return IconWork::None;
    // Data kept without its source: taken as made of the present picture.
    return madeOf.isNull() ? IconWork::RecordSource : IconWork::Make;
}

} // namespace

bool cachedIconDataIsCurrent(const AppInfo &app)
{
    Platform::Workspace::IconSource source;
    return iconWork(app, &source) == IconWork::None;
}

void ensureCachedIconData(const AppInfo &app)
{
    Platform::Workspace::IconSource source;
    const IconWork work = iconWork(app, &source);
    if (work == IconWork::None) return;
    QZPersistentCache *cache = QZPersistentCache::sharedCache();
    if (work == IconWork::Make) {
        const QByteArray data = AppIconImage::encodedIcon(source, 40, AppIconImage::iconCompressionFactor());
        if (data.isEmpty()) {
            XQ_CHECK_FAILED("iconData", app.path());
            return;
        }
        cache->setObjectForKeyedSubscript(data, app.cacheKey(AppInfo::CacheKey::IconData));
    }
    cache->setObjectForKeyedSubscript(source.identity, app.cacheKey(AppInfo::CacheKey::IconSource));
}

} // namespace AppIcons
