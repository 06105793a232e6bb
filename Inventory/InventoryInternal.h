// Small pieces shared by the inventory's own sources; not for use outside Inventory/.
#pragma once

#include "Engine/EngineGlobals.h"
#include "Marlolib/Marlolib/Format.h"
#include "Platform/Description.h"

#include <QString>
#include <QVariant>

// A failed internal check in the "%@ %@ %i %@ INFO: %@" form (function, file, line,
// condition, detail), reported to the engine.
#define INVENTORY_CHECK_FAILED(condText, info)                                                                   \
    _assert_logtoserver(makeString("%@ %@ %i %@ INFO: %@", __PRETTY_FUNCTION__, __FILE__, __LINE__, (condText), (info)))

namespace InventoryInternal {

inline const QString kBV = QStringLiteral("CFBundleVersion");
inline const QString kSVS = QStringLiteral("CFBundleShortVersionString");

// A text value as text, a number as its decimal text; anything else null.
inline QString textOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QString: return v.toString();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double: return Platform::describe(v);
    default: return {};
    }
}

} // namespace InventoryInternal
