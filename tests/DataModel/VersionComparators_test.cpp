/*
 * Pins how three comparators order version texts: the standard one, the special one that derives
 * from it, and the one for macOS versions. Rows of two texts and an expected sign go through
 * expectTable(), which compares them in both directions. Other tests look at the steps behind a
 * comparison: splitting a text into parts, classing a character, and turning old 10.x system
 * versions into the newer notation. The last test works without fixed answers and checks a set of
 * odd texts in pairs and triples for one consistent order.
 */
#include "DataModel/VersionComparators.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/SystemFacts.h"

#include <gtest/gtest.h>

using namespace marlo;

namespace {

// The expected sign is that of a against b: -1 when a is older, 0 when both count as the same, 1
// when a is newer.
struct Case {
    const char *a;   // nullptr: an absent version
    const char *b;
    int expected;
};

// Keeps an absent version apart from an empty one: nullptr becomes a null QString, while ""
// becomes an empty QString that is not null.
QString text(const char *s) { return s ? QString::fromUtf8(s) : QString(); }

void expectTable(const QZSUStandardVersionComparator &cmp, const std::vector<Case> &cases)
{
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run shows the
    // whole extent of a changed rule.
    for (const Case &c : cases) {
        EXPECT_EQ(cmp.compareVersion(text(c.a), text(c.b)), c.expected)
            << "'" << (c.a ? c.a : "(null)") << "' vs '" << (c.b ? c.b : "(null)") << "'";
        // Swapping the arguments must flip the answer.
        EXPECT_EQ(cmp.compareVersion(text(c.b), text(c.a)), -c.expected)
            << "swapped: '" << (c.b ? c.b : "(null)") << "' vs '" << (c.a ? c.a : "(null)") << "'";
    }
}

} // namespace

// Digit runs compare as numbers, so "1.10" is newer than "1.9" and "007" equals "7". Numbers clamp
// at the largest signed 64-bit value: "99999999999999999999" equals "9223372036854775807", and two
// 20-digit numbers that differ in the last digit are the same, while 18-digit ones still differ.
// Separators are interchangeable, as in "1.0-1" and "1.0.1".
TEST(VersionComparators, StandardComparatorTable)
{
    expectTable(*QZSUStandardVersionComparator::defaultComparator(), {
        {"1.0", "1.0.0", 0}, {"1", "1.0", 0}, {"1.2", "1.2.0.0", 0}, {"1", "1.0.0.0", -1},
        {"1.0", "1.0.0.0.0", -1}, {"1.2", "1.2.0.0.0", -1},
        {"1.0", "1.00", 0}, {"007", "7", 0}, {"1.10", "1.9", 1}, {"2.0", "10.0", -1},
        {"1.0-1", "1.0.1", 0}, {"1.0_1", "1.0 1", 0},
        {"1.0b1", "1.0", -1}, {"1.0b", "1.0", -1}, {"1.0b", "1.0a", 1}, {"2.1beta", "2.1", -1},
        {"1.0z", "1.0.26", -1}, {"1.0b2", "1.0b10", -1}, {"1.0B", "1.0a", -1},
        {"2.0 beta", "2.0", 1}, {"1.0.", "1.0", 1}, {"1.0", "1.0 ", -1},
        {"?", "1.0", -1}, {"1.0", "", 1}, {"", "?", -1}, {"?", "?", 0}, {"", ".0", 0}, {"", "", 0},
        {nullptr, "1.0", -1}, {nullptr, nullptr, 0},
        {"v2.0", "2.0", 0}, {"v10", "10", 0}, {"v1", "1", -1}, {"V2.0", "2.0", -1}, {"v1.2", "1.3", -1}, {"v1.2", "v1.3", -1},
        {"1.0 (1234)", "1.0 (1235)", -1}, {"99999999999999999999", "9223372036854775807", 0},
        {"1.\u0663", "1.0", 0}, {"1+1", "1.1", -1},
        // Texts that differ inside a part: the whole part decides.
        {"1.12", "1.123", -1}, {"1.09", "1.10", -1}, {"1.2alpha", "1.2beta", -1}, {"1.0 (99)", "1.0 (100)", -1},
        {"123456789012345678", "123456789012345679", -1}, {"12345678901234567890", "12345678901234567891", 0},
        {"0000000000000000000001", "1", 0}, {"v1.0", "1.0.0", 0}, {"1.0.0", "1", 0},
        {"1.2\u00e9", "1.2e", 1}, {"1\u0663", "13", -1},
    });
}

// Here a single trailing letter counts by its place in the alphabet: "1.0j" equals "1.0.10" and
// "1.0z" equals "1.0.26", so "1.0b" is newer than "1.0". With more after the letter, as in
// "1.0b1", or with a word such as "beta", the text is older than the plain version, as in the
// standard table.
TEST(VersionComparators, SpecialComparatorTable)
{
    expectTable(*QZSUSpecialVersionComparator::defaultComparator(), {
        {"1.0b1", "1.0", -1}, {"1.0b", "1.0", 1}, {"1.0b", "1.0a", 1}, {"1.0a", "1.0", 1},
        {"2.1beta", "2.1", -1}, {"1.0z", "1.0.26", 0}, {"1.0j", "1.0.10", 0}, {"1.0B", "1.0", -1},
        {"?", "?", 0}, {"?", "1.0", -1}, {"a", ".1", 0}, {"2.0b", "2.0c", -1}, {"1.2\u00e9", "1.2e", -1},
    });
}

// System versions from 10.16 on are compared after renumbering: "10.17" becomes 12 and "10.19.2"
// becomes 14.2, while "10.15.7" stays as it is and is older than "11".
TEST(VersionComparators, OSComparatorTable)
{
    expectTable(*QZSUOSVersionComparator::defaultComparator(), {
        {"10.16", "11.0", 0}, {"10.16.1", "11.1", 0}, {"11", "11.0", 0}, {"10.17", "12", 0},
        {"10.15.7", "11", -1}, {"10.19.2", "14.2", 0}, {"13.6", "14", -1}, {"?", "?", 0},
    });
}

TEST(VersionComparators, NormalizesSystemVersions)
{
    // From 10.16 on, the second number minus 5 becomes the major version: "10.21.3" gives 21 - 5 =
    // 16, hence "16.3". A lone major gains ".0", and the 10.16 inside "11.10.16" must not trigger
    // the rule.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"10.16.1", "11.1"}, {"12", "12.0"}, {"10.15.7", "10.15.7"}, {"10.16", "11.0"}, {"10.21.3", "16.3"},
        {"11.10.16", "11.10.16"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(QZSUOSVersionComparator::normalizeSystemVersionToNewNotation(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// Digits stay together as one part, but separators do not merge: "1..2" has two "." parts, and the
// blank and the parenthesis in "10.0 (1234)" stand alone.
TEST(VersionComparators, SplitsIntoParts)
{
    const auto *cmp = QZSUStandardVersionComparator::defaultComparator();
    EXPECT_EQ(cmp->splitVersionString(QStringLiteral("1.2.3b4")),
              (QStringList{"1", ".", "2", ".", "3", "b", "4"}));
    EXPECT_EQ(cmp->splitVersionString(QStringLiteral("10.0 (1234)")),
              (QStringList{"10", ".", "0", " ", "(", "1234", ")"}));
    EXPECT_EQ(cmp->splitVersionString(QStringLiteral("1..2")), (QStringList{"1", ".", ".", "2"}));
    EXPECT_TRUE(cmp->splitVersionString(QString()).isEmpty());
    EXPECT_EQ(cmp->typeOfCharacter(QStringLiteral(".")), 2);
    // The Arabic-Indic digit has the type 0, unlike the separators (2) and signs such as "+" (1).
    // That class decides how a text is cut and which kinds of parts meet in a comparison.
    EXPECT_EQ(cmp->typeOfCharacter(QStringLiteral("\u0663")), 0);
    EXPECT_EQ(cmp->typeOfCharacter(QStringLiteral("+")), 1);
    EXPECT_EQ(cmp->typeOfCharacter(QStringLiteral("~")), 1);
    EXPECT_EQ(cmp->typeOfCharacter(QStringLiteral("_")), 2);
}

TEST(VersionComparators, SystemVersionNewerThanOurs)
{
    // The answers below are worked out against system 14.2. In the new notation "10.20" is major
    // 15 and so newer, while "10.19.2" is exactly 14.2 and so not newer.
    Platform::SystemFacts::setOSVersion({14, 2, 0});
    setupStartupGlobals();
    EXPECT_TRUE(QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(QStringLiteral("15.0")));
    EXPECT_TRUE(QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(QStringLiteral("10.20")));
    EXPECT_FALSE(QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(QStringLiteral("14.2")));
    EXPECT_FALSE(QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(QStringLiteral("10.19.2")));
    EXPECT_FALSE(QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(QStringLiteral("9.0")));
    EXPECT_FALSE(QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(QString()));
    EXPECT_FALSE(QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(QStringLiteral("")));
    EXPECT_TRUE(QZSUStandardVersionComparator::isVersionNewerThan(QStringLiteral("2.0"), QStringLiteral("1.9")));
    EXPECT_TRUE(QZSUStandardVersionComparator::isVersionOlderThan(QStringLiteral("1.9"), QStringLiteral("2.0")));
}

// Over versions as they occur in the wild, the order is one order: swapping the
// arguments flips the answer, and "older" and "the same" carry over from a to b
// to c. (The ".0" suffix equality and a "v" prefix are rules of their own that
// are not transitive: "1" = "1.0.0" = "1.0.0.0" but "1" < "1.0.0.0". Triples
// holding such a pair, and versions with a "v" prefix, are left out.)
TEST(VersionComparators, OneOrderOverOddVersions)
{
    const QStringList versions = {
        "1", "1.1", "1.10", "1.9", "1.2b3", "1.2", "1.2.1", "2.0 (1234)", "2.0 (999)", "2.0", "3", "1.0-rc.1", "1.0rc1",
        "1.0-beta", "1.0b", "1.0a", "1.0 beta", "2.0b1", "2023.12.15", "20231215", "01.2", "1.02", "1..2", "...", "-",
        "1.0.", "1.0", "1.0.0.0.0", "a", "b", "A", "x1", "build 45", "Build 45", "1+1", "~1", "1_0", "1 0", "1/0", "1 ",
        "99999999999999999999", "9223372036854775807", "9223372036854775806", "0", "00", "10", "1.\u0663", "\u0663",
        "1\u0663", "13", "1.2\u00e9", "1.2e", "\u00e9", "1.0.0\u00e9", "12345678901234567890123", "1.0.1",
    };
    const auto zeroSuffixPair = [](const QString &a, const QString &b) {
        // The match is on the text itself, with one or two ".0" added: "1" pairs with "1.0", but
        // "1.0" does not pair with "1.0.0.0.0", so that last pair stays in the check.
        for (const char *suffix : {".0", ".0.0"})
            if (a + QLatin1String(suffix) == b || b + QLatin1String(suffix) == a) return true;
        return false;
    };
    // The cast to the base class gives both elements of the braced list one type, which the
    // range-based loop needs to deduce it.
    for (const QZSUStandardVersionComparator *cmp :
         {QZSUStandardVersionComparator::defaultComparator(),
          static_cast<QZSUStandardVersionComparator *>(QZSUSpecialVersionComparator::defaultComparator())}) {
        const qsizetype n = versions.size();
        // An n by n table stored in rows: the answer for texts i and j is at i * n + j. The triple
        // loop below then reads stored answers instead of comparing the same pair again for each
        // third text.
        std::vector<int> order(std::size_t(n * n));
        for (qsizetype i = 0; i < n; ++i)
            for (qsizetype j = 0; j < n; ++j) order[std::size_t(i * n + j)] = cmp->compareVersion(versions[i], versions[j]);
        const auto at = [&](qsizetype i, qsizetype j) { return order[std::size_t(i * n + j)]; };
        // The case i == j is included on purpose: there the condition can hold only for 0, so a
        // text must equal itself.
        for (qsizetype i = 0; i < n; ++i)
            for (qsizetype j = 0; j < n; ++j)
                ASSERT_EQ(at(i, j), -at(j, i)) << versions[i].toStdString() << " vs " << versions[j].toStdString();
        for (qsizetype i = 0; i < n; ++i)
            for (qsizetype j = 0; j < n; ++j)
                for (qsizetype k = 0; k < n; ++k) {
                    // Triples that are not in rising order can be passed over, because the loops
                    // also reach the same three texts in their other orders.
                    if (at(i, j) > 0 || at(j, k) > 0) continue;
                    if (zeroSuffixPair(versions[i], versions[j]) || zeroSuffixPair(versions[j], versions[k])
                        || zeroSuffixPair(versions[i], versions[k]))
                        continue;
                    // a <= b <= c gives a <= c, and a < c unless both steps are "the same".
                    const int expected = at(i, j) == 0 && at(j, k) == 0 ? 0 : -1;
                    ASSERT_EQ(at(i, k), expected) << versions[i].toStdString() << " / " << versions[j].toStdString() << " / "
                                                  << versions[k].toStdString();
                }
    }
}
