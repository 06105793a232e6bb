/*
 * Reads and writes typed settings through one shared store, held in the global userDefaults. The
 * typed readers all fetch through defaultObject and then decide by the type of the stored value,
 * so a number, a flag and a numeric text can each answer defaultInt. The writers go the other way,
 * turning their value into a QVariant and handing it to setDefaultObject. Without a store, or with
 * an empty key, reads give an invalid value and writes do nothing.
 */
#include "Marlolib/Marlolib/Defaults.h"

#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"

#include <QLocale>

namespace marlo {

namespace {

Platform::UserDefaults *store()
{
    return userDefaults;
}

// Leading integer of a text the way a settings reader takes it: optional blanks,
// sign, digits. Anything else is not an integer.
bool textToInt(const QString &text, qint64 *out)
{
    // toLongLong takes the whole trimmed text or fails: " 42 " gives 42, while "12.5" fails and
    // leaves *out untouched.
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (ok) *out = v;
    return ok;
}

} // namespace

QVariant defaultObject(const QString &key)
{
    if (key.isEmpty() || !store()) return {};
    return store()->objectForKey(key);
}

qint64 defaultInt(const QString &key)
{
    const QVariant v = defaultObject(key);
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? 1 : 0;
    case QMetaType::LongLong: return v.toLongLong();
    case QMetaType::Double: return Platform::integerFromReal(v.toDouble());
    case QMetaType::QString: {
        qint64 i = 0;
        // The integer reading comes first because a double holds whole numbers exactly only up to
        // 2^53; 9007199254740993 would lose its last digit. "12.5" falls through to the
        // real-number path below.
        if (textToInt(v.toString(), &i)) return i;
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? Platform::integerFromReal(d) : 0;
    }
    default: return 0;
    }
}

float defaultFloat(const QString &key)
{
    const QVariant v = defaultObject(key);
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? 1.0f : 0.0f;
    case QMetaType::LongLong: return float(v.toLongLong());
    case QMetaType::Double: return float(v.toDouble());
    case QMetaType::QString: {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? float(d) : 0.0f;
    }
    default: return 0.0f;
    }
}

QString defaultString(const QString &key)
{
    const QVariant v = defaultObject(key);
    switch (v.typeId()) {
    case QMetaType::QString: return v.toString();
    case QMetaType::LongLong: return QString::number(v.toLongLong());
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // The shortest digits that read back as the same double. A float setting of 0.1 was widened on
    // writing, so it appears here as 0.10000000149011612.
    case QMetaType::Double: return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    default: return {};
    }
}

QVariantList defaultArray(const QString &key)
{
    const QVariant v = defaultObject(key);
    return v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

QVariantMap defaultDict(const QString &key)
{
    const QVariant v = defaultObject(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

bool defaultHasArray(const QString &key)
{
    return defaultObject(key).typeId() == QMetaType::QVariantList;
}

bool defaultHasDict(const QString &key)
{
    return defaultObject(key).typeId() == QMetaType::QVariantMap;
}

// The stored type tells two forms apart: a text is a local file path, bytes are an encoded URL as
// setDefaultURL writes it.
QUrl defaultURL(const QString &key)
{
    const QVariant v = defaultObject(key);
    switch (v.typeId()) {
    case QMetaType::QString: return QUrl::fromLocalFile(v.toString());
    case QMetaType::QByteArray: return QUrl::fromEncoded(v.toByteArray());
    default: return {};
    }
}

void setDefaultObject(const QString &key, const QVariant &value)
{
    if (key.isEmpty() || !store()) return;
    store()->setObject(key, value);
}

void setDefaultInt(const QString &key, qint64 value) { setDefaultObject(key, QVariant(value)); }
void setDefaultFloat(const QString &key, float value) { setDefaultObject(key, QVariant(double(value))); }

void setDefaultString(const QString &key, const QString &value)
{
    // A QVariant made from a null QString would still be valid, so removal needs an explicit empty
    // QVariant. An empty but non-null text is stored.
    setDefaultObject(key, value.isNull() ? QVariant() : QVariant(value));
}

void setDefaultArray(const QString &key, const QVariantList &value) { setDefaultObject(key, QVariant(value)); }
void setDefaultDict(const QString &key, const QVariantMap &value) { setDefaultObject(key, QVariant(value)); }

void setDefaultURL(const QString &key, const QUrl &value)
{
    // Stored as the URL's encoded bytes: a data value that no text setting is confused with.
    setDefaultObject(key, value.isEmpty() ? QVariant() : QVariant(value.toEncoded()));
}

void removeDefault(const QString &key) { setDefaultObject(key, QVariant()); }

void xq_defaults_addtoarray(const QString &key, const QVariant &object, qsizetype maximum)
{
    // With a maximum of 2, [a, b] plus c becomes [b, c]. A maximum of 0 or less leaves an empty
    // list, which is still stored as a setting.
    QVariantList list = defaultArray(key);
    list.append(object);
    while (list.size() > maximum && !list.isEmpty()) list.removeFirst();
    setDefaultArray(key, list);
}

} // namespace marlo
