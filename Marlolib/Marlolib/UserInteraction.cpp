/*
 * Carries messages, questions and notices from the free functions to the interaction the program
 * installed, or to one shared fallback that uses the alert presenter. AlertUserInteraction shows
 * messages without waiting, blocks in the presenter for ordinary questions and remembers the
 * innermost open one so that it can be withdrawn. LoggingUserInteraction writes everything to the
 * log and answers questions itself, at once.
 */
#include "Marlolib/Marlolib/UserInteraction.h"

#include "Marlolib/Mac/UserNotificationHelper.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Dispatch.h"
#include "Platform/HookSlot.h"

namespace marlo {

namespace {

// A function-local static is built on first use, so an interaction can be installed even while
// other statics are still being initialized.
Platform::HookSlot<std::shared_ptr<UserInteraction>> &installed()
{
    static Platform::HookSlot<std::shared_ptr<UserInteraction>> slot;
    return slot;
}

// Runs the block in place on the main thread and queues it from any other. A queued block may run
// after the caller has returned, so it must own what it captures.
void onMainThread(std::function<void()> block)
{
    if (Platform::isMainThread()) block();
    else Platform::postToMain(std::move(block));
}

// Falls back on the program's name, and on an empty title while there is no xq object to ask.
QString titleOf(const QString &title) { return !title.isEmpty() ? title : (xq ? xq->appName() : QString()); }

} // namespace

std::shared_ptr<UserInteraction> userInteraction()
{
    // The caller gets its own shared pointer, so the interaction stays alive through the call even
    // if another thread installs a different one meanwhile.
    if (std::shared_ptr<UserInteraction> interaction = installed().get()) return interaction;
    // One object for the whole process: withdrawQuestion finds a question only in the object whose
    // ask() opened it.
    static const std::shared_ptr<UserInteraction> fallback = std::make_shared<AlertUserInteraction>();
    return fallback;
}

void setUserInteraction(std::shared_ptr<UserInteraction> interaction) { installed().set(std::move(interaction)); }

// Looks into the slot itself, because userInteraction() hides an empty slot behind the fallback.
bool hasInstalledUserInteraction() { return installed().get() != nullptr; }

void showUserMessage(const QString &identifier, const QString &title, const QString &text)
{
    UserMessage message;
    message.identifier = identifier;
    message.title = title;
    message.text = text;
    userInteraction()->showMessage(message);
}

void postUserNotice(const QString &identifier, const QString &title, const QString &body, quint8 mode)
{
    UserNotice notice;
    notice.identifier = identifier;
    notice.title = title;
    notice.body = body;
    notice.mode = mode;
    userInteraction()->notify(notice);
}

void showUserMessageThen(const QString &identifier, const QString &title, const QString &text, std::function<void()> then)
{
    UserQuestion question;
    question.identifier = identifier;
    question.title = title;
    question.text = text;
    question.buttons = {localized(QStringLiteral("OK"))};
    // The answer is ignored: with a single button there is nothing to choose, and `then` runs for
    // a withdrawn question too.
    userInteraction()->ask(question, [then = std::move(then)](const UserAnswer &) {
        if (then) then();
    });
}

// ---- Through the alert presenter ------------------------------------------------------------

void AlertUserInteraction::showMessage(const UserMessage &message)
{
    if (!message.dontWarnAgainIdentifier.isEmpty()) {
        alert_nonmodal_dontwarnagain_ever(message.dontWarnAgainIdentifier, titleOf(message.title), message.text,
                                          message.button.isEmpty() ? localized(QStringLiteral("OK")) : message.button,
                                          message.checkboxTitle);
        return;
    }
    // Captured by value, since the block may run after the caller's message is gone.
    onMainThread([message] {
        _alert_nonmodal_withicon(titleOf(message.title), message.text,
                                 message.button.isEmpty() ? localized(QStringLiteral("OK")) : message.button, message.icon, {});
    });
}

void AlertUserInteraction::ask(const UserQuestion &question, UserReply reply)
{
    XQ_ASSERT_MAIN_THREAD();
    Platform::AlertRequest request;
    request.title = titleOf(question.title);
    request.message = question.text;
    request.buttons = question.buttons;
    request.suppressionText = question.checkboxTitle;
    request.suppressionInitiallyChecked = question.checkboxInitiallyChecked;
    request.accessoryText = question.accessoryText;
    request.icon = question.icon;
    xq_log_level(3, "Alert: %@ - %@", strippedOfNewlines(request.title), strippedOfNewlines(request.message));
    // This path leaves m_openQuestion alone, which is why withdrawQuestion can't find a non-modal
    // question. The reply is copied into the completion and runs when the presenter reports a
    // button.
    if (question.nonModal) {
        Platform::AlertPresenter::current()->presentNonModal(request, [reply](const Platform::AlertResponse &response) {
            xq_log_level(3, "Alert: finished %li", long(response.button));
            UserAnswer answer;
            answer.button = response.button;
            answer.checkboxChecked = response.suppressionChecked;
            if (reply) reply(answer);
        });
        return;
    }
    // Another question can be asked while present() is still waiting, so the outer identifier is
    // saved and put back. With B asked during A, m_openQuestion goes from A to B and back to A.
    const QString previous = m_openQuestion;
    m_openQuestion = question.identifier;
    const Platform::AlertResponse response = Platform::AlertPresenter::current()->present(request);
    m_openQuestion = previous;
    xq_log_level(3, "Alert: finished %li", long(response.button));
    UserAnswer answer;
    // The presenter's own code for an aborted alert is translated, so those who reply need to know
    // only kWithdrawn.
    answer.button = response.button == Platform::AlertPresenter::kAlertAbortedResponse ? UserAnswer::kWithdrawn : response.button;
    answer.checkboxChecked = response.suppressionChecked;
    if (reply) reply(answer);
}

void AlertUserInteraction::withdrawQuestion(const QString &identifier)
{
    XQ_ASSERT_MAIN_THREAD();
    // Only the innermost question matches: while B is open on top of A, withdrawing A does
    // nothing. A question without an identifier can't be withdrawn.
    if (!m_openQuestion.isEmpty() && m_openQuestion == identifier) Platform::AlertPresenter::current()->abortModal();
}

void AlertUserInteraction::notify(const UserNotice &notice)
{
    UserNotificationHelper *helper = UserNotificationHelper::sharedInstance();
    QVariant icon = notice.icon;
    // Mode 2 and a silenced helper show nothing: no picture is made for them.
    if (!icon.isValid() && notice.makeIcon && notice.mode != 2 && helper->enabled()) icon = notice.makeIcon();
    helper->displayUserNotification(notice.title, notice.body, notice.subtitle, icon, notice.category, notice.mode,
                                    notice.userInfo);
}

// ---- Into the log ---------------------------------------------------------------------------

void LoggingUserInteraction::showMessage(const UserMessage &message)
{
    xq_log_level(3, "Message not shown: %@ - %@", strippedOfNewlines(titleOf(message.title)), strippedOfNewlines(message.text));
}

void LoggingUserInteraction::ask(const UserQuestion &question, UserReply reply)
{
    UserAnswer answer;
    // Picks the last button: three buttons give 1000 + 3 - 1 = 1002. An empty list counts as a
    // single button and gives 1000.
    answer.button = 1000 + int(std::max<qsizetype>(question.buttons.size(), 1)) - 1;
    answer.checkboxChecked = question.checkboxInitiallyChecked;
    xq_log_level(3, "Question not asked: %@ - %@ (answered %i)", strippedOfNewlines(question.title),
                 strippedOfNewlines(question.text), answer.button);
    // The reply runs before ask() returns, so no question is ever left open here to be withdrawn.
    if (reply) reply(answer);
}

void LoggingUserInteraction::notify(const UserNotice &notice)
{
    xq_log_level(3, "Notification not posted: %@ - %@", strippedOfNewlines(notice.title), strippedOfNewlines(notice.body));
}

} // namespace marlo
