/*
 * Checks the global values that setupStartupGlobals() fills: the system version in two numberings
 * and the sets of non-numeric characters. The function reads the version when called, so each case
 * sets the reported version first and then runs the setup again.
 */
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/SystemFacts.h"

#include <gtest/gtest.h>

using namespace marlo;

TEST(StartupGlobals, SystemVersionInBothNumberings)
{
    struct Case {
        Platform::OSVersion reported;
        const char *with11;
        const char *without11;
    };
    // In the second numbering, 14.2.0 turns into 10.19.2: the major number plus 5, then the minor.
    // A reported 10.17.2 first counts as 11.1.2 (17 - 16 = 1), which gives 10.16.1.
    const Case cases[] = {
        {{14, 2, 0}, "14.2.0", "10.19.2"},
        {{13, 6, 3}, "13.6.3", "10.18.6"},
        {{11, 0, 1}, "11.0.1", "10.16.0"},
        {{10, 16, 0}, "11.0.0", "10.16.0"},
        {{10, 17, 2}, "11.1.2", "10.16.1"},
        {{10, 15, 7}, "10.15.7", "10.15.7"},
    };
    for (const Case &c : cases) {
        Platform::SystemFacts::setOSVersion(c.reported);
        setupStartupGlobals();
        EXPECT_EQ(ourOSVersionWith11String, QString::fromLatin1(c.with11));
        EXPECT_EQ(ourOSVersionWithout11, QString::fromLatin1(c.without11));
    }
}

TEST(StartupGlobals, NumericCharacterSets)
{
    setupStartupGlobals();
    EXPECT_FALSE(nonNumericCharacterSet.contains(QLatin1Char('7')));
    EXPECT_TRUE(nonNumericCharacterSet.contains(QLatin1Char('.')));
    EXPECT_TRUE(nonNumericCharacterSet.contains(QChar(0x0663)));   // Arabic-Indic three is not 0-9
    EXPECT_FALSE(nonNumericOrPointCharacterSet.contains(QLatin1Char('.')));
    EXPECT_TRUE(nonNumericOrPointCharacterSet.contains(QLatin1Char('b')));
}
