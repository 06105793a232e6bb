/*
 * Makes throwaway downloads for the installer tests and a private environment for a program run as
 * a child process. Downloads are built in fresh temporary folders, read back as bytes and handed
 * to serveBytes(), which puts them in the fixture folder behind the running server and answers an
 * address that serveAppcast() can take. The child's home, root and machine files share one
 * temporary directory, and environment() passes their paths on, so they need to be written before
 * the child reads them.
 */
#include "tests/AdditionalEmbeddedTools/InstallerTestSupport.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/PropertyList.h"
#include "tests/DataModel/ConfigFileTestSupport.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/DiskImageFixtures.h"
#include "tests/support/PackageFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace InstallerTests {

void useBuiltTools()
{
    const QString resources = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/");
    for (const auto &[key, tool] : {std::pair{"DittoToolPath", "ditto"}, std::pair{"TarToolPath", "tar"},
                                    std::pair{"CodesignToolPath", "codesign"}, std::pair{"HdiutilToolPath", "hdiutil"},
                                    std::pair{"InstallerToolPath", "installer"}, std::pair{"AdministratorToolPath", "Sarnaby"}})
        marlo::setDefaultString(QString::fromLatin1(key), resources + QString::fromLatin1(tool));
}

// The fixtures member has to stay declared before product, which is built from fixtures.path. The
// check is an EXPECT because a fatal ASSERT returns from its function and does not compile in a
// constructor.
ServedApps::ServedApps() : staging(TestSupport::makeTempDir(QStringLiteral("staging"))) { EXPECT_TRUE(product.start()); }

bool ServedApps::makeBundle(const QString &path, const QString &bid, const QString &version)
{
    return BundleFixtures::makeApp(path, bid, version);
}

QString ServedApps::serveZip(const QString &name, const QString &bid, const QString &version, const QString &file)
{
    const QString folder = TestSupport::makeTempDir(QStringLiteral("bundle"));
    const QString bundle = folder + QLatin1Char('/') + name + QStringLiteral(".app");
    EXPECT_TRUE(makeBundle(bundle, bid, version));
    // The top folder gets its own entry and the contents the prefix "Name.app/", so unpacking
    // yields one bundle and not loose files.
    QList<ArchiveFixtures::Entry> entries{ArchiveFixtures::Entry::folder(name + QStringLiteral(".app"))};
    entries += ArchiveFixtures::entriesOfFolder(bundle, name + QStringLiteral(".app/"));
    const QString archive = folder + QStringLiteral("/archive.zip");
    EXPECT_TRUE(ArchiveFixtures::writeArchive(archive, ArchiveFixtures::Format::Zip, entries));
    return serveBytes(file, TestSupport::readFile(archive));
}

QString ServedApps::serveDiskImage(const QString &name, const QString &bid, const QString &version, const QString &file)
{
    const QString folder = TestSupport::makeTempDir(QStringLiteral("volume"));
    // Only the content subfolder goes into the image, which is written beside it and so stays out
    // of its own source.
    EXPECT_TRUE(makeBundle(folder + QStringLiteral("/content/") + name + QStringLiteral(".app"), bid, version));
    const QString image = folder + QStringLiteral("/image.dmg");
    QString error;
    EXPECT_TRUE(DiskImageFixtures::makeHybridImage(folder + QStringLiteral("/content"), name, image, &error)) << error.toStdString();
    return serveBytes(file, TestSupport::readFile(image));
}

QString ServedApps::servePackage(const QString &name, const QString &version, const QString &file, const QString &installLocation)
{
    const QString package = TestSupport::makeTempDir(QStringLiteral("package")) + QStringLiteral("/p.pkg");
    PackageFixtures::Options options;
    options.installLocation = installLocation;
    EXPECT_TRUE(PackageFixtures::writeFlatPackage(package, PackageFixtures::bundlePayload(name + QStringLiteral(".app"), version), options));
    return serveBytes(file, TestSupport::readFile(package));
}

QString ServedApps::serveFolderAsZip(const QString &folder, const QString &file)
{
    const QString archive = TestSupport::makeTempDir(QStringLiteral("zip")) + QStringLiteral("/archive.zip");
    // The empty prefix adds no enclosing folder, unlike serveZip().
    EXPECT_TRUE(ArchiveFixtures::writeArchive(archive, ArchiveFixtures::Format::Zip, ArchiveFixtures::entriesOfFolder(folder, QString())));
    return serveBytes(file, TestSupport::readFile(archive));
}

QString ServedApps::serveBytes(const QString &file, const QByteArray &bytes)
{
    fixtures.file(QStringLiteral("downloads/") + file, bytes);
    // The file is stored under its plain name but addressed percent-encoded, with "/" spared to
    // keep subfolders: "a b/c.zip" gives "/downloads/a%20b/c.zip" after the base.
    return base() + QStringLiteral("/downloads/") + QString::fromLatin1(QUrl::toPercentEncoding(file, "/"));
}

QString ServedApps::serveAppcast(const QString &name, const QString &downloadURL, const QString &version)
{
    // A single arg() call fills all placeholders in one pass. Chained calls would take the "%2" in
    // an encoded address such as "a%2Bb.zip" for a placeholder and put the version there. The
    // address is escaped because a bare "&" would break the XML; name goes in as it is.
    fixtures.file(QStringLiteral("feeds/%1.xml").arg(name),
                  QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
                                 "xmlns:sp=\"http://example.com/appcast-ns\"><channel><title>%1</title><item>"
                                 "<enclosure url=\"%2\" sp:version=\"%3\" sp:shortVersionString=\"%3\"/>"
                                 "</item></channel></rss>")
                      .arg(name, downloadURL.toHtmlEscaped(), version)
                      .toUtf8());
    return base() + QStringLiteral("/feeds/") + name + QStringLiteral(".xml");
}

void ServedApps::serveCask(const QString &name, const QJsonObject &stanzas)
{
    fixtures.file(QStringLiteral("files/casks_manual/") + name + QStringLiteral(".rb"), QJsonDocument(stanzas).toJson(QJsonDocument::Compact));
}

// The count passed is two above the mapping's size, so 3 entries ask for 5 and an empty mapping
// for 2.
QByteArray configFileWithMapping(const QJsonObject &entries) { return ConfigFixtures::signedFileWithMapping(entries.size() + 2, entries); }

ChildMac::ChildMac() : m_dir(TestSupport::makeTempDir(QStringLiteral("childmac")))
{
    QDir().mkpath(supportFolder());
    QDir().mkpath(root() + QStringLiteral("/Applications"));
    setMachine(true);
}

void ChildMac::writeConfigFile(const QJsonObject &entries) const
{
    // A failed ASSERT leaves only this method; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(TestSupport::writeFile(supportFolder() + QStringLiteral("/config.json.encr"), configFileWithMapping(entries)));
}

void ChildMac::writeSettings(const QString &domain, const QVariantMap &settings) const
{
    const QString file = home() + QStringLiteral("/Library/Preferences/") + domain + QStringLiteral(".plist");
    QDir().mkpath(QFileInfo(file).absolutePath());
    // Merging with what is on disk lets calls add up: {A:1, B:2} followed by {B:3} leaves {A:1,
    // B:3}. If no map can be read, toMap() gives an empty one and the new settings stand alone.
    QVariantMap all = Platform::plistFromFile(file).toMap();
    all.insert(settings);
    ASSERT_TRUE(Platform::plistToFile(all, file, Platform::PlistFormat::Binary));
}

void ChildMac::pointServicesAt(const QString &domain, const QString &base) const
{
    QVariantMap settings;
    // The slash is added here, so base comes without one, as ServedApps::base() is used elsewhere
    // with a leading slash after it.
    for (const QString &key : SourcesTest::ServicesScope::keys()) settings.insert(key, base + QLatin1Char('/'));
    writeSettings(domain, settings);
}

void ChildMac::setMachine(bool online, bool identifiable) const
{
    const QString host = m_dir + QStringLiteral("/host");
    // Starting from nothing makes each call replace the last machine; otherwise the device, type
    // and address files of an identifiable one would outlive a call with identifiable false.
    QDir(host).removeRecursively();
    QDir().mkpath(host + QStringLiteral("/proc/net"));
    QDir().mkpath(host + QStringLiteral("/sys/class/net/en0"));
    TestSupport::writeFile(host + QStringLiteral("/sys/class/net/en0/operstate"), "up\n");
    if (identifiable) {
        QDir().mkpath(host + QStringLiteral("/sys/class/net/en0/device"));
        TestSupport::writeFile(host + QStringLiteral("/sys/class/net/en0/type"), "1\n");
        TestSupport::writeFile(host + QStringLiteral("/sys/class/net/en0/address"), "02:11:22:33:44:55\n");
    }
    QByteArray route = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
    // Being online rests on this default route alone (destination and mask zero): the interface
    // reads "up" either way, and offline the table keeps just its header.
    if (online) route += "en0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    TestSupport::writeFile(host + QStringLiteral("/proc/net/route"), route);
}

QStringList ChildMac::environment(const QStringList &more) const
{
    // The host path must match the folder setMachine() fills. The list holds only these variables
    // and then the caller's, nothing from this process's own environment.
    return QStringList{QStringLiteral("HOME=") + home(), QStringLiteral("VELKORA_ROOT=") + root(),
                       QStringLiteral("VELKORA_HOST_ROOT=") + m_dir + QStringLiteral("/host"),
                       QStringLiteral("XDG_DATA_HOME=") + m_dir + QStringLiteral("/xdg-data"),
                       QStringLiteral("XDG_CONFIG_HOME=") + m_dir + QStringLiteral("/xdg-config")}
           + more;
}

} // namespace InstallerTests
