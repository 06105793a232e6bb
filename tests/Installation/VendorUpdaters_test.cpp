#include "Installation/LaunchUpdaterHelper.h"
#include "Installation/ManualUpdateHelper.h"

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "DataModel/VersionNumber.h"
#include "Inventory/FinderTags.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Paths.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/OpenedURLs.h"
#include "tests/support/Recorders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>

using namespace TestSupport;

namespace {

// Replaces the alert presenter, the update watch and the configuration provider, which are all
// shared by the whole process; TearDown has to undo each of them.
class VendorUpdaters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is emptied first, so an updater that an earlier test installed there cannot
        // be found by a test that expects it to be missing.
        apps = Platform::macPath(QStringLiteral("/Applications"));
        QDir(apps).removeRecursively();
        QDir().mkpath(apps);
        alerts = std::make_shared<Platform::ScriptedAlertPresenter>();
        Platform::AlertPresenter::setCurrent(alerts);
        // Each call becomes one text of identifier and rescan value, such as
        // "com.example.vendor.app 2", so a single comparison checks both. The lambda captures the
        // fixture, which is why TearDown has to clear the watch before the fixture goes away.
        LaunchUpdaterHelper::setExternalUpdateWatch([this](const std::shared_ptr<AppInfo> &app, int rescanSimilar) {
            watched << QStringLiteral("%1 %2").arg(app->bundleIdentifier()).arg(rescanSimilar);
        });
        setEntries({});
    }
    void TearDown() override
    {
        for (const QString &pid : BundleFixtures::launchesIn(launchLog())) ::kill(pid.toInt(), SIGKILL);
        LaunchUpdaterHelper::setExternalUpdateWatch({});
        Platform::AlertPresenter::setCurrent(nullptr);
        AppInfoServices::reset();
    }

    // Takes the complete mapping from bundle identifiers to entries and replaces the previous one,
    // so entries do not add up over several calls.
    void setEntries(const QJsonObject &entries)
    {
        auto file = std::make_shared<ConfigFile>(QJsonObject{{QStringLiteral("bundleIDMapping"), entries}});
        AppInfoServices::setConfigFileProvider([file] { return file; });
    }

    // Nothing is written to disk, and most tests never create the bundle. The path still matters:
    // its last part supplies the name used in alert texts, so ".../Vendor App.app" appears as
    // 'Vendor App'.
    std::shared_ptr<AppInfo> record(const QString &bid, const QString &path, const QString &version = QStringLiteral("1.0"),
                                    quint8 softwareType = 1)
    {
        auto app = std::make_shared<AppInfo>();
        app->setBundleIdentifier(bid);
        app->setURL(QUrl::fromLocalFile(path));
        app->setFilesystemName(QFileInfo(path).completeBaseName());
        app->setInstalledVersion(VersionNumber::newWithSVS(version, version));
        app->setSoftwareType(softwareType);
        return app;
    }

    // A stand-in updater application that notes every start in the launch log.
    QString installUpdater(const QString &relativePath, const QString &bid)
    {
        const QString path = Platform::macPath(relativePath);
        EXPECT_TRUE(BundleFixtures::makeScriptApp(path, bid, launchLog()));
        return path;
    }
    QString launchLog() const { return QDir(makeTempDirOnce()).filePath(QStringLiteral("launches")); }
    // Keeps the first folder and returns it from then on. The updater script writes to the log
    // path fixed at its installation, so launchLog has to name the same file each time, or the
    // launch counts would look in the wrong place.
    QString makeTempDirOnce() const
    {
        if (m_tmp.isEmpty()) m_tmp = makeTempDir(QStringLiteral("vendor"));
        return m_tmp;
    }
    QStringList titles() const
    {
        QStringList t;
        for (const auto &r : alerts->requests()) t << r.title;
        return t;
    }

    QString apps;
    std::shared_ptr<Platform::ScriptedAlertPresenter> alerts;
    // One entry for each call of the update watch, in call order. It stays empty when the user
    // declines.
    QStringList watched;
    // Mutable because the const launchLog creates the folder on first use; empty means not yet
    // created.
    mutable QString m_tmp;
};

} // namespace

// An entry that names its updater: explained once, then launched at once; the
// application and those of its vendor are watched.
TEST_F(VendorUpdaters, TheUpdaterAnEntryNamesIsExplainedOnceAndLaunched)
{
    // Sits in a subfolder of Applications, and the entry gives only the updater's identifier, so
    // this case depends on a lookup by identifier and not on a fixed path.
    installUpdater(QStringLiteral("/Applications/Utilities/Vendor Updater.app"), QStringLiteral("com.example.vendor.updater"));
    setEntries({{QStringLiteral("com.example.vendor.app"),
                 QJsonObject{{QStringLiteral("lu"), 2}, {QStringLiteral("luub"), QStringLiteral("com.example.vendor.updater")},
                             {QStringLiteral("luun"), QStringLiteral("Vendor Updater")}}}});
    const auto app = record(QStringLiteral("com.example.vendor.app"), apps + QStringLiteral("/Vendor App.app"));
    ASSERT_TRUE(LaunchUpdaterHelper::isLaunchUpdaterApp(*app));
    // A value left in this default would suppress the explanation, and the alert count below would
    // be 0 instead of 1.
    marlo::removeDefault(QStringLiteral("DSE_com.example.vendor.app"));

    // Answers count up from 1000 in button order: 1000 presses the first button, here "Launch
    // 'Vendor Updater'", and 1001 the second.
    alerts->enqueue(1000);
    LaunchUpdaterHelper::launchUpdater(app);
    ASSERT_EQ(alerts->requests().size(), 1);
    const auto request = alerts->requests().first();
    EXPECT_EQ(request.title, QStringLiteral("Update Info"));
    EXPECT_EQ(request.message, QStringLiteral("The app 'Vendor App' can only be updated using the 'Vendor Updater' updater."));
    EXPECT_EQ(request.buttons, (QStringList{QStringLiteral("Launch 'Vendor Updater'"), QStringLiteral("OK")}));
    // The updater is a separate process that writes to the log in its own time, so the test waits
    // for the entry rather than reading the log once.
    EXPECT_TRUE(runEventLoopUntil([&] { return BundleFixtures::launchesIn(launchLog()).size() == 1; }));
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("DSE_com.example.vendor.app")), 1);
    EXPECT_EQ(watched, QStringList{QStringLiteral("com.example.vendor.app 2")});
    EXPECT_TRUE(app->appIsWaitingForInstaller());

    // From now on without the explanation.
    LaunchUpdaterHelper::launchUpdater(app);
    // Still 1, as the stored default now skips the alert. No answer was queued for this second
    // call, while the launch count goes on to 2.
    EXPECT_EQ(alerts->requests().size(), 1);
    EXPECT_TRUE(runEventLoopUntil([&] { return BundleFixtures::launchesIn(launchLog()).size() == 2; }));
    marlo::removeDefault(QStringLiteral("DSE_com.example.vendor.app"));
}

TEST_F(VendorUpdaters, OKInsteadOfLaunchLaunchesNothingAndWatchesNothing)
{
    installUpdater(QStringLiteral("/Applications/Vendor Updater.app"), QStringLiteral("com.example.vendor.updater"));
    setEntries({{QStringLiteral("com.example.vendor.app"),
                 QJsonObject{{QStringLiteral("lu"), 2}, {QStringLiteral("luub"), QStringLiteral("com.example.vendor.updater")},
                             {QStringLiteral("luun"), QStringLiteral("Vendor Updater")}}}});
    const auto app = record(QStringLiteral("com.example.vendor.app"), apps + QStringLiteral("/Vendor App.app"));
    // Presses the second button, "OK". In this alert the launch button comes first.
    alerts->enqueue(1001);
    LaunchUpdaterHelper::launchUpdater(app);
    // Leaves time for an unwanted launch to reach the log; checking at once could pass before the
    // process had written anything.
    runEventLoopFor(100);
    EXPECT_TRUE(BundleFixtures::launchesIn(launchLog()).isEmpty());
    EXPECT_TRUE(watched.isEmpty());
    // The default stays at 0 after a refusal, so the explanation is not marked as seen. A value
    // left behind by another test would break this check and hide the alert as well.
    EXPECT_EQ(marlo::defaultInt(QStringLiteral("DSE_com.example.vendor.app")), 0);
}

// The updater can be named by identifier ("luub") or by path ("luup"). Both cases end in the same
// explanation, but only the one with a path adds a "Missing Path" line. With nothing to launch,
// the sole button is "OK" and no watch starts.
TEST_F(VendorUpdaters, AMissingUpdaterIsExplainedWithOK)
{
    struct Case {
        const char *name;
        QJsonObject entry;
        QString expected;
    };
    const Case cases[] = {
        {"identifier", {{QStringLiteral("lu"), 2}, {QStringLiteral("luub"), QStringLiteral("com.example.absent")},
                        {QStringLiteral("luun"), QStringLiteral("Absent")}},
         QStringLiteral("The app 'Vendor App' can only be updated using the 'Absent' updater.\nUnfortunately the updater is not installed so Velkora cannot launch it for you.")},
        {"path only", {{QStringLiteral("lu"), 2}, {QStringLiteral("luup"), QStringLiteral("/Applications/Absent.app")},
                       {QStringLiteral("luun"), QStringLiteral("Absent")}},
         QStringLiteral("The app 'Vendor App' can only be updated using the 'Absent' updater.\nUnfortunately the updater is not installed so Velkora cannot launch it for you.\nMissing Path: /Applications/Absent.app")},
    };
    for (const Case &c : cases) {
        // Drops the alert of the previous case; the check for exactly one alert would otherwise
        // fail from the second case on.
        alerts->clear();
        setEntries({{QStringLiteral("com.example.vendor.app"), c.entry}});
        LaunchUpdaterHelper::launchUpdater(record(QStringLiteral("com.example.vendor.app"), apps + QStringLiteral("/Vendor App.app")));
        ASSERT_EQ(alerts->requests().size(), 1) << c.name;
        EXPECT_EQ(alerts->requests().first().message, c.expected) << c.name;
        EXPECT_EQ(alerts->requests().first().buttons, QStringList{QStringLiteral("OK")}) << c.name;
    }
    EXPECT_TRUE(watched.isEmpty());
}

// The office suite: an upgrade alert below 16.79 (which edition it names depends
// on the version); "OK" there stops, the second button goes on to the updater.
TEST_F(VendorUpdaters, OfficeVersionsGetTheirUpgradeAlert)
{
    struct Case {
        const char *version;
        const char *mentions;   // null: no upgrade alert
    };
    // The versions sit on both sides of each limit: 16.16 still names 'Office 2016' and 16.17
    // already 'Office 2019'; 16.78 still gets the upgrade alert and 16.79 does not. Moving a limit
    // means moving its pair of rows.
    const Case cases[] = {
        {"15.41", "too old to be updatable"},
        {"16.0", "'Office 2016'"},
        {"16.16", "'Office 2016'"},
        {"16.17", "'Office 2019'"},
        {"16.78", "'Office 2019'"},
        {"16.79", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        const auto word = record(QStringLiteral("com.microsoft.Word"), apps + QStringLiteral("/Microsoft Word.app"),
                                 QString::fromLatin1(c.version));
        alerts->clear();
        // The button order is reversed against the updater's own alert: "OK" comes first here and
        // the launch button second. The same answer, 1000, would press the launch button in an
        // explanation that offers one.
        alerts->enqueue(1000);   // "OK"
        LaunchUpdaterHelper::launchUpdater(word);
        ASSERT_FALSE(alerts->requests().isEmpty());
        // A single title in the list also proves that "OK" stopped the flow, since going on would
        // have added "Update Info" as a second alert.
        if (c.mentions) {
            EXPECT_EQ(titles(), QStringList{QStringLiteral("Upgrade Info")});
            EXPECT_TRUE(alerts->requests().first().message.contains(QString::fromLatin1(c.mentions)));
            EXPECT_EQ(alerts->requests().first().buttons,
                      (QStringList{QStringLiteral("OK"), QStringLiteral("Launch 'AutoUpdater'")}));
        } else {
            // No updater installed here: the explanation with "OK".
            EXPECT_EQ(titles(), QStringList{QStringLiteral("Update Info")});
            EXPECT_TRUE(alerts->requests().first().message.contains(QStringLiteral("/velkora/faq.html#TOOSOON")));
        }
    }
    // The second button goes on to the updater's explanation.
    alerts->clear();
    // Only the upgrade alert gets an answer. 16.20 lies between 16.17 and 16.79, so that alert
    // does appear, and the second button leads to the explanation, which is shown without a queued
    // answer.
    alerts->enqueue(1001);
    LaunchUpdaterHelper::launchUpdater(record(QStringLiteral("com.microsoft.Word"), apps + QStringLiteral("/Microsoft Word.app"),
                                              QStringLiteral("16.20")));
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Upgrade Info"), QStringLiteral("Update Info")}));
}

// Unlike the other updaters in these tests, this one lives outside the Applications folder, and
// microsoftAutoUpdatePath has to return exactly the path it was installed at. No entry is
// configured for the application.
TEST_F(VendorUpdaters, TheMicrosoftUpdaterIsLaunchedFromItsFixedPlace)
{
    const QString updater = installUpdater(QStringLiteral("/Library/Application Support/Microsoft/MAU2.0/Microsoft AutoUpdate.app"),
                                           QStringLiteral("com.microsoft.autoupdate2"));
    EXPECT_EQ(LaunchUpdaterHelper::microsoftAutoUpdatePath(), updater);
    marlo::removeDefault(QStringLiteral("DSE_com.microsoft.Excel"));
    alerts->enqueue(1000);
    // 16.80 is above the limit of 16.79, so the explanation is the first alert and 1000 presses
    // its launch button. With 16.78 the same answer would press "OK" in the upgrade alert, and
    // nothing would start.
    LaunchUpdaterHelper::launchUpdater(record(QStringLiteral("com.microsoft.Excel"), apps + QStringLiteral("/Microsoft Excel.app"),
                                              QStringLiteral("16.80")));
    EXPECT_EQ(alerts->requests().value(0).buttons, (QStringList{QStringLiteral("Launch 'AutoUpdater'"), QStringLiteral("OK")}));
    EXPECT_TRUE(runEventLoopUntil([&] { return BundleFixtures::launchesIn(launchLog()).size() == 1; }));
    EXPECT_EQ(watched, QStringList{QStringLiteral("com.microsoft.Excel 2")});
    marlo::removeDefault(QStringLiteral("DSE_com.microsoft.Excel"));
}

// No entry is configured, so the updater has to be found from the application's identifier alone.
// The message speaks of the vendor's apps as a group and does not name the single application.
TEST_F(VendorUpdaters, TheVendorTableFindsItsRegisteredUpdater)
{
    installUpdater(QStringLiteral("/Applications/Waves Central.app"), QStringLiteral("com.WavesAudio.central"));
    // Removed before the launch so that the explanation appears, and again at the end so that the
    // next run starts unexplained.
    marlo::removeDefault(QStringLiteral("DSE_com.WavesAudio.Plugin"));
    alerts->enqueue(1000);
    LaunchUpdaterHelper::launchUpdater(record(QStringLiteral("com.WavesAudio.Plugin"), apps + QStringLiteral("/Plugin.app")));
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().message,
              QStringLiteral("Apps from 'Waves Audio' can only be updated using the 'Waves Central' updater."));
    EXPECT_EQ(alerts->requests().first().buttons.value(0), QStringLiteral("Launch 'Waves Central'"));
    EXPECT_TRUE(runEventLoopUntil([&] { return BundleFixtures::launchesIn(launchLog()).size() == 1; }));
    marlo::removeDefault(QStringLiteral("DSE_com.WavesAudio.Plugin"));

    // Without its updater a game store shows nothing at all.
    alerts->clear();
    // This differs from an entry whose updater is missing, which still gets an explanation with
    // "OK".
    LaunchUpdaterHelper::launchUpdater(record(QStringLiteral("com.blizzard.worldofwarcraft"), apps + QStringLiteral("/WoW.app")));
    EXPECT_TRUE(alerts->requests().isEmpty());
}

// The identifier is neutral and no entry exists, so the folder "steamapps/common" in the path is
// what marks the game. The bundle itself is never created.
TEST_F(VendorUpdaters, SteamGamesGoToSteam)
{
    const QString game = apps + QStringLiteral("/Steam Library/steamapps/common/Game/Game.app");
    const auto app = record(QStringLiteral("com.example.game"), game);
    EXPECT_TRUE(LaunchUpdaterHelper::isLaunchUpdaterApp(*app));
    // First round, with the client not installed: an explanation appears although no answer is
    // queued.
    LaunchUpdaterHelper::launchUpdater(app);
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().message,
              QStringLiteral("The game 'Game' can only be updated using Steam.\nUnfortunately Steam is not installed so Velkora cannot launch it for you."));

    // Installed between two launches of the same record, so the second launch has to look the
    // client up afresh instead of keeping the earlier result.
    installUpdater(QStringLiteral("/Applications/Steam.app"), QStringLiteral("com.valvesoftware.steam"));
    // Has to be unset at this point, or the second launch could skip the alert whose first button
    // is checked below.
    marlo::removeDefault(QStringLiteral("DSE_com.example.game"));
    alerts->clear();
    alerts->enqueue(1000);
    LaunchUpdaterHelper::launchUpdater(app);
    EXPECT_EQ(alerts->requests().value(0).buttons.value(0), QStringLiteral("Launch 'Steam'"));
    EXPECT_TRUE(runEventLoopUntil([&] { return BundleFixtures::launchesIn(launchLog()).size() == 1; }));
    marlo::removeDefault(QStringLiteral("DSE_com.example.game"));
}

// The entry marks the application with "lu" but names no updater by identifier or path. The user
// sees no alert; one error event with code 207 is recorded instead, carrying a description of the
// application.
TEST_F(VendorUpdaters, AnEntryThatNoBranchPlacesIsReported)
{
    // Created before the launch so that it catches the event. It is also declared before the lock,
    // so the lock is released before the recorder and its mutex are destroyed.
    ErrorEventRecorder events;
    setEntries({{QStringLiteral("com.example.marked"), QJsonObject{{QStringLiteral("lu"), 1}}}});
    LaunchUpdaterHelper::launchUpdater(record(QStringLiteral("com.example.marked"), apps + QStringLiteral("/Marked.app")));
    EXPECT_TRUE(alerts->requests().isEmpty());
    QMutexLocker lock(&events.mutex);
    ASSERT_EQ(events.events.size(), 1);
    EXPECT_EQ(events.events.first().code, 207);
    EXPECT_TRUE(events.events.first().info.contains(QStringLiteral("appInfo.description")));
}

TEST_F(VendorUpdaters, AnUpdaterThatCannotStartIsShown)
{
    const QString updater = installUpdater(QStringLiteral("/Applications/Broken Updater.app"), QStringLiteral("com.example.broken.updater"));
    // Only the executable goes; the bundle folder stays. The updater is therefore still there, and
    // it is the start that fails. The executable carries the bundle's name without its suffix.
    QFile::remove(updater + QStringLiteral("/Contents/MacOS/Broken Updater"));
    EXPECT_FALSE(LaunchUpdaterHelper::_launchUpdaterAtURL(updater));
    // Gives a delayed alert the chance to arrive before the alerts are counted.
    runEventLoopFor(20);
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().title, QStringLiteral("Updater Launch Error"));
    EXPECT_TRUE(alerts->requests().first().message.startsWith(QStringLiteral("The updater cannot be launched:\n\n")));
    EXPECT_EQ(alerts->requests().first().buttons, QStringList{QStringLiteral("D'Oh")});
}

// The user's Finder comment appears under the message as their notes.
TEST_F(VendorUpdaters, TheFinderCommentIsShownAsTheUsersNotes)
{
    const QString path = apps + QStringLiteral("/Noted.app");
    // This bundle has to exist on disk, unlike those of most other tests, because the Finder
    // comment is attached to the file itself.
    ASSERT_TRUE(BundleFixtures::makeApp(path, QStringLiteral("com.example.noted")));
    setFinderComments(QUrl::fromLocalFile(path), QStringLiteral("licence at https://example.com/licence"));
    // Calls the shared alert method directly with placeholder texts, so no updater, entry or
    // answer is involved. The comment is expected in the accessory text under a heading line,
    // separate from the message.
    LaunchUpdaterHelper::showAlertForApp(*record(QStringLiteral("com.example.noted"), path), QStringLiteral("T"),
                                         QStringLiteral("M"), {QStringLiteral("OK")});
    EXPECT_EQ(alerts->requests().value(0).accessoryText,
              QStringLiteral("Your custom notes for this app:\nlicence at https://example.com/licence"));
}

// --- Manual updates ----------------------------------------------------------------------

TEST_F(VendorUpdaters, AManualUpdateOffersWhatIsKnown)
{
    // `supported` picks the opening words: when false, the homepage cases say "not yet supported";
    // when true, the text gives the vendor's reason, or starts at once with launching the app if
    // there is neither reason nor homepage.
    struct Case {
        const char *name;
        QJsonObject entry;
        quint8 type;
        bool supported;
        QStringList buttons;
        QString message;
    };
    // The other entries are copies of this one with one key added, so each differs from it by a
    // single effect: "nu" takes away the "Launch App" button and rewords the message, and "ue"
    // supplies the words after "because".
    const QJsonObject homepage{{QStringLiteral("dp"), QStringLiteral("https://example.com/home")}};
    QJsonObject noUpdater = homepage;
    noUpdater.insert(QStringLiteral("nu"), 1);
    QJsonObject explained = homepage;
    explained.insert(QStringLiteral("ue"), QStringLiteral("its vendor asks for a login."));
    const Case cases[] = {
        {"application with homepage", homepage, 1, false,
         {QStringLiteral("Launch App"), QStringLiteral("Open Homepage"), QStringLiteral("Cancel")},
         QStringLiteral("Updating this app automatically is not yet supported.\nYou can launch the app if it has a built-in update-mechanism or you can open its homepage to download the update manually.\nNote that Velkora is now 'observing' the app and should know automatically once the app is updated.")},
        {"no built-in updater", noUpdater, 1, false, {QStringLiteral("Open Homepage"), QStringLiteral("Cancel")},
         QStringLiteral("Updating this app automatically is not yet supported.\nThis app does not have a built-in updater. You can open its homepage to download the update manually.\nNote that Velkora is now 'observing' the app and should know automatically once the app is updated.")},
        {"explained, supported", explained, 1, true,
         {QStringLiteral("Launch App"), QStringLiteral("Open Homepage"), QStringLiteral("Cancel")},
         QStringLiteral("Updating this app automatically is not supported because its vendor asks for a login.\nYou can launch the app if it has a built-in update-mechanism or you can open its homepage to download the update manually.\nNote that Velkora is now 'observing' the app and should know automatically once the app is updated.")},
        {"application without homepage", {}, 1, true, {QStringLiteral("Launch App"), QStringLiteral("Cancel")},
         QStringLiteral("You can launch the app if it has a built-in update-mechanism.\nNote that Velkora is now 'observing' the app and should know automatically once the app is updated.")},
        {"plug-in without homepage", {}, 5, false, {QStringLiteral("OK")},
         QStringLiteral("Unfortunately we do not know where this update can be downloaded. If you know the homepage of this update, please let us know via 'Report App Feedback'.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts->clear();
        // Three buttons give 1000 + 3 - 1 = 1002, which is "Cancel"; the single "OK" of the
        // plug-in gives 1000. Deriving the answer from the expected buttons keeps it right when a
        // case gains or loses one.
        alerts->enqueue(1000 + int(c.buttons.size()) - 1);   // the last button: "Cancel" or "OK"
        setEntries({{QStringLiteral("com.example.manual"), c.entry}});
        const auto app = record(QStringLiteral("com.example.manual"), apps + QStringLiteral("/Manual.app"),
                                QStringLiteral("1.0"), c.type);
        // Set before the call, since the wording of the alert depends on it.
        app->setSupportedForUpdating(c.supported);
        ManualUpdateHelper::manualUpdate(app);
        ASSERT_EQ(alerts->requests().size(), 1);
        EXPECT_EQ(alerts->requests().first().title, QStringLiteral("Manual Update Info"));
        EXPECT_EQ(alerts->requests().first().buttons, c.buttons);
        EXPECT_EQ(alerts->requests().first().message, c.message);
    }
    EXPECT_TRUE(watched.isEmpty());   // cancelled every time
}

TEST_F(VendorUpdaters, OpenHomepageOpensItAndWatchesTheApplication)
{
    // Has to exist before the update starts, so that the homepage is recorded by the test.
    OpenedURLs opened;
    setEntries({{QStringLiteral("com.example.manual"),
                 QJsonObject{{QStringLiteral("dp"), QStringLiteral("https://example.com/home")},
                             {QStringLiteral("ex"), QStringLiteral("Read the notes first.")}}}});
    const auto app = record(QStringLiteral("com.example.manual"), apps + QStringLiteral("/Manual.app"));
    // The buttons are "Launch App", "Open Homepage" and "Cancel", so the second one is 1001.
    alerts->enqueue(1001);   // "Open Homepage"
    ManualUpdateHelper::manualUpdate(app);
    EXPECT_TRUE(runEventLoopUntil([&] { return opened.urls() == QStringList{QStringLiteral("https://example.com/home")}; }));
    // The rescan value is 0 here, whereas the vendor updaters launched above are watched with 2.
    EXPECT_EQ(watched, QStringList{QStringLiteral("com.example.manual 0")});
    // The text of "ex" comes last, after the usual message, so only the end is compared; the
    // wording before it is covered by the table of the previous test.
    EXPECT_TRUE(alerts->requests().first().message.endsWith(
        QStringLiteral("\n\n\u203C\uFE0FAlso, our team has added this important information to this update:\nRead the notes first.")));
}
