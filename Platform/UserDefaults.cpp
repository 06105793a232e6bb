/*
 * Keeps one domain's settings in memory and mirrors them in a property-list file that other
 * processes may change as well. Reads take the lock, compare the file's stamp with the last one
 * seen and reload when it differs; changes go into m_values and m_pending and ask a background
 * thread to write them after a short delay. Each load lays the pending changes over the file's
 * values, and a save loads first, so both sides' changes survive. Methods ending in Locked expect
 * m_mutex to be held already. Errors found under the lock are queued and logged after its release.
 */
#include "Platform/UserDefaults.h"

#include "Platform/AtomicFile.h"
#include "Platform/Paths.h"
#include "Platform/PlatformLog.h"
#include "Platform/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

namespace Platform {

// A method's return value is copied before this object is destroyed, so returning a member by
// value still reads it under the lock. The mutex is not recursive: a method holding this scope
// must not call another that opens one.
class UserDefaults::LockedScope {
public:
    explicit LockedScope(const UserDefaults *store) : m_store(store) { m_store->m_mutex.lock(); }
    ~LockedScope()
    {
        const QStringList messages = m_store->takeDeferredLogLocked();
        m_store->m_mutex.unlock();
        for (const QString &message : messages) platformLog(3, message);
    }
    LockedScope(const LockedScope &) = delete;
    LockedScope &operator=(const LockedScope &) = delete;

private:
    const UserDefaults *m_store;
};

// Swapping empties the queue in the same step, so no message is logged twice when the saver thread
// and a caller both drain it.
QStringList UserDefaults::takeDeferredLogLocked() const
{
    QStringList messages;
    messages.swap(m_deferredLog);
    return messages;
}

QString UserDefaults::defaultPathForDomain(const QString &domain)
{
    return homeDirectory() + QStringLiteral("/Library/Preferences/") + domain + QStringLiteral(".plist");
}

UserDefaults::UserDefaults(const QString &domain)
    : UserDefaults(domain, defaultPathForDomain(domain))
{
}

UserDefaults::UserDefaults(const QString &domain, const QString &filePath)
    : m_domain(domain), m_path(filePath), m_nativePath(QFile::encodeName(filePath))
{
    removeStaleTemporaryFiles(m_path);
    // The saver thread starts with the first change to save: a program that only
    // reads its settings (the command-line client) starts none.
}

UserDefaults::~UserDefaults() { stopSaving(); }

// Can be called again, as the destructor does: the thread is then no longer joinable and
// synchronize() has nothing to do unless changes are pending.
void UserDefaults::stopSaving()
{
    {
        LockedScope lock(this);
        // Set under the lock so that the saver cannot check its condition, miss the flag and then
        // sleep through the notification.
        m_stopSaver = true;
    }
    m_saverCv.notify_all();
    // The join must happen without the lock, because the saver needs the mutex to wake up and
    // return. Changes it left unwritten are saved by the synchronize() that follows.
    if (m_saver.joinable()) m_saver.join();
    synchronize();
}

UserDefaults::Stamp UserDefaults::currentStamp() const { return fileStampOf(m_nativePath); }

// Leaves disk empty of any map when the file's values are unknown, which is different from holding
// an empty map: the first blocks writing through m_holdWrites, the second lets the next save
// create or replace the file.
void UserDefaults::loadFromDiskLocked() const
{
    // Taken before the read: if the file changes while it is being read, its later stamp differs
    // from this one and the next access loads it again.
    const Stamp stamp = currentStamp();
    // The file's values, when they are known; without them the file must stay.
    std::optional<QVariantMap> disk;
    if (!stamp.exists || stamp.size == 0) {
        disk = QVariantMap();
    } else {
        int errorNumber = 0;
        const std::optional<QByteArray> bytes = readWholeFile(m_path, &errorNumber);
        if (!bytes && errorNumber == ENOENT) {
            disk = QVariantMap();   // removed meanwhile
        } else if (!bytes) {
            // The same unchanged file is reported once; a new stamp makes it worth reporting
            // again.
            if (!(stamp == m_unreadableStamp))
                noteLocked(QStringLiteral("Error: the settings file %1 cannot be read (%2); it is left as it is, and changes "
                                          "are kept in memory until it can be read again")
                               .arg(m_path, errorText(errorNumber)));
            m_unreadableStamp = stamp;
        } else {
            QString error;
            const QVariant v = plistFromData(*bytes, &error);
            if (v.typeId() == QMetaType::QVariantMap) {
                disk = v.toMap();
            } else if (stamp == m_quarantinedStamp) {
                disk = QVariantMap();   // reported and copied aside before
            } else if (stamp == m_unreadableStamp) {
                // reported before, when no copy could be kept: it stays
            } else {
                // Keep the damaged file for the user, then carry on from the registered
                // defaults; the next save writes a fresh file in its place. Without a
                // copy the file stays until one can be made.
                const QString aside = m_path + QStringLiteral(".damaged-")
                    + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
                const bool copied = writeFileAtomically(aside, *bytes, 0600) == 0;
                noteLocked(QStringLiteral("Error: the settings file %1 could not be read (%2); %3")
                               .arg(m_path, error.isEmpty() ? QStringLiteral("not a dictionary") : error,
                                    copied ? QStringLiteral("a copy was kept at ") + aside
                                                 + QStringLiteral(", starting from the default settings")
                                           : QStringLiteral("no copy could be kept, so it is left as it is")));
                if (copied) {
                    disk = QVariantMap();
                    // The damaged file itself is still in place until the next save, so later
                    // loads meet it again. This stamp lets them treat it as empty without making
                    // another copy.
                    m_quarantinedStamp = stamp;
                } else {
                    m_unreadableStamp = stamp;
                }
            }
        }
    }
    m_holdWrites = !disk.has_value();
    // Without the file's values the store goes on with those it holds.
    QVariantMap values = disk ? *disk : m_values;
    // Pending local changes win over what is on disk.
    for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it) {
        if (it.value().has_value()) values.insert(it.key(), *it.value());
        else values.remove(it.key());
    }
    m_values = values;
    // Recorded even when the file could not be read, so reads do not retry until the stamp
    // changes. A save with pending changes does retry, since it loads without comparing stamps.
    m_stamp = stamp;
    m_loaded = true;
}

void UserDefaults::refreshLocked() const
{
    if (!m_loaded) {
        loadFromDiskLocked();
        return;
    }
    if (!(currentStamp() == m_stamp)) loadFromDiskLocked();
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    LockedScope lock(this);
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it)
        m_registered.insert(it.key(), normalizedPlistValue(it.value()));
}

QVariantMap UserDefaults::registeredDefaults() const
{
    LockedScope lock(this);
    return m_registered;
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    LockedScope lock(this);
    refreshLocked();
    auto it = m_values.constFind(key);
    if (it != m_values.constEnd()) return it.value();
    return m_registered.value(key);
}

QVariant UserDefaults::userObjectForKey(const QString &key) const
{
    LockedScope lock(this);
    refreshLocked();
    return m_values.value(key);
}

void UserDefaults::setObject(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        // Must come before the lock is taken, since removeObject() locks for itself. The error
        // below is logged directly for the same reason.
        removeObject(key);
        return;
    }
    const QVariant v = normalizedPlistValue(value);
    if (!isPlistValue(v)) {
        platformLog(3, QStringLiteral("Error: attempt to store a value that is no property-list value under the settings key %1").arg(key));
        return;
    }
    // No look at the file: the next read or save merges its values with the
    // pending changes, which win.
    LockedScope lock(this);
    m_values.insert(key, v);
    m_pending.insert(key, v);
    scheduleSaveLocked();
}

void UserDefaults::removeObject(const QString &key)
{
    LockedScope lock(this);
    m_values.remove(key);
    // The empty optional marks a removal. Merely dropping the entry would bring the file's value
    // back at the next load.
    m_pending.insert(key, std::nullopt);
    scheduleSaveLocked();
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    LockedScope lock(this);
    refreshLocked();
    QVariantMap out = m_registered;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) out.insert(it.key(), it.value());
    return out;
}

QVariantMap UserDefaults::persistentDomain() const
{
    LockedScope lock(this);
    refreshLocked();
    return m_values;
}

// On failure the changes stay in m_pending, so a later save tries them again together with newer
// ones.
bool UserDefaults::saveLocked()
{
    if (m_pending.isEmpty()) return true;
    // Merge with whatever another process wrote since we last looked.
    loadFromDiskLocked();
    if (m_holdWrites) return false;   // said when the file was read
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QString error;
    if (!plistToFile(m_values, m_path, PlistFormat::Binary, &error)) {
        if (!m_reportedWriteFailure)
            noteLocked(QStringLiteral("Error: could not write the settings file %1: %2").arg(m_path, error));
        m_reportedWriteFailure = true;
        return false;
    }
    m_reportedWriteFailure = false;
    m_pending.clear();
    // Takes over the stamp of the file just written, so the next read does not load our own
    // output.
    m_stamp = currentStamp();
    return true;
}

bool UserDefaults::synchronize()
{
    LockedScope lock(this);
    // Withdraws the saver's request: if it is waiting out its delay, it finds nothing to do
    // afterwards.
    m_saveRequested = false;
    return saveLocked();
}

void UserDefaults::setSaveDelayMilliseconds(int ms)
{
    LockedScope lock(this);
    m_saveDelayMs = ms;
}

void UserDefaults::scheduleSaveLocked()
{
    // The new thread begins by locking m_mutex, so it waits until the caller has finished its
    // change. After stopSaving() no thread is started again.
    if (!m_saver.joinable() && !m_stopSaver) m_saver = std::thread([this] { saverLoop(); });
    // Later changes join the request already open and do not extend its delay: with 100 ms,
    // changes at 0, 40 and 90 ms lead to one write at about 100 ms.
    if (!m_saveRequested) {
        m_saveRequested = true;
        m_saverCv.notify_all();
    }
}

void UserDefaults::saverLoop()
{
    // A plain unique_lock, because the condition variable has to release it while waiting; the
    // queued messages are therefore logged by hand below.
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_saverCv.wait(lock, [this] { return m_saveRequested || m_stopSaver; });
        if (m_stopSaver) return;
        // Let a burst of changes settle before writing once.
        m_saverCv.wait_for(lock, std::chrono::milliseconds(m_saveDelayMs), [this] { return m_stopSaver; });
        if (m_saveRequested) {
            m_saveRequested = false;
            saveLocked();
            const QStringList messages = takeDeferredLogLocked();
            if (!messages.isEmpty()) {
                lock.unlock();
                for (const QString &message : messages) platformLog(3, message);
                // A change made while the lock was released for logging is not lost, because the
                // wait at the top of the loop tests m_saveRequested before it sleeps.
                lock.lock();
            }
        }
        if (m_stopSaver) return;
    }
}

} // namespace Platform
