#include "Platform/ByteCountFormatter.h"

#include <gtest/gtest.h>

#include <QLocale>

// File sizes shown to the user: decimal units, the fraction digits of each unit,
// rounding that never shows "1000 KB".
TEST(ByteCountFormatter, FileSizesInDecimalUnits)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        qint64 bytes;
        const char *text;
    };
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999499, "999 KB"},
        {999999, "1 MB"},
        {2000000, "2 MB"},
        {2540000, "2.5 MB"},
        {1250000000, "1.25 GB"},
        {3000000000000, "3 TB"},
        {-2500, "-3 KB"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Platform::ByteCountFormatter::stringFromByteCount(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
    QLocale::setDefault(saved);
}
