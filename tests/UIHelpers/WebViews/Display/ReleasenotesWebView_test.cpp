// The release-notes view on the virtual display, against the product server's
// stand-in: the navigation policy, the two-stage load, the cookie-notice rules,
// the reading view and its curtain, and release notes that misbehave (not HTML,
// huge, scripts that move the view or open windows). The test program runs as the
// bundle WebViewsTests.app, whose resources hold the view's own.
#include "UIHelpers/InfoPanels/ReleaseNotesPages.h"
#include "UIHelpers/WebViews/ReleasenotesWebView.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OpenedURLs.h"
#include "tests/support/ProductServer.h"
#include "tests/support/TestSupport.h"
#include "Platform/Application.h"
#include "tests/support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineScript>

using TestSupport::ProductServer;
using TestSupport::StandInServer;

namespace {

// Turns the engine's asynchronous script call into a plain function by running the event loop
// until the answer comes. Signals and timers are therefore delivered during the call, and lists
// filled by handlers can grow. After 10 seconds without an answer the result is an invalid
// QVariant, which reads as an empty string or list. The world decides which variables the script
// sees: the main world is the page's own.
QVariant evaluate(QWebEnginePage *page, const QString &script, quint32 world = QWebEngineScript::MainWorld)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, world, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    TestSupport::runEventLoopUntil([&] { return done; }, 10000);
    return result;
}

QString bodyText(ReleasenotesWebView &view)
{
    // A document may have no body yet while a page is loading, which then counts as empty text.
    // innerText leaves out elements that are not displayed, and the cookie-notice test relies on
    // that.
    return evaluate(view.page(), QStringLiteral("document.body ? document.body.innerText : ''")).toString();
}

// A real click (the page sees a user's gesture) in the middle of the element.
void click(ReleasenotesWebView &view, const QString &id)
{
    // The rectangle is relative to the visible part of the page, so the element must be in view
    // without scrolling. With left 20, width 100, top 50 and height 20 the click goes to (70, 60).
    // For an unknown id the script fails, the list is empty and the size check below reports the
    // id.
    const QVariantList centre =
        evaluate(view.page(), QStringLiteral("(function () { var b = document.getElementById('%1').getBoundingClientRect();"
                                             " return [b.left + b.width / 2, b.top + b.height / 2]; })()")
                                  .arg(id))
            .toList();
    ASSERT_EQ(centre.size(), 2) << id.toStdString();
    // The engine takes its input in an inner widget, which it sets as the view's focus proxy. A
    // mouse event sent to the outer view would not reach the page.
    QWidget *surface = view.focusProxy() ? view.focusProxy() : &view;
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, QPoint(centre[0].toInt(), centre[1].toInt()));
}

// Polls the page's text for up to 20 seconds and returns false if the part never appears. A part
// that the previous page also contains is found at once, so callers should wait for words that
// only the new page has.
bool waitForText(ReleasenotesWebView &view, const QString &part)
{
    return TestSupport::runEventLoopUntil(
        [&] {
            if (bodyText(view).contains(part)) return true;
            // Leaves the engine time to work between two questions instead of sending it one
            // script after another.
            TestSupport::runEventLoopFor(50);
            return false;
        },
        20000);
}

StandInServer::Answer page(const QByteArray &html)
{
    return StandInServer::Answer::withBody(html, 200, "text/html; charset=utf-8");
}

// The ids are what click() looks for, and the one of the notice is what the hiding is checked on.
// The three links cover the three ways out of a page: a plain link on the site, one that asks for
// a new window, and one to a download. "Fewer crashes" serves the tests as the sign that this page
// is there.
const QByteArray kNotesPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Example 2.0</title></head><body>
<div id="cookie-notice">We use cookies. Accept?</div>
<h1>Example 2.0</h1>
<ul><li>Faster start</li><li>Fewer crashes</li></ul>
<p><a id="same" href="/notes/older.html">Older versions</a>
<a id="blank" target="_blank" href="/notes/older.html">In a new window</a>
<a id="download" href="/files/Example-2.0.dmg">Download</a></p>
</body></html>)";

// Each test gets a product server of its own over an empty temporary directory, with two pages
// already set. Further answers are added through server() or as files in that directory, before
// the view asks for them.
class ReleasenotesWebViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before everything else, so a skipped test starts no server and m_product stays
        // null.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        ASSERT_TRUE(m_fixtures.isValid());
        m_product = std::make_unique<ProductServer>(m_fixtures.path());
        // A fatal failure in SetUp() keeps the test body from running, so the tests can take a
        // started server for granted.
        ASSERT_TRUE(m_product->start());
        server().setResponse(QStringLiteral("/notes/2.0.html"), page(kNotesPage));
        server().setResponse(QStringLiteral("/notes/older.html"), page("<html><body><h1>Release history</h1></body></html>"));
    }
    // Valid only once SetUp() has got past its checks, since it follows m_product without looking.
    StandInServer &server() { return m_product->server(); }
    // An address of the stand-in on the release-notes site (127.0.0.1), or on
    // another site (localhost) served by the same stand-in.
    QString onSite(const QString &path) const { return m_product->baseURLText() + path; }
    QString offSite(const QString &path) const
    {
        // Only the host name differs from onSite(); the port is the same. Requests to either name
        // therefore end up in the same request log, which lets a test show that a refused address
        // was never fetched. The path must begin with a slash.
        return QStringLiteral("http://localhost:%1%2").arg(m_product->server().port()).arg(path);
    }
    QStringList opened() const { return m_browser.urls(); }

    void show(ReleasenotesWebView &view)
    {
        // A fixed size keeps the links of the short test pages within the visible area, where
        // click() can reach them.
        view.resize(520, 400);
        view.show();
    }

    // Must stay before m_product: members are destroyed in reverse order, so the server goes first
    // and the directory it serves from after it.
    QTemporaryDir m_fixtures;
    std::unique_ptr<ProductServer> m_product;
    TestSupport::OpenedURLs m_browser;
};

} // namespace

TEST_F(ReleasenotesWebViewTest, TheNavigationPolicyKeepsTheSiteAndHandsEverythingElseToTheBrowser)
{
    ReleasenotesWebView view;
    view.localHTMLName = QStringLiteral("page.html");
    // The host of this address defines the site for the rows below: notes.example.com belongs to
    // example.com.
    view.setRemoteHTMLURL(QStringLiteral("https://notes.example.com/app/$(CFBundleIdentifier)/2.0.html"));
    const QString local = view.bundlePageURL().toString();
    using T = QWebEnginePage::NavigationType;
    const T link = QWebEnginePage::NavigationTypeLinkClicked;
    struct Case {
        const char *what;
        QString url;
        T type;
        bool inView;
        bool toBrowser;
    };
    const Case cases[] = {
        {"blank page", QStringLiteral("about:blank"), T::NavigationTypeOther, true, false},
        {"the local page", local + QStringLiteral("#later"), link, true, false},
        {"same site", QStringLiteral("https://notes.example.com/app/older.html"), link, true, false},
        {"same site, other host", QStringLiteral("https://www.example.com/news"), link, true, false},
        {"same site, http", QStringLiteral("http://example.com/"), link, true, false},
        {"other site", QStringLiteral("https://vendor.example.org/"), link, false, true},
        {"look-alike site", QStringLiteral("https://example.com.evil.example/app"), link, false, true},
        {"download on the site", QStringLiteral("https://notes.example.com/files/App-2.0.dmg"), link, false, true},
        {"archive on the site", QStringLiteral("https://notes.example.com/files/App.tar.gz"), link, false, true},
        {"download named in the query only", QStringLiteral("https://notes.example.com/get?file=App.dmg"), link, true, false},
        {"mail", QStringLiteral("mailto:support@example.com"), link, false, true},
        {"local file", QStringLiteral("file:///etc/passwd"), link, false, false},
        {"script address", QStringLiteral("javascript:alert(1)"), link, false, false},
        {"another program's scheme", QStringLiteral("macappstore://apps.example.com/app/1"), link, false, false},
        {"ftp", QStringLiteral("ftp://notes.example.com/App.zip"), link, false, false},
        {"other site by the program's own load", QStringLiteral("https://vendor.example.org/"), T::NavigationTypeTyped, true, false},
        {"the server's redirect of that load", QStringLiteral("https://cdn.example.net/notes"), T::NavigationTypeRedirect, true, false},
        {"local file by a load", QStringLiteral("file:///etc/passwd"), T::NavigationTypeTyped, false, false},
        {"a page given as text", QStringLiteral("data:text/html,<p>x"), T::NavigationTypeTyped, true, false},
        {"a data address from a link", QStringLiteral("data:text/html,<p>x"), link, false, false},
    };
    QStringList expected;
    for (const Case &c : cases) {
        const QUrl url(c.url);
        // Has to be repeated for each row, because one link activation uses the click up.
        view.noteUserInput();   // each link as clicked by the user
        EXPECT_EQ(view.acceptNavigation(url, c.type, true), c.inView) << c.what;
        if (c.toBrowser) expected << QString::fromLatin1(url.toEncoded());
    }
    // Five rows go to the browser, in table order. Each refusal without a hand-over must leave no
    // trace here.
    EXPECT_EQ(opened(), expected);

    // The page's own link activations (no click of the user before them) stay
    // on the site; elsewhere they are refused and nothing is handed on.
    QList<QUrl> refused;
    // Connected only now, so the list holds nothing from the table above.
    QObject::connect(&view, &ReleasenotesWebView::navigationRefused, [&](const QUrl &url) { refused << url; });
    EXPECT_TRUE(view.acceptNavigation(QUrl(QStringLiteral("https://notes.example.com/app/older.html")), link, true));
    EXPECT_FALSE(view.acceptNavigation(QUrl(QStringLiteral("https://vendor.example.org/")), link, true));
    EXPECT_FALSE(view.acceptNavigation(QUrl(QStringLiteral("mailto:support@example.com")), link, true));
    // Only the refused web address is announced. The mail address is refused too, but without the
    // signal.
    EXPECT_EQ(refused, QList<QUrl>{QUrl(QStringLiteral("https://vendor.example.org/"))});
    // One click is one link activation.
    view.noteUserInput();
    // Both calls return false, though for different reasons: the first address uses the click and
    // goes to the browser, the second finds no click left and is dropped. Only the list of opened
    // addresses tells the two apart.
    EXPECT_FALSE(view.acceptNavigation(QUrl(QStringLiteral("https://vendor.example.org/a")), link, true));
    EXPECT_FALSE(view.acceptNavigation(QUrl(QStringLiteral("https://vendor.example.org/b")), link, true));
    EXPECT_EQ(opened(), expected + QStringList{QStringLiteral("https://vendor.example.org/a")});

    // Without a release-notes site, every clicked web link leaves.
    ReleasenotesWebView bare;
    bare.noteUserInput();
    // The same address stayed in the view above, where a release-notes address on example.com had
    // been set.
    EXPECT_FALSE(bare.acceptNavigation(QUrl(QStringLiteral("https://notes.example.com/app/older.html")), link, true));
}

// A plain TEST without the fixture: the function is static and works on two strings, so this one
// needs neither a window nor a server and is not skipped without the display.
TEST(ReleaseNotesSameSite, ComparesTheLastTwoHostLabelsAndRefusesDownloads)
{
    struct Case {
        const char *expected;
        const char *actual;
        bool same;
    };
    // The first address stands for the release notes and the second for the link, and the download
    // check looks at the second. A port counts as part of the host, so example.com:8443 and
    // example.com are different sites. A host of one label is compared as it is. An address that
    // cannot be taken apart, such as an empty one, matches nothing, not even another empty one.
    const Case cases[] = {
        {"https://notes.example.com/a", "https://www.example.com/b", true},
        {"https://notes.example.com/a", "https://example.org/b", false},
        {"https://notes.example.com/a", "https://notes.example.com/App.dmg", false},
        {"https://notes.example.com/a", "https://notes.example.com/App.DMG", true},   // compared exactly
        {"https://notes.example.com/a", "https://notes.example.com/doc.pdf", false},
        {"https://example.com:8443/a", "https://example.com:8443/b", true},
        {"https://example.com:8443/a", "https://example.com/b", false},
        {"https://localhost/a", "https://localhost/b", true},         // one label
        {"https://localhost/a", "https://other/b", false},
        {"https://example.com", "https://example.com/b", false},     // fewer than three "/"
        {"", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReleasenotesWebView::_hasSameDomainAndIsNoDownload(QString::fromLatin1(c.expected), QString::fromLatin1(c.actual)),
                  c.same)
            << c.expected << " / " << c.actual;
}

TEST_F(ReleasenotesWebViewTest, TheRemotePageFollowsTheLocalOneAndCookieNoticesAreHidden)
{
    // Created before the view, so that messages from the view's construction are caught as well.
    TestSupport::LogCapture log;
    ReleasenotesWebView view;
    view.localHTMLName = QStringLiteral("page.html");
    view.setRemoteHTMLURL(onSite(QStringLiteral("/notes/2.0.html")));
    QList<QUrl> loaded;
    // Connected before the window is shown and the event loop runs; otherwise the first address,
    // that of the local page, could be missed.
    QObject::connect(view.page(), &QWebEnginePage::urlChanged, [&](const QUrl &url) { loaded << url; });
    show(view);
    ASSERT_TRUE(waitForText(view, QStringLiteral("Fewer crashes")));
    // Guards first() and last() below and asks for both stages: the bundled page, then the remote
    // one.
    ASSERT_GE(loaded.size(), 2);
    EXPECT_EQ(loaded.first(), view.bundlePageURL());
    EXPECT_EQ(loaded.last(), QUrl(onSite(QStringLiteral("/notes/2.0.html"))));
    EXPECT_TRUE(view.didFinishInitialNavigation());

    EXPECT_TRUE(view.contentBlockingActive());
    EXPECT_FALSE(log.contains(QStringLiteral("Error compiling content-blocker rule")));
    // Waits for the computed style instead of reading it once, since the text can be there before
    // the hiding takes effect. The check of the body text after it depends on this, because
    // innerText drops the notice only when it is not displayed.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] {
        return evaluate(view.page(), QStringLiteral("getComputedStyle(document.getElementById('cookie-notice')).display"))
                   .toString() == QLatin1String("none");
    }, 10000));
    EXPECT_FALSE(bodyText(view).contains(QStringLiteral("We use cookies")));

    // A link to a new window goes to the browser; so does a download on the
    // site, and any link clicked with the Command key. The view stays.
    click(view, QStringLiteral("blank"));
    // Each click waits for its address before the next one follows, which fixes the order of the
    // list compared below.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return opened().size() == 1; }, 10000));
    click(view, QStringLiteral("download"));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return opened().size() == 2; }, 10000));
    // Qt reports the Command key as the Control modifier on macOS. click() sends its mouse event
    // without modifiers, so the key has to be pretended here.
    Platform::Application::setModifiersOverride(Qt::ControlModifier);
    click(view, QStringLiteral("same"));
    // Kept in a variable because a failing ASSERT returns at once; the override would then stay
    // set and change the clicks of later tests.
    const bool third = TestSupport::runEventLoopUntil([&] { return opened().size() == 3; }, 10000);
    Platform::Application::setModifiersOverride(std::nullopt);
    ASSERT_TRUE(third);
    EXPECT_EQ(opened(), (QStringList{onSite(QStringLiteral("/notes/older.html")), onSite(QStringLiteral("/files/Example-2.0.dmg")),
                                     onSite(QStringLiteral("/notes/older.html"))}));
    // None of the three hand-overs may have moved the view from its page.
    EXPECT_EQ(view.url(), QUrl(onSite(QStringLiteral("/notes/2.0.html"))));

    // A link on the site stays in the view.
    click(view, QStringLiteral("same"));
    ASSERT_TRUE(waitForText(view, QStringLiteral("Release history")));
    EXPECT_EQ(view.url(), QUrl(onSite(QStringLiteral("/notes/older.html"))));
    // Still the three from before: the same link without the key reached the view and not the
    // browser.
    EXPECT_EQ(opened().size(), 3);

    // The trailing true gives evaluate() a simple value to bring back. The wait that follows is
    // meaningful because the older page does not contain the words it looks for.
    evaluate(view.page(), QStringLiteral("history.back(); true"));
    ASSERT_TRUE(waitForText(view, QStringLiteral("Fewer crashes")));
    const QImage picture = TestSupport::saveScreenshot(&view, QStringLiteral("release_notes_rendered"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
    // A picture is measured in device pixels: a view of 520 by 400 at a ratio of 2 gives 1040 by
    // 800.
    EXPECT_EQ(picture.size(), view.size() * picture.devicePixelRatio());
}

namespace {

// The article is framed by navigation and a footer, whose words "Support" and "Footer text" show
// whether the page was reduced. The script at the end sets a variable named like the view's own
// switch, to prove that a page cannot turn the reading view on.
const QByteArray kArticlePage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Example 3.0 notes</title></head><body>
<nav><a href="/">Home</a> <a href="/store">Store</a> <a href="/blog">Blog</a> <a href="/support">Support</a></nav>
<div id="main"><article>
<h2>What is new in 3.0</h2>
<p>The editor opens documents of any size without waiting, and keeps the place where you left off in each.</p>
<p>Exports to the common formats keep their fonts and pictures, and a new preview shows the result first.</p>
<p>Many small faults of the earlier versions are mended; the program starts faster and needs less memory.</p>
</article></div>
<footer>Footer text of the vendor</footer>
<script>inject_js_enabled = true; window.pageSawFlag = typeof inject_js_enabled;</script>
</body></html>)";

} // namespace

TEST_F(ReleasenotesWebViewTest, TheReadingViewReducesThePageAndTakesTheCurtainAway)
{
    server().setResponse(QStringLiteral("/notes/3.0.html"), page(kArticlePage));
    ReleasenotesWebView view;
    // Made without a parent and handed to the view, which deletes it when another curtain takes
    // its place. The test must therefore not delete it itself.
    auto *curtain = new QWidget;
    curtain->setObjectName(QStringLiteral("curtain"));
    view.setCurtainView(curtain);
    QStringList messages;
    QObject::connect(&view, &ReleasenotesWebView::scriptMessageReceived, [&](const QString &type) { messages << type; });

    view.enableReadability(true);
    view.enableReadability(false);
    view.enableReadability(true);
    // Each call adds a script instead of replacing the last one. They run in order, so the latest
    // call decides: true, false, true leaves the reading view on.
    EXPECT_EQ(view.readabilityFlagScripts(),
              (QStringList{QStringLiteral("inject_js_enabled = true;"), QStringLiteral("inject_js_enabled = false;"),
                           QStringLiteral("inject_js_enabled = true;")}));
    show(view);
    view.showLoadingCurtain();
    EXPECT_TRUE(view.loadingCurtainShown());
    EXPECT_EQ(curtain->geometry(), view.rect());
    view.resize(600, 420);
    // The curtain has to follow the view when its size changes, here from 520 by 400 to 600 by
    // 420, or part of the page would show beside it.
    EXPECT_EQ(curtain->geometry(), view.rect());

    view.load(QUrl(onSite(QStringLiteral("/notes/3.0.html"))));
    // The message is the sign that the page has been dealt with. Reading the text before it could
    // find the page not yet reduced.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !messages.isEmpty(); }, 20000));
    EXPECT_EQ(messages, QStringList{QStringLiteral("readability_output")});
    const QString text = bodyText(view);
    EXPECT_TRUE(text.contains(QStringLiteral("Exports to the common formats"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Footer text"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Support"))) << text.toStdString();
    // Waited for and not checked at once, because the curtain may still be there when the message
    // arrives.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !view.loadingCurtainShown(); }, 10000));
    // The switch lives in the scripts' own world: the page's script set a
    // variable of the same name in its own, which changed nothing.
    EXPECT_EQ(evaluate(view.page(), QStringLiteral("inject_js_enabled"), QWebEngineScript::ApplicationWorld), QVariant(true));

    // Switched on and then off: the page sees false and stays as it is, even
    // though its own script sets the flag.
    view.enableReadability(false);
    // Without this the wait below would be satisfied by the message of the first load.
    messages.clear();
    view.showLoadingCurtain();
    view.load(QUrl(onSite(QStringLiteral("/notes/3.0.html"))));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !messages.isEmpty(); }, 20000));
    // The other message type tells that the page was left as it was. It is sent in this case too,
    // so the curtain also goes away when nothing is reduced.
    EXPECT_EQ(messages, QStringList{QStringLiteral("nonreadability_output")});
    EXPECT_EQ(evaluate(view.page(), QStringLiteral("inject_js_enabled"), QWebEngineScript::ApplicationWorld), QVariant(false));
    EXPECT_TRUE(bodyText(view).contains(QStringLiteral("Footer text")));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !view.loadingCurtainShown(); }, 10000));

    // A page cannot post the view's messages: the handler is not in its world.
    EXPECT_EQ(evaluate(view.page(), QStringLiteral("typeof qt === 'undefined' ? 'none' : typeof qt.webChannelTransport")),
              QVariant(QStringLiteral("none")));

    // A new curtain replaces the old one.
    QPointer<QWidget> old(curtain);
    view.setCurtainView(new QWidget);
    // A widget released with deleteLater() is destroyed only when its deferred-delete event is
    // handled. No event loop runs here, so the event is delivered by hand before the pointer is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
}

TEST_F(ReleasenotesWebViewTest, TheContextMenuHasNoReload)
{
    ReleasenotesWebView view;
    QMenu menu;
    // The menu holds Reload twice, once as the engine's own action and once as an entry that has
    // only the title. Both have to go.
    menu.addAction(view.page()->action(QWebEnginePage::Back));
    menu.addAction(view.page()->action(QWebEnginePage::Reload));
    menu.addAction(QStringLiteral("Reload"));
    menu.addAction(view.page()->action(QWebEnginePage::Copy));
    view.willOpenMenu(&menu);
    QStringList titles;
    // Titles can carry an ampersand that marks the shortcut letter, so "&Reload" has to be read as
    // "Reload" before the comparison.
    for (QAction *action : menu.actions()) titles << action->text().remove(QLatin1Char('&'));
    EXPECT_FALSE(titles.contains(QStringLiteral("Reload"))) << titles.join(QLatin1Char(',')).toStdString();
    // Two of the four entries remain, Back and Copy, which shows that nothing else was taken out.
    EXPECT_EQ(titles.size(), 2);
}

TEST_F(ReleasenotesWebViewTest, NotesThatAreNotAPageGoToTheBrowserAndTheViewStays)
{
    // This one is a real file in the server's directory and not a set answer, so the test does not
    // choose a content type for it.
    ASSERT_TRUE(QDir().mkpath(m_fixtures.path() + QStringLiteral("/files")));
    QFile binary(m_fixtures.path() + QStringLiteral("/files/notes.bin"));
    ASSERT_TRUE(binary.open(QIODevice::WriteOnly));
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end and leave the file empty. Three control bytes and the eleven characters after them
    // make 14.
    binary.write(QByteArray("\x00\x01\x02 not a page", 14));
    // Closing writes the buffered bytes out before the server is asked for the file.
    binary.close();
    server().setResponse(QStringLiteral("/notes/plain.txt"),
                         StandInServer::Answer::withBody("Version 2.0\n- <b>not bold</b>\n", 200, "text/plain; charset=utf-8"));

    ReleasenotesWebView view;
    show(view);
    // Plain text is shown as text.
    ASSERT_TRUE(view.loadReleaseNotesURL(QUrl(onSite(QStringLiteral("/notes/plain.txt")))));
    // The tags can be seen in the text only if they were not read as HTML.
    ASSERT_TRUE(waitForText(view, QStringLiteral("<b>not bold</b>")));

    // A file the engine cannot show is a download: it goes to the browser.
    ASSERT_TRUE(view.loadReleaseNotesURL(QUrl(onSite(QStringLiteral("/files/notes.bin")))));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !opened().isEmpty(); }, 20000));
    EXPECT_EQ(opened(), QStringList{onSite(QStringLiteral("/files/notes.bin"))});
    // The earlier text is still there: a load that turns into a download does not replace the
    // page.
    EXPECT_TRUE(bodyText(view).contains(QStringLiteral("<b>not bold</b>")));

    // Addresses that are not web addresses are not loaded.
    for (const char *address : {"file:///etc/passwd", "javascript:alert(1)", "ftp://127.0.0.1/notes.txt", "notes.html"}) {
        // The last address has no scheme and is refused like the wrong ones. The caller learns of
        // the refusal from the result, the user from the page that says the notes are unavailable.
        EXPECT_FALSE(view.loadReleaseNotesURL(QUrl(QString::fromLatin1(address)))) << address;
        ASSERT_TRUE(waitForText(view, QStringLiteral("unavailable"))) << address;
    }
    // Only the binary file from before: a refused address is not passed on to the browser either.
    EXPECT_EQ(opened().size(), 1);
}

// The program's redirect page goes to the notes whose address is handed over to
// it (setRemoteHTMLURL), whether its refresh comes before or after that, on any
// site and also to a PDF document, which the view shows; a download goes to the
// browser and the page then says where the notes are. A vendor's page that
// refreshes to another site stays where it is.
TEST_F(ReleasenotesWebViewTest, TheRedirectPageGoesToTheNotesHandedOverToIt)
{
    // Served with its proper type, which is what the view is later asked for, since a PDF offers
    // no body text to wait for.
    server().setResponse(QStringLiteral("/notes/2.0.pdf"),
                         StandInServer::Answer::withBody(TestSupport::pdfDocument(QStringLiteral("Example 2.0")), 200, "application/pdf"));
    server().setResponse(QStringLiteral("/files/Notes.zip"), StandInServer::Answer::withBody("PK\x03\x04 archive", 200, "application/zip"));
    ReleasenotesWebView view;
    show(view);

    // The refresh before the hand-over waits for it.
    const QString notes = offSite(QStringLiteral("/notes/2.0.html"));
    view.loadHTMLString(ReleaseNotesPages::redirectPage(notes));
    // The refresh has run and found no address handed over yet. Only in this state does the next
    // check of the request log mean something.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return view.refreshWaitsForHandOver(); }, 20000));
    EXPECT_TRUE(bodyText(view).contains(QStringLiteral("Please wait while the release notes are loaded")));
    // The server's log proves that nothing was fetched ahead of the hand-over.
    EXPECT_TRUE(server().requestsFor(QStringLiteral("/notes/2.0.html")).isEmpty());
    // Handing over the address releases the waiting refresh; no further load is called for. The
    // notes are on localhost, so this also covers another site.
    view.setRemoteHTMLURL(notes);
    ASSERT_TRUE(waitForText(view, QStringLiteral("Fewer crashes")));
    EXPECT_EQ(view.url(), QUrl(notes));
    EXPECT_FALSE(view.refreshWaitsForHandOver());

    // The address handed over first: the refresh goes at once.
    const QString older = onSite(QStringLiteral("/notes/older.html"));
    view.loadHTMLString(ReleaseNotesPages::redirectPage(older));
    // Follows the load directly with no event loop in between, so the address is there before the
    // page's refresh can run.
    view.setRemoteHTMLURL(older);
    ASSERT_TRUE(waitForText(view, QStringLiteral("Release history")));
    EXPECT_FALSE(view.refreshWaitsForHandOver());

    // A PDF document shows in the view.
    const QString pdf = onSite(QStringLiteral("/notes/2.0.pdf"));
    view.loadHTMLString(ReleaseNotesPages::redirectPage(pdf));
    view.setRemoteHTMLURL(pdf);
    EXPECT_TRUE(TestSupport::runEventLoopUntil(
        [&] {
            // The address is compared first, so the script runs only once the view has arrived.
            // The content type then tells the document itself from a page that merely stands at
            // its address.
            return view.url() == QUrl(pdf) &&
                   evaluate(view.page(), QStringLiteral("document.contentType")).toString() == QLatin1String("application/pdf");
        },
        20000))
        << view.url().toString().left(80).toStdString();

    // A download: the browser gets it, and the page says where the notes are.
    const QString archive = onSite(QStringLiteral("/files/Notes.zip"));
    view.loadHTMLString(ReleaseNotesPages::redirectPage(archive));
    view.setRemoteHTMLURL(archive);
    ASSERT_TRUE(waitForText(view, QStringLiteral("You can find Release-Notes for this update here:")));
    EXPECT_TRUE(bodyText(view).contains(archive));
    // The archive is the only address the browser got; the notes on the other site and the PDF
    // stayed in the view.
    EXPECT_EQ(opened(), QStringList{archive});

    // A vendor's page that refreshes to another site by itself stays.
    const QString elsewhere = offSite(QStringLiteral("/notes/older.html"));
    // The content "0; url=..." makes the page refresh without delay, with no click behind it.
    server().setResponse(QStringLiteral("/notes/refreshing.html"),
                         page(QStringLiteral("<html><head><meta http-equiv=\"Refresh\" content=\"0; url=%1\"></head>"
                                             "<body><p>Refreshing notes</p></body></html>").arg(elsewhere).toUtf8()));
    QList<QUrl> refused;
    QObject::connect(&view, &ReleasenotesWebView::navigationRefused, [&](const QUrl &url) { refused << url; });
    view.setRemoteHTMLURL(onSite(QStringLiteral("/notes/refreshing.html")));
    view.load(QUrl(onSite(QStringLiteral("/notes/refreshing.html"))));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !refused.isEmpty(); }, 20000));
    EXPECT_EQ(refused, QList<QUrl>{QUrl(elsewhere)});
    EXPECT_TRUE(bodyText(view).contains(QStringLiteral("Refreshing notes")));
    // Still only the archive: the refused refresh is announced by the signal and not given to the
    // browser.
    EXPECT_EQ(opened(), QStringList{archive});
}

TEST_F(ReleasenotesWebViewTest, HugeNotesAreCutAndSaySo)
{
    ReleasenotesWebView view;
    show(view);
    // Vendor HTML: cut, made harmless, and the page says so.
    const QString notes = QStringLiteral("<p>Fixed a fault in the printing of long documents.</p>").repeated(4000);
    // The paragraph has 55 characters, and 4000 of them make 220000. If the limit is ever raised
    // beyond that, the test stops here instead of waiting for a notice that will not come.
    ASSERT_GT(notes.size(), ReleasenotesWebView::kMaximumNotesLength);
    view.loadReleaseNotesHTML(notes);
    ASSERT_TRUE(waitForText(view, QStringLiteral("Only the beginning of these release notes is shown.")));
    // The page stays shorter than the input even with the notice added to it.
    EXPECT_LT(view.loadedHTMLString().size(), notes.size());

    // A page given as text that the engine cannot take whole is replaced by a notice.
    view.loadHTMLString(QStringLiteral("<p>") + QStringLiteral("x").repeated(3 * 1024 * 1024));
    // The text holds 3145728 letters and an opening tag. Here nothing of it is kept: the notice
    // stands in its place.
    ASSERT_TRUE(waitForText(view, QStringLiteral("too long to be shown here")));
}

TEST_F(ReleasenotesWebViewTest, ScriptsInNotesCannotMoveTheViewOpenWindowsOrRun)
{
    const QString elsewhere = offSite(QStringLiteral("/notes/older.html"));
    // The script tries two ways out with no click behind them: a window opened while the page is
    // read, and a move to another address 50 milliseconds after loading. One arg() fills in both
    // places, since it replaces each occurrence of %1.
    server().setResponse(QStringLiteral("/notes/moving.html"),
                         page(QStringLiteral("<html><body><p>Moving notes</p><script>window.open('%1');"
                                             "window.addEventListener('load', function () {"
                                             " setTimeout(function () { location.href = '%1'; }, 50); });"
                                             "</script></body></html>")
                                  .arg(elsewhere)
                                  .toUtf8()));
    ReleasenotesWebView view;
    view.setRemoteHTMLURL(onSite(QStringLiteral("/notes/moving.html")));
    QList<QUrl> refused;
    QObject::connect(&view, &ReleasenotesWebView::navigationRefused, [&](const QUrl &url) { refused << url; });
    show(view);
    ASSERT_TRUE(waitForText(view, QStringLiteral("Moving notes")));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !refused.isEmpty(); }, 10000));
    // One entry for two attempts: the move is announced, the window is not.
    EXPECT_EQ(refused, QList<QUrl>{QUrl(elsewhere)});
    // The address was not even requested, so the refusal came before any traffic.
    EXPECT_TRUE(server().requestsFor(QStringLiteral("/notes/older.html")).isEmpty());
    EXPECT_EQ(view.url(), QUrl(onSite(QStringLiteral("/notes/moving.html"))));
    // Neither the window the page opened by itself nor the move reached the browser.
    EXPECT_TRUE(opened().isEmpty()) << opened().join(QLatin1Char(' ')).toStdString();

    // The server's own redirect of a load is followed, also to another site.
    server().setResponse(QStringLiteral("/notes/latest"), StandInServer::Answer::redirect(elsewhere.toUtf8()));
    // The target is the very address that was refused to the script above. What differs is that
    // the program started this load and the server sent it on.
    view.load(QUrl(onSite(QStringLiteral("/notes/latest"))));
    ASSERT_TRUE(waitForText(view, QStringLiteral("Release history")));
    EXPECT_EQ(view.url(), QUrl(elsewhere));

    // Vendor HTML given as text runs no script.
    view.loadReleaseNotesHTML(QStringLiteral("<p>Vendor notes</p><script>document.title = 'ran';</script>"
                                             "<img src=x onerror=\"document.title='ran'\">"));
    ASSERT_TRUE(waitForText(view, QStringLiteral("Vendor notes")));
    // Both the script element and the error handler of the broken image would set this title, so
    // one check covers the two ways. It comes after the wait because the title says nothing until
    // the notes are shown.
    EXPECT_NE(evaluate(view.page(), QStringLiteral("document.title")).toString(), QStringLiteral("ran"));
}
