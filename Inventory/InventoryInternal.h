// Small pieces shared by the inventory's own sources; not for use outside Inventory/.
#pragma once

#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Platform/Description.h"
#include "Platform/Paths.h"

#include <QString>
#include <QVariant>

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

// "~/..." in the home folder; an absolute Mac location below the Mac root.
inline QString home(const QString &tildePath) { return Platform::expandTilde(tildePath); }
inline QString mac(const QString &absolute) { return Platform::macPath(absolute); }

// A file's contents as text (detecting the encoding), or as UTF-8; null when unreadable.
inline QString readText(const QString &path) { return marlo::string(marlo::contents(path)); }
inline QString readUTF8(const QString &path)
{
    const QByteArray d = marlo::contents(path);
    return d.isNull() ? QString() : marlo::stringUTF8(d);
}

} // namespace InventoryInternal
