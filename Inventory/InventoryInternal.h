// Small pieces shared by the inventory's own sources; not for use outside Inventory/.
#pragma once

#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Platform/Description.h"
#include "Platform/Paths.h"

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

// Shorthands for the fix-up rules' locations: "~/..." in the home folder, an
// absolute Mac location below the Mac root.
inline QString home(const QString &tildePath) { return Platform::expandTilde(tildePath); }
inline QString mac(const QString &absolute) { return Platform::macPath(absolute); }

// A file's contents as text (detecting the encoding), or as UTF-8; null when unreadable.
inline QString readText(const QString &path) { return marlo::string(marlo::contents(path)); }
inline QString readUTF8(const QString &path)
{
    const QByteArray d = marlo::contents(path);
    return d.isNull() ? QString() : marlo::stringUTF8(d);
}

// The text between the first `marker` and the next `end` after it; null when either is missing.
inline QString textBetween(const QString &text, const QString &marker, const QString &end)
{
    const qsizetype at = text.indexOf(marker);
    if (at < 0) return {};
    const qsizetype from = at + marker.size();
    const qsizetype stop = text.indexOf(end, from);
    if (stop < 0) return {};
    return text.mid(from, stop - from);
}

} // namespace InventoryInternal
