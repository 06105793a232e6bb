// The desktop program's answers to an update's confirmations: the real engine
// asks through the application delegate's interaction, whose alerts the scripted
// presenter answers as a user would.
#include "Engine/AppUpdateOperation.h"
#include "Engine/Velkora.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/SystemFacts.h"
#include "Shell/AppDelegateInteraction.h"
#include "tests/Engine/UpdateTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WindowTesting.h"
#include "UIHelpers/Blocks/AlertWindowController.h"

#include <QLabel>
#include <QTextEdit>

#include <QApplication>
#include <QJsonObject>

#include <csignal>

#include <gtest/gtest.h>

using namespace EngineTests;
using namespace UpdateTests;
using namespace marlo;

namespace {

// These tests check which alert button lets an update go on. Each builds an engine over fixture
// bundles, and the table-driven ones queue one scripted answer, call updateApp with the delegate's
// interaction and then compare the result with the single alert that was shown. All rounds of a
// table share one presenter, so the order is fixed: clear it, build the engine, queue the answer,
// update, then read the alert. A round that queues an update also waits for its batch to end. One
// test asks nothing and inspects the filled window itself.
class DelegateConfirmations : public UpdateQueueTest {
protected:
    void SetUp() override
    {
        // Widgets need a full QApplication, so a plain core application gives null here.
        // GTEST_SKIP returns at once: the base set-up does not run, interaction stays null, and
        // the test body is not entered.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        UpdateQueueTest::SetUp();
        interaction = std::make_shared<AppDelegateInteraction>();
    }
    // Call this before updateApp, since the tests read the alert as soon as that call returns. The
    // suppression box is separate from the button, so a cancelled alert can still carry a ticked
    // box.
    void answer(int button, bool suppression = false)
    {
        Platform::AlertResponse response;
        response.button = button;
        response.suppressionChecked = suppression;
        alerts->enqueue(response);
    }
    // The count is checked with EXPECT because gtest's fatal assertions cannot be used in a
    // function that returns a value. With no alert shown, value(0) gives a default request, so the
    // caller's comparisons fail instead of reading past the end.
    Platform::AlertRequest onlyAlert() const
    {
        const auto shown = alerts->requests();
        EXPECT_EQ(shown.size(), 1);
        return shown.value(0);
    }

    std::shared_ptr<AppDelegateInteraction> interaction;
};

} // namespace

// A major upgrade is asked in the custom window (under the scripted presenter:
// Cancel 1000, Continue 1001); only Continue goes on. The team's explanation and
// the installed copies are shown under the fixed text.
TEST_F(DelegateConfirmations, AMajorUpgradeGoesOnOnlyWithContinue)
{
    struct Case {
        const char *name;
        int button;
        bool copies;
        bool queued;
    };
    // Button codes follow the button order, starting at 1000. Closing the window matches neither
    // button and must count as a refusal. The second copy changes only the text, so Continue still
    // queues the update.
    const Case cases[] = {
        {"continue", 1001, false, true},
        {"cancel", 1000, false, false},
        {"window closed", Platform::AlertPresenter::kAlertAbortedResponse, false, false},
        {"two copies", 1001, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the second round would find two requests and onlyAlert would fail.
        alerts->clear();
        const auto explained = brokenApp(QStringLiteral("Explained"), QStringLiteral("com.example.explained"));
        Velkora::AppInfoList list{explained};
        // The same identifier under another name and path is what makes the application count as
        // installed twice.
        if (c.copies) list << brokenApp(QStringLiteral("Explained Copy"), QStringLiteral("com.example.explained"));
        Velkora &v = engineWith({{QStringLiteral("com.example.explained"),
                                  QJsonObject{{QStringLiteral("ex"), QStringLiteral("Read this first.")}}}},
                                list);
        // The recorder is in place before updateApp, so that nothing the batch posts from then on
        // is missed.
        NotificationRecorder notifications(&v);
        answer(c.button);
        EXPECT_EQ(requested(v.updateApp(explained, true, interaction)), c.queued);
        const Platform::AlertRequest shown = onlyAlert();
        EXPECT_EQ(shown.title, QStringLiteral("Major App Update"));
        EXPECT_EQ(shown.buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Continue")}));
        EXPECT_TRUE(shown.informativeText.startsWith(QStringLiteral("Read this first."))) << shown.informativeText.toStdString();
        // Comparing with c.copies checks both directions: the paragraph must appear with two
        // copies and be absent with one. The updated application is itself among the listed
        // copies.
        EXPECT_EQ(shown.informativeText.contains(QStringLiteral("Also, note that you have this app installed multiple times:\n")
                                                 + explained->path() + QStringLiteral(" (v: '1.0')")),
                  c.copies)
            << shown.informativeText.toStdString();
        // A queued update goes on after updateApp returns, so it must finish before the next round
        // sets up its own engine.
        if (c.queued) {
            EXPECT_TRUE(waitForBatchEnd(notifications));
        }
    }
}

// Without an explanation the window is the short one; two installed copies are
// still listed in it.
TEST_F(DelegateConfirmations, TheMajorUpdateWindowShowsWhatItHas)
{
    const auto one = brokenApp(QStringLiteral("Plain"), QStringLiteral("com.example.plain"));
    Velkora &v = engineWith({}, {one});
    EXPECT_TRUE(AppDelegateInteraction::majorUpdateWarning(*one).isEmpty());
    const auto copy = brokenApp(QStringLiteral("Plain Copy"), QStringLiteral("com.example.plain"));
    // The warning is worked out from the engine's current list at each call: the same argument
    // gave an empty warning before this insertion.
    v.insertObjectInAllAppInfos(copy);
    const auto warning = AppDelegateInteraction::majorUpdateWarning(*one);
    EXPECT_FALSE(warning.hasExplanation);
    EXPECT_TRUE(warning.text.startsWith(QStringLiteral("Also, note that you have this app installed multiple times:\n")))
        << warning.text.toStdString();
    EXPECT_TRUE(warning.text.contains(copy->path()));

    // The window as the user sees it: the copies in the text box, without the team's label.
    AlertWindowController window;
    AppDelegateInteraction::fillMajorUpdateWindow(window, *one);
    // The window has not been shown yet, so isVisible would be false for its children in any case;
    // isHidden tells whether a part was hidden on purpose.
    EXPECT_FALSE(window.warningMessageView()->isHidden());
    EXPECT_TRUE(window.teamInfoLabelText()->isHidden());
    EXPECT_EQ(window.warningMessage()->toPlainText(), warning.text);
    const QImage picture = TestSupport::saveScreenshot(&window, QStringLiteral("confirmation_major_update_copies"));
    EXPECT_EQ(picture.width(), AlertWindowController::kWidth);
    EXPECT_FALSE(TestSupport::isBlank(picture));
    // One copy only: the short window.
    v.removeObjectFromAllAppInfos(copy);
    AlertWindowController shortWindow;
    AppDelegateInteraction::fillMajorUpdateWindow(shortWindow, *one);
    EXPECT_TRUE(shortWindow.warningMessageView()->isHidden());
    // With nothing to explain or list, the text area is folded away and the window is shorter by
    // exactly that amount.
    EXPECT_EQ(shortWindow.height(), AlertWindowController::kHeight - AlertWindowController::kCollapsedHeightChange);
}

// Replacing an App Store copy: Continue (the first button) goes on; a free
// application's text leaves out the licence clause.
TEST_F(DelegateConfirmations, AnAppStoreCopyIsReplacedOnlyWithContinue)
{
    struct Case {
        const char *name;
        int button;
        bool free;
        bool queued;
    };
    // Here Continue comes first and is 1000, the reverse of the major upgrade window. The free
    // application is cancelled because only its text matters.
    const Case cases[] = {
        {"continue", 1000, false, true},
        {"cancel", 1001, false, false},
        {"free application", 1001, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts->clear();
        const auto store = brokenApp(QStringLiteral("Store"), QStringLiteral("com.example.store"), 2);
        QJsonObject entry;
        if (c.free) entry.insert(QStringLiteral("fr"), 1);
        Velkora &v = engineWith({{QStringLiteral("com.example.store"), entry}}, {store});
        NotificationRecorder notifications(&v);
        answer(c.button);
        EXPECT_EQ(requested(v.updateApp(store, true, interaction)), c.queued);
        const Platform::AlertRequest shown = onlyAlert();
        EXPECT_EQ(shown.title, QStringLiteral("App Upgrade Confirmation"));
        EXPECT_EQ(shown.buttons, (QStringList{QStringLiteral("Continue"), QStringLiteral("Cancel")}));
        // Neither ending can pass for the other: the longer text ends in "work.", not "anymore.".
        const QString end = c.free ? QStringLiteral("anymore.") : QStringLiteral("anymore and that your license will continue to work.");
        EXPECT_TRUE(shown.message.endsWith(end)) << shown.message.toStdString();
        if (c.queued) {
            EXPECT_TRUE(waitForBatchEnd(notifications));
        }
    }
}

// The download's language: Continue goes on, Open App instead opens it, Cancel
// stops; the "don't ask again" box is kept whatever the button, and a kept box
// means the next update of it is not asked.
TEST_F(DelegateConfirmations, TheLanguageQuestionAndItsDontAskAgainBox)
{
    // This setting outlives the engines built below, so the test resets it at the end. From
    // "de-DE" the alert offers the 'de' version.
    Platform::SystemFacts::setPreferredLanguages({QStringLiteral("de-DE")});
    const QString asked = QStringLiteral("_VKT|com.example.lingo_asked");
    struct Case {
        const char *name;
        int button;
        bool dontAskAgain;
        bool queued;
        bool opened;
    };
    // The last two cases differ only in the box, which shows that it is stored even when no update
    // is queued.
    const Case cases[] = {
        {"continue", 1000, false, true, false},
        {"open instead", 1001, false, false, true},
        {"cancel", 1002, false, false, false},
        {"cancel, don't ask again", 1002, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts->clear();
        // A 1 left from an earlier round would suppress the question, and onlyAlert would then
        // find no alert.
        removeDefault(asked);
        // Each round has its own launch record, so the count below covers only that round's
        // launches.
        const QString launches = TestSupport::makeTempDir(QStringLiteral("lang")) + QStringLiteral("/launches");
        Velkora::AppInfoPtr lingo;
        Velkora &v = engineWithMultilingualApp(launches, true, &lingo);
        NotificationRecorder notifications(&v);
        TestSupport::LogCapture log;
        answer(c.button, c.dontAskAgain);
        EXPECT_EQ(requested(v.updateApp(lingo, true, interaction)), c.queued);
        const Platform::AlertRequest shown = onlyAlert();
        EXPECT_EQ(shown.title, QStringLiteral("Multilingual App Update"));
        EXPECT_EQ(shown.buttons, (QStringList{QStringLiteral("Continue"), QStringLiteral("Open App instead"), QStringLiteral("Cancel")}));
        EXPECT_EQ(shown.suppressionText, QStringLiteral("Don't ask again, always update this app to 'de' version"));
        EXPECT_TRUE(log.contains(QStringLiteral("MultilingualAppUpdate: modal started")));
        EXPECT_TRUE(log.contains(QStringLiteral("MultilingualAppUpdate: modal ended")));
        EXPECT_EQ(defaultInt(asked), c.dontAskAgain ? 1 : 0);
        EXPECT_EQ(lingo->needsConfirmationAboutMultilingualUpdates(), !c.dontAskAgain);
        if (c.opened) {
            // The launch may be recorded after updateApp returns, so the event loop runs until
            // exactly one entry is there.
            EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return BundleFixtures::launchesIn(launches).size() == 1; }));
        }
        if (c.queued) {
            EXPECT_TRUE(waitForBatchEnd(notifications));
        }
        // The record holds process ids; any fixture application that was opened is ended here so
        // that it does not outlive its round.
        for (const QString &pid : BundleFixtures::launchesIn(launches)) ::kill(pid.toInt(), SIGKILL);
    }
    removeDefault(asked);
    Platform::SystemFacts::setPreferredLanguages({});
}

// The office suite: its first button opens it (no update), Continue goes on,
// Cancel stops.
TEST_F(DelegateConfirmations, TheOfficeSuiteQuestionKeepsItsButtonOrder)
{
    struct Case {
        const char *name;
        int button;
        bool queued;
    };
    // The first button opens the suite and must not queue an update, so 1000 means the opposite of
    // what it means in the language question.
    const Case cases[] = {{"open", 1000, false}, {"continue", 1001, true}, {"cancel", 1002, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts->clear();
        const QString path = apps + QStringLiteral("/LibreOffice.app");
        ASSERT_TRUE(BundleFixtures::makeApp(path, QStringLiteral("org.libreoffice.script")));
        // The file holds a single byte, so its name and place in the bundle are what this fixture
        // provides, not its content.
        ASSERT_TRUE(TestSupport::writeFile(path + QStringLiteral("/Contents/Resources/registry/res/registry_de.xcd"), "x"));
        const auto office = updatable(path, QStringLiteral("org.libreoffice.script"));
        Velkora &v = engineWith({}, {office});
        NotificationRecorder notifications(&v);
        answer(c.button);
        EXPECT_EQ(requested(v.updateApp(office, true, interaction)), c.queued);
        const Platform::AlertRequest shown = onlyAlert();
        EXPECT_EQ(shown.title, QStringLiteral("Multilingual LibreOffice Update"));
        EXPECT_EQ(shown.buttons,
                  (QStringList{QStringLiteral("Open LibreOffice"), QStringLiteral("Continue"), QStringLiteral("Cancel")}));
        if (c.queued) {
            EXPECT_TRUE(waitForBatchEnd(notifications));
        }
    }
}
