// The choice of the update source against the product server's double: App
// Store lookups with their fall-backs and correction, appcasts, casks, the
// database, release dates.
#include "Engine/AppScanHelper.h"

#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/PropertyList.h"
#include "Platform/SystemFacts.h"
#include "Sources/AppstoreFixupHelper.h"
#include "tests/Engine/ScanTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <QUrlQuery>

using namespace marlo;
using namespace ScanTests;

namespace {

// Builds one configuration entry from short literal keys. QJsonValue takes numbers, strings and
// arrays alike, so a call such as {{"cn", "nover"}, {"nv", 1}} can mix them. A key given twice
// keeps its last value, because insert() replaces.
QJsonObject entry(std::initializer_list<std::pair<const char *, QJsonValue>> keys)
{
    QJsonObject o;
    for (const auto &k : keys) o.insert(QString::fromLatin1(k.first), k.second);
    return o;
}

// QJsonDocument has separate constructors for arrays and objects, hence the branch. Whatever is
// not an array goes through toObject(), which turns a plain number or string into an empty object,
// so pass arrays or objects here.
QByteArray json(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// One database entry; file dates it does not name are null, as the server sends them.
QJsonObject dbEntry(const char *svs, const char *bv, int users, QJsonObject extra = {})
{
    // Fills the gaps among the four date keys: an extra that names FileDate1 keeps it and gains
    // null for FileDate2 to FileDate4.
    for (int i = 1; i <= 4; ++i) {
        const QString key = QStringLiteral("FileDate%1").arg(i);
        if (!extra.contains(key)) extra.insert(key, QJsonValue::Null);
    }
    // Set after the extras, so the arguments win over equal keys in them. The extras come in by
    // value, which lets a caller reuse one object for several entries.
    extra.insert(QStringLiteral("CFBundleShortVersionString"), QString::fromUtf8(svs));
    extra.insert(QStringLiteral("CFBundleVersion"), QString::fromUtf8(bv));
    extra.insert(QStringLiteral("DuplicateCount"), users);
    return extra;
}

// An App Store lookup answer with one Mac application.
QByteArray storeAnswer(const QString &bid, const QString &version, const QString &releaseDate = QStringLiteral("2024-02-03T10:00:00Z"),
                       const QString &minimumOS = QStringLiteral("11.0"))
{
    // The result is a Mac application with a version, a date and a minimum system. A test that
    // needs one of these to be absent has to write its answer by hand, as the lookup without a
    // version does further down.
    const QJsonObject result{{QStringLiteral("bundleId"), bid},
                             {QStringLiteral("version"), version},
                             {QStringLiteral("kind"), QStringLiteral("mac-software")},
                             {QStringLiteral("currentVersionReleaseDate"), releaseDate},
                             {QStringLiteral("minimumOsVersion"), minimumOS},
                             {QStringLiteral("trackName"), QStringLiteral("Store App")}};
    return json(QJsonObject{{QStringLiteral("resultCount"), 1}, {QStringLiteral("results"), QJsonArray{result}}});
}

// Midnight in UTC. The tests convert the scanned date with toUTC() before comparing, so the
// outcome does not hang on the time zone of the machine.
QDateTime utcDay(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0), QTimeZone::utc()); }

} // namespace

// Shared ground for the tests that scan: no user-ignored updates at the start and a fixed country.
// Other defaults a test sets are its own to remove.
class SourceChoice : public ScanTest {
protected:
    void SetUp() override
    {
        // The base goes first, since the lines after it change defaults and system facts that
        // belong on top of its environment.
        ScanTest::SetUp();
        removeDefault(QStringLiteral("IgnoreUpdates"));
        // The country decides which store is asked first, so it is pinned rather than taken from
        // the machine's locale.
        Platform::SystemFacts::setCountryCode(QStringLiteral("US"));
    }
    void TearDown() override
    {
        // The country is set through a static function and would outlast this fixture, so it is
        // handed back before the base is torn down.
        Platform::SystemFacts::setCountryCode(std::nullopt);
        ScanTest::TearDown();
    }

    // The address of an appcast on the local product server. The name must match the fixture
    // written as feeds/<name>.xml.
    QString feedURL(const QString &name) const { return product.baseURLText() + QStringLiteral("/feeds/") + name + QStringLiteral(".xml"); }
};

// --- Twelve applications, one of each kind ----------------------------------------------------------

TEST_F(SourceChoice, EachApplicationGetsTheSourceAndStateOfTheFirstSourceThatAnswers)
{
    // Build 200 and version 2.0 are newer than the 1.0 that app() installs. The feed gives no
    // date, so a release date for these applications has to come from the dates fixture.
    const QByteArray newFeed = appcastWithRelease(QStringLiteral("200"), QStringLiteral("2.0"));
    // The four feeds have the same content. What tells the rows apart is the configuration, the
    // ignore list or the receipt, not the appcast.
    for (const char *name : {"feed", "cfgignored", "userignored", "storefeed"})
        fixtures.file(QStringLiteral("feeds/%1.xml").arg(QString::fromLatin1(name)), newFeed);
    fixtures.file(QStringLiteral("lookup/com.example.store.json"), storeAnswer(QStringLiteral("com.example.store"), QStringLiteral("2.0")));
    fixtures.file(QStringLiteral("lookup/com.example.moved.json"), storeAnswer(QStringLiteral("com.example.moved"), QStringLiteral("2.0")));
    fixtures.file(QStringLiteral("files/casks_manual/caskapp.rb"),
                  R"({"v_sv":"2.0","v_bv":"200","link":"https://example.com/App-#{version}.zip","file":"Cask App.app","date":"2024.03.04"})");
    // A cask without v_sv and v_bv. Together with "nv" in its entry it supplies the download while
    // the database supplies the version, which is source 4.
    fixtures.file(QStringLiteral("files/casks_manual/nover.rb"), R"({"link":"https://example.com/latest.zip","file":"No Version.app"})");
    // The two dates differ by one day, so the expected 2023-05-06 shows that the file date was
    // taken and not the submission date.
    const QJsonObject dated{{QStringLiteral("FileDate1"), QStringLiteral("2023-05-06")}, {QStringLiteral("SubmissionDateMin"), QStringLiteral("2023-05-07")}};
    for (const char *bid : {"com.example.caskdb", "com.example.dbonly", "com.example.notinstore"})
        fixtures.file(QStringLiteral("db/%1.json").arg(QString::fromLatin1(bid)), json(QJsonArray{dbEntry("1.0", "1.0", 9), dbEntry("2.0", "200", 7, dated)}));
    fixtures.file(QStringLiteral("dates/com.example.feed.json"),
                  json(QJsonArray{dbEntry("2.0", "200", 3, {{QStringLiteral("FileDate1"), QStringLiteral("2024-01-10")}})}));
    // The user's ignore list holds whole ignore lines, in the form that ignoreLine() gives back:
    // identifier, version, source.
    setDefaultArray(QStringLiteral("IgnoreUpdates"), {QStringLiteral("com.example.userignored|2.0|SPARKLE")});

    // Applications of the table that are missing here have no entry at all. The "iu" line leaves
    // out the identifier, unlike the user's list, because the entry already belongs to one
    // application.
    const auto config = configWith({
        {QStringLiteral("com.example.feed"), entry({{"fe", feedURL(QStringLiteral("feed"))}})},
        {QStringLiteral("com.example.cask"), entry({{"cn", "caskapp"}})},
        {QStringLiteral("com.example.caskdb"), entry({{"cn", "nover"}, {"nv", 1}})},
        {QStringLiteral("com.example.cfgignored"), entry({{"fe", feedURL(QStringLiteral("cfgignored"))}, {"iu", QJsonArray{QStringLiteral("2.0|SPARKLE")}}})},
        {QStringLiteral("com.example.userignored"), entry({{"fe", feedURL(QStringLiteral("userignored"))}})},
        {QStringLiteral("com.example.moved"), entry({{"ai", 1}})},
        {QStringLiteral("com.example.storefeed"), entry({{"fe", feedURL(QStringLiteral("storefeed"))}})},
    });

    struct Case {
        const char *bid;
        bool receipt;
        // As checked at the end of the loop: 1 is the App Store, 2 an appcast, 3 a cask, 4 a cask
        // with its version from the database, 5 the database alone and 0 no source.
        quint8 source;
        // 0 is no update and 1 an update. The rows with 2 have a store receipt but get their newer
        // version from another source; the row with 3 has no receipt, yet its newer version is in
        // the store.
        quint8 hasUpdate;
        bool supported;
        const char *newest;        // shown newest version
        const char *ignoreLine;    // nullptr: none
        QDateTime releaseDate;     // the newest release date; see below
        bool noVersionInformation;
    };
    // A marker inside the table. It is itself a valid date, so the loop has to test for it before
    // it tests for validity; otherwise 1970 would be compared with the scanned date.
    const QDateTime installedDate = QDateTime::fromSecsSinceEpoch(1);   // stands for "the installed date stays"
    // The two ignored rows differ on purpose. An update ignored by the configuration shows the
    // installed 1.0 as newest, one ignored by the user still shows 2.0; both report no update and
    // both keep the ignore line of 2.0.
    const Case cases[] = {
        {"com.example.store", true, 1, 1, false, "2.0", "com.example.store|2.0|MAS", QDateTime(QDate(2024, 2, 3), QTime(10, 0), QTimeZone::utc()), false},
        {"com.example.feed", false, 2, 1, true, "2.0", "com.example.feed|2.0|SPARKLE", utcDay(2024, 1, 10), false},
        {"com.example.cask", false, 3, 1, true, "2.0", "com.example.cask|2.0|200|CASK", utcDay(2024, 3, 4), false},
        {"com.example.caskdb", false, 4, 1, true, "2.0", "com.example.caskdb|2.0|200", utcDay(2023, 5, 6), false},
        {"com.example.dbonly", false, 5, 1, false, "2.0", "com.example.dbonly|2.0|200", utcDay(2023, 5, 6), false},
        {"com.example.unknown", false, 0, 0, false, "1.0", "com.example.unknown|1.0|1.0", installedDate, true},
        {"com.example.cfgignored", false, 2, 0, true, "1.0", "com.example.cfgignored|2.0|SPARKLE", installedDate, false},
        {"com.example.userignored", false, 2, 0, true, "2.0", "com.example.userignored|2.0|SPARKLE", installedDate, false},
        {"com.example.moved", false, 1, 3, false, "2.0", "com.example.moved|2.0|MAS", QDateTime(QDate(2024, 2, 3), QTime(10, 0), QTimeZone::utc()), false},
        {"com.example.notinstore", true, 5, 2, false, "2.0", "com.example.notinstore|2.0|200", utcDay(2023, 5, 6), false},
        // No release date anywhere: unknown.
        {"com.example.storefeed", true, 2, 2, true, "2.0", "com.example.storefeed|2.0|SPARKLE", QDateTime(), false},
    };
    for (const Case &c : cases) {
        const QString bid = QString::fromUtf8(c.bid);
        SCOPED_TRACE(c.bid);
        // The last part of the identifier names the bundle, so com.example.feed becomes feed.app.
        // The offline check after the loop relies on that name.
        const QString path = app(bid.section(QLatin1Char('.'), -1), bid);
        // The folder alone makes the scan treat the application as bought in the App Store; no
        // receipt file is needed. It has to exist before the scan.
        if (c.receipt) QDir().mkpath(path + QStringLiteral("/Contents/_MASReceipt"));
        const ScanResult r = scanOnBackground(path, 0, config);
        ASSERT_TRUE(r.record) << r.error.code;
        const AppInfo &a = *r.record;
        EXPECT_EQ(a.updateInfoSource(), c.source);
        EXPECT_EQ(a.hasUpdate(), c.hasUpdate);
        EXPECT_EQ(a.supportedForUpdating(), c.supported);
        EXPECT_EQ(a.newestVersion()->distinguishableVersion(), QString::fromUtf8(c.newest));
        EXPECT_EQ(a.ignoreLine(), QString::fromUtf8(c.ignoreLine));
        EXPECT_EQ(a.haveNoVersionInformation(), c.noVersionInformation);
        // The marker comes first, then real dates, and what is left is an invalid date, which
        // means unknown.
        if (c.releaseDate == installedDate) {
            EXPECT_EQ(a.newestReleaseDate(), a.installedReleaseDate());
        } else if (c.releaseDate.isValid()) {
            EXPECT_EQ(a.newestReleaseDate().toUTC(), c.releaseDate);
        } else {
            EXPECT_FALSE(a.newestReleaseDate().isValid());
        }
        // Each source leaves its own information object and no other. Source 4 is the exception
        // with two: the cask for the download and the database for the version.
        EXPECT_EQ(bool(a.updateInfoMAS()), c.source == 1);
        EXPECT_EQ(bool(a.updateInfoSparkle()), c.source == 2);
        EXPECT_EQ(bool(a.updateInfoCask()), c.source == 3 || c.source == 4);
        EXPECT_EQ(bool(a.updateInfoDB()), c.source == 4 || c.source == 5);
    }

    // The store knew nothing of "notinstore": the database was asked with store setting 2.
    QStringList storeSettings;
    // Several applications of the table ask the database, so the requests are filtered by the form
    // field "c", which carries the identifier, before "m" is read.
    for (const auto &request : product.requestsFor(QStringLiteral("/receive.cgi")))
        if (TestSupport::ProductServer::formField(request.body, QStringLiteral("c")) == QLatin1String("com.example.notinstore"))
            storeSettings << TestSupport::ProductServer::formField(request.body, QStringLiteral("m"));
    // Comparing the whole list also proves that the database was asked just once for this
    // application.
    EXPECT_EQ(storeSettings, QStringList{QStringLiteral("2")});
    // The appcast's release date is kept by version.
    EXPECT_EQ(QZPersistentCache::sharedCache()->objectForKeyedSubscript(QStringLiteral("RDT|com.example.feed|200|2.0")).toDateTime().toUTC(),
              utcDay(2024, 1, 10));

    // The application is one that was scanned with success above and the local server still runs,
    // so the refusal comes from the online test alone.
    CGIInfoHelper::setOnlineTest([] { return false; });
    EXPECT_EQ(scanOnBackground(apps + QStringLiteral("/feed.app"), 0, config).error.code, kErrorScanOffline);
}

TEST_F(SourceChoice, UnreachableSourcesRefuseWithTheirCodes)
{
    // This feed is delivered without trouble but cannot be read as an appcast. The scan reports
    // that with the same code as a failed connection.
    fixtures.file(QStringLiteral("feeds/broken.xml"), "<html>not a feed</html>");
    fixtures.file(QStringLiteral("lookup/com.example.noversion.json"),
                  json(QJsonObject{{QStringLiteral("resultCount"), 1},
                                   {QStringLiteral("results"), QJsonArray{QJsonObject{{QStringLiteral("bundleId"), QStringLiteral("com.example.noversion")},
                                                                                      {QStringLiteral("kind"), QStringLiteral("mac-software")}}}}}));
    // With the database failing, no row can end in a record from there. The lookup route stays up
    // until the table is done, because the row without a version needs an answer from it.
    product.server().setRouteRule(QStringLiteral("/receive.cgi"), TestSupport::StandInServer::RouteRule::failing());
    // Must exist before the first scan, since the events are counted after the loop.
    TestSupport::ErrorEventRecorder events;
    const auto config = configWith({
        {QStringLiteral("com.example.feedonly"), entry({{"fe", feedURL(QStringLiteral("broken"))}})},
        {QStringLiteral("com.example.feedcask"), entry({{"fe", feedURL(QStringLiteral("broken"))}, {"cn", "missing"}})},
    });
    struct Case {
        const char *bid;
        bool receipt;
        int code;
    };
    // The code is that of the last source tried. "com.example.feedcask" has a broken feed and then
    // a cask with no fixture, so it reports the cask and not the feed.
    const Case cases[] = {
        {"com.example.feedonly", false, kErrorScanFeedConnectionFailed},
        {"com.example.feedcask", false, kErrorScanCaskfileDownloadFailed},   // the appcast fails over to the cask
        {"com.example.dbdown", false, kErrorScanDatabaseConnectionFailed},
        {"com.example.noversion", true, kErrorScanMASNoVersion},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bid);
        const QString bid = QString::fromUtf8(c.bid);
        const QString path = app(bid.section(QLatin1Char('.'), -1), bid);
        if (c.receipt) QDir().mkpath(path + QStringLiteral("/Contents/_MASReceipt"));
        const ScanResult r = scanOnBackground(path, 0, config);
        EXPECT_FALSE(r.record);
        EXPECT_EQ(r.error.code, c.code);
        // This refusal also has to say which application it concerns, through the identifier in
        // its user information.
        if (c.code == kErrorScanMASNoVersion) {
            EXPECT_EQ(r.error.userInfo.value(kUserInfoBundleIdentifier).toString(), bid);
        }
    }
    int noVersionEvents = 0;
    // The other rows may raise events of their own, so just those with this code are counted.
    for (const auto &e : events.events) noVersionEvents += e.code == kErrorScanMASNoVersion ? 1 : 0;
    EXPECT_EQ(noVersionEvents, 2);   // once for the result, once before refusing

    // A lookup that fails altogether refuses with 105.
    product.server().setRouteRule(QStringLiteral("/lookup"), TestSupport::StandInServer::RouteRule::failing());
    const QString store = app(QStringLiteral("Unreachable"), QStringLiteral("com.example.unreachable"));
    QDir().mkpath(store + QStringLiteral("/Contents/_MASReceipt"));
    const ScanResult r = scanOnBackground(store, 0, config);
    EXPECT_EQ(r.error.code, kErrorScanMASConnectionFailed);
    EXPECT_EQ(r.error.userInfo.value(kUserInfoBundleIdentifier).toString(), QStringLiteral("com.example.unreachable"));
}

TEST_F(SourceChoice, AppStoreVersionsAgainstTheInstalledOne)
{
    struct Case {
        const char *name;
        const char *svs, *bv;
        const char *storeVersion;
        const char *minimumOS;
        bool hideMinor;
        quint8 hasUpdate;
        // 2 is a version that needs a newer system, 3 a minor update hidden by the user's setting.
        // Equal and older versions are not dropped; they just give no update.
        int dropReason;        // 0: none
        const char *installedShown;
    };
    // Read as plain version numbers, 1.2.345 and 345 are both higher than 1.2 and would look like
    // updates. They match "short version.build" and the build, so nothing is offered. In the
    // second case the installed version is shown as 1.2 (345), to make the match visible.
    const Case cases[] = {
        {"same version", "1.2", "345", "1.2", "11.0", false, 0, 0, "1.2"},
        {"short version and build as one", "1.2", "345", "1.2.345", "11.0", false, 0, 0, "1.2"},
        {"the build", "1.2", "345", "345", "11.0", false, 0, 0, "1.2 (345)"},
        {"needs a newer macOS", "1.2", "345", "2.0", "15.0", false, 0, 2, "1.2"},
        {"older in the store", "1.2", "345", "1.1", "11.0", false, 0, 0, "1.2"},
        {"newer", "1.2", "345", "1.3", "11.0", false, 1, 0, "1.2"},
        {"newer, minor updates hidden", "1.2", "345", "1.3", "11.0", true, 0, 3, "1.2"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A number per row gives each its own identifier, lookup fixture and bundle, so no row
        // sees the answer of another.
        const QString bid = QStringLiteral("com.example.masv%1").arg(n++);
        fixtures.file(QStringLiteral("lookup/%1.json").arg(bid),
                      storeAnswer(bid, QString::fromUtf8(c.storeVersion), QStringLiteral("2024-02-03T10:00:00Z"), QString::fromUtf8(c.minimumOS)));
        const QString path = bundle(bid.section(QLatin1Char('.'), -1),
                                    {{QStringLiteral("CFBundleIdentifier"), bid},
                                     {QStringLiteral("CFBundleShortVersionString"), QString::fromUtf8(c.svs)},
                                     {QStringLiteral("CFBundleVersion"), QString::fromUtf8(c.bv)}});
        QDir().mkpath(path + QStringLiteral("/Contents/_MASReceipt"));
        // Written on each pass, also as 0, so that the result of a row does not depend on the row
        // before it.
        setDefaultInt(QStringLiteral("HideMinorMASUpdates"), c.hideMinor ? 1 : 0);
        const ScanResult r = scanOnBackground(path, 0, configWith({}));
        ASSERT_TRUE(r.record);
        EXPECT_EQ(r.record->updateInfoSource(), 1);
        EXPECT_EQ(r.record->hasUpdate(), c.hasUpdate);
        const QVariant drop = r.record->updateInfoMAS()->dropReason();
        // An invalid variant means that nothing was dropped and counts as 0. A dropped version
        // still leaves its App Store information and source 1 on the record; what changes is
        // hasUpdate().
        EXPECT_EQ(drop.isValid() ? drop.toInt() : 0, c.dropReason);
        EXPECT_EQ(r.record->installedVersion()->distinguishableVersion(), QString::fromUtf8(c.installedShown));
    }
    // SetUp() clears just the ignore list, so this setting has to be removed here to stay out of
    // later tests.
    removeDefault(QStringLiteral("HideMinorMASUpdates"));
}

// --- The App Store lookup ----------------------------------------------------------------------------

TEST_F(SourceChoice, TheLookupFallsBackFromTheLocaleToNoCountryToTheStoreCountry)
{
    // The store account's country, as the App Store's journal names it.
    const QString journal = Platform::expandTilde(QStringLiteral("~/Library/Application Support/App Store/updatejournal.plist"));
    // The folder may not exist yet, and the file cannot be written without it.
    QDir().mkpath(QFileInfo(journal).absolutePath());
    Platform::plistToFile(QVariantMap{{QStringLiteral("autoInstalledUpdates"),
                                       QVariantList{QVariantMap{{QStringLiteral("url"), QStringLiteral("https://apps.apple.com/fr/app/id1")}}}}},
                          journal, Platform::PlistFormat::XML);
    // Filled by the server's handler and guarded by the mutex below. The loop clears and reads it
    // without the lock, which holds because the asking thread has been joined by then and no
    // lookup is under way.
    QStringList countries;
    QMutex mutex;
    product.server().setHandler([&](const TestSupport::RecordedRequest &request) -> std::optional<TestSupport::StandInServer::Answer> {
        // Returning nothing leaves requests for other paths to the server's usual answers.
        if (request.path != QLatin1String("/lookup")) return std::nullopt;
        const QUrlQuery query(request.query);
        // "-" records a request without a country parameter, so that it can be told from one with
        // an empty value.
        const QString country = query.hasQueryItem(QStringLiteral("country")) ? query.queryItemValue(QStringLiteral("country")) : QStringLiteral("-");
        {
            QMutexLocker lock(&mutex);
            countries << country;
        }
        const QString bid = query.queryItemValue(QStringLiteral("bundleId"), QUrl::FullyDecoded);
        // Just the lower-case "fr" of the journal finds the application. The locale "FR" gets the
        // empty answer like the others, which is why its row goes on to ask without a country.
        if (country == QLatin1String("fr")) return TestSupport::StandInServer::Answer::withBody(storeAnswer(bid, QStringLiteral("3.0")));
        return TestSupport::StandInServer::Answer::withBody(R"({"resultCount":0,"results":[]})");
    });
    struct Case {
        const char *locale;
        QStringList asked;
    };
    // For DE, both DE and the request without a country come back empty, and the journal's fr
    // answers. For US the step without a country is left out. For FR the list ends after two
    // requests and the result is an empty list, which still counts as an answer.
    const Case cases[] = {
        {"DE", {QStringLiteral("DE"), QStringLiteral("-"), QStringLiteral("fr")}},
        {"US", {QStringLiteral("US"), QStringLiteral("fr")}},
        {"FR", {QStringLiteral("FR"), QStringLiteral("-")}},   // the store country is the locale's
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        countries.clear();
        Platform::SystemFacts::setCountryCode(QString::fromUtf8(c.locale));
        std::optional<QVariantList> results;
        // Joined at once, so the list of countries is complete when it is compared.
        std::thread([&] { results = AppScanHelper::getMASUpdateinfo(QStringLiteral("com.example.x"), false, false); }).join();
        ASSERT_TRUE(results);
        EXPECT_EQ(countries, c.asked);
    }

    // The identifier goes out encoded, a blank as "%20"; the entity names Mac software.
    product.server().clearRequests();
    // This form takes the country as text and asks once, without falling back: both answers are
    // empty, yet two calls leave exactly two requests. A null country drops the parameter, and
    // true as the last argument changes the entity to macSoftware.
    std::thread([] { AppScanHelper::getMASUpdateinfo(QStringLiteral("com.example.with blank"), QStringLiteral("de"), false); }).join();
    std::thread([] { AppScanHelper::getMASUpdateinfo(QStringLiteral("com.example.arcade"), QString(), true); }).join();
    const auto requests = product.requestsFor(QStringLiteral("/lookup"));
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].query, QStringLiteral("bundleId=com.example.with%20blank&country=de&entity=desktopSoftware"));
    EXPECT_EQ(requests[1].query, QStringLiteral("bundleId=com.example.arcade&entity=macSoftware"));
    // Type-prefixed software is never looked up.
    std::optional<QVariantList> prefixed = QVariantList{};
    // The variable starts out holding an empty list, so the check below can pass only if the call
    // itself gave back nothing.
    std::thread([&] { prefixed = AppScanHelper::getMASUpdateinfo(QStringLiteral("|pp|com.example.pane"), QString(), false); }).join();
    EXPECT_FALSE(prefixed);
}

// The database's answer read by the keys the product server sends, in its own bytes:
// versions, the get-info text standing for either version when the configuration
// says so, and the record of the newest entry.
TEST_F(SourceChoice, TheDatabaseAnswerIsReadByTheServersKeys)
{
    // The older entry comes first and has more users, 9 against 7, so neither position nor
    // popularity explains the choice of the second. Its file date lies one day before its
    // submission date, which shows in the expected release date which of the two was used.
    const QByteArray answer =
        R"([{"CFBundleGetInfoString":"Tool 1.0","CFBundleShortVersionString":"1.0","CFBundleVersion":"1.0","DuplicateCount":9,)"
        R"("FileDate1":null,"FileDate2":null,"FileDate3":null,"FileDate4":null},)"
        R"({"CFBundleGetInfoString":"Tool 2.5","CFBundleShortVersionString":"2.0","CFBundleVersion":"200","DuplicateCount":7,)"
        R"("FileDate1":"2023-05-06","FileDate2":null,"FileDate3":null,"FileDate4":null,"LSMinimumSystemVersion":"10.13",)"
        R"("NSHumanReadableCopyright":"(c) Example","Path1":"/Applications/Tool Two.app","Path2":null,"Path3":null,)"
        R"("Path4":null,"SubmissionDateMin":"2023-05-07"}])";
    struct Case {
        const char *bid;
        QJsonObject entry;
        const char *svs, *bv;   // of the newest version
    };
    // "gs" puts the get-info text in place of the short version and "gb" in place of the bundle
    // version. The other half stays as the database gives it, so each row changes one value.
    const Case cases[] = {
        {"com.example.dbkeys", {}, "2.0", "200"},
        {"com.example.dbgs", entry({{"gs", 1}}), "Tool 2.5", "200"},
        {"com.example.dbgb", entry({{"gb", 1}}), "2.0", "Tool 2.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bid);
        const QString bid = QString::fromUtf8(c.bid);
        fixtures.file(QStringLiteral("db/%1.json").arg(bid), answer);
        const ScanResult r = scanOnBackground(app(bid.section(QLatin1Char('.'), -1), bid), 0, configWith({{bid, c.entry}}));
        ASSERT_TRUE(r.record) << r.error.code;
        EXPECT_EQ(r.record->hasUpdate(), 1);
        EXPECT_EQ(r.record->newestVersion()->svs(), QString::fromUtf8(c.svs));
        EXPECT_EQ(r.record->newestVersion()->bv(), QString::fromUtf8(c.bv));
        // The name comes from Path1 of the chosen entry, /Applications/Tool Two.app, without its
        // folder and extension. It differs from the installed bundle's name, so the two cannot be
        // mixed up.
        EXPECT_EQ(r.record->newestFilesystemName(), QStringLiteral("Tool Two"));
        EXPECT_EQ(r.record->newestReleaseDate().toUTC(), utcDay(2023, 5, 6));
        const auto db = r.record->updateInfoDB();
        ASSERT_TRUE(db);
        EXPECT_EQ(db->getInfoString(), QStringLiteral("Tool 2.5"));
        EXPECT_EQ(db->minimumSystemVersion(), QStringLiteral("10.13"));
        EXPECT_EQ(db->humanReadableCopyright(), QStringLiteral("(c) Example"));
        // The count of the chosen entry, not the sum of 16 over both.
        EXPECT_EQ(db->duplicateCount().toLongLong(), 7);
    }
}

TEST_F(SourceChoice, TheAppStoreCorrectionTakesTheNewestAcceptableDatabaseEntry)
{
    struct Case {
        const char *name;
        QJsonArray entries;
        QJsonObject entry;
        std::optional<QString> version;   // nothing: the lookup counts as failed
        const char *minimumOS;
    };
    // Build 100 beats build 90, so 1.0 wins although 1.1 is the higher short version. A line
    // "3.0|300" under "mu" rules out that entry, and the next one brings its own minimum system,
    // 12.0. Without a short version the build 512 becomes the version. Entries that name no
    // minimum system leave the store's 10.13 in place.
    const Case cases[] = {
        {"no database answer", QJsonArray{}, {}, std::nullopt, "10.13"},
        {"the bundle version decides first", QJsonArray{dbEntry("1.0", "100", 1), dbEntry("1.1", "90", 1)}, {}, QStringLiteral("1.0"), "10.13"},
        {"a mislabelled newest entry is skipped",
         QJsonArray{dbEntry("3.0", "300", 1, {{QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("13.0")}}),
                    dbEntry("2.0", "200", 1, {{QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("12.0")}})},
         entry({{"mu", QJsonArray{QStringLiteral("3.0|300")}}}), QStringLiteral("2.0"), "12.0"},
        {"only a bundle version", QJsonArray{dbEntry("", "512", 1)}, {}, QStringLiteral("512"), "10.13"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString bid = QStringLiteral("com.example.fix%1").arg(n++);
        fixtures.file(QStringLiteral("db/%1.json").arg(bid), json(c.entries));
        const auto config = configWith({{bid, c.entry}});
        // The correction is called directly and not through a scan, so it gets its configuration
        // from this provider. The lambda holds a copy, because the local object ends with each
        // pass while the provider stays set.
        AppInfoServices::setConfigFileProvider([config] { return config; });
        // No database entry has the version "9.9 (store)", so it would be noticed if it survived
        // the correction.
        QVariantMap storeResult{{QStringLiteral("bundleId"), bid}, {QStringLiteral("version"), QStringLiteral("9.9 (store)")},
                                {QStringLiteral("minimumOsVersion"), QStringLiteral("10.13")}, {QStringLiteral("trackName"), QStringLiteral("T")}};
        std::optional<QVariantList> fixed;
        // Two equal results go in and one has to come out: the corrected answer keeps a single
        // application.
        std::thread([&] { fixed = AppstoreFixupHelper::fixupAppstore(QVariantList{storeResult, storeResult}, bid); }).join();
        ASSERT_EQ(bool(fixed), bool(c.version));
        // A failed lookup has no list to look into, and reading through the empty optional would
        // be undefined.
        if (!c.version) continue;
        ASSERT_EQ(fixed->size(), 1);
        // The version and the minimum system are corrected in place; the name shows that the other
        // keys of the store's result are carried over.
        const QVariantMap first = fixed->first().toMap();
        EXPECT_EQ(first.value(QStringLiteral("version")).toString(), *c.version);
        EXPECT_EQ(first.value(QStringLiteral("minimumOsVersion")).toString(), QString::fromUtf8(c.minimumOS));
        EXPECT_EQ(first.value(QStringLiteral("trackName")).toString(), QStringLiteral("T"));
        // The database was asked with store setting 1.
        EXPECT_EQ(TestSupport::ProductServer::formField(product.requestsFor(QStringLiteral("/receive.cgi")).last().body, QStringLiteral("m")),
                  QStringLiteral("1"));
    }
    // Through the scan: no database version makes the lookup fail.
    fixtures.file(QStringLiteral("lookup/com.example.fix0.json"), storeAnswer(QStringLiteral("com.example.fix0"), QStringLiteral("1.0")));
    // This leans on the table above: its first row wrote an empty database answer for
    // com.example.fix0. If the rows are reordered, the identifier here has to follow. The store
    // itself knows version 1.0, so the failure comes from the correction that "af" switches on.
    const QString path = app(QStringLiteral("Fix0"), QStringLiteral("com.example.fix0"));
    QDir().mkpath(path + QStringLiteral("/Contents/_MASReceipt"));
    EXPECT_EQ(scanOnBackground(path, 0, configWith({{QStringLiteral("com.example.fix0"), entry({{"af", 1}})}})).error.code,
              kErrorScanMASConnectionFailed);
}

// --- Release dates -------------------------------------------------------------------------------------

TEST_F(SourceChoice, ReleaseDatesAreScoredAgainstTheAskedVersion)
{
    TestSupport::LogCapture log;
    fixtures.file(QStringLiteral("dates/com.example.dates.json"),
                  json(QJsonArray{dbEntry("2.1", "211", 4, {{QStringLiteral("FileDate1"), QStringLiteral("2022-01-01")}}),
                                  dbEntry("2.1.3", "210.4", 4, {{QStringLiteral("FileDate1"), QStringLiteral("2023-01-01")}})}));
    // A record made by hand with the two things this test relies on: the identifier for the
    // request and the cache key, and the name for the log line.
    auto record = std::make_shared<AppInfo>();
    record->setBundleIdentifier(QStringLiteral("com.example.dates"));
    record->setFilesystemName(QStringLiteral("Dates"));
    struct Case {
        const char *svs, *bv;
        QDateTime expected;   // invalid: unknown
    };
    const Case cases[] = {
        {"2.1", "210", utcDay(2022, 1, 1)},     // 2.1/211 scores 4 (short version), 2.1.3/210.4 scores 3
        {"2.1.3", "210.4", utcDay(2023, 1, 1)}, // an exact match scores 6
        {"", "210", utcDay(2023, 1, 1)},        // bundle-version prefix "210." scores 2
        {"7.0", "700", QDateTime()},            // nothing matches: unknown, not today
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.svs << "/" << c.bv);
        // Starts invalid, which is also the expected outcome when nothing matches.
        QDateTime date;
        std::thread([&] { date = AppScanHelper::getReleaseDateFromDatabase(*record, ConfigFileEntry(), QString::fromUtf8(c.svs), QString::fromUtf8(c.bv)); }).join();
        EXPECT_EQ(date.isValid() ? date.toUTC() : QDateTime(), c.expected);
        // The key is made of the version that was asked for, bundle version first, and not of the
        // entry that matched. Asking for 2.1 with build 210 is therefore kept under "210|2.1",
        // although the date came from build 211.
        const QVariant cached = QZPersistentCache::sharedCache()->objectForKeyedSubscript(
            QStringLiteral("RDT|com.example.dates|%1|%2").arg(QString::fromUtf8(c.bv), QString::fromUtf8(c.svs)));
        // An unknown date is not stored, so a later call is free to ask the database again.
        EXPECT_EQ(cached.isValid(), c.expected.isValid());
    }
    // The 4 at the end is the score of the first row. A match on the short version alone is used,
    // but noted in the log.
    EXPECT_TRUE(log.contains(QStringLiteral("Info: we had to fall back to a low score match for the update-date Dates 4")));

    // A cached date is answered without asking again.
    const int asked = int(product.requestsFor(QStringLiteral("/receive_date.cgi")).size());
    // The same pair as in the first row, whose date is in the cache by now. The returned date is
    // not looked at; the unchanged number of requests is the proof.
    std::thread([&] { AppScanHelper::getReleaseDateFromDatabase(*record, ConfigFileEntry(), QStringLiteral("2.1"), QStringLiteral("210")); }).join();
    EXPECT_EQ(product.requestsFor(QStringLiteral("/receive_date.cgi")).size(), asked);
}

// Needs no server and no fixture, since the function works on the entry it is given.
TEST(ReleaseDateOfAnEntry, TheFileDateUnlessTheSubmissionDateIsTheBetterGuess)
{
    struct Case {
        const char *name;
        QStringList fileDates;
        const char *submission;
        qint32 users;
        bool unreliable;
        QDate expected;
    };
    // In the first row 2020-02-02 appears twice and wins over 2020-01-01. Dates before 2001-04-02
    // count as placeholders and give way to the submission date, while that day itself is
    // accepted. A later submission date wins from 501 users on, an earlier one does not. With
    // unreliable file dates the submission date is taken even for one user.
    const Case cases[] = {
        {"most frequent file date", {QStringLiteral("2020-01-01"), QStringLiteral("2020-02-02"), QStringLiteral("2020-02-02")}, "2021-01-01", 10, false, QDate(2020, 2, 2)},
        {"a placeholder file date", {QStringLiteral("1999-12-31")}, "2020-05-05", 10, false, QDate(2020, 5, 5)},
        {"the day the placeholders end", {QStringLiteral("2001-04-02")}, "2020-05-05", 10, false, QDate(2001, 4, 2)},
        {"501 users, later submission", {QStringLiteral("2020-01-01")}, "2020-03-03", 501, false, QDate(2020, 3, 3)},
        {"500 users, later submission", {QStringLiteral("2020-01-01")}, "2020-03-03", 500, false, QDate(2020, 1, 1)},
        {"501 users, earlier submission", {QStringLiteral("2020-01-01")}, "2019-03-03", 501, false, QDate(2020, 1, 1)},
        {"unreliable file dates", {QStringLiteral("2020-01-01")}, "2019-03-03", 1, true, QDate(2019, 3, 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap e{{QStringLiteral("SubmissionDateMin"), QString::fromUtf8(c.submission)}};
        // Slots without a date hold a null variant rather than being left out, in the same shape
        // as the server's answer.
        for (int i = 0; i < 4; ++i)
            e.insert(QStringLiteral("FileDate%1").arg(i + 1), i < c.fileDates.size() ? QVariant(c.fileDates.at(i)) : QVariant::fromValue(nullptr));
        EXPECT_EQ(AppScanHelper::releaseDateOfDatabaseEntry(e, c.users, c.unreliable).date(), c.expected);
    }
}

// --- The database's rules ----------------------------------------------------------------------------------

TEST_F(SourceChoice, DatabaseEntriesNeedEnoughUsersAndTheirStagingDays)
{
    // The age of a submission is measured from this moment, so the clock is held: 2024-06-09 is
    // one day old and 2024-06-01 nine days.
    Platform::Clock::setNow(QDateTime(QDate(2024, 6, 10), QTime(12, 0), QTimeZone::utc()));
    // Going down from the newest: 3.0 has 5 users where 20 are needed, 2.5 has enough with 100 but
    // is one day old where two are needed, and 2.0 passes both with 150 users and nine days. The
    // 200 users of the installed 1.0 are the base for the percentage.
    fixtures.file(QStringLiteral("db/com.example.rules.json"),
                  json(QJsonArray{dbEntry("1.0", "100", 200),
                                  dbEntry("3.0", "300", 5, {{QStringLiteral("SubmissionDateMin"), QStringLiteral("2024-01-01")}}),    // too few users
                                  dbEntry("2.5", "250", 100, {{QStringLiteral("SubmissionDateMin"), QStringLiteral("2024-06-09")}}),  // too fresh
                                  dbEntry("2.0", "200", 150, {{QStringLiteral("SubmissionDateMin"), QStringLiteral("2024-06-01")}})}));
    const QString path = app(QStringLiteral("Rules"), QStringLiteral("com.example.rules"));
    // 10 % of the 200 users: at least 20; staged over 3 days: at least 2 days old.
    const ScanResult r = scanOnBackground(path, 0, configWith({{QStringLiteral("com.example.rules"), entry({{"mp", 10}, {"st", 3}})}}));
    // The clock is released before the first assertion, because a failing ASSERT leaves the
    // function and would leave the time frozen for later tests.
    Platform::Clock::setNow(QDateTime());
    ASSERT_TRUE(r.record);
    EXPECT_EQ(r.record->newestVersion()->distinguishableVersion(), QStringLiteral("2.0"));
    EXPECT_EQ(r.record->hasUpdate(), 1);
}

TEST_F(SourceChoice, AppcastVersionsAgainstTheInstalledOne)
{
    TestSupport::LogCapture log;
    struct Case {
        const char *name;
        const char *svs, *bv;          // installed
        const char *feedBV, *feedSVS;  // the feed's newest item (feedSVS nullptr: none)
        QJsonObject extra;             // more of the entry
        quint8 hasUpdate;
        const char *installedShown;
        const char *newestShown;
        const char *ignoreLine;        // nullptr: none
    };
    // The build is shown just where the short versions are equal and cannot tell the two apart, as
    // in 1.0 (100) and 1.0 (101). With "or" even the same version is offered, and the ignore line
    // carries the other identifier. With "fi" build 900 against 100 does not count, and 1.5 is
    // older than 2.0.
    const Case cases[] = {
        {"same version", "1.0", "100", "100", "1.0", {}, 0, "1.0", "1.0", nullptr},
        {"newer build of the same short version", "1.0", "100", "101", "1.0", {}, 1, "1.0 (100)", "1.0 (101)", "com.example.ac1|1.0 (101)|SPARKLE"},
        {"newer", "1.0", "100", "200", "2.0", {}, 1, "1.0", "2.0", "com.example.ac2|2.0|SPARKLE"},
        {"no short version in the feed", "1.0", "100", "200", nullptr, {}, 1, "1.0", "200", "com.example.ac3|200|SPARKLE"},
        {"redirected: the same version is offered", "1.0", "100", "100", "1.0", entry({{"or", "com.example.elsewhere"}}), 1, "1.0 (100)", "1.0 (100)", "com.example.elsewhere|1.0 (100)|SPARKLE"},
        {"builds ignored, short version older", "2.0", "100", "900", "1.5", entry({{"fi", 1}}), 0, "2.0", "1.5", nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The ignore lines in the table contain this number, so a row put in or moved shifts the
        // identifiers of those after it. The count goes up in the next line, which gives the feed
        // the same number as the identifier.
        const QString bid = QStringLiteral("com.example.ac%1").arg(n);
        const QString feedName = QStringLiteral("ac%1").arg(n++);
        fixtures.file(QStringLiteral("feeds/%1.xml").arg(feedName),
                      appcastWithRelease(QString::fromUtf8(c.feedBV), c.feedSVS ? QString::fromUtf8(c.feedSVS) : QString()));
        const QString path = bundle(feedName, {{QStringLiteral("CFBundleIdentifier"), bid},
                                               {QStringLiteral("CFBundleShortVersionString"), QString::fromUtf8(c.svs)},
                                               {QStringLiteral("CFBundleVersion"), QString::fromUtf8(c.bv)}});
        // The row is const, so the entry is copied before the feed's address is added.
        QJsonObject feedEntry = c.extra;
        feedEntry.insert(QStringLiteral("fe"), feedURL(feedName));
        QJsonObject entries{{bid, feedEntry}};
        // A redirection's entry is the one that names the appcast.
        if (c.extra.contains(QStringLiteral("or"))) entries.insert(QStringLiteral("com.example.elsewhere"), QJsonObject{{QStringLiteral("fe"), feedURL(feedName)}});
        const ScanResult r = scanOnBackground(path, 0, configWith(entries));
        ASSERT_TRUE(r.record) << r.error.code;
        EXPECT_EQ(r.record->updateInfoSource(), 2);
        EXPECT_EQ(r.record->hasUpdate(), c.hasUpdate);
        EXPECT_EQ(r.record->installedVersion()->distinguishableVersion(), QString::fromUtf8(c.installedShown));
        EXPECT_EQ(r.record->newestVersion()->distinguishableVersion(), QString::fromUtf8(c.newestShown));
        // Rows without an update expect an empty ignore line; a null string compares equal to an
        // empty one.
        EXPECT_EQ(r.record->ignoreLine(), c.ignoreLine ? QString::fromUtf8(c.ignoreLine) : QString());
    }
}

TEST_F(SourceChoice, ACaskThatLinksToTheLatestDownloadStillOffersItsVersion)
{
    TestSupport::LogCapture log;
    // The link has no version placeholder, so it leads to whatever is current at the time of the
    // download. The version still comes from v_sv and v_bv.
    fixtures.file(QStringLiteral("files/casks_manual/latest.rb"), R"({"v_sv":"3.0","v_bv":"300","link":"https://example.com/latest.dmg","file":"Latest.app"})");
    const QString path = app(QStringLiteral("Latest"), QStringLiteral("com.example.latest"));
    const ScanResult r = scanOnBackground(path, 0, configWith({{QStringLiteral("com.example.latest"), entry({{"cn", "latest"}})}}));
    ASSERT_TRUE(r.record);
    EXPECT_EQ(r.record->updateInfoSource(), 3);
    EXPECT_EQ(r.record->hasUpdate(), 1);
    // Taken from the "file" stanza, Latest.app, without its extension.
    EXPECT_EQ(r.record->newestFilesystemName(), QStringLiteral("Latest"));
    EXPECT_EQ(r.record->updateInfoCask()->recoveredShortVersionString(), QStringLiteral("3.0"));
    // The fixed link leads to a warning and not to a refusal; the update is offered all the same.
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: we got our version info from CASK, but it links to the latest info")));
    // No "date" stanza and nothing in the database: the release date is unknown.
    EXPECT_FALSE(r.record->newestReleaseDate().isValid());
}

TEST_F(SourceChoice, TheUsersOwnReportAloneMeansNoVersionInformation)
{
    // The two answers differ in the user count alone. One user can be this user's own report and
    // says nothing about other versions; with two, somebody else has the same version.
    fixtures.file(QStringLiteral("db/com.example.lonely.json"), json(QJsonArray{dbEntry("1.0", "1.0", 1)}));
    fixtures.file(QStringLiteral("db/com.example.crowded.json"), json(QJsonArray{dbEntry("1.0", "1.0", 2)}));
    const ScanResult lonely = scanOnBackground(app(QStringLiteral("Lonely"), QStringLiteral("com.example.lonely")), 0, configWith({}));
    const ScanResult crowded = scanOnBackground(app(QStringLiteral("Crowded"), QStringLiteral("com.example.crowded")), 0, configWith({}));
    // Both are checked together, since the lines below read through both records.
    ASSERT_TRUE(lonely.record && crowded.record);
    EXPECT_TRUE(lonely.record->haveNoVersionInformation());
    // The database did answer, but a lone report does not count as a source.
    EXPECT_EQ(lonely.record->updateInfoSource(), 0);
    EXPECT_FALSE(crowded.record->haveNoVersionInformation());
    EXPECT_EQ(crowded.record->updateInfoSource(), 5);
    // Here 0 means known to be current, unlike the lonely case, where nothing is known.
    EXPECT_EQ(crowded.record->hasUpdate(), 0);
}
