// The install road: the order of the sources, one attempt, finding and
// downloading the file, and its checksum. Unpacking and the candidate search are
// in AppInstallCandidates.cpp, the installation routes in AppInstallRoutes.cpp.
#include "AdditionalEmbeddedTools/AppInstallHelper.h"
#include "AdditionalEmbeddedTools/AppInstallAttempt.h"
#include "AdditionalEmbeddedTools/InstallerSettings.h"

#include "DataModel/VersionComparators.h"
#include "Installation/AppUpdateHelper.h"
#include "Installation/InstallErrorCodes.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/SmallHelpers.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/HookSlot.h"
#include "Platform/Paths.h"
#include "Platform/SystemFacts.h"
#include "Platform/Volumes.h"
#include "Sources/CaskHelper.h"
#include "Sources/HTTPTransfers.h"
#include "Sources/SparkleFeedParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>

using namespace marlo;

const QString AppInstallHelper::kProgressUpdateNotification = QStringLiteral("ProgressUpdateNotification");

namespace {

// Fixed reserve that download() demands on top of the multiple of the file size.
constexpr qint64 kOneGiB = 1073741824;

// Atomic because the variant may be set on one thread and read on the background thread that
// installs.
std::atomic<AppInstallHelper::Variant> g_variant{AppInstallHelper::Variant::LinkInstaller};

// A function-local static is built on first use, so the slot exists even when a test is set during
// the start of the program.
Platform::HookSlot<AppInstallHelper::AbortTest> &abortTest()
{
    static Platform::HookSlot<AppInstallHelper::AbortTest> slot;
    return slot;
}

bool isAborted(const QString &bundleIdentifier)
{
    // The test is held in a local, so replacing it through setAbortTest does not pull away the
    // function being called. An empty test means not aborted.
    const AppInstallHelper::AbortTest test = abortTest().get();
    return test && test(bundleIdentifier);
}

QString runningSystemVersionText()
{
    const Platform::OSVersion v = Platform::SystemFacts::osVersion();
    return QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch);
}

// An absent error matches no code, which is why installApp tests for success separately.
bool isProductCode(const std::optional<Platform::Error> &error, std::initializer_list<int> codes)
{
    if (!error) return false;
    for (int code : codes)
        if (error->code() == code) return true;
    return false;
}

// A background thread only: a call on the main thread is a programming error.
void requireBackgroundThread()
{
    if (!xq_is_main_thread()) return;
    // The call stack has to be logged first, since nothing runs after the abort.
    xq_log_level(3, "back thread violation: %@", xq_call_stack_symbols());
    std::abort();
}

} // namespace

// ---- Variant, progress, abort

void AppInstallHelper::setVariant(Variant variant) { g_variant = variant; }
AppInstallHelper::Variant AppInstallHelper::variant() { return g_variant; }

void AppInstallHelper::postProgress(const QVariantMap &payload)
{
    // The payload travels as the notification's object; observers read it while
    // the post runs (progressPayload()).
    Platform::NotificationCenter::defaultCenter()->post(kProgressUpdateNotification, &payload);
}

QVariantMap AppInstallHelper::progressPayload(const Platform::Notification &notification)
{
    // The object is an untyped pointer, so the name is checked before the cast; another
    // notification's object would otherwise be read as a map.
    if (notification.name != kProgressUpdateNotification || !notification.object) return {};
    // Returns a copy, which the observer may keep after the post has ended and the sender's map is
    // gone.
    return *static_cast<const QVariantMap *>(notification.object);
}

void AppInstallHelper::setAbortTest(AbortTest test) { abortTest().set(std::move(test)); }

namespace AppInstallSteps {

// Callers pass the untranslated text, as it is localised here. The download's progress texts
// contain numbers and are localised with their format instead, so they go to postProgress
// directly.
void postMessage(const QString &text) { AppInstallHelper::postProgress({{QStringLiteral("message"), localized(text)}}); }

Platform::Error installError(int code, const QVariantMap &details) { return makeInstallError(code, details); }

void removeTemporaryFolder(InstallAttempt &a)
{
    // The test is essential: a QDir made from an empty path stands for the working directory,
    // which would then be deleted. tmpDir keeps its value, and a second call finds nothing left to
    // remove.
    if (!a.tmpDir.isEmpty()) QDir(a.tmpDir).removeRecursively();
}

} // namespace AppInstallSteps

using namespace AppInstallSteps;

// ---- The order of the sources

std::optional<Platform::Error> AppInstallHelper::installApp(const QString &bundleIdentifier, const ConfigFile &configFile,
                                                            const QString &directory, QString *finalPath)
{
    requireBackgroundThread();
    const ConfigFileEntry entry = configFile.entryForBundleIdentifier(bundleIdentifier);
    QString sparkleDownloadURL;
    if (entry.hasValidFeedURL()) {
        const auto parser = SparkleFeedParser::initWithFeedURL(entry.feedURL().toString(),
                                                               entry.shouldUseCustomUserAgentForFeed().toString());
        // Without a parser or an item for this system the address stays null, and the cask becomes
        // the only source.
        if (parser && parser->newestItemForCurrentOS) sparkleDownloadURL = parser->newestItemForCurrentOS->downloadURL;
    }
    // The null address tells findDownload that there is no feed download to compare the cask's
    // with.
    if (sparkleDownloadURL.isEmpty()) return installApp(bundleIdentifier, configFile, QString(), false, directory, finalPath);

    const auto first = installApp(bundleIdentifier, configFile, sparkleDownloadURL, true, directory, finalPath);
    // Success ends the road, and so do these four codes: an installer is waiting, the user
    // stopped, or authorization was not given. Fetching the same software from another source
    // would change none of that.
    if (!first || isProductCode(first, {kErrorInstallWaitingForInstaller, kErrorInstallAborted,
                                        kErrorInstallAuthorizationCanceled, kErrorInstallAuthorizationDenied}))
        return first;
    // The feed address goes along although it is not used for downloading, so that findDownload
    // can notice a cask offering the same file.
    const auto retry = installApp(bundleIdentifier, configFile, sparkleDownloadURL, false, directory, finalPath);
    if (!retry) return std::nullopt;
    // Both codes mean that the cask had nothing new to try, so the feed's error is the useful one.
    // For example, if the feed download fails with kErrorInstallDownloadFailed and no cask is
    // mapped, the caller gets kErrorInstallDownloadFailed and not kErrorInstallNoMapping.
    if (isProductCode(retry, {kErrorInstallNoMapping, kErrorInstallCaskURLSameAsFeedURL})) return first;
    return retry;
}

// ---- One attempt

std::optional<Platform::Error> AppInstallHelper::installApp(const QString &bundleIdentifier, const ConfigFile &configFile,
                                                            const QString &sparkleDownloadURL, bool useSparkleURL,
                                                            const QString &directory, QString *finalPath)
{
    requireBackgroundThread();
    if (bundleIdentifier.isEmpty()) {
        xq_log_level(3, "Error: there does not seem te be a bundleIdentifier for app ");
        return installError(kErrorInstallMissingBundleID);
    }
    InstallAttempt a;
    a.bundleIdentifier = bundleIdentifier;
    // Borrowed, like finalPath: the attempt lives on this stack frame and ends before the caller's
    // objects do.
    a.configFile = &configFile;
    a.appEntry = configFile.entryForBundleIdentifier(bundleIdentifier);
    a.sparkleDownloadURL = sparkleDownloadURL;
    a.useSparkleURL = useSparkleURL;
    a.directory = Platform::macPath(directory);
    a.finalPath = finalPath;

    postMessage(QStringLiteral("Obtaining app download location…"));
    // The order of the steps is fixed, as each reads what earlier ones stored: findDownload sets
    // the address, download the folder and file path, and the later steps work on that file.
    if (auto error = findDownload(a)) return error;
    if (auto error = download(a)) return error;
    // Has to run before unpack, which chooses the unarchiver by the file's path. It returns no
    // error; if it cannot rename the file, the attempt continues with the old name.
    guessMissingExtension(a);
    // Runs before unpack, so a mismatch that the settings refuse stops the attempt while the
    // archive is still unopened.
    if (auto error = verifyChecksum(a)) return error;
    if (auto error = unpack(a)) return error;
    if (auto error = searchCandidates(a)) return error;

    postMessage(QStringLiteral("Performing security verification on downloaded update…"));
    // With only an installer found, it is used. With both found, the application wins unless the
    // entry has preferInstaller. handOverInstaller then finishes the attempt.
    if (!a.installerCandidate.isEmpty() && (a.appCandidate.isEmpty() || a.appEntry.preferInstaller().isValid()))
        return handOverInstaller(a);
    // Neither candidate exists here, because an installer on its own has already returned above.
    if (a.appCandidate.isEmpty()) {
        removeTemporaryFolder(a);
        xq_log_level(3, "Error: we found nothing useful in the extracted archive %@ %@ %@", a.bundleIdentifier, a.downloadURL,
                     a.droppedCandidatedsMessages.join(QLatin1Char('|')));
        return installError(kErrorInstallNoUsableContent,
                            _makeDictionaryOfVariables("caskName, bundleIdentifier, downloadURL, downloadedFileData, droppedCandidatedsMessages",
                                                       a.caskName, a.bundleIdentifier, a.downloadURL, a.downloadedFilePath,
                                                       a.droppedCandidatedsMessages.join(QLatin1Char('|'))));
    }
    // Signatures are checked while the bundle still lies in the download folder, before
    // installBundle puts anything in place.
    if (auto error = checkSignatures(a)) return error;
    return installBundle(a);
}

namespace AppInstallSteps {

// ---- The download address

std::optional<Platform::Error> findDownload(InstallAttempt &a)
{
    if (a.useSparkleURL) {
        // If unescaping changes nothing, the address holds no escapes and gets them now, as with
        // "My App.zip". "My%20App.zip" does change, so it is already escaped and is kept, which
        // avoids escaping it twice.
        a.downloadURL = unescaped(a.sparkleDownloadURL) == a.sparkleDownloadURL ? escaped(a.sparkleDownloadURL)
                                                                                : a.sparkleDownloadURL;
        // caskName and caskSHA256 stay empty on this path, so verifyChecksum has nothing to
        // compare and lets the file pass.
        return std::nullopt;
    }
    a.caskName = a.appEntry.caskName().toString();
    if (a.caskName.isEmpty()) {
        xq_log_level(3, "Error: there does not seem to be a mapping for bundleID %@", a.bundleIdentifier);
        return installError(kErrorInstallNoMapping, _makeDictionaryOfVariables("bundleIdentifier", a.bundleIdentifier));
    }
    const QString caskfileURLString = CaskHelper::getCaskURLForCaskname(a.caskName, a.appEntry.appUsesStagedUpdates().toLongLong());
    const QString cask = CaskHelper::downloadCaskfileFromURL(caskfileURLString, 5.0, 3, 3.0, false);
    if (cask.isNull())
        return installError(kErrorInstallCaskfileDownloadFailed,
                            _makeDictionaryOfVariables("caskfileURLString, bundleIdentifier", caskfileURLString, a.bundleIdentifier));
    const QString requirement = CaskHelper::getOSRequirementFromCaskfile(cask);
    // Refusing here saves the download of the application. A cask without a requirement passes,
    // and searchCandidates later tests the minimum system named by the bundle itself.
    if (!requirement.isEmpty() && QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(requirement)) {
        xq_log_level(3, "Warning: dropping update because depends_on requires newer OS than we have %@ %@",
                     runningSystemVersionText(), requirement);
        return installError(kErrorInstallCaskRequiresNewerOS);
    }
    a.downloadURL = CaskHelper::getDownloadURLFromCaskfile(cask);
    // Stored whatever its length; verifyChecksum uses it only when it has 64 characters.
    a.caskSHA256 = CaskHelper::getSHA256FromCaskfile(cask);
    const QString installPath = CaskHelper::getInstallPathFromCaskfile(cask);
    a.pathStanza = installPath.isEmpty() ? QString() : Platform::macPath(expanded(installPath));
    // A cask without an address is reported like a missing mapping, so after a failed feed attempt
    // installApp returns the feed's error.
    if (a.downloadURL.isEmpty()) return installError(kErrorInstallNoMapping);
    // Compares with the feed address as it was given, not the escaped form used for the first
    // attempt. Downloading the same file again would only repeat the failure.
    if (!a.sparkleDownloadURL.isNull() && a.sparkleDownloadURL == a.downloadURL) {
        xq_log_level(3, "Warning: dropping downloadURL %@ of cask %@ because its the same we tried for sparkle already",
                     a.downloadURL, a.caskName);
        return installError(kErrorInstallCaskURLSameAsFeedURL);
    }
    return std::nullopt;
}

// ---- The download

std::optional<Platform::Error> download(InstallAttempt &a)
{
    postMessage(QStringLiteral("Downloading app update…"));
    AppInstallHelper::postProgress({{QStringLiteral("url"), a.downloadURL}});
    const bool httpRefused = InstallerSettings::desktopSetting(InstallerSettings::kSecurityDisallowHTTPConnections) != 0;
    // Tested before the folder is made, so this return leaves nothing on disk. Redirects to such
    // an address are dealt with after the transfer.
    if (httpRefused && a.downloadURL.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return installError(kErrorInstallInsecureConnection,
                            _makeDictionaryOfVariables("downloadURL, bundleIdentifier", a.downloadURL, a.bundleIdentifier));

    xq_log_level(5, "Info: going to download %@", a.downloadURL);
    const HTTPHeaderDictionary headers = AppUpdateHelper::downloadHeadersForEntry(a.appEntry);

    // The file goes straight into a fresh folder under one safe name.
    a.tmpDir = makeTempDirectory(false);
    if (a.tmpDir.isEmpty() || !QFileInfo(a.tmpDir).isDir())
        return installError(kErrorInstallExtractionFailed, _makeDictionaryOfVariables("tmpDir", a.tmpDir));
    a.downloadedFilePath = QDir(a.tmpDir).filePath(AppUpdateHelper::downloadFileNameForURL(a.downloadURL));

    const HTTPProgressBlock progressBlock = [](qint64 received, qint64 expected) {
        // The total can be unknown, and dividing by zero has to be avoided, so the percentage is
        // sent only for a positive total. With 25000000 of 50000000 bytes, percent is 50 and the
        // text says 25.00 of 50 MB, counting 1000000 bytes to the MB.
        if (expected > 0) {
            const double percent = double(received) / double(expected) * 100.0;
            AppInstallHelper::postProgress(
                {{QStringLiteral("message"), makeLocalizedString("Downloaded %.2f of %.f MB (%.2f%%)…", double(received) / 1000000.0,
                                                                 double(expected) / 1000000.0, percent)},
                 {QStringLiteral("percent"), percent}});
        } else {
            AppInstallHelper::postProgress(
                {{QStringLiteral("message"), makeLocalizedString("Downloaded %.2f MB…", double(received) / 1000000.0)}});
        }
    };
    const QString bundleIdentifier = a.bundleIdentifier;
    // Captures its own copy of the identifier, so the block does not depend on the attempt
    // structure.
    const HTTPAbortBlock abortBlock = [bundleIdentifier] { return isAborted(bundleIdentifier); };
    // Built once for the three returns that share it: exception, abort and general failure.
    const QVariantMap failureDetails = _makeDictionaryOfVariables("caskName, bundleIdentifier, downloadURL", a.caskName,
                                                                  a.bundleIdentifier, a.downloadURL);
    HTTPFileDownloader downloader;
    downloader.destinationPath = a.downloadedFilePath;
    bool succeeded = false;
    try {
        // A download that stalls or never ends gives way; a redirect keeps the
        // schemes the settings allow.
        succeeded = downloader.downloadURL(QUrl::fromEncoded(a.downloadURL.toUtf8(), QUrl::TolerantMode), headers,
                                           progressBlock, abortBlock, AppUpdateHelper::downloadLimits(httpRefused, 0));
    } catch (const std::exception &e) {
        xq_log_level(3, "Fatal Error: download of download yielded exception %@ %@ %@", a.bundleIdentifier, a.downloadURL,
                     QString::fromUtf8(e.what()));
        return installError(kErrorInstallDownloadFailed, failureDetails);
    }
    a.downloadedFileSize = succeeded ? qint64(fileSize(a.downloadedFilePath)) : 0;
    // A finished transfer is not enough: a server's error page also arrives as a file, so the
    // status has to be 200 and the file must not be empty.
    if (!succeeded || downloader.httpStatus() != 200 || a.downloadedFileSize == 0) {
        // Asked first because an abort also shows up as a failed transfer. Reported as
        // kErrorInstallDownloadFailed it would make installApp start the cask's download;
        // kErrorInstallAborted ends the road.
        if (isAborted(a.bundleIdentifier)) {
            xq_log_level(5, "Info: download of update aborted %@ %@", a.bundleIdentifier, a.downloadURL);
            // Stopped by the user: the attempt's folder goes with it.
            QDir(a.tmpDir).removeRecursively();
            return installError(kErrorInstallAborted, failureDetails);
        }
        // With plain HTTP refused, an unsupported address points to a redirect the limits did not
        // allow, so it gets the same code as the direct test above.
        if (httpRefused && downloader.error.transfer == Platform::HttpError::UnsupportedURL) {
            xq_log_level(3, "Error: the download of %@ from %@ was redirected to an address the settings refuse (%@)",
                         a.bundleIdentifier, a.downloadURL, downloader.error.description);
            return installError(kErrorInstallInsecureConnection,
                                _makeDictionaryOfVariables("downloadURL, bundleIdentifier", a.downloadURL, a.bundleIdentifier));
        }
        // A timeout only adds a log line and then shares the general failure code.
        if (downloader.error.transfer == Platform::HttpError::TimedOut)
            xq_log_level(3, "Error: the download of %@ stalled or ran out of time (%@)", a.bundleIdentifier,
                         downloader.error.description);
        xq_log_level(3, "Error: could not download the update for %@ from %@", a.bundleIdentifier, a.downloadURL);
        return installError(kErrorInstallDownloadFailed, failureDetails);
    }

    // Sent once the transfer has succeeded, when the abort block is no longer being asked.
    AppInstallHelper::postProgress({{QStringLiteral("abortstop"), true}});
    // A nonzero KeepNewBackups setting reserves room for one more copy of the download's size.
    const qint64 factor = defaultInt(QStringLiteral("KeepNewBackups")) != 0 ? 4 : 3;
    const qint64 available = Platform::Volumes::availableCapacity(QStringLiteral("/"));
    // For a file of 500000000 bytes the limit is 2573741824 bytes with factor 3 and 3073741824
    // with factor 4. A negative capacity means it could not be determined, and the installation
    // goes on.
    if (available >= 0 && available < factor * a.downloadedFileSize + kOneGiB) {
        xq_log_level(3, "Error: not enough free space to install %@: %lld bytes free", a.bundleIdentifier, available);
        return installError(kErrorInstallNotEnoughSpace);
    }
    return std::nullopt;
}

void guessMissingExtension(InstallAttempt &a)
{
    if (AppInstallHelper::hasKnownDownloadExtension(a.downloadedFilePath)) return;
    postMessage(QStringLiteral("Guessing file extension…"));
    qint32 magic = 0;
    bool recognised = true;
    const QString extension = AppUpdateHelper::guessedExtensionForDownload(a.downloadedFilePath, &magic, &recognised);
    // Unrecognised content is logged but does not stop the attempt, since the helper still
    // supplies an extension to try.
    if (!recognised)
        xq_log_level(3, "Error: download has no extension and could not recover it from magic %@ %@ %i ... defaulting to dmg",
                     a.bundleIdentifier, a.downloadURL, magic);
    xq_log_level(5, "Warning: download has no extension, guessing %@ %@ %@", a.bundleIdentifier, a.downloadURL, extension);
    // The extension is appended, not exchanged, so the version in a name survives: "Foo-1.2"
    // becomes "Foo-1.2.dmg".
    const QString renamed = a.downloadedFilePath + QLatin1Char('.') + extension;
    if (!QFile::rename(a.downloadedFilePath, renamed)) {
        xq_log_level(3, "Error: unable to move file from to %@ %@", a.downloadedFilePath, renamed);
        return;
    }
    // The path has to follow the file, as the checksum, unpack and the search for nested archives
    // all read it.
    a.downloadedFilePath = renamed;
}

std::optional<Platform::Error> verifyChecksum(InstallAttempt &a)
{
    const qint64 setting = InstallerSettings::desktopSetting(InstallerSettings::kSecurityDisallowUnexpectedChecksum);
    // Zero switches the check off, 1 warns and continues, and any other value stops the attempt.
    // Without a 64-character checksum from the cask nothing is computed at all.
    if (setting == 0 || a.caskSHA256.length() != 64) return std::nullopt;
    // Kept in the attempt so that unpack can name it in its error details.
    a.computedSHA256 = AppUpdateHelper::SHA256ChecksumForFileAtPath(a.downloadedFilePath);
    // An empty result means no checksum could be made and counts as a mismatch. Only the cask's
    // value is lower-cased, so the computed one has to arrive in lower case.
    if (!a.computedSHA256.isEmpty() && a.computedSHA256 == a.caskSHA256.toLower()) {
        xq_log_level(5, "Info: checksum of downloaded file matches expectation! [%@]", a.computedSHA256);
        return std::nullopt;
    }
    xq_log_level(3, "Error: checksum of downloaded file does NOT match: expected: {%@} got: {%@}", a.caskSHA256, a.computedSHA256);
    const QString additionalInfo = makeLocalizedString("The checksum of the downloaded file does not match expectation.\n\nExpected Checksum: %@\nActual Checksum: %@\nDownload URL: %@",
                                                       a.caskSHA256, a.computedSHA256, a.downloadURL);
    if (setting == 1) {
        // The text is captured by value because the alert runs later on the main thread, when the
        // attempt may be gone. The installation continues without waiting for it.
        dispatch_after_main([additionalInfo] {
            alert_nonmodal(localized(QStringLiteral("Security Warning")), additionalInfo, localized(QStringLiteral("OK")));
        }, 1.0f);
        return std::nullopt;
    }
    // Only a cask attempt gets this far, as a feed attempt carries no checksum. installApp passes
    // this code on to its caller even when a feed attempt failed before.
    return installError(kErrorInstallChecksumMismatch,
                        _makeDictionaryOfVariables("bundleIdentifier, downloadURL, caskSHA256, computedSHA256, additionalInfo",
                                                   a.bundleIdentifier, a.downloadURL, a.caskSHA256, a.computedSHA256, additionalInfo));
}

} // namespace AppInstallSteps

bool AppInstallHelper::hasKnownDownloadExtension(const QString &path)
{
    // Only the part after the last dot counts, and case matters: "Foo.tar.gz" is known through
    // "gz", while "Foo-1.2" has the suffix "2" and goes on to guessMissingExtension's sniffing.
    static const QStringList known = {"dmg", "zip", "tar", "gz", "tgz", "bz2", "tbz", "xz", "txz", "lzma", "pkg"};
    return known.contains(QFileInfo(path).suffix());
}
