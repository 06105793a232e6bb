// The main window's Discover view, with the web engine on the virtual display:
// the website's page shows in the window, and the window holding it hides and
// shows, closes and opens again, painting its rows and the page each time.
#include "Marlolib/Marlolib/Defaults.h"
#include "UIHelpers/WebViews/DiscoverWebView.h"
#include "tests/UIHelpers/MainWindow/DemoMacWindow.h"
#include "tests/support/FixtureMachine.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kWebsiteKey = QStringLiteral("HiddenOptionWebsiteURL");

class MainWindowDiscover : public DemoMacWindow {
protected:
    void SetUp() override
    {
        DemoMacWindow::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        machine = std::make_unique<TestSupport::FixtureMachine>();
        machine->setOnline(true);
        // The demo's website: its start page leads into the application-updates section.
        marlo::setDefaultString(kWebsiteKey, product.baseURLText() + QStringLiteral("/"));
    }
    void TearDown() override
    {
        marlo::removeDefault(kWebsiteKey);
        machine.reset();
        DemoMacWindow::TearDown();
    }

    DiscoverWebView *showDiscover()
    {
        delegate->toolbarClicked(int(MainWindowSizing::Discover));
        auto *discover = DiscoverWebView::from(delegate->discoverView.get());
        EXPECT_NE(discover, nullptr);
        if (!discover) return nullptr;
        EXPECT_TRUE(TestSupport::runEventLoopUntil(
            [discover] { return discover->alphaValue() == 1.0 && discover->url().path() == QLatin1String("/app_updates/index.html"); },
            20000));
        return discover;
    }

    std::unique_ptr<TestSupport::FixtureMachine> machine;
};

} // namespace

TEST_F(MainWindowDiscover, TheWindowWithTheDiscoverPageShowsAgainAfterHidingAndClosing)
{
    MainWindow &w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->mainWindow));
    DiscoverWebView *discover = showDiscover();
    ASSERT_NE(discover, nullptr);
    shownWith(discover, QStringLiteral("main_window_discover"));
    // The status menu's "Open Velkora": the window comes back on its Apps view.
    hideCloseAndOpenAgain([&](const char *step) {
        shownWith(w.tableView->viewport(), QStringLiteral("main_window_after_discover"));
        EXPECT_EQ(showDiscover(), discover) << step;
        shownWith(discover, QStringLiteral("main_window_discover_again"));
    });
}
