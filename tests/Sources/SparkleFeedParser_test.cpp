/*
 * Exercises SparkleFeedParser from download to release notes: which bodies count as a feed, how
 * often a download is tried, which release is newest, how failures are reported and how the notes
 * page is put together. The helpers compose feed XML in memory, and a test either stores it in the
 * fixture folder for a local server to serve to initWithFeedURL, or hands the bytes straight to
 * initWithFeedData. Several results depend on process-wide state, namely the feed cache, the
 * failure counters in the defaults and the running macOS version, so the tests set or clear these
 * before they call the parser. Log lines and queued error events are then read to tell one failure
 * from another.
 */
#include "DataModel/ConfigFileEntry.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/SystemFacts.h"
#include "Sources/NetworkCacheManager.h"
#include "Sources/SparkleFeedParser.h"
#include "tests/Sources/SourcesTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace marlo;

using SourcesTest::ErrorEventScope;
using SourcesTest::FixtureFolder;
using SourcesTest::SleepRecorder;
using TestSupport::ProductServer;
using TestSupport::StandInServer;

namespace {

// Builds one release entry. The optional arguments are tested with isNull, so a default QString()
// leaves the attribute or element out, while an empty but non-null string would still write it.
// The version is used twice, as title and as sparkle:version.
QByteArray item(const QString &version, const QString &shortVersion, const QString &minimumOS = QString(),
                const QString &url = QStringLiteral("App.dmg"), const QString &notes = QString())
{
    // Attribute values stand in single quotes and are not escaped, so a version or address passed
    // here must contain no single quote, ampersand or angle bracket.
    QString xml = QStringLiteral("<item><title>%1</title><enclosure url='%2' sparkle:version='%1'").arg(version, url);
    if (!shortVersion.isNull()) xml += QStringLiteral(" sparkle:shortVersionString='%1'").arg(shortVersion);
    if (!minimumOS.isNull()) xml += QStringLiteral(" sparkle:minimumSystemVersion='%1'").arg(minimumOS);
    xml += QStringLiteral("/>");
    // CDATA lets the notes carry raw markup and quotes without escaping. Notes containing the
    // sequence that closes a CDATA section would end it early.
    if (!notes.isNull()) xml += QStringLiteral("<description><![CDATA[%1]]></description>").arg(notes);
    return (xml + QStringLiteral("</item>")).toUtf8();
}

// Wraps ready-made item fragments in a complete feed, in the order given. The fragments go in as
// they are, which lets tests mix the output of item() with handwritten or deliberately incomplete
// items.
QByteArray feed(const QList<QByteArray> &items)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
                     "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>App</title>";
    for (const QByteArray &i : items) xml += i;
    return xml + "</channel></rss>";
}

// The running macOS for the parser's "newest for this Mac" choice.
struct RunningOS {
    // Sets the version first and then runs the startup globals again; the destructor keeps the
    // same order. Declare the object before the parser is created, since the choice for the
    // current macOS is made while the feed is read.
    explicit RunningOS(long major, long minor = 0)
    {
        Platform::SystemFacts::setOSVersion({major, minor, 0});
        marlo::setupStartupGlobals();
    }
    // Goes back to the fixed version 14.5.0, not to whatever was set before, so nested scopes
    // would not restore the outer one.
    ~RunningOS()
    {
        Platform::SystemFacts::setOSVersion({14, 5, 0});
        marlo::setupStartupGlobals();
    }
};

// Member order matters: the server is constructed from fixtures.path, so the folder has to be
// declared before it, and it also outlives the server on destruction. GoogleTest builds a new
// fixture for each test, so files, recorded requests and captured log start afresh.
class SparkleFeedParserTest : public testing::Test {
protected:
    FixtureFolder fixtures;
    ProductServer product{fixtures.path};
    TestSupport::LogCapture log;

    void SetUp() override
    {
        // A fatal failure here keeps GoogleTest from running the test body, so no test goes on
        // without its server.
        ASSERT_TRUE(product.start());
        // The cache manager is a singleton shared by the tests of the process. A cached feed is
        // used in place of a request, so a leftover entry could hide the download a test wants to
        // see.
        NetworkCacheManager::sharedInstance()->clearCache();
    }
    // The path mirrors the fixture layout: a file stored as updates/NAME is served at
    // /updates/NAME.
    QString feedURL(const QString &name = QStringLiteral("appcast.xml")) const
    {
        return product.baseURLText() + QStringLiteral("/updates/") + name;
    }
};

} // namespace

// Downloads the same feed twice, first with the default user agent and then with one passed in.
// The server lists requests in order of arrival, so index 0 belongs to the first call and index 1
// to the second.
TEST_F(SparkleFeedParserTest, DownloadSendsTheFeedHeaders)
{
    fixtures.file(QStringLiteral("updates/appcast.xml"), feed({item(QStringLiteral("10"), QStringLiteral("1.0"))}));
    EXPECT_FALSE(SparkleFeedParser::downloadFeedURL(feedURL()).isEmpty());
    EXPECT_FALSE(SparkleFeedParser::downloadFeedURL(feedURL(), QStringLiteral("App/1.0 Sparkle/2")).isEmpty());
    const auto requests = product.requestsFor(QStringLiteral("/updates/appcast.xml"));
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method, QByteArray("GET"));
    EXPECT_EQ(requests[0].header("Accept"), QByteArray("text/javascript, text/html, application/xml, */*"));
    EXPECT_EQ(requests[0].header("User-Agent"), QByteArray("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_0)"));
    EXPECT_EQ(requests[1].header("User-Agent"), QByteArray("App/1.0 Sparkle/2"));
}

// A page that arrives intact but is not a feed is treated like a failed download and tried again,
// ending in a null result.
TEST_F(SparkleFeedParserTest, AnErrorPageIsNoFeed)
{
    fixtures.file(QStringLiteral("updates/appcast.xml"), "<html><body>Service unavailable</body></html>");
    SleepRecorder sleeps;
    EXPECT_TRUE(SparkleFeedParser::downloadFeedURL(feedURL()).isNull());
    // Counted before initWithFeedURL runs below, so that its own requests are not included.
    EXPECT_EQ(product.requestsFor(QStringLiteral("/updates/appcast.xml")).size(), 3);
    // Three attempts have two gaps, each with a wait of 2 seconds; there is no wait after the last
    // attempt. SleepRecorder supplies the list of waits that is compared here.
    EXPECT_EQ(sleeps.waits, (QList<double>{2.0, 2.0}));
    EXPECT_FALSE(SparkleFeedParser::initWithFeedURL(feedURL()));
    EXPECT_TRUE(log.contains(QStringLiteral("SparkleFeedParser could not download feed '%1' => ").arg(feedURL())));
}

TEST_F(SparkleFeedParserTest, ValidityOfFeedBodies)
{
    const QString rss = QStringLiteral("<rss><channel></channel></rss>");
    QByteArray wide("\xFF\xFE", 2);
    // The text is pure ASCII, so each UTF-16 unit is the character's byte plus a zero byte.
    // Little-endian puts the low byte first: "<" becomes 3C 00. The big-endian loop below writes
    // 00 3C.
    for (const QChar c : rss) wide.append(char(c.unicode())).append('\0');
    QByteArray bigEndian("\xFE\xFF", 2);
    for (const QChar c : rss) bigEndian.append('\0').append(char(c.unicode()));
    struct Case {
        const char *what;
        QByteArray body;
        bool valid;
    };
    // The pairs separate the conditions. An opening tag without its end is not enough, and both
    // tags are not enough either if the bytes cannot be decoded: E9 would start a longer UTF-8
    // sequence, but "<" cannot continue one.
    const Case cases[] = {
        {"UTF-8", rss.toUtf8(), true},
        {"UTF-8 without the end", "<rss><channel>", false},
        {"Latin-1 with both", "<rss>\xe9</rss>", false},   // neither UTF-8 nor ASCII, nor UTF-16 text with "<rss"
        {"UTF-16 with a little-endian mark", wide, true},
        {"UTF-16 with a big-endian mark", bigEndian, true},
        {"HTML", "<html>Error</html>", false},
        {"empty", "", false},
    };
    for (const Case &c : cases) EXPECT_EQ(SparkleFeedParser::isValidFeedData(c.body), c.valid) << c.what;
}

TEST_F(SparkleFeedParserTest, NewestForAnyAndForThisMac)
{
    // With macOS 12 running, release 300 (needs 13.0) is out of reach, 200 (needs 11.0) fits, and
    // 100 has no minimum. The newest for any system is therefore 300 and the newest for this one
    // 200. The highest version stands in the middle of the feed, so taking the first or last item
    // would not find it.
    RunningOS os(12);
    fixtures.file(QStringLiteral("updates/appcast.xml"),
                  feed({item(QStringLiteral("100"), QStringLiteral("1.0")),
                        item(QStringLiteral("300"), QStringLiteral("3.0"), QStringLiteral("13.0"), QStringLiteral("App-3.dmg")),
                        item(QStringLiteral("200"), QStringLiteral("2.0"), QStringLiteral("11.0"), QStringLiteral("App-2.zip"))}));
    const std::unique_ptr<SparkleFeedParser> parser = SparkleFeedParser::initWithFeedURL(feedURL());
    ASSERT_TRUE(parser);
    EXPECT_EQ(parser->itemsArray.size(), 3);
    EXPECT_EQ(parser->itemsArray.first().bundleVersion, QStringLiteral("100"));   // feed order kept
    // Both pointers are asserted before use, because the checks below dereference them.
    ASSERT_TRUE(parser->newestItemForAnyOS);
    ASSERT_TRUE(parser->newestItemForCurrentOS);
    EXPECT_EQ(parser->newestItemForAnyOS->bundleVersion, QStringLiteral("300"));
    EXPECT_EQ(parser->newestItemForCurrentOS->bundleVersion, QStringLiteral("200"));
    // Both got the bare download names turned into addresses next to the feed.
    EXPECT_EQ(parser->newestItemForAnyOS->downloadURL, product.baseURLText() + QStringLiteral("/updates/App-3.dmg"));
    EXPECT_EQ(parser->newestItemForCurrentOS->downloadURL, product.baseURLText() + QStringLiteral("/updates/App-2.zip"));
}

TEST_F(SparkleFeedParserTest, OrderTiesAndTags)
{
    // Written without feed() to get upper-case outer tags. It also declares no sparkle namespace,
    // so the prefixed attributes of item() have to be understood without one.
    const QByteArray xml = "<RSS><CHANNEL>" + item(QStringLiteral("5"), QStringLiteral("first")) +
                           item(QStringLiteral("5"), QStringLiteral("second")) +
                           "<ITEM><enclosure url='x.dmg' version='9'/></ITEM></CHANNEL></RSS>";
    const std::unique_ptr<SparkleFeedParser> parser = SparkleFeedParser::initWithFeedData(xml, feedURL());
    ASSERT_TRUE(parser);
    EXPECT_EQ(parser->itemsArray.size(), 2);   // "ITEM" is not an item, "CHANNEL" is the channel
    // Both items have version 5, and the earlier one in the feed wins the tie. The skipped "ITEM"
    // carries version 9 and would have won had it been read.
    EXPECT_EQ(parser->newestItemForAnyOS->shortVersionString, QStringLiteral("first"));
}

// Failures are counted per feed address under "SFPE_" plus the address. The first 20 only raise
// the counter; the next one queues an event and leaves the counter at 20.
TEST_F(SparkleFeedParserTest, FailuresAreReportedFromTheTwentyFirstOn)
{
    ErrorEventScope events;
    const QString url = feedURL(QStringLiteral("allbeta.xml"));
    // The count outlives a parser object, so it must start from nothing here for the loop to see 1
    // to 20.
    removeDefault(QStringLiteral("SFPE_") + url);
    // The feed does contain two items, but each names a channel, once with the sparkle prefix and
    // once without. Such items are passed over, so the result is reported as having no items.
    const QByteArray allBeta = feed({"<item><channel>beta</channel></item>", "<item><sparkle:channel>alpha</sparkle:channel></item>"});
    for (int i = 1; i <= 20; ++i) {
        EXPECT_FALSE(SparkleFeedParser::initWithFeedData(allBeta, url));
        EXPECT_EQ(defaultInt(QStringLiteral("SFPE_") + url), i);
    }
    EXPECT_TRUE(events.queued().isEmpty());
    EXPECT_FALSE(SparkleFeedParser::initWithFeedData(allBeta, url));
    EXPECT_EQ(defaultInt(QStringLiteral("SFPE_") + url), 20);
    ASSERT_EQ(events.queued().size(), 1);
    const QString event = events.queued().first();
    EXPECT_TRUE(event.startsWith(QStringLiteral("errorCode 120 info: {")));
    EXPECT_TRUE(event.contains(QStringLiteral("\"errorType\":\"noitems\"")));
    EXPECT_TRUE(event.contains(QStringLiteral("\"feedURL\":\"%1\"").arg(url)));
    // The key is the literal text "@(data.length)"; its value is the size of the feed in bytes.
    EXPECT_TRUE(event.contains(QStringLiteral("\"@(data.length)\":%1").arg(allBeta.size())));
    EXPECT_TRUE(log.contains(QStringLiteral("SparkleFeedParser did not find any items in feed '%1'").arg(url)));
}

TEST_F(SparkleFeedParserTest, EachFailureHasItsDetails)
{
    ErrorEventScope events;
    // Version 11 is below the 13.0 asked for in the last case, which is what makes that feed
    // incompatible.
    RunningOS os(11);
    struct Case {
        const char *what;
        QByteArray data;
        const char *errorType;
        const char *logLine;
    };
    // Each row gets one stage further than the row before: text that does not parse, a page that
    // parses but has no items, an item without a version, and a versioned item that cannot run
    // here.
    const Case cases[] = {
        {"no XML at all", "this is not a feed", "unparsable", "could not parse feed"},
        {"an HTML page", "<html><body>Moved</body></html>", "noitems", "did not find any items"},
        {"no versions", feed({"<item><enclosure url='a.dmg'/></item>"}), "noversionsnumber", "did not find any comparable version number"},
        {"every release needs a newer macOS", feed({item(QStringLiteral("2"), QStringLiteral("2.0"), QStringLiteral("13.0"))}),
         "anycompatible", "did not find any version compatible with current OS"},
    };
    for (const Case &c : cases) {
        // The case name becomes part of the address, "no XML at all" giving "no-XML-at-all", so
        // each case has a counter of its own.
        const QString url = feedURL(QString::fromUtf8(c.what).replace(QLatin1Char(' '), QLatin1Char('-')));
        // Starting at 20 makes a single failure enough to queue an event.
        setDefaultInt(QStringLiteral("SFPE_") + url, 20);
        // Emptying the queue makes the one event found below belong to this case. The log is not
        // cleared, but the expected texts differ from row to row.
        setDefaultArray(QStringLiteral("ErrorEvents"), {});
        EXPECT_FALSE(SparkleFeedParser::initWithFeedData(c.data, url)) << c.what;
        ASSERT_EQ(events.queued().size(), 1) << c.what;
        EXPECT_TRUE(events.queued().first().contains(QStringLiteral("\"errorType\":\"%1\"").arg(QString::fromUtf8(c.errorType)))) << c.what;
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logLine))) << c.what;
    }
    // The gap between the quoted address and "with" is a no-break space, so a plain space would
    // not match.
    EXPECT_TRUE(log.contains(QStringLiteral("could not parse feed '%1'\u00A0with error").arg(feedURL(QStringLiteral("no-XML-at-all")))));
}

TEST_F(SparkleFeedParserTest, UTF16FeedAndPrefetchedBytes)
{
    QByteArray wide("\xFF\xFE", 2);
    // A named text: replace() answers a reference to its object, which a
    // temporary would not outlive in the loop.
    QString text = QString::fromUtf8(feed({item(QStringLiteral("7"), QStringLiteral("0.7"))}));
    // The declaration has to agree with the bytes produced below, which are UTF-16.
    text.replace(QStringLiteral("encoding=\"utf-8\""), QStringLiteral("encoding=\"utf-16\""));
    // Splits each unit into low and high byte, low first to match the FF FE mark: "7" becomes 37
    // 00.
    for (const QChar c : text) wide.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    fixtures.file(QStringLiteral("updates/wide.xml"), wide);
    const std::unique_ptr<SparkleFeedParser> parser = SparkleFeedParser::initWithFeedURL(feedURL(QStringLiteral("wide.xml")));
    ASSERT_TRUE(parser);
    EXPECT_EQ(parser->newestItemForAnyOS->shortVersionString, QStringLiteral("0.7"));

    // A prefetched feed is read without a request.
    const QString url = feedURL(QStringLiteral("prefetched.xml"));
    // The cache is keyed by the feed address. No fixture file of that name exists, so the parser
    // can only have got version 8 from the cache.
    NetworkCacheManager::sharedInstance()->setCacheForFeedURL(url, feed({item(QStringLiteral("8"), QStringLiteral("0.8"))}));
    const std::unique_ptr<SparkleFeedParser> cached = SparkleFeedParser::initWithFeedURL(url);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->newestItemForAnyOS->bundleVersion, QStringLiteral("8"));
    EXPECT_TRUE(product.requestsFor(QStringLiteral("/updates/prefetched.xml")).isEmpty());
}

TEST_F(SparkleFeedParserTest, ReleaseNotesPage)
{
    // Captures this for feedURL(). The items are passed newest first, which is also the order of
    // the headings in the page.
    const auto parserFor = [this](const QList<QByteArray> &items) { return SparkleFeedParser::initWithFeedData(feed(items), feedURL()); };
    const QString noteA = QStringLiteral("<p>Fixed &lt;crash&gt; in 'Export'</p>\n<p>Faster</p>");
    const auto parser = parserFor({item(QStringLiteral("30"), QStringLiteral("3.0"), QString(), QStringLiteral("a.dmg"), noteA),
                                   item(QStringLiteral("20"), QStringLiteral("2.0"), QString(), QStringLiteral("a.dmg"), QStringLiteral("Two")),
                                   item(QStringLiteral("10"), QStringLiteral("1.0"), QString(), QStringLiteral("a.dmg"), QStringLiteral("One"))});
    ASSERT_TRUE(parser);
    // The arguments are the installed bundle version, the installed short version, whether to
    // leave out the surrounding html element, and an optional ConfigFileEntry. Releases 30 and 20
    // are newer than 10, giving frames 0 and 1.
    const QString fragment = parser->releaseNoteAmalgamateSinceBundleVersion(QStringLiteral("10"), QStringLiteral("1.0"), true, nullptr);
    ASSERT_FALSE(fragment.isNull());
    EXPECT_TRUE(fragment.startsWith(QStringLiteral(
        "<h3 class='header'>3.0 (30)</h3><iframe style='overflow:hidden;' scrolling='no' frameborder='0' id='frame0'></iframe><br>"
        "<h3 class='header'>2.0 (20)</h3><iframe style='overflow:hidden;' scrolling='no' frameborder='0' id='frame1'></iframe><br> "
        "<script type='text/javascript'>var fr0 = document.getElementById('frame0');var doc0 = "
        "document.getElementById('frame0').contentWindow.document;doc0.open();doc0.write('<html><style>")));
    // The notes lose their line feeds, "&lt;" and "&gt;" become characters, quotes are escaped.
    EXPECT_TRUE(fragment.contains(QStringLiteral("<body><p>Fixed <crash> in \\'Export\\'<\\/p><p>Faster<\\/p></body></html>');doc0.close();")));
    EXPECT_FALSE(fragment.contains(QStringLiteral("One")));   // the installed release is not listed
    // Each frame's height is set again every 100 milliseconds from the height of its content.
    EXPECT_TRUE(fragment.contains(QStringLiteral("setInterval(function(){ fr1.height = (doc1.body.scrollHeight) + 'px'; }, 100); </script>")));

    const QString page = parser->releaseNoteAmalgamateSinceBundleVersion(QStringLiteral("10"), QStringLiteral("1.0"), false, nullptr);
    EXPECT_TRUE(page.startsWith(QStringLiteral("<html><style>body {overflow-wrap: break-word;")));
    EXPECT_TRUE(page.contains(QStringLiteral("</style><body><h3 class='header'>3.0 (30)</h3>")));
    EXPECT_TRUE(page.endsWith(QStringLiteral("</script></body></html>")));

    // One newer release, or the newest installed: no page.
    EXPECT_TRUE(parser->releaseNoteAmalgamateSinceBundleVersion(QStringLiteral("20"), QStringLiteral("2.0"), true, nullptr).isNull());
    EXPECT_TRUE(parser->releaseNoteAmalgamateSinceBundleVersion(QStringLiteral("30"), QStringLiteral("3.0"), true, nullptr).isNull());

    // Notes that are only links do not make a page.
    const auto links = parserFor({item(QStringLiteral("3"), QStringLiteral("3.0"), QString(), QStringLiteral("a.dmg"), QStringLiteral("https://x/3")),
                                  item(QStringLiteral("2"), QStringLiteral("2.0"), QString(), QStringLiteral("a.dmg"), QStringLiteral("https://x/2"))});
    // Both releases are newer than 1, so the number of releases is not what prevents the page.
    EXPECT_TRUE(links->releaseNoteAmalgamateSinceBundleVersion(QStringLiteral("1"), QStringLiteral("1.0"), true, nullptr).isNull());

    // With "fi" the short versions decide even where bundle versions exist.
    const auto both = parserFor({item(QStringLiteral("50"), QStringLiteral("3.0"), QString(), QStringLiteral("a.dmg"), QStringLiteral("Three")),
                                 item(QStringLiteral("40"), QStringLiteral("2.0"), QString(), QStringLiteral("a.dmg"), QStringLiteral("Two"))});
    const ConfigFileEntry ignoreBV(QJsonDocument::fromJson(R"({"fi":1})").object());
    const ConfigFileEntry plain(QJsonDocument::fromJson(R"({"fn":"x"})").object());
    // Installed bundle version 999 is above 50 and 40, so nothing counts as newer. With "fi" the
    // next call compares short versions instead, and 3.0 and 2.0 are both above 1.0.
    EXPECT_TRUE(both->releaseNoteAmalgamateSinceBundleVersion(QStringLiteral("999"), QStringLiteral("1.0"), true, &plain).isNull());
    EXPECT_FALSE(both->releaseNoteAmalgamateSinceBundleVersion(QStringLiteral("999"), QStringLiteral("1.0"), true, &ignoreBV).isNull());
    const ConfigFileEntry switched(QJsonDocument::fromJson(R"({"sw":true})").object());
    // The value "1.0" is below every version in this feed and 999 is above them all, so a page can
    // only appear if the first argument is the one compared.
    EXPECT_FALSE(both->releaseNoteAmalgamateSinceBundleVersion(QStringLiteral("1.0"), QStringLiteral("999"), true, &switched).isNull());

    // A release with a short version only is titled by it, with an empty second part.
    const auto shortOnly = parserFor({"<item><sparkle:shortVersionString>4.0</sparkle:shortVersionString><description>Four</description></item>",
                                      item(QStringLiteral("3"), QStringLiteral("3.0"), QString(), QStringLiteral("a.dmg"), QStringLiteral("Three"))});
    const QString titled = shortOnly->releaseNoteAmalgamateSinceBundleVersion(QStringLiteral("1"), QStringLiteral("1.0"), true, nullptr);
    EXPECT_TRUE(titled.contains(QStringLiteral("<h3 class='header'>4.0 </h3>")));
    EXPECT_TRUE(titled.contains(QStringLiteral("<h3 class='header'>3.0 (3)</h3>")));
}

TEST_F(SparkleFeedParserTest, NotesCannotLeaveTheirScript)
{
    // The note holds a backslash directly before a quote. Escaping the quote alone would give two
    // backslashes and a bare quote, which ends the script string; the backslash has to be doubled
    // as well.
    const auto parser = SparkleFeedParser::initWithFeedData(
        feed({item(QStringLiteral("3"), QStringLiteral("3.0"), QString(), QStringLiteral("a.dmg"),
                   QStringLiteral("a\\');alert(1);//</script><script>alert(2)</script>")),
              item(QStringLiteral("2"), QStringLiteral("2.0"), QString(), QStringLiteral("a.dmg"), QStringLiteral("b"))}),
        feedURL());
    const QString fragment = parser->releaseNoteAmalgamateSinceBundleVersion(QStringLiteral("1"), QStringLiteral("1.0"), true, nullptr);
    // An HTML parser ends a script at the first closing tag, even inside a string. Written with a
    // backslash before the slash, the tag is not recognised there, while JavaScript still reads it
    // as a plain slash.
    EXPECT_TRUE(fragment.contains(QStringLiteral("a\\\\\\');alert(1);//<\\/script><script>alert(2)<\\/script>")));
    EXPECT_EQ(fragment.count(QStringLiteral("</script>")), 2);   // only the page's own two scripts
}

TEST_F(SparkleFeedParserTest, HostileEntitiesStayHarmless)
{
    const QString secret = TestSupport::makeTempDir() + QStringLiteral("/secret.txt");
    TestSupport::writeFile(secret, "SECRET");
    QByteArray doctype = "<!DOCTYPE rss [<!ENTITY x SYSTEM \"file://" + secret.toUtf8() + "\"><!ENTITY l0 \"lol\">";
    // Each entity holds ten references to the one before it, so l9 would expand to a billion
    // copies of "lol", about three gigabytes.
    for (int i = 1; i <= 9; ++i)
        doctype += "<!ENTITY l" + QByteArray::number(i) + " \"" + QByteArray("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    doctype += "]>";
    // The title comes last on purpose: the version and the notes are already read when the
    // expansion of l9 is cut off.
    QByteArray xml = feed({"<item><enclosure url='App.dmg' sparkle:version='5'/><description>a&x;b</description>"
                           "<title>&l9;</title></item>"});
    // A document type must stand after the XML declaration and before the root element, hence the
    // insertion right at "<rss".
    xml.insert(xml.indexOf("<rss"), doctype);
    const std::unique_ptr<SparkleFeedParser> parser = SparkleFeedParser::initWithFeedData(xml, feedURL());
    // The outside file is never read; the parser stops expanding where the
    // entities would explode and keeps what it had read.
    ASSERT_TRUE(parser);
    // The reference to the outside file contributes nothing, so "a" and "b" close up.
    EXPECT_EQ(parser->newestItemForAnyOS->releaseNotes, QStringLiteral("ab"));
    EXPECT_EQ(parser->newestItemForAnyOS->bundleVersion, QStringLiteral("5"));
    EXPECT_FALSE(log.contains(QStringLiteral("SECRET")));
}
