/*
 * Checks a regular-expression wrapper whose searches can end as found, not found or aborted, and
 * whose replacement gives either a text or nothing. Tables of patterns cover ordinary matching and
 * group references. The other cases push the wrapper to its bounds: patterns that do not compile
 * or are too long, backtracking that explodes, and recursion that goes too deep. In each of these
 * the caller must get an answer that differs from "no match".
 */
#include "Marlolib/Marlolib/BoundedRegularExpression.h"

#include <gtest/gtest.h>


using Result = BoundedRegularExpression::Result;

TEST(BoundedRegularExpression, SearchTable)
{
    struct Case {
        QString pattern, text;
        Result expected;
    };
    const std::vector<Case> cases = {
        {"^1\\.", "1.5", Result::Found},
        {"^1\\.", "11.5", Result::NotFound},
        {"beta", "2.0 beta 3", Result::Found},
        {"Beta", "2.0 beta 3", Result::NotFound},   // case-sensitive
        {"\\d+b\\d$", "1.0b2", Result::Found},
        {"x?", "", Result::Found},
        {"x", QString(), Result::NotFound},
    };
    // The search is not anchored: "beta" is found in the middle of a text, and "x?" is found in an
    // empty one because it can match nothing.
    for (const Case &c : cases) {
        const BoundedRegularExpression regex(c.pattern);
        ASSERT_TRUE(regex.isValid()) << c.pattern.toStdString();
        EXPECT_EQ(regex.search(c.text), c.expected) << c.pattern.toStdString() << " " << c.text.toStdString();
    }
}

TEST(BoundedRegularExpression, PatternsThatCannotBeUsed)
{
    // The last pattern is one letter over the length limit and otherwise well formed, so only its
    // length can rule it out.
    for (const QString &pattern : {QStringLiteral("(unclosed"), QStringLiteral("a{2,1}"), QStringLiteral("[z-a]"),
                                   QString(BoundedRegularExpression::kMaximumPatternLength + 1, QLatin1Char('a'))}) {
        const BoundedRegularExpression regex(pattern);
        EXPECT_FALSE(regex.isValid()) << pattern.left(20).toStdString();
        EXPECT_FALSE(regex.errorText().isEmpty());
        // An unusable pattern answers Aborted and not NotFound, so a caller cannot mistake it for
        // a text without a match.
        EXPECT_EQ(regex.search(QStringLiteral("aaa")), Result::Aborted);
    }
    // The limit itself is still allowed, which fixes the bound as inclusive.
    EXPECT_TRUE(BoundedRegularExpression(QString(BoundedRegularExpression::kMaximumPatternLength, QLatin1Char('a'))).isValid());
}

TEST(BoundedRegularExpression, CatastrophicBacktrackingIsCutOff)
{
    // Exponential in the length of the text for a backtracking engine.
    const BoundedRegularExpression regex(QStringLiteral("^(a+)+$"));
    ASSERT_TRUE(regex.isValid());
    // The closing "!" makes every attempt fail, and a run of 40 letters can be split into groups
    // in 2^39 ways.
    EXPECT_EQ(regex.search(QString(40, QLatin1Char('a')) + QStringLiteral("!")), Result::Aborted);
    // The same expression still answers ordinary texts afterwards.
    EXPECT_EQ(regex.search(QStringLiteral("aaaa")), Result::Found);
    // Deep recursion hits the stack bound instead of the process's stack.
    const BoundedRegularExpression nested(QStringLiteral("(a|b?)*c"));
    ASSERT_TRUE(nested.isValid());
    EXPECT_EQ(nested.search(QString(200000, QLatin1Char('a'))), Result::Aborted);
}

TEST(BoundedRegularExpression, ReplaceAll)
{
    struct Case {
        QString pattern, text, replacement;
        // No value means failure, which is different from an empty text: replacing "a" in ""
        // succeeds and gives "".
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {"\\d+$", "1.2.3,456", "x", QStringLiteral("1.2.3,x")},
        {"^(\\d+)\\.(\\d+)", "1.2.3,456", "$2-$1", QStringLiteral("2-1.3,456")},
        {"\\.", "1.2.3", "\\$", QStringLiteral("1$2$3")},   // a backslash takes the next character as it is
        {"z", "1.2", "y", QStringLiteral("1.2")},
        {"a", "", "b", QStringLiteral("")},
        {"(a)", "a", "$2", std::nullopt},   // no such group
    };
    for (const Case &c : cases) {
        const BoundedRegularExpression regex(c.pattern);
        ASSERT_TRUE(regex.isValid()) << c.pattern.toStdString();
        // In the second row the groups capture 1 and 2, so "1.2" becomes "2-1" and the unmatched
        // ".3,456" stays behind it.
        EXPECT_EQ(regex.replaceAll(c.text, c.replacement), c.expected) << c.pattern.toStdString();
    }
    // A search that runs out of bounds gives nothing, not a hang.
    EXPECT_EQ(BoundedRegularExpression(QStringLiteral("^(a+)+$")).replaceAll(QString(40, QLatin1Char('a')) + QLatin1Char('!'), QStringLiteral("x")),
              std::nullopt);
    EXPECT_EQ(BoundedRegularExpression(QStringLiteral("(")).replaceAll(QStringLiteral("a"), QStringLiteral("b")), std::nullopt);
}
