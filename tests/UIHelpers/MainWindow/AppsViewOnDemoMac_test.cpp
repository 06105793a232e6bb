// The main window as the delegate opens it on the demo Mac after a real scan
// against the product server's double: the rows, the versions' colours and the
// update buttons' titles, and pictures of the Apps view.
#include "UIHelpers/Blocks/TableCells.h"
#include "tests/UIHelpers/MainWindow/DemoMacWindow.h"
#include "tests/support/WindowTesting.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>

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
