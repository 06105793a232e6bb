// The desktop program's menu-bar item on the virtual display, held by a tray host.
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/VisibilityManager.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/AlertPresenter.h"
#include "Shell/AppDelegate.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TrayHost.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace marlo;

namespace {

// Puts a known picture in place of the menu-bar image and scripted alerts in place of real ones
// before each test. TearDown runs even when SetUp skips, so it must cope with a picture that was
// never made.
class StatusItemTest : public TestSupport::TrayHostTest {
protected:
    void SetUp() override
    {
        // The cast gives null both without an application object and with a plain
        // QCoreApplication. The skip returns from SetUp at once and keeps the test body from
        // running.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        Platform::AlertPresenter::setCurrent(std::make_shared<Platform::ScriptedAlertPresenter>());
        // The image the bundle's resources hold.
        icon = QImage(22, 22, QImage::Format_ARGB32);
        // A new QImage of a given size holds uninitialised pixels; filling it gives the later
        // comparison with menubarIcon() a definite content.
        icon.fill(Qt::black);
        setImageName(icon, QStringLiteral("icon_menubar_noupdates"));
    }
    void TearDown() override
    {
        setImageName(QImage(), QStringLiteral("icon_menubar_noupdates"));
        // The tests store this setting themselves; removing it keeps one test's value from
        // reaching the next.
        removeDefault(VisibilityManager::kSettingKey);
    }

    QImage icon;
};

// Separators become "-", so one list comparison checks the texts, their order and their grouping.
QStringList titles(const QMenu *menu)
{
    QStringList out;
    for (const QAction *action : menu->actions()) out << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

} // namespace

TEST_F(StatusItemTest, TheMenuBarItemShowsWithTheStatusMenu)
{
    setDefaultInt(VisibilityManager::kSettingKey, 2);
    AppDelegate delegate;
    delegate.buildStatusMenu();
    delegate.setupStatusItem();
    VisibilityManager *manager = delegate.visibilityManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return TestSupport::trayIconIsEmbedded(manager->statusItem()); }, 10000));
    EXPECT_EQ(manager->menubarIcon(), icon);
    EXPECT_EQ(manager->templateSetting(), 2);
    // The rows of pending updates go between the header (index 3) and the next separator.
    ASSERT_EQ(manager->statusItemMenu(), delegate.statusItemMenu());
    // Counted from 0, "No scan yet" is row 3 and the separator after it row 4, so a first pending
    // update would become row 4.
    EXPECT_EQ(titles(delegate.statusItemMenu()),
              (QStringList{QStringLiteral("Open Velkora…"), QStringLiteral("Scan for Updates"), QStringLiteral("-"),
                           QStringLiteral("No scan yet"), QStringLiteral("-"), QStringLiteral("Settings…"),
                           QStringLiteral("Check for Updates…"), QStringLiteral("Quit Velkora")}));
    // Without a popover a click opens the status menu.
    EXPECT_EQ(manager->statusItemPopover(), nullptr);
}

TEST_F(StatusItemTest, InTheDockOnlyThereIsNoMenuBarItem)
{
    setDefaultInt(VisibilityManager::kSettingKey, 1);
    AppDelegate delegate;
    delegate.buildStatusMenu();
    delegate.setupStatusItem();
    ASSERT_NE(delegate.visibilityManager(), nullptr);
    EXPECT_EQ(delegate.visibilityManager()->statusItem(), nullptr);
    // Switching to both shows it.
    delegate.visibilityManager()->setVisibilitySetting(3);
    // The item was null before the switch, so each poll asks the manager for it again instead of
    // keeping an earlier pointer.
    EXPECT_TRUE(TestSupport::runEventLoopUntil(
        [&] { return TestSupport::trayIconIsEmbedded(delegate.visibilityManager()->statusItem()); }, 10000));
}
