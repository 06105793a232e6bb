// Whole updates down to the bundle swap: the name and place of the new bundle,
// the plain route, and what the caller learns.
#include "tests/Installation/UpdateFixture.h"

#include "Installation/UpdateProgress.h"
#include "Inventory/FinderTags.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Paths.h"
#include "Platform/Volumes.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using ArchiveFixtures::Format;

namespace {

class Install : public UpdateFixture {
protected:
    // Serves the bundle as a ZIP and updates the record of the installed bundle from it.
    std::optional<Platform::Error> updateFrom(const QString &bundle, const std::shared_ptr<AppInfo> &record)
    {
        // The counter rises before use, so the first archive is /d/1.zip and the next /d/2.zip. A
        // test that updates in a loop thus never fetches the archive of an earlier pass.
        const QString path = QStringLiteral("/d/%1.zip").arg(++served);
        server.setResponse(path, StandInServer::Answer::withBody(archiveOf({bundle}, Format::Zip)));
        record->updateInfoSparkle()->setDownloadURL(server.url(path).toString());
        setEntryKeepingFeed();
        return runUpdate(record);
    }
    void setEntryKeepingFeed(const QJsonObject &extra = {})
    {
        // A non-empty argument replaces currentExtra instead of being merged with it; an empty one
        // falls back to the field, which is how updateFrom passes on a test's keys.
        QJsonObject entry = extra.isEmpty() ? currentExtra : extra;
        entry.insert(QStringLiteral("fe"), QStringLiteral("https://example.com/appcast.xml"));
        setEntry(entry, entryIdentifier);
    }
    // Searches the text of the property list instead of parsing it. The surrounding tags make the
    // match exact, so 1.1.2 would not count as 1.1. A null string means that none of the three
    // versions was found; a test with another version must add it to the list.
    QString versionAt(const QString &bundle) const
    {
        const QByteArray plist = readFile(bundle + QStringLiteral("/Contents/Info.plist"));
        for (const char *v : {"1.0", "1.1", "2.0"})
            if (plist.contains(QByteArray("<string>") + v + "</string>")) return QString::fromLatin1(v);
        return QString();
    }
    int served = 0;
    QJsonObject currentExtra;
    QString entryIdentifier = QString::fromLatin1(kBundleID);
};

} // namespace

TEST_F(Install, FooOneOhToOneOneKeepsOwnerGroupTagsAndComment)
{
    const QString installed = makeInstalledApp();
    // Only root may give files away, so ownership is prepared and later checked only in that case.
    // The change covers the bundle and its direct children, which is enough for the later look at
    // Contents.
    if (::geteuid() == 0) {
        ::lchown(QFile::encodeName(installed).constData(), 1234, 2345);
        for (const QString &e : QDir(installed).entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
            ::lchown(QFile::encodeName(installed + QLatin1Char('/') + e).constData(), 1234, 2345);
    }
    setTags(QUrl::fromLocalFile(installed), {{QStringLiteral("Updates"), TagColor(6)}});
    setFinderComments(QUrl::fromLocalFile(installed), QStringLiteral("my copy"));
    QList<bool> installing;
    AppUpdateHelper::setInstallingFlag([&](bool v) { installing << v; });
    QStringList texts;
    // The text is computed at each change signal, so the list keeps passing states such as the 50%
    // step, which could no longer be read after the update.
    QObject::connect(&progress, &Platform::Progress::changed, [&] { texts << updateProgressText(progress); });
    QString downloaded;
    // The second hook is used only to learn where the download was put; its folder is checked once
    // the update has ended.
    AppUpdateHelper::setBackupHooks(nullptr, [&](const std::shared_ptr<AppInfo> &, const QString &path, Platform::Progress *) {
        downloaded = path;
    });

    auto app = makeRecord(installed, QStringLiteral("unused"));
    const auto error = updateFrom(makeNewApp(), app);
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_EQ(versionAt(installed), QStringLiteral("1.1"));
    EXPECT_EQ(tags(QUrl::fromLocalFile(installed)).value(QStringLiteral("Updates")), TagColor(6));
    EXPECT_EQ(finderComments(QUrl::fromLocalFile(installed)), QStringLiteral("my copy"));
    if (::geteuid() == 0) {
        struct stat st;
        ::lstat(QFile::encodeName(installed + QStringLiteral("/Contents")).constData(), &st);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 2345u);
    }
    // Comparing the whole list also catches a flag that is raised twice or never lowered.
    EXPECT_EQ(installing, (QList<bool>{true, false}));
    EXPECT_TRUE(texts.contains(QStringLiteral("Installing app update…")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Installing app update 50%…")));
    EXPECT_EQ(texts.last(), QStringLiteral("Finished!"));
    // The bundle keeps its name and place, and an empty new path is how the caller learns that.
    EXPECT_TRUE(out.newPath.isEmpty());
    EXPECT_FALSE(out.didChangePath);
    EXPECT_FALSE(out.didUseAdminTool);
    // The temporary download folder is gone after the swap.
    ASSERT_FALSE(downloaded.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(downloaded).path()));
    EXPECT_TRUE(eventCodes().isEmpty()) << eventCodes().size();
}

// A disk that fills up while the update is unpacked ends the update with the
// unpacking's failure (and the alert about the full disk); the installed
// application stays as it was. The download lies on a volume of its own that
// holds it but not its unpacked copy; where no such volume can be made, the ZIP
// tool runs under a file-size limit instead.
TEST_F(Install, FullDiskWhileUnpackingLeavesTheInstalledApplication)
{
    const QString installed = makeInstalledApp();
    auto app = makeRecord(installed, QStringLiteral("unused"));
    // The archive is built here instead of through updateFrom because its size decides how large
    // the volume must be.
    const QByteArray zip = archiveOf({makeNewApp()}, Format::Zip, QString(), 2 << 20);
    server.setResponse(QStringLiteral("/d/full.zip"), StandInServer::Answer::withBody(zip));
    app->updateInfoSparkle()->setDownloadURL(server.url(QStringLiteral("/d/full.zip")).toString());
    setEntryKeepingFeed();

    // One MiB (1048576 bytes) beyond the archive leaves room for the download but not for the
    // unpacked bundle.
    InstallationTestSupport::SmallVolume volume(zip.size() + (1 << 20));
    const QByteArray savedTemp = qgetenv("TMPDIR");
    if (volume.active()) {
        qputenv("TMPDIR", QFile::encodeName(volume.path()));
        qputenv("VELKORA_EXTRACTION_FREE_SPACE_RESERVE", "0");   // the tool writes until the disk is full
        // Reports 64 GiB free for every path, so that a look at the free space does not end the
        // run before the tool really hits the full disk. The cast is needed because a shift by 36
        // does not fit an int.
        Platform::Volumes::setAvailableCapacityOverride([](const QString &) { return qint64(1) << 36; });
    } else {
        const QString ditto = makeTempDir(QStringLiteral("tools")) + QStringLiteral("/ditto");
        // Ignoring XFSZ turns the exceeded limit into a failed write instead of a killed process.
        // Both the ignored signal and the limit survive exec, so they apply to the real tool,
        // which gets its arguments unchanged.
        writeFile(ditto, "#!/bin/sh\ntrap '' XFSZ\nulimit -f 200\nexec '" VELKORA_APP_DIR "/Contents/Resources/ditto' \"$@\"\n");
        ::chmod(QFile::encodeName(ditto).constData(), 0755);
        marlo::setDefaultString(QStringLiteral("DittoToolPath"), ditto);
    }
    const auto error = runUpdate(app);
    // The environment is put back before the first assertion, since a failing ASSERT leaves the
    // function at once and would pass the small volume on to later tests.
    qputenv("TMPDIR", savedTemp);
    qunsetenv("VELKORA_EXTRACTION_FREE_SPACE_RESERVE");
    InstallationTestSupport::useBuiltTools();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallExtractionFailed) << error->description().toStdString();
    EXPECT_EQ(versionAt(installed), QStringLiteral("1.0"));
    EXPECT_NE(progress.localizedDescription(), QStringLiteral("Finished!"));
    // The file-size limit makes writes fail without filling a disk, so the alert is expected only
    // with the real volume.
    if (volume.active()) {
        QStringList messages;
        for (const auto &r : alerts->requests()) messages << r.message;
        EXPECT_TRUE(messages.join(QLatin1Char('\n')).contains(QLatin1String("Your boot disk is completely full")))
            << messages.join(QLatin1Char('\n')).toStdString();
    }
}

// Runs a full update for each row and compares the resulting name, the out parameters and the
// notification about a name that was kept.
TEST_F(Install, RenameRulesDecideTheName)
{
    struct Case {
        const char *label;
        // As the labels tell, 0 never renames, 1 renames with care and 2 always renames.
        qint64 renameApps;
        const char *newName;
        const char *newVersion;
        bool changedIdentifier;     // with an explanation of the new generation
        // An empty string means that the entry carries no forced name.
        const char *forceName;
        const char *expected;       // the bundle that holds the new version
    };
    // With setting 1, Bar.app at 1.1 stays Foo.app because the major version is still 1, while at
    // 2.0 it becomes Bar.app. Foo 2.app is accepted even at 1.1, as it differs only by a trailing
    // version.
    const Case cases[] = {
        {"same name, other case", 0, "foo.app", "1.1", false, "", "Foo.app"},
        {"never: keep", 0, "Foo Pro.app", "1.1", false, "", "Foo.app"},
        {"never, but a new generation", 0, "Foo Pro.app", "1.1", true, "", "Foo Pro.app"},
        {"with care: trailing version only", 1, "Foo 2.app", "1.1", false, "", "Foo 2.app"},
        {"with care: other name, same major", 1, "Bar.app", "1.1", false, "", "Foo.app"},
        {"with care: new major version", 1, "Bar.app", "2.0", false, "", "Bar.app"},
        {"always", 2, "Bar.app", "1.1", false, "", "Bar.app"},
        {"forced name", 0, "Whatever.app", "1.1", false, "Foo.app", "Foo.app"},
    };
    for (const Case &c : cases) {
        // Each row starts with an empty folder, fresh out parameters and no extra keys; otherwise
        // a renamed bundle or a forced name from the row before would decide the result.
        QDir(apps).removeRecursively();
        QDir().mkpath(apps);
        out = UpdateOutParameters();
        marlo::setDefaultInt(QStringLiteral("RenameApps"), c.renameApps);
        const QString installed = makeInstalledApp();
        auto app = makeRecord(installed, QStringLiteral("unused"));
        app->setNewestVersion(std::make_shared<VersionNumber>(QString::fromLatin1(c.newVersion), QString::fromLatin1(c.newVersion)));
        currentExtra = {};
        if (*c.forceName) currentExtra.insert(QStringLiteral("fn"), QString::fromLatin1(c.forceName));
        // The record's original identifier must differ from its current one and the entry must
        // explain why; together they allow the new name although the setting is 0.
        if (c.changedIdentifier) {
            app->setOriginalBundleIdentifier(QStringLiteral("com.example.fooclassic"));
            currentExtra.insert(QStringLiteral("oe"), QStringLiteral("a new generation"));
        }
        LogCapture log;
        const auto error =
            updateFrom(makeNewApp(QString::fromLatin1(c.newName), QString::fromLatin1(c.newVersion)), app);
        ASSERT_FALSE(error) << c.label << " " << error->description().toStdString();
        const QString expected = apps + QLatin1Char('/') + QString::fromLatin1(c.expected);
        EXPECT_EQ(versionAt(expected), QString::fromLatin1(c.newVersion)) << c.label;
        // A single entry proves that a rename leaves neither the old bundle nor a working copy
        // beside the new one.
        EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1) << c.label;
        const bool renamed = QString::fromLatin1(c.expected) != QLatin1String("Foo.app");
        EXPECT_EQ(out.didChangePath, renamed) << c.label;
        EXPECT_EQ(out.newPath, renamed ? expected : QString()) << c.label;
        // A notification is due only when an offered name was turned down: the rows "never: keep"
        // and "with care: other name, same major". A difference in case alone does not count, nor
        // does a name the entry forces.
        const bool notified = !renamed && QString::fromLatin1(c.newName).compare(QStringLiteral("Foo.app"), Qt::CaseInsensitive) != 0
                              && !*c.forceName;
        // Gives the event loop a turn before the log is read, so that a notification delivered
        // late is still seen, also in the rows that expect none.
        runEventLoopFor(20);
        EXPECT_EQ(log.contains(QStringLiteral("Notification: App Not Renamed")), notified) << c.label;
    }
}

TEST_F(Install, OccupiedNewNameEndsWith24AndLeavesTheInstalledBundle)
{
    marlo::setDefaultInt(QStringLiteral("RenameApps"), 2);
    const QString installed = makeInstalledApp();
    // The occupant has another identifier, so it is a foreign application that the update must not
    // replace.
    ASSERT_TRUE(BundleFixtures::makeApp(apps + QStringLiteral("/Bar.app"), QStringLiteral("com.example.bar")));
    const auto error = updateFrom(makeNewApp(QStringLiteral("Bar.app")), makeRecord(installed, QStringLiteral("unused")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallRenamedDestinationInUse);
    EXPECT_EQ(error->userInfo().value(QStringLiteral("installationPathWithRenaming")).toString(), apps + QStringLiteral("/Bar.app"));
    EXPECT_EQ(versionAt(installed), QStringLiteral("1.0"));
}

TEST_F(Install, ChangedSoftwareTypeGoesToItsFolder)
{
    const QString installed = makeInstalledApp(QStringLiteral("Foo.app"));
    auto app = makeRecord(installed, QStringLiteral("unused"));
    app->setBundleIdentifier(QStringLiteral("|ss|com.example.foo"));
    app->setOriginalBundleIdentifier(QString::fromLatin1(kBundleID));
    // The entry has to be stored under the record's new, prefixed identifier, so this is set
    // before updateFrom writes it.
    entryIdentifier = QStringLiteral("|ss|com.example.foo");
    const auto error = updateFrom(makeNewApp(QStringLiteral("Foo.saver")), app);
    ASSERT_FALSE(error) << error->description().toStdString();
    const QString expected = Platform::macPath(QStringLiteral("/Library/Screen Savers/")) + QStringLiteral("Foo.saver");
    EXPECT_EQ(versionAt(expected), QStringLiteral("1.1"));
    EXPECT_TRUE(out.didChangePath);
    EXPECT_EQ(out.newPath, expected);
    // The change of folder is a move: the old bundle must not remain beside the new one.
    EXPECT_FALSE(QFileInfo::exists(installed));
}

TEST(InstallRoutes, DestinationFoldersByTypePrefix)
{
    EXPECT_EQ(AppUpdateHelper::destinationFolderForTypePrefix(QString()), Platform::macPath(QStringLiteral("/Applications/")));
    EXPECT_EQ(AppUpdateHelper::destinationFolderForTypePrefix(QStringLiteral("|pp|")),
              Platform::macPath(QStringLiteral("/Library/PreferencePanes/")));
    EXPECT_EQ(AppUpdateHelper::destinationFolderForTypePrefix(QStringLiteral("|di|")),
              Platform::homeDirectory() + QStringLiteral("/Library/Dictionaries/"));
    // A prefix without a destination folder gives a null string, which a caller can tell apart
    // from a path.
    EXPECT_TRUE(AppUpdateHelper::destinationFolderForTypePrefix(QStringLiteral("|av|")).isNull());
}

TEST(InstallRoutes, QuarantineSettingOnEveryRoute)
{
    struct Case {
        qint64 setting;
        bool unquarantine;
    };
    // Only setting 1 keeps the quarantine; 0 and 2 both remove it.
    for (const Case &c : {Case{0, true}, Case{1, false}, Case{2, true}}) {
        marlo::setDefaultInt(QStringLiteral("SecurityQuarantineApps"), c.setting);
        EXPECT_EQ(AppUpdateHelper::shouldUnquarantine(), c.unquarantine) << c.setting;
    }
    marlo::removeDefault(QStringLiteral("SecurityQuarantineApps"));
}
