#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace marlo;

TEST(KeyedSettings, ReadersAnswerUserValueThenRegisteredValueThenNothing)
{
    userDefaults->registerDefaults({{"KeyedRegisteredFive", qint64(5)}});
    setDefaultString("KeyedTextTwelve", "12");
    setDefaultInt("KeyedNumberThree", 3);
    setDefaultString("KeyedText", "abc");
    setDefaultObject("KeyedBool", true);

    struct Case { QString key; qint64 integer; QString text; };
    const std::vector<Case> cases = {
        {"KeyedMissing", 0, QString()},
        {"KeyedRegisteredFive", 5, "5"},
        {"KeyedTextTwelve", 12, "12"},
        {"KeyedNumberThree", 3, "3"},
        {"KeyedText", 0, "abc"},
        {"KeyedBool", 1, "1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(defaultInt(c.key), c.integer) << c.key.toStdString();
        EXPECT_EQ(defaultString(c.key), c.text) << c.key.toStdString();
        EXPECT_EQ(defaultString(c.key).isNull(), c.text.isNull()) << c.key.toStdString();
    }
    EXPECT_TRUE(defaultArray("KeyedText").isEmpty());
    EXPECT_FALSE(defaultHasArray("KeyedText"));
    EXPECT_FALSE(defaultHasDict("KeyedNumberThree"));

    setDefaultInt("KeyedRegisteredFive", 7);
    EXPECT_EQ(defaultInt("KeyedRegisteredFive"), 7);
    removeDefault("KeyedRegisteredFive");
    EXPECT_EQ(defaultInt("KeyedRegisteredFive"), 5);
}
