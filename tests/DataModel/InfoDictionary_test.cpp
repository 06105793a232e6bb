/*
 * Pins fixed values that stored data and callers depend on: the numbers and names of software
 * types, marker keys, the distant-past date and the text clean-up. The checks are independent of
 * one another and share no state. Changing an expected value here means changing the meaning of
 * what is already stored.
 */
#include "DataModel/InfoDictionary.h"
#include "DataModel/ValueHelpers.h"

#include <gtest/gtest.h>

TEST(SoftwareTypes, PrefixesAndNamesComeFromOneTable)
{
    struct Case {
        const char *prefix;
        int type;
        const char *name;
    };
    // Prefixes must match exactly, case included: "|SS|" is as unknown as "|xx|", and both give
    // type 0.
    const Case cases[] = {
        {"|ss|", 2, "Screen Saver"}, {"|io|", 14, "iOS App"}, {"|fa|", 20, "Hidden App"}, {"|al|", 28, "CLAP Plugin"},
        {"|xx|", 0, nullptr},        {"", 0, nullptr},        {"|SS|", 0, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(softwareTypeForTypePrefix(QString::fromLatin1(c.prefix)), c.type) << c.prefix;
        // Type 0 has no name to compare with, hence the null pointer in its rows.
        if (c.type) { EXPECT_EQ(softwareTypeName(c.type), QString::fromLatin1(c.name)) << c.prefix; }
    }
    // The two ends of the range and just outside it.
    EXPECT_EQ(softwareTypeName(1), QStringLiteral("Application"));
    // The table name may differ from the display name: type 1 is "app" here but "Application"
    // above.
    EXPECT_EQ(softwareTypeTableName(1), QStringLiteral("app"));
    EXPECT_EQ(softwareTypeTableName(28), QStringLiteral("CLAP Plugin"));
    EXPECT_TRUE(softwareTypeTableName(0).isNull());
    EXPECT_TRUE(softwareTypeTableName(29).isNull());
    EXPECT_TRUE(softwareTypeName(29).isNull());
}

TEST(InfoDictionaryKeys, MarkerKeysKeepTheirStoredNames)
{
    EXPECT_EQ(kXQDidFixupBIDKey, QStringLiteral("XQDidFixupBID"));
    EXPECT_EQ(kXQDidFixupVersionKey, QStringLiteral("XQDidFixupVersion"));
    EXPECT_EQ(kXQAppTypeKey, QStringLiteral("XQAppType"));
}

TEST(ValueHelpers, DistantPastIsTheFirstDayOfYearOne)
{
    EXPECT_EQ(distantPast(), QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST(ValueHelpers, CleanedValuesLoseSeparators)
{
    EXPECT_EQ(cleaned(QVariant(QStringLiteral("a;b&c"))), QStringLiteral("abc"));
    EXPECT_EQ(cleaned(QVariant(qint64(42))), QStringLiteral("42"));
    // A list has no single text form, so a fixed marker takes its place.
    EXPECT_EQ(cleaned(QVariant(QVariantList{1, 2})), QStringLiteral("BrokenAppValue"));
    // Null stays null and does not become the marker.
    EXPECT_TRUE(cleaned(QVariant()).isNull());
    EXPECT_TRUE(cleaned(QString()).isNull());
    // For server fields that must stay on one line: line feeds become blanks, NULs go.
    EXPECT_EQ(cleanedForSendingToDB(QStringLiteral("a\nb") + QChar(0) + QStringLiteral("c;&")), QStringLiteral("a bc;&"));
    EXPECT_TRUE(cleanedForSendingToDB(QString()).isNull());
}

