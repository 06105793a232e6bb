// One process-wide dictionary of small facts that outlives the process.
//
// It is read from "persistentCache.dict" in the application's support folder on
// first use and written back when a caller asks for it (save). Keys are texts;
// values are restricted to five kinds: numbers (integers, reals, booleans), texts,
// bytes, dates and dictionaries whose values obey the same rule. A value of any
// other kind (a list, for instance) is refused when it is written, so that one
// bad value can never make the whole file unreadable; store lists as
// dictionaries or joined texts.
//
// The file is a binary property list whose root is the dictionary (its keys in
// sorted order), replaced atomically on a save. A save when nothing changed since
// the file was read or last written, and the file is still the one that was,
// writes nothing. A file that cannot be decoded costs only the cached values: the
// cache starts empty and the next save replaces it.
//
// The entries are hashed by key: lookups are frequent (several per application
// and scan) and the keys are long texts with long common beginnings. Walks
// (allKeys, enumerateKeysAndObjectsUsingBlock) go in the keys' sorted order.
//
// Every operation may come from any thread. One non-recursive lock guards every
// access; save keeps it while encoding and writing.
#pragma once

#include "Platform/AtomicFile.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <mutex>

struct QZPersistentCacheError {
    // The platform's file error codes: 4 no such file or folder, 513 no permission,
    // 640 out of space, 512 any other write error; 2048 a value that cannot be encoded.
    qint64 code = 0;
    // The system's error number behind it (errno), 0 when none.
    qint64 underlyingCode = 0;
    QString description;
};

class QZPersistentCache {
public:
    using Storage = QHash<QString, QVariant>;

    static QZPersistentCache *sharedCache();

    // Loads "persistentCache.dict" of the support folder.
    QZPersistentCache();
    // Loads the given file (tests, tools).
    explicit QZPersistentCache(const QString &filePath);

    QZPersistentCache(const QZPersistentCache &) = delete;
    QZPersistentCache &operator=(const QZPersistentCache &) = delete;

    QString filePath() const { return m_filePath; }

    // The value for the key; an invalid QVariant when there is none.
    QVariant objectForKeyedSubscript(const QString &key);
    QVariant operator[](const QString &key) { return objectForKeyedSubscript(key); }
    // Stores the value; an invalid QVariant removes the key. A value outside the
    // five kinds is not stored and reported as a failed check.
    void setObjectForKeyedSubscript(const QVariant &value, const QString &key);

    // Walks every entry under the lock; the block must not use the cache again.
    // Setting *stop to true ends the walk.
    void enumerateKeysAndObjectsUsingBlock(const std::function<void(const QString &key, const QVariant &value, bool *stop)> &block);
    // The keys at this moment, sorted, for a walk that runs without the lock.
    QStringList allKeys();

    // Empties the dictionary; the file keeps its content until the next save.
    void clear();

    // Writes the file; false with the reason in *error on failure. True without
    // writing when the file already holds the dictionary.
    bool save(QZPersistentCacheError *error = nullptr);

    // Direct access to the fields, without the lock. What is changed through the
    // reference cannot be followed: once it was handed out, every save writes.
    Storage &cache()
    {
        m_handedOut = true;
        return m_cache;
    }
    void setCache(const QVariantMap &cache);
    std::mutex &lock() { return m_lock; }

    // Whether the value is one of the five kinds the cache keeps.
    static bool isCacheableValue(const QVariant &value);

private:
    void load();
    static Storage storageOf(const QVariantMap &map);
    // The dictionary in the keys' order, as the file holds it.
    QVariantMap sortedLocked() const;

    QString m_filePath;
    Storage m_cache;
    std::mutex m_lock;
    // Under the lock: whether the dictionary may differ from the file, and the
    // file's stamp when it does not.
    bool m_changed = true;
    Platform::FileStamp m_fileStamp;   // the file as last read or written
    std::atomic<bool> m_handedOut{false};
};
