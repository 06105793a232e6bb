// Starting the desktop program again while it runs: the new start hands over to
// the running one, which opens its main window, and ends.
#include "Shell/MainWindowFrame.h"
#include "tests/Shell/DesktopProgram.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TrayHost.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace DesktopProgramTesting;

namespace {

// A window as wide as the main window at least, shown on the display.
bool mainWindowShown(const QByteArray &display)
{
    const QList<QRect> windows = TestSupport::shownTopLevelWindowRects(display);
    return std::any_of(windows.begin(), windows.end(), [](const QRect &r) { return r.width() >= MainWindowSizing::kFixedWidth; });
}

} // namespace

TEST(SecondStartProgramTest, ASecondStartHandsOverToTheRunningOneWhichOpensItsMainWindow)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    TestSupport::PrivateDisplay display;
    QString error;
    ASSERT_TRUE(display.start(&error)) << error.toStdString();
    const QStringList onDisplay{QStringLiteral("DISPLAY=") + QString::fromLatin1(display.name())};
    DesktopProgram first;
    first.platform = QStringLiteral("xcb");
    // In the menu bar only, and not the first start: no window opens at start.
    first.writeSettings({{QStringLiteral("QZVisibilityManagerValue"), 2}, {QStringLiteral("FirstStart"), 1}});
    first.start(onDisplay);
    ASSERT_TRUE(first.waitForLog(launchLine())) << first.log().toStdString();
    ASSERT_TRUE(first.waitUntil([&] {
        return first.settings().value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong() == 2;
    }));
    EXPECT_FALSE(mainWindowShown(display.name()));
    EXPECT_FALSE(first.log().contains(QStringLiteral("Info: OpenMainWindow")));

    DesktopProgram second(first);
    second.platform = QStringLiteral("xcb");
    second.start(onDisplay);
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(first.log().contains(QStringLiteral("Info: Velkora was opened again and handed over to the running instance")));
    ASSERT_TRUE(first.waitUntil([&] { return mainWindowShown(display.name()); })) << first.log().toStdString();
    EXPECT_TRUE(first.log().contains(QStringLiteral("Info: OpenMainWindow")));
    // No refusal, and the running instance's record of its run stays.
    EXPECT_TRUE(first.alerts().isEmpty());
    EXPECT_TRUE(first.isRunning());
    EXPECT_FALSE(first.log().contains(QStringLiteral("did not shutdown cleanly")));
    EXPECT_EQ(first.settings().value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong(), 2);

    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0);
    EXPECT_EQ(first.settings().value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong(), 0);
}
