// Which page the release-notes view receives for a record, by source and rule,
// against a stand-in server for every network read.
#include "UIHelpers/InfoPanels/AppInfoPanelHelper.h"
#include "UIHelpers/InfoPanels/ReleaseNotesPages.h"
#include "tests/UIHelpers/InfoPanels/InfoPanelTesting.h"

#include "Marlolib/Marlolib/Asserts.h"

#include <gtest/gtest.h>

using namespace InfoPanelTesting;
using TestSupport::StandInServer;

namespace {

// Runs AppInfoPanelHelper::loadReleaseNotes on hand-built records and checks what a recording
// target receives. A table of rows, each with its own server, configuration entry, record and
// target, covers the choice of page; shorter tests after it cover the explanation, a late answer,
// an empty cask text and the checks on link and feed texts. The texts hold "%B" where the server's
// address belongs, so withBase must fill them once the server has started. The scopes change
// settings shared by the whole process and undo them when destroyed, so they have to outlive the
// load and the waits that follow it.
const QString kBundleIdentifier = QStringLiteral("com.example.notes");

struct Served {
    const char *path;
    QByteArray body;
    int status = 200;
    bool dropped = false;
};

// One row: the inputs first, then what the target must have received. Rows are filled by position,
// so a new field in the middle shifts the values of every row. For notesLink, notesText and cask,
// null and empty differ: null leaves that information out of the record, while an empty text is
// still attached.
struct Case {
    const char *name;
    // Stored in the record as a quint8. The rows use 1 for the App Store, 2 for appcasts, 3 and 4
    // for casks, 5 for a page named by "rn" in the entry, and 0 for no source.
    int source;
    QByteArray entry;              // the configuration entry's JSON ("%B": the server's address)
    QString notesLink;             // the appcast record's
    QString notesText;
    QString cask;                  // the cask record's text
    QList<Served> served;
    // Changes only the answer of the online test. The server runs either way, so an offline row
    // shows that the page was chosen by that answer and not by a failed read.
    bool online;
    const char *kind;              // the last page's kind
    QStringList contains;          // texts of the last page
    QStringList lacks;             // texts the last page must not hold
    // Used twice: as the least number to wait for, then as the exact number. The row without a
    // source has 2, because the "unavailable" page is followed by one that adds the homepage.
    int pages;                     // pages after the empty one
    QString remote;                // the release-notes site handed to the view (null: none)
    const char *readability;       // the last switch of the reading view
};

// Takes the text by value, so the row keeps its "%B" and can be filled again. The texts bring
// their own slash after it: "%B/notes.html" becomes the base followed by "/notes.html".
QString withBase(QString text, const QString &base) { return text.replace(QStringLiteral("%B"), base); }

// Builds a record with 1.0 (10) installed and 3.0 (30) on offer, so feed items 30 and 20 count as
// newer and item 10 does not. App Store information depends on the source number, but appcast and
// cask information depend only on their texts being non-null, whatever the source is.
std::shared_ptr<AppInfo> makeRecord(const Case &c, const QString &base)
{
    auto app = std::make_shared<AppInfo>();
    app->setBundleIdentifier(kBundleIdentifier);
    app->setURL(QUrl::fromLocalFile(TestSupport::rootDir() + QStringLiteral("/Applications/Notes.app")));
    app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("1.0"), QStringLiteral("10")));
    app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("3.0"), QStringLiteral("30")));
    app->setHasUpdate(UpdateAvailable);
    app->setUpdateInfoSource(quint8(c.source));
    if (c.source == UpdateInfoSourceMacAppStore) {
        auto mas = std::make_shared<UpdateInfoMAS>();
        mas->setTrackName(QStringLiteral("Notes & Co"));
        mas->setReleaseNotes(QStringLiteral("Line 1\n<b>Line 2</b>"));
        app->setUpdateInfoMAS(mas);
    }
    // One of the two texts is enough to attach appcast information. The other one is then left
    // unset, not set to an empty text, which is what lets a row describe a link without notes or
    // notes without a link.
    if (!c.notesLink.isNull() || !c.notesText.isNull()) {
        auto sparkle = std::make_shared<UpdateInfoSparkle>();
        if (!c.notesLink.isNull()) sparkle->setReleaseNotesLink(withBase(c.notesLink, base));
        if (!c.notesText.isNull()) sparkle->setReleaseNotes(withBase(c.notesText, base));
        app->setUpdateInfoSparkle(sparkle);
    }
    // Tests for null, not for emptiness, so that an empty cask text still reaches the record; the
    // test of the empty cask text depends on this.
    if (!c.cask.isNull())
        app->setUpdateInfoCask(UpdateInfoCask::initWithContents(withBase(c.cask, base), QString(), QString(), QString()));
    return app;
}

// Holds a line break, angle brackets and an ampersand, so a page showing it as text must convert
// all three: "Version 3.0<br>- &#60;fixed&#62; &amp; more".
const QByteArray kNewsText = "Version 3.0\n- <fixed> & more";

// Two releases above the installed build 10 and the installed one itself, whose notes must not
// appear. The script in 3.0 and the escaped tag in 2.0 check that each release's notes are cleaned
// before they are joined. feedItem wraps notes in CDATA, so both reach the reader exactly as
// written here.
QByteArray twoNewerReleases()
{
    return feed({feedItem(QStringLiteral("30"), QStringLiteral("3.0"), QStringLiteral("<p>Three</p><script>alert(3)</script>")),
                 feedItem(QStringLiteral("20"), QStringLiteral("2.0"), QStringLiteral("<p>Two &lt;b&gt;</p>")),
                 feedItem(QStringLiteral("10"), QStringLiteral("1.0"), QStringLiteral("<p>One</p>"))});
}

// The body is inserted as a raw JSON value, so callers supply their own quotes and write line
// breaks as \\n. That is also how a row can pass null instead of a string.
QByteArray githubRelease(const QByteArray &body) { return "{\"tag_name\":\"v3\",\"body\":" + body + "}"; }

} // namespace

// Each row goes through the same steps: start a server, add its routes, redirect the settings,
// load, wait, compare. Nothing is carried from one row to the next, so rows can be added or
// reordered freely.
TEST(ReleaseNotesRouting, EachSourceAndRuleGivesItsPage)
{
    // For source 5, "er" in the entry decides how the page in "rn" is used. Without it, the NEWS
    // file is shown as text, an appcast gives its newest notes and a web page becomes a link page.
    // With 0, the same NEWS file gives only a link page. With 1, the view is redirected to the
    // page, and with 2 the reading view is switched on as well. Offline, the row with 1 gets the
    // offline text instead of a redirect.
    const std::vector<Case> cases = {
        {"App Store text, also offline", 1, "{}", {}, {}, {}, {}, false, "plain",
         {"<h3>Notes &amp; Co 3.0</h3><br><br>Line 1<br>&#60;b&#62;Line 2&#60;/b&#62;"}, {"<b>"}, 1, {}, "off"},
        {"appcast link with a one-line link as text: redirect", 2, "{}", "%B/notes/3.html", "https://vendor.example/notes", {},
         {}, true, "redirect", {"url=%B/notes/3.html"}, {}, 1, "%B/notes/3.html", "off"},
        {"appcast link and real notes: interim page", 2, "{}", "%B/notes/3.html",
         "<p>Fixed a crash</p><script>alert(1)</script><img src=x onerror=alert(2)>", {}, {}, true, "interim",
         {"<p>Fixed a crash</p>", "url=%B/notes/3.html"}, {"<script>alert", "onerror"}, 1, "%B/notes/3.html", "off"},
        {"appcast link and real notes offline: the notes alone", 2, "{}", "%B/notes/3.html", "<p>Fixed a crash</p>", {}, {},
         false, "plain", {"<p>Fixed a crash</p>"}, {"Please wait"}, 1, {}, "off"},
        {"appcast without link: the releases since the installed one", 2, R"({"fe":"%B/feed.xml"})", {}, {}, {},
         {{"/feed.xml", twoNewerReleases()}}, true, "plain",
         {"<h3 class='header'>3.0 (30)</h3>", "<h3 class='header'>2.0 (20)</h3>", "<script nonce='"},
         {"<p>One</p>", "alert(3)", "&lt;b&gt;"}, 1, {}, "off"},
        {"appcast without link, one newer release: its own notes", 2, R"({"fe":"%B/feed.xml"})", {}, {}, {},
         {{"/feed.xml", feed({feedItem(QStringLiteral("30"), QStringLiteral("3.0"), QStringLiteral("<p>Only three</p>")),
                              feedItem(QStringLiteral("10"), QStringLiteral("1.0"), QStringLiteral("<p>One</p>"))})}},
         true, "plain", {"<p>Only three</p>"}, {"<script"}, 1, {}, "off"},
        {"appcast without link, feed out of reach: offline text", 2, R"({"fe":"%B/feed.xml"})", {}, {}, {},
         {{"/feed.xml", "", 200, true}}, true, "styled", {"need a working internet connection"}, {}, 1, {}, "off"},
        {"appcast without notes anywhere: the configured page as a link", 2,
         R"({"fe":"%B/feed.xml","rn":"%B/whatsnew.html"})", {}, {}, {},
         {{"/feed.xml", feed({feedItem(QStringLiteral("30"), QStringLiteral("3.0"))})}}, true, "link",
         {"<a href='%B/whatsnew.html'>"}, {}, 1, {}, "off"},
        {"configured NEWS file without embeddable value: shown as text", 5, R"({"rn":"%B/files/NEWS"})", {}, {}, {},
         {{"/files/NEWS", kNewsText}}, true, "styled", {"Version 3.0<br>- &#60;fixed&#62; &amp; more"}, {"<fixed>"}, 1, {},
         "off"},
        {"configured NEWS file with embeddable 0: not a feed, so a link page", 5, R"({"rn":"%B/files/NEWS","er":0})", {},
         {}, {}, {{"/files/NEWS", kNewsText}}, true, "link", {"<a href='%B/files/NEWS'>%B/files/NEWS</a>"}, {}, 1, {}, "off"},
        {"configured page that is an appcast: its newest notes", 5, R"({"rn":"%B/updates"})", {}, {}, {},
         {{"/updates", feed({feedItem(QStringLiteral("30"), QStringLiteral("3.0"), QStringLiteral("<p>From the feed</p>"),
                                      QStringLiteral("%B/notes/3.html"))})}},
         true, "interim", {"<p>From the feed</p>"}, {}, 1, "%B/notes/3.html", "off"},
        {"embeddable 2: redirect, then the reading view", 5, R"({"rn":"%B/notes.html","er":2})", {}, {}, {}, {}, true,
         "redirect", {"url=%B/notes.html"}, {}, 1, "%B/notes.html", "on"},
        {"embeddable 1: redirect without the reading view", 5, R"({"rn":"%B/notes.html","er":1})", {}, {}, {}, {}, true,
         "redirect", {"url=%B/notes.html"}, {}, 1, "%B/notes.html", "off"},
        {"embeddable page offline: offline text", 5, R"({"rn":"%B/notes.html","er":1})", {}, {}, {}, {}, false, "styled",
         {"need a working internet connection"}, {"Please wait"}, 1, {}, "off"},
        {"configured web page: a link page", 5, R"({"rn":"%B/notes.html"})", {}, {}, {}, {}, true, "link",
         {"<a href='%B/notes.html'>"}, {}, 1, {}, "off"},
        {"code-hosting releases: the latest release's Markdown", 5, R"({"rn":"%B/gh/owner/tool/releases"})", {}, {}, {},
         {{"/api/repos/owner/tool/releases/latest",
           githubRelease("\"## Changes\\n- One\\n- Two\\nLine a\\nLine b <script>alert(1)</script>\"")}},
         true, "styled", {"<h2>Changes</h2>", "<li>One</li>", "Line a<br", "Line b"}, {"<script"}, 1, {}, "off"},
        {"code-hosting release with a null body: link to the latest release", 5, R"({"rn":"%B/gh/owner/tool/releases"})",
         {}, {}, {}, {{"/api/repos/owner/tool/releases/latest", githubRelease("null")}}, true, "link",
         {"<a href='%B/gh/owner/tool/releases/latest'>"}, {}, 1, {}, "off"},
        {"code-hosting answer that is no JSON: link page", 5, R"({"rn":"%B/gh/owner/tool/releases"})", {}, {}, {},
         {{"/api/repos/owner/tool/releases/latest", "<html>busy</html>"}}, true, "link",
         {"%B/gh/owner/tool/releases/latest"}, {}, 1, {}, "off"},
        {"code-hosting rate limit: link page", 5, R"({"rn":"%B/gh/owner/tool/releases"})", {}, {}, {},
         {{"/api/repos/owner/tool/releases/latest", "{\"message\":\"API rate limit exceeded\"}", 403}}, true, "link",
         {"%B/gh/owner/tool/releases/latest"}, {}, 1, {}, "off"},
        {"cask from the code-hosting service: its releases before any feed", 3, "{}", {}, {},
         R"({"vers":"3.0","link":"%B/gh/owner/tool/releases/download/v3/Tool.zip","feed":"%B/gh/owner/tool/releases.atom"})",
         {{"/api/repos/owner/tool/releases/latest", githubRelease("\"Atom *notes*\"")}}, true, "styled",
         {"<em>notes</em>"}, {}, 1, {}, "off"},
        {"cask with an appcast: the appcast rule", 4, "{}", {}, {}, R"({"vers":"3.0","feed":"%B/cask-feed.xml"})",
         {{"/cask-feed.xml", feed({feedItem(QStringLiteral("30"), QStringLiteral("3.0"), QStringLiteral("<p>Cask notes</p>"))})}},
         true, "plain", {"<p>Cask notes</p>"}, {}, 1, {}, "off"},
        {"cask on the file-hosting site: its files page", 3, "{}", {}, {},
         R"({"vers":"2.0","feed":"%B/sf/projects/tool/rss?path=/","link":"https://downloads.example.net/tool/Tool/2.0/Tool.dmg"})",
         {}, true, "link", {"<a href='%B/sf/projects/tool/files/Tool/2.0/'>"}, {}, 1, {}, "off"},
        {"cask feed that is no appcast: unavailable", 3, "{}", {}, {}, R"({"vers":"3.0","feed":"%B/cask-feed.xml"})",
         {{"/cask-feed.xml", "<html>moved</html>"}}, true, "styled", {"release-notes for this app either unavailable"}, {}, 1,
         {}, "off"},
        {"cask feed that looks like an appcast but cannot be read: the error text", 3, "{}", {}, {},
         R"({"vers":"3.0","feed":"%B/cask-feed.xml"})", {{"/cask-feed.xml", "<rss sparkle:version='3'><broken"}}, true,
         "styled", {"either unavailable", "An error occurred. You can try loading these release notes."}, {}, 1, {}, "off"},
        {"cask without feed: unavailable", 3, "{}", {}, {}, R"({"vers":"3.0","link":"https://downloads.example/Tool.zip"})",
         {}, true, "styled", {"either unavailable"}, {"homepage"}, 1, {}, "off"},
        {"no source: unavailable, then the homepage", 0, R"({"dp":"https://tool.example/home?a=1&b=2"})", {}, {}, {}, {}, true,
         "styled", {"either unavailable", "<a href='https://tool.example/home?a=1&amp;b=2'>"}, {}, 2, {}, "off"},
    };

    for (const Case &c : cases) {
        // Adds the row's name to every failure below; all rows share the same assertion lines and
        // could not be told apart otherwise.
        SCOPED_TRACE(c.name);
        StandInServer server;
        // A failed ASSERT leaves the whole test, not just this pass of the loop, so the rows after
        // it do not run.
        ASSERT_TRUE(server.start());
        const QString base = server.baseURLText();
        // Bodies are filled here and not in the table, because feeds and cask texts name other
        // routes of this same server.
        for (const Served &s : c.served) {
            if (s.dropped) server.setRouteRule(QString::fromLatin1(s.path), StandInServer::RouteRule::dropped());
            else server.setResponse(QString::fromLatin1(s.path),
                                    StandInServer::Answer::withBody(withBase(QString::fromUtf8(s.body), base).toUtf8(), s.status));
        }
        // Declared after the server and before the target, so destruction runs in reverse: target
        // and record first, then the entry and the settings, and the server last.
        ServicesScope services(server, c.online);
        // The key must equal the identifier makeRecord sets, or the record has no entry. A mistake
        // in a row's JSON raises no error here: it parses to an empty object and the row runs as
        // if its entry were "{}".
        EntriesScope entries({{kBundleIdentifier, withBase(QString::fromUtf8(c.entry), base).toUtf8()}});
        const auto app = makeRecord(c, base);
        auto target = std::make_shared<RecordingTarget>();

        AppInfoPanelHelper::loadReleaseNotes(target, app, QString());
        // The wait ends as soon as enough pages are there, so it cannot notice one too many. The
        // exact comparison further down does that.
        ASSERT_TRUE(target->waitForContentPages(c.pages)) << target->pages().join(QStringLiteral("\n---\n")).toStdString();
        // The reading-view switch comes a moment after its page.
        if (*c.readability) {
            // Waits for the value of the last switch, not for the first switch to arrive, so an
            // earlier "off" does not satisfy a row that expects "on".
            EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return target->last("readability") == QLatin1String(c.readability); }));
        }
        EXPECT_EQ(target->contentPages().size(), c.pages) << target->pages().join(QStringLiteral("\n---\n")).toStdString();
        const QString page = target->lastPage();
        // Only the last page is classified. In the row with two pages, the first one is checked by
        // the count and the policy alone.
        EXPECT_EQ(pageKind(page), QString::fromLatin1(c.kind)) << page.toStdString();
        for (const QString &text : c.contains) EXPECT_TRUE(page.contains(withBase(text, base))) << text.toStdString() << "\n" << page.toStdString();
        // A row names the vendor's own script text where the page may hold a script of the
        // program. The page of several releases must contain "<script nonce='", so its row forbids
        // "alert(3)", while the row with a single newer release can forbid "<script" altogether.
        for (const QString &text : c.lacks) EXPECT_FALSE(page.contains(withBase(text, base))) << text.toStdString() << "\n" << page.toStdString();
        // last() returns a null text when no such event was recorded, so a row with a null remote
        // expects that no address was handed over.
        EXPECT_EQ(target->last("remote"), c.remote.isNull() ? QString() : withBase(c.remote, base));
        EXPECT_EQ(target->last("readability"), QString::fromLatin1(c.readability));
        // Every page forbids script but the program's own, marked by this opening's nonce.
        for (const QString &p : target->pages())
            EXPECT_TRUE(p.startsWith(QStringLiteral("<html><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'nonce-") +
                                     target->scriptNonce + QLatin1Char('\'')))
                << p.left(200).toStdString();
    }
}

// Loads the same address twice, with only "er" differing. A page the program writes can carry the
// explanation itself; a redirect gives way to the vendor's page, so the explanation has to be
// shown over it.
TEST(ReleaseNotesRouting, TheExplanationGoesAboveTheNotesOrIntoTheOverlay)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    ServicesScope services(server);
    const QString base = server.baseURLText();
    // This is markup and is expected to arrive unchanged, unlike vendor texts, which are cleaned
    // or escaped.
    const QString explanation = QStringLiteral("<font class='blue'>Note</font><br><br>");

    // A page of the program's own: the explanation comes first in it.
    {
        EntriesScope entries({{kBundleIdentifier, withBase(QStringLiteral(R"({"rn":"%B/notes.html"})"), base).toUtf8()}});
        // Serves only as input for makeRecord: source 5 and no appcast or cask texts. The
        // expectation fields are not read in this test.
        Case c{"", 5, {}, {}, {}, {}, {}, true, "", {}, {}, 1, {}, ""};
        auto target = std::make_shared<RecordingTarget>();
        AppInfoPanelHelper::loadReleaseNotes(target, makeRecord(c, base), explanation);
        ASSERT_TRUE(target->waitForContentPages(1));
        // Searching for the two texts joined together checks that the explanation is present, that
        // it comes first and that nothing stands between them.
        EXPECT_TRUE(target->lastPage().contains(explanation + QStringLiteral("You can find Release-Notes")));
        EXPECT_FALSE(target->has("overlay"));
    }
    // A vendor's page: the explanation goes into the overlay.
    {
        EntriesScope entries({{kBundleIdentifier, withBase(QStringLiteral(R"({"rn":"%B/notes.html","er":1})"), base).toUtf8()}});
        Case c{"", 5, {}, {}, {}, {}, {}, true, "", {}, {}, 1, {}, ""};
        auto target = std::make_shared<RecordingTarget>();
        AppInfoPanelHelper::loadReleaseNotes(target, makeRecord(c, base), explanation);
        ASSERT_TRUE(target->waitForContentPages(1));
        // Read without another wait, so the overlay must have been recorded by the time the wait
        // for the page ended.
        EXPECT_EQ(target->last("overlay"), explanation);
        EXPECT_FALSE(target->lastPage().contains(QStringLiteral("Note</font>")));
    }
}

// Holds the answer back on the server and makes the target stop being current in the meantime. The
// load must then ask the target, be refused and leave its pages alone.
TEST(ReleaseNotesRouting, AnEarlierOpeningsLateAnswerNeverReplacesTheNotesShown)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    ServicesScope services(server);
    const QString base = server.baseURLText();
    server.setResponse(QStringLiteral("/api/repos/owner/tool/releases/latest"),
                       StandInServer::Answer::withBody(githubRelease("\"Late notes\"")));
    // The 300 ms leave time to clear the flag below. If the answer came sooner, the notes could be
    // recorded while the target was still current, and the test would fail.
    server.setRouteRule(QStringLiteral("/api/repos/owner/tool/releases/latest"), StandInServer::RouteRule::delayed(300));
    EntriesScope entries({{kBundleIdentifier, withBase(QStringLiteral(R"({"rn":"%B/gh/owner/tool/releases"})"), base).toUtf8()}});
    Case c{"", 5, {}, {}, {}, {}, {}, true, "", {}, {}, 1, {}, ""};
    auto target = std::make_shared<RecordingTarget>();
    AppInfoPanelHelper::loadReleaseNotes(target, makeRecord(c, base), QString());
    target->current = false;   // the view went on to another opening's notes
    // The counter rises only when isCurrent() is asked while the flag is false, so a value above 0
    // proves that something was offered after the switch. Without this wait, the check below would
    // also pass if the answer had simply not arrived yet.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return target->refused > 0; }, 10000));
    EXPECT_TRUE(target->contentPages().isEmpty());
}

// Follows two reads in a row: the cask text is fetched from the backend under the name given by
// "cn", and the feed named in that text then supplies the notes.
TEST(ReleaseNotesRouting, AnEmptyCaskTextIsReportedAndFetchedAgain)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    ServicesScope services(server);
    const QString base = server.baseURLText();
    server.setResponse(QStringLiteral("/backend/files/casks_manual/tool.rb"),
                       StandInServer::Answer::withBody(withBase(QStringLiteral(R"({"vers":"3.0","feed":"%B/cask-feed.xml"})"), base).toUtf8()));
    server.setResponse(QStringLiteral("/cask-feed.xml"),
                       StandInServer::Answer::withBody(feed({feedItem(QStringLiteral("30"), QStringLiteral("3.0"), QStringLiteral("<p>Fetched</p>"))})));
    EntriesScope entries({{kBundleIdentifier, R"({"cn":"tool"})"}});
    QStringList checks;
    // Collects the text of each failed check. The hook refers to the local list, so it must not
    // stay installed once this test has ended.
    marlo::xq_set_assert_hook([&checks](const QString &text) { checks << text; });
    // The cask text is empty but not null, so makeRecord attaches it. With {} the record would
    // have no cask information at all.
    Case c{"", 3, {}, {}, {}, QStringLiteral(""), {}, true, "", {}, {}, 1, {}, ""};
    auto target = std::make_shared<RecordingTarget>();
    AppInfoPanelHelper::loadReleaseNotes(target, makeRecord(c, base), QString());
    ASSERT_TRUE(target->waitForContentPages(1));
    marlo::xq_set_assert_hook(nullptr);
    EXPECT_TRUE(target->lastPage().contains(QStringLiteral("<p>Fetched</p>")));
    // Exactly one report is expected. ASSERT is used because the next line reads the first
    // element, which an empty list does not have.
    ASSERT_EQ(checks.size(), 1);
    EXPECT_TRUE(checks.first().contains(QStringLiteral("caskfileContents.length")));
}

TEST(ReleaseNotesRouting, TextsThatAreOnlyLinksAndFeeds)
{
    // Each refused text breaks one condition: a space, a line break, an angle bracket, another
    // scheme, no text, no scheme. The answer matters when an appcast has both a link and notes:
    // notes that are only a link lead to the redirect, real notes to the interim page.
    const struct {
        const char *text;
        bool link;
    } cases[] = {{"https://vendor.example/notes", true}, {"http://x", true}, {"https://a b", false},
                 {"https://a\nb", false}, {"https://a<b", false}, {"ftp://x", false}, {"", false}, {"notes", false}};
    for (const auto &c : cases) EXPECT_EQ(AppInfoPanelHelper::textLooksLikeLink(QString::fromLatin1(c.text)), c.link) << c.text;
    // Looks at the text without parsing it. That is why "<rss sparkle:version='3'><broken" in the
    // table counts as a feed and gives the error text, while "<html>moved</html>" gives the plain
    // "unavailable" page.
    EXPECT_TRUE(AppInfoPanelHelper::textLooksLikeFeed(QStringLiteral("<rss ...> sparkle:version")));
    EXPECT_FALSE(AppInfoPanelHelper::textLooksLikeFeed(QStringLiteral("<rss> no version")));
}
