/*
 * Searches, joins, orders, flattens and indexes lists of variants, strings and raw pointers, for
 * the cases that need no template. compareValues is the shared ordering: the variant sorts copy
 * their input and run std::stable_sort with it, so a change to the order of its cases shows up in
 * each of them. Platform::describe supplies the text of variants for joining, for dictionary keys
 * and for comparing values that have no order of their own. Inputs stay unchanged;
 * _addArrayContents alone appends to a list owned by the caller.
 */
#include "Marlolib/Marlolib/ArrayHelpers.h"

#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/SmallHelpers.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/Description.h"

#include <QDateTime>

namespace marlo {

// Count must be at least 1, since std::clamp needs an upper bound that is not below the lower one;
// randomObject returns before calling this for an empty list.
int arrayHelpersRandomIndex(qsizetype count)
{
    const int i = generateRandomIntBetween(0, int(count - 1));
    return std::clamp(i, 0, int(count - 1));
}

bool containsString(const QStringList &list, const QString &text, bool insensitive)
{
    if (text.isEmpty()) return false;
    for (const QString &s : list)
        if (!s.isEmpty() && contains(s, text, insensitive)) return true;
    return false;
}

// Elements of other types are skipped, not converted, so the number 12 is not matched by the text
// "1".
bool containsString(const QVariantList &list, const QString &text, bool insensitive)
{
    if (text.isEmpty()) return false;
    for (const QVariant &v : list)
        if (v.typeId() == QMetaType::QString && contains(v.toString(), text, insensitive)) return true;
    return false;
}

bool containsDictionaryWithKey(const QVariantList &list, const QString &key, const QVariant &value)
{
    for (const QVariant &v : list) {
        if (v.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap m = v.toMap();
        const auto it = m.constFind(key);
        // The end check keeps a missing key apart from a key stored with an invalid value; a
        // failed match moves on to the next dictionary.
        if (it != m.constEnd() && it.value() == value) return true;
    }
    return false;
}

QString joined(const QVariantList &list, const QString &separator)
{
    if (list.isEmpty()) return QStringLiteral("");
    QStringList parts;
    parts.reserve(list.size());
    for (const QVariant &v : list) parts.append(Platform::describe(v));
    return parts.join(separator);
}

QString joined(const QStringList &list, const QString &separator)
{
    if (list.isEmpty()) return QStringLiteral("");
    QStringList parts;
    parts.reserve(list.size());
    for (const QString &s : list) parts.append(s.isNull() ? QStringLiteral("(null)") : s);
    return parts.join(separator);
}

QString stringValue(const QVariantList &list) { return joinedWithSpaces(list); }

QString string(const QVariantList &list)
{
    QString out = QStringLiteral("");
    for (const QVariant &v : list)
        if (v.typeId() == QMetaType::QString) out += v.toString();
    return out;
}

QString literalString(const QVariantList &list)
{
    QString out = QStringLiteral("@[");
    for (const QVariant &v : list) out += literalString(v) + QStringLiteral(", ");
    // Drops the ", " left after the last element. With an empty list there is no separator, and
    // chopping would eat the opening "@[".
    if (!list.isEmpty()) out.chop(2);
    out += QLatin1Char(']');
    return out;
}

namespace {
// Character types are left out, so compareValues does not treat them as numbers; Bool is included,
// so true ties with 1.
bool isNumberType(int t)
{
    switch (t) {
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float: case QMetaType::Long:
    case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isIntegerType(int t) { return isNumberType(t) && t != QMetaType::Double && t != QMetaType::Float; }

template <typename N>
int threeWay(N a, N b) { return a < b ? -1 : (b < a ? 1 : 0); }
} // namespace

int compareValues(const QVariant &a, const QVariant &b, bool caseInsensitive)
{
    const int ta = a.typeId(), tb = b.typeId();
    if (isNumberType(ta) && isNumberType(tb)) {
        // Integers are compared as qint64 because a double cannot hold each of them:
        // 9007199254740993 and 9007199254740992 would tie as doubles. A mixed pair such as 2 and
        // 2.5 takes the double branch below and gives -1.
        if (isIntegerType(ta) && isIntegerType(tb)) return threeWay(a.toLongLong(), b.toLongLong());
        return threeWay(a.toDouble(), b.toDouble());
    }
    if (ta == QMetaType::QString && tb == QMetaType::QString) {
        const int c = QString::compare(a.toString(), b.toString(), caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
        return threeWay(c, 0);
    }
    // Comparing instants makes two date values tie when they name the same moment in different
    // time zones.
    if (ta == QMetaType::QDateTime && tb == QMetaType::QDateTime)
        return threeWay(a.toDateTime().toMSecsSinceEpoch(), b.toDateTime().toMSecsSinceEpoch());
    // An invalid value sorts before a valid one, and two invalid values tie. Sorting by key relies
    // on this for elements that lack the key.
    if (!a.isValid() || !b.isValid()) return threeWay(int(a.isValid()), int(b.isValid()));
    if (ta != tb) return threeWay(ta, tb);
    // Same type, but none of the orders above applies, so the descriptions decide.
    return threeWay(QString::compare(Platform::describe(a), Platform::describe(b)), 0);
}

QVariantList sorted(const QVariantList &list)
{
    QVariantList out = list;
    std::stable_sort(out.begin(), out.end(), [](const QVariant &a, const QVariant &b) { return compareValues(a, b) < 0; });
    return out;
}

// The comparison is case-sensitive by code unit, so "Z" comes before "a".
QStringList sorted(const QStringList &list)
{
    QStringList out = list;
    std::stable_sort(out.begin(), out.end(), [](const QString &a, const QString &b) { return QString::compare(a, b) < 0; });
    return out;
}

QVariantList sortedArrayByKey(const QVariantList &list, const QString &key, bool ascending)
{
    QVariantList out = list;
    // An element that is no dictionary, or lacks the key, yields an invalid value and so goes
    // first when ascending and last when descending. Descending tests c > 0 instead of reversing
    // the result, which keeps elements with equal values in their input order.
    std::stable_sort(out.begin(), out.end(), [&](const QVariant &a, const QVariant &b) {
        const int c = compareValues(a.toMap().value(key), b.toMap().value(key));
        return ascending ? c < 0 : c > 0;
    });
    return out;
}

QVariantList sortedArrayByKeyInsensitive(const QVariantList &list, const QString &key, bool insensitive)
{
    QVariantList out = list;
    std::stable_sort(out.begin(), out.end(), [&](const QVariant &a, const QVariant &b) {
        return compareValues(a.toMap().value(key), b.toMap().value(key), insensitive) < 0;
    });
    return out;
}

// Elements with the same description collapse into one key, and the map orders its keys, so
// neither list order nor duplicates survive.
QVariantMap dictionary(const QVariantList &list)
{
    QVariantMap out;
    for (const QVariant &v : list) out.insert(Platform::describe(v), qint64(1));
    return out;
}

QVariantMap dictionary(const QStringList &list)
{
    QVariantMap out;
    for (const QString &s : list) out.insert(s, qint64(1));
    return out;
}

// Walks depth first, so order is kept: [1, [2, [3]], "a"] gives 1, 2, 3, "a". Dictionaries are
// appended whole, and an empty nested list adds nothing. The target is not cleared first.
void _addArrayContents(const QVariantList &list, QVariantList &into)
{
    for (const QVariant &v : list) {
        if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList) _addArrayContents(v.toList(), into);
        else into.append(v);
    }
}

QVariantList flattenedArray(const QVariantList &list)
{
    QVariantList out;
    _addArrayContents(list, out);
    return out;
}

// Compares addresses without dereferencing them, so null can be looked up too; with duplicates the
// first index is returned.
qsizetype getIndexOfPointer(const QList<const void *> &list, const void *pointer)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list.at(i) == pointer) return i;
    return -1;
}

bool containsPointer(const QList<const void *> &list, const void *pointer) { return getIndexOfPointer(list, pointer) != -1; }

void forEach(const QList<const void *> &list, const std::function<void(const void *)> &block)
{
    for (const void *p : list) block(p);
}

// Puts one slash at each seam: "a" and "b" give "a/b", and so do "a/" and "/b", where the second
// slash is dropped. Slashes inside a component are left as they are.
QString path(const QStringList &components)
{
    QString out = QStringLiteral("");
    for (const QString &c : components) {
        if (c.isEmpty()) continue;
        if (out.isEmpty()) out = c;
        else if (out.endsWith(QLatin1Char('/'))) out += c.startsWith(QLatin1Char('/')) ? c.mid(1) : c;
        else out += c.startsWith(QLatin1Char('/')) ? c : QLatin1Char('/') + c;
    }
    // The size test keeps a lone "/" as the root path.
    if (out.size() > 1 && out.endsWith(QLatin1Char('/'))) out.chop(1);
    return out;
}

QString path(const QVariantList &components)
{
    QStringList parts;
    for (const QVariant &v : components) parts.append(v.toString());
    return path(parts);
}

} // namespace marlo
