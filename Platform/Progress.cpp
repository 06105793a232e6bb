/*
 * Keeps the state of a piece of work behind one mutex. Getters copy values out under the lock, and
 * every setter passes its edit to change(), which applies it, takes a snapshot and then emits both
 * signals.
 */
#include "Platform/Progress.h"

namespace Platform {

Progress::Progress(qint64 totalUnitCount, QObject *parent) : QObject(parent), m_total(totalUnitCount) {}

qint64 Progress::totalUnitCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_total;
}

void Progress::setTotalUnitCount(qint64 count)
{
    change([&] { m_total = count; });
}

qint64 Progress::completedUnitCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_completed;
}

void Progress::setCompletedUnitCount(qint64 count)
{
    // The count is not held to the total: 150 of 100 gives a fraction of 1.5.
    change([&] { m_completed = count; });
}

double Progress::fractionCompleted() const
{
    QMutexLocker lock(&m_mutex);
    // Also keeps a total of 0 from dividing by zero. 30 of 120 gives 0.25.
    if (m_total <= 0) return 0.0;
    return double(m_completed) / double(m_total);
}

bool Progress::isIndeterminate() const
{
    QMutexLocker lock(&m_mutex);
    // A total of 0 is not indeterminate, although its fraction is 0 too.
    return m_total < 0;
}

QString Progress::localizedDescription() const
{
    QMutexLocker lock(&m_mutex);
    return m_description;
}

void Progress::setLocalizedDescription(const QString &text)
{
    change([&] { m_description = text; });
}

QVariantMap Progress::userInfo() const
{
    QMutexLocker lock(&m_mutex);
    return m_userInfo;
}

void Progress::setUserInfoObject(const QVariant &value, const QString &key)
{
    change([&] {
        if (value.isValid()) m_userInfo.insert(key, value);
        else m_userInfo.remove(key);
    });
}

void Progress::setUserInfoObjects(const QVariantMap &values)
{
    // One edit for the whole loop, so views hear of it once. Keys missing from values keep their
    // entries.
    change([&] {
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            if (it.value().isValid()) m_userInfo.insert(it.key(), it.value());
            else m_userInfo.remove(it.key());
        }
    });
}

ProgressValues Progress::values() const
{
    // A single lock makes the fields belong to the same moment, which separate getter calls cannot
    // promise.
    QMutexLocker lock(&m_mutex);
    ProgressValues v;
    v.total = m_total;
    v.completed = m_completed;
    v.localizedDescription = m_description;
    v.userInfo = m_userInfo;
    v.cancellable = m_cancellable;
    return v;
}

QString Progress::kind() const
{
    QMutexLocker lock(&m_mutex);
    return m_kind;
}

void Progress::setKind(const QString &kind)
{
    // The kind is not part of ProgressValues, so receivers of changedTo() have to ask kind() for
    // it.
    change([&] { m_kind = kind; });
}

QString Progress::fileOperationKind() const
{
    QMutexLocker lock(&m_mutex);
    return m_fileOperationKind;
}

void Progress::setFileOperationKind(const QString &kind)
{
    change([&] { m_fileOperationKind = kind; });
}

bool Progress::isCancellable() const
{
    QMutexLocker lock(&m_mutex);
    return m_cancellable;
}

void Progress::setCancellable(bool cancellable)
{
    change([&] { m_cancellable = cancellable; });
}

// The edit must touch the members directly: the mutex is not recursive, so calling a getter or
// setter from it would deadlock.
void Progress::change(const std::function<void()> &edit)
{
    ProgressValues after;
    {
        QMutexLocker lock(&m_mutex);
        edit();
        after.total = m_total;
        after.completed = m_completed;
        after.localizedDescription = m_description;
        after.userInfo = m_userInfo;
        after.cancellable = m_cancellable;
    }
    // Emitted after the lock is gone, so that a directly connected slot can call the getters.
    // Nothing compares old and new values; setting the same value is announced too.
    emit changed();
    emit changedTo(after);
}

} // namespace Platform
