// The feed of the program's own releases: its address and key from the
// Info.plist (the address also from its setting), https only, and which release
// it offers to the running version.
#include "tests/SelfUpdate/SelfUpdateTesting.h"

#include "Platform/PropertyList.h"
#include "SelfUpdate/UpdateFeed.h"

using namespace SelfUpdateTesting;
using TestSupport::StandInServer;

namespace {

// Checks how the feed's address and key are picked from settings and an Info.plist, which release
// of an appcast is offered to an installed version, and how a fetch reports failure. Address, key
// and evaluation tests call UpdateFeed directly with made-up property lists and feeds, so they
// need no transfer. The fetch test uses the fixture's HTTPS server and runs the event loop until
// the callback has answered. The fixture's set-up stores a feed address in the settings, which
// wins over the Info.plist, so the address tests overwrite or remove it first.
class Feed : public Fixture {};

// A release whose default address is relative, so evaluation has to resolve it against the feed's
// own. The signature is a fixed text that must come through unchanged; nothing here verifies it.
SelfUpdateFixtures::Release offered(const QString &version, const QString &build, const QString &url = QStringLiteral("Velkora.zip"))
{
    SelfUpdateFixtures::Release r;
    r.version = version;
    r.build = build;
    r.url = url;
    r.edSignature = QStringLiteral("c2ln");
    return r;
}

// Fetches on the main thread's loop and waits for the answer.
std::pair<QByteArray, QString> fetched(const QUrl &url)
{
    // A flag of its own, because an empty body with no problem could not be told from an answer
    // that has not come.
    bool done = false;
    std::pair<QByteArray, QString> result;
    // Writes into locals of this function, which is why it waits for done before returning.
    UpdateFeed::fetch(url, [&](const QByteArray &body, const QString &problem) {
        result = {body, problem};
        done = true;
    });
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return done; }));
    return result;
}

} // namespace

TEST_F(Feed, TheAddressComesFromTheSettingElseTheInfoPlistAndMustBeHttps)
{
    struct Case {
        const char *name;
        QString setting;
        QString plist;
        QString expected;   // empty: refused
        // A part of the expected message; empty means that no problem may be reported.
        QString problem;
    };
    // A setting that is not https is refused outright, even where the Info.plist holds a good
    // address; there is no falling back.
    const QList<Case> cases = {
        {"the Info.plist's", {}, QStringLiteral("https://backend.example/files/velkora/appcast.xml"),
         QStringLiteral("https://backend.example/files/velkora/appcast.xml"), {}},
        {"the setting first", QStringLiteral("https://127.0.0.1:8443/feed.xml"), QStringLiteral("https://backend.example/a.xml"),
         QStringLiteral("https://127.0.0.1:8443/feed.xml"), {}},
        {"http refused", {}, QStringLiteral("http://backend.example/appcast.xml"), {}, QStringLiteral("no https address")},
        {"http setting refused", QStringLiteral("http://127.0.0.1/feed.xml"), QStringLiteral("https://backend.example/a.xml"), {},
         QStringLiteral("no https address")},
        {"a file refused", QStringLiteral("file:///etc/passwd"), {}, {}, QStringLiteral("no https address")},
        {"none", {}, {}, {}, QStringLiteral("names no update feed")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round replaces the setting, including the one from the set-up. An empty setting
        // counts as none, so the Info.plist's address is used.
        marlo::setDefaultString(UpdateFeed::kFeedURLSettingKey, c.setting);
        // Starts non-empty, so a successful call has to clear it to pass.
        QString problem = QStringLiteral("unset");
        const QUrl url = UpdateFeed::feedURL({{UpdateFeed::kFeedURLInfoKey, c.plist}}, &problem);
        // A refused address is an empty QUrl, whose text equals the empty expected string.
        EXPECT_EQ(url.toString(), c.expected);
        if (c.problem.isEmpty()) EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        else EXPECT_TRUE(problem.contains(c.problem)) << problem.toStdString();
    }
}

TEST_F(Feed, TheKeyComesFromTheInfoPlistOnly)
{
    QString problem;
    EXPECT_EQ(UpdateFeed::publicEDKey(hostInfo(), &problem), key.publicKey());
    EXPECT_TRUE(problem.isEmpty());
    // The last value is valid base64 but decodes to 31 bytes, one short of an Ed25519 public key,
    // so the length must be checked as well as the encoding.
    for (const QString &bad : {QString(), QStringLiteral("not base64 !"), QString::fromLatin1(QByteArray(31, 'k').toBase64())}) {
        EXPECT_TRUE(UpdateFeed::publicEDKey({{UpdateFeed::kPublicEDKeyInfoKey, bad}}, &problem).isEmpty());
        EXPECT_TRUE(problem.contains(QStringLiteral("no public EdDSA key"))) << problem.toStdString();
    }
}

// The built program names its feed and key under the keys every appcast
// updater reads, so a scan of the bundle finds its feed as it finds any other's.
TEST_F(Feed, TheBuiltProgramNamesItsFeedAndKeyAsEveryAppcastUpdaterReadsThem)
{
    const QVariantMap built = Platform::plistFromFile(QStringLiteral(VELKORA_APP_DIR "/Contents/Info.plist")).toMap();
    EXPECT_TRUE(built.value(QStringLiteral("SUFeedURL")).toString().startsWith(QLatin1String("https://")));
    EXPECT_EQ(built.value(QStringLiteral("SUPublicEDKey")).toString(), SelfUpdateFixtures::Ed25519Key::development().publicKey());
    // The set-up's address would otherwise be returned in place of the one in the built
    // Info.plist.
    marlo::removeDefault(UpdateFeed::kFeedURLSettingKey);
    QString problem;
    EXPECT_EQ(UpdateFeed::feedURL(built, &problem).toString(), built.value(QStringLiteral("SUFeedURL")).toString());
    EXPECT_EQ(UpdateFeed::publicEDKey(built, &problem), built.value(QStringLiteral("SUPublicEDKey")).toString());
}

TEST_F(Feed, TheNewestReleaseForThisSystemIsOfferedWhenItIsNewer)
{
    // Build 150 is the mark the cases sit around: 149 and 150 are up to date, 180 and above are
    // newer.
    const QVariantMap installed = {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.5")},
                                   {QStringLiteral("CFBundleVersion"), QStringLiteral("150")}};
    // Ruled out by its minimum system, as long as the test runs on a system older than 19.0.
    SelfUpdateFixtures::Release tooNew = offered(QStringLiteral("3.0"), QStringLiteral("300"));
    tooNew.minimumSystemVersion = QStringLiteral("19.0");
    struct Case {
        const char *name;
        QList<SelfUpdateFixtures::Release> releases;
        UpdateFeed::Verdict verdict;
        QString version;    // offered
        QString download;   // offered
    };
    // A relative address replaces the last part of the feed's: /velkora/appcast.xml gives
    // /velkora/Velkora.zip. A release without a build falls back to the short version, so 1.6
    // beats 1.5. A feed with no release is unreadable, not up to date, so an empty answer does not
    // pass for good news.
    const QList<Case> cases = {
        {"newer, next to the feed", {offered(QStringLiteral("2.0"), QStringLiteral("200"))}, UpdateFeed::Verdict::UpdateAvailable,
         QStringLiteral("2.0"), feedURL.resolved(QUrl(QStringLiteral("Velkora.zip"))).toString()},
        {"the newest of several", {offered(QStringLiteral("1.8"), QStringLiteral("180")), offered(QStringLiteral("2.1"), QStringLiteral("210"))},
         UpdateFeed::Verdict::UpdateAvailable, QStringLiteral("2.1"), feedURL.resolved(QUrl(QStringLiteral("Velkora.zip"))).toString()},
        {"an absolute download", {offered(QStringLiteral("2.0"), QStringLiteral("200"), QStringLiteral("https://cdn.example/V.zip"))},
         UpdateFeed::Verdict::UpdateAvailable, QStringLiteral("2.0"), QStringLiteral("https://cdn.example/V.zip")},
        {"the same build", {offered(QStringLiteral("1.5"), QStringLiteral("150"))}, UpdateFeed::Verdict::UpToDate, {}, {}},
        {"an older build", {offered(QStringLiteral("1.4"), QStringLiteral("140"))}, UpdateFeed::Verdict::UpToDate, {}, {}},
        // The build counts, not the short version.
        {"a newer short version of an older build", {offered(QStringLiteral("9.0"), QStringLiteral("149"))},
         UpdateFeed::Verdict::UpToDate, {}, {}},
        {"short versions only", {offered(QStringLiteral("1.6"), QString())}, UpdateFeed::Verdict::UpdateAvailable,
         QStringLiteral("1.6"), feedURL.resolved(QUrl(QStringLiteral("Velkora.zip"))).toString()},
        {"the newest needs a newer macOS", {tooNew, offered(QStringLiteral("2.0"), QStringLiteral("200"))},
         UpdateFeed::Verdict::UpdateAvailable, QStringLiteral("2.0"), feedURL.resolved(QUrl(QStringLiteral("Velkora.zip"))).toString()},
        {"only one for a newer macOS", {tooNew}, UpdateFeed::Verdict::UpToDate, {}, {}},
        {"no release", {}, UpdateFeed::Verdict::Unreadable, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateFeed::Evaluation e = UpdateFeed::evaluate(SelfUpdateFixtures::appcast(c.releases), feedURL, installed);
        EXPECT_EQ(int(e.verdict), int(c.verdict));
        // The installed version is filled in for every verdict, even when there is nothing to
        // offer.
        EXPECT_EQ(e.offer.installedVersion, QStringLiteral("1.5"));
        if (c.verdict != UpdateFeed::Verdict::UpdateAvailable) continue;
        EXPECT_EQ(e.offer.version, c.version);
        EXPECT_EQ(e.offer.item.downloadURL, c.download);
        // This field receives the signature that the release was given as edSignature.
        EXPECT_EQ(e.offer.item.downloadSignatureDSA, QStringLiteral("c2ln"));
    }
    // Another kind of document, nothing at all, and a feed cut off inside an item: each has to
    // give a reason as well as the verdict.
    for (const QByteArray &garbage : {QByteArray("<html>not a feed</html>"), QByteArray(), QByteArray("<rss><channel><item>")}) {
        const UpdateFeed::Evaluation e = UpdateFeed::evaluate(garbage, feedURL, installed);
        EXPECT_EQ(int(e.verdict), int(UpdateFeed::Verdict::Unreadable)) << garbage.constData();
        EXPECT_FALSE(e.problem.isEmpty());
    }
}

TEST_F(Feed, FetchingTakesOnlyHttpsAndAnsweredFeeds)
{
    server.setResponse(QStringLiteral("/velkora/appcast.xml"), StandInServer::Answer::withBody("<rss></rss>"));
    auto [body, problem] = fetched(feedURL);
    EXPECT_EQ(body, QByteArray("<rss></rss>"));
    EXPECT_TRUE(problem.isEmpty());

    // Missing, redirected to http, or nobody there: no body, and why.
    server.setResponse(QStringLiteral("/gone.xml"), StandInServer::Answer::withBody("no", 404));
    // A second server without TLS. It records its requests, which the last check of this test
    // reads.
    TestSupport::StandInServer plain;
    ASSERT_TRUE(plain.start());
    plain.setResponse(QStringLiteral("/feed.xml"), StandInServer::Answer::withBody("<rss></rss>"));
    server.setResponse(QStringLiteral("/moved.xml"), StandInServer::Answer::redirect(plain.url(QStringLiteral("/feed.xml")).toString().toUtf8()));
    // Started only to obtain an address with a port, then stopped so that nothing listens there.
    TestSupport::StandInServer closed{StandInServer::Scheme::Https};
    ASSERT_TRUE(closed.start());
    const QUrl nobody = closed.url(QStringLiteral("/feed.xml"));
    closed.stop();
    struct Case {
        const char *name;
        QUrl url;
        QString problem;
    };
    for (const Case &c : {Case{"missing", server.url(QStringLiteral("/gone.xml")), QStringLiteral("HTTP status 404")},
                          Case{"plain http", plain.url(QStringLiteral("/feed.xml")), QStringLiteral("could not be reached")},
                          Case{"redirected to http", server.url(QStringLiteral("/moved.xml")), QStringLiteral("could not be reached")},
                          Case{"nobody listens", nobody, QStringLiteral("could not be reached")}}) {
        SCOPED_TRACE(c.name);
        auto [b, p] = fetched(c.url);
        // Checks for null, not just empty: the 404 page does have a body, and it must not be
        // handed on.
        EXPECT_TRUE(b.isNull());
        EXPECT_TRUE(p.contains(c.problem)) << p.toStdString();
    }
    // The message alone could also come from a failed connection. An empty request log shows that
    // neither the direct address nor the redirect led to a plain http request.
    EXPECT_TRUE(plain.requests().isEmpty());
}
