/*
 * Checks how an "item" element of an update feed becomes a SparkleFeedItem. Each fixture is
 * wrapped in a small feed document, parsed and passed to the reader together with the preferred
 * languages. The reader either dismisses the item, giving an empty optional, or fills its fields
 * from the enclosure's attributes and the item's children. Completing a bare download name with
 * the feed's address is a separate step on a finished item and is tested without any XML.
 */
#include "Sources/SparkleFeedItemReader.h"
#include "tests/Sources/SourcesTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace marlo;

using Platform::XMLDocument;
using Platform::XMLElement;

namespace {

// Placed on the root element so that every fixture can use the sparkle prefix. A namespace-aware
// parser rejects a prefix that is not declared.
const char kSparkleNamespace[] = "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"";

// The item of an "item" element written out in the fixture text.
std::optional<SparkleFeedItem> readItem(const QByteArray &itemXML, const QStringList &languages = {QStringLiteral("en")})
{
    const QByteArray xml = QByteArray("<rss ") + kSparkleNamespace + "><channel>" + itemXML + "</channel></rss>";
    const std::unique_ptr<XMLDocument> doc = XMLDocument::parse(xml);
    // Text that does not parse gives the same empty result as a dismissed item, so a fixture meant
    // to be dismissed must be well-formed for its case to prove anything.
    if (!doc) return std::nullopt;
    const XMLElement item = doc->rootElement().firstChildElement(QStringLiteral("channel")).firstChildElement(QStringLiteral("item"));
    return SparkleFeedItemReader::initWithElement(item, languages);
}

} // namespace

// Pre-release items and builds for other systems are dropped, and everything in doubt is kept.
TEST(SparkleFeedItem, Dismissals)
{
    struct Case {
        const char *what;
        const char *item;
        bool kept;
    };
    // The channel is lower-cased before it is compared, so "Beta" is dismissed, but the os value
    // is taken as written, so "Windows" is kept while "windows-x64" is not. A beta child counts
    // with the value 1 and not with "true". In the case with two enclosures the Windows one comes
    // first and the item is dropped although a macOS build follows.
    const Case cases[] = {
        {"a beta channel (lower-cased)", "<item><channel>Beta</channel></item>", false},
        {"a stable channel", "<item><channel>stable</channel></item>", true},
        {"an internal channel", "<item><channel>internal-test</channel></item>", false},
        {"each pre-release channel", "<item><sparkle:channel>preview</sparkle:channel></item>", false},
        {"a qa channel", "<item><channel>qa</channel></item>", false},
        {"a beta child of 1", "<item><beta>1</beta></item>", false},
        {"a beta child of true", "<item><beta>true</beta></item>", true},
        {"isBetaBuild 1", "<item><isBetaBuild>1</isBetaBuild></item>", false},
        {"an enclosure marked beta", "<item><enclosure url='a.zip' sparkle:beta='1'/></item>", false},
        {"an enclosure with the beta marker", "<item><enclosure url='a.zip' marker='beta'/></item>", false},
        {"a Windows build first", "<item><enclosure url='a.exe' sparkle:os='windows-x64'/><enclosure url='a.dmg' sparkle:os='macos'/></item>", false},
        {"a Linux build", "<item><enclosure url='a.tgz' os='linux'/></item>", false},
        {"os is case-sensitive", "<item><enclosure url='a.exe' os='Windows'/></item>", true},
        {"a macOS build", "<item><enclosure url='a.dmg' os='macos'/></item>", true},
        {"an enclosure without attributes", "<item><enclosure/><version>3</version></item>", true},
    };
    TestSupport::LogCapture log;
    for (const Case &c : cases) EXPECT_EQ(readItem(c.item).has_value(), c.kept) << c.what;
}

TEST(SparkleFeedItem, FieldsAndFallbacks)
{
    // Most values are given twice, as child and as attribute, with different contents, so each
    // check below shows which place wins.
    const auto full = readItem(R"(<item><title>Version 2.1</title><pubDate>
        Tue, 07 May 2024 10:00:00 +0000 </pubDate>
        <sparkle:releaseNotesLink>https://x/notes.html</sparkle:releaseNotesLink>
        <sparkle:minimumSystemVersion>13.0</sparkle:minimumSystemVersion>
        <sparkle:version>999</sparkle:version>
        <enclosure url="https://x/App-2.1.dmg" length="12345" sparkle:version="1234" sparkle:shortVersionString="2.1"
                   sparkle:edSignature="ed==" sparkle:dsaSignature="dsa==" sparkle:minimumSystemVersion="12.0"/></item>)");
    ASSERT_TRUE(full.has_value());
    // The line break and blanks around the date are trimmed. The date itself stays text and is not
    // converted.
    EXPECT_EQ(full->pubDate, QStringLiteral("Tue, 07 May 2024 10:00:00 +0000"));
    EXPECT_EQ(full->releaseNotesLink, QStringLiteral("https://x/notes.html"));
    EXPECT_EQ(full->downloadURL, QStringLiteral("https://x/App-2.1.dmg"));
    EXPECT_EQ(full->downloadSize, QStringLiteral("12345"));
    EXPECT_EQ(full->downloadSignatureDSA, QStringLiteral("ed=="));   // EdDSA before DSA: only it can be verified
    EXPECT_EQ(full->bundleVersion, QStringLiteral("1234"));           // the child is only a fallback
    EXPECT_EQ(full->versionToCompare, QStringLiteral("1234"));
    EXPECT_EQ(full->shortVersionString, QStringLiteral("2.1"));
    // The enclosure's 12.0 wins over the child's 13.0, in the same way as its version 1234 wins
    // over 999.
    EXPECT_EQ(full->minimumSystemVersion, QStringLiteral("12.0"));
    // A link to release notes does not fill the notes themselves. The field is null, not merely
    // empty.
    EXPECT_TRUE(full->releaseNotes.isNull());

    // The enclosure has neither address, version nor minimum system here, so these come from the
    // children, with "link" standing in for the download address. Its signature is still used.
    const auto children = readItem(R"(<item><sparkle:version>77</sparkle:version><link>https://x/App.zip</link>
        <sparkle:shortVersionString>7.7</sparkle:shortVersionString><sparkle:minimumSystemVersion>11</sparkle:minimumSystemVersion>
        <enclosure length="5" sparkle:edSignature="ed=="/></item>)");
    ASSERT_TRUE(children.has_value());
    EXPECT_EQ(children->bundleVersion, QStringLiteral("77"));
    EXPECT_EQ(children->downloadURL, QStringLiteral("https://x/App.zip"));
    EXPECT_EQ(children->shortVersionString, QStringLiteral("7.7"));
    EXPECT_EQ(children->minimumSystemVersion, QStringLiteral("11"));
    EXPECT_EQ(children->downloadSignatureDSA, QStringLiteral("ed=="));

    // Without an EdDSA signature the DSA one fills the same field.
    const auto dsaOnly = readItem(R"(<item><enclosure url="https://x/App.zip" sparkle:dsaSignature="dsa=="/></item>)");
    ASSERT_TRUE(dsaOnly.has_value());
    EXPECT_EQ(dsaOnly->downloadSignatureDSA, QStringLiteral("dsa=="));

    const auto shortOnly = readItem("<item><sparkle:shortVersionString> 3.0 </sparkle:shortVersionString></item>");
    ASSERT_TRUE(shortOnly.has_value());
    // With no bundle version the trimmed short version is what gets compared, while bundleVersion
    // itself stays null.
    EXPECT_EQ(shortOnly->versionToCompare, QStringLiteral("3.0"));
    EXPECT_TRUE(shortOnly->bundleVersion.isNull());

    const auto none = readItem("<item><enclosure url='a.dmg' sparkle:version='  '/><title>x</title></item>");
    // An item without any usable version is still returned, so a caller must be ready for a null
    // versionToCompare.
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->versionToCompare.isNull());   // blank values count as absent
    EXPECT_TRUE(none->pubDate.isNull());
}

// For notes and their links, the languages are tried in the order given. If none fits, an element
// without a language mark is used.
TEST(SparkleFeedItem, LocalisedNotes)
{
    const QByteArray two = "<item><description xml:lang='de'>Deutsch</description><description xml:lang='en'>English</description></item>";
    // Nothing is marked "fr", so the second preference decides. The answer is German although "en"
    // would match too, because the added "en" comes after the caller's own languages.
    EXPECT_EQ(readItem(two, {QStringLiteral("fr"), QStringLiteral("de")})->releaseNotes, QStringLiteral("Deutsch"));
    EXPECT_EQ(readItem(two, {QStringLiteral("es")})->releaseNotes, QStringLiteral("English"));   // "en" is always added
    // The literal is split after \xa7 because a hex escape takes in every hex digit that follows,
    // and the "a" of "ais" is one.
    const QByteArray unmarked = "<item><description>First</description><description>Second</description>"
                                "<description lang='fr'>Fran\xc3\xa7" "ais</description></item>";
    // A plain "lang" attribute works like "xml:lang", and a marked element wins over unmarked ones
    // that stand before it.
    EXPECT_EQ(readItem(unmarked, {QStringLiteral("fr")})->releaseNotes, QStringLiteral("Fran\u00e7ais"));
    // Neither "de" nor the added "en" is marked here, so the first unmarked description is taken.
    EXPECT_EQ(readItem(unmarked, {QStringLiteral("de")})->releaseNotes, QStringLiteral("First"));
    // Markdown notes count only when there is no "description" at all.
    EXPECT_TRUE(readItem("<item><description>  </description><sparkle:markdownDescription>md</sparkle:markdownDescription></item>")
                    ->releaseNotes.isNull());
    // The first case has a description, though a blank one, and that is enough to shut out the
    // Markdown text. Here there is none, so the Markdown is returned as it stands, not rendered.
    EXPECT_EQ(readItem("<item><sparkle:markdownDescription># md</sparkle:markdownDescription></item>")->releaseNotes,
              QStringLiteral("# md"));
    EXPECT_EQ(readItem("<item><sparkle:releaseNotesLink xml:lang='de'>https://x/de</sparkle:releaseNotesLink>"
                       "<sparkle:releaseNotesLink>https://x/any</sparkle:releaseNotesLink></item>",
                       {QStringLiteral("de")})
                  ->releaseNotesLink,
              QStringLiteral("https://x/de"));
    // With no candidates the result is a null string.
    EXPECT_TRUE(SparkleFeedItemReader::bestLocalItem({}, {QStringLiteral("de")}).isNull());
}

// A download that is only a file name is placed in the folder of the feed.
TEST(SparkleFeedItem, DownloadURLFixup)
{
    struct Case {
        const char *download;
        const char *feed;
        const char *expected;
    };
    const Case cases[] = {
        {"Foo.zip", "https://example.com/updates/feed.xml", "https://example.com/updates/Foo.zip"},
        {"App.dmg", "https://example.com:8443/dir/appcast.xml?x=1", "https://example.com:8443/dir/App.dmg"},
        {"App.dmg", "https://example.com/appcast.xml", "https://example.com/App.dmg"},
        {"Foo.pkg", "https://example.com/updates/feed.xml", "Foo.pkg"},
        {"downloads/Foo.zip", "https://example.com/updates/feed.xml", "downloads/Foo.zip"},
        {"https://cdn.example.com/Foo.zip", "https://example.com/updates/feed.xml", "https://cdn.example.com/Foo.zip"},
    };
    for (const Case &c : cases) {
        SparkleFeedItem item;
        item.downloadURL = QString::fromUtf8(c.download);
        fixupDownloadURLWithFeedURL(item, QString::fromUtf8(c.feed));
        EXPECT_EQ(item.downloadURL, QString::fromUtf8(c.expected)) << c.download << " " << c.feed;
        // A completed address contains slashes and so no longer counts as a bare name.
        fixupDownloadURLWithFeedURL(item, QString::fromUtf8(c.feed));   // twice changes nothing more
        EXPECT_EQ(item.downloadURL, QString::fromUtf8(c.expected));
    }
    SparkleFeedItem empty;
    // A missing download address must stay null. Otherwise the item would seem to offer the feed's
    // folder as its download.
    fixupDownloadURLWithFeedURL(empty, QStringLiteral("https://example.com/feed.xml"));
    EXPECT_TRUE(empty.downloadURL.isNull());
}
