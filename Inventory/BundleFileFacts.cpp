/*
 * Judges items on disk by path, asking the file system afresh on each call. lstatPath looks at the
 * item itself, not at what a link points to, and the folder, application, package and link tests
 * rest on it, so they answer false for a missing item. hasSymbolicLinkInPath walks down the path
 * and applies the link test to one component after another.
 */
#include "Inventory/BundleFileFacts.h"

#include "Platform/Paths.h"

#include <QFile>
#include <QSet>
#include <QStringList>

#include <sys/stat.h>

namespace BundleFileFacts {

namespace {

bool lstatPath(const QString &path, struct stat *st)
{
    // On failure st stays unfilled, so callers read st_mode only behind the && that tests this
    // answer.
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

QString lowerExtension(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The dot must stand behind the first character of the name: "/a/b.app" has slash 2 and dot 4
    // and gives "app", while "/a/.app" has dot 3, not above 2 + 1, and gives nothing.
    if (dot <= slash + 1) return {};
    return path.mid(dot + 1).toLower();
}

const QSet<QString> &packageExtensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("app"), QStringLiteral("bundle"), QStringLiteral("framework"), QStringLiteral("plugin"),
        QStringLiteral("prefpane"), QStringLiteral("kext"), QStringLiteral("saver"), QStringLiteral("qlgenerator"),
        QStringLiteral("mdimporter"), QStringLiteral("colorpicker"), QStringLiteral("service"),
        QStringLiteral("workflow"), QStringLiteral("webplugin"), QStringLiteral("component"), QStringLiteral("appex"),
        QStringLiteral("vst"), QStringLiteral("vst3"), QStringLiteral("clap"), QStringLiteral("aaxplugin"),
        QStringLiteral("driver"), QStringLiteral("fs"), QStringLiteral("mailbundle"), QStringLiteral("jdk"),
        QStringLiteral("fxplug"), QStringLiteral("scptd"), QStringLiteral("dictionary"), QStringLiteral("xpc"),
        QStringLiteral("apertureedit"), QStringLiteral("apertureexport"), QStringLiteral("indesignplugin"),
        QStringLiteral("aip"), QStringLiteral("pkg"), QStringLiteral("mpkg"), QStringLiteral("photoslibrary"),
        QStringLiteral("rtfd"), QStringLiteral("xcodeproj"), QStringLiteral("playground"), QStringLiteral("wdgt"),
    };
    return extensions;
}

} // namespace

bool isRealDirectory(const QString &path)
{
    struct stat st;
    return lstatPath(path, &st) && S_ISDIR(st.st_mode);
}

bool isApplication(const QString &path)
{
    return lowerExtension(path) == QLatin1String("app") && isRealDirectory(path);
}

bool isPackage(const QString &path)
{
    if (!isRealDirectory(path)) return false;
    if (packageExtensions().contains(lowerExtension(path))) return true;
    struct stat st;
    // stat follows links, so an Info.plist reached through a link also makes the folder a package.
    return ::stat(QFile::encodeName(path + QStringLiteral("/Contents/Info.plist")).constData(), &st) == 0;
}

bool isSymbolicLink(const QString &path)
{
    struct stat st;
    return lstatPath(path, &st) && S_ISLNK(st.st_mode);
}

bool isAlias(const QString &path) { return isSymbolicLink(path); }

bool hasSymbolicLinkInPath(const QString &path)
{
    if (path.isEmpty()) return false;
    QString base;
    const QString home = Platform::homeDirectory();
    const QString root = Platform::macRoot();
    // The added slash keeps "/Users/ab" from counting as inside "/Users/a". Home is tested first,
    // so a home inside the Mac root leaves the shorter part to walk.
    if (!home.isEmpty() && (path == home || path.startsWith(home + QLatin1Char('/')))) base = home;
    else if (!root.isEmpty() && (path == root || path.startsWith(root + QLatin1Char('/')))) base = root;
    // Outside both folders base is empty and the walk starts at the top; a path equal to base has
    // no parts and answers false.
    QString current = base;
    const QStringList parts = path.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        if (isSymbolicLink(current)) return true;
    }
    return false;
}

} // namespace BundleFileFacts
