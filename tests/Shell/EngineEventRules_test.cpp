// What the program tells the user about scans and updates: the notices, the
// scan results that count as new updates, and the report of each failed update.
#include "Shell/EngineEventRules.h"

#include "DataModel/VersionNumber.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Error.h"
#include "Shell/AppDelegate.h"
#include "Shell/RegisteredSettings.h"

#include <gtest/gtest.h>

using namespace marlo;
using EngineEventRules::FailureReport;

namespace {

// The versions and the update flag are set separately and nothing ties them together, so a caller
// has to pass a flag that fits its versions. The identifier comes from the name, "Foo" giving
// com.example.foo, so two records with the same name count as the same application even when their
// paths differ.
std::shared_ptr<AppInfo> record(const QString &name, quint8 hasUpdate, const QString &installed, const QString &newest,
                                const QString &path = QString())
{
    auto app = std::make_shared<AppInfo>();
    app->setFilesystemName(name);
    app->setBundleIdentifier(QStringLiteral("com.example.") + name.toLower());
    // Without a path the record has no URL at all. The scan rules below are tested with such
    // records, while the failure reports need a path because some of their texts quote it.
    if (!path.isEmpty()) app->setURL(QUrl::fromLocalFile(path));
    app->setInstalledVersion(VersionNumber::newWithSVS(installed, QString(), installed));
    app->setNewestVersion(VersionNumber::newWithSVS(newest, QString(), newest));
    app->setHasUpdate(hasUpdate);
    return app;
}

// The error texts as the delegate builds them at start-up.
struct Tables {
    // Both maps go from an error code to its text. The expected messages below are put together
    // from these maps instead of repeating the wording, so a reworded error text does not break
    // the tests; what they check is which text is chosen and what is added to it.
    QMap<int, QString> install, scan;
    Tables()
    {
        // The delegate lives only as long as this constructor. Its setup methods fill the
        // dictionaries and have to run before the maps are read; the members then hold their own
        // copies.
        AppDelegate delegate;
        delegate.setupInstallErrorMessageDictionary();
        delegate.setupScanErrorMessageDictionary();
        install = delegate.readableInstallErrorMessageDictionary();
        scan = delegate.readableScanErrorMessageDictionary();
    }
};

// The settings that decide between alert and notice, or change a hint in the text. The failure
// table removes them before it applies a row's own values, so a row that names none of them gets
// the registered defaults and not the leftovers of the row before.
const QStringList kAlertSettings = {QStringLiteral("AlertSettingInstaller"), QStringLiteral("AlertSettingOutside"),
                                    QStringLiteral("AlertSettingNewer"), QStringLiteral("DoubleClickAppAction")};

} // namespace

TEST(EngineEventRules, ScanNotices)
{
    // The argument says whether the scan was scheduled. It changes the title and body and also the
    // setting key, so the user can silence scheduled and manual scans separately.
    const auto scheduled = EngineEventRules::scanStartedNotice(true);
    EXPECT_EQ(scheduled.title, QStringLiteral("Scan Started"));
    EXPECT_EQ(scheduled.body, QStringLiteral("Velkora has launched its scheduled scan and is searching for updates"));
    EXPECT_EQ(scheduled.settingKey, QStringLiteral("NotificationSettingScheduledScanStarted"));
    const auto manual = EngineEventRules::scanStartedNotice(false);
    EXPECT_EQ(manual.title, QStringLiteral("Manual Scan Started"));
    EXPECT_EQ(manual.body, QStringLiteral("A manual scan of your apps has been started"));
    EXPECT_EQ(manual.settingKey, QStringLiteral("NotificationSettingManualScanStarted"));

    // An empty body means that no notice at all is expected, which is different from a notice with
    // an empty text.
    struct Case {
        int found;
        qint64 showWithout;
        std::optional<QString> body;
    };
    // The setting matters only when nothing was found: 0 updates with setting 1 gives a notice,
    // with 0 or -1 none. With 1 or 5 updates the notice comes although the setting is 0. The rows
    // for 0, 1 and 5 also pin the plural: "0 new updates", "1 new update", "5 new updates".
    const QList<Case> cases = {
        {0, 1, QStringLiteral("Velkora has finished its scan and has found 0 new updates.")},
        {0, 0, std::nullopt},
        {0, -1, std::nullopt},
        {1, 0, QStringLiteral("Velkora has finished its scan and has found 1 new update.")},
        {5, 0, QStringLiteral("Velkora has finished its scan and has found 5 new updates.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.found << " found, setting " << c.showWithout);
        const auto notice = EngineEventRules::scanFinishedNotice(c.found, c.showWithout);
        // This has to be an ASSERT: once both sides agree, a missing notice leads to the next row,
        // and a present one guarantees that the expected body can be dereferenced below.
        ASSERT_EQ(notice.has_value(), c.body.has_value());
        if (!notice) continue;
        EXPECT_EQ(notice->title, QStringLiteral("Scan Finished"));
        EXPECT_EQ(notice->body, *c.body);
        EXPECT_EQ(notice->iconName, QStringLiteral("finished"));
        EXPECT_EQ(notice->settingKey, QStringLiteral("NotificationSettingScanFinished"));
    }
    // Unset, the setting is registered as 1: a scan without updates is told.
    RegisteredSettings::registerDefaults();
    EXPECT_GE(defaultInt(QStringLiteral("NotificationSettingShowForScanWithoutUpdates")), 1);
}

TEST(EngineEventRules, OnlyNewOrNewerUpdatesAreNotifiedAgain)
{
    using R = EngineEventRules::ScanResult;
    // All four records are the same application "A". The two that go to 2.0 have equal contents
    // but are separate objects, as in two successive scans, so "newest stays 2.0" yields Nothing
    // only if versions are compared and not pointers.
    const auto none = record(QStringLiteral("A"), 0, QStringLiteral("2.0"), QStringLiteral("2.0"));
    const auto to20 = record(QStringLiteral("A"), 1, QStringLiteral("1.0"), QStringLiteral("2.0"));
    const auto to20again = record(QStringLiteral("A"), 1, QStringLiteral("1.0"), QStringLiteral("2.0"));
    const auto to21 = record(QStringLiteral("A"), 1, QStringLiteral("1.0"), QStringLiteral("2.1"));
    // A null "before" stands for an application the last scan did not know, a null "after" for one
    // that has gone. The raw pointers stay valid because the shared pointers above live until the
    // end of the test.
    struct Case {
        const char *name;
        const AppInfo *before, *after;
        bool visible, showHidden;
        R result;
    };
    // The visibility flags do not hold back a new application: its update is reported with both
    // flags false. For a known application an appeared update needs one of them: visible, or
    // hidden with showHidden set. An update that goes away, or an application that vanishes while
    // it had one, asks for the badges alone, since the count changes but there is nothing to
    // announce.
    const QList<Case> cases = {
        {"new application with an update", nullptr, to20.get(), false, false, R::NewAppUpdate},
        {"new application without", nullptr, none.get(), true, true, R::Nothing},
        {"update went away", to20.get(), none.get(), true, false, R::BadgesOnly},
        {"application vanished", to20.get(), nullptr, true, false, R::BadgesOnly},
        {"still none", none.get(), none.get(), true, true, R::Nothing},
        {"update appeared", none.get(), to20.get(), true, false, R::UpdateFound},
        {"newest 2.0 to 2.1", to20.get(), to21.get(), true, false, R::UpdateFound},
        {"newest stays 2.0", to20.get(), to20again.get(), true, true, R::Nothing},
        {"hidden by the list filters", none.get(), to20.get(), false, false, R::Nothing},
        {"hidden, but told anyway", none.get(), to20.get(), false, true, R::UpdateFound},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EngineEventRules::scanResult(c.before, c.after, c.visible, c.showHidden), c.result);
    }
}

TEST(EngineEventRules, SuccessAndRenameNotices)
{
    // Equal paths give an empty text, which means that there is nothing to tell. Otherwise the
    // part that changed picks the wording: a new bundle name in the same folder shows the names
    // without ".app", and the same name in another folder shows the two folders.
    EXPECT_EQ(EngineEventRules::renamedText(QStringLiteral("/Applications/Foo.app"), QStringLiteral("/Applications/Foo.app")), QString());
    EXPECT_EQ(EngineEventRules::renamedText(QStringLiteral("/Applications/Foo.app"), QStringLiteral("/Applications/Foo 2.app")),
              QStringLiteral("Info: the app was renamed during its update.\n'Foo' => 'Foo 2'"));
    EXPECT_EQ(EngineEventRules::renamedText(QStringLiteral("/Applications/Foo.app"), QStringLiteral("/Users/me/Applications/Foo.app")),
              QStringLiteral("Info: the path of the app changed during its update.\n'/Applications' => '/Users/me/Applications'"));

    // The notice needs both records: '1.0' is found only in the one from before the update, and
    // the new version is the installed version of the one after it.
    const auto before = record(QStringLiteral("Foo"), 1, QStringLiteral("1.0"), QStringLiteral("1.1"));
    const auto after = record(QStringLiteral("Foo"), 0, QStringLiteral("1.1"), QStringLiteral("1.1"));
    const auto notice = EngineEventRules::updateSuccessNotice(*before, *after);
    EXPECT_EQ(notice.title, QStringLiteral("App Update Success"));
    EXPECT_EQ(notice.body, QStringLiteral("Updated from '1.0' to '1.1'"));
    EXPECT_EQ(notice.subtitle, QStringLiteral("Application: Foo"));
    EXPECT_EQ(notice.iconName, QStringLiteral("success"));
    EXPECT_EQ(notice.settingKey, QStringLiteral("NotificationSettingUpdateSuccess"));
}

TEST(EngineEventRules, EachFailedUpdateHasOneReportAndOneBroadcast)
{
    // Needed before the rows run: a row with an empty settings map relies on the registered
    // values, for example for the double-click action that picks the hint of code 14.
    RegisteredSettings::registerDefaults();
    const Tables tables;
    const auto foo = record(QStringLiteral("Foo"), 1, QStringLiteral("1.0"), QStringLiteral("1.1"), QStringLiteral("/Applications/Foo.app"));
    const QString download14 = tables.install.value(14);
    // The path of a kept download in the error's info is what turns code 14 from a plain alert
    // with a hint into an alert that offers to save the file. The two rows of code 14 without this
    // entry get the hint instead.
    const QVariantMap kept = {{QStringLiteral("downloadedFilePath"), QStringLiteral("/tmp/x/Foo.zip")}};
    const QString manyLines = [] {
        QStringList lines;
        for (int i = 1; i <= 40; ++i) lines << QStringLiteral("line %1").arg(i);
        return lines.join(QLatin1Char('\n'));
    }();
    // Scan errors that travel inside an install error under "scanError". The report looks up their
    // codes, 100 and 102, in the scan table and appends that text after "Scan Error:".
    const Platform::Error offlineScan(QStringLiteral("com.ombrisk.Velkora.ErrorDomain"), 100);
    const Platform::Error placeholderScan(QStringLiteral("com.ombrisk.Velkora.ErrorDomain"), 102);

    // One failure and the report expected for it. The last two fields have defaults, so a row
    // names them only when it expects a refresh of the badges or a failed check.
    struct Case {
        const char *name;
        qint64 code;
        QVariantMap info;
        QMap<QString, qint64> settings;
        QString broadcast;
        FailureReport::Form form;
        QString title;        // alert title or notice title
        QString text;         // alert message or notice body; a leading "*" asks only for the start
        bool badges = false;
        QString failedCheck = QString();
    };
    const QString t = QStringLiteral("'Foo' Update Failed");
    // Three broadcasts occur: code 31 is told as cancelled, 17 as handed to an installer, the
    // other codes here as failed. Codes 30 and 36 share a notice and refresh the badges, 36 also
    // when it is told by an alert; 29 does not refresh them. Code 24 leaves the application's name
    // out of the title. For code 3 with scan error 102 the failed check is reported beside the
    // message, which still arrives in full.
    const QList<Case> cases = {
        {"14 without a kept download: the homepage hint", 14, {}, {}, EngineEventRules::kUpdateFailedBroadcast,
         FailureReport::Form::Alert, t, download14 + QStringLiteral("\nYou can open the homepage of the app with the app-menu to update manually.")},
        {"14 with double-click to the homepage", 14, {}, {{QStringLiteral("DoubleClickAppAction"), 4}}, EngineEventRules::kUpdateFailedBroadcast,
         FailureReport::Form::Alert, t, download14 + QStringLiteral("\nYou can double-click the app in the list to open its homepage to update manually.")},
        {"14 with a kept download: the save offer", 14, kept, {}, EngineEventRules::kUpdateFailedBroadcast,
         FailureReport::Form::SaveDownloadAlert, t,
         download14 + QStringLiteral("\n\nYou have the option to save the already-downloaded update file so you can try to update the app yourself.")},
        {"12 with the installer's output, shortened", 12,
         {{QStringLiteral("downloadedFilePath"), QStringLiteral("/tmp/x/Foo.pkg")}, {QStringLiteral("pkgInstallerOutput"), manyLines}}, {},
         EngineEventRules::kUpdateFailedBroadcast, FailureReport::Form::SaveDownloadAlert, t,
         QStringLiteral("*") + tables.install.value(12) + QStringLiteral("\n\nAdditional Info:\nline 1\n")},
        {"36 with outside updates notified", 36, {}, {{QStringLiteral("AlertSettingOutside"), 1}}, EngineEventRules::kUpdateFailedBroadcast,
         FailureReport::Form::Notification, QStringLiteral("Update Failed"), QStringLiteral("'Foo' has already been updated outside of Velkora"), true},
        {"36 without", 36, {}, {{QStringLiteral("AlertSettingOutside"), 0}}, EngineEventRules::kUpdateFailedBroadcast,
         FailureReport::Form::Alert, t, tables.install.value(36), true},
        {"30 with outside updates notified", 30, {}, {{QStringLiteral("AlertSettingOutside"), 1}}, EngineEventRules::kUpdateFailedBroadcast,
         FailureReport::Form::Notification, QStringLiteral("Update Failed"), QStringLiteral("'Foo' has already been updated outside of Velkora"), true},
        {"29 with newer versions notified", 29, {}, {{QStringLiteral("AlertSettingNewer"), 1}}, EngineEventRules::kUpdateFailedBroadcast,
         FailureReport::Form::Notification, QStringLiteral("Update Failed"), QStringLiteral("An even newer update for 'Foo' became available")},
        {"29 without", 29, {}, {{QStringLiteral("AlertSettingNewer"), 0}}, EngineEventRules::kUpdateFailedBroadcast,
         FailureReport::Form::Alert, t, tables.install.value(29)},
        {"24: the blocked destination", 24, {{QStringLiteral("installationPathWithRenaming"), QStringLiteral("/Applications/Foo 2.app")}}, {},
         EngineEventRules::kUpdateFailedBroadcast, FailureReport::Form::Alert, QStringLiteral("Update Failed"),
         tables.install.value(24) + QStringLiteral("\nCurrent app path: /Applications/Foo.app\nBlocked destination app path: /Applications/Foo 2.app")},
        {"4 with its scan error", 4, {{QStringLiteral("scanError"), QVariant::fromValue(offlineScan)}}, {},
         EngineEventRules::kUpdateFailedBroadcast, FailureReport::Form::Alert, t,
         tables.install.value(4) + QStringLiteral("\n\nScan Error: ") + tables.scan.value(100)},
        {"3 with a placeholder scan error", 3, {{QStringLiteral("scanError"), QVariant::fromValue(placeholderScan)}}, {},
         EngineEventRules::kUpdateFailedBroadcast, FailureReport::Form::Alert, t,
         tables.install.value(3) + QStringLiteral("\n\nScan Error: ") + tables.scan.value(102), false,
         QStringLiteral("![newMessage contains:@\"XXX\"]")},
        {"47 with its details", 47, {{QStringLiteral("additionalInfo"), QStringLiteral("sha256 differs")}}, {},
         EngineEventRules::kUpdateFailedBroadcast, FailureReport::Form::Alert, t,
         tables.install.value(47) + QStringLiteral("\n\nAdditional Info:\nsha256 differs")},
        {"51 with the application's answer", 51, {{QStringLiteral("resultString"), QStringLiteral("exporting")}}, {},
         EngineEventRules::kUpdateFailedBroadcast, FailureReport::Form::Alert, t, tables.install.value(51) + QStringLiteral("\nexporting")},
        {"1: its own text", 1, {}, {}, EngineEventRules::kUpdateFailedBroadcast, FailureReport::Form::Alert, t, tables.install.value(1)},
        {"an unknown code", 99, {}, {}, EngineEventRules::kUpdateFailedBroadcast, FailureReport::Form::Alert, t,
         QStringLiteral("Unknown error The failure")},
        {"31: cancelled", 31, {}, {}, EngineEventRules::kUpdateCancelledBroadcast, FailureReport::Form::Notification,
         QStringLiteral("App Update Cancelled"), QStringLiteral("Update of 'Foo' was canceled.")},
        {"17 shown as an alert", 17, {}, {{QStringLiteral("AlertSettingInstaller"), 0}}, EngineEventRules::kUpdateInstallerBroadcast,
         FailureReport::Form::Alert, QStringLiteral("Update Result"),
         QStringLiteral("The update for the app Foo could not be completed automatically because it contains an installer. The installer has been launched for you.")},
        {"17 notified", 17, {{QStringLiteral("installerBundleID"), QStringLiteral("com.example.setup")}}, {{QStringLiteral("AlertSettingInstaller"), 1}},
         EngineEventRules::kUpdateInstallerBroadcast, FailureReport::Form::Notification, QStringLiteral("Update Result"),
         QStringLiteral("The installer for the update of 'Foo' has been launched")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first and setting afterwards keeps the rows independent. The row "36 without"
        // sets AlertSettingOutside to 0, and the value must not reach the rows after it.
        for (const QString &key : kAlertSettings) removeDefault(key);
        for (auto it = c.settings.cbegin(); it != c.settings.cend(); ++it) setDefaultInt(it.key(), it.value());
        // The third argument is the error's own description. It shows up in the row for code 99,
        // where the message becomes "Unknown error" followed by "The failure"; the known codes
        // take their text from the table.
        const FailureReport report =
            EngineEventRules::failureReport(c.code, c.info, QStringLiteral("The failure"), *foo, tables.install, tables.scan);
        EXPECT_EQ(report.broadcast, c.broadcast);
        // An ASSERT, because the form decides which half of the report is filled and read below: a
        // notification has its texts in the notice, both kinds of alert have them in the title and
        // message.
        ASSERT_EQ(report.form, c.form);
        const bool notice = c.form == FailureReport::Form::Notification;
        EXPECT_EQ(notice ? report.notice.title : report.title, c.title);
        const QString text = notice ? report.notice.body : report.message;
        // For code 12 the star is cut off with mid(1) and the rest must begin the message; the
        // other rows compare the whole text, so an unexpected addition at the end fails them.
        if (c.text.startsWith(QLatin1Char('*'))) EXPECT_TRUE(text.startsWith(c.text.mid(1))) << text.toStdString();
        else EXPECT_EQ(text, c.text);
        EXPECT_EQ(report.refreshBadges, c.badges);
        EXPECT_EQ(report.failedCheck, c.failedCheck);
        if (c.form == FailureReport::Form::SaveDownloadAlert) {
            EXPECT_EQ(report.checkboxTitle, QStringLiteral("Save the downloaded file after clicking OK"));
        }
    }
    // The settings outlive this test, so they are removed once more for the tests that run later
    // in the same process.
    for (const QString &key : kAlertSettings) removeDefault(key);
}

TEST(EngineEventRules, TheInstallerReportNamesEveryCopyAndTheInstallerToActivate)
{
    RegisteredSettings::registerDefaults();
    const Tables tables;
    const auto foo = record(QStringLiteral("Foo"), 1, QStringLiteral("1.0"), QStringLiteral("1.1"), QStringLiteral("/Applications/Foo.app"));
    // Without an installer identifier the system's installer is meant.
    for (const QVariant &given : {QVariant(), QVariant(QStringLiteral("(null)"))}) {
        // Two ways of having no identifier: an invalid value, and the text "(null)", which must
        // not be taken for a real bundle identifier. Both end with the system's installer as the
        // one to activate.
        const FailureReport report = EngineEventRules::failureReport(17, {{QStringLiteral("installerBundleID"), given}}, QString(),
                                                                     *foo, tables.install, tables.scan);
        EXPECT_EQ(report.installerBundleID, QStringLiteral("com.apple.installer"));
        EXPECT_EQ(report.iconName, QStringLiteral("warning"));
    }
    // The long text lists the copies; the notification setting does not apply then.
    setDefaultInt(QStringLiteral("AlertSettingInstaller"), 1);
    // The same name gives the same bundle identifier as the first record, so this one counts as
    // another copy. Its path and version differ, so that both can be recognised in the list at the
    // end of the message.
    const auto second = record(QStringLiteral("Foo"), 1, QStringLiteral("0.9"), QStringLiteral("1.1"), QStringLiteral("/Users/me/Applications/Foo.app"));
    // Replaces the process-wide list of applications with these two records, which the lambda
    // keeps alive by its copies. The reset follows right after the report and before the
    // expectations, so a failed one cannot leave the list in place.
    AppInfoServices::setAllAppInfosProvider([foo, second] { return QList<std::shared_ptr<AppInfo>>{foo, second}; });
    const FailureReport report = EngineEventRules::failureReport(17, {}, QString(), *foo, tables.install, tables.scan);
    AppInfoServices::reset();
    removeDefault(QStringLiteral("AlertSettingInstaller"));
    // With one copy the setting 1 gives a notification, as the row "17 notified" shows. Here the
    // second copy turns the same setting into an alert, since the list of copies needs the long
    // text.
    EXPECT_EQ(report.form, FailureReport::Form::Alert);
    EXPECT_TRUE(report.message.contains(QStringLiteral("PLEASE NOTE: that you have multiple copies of this app installed")));
    // The copies are listed in the order the provider returns them, one per line, with path and
    // installed version.
    EXPECT_TRUE(report.message.endsWith(QStringLiteral(
        "Installed Versions: /Applications/Foo.app (Version: '1.0')\n/Users/me/Applications/Foo.app (Version: '0.9')")))
        << report.message.toStdString();
}
