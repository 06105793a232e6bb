#include "Platform/XMLDocument.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using Platform::XMLDocument;
using Platform::XMLElement;

namespace {

QByteArray utf16LE(const QString &text)
{
    QByteArray out("\xFF\xFE", 2);
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

QByteArray billionLaughs()
{
    QByteArray doc = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        doc += "<!ENTITY lol" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j) doc += "&lol" + (i == 1 ? QByteArray() : QByteArray::number(i - 1)) + ";";
        doc += "\">";
    }
    return doc + "]><rss><channel><item><title>&lol9;</title></item></channel></rss>";
}

// A document and what its root reads as.
struct RootCase {
    const char *name;
    QByteArray xml;
    QString attribute;   // of the root's attribute "a"
    QString text;        // the root's string value
};

void expectRootReads(const std::vector<RootCase> &cases)
{
    for (const RootCase &c : cases) {
        QString error;
        const std::unique_ptr<XMLDocument> doc = XMLDocument::parse(c.xml, &error);
        ASSERT_TRUE(doc) << c.name << ": " << error.toStdString();
        EXPECT_EQ(doc->rootElement().attribute(QStringLiteral("a")).toStdString(), c.attribute.toStdString()) << c.name;
        EXPECT_EQ(doc->rootElement().stringValue().toStdString(), c.text.toStdString()) << c.name;
    }
}

} // namespace

TEST(XMLDocument, ElementsByLocalNameAndCase)
{
    const QByteArray xml = R"(<?xml version="1.0"?>
<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle" version="2.0">
  <CHANNEL><title>T</title>
    <item><sparkle:version>12</sparkle:version>
      <enclosure url="https://x/a.zip" sparkle:shortVersionString="1.2" length="10"/>
      <description><![CDATA[<b>notes</b>]]> and <i>more</i> &amp; &#233;</description>
    </item>
    <ITEM/>
    <!-- a comment -->
  </CHANNEL>
</rss>)";
    QString error;
    const std::unique_ptr<XMLDocument> doc = XMLDocument::parse(xml, &error);
    ASSERT_TRUE(doc) << error.toStdString();
    const XMLElement channel = doc->rootElement().firstChildElement(QStringLiteral("channel"));
    ASSERT_FALSE(channel.isNull());
    EXPECT_EQ(channel.childElements().size(), 3);
    EXPECT_EQ(channel.childElements(QStringLiteral("item")).size(), 2);
    ASSERT_EQ(channel.childElements(QStringLiteral("item"), true).size(), 1);
    const XMLElement item = channel.childElements(QStringLiteral("item"), true).first();
    EXPECT_EQ(item.firstChildElement(QStringLiteral("version")).stringValue(), QStringLiteral("12"));
    const XMLElement enclosure = item.firstChildElement(QStringLiteral("Enclosure"));
    EXPECT_EQ(enclosure.tag(), QStringLiteral("enclosure"));
    EXPECT_EQ(enclosure.attribute(QStringLiteral("shortVersionString")), QStringLiteral("1.2"));
    EXPECT_TRUE(enclosure.attribute(QStringLiteral("missing")).isNull());
    EXPECT_EQ(enclosure.attributes().keys(), (QStringList{"length", "shortVersionString", "url"}));
    EXPECT_EQ(item.firstChildElement(QStringLiteral("description")).stringValue(), QStringLiteral("<b>notes</b> and more & \u00e9"));
    EXPECT_TRUE(item.firstChildElement(QStringLiteral("nothing")).isNull());
    EXPECT_TRUE(XMLElement().stringValue().isNull());

    // A prefix whose namespace was never declared is no part of the local name.
    const std::unique_ptr<XMLDocument> undeclared = XMLDocument::parse("<rss><sparkle:version a:b='1'>9</sparkle:version></rss>");
    ASSERT_TRUE(undeclared);
    const XMLElement version = undeclared->rootElement().firstChildElement(QStringLiteral("version"));
    EXPECT_EQ(version.stringValue(), QStringLiteral("9"));
    EXPECT_EQ(version.attribute(QStringLiteral("b")), QStringLiteral("1"));
}

TEST(XMLDocument, EncodingsAndRecovery)
{
    const std::unique_ptr<XMLDocument> wide = XMLDocument::parse(utf16LE(QStringLiteral("<rss><channel><title>\u00fc</title></channel></rss>")));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->rootElement().firstChildElement(QStringLiteral("channel")).stringValue(), QStringLiteral("\u00fc"));

    // Broken markup is recovered as far as it goes.
    const std::unique_ptr<XMLDocument> broken = XMLDocument::parse("<rss><channel><item><title>a</title></channel>");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->rootElement().tag(), QStringLiteral("rss"));

    QString error;
    EXPECT_FALSE(XMLDocument::parse("just some text", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(XMLDocument::parse(QByteArray(), &error));
}

TEST(XMLDocument, EntitiesStayInside)
{
    // The document's own entities are expanded.
    const std::unique_ptr<XMLDocument> own =
        XMLDocument::parse(R"(<!DOCTYPE r [<!ENTITY name "Velkora"><!ENTITY both "&name; &name;">]><r a="x&name;">&both;!</r>)");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->rootElement().stringValue(), QStringLiteral("Velkora Velkora!"));
    EXPECT_EQ(own->rootElement().attribute(QStringLiteral("a")), QStringLiteral("xVelkora"));

    // Nothing outside the document is read.
    const QString secretFile = TestSupport::makeTempDir() + QStringLiteral("/secret.txt");
    TestSupport::writeFile(secretFile, "SECRET-CONTENT");
    const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secretFile.toUtf8()
                                + "\">]><r>a&x;b</r>";
    const std::unique_ptr<XMLDocument> outside = XMLDocument::parse(external);
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->rootElement().stringValue(), QStringLiteral("ab"));
    const QByteArray externalDTD = "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file://" + secretFile.toUtf8() + "\"><r>ok</r>";
    ASSERT_TRUE(XMLDocument::parse(externalDTD));

    // Nested entities that would grow to a billion characters are not expanded.
    const std::unique_ptr<XMLDocument> laughs = XMLDocument::parse(billionLaughs());
    ASSERT_TRUE(laughs);
    const QString title = laughs->rootElement().firstChildElement(QStringLiteral("channel")).stringValue();
    EXPECT_LE(title.size(), 8 * 1024 * 1024);
}

// Expanding the document's own entities stops at eight levels and at 4 MiB of
// expansions: rows that reach each limit and rows one past it.
TEST(XMLDocument, EntityExpansionReachesItsLimitsAndStops)
{
    // A chain of `levels` entities, each naming the next, the last holding "x".
    const auto chain = [](int levels) {
        QByteArray doc = "<!DOCTYPE r [";
        for (int i = 1; i <= levels; ++i)
            doc += "<!ENTITY e" + QByteArray::number(i) + " \"" + (i == levels ? QByteArray("x") : "&e" + QByteArray::number(i + 1) + ";") + "\">";
        return doc + "]><r>&e1;</r>";
    };
    const std::unique_ptr<XMLDocument> eight = XMLDocument::parse(chain(8));
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->rootElement().stringValue(), QStringLiteral("x"));
    const std::unique_ptr<XMLDocument> nine = XMLDocument::parse(chain(9));
    ASSERT_TRUE(nine);
    EXPECT_EQ(nine->rootElement().stringValue(), QString(""));

    // An entity of 1 MiB named `mebibytes` times, then one of one character.
    const QByteArray mebibyte(1024 * 1024, 'm');
    struct Case {
        int mebibytes;
        bool withOneMore;
        qsizetype expected;
    };
    for (const Case &c : {Case{3, true, 3 * 1024 * 1024 + 1}, Case{4, false, 4 * 1024 * 1024}, Case{4, true, 4 * 1024 * 1024}}) {
        const QByteArray doc = "<!DOCTYPE r [<!ENTITY k \"" + mebibyte + "\"><!ENTITY c \"c\">]><r>"
                               + QByteArray("&k;").repeated(c.mebibytes) + (c.withOneMore ? "&c;" : "") + "</r>";
        const std::unique_ptr<XMLDocument> parsed = XMLDocument::parse(doc);
        ASSERT_TRUE(parsed) << c.mebibytes;
        EXPECT_EQ(parsed->rootElement().stringValue().size(), c.expected) << c.mebibytes << (c.withOneMore ? " and one" : "");
    }
}

TEST(XMLDocument, HTMLPagesAndMarkup)
{
    // Unclosed and unknown tags are recovered; the tree has html > head, body.
    const QByteArray page = "<!DOCTYPE html><html><head><title>T</title></head>"
                            "<body><div id=\"a\"><p>One<br>Two &amp; three<img src=x></div><span>\xc3\xa9</span></body></html>";
    const auto document = XMLDocument::parseHTML(page);
    ASSERT_TRUE(document);
    const XMLElement root = document->rootElement();
    EXPECT_EQ(root.tag(), QStringLiteral("html"));
    ASSERT_EQ(root.childElements().size(), 2);
    const XMLElement body = root.childElements().at(1);
    EXPECT_EQ(body.tag(), QStringLiteral("body"));
    // Empty elements are written the XML way; entities stay escaped.
    EXPECT_EQ(body.childElements().first().markup(),
              QStringLiteral("<div id=\"a\"><p>One<br/>Two &amp; three<img src=\"x\"/></p></div>"));
    EXPECT_EQ(body.childElements().at(1).stringValue(), QStringLiteral("\u00e9"));   // read as UTF-8
    EXPECT_FALSE(XMLDocument::parseHTML(QByteArray()));
    EXPECT_TRUE(XMLElement().markup().isNull());
}

// An "&" that starts no reference is kept as a character, in text and in quoted
// attribute values; whole references, CDATA sections and comments stay as they are.
TEST(XMLDocument, AmpersandsThatStartNoReferenceAreKept)
{
    const std::vector<RootCase> cases = {
        {"link with a query", "<r a='https://x/get?id=1&os=mac&v=2'>t</r>", "https://x/get?id=1&os=mac&v=2", "t"},
        {"double quotes", "<r a=\"1&2\" b='&'>t</r>", "1&2", "t"},
        {"text", "<r>Tom & Jerry, R&D, AT&T, &</r>", {}, "Tom & Jerry, R&D, AT&T, &"},
        {"references", "<r a='&amp;&#233;&#xE9;&lt;'>&amp; &#233; &#xe9; &quot;</r>", "&\u00e9\u00e9<", "& \u00e9 \u00e9 \""},
        {"incomplete references", "<r a='&#; &#x; &#12'>&#zz; &1;</r>", "&#; &#x; &#12", "&#zz; &1;"},
        {"CDATA and comments", "<r><!-- a & b --><![CDATA[x &amp; y & z]]></r>", {}, "x &amp; y & z"},
        {"processing instruction", "<?pi a & b?><r>&amp;</r>", {}, "&"},
        {"greater-than in a value", "<r a='x>y&z'>&amp;</r>", "x>y&z", "&"},
    };
    expectRootReads(cases);

    // The same in a UTF-16 document, with and without a byte-order mark.
    const QString wide = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a='1&2'>\u00fc & \u20ac</r>");
    for (const QByteArray &bytes : {utf16LE(wide), utf16LE(wide).mid(2)}) {
        const std::unique_ptr<XMLDocument> doc = XMLDocument::parse(bytes);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->rootElement().attribute(QStringLiteral("a")), QStringLiteral("1&2"));
        EXPECT_EQ(doc->rootElement().stringValue(), QStringLiteral("\u00fc & \u20ac"));
    }
}

// libxml2 checks each attribute of a tag against all before it: a tag with a
// hundred thousand attributes would keep a scan busy for minutes, so a document
// with a tag of more than 1024 is refused at once.
TEST(XMLDocument, TagsWithThousandsOfAttributesAreRefused)
{
    const auto tagWith = [](int attributes) {
        QByteArray xml = "<rss><channel><item><enclosure url='https://x/a.zip'";
        for (int i = 1; i < attributes; ++i) xml += " a" + QByteArray::number(i) + "=\"=\"";
        return xml + "/></item></channel></rss>";
    };
    const std::unique_ptr<XMLDocument> most = XMLDocument::parse(tagWith(1024));
    ASSERT_TRUE(most);
    const XMLElement enclosure =
        most->rootElement().firstChildElement(QStringLiteral("channel")).firstChildElement(QStringLiteral("item")).firstChildElement(QStringLiteral("enclosure"));
    EXPECT_EQ(enclosure.attributes().size(), 1024);
    EXPECT_EQ(enclosure.attribute(QStringLiteral("url")), QStringLiteral("https://x/a.zip"));

    for (const int count : {1025, 200000}) {
        QString error;
        EXPECT_FALSE(XMLDocument::parse(tagWith(count), &error)) << count;
        EXPECT_EQ(error, QStringLiteral("an element has more than 1024 attributes")) << count;
    }
}

// A stray NUL byte would end the document where it stands: it is left out, in
// text and in attribute values, and what follows it is read.
TEST(XMLDocument, StrayNulBytesAreLeftOut)
{
    const QByteArray nul(1, '\0');
    const QByteArray xml = "<rss><channel><item><title>a" + nul + "b</title><enclosure url='https://x/a" + nul
                           + ".zip'/></item><item><title>second</title></item></channel></rss>" + nul.repeated(8);
    const std::unique_ptr<XMLDocument> doc = XMLDocument::parse(xml);
    ASSERT_TRUE(doc);
    const QList<XMLElement> items = doc->rootElement().firstChildElement(QStringLiteral("channel")).childElements(QStringLiteral("item"));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].firstChildElement(QStringLiteral("title")).stringValue().toStdString(), "ab");
    EXPECT_EQ(items[0].firstChildElement(QStringLiteral("enclosure")).attribute(QStringLiteral("url")).toStdString(), "https://x/a.zip");
    EXPECT_EQ(items[1].stringValue().toStdString(), "second");
}

// HTML entities that XML lacks are read as their characters, in text and in
// attribute values; a document that declares entities of its own keeps its own
// meaning of every name, and names nobody defines still read as nothing.
TEST(XMLDocument, HTMLEntitiesAreReadAsTheirCharacters)
{
    const std::vector<RootCase> cases = {
        {"Latin-1 and typography", "<r a='1.0&nbsp;beta'>Caf&eacute; &mdash; &copy;2024&hellip; &yuml;&euro;&amp;</r>",
         "1.0\u00a0beta", "Caf\u00e9 \u2014 \u00a92024\u2026 \u00ff\u20ac&"},
        {"unknown name", "<r a='x&nosuch;y'>a&nosuch;b</r>", "xy", "ab"},
        {"names are case-sensitive", "<r>&Eacute;&eacute;&EACUTE;</r>", {}, "\u00c9\u00e9"},
        {"CDATA stays", "<r><![CDATA[&nbsp;]]></r>", {}, "&nbsp;"},
        {"own entities", "<!DOCTYPE r [<!ENTITY nbsp \"N\">]><r a='&nbsp;'>&nbsp;&eacute;</r>", "N", "N"},
    };
    expectRootReads(cases);
}
