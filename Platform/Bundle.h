// Application bundles.
//
// A bundle "<Name>.app/Contents/" holds Info.plist, MacOS/<executable> and
// Resources/. The main bundle is found from the running executable's path; a
// program that does not run from Contents/MacOS/ of a bundle is a plain tool whose
// "bundle" is the folder holding the executable and which has no Info.plist.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace Platform {

class Bundle {
public:
    // path: the bundle's folder (".../Name.app") or, for a plain tool, its folder.
    explicit Bundle(const QString &path);

    static Bundle *main();
    // Re-reads the main bundle (tests that swap executables call this).
    static Bundle bundleForExecutable(const QString &executablePath);

    QString bundlePath() const { return m_path; }
    bool isAppBundle() const { return m_isApp; }
    QString contentsPath() const;
    QString executablePath() const;
    QString resourcePath() const;
    QString privateFrameworksPath() const;
    // Where the application's loadable modules lie ("Contents/PlugIns").
    QString builtInPlugInsPath() const;
    QString infoPlistPath() const;

    QVariantMap infoDictionary() const { return m_info; }
    QVariant objectForInfoDictionaryKey(const QString &key) const { return m_info.value(key); }
    QString bundleIdentifier() const;

    // Localised text for key from Resources/en.lproj/<table>.plist; the key
    // itself when no table has it.
    QString localizedString(const QString &key, const QString &table = QStringLiteral("Localizable")) const;

private:
    QString m_path;
    QString m_executable;
    bool m_isApp = false;
    QVariantMap m_info;
};

// What the icon, architecture and code-signature readers need of a bundle's
// Info.plist: a few values as the file holds them (invalid when absent). Every
// scan asks for every bundle, each reader apart; the values are kept per file
// and read again when the file is another one or was written since.
struct InfoPlistFacts {
    bool readable = false;   // a dictionary with at least one entry
    QVariant executable;     // CFBundleExecutable
    QVariant iconFile;       // CFBundleIconFile
    QVariant identifier;     // CFBundleIdentifier
    QVariant name;           // CFBundleName

    // A dictionary of the values present, under their keys.
    QVariantMap dictionary() const;
};
InfoPlistFacts infoPlistFacts(const QString &infoPlistPath);

} // namespace Platform
