// The test support's look at a display: windows that close while it lists them
// are left out and do not end the test process; any other X error fails the
// test with its text.
#include "tests/support/TrayHost.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <QApplication>

#include <X11/Xlib.h>

namespace {

Display *g_other = nullptr;   // another program's connection
Window g_window = 0;          // its window, shown
XErrorHandler g_toolkits = nullptr;

// Shown windows of the display, listed while the hook runs between the tree
// and the questions about each window.
QList<QRect> listWhile(const std::function<void(Display *)> &hook)
{
    TestSupport::afterWindowTree = hook;
    const QList<QRect> shown = TestSupport::shownTopLevelWindowRects(qgetenv("DISPLAY"));
    TestSupport::afterWindowTree = nullptr;
    return shown;
}

QList<QRect> listWhileAWindowCloses()
{
    return listWhile([](Display *) {
        XDestroyWindow(g_other, g_window);
        XSync(g_other, False);
    });
}

void listWhileAskingForAPixmapThatIsNot()
{
    listWhile([](Display *listing) { XFreePixmap(listing, Pixmap(0x1234)); });
}

class WindowListingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        // Xlib's own handler, which ends the process on any error (the toolkit's
        // ignores every error): the listing relies on neither.
        g_toolkits = XSetErrorHandler(nullptr);
        g_other = XOpenDisplay(qgetenv("DISPLAY").constData());
        ASSERT_NE(g_other, nullptr);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        g_window = XCreateWindow(g_other, DefaultRootWindow(g_other), 10, 20, 123, 45, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect, &attributes);
        XMapWindow(g_other, g_window);
        XSync(g_other, False);
    }
    void TearDown() override
    {
        TestSupport::afterWindowTree = nullptr;
        if (g_other) XCloseDisplay(g_other);
        g_other = nullptr;
        XSetErrorHandler(g_toolkits);
    }
};

} // namespace

TEST_F(WindowListingTest, AWindowThatClosesWhileListedIsLeftOut)
{
    ASSERT_TRUE(listWhile({}).contains(QRect(10, 20, 123, 45)));
    // The process goes on, and the listing leaves the window out.
    EXPECT_FALSE(listWhileAWindowCloses().contains(QRect(10, 20, 123, 45)));
}

TEST_F(WindowListingTest, AnyOtherErrorFailsTheTestWithItsText)
{
    EXPECT_NONFATAL_FAILURE(listWhileAskingForAPixmapThatIsNot(), "BadPixmap");
}
