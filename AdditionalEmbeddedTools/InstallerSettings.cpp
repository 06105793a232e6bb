#include "AdditionalEmbeddedTools/InstallerSettings.h"

#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Shell/RegisteredSettings.h"

#include <QVariantMap>

namespace InstallerSettings {

namespace {

// The desktop program's registered defaults, worked out once.
const QVariantMap &desktopDefaults()
{
    static const QVariantMap defaults = RegisteredSettings::defaults();
    return defaults;
}

} // namespace

std::optional<qint64> wholeNumberOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: return qint64(value.toDouble());
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        qsizetype end = 0;
        if (end < text.size() && (text[end] == QLatin1Char('-') || text[end] == QLatin1Char('+'))) ++end;
        while (end < text.size() && text[end].isDigit()) ++end;
        bool ok = false;
        const qint64 number = text.left(end).toLongLong(&ok);
        return ok ? number : 0;
    }
    default: return std::nullopt;
    }
}

qint64 desktopSetting(const QString &key)
{
    if (const auto stored = wholeNumberOf(marlo::objectForKeyOfForeignApp(key, kDesktopDomain))) return *stored;
    return wholeNumberOf(desktopDefaults().value(key)).value_or(0);
}

} // namespace InstallerSettings
