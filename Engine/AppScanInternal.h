// Small value rules the two halves of the per-application scan share.
#pragma once

#include "Inventory/ConfigFileInventoryLookup.h"

#include <QString>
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

} // namespace AppScanInternal
