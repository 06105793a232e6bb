// List helpers: safe and end-relative ("slicing") indexing, copies with changes,
// mapping, filtering, summing, joining, sorting, flattening, frequency, extents and
// the JSON or XML property-list bytes of a list.
//
// The generic functions work on any QList (QVariantList, QStringList, ...); the
// "nothing" value of an element type is its default value (an invalid QVariant, a
// null QString). Copies never change the list they are given.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <optional>
#include <type_traits>

namespace marlo {

// A location and length pair.
struct Range {
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const Range &) const = default;
};

struct IntegerPoint {
    qint64 x = 0;
    qint64 y = 0;
    bool operator==(const IntegerPoint &) const = default;
};

struct PointExtents {
    IntegerPoint min;
    IntegerPoint max;
    IntegerPoint length;
};

struct ValueExtents {
    qint64 min = 0;
    qint64 max = 0;
    qint64 length = 0;
};

namespace ArrayHelpersDetail {
template <typename T>
bool isNothing(const T &v)
{
    if constexpr (std::is_same_v<T, QVariant>) return !v.isValid();
    else if constexpr (std::is_same_v<T, QString>) return v.isNull();
    else if constexpr (std::is_pointer_v<T>) return v == nullptr;
    else return false;
}
template <typename T> struct Unwrap { using type = T; };
template <typename T> struct Unwrap<std::optional<T>> { using type = T; };
} // namespace ArrayHelpersDetail

// ---- access and slicing

template <typename T>
Range fullRange(const QList<T> &list) { return {0, list.size()}; }

template <typename T>
T safeObjectAtIndex(const QList<T> &list, qsizetype index)
{
    return (index >= 0 && index < list.size()) ? list.at(index) : T{};
}

// A negative index counts from the end (-1 is the last element); it must be in range.
template <typename T>
T slicingObjectAtIndex(const QList<T> &list, qsizetype index)
{
    return list.at(index < 0 ? list.size() + index : index);
}

template <typename T>
T safeSlicingObjectAtIndex(const QList<T> &list, qsizetype index)
{
    return safeObjectAtIndex(list, index < 0 ? list.size() + index : index);
}

// Index in range 0...count (out-of-range indexes are clamped rather than crashing).
template <typename T>
QList<T> subarrayFromIndex(const QList<T> &list, qsizetype index)
{
    return list.mid(std::clamp<qsizetype>(index, 0, list.size()));
}

template <typename T>
QList<T> subarrayToIndex(const QList<T> &list, qsizetype index)
{
    return list.first(std::clamp<qsizetype>(index, 0, list.size()));
}

template <typename T>
QList<T> slicingSubarrayFromIndex(const QList<T> &list, qsizetype index)
{
    return subarrayFromIndex(list, index < 0 ? list.size() + index : index);
}

template <typename T>
QList<T> slicingSubarrayToIndex(const QList<T> &list, qsizetype index)
{
    return subarrayToIndex(list, index < 0 ? list.size() + index : index);
}

template <typename T>
QList<T> clamp(const QList<T> &list, qsizetype maximum)
{
    return list.size() > maximum ? list.first(std::max<qsizetype>(maximum, 0)) : list;
}

// An element chosen uniformly with the library's random generator; nothing for an empty list.
int arrayHelpersRandomIndex(qsizetype count);
template <typename T>
T randomObject(const QList<T> &list)
{
    if (list.isEmpty()) return T{};
    return list.at(arrayHelpersRandomIndex(list.size()));
}

template <typename T>
bool empty(const QList<T> &list) { return list.isEmpty(); }

// ---- membership

template <typename T>
bool contains(const QList<T> &list, const std::type_identity_t<T> &object) { return list.contains(object); }

// Identity: that very object (lists of pointers; values have no identity).
template <typename T>
bool containsObjectIdenticalTo(const QList<T *> &list, const T *object)
{
    return std::any_of(list.cbegin(), list.cend(), [object](const T *e) { return e == object; });
}

// Some element contains the (non-empty) text; only text elements count.
bool containsString(const QStringList &list, const QString &text, bool insensitive);
bool containsString(const QVariantList &list, const QString &text, bool insensitive);
// Some element is a dictionary whose value for the key equals the value.
bool containsDictionaryWithKey(const QVariantList &list, const QString &key, const QVariant &value);

// ---- copies with changes

template <typename T>
QList<T> arrayByAddingObjectSafely(const QList<T> &list, const std::type_identity_t<T> &object)
{
    if (ArrayHelpersDetail::isNothing(object)) return list;
    QList<T> out = list;
    out.append(object);
    return out;
}

template <typename T>
QList<T> arrayByAddingNewObject(const QList<T> &list, const std::type_identity_t<T> &object)
{
    if (ArrayHelpersDetail::isNothing(object) || list.contains(object)) return list;
    QList<T> out = list;
    out.append(object);
    return out;
}

// index in 0...count (clamped).
template <typename T>
QList<T> arrayByInsertingObject(const QList<T> &list, const std::type_identity_t<T> &object, qsizetype index)
{
    QList<T> out = list;
    out.insert(std::clamp<qsizetype>(index, 0, out.size()), object);
    return out;
}

template <typename T>
QList<T> arrayByRemovingObject(const QList<T> &list, const std::type_identity_t<T> &object)
{
    QList<T> out = list;
    out.removeAll(object);
    return out;
}

template <typename T>
QList<T> arrayByRemovingObjects(const QList<T> &list, const QList<T> &objects)
{
    QList<T> out;
    for (const T &e : list)
        if (!objects.contains(e)) out.append(e);
    return out;
}

template <typename T>
QList<T *> arrayByRemovingObjectIdenticalTo(const QList<T *> &list, const T *object)
{
    QList<T *> out;
    for (T *e : list)
        if (e != object) out.append(e);
    return out;
}

template <typename T>
QList<T *> arrayByRemovingObjectsIdenticalTo(const QList<T *> &list, const QList<T *> &objects)
{
    QList<T *> out;
    for (T *e : list)
        if (!objects.contains(e)) out.append(e);
    return out;
}

// An index out of range leaves the copy unchanged.
template <typename T>
QList<T> arrayByRemovingObjectAtIndex(const QList<T> &list, qsizetype index)
{
    QList<T> out = list;
    if (index >= 0 && index < out.size()) out.removeAt(index);
    return out;
}

template <typename T>
QList<T> arrayByRemovingObjectsAtIndexes(const QList<T> &list, const QSet<qsizetype> &indexes)
{
    QList<T> out;
    for (qsizetype i = 0; i < list.size(); ++i)
        if (!indexes.contains(i)) out.append(list.at(i));
    return out;
}

// The first element equal to `old` replaced by `replacement`; when `old` is no
// element or `replacement` is nothing, the list unchanged.
template <typename T>
QList<T> arrayByReplacingObject(const QList<T> &list, const std::type_identity_t<T> &old,
                                const std::type_identity_t<T> &replacement)
{
    const qsizetype i = list.indexOf(old);
    if (i < 0 || ArrayHelpersDetail::isNothing(replacement)) return list;
    QList<T> out = list;
    out[i] = replacement;
    return out;
}

template <typename T>
QList<T> reverseArray(const QList<T> &list)
{
    QList<T> out(list.crbegin(), list.crend());
    return out;
}

// ---- blocks

// The block's results in order, nothing results left out. A block answering
// std::optional<U> gives a QList<U>.
template <typename T, typename F>
auto mapped(const QList<T> &list, F block)
{
    using R = std::decay_t<std::invoke_result_t<F, const T &>>;
    using U = typename ArrayHelpersDetail::Unwrap<R>::type;
    QList<U> out;
    out.reserve(list.size());
    for (const T &e : list) {
        R r = block(e);
        if constexpr (std::is_same_v<R, std::optional<U>>) {
            if (r) out.append(std::move(*r));
        } else if (!ArrayHelpersDetail::isNothing(r)) {
            out.append(std::move(r));
        }
    }
    return out;
}

template <typename T, typename F>
QList<T> filtered(const QList<T> &list, F test)
{
    QList<T> out;
    for (const T &e : list)
        if (test(e)) out.append(e);
    return out;
}

// Sum of the block's 32-bit values as a 64-bit integer.
template <typename T, typename F>
qint64 reduce(const QList<T> &list, F block)
{
    qint64 sum = 0;
    for (const T &e : list) sum += qint32(block(e));
    return sum;
}

template <typename T, typename F>
void apply(const QList<T> &list, F block)
{
    for (const T &e : list) block(e);
}

template <typename T, typename F>
PointExtents calculateExtentsOfPoints(const QList<T> &list, F block)
{
    PointExtents ext{{2147483647, 2147483647}, {-2147483648LL, -2147483648LL}, {-1, -1}};
    if (list.isEmpty()) return ext;
    for (const T &e : list) {
        const IntegerPoint p = block(e);
        ext.min.x = std::min(ext.min.x, p.x);
        ext.min.y = std::min(ext.min.y, p.y);
        ext.max.x = std::max(ext.max.x, p.x);
        ext.max.y = std::max(ext.max.y, p.y);
    }
    ext.length = {ext.max.x - ext.min.x, ext.max.y - ext.min.y};
    return ext;
}

template <typename T, typename F>
ValueExtents calculateExtentsOfValues(const QList<T> &list, F block)
{
    ValueExtents ext{2147483647, -2147483648LL, -1};
    if (list.isEmpty()) return ext;
    for (const T &e : list) {
        const qint64 v = qint32(block(e));
        ext.min = std::min(ext.min, v);
        ext.max = std::max(ext.max, v);
    }
    ext.length = ext.max - ext.min;
    return ext;
}

// ---- text and data

// The elements' descriptions ("%@" texts) joined with the separator.
QString joined(const QVariantList &list, const QString &separator);
QString joined(const QStringList &list, const QString &separator);
template <typename L> QString joinedWithSpaces(const L &list) { return joined(list, QStringLiteral(" ")); }
template <typename L> QString joinedWithNewlines(const L &list) { return joined(list, QStringLiteral("\n")); }
template <typename L> QString joinedWithDots(const L &list) { return joined(list, QStringLiteral(".")); }
template <typename L> QString joinedWithCommas(const L &list) { return joined(list, QStringLiteral(",")); }
template <typename L> QString joinedWithCommasAndSpaces(const L &list) { return joined(list, QStringLiteral(", ")); }
QString stringValue(const QVariantList &list);   // joinedWithSpaces
// The text elements concatenated; other elements contribute nothing.
QString string(const QVariantList &list);
// "@[a, b]" with each element's literal form.
QString literalString(const QVariantList &list);
// Compact JSON; null (logged) when an element is no JSON value (DataHelpers.cpp,
// with the dictionary form).
QByteArray JSONData(const QVariantList &list);
// XML property list; null (logged) on failure.
QByteArray XMLData(const QVariantList &list);

// ---- sorting, sets and other views

// Ascending by the values' own order (numbers numerically, texts by code units,
// dates by time).
QVariantList sorted(const QVariantList &list);
QStringList sorted(const QStringList &list);
// Elements are dictionaries; sorted by their value for the key.
QVariantList sortedArrayByKey(const QVariantList &list, const QString &key, bool ascending = true);
QVariantList sortedArrayByKeyInsensitive(const QVariantList &list, const QString &key, bool insensitive);
// Three-way comparison of two values the way sorting compares them.
int compareValues(const QVariant &a, const QVariant &b, bool caseInsensitive = false);

// Every element as a key with the number 1 as value (text elements; others by description).
QVariantMap dictionary(const QVariantList &list);
QVariantMap dictionary(const QStringList &list);

// An unordered set of the elements (of a kind that can be hashed).
template <typename T>
QSet<T> set(const QList<T> &list)
{
    return QSet<T>(list.cbegin(), list.cend());
}

template <typename T>
QList<T> orderedSet(const QList<T> &list)
{
    QList<T> out;
    for (const T &e : list)
        if (!out.contains(e)) out.append(e);
    return out;
}

QVariantList flattenedArray(const QVariantList &list);
void _addArrayContents(const QVariantList &list, QVariantList &into);

template <typename T>
T mostFrequentObject(const QList<T> &list)
{
    QList<T> keys;
    QList<qsizetype> counts;
    for (const T &e : list) {
        const qsizetype i = keys.indexOf(e);
        if (i < 0) { keys.append(e); counts.append(1); }
        else ++counts[i];
    }
    T best{};
    qsizetype bestCount = 0;
    for (const T &e : list) {
        const qsizetype c = counts.at(keys.indexOf(e));
        if (c > bestCount) { best = e; bestCount = c; }
    }
    return best;
}

// ---- changing a list in place

template <typename T>
void addObjectSafely(QList<T> &list, const std::type_identity_t<T> &object)
{
    if (!ArrayHelpersDetail::isNothing(object)) list.append(object);
}

// On a set: adds the object; nothing (a null text or pointer, an invalid value)
// is not added.
template <typename T>
void addObjectSafely(QSet<T> &set, const std::type_identity_t<T> &object)
{
    if (!ArrayHelpersDetail::isNothing(object)) set.insert(object);
}

template <typename T>
void addNewObject(QList<T> &list, const std::type_identity_t<T> &object)
{
    if (!ArrayHelpersDetail::isNothing(object) && !list.contains(object)) list.append(object);
}

template <typename T>
void removeFirstObject(QList<T> &list)
{
    if (!list.isEmpty()) list.removeFirst();
}

// Removes only the first element the test accepts; the test gets the element, its
// index and a stop flag.
template <typename T, typename F>
void removeObjectPassingTest(QList<T> &list, F test)
{
    bool stop = false;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (test(list.at(i), i, &stop)) { list.removeAt(i); return; }
        if (stop) return;
    }
}

// Takes the element out at `from` and inserts it at `to`, or appends it when `to`
// is not below the new count.
template <typename T>
void moveObjectAtIndex(QList<T> &list, qsizetype from, qsizetype to)
{
    if (from < 0 || from >= list.size()) return;
    T e = list.takeAt(from);
    if (to < 0) to = 0;
    if (to >= list.size()) list.append(std::move(e));
    else list.insert(to, std::move(e));
}

// Replaces every element by the block's result; a nothing result keeps the element.
template <typename T, typename F>
void map(QList<T> &list, F block)
{
    for (T &e : list) {
        T r = block(std::as_const(e));
        if (!ArrayHelpersDetail::isNothing(r)) e = std::move(r);
    }
}

template <typename T, typename F>
void filter(QList<T> &list, F test)
{
    list.removeIf([&](const T &e) { return !test(e); });
}

// ---- lists of raw pointers (null entries allowed)

qsizetype getIndexOfPointer(const QList<const void *> &list, const void *pointer);   // -1 when absent
bool containsPointer(const QList<const void *> &list, const void *pointer);
void forEach(const QList<const void *> &list, const std::function<void(const void *)> &block);

// Joins path components: "/", "Users", "x" give "/Users/x".
QString path(const QStringList &components);
QString path(const QVariantList &components);

} // namespace marlo
