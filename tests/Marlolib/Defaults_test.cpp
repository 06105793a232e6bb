/*
 * Checks typed readers and writers over a settings store with two layers, the user's values and
 * the registered defaults beneath them. One table reads each key as several kinds, to show which
 * conversions happen and which give nothing. Later steps write and remove values in sequence, so
 * their order matters.
 */
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace marlo;

// A reader answers the user's value, else the registered one, else 0 or nothing,
// each in its own kind.
TEST(KeyedSettings, ReadersAnswerUserValueThenRegisteredValueThenNothing)
{
    userDefaults->registerDefaults({{"KeyedRegisteredFive", qint64(5)}, {"KeyedRegisteredText", "reg"}});
    setDefaultString("KeyedTextTwelve", "12");
    setDefaultInt("KeyedNumberThree", 3);
    setDefaultString("KeyedText", "abc");
    setDefaultObject("KeyedBool", true);
    setDefaultArray("KeyedList", {1, 2});
    setDefaultDict("KeyedDict", {{"a", 1}});

    struct Case {
        QString key;
        qint64 integer;
        QString text;   // null: nothing
        bool isArray, isDict;
    };
    // Text that is a number reads as an integer, other text gives 0, and true reads as 1 or "1".
    // Lists and dictionaries have no text form.
    const std::vector<Case> cases = {
        {"KeyedMissing", 0, QString(), false, false},
        {"KeyedRegisteredFive", 5, "5", false, false},
        {"KeyedRegisteredText", 0, "reg", false, false},
        {"KeyedTextTwelve", 12, "12", false, false},
        {"KeyedNumberThree", 3, "3", false, false},
        {"KeyedText", 0, "abc", false, false},
        {"KeyedBool", 1, "1", false, false},
        {"KeyedList", 0, QString(), true, false},
        {"KeyedDict", 0, QString(), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(defaultInt(c.key), c.integer);
        EXPECT_EQ(defaultString(c.key), c.text);
        // The comparison above treats null and empty as equal, so null is checked separately.
        EXPECT_EQ(defaultString(c.key).isNull(), c.text.isNull());
        EXPECT_EQ(defaultHasArray(c.key), c.isArray);
        EXPECT_EQ(defaultArray(c.key).isEmpty(), !c.isArray);
        EXPECT_EQ(defaultHasDict(c.key), c.isDict);
    }

    // A user value hides the registered one until it is removed (by either remover).
    setDefaultInt("KeyedRegisteredFive", 7);
    EXPECT_EQ(defaultInt("KeyedRegisteredFive"), 7);
    removeDefault("KeyedRegisteredFive");
    EXPECT_EQ(defaultInt("KeyedRegisteredFive"), 5);
    setDefaultInt("KeyedRegisteredFive", 9);
    // Storing an invalid value removes the user's entry, so the registered 5 shows again instead
    // of 9.
    setDefaultObject("KeyedRegisteredFive", QVariant());
    EXPECT_EQ(defaultInt("KeyedRegisteredFive"), 5);

    setDefaultFloat("KeyedFloat", 2.5f);
    EXPECT_FLOAT_EQ(defaultFloat("KeyedFloat"), 2.5f);
    // Reading a fraction as an integer cuts it off: 2.5 gives 2.
    EXPECT_EQ(defaultInt("KeyedFloat"), 2);
    const QUrl web(QStringLiteral("https://example.com/a?b=c"));
    setDefaultURL("KeyedURL", web);
    EXPECT_EQ(defaultURL("KeyedURL"), web);
    // A stored text without a scheme is taken as a file path.
    EXPECT_EQ(defaultURL("KeyedText"), QUrl::fromLocalFile(QStringLiteral("abc")));
}
