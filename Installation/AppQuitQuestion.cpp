// Asking the user to quit a running application before its update, and quitting
// it on the answer (AppQuitHelper::quitRunningApp). Apart from the rest of the
// quitting (AppQuitHelper.cpp) because the question brings the program's windows
// forward: the command-line client, which only sends quit events, loads no GUI
// library.
#include "Installation/AppQuitHelper.h"
#include "Installation/AppQuitPolling.h"

#include "DataModel/AppInfo.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Application.h"

#include <QThread>

#include <atomic>
#include <memory>

using namespace marlo;
using namespace AppQuitPolling;

namespace {

// Runs a loop of question, answer and check until the application is gone or the user cancels,
// then hands the outcome and the collected relaunch paths to the completion. Each round pairs its
// question with a background watcher; both share one session flag, so an answer stops the watcher,
// while the watcher can take back a question that is still open. A withdrawn question arrives as
// an answer that is neither Quit nor Cancel: it starts another round, which finds the application
// gone and reports success.
constexpr int kWatcherRounds = 100;
// After the quit events come one sleep and up to ten polls of 0.1 s, so about 1.1 s pass at most
// before the question returns.
constexpr int kQuitAndUpdateRounds = 10;

// What the question and its watcher share.
struct QuitQuestionSession {
    // Atomic because the answer clears it while the watcher reads it on a background thread. Each
    // round makes its own flag, so a late watcher of an earlier round can't act on a newer
    // question.
    std::atomic<bool> questionIsOpen{true};
};

// Takes the question back once the application has quit (within about 10 s).
void watchForQuit(const std::shared_ptr<AppInfo> &app, const std::shared_ptr<QuitQuestionSession> &session,
                  const std::weak_ptr<UserInteraction> &interaction)
{
    dispatch_async_back([app, session, interaction] {
        for (int round = 0; round < kWatcherRounds; ++round) {
            QThread::msleep(ulong(kPollInterval * 1000));
            if (!session->questionIsOpen.load()) return;
            if (AppQuitHelper::isCurrentlyRunning(*app)) continue;
            dispatch_async_main([session, interaction] {
                // Tested again because an answer may have come in while this block was queued;
                // withdrawing by identifier could then hit the next round's question.
                if (!session->questionIsOpen.load()) return;
                // Held weakly, so the watcher alone does not keep the interaction alive.
                if (const auto asked = interaction.lock())
                    asked->withdrawQuestion(QString::fromLatin1(AppQuitHelper::kQuitQuestionIdentifier));
                xq_log_level(5, "app has stopped, dismiss the alert automatically");
            });
            return;
        }
    });
}

std::shared_ptr<AppInfo> copyForWatcher(const AppInfo &app)
{
    // The watcher outlives nothing of the caller's: it looks at a copy of the
    // values that decide which instances belong to the record.
    auto copy = std::make_shared<AppInfo>();
    copy->setURL(app.URL());
    copy->setBundleIdentifier(app.bundleIdentifier());
    copy->setOriginalBundleIdentifier(app.originalBundleIdentifier());
    return copy;
}

UserQuestion quitQuestion(const AppInfo &app)
{
    const QString name = app.displayName();
    QString informative = makeLocalizedString(
        "The app %@ cannot be updated while it is currently running.\n\nYou can try to let Velkora quit it automatically,\nyou can quit it manually and press 'Try Again'\nor cancel the update altogether.",
        name);
    // The note wraps the text built above: its %@ takes the whole first message.
    if (app.bundleIdentifier() == QLatin1String("com.spotify.client"))
        informative = makeLocalizedString(
            "%@\n\nNOTE: if you actively use 'Spotify' we recommend not updating it with Velkora. It will update itself continuously without asking for confirmation anyway. Furthermore, updating through Velkora is not guaranteed to succeed because their only available official download actually hands out a random version of the app. We recommend selecting 'Spotify' and selecting 'Ignore this App'.",
            informative);
    UserQuestion question;
    question.identifier = QString::fromLatin1(AppQuitHelper::kQuitQuestionIdentifier);
    question.title = localized(QStringLiteral("App Running"));
    question.text = informative;
    // The order fixes the codes the answer is tested for: the first button is 1000, the third,
    // Cancel, is 1002.
    question.buttons = {makeLocalizedString("Quit & Update '%@'", name), localized(QStringLiteral("Try Again")),
                        localized(QStringLiteral("Cancel"))};
    question.checkboxTitle = localized(QStringLiteral("Re-launch apps that have been Quit after the Update"));
    question.checkboxInitiallyChecked = defaultInt(QStringLiteral("RelaunchQuittedAppsAfterUpdate")) != 0;
    return question;
}

// One round of the question; asks again after "Try Again" or a failed quit.
void askToQuit(const std::shared_ptr<AppInfo> &app, const std::shared_ptr<AppInfo> &watched,
               const std::shared_ptr<UserInteraction> &interaction, const QStringList &quitPaths,
               const AppQuitHelper::QuitCompletion &done)
{
    // Every round starts here, so an application that was quit by hand ends the loop with success
    // and no further question.
    if (!AppQuitHelper::isCurrentlyRunning(*app)) {
        if (done) done(true, quitPaths);
        return;
    }
    Platform::Application::activateIgnoringOtherApps();
    auto session = std::make_shared<QuitQuestionSession>();
    watchForQuit(watched, session, interaction);
    xq_log_level(3, "QuitRunningApp: modal started");
    interaction->ask(quitQuestion(*app), [app, watched, interaction, quitPaths, done, session](const UserAnswer &answer) {
        session->questionIsOpen.store(false);
        xq_log_level(3, "QuitRunningApp: modal ended");
        // Stored before the button is looked at, so the tick survives Try Again and Cancel and
        // preselects the checkbox of the next question.
        setDefaultInt(QStringLiteral("RelaunchQuittedAppsAfterUpdate"), answer.checkboxChecked ? 1 : 0);
        if (answer.button == 1002) {   // Cancel
            if (done) done(false, quitPaths);
            return;
        }
        if (answer.button != 1000) {   // Try Again, or the question was taken back
            askToQuit(app, watched, interaction, quitPaths, done);
            return;
        }
        xq_log_level(5, "QUITINFO: quitting app %@", app->bundleIdentifier());
        // A copy, since the captured list is const. It goes on to the next round, so paths
        // collected by a failed attempt are kept.
        QStringList paths = quitPaths;
        quitAllInstances(*app, paths, false);
        QThread::msleep(ulong(kPollInterval * 1000));
        double waited = kPollInterval;
        bool running = true;
        for (int round = 0; round < kQuitAndUpdateRounds; ++round) {
            pollOnce();
            // Counts the sleep too: an application gone at the third poll is logged with 0.1 + 3 *
            // 0.1 = 0.4 s.
            waited += kPollInterval;
            running = AppQuitHelper::isCurrentlyRunning(*app);
            if (!running) break;
        }
        xq_log_level(5, "QUITINFO: after  %.1fs app %@ still running: %i", waited, app->bundleIdentifier(), running ? 1 : 0);
        if (!running) {
            if (done) done(true, paths);
            return;
        }
        askToQuit(app, watched, interaction, paths, done);
    });
}

} // namespace

void AppQuitHelper::quitRunningApp(const std::shared_ptr<AppInfo> &app, const std::shared_ptr<UserInteraction> &interaction,
                                   QuitCompletion done)
{
    XQ_ASSERT_MAIN_THREAD();
    // Nobody can be asked without an interaction, so this succeeds only if the application is not
    // running; a null record gives false.
    if (!app || !interaction) {
        if (done) done(app && !isCurrentlyRunning(*app), {});
        return;
    }
    askToQuit(app, copyForWatcher(*app), interaction, {}, done);
}
