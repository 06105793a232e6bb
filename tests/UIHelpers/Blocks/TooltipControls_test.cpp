// The button that shows its tooltip on a click and copies its hidden value on a
// right click, and the text field that carries its text as tooltip.
#include "UIHelpers/Blocks/TooltipControls.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"

#include "Marlolib/Marlolib/DictionaryHelpers.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLineEdit>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

namespace {

// Clicks real widgets and looks at what reaches the tooltip, the clipboard and the clicked signal.
// Tooltip and clipboard belong to the whole application, so the fixture gives them a known state:
// SetUp writes "unchanged" to the clipboard, and a test that reads it back knows that nothing was
// copied. TearDown hides the tooltip, since one left over could satisfy the next test's wait for a
// visible tooltip. Each test waits for its window to be exposed before going on; the one about cut
// texts also needs it active, because keyboard focus decides what the field shows.
class TooltipControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        QGuiApplication::clipboard()->setText(QStringLiteral("unchanged"));
    }
    void TearDown() override { QToolTip::hideText(); }
};

} // namespace

TEST_F(TooltipControls, AClickShowsTheTooltipAndSendsNoAction)
{
    QWidget window;
    auto *button = new QZTooltipButton(QStringLiteral("Platinum"), &window);
    button->setToolTip(QStringLiteral("Collected by the team."));
    button->resize(100, 24);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Its count runs on through the whole test, so it has to stay 0 for the mouse, the Space key
    // and the empty tooltip alike.
    QSignalSpy clicked(button, &QAbstractButton::clicked);

    QTest::mouseClick(button, Qt::LeftButton);
    // The tooltip need not be up when mouseClick returns, so the event loop runs until it is.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Collected by the team."));
    // Space works a Qt button as the mouse does, and keyClick sends both the press and the
    // release.
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 0);

    // An empty tooltip: nothing to show, and still no action.
    QToolTip::hideText();
    button->setToolTip(QString());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("unchanged"));
}

TEST_F(TooltipControls, ARightClickCopiesTheHiddenValueOnly)
{
    QZTooltipButton button(QStringLiteral("Source"));
    button.resize(100, 24);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));

    // No value is attached yet, so the right click must leave SetUp's text on the clipboard.
    QTest::mouseClick(&button, Qt::RightButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("unchanged"));

    // Attached after the first click, so the button has to look the value up at the time of the
    // click.
    marlo::setAssociatedValue(&button, QStringLiteral("https://vendor.example/appcast.xml"));
    QTest::mouseClick(&button, Qt::RightButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://vendor.example/appcast.xml"));
    // No HTML beside the plain text, which would carry styling to wherever the value is pasted.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->formats().filter(QStringLiteral("html")), QStringList());
}

TEST_F(TooltipControls, TheFieldsTextIsItsTooltipItsHelpAndWhatItCopies)
{
    QZTooltipTextField field;
    const QString checksum = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    field.setStringValue(checksum);
    field.resize(120, 22);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    EXPECT_EQ(field.toolTip(), checksum);
    EXPECT_EQ(field.text(), checksum);

    QTest::mouseClick(&field, Qt::LeftButton);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), checksum);

    // The caller owns the menu. Declared after field, the pointer is destroyed before it.
    std::unique_ptr<QMenu> menu(field.makeContextMenu());
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Copy Checksum"));
    menu->actions().first()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), checksum);
}

// A text too long for the field shows cut in the middle, its beginning and end in
// view; a screen reader and the tooltip get it whole. With the keyboard focus
// the field shows the text itself; a text that fits is never cut.
TEST_F(TooltipControls, ALongTextShowsCutInTheMiddleAndWholeForScreenReaders)
{
    QWidget window;
    auto *field = new QZTooltipTextField(&window);
    // A place for the focus to go, as the field shows its text uncut while it has the focus.
    auto *other = new QLineEdit(&window);
    other->move(0, 40);
    const QString path = QStringLiteral("/Applications/Utilities/Vendor Tools/A Rather Long Application Name For Testing.app");
    field->setStringValue(path);
    field->setAccessibleName(QStringLiteral("Location:"));
    field->resize(200, 22);
    window.resize(240, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // A widget has the focus only while its window is active, so the focus checks below depend on
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    const QString shown = field->displayedText();
    EXPECT_NE(shown, path);
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // Both ends are checked, because an ellipsis alone could also come from a cut at the end.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/Appl"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("ing.app"))) << shown.toStdString();
    EXPECT_LE(field->fontMetrics().horizontalAdvance(shown), field->width());
    // The picture holds the cut text, not the text clipped at the right.
    EXPECT_FALSE(TestSupport::isBlank(TestSupport::saveScreenshot(&window, QStringLiteral("tooltip_field_cut_in_the_middle"))));

    EXPECT_EQ(field->toolTip(), path);
    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Location:"));
    EXPECT_EQ(read->text(QAccessible::Value), path);
    EXPECT_EQ(read->text(QAccessible::Description), path);

    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    EXPECT_EQ(field->displayedText(), path);
    // The focus has to leave first; otherwise the short text would be shown whole because of the
    // focus and not because it fits.
    other->setFocus();
    field->setStringValue(QStringLiteral("/Applications/A.app"));
    EXPECT_EQ(field->displayedText(), QStringLiteral("/Applications/A.app"));
    // The same interface object, asked again, must give the new text and not one remembered from
    // before.
    EXPECT_EQ(read->text(QAccessible::Description), QStringLiteral("/Applications/A.app"));
}
