// The welcome wizard and the secondary windows of the application delegate: the
// connection test and the Apple-silicon migration assistant.
#include "Shell/AppDelegate.h"

#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Mac/VisibilityManager.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Shell/AppleSiliconMigrationAssistantController.h"
#include "Shell/ConnectionTestHelper.h"
#include "Shell/RegisteredSettings.h"
#include "Shell/WelcomeWizard.h"

using namespace marlo;

namespace {

// Replaces the delegate's wizard by a new one.
WelcomeWizard *replaceWizard(QPointer<QObject> &field)
{
    delete field.data();
    auto *wizard = new WelcomeWizard;
    field = wizard;
    return wizard;
}

} // namespace

void AppDelegate::openWelcomeWizard(const QVariant &)
{
    xq_log_level(3, "Info: OpenWelcomeWizard");
    // Only a window-list presence while the wizard shows.
    if (m_visibilityManager) m_visibilityManager->setVisibilitySetting(1);
    else setDefaultInt(VisibilityManager::kSettingKey, 1);
    WelcomeWizard *wizard = replaceWizard(welcomeWizardController);
    QPointer<AppDelegate> weakSelf(this);
    wizard->setFinishBlock([weakSelf] {
        setDefaultInt(QStringLiteral("WelcomeAssistantDone"), 1);
        if (QZHostInformation::isUserAdmin() && QZHostInformation::haveAutomationPermissions(true))
            setDefaultInt(kPKGHandlingKey, 1);
        if (weakSelf) weakSelf->applicationDidFinishLaunching();
    });
    // Without the tour there is nothing to run yet: the program ends, and the
    // wizard shows again at the next start.
    wizard->setCloseBlock([] {
        xq_log_level(3, "Info: the welcome wizard was closed before the end of the tour");
        terminateApplication();
    });
}

void AppDelegate::menuWelcomeWizard()
{
    replaceWizard(welcomeWizardController)->setFinishBlock([] {});
}

void AppDelegate::connectionTest()
{
    XQ_ASSERT_MAIN_THREAD();
    if (!connectionTestHelperInstance) {
        auto *helper = new ConnectionTestHelper(m_vk);
        helper->setAttribute(Qt::WA_DeleteOnClose);
        connectionTestHelperInstance = helper;
    }
    connectionTestWindow = connectionTestHelperInstance.data();
    connectionTestHelperInstance->show();
    activateWindowIgnoringOtherApps(connectionTestHelperInstance);
    connectionTestHelperInstance->reset();
    QPointer<ConnectionTestHelper> helper = connectionTestHelperInstance;
    dispatch_async_main([helper] {
        if (helper) helper->testConnection();
    });
}

void AppDelegate::openSiliconMigrationAssistantWindow()
{
    XQ_ASSERT_MAIN_THREAD();
    if (!appleSiliconMigrationAssistantController) {
        if (!m_vk) {
            xq_log_level(3, "Error: the migration assistant needs the engine, which is not there yet");
            return;
        }
        appleSiliconMigrationAssistantController = new AppleSiliconMigrationAssistantController(m_vk);
    }
    siliconMigrationAssistantWindow = appleSiliconMigrationAssistantController.data();
    appleSiliconMigrationAssistantController->showWindow();
}

void AppDelegate::closeSecondaryWindows()
{
    delete welcomeWizardController.data();
    delete connectionTestHelperInstance.data();
    delete appleSiliconMigrationAssistantController.data();
}
