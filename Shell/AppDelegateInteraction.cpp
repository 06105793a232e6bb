/*
 * Answers two kinds of question in its own way and hands every other one unchanged to
 * AlertUserInteraction. A major update with a record runs the custom window modally, so its reply
 * comes before ask returns. The language question still uses the base class's alert, with a log
 * line before and after. The window's text is worked out apart from the window, so it can be had
 * without opening one.
 */
#include "Shell/AppDelegateInteraction.h"

#include "DataModel/AppInfo.h"
#include "Engine/AppUpdateOperation.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Log.h"
#include "Platform/Application.h"
#include "UIHelpers/Blocks/AlertWindowController.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include <memory>

using namespace marlo;

AppDelegateInteraction::MajorUpdateWarning AppDelegateInteraction::majorUpdateWarning(const AppInfo &app)
{
    MajorUpdateWarning warning;
    const QString explanation = app.updateExplanation();
    // Settled before the copies are added, so the text can be filled while this stays false.
    warning.hasExplanation = !explanation.isEmpty();
    warning.text = AppUpdateOperation::withDuplicateInstallations(warning.hasExplanation ? explanation : QStringLiteral(""), app);
    // Without an explanation the copies stand on their own.
    if (!warning.hasExplanation && warning.text.startsWith(QLatin1String("\n\n"))) warning.text = warning.text.mid(2);
    return warning;
}

void AppDelegateInteraction::fillMajorUpdateWindow(AlertWindowController &window, const AppInfo &app)
{
    const MajorUpdateWarning warning = majorUpdateWarning(app);
    if (warning.isEmpty()) {
        window.collapseWarningText();
    } else {
        window.warningMessage()->setPlainText(warning.text);
        // Copies without an explanation are shown, but not as the team's words.
        if (!warning.hasExplanation) window.teamInfoLabelText()->hide();
    }
    window.cancelButton()->setFocus();
}

int AppDelegateInteraction::askMajorUpdate(const AppInfo &app)
{
    AlertWindowController window;
    fillMajorUpdateWindow(window, app);
    // Only 1 counts as consent; any other result of the modal run becomes Cancel.
    return window.runModal() == 1 ? 1000 : 1001;
}

void AppDelegateInteraction::ask(const UserQuestion &question, UserReply reply)
{
    XQ_ASSERT_MAIN_THREAD();
    const auto app = question.subject.value<std::shared_ptr<AppInfo>>();
    // The subject gives a null pointer when it holds no record; the question then falls through to
    // the plain alert at the end.
    if (question.identifier == kMajorAppUpdateQuestion && app) {
        xq_log_level(3, "Alert: %@ - %@", question.title, app->displayName());
        UserAnswer answer;
        answer.button = askMajorUpdate(*app);
        if (reply) reply(answer);
        return;
    }
    if (question.identifier == kMultilingualUpdateQuestion) {
        Platform::Application::activateIgnoringOtherApps();
        xq_log_level(3, "MultilingualAppUpdate: modal started");
        // The reply is wrapped so that the end is logged before the caller goes on.
        AlertUserInteraction::ask(question, [reply](const UserAnswer &answer) {
            xq_log_level(3, "MultilingualAppUpdate: modal ended");
            if (reply) reply(answer);
        });
        return;
    }
    AlertUserInteraction::ask(question, std::move(reply));
}
