/*
 * Checks VersionNumber, which carries a short version, a bundle version, a text to show and a
 * cache token. The tables cover how two such values are ordered, when a major version change is
 * seen, and when the shown text gains the bundle version to tell two versions apart. Their rows
 * use nullptr for a missing field, which must not be mixed up with an empty one.
 */
#include "DataModel/VersionNumber.h"

#include <gtest/gtest.h>

namespace {
QString t(const char *s) { return s ? QString::fromUtf8(s) : QString(); }
} // namespace

TEST(VersionNumber, ComparesBundleVersionsFirstThenShortVersions)
{
    struct Case {
        const char *svsA, *bvA, *svsB, *bvB;
        int expected;
    };
    // Bundle versions decide when both sides have one and they differ: 100 against 99 gives 1.
    // Equal ones pass the decision to the short versions, as does a missing one. With only a
    // bundle version on one side and only a short version on the other, nothing can be compared
    // and the answer is 0.
    const std::vector<Case> cases = {
        {"1.0", "100", "1.0", "101", -1},
        {"1.0", "100", "1.1", "100", -1},
        {"2.0", "100", "1.0", "99", 1},
        {nullptr, "100", "1.0", nullptr, 0},
        {nullptr, nullptr, nullptr, nullptr, 0},
        {nullptr, "5", "1.0", "4", 1},
        {"1.1", nullptr, "1.0", "4", 1},
        {"", "", "1.0", "1", -1},
    };
    for (const Case &c : cases) {
        const VersionNumber a(t(c.svsA), t(c.bvA));
        const VersionNumber b(t(c.svsB), t(c.bvB));
        EXPECT_EQ(a.compareToVersion(&b), c.expected) << a.description().toStdString() << " vs " << b.description().toStdString();
    }
    // A missing other version counts as the same, not as older.
    EXPECT_EQ(VersionNumber(t("1"), t("1")).compareToVersion(nullptr), 0);
}

TEST(VersionNumber, DetectsMajorVersionChange)
{
    struct Case {
        const char *svsA, *bvA, *svsB, *bvB;
        bool expected;
    };
    // The "." is asked of the first version's short text: "2020.1" against "2021" still compares
    // 2020 with 2021, while "5" against "6" turns to the bundle versions.
    const std::vector<Case> cases = {
        {"3.2", "1", "4.0", "1", true},
        {"2020.1", "1", "2021", "1", true},
        {"1.9", "1", "1.10", "1", false},
        {"5", "5.1", "6", "6.0", true},              // short version without "." -> bundle versions
        {"5", "5", "6", "6", false},                 // neither qualifies
        {"beta.2", "1.0", "beta.3", "2.0", true},    // no digit before "." -> bundle versions
        {"beta.2", "1", "beta.3", "2", false},
        {"10.15", "1.0", "", "2.0", true},           // other's short version empty -> bundle versions
        {"10.15", "1", "", "2", false},
        {" -3.1", "1", "-3.9", "1", false},
        {"2.9", "1", "29.0", "1", true},              // every digit counts
        {"10.0", "1", "1.5", "1", true},
        {".5", "1.0", ".6", "2.0", true},             // nothing before "." -> bundle versions
        {"9223372036854775806.0", "1", "9223372036854775807.0", "1", true},   // the largest numbers still differ
        {"9223372036854775807.0", "1", "9223372036854775808.0", "1", false},  // beyond them they clamp alike
    };
    for (const Case &c : cases) {
        const VersionNumber a(t(c.svsA), t(c.bvA));
        const VersionNumber b(t(c.svsB), t(c.bvB));
        EXPECT_EQ(a.didChangeMajorVersion(&b), c.expected) << a.description().toStdString() << " vs " << b.description().toStdString();
    }
}

TEST(VersionNumber, DistinguishableText)
{
    struct Case {
        const char *svs, *bv, *dv, *otherDV;
        const char *expected;
    };
    // The bundle version is added in the row where "2.0" would be shown beside "2.0.1", giving
    // "2.0 (200)". Without a bundle version, or without a text on the other side, the own text
    // comes back unchanged.
    const std::vector<Case> cases = {
        {"2.0", "200", "2.0", "2.0.1", "2.0 (200)"},
        {"1.5", "150", "1.5", "2.0", "1.5"},
        {"2.0", "200", "", "2.0.1", ""},
        {"2.0", "200", nullptr, "2.0.1", nullptr},
        {"2.0", "200", "2.0", nullptr, "2.0"},
        {"2.0", nullptr, "2.0", "2.0", "2.0"},
        {"2.0", "", "2.0", "2.0", "2.0"},
    };
    for (const Case &c : cases) {
        const VersionNumber a(t(c.svs), t(c.bv), t(c.dv));
        // The other version has no short or bundle version, so the result can depend on nothing of
        // it but its shown text.
        const VersionNumber b(QString(), QString(), t(c.otherDV));
        const QString result = a.versionStringDistinguishableFrom(&b);
        EXPECT_EQ(result, t(c.expected));
        // Needed next to the comparison above, because Qt treats a null and an empty QString as
        // equal.
        EXPECT_EQ(result.isNull(), c.expected == nullptr);
    }
}

TEST(VersionNumber, DescriptionAndFields)
{
    auto v = VersionNumber::newWithSVS(QStringLiteral("1.0"), QString(), QStringLiteral("1.0"), QStringLiteral("tok"));
    // The order is short version, bundle version, shown text, and a null field is written as
    // "(null)". The cache token does not appear.
    EXPECT_EQ(v->description(), QStringLiteral("1.0|(null)|1.0"));
    EXPECT_EQ(v->versionTokenForCache(), QStringLiteral("tok"));
    v->setDistinguishableVersion(QStringLiteral("1.0 (5)"));
    EXPECT_EQ(v->distinguishableVersion(), QStringLiteral("1.0 (5)"));
    EXPECT_TRUE(VersionNumber::newWithSVS(QString(), QString())->svs().isNull());
}
