// The install road in this process against the product server's double: fresh
// installations from appcasts and casks, the checks, the candidates, the routes.
#include "AdditionalEmbeddedTools/AppInstallHelper.h"
#include "AdditionalEmbeddedTools/InstallerSettings.h"
#include "Installation/InstallErrorCodes.h"
#include "Installation/PrivilegedTools/CallerFiles.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "tests/AdditionalEmbeddedTools/InstallerTestSupport.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/DiskImageFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PackageFixtures.h"
#include "tests/support/StandInServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace InstallerTests;

namespace {

// Relative to the home folder. SetUp writes this file and TearDown deletes it, so a test starts
// from empty settings.
const QString kDesktopPreferences = QStringLiteral("/Library/Preferences/com.ombrisk.Velkora.plist");

// A test here serves its files from served, runs an installation through install or attempt, and
// then judges the returned error, the bundle in folder and the progress texts from messages. The
// variant, the abort test and the stored settings belong to the process and not to the fixture, so
// they are put back around each test.
class AppInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        marlo::setupStartupGlobals();   // the running system for the minimum-system rules
        useBuiltTools();
        services = std::make_unique<SourcesTest::ServicesScope>(served.base());
        folder = TestSupport::makeTempDir(QStringLiteral("target"));
        AppInstallHelper::setVariant(AppInstallHelper::Variant::LinkInstaller);
        setDesktopSettings({});
        // The observer collects the progress payloads of the installations. It captures this, so
        // TearDown has to remove it before the fixture is gone.
        observer = Platform::NotificationCenter::defaultCenter()->addObserver(
            AppInstallHelper::kProgressUpdateNotification, nullptr, [this](const Platform::Notification &n) {
                std::lock_guard lock(mutex);
                payloads << AppInstallHelper::progressPayload(n);
            });
    }
    void TearDown() override
    {
        Platform::NotificationCenter::defaultCenter()->removeObserver(observer);
        AppInstallHelper::setAbortTest({});
        AppInstallHelper::setVariant(AppInstallHelper::Variant::LinkInstaller);
        QFile::remove(Platform::homeDirectory() + kDesktopPreferences);
        qunsetenv("VELKORA_OPEN_URL_LOG");
    }

    // The desktop program's stored settings, exactly these.
    static void setDesktopSettings(const QVariantMap &settings)
    {
        // The whole file is replaced, so a setting left out here counts as not stored.
        // SecuritySettingsReadAsTheDesktopProgramReadsThem passes an empty map for that case.
        const QString file = Platform::homeDirectory() + kDesktopPreferences;
        QDir().mkpath(QFileInfo(file).absolutePath());
        ASSERT_TRUE(Platform::plistToFile(settings, file, Platform::PlistFormat::Binary));
    }

    std::optional<Platform::Error> install(const QJsonObject &mapping, const QString &bid, QString *finalPath = nullptr,
                                           const QString &directory = QString())
    {
        const ConfigFile config(QJsonObject{{QStringLiteral("bundleIDMapping"), mapping}});
        QString path;
        // The installation runs on another thread while this one waits. The lambda captures by
        // reference, which works because get returns after the call has finished; path is also
        // complete from then on.
        auto outcome = std::async(std::launch::async, [&] {
            return AppInstallHelper::installApp(bid, config, directory.isNull() ? folder : directory, &path);
        });
        const auto error = outcome.get();
        if (finalPath) *finalPath = path;
        return error;
    }

    std::optional<Platform::Error> attempt(const QString &bid, const QString &sparkleURL)
    {
        const ConfigFile config(QJsonObject{{QStringLiteral("bundleIDMapping"), QJsonObject{}}});
        QString path;
        return std::async(std::launch::async, [&] { return AppInstallHelper::installApp(bid, config, sparkleURL, true, folder, &path); })
            .get();
    }

    QStringList messages()
    {
        std::lock_guard lock(mutex);
        QStringList out;
        for (const QVariantMap &p : std::as_const(payloads))
            if (p.contains(QStringLiteral("message"))) out << p.value(QStringLiteral("message")).toString();
        return out;
    }

    static QString versionAt(const QString &bundle)
    {
        return Platform::plistFromFile(bundle + QStringLiteral("/Contents/Info.plist")).toMap().value(QStringLiteral("CFBundleShortVersionString")).toString();
    }

    // Declared before services, which is set up from served.base(): members are destroyed in
    // reverse, so the scope ends while the served files are still there.
    ServedApps served;
    std::unique_ptr<SourcesTest::ServicesScope> services;
    QString folder;
    Platform::NotificationCenter::Token observer = 0;
    // Guards payloads, which the observer fills while an installation runs on its own thread. It
    // is not recursive, so a test that holds it must not call messages.
    std::mutex mutex;
    QList<QVariantMap> payloads;
};

QJsonObject feedEntry(const QString &feed) { return QJsonObject{{QStringLiteral("fe"), feed}}; }
QJsonObject caskEntry(const QString &cask) { return QJsonObject{{QStringLiteral("cn"), cask}}; }

} // namespace

TEST_F(AppInstall, InstallsFromAnAppcastZipACaskDiskImageAndADownloadWithoutExtension)
{
    // The entry is a function so that its files are served when its case runs, and not while the
    // table is built.
    struct Case {
        const char *bid;
        std::function<QJsonObject()> entry;
    };
    const std::vector<Case> cases = {
        {"com.example.feeder",
         [&] { return feedEntry(served.serveAppcast(QStringLiteral("feeder"), served.serveZip(QStringLiteral("Feeder"), QStringLiteral("com.example.feeder"), QStringLiteral("2.0"), QStringLiteral("Feeder-2.0.zip")))); }},
        {"com.example.disky",
         [&] {
             served.serveCask(QStringLiteral("disky"), {{QStringLiteral("link"), served.serveDiskImage(QStringLiteral("Disky"), QStringLiteral("com.example.disky"), QStringLiteral("2.0"), QStringLiteral("Disky.dmg"))},
                                                         {QStringLiteral("file"), QStringLiteral("Disky.app")}});
             return caskEntry(QStringLiteral("disky"));
         }},
        {"com.example.plain",
         [&] {
             // The address ends in getfile, without an extension. This is the download that leads
             // to the text about guessing it, checked after the loop.
             served.serveCask(QStringLiteral("plain"), {{QStringLiteral("link"), served.serveZip(QStringLiteral("Plain"), QStringLiteral("com.example.plain"), QStringLiteral("2.0"), QStringLiteral("getfile"))}});
             return caskEntry(QStringLiteral("plain"));
         }},
    };
    // (The disk images' own mount folder, like a volumes folder, stays.)
    const auto temporaryItems = [] {
        // Hidden entries are listed as well, so a leftover that starts with a dot is noticed too,
        // apart from the image folder excluded next.
        QStringList items = QDir(Platform::temporaryDirectory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        items.removeIf([](const QString &name) { return name.startsWith(QLatin1String(".velkora-images")); });
        return items;
    };
    // Taken before the first installation; the same listing after the last one shows that
    // successful installations clean up behind them.
    const QStringList temporaryBefore = temporaryItems();
    for (const Case &c : cases) {
        const QString bid = QString::fromLatin1(c.bid);
        QString finalPath;
        const TestSupport::LogCapture log;
        const auto error = install({{bid, c.entry()}}, bid, &finalPath);
        // The text behind << is evaluated only when the assertion fails. That matters here,
        // because reading through error when it is empty would be undefined.
        ASSERT_FALSE(error) << c.bid << " " << error->description().toStdString();
        EXPECT_TRUE(finalPath.startsWith(folder + QLatin1Char('/'))) << finalPath.toStdString();
        EXPECT_EQ(versionAt(finalPath), QStringLiteral("2.0")) << c.bid;
        // The messages grow over the three cases, so the last entry belongs to the case just run.
        // The log capture is made anew in each round and so speaks for that case alone.
        EXPECT_EQ(messages().last(), QStringLiteral("Finished!")) << c.bid;
        // The copy's progress is posted and logged.
        EXPECT_TRUE(messages().contains(QStringLiteral("Installing app 100%…"))) << c.bid;
        EXPECT_TRUE(log.contains(QStringLiteral("Installing app 100%…"))) << c.bid;
    }
    EXPECT_TRUE(messages().contains(QStringLiteral("Guessing file extension…")));
    // The downloads, their unpacked copies and the stand-ins of the swaps are gone.
    EXPECT_EQ(temporaryItems(), temporaryBefore);
}

TEST_F(AppInstall, ProgressPostsOneShapeAtATime)
{
    const QString zip = served.serveZip(QStringLiteral("Shapes"), QStringLiteral("com.example.shapes"), QStringLiteral("2.0"), QStringLiteral("Shapes.zip"));
    ASSERT_FALSE(install({{QStringLiteral("com.example.shapes"), feedEntry(served.serveAppcast(QStringLiteral("shapes"), zip))}},
                         QStringLiteral("com.example.shapes")));
    std::lock_guard lock(mutex);
    int urls = 0, stops = 0;
    for (const QVariantMap &p : std::as_const(payloads)) {
        // A QVariantMap returns its keys sorted, so message comes before percent, and comparing
        // whole lists refuses a payload with an extra key. An address together with a text, for
        // example, would fail.
        const QStringList keys = p.keys();
        const bool oneShape = keys == QStringList{QStringLiteral("message")} || keys == QStringList{QStringLiteral("message"), QStringLiteral("percent")}
                              || keys == QStringList{QStringLiteral("url")} || keys == QStringList{QStringLiteral("abortstop")};
        EXPECT_TRUE(oneShape) << keys.join(QLatin1Char(',')).toStdString();
        if (p.contains(QStringLiteral("url"))) {
            ++urls;
            EXPECT_EQ(p.value(QStringLiteral("url")).toString(), zip);
        }
        if (p.contains(QStringLiteral("abortstop"))) ++stops;
    }
    // One installation with one download posts its address once and the abortstop payload once; a
    // second of either would mean that a step was repeated.
    EXPECT_EQ(urls, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(payloads.first().value(QStringLiteral("message")).toString(), QStringLiteral("Obtaining app download location…"));
}

TEST_F(AppInstall, TheChecksRefuseWhatTheSettingsForbid)
{
    const QString zip = served.serveZip(QStringLiteral("Checked"), QStringLiteral("com.example.checked"), QStringLiteral("2.0"), QStringLiteral("Checked.zip"));
    // Taken from the stored archive, so it is the true SHA-256 of what the server sends. badHash
    // has the same length of 64 characters but other digits, which makes it a well-formed checksum
    // that does not match.
    const QString goodHash = QString::fromLatin1(QCryptographicHash::hash(TestSupport::readFile(served.fixtures.path + QStringLiteral("/downloads/Checked.zip")), QCryptographicHash::Sha256).toHex());
    const QString badHash = QString(64, QLatin1Char('a'));
    struct Case {
        const char *what;
        QVariantMap desktopSettings;
        QString hash;
        int expected;   // 0: installed
    };
    // The two settings work differently. For plain http, 1 refuses, whether stored as a number or
    // as a text. For the checksum, 2 refuses a mismatch and 1 lets it through with a warning. A
    // checksum of 63 characters is too short for SHA-256, so the app is installed even at 2.
    const std::vector<Case> cases = {
        {"plain http allowed by default", {}, QString(), 0},
        {"plain http refused, stored as a number", {{"SecurityDisallowHTTPConnections", qint64(1)}}, QString(), kErrorInstallInsecureConnection},
        {"plain http refused, stored as a text", {{"SecurityDisallowHTTPConnections", QStringLiteral("1")}}, QString(), kErrorInstallInsecureConnection},
        {"checksum mismatch refused", {{"SecurityDisallowUnexpectedChecksum", qint64(2)}}, badHash, kErrorInstallChecksumMismatch},
        {"checksum mismatch only warned about", {{"SecurityDisallowUnexpectedChecksum", qint64(1)}}, badHash, 0},
        {"a 63-digit checksum is not compared", {{"SecurityDisallowUnexpectedChecksum", qint64(2)}}, badHash.left(63), 0},
        {"a matching checksum", {{"SecurityDisallowUnexpectedChecksum", true}}, goodHash.toUpper(), 0},
    };
    for (const Case &c : cases) {
        setDesktopSettings(c.desktopSettings);
        // The target is emptied for each case: an app left by the case before would itself make
        // the installation fail, and would upset the check for Checked.app after a refusal.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        QJsonObject cask{{QStringLiteral("link"), zip}};
        if (!c.hash.isNull()) cask.insert(QStringLiteral("hash"), c.hash);
        served.serveCask(QStringLiteral("checked"), cask);
        const auto error = install({{QStringLiteral("com.example.checked"), caskEntry(QStringLiteral("checked"))}}, QStringLiteral("com.example.checked"));
        // An empty result counts as 0, so one column of the table covers success and failure. The
        // next line demands that the app exists exactly when 0 was expected.
        EXPECT_EQ(error ? int(error->code()) : 0, c.expected) << c.what;
        EXPECT_EQ(QFileInfo::exists(folder + QStringLiteral("/Checked.app")), c.expected == 0) << c.what;
    }
}

TEST_F(AppInstall, SecuritySettingsReadAsTheDesktopProgramReadsThem)
{
    struct Case {
        QVariant stored;
        qint64 expected;
    };
    // Values of other types are turned into whole numbers: true gives 1, 3.9 is cut to 3, a text
    // is read with the blanks around it ignored, and a text that is no number gives 0. A missing
    // value does not give 0 but the default 1.
    const std::vector<Case> cases = {
        {QVariant(), 1},   // not stored: the registered default
        {qint64(0), 0},
        {qint64(2), 2},
        {true, 1},
        {QStringLiteral(" 2 "), 2},
        {QStringLiteral("yes"), 0},
        {3.9, 3},
    };
    for (const Case &c : cases) {
        // An invalid QVariant stands for a setting that is not stored, so the file is then written
        // without the key instead of with an empty value.
        setDesktopSettings(c.stored.isValid() ? QVariantMap{{InstallerSettings::kSecurityCheckSignatureTeamID, c.stored}} : QVariantMap{});
        EXPECT_EQ(InstallerSettings::desktopSetting(InstallerSettings::kSecurityCheckSignatureTeamID), c.expected) << c.stored.toString().toStdString();
    }
}

TEST_F(AppInstall, FailuresNameTheirCode)
{
    // A bundle whose identifier is another one's, a bundle that needs a newer system.
    const QString wrong = served.serveZip(QStringLiteral("Other"), QStringLiteral("com.example.other"), QStringLiteral("2.0"), QStringLiteral("Other.zip"));
    const QString newer = TestSupport::makeTempDir(QStringLiteral("newer"));
    BundleFixtures::BundleSpec spec;
    spec.path = newer + QStringLiteral("/Newer.app");
    spec.info = {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.newer")},
                 {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0")},
                 {QStringLiteral("CFBundleExecutable"), QStringLiteral("Newer")},
                 {QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("19.0")}};
    // Both the Info.plist and the executable ask for macOS 19.0, so the two sources of the minimum
    // system agree and the refusal does not depend on which one is used.
    spec.executable = BundleFixtures::thinX86_64(BundleFixtures::packVersion(19, 0));
    ASSERT_TRUE(BundleFixtures::writeBundle(spec));
    const QString newerZip = served.serveFolderAsZip(newer, QStringLiteral("Newer.zip"));
    const QString missing = served.base() + QStringLiteral("/downloads/missing.zip");
    // The cask's link leads to an archive that can be downloaded, so it is the 19.0 in the cask
    // that is expected to stop this installation, with a code different from the one for a bundle
    // that needs a newer system.
    served.serveCask(QStringLiteral("future"), {{QStringLiteral("link"), wrong}, {QStringLiteral("mios"), QStringLiteral("19.0")}});
    served.serveCask(QStringLiteral("samefile"), {{QStringLiteral("link"), missing}});
    struct Case {
        const char *what;
        QString bid;
        QJsonObject entry;
        int expected;
    };
    const std::vector<Case> cases = {
        {"a cask that cannot be fetched", QStringLiteral("com.example.wanted"), caskEntry(QStringLiteral("nocask")), kErrorInstallCaskfileDownloadFailed},
        {"no appcast and no cask", QStringLiteral("com.example.none"), QJsonObject{}, kErrorInstallNoMapping},
        {"cask needs a newer system", QStringLiteral("com.example.future"), caskEntry(QStringLiteral("future")), kErrorInstallCaskRequiresNewerOS},
        {"bundle needs a newer system", QStringLiteral("com.example.newer"), feedEntry(served.serveAppcast(QStringLiteral("newer"), newerZip)), kErrorInstallRequiresNewerOS},
        // The appcast's download fails; the cask offers the same file: the first failure counts.
        {"appcast then the same file", QStringLiteral("com.example.samefile"),
         QJsonObject{{QStringLiteral("fe"), served.serveAppcast(QStringLiteral("samefile"), missing)}, {QStringLiteral("cn"), QStringLiteral("samefile")}},
         kErrorInstallDownloadFailed},
        // The appcast's bundle is another application's; there is no cask: still 18.
        {"appcast without cask", QStringLiteral("com.example.wanted"), feedEntry(served.serveAppcast(QStringLiteral("wanted"), wrong)), kErrorInstallNoUsableContent},
    };
    // None of the six cases is expected to install anything, and they share one folder. Checking
    // it after the loop shows that no failure left a part of an app behind.
    for (const Case &c : cases) {
        const auto error = install({{c.bid, c.entry}}, c.bid);
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->code(), c.expected) << c.what;
    }
    EXPECT_TRUE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(AppInstall, AnExistingAppAtTheTargetIsLeftAlone)
{
    const QString zip = served.serveZip(QStringLiteral("Taken"), QStringLiteral("com.example.taken"), QStringLiteral("2.0"), QStringLiteral("Taken.zip"));
    // The app already there has another identifier and version 1.0, so the last check can tell it
    // from the downloaded 2.0.
    ASSERT_TRUE(ServedApps::makeBundle(folder + QStringLiteral("/Taken.app"), QStringLiteral("com.example.mine"), QStringLiteral("1.0")));
    QString finalPath;
    const auto error = install({{QStringLiteral("com.example.taken"), feedEntry(served.serveAppcast(QStringLiteral("taken"), zip))}},
                               QStringLiteral("com.example.taken"), &finalPath);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallInstallationFailed);
    // The refused target is reported twice, in the error's details and through finalPath, which is
    // filled in although nothing was installed.
    EXPECT_EQ(error->userInfo().value(QStringLiteral("destinationPath")).toString(), folder + QStringLiteral("/Taken.app"));
    EXPECT_EQ(finalPath, folder + QStringLiteral("/Taken.app"));
    EXPECT_EQ(versionAt(folder + QStringLiteral("/Taken.app")), QStringLiteral("1.0"));
}

TEST_F(AppInstall, AppcastAddressesAreEncodedOnceAndLongNamesShortened)
{
    const QString bid = QStringLiteral("com.example.other");
    served.serveZip(QStringLiteral("Other"), bid, QStringLiteral("2.0"), QStringLiteral("With Blank.zip"));
    // A name longer than the file system allows, answered by the server itself.
    const QString longName = QString(296, QLatin1Char('x')) + QStringLiteral(".zip");
    // The archive behind the long name holds another application on purpose. The installation then
    // fails for want of usable content, and its error carries the path of the download, which is
    // how the test sees the name it was stored under.
    served.serveZip(QStringLiteral("Other"), QStringLiteral("com.example.someoneelse"), QStringLiteral("2.0"), QStringLiteral("someone.zip"));
    served.product.server().setResponse(QStringLiteral("/downloads/") + longName,
                                        TestSupport::StandInServer::Answer::withBody(TestSupport::readFile(served.fixtures.path + QStringLiteral("/downloads/someone.zip"))));
    // A blank is encoded; an existing escape is left as it is.
    EXPECT_FALSE(attempt(bid, served.base() + QStringLiteral("/downloads/With Blank.zip")));
    QDir(folder + QStringLiteral("/Other.app")).removeRecursively();
    EXPECT_FALSE(attempt(bid, served.base() + QStringLiteral("/downloads/With%20Blank.zip")));
    // Both attempts have to arrive at this one address. Encoding the second again would have
    // turned %20 into %2520, and the count would be 1.
    const auto requests = served.product.requestsFor(QStringLiteral("/downloads/With%20Blank.zip"));
    EXPECT_EQ(requests.size(), 2);
    // The 300-character name is stored under its last 30 characters.
    const auto error = attempt(bid, served.base() + QStringLiteral("/downloads/") + longName);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallNoUsableContent);
    // The last 30 of the 300 characters are 26 times x and then .zip, so the extension survives
    // the shortening.
    EXPECT_EQ(QFileInfo(error->userInfo().value(QStringLiteral("downloadedFileData")).toString()).fileName(), longName.right(30));
}

TEST_F(AppInstall, CandidatesPreferTheApplicationUnlessTheEntryPrefersItsInstaller)
{
    const QString bid = QStringLiteral("com.example.several");
    const QString content = TestSupport::makeTempDir(QStringLiteral("several"));
    // The uninstaller carries the same identifier as the application, so the identifier alone
    // cannot decide between them. The installer has one of its own.
    ASSERT_TRUE(ServedApps::makeBundle(content + QStringLiteral("/Uninstall Several.app"), bid, QStringLiteral("2.0")));
    ASSERT_TRUE(ServedApps::makeBundle(content + QStringLiteral("/Several Installer.app"), QStringLiteral("com.example.setup"), QStringLiteral("2.0")));
    ASSERT_TRUE(ServedApps::makeBundle(content + QStringLiteral("/Several.app"), bid, QStringLiteral("2.0")));
    const QString feed = served.serveAppcast(QStringLiteral("several"), served.serveFolderAsZip(content, QStringLiteral("Several.zip")));
    QString finalPath;
    ASSERT_FALSE(install({{bid, feedEntry(feed)}}, bid, &finalPath));
    EXPECT_EQ(finalPath, folder + QStringLiteral("/Several.app"));

    // Preferring the installer: the command line refuses installer applications.
    AppInstallHelper::setVariant(AppInstallHelper::Variant::CommandLine);
    QDir(finalPath).removeRecursively();
    // The same archive gives another choice once the entry sets pi to 1: the error names the
    // installer application, and nothing is copied to the target.
    const auto error = install({{bid, QJsonObject{{QStringLiteral("fe"), feed}, {QStringLiteral("pi"), 1}}}}, bid);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallWaitingForInstaller);
    EXPECT_TRUE(error->userInfo().value(QStringLiteral("extractedAppPKG")).toString().endsWith(QLatin1String("/Several Installer.app")));
    EXPECT_FALSE(QFileInfo::exists(finalPath));
}

TEST_F(AppInstall, APackageInsideAZipInsideADiskImageIsHandedToTheUser)
{
    const QString opened = TestSupport::makeTempDir(QStringLiteral("opened")) + QStringLiteral("/urls.txt");
    // Addresses that are opened get written to this file, which the last check reads. TearDown
    // unsets the variable, so later tests no longer see it.
    qputenv("VELKORA_OPEN_URL_LOG", opened.toLocal8Bit());
    const QString volume = TestSupport::makeTempDir(QStringLiteral("volume"));
    const QString inner = TestSupport::makeTempDir(QStringLiteral("inner"));
    // The fixture is built from the inside out: the package into an archive, the archive onto a
    // volume, the volume into an image. Installing has to open the image and then the archive to
    // reach the package.
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(inner + QStringLiteral("/Boxed.pkg"), PackageFixtures::bundlePayload(QStringLiteral("Boxed"), QStringLiteral("2.0"))));
    const QString zip = TestSupport::makeTempDir(QStringLiteral("z")) + QStringLiteral("/Boxed.zip");
    ASSERT_TRUE(ArchiveFixtures::writeArchive(zip, ArchiveFixtures::Format::Zip, ArchiveFixtures::entriesOfFolder(inner, QString())));
    ASSERT_TRUE(QFile::copy(zip, volume + QStringLiteral("/Boxed.zip")));
    QString why;
    const QString image = TestSupport::makeTempDir(QStringLiteral("img")) + QStringLiteral("/Boxed.dmg");
    ASSERT_TRUE(DiskImageFixtures::makeHybridImage(volume, QStringLiteral("Boxed"), image, &why)) << why.toStdString();
    served.serveCask(QStringLiteral("boxed"), {{QStringLiteral("link"), served.serveBytes(QStringLiteral("Boxed.dmg"), TestSupport::readFile(image))}});
    const auto error = install({{QStringLiteral("com.example.boxed"), caskEntry(QStringLiteral("boxed"))}}, QStringLiteral("com.example.boxed"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallWaitingForInstaller);
    const QString package = error->userInfo().value(QStringLiteral("extractedAppPKG")).toString();
    EXPECT_TRUE(package.endsWith(QLatin1String("/Boxed.pkg"))) << package.toStdString();
    EXPECT_TRUE(QFileInfo::exists(package));   // the folder stays for the installer
    EXPECT_TRUE(TestSupport::readFile(opened).contains("Boxed.pkg"));
}

TEST_F(AppInstall, TheCommandLineInstallsPackagesItself)
{
    AppInstallHelper::setVariant(AppInstallHelper::Variant::CommandLine);
    // The cask names the place where the package puts its app. The check below therefore looks in
    // /Applications and not in folder, the target that install passes on.
    served.serveCask(QStringLiteral("packed"), {{QStringLiteral("link"), served.servePackage(QStringLiteral("Packed"), QStringLiteral("2.0"), QStringLiteral("Packed.pkg"))},
                                               {QStringLiteral("path"), QStringLiteral("/Applications/Packed.app")},
                                               {QStringLiteral("type"), QStringLiteral("pkg")}});
    const auto error = install({{QStringLiteral("com.example.packed"), caskEntry(QStringLiteral("packed"))}}, QStringLiteral("com.example.packed"));
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_EQ(versionAt(Platform::macPath(QStringLiteral("/Applications/Packed.app"))), QStringLiteral("2.0"));
    EXPECT_TRUE(messages().contains(QStringLiteral("Installing app update 100%…")));

    // A package the system installer cannot read.
    served.serveCask(QStringLiteral("broken"), {{QStringLiteral("link"), served.serveBytes(QStringLiteral("Broken.pkg"), QByteArray("xar!not a package"))}});
    const auto failed = install({{QStringLiteral("com.example.broken"), caskEntry(QStringLiteral("broken"))}}, QStringLiteral("com.example.broken"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), AppInstallHelper::kErrorPackageInstallationFailed);
    EXPECT_TRUE(failed->userInfo().contains(QStringLiteral("pkgInstallerOutput")));
}

// The command line says when the package installer waits for other
// installations: while this test holds the turn, the installer says so, then
// installs once the turn is let go.
TEST_F(AppInstall, TheCommandLineSaysWhenItsInstallerWaitsForOtherInstallations)
{
    AppInstallHelper::setVariant(AppInstallHelper::Variant::CommandLine);
    served.serveCask(QStringLiteral("queued"), {{QStringLiteral("link"), served.servePackage(QStringLiteral("Queued"), QStringLiteral("2.0"), QStringLiteral("Queued.pkg"))},
                                               {QStringLiteral("path"), QStringLiteral("/Applications/Queued.app")},
                                               {QStringLiteral("type"), QStringLiteral("pkg")}});
    const QString waiting = QStringLiteral("Waiting for other installations…");
    // The turn is held until the wait is said, or for ten seconds.
    std::thread holder([&] {
        const CallerFiles::Turn turn;
        // The wait is 1000 rounds of 10 ms at most, so a missing message fails the test instead of
        // blocking it. The turn is let go when this function ends.
        for (int i = 0; i < 1000 && !messages().contains(waiting); ++i) ::usleep(10000);
    });
    const auto error = install({{QStringLiteral("com.example.queued"), caskEntry(QStringLiteral("queued"))}}, QStringLiteral("com.example.queued"));
    // Joined before the first assertion: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    holder.join();
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_EQ(versionAt(Platform::macPath(QStringLiteral("/Applications/Queued.app"))), QStringLiteral("2.0"));
    const QStringList said = messages();
    EXPECT_GE(said.indexOf(waiting), 0) << said.join(QLatin1Char('|')).toStdString();
    // The check before rules out -1 for the waiting text, so this one proves the order: first the
    // wait, then the installation.
    EXPECT_GT(said.indexOf(QStringLiteral("Installing app update 100%…")), said.indexOf(waiting));
}

TEST_F(AppInstall, TypePrefixedSoftwareGoesToItsFolderWhileRightsAreJudgedOnTheCallersFolder)
{
    const QString content = TestSupport::makeTempDir(QStringLiteral("pane"));
    BundleFixtures::BundleSpec spec;
    spec.path = content + QStringLiteral("/Panel.prefPane");
    spec.info = {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.panel")},
                 {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0")},
                 {QStringLiteral("CFBundleExecutable"), QStringLiteral("Panel")}};
    spec.executable = BundleFixtures::thinX86_64();
    ASSERT_TRUE(BundleFixtures::writeBundle(spec));
    // The identifier starts with |pp|, in the mapping and in the call alike. The prefix decides
    // the folder, although install passes a different one, the test's own writable folder.
    const QString bid = QStringLiteral("|pp|com.example.panel");
    served.serveCask(QStringLiteral("panel"), {{QStringLiteral("link"), served.serveFolderAsZip(content, QStringLiteral("Panel.zip"))}});
    QString finalPath;
    ASSERT_FALSE(install({{bid, caskEntry(QStringLiteral("panel"))}}, bid, &finalPath));
    EXPECT_EQ(finalPath, QDir::cleanPath(Platform::macPath(QStringLiteral("/Library/PreferencePanes/"))) + QStringLiteral("/Panel.prefPane"));
    EXPECT_TRUE(QFileInfo(finalPath + QStringLiteral("/Contents/Info.plist")).isFile());
}

TEST_F(AppInstall, AFolderThatNeedsRightsTakesTheProgramsOwnRoute)
{
    const QString bid = QStringLiteral("com.example.guarded");
    served.serveCask(QStringLiteral("guarded"), {{QStringLiteral("link"), served.serveZip(QStringLiteral("Guarded"), bid, QStringLiteral("2.0"), QStringLiteral("Guarded.zip"))}});
    // Neither part of this path exists, so the app cannot be placed there by simply copying. Both
    // variants below get the same cask and the same target and differ just in their answer.
    const QString unwritable = folder + QStringLiteral("/not/there");
    {
        // The command line asks for sudo.
        TestSupport::LogCapture log;
        AppInstallHelper::setVariant(AppInstallHelper::Variant::CommandLine);
        const auto error = install({{bid, caskEntry(QStringLiteral("guarded"))}}, bid, nullptr, unwritable);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kErrorInstallAuthorizationCopyRightsFailed);
        EXPECT_TRUE(error->userInfo().isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("Error: installing this app requires elevated permissions. please re-run with 'sudo'")));
    }
    // The link installer runs the administrator tool, whose failure it reports.
    AppInstallHelper::setVariant(AppInstallHelper::Variant::LinkInstaller);
    const auto error = install({{bid, caskEntry(QStringLiteral("guarded"))}}, bid, nullptr, unwritable);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallPrivilegedToolFailed);
    EXPECT_NE(error->userInfo().value(QStringLiteral("@(errorCode)")).toLongLong(), 0);
    EXPECT_TRUE(error->userInfo().value(QStringLiteral("SarnabyOutput")).toString().contains(QLatin1Char('!')));
}

TEST_F(AppInstall, AnAbortedDownloadEndsWithoutRetry)
{
    const QString bid = QStringLiteral("com.example.stopped");
    const QString zip = served.serveZip(QStringLiteral("Stopped"), bid, QStringLiteral("2.0"), QStringLiteral("Stopped.zip"));
    // The added ?cask makes the cask's address differ from the appcast's, so the cask would be a
    // real second source. That its file is not even requested shows that an abort ends the whole
    // installation and not just the first download.
    served.serveCask(QStringLiteral("stopped"), {{QStringLiteral("link"), zip + QStringLiteral("?cask")}});
    AppInstallHelper::setAbortTest([bid](const QString &b) { return b == bid; });
    const QDir temporary(Platform::temporaryDirectory());
    const QStringList before = temporary.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const auto error = install({{bid, QJsonObject{{QStringLiteral("fe"), served.serveAppcast(QStringLiteral("stopped"), zip)}, {QStringLiteral("cn"), QStringLiteral("stopped")}}}}, bid);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallAborted);
    EXPECT_TRUE(served.product.requestsFor(QStringLiteral("/files/casks_manual/stopped.rb")).isEmpty());
    // The stopped download leaves no folder behind.
    EXPECT_EQ(temporary.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

// The installers' downloads have the update's limits: a redirect from https to
// plain http keeps the settings' refusal of http (nothing is asked over http),
// and a download that trickles is given up.
TEST_F(AppInstall, DownloadsKeepTheirSchemesAndGiveUpWhenStalled)
{
    using TestSupport::StandInServer;
    const QString bid = QStringLiteral("com.example.moved");
    served.serveZip(QStringLiteral("Moved"), bid, QStringLiteral("2.0"), QStringLiteral("Moved.zip"));
    StandInServer plain;
    ASSERT_TRUE(plain.start());
    plain.setResponse(QStringLiteral("/Moved.zip"),
                      StandInServer::Answer::withBody(TestSupport::readFile(served.fixtures.path + QStringLiteral("/downloads/Moved.zip"))));
    plain.setResponse(QStringLiteral("/Slow.zip"), StandInServer::Answer::streaming(-1, 2, 1000));
    StandInServer secure(StandInServer::Scheme::Https);
    ASSERT_TRUE(secure.start());
    TestSupport::ExtraCAScope trust(StandInServer::testCAFile());
    // The cask's own link is https and passes the check for plain http; the http address appears
    // just in the answer to it.
    secure.setResponse(QStringLiteral("/Moved.zip"), StandInServer::Answer::redirect(plain.url(QStringLiteral("/Moved.zip")).toEncoded()));
    const QString link = secure.url(QStringLiteral("/Moved.zip")).toString();

    setDesktopSettings({{QStringLiteral("SecurityDisallowHTTPConnections"), qint64(1)}});
    served.serveCask(QStringLiteral("moved"), {{QStringLiteral("link"), link}});
    auto error = install({{bid, caskEntry(QStringLiteral("moved"))}}, bid);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallInsecureConnection);
    // The refusal has to come before the redirect is followed, so the http server must not have
    // seen a request.
    EXPECT_TRUE(plain.requests().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Moved.app")));

    // With the refusal lifted, the same cask and the same redirect install the app. This shows
    // that the setting, and not the redirect itself, caused the error before.
    setDesktopSettings({});
    error = install({{bid, caskEntry(QStringLiteral("moved"))}}, bid);
    EXPECT_FALSE(error) << error->description().toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Moved.app")));

    // The limit is lowered to 1.0 so that the test does not wait long for the stall.
    marlo::setDefaultObject(QStringLiteral("HiddenOptionDownloadStallLimit"), 1.0);
    served.serveCask(QStringLiteral("slow"), {{QStringLiteral("link"), plain.url(QStringLiteral("/Slow.zip")).toString()}});
    error = install({{QStringLiteral("com.example.slow"), caskEntry(QStringLiteral("slow"))}}, QStringLiteral("com.example.slow"));
    // Removed before the assertion, because a failing ASSERT_TRUE leaves the test at once and the
    // low limit would stay for the tests after it.
    marlo::removeDefault(QStringLiteral("HiddenOptionDownloadStallLimit"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallDownloadFailed);
}

TEST(AppInstallPieces, TypePrefixesAndTheirFolders)
{
    EXPECT_EQ(AppInstallHelper::typePrefix(QStringLiteral("|pp|com.example.Pane")), QStringLiteral("|pp|"));
    // Two bars with nothing between them are not a prefix and give null, as an identifier without
    // bars does.
    EXPECT_TRUE(AppInstallHelper::typePrefix(QStringLiteral("||com.example")).isNull());
    EXPECT_TRUE(AppInstallHelper::typePrefix(QStringLiteral("com.example.app")).isNull());
    EXPECT_EQ(AppInstallHelper::folderForTypePrefix(QStringLiteral("|di|"), ConfigFileEntry()),
              Platform::homeDirectory() + QStringLiteral("/Library/Dictionaries/"));
    // A prefix without a folder of its own takes the entry's install path.
    const ConfigFileEntry entry(QJsonObject{{QStringLiteral("pa"), QStringLiteral("~/Plugins/Audio")}});
    // The entry's ~ is replaced by the home folder, and no slash is added at the end, unlike the
    // dictionaries folder above. Without an install path in the entry the result is empty, so a
    // caller can tell that there is no folder.
    EXPECT_EQ(AppInstallHelper::folderForTypePrefix(QStringLiteral("|av|"), entry), Platform::homeDirectory() + QStringLiteral("/Plugins/Audio"));
    EXPECT_TRUE(AppInstallHelper::folderForTypePrefix(QStringLiteral("|av|"), ConfigFileEntry()).isEmpty());
}

TEST(AppInstallPieces, InstallersRemoversAndNestedArchives)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("names"));
    QDir().mkpath(dir + QStringLiteral("/Tool.app/Contents/Resources"));
    // Tool.app counts as an installer because of this file, as its name says nothing of the kind.
    // Foo.app, which is not on disk, has no such mark and does not count.
    TestSupport::writeFile(dir + QStringLiteral("/Tool.app/Contents/Resources/installer.dat"), "x");
    struct Case {
        QString path;
        bool installer;
    };
    // An application can count through a word such as Install or Setup in its name, but a text
    // file cannot. A word for removing overrules this: Remove Foo Installer.app contains both and
    // is no installer, and neither is the package Uninstall Foo.pkg.
    const std::vector<Case> cases = {
        {dir + QStringLiteral("/Foo.pkg"), true},
        {dir + QStringLiteral("/Uninstall Foo.pkg"), false},
        {dir + QStringLiteral("/Foo Installer.app"), true},
        {dir + QStringLiteral("/Install Foo.app"), true},
        {dir + QStringLiteral("/Install Notes.txt"), false},
        {dir + QStringLiteral("/Foo Setup.app"), true},
        {dir + QStringLiteral("/Tool.app"), true},
        {dir + QStringLiteral("/Foo.app"), false},
        {dir + QStringLiteral("/Remove Foo Installer.app"), false},
    };
    for (const Case &c : cases) EXPECT_EQ(AppInstallHelper::isInstallerEntry(c.path), c.installer) << c.path.toStdString();
    // The download itself, given as the second argument, is left out. Two folders down is still
    // accepted, as in x/y/b.dmg, but three are not, as in x/y/z/c.zip. An archive inside an
    // application is skipped as well.
    EXPECT_EQ(AppInstallHelper::nestedArchives({QStringLiteral("Download.dmg"), QStringLiteral("a.zip"), QStringLiteral("x/y/b.dmg"),
                                                QStringLiteral("x/y/z/c.zip"), QStringLiteral("Foo.app/Contents/d.zip"), QStringLiteral("e.txt")},
                                               QStringLiteral("Download.dmg")),
              (QStringList{QStringLiteral("a.zip"), QStringLiteral("x/y/b.dmg")}));
    // The text up to the colon is cut off, and a name without that part comes back unchanged.
    EXPECT_EQ(AppInstallHelper::signingIdentity(QStringLiteral("Developer ID Application: Example Maker (TEAM123)")), QStringLiteral("Example Maker (TEAM123)"));
    EXPECT_EQ(AppInstallHelper::signingIdentity(QStringLiteral("Apple Development")), QStringLiteral("Apple Development"));
}

// Whether a folder needs administrator rights is found with a scratch folder of
// its own in the temporary folder: one already there under that name (another
// user's, in a shared temporary folder) is neither written through nor kept.
TEST(AppInstallRights, TheScratchFolderIsMadeNewAndTakenAwayAgain)
{
    const QString temporary = Platform::temporaryDirectory();
    const QString folder = TestSupport::makeTempDir(QStringLiteral("apps"));
    const QString victim = TestSupport::makeTempDir(QStringLiteral("victim")) + QStringLiteral("/notes.txt");
    ASSERT_TRUE(TestSupport::writeFile(victim, "keep me"));
    const QString planted = temporary + QStringLiteral("/permission_test");
    ASSERT_TRUE(QDir().mkpath(planted));
    // The planted folder holds a link of the same name that leads to victim. If the check wrote
    // its scratch file through this path, it would overwrite notes.txt, which the comparison of
    // its content below would show.
    ASSERT_TRUE(QFile::link(victim, planted + QStringLiteral("/permission_test")));
    const QStringList before = QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    EXPECT_FALSE(AppInstallHelper::needsAdministratorRights(folder));
    EXPECT_EQ(TestSupport::readFile(victim), QByteArray("keep me"));
    EXPECT_EQ(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);

    // removeRecursively deletes the link and not the file it points to. Without the planted folder
    // the name is free, so the second call shows that the check also takes away a scratch folder
    // of its own making.
    QDir(planted).removeRecursively();
    EXPECT_FALSE(AppInstallHelper::needsAdministratorRights(folder));
    EXPECT_FALSE(QFileInfo::exists(planted)) << "no scratch folder is left behind";
}
