/*
 * Guides the user through an update that has to be made by hand. manualUpdate builds a text and a
 * set of buttons from what is known about the application: its type, its homepage and its
 * configuration entry. The alert's answer is turned back into a button text and given to
 * followManualUpdateAnswer, which opens the homepage or launches the application and then starts
 * the watch for the update.
 */
#include "Installation/ManualUpdateHelper.h"

#include "DataModel/AppInfo.h"
#include "Installation/LaunchUpdaterHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/Workspace.h"

using namespace marlo;

void ManualUpdateHelper::openApp(const QString &path) { Platform::Workspace::sharedWorkspace()->launchApplication(path); }

namespace {
// Declared here because the callback in manualUpdate uses it before its definition further down.
void followManualUpdateAnswer(const std::shared_ptr<AppInfo> &app, const QString &chosen, const QString &openHomepage,
                              const QString &launchApp);
}

void ManualUpdateHelper::manualUpdate(const std::shared_ptr<AppInfo> &app)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!app) return;
    const ConfigFileEntry entry = app->configFileEntry();
    const QString typeName = app->softwareTypeName();
    const bool isApplication = app->softwareType() == SoftwareTypeApplication;

    QString base = QStringLiteral("");   // empty, not missing: it fills the text's "%@"
    if (!app->supportedForUpdating()) base = makeLocalizedString("Updating this %@ automatically is not yet supported.", typeName);
    const QVariant explanation = entry.unupdatableExplanation();
    // A specific explanation replaces the general sentence above, so at most one of the two is
    // shown.
    if (explanation.isValid())
        base = makeLocalizedString("Updating this %@ automatically is not supported because %@", typeName, explanation.toString());

    const QString openHomepage = localized(QStringLiteral("Open Homepage"));
    const QString launchApp = localized(QStringLiteral("Launch App"));
    const QString cancel = localized(QStringLiteral("Cancel"));
    QString format;
    QStringList buttons;
    if (app->hasHomepage()) {
        // The presence of any value is enough to leave out the launch button, since starting the
        // application would not help the user update it.
        if (entry.doesNotHaveBuiltInUpdater().isValid()) {
            format = localized(QStringLiteral("%@\nThis app does not have a built-in updater. You can open its homepage to download the update manually.\nNote that Velkora is now 'observing' the app and should know automatically once the app is updated."));
            buttons = {openHomepage, cancel};
        } else if (isApplication) {
            format = localized(QStringLiteral("%@\nYou can launch the app if it has a built-in update-mechanism or you can open its homepage to download the update manually.\nNote that Velkora is now 'observing' the app and should know automatically once the app is updated."));
            buttons = {launchApp, openHomepage, cancel};
        } else {
            format = localized(QStringLiteral("%@\nYou can open the homepage to download the update manually.\nNote that Velkora is now 'observing' the app and should know automatically once the app is updated."));
            buttons = {openHomepage, cancel};
        }
    } else if (!isApplication) {
        // With neither a homepage nor an application to launch there is nothing to offer, so the
        // alert has just OK and no watch follows.
        LaunchUpdaterHelper::showAlertForApp(
            *app, localized(QStringLiteral("Manual Update Info")),
            localized(QStringLiteral("Unfortunately we do not know where this update can be downloaded. If you know the homepage of this update, please let us know via 'Report App Feedback'.")),
            {localized(QStringLiteral("OK"))});
        return;
    } else {
        // Launching is the only help left here, which makes no sense for an application the entry
        // marks as having no updater.
        XQ_ASSERT(!entry.doesNotHaveBuiltInUpdater().toBool());
        format = localized(QStringLiteral("%@\nYou can launch the app if it has a built-in update-mechanism.\nNote that Velkora is now 'observing' the app and should know automatically once the app is updated."));
        buttons = {launchApp, cancel};
    }

    // Each format has one "%@" followed by a line break. If the base is empty the message starts
    // with that break, which the trimming below removes.
    QString message = makeString(format, base);
    const QString updateExplanation = app->updateExplanation();
    if (!updateExplanation.isEmpty())
        message = makeLocalizedString("%@\n\n\u203C\uFE0FAlso, our team has added this important information to this update:\n%@",
                                      message, updateExplanation);
    LaunchUpdaterHelper::showAlertForApp(*app, localized(QStringLiteral("Manual Update Info")),
                                         trimmedOfWhitespaceAndNewlines(message), buttons,
                                         [app, buttons, openHomepage, launchApp](int answer) {
                                             // Answers count from 1000, so subtracting gives the
                                             // index: with launch, homepage and cancel, 1001 gives
                                             // 1, the homepage. An answer outside the list yields
                                             // an empty string, which is treated like Cancel.
                                             followManualUpdateAnswer(app, buttons.value(answer - 1000), openHomepage, launchApp);
                                         });
}

namespace {

// What the chosen button of the manual-update question asks for.
void followManualUpdateAnswer(const std::shared_ptr<AppInfo> &app, const QString &chosen, const QString &openHomepage,
                              const QString &launchApp)
{
    // The texts are compared, not positions, because the homepage button is first in some sets and
    // second in another.
    if (chosen == openHomepage) {
        // The homepage is worked out on a background queue and opened back on the main thread. The
        // shared pointer in the lambda keeps the application's record alive until then.
        dispatch_async_back([app] {
            const QUrl homepage = app->homepageURL();
            dispatch_async_main([homepage] {
                if (homepage.isValid()) Platform::Workspace::sharedWorkspace()->openURL(homepage);
            });
        });
    } else if (chosen == launchApp) {
        ManualUpdateHelper::openApp(app->path());
    } else {
        // Cancel leaves before the watch below, so watching starts only after the user has chosen
        // to act.
        return;
    }
    // The value 0 watches this application alone. For the homepage the watch starts at once,
    // without waiting for the background lookup.
    LaunchUpdaterHelper::watchForExternalUpdate(app, 0);
}

} // namespace
