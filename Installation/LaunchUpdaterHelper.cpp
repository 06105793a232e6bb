/*
 * Runs the updater that alone may update a given application, after telling the user why.
 * launchUpdater picks one branch by vendor, configuration entry or path; the branch finds the
 * updater on disk and passes message, button text and path to explainAndLaunch, or shows a plain
 * alert when the updater is absent. A successful path through explainAndLaunch ends in
 * watchAfterLaunch, which calls the hook the engine installed through setExternalUpdateWatch.
 * Alerts go through showAlertForApp, and their answers may arrive after the calling function has
 * returned, so the callbacks hold their own copies of what they need.
 */
#include "Installation/LaunchUpdaterHelper.h"

#include "DataModel/AppInfo.h"
#include "DataModel/VersionComparators.h"
#include "DataModel/VersionNumber.h"
#include "Inventory/FinderTags.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/HookSlot.h"
#include "Platform/Paths.h"
#include "Platform/Workspace.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/ServiceSettings.h"

#include <QUrl>

using namespace marlo;

namespace {

// The slot is a local static, built on the first call, so it exists even if the engine sets its
// hook while other globals are still being constructed.
Platform::HookSlot<LaunchUpdaterHelper::ExternalUpdateWatch> &watchHook()
{
    static Platform::HookSlot<LaunchUpdaterHelper::ExternalUpdateWatch> slot;
    return slot;
}

// One row of the vendors whose applications only the vendor's updater may update.
struct VendorUpdater {
    // Pointer to a const member of AppInfo. It decides whether a row applies, and
    // launchVendorUpdater also compares it to recognise the rows that need special treatment when
    // the updater is absent.
    bool (AppInfo::*test)() const;
    const char *vendorName;
    const char *updaterName;
    const char *updaterBundleIdentifier;
    // Takes two "%@": the vendor name first, the updater name second. A new text must keep that
    // order.
    const char *message;
};

constexpr const char *kOnlyUpdater = "Apps from '%@' can only be updated using the '%@' updater.";

// Rows are tried from top to bottom and the first match wins, so the order matters if an
// application could satisfy two tests.
const VendorUpdater kVendorUpdaters[] = {
    {&AppInfo::isUtilityVendorAutoupdaterApp, "Bresink Software", "Bresink Software Updater",
     "com.bresink.system.BresinkSoftwareUpdater", kOnlyUpdater},
    {&AppInfo::isXLNAudioAutoupdaterApp, "XLN Audio", "XLN Online Installer", "com.xlnaudio.xlnonlineinstaller", kOnlyUpdater},
    {&AppInfo::isWavesaudioAutoupdaterApp, "Waves Audio", "Waves Central", "com.WavesAudio.central", kOnlyUpdater},
    {&AppInfo::isToontrackAutoupdaterApp, "Toontrack Music", "Toontrack Product Manager", "com.toontrack.productmanager",
     kOnlyUpdater},
    {&AppInfo::isSteinbergAutoupdaterApp, "Steinberg Media Technologies", "Steinberg Download Assistant",
     "net.steinberg.elicenser.SteinbergDownloadAssistant", kOnlyUpdater},
    {&AppInfo::isBattleNetAutoupdaterApp, "Blizzard Entertainment", "Battle.net", "net.battle.app",
     "Games from '%@' can only be updated using the '%@' updater."},
    {&AppInfo::isEpsonAutoupdaterApp, "Epson", "Epson Software Updater", "com.epson.EPSON_Software_Updater",
     "Some apps from '%@' can only be updated using the '%@' or are otherwise cumbersome to download, requiring multiple steps on the website."},
};

QString text(const char *s) { return QString::fromUtf8(s); }

// The only button is OK and no callback is passed, so nothing is launched or watched afterwards.
void showUpdateInfo(const AppInfo &app, const QString &message)
{
    LaunchUpdaterHelper::showAlertForApp(app, localized(QStringLiteral("Update Info")), message,
                                         {localized(QStringLiteral("OK"))});
}

// After a launch: watch the application and those of its vendor, and mark it as
// waiting for its installer.
void watchAfterLaunch(const std::shared_ptr<AppInfo> &app)
{
    // The value 2 widens the watch to the vendor's other applications, since one run of an updater
    // can change several of them.
    LaunchUpdaterHelper::watchForExternalUpdate(app, 2);
    app->setAppIsWaitingForInstaller(true);
}

// Explains the updater (unless the user confirmed it once), launches it and watches.
void explainAndLaunch(const std::shared_ptr<AppInfo> &app, const QString &message, const QString &launchButton,
                      const QString &updaterPath)
{
    // The key holds the bundle identifier, so confirming one application does not silence the
    // explanation for another from the same vendor.
    const QString key = makeString("DSE_%@", app->bundleIdentifier());
    if (defaultInt(key) < 1) {
        // The launch button is first and therefore answers 1000. The lambda copies the shared
        // pointer, key and path because the alert may be answered after this function has ended.
        LaunchUpdaterHelper::showAlertForApp(*app, localized(QStringLiteral("Update Info")), message,
                                             {launchButton, localized(QStringLiteral("OK"))}, [app, key, updaterPath](int answer) {
                                                 // With OK nothing is stored, so the same explanation
                                                 // comes up again next time; only a launch counts as
                                                 // confirmation.
                                                 if (answer != 1000) return;
                                                 setDefaultInt(key, 1);
                                                 LaunchUpdaterHelper::_launchUpdaterAtURL(updaterPath);
                                                 watchAfterLaunch(app);
                                             });
        // Without this return the updater would start before the user had answered.
        return;
    }
    LaunchUpdaterHelper::_launchUpdaterAtURL(updaterPath);
    watchAfterLaunch(app);
}

QString officeFAQAddress()
{
    QString site = CGIInfoHelper::websiteURL().toString();
    // Adds the slash only when it is missing, so the site and the page path neither run together
    // nor get a double slash.
    if (!site.endsWith(QLatin1Char('/'))) site += QLatin1Char('/');
    return site + QStringLiteral("velkora/faq.html#TOOSOON");
}

// Declared ahead because launchOfficeUpdater, which comes first, calls it both directly and from
// its alert callback.
void launchOfficeAutoUpdater(const std::shared_ptr<AppInfo> &app);

// Microsoft Office: an upgrade alert for the old editions, then the Microsoft updater.
void launchOfficeUpdater(const std::shared_ptr<AppInfo> &app)
{
    // The installed version may be null; the comparisons then work on an empty string instead of
    // dereferencing it.
    const std::shared_ptr<VersionNumber> installed = app->installedVersion();
    const QString version = installed ? installed->svs() : QString();
    QString upgrade;
    // The limits must stay in ascending order, as the first one above the version decides. For
    // example, 15.0 gets the too-old text, 16.16 the Office 2016 text and 16.78 the Office 2019
    // text, while 16.79 passes all three and gets no upgrade alert. With 16.79 tested first, the
    // older editions would be told they are Office 2019.
    if (QZSUStandardVersionComparator::isVersionOlderThan(version, QStringLiteral("16.0")))
        upgrade = localized(QStringLiteral("Your version of Microsoft Office is too old to be updatable to the current version for free. You'll need to purchase Office 2021 or Office 365 to update to the newest version."));
    else if (QZSUStandardVersionComparator::isVersionOlderThan(version, QStringLiteral("16.17")))
        upgrade = localized(QStringLiteral("The newest update to Microsoft Office is only available for customers of 'Office 365' and is not available for customers of 'Office 2016'. You'll need to purchase either 'Office 365' or 'Office 2021' to get the newest version."));
    else if (QZSUStandardVersionComparator::isVersionOlderThan(version, QStringLiteral("16.79")))
        upgrade = localized(QStringLiteral("The newest update to Microsoft Office is only available for customers of 'Office 365' and is not available for customers of 'Office 2019'. You'll need to purchase either 'Office 365' or 'Office 2021' to get the newest version."));
    if (!upgrade.isEmpty()) {
        // Here OK is the first button and the launch the second, the reverse of explainAndLaunch,
        // so the callback tests for 1001. Choosing the launch leads on to the updater's own
        // explanation, unless that was confirmed earlier.
        LaunchUpdaterHelper::showAlertForApp(*app, localized(QStringLiteral("Upgrade Info")), upgrade,
                                             {localized(QStringLiteral("OK")), localized(QStringLiteral("Launch 'AutoUpdater'"))},
                                             [app](int answer) {
                                                 if (answer == 1001) launchOfficeAutoUpdater(app);
                                             });
        return;
    }
    launchOfficeAutoUpdater(app);
}

// The Microsoft updater itself, after the upgrade alert (when there was one).
void launchOfficeAutoUpdater(const std::shared_ptr<AppInfo> &app)
{
    // The address is appended after the translation, so the translated text does not depend on it.
    const QString message = localized(QStringLiteral("Velkora cannot update Microsoft Office apps because they can only be updated using the 'Microsoft AutoUpdater'.\n\nNote that the Microsoft Autoupdater does a 'staged rollout' and may not offer you the update yet if it has just been released, see here: "))
        + officeFAQAddress();
    const QString updater = LaunchUpdaterHelper::microsoftAutoUpdatePath();
    // microsoftAutoUpdatePath returns its fixed place without looking at the disk, so existence
    // has to be tested here. The Adobe and Steam lookups do that themselves and return an empty
    // string instead.
    if (!fileExists(updater)) {
        showUpdateInfo(*app, message);
        return;
    }
    explainAndLaunch(app, message, localized(QStringLiteral("Launch 'AutoUpdater'")), updater);
}

void launchAdobeManager(const std::shared_ptr<AppInfo> &app)
{
    // The placeholder at the end takes the sentence about a paid upgrade when the new version
    // could be one.
    const QString message = makeLocalizedString(
        "Velkora cannot update 'Adobe CreativeCloud' apps because they can only be updated using the 'Creative Cloud app'.%@",
        app->couldBePaidUpgrade()
            ? localized(QStringLiteral(" Since the current version involves a major update, you may have to purchase this upgrade."))
            : QString());
    const QString manager = LaunchUpdaterHelper::adobeManagerPath();
    if (manager.isEmpty()) {
        showUpdateInfo(*app, message);
        return;
    }
    explainAndLaunch(app, message, localized(QStringLiteral("Launch 'Application Manager'")), manager);
}

// The vendors of the table. Answers false when no row matches.
bool launchVendorUpdater(const std::shared_ptr<AppInfo> &app)
{
    for (const VendorUpdater &row : kVendorUpdaters) {
        // Calls the row's test on this application through the member pointer.
        if (!((*app).*(row.test))()) continue;
        const QString updaterName = text(row.updaterName);
        const QString message = makeLocalizedString(row.message, text(row.vendorName), updaterName);
        // The updater is looked up by bundle identifier, so it is found wherever it is registered
        // and not just in one fixed folder.
        const QString updater =
            Platform::Workspace::sharedWorkspace()->pathForApplicationWithBundleIdentifier(text(row.updaterBundleIdentifier));
        if (!updater.isEmpty()) {
            explainAndLaunch(app, message, makeLocalizedString("Launch '%@'", updaterName), updater);
            return true;
        }
        // Returning true without an alert tells launchUpdater that the application has been dealt
        // with, so it does not go on to the configuration entry, the Steam path or the error
        // report.
        if (row.test == &AppInfo::isBattleNetAutoupdaterApp) return true;   // nothing to offer
        // For this vendor the alert can also offer a download. OK answers 1000 and does nothing;
        // the download button answers 1001 and opens the address from the service settings. No
        // watch is started on this path.
        if (row.test == &AppInfo::isUtilityVendorAutoupdaterApp) {
            LaunchUpdaterHelper::showAlertForApp(
                *app, localized(QStringLiteral("Update Info")), message,
                {localized(QStringLiteral("OK")), makeLocalizedString("Download '%@'", updaterName)}, [](int answer) {
                    if (answer == 1001)
                        Platform::Workspace::sharedWorkspace()->openURL(serviceURL(kUtilityVendorUpdaterDownloadURLKey));
                });
            return true;
        }
        // Every other vendor whose updater is absent gets the explanation alone.
        showUpdateInfo(*app, message);
        return true;
    }
    return false;
}

// An updater that the configuration entry names.
void launchConfiguredUpdater(const std::shared_ptr<AppInfo> &app)
{
    const ConfigFileEntry entry = app->configFileEntry();
    const QString updaterBID = entry._launchUpdaterUpdaterBID().toString();
    const QString updaterPath = entry._launchUpdaterUpdaterPath().toString();
    const QString updaterName = entry._launchUpdaterUpdaterName().toString();
    // The bundle identifier has priority; the entry's path is consulted only if that lookup finds
    // nothing.
    QString updater = Platform::Workspace::sharedWorkspace()->pathForApplicationWithBundleIdentifier(updaterBID);
    if (updater.isEmpty() && !updaterPath.isEmpty()) {
        const QString mapped = Platform::macPath(expanded(updaterPath));
        // Assigned only when the file exists, so a non-empty updater below means that one was
        // really found.
        if (fileExists(mapped)) updater = mapped;
    }
    const QString message = makeLocalizedString("The app '%@' can only be updated using the '%@' updater.",
                                                app->displayName(), updaterName);
    if (updater.isEmpty()) {
        const QString missing =
            localized(QStringLiteral("Unfortunately the updater is not installed so Velkora cannot launch it for you."));
        // The missing path is shown only if the entry has no bundle identifier, because then the
        // path was the sole means of finding the updater.
        if (!updaterBID.isEmpty()) showUpdateInfo(*app, makeString("%@\n%@", message, missing));
        else showUpdateInfo(*app, makeString("%@\n%@\n%@", message, missing, makeLocalizedString("Missing Path: %@", updaterPath)));
        return;
    }
    explainAndLaunch(app, message, makeLocalizedString("Launch '%@'", updaterName), updater);
}

// Unlike the configured updaters, this needs no configuration entry: launchUpdater comes here from
// the path alone.
void launchSteam(const std::shared_ptr<AppInfo> &app)
{
    const QString message = makeLocalizedString("The game '%@' can only be updated using Steam.", app->displayName());
    const QString steam = LaunchUpdaterHelper::steamPath();
    if (steam.isEmpty()) {
        showUpdateInfo(*app, makeString("%@\n%@", message,
                                        localized(QStringLiteral("Unfortunately Steam is not installed so Velkora cannot launch it for you."))));
        return;
    }
    explainAndLaunch(app, message, localized(QStringLiteral("Launch 'Steam'")), steam);
}

} // namespace

bool LaunchUpdaterHelper::isLaunchUpdaterApp(const AppInfo &app)
{
    // Any value counts, even 0, because only its presence is tested; launchUpdater looks at the
    // number itself.
    if (app.configFileEntry()._isLaunchUpdaterApp().isValid()) return true;
    return app.path().contains(QLatin1String("/steamapps/common/"));
}

void LaunchUpdaterHelper::setExternalUpdateWatch(ExternalUpdateWatch watch) { watchHook().set(std::move(watch)); }

bool LaunchUpdaterHelper::hasExternalUpdateWatch() { return watchHook().isSet(); }

void LaunchUpdaterHelper::watchForExternalUpdate(const std::shared_ptr<AppInfo> &app, int rescanSimilar)
{
    // The hook is copied into a local before the call, so replacing it in the slot meanwhile does
    // not destroy the function that is running. With no hook set the call does nothing.
    if (const ExternalUpdateWatch watch = watchHook().get()) watch(app, rescanSimilar);
}

QString LaunchUpdaterHelper::microsoftAutoUpdatePath()
{
    return Platform::macPath(QStringLiteral("/Library/Application Support/Microsoft/MAU2.0/Microsoft AutoUpdate.app"));
}

// The places are tried in order, so Creative Cloud is preferred when both are installed.
QString LaunchUpdaterHelper::adobeManagerPath()
{
    for (const char *place : {"/Applications/Utilities/Adobe Creative Cloud/ACC/Creative Cloud.app",
                              "/Applications/Utilities/Adobe Application Manager/core/Adobe Application Manager.app"}) {
        const QString path = Platform::macPath(QString::fromLatin1(place));
        if (fileExists(path)) return path;
    }
    return QString();
}

// The registered application is returned as it is; the fixed place is used only after a check that
// it exists, so an empty result means Steam was not found.
QString LaunchUpdaterHelper::steamPath()
{
    const QString registered =
        Platform::Workspace::sharedWorkspace()->pathForApplicationWithBundleIdentifier(QStringLiteral("com.valvesoftware.steam"));
    if (!registered.isEmpty()) return registered;
    const QString fixed = Platform::macPath(QStringLiteral("/Applications/Steam.app"));
    return fileExists(fixed) ? fixed : QString();
}

// The order of the branches is the priority. launchVendorUpdater does its work inside the
// condition, alert and launch included, and its true result only stops the chain, which is why its
// branch is empty. Anything placed after it runs only for applications that match no vendor row.
void LaunchUpdaterHelper::launchUpdater(const std::shared_ptr<AppInfo> &app)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!app) return;
    if (app->isMicrosoftOfficeApp()) {
        launchOfficeUpdater(app);
    } else if (app->isAdobeAutoupdaterApp()) {
        launchAdobeManager(app);
    } else if (app->isAcrobatReaderAutoupdaterApp()) {
        // This application is its own updater, so its own path is launched and no lookup is
        // needed.
        explainAndLaunch(app,
                         localized(QStringLiteral("Velkora cannot update 'Adobe Acrobat Reader' since this app can only be updated by using the built-in updater (Choose 'Check for Updates' from the 'Help' Menu).")),
                         localized(QStringLiteral("Launch 'Adobe Acrobat Reader'")), app->path());
    } else if (launchVendorUpdater(app)) {
    } else if (app->configFileEntry()._isLaunchUpdaterApp().toLongLong() == 2) {
        launchConfiguredUpdater(app);
    } else if (app->path().contains(QLatin1String("/steamapps/common/"))) {
        launchSteam(app);
    } else {
        // No branch fitted: the case is reported with the application's description, and no alert
        // is shown from here.
        reportErrorEvent(207, {{QStringLiteral("appInfo.description"), app->description()}});
    }
}

bool LaunchUpdaterHelper::_launchUpdaterAtURL(const QString &applicationPath)
{
    // Receives the reason for a refused launch, which goes into both the log and the alert.
    QString problem;
    if (Platform::Workspace::sharedWorkspace()->launchApplication(applicationPath, &problem)) return true;
    xq_log_level(3, "Error: the updater %@ could not be launched: %@", applicationPath, problem);
    const QString message = makeLocalizedString("The updater cannot be launched:\n\n%@\n\n%@", problem, QString());
    UserMessage shown;
    shown.identifier = QStringLiteral("UpdaterLaunchError");
    shown.title = localized(QStringLiteral("Updater Launch Error"));
    shown.text = message;
    shown.button = localized(QStringLiteral("D'Oh"));
    userInteraction()->showMessage(shown);
    return false;
}

void LaunchUpdaterHelper::showAlertForApp(const AppInfo &app, const QString &messageText, const QString &informativeText,
                                          const QStringList &buttons, std::function<void(int answer)> answered)
{
    UserQuestion question;
    question.identifier = QStringLiteral("UpdateInfo");
    question.title = messageText;
    question.text = informativeText;
    question.buttons = buttons;
    // The accessory text stays unset when there is no Finder comment, so the heading for the notes
    // never appears alone.
    const QString notes = finderComments(app.URL());
    if (!notes.isEmpty()) question.accessoryText = localized(QStringLiteral("Your custom notes for this app:\n")) + notes;
    // The callback is moved into the handler because the answer may come after this function
    // returns. It may be empty, as with showUpdateInfo, and calling an empty std::function would
    // throw, hence the test.
    userInteraction()->ask(question, [answered = std::move(answered)](const UserAnswer &answer) {
        xq_log_level(3, "Alert: answer %i", answer.button);
        if (answered) answered(answer.button);
    });
}
