// The desktop program on a virtual display of its own with a tray host: a click
// on its menu-bar item opens the popover, a second click closes it.
#include "tests/Shell/DesktopProgram.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TrayHost.h"

#include <gtest/gtest.h>

using namespace DesktopProgramTesting;

namespace {

class PopoverProgramTest : public ::testing::Test {};

} // namespace

TEST_F(PopoverProgramTest, ClickingTheMenuBarItemOpensAndClosesThePopover)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    // Other tests' windows share the suite's display; this pointer clicks on a display of its own.
    TestSupport::PrivateDisplay display;
    QString error;
    ASSERT_TRUE(display.start(&error)) << error.toStdString();
    const QByteArray name = display.name();
    DesktopProgram program;
    program.platform = QStringLiteral("xcb");
    // In the menu bar only, nothing scanned yet: the popover says all is up to date.
    program.writeSettings({{QStringLiteral("QZVisibilityManagerValue"), 2}, {QStringLiteral("WelcomeAssistantDone"), 1}});
    program.start({QStringLiteral("DISPLAY=") + QString::fromLatin1(name)});
    ASSERT_TRUE(program.waitForLog(launchLine())) << program.log().toStdString();

    std::optional<QRect> item;
    ASSERT_TRUE(program.waitUntil([&] { return (item = TestSupport::answeringTrayItemRect(name)).has_value(); })) << "no menu-bar item";
    ASSERT_FALSE(TestSupport::shownTopLevelWindowOfSize(QSize(585, 229), name));
    ASSERT_TRUE(TestSupport::clickOnDisplay(item->center(), name)) << "the display cannot be clicked";
    std::optional<QRect> popover;
    ASSERT_TRUE(program.waitUntil([&] { return (popover = TestSupport::shownTopLevelWindowOfSize(QSize(585, 229), name)).has_value(); }))
        << program.log().toStdString();
    // Under the item, kept on the screen.
    EXPECT_GE(popover->top(), item->bottom());
    EXPECT_TRUE(program.isRunning());

    ASSERT_TRUE(TestSupport::clickOnDisplay(item->center(), name));
    EXPECT_TRUE(program.waitUntil([&] { return !TestSupport::shownTopLevelWindowOfSize(QSize(585, 229), name); }));
}

// A menu of the main window opened with a click and closed with Escape leaves
// the menu-bar item working: the next click on it opens the popover.
TEST_F(PopoverProgramTest, AfterAMenuClosedWithEscapeTheFirstClickOpensThePopover)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    TestSupport::PrivateDisplay display;
    QString error;
    ASSERT_TRUE(display.start(&error)) << error.toStdString();
    const QByteArray name = display.name();
    DesktopProgram program;
    program.platform = QStringLiteral("xcb");
    // Dock and menu bar, the first launch: the main window opens.
    program.writeSettings({{QStringLiteral("QZVisibilityManagerValue"), 3}, {QStringLiteral("WelcomeAssistantDone"), 1}});
    program.start({QStringLiteral("DISPLAY=") + QString::fromLatin1(name)});
    ASSERT_TRUE(program.waitForLog(launchLine())) << program.log().toStdString();

    std::optional<QRect> item;
    ASSERT_TRUE(program.waitUntil([&] { return (item = TestSupport::answeringTrayItemRect(name)).has_value(); })) << "no menu-bar item";
    std::optional<QRect> window;
    ASSERT_TRUE(program.waitUntil([&] {
        return (window = TestSupport::shownTopLevelWindowOfSize(QSize(1000, 0), name)) && TestSupport::shownWindowAnswers(*window, name);
    })) << "no main window";

    // The first menu of the window's menu bar opens: a new window shows.
    const QList<QRect> before = TestSupport::shownTopLevelWindowRects(name);
    ASSERT_TRUE(TestSupport::clickOnDisplay(window->topLeft() + QPoint(20, 8), name));
    std::optional<QRect> menu;
    ASSERT_TRUE(program.waitUntil([&] {
        for (const QRect &rect : TestSupport::shownTopLevelWindowRects(name))
            if (!before.contains(rect)) menu = rect;
        return menu.has_value();
    })) << "no menu";
    ASSERT_TRUE(TestSupport::pressKeyOnDisplay(0xff1b /* Escape */, name));
    EXPECT_TRUE(program.waitUntil([&] { return !TestSupport::shownTopLevelWindowRects(name).contains(*menu); }, 10000))
        << "Escape did not close the menu";

    ASSERT_TRUE(TestSupport::clickOnDisplay(item->center(), name));
    EXPECT_TRUE(program.waitUntil([&] { return TestSupport::shownTopLevelWindowOfSize(QSize(585, 0), name).has_value(); }, 10000))
        << "the first click did not open the popover";
}
