// A value that is read and replaced as a whole, safe to read on one thread while
// another replaces it. The records of the data model keep each property in one.
#pragma once

#include <QMutex>
#include <QMutexLocker>

#include <utility>

template <typename T>
class AtomicField {
public:
    AtomicField() = default;
    explicit AtomicField(T value) : m_value(std::move(value)) {}
    AtomicField(const AtomicField &) = delete;
    AtomicField &operator=(const AtomicField &) = delete;

    T get() const
    {
        QMutexLocker locker(&m_mutex);
        return m_value;
    }
    void set(T value)
    {
        QMutexLocker locker(&m_mutex);
        std::swap(m_value, value);
        // The old value is released after the lock.
        locker.unlock();
    }
    // Sets the value without locking: only for an object that no other thread can
    // reach yet (one being made), which is then handed over by the usual means.
    void setUnshared(T value) { m_value = std::move(value); }

private:
    mutable QMutex m_mutex;
    T m_value{};
};
