// A command-line update through the listener, all the way: the request is
// checked and queued, the engine downloads and installs the newer version, and
// the client hears the start, the progress and an empty (successful) result.
#include "Shell/CLIHelper.h"

#include "Client/VKCLIProtocol.h"
#include "Platform/DistributedNotificationCenter.h"
#include "tests/Engine/UpdateRoadSupport.h"
#include "tests/support/PrivateSessionBus.h"

#include <gtest/gtest.h>

using namespace VKCLIProtocol;

namespace {

class CLIHelperUpdate : public UpdateTests::UpdateRoad {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestSupport::usePrivateSessionBus());
        UpdateRoad::SetUp();
        center = Platform::DistributedNotificationCenter::defaultCenter();
        for (const QString &name : {updateStartedEvent, updateProgressEvent, updateResultEvent})
            tokens << center->addObserver(name, QString(), [this](const Platform::DistributedNotification &n) {
                events.append({n.name, n.userInfo});
            });
    }
    void TearDown() override
    {
        helper.reset();
        for (auto token : tokens) center->removeObserver(token);
        UpdateRoad::TearDown();
    }

    struct Event {
        QString name;
        QVariantMap userInfo;
    };
    Platform::DistributedNotificationCenter *center = nullptr;
    QList<Platform::DistributedNotificationCenter::Token> tokens;
    QList<Event> events;
    std::unique_ptr<CLIHelper> helper;
};

} // namespace

TEST_F(CLIHelperUpdate, AnUpdateReportsItsStartProgressAndSuccess)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha")});
    helper = std::make_unique<CLIHelper>(&v, [](int) { return QString(); });
    const auto record = recordNamed(v, QStringLiteral("Alpha"));
    ASSERT_TRUE(record);
    const QString path = record->path();

    center->post(updateRequest, QString(),
                 {{appPathKey, path}, {forcePreferredLanguageKey, false}, {forceLibreOfficeEnglishLanguageKey, false},
                  {forceMajorVersionUpdateKey, false}, {forceReplaceMASWithNonMASUpdateKey, false}},
                 true);
    ASSERT_TRUE(TestSupport::runEventLoopUntil(
        [&] { return !events.isEmpty() && events.last().name == updateResultEvent; }, 60000));

    EXPECT_EQ(events.first().name, updateStartedEvent);
    EXPECT_EQ(events.first().userInfo.value(appPathKey).toString(), path);
    // A successful result carries an empty text, which the client reads as success.
    EXPECT_EQ(events.last().userInfo.value(appPathKey).toString(), path);
    EXPECT_EQ(events.last().userInfo.value(errorTextKey).toString(), QString(""));
    EXPECT_EQ(events.last().userInfo.value(errorTextKey).typeId(), QMetaType::QString);
    // Progress in between: the path, and percentages, each one new.
    QList<double> percents;
    for (const Event &e : events.mid(1, events.size() - 2)) {
        ASSERT_EQ(e.name, updateProgressEvent);
        EXPECT_EQ(e.userInfo.value(appPathKey).toString(), path);
        percents << e.userInfo.value(percentKey).toDouble();
    }
    ASSERT_FALSE(percents.isEmpty());
    for (int i = 1; i < percents.size(); ++i) EXPECT_NE(percents.at(i), percents.at(i - 1));
    for (double percent : percents) EXPECT_TRUE(percent >= 0 && percent <= 100) << percent;
    EXPECT_EQ(installedVersionOf(path), QStringLiteral("1.1"));

    // The same request again: nothing is pending any more.
    events.clear();
    center->post(updateRequest, QString(), {{appPathKey, path}}, true);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events.first().userInfo.value(errorTextKey).toString(), QStringLiteral("No updates are pending for this app"));
}
