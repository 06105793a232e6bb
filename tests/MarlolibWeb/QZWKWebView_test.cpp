// The web view on the virtual display: its pages, anchors, zoom and links. The
// test program runs as the bundle WebViewTests.app, whose resources hold page.html.
#include "Marlolib/Mac/QZWKWebView.h"
#include "tests/support/OpenedURLs.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWebEngineHistory>
#include <QWebEnginePage>

namespace {

// Fixture for the tests that need a real view. A widget needs a QApplication, so under a plain
// QCoreApplication SetUp skips the test before its body builds one.
class WebView : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    }
    // What the browser stand-in was handed.
    QStringList opened() const { return m_browser.urls(); }

    // Built with the fixture and so anew for each test: it is in place before a view exists, and
    // its list starts without links from other tests.
    TestSupport::OpenedURLs m_browser;
};

// Runs a script in the page and waits for its value. runJavaScript answers later through a
// callback, so the event loop has to run until done is set. If no answer comes within ten seconds,
// the result is an invalid QVariant, which reads as an empty string or 0.
QVariant evaluate(QZWKWebView &view, const QString &script)
{
    QVariant result;
    bool done = false;
    view.page()->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    TestSupport::runEventLoopUntil([&] { return done; }, 10000);
    return result;
}

// Showing the view is what starts its first load, so page names, zoom and signal connections have
// to be set before this call. Returns false if the first navigation has not finished after 20
// seconds.
bool showAndWaitForFirstPage(QZWKWebView &view)
{
    view.resize(480, 360);
    view.show();
    return TestSupport::runEventLoopUntil([&] { return view.didFinishInitialNavigation(); }, 20000);
}

} // namespace

TEST(WebViewAllowList, ComparesOriginExactlyAndPathOnASlashBoundary)
{
    struct Case {
        const char *url;
        const char *base;
        bool within;
    };
    const Case cases[] = {
        {"https://host/docs", "https://host/docs", true},
        {"https://host/docs/page", "https://host/docs", true},
        {"https://host/docs#part", "https://host/docs", true},
        {"https://HOST/docs", "https://host/docs", true},
        {"https://host/docs?x=2", "https://host/docs?x=1", true},
        {"https://host/docsevil", "https://host/docs", false},
        {"https://host.evil.example/", "https://host", false},
        {"https://host.evil.example/docs", "https://host/docs", false},
        {"https://host@evil.example/docs", "https://host/docs", false},
        {"http://host/docs", "https://host/docs", false},
        {"https://host:8443/docs", "https://host/docs", false},
        {"https://host:443/docs", "https://host:443/docs", true},
        {"https://host/docs/../admin", "https://host/docs", false},
        {"https://host/anything", "https://host", true},
        {"https://host/anything", "https://host/", true},
        {"file:///R/page.html#far", "file:///R/page.html", true},
        {"file:///R/page.html.evil", "file:///R/page.html", false},
        {"file:///etc/passwd", "file:///R/page.html", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QZWKWebView::urlIsWithin(QUrl(QString::fromLatin1(c.url)), QUrl(QString::fromLatin1(c.base))), c.within)
            << c.url << " within " << c.base;
}

TEST_F(WebView, NavigationPolicyKeepsItsPagesAndHandsWebLinksToTheBrowser)
{
    QZWKWebView view;
    view.localHTMLName = QStringLiteral("page.html");
    view.remoteHTMLURL = QStringLiteral("https://example.com/app/$(CFBundleIdentifier)/notes");
    // The placeholder is replaced by the identifier of the running bundle, which here is the test
    // program's own.
    EXPECT_EQ(view.remotePageURL(), QUrl(QStringLiteral("https://example.com/app/com.ombrisk.WebViewTests/notes")));
    const QUrl page = view.bundlePageURL();
    EXPECT_TRUE(page.toLocalFile().endsWith(QLatin1String("WebViewTests.app/Contents/Resources/page.html")));

    // click tells whether the navigation comes from a clicked link, and onlyClicks is the value
    // given to openOnlyClicksInBrowser. inView and toBrowser can both be false: such a link is
    // dropped.
    struct Case {
        QUrl url;
        bool click;
        bool onlyClicks;
        bool inView;
        bool toBrowser;
    };
    const QUrl outside(QStringLiteral("https://vendor.example.com/download"));
    // The view keeps its bundle page, what lies below its remote page, and about:blank. Other web
    // addresses go to the browser. Mail, script and foreign file links go nowhere, and the last
    // row shows that openOnlyClicksInBrowser does not let a foreign file into the view even
    // without a click.
    const Case cases[] = {
        {page, true, false, true, false},
        {QUrl(page.toString() + QStringLiteral("#second")), true, false, true, false},
        {QUrl(QStringLiteral("https://example.com/app/com.ombrisk.WebViewTests/notes/2")), true, false, true, false},
        {QUrl(QStringLiteral("about:blank")), false, false, true, false},
        {outside, true, false, false, true},
        {outside, false, false, false, true},       // any navigation leaves for the browser ...
        {outside, false, true, true, false},        // ... unless only clicks do
        {outside, true, true, false, true},
        {QUrl(QStringLiteral("https://example.com.evil.example/app")), true, false, false, true},
        {QUrl(QStringLiteral("mailto:someone@example.com")), true, false, false, false},
        {QUrl(QStringLiteral("javascript:alert(1)")), true, false, false, false},
        {QUrl(QStringLiteral("file:///etc/passwd")), true, false, false, false},
        {QUrl(QStringLiteral("file:///etc/passwd")), false, true, false, false},
    };
    // Collects the expected links in order. shouldNavigateInView itself hands links to the
    // browser, so the single comparison after the loop also catches one sent twice or sent by a
    // case that should send none.
    QStringList expectedOpened;
    for (const Case &c : cases) {
        view.openOnlyClicksInBrowser = c.onlyClicks;
        EXPECT_EQ(view.shouldNavigateInView(c.url, c.click), c.inView) << c.url.toString().toStdString();
        if (c.toBrowser) expectedOpened << QString::fromLatin1(c.url.toEncoded());
    }
    EXPECT_EQ(opened(), expectedOpened);
}

TEST_F(WebView, LoadsTheBundlePageScrollsToTheAnchorAndSendsOutsideLinksToTheBrowser)
{
    QZWKWebView view;
    view.localHTMLName = QStringLiteral("page.html");
    view.scrollToAnchor = QStringLiteral("far");
    int loads = 0;
    // Connected before the view is shown, so the first load is counted too.
    QObject::connect(view.page(), &QWebEnginePage::loadStarted, [&loads] { ++loads; });
    ASSERT_TRUE(showAndWaitForFirstPage(view));
    EXPECT_EQ(view.url(), view.bundlePageURL());
    EXPECT_EQ(evaluate(view, QStringLiteral("document.title")).toString(), QStringLiteral("Bundle page"));

    // The anchor is scrolled to half a second after the load began.
    ASSERT_TRUE(TestSupport::runEventLoopUntil(
        [&] { return evaluate(view, QStringLiteral("window.scrollY")).toDouble() > 1000; }, 10000));

    // An outside link goes to the browser; the view stays on its page.
    evaluate(view, QStringLiteral("document.getElementById('outside').click(); true"));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !opened().isEmpty(); }, 10000));
    EXPECT_EQ(opened(), QStringList{QStringLiteral("http://127.0.0.1:9/elsewhere.html")});
    // Mail and script links are neither followed nor handed on.
    evaluate(view, QStringLiteral("document.getElementById('mail').click(); true"));
    // That nothing happens cannot be waited for as a condition, so the loop runs for a fixed time
    // in which a wrongly followed link would show up.
    TestSupport::runEventLoopFor(300);
    EXPECT_EQ(opened().size(), 1);
    // The fragment is dropped because only the page matters here, not the anchor it stands at.
    EXPECT_EQ(view.url().adjusted(QUrl::RemoveFragment), view.bundlePageURL());

    // A link inside the bundle page stays in the view.
    evaluate(view, QStringLiteral("document.getElementById('inside').click(); true"));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return view.url().fragment() == QLatin1String("second"); }, 10000));
    EXPECT_EQ(opened().size(), 1);

    // Showing the view again does not load it again.
    const int loadsSoFar = loads;
    view.hide();
    view.show();
    TestSupport::runEventLoopFor(200);
    EXPECT_EQ(loads, loadsSoFar);

    // A picture is saved only when the variable names a folder. The page is scrolled back to the
    // top first, and the pause gives it time to be painted.
    const QString shots = qEnvironmentVariable("VELKORA_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        evaluate(view, QStringLiteral("window.scrollTo(0, 0); true"));
        TestSupport::runEventLoopFor(500);
        view.grab().save(shots + QStringLiteral("/webview.png"));
    }
}

TEST_F(WebView, TheRemotePageLoadsOnlyAfterTheBundlePage)
{
    TestSupport::StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/notes"),
                       TestSupport::StandInServer::Answer::withBody("<html><head><title>Remote</title></head><body>Notes</body></html>",
                                                                    200, "text/html; charset=utf-8"));
    QZWKWebView view;
    view.localHTMLName = QStringLiteral("page.html");
    view.remoteHTMLURL = server.url(QStringLiteral("/notes?app=$(CFBundleIdentifier)")).toString();
    // Starts at -1, a value no request count can have, so the check for 0 below fails if the
    // signal never came as well as if the remote page was asked for too early.
    qsizetype requestsWhenBundlePageFinished = -1;
    QObject::connect(&view, &QZWKWebView::initialNavigationFinished,
                     [&] { requestsWhenBundlePageFinished = server.requests().size(); });
    ASSERT_TRUE(showAndWaitForFirstPage(view));
    ASSERT_TRUE(TestSupport::runEventLoopUntil(
        [&] { return evaluate(view, QStringLiteral("document.title")).toString() == QLatin1String("Remote"); }, 20000));
    EXPECT_EQ(requestsWhenBundlePageFinished, 0);
    // Stops the test here, since first() must not be called on an empty list.
    ASSERT_FALSE(server.requests().isEmpty());
    EXPECT_EQ(server.requests().first().query, QStringLiteral("app=com.ombrisk.WebViewTests"));
    EXPECT_TRUE(opened().isEmpty());
}

TEST_F(WebView, OnlyARemotePageLoadsWithoutWaiting)
{
    TestSupport::StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/only"), TestSupport::StandInServer::Answer::withBody(
                                                    "<html><head><title>Only</title></head></html>", 200, "text/html"));
    QZWKWebView view;
    view.remoteHTMLURL = server.url(QStringLiteral("/only")).toString();
    view.resize(300, 200);
    view.show();
    // With no bundle page to wait for, the initial navigation counts as finished within a second.
    // The remote page itself gets up to 20 seconds below.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return view.didFinishInitialNavigation(); }, 1000));
    ASSERT_TRUE(TestSupport::runEventLoopUntil(
        [&] { return evaluate(view, QStringLiteral("document.title")).toString() == QLatin1String("Only"); }, 20000));
}

TEST_F(WebView, ZoomAppliesToTheFirstPageOnlyWhenItDiffersFromOne)
{
    struct Case {
        double factor;
        const char *style;
        bool pending;
    };
    // 1.00005 is so close to 1 that it counts as no zoom: the page's style stays empty instead of
    // becoming "1.00005".
    for (const Case &c : {Case{1.5, "1.5", true}, Case{1.00005, "", false}}) {
        QZWKWebView view;
        view.localHTMLName = QStringLiteral("page.html");
        view.zoomFactor = c.factor;
        // Until a pending zoom has been applied, wheel events are passed to the parent. A factor
        // that counts as 1 leaves nothing pending, so the view takes them from the start.
        EXPECT_EQ(view.scrollWheelGoesToParent(), c.pending) << c.factor;
        ASSERT_TRUE(showAndWaitForFirstPage(view));
        EXPECT_EQ(evaluate(view, QStringLiteral("document.documentElement.style.zoom")).toString(),
                  QString::fromLatin1(c.style))
            << c.factor;
        // Applying the zoom empties the optional, which marks it as done and gives the wheel back
        // to the view.
        if (c.pending) { EXPECT_FALSE(view.zoomFactor.has_value()); }
        EXPECT_FALSE(view.scrollWheelGoesToParent());
        view.disableScrolling = true;
        // disableScrolling sends the wheel to the parent by itself, with no zoom pending.
        EXPECT_TRUE(view.scrollWheelGoesToParent());
    }
}
