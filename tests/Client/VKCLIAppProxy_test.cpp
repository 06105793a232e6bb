// The command-line protocol on the wire and the client's end of it.
#include "Client/VKCLIAppProxy.h"
#include "Client/VKCLIProtocol.h"
#include "Platform/PropertyList.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace VKCLIProtocol;
using Platform::DistributedNotificationCenter;

namespace {

// Every notification on the bus as it travels: name and decoded user-info bytes.
class WireRecorder : public QObject {
    Q_OBJECT
public:
    // Listens to the raw signal below the notification centre, so the tests see what really
    // travels. The empty service name accepts signals from each sender. The SLOT text is matched
    // at run time, so its argument types have to stay in step with received().
    WireRecorder()
    {
        QDBusConnection::sessionBus().connect(QString(), DistributedNotificationCenter::kPath, DistributedNotificationCenter::kInterface,
                                              DistributedNotificationCenter::kMember, this,
                                              SLOT(received(QString, QString, QByteArray)));
        // The answer is not used; the blocking round trip is the point. The bus handles the
        // messages of one connection in order, so once this reply is back the match rule from
        // connect() is in place and a signal posted next is not missed.
        QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }
    struct Message {
        QString name;
        QVariantMap userInfo;
    };
    // In order of arrival. A test that sends more than once has to clear it before the next wait.
    QList<Message> messages;

public slots:
    // The second argument of the signal is part of the signature but is not recorded. Bytes that
    // do not decode to a dictionary end up as an empty map, since toMap() returns one for other
    // types.
    void received(const QString &name, const QString &, const QByteArray &bytes)
    {
        messages.append({name, Platform::plistFromData(bytes).toMap()});
    }
};

class VKCLIAppProxyTest : public ::testing::Test {
protected:
    // The private bus has to be in use before a recorder or proxy is built, because QtDBus opens
    // the session connection on first use and then keeps it. A failed ASSERT in SetUp makes
    // googletest skip the test body, so no test goes on without that bus.
    void SetUp() override { ASSERT_TRUE(TestSupport::usePrivateSessionBus()); }
};

} // namespace

TEST(VKCLIProtocol, NamesAndKeys)
{
    // Both ends of the protocol find each other by these exact strings, so a changed constant
    // would cut off a peer built with the old one. The literals are repeated here on purpose:
    // comparing the constants with themselves would not notice a change.
    const std::vector<std::pair<QString, const char *>> table = {
        {scanRequest, "47F939A0-CA7E-4570-8EA7-D604E2445F45"},
        {updateRequest, "93893E45-8743-489A-88D9-7FA937845606"},
        {scanFailedToStartEvent, "8C5D172C-14E0-4CBA-8693-15DFFDE3D2A2"},
        {scanDidPrepareEvent, "1A07E0D0-D98D-4F7B-85E1-EEF98052A3FB"},
        {scanDidBeginEvent, "5F78E929-3EE9-4ED7-BA9E-F4A7A4BBBC97"},
        {appScanStartedEvent, "851B77D7-CFAF-4559-ABB5-1AB4388FD754"},
        {appScanFinishedEvent, "0F543E0C-72DB-4830-91E2-7B4299E51592"},
        {scanDidFinishEvent, "14BC2D3F-1EDD-4888-A047-0DA0634D27AC"},
        {updateStartedEvent, "0350912C-1D2F-47A9-88BD-475052991CBA"},
        {updateProgressEvent, "33CF0C51-0B3F-47D7-83EF-70D643505FC5"},
        {updateResultEvent, "A5600C5F-F9AB-4814-A753-D70AF2B5F3CB"},
        {allAppsKey, "7CDBCBD1-6672-48C9-8711-B8420D798151"},
        {outdatedAppsKey, "7EEC5BD4-0FEE-450E-AAC7-1662617E5E0B"},
        {modifiedAppsKey, "62A2B515-3ADA-4F56-BDBD-CFEC306D544F"},
        {appPathKey, "97D042FC-7E7B-4B83-B566-25973E714B70"},
        {forcePreferredLanguageKey, "0ED331D7-9F3D-45E9-9E11-7D1DC6BEBF2F"},
        {forceLibreOfficeEnglishLanguageKey, "AC681AA8-D972-4CE1-85A4-3622BFF2D033"},
        {forceMajorVersionUpdateKey, "6D2B5A85-4C08-4F31-B72F-985AAA3B0C6A"},
        {forceReplaceMASWithNonMASUpdateKey, "5C818CCC-16BF-4D81-B9BF-6E5B2D749AFF"},
        {appNameKey, "B3E4291B-3B26-4E3C-A611-5EBA05F5371A"},
        {updatesAvailableKey, "A79A622E-0CA4-42C7-89AE-89B7FD7A1252"},
        {percentKey, "00BCDEF1-8C58-4577-8E01-95428C13EEE1"},
        {errorTextKey, "52C66D55-5C33-484C-8A9A-2CE332C8159F"},
        {desktopProgramBundleIdentifier, "com.ombrisk.Velkora"},
    };
    for (const auto &[constant, literal] : table) EXPECT_EQ(constant, QLatin1String(literal));
}

TEST_F(VKCLIAppProxyTest, ScanRequestCarriesAllThreeKeys)
{
    // The fields outdated and modified go in as flags, while all is the value expected on the
    // wire. It is true just when neither flag is set.
    struct Case {
        bool outdated, modified;
        bool all;
    };
    // The four rows cover each combination of the two flags. With both set, as in {true, true},
    // all is still false: the request is for a selection, not for the whole set.
    const Case cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    WireRecorder wire;
    VKCLIAppProxy proxy;
    for (const Case &c : cases) {
        // Without this the wait below would end at once on the message of the previous case.
        wire.messages.clear();
        proxy.startScanWithFlags(VKCLIAppProxyScanFlags{c.outdated, c.modified});
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !wire.messages.isEmpty(); }));
        // The reference stays valid because no event loop runs, and so nothing is appended, until
        // the next round clears the list.
        const auto &m = wire.messages.first();
        EXPECT_EQ(m.name, scanRequest);
        EXPECT_EQ(m.userInfo,
                  (QVariantMap{{allAppsKey, c.all}, {outdatedAppsKey, c.outdated}, {modifiedAppsKey, c.modified}}));
        // QVariant compares numbers across types, so an integer 1 would have passed as true in the
        // map comparison above. This line makes sure that the value travels as a boolean.
        EXPECT_EQ(m.userInfo.value(allAppsKey).typeId(), QMetaType::Bool);
    }
}

TEST_F(VKCLIAppProxyTest, UpdateRequestCarriesThePathAndTheFourForceKeys)
{
    WireRecorder wire;
    VKCLIAppProxy proxy;
    // The flags are set by position: preferred language, LibreOffice in English, major version,
    // replacement of store apps. The alternating values make a mix-up of two neighbouring keys
    // visible.
    const VKCLIAppProxyUpdateFlags flags{true, false, true, false};
    proxy.updateAppAtPath(QStringLiteral("/Applications/Foo Bar.app"), &flags);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !wire.messages.isEmpty(); }));
    EXPECT_EQ(wire.messages.first().name, updateRequest);
    // The whole map is compared, so false flags must be sent too and not left out. The space in
    // the path has to arrive unescaped.
    EXPECT_EQ(wire.messages.first().userInfo, (QVariantMap{{appPathKey, QStringLiteral("/Applications/Foo Bar.app")},
                                                           {forcePreferredLanguageKey, true},
                                                           {forceLibreOfficeEnglishLanguageKey, false},
                                                           {forceMajorVersionUpdateKey, true},
                                                           {forceReplaceMASWithNonMASUpdateKey, false}}));
}

TEST_F(VKCLIAppProxyTest, EventsReachTheCallbacks)
{
    // Each callback adds one line of text to calls, which lets a single comparison check the
    // arguments and the order of the events together.
    VKCLIAppProxy proxy;
    QStringList calls;
    proxy.onScanFailedToStart = [&] { calls << QStringLiteral("failed"); };
    proxy.onScanDidPrepare = [&] { calls << QStringLiteral("prepare"); };
    proxy.onScanDidBegin = [&] { calls << QStringLiteral("begin"); };
    proxy.onScanDidStartScanningApp = [&](const QString &name) { calls << QStringLiteral("start ") + name; };
    // The event carries a 64-bit integer and the callback gets a bool, which arg() prints as 1 or
    // 0.
    proxy.onScanDidStopScanningApp = [&](const QString &name, bool updates) {
        calls << QStringLiteral("stop %1 %2").arg(name).arg(updates);
    };
    proxy.onScanDidFinish = [&] { calls << QStringLiteral("finish"); };
    proxy.onUpdateDidStartUpdatingApp = [&](const QString &path) { calls << QStringLiteral("update ") + path; };
    // The last number printed is 1 if the percentage arrives as a double, so the expected "42.5 1"
    // checks the type along with the value.
    proxy.onUpdateDidUpdateAppToPercent = [&](const QString &path, const QVariant &percent) {
        calls << QStringLiteral("percent %1 %2 %3").arg(path).arg(percent.toDouble()).arg(percent.typeId() == QMetaType::Double);
    };
    // A successful update is told by a null error string, so isNull() is printed as well. An empty
    // and a null string would look the same in the text.
    proxy.onUpdateDidStopUpdatingAppWithError = [&](const QString &path, const QString &error) {
        calls << QStringLiteral("result %1 %2 %3").arg(path, error).arg(error.isNull());
    };

    DistributedNotificationCenter *center = DistributedNotificationCenter::defaultCenter();
    center->post(scanFailedToStartEvent);
    center->post(scanDidPrepareEvent);
    center->post(scanDidBeginEvent);
    center->post(appScanStartedEvent, {}, {{appNameKey, QStringLiteral("Foo Bar")}});
    // Posted as qint64, so the test covers the step from the number on the wire to the bool of the
    // callback.
    center->post(appScanFinishedEvent, {}, {{appNameKey, QStringLiteral("Foo Bar")}, {updatesAvailableKey, qint64(1)}});
    center->post(appScanFinishedEvent, {}, {{appNameKey, QStringLiteral("Baz")}, {updatesAvailableKey, qint64(0)}});
    center->post(scanDidFinishEvent);
    center->post(updateStartedEvent, {}, {{appPathKey, QStringLiteral("/A.app")}});
    center->post(updateProgressEvent, {}, {{appPathKey, QStringLiteral("/A.app")}, {percentKey, 42.5}});
    // An empty error text stands for success. It is posted as an empty string that is not null,
    // and the proxy has to hand it on as null: "result /A.app", two spaces because the error is
    // empty, then 1.
    center->post(updateResultEvent, {}, {{appPathKey, QStringLiteral("/A.app")}, {errorTextKey, QStringLiteral("")}});
    center->post(updateResultEvent, {}, {{appPathKey, QStringLiteral("/B.app")}, {errorTextKey, QStringLiteral("It broke")}});
    // Eleven events are posted and each one has a callback. A lost event makes the wait fail here,
    // before the lists are compared.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return calls.size() == 11; }));
    EXPECT_EQ(calls, (QStringList{"failed", "prepare", "begin", "start Foo Bar", "stop Foo Bar 1", "stop Baz 0", "finish",
                                  "update /A.app", "percent /A.app 42.5 1", "result /A.app  1", "result /B.app It broke 0"}));
}

TEST_F(VKCLIAppProxyTest, OnlyTheNamedProgramIsHeard)
{
    VKCLIAppProxy proxy;
    int finished = 0;
    proxy.onScanDidFinish = [&] { ++finished; };
    DistributedNotificationCenter *center = DistributedNotificationCenter::defaultCenter();
    // Counts deliveries past the proxy's filter. Without this second observer, finished being 0
    // could just mean that the event had not arrived yet.
    int seen = 0;
    center->addObserver(scanDidFinishEvent, QString(), [&](const Platform::DistributedNotification &) { ++seen; });

    // The events are posted by this very process, so a number that differs from its own makes the
    // proxy ignore them.
    proxy.setPeerProcessIdentifier(qint64(::getpid()) + 100000);   // some other process
    center->post(scanDidFinishEvent);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return seen == 1; }));
    EXPECT_EQ(finished, 0);

    proxy.setPeerProcessIdentifier(::getpid());
    center->post(scanDidFinishEvent);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return seen == 2; }));
    // The count is 1 and not 2, so the event that was filtered out before is dropped for good and
    // not delivered after the change of peer.
    EXPECT_EQ(finished, 1);
}

TEST_F(VKCLIAppProxyTest, EventsWithoutACallbackAreIgnored)
{
    VKCLIAppProxy proxy;
    // Set to null explicitly, so the test does not depend on what the proxy starts with. The proxy
    // has to check the callback before it calls it; the test passes when the event has gone round
    // and nothing broke.
    proxy.onUpdateDidUpdateAppToPercent = nullptr;
    int seen = 0;
    DistributedNotificationCenter::defaultCenter()->addObserver(updateProgressEvent, QString(),
                                                               [&](const Platform::DistributedNotification &) { ++seen; });
    DistributedNotificationCenter::defaultCenter()->post(updateProgressEvent, {}, {{appPathKey, QStringLiteral("/A.app")}, {percentKey, 1.0}});
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return seen == 1; }));
}

#include "VKCLIAppProxy_test.moc"
