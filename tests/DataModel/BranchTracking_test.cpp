/*
 * Checks how a user's choice of branch is offered, stored, validated and carried along when an
 * application moves. The branches on offer come from the configuration and are looked up by
 * identifier, while the choice is kept in the defaults under "USB_" followed by the application's
 * path. A stored choice can therefore outlive the branch it names, and reads take a flag that says
 * whether to hold it against the configuration. Moves are announced through the notification
 * center.
 */
#include "DataModel/AppInfo.h"
#include "DataModel/UserConfigurableBranchTracking.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/NotificationCenter.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace marlo;

namespace {

// The argument must be a complete JSON object. Malformed text would not fail here: fromJson gives
// a null document, whose object is empty, and the test would run without any entries.
std::shared_ptr<ConfigFile> configWith(const char *mappingJSON)
{
    const QByteArray json = QByteArray("{\"bundleIDMapping\":") + mappingJSON + "}";
    return std::make_shared<ConfigFile>(QJsonDocument::fromJson(json).object());
}

class BranchTrackingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config = configWith(R"({"com.example.app":{"ab":["Beta;com.example.app.beta","com.example.app.lts"],"mn":"Stable"},
                                 "com.example.single":{}})");
        // Returning the member through this, instead of a copy made now, lets a test replace
        // config halfway and have later calls see the new one.
        AppInfoServices::setConfigFileProvider([this] { return config; });
    }
    // The provider holds a pointer to this fixture, so it has to go before the fixture does.
    void TearDown() override { AppInfoServices::reset(); }
    std::shared_ptr<ConfigFile> config;
};

} // namespace

// An item is split at ";" into a name under "bb" and an identifier under "bi", so
// "Beta;com.example.app.beta" fills both. Without a separator, as in "com.example.app.lts", the
// whole text serves as both.
TEST_F(BranchTrackingTest, BranchItemsFromTheEntry)
{
    const auto items = UserConfigurableBranchTracking::alternativeSupportedBranchesForApp(QStringLiteral("com.example.app"));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2);
    EXPECT_EQ(items->at(0).toMap().value(QStringLiteral("bb")).toString(), QStringLiteral("Beta"));
    EXPECT_EQ(items->at(0).toMap().value(QStringLiteral("bi")).toString(), QStringLiteral("com.example.app.beta"));
    EXPECT_EQ(items->at(1).toMap().value(QStringLiteral("bb")).toString(), QStringLiteral("com.example.app.lts"));
    EXPECT_EQ(items->at(1).toMap().value(QStringLiteral("bi")).toString(), QStringLiteral("com.example.app.lts"));
    EXPECT_EQ(UserConfigurableBranchTracking::nameForBranchBIDForApp(QStringLiteral("com.example.app.beta"), QStringLiteral("com.example.app")),
              QStringLiteral("Beta"));
    EXPECT_EQ(UserConfigurableBranchTracking::nameForMainBranch(QStringLiteral("com.example.app")), QStringLiteral("Stable"));

    // An entry without branches gives no list at all instead of an empty one, so callers must test
    // the result before using it.
    EXPECT_FALSE(UserConfigurableBranchTracking::alternativeSupportedBranchesForApp(QStringLiteral("com.example.single")));
    EXPECT_FALSE(UserConfigurableBranchTracking::isValidBranchBIDForApp(QStringLiteral("com.example.app.beta"), QStringLiteral("com.example.single")));
    EXPECT_TRUE(UserConfigurableBranchTracking::nameForMainBranch(QStringLiteral("com.example.single")).isNull());
}

// The last argument of the read asks for validation. Once the configuration withdraws the beta, a
// validated read gives null while a plain one still finds it, so the choice is hidden and not
// erased.
TEST_F(BranchTrackingTest, ValidatedReadDropsAWithdrawnBranch)
{
    const QString path = QStringLiteral("/Applications/Example.app");
    UserConfigurableBranchTracking::setUserSelectedBranchBIDForAppAtPath(QStringLiteral("com.example.app.beta"), path);
    EXPECT_EQ(UserConfigurableBranchTracking::userSelectedBranchBIDForAppAtPath(path, QStringLiteral("com.example.app"), true),
              QStringLiteral("com.example.app.beta"));
    config = configWith(R"({"com.example.app":{"ab":["com.example.app.lts"]}})");
    EXPECT_TRUE(UserConfigurableBranchTracking::userSelectedBranchBIDForAppAtPath(path, QStringLiteral("com.example.app"), true).isNull());
    EXPECT_EQ(UserConfigurableBranchTracking::userSelectedBranchBIDForAppAtPath(path, QStringLiteral("com.example.app"), false),
              QStringLiteral("com.example.app.beta"));
    // Nothing stored for a null choice.
    UserConfigurableBranchTracking::setUserSelectedBranchBIDForAppAtPath(QString(), QStringLiteral("/Applications/Other.app"));
    EXPECT_FALSE(defaultObject(QStringLiteral("USB_/Applications/Other.app")).isValid());
}

TEST_F(BranchTrackingTest, ChoosingNothingReturnsToTheMainBranch)
{
    const QString path = QStringLiteral("/Applications/Example.app");
    for (const QString &nothing : {QString(), QStringLiteral("")}) {
        // A choice is stored on each pass, so that the empty string as well as the null one has
        // something to remove.
        UserConfigurableBranchTracking::setUserSelectedBranchBIDForAppAtPath(QStringLiteral("com.example.app.beta"), path);
        EXPECT_EQ(defaultString(QStringLiteral("USB_/Applications/Example.app")), QStringLiteral("com.example.app.beta"));
        UserConfigurableBranchTracking::setUserSelectedBranchBIDForAppAtPath(nothing, path);
        // The key must be gone; an empty text stored under it would still be a valid object.
        EXPECT_FALSE(defaultObject(QStringLiteral("USB_/Applications/Example.app")).isValid());
        // Validation is off, so the null result comes from the missing value and not from the
        // configuration.
        EXPECT_TRUE(UserConfigurableBranchTracking::userSelectedBranchBIDForAppAtPath(path, QStringLiteral("com.example.app"), false).isNull());
    }
}

TEST_F(BranchTrackingTest, ChoiceFollowsAMovedApplication)
{
    const QString oldPath = QStringLiteral("/Applications/Old.app");
    const QString newPath = QStringLiteral("/Applications/New.app");
    UserConfigurableBranchTracking::setUserSelectedBranchBIDForAppAtPath(QStringLiteral("com.example.app.beta"), oldPath);
    // The defaults are read straight after post, without running an event loop, so the move has to
    // be handled before post returns. "newAppInfo" carries an invalid QVariant, which shows that
    // the two paths suffice.
    Platform::NotificationCenter::defaultCenter()->post(
        QStringLiteral("InstalledAppLocationOnDiskChanged"), nullptr,
        {{QStringLiteral("oldPath"), oldPath}, {QStringLiteral("newPath"), newPath}, {QStringLiteral("newAppInfo"), QVariant()}});
    EXPECT_EQ(defaultString(QStringLiteral("USB_") + newPath), QStringLiteral("com.example.app.beta"));
    // The choice is copied, so the old path keeps its value.
    EXPECT_EQ(defaultString(QStringLiteral("USB_") + oldPath), QStringLiteral("com.example.app.beta"));

    // A move of an application without a choice writes nothing.
    Platform::NotificationCenter::defaultCenter()->post(
        QStringLiteral("InstalledAppLocationOnDiskChanged"), nullptr,
        {{QStringLiteral("oldPath"), QStringLiteral("/Applications/None.app")}, {QStringLiteral("newPath"), QStringLiteral("/Applications/None2.app")}});
    EXPECT_FALSE(defaultObject(QStringLiteral("USB_/Applications/None2.app")).isValid());
    // Missing paths write nothing either.
    Platform::NotificationCenter::defaultCenter()->post(QStringLiteral("InstalledAppLocationOnDiskChanged"), nullptr,
                                                        {{QStringLiteral("oldPath"), oldPath}, {QStringLiteral("newPath"), QString("")}});
    // The old path does have a choice here, so without a guard for the empty new path it would end
    // up under the bare prefix.
    EXPECT_FALSE(defaultObject(QStringLiteral("USB_")).isValid());
}
