#include "Platform/Description.h"

#include <gtest/gtest.h>

#include <QDateTime>

// Descriptions travel in logs and error reports, so their form is fixed.
TEST(Description, EachKindHasItsFixedForm)
{
    QByteArray bytes25(25, '\0');
    for (int i = 0; i < 25; ++i) bytes25[i] = char(i);
    struct Case {
        QVariant value;
        QString text;
    };
    const std::vector<Case> cases = {
        {QVariant(), "(null)"},
        {QStringLiteral("text"), "text"},
        {qint64(-12), "-12"},
        {2.5, "2.5"},
        {true, "1"},
        {QDateTime(QDate(2026, 12, 14), QTime(5, 7, 52), Qt::UTC), "2026-12-14 05:07:52 +0000"},
        {QByteArray(), "{length = 0, bytes = 0x}"},
        // Data up to 24 bytes is shown whole, longer data by its first 16 and last 8 bytes.
        {bytes25.left(24), "{length = 24, bytes = 0x000102030405060708090a0b0c0d0e0f1011121314151617}"},
        {bytes25, "{length = 25, bytes = 0x000102030405060708090a0b0c0d0e0f ... 1112131415161718}"},
    };
    for (const Case &c : cases) EXPECT_EQ(Platform::describe(c.value), c.text) << c.text.toStdString();
}
