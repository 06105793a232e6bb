// Unpacking the download, explaining unpacking failures, the search for the new
// bundle among the extracted files, the choice of one candidate and its
// code-signature checks.
#include "Installation/AppUpdateHelper.h"
#include "Installation/Unarchiving/QZSUUnarchiver.h"

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "DataModel/VersionComparators.h"
#include "Inventory/CodeSignature.h"
#include "Inventory/IgnoreHelper.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/TaskHelpers.h"
#include "Marlolib/Marlolib/UserInteraction.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace marlo;

namespace {

// Takes one update attempt from the downloaded file to a single bundle that has passed the
// signature checks switched on in the settings. The steps share the UpdateAttempt and build on
// each other: unpacking comes first, the search fills the candidates and the new Info.plist, the
// choice turns a sole candidate into the extracted path, and the signature checks read that path
// and plist. An empty result means the step raised no objection, an error ends the attempt.
// Installer packages take a side way: they are remembered as installer candidate. Many failures
// are also sent as error events, apart from the error that is returned.
constexpr qint64 kSuspiciousDownloadSize = 1048576;

// Lower case throughout, because the search lowers a suffix before looking it up. The package
// types are listed so that they reach the installer test; the later comparison with the installed
// extension normally drops them as candidates.
const QStringList &candidateExtensions()
{
    static const QStringList list = {
        "app",    "colorpicker", "component", "dictionary", "kext",          "mdimporter",     "plugin", "prefpane",
        "qlgenerator", "saver",  "service",   "vst",        "vst3",          "workflow",       "aaxplugin", "driver",
        "fs",     "mailbundle",  "webplugin", "jdk",        "scptd",         "bundle",         "apertureedit",
        "apertureexport", "appex", "fxplug",  "aip",        "indesignplugin", "clap",          "pkg",    "mpkg"};
    return list;
}

} // namespace

// Matched as case-sensitive parts of a signature report. In checkSignatures a match only keeps the
// error event from being sent; the update is refused all the same.
const QStringList &AppUpdateHelper::benignSignatureReportPhrases()
{
    static const QStringList list = {"is obsolete",
                                     "is ambiguous",
                                     "sealed resource is missing or invalid",
                                     "not signed at all",
                                     "no resources but signature indicate",
                                     "invalid Info.plist",
                                     "PrusaSlicer.app: does not satisfy its designated Requirement"};
    return list;
}

namespace {

bool containsAnyOf(const QString &text, const QStringList &phrases)
{
    for (const QString &p : phrases)
        if (text.contains(p)) return true;
    return false;
}

// Reads the plist of an extracted bundle without version fixes or type prefix, so its identifier
// can be compared with the expected one once that has lost its own prefix.
InfoDictionary plainInfoPlist(const QString &path, bool fixupBundleIdentifier = false)
{
    return InfoPlistHelper::dictionaryWithInfoPlistOfApp(
        path, {.fixupBundleIdentifier = fixupBundleIdentifier, .fixupVersionNumbers = false, .blockUnwantedApps = false,
               .applyTypePrefix = false});
}

// Differs from plainInfoPlist in applying the type prefix; it is meant for the installed bundle,
// while extracted ones are read without the prefix.
InfoDictionary installedInfoPlist(const QString &path)
{
    return InfoPlistHelper::dictionaryWithInfoPlistOfApp(
        path, {.fixupBundleIdentifier = false, .fixupVersionNumbers = false, .blockUnwantedApps = false,
               .applyTypePrefix = true});
}

// Callers treat an empty result as a missing value, so a key that is absent and one that is set to
// nothing are handled alike.
QString text(const InfoDictionary &plist, const char *key) { return plist.value(QString::fromLatin1(key)).toString(); }

} // namespace

// ---- Unpacking

std::optional<Platform::Error> AppUpdateHelper::unpack(UpdateAttempt &a)
{
    reportStep(a, UpdateStep::Extracting);
    const QString extension = QFileInfo(a.downloadedFilePath).suffix().toLower();
    // A package needs no extraction and is itself the installer. The search only fills an empty
    // installerCandidate, so this value is not replaced later.
    if (extension == QLatin1String("pkg") || extension == QLatin1String("mpkg")) {
        a.installerCandidate = a.downloadedFilePath;
        return std::nullopt;
    }

    const auto unarchiver = QZSUUnarchiver::unarchiverForPath(a.downloadedFilePath, QString(), QString());
    std::optional<Platform::Error> failure;
    if (unarchiver) failure = unarchiver->unarchive();
    // Past this line either no unarchiver was found, which leaves the error texts empty, or the
    // unarchiver reported a failure. The rest only sorts out which error to return and whom to
    // tell.
    if (unarchiver && !failure) return std::nullopt;

    // Computed late and only for the report, if the cask names a checksum of 64 characters, the
    // length of a SHA-256 in hex. Nothing in this method compares the two.
    if (a.computedSHA256.isEmpty() && a.caskSHA256.length() == 64)
        a.computedSHA256 = SHA256ChecksumForFileAtPath(a.downloadedFilePath);
    // Two texts of the same failure: the localized one is searched for system failures, the full
    // description for the phrases of the unpacking tools. A phrase must be looked for in the right
    // one.
    const QString toolText = failure ? failure->localizedDescription() : QString();
    const QString errorDescription = failure ? failure->description() : QString(QLatin1String(""));
    // Read from the disk now, so the report can show it beside the size recorded in
    // downloadedFileSize.
    const qint64 currentSize = qint64(fileSize(a.downloadedFilePath));
    const QString sizeText = QString::number(currentSize);
    // The names in the string and the values behind it run in the same order; a new entry has to
    // go to the same place in both.
    QVariantMap details = _makeDictionaryOfVariables(
        "@(downloadedFileSize), caskNameOrDownloadURL, bundleIdentifier, downloadURL, errorDescription, "
        "downloadedFilePathSizeString, computedSHA256, caskSHA256, downloadedFilePath",
        a.downloadedFileSize, a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL, errorDescription, sizeText,
        a.computedSHA256, a.caskSHA256, a.downloadedFilePath);
    if (!unarchiver) XQ_CHECK_FAILED("unarchiver", a.downloadedFilePath);
    xq_log_level(3, "Error: extraction of downloaded package failed %@ %@ %llu", a.bundleIdentifier, errorDescription,
                 quint64(currentSize));

    // Comes before the size test so that a system failure is not blamed on the download: a 500 KB
    // file on a full disk gives an extraction error, not a suspicious file size. If both phrases
    // occur, the posix_spawn message wins.
    if (toolText.contains(QLatin1String("posix_spawn")) || toolText.contains(QLatin1String("No space left on device"))) {
        const QString message =
            toolText.contains(QLatin1String("posix_spawn"))
                ? localized(QStringLiteral("A basic system capability failed (posix_spawn). Please reboot your system before trying to update any other app."))
                : localized(QStringLiteral("Your boot disk is completely full. Please make sure there is sufficient space on your boot disk before launching Velkora again."));
        // The message is shown a second later on the main thread and the program quits after it,
        // while the caller gets the error right away.
        dispatch_after_main(
            [message] { showUserMessageThen(QStringLiteral("ExtractionSystemFailure"), QString(), message, [] { QCoreApplication::quit(); }); },
            1.0f);
        return makeInstallError(kErrorInstallExtractionFailed, details);
    }
    // Returned ahead of the size test, so even a small file with this text counts as a failed
    // extraction. No event is sent for it.
    if (toolText.contains(QLatin1String("err1crc"))) return makeInstallError(kErrorInstallExtractionFailed, details);

    const bool broken = errorDescription.contains(QLatin1String("ditto: Couldn't read PKZip signature"))
                        || errorDescription.contains(QLatin1String("ditto: Couldn't read pkzip signature."))
                        || errorDescription.contains(QLatin1String("DUNNONEWDMGFAILURE"));
    // Without an unarchiver the description is empty, and only the size can lead here. A file of
    // 1048575 bytes is suspicious, one of 1048576 goes on to the tests below. A broken archive
    // keeps its own kind, whatever its size.
    if (broken || a.downloadedFileSize < kSuspiciousDownloadSize) {
        const QString errorKind = broken ? QStringLiteral("BrokenDownload") : QStringLiteral("SuspiciousFileSize");
        return makeInstallError(kErrorInstallDownloadFailed,
                                _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, errorKind",
                                                           a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL, errorKind));
    }

    // The missing first letter lets the phrase match both "Too many" and "too many". The space
    // after the disk image number matters as well: without it, 1 would also match 16.
    if (errorDescription.contains(QLatin1String("oo many open files"))
        || errorDescription.contains(QLatin1String("attach failed - No child processes"))
        || errorDescription.contains(QLatin1String("cannot eject DMG disk image 1 "))
        || errorDescription.contains(QLatin1String("cannot eject DMG disk image 16 "))) {
        QString info = QStringLiteral("empty output");
        // These tests are independent and the last match wins: a text with both "many open files"
        // and disk image 16 is shown as "Resource busy".
        if (errorDescription.contains(QLatin1String("many open files"))) info = QStringLiteral("too many open files");
        if (errorDescription.contains(QLatin1String("attach failed - No child processes")))
            info = QStringLiteral("hdiutil: attach failed - No child processes");
        if (errorDescription.contains(QLatin1String("cannot eject DMG disk image 1 ")))
            info = QStringLiteral("hdiutil: detach failed - DiskArbitration timeout");
        if (errorDescription.contains(QLatin1String("cannot eject DMG disk image 16 ")))
            info = QStringLiteral("hdiutil: detach failed - Resource busy");
        // Unlike the system failures above, this one only informs the user and lets the program
        // run on.
        showNonModalAlertAfter(1.0, localized(QStringLiteral("Error")),
                               makeLocalizedString("The update could not be extracted because a basic system capability failed (hdiutil). If this happens again, please reboot your system.\n\nInfo: %@",
                                                   info),
                               localized(QStringLiteral("OK")));
        return makeInstallError(kErrorInstallExtractionFailed, details);
    }

    // The event is left out for entries whose explanation mentions virus scanners; the returned
    // error is the same either way.
    if (!a.appEntry.updateExplanation().toString().contains(QLatin1String(" Virus Scanners "))) {
        QVariantMap event = details;
        event.insert(QStringLiteral("errorKind"), QStringLiteral("UnknownErrorNumber"));
        reportErrorEvent(15, event);
    }
    return makeInstallError(kErrorInstallExtractionFailed, details);
}

// ---- The search

std::optional<Platform::Error> AppUpdateHelper::searchCandidates(UpdateAttempt &a)
{
    reportStep(a, UpdateStep::Analyzing);
    const QString tmpPrefix = a.tmpDir + QLatin1Char('/');
    const QString downloadName = QFileInfo(a.downloadedFilePath).fileName();
    // A snapshot: it has to be read again after each step below that adds or moves files, or the
    // candidate loop would work on old paths.
    QStringList listing = directoryContentsRecursiveAbsolute(a.tmpDir);

    // Archives inside the download.
    bool triedNested = false;
    // Walks the first listing only, so archives that come out of a nested archive are not unpacked
    // in turn.
    for (const QString &item : listing) {
        const QString extension = QFileInfo(item).suffix();
        if (extension != QLatin1String("zip") && extension != QLatin1String("dmg")) continue;
        // Leaves out the download itself, which may lie in the same folder, and archives that are
        // part of an application's own content.
        if (QFileInfo(item).fileName() == downloadName || item.contains(QLatin1String(".app/"))) continue;
        const QString relative = item.mid(tmpPrefix.length());
        // Counts the folders below the temporary one: "a/b/x.zip" has two slashes and is tried,
        // "a/b/c/x.zip" has three and is skipped unless the entry asks for deep decompression.
        if (relative.count(QLatin1Char('/')) > 2 && !a.appEntry.requiresDeepDecompression().isValid()) continue;
        xq_log_level(3, "Info: there seems to be DOUBLE-COMPRESSION, trying to unarchive %@ %@", a.bundleIdentifier, relative);
        // Set before the outcome is known, so files left by a nested archive that failed halfway
        // also show up in the new listing.
        triedNested = true;
        const auto nested = QZSUUnarchiver::unarchiverForPath(item, QString(), QString());
        if (!nested) XQ_CHECK_FAILED("newunarchiver", item);
        // The default-made error stands for a missing unarchiver and sends that case down the
        // reporting path, with an empty description. A failure here does not end the search, since
        // the wanted bundle may lie elsewhere in the download.
        const auto error = nested ? nested->unarchive() : std::optional<Platform::Error>(Platform::Error());
        if (error) {
            const QString newErrorDescription = nested ? error->description() : QString();
            reportErrorEvent(15, _makeDictionaryOfVariables(
                                     "caskNameOrDownloadURL, bundleIdentifier, downloadURL, newErrorDescription, "
                                     "downloadedFilePathSizeString, errorKind",
                                     a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL, newErrorDescription,
                                     QString::number(fileSize(a.downloadedFilePath)),
                                     QStringLiteral("UnsovableDoubleCompression")));
        }
    }
    if (triedNested) listing = directoryContentsRecursiveAbsolute(a.tmpDir);

    // Downloads that hold only a bundle's "Contents".
    if (a.appEntry.onlyContents().isValid()) {
        // Rebuilds the bundle around its content: with /Applications/Foo.app installed, "Contents"
        // moves to "Foo.app/Contents" in the same folder. If there is no "Contents", that is only
        // reported and the search goes on.
        const QString folder = QZSUUnarchiverDestinationFolder(a.downloadedFilePath);
        const QString contents = folder + QStringLiteral("/Contents");
        if (!QFileInfo(contents).isDir()) {
            reportErrorEvent(18, _makeDictionaryOfVariables("tmpDirContents, wrongOCTag", listing.join(QLatin1Char('\n')),
                                                            QStringLiteral("wrongOCTag?")));
        } else {
            const QString bundle = folder + QLatin1Char('/') + QFileInfo(a.app->path()).fileName();
            // The bundle folder must exist before the rename, which does not create the parent of
            // its target. If creating it fails, the rename is not tried.
            const bool succ1 = QDir().mkpath(bundle);
            const bool succ2 = succ1 && QDir().rename(contents, bundle + QStringLiteral("/Contents"));
            if (!(succ1 && succ2)) XQ_CHECK_FAILED("succ1 && succ2", bundle);
        }
        // The move has changed the paths, so the old listing no longer fits.
        listing = directoryContentsRecursiveAbsolute(a.tmpDir);
    }

    const QString installedPath = a.app->path();
    // Lowered for the installer name rules; the extension below keeps its case because it is
    // compared exactly.
    const QString installedName = QFileInfo(installedPath).fileName().toLower();
    const QString installedExtension = QFileInfo(installedPath).suffix();
    const InfoDictionary installedPlist = installedInfoPlist(installedPath);
    const auto configFile = AppInfoServices::configFile();

    for (const QString &item : listing) {
        const QFileInfo info(item);
        const QString extension = info.suffix();
        if (!candidateExtensions().contains(extension.toLower())) continue;
        bool insideAccepted = false;
        // The added slash keeps "Foo.appex" from counting as content of "Foo.app". Only accepted
        // bundles hide their content, so helpers inside a rejected bundle are still looked at. The
        // test relies on a bundle being listed before what it contains.
        for (const QString &accepted : std::as_const(a.candidates))
            if (item.startsWith(accepted + QLatin1Char('/'))) insideAccepted = true;
        if (insideAccepted) continue;

        const QString name = info.fileName().toLower();
        // Needed because "uninstaller.app" also ends with "installer.app". Such a bundle is not
        // taken for an installer but still goes through the candidate tests.
        const bool remover = name.contains(QLatin1String("remove")) || name.contains(QLatin1String("uninstall"));
        bool installerLike = false;
        if (!remover) {
            const bool isApp = extension.toLower() == QLatin1String("app");
            // Packages and bundles with one of these two files count as installers whatever their
            // name.
            installerLike = extension.toLower() == QLatin1String("pkg") || extension.toLower() == QLatin1String("mpkg")
                            || QFileInfo::exists(item + QStringLiteral("/Contents/MacOS/installbuilder.sh"))
                            || QFileInfo::exists(item + QStringLiteral("/Contents/Resources/installer.dat"));
            // Two rules give way if the installed application is named that way itself: "install
            // foo.app" is an installer when "foo.app" is installed, but not when the installed
            // name also starts with "install". The other rules have no such exception.
            const bool nameRule = name.endsWith(QLatin1String("installer.app")) || name.endsWith(QLatin1String("installation.app"))
                                  || name.endsWith(QLatin1String("setup.app"))
                                  || (name.endsWith(QLatin1String("install.app")) && !installedName.endsWith(QLatin1String("install.app")))
                                  || (name.startsWith(QLatin1String("install ")) && !installedName.startsWith(QLatin1String("install")))
                                  || name.contains(QLatin1String("click to install")) || name.contains(QLatin1String("open to install"))
                                  || (name.contains(QLatin1String(" installer ")) && isApp);
            installerLike = installerLike || nameRule;
            // Reads the plist only if the cheaper tests found nothing and the entry allows it,
            // because an identifier ending in "update" may well belong to an ordinary application.
            if (!installerLike && !nameRule && isApp && a.appEntry.allowInstallerBidCheck().isValid()) {
                const QString bid = text(plainInfoPlist(item), "CFBundleIdentifier").toLower();
                installerLike = bid.endsWith(QLatin1String("installer")) || bid.endsWith(QLatin1String("update"))
                                || bid.endsWith(QLatin1String("updater")) || bid.contains(QLatin1String(".install"));
            }
        }
        // An installer is either dropped for good, if the entry skips installers, or noted and
        // then tested on as a candidate. Only the first is noted, and none from inside an
        // application's Contents folder.
        if (installerLike) {
            if (a.appEntry.skipInstaller().isValid()) continue;
            if (a.installerCandidate.isEmpty() && !item.contains(QLatin1String(".app/Contents/"))) a.installerCandidate = item;
        }

        // With Foo.app installed, a prefpane of the same product is passed over unless the entry
        // or the record announces a change of type. No dropped message is written, so this reason
        // does not appear in the later report.
        if (extension != installedExtension && !a.appEntry.extensionChanged().isValid() && !a.app->didChangeSoftwareType())
            continue;

        InfoDictionary plist = plainInfoPlist(item);
        QString found = text(plist, "CFBundleIdentifier");
        // A missing identifier raises the check only while no installer has been noted. The item
        // is then dropped by the comparison below, as it can't equal the expected identifier.
        if (found.isEmpty() && a.installerCandidate.isEmpty())
            XQ_CHECK_FAILED("newBundleIdentifier != nil", makeString("emptybid %@ %@ %@", a.bundleIdentifier, item, plist));
        // The entry that asks for the fix is found by the raw identifier, so the plist is read
        // twice: first as it is, then with the corrected identifier. Records with a type prefix
        // keep the raw one.
        if (configFile && !found.isEmpty() && configFile->entryForBundleIdentifier(found).shouldFixupBundleIdentifier().isValid()
            && a.app->softwareTypePrefix().isEmpty()) {
            plist = plainInfoPlist(item, true);
            found = text(plist, "CFBundleIdentifier");
            if (found.isEmpty())
                XQ_CHECK_FAILED("newBundleIdentifier != nil", makeString("emptybid %@ %@ %@", a.bundleIdentifier, item, plist));
        }

        // Cuts the record's identifier down to what a plain plist holds. If "abc." were a type
        // prefix, "abc.com.foo.bar&2" would become "abc.com.foo.bar" and then "com.foo.bar".
        // Identifiers of five characters or fewer are not tested for a prefix.
        QString expected = a.bundleIdentifier.section(QLatin1Char('&'), 0, 0);
        if (expected.length() > 5 && softwareTypeForTypePrefix(expected.left(4)) != 0) expected = expected.mid(4);

        const auto installed = a.app->installedVersion();
        const auto newest = a.app->newestVersion();
        const QString installedDV = installed ? installed->distinguishableVersion() : QString();
        const QString newestDV = newest ? newest->distinguishableVersion() : QString();
        // Must match exactly, including case. The messages collected from here on are what
        // chooseCandidate reports if no candidate is left; an empty identifier adds none.
        if (found != expected) {
            xq_log_level(5, "Warning: dropping extracted update app because of wrong bundle identifier %@=>%@, maybe we need an override",
                         expected, found);
            if (!found.isEmpty()) a.droppedCandidatedsMessages << makeString("bid: %@=>%@", expected, found);
            continue;
        }
        const QString wantedExecutable = a.appEntry.updateBundleExecutable().toString();
        // This and the next two tests run only if the entry sets the value. They tell apart
        // several bundles with the same identifier in one download, and only the first mismatch is
        // recorded for an item.
        if (a.appEntry.updateBundleExecutable().isValid() && text(plist, "CFBundleExecutable") != wantedExecutable) {
            xq_log_level(5, "Warning: dropping extracted update app because of wrong executable identifier %@ %@", wantedExecutable,
                         text(plist, "CFBundleExecutable"));
            a.droppedCandidatedsMessages << makeString("eid: %@=>%@ (v%@=>%@)", wantedExecutable, text(plist, "CFBundleExecutable"),
                                                       installedDV, newestDV);
            continue;
        }
        const QString wantedName = a.appEntry.updateBundleName().toString();
        if (a.appEntry.updateBundleName().isValid() && text(plist, "CFBundleName") != wantedName) {
            xq_log_level(5, "Warning: dropping extracted update app because of wrong name identifier %@ %@ ", wantedName,
                         text(plist, "CFBundleName"));
            a.droppedCandidatedsMessages << makeString("nid: %@=>%@ (v%@=>%@)", wantedName, text(plist, "CFBundleName"),
                                                       installedDV, newestDV);
            continue;
        }
        const QString wantedSuffix = a.appEntry.updatePathSuffix().toString();
        // Compared with the end of the full path, so the suffix may name folders as well:
        // "Extra/Foo.app" picks one of two bundles called Foo.app.
        if (a.appEntry.updatePathSuffix().isValid() && !item.endsWith(wantedSuffix)) {
            xq_log_level(5, "Warning: dropping extracted update app because of wrong path suffix %@ %@", wantedSuffix, info.fileName());
            a.droppedCandidatedsMessages << makeString("psu: %@=>%@ (v%@=>%@)", wantedSuffix, info.fileName(), installedDV, newestDV);
            continue;
        }

        // An error from this check ends the whole search, not just this item, even if a later one
        // might fit. A deliberate reinstall skips it.
        if (!a.shouldReinstall) {
            if (auto error = checkIfPlist(plist, installedPlist, *a.app, item, a.weAreDoingCaskRetry, a.useSparkleURL,
                                          a.caskNameOrDownloadURL, a.downloadURL))
                return error;
        }

        const QString minimumOS = InfoPlistHelper::getRealMinimumOSForApp(item, plist);
        // Ends the attempt instead of trying the next item, so the user learns that a newer system
        // is required and not that nothing usable was found.
        if (QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(minimumOS)) {
            xq_log_level(3, "Warning: dropping extracted update because of system requirements %@", plist);
            const QVariantMap details = _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, tmpPlist",
                                                                   a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL, plist);
            reportErrorEvent(16, details);
            return makeInstallError(kErrorInstallRequiresNewerOS, details);
        }

        a.candidates << item;
        // Holds the plist of the last accepted item, with the corrected identifier where that was
        // applied. It surely belongs to the chosen bundle only because chooseCandidate insists on
        // exactly one candidate.
        a.newPlist = plist;
    }
    // Also reached with no candidate or with several; judging the number is left to
    // chooseCandidate.
    return std::nullopt;
}

// ---- The choice

std::optional<Platform::Error> AppUpdateHelper::chooseCandidate(UpdateAttempt &a)
{
    const QString tmpPrefix = a.tmpDir + QLatin1Char('/');
    // Nothing is ranked or guessed: two matching bundles fail just as none does, and the entry's
    // executable, name or path suffix has to narrow them down.
    if (a.candidates.size() == 1) {
        a.extractedAppPath = a.candidates.first();
        XQ_ASSERT_INFO(!a.newPlist.isEmpty(), a.extractedAppPath);
        return std::nullopt;
    }
    const auto installed = a.app->installedVersion();
    const auto newest = a.app->newestVersion();
    if (a.candidates.isEmpty()) {
        QString droppedCandidatedsInfo = a.droppedCandidatedsMessages.join(QLatin1Char('|'));
        // Without recorded reasons, for instance if no item had a known extension, the first 1000
        // characters of a file listing show what the download held.
        if (droppedCandidatedsInfo.isEmpty())
            droppedCandidatedsInfo = runAsTask({QStringLiteral("/bin/ls"), QStringLiteral("-laR"), a.tmpDir}).left(1000);
        xq_log_level(3, "Error: we found nothing useful in the extracted archive %@ %@ %@", a.bundleIdentifier,
                     a.caskNameOrDownloadURL, droppedCandidatedsInfo);
        reportErrorEvent(18, _makeDictionaryOfVariables(
                                 "caskNameOrDownloadURL, bundleIdentifier, downloadURL, appInfo.path, appInfo.newestVersion.svs, "
                                 "appInfo.newestVersion.bv, appInfo.installedVersion.bv, appInfo.installedVersion.svs, __length, "
                                 "droppedCandidatedsInfo, @(weAreDoingCaskRetry)",
                                 a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL, a.app->path(),
                                 newest ? newest->svs() : QString(), newest ? newest->bv() : QString(),
                                 installed ? installed->bv() : QString(), installed ? installed->svs() : QString(),
                                 a.downloadedFileSize, droppedCandidatedsInfo, a.weAreDoingCaskRetry));
    } else {
        QStringList relative;
        // Strips the temporary folder, which leaves paths that mean something in a report.
        for (const QString &c : std::as_const(a.candidates)) relative << c.mid(tmpPrefix.length());
        const QString extractedAppPathString = relative.join(QLatin1Char(' '));
        xq_log_level(3, "Error: we found too many candidate apps in the extracted archive %@ %@ %@", a.bundleIdentifier,
                     a.caskNameOrDownloadURL, extractedAppPathString);
        reportErrorEvent(18, _makeDictionaryOfVariables(
                                 "errorType, caskNameOrDownloadURL, bundleIdentifier, downloadURL, appInfo.newestVersion.svs, "
                                 "appInfo.newestVersion.bv, appInfo.installedVersion.bv, appInfo.installedVersion.svs, __length, "
                                 "extractedAppPathString, @(weAreDoingCaskRetry)",
                                 QStringLiteral("too many candidates"), a.caskNameOrDownloadURL, a.bundleIdentifier,
                                 a.downloadURL, newest ? newest->svs() : QString(), newest ? newest->bv() : QString(),
                                 installed ? installed->bv() : QString(), installed ? installed->svs() : QString(),
                                 a.downloadedFileSize, extractedAppPathString, a.weAreDoingCaskRetry));
    }
    // Counts both failures, none and too many, in a stored setting, so the number outlasts this
    // attempt.
    setDefaultInt(QStringLiteral("SuspiciousFailuresSinceLastScan"), defaultInt(QStringLiteral("SuspiciousFailuresSinceLastScan")) + 1);
    // The same error serves both cases; which one it was shows in the event sent above.
    return makeInstallError(kErrorInstallNoUsableContent,
                            _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath, droppedCandidatedsMessages",
                                                       a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL,
                                                       a.downloadedFilePath, a.droppedCandidatedsMessages));
}

// ---- Signatures

std::optional<Platform::Error> AppUpdateHelper::checkSignatures(UpdateAttempt &a)
{
    const QString bundle = a.extractedAppPath;
    const QString expectedSignature = a.appEntry.expectedCodeSignature().toString();
    // Computed on first use and kept in the attempt, since two checks may need it and either may
    // be switched off. The separate flag is needed because an empty signature is a possible result
    // and must not be computed again. The kept value belongs to this bundle and plist.
    auto newSignature = [&]() -> QString {
        if (!a.newSignatureComputed) {
            a.newSignature = CodeSignatureHelper::developerSignature(bundle, a.newPlist);
            a.newSignatureComputed = true;
        }
        return a.newSignature;
    };

    // Without an expected signature or a plist this check is passed over, not failed.
    if (defaultInt(QStringLiteral("SecurityCheckSignatureTeamID")) != 0 && !expectedSignature.isEmpty() && !a.newPlist.isEmpty()) {
        const QString got = newSignature();
        if (got == expectedSignature) {
            xq_log_level(5, "Info: code-signature of downloaded update matches expectation exactly! [%@]", got);
        } else if (CodeSignatureHelper::isSameTeam(got, expectedSignature)) {
            xq_log_level(5, "Info: code-signature of downloaded update has the expected team-identifier! [%@ => %@]",
                         expectedSignature, got);
        } else {
            xq_log_level(3, "Error: code-signature of downloaded file does NOT match: expected: {%@} got: {%@}", expectedSignature, got);
            const QString caskNameOrDownloadURL = a.caskNameOrDownloadURL, bundleIdentifier = a.bundleIdentifier,
                          downloadURL = a.downloadURL;
            // The tools run in the background so that the error need not wait for them. The block
            // may run after this method has returned, so it works on copies of the strings and not
            // on the attempt.
            dispatch_async_back([=] {
                const QString output = runAsTask({CodeSignatureHelper::codesignToolPath(), QStringLiteral("-dvv"), bundle});
                const QString dirContents =
                    got.isEmpty() ? runAsTask({QStringLiteral("/bin/ls"), QStringLiteral("-laR"), bundle}) : QString();
                reportErrorEvent(44, _makeDictionaryOfVariables(
                                         "caskNameOrDownloadURL, bundleIdentifier, downloadURL, appEntry.expectedCodeSignature, "
                                         "newSignature, output, dirContents",
                                         caskNameOrDownloadURL, bundleIdentifier, downloadURL, expectedSignature, got, output,
                                         dirContents));
            });
            const QString additionalInfo =
                makeLocalizedString("Expected Codesignature: %@\nActual Codesignature: %@", expectedSignature, got);
            return makeInstallError(kErrorInstallUnexpectedCodeSignature,
                                    _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, "
                                                               "appEntry.expectedCodeSignature, newSignature, additionalInfo",
                                                               a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL,
                                                               expectedSignature, got, additionalInfo));
        }
    }

    // Three settings in one number: 0 skips the comparison, 1 warns and goes on, any other value
    // refuses the update.
    const qint64 changedSetting = defaultInt(QStringLiteral("SecurityDisallowChangedSignature"));
    if (changedSetting != 0) {
        const QString oldSignature = CodeSignatureHelper::developerSignature(a.app->path(), installedInfoPlist(a.app->path()));
        const QString got = newSignature();
        if (got == oldSignature) {
            xq_log_level(5, "Info: code-signature of downloaded update matches signature of installed app! [%@]", got);
        } else if (CodeSignatureHelper::isSameTeam(got, oldSignature)) {
            xq_log_level(5, "Info: code-signature of downloaded update has the same team-identifier as the installed app! [%@ => %@]",
                         oldSignature, got);
        } else {
            xq_log_level(3, "Error: code-signature of downloaded file does NOT match with old installation: old: {%@} got: {%@}",
                         oldSignature, got);
            const QString additionalInfo = makeLocalizedString("Installed Signature: %@\nDownloaded Signature: %@\nDownload URL: %@",
                                                               oldSignature, got, a.downloadURL);
            // After the warning the method carries on, so the validity check below can still
            // refuse the same bundle.
            if (changedSetting == 1) {
                showNonModalAlertAfter(1.0, localized(QStringLiteral("Security Warning")),
                                       makeLocalizedString("The code-signature of the downloaded update does not match the code-signature of the installed app.\n%@",
                                                           additionalInfo),
                                       localized(QStringLiteral("OK")));
            } else {
                return makeInstallError(kErrorInstallChangedCodeSignature,
                                        _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, oldSignature, "
                                                                   "newSignature, additionalInfo",
                                                                   a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL,
                                                                   oldSignature, got, additionalInfo));
            }
        }
    }

    if (defaultInt(QStringLiteral("SecurityCheckSignatureValidity")) != 0) {
        QString resultString;
        const int resultCode = CodeSignatureHelper::getCodesignValidity(bundle, &resultString);
        // Sets how strict the check is: a revoked signature is refused at any value, an invalid
        // one from 1, a missing one from 2. With 1, an unsigned bundle sets no format below and
        // passes.
        const qint64 kind = defaultInt(QStringLiteral("SecurityCheckSignatureValidityKind"));
        const char *additionalFormat = nullptr;
        const char *logFormat = nullptr;
        if (resultCode == CodesignValidityValid) {
            xq_log_level(5, "Info: code-signature of downloaded file is: %@", QStringLiteral("valid"));
        } else if (resultCode == CodesignValidityRevoked) {
            additionalFormat = "The code-signature of the downloaded update is revoked!\nDownload URL: %@\n\nFull Signature Report: %@";
            logFormat = "Error: code-signature of downloaded installer is revoked! %@}";
        } else if (resultCode == CodesignValidityInvalid && kind >= 1) {
            additionalFormat = "The code-signature of the downloaded update is invalid.\nDownload URL: %@\n\nFull Signature Report: %@";
            logFormat = "Error: code-signature of downloaded installer is invalid! %@}";
        } else if (resultCode == CodesignValidityNotSigned && kind >= 2) {
            additionalFormat = "The code-signature of the downloaded update is missing.\nDownload URL: %@\n\nFull Signature Report: %@";
            logFormat = "Error: code-signature of downloaded installer is missing! %@}";
        }
        // Each refusing branch sets both formats together, so testing one is enough. The first
        // takes the URL and the report, the second only the report.
        if (additionalFormat) {
            const QString additionalInfo = makeLocalizedString(QString::fromLatin1(additionalFormat), a.downloadURL, resultString);
            // The log gets the first 300 characters; the error and the event carry the whole
            // report.
            xq_log_level(3, QString::fromLatin1(logFormat), resultString.left(300));
            // A known phrase only saves the event. The error below is returned with or without it.
            if (!containsAnyOf(resultString, AppUpdateHelper::benignSignatureReportPhrases()))
                reportErrorEvent(45, _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, @(resultCode), resultString",
                                                                a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL,
                                                                resultCode, resultString));
            return makeInstallError(kErrorInstallInvalidCodeSignature,
                                    _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, resultString, additionalInfo",
                                                               a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL,
                                                               resultString, additionalInfo));
        }
    }
    return std::nullopt;
}

// Tells whether the bundle just unpacked carries a version that the entry lists as ignored or
// mislabeled. It only sends an event and stops nothing, and it needs the newPlist that the search
// filled in.
void AppUpdateHelper::reportIgnoredVersion(const UpdateAttempt &a)
{
    const QVariant fixup = a.appEntry.shouldFixupVersionInformation();
    // The plist was read without version fixes. If the entry asks for such fixes, its raw numbers
    // can't be fairly compared with the lists, so nothing is reported.
    if (fixup.isValid() && fixup.toLongLong() != 0) return;
    const QString svs = text(a.newPlist, "CFBundleShortVersionString");
    const QString bv = text(a.newPlist, "CFBundleVersion");
    // Two spellings of the same version, which can differ if a key is missing: ourVersion leaves
    // that side empty, as in "|123", while this one shows whatever the formatter prints for a
    // missing value. A list may hold either.
    const QString ourVersionWithNull = makeString("%@|%@", a.newPlist.value(QStringLiteral("CFBundleShortVersionString")),
                                                  a.newPlist.value(QStringLiteral("CFBundleVersion")));
    const QString ourVersion = svs + QLatin1Char('|') + bv;
    const QVariantList listed = a.appEntry.ignoredUpdates() + a.appEntry.mislabeledUpdates();
    // The lists need the joined text, such as "1.2|345", while the patterns get the two numbers
    // separately. One hit in any of them is enough.
    const bool isListed = listed.contains(ourVersionWithNull) || listed.contains(ourVersion)
                          || IgnoreHelper::isIgnoredByPattern(a.appEntry.mislabeledPatterns(), svs, bv)
                          || IgnoreHelper::isIgnoredByPattern(a.appEntry.ignoredPatterns(), svs, bv);
    if (isListed)
        reportErrorEvent(kErrorInstallMislabeledVersion,
                         _makeDictionaryOfVariables("ourVersionWithNull, bundleIdentifier, downloadURL",
                                                    ourVersionWithNull, a.bundleIdentifier, a.downloadURL));
}
