// Unpacking the download (and archives inside it) and the search for the
// application bundle or the installer among what it held.
#include "AdditionalEmbeddedTools/AppInstallAttempt.h"

#include "DataModel/VersionComparators.h"
#include "Installation/InstallErrorCodes.h"
#include "Installation/Unarchiving/QZSUUnarchiver.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/PropertyList.h"

#include <QDir>
#include <QFileInfo>

using namespace marlo;

namespace {

// Bundles of other kinds of software, searched for a type-prefixed identifier.
const QStringList &otherSoftwareExtensions()
{
    // Entries are lower case and without the dot because searchCandidates lower-cases a suffix
    // before looking it up. "app" is not in the list, since the search accepts it for every
    // request, with or without a type prefix.
    static const QStringList list = {"colorpicker", "component", "dictionary", "kext",     "mdimporter", "plugin",
                                     "prefpane",    "qlgenerator", "saver",    "service",  "vst",        "vst3",
                                     "workflow",    "driver",      "fs",       "mailbundle", "webplugin", "jdk",
                                     "bundle",      "appex",       "fxplug",   "clap"};
    return list;
}

// The identifier of a candidate bundle as the search compares it: its own, or
// the one the configuration's fix-up gives it when its entry asks for that.
QString candidateIdentifier(const QString &path, const ConfigFile &configFile)
{
    // A plist that holds no dictionary, or no such key, ends as an empty string here, which then
    // fails the comparison in searchCandidates.
    const QVariant info = Platform::plistFromFile(path + QStringLiteral("/Contents/Info.plist"));
    const QString identifier = info.toMap().value(QStringLiteral("CFBundleIdentifier")).toString();
    // The entry is looked up by the identifier found in the bundle, not by the requested one,
    // because the fix-up belongs to what the bundle calls itself.
    if (!configFile.entryForBundleIdentifier(identifier).shouldFixupBundleIdentifier().isValid()) return identifier;
    // The prefix stays off here because searchCandidates strips it from the requested identifier
    // and compares the bare forms.
    return InfoPlistHelper::dictionaryWithInfoPlistOfApp(
               path, {.fixupBundleIdentifier = true, .fixupVersionNumbers = false, .blockUnwantedApps = false, .applyTypePrefix = false})
        .value(QStringLiteral("CFBundleIdentifier"))
        .toString();
}

} // namespace

// ---- Names

bool AppInstallHelper::isRemoverName(const QString &name)
{
    // The words count anywhere in the name and in any case, so both "Uninstall Foo.app" and
    // "FooRemover.pkg" are removers.
    const QString lower = name.toLower();
    return lower.contains(QLatin1String("remove")) || lower.contains(QLatin1String("uninstall"));
}

// Name tests use the last path component only, but the content tests look on disk, so the caller
// has to pass a full path, as searchCandidates does.
bool AppInstallHelper::isInstallerEntry(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    // This has to come before the name endings: "Uninstaller.app" also ends with "installer.app"
    // and would otherwise be taken for an installer.
    if (isRemoverName(name)) return false;
    const QString lower = name.toLower();
    if (lower.endsWith(QLatin1String(".pkg")) || lower.endsWith(QLatin1String(".mpkg"))) return true;
    // Recognises installers by what they contain, whatever they are called, so it stands ahead of
    // the test that turns away names without ".app".
    if (QFileInfo::exists(path + QStringLiteral("/Contents/Resources/installer.dat"))
        || QFileInfo::exists(path + QStringLiteral("/Contents/MacOS/installbuilder.sh")))
        return true;
    if (!lower.endsWith(QLatin1String(".app"))) return false;
    // Examples for the four patterns: "Foo Installer.app", "FooSetup.app", "Install Foo.app" and
    // "Foo Installer 2.app". The spaces in the last two patterns keep a name like
    // "Installations.app" out.
    return lower.endsWith(QLatin1String("installer.app")) || lower.endsWith(QLatin1String("setup.app"))
           || lower.startsWith(QLatin1String("install ")) || lower.contains(QLatin1String(" installer "));
}

QStringList AppInstallHelper::nestedArchives(const QStringList &relativeListing, const QString &downloadName)
{
    QStringList nested;
    for (const QString &item : relativeListing) {
        const QString extension = QFileInfo(item).suffix();
        if (extension != QLatin1String("zip") && extension != QLatin1String("dmg")) continue;
        // The listing is relative to the download folder, which also holds the download itself;
        // without the first test it would be unpacked a second time. On depth, "a/b/c.zip" has two
        // slashes and is taken, while "a/b/c/d.zip" has three and is left alone.
        if (item == downloadName || item.contains(QLatin1String(".app")) || item.count(QLatin1Char('/')) >= 3) continue;
        nested << item;
    }
    return nested;
}

namespace AppInstallSteps {

// ---- Unpacking

std::optional<Platform::Error> unpack(InstallAttempt &a)
{
    postMessage(QStringLiteral("Extracting app update…"));
    // A package is not unpacked: the download itself becomes the installer candidate.
    // searchCandidates still runs afterwards, but with the candidate already set it does not
    // choose another installer.
    if (a.downloadedFilePath.endsWith(QLatin1String(".pkg"))) {
        a.installerCandidate = a.downloadedFilePath;
        return std::nullopt;
    }
    const auto unarchiver = QZSUUnarchiver::unarchiverForPath(a.downloadedFilePath, QString(), QString());
    std::optional<Platform::Error> failure;
    // A file no unarchiver accepts is turned into an ordinary failure, so it shares the clean-up
    // and the error details below.
    if (!unarchiver) failure = Platform::Error::withDescription(QZSUErrorDomain, QZSUUnarchivingError,
                                                               QStringLiteral("no unarchiver for this kind of file"));
    else failure = unarchiver->unarchive();
    if (!failure) return std::nullopt;

    // Description and size are taken before the folder is removed, because the measured file lies
    // in that folder.
    const QString errorDescription = failure->description();
    const qint64 currentSize = qint64(fileSize(a.downloadedFilePath));
    removeTemporaryFolder(a);
    xq_log_level(3, "Error: extraction of downloaded package failed %@ %@ %llu", a.bundleIdentifier, errorDescription,
                 quint64(currentSize));
    if (errorDescription.contains(QLatin1String("posix_spawn"))) {
        // The alert is queued for the main thread because this step runs on a background thread.
        // The lambda captures nothing and can therefore run after the attempt has ended.
        dispatch_after_main([] {
            alert_apptitled(localized(QStringLiteral("A basic system capability failed (posix_spawn). Please reboot your system before trying to update any other app")),
                            localized(QStringLiteral("OK")), QString(), QString());
        }, 1.0f);
    }
    // verifyChecksum compares only checksums of 64 characters, so with any other length the
    // details say "skipped". If the setting switched the check off, the value stays empty although
    // the cask had a checksum.
    const QString computedSHA256 = a.caskSHA256.length() == 64 ? a.computedSHA256 : QStringLiteral("skipped");
    const bool writeSucc = true;
    // The names in the string pair with the values by position, so both lists have to change
    // together.
    return installError(kErrorInstallExtractionFailed,
                        _makeDictionaryOfVariables("_downloadedFileSize, caskName, bundleIdentifier, downloadURL, errorDescription, "
                                                   "tmpFilePathSizeString, @(writeSucc), computedSHA256, caskSHA256, downloadedFileData",
                                                   a.downloadedFileSize, a.caskName, a.bundleIdentifier, a.downloadURL,
                                                   errorDescription, QString::number(currentSize), writeSucc, computedSHA256,
                                                   a.caskSHA256, a.downloadedFilePath));
}

// ---- The search

std::optional<Platform::Error> searchCandidates(InstallAttempt &a)
{
    postMessage(QStringLiteral("Analyzing extracted update…"));
    // Taken from the current path, so a file renamed by guessMissingExtension is still recognised
    // as the download.
    const QString downloadName = QFileInfo(a.downloadedFilePath).fileName();
    QStringList listing = directoryContentsRecursive(a.tmpDir);
    const QStringList nested = AppInstallHelper::nestedArchives(listing, downloadName);
    // Only archives of the first listing are unpacked. An archive that appears out of one of these
    // is not opened in turn.
    for (const QString &item : nested) {
        xq_log_level(3, "Info: there seems to be DOUBLE-COMPRESSION, trying to unarchive %@ %@", a.bundleIdentifier, item);
        const auto unarchiver = QZSUUnarchiver::unarchiverForPath(QDir(a.tmpDir).filePath(item), QString(), QString());
        // A missing unarchiver counts as an error too. Either way it is only logged, since the
        // application may lie elsewhere in the download.
        const auto error = unarchiver ? unarchiver->unarchive() : std::optional<Platform::Error>(Platform::Error());
        if (error) xq_log_level(3, "Error: the archive inside the download could not be extracted %@ %@", a.bundleIdentifier, item);
    }
    // The first listing was made before the nested archives were opened and lacks their contents.
    if (!nested.isEmpty()) listing = directoryContentsRecursive(a.tmpDir);

    const bool typePrefixed = !AppInstallHelper::typePrefix(a.bundleIdentifier).isNull();
    QStringList examinedBundles;
    // The first bundle that passes all tests wins, so the listing order decides between
    // duplicates. Skipping the inside of a bundle works only when the bundle is listed before its
    // contents.
    for (const QString &relative : std::as_const(listing)) {
        const QString item = QDir(a.tmpDir).filePath(relative);
        // What lies inside a bundle already looked at is that bundle's business.
        if (std::any_of(examinedBundles.begin(), examinedBundles.end(),
                        [&](const QString &bundle) { return relative.startsWith(bundle + QLatin1Char('/')); }))
            continue;
        const QString extension = QFileInfo(relative).suffix().toLower();
        const bool isBundle = extension == QLatin1String("app") || (typePrefixed && otherSoftwareExtensions().contains(extension));
        // Only the first installer is kept, and the search goes on, because installApp prefers a
        // matching application unless the entry asks for the installer. Later installer-like
        // bundles are then examined as applications.
        if (a.installerCandidate.isEmpty() && AppInstallHelper::isInstallerEntry(item)) {
            a.installerCandidate = item;
            if (isBundle) examinedBundles << relative;
            continue;
        }
        if (!isBundle) continue;
        // Noted before the tests below, so helpers inside a rejected bundle are not considered
        // either.
        examinedBundles << relative;
        // An uninstaller is never what gets installed.
        if (AppInstallHelper::isRemoverName(QFileInfo(relative).fileName())) continue;
        // Software of another type is requested with its type prefix in front.
        const QString identifier = candidateIdentifier(item, *a.configFile);
        // With the prefix "|pp|", four characters long, "|pp|com.example.tool" is compared as
        // "com.example.tool".
        const QString wanted = typePrefixed ? a.bundleIdentifier.mid(AppInstallHelper::typePrefix(a.bundleIdentifier).size()) : a.bundleIdentifier;
        if (identifier != wanted) {
            xq_log_level(5, "Warning: dropping extracted update app because of wrong bundle identifier %@ %@, maybe we need an override",
                         a.bundleIdentifier, identifier);
            // Collected for installApp, which puts these messages into its error when neither an
            // application nor an installer turns up.
            a.droppedCandidatedsMessages << makeString("bid: %@=>%@", a.bundleIdentifier, identifier);
            continue;
        }
        const InfoDictionary plist = InfoPlistHelper::dictionaryWithInfoPlistOfApp(
            item, {.fixupBundleIdentifier = false, .fixupVersionNumbers = false, .blockUnwantedApps = false, .applyTypePrefix = false});
        // The identifier already matched, so this is the requested software in a form too new for
        // the system. The whole attempt ends here instead of trying further bundles.
        if (QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(InfoPlistHelper::getRealMinimumOSForApp(item, plist))) {
            xq_log_level(3, "Warning: dropping extracted update because of system requirements %@", plist);
            removeTemporaryFolder(a);
            return installError(kErrorInstallRequiresNewerOS,
                                _makeDictionaryOfVariables("caskName, bundleIdentifier, downloadURL, newPlist", a.caskName,
                                                           a.bundleIdentifier, a.downloadURL, plist));
        }
        a.appCandidate = item;
        break;
    }
    // Finding nothing is no error at this point; installApp decides from the two candidate fields.
    return std::nullopt;
}

} // namespace AppInstallSteps
