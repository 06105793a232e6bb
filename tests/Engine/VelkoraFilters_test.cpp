// The lists the views show (filter modes, the advanced filter, quick-update
// suggestions, sorting), the cached settings, the filter presets, and records
// whose bundles went to the Trash.
#include "Engine/FilterPresetManager.h"
#include "Engine/KeptSortOrder.h"
#include "Engine/Velkora.h"

#include "DataModel/InfoDictionary.h"
#include "Installation/TrashHelper.h"
#include "Inventory/FinderTags.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Mac/QZCorrectTimer.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/Trash.h"
#include "Platform/UserDefaults.h"
#include "tests/DataModel/ConfigFileTestSupport.h"
#include "tests/Engine/EngineTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QSignalSpy>

using namespace marlo;
using namespace EngineTests;

namespace {

// Keeps the list's order and any duplicates, so comparing the names also checks the order of the
// records. The names come without ".app".
QStringList namesOf(const Velkora::AppInfoList &list)
{
    QStringList names;
    for (const auto &app : list) names << app->filesystemName();
    return names;
}

// Every setting the filters read, removed between tests.
QStringList filterSettingKeys()
{
    QStringList keys{QStringLiteral("UnsupportedHandling"), QStringLiteral("AdvancedFilterHiddenTags"),
                     QStringLiteral("AdvancedFilterFilteredTags"), QStringLiteral("AutoQuitMultiUpdates"),
                     QStringLiteral("FilterPresets"), QStringLiteral("IgnoreUpdates"), QStringLiteral("AllowErrorreports"),
                     QStringLiteral("Badge64Apps")};
    // Each filter has a switch and a type: "Bit" gives AdvancedFilterBitEnabled and
    // AdvancedFilterBitType. A new filter needs its name here, or its settings would leak into the
    // next test.
    for (const char *name : {"Source", "Updatability", "Discontinuation", "Signing", "Upgrade", "Bit", "PPC", "X86", "ARM"}) {
        keys << QStringLiteral("AdvancedFilter%1Enabled").arg(QLatin1String(name));
        keys << QStringLiteral("AdvancedFilter%1Type").arg(QLatin1String(name));
    }
    // One hide switch per software type number, 1 to 28 inclusive.
    for (int i = 1; i <= 28; ++i) keys << QStringLiteral("AdvancedFilterHideType%1").arg(i);
    return keys;
}

// Gives each test an engine with an empty list, cleared filter settings and an empty applications
// folder. Tests fill it through add(), change settings and read the outcome through filtered().
class Filters : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Cleared here as well as in TearDown, so settings left by a test outside this fixture
        // can't change a result.
        for (const QString &key : filterSettingKeys()) removeDefault(key);
        apps = Platform::macPath(QStringLiteral("/Applications"));
        // Deletes the folder with everything in it, so a bundle of an earlier test can't make a
        // record look present on disk.
        QDir(apps).removeRecursively();
        QDir().mkpath(apps);
        // "Gone" is discontinued in the configuration file.
        auto file = std::make_shared<ConfigFile>(QJsonObject{{QStringLiteral("bundleIDMapping"),
            QJsonObject{{QStringLiteral("com.example.gone"), QJsonObject{{QStringLiteral("dc"), 1}}}}}});
        // The provider holds the shared pointer, so the configuration stays alive as long as the
        // provider is set and each call gets the same object.
        AppInfoServices::setConfigFileProvider([file] { return file; });
        makeEngine();
    }
    void TearDown() override
    {
        // Done before the base class takes its set-up down, while the settings it works on are
        // still those of this test.
        for (const QString &key : filterSettingKeys()) removeDefault(key);
        EngineTest::TearDown();
    }

    // A record of a bundle on disk with its cached facts (-1: none cached).
    Velkora::AppInfoPtr add(const QString &name, quint8 source, bool supported, int architectures, int codesignKind,
                            quint8 softwareType = 1, bool majorUpdate = false)
    {
        const QString path = apps + QLatin1Char('/') + name + QStringLiteral(".app");
        QDir().mkpath(path + QStringLiteral("/Contents"));
        // The identifier is the lower-case name, which is how add("Gone") meets the
        // "com.example.gone" entry of the configuration. The record starts with update kind 1;
        // tests that need another one set it afterwards.
        auto app = record(path, QStringLiteral("com.example.") + name.toLower(), 1, source);
        // 2.0 is the version that the Upgrade filter and the quick-update suggestions treat as a
        // major step; 1.1 is an ordinary update.
        app->setNewestVersion(VersionNumber::newWithSVS(majorUpdate ? QStringLiteral("2.0") : QStringLiteral("1.1"),
                                                        QStringLiteral("110"), QString()));
        app->setSupportedForUpdating(supported);
        app->setSoftwareType(softwareType);
        QZPersistentCache *cache = QZPersistentCache::sharedCache();
        // The cache is shared between tests, so an entry under the same key is cleared first. With
        // -1 nothing is written after that, and the record really has no known architectures.
        cache->setObjectForKeyedSubscript(QVariant(), app->cacheKey(AppInfo::CacheKey::ExecutableArchitectures));
        if (architectures >= 0)
            cache->setObjectForKeyedSubscript(qint64(architectures), app->cacheKey(AppInfo::CacheKey::ExecutableArchitectures));
        cache->setObjectForKeyedSubscript(qint64(codesignKind), app->cacheKey(AppInfo::CacheKey::CodesignKind));
        // Inserted last, when version, type and cached facts are all in place.
        engine->insertObjectInAllAppInfos(app);
        return app;
    }
    // The usual population of the advanced-filter cases.
    void addPopulation()
    {
        // The records differ so that each filter type splits them: two architectures, one, old
        // ones without 64-bit code, none known, and signing kinds 0 to 3. The order here is the
        // order of the expected lists.
        add(QStringLiteral("Store"), UpdateInfoSourceMacAppStore, true, BundleArchitectureX86_64 | BundleArchitectureARM64, 2);
        add(QStringLiteral("Plain"), UpdateInfoSourceSparkleFeed, true, BundleArchitectureX86_64, 1);
        add(QStringLiteral("Old"), 0, false, BundleArchitectureI386 | BundleArchitecturePPC, 0, 1, true);
        add(QStringLiteral("Ppc"), 0, false, BundleArchitecturePPC, 0);
        add(QStringLiteral("NoArch"), 0, true, -1, 3);
        add(QStringLiteral("Gone"), UpdateInfoSourceSparkleFeed, true, BundleArchitectureARM64, 1);
    }
    // Settings reach the filters through the engine's cache, so it is refreshed before the list is
    // read. Tests that check the cache itself call filteredAppInfos() directly.
    QStringList filtered()
    {
        engine->recacheNSDefaultsCache();
        return namesOf(engine->filteredAppInfos());
    }

    QString apps;
};

} // namespace

TEST_F(Filters, TheFilterModeChoosesTheRecords)
{
    add(QStringLiteral("Store"), UpdateInfoSourceMacAppStore, true, 1, 2);
    auto storeWithVendorUpdate = add(QStringLiteral("StoreVendor"), UpdateInfoSourceMacAppStore, true, 1, 2);
    // Update kind 3 is what keeps this store record visible in mode 1, which hides the other one.
    storeWithVendorUpdate->setHasUpdate(3);
    add(QStringLiteral("Plain"), UpdateInfoSourceSparkleFeed, true, 1, 1);
    add(QStringLiteral("Unsupported"), 0, false, 1, 1);
    struct Case {
        qint64 mode;
        QStringList expected;
    };
    const QStringList all{QStringLiteral("Store"), QStringLiteral("StoreVendor"), QStringLiteral("Plain"), QStringLiteral("Unsupported")};
    // Mode 1 drops store records with a plain store update, mode 2 drops unsupported ones, 0 and 3
    // drop nothing, while 4 and 255 leave an empty list. 256 is 0x100, whose low byte is 0, so it
    // acts like mode 0.
    const Case cases[] = {
        {0, all},
        {1, {QStringLiteral("StoreVendor"), QStringLiteral("Plain"), QStringLiteral("Unsupported")}},
        {2, {QStringLiteral("Store"), QStringLiteral("StoreVendor"), QStringLiteral("Plain")}},
        {3, all},
        {4, {}},
        {255, {}},
        {256, all},   // the low byte counts
    };
    for (const Case &c : cases) {
        setDefaultInt(QStringLiteral("UnsupportedHandling"), c.mode);
        EXPECT_EQ(filtered(), c.expected) << c.mode;
    }
    // The mode is the cached one until the next recache.
    setDefaultInt(QStringLiteral("UnsupportedHandling"), 4);
    // Read without a recache: the setting now says 4, but the cached mode is still the one from
    // the last case, which shows everything.
    EXPECT_EQ(namesOf(engine->filteredAppInfos()), all);
    EXPECT_EQ(Velkora::keyPathsForValuesAffectingFilteredAppInfos(), QStringList{QStringLiteral("allAppInfos")});
}

TEST_F(Filters, AdvancedFilterSwitchesHideWhatTheirTypeSays)
{
    addPopulation();
    // Mode 3 lets all records through, so whatever is missing below was hidden by the advanced
    // filter.
    setDefaultInt(QStringLiteral("UnsupportedHandling"), 3);
    const QStringList all{"Store", "Plain", "Old", "Ppc", "NoArch", "Gone"};
    struct Case {
        const char *filter;
        qint64 type;
        QStringList expected;
    };
    // For PPC, X86 and ARM, type 0 hides records with that architecture alone, 1 hides those that
    // contain it, and 2 keeps just those that contain it. X86 type 0 drops Plain, but not Store,
    // which has ARM too, nor Old, which has PPC. NoArch has nothing known, so types 0 and 1 leave
    // it in and type 2 hides it. A type without a meaning, such as Bit 2, hides nothing.
    const Case cases[] = {
        {"Source", 0, {"Plain", "Old", "Ppc", "NoArch", "Gone"}},
        {"Source", 1, {"Store"}},
        {"Source", 2, all},
        {"Updatability", 0, {"Store", "Plain", "NoArch", "Gone"}},
        {"Updatability", 1, {"Old", "Ppc"}},
        {"Discontinuation", 0, {"Store", "Plain", "Old", "Ppc", "NoArch"}},
        {"Discontinuation", 1, {"Gone"}},
        {"Signing", 0, {"Store", "Plain", "NoArch", "Gone"}},
        {"Signing", 1, {"Store", "NoArch"}},
        {"Signing", 2, {"Old", "Ppc"}},
        {"Signing", 3, {"Plain", "Old", "Ppc", "Gone"}},
        {"Upgrade", 0, {"Store", "Plain", "Ppc", "NoArch", "Gone"}},
        {"Upgrade", 1, {"Old"}},
        {"Bit", 0, {"Store", "Plain", "NoArch", "Gone"}},
        {"Bit", 1, {"Old", "Ppc", "NoArch"}},
        {"Bit", 2, all},
        {"PPC", 0, {"Store", "Plain", "Old", "NoArch", "Gone"}},
        {"PPC", 1, {"Store", "Plain", "NoArch", "Gone"}},
        {"PPC", 2, {"Old", "Ppc"}},
        {"X86", 0, {"Store", "Old", "Ppc", "NoArch", "Gone"}},
        {"X86", 1, {"Ppc", "NoArch", "Gone"}},
        {"X86", 2, {"Store", "Plain", "Old"}},
        {"ARM", 0, {"Store", "Plain", "Old", "Ppc", "NoArch"}},
        {"ARM", 1, {"Plain", "Old", "Ppc", "NoArch"}},
        {"ARM", 2, {"Store", "Gone"}},
    };
    for (const Case &c : cases) {
        const QString base = QStringLiteral("AdvancedFilter") + QLatin1String(c.filter);
        setDefaultInt(base + QStringLiteral("Type"), c.type);
        // Switched off, the type changes nothing.
        setDefaultInt(base + QStringLiteral("Enabled"), 0);
        EXPECT_EQ(filtered(), all) << c.filter << " " << c.type;
        setDefaultInt(base + QStringLiteral("Enabled"), 1);
        EXPECT_EQ(filtered(), c.expected) << c.filter << " " << c.type;
        // Both keys go before the next case, so filters are tested one at a time and don't add up.
        removeDefault(base + QStringLiteral("Enabled"));
        removeDefault(base + QStringLiteral("Type"));
    }
}

TEST_F(Filters, AudioPlugInsFollowTheAudioUnitSetting)
{
    add(QStringLiteral("App"), 0, true, 1, 1, 1);
    add(QStringLiteral("AudioUnit"), 0, true, 1, 1, 6);
    add(QStringLiteral("VST"), 0, true, 1, 1, 7);
    add(QStringLiteral("Avid"), 0, true, 1, 1, 15);
    add(QStringLiteral("Driver"), 0, true, 1, 1, 16);
    add(QStringLiteral("Panel"), 0, true, 1, 1, 2);
    setDefaultInt(QStringLiteral("UnsupportedHandling"), 3);
    const QStringList all{"App", "AudioUnit", "VST", "Avid", "Driver", "Panel"};
    // The switches of these three types do nothing by themselves; the records follow the switch of
    // type 6, set below.
    for (int type : {7, 15, 16}) {
        setDefaultInt(QStringLiteral("AdvancedFilterHideType%1").arg(type), 1);
        EXPECT_EQ(filtered(), all) << type;
        removeDefault(QStringLiteral("AdvancedFilterHideType%1").arg(type));
    }
    // Type 6 takes 7, 15 and 16 along, so four records disappear at once. The types 1 and 2 don't
    // belong to this group and stay.
    setDefaultInt(QStringLiteral("AdvancedFilterHideType6"), 1);
    EXPECT_EQ(filtered(), (QStringList{"App", "Panel"}));
    setDefaultInt(QStringLiteral("AdvancedFilterHideType2"), 2);   // only 1 hides
    EXPECT_EQ(filtered(), (QStringList{"App", "Panel"}));
    setDefaultInt(QStringLiteral("AdvancedFilterHideType2"), 1);
    EXPECT_EQ(filtered(), QStringList{"App"});
}

// One matching hidden tag is enough to hide a record, while a required list has to be matched in
// full. The record Work has two tags so that both rules can be seen on it.
TEST_F(Filters, TagsHideAndRequireByTrimmedName)
{
    auto work = add(QStringLiteral("Work"), 0, true, 1, 1);
    auto home = add(QStringLiteral("Home"), 0, true, 1, 1);
    add(QStringLiteral("Untagged"), 0, true, 1, 1);
    setTags(work->URL(), {{QStringLiteral("Work"), TagColor(4)}, {QStringLiteral("Daily"), TagColor()}});
    setTags(home->URL(), {{QStringLiteral("Home"), TagColor(2)}});
    setDefaultInt(QStringLiteral("UnsupportedHandling"), 3);
    struct Case {
        QStringList hidden, required, expected;
    };
    // " Work\n" still hides Work, as blanks and line ends around a name are cut off. Requiring
    // Work and Home together leaves nothing, because no record has both. With Home hidden and
    // Daily required, Work passes both tests.
    const Case cases[] = {
        {{}, {}, {"Work", "Home", "Untagged"}},
        {{" Work\n"}, {}, {"Home", "Untagged"}},
        {{}, {"Work"}, {"Work"}},
        {{}, {"Work", "Daily"}, {"Work"}},
        {{}, {"Work", "Home"}, {}},
        {{"Home"}, {"Daily"}, {"Work"}},
        {{"work"}, {}, {"Work", "Home", "Untagged"}},   // exact, with case
    };
    for (const Case &c : cases) {
        setDefaultArray(QStringLiteral("AdvancedFilterHiddenTags"), QVariant(c.hidden).toList());
        setDefaultArray(QStringLiteral("AdvancedFilterFilteredTags"), QVariant(c.required).toList());
        EXPECT_EQ(filtered(), c.expected) << c.hidden.join(',').toStdString() << " / " << c.required.join(',').toStdString();
    }
}

TEST_F(Filters, QuickUpdateSuggestionsLeaveOutWhatNeedsAttention)
{
    add(QStringLiteral("Ready"), UpdateInfoSourceSparkleFeed, true, 1, 1);
    // Update kind 3 on a store record is still suggested, in contrast to kind 2 on the next one.
    add(QStringLiteral("StoreVendor"), UpdateInfoSourceMacAppStore, true, 1, 1)->setHasUpdate(3);
    add(QStringLiteral("VendorStore"), UpdateInfoSourceSparkleFeed, true, 1, 1)->setHasUpdate(2);
    add(QStringLiteral("Current"), UpdateInfoSourceSparkleFeed, true, 1, 1)->setHasUpdate(0);
    add(QStringLiteral("Unsupported"), UpdateInfoSourceSparkleFeed, false, 1, 1);
    add(QStringLiteral("Major"), UpdateInfoSourceSparkleFeed, true, 1, 1, 1, true);
    add(QStringLiteral("Quiet"), UpdateInfoSourceSparkleFeed, true, 1, 1)->setQuickUpdateEnabled(false);
    auto vanished = add(QStringLiteral("Vanished"), UpdateInfoSourceSparkleFeed, true, 1, 1);
    // The record stays in the list and only its bundle goes, so leaving it out depends on a look
    // at the disk.
    QDir(vanished->path()).removeRecursively();
    EXPECT_EQ(namesOf(engine->suggestedQuickUpdateAppInfos()), (QStringList{"Ready", "StoreVendor"}));
    // Only what the filter lets through is suggested.
    setDefaultInt(QStringLiteral("UnsupportedHandling"), 1);
    engine->recacheNSDefaultsCache();
    EXPECT_EQ(namesOf(engine->suggestedQuickUpdateAppInfos()), (QStringList{"Ready", "StoreVendor"}));
    setDefaultInt(QStringLiteral("UnsupportedHandling"), 4);
    engine->recacheNSDefaultsCache();
    EXPECT_TRUE(engine->suggestedQuickUpdateAppInfos().isEmpty());
}

// The window's order kept up to date is the whole sort's after every kind of
// change of the list, for every column both ways, ties included.
TEST_F(Filters, AKeptSortOrderIsTheWholeSortsAfterEveryChange)
{
    const QDateTime day(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    // Names tied in another case or twice, missing dates, several kinds of update.
    const QStringList names{"alpha", "Alpha", "beta", "Beta", "gamma", "alpha", "Delta", "epsilon", "Zeta", "eta", "beta"};
    int made = 0;
    // Builds a record whose keys all follow from the seed, so ties and gaps are repeatable. Seed 5
    // gives "alpha" again, com.example.1, update kind 2, source 0, unsupported, and 2 January for
    // both dates. Seeds divisible by 3 have no newest date, those divisible by 4 no installed
    // date.
    const auto make = [&](int seed) {
        const QString name = names.at(seed % names.size());
        // The running number makes each path unique, even for records with equal names and keys.
        auto app = record(apps + QStringLiteral("/%1/%2.app").arg(made++).arg(name),
                          QStringLiteral("com.example.%1").arg(seed % 4), quint8(seed % 3), quint8(seed % 5 == 0 ? 0 : 3));
        app->setSupportedForUpdating(seed % 2 == 0);
        if (seed % 3 != 0) app->setNewestReleaseDate(day.addDays(seed % 4));
        if (seed % 4 != 0) app->setInstalledReleaseDate(day.addDays(seed % 2));
        return app;
    };
    const auto versions = [](const AppInfo &a, const AppInfo &b) {
        return a.installedVersion()->compareToVersion(b.installedVersion().get());
    };
    struct Case {
        const char *what;
        QList<Velkora::SortDescriptor> descriptors;
    };
    std::vector<Case> cases;
    // Eight sort orders for each direction, 16 in all, and each is run with and without announced
    // changes. In the first pair of keys the second runs against the first, so a single direction
    // for the whole sort would be noticed.
    for (const bool ascending : {true, false}) {
        for (const char *key : {"displayName", "realBundleIdentifier", "updateType", "installedReleaseDate", "newestReleaseDate",
                                "noSuchColumn"})
            cases.push_back({key, {{QLatin1String(key), ascending, {}}}});
        cases.push_back({"newestReleaseDate, displayName", {{QStringLiteral("newestReleaseDate"), ascending, {}},
                                                            {QStringLiteral("displayName"), !ascending, {}}}});
        cases.push_back({"installedReleaseDate, versions", {{QStringLiteral("installedReleaseDate"), ascending, {}},
                                                            {QString(), ascending, versions}}});
    }

    for (const Case &c : cases) {
        for (const bool trusting : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (c.descriptors.first().ascending ? " ascending" : " descending")
                         + (trusting ? ", told of changes" : ""));
            // One object lives through all the steps below, so each check starts from the order
            // that the previous one left behind.
            KeptSortOrder kept(c.descriptors);
            Velkora::AppInfoList list;
            for (int i = 0; i < 40; ++i) list << make(i);
            QSet<const AppInfo *> changed;
            // The full sort of the same list is the measure; the kept order has to match it record
            // by record, not just key by key. The set is emptied afterwards, since the changes in
            // it have been passed on by then.
            const auto check = [&](const char *step) {
                const auto whole = Velkora::sortWithSortDescriptors(list, c.descriptors);
                const auto now = trusting ? kept.sorted(list, changed) : kept.sorted(list);
                changed.clear();
                EXPECT_EQ(now, whole) << step;
            };
            check("first");
            // The same list once more: nothing differs from the first call, so the kept order has
            // to stand as it is.
            check("unchanged");
            // Each round adds three records and removes one, so the list grows from 40 to 52 over
            // the six rounds. Steps within a round build on each other and aren't undone.
            for (int round = 0; round < 6; ++round) {
                // A rescan: some records replaced in their places, a few with new keys.
                for (int i = round; i < list.size(); i += 5) list[i] = make(i + (i % 3 == 0 ? round : 0));
                // In round 2 the places 2, 7, 12 and so on got new records: place 2 from its own
                // number again, place 12 from seed 12 + 2 = 14. Equal keys in a new object are
                // covered as well as new keys.
                check("replaced");
                list << make(round * 7 + 1) << make(round * 7 + 2);
                check("appended");
                list.insert(round * 3 % list.size(), make(round + 5));
                check("inserted");
                list.removeAt((round * 11) % list.size());
                check("removed");
                // A key changed in place, announced.
                const auto &app = list.at((round * 13) % list.size());
                app->setHasUpdate(quint8((app->hasUpdate() + 1) % 3));
                // Switches between a missing date and a valid one, so the record can travel
                // between the ends of a column sorted by date.
                app->setNewestReleaseDate(app->newestReleaseDate().isValid() ? QDateTime() : day.addDays(round));
                // The record is the same object in the same place, so without this entry the kept
                // order has no hint of the new keys in the telling mode. The other mode ignores
                // the set and must notice by itself.
                changed.insert(app.get());
                check("changed in place");
                // No key changes here, but equal keys are ordered by their place in the list, so a
                // move alone can alter the result.
                list.move(round % list.size(), (round * 17 + 3) % list.size());
                check("moved");
            }
            list.clear();
            check("emptied");
            // After an empty list nothing of the earlier order may come back.
            list << make(3) << make(4);
            check("filled again");
        }
    }
}

TEST_F(Filters, SortingIsStableOnACopyAndSilent)
{
    // Inserted out of alphabetical order on purpose, so that ties, which keep the list's order,
    // can be told apart from a sort by name.
    auto b = add(QStringLiteral("beta"), 0, true, 1, 1);
    auto a = add(QStringLiteral("Alpha"), 0, true, 1, 1);
    auto c = add(QStringLiteral("Charlie"), 0, true, 1, 1);
    auto d = add(QStringLiteral("delta"), 0, true, 1, 1);
    const QDateTime day(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    a->setNewestReleaseDate(day.addDays(2));
    b->setNewestReleaseDate(day.addDays(1));
    c->setNewestReleaseDate(day.addDays(2));
    // The spies are attached after the records were added, so any signal they count would come
    // from the sorting.
    QSignalSpy changed(engine.get(), &Velkora::allAppInfosChanged);
    QSignalSpy reset(engine.get(), &Velkora::allAppInfosReset);

    const auto sorted = [&](const QList<Velkora::SortDescriptor> &descriptors) {
        return namesOf(Velkora::sortWithSortDescriptors(engine->allAppInfos(), descriptors));
    };
    EXPECT_EQ(sorted({{QStringLiteral("displayName"), true, {}}}), (QStringList{"Alpha", "beta", "Charlie", "delta"}));
    EXPECT_EQ(sorted({{QStringLiteral("displayName"), false, {}}}), (QStringList{"delta", "Charlie", "beta", "Alpha"}));
    // Newest first; the missing date is the oldest; equal dates keep the list's order.
    EXPECT_EQ(sorted({{QStringLiteral("newestReleaseDate"), false, {}}}), (QStringList{"Alpha", "Charlie", "beta", "delta"}));
    // A second key breaks ties.
    EXPECT_EQ(sorted({{QStringLiteral("newestReleaseDate"), false, {}}, {QStringLiteral("displayName"), false, {}}}),
              (QStringList{"Charlie", "Alpha", "beta", "delta"}));
    // A comparison of the caller's own.
    EXPECT_EQ(sorted({{QString(), true, [](const AppInfo &x, const AppInfo &y) {
                  // The lengths are 4, 5, 7 and 5 for beta, Alpha, Charlie and delta. Alpha and
                  // delta tie and stay in list order.
                  return int(x.filesystemName().size()) - int(y.filesystemName().size());
              }}}),
              (QStringList{"beta", "Alpha", "delta", "Charlie"}));
    // The update column's kinds as numbers (equal kinds keep the list's order),
    // identifiers as texts; a key no record answers leaves the order alone.
    c->setSupportedForUpdating(false);
    // Now three kinds exist: beta and Alpha share one, Charlie is unsupported and delta has no
    // update. Descending puts delta before Charlie and the tied pair last.
    d->setHasUpdate(0);
    EXPECT_EQ(sorted({{QStringLiteral("updateType"), false, {}}}), (QStringList{"delta", "Charlie", "beta", "Alpha"}));
    // Ascending reverses the kinds, and the second key sorts the tied pair by name, which puts
    // Alpha ahead of beta.
    EXPECT_EQ(sorted({{QStringLiteral("updateType"), true, {}}, {QStringLiteral("displayName"), true, {}}}),
              (QStringList{"Alpha", "beta", "Charlie", "delta"}));
    EXPECT_EQ(sorted({{QStringLiteral("realBundleIdentifier"), false, {}}}), (QStringList{"delta", "Charlie", "beta", "Alpha"}));
    EXPECT_EQ(sorted({{QStringLiteral("noSuchKey"), false, {}}}), (QStringList{"beta", "Alpha", "Charlie", "delta"}));
    // The engine's own list keeps its order and announces nothing.
    EXPECT_EQ(namesOf(engine->allAppInfos()), (QStringList{"beta", "Alpha", "Charlie", "delta"}));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(Filters, CachedSettingsChangeOnlyWithARecache)
{
    setDefaultInt(QStringLiteral("AllowErrorreports"), 1);
    setDefaultInt(QStringLiteral("Badge64Apps"), 1);
    setDefaultArray(QStringLiteral("IgnoreUpdates"), {QStringLiteral("com.example.a|2.0|200")});
    // The setting is already written, but the engine still answers from its cache.
    EXPECT_FALSE(engine->cachedDefaultsAllowErrorreports());
    engine->recacheNSDefaultsCache();
    const Velkora::CachedDefaults cached = engine->cachedDefaults();
    EXPECT_TRUE(cached.allowErrorreports);
    EXPECT_TRUE(cached.badge64Apps);
    EXPECT_FALSE(cached.badge32Apps);
    EXPECT_EQ(cached.updatesToIgnore, QStringList{QStringLiteral("com.example.a|2.0|200")});
    // Emptied without a recache, so the engine must go on giving the old rule.
    setDefaultArray(QStringLiteral("IgnoreUpdates"), {});
    EXPECT_EQ(engine->cachedDefaultsUpdatesToIgnore(), QStringList{QStringLiteral("com.example.a|2.0|200")});
}

// ---- Presets

namespace {

// Adds a preset manager to the filter fixture. It is made after Filters::SetUp has removed
// "FilterPresets", so no preset of an earlier test is waiting for it.
class Presets : public Filters {
protected:
    void SetUp() override
    {
        Filters::SetUp();
        manager = std::make_unique<FilterPresetManager>();
    }
    std::unique_ptr<FilterPresetManager> manager;
};

} // namespace

TEST_F(Presets, SavedFilterComesBackAfterAReset)
{
    // A registered default isn't a value set by the user, yet it is part of the filter as it works
    // now, so the saved preset has to contain it.
    userDefaults->registerDefaults({{QStringLiteral("AdvancedFilterARMType"), qint64(2)}});
    setDefaultInt(QStringLiteral("AdvancedFilterX86Enabled"), 1);
    setDefaultInt(QStringLiteral("AdvancedFilterX86Type"), 1);
    setDefaultArray(QStringLiteral("AdvancedFilterHiddenTags"), {QStringLiteral("Work")});
    setDefaultInt(QStringLiteral("AdvancedScanTimingDays"), 3);   // not a filter setting
    QSignalSpy namesChanged(manager.get(), &FilterPresetManager::presetNamesChanged);
    manager->saveCurrentFilterPreset(QStringLiteral("Intel-free"));
    EXPECT_EQ(manager->presetNames(), QStringList{QStringLiteral("Intel-free")});
    EXPECT_EQ(namesChanged.count(), 1);

    // The stored form: {"n": name, "v": settings} in "FilterPresets".
    ASSERT_TRUE(userDefaults->synchronize());
    const QVariantList stored = Platform::plistFromFile(userDefaults->filePath()).toMap().value(QStringLiteral("FilterPresets")).toList();
    ASSERT_EQ(stored.size(), 1);
    const QVariantMap preset = stored.first().toMap();
    EXPECT_EQ(preset.value(QStringLiteral("n")).toString(), QStringLiteral("Intel-free"));
    const QVariantMap values = preset.value(QStringLiteral("v")).toMap();
    EXPECT_EQ(values.value(QStringLiteral("AdvancedFilterX86Enabled")).toLongLong(), 1);
    EXPECT_EQ(values.value(QStringLiteral("AdvancedFilterARMType")).toLongLong(), 2);   // registered default included
    EXPECT_EQ(values.value(QStringLiteral("AdvancedFilterHiddenTags")).toList(), QVariantList{QStringLiteral("Work")});
    EXPECT_FALSE(values.contains(QStringLiteral("AdvancedScanTimingDays")));

    // Changed, then loaded back: the preset's values, other filter settings back to their defaults.
    setDefaultInt(QStringLiteral("AdvancedFilterX86Type"), 2);
    // Switched on after saving, so the preset knows nothing of it and loading has to take it away
    // again.
    setDefaultInt(QStringLiteral("AdvancedFilterSigningEnabled"), 1);
    ASSERT_TRUE(manager->loadFilterPreset(QStringLiteral("Intel-free")));
    EXPECT_EQ(defaultInt(QStringLiteral("AdvancedFilterX86Type")), 1);
    EXPECT_EQ(defaultInt(QStringLiteral("AdvancedFilterX86Enabled")), 1);
    // Asks for the user's own value, so this shows that the key was removed and not merely set to
    // 0.
    EXPECT_FALSE(userDefaults->userObjectForKey(QStringLiteral("AdvancedFilterSigningEnabled")).isValid());
    EXPECT_EQ(defaultArray(QStringLiteral("AdvancedFilterHiddenTags")), QVariantList{QStringLiteral("Work")});
    EXPECT_EQ(defaultInt(QStringLiteral("AdvancedScanTimingDays")), 3);

    manager->resetFilterPreset();
    EXPECT_TRUE(manager->presetNames().isEmpty());
    EXPECT_TRUE(defaultArray(QStringLiteral("FilterPresets")).isEmpty());
    // Not among the filterSettingKeys(), so the fixture wouldn't clear it.
    removeDefault(QStringLiteral("AdvancedScanTimingDays"));
}

TEST_F(Presets, AnUnknownPresetChangesNothing)
{
    setDefaultInt(QStringLiteral("AdvancedFilterARMEnabled"), 1);
    setDefaultInt(QStringLiteral("AdvancedFilterARMType"), 2);
    // Tried with no presets at all and with one of another name, so both an empty list and a
    // failed search are covered. The preset "Other" holds the current values.
    for (const bool withPresets : {false, true}) {
        if (withPresets) manager->saveCurrentFilterPreset(QStringLiteral("Other"));
        TestSupport::LogCapture log;
        EXPECT_FALSE(manager->loadFilterPreset(QStringLiteral("Missing")));
        EXPECT_TRUE(log.contains(QStringLiteral("Error: could not load advanced filter settings preset named: Missing")));
        EXPECT_EQ(defaultInt(QStringLiteral("AdvancedFilterARMEnabled")), 1);
        EXPECT_EQ(defaultInt(QStringLiteral("AdvancedFilterARMType")), 2);
    }
}

TEST_F(Presets, TwoPresetsOfOneNameLoadTheFirstAndForeignKeysAreIgnored)
{
    setDefaultInt(QStringLiteral("AdvancedFilterBitType"), 0);
    manager->saveCurrentFilterPreset(QStringLiteral("Same"));
    // The two presets have one name but different content, 0 and 1, so the value after loading
    // tells which of them was used.
    setDefaultInt(QStringLiteral("AdvancedFilterBitType"), 1);
    manager->saveCurrentFilterPreset(QStringLiteral("Same"));
    EXPECT_EQ(manager->presetNames(), (QStringList{QStringLiteral("Same"), QStringLiteral("Same")}));
    ASSERT_TRUE(manager->loadFilterPreset(QStringLiteral("Same")));
    EXPECT_EQ(defaultInt(QStringLiteral("AdvancedFilterBitType")), 0);

    // A stored preset can only set filter settings.
    setDefaultArray(QStringLiteral("FilterPresets"),
                    {QVariantMap{{QStringLiteral("n"), QStringLiteral("Odd")},
                                 {QStringLiteral("v"), QVariantMap{{QStringLiteral("AdvancedFilterPPCType"), qint64(1)},
                                                                   {QStringLiteral("SecurityDisallowChangedSignature"), qint64(0)}}}}});
    // The preset carries 0 for this key. Reading 2 after the load shows that keys outside the
    // filter settings are passed over, while the PPC type next to it is taken.
    setDefaultInt(QStringLiteral("SecurityDisallowChangedSignature"), 2);
    ASSERT_TRUE(manager->loadFilterPreset(QStringLiteral("Odd")));
    EXPECT_EQ(defaultInt(QStringLiteral("AdvancedFilterPPCType")), 1);
    EXPECT_EQ(defaultInt(QStringLiteral("SecurityDisallowChangedSignature")), 2);
    EXPECT_EQ(FilterPresetManager::_getPresetNames(), QStringList{QStringLiteral("Odd")});
    removeDefault(QStringLiteral("SecurityDisallowChangedSignature"));
}

// ---- Set-up services and the Trash

namespace {

// Runs the engine with its full set-up, so that the services connected by setupInstance() can be
// tested through the engine's state.
class EngineServices : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The signed configuration has to lie at its local path before setupInstance() runs, so
        // that the set-up finds it there.
        ASSERT_TRUE(TestSupport::writeFile(ConfigFile::localPath(), ConfigFixtures::signedFileWithMapping(3)));
        Velkora &v = makeEngine();
        v.setupInstance();
        // Stopped at once, so no timed work of the engine gets between the steps of a test. There
        // may be no timer, hence the test for null.
        if (v.timer()) v.timer()->invalidate();
    }
    void TearDown() override
    {
        removeDefault(QStringLiteral("IgnoreUpdates"));
        EngineTest::TearDown();
    }
};

} // namespace

TEST_F(EngineServices, IgnoreRulesReadTheEnginesCachedList)
{
    auto app = record(QStringLiteral("/Applications/A.app"), QStringLiteral("com.example.a"));
    setDefaultArray(QStringLiteral("IgnoreUpdates"), {QStringLiteral("com.example.a|2.0|200")});
    // The helper goes through the engine's cached list, so a rule that is only in the settings has
    // no effect before the recache.
    EXPECT_TRUE(IgnoreHelper::allUserIgnoredUpdatesForApp(*app).isEmpty());
    engine->recacheNSDefaultsCache();
    EXPECT_EQ(IgnoreHelper::allUserIgnoredUpdatesForApp(*app), QStringList{QStringLiteral("com.example.a|2.0|200")});
}

TEST_F(EngineServices, TrashedApplicationLeavesTheListAndTheSavedFile)
{
    const QString apps = Platform::macPath(QStringLiteral("/Applications"));
    // Foo gets a real bundle because it will be moved to the Trash. Bar is just a record and has
    // to survive in the list although no bundle is made for it.
    ASSERT_TRUE(BundleFixtures::makeApp(apps + QStringLiteral("/Foo.app"), QStringLiteral("com.example.foo"), QStringLiteral("1.0"),
                                        BundleFixtures::thinX86_64()));
    auto foo = record(apps + QStringLiteral("/Foo.app"), QStringLiteral("com.example.foo"));
    auto bar = record(apps + QStringLiteral("/Bar.app"), QStringLiteral("com.example.bar"));
    engine->insertObjectInAllAppInfos(foo);
    engine->insertObjectInAllAppInfos(bar);
    // Attached after both insertions, so it counts what the trashing causes.
    NotificationRecorder notes(engine.get());

    // Not while a scan runs: the removal waits for its end.
    engine->setIsCurrentlyScanning(true);
    TrashHelper::trashApp(foo);
    // The bundle moves at once, even while a scan is running; only the change of the list is put
    // off.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !QFileInfo::exists(foo->path()); }));
    // Gives a removal that comes too early the time to show up before the count is checked.
    TestSupport::runEventLoopFor(50);
    EXPECT_EQ(engine->countOfAllAppInfos(), 2);
    engine->setIsCurrentlyScanning(false);

    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return engine->countOfAllAppInfos() == 1; }));
    EXPECT_EQ(engine->allAppInfos().first(), bar);
    EXPECT_TRUE(QFileInfo(Platform::Trash::homeTrashFolder() + QStringLiteral("/files/Foo.app/Contents/Info.plist")).isFile());
    // The saved file must shrink together with the list in memory, or the trashed application
    // would be back when the file is loaded.
    const QVariantList saved = Platform::plistFromFile(Velkora::savedAppInfoPath()).toList();
    EXPECT_EQ(saved.size(), 1);
    EXPECT_EQ(notes.count(VelkoraScanDidStopScanningAppNotification), 1);
    // The removal itself mustn't leave the engine marked as scanning.
    EXPECT_FALSE(engine->isCurrentlyScanning());
}
