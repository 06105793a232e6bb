// The link button, the font menu, the bound menu and the clickable image view.
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZBindableMenu.h"
#include "Marlolib/Mac/QZClickableImageView.h"
#include "Marlolib/Mac/QZFontMenu.h"
#include "Marlolib/Mac/QZURLButton.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OpenedURLs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QMenu>
#include <QTest>

#include <memory>
#include <thread>

using namespace marlo;

namespace {

// Each test here builds widgets, which Qt allows only under a QApplication, so the fixture skips
// the test when there is none. gtest makes a new fixture object per test, so each test also gets
// its own recorder of opened addresses.
class SmallControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cast gives null both for a missing instance and for a plain QCoreApplication. A skip
        // in SetUp keeps the test body from running, so no widget is made.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    }
    QStringList opened() const { return m_browser.urls(); }

    TestSupport::OpenedURLs m_browser;
};

// A list property with a change signal, for binding.
class TitleSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList titles READ titles WRITE setTitles NOTIFY titlesChanged)
public:
    QStringList titles() const { return m_titles; }
    void setTitles(const QStringList &t)
    {
        // The list is stored before the signal goes out, so a slot that reads titles() sees the
        // new value. The signal is sent even when the list is unchanged.
        m_titles = t;
        emit titlesChanged();
    }
signals:
    void titlesChanged();

private:
    QStringList m_titles;
};

} // namespace

TEST_F(SmallControls, LinkButtonOpensTheFirstAddressItHas)
{
    QZURLButton button;
    // With both addresses set, targetURL wins. Its space makes the button encode it, hence
    // "two%20words" below, while the "%20" of the next address must not become "%2520".
    button.targetURL = QStringLiteral("https://example.com/search?q=two words");
    button.escapedTargetURL = QStringLiteral("https://ignored.example.com/");
    QTest::mouseClick(&button, Qt::LeftButton);
    button.targetURL = QStringLiteral("https://example.com/a%20b?x=1");   // no space: used as it stands
    button.click();
    // From here on one field is filled at each click: first the escaped address, then the file
    // path.
    button.targetURL.clear();
    button.click();   // the escaped address is always encoded
    button.escapedTargetURL.clear();
    // A plain path, not a URL: the button has to add the file scheme and encode the space.
    button.fileURL = QStringLiteral("/tmp/some file.txt");
    button.click();
    // Comparing the whole list checks the order too, and that each of the four clicks opened
    // exactly one address, whether it came from the mouse or from click().
    EXPECT_EQ(opened(), (QStringList{"https://example.com/search?q=two%20words", "https://example.com/a%20b?x=1",
                                     "https://ignored.example.com/", "file:///tmp/some%20file.txt"}));
}

TEST_F(SmallControls, LinkButtonWithoutAnyAddressOnlyLogs)
{
    TestSupport::LogCapture log;
    QZURLButton button;
    button.click();
    EXPECT_TRUE(opened().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("QZURLButton clicked but no data!")));
}

TEST_F(SmallControls, LinkButtonContextMenuCopiesTheAddress)
{
    QZURLButton button;
    button.targetURL = QStringLiteral("https://example.com/page");
    // The caller owns the returned menu. It is declared after the button, so it is deleted first.
    std::unique_ptr<QMenu> menu(button.makeContextMenu());
    QStringList titles;
    for (QAction *a : menu->actions()) {
        titles << a->text();
        EXPECT_TRUE(a->shortcut().isEmpty());
    }
    EXPECT_EQ(titles, (QStringList{"Show URL in Tooltip", "Open URL in Browser", "Copy URL to Clipboard"}));
    // The items are reached by position, so these indexes depend on the order checked just above:
    // 2 copies, 1 opens. The copy overwrites the clipboard of the running session.
    menu->actions().at(2)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.com/page"));
    menu->actions().at(1)->trigger();
    EXPECT_EQ(opened(), QStringList{QStringLiteral("https://example.com/page")});
}

TEST_F(SmallControls, FontMenuLeavesOutFontsThatCannotBeMade)
{
    // The good name comes from the installed families, so the test does not depend on a particular
    // font being present.
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.isEmpty());
    QZFontMenu menu;
    TestSupport::LogCapture log;
    // Both actions live on the stack and are declared after the menu. They are destroyed before it
    // and take themselves out of it, so the menu must not own them.
    QAction good(families.first());
    QAction bad(QStringLiteral("No Such Font Family 12345"));
    EXPECT_TRUE(menu.insertItem(&good, 0));
    EXPECT_FALSE(menu.insertItem(&bad, 0));
    EXPECT_EQ(menu.actions(), QList<QAction *>{&good});
    EXPECT_EQ(good.font().family(), families.first());
    EXPECT_EQ(good.font().pointSize(), 12);
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: font with name 'No Such Font Family 12345' is damaged and can not be instantiated.")));

    QZFontPopUpButtonCell popUp;
    popUp.addFontItem(families.first());
    EXPECT_EQ(popUp.attributedTitle(), families.first());
}

TEST_F(SmallControls, BoundMenuItemsTakeTagsActionsAndDigitShortcuts)
{
    QMenu parent;
    QAction *keyItem = parent.addAction(QStringLiteral("Key"));
    // The digit shortcuts of the bound items go on from this item, which stands just before the
    // submenu: after 7 come 8 and 9, and the third item gets none because no single digit is left.
    keyItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_7));
    auto *menu = new QZBindableMenu(&parent);
    menu->setTitle(QStringLiteral("Branches"));
    QAction *parentItem = parent.addMenu(menu);
    // The items are numbered from the tag of the parent item: 100 + 1 for the first, 100 + 3 for
    // the third.
    setTag(parentItem, 100);
    QStringList chosen;
    // The block is set on the parent item only. Triggering an item of the submenu runs it with
    // that item as the sender.
    setActionBlock(parentItem, [&chosen](QObject *sender) { chosen << QZBindableMenu::titleOf(static_cast<QAction *>(sender)); });

    TitleSource source;
    source.setTitles({"one", "two & more", "three"});
    ASSERT_TRUE(menu->bindToObject(&source, "titles"));
    EXPECT_TRUE(menu->isBound());
    // The event loop has to run until the items are there. The ASSERT also protects the indexes
    // used below, which would be out of range in a shorter list.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return menu->actions().size() == 3; }));
    const QList<QAction *> items = menu->actions();
    EXPECT_EQ(items[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_8));
    EXPECT_EQ(items[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_9));
    EXPECT_TRUE(items[2]->shortcut().isEmpty());
    EXPECT_EQ(tag(items[0]), 101);
    EXPECT_EQ(tag(items[2]), 103);
    EXPECT_TRUE(parentItem->isEnabled());
    items[1]->trigger();
    EXPECT_EQ(chosen, QStringList{QStringLiteral("two & more")});
    // The "&" of a title shows as written: a screen reader reads it so.
    QAccessibleInterface *shown = QAccessible::queryAccessibleInterface(menu);
    // These two checks are ASSERTs because the next lines use the pointer and take the second
    // child.
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->childCount(), 3);
    EXPECT_EQ(shown->child(1)->text(QAccessible::Name), QStringLiteral("two & more"));

    // An empty list disables the parent item and leaves only the first item.
    menu->firstMenuItemName = QStringLiteral("Default");
    // The name is set before the list is emptied, because the refill that follows reads it for the
    // one item left.
    source.setTitles({});
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return menu->actions().size() == 1; }));
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Default"));
    EXPECT_FALSE(parentItem->isEnabled());
    menu->unbind();
    EXPECT_FALSE(menu->isBound());
}

TEST_F(SmallControls, BoundMenuTitlesMayChangeOnAWorker)
{
    QMenu parent;
    auto *menu = new QZBindableMenu(&parent);
    QAction *parentItem = parent.addMenu(menu);
    // The worker has ended before the event loop runs here. Actions belong to the GUI thread, so
    // the new titles have to reach the menu through that loop.
    std::thread worker([menu] { menu->setMenuTitles({"a", "b"}); });
    worker.join();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return menu->actions().size() == 2; }));
    EXPECT_TRUE(parentItem->isEnabled());
    // The first item of the parent menu has no key item before it: no shortcuts.
    EXPECT_TRUE(menu->actions().first()->shortcut().isEmpty());
}

#include "SmallControls_test.moc"


// A press on the image view calls its block with the event; without a block it
// does nothing. It takes the focus, and while highlighted the selected-item
// colour lies under its image.
TEST_F(SmallControls, ClickableImageViewCallsItsBlockAndHighlights)
{
    QZClickableImageView view;
    // Centred in the 48 by 48 view, the 16 by 16 image covers 16 to 31 in both directions. The
    // corner pixel (1, 1) therefore shows what lies under the image, and the middle shows the
    // image itself.
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    view.setPixmap(QPixmap::fromImage(image));
    view.setAlignment(Qt::AlignCenter);
    view.resize(48, 48);
    EXPECT_EQ(view.focusPolicy(), Qt::StrongFocus);

    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(3, 4));   // no block: nothing happens
    QList<QPoint> clicks;
    view.clickBlock = [&](QMouseEvent *event) { clicks << event->position().toPoint(); };
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(3, 4));
    EXPECT_EQ(clicks, QList<QPoint>{QPoint(3, 4)});

    const QColor highlight = view.palette().color(QPalette::Active, QPalette::Highlight);
    struct Case {
        bool highlighted;
        bool cornerIsHighlight;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        view.setIsCurrentlyHighlighted(c.highlighted);
        // grab() paints the view without showing it. The picture may be larger than 48 pixels on a
        // dense screen, so the middle is taken from its real size.
        const QImage picture = view.grab().toImage();
        EXPECT_EQ(picture.pixelColor(1, 1).rgb() == highlight.rgb(), c.cornerIsHighlight) << c.highlighted;
        EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2).rgb(), QColor(Qt::red).rgb()) << c.highlighted;
    }
}
