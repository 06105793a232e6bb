#include "tests/support/SelfUpdateFixtures.h"

#include "Platform/PropertyList.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace SelfUpdateFixtures {

struct Ed25519Key::Key {
    EVP_PKEY *pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

Ed25519Key::Ed25519Key() : m_key(std::make_unique<Key>())
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &m_key->pkey);
    EVP_PKEY_CTX_free(ctx);
}

Ed25519Key Ed25519Key::development()
{
    Ed25519Key key;
    const QByteArray pem =
        TestSupport::readFile(QStringLiteral(VELKORA_SOURCE_DIR "/tests/fixtures/selfupdate/dev-update-signing-key.pem"));
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY *loaded = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (loaded) {
        EVP_PKEY_free(key.m_key->pkey);
        key.m_key->pkey = loaded;
    }
    return key;
}

Ed25519Key::~Ed25519Key() = default;
Ed25519Key::Ed25519Key(Ed25519Key &&other) noexcept = default;

QString Ed25519Key::publicKey() const
{
    QByteArray raw(32, '\0');
    size_t length = 32;
    EVP_PKEY_get_raw_public_key(m_key->pkey, reinterpret_cast<unsigned char *>(raw.data()), &length);
    return QString::fromLatin1(raw.toBase64());
}

QString Ed25519Key::sign(const QByteArray &data) const
{
    QByteArray signature(64, '\0');
    size_t length = 64;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key->pkey);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &length,
                   reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()));
    EVP_MD_CTX_free(ctx);
    return QString::fromLatin1(signature.toBase64());
}

namespace {

QString escaped(const QString &text) { return text.toHtmlEscaped(); }

bool isELF(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("\x7f" "ELF", 4);
}

} // namespace

QByteArray appcast(const QList<Release> &releases)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                 "<rss version=\"2.0\" xmlns:vk=\"http://example.com/velkora-appcast\">\n"
                                 "  <channel>\n    <title>Velkora</title>\n");
    for (const Release &r : releases) {
        xml += QStringLiteral("    <item>\n      <title>Version %1</title>\n").arg(escaped(r.version));
        if (!r.notes.isEmpty()) xml += QStringLiteral("      <description><![CDATA[%1]]></description>\n").arg(r.notes);
        if (!r.notesLink.isEmpty())
            xml += QStringLiteral("      <vk:releaseNotesLink>%1</vk:releaseNotesLink>\n").arg(escaped(r.notesLink));
        if (!r.minimumSystemVersion.isEmpty())
            xml += QStringLiteral("      <vk:minimumSystemVersion>%1</vk:minimumSystemVersion>\n").arg(escaped(r.minimumSystemVersion));
        xml += QStringLiteral("      <enclosure url=\"%1\" length=\"%2\" type=\"application/octet-stream\"")
                   .arg(escaped(r.url))
                   .arg(r.length);
        if (!r.build.isEmpty()) xml += QStringLiteral(" vk:version=\"%1\"").arg(escaped(r.build));
        if (!r.version.isEmpty()) xml += QStringLiteral(" vk:shortVersionString=\"%1\"").arg(escaped(r.version));
        if (!r.edSignature.isEmpty()) xml += QStringLiteral(" vk:edSignature=\"%1\"").arg(escaped(r.edSignature));
        if (!r.dsaSignature.isEmpty()) xml += QStringLiteral(" vk:dsaSignature=\"%1\"").arg(escaped(r.dsaSignature));
        xml += QStringLiteral("/>\n    </item>\n");
    }
    xml += QStringLiteral("  </channel>\n</rss>\n");
    return xml.toUtf8();
}

bool copyBundleStripped(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to)) return false;
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        if (info.isSymLink()) {
            if (!QFile::link(info.symLinkTarget(), target)) return false;
        } else if (info.isDir()) {
            if (!QDir().mkpath(target)) return false;
        } else {
            QDir().mkpath(QFileInfo(target).absolutePath());
            bool copied = false;
            if (isELF(source)) {
                QProcess strip;
                strip.start(QStringLiteral("objcopy"), {QStringLiteral("--strip-debug"), source, target});
                copied = strip.waitForFinished(60000) && strip.exitStatus() == QProcess::NormalExit && strip.exitCode() == 0;
                if (!copied) QFile::remove(target);
            }
            if (!copied && !QFile::copy(source, target)) return false;
            QFile::setPermissions(target, info.permissions());
        }
    }
    return true;
}

bool linkBundle(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (TestSupport::runProgram(QStringLiteral("cp"), {QStringLiteral("-al"), from, to}).exitCode == 0) return true;
    QDir(to).removeRecursively();
    return TestSupport::runProgram(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}).exitCode == 0;
}

bool setInfoValues(const QString &bundle, const QVariantMap &values)
{
    const QString path = bundle + QStringLiteral("/Contents/Info.plist");
    QVariantMap info = Platform::plistFromFile(path).toMap();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) info.insert(it.key(), it.value());
    // A new file: never written through a link into the original.
    QFile::remove(path);
    return Platform::plistToFile(info, path, Platform::PlistFormat::XML);
}

QByteArray zipOfBundle(const QString &bundle)
{
    const QString name = QFileInfo(bundle).fileName();
    QList<ArchiveFixtures::Entry> entries = {ArchiveFixtures::Entry::folder(name)};
    entries += ArchiveFixtures::entriesOfFolder(bundle, name + QLatin1Char('/'));
    const QString path = TestSupport::makeTempDir(QStringLiteral("zip")) + QLatin1Char('/') + name + QStringLiteral(".zip");
    if (!ArchiveFixtures::writeArchive(path, ArchiveFixtures::Format::Zip, entries)) return {};
    const QByteArray zip = TestSupport::readFile(path);
    QDir(QFileInfo(path).absolutePath()).removeRecursively();
    return zip;
}

bool writeProgram(const QString &path, const Versions &versions, const QString &publicKey, const QByteArray &executable,
                  const QString &identifier)
{
    BundleFixtures::BundleSpec spec;
    spec.path = path;
    spec.info = {{QStringLiteral("CFBundleIdentifier"), identifier},
                 {QStringLiteral("CFBundleExecutable"), QStringLiteral("Velkora")},
                 {QStringLiteral("CFBundleShortVersionString"), versions.version},
                 {QStringLiteral("CFBundleVersion"), versions.build}};
    if (!publicKey.isEmpty()) spec.info.insert(QStringLiteral("SUPublicEDKey"), publicKey);
    spec.executable = executable;
    return BundleFixtures::writeBundle(spec);
}

bool publishNewerBundle(const QString &bundle, const QString &folder, const Versions &versions, const Ed25519Key &key,
                        Published *published, const QString &notes)
{
    const QString name = QFileInfo(bundle).completeBaseName();
    const QString work = TestSupport::makeTempDir(QStringLiteral("newer")) + QLatin1Char('/') + QFileInfo(bundle).fileName();
    const bool made = copyBundleStripped(bundle, work)
                      && setInfoValues(work, {{QStringLiteral("CFBundleShortVersionString"), versions.version},
                                              {QStringLiteral("CFBundleVersion"), versions.build}});
    const QByteArray zip = made ? zipOfBundle(work) : QByteArray();
    QDir(QFileInfo(work).absolutePath()).removeRecursively();
    if (zip.isEmpty() || !QDir().mkpath(folder)) return false;

    Published result;
    result.zip = zip;
    result.zipPath = folder + QStringLiteral("/%1-%2.zip").arg(name, versions.version);
    result.appcastPath = folder + QStringLiteral("/appcast.xml");
    result.release.version = versions.version;
    result.release.build = versions.build;
    result.release.url = QFileInfo(result.zipPath).fileName();
    result.release.length = zip.size();
    result.release.edSignature = key.sign(zip);
    result.release.notes = notes;
    if (!TestSupport::writeFile(result.zipPath, zip) || !TestSupport::writeFile(result.appcastPath, appcast({result.release})))
        return false;
    *published = result;
    return true;
}

} // namespace SelfUpdateFixtures
