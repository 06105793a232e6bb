// Vendor markup made safe for the release-notes pages, and Markdown turned into
// HTML (the latest release of a project on the code-hosting service).
#include "UIHelpers/InfoPanels/MarkdownHelper.h"
#include "UIHelpers/InfoPanels/ReleaseNotesPages.h"
#include "UIHelpers/InfoPanels/SafeHTML.h"
#include "tests/UIHelpers/InfoPanels/InfoPanelTesting.h"

#include <gtest/gtest.h>

using TestSupport::StandInServer;

TEST(SafeHTML, KeepsHarmlessMarkupAndDropsTheRest)
{
    // Two rows are worth following. In "<b><i>x</b>y</i>", the closing b first closes the open i,
    // giving "<b><i>x</i></b>", and the later "</i>" matches nothing and is dropped, leaving "y".
    // In the noscript row, the skipped content ends at the first "</noscript>", even though it
    // stands inside a quoted attribute; the image after it is therefore handled as a tag and loses
    // its attributes, and the leftover quote and bracket are escaped.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"<p>Fixed <b>two</b> crashes</p>", "<p>Fixed <b>two</b> crashes</p>"},
        {"<UL><LI>One<LI>Two</UL>", "<ul><li>One<li>Two</li></li></ul>"},
        {"a <script>alert(1)</script> b", "a  b"},
        {"a <SCRIPT type=x>alert('</p>')</SCRIPT > b", "a  b"},
        {"<img src=x onerror=alert(1)>", "<img>"},
        {"<img src='https://vendor.example/a.png' alt=\"shot\">", "<img src=\"https://vendor.example/a.png\" alt=\"shot\">"},
        {"<img src='data:image/svg+xml;base64,AAAA'>", "<img>"},
        {"<a href='javascript:alert(1)'>x</a>", "<a>x</a>"},
        {"<a href=' JaVaScRiPt:alert(1)'>x</a>", "<a>x</a>"},
        {"<a href=\"https://vendor.example/?a=1&b=2\" target=_blank>x</a>",
         "<a href=\"https://vendor.example/?a=1&amp;b=2\" rel=\"noopener noreferrer\">x</a>"},
        {"<a href='#section'>x</a>", "<a href=\"#section\" rel=\"noopener noreferrer\">x</a>"},
        {"<p style='position:fixed' class=note>x</p>", "<p class=\"note\">x</p>"},
        {"<iframe src='https://evil.example'></iframe>after", "after"},
        {"<meta http-equiv='refresh' content='0;url=https://evil.example'>text", "text"},
        {"<base href='https://evil.example/'>text", "text"},
        {"<form action=x><input name=a>text</form>", "text"},
        {"<object data=x>inside</object><embed src=y>", ""},
        {"<style>body{display:none}</style>text", "text"},
        {"<!-- a comment <script>x</script> -->text", "text"},
        {"<![CDATA[ x ]]>text", "text"},
        {"</body></html><p>after", "<p>after</p>"},
        {"</div></div>text", "text"},
        {"<b>open", "<b>open</b>"},
        {"<b><i>x</b>y</i>", "<b><i>x</i></b>y"},
        {"1 < 2 > 0 & more &amp; &#169; &copy; &bogus", "1 &#60; 2 &#62; 0 &amp; more &amp; &#169; &copy; &amp;bogus"},
        {"&lt;script&gt;x&LT;/script&GT;", "&#60;script&#62;x&#60;/script&#62;"},
        {"<p title='a\"b<c'>x</p>", "<p title=\"a&quot;b&#60;c\">x</p>"},
        {"<p title=\"&lt;x\">x</p>", "<p title=\"&#60;x\">x</p>"},
        {"<b", ""},
        {"text <a href='x", "text "},
        {"<p onclick=\"x\" onmouseover='y' data-x=1>z</p>", "<p>z</p>"},
        {"<svg><script>alert(1)</script></svg>ok", "ok"},
        {"<math><mi>x</mi></math>ok", "ok"},
        {"<textarea></textarea><script>alert(1)</script>", ""},
        {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>ok", "<img>&quot;&#62;ok"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SafeHTML::sanitized(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// Checks properties of the result instead of exact strings, for input where the exact output
// matters less than what must not be in it.
TEST(SafeHTML, ResultNeverHoldsScriptOrEscapesThatTurnBackIntoMarkup)
{
    // Deep nesting is cut off; what is open is closed.
    QString deep;
    for (int i = 0; i < 500; ++i) deep += QStringLiteral("<div>");
    const QString result = SafeHTML::sanitized(deep + QStringLiteral("x"));
    // Equal counts show that cutting off the nesting leaves no element open, which could otherwise
    // swallow the rest of the page. The next check limits the 500 levels to at most 100.
    EXPECT_EQ(result.count(QStringLiteral("<div>")), result.count(QStringLiteral("</div>")));
    EXPECT_LE(result.count(QStringLiteral("<div>")), 100);

    // Combines two tricks: an escaped tag that would become markup if its escapes were decoded
    // later, and a script tag split around another one, so that removing only the inner tag would
    // join the halves into a new "<script".
    const QString hostile = QStringLiteral("&lt;img src=x onerror=alert(1)&gt;<scr<script>ipt>alert(2)</scr</script>ipt>");
    const QString safe = SafeHTML::sanitized(hostile);
    EXPECT_FALSE(safe.contains(QStringLiteral("&lt;")));
    EXPECT_FALSE(safe.contains(QStringLiteral("&gt;")));
    EXPECT_FALSE(safe.contains(QStringLiteral("<script")));
    EXPECT_FALSE(safe.contains(QStringLiteral("<img")));
}

// Covers the steps that turn a text into a page: escaping, adding the policy, and inserting texts
// into the page templates.
TEST(SafeHTML, EscapesTextsAndPutsThePolicyFirst)
{
    EXPECT_EQ(SafeHTML::escaped(QStringLiteral("a&b<c>d\"e'f")), QStringLiteral("a&amp;b&#60;c&#62;d&quot;e&#39;f"));
    const QString page = SafeHTML::withContentPolicy(QStringLiteral("<html><body>x</body></html>"), QStringLiteral("abc"));
    EXPECT_TRUE(page.startsWith(QStringLiteral("<html><meta http-equiv=\"Content-Security-Policy\"")));
    EXPECT_TRUE(page.contains(QStringLiteral("script-src 'nonce-abc'")));
    // A null nonce gives 'none', so a page built without one allows no script at all.
    EXPECT_TRUE(SafeHTML::withContentPolicy(QStringLiteral(""), QString()).contains(QStringLiteral("script-src 'none'")));
    // Two calls must differ, because the nonce marks the program's script for a single opening; a
    // repeated value would also admit script carrying an earlier one.
    EXPECT_NE(SafeHTML::makeNonce(), SafeHTML::makeNonce());

    // What a page inserts cannot leave its place.
    const QString link = QStringLiteral("https://x.example/'><script>alert(1)</script>");
    // This address tries to end a single-quoted attribute, the form in which the link page writes
    // its href; the one below tries the same with a double quote.
    EXPECT_FALSE(ReleaseNotesPages::linkPageContent(link, QString()).contains(QStringLiteral("<script")));
    EXPECT_FALSE(ReleaseNotesPages::redirectPage(QStringLiteral("https://x/\"><script>")).contains(QStringLiteral("\"><script")));
    // Both inserted texts contain placeholder-like sequences. They must come out as they went in,
    // "%@" directly followed by "%@ %i", and not be filled in as part of the template.
    EXPECT_TRUE(ReleaseNotesPages::styledPage(QStringLiteral("%@"), QStringLiteral("%@ %i")).contains(QStringLiteral("<body>%@%@ %i</body>")));
}

TEST(Markdown, ConvertsWithTheRenderer)
{
    // Null and empty input both give null, so a caller can use isNull() to learn that there is
    // nothing to show.
    EXPECT_TRUE(MarkdownHelper::markdownToHTML(QString()).isNull());
    EXPECT_TRUE(MarkdownHelper::markdownToHTML(QStringLiteral("")).isNull());
    // The non-ASCII letter checks that the text keeps its encoding on the way through the
    // renderer.
    EXPECT_EQ(MarkdownHelper::markdownToHTML(QStringLiteral("# Title\n\n*one* \u00df")), QStringLiteral("<h1>Title</h1>\n\n<p><em>one</em> \u00df</p>\n"));
    EXPECT_EQ(MarkdownHelper::markdownToHTML(QStringLiteral("- a\n- b")), QStringLiteral("<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"));
    // Very long text is cut at a line before it is converted.
    const QString lines = QString(QStringLiteral("line\n")).repeated(int(MarkdownHelper::kMaximumMarkdownLength / 5) + 100);
    // Each input line has 5 characters and there are 100 lines more than fit. With a limit of
    // 1000, that would be 300 lines, of which at most 200 may remain.
    const QString html = MarkdownHelper::markdownToHTML(lines);
    EXPECT_FALSE(html.isEmpty());
    EXPECT_LE(html.count(QStringLiteral("line")), int(MarkdownHelper::kMaximumMarkdownLength / 5));
}

TEST(Markdown, LatestReleaseOfAProject)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    InfoPanelTesting::ServicesScope services(server);
    // The address ServicesScope sets for the code-hosting service. The link checks below compare
    // against this setting, so a link of the same shape on another host is refused.
    const QString site = server.baseURLText() + QStringLiteral("/gh/");

    // Which links are a project's releases, and the request they make.
    EXPECT_TRUE(MarkdownHelper::isGithubReleasesLink(site + QStringLiteral("owner/tool/releases")));
    // The path must be exactly an owner, a project and "releases": a single tag's page is refused
    // here, and a link without owner and project below.
    EXPECT_FALSE(MarkdownHelper::isGithubReleasesLink(site + QStringLiteral("owner/tool/releases/tag/v1")));
    EXPECT_FALSE(MarkdownHelper::isGithubReleasesLink(QStringLiteral("https://elsewhere.example/owner/tool/releases")));
    EXPECT_FALSE(MarkdownHelper::isGithubReleasesLink(site + QStringLiteral("releases")));
    EXPECT_TRUE(MarkdownHelper::githubLatestReleaseAPIURL(site + QStringLiteral("releases")).isNull());
    // The request moves from the site's address to the API's: "owner/tool/releases" under "/gh/"
    // becomes "repos/owner/tool/releases/latest" under "/api/".
    EXPECT_EQ(MarkdownHelper::githubLatestReleaseAPIURL(site + QStringLiteral("owner/tool/releases")),
              server.baseURLText() + QStringLiteral("/api/repos/owner/tool/releases/latest"));
    EXPECT_TRUE(MarkdownHelper::githubReleaseNotesToHTML(QStringLiteral("https://elsewhere.example/a/b/releases")).isNull());

    const QString path = QStringLiteral("/api/repos/owner/tool/releases/latest");
    // Only a JSON object whose "body" is a non-empty string gives HTML. In the first row, a single
    // line break becomes "<br/>" and an item indented by two spaces becomes a nested list.
    const struct {
        QByteArray answer;
        int status;
        const char *html;   // null: none
    } cases[] = {
        {R"({"body":"Line one\nLine two\n\n- item\n  - sub"})", 200,
         "<p>Line one<br/>Line two</p>\n\n<ul>\n<li>item\n\n<ul>\n<li>sub</li>\n</ul></li>\n</ul>\n"},
        {R"({"body":""})", 200, nullptr},
        {R"({"body":null})", 200, nullptr},
        {R"({"name":"v1"})", 200, nullptr},
        {R"({"body":42})", 200, nullptr},
        {R"(["body"])", 200, nullptr},
        {"not json at all", 200, nullptr},
        {R"({"message":"API rate limit exceeded for 127.0.0.1."})", 403, nullptr},
    };
    for (const auto &c : cases) {
        server.setResponse(path, StandInServer::Answer::withBody(c.answer, c.status, "application/json"));
        // The call returns the finished HTML itself, so no event loop has to be run before
        // comparing.
        const QString html = MarkdownHelper::githubReleaseNotesToHTML(site + QStringLiteral("owner/tool/releases"));
        // A missing result is checked with isNull(), because an equality check would treat a null
        // and an empty text as the same.
        if (c.html) EXPECT_EQ(html, QString::fromUtf8(c.html)) << c.answer.constData();
        else EXPECT_TRUE(html.isNull()) << c.answer.constData() << " gave " << html.toStdString();
    }
    // One request per row: no answer is reused for the next row, a failed one is not retried, and
    // the link checks above sent nothing to this path.
    EXPECT_EQ(server.requestsFor(path).size(), int(std::size(cases)));
}
