// The connection test against the product server's double: each service up or
// down (or hanging past its time-out), the vendor feeds that are tried, and the
// window the application delegate opens with its rows, pictures and alert.
#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Engine/Velkora.h"
#include "Platform/AlertPresenter.h"
#include "Shell/AppDelegate.h"
#include "Shell/ConnectionTest.h"
#include "Shell/ConnectionTestHelper.h"
#include "tests/DataModel/ConfigFileTestSupport.h"
#include "tests/Sources/SourcesTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"
#include "tools/ConfigFileWriter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <atomic>

using TestSupport::StandInServer;

namespace {

// Runs the connection checks against a local server double and then the window that shows their
// results. The fixture writes the files the double serves, starts it and points the product's
// services at its address; a case breaks a service by changing a file or setting a rule for a
// route. The checks are called directly for their verdicts and texts, the choice of vendor feeds
// is tested without a network, and the window tests go through the application delegate with an
// engine of their own. Server answers and files last beyond a single case, so loops restore them
// before each one.
QByteArray bulkCaskText(int entries)
{
    // The same count gives the same text on each call. The expected messages depend on that, as
    // they compute the sizes by building the data again.
    QJsonObject casks;
    for (int i = 0; i < entries; ++i)
        casks.insert(QStringLiteral("cask-%1").arg(i), QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0")}});
    return QJsonDocument(casks).toJson(QJsonDocument::Compact);
}

// This is the compressed form that the server delivers. Its size and that of the text inside are
// reported separately when the backend check fails.
QByteArray bulkCaskFile(int entries) { return ConfigFileWriter::compressXZ(bulkCaskText(entries), 0); }

// A channel without a single item is enough for a feed to count as reachable, whereas a plain HTML
// page is not.
const QByteArray kFeed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title></channel></rss>";

// A product server that answers every check, with `feeds` appcasts below /feeds/.
class ConnectionTestFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        // 1001 is the smallest number of entries that passes; the case with 1000 fails. Using the
        // limit itself makes a shifted comparison show up.
        fixtures.file(QStringLiteral("files/casks_manual/_allcasks.encr"), bulkCaskFile(1001));
        fixtures.file(QStringLiteral("velkora/connectiontest.txt"), "Velkora connection test successful\n");
        // Twelve feeds, more than the ten that are collected for one run.
        for (int i = 0; i < 12; ++i) fixtures.file(QStringLiteral("feeds/%1.xml").arg(i), kFeed);
        // The address is asked for in the next line, so the server has to be running by then.
        ASSERT_TRUE(product.start());
        services = std::make_unique<SourcesTest::ServicesScope>(product.baseURLText());
    }
    void TearDown() override
    {
        // The services are released from the double's address before the double itself stops.
        services.reset();
        product.stop();
    }
    QString feed(int i) const { return product.baseURLText() + QStringLiteral("/feeds/%1.xml").arg(i); }

    SourcesTest::FixtureFolder fixtures;
    // Initialised from `fixtures.path`, so it has to stay declared after `fixtures`: members are
    // initialised in the order of declaration.
    TestSupport::ProductServer product{fixtures.path};
    std::unique_ptr<SourcesTest::ServicesScope> services;
};

ConnectionTest::TimeOuts shortTimeOuts()
{
    ConnectionTest::TimeOuts t;
    // These limits have to stay well below the delay of the hanging routes, delayed(5000). If they
    // came close, the cases meant to time out would get a proper answer instead.
    t.post = t.caskFile = t.lookup = t.feed = 2;
    return t;
}

} // namespace

TEST_F(ConnectionTestFixture, EachServiceUpOrDown)
{
    const qint64 casksSize = bulkCaskFile(1001).size();
    enum Row { Backend, Website, AppStore };
    // The lambdas take the fixture as a parameter instead of capturing it, and `row` picks the one
    // check to run. A broken service therefore has to show in its own check and not by way of
    // another.
    struct Case {
        const char *name;
        std::function<void(ConnectionTestFixture &)> setUp;
        Row row;
        bool success;
        QString text;
    };
    const QString ok = QStringLiteral("The connection to '127.0.0.1' works fine");
    // For the backend, five numbers follow this text: whether the check page answered correctly,
    // whether the cask file is good, its size as delivered, its size unpacked and its number of
    // entries. An uncompressed {"a":1} gives [1 0 7 0 0]: the page is fine, seven bytes came, and
    // nothing could be unpacked or counted. A missing file gives [1 0 0 0 0].
    const QString down = QStringLiteral("The connection to '127.0.0.1' DOES NOT WORK");
    const auto none = [](ConnectionTestFixture &) {};
    const Case cases[] = {
        {"backend up", none, Backend, true, ok},
        {"website up", none, Website, true, ok},
        {"App Store up", none, AppStore, true, QStringLiteral("The connection to Mac App Store works fine")},
        {"backend refuses the check",
         [](ConnectionTestFixture &f) { f.product.server().setRouteRule(QStringLiteral("/connection_check.cgi"), StandInServer::RouteRule::failing()); },
         Backend, false, down + QStringLiteral(" [0 1 %1 %2 1001]").arg(casksSize).arg(bulkCaskText(1001).size())},
        {"backend answers something else",
         [](ConnectionTestFixture &f) {
             f.product.server().setResponse(QStringLiteral("/connection_check.cgi"), StandInServer::Answer::withBody("{STATUS=FAIL}"));
         },
         Backend, false, down + QStringLiteral(" [0 1 %1 %2 1001]").arg(casksSize).arg(bulkCaskText(1001).size())},
        {"cask file with 1000 entries",
         [](ConnectionTestFixture &f) { f.fixtures.file(QStringLiteral("files/casks_manual/_allcasks.encr"), bulkCaskFile(1000)); },
         Backend, false, down + QStringLiteral(" [1 0 %1 %2 1000]").arg(bulkCaskFile(1000).size()).arg(bulkCaskText(1000).size())},
        {"cask file missing",
         [](ConnectionTestFixture &f) { QFile::remove(f.fixtures.path + QStringLiteral("/files/casks_manual/_allcasks.encr")); },
         Backend, false, down + QStringLiteral(" [1 0 0 0 0]")},
        {"cask file not compressed",
         [](ConnectionTestFixture &f) { f.fixtures.file(QStringLiteral("files/casks_manual/_allcasks.encr"), "{\"a\":1}"); },
         Backend, false, down + QStringLiteral(" [1 0 7 0 0]")},
        {"backend check hangs",
         [](ConnectionTestFixture &f) { f.product.server().setRouteRule(QStringLiteral("/connection_check.cgi"), StandInServer::RouteRule::delayed(5000)); },
         Backend, false, down + QStringLiteral(" [0 1 %1 %2 1001]").arg(casksSize).arg(bulkCaskText(1001).size())},
        {"website drops the connection",
         [](ConnectionTestFixture &f) { f.product.server().setRouteRule(QStringLiteral("/velkora/connectiontest.txt"), StandInServer::RouteRule::dropped()); },
         Website, false, down},
        {"website answers without the words",
         [](ConnectionTestFixture &f) { f.fixtures.file(QStringLiteral("velkora/connectiontest.txt"), "maintenance"); },
         Website, false, down},
        {"App Store lookup fails",
         [](ConnectionTestFixture &f) { f.product.server().setRouteRule(QStringLiteral("/lookup"), StandInServer::RouteRule::failing(503)); },
         AppStore, false, QStringLiteral("The connection to Mac App Store DOES NOT WORK")},
        {"App Store lookup hangs",
         [](ConnectionTestFixture &f) { f.product.server().setRouteRule(QStringLiteral("/lookup"), StandInServer::RouteRule::delayed(5000)); },
         AppStore, false, QStringLiteral("The connection to Mac App Store DOES NOT WORK")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases overwrite or even delete these files and set rules on routes. Everything is
        // restored before setUp runs, or one case's fault would still be there in the next.
        product.resetAnswers();
        fixtures.file(QStringLiteral("files/casks_manual/_allcasks.encr"), bulkCaskFile(1001));
        fixtures.file(QStringLiteral("velkora/connectiontest.txt"), "Velkora connection test successful\n");
        c.setUp(*this);
        product.server().clearRequests();
        ConnectionTest::Result result;
        if (c.row == Backend) result = ConnectionTest::checkBackend(shortTimeOuts());
        else if (c.row == Website) result = ConnectionTest::checkWebsite(shortTimeOuts());
        else result = ConnectionTest::checkAppStore(shortTimeOuts());
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.text.toStdString(), c.text.toStdString());
    }
    // What went where: a form POST without fields, a GET of the lookup.
    product.resetAnswers();
    // Requests of the table's cases would spoil the counts. From here on, one entry per route
    // means that the check asked exactly once and did not repeat itself.
    product.server().clearRequests();
    ConnectionTest::checkBackend(shortTimeOuts());
    ConnectionTest::checkAppStore(shortTimeOuts());
    const auto checks = product.requestsFor(QStringLiteral("/connection_check.cgi"));
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks.first().method, QByteArray("POST"));
    EXPECT_TRUE(checks.first().body.isEmpty());
    const auto lookups = product.requestsFor(QStringLiteral("/lookup"));
    ASSERT_EQ(lookups.size(), 1);
    EXPECT_EQ(lookups.first().query, QStringLiteral("bundleId=com.apple.iWork.Pages&entity=desktopSoftware"));
}

// ---- The vendor feeds -----------------------------------------------------------------------

namespace {

std::shared_ptr<AppInfo> recordOf(const QString &bundleIdentifier)
{
    // The record knows no feed address of its own. The address is found through the bundle
    // identifier in the configuration's mapping.
    auto app = std::make_shared<AppInfo>();
    app->setBundleIdentifier(bundleIdentifier);
    return app;
}

// Entries "com.feed.<i>" with the feed address, "com.plain.<i>" without one.
std::shared_ptr<ConfigFile> configWith(int withFeed, int withoutFeed, const std::function<QString(int)> &feedURL)
{
    // Both kinds of entry have an "fe" value, but "NOFEED_x" is not an address. Such an entry
    // exists in the mapping and must still not yield a feed.
    QJsonObject mapping;
    for (int i = 0; i < withFeed; ++i)
        mapping.insert(QStringLiteral("com.feed.%1").arg(i), QJsonObject{{QStringLiteral("fe"), feedURL(i)}});
    for (int i = 0; i < withoutFeed; ++i)
        mapping.insert(QStringLiteral("com.plain.%1").arg(i), QJsonObject{{QStringLiteral("fe"), QStringLiteral("NOFEED_x")}});
    return std::make_shared<ConfigFile>(QJsonObject{{QStringLiteral("bundleIDMapping"), mapping}});
}

} // namespace

TEST(ConnectionTestFeeds, TheFeedsTriedComeFromTheListThenFromTheConfiguration)
{
    const auto url = [](int i) { return QStringLiteral("https://feeds.example/%1.xml").arg(i); };
    struct Case {
        const char *name;
        // Numbers of records and mapping entries to create. A negative `configWithFeed` stands for
        // no configuration at all, which is passed as a null pointer.
        int listedWithFeed, listedWithout, configWithFeed, configWithout;
        int expectedCount;
        int fromList;   // how many of them come from listed records
    };
    // Ten is the most that is collected: twelve listed feeds are cut to 10, while three listed
    // ones are followed by seven drawn from the configuration. Where neither source has a feed the
    // result is empty, and the drawing has to end all the same.
    const Case cases[] = {
        {"enough listed", 12, 3, 12, 0, 10, 10},
        {"filled from the configuration", 3, 2, 5, 4, 10, 3},
        {"no entry with a feed ends the drawing", 0, 4, 0, 6, 0, 0},
        {"no configuration", 0, 0, -1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<ConfigFile> config = c.configWithFeed < 0 ? nullptr : configWith(c.configWithFeed, c.configWithout, url);
        QList<std::shared_ptr<AppInfo>> apps;
        for (int i = 0; i < c.listedWithFeed; ++i) apps << recordOf(QStringLiteral("com.feed.%1").arg(i));
        for (int i = 0; i < c.listedWithout; ++i) apps << recordOf(QStringLiteral("com.plain.%1").arg(i));
        int draws = 0;
        // The random source is replaced so that the outcome is fixed. Returning the upper bound
        // each time is an unlucky draw, and the list still has to fill up; the counter shows that
        // this takes a bounded number of draws.
        const QStringList urls = ConnectionTest::collectFeedURLs(apps, config, [&](int, int high) {
            ++draws;
            return high;   // the last one each time
        });
        EXPECT_EQ(urls.size(), c.expectedCount);
        EXPECT_LT(draws, 1000);
        for (int i = 0; i < c.fromList; ++i) EXPECT_TRUE(urls.at(i).startsWith(QStringLiteral("https://feeds.example/")));
        // Each listed record gives its feed once.
        const QStringList listed = urls.mid(0, c.fromList);
        // Turning the listed part into a set would shrink it if an address came twice. The drawn
        // remainder is left out because repeats are allowed there.
        EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()).size(), c.fromList);
    }
    // A random index outside the bounds never breaks the drawing.
    const QStringList urls = ConnectionTest::collectFeedURLs({recordOf(QStringLiteral("com.feed.0"))}, configWith(1, 0, url),
                                                             [](int, int) { return 99; });
    // The mapping has a single entry, so 99 is far out of range. One listed feed and nine draws of
    // that entry make ten equal addresses.
    EXPECT_EQ(urls, QStringList(10, url(0)));
}

TEST_F(ConnectionTestFixture, FiveAnsweringFeedsAreNeeded)
{
    struct Case {
        const char *name;
        QList<bool> reachable;   // per feed tried, in order
        bool success;
        // Number of feeds asked before the verdict was clear. In "five among ten" the fifth
        // success is the ninth feed, so the tenth is left alone; with four successes all ten are
        // tried.
        int tried;
    };
    const Case cases[] = {
        {"the first five answer: the rest is not tried", {true, true, true, true, true, true, true, false, false, false}, true, 5},
        {"five among ten", {false, true, false, true, true, false, true, false, true, false}, true, 9},
        {"four among ten", {true, false, true, false, false, true, false, false, true, false}, false, 10},
        {"a hanging feed counts as unreachable", {true, true, true, true, false, true}, true, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList urls;
        // The cases use the same feed paths, so a page or delay set for one of them would
        // otherwise still apply in the next.
        product.resetAnswers();
        for (int i = 0; i < c.reachable.size(); ++i) {
            urls << feed(i);
            if (c.reachable.at(i)) continue;
            // The word in the case's name decides how its unreachable feeds fail. Renaming that
            // case would silently turn its time-out into a wrong page.
            if (QString(c.name).contains(QStringLiteral("hanging")))
                product.server().setRouteRule(QStringLiteral("/feeds/%1.xml").arg(i), StandInServer::RouteRule::delayed(5000));
            else
                product.server().setResponse(QStringLiteral("/feeds/%1.xml").arg(i), StandInServer::Answer::withBody("<html>moved</html>"));
        }
        QStringList lines;
        const ConnectionTest::Result result =
            ConnectionTest::checkVendorFeeds(urls, shortTimeOuts(), [&](const QString &line) { lines << line; });
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.text, c.success ? QStringLiteral("Connection to various app-vendors works fine")
                                         : QStringLiteral("Connection to various app-vendors DOES NOT WORK"));
        // One line is reported per feed tried, so this count shows where the check stopped. It is
        // asserted because the loop below indexes the lines.
        ASSERT_EQ(lines.size(), c.tried);
        for (int i = 0; i < c.tried; ++i)
            EXPECT_EQ(lines.at(i), urls.at(i) + (c.reachable.at(i) ? QStringLiteral("  Connection OK \n")
                                                                   : QStringLiteral("  FAILED - UNREACHABLE \n")));
    }
}

// ---- The window ---------------------------------------------------------------------------

namespace {

class ConnectionTestWindow : public ConnectionTestFixture {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp before the server is started, but TearDown runs all the same and
        // has to cope with that.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        ConnectionTestFixture::SetUp();
        alerts = std::make_shared<Platform::ScriptedAlertPresenter>();
        Platform::AlertPresenter::setCurrent(alerts);
        ConfigFile::setTerminationHandler([] {});
    }
    void TearDown() override
    {
        // Presenter and handler are global settings and are put back even after a skip. The
        // fixture's own TearDown follows only if its SetUp was reached.
        Platform::AlertPresenter::setCurrent(std::make_shared<Platform::TerminalAlertPresenter>());
        ConfigFile::setTerminationHandler({});
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
        ConnectionTestFixture::TearDown();
    }
    // An engine whose configuration names feeds on the double for its listed records.
    std::unique_ptr<Velkora> engineWithFeeds(int listed)
    {
        QJsonObject mapping;
        for (int i = 0; i < 12; ++i)
            mapping.insert(QStringLiteral("com.feed.%1").arg(i), QJsonObject{{QStringLiteral("fe"), feed(i)}});
        // loadConfigFile() reads the configuration from this place, so the signed file has to be
        // written before the engine is asked to load it. The mapping names twelve feeds, however
        // few records are listed.
        TestSupport::writeFile(ConfigFile::localPath(),
                               ConfigFixtures::signedFile(QJsonDocument(QJsonObject{{QStringLiteral("bundleIDMapping"), mapping}}).toJson()));
        auto engine = std::make_unique<Velkora>();
        EXPECT_TRUE(engine->loadConfigFile());
        for (int i = 0; i < listed; ++i) engine->insertObjectInAllAppInfos(recordOf(QStringLiteral("com.feed.%1").arg(i)));
        return engine;
    }
    static bool allRowsAnswered(const ConnectionTestHelper &helper)
    {
        // A row counts as answered once its picture has a name, "success" or "failure". The wait
        // thus ends when the slowest check is done, whatever its outcome.
        for (QLabel *image : {helper.VKIV, helper.GHIV, helper.APIV, helper.MASIV})
            if (image->property(ConnectionTestHelper::kImageNameProperty).toString().isEmpty()) return false;
        return true;
    }
    std::shared_ptr<Platform::ScriptedAlertPresenter> alerts;
};

} // namespace

// The delegate's command opens the window, every row waits, then the rows fill.
TEST_F(ConnectionTestWindow, TheCommandOpensTheWindowAndTheRowsFill)
{
    std::unique_ptr<Velkora> engine = engineWithFeeds(8);
    // The website is down; the other services answer.
    product.server().setRouteRule(QStringLiteral("/velkora/connectiontest.txt"), StandInServer::RouteRule::failing());
    // Gets a plain pointer to the engine. Declared after it, the delegate is destroyed first and
    // never holds a pointer to an engine that is gone.
    AppDelegate delegate;
    delegate.setVk(engine.get());
    delegate.connectionTest();
    ConnectionTestHelper *helper = delegate.connectionTestHelperInstance;
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(delegate.connectionTestWindow.data(), helper);
    EXPECT_TRUE(helper->isVisible());
    for (QLabel *label : {helper->VKL, helper->GHL, helper->APL, helper->MASL})
        EXPECT_EQ(label->text(), QStringLiteral("please wait…"));
    // Before the feeds were tried the alert has nothing to say.
    helper->miClicked();
    // No event loop has run since the command, so no feed has been reported yet. The alert is
    // still shown, with an empty message, and counts as the first request.
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().message, QString());

    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return allRowsAnswered(*helper); }, 20000));
    EXPECT_EQ(helper->GHIV->property(ConnectionTestHelper::kImageNameProperty), QStringLiteral("success"));
    EXPECT_EQ(helper->GHL->text(), QStringLiteral("The connection to '127.0.0.1' works fine"));
    // Website and backend are both served by the double, so their texts name the same host. Only
    // the row tells them apart: the failing website route has to show here and nowhere else.
    EXPECT_EQ(helper->VKIV->property(ConnectionTestHelper::kImageNameProperty), QStringLiteral("failure"));
    EXPECT_EQ(helper->VKL->text(), QStringLiteral("The connection to '127.0.0.1' DOES NOT WORK"));
    EXPECT_EQ(helper->MASIV->property(ConnectionTestHelper::kImageNameProperty), QStringLiteral("success"));
    EXPECT_EQ(helper->APIV->property(ConnectionTestHelper::kImageNameProperty), QStringLiteral("success"));
    EXPECT_EQ(helper->APL->text(), QStringLiteral("Connection to various app-vendors works fine"));
    EXPECT_FALSE(helper->GHIV->pixmap().isNull());

    const QImage picture = TestSupport::saveScreenshot(helper, QStringLiteral("connection-test-result"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
    // The image is measured in device pixels. Dividing by the ratio gives the window's own width:
    // 1200 pixels at a ratio of 2 count as 600.
    EXPECT_GE(picture.width() / picture.devicePixelRatio(), 600);

    // The feeds tried, one line each, five of the listed ones.
    QTest::mouseClick(helper->apButton, Qt::LeftButton);
    ASSERT_EQ(alerts->requests().size(), 2);
    const Platform::AlertRequest &shown = alerts->requests().at(1);
    EXPECT_EQ(shown.title, QStringLiteral("Vendor appcast feeds connection status"));
    EXPECT_EQ(shown.buttons, QStringList{QStringLiteral("OK")});
    const QStringList lines = shown.message.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Eight feeds are listed and answer, but the check stops at the fifth success. The message
    // ends in a newline, and skipping empty parts keeps that from counting as a sixth line.
    EXPECT_EQ(lines.size(), 5);
    for (const QString &line : lines) EXPECT_TRUE(line.endsWith(QStringLiteral("  Connection OK "))) << line.toStdString();

    // Running it again resets the rows and asks the services again.
    product.server().clearRequests();
    delegate.connectionTest();
    // The second command has to reuse the open window: the same helper, with its rows back to
    // waiting.
    EXPECT_EQ(delegate.connectionTestHelperInstance.data(), helper);
    EXPECT_EQ(helper->GHL->text(), QStringLiteral("please wait…"));
    // The checks start on the next turn of the main queue.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return product.server().requests().size() >= 3; }, 20000));

    // A closed window drops the answers still to come.
    helper->close();
    // The window is destroyed after closing, which the delegate's guarded pointer shows by turning
    // null. The local `helper` is dangling from here on and must not be used again.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return delegate.connectionTestHelperInstance.isNull(); }));
    // Background checks finish while the server and the delegate still exist. The short loop after
    // it delivers their answers, which now find no window and have to be dropped without touching
    // it.
    Platform::waitForBackgroundIdle();
    TestSupport::runEventLoopFor(50);
}
