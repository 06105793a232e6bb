// The filter step's toggle and search layers, its two states, and the summary
// line's counts and texts.
#include "UIHelpers/MainWindow/AppListFilter.h"

#include "tests/UIHelpers/AppRecords.h"

#include <gtest/gtest.h>

using namespace AppListFilter;

namespace {

// Keeps the list's order, so comparing the result checks the order of the rows as well as which
// ones remain.
QStringList namesOf(const AppInfoList &list)
{
    QStringList names;
    for (const auto &app : list) names << app->filesystemName();
    return names;
}

// Alpha and Gamma have updates; Beta's display name differs from its file name.
AppInfoList population()
{
    AppRecords::Spec beta;
    beta.name = QStringLiteral("Beta");
    beta.displayName = QStringLiteral("Beta Writer Pro");
    // Bait for the search: "org.search" occurs in this identifier and in no name, so a filter that
    // looked at identifiers would wrongly return Beta.
    beta.bundleIdentifier = QStringLiteral("org.search.alpha");
    return {AppRecords::named(QStringLiteral("Alpha"), 1), AppRecords::make(beta), AppRecords::named(QStringLiteral("Gamma (1.x)"), 1),
            AppRecords::named(QStringLiteral("Delta"))};
}

} // namespace

TEST(AppListFilter, TheToggleAndTheSearchNarrowTheEngineList)
{
    const AppInfoList apps = population();
    struct Case {
        const char *what;
        bool outdatedOnly;
        QString search;
        QStringList rows;
    };
    // Several searches would give other rows if the text were a regular expression: "A.pha" would
    // find Alpha, and "." would find all four. In the Outdated view "a" matches Delta too, but the
    // toggle has already removed it.
    const Case cases[] = {
        {"everything", false, QString(), {"Alpha", "Beta", "Gamma (1.x)", "Delta"}},
        {"outdated", true, QString(), {"Alpha", "Gamma (1.x)"}},
        {"middle of a name in another case", false, QStringLiteral("WRITER"), {"Beta"}},
        {"the display name, not the file name", false, QStringLiteral("Beta W"), {"Beta"}},
        {"not the bundle identifier", false, QStringLiteral("org.search"), {}},
        {"not the path", false, QStringLiteral("Applications"), {}},
        {"regular-expression characters are plain", false, QStringLiteral("(1.x)"), {"Gamma (1.x)"}},
        {"a pattern that would match as an expression", false, QStringLiteral("A.pha"), {}},
        {"a dot is a dot", false, QStringLiteral("."), {"Gamma (1.x)"}},
        {"outdated and searched", true, QStringLiteral("a"), {"Alpha", "Gamma (1.x)"}},
        {"outdated and searched for an up-to-date one", true, QStringLiteral("Delta"), {}},
    };
    for (const Case &c : cases) {
        Input input;
        // Both lists are the same here, so the engine's filter hides nothing and only the toggle
        // and the search can remove rows.
        input.engineFiltered = apps;
        input.all = apps;
        input.outdatedOnly = c.outdatedOnly;
        input.searchText = c.search;
        EXPECT_EQ(namesOf(apply(input).rows), c.rows) << c.what;
    }
}

TEST(AppListFilter, TheEmptyStateNeedsTheOutdatedToggleNoRowsNoScanAndNoSearch)
{
    const AppInfoList upToDate{AppRecords::named(QStringLiteral("Alpha")), AppRecords::named(QStringLiteral("Beta"))};
    const AppInfoList oneOutdated{AppRecords::named(QStringLiteral("Alpha")), AppRecords::named(QStringLiteral("Beta"), 1)};
    // The two flags are expected separately because they answer different questions: isEmpty
    // whether to show the empty state, hasOutdated whether the list holds an update at all.
    struct Case {
        const char *what;
        AppInfoList list;
        bool outdatedOnly;
        QString search;
        bool scanning;
        bool isEmpty;
        bool hasOutdated;
    };
    // In the last row the search "Alpha" removes Beta, the only outdated application, so no rows
    // remain. The search text still keeps isEmpty false, and hasOutdated stays true because it
    // ignores the search.
    const Case cases[] = {
        {"all up to date, Outdated view", upToDate, true, QString(), false, true, false},
        {"a search text clears it though nothing shows", upToDate, true, QStringLiteral("x"), false, false, false},
        {"never during a scan", upToDate, true, QString(), true, false, false},
        {"never in the All view", upToDate, false, QString(), false, false, false},
        {"an empty list in the All view", {}, false, QString(), false, false, false},
        {"an empty list in the Outdated view", {}, true, QString(), false, true, false},
        {"a row with an update", oneOutdated, true, QString(), false, false, true},
        {"outdated but searched away", oneOutdated, true, QStringLiteral("Alpha"), false, false, true},
    };
    for (const Case &c : cases) {
        Input input;
        input.engineFiltered = c.list;
        input.all = c.list;
        input.outdatedOnly = c.outdatedOnly;
        input.searchText = c.search;
        input.scanning = c.scanning;
        const Result result = apply(input);
        EXPECT_EQ(result.isEmpty, c.isEmpty) << c.what;
        EXPECT_EQ(result.hasOutdatedApps, c.hasOutdated) << c.what;
    }
}

TEST(AppListFilter, AnUpdateHiddenByTheEngineFilterStillCountsAsOutdated)
{
    const auto hidden = AppRecords::named(QStringLiteral("Hidden"), 1);
    Input input;
    // Has to be filled before the next line, which takes its first element; first() must not be
    // called on an empty list.
    input.engineFiltered = {AppRecords::named(QStringLiteral("Shown"))};
    input.all = {input.engineFiltered.first(), hidden};
    input.outdatedOnly = true;
    const Result result = apply(input);
    EXPECT_TRUE(result.rows.isEmpty());
    // This flag is taken from the full list, while the rows come from the engine's filtered one.
    // That is why an update can exist while the empty state is shown.
    EXPECT_TRUE(result.hasOutdatedApps);
    EXPECT_TRUE(result.isEmpty);
}

TEST(AppListFilter, TheSummaryCountsWhatTheEngineListsIgnoresAndHides)
{
    // 50 listed, 10 of them hidden by the engine's filter, 4 of the shown ones
    // with updates, 3 ignored.
    AppInfoList all, shown;
    // Indexes 0 to 3 have updates, 0 to 39 are shown and 40 to 49 are only in the full list. All
    // the updates are thus among the shown ones.
    for (int i = 0; i < 50; ++i) {
        const auto app = AppRecords::named(QStringLiteral("App%1").arg(i), i < 4 ? 1 : 0);
        all << app;
        if (i < 40) shown << app;
    }
    // Ignored applications are not part of the list, so their number is passed in and added: 50 +
    // 3 = 53 in total. Hidden is 50 - 40 = 10, and up to date is 40 - 4 = 36.
    const SummaryCounts counts = countSummary(all, 3, shown);
    EXPECT_EQ(counts.total(), 53);
    EXPECT_EQ(counts.ignored, 3);
    EXPECT_EQ(counts.hidden(), 10);
    EXPECT_EQ(counts.shown, 40);
    EXPECT_EQ(counts.upToDate(), 36);
    EXPECT_EQ(counts.withUpdate, 4);

    EXPECT_EQ(summaryText(counts, false),
              QStringLiteral("Info: found 53 apps in total, 3 are ignored and 10 are hidden away\n"
                             "displaying 40 apps, 36 are up-to-date and 4 have updates available"));
    // In the Outdated view only the second line changes. The 36 up-to-date applications are called
    // hidden there, but the first line still counts just the 10 the engine's filter hides.
    EXPECT_EQ(summaryText(counts, true),
              QStringLiteral("Info: found 53 apps in total, 3 are ignored and 10 are hidden away\n"
                             "36 apps are up-to-date and hidden, 4 have updates and are displayed"));
    // Both link words stand in both texts.
    for (bool outdated : {false, true}) {
        EXPECT_TRUE(summaryText(counts, outdated).contains(ignoredLinkWord()));
        EXPECT_TRUE(summaryText(counts, outdated).contains(hiddenLinkWord()));
    }
}
