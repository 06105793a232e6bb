// A row's release notes in the popover's child popover, on the virtual display
// with the web engine: plain text in the growing text view, vendor HTML and a
// release-notes page of the product server's stand-in in the web view, and a
// row without notes that opens nothing.
#include "DataModel/UpdateInfo.h"
#include "UIHelpers/Blocks/ResizingScrollableTextViewController.h"
#include "UIHelpers/Popover/Popover.h"
#include "UIHelpers/WebViews/ReleasenotesWebView.h"
#include "tests/UIHelpers/AppRecords.h"
#include "tests/UIHelpers/MainWindow/MainWindowTestSupport.h"
#include "tests/support/ProductServer.h"
#include "tests/support/WindowTesting.h"

#include <QDialog>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <functional>

using TestSupport::StandInServer;

namespace {

QString bodyText(ReleasenotesWebView &view)
{
    QString text;
    bool done = false;
    view.page()->runJavaScript(QStringLiteral("document.body ? document.body.innerText : ''"), [&](const QVariant &v) {
        text = v.toString();
        done = true;
    });
    TestSupport::runEventLoopUntil([&] { return done; }, 10000);
    return text;
}

bool waitForText(ReleasenotesWebView &view, const QString &part)
{
    return TestSupport::runEventLoopUntil([&] { return bodyText(view).contains(part); }, 20000);
}

// The stand-in's release-notes page of version 2.0; its address.
QString serveNotesPage(TestSupport::ProductServer &product)
{
    product.server().setResponse(QStringLiteral("/notes/2.0.html"),
                                 StandInServer::Answer::withBody("<html><body><h1>Version 2.0</h1><p>Faster start</p></body></html>", 200,
                                                                 "text/html; charset=utf-8"));
    return product.baseURLText() + QStringLiteral("/notes/2.0.html");
}

class PopoverReleaseNotes : public MainWindowTests::MainWindowTest {
protected:
    void TearDown() override
    {
        popover.reset();
        MainWindowTest::TearDown();
    }
    // A row with an update whose appcast gives these notes.
    void addRow(const QString &name, const QString &link, const QString &text)
    {
        auto app = AppRecords::named(name, 1);
        auto feed = std::make_shared<UpdateInfoSparkle>();
        if (!link.isEmpty()) feed->setReleaseNotesLink(link);
        if (!text.isEmpty()) feed->setReleaseNotes(text);
        app->setUpdateInfoSparkle(feed);
        add(app);
    }
    Popover &make()
    {
        popover = std::make_unique<Popover>(engine.get());
        Popover *p = popover.get();
        popover->setResizePopoverCallback([p](int width, int height) { p->setFixedSize(width, height); });
        popover->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(popover.get()));
        return *popover;
    }
    int rowOf(const QString &name) const { return int(MainWindowTests::namesOf(popover->filteredAppInfos()).indexOf(name)); }

    std::unique_ptr<Popover> popover;
};

} // namespace

TEST_F(PopoverReleaseNotes, TextHTMLAndPagesShowInTheChildPopover)
{
    QTemporaryDir fixtures;
    TestSupport::ProductServer product(fixtures.path());
    ASSERT_TRUE(product.start());
    const QString page = serveNotesPage(product);
    addRow(QStringLiteral("Plain"), QString(), QStringLiteral("Fixed a crash at start.\nFaster sync."));
    addRow(QStringLiteral("Styled"), QString(), QStringLiteral("<ul><li>New <b>dark</b> look</li></ul><script>document.title='x'</script>"));
    addRow(QStringLiteral("Paged"), page, QString());
    addRow(QStringLiteral("Silent"), QString(), QString());
    Popover &p = make();
    ASSERT_EQ(p.filteredAppInfos().size(), 4);

    // Plain text: the growing text view, as high as the text needs.
    p.infoButtonPressed(rowOf(QStringLiteral("Plain")));
    ASSERT_TRUE(p.releaseNotesPopover);
    EXPECT_TRUE(p.releaseNotesPopover->isVisible());
    EXPECT_EQ(p.releaseNotesTextViewController->text(), QStringLiteral("Fixed a crash at start.\nFaster sync."));
    EXPECT_TRUE(p.releaseNotesTextViewController->isVisibleTo(p.releaseNotesPopover));
    EXPECT_LT(p.releaseNotesPopover->height(), 600);
    EXPECT_EQ(p.releaseNotesPopover->size(), p.releaseNotesTextViewController->preferredContentSize());

    // Vendor HTML: the web view, 400 x 600, the page made safe (no script ran).
    p.infoButtonPressed(rowOf(QStringLiteral("Styled")));
    EXPECT_TRUE(p.releaseNotesWebView.widget()->isVisibleTo(p.releaseNotesPopover));
    EXPECT_EQ(p.releaseNotesPopover->size(), QSize(400, 600));
    // Beside its row and wholly on the screen, also below a popover at the screen's top edge.
    ASSERT_NE(p.releaseNotesPopover->screen(), nullptr);
    EXPECT_TRUE(p.releaseNotesPopover->screen()->availableGeometry().contains(p.releaseNotesPopover->geometry()))
        << p.releaseNotesPopover->y();
    ASSERT_TRUE(waitForText(*ReleasenotesWebView::from(p.releaseNotesWebView.get()), QStringLiteral("dark look")));
    EXPECT_NE(ReleasenotesWebView::from(p.releaseNotesWebView.get())->page()->title(), QStringLiteral("x"));

    // An address: the stand-in's page loads in the web view.
    p.infoButtonPressed(rowOf(QStringLiteral("Paged")));
    EXPECT_EQ(p.lastReleaseNotesRoute().url, page);
    ASSERT_TRUE(waitForText(*ReleasenotesWebView::from(p.releaseNotesWebView.get()), QStringLiteral("Faster start")));
    EXPECT_FALSE(product.requestsFor(QStringLiteral("/notes/2.0.html")).isEmpty());
    // The page as the screen shows it: the web view's area holds more than one colour.
    QWidget *notesView = p.releaseNotesWebView.widget();
    const QImage picture = TestSupport::saveScreenPicture(p.releaseNotesPopover, notesView, QStringLiteral("popover-release-notes"));
    EXPECT_FALSE(TestSupport::isBlank(picture, TestSupport::contentsArea(p.releaseNotesPopover, notesView)));

    // No notes: no release-notes button, nothing opens.
    p.releaseNotesPopover->hide();
    p.infoButtonPressed(rowOf(QStringLiteral("Silent")));
    EXPECT_FALSE(p.releaseNotesPopover->isVisible());
}

// The popover with the release notes' window inside it hides and shows, closes
// and opens again, and paints each time, its notes included.
TEST_F(PopoverReleaseNotes, ThePopoverAndItsNotesShowAgainAfterHidingAndClosing)
{
    QTemporaryDir fixtures;
    TestSupport::ProductServer product(fixtures.path());
    ASSERT_TRUE(product.start());
    addRow(QStringLiteral("Paged"), serveNotesPage(product), QString());
    Popover &p = make();
    const auto showNotes = [&] {
        p.infoButtonPressed(rowOf(QStringLiteral("Paged")));
        ASSERT_TRUE(p.releaseNotesPopover && p.releaseNotesPopover->isVisible());
        ASSERT_TRUE(waitForText(*ReleasenotesWebView::from(p.releaseNotesWebView.get()), QStringLiteral("Faster start")));
        QWidget *notesView = p.releaseNotesWebView.widget();
        const QImage notes = TestSupport::saveScreenPicture(p.releaseNotesPopover, notesView, QStringLiteral("popover-release-notes-again"));
        EXPECT_FALSE(TestSupport::isBlank(notes, TestSupport::contentsArea(p.releaseNotesPopover, notesView)));
    };
    showNotes();
    QWidget *notesWindow = p.releaseNotesPopover;

    struct Step {
        const char *name;
        std::function<void()> leave;
    };
    const Step steps[] = {{"hidden", [&p] { p.hide(); }}, {"closed", [&p] { p.close(); }}, {"closed again", [&p] { p.close(); }}};
    for (const Step &step : steps) {
        p.releaseNotesPopover->close();   // as a click beside it closes it
        step.leave();
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&p] { return !p.isVisible(); })) << step.name;
        p.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&p)) << step.name;
        QWidget *rows = p.pendingUpdatesTableView->viewport();
        const QImage shown = TestSupport::saveScreenPicture(&p, rows, QStringLiteral("popover-after-release-notes"));
        EXPECT_FALSE(TestSupport::isBlank(shown, TestSupport::contentsArea(&p, rows))) << step.name;
        showNotes();
        EXPECT_EQ(p.releaseNotesPopover.data(), notesWindow) << step.name;
    }
}
