// The update's frame and its download: the outer flow with the cask retry, the
// refusals by the settings, the free-space rule, the download with abort, the
// type of a download without extension, and its checksum and signature.
#include "tests/Installation/UpdateFixture.h"

#include "Installation/DownloadSignature.h"
#include "Installation/UpdateProgress.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/HttpTransfer.h"
#include "Platform/Paths.h"
#include "Platform/Volumes.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SelfUpdateFixtures.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <limits>


using namespace TestSupport;
using ArchiveFixtures::Format;

namespace {

class Download : public UpdateFixture {};

// The reference for the helper's own digest: it hashes the bytes in memory, while the helper reads
// them from a file.
QString sha256Of(const QByteArray &bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()); }

// An Ed25519 key pair: the public key and a signer of bytes, both Base64.
using EdKey = SelfUpdateFixtures::Ed25519Key;

} // namespace

TEST_F(Download, EveryArchiveKindOfTheAppcastGivesExactlyOneCandidate)
{
    const QString installed = makeInstalledApp();
    const QString fresh = makeNewApp();
    struct Case {
        const char *file;
        Format format;
    };
    for (const Case &c : {Case{"Foo-1.1.zip", Format::Zip}, Case{"Foo-1.1.tar.gz", Format::TarGz},
                          Case{"Foo-1.1.tar.xz", Format::TarXz}}) {
        const QString path = QStringLiteral("/downloads/") + QString::fromLatin1(c.file);
        server.setResponse(path, StandInServer::Answer::withBody(archiveOf({fresh}, c.format)));
        auto app = makeRecord(installed, server.url(path).toString());
        // The true marks an attempt from the appcast, which downloads from the address passed
        // here. With false, as in the checksum test below, address and checksum come from the
        // cask.
        UpdateAttempt attempt = AppUpdateHelper::makeAttempt(app, server.url(path).toString(), true, out, false, &progress);
        const auto error = runOnWorker([&] {
            if (auto e = AppUpdateHelper::downloadAndExtract(attempt)) return e;
            return AppUpdateHelper::chooseCandidate(attempt);
        });
        // gtest evaluates what is streamed after an assertion only when it fails, so description()
        // is not called on an empty optional here or in the similar lines below.
        ASSERT_FALSE(error) << c.file << " " << error->description().toStdString();
        EXPECT_EQ(attempt.candidates.size(), 1) << c.file;
        EXPECT_EQ(QFileInfo(attempt.extractedAppPath).fileName(), QStringLiteral("Foo.app")) << c.file;
        EXPECT_EQ(attempt.newPlist.value(QStringLiteral("CFBundleVersion")).toString(), QStringLiteral("1.1")) << c.file;
        EXPECT_EQ(QFileInfo(attempt.downloadedFilePath).fileName(), QString::fromLatin1(c.file)) << c.file;
        EXPECT_EQ(attempt.tmpDir, QFileInfo(attempt.downloadedFilePath).path()) << c.file;
    }
}

TEST_F(Download, RecordWithoutIdentifierEndsWith6BeforeAnyDownload)
{
    auto app = makeRecord(makeInstalledApp(), server.url(QStringLiteral("/Foo.zip")).toString());
    // The record is complete except for the identifier, and its address points at the local
    // server. The empty request list at the end therefore shows that the update was refused before
    // any contact.
    app->setBundleIdentifier(QString());
    const auto error = runUpdate(app);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), VelkoraErrorDomain);
    EXPECT_EQ(error->code(), kErrorInstallMissingBundleID);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(Download, OnTheMainThreadTheViolationIsReportedAndTheUpdateGoesOn)
{
    auto app = makeRecord(makeInstalledApp(), server.url(QStringLiteral("/Foo.zip")).toString());
    app->setBundleIdentifier(QString());
    // Called directly instead of through runUpdate, so it runs on the test's own thread. The
    // missing identifier then ends the update early, and reaching that error shows that the
    // violation was reported without stopping the update.
    const auto error = AppUpdateHelper::updateApp(app, out, false, &progress);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallMissingBundleID);
    QMutexLocker lock(&events->mutex);
    ASSERT_FALSE(events->texts.isEmpty());
    EXPECT_TRUE(events->texts.first().contains(QStringLiteral("back thread violation: ")));
}

TEST_F(Download, PlainHTTPFollowsTheSetting)
{
    const QString installed = makeInstalledApp();
    server.setResponse(QStringLiteral("/Foo.zip"), StandInServer::Answer::withBody(archiveOf({makeNewApp()}, Format::Zip)));
    struct Case {
        qint64 setting;
        QString url;
        bool refused;
    };
    const QString http = server.url(QStringLiteral("/Foo.zip")).toString();
    QString upper = http;
    upper.replace(0, 4, QStringLiteral("HTTP"));
    for (const Case &c : {Case{0, http, false}, Case{1, http, true}, Case{2, upper, true}}) {
        marlo::setDefaultInt(QStringLiteral("SecurityDisallowHTTPConnections"), c.setting);
        server.clearRequests();
        auto app = makeRecord(installed, c.url);
        UpdateAttempt attempt = AppUpdateHelper::makeAttempt(app, c.url, true, out, false, &progress);
        const auto error = runOnWorker([&] { return AppUpdateHelper::downloadAndExtract(attempt); });
        if (c.refused) {
            ASSERT_TRUE(error) << c.setting;
            EXPECT_EQ(error->code(), kErrorInstallInsecureConnection);
            EXPECT_EQ(error->userInfo().value(QStringLiteral("downloadURL")).toString(), c.url);
            EXPECT_TRUE(server.requests().isEmpty());
        } else {
            EXPECT_FALSE(error) << c.setting;
        }
    }
}

// The configuration entry can make the download look like a browser's, or give
// it its own user agent and referrer.
TEST_F(Download, DownloadHeadersFollowTheEntry)
{
    const QString installed = makeInstalledApp();
    server.setResponse(QStringLiteral("/Foo.zip"), StandInServer::Answer::withBody(archiveOf({makeNewApp()}, Format::Zip)));
    const QString url = server.url(QStringLiteral("/Foo.zip")).toString();
    struct Case {
        const char *entry;
        QByteArray agentStart;   // the User-Agent begins so
        QByteArray referer;      // null: none sent
    };
    // With an empty entry the agent is the platform's default. "da" and "ca" replace the agent and
    // add no referrer; "re" adds the referrer and leaves the default agent in place.
    const Case cases[] = {
        {R"({})", Platform::defaultUserAgent(), QByteArray()},
        {R"({"da": 1})", "Mozilla/5.0", QByteArray()},
        {R"({"ca": "Fetcher/2.1"})", "Fetcher/2.1", QByteArray()},
        {R"({"re": "https://vendor.example.com/download"})", Platform::defaultUserAgent(), "https://vendor.example.com/download"},
    };
    for (const Case &c : cases) {
        setEntry(QJsonDocument::fromJson(c.entry).object());
        server.clearRequests();
        UpdateAttempt attempt = AppUpdateHelper::makeAttempt(makeRecord(installed, url), url, true, out, false, &progress);
        const auto error = runOnWorker([&] { return AppUpdateHelper::downloadAndExtract(attempt); });
        EXPECT_FALSE(error) << c.entry;
        // Exactly one request is allowed, so the headers checked below are those of the download
        // itself and no probe precedes it.
        ASSERT_EQ(server.requests().size(), 1) << c.entry;
        EXPECT_TRUE(server.requests().first().header("User-Agent").startsWith(c.agentStart))
            << c.entry << ": " << server.requests().first().header("User-Agent").toStdString();
        EXPECT_EQ(server.requests().first().header("Referer"), c.referer) << c.entry;
    }
}

TEST_F(Download, ChecksumIsComparedWithoutRegardToHexCaseAndMismatchFollowsTheSetting)
{
    const QString installed = makeInstalledApp();
    const QByteArray zip = archiveOf({makeNewApp()}, Format::Zip);
    server.setResponse(QStringLiteral("/Foo.zip"), StandInServer::Answer::withBody(zip));
    setEntry({{QStringLiteral("cn"), QStringLiteral("foo")}});
    // It has 64 hex digits and so the form of a SHA-256, but it does not match the archive.
    // left(63) in the last row loses one digit and with it the form, and is ignored even with
    // setting 2.
    const QString wrong = QString(64, QLatin1Char('a'));
    struct Case {
        const char *label;
        qint64 setting;
        QString checksum;
        int code;            // 0: no checksum failure
        bool alert;
    };
    // Setting 1 warns and goes on, while 2 refuses without an alert.
    const Case cases[] = {
        {"off", 0, wrong, 0, false},
        {"warn", 1, wrong, 0, true},
        {"refuse", 2, wrong, kErrorInstallChecksumMismatch, false},
        {"refuse, match in upper case", 2, sha256Of(zip).toUpper(), 0, false},
        {"63 characters are never compared", 2, wrong.left(63), 0, false},
    };
    for (const Case &c : cases) {
        marlo::setDefaultInt(QStringLiteral("SecurityDisallowUnexpectedChecksum"), c.setting);
        serveCask(QStringLiteral("foo"), server.url(QStringLiteral("/Foo.zip")).toString(), c.checksum);
        alerts->clear();
        auto app = makeRecord(installed);
        // With an empty address and false, the attempt takes its address from the cask foo, which
        // the entry names under "cn", and the checksum comes with it.
        UpdateAttempt attempt = AppUpdateHelper::makeAttempt(app, QString(), false, out, false, &progress);
        const auto error = runOnWorker([&] { return AppUpdateHelper::downloadAndExtract(attempt); });
        if (c.code) {
            ASSERT_TRUE(error) << c.label;
            EXPECT_EQ(error->code(), c.code) << c.label;
            // The details keep both digests for comparison: the computed one in lower case, the
            // cask's as it was served.
            EXPECT_EQ(error->userInfo().value(QStringLiteral("computedSHA256")).toString(), sha256Of(zip)) << c.label;
            EXPECT_EQ(error->userInfo().value(QStringLiteral("caskSHA256")).toString(), c.checksum) << c.label;
        } else {
            EXPECT_FALSE(error) << c.label << " " << error->description().toStdString();
        }
        EXPECT_EQ(alertTitles().contains(QStringLiteral("Security Warning")), c.alert) << c.label;
    }
}

TEST_F(Download, FreeSpaceRuleOnTheDownloadVolume)
{
    const QString installed = makeInstalledApp();
    server.setResponse(QStringLiteral("/Foo.zip"), StandInServer::Answer::withBody(archiveOf({makeNewApp()}, Format::Zip)));
    const qint64 size = 100 * 1000 * 1000;
    const qint64 gib = 1073741824;
    struct Case {
        qint64 available;
        bool keepNewBackups;
        bool refused;
    };
    // For 100,000,000 bytes the update needs three times the size plus 1 GiB, that is
    // 1,373,741,824 bytes, or four times plus 1 GiB, 1,473,741,824, when new backups are kept. The
    // rows test each limit and one byte below it: the exact amount is enough.
    const Case cases[] = {
        {3 * size + gib - 1, false, true}, {3 * size + gib, false, false},
        {4 * size + gib - 1, true, true},  {4 * size + gib, true, false},
    };
    for (const Case &c : cases) {
        Platform::Volumes::setAvailableCapacityOverride([&](const QString &) { return c.available; });
        marlo::setDefaultInt(QStringLiteral("KeepNewBackups"), c.keepNewBackups ? 1 : 0);
        auto app = makeRecord(installed, server.url(QStringLiteral("/Foo.zip")).toString());
        // The rule works on this declared size, not on the length of the archive that is really
        // served.
        app->updateInfoSparkle()->setDownloadSize(size);
        UpdateAttempt attempt = AppUpdateHelper::makeAttempt(app, app->updateInfoSparkle()->downloadURL(), true, out, false,
                                                             &progress);
        const auto error = runOnWorker([&] { return AppUpdateHelper::downloadAndExtract(attempt); });
        EXPECT_EQ(error && error->code() == kErrorInstallNotEnoughSpace, c.refused) << c.available << " " << c.keepNewBackups;
        if (c.refused) {
            // The empty tmpDir shows that the refusal comes before the attempt's folder is
            // created.
            EXPECT_TRUE(attempt.tmpDir.isEmpty());
        }
    }
    // Without a known size nothing is checked before the download (512 MiB would
    // be too little for the rule, but leave the reserve a download keeps).
    Platform::Volumes::setAvailableCapacityOverride([](const QString &) { return qint64(512) << 20; });
    auto app = makeRecord(installed, server.url(QStringLiteral("/Foo.zip")).toString());
    UpdateAttempt attempt = AppUpdateHelper::makeAttempt(app, app->updateInfoSparkle()->downloadURL(), true, out, false, &progress);
    EXPECT_FALSE(runOnWorker([&] { return AppUpdateHelper::downloadAndExtract(attempt); }));
}

// A stopped download leaves nothing behind: neither the part of the file nor the
// attempt's folder in the temporary folder.
TEST_F(Download, AbortDuringTheDownloadEndsWith31AndLeavesNoFolder)
{
    const QString installed = makeInstalledApp();
    // 8 MiB give the download room to report progress before it is complete; the content is not
    // meant to be unpacked.
    server.setResponse(QStringLiteral("/Big.zip"), StandInServer::Answer::withBody(incompressibleBytes(8 * 1024 * 1024)));
    auto app = makeRecord(installed, server.url(QStringLiteral("/Big.zip")).toString());
    // Atomic because the flag is set where the progress reports and read where the abort test is
    // asked, which need not be the same thread.
    std::atomic<bool> userAborted{false};
    AppUpdateHelper::setAbortTest([&](const AppInfo *record) { return record == app.get() && userAborted.load(); });
    // Connected without a context object, the lambda is called directly in the emitting thread.
    // The first received bytes set off the abort, so it hits a download under way rather than one
    // that has not begun.
    QObject::connect(&progress, &Platform::Progress::changed, [&] {
        if (progress.completedUnitCount() > 0) userAborted = true;
    });
    UpdateAttempt attempt = AppUpdateHelper::makeAttempt(app, app->updateInfoSparkle()->downloadURL(), true, out, false, &progress);
    const auto error = runOnWorker([&] { return AppUpdateHelper::downloadAndExtract(attempt); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallAborted);
    // The path stays in the attempt after its folder is removed. An empty one would make the next
    // check pass for no reason, as QFileInfo::exists is false for it.
    ASSERT_FALSE(attempt.tmpDir.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(attempt.tmpDir)) << attempt.tmpDir.toStdString();
    EXPECT_TRUE(QFileInfo(Platform::temporaryDirectory()).isDir());
    EXPECT_TRUE(progress.isCancellable());   // still the download's progress

    // The whole update is not retried through the cask after an abort.
    setEntry({{QStringLiteral("fe"), QStringLiteral("https://example.com/appcast.xml")}, {QStringLiteral("cn"), QStringLiteral("foo")}});
    serveCask(QStringLiteral("foo"), server.url(QStringLiteral("/Other.zip")).toString(), QString());
    // The handler connected above stays in place and sets the flag again once bytes arrive, so the
    // whole update is aborted in the same way.
    userAborted = false;
    server.clearRequests();
    const auto whole = runUpdate(app);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->code(), kErrorInstallAborted);
    // /Other.zip is the address the cask gives; without a request for it there was no retry.
    EXPECT_TRUE(server.requestsFor(QStringLiteral("/Other.zip")).isEmpty());
}

// A download that stalls, never ends, outgrows the length its appcast declares or
// runs its volume low is given up, so that the next update can run: like a
// broken download (14), or for want of space (37); no partial file is left, and the
// attempt's folder stays as failures leave it. Within
// the limits the same answers arrive whole.
TEST_F(Download, DownloadsThatNeverEndAreGivenUp)
{
    const QString installed = makeInstalledApp();
    const QByteArray zip = archiveOf({makeNewApp()}, Format::Zip);
    struct Case {
        const char *label;
        StandInServer::Answer answer;
        const char *setting;      // a limit set for the case
        double value;
        qint64 declaredLength;    // the appcast's "length"; 0: none
        qint64 freeSpace;         // what every volume has free; -1: what it really has
        int code;                 // 0: the download arrives
    };
    // The third row declares 1000 bytes, so with the 16 MiB margin the endless stream may reach
    // 16,778,216 bytes before it is given up. The fifth declares half the real size and still
    // arrives, thanks to the same margin. The two rows on free space put the reserve somewhere
    // between 200 and 300 MiB.
    const Case cases[] = {
        {"two bytes a second", StandInServer::Answer::streaming(-1, 2, 1000), "HiddenOptionDownloadStallLimit", 1, 0, -1, 14},
        {"no end", StandInServer::Answer::streaming(-1, 65536, 20), "HiddenOptionDownloadTimeLimit", 1, 0, -1, 14},
        {"past the declared length", StandInServer::Answer::streaming(-1, 65536, 0), nullptr, 0, 1000, -1, 14},
        {"volume running low", StandInServer::Answer::streaming(-1, 65536, 5), nullptr, 0, 0, qint64(200) << 20, 37},
        {"within the declared length and its margin", StandInServer::Answer::withBody(zip), nullptr, 0, zip.size() / 2, -1, 0},
        {"the volume keeps its reserve", StandInServer::Answer::withBody(zip), nullptr, 0, 0, qint64(300) << 20, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = QStringLiteral("/Foo-%1.zip").arg(++n);
        server.setResponse(path, c.answer);
        if (c.setting) marlo::setDefaultObject(QString::fromLatin1(c.setting), c.value);
        if (c.freeSpace >= 0) Platform::Volumes::setAvailableCapacityOverride([&](const QString &) { return c.freeSpace; });
        auto app = makeRecord(installed, server.url(path).toString());
        if (c.declaredLength > 0) app->updateInfoSparkle()->setDownloadSize(c.declaredLength);
        UpdateAttempt attempt = AppUpdateHelper::makeAttempt(app, app->updateInfoSparkle()->downloadURL(), true, out, false,
                                                             &progress);
        const auto error = runOnWorker([&] { return AppUpdateHelper::downloadAndExtract(attempt); });
        // The limit and the override are taken back right after the run and before the checks,
        // because continue and a failed ASSERT leave this pass early and would carry them over
        // into what runs next.
        if (c.setting) marlo::removeDefault(QString::fromLatin1(c.setting));
        Platform::Volumes::setAvailableCapacityOverride({});
        if (c.code == 0) {
            EXPECT_FALSE(error) << error->description().toStdString();
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code) << error->description().toStdString();
        // The folder itself stays but must be empty. Hidden files are listed too, so that a
        // partial file under a dotted name would be found.
        EXPECT_TRUE(QFileInfo(attempt.tmpDir).isDir()) << attempt.tmpDir.toStdString();
        EXPECT_TRUE(QDir(attempt.tmpDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }
}

// An https download that is redirected to plain http keeps the settings' refusal of
// http (46); where http is allowed, the redirect is followed.
TEST_F(Download, RedirectsKeepTheRefusalOfPlainHTTP)
{
    const QString installed = makeInstalledApp();
    server.setResponse(QStringLiteral("/Foo.zip"), StandInServer::Answer::withBody(archiveOf({makeNewApp()}, Format::Zip)));
    // A second server for https beside the fixture's plain one; their separate request lists let
    // the test see whether anything was asked over http.
    StandInServer secure(StandInServer::Scheme::Https);
    ASSERT_TRUE(secure.start());
    // Lets the transfers accept the test certificate while this object lives, so it has to be in
    // place before the first download and outlast the loop.
    ExtraCAScope trust(StandInServer::testCAFile());
    secure.setResponse(QStringLiteral("/Foo.zip"), StandInServer::Answer::redirect(server.url(QStringLiteral("/Foo.zip")).toEncoded()));
    for (const int setting : {1, 0}) {
        SCOPED_TRACE(setting);
        marlo::setDefaultInt(QStringLiteral("SecurityDisallowHTTPConnections"), setting);
        server.clearRequests();
        // The record's address is https, so a check of that address alone would let the download
        // through; the refusal has to come from the target of the redirect.
        auto app = makeRecord(installed, secure.url(QStringLiteral("/Foo.zip")).toString());
        UpdateAttempt attempt = AppUpdateHelper::makeAttempt(app, app->updateInfoSparkle()->downloadURL(), true, out, false,
                                                             &progress);
        const auto error = runOnWorker([&] { return AppUpdateHelper::downloadAndExtract(attempt); });
        if (setting == 1) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), kErrorInstallInsecureConnection);
            EXPECT_TRUE(server.requests().isEmpty());   // nothing was asked over http
        } else {
            EXPECT_FALSE(error) << error->description().toStdString();
            EXPECT_EQ(server.requests().size(), 1);
        }
    }
}

TEST_F(Download, ProgressShowsTheDownloadAndEndsIndeterminate)
{
    const QString installed = makeInstalledApp();
    server.setResponse(QStringLiteral("/Foo.zip"), StandInServer::Answer::withBody(archiveOf({makeNewApp()}, Format::Zip)));
    auto app = makeRecord(installed, server.url(QStringLiteral("/Foo.zip")).toString());
    QStringList texts;
    QObject::connect(&progress, &Platform::Progress::changed, [&] {
        // The signal can also fire while the text stays the same. Repeats in a row are dropped, so
        // that the list reads as the sequence of steps.
        if (texts.isEmpty() || texts.last() != updateProgressText(progress)) texts << updateProgressText(progress);
    });
    UpdateAttempt attempt = AppUpdateHelper::makeAttempt(app, app->updateInfoSparkle()->downloadURL(), true, out, false, &progress);
    ASSERT_FALSE(runOnWorker([&] { return AppUpdateHelper::downloadAndExtract(attempt); }));
    EXPECT_EQ(texts.first(), QStringLiteral("Obtaining the app download location…"));
    EXPECT_TRUE(texts.contains(QStringLiteral("Downloading app update…")));
    bool sawMegabytes = false;
    // The middle of the text varies with the amount, so just its start and end are compared.
    for (const QString &t : texts) sawMegabytes |= t.startsWith(QStringLiteral("Downloaded ")) && t.endsWith(QStringLiteral("…"));
    EXPECT_TRUE(sawMegabytes);
    EXPECT_EQ(texts.last(), QStringLiteral("Analyzing extracted update…"));
    EXPECT_EQ(progress.kind(), QStringLiteral("file"));
    EXPECT_EQ(progress.fileOperationKind(), QStringLiteral("downloading"));
    // This contrasts with the aborted download, whose progress was still cancellable: after the
    // unpacking, cancelling is no longer offered.
    EXPECT_FALSE(progress.isCancellable());
    EXPECT_EQ(progress.totalUnitCount(), -1);
    EXPECT_EQ(progress.userInfo().value(QStringLiteral("url")).toString(), app->updateInfoSparkle()->downloadURL());
}

// The declared length gains half of itself (at least 16 MiB) as a margin; a
// length near the largest number keeps the largest number as its limit instead
// of one that wraps below zero, which would mean none.
TEST(DeclaredLength, TheMarginIsAddedUpToTheLargestNumber)
{
    constexpr qint64 kMargin = 16777216;
    // The row 6148914691236517205 sits at the edge: its half, rounded down, is
    // 3074457345618258602, and the sum is exactly 9223372036854775807, the largest number. One
    // more in the length gives a sum that is 2 too large and has to be capped.
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
    // Half the length and 16 MiB meet at 2 * kMargin: 33,554,432 has the half 16,777,216 and so
    // the limit 50,331,648. Two bytes more make the half one larger, hence the + 1 in the next
    // row. Zero and negative lengths count as undeclared and give 0, no limit.
    const struct {
        qint64 declared;
        qint64 limit;
    } cases[] = {
        {0, 0},
        {-1, 0},
        {1, 1 + kMargin},
        {2 * kMargin, 3 * kMargin},
        {2 * kMargin + 2, 2 * kMargin + 2 + kMargin + 1},
        {6148914691236517205, kLargest},   // the last length whose sum still fits
        {6148914691236517206, kLargest},
        {kLargest - kMargin, kLargest},
        {kLargest, kLargest},
    };
    for (const auto &c : cases) EXPECT_EQ(AppUpdateHelper::declaredLengthLimit(c.declared), c.limit) << c.declared;
}

TEST(DownloadFileName, OneSafeComponentWhateverTheAddress)
{
    struct Case {
        const char *url;
        const char *name;
    };
    // The last component is taken before percent-decoding, or the encoded slashes would split it.
    // ..%2F..%2Fevil.zip decodes to ../../evil.zip; its slashes become underscores and its leading
    // dots go, which leaves _.._evil.zip. %2E%2E consists of leading dots alone, so nothing
    // remains and the name download is used.
    const Case cases[] = {
        {"https://h/a/Foo-1.1.zip", "Foo-1.1.zip"},
        {"https://h/a/Foo%20App.zip?x=1", "Foo App.zip"},
        {"https://h/a/..%2F..%2Fevil.zip", "_.._evil.zip"},
        {"https://h/a/%2E%2E", "download"},
        {"https://h/a/.hidden.zip", "hidden.zip"},
        {"https://h/", "download"},
        {"https://h/a/b/", "b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppUpdateHelper::downloadFileNameForURL(QString::fromLatin1(c.url)), QString::fromLatin1(c.name)) << c.url;
    // These 274 characters are too many for a file name, and the last 30 are kept: 26 times x and
    // .zip, so the extension survives. The name of exactly 255 characters below stays whole.
    const QString longName = QString(270, QLatin1Char('x')) + QStringLiteral(".zip");
    EXPECT_EQ(AppUpdateHelper::downloadFileNameForURL(QStringLiteral("https://h/") + longName), longName.right(30));
    const QString exactly255 = QString(251, QLatin1Char('y')) + QStringLiteral(".zip");
    EXPECT_EQ(AppUpdateHelper::downloadFileNameForURL(QStringLiteral("https://h/") + exactly255), exactly255);
}

TEST(DownloadType, FirstBytesNameADownloadWithoutExtension)
{
    const QString folder = makeTempDir(QStringLiteral("magic"));
    // The mark goes 512 bytes before the end, at offset 1488, with filler in front that matches
    // none of the leading signatures. The type can therefore be told only from the end of the
    // file.
    QByteArray udif(2000, 'u');
    udif.replace(2000 - 512, 4, "koly");
    QByteArray efi(2000, 'e');
    efi.replace(2000 - 512, 4, "EFI ");
    struct Case {
        const char *label;
        QByteArray bytes;
        const char *extension;
        bool recognised;
    };
    // Byte strings with a zero byte carry an explicit length, because QByteArray would otherwise
    // stop at the zero. An HTML page counts as recognised and gets zip. Unknown bytes get dmg as a
    // fallback, and the flag tells that guess from a recognised disk image.
    const QList<Case> cases = {
        {"zip", QByteArray("PK\x03\x04rest", 8), "zip", true},
        {"gzip", QByteArray("\x1f\x8b\x08\x00rest", 8), "tgz", true},
        {"xz", QByteArray("\xfd\x37\x7a\x58\x5a\x00rest", 10), "txz", true},
        {"xar", QByteArray("xar!rest"), "pkg", true},
        {"zlib", QByteArray("\x78\x9c\x01\x02", 4), "dmg", true},
        {"bzip2", QByteArray("BZh1rest"), "dmg", true},
        {"UDIF trailer", udif, "dmg", true},
        {"EFI trailer", efi, "dmg", true},
        {"HTML page", QByteArray("<!DOCTYPE html>"), "zip", true},
        {"unknown", QByteArray(100, 'q'), "dmg", false},
    };
    for (const Case &c : cases) {
        const QString path = folder + QStringLiteral("/f");
        writeFile(path, c.bytes);
        bool recognised = false;
        EXPECT_EQ(AppUpdateHelper::guessedExtensionForDownload(path, nullptr, &recognised), QString::fromLatin1(c.extension))
            << c.label;
        EXPECT_EQ(recognised, c.recognised) << c.label;
    }
}

TEST_F(Download, DownloadWithoutExtensionIsRenamedAndUnknownTypeIsReported)
{
    const QString installed = makeInstalledApp();
    // The address has no extension, so the name has to be completed after the download.
    // downloadedFilePath must follow the renaming, or later steps would look for a file that is
    // gone.
    server.setResponse(QStringLiteral("/get"), StandInServer::Answer::withBody(archiveOf({makeNewApp()}, Format::TarGz)));
    auto app = makeRecord(installed, server.url(QStringLiteral("/get")).toString());
    UpdateAttempt attempt = AppUpdateHelper::makeAttempt(app, app->updateInfoSparkle()->downloadURL(), true, out, false, &progress);
    ASSERT_FALSE(runOnWorker([&] {
        if (auto e = AppUpdateHelper::downloadAndExtract(attempt)) return e;
        return AppUpdateHelper::chooseCandidate(attempt);
    }));
    EXPECT_EQ(QFileInfo(attempt.downloadedFilePath).fileName(), QStringLiteral("get.tgz"));
    EXPECT_FALSE(eventCodes().contains(25));

    // 100 equal bytes match no known type, so the file is named odd.dmg by the fallback, event 25
    // reports it with its size, and the attempt still ends with an error.
    server.setResponse(QStringLiteral("/odd"), StandInServer::Answer::withBody(QByteArray(100, 'q')));
    app = makeRecord(installed, server.url(QStringLiteral("/odd")).toString());
    attempt = AppUpdateHelper::makeAttempt(app, app->updateInfoSparkle()->downloadURL(), true, out, false, &progress);
    const auto error = runOnWorker([&] { return AppUpdateHelper::downloadAndExtract(attempt); });
    ASSERT_TRUE(error);
    EXPECT_EQ(QFileInfo(attempt.downloadedFilePath).fileName(), QStringLiteral("odd.dmg"));
    EXPECT_EQ(eventInfo(25).value(QStringLiteral("_fileSize")).toLongLong(), 100);
}

TEST(Checksum, SHA256OfAFileInLowerCaseHex)
{
    const QString path = makeTempDir(QStringLiteral("sha")) + QStringLiteral("/f");
    writeFile(path, "abc");
    // The digest of "abc" is a well-known test value of SHA-256, so this check does not rest on a
    // second implementation.
    EXPECT_EQ(AppUpdateHelper::SHA256ChecksumForFileAtPath(path),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    const QByteArray big = incompressibleBytes(3 * 1048576 + 17);
    writeFile(path, big);
    EXPECT_EQ(AppUpdateHelper::SHA256ChecksumForFileAtPath(path), sha256Of(big));
    EXPECT_TRUE(AppUpdateHelper::SHA256ChecksumForFileAtPath(path + QStringLiteral("-missing")).isEmpty());
}

TEST_F(Download, EdDSASignatureOfTheAppcastIsVerifiedBeforeUnpacking)
{
    EdKey key;
    const QByteArray zip = archiveOf({makeNewApp()}, Format::Zip);
    server.setResponse(QStringLiteral("/Foo.zip"), StandInServer::Answer::withBody(zip));
    const QString url = server.url(QStringLiteral("/Foo.zip")).toString();
    QByteArray tampered = zip;
    // Flips one bit in the middle of a copy. The served archive stays as it is; a signature made
    // over the copy is well formed but belongs to other bytes.
    tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 1);
    EdKey otherKey;
    // What the feed reader keeps of an item that carries only a DSA signature: its
    // Base64 text (a DER structure of 46 bytes).
    const QString dsaSignature = QString::fromLatin1(QByteArray::fromHex("302c0214").append(QByteArray(42, 'd')).toBase64());
    struct Case {
        const char *label;
        QString publicKey;    // of the installed application; empty: none declared
        QString signature;
        bool refused;
        const char *reason;   // logged with the refusal
    };
    // Once the application declares its key, nothing but a valid signature of
    // that key lets the download through.
    const Case cases[] = {
        {"valid", key.publicKey(), key.sign(zip), false, ""},
        {"signed by another key", key.publicKey(), otherKey.sign(zip), true, "does not match the download"},
        {"signature of other bytes", key.publicKey(), key.sign(tampered), true, "does not match the download"},
        {"no key declared", QString(), otherKey.sign(zip), false, ""},
        {"no signature in the appcast", key.publicKey(), QString(), true, "comes without EdDSA signature"},
        {"signature that does not decode", key.publicKey(), QStringLiteral("not base64 !!"), true, "is no EdDSA signature"},
        {"DSA signature only", key.publicKey(), dsaSignature, true, "is no EdDSA signature"},
        {"declared key that does not decode", QStringLiteral("c2hvcnQ="), key.sign(zip), true, "key is not Base64 of 32 bytes"},
    };
    for (const Case &c : cases) {
        const QString installed = apps + QStringLiteral("/Foo.app");
        // The bundle is built anew for each row. A key written into its Info.plist by one row
        // would otherwise still be declared in the next, and the "no key declared" row needs a
        // bundle without one.
        QDir(installed).removeRecursively();
        ASSERT_TRUE(BundleFixtures::makeApp(installed, QString::fromLatin1(kBundleID)));
        if (!c.publicKey.isEmpty()) {
            const QString plistPath = installed + QStringLiteral("/Contents/Info.plist");
            QByteArray plist = readFile(plistPath);
            // Works on the plist as XML text and puts the key right behind the opening dict. The
            // plist is written before the record is made, so that what reads the bundle afterwards
            // finds the key.
            plist.replace("<dict>", "<dict>\n\t<key>SUPublicEDKey</key>\n\t<string>" + c.publicKey.toLatin1() + "</string>");
            writeFile(plistPath, plist);
        }
        auto app = makeRecord(installed, url, c.signature);
        UpdateAttempt attempt = AppUpdateHelper::makeAttempt(app, url, true, out, false, &progress);
        // One capture per row, begun just before the run, so that a reason logged for an earlier
        // row cannot satisfy this one.
        LogCapture log;
        const auto error = runOnWorker([&] { return AppUpdateHelper::downloadAndExtract(attempt); });
        if (c.refused) {
            ASSERT_TRUE(error) << c.label;
            // The refusal shares its code with a checksum mismatch; the log is what tells the two,
            // and the reasons, apart.
            EXPECT_EQ(error->code(), kErrorInstallChecksumMismatch) << c.label;
            EXPECT_TRUE(log.contains(QStringLiteral("Error: EdDSA signature of downloaded file is refused")))
                << c.label << log.text().toStdString();
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.reason))) << c.label << log.text().toStdString();
            // The unpacking folder for Foo.zip would stand beside the download; its absence shows
            // that the signature was checked before unpacking.
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(attempt.downloadedFilePath).path() + QStringLiteral("/Foo_folder")))
                << c.label;
        } else {
            EXPECT_FALSE(error) << c.label << " " << error->description().toStdString();
        }
    }
}

TEST(DownloadSignatureForms, KeyAndSignatureMustBeBase64OfTheRightLength)
{
    // An Ed25519 public key has 32 bytes and a signature 64. Text that is not Base64 or decodes to
    // another length gives an empty result rather than a shortened one. The 46 bytes are the
    // length of the DSA signature in the test above.
    EXPECT_EQ(DownloadSignature::ed25519PublicKey(QString::fromLatin1(QByteArray(32, 'k').toBase64())).size(), 32);
    EXPECT_TRUE(DownloadSignature::ed25519PublicKey(QString::fromLatin1(QByteArray(31, 'k').toBase64())).isEmpty());
    EXPECT_TRUE(DownloadSignature::ed25519Signature(QString::fromLatin1(QByteArray(46, 's').toBase64())).isEmpty());
    EXPECT_TRUE(DownloadSignature::ed25519Signature(QStringLiteral("not base64 !!")).isEmpty());
}
