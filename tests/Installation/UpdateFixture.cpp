/*
 * Builds the surroundings of an update test and puts the process-wide settings, hooks and
 * presenter back afterwards. A test makes an installed bundle and a newer one, packs the newer one
 * with archiveOf, serves the bytes from the loopback server, describes the application with
 * makeRecord and setEntry or serveCask, and hands the record to runUpdate. The update runs on a
 * second thread while the calling thread keeps its event loop turning. What happened is then read
 * from the returned error, the recorded events and the alert titles.
 */
#include "tests/Installation/UpdateFixture.h"

#include "DataModel/ConfigFile.h"
#include "DataModel/VersionNumber.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/Volumes.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <atomic>
#include <thread>

using namespace TestSupport;

namespace {

// SetUp and TearDown both remove these defaults, so a test starts from unset values and leaves
// none behind. A setting that a new test changes belongs in this list, or its value carries over
// into later tests.
const QStringList kSettings = {"SecurityDisallowHTTPConnections", "SecurityDisallowUnexpectedChecksum",
                               "SecurityDisallowChangedSignature", "SecurityCheckSignatureTeamID",
                               "SecurityCheckSignatureValidity", "SecurityCheckSignatureValidityKind",
                               "KeepNewBackups", "SuspiciousFailuresSinceLastScan", "RenameApps",
                               "SecurityQuarantineApps", "HiddenOptionBackendURL"};

} // namespace

// The seed is fixed, so a given size yields the same bytes on every run, and hashes or signatures
// over them stay stable. The array starts uninitialized, which is sound only because the loop
// writes every byte.
QByteArray incompressibleBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qint64 i = 0; i < size; ++i) bytes[i] = char(generator.generate() & 0xFF);
    return bytes;
}

// The team text runs straight into the fixed bytes after it. The zero bytes come from a sized
// QByteArray, so they count towards the length instead of ending the text.
QByteArray developerIDSignature(const QString &teamText)
{
    return QByteArrayLiteral("....Certification Authority....Developer ID Application: ") + teamText.toUtf8()
           + QByteArray::fromHex("3113301106035504") + QByteArray(64, '\0');
}

void UpdateFixture::SetUp()
{
    marlo::setupStartupGlobals();
    InstallationTestSupport::useBuiltTools();
    for (const QString &key : kSettings) marlo::removeDefault(key);
    AppUpdateHelper::resetHooks();
    AppInfoServices::reset();
    Platform::Volumes::setAvailableCapacityOverride({});
    apps = makeTempDir(QStringLiteral("Applications"));
    staging = makeTempDir(QStringLiteral("staging"));
    // A fatal failure here ends SetUp early. GoogleTest then skips the test body but still calls
    // TearDown, which therefore has to cope with null `events` and `alerts`.
    ASSERT_TRUE(server.start());
    events = std::make_unique<ErrorEventRecorder>();
    alerts = std::make_shared<Platform::ScriptedAlertPresenter>();
    Platform::AlertPresenter::setCurrent(alerts);
    setEntry({});

    // Casks come from the server like the product server's: "files/casks_manual/<name>.rb".
    marlo::setDefaultString(QStringLiteral("HiddenOptionBackendURL"), server.baseURLText() + QLatin1Char('/'));
}

void UpdateFixture::TearDown()
{
    AppUpdateHelper::resetHooks();
    AppInfoServices::reset();
    Platform::Volumes::setAvailableCapacityOverride({});
    Platform::AlertPresenter::setCurrent(nullptr);
    for (const QString &key : kSettings) marlo::removeDefault(key);
    events.reset();
}

QString UpdateFixture::makeInstalledApp(const QString &name, const QString &version, const QByteArray &signature)
{
    const QString path = apps + QLatin1Char('/') + name;
    EXPECT_TRUE(BundleFixtures::makeApp(path, QString::fromLatin1(kBundleID), version,
                                        BundleFixtures::thinX86_64() + signature));
    return path;
}

// The bundle goes into a temporary folder of its own, so the installed application of the same
// name is untouched. Name and executable come from the file name without its last suffix:
// "Foo.app" gives "Foo".
QString UpdateFixture::makeNewApp(const QString &name, const QString &version, const QString &bundleIdentifier,
                                  const QByteArray &signature, const QVariantMap &extraInfo)
{
    const QString folder = makeTempDir(QStringLiteral("new"));
    const QString path = folder + QLatin1Char('/') + name;
    BundleFixtures::BundleSpec spec;
    spec.path = path;
    const QString base = QFileInfo(path).completeBaseName();
    spec.info = {{QStringLiteral("CFBundleIdentifier"), bundleIdentifier},
                 {QStringLiteral("CFBundleName"), base},
                 {QStringLiteral("CFBundleExecutable"), base},
                 {QStringLiteral("CFBundleShortVersionString"), version},
                 {QStringLiteral("CFBundleVersion"), version},
                 {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")},
                 {QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("10.13")}};
    // Inserted last, so an extra key replaces a standard one; passing LSMinimumSystemVersion, for
    // instance, overrides "10.13".
    for (auto it = extraInfo.begin(); it != extraInfo.end(); ++it) spec.info.insert(it.key(), it.value());
    spec.executable = BundleFixtures::thinX86_64() + signature;
    EXPECT_TRUE(BundleFixtures::writeBundle(spec));
    return path;
}

QByteArray UpdateFixture::archiveOf(const QStringList &bundles, ArchiveFixtures::Format format, const QString &prefix,
                                    qint64 padding)
{
    QList<ArchiveFixtures::Entry> entries;
    for (const QString &bundle : bundles) {
        // The prefix has to bring its own slash: "sub/" and Foo.app give "sub/Foo.app/". The
        // folder entry drops the final slash, while the entries of its contents keep it as their
        // path prefix.
        const QString name = prefix + QFileInfo(bundle).fileName() + QLatin1Char('/');
        entries << ArchiveFixtures::Entry::folder(name.chopped(1));
        entries += ArchiveFixtures::entriesOfFolder(bundle, name);
    }
    if (padding > 0) entries << ArchiveFixtures::Entry::file(QStringLiteral("padding.bin"), incompressibleBytes(padding));
    const QString path = makeTempDir(QStringLiteral("archive")) + QStringLiteral("/a");
    EXPECT_TRUE(ArchiveFixtures::writeArchive(path, format, entries));
    return readFile(path);
}

// The record always claims 1.0 installed and 1.1 available, matching the default versions of
// makeInstalledApp and makeNewApp, whatever the bundle on disk says. A signature without an
// appcast URL is ignored.
std::shared_ptr<AppInfo> UpdateFixture::makeRecord(const QString &appPath, const QString &appcastURL, const QString &edSignature)
{
    auto app = std::make_shared<AppInfo>();
    app->setBundleIdentifier(QString::fromLatin1(kBundleID));
    app->setURL(QUrl::fromLocalFile(appPath));
    app->setFilesystemName(QFileInfo(appPath).completeBaseName());
    app->setInstalledVersion(std::make_shared<VersionNumber>(QStringLiteral("1.0"), QStringLiteral("1.0"), QStringLiteral("1.0")));
    app->setNewestVersion(std::make_shared<VersionNumber>(QStringLiteral("1.1"), QStringLiteral("1.1"), QStringLiteral("1.1")));
    app->setSoftwareType(1);
    if (!appcastURL.isEmpty()) {
        auto sparkle = std::make_shared<UpdateInfoSparkle>();
        sparkle->setDownloadURL(appcastURL);
        if (!edSignature.isEmpty()) sparkle->setDownloadSignatureDSA(edSignature);
        app->setUpdateInfoSparkle(sparkle);
        app->setUpdateInfoSource(UpdateInfoSourceSparkleFeed);
    }
    return app;
}

void UpdateFixture::setEntry(const QJsonObject &entry, const QString &bundleIdentifier)
{
    QJsonObject mapping;
    if (!entry.isEmpty()) mapping.insert(bundleIdentifier, entry);
    auto file = std::make_shared<ConfigFile>(QJsonObject{{QStringLiteral("bundleIDMapping"), mapping}});
    // The lambda holds a shared pointer, so the configuration lives as long as the provider that
    // returns it.
    AppInfoServices::setConfigFileProvider([file] { return file; });
}

// "link" is written after the extra stanzas and wins over one given there. An empty checksum
// writes no "hash", so one in `extra` would stay.
void UpdateFixture::serveCask(const QString &caskName, const QString &url, const QString &sha256, const QJsonObject &extra)
{
    QJsonObject cask = extra;
    cask.insert(QStringLiteral("link"), url);
    if (!sha256.isEmpty()) cask.insert(QStringLiteral("hash"), sha256);
    server.setResponse(QStringLiteral("/files/casks_manual/%1.rb").arg(caskName),
                       StandInServer::Answer::withBody(QJsonDocument(cask).toJson(QJsonDocument::Compact)));
}

std::optional<Platform::Error> UpdateFixture::runOnWorker(const std::function<std::optional<Platform::Error>()> &work)
{
    std::optional<Platform::Error> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = work();
        done = true;
    });
    // The loop has to turn here because progress and alerts are served on this thread; joining at
    // once would leave them unserved. The join comes before `result` is read and before the
    // captured references go out of scope.
    runEventLoopUntil([&] { return done.load(); }, 120000);
    worker.join();
    runEventLoopFor(20);   // delayed alerts (the clock's scale is 0 in tests)
    return result;
}

std::optional<Platform::Error> UpdateFixture::runUpdate(const std::shared_ptr<AppInfo> &app, bool shouldReinstall)
{
    // `out` and `progress` are members and are not cleared here, so a second run in the same test
    // gets the same objects again.
    return runOnWorker([&] { return AppUpdateHelper::updateApp(app, out, shouldReinstall, &progress); });
}

QList<int> UpdateFixture::eventCodes()
{
    QMutexLocker lock(&events->mutex);
    QList<int> codes;
    for (const auto &e : events->events)
        if (e.code != 666) codes << e.code;
    return codes;
}

// Gives the details of the first event with the code; later ones with the same code are not seen.
// An empty map can also mean that no such event was recorded.
QVariantMap UpdateFixture::eventInfo(int code)
{
    QMutexLocker lock(&events->mutex);
    for (const auto &e : events->events)
        if (e.code == code) return e.info;
    return {};
}

QStringList UpdateFixture::alertTitles() const
{
    QStringList titles;
    for (const auto &r : alerts->requests()) titles << r.title;
    return titles;
}
