/*
 * Turns a tree of KeyedObjects into a binary keyed archive and reads such archives back. For
 * writing, Encoder flattens the tree into one numbered table in which values refer to each other
 * by index, and KeyedArchive::archive() wraps the table in the outer dictionary. For reading,
 * decodeArchive() validates the list and its outer dictionary, then has Decoder follow the
 * references from the root, within limits on depth and count and with a list of allowed classes.
 * Nested objects are built whole, while the root's fields go one by one to a sink. unarchive()
 * collects those into an object and unarchiveRootFields() passes them to a visitor.
 */
#include "Platform/KeyedArchive.h"

#include "Platform/BinaryPropertyList.h"
#include "Platform/PropertyList.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QVarLengthArray>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace Platform {

namespace {

// Fills slot 0 of the object table, so that index 0 means nil: encode() answers 0 for an invalid
// value, and decodeIndex() turns 0 into an invalid QVariant without looking at the slot.
const QString kNull = QStringLiteral("$null");
const QString kClass = QStringLiteral("$class");
const QString kClassName = QStringLiteral("$classname");
const QString kClasses = QStringLiteral("$classes");
const QString kUID = QStringLiteral("CF$UID");


// A reference to a slot of the table, written as a dictionary with one key: uid(3) is { "CF$UID" =
// 3 }.
QVariant uid(qint64 index)
{
    QVariantMap m;
    m.insert(kUID, index);
    return m;
}

bool isKeyedObject(const QVariant &v) { return v.userType() == qMetaTypeId<KeyedObject>(); }

// Builds the "$objects" table. An object with the one field a = "x", encoded first, gives slot 0
// "$null", slot 1 the object, slot 2 "x" and slot 3 its class dictionary; the object then holds a
// → 2 and $class → 3.
class Encoder {
public:
    // Slot 0 has to be taken before a value is encoded, or the first value would get the index
    // that means nil.
    Encoder() { m_objects.append(kNull); }

    // Stores a value with what it contains and answers its slot. An invalid value, or one of a
    // type without a case below, takes no slot: it answers 0 and so reads back as an invalid
    // QVariant.
    qint64 encode(const QVariant &value)
    {
        if (!value.isValid()) return 0;
        // Tested before the switch, which knows property-list types alone.
        if (isKeyedObject(value)) return encodeObject(value.value<KeyedObject>());
        const QVariant v = normalizedPlistValue(value);
        switch (v.typeId()) {
        case QMetaType::QString: {
            // Equal texts are stored once, as the platform's archiver does for one string object.
            const QString s = v.toString();
            // The texts of dictionary keys pass here too, so a key used by many dictionaries takes
            // one slot. The "$null" of slot 0 is not entered in m_strings: a value that is the
            // text "$null" gets a slot of its own and stays distinct from nil.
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
            // Milliseconds since the Unix epoch become seconds since the property list's own
            // epoch, fraction kept: 250 ms after that epoch is stored as 0.25, and earlier dates
            // are negative.
            o.insert(QStringLiteral("NS.time"), double(v.toDateTime().toMSecsSinceEpoch()) / 1000.0 - double(kPlistEpochOffset));
            o.insert(kClass, uid(classRef(QStringLiteral("NSDate"), {QStringLiteral("NSDate"), QStringLiteral("NSObject")})));
            m_objects[idx] = o;
            return idx;
        }
        case QMetaType::QVariantList: {
            // The slot is taken before the items are encoded, since they append slots of their
            // own. With n the next free slot and nothing shared yet, ["a", "b"] takes n, its texts
            // n+1 and n+2, and the NSArray class n+3. The slot is filled by index at the end, as
            // the table may have moved in memory meanwhile.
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
            // Two parallel lists: the key and the value at the same position belong together, and
            // the decoder refuses lists of different lengths.
            QVariantList keys, values;
            // A named copy, so that both iterators of the loop belong to the same living map.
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

    // Unlike a map, which goes into NS.keys and NS.objects, an object has its field names directly
    // as keys of its dictionary. Numbers and booleans are stored by reference here as well,
    // although the decoder also takes them inline.
    qint64 encodeObject(const KeyedObject &obj)
    {
        const qint64 idx = reserve();
        QVariantMap o;
        for (auto it = obj.fields.constBegin(); it != obj.fields.constEnd(); ++it)
            o.insert(it.key(), uid(encode(it.value())));
        // Inserted after the fields, so the real class replaces a field that happens to be named
        // "$class".
        o.insert(kClass, uid(classRef(obj.className, {obj.className, QStringLiteral("NSObject")})));
        m_objects[idx] = o;
        return idx;
    }

    QVariantList objects() const { return m_objects; }

private:
    // The table only grows, so an index once given out stays right.
    qint64 append(const QVariant &v)
    {
        m_objects.append(v);
        return m_objects.size() - 1;
    }
    // Takes a slot whose content comes later; until then it holds the "$null" text.
    qint64 reserve() { return append(QVariant(kNull)); }

    // The slot of a class dictionary, one for each class name. `chain` lists the class and its
    // ancestors, nearest first; it is used when the name is first met and ignored after that.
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
    // Slots already given to texts, and below to classes, so that equal ones are shared.
    QHash<QString, qint64> m_strings;
    QHash<QString, qint64> m_classes;
};

// Adds a decoded field to an object; fields are decoded in the order of their keys.
void appendField(KeyedObject &obj, const BinaryPlistView &view, qint64 key, QVariant &&value)
{
    // The end is the right place hint for keys that arrive in ascending order and spares a search;
    // a wrong hint would cost time but not misplace the field.
    obj.fields.insert(obj.fields.cend(), view.text(key), std::move(value));
}

// Receives the fields of the root object as they are decoded: the key's text
// object in the view and the value.
using RootFieldSink = std::function<void(const BinaryPlistView &view, qint64 key, QVariant &&value)>;

// Decodes an archive straight from the objects of its binary property list. A
// reference is an object of the list: a UID, or (as archives converted from other
// forms may hold them) a dictionary whose only key is "CF$UID".
class Decoder {
public:
    // `objects`: the "$objects" array. `budget`: how many values the archive may
    // decode to, an object counted each time a reference to it is followed.
    // The root object's fields go to `rootFields`; its class is rootClassName().
    Decoder(const BinaryPlistView &view, qint64 objects, const QString &rootClass, const QSet<QString> &allowed, qint64 budget,
            const RootFieldSink &rootFields)
        : m_view(view), m_objects(objects), m_objectCount(view.count(objects)), m_rootClass(rootClass), m_allowed(allowed),
          m_budget(budget), m_rootFields(rootFields)
    {
    }

    // `ref`: an object of the list, or -1 for none.
    bool decodeRef(qint64 ref, QVariant *out, int depth)
    {
        // The depth passes through unchanged: callers going down a level add the 1 themselves.
        qint64 idx = -1;
        if (!isReference(ref, &idx)) return fail(QStringLiteral("expected an object reference"));
        return decodeIndex(idx, out, depth);
    }

    QString error() const { return m_error; }
    // The class of the root once decodeRef(root, ..., 0) succeeded; null when the
    // root is no object of a class of ours (a value, a built-in container, nil).
    const QString &rootClassName() const { return m_rootClassName; }

private:
    using Kind = BinaryPlistView::Kind;

    // Only tells the form of a reference and extracts its index; whether the index lies in the
    // table is for the caller to check.
    bool isReference(qint64 ref, qint64 *index) const
    {
        if (ref < 0) return false;
        const Kind kind = m_view.kind(ref);
        if (kind == Kind::UID) {
            *index = m_view.uid(ref);
            return true;
        }
        if (kind != Kind::Dictionary) return false;
        const qint64 n = m_view.count(ref);
        if (n == 0) return false;
        // A binary list can repeat a key. Entries that all bear "CF$UID" count as one key and the
        // last value is taken: 3 followed by 5 refers to slot 5.
        for (qint64 i = 0; i < n; ++i)
            if (!m_view.textEquals(m_view.key(ref, i), "CF$UID"_L1)) return false;
        *index = m_view.toVariant(m_view.value(ref, n - 1)).toLongLong();
        return true;
    }

    // A value read from a dictionary entry of the archive, as a property-list value.
    QString textOf(qint64 object) const
    {
        if (object < 0) return QString();
        if (m_view.kind(object) == Kind::Text) return m_view.text(object);
        return m_view.toVariant(object).toString();
    }

    // Decodes one slot of the table, calling decodeRef() for what the slot refers to. On false the
    // reason is in m_error and *out is not to be used.
    bool decodeIndex(qint64 idx, QVariant *out, int depth)
    {
        // Also ends cycles: an array in slot 1 that lists slot 1 would otherwise recurse without
        // end. The root is at depth 0, so depth 64 still passes and 65 is refused.
        if (depth > 64) return fail(QStringLiteral("archive nested too deeply"));
        if (idx < 0 || idx >= m_objectCount) return fail(QStringLiteral("object reference out of range"));
        // Shared objects are decoded afresh at each reference, so a small archive can grow
        // enormously within the depth limit: 30 arrays, each naming the next one twice, come to
        // 2^30 - 1 visits. Counting visits instead of slots stops this early.
        if (++m_decoded > m_budget) return fail(QStringLiteral("archive expands to too many objects"));
        if (idx == 0) {
            *out = QVariant();
            return true;
        }
        const qint64 raw = m_view.item(m_objects, idx);
        switch (m_view.kind(raw)) {
        case Kind::Text:
            *out = m_view.text(raw);
            return true;
        case Kind::Integer:
            *out = m_view.integer(raw);
            return true;
        case Kind::Real:
            *out = m_view.real(raw);
            return true;
        case Kind::Boolean:
            *out = m_view.boolean(raw);
            return true;
        case Kind::Data:
            *out = m_view.data(raw);
            return true;
        case Kind::Dictionary:
            break;
        case Kind::UID:
            // Read as a dictionary without a class.
            return fail(QStringLiteral("object without class"));
        // Arrays and dates that stand bare in the table end here; they are accepted as objects of
        // class NSArray or NSDate.
        default:
            return fail(QStringLiteral("unexpected object in archive"));
        }
        qint64 classIdx = -1;
        // Index 0 is refused along with those out of range, because nil cannot be a class.
        if (!isReference(m_view.lookup(raw, "$class"_L1), &classIdx) || classIdx <= 0 || classIdx >= m_objectCount)
            return fail(QStringLiteral("object without class"));
        // The class name is compared in place; a name that is no text (or no
        // class dictionary) is read as a property-list value would be.
        const qint64 classObject = m_view.item(m_objects, classIdx);
        const qint64 nameObject = m_view.kind(classObject) == Kind::Dictionary ? m_view.lookup(classObject, "$classname"_L1) : -1;
        const bool plainName = nameObject >= 0 && m_view.kind(nameObject) == Kind::Text;
        QString className = plainName ? QString() : textOf(nameObject);
        // A missing name arrives as -1, which textOf() turns into a null text, so it is refused
        // here together with an empty one.
        if (plainName ? m_view.count(nameObject) == 0 : className.isEmpty()) return fail(QStringLiteral("object without class name"));
        // Compares without building a QString when the name is plain text, which saves an
        // allocation for each built-in object.
        const auto is = [&](QLatin1StringView name) { return plainName ? m_view.textEquals(nameObject, name) : className == name; };
        // The built-in classes from here to NSDictionary are recognised before the allowed classes
        // are consulted, so callers need not list them. As a root they leave m_rootClassName null,
        // which decodeArchive() refuses.
        if (is("NSString"_L1) || is("NSMutableString"_L1)) {
            const qint64 s = m_view.lookup(raw, "NS.string"_L1);
            if (s < 0 || m_view.kind(s) != Kind::Text) return fail(QStringLiteral("malformed string"));
            *out = m_view.text(s);
            return true;
        }
        if (is("NSDate"_L1)) {
            const qint64 t = m_view.lookup(raw, "NS.time"_L1);
            // A missing time is given the kind Date, which the next line refuses, so that missing
            // and wrong times share one error.
            const Kind kind = t < 0 ? Kind::Date : m_view.kind(t);
            if (kind != Kind::Real && kind != Kind::Integer) return fail(QStringLiteral("malformed date"));
            const QDateTime date = plistDateFromSeconds(kind == Kind::Real ? m_view.real(t) : double(m_view.integer(t)));
            if (!date.isValid()) return fail(QStringLiteral("date out of range"));
            *out = date;
            return true;
        }
        if (is("NSData"_L1) || is("NSMutableData"_L1)) {
            const qint64 d = m_view.lookup(raw, "NS.data"_L1);
            if (d < 0 || m_view.kind(d) != Kind::Data) return fail(QStringLiteral("malformed data"));
            *out = m_view.data(d);
            return true;
        }
        if (is("NSArray"_L1) || is("NSMutableArray"_L1)) {
            const qint64 refs = m_view.lookup(raw, "NS.objects"_L1);
            if (refs < 0 || m_view.kind(refs) != Kind::Array) return fail(QStringLiteral("malformed array"));
            const qint64 n = m_view.count(refs);
            QVariantList list;
            for (qint64 i = 0; i < n; ++i) {
                QVariant item;
                // Items have to be references; unlike an object's fields, they cannot be inline
                // numbers. A nil item keeps its place as an invalid QVariant.
                if (!decodeRef(m_view.item(refs, i), &item, depth + 1)) return false;
                list.append(item);
            }
            *out = list;
            return true;
        }
        if (is("NSDictionary"_L1) || is("NSMutableDictionary"_L1)) {
            const qint64 keys = m_view.lookup(raw, "NS.keys"_L1);
            const qint64 values = m_view.lookup(raw, "NS.objects"_L1);
            if (keys < 0 || values < 0 || m_view.kind(keys) != Kind::Array || m_view.kind(values) != Kind::Array)
                return fail(QStringLiteral("malformed dictionary"));
            const qint64 n = m_view.count(keys);
            if (n != m_view.count(values)) return fail(QStringLiteral("malformed dictionary"));
            QVariantMap map;
            for (qint64 i = 0; i < n; ++i) {
                QVariant k, v;
                if (!decodeRef(m_view.item(keys, i), &k, depth + 1) || !decodeRef(m_view.item(values, i), &v, depth + 1))
                    return false;
                // Refuses a nil key too, as an invalid QVariant has no text type. Of equal keys
                // the later pair replaces the earlier.
                if (k.typeId() != QMetaType::QString) return fail(QStringLiteral("dictionary key is no text"));
                map.insert(k.toString(), v);
            }
            *out = map;
            return true;
        }
        if (plainName) className = m_view.text(nameObject);
        // Checked before a field is decoded. The root class is accepted at every depth, so an
        // object may contain others of its own class without listing it.
        if (className != m_rootClass && !m_allowed.contains(className)) return fail(QStringLiteral("class %1 is not allowed here").arg(className));
        // Depth 0 is the root alone, since nested calls pass depth + 1.
        if (depth == 0) {
            // The root: its fields go to the caller.
            m_rootClassName = className;
            *out = QVariant();
            return decodeFields(raw, depth, [this](qint64 key, QVariant &&value) { m_rootFields(m_view, key, std::move(value)); });
        }
        KeyedObject obj;
        obj.className = className;
        if (!decodeFields(raw, depth, [&](qint64 key, QVariant &&value) { appendField(obj, m_view, key, std::move(value)); }))
            return false;
        *out = QVariant::fromValue(obj);
        return true;
    }

    // Hands each field of an object to `sink` (the key's text object, the value).
    template <typename Sink>
    bool decodeFields(qint64 raw, int depth, Sink &&sink)
    {
        // The fields in the order of their keys, the last of equal keys winning.
        struct Entry {
            qint64 key, value;
        };
        // Up to 24 fields are held without a heap allocation.
        QVarLengthArray<Entry, 24> entries;
        const qint64 n = m_view.count(raw);
        bool ordered = true;
        for (qint64 i = 0; i < n; ++i) {
            entries.append({m_view.key(raw, i), m_view.value(raw, i)});
            // Strictly ascending is required: equal neighbours also count as unordered, so that
            // the branch below removes the duplicates.
            if (i > 0 && ordered) ordered = m_view.compareTexts(entries[i - 1].key, entries[i].key) < 0;
        }
        if (!ordered) {
            // The sort has to be stable, so that the last of equal keys is still the last one in
            // the archive. Fields b=1, a=2, b=3 become a=2, b=1, b=3, and the loop below leaves
            // a=2, b=3.
            std::stable_sort(entries.begin(), entries.end(),
                             [this](const Entry &a, const Entry &b) { return m_view.compareTexts(a.key, b.key) < 0; });
            // Compacts in place: `kept` is never ahead of `i`, so no entry is overwritten before
            // it is read.
            qsizetype kept = 0;
            for (qsizetype i = 0; i < entries.size(); ++i) {
                if (i + 1 < entries.size() && m_view.compareTexts(entries[i].key, entries[i + 1].key) == 0) continue;
                entries[kept++] = entries[i];
            }
            entries.resize(kept);
        }
        for (const Entry &entry : entries) {
            // decodeIndex() has already resolved the class; it is no field of the object.
            if (m_view.textEquals(entry.key, "$class"_L1)) continue;
            QVariant value;
            qint64 ignored;
            if (isReference(entry.value, &ignored)) {
                if (!decodeRef(entry.value, &value, depth + 1)) return false;
            } else {
                // Primitive fields (integers, reals, booleans) are stored inline.
                switch (m_view.kind(entry.value)) {
                case Kind::Integer: value = m_view.integer(entry.value); break;
                case Kind::Real: value = m_view.real(entry.value); break;
                case Kind::Boolean: value = m_view.boolean(entry.value); break;
                // Texts, data and containers have to be in the table and be referred to.
                default: return fail(QStringLiteral("unexpected inline value"));
                }
            }
            // Handed over at once, so a sink may have received some fields when a later one makes
            // the decoding fail.
            sink(entry.key, std::move(value));
        }
        return true;
    }

    bool fail(const QString &e)
    {
        // The first reason is kept. Answering false lets callers write `return fail(...)`.
        if (m_error.isEmpty()) m_error = e;
        return false;
    }

    // This and the other reference members belong to the caller and must outlive the decoder,
    // which decodeArchive() keeps to a single call.
    const BinaryPlistView &m_view;
    qint64 m_objects;
    qint64 m_objectCount;
    const QString &m_rootClass;
    const QSet<QString> &m_allowed;
    qint64 m_budget;
    qint64 m_decoded = 0;
    const RootFieldSink &m_rootFields;
    QString m_rootClassName;
    QString m_error;
};

} // namespace

// A missing or nil field answers nullopt and leaves *wrongKind alone; a field of another type sets
// it to true. It is not set back to false here, so the caller initialises it and can use one flag
// over several calls. number() and object() follow the same rule.
std::optional<QString> KeyedObject::text(const QString &key, bool *wrongKind) const
{
    const QVariant v = fields.value(key);
    if (!v.isValid()) return std::nullopt;
    if (v.typeId() == QMetaType::QString) return v.toString();
    if (wrongKind) *wrongKind = true;
    return std::nullopt;
}

// The value keeps its stored type, and booleans count as numbers; a text such as "7" is not
// converted.
std::optional<QVariant> KeyedObject::number(const QString &key, bool *wrongKind) const
{
    const QVariant v = fields.value(key);
    if (!v.isValid()) return std::nullopt;
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Bool) return v;
    if (wrongKind) *wrongKind = true;
    return std::nullopt;
}

// The class name of the nested object is not compared with anything; a caller that expects a
// certain class checks it.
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
    // Encoded before enc.objects() is called, as that returns the table as it stands. The root
    // lands in slot 1, right after "$null".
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

namespace {

// Decodes an archive, handing the root object's fields to `rootFields`; false
// (with *error) when it is refused.
bool decodeArchive(const QByteArray &data, const QString &rootClass, const QSet<QString> &allowedClasses,
                   const RootFieldSink &rootFields, QString *error)
{
    auto fail = [error](const QString &e) {
        if (error) *error = e;
        return false;
    };
    // Other forms (XML) are read as a property list and decoded from its binary form.
    QByteArray binary = data;
    // Data of more than 2147483647 bytes also takes this path, even when it is binary already.
    if (!data.startsWith("bplist") || data.size() > 0x7fffffff) {
        QString plistError;
        const QVariant v = plistFromData(data, &plistError);
        // An empty plistError means that the data was parsed but is no dictionary at its top.
        if (v.typeId() != QMetaType::QVariantMap) return fail(plistError.isEmpty() ? QStringLiteral("not an archive") : plistError);
        binary = plistToData(v, PlistFormat::Binary, &plistError);
        if (binary.isEmpty()) return fail(plistError);
    }
    BinaryPlistView view(binary);
    QString plistError;
    // Nothing is looked up in the view until validate() has accepted it.
    if (!view.validate(&plistError)) return fail(plistError);
    using Kind = BinaryPlistView::Kind;
    const qint64 plist = view.top();
    if (view.kind(plist) == Kind::UID) return fail(QStringLiteral("not a keyed archive"));   // { "CF$UID" = n }
    if (view.kind(plist) != Kind::Dictionary) return fail(QStringLiteral("not an archive"));
    const qint64 archiver = view.lookup(plist, "$archiver"_L1);
    const bool keyed = archiver >= 0
        && (view.kind(archiver) == Kind::Text ? view.textEquals(archiver, "NSKeyedArchiver"_L1)
                                              : view.toVariant(archiver).toString() == QLatin1String("NSKeyedArchiver"));
    if (!keyed) return fail(QStringLiteral("not a keyed archive"));
    const qint64 objects = view.lookup(plist, "$objects"_L1);
    if (objects < 0 || view.kind(objects) != Kind::Array || view.count(objects) == 0)
        return fail(QStringLiteral("archive without objects"));
    const qint64 top = view.lookup(plist, "$top"_L1);
    // A missing "$top" or "root" becomes -1, which decodeRef() refuses as no object reference.
    const qint64 root = top >= 0 && view.kind(top) == Kind::Dictionary ? view.lookup(top, "root"_L1) : -1;
    // The budget follows the bytes given, whatever their form.
    Decoder dec(view, objects, rootClass, allowedClasses, plistNodeBudget(data.size()), rootFields);
    QVariant decoded;
    if (!dec.decodeRef(root, &decoded, 0)) return fail(dec.error());
    const QString &className = dec.rootClassName();
    // The decoding succeeded, but the root was nil, a plain value or a built-in container.
    if (className.isNull()) return fail(QStringLiteral("archive root is no object"));
    // The decoder lets a root of an allowed class through, and this narrows it to the one asked
    // for. The fields have reached the sink by then, so whoever collects them has to discard them
    // when the answer is false.
    if (className != rootClass) return fail(QStringLiteral("archive root is of class %1, not %2").arg(className, rootClass));
    return true;
}


} // namespace

std::optional<KeyedObject> KeyedArchive::unarchive(const QByteArray &data, const QString &rootClass,
                                                   const QSet<QString> &allowedClasses, QString *error)
{
    KeyedObject obj;
    const RootFieldSink collect = [&obj](const BinaryPlistView &view, qint64 key, QVariant &&value) {
        appendField(obj, view, key, std::move(value));
    };
    if (!decodeArchive(data, rootClass, allowedClasses, collect, error)) return std::nullopt;
    // Safe to take from the argument: decodeArchive() succeeds only for a root of exactly this
    // class.
    obj.className = rootClass;
    return obj;
}

// Spares building a KeyedObject for the root. `visit` may have run for some fields, or for all of
// them, when the answer is false; its effects count only after true.
bool KeyedArchive::unarchiveRootFields(const QByteArray &data, const QString &rootClass, const QSet<QString> &allowedClasses,
                                       const RootFieldVisitor &visit, QString *error)
{
    const RootFieldSink hand = [&visit](const BinaryPlistView &view, qint64 key, QVariant &&value) {
        // The name is passed without a copy where the view can lend it as Latin-1, else as a new
        // QString. A lent name owns no characters, so a visitor that keeps it has to copy it.
        if (const QLatin1StringView inPlace = view.latin1Text(key); !inPlace.isNull()) visit(inPlace, std::move(value));
        else visit(view.text(key), std::move(value));
    };
    return decodeArchive(data, rootClass, allowedClasses, hand, error);
}

} // namespace Platform
