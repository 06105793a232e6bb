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

#include <gtest/gtest.h>

#include <memory>

class DemoMacWindow : public UpdateTests::UpdateRoad {
protected:
    void SetUp() override
    {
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
        m_settingKeys = settings.keys();

        Velkora &v = engineWith(DemoMac::configurationEntries(DemoMac::fixturesFolder(), server));
        scanToTheEnd(v);
        v.recacheNSDefaultsCache();
        delegate = std::make_unique<AppDelegate>();
        delegate->setVk(&v);
    }
    void TearDown() override
    {
        if (!engine) return;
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
        return int(MainWindowTests::namesOf(w.filteredAppInfos()).indexOf(name));
    }
    QVariant cell(MainWindow &w, const QString &name, int column, int role) const
    {
        return w.model()->index(rowOf(w, name), column).data(role);
    }

    std::unique_ptr<AppDelegate> delegate;

private:
    QStringList m_settingKeys;
};
