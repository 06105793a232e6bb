// What the installer programs' tests share: the product server's double serving
// appcasts, casks and downloads (ZIP archives, disk images, packages of bundles),
// the signed configuration file, and a home folder, Mac root and machine
// description of their own for the programs run as child processes.
#pragma once

#include "tests/Sources/SourcesTestSupport.h"
#include "tests/support/ProductServer.h"
#include "tests/support/TestSupport.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace InstallerTests {

const QString kInstallTool = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/velkora_install");
const QString kInstallHelper =
    QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/VelkoraInstallHelper.app/Contents/MacOS/VelkoraInstallHelper");

// The stand-in tools of the build for the installation's settings of this process.
void useBuiltTools();

// The product server's double with the downloads it serves.
class ServedApps {
public:
    ServedApps();
    QString base() const { return product.baseURLText(); }

    // A bundle Name.app with the identifier and version, in a ZIP archive at
    // "downloads/<file>"; answers the download address.
    QString serveZip(const QString &name, const QString &bid, const QString &version, const QString &file);
    // The same bundle in a disk image.
    QString serveDiskImage(const QString &name, const QString &bid, const QString &version, const QString &file);
    // A package installing Name.app into the install location.
    QString servePackage(const QString &name, const QString &version, const QString &file,
                         const QString &installLocation = QStringLiteral("/Applications"));
    // Everything below the folder in a ZIP archive at "downloads/<file>".
    QString serveFolderAsZip(const QString &folder, const QString &file);
    // Bytes of one's own at "downloads/<file>".
    QString serveBytes(const QString &file, const QByteArray &bytes);
    // An appcast at "feeds/<name>.xml" whose one release downloads the address; answers the feed's address.
    QString serveAppcast(const QString &name, const QString &downloadURL, const QString &version = QStringLiteral("2.0"));
    // A cask "files/casks_manual/<name>.rb" with the stanzas.
    void serveCask(const QString &name, const QJsonObject &stanzas);

    // A bundle at the path (folders made as needed).
    static bool makeBundle(const QString &path, const QString &bid, const QString &version);

    SourcesTest::FixtureFolder fixtures;
    TestSupport::ProductServer product{fixtures.path};
    QString staging;
};

// The signed configuration file of the mapping (padded with other entries).
QByteArray configFileWithMapping(const QJsonObject &entries);

// A home folder, Mac root and machine of their own for a child process.
class ChildMac {
public:
    ChildMac();
    QString home() const { return m_dir + QStringLiteral("/home"); }
    QString root() const { return m_dir + QStringLiteral("/root"); }
    QString dir() const { return m_dir; }
    QString supportFolder() const { return home() + QStringLiteral("/Library/Application Support/Velkora"); }

    void writeConfigFile(const QJsonObject &entries) const;
    // Settings of a domain in the child's home ("velkora_install", "com.ombrisk.Velkora", ...).
    void writeSettings(const QString &domain, const QVariantMap &settings) const;
    // The service addresses of the program's domain name the server.
    void pointServicesAt(const QString &domain, const QString &base) const;
    // The machine: online or not; with or without facts that name it.
    void setMachine(bool online, bool identifiable = true) const;
    QStringList environment(const QStringList &more = {}) const;

private:
    QString m_dir;
};

} // namespace InstallerTests
