// Backups around updates: the file names, the backup of the installed
// application as a ZIP archive or disk image, the copy of the download, the
// registries and their pruning, the folders and their choice, Time Machine.
#include "tests/Installation/UpdateFixture.h"

#include "Installation/BackupHelper.h"
#include "Installation/Unarchiving/QZSUDiskImageUnarchiver.h"
#include "Installation/UpdateProgress.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Clock.h"
#include "Platform/OpenPanel.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "Platform/Volumes.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WithoutRootRights.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using ArchiveFixtures::Format;

namespace {

// The tests call BackupHelper directly or hang it into a whole update through the backup hooks,
// then compare three places: the backup folder, the registry array in the settings, and the log or
// alerts shown to the user. The fixture gives each test two empty folders, one for old
// applications and one for downloads, with plenty of reported disk space and a count limit of 5.
// The switches start cleared, so a test turns on the kind of backup it needs. Pure name rules and
// the check for an unwritable folder run without the fixture.
const QString kTools = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources");

// SetUp and TearDown remove these keys, so a value set by one test cannot reach the next. A
// setting that a new test changes belongs in this list as well.
const QStringList kBackupSettings = {
    BackupHelper::kKeepOldBackupsKey, BackupHelper::kKeepNewBackupsKey, BackupHelper::kKeepOldBackupsPerAppKey,
    BackupHelper::kKeepNewBackupsPerAppKey, BackupHelper::kKeepOldBackupCountKey, BackupHelper::kKeepNewBackupCountKey,
    BackupHelper::kKeepOldBackupEntriesKey, BackupHelper::kKeepNewBackupEntriesKey, BackupHelper::kBackupOldLocationKey,
    BackupHelper::kBackupNewLocationKey, BackupHelper::kBackupOldAppsToZIPsKey, QStringLiteral("HdiutilToolPath")};

// Keeps the order of the registry. An entry without a path contributes an empty string and is not
// skipped, so the length of the result equals the number of entries.
QStringList registryPaths(const QString &key)
{
    QStringList paths;
    for (const QVariant &entry : marlo::defaultArray(key)) paths << entry.toMap().value(QStringLiteral("backupDestinationPath")).toString();
    return paths;
}

class Backups : public UpdateFixture {
protected:
    void SetUp() override
    {
        UpdateFixture::SetUp();
        for (const QString &key : kBackupSettings) marlo::removeDefault(key);
        // The base set-up runs first and the settings are cleared before these values go in;
        // clearing them later would wipe the folders and limits again.
        oldFolder = makeTempDir(QStringLiteral("OldAppBackups"));
        newFolder = makeTempDir(QStringLiteral("NewDownloadBackups"));
        // The stored folder ends in a slash. Tests that expect an unchanged setting compare with
        // the slash, and a folder chosen in the panel is stored as the panel gave it.
        marlo::setDefaultString(BackupHelper::kBackupOldLocationKey, oldFolder + QLatin1Char('/'));
        marlo::setDefaultString(BackupHelper::kBackupNewLocationKey, newFolder + QLatin1Char('/'));
        marlo::setDefaultInt(BackupHelper::kKeepOldBackupCountKey, 5);
        marlo::setDefaultInt(BackupHelper::kKeepNewBackupCountKey, 5);
        marlo::setDefaultString(QStringLiteral("HdiutilToolPath"), kTools + QStringLiteral("/hdiutil"));
        // Reports 100 GiB free for whatever path is asked, so the result does not depend on the
        // disk of the machine that runs the tests.
        Platform::Volumes::setAvailableCapacityOverride([](const QString &) { return qint64(100) << 30; });
    }
    void TearDown() override
    {
        for (const QString &key : kBackupSettings) marlo::removeDefault(key);
        // The presenters set in the tests refer to local variables of the test body. Those are
        // gone by now, so the presenter must not stay installed.
        Platform::OpenPanel::setPresenter({});
        UpdateFixture::TearDown();
    }

    // Serves the bundle as a ZIP and updates the record from it.
    std::optional<Platform::Error> updateFrom(const QString &bundle, const std::shared_ptr<AppInfo> &record)
    {
        server.setResponse(QStringLiteral("/d/Foo.zip"), StandInServer::Answer::withBody(archiveOf({bundle}, Format::Zip)));
        // This replaces the address in the record, which is why callers can create the record with
        // a placeholder.
        record->updateInfoSparkle()->setDownloadURL(server.url(QStringLiteral("/d/Foo.zip")).toString());
        setEntry({{QStringLiteral("fe"), QStringLiteral("https://example.com/appcast.xml")}});
        return runUpdate(record);
    }
    // Runs the old backup on a worker (it sets the progress text on the main thread).
    void backUp(const std::shared_ptr<AppInfo> &app)
    {
        // The lambda refers to the caller's variables, and the tests inspect the folder right
        // after this call, so the work must be finished when runOnWorker returns.
        runOnWorker([&]() -> std::optional<Platform::Error> {
            BackupHelper::makeBackupOfApp(app, &progress);
            return std::nullopt;
        });
    }
    static QString versionIn(const QString &bundle)
    {
        // Parses the plist and asks for one key, so other strings in the file cannot be mistaken
        // for the version. Without the key the result is empty.
        return Platform::plistFromFile(bundle + QStringLiteral("/Contents/Info.plist")).toMap()
            .value(QStringLiteral("CFBundleShortVersionString")).toString();
    }
    // A registry of `count` backup files of the identifier, oldest first.
    QVariantList makeBackups(const QString &folder, const QString &name, const QString &identifier, int count)
    {
        QVariantList entries;
        for (int i = 1; i <= count; ++i) {
            // With the name foo and a count of 3 this gives foo_1.0.zip, foo_2.0.zip and
            // foo_3.0.zip. The position in the list stands for the age, the first being the
            // oldest.
            const QString path = folder + QStringLiteral("/%1_%2.0.zip").arg(name).arg(i);
            writeFile(path, "zip");
            QVariantMap entry{{QStringLiteral("backupDestinationPath"), path}};
            // Without an identifier the key is left out altogether, which gives the form of entry
            // that has to be grouped by its file name.
            if (!identifier.isEmpty()) entry.insert(QStringLiteral("bundleIdentifier"), identifier);
            entries << entry;
        }
        // The files exist now but the registry does not know them; the caller still has to store
        // the list.
        return entries;
    }

    QString oldFolder, newFolder;
};

} // namespace

// White space is dropped, letters become lower case, and slashes or backslashes turn into hyphens
// so that a version cannot lead out of the folder. Dots at the start become hyphens too, which
// keeps the backup from being a hidden file, while dots further on stay. The last check feeds 400
// characters each for name and version and measures the result in UTF-8 bytes, as file systems
// limit bytes and not characters.
TEST(BackupNames, OneLowerCaseComponentWithoutWhiteSpace)
{
    struct Case {
        const char *name, *version, *extension, *expected;
    };
    // In the second case "My Great App" becomes mygreatapp and "2.1 (Build 7)" becomes
    // 2.1(build7); joined by an underscore and followed by the extension they give
    // mygreatapp_2.1(build7).dmg.
    const Case cases[] = {
        {"Foo", "1.0", "zip", "foo_1.0.zip"},
        {"My Great App", "2.1 (Build 7)", "dmg", "mygreatapp_2.1(build7).dmg"},
        {"Foo\tBar", " 3.0\n", "dmg", "foobar_3.0.dmg"},
        {"Foo", "1.0/../../../etc/x", "zip", "foo_1.0-..-..-..-etc-x.zip"},
        {"Foo", "1.0\\2", "zip", "foo_1.0-2.zip"},
        {"..Hidden", "1", "zip", "--hidden_1.zip"},
        {"Foo", "1.0", "dm/g", "foo_1.0.dm-g"},
    };
    for (const Case &c : cases) {
        const QString name = BackupHelper::backupFileName(QString::fromUtf8(c.name), QString::fromUtf8(c.version),
                                                          QString::fromUtf8(c.extension));
        EXPECT_EQ(name, QString::fromUtf8(c.expected)) << c.name << " " << c.version;
        EXPECT_FALSE(name.contains(QLatin1Char('/')));
    }
    // A very long name still fits one file-name component.
    EXPECT_LE(BackupHelper::backupFileName(QString(400, QLatin1Char('a')), QString(400, QLatin1Char('1')),
                                           QStringLiteral("zip")).toUtf8().size(), 255);
}

TEST(BackupNames, DownloadExtensionIsCutBeforeAnAmpersandAfterThreeCharacters)
{
    struct Case {
        const char *path, *expected;
    };
    // In dmg&token=abc three characters stand before the ampersand, so the rest is cut off. In
    // gz&token=abc there are just two and the text stays whole. With tbz2&x there are four and the
    // cut is made again. A name without a dot has no extension.
    const Case cases[] = {
        {"/tmp/x/Foo.dmg", "dmg"},
        {"/tmp/x/Foo.dmg&token=abc", "dmg"},
        {"/tmp/x/Foo.gz&token=abc", "gz&token=abc"},
        {"/tmp/x/Foo.tbz2&x", "tbz2"},
        {"/tmp/x/Foo", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BackupHelper::downloadBackupExtension(QString::fromUtf8(c.path)), QString::fromUtf8(c.expected)) << c.path;
}

TEST_F(Backups, ZipBackupExistsBeforeTheSwapAndRestoresTheOldBundle)
{
    marlo::setDefaultInt(BackupHelper::kKeepOldBackupsKey, 1);
    marlo::setDefaultInt(BackupHelper::kBackupOldAppsToZIPsKey, 1);
    const QString installed = makeInstalledApp();
    const QString backup = oldFolder + QStringLiteral("/foo_1.0.zip");
    bool existedBeforeTheSwap = false;
    QString installedVersionThen;
    // The real backup is wrapped so that the state can be recorded at the one moment that matters:
    // the backup has returned and the new bundle is not in place yet. After the update this order
    // could no longer be told from the files.
    AppUpdateHelper::setBackupHooks(
        [&](const std::shared_ptr<AppInfo> &app, Platform::Progress *p) {
            BackupHelper::makeBackupOfApp(app, p);
            existedBeforeTheSwap = QFileInfo(backup).isFile();
            installedVersionThen = versionIn(installed);
        },
        nullptr);
    QStringList texts;
    // The texts are collected as they change, because the backup's text has long been replaced by
    // later steps when the update returns.
    QObject::connect(&progress, &Platform::Progress::changed, [&] { texts << updateProgressText(progress); });

    const auto error = updateFrom(makeNewApp(), makeRecord(installed, QStringLiteral("unused")));
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_TRUE(existedBeforeTheSwap);
    // Version 1.0 at that moment shows that the archive was made from the old bundle, and the next
    // check shows that the swap did follow.
    EXPECT_EQ(installedVersionThen, QStringLiteral("1.0"));
    EXPECT_EQ(versionIn(installed), QStringLiteral("1.1"));
    EXPECT_TRUE(texts.contains(QStringLiteral("Making pre-update backup…")));
    EXPECT_EQ(registryPaths(BackupHelper::kKeepOldBackupEntriesKey), QStringList{backup});

    // The archive holds the old bundle under its own name, byte for byte.
    const QString restored = makeTempDir(QStringLiteral("restored"));
    const ProcessResult unzip = runProgram(kTools + QStringLiteral("/ditto"), {QStringLiteral("-x"), QStringLiteral("-k"), backup, restored});
    ASSERT_EQ(unzip.exitCode, 0) << unzip.err.constData();
    // Exactly one entry at the top means that the archive unpacks to a usable bundle and does not
    // scatter its contents over the folder.
    EXPECT_EQ(QDir(restored).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("Foo.app")});
    EXPECT_EQ(versionIn(restored + QStringLiteral("/Foo.app")), QStringLiteral("1.0"));
    EXPECT_EQ(readFile(restored + QStringLiteral("/Foo.app/Contents/MacOS/Foo")), BundleFixtures::thinX86_64());
    // 0100 is the execute bit of the owner. Without it the restored application would have the
    // right bytes but could not be started.
    EXPECT_NE(InstallationTestSupport::modeOf(restored + QStringLiteral("/Foo.app/Contents/MacOS/Foo")) & 0100, 0);
}

TEST_F(Backups, DiskImageBackupHoldsTheOldBundle)
{
    // The ZIP setting stays cleared, and that alone selects the disk image.
    marlo::setDefaultInt(BackupHelper::kKeepOldBackupsKey, 1);
    const QString installed = makeInstalledApp(QStringLiteral("Foo Bar.app"));
    auto app = makeRecord(installed);
    backUp(app);
    const QString image = oldFolder + QStringLiteral("/foobar_1.0.dmg");
    ASSERT_TRUE(QFileInfo(image).isFile());
    EXPECT_EQ(registryPaths(BackupHelper::kKeepOldBackupEntriesKey), QStringList{image});

    // The image is opened by the application's own unarchiver, which unpacks beside it:
    // foobar_1.0.dmg gives the folder foobar_1.0_folder. The file name lost its space, yet the
    // bundle inside keeps the name Foo Bar.app.
    QZSUDiskImageUnarchiver2 unarchiver(image);
    const auto error = unarchiver.unarchive();
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_EQ(versionIn(oldFolder + QStringLiteral("/foobar_1.0_folder/Foo Bar.app")), QStringLiteral("1.0"));
}

TEST_F(Backups, NothingHappensWhileSwitchedOff)
{
    const QString installed = makeInstalledApp();
    backUp(makeRecord(installed));
    runOnWorker([&]() -> std::optional<Platform::Error> {
        // The plist merely serves as an existing file that could be copied. The folder staying
        // empty is thus due to the switch and not to a missing source.
        BackupHelper::makeBackupOfDownload(makeRecord(installed), installed + QStringLiteral("/Contents/Info.plist"), &progress);
        return std::nullopt;
    });
    EXPECT_TRUE(QDir(oldFolder).isEmpty());
    EXPECT_TRUE(QDir(newFolder).isEmpty());
    EXPECT_TRUE(marlo::defaultArray(BackupHelper::kKeepOldBackupEntriesKey).isEmpty());
}

TEST_F(Backups, MissingFolderSkipsTheBackupAndTheUpdateGoesOn)
{
    marlo::setDefaultInt(BackupHelper::kKeepOldBackupsKey, 1);
    marlo::setDefaultString(BackupHelper::kBackupOldLocationKey, oldFolder + QStringLiteral("/gone/"));
    LogCapture log;
    const QString installed = makeInstalledApp();
    // The real backup runs inside the update here, so the test also shows that a skipped backup
    // does not stop the installation.
    AppUpdateHelper::setBackupHooks(BackupHelper::makeBackupOfApp, nullptr);
    // Low space there as well: the missing folder is told, not the space.
    Platform::Volumes::setAvailableCapacityOverride([](const QString &path) {
        return path.contains(QLatin1String("/gone")) ? qint64(1) : (qint64(100) << 30);
    });
    const auto error = updateFrom(makeNewApp(), makeRecord(installed, QStringLiteral("unused")));
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Notification: App Backup Skipped - The backup of the app 'Foo' was skipped as the backup folder does not exist")));
    // A skipped backup and a failed one have different notices, and the user must not get both.
    EXPECT_FALSE(log.contains(QStringLiteral("App Backup Failed")));
    EXPECT_EQ(versionIn(installed), QStringLiteral("1.1"));
}

TEST_F(Backups, LowDiskSpaceRefusesTheBackupOnEitherSide)
{
    marlo::setDefaultInt(BackupHelper::kKeepOldBackupsKey, 1);
    marlo::setDefaultInt(BackupHelper::kBackupOldAppsToZIPsKey, 1);
    struct Case {
        qint64 inFolder, onBoot;
        const char *disk;   // "" : made
    };
    // Each limit is tried from just below and at its exact value. The backup folder needs 1 GiB
    // (1073741824 bytes) and the boot disk 512 MiB (536870912 bytes). In the first case the folder
    // is one byte short; in the second the folder passes and the boot disk is one byte short; in
    // the third both are exactly at the limit, which is enough.
    const Case cases[] = {
        {1073741823, qint64(100) << 30, "selected"},
        {1073741824, 536870911, "boot"},
        {1073741824, 536870912, ""},
    };
    const QString installed = makeInstalledApp();
    for (const Case &c : cases) {
        // The folder and the registry start empty in each round. A file left from an earlier round
        // would be taken for a backup made in this one.
        QDir(oldFolder).removeRecursively();
        QDir().mkpath(oldFolder);
        marlo::removeDefault(BackupHelper::kKeepOldBackupEntriesKey);
        const QString folder = oldFolder;
        // The case and the folder are captured by value, since the override remains installed
        // after the round that set it has ended.
        Platform::Volumes::setAvailableCapacityOverride([c, folder](const QString &path) {
            // Paths inside the backup folder get the first figure, and whatever else is asked for
            // counts as the boot disk.
            return path.startsWith(folder) ? c.inFolder : c.onBoot;
        });
        LogCapture log;
        backUp(makeRecord(installed));
        const bool made = QFileInfo(oldFolder + QStringLiteral("/foo_1.0.zip")).isFile();
        if (*c.disk) {
            EXPECT_FALSE(made) << c.disk;
            EXPECT_TRUE(log.contains(QStringLiteral("because your %1 disk is running low on space").arg(QLatin1String(c.disk))));
            EXPECT_TRUE(log.contains(QStringLiteral("Notification: App Backup Failed - Not enough disk space free to backup 'Foo' before the update")));
        } else {
            EXPECT_TRUE(made);
        }
    }
}

TEST_F(Backups, AnExistingBackupIsKeptAndNotRegisteredAgain)
{
    marlo::setDefaultInt(BackupHelper::kKeepOldBackupsKey, 1);
    marlo::setDefaultInt(BackupHelper::kBackupOldAppsToZIPsKey, 1);
    // The content differs from that of a real archive, so overwriting it would be visible.
    writeFile(oldFolder + QStringLiteral("/foo_1.0.zip"), "earlier");
    LogCapture log;
    backUp(makeRecord(makeInstalledApp()));
    EXPECT_EQ(readFile(oldFolder + QStringLiteral("/foo_1.0.zip")), QByteArray("earlier"));
    // The file was not made by this call, so it is not entered and pruning will not count or
    // delete it on its account.
    EXPECT_TRUE(marlo::defaultArray(BackupHelper::kKeepOldBackupEntriesKey).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Info: skipping backup because the target file already exists:")));
}

TEST_F(Backups, FailedToolsAreToldAndLeaveNoFile)
{
    marlo::setDefaultInt(BackupHelper::kKeepOldBackupsKey, 1);
    const QString installed = makeInstalledApp();
    // A disk-image tool that writes part of an image and then fails.
    const QString tool = makeTempDir(QStringLiteral("tool")) + QStringLiteral("/hdiutil");
    // The empty loop leaves the last argument in the variable, and that is the path of the image.
    // The script writes to it before failing, so the test can tell whether the partial file is
    // removed. The part of the error line before the hyphen must not appear in the notification,
    // which shows just "Operation not permitted".
    writeFile(tool, "#!/bin/sh\nfor last; do :; done\necho partial > \"$last\"\n"
                    "echo 'hdiutil: create failed - Operation not permitted' >&2\nexit 1\n");
    ::chmod(QFile::encodeName(tool).constData(), 0755);
    marlo::setDefaultString(QStringLiteral("HdiutilToolPath"), tool);
    {
        // This capture ends with the block, so messages of the disk-image half cannot satisfy the
        // checks of the ZIP half.
        LogCapture log;
        backUp(makeRecord(installed));
        EXPECT_TRUE(log.contains(QStringLiteral("Notification: App Backup Failed - The backup of the app 'Foo' failed: Operation not permitted")));
        EXPECT_TRUE(log.contains(QStringLiteral("Error: DMG backup of old app before update failed")));
    }
    EXPECT_TRUE(QDir(oldFolder).isEmpty());
    // A failed backup must not be entered, or pruning would count a file that does not exist.
    EXPECT_TRUE(marlo::defaultArray(BackupHelper::kKeepOldBackupEntriesKey).isEmpty());

    // The ZIP form through a source that cannot be archived: a failed check is reported.
    marlo::setDefaultInt(BackupHelper::kBackupOldAppsToZIPsKey, 1);
    // No bundle is created at this path, so the archiver itself has to fail on its source.
    auto missing = makeRecord(apps + QStringLiteral("/Gone.app"));
    LogCapture log;
    FailedCheckRecorder checks;
    backUp(missing);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: ZIP backup of old app before update failed")));
    EXPECT_TRUE(log.contains(QStringLiteral("Notification: App Backup Failed - The backup of the app 'Gone' failed: ditto:")));
    // Exactly one failed check is expected. The size is asserted first because taking the first
    // element of an empty list is not allowed.
    ASSERT_EQ(checks.texts().size(), 1);
    EXPECT_TRUE(checks.texts().first().contains(QStringLiteral("succ")));
    EXPECT_TRUE(QDir(oldFolder).isEmpty());
}

TEST_F(Backups, DownloadBackupIsACopyNamedByTheNewVersion)
{
    marlo::setDefaultInt(BackupHelper::kKeepNewBackupsKey, 1);
    const QString installed = makeInstalledApp();
    // The name carries the rest of a query after the extension. Three characters stand before the
    // ampersand, so the backup ends in plain .dmg.
    const QString download = makeTempDir(QStringLiteral("dl")) + QStringLiteral("/Foo-1.1.dmg&sig=abc");
    writeFile(download, "the download");
    runOnWorker([&]() -> std::optional<Platform::Error> {
        BackupHelper::makeBackupOfDownload(makeRecord(installed), download, &progress);
        return std::nullopt;
    });
    const QString backup = newFolder + QStringLiteral("/foo_1.1.dmg");
    // The copy is compared by content, since the download here is plain text and not a real image:
    // nothing is unpacked or converted on the way.
    EXPECT_EQ(readFile(backup), QByteArray("the download"));
    EXPECT_EQ(updateProgressText(progress), QStringLiteral("Archiving app update…"));
    const QVariantList entries = marlo::defaultArray(BackupHelper::kKeepNewBackupEntriesKey);
    ASSERT_EQ(entries.size(), 1);
    // The whole map is compared, so the identifier used for grouping by application has to be
    // there, and an additional key would fail the test.
    EXPECT_EQ(entries.first().toMap(), (QVariantMap{{QStringLiteral("backupDestinationPath"), backup},
                                                    {QStringLiteral("bundleIdentifier"), QStringLiteral("com.example.foo")}}));

    // A second copy of the same version fails and is told.
    LogCapture log;
    // The target from the first call still exists, so this copy is refused. The log was started
    // after the first call and holds just the messages of this one.
    runOnWorker([&]() -> std::optional<Platform::Error> {
        BackupHelper::makeBackupOfDownload(makeRecord(installed), download, &progress);
        return std::nullopt;
    });
    EXPECT_TRUE(log.contains(QStringLiteral("Error: backup of the download failed: File exists %1 (1 1)").arg(backup)));
    EXPECT_TRUE(log.contains(QStringLiteral("Notification: Download Backup Failed - The backup of the download 'Foo' failed")));
    // The refused copy adds no second entry for the same file.
    EXPECT_EQ(marlo::defaultArray(BackupHelper::kKeepNewBackupEntriesKey).size(), 1);
}

TEST_F(Backups, RegistryIsStoredUnderItsKeysInTheSettingsFile)
{
    marlo::setDefaultInt(BackupHelper::kKeepOldBackupsKey, 1);
    marlo::setDefaultInt(BackupHelper::kBackupOldAppsToZIPsKey, 1);
    backUp(makeRecord(makeInstalledApp()));
    // Writes the settings out first; the next line reads the file directly and would otherwise
    // miss values still held in memory.
    ASSERT_TRUE(userDefaults->synchronize());
    const QVariantMap file = Platform::plistFromFile(userDefaults->filePath()).toMap();
    // The key is spelled out on purpose instead of using the constant. If the constant's text
    // changed, registries already stored by users would no longer be found, and this test would
    // show it.
    const QVariantList entries = file.value(QStringLiteral("KeepOldBackupEntries")).toList();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().toMap().value(QStringLiteral("backupDestinationPath")).toString(),
              oldFolder + QStringLiteral("/foo_1.0.zip"));
}

TEST_F(Backups, PruningSevenToFiveKeepsTheNewest)
{
    for (const bool old : {true, false}) {
        const QString folder = old ? oldFolder : newFolder;
        const QString registry = old ? BackupHelper::kKeepOldBackupEntriesKey : BackupHelper::kKeepNewBackupEntriesKey;
        // Seven entries against the limit of 5 leave two too many. The two at the front go, so
        // files 1 and 2 vanish and 3 to 7 remain.
        const QVariantList entries = makeBackups(folder, QStringLiteral("foo"), QStringLiteral("com.example.foo"), 7);
        marlo::setDefaultArray(registry, entries);
        LogCapture log;
        BackupHelper::eraseOldBackups();
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/foo_1.0.zip")));
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/foo_2.0.zip")));
        for (int i = 3; i <= 7; ++i) EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/foo_%1.0.zip").arg(i)));
        // The remaining entries must be the original ones in their original order, which keeps the
        // oldest first for the next pruning.
        EXPECT_EQ(marlo::defaultArray(registry), entries.mid(2));
        EXPECT_TRUE(log.contains(old ? QStringLiteral("Info: erasing old backup (total) as we've run into the limit: ")
                                     : QStringLiteral("Info: erasing new backup as we've run into the limit: ")));
    }
}

TEST_F(Backups, PruningPerApplicationGroupsByIdentity)
{
    // With this switch the limit of 5 applies to each application and no longer to the whole
    // registry.
    marlo::setDefaultInt(BackupHelper::kKeepOldBackupsPerAppKey, 1);
    // "foo_bar" and "foo_baz" are two applications; a third has only 3 backups.
    QVariantList entries = makeBackups(oldFolder, QStringLiteral("foo_bar"), QStringLiteral("com.example.bar"), 7);
    entries += makeBackups(oldFolder, QStringLiteral("foo_baz"), QStringLiteral("com.example.baz"), 6);
    entries += makeBackups(oldFolder, QStringLiteral("qux"), QStringLiteral("com.example.qux"), 3);
    marlo::setDefaultArray(BackupHelper::kKeepOldBackupEntriesKey, entries);
    // Of the 16 entries, 7 are cut to 5 for the first application and 6 to 5 for the second, while
    // the third keeps its 3. That leaves 13, which would be far too many if the limit counted them
    // together.
    BackupHelper::eraseOldBackups();
    QStringList left = QDir(oldFolder).entryList(QDir::Files, QDir::Name);
    QStringList expected;
    for (int i = 3; i <= 7; ++i) expected << QStringLiteral("foo_bar_%1.0.zip").arg(i);
    for (int i = 2; i <= 6; ++i) expected << QStringLiteral("foo_baz_%1.0.zip").arg(i);
    // The groups are appended in alphabetical order because the folder listing is sorted by name
    // and compared as a list.
    for (int i = 1; i <= 3; ++i) expected << QStringLiteral("qux_%1.0.zip").arg(i);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(marlo::defaultArray(BackupHelper::kKeepOldBackupEntriesKey).size(), 13);

    // Entries without identity (written by earlier versions) group by the name before the version.
    QDir(oldFolder).removeRecursively();
    QDir().mkpath(oldFolder);
    // Both names begin with foo_, so splitting at the first underscore would merge them into one
    // group of 8 and leave 5. Splitting before the version gives groups of 6 and 2, cut to 5 and
    // 2, and so 7 files remain.
    entries = makeBackups(oldFolder, QStringLiteral("foo_bar"), QString(), 6);
    entries += makeBackups(oldFolder, QStringLiteral("foo_baz"), QString(), 2);
    marlo::setDefaultArray(BackupHelper::kKeepOldBackupEntriesKey, entries);
    BackupHelper::eraseOldBackups();
    left = QDir(oldFolder).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left.size(), 7);
    EXPECT_FALSE(left.contains(QStringLiteral("foo_bar_1.0.zip")));
    EXPECT_TRUE(left.contains(QStringLiteral("foo_baz_1.0.zip")));
}

TEST_F(Backups, PruningForgetsVanishedFilesAndDeletesOnlyInsideTheFolder)
{
    QVariantList entries = makeBackups(oldFolder, QStringLiteral("foo"), QStringLiteral("com.example.foo"), 6);
    // The user deleted one by hand: it is forgotten, and then nothing is over the count.
    QFile::remove(entries.at(2).toMap().value(QStringLiteral("backupDestinationPath")).toString());
    marlo::setDefaultArray(BackupHelper::kKeepOldBackupEntriesKey, entries);
    BackupHelper::eraseOldBackups();
    EXPECT_EQ(QDir(oldFolder).entryList(QDir::Files).size(), 5);
    EXPECT_EQ(marlo::defaultArray(BackupHelper::kKeepOldBackupEntriesKey).size(), 5);

    // Entries naming files elsewhere (another folder, a way out of the folder, a
    // folder) are dropped from the registry, and their files stay.
    const QString elsewhere = makeTempDir(QStringLiteral("elsewhere"));
    writeFile(elsewhere + QStringLiteral("/precious.txt"), "keep me");
    QDir().mkpath(oldFolder + QStringLiteral("/sub"));
    writeFile(oldFolder + QStringLiteral("/sub/nested_1.zip"), "nested");
    QVariantList foreign;
    // The second path begins with the backup folder as text but leaves it again through the two
    // dots, so comparing the start of the string would not be enough. The third lies in a
    // subfolder, and the backups themselves lie directly in the folder.
    for (const QString &path : {elsewhere + QStringLiteral("/precious.txt"), oldFolder + QStringLiteral("/../elsewhere-link"),
                                oldFolder + QStringLiteral("/sub/nested_1.zip"), oldFolder + QStringLiteral("/sub")})
        foreign << QVariantMap{{QStringLiteral("backupDestinationPath"), path}, {QStringLiteral("bundleIdentifier"), QStringLiteral("com.example.foo")}};
    // The link must exist before pruning, or its entry would be dropped merely as a vanished file
    // and the way out of the folder would not be tested.
    QFile::link(elsewhere + QStringLiteral("/precious.txt"), oldFolder + QStringLiteral("/../elsewhere-link"));
    // The foreign entries go to the front, where the oldest stand, and would be the first to be
    // deleted if they were treated like ordinary backups.
    marlo::setDefaultArray(BackupHelper::kKeepOldBackupEntriesKey, foreign + marlo::defaultArray(BackupHelper::kKeepOldBackupEntriesKey));
    // The limit drops from 5 to 3 so that real deletions take place in the same run. Of the 9
    // entries the 4 foreign ones go, then 2 of the 5 own ones, and 3 are left.
    marlo::setDefaultInt(BackupHelper::kKeepOldBackupCountKey, 3);
    BackupHelper::eraseOldBackups();
    EXPECT_EQ(readFile(elsewhere + QStringLiteral("/precious.txt")), QByteArray("keep me"));
    // Checks the link itself, while the content check above covers the file it points to.
    EXPECT_TRUE(QFileInfo(oldFolder + QStringLiteral("/../elsewhere-link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(oldFolder + QStringLiteral("/sub/nested_1.zip")));
    EXPECT_EQ(registryPaths(BackupHelper::kKeepOldBackupEntriesKey).size(), 3);
    // 4 foreign entries and the 2 oldest own ones left the registry; only the own files were deleted.
    EXPECT_EQ(QDir(oldFolder).entryList(QDir::Files).size(), 3);
    // The link lies beside the backup folder and not in it, so it is removed by hand.
    QFile::remove(oldFolder + QStringLiteral("/../elsewhere-link"));
}

TEST_F(Backups, AcceptableEntriesOfAChosenFolder)
{
    struct Case {
        const char *name;
        bool acceptable;
    };
    // A visible name needs lower-case letters, an underscore, no space and the extension of an
    // archive, image or package. Names starting with a dot pass regardless. The rejected ones
    // break one rule at a time in several cases: Foo_1.0.zip has a capital, foo1.0.zip lacks the
    // underscore, and foo_1.0.exe has the wrong extension.
    const Case cases[] = {
        {"foo_1.0.dmg", true}, {"foo_1.0.zip", true}, {"foo_1.0.tar.gz", true}, {"foo_1.0.mpkg", true},
        {".DS_Store", true}, {".hidden", true}, {"Foo_1.0.zip", false}, {"foo 1.0_x.zip", false},
        {"foo1.0.zip", false}, {"notes_today.txt", false}, {"Notes.txt", false}, {"foo_1.0.exe", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BackupHelper::isAcceptableEntryInBackupFolder(QString::fromUtf8(c.name)), c.acceptable) << c.name;
}

TEST_F(Backups, ChoosingAFolderAcceptsOnlyEmptyOrBackupFolders)
{
    const QString good = makeTempDir(QStringLiteral("good"));
    writeFile(good + QStringLiteral("/foo_1.0.dmg"), "x");
    writeFile(good + QStringLiteral("/.DS_Store"), "x");
    const QString bad = makeTempDir(QStringLiteral("bad"));
    writeFile(bad + QStringLiteral("/Letter.txt"), "x");
    QString answer;
    QString startedIn;
    // The presenter refers to the answer variable, so the test can change the user's choice
    // between calls without installing a new presenter.
    Platform::OpenPanel::setPresenter([&](const Platform::OpenPanelRequest &r) {
        startedIn = r.directory;
        EXPECT_TRUE(r.canChooseDirectories);
        EXPECT_FALSE(r.canChooseFiles);
        return answer;
    });

    answer = good;
    // The first argument selects the setting: false stands for the folder of downloads, true for
    // that of old applications, as the cancelled call at the end shows.
    BackupHelper::letUserSelectBackupFolder(false, false);
    EXPECT_EQ(marlo::defaultString(BackupHelper::kBackupNewLocationKey), good);
    // The panel opens in the folder that was set before the choice, so the user starts from the
    // current location.
    EXPECT_EQ(startedIn, newFolder + QLatin1Char('/'));

    answer = bad;
    LogCapture log;
    BackupHelper::letUserSelectBackupFolder(false, false);
    // The folder accepted a moment ago stays in force; a refused choice neither replaces nor
    // clears it.
    EXPECT_EQ(marlo::defaultString(BackupHelper::kBackupNewLocationKey), good);
    EXPECT_TRUE(log.contains(QStringLiteral("LetUserSelectBackupFolder: refusing to re-select backup folder due to unexpected file: %1/Letter.txt").arg(bad)));
    // An alert has to exist before the next line takes the last one, since an empty list has no
    // last element.
    ASSERT_FALSE(alertTitles().isEmpty());
    EXPECT_TRUE(alerts->requests().last().message.startsWith(QStringLiteral("The selected folder already contains files.")));

    // Cancelled: nothing changes.
    answer.clear();
    BackupHelper::letUserSelectBackupFolder(true, false);
    EXPECT_EQ(marlo::defaultString(BackupHelper::kBackupOldLocationKey), oldFolder + QLatin1Char('/'));
}

// A folder that cannot hold backups is refused with its reason and the setting
// stays as it was.
TEST_F(Backups, AFolderThatCannotHoldBackupsIsRefusedWithItsReason)
{
    const QString full = makeTempDir(QStringLiteral("full"));
    struct Case {
        QString folder;
        const char *start;
    };
    // The missing folder lies under the full one, so the override below reports too little space
    // for it as well. Its message must still speak of the missing folder, which fixes the order of
    // the two checks.
    const Case cases[] = {
        {full + QStringLiteral("/gone"), "The selected folder '%1' does not exist."},
        {full, "The volume of the selected folder '%1' is full."},
    };
    Platform::Volumes::setAvailableCapacityOverride([full](const QString &path) -> qint64 {
        return path.startsWith(full) ? 1073741823 : 1LL << 40;   // one byte short of 1 GiB
    });
    for (const Case &c : cases) {
        // The presenter returns the folder of this round, and it is replaced at the start of the
        // next one.
        Platform::OpenPanel::setPresenter([&c](const Platform::OpenPanelRequest &) { return c.folder; });
        BackupHelper::letUserSelectBackupFolder(false, false);
        // The setting is compared in every round, as a refusal with the right message would be of
        // little use if the folder had been stored anyway.
        EXPECT_EQ(marlo::defaultString(BackupHelper::kBackupNewLocationKey), newFolder + QLatin1Char('/')) << c.start;
        ASSERT_FALSE(alerts->requests().isEmpty());
        EXPECT_TRUE(alerts->requests().last().message.startsWith(QString::fromLatin1(c.start).arg(c.folder)))
            << alerts->requests().last().message.toStdString();
    }
    // With 1 GiB free the folder is taken.
    Platform::Volumes::setAvailableCapacityOverride([](const QString &) -> qint64 { return 1073741824; });
    // An empty reason means that the folder is accepted. One byte more than in the cases above
    // makes the difference.
    EXPECT_EQ(BackupHelper::backupFolderRefusal(full), QString());
    Platform::Volumes::setAvailableCapacityOverride({});
}

TEST(BackupFolderRefusal, AFolderTheUserCannotWriteIsRefused)
{
    // Root can write to a folder whatever its mode says, so the check has a meaning only in a
    // process without those rights.
    if (TestSupport::reranWithoutRootRights()) return;
    const QString folder = QStringLiteral("/usr/share");   // root's, not writable for others
    ASSERT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(BackupHelper::backupFolderRefusal(folder).startsWith(
        QStringLiteral("The selected folder '/usr/share' cannot be written to.")));
}

TEST_F(Backups, CreatingFoldersMakesDefaultsAndAsksForVanishedChoices)
{
    const QString oldDefault = QStringLiteral("~/Library/Application Support/Velkora/OldAppBackups/");
    const QString newDefault = QStringLiteral("~/Library/Application Support/Velkora/NewDownloadBackups/");
    // Registered values apply only while the user has set none. That is why the test removes the
    // folders stored by SetUp further down.
    userDefaults->registerDefaults({{BackupHelper::kBackupOldLocationKey, oldDefault}, {BackupHelper::kBackupNewLocationKey, newDefault}});
    int panels = 0;
    Platform::OpenPanel::setPresenter([&](const Platform::OpenPanelRequest &) {
        // Counts the panels and answers like a user who cancels, so no new folder replaces what
        // the helper has set.
        ++panels;
        return QString();
    });

    // Both defaults are created.
    marlo::removeDefault(BackupHelper::kBackupOldLocationKey);
    marlo::removeDefault(BackupHelper::kBackupNewLocationKey);
    BackupHelper::createBackupFolders();
    EXPECT_TRUE(QFileInfo(Platform::expandTilde(oldDefault)).isDir());
    EXPECT_TRUE(QFileInfo(Platform::expandTilde(newDefault)).isDir());
    // Missing default folders are simply made; the user is not asked about a place he never chose.
    EXPECT_EQ(panels, 0);

    // A chosen download folder on an external disk is only logged, wherever the other one is.
    marlo::setDefaultString(BackupHelper::kBackupNewLocationKey, QStringLiteral("/Volumes/Backup Disk/Velkora/"));
    {
        LogCapture log;
        BackupHelper::createBackupFolders();
        EXPECT_TRUE(log.contains(QStringLiteral("Error: the backup location for backups of downloaded new app versions does not seem to exist")));
        // The disk may just be unplugged, so the choice is kept and the user is not bothered with
        // a panel or an alert.
        EXPECT_EQ(panels, 0);
        EXPECT_TRUE(alertTitles().isEmpty());
    }

    // A vanished folder elsewhere: told, reset to the default, and the panel opens.
    marlo::setDefaultString(BackupHelper::kBackupOldLocationKey, oldFolder + QStringLiteral("/vanished/"));
    BackupHelper::createBackupFolders();
    // Both settings name missing folders at this point, yet one panel opens: the download folder
    // is still on the external disk and is again just logged.
    EXPECT_EQ(panels, 1);
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().message,
              QStringLiteral("The selected backup folder '%1/vanished/' for backups of old app versions prior to updating them does not seem to exist anymore. Please choose another folder").arg(oldFolder));
    // The reset happens before the panel opens, and the panel was cancelled. The default is
    // therefore what remains, not the vanished path.
    EXPECT_EQ(marlo::defaultString(BackupHelper::kBackupOldLocationKey), oldDefault);
}

TEST_F(Backups, DefaultFolderThatCannotBeCreatedIsFatalAndNamesTheFolder)
{
    // In this style the child process starts the test program anew and runs this test from its
    // beginning, so set-up and the lines before the exit check happen in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Where the default folder would go, a file stands in the way.
    const QString support = QDir::homePath() + QStringLiteral("/blocked");
    // A folder cannot be made below a plain file, whoever runs the test, so this also works for
    // root, where missing write permission would not.
    writeFile(support, "not a folder");
    const QString blockedDefault = QStringLiteral("~/blocked/OldAppBackups/");
    userDefaults->registerDefaults({{BackupHelper::kBackupOldLocationKey, blockedDefault}});
    marlo::removeDefault(BackupHelper::kBackupOldLocationKey);
    // The parent finds the variable unset and picks a path; the child inherits the variable and
    // takes the same path. Without it the child would write the alert to a temporary folder of its
    // own and the parent would find nothing.
    const QString record = qEnvironmentVariableIsSet("VELKORA_TEST_FATAL_RECORD")
                               ? qEnvironmentVariable("VELKORA_TEST_FATAL_RECORD")
                               : makeTempDir(QStringLiteral("fatal")) + QStringLiteral("/alerts.jsonl");
    qputenv("VELKORA_TEST_FATAL_RECORD", record.toUtf8());
    EXPECT_EXIT(
        {
            Platform::AlertPresenter::setCurrent(std::make_shared<Platform::ScriptedAlertPresenter>(record));
            BackupHelper::createBackupFolders();
        },
        ::testing::ExitedWithCode(1), "");
    // Cleared so that a repeated run in this process picks a fresh record and does not read the
    // alert of the last one.
    qunsetenv("VELKORA_TEST_FATAL_RECORD");
    // The record holds one JSON object per line, and the first line is the alert shown before the
    // exit.
    const QJsonObject shown = QJsonDocument::fromJson(readFile(record).split('\n').first()).object();
    const QString message = shown.value(QStringLiteral("message")).toString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("The backup folder does not exist and cannot be created. This is a fatal error.")));
    // The folder that could not be made fills the placeholder (the child process has a home of its own).
    EXPECT_TRUE(message.contains(QRegularExpression(QStringLiteral("\\n\\n/\\S+/blocked/OldAppBackups/$")))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("%@")));
}

TEST_F(Backups, TimeMachineBacksUpApplicationsOnlyWithARecentSnapshot)
{
    const QString path = Platform::macPath(QStringLiteral("/Library/Preferences/com.apple.TimeMachine.plist"));
    QDir().mkpath(QFileInfo(path).path());
    // The clock is fixed, so ages can be tested to the second without depending on how long the
    // test runs.
    const QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    Platform::Clock::setNow(now);
    struct Case {
        const char *label;
        bool autoBackup;
        bool skipApplications;
        qint64 snapshotAge;   // seconds; -1: no snapshot
        bool expected;
    };
    // The border is three days, 3 * 86400 = 259200 seconds. One second less still counts as
    // recent, and the full three days no longer do. The cases for a switched-off backup and for
    // skipped applications use a snapshot one minute old, so its age cannot be the reason for
    // their answer.
    const Case cases[] = {
        {"recent", true, false, 259199, true},
        {"three days old", true, false, 259200, false},
        {"off", false, false, 60, false},
        {"skipped", true, true, 60, false},
        {"no snapshot", true, false, -1, false},
    };
    for (const Case &c : cases) {
        QVariantList snapshots;
        // An older snapshot of seven days is put in front. Looking at the first date would
        // therefore give the wrong answer in the recent case; the newest one has to decide.
        if (c.snapshotAge >= 0) snapshots << now.addSecs(-7 * 86400) << now.addSecs(-c.snapshotAge);
        QVariantMap settings{{QStringLiteral("AutoBackup"), c.autoBackup},
                             {QStringLiteral("Destinations"), QVariantList{QVariantMap{{QStringLiteral("SnapshotDates"), snapshots}}}}};
        // The key is absent in the other cases, so those also cover settings without a list of
        // skipped paths.
        if (c.skipApplications) settings.insert(QStringLiteral("SkipPaths"), QVariantList{QStringLiteral("/Applications")});
        ASSERT_TRUE(Platform::plistToFile(settings, path, Platform::PlistFormat::Binary));
        EXPECT_EQ(BackupHelper::isTimeMachineBackingUpApplications(), c.expected) << c.label;
    }
    writeFile(path, "damaged");
    // Unreadable settings count as no backup, and so does the missing file below: the answer is
    // yes only on clear evidence.
    EXPECT_FALSE(BackupHelper::isTimeMachineBackingUpApplications());
    QFile::remove(path);
    EXPECT_FALSE(BackupHelper::isTimeMachineBackingUpApplications());
    // The fixed time is taken away again, since the clock is shared by the later tests of the
    // process.
    Platform::Clock::setNow(QDateTime());
}
