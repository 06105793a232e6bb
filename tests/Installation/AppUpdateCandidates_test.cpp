// Unpacking failures, the candidate search and choice, the identical-download
// check with the cask retry's arbitration, and the code-signature checks.
#include "tests/Installation/UpdateFixture.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Clock.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

using namespace TestSupport;
using ArchiveFixtures::Entry;
using ArchiveFixtures::Format;

namespace {

// Fixture for tests that start from a served archive. attemptWith drives the download, the
// unpacking and the choice; a test steers it beforehand through the members, of which record and
// shouldReinstall are read afresh at every call. Results are read from the returned error, from
// the attempt and from the recorded events.
class Candidates : public UpdateFixture {
protected:
    // Serves the bytes and runs an appcast attempt up to the choice of one candidate.
    std::optional<Platform::Error> attemptWith(const QByteArray &bytes, const QString &file, UpdateAttempt &attempt,
                                               bool choose = true)
    {
        const QString path = QStringLiteral("/d/") + file;
        server.setResponse(path, StandInServer::Answer::withBody(bytes));
        // Without a preset record, one is made for the installed bundle. A preset record keeps its
        // versions, and the next line just moves its download address to the bytes served for this
        // call.
        auto app = record ? record : makeRecord(installed, server.url(path).toString());
        if (record) app->updateInfoSparkle()->setDownloadURL(server.url(path).toString());
        attempt = AppUpdateHelper::makeAttempt(app, server.url(path).toString(), true, out, shouldReinstall, &progress);
        // Both returns of the lambda must have the same type for its return type to be deduced,
        // hence the spelled-out empty optional. An error of the first step is returned at once, so
        // chooseCandidate runs only on an attempt that was unpacked.
        return runOnWorker([&] {
            if (auto e = AppUpdateHelper::downloadAndExtract(attempt)) return e;
            return choose ? AppUpdateHelper::chooseCandidate(attempt) : std::optional<Platform::Error>();
        });
    }

    void SetUp() override
    {
        UpdateFixture::SetUp();
        installed = makeInstalledApp();
    }

    QString installed;
    std::shared_ptr<AppInfo> record;
    bool shouldReinstall = false;
};

int suspiciousFailures() { return int(marlo::defaultInt(QStringLiteral("SuspiciousFailuresSinceLastScan"))); }

} // namespace

// Each input here must fail. The rows that count as broken downloads carry an errorKind and send
// no event 15; the extraction failures have an empty errorKind and do send it.
TEST_F(Candidates, UnpackingFailuresAreClassified)
{
    const qint64 mib = 1048576;
    // The padding does not compress, so the archive stays larger than 1 MiB. A small one could be
    // taken for a broken download, as the 5000-byte row is, and the failure would then say nothing
    // about the escaping path.
    QList<Entry> slip{Entry::file(QStringLiteral("../../escaped.txt"), "x"),
                      Entry::file(QStringLiteral("padding"), incompressibleBytes(mib + 1))};
    const QString slipPath = makeTempDir(QStringLiteral("slip")) + QStringLiteral("/slip.zip");
    ASSERT_TRUE(ArchiveFixtures::writeArchive(slipPath, Format::Zip, slip));
    // A link that bears the name of the wanted bundle but points three folders up. Following it
    // would take a folder outside the unpacked archive for the app, so unpacking has to fail as a
    // whole.
    QList<Entry> link{Entry::symlink(QStringLiteral("Foo.app"), QStringLiteral("../../..")),
                      Entry::file(QStringLiteral("padding"), incompressibleBytes(mib + 1))};
    const QString linkPath = makeTempDir(QStringLiteral("link")) + QStringLiteral("/link.tgz");
    ASSERT_TRUE(ArchiveFixtures::writeArchive(linkPath, Format::TarGz, link));
    struct Case {
        const char *label;
        QByteArray bytes;
        const char *file;
        int code;
        const char *errorKind;   // of the error's details; "" when none
        bool event15;
    };
    const QList<Case> cases = {
        {"no ZIP at all", incompressibleBytes(mib + 10), "Foo.zip", kErrorInstallDownloadFailed, "BrokenDownload", false},
        {"small and broken", QByteArray(5000, 'j'), "Foo.tar.gz", kErrorInstallDownloadFailed, "SuspiciousFileSize", false},
        {"large and broken", incompressibleBytes(mib + 10), "Foo.tar.gz", kErrorInstallExtractionFailed, "", true},
        {"zip slip", readFile(slipPath), "Slip.zip", kErrorInstallExtractionFailed, "", true},
        {"link out of the folder", readFile(linkPath), "Link.tgz", kErrorInstallExtractionFailed, "", true},
        {"disk image without unarchiver", incompressibleBytes(mib + 10), "Foo.dmg", kErrorInstallExtractionFailed, "", true},
    };
    for (const Case &c : cases) {
        events->events.clear();
        UpdateAttempt attempt;
        const auto error = attemptWith(c.bytes, QString::fromLatin1(c.file), attempt);
        ASSERT_TRUE(error) << c.label;
        EXPECT_EQ(error->code(), c.code) << c.label;
        // The value of a missing key converts to an empty string, so "" in the table also matches
        // an error without an errorKind.
        EXPECT_EQ(error->userInfo().value(QStringLiteral("errorKind")).toString(), QString::fromLatin1(c.errorKind)) << c.label;
        EXPECT_EQ(eventCodes().contains(15), c.event15) << c.label;
        if (c.event15) {
            EXPECT_EQ(eventInfo(15).value(QStringLiteral("errorKind")).toString(), QStringLiteral("UnknownErrorNumber"));
        }
        // Two steps up from a folder directly inside tmpDir is the parent of tmpDir. With tmpDir
        // /t/a and an unpacking folder /t/a/x, the entry ../../escaped.txt would land at
        // /t/escaped.txt, the path looked up here.
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(attempt.tmpDir).path() + QStringLiteral("/escaped.txt"))) << c.label;
    }
    // Reports that name virus scanners are not sent.
    setEntry({{QStringLiteral("ex"), QStringLiteral("Some Virus Scanners interfere")}});
    events->events.clear();
    UpdateAttempt attempt;
    // Size, extension and kind of content match the "large and broken" row, which did send event
    // 15. The text set under "ex" is the difference that keeps the report back.
    ASSERT_TRUE(attemptWith(incompressibleBytes(mib + 10), QStringLiteral("Again.tar.gz"), attempt));
    EXPECT_FALSE(eventCodes().contains(15));
}

TEST_F(Candidates, InstallerBesideTheAppIsNotedAndTheAppIsTheCandidate)
{
    const QString app = makeNewApp();
    const QString installer = makeNewApp(QStringLiteral("Foo Installer.app"), QStringLiteral("1.1"), QStringLiteral("com.example.foo.installer"));
    const QString uninstaller = makeNewApp(QStringLiteral("Uninstall Foo.app"), QStringLiteral("1.1"), QStringLiteral("com.example.foo.uninstaller"));
    UpdateAttempt attempt;
    ASSERT_FALSE(attemptWith(archiveOf({installer, uninstaller, app}, Format::Zip), QStringLiteral("Foo.zip"), attempt));
    EXPECT_EQ(QFileInfo(attempt.extractedAppPath).fileName(), QStringLiteral("Foo.app"));
    EXPECT_EQ(QFileInfo(attempt.installerCandidate).fileName(), QStringLiteral("Foo Installer.app"));
    // The message names the expected identifier before the arrow and the found one behind it. The
    // installer has a foreign identifier too, yet it is kept in installerCandidate.
    EXPECT_TRUE(attempt.droppedCandidatedsMessages.contains(QStringLiteral("bid: com.example.foo=>com.example.foo.uninstaller")));

    // The installer road is taken when the entry prefers installers.
    setEntry({{QStringLiteral("pi"), 1}, {QStringLiteral("fe"), QStringLiteral("https://example.com/appcast.xml")}});
    const QString path = QStringLiteral("/d/Pref.zip");
    server.setResponse(path, StandInServer::Answer::withBody(archiveOf({installer, app}, Format::Zip)));
    // Here the whole update runs, not just the choice. The archive holds the app as well, so an
    // error about launching the installer shows that the preference won over a usable app.
    const auto error = runUpdate(makeRecord(installed, server.url(path).toString()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), Platform::Error::kCocoaErrorDomain);
    EXPECT_EQ(error->code(), kErrorInstallInstallerLaunchFailed);
}

TEST_F(Candidates, HelperInsideTheBundleIsNoSecondCandidate)
{
    const QString app = makeNewApp();
    // The helper is made with the same default identifier and version as the app. It would count
    // as a second candidate if the search went on inside bundles.
    const QString helper = makeNewApp(QStringLiteral("Foo Helper.app"));
    QDir().mkpath(app + QStringLiteral("/Contents/Helpers"));
    ASSERT_TRUE(QDir().rename(helper, app + QStringLiteral("/Contents/Helpers/Foo Helper.app")));
    UpdateAttempt attempt;
    ASSERT_FALSE(attemptWith(archiveOf({app}, Format::TarGz), QStringLiteral("Foo.tgz"), attempt));
    EXPECT_EQ(attempt.candidates.size(), 1);
}

TEST_F(Candidates, NestedArchivesAreUnpackedToTheirDepth)
{
    const QByteArray inner = archiveOf({makeNewApp()}, Format::Zip);
    struct Case {
        const char *innerName;
        bool deep;
        bool found;
    };
    // An archive at the top level of the download is unpacked without further settings. Two
    // folders down, in a/b, it is found when the entry has "dd" set and otherwise missed, which
    // ends with no usable content.
    for (const Case &c : {Case{"inner.zip", false, true}, Case{"a/b/inner.zip", false, false}, Case{"a/b/inner.zip", true, true}}) {
        setEntry(c.deep ? QJsonObject{{QStringLiteral("dd"), 1}} : QJsonObject{});
        const QString outer = makeTempDir(QStringLiteral("outer")) + QStringLiteral("/o.zip");
        ASSERT_TRUE(ArchiveFixtures::writeArchive(outer, Format::Zip, {Entry::file(QString::fromLatin1(c.innerName), inner)}));
        UpdateAttempt attempt;
        const auto error = attemptWith(readFile(outer), QStringLiteral("Outer.zip"), attempt);
        EXPECT_EQ(!error, c.found) << c.innerName << " " << c.deep;
        if (!c.found) {
            EXPECT_EQ(error->code(), kErrorInstallNoUsableContent);
        }
    }
}

TEST_F(Candidates, NoneOrTooManyCandidatesEndWith18)
{
    const QString stranger = makeNewApp(QStringLiteral("Foo.app"), QStringLiteral("1.1"), QStringLiteral("com.other.app"));
    UpdateAttempt attempt;
    auto error = attemptWith(archiveOf({stranger}, Format::Zip), QStringLiteral("Stranger.zip"), attempt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallNoUsableContent);
    EXPECT_EQ(eventInfo(18).value(QStringLiteral("droppedCandidatedsInfo")).toString(),
              QStringLiteral("bid: com.example.foo=>com.other.app"));
    // The two failures of this test add one each to the stored counter, giving 1 here and 2 at the
    // end. The exact values depend on the counter being zero when the test begins.
    EXPECT_EQ(suspiciousFailures(), 1);

    const QString a = makeNewApp();
    const QString b = makeNewApp();
    QByteArray two;
    {
        QList<Entry> entries;
        // Two bundles of the same name need separate folders in one archive, so the entries are
        // put together by hand; the prefix given to entriesOfFolder becomes the start of their
        // paths.
        entries << Entry::folder(QStringLiteral("one/Foo.app")) << ArchiveFixtures::entriesOfFolder(a, QStringLiteral("one/Foo.app/"));
        entries << Entry::folder(QStringLiteral("two/Foo.app")) << ArchiveFixtures::entriesOfFolder(b, QStringLiteral("two/Foo.app/"));
        const QString path = makeTempDir(QStringLiteral("two")) + QStringLiteral("/two.zip");
        ASSERT_TRUE(ArchiveFixtures::writeArchive(path, Format::Zip, entries));
        two = readFile(path);
    }
    events->events.clear();
    error = attemptWith(two, QStringLiteral("Two.zip"), attempt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallNoUsableContent);
    EXPECT_EQ(eventInfo(18).value(QStringLiteral("errorType")).toString(), QStringLiteral("too many candidates"));
    EXPECT_EQ(suspiciousFailures(), 2);
}

TEST_F(Candidates, NewerSystemRequirementEndsWith16)
{
    // 19.0 must be higher than the system version the update compares with, or the app would be an
    // ordinary candidate and the attempt would succeed.
    const QString needy = makeNewApp(QStringLiteral("Foo.app"), QStringLiteral("1.1"), QString::fromLatin1(kBundleID), {},
                                     {{QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("19.0")}});
    UpdateAttempt attempt;
    const auto error = attemptWith(archiveOf({needy}, Format::Zip), QStringLiteral("Needy.zip"), attempt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallRequiresNewerOS);
    EXPECT_TRUE(eventCodes().contains(16));
}

TEST_F(Candidates, ExtensionOfTheInstalledBundleMustMatchUnlessChanged)
{
    // Identifier and version are as expected, so the extension is what rules the bundle out: the
    // installed one ends in .app, this one in .prefPane. Setting "ec" lifts that rule, and the
    // same bundle then passes.
    const QString pane = makeNewApp(QStringLiteral("Foo.prefPane"));
    UpdateAttempt attempt;
    auto error = attemptWith(archiveOf({pane}, Format::Zip), QStringLiteral("Pane.zip"), attempt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallNoUsableContent);
    setEntry({{QStringLiteral("ec"), 1}});
    error = attemptWith(archiveOf({pane}, Format::Zip), QStringLiteral("Pane2.zip"), attempt);
    EXPECT_FALSE(error);
}

// ---- The identical-download check

TEST_F(Candidates, IdenticalDownloadEndsWith28AndIsReportedWhenTheRecordConfirmsIt)
{
    // The installed bundle itself, re-served.
    UpdateAttempt attempt;
    auto error = attemptWith(archiveOf({installed}, Format::Zip), QStringLiteral("Same.zip"), attempt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallUpdateIdenticalToInstalled);
    EXPECT_EQ(eventInfo(28).value(QStringLiteral("aaaErrorType")).toString(), QStringLiteral("downloadedFEEDVersionFaulty"));
    EXPECT_EQ(suspiciousFailures(), 1);

    // Versions the record does not confirm: still 28, but nothing reported.
    events->events.clear();
    // attemptWith replaces this address before the attempt is made, so nothing is fetched from it.
    record = makeRecord(installed, QStringLiteral("http://unused"));
    // The record now says 0.9 while the bundle on disk is unchanged. With the two in disagreement
    // the error stays the same, but event 28 is not sent.
    record->setInstalledVersion(std::make_shared<VersionNumber>(QStringLiteral("0.9"), QStringLiteral("0.9")));
    error = attemptWith(archiveOf({installed}, Format::Zip), QStringLiteral("Same2.zip"), attempt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallUpdateIdenticalToInstalled);
    EXPECT_FALSE(eventCodes().contains(28));

    // A re-install takes the same bundle.
    record.reset();
    shouldReinstall = true;
    EXPECT_FALSE(attemptWith(archiveOf({installed}, Format::Zip), QStringLiteral("Same3.zip"), attempt));
}

TEST_F(Candidates, IdenticalInfoPlistWithAnotherExecutableGoesOn)
{
    const QString copy = makeNewApp(QStringLiteral("Foo.app"), QStringLiteral("1.0"));
    QFile exe(copy + QStringLiteral("/Contents/MacOS/Foo"));
    ASSERT_TRUE(exe.open(QIODevice::Append));
    exe.write("more code");
    exe.close();
    // The same Info.plist as the installed one.
    QFile::remove(copy + QStringLiteral("/Contents/Info.plist"));
    // QFile::copy refuses to overwrite an existing file, hence the removal before it.
    ASSERT_TRUE(QFile::copy(installed + QStringLiteral("/Contents/Info.plist"), copy + QStringLiteral("/Contents/Info.plist")));
    UpdateAttempt attempt;
    EXPECT_FALSE(attemptWith(archiveOf({copy}, Format::Zip), QStringLiteral("Bigger.zip"), attempt));
    EXPECT_TRUE(eventCodes().contains(34));
}

TEST_F(Candidates, CaskRetryArbitration)
{
    const QString feed = QStringLiteral("https://example.com/appcast.xml");
    const QByteArray same = archiveOf({installed}, Format::Zip);
    server.setResponse(QStringLiteral("/feed/Same.zip"), StandInServer::Answer::withBody(same));
    server.setResponse(QStringLiteral("/feed/Junk.zip"), StandInServer::Answer::withBody(QByteArray(3000, 'j')));
    server.setResponse(QStringLiteral("/cask/Foo.zip"), StandInServer::Answer::withBody(same));
    const QString caskURL = server.url(QStringLiteral("/cask/Foo.zip")).toString();
    struct Case {
        const char *label;
        const char *feedFile;
        QJsonObject cask;      // extra stanzas; "url" is set unless given
        bool sameURL;
        bool withCask;
        int code;
        int caskDownloads;
    };
    // A cask at 1.0 is not newer than the installed app, and one with the feed's own address would
    // deliver the same broken file, so no cask download is expected. In the last row version 1.1
    // earns one download, but the file is the installed bundle again; the update then ends with
    // the first attempt's error.
    const QList<Case> cases = {
        {"identical download, cask not newer", "/feed/Same.zip", {{"v_bv", "1.0"}}, false, true, kErrorInstallUpdateIdenticalToInstalled, 0},
        {"broken download, cask not newer", "/feed/Junk.zip", {{"v_bv", "1.0"}}, false, true, kErrorInstallDownloadFailed, 0},
        {"broken download, cask is the same URL", "/feed/Junk.zip", {}, true, true, kErrorInstallDownloadFailed, 0},
        {"broken download, no cask", "/feed/Junk.zip", {}, false, false, kErrorInstallDownloadFailed, 0},
        {"broken download, cask holds the installed version", "/feed/Junk.zip", {{"v_bv", "1.1"}}, false, true,
         kErrorInstallDownloadFailed, 1},
    };
    for (const Case &c : cases) {
        QJsonObject entry{{QStringLiteral("fe"), feed}};
        if (c.withCask) entry.insert(QStringLiteral("cn"), QStringLiteral("foo"));
        setEntry(entry);
        const QString feedURL = server.url(QString::fromLatin1(c.feedFile)).toString();
        serveCask(QStringLiteral("foo"), c.sameURL ? feedURL : caskURL, QString(), c.cask);
        server.clearRequests();
        const auto error = runUpdate(makeRecord(installed, feedURL));
        ASSERT_TRUE(error) << c.label;
        EXPECT_EQ(error->code(), c.code) << c.label;
        EXPECT_EQ(server.requestsFor(QStringLiteral("/cask/Foo.zip")).size(), c.caskDownloads) << c.label;
    }
}

TEST_F(Candidates, CaskRetryReportsAnIdenticalDownloadOnlyForOlderReleases)
{
    setEntry({{QStringLiteral("fe"), QStringLiteral("https://example.com/appcast.xml")}, {QStringLiteral("cn"), QStringLiteral("foo")}});
    server.setResponse(QStringLiteral("/cask/Foo.zip"), StandInServer::Answer::withBody(archiveOf({installed}, Format::Zip)));
    serveCask(QStringLiteral("foo"), server.url(QStringLiteral("/cask/Foo.zip")).toString(), QString());
    // One age on each side of the limit, which the expectation below puts at 3 days. Both end with
    // the same error; the report is what differs.
    for (const int days : {2, 4}) {
        events->events.clear();
        auto app = makeRecord(installed, QStringLiteral("https://example.com/Foo.zip"));
        app->setNewestReleaseDate(Platform::Clock::now().addDays(-days));
        // The false marks the attempt as the cask's, so the bytes come from the served cask and
        // not from the example.com address.
        UpdateAttempt attempt =
            AppUpdateHelper::makeAttempt(app, QStringLiteral("https://example.com/Foo.zip"), false, out, false, &progress);
        // chooseCandidate is not called: for this attempt the identical bundle already fails in
        // downloadAndExtract.
        const auto error = runOnWorker([&] { return AppUpdateHelper::downloadAndExtract(attempt); });
        ASSERT_TRUE(error) << days;
        EXPECT_EQ(error->code(), kErrorInstallUpdateIdenticalToInstalled) << days;
        EXPECT_EQ(eventInfo(28).value(QStringLiteral("aaaErrorType")).toString(),
                  days > 3 ? QStringLiteral("downloadedCASKRETRYVersionFaulty") : QString())
            << days;
    }
}

// ---- Signatures

TEST_F(Candidates, ExpectedSignatureAndItsTeam)
{
    struct Case {
        const char *label;
        const char *signer;
        int code;
    };
    // Code 0 stands for no error. With the team setting at 1 the second row passes because T1
    // matches although the name differs; in the third row the team differs as well.
    const Case cases[] = {
        {"same text", "Foo Software (T1)", 0},
        {"same team, other name", "Foo Software GmbH (T1)", 0},
        {"other team", "Someone Else (T9)", kErrorInstallUnexpectedCodeSignature},
        {"unsigned", "", kErrorInstallUnexpectedCodeSignature},
    };
    setEntry({{QStringLiteral("cs"), QStringLiteral("Foo Software (T1)")}});
    marlo::setDefaultInt(QStringLiteral("SecurityCheckSignatureTeamID"), 1);
    int n = 0;
    for (const Case &c : cases) {
        const QByteArray signature = *c.signer ? developerIDSignature(QString::fromLatin1(c.signer)) : QByteArray();
        const QString fresh = makeNewApp(QStringLiteral("Foo.app"), QStringLiteral("1.1"), QString::fromLatin1(kBundleID), signature);
        UpdateAttempt attempt;
        ASSERT_FALSE(attemptWith(archiveOf({fresh}, Format::Zip), QStringLiteral("S%1.zip").arg(++n), attempt)) << c.label;
        const auto error = runOnWorker([&] { return AppUpdateHelper::checkSignatures(attempt); });
        EXPECT_EQ(error ? int(error->code()) : 0, c.code) << c.label;
        if (c.code) {
            // The event loop has to run here, since the event may be delivered after
            // checkSignatures has returned.
            EXPECT_TRUE(runEventLoopUntil([&] { return eventCodes().contains(44); })) << c.label;
        }
    }
}

TEST_F(Candidates, ChangedSignatureWarnsOrRefuses)
{
    QDir(installed).removeRecursively();
    installed = makeInstalledApp(QStringLiteral("Foo.app"), QStringLiteral("1.0"), developerIDSignature(QStringLiteral("Foo Software (T1)")));
    const QString fresh = makeNewApp(QStringLiteral("Foo.app"), QStringLiteral("1.1"), QString::fromLatin1(kBundleID),
                                     developerIDSignature(QStringLiteral("Someone Else (T9)")));
    // Setting 0 lets the changed signature pass silently, 1 lets it pass with an alert, and 2
    // refuses it without one.
    for (const qint64 setting : {0, 1, 2}) {
        marlo::setDefaultInt(QStringLiteral("SecurityDisallowChangedSignature"), setting);
        alerts->clear();
        UpdateAttempt attempt;
        ASSERT_FALSE(attemptWith(archiveOf({fresh}, Format::Zip), QStringLiteral("C%1.zip").arg(setting), attempt));
        const auto error = runOnWorker([&] { return AppUpdateHelper::checkSignatures(attempt); });
        EXPECT_EQ(error ? int(error->code()) : 0, setting == 2 ? kErrorInstallChangedCodeSignature : 0) << setting;
        EXPECT_EQ(alertTitles().contains(QStringLiteral("Security Warning")), setting == 1) << setting;
    }
}

TEST_F(Candidates, SignatureValidityFollowsItsKind)
{
    const QString fresh = makeNewApp();   // unsigned
    marlo::setDefaultInt(QStringLiteral("SecurityCheckSignatureValidity"), 1);
    // The setting above turns the check on; the kind says how strict it is. An unsigned bundle
    // passes with 0 and 1 and is refused with 2.
    for (const qint64 kind : {0, 1, 2}) {
        marlo::setDefaultInt(QStringLiteral("SecurityCheckSignatureValidityKind"), kind);
        events->events.clear();
        UpdateAttempt attempt;
        ASSERT_FALSE(attemptWith(archiveOf({fresh}, Format::Zip), QStringLiteral("V%1.zip").arg(kind), attempt));
        const auto error = runOnWorker([&] { return AppUpdateHelper::checkSignatures(attempt); });
        EXPECT_EQ(error ? int(error->code()) : 0, kind >= 2 ? kErrorInstallInvalidCodeSignature : 0) << kind;
        // "not signed at all" is a benign report: no event.
        EXPECT_FALSE(eventCodes().contains(45)) << kind;
    }
}

TEST_F(Candidates, ConfiguredIgnoredVersionIsReportedAndTheUpdateGoesOn)
{
    // The string joins two versions of the new app with a bar; makeNewApp gives 1.1 for both,
    // hence 1.1|1.1.
    setEntry({{QStringLiteral("iu"), QJsonArray{QStringLiteral("1.1|1.1")}}});
    UpdateAttempt attempt;
    ASSERT_FALSE(attemptWith(archiveOf({makeNewApp()}, Format::Zip), QStringLiteral("I.zip"), attempt));
    AppUpdateHelper::reportIgnoredVersion(attempt);
    EXPECT_EQ(eventInfo(38).value(QStringLiteral("ourVersionWithNull")).toString(), QStringLiteral("1.1|1.1"));
}
