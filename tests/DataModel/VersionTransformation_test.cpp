/*
 * Pins the numeric codes that rewrite a version text, such as cutting at a character, padding a
 * part or swapping separators. A 64-bit number holds a chain of codes, one per byte, and each code
 * works on the result of the one before it. The tables cover the result of single codes and
 * chains, the name and reason of the exception on failure, and the survival of a large chain in
 * JSON.
 */
#include "DataModel/VersionTransformationHelper.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Rows that succeed can leave out the failure name, since it has a default.
struct Case {
    qint64 chain;
    const char *input;
    const char *expected;   // nullptr: the call fails
    const char *failure = nullptr;   // the failure's name
};

} // namespace

TEST(VersionTransformation, CodeTable)
{
    // Codes that cut in two differ when the separator is missing: 10 returns "1.2.3" whole, while
    // 11 has no second piece and throws. Replacements make one pass, so 76 turns "000" into "00",
    // not "0". Codes 102 to 104 fill or cut from the front to three, four or two parts ("1.2"
    // becomes "0.1.2"), and 110 to 112 do so from the back ("1" becomes "1.0.0"). The chain 25670
    // is 100 * 256 + 70: first 70 gives "2023.1.5", then 100 takes "5".
    const std::vector<Case> cases = {
        {1, "1.2", "1.2"},
        {10, "1-2-3", "1"}, {11, "1-2-3", "2"}, {10, "1.2.3", "1.2.3"}, {11, "1.2.3", nullptr, "NSRangeException"},
        {12, "1,2", "1"}, {13, "1,2", "2"}, {14, "1_2", "1"}, {15, "1_2", "2"}, {16, "1:2", "1"}, {17, "1:2", "2"},
        {18, "1 (2)", "1 "}, {19, "1 (2)", "2)"}, {20, "1r2", "1"}, {21, "1r2", "2"}, {22, "1b2", "1"}, {23, "1b2", "2"},
        {24, "1 2", "1"}, {25, "1 2", "2"}, {26, "v1", ""}, {27, "v1", "1"}, {28, "1+2", "1"}, {29, "1+2", "2"},
        {30, "1/2", "1"}, {31, "1/2", "2"}, {32, "(1)2", "(1"}, {33, "(1)2", "2"},
        {40, "a1.2b3", "123"}, {40, "\u0661\u0662", ""}, {41, "v1.2b3", "1.23"}, {42, "1.2.3", "123"},
        {50, "1.2.3", "1.2"}, {50, "5", ""}, {51, "1.2.", "1.2"}, {51, "1.2", "1.2"},
        {52, "1.2", "1."}, {52, "", nullptr, "NSRangeException"},
        {53, "1.2.3", "2.3"}, {53, "5", ""}, {54, "1.2.3", "1.3"}, {54, "1", nullptr, "NSRangeException"},
        {55, "1.2.3.4", "1.2.4"}, {55, "1.2", nullptr, "NSRangeException"},
        {56, "v1", "1"}, {56, "", nullptr, "NSRangeException"},
        {57, "2.0", "2"}, {57, "2.00", "2.00"}, {58, "2.00", "2"}, {58, "2.0", "2.0"},
        {60, " \t1.2\n ", "1.2"}, {61, " 1.2\n", "1.2\n"}, {62, " 1. 2\n", "1.2"}, {63, " 1. 2\n", "1.2\n"},
        {70, "2023-1-5", "2023.1.5"}, {71, "1,2", "1.2"}, {72, "1_2", "1.2"}, {73, "1b2", "1.2"},
        {74, "1..2", "1.2"}, {74, "...", ".."}, {75, "1 2", "1.2"}, {76, "1.002", "1.02"}, {76, "000", "00"},
        {77, "1.2", "1_2"},
        {80, "1.2.3", "1"}, {80, "007b", "7"}, {80, "abc", "0"}, {80, "", "0"}, {80, " -4x", "-4"},
        {82, "1.2.5", "1.2.50"}, {83, "1.2.5", "1.2.500"}, {85, "1.2.5", "1.2.50000"}, {82, "1.2.55", "1.2.55"},
        {86, "1.5.3", "1.50.3"}, {87, "3", "3"}, {89, "1.5.3", "1.50000.3"},
        {90, "v1.2b", "1.2"}, {91, "v1.2b", "1.2b"}, {92, "v1.2b", "v1.2"}, {91, "abc", ""}, {92, "abc", ""},
        {95, "1.2.12345", "1.2.12"}, {98, "1.2.1234567", "1.2.12345"}, {95, "1.2.1", "1.2.1"},
        {100, "1.2.3", "3"}, {101, "1.2.3", "1"},
        {102, "1.2", "0.1.2"}, {102, "", "0.0."}, {103, "1.2", "0.0.1.2"}, {104, "5", "0.5"}, {102, "1.2.3.4", "2.3.4"},
        {105, "a-b-c", "c"}, {106, "a,b", "b"}, {107, "a_b", "b"}, {108, "a:b", "b"}, {109, "a b", "b"}, {105, "abc", "abc"},
        {110, "1", "1.0.0"}, {110, "1.2.3.4", "1.2.3"}, {110, "", ".0.0"}, {111, "1.2", "1.2.0.0"}, {112, "7", "7.0"},
        {115, "a b c", "c"}, {116, "a b c d", "d"}, {117, "a b c d e", "e"}, {117, "a b c d", nullptr, "NSRangeException"},
        {120, "1.2", ""},
        // chains, lowest byte first
        {25670, "2023-1-5", "5"}, {70, "2023-1-5", "2023.1.5"}, {30721, "1.2", ""},
        // invalid codes
        {0, "1.2", nullptr, "invalidTransformation"}, {2, "1", nullptr, "invalidTransformation"},
        {99, "1", nullptr, "invalidTransformation"}, {255, "1", nullptr, "invalidTransformation"},
    };
    for (const Case &c : cases) {
        const QString input = QString::fromUtf8(c.input);
        if (c.expected) {
            // An unexpected exception is caught here so that it fails its own row and the loop
            // goes on; uncaught, it would end the test.
            try {
                EXPECT_EQ(VersionTransformationHelper::transformVersionNumber(input, c.chain), QString::fromUtf8(c.expected))
                    << "code " << c.chain << " on '" << c.input << "'";
            } catch (const VersionTransformationException &e) {
                ADD_FAILURE() << "code " << c.chain << " on '" << c.input << "' failed: " << e.what();
            }
        } else {
            // Here returning normally is the failure. The name is compared in the handler, so a
            // row passes only when the right kind of exception arrives.
            try {
                const QString result = VersionTransformationHelper::transformVersionNumber(input, c.chain);
                ADD_FAILURE() << "code " << c.chain << " on '" << c.input << "' gave '" << result.toStdString() << "'";
            } catch (const VersionTransformationException &e) {
                EXPECT_EQ(e.name(), QString::fromUtf8(c.failure)) << "code " << c.chain;
            }
        }
    }
}

TEST(VersionTransformation, FailureReasonsNameTheCode)
{
    // Code 70 works on "1-2", so in the mixed chains below the reason must come from a later byte.
    // A chain that succeeds yields "no failure", which matches none of the expected numbers.
    auto reasonOf = [](qint64 chain) -> QString {
        try {
            VersionTransformationHelper::transformVersionNumber(QStringLiteral("1-2"), chain);
        } catch (const VersionTransformationException &e) {
            return e.reason();
        }
        return QStringLiteral("no failure");
    };
    EXPECT_EQ(reasonOf(0), QStringLiteral("0"));
    // 70, then a zero byte, with a non-zero byte above it
    EXPECT_EQ(reasonOf(0x010046), QStringLiteral("0"));
    // negative chains run out into code 255
    EXPECT_EQ(reasonOf(-1), QStringLiteral("255"));
    // The low bytes are 0x46 and 0x01, so codes 70 and 1 run first and the failure comes at the
    // third byte, 0xFF.
    EXPECT_EQ(reasonOf(qint64(0xFFFFFFFFFFFF0146ULL)), QStringLiteral("255"));
    EXPECT_EQ(reasonOf(121), QStringLiteral("121"));
}

TEST(VersionTransformation, ChainsSurviveJSONExactly)
{
    // A chain of eight codes uses the whole 64-bit value; the JSON reader must keep it exact.
    const qint64 chain = 0x0178014646464646LL;   // 70 five times, then 1, 120, 1
    // The number is far above 2^53 and not a multiple of 16, the step between doubles of this
    // size. A reader that went through double would therefore change the low byte, and with it the
    // first code of the chain.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArrayLiteral("{\"tb\": 105835992581555782}"));
    ASSERT_EQ(doc.object().value(QLatin1String("tb")).toInteger(), chain);
    EXPECT_EQ(VersionTransformationHelper::transformVersionNumber(QStringLiteral("1-2"), chain), QString(""));
    EXPECT_EQ(doc.object().value(QLatin1String("tb")).toVariant().toLongLong(), chain);
}
