/*
 * Keeps a dictionary in memory and mirrors it in a binary property list. Both constructors fill
 * m_cache through load, which also records the file's stamp; lookups and changes then work on the
 * hash under m_lock, and save writes it back. m_changed, m_handedOut and m_fileStamp together
 * decide whether a save has to write, so code that alters m_cache must also set m_changed. Values
 * are checked by isCacheableValue on loading, on setting and again on saving.
 */
#include "Marlolib/Mac/QZPersistentCache.h"

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/AtomicFile.h"
#include "Platform/BinaryPropertyList.h"
#include "Platform/FileManager.h"
#include "Platform/PropertyList.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

using namespace marlo;

namespace {

// Error codes that save reports or compares with the result of Platform::fileWriteErrorCode;
// kSystemFileTableFull is compared with the raw errno instead.
constexpr qint64 kNoSuchFile = 4;
constexpr qint64 kWriteNoPermission = 513;
constexpr qint64 kWriteOutOfSpace = 640;
constexpr qint64 kCodingInvalidValue = 2048;
constexpr qint64 kSystemFileTableFull = ENFILE;   // 23

// The same value of the same kind: a number written as another kind (a boolean
// over the integer 1) is a change, as the file would show it.
bool sameValue(const QVariant &a, const QVariant &b)
{
    // QVariant's own comparison converts between numeric kinds, so true would equal 1; comparing
    // the type first makes storing true over 1 count as a change.
    if (a.typeId() != b.typeId()) return false;
    if (a.typeId() != QMetaType::QVariantMap) return a == b;
    const QVariantMap x = a.toMap(), y = b.toMap();
    if (x.size() != y.size()) return false;
    // QVariantMap iterates in key order, so equal maps match pair by pair. The size check above
    // keeps j from running past its end.
    for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j)
        if (i.key() != j.key() || !sameValue(i.value(), j.value())) return false;
    return true;
}

} // namespace

bool QZPersistentCache::isCacheableValue(const QVariant &value)
{
    // Integers pass only as LongLong: a QVariant holding a plain int is refused, so values need
    // normalizing before they are checked. An invalid QVariant falls to the default and is refused
    // too.
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
    case QMetaType::QByteArray:
        return true;
    case QMetaType::QDateTime:
        return value.toDateTime().isValid();
    case QMetaType::QVariantMap: {
        // Nested dictionaries are checked to their full depth, and one refused value refuses the
        // whole map; an empty map passes.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (!isCacheableValue(it.value())) return false;
        return true;
    }
    default:
        return false;
    }
}

QZPersistentCache *QZPersistentCache::sharedCache()
{
    // Created once, on the first call, even when threads race for it, and never deleted, so the
    // pointer stays valid until the process ends.
    static QZPersistentCache *instance = new QZPersistentCache();
    return instance;
}

// The path is fixed here for the life of the object. If xq is still null, it is empty and load
// leaves the cache empty.
QZPersistentCache::QZPersistentCache()
    : m_filePath(xq ? xq->suppDir() + QStringLiteral("/persistentCache.dict") : QString())
{
    load();
}

QZPersistentCache::QZPersistentCache(const QString &filePath) : m_filePath(filePath) { load(); }

// Takes no lock because only the constructors call it. m_changed starts as true and is cleared
// only after a successful read, so each early return leaves the next save due to write.
void QZPersistentCache::load()
{
    if (m_filePath.isEmpty()) return;
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) return;   // no file yet: an empty cache, nothing to report
    // Taken before reading: a file replaced meanwhile is written again by the next save.
    const Platform::FileStamp stamp = Platform::fileStampOf(QFile::encodeName(m_filePath));
    const QByteArray data = file.readAll();
    const QVariant root = Platform::plistFromData(data);
    if (root.typeId() == QMetaType::QVariantMap && isCacheableValue(root)) {
        m_cache = storageOf(root.toMap());
        // Without a usable stamp there is nothing to compare the file with later, so the
        // dictionary counts as changed.
        m_changed = !stamp.exists;
        m_fileStamp = stamp;
        return;
    }
    xq_log_level(3, "Error: QZPersistentCache cannot read file at path %@", m_filePath);
}

QZPersistentCache::Storage QZPersistentCache::storageOf(const QVariantMap &map)
{
    Storage storage;
    storage.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it) storage.insert(it.key(), it.value());
    return storage;
}

void QZPersistentCache::setCache(const QVariantMap &cache)
{
    // The hash is built before locking to keep the lock short. Values are not checked here, so a
    // list gets in and is noticed only by save.
    Storage storage = storageOf(cache);
    std::lock_guard<std::mutex> guard(m_lock);
    m_cache = std::move(storage);
    m_changed = true;
}

// The caller must already hold m_lock; locking here would deadlock, since the mutex is not
// recursive.
QVariantMap QZPersistentCache::sortedLocked() const
{
    QVariantMap map;
    for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it) map.insert(it.key(), it.value());
    return map;
}

QVariant QZPersistentCache::objectForKeyedSubscript(const QString &key)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cache.value(key);
}

void QZPersistentCache::setObjectForKeyedSubscript(const QVariant &value, const QString &key)
{
    if (!value.isValid()) {
        std::lock_guard<std::mutex> guard(m_lock);
        // Removing an absent key leaves m_changed alone and so causes no write.
        if (m_cache.remove(key)) m_changed = true;
        return;
    }
    // Normalizing and checking touch only local values, so they run before the lock is taken.
    const QVariant normalized = Platform::normalizedPlistValue(value);
    const bool cacheable = isCacheableValue(normalized);
    XQ_ASSERT_DETAIL(cacheable, makeString("value of kind %@ for key %@ cannot be cached",
                                           QString::fromLatin1(value.typeName()), key));
    // A refused value leaves an earlier entry under the same key in place.
    if (!cacheable) return;
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_cache.find(key);
    if (found == m_cache.end()) {
        m_cache.insert(key, normalized);
        m_changed = true;
    } else {
        // The comparison can walk nested maps, so it is skipped once a change is already noted.
        // Storing 5 over 5 keeps m_changed false.
        if (!m_changed && !sameValue(*found, normalized)) m_changed = true;
        *found = normalized;
    }
}

void QZPersistentCache::enumerateKeysAndObjectsUsingBlock(
    const std::function<void(const QString &, const QVariant &, bool *)> &block)
{
    if (!block) return;
    std::lock_guard<std::mutex> guard(m_lock);
    // The block sees a sorted copy, and stop is tested before each entry, so setting it ends the
    // walk before the next one.
    const QVariantMap sorted = sortedLocked();
    bool stop = false;
    for (auto it = sorted.cbegin(); it != sorted.cend() && !stop; ++it) block(it.key(), it.value(), &stop);
}

QStringList QZPersistentCache::allKeys()
{
    QStringList keys;
    {
        // The lock covers only the copying of the keys; sorting works on the local list.
        std::lock_guard<std::mutex> guard(m_lock);
        keys = m_cache.keys();
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

void QZPersistentCache::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_cache = Storage();
    m_changed = true;
}

bool QZPersistentCache::save(QZPersistentCacheError *error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Nothing changed since the file was read or written, and it is still that file.
    if (!m_changed && !m_handedOut && Platform::fileStampOf(QFile::encodeName(m_filePath)) == m_fileStamp) return true;

    QString encodeError;
    // The bytes go into the file as they are made: a cache of many icons is not
    // held a second time as its file's bytes.
    Platform::AtomicFileWriter file(m_filePath, 0600);   // only the user reads the cache
    // Both encoders below send their bytes through this function into the same writer.
    const auto write = [&file](QByteArrayView piece) { return file.write(piece); };
    bool encoded = false;
    // The entries in the file's order, by reference: the dictionary is not copied.
    Platform::PlistEntryRefs entries;
    // The entries point into m_cache, so the hash must not change until encoding is done; holding
    // m_lock ensures that for the methods that take it.
    entries.reserve(std::size_t(m_cache.size()));
    bool cacheable = true;
    // Every value is checked again because setCache and the reference from cache() bypass the
    // setter's check.
    for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it) {
        entries.emplace_back(&it.key(), &it.value());
        cacheable = cacheable && isCacheableValue(it.value());
    }
    // Sorts by the same QString order that QVariantMap uses, so both encoding paths list the keys
    // alike.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return *a.first < *b.first; });
    if (!cacheable) {
        encodeError = QStringLiteral("the cache holds a value that cannot be encoded");
    } else if (Platform::writeBinaryPlistDictionary(entries, write).has_value()) {
        encoded = true;   // a failed write shows at the commit
    } else {
        // What the direct writer leaves to libplist: written whole.
        Platform::withPlistBytes(sortedLocked(), Platform::PlistFormat::Binary, [&](const QByteArray &data) {
            encoded = !data.isEmpty();
            if (encoded) write(data);
        }, &encodeError);
    }
    // An encoding failure returns before commit is reached and leaves m_changed as it was.
    if (!encoded) {
        if (encodeError.isEmpty()) encodeError = QStringLiteral("encoding gave no data");
        xq_log_level(3, "Error: QZPersistentCache cannot encode cach with error %@", encodeError);
        XQ_ASSERT_DETAIL(encoded, encodeError);
        if (error) *error = QZPersistentCacheError{kCodingInvalidValue, 0, encodeError};
        return false;
    }
    const int err = file.commit();
    if (err == 0) {
        // The stamp is taken anew after the commit, so the next save compares against the file
        // just written. If it cannot be found, m_changed stays true and that save writes again.
        m_fileStamp = Platform::fileStampOf(QFile::encodeName(m_filePath));
        m_changed = !m_fileStamp.exists;
        return true;
    }

    const qint64 code = Platform::fileWriteErrorCode(err);
    const QString description = QStringLiteral("The file \"%1\" could not be saved: %2")
                                    .arg(QFileInfo(m_filePath).fileName(), Platform::errorText(err));
    xq_log_level(3, "Error: QZPersistentCache cannot write file %@ with error %@", m_filePath, description);
    // A full disk, missing rights, a missing folder or a full file table can arise on any machine,
    // so they pass the check; other errors fail it. Either way the caller gets the error, and
    // m_changed and m_fileStamp stay untouched for a later attempt.
    const bool expected = code == kWriteOutOfSpace || code == kWriteNoPermission || code == kNoSuchFile
                          || err == kSystemFileTableFull;
    XQ_ASSERT_DETAIL(expected, description);
    if (error) *error = QZPersistentCacheError{code, err, description};
    return false;
}
