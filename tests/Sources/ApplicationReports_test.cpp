/*
 * Runs the helper that reports applications, icons, update feeds and the User-Agent against a
 * local server double, and checks what arrives there. A typical test writes a bundle to disk,
 * builds a record for it, calls the helper, waits for the background work and then reads the
 * recorded requests, the stored marker and the raised events. Markers live in the shared
 * persistent cache or in the defaults and decide whether a later call sends again, so tests work
 * with their own bundle identifiers or remove a marker first. Requests may only be counted after
 * the wait, because the helper sends in the background. The value and icon list tests call the
 * conversion functions directly and need no server.
 */
#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "DataModel/VersionNumber.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/SmallHelpers.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Dispatch.h"
#include "Platform/HttpTransfer.h"
#include "Platform/Paths.h"
#include "Platform/SystemFacts.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/ServiceSettings.h"
#include "tests/Sources/SourcesTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/Recorders.h"
#include "tools/ConfigFileWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace marlo;

using SourcesTest::FixtureFolder;
using SourcesTest::ServicesScope;
using TestSupport::ProductServer;
using TestSupport::StandInServer;

namespace {

// Placed inside an executable by the appcast test, which then expects the same text at the end of
// the second reported address.
const QByteArray kSecret = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// The default hour is noon, so dates made with it differ by whole days and keep the same calendar
// day when written as yyyy-MM-dd.
QDateTime utc(int y, int m, int d, int h = 12) { return QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone::utc()); }

// The default versions reappear in the marker keys: the key ends in the bundle version followed
// directly by the short version, so 200 and 2.0 give the ending "2002.0".
InfoDictionary baseInfo(const QString &bid, const QString &svs = QStringLiteral("2.0"), const QString &bv = QStringLiteral("200"))
{
    return {{QStringLiteral("CFBundleIdentifier"), bid},
            {QStringLiteral("CFBundleShortVersionString"), svs},
            {QStringLiteral("CFBundleVersion"), bv},
            {QStringLiteral("CFBundleExecutable"), QStringLiteral("Main")},
            {QStringLiteral("CFBundleName"), QStringLiteral("Report")}};
}

// An application bundle at the Mac location (mapped below the test root) with its
// Info.plist, an icon and optional extra files.
QString makeApp(const QString &macLocation, const InfoDictionary &info, const QMap<QString, QByteArray> &files = {},
                const QByteArray &executable = BundleFixtures::thinX86_64())
{
    // The mapped path is also the return value, so callers must hand that one to the helper and
    // not the Mac location they passed in.
    const QString path = Platform::macPath(macLocation);
    BundleFixtures::BundleSpec spec;
    spec.path = path;
    spec.info = info;
    // Only the copy in the bundle specification gets the icon key. The dictionary a test passes to
    // the helper stays as the test built it, so the Info.plist on disk holds one key more.
    spec.info.insert(QStringLiteral("CFBundleIconFile"), QStringLiteral("AppIcon"));
    spec.executable = executable;
    EXPECT_TRUE(BundleFixtures::writeBundle(spec));
    TestSupport::writeFile(path + QStringLiteral("/Contents/Resources/AppIcon.icns"), BundleFixtures::icnsWithPNGs({{"ic07", 128}}));
    // Keys are paths relative to the bundle folder. The parent folders are made first because some
    // files lie deep, such as Contents/Frameworks/AppCenter.framework/Versions/A/AppCenter.
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QString full = path + QLatin1Char('/') + it.key();
        QDir().mkpath(QFileInfo(full).path());
        TestSupport::writeFile(full, it.value());
    }
    return path;
}

// Builds the record from the same dictionary as the bundle, so that identifier and versions agree
// between the two. The name is the folder name without its last suffix: "Report.app" becomes
// "Report". No release date or signing data is set here; tests that need them add them afterwards.
std::shared_ptr<AppInfo> recordFor(const QString &path, const InfoDictionary &info)
{
    auto app = std::make_shared<AppInfo>();
    app->setURL(QUrl::fromLocalFile(path));
    app->setBundleIdentifier(info.value(QStringLiteral("CFBundleIdentifier")).toString());
    app->setFilesystemName(QFileInfo(path).completeBaseName());
    const QString svs = info.value(QStringLiteral("CFBundleShortVersionString")).toString();
    const QString bv = info.value(QStringLiteral("CFBundleVersion")).toString();
    app->setInstalledVersion(VersionNumber::newWithSVS(svs, bv, svs));
    return app;
}

// Puts a value where the helper looks for the result of an earlier inspection. This lets a test
// choose signature, signing date or architectures freely, although the bundle on disk is a small
// made-up one.
void setCached(const AppInfo &app, AppInfo::CacheKey key, const QVariant &value)
{
    QZPersistentCache::sharedCache()->setObjectForKeyedSubscript(value, app.cacheKey(key));
}

// An invalid QVariant means that no marker was stored. The tests tell three states apart: invalid
// for undecided, 1 for settled by a report, 2 for withheld without one.
QVariant marker(const QString &key) { return QZPersistentCache::sharedCache()->objectForKeyedSubscript(key); }

// Keeps the order in which the fields stand in the body, so a comparison with a list checks the
// order as well as the names.
QStringList fieldNames(const QByteArray &body)
{
    QStringList names;
    for (const auto &field : ProductServer::formFields(body)) names << field.first;
    return names;
}

// A report value arrives percent-encoded once more than the form needs.
QString reportText(const QByteArray &body, const QString &name)
{
    // Takes off the second layer of encoding. Percent-encoded text is plain ASCII, so the
    // conversion to Latin-1 loses nothing, and characters outside ASCII come back from their UTF-8
    // bytes.
    return QUrl::fromPercentEncoding(ProductServer::formField(body, name).toLatin1());
}

// Reports allowed and online; the backend and website are the product server's double.
class Reports : public testing::Test {
protected:
    // Must stay declared before the server, which is constructed with this folder's path. Members
    // are built in the order of declaration and destroyed in reverse, so the folder also outlives
    // the server that uses it.
    FixtureFolder fixtures;
    ProductServer product{fixtures.path};
    // Held by pointer because it needs the server's address, which is asked for only after the
    // server has started in SetUp.
    std::unique_ptr<ServicesScope> services;
    SourcesTest::ErrorEventScope eventScope;
    TestSupport::ErrorEventRecorder recorder;
    // Shared with the presenter registry, so that a test can still read and clear the recorded
    // alerts after the presenter has been installed.
    std::shared_ptr<Platform::ScriptedAlertPresenter> alerts = std::make_shared<Platform::ScriptedAlertPresenter>();

    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body, so no report is sent without a
        // running server. TearDown still runs.
        ASSERT_TRUE(product.start());
        services = std::make_unique<ServicesScope>(product.baseURLText());
        eventScope.online = true;
        Platform::AlertPresenter::setCurrent(alerts);
    }
    void TearDown() override
    {
        // Comes first: background work left over from the test would otherwise run while its
        // services are being reset.
        settle();
        AppInfoServices::reset();
        // The users' folder and the icon list file are set through static functions, so a value
        // chosen by one test would carry over into the next.
        Platform::SystemFacts::setUsersFolder(QString());
        CGIInfoHelper::setIconListFile(QString());
    }
    // Needed between a call to the helper and a check of its effects. It matters most where a test
    // expects that nothing was sent, since an early look would find nothing in either case.
    static void settle() { Platform::waitForBackgroundIdle(); }
    QList<TestSupport::RecordedRequest> posts(const QString &path) const { return product.requestsFor(path); }
    // Copies the codes while holding the recorder's mutex, because events can arrive from
    // background threads. A caller must not hold that mutex already.
    QList<int> eventCodes()
    {
        QMutexLocker lock(&recorder.mutex);
        QList<int> codes;
        for (const auto &e : recorder.events) codes << e.code;
        return codes;
    }
};

} // namespace

// --- Values ----------------------------------------------------------------------------------

TEST(ReportValues, InstallPath)
{
    // 14 characters of folder plus 230 letters make 244. With the 9 characters of "/Long.app" the
    // path has 253, which is over the limit of 250, so only "Long.app" is expected. The last case
    // cuts the folder to 241 characters and so lands on exactly 250.
    const QString longFolder = QStringLiteral("/Volumes/Data/") + QString(230, QLatin1Char('f'));
    struct Case {
        QString path;
        QString sent;
    };
    // The first cases show the shortening: a path below /Applications loses that prefix, and one
    // in the home folder starts with "~". The semicolon in "Qu;ux.app" is dropped from the sent
    // text.
    const Case cases[] = {
        {Platform::macPath(QStringLiteral("/Applications/Foo.app")), QStringLiteral("Foo.app")},
        {Platform::macPath(QStringLiteral("/Applications/Utilities/Bar.app")), QStringLiteral("Utilities/Bar.app")},
        {Platform::homeDirectory() + QStringLiteral("/Applications/Baz.app"), QStringLiteral("~/Applications/Baz.app")},
        {QStringLiteral("/Volumes/Data/Qu;ux.app"), QStringLiteral("/Volumes/Data/Quux.app")},
        // 251 characters or more: only the last component.
        {longFolder + QStringLiteral("/Long.app"), QStringLiteral("Long.app")},
        // 250 characters: sent whole.
        {longFolder.left(250 - 9) + QStringLiteral("/Long.app"), longFolder.left(250 - 9) + QStringLiteral("/Long.app")},
    };
    for (const Case &c : cases) EXPECT_EQ(CGIInfoHelper::installPathForSendingToDB(c.path), c.sent) << c.path.toStdString();
}

// A signing date from 4 days before to 2 days after the release keeps the code part; the rows on
// both sides of each boundary pin this down. The 2006 row is 19 days apart and the future release
// lies far from its signing date, yet both are kept, so those release dates switch the rule off.
// The last row is blanked although both dates are equal: the authority alone decides there.
TEST(ReportValues, CodePartIsBlankedByAuthorityAndDates)
{
    const QDateTime release = utc(2024, 3, 10);
    struct Case {
        const char *name;
        QString authority;
        QDateTime signing;
        QDateTime release;
        bool blanked;
    };
    const QString developer = QStringLiteral("Developer ID Application: Example (AB12CD34EF)");
    const Case cases[] = {
        {"signed 1 day after release", developer, release.addDays(1), release, false},
        {"signed 2 days after (boundary)", developer, release.addDays(2), release, false},
        {"signed 3 days after", developer, release.addDays(3), release, true},
        {"signed 4 days before (boundary)", developer, release.addDays(-4), release, false},
        {"signed 5 days before", developer, release.addDays(-5), release, true},
        {"released before 2007", developer, utc(2006, 1, 20), utc(2006, 1, 1), false},
        {"released in the future", developer, utc(2024, 1, 1), Platform::Clock::now().addDays(3), false},
        {"no signing date", developer, QDateTime(), release, false},
        {"an authority of altered copies", QStringLiteral("self-signed"), release, release, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CGIInfoHelper::shouldRemoveCodePartOfSubmission(c.authority, c.signing, c.release), c.blanked) << c.name;
}

// The marks "-", ".", "_" and "~" are encoded too, although ordinary percent-encoding leaves them
// alone. The accented letter becomes two groups, C3 and A9, one for each of its UTF-8 bytes.
TEST(ReportValues, EncodedValueKeepsLettersAndDigitsOnly)
{
    EXPECT_EQ(CGIInfoHelper::encodedReportValue(QStringLiteral("a-b.c_d~e f/\u00e9")), QStringLiteral("a%2Db%2Ec%5Fd%7Ee%20f%2F%C3%A9"));
}

// --- The application report --------------------------------------------------------------------

TEST_F(Reports, ApplicationReportFieldsAndOncePerBuild)
{
    InfoDictionary info = baseInfo(QStringLiteral("com.example.report"));
    info.insert(QStringLiteral("CFBundleGetInfoString"), QStringLiteral("Get;info&"));
    info.insert(QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("\u00a9 2024 Example\nLtd"));
    info.insert(QStringLiteral("CFBundleDisplayName"), QStringLiteral("Report App"));
    info.insert(QStringLiteral("LSApplicationCategoryType"), QStringLiteral("public.app-category.games"));
    // Present as a rival for field w. Because the category has the "public.app-category." form, it
    // is sent there and this text is not.
    info.insert(QStringLiteral("CFBundleLongVersionString"), QStringLiteral("2.0 long"));
    info.insert(kXQDidFixupVersionKey, true);
    const QString path = makeApp(QStringLiteral("/Applications/Report.app"), info);
    const auto app = recordFor(path, info);
    app->setInstalledReleaseDate(utc(2024, 3, 1));
    const QString signature = QStringLiteral("Developer ID Application: Example (AB12CD34EF)");
    // These cached values come back as fields r, q and k. The signing date is one day after the
    // release date set above, inside the allowed window, so the code part is not blanked.
    setCached(*app, AppInfo::CacheKey::CodesignSignature, signature);
    setCached(*app, AppInfo::CacheKey::CodesignDate, utc(2024, 3, 2));
    setCached(*app, AppInfo::CacheKey::ExecutableArchitectures, qint64(17));
    setCached(*app, AppInfo::CacheKey::MinimumOS, QStringLiteral("11.0"));
    // The entry's "12.0" must win over the cached minimum of "11.0" and is expected in field e.
    const auto config = std::make_shared<ConfigFile>(
        QJsonDocument::fromJson(R"({"bundleIDMapping": {"com.example.report": {"mo": "12.0"}}})").object());
    // The answer ends in a line feed on purpose: it must still be recognised as "insert".
    product.server().setResponse(QStringLiteral("/submit2.cgi"), StandInServer::Answer::withBody("insert\n"));

    // The first flag arrives as field m, here "0". The second one forces a report past the marker,
    // which the last call of this test uses.
    CGIInfoHelper::sendInfoForApp(path, info, false, false, config->entryForBundleIdentifier(QStringLiteral("com.example.report")), app);
    settle();
    ASSERT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), 1);
    const QByteArray body = posts(QStringLiteral("/submit2.cgi")).first().body;
    // Fixes the full list of 23 fields and their order, which is not alphabetical: y, u and m
    // stand before k. A field added, dropped or moved in the helper fails here.
    EXPECT_EQ(fieldNames(body), QStringList({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "y", "u", "m", "k", "n", "o", "p",
                                             "q", "r", "s", "t", "v", "w"}));
    // Covers the fields with a predictable value. The remaining two, i and j, are checked below by
    // form only: 40 lower-case hexadecimal digits, and a number from 0 to 2999.
    const QMap<QString, QString> expected{
        {"a", "com.example.report"}, {"b", "Getinfo"}, {"c", "2.0"}, {"d", "200"}, {"e", "12.0"},
        {"f", QStringLiteral("\u00a9 2024 Example Ltd")}, {"g", "Report.app"}, {"h", "2024-03-01"},
        {"y", QString::number(xq->appBuildNumber())}, {"u", CGIInfoHelper::uniqueIdentifierForDB()}, {"m", "0"}, {"k", "17"},
        {"n", "0"}, {"o", "1"}, {"p", "2"}, {"q", "2024-03-02"}, {"r", signature}, {"s", "Report"}, {"t", "Main"},
        {"v", "Report App"}, {"w", "public.app-category.games"}};
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        EXPECT_EQ(ProductServer::formField(body, it.key()), it.value()) << it.key().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(ProductServer::formField(body, "i")).hasMatch());
    const int check = ProductServer::formField(body, "j").toInt();
    EXPECT_TRUE(check >= 0 && check < 3000);
    // The minimum macOS of the record is lower than the configured one: no failed check.
    EXPECT_TRUE(recorder.texts.isEmpty());

    // Settled by "insert": never again for this build, even after a restart (the
    // marker lives in the persistent cache); a forced report goes out again.
    EXPECT_EQ(marker(QStringLiteral("AIT_com.example.report2002.0")), QVariant(1));
    // The same build again, not forced: the count must stay at one. Settling first matters, since
    // a wrongly sent second report could otherwise arrive after the check.
    CGIInfoHelper::sendInfoForApp(path, info, false, false, ConfigFileEntry(), app);
    settle();
    EXPECT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), 1);
    CGIInfoHelper::sendInfoForApp(path, info, false, true, ConfigFileEntry(), app);
    settle();
    EXPECT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), 2);
}

TEST_F(Reports, ApplicationReportCategoryFallsBackToLongVersion)
{
    // "Games" does not have the "public.app-category." form, so field w takes the long version
    // text instead, with its space and brackets intact after decoding.
    InfoDictionary info = baseInfo(QStringLiteral("com.example.category"));
    info.insert(QStringLiteral("LSApplicationCategoryType"), QStringLiteral("Games"));
    info.insert(QStringLiteral("CFBundleLongVersionString"), QStringLiteral("2.0 (long)"));
    info.insert(kXQAppTypeKey, 5);
    const QString path = makeApp(QStringLiteral("/Applications/Category.app"), info);
    // No record is passed, so nothing can come from the cache: the release date is read from the
    // executable's file, and the signing date in field q stays empty.
    CGIInfoHelper::sendInfoForApp(path, info, true, false, ConfigFileEntry(), nullptr);
    settle();
    ASSERT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), 1);
    const QByteArray body = posts(QStringLiteral("/submit2.cgi")).first().body;
    EXPECT_EQ(ProductServer::formField(body, "w"), QStringLiteral("2.0 (long)"));
    EXPECT_EQ(ProductServer::formField(body, "o"), QStringLiteral("5"));
    EXPECT_EQ(ProductServer::formField(body, "m"), QStringLiteral("1"));
    // Without a record the executable's date is the release date.
    EXPECT_FALSE(ProductServer::formField(body, "h").isEmpty());
    EXPECT_EQ(ProductServer::formField(body, "q"), QString(""));
}

// Takes the date rule through a whole report. Signed 3 days after the release is past the limit of
// 2, so the signing date and the authority go out empty together; signed 1 day after, both are
// sent.
TEST_F(Reports, ApplicationReportBlanksTheCodePartByTheDateRule)
{
    struct Case {
        const char *bid;
        int signedDaysAfterRelease;
        bool blanked;
    };
    const Case cases[] = {{"com.example.signed-late", 3, true}, {"com.example.signed-soon", 1, false}};
    for (const Case &c : cases) {
        const InfoDictionary info = baseInfo(QString::fromLatin1(c.bid));
        const QString path = makeApp(QStringLiteral("/Applications/") + QString::fromLatin1(c.bid) + QStringLiteral(".app"), info);
        const auto app = recordFor(path, info);
        app->setInstalledReleaseDate(utc(2024, 5, 1));
        setCached(*app, AppInfo::CacheKey::CodesignSignature, QStringLiteral("Developer ID Application: Example (AB12CD34EF)"));
        setCached(*app, AppInfo::CacheKey::CodesignDate, utc(2024, 5, 1).addDays(c.signedDaysAfterRelease));
        // Forgets the request of the round before, so that each application can be expected to
        // give exactly one.
        product.server().clearRequests();
        CGIInfoHelper::sendInfoForApp(path, info, false, false, ConfigFileEntry(), app);
        settle();
        ASSERT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), 1) << c.bid;
        const QByteArray body = posts(QStringLiteral("/submit2.cgi")).first().body;
        EXPECT_EQ(ProductServer::formField(body, "q").isEmpty(), c.blanked) << c.bid;
        EXPECT_EQ(ProductServer::formField(body, "r").isEmpty(), c.blanked) << c.bid;
        // The fields are sent, empty or not.
        EXPECT_TRUE(body.contains("&q=")) << c.bid;
    }
}

// The answer's text decides what is stored. Answers that settle the matter leave marker 1, also
// with spaces around them as in " update ". Known refusals and server troubles leave no marker, so
// a later scan can report again. An unknown text leaves none either, but raises event 115. With
// status 503 the text "busy" raises no event.
TEST_F(Reports, ApplicationReportAnswersDecideTheMarker)
{
    struct Case {
        const char *bid;
        QByteArray answer;
        int status;
        QVariant marker;
        bool event115;
    };
    const Case cases[] = {
        {"com.example.answer-update", " update ", 200, QVariant(1), false},
        {"com.example.answer-upgrade", "upgrade", 200, QVariant(1), false},
        {"com.example.answer-blocked", "ERROR: blockuser error", 200, QVariant(1), false},
        {"com.example.answer-version", "version error", 200, QVariant(), false},
        {"com.example.answer-platinum", "platinum rejection", 200, QVariant(), false},
        {"com.example.answer-gateway", "502 Bad Gateway", 200, QVariant(), false},
        {"com.example.answer-mysql", "pymysql.err.OperationalError (2006)", 200, QVariant(), false},
        {"com.example.answer-odd", "something odd", 200, QVariant(), true},
        {"com.example.answer-none", "busy", 503, QVariant(), false},
    };
    for (const Case &c : cases) {
        const QString bid = QString::fromLatin1(c.bid);
        const InfoDictionary info = baseInfo(bid);
        const QString path = makeApp(QStringLiteral("/Applications/") + bid + QStringLiteral(".app"), info);
        product.server().setResponse(QStringLiteral("/submit2.cgi"), StandInServer::Answer::withBody(c.answer, c.status));
        {
            // The inner block releases the mutex before the helper is called. Holding it longer
            // would block a background thread that wants to record an event.
            QMutexLocker lock(&recorder.mutex);
            recorder.events.clear();
        }
        CGIInfoHelper::sendInfoForApp(path, info, false, false, ConfigFileEntry(), nullptr);
        settle();
        EXPECT_EQ(marker(QStringLiteral("AIT_") + bid + QStringLiteral("2002.0")), c.marker) << c.bid;
        EXPECT_EQ(eventCodes(), c.event115 ? QList<int>{115} : QList<int>{}) << c.bid;
        // The event must carry enough to look into the odd answer: the marker key, the answer
        // itself, the path as sent and the whole Info.plist in Base64. The path is just the bundle
        // name, since the application lies directly in /Applications.
        if (c.event115) {
            QMutexLocker lock(&recorder.mutex);
            const QVariantMap details = recorder.events.first().info;
            EXPECT_EQ(details.value("AppIdentifierToken"), QStringLiteral("AIT_") + bid + QStringLiteral("2002.0"));
            EXPECT_EQ(details.value("resultString"), QStringLiteral("something odd"));
            EXPECT_EQ(details.value("appPathForSendingToDB"), bid + QStringLiteral(".app"));
            EXPECT_EQ(dataFromBase64String(details.value("plistContents").toString()),
                      TestSupport::readFile(path + QStringLiteral("/Contents/Info.plist")));
        }
    }
}

TEST_F(Reports, ApplicationReportExclusionRules)
{
    TestSupport::FailedCheckRecorder checks;
    struct Case {
        const char *bid;
        QString signature;
        QString copyright;
        QString executable;
        QVariant marker;
        bool failedCheck;
    };
    const QString plain = QStringLiteral("Developer ID Application: Example (AB12CD34EF)");
    const Case cases[] = {
        {"com.example.fake", plain, QString(), QStringLiteral("fake_executable"), QVariant(), false},
        {"com.example.testflight", QStringLiteral("TestFlight Beta Distribution"), QString(), QStringLiteral("Main"), QVariant(2), false},
        {"com.example.borrowed-team", QStringLiteral("Developer ID Application: Someone (Q7XK2M9PLA)"), QString(),
         QStringLiteral("Main"), QVariant(2), false},
        {"com.ombrisk.own", QStringLiteral("Developer ID Application: Ombrisk (Q7XK2M9PLA)"), QString(), QStringLiteral("Main"),
         QVariant(1), false},
        {"com.example.borrowed-name", plain, QStringLiteral("Copyright Tamsin Okoro"), QStringLiteral("Main"), QVariant(2), false},
        {"net.okoro.tool", plain, QStringLiteral("Copyright Tamsin Okoro"), QStringLiteral("Main"), QVariant(1), false},
        {"com.example.phone", QStringLiteral("Apple iPhone OS Application Signing"), QString(), QStringLiteral("Main"), QVariant(2), true},
        {"|io|com.example.wrapped", QStringLiteral("Apple iPhone OS Application Signing"), QString(), QStringLiteral("Main"),
         QVariant(1), false},
    };
    product.server().setResponse(QStringLiteral("/submit2.cgi"), StandInServer::Answer::withBody("insert"));
    for (const Case &c : cases) {
        const QString bid = QString::fromLatin1(c.bid);
        InfoDictionary info = baseInfo(bid);
        info.insert(QStringLiteral("CFBundleExecutable"), c.executable);
        if (!c.copyright.isEmpty()) info.insert(QStringLiteral("NSHumanReadableCopyright"), c.copyright);
        // The bars of a prefix such as "|io|" are left out of the folder name only. The identifier
        // keeps them, and so does the marker key checked below.
        const QString path = makeApp(QStringLiteral("/Applications/") + QString(bid).remove(QLatin1Char('|')) + QStringLiteral(".app"), info);
        const auto app = recordFor(path, info);
        setCached(*app, AppInfo::CacheKey::CodesignSignature, c.signature);
        // The recorder collects over all rounds, so the number before the call is kept and only
        // the difference is compared.
        const qsizetype checksBefore = checks.texts().size();
        product.server().clearRequests();
        CGIInfoHelper::sendInfoForApp(path, info, false, false, ConfigFileEntry(), app);
        settle();
        EXPECT_EQ(marker(QStringLiteral("AIT_") + bid + QStringLiteral("2002.0")), c.marker) << c.bid;
        // Ties both results together: a request is expected exactly when marker 1 is, so a
        // withheld application must not reach the server.
        EXPECT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), c.marker == QVariant(1) ? 1 : 0) << c.bid;
        EXPECT_EQ(checks.texts().size() - checksBefore, c.failedCheck ? 1 : 0) << c.bid;
    }
}

// An application outside /Applications is reported only if the home folder lies in the users'
// folder. The same bundle is sent twice with only that setting changed, so the setting alone
// explains the different outcome.
TEST_F(Reports, ApplicationReportNeedsASupportedHomeFolderOutsideApplications)
{
    const InfoDictionary info = baseInfo(QStringLiteral("com.example.home"));
    const QString path = makeApp(Platform::homeDirectory() + QStringLiteral("/Applications/Home.app"), info);
    // The home folder outside the users' folder: not reported, no marker.
    Platform::SystemFacts::setUsersFolder(QStringLiteral("/Users/"));
    CGIInfoHelper::sendInfoForApp(path, info, false, false, ConfigFileEntry(), nullptr);
    settle();
    EXPECT_TRUE(posts(QStringLiteral("/submit2.cgi")).isEmpty());
    // The missing marker is what allows the second call to send without being forced.
    EXPECT_FALSE(marker(QStringLiteral("AIT_com.example.home2002.0")).isValid());
    // A home folder in the system's users' folder (such as "/home/" on Linux) is supported.
    Platform::SystemFacts::setUsersFolder(QFileInfo(Platform::homeDirectory()).path());
    CGIInfoHelper::sendInfoForApp(path, info, false, false, ConfigFileEntry(), nullptr);
    settle();
    ASSERT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), 1);
    EXPECT_EQ(ProductServer::formField(posts(QStringLiteral("/submit2.cgi")).first().body, "g"), QStringLiteral("~/Applications/Home.app"));
}

TEST_F(Reports, ReleaseTestWithholdsOrPostpones)
{
    // Served by the product server, which uses the fixture folder, so the release page can be
    // fetched at the address built on the next line.
    fixtures.file(QStringLiteral("releases.html"), "<p>Version 2.1 is out</p>");
    const QString page = product.baseURLText() + QStringLiteral("/releases.html");
    // The three identifiers share one entry, so they differ only in version and in whether the
    // page can be reached. In the pattern, "#{bv}" is the place of the bundle version.
    const QJsonObject entry{{"pl", 1}, {"pu", page}, {"pp", "Version #{bv}"}, {"pprz", 1}};
    const auto config = std::make_shared<ConfigFile>(QJsonObject{
        {"bundleIDMapping", QJsonObject{{"com.example.released", entry}, {"com.example.beta", entry}, {"com.example.flaky", entry}}}});
    // The calls below pass an empty entry, so the release test gets its settings from this
    // provider. The lambda holds its own reference, which keeps the configuration alive for as
    // long as the provider is installed.
    AppInfoServices::setConfigFileProvider([config] { return config; });
    product.server().setResponse(QStringLiteral("/submit2.cgi"), StandInServer::Answer::withBody("insert"));

    // 2.1.0 is found as "Version 2.1": reported.
    const InfoDictionary released = baseInfo(QStringLiteral("com.example.released"), QStringLiteral("2.1"), QStringLiteral("2.1.0"));
    CGIInfoHelper::sendInfoForApp(makeApp(QStringLiteral("/Applications/Released.app"), released), released, false, false,
                                  ConfigFileEntry(), nullptr);
    settle();
    EXPECT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), 1);

    // 3.0 is not on the page: withheld for good.
    const InfoDictionary beta = baseInfo(QStringLiteral("com.example.beta"), QStringLiteral("3.0"), QStringLiteral("3.0b1"));
    const QString betaPath = makeApp(QStringLiteral("/Applications/Beta.app"), beta);
    CGIInfoHelper::sendInfoForApp(betaPath, beta, false, false, ConfigFileEntry(), nullptr);
    settle();
    EXPECT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), 1);
    // The key ends in "3.0b1" followed by "3.0". Value 2 records the decision without a report, so
    // the request count above stays at 1.
    EXPECT_EQ(marker(QStringLiteral("AIT_com.example.beta3.0b13.0")), QVariant(2));
    // App Store editions are not tested.
    CGIInfoHelper::sendInfoForApp(betaPath, beta, true, true, ConfigFileEntry(), nullptr);
    settle();
    EXPECT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), 2);

    // The page cannot be reached: nothing is decided, the next scan tests again.
    const InfoDictionary flaky = baseInfo(QStringLiteral("com.example.flaky"), QStringLiteral("2.1"), QStringLiteral("2.1"));
    const QString flakyPath = makeApp(QStringLiteral("/Applications/Flaky.app"), flaky);
    // Drops the connection for the first attempt. The rule is used up by it, so the second call
    // finds the page and version 2.1 on it.
    product.server().enqueueRouteRule(QStringLiteral("/releases.html"), StandInServer::RouteRule::dropped());
    CGIInfoHelper::sendInfoForApp(flakyPath, flaky, false, false, ConfigFileEntry(), nullptr);
    settle();
    EXPECT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), 2);
    EXPECT_FALSE(marker(QStringLiteral("AIT_com.example.flaky2.12.1")).isValid());
    CGIInfoHelper::sendInfoForApp(flakyPath, flaky, false, false, ConfigFileEntry(), nullptr);
    settle();
    EXPECT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), 3);
    EXPECT_EQ(marker(QStringLiteral("AIT_com.example.flaky2.12.1")), QVariant(1));
}

// The last argument of the call arrives as field n. The marker key holds the identifier but no
// version, so a new version of an ignored application would not be reported again.
TEST_F(Reports, IgnoredApplicationIsReportedOncePerIdentifier)
{
    TestSupport::FailedCheckRecorder checks;
    const InfoDictionary info = baseInfo(QStringLiteral("com.example.ignored"));
    const QString path = makeApp(QStringLiteral("/Applications/Ignored.app"), info);
    CGIInfoHelper::sendInfoForIgnoredApp(path, QStringLiteral("com.example.ignored"), {}, false, std::nullopt, 3);
    settle();
    ASSERT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), 1);
    const QByteArray body = posts(QStringLiteral("/submit2.cgi")).first().body;
    EXPECT_EQ(ProductServer::formField(body, "a"), QStringLiteral("com.example.ignored"));
    EXPECT_EQ(ProductServer::formField(body, "n"), QStringLiteral("3"));
    EXPECT_EQ(ProductServer::formField(body, "k"), QStringLiteral("0"));
    EXPECT_EQ(marker(QStringLiteral("IAS|com.example.ignored")), QVariant(1));
    // Once per identifier, with or without a provisional one.
    CGIInfoHelper::sendInfoForIgnoredApp(path, QStringLiteral("com.example.ignored"), {}, false, std::nullopt, 3);
    // Without an identifier argument the one in the dictionary counts. It is the same, so the
    // marker of the first report stops this call too.
    CGIInfoHelper::sendInfoForIgnoredApp(path, QString(), info, false, std::nullopt, 3);
    settle();
    EXPECT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), 1);
    EXPECT_TRUE(checks.texts().isEmpty());
    // An internal installer identifier is a failed check and is not reported.
    CGIInfoHelper::sendInfoForIgnoredApp(path, QStringLiteral("com.apple.ist.helper"), {}, false, std::nullopt, 1);
    settle();
    EXPECT_EQ(checks.texts().size(), 1);
    EXPECT_EQ(posts(QStringLiteral("/submit2.cgi")).size(), 1);
}

// --- Side reports ------------------------------------------------------------------------------

TEST(IconList, TheShippedResourceHoldsTheListItIsMadeFrom)
{
    const QByteArray shipped = TestSupport::readFile(QStringLiteral(VELKORA_SHIPPED_ICON_LIST));
    ASSERT_FALSE(shipped.isEmpty());
    // A line feed at the end of the source file gives an empty last element, which the next line
    // removes. The comparison after it also checks the order of the identifiers.
    QStringList expected = QString::fromLatin1(TestSupport::readFile(QStringLiteral(VELKORA_ICON_LIST_SOURCE))).split(QLatin1Char('\n'));
    expected.removeAll(QString());
    EXPECT_EQ(CGIInfoHelper::iconListFromData(shipped), expected);
    // Scrambled: neither the text nor a plain XZ stream.
    EXPECT_FALSE(shipped.contains("com."));
    // The literal is split in two because a hexadecimal escape takes in every following
    // hexadecimal digit: written in one piece, the "7" would become part of it.
    EXPECT_FALSE(shipped.startsWith("\xfd" "7zXZ"));
    // Another key reads nothing.
    setDefaultString(kIconListKeyKey, QStringLiteral("00112233445566778899aabbccddeeff"));
    // Data that cannot be unpacked with the key must give an empty list, not a partial one.
    EXPECT_TRUE(CGIInfoHelper::iconListFromData(shipped).isEmpty());
    // The key override has to go before other tests read an icon list, as they would get an empty
    // one.
    removeDefault(kIconListKeyKey);
    // Pins the stored name itself: under a changed name, a value saved earlier would no longer be
    // found.
    EXPECT_EQ(kIconListKeyKey, QStringLiteral("HiddenOptionIconListKey"));
}

// The stored call count decides the turn: a report goes out when the count before the call is a
// multiple of 20. Starting from nothing, calls 1, 21 and 41 find 0, 20 and 40.
TEST_F(Reports, IconReportRunsOnEveryTwentiethCall)
{
    const QString listFile = TestSupport::makeTempDir() + QStringLiteral("/bidswithicon.txt.encr");
    // Builds the list the way the reader expects it: compressed first, then combined with the key.
    // XOR with the same key restores the compressed data, so reading simply runs the steps
    // backwards.
    TestSupport::writeFile(listFile, xorWith(ConfigFileWriter::compressXZ("com.example.known\ncom.example.other\n"),
                                             CGIInfoHelper::iconListKey()));
    CGIInfoHelper::setIconListFile(listFile);
    EXPECT_EQ(CGIInfoHelper::iconListFromData(TestSupport::readFile(listFile)),
              QStringList({"com.example.known", "com.example.other"}));

    const InfoDictionary info = baseInfo(QStringLiteral("com.example.icon"));
    const auto app = recordFor(makeApp(QStringLiteral("/Applications/Icon.app"), info), info);
    removeDefault(QStringLiteral("sendIconReportCount"));
    QList<int> reportedAt;
    for (int call = 1; call <= 41; ++call) {
        // Removes the icon's own marker before each call, so that only the call count can hold a
        // report back. After the loop the marker is there again, because call 41 sent one.
        removeDefault(QStringLiteral("IST_com.example.icon"));
        const qsizetype before = posts(QStringLiteral("/cgi-bin/iconreport.cgi")).size();
        CGIInfoHelper::sendIconReport({app}, false);
        settle();
        if (posts(QStringLiteral("/cgi-bin/iconreport.cgi")).size() > before) reportedAt << call;
    }
    EXPECT_EQ(reportedAt, QList<int>({1, 21, 41}));
    EXPECT_EQ(defaultInt(QStringLiteral("IST_com.example.icon")), 1);

    const QByteArray body = posts(QStringLiteral("/cgi-bin/iconreport.cgi")).first().body;
    EXPECT_TRUE(body.startsWith("iconreport3="));
    // The value is a JSON array with one object for each icon. It can be parsed only after the
    // second layer of percent-encoding is removed.
    const QJsonDocument json = QJsonDocument::fromJson(reportText(body, QStringLiteral("iconreport3")).toUtf8());
    ASSERT_TRUE(json.isArray());
    ASSERT_EQ(json.array().size(), 1);
    const QJsonObject entry = json.array().first().toObject();
    EXPECT_EQ(entry.value("bundleIdentifier").toString(), QStringLiteral("com.example.icon"));
    EXPECT_EQ(entry.value("fileName").toString(), QStringLiteral("com.example.icon.png"));
    EXPECT_EQ(entry.value("version").toString(), QStringLiteral("2.0"));
    // Checks that the picture really is a PNG by the first bytes of its signature. The escape ends
    // after "89", because "P" is not a hexadecimal digit.
    EXPECT_TRUE(QByteArray::fromBase64(entry.value("pngData").toString().toLatin1()).startsWith("\x89PNG"));

    // A forced report sends the icon although its marker is set.
    const qsizetype before = posts(QStringLiteral("/cgi-bin/iconreport.cgi")).size();
    CGIInfoHelper::sendIconReport({app}, true);
    settle();
    EXPECT_EQ(posts(QStringLiteral("/cgi-bin/iconreport.cgi")).size(), before + 1);
    EXPECT_EQ(defaultInt(QStringLiteral("sendIconReportCount")), 41);   // forced calls are not counted

    // An ordinary report at its turn leaves out the icon whose marker is set.
    setDefaultInt(QStringLiteral("sendIconReportCount"), 60);
    CGIInfoHelper::sendIconReport({app}, false);
    settle();
    EXPECT_EQ(posts(QStringLiteral("/cgi-bin/iconreport.cgi")).size(), before + 1);
}

// An icon already on the list is normally left out and joins a report only when a random draw
// gives 5. The test fixes the draw through the seed and runs both outcomes, each with an unlisted
// icon that is sent in any case.
TEST_F(Reports, IconReportSendsAKnownIconNowAndThen)
{
    const QString listFile = TestSupport::makeTempDir() + QStringLiteral("/bidswithicon.txt.encr");
    TestSupport::writeFile(listFile, xorWith(ConfigFileWriter::compressXZ("com.example.known-icon\n"), CGIInfoHelper::iconListKey()));
    CGIInfoHelper::setIconListFile(listFile);
    const InfoDictionary pendingInfo = baseInfo(QStringLiteral("com.example.pending-icon"));
    const InfoDictionary knownInfo = baseInfo(QStringLiteral("com.example.known-icon"));
    const auto pending = recordFor(makeApp(QStringLiteral("/Applications/Pending.app"), pendingInfo), pendingInfo);
    const auto known = recordFor(makeApp(QStringLiteral("/Applications/Known.app"), knownInfo), knownInfo);
    // A seed whose first draw is (or is not) the lucky 5.
    const auto seedDrawing = [](bool five) {
        // Tries seeds 1, 2, 3 and so on until the first draw fits. The draw used for trying moves
        // the generator on, so the same seed is set again before returning; the helper then meets
        // that first draw.
        for (unsigned seed = 1;; ++seed) {
            seedRandomGenerator(seed);
            if ((generateRandomIntBetween(0, 10) == 5) == five) {
                seedRandomGenerator(seed);
                return;
            }
        }
    };
    for (const bool lucky : {false, true}) {
        // Both markers, the call count and the recorded requests are reset, because the round
        // before leaves its own behind. With the count at 0 the call is due for a report.
        removeDefault(QStringLiteral("IST_com.example.pending-icon"));
        removeDefault(QStringLiteral("IST_com.example.known-icon"));
        setDefaultInt(QStringLiteral("sendIconReportCount"), 0);
        product.server().clearRequests();
        // Stands directly before the call, so that no other use of the generator takes the
        // prepared draw.
        seedDrawing(lucky);
        CGIInfoHelper::sendIconReport({known, pending}, false);
        settle();
        ASSERT_EQ(posts(QStringLiteral("/cgi-bin/iconreport.cgi")).size(), 1);
        const QJsonArray entries =
            QJsonDocument::fromJson(reportText(posts(QStringLiteral("/cgi-bin/iconreport.cgi")).first().body, "iconreport3").toUtf8()).array();
        QStringList sent;
        for (const QJsonValue &e : entries) sent << e.toObject().value("bundleIdentifier").toString();
        EXPECT_EQ(sent, lucky ? QStringList({"com.example.known-icon", "com.example.pending-icon"})
                              : QStringList({"com.example.pending-icon"}));
    }
    // Only the known icon and nothing pending: nothing to send.
    setDefaultInt(QStringLiteral("sendIconReportCount"), 0);
    product.server().clearRequests();
    CGIInfoHelper::sendIconReport({known}, false);
    settle();
    EXPECT_TRUE(posts(QStringLiteral("/cgi-bin/iconreport.cgi")).isEmpty());
}

// The report is sent only while error reports are allowed. The refused first call must not leave a
// marker, or the later calls would send nothing.
TEST_F(Reports, ElectronReportOncePerApplication)
{
    const InfoDictionary info = baseInfo(QStringLiteral("com.example.electron"));
    const QString path = makeApp(QStringLiteral("/Applications/Electron.app"), info,
                                 {{QStringLiteral("Contents/Resources/app-update.yml"), "provider: generic\nurl: https://x.test/&a=b\n"}});
    setDefaultInt(QStringLiteral("AllowErrorreports"), 0);
    CGIInfoHelper::sendElectronReport(info, path);
    settle();
    EXPECT_TRUE(posts(QStringLiteral("/electronreport.cgi")).isEmpty());
    setDefaultInt(QStringLiteral("AllowErrorreports"), 1);
    CGIInfoHelper::sendElectronReport(info, path);
    // Repeated without waiting in between: the second call must be held back even if the first
    // report is still on its way.
    CGIInfoHelper::sendElectronReport(info, path);
    settle();
    ASSERT_EQ(posts(QStringLiteral("/electronreport.cgi")).size(), 1);
    const QByteArray body = posts(QStringLiteral("/electronreport.cgi")).first().body;
    EXPECT_EQ(fieldNames(body), QStringList{"electronreport"});
    // The file's lines joined with "|" (its last line feed gives a last, empty line).
    EXPECT_EQ(reportText(body, QStringLiteral("electronreport")),
              QStringLiteral("com.example.electron|provider: generic|url: https://x.test/&a=b|"));
    // The marker key ends in a bar and holds no version, so this report is sent once per
    // application and not once per build.
    EXPECT_EQ(defaultInt(QStringLiteral("BRT_com.example.electron|")), 1);
}

TEST_F(Reports, AppcastAddressReportWithASecretFromTheExecutable)
{
    // Base of the second address. The expected text puts "v0.1/public/sparkle/apps/" and the
    // secret found in the executable behind it.
    setDefaultString(kAppDistributionFeedURLKey, QStringLiteral("https://distribution.test/"));
    // Records the pauses the helper asks for, so they can be compared below: one second for each
    // of the two reports.
    SourcesTest::SleepRecorder sleeps;
    InfoDictionary info = baseInfo(QStringLiteral("com.example.sparkle"));
    info.insert(QStringLiteral("SUFeedURL"), QStringLiteral("https://example.com/cast.xml?a=1&b=2"));
    // The executable holds the secret after 1200 filler bytes and closes it with a zero byte, as a
    // C string in a program would end. The search therefore has to look beyond the beginning of
    // the file.
    const QString path = makeApp(QStringLiteral("/Applications/Sparkle.app"), info,
                                 {{QStringLiteral("Contents/Frameworks/AppCenter.framework/Versions/A/AppCenter"), "binary"}},
                                 BundleFixtures::thinX86_64() + QByteArray(1200, 'x') + kSecret + QByteArray(1, '\0'));
    CGIInfoHelper::sendSparkleReport(info, path, QString());
    settle();
    const auto sent = posts(QStringLiteral("/sparklereport.cgi"));
    ASSERT_EQ(sent.size(), 2);
    // The feed address keeps its query "a=1&b=2" unchanged. It is reported first, the address made
    // from the secret second.
    EXPECT_EQ(reportText(sent[0].body, QStringLiteral("sparklereport")),
              QStringLiteral("SPARKLEREPORT2|com.example.sparkle|https://example.com/cast.xml?a=1&b=2"));
    EXPECT_EQ(reportText(sent[1].body, QStringLiteral("sparklereport")),
              QStringLiteral("SPARKLEREPORT2|com.example.sparkle|https://distribution.test/v0.1/public/sparkle/apps/")
                  + QString::fromLatin1(kSecret));
    EXPECT_EQ(sleeps.waits, QList<double>({1.0, 1.0}));
    // Once per version: the marker holds the bundle version.
    EXPECT_EQ(defaultInt(QStringLiteral("SRT2_com.example.sparkle|200")), 1);
    CGIInfoHelper::sendSparkleReport(info, path, QString());
    settle();
    EXPECT_EQ(posts(QStringLiteral("/sparklereport.cgi")).size(), 2);
    removeDefault(kAppDistributionFeedURLKey);
}

// The server's database knows version 5 of an application whose local Info.plist has no version at
// all, and this contradiction raises event 123. The two calls give one request, since the marker
// for the identifier is set only once.
TEST_F(Reports, MissingVersionCheckRaisesAnEventWhenTheDatabaseHasVersions)
{
    fixtures.file(QStringLiteral("db/com.example.noversion.json"),
                  R"([{"CFBundleIdentifier": "com.example.noversion", "CFBundleVersion": "5"}])");
    InfoDictionary info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.noversion")},
                        {QStringLiteral("CFBundleExecutable"), QStringLiteral("Main")}};
    const QString path = makeApp(QStringLiteral("/Applications/NoVersion.app"), info);
    CGIInfoHelper::sendMissingVersionReport(path, info);
    CGIInfoHelper::sendMissingVersionReport(path, info);
    settle();
    EXPECT_EQ(posts(QStringLiteral("/receive.cgi")).size(), 1);
    EXPECT_EQ(defaultInt(QStringLiteral("MVR2_com.example.noversion")), 1);
    ASSERT_EQ(eventCodes(), QList<int>{123});
    // Taken only after the codes have been checked, because eventCodes locks the same mutex. It is
    // held to the end of the test, which sends nothing more.
    QMutexLocker lock(&recorder.mutex);
    const QVariantMap details = recorder.events.first().info;
    EXPECT_EQ(details.value("bid"), QStringLiteral("com.example.noversion"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$")).match(details.value("fileDate").toString()).hasMatch());
    EXPECT_TRUE(details.value("infoPlist").toString().contains(QLatin1String("com.example.noversion")));
}

// An answer that starts with the program's own name counts as sound. A browser-like one sets the
// damage flag and shows the alert, and any other, such as "curl/8.0", also raises event 208.
TEST_F(Reports, UserAgentCheck)
{
    struct Case {
        QByteArray answer;
        qint64 damaged;
        bool alert;
        bool event208;
    };
    const Case cases[] = {
        {"Velkora/1234", 0, false, false},
        {"Mozilla/5.0 (X11)", 1, true, false},
        {"curl/8.0", 1, true, true},
    };
    for (const Case &c : cases) {
        product.server().setResponse(QStringLiteral("/cgi-bin/useragent.cgi"), StandInServer::Answer::withBody(c.answer));
        // Neither 0 nor 1, so both results prove that the check has written the value and not
        // merely left an old one.
        setDefaultInt(QStringLiteral("HaveDamagedUserAgent"), 7);
        alerts->clear();
        {
            QMutexLocker lock(&recorder.mutex);
            recorder.events.clear();
        }
        CGIInfoHelper::verifyUserAgent();
        settle();
        // Runs after the background work has ended, so that anything queued for this thread is
        // delivered before the alerts are counted.
        TestSupport::runEventLoopFor(50);
        EXPECT_EQ(defaultInt(QStringLiteral("HaveDamagedUserAgent")), c.damaged) << c.answer.constData();
        // Must be a fatal check, as the next step reads the first alert and an empty list has
        // none.
        ASSERT_EQ(alerts->requests().size(), c.alert ? 1 : 0) << c.answer.constData();
        if (c.alert) {
            EXPECT_EQ(alerts->requests().first().title, QStringLiteral("Faulty User-Agent Detected"));
        }
        EXPECT_EQ(eventCodes(), c.event208 ? QList<int>{208} : QList<int>{}) << c.answer.constData();
    }
    const auto sent = posts(QStringLiteral("/cgi-bin/useragent.cgi"));
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent.first().method, QByteArray("POST"));
    EXPECT_TRUE(sent.first().body.isEmpty());
    // Offline: nothing is asked.
    eventScope.online = false;
    // The total stays at 3, one for each case above, so being offline stops the check before a
    // request is made.
    CGIInfoHelper::verifyUserAgent();
    settle();
    EXPECT_EQ(posts(QStringLiteral("/cgi-bin/useragent.cgi")).size(), 3);
}

// The double answers the check as the website does: with the User-Agent it
// received (the desktop program's begins with "Velkora/", so a demo run meets no
// alert).
TEST_F(Reports, TheProductServersDoubleAnswersTheUserAgentCheckAsTheWebsite)
{
    // Uses the helper's own way of building the address and posting. Equality with the platform's
    // default therefore shows two things at once: the request carries that User-Agent, and the
    // double returns it unchanged.
    const QByteArray answer = CGIInfoHelper::post(
        CGIInfoHelper::requestURL(CGIInfoHelper::websiteURL(), QStringLiteral("cgi-bin/useragent.cgi"), {}), 10);
    EXPECT_EQ(answer, Platform::defaultUserAgent());
}
