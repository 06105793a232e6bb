// The "update found" notification of one application record, posted through the
// program's user interaction. It carries the "Update" button (category
// "APP_UPDATE") only when the program can update the application right now
// without asking anything first.
#pragma once

class AppInfo;
namespace marlo {
class UserInteraction;
}

// Posts "Update for New App" (the application was not listed before this scan)
// or "New App Update Found", governed by "NotificationSettingUpdateFound".
void displayUpdateFoundNotification(marlo::UserInteraction &interaction, const AppInfo &app, bool isNewApp);

// Whether the notification of this record offers the "Update" button.
bool updateFoundNotificationOffersUpdate(const AppInfo &app);
