// The program's windows on the virtual display: bringing the program forward.
#include "Platform/Application.h"
#include "tests/support/WindowTesting.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

// Bringing the program forward keeps the order of its windows: one shown last
// stays in front of one shown before it, and one the program raised since
// comes forward above it.
TEST(ApplicationWindows, BringingTheProgramForwardKeepsTheOrderOfItsWindows)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    Platform::Application::startWindowSide();   // as a windowed program's start does
    QWidget first;
    QWidget second;
    first.setGeometry(100, 100, 300, 200);
    second.setGeometry(150, 150, 300, 200);
    first.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    Platform::Application::activateIgnoringOtherApps();
    EXPECT_TRUE(TestSupport::stackedAbove(&second, &first));

    Platform::Application::raiseWithAttachedWindows(first.windowHandle());
    Platform::Application::activateIgnoringOtherApps();
    EXPECT_TRUE(TestSupport::stackedAbove(&first, &second));
}
