/*
 * Checks VKDotNetWebsiteHelper against two local servers, one playing the product website and one
 * the review service. The fixture points the two address defaults at these servers before each
 * test and removes them afterwards, so the helper's static methods need no other setup.
 * Application pages are built to a fixed nesting because the helper finds values by position, and
 * a page of another shape has to give no result at all. Reviews are tested in both directions,
 * with the sent request compared down to its query, body and headers.
 */
#include "Marlolib/Marlolib/Defaults.h"
#include "Sources/ServiceSettings.h"
#include "Sources/VKDotNetWebsiteHelper.h"
#include "tests/Sources/SourcesTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace marlo;

using SourcesTest::FixtureFolder;
using TestSupport::StandInServer;

namespace {

// An application page of the product website in the layout the walk expects:
// body > [header, A]; A > B > C; C > [x, D]; D > [x, E]; E > F > content;
// content > [facts table, 4 others, long description].
QByteArray appPage(bool withLongDescription = true)
{
    QByteArray rows;
    // The position of a fact decides its meaning: 0 is the category, 1 the price, 2 the
    // popularity, 7 the vendor and 8 the homepage. The entries r3 to r6 only keep the later ones
    // in place.
    const char *facts[] = {"Games", "Free", "87%", "r3", "r4", "r5", "r6", "Example Ltd", "https://example.com/"};
    for (const char *fact : facts) rows += QByteArray("<tr><td>label</td><td>") + fact + "</td></tr>";
    // The table is child 0 and the four paragraphs are children 1 to 4, so the long description
    // becomes child 5. Adding or removing a paragraph would move it.
    QByteArray content = "<div class=\"content\"><table>" + rows + "</table><p>1</p><p>2</p><p>3</p><p>4</p>";
    // Paragraph tags, a line break and an entity are included so that the cleaning of the text
    // shows in the result.
    if (withLongDescription) content += "<div class=\"long\"><p>First line</p><br/>Tom &amp; Jerry</div>";
    content += "</div>";
    return "<!DOCTYPE html><html><head><title>App</title></head><body><div class=\"header\">Menu</div>"
           "<div class=\"a\"><div class=\"b\"><div class=\"c\"><span>x</span><div class=\"d\"><span>x</span>"
           "<div class=\"e\"><div class=\"f\">"
           + content + "</div></div></div></div></div></div><h3>A short text</h3></body></html>";
}

// The server objects live as long as one test, but the defaults that point to them do not end with
// it, which is why TearDown has to remove them.
class Website : public testing::Test {
protected:
    FixtureFolder fixtures;
    StandInServer website;
    StandInServer reviewService;

    void SetUp() override
    {
        ASSERT_TRUE(website.start());
        ASSERT_TRUE(reviewService.start());
        website.setFixtureFolder(fixtures.path);
        // The stored addresses end in a slash, which baseURLText() does not supply.
        setDefaultString(kWebsiteURLKey, website.baseURLText() + QLatin1Char('/'));
        setDefaultString(kReviewWidgetURLKey, reviewService.baseURLText() + QLatin1Char('/'));
    }
    void TearDown() override
    {
        removeDefault(kWebsiteURLKey);
        removeDefault(kReviewWidgetURLKey);
    }
    // The address the helper is expected to build from a normalised identifier. It is used both
    // for the page itself and as the key under which reviews are filed.
    QString pageURL(const char *id) const
    {
        return website.baseURLText() + QStringLiteral("/app_updates/appinfo/") + QString::fromLatin1(id) + QStringLiteral("/index.html");
    }
};

} // namespace

TEST(WebsiteValues, NormalisedIdentifierCleaningAndAverage)
{
    // Leading dots and the exclamation mark go, while the dots between the parts stay. The next
    // case shows that bars and spaces are dropped too, but underscore, digits and hyphen are kept.
    EXPECT_EQ(VKDotNetWebsiteHelper::normalizeBundleID(QStringLiteral("..com.example.app!")), QStringLiteral("com.example.app"));
    EXPECT_EQ(VKDotNetWebsiteHelper::normalizeBundleID(QStringLiteral("|ss|com.ex ample_1-2")), QStringLiteral("sscom.example_1-2"));
    // Entities are decoded once only, so a doubly encoded ampersand keeps one level. The
    // self-closed break becomes a line feed, paragraph tags vanish, and a break without the slash
    // is left alone.
    EXPECT_EQ(VKDotNetWebsiteHelper::clearingTagsAndCodes(QStringLiteral("<p>a</p><br/>b &amp;amp; c<br>")),
              QStringLiteral("a\nb &amp; c<br>"));

    const auto rated = [](std::initializer_list<int> stars) {
        QVariantList entries;
        for (const int s : stars) entries << QVariantMap{{QStringLiteral("rating"), s}};
        return entries;
    };
    // 13 divided by 3 is 4.33, shown with one decimal. A whole average keeps its ".0", and an
    // empty list, which has no average, gives "N/A".
    EXPECT_EQ(VKDotNetWebsiteHelper::averageRatingFrom(rated({5, 4, 4})), QStringLiteral("4.3"));
    EXPECT_EQ(VKDotNetWebsiteHelper::averageRatingFrom(rated({1})), QStringLiteral("1.0"));
    EXPECT_EQ(VKDotNetWebsiteHelper::averageRatingFrom({}), QStringLiteral("N/A"));
}

TEST_F(Website, PageWalkedToItsValues)
{
    fixtures.file(QStringLiteral("app_updates/appinfo/com.example.app/index.html"), appPage());
    // The identifier is passed with leading dots although the fixture folder has none, so the page
    // is found only if it is normalised before the address is built.
    const std::optional<QVariantMap> info = VKDotNetWebsiteHelper::appInfoFromWebByBundleID(QStringLiteral("..com.example.app"));
    ASSERT_TRUE(info);
    // The whole map is compared, so an additional key would fail too. The long description keeps
    // its outer div but loses the paragraph tags inside.
    const QVariantMap expected{
        {"category", "Games"},
        {"price", "Free"},
        {"popularity", "87%"},
        {"vendorName", "Example Ltd"},
        {"homepage", "https://example.com/"},
        {"shortDescription", "A short text"},
        {"longDescription", "<div class=\"long\">First line\nTom & Jerry</div>"},
        {"urlString", pageURL("com.example.app")},
    };
    EXPECT_EQ(*info, expected);
}

TEST_F(Website, PagesThatDoNotFit)
{
    // An empty body: nothing, and nothing logged.
    fixtures.file(QStringLiteral("app_updates/appinfo/com.example.empty/index.html"), "<html><head></head><body></body></html>");
    {
        // The capture has a block of its own, so it covers just this one call.
        TestSupport::LogCapture log;
        EXPECT_FALSE(VKDotNetWebsiteHelper::appInfoFromWebByBundleID(QStringLiteral("com.example.empty")));
        EXPECT_FALSE(log.text().contains(QLatin1String("VKDotNetWebsiteHelper")));
    }
    // No such page (the server's error page).
    EXPECT_FALSE(VKDotNetWebsiteHelper::appInfoFromWebByBundleID(QStringLiteral("com.example.missing")));
    // Another layout: nothing, and the failure is logged; no partial result.
    fixtures.file(QStringLiteral("app_updates/appinfo/com.example.other/index.html"), appPage(false));
    TestSupport::LogCapture log;
    EXPECT_FALSE(VKDotNetWebsiteHelper::appInfoFromWebByBundleID(QStringLiteral("com.example.other")));
    // Without the long description the content has children 0 to 4, so asking for child 5 fails.
    // The table had already been reached by then, yet no partly filled map is returned.
    EXPECT_TRUE(log.text().contains(QLatin1String("VKDotNetWebsiteHelper got exception: index 5 beyond bounds")));
    // No network at all.
    website.stop();
    EXPECT_FALSE(VKDotNetWebsiteHelper::appInfoFromWebByBundleID(QStringLiteral("com.example.app")));
}

TEST_F(Website, Ratings)
{
    // The second entry has no title and still counts: 5 and 3 average to 4.0.
    reviewService.setResponse(QStringLiteral("/data/star-rating.json"),
                              StandInServer::Answer::withBody(R"({"data": [{"rating": 5, "title": "Great"}, {"rating": 3}]})"));
    const std::optional<QVariantList> ratings = VKDotNetWebsiteHelper::reviews(QStringLiteral("com.example.app"));
    ASSERT_TRUE(ratings);
    EXPECT_EQ(ratings->size(), 2);
    EXPECT_EQ(VKDotNetWebsiteHelper::averageRatingFrom(*ratings), QStringLiteral("4.0"));

    const auto request = reviewService.requests().first();
    const QUrlQuery query(request.query);
    EXPECT_EQ(query.queryItems().first().first, QStringLiteral("filter"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("pagenum")), QStringLiteral("0"));
    // The filter is JSON inside a query value, so it is compared after percent-decoding. Its key
    // is the address of the application's page, not the bare identifier.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("filter"), QUrl::FullyDecoded),
              QStringLiteral("{\"wid\":\"5e9c2b7a41d38f06c1a4e2d7\",\"key\":\"") + pageURL("com.example.app") + QStringLiteral("\"}"));

    // Valid JSON, but an array where an object with "data" is expected. That gives no value, which
    // callers can tell apart from an empty list of reviews.
    reviewService.setResponse(QStringLiteral("/data/star-rating.json"), StandInServer::Answer::withBody("[1, 2]"));
    EXPECT_FALSE(VKDotNetWebsiteHelper::reviews(QStringLiteral("com.example.app")));
    reviewService.stop();
    EXPECT_FALSE(VKDotNetWebsiteHelper::reviews(QStringLiteral("com.example.app")));
}

TEST_F(Website, ReviewPostedWithItsJSONBody)
{
    // The words around the braces are deliberate: the JSON object has to be picked out of the
    // surrounding text.
    reviewService.setResponse(QStringLiteral("/data/star-rating/save.json"),
                              StandInServer::Answer::withBody("ok {\"success\": true, \"inserted\": true} done"));
    // The list is read by position: name, mail address, title, stars, text and identifier. Title
    // and text contain a quote, a backslash, a line feed and a tab to test the escaping.
    const QStringList review{QStringLiteral("Anna"), QStringLiteral("anna@example.com"), QStringLiteral("A \"great\" app\\"),
                             QStringLiteral("4"), QStringLiteral("Line one\nline two\t;&"), QStringLiteral("..com.example.app")};
    EXPECT_TRUE(VKDotNetWebsiteHelper::postReview(review));
    ASSERT_EQ(reviewService.requests().size(), 1);
    const auto request = reviewService.requests().first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    const QByteArray page = pageURL("com.example.app").toUtf8();
    // Compared byte for byte, so the order of the keys matters; QJsonObject would sort them by
    // name. The stars arrive as text but are sent as a bare number.
    EXPECT_EQ(request.body, "{\"reviewer\":\"Anna\",\"email\":\"anna@example.com\",\"title\":\"A \\\"great\\\" app\\\\\",\"rating\":4,"
                            "\"description\":\"Line one\\nline two\\t;&\",\"wid\":\"5e9c2b7a41d38f06c1a4e2d7\",\"page\":\"" + page
                                + "\",\"pending\":false,\"type\":\"rating\"}");
    EXPECT_TRUE(QJsonDocument::fromJson(request.body).isObject());
    // This local hides the fixture's server of the same name for the rest of the test. The origin
    // is sent without a closing slash, the referer with one.
    const QByteArray website = "https://127.0.0.1";
    const QList<QPair<QByteArray, QByteArray>> headers{
        {"content-type", "application/json;charset=UTF-8"},
        {"accept", "*/*"},
        {"ws-location", page},
        {"x-requested-with", "XMLHttpRequest"},
        {"accept-language", "en-gb"},
        {"ws-sid", "null"},
        {"origin", website},
        {"user-agent", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_6) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/14.0.1 "
                       "Safari/605.1.15"},
        {"referer", website + "/"},
    };
    for (const auto &header : headers) EXPECT_EQ(request.header(header.first), header.second) << header.first.constData();

    // Anything but both flags true is a failure; so is an answer without braces.
    struct Case {
        QByteArray answer;
        int status;
    };
    // The second row has "true" as a string, which does not pass for the boolean.
    const Case failures[] = {
        {"{\"success\": true, \"inserted\": false}", 200},
        {"{\"success\": \"true\", \"inserted\": true}", 200},
        {"no braces here", 200},
        {"", 500},
    };
    for (const Case &c : failures) {
        reviewService.setResponse(QStringLiteral("/data/star-rating/save.json"), StandInServer::Answer::withBody(c.answer, c.status));
        EXPECT_FALSE(VKDotNetWebsiteHelper::postReview(review)) << c.answer.constData();
    }
    // Fewer than six elements is the caller's error: nothing is sent.
    const qsizetype before = reviewService.requests().size();
    // Dropping the last element removes the identifier, without which no page address can be
    // formed. The request count is compared with the one taken just before, as the server keeps
    // its earlier requests.
    EXPECT_FALSE(VKDotNetWebsiteHelper::postReview(review.mid(0, 5)));
    EXPECT_EQ(reviewService.requests().size(), before);
}
