// Fixtures of the program's own updates: Ed25519 keys (a fresh pair, or the
// development key of tests/fixtures/selfupdate), appcasts of releases, and a
// newer build of a bundle published as a signed ZIP beside its appcast, as the
// self-update tests and the demo serve it.
//
//   const auto key = SelfUpdateFixtures::Ed25519Key::development();
//   SelfUpdateFixtures::Published published;
//   SelfUpdateFixtures::publishNewerBundle(bundle, serverFolder + "/velkora", {"2.0", "200"}, key, &published);
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace SelfUpdateFixtures {

// An Ed25519 key pair; the public key and signatures as Base64.
class Ed25519Key {
public:
    Ed25519Key();   // a fresh pair
    // The development key (tests/fixtures/selfupdate/dev-update-signing-key.pem),
    // whose public half a development build carries in its Info.plist.
    static Ed25519Key development();
    ~Ed25519Key();
    Ed25519Key(Ed25519Key &&other) noexcept;
    Ed25519Key(const Ed25519Key &) = delete;
    Ed25519Key &operator=(const Ed25519Key &) = delete;

    QString publicKey() const;
    QString sign(const QByteArray &data) const;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};

// One release of an appcast; empty fields are left out.
struct Release {
    QString version;               // "shortVersionString"
    QString build;                 // "version"
    QString url;                   // the enclosure's address (relative ones are read against the feed)
    qint64 length = 0;
    QString edSignature;
    QString dsaSignature;
    QString notes;                 // "description", as HTML
    QString notesLink;             // "releaseNotesLink"
    QString minimumSystemVersion;
};
QByteArray appcast(const QList<Release> &releases);

// Copies the bundle; executables (ELF files) lose their debug information, so
// that a copy of the built program stays small.
bool copyBundleStripped(const QString &from, const QString &to);
// Copies the bundle as hard links where the volume allows, else as files.
bool linkBundle(const QString &from, const QString &to);
// Sets keys of the bundle's Info.plist (written as a new file: a linked copy's
// original stays as it was).
bool setInfoValues(const QString &bundle, const QVariantMap &values);
// The bundle as a ZIP archive whose top folder is the bundle.
QByteArray zipOfBundle(const QString &bundle);

struct Versions {
    QString version;   // CFBundleShortVersionString
    QString build;     // CFBundleVersion
};
// A build of the program: its Info.plist names the identifier, the executable
// "Velkora", the versions and, when one is given, the public key its updates are
// signed with ("SUPublicEDKey"); its executable holds the bytes given.
bool writeProgram(const QString &path, const Versions &versions, const QString &publicKey, const QByteArray &executable,
                  const QString &identifier = QStringLiteral("com.ombrisk.Velkora"));

struct Published {
    QString zipPath;       // <folder>/<name>-<version>.zip
    QString appcastPath;   // <folder>/appcast.xml
    Release release;       // as the appcast lists it (url: the ZIP's name)
    QByteArray zip;
};
// A newer build of the bundle: copied (stripped), given the versions, zipped
// into the folder, signed with the key, listed in the folder's appcast.xml
// with the notes. False when anything could not be made.
bool publishNewerBundle(const QString &bundle, const QString &folder, const Versions &versions, const Ed25519Key &key,
                        Published *published, const QString &notes = QStringLiteral("<h3>What is new</h3><ul><li>Faster scans</li></ul>"));

} // namespace SelfUpdateFixtures
