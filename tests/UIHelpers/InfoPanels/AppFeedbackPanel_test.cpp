// The problem report: which choices the panel offers, the report's text, and its
// hand-over as a mail link or (with Shift held) on the clipboard.
#include "UIHelpers/InfoPanels/AppFeedbackPanel.h"
#include "tests/UIHelpers/InfoPanels/InfoPanelTesting.h"
#include "tests/support/OpenedURLs.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Application.h"
#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QUrlQuery>

using namespace InfoPanelTesting;
using Choice = AppFeedbackPanelHelper::Choice;

namespace {

// Makes problem reports and follows them to where they leave the program. makeReport turns a
// choice and a record into a subject and a body, mailLink packs them into one percent-encoded
// link, and finishFeedbackPanel opens that link or, with Shift held, copies the report. The report
// tests call the first two directly and need no window. The panel tests go through the dialog,
// where populateFeedbackPanel has to come first, as it clears an earlier choice and settles which
// choices are shown and enabled. EntriesScope supplies the database entries, while ignore lines
// and the list of all records are set up before makeReport reads them.
const QString kBundleIdentifier = QStringLiteral("com.example.tool");

// The file name goes in twice, as the record's name and in its URL, because a report shows both
// the name and the path.
std::shared_ptr<AppInfo> record(const QString &fileName = QStringLiteral("Tool.app"))
{
    auto app = std::make_shared<AppInfo>();
    app->setBundleIdentifier(kBundleIdentifier);
    app->setFilesystemName(fileName);
    app->setURL(QUrl::fromLocalFile(TestSupport::rootDir() + QStringLiteral("/Applications/") + fileName));
    app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("1.0"), QStringLiteral("10")));
    app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("1.1"), QStringLiteral("11")));
    return app;
}

// The query items of a mail link, decoded.
QUrlQuery queryOf(const QString &link) { return QUrlQuery(QUrl::fromEncoded(link.toLatin1(), QUrl::StrictMode)); }

// The override of the modifier keys outlives a test, so TearDown takes it back; a leftover Shift
// would send the next report to the clipboard and not to the browser.
class FeedbackPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    }
    void TearDown() override { Platform::Application::setModifiersOverride(std::nullopt); }
};

} // namespace

TEST(FeedbackReport, NonASCIINamesAndTheQueryCharacters)
{
    // The feed address brings a "?" and an "&" into the body from a second source besides the file
    // name.
    EntriesScope entries({{kBundleIdentifier, R"({"fe":"https://tool.example/feed?x=1&y=2"})"}});
    const auto app = record(QStringLiteral("Stra\u00dfe \u00bfQu\u00e9? & Co.app"));
    const auto report = AppFeedbackPanelHelper::makeReport(Choice::Other, *app);

    // The subject keeps the file name unchanged, so the replacement of characters is limited to
    // the body.
    EXPECT_TRUE(report.subject.endsWith(QStringLiteral(" App Problem Report [Stra\u00dfe \u00bfQu\u00e9? & Co.app]"))) << report.subject.toStdString();
    EXPECT_TRUE(report.body.startsWith(QStringLiteral("Please explain the problem in detail. Screenshots may help.\n\n\n\nReport Type: Other\n")));
    // In the body "&" and "?" are sent as "ß" and "¿"; nothing else changes.
    EXPECT_FALSE(report.body.contains(QLatin1Char('&')));
    EXPECT_FALSE(report.body.contains(QLatin1Char('?')));
    // "Qué? & Co" becomes "Qué¿ ß Co", while the "ß" and "¿" that were there before stay. In the
    // finished body a replaced character therefore cannot be told from an original one.
    EXPECT_TRUE(report.body.contains(QStringLiteral("Name: Stra\u00dfe \u00bfQu\u00e9\u00bf \u00df Co.app")));
    EXPECT_TRUE(report.body.contains(QStringLiteral("FeedURL: https://tool.example/feed\u00bfx=1\u00dfy=2")));
    // The line break in front of each label demands that it starts a line of its own. ErrorReports
    // is checked together with its value and closing line break.
    for (const char *label : {"\nAppInfo: ", "\nAppConfig: ", "\nAppIgnores: ", "\nDuplicateInstallations: ", "\nUUID: ",
                              "\nLanguageCode: ", "\nErrorReports: 0\n", "\nConfigFileDate: ", "\nLastFullScans: ",
                              "\nHardware: ", "\nSoftware: Version ", "\nHelper: "})
        EXPECT_TRUE(report.body.contains(QString::fromLatin1(label))) << label;
    EXPECT_FALSE(report.body.contains(QStringLiteral("UpdateErrorMessages")));

    // The link carries every part whole: the subject keeps its "?" and "&".
    const QUrlQuery query = queryOf(AppFeedbackPanelHelper::mailLink(report));
    // FullyDecoded is needed because the default form can leave some characters percent-encoded,
    // and the comparison with the plain subject would fail.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), report.subject);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), report.body);
    EXPECT_TRUE(AppFeedbackPanelHelper::mailLink(report).startsWith(QStringLiteral("mailto:")));
}

TEST(FeedbackReport, StoreAddressesLoseTheirCampaignPart)
{
    EntriesScope entries;
    const auto app = record();
    app->setUpdateInfoSource(UpdateInfoSourceMacAppStore);
    auto mas = std::make_shared<UpdateInfoMAS>();
    // The scheme changes from https to macappstore, and the query from "?mt=12" on is dropped. The
    // line break expected straight after "id42" proves that nothing of it remains.
    mas->setTrackViewUrl(QStringLiteral("https://apps.apple.com/app/tool/id42?mt=12&uo=4"));
    app->setUpdateInfoMAS(mas);
    const auto report = AppFeedbackPanelHelper::makeReport(Choice::MissingUpdate, *app);
    EXPECT_TRUE(report.body.contains(QStringLiteral("Mac App Store URL: macappstore://apps.apple.com/app/tool/id42\n")));
    EXPECT_TRUE(report.body.startsWith(QStringLiteral("Please provide details on the correct newest version.")));
}

TEST(FeedbackReport, OnlyAnUpdateErrorCarriesTheSettings)
{
    EntriesScope entries;
    // Gives the settings at least one value, so that the update-error report has something to
    // encode.
    marlo::setDefaultString(QStringLiteral("SomeSetting"), QStringLiteral("value"));
    // The middle line belongs to another identifier and must be left out; the report joins the
    // other two with a blank.
    marlo::setDefaultArray(QStringLiteral("IgnoreUpdates"),
                           {QStringLiteral("com.example.tool|2.0"), QStringLiteral("com.other|1"), QStringLiteral("com.example.tool|3.0")});
    const auto app = record();
    const auto error = AppFeedbackPanelHelper::makeReport(Choice::UpdateError, *app);
    const auto other = AppFeedbackPanelHelper::makeReport(Choice::IgnoreApp, *app);
    marlo::removeDefault(QStringLiteral("IgnoreUpdates"));

    const qsizetype at = error.body.indexOf(QStringLiteral("\nUpdateErrorMessages: "));
    // indexOf gives -1 when the label is missing, and the text cut out from there would mean
    // nothing.
    ASSERT_GE(at, 0);
    // 22 is the length of the label with its line break, colon and blank. No line break may
    // follow, so the encoded settings are one single line at the very end of the body.
    const QString encoded = error.body.mid(at + 22);
    EXPECT_FALSE(encoded.isEmpty());
    EXPECT_FALSE(encoded.contains(QLatin1Char('\n')));
    EXPECT_FALSE(other.body.contains(QStringLiteral("UpdateErrorMessages")));
    EXPECT_TRUE(other.body.contains(QStringLiteral("\nAppIgnores: com.example.tool|2.0 com.example.tool|3.0\n")));
    EXPECT_TRUE(other.body.startsWith(QStringLiteral("Please provide details on why this software should be ignored.")));
}

TEST(FeedbackReport, AWrongUpdateOfAnUnsupportedAppAsksToCheckTheVendorFirst)
{
    EntriesScope entries;
    auto app = record();
    // One record and one choice, asked before and after this flag changes, so the warning can be
    // put down to the flag alone.
    app->setSupportedForUpdating(false);
    EXPECT_TRUE(AppFeedbackPanelHelper::prompt(Choice::IgnoreUpdate, *app)
                    .startsWith(QStringLiteral("IMPORTANT: Please check the vendor's website before submitting this report.")));
    EXPECT_TRUE(AppFeedbackPanelHelper::prompt(Choice::IgnoreUpdate, *app).contains(QStringLiteral("/velkora/faq.html#TOOSOON\n\nProviding")));
    app->setSupportedForUpdating(true);
    EXPECT_EQ(AppFeedbackPanelHelper::prompt(Choice::IgnoreUpdate, *app), QStringLiteral("Please explain the problem in detail. Screenshots may help."));
}

TEST(FeedbackReport, DuplicateInstallationsMarkTheSubject)
{
    EntriesScope entries;
    auto first = record(QStringLiteral("Tool.app"));
    // Another file name under the same identifier, so the two records count as installations of
    // one app.
    auto second = record(QStringLiteral("Tool 2.app"));
    AppInfoServices::setAllAppInfosProvider([first, second] { return QList<std::shared_ptr<AppInfo>>{first, second}; });
    const auto report = AppFeedbackPanelHelper::makeReport(Choice::Other, *first);
    // An empty function takes the provider away, and with it the records it captured.
    AppInfoServices::setAllAppInfosProvider({});
    EXPECT_TRUE(report.subject.endsWith(QStringLiteral("[Tool.app] DUPLICATE-INSTALLATIONS")));
    EXPECT_TRUE(report.body.contains(QStringLiteral("/Applications/Tool.app (Version: '")));
    // The quote and bracket close one installation's entry, and the bar leads on to the next.
    EXPECT_TRUE(report.body.contains(QStringLiteral("') | ")));
}

TEST(FeedbackReport, ALongBodyIsCutAtACharacterNeverInsideAnEscape)
{
    EntriesScope entries;
    QVariantList ignores;
    // The three special characters take 2, 3 and 4 bytes in UTF-8, which makes 6, 9 and 12
    // characters once percent-encoded; the last is also a surrogate pair in a QString. 4000 such
    // lines push the link to its limit, so a cut can fall near each kind.
    for (int i = 0; i < 4000; ++i) ignores << QStringLiteral("com.example.tool|\u00df\u20ac\U0001F6AB-%1").arg(i);
    marlo::setDefaultArray(QStringLiteral("IgnoreUpdates"), ignores);
    const auto report = AppFeedbackPanelHelper::makeReport(Choice::Other, *record());
    marlo::removeDefault(QStringLiteral("IgnoreUpdates"));

    const QString link = AppFeedbackPanelHelper::mailLink(report);
    EXPECT_LE(link.size(), AppFeedbackPanelHelper::kMaximumMailLinkLength);
    // A character whose escape does not fit is dropped whole. The longest escape takes 12 places,
    // so at most 11 can stay free; a bigger gap would mean that more was cut than necessary.
    EXPECT_GT(link.size(), AppFeedbackPanelHelper::kMaximumMailLinkLength - 12);
    const QUrl url = QUrl::fromEncoded(link.toLatin1(), QUrl::StrictMode);
    ASSERT_TRUE(url.isValid());
    const QString body = QUrlQuery(url).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
    // The cut may shorten the body but must not change what is left of it.
    EXPECT_TRUE(report.body.startsWith(body));
    // A multi-byte character cut in half would decode to U+FFFD.
    EXPECT_FALSE(body.contains(QChar(0xFFFD)));
}

TEST_F(FeedbackPanel, SendingOpensTheMailLinkOrWithShiftFillsTheClipboard)
{
    EntriesScope entries;
    TestSupport::OpenedURLs browser;
    AppFeedbackPanel panel;
    panel.appInfo = record();
    AppFeedbackPanelHelper::populateFeedbackPanel(&panel, panel.appInfo);
    // No choice is made yet, so there is nothing to send.
    EXPECT_FALSE(panel.sendButton()->isEnabled());
    // 400 is the choice whose report says "Report Type: Other", as the mail further down shows.
    panel.choice(400)->click();
    // Brings the send button into line with the choice just made.
    AppFeedbackPanelHelper::updateFeedbackPanel(&panel);
    EXPECT_TRUE(panel.sendButton()->isEnabled());

    // A known text, so that what is read back afterwards must come from finishFeedbackPanel.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    Platform::Application::setModifiersOverride(Qt::ShiftModifier);
    AppFeedbackPanelHelper::finishFeedbackPanel(&panel);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("RECIPIENT: ")));
    EXPECT_TRUE(copied.contains(QStringLiteral("\n\nSUBJECT: ")));
    EXPECT_TRUE(copied.contains(QStringLiteral("\n\nCONTENT: Please explain the problem in detail.")));
    EXPECT_TRUE(browser.urls().isEmpty());

    Platform::Application::setModifiersOverride(Qt::NoModifier);
    AppFeedbackPanelHelper::finishFeedbackPanel(&panel);
    // One opened link in all, so the run with Shift added none. Asserted, because first() needs a
    // non-empty list.
    ASSERT_EQ(browser.urls().size(), 1);
    const QUrlQuery query = queryOf(browser.urls().first());
    EXPECT_TRUE(browser.urls().first().startsWith(QStringLiteral("mailto:")));
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).contains(QStringLiteral("Report Type: Other")));

    // Without a choice nothing is sent.
    AppFeedbackPanelHelper::populateFeedbackPanel(&panel, panel.appInfo);
    AppFeedbackPanelHelper::finishFeedbackPanel(&panel);
    EXPECT_EQ(browser.urls().size(), 1);
}

TEST_F(FeedbackPanel, ChoicesOfferedByRecord)
{
    struct Case {
        const char *name;
        int source;
        quint8 hasUpdate;
        bool supported;
        QByteArray entry;
        int releasedDaysAgo;          // -1: unknown
        // Numbers of the panel's views, sorted by the state expected of them. A choice can be
        // shown but not selectable, so disabled and hidden are checked apart.
        QList<int> shownEnabled, shownDisabled, hidden;
        const char *note304;          // part of 304's text; null: 304 hidden
    };
    // Neighbouring rows isolate a condition. The two casks differ just in their age: a day after
    // the release 350 is shown disabled, after four days it can be chosen. The two feed apps
    // differ in being supported, which decides whether 100 and 101 are offered or hidden and what
    // 304 says. For the explained update, 304 repeats the "ex" note of the entry.
    const std::vector<Case> cases = {
        {"App Store without update", 1, 0, false, "{}", -1, {400, 352, 202}, {350, 100, 200}, {351, 201, 300, 101}, nullptr},
        {"versioned cask released a day ago", 3, 0, true, "{}", 1, {355, 351, 200}, {350, 100}, {300, 352, 101}, nullptr},
        {"versioned cask released four days ago", 3, 0, true, "{}", 4, {350, 355}, {100}, {300}, nullptr},
        {"unsupported feed app without OS rules", 2, 1, false, R"({"fe":"https://tool.example/feed"})", -1, {300, 301, 200},
         {}, {100, 101, 102, 103, 350}, "Please check the app's website"},
        {"supported feed app with update", 2, 1, true, R"({"fe":"https://tool.example/feed"})", -1, {100, 101, 300, 301},
         {}, {102, 103, 350}, "provided directly by the vendor and it's very unlikely that this official information is 'wrong':\nhttps://tool.example/feed"},
        {"explained update", 5, 1, true, R"({"ex":"a known note"})", -1, {303, 304}, {300}, {301}, "a known note"},
        {"platinum app", 5, 1, true, R"({"pl":1})", -1, {353}, {300}, {301}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Inside the loop, so that each row has its own entry under the shared identifier.
        EntriesScope entries({{kBundleIdentifier, c.entry}});
        auto app = record();
        app->setUpdateInfoSource(quint8(c.source));
        app->setHasUpdate(c.hasUpdate);
        app->setSupportedForUpdating(c.supported);
        // Counted back from the platform clock, so the age is right whatever time that clock
        // gives. With -1 the date stays unset.
        if (c.releasedDaysAgo >= 0) app->setInstalledReleaseDate(Platform::Clock::now().addDays(-c.releasedDaysAgo));
        AppFeedbackPanel panel;
        panel.choice(300)->setChecked(true);   // an earlier report's choice never stays
        AppFeedbackPanelHelper::populateFeedbackPanel(&panel, app);
        EXPECT_FALSE(AppFeedbackPanelHelper::selectedChoice(&panel).has_value());
        auto viewOf = [&panel](int tag) { return marlo::assertedViewWithTag(&panel, tag); };
        for (int tag : c.shownEnabled) {
            // isHidden and not isVisible: the panel is never shown here, so isVisible would be
            // false for all its children, while isHidden tells whether a view was itself hidden.
            EXPECT_FALSE(viewOf(tag)->isHidden()) << tag;
            EXPECT_TRUE(viewOf(tag)->isEnabled()) << tag;
        }
        for (int tag : c.shownDisabled) {
            EXPECT_FALSE(viewOf(tag)->isHidden()) << tag;
            EXPECT_FALSE(viewOf(tag)->isEnabled()) << tag;
        }
        for (int tag : c.hidden) EXPECT_TRUE(viewOf(tag)->isHidden()) << tag;
        auto *note = qobject_cast<QLabel *>(viewOf(304));
        if (c.note304) {
            EXPECT_FALSE(note->isHidden());
            EXPECT_TRUE(note->text().contains(QString::fromUtf8(c.note304))) << note->text().toStdString();
        } else {
            EXPECT_TRUE(note->isHidden());
        }
        // The heading names the app by its file name, the same in each row whatever choices are
        // offered.
        EXPECT_EQ(qobject_cast<QLabel *>(viewOf(1))->text(), QStringLiteral("'Tool.app' Feedback:"));
    }
}
