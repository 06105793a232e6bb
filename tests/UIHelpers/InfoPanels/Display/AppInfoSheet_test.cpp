// The information sheet and the problem report over a window, on the virtual
// display with the web engine: one sheet per update source against a stand-in
// server (fields, release notes rendered, vendor script kept out), the cask's
// download address as the update finds it, the guards and refusals of both
// sheets, and pictures of the sheet.
#include "Installation/AppUpdateHelper.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZURLButton.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/AlertPresenter.h"
#include "Platform/SystemFacts.h"
#include "UIHelpers/InfoPanels/AppFeedbackPanel.h"
#include "UIHelpers/InfoPanels/AppInfoPanel.h"
#include "UIHelpers/InfoPanels/AppInfoPanelHelper.h"
#include "UIHelpers/InfoPanels/AppInfoSheetController.h"
#include "UIHelpers/Blocks/TooltipControls.h"
#include "UIHelpers/WebViews/ReleasenotesWebView.h"
#include "tests/UIHelpers/InfoPanels/InfoPanelTesting.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OpenedURLs.h"
#include "tests/support/ScriptedUserInteraction.h"
#include "tests/support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrlQuery>
#include <QWebEnginePage>

using namespace InfoPanelTesting;
using TestSupport::StandInServer;

namespace {

// runJavaScript returns at once and hands its answer to a callback later, so this helper runs the
// event loop until the callback has set `done`, for at most 10 seconds. After a time-out the
// result is an invalid QVariant, which the callers' conversions read as an empty string, 0 or
// false.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    QVariant result;
    bool done = false;
    // The separate flag is needed because a script may end without a value. `result` would then
    // look the same before and after the answer, and the wait could not tell that the script has
    // finished.
    page->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    TestSupport::runEventLoopUntil([&] { return done; }, 10000);
    return result;
}

// The text the view shows once it holds `part` (empty after the time-out).
QString waitForShownText(ReleasenotesWebView *view, const QString &part, int timeoutMs = 20000)
{
    QString text;
    // Polling is used because the page is replaced while it loads and its text can arrive in
    // steps. One round asks for the whole body text, keeps it in `text`, and stops as soon as it
    // contains `part`.
    TestSupport::runEventLoopUntil(
        [&] {
            // The test for document.body covers the moment between two pages when a document has
            // no body yet. Without it the script would throw instead of giving an empty text.
            text = evaluate(view->page(), QStringLiteral("document.body ? document.body.innerText : ''")).toString();
            if (text.contains(part)) return true;
            // The pause keeps the event loop running, so loading goes on between two questions to
            // the page.
            TestSupport::runEventLoopFor(50);
            return false;
        },
        timeoutMs);
    // The last text is compared again because the result of the wait is dropped above. Callers
    // therefore get the complete page text on success, not just `part`, and can look for further
    // passages in it.
    return text.contains(part) ? text : QString();
}

// Finds the field by its tag inside the given tab and reads its text according to its widget
// class. The tab matters: both tabs hold fields with the same tags, such as the location (8), so a
// search must name the tab it means. A widget of another class gives an empty string.
QString fieldText(QWidget *tab, int tag)
{
    QWidget *field = marlo::assertedViewWithTag(tab, tag);
    if (auto *line = qobject_cast<QLineEdit *>(field)) return line->text();
    if (auto *label = qobject_cast<QLabel *>(field)) return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(field)) return button->text();
    return QString();
}

// Two ways for foreign markup to run code: a script element, and an error handler on an image
// whose source cannot load. Both set the same document title, so a test can look for one trace
// whichever of them ran.
const QByteArray kVendorScript = "<script>document.title='vendor script ran'</script><img src=x onerror=\"document.title='vendor script ran'\">";

// Gives a test a local server, the program's services pointed at it, scripted answers to dialogs,
// and a shown window with its sheet controller. Tests describe an application with installedApp,
// its database entry with useEntries and the server's files with serve, then call openSheet and
// read the fields by tag.
class InfoSheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets need a QApplication; under a plain QCoreApplication the test is skipped here.
        // GoogleTest still calls TearDown after a skip, which is why TearDown has to cope with a
        // null controller.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        // The home folder counts as a supported one.
        Platform::SystemFacts::setUsersFolder(QFileInfo(TestSupport::homeDir()).absolutePath() + QLatin1Char('/'));
        marlo::setupStartupGlobals();
        // The server must be running before the services scope and the helpers below use its
        // address, since the port belongs to the running server. A failed start ends SetUp and the
        // test body does not run.
        ASSERT_TRUE(server.start());
        services = std::make_unique<ServicesScope>(server);
        interaction = std::make_shared<ScriptedUserInteraction>();
        // Set before the controller is asked for, so messages and questions raised during a test
        // reach the script and can be read back, instead of opening dialogs that wait for a
        // person.
        marlo::setUserInteraction(interaction);
        window = std::make_unique<QWidget>();
        window->resize(1000, 760);
        window->show();
        controller = AppInfoSheetController::forWindow(window.get());
    }
    void TearDown() override
    {
        // Sheets are closed first, while the entries, the services and the user interaction they
        // may use are still in place. The controller is null when SetUp ended early.
        if (controller) controller->closeSheets();
        entries.reset();
        services.reset();
        marlo::setUserInteraction(nullptr);
        // The open count is a stored default and would otherwise carry over into the next test.
        // The refusal test relies on starting from nothing when it expects exactly 1 and then 2.
        marlo::removeDefault(QStringLiteral("InfoWindowOpenCount"));
    }

    // An application on disk with its record.
    std::shared_ptr<AppInfo> installedApp(const QString &name, const QString &bid, int source, quint8 hasUpdate = UpdateAvailable)
    {
        // The bundle is really written to disk under the tests' root folder, because the program
        // looks at it again later: opening is refused when it is gone, and the problem report
        // compares its build with the record. The name also forms the path, so two applications in
        // one test need different names.
        const QString path = TestSupport::rootDir() + QStringLiteral("/Applications/") + name + QStringLiteral(".app");
        BundleFixtures::BundleSpec spec;
        spec.path = path;
        // Version 1.0 with build 10 must match the installed version given to the record below. A
        // test that wants an application changed since the scan alters the record afterwards, not
        // these keys.
        spec.info = {{QStringLiteral("CFBundleIdentifier"), bid},
                     {QStringLiteral("CFBundleName"), name},
                     {QStringLiteral("CFBundleExecutable"), name},
                     {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")},
                     {QStringLiteral("CFBundleVersion"), QStringLiteral("10")},
                     {QStringLiteral("CFBundleGetInfoString"), QStringLiteral("%1 1.0, \u00a9 Example").arg(name)},
                     {QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("\u00a9 2026 Example & Sons")},
                     {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")}};
        spec.executable = BundleFixtures::thinX86_64();
        EXPECT_TRUE(BundleFixtures::writeBundle(spec));
        auto app = std::make_shared<AppInfo>();
        app->setBundleIdentifier(bid);
        app->setFilesystemName(name + QStringLiteral(".app"));
        app->setURL(QUrl::fromLocalFile(path));
        app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("1.0"), QStringLiteral("10")));
        // With 1.0 (10) installed and 3.0 (30) as the newest, the default record is an update
        // across major versions. The vendor notes test builds on this when it expects the text
        // about a major new version.
        app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("3.0"), QStringLiteral("30")));
        // Decides which tab the sheet opens on: with UpdateAvailable it is the first tab, with 0
        // the second. The source set below decides which group of the first tab is shown.
        app->setHasUpdate(hasUpdate);
        app->setSupportedForUpdating(true);
        app->setUpdateInfoSource(quint8(source));
        return app;
    }

    void useEntries(const QList<QPair<QString, QByteArray>> &list)
    {
        // The old scope must end before the new one begins. Plain assignment would build the new
        // scope first and destroy the old one after it, so anything the old scope puts back on its
        // way out would land on top of the new entries.
        entries.reset();
        QList<QPair<QString, QByteArray>> withBase;
        // Entries are written as constants, but the server's port is known only at run time.
        // "%B/feed.xml" therefore becomes the server's base address followed by "/feed.xml".
        for (const auto &e : list)
            withBase.append({e.first, QString::fromUtf8(e.second).replace(QStringLiteral("%B"), server.baseURLText()).toUtf8()});
        entries = std::make_unique<EntriesScope>(withBase);
    }
    // Answers a path with status 200 and the given type, with "%B" replaced as in the entries. The
    // body passes through a QString as UTF-8, so it has to be valid UTF-8 to arrive byte for byte.
    void serve(const QString &path, const QByteArray &body, const QByteArray &type = "text/plain; charset=utf-8")
    {
        server.setResponse(path, StandInServer::Answer::withBody(
                                     QString::fromUtf8(body).replace(QStringLiteral("%B"), server.baseURLText()).toUtf8(), 200, type));
    }

    // Opens the sheet and runs the event loop until the panel is visible. Visible does not mean
    // complete: facts from the server and the release notes can arrive later, so tests wait for
    // those fields separately. The panel is the controller's own and is used again for the next
    // application.
    AppInfoPanel *openSheet(const std::shared_ptr<AppInfo> &app)
    {
        controller->appOpenInfoSheet(app);
        AppInfoPanel *panel = controller->appInfoPanel();
        EXPECT_TRUE(TestSupport::runEventLoopUntil([panel] { return panel->isVisible(); }));
        return panel;
    }
    QWidget *firstTab(AppInfoPanel *panel) { return panel->tabView()->widget(0); }

    // Members are destroyed in reverse order, so the window goes first and the server last.
    // Whatever the window's pages still ask for while closing finds the server in existence.
    StandInServer server;
    std::unique_ptr<ServicesScope> services;
    std::unique_ptr<EntriesScope> entries;
    std::shared_ptr<ScriptedUserInteraction> interaction;
    std::unique_ptr<QWidget> window;   // made once the test knows it has widgets
    // Stays null until the last line of SetUp, which lets TearDown recognise a test that was
    // skipped or stopped early.
    AppInfoSheetController *controller = nullptr;
};

} // namespace

// The facts in the group come from the record's own UpdateInfoSparkle, while the notes come from
// the feed the entry names. With 1.0 (10) installed, the test looks for the notes of 3.0 and of
// 2.0 in the page, one frame for one release, newest first.
TEST_F(InfoSheet, AppcastApplicationShowsItsFeedFactsAndTheNotesSinceTheInstalledVersion)
{
    useEntries({{QStringLiteral("com.example.feed"), R"({"fe":"%B/feed.xml","fr":1})"}});
    // The script is attached to the newest item, whose notes land in frame0. That is the frame
    // searched below for script elements and error handlers.
    serve(QStringLiteral("/feed.xml"),
          feed({feedItem(QStringLiteral("30"), QStringLiteral("3.0"), QStringLiteral("<p>Three: faster export</p>") + QString::fromUtf8(kVendorScript)),
                feedItem(QStringLiteral("20"), QStringLiteral("2.0"), QStringLiteral("<ul><li>Two: new icons</li></ul>")),
                feedItem(QStringLiteral("10"), QStringLiteral("1.0"), QStringLiteral("<p>One</p>"))}));
    auto app = installedApp(QStringLiteral("Appcast Tool"), QStringLiteral("com.example.feed"), UpdateInfoSourceSparkleFeed);
    auto sparkle = std::make_shared<UpdateInfoSparkle>();
    sparkle->setShortVersionString(QStringLiteral("3.0"));
    sparkle->setBundleVersion(QStringLiteral("30"));
    sparkle->setDownloadURL(QStringLiteral("https://downloads.example/Appcast-Tool-3.0.zip"));
    // 3 * 1048576 is 3145728 bytes, expected below as "3.00 MB (compressed)": a megabyte here is
    // 1048576 bytes, shown with two decimals.
    sparkle->setDownloadSize(qint64(3 * 1048576));
    sparkle->setDownloadSignatureDSA(QStringLiteral("MCwCFGv7example/signature=="));
    app->setUpdateInfoSparkle(sparkle);

    AppInfoPanel *panel = openSheet(app);
    // The ratings and reviews are asked of this server, never of the public service.
    EXPECT_TRUE(TestSupport::runEventLoopUntil(
        [&] { return !server.requestsFor(QStringLiteral("/reviews/data/star-rating.json")).isEmpty(); }));
    QWidget *tab = firstTab(panel);
    EXPECT_EQ(panel->tabView()->currentIndex(), 0);   // an update: the first tab
    EXPECT_FALSE(AppInfoPanelHelper::sourceGroup(tab, UpdateInfoSourceSparkleFeed)->isHidden());
    // Just the group of the record's own source may show. The other groups are named by source
    // number, and the number is printed on failure so the group that wrongly shows can be told.
    for (int other : {1, 3, 4, 5}) EXPECT_TRUE(AppInfoPanelHelper::sourceGroup(tab, other)->isHidden()) << other;
    EXPECT_EQ(fieldText(tab, 1), QStringLiteral("Appcast Tool.app"));
    EXPECT_EQ(fieldText(tab, 3), QStringLiteral("1.0"));
    EXPECT_EQ(fieldText(tab, 6), QStringLiteral("\u00a9 2026 Example & Sons"));
    EXPECT_EQ(fieldText(panel->tabView()->widget(1), 4), QStringLiteral("10"));   // both tabs
    EXPECT_EQ(fieldText(tab, 302), QStringLiteral("3.0"));
    EXPECT_EQ(fieldText(tab, 305), QStringLiteral("3.00 MB (compressed)"));
    // The record has no release notes link, since the notes lie inside the feed itself. The field
    // then reads "N/A" and the button beside it has nothing to open.
    EXPECT_EQ(fieldText(tab, 333), QStringLiteral("N/A"));
    // A link button can be pressed only with an address to open: the download's
    // can, the notes' "N/A" and the missing homepage leave theirs off.
    EXPECT_TRUE(marlo::assertedViewWithTag(tab, 320)->isEnabled());
    EXPECT_FALSE(marlo::assertedViewWithTag(tab, 334)->isEnabled());
    EXPECT_FALSE(marlo::assertedViewWithTag(tab, 321)->isEnabled());
    EXPECT_EQ(marlo::associatedValue(marlo::assertedViewWithTag(tab, 310)).toString(), server.baseURLText() + QStringLiteral("/feed.xml"));
    // The feed's own link button opens the feed.
    auto *feedButton = qobject_cast<QZURLButton *>(marlo::assertedViewWithTag(tab, 330));
    ASSERT_NE(feedButton, nullptr);
    EXPECT_TRUE(feedButton->isVisible());
    EXPECT_EQ(feedButton->toolTip(), server.baseURLText() + QStringLiteral("/feed.xml"));
    {
        // Catches addresses the program would open in the browser. The block limits this to the
        // one click, so the list holds exactly what this button opened.
        TestSupport::OpenedURLs browser;
        QTest::mouseClick(feedButton, Qt::LeftButton);
        EXPECT_EQ(browser.urls(), QStringList{server.baseURLText() + QStringLiteral("/feed.xml")});
    }

    // The headings are built from version and build, so "3.0 (30)" marks the page as filled. A
    // page's innerText leaves out what its frames contain, so this wait says nothing yet about the
    // notes themselves.
    const QString shown = waitForShownText(ReleasenotesWebView::from(panel->releaseNotesView()), QStringLiteral("3.0 (30)"));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.contains(QStringLiteral("2.0 (20)")));
    // The releases' notes are written into their frames by the page's own scripts.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] {
        // Until the page has created frame0 this script fails and the answer reads as an empty
        // string, so the condition is false and the question is asked again.
        return evaluate(ReleasenotesWebView::from(panel->releaseNotesView())->page(),
                        QStringLiteral("document.getElementById('frame0').contentWindow.document.body.innerText"))
            .toString()
            .contains(QStringLiteral("Three: faster export"));
    }, 10000));
    EXPECT_TRUE(evaluate(ReleasenotesWebView::from(panel->releaseNotesView())->page(), QStringLiteral("document.getElementById('frame1').contentWindow.document.body.innerText"))
                    .toString()
                    .contains(QStringLiteral("Two: new icons")));
    // The vendor's script and handler never reached the frames.
    EXPECT_EQ(evaluate(ReleasenotesWebView::from(panel->releaseNotesView())->page(),
                       QStringLiteral("document.getElementById('frame0').contentWindow.document.querySelectorAll('script, [onerror]').length"))
                  .toInt(),
              0);
    // The title is checked in the page and in the frame, because a script sets the title of the
    // document it runs in. Looking at the outer page alone would miss a script that ran inside
    // frame0.
    EXPECT_NE(evaluate(ReleasenotesWebView::from(panel->releaseNotesView())->page(), QStringLiteral("document.title")).toString(), QStringLiteral("vendor script ran"));
    EXPECT_NE(evaluate(ReleasenotesWebView::from(panel->releaseNotesView())->page(), QStringLiteral("document.getElementById('frame0').contentWindow.document.title")).toString(),
              QStringLiteral("vendor script ran"));
    // The page and the notes in its frames are in the window's font and size.
    const QFontInfo windowFont(panel->font());
    for (const char *body : {"document.body", "document.getElementById('frame0').contentWindow.document.body"}) {
        // Both occurrences of %1 are replaced by the body expression, giving one string of family
        // list, bar and size, such as "Family", more families|13px. The checks look at its two
        // ends, so fallback families after the first one do not matter.
        const QString style = evaluate(ReleasenotesWebView::from(panel->releaseNotesView())->page(),
                                       QStringLiteral("getComputedStyle(%1).fontFamily + '|' + getComputedStyle(%1).fontSize").arg(QLatin1String(body)))
                                  .toString();
        EXPECT_TRUE(style.startsWith(QLatin1Char('"') + windowFont.family() + QLatin1Char('"'))) << body << " " << style.toStdString();
        EXPECT_TRUE(style.endsWith(QStringLiteral("|%1px").arg(windowFont.pixelSize()))) << body << " " << style.toStdString();
    }
    const QImage picture = TestSupport::saveScreenshot(panel, QStringLiteral("info_sheet_appcast"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
    EXPECT_GE(picture.width(), 900);
}

// The entry names the project's releases page, and the program turns it into a question to the
// service's interface: /gh/example/hosted/releases is asked as
// /api/repos/example/hosted/releases/latest. The group's facts come from the record's database
// information instead.
TEST_F(InfoSheet, ProjectOnTheCodeHostingServiceShowsItsLatestReleaseAsMarkdown)
{
    useEntries({{QStringLiteral("com.example.hosted"), R"({"rn":"%B/gh/example/hosted/releases","fr":1})"}});
    // Inside the raw literals \n stays a backslash and an n, which is the JSON escape for a line
    // break. The two pieces join into one JSON object: the second continues the body text with the
    // script and then closes the string and the object.
    serve(QStringLiteral("/api/repos/example/hosted/releases/latest"),
          QByteArray(R"({"tag_name":"v3.0","body":"## What's new\n- Sync over **SSH**\n- Faster start\nThanks to all contributors!\n)") +
              R"(<script>document.title='vendor script ran'</script>"})",
          "application/json");
    auto app = installedApp(QStringLiteral("Hosted Tool"), QStringLiteral("com.example.hosted"), UpdateInfoSourceDB);
    auto db = std::make_shared<UpdateInfoDB>();
    db->setShortVersionString(QStringLiteral("3.0"));
    db->setBundleVersion(QStringLiteral("30"));
    db->setDuplicateCount(qint64(42));
    app->setUpdateInfoDB(db);

    AppInfoPanel *panel = openSheet(app);
    QWidget *tab = firstTab(panel);
    EXPECT_FALSE(AppInfoPanelHelper::sourceGroup(tab, UpdateInfoSourceDB)->isHidden());
    EXPECT_EQ(fieldText(tab, 402), QStringLiteral("3.0"));
    EXPECT_EQ(fieldText(tab, 405), QStringLiteral("42 Velkora users use this version"));
    EXPECT_EQ(fieldText(tab, 411), QStringLiteral("Silver"));
    EXPECT_EQ(fieldText(tab, 412), QStringLiteral("Manually Updatable"));

    // The text is awaited without asterisks. The source has "Sync over **SSH**", so this match can
    // come about only after the Markdown has been turned into formatted text.
    const QString shown = waitForShownText(ReleasenotesWebView::from(panel->releaseNotesView()), QStringLiteral("Sync over SSH"));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.contains(QStringLiteral("What's new")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Thanks to all contributors!")));
    EXPECT_NE(evaluate(ReleasenotesWebView::from(panel->releaseNotesView())->page(), QStringLiteral("document.title")).toString(), QStringLiteral("vendor script ran"));
    // Opening the sheet once may ask for the release once. A second request would mean that the
    // sheet loads its notes twice.
    EXPECT_EQ(server.requestsFor(QStringLiteral("/api/repos/example/hosted/releases/latest")).size(), 1);
    const QImage picture = TestSupport::saveScreenshot(panel, QStringLiteral("info_sheet_github"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
}

TEST_F(InfoSheet, EachOtherSourceShowsItsGroupAndNotes)
{
    // The three entries lead to three kinds of notes. The store entry is empty because its notes
    // come with the record, the cask entry points to a plain text file, and the last entry names
    // no notes, so the page must say that they are unavailable.
    useEntries({{QStringLiteral("com.example.store"), R"({})"},
                {QStringLiteral("com.example.cask"), R"({"cn":"tool","rn":"%B/files/NEWS","fr":1})"},
                {QStringLiteral("com.example.caskdb"), R"({"cn":"tooldb","nv":1,"fr":1})"}});
    // The angle brackets and the ampersand are there on purpose. The page must show "<fixed>" and
    // "&" as written; put into HTML unescaped, "<fixed>" would be taken for a tag and vanish from
    // the text.
    serve(QStringLiteral("/files/NEWS"), "Version 3.0\n- <fixed> the export & import");
    serve(QStringLiteral("/backend/files/casks_manual/tooldb.rb"), R"({"vers":"3.0","link":"https://downloads.example/ToolDB-3.0.zip"})");

    // `anchor` is the tag of a field in the source's own group and `anchorText` what it must come
    // to read, which shows that the group was filled from the right place. `notes` is awaited in
    // the web view separately.
    struct Case {
        const char *name;
        QString bid;
        int source;
        int anchor;
        QString anchorText;
        QString notes;   // in the rendered page
    };
    // The fields differ in origin: the store's name and the cask's checksum come from the record,
    // while the last case gives the record no cask, so its download address has to come from the
    // file served above.
    const Case cases[] = {
        {"App Store", QStringLiteral("com.example.store"), UpdateInfoSourceMacAppStore, 100, QStringLiteral("Store Tool"),
         QStringLiteral("Store notes & more")},
        {"cask with a plain-text page", QStringLiteral("com.example.cask"), UpdateInfoSourceVersionedCask, 205,
         QStringLiteral("a3f5c0ffee"), QStringLiteral("- <fixed> the export & import")},
        {"cask and database", QStringLiteral("com.example.caskdb"), UpdateInfoSourceCaskDB, 504,
         QStringLiteral("https://downloads.example/ToolDB-3.0.zip"), QStringLiteral("either unavailable")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The source number is part of the name, so the cases write separate bundles and do not
        // overwrite one another's.
        auto app = installedApp(QStringLiteral("Tool ") + QString::number(c.source), c.bid, c.source);
        if (c.source == UpdateInfoSourceMacAppStore) {
            auto mas = std::make_shared<UpdateInfoMAS>();
            mas->setTrackName(QStringLiteral("Store Tool"));
            mas->setReleaseNotes(QStringLiteral("Store notes & more\nsecond line"));
            mas->setTrackViewUrl(QStringLiteral("https://apps.apple.com/app/store-tool/id42?mt=12"));
            app->setUpdateInfoMAS(mas);
        }
        if (c.source == UpdateInfoSourceVersionedCask)
            app->setUpdateInfoCask(UpdateInfoCask::initWithContents(
                QStringLiteral(R"({"vers":"3.0","link":"https://downloads.example/Tool-3.0.zip","hash":"a3f5c0ffee"})"),
                QString(), QStringLiteral("30"), QStringLiteral("3.0")));
        AppInfoPanel *panel = openSheet(app);
        QWidget *tab = firstTab(panel);
        EXPECT_FALSE(AppInfoPanelHelper::sourceGroup(tab, c.source)->isHidden());
        // Waited for rather than read at once, because a cask text fetched from the server can
        // arrive after the sheet has become visible. On failure the text found instead is printed.
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return fieldText(tab, c.anchor) == c.anchorText; }, 10000))
            << fieldText(tab, c.anchor).toStdString();
        EXPECT_FALSE(waitForShownText(ReleasenotesWebView::from(panel->releaseNotesView()), c.notes).isEmpty());
        if (c.source == UpdateInfoSourceMacAppStore) {
            auto *store = qobject_cast<QZURLButton *>(marlo::assertedViewWithTag(tab, 130));
            ASSERT_NE(store, nullptr);
            // The record's store address ends in "?mt=12"; the button's address is expected
            // without that query.
            EXPECT_EQ(store->toolTip(), QStringLiteral("https://apps.apple.com/app/store-tool/id42"));
            EXPECT_EQ(fieldText(tab, 105), QStringLiteral("N/A"));
        }
        controller->infoSelectionClosePressed(nullptr);
        // Closing hides the panel but does not destroy it, so it can still be asked here. The
        // helper belongs to one opening and must be gone, so that the next case starts without the
        // previous application's state.
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(controller->appInfoPanelHelper(), nullptr);
    }
}

// The sheet opens at its own size where the screen has room for it, and no
// larger than the screen where it has not, its buttons on the screen on both
// tabs. (Also run at one and a half times the interface's scale, QT_FONT_DPI=144,
// where the screen has 853 x 683 points.)
TEST_F(InfoSheet, TheSheetFitsItsScreenWithItsCloseButtonInReach)
{
    useEntries({{QStringLiteral("com.example.store"), R"({})"}});
    auto app = installedApp(QStringLiteral("Store Tool"), QStringLiteral("com.example.store"), UpdateInfoSourceMacAppStore);
    auto mas = std::make_shared<UpdateInfoMAS>();
    mas->setTrackName(QStringLiteral("Store Tool"));
    mas->setTrackViewUrl(QStringLiteral("https://apps.apple.com/app/store-tool/id42?mt=12"));
    app->setUpdateInfoMAS(mas);
    AppInfoPanel *panel = openSheet(app);
    // Visible is not enough for measuring: the size and place of the window, and the screen it is
    // on, are reliable once the window system has exposed it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    const QRect screen = panel->screen()->availableGeometry();
    SCOPED_TRACE(testing::Message() << "scale " << panel->devicePixelRatioF() << ", a " << screen.width() << " x "
                                    << screen.height() << " screen");
    // The scale is the font resolution over 96, so 144 gives 1.5. The fixed size is expected only
    // in the unscaled run: at 1.5 the screen is 853 points wide and a sheet of 940 has to shrink.
    if (qEnvironmentVariableIsSet("QT_FONT_DPI"))
        EXPECT_EQ(panel->devicePixelRatioF(), qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0);
    else
        EXPECT_EQ(panel->size(), QSize(940, 680));   // the sheet's own size, where it fits
    // frameGeometry includes the window's title bar and borders, so a sheet whose contents fit but
    // whose title bar lies outside the screen fails as well.
    const QRect frame = panel->frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << frame.width() << " x " << frame.height() << " at " << frame.x() << ", " << frame.y();
    for (int tab : {0, 1}) {
        panel->tabView()->setCurrentIndex(tab);
        // Changing the tab posts layout requests. Delivering them here makes the buttons'
        // positions below those of the new tab and not of the one before.
        QCoreApplication::sendPostedEvents();
        for (QPushButton *button : {panel->closeButton(), panel->reportButton()}) {
            // The button's position is relative to its parent, while the screen's rectangle is in
            // global coordinates, so the button is mapped to global ones before the two are
            // compared.
            const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(button->isVisible()) << button->text().toStdString();
            EXPECT_TRUE(screen.contains(shown)) << "tab " << tab << ": " << button->text().toStdString() << " at " << shown.x()
                                                << ", " << shown.y();
        }
    }
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
}

// The cask group's download, checksum and release notes keep their text when a
// later opening of the same application cannot have the cask text (the minimum
// macOS then reads "N/A"); another application never shows them.
TEST_F(InfoSheet, CaskFactsStayForTheSameApplicationWhenTheCaskCannotBeHad)
{
    useEntries({{QStringLiteral("com.example.cask"), R"({"cn":"tool","rn":"%B/files/NEWS","fr":1})"},
                {QStringLiteral("com.example.other"), R"({"cn":"other","fr":1})"}});
    auto app = installedApp(QStringLiteral("Cask Tool"), QStringLiteral("com.example.cask"), UpdateInfoSourceVersionedCask);
    app->setUpdateInfoCask(UpdateInfoCask::initWithContents(
        QStringLiteral(R"({"vers":"3.0","link":"https://downloads.example/Tool-3.0.zip","hash":"a3f5c0ffee"})"), QString(),
        QStringLiteral("30"), QStringLiteral("3.0")));
    AppInfoPanel *panel = openSheet(app);
    QWidget *tab = firstTab(panel);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return fieldText(tab, 205) == QStringLiteral("a3f5c0ffee"); }, 10000));
    // A copy of the three texts from the opening that had the cask. The second opening must show
    // exactly these, and the opening for the other application must show none of them.
    const QStringList facts{fieldText(tab, 204), fieldText(tab, 205), fieldText(tab, 206)};
    EXPECT_EQ(facts, (QStringList{QStringLiteral("https://downloads.example/Tool-3.0.zip"), QStringLiteral("a3f5c0ffee"),
                                  QStringLiteral("N/A")}));   // the notes lie on the product website
    controller->infoSelectionClosePressed(nullptr);

    // The stored cask text is gone and the product server has none: the
    // background step ends with "N/A" for the minimum macOS.
    const auto waitForTheCaskStep = [&] {
        return TestSupport::runEventLoopUntil([&] { return fieldText(tab, 207) == QStringLiteral("N/A"); }, 20000);
    };
    app->setUpdateInfoCask(nullptr);
    // A marker, because the field may still read "N/A" from an earlier opening and the wait would
    // then end before the new background step has done anything. With "before" in place, "N/A" can
    // only be a fresh result.
    marlo::assertedViewWithTag(tab, 207)->setProperty("text", QStringLiteral("before"));
    // The comparison also protects the test's own pointers: `tab` was taken from this panel, and
    // the checks below read from it without looking it up again.
    ASSERT_EQ(openSheet(app), panel);
    ASSERT_TRUE(waitForTheCaskStep());
    EXPECT_EQ((QStringList{fieldText(tab, 204), fieldText(tab, 205), fieldText(tab, 206)}), facts);
    controller->infoSelectionClosePressed(nullptr);

    auto other = installedApp(QStringLiteral("Other Tool"), QStringLiteral("com.example.other"), UpdateInfoSourceVersionedCask);
    marlo::assertedViewWithTag(tab, 207)->setProperty("text", QStringLiteral("before"));
    ASSERT_EQ(openSheet(other), panel);
    ASSERT_TRUE(waitForTheCaskStep());
    // Empty strings are expected here, not "N/A": nothing is known about these facts for the other
    // application, and the first one's address and checksum must not be left standing.
    EXPECT_EQ((QStringList{fieldText(tab, 204), fieldText(tab, 205), fieldText(tab, 206)}), (QStringList{QString(), QString(), QString()}));
    controller->infoSelectionClosePressed(nullptr);
}

// The Download field shows the address the update downloads: the cask's link with
// its version templates filled from "vers" (the chosen variant's before the
// global one). A link with a template and no "vers" has no address, for the
// sheet as for the update, which then ends without a download.
TEST_F(InfoSheet, TheDownloadFieldShowsTheAddressTheUpdateDownloads)
{
    useEntries({{QStringLiteral("com.example.cask"), R"({"cn":"tool","fr":1})"}});
    struct Case {
        const char *name;
        QByteArray cask;
        QString address;   // empty: none
    };
    // Traced examples: in "3.1.4,99" the part before the comma is 3.1.4, cut by major_minor to
    // 3.1, and the part after it is 99, giving Tool-3.1-99.dmg. In the third case the variant's
    // 2.0 wins over the global 1.0. In the last one "v_sv" holds a version but does not fill the
    // template, so there is no address.
    const Case cases[] = {
        {"a template filled from vers", R"({"vers":"3.1.4","link":"https://downloads.example/Tool-#{version}.zip"})",
         QStringLiteral("https://downloads.example/Tool-3.1.4.zip")},
        {"a chain of modifiers",
         R"({"vers":"3.1.4,99","link":"https://downloads.example/Tool-#{version.before_comma.major_minor}-#{version.after_comma}.dmg"})",
         QStringLiteral("https://downloads.example/Tool-3.1-99.dmg")},
        {"the chosen variant's vers", R"({"vers":"1.0","link":"https://downloads.example/Tool-#{version}.zip","revs":[{"vers":"2.0"}]})",
         QStringLiteral("https://downloads.example/Tool-2.0.zip")},
        {"a template without vers", R"({"v_sv":"2.0","v_bv":"200","link":"https://downloads.example/Tool-#{version}.zip"})", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same cask text is served and put into the record, so the sheet and the update's
        // search below work on the same data. The file is named after the entry's "cn", here tool,
        // and is replaced for the next case.
        serve(QStringLiteral("/backend/files/casks_manual/tool.rb"), c.cask);
        auto app = installedApp(QStringLiteral("Cask Tool"), QStringLiteral("com.example.cask"), UpdateInfoSourceVersionedCask);
        app->setUpdateInfoCask(UpdateInfoCask::initWithContents(QString::fromUtf8(c.cask), QString(), QStringLiteral("200"),
                                                                QStringLiteral("2.0")));
        AppInfoPanel *panel = openSheet(app);
        QWidget *tab = firstTab(panel);
        marlo::assertedViewWithTag(tab, 207)->setProperty("text", QStringLiteral("before"));
        // The minimum macOS is the field that tells when the background step is done, so the
        // Download field is read after this wait and not while the step may still change it.
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return fieldText(tab, 207) == QStringLiteral("N/A"); }, 10000));
        EXPECT_EQ(fieldText(tab, 204), c.address);
        controller->infoSelectionClosePressed(nullptr);

        // The update's own search for its download, with the cask the server has.
        UpdateOutParameters out;
        UpdateAttempt attempt = AppUpdateHelper::makeAttempt(app, QString(), false, out, false, nullptr);
        const std::optional<Platform::Error> error = AppUpdateHelper::findCaskDownload(attempt, QString());
        EXPECT_EQ(attempt.downloadURL, c.address);
        // An empty optional means success and is turned into 0, so both outcomes fit one
        // comparison. Where no address is expected, the search must end with
        // kErrorInstallNoMapping and not with some other error.
        EXPECT_EQ(error ? error->code() : 0, c.address.isEmpty() ? kErrorInstallNoMapping : 0);
    }
}

// Release notes behind the program's redirect or interim page, from the tests'
// server: the page's own refresh takes the view to the notes, in reading view for
// entries of kind 2 and as they are for kind 1, also to another site and to a
// PDF document; the sheet never stays on its "Please wait" page.
TEST_F(InfoSheet, RedirectedReleaseNotesEndOnTheNotes)
{
    // Two passages carry the checks. "Pricing" stands in the menu alone and tells the page as it
    // is from the reading view, while "The export keeps every folder" stands in the article and
    // has to show in both.
    const QByteArray article = "<html><head><title>Paged Tool 3.0</title></head><body><nav><a href='/'>Menu</a> <a href='/p'>Pricing</a>"
                               "</nav><article><h1>Version 3.0</h1><p>The export keeps every folder and the import reads old "
                               "archives again. This release also makes the start faster on large libraries and fixes the "
                               "crash when a library is renamed while it is open.</p></article></body></html>";
    // The same page lies under two paths, so the view's final address tells which of the two the
    // redirect led to.
    serve(QStringLiteral("/notes/embedded.html"), article, "text/html; charset=utf-8");
    serve(QStringLiteral("/notes/reading.html"), article, "text/html; charset=utf-8");
    serve(QStringLiteral("/notes/notes.pdf"), TestSupport::pdfDocument(QStringLiteral("Version 3.0 notes")), "application/pdf");
    // The same server under its name: another site than 127.0.0.1's.
    const QString otherSite = QStringLiteral("http://localhost:%1").arg(server.port());
    // `entry` is the application's database entry, `notesPath` the path the view must end on.
    // `readingView` is looked at only for HTML pages; for a document with `pdf` set the content
    // type is checked instead.
    struct Case {
        const char *name;
        int source;
        QString entry;
        QString notesPath;
        bool readingView;
        bool pdf;
    };
    // The fifth case asks for the reading view of a PDF, which must still end in the PDF viewer.
    // The last entry has no notes address at all: there the address comes from the record's feed
    // information, together with a short text of its own.
    const Case cases[] = {
        {"reading view", UpdateInfoSourceDB, QStringLiteral(R"({"rn":"%B/notes/reading.html","er":2})"), QStringLiteral("/notes/reading.html"), true, false},
        {"embedded", UpdateInfoSourceDB, QStringLiteral(R"({"rn":"%B/notes/embedded.html","er":1})"), QStringLiteral("/notes/embedded.html"), false, false},
        {"reading view on another site", UpdateInfoSourceDB,
         QStringLiteral(R"({"rn":"%1/notes/reading.html","er":2})").arg(otherSite), QStringLiteral("/notes/reading.html"), true, false},
        {"a PDF document", UpdateInfoSourceDB, QStringLiteral(R"({"rn":"%B/notes/notes.pdf","er":1})"), QStringLiteral("/notes/notes.pdf"), false, true},
        {"a PDF document of a reading-view entry", UpdateInfoSourceDB, QStringLiteral(R"({"rn":"%B/notes/notes.pdf","er":2})"),
         QStringLiteral("/notes/notes.pdf"), true, true},
        {"the appcast's page after its own text", UpdateInfoSourceSparkleFeed, QStringLiteral(R"({"er":2})"),
         QStringLiteral("/notes/reading.html"), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Entries are set anew for each case because all cases use the same bundle identifier and
        // differ just in what its entry says.
        useEntries({{QStringLiteral("com.example.paged"), c.entry.toUtf8()}});
        auto app = installedApp(QStringLiteral("Paged Tool"), QStringLiteral("com.example.paged"), c.source);
        if (c.source == UpdateInfoSourceSparkleFeed) {
            auto feed = std::make_shared<UpdateInfoSparkle>();
            feed->setReleaseNotesLink(server.baseURLText() + c.notesPath);
            feed->setReleaseNotes(QStringLiteral("<p>Faster start.</p>"));
            app->setUpdateInfoSparkle(feed);
        }
        AppInfoPanel *panel = openSheet(app);
        ReleasenotesWebView *view = ReleasenotesWebView::from(panel->releaseNotesView());
        ASSERT_NE(view, nullptr);
        // The view passes through at least one page of the program before the notes, so the
        // address is awaited. Comparing the path alone lets one check serve both host names. The
        // printed address is cut so that a long one does not fill the log.
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return view->url().path() == c.notesPath; }, 20000))
            << view->url().toString().left(120).toStdString();
        if (c.pdf) {
            // The engine's PDF viewer shows the document.
            EXPECT_TRUE(TestSupport::runEventLoopUntil(
                [&] { return evaluate(view->page(), QStringLiteral("document.contentType")).toString() == QLatin1String("application/pdf"); },
                20000));
        } else {
            EXPECT_FALSE(waitForShownText(view, QStringLiteral("The export keeps every folder")).isEmpty());
            // The reading view keeps the text and leaves out the page's menu.
            const bool reduced = TestSupport::runEventLoopUntil(
                [&] { return evaluate(view->page(), QStringLiteral("!!document.getElementById('velkora-reading-view')")).toBool(); },
                c.readingView ? 20000 : 0);
            // In the reading view the marker element appears some time after the page's text, so
            // it gets up to 20 seconds. For an embedded page it must be missing, and waiting would
            // merely use up the time-out, so no time is given.
            EXPECT_EQ(reduced, c.readingView);
            // The wait returns the page's whole text once the heading is in it, which is why it
            // can be searched for the menu. The menu word must be there exactly when the page is
            // shown as it is.
            EXPECT_EQ(waitForShownText(view, QStringLiteral("Version 3.0")).contains(QStringLiteral("Pricing")), !c.readingView);
        }
        controller->infoSelectionClosePressed(nullptr);
    }
}

TEST_F(InfoSheet, OpeningIsRefusedWhileAnotherSheetIsUpOrTheApplicationIsGone)
{
    useEntries({{QStringLiteral("com.example.tool"), R"({"fr":1})"}});
    auto app = installedApp(QStringLiteral("Refused Tool"), QStringLiteral("com.example.tool"), UpdateInfoSourceNoInfo, 0);
    // Capturing starts before the first refused call, since the log line is what tells one refusal
    // from another.
    TestSupport::LogCapture log;

    // Another sheet is up: a beep and a log line, and the count still goes up.
    controller->appReportFeedback(app, true);
    // Checked with ASSERT because the refusal below means nothing unless the other sheet really is
    // up.
    ASSERT_TRUE(controller->appFeedbackPanel()->isVisible());
    controller->appOpenInfoSheet(app);
    EXPECT_FALSE(controller->appInfoPanel()->isVisible());
    EXPECT_TRUE(log.contains(QStringLiteral("Error: can't open app-info-window as long as other sheets are open")));
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("InfoWindowOpenCount")), 1);
    // The report must be closed before the next step; otherwise the second refusal would again
    // come from the open sheet and not from the missing bundle.
    controller->reportAppFeedbackFinished(nullptr);

    // Removed since the scan.
    QDir(app->path()).removeRecursively();
    controller->appOpenInfoSheet(app);
    EXPECT_FALSE(controller->appInfoPanel()->isVisible());
    EXPECT_TRUE(log.contains(QStringLiteral("Error: can't open app-info-window for app that has been removed")));
    // From 1 to 2: a refused opening counts like a successful one, as long as there is a record to
    // open.
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("InfoWindowOpenCount")), 2);

    // Without a record and without a selection nothing happens, not even counting.
    controller->appOpenInfoSheet(nullptr);
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("InfoWindowOpenCount")), 2);
}

TEST_F(InfoSheet, TheSelectionFollowsTheRecordOnlyWhenAtMostOneRowIsSelected)
{
    useEntries({{QStringLiteral("com.example.tool"), R"({"fr":1})"}});
    auto app = installedApp(QStringLiteral("Selected Tool"), QStringLiteral("com.example.tool"), UpdateInfoSourceNoInfo, 0);
    // The controller's callbacks capture this variable by reference, so changing it later changes
    // the selection the controller sees without setting the callbacks again.
    int selectedRows = 3;
    QList<std::shared_ptr<AppInfo>> madeOnly;
    controller->setSelection({[&] { return selectedRows; }, [&] { return app; },
                              [&](const std::shared_ptr<AppInfo> &record) { madeOnly.append(record); }});
    openSheet(app);
    // With three rows selected, opening one record's sheet must leave the selection alone, or the
    // user would lose the other rows.
    EXPECT_TRUE(madeOnly.isEmpty());
    controller->infoSelectionClosePressed(nullptr);

    selectedRows = 1;
    openSheet(app);
    // ASSERT guards the access to the first element below, which needs a list that is not empty.
    ASSERT_EQ(madeOnly.size(), 1);
    EXPECT_EQ(madeOnly.first(), app);
    controller->infoSelectionClosePressed(nullptr);

    // A menu command acts on the selected record.
    controller->appOpenInfoSheet(nullptr);
    EXPECT_TRUE(controller->appInfoPanel()->isVisible());
    EXPECT_EQ(controller->appInfoPanel()->appInfo, app);
    // The sheet's "Report a Problem…" goes on to the problem report of the same record.
    controller->appInfoPanel()->reportButton()->click();
    EXPECT_FALSE(controller->appInfoPanel()->isVisible());
    EXPECT_TRUE(controller->appFeedbackPanel()->isVisible());
    EXPECT_EQ(controller->appFeedbackPanel()->appInfo, app);
    // Going on to the report has to end the info sheet completely, helper included, and not just
    // hide its panel.
    EXPECT_EQ(controller->appInfoPanelHelper(), nullptr);
}

TEST_F(InfoSheet, ProblemReportRefusalsAndTheDuplicateWarning)
{
    // Lives for the whole test, so the later counts build on one another: one address after the
    // duplicate warning, two after sending, and still two after cancelling.
    TestSupport::OpenedURLs browser;
    useEntries({{QStringLiteral("com.example.tool"), R"({"fr":1})"}, {QStringLiteral("com.example.transformed"), R"({"tb":"x"})"}});

    // An ignored update: refused from the menus, not when forced.
    auto ignored = installedApp(QStringLiteral("Ignored Tool"), QStringLiteral("com.example.tool"), UpdateInfoSourceSparkleFeed, 0);
    ignored->setIgnoreLine(QStringLiteral("com.example.tool|3.0"));
    // The record's ignore line joins the identifier and the newest version,
    // "com.example.tool|3.0". The provider returns the same line, which is what makes the record
    // count as ignored.
    AppInfoServices::setIgnoredUpdatesProvider([](const AppInfo &) { return QStringList{QStringLiteral("com.example.tool|3.0")}; });
    controller->appReportFeedback(ignored, false);
    ASSERT_EQ(interaction->messages().size(), 1);
    EXPECT_EQ(interaction->messages().first().identifier, QStringLiteral("FeedbackIgnoredUpdate"));
    EXPECT_TRUE(interaction->messages().first().text.contains(QStringLiteral("since you've ignored the newest version")));
    EXPECT_FALSE(controller->appFeedbackPanel()->isVisible());
    controller->appReportFeedback(ignored, true);
    EXPECT_TRUE(controller->appFeedbackPanel()->isVisible());
    controller->reportAppFeedbackFinished(nullptr);
    // The provider must be taken away again, because the records further down share this
    // identifier and newest version.
    AppInfoServices::setIgnoredUpdatesProvider({});

    // Changed since the scan: the bundle's build is no longer the scanned one.
    auto changed = installedApp(QStringLiteral("Changed Tool"), QStringLiteral("com.example.tool"), UpdateInfoSourceSparkleFeed);
    // The bundle on disk still says 1.0 (10) while the record now says 0.9 (9). The next call
    // passes true and is refused all the same: forcing skips the question of ignored updates, not
    // this one.
    changed->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("0.9"), QStringLiteral("9")));
    controller->appReportFeedback(changed, true);
    ASSERT_EQ(interaction->messages().size(), 2);
    EXPECT_EQ(interaction->messages().last().identifier, QStringLiteral("FeedbackAppChangedSinceScan"));
    EXPECT_TRUE(interaction->messages().last().text.contains(QStringLiteral("Please 're-scan' the app first")));
    EXPECT_FALSE(controller->appFeedbackPanel()->isVisible());
    // ... unless its entry transforms the build.
    auto transformed = installedApp(QStringLiteral("Transformed Tool"), QStringLiteral("com.example.transformed"), UpdateInfoSourceSparkleFeed);
    transformed->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("0.9"), QStringLiteral("9")));
    controller->appReportFeedback(transformed, false);
    // Still two messages: the record differs from its bundle just as before, but the "tb" of its
    // entry makes the difference an expected one.
    EXPECT_EQ(interaction->messages().size(), 2);
    EXPECT_TRUE(interaction->questions().isEmpty());
    EXPECT_TRUE(controller->appFeedbackPanel()->isVisible());
    controller->reportAppFeedbackFinished(nullptr);

    // Installed twice: the warning names both; once it is answered the FAQ entry
    // opens, then the panel.
    auto first = installedApp(QStringLiteral("Twice Tool"), QStringLiteral("com.example.tool"), UpdateInfoSourceSparkleFeed);
    auto second = installedApp(QStringLiteral("Twice Tool Copy"), QStringLiteral("com.example.tool"), UpdateInfoSourceSparkleFeed);
    // The provider holds both records by value, so they stay in memory until it is cleared near
    // the end of the test.
    AppInfoServices::setAllAppInfosProvider([first, second] { return QList<std::shared_ptr<AppInfo>>{first, second}; });
    // Holding the answer keeps the question open, so the test can see that neither the FAQ page
    // nor the panel comes before the user has answered.
    interaction->holdAnswers(QStringLiteral("FeedbackDuplicateInstallations"));
    controller->appReportFeedback(first, false);
    ASSERT_EQ(interaction->questions().size(), 1);
    const marlo::UserQuestion warning = interaction->questions().first();
    EXPECT_EQ(warning.title, QStringLiteral("App Installed Multiple Times"));
    EXPECT_TRUE(warning.text.contains(first->path() + QStringLiteral(" (Version: '")));
    EXPECT_TRUE(warning.text.contains(second->path() + QStringLiteral(" (Version: '")));
    EXPECT_TRUE(browser.urls().isEmpty());
    EXPECT_FALSE(controller->appFeedbackPanel()->isVisible());
    // Gives the held answer and lets the report go on. The checks that follow describe what may
    // happen only from here.
    ASSERT_TRUE(interaction->reply(1000));
    ASSERT_EQ(browser.urls().size(), 1);
    EXPECT_TRUE(browser.urls().first().endsWith(QStringLiteral("/velkora/faq.html#DOUBLE1")));
    EXPECT_TRUE(controller->appFeedbackPanel()->isVisible());

    // Send: the mail program gets the report of the record; Cancel sends nothing.
    controller->appFeedbackPanel()->choice(400)->click();
    EXPECT_TRUE(controller->appFeedbackPanel()->sendButton()->isEnabled());
    controller->appFeedbackPanel()->sendButton()->click();
    EXPECT_FALSE(controller->appFeedbackPanel()->isVisible());
    ASSERT_EQ(browser.urls().size(), 2);
    // The report travels in the query of the address given to the mail program. It is parsed and
    // fully decoded, so the brackets and spaces of the subject can be compared as plain text; the
    // comparison covers its end, which names the application and the finding.
    const QUrlQuery query(QUrl::fromEncoded(browser.urls().last().toLatin1()));
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded).endsWith(QStringLiteral("[Twice Tool.app] DUPLICATE-INSTALLATIONS")));
    // Without this the next report could find the two installations again. The transformed record
    // is used because it is known from above to open the panel without a message or question.
    AppInfoServices::setAllAppInfosProvider({});
    controller->appReportFeedback(transformed, false);
    controller->appFeedbackPanel()->choice(400)->click();
    controller->appFeedbackPanel()->cancelButton()->click();
    EXPECT_EQ(browser.urls().size(), 2);
}

namespace {

// What a screen reader reads of a view (its name, and its value when it has one).
QString readOf(QWidget *view)
{
    // No accessible interface gives an empty string, which then fails the comparison in the test
    // instead of crashing it.
    QAccessibleInterface *element = QAccessible::queryAccessibleInterface(view);
    if (!element) return QString();
    const QString value = element->text(QAccessible::Value);
    // Name and value are joined by one space, as in "Location: /path". Without a value the name
    // stands alone, with no space after it, so a title can be compared exactly.
    return element->text(QAccessible::Name) + (value.isEmpty() ? QString() : QStringLiteral(" ") + value);
}

// The lines read right after each line that is exactly `caption`.
QStringList readAfter(const QStringList &lines, const QString &caption)
{
    QStringList after;
    // The bound i + 1 leaves out the last line, which has nothing after it, and also covers an
    // empty list. A caption that occurs twice gives two results, in reading order.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (lines.at(i) == caption) after << lines.at(i + 1);
    return after;
}

} // namespace

// The group of a record whose facts come from the team and the database: its
// title, its source button and its source label keep their "&", on screen and
// for a screen reader, and the label is shown whole.
TEST_F(InfoSheet, TextsWithAnAmpersandShowAsWritten)
{
    // Qt takes a single "&" in a button's text or a group's title as the mark of a keyboard
    // shortcut and does not show it. A text meant to contain one has to be escaped, and the escape
    // must not turn up in what a screen reader gets.
    useEntries({{QStringLiteral("com.example.caskdb"), R"({"cn":"tooldb","nv":1,"fr":1})"}});
    serve(QStringLiteral("/backend/files/casks_manual/tooldb.rb"), R"({"vers":"3.0","link":"https://downloads.example/ToolDB-3.0.zip"})");
    auto app = installedApp(QStringLiteral("Brightwell"), QStringLiteral("com.example.caskdb"), UpdateInfoSourceCaskDB);
    auto db = std::make_shared<UpdateInfoDB>();
    db->setShortVersionString(QStringLiteral("3.0"));
    db->setBundleVersion(QStringLiteral("30"));
    db->setDuplicateCount(qint64(7));
    app->setUpdateInfoDB(db);

    AppInfoPanel *panel = openSheet(app);
    QWidget *tab = firstTab(panel);
    auto *group = qobject_cast<QGroupBox *>(AppInfoPanelHelper::sourceGroup(tab, UpdateInfoSourceCaskDB));
    ASSERT_NE(group, nullptr);
    // The download address is served by the local server, so it arrives last. Waiting for it means
    // that the texts and widths below are taken from a group that is completely filled.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return fieldText(tab, 504) == QStringLiteral("https://downloads.example/ToolDB-3.0.zip"); }, 10000));

    struct Case {
        const char *what;
        QWidget *view;
        QString read;
    };
    const Case cases[] = {
        {"group title", group, QStringLiteral("Velkora Team & Database")},
        {"source button", marlo::assertedViewWithTag(tab, 510), QStringLiteral("Velkora Team & DB")},
        {"tier badge", marlo::assertedViewWithTag(tab, 511), QStringLiteral("Bronze")},
        {"source label", marlo::assertedViewWithTag(tab, 515), QStringLiteral("(Velkora Team & Database)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.view, nullptr);
        EXPECT_EQ(readOf(c.view), c.read);
    }
    // The label is not cut: it has the width its text needs, inside the group.
    auto *label = qobject_cast<QLabel *>(marlo::assertedViewWithTag(tab, 515));
    ASSERT_NE(label, nullptr);
    // The first check compares the label's inner width with the width its font needs for the text.
    // The second maps the label's right edge into the group's coordinates, so that a label wide
    // enough but cut off by its group fails too.
    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()));
    EXPECT_LE(label->mapTo(group, QPoint(label->width(), 0)).x(), group->width());
    const QImage picture = TestSupport::saveScreenshot(panel, QStringLiteral("info_sheet_cask_and_database"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
}

// A screen reader going through the sheet reads each caption, then the value
// beside it: "Version:" is followed by the version, a field by its text.
TEST_F(InfoSheet, AScreenReaderReadsEachValueAfterItsCaption)
{
    useEntries({{QStringLiteral("com.example.spoken"), R"({"fr":1})"}});
    auto app = installedApp(QStringLiteral("Spoken Tool"), QStringLiteral("com.example.spoken"), UpdateInfoSourceDB);
    auto db = std::make_shared<UpdateInfoDB>();
    db->setShortVersionString(QStringLiteral("3.0"));
    db->setBundleVersion(QStringLiteral("30"));
    db->setDuplicateCount(qint64(42));
    app->setUpdateInfoDB(db);

    AppInfoPanel *panel = openSheet(app);
    // The lines come in the order in which they would be read, so "the line after the caption" is
    // what a listener hears next. The test thus covers the order of the widgets and not just their
    // texts.
    const QStringList lines = TestSupport::readAloud(panel);
    struct Case {
        QString caption;
        QStringList values;   // one per caption shown, in reading order
    };
    // Captions such as "Version:" occur more than once: first for the installed application, 1.0,
    // and then for the update, 3.0. The expected values are listed in that order.
    const Case cases[] = {
        {QStringLiteral("Name:"), {QStringLiteral("Spoken Tool.app"), QStringLiteral("N/A")}},
        {QStringLiteral("Version:"), {QStringLiteral("1.0"), QStringLiteral("3.0")}},
        {QStringLiteral("Build:"), {QStringLiteral("10"), QStringLiteral("30")}},
        {QStringLiteral("Copyright:"), {QStringLiteral("\u00a9 2026 Example & Sons"), QStringLiteral("")}},
        {QStringLiteral("Users:"), {QStringLiteral("42 Velkora users use this version")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        const QStringList values = readAfter(lines, c.caption);
        QStringList expected = c.values;
        expected.removeAll(QString());   // an empty value reads nothing: the next caption follows
        // Just as many lines are compared as there are expected values. What follows a caption
        // with an empty value is the next caption, and it is left out of the comparison this way.
        EXPECT_EQ(values.mid(0, expected.size()), expected) << lines.join(QStringLiteral(" | ")).toStdString();
    }
    // A field reads its caption as its name and its text as its value.
    const QString location = app->path();
    EXPECT_TRUE(lines.contains(QStringLiteral("Location: ") + location)) << lines.join(QStringLiteral(" | ")).toStdString();
}

// A location too long for its field shows cut in the middle, with its beginning
// and the bundle's name in view; the tooltip holds it whole above the bundle
// identifier, and a screen reader reads it whole.
TEST_F(InfoSheet, ALongLocationShowsCutInTheMiddleAndWholeInItsTooltip)
{
    useEntries({{QStringLiteral("com.example.long"), R"({"fr":1})"}});
    auto app = installedApp(QStringLiteral("An Application With A Name Far Too Long For The Location Field Of The Sheet"),
                            QStringLiteral("com.example.long"), UpdateInfoSourceNoInfo);
    AppInfoPanel *panel = openSheet(app);
    // The first tab has to be the current one, since the shortened text read further down is that
    // of the field laid out and visible there.
    EXPECT_EQ(panel->tabView()->currentIndex(), 0);
    for (int tabIndex : {0, 1}) {
        SCOPED_TRACE(tabIndex);
        auto *location = qobject_cast<QZTooltipTextField *>(marlo::assertedViewWithTag(panel->tabView()->widget(tabIndex), 8));
        ASSERT_NE(location, nullptr);
        // The field keeps the complete path as its text; shortening affects the display alone.
        // Code that reads the field therefore still gets a usable path.
        EXPECT_EQ(location->text(), app->path());
        EXPECT_EQ(location->toolTip(), app->path() + QStringLiteral("\ncom.example.long"));
        EXPECT_EQ(location->accessibleDescription(), app->path());
    }
    auto *location = qobject_cast<QZTooltipTextField *>(marlo::assertedViewWithTag(firstTab(panel), 8));
    // What the field displays depends on its width, so the exact cut is not compared. The checks
    // ask for the ellipsis character, the first four characters of the path, and the end of the
    // bundle's name.
    const QString shown = location->displayedText();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(app->path().left(4))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Sheet.app"))) << shown.toStdString();
    const QStringList lines = TestSupport::readAloud(panel);
    EXPECT_TRUE(lines.contains(QStringLiteral("Location: ") + app->path())) << lines.join(QStringLiteral(" | ")).toStdString();
    const QImage picture = TestSupport::saveScreenshot(panel, QStringLiteral("info_sheet_long_location"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
}

// "Manage…" beside the ignored updates closes the sheet and opens the settings
// on their ignore lists.
TEST_F(InfoSheet, ManageClosesTheSheetAndOpensTheIgnoreSettings)
{
    useEntries({{QStringLiteral("com.example.tool"), R"({"fr":1})"}});
    auto app = installedApp(QStringLiteral("Managed Tool"), QStringLiteral("com.example.tool"), UpdateInfoSourceNoInfo, 0);
    int settingsOpened = 0;
    // Set before the sheet opens, so that the button finds it. Counting the calls shows that one
    // click opens the settings once.
    controller->openSettingsWithIgnoreTab = [&] { ++settingsOpened; };
    AppInfoPanel *panel = openSheet(app);
    EXPECT_EQ(panel->tabView()->currentIndex(), 1);   // no update: the second tab
    auto *manage = panel->findChild<QPushButton *>(QStringLiteral("manageButton"));
    ASSERT_NE(manage, nullptr);
    // The button lies on the second tab, which is current because the record has no update. A
    // click sent to a hidden button would prove nothing, so its visibility is asserted first.
    ASSERT_TRUE(manage->isVisible());
    QTest::mouseClick(manage, Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(controller->appInfoPanelHelper(), nullptr);
    EXPECT_EQ(settingsOpened, 1);
    // The callback refers to a local variable, and the controller is used again in TearDown after
    // that variable is gone, so the callback is cleared here.
    controller->openSettingsWithIgnoreTab = {};
}

// Release notes on the vendor's site, beside the information overlay: the page
// is drawn in the window's font (not the web engine's serif default), and the
// overlay is only as tall as its text, so no blank band lies above the notes.
TEST_F(InfoSheet, VendorReleaseNotesShowInTheWindowsFontRightBelowTheOverlay)
{
    // Not free: the update to 3.0 may be a paid one, which the overlay explains.
    useEntries({{QStringLiteral("com.example.vendornotes"), R"({"fe":"%B/feed.xml"})"}});
    // The page has no style of its own, so the font it shows in is the one the view supplies. A
    // style in the page would decide the outcome of the comparison below.
    serve(QStringLiteral("/vendor/notes.html"),
          "<html><head><title>Vendor notes</title></head><body><h2>Version 3.0</h2><p id='notes'>Plain vendor notes, "
          "written without any style of their own.</p></body></html>",
          "text/html; charset=utf-8");
    auto app = installedApp(QStringLiteral("Vendor Tool"), QStringLiteral("com.example.vendornotes"), UpdateInfoSourceSparkleFeed);
    auto sparkle = std::make_shared<UpdateInfoSparkle>();
    sparkle->setShortVersionString(QStringLiteral("3.0"));
    sparkle->setBundleVersion(QStringLiteral("30"));
    sparkle->setReleaseNotesLink(server.baseURLText() + QStringLiteral("/vendor/notes.html"));
    app->setUpdateInfoSparkle(sparkle);

    AppInfoPanel *panel = openSheet(app);
    auto *view = ReleasenotesWebView::from(panel->releaseNotesView());
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(waitForShownText(view, QStringLiteral("Plain vendor notes")).isEmpty());

    // The notes' text measures the same as in the window's font family.
    const QString family = QFontInfo(panel->font()).family();
    // Adds a span with the notes' text to the page, measures it in the inherited font, sets the
    // window's family on it and measures again; equal widths mean that the family was in effect
    // already. A span is used because a paragraph's box is as wide as its container whatever the
    // font. It is removed afterwards, so the picture below does not show it.
    const QString measure = QStringLiteral(
        "(function(){var p=document.getElementById('notes');var a=document.createElement('span');a.textContent=p.textContent;"
        "document.body.appendChild(a);var plain=a.getBoundingClientRect().width;a.style.fontFamily=%1;"
        "var window=a.getBoundingClientRect().width;a.remove();return plain===window;})()")
                                .arg(QStringLiteral("'\"") + family + QStringLiteral("\"'"));
    EXPECT_TRUE(evaluate(view->page(), measure).toBool()) << family.toStdString();

    // The major update's explanation stands in the overlay above the notes,
    // which begin right below its text.
    QTextBrowser *overlay = panel->informationOverlay();
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_TRUE(overlay->toPlainText().contains(QStringLiteral("major new app version")));
    // Less than a line of its text lies below its last line.
    QTextCursor end(overlay->document());
    // The cursor goes to the end and then back over trailing spaces and empty lines, so that it
    // stands on the last line with visible text. Empty lines at the end would otherwise count as
    // text and hide a blank band.
    end.movePosition(QTextCursor::End);
    while (end.position() > 0 && overlay->document()->characterAt(end.position() - 1).isSpace()) end.movePosition(QTextCursor::PreviousCharacter);
    // cursorRect is in the coordinates of the viewport, which lies inside the overlay's frame.
    // Mapping it to the overlay makes it comparable with the overlay's height.
    const int textBottom = overlay->viewport()->mapTo(overlay, overlay->cursorRect(end).bottomLeft()).y();
    EXPECT_LT(overlay->height() - textBottom, overlay->cursorRect(end).height()) << overlay->height() << " for a text ending at " << textBottom;
    EXPECT_GE(overlay->height(), textBottom) << "the overlay's text is cut";
    const QImage picture = TestSupport::saveScreenshot(panel, QStringLiteral("info_sheet_vendor_notes"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
}
