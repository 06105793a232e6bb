/*
 * Checks how CaskHelper turns a cask name into an address, fetches and validates the text, picks
 * one variant from its "revs" list and reads values out of it. Most getters take the raw JSON
 * text, and their answers depend on the variant that suits the current Mac. Version, processor,
 * languages, clock, network cache and assert hook are process-wide, so the helpers and tests here
 * set them first and put them back afterwards. Failures are seen from outside, through the log and
 * the assert hook, and tests count them cumulatively.
 */
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Platform/SystemFacts.h"
#include "Sources/CaskHelper.h"
#include "Sources/NetworkCacheManager.h"
#include "tests/Sources/SourcesTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace marlo;

using SourcesTest::FixtureFolder;
using SourcesTest::ServicesScope;
using SourcesTest::SleepRecorder;
using TestSupport::ProductServer;

namespace {

// The variant choice and the pretty printer take a parsed map, while the other helpers take text.
QVariantMap cask(const QByteArray &json) { return JSONDictionary(json); }

// The Mac the variant choice sees: macOS version, processor, languages.
struct ThisMac {
    // The startup globals are set up again directly after the version changes, so that whatever
    // they take from it is current. Keep this order here and in the destructor.
    ThisMac(long major, bool appleSilicon, const QStringList &languages)
    {
        Platform::SystemFacts::setOSVersion({major, 0, 0});
        marlo::setupStartupGlobals();
        Platform::SystemFacts::setAppleSilicon(appleSilicon);
        Platform::SystemFacts::setPreferredLanguages(languages);
    }
    // Goes back to a fixed baseline of macOS 14.5, Intel and no languages, not to the values found
    // before. Two of these objects must therefore not be nested, as the inner one would wipe the
    // settings of the outer one.
    ~ThisMac()
    {
        Platform::SystemFacts::setOSVersion({14, 5, 0});
        marlo::setupStartupGlobals();
        Platform::SystemFacts::setAppleSilicon(false);
        Platform::SystemFacts::setPreferredLanguages({});
    }
};

// The failed checks reported while alive.
struct FailedChecks {
    QStringList texts;
    // The hook holds a pointer to this object, so the object must stay where it was built and must
    // not be copied. The destructor clears the hook before that pointer goes stale, and it does
    // not bring back a hook that was set earlier.
    FailedChecks() { xq_set_assert_hook([this](const QString &t) { texts << t; }); }
    ~FailedChecks() { xq_set_assert_hook(nullptr); }
};

QString chosen(const QByteArray &json)
{
    const std::optional<QVariantMap> variant = CaskHelper::_getMatchingVersionDict(cask(json));
    return variant ? variant->value(QStringLiteral("id")).toString() : QStringLiteral("<none>");
}

} // namespace

TEST(CaskHelper, Locations)
{
    ServicesScope services(QStringLiteral("https://backend.example:8443"));
    // The dated folders count back from this day. Staging 0 and 1 use the undated folder, and from
    // 2 on the date lies staging minus one days back: 2 gives 2024-05-09 and 3 gives 2024-05-08. A
    // leading "#" selects casks_automatic and is not part of the file name.
    Platform::Clock::setNow(QDateTime(QDate(2024, 5, 10), QTime(12, 0), Qt::UTC));
    struct Case {
        const char *name;
        qint64 staging;
        const char *url;
    };
    const Case cases[] = {
        {"#foo", 0, "https://backend.example:8443/files/casks_automatic/foo.rb"},
        {"foo", 0, "https://backend.example:8443/files/casks_manual/foo.rb"},
        {"foo", 1, "https://backend.example:8443/files/casks_manual/foo.rb"},
        {"foo", 2, "https://backend.example:8443/files/casks_manual_2024-05-09/foo.rb"},
        {"foo", 3, "https://backend.example:8443/files/casks_manual_2024-05-08/foo.rb"},
        {"#my app", 3, "https://backend.example:8443/files/casks_automatic_2024-05-08/my%20app.rb"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CaskHelper::getCaskURLForCaskname(QString::fromUtf8(c.name), c.staging), QString::fromUtf8(c.url)) << c.name;
    // The clock is shared by the whole process, so the fixed date must not stay behind for later
    // tests.
    Platform::Clock::setNow(QDateTime());
}

TEST(CaskHelper, Validity)
{
    struct Case {
        const char *text;
        bool valid;
    };
    // The text has to begin with "{" and end with "}", with at most one newline after it. {"a"}
    // has 5 characters and so falls under the minimum length as well, while {"a":1} has 7 and
    // passes.
    const Case cases[] = {
        {"{}", false},   // shorter than 6 characters
        {"{\"a\"}", false},
        {"{\"a\":1}", true},
        {"{\"a\":1}\n", true},
        {"{\"a\":1}\n\n", false},
        {" {\"a\":1}", false},
        {"<html>Not Found</html>", false},
        {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(CaskHelper::isCaskfileValid(QString::fromUtf8(c.text)), c.valid) << c.text;
}

TEST(CaskHelper, DownloadsThroughTheCacheAndChecks)
{
    FixtureFolder fixtures;
    fixtures.file(QStringLiteral("files/casks_manual/good.rb"), R"({"vers":"1.0","link":"https://x/a.zip"})");
    fixtures.file(QStringLiteral("files/casks_manual/short.rb"), "{}");
    // A lone byte E9 is an accented letter in Latin-1 but starts a three-byte sequence in UTF-8.
    // The quote that follows cannot continue it, so decoding fails.
    fixtures.file(QStringLiteral("files/casks_automatic/latin.rb"), "{\"vers\":\"caf\xe9\"}");
    ProductServer product(fixtures.path);
    ASSERT_TRUE(product.start());
    // The services can be pointed at the server only once it has started and its address is known.
    ServicesScope services(product.baseURLText());
    // The cache is a shared instance, and an entry left by another test could answer in place of
    // the server.
    NetworkCacheManager::sharedInstance()->clearCache();
    TestSupport::LogCapture log;
    SleepRecorder sleeps;

    EXPECT_EQ(CaskHelper::downloadCaskfile(QStringLiteral("good"), 0, 5, 2, 0.5, true), QStringLiteral(R"({"vers":"1.0","link":"https://x/a.zip"})"));
    EXPECT_TRUE(CaskHelper::downloadCaskfile(QStringLiteral("short"), 0, 5, 2, 0.5, true).isNull());
    // The last numbers passed above are the retries and the wait between them. "{}" arrives but is
    // too short to be valid, so it counts as a failed try: one attempt plus 2 retries makes 3
    // requests.
    EXPECT_EQ(product.requestsFor(QStringLiteral("/files/casks_manual/short.rb")).size(), 3);
    // Two waits for three tries: nothing is waited after the last one, and the good download
    // before it succeeded at once and added none.
    EXPECT_EQ(sleeps.waits, (QList<double>{0.5, 0.5}));
    EXPECT_TRUE(CaskHelper::downloadCaskfile(QStringLiteral("#latin"), 0, 5, 0, 0, true).isNull());   // not UTF-8
    EXPECT_TRUE(log.contains(QStringLiteral("Error: could not create UTF8 string from data")));

    // The prefetch cache answers first, but only with valid text and only when allowed.
    const QString url = CaskHelper::getCaskURLForCaskname(QStringLiteral("good"), 0);
    // The entry is found by its full address, so it must be built with the same name and staging
    // value as the later calls use.
    NetworkCacheManager::sharedInstance()->setCacheForCaskURL(url, QStringLiteral(R"({"vers":"cached"})"));
    EXPECT_EQ(CaskHelper::downloadCaskfile(QStringLiteral("good"), 0, 5, 0, 0, true), QStringLiteral(R"({"vers":"cached"})"));
    EXPECT_EQ(CaskHelper::getCachedCaskfile(QStringLiteral("good"), 0), QStringLiteral(R"({"vers":"cached"})"));
    // With the last argument false the cached text is passed over and the server's own text comes
    // back.
    EXPECT_EQ(CaskHelper::downloadCaskfile(QStringLiteral("good"), 0, 5, 0, 0, false), QStringLiteral(R"({"vers":"1.0","link":"https://x/a.zip"})"));
    NetworkCacheManager::sharedInstance()->setCacheForCaskURL(url, QStringLiteral("{}"));
    EXPECT_TRUE(CaskHelper::getCachedCaskfile(QStringLiteral("good"), 0).isNull());
    // Only the first download and the one that was refused the cache reached the server. The
    // cached answers and the rejected "{}" entry caused no request.
    EXPECT_EQ(product.requestsFor(QStringLiteral("/files/casks_manual/good.rb")).size(), 2);
    NetworkCacheManager::sharedInstance()->clearCache();
}

TEST(CaskHelper, VariantByMacOSArchitectureAndLanguage)
{
    struct Case {
        const char *what;
        long macOS;
        bool appleSilicon;
        QStringList languages;
        const char *json;
        const char *expected;
    };
    // The architecture narrows the list first. Several variants may remain, as x1 and x2 do on
    // Intel, and with nothing else to separate them the first one listed wins.
    const char *archs = R"({"revs":[{"id":"arm1","arch":"arm"},{"id":"x1","arch":"x64"},{"id":"x2","arch":"x64"}]})";
    // The variants are deliberately not in version order. On macOS 14 all of them can run and 13
    // is the highest requirement, so m13 wins although m12 comes later. On macOS 12 m13 drops out
    // and m12 beats m11. The variant without "mios" takes the global 10.15.
    const char *systems = R"({"mios":"10.15","revs":[{"id":"m11","mios":"11"},{"id":"m13","mios":"13"},{"id":"m12","mios":"12"},{"id":"none"}]})";
    // For de-AT no variant carries the full identifier, but its primary language "de" matches
    // exactly, and this comes before the second preference en-US.
    const char *languages = R"({"revs":[{"id":"en","lang":"en"},{"id":"de","lang":"de"}]})";
    // Both entries carry a region, so a bare "fr" or a differing "en-US" can match only by
    // language part. it-CH shares no language with either and reaches fr-CH through the region CH.
    const char *regions = R"({"revs":[{"id":"en-GB","lang":"en-GB"},{"id":"fr-CH","lang":"fr-CH"}]})";
    // Two rows mark the limits of the filters. If a cask has only arm variants, an Intel Mac still
    // gets the first one, so the architecture never empties the list. The macOS requirement can:
    // with a global "mios" of 13, variants a and b both inherit it, and macOS 12 is left with
    // none.
    const Case cases[] = {
        {"Intel picks among the x64 variants", 14, false, {"en"}, archs, "x1"},
        {"Apple silicon picks the arm variant", 14, true, {"en"}, archs, "arm1"},
        {"only arm variants stay", 14, false, {"en"}, R"({"revs":[{"id":"a","arch":"arm"},{"id":"b","arch":"arm"}]})", "a"},
        {"the variant for the newest macOS this Mac runs", 14, false, {"en"}, systems, "m13"},
        {"on macOS 12", 12, false, {"en"}, systems, "m12"},
        {"a variant needing a newer macOS is never chosen", 12, false, {"en"},
         R"({"revs":[{"id":"new","mios":"13"},{"id":"old","mios":"11","lang":"en"}]})", "old"},
        {"all need a newer macOS", 12, false, {"en"}, R"({"mios":"13","revs":[{"id":"a"},{"id":"b"}]})", "<none>"},
        {"no variants", 14, false, {"en"}, R"({"vers":"1"})", "<none>"},
        {"no language, no macOS: the first", 14, false, {"en"}, R"({"revs":[{"id":"a"},{"id":"b"}]})", "a"},
        {"pass 1 through the primary language", 14, false, {"de-AT", "en-US"}, languages, "de"},
        {"pass 1 by the whole identifier", 14, false, {"en-US"}, R"({"revs":[{"id":"en","lang":"en"},{"id":"en-US","lang":"en-US"}]})", "en-US"},
        {"pass 2 by the language part, in preference order", 14, false, {"fr", "en-US"}, regions, "fr-CH"},
        {"pass 2 for the first language", 14, false, {"en-US", "fr"}, regions, "en-GB"},
        {"pass 3 by the region", 14, false, {"it-CH"}, regions, "fr-CH"},
        {"nothing matches: the first", 14, false, {"ja-JP"}, regions, "en-GB"},
    };
    for (const Case &c : cases) {
        // Built anew for each row and destroyed at the end of the pass, so no row inherits the Mac
        // of the one before.
        ThisMac mac(c.macOS, c.appleSilicon, c.languages);
        EXPECT_EQ(chosen(c.json), QString::fromUtf8(c.expected)) << c.what;
    }
}

TEST(CaskHelper, Getters)
{
    ThisMac mac(14, false, {QStringLiteral("en")});
    const QString foo = QStringLiteral(R"({"vers":"3.1.4","file":"Sub/Foo #{version.major}.app","size":123456,
        "link":"https://cdn.example/Foo-#{version}.dmg","hash":"abc","v_sv":"3.1.4","v_bv":"314",
        "path":"/Applications/Foo #{version.major_minor}.app","mios":"12"})");
    // The app name is the last path part without ".app", after the template is filled: "Sub/Foo
    // #{version.major}.app" with version 3.1.4 gives "Sub/Foo 3.app" and then "Foo 3". The
    // downloaded file name below keeps the folder.
    EXPECT_EQ(CaskHelper::getAppnameFromCaskfile(foo), QStringLiteral("Foo 3"));
    EXPECT_EQ(CaskHelper::getDownloadedFilenameFromCaskfile(foo), QStringLiteral("Sub/Foo 3.app"));
    EXPECT_EQ(CaskHelper::getInstallPathFromCaskfile(foo), QStringLiteral("/Applications/Foo 3.1.app"));
    EXPECT_EQ(CaskHelper::getDownloadURLFromCaskfile(foo), QStringLiteral("https://cdn.example/Foo-3.1.4.dmg"));
    EXPECT_EQ(CaskHelper::getUnprocessedDownloadURLFromCaskfile(foo), QStringLiteral("https://cdn.example/Foo-#{version}.dmg"));
    EXPECT_EQ(CaskHelper::getSHA256FromCaskfile(foo), QStringLiteral("abc"));
    EXPECT_EQ(CaskHelper::getDownloadTokenFromCaskfile(foo), QStringLiteral("3.1.4"));
    EXPECT_EQ(CaskHelper::getDownloadSizeFromCaskfile(foo).toLongLong(), 123456);
    EXPECT_EQ(CaskHelper::getAppSVFromCaskfile(foo), QStringLiteral("3.1.4"));
    EXPECT_EQ(CaskHelper::getAppBVFromCaskfile(foo), QStringLiteral("314"));
    EXPECT_EQ(CaskHelper::getDownloadTypeFromCaskfile(foo), QStringLiteral("app"));   // absent: "app"
    // Without "revs" the global "mios" answers for the matching variant.
    EXPECT_EQ(CaskHelper::getOSRequirementOfMatchingVariantFromCaskfile(foo), QStringLiteral("12"));

    const QString pkg = QStringLiteral(R"({"vers":"2","type":"pkg","file":"Foo.app"})");
    // The type decides here: a pkg gives no app name even though its "file" ends in ".app".
    EXPECT_TRUE(CaskHelper::getAppnameFromCaskfile(pkg).isNull());
    EXPECT_EQ(CaskHelper::getDownloadTypeFromCaskfile(pkg), QStringLiteral("pkg"));
    // The ending ".TOKEN" is cut from "vers" before the template is filled, so "1.2.TOKEN" yields
    // 1.2.
    EXPECT_EQ(CaskHelper::getDownloadedFilenameFromCaskfile(QStringLiteral(R"({"vers":"1.2.TOKEN","file":"A-#{version}.zip"})")),
              QStringLiteral("A-1.2.zip"));

    // A variant's stanza wins over the global one, "size" included.
    const QString variants = QStringLiteral(R"({"vers":"1.0","size":1,"link":"g","revs":[{"vers":"2.0","size":2,"lang":"de"},{"vers":"3.0","lang":"en","link":"v-#{version}"}]})");
    EXPECT_EQ(CaskHelper::getDownloadTokenFromCaskfile(variants), QStringLiteral("3.0"));
    // The Mac's language picks the "en" variant, which has no "size", so the global 1 applies. The
    // 2 belongs to the "de" variant and must not leak in.
    EXPECT_EQ(CaskHelper::getDownloadSizeFromCaskfile(variants).toLongLong(), 1);
    // Both the link and the version come from the variant. Mixing in the global "vers" would give
    // v-1.0.
    EXPECT_EQ(CaskHelper::getDownloadURLFromCaskfile(variants), QStringLiteral("v-3.0"));
    EXPECT_EQ(CaskHelper::getPreferredLanguageFromCaskfile(variants), QStringLiteral("en"));
    EXPECT_TRUE(CaskHelper::getPreferredLanguageFromCaskfile(foo).isNull());   // no global fallback

    // A missing version token with a template gives nothing.
    EXPECT_TRUE(CaskHelper::getDownloadURLFromCaskfile(QStringLiteral(R"({"link":"https://x/#{version}.zip"})")).isNull());
    // With no template in the link, the missing "vers" does not matter.
    EXPECT_EQ(CaskHelper::getDownloadURLFromCaskfile(QStringLiteral(R"({"link":"https://x/a.zip"})")), QStringLiteral("https://x/a.zip"));
}

TEST(CaskHelper, FeedsAndRequirements)
{
    ThisMac mac(14, false, {QStringLiteral("en")});
    // After JSON decoding the feed holds \[1\], and the backslashes before the brackets are
    // removed. The version is filled in before escaping, since the braces of the template would
    // otherwise be escaped too. Quotes and the remaining braces then become %22, %7B and %7D.
    EXPECT_EQ(CaskHelper::getAppcastURLFromCaskfile(QStringLiteral(R"({"vers":"1","feed":"https://x/a?q=\\[1\\]&r={\"k\":\"#{version}\"}"})")),
              QStringLiteral("https://x/a?q=[1]&r=%7B%22k%22:%221%22%7D"));
    EXPECT_EQ(CaskHelper::getUnprocessedAppcastURLFromCaskfile(QStringLiteral(R"({"feed":"https://x/#{version}"})")),
              QStringLiteral("https://x/#{version}"));

    struct Case {
        const char *json;
        const char *atom;
    };
    // Without a "feed" the atom address is built from owner and repository of a GitHub release
    // link, and another host gives nothing. A "feed" takes precedence: it is returned if it is a
    // GitHub atom feed itself, and any other feed, as in the last row, blocks the fallback to the
    // link.
    const Case atoms[] = {
        {R"({"vers":"1.2","link":"https://github.com/owner/repo/releases/download/v1.2/App.zip"})", "https://github.com/owner/repo/releases.atom"},
        {R"({"vers":"1.2","link":"https://example.com/owner/repo/releases/download/App.zip"})", nullptr},
        {R"({"feed":"https://github.com/o/r/releases.atom","link":"https://x/App.zip"})", "https://github.com/o/r/releases.atom"},
        {R"({"feed":"https://example.com/appcast.xml","link":"https://github.com/o/r/releases/x.zip"})", nullptr},
    };
    for (const Case &c : atoms) {
        const QString got = CaskHelper::getGithubAtomFeedURLFromCaskfile(QString::fromUtf8(c.json));
        // Qt treats a null and an empty QString as equal, so this comparison accepts either for
        // the rows without an address.
        EXPECT_EQ(got, c.atom ? QString::fromUtf8(c.atom) : QString()) << c.json;
    }

    // This getter looks for the lowest requirement over all variants, not the one that suits this
    // Mac. On macOS 14 the matching variant would be the one for 12, yet the answer is 11.
    EXPECT_EQ(CaskHelper::getOSRequirementFromCaskfile(QStringLiteral(R"({"revs":[{"mios":"12"},{"mios":"11"}]})")), QStringLiteral("11"));
    // The "en" variant has no requirement of its own, so the global 10.15 counts for it and is the
    // lowest.
    EXPECT_EQ(CaskHelper::getOSRequirementFromCaskfile(QStringLiteral(R"({"mios":"10.15","revs":[{"mios":"12"},{"lang":"en"}]})")),
              QStringLiteral("10.15"));
    EXPECT_EQ(CaskHelper::getOSRequirementFromCaskfile(QStringLiteral(R"({"mios":"13"})")), QStringLiteral("13"));
    EXPECT_TRUE(CaskHelper::getOSRequirementFromCaskfile(QStringLiteral(R"({"mios":""})")).isNull());
}

TEST(CaskHelper, FailuresAreReportedAndGiveNothing)
{
    ThisMac mac(14, false, {QStringLiteral("en")});
    TestSupport::LogCapture log;
    FailedChecks checks;
    // "1.2" contains no comma, so its csv list has a single field and index 3 lies outside it.
    const QString badIndex = QStringLiteral(R"({"vers":"1.2","link":"https://x/#{version.csv[3]}.zip"})");
    EXPECT_TRUE(CaskHelper::getDownloadURLFromCaskfile(badIndex).isNull());
    ASSERT_EQ(checks.texts.size(), 1);
    // The report opens with the getter's name and ends with the cask text. The two parts are
    // checked separately, so whatever stands between them is free to change.
    EXPECT_TRUE(checks.texts[0].startsWith(QStringLiteral("+[CaskHelper getDownloadURLFromCaskfile:] Helpers/CaskHelper ")));
    EXPECT_TRUE(checks.texts[0].contains(QStringLiteral(" 0 INFO: exception during caskfile-parsing index outside the list ") + badIndex));
    EXPECT_TRUE(log.contains(QStringLiteral("exception during caskfile-parsing index outside the list")));

    // A stanza of the wrong kind.
    EXPECT_TRUE(CaskHelper::getAppnameFromCaskfile(QStringLiteral(R"({"vers":"1","file":["a","b"]})")).isNull());
    // The hook keeps adding to one list, so this is the second report in total. The count staying
    // at 2 further down is what proves that the later calls report nothing.
    EXPECT_EQ(checks.texts.size(), 2);
    // The language and the variant's requirement report nothing themselves.
    EXPECT_TRUE(CaskHelper::getPreferredLanguageFromCaskfile(QStringLiteral(R"({"revs":"not a list"})")).isNull());
    EXPECT_TRUE(CaskHelper::getOSRequirementOfMatchingVariantFromCaskfile(QStringLiteral(R"({"revs":[1]})")).isNull());
    EXPECT_EQ(checks.texts.size(), 2);
    // Text that is no JSON object gives nothing from every getter, without a report.
    EXPECT_TRUE(CaskHelper::getSHA256FromCaskfile(QStringLiteral("[\"array\"]")).isNull());
    EXPECT_EQ(checks.texts.size(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: JSON read fails! input is class")));
}

TEST(CaskHelper, KnownStanzas)
{
    TestSupport::LogCapture log;
    FailedChecks checks;
    // Adding or removing a known stanza means changing this number too.
    EXPECT_EQ(CaskHelper::knownStanzas().size(), 41);
    // A null result means that every key is known. Keys inside the variants are checked as well as
    // those at the top.
    EXPECT_TRUE(CaskHelper::isCaskfileOnlyContainingKnownStanzas(
                    QStringLiteral(R"({"vers":"1","feed-size-too-big":true,"revs":[{"arch":"arm","autoupdate-onlysize":1}]})"))
                    .isNull());
    EXPECT_EQ(CaskHelper::isCaskfileOnlyContainingKnownStanzas(QStringLiteral(R"({"vers":"1","revs":[{"arch":"arm","colour":"red"}]})")),
              QStringLiteral("colour"));
    EXPECT_EQ(CaskHelper::isCaskfileOnlyContainingKnownStanzas(QStringLiteral(R"({"wat":1})")), QStringLiteral("wat"));
    // Text that cannot be parsed and a variant that is no dictionary both give this fixed word, so
    // a caller cannot mistake them for the null of a good cask.
    EXPECT_EQ(CaskHelper::isCaskfileOnlyContainingKnownStanzas(QStringLiteral("not json")), QStringLiteral("EXCEPTION"));
    EXPECT_EQ(CaskHelper::isCaskfileOnlyContainingKnownStanzas(QStringLiteral(R"({"revs":[3]})")), QStringLiteral("EXCEPTION"));
    // Both reports come from the two "EXCEPTION" cases. An unknown stanza is only returned by name
    // and not reported.
    EXPECT_EQ(checks.texts.size(), 2);
}

TEST(CaskHelper, PrettyJSON)
{
    // The keys are deliberately out of order, and "unknown" is no known stanza. A QVariantMap
    // sorts by key and forgets the order of the text, so the printer has to bring its own.
    const QVariantMap shot = cask(R"({"link":"https://x/\"q\".zip","vers":"1.0","hash":"h\\s","size":1234,"comm":"two\nlines",
        "autoupdate-enabled":true,"autoupdate-disabled":false,"unknown":"x",
        "revs":[{"lang":"de","size":10,"file":"A \"B\".app"},{"arch":"arm"}]})");
    // The output follows the printer's fixed order, with "vers" first, and leaves "unknown" out.
    // Quotes, backslashes and newlines are escaped again, while numbers and booleans stay
    // unquoted. The variants use the same style, indented four spaces deeper.
    EXPECT_EQ(CaskHelper::_shotfileDictToPrettyJSON(shot), QStringLiteral(
        "{\n"
        "  \"vers\":\"1.0\",\n"
        "  \"hash\":\"h\\\\s\",\n"
        "  \"link\":\"https://x/\\\"q\\\".zip\",\n"
        "  \"revs\": [\n"
        "    {\n"
        "      \"lang\":\"de\",\n"
        "      \"size\":10,\n"
        "      \"file\":\"A \\\"B\\\".app\"\n"
        "    },\n"
        "    {\n"
        "      \"arch\":\"arm\"\n"
        "    }\n"
        "  ],\n"
        "  \"size\":1234,\n"
        "  \"comm\":\"two\\nlines\",\n"
        "  \"autoupdate-enabled\":true,\n"
        "  \"autoupdate-disabled\":false\n"
        "}"));
    // A single entry gets no comma, a missing "revs" leaves no empty list behind, and the text
    // ends without a newline.
    EXPECT_EQ(CaskHelper::_shotfileDictToPrettyJSON(cask(R"({"vers":"2"})")), QStringLiteral("{\n  \"vers\":\"2\"\n}"));
}
