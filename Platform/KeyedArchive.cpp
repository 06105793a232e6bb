#include "Platform/KeyedArchive.h"

#include "Platform/PropertyList.h"

#include <QDateTime>
#include <QHash>
#include <QList>

namespace Platform {

namespace {

const QString kNull = QStringLiteral("$null");
const QString kClass = QStringLiteral("$class");
const QString kClassName = QStringLiteral("$classname");
const QString kClasses = QStringLiteral("$classes");
const QString kUID = QStringLiteral("CF$UID");

QVariant uid(qint64 index)
{
    QVariantMap m;
    m.insert(kUID, index);
    return m;
}

bool isUID(const QVariant &v, qint64 *index)
{
    if (v.typeId() != QMetaType::QVariantMap) return false;
    const QVariantMap m = v.toMap();
    if (m.size() != 1 || !m.contains(kUID)) return false;
    *index = m.value(kUID).toLongLong();
    return true;
}

bool isKeyedObject(const QVariant &v) { return v.userType() == qMetaTypeId<KeyedObject>(); }

class Encoder {
public:
    Encoder() { m_objects.append(kNull); }

    qint64 encode(const QVariant &value)
    {
        if (!value.isValid()) return 0;
        if (isKeyedObject(value)) return encodeObject(value.value<KeyedObject>());
        const QVariant v = normalizedPlistValue(value);
        switch (v.typeId()) {
        case QMetaType::QString: {
            // Equal texts are stored once, as the platform's archiver does for one string object.
            const QString s = v.toString();
            auto it = m_strings.constFind(s);
            if (it != m_strings.constEnd()) return it.value();
            const qint64 idx = append(s);
            m_strings.insert(s, idx);
            return idx;
        }
        case QMetaType::LongLong:
        case QMetaType::Double:
        case QMetaType::Bool:
        case QMetaType::QByteArray:
            return append(v);
        case QMetaType::QDateTime: {
            const qint64 idx = reserve();
            QVariantMap o;
            o.insert(QStringLiteral("NS.time"), double(v.toDateTime().toMSecsSinceEpoch()) / 1000.0 - double(kPlistEpochOffset));
            o.insert(kClass, uid(classRef(QStringLiteral("NSDate"), {QStringLiteral("NSDate"), QStringLiteral("NSObject")})));
            m_objects[idx] = o;
            return idx;
        }
        case QMetaType::QVariantList: {
            const qint64 idx = reserve();
            QVariantList refs;
            for (const QVariant &item : v.toList()) refs.append(uid(encode(item)));
            QVariantMap o;
            o.insert(QStringLiteral("NS.objects"), refs);
            o.insert(kClass, uid(classRef(QStringLiteral("NSArray"), {QStringLiteral("NSArray"), QStringLiteral("NSObject")})));
            m_objects[idx] = o;
            return idx;
        }
        case QMetaType::QVariantMap: {
            const qint64 idx = reserve();
            QVariantList keys, values;
            const QVariantMap m = v.toMap();
            for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
                keys.append(uid(encode(it.key())));
                values.append(uid(encode(it.value())));
            }
            QVariantMap o;
            o.insert(QStringLiteral("NS.keys"), keys);
            o.insert(QStringLiteral("NS.objects"), values);
            o.insert(kClass, uid(classRef(QStringLiteral("NSDictionary"), {QStringLiteral("NSDictionary"), QStringLiteral("NSObject")})));
            m_objects[idx] = o;
            return idx;
        }
        default:
            return 0;
        }
    }

    qint64 encodeObject(const KeyedObject &obj)
    {
        const qint64 idx = reserve();
        QVariantMap o;
        for (auto it = obj.fields.constBegin(); it != obj.fields.constEnd(); ++it)
            o.insert(it.key(), uid(encode(it.value())));
        o.insert(kClass, uid(classRef(obj.className, {obj.className, QStringLiteral("NSObject")})));
        m_objects[idx] = o;
        return idx;
    }

    QVariantList objects() const { return m_objects; }

private:
    qint64 append(const QVariant &v)
    {
        m_objects.append(v);
        return m_objects.size() - 1;
    }
    qint64 reserve() { return append(QVariant(kNull)); }

    qint64 classRef(const QString &name, const QStringList &chain)
    {
        auto it = m_classes.constFind(name);
        if (it != m_classes.constEnd()) return it.value();
        QVariantMap c;
        c.insert(kClassName, name);
        QVariantList l;
        for (const QString &s : chain) l.append(s);
        c.insert(kClasses, l);
        const qint64 idx = append(c);
        m_classes.insert(name, idx);
        return idx;
    }

    QVariantList m_objects;
    QHash<QString, qint64> m_strings;
    QHash<QString, qint64> m_classes;
};

class Decoder {
public:
    // `budget`: how many values the archive may decode to, an object counted each
    // time a reference to it is followed.
    Decoder(const QVariantList &objects, QSet<QString> allowed, qint64 budget)
        : m_objects(objects), m_allowed(std::move(allowed)), m_budget(budget)
    {
    }

    bool decodeRef(const QVariant &ref, QVariant *out, int depth)
    {
        qint64 idx = -1;
        if (!isUID(ref, &idx)) return fail(QStringLiteral("expected an object reference"));
        return decodeIndex(idx, out, depth);
    }

    bool decodeIndex(qint64 idx, QVariant *out, int depth)
    {
        if (depth > 64) return fail(QStringLiteral("archive nested too deeply"));
        if (idx < 0 || idx >= m_objects.size()) return fail(QStringLiteral("object reference out of range"));
        if (++m_decoded > m_budget) return fail(QStringLiteral("archive expands to too many objects"));
        if (idx == 0) {
            *out = QVariant();
            return true;
        }
        const QVariant raw = m_objects.at(int(idx));
        switch (raw.typeId()) {
        case QMetaType::QString:
        case QMetaType::LongLong:
        case QMetaType::Double:
        case QMetaType::Bool:
        case QMetaType::QByteArray:
            *out = raw;
            return true;
        case QMetaType::QVariantMap:
            break;
        default:
            return fail(QStringLiteral("unexpected object in archive"));
        }
        const QVariantMap o = raw.toMap();
        qint64 classIdx = -1;
        if (!isUID(o.value(kClass), &classIdx) || classIdx <= 0 || classIdx >= m_objects.size())
            return fail(QStringLiteral("object without class"));
        const QString className = m_objects.at(int(classIdx)).toMap().value(kClassName).toString();
        if (className.isEmpty()) return fail(QStringLiteral("object without class name"));
        if (className == QLatin1String("NSString") || className == QLatin1String("NSMutableString")) {
            const QVariant s = o.value(QStringLiteral("NS.string"));
            if (s.typeId() != QMetaType::QString) return fail(QStringLiteral("malformed string"));
            *out = s;
            return true;
        }
        if (className == QLatin1String("NSDate")) {
            const QVariant t = o.value(QStringLiteral("NS.time"));
            if (t.typeId() != QMetaType::Double && t.typeId() != QMetaType::LongLong) return fail(QStringLiteral("malformed date"));
            const QDateTime date = plistDateFromSeconds(t.toDouble());
            if (!date.isValid()) return fail(QStringLiteral("date out of range"));
            *out = date;
            return true;
        }
        if (className == QLatin1String("NSData") || className == QLatin1String("NSMutableData")) {
            const QVariant d = o.value(QStringLiteral("NS.data"));
            if (d.typeId() != QMetaType::QByteArray) return fail(QStringLiteral("malformed data"));
            *out = d;
            return true;
        }
        if (className == QLatin1String("NSArray") || className == QLatin1String("NSMutableArray")) {
            const QVariant refs = o.value(QStringLiteral("NS.objects"));
            if (refs.typeId() != QMetaType::QVariantList) return fail(QStringLiteral("malformed array"));
            QVariantList list;
            for (const QVariant &r : refs.toList()) {
                QVariant item;
                if (!decodeRef(r, &item, depth + 1)) return false;
                list.append(item);
            }
            *out = list;
            return true;
        }
        if (className == QLatin1String("NSDictionary") || className == QLatin1String("NSMutableDictionary")) {
            const QVariant keys = o.value(QStringLiteral("NS.keys"));
            const QVariant values = o.value(QStringLiteral("NS.objects"));
            if (keys.typeId() != QMetaType::QVariantList || values.typeId() != QMetaType::QVariantList)
                return fail(QStringLiteral("malformed dictionary"));
            const QVariantList keyRefs = keys.toList(), valueRefs = values.toList();
            if (keyRefs.size() != valueRefs.size()) return fail(QStringLiteral("malformed dictionary"));
            QVariantMap map;
            for (qsizetype i = 0; i < keyRefs.size(); ++i) {
                QVariant k, v;
                if (!decodeRef(keyRefs.at(i), &k, depth + 1) || !decodeRef(valueRefs.at(i), &v, depth + 1)) return false;
                if (k.typeId() != QMetaType::QString) return fail(QStringLiteral("dictionary key is no text"));
                map.insert(k.toString(), v);
            }
            *out = map;
            return true;
        }
        if (!m_allowed.contains(className)) return fail(QStringLiteral("class %1 is not allowed here").arg(className));
        KeyedObject obj;
        obj.className = className;
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            if (it.key() == kClass) continue;
            QVariant value;
            qint64 ignored;
            if (isUID(it.value(), &ignored)) {
                if (!decodeRef(it.value(), &value, depth + 1)) return false;
            } else {
                // Primitive fields (integers, reals, booleans) are stored inline.
                value = it.value();
                if (value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Bool)
                    return fail(QStringLiteral("unexpected inline value"));
            }
            obj.fields.insert(it.key(), value);
        }
        *out = QVariant::fromValue(obj);
        return true;
    }

    QString error() const { return m_error; }

private:
    bool fail(const QString &e)
    {
        if (m_error.isEmpty()) m_error = e;
        return false;
    }

    QVariantList m_objects;
    QSet<QString> m_allowed;
    qint64 m_budget;
    qint64 m_decoded = 0;
    QString m_error;
};

} // namespace

std::optional<QString> KeyedObject::text(const QString &key, bool *wrongKind) const
{
    const QVariant v = fields.value(key);
    if (!v.isValid()) return std::nullopt;
    if (v.typeId() == QMetaType::QString) return v.toString();
    if (wrongKind) *wrongKind = true;
    return std::nullopt;
}

std::optional<QVariant> KeyedObject::number(const QString &key, bool *wrongKind) const
{
    const QVariant v = fields.value(key);
    if (!v.isValid()) return std::nullopt;
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Bool) return v;
    if (wrongKind) *wrongKind = true;
    return std::nullopt;
}

std::optional<KeyedObject> KeyedObject::object(const QString &key, bool *wrongKind) const
{
    const QVariant v = fields.value(key);
    if (!v.isValid()) return std::nullopt;
    if (isKeyedObject(v)) return v.value<KeyedObject>();
    if (wrongKind) *wrongKind = true;
    return std::nullopt;
}

QByteArray KeyedArchive::archive(const KeyedObject &root)
{
    Encoder enc;
    const qint64 rootIdx = enc.encodeObject(root);
    QVariantMap top;
    top.insert(QStringLiteral("root"), uid(rootIdx));
    QVariantMap plist;
    plist.insert(QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver"));
    plist.insert(QStringLiteral("$version"), qint64(100000));
    plist.insert(QStringLiteral("$top"), top);
    plist.insert(QStringLiteral("$objects"), enc.objects());
    return plistToData(plist, PlistFormat::Binary);
}

std::optional<KeyedObject> KeyedArchive::unarchive(const QByteArray &data, const QString &rootClass,
                                                   const QSet<QString> &allowedClasses, QString *error)
{
    auto fail = [error](const QString &e) -> std::optional<KeyedObject> {
        if (error) *error = e;
        return std::nullopt;
    };
    QString plistError;
    const QVariant v = plistFromData(data, &plistError);
    if (v.typeId() != QMetaType::QVariantMap) return fail(plistError.isEmpty() ? QStringLiteral("not an archive") : plistError);
    const QVariantMap plist = v.toMap();
    if (plist.value(QStringLiteral("$archiver")).toString() != QLatin1String("NSKeyedArchiver"))
        return fail(QStringLiteral("not a keyed archive"));
    const QVariant objects = plist.value(QStringLiteral("$objects"));
    if (objects.typeId() != QMetaType::QVariantList || objects.toList().isEmpty()) return fail(QStringLiteral("archive without objects"));
    const QVariant root = plist.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root"));
    QSet<QString> allowed = allowedClasses;
    allowed.insert(rootClass);
    Decoder dec(objects.toList(), allowed, plistNodeBudget(data.size()));
    QVariant decoded;
    if (!dec.decodeRef(root, &decoded, 0)) return fail(dec.error());
    if (!isKeyedObject(decoded)) return fail(QStringLiteral("archive root is no object"));
    KeyedObject obj = decoded.value<KeyedObject>();
    if (obj.className != rootClass) return fail(QStringLiteral("archive root is of class %1, not %2").arg(obj.className, rootClass));
    return obj;
}

} // namespace Platform
