// The main window as the delegate opens it on the demo Mac after a real scan
// against the product server's double: the rows, the versions' colours and the
// update buttons' titles, and pictures of the Apps view.
#include "Marlolib/Mac/UserNotificationHelper.h"
#include "UIHelpers/Blocks/TableCells.h"
#include "UIHelpers/MainWindow/UpdateProgressPanel.h"
#include "tests/UIHelpers/MainWindow/DemoMacWindow.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/OpenedURLs.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ScriptedUserInteraction.h"
#include "tests/support/WindowTesting.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace marlo;

TEST_F(DemoMacWindow, TheScannedApplicationsShowWithTheirVersionsAndButtons)
{
    MainWindow &w = open();
    const QStringList rows = MainWindowTests::namesOf(w.filteredAppInfos());
    EXPECT_EQ(rows.size(), engine->countOfAllAppInfos());
    for (const char *name : {"Store App", "Appcast Update", "Appcast Current", "Cask Update", "Database Only", "No Version"})
        EXPECT_TRUE(rows.contains(QString::fromLatin1(name))) << name << " " << rows.join(QStringLiteral(", ")).toStdString();
    // The registered sort: updates in place first (possible paid upgrades before
    // the others), applications without update last.
    for (int row = 1; row < rows.size(); ++row)
        EXPECT_LE(w.filteredAppInfos().at(row - 1)->updateType(), w.filteredAppInfos().at(row)->updateType()) << row;
    EXPECT_EQ(w.filteredAppInfos().last()->updateType(), int(UpdateTypeNoUpdate));

    using AppTableColumns::NewestColumn;
    using AppTableColumns::UpdateColumn;
    const QColor red = QColor::fromRgbF(0.75f, 0.2f, 0.1f), green = QColor::fromRgbF(0.0f, 0.6f, 0.3f),
                 gray = QColor::fromRgbF(0.6f, 0.6f, 0.6f);
    struct Case {
        QString name;
        QString newest;
        QColor color;
        QString title;   // empty: no button
    };
    const Case cases[] = {
        {QStringLiteral("Appcast Update"), QStringLiteral("1.1"), red, QStringLiteral("Update App")},
        {QStringLiteral("Appcast Current"), QStringLiteral("3.2"), green, QString()},
        {QStringLiteral("Store App"), QStringLiteral("2.0"), red, QStringLiteral("Open AppStore")},
        {QStringLiteral("Database Only"), QStringLiteral("2.0"), red, QStringLiteral("Manual Upgrade")},
        // Known to no source: its own version, in grey.
        {QStringLiteral("No Version"), QStringLiteral("1.0"), gray, QString()},
    };
    for (const Case &c : cases) {
        ASSERT_GE(rowOf(w, c.name), 0) << c.name.toStdString();
        EXPECT_EQ(cell(w, c.name, NewestColumn, Qt::DisplayRole).toString(), c.newest) << c.name.toStdString();
        EXPECT_EQ(cell(w, c.name, NewestColumn, Qt::ForegroundRole).value<QColor>(), c.color) << c.name.toStdString();
        EXPECT_EQ(cell(w, c.name, UpdateColumn, AppTableModel::UpdateButtonTitleRole).toString(), c.title) << c.name.toStdString();
    }
    // The update cell is painted as a button with the helper's tooltip.
    const auto button = cell(w, QStringLiteral("Appcast Update"), UpdateColumn, CellViewRole).value<UpdateButtonCellView>();
    EXPECT_EQ(button.mode, UpdateButtonCellView::Mode::Button);
    EXPECT_TRUE(button.toolTip.startsWith(QStringLiteral("Download Host: 127.0.0.1"))) << button.toolTip.toStdString();

    // The Outdated view and the summary agree with the engine.
    w.menuShowOutdatedApps();
    for (const auto &app : w.filteredAppInfos()) EXPECT_NE(app->hasUpdate(), 0) << app->filesystemName().toStdString();
    EXPECT_TRUE(w.infoTextField->accessibleName().startsWith(QStringLiteral("Info: found %1 apps in total").arg(engine->countOfAllAppInfos()
                                                                                                          + engine->ignoredAppsCount())));
}

TEST_F(DemoMacWindow, PicturesOfTheAppsView)
{
    MainWindow &w = open();
    QWidget *window = delegate->mainWindow;

    const QImage apps = TestSupport::saveScreenshot(window, QStringLiteral("main_window_apps"));
    ASSERT_FALSE(apps.isNull());
    EXPECT_GE(apps.width(), 1000);
    EXPECT_FALSE(TestSupport::isBlank(apps));

    // The filter pop-up open: its list drawn over the window where it stands.
    w.filterPopupButton->showPopup();
    QWidget *popup = w.filterPopupButton->view()->window();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return popup->isVisible(); }));
    QImage withPopup = window->grab().toImage();
    {
        QPainter painter(&withPopup);
        painter.drawPixmap(window->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
    }
    const QString path = TestSupport::screenshotDir() + QStringLiteral("/main_window_filter_popup.png");
    ASSERT_TRUE(withPopup.save(path));
    EXPECT_FALSE(TestSupport::isBlank(withPopup));
    EXPECT_NE(withPopup, window->grab().toImage());
    w.filterPopupButton->hidePopup();

    // A search that finds nothing.
    w.searchField->setText(QStringLiteral("no such app"));
    EXPECT_EQ(w.model()->rowCount(), 0);
    const QImage empty = TestSupport::saveScreenshot(window, QStringLiteral("main_window_empty_search"));
    ASSERT_FALSE(empty.isNull());
    EXPECT_FALSE(TestSupport::isBlank(empty));
}

// Each update the demo Mac offers, asked for with its row's button: it ends
// with the newer version installed, or the program hands it to its user as it
// should (the store's page opened, the question on updating by hand asked). A
// fixture whose update can only fail (an archive the server does not have, a
// download address it cannot fill in) fails here.
TEST_F(DemoMacWindow, EveryOfferedUpdateEndsInstalledOrHandedToTheUser)
{
    auto interaction = std::make_shared<ScriptedUserInteraction>();
    interaction->answer(kMajorAppUpdateQuestion, 1000);
    interaction->answer(kMASOverwriteQuestion, 1000);
    marlo::setUserInteraction(interaction);
    struct Reset {
        ~Reset() { marlo::setUserInteraction(nullptr); }
    } reset;
    TestSupport::OpenedURLs opened;
    EngineTests::NotificationRecorder updates(engine.get());
    MainWindow &w = open();

    // The rows with an update button, as the scan left them.
    QStringList offered;
    for (const auto &app : w.filteredAppInfos())
        if (!cell(w, app->displayName(), AppTableColumns::UpdateColumn, AppTableModel::UpdateButtonTitleRole).toString().isEmpty())
            offered << app->displayName();

    // What became of the request, in a few words.
    const auto outcomeOf = [&](const QString &name) -> QString {
        const Velkora::AppInfoPtr record = w.filteredAppInfos().value(rowOf(w, name));
        if (!record) return QStringLiteral("no row");
        const QString newest = record->newestVersion() ? record->newestVersion()->svs() : QString();
        const qsizetype urlsBefore = opened.urls().size(), questionsBefore = interaction->questions().size();
        w.buttonUpdateSelectionPressed(record);
        const CommandResult result = w.lastUpdateResult();
        if (UpdateTests::requested(result)) {
            const QString stopPrefix = QStringLiteral("Stop ") + name + QLatin1Char(' ');
            if (!TestSupport::runEventLoopUntil([&] { return !UpdateTests::sequence(updates).filter(stopPrefix).isEmpty(); }, 60000))
                return QStringLiteral("never ended");
            const QString stop = UpdateTests::sequence(updates).filter(stopPrefix).first();
            const QString installed = installedVersionOf(record->path());
            if (!stop.endsWith(QLatin1String(" ok")) || installed != newest)
                return QStringLiteral("failed (%1, %2 installed)").arg(stop, installed);
            // The row of the new bundle shows it current.
            const Velkora::AppInfoPtr after = w.filteredAppInfos().value(rowOf(w, name));
            return after && after->hasUpdate() == 0 ? QStringLiteral("installed") : QStringLiteral("installed, still outdated");
        }
        if (result != CommandResult::HandedOver) return QStringLiteral("refused (%1)").arg(int(result));
        TestSupport::runEventLoopUntil(
            [&] { return opened.urls().size() > urlsBefore || interaction->questions().size() > questionsBefore; });
        if (opened.urls().size() > urlsBefore) return QStringLiteral("opened ") + opened.urls().last();
        if (interaction->questions().size() > questionsBefore) return QStringLiteral("asked ") + interaction->questions().last().title;
        return QStringLiteral("handed over without a word");
    };
    QStringList outcomes;
    for (const QString &name : std::as_const(offered)) outcomes << name + QStringLiteral(": ") + outcomeOf(name);
    outcomes.sort();

    const QStringList expected{
        QStringLiteral("Appcast Update: installed"),
        QStringLiteral("Cask And Database: installed"),
        QStringLiteral("Cask Update: installed"),
        // Known to the database only: no download, the user is asked to update by hand.
        QStringLiteral("Database Only: asked Manual Update Info"),
        QStringLiteral("Moved To Store: opened macappstore://apps.example.com/app/moved-to-store/id1000000002"),
        QStringLiteral("Not In Store: asked Manual Update Info"),
        QStringLiteral("Store App: opened macappstore://apps.example.com/app/store-app/id1000000001"),
        // Bought in the store, updated from its appcast once the user agrees to replace the store's copy.
        QStringLiteral("Store Feed: installed"),
    };
    EXPECT_EQ(outcomes.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

namespace {

// The demo Mac's window with the delegate reacting to the engine as the desktop
// program does, and the stand-in notification server on a bus of its own.
class DemoMacWindowWithNotifications : public DemoMacWindow {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestSupport::usePrivateSessionBus());
        DemoMacWindow::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        server = std::make_unique<TestSupport::FakeNotificationServer>();
        ASSERT_TRUE(server->isRunning());
        UserNotificationHelper::sharedInstance()->setEnabled(true);
        UserNotificationHelper::sharedInstance()->setupUserNotifications();
        delegate->setupInstallErrorMessageDictionary();
        delegate->setupScanErrorMessageDictionary();
        delegate->observeEngine();
    }
    void TearDown() override
    {
        DemoMacWindow::TearDown();
        server.reset();
    }
    std::optional<TestSupport::FakeNotificationServer::Notification> shown(const QString &summary) const
    {
        for (const auto &n : server->notifications())
            if (n.summary == summary) return n;
        return std::nullopt;
    }

    std::unique_ptr<TestSupport::FakeNotificationServer> server;
};

} // namespace

// A click on a row's update button while the download is held back: the
// row shows the update's bar (read by a screen reader as such), "Show Update
// Progress" opens the sheet with the application and its step, and the update
// ends with the success notification at the notification server.
TEST_F(DemoMacWindowWithNotifications, AnUpdateFromARowShowsItsProgressAndEndsWithTheSuccessNotification)
{
    product.server().setRouteRule(QStringLiteral("/downloads/Appcast-Update-1.1.zip"),
                                  TestSupport::StandInServer::RouteRule::heldBack());
    MainWindow &w = open();
    const QString name = QStringLiteral("Appcast Update");
    ASSERT_GE(rowOf(w, name), 0);
    const QModelIndex cellIndex = w.model()->index(rowOf(w, name), AppTableColumns::UpdateColumn);
    w.tableView->scrollTo(cellIndex);
    const auto button = cellIndex.data(CellViewRole).value<UpdateButtonCellView>();
    ASSERT_EQ(button.mode, UpdateButtonCellView::Mode::Button);
    const QPoint click = button.layout(w.tableView->visualRect(cellIndex)).button.center();
    QTest::mouseClick(w.tableView->viewport(), Qt::LeftButton, {}, click);
    EXPECT_EQ(w.lastUpdateResult(), CommandResult::Queued);

    // The download is held back: the row shows its bar, the button to the sheet shows.
    const auto updateCell = [&] { return w.model()->index(rowOf(w, name), AppTableColumns::UpdateColumn); };
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] {
        return rowOf(w, name) >= 0 && updateCell().data(AppTableModel::UpdateButtonModeRole).toInt() == int(AppTableColumns::UpdateButton::Mode::Progress)
            && w.openUpdateSheetButton->isVisible();
    }, 20000));
    EXPECT_TRUE(updateCell().data(Qt::AccessibleTextRole).toString().startsWith(QStringLiteral("Updating")));
    EXPECT_TRUE(TestSupport::readAloud(w.tableView).contains(updateCell().data(Qt::AccessibleTextRole).toString()));
    QTest::mouseClick(w.openUpdateSheetButton, Qt::LeftButton);
    UpdateProgressPanel *sheet = w.updateProgressPanel;
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return sheet->appNameLabel()->text() == name; }, 10000))
        << sheet->appNameLabel()->text().toStdString();
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return !sheet->stepLabel()->text().isEmpty(); }, 10000));
    const QImage picture = TestSupport::saveScreenshot(delegate->mainWindow, QStringLiteral("main_window_update_from_row"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
    const QImage sheetPicture = TestSupport::saveScreenshot(sheet, QStringLiteral("update_progress_sheet_from_row"));
    EXPECT_FALSE(TestSupport::isBlank(sheetPicture));

    product.server().releaseDelayedAnswers();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return shown(QStringLiteral("App Update Success")).has_value(); }, 30000))
        << engine->isCurrentlyUpdating();
    EXPECT_TRUE(shown(QStringLiteral("App Update Success"))->body.endsWith(QStringLiteral("Updated from '1.0' to '1.1'")))
        << shown(QStringLiteral("App Update Success"))->body.toStdString();
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return !sheet->isVisible(); }, 10000));
    EXPECT_EQ(cell(w, name, AppTableColumns::NewestColumn, Qt::DisplayRole).toString(), QStringLiteral("1.1"));
}
