/*
 * Checks how configuration entries, built from short JSON texts, pick between a plain key and its
 * twin with a system number as suffix. The number runs five ahead of the macOS major version here:
 * 11 reads keys ending in 16, 13 those in 18, 14 those in 19. The simulated version is
 * process-wide state that the accessors consult when called, so a test sets it first and puts it
 * back to 14 at the end.
 */
#include "DataModel/ConfigFileEntry.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/SystemFacts.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace marlo;

namespace {

ConfigFileEntry entryFrom(const char *json)
{
    // Text that does not parse yields an empty object rather than an error, so a typo in a test's
    // JSON shows up as missing values.
    return ConfigFileEntry(QJsonDocument::fromJson(QByteArray(json)).object());
}

void runOnMacOS(long major)
{
    // The version has to be in place before the startup globals are set up from it; the other way
    // round they would still describe the previous system.
    Platform::SystemFacts::setOSVersion({major, 1, 0});
    setupStartupGlobals();
}

} // namespace

TEST(ConfigFileEntry, FeedURLFollowsTheSystemThreshold)
{
    struct Case {
        long macOS;
        const char *json;
        const char *expected;   // nullptr: nothing
    };
    // The suffixed feed counts only while "fd" lies above the system's number. On macOS 11 that
    // number is 16, so 17 selects "fe16", or nothing if it is absent, while 16 keeps "fe".
    const std::vector<Case> cases = {
        {11, R"({"fe":"https://new","fd":17,"fe16":"https://old16"})", "https://old16"},
        {11, R"({"fe":"https://new","fd":17})", nullptr},
        {11, R"({"fe":"https://new","fd":16,"fe16":"https://old16"})", "https://new"},
        {11, R"({"fe":"https://new"})", "https://new"},
        {13, R"({"fe18":"https://only-suffixed"})", nullptr},
        {14, R"({"fe":"https://new","fd":"20","fe19":"https://text-threshold"})", "https://text-threshold"},
    };
    for (const Case &c : cases) {
        runOnMacOS(c.macOS);
        const QVariant feed = entryFrom(c.json).feedURL();
        if (c.expected) EXPECT_EQ(feed.toString(), QString::fromUtf8(c.expected)) << c.json;
        else EXPECT_FALSE(feed.isValid()) << c.json;
    }
    runOnMacOS(11);
    // One threshold, "od", governs three overrides: 17 is above 16, so "ora" without an "ora16"
    // gives nothing instead of falling back.
    const ConfigFileEntry overridden = entryFrom(R"({"or":"a","ora":"b","oro":"c","od":17,"or16":"a16","oro16":"c16"})");
    EXPECT_EQ(overridden.isOverriddenToBundleID().toString(), QStringLiteral("a16"));
    EXPECT_FALSE(overridden.isOverriddenToBundleIDAppStore().isValid());
    EXPECT_EQ(overridden.isOverriddenToBundleIDOutOfStore().toString(), QStringLiteral("c16"));
    runOnMacOS(14);
}

TEST(ConfigFileEntry, SuffixedExplanationAndHomepage)
{
    // No threshold is needed for these two: an exact suffix match wins, otherwise the plain key.
    // "dp18" is therefore passed over on macOS 14.
    const ConfigFileEntry entry = entryFrom(R"({"ex":"plain","ex19":"sonoma","dp":"https://home","dp18":"https://home18"})");
    runOnMacOS(14);
    EXPECT_EQ(entry.updateExplanation().toString(), QStringLiteral("sonoma"));
    EXPECT_EQ(entry.dynamicHomepageURL().toString(), QStringLiteral("https://home"));
    runOnMacOS(13);
    EXPECT_EQ(entry.updateExplanation().toString(), QStringLiteral("plain"));
    EXPECT_EQ(entry.dynamicHomepageURL().toString(), QStringLiteral("https://home18"));
    runOnMacOS(14);
}

TEST(ConfigFileEntry, ValuesComeBackUnchanged)
{
    const ConfigFileEntry entry = entryFrom(R"({"tb":25670,"sc":1,"cn":"cask","iu":["1.0|100"],"fe":"NOFEED_x","mw":2,"er":2.5})");
    EXPECT_EQ(entry.transformationNeededForBV().toLongLong(), 25670);
    EXPECT_EQ(entry.shouldUseSpecialComparator().toInt(), 1);
    EXPECT_EQ(entry.caskName().toString(), QStringLiteral("cask"));
    EXPECT_EQ(entry.ignoredUpdates(), (QVariantList{QStringLiteral("1.0|100")}));
    EXPECT_EQ(entry.shouldWarnOfMalware().toInt(), 2);
    EXPECT_DOUBLE_EQ(entry.embeddableReleaseNotes().toDouble(), 2.5);
    // A feed text that is present can still be no valid feed URL.
    EXPECT_FALSE(entry.hasValidFeedURL());
    EXPECT_TRUE(entryFrom(R"({"fe":"https://x"})").hasValidFeedURL());
    EXPECT_EQ(entry.descriptionLong(),
              QStringLiteral("CaskName: cask\nNoVersion: (null) VersionButNoSHA: (null) MovedInto: (null) MovedOutof: (null) Free: (null)\nFeedURL: NOFEED_x\nReleasenotes: (null)"));
}
