// The Discover view against the product website's stand-in: it names the
// program, stays on the website, sends other addresses and the home page to the
// browser, and shows itself only once a page of the application-updates section
// is there.
#include "Marlolib/Marlolib/Defaults.h"
#include "UIHelpers/WebViews/DiscoverWebView.h"
#include "tests/support/OpenedURLs.h"
#include "tests/support/ProductServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

using TestSupport::ProductServer;
using TestSupport::StandInServer;

namespace {

// The view's website address is stored under this key. Each test sets it before it constructs its
// view, and TearDown() takes it away again.
const QString kWebsiteKey = QStringLiteral("HiddenOptionWebsiteURL");

StandInServer::Answer page(const QByteArray &html)
{
    return StandInServer::Answer::withBody(html, 200, "text/html; charset=utf-8");
}

// The page as the screen shows it (what the web engine draws is no part of the
// widget's own picture), once more than its background shows inside the frame.
QImage saveShownPage(DiscoverWebView &view, const QString &name)
{
    return TestSupport::saveScreenPicture(&view, &view, name);
}

class DiscoverWebViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cast gives null both when there is no application object and when there is only a
        // QCoreApplication, and widgets need the full one. A skip in SetUp() keeps the test body
        // from running.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    }
    // GoogleTest runs this also after a failed assertion or a skip, so the address of one test's
    // server does not stay behind for the next test.
    void TearDown() override { marlo::removeDefault(kWebsiteKey); }
    QStringList opened() const { return m_browser.urls(); }
    // As a member it is in place before the test body builds its view, and GoogleTest makes a new
    // fixture object for each test.
    TestSupport::OpenedURLs m_browser;
};

} // namespace

TEST_F(DiscoverWebViewTest, NavigationStaysOnTheWebsiteButNotOnItsHomePage)
{
    marlo::setDefaultString(kWebsiteKey, QStringLiteral("https://www.website.example/"));
    DiscoverWebView view;
    using T = QWebEnginePage::NavigationType;
    const T link = QWebEnginePage::NavigationTypeLinkClicked;
    struct Case {
        const char *what;
        const char *url;
        T type;
        bool mainFrame;
        bool inView;
        bool toBrowser;
    };
    const Case cases[] = {
        {"blank page", "about:blank", T::NavigationTypeOther, true, true, false},
        {"an application page", "https://www.website.example/app_updates/appinfo/com.example.app/index.html", link, true, true, false},
        {"the search page", "https://www.website.example/app_updates/search.html?q=Photo+Editor", T::NavigationTypeTyped, true, true, false},
        {"a page below the website's host", "https://shop.www.website.example/", link, true, true, false},
        {"the website over http", "http://www.website.example/", link, true, true, false},
        {"the home page", "https://www.website.example/", link, true, false, true},
        {"the home page without its slash", "https://www.website.example", link, true, false, true},
        {"another website", "https://other.example/", link, true, false, true},
        {"the host's name in another site's address", "https://other.example/?www.website.example", link, true, false, true},
        {"a look-alike host", "https://www.website.example.other.example/", link, true, false, true},
        {"another website, loaded by the page", "https://other.example/track", T::NavigationTypeOther, true, false, true},
        {"another website in a frame", "https://video.example/embed", T::NavigationTypeOther, false, false, false},
        {"mail", "mailto:info@website.example", link, true, false, true},
        {"a local file", "file:///etc/passwd", link, true, false, false},
        {"a page given as text", "data:text/html,<p>offline", T::NavigationTypeTyped, true, true, false},
        {"a data address from a link", "data:text/html,<p>x", link, true, false, false},
    };
    // Collects the addresses in table order, so rows can be added or moved without touching the
    // final check. At present seven rows go to the browser.
    QStringList expected;
    for (const Case &c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        // The policy is asked directly, without loading anything, so the invented hosts need not
        // exist.
        EXPECT_EQ(view.acceptNavigation(url, c.type, c.mainFrame), c.inView) << c.what;
        if (c.toBrowser) expected << QString::fromLatin1(url.toEncoded());
    }
    // One comparison after the loop covers content and order, and it also catches an address that
    // was handed over by a row that should have kept it.
    EXPECT_EQ(opened(), expected);
}

TEST_F(DiscoverWebViewTest, TheViewShowsItselfOnlyForPagesOfTheSection)
{
    // Declared before the server so that the directory is removed only after the server is gone.
    // It stays empty, because the answers are set one by one below.
    QTemporaryDir fixtures;
    ProductServer website(fixtures.path());
    ASSERT_TRUE(website.start());
    const QString base = website.baseURLText();
    marlo::setDefaultString(kWebsiteKey, base);
    // The start page is only a redirect, so the view has to judge the address it ends up at and
    // not the one it was given.
    website.server().setResponse(QStringLiteral("/app_updates/discover.html"),
                                 StandInServer::Answer::redirect(QStringLiteral("/app_updates/index.html").toUtf8()));
    website.server().setResponse(QStringLiteral("/app_updates/index.html"),
                                 page("<html><body><h1>Discover apps</h1><a id='app' href='/app_updates/appinfo/a.html'>A</a>"
                                      "<a id='away' href='http://localhost:9/'>Away</a></body></html>"));
    website.server().setResponse(QStringLiteral("/app_updates/search.html"), page("<html><body>Results</body></html>"));
    website.server().setResponse(QStringLiteral("/about.html"), page("<html><body>About us</body></html>"));

    DiscoverWebView view;
    view.resize(640, 480);
    view.show();
    const auto loadAndWait = [&](const QString &path) {
        bool finished = false;
        auto connection = QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&] { finished = true; });
        // Made transparent before each load, so that an opacity of 1 afterwards comes from this
        // load and not from the page before it.
        view.setAlphaValue(0);
        view.loadURL(QUrl(base + path));
        const bool ok = TestSupport::runEventLoopUntil([&] { return finished; }, 20000);
        // The handler writes to a local variable of this call, so it must be gone before the call
        // returns and the next load ends.
        QObject::disconnect(connection);
        return ok;
    };

    // The start page leads into the section: the view becomes visible.
    ASSERT_TRUE(loadAndWait(QStringLiteral("/app_updates/discover.html")));
    EXPECT_EQ(view.url().path(), QStringLiteral("/app_updates/index.html"));
    EXPECT_EQ(view.alphaValue(), 1.0);
    const QList<TestSupport::RecordedRequest> requests = website.requestsFor(QStringLiteral("/app_updates/index.html"));
    // Must stop the test here, because first() on an empty list is not allowed.
    ASSERT_FALSE(requests.isEmpty());
    // Compares what really arrived at the server with what the class reports. The next check pins
    // the beginning of the text, which this comparison alone would leave open.
    EXPECT_EQ(QString::fromUtf8(requests.first().header("User-Agent")), DiscoverWebView::userAgent());
    EXPECT_TRUE(DiscoverWebView::userAgent().startsWith(QStringLiteral("Velkora/")));
    const QImage picture = saveShownPage(view, QStringLiteral("discover_view"));
    EXPECT_FALSE(TestSupport::isBlank(picture, TestSupport::contentsArea(&view, &view)));

    // A page outside the section leaves it transparent; a search result shows it.
    ASSERT_TRUE(loadAndWait(QStringLiteral("/about.html")));
    // The page is on the website but not below /app_updates/, so the opacity keeps the 0 that
    // loadAndWait() gave it.
    EXPECT_EQ(view.alphaValue(), 0.0);
    ASSERT_TRUE(loadAndWait(QStringLiteral("/app_updates/search.html?q=Photo+Editor")));
    EXPECT_EQ(view.alphaValue(), 1.0);

    // The offline page, given as text, shows where it is.
    view.loadHTMLString(QStringLiteral("<html><body>Offline</body></html>"));
    EXPECT_EQ(view.loadedHTMLString(), QStringLiteral("<html><body>Offline</body></html>"));
    // Three calls of loadURL() and one of loadHTMLString() make 4; the redirect of the start page
    // is not counted as a load of its own.
    EXPECT_EQ(view.loadCount(), 4);
    EXPECT_TRUE(opened().isEmpty());
}

TEST_F(DiscoverWebViewTest, TheDemosWebsiteShowsItsDiscoverPages)
{
    // The demo's product server serves these pages from its files, as a web
    // server does: they must arrive as pages, not as downloads.
    ProductServer website(QStringLiteral(VELKORA_SOURCE_DIR "/tests/fixtures/demo/server"));
    ASSERT_TRUE(website.start());
    const QString base = website.baseURLText();
    marlo::setDefaultString(kWebsiteKey, base);

    DiscoverWebView view;
    view.resize(640, 480);
    view.show();
    bool finished = false;
    // A page that leads on to another one can end its own load first. Resetting the flag at each
    // start makes it speak for the latest load only.
    QObject::connect(view.page(), &QWebEnginePage::loadStarted, [&] { finished = false; });
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&] { finished = true; });
    view.setAlphaValue(0);
    view.loadURL(QUrl(base + QStringLiteral("/app_updates/discover.html")));
    // Both conditions are needed: the address can change before the page is loaded, and a finished
    // load may still be that of discover.html.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return view.url().path() == QLatin1String("/app_updates/index.html") && finished; }, 20000));
    // The title is written in the served page, so it shows that the file was taken as HTML and
    // read.
    EXPECT_EQ(view.title(), QStringLiteral("Discover"));
    EXPECT_EQ(view.alphaValue(), 1.0);
    EXPECT_FALSE(TestSupport::isBlank(saveShownPage(view, QStringLiteral("discover_view_demo")), TestSupport::contentsArea(&view, &view)));
}
