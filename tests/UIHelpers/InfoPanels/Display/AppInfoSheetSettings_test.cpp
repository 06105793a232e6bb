// The information sheet's second tab on the virtual display, against the product
// server's double: the application's switches, release branch, ignored updates,
// Finder tags and comment (extended attributes of a fixture bundle), the product
// website's facts, the ratings and reviews with the review form, answers of the
// wrong shape, pictures of the tab, and the answers of the sheet's background
// fetches that come after it opened for another application.
#include "DataModel/UserConfigurableBranchTracking.h"
#include "Inventory/FinderTags.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZURLButton.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SystemFacts.h"
#include "UIHelpers/InfoPanels/AppInfoPanel.h"
#include "UIHelpers/InfoPanels/AppInfoPanelHelper.h"
#include "UIHelpers/InfoPanels/AppInfoSettingsTables.h"
#include "UIHelpers/InfoPanels/AppInfoSheetController.h"
#include "UIHelpers/InfoPanels/TagTokenField.h"
#include "tests/UIHelpers/InfoPanels/InfoPanelTesting.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProductServer.h"
#include "tests/support/ScriptedUserInteraction.h"
#include "tests/support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFocusEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextList>
#include <QThread>
#include <QToolButton>

#include <condition_variable>
#include <mutex>

using namespace InfoPanelTesting;
using TestSupport::StandInServer;

namespace {

const QString kBid = QStringLiteral("com.example.notes");
// There is no leading slash because the path is used as a file below the fixtures folder; with a
// slash in front it is also the path of the request. The two review paths below are request paths
// only and carry their slash.
const QString kPagePath = QStringLiteral("site/app_updates/appinfo/com.example.notes/index.html");
const QString kReviewsPath = QStringLiteral("/reviews/data/star-rating.json");
const QString kPostPath = QStringLiteral("/reviews/data/star-rating/save.json");

// An application page of the product website in the layout its reader walks.
QByteArray appPage(const QByteArray &category = "Productivity")
{
    QByteArray rows;
    // The facts are found by their row, not by their label, which is the same in every row. The
    // tests expect category, price, rating and developer from rows 1, 2, 3 and 8, with the
    // homepage in row 9, so "r3" to "r6" only hold the places between them. The bare ampersand in
    // the developer's name has to come through as one character.
    const QByteArray facts[] = {category, "Free", "92%", "r3", "r4", "r5", "r6", "Example & Sons", "https://notes.example/"};
    for (const QByteArray &fact : facts) rows += "<tr><td>label</td><td>" + fact + "</td></tr>";
    // The nesting, the small spans and the four numbered paragraphs are part of the layout, so
    // removing one would move what follows. The description sits in the div after the paragraphs
    // and the short description in the h3 after the content. The script inside the description is
    // there so that a test can check it is left out.
    return "<!DOCTYPE html><html><head><title>Notes</title></head><body><div class=\"header\">Menu</div>"
           "<div class=\"a\"><div class=\"b\"><div class=\"c\"><span>x</span><div class=\"d\"><span>x</span>"
           "<div class=\"e\"><div class=\"f\"><div class=\"content\"><table>"
           + rows
           + "</table><p>1</p><p>2</p><p>3</p><p>4</p><div>Write notes &amp; <b>lists</b>.<br/>Sync them everywhere."
             "<ul><li>Tags</li><li>Folders</li></ul><script>document.title='x'</script></div></div>"
             "</div></div></div></div></div></div><h3>Notes for everyone</h3></body></html>";
}

QByteArray reviewsAnswer()
{
    // Ratings of 5 and 3 give the average "4.0" that the tests expect. One date has a time and the
    // other has none, and both are accepted forms.
    return R"({"data": [{"title": "Great & simple", "rating": 5, "created_date": "2026-11-30 10:00:00", "description": "Does what it says."},
                        {"title": "Good", "rating": 3, "created_date": "2026-10-02", "description": "Sync could be faster."}]})";
}

QString labelText(QWidget *tab, int tag)
{
    // Some tagged fields are line edits and others are labels, so both are tried. A widget of
    // another class gives an empty string, which lets a polling condition go on waiting instead of
    // crashing.
    QWidget *field = marlo::assertedViewWithTag(tab, tag);
    if (auto *line = qobject_cast<QLineEdit *>(field)) return line->text();
    auto *label = qobject_cast<QLabel *>(field);
    return label ? label->text() : QString();
}

// Holds the configuration lookups that background threads make while it
// catches, until it opens: the background work of one opening waits there.
class LookupGate {
public:
    // Opening here lets waiting threads go even when a failed ASSERT leaves the test early;
    // otherwise they would stay blocked in pass() with nobody left to wake them.
    ~LookupGate() { open(); }
    // For EntriesScope.
    std::function<void()> hook() const
    {
        // The hook holds the shared state, not the gate itself. The fixture keeps the hook's scope
        // until TearDown, after a gate local to the test body is gone, and a thread may still be
        // inside pass() then.
        return [state = d] { state->pass(); };
    }
    // Switching this off lets later lookups through but does not release those already waiting;
    // only open() does that. A test can so hold back one opening's work while the next one runs
    // freely.
    void setCatching(bool on)
    {
        std::lock_guard lock(d->mutex);
        d->catching = on;
    }
    // Counts the lookups that were ever caught. The number does not fall when the gate opens, so a
    // test can wait for it to reach a value.
    int held() const
    {
        std::lock_guard lock(d->mutex);
        return d->held;
    }
    // Opening is final, since nothing sets the flag back. It is set under the mutex so that a
    // thread between testing it and falling asleep cannot miss the wake-up, and the lock is given
    // back before the threads are woken.
    void open()
    {
        {
            std::lock_guard lock(d->mutex);
            d->opened = true;
        }
        d->wake.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool catching = false;
        bool opened = false;
        int held = 0;
        void pass()
        {
            // The main thread must pass at once: it runs the event loop and is the one that calls
            // open(), so holding it here would block the test for good.
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) return;
            std::unique_lock lock(mutex);
            if (!catching) return;
            ++held;
            // The condition is tested before sleeping and after each wake-up, so a thread that is
            // caught after the gate opened goes straight through, and a spurious wake-up does not
            // release it early.
            wake.wait(lock, [this] { return opened; });
        }
    };
    std::shared_ptr<State> d = std::make_shared<State>();
};

class InfoSheetAppTab : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets need a QApplication, and a plain QCoreApplication makes the cast null. The test
        // body is then skipped, but TearDown still runs, with the members below unset.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        Platform::SystemFacts::setUsersFolder(QFileInfo(TestSupport::homeDir()).absolutePath() + QLatin1Char('/'));
        marlo::setupStartupGlobals();
        // The server has to be running before the services scope is built on it. ASSERT ends SetUp
        // on failure, and the test body is then not run.
        ASSERT_TRUE(product.start());
        services = std::make_unique<ServicesScope>(product.server());
        interaction = std::make_shared<ScriptedUserInteraction>();
        marlo::setUserInteraction(interaction);
        window = std::make_unique<QWidget>();
        window->resize(1000, 760);
        window->show();
        controller = AppInfoSheetController::forWindow(window.get());
    }
    void TearDown() override
    {
        // The controller is null when SetUp was skipped or stopped early. Sheets are closed first,
        // while the entries and services they were opened with are still in place, and the scopes
        // end afterwards.
        if (controller) controller->closeSheets();
        entries.reset();
        services.reset();
        // Stored defaults outlive the fixture object, so they are removed by hand; otherwise the
        // ignored updates of one test would show up in the next one's sheet.
        marlo::removeDefault(QStringLiteral("IgnoreUpdates"));
        marlo::setUserInteraction(nullptr);
        marlo::removeDefault(QStringLiteral("InfoWindowOpenCount"));
    }

    void fixture(const QString &relative, const QByteArray &bytes)
    {
        const QString full = fixtures + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(full).absolutePath());
        // ASSERT only leaves this helper, not the calling test: the failure is recorded and the
        // test goes on without the file.
        ASSERT_TRUE(TestSupport::writeFile(full, bytes));
    }

    // Writes a real bundle to disk and returns a record that describes it: version 1.0 (10), no
    // update, no information source. Tests change the record afterwards where they need more. The
    // path depends on the name alone, so repeated calls for "Notes" write to the same bundle, and
    // whatever is stored by path carries over unless a test clears it.
    std::shared_ptr<AppInfo> installedApp(const QString &name = QStringLiteral("Notes"), const QString &bid = kBid)
    {
        const QString path = TestSupport::rootDir() + QStringLiteral("/Applications/") + name + QStringLiteral(".app");
        BundleFixtures::BundleSpec spec;
        spec.path = path;
        spec.info = {{QStringLiteral("CFBundleIdentifier"), bid},
                     {QStringLiteral("CFBundleName"), name},
                     {QStringLiteral("CFBundleExecutable"), name},
                     {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")},
                     {QStringLiteral("CFBundleVersion"), QStringLiteral("10")},
                     {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")}};
        spec.executable = BundleFixtures::thinX86_64();
        // EXPECT is used because ASSERT returns without a value and so does not compile in a
        // function that returns something. openSheet() below does the same for the same reason.
        EXPECT_TRUE(BundleFixtures::writeBundle(spec));
        auto app = std::make_shared<AppInfo>();
        app->setBundleIdentifier(bid);
        app->setFilesystemName(name + QStringLiteral(".app"));
        app->setURL(QUrl::fromLocalFile(path));
        app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("1.0"), QStringLiteral("10")));
        app->setHasUpdate(NoUpdateOrIgnored);
        app->setSupportedForUpdating(true);
        app->setUpdateInfoSource(UpdateInfoSourceNoInfo);
        return app;
    }

    // Opens the sheet and runs the event loop until it is visible. Background answers may still be
    // outstanding on return, so tests poll for the fields those fill. The panel belongs to the
    // controller and comes back as the same object on the next opening, so widgets have to be
    // looked up or read again for the new application.
    AppInfoPanel *openSheet(const std::shared_ptr<AppInfo> &app)
    {
        controller->appOpenInfoSheet(app);
        AppInfoPanel *panel = controller->appInfoPanel();
        EXPECT_TRUE(TestSupport::runEventLoopUntil([panel] { return panel->isVisible(); }));
        return panel;
    }
    static QWidget *appTab(AppInfoPanel *panel) { return panel->tabView()->widget(1); }
    static QWidget *view(AppInfoPanel *panel, int tag) { return marlo::assertedViewWithTag(appTab(panel), tag); }
    // Whether the review area shows the table (t), the notice (n) or the form (f).
    static QString reviewArea(AppInfoPanel *panel)
    {
        // isHidden() tells whether a widget itself was hidden, whatever its ancestors do, so the
        // answer holds even while the sheet's first tab is in front. The table is judged by its
        // grandparent and the form by the parent of the user name field, as those containers are
        // what is switched. An empty result means nothing is shown yet, and more than one letter
        // means areas overlap.
        QString shown;
        QWidget *table = view(panel, 21);
        if (!table->parentWidget()->parentWidget()->isHidden()) shown += QLatin1Char('t');
        if (!view(panel, 35)->isHidden()) shown += QLatin1Char('n');
        if (!view(panel, 27)->parentWidget()->isHidden()) shown += QLatin1Char('f');
        return shown;
    }
    void closeSheet()
    {
        // Closing ends only when the controller has let go of the opening's helper. Waiting for
        // that keeps the next openSheet() from meeting a sheet that is still closing.
        controller->infoSelectionClosePressed(nullptr);
        TestSupport::runEventLoopUntil([this] { return controller->appInfoPanelHelper() == nullptr; });
    }

    // Members are initialised in the order of their declaration, so the folder must stand before
    // the server that is built with it.
    QString fixtures = TestSupport::makeTempDir(QStringLiteral("product"));
    TestSupport::ProductServer product{fixtures};
    std::unique_ptr<ServicesScope> services;
    std::unique_ptr<EntriesScope> entries;
    std::shared_ptr<ScriptedUserInteraction> interaction;
    std::unique_ptr<QWidget> window;   // made once the test knows it has widgets
    // Not owned here: the fixture gets it from forWindow() and never deletes it.
    AppInfoSheetController *controller = nullptr;
};

} // namespace

TEST_F(InfoSheetAppTab, SwitchesFollowTheRecordAndAreStored)
{
    entries = std::make_unique<EntriesScope>(QList<QPair<QString, QByteArray>>{{kBid, R"({"fr":1})"}});
    struct Case {
        const char *name;
        bool supported;
        bool quickStored;
        bool quickEnabled, quickOn;
    };
    // The second column is what the record holds, the last two what the box must show. In the last
    // row the stored "on" must be overruled: the box is both disabled and unchecked.
    const Case cases[] = {
        {"supported, stored on", true, true, true, true},
        {"supported, stored off", true, false, true, false},
        {"not supported: off whatever is stored", false, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case keeps a switch flipped by the click below from reaching the
        // next one.
        auto app = installedApp();
        app->setSupportedForUpdating(c.supported);
        app->setQuickUpdateEnabled(c.quickStored);
        AppInfoPanel *panel = openSheet(app);
        auto *quick = qobject_cast<QCheckBox *>(view(panel, 10));
        auto *automatic = qobject_cast<QCheckBox *>(view(panel, 10001));
        ASSERT_TRUE(quick && automatic);
        EXPECT_EQ(quick->isEnabled(), c.quickEnabled);
        EXPECT_EQ(quick->isChecked(), c.quickOn);
        // Automatic updating follows the record's eligibility alone (no source: not eligible).
        EXPECT_EQ(automatic->isEnabled(), app->isEligibleForAutoUpdate());
        EXPECT_FALSE(automatic->isChecked());
        // A click must reach the record at once, without closing the sheet: stored on becomes off,
        // and the reverse. A disabled box ignores clicks, so the unsupported case has nothing to
        // flip.
        if (c.supported) {
            quick->click();
            EXPECT_EQ(app->quickUpdateEnabled(), !c.quickStored);
        }
        closeSheet();
    }
}

TEST_F(InfoSheetAppTab, ReleaseBranchChoiceIsStoredAndAsksForARescan)
{
    auto app = installedApp();
    int rescans = 0;
    // The callback holds a reference to the local counter, so the observer is removed again at the
    // end of the test.
    const auto token = Platform::NotificationCenter::defaultCenter()->addObserver(
        QStringLiteral("AppRescanNotification"), nullptr, [&rescans](const Platform::Notification &) { ++rescans; });

    // Without alternatives: one disabled item, the main branch.
    entries = std::make_unique<EntriesScope>(QList<QPair<QString, QByteArray>>{{kBid, R"({"fr":1})"}});
    AppInfoPanel *panel = openSheet(app);
    auto *branches = qobject_cast<QComboBox *>(view(panel, 10002));
    ASSERT_NE(branches, nullptr);
    EXPECT_FALSE(branches->isEnabled());
    ASSERT_EQ(branches->count(), 1);
    EXPECT_EQ(branches->itemText(0), QStringLiteral("Latest Version"));
    closeSheet();

    // With alternatives: named main branch, the entry's branches, the stored choice selected.
    entries.reset();
    // The previous scope is ended beforehand because assignment alone would build the new scope
    // first and destroy the old one after it. Each alternative is written as name, semicolon,
    // bundle identifier.
    entries = std::make_unique<EntriesScope>(
        QList<QPair<QString, QByteArray>>{{kBid, R"({"fr":1,"mn":"Stable","ab":["Beta;com.example.notes.beta","Nightly;com.example.notes.nightly"]})"}});
    // Stored before the sheet opens, under the application's path, so the menu has to find it
    // while it is filled: main branch at 0, Beta at 1, Nightly at 2.
    UserConfigurableBranchTracking::setUserSelectedBranchBIDForAppAtPath(QStringLiteral("com.example.notes.nightly"), app->path());
    panel = openSheet(app);
    branches = qobject_cast<QComboBox *>(view(panel, 10002));
    EXPECT_TRUE(branches->isEnabled());
    EXPECT_EQ(branches->count(), 3);
    EXPECT_EQ(branches->itemText(0), QStringLiteral("Stable"));
    EXPECT_EQ(branches->currentIndex(), 2);
    // Choosing the main branch forgets the choice and asks for a rescan.
    branches->setCurrentIndex(0);
    // QComboBox sends activated() only for a user's choice, not for setCurrentIndex(), so the test
    // sends it itself.
    emit branches->activated(0);
    EXPECT_TRUE(UserConfigurableBranchTracking::userSelectedBranchBIDForAppAtPath(app->path(), kBid, false).isEmpty());
    EXPECT_EQ(rescans, 1);
    // The box still stands at 0 here, so the stored branch must come from the index the signal
    // carries. Beta is stored and the second rescan asked for.
    emit branches->activated(1);
    EXPECT_EQ(UserConfigurableBranchTracking::userSelectedBranchBIDForAppAtPath(app->path(), kBid, false),
              QStringLiteral("com.example.notes.beta"));
    EXPECT_EQ(rescans, 2);
    closeSheet();
    // An empty identifier clears the choice, which would otherwise stay stored for a path that
    // other tests use as well.
    UserConfigurableBranchTracking::setUserSelectedBranchBIDForAppAtPath(QString(), app->path());
    Platform::NotificationCenter::defaultCenter()->removeObserver(token);
}

TEST_F(InfoSheetAppTab, IgnoredUpdatesTagsAndCommentOfTheBundle)
{
    entries = std::make_unique<EntriesScope>(QList<QPair<QString, QByteArray>>{{kBid, R"({"fr":1})"}});
    auto app = installedApp();
    // Gives the sheet's services the installed records to work with. The function keeps the record
    // alive until the empty provider at the end replaces it.
    AppInfoServices::setAllAppInfosProvider([app] { return QList<std::shared_ptr<AppInfo>>{app}; });
    // One ignore in use (a newer version), one defunct (older than installed), one of another application.
    marlo::setDefaultObject(QStringLiteral("IgnoreUpdates"),
                            QVariantList{kBid + QStringLiteral("|2.0|20"), kBid + QStringLiteral("|0.5|5"), QStringLiteral("com.other|9|9")});
    setTags(app->URL(), {{QStringLiteral("Red"), TagColor(6)}, {QStringLiteral("Plain"), TagColor()}});
    setFinderComments(app->URL(), QStringLiteral("Bought in 2025"));

    AppInfoPanel *panel = openSheet(app);
    // The first number matches the two rows of the table, the defunct one among them. The line of
    // com.other is neither counted nor listed.
    EXPECT_EQ(labelText(appTab(panel), 11), QStringLiteral("2 Ignored Updates [+ 1 Defunct Ignores]"));
    auto *ignored = qobject_cast<QTableView *>(view(panel, 12));
    ASSERT_NE(ignored, nullptr);
    auto *rows = qobject_cast<AppInfoTableHelper *>(ignored->model());
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->rowCount(), 2);
    // The rows follow the sorted ignore lines, so 0.5 comes before 2.0 although the stored list
    // has them the other way round.
    EXPECT_EQ(rows->data(rows->index(0, 0)).toString(), QStringLiteral("0.5 (5)"));
    EXPECT_TRUE(rows->isDefunct(0));
    EXPECT_FALSE(rows->isDefunct(1));
    // The row is drawn by a label placed over the cell, which does not take the model's colour by
    // itself. The first comparison checks that the colour was handed on, the second that it really
    // differs from ordinary text.
    auto *defunctRow = qobject_cast<QLabel *>(ignored->indexWidget(rows->index(0, 0)));
    ASSERT_NE(defunctRow, nullptr);
    EXPECT_EQ(defunctRow->palette().color(QPalette::WindowText), rows->data(rows->index(0, 0), Qt::ForegroundRole).value<QColor>());
    EXPECT_NE(defunctRow->palette().color(QPalette::WindowText), QPalette().color(QPalette::WindowText));

    // The tags as tokens; added tokens are one tag each, a known colour kept.
    auto *field = qobject_cast<TagTokenField *>(view(panel, 13));
    ASSERT_NE(field, nullptr);
    // The tokens come in the order of their names, not in the order in which the tags were set.
    EXPECT_EQ(field->tokens(), (QStringList{QStringLiteral("Plain"), QStringLiteral("Red")}));
    EXPECT_TRUE(field->addToken(QStringLiteral("Work, Home")));
    EXPECT_TRUE(field->addToken(QStringLiteral("Line\nBreak")));
    // Read back from the bundle, not from the field, to show that each added token was written at
    // once. The comma stays inside one tag, and the line break has become a space.
    TagDictionary stored = tags(app->URL());
    EXPECT_EQ(stored.keys(), (QStringList{QStringLiteral("Line Break"), QStringLiteral("Plain"), QStringLiteral("Red"),
                                          QStringLiteral("Work, Home")}));
    EXPECT_EQ(stored.value(QStringLiteral("Red")).colorIndex(), 6);
    // A new name with no known colour is stored without one, while rewriting the set of tags has
    // left Red its colour.
    EXPECT_EQ(stored.value(QStringLiteral("Work, Home")).colorIndex(), TagColor::kNotFound);
    // Typed with Return in the entry field; removed with its button.
    field->entryField()->setText(QStringLiteral("Typed"));
    emit field->entryField()->returnPressed();
    EXPECT_TRUE(tags(app->URL()).contains(QStringLiteral("Typed")));
    field->tokenButton(QStringLiteral("Plain"))->click();
    EXPECT_FALSE(tags(app->URL()).contains(QStringLiteral("Plain")));
    // Two tags at the start, two added, one typed and one removed leave four.
    EXPECT_EQ(tags(app->URL()).size(), 4);

    // The comment is shown, and written when the view loses the focus.
    auto *comment = panel->findChild<QTextEdit *>(QStringLiteral("finderCommentsTextView"));
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->toPlainText(), QStringLiteral("Bought in 2025"));
    comment->setPlainText(QStringLiteral("Bought in 2025 & renewed <yearly>"));
    // The event is sent straight to the view, so the test does not depend on the window being
    // active or on who has the real focus. The result is polled because the write need not be
    // finished when the event returns.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(comment, &focusOut);
    EXPECT_TRUE(TestSupport::runEventLoopUntil(
        [&] { return finderComments(app->URL()) == QStringLiteral("Bought in 2025 & renewed <yearly>"); }));
    closeSheet();
    AppInfoServices::setAllAppInfosProvider({});
}

TEST_F(InfoSheetAppTab, WebsiteFactsAndReviewsFromTheProductServer)
{
    // The entry's own homepage has the path "/start" while the website's page names only the host,
    // so the button's target below shows which of the two was used.
    entries = std::make_unique<EntriesScope>(
        QList<QPair<QString, QByteArray>>{{kBid, R"({"fr":1,"dp":"https://notes.example/start"})"}});
    fixture(kPagePath, appPage());
    product.server().setResponse(kReviewsPath, StandInServer::Answer::withBody(reviewsAnswer(), 200, "application/json"));
    auto app = installedApp();
    setTags(app->URL(), {{QStringLiteral("Work"), TagColor(4)}});
    AppInfoPanel *panel = openSheet(app);
    QWidget *tab = appTab(panel);
    EXPECT_EQ(panel->tabView()->currentIndex(), 1);   // no update: the application's tab

    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return labelText(tab, 15) == QStringLiteral("Productivity"); }, 10000));
    // Read without further waiting once the category is there: the website's facts must be filled
    // in together, not one by one.
    EXPECT_EQ(labelText(tab, 16), QStringLiteral("Free"));
    EXPECT_EQ(labelText(tab, 17), QStringLiteral("92%"));
    EXPECT_EQ(labelText(tab, 18), QStringLiteral("Example & Sons"));
    auto *description = qobject_cast<QTextEdit *>(marlo::viewWithClass<QTextEdit>(tab));
    ASSERT_NE(description, nullptr);
    // The name, the short description, the long one with its markup: its line
    // break, the bold word and the list kept, the page's script left out.
    EXPECT_EQ(description->toPlainText(), app->displayName()
                                              + QStringLiteral("\nNotes for everyone\n\nWrite notes & lists.\nSync them everywhere.\nTags\nFolders"));
    // find() returns a cursor with the match selected, or a null cursor if there is none. Its
    // character format is that of the matched word, which shows that the bold type survived and
    // that the text has the view's size of 12 points.
    QTextCursor bold(description->document()->find(QStringLiteral("lists")));
    ASSERT_FALSE(bold.isNull());
    EXPECT_EQ(bold.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(bold.charFormat().fontPointSize(), 12);
    QTextCursor item(description->document()->find(QStringLiteral("Folders")));
    ASSERT_FALSE(item.isNull());
    EXPECT_NE(item.currentList(), nullptr);
    EXPECT_FALSE(description->toPlainText().contains(QStringLiteral("document.title")));
    auto *page = qobject_cast<QZURLButton *>(view(panel, 964));
    // Dropping the first five characters takes away "site/", which the expected address puts back
    // after the server's base.
    EXPECT_EQ(page->targetURL, product.baseURLText() + QStringLiteral("/site/") + kPagePath.mid(5));
    EXPECT_TRUE(qobject_cast<QLabel *>(view(panel, 963))->font().underline());
    // The homepage: its host as a link, the button to it.
    EXPECT_TRUE(labelText(tab, 14).contains(QStringLiteral(">notes.example</span>")));
    EXPECT_EQ(qobject_cast<QZURLButton *>(view(panel, 44))->targetURL, QStringLiteral("https://notes.example/start"));

    // Ratings and reviews.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return reviewArea(panel) == QStringLiteral("t"); }, 10000));
    // The average of the two ratings, (5 + 3) / 2, with one decimal place.
    EXPECT_EQ(labelText(tab, 19), QStringLiteral("4.0"));
    auto *reviews = qobject_cast<QTableView *>(view(panel, 21));
    ASSERT_EQ(reviews->model()->rowCount(), 2);
    // Each review is a small widget laid over its table cell with its own tagged labels, so the
    // lookup starts from that row's widget and not from the tab.
    QWidget *first = reviews->indexWidget(reviews->model()->index(0, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(labelText(first, 31), QStringLiteral("Great & simple"));
    EXPECT_EQ(labelText(first, 32), QStringLiteral("★★★★★"));
    EXPECT_EQ(labelText(first, 33), QStringLiteral("on 2026-11-30"));
    EXPECT_EQ(labelText(first, 34), QStringLiteral("Does what it says."));
    EXPECT_TRUE(panel->closeButton()->isDefault());
    const QImage picture = TestSupport::saveScreenshot(panel, QStringLiteral("info_sheet_app_tab"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
    EXPECT_GE(picture.width(), 900);
}

TEST_F(InfoSheetAppTab, AnswersOfTheWrongShapeAreRefusedCleanly)
{
    entries = std::make_unique<EntriesScope>(QList<QPair<QString, QByteArray>>{{kBid, R"({"fr":1})"}});
    struct Case {
        const char *name;
        QByteArray page;      // empty: no page
        QByteArray reviews;   // the review service's answer
        int reviewCount;      // rows shown; 0: the notice
    };
    // Five megabytes of filler between correct opening and closing marks. The page holds no facts,
    // and the ratings hold one string, which is not a review, so nothing may be shown from either.
    const QByteArray huge(5 * 1024 * 1024, 'x');
    const Case cases[] = {
        {"no page, no ratings", "", "", 0},
        {"JSON for a page, a list for ratings", R"({"category": "Games"})", "[1, 2, 3]", 0},
        {"a property list for a page, ratings not JSON",
         R"(<?xml version="1.0"?><plist version="1.0"><dict><key>category</key><string>Games</string></dict></plist>)",
         "<html>Service down</html>", 0},
        {"huge page, huge ratings", "<html><body>" + huge + "</body></html>", "{\"data\": [\"" + huge + "\"]}", 0},
        {"ratings of the wrong types", "", R"({"data": "none"})", 0},
        {"some entries of the wrong types", "", R"({"data": [7, "text", {"title": ["x"], "rating": {"v": 5}}, null]})", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The panel, the server and the page file are shared by all cases, so the answers and the
        // file of the previous case are taken away first. An empty page in the table means that
        // the file is absent.
        product.resetAnswers();
        QFile::remove(fixtures + QLatin1Char('/') + kPagePath);
        if (!c.page.isEmpty()) fixture(kPagePath, c.page);
        if (!c.reviews.isEmpty()) product.server().setResponse(kReviewsPath, StandInServer::Answer::withBody(c.reviews, 200, "application/json"));
        auto app = installedApp();
        AppInfoPanel *panel = openSheet(app);
        QWidget *tab = appTab(panel);
        // No website facts: every field says so, and the sheet shows its first tab.
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return labelText(tab, 15) == QStringLiteral("N/A"); }, 15000));
        for (int tag : {14, 16, 17, 18}) EXPECT_EQ(labelText(tab, tag), QStringLiteral("N/A")) << tag;
        EXPECT_EQ(panel->tabView()->currentIndex(), 0);
        EXPECT_TRUE(qobject_cast<QZURLButton *>(view(panel, 964))->targetURL.isEmpty());
        // The area stays empty until the ratings have been answered, so any letter means that the
        // answer was handled; which one is checked next.
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !reviewArea(panel).isEmpty(); }, 15000));
        if (c.reviewCount == 0) {
            EXPECT_EQ(reviewArea(panel), QStringLiteral("n"));
            EXPECT_EQ(labelText(tab, 19), QStringLiteral("N/A"));
        } else {
            // In the last case the number, the string and the null are left out. The object stays
            // as a row although its title and rating have the wrong types, and since it adds
            // nothing to the average this reads "0.0" and not "N/A", which stands for no reviews
            // at all.
            EXPECT_EQ(reviewArea(panel), QStringLiteral("t"));
            EXPECT_EQ(qobject_cast<QTableView *>(view(panel, 21))->model()->rowCount(), c.reviewCount);
            EXPECT_EQ(labelText(tab, 19), QStringLiteral("0.0"));
        }
        closeSheet();
    }
}

TEST_F(InfoSheetAppTab, TheReviewFormChecksPostsAsDataAndReloads)
{
    entries = std::make_unique<EntriesScope>(QList<QPair<QString, QByteArray>>{{kBid, R"({"fr":1})"}});
    auto app = installedApp();
    AppInfoPanel *panel = openSheet(app);
    // No answer is set for the reviews, so the sheet ends up with the notice. Waiting for it keeps
    // a late ratings answer from changing the area while the form is tested.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return reviewArea(panel) == QStringLiteral("n"); }, 10000));

    // The form replaces the notice, and Return no longer closes the sheet; cancel with no reviews: the notice.
    qobject_cast<QPushButton *>(view(panel, 20))->click();
    EXPECT_EQ(reviewArea(panel), QStringLiteral("f"));
    EXPECT_FALSE(panel->closeButton()->isDefault());
    qobject_cast<QPushButton *>(view(panel, 25))->click();
    EXPECT_EQ(reviewArea(panel), QStringLiteral("n"));
    qobject_cast<QPushButton *>(view(panel, 20))->click();

    auto *user = qobject_cast<QLineEdit *>(view(panel, 27));
    auto *email = qobject_cast<QLineEdit *>(view(panel, 28));
    auto *title = qobject_cast<QLineEdit *>(view(panel, 22));
    auto *rating = qobject_cast<QComboBox *>(view(panel, 26));
    auto *text = qobject_cast<QPlainTextEdit *>(view(panel, 23));
    ASSERT_TRUE(user && email && title && rating && text);
    auto *post = qobject_cast<QPushButton *>(view(panel, 24));

    // Missing fields: the message, nothing sent.
    user->setText(QStringLiteral("Anna"));
    email->setText(QStringLiteral("anna@"));
    post->click();
    // This message is there as soon as click() returns, because the check runs before anything is
    // sent. The two messages about posting need the event loop or none at all.
    ASSERT_EQ(interaction->messages().size(), 1);
    EXPECT_EQ(interaction->messages().last().identifier, QStringLiteral("ReviewFormIncomplete"));
    EXPECT_EQ(interaction->messages().last().text,
              QStringLiteral("Mandatory fields missed: Title and Review Text.The entered e-mail address is not in a valid format."));
    EXPECT_TRUE(product.requestsFor(kPostPath).isEmpty());
    panel->tabView()->setCurrentIndex(1);   // without website facts the sheet went to its first tab
    const QImage picture = TestSupport::saveScreenshot(panel, QStringLiteral("info_sheet_review_form"));
    EXPECT_FALSE(TestSupport::isBlank(picture));

    // The service refuses: the message, the form keeps what was typed.
    product.server().setResponse(kPostPath, StandInServer::Answer::withBody("{\"success\": false}"));
    email->clear();
    title->setText(QStringLiteral("<b>Great</b> & fast"));
    text->setPlainText(QStringLiteral("Line one\nname=x&rating=1 <script>alert(1)</script>"));
    // The third entry, counted from zero, which must arrive as a rating of 3 in the posted data.
    rating->setCurrentIndex(2);
    post->click();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return interaction->messages().size() == 2; }, 10000));
    EXPECT_EQ(interaction->messages().last().identifier, QStringLiteral("ReviewPostFailed"));
    EXPECT_EQ(interaction->messages().last().text, QStringLiteral("Unable to post review. Please check your connection."));
    EXPECT_EQ(title->text(), QStringLiteral("<b>Great</b> & fast"));
    // A refused post must not cost the user the text: the form stays open and filled, and the
    // second post below sends the same fields without typing them again.
    EXPECT_EQ(reviewArea(panel), QStringLiteral("f"));

    // The service stores it: the texts went as JSON data, the form empties, the reviews load again.
    product.resetAnswers();
    product.server().setResponse(kPostPath, StandInServer::Answer::withBody("{\"success\": true, \"inserted\": true}"));
    product.server().setResponse(kReviewsPath, StandInServer::Answer::withBody(reviewsAnswer(), 200, "application/json"));
    // Counted before posting, so that the check below can demand exactly one more load, caused by
    // the accepted review.
    const qsizetype loads = product.requestsFor(kReviewsPath).size();
    post->click();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return reviewArea(panel) == QStringLiteral("t"); }, 10000));
    // Still the incomplete form and the refused post: success shows no message of its own.
    EXPECT_EQ(interaction->messages().size(), 2);
    EXPECT_EQ(product.requestsFor(kReviewsPath).size(), loads + 1);
    const QList<TestSupport::RecordedRequest> posts = product.requestsFor(kPostPath);
    // The refused and the accepted post; the incomplete form sent nothing. Requests stay recorded
    // when the answers are reset.
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(posts.last().header("content-type"), QByteArray("application/json;charset=UTF-8"));
    // Parsing the body shows that quotes, tags and ampersands stayed inside their strings. The
    // "rating=1" typed into the text has no effect on the real rating, and the count of nine keys
    // would reveal an extra one.
    const QJsonObject body = QJsonDocument::fromJson(posts.last().body).object();
    EXPECT_EQ(body.value(QStringLiteral("reviewer")).toString(), QStringLiteral("Anna"));
    EXPECT_EQ(body.value(QStringLiteral("title")).toString(), QStringLiteral("<b>Great</b> & fast"));
    EXPECT_EQ(body.value(QStringLiteral("description")).toString(), QStringLiteral("Line one name=x&rating=1 <script>alert(1)</script>"));
    EXPECT_EQ(body.value(QStringLiteral("rating")).toInt(), 3);
    EXPECT_EQ(body.keys().size(), 9);
    for (QLineEdit *field : {user, email, title}) EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(text->toPlainText().isEmpty());
    // The emptied form goes back to its last rating, five stars.
    EXPECT_EQ(rating->currentIndex(), 4);
    EXPECT_TRUE(panel->closeButton()->isDefault());
}

// The sheet is reused: what one opening fetched in the background and gets only
// after the sheet closed and opened for another application is dropped, and that
// application's fields keep its own facts.
TEST_F(InfoSheetAppTab, LateAnswersOfAnEarlierOpeningLeaveTheNextApplicationAlone)
{
    TestSupport::LogCapture log;
    LookupGate gate;
    const QString sketchBid = QStringLiteral("com.example.sketch");
    const QByteArray notesNews = (product.baseURLText() + QStringLiteral("/files/NEWS")).toUtf8();
    // Notes has a homepage and no stored cask text, so its opening has both to look up; Sketch has
    // no homepage at all. The hook sends each lookup through the gate, which lets them pass until
    // it is told to catch.
    entries = std::make_unique<EntriesScope>(
        QList<QPair<QString, QByteArray>>{{kBid, R"({"cn":"notes","dp":"https://notes.example/start","rn":")" + notesNews + R"(","fr":1})"},
                                          {sketchBid, R"({"cn":"sketch","fr":1})"}},
        gate.hook());
    fixture(QStringLiteral("backend/files/casks_manual/notes.rb"),
            R"({"vers":"2.0","link":"https://downloads.example/Notes-#{version}.zip","hash":"a0a0","mios":"11"})");
    fixture(kPagePath, appPage("Productivity"));
    fixture(QStringLiteral("site/app_updates/appinfo/com.example.sketch/index.html"), appPage("Graphics"));
    // The first request for reviews (the notes') waits at the server and gets one review.
    product.server().enqueueRouteRule(kReviewsPath, StandInServer::RouteRule::heldBack());
    // A queued answer serves one request and the standing answer below serves those after it.
    // Notes thus gets one review with one star and Sketch two with an average of 4.0, so a mix-up
    // would change both the average and the number of rows.
    product.server().enqueueResponse(kReviewsPath, StandInServer::Answer::withBody(
        R"({"data": [{"title": "Late", "rating": 1, "created_date": "2026-01-01", "description": "From the notes."}]})", 200,
        "application/json"));
    product.server().setResponse(kReviewsPath, StandInServer::Answer::withBody(reviewsAnswer(), 200, "application/json"));
    const QString notesPage = QLatin1Char('/') + kPagePath;
    // A standing rule is enough here, as only Notes asks for this page; the reviews' path is
    // shared by both applications, so its rule is queued for the first request alone.
    product.server().setRouteRule(notesPage, StandInServer::RouteRule::heldBack());

    // Notes fetches its cask text (none is stored) and its homepage.
    auto notes = installedApp(QStringLiteral("Notes"));
    notes->setUpdateInfoSource(UpdateInfoSourceVersionedCask);
    notes->setHasUpdate(UpdateAvailable);
    // Sketch has its cask text and no homepage.
    auto sketch = installedApp(QStringLiteral("Sketch"), sketchBid);
    sketch->setUpdateInfoSource(UpdateInfoSourceVersionedCask);
    sketch->setHasUpdate(UpdateAvailable);
    sketch->setNewestFilesystemName(QStringLiteral("Sketch 5"));
    // With its text already in the record, Sketch can show its link without a fetch: the version
    // 5.0 replaces the placeholder and gives ".../Sketch-5.0.zip".
    sketch->setUpdateInfoCask(UpdateInfoCask::initWithContents(
        QStringLiteral(R"({"vers":"5.0","link":"https://downloads.example/Sketch-#{version}.zip","hash":"b0b0"})"), QString(),
        QStringLiteral("50"), QStringLiteral("5.0")));

    // Notes' cask text and homepage wait at the gate, its website page and reviews
    // at the server, and so does a review posted from its sheet.
    gate.setCatching(true);
    AppInfoPanel *panel = openSheet(notes);
    ASSERT_TRUE(TestSupport::runEventLoopUntil(
        [&] {
            // Closing too early would prove nothing, because a fetch that has not started cannot
            // come late. So the test waits until two lookups are caught and both requests have
            // reached the server.
            return gate.held() >= 2 && product.requestsFor(notesPage).size() == 1 && product.requestsFor(kReviewsPath).size() == 1;
        },
        10000));
    // From here on new lookups pass, so Sketch can load normally, while those of Notes stay caught
    // until open().
    gate.setCatching(false);
    product.server().setResponse(kPostPath, StandInServer::Answer::withBody("{\"success\": true, \"inserted\": true}"));
    product.server().setRouteRule(kPostPath, StandInServer::RouteRule::heldBack());
    qobject_cast<QPushButton *>(view(panel, 20))->click();
    qobject_cast<QLineEdit *>(view(panel, 27))->setText(QStringLiteral("Anna"));
    qobject_cast<QLineEdit *>(view(panel, 22))->setText(QStringLiteral("Fine"));
    qobject_cast<QPlainTextEdit *>(view(panel, 23))->setPlainText(QStringLiteral("Does what it says."));
    qobject_cast<QPushButton *>(view(panel, 24))->click();
    // The post must have left the sheet before it closes, otherwise there would be no late answer
    // to it.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return product.requestsFor(kPostPath).size() == 1; }, 10000));
    closeSheet();

    // The same panel has to come back, as only then do late answers of Notes have fields of Sketch
    // to damage.
    ASSERT_EQ(openSheet(sketch), panel);
    QWidget *first = panel->tabView()->widget(0);
    QWidget *tab = appTab(panel);
    auto *description = qobject_cast<QTextEdit *>(marlo::viewWithClass<QTextEdit>(tab));
    auto *reviews = qobject_cast<QTableView *>(view(panel, 21));
    ASSERT_TRUE(description && reviews);
    ASSERT_TRUE(TestSupport::runEventLoopUntil(
        [&] {
            // One field for each of Sketch's own fetches. All must have arrived before the fields
            // are recorded below, or its own late answers would look like an overwrite.
            return labelText(first, 204) == QStringLiteral("https://downloads.example/Sketch-5.0.zip")
                   && labelText(tab, 15) == QStringLiteral("Graphics") && reviewArea(panel) == QStringLiteral("t");
        },
        10000));
    // A review begun for Sketch.
    qobject_cast<QPushButton *>(view(panel, 20))->click();
    // An accepted post empties the form and reloads the reviews, so a half-written review is what
    // a late answer to Notes' post would destroy.
    qobject_cast<QLineEdit *>(view(panel, 27))->setText(QStringLiteral("Bea"));

    const auto texts = [](QWidget *in, std::initializer_list<int> tags) {
        QStringList out;
        for (int tag : tags) out << labelText(in, tag);
        return out;
    };
    // A tag that is not a link button gives a text of its own, so it cannot be mistaken for a
    // button without a target.
    const auto target = [](QWidget *in, int tag) {
        auto *link = qobject_cast<QZURLButton *>(marlo::assertedViewWithTag(in, tag));
        return link ? link->targetURL : QStringLiteral("(no button)");
    };
    // The fetches of an opening, and what each of them fills.
    const struct {
        const char *name;   // as the log names it
        // A function and not a stored list, because the same fields are read several times: once
        // before the late answers and again while and after they arrive.
        std::function<QStringList()> fields;
    } fetches[] = {
        {"cask text", [&] { return texts(first, {200, 201, 202, 204, 205, 206, 207}) << target(first, 220); }},
        {"homepage", [&] { return texts(first, {208}) << target(first, 222); }},
        {"website information",
         [&] {
             // The current tab is included because missing website facts move the sheet to its
             // first tab, so a late answer could switch it under the user.
             return texts(tab, {14, 15, 16, 17, 18}) << description->toPlainText() << target(tab, 964) << target(tab, 44)
                                                     << QString::number(panel->tabView()->currentIndex());
         }},
        {"ratings and reviews", [&] { return texts(tab, {19}) << reviewArea(panel) << QString::number(reviews->model()->rowCount()); }},
        {"review post",
         [&] {
             return texts(tab, {27, 22}) << reviewArea(panel)
                                         << QString::number(qobject_cast<QComboBox *>(view(panel, 26))->currentIndex());
         }},
    };
    // One line per fetch, as a test failure prints it.
    const auto line = [](const QStringList &fields) { return fields.join(QStringLiteral(" | ")).toStdString(); };
    // Holds the state before the release, in the order of the fetches, so the two are compared by
    // position.
    std::vector<std::string> shown;
    for (const auto &fetch : fetches) shown.push_back(line(fetch.fields()));

    // Notes' answers come now: each is dropped.
    gate.open();
    // Lets go what the server holds: the page, the first reviews request and the post. The gate
    // has just done the same for the cask text and the homepage.
    product.server().releaseDelayedAnswers();
    // The line must name both the fetch and the identifier of Notes, so a message about Sketch
    // does not count.
    const auto dropped = [&log](const char *name) {
        return log.contains(QStringLiteral("Info: dropping the ") + QString::fromUtf8(name)
                            + QStringLiteral(" of an earlier opening of the information sheet for app: ") + kBid);
    };
    // Done either when a field has changed or when all fetches are logged as dropped. Stopping at
    // the first change saves the long wait in a run that fails anyway.
    const auto settled = [&] {
        int i = 0;
        for (const auto &fetch : fetches)
            if (line(fetch.fields()) != shown.at(i++)) return true;   // overwritten: no need to wait longer
        for (const auto &fetch : fetches)
            if (!dropped(fetch.name)) return false;
        return true;
    };
    EXPECT_TRUE(TestSupport::runEventLoopUntil(settled, 20000));
    int i = 0;
    for (const auto &fetch : fetches) {
        SCOPED_TRACE(fetch.name);
        // Both halves are needed: unchanged fields alone could mean that the answer has not come
        // yet, and the log line alone would not show that the fields were left as they were.
        EXPECT_TRUE(dropped(fetch.name));
        EXPECT_EQ(line(fetch.fields()), shown.at(i++));
    }
    // Comparing with the recorded state would miss a homepage of Notes that was already there when
    // it was recorded, so the field is also checked to be empty.
    EXPECT_TRUE(labelText(first, 208).isEmpty());
    closeSheet();
}
