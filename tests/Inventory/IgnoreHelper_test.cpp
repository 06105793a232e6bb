/*
 * Checks the ignore rules by storing settings, calling static functions of IgnoreHelper, and
 * comparing the results with literal tables or with what ends up in the settings file. Settings,
 * clock, alert presenter, engine callbacks and app data are process-wide state, so the IgnoreRules
 * fixture puts them in a known condition before a test and undoes its own hooks afterwards. Data
 * goes in through useEntries for configuration entries, setDefault calls for user settings and
 * makeApp for installed apps. The purge and reminder tests are sequences: they advance the fake
 * clock step by step, and a later expectation depends on the time recorded by an earlier call.
 */
#include "Inventory/IgnoreHelper.h"

#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Clock.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace marlo;

namespace {

// A fixed UTC time keeps expected dates to plain second arithmetic, with no daylight saving shift
// between a start time and one some weeks away.
const QDateTime kNow = QDateTime(QDate(2024, 6, 1), QTime(12, 0), QTimeZone::utc());
// Counted in seconds because QDateTime::addSecs takes seconds; 7 * 86400 gives the 604800 below.
constexpr qint64 kDay = 86400;
constexpr qint64 kWeek = 604800;

// SetUp and TearDown clear exactly these keys. A test that stores a setting under a new key must
// add it here, or the value stays behind for the next test. The three Last...Time keys matter as
// much as the options, since they decide whether a periodic run is due.
const QStringList kSettingKeys = {
    "IgnoreApps", "IgnoreAppsExpiryEntries", "IgnoreAppsUI", "IgnoreUpdates", "IgnoreExpiryEntries", "IgnoreFolders",
    "IgnoredUpdatesReminderEnabled", "IgnoredUpdatesReminderWeeks", "IgnoredUpdatesReminderThreshold",
    "IgnoredAppsReminderEnabled", "IgnoredAppsReminderWeeks", "IgnoredAppsReminderThreshold",
    "IgnoredUpdatesPurgingEnabled", "IgnoredUpdatesPurgingWeeks", "LastIgnoreUpdateReminderTime",
    "LastIgnoreAppReminderTime", "LastIgnoreUpdatePurgingTime"};

// Settings arrays are stored as variants, so expectations written as string lists need this
// wrapping before they go to setDefaultArray.
QVariantList lines(const QStringList &l)
{
    QVariantList out;
    for (const QString &s : l) out << s;
    return out;
}

// The way back from a stored array. An element that cannot be converted becomes an empty string,
// so it shows up as a mismatch instead of vanishing from the list.
QStringList strings(const QVariantList &l)
{
    QStringList out;
    for (const QVariant &v : l) out << v.toString();
    return out;
}

// The record gets neither an update state nor an ignore line; a test that depends on those sets
// them itself, as DefunctStateOfUserIgnores does.
std::shared_ptr<AppInfo> makeApp(const QString &bid, const QString &svs, const QString &bv, const QString &path)
{
    auto app = std::make_shared<AppInfo>();
    app->setBundleIdentifier(bid);
    app->setURL(QUrl::fromLocalFile(path));
    app->setInstalledVersion(VersionNumber::newWithSVS(svs, bv));
    return app;
}

class IgnoreRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered defaults remain readable once the stored values are removed in the next step,
        // which is how tests can count on values such as a purge interval of 2 weeks without
        // storing them.
        userDefaults->registerDefaults(IgnoreHelper::registeredDefaults());
        for (const QString &key : kSettingKeys) removeDefault(key);
        Platform::Clock::setNow(kNow);
        alerts = std::make_shared<Platform::ScriptedAlertPresenter>();
        Platform::AlertPresenter::setCurrent(alerts);
        // The null first argument means no engine list is present, so user ignores are read from
        // the settings. The second callback counts how often the helper asks for the ignores to be
        // read again.
        IgnoreHelper::setEngineServices(nullptr, [this] { ++recaches; });
    }
    void TearDown() override
    {
        Platform::Clock::setNow(QDateTime());
        // The counting callback captures this, so it has to be dropped before the fixture object
        // is destroyed.
        IgnoreHelper::setEngineServices(nullptr, nullptr);
        // Configuration and app list providers installed by one test would otherwise still answer
        // in the next.
        AppInfoServices::reset();
        for (const QString &key : kSettingKeys) removeDefault(key);
    }

    // Takes the entries keyed by bundle identifier and wraps them in bundleIDMapping. JSON that
    // does not parse turns into an empty object without any error here, so a typo in a literal
    // appears later as failed expectations. The provider shares ownership of the file object,
    // which keeps it alive after this function returns.
    void useEntries(const char *json)
    {
        auto file = std::make_shared<ConfigFile>(
            QJsonObject{{QStringLiteral("bundleIDMapping"), QJsonDocument::fromJson(json).object()}});
        AppInfoServices::setConfigFileProvider([file] { return file; });
    }

    // The settings as they are stored on disk.
    static QVariantMap storedSettings()
    {
        // The file is read directly below, so values still held in memory must be written first.
        // EXPECT is needed in place of ASSERT because ASSERT returns without a value, which does
        // not compile in a function that returns a map.
        EXPECT_TRUE(userDefaults->synchronize());
        return Platform::plistFromFile(userDefaults->filePath()).toMap();
    }

    // Shared with the presenter, so a test can look at the requests that the code under test has
    // made.
    std::shared_ptr<Platform::ScriptedAlertPresenter> alerts;
    int recaches = 0;
};

} // namespace

// --- Patterns --------------------------------------------------------------------------------

TEST_F(IgnoreRules, PatternTable)
{
    // A pattern has three pieces: the kind of match, a piece for the short version and a piece for
    // the bundle version. For example, c|beta| looks for beta in svs, while s||b asks whether bv
    // ends in b.
    struct Case {
        QStringList patterns;
        QString svs, bv;
        bool expected;
        QString logged;   // a line the log must contain; empty: no error line
    };
    // One matching pattern is enough, and a bad one does not stop the list: x|a|b is logged, then
    // p|3| still matches 3.0. The last row uses an expression that backtracks exponentially on
    // forty a's followed by an exclamation mark; it has to be given up with a log line, after
    // which c||zz still gets its turn and matches.
    const std::vector<Case> cases = {
        {{"c|beta|"}, "2.0 Beta 3", "200", true, {}},
        {{"c|beta|"}, "2.0", "2.0 beta 3", false, {}},          // an empty piece is not tested
        {{"c||BETA"}, "2.0", "2.0 beta 3", true, {}},            // pieces are lower-cased
        {{"p|2.|"}, "2.1", "1", true, {}},
        {{"p|2.|"}, "12.1", "1", false, {}},
        {{"s||b"}, "1", "100b", true, {}},
        {{"s||b"}, "1", "b100", false, {}},
        {{"r|^1\\.|"}, "1.5", "15", true, {}},
        {{"r|^1\\.|"}, "11.5", "15", false, {}},
        {{"r|Beta|"}, "2.0 Beta", "1", false, {}},               // the expression as written, the version lower-cased
        {{"r|[0-9]+b[0-9]$|"}, QString(), "1", false, {}},        // a missing version never matches
        {{"c|beta|"}, QString(), QString(), false, {}},
        {{"x|a|b"}, "a", "b", false, "Error: got invalid ignore pattern x|a|b"},
        {{"c|a"}, "a", "a", false, {}},                           // two pieces: skipped silently
        {{"c|a|b|c"}, "a", "a", false, {}},
        {{"x|a|b", "p|3|"}, "3.0", "1", true, "Error: got invalid ignore pattern x|a|b"},
        {{"r|(unclosed|"}, "(unclosed", "1", false, "cannot be used"},
        {{"r|^(a+)+$|", "c||zz"}, QString(40, 'a') + "!", "zz", true, "took too long"},
    };
    for (const Case &c : cases) {
        // A fresh capture for each case keeps an error line from one row from satisfying or
        // spoiling the check of the next.
        TestSupport::LogCapture log;
        EXPECT_EQ(IgnoreHelper::isIgnoredByPattern(lines(c.patterns), c.svs, c.bv), c.expected)
            << c.patterns.join(' ').toStdString() << " " << c.svs.toStdString() << " " << c.bv.toStdString();
        // With no expected line, just the text "Error:" is ruled out; other log output is allowed.
        if (c.logged.isEmpty()) EXPECT_FALSE(log.contains(QStringLiteral("Error:"))) << log.text().toStdString();
        else EXPECT_TRUE(log.contains(c.logged)) << log.text().toStdString();
    }
}

// --- Explanations and detectors -------------------------------------------------------------------

TEST_F(IgnoreRules, ExplanationTable)
{
    // The part of ie after the underscore is the vendor name, so adw_Acme yields a sentence about
    // 'Acme'. A value that is no known code, such as "Just because", is returned as it stands.
    useEntries(R"({"com.example.sys":{"ie":"sys"},"com.example.adw":{"ie":"adw_Acme"},
                  "com.example.mal":{"ie":"mal_Evil Corp"},"com.example.spw":{"ie":"spw_Peek"},
                  "com.example.odd":{"ie":"Just because"},"com.example.hon":{"ie":"hon"},
                  "com.example.Installer2":{"ie":"aux"}})");
    // MyUninstaller also contains "installer" when case is ignored, so its row fixes which of the
    // two texts wins. The plain identifier has neither an entry nor a telling name and must give a
    // null string.
    const std::vector<std::pair<QString, QString>> cases = {
        {"com.example.MyUninstaller", "This is an uninstaller"},
        {"com.example.Installer", "This is an installer"},
        {"com.example.Installer2", "This is an auxiliary app"},   // the entry's code comes first
        {"com.example.sys", "This is a macOS system app"},
        {"com.example.adw", "Because 'Acme' is a known adware vendor, we refuse to support any of their apps"},
        {"com.example.mal", "Because 'Evil Corp' is a known malware vendor, we refuse to support any of their 'products'"},
        {"com.example.spw", "Because 'Peek' is a known spyware vendor, we refuse to support any of their apps"},
        {"com.example.odd", "Just because"},
        {"com.example.hon", "This is a pseudo-app that should NEVER be scanned by Velkora"},
        {"com.example.plain", QString()},
        {"com.setapp.teaser.Thing",
         "The app 'Thing' has been ignored because it has been installed by 'Setapp' and all Setapp-apps should be "
         "updated through the Setapp app."},
    };
    for (const auto &[bid, expected] : cases) {
        const QString got = IgnoreHelper::getIgnoreExplanationForApp(QStringLiteral("Thing"), bid);
        EXPECT_EQ(got, expected) << bid.toStdString();
        // QString compares null and empty as equal, so the check above cannot tell "no
        // explanation" from an empty one; this one can.
        EXPECT_EQ(got.isNull(), expected.isNull()) << bid.toStdString();
    }
}

TEST_F(IgnoreRules, SetappIdentifiers)
{
    // Three accepted forms: the teaser prefix, a -setapp ending, and -setapp followed by a dot
    // inside the identifier.
    for (const char *bid : {"com.setapp.teaser.x", "com.example.app-setapp", "com.example-setapp.app"})
        EXPECT_TRUE(IgnoreHelper::isIgnoredSetappApp(QString::fromLatin1(bid))) << bid;
    // Near misses: the com.setapp prefix without teaser, setapp after a dot instead of a hyphen,
    // and a longer word that merely starts with -setapp.
    for (const char *bid : {"com.setapp.DesktopClient", "com.example.setapp", "com.example.app-setapps"})
        EXPECT_FALSE(IgnoreHelper::isIgnoredSetappApp(QString::fromLatin1(bid))) << bid;
}

TEST_F(IgnoreRules, SelfMadeApplicationDetectors)
{
    // Two detectors look inside the bundle, so real directories are needed; the other cases work
    // from the identifier and the info dictionary alone.
    const QString dir = TestSupport::makeTempDir();
    const QString platypus = dir + QStringLiteral("/Script.app");
    ASSERT_TRUE(BundleFixtures::makeApp(platypus, QStringLiteral("com.example.script")));
    // The Creator value in this settings file is what marks the bundle; its identifier
    // com.example.script gives no hint.
    ASSERT_TRUE(TestSupport::writeFile(platypus + QStringLiteral("/Contents/Resources/AppSettings.plist"),
                                       "<plist><dict><key>Creator</key><string>Platypus-5.4</string></dict></plist>"));
    const QString wrapped = dir + QStringLiteral("/Site.app");
    ASSERT_TRUE(BundleFixtures::makeApp(wrapped, QStringLiteral("com.fluidapp.FluidInstance.Site")));
    // The Profile directory is the evidence for the wrapped site. The same identifier without a
    // path is expected to give false.
    ASSERT_TRUE(QDir().mkpath(wrapped + QStringLiteral("/Contents/Profile")));

    struct Case {
        const char *what;
        QString bid;
        InfoDictionary info;
        QString path;
        bool expected;
    };
    const InfoDictionary nativefierLike = {{"CFBundleShortVersionString", "1.0.0"}, {"CFBundleVersion", "1.0.0"},
                                           {"LSMinimumSystemVersion", "10.9.0"}};
    InfoDictionary nativefierWithCopyright = nativefierLike;
    nativefierWithCopyright.insert("NSHumanReadableCopyright", "(c) Me");
    // The wine rows probe both ends of the accepted digit count: 14 and 15 digits match, 13 and 16
    // do not.
    const std::vector<Case> cases = {
        {"wrapper copyright", "com.example.site", {{"NSHumanReadableCopyright", "Created with Fluid 2.1"}}, QString(), true},
        {"wrapper copyright needs com.", "org.example.site", {{"NSHumanReadableCopyright", "Created with Fluid"}}, QString(), false},
        {"wrapped site with profile", "com.fluidapp.FluidInstance.Site", {}, wrapped, true},
        {"wrapped site, no path", "com.fluidapp.FluidInstance.Site", {}, QString(), false},
        {"platypus", "com.example.script", {}, platypus, true},
        {"platypus game", "org.gamesnostalgia.script", {}, platypus, false},
        {"known to the configuration", "com.example.listed", {{"NSHumanReadableCopyright", "Created with Fluid"}}, QString(), false},
        {"nativefier copyright", "com.electron.thing", {{"NSHumanReadableCopyright", "Crée via OSXNativefier"}}, QString(), true},
        {"nativefier defaults", "com.electron.thing", nativefierLike, QString(), true},
        {"nativefier defaults with copyright", "com.electron.thing", nativefierWithCopyright, QString(), false},
        {"nativefier needs com.electron.", "com.example.thing", nativefierLike, QString(), false},
        {"wine, 14 digits", "com.example.wine_20240101123456", {}, QString(), true},
        {"wine, 15 digits", "com.example.wine_202401011234567", {}, QString(), true},
        {"wine, 13 digits", "com.example.wine_2024010112345", {}, QString(), false},
        {"wine, 16 digits", "com.example.wine_2024010112345678", {}, QString(), false},
        {"webapprt", "org.example.x", {{"CFBundleExecutable", "webapprt"}}, QString(), true},
        {"plain app", "com.example.plain", {{"CFBundleExecutable", "Plain"}}, QString(), false},
    };
    useEntries(R"({"com.example.listed":{}})");
    // The detector gets a raw pointer, so the owner is held in a local for the length of the loop.
    const auto file = AppInfoServices::configFile();
    for (const Case &c : cases)
        EXPECT_EQ(IgnoreHelper::isIgnoredSelfmadeApp(c.bid, file.get(), c.info, c.path), c.expected) << c.what;

    // The match needs the executable name load, a bundle path and no CFBundleVersion; the next two
    // calls take away one condition each. The script bundle serves here just as a path that
    // exists.
    EXPECT_TRUE(IgnoreHelper::isIgnoredCrackedGameApp(QStringLiteral("x"), nullptr, {{"CFBundleExecutable", "load"}}, platypus));
    EXPECT_FALSE(IgnoreHelper::isIgnoredCrackedGameApp(QStringLiteral("x"), nullptr, {{"CFBundleExecutable", "load"}}, QString()));
    EXPECT_FALSE(IgnoreHelper::isIgnoredCrackedGameApp(
        QStringLiteral("x"), nullptr, {{"CFBundleExecutable", "load"}, {"CFBundleVersion", "1"}}, platypus));
}

// --- Ignored updates ----------------------------------------------------------------------------------

TEST_F(IgnoreRules, IgnoreLineTable)
{
    using K = IgnoreHelper::IgnoreLineKind;
    struct Case {
        QString line;
        QString bid;
        K kind;
        QString svs, bv, version;
    };
    // MAS and SPARKLE lines hold one version, which goes to version and leaves the other two null;
    // plain and CASK lines hold a short and a bundle version. The text (null) becomes a null
    // string. In |ss| and |pp| lines the leading bars belong to the identifier, so splitting at
    // every bar would shift the fields. A line without bars becomes an identifier with no
    // versions.
    const std::vector<Case> cases = {
        {"com.example.app|1.2|120", "com.example.app", K::Database, "1.2", "120", QString()},
        {"com.example.app|1.2|120|CASK", "com.example.app", K::Cask, "1.2", "120", QString()},
        {"|ss|com.example.saver|2.0|(null)|CASK", "|ss|com.example.saver", K::Cask, "2.0", QString(), QString()},
        {"com.example.app|3.1|MAS", "com.example.app", K::AppStore, QString(), QString(), "3.1"},
        {"com.example.app|(null)|SPARKLE", "com.example.app", K::Appcast, QString(), QString(), QString()},
        {"|pp|com.example.pane|1.0|10", "|pp|com.example.pane", K::Database, "1.0", "10", QString()},
        {"garbage", "garbage", K::Database, QString(), QString(), QString()},
    };
    for (const Case &c : cases) {
        const auto parsed = IgnoreHelper::parseIgnoreLine(c.line);
        EXPECT_EQ(parsed.bundleIdentifier, c.bid) << c.line.toStdString();
        EXPECT_EQ(parsed.kind, c.kind) << c.line.toStdString();
        EXPECT_EQ(parsed.shortVersion, c.svs) << c.line.toStdString();
        EXPECT_EQ(parsed.bundleVersion, c.bv) << c.line.toStdString();
        EXPECT_EQ(parsed.version, c.version) << c.line.toStdString();
        // Needed on its own because a null and an empty version compare as equal above.
        EXPECT_EQ(parsed.version.isNull(), c.version.isNull()) << c.line.toStdString();
    }
}

TEST_F(IgnoreRules, IgnoredUpdatesOfOneApplication)
{
    // Versions from iu come before those from mu in the result, and the stored values lack the
    // identifier, which is put in front: 1.2|120 becomes com.example.app|1.2|120.
    useEntries(R"({"com.example.app":{"iu":["1.2|120"],"mu":["1.3|130","1.4|140"]}})");
    const auto app = makeApp("com.example.app", "1.0", "100", "/Applications/App.app");
    EXPECT_EQ(IgnoreHelper::allConfigIgnoredUpdatesForApp(*app),
              (QStringList{"com.example.app|1.2|120", "com.example.app|1.3|130", "com.example.app|1.4|140"}));

    // com.example.application starts with com.example.app, so a prefix test that left out the
    // separator would pick up the wrong app's line.
    setDefaultArray("IgnoreUpdates", lines({"com.example.app|2.0|200", "com.example.application|2.0|200",
                                             "com.example.app|2.1|MAS"}));
    EXPECT_EQ(IgnoreHelper::allUserIgnoredUpdatesForApp(*app),
              (QStringList{"com.example.app|2.0|200", "com.example.app|2.1|MAS"}));
    // With an engine, its cached copy is what counts.
    IgnoreHelper::setEngineServices([] { return QStringList{"com.example.app|9|SPARKLE"}; }, nullptr);
    EXPECT_EQ(IgnoreHelper::allUserIgnoredUpdatesForApp(*app), QStringList{"com.example.app|9|SPARKLE"});
}

TEST_F(IgnoreRules, DefunctStateOfUserIgnores)
{
    const auto a = makeApp("com.example.a", "1.0", "100", "/Applications/A.app");
    const auto b = makeApp("com.example.b", "2.0", "200", "/Applications/B.app");
    b->setIgnoreLine("com.example.b|2.5|MAS");
    // A second copy of the same app at another path. Both records share an identifier, so the
    // state of an ignore has to be found through the record whose ignore line matches, not through
    // the first record with that identifier.
    const auto b2 = makeApp("com.example.b", "2.0", "200", "/Applications/Other/B.app");
    b2->setHasUpdate(UpdateAvailable);
    b2->setIgnoreLine("com.example.b|2.6|SPARKLE");
    const QList<std::shared_ptr<AppInfo>> list{a, b, b2};
    // The lambda keeps its own copy of the list, which shares ownership of the records.
    AppInfoServices::setAllAppInfosProvider([list] { return list; });

    // The number is the defunct state: 0 for an ignore in use, 1 when no app has the identifier, 2
    // when the app is there but the ignore no longer has an effect. A CASK line with a null bundle
    // version is judged by its short version: 1.1 against the installed 1.0 gives 0.
    const std::vector<std::pair<QString, qint64>> cases = {
        {"com.example.a|1.1|110", 0},            // installed 1.0 is older: still in use
        {"com.example.a|1.0|100", 2},            // already installed
        {"com.example.a|0.9|90|CASK", 2},
        {"com.example.a|1.1|(null)|CASK", 0},
        {"com.example.b|2.5|MAS", 0},            // the ignored App Store update hides an update
        {"com.example.b|2.6|SPARKLE", 2},        // that record shows its update: the ignore is not used
        {"com.example.gone|1.0|10", 1},
        {"broken", 1},
    };
    QStringList all;
    for (const auto &c : cases) all << c.first;
    setDefaultArray("IgnoreUpdates", lines(all));
    const QVariantMap info = IgnoreHelper::getInfoForUserIgnores();
    // The result is keyed by the complete ignore line, so equal sizes mean that even the malformed
    // line has an entry.
    ASSERT_EQ(info.size(), qsizetype(cases.size()));
    for (const auto &[line, defunct] : cases) {
        const QVariantMap details = info.value(line).toMap();
        EXPECT_EQ(details.value("defunct").toLongLong(), defunct) << line.toStdString();
        EXPECT_EQ(details.value("bid").toString(), IgnoreHelper::parseIgnoreLine(line).bundleIdentifier);
        // A name can come only from an app record, so it is absent exactly in state 1.
        EXPECT_EQ(details.contains("name"), defunct != 1) << line.toStdString();
    }
}

TEST_F(IgnoreRules, UpdateIgnoreTimeLimits)
{
    const QString line = "com.example.app|2.0|200";
    EXPECT_FALSE(IgnoreHelper::getTimeLimitForUpdateIgnore(line).isValid());
    IgnoreHelper::addTimeLimitForUpdateIgnore(7, line);
    // Seven days are 604800 seconds, which takes noon on 1 June to noon on 8 June.
    EXPECT_EQ(IgnoreHelper::getTimeLimitForUpdateIgnore(line), kNow.addSecs(7 * kDay));
    // Read from the file as well, to show that the limit was stored as a date under the full
    // ignore line.
    EXPECT_EQ(storedSettings().value("IgnoreExpiryEntries").toMap().value(line).toDateTime(), kNow.addSecs(7 * kDay));
    IgnoreHelper::removeTimeLimitForUpdateIgnore(line);
    EXPECT_FALSE(IgnoreHelper::getTimeLimitForUpdateIgnore(line).isValid());
    // A value that is no date counts as no limit.
    setDefaultDict("IgnoreExpiryEntries", {{line, "tomorrow"}});
    EXPECT_FALSE(IgnoreHelper::getTimeLimitForUpdateIgnore(line).isValid());
}

// --- Ignored applications ---------------------------------------------------------------------------------

TEST_F(IgnoreRules, ApplicationIgnoresAreStoredInThreeSettings)
{
    const QString a = "/Applications/A.app", b = "/Applications/B.app";
    // Zero days means an ignore without end: no expiry entry is stored and its row shows N/A.
    IgnoreHelper::addAppIgnore(QUrl::fromLocalFile(a), 0);
    IgnoreHelper::addAppIgnore(QUrl::fromLocalFile(b), 14);
    QVariantMap stored = storedSettings();
    EXPECT_EQ(strings(stored.value("IgnoreApps").toList()), (QStringList{a, b}));
    EXPECT_EQ(stored.value("IgnoreAppsExpiryEntries").toMap(), (QVariantMap{{b, kNow.addSecs(14 * kDay)}}));
    const QVariantList rows = stored.value("IgnoreAppsUI").toList();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).toMap(), (QVariantMap{{"appName", a}, {"expiryDate", "N/A"}}));
    // The expected text comes from shortDateString itself, so this checks which date is shown and
    // not how it is formatted.
    EXPECT_EQ(rows.at(1).toMap(), (QVariantMap{{"appName", b}, {"expiryDate", shortDateString(kNow.addSecs(14 * kDay))}}));

    // Rebuilding the table gives the same rows.
    setDefaultArray("IgnoreAppsUI", {});
    IgnoreHelper::synchronizeIgnoredAppsDataStructures();
    EXPECT_EQ(storedSettings().value("IgnoreAppsUI").toList(), rows);

    // Ignored again, for good: still one entry, which has no expiry any more.
    IgnoreHelper::addAppIgnore(QUrl::fromLocalFile(b), 0);
    stored = storedSettings();
    EXPECT_EQ(strings(stored.value("IgnoreApps").toList()), (QStringList{a, b}));
    // A date left behind here could let a later purge remove an ignore that has just been made
    // permanent.
    EXPECT_TRUE(stored.value("IgnoreAppsExpiryEntries").toMap().isEmpty());
    EXPECT_EQ(stored.value("IgnoreAppsUI").toList(),
              (QVariantList{rows.at(0), QVariantMap{{"appName", b}, {"expiryDate", "N/A"}}}));
    IgnoreHelper::removeAppIgnore(QUrl::fromLocalFile(b));
    stored = storedSettings();
    EXPECT_EQ(strings(stored.value("IgnoreApps").toList()), QStringList{a});
    EXPECT_TRUE(stored.value("IgnoreAppsExpiryEntries").toMap().isEmpty());
    EXPECT_EQ(stored.value("IgnoreAppsUI").toList().size(), 1);

    IgnoreHelper::resetIgnoredApps();
    stored = storedSettings();
    EXPECT_TRUE(stored.value("IgnoreApps").toList().isEmpty());
    EXPECT_TRUE(stored.value("IgnoreAppsUI").toList().isEmpty());
    // A missing key would also read as an empty list, so this separates "stored as empty" from
    // "removed".
    EXPECT_TRUE(stored.contains("IgnoreApps"));
}

TEST_F(IgnoreRules, IgnoredFolders)
{
    const QString home = TestSupport::homeDir();
    // This list holds the built-in folders as written, whether or not they exist on disk.
    EXPECT_EQ(IgnoreHelper::allIgnoredFoldersFromVK(),
              (QStringList{"/Applications/Setapp", home + "/Applications/Setapp", "/Applications/MacPorts",
                           "/Applications/Native Instruments/Traktor Pro 3/Backup",
                           "/Applications/Native Instruments/Traktor 2/Backup"}));
    setDefaultArray("IgnoreFolders", lines({"/Applications/Old"}));
    const QString root = TestSupport::rootDir();
    // The user's folder is returned although this test does not create it, whereas built-in
    // folders appear only once they exist. Plain absolute paths come back below the test root; the
    // one in the home directory does not get that prefix a second time.
    EXPECT_EQ(IgnoreHelper::allIgnoredFoldersFromUserAndVK(), QStringList{root + "/Applications/Old"});
    ASSERT_TRUE(QDir().mkpath(root + "/Applications/MacPorts"));
    ASSERT_TRUE(QDir().mkpath(home + "/Applications/Setapp"));
    EXPECT_EQ(IgnoreHelper::allIgnoredFoldersFromUserAndVK(),
              (QStringList{root + "/Applications/Old", home + "/Applications/Setapp", root + "/Applications/MacPorts"}));
    // The fixture resets settings but not directories, and the first combined expectation above
    // relies on these folders being absent.
    QDir(root + "/Applications/MacPorts").removeRecursively();
    QDir(home + "/Applications/Setapp").removeRecursively();
}

// --- Purges and reminders ------------------------------------------------------------------------------------

TEST_F(IgnoreRules, ExpiredIgnoresArePurged)
{
    const QString expiredLine = "com.example.a|2.0|200", dueNowLine = "com.example.b|2.0|200", permanent = "com.example.c|1|MAS";
    const QString gone = "/Applications/Gone.app", kept = "/Applications/Kept.app";
    // Going through addAppIgnore fills the three app settings consistently, so the purge has to
    // clean each of them.
    IgnoreHelper::addAppIgnore(QUrl::fromLocalFile(gone), 1);
    IgnoreHelper::addAppIgnore(QUrl::fromLocalFile(kept), 2);
    Platform::Clock::advance(kDay + 1);   // the one-day ignore has passed, the two-day one has not
    const QDateTime now = Platform::Clock::now();
    // The expired line is listed twice because both copies must go, while the order of the
    // remaining lines is kept.
    setDefaultArray("IgnoreUpdates", lines({expiredLine, permanent, dueNowLine, expiredLine}));
    // Expiry is a strict comparison: one second past is purged, exactly now is kept. The entry
    // with neither a date nor a listed ignore has to survive untouched.
    setDefaultDict("IgnoreExpiryEntries", {{expiredLine, now.addSecs(-1)}, {dueNowLine, now}, {"not-listed", "x"}});

    TestSupport::LogCapture log;
    IgnoreHelper::purgeExpiredIgnores();
    const QVariantMap stored = storedSettings();
    EXPECT_EQ(strings(stored.value("IgnoreUpdates").toList()), (QStringList{permanent, dueNowLine}));
    // Keys of a QVariantMap come back sorted, so this order says nothing about the order of
    // storing.
    EXPECT_EQ(stored.value("IgnoreExpiryEntries").toMap().keys(), (QStringList{dueNowLine, "not-listed"}));
    EXPECT_EQ(strings(stored.value("IgnoreApps").toList()), QStringList{kept});
    EXPECT_EQ(stored.value("IgnoreAppsExpiryEntries").toMap().keys(), QStringList{kept});
    ASSERT_EQ(stored.value("IgnoreAppsUI").toList().size(), 1);
    EXPECT_EQ(stored.value("IgnoreAppsUI").toList().at(0).toMap().value("appName").toString(), kept);
    EXPECT_TRUE(log.contains("Info: we are going to remove an expired update ignore: " + expiredLine));
    EXPECT_TRUE(log.contains("Info: we are going to remove an expired app ignore: " + gone));
    // An update and an app were removed in the same run, yet the ignores are read again once.
    EXPECT_EQ(recaches, 1);

    // Nothing left to purge: nothing re-read.
    IgnoreHelper::purgeExpiredIgnores();
    EXPECT_EQ(recaches, 1);
}

TEST_F(IgnoreRules, DefunctPurgeRunsOncePerInterval)
{
    const auto a = makeApp("com.example.a", "1.0", "100", "/Applications/A.app");
    AppInfoServices::setAllAppInfosProvider([a] { return QList<std::shared_ptr<AppInfo>>{a}; });
    // One line of each state: 1.1 is newer than the installed 1.0 and in use, the second has no
    // app, and 0.5 is already surpassed.
    setDefaultArray("IgnoreUpdates", lines({"com.example.a|1.1|110", "com.example.gone|1|1", "com.example.a|0.5|50"}));
    // The clock steps below are built on this two-week default; with another interval they would
    // land on the wrong side of the limit.
    ASSERT_EQ(IgnoreHelper::purgeWeeks(), 2);

    TestSupport::LogCapture log;
    IgnoreHelper::purgeDefunctIgnores();   // first run: the clock starts one week back
    // The start is set at the interval less one week, 2 - 1 = 1, so a new installation waits one
    // more week and not the full two.
    EXPECT_EQ(defaultObject("LastIgnoreUpdatePurgingTime").toDateTime(), kNow.addSecs(-kWeek));
    EXPECT_EQ(defaultArray("IgnoreUpdates").size(), 3);
    EXPECT_TRUE(log.contains("Info: we are not purging defunct ignored updates. last check has not been longer ago than "
                             "minimum check interval. last check: "));

    Platform::Clock::advance(kWeek);   // exactly two weeks since the recorded time: not yet
    IgnoreHelper::purgeDefunctIgnores();
    EXPECT_EQ(defaultArray("IgnoreUpdates").size(), 3);
    Platform::Clock::advance(1);
    IgnoreHelper::purgeDefunctIgnores();
    EXPECT_EQ(strings(defaultArray("IgnoreUpdates")), QStringList{"com.example.a|1.1|110"});
    EXPECT_EQ(defaultObject("LastIgnoreUpdatePurgingTime").toDateTime(), Platform::Clock::now());
    EXPECT_TRUE(log.contains("Info: the periodic cleaning of defunct ignored updates has removed 2 defunct ignores"));
    // The two runs that were not yet due asked for nothing; only the one that removed lines did.
    EXPECT_EQ(recaches, 1);

    Platform::Clock::advance(3 * kWeek);
    IgnoreHelper::purgeDefunctIgnores();
    EXPECT_TRUE(log.contains("Info: the periodic cleaning of defunct has not found any defunct ignores to delete - all 1 "
                             "ignores are in-use"));
    EXPECT_EQ(recaches, 1);

    // Ten weeks are added so that a purge is well overdue and the switch alone can be what keeps
    // the defunct line.
    setDefaultInt("IgnoredUpdatesPurgingEnabled", 0);
    setDefaultArray("IgnoreUpdates", lines({"com.example.gone|1|1"}));
    Platform::Clock::advance(10 * kWeek);
    IgnoreHelper::purgeDefunctIgnores();
    EXPECT_EQ(defaultArray("IgnoreUpdates").size(), 1);
}

TEST_F(IgnoreRules, WeekIndexesOutsideTheirTablesUseTheRegisteredDefault)
{
    struct Case {
        const char *key;
        std::function<int()> weeks;
        // Must have as many elements as expected, since both are read with the same index.
        QList<qint64> indexes;
        QList<int> expected;
    };
    // The setting holds a position in a table, not a number of weeks. For update reminders 0 gives
    // 4 weeks and 4 gives 24, while 5, -1 and 99 lie outside and give the default of 12. The first
    // index past the end is 5 for both reminders and 3 for purging.
    const std::vector<Case> cases = {
        {"IgnoredUpdatesReminderWeeks", IgnoreHelper::updateReminderWeeks, {0, 4, 5, -1, 99}, {4, 24, 12, 12, 12}},
        {"IgnoredAppsReminderWeeks", IgnoreHelper::appReminderWeeks, {0, 4, 5, -1}, {8, 52, 16, 16}},
        {"IgnoredUpdatesPurgingWeeks", IgnoreHelper::purgeWeeks, {0, 2, 3, -7}, {1, 4, 2, 2}},
    };
    for (const Case &c : cases) {
        for (qsizetype i = 0; i < c.indexes.size(); ++i) {
            setDefaultInt(c.key, c.indexes.at(i));
            EXPECT_EQ(c.weeks(), c.expected.at(i)) << c.key << " " << c.indexes.at(i);
        }
        removeDefault(c.key);
    }
}

TEST_F(IgnoreRules, UpdateReminder)
{
    QStringList forty;
    for (int i = 0; i < 40; ++i) forty << QStringLiteral("com.example.app%1|1|1").arg(i);
    setDefaultArray("IgnoreUpdates", lines(forty));
    // With the other reminder off, an alert or a recorded time can come only from the update
    // reminder.
    setDefaultInt("IgnoredAppsReminderEnabled", 0);
    TestSupport::LogCapture log;

    IgnoreHelper::checkReminders();   // first run: starts the clock (W - 1) weeks back
    EXPECT_EQ(defaultObject("LastIgnoreUpdateReminderTime").toDateTime(), kNow.addSecs(-11 * kWeek));
    EXPECT_FALSE(defaultObject("LastIgnoreAppReminderTime").isValid());   // that reminder is switched off
    EXPECT_TRUE(log.contains("Info: we are not checking for too many ignored updates. last reminder has not been longer "
                             "ago than minimum check interval."));
    Platform::Clock::advance(kWeek);   // exactly 12 weeks: not yet
    IgnoreHelper::checkReminders();
    // This text is logged once the count is compared, so its absence shows that the run stopped at
    // the time check.
    EXPECT_FALSE(log.contains("not enough to complain"));
    Platform::Clock::advance(1);
    IgnoreHelper::checkReminders();   // due, but 40 <= 50: the time is kept, so it checks again next time
    // The underscore after "complain" is part of the logged text and must match exactly; the app
    // reminder's message has none.
    EXPECT_TRUE(log.contains("Info: we checked for ignored updates but there are not enough to complain_ 40 <= 50"));
    EXPECT_EQ(defaultObject("LastIgnoreUpdateReminderTime").toDateTime(), kNow.addSecs(-11 * kWeek));

    setDefaultInt("IgnoredUpdatesReminderThreshold", 40);   // as many as the threshold is not more
    IgnoreHelper::checkReminders();
    EXPECT_TRUE(log.contains("complain_ 40 <= 40"));
    setDefaultInt("IgnoredUpdatesReminderThreshold", 39);
    // No clock step is needed before this call: the earlier runs kept the old time, so the
    // reminder is still due, and 40 > 39 now sets it off and records the time.
    IgnoreHelper::checkReminders();
    EXPECT_EQ(defaultObject("LastIgnoreUpdateReminderTime").toDateTime(), Platform::Clock::now());
    // The alert arrives through the event loop, not during checkReminders. ASSERT stops the test
    // here if none comes, because reading the first element of an empty list is invalid.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !alerts->requests().isEmpty(); }));
    const Platform::AlertRequest shown = alerts->requests().at(0);
    EXPECT_EQ(shown.title, "Many Ignored Updates Found");
    EXPECT_EQ(shown.message, "Velkora has detected that you have 40 'Ignored Updates'. According to your settings, you "
                             "want to be reminded if there are more than 39 ignored updates.");
    EXPECT_EQ(shown.buttons, QStringList{"OK"});
}

TEST_F(IgnoreRules, ApplicationReminder)
{
    setDefaultInt("IgnoredUpdatesReminderEnabled", 0);
    QVariantList twenty;
    for (int i = 0; i < 20; ++i) twenty << QStringLiteral("/Applications/A%1.app").arg(i);
    setDefaultArray("IgnoreApps", twenty);
    // One second more than the default interval of 16 weeks, so the first call is due without
    // moving the clock.
    setDefaultObject("LastIgnoreAppReminderTime", kNow.addSecs(-16 * kWeek - 1));
    TestSupport::LogCapture log;

    IgnoreHelper::checkReminders();   // due; 20 <= 30, but the time moves on anyway
    EXPECT_EQ(defaultObject("LastIgnoreAppReminderTime").toDateTime(), kNow);
    EXPECT_FALSE(defaultObject("LastIgnoreUpdateReminderTime").isValid());   // that reminder is switched off
    EXPECT_TRUE(log.contains("Info: we checked for ignored apps but there are not enough to complain 20 <= 30"));

    // Twenty apps now exceed the threshold, but the call above has recorded kNow, so the time
    // check comes first and no alert is due.
    setDefaultInt("IgnoredAppsReminderThreshold", 19);
    IgnoreHelper::checkReminders();   // not due again for 16 weeks
    EXPECT_TRUE(log.contains("Info: we are not checking for too many ignored apps."));
    Platform::Clock::advance(16 * kWeek + 1);
    IgnoreHelper::checkReminders();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !alerts->requests().isEmpty(); }));
    EXPECT_EQ(alerts->requests().at(0).title, "Many Ignored Apps Found");
    EXPECT_TRUE(alerts->requests().at(0).message.startsWith("Velkora has detected that you have 20 'Ignored Apps'. "))
        << alerts->requests().at(0).message.toStdString();

    // A time of the wrong kind counts as missing: the clock starts again.
    setDefaultString("LastIgnoreAppReminderTime", "yesterday");
    IgnoreHelper::checkReminders();
    // The default interval is 16 weeks, so the restart is placed 16 - 1 = 15 weeks back, following
    // the same rule as a first run.
    EXPECT_EQ(defaultObject("LastIgnoreAppReminderTime").toDateTime(), Platform::Clock::now().addSecs(-15 * kWeek));
}
