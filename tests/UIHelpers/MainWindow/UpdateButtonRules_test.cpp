// The rules of the Apps view's update buttons and of the update sheet's
// checklist, without a window.
#include "UIHelpers/MainWindow/UpdateButtonRules.h"

#include "DataModel/UpdateInfo.h"
#include "tests/UIHelpers/AppRecords.h"

#include <gtest/gtest.h>

using namespace UpdateButtonRules;

namespace {

// Builds a record through AppRecords with one text as both name and display name, so an expected
// message can start with that text whichever of the two the rule prints. The default 1 marks a
// record with an update, 0 one without; 2 is the value that brings up the Mac App Store reason
// further down.
std::shared_ptr<AppInfo> outdated(const QString &name, quint8 hasUpdate = 1)
{
    AppRecords::Spec spec;
    spec.name = name;
    spec.displayName = name;
    spec.hasUpdate = hasUpdate;
    return AppRecords::make(spec);
}

} // namespace

// Which buttons show: nothing to suggest or a scan hides the box; a selection
// that cannot be updated now shows the big Quick Update; the suggested set
// selected shows the big Update Selected; any other updatable selection the two
// small buttons.
TEST(QuickUpdateButtons, VisibilityFollowsSuggestionsScanAndSelection)
{
    struct Case {
        const char *name;
        bool suggestions, scanning, qualifies, isSuggested;
        QuickUpdateButtons expected;
    };
    // The five flags are given by position: big Quick Update, a small button, big Update Selected,
    // the other small button, and last the hidden box. Here only the last is set, so no button
    // shows.
    const QuickUpdateButtons none{false, false, false, false, true};
    // The first two rows pass a qualifying selection and still expect the hidden box, so missing
    // suggestions and a running scan win over whatever is selected. An unsuitable selection and an
    // empty one give the rule the same four inputs and so the same big button.
    const Case cases[] = {
        {"nothing suggested", false, false, true, false, none},
        {"scanning", true, true, true, true, none},
        {"selection not updatable", true, false, false, false, {true, false, false, false, false}},
        {"no selection", true, false, false, false, {true, false, false, false, false}},
        {"selection is the suggestion", true, false, true, true, {false, false, true, false, false}},
        {"another updatable selection", true, false, true, false, {false, true, false, true, false}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(quickUpdateButtons(c.suggestions, c.scanning, c.qualifies, c.isSuggested), c.expected) << c.name;
}

TEST(QuickUpdateButtons, ARecordQualifiesWhenItsUpdateCanStartNow)
{
    const auto withUpdate = outdated(QStringLiteral("Alpha"));
    const auto none = outdated(QStringLiteral("Beta"), 0);
    const auto unsupported = outdated(QStringLiteral("Gamma"));
    // The record keeps its update, so this flag alone must disqualify it.
    unsupported->setSupportedForUpdating(false);
    struct Case {
        const char *name;
        std::shared_ptr<AppInfo> app;
        AppFacts facts;
        bool autoQuit;
        bool qualifies;
    };
    // The facts are filled by position: the first value marks the queued case, the second the
    // running one. The queued and running rows reuse the record of the first row, so only the
    // facts and the quit option can change the answer; the last two rows differ in nothing but
    // that option.
    const Case cases[] = {
        {"update", withUpdate, {}, false, true},
        {"no update", none, {}, false, false},
        {"unsupported", unsupported, {}, false, false},
        {"queued", withUpdate, {true, false, true}, false, false},
        {"running", withUpdate, {false, true, true}, false, false},
        {"running, quit for batches", withUpdate, {false, true, true}, true, true},
    };
    for (const Case &c : cases) EXPECT_EQ(qualifiesForUpdateNow(*c.app, c.facts, c.autoQuit), c.qualifies) << c.name;
}

TEST(QuickUpdateButtons, TheInformationButtonShowsOnlyWhenItCanExplainSomething)
{
    struct Case {
        bool selected, scanning, suggestions, pending, shows;
    };
    // Only the first row shows the button: nothing selected, no scan, no suggestions, but updates
    // pending. Each other row flips exactly one of these inputs, so each condition is proven to be
    // necessary by itself.
    const Case cases[] = {
        {false, false, false, true, true},  {true, false, false, true, false}, {false, true, false, true, false},
        {false, false, true, true, false},  {false, false, false, false, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(showsQuickUpdateInfoButton(c.selected, c.scanning, c.suggestions, c.pending), c.shows)
            << c.selected << c.scanning << c.suggestions << c.pending;
}

// Each record left out of Quick Update is explained by every reason that
// applies; suggested records, records without update and queued ones are not.
TEST(QuickUpdateButtons, TheInformationTextGivesEachReason)
{
    const auto suggested = outdated(QStringLiteral("Suggested"));
    const auto store = outdated(QStringLiteral("Store"), 2);
    const auto runner = outdated(QStringLiteral("Runner"));
    const auto gone = outdated(QStringLiteral("Gone"));
    // Has the same update value as Store, so it would get the App Store reason if being queued did
    // not leave it out.
    const auto queued = outdated(QStringLiteral("Queued"), 2);
    const auto current = outdated(QStringLiteral("Current"), 0);
    // Records are told apart by pointer, not by name, so the rule has to hand back the very
    // pointers of the list.
    const FactsOf facts = [&](const std::shared_ptr<AppInfo> &app) {
        AppFacts f;
        f.running = app == runner;
        f.existsOnDisk = app != gone;
        f.updatingOrQueued = app == queued;
        return f;
    };
    // The entries of the text follow this order: Store, Runner, Gone.
    const QList<std::shared_ptr<AppInfo>> listed{suggested, store, runner, gone, queued, current};
    const QString prefix = QStringLiteral(": not available for 'Quick Update' selection because ");
    EXPECT_EQ(quickUpdateInfoText(listed, {suggested}, facts, false),
              QStringLiteral("QuickUpdate Info:\n\n") + QStringLiteral("Store") + prefix
                  + QStringLiteral("you've downloaded this app in the Mac App Store, but the update is only available outside "
                                   "the Mac App Store\n\n")
                  + QStringLiteral("Runner") + prefix
                  + QStringLiteral("it is currently running and you've opted to skip running apps when updating multiple apps\n\n")
                  + QStringLiteral("Gone") + prefix + QStringLiteral("it seems to have been removed\n\n"));
    // Running applications are quit for batches: no reason for Runner, only its empty line.
    EXPECT_FALSE(quickUpdateInfoText(listed, {suggested}, facts, true).contains(QStringLiteral("Runner")));
}

TEST(UpdateSheetChecklist, LinesFollowTheAddressTheSettingsAndTheCask)
{
    const auto app = outdated(QStringLiteral("Caskie"));
    app->setUpdateInfoSource(UpdateInfoSourceVersionedCask);
    auto cask = std::make_shared<UpdateInfoCask>();
    // The hash in this JSON is what the checksum line must end with.
    cask->setCaskfileContents(QStringLiteral(R"({"hash": "abc123"})"));
    // The record has to share this object, since the contents are changed through `cask` later on
    // and the checklist is expected to follow.
    app->setUpdateInfoCask(cask);
    const QString official = QStringLiteral("✅ Download from official location"), encrypted = QStringLiteral("✅ Encrypted network connection"),
                  quarantine = QStringLiteral("✅ Update quarantining enabled"),
                  validity = QStringLiteral("✅ Code-Signature validity check enabled"),
                  change = QStringLiteral("✅ Code-Signature change check enabled"),
                  checksum = QStringLiteral("✅ Download Checksum verification: abc123");
    // Left at its defaults, which the first case expects to switch on every optional line.
    SecuritySettings all;
    SecuritySettings off;
    off.quarantine = off.signatureValidity = off.signatureChange = off.teamID = off.checksum = false;
    struct Case {
        const char *name;
        QString url;
        SecuritySettings settings;
        QStringList lines;
    };
    // Lists are compared whole, order included. Plain http loses only the encryption line, leaving
    // five of six. The mirror loses the official-location line but keeps encryption even with all
    // settings off, because that line depends on the address alone.
    const Case cases[] = {
        {"https, everything on", QStringLiteral("https://example.com/a.zip"), all,
         {official, encrypted, quarantine, validity, change, checksum}},
        {"plain http", QStringLiteral("http://example.com/a.zip"), all, {official, quarantine, validity, change, checksum}},
        {"the unofficial mirror", QStringLiteral("https://example.com/") + kUnofficialMirrorPath + QStringLiteral("/a.zip"), off,
         {encrypted}},
    };
    for (const Case &c : cases) EXPECT_EQ(securityChecklist(*app, c.url, c.settings), c.lines) << c.name;
    // A cask that skips its checksum gets no checksum line.
    cask->setCaskfileContents(QStringLiteral(R"({"hash": ":no_check"})"));
    EXPECT_FALSE(securityChecklist(*app, QStringLiteral("https://example.com/a.zip"), all).contains(checksum));
    // The check above would also pass if a checksum line with another value appeared. The count
    // rules that out: six lines for this address before, less the checksum, makes five.
    EXPECT_EQ(securityChecklist(*app, QStringLiteral("https://example.com/a.zip"), all).size(), 5);
}
