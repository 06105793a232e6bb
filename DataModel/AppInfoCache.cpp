// The cached per-application attributes of AppInfo: display name, icon data, code
// signature, architectures and minimum system, computed once by the fillers and
// read from the persistent cache by the getters. The icon's image and filler
// are the inventory's (Inventory/AppIcons.h): a program that shows no picture
// does not load the image libraries for them.
#include "DataModel/AppInfo.h"

#include "DataModel/VersionNumber.h"
#include "Marlolib/Mac/QZPersistentCache.h"

#include <QFileInfo>


namespace {

QZPersistentCache *cache() { return QZPersistentCache::sharedCache(); }

// Goes through the shared persistent cache; an invalid QVariant is taken as "nothing kept" by the
// readers below.
QVariant cached(const QString &key) { return cache()->objectForKeyedSubscript(key); }
// Any valid value counts as kept, whatever its content. A zero or an empty text therefore stops a
// filler from asking its reader again on the next scan.
bool hasCached(const QString &key) { return cached(key).isValid(); }
// Takes the key first and swaps the order for the cache, which wants the value first. The removers
// pass an invalid QVariant as the value.
void store(const QString &key, const QVariant &value) { cache()->setObjectForKeyedSubscript(value, key); }

// Accepts only the number types listed and keeps the low 8 bits, so a kept 257 reads as 1. A
// missing entry and a value of another type both give 0, which callers cannot tell apart from a
// kept 0.
quint8 cachedByte(const QString &key)
{
    const QVariant v = cached(key);
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Bool:
    case QMetaType::Double:
        return quint8(v.toLongLong() & 0xFF);
    default:
        return 0;
    }
}

// A null text means missing or not a text. Callers test isNull for that, not isEmpty, because an
// empty text is a valid answer.
QString cachedText(const QString &key)
{
    const QVariant v = cached(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// A text of a key as "%@" writes it: "(null)" for nothing.
QString keyText(const QString &value) { return value.isNull() ? QStringLiteral("(null)") : value; }

// "<family>|<path>|<token>"; put together directly, as the keys are made several
// times per record and scan.
QString tokenKey(const char *family, const QString &path, const QString &token)
{
    // A null token still yields a complete key: family "SD", path "/Applications/A.app" and no
    // token make "SD|/Applications/A.app|(null)". Fillers and cacheKey must both build their keys
    // here, or the getters miss what was stored.
    return QLatin1StringView(family) + u'|' + keyText(path) + u'|' + keyText(token);
}

// Keeps only digits and points.
QString digitsAndPoints(const QString &text)
{
    // "macOS 10.13+" becomes "10.13". Digits from separate places run together, since nothing
    // marks the gap.
    QString out;
    for (const QChar c : text)
        if ((c >= u'0' && c <= u'9') || c == u'.') out.append(c);
    return out;
}

} // namespace

// --- Getters --------------------------------------------------------------------

QString AppInfo::displayName() const
{
    // Until the filler has run for this path, the name falls back to the stored filesystem name.
    const QString name = cachedText(cacheKey(CacheKey::DisplayName));
    return name.isNull() ? filesystemName() : name;
}

QByteArray AppInfo::iconData() const
{
    const QVariant v = cached(cacheKey(CacheKey::IconData));
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

quint8 AppInfo::codesignKind() const { return cachedByte(cacheKey(CacheKey::CodesignKind)); }

// The result is an invalid date unless the filler kept a real QDateTime under the token of the
// currently installed version.
QDateTime AppInfo::codesignDate() const
{
    const QVariant v = cached(cacheKey(CacheKey::CodesignDate));
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

QString AppInfo::codesignSignature() const { return cachedText(cacheKey(CacheKey::CodesignSignature)); }
quint8 AppInfo::executableArchitectures() const { return cachedByte(cacheKey(CacheKey::ExecutableArchitectures)); }
QString AppInfo::minimumOS() const { return cachedText(cacheKey(CacheKey::MinimumOS)); }

// The four tests below look at overlapping bits: a bundle with x86_64 and arm64 answers yes to
// 64-bit, Intel and ARM, and no to 32-bit. With nothing cached the bits are 0 and all four say no,
// so a no can also mean "not yet determined".
bool AppInfo::has32Bit() const { return executableArchitectures() & (BundleArchitectureI386 | BundleArchitecturePPC); }
bool AppInfo::has64Bit() const { return executableArchitectures() & (BundleArchitectureX86_64 | BundleArchitectureARM64); }
bool AppInfo::hasIntel() const { return executableArchitectures() & (BundleArchitectureX86_64 | BundleArchitectureI386); }
bool AppInfo::hasARM() const { return executableArchitectures() & BundleArchitectureARM64; }

// --- Fillers ----------------------------------------------------------------------

void AppInfo::ensureCachedDisplayName() const
{
    const QString key = cacheKey(CacheKey::DisplayName);
    // The key holds only the path, so the name is computed once per location; a moved bundle gets
    // a new entry.
    if (hasCached(key)) return;
    const QString p = path();
    if (p.isEmpty()) return;
    QString name = QFileInfo(p).fileName();
    // A path ending in a slash has an empty file name; nothing is stored then, and a later call
    // can try again.
    if (name.isEmpty()) return;
    // The match is case-sensitive: "Mail.app" is kept as "Mail", while "Mail.APP" stays whole.
    if (name.endsWith(QLatin1String(".app"))) name.chop(4);
    store(key, name);
}

void AppInfo::ensureCachedCodesignKind(const InfoDictionary &info) const
{
    const QString key = cacheKey(CacheKey::CodesignKind);
    if (hasCached(key)) return;
    const auto kind = AppInfoServices::codesignKind(path(), info);
    // No value here means that no reader is installed. A reader that answers "none" gets past this
    // line and is stored as kind 0.
    if (!kind) return;
    // The cast to qint64 matters: a QVariant made from a quint8 has a type that cachedByte does
    // not accept and would read back as 0.
    store(key, qint64(quint8(kind->toLongLong() & 0xFF)));
}

void AppInfo::ensureCachedCodesignDate(const InfoDictionary &info, const QString &versionToken) const
{
    // The key uses the caller's token, whereas codesignDate() uses the installed version's. The
    // getter finds the date only when both tokens are equal.
    const QString key = tokenKey("SD", path(), versionToken);
    if (hasCached(key)) return;
    const auto date = AppInfoServices::codesignDate(path(), info);
    // A missing or invalid date is not stored, so the reader is asked again on the next call.
    if (!date || date->typeId() != QMetaType::QDateTime || !date->toDateTime().isValid()) return;
    store(key, *date);
}

void AppInfo::ensureCachedCodesignSignature(const InfoDictionary &info, const QString &versionToken) const
{
    const QString key = tokenKey("SI", path(), versionToken);
    if (hasCached(key)) return;
    const auto signature = AppInfoServices::codesignSignature(path(), info);
    if (!signature) return;
    // An unsigned or unreadable result is stored as an empty text, so that hasCached finds an
    // entry and the reader is not run on each scan.
    store(key, signature->typeId() == QMetaType::QString ? signature->toString() : QStringLiteral(""));
}

QString AppInfo::getCachedOrQuicklyCalculateCodesignSignature(const QString &path, const QString &versionToken,
                                                              const InfoDictionary &info)
{
    // Shares the "SI" key with ensureCachedCodesignSignature, so a signature found by either one
    // serves the other.
    const QString key = tokenKey("SI", path, versionToken);
    const QString known = cachedText(key);
    if (!known.isNull()) return known;
    const auto signature = AppInfoServices::codesignSignatureViaBinarySearch(path, info);
    // A failed quick search leaves no entry behind, which lets the full filler still try its own
    // reader.
    if (!signature || signature->typeId() != QMetaType::QString) return QString();
    store(key, signature->toString());
    return signature->toString();
}

void AppInfo::ensureCachedExecutableArchitectures(const InfoDictionary &info, const QString &versionToken) const
{
    const QString p = path();
    const QString key = tokenKey("EA", p, versionToken);
    if (hasCached(key)) return;
    const auto bits = AppInfoServices::executableArchitectures(p, info);
    if (!bits || !bits->isValid()) return;   // no application bundle: the next scan tries again
    // Stored as qint64 for cachedByte, which cuts the value to 8 bits only on reading.
    store(key, qint64(bits->toLongLong()));
}

void AppInfo::ensureCachedMinimumOS(const InfoDictionary &info, const QString &versionToken) const
{
    const QString p = path();
    const QString key = tokenKey("MI", p, versionToken);
    if (hasCached(key)) return;
    const auto minimum = AppInfoServices::minimumOS(p, info);
    if (!minimum) return;
    const QString text = minimum->typeId() == QMetaType::QString ? minimum->toString() : QString();
    // "No minimum named" is kept as an empty text, so the executable is not examined again for the
    // same version.
    store(key, text.isNull() ? QStringLiteral("") : digitsAndPoints(text));
}

// --- Keys -------------------------------------------------------------------------

QString AppInfo::cacheKey(CacheKey key) const
{
    // The installed version's token, for the keys of facts that change with it.
    const auto token = [this] {
        // Called only by the cases that need it. Without an installed version the token is null
        // and appears as "(null)" in the key.
        const auto installed = installedVersion();
        return installed ? installed->versionTokenForCache() : QString();
    };
    // Three lifetimes meet here. Path-only keys outlive a version change, token keys lead to a
    // fresh entry for each version, and the two switches depend on the identifier alone, so all
    // copies of an application share them.
    switch (key) {
    case CacheKey::DisplayName: return QStringLiteral("DN|") + keyText(path());
    case CacheKey::IconData: return QStringLiteral("ID|") + keyText(path());
    case CacheKey::IconSource: return QStringLiteral("IS|") + keyText(path());
    case CacheKey::CodesignKind: return QStringLiteral("CS|") + keyText(path());
    case CacheKey::CodesignDate: return tokenKey("SD", path(), token());
    case CacheKey::CodesignSignature: return tokenKey("SI", path(), token());
    case CacheKey::ExecutableArchitectures: return tokenKey("EA", path(), token());
    case CacheKey::MinimumOS: return tokenKey("MI", path(), token());
    case CacheKey::AutoUpdate: return QStringLiteral("SAU|") + keyText(bundleIdentifier());
    case CacheKey::QuickUpdate: return QStringLiteral("SQU|") + keyText(bundleIdentifier());
    }
    return QString();
}

bool AppInfo::hasCachedNameKindAndArchitectures(const QString &versionToken) const
{
    // Must name the same keys as the three fillers, with the architectures under the caller's
    // token and not the installed version's.
    return hasCached(cacheKey(CacheKey::DisplayName)) && hasCached(cacheKey(CacheKey::CodesignKind))
           && hasCached(tokenKey("EA", path(), versionToken));
}

// --- Removers ---------------------------------------------------------------------

void AppInfo::deleteCachedDisplayName() const { store(cacheKey(CacheKey::DisplayName), QVariant()); }
void AppInfo::deleteCachedIconData() const
{
    // The source entry describes the picture behind the data, so both are cleared together;
    // otherwise it would vouch for data that is gone.
    store(cacheKey(CacheKey::IconData), QVariant());
    store(cacheKey(CacheKey::IconSource), QVariant());
}
void AppInfo::deleteCachedCodesignKind() const { store(cacheKey(CacheKey::CodesignKind), QVariant()); }
// Clears only the entry of the current path and installed version, as do the other removers with
// token keys below. Call it before the location or version is replaced, or the old entry stays.
void AppInfo::deleteCachedCodesignDate() const { store(cacheKey(CacheKey::CodesignDate), QVariant()); }
void AppInfo::deleteCachedCodesignSignature() const { store(cacheKey(CacheKey::CodesignSignature), QVariant()); }
void AppInfo::deleteCachedExecutableArchitectures() const
{
    store(cacheKey(CacheKey::ExecutableArchitectures), QVariant());
}
void AppInfo::deleteCachedMinimumOS() const { store(cacheKey(CacheKey::MinimumOS), QVariant()); }
