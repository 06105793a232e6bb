/*
 * Checks printf-style formatting into a QString, where %@ takes strings, numbers, lists, maps and
 * dates, and the building of a map from a comma-separated list of expression texts and their
 * values. The format results sit in one table, all built before the loop compares them. The map
 * results are looked up by the text of their expression.
 */
#include "Marlolib/Marlolib/Format.h"

#include <gtest/gtest.h>

#include <QDateTime>

using namespace marlo;

TEST(MakeString, FillsPrintfConversionsAndObjects)
{
    struct Case {
        QString got;
        QString expected;
    };
    const QVariantList list{qint64(1), QStringLiteral("two words")};
    QVariantMap dict;
    dict.insert(QStringLiteral("key"), QStringLiteral("value"));
    // Arguments are used from left to right unless a position is given. "%*d" takes two of them,
    // the width 4 and then 7, hence three spaces before the digit. When arguments run out, %@
    // gives "(null)" and %i gives nothing. Text put in by %@ is not scanned again, so a "%@"
    // inside an argument stays as it is.
    const Case cases[] = {
        {makeString("%@ has %i updates", QStringLiteral("Editor"), 3), QStringLiteral("Editor has 3 updates")},
        {makeString("%@", QString()), QStringLiteral("(null)")},
        {makeString("%@", QVariant()), QStringLiteral("(null)")},
        {makeString("%@", QVariant(qint64(12))), QStringLiteral("12")},
        {makeString("%@", QVariant(true)), QStringLiteral("1")},
        {makeString("%03i|%-4d|%+d", 7, 5, 9), QStringLiteral("007|5   |+9")},
        {makeString("%lu %lld %ld", 42UL, -5LL, 6L), QStringLiteral("42 -5 6")},
        {makeString("%x %X %o", 255, 255, 8), QStringLiteral("ff FF 10")},
        {makeString("%.2f%%", 99.456), QStringLiteral("99.46%")},
        {makeString("a lone sign at the end %"), QStringLiteral("a lone sign at the end ")},
        {makeString("%s and %s", "c text", QStringLiteral("q text")), QStringLiteral("c text and q text")},
        {makeString("%.3@", QStringLiteral("abcdef")), QStringLiteral("abc")},
        {makeString("%2$@ %1$@", QStringLiteral("world"), QStringLiteral("hello")), QStringLiteral("hello world")},
        {makeString("%*d", 4, 7), QStringLiteral("   7")},
        {makeString("%c", 'A'), QStringLiteral("A")},
        {makeString("%@", QStringLiteral("100% sure %@")), QStringLiteral("100% sure %@")},
        {makeString("%@", list), QStringLiteral("(\n    1,\n    \"two words\"\n)")},
        {makeString("%@", dict), QStringLiteral("{\n    key = value;\n}")},
        {makeString("%@", QDateTime::fromSecsSinceEpoch(0, Qt::UTC)), QStringLiteral("1970-01-01 00:00:00 +0000")},
        {makeString("missing %@ and %i"), QStringLiteral("missing (null) and ")},
        {makeString("type: config saveableAppinfo.count %lu", size_t(3)), QStringLiteral("type: config saveableAppinfo.count 3")},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(MakeDictionaryOfVariables, KeysAreTheTrimmedExpressionTexts)
{
    const QString oldPath = QStringLiteral("/Applications/A.app");
    const QString newPath;
    // Names are cut at the commas and trimmed, line break included, then paired with the values in
    // order. The null string reads back as the text "(null)".
    const QVariantMap d = _makeDictionaryOfVariables("oldPath,\n  newPath , count", oldPath, newPath, 3);
    EXPECT_EQ(d.value(QStringLiteral("oldPath")).toString(), oldPath);
    EXPECT_EQ(d.value(QStringLiteral("newPath")).toString(), QStringLiteral("(null)"));
    EXPECT_EQ(d.value(QStringLiteral("count")).toLongLong(), 3);
    EXPECT_EQ(d.size(), 3);
}

TEST(MakeDictionaryOfVariables, MacroUsesSourceTextAndKeepsCallsWhole)
{
    const QStringList names{QStringLiteral("a"), QStringLiteral("b")};
    const QString joined = names.join(QStringLiteral(", "));
    // The comma inside the second argument stands within quotes and parentheses. Splitting there
    // would make four names for three values.
    const QVariantMap d = XQ_DICTIONARY_OF_VARIABLES(joined, names.join(QStringLiteral(",")), names.size());
    EXPECT_EQ(d.value(QStringLiteral("joined")).toString(), QStringLiteral("a, b"));
    EXPECT_EQ(d.value(QStringLiteral("names.join(QStringLiteral(\",\"))")).toString(), QStringLiteral("a,b"));
    EXPECT_EQ(d.value(QStringLiteral("names.size()")).toLongLong(), 2);
}

TEST(MakeDictionaryOfVariables, LaterDuplicateNameWinsAndNullNamesGiveNothing)
{
    const QVariantMap d = _makeDictionaryOfVariables("x, x", 1, 2);
    // Both values are stored under the same key in order, so 2 replaces 1.
    EXPECT_EQ(d.value(QStringLiteral("x")).toLongLong(), 2);
    EXPECT_TRUE(_makeDictionaryOfVariables(nullptr, 1).isEmpty());
}
