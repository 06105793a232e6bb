// The main window as the application delegate opens it on the demo Mac, after a
// real scan against the product server's double.
#pragma once

#include "Marlolib/Marlolib/Defaults.h"
#include "Shell/AppDelegate.h"
#include "Shell/MainWindowFrame.h"
#include "Shell/RegisteredSettings.h"
#include "UIHelpers/MainWindow/MainWindow.h"
#include "tests/Engine/UpdateRoadSupport.h"
#include "tests/UIHelpers/MainWindow/MainWindowTestSupport.h"
#include "tests/support/DemoMac.h"
#include "tests/support/WindowTesting.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Prepares a demo Mac on disk and a server double that serves its update files, scans it, and
// gives the scanned engine to an application delegate. Tests derive from it and call open() for
// the window, then look up rows by application name or take screen pictures of its parts. SetUp
// has to finish before open(), because the delegate is made there last. Stored defaults are shared
// between tests, so both SetUp and TearDown clear the window's keys.
class DemoMacWindow : public UpdateTests::UpdateRoad {
protected:
    void SetUp() override
    {
        // The skip returns from this function only, so a derived SetUp that goes on to use the
        // engine or the server must check IsSkipped() first.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        UpdateRoad::SetUp();
        RegisteredSettings::registerDefaults();
        for (const QString &key : MainWindowTests::windowSettingKeys()) marlo::removeDefault(key);
        const QString server = product.baseURLText();
        QString error;
        const QJsonObject description = DemoMac::description(DemoMac::fixturesFolder(), server, &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_FALSE(DemoMac::makeApplications(description, apps, &error).isEmpty()) << error.toStdString();
        ASSERT_TRUE(DemoMac::writeServerFiles(DemoMac::fixturesFolder(), fixtures.path, server, &error)) << error.toStdString();
        ASSERT_TRUE(DemoMac::writeUpdateArchives(description, fixtures.path, &error)) << error.toStdString();
        const QVariantMap settings = DemoMac::settings(description);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) marlo::setDefaultObject(it.key(), it.value());
        // Kept so that TearDown removes exactly the keys written here.
        m_settingKeys = settings.keys();

        Velkora &v = engineWith(DemoMac::configurationEntries(DemoMac::fixturesFolder(), server));
        // The scan ends before the delegate gets the engine, so the window opens on finished
        // results.
        scanToTheEnd(v);
        v.recacheNSDefaultsCache();
        delegate = std::make_unique<AppDelegate>();
        delegate->setVk(&v);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown after a skipped SetUp too, when there is no engine to take
        // down.
        if (!engine) return;
        // The delegate was handed a pointer to the engine, so it goes before the base's teardown.
        delegate.reset();
        for (const QString &key : m_settingKeys + MainWindowTests::windowSettingKeys()) marlo::removeDefault(key);
        UpdateRoad::TearDown();
    }

    MainWindow &open()
    {
        delegate->openMainWindow(QString());
        auto *frame = qobject_cast<MainWindowFrame *>(delegate->mainWindow.data());
        EXPECT_NE(frame, nullptr);
        frame->setGeometry(QRect(0, 0, 1100, 720));
        return *delegate->mainWindowController;
    }
    int rowOf(MainWindow &w, const QString &name) const
    {
        // The row is the place in the filtered list, or -1 when the name is not in it, so a row
        // number goes stale once the filter or order changes.
        return int(MainWindowTests::namesOf(w.filteredAppInfos()).indexOf(name));
    }
    QVariant cell(MainWindow &w, const QString &name, int column, int role) const
    {
        return w.model()->index(rowOf(w, name), column).data(role);
    }

    // The picture of the window on the screen, once `part` shows more than its
    // background there.
    QImage shownWith(QWidget *part, const QString &name)
    {
        QWidget *window = delegate->mainWindow;
        const QImage picture = TestSupport::saveScreenPicture(window, part, name);
        // Only the part's own area is judged, so painted surroundings cannot hide a blank part.
        EXPECT_FALSE(TestSupport::isBlank(picture, TestSupport::contentsArea(window, part))) << name.toStdString();
        return picture;
    }
    // Hides the window, then closes it twice, opening it again after each as the
    // status menu does; `shown` looks at it once it is on the screen again. Closing
    // only hides it: its native window stays the same.
    void hideCloseAndOpenAgain(const std::function<void(const char *step)> &shown)
    {
        QWidget *frame = delegate->mainWindow;
        const WId native = frame->winId();
        struct Step {
            const char *name;
            std::function<void()> leave;
        };
        const Step steps[] = {{"hidden", [frame] { frame->hide(); }}, {"closed", [frame] { frame->close(); }},
                              {"closed again", [frame] { frame->close(); }}};
        for (const Step &step : steps) {
            step.leave();
            // A failed assertion leaves this helper only; the calling test carries on.
            ASSERT_TRUE(TestSupport::runEventLoopUntil([frame] { return !frame->isVisible(); })) << step.name;
            delegate->openMainWindow(QString());
            ASSERT_TRUE(QTest::qWaitForWindowExposed(frame)) << step.name;
            shown(step.name);
            // Compared after `shown`, so a visit to another view made there must keep the native
            // window as well.
            EXPECT_EQ(frame->winId(), native) << step.name;
        }
    }

    std::unique_ptr<AppDelegate> delegate;

private:
    QStringList m_settingKeys;
};
