// Small value rules the two halves of the per-application scan share.
#pragma once

#include "Inventory/ConfigFileInventoryLookup.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QVariant>

#include <optional>

namespace AppScanInternal {

// A text value, or null for anything else.
inline QString textOf(const QVariant &v) { return v.typeId() == QMetaType::QString ? v.toString() : QString(); }

// An entry value as an integer; nothing when absent.
inline std::optional<int> integerOf(const QVariant &v) { return ConfigFileInventoryLookup::integerOfEntryValue(v); }

// A switch of the configuration entry that is on: present, and not a zero
// number, false or an empty text.
inline bool isSet(const QVariant &v)
{
    if (!v.isValid() || v.isNull()) return false;
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::QString: return !v.toString().isEmpty();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double: return v.toDouble() != 0;
    default: return true;
    }
}

inline bool isNonZero(const QVariant &v)
{
    const std::optional<int> n = integerOf(v);
    return n && *n != 0;
}

// A day of the product server ("yyyy-MM-dd") or of a cask ("yyyy.MM.dd") as its
// midnight in UTC; invalid when the text does not read.
inline QDateTime dayInUTC(const QString &text, const QString &format)
{
    if (text.size() != format.size()) return {};
    const QDate day = QDate::fromString(text, format);
    return day.isValid() ? QDateTime(day, QTime(0, 0), QTimeZone::utc()) : QDateTime();
}

} // namespace AppScanInternal
