// A typed settings store for one domain.
//
// Registered defaults live in memory only. The user's values live in the domain's
// property list "~/Library/Preferences/<domain>.plist" (binary form). Changes are
// written atomically shortly after they are made (or at once by synchronize()) and
// merged with what other processes wrote meanwhile; a file changed by another
// process (or whose permissions changed) is re-read on the next access.
//
// A file that exists but cannot be read is never replaced: the store goes on with
// the values it holds in memory, says so once, keeps changes pending and writes
// them once the file can be read again (or is gone). A damaged file is copied
// aside before anything replaces it.
#pragma once

#include "Platform/AtomicFile.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace Platform {

class UserDefaults {
public:
    // domain: the bundle identifier (or the executable's name for a plain tool).
    explicit UserDefaults(const QString &domain);
    // Uses an explicit file instead of the domain's default location.
    UserDefaults(const QString &domain, const QString &filePath);
    ~UserDefaults();

    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    QString domain() const { return m_domain; }
    QString filePath() const { return m_path; }

    static QString defaultPathForDomain(const QString &domain);

    void registerDefaults(const QVariantMap &defaults);
    QVariantMap registeredDefaults() const;

    // The user's value, else the registered one, else an invalid QVariant.
    QVariant objectForKey(const QString &key) const;
    // The user's value only.
    QVariant userObjectForKey(const QString &key) const;

    // Stores a property-list value; an invalid QVariant removes the user's value.
    void setObject(const QString &key, const QVariant &value);
    void removeObject(const QString &key);

    // Registered values overlaid with the user's values.
    QVariantMap dictionaryRepresentation() const;
    // The user's values only, as they would be written.
    QVariantMap persistentDomain() const;

    // Writes pending changes now. False when the write failed or the file that is
    // there cannot be read (the changes then stay pending).
    bool synchronize();

    // Writes pending changes and ends the thread that writes them after a change;
    // from then on changes are written by synchronize() and when the store goes.
    // For the process's end.
    void stopSaving();

    // Delay between a change and its write (default 100 ms).
    void setSaveDelayMilliseconds(int ms);

private:
    using Stamp = FileStamp;

    // Holds m_mutex; once released, logs what was noted meanwhile. Logging may
    // write to this very store, so it never happens under the lock.
    class LockedScope;
    void noteLocked(const QString &message) const { m_deferredLog << message; }
    QStringList takeDeferredLogLocked() const;

    Stamp currentStamp() const;
    void refreshLocked() const;
    void loadFromDiskLocked() const;
    bool saveLocked();
    void scheduleSaveLocked();
    void saverLoop();

    QString m_domain;
    QString m_path;
    QByteArray m_nativePath;
    mutable std::mutex m_mutex;
    QVariantMap m_registered;
    mutable QVariantMap m_values;   // on-disk values with pending changes applied
    QHash<QString, std::optional<QVariant>> m_pending;
    mutable Stamp m_stamp;
    mutable bool m_loaded = false;
    mutable Stamp m_quarantinedStamp;     // the damaged file last reported
    mutable Stamp m_unreadableStamp;      // the unreadable file last reported
    mutable bool m_holdWrites = false;    // the file's values are unknown: it must not be replaced
    mutable QStringList m_deferredLog;    // error messages waiting for the lock's release
    bool m_reportedWriteFailure = false;  // a failing write is logged once until one succeeds

    int m_saveDelayMs = 100;
    bool m_saveRequested = false;
    bool m_stopSaver = false;
    std::condition_variable m_saverCv;
    std::thread m_saver;
};

} // namespace Platform
