#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Dispatch.h"
#include "Sources/CGIInfoHelper.h"
#include "tests/Sources/SourcesTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>

using namespace marlo;

using SourcesTest::FixtureFolder;
using SourcesTest::ServicesScope;
using TestSupport::ProductServer;
using TestSupport::StandInServer;

namespace {

// Reports allowed, an empty queue, offline until a test says otherwise.
class ErrorEvents : public testing::Test {
protected:
    FixtureFolder fixtures;
    ProductServer product{fixtures.path};
    std::unique_ptr<ServicesScope> services;
    SourcesTest::ErrorEventScope events;
    std::atomic<bool> &online = events.online;

    void SetUp() override
    {
        ASSERT_TRUE(product.start());
        services = std::make_unique<ServicesScope>(product.baseURLText());
    }
    static QStringList queued() { return SourcesTest::ErrorEventScope::queued(); }
    // Waits until no send runs any more.
    void settle() { Platform::waitForBackgroundIdle(); }
};

} // namespace

TEST_F(ErrorEvents, TextForm)
{
    const QDateTime date(QDate(2024, 5, 10), QTime(23, 30, 5), Qt::UTC);
    const QString text = CGIInfoHelper::errorEventText(7, QStringLiteral("{\"a\":1}"), date);
    // The time is written in GMT+1 without daylight saving.
    EXPECT_EQ(text, QStringLiteral("errorCode 007 info: {\"a\":1} occurredAt: 11.05.2024 00:30:05 occurredFor: %1 occurredWith: %2")
                        .arg(CGIInfoHelper::uniqueIdentifierForDB(), makeString("%@", xq->appVersionString())))
        << text.toStdString();
    EXPECT_TRUE(CGIInfoHelper::errorEventText(1234, QStringLiteral("x"), date).startsWith(QStringLiteral("errorCode 1234 info: x ")));

    EXPECT_EQ(CGIInfoHelper::errorEventInfoText({{QStringLiteral("@(n)"), 3}, {QStringLiteral("assertion"), QStringLiteral("x > 0")}}),
              QStringLiteral("{\"@(n)\":3,\"assertion\":\"x > 0\"}"));
    // Details JSON cannot hold still give an event: the failure's text is its info.
    const QString failure = CGIInfoHelper::errorEventInfoText({{QStringLiteral("u"), QUrl(QStringLiteral("https://x"))}});
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_FALSE(failure.startsWith(QLatin1Char('{')));
}

TEST_F(ErrorEvents, QueuedOncePerCodeAndDetails)
{
    Platform::Clock::setNow(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    const QVariantMap info{{QStringLiteral("assertion"), QStringLiteral("x > 0")}, {QStringLiteral("@(n)"), 3}};
    CGIInfoHelper::collectErrorEvent(7, info);
    CGIInfoHelper::collectErrorEvent(7, info);     // the same event again: not queued
    CGIInfoHelper::collectErrorEvent(666, info);   // same details, another code: a different event
    CGIInfoHelper::collectErrorEvent(666, {{QStringLiteral("assertion"), QStringLiteral("y")}});
    Platform::Clock::setNow(QDateTime());
    const QStringList events = queued();
    ASSERT_EQ(events.size(), 3);
    const QString infoText = QStringLiteral("{\"@(n)\":3,\"assertion\":\"x > 0\"}");
    EXPECT_EQ(events[0], CGIInfoHelper::errorEventText(7, infoText, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)));
    EXPECT_TRUE(events[1].startsWith(QStringLiteral("errorCode 666 info: ") + infoText));
    EXPECT_TRUE(events[2].startsWith(QStringLiteral("errorCode 666 info: {\"assertion\":\"y\"} occurredAt: 02.01.2024 04:04:05")));
    // The marker of an event: "ERT_" and the SHA-1 of its code and details.
    const QString marker = QStringLiteral("ERT_")
                           + QString::fromLatin1(QCryptographicHash::hash(("errorCode 007 info: " + infoText).toUtf8(),
                                                                          QCryptographicHash::Sha1).toHex());
    EXPECT_EQ(defaultInt(marker), 1);
}

TEST_F(ErrorEvents, DroppedForGoodWhileNotAllowed)
{
    setDefaultInt(QStringLiteral("AllowErrorreports"), 0);
    CGIInfoHelper::collectErrorEvent(121, {{QStringLiteral("k"), QStringLiteral("not allowed")}});
    EXPECT_TRUE(queued().isEmpty());
    setDefaultInt(QStringLiteral("AllowErrorreports"), 1);
    CGIInfoHelper::_sendErrorReports();
    EXPECT_TRUE(queued().isEmpty());
    EXPECT_TRUE(product.requests().isEmpty());
}

TEST_F(ErrorEvents, NotificationWhenTheHiddenOptionIsOn)
{
    QStringList shown;
    CGIInfoHelper::setErrorEventNotifier([&](const QString &title, const QString &) { shown << title; });
    setDefaultInt(QStringLiteral("AllowErrorreports"), 0);
    CGIInfoHelper::collectErrorEvent(120, {{QStringLiteral("feedURL"), QStringLiteral("f")}});
    setDefaultInt(QStringLiteral("HiddenOptionDisplayNotificationsForErrorEvents"), 1);
    CGIInfoHelper::collectErrorEvent(120, {{QStringLiteral("feedURL"), QStringLiteral("f")}});
    removeDefault(QStringLiteral("HiddenOptionDisplayNotificationsForErrorEvents"));
    CGIInfoHelper::setErrorEventNotifier(nullptr);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Velkora Error Event 120")});   // shown even though reports are off
}

TEST_F(ErrorEvents, SentEncodedTwiceAndRemovedOnceArrived)
{
    CGIInfoHelper::collectErrorEvent(118, {{QStringLiteral("feedURL"), QStringLiteral("https://a.b/feed?x=1&y=2")},
                                           {QStringLiteral("exception.description"), QStringLiteral("bad + worse")}});
    settle();
    ASSERT_EQ(queued().size(), 1);   // offline: kept
    EXPECT_TRUE(product.requests().isEmpty());
    // A queued text with a line feed (details that could not become JSON).
    const QString withLineFeed = QStringLiteral("errorCode 200 info: line one\nline two occurredAt: x");
    setDefaultArray(QStringLiteral("ErrorEvents"), {queued().first(), withLineFeed});
    const QString event = queued().first();

    online = true;
    CGIInfoHelper::_sendErrorReports();
    ASSERT_TRUE(product.server().waitForRequests(2));
    settle();
    EXPECT_TRUE(queued().isEmpty());
    const auto posts = product.requestsFor(QStringLiteral("/errorreport.cgi"));
    ASSERT_EQ(posts.size(), 2);
    // "input" holds the text with every character but a letter or a digit
    // percent-encoded, and that text percent-encoded once more.
    const QByteArray once = event.toUtf8().toPercentEncoding(QByteArray(), "-._~");
    EXPECT_EQ(posts[0].body, "input=" + QByteArray(once).replace("%", "%25"));
    EXPECT_TRUE(posts[0].body.startsWith("input=errorCode%2520118%2520info%253A%2520%257B%2522"));
    EXPECT_EQ(ProductServer::formField(posts[0].body, QStringLiteral("input")), QString::fromLatin1(once));
    // A line feed is sent as a blank.
    EXPECT_TRUE(posts[1].body.contains("line%2520one%2520line%2520two"));
}

TEST_F(ErrorEvents, AFailedPostLosesNothing)
{
    online = true;
    // The first post's connection is dropped, the second's server answers.
    product.server().enqueueRouteRule(QStringLiteral("/errorreport.cgi"), StandInServer::RouteRule::dropped());
    CGIInfoHelper::collectErrorEvent(201, {{QStringLiteral("n"), 1}});
    settle();
    EXPECT_EQ(product.requestsFor(QStringLiteral("/errorreport.cgi")).size(), 1);
    ASSERT_EQ(queued().size(), 1);   // still queued

    CGIInfoHelper::collectErrorEvent(202, {{QStringLiteral("n"), 2}});   // the next event sends both, in order
    settle();
    const auto posts = product.requestsFor(QStringLiteral("/errorreport.cgi"));
    ASSERT_EQ(posts.size(), 3);
    EXPECT_TRUE(posts[1].body.startsWith("input=errorCode%2520201"));
    EXPECT_TRUE(posts[2].body.startsWith("input=errorCode%2520202"));
    EXPECT_TRUE(queued().isEmpty());

    // An answer of any status counts as arrived: a rejected event does not block the queue.
    product.server().enqueueRouteRule(QStringLiteral("/errorreport.cgi"), StandInServer::RouteRule::failing(500));
    CGIInfoHelper::collectErrorEvent(203, {{QStringLiteral("n"), 3}});
    settle();
    EXPECT_TRUE(queued().isEmpty());
}

TEST_F(ErrorEvents, AServerThatIsGoneKeepsTheQueue)
{
    online = true;
    product.stop();
    CGIInfoHelper::collectErrorEvent(111, {{QStringLiteral("e.description"), QStringLiteral("gone")}});
    CGIInfoHelper::collectErrorEvent(113, {{QStringLiteral("e.description"), QStringLiteral("gone")}});
    settle();
    EXPECT_EQ(queued().size(), 2);
}

// An event keeps a few kilobytes of its details: each long text is cut (saying how
// long it was), then the whole info text.
TEST_F(ErrorEvents, DetailsAreCutToAFewKilobytes)
{
    const qsizetype detail = CGIInfoHelper::kErrorEventDetailLimit, whole = CGIInfoHelper::kErrorEventInfoLimit;
    const QString oneLong = CGIInfoHelper::errorEventInfoText(
        {{QStringLiteral("jsonData.string"), QString(100000, QLatin1Char('x'))}, {QStringLiteral("short"), QStringLiteral("s")}});
    const QString note = QStringLiteral("… (cut from 100000 characters)");
    EXPECT_EQ(oneLong, QStringLiteral("{\"jsonData.string\":\"%1%2\",\"short\":\"s\"}")
                           .arg(QString(detail - note.size(), QLatin1Char('x')), note));
    QVariantMap many;
    for (int i = 0; i < 20; ++i) many.insert(QStringLiteral("k%1").arg(i, 2, 10, QLatin1Char('0')), QString(detail, QLatin1Char('y')));
    const QString manyLong = CGIInfoHelper::errorEventInfoText(many);
    EXPECT_TRUE(manyLong.startsWith(QStringLiteral("{\"k00\":\"yyy")));
    EXPECT_TRUE(manyLong.endsWith(QStringLiteral("… (cut from %1 characters)").arg(20 * (detail + 9) + 1))) << manyLong.right(60).toStdString();
    EXPECT_EQ(manyLong.size(), whole);

    CGIInfoHelper::collectErrorEvent(103, {{QStringLiteral("jsonData.string"), QString(100000, QLatin1Char('x'))}});
    ASSERT_EQ(queued().size(), 1);
    EXPECT_LT(queued()[0].size(), detail + 300);
    // Cut once: reading the queue again changes nothing.
    const QString event = queued()[0];
    CGIInfoHelper::collectErrorEvent(104, {{QStringLiteral("n"), 1}});
    ASSERT_EQ(queued().size(), 2);
    EXPECT_EQ(queued()[0], event);
}

// The queue is bounded in count and in size: events beyond either are left out
// (said once) and can be queued once there is room; a queue left over beyond the
// bounds is cut back to them, the oldest events kept.
TEST_F(ErrorEvents, TheQueueIsBoundedInCountAndSize)
{
    const qsizetype count = CGIInfoHelper::kErrorEventQueueCount, limit = CGIInfoHelper::kErrorEventQueueLimit;
    TestSupport::LogCapture log;
    for (int i = 0; i < count + 20; ++i) CGIInfoHelper::collectErrorEvent(120, {{QStringLiteral("n"), i}});
    QStringList events = queued();
    ASSERT_EQ(events.size(), count);
    EXPECT_TRUE(events.first().contains(QStringLiteral("{\"n\":0}")));
    EXPECT_TRUE(events.last().contains(QStringLiteral("{\"n\":%1}").arg(count - 1)));
    EXPECT_EQ(log.text().count(QStringLiteral("the queue of error reports is full")), 1);
    // Sent events make room; one left out before is queued now.
    setDefaultArray(QStringLiteral("ErrorEvents"), {});
    CGIInfoHelper::collectErrorEvent(120, {{QStringLiteral("n"), count + 5}});
    ASSERT_EQ(queued().size(), 1);

    // Large events fill the size before the count.
    setDefaultArray(QStringLiteral("ErrorEvents"), {});
    for (int i = 0; i < count; ++i)
        CGIInfoHelper::collectErrorEvent(121, {{QStringLiteral("a"), QString(2000, QChar(u'a' + i % 26))},
                                               {QStringLiteral("b"), QString(2000, QLatin1Char('b'))},
                                               {QStringLiteral("c"), QString(2000, QLatin1Char('c'))},
                                               {QStringLiteral("n"), i}});
    events = queued();
    qsizetype characters = 0;
    for (const QString &e : events) characters += e.size();
    EXPECT_LE(characters, limit);
    EXPECT_GT(characters, limit - 7000);
    EXPECT_LT(events.size(), count);

    // What an older build queued without bounds.
    QVariantList leftOver;
    leftOver << QString(1000000, QLatin1Char('z'));
    for (int i = 0; i < 3 * count; ++i) leftOver << QStringLiteral("errorCode 120 info: {\"old\":%1}").arg(i);
    setDefaultArray(QStringLiteral("ErrorEvents"), leftOver);
    CGIInfoHelper::collectErrorEvent(120, {{QStringLiteral("new"), 1}});
    events = queued();
    ASSERT_EQ(events.size(), count);
    EXPECT_EQ(events[0].size(), CGIInfoHelper::kErrorEventInfoLimit + 512);
    EXPECT_TRUE(events[0].endsWith(QStringLiteral("(cut from 1000000 characters)")));
    EXPECT_EQ(events[1], QStringLiteral("errorCode 120 info: {\"old\":0}"));
}
