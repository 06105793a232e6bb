/*
 * These tests pin down list helpers in the style of NSArray, mostly over QVariantList, with
 * variants for text lists, sets and pointer lists. An invalid QVariant stands for "no object"
 * throughout: lookups return it when there is nothing to give, and adding or mapping leaves it
 * out. Helpers that return a list leave their argument alone, while those in the in-place tests
 * change the list they are given. The tests share no state and need no event loop, so they can run
 * in any order.
 */
#include "Marlolib/Marlolib/ArrayHelpers.h"
#include "Marlolib/Marlolib/DataHelpers.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QObject>

using namespace marlo;

namespace {
// Makes one text element per character, so letters("abc") is the list "a", "b", "c". Tests use it
// for inputs and for expected results. Each QChar is turned into a QString because the helpers are
// compared against text values.
QVariantList letters(const QString &text)
{
    QVariantList out;
    for (QChar c : text) out << QString(c);
    return out;
}
} // namespace

TEST(ArrayHelpers, SafeAndSlicingIndexing)
{
    const QVariantList five = letters("abcde");
    struct Case { qsizetype index; QVariant safe; QVariant safeSlicing; };
    // Valid indexes are 0 to 4. The slicing form adds the count to a negative index: -1 becomes 4
    // and gives "e", -5 becomes 0 and gives "a", and -6 becomes -1, which is still outside. An
    // empty pair of braces is the invalid QVariant expected there.
    const std::vector<Case> cases = {
        {0, "a", "a"},   {4, "e", "e"},  {5, {}, {}},
        {-1, {}, "e"},   {-5, {}, "a"},  {-6, {}, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(safeObjectAtIndex(five, c.index), c.safe) << c.index;
        EXPECT_EQ(safeSlicingObjectAtIndex(five, c.index), c.safeSlicing) << c.index;
    }
    EXPECT_EQ(slicingObjectAtIndex(five, -2), QVariant("d"));
    EXPECT_FALSE(safeObjectAtIndex(QVariantList(), 0).isValid());

    // From -2 means from index 3, so "d" and "e" remain. In the next line -1 means up to index 4,
    // which is itself left out.
    EXPECT_EQ(slicingSubarrayFromIndex(five, -2), letters("de"));
    EXPECT_EQ(slicingSubarrayToIndex(five, -1), letters("abcd"));
    // A start equal to the count is allowed and gives an empty list.
    EXPECT_EQ(subarrayFromIndex(five, 5), QVariantList());
    EXPECT_EQ(subarrayToIndex(five, 2), letters("ab"));
    EXPECT_EQ(clamp(five, 2), letters("ab"));
    // The limit is an upper bound, so a list shorter than it comes back whole.
    EXPECT_EQ(clamp(five, 9), five);
    EXPECT_EQ(fullRange(five), (Range{0, 5}));

    const QStringList names = {"x", "y"};
    EXPECT_EQ(safeSlicingObjectAtIndex(names, -1), "y");
    // A text list has no invalid element to return, so a null QString marks the missing one.
    EXPECT_TRUE(safeObjectAtIndex(names, 2).isNull());
    // The pick differs from run to run, so only its membership can be checked.
    EXPECT_TRUE(five.contains(randomObject(five)));
    EXPECT_FALSE(randomObject(QVariantList()).isValid());
}

TEST(ArrayHelpers, Membership)
{
    // The search looks for a part of an element, not a whole one, and the last argument makes it
    // ignore case.
    EXPECT_TRUE(containsString(QStringList{"Alpha", "Beta"}, "ph", false));
    EXPECT_FALSE(containsString(QStringList{"Alpha", "Beta"}, "PH", false));
    EXPECT_TRUE(containsString(QStringList{"Alpha", "Beta"}, "PH", true));
    // An empty search text matches nothing, even though the list holds an empty element.
    EXPECT_FALSE(containsString(QStringList{"Alpha", ""}, "", true));
    EXPECT_TRUE(containsString(QVariantList{1, "tool"}, "oo", false));

    // One map lacks the key and one element is no map at all; the search has to pass over both.
    const QVariantList dicts = {QVariantMap{{"name", "a"}}, QVariantMap{{"other", "b"}}, 3};
    EXPECT_TRUE(containsDictionaryWithKey(dicts, "name", "a"));
    EXPECT_FALSE(containsDictionaryWithKey(dicts, "name", "b"));
    // QVariantMap::value() returns an invalid QVariant for a missing key, which would equal the
    // value asked for. The helper must therefore test that the key is present before it compares.
    EXPECT_FALSE(containsDictionaryWithKey(dicts, "missing", QVariant()));
}

TEST(ArrayHelpers, CopiesWithChanges)
{
    const QVariantList abc = letters("abc");
    EXPECT_EQ(arrayByAddingObjectSafely(abc, QVariant()), abc);
    // The "safe" form only refuses invalid values and lets duplicates in; the "new" form below
    // refuses both.
    EXPECT_EQ(arrayByAddingObjectSafely(abc, "a"), letters("abca"));
    EXPECT_EQ(arrayByAddingNewObject(abc, "b"), abc);
    EXPECT_EQ(arrayByAddingNewObject(abc, QVariant()), abc);
    EXPECT_EQ(arrayByAddingNewObject(abc, "d"), letters("abcd"));
    EXPECT_EQ(arrayByInsertingObject(abc, "x", 1), letters("axbc"));
    EXPECT_EQ(arrayByRemovingObject(letters("abab"), "a"), letters("bb"));
    EXPECT_EQ(arrayByRemovingObjects(letters("abcab"), letters("ab")), letters("c"));
    EXPECT_EQ(arrayByRemovingObjectAtIndex(abc, 1), letters("ac"));
    // The indexes refer to the list as it was. Removing 0 and then 2 one after the other would
    // shift the elements and leave "b" and "c".
    EXPECT_EQ(arrayByRemovingObjectsAtIndexes(letters("abcd"), {0, 2}), letters("bd"));
    EXPECT_EQ(arrayByReplacingObject(letters("abab"), "b", "x"), letters("axab"));
    EXPECT_EQ(arrayByReplacingObject(abc, "z", "x"), abc);
    // An invalid replacement changes nothing; it does not remove the element.
    EXPECT_EQ(arrayByReplacingObject(abc, "a", QVariant()), abc);
    EXPECT_EQ(reverseArray(abc), letters("cba"));
    EXPECT_EQ(abc, letters("abc"));   // the receiver never changes
}

TEST(ArrayHelpers, BlocksMapFilterReduce)
{
    const QVariantList texts = {"a", "bb", ""};
    // An invalid result drops its element, so mapping can shorten the list as well as change it.
    EXPECT_EQ(mapped(texts, [](const QVariant &) { return QVariant(); }), QVariantList());
    EXPECT_EQ(mapped(texts, [](const QVariant &v) { return v.toString().isEmpty() ? QVariant() : QVariant(v.toString().toUpper()); }),
              (QVariantList{"A", "BB"}));
    // With std::optional the result is a typed list, and nullopt takes the part of the invalid
    // QVariant. The lengths are 1 and 2, with the empty text dropped.
    const QList<int> lengths = mapped(texts, [](const QVariant &v) -> std::optional<int> {
        if (v.toString().isEmpty()) return std::nullopt;
        return int(v.toString().size());
    });
    EXPECT_EQ(lengths, (QList<int>{1, 2}));
    EXPECT_EQ(filtered(texts, [](const QVariant &v) { return !v.toString().isEmpty(); }), (QVariantList{"a", "bb"}));
    // The results are added up, 1 + 2 + 0, and an empty list gives 0.
    EXPECT_EQ(reduce(texts, [](const QVariant &v) { return int(v.toString().size()); }), 3);
    EXPECT_EQ(reduce(QVariantList(), [](const QVariant &) { return 1; }), 0);
    QStringList seen;
    apply(texts, [&](const QVariant &v) { seen << v.toString(); });
    EXPECT_EQ(seen, (QStringList{"a", "bb", ""}));
}

TEST(ArrayHelpers, Extents)
{
    // Without values, min and max keep their starting points at the opposite ends of the 32-bit
    // range, so callers must not use them as real bounds. The length is set to -1 and is not their
    // difference, which would be -4294967295.
    const ValueExtents none = calculateExtentsOfValues(QVariantList(), [](const QVariant &) { return 0; });
    EXPECT_EQ(none.min, 2147483647);
    EXPECT_EQ(none.max, -2147483648LL);
    EXPECT_EQ(none.length, -1);
    const ValueExtents some = calculateExtentsOfValues(QVariantList{3, -2, 7}, [](const QVariant &v) { return v.toInt(); });
    EXPECT_EQ(some.min, -2);
    EXPECT_EQ(some.max, 7);
    // The length is max minus min, 7 - (-2), and not a count of values.
    EXPECT_EQ(some.length, 9);

    const PointExtents empty = calculateExtentsOfPoints(QVariantList(), [](const QVariant &) { return IntegerPoint{}; });
    EXPECT_EQ(empty.min, (IntegerPoint{2147483647, 2147483647}));
    EXPECT_EQ(empty.length, (IntegerPoint{-1, -1}));
    // The axes are measured apart: x runs from 1 to 4 and y from -1 to 5. The resulting corners
    // (1, -1) and (4, 5) are thus not points of the list.
    const QVariantList pts = {QVariantList{1, 5}, QVariantList{4, -1}};
    const PointExtents ext = calculateExtentsOfPoints(pts, [](const QVariant &v) {
        return IntegerPoint{v.toList().at(0).toLongLong(), v.toList().at(1).toLongLong()};
    });
    EXPECT_EQ(ext.min, (IntegerPoint{1, -1}));
    EXPECT_EQ(ext.max, (IntegerPoint{4, 5}));
    EXPECT_EQ(ext.length, (IntegerPoint{3, 6}));
}

TEST(ArrayHelpers, JoiningAndLiterals)
{
    EXPECT_EQ(joined(QVariantList(), ","), "");
    EXPECT_EQ(joinedWithCommasAndSpaces(QVariantList{"a", 1, 2.5}), "a, 1, 2.5");
    EXPECT_EQ(joinedWithDots(QStringList{"1", "2"}), "1.2");
    EXPECT_EQ(stringValue(QVariantList{"a", "b"}), "a b");
    // Only text elements are strung together, so the number is skipped, whereas joining turns
    // numbers into text.
    EXPECT_EQ(string(QVariantList{"a", 1, "b"}), "ab");
    EXPECT_EQ(string(QVariantList()), "");

    EXPECT_EQ(literalString(QVariantList()), "@[]");
    EXPECT_EQ(literalString(QVariantList{"a"}), "@[@\"a\"]");
    // The output follows Objective-C literal syntax. Numbers are boxed as @(1), and a nested list
    // is written by the same rules.
    EXPECT_EQ(literalString(QVariantList{"a", 1, QVariantList{}}), "@[@\"a\", @(1), @[]]");
    EXPECT_EQ(path(QStringList{"/", "Users", "x"}), "/Users/x");
    EXPECT_EQ(path(QStringList{}), "");
    // Parts are joined by exactly one slash, whether or not a part already ends in one.
    EXPECT_EQ(path(QStringList{"a", "b/", "c"}), "a/b/c");
    EXPECT_EQ(path(QStringList{"/"}), "/");   // the root keeps its only slash
    EXPECT_EQ(path(QStringList{"/", "Users/"}), "/Users");
}

TEST(ArrayHelpers, JSONAndXMLData)
{
    // The shift binds tighter than the bitwise or, so this is 2^53 + 1, the first whole number a
    // double cannot hold. Written by way of a double it would come out as 9007199254740992.
    const QVariantList list = {"a", qint64(1) << 53 | 1, true, QVariantMap{{"k", QVariant::fromValue(nullptr)}}};
    EXPECT_EQ(JSONData(list), QByteArray("[\"a\",9007199254740993,true,{\"k\":null}]"));

    // The capture must surround only the refused call, and it ends when the text is fetched. An
    // expectation failing in between would have its output caught as well.
    testing::internal::CaptureStderr();
    const QByteArray refused = JSONData(QVariantList{QDateTime::currentDateTimeUtc()});
    const std::string log = testing::internal::GetCapturedStderr();
    // A null array marks the failure and can be told from one that is merely empty.
    EXPECT_TRUE(refused.isNull());
    EXPECT_NE(log.find("Error: JSON write fails! input"), std::string::npos) << log;

    const QByteArray xml = XMLData(QVariantList{"a", 1});
    // Only the elements are looked for, which leaves the header and the indentation of the XML
    // free.
    EXPECT_TRUE(xml.contains("<string>a</string>"));
    EXPECT_TRUE(xml.contains("<integer>1</integer>"));
}

TEST(ArrayHelpers, SortingSetsAndViews)
{
    // Numbers sort by value; as text, 10 would come before 2.
    EXPECT_EQ(sorted(QVariantList{10, 2, 33}), (QVariantList{2, 10, 33}));
    // Text sorts by character code with case counted, so "C" comes before "a".
    EXPECT_EQ(sorted(QStringList{"b", "a", "C"}), (QStringList{"C", "a", "b"}));
    const QVariantList people = {QVariantMap{{"n", "bob"}, {"a", 3}}, QVariantMap{{"n", "Al"}, {"a", 1}},
                                 QVariantMap{{"n", "carl"}, {"a", 2}}};
    // Reduces each record to its name so that an order can be compared in one line. mapped drops
    // invalid results, so a record without "n" would shorten the list.
    auto names = [](const QVariantList &l) { return mapped(l, [](const QVariant &v) { return v.toMap().value("n"); }); };
    EXPECT_EQ(names(sortedArrayByKey(people, "a")), (QVariantList{"Al", "carl", "bob"}));
    EXPECT_EQ(names(sortedArrayByKey(people, "a", false)), (QVariantList{"bob", "carl", "Al"}));
    EXPECT_EQ(names(sortedArrayByKeyInsensitive(people, "n", false)), (QVariantList{"Al", "bob", "carl"}));
    EXPECT_EQ(names(sortedArrayByKeyInsensitive(people, "n", true)), (QVariantList{"Al", "bob", "carl"}));
    const QVariantList mixedCase = {QVariantMap{{"n", "b"}}, QVariantMap{{"n", "A"}}, QVariantMap{{"n", "a2"}}};
    EXPECT_EQ(names(sortedArrayByKeyInsensitive(mixedCase, "n", false)), (QVariantList{"A", "a2", "b"}));

    // The first occurrence of each element keeps its place and later ones are dropped.
    EXPECT_EQ(orderedSet(letters("abacb")), letters("abc"));
    EXPECT_EQ(set(QStringList{"b", "a", "b"}), (QSet<QString>{"a", "b"}));
    EXPECT_TRUE(set(QStringList()).isEmpty());
    // Each distinct text becomes a key with the value 1. It is not a count: "x" occurs twice and
    // still has 1.
    EXPECT_EQ(dictionary(QStringList{"x", "y", "x"}), (QVariantMap{{"x", qint64(1)}, {"y", qint64(1)}}));

    const QVariantList nested = {1, QVariantList{2}, QVariantList{QVariantList{3}, QVariantList{}}, 4};
    // Lists are opened at every depth, and an empty one leaves no element behind.
    EXPECT_EQ(flattenedArray(nested), (QVariantList{1, 2, 3, 4}));

    // Both letters occur twice here, and the tie goes to "a", which comes first in the list.
    EXPECT_EQ(mostFrequentObject(letters("abba")), QVariant("a"));
    EXPECT_EQ(mostFrequentObject(letters("abb")), QVariant("b"));
    EXPECT_FALSE(mostFrequentObject(QVariantList()).isValid());
}

TEST(ArrayHelpers, ChangingInPlace)
{
    QVariantList l = letters("ab");
    addObjectSafely(l, QVariant());
    addNewObject(l, "a");
    addNewObject(l, "c");
    EXPECT_EQ(l, letters("abc"));
    removeFirstObject(l);
    EXPECT_EQ(l, letters("bc"));
    QVariantList empty;
    removeFirstObject(empty);   // no crash on an empty list
    EXPECT_TRUE(empty.isEmpty());

    QSet<QString> names{"a"};
    // A null QString counts as no object and is refused, unlike the empty one added next.
    addObjectSafely(names, QString());
    addObjectSafely(names, QStringLiteral(""));   // an empty text is a text
    addObjectSafely(names, QStringLiteral("a"));
    EXPECT_EQ(names, (QSet<QString>{"a", ""}));
    int one = 1;
    QSet<int *> pointers;
    addObjectSafely(pointers, nullptr);
    addObjectSafely(pointers, &one);
    EXPECT_EQ(pointers, (QSet<int *>{&one}));

    QVariantList twice = letters("abab");
    // Only the first match is removed, so the second "a" stays.
    removeObjectPassingTest(twice, [](const QVariant &v, qsizetype, bool *) { return v == QVariant("a"); });
    EXPECT_EQ(twice, letters("bab"));

    struct Move { qsizetype from, to; QString expected; };
    // The target is the position after the element has been taken out, so moving 0 to 2 puts "a"
    // last. A target beyond the end, such as 9, also lands at the end.
    for (const Move &m : std::vector<Move>{{0, 2, "bca"}, {2, 0, "cab"}, {0, 9, "bca"}, {1, 1, "abc"}}) {
        QVariantList abc = letters("abc");
        moveObjectAtIndex(abc, m.from, m.to);
        EXPECT_EQ(abc, letters(m.expected)) << m.from << "->" << m.to;
    }

    QVariantList nums = {1, 2, 3, 4};
    // The list is changed first to 10, 20, 30, 40 and then filtered, so 10 alone falls to the
    // limit of 15. Filtering the original numbers would leave nothing.
    map(nums, [](const QVariant &v) { return QVariant(v.toInt() * 10); });
    filter(nums, [](const QVariant &v) { return v.toInt() > 15; });
    EXPECT_EQ(nums, (QVariantList{20, 30, 40}));
}

TEST(ArrayHelpers, PointerLists)
{
    int a = 0, b = 0;
    EXPECT_EQ(getIndexOfPointer({}, &a), -1);
    const QList<const void *> ptrs = {nullptr, &a};
    EXPECT_EQ(getIndexOfPointer(ptrs, &a), 1);
    // Null is an ordinary element when searching and visiting, so it is found at its index and
    // counted below.
    EXPECT_EQ(getIndexOfPointer(ptrs, nullptr), 0);
    EXPECT_FALSE(containsPointer(ptrs, &b));
    int visited = 0;
    forEach(ptrs, [&](const void *) { ++visited; });
    EXPECT_EQ(visited, 2);
}

TEST(ArrayHelpers, IdentityOfPointerElements)
{
    // QObjects cannot be copied or compared by value, so these helpers go by address.
    QObject a, b, c;
    const QList<QObject *> list = {&a, &b, &a};
    EXPECT_TRUE(containsObjectIdenticalTo(list, &b));
    EXPECT_FALSE(containsObjectIdenticalTo(list, &c));
    // Every occurrence goes, the first and the last here.
    EXPECT_EQ(arrayByRemovingObjectIdenticalTo(list, &a), QList<QObject *>{&b});
    EXPECT_EQ(arrayByRemovingObjectsIdenticalTo(list, QList<QObject *>{&a, &b}), QList<QObject *>{});
    QList<QObject *> withNull = {&a, nullptr};
    // The null already in the list stays, and the one offered here is refused, so the size remains
    // 2.
    addObjectSafely(withNull, nullptr);
    EXPECT_EQ(withNull.size(), 2);
}
