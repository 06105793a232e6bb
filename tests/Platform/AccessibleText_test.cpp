// The application element as a screen reader meets it: its windows, and the
// menus that are open without a menu bar's or another menu's item leading to them.
#include "Platform/AccessibleText.h"
#include "tests/support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// The roles and names of the application element's children.
QStringList childrenOfApplication()
{
    QAccessibleInterface *application = QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    QStringList children;
    for (int i = 0; application && i < application->childCount(); ++i) {
        QAccessibleInterface *child = application->child(i);
        if (!child) continue;
        EXPECT_EQ(application->indexOfChild(child), i);
        children << (child->role() == QAccessible::PopupMenu ? QStringLiteral("menu ") : QStringLiteral("window "))
                        + child->text(QAccessible::Name);
    }
    return children;
}

// Waits until the window is on the screen.
bool shown(QWidget *window)
{
    return TestSupport::runEventLoopUntil([window] { return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); }, 5000);
}

std::string joined(const QStringList &lines) { return lines.join(QStringLiteral(" | ")).toStdString(); }

} // namespace

// A menu opened by a right click is a child of the application while it is
// open, read with its items and its open submenu's items once; a menu of the
// menu bar is reached through the bar, not listed again.
TEST(ApplicationElement, ListsTheOpenMenusThatNoItemLeadsTo)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    Platform::listOpenMenusInApplicationElement();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Apps"));
    auto *bar = new QMenuBar(&window);
    QMenu *app = bar->addMenu(QStringLiteral("App"));
    app->addAction(QStringLiteral("Update App"));
    (new QVBoxLayout(&window))->setMenuBar(bar);
    QMenu context(&window);
    context.addAction(QStringLiteral("Show in File Manager"));
    QMenu *ignore = context.addMenu(QStringLiteral("Ignore App Temporarily"));
    ignore->addAction(QStringLiteral("for 1 Day"));
    window.show();
    ASSERT_TRUE(shown(&window));
    EXPECT_EQ(joined(childrenOfApplication()), "window Apps");

    context.popup(window.mapToGlobal(QPoint(20, 40)));
    ASSERT_TRUE(shown(&context));
    EXPECT_EQ(joined(childrenOfApplication()), "window Apps | menu ");
    ignore->popup(context.mapToGlobal(QPoint(context.width(), 0)));
    ASSERT_TRUE(shown(ignore));
    context.setActiveAction(ignore->menuAction());
    EXPECT_EQ(joined(childrenOfApplication()), "window Apps | menu ");
    const QStringList read = Platform::readAloud(QAccessible::queryAccessibleInterface(QCoreApplication::instance()));
    EXPECT_EQ(read.count(QStringLiteral("Show in File Manager")), 1) << joined(read);
    EXPECT_EQ(read.count(QStringLiteral("for 1 Day")), 1) << joined(read);
    ignore->close();
    context.close();
    EXPECT_EQ(joined(childrenOfApplication()), "window Apps");

    // The bar's menu, open, is read through the bar alone.
    app->popup(window.mapToGlobal(QPoint(0, 20)));
    ASSERT_TRUE(shown(app));
    EXPECT_EQ(joined(childrenOfApplication()), "window Apps");
    app->close();
}
