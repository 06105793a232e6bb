/*
 * Builds the notice for an application with an update and hands it to the given interaction, which
 * decides whether and how to show it. The notice gets the update category, and with it the button,
 * only if a chain of checks on the record and the settings finds nothing in the way.
 */
#include "Notifications/UpdateFoundNotification.h"

#include "DataModel/AppInfo.h"
#include "Installation/AppQuitHelper.h"
#include "Inventory/AppIcons.h"
#include "Marlolib/Mac/UserNotificationHelper.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/UserInteraction.h"

using namespace marlo;

namespace {

QString shownVersion(const std::shared_ptr<VersionNumber> &version)
{
    // A missing version gives empty text, so the body still has both sides of the arrow.
    return version ? version->distinguishableVersion() : QString();
}

} // namespace

// Each check can only refuse; the button is offered when none does.
bool updateFoundNotificationOffersUpdate(const AppInfo &app)
{
    if (!app.supportedForUpdating() || !app.quickUpdateEnabled()) return false;
    // One that will be updated automatically gets no button.
    if (defaultInt(QStringLiteral("AutoUpdateEnabled")) != 0 && app.isEligibleForAutoUpdate() && app.autoUpdateEnabled())
        return false;
    if (app.hasUpdate() == SpecialUpdateFromMAS2OOM) return false;
    if (!app.updateExplanation().isEmpty()) return false;
    if (app.needsConfirmationAboutMultilingualUpdates() || app.needsConfirmationAboutLibreofficeUpdates() ||
        app.couldBePaidUpgrade())
        return false;
    // A running application gets no button either. The answer holds for this moment only, as the
    // application may be started after the notice is posted.
    return !AppQuitHelper::isCurrentlyRunning(app);
}

void displayUpdateFoundNotification(UserInteraction &interaction, const AppInfo &app, bool isNewApp)
{
    const QString title = isNewApp ? localized(QStringLiteral("Update for New App")) : localized(QStringLiteral("New App Update Found"));
    const QString body = makeLocalizedString("Version: %@ => %@", shownVersion(app.installedVersion()), shownVersion(app.newestVersion()));
    const QString subtitle = makeLocalizedString("Application: %@", app.displayName());
    const quint8 mode = quint8(defaultInt(QStringLiteral("NotificationSettingUpdateFound")));
    // Identifies the application by bundle identifier and path, since the notification's action
    // hands back this map and not the record.
    const QVariantMap info = {{UserNotificationHelper::kBundleIdentifierKey, app.bundleIdentifier()},
                              {UserNotificationHelper::kPathKey, app.path()}};
    const QString category = updateFoundNotificationOffersUpdate(app) ? UserNotificationHelper::kUpdateCategoryIdentifier : QString();
    UserNotice notice;
    notice.identifier = QStringLiteral("UpdateFound");
    notice.title = title;
    notice.body = body;
    notice.subtitle = subtitle;
    // Captures the icon data and not the record, which may be gone when the picture is made.
    // Nothing is decoded until the interaction calls this.
    notice.makeIcon = [data = app.iconData()] { return QVariant(AppIcons::imageOfIconData(data)); };
    notice.category = category;
    notice.mode = mode;
    notice.userInfo = info;
    interaction.notify(notice);
}
