// The welcome wizard: its screens and the choice they record, the first start
// that shows it and applies the choice, the wizard from the menu that changes
// nothing, and the settings of earlier builds that never showed one.
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/LoginItemManager.h"
#include "Marlolib/Mac/VisibilityManager.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/UserDefaults.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Platform/AlertPresenter.h"
#include "Shell/AppDelegate.h"
#include "Shell/RegisteredSettings.h"
#include "Shell/VersionUpgrade.h"
#include "Shell/WelcomeWizard.h"
#include "tests/support/BundleImages.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTest>

using namespace marlo;

namespace {

bool haveWidgets() { return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr; }

// Presses the button as a user does, in its middle.
void press(QWidget *button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }

// Presses the screen's button that leads on.
void pressOn(WelcomeWizard &wizard)
{
    QWidget *shown = wizard.shownScreen();
    if (shown == wizard.screen1) press(wizard.screen1->continueButton);
    else if (shown == wizard.screen3) press(wizard.screen3->continueButton);
    else if (shown == wizard.screen4) press(wizard.screen4->continueButton);
    else if (shown == wizard.screen5) press(wizard.screen5->finishButton);
    else wizard.nextScreen(nullptr);
}

class WelcomeWizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveWidgets()) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    }
};

} // namespace

// A screen reader announces the wizard as a dialog, by its title.
TEST_F(WelcomeWizardTest, AScreenReaderAnnouncesTheWizardAsADialogByItsTitle)
{
    WelcomeWizard wizard;
    wizard.show();
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&wizard);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Dialog);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Welcome to Velkora"));
}

// The screens come in order; the choice is the tag of the last pressed choice
// button, and later buttons (tag 0) keep it. There is no screen after the last.
TEST_F(WelcomeWizardTest, ScreensComeInOrderAndTheLastChoiceCounts)
{
    struct Case {
        const char *name;
        QList<int> choices;   // pressed on the second screen, in order (0: its way on without a choice)
        int userChoice;
    };
    const Case cases[] = {
        {"menu bar", {1}, 1},
        {"Dock and menu bar", {2}, 2},
        {"no choice", {0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WelcomeWizard wizard;
        ASSERT_TRUE(wizard.isVisible());
        EXPECT_EQ(wizard.screens(), (QList<QWidget *>{wizard.screen1, wizard.screen2, wizard.screen3, wizard.screen4,
                                                      wizard.screen5}));
        EXPECT_EQ(wizard.shownScreen(), wizard.screen1);
        EXPECT_EQ(wizard.currentScreen(), 1);
        press(wizard.screen1->continueButton);
        EXPECT_EQ(wizard.shownScreen(), wizard.screen2);
        for (int choice : c.choices) {
            if (choice == 1) press(wizard.screen2->button1);
            else if (choice == 2) press(wizard.screen2->button2);
            else wizard.nextScreen(nullptr);
        }
        EXPECT_EQ(wizard.shownScreen(), wizard.screen3);
        press(wizard.screen3->continueButton);
        press(wizard.screen4->continueButton);
        EXPECT_EQ(wizard.shownScreen(), wizard.screen5);
        EXPECT_EQ(wizard.userChoice(), c.userChoice);
        EXPECT_EQ(wizard.property("userChoice").toInt(), c.userChoice);
        // Past the last screen nothing changes but the choice of a tagged sender.
        wizard.nextScreen(nullptr);
        EXPECT_EQ(wizard.shownScreen(), wizard.screen5);
        EXPECT_EQ(wizard.currentScreen(), 5);
    }
}

// A later tagged press overwrites the choice; a press with tag 0 keeps it.
TEST_F(WelcomeWizardTest, ALaterChoiceOverwritesAndUntaggedPressesKeepIt)
{
    WelcomeWizard wizard;
    QObject one, two, none;
    setTag(&one, 1);
    setTag(&two, 2);
    const QList<std::pair<QObject *, int>> presses = {{&two, 2}, {&none, 2}, {&one, 1}, {nullptr, 1}, {&none, 1}};
    for (const auto &[sender, expected] : presses) {
        wizard.nextScreen(sender);
        EXPECT_EQ(wizard.userChoice(), expected);
    }
}

// A click anywhere on a choice's area, also on the texts and picture lying over
// its button, is the button's.
TEST_F(WelcomeWizardTest, ClicksOnTheTextsOverAChoiceReachItsButton)
{
    for (int choice : {1, 2}) {
        WelcomeWizard wizard;
        press(wizard.screen1->continueButton);
        ASSERT_EQ(wizard.shownScreen(), wizard.screen2);
        auto *title = wizard.screen2->findChild<QLabel *>(QStringLiteral("choiceTitle%1").arg(choice));
        ASSERT_NE(title, nullptr);
        QPushButton *button = choice == 1 ? wizard.screen2->button1 : wizard.screen2->button2;
        const QPoint onTitle = title->mapTo(wizard.screen2, title->rect().center());
        EXPECT_EQ(wizard.screen2->hitTest(onTitle), button);
        QTest::mouseClick(title, Qt::LeftButton, {}, title->rect().center());
        EXPECT_EQ(wizard.userChoice(), choice);
        EXPECT_EQ(wizard.shownScreen(), wizard.screen3);
    }
    // Outside both choices the plain answer.
    WelcomeWizard wizard;
    press(wizard.screen1->continueButton);
    EXPECT_EQ(wizard.screen2->hitTest(QPoint(2, 2)), wizard.screen2);
}

// The update button's name is styled, not the verb before it.
TEST_F(WelcomeWizardTest, TheStyledWordsOfTheFeatureScreens)
{
    WelcomeWizard wizard;
    const QString html = wizard.screen3->UpdateFeatureTitleString->text();
    // One styled part: " Update " as the button's name.
    EXPECT_TRUE(html.contains(QStringLiteral("font-style:italic"))) << html.toStdString();
    EXPECT_EQ(html.count(QStringLiteral("font-style:italic")), 1);
    const qsizetype styled = html.indexOf(QStringLiteral("font-style:italic"));
    EXPECT_GT(styled, html.indexOf(QStringLiteral("To update an app"))) << html.toStdString();
    EXPECT_EQ(wizard.screen4->IgnoreFeatureTitleString->text().count(QStringLiteral("font-style:italic")), 2);
}

// The styled words and the rest of their sentence are drawn in one size, the
// field's own, and in its family.
TEST_F(WelcomeWizardTest, TheFeatureTextsKeepTheirFieldsFont)
{
    WelcomeWizard wizard;
    for (QLabel *field : {wizard.screen3->UpdateFeatureTitleString.data(), wizard.screen3->UpdateFeatureString.data(),
                          wizard.screen3->ManualFeatureTitleString.data(), wizard.screen3->InfoButtonFeatureTitleString.data(),
                          wizard.screen4->IgnoreFeatureTitleString.data()}) {
        const QList<TestSupport::TextRun> runs = TestSupport::laidOutRuns(field);
        ASSERT_GE(runs.size(), 2) << field->objectName().toStdString();
        for (const TestSupport::TextRun &run : runs) {
            EXPECT_EQ(QFontInfo(run.font).pixelSize(), QFontInfo(field->font()).pixelSize())
                << field->objectName().toStdString() << ": " << run.text.toStdString();
            EXPECT_EQ(run.font.family(), field->font().family()) << run.text.toStdString();
        }
    }
}

// The four lines of the screen on updating are siblings: each is drawn in the
// same size, the line on the buttons of externally updated apps too.
TEST_F(WelcomeWizardTest, TheLinesOfTheUpdateScreenShareOneSize)
{
    WelcomeWizard wizard;
    const QList<QLabel *> lines = {wizard.screen3->UpdateFeatureTitleString.data(), wizard.screen3->UpdateFeatureString.data(),
                                   wizard.screen3->ManualFeatureTitleString.data(),
                                   wizard.screen3->InfoButtonFeatureTitleString.data()};
    const int size = QFontInfo(lines.first()->font()).pixelSize();
    for (QLabel *line : lines) {
        EXPECT_EQ(QFontInfo(line->font()).pixelSize(), size) << line->objectName().toStdString();
        for (const TestSupport::TextRun &run : TestSupport::laidOutRuns(line))
            EXPECT_EQ(QFontInfo(run.font).pixelSize(), size) << line->objectName().toStdString() << ": " << run.text.toStdString();
    }
}

// The program's icon shows on the first and the last screen and beside the
// choice of the Dock; the menu-bar choice shows its own picture of the menu bar.
TEST_F(WelcomeWizardTest, EveryScreenIsPictured)
{
    TestSupport::useBundleImages();
    WelcomeWizard wizard;
    const auto pictured = [](QWidget *screen, const char *name) {
        const auto *picture = screen->findChild<QLabel *>(QString::fromUtf8(name));
        return picture && !picture->pixmap().isNull();
    };
    EXPECT_TRUE(pictured(wizard.screen1, "picture"));
    EXPECT_TRUE(pictured(wizard.screen5, "picture"));
    EXPECT_TRUE(pictured(wizard.screen2->findChild<QWidget *>(QStringLiteral("choiceContent1")), "picture"));
    EXPECT_TRUE(pictured(wizard.screen2->findChild<QWidget *>(QStringLiteral("choiceContent2")), "picture"));
    EXPECT_FALSE(wizard.windowIcon().isNull());
    // The menu-bar choice's picture is the wizard's own, drawn at least as large
    // as it is shown: the menu bar's 22-point icon enlarged looks coarse.
    const auto *menuBarPicture =
        wizard.screen2->findChild<QWidget *>(QStringLiteral("choiceContent1"))->findChild<QLabel *>(QStringLiteral("picture"));
    const QImage drawn = imageNamed(QStringLiteral("welcome_menubar"));
    ASSERT_FALSE(drawn.isNull());
    EXPECT_GE(drawn.width(), menuBarPicture->width());
    EXPECT_EQ(menuBarPicture->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              drawn.scaled(menuBarPicture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    press(wizard.screen1->continueButton);
    wizard.nextScreen(nullptr);
    press(wizard.screen3->continueButton);
    press(wizard.screen4->continueButton);
    for (int i = 0; i < wizard.screens().size(); ++i) {
        // Each screen is shown in the window for its picture.
        QWidget *screen = wizard.screens().at(i);
        static_cast<QStackedLayout *>(wizard.layout())->setCurrentWidget(screen);
        const QImage picture = TestSupport::saveScreenshot(&wizard, QStringLiteral("welcome-wizard-%1").arg(i + 1));
        EXPECT_EQ(picture.size() / picture.devicePixelRatio(), QSize(WelcomeWizard::kWidth, WelcomeWizard::kHeight));
        EXPECT_FALSE(TestSupport::isBlank(picture));
    }
}

// ---- The first start ----------------------------------------------------------------

namespace {

struct FirstStartCase {
    const char *name;
    int choice;                 // 0: on without a choice
    bool launchesAtLogin;
    int visibilitySetting;
    int visibilityOption;            // -1: as it was
    int scanImmediatelyThreshold;    // -1: as it was
};

void PrintTo(const FirstStartCase &c, std::ostream *os) { *os << c.name; }

class FirstStart : public ::testing::TestWithParam<FirstStartCase> {
protected:
    void SetUp() override
    {
        if (!haveWidgets()) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        ASSERT_TRUE(TestSupport::usePrivateSessionBus());
        RegisteredSettings::registerDefaults();
        alerts = std::make_shared<Platform::ScriptedAlertPresenter>();
        Platform::AlertPresenter::setCurrent(alerts);
        setTerminationHandler([this] { ++terminations; });
    }
    void TearDown() override
    {
        TestSupport::clearTerminationHandler();
        Platform::AlertPresenter::setCurrent(std::make_shared<Platform::TerminalAlertPresenter>());
    }
    std::shared_ptr<Platform::ScriptedAlertPresenter> alerts;
    int terminations = 0;
};

} // namespace

// Each row in a process of its own: start-up runs once per process.
TEST_P(FirstStart, TheWizardShowsAndItsChoiceIsAppliedOnce)
{
    const FirstStartCase &c = GetParam();
    TestSupport::LogCapture log;
    const qint64 threshold = defaultInt(QStringLiteral("ScanImmediatelyThreshold"));
    const qint64 option = defaultInt(VisibilityManager::kOptionKey);
    AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();

    // Start-up waits for the wizard, the program shows in the window list only.
    auto *wizard = qobject_cast<WelcomeWizard *>(delegate.welcomeWizardController.data());
    ASSERT_NE(wizard, nullptr);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_FALSE(delegate.finishedInitializing());
    EXPECT_EQ(delegate.vk(), nullptr);
    EXPECT_EQ(defaultInt(VisibilityManager::kSettingKey), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Info: OpenWelcomeWizard")));

    pressOn(*wizard);
    if (c.choice == 1) press(wizard->screen2->button1);
    else if (c.choice == 2) press(wizard->screen2->button2);
    else wizard->nextScreen(nullptr);
    pressOn(*wizard);
    pressOn(*wizard);
    pressOn(*wizard);   // the end of the tour: start-up runs again

    EXPECT_FALSE(wizard->isVisible());
    EXPECT_TRUE(delegate.finishedInitializing());
    EXPECT_EQ(defaultInt(QStringLiteral("WelcomeAssistantDone")), 1);
    EXPECT_EQ(defaultInt(QStringLiteral("FirstStart")), 1);
    ASSERT_NE(delegate.visibilityManager(), nullptr);
    EXPECT_EQ(delegate.visibilityManager()->visibilitySetting(), c.visibilitySetting);
    EXPECT_EQ(defaultInt(VisibilityManager::kSettingKey), c.visibilitySetting);
    EXPECT_EQ(defaultInt(VisibilityManager::kOptionKey), c.visibilityOption < 0 ? option : c.visibilityOption);
    EXPECT_EQ(delegate.loginItemManager()->launchesAtLogin(), c.launchesAtLogin);
    EXPECT_EQ(defaultInt(QStringLiteral("ScanImmediatelyThreshold")),
              c.scanImmediatelyThreshold < 0 ? threshold : c.scanImmediatelyThreshold);
    // The wizard is let go once its choice was applied.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return delegate.welcomeWizardController.isNull(); }));
    EXPECT_EQ(terminations, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, FirstStart,
    ::testing::Values(FirstStartCase{"MenuBarAndLogin", 1, true, 2, 1, -1},
                      FirstStartCase{"DockAndMenuBarScanningAtOnce", 2, false, 3, 1, 1},
                      FirstStartCase{"NoChoice", 0, false, 1, -1, -1}),
    [](const ::testing::TestParamInfo<FirstStartCase> &info) { return std::string(info.param.name); });

// Closing the wizard before the end of the tour ends the program without
// storing anything: the next start shows it again.
TEST_F(WelcomeWizardTest, ClosingTheFirstStartWizardEndsTheProgramAndItComesBack)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    RegisteredSettings::registerDefaults();
    int terminations = 0;
    setTerminationHandler([&] { ++terminations; });
    {
        AppDelegate delegate;
        delegate.applicationWillFinishLaunching();
        delegate.applicationDidFinishLaunching();
        auto *wizard = qobject_cast<WelcomeWizard *>(delegate.welcomeWizardController.data());
        ASSERT_NE(wizard, nullptr);
        press(wizard->screen1->continueButton);
        press(wizard->screen2->button1);
        wizard->close();
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return terminations == 1; }));
        EXPECT_EQ(defaultInt(QStringLiteral("WelcomeAssistantDone")), 0);
        EXPECT_FALSE(delegate.finishedInitializing());
    }
    AppDelegate next;
    next.applicationWillFinishLaunching();
    next.applicationDidFinishLaunching();
    EXPECT_NE(qobject_cast<WelcomeWizard *>(next.welcomeWizardController.data()), nullptr);
    TestSupport::clearTerminationHandler();
}

// From the menu the wizard changes nothing, whatever is chosen.
TEST_F(WelcomeWizardTest, TheWizardFromTheMenuChangesNothing)
{
    setDefaultInt(QStringLiteral("WelcomeAssistantDone"), 1);
    setDefaultInt(VisibilityManager::kSettingKey, 2);
    const QVariantMap before = userDefaults->persistentDomain();
    AppDelegate delegate;
    delegate.menuWelcomeWizard();
    auto *wizard = qobject_cast<WelcomeWizard *>(delegate.welcomeWizardController.data());
    ASSERT_NE(wizard, nullptr);
    pressOn(*wizard);
    press(wizard->screen2->button2);
    pressOn(*wizard);
    pressOn(*wizard);
    pressOn(*wizard);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_EQ(userDefaults->persistentDomain(), before);
    EXPECT_FALSE(delegate.finishedInitializing());
    // It stays until the next one replaces it.
    EXPECT_EQ(delegate.welcomeWizardController.data(), wizard);
    const QPointer<QObject> first = wizard;
    delegate.menuWelcomeWizard();
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(qobject_cast<WelcomeWizard *>(delegate.welcomeWizardController.data()), nullptr);
}

// ---- Settings of builds that never showed the wizard ------------------------------------------------

TEST(WelcomeWizardSettings, AFinishedWizardThatWasNeverShownIsShownOnce)
{
    struct Case {
        const char *name;
        QVariantMap stored;
        bool reset;
    };
    const QVariantList launches = {QStringLiteral("1.0.0_100_2025-01-02 03:04:05 +0000_/Applications/Velkora.app")};
    const Case cases[] = {
        {"an earlier build stored it after its launch",
         {{"WelcomeAssistantDone", 1}, {"FirstStart", 1}, {"LaunchedVersions", launches}}, true},
        {"set before any launch (the wizard skipped on purpose)", {{"WelcomeAssistantDone", 1}}, false},
        {"never finished", {{"LaunchedVersions", launches}}, false},
        {"already looked at by this build",
         {{"WelcomeAssistantDone", 1}, {"FirstStart", 1}, {"LaunchedVersions", launches}, {"WelcomeAssistantVersion", 1}},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *key : {"WelcomeAssistantDone", "FirstStart", "LaunchedVersions", "WelcomeAssistantVersion"})
            removeDefault(QString::fromLatin1(key));
        for (auto it = c.stored.constBegin(); it != c.stored.constEnd(); ++it) setDefaultObject(it.key(), it.value());
        const qint64 done = defaultInt(QStringLiteral("WelcomeAssistantDone"));
        const qint64 firstStart = defaultInt(QStringLiteral("FirstStart"));
        EXPECT_EQ(VersionUpgrade::reviewWelcomeAssistant(), c.reset);
        EXPECT_EQ(defaultInt(QStringLiteral("WelcomeAssistantDone")), c.reset ? 0 : done);
        EXPECT_EQ(defaultInt(QStringLiteral("FirstStart")), c.reset ? 0 : firstStart);
        EXPECT_EQ(defaultInt(QStringLiteral("WelcomeAssistantVersion")), 1);
        // Once per settings domain: a wizard finished now stays finished.
        setDefaultInt(QStringLiteral("WelcomeAssistantDone"), 1);
        EXPECT_FALSE(VersionUpgrade::reviewWelcomeAssistant());
        EXPECT_EQ(defaultInt(QStringLiteral("WelcomeAssistantDone")), 1);
    }
}
