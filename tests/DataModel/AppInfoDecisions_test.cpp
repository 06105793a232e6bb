/*
 * Checks the decisions an app record derives from its configuration entry, its versions, its
 * update records and the installed services: which note to show, what type an update has, whether
 * it may cost money, whether to ask first, whether it can run unattended, and which homepage to
 * open. Most tests are tables: for each row they set the process-wide inputs, build a new record
 * and compare one answer. The fixture resets services, languages and the assert hook after each
 * test, but stored defaults are not part of that, so the tests that write them remove them at
 * their end.
 */
#include "DataModel/AppInfo.h"

#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/SystemFacts.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace marlo;

namespace {

// Installs a configuration file holding the given entries for the test's lifetime.
class Decisions : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so services, languages and the assert hook of one test do
    // not reach the next.
    void TearDown() override
    {
        AppInfoServices::reset();
        Platform::SystemFacts::setPreferredLanguages({});
        xq_set_assert_hook(nullptr);
    }

    // Entries are keyed by bundle identifier. The provider's lambda holds a shared pointer, which
    // keeps the file alive as long as the provider is installed. A further call replaces the
    // provider, so a table can call this once per row.
    void useEntries(const QJsonObject &entries)
    {
        auto file = std::make_shared<ConfigFile>(QJsonObject{{QStringLiteral("bundleIDMapping"), entries}});
        AppInfoServices::setConfigFileProvider([file] { return file; });
    }

    // The path is fixed and need not exist; a test that reads the bundle's files sets its own URL
    // afterwards. Unless told otherwise the installed version is 1.0 with bundle version 100, the
    // baseline for the newer versions used in the tables.
    static std::shared_ptr<AppInfo> makeApp(const QString &bid, const QString &svs = QStringLiteral("1.0"),
                                            const QString &bv = QStringLiteral("100"))
    {
        auto app = std::make_shared<AppInfo>();
        app->setBundleIdentifier(bid);
        app->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/Example.app")));
        app->setInstalledVersion(VersionNumber::newWithSVS(svs, bv));
        return app;
    }
};

// Text that does not parse gives an empty object, so a typing error in a table row would behave
// like the entry {}.
QJsonObject object(const char *json) { return QJsonDocument::fromJson(json).object(); }

} // namespace

TEST_F(Decisions, UpdateExplanationTable)
{
    struct Case {
        const char *entry;
        QString installedBV;
        bool mislabeled;
        QString expected;   // null: none
    };
    // A note of exactly three parts is a condition, a value and the text. With bv the text shows
    // while the installed bundle version is below the value: 499 is below 500, but 500 itself is
    // not. With mu it depends on the mislabeled flag and the middle part has no effect. An unknown
    // condition such as zz hides the note. Two or four parts are no condition, so the whole string
    // is shown, bars included.
    const std::vector<Case> cases = {
        {R"({"ex":"bv|500|some text"})", "499", false, "some text"},
        {R"({"ex":"bv|500|some text"})", "500", false, QString()},
        {R"({"ex":"bv|500|some text"})", "501", false, QString()},
        {R"({"ex":"mu|x|some text"})", "1", true, "some text"},
        {R"({"ex":"mu|x|some text"})", "1", false, QString()},
        {R"({"ex":"zz|x|some text"})", "1", true, QString()},
        {R"({"ex":"one|bar"})", "1", false, "one|bar"},
        {R"({"ex":"a|b|c|d"})", "1", false, "a|b|c|d"},
        {R"({"ex":"plain note"})", "1", false, "plain note"},
        {R"({"ex":""})", "1", false, QString()},
        {R"({})", "1", false, QString()},
    };
    for (const Case &c : cases) {
        useEntries({{QStringLiteral("com.example.app"), object(c.entry)}});
        const auto app = makeApp(QStringLiteral("com.example.app"), QStringLiteral("1.0"), c.installedBV);
        app->setIsMislabedVersion(c.mislabeled);
        EXPECT_EQ(app->updateExplanation(), c.expected) << c.entry << " " << c.installedBV.toStdString();
        // Qt treats a null and an empty string as equal, so the comparison above cannot tell them
        // apart. This line demands null when there is no note, even for an empty ex.
        EXPECT_EQ(app->updateExplanation().isNull(), c.expected.isNull()) << c.entry;
    }
}

// Both identifiers have an entry with a note, so the result shows which entry was used: ex belongs
// to the present identifier, oe to the original one.
TEST_F(Decisions, OverrideExplanationOfTheOriginalIdentifierComesFirst)
{
    useEntries({{QStringLiteral("com.example.app"), object(R"({"ex":"note of the new one"})")},
                {QStringLiteral("com.example.old"), object(R"({"oe":"moved to a new identifier"})")}});
    const auto app = makeApp(QStringLiteral("com.example.app"));
    app->setOriginalBundleIdentifier(QStringLiteral("com.example.old"));
    EXPECT_EQ(app->updateExplanation(), QStringLiteral("moved to a new identifier"));
    // A chosen release branch keeps the entry's own note.
    app->setBaseBid(QStringLiteral("com.example.app"));
    // The original identifier is still set at this point; setting the base identifier alone
    // switches the answer back to ex.
    EXPECT_EQ(app->updateExplanation(), QStringLiteral("note of the new one"));
}

TEST_F(Decisions, UpdateTypeTable)
{
    struct Case {
        quint8 hasUpdate;
        bool supported;
        bool launchUpdater;
        quint8 source;
        bool majorChange;   // installed 1.0, newest 2.0 instead of 1.1
        qint32 expected;
    };
    // The rows fix an order of precedence. Without an update nothing else matters; then support
    // for updating wins, then the vendor's own updater, then source 1 as App Store, and the rest
    // is unsupported. For instance, source 1 with a launchable updater gives the vendor type, not
    // the App Store type. Values 2 and 3 of hasUpdate count as an update just like 1. Paid or free
    // follows from the major version alone: 1.0 to 2.0 is paid, 1.0 to 1.1 is free.
    const std::vector<Case> cases = {
        {0, true, true, 1, true, UpdateTypeNoUpdate},
        {0, false, false, 0, false, UpdateTypeNoUpdate},
        {1, true, true, 1, true, UpdateTypeSupportedPaid},
        {1, true, false, 2, false, UpdateTypeSupportedFree},
        {2, false, true, 1, true, UpdateTypeVendorUpdaterPaid},
        {1, false, true, 5, false, UpdateTypeVendorUpdaterFree},
        {3, false, false, 1, true, UpdateTypeAppStorePaid},
        {1, false, false, 1, false, UpdateTypeAppStoreFree},
        {1, false, false, 5, true, UpdateTypeUnsupportedPaid},
        {1, false, false, 0, false, UpdateTypeUnsupportedFree},
    };
    for (const Case &c : cases) {
        const auto app = makeApp(QStringLiteral("com.example.app"));
        app->setHasUpdate(c.hasUpdate);
        app->setSupportedForUpdating(c.supported);
        app->setUpdateInfoSource(c.source);
        app->setNewestVersion(VersionNumber::newWithSVS(c.majorChange ? QStringLiteral("2.0") : QStringLiteral("1.1"),
                                                        QStringLiteral("200")));
        // The first service answers whether the vendor's updater can be launched. It is installed
        // anew for each row and holds its own copy of the row.
        AppInfoServices::setInstallationServices([c](const AppInfo &) { return c.launchUpdater; }, nullptr, nullptr);
        EXPECT_EQ(app->updateType(), c.expected) << int(c.hasUpdate) << c.supported << c.launchUpdater << int(c.source);
    }
}

TEST_F(Decisions, PaidUpgradePredictionTable)
{
    struct Case {
        const char *entry;
        QString originalBid;     // with an entry carrying "oe" when "com.example.old"
        QString installedSVS, installedBV, newestSVS;
        bool expected;
    };
    // Each pr item is a boundary written as short version|bundle version, and an installed version
    // below it predicts a paid upgrade. If the bundle version is given it decides: 0.1 with 151 is
    // past |150. If it is empty the short version decides: 1.4 is below 1.5 in spite of bundle
    // version 999. One boundary still ahead is enough, as in the last row, where 250 is past 120
    // but below 300.
    const std::vector<Case> cases = {
        {R"({})", QString(), "1.0", "100", "1.5", false},
        {R"({})", QString(), "1.0", "100", "2.0", true},                      // major version changes
        {R"({"fr":1})", QString(), "1.0", "100", "2.0", false},               // free, whatever the version says
        {R"({"fr":1})", "com.example.old", "1.0", "100", "2.0", true},        // unless the original entry overrides
        {R"({})", "com.example.other", "1.0", "100", "1.1", true},            // the identifier changed
        {R"({"pr":["1.5|150"]})", QString(), "1.4", "140", "1.6", true},      // older than the bundle-version boundary
        {R"({"pr":["1.5|150"]})", QString(), "1.5", "150", "1.6", false},
        {R"({"pr":["1.5|"]})", QString(), "1.4", "999", "1.6", true},         // short-version boundary alone
        {R"({"pr":["|150"]})", QString(), "0.1", "151", "0.2", false},        // bundle-version boundary passed
        {R"({"pr":["1.5"]})", QString(), "1.0", "100", "1.6", false},         // an item without "|" is skipped
        {R"({"pr":["1.2|120","3|300"]})", QString(), "2.5", "250", "2.6", true},
    };
    for (const Case &c : cases) {
        // The old identifier's entry is present in every row, but it takes effect only where the
        // row names that identifier as the original one.
        useEntries({{QStringLiteral("com.example.app"), object(c.entry)},
                    {QStringLiteral("com.example.old"), object(R"({"oe":"moved"})")}});
        const auto app = makeApp(QStringLiteral("com.example.app"), c.installedSVS, c.installedBV);
        // A null identifier means that the app never changed its identifier, so the row is decided
        // by the versions and its own entry.
        app->setOriginalBundleIdentifier(c.originalBid);
        // The bundle version 9999 lies above every boundary in the table, so the rows differ in
        // the installed side and the short version.
        app->setNewestVersion(VersionNumber::newWithSVS(c.newestSVS, QStringLiteral("9999")));
        EXPECT_EQ(app->couldBePaidUpgrade(), c.expected) << c.entry << " " << c.installedSVS.toStdString();
    }
}

TEST_F(Decisions, MultilingualConfirmation)
{
    struct Case {
        const char *entry;
        QString language;
        qint64 asked;
        bool expected;
    };
    // Four things must come together for the question: ml and cn in the entry, a first language
    // that does not begin with en-, and no earlier tick.
    const std::vector<Case> cases = {
        {R"({"ml":1,"cn":"example"})", "de-DE", 0, true},
        {R"({"ml":1,"cn":"example"})", "en", 0, true},         // only "en-" counts as English
        {R"({"ml":1,"cn":"example"})", "en-GB", 0, false},
        {R"({"ml":1,"cn":"example"})", "fr-FR", 1, false},     // the don't-ask-again box was ticked
        {R"({"ml":1})", "fr-FR", 0, false},                    // no cask
        {R"({"cn":"example"})", "fr-FR", 0, false},
    };
    for (const Case &c : cases) {
        useEntries({{QStringLiteral("com.example.app"), object(c.entry)}});
        // English always follows as the second language, so a row that expects true also shows
        // that the first language alone decides.
        Platform::SystemFacts::setPreferredLanguages({c.language, QStringLiteral("en-US")});
        // The tick is stored per bundle identifier. It is written for every row, 0 included, so
        // that the 1 of one row does not carry over to the next.
        setDefaultInt(QStringLiteral("_VKT|com.example.app_asked"), c.asked);
        EXPECT_EQ(makeApp(QStringLiteral("com.example.app"))->needsConfirmationAboutMultilingualUpdates(), c.expected)
            << c.entry << " " << c.language.toStdString();
    }
    // The fixture does not clear defaults, so the key is removed here.
    removeDefault(QStringLiteral("_VKT|com.example.app_asked"));
}

// Builds up the bundle step by step and asks the same record after each step, so the answer has to
// follow the folder's present content. The order matters: the English file alone must be tested
// before the German one is added.
TEST_F(Decisions, LibreOfficeConfirmationLooksAtTheInstalledLanguagePacks)
{
    const QString bundle = TestSupport::makeTempDir() + QStringLiteral("/LibreOffice.app");
    const QString res = bundle + QStringLiteral("/Contents/Resources/registry/res");
    auto app = makeApp(QStringLiteral("org.libreoffice.script"));
    app->setURL(QUrl::fromLocalFile(bundle));
    EXPECT_FALSE(app->needsConfirmationAboutLibreofficeUpdates());   // no folder
    ASSERT_TRUE(QDir().mkpath(res));
    ASSERT_TRUE(TestSupport::writeFile(res + QStringLiteral("/registry_en-US.xcd"), "x"));
    // An American English pack by itself is no reason to ask.
    EXPECT_FALSE(app->needsConfirmationAboutLibreofficeUpdates());
    ASSERT_TRUE(TestSupport::writeFile(res + QStringLiteral("/registry_de.xcd"), "x"));
    EXPECT_TRUE(app->needsConfirmationAboutLibreofficeUpdates());
    app->setBundleIdentifier(QStringLiteral("org.example.office"));
    // The German pack is still there; the changed identifier alone turns the question off.
    EXPECT_FALSE(app->needsConfirmationAboutLibreofficeUpdates());
}

TEST_F(Decisions, AutoUpdateEligibilityTable)
{
    enum class Record { None, Appcast, Cask };
    struct Case {
        Record record;
        const char *entry;
        QString caskType;
        bool unreliable;     // the cask has the stanza package-unreliable-prefer-gui-installer
        bool needsRights;
        bool helperWorks;
        qint64 pkgHandling;
        bool expected;
    };
    // Without an update record the answer is no. An appcast is refused by fg, and when the
    // location needs rights it depends on a working helper. A cask of type app follows the same
    // rights rule but ignores fg. The pkg and zip rows need the helper even where no rights are
    // needed, and pkg is also refused when PKGHandling is 2. The types app and pkg thus differ
    // with the same inputs: without a helper, app passes and pkg does not. An installer is refused
    // although the helper works, and so is a cask with the unreliable stanza.
    const std::vector<Case> cases = {
        {Record::None, "{}", QString(), false, false, true, 1, false},
        {Record::Appcast, "{}", QString(), false, false, false, 0, true},
        {Record::Appcast, R"({"fg":1})", QString(), false, false, true, 1, false},
        {Record::Appcast, "{}", QString(), false, true, true, 0, true},
        {Record::Appcast, "{}", QString(), false, true, false, 0, false},
        {Record::Cask, "{}", "app", false, false, false, 0, true},
        {Record::Cask, R"({"fg":1})", "app", false, false, false, 0, true},   // "fg" is an appcast rule
        {Record::Cask, "{}", "app", false, true, false, 0, false},
        {Record::Cask, "{}", "app", false, true, true, 0, true},
        {Record::Cask, "{}", "app", true, false, true, 0, false},
        {Record::Cask, "{}", "pkg", false, false, true, 1, true},
        {Record::Cask, "{}", "pkg", false, false, true, 2, false},
        {Record::Cask, "{}", "pkg", false, false, false, 1, false},
        {Record::Cask, "{}", "installer", false, false, true, 1, false},
        {Record::Cask, "{}", "zip", false, false, true, 0, true},
        {Record::Cask, "{}", "zip", false, false, false, 0, false},
    };
    for (const Case &c : cases) {
        useEntries({{QStringLiteral("com.example.app"), object(c.entry)}});
        const auto app = makeApp(QStringLiteral("com.example.app"));
        // At most one of the two records is set, so each row tests the rules of a single kind.
        if (c.record == Record::Appcast) app->setUpdateInfoSparkle(UpdateInfoSparkle::initWithSparkleFeedItem(SparkleFeedItem()));
        if (c.record == Record::Cask)
            app->setUpdateInfoCask(UpdateInfoCask::initWithContents(QStringLiteral("{}"), QString(), QString(), QString()));
        AppInfoServices::setCaskReaders(nullptr, nullptr, [c](const QString &) { return QVariant(c.caskType); });
        // Answers for one stanza name and gives an invalid value for the others, so asking for a
        // different stanza would make the unreliable row fail.
        AppInfoServices::setCaskStanzaReader([c](const QString &stanza, const QString &) {
            return c.unreliable && stanza == QLatin1String("package-unreliable-prefer-gui-installer") ? QVariant(true)
                                                                                                   : QVariant();
        });
        // The rights service below refers to this list and to the row by reference, so it may be
        // called only within this round. The next round installs a new one, and the fixture's
        // reset drops the last.
        QStringList askedPaths;
        AppInfoServices::setInstallationServices(
            nullptr,
            [&](const QString &path) {
                askedPaths << path;
                return c.needsRights;
            },
            [c] { return c.helperWorks; });
        setDefaultInt(QStringLiteral("PKGHandling"), c.pkgHandling);
        EXPECT_EQ(app->isEligibleForAutoUpdate(), c.expected)
            << int(c.record) << c.entry << " " << c.caskType.toStdString() << c.needsRights << c.helperWorks;
        // An empty list passes too: the check is not that the question is asked, but that it
        // concerns the app's own path if it is.
        for (const QString &p : askedPaths) EXPECT_EQ(p, app->path());
    }
    removeDefault(QStringLiteral("PKGHandling"));
}

// The same appcast record is eligible in the table above once the services report that no rights
// are needed. Without services that answer is lacking, and the result must be no.
TEST_F(Decisions, WithoutInstallationServicesNothingRunsUnattended)
{
    const auto app = makeApp(QStringLiteral("com.example.app"));
    app->setUpdateInfoSparkle(UpdateInfoSparkle::initWithSparkleFeedItem(SparkleFeedItem()));
    EXPECT_FALSE(app->isEligibleForAutoUpdate());
}

TEST_F(Decisions, Homepage)
{
    xq_set_assert_hook([](const QString &) {});   // no shipped homepage list in the test bundle
    // This identifier gets no configuration entry below, so its address can come from the list
    // alone.
    ASSERT_TRUE(TestSupport::writeFile(xq->suppDir() + QStringLiteral("/homepages.json"),
                                       R"({"com.example.listed":"https://listed.example.com/"})"));
    // The dp value is a homepage address in itself, while cn merely names a cask.
    useEntries({{QStringLiteral("com.example.dynamic"), object(R"({"dp":"https://dynamic.example.com/"})")},
                {QStringLiteral("com.example.cask"), object(R"({"cn":"example"})")}});
    QStringList lookups;
    // Stands in for the store search and notes each call as identifier, country and arcade flag.
    // Except for com.example.seller the seller address is http, four characters and thus too
    // short, which forces the step to the store page.
    AppInfoServices::setAppStoreLookup([&](const QString &bid, const QString &country, bool arcade) {
        lookups << makeString("%@ %@ %i", bid, country, int(arcade));
        const QString seller = bid == QLatin1String("com.example.seller") ? QStringLiteral("https://seller.example.org/") : QStringLiteral("http");
        return QVariantList{QVariantMap{{QStringLiteral("sellerUrl"), seller},
                                        {QStringLiteral("trackViewUrl"), QStringLiteral("https://store.example.com/app")}}};
    });

    const auto dynamic = makeApp(QStringLiteral("com.example.dynamic"));
    EXPECT_TRUE(dynamic->hasHomepage());
    EXPECT_EQ(dynamic->homepageURL(), QUrl(QStringLiteral("https://dynamic.example.com/")));
    const auto listed = makeApp(QStringLiteral("com.example.listed"));
    EXPECT_TRUE(listed->hasHomepage());
    EXPECT_EQ(listed->homepageURL(), QUrl(QStringLiteral("https://listed.example.com/")));
    // A cask name alone: a homepage exists, but no address is known.
    const auto cask = makeApp(QStringLiteral("com.example.cask"));
    EXPECT_TRUE(cask->hasHomepage());
    EXPECT_TRUE(cask->homepageURL().isEmpty());
    const auto none = makeApp(QStringLiteral("com.example.none"));
    EXPECT_FALSE(none->hasHomepage());
    EXPECT_TRUE(none->homepageURL().isEmpty());
    // None of the records so far comes from the App Store, so none of them may cause a lookup, not
    // even the one without any address.
    EXPECT_TRUE(lookups.isEmpty());

    // App Store items: the record's seller address, its store page when the seller's is too short, then a lookup.
    const auto store = makeApp(QStringLiteral("com.example.store"));
    store->setUpdateInfoSource(UpdateInfoSourceMacAppStore);
    // The source alone is enough for a yes; no store record has been set yet.
    EXPECT_TRUE(store->hasHomepage());
    auto mas = std::make_shared<UpdateInfoMAS>();
    mas->setSellerUrl(QStringLiteral("http"));
    mas->setTrackViewUrl(QStringLiteral("https://apps.example.com/id1"));
    // The record shares this object, so the changes made to it below show up in the next answer
    // without setting it again.
    store->setUpdateInfoMAS(mas);
    EXPECT_EQ(store->homepageURL(), QUrl(QStringLiteral("https://apps.example.com/id1")));
    mas->setSellerUrl(QStringLiteral("x.com"));   // five characters are enough
    EXPECT_EQ(store->homepageURL(), QUrl(QStringLiteral("x.com")));
    mas->setSellerUrl(QStringLiteral("https://seller.example.com"));
    EXPECT_EQ(store->homepageURL(), QUrl(QStringLiteral("https://seller.example.com")));
    // While a store record is present its addresses suffice, even when the seller's is too short,
    // and no lookup is made.
    EXPECT_TRUE(lookups.isEmpty());
    // Dropping the store record leaves the lookup as the remaining way to an address.
    store->setUpdateInfoMAS(nullptr);
    EXPECT_EQ(store->homepageURL(), QUrl(QStringLiteral("https://store.example.com/app")));
    // Comparing the whole list also proves that a single call was made, for the country us and
    // with the arcade flag off.
    EXPECT_EQ(lookups, QStringList{QStringLiteral("com.example.store us 0")});
    // The lookup's seller address comes first when it is long enough.
    const auto seller = makeApp(QStringLiteral("com.example.seller"));
    seller->setUpdateInfoSource(UpdateInfoSourceMacAppStore);
    EXPECT_EQ(seller->homepageURL(), QUrl(QStringLiteral("https://seller.example.org/")));
}
