/*
 * Looks value transformers up by name and checks what they answer for numbers, lists, mail
 * addresses and colours. A name such as Smallerthan5ValueTransformer carries its own rule: the
 * lookup reads a comparison and a number from it and hands back the same instance for the same
 * name. The tables send a name and an input through one function that reduces the answer to an
 * int, while the colour test calls its transformer directly, in both directions.
 */
#include "Marlolib/Mac/ValueTransformers.h"
#include "Platform/KeyedArchive.h"

#include <gtest/gtest.h>

#include <QColor>

namespace {

// A boolean answer becomes 1 or 0. An unknown name fails the test and gives -99, which no table
// expects, so it cannot pass as an answer. EXPECT is used because ASSERT needs a function that
// returns nothing.
int transformed(const char *name, const QVariant &value)
{
    const auto t = ValueTransformer::valueTransformerForName(QString::fromLatin1(name));
    EXPECT_NE(t, nullptr) << name;
    return t ? t->transformedValue(value).toInt() : -99;
}

} // namespace

TEST(ValueTransformers, NamesParseToTheirRule)
{
    struct Case {
        const char *name;
        NumericComparisonValueTransformer::Comparison comparison;
        qint64 value;
    };
    using C = NumericComparisonValueTransformer::Comparison;
    // Without digits the number is 0, as in SmallerthanValueTransformer, and the family's own
    // class name parses to no comparison at all. 99 is accepted here, while 100 is refused further
    // down.
    const Case cases[] = {
        {"Smallerthan5ValueTransformer", C::Smaller, 5},   {"Largerthan0ValueTransformer", C::Larger, 0},
        {"Equalto99ValueTransformer", C::Equal, 99},       {"Differentto42ValueTransformer", C::Different, 42},
        {"Largerthan12ValueTransformer", C::Larger, 12},   {"SmallerthanValueTransformer", C::Smaller, 0},
        {"NumericComparisonValueTransformer", C::None, 0},
    };
    for (const Case &c : cases) {
        // The cast gives null for an unknown name and also for a transformer of another class, so
        // the assertion below covers both.
        const auto t = std::dynamic_pointer_cast<const NumericComparisonValueTransformer>(
            ValueTransformer::valueTransformerForName(QString::fromLatin1(c.name)));
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(t->comparison(), c.comparison) << c.name;
        EXPECT_EQ(t->comparisonValue, c.value) << c.name;
        EXPECT_EQ(t->name(), QString::fromLatin1(c.name));
    }
    // Outside the family: numbers above 99, leading zeros, unknown words.
    for (const char *unknown : {"Smallerthan100ValueTransformer", "Largerthan05ValueTransformer",
                                "Biggerthan5ValueTransformer", "Equalto5", "NoSuchTransformer"})
        EXPECT_EQ(ValueTransformer::valueTransformerForName(QString::fromLatin1(unknown)), nullptr) << unknown;
    // One instance per name.
    EXPECT_EQ(ValueTransformer::valueTransformerForName(QStringLiteral("Equalto7ValueTransformer")),
              ValueTransformer::valueTransformerForName(QStringLiteral("Equalto7ValueTransformer")));
}

TEST(ValueTransformers, ComparisonsAndParityOfIntegerValues)
{
    struct Case {
        const char *name;
        QVariant value;
        int expected;
    };
    // Inputs are read as whole numbers first: 4.9 counts as 4, so it equals 4 and differs from 3,
    // and "3 apples" counts as 3. A negative odd number is neither odd nor even here: in C++ -3 %
    // 2 is -1, which is not 1 and not 0. An absent value reads as 0, and 0 is not smaller than 0.
    const Case cases[] = {
        {"Smallerthan10ValueTransformer", 9, 1},      {"Smallerthan10ValueTransformer", 10, 0},
        {"Largerthan10ValueTransformer", 10, 0},      {"Largerthan10ValueTransformer", 11, 1},
        {"Equalto3ValueTransformer", 3, 1},           {"Equalto3ValueTransformer", QStringLiteral("3 apples"), 1},
        {"Differentto3ValueTransformer", 3, 0},       {"Differentto3ValueTransformer", 4.9, 1},
        {"Equalto4ValueTransformer", 4.9, 1},         // truncated
        {"OddValueTransformer", 3, 1},                {"OddValueTransformer", -3, 0},
        {"OddValueTransformer", 4, 0},                {"EvenValueTransformer", -3, 0},
        {"EvenValueTransformer", -4, 1},              {"EvenValueTransformer", 0, 1},
        {"Smallerthan0ValueTransformer", QVariant(), 0},
        {"Equalto0ValueTransformer", QVariant(), 1},  // nothing reads as 0
        {"Equalto1ValueTransformer", true, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(transformed(c.name, c.value), c.expected) << c.name << " " << c.value.toString().toStdString();
}

TEST(ValueTransformers, CountsAndMailAddresses)
{
    struct Case {
        const char *name;
        QVariant value;
        int expected;
    };
    // Empty and nonempty are not opposites: an absent value answers 0 to both. Mail addresses are
    // split at line breaks, and one bad line spoils the whole text. A value that is no text at
    // all, such as 5, counts as invalid.
    const Case cases[] = {
        {"EmptyArrayValueTransformer", QVariantList{}, 1},
        {"EmptyArrayValueTransformer", QVariantMap{}, 1},
        {"EmptyArrayValueTransformer", QVariantList{1}, 0},
        {"EmptyArrayValueTransformer", QVariant(), 0},
        {"EmptyArrayValueTransformer", QStringLiteral(""), 0},   // a text has no count
        {"NonemptyArrayValueTransformer", QStringList{"a"}, 1},
        {"NonemptyArrayValueTransformer", QVariantList{}, 0},
        {"NonemptyArrayValueTransformer", QVariant(), 0},
        {"ValidEmailValueTransformer", QStringLiteral("ann@example.com\nbob@example.org"), 1},
        {"ValidEmailValueTransformer", QStringLiteral("ann@example.com\nnot an address"), 0},
        {"ValidEmailValueTransformer", QVariant(), 0},
        {"InvalidEmailValueTransformer", QStringLiteral("ann@example.com"), 0},
        {"InvalidEmailValueTransformer", QStringLiteral("ann at example"), 1},
        {"InvalidEmailValueTransformer", 5, 1},
    };
    for (const Case &c : cases) EXPECT_EQ(transformed(c.name, c.value), c.expected) << c.name;
}

TEST(ValueTransformers, ColoursTravelAsKeyedArchives)
{
    const auto t = ValueTransformer::valueTransformerForName(QStringLiteral("KeyedColorUnarchiveFromData"));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->allowsReverseTransformation());
    // Calibrated RGB: the components as text, alpha only when not opaque.
    const QVariant red = t->reverseTransformedValue(QColor(Qt::red));
    ASSERT_EQ(red.typeId(), QMetaType::QByteArray);
    // Opening the archive with the platform class tests the stored fields themselves; a round trip
    // alone would also pass if both directions shared the same mistake.
    const auto archived = Platform::KeyedArchive::unarchive(red.toByteArray(), QStringLiteral("NSColor"));
    ASSERT_TRUE(archived.has_value());
    EXPECT_EQ(archived->fields.value(QStringLiteral("NSColorSpace")).toLongLong(), 1);
    // Six bytes: the five characters of "1 0 0" and a closing zero byte that is part of the stored
    // value. The explicit length is needed because a QByteArray made from the literal alone would
    // stop before that byte.
    EXPECT_EQ(archived->fields.value(QStringLiteral("NSRGB")).toByteArray(), QByteArray("1 0 0\0", 6));
    // An alpha of 0.75 forces the fourth component into the archive. The comparison is exact, so
    // the written digits must bring back the same channel values.
    const QColor orange = QColor::fromRgbF(1.0f, 0.5f, 0.0f, 0.75f);
    EXPECT_EQ(t->transformedValue(t->reverseTransformedValue(orange)).value<QColor>(), orange);

    // A white-space colour, as older archives store grey.
    Platform::KeyedObject grey{QStringLiteral("NSColor"),
                               {{QStringLiteral("NSColorSpace"), qint64(3)}, {QStringLiteral("NSWhite"), QByteArray("0.5\0", 4)}}};
    // The single white value 0.5 has to fill red, green and blue alike.
    EXPECT_EQ(t->transformedValue(Platform::KeyedArchive::archive(grey)).value<QColor>(), QColor::fromRgbF(0.5f, 0.5f, 0.5f));

    // Other input, undecodable data and other classes give nothing.
    EXPECT_FALSE(t->transformedValue(QStringLiteral("red")).isValid());
    EXPECT_FALSE(t->transformedValue(QByteArray("garbage")).isValid());
    // A well-formed archive of another class, so it is the class name and not a decoding error
    // that has to turn it away.
    Platform::KeyedObject font{QStringLiteral("NSFont"), {{QStringLiteral("NSName"), QStringLiteral("Helvetica")}}};
    EXPECT_FALSE(t->transformedValue(Platform::KeyedArchive::archive(font)).isValid());
    // A QVariant can convert the text "red" to a colour by itself; the transformer must still
    // refuse it and take only a real colour value.
    EXPECT_FALSE(t->reverseTransformedValue(QStringLiteral("red")).isValid());
}
