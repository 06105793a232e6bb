// Finding the download, refusing what the settings forbid, checking the free
// space, downloading into a fresh temporary folder, naming a file that came
// without extension, and the checksum and signature of the download.
#include "Installation/AppUpdateHelper.h"
#include "Installation/DownloadSignature.h"
#include "Installation/InstallToolLimits.h"

#include "DataModel/AppInfo.h"
#include "DataModel/VersionComparators.h"
#include "DataModel/VersionTransformationHelper.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/SmallHelpers.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/Paths.h"
#include "Platform/SystemFacts.h"
#include "Platform/Volumes.h"
#include "Sources/HTTPTransfers.h"

#include <QDir>

#include <limits>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>

#include <openssl/evp.h>

using namespace marlo;

namespace {

const char *const kBrowserUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/13.1.1 "
    "Safari/605.1.15";
// Kept free on top of every multiple of the download size, so even a tiny update is refused on a
// volume with less than 1 GiB left.
constexpr qint64 kOneGiB = 1073741824;
constexpr qint64 kChecksumReadSize = 1048576;
// A download may be this much longer than the appcast declares (at least).
constexpr qint64 kDeclaredLengthMargin = 16777216;

// Compares only the last suffix, without its dot: "App.tar.gz" is looked up as "gz". Any other
// suffix makes guessMissingExtension look into the file and append an extension, so a type added
// here must be one the later steps can tell by its name.
bool isKnownDownloadExtension(const QString &extension)
{
    static const QStringList known = {"dmg", "zip", "tar", "gz",  "tgz", "bz2",  "tbz",
                                      "tbz2", "xz", "txz", "lzma", "pkg", "mpkg", "7z"};
    return known.contains(extension);
}

QString runningSystemVersionText()
{
    const Platform::OSVersion v = Platform::SystemFacts::osVersion();
    return QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch);
}

// The version transformed when the entry asks for it; a failing transformation keeps it.
QString transformed(const QString &version, const QVariant &transformation)
{
    // Without a valid, non-zero transformation the version passes through unchanged, so callers
    // need not test whether the entry asks for one.
    if (version.isEmpty() || !transformation.isValid() || transformation.toLongLong() == 0) return version;
    try {
        return VersionTransformationHelper::transformVersionNumber(version, transformation.toLongLong());
    } catch (const std::exception &e) {
        xq_log_level(3, "Error: version transformation failed %@ %@", version, QString::fromUtf8(e.what()));
        return version;
    }
}

// The free-space rule on one volume: 3 × size, one more size when new downloads
// are kept as backups, and 1 GiB.
bool hasRoomForDownload(const QString &path, qint64 size)
{
    // With size 200,000,000 the rule asks for 600,000,000 + 1,073,741,824 = 1,673,741,824 bytes,
    // and for 1,873,741,824 when KeepNewBackups is not 0.
    const qint64 needed = 3 * size + (defaultInt(QStringLiteral("KeepNewBackups")) != 0 ? size : 0) + kOneGiB;
    const qint64 available = Platform::Volumes::availableCapacity(path);
    // A negative capacity means that it could not be found out, which must not block the update.
    if (available < 0) return true;   // unknown: the download itself will tell
    if (available >= needed) return true;
    xq_log_level(3, "Error: not enough free space for the update on the volume of %@: %lld < %lld", path, available, needed);
    return false;
}

// The most bytes the download may bring: the length the appcast declares for it,
// with a margin; 0 when it declares none.
qint64 appcastLengthLimit(const UpdateAttempt &a)
{
    // The declared length belongs to the appcast's own download. A cask may point to another file
    // of another size, so its download gets no limit from here, and downloadLimits falls back to
    // its general one.
    if (!a.useSparkleURL) return 0;
    const auto sparkle = a.app->updateInfoSparkle();
    return AppUpdateHelper::declaredLengthLimit(sparkle ? sparkle->downloadSize().toLongLong() : 0);
}

} // namespace

// ---- Finding the download

std::optional<Platform::Error> AppUpdateHelper::findCaskDownload(UpdateAttempt &a, const QString &sparkleDownloadURL)
{
    const QString caskName = a.appEntry.caskName().toString();
    if (caskName.isEmpty())
        return makeInstallError(kErrorInstallNoMapping, _makeDictionaryOfVariables("bundleIdentifier", a.bundleIdentifier));
    // Set before anything else can fail, because the errors below and those of the later steps
    // carry this value.
    a.caskNameOrDownloadURL = caskName;
    const CaskReaders cask = caskReaders();
    const QString text = cask.downloadCaskfile
                             ? cask.downloadCaskfile(caskName, a.appEntry.appUsesStagedUpdates().toLongLong(), 5.0, 3, 3.0, false)
                             : QString();
    // Only a null text counts as a failed download. The null string used when there is no
    // downloadCaskfile reader ends here as well.
    if (text.isNull())
        return makeInstallError(kErrorInstallCaskfileDownloadFailed,
                                _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier", a.caskNameOrDownloadURL,
                                                           a.bundleIdentifier));
    // Every reader is optional: a missing one gives a null string, which the code below treats
    // like a value the caskfile does not state.
    auto read = [&](const std::function<QString(const QString &)> &getter) { return getter ? getter(text) : QString(); };

    const QString requirement = read(cask.getOSRequirement);
    if (!requirement.isEmpty() && QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(requirement)) {
        xq_log_level(3, "Warning: dropping update because depends_on requires newer OS than we have %@ < %@",
                     runningSystemVersionText(), requirement);
        return makeInstallError(kErrorInstallCaskRequiresNewerOS);
    }

    // On a retry through the cask, the cask may be behind the source that offered the update. Its
    // version is therefore compared with the installed one, so that the retry does not install the
    // same or an older version. A cask that states no version skips this test.
    if (a.weAreDoingCaskRetry) {
        QString caskSV = read(cask.getAppSV);
        QString caskBV = read(cask.getAppBV);
        if (!caskSV.isEmpty() || !caskBV.isEmpty()) {
            // The transformations must come before the comparison: the entry defines them to bring
            // the cask's versions into a form that can be compared with the installed ones.
            caskBV = transformed(caskBV, a.appEntry.transformationNeededForBV());
            caskSV = transformed(caskSV, a.appEntry.transformationNeededForSVS());
            const auto installed = a.app->installedVersion();
            const QString installedBV = installed ? installed->bv() : QString();
            const QString installedSV = installed ? installed->svs() : QString();
            auto *comparator = QZSUStandardVersionComparator::defaultComparator();
            bool notNewer = false;
            // The comparison gives -1 when the installed version is the older one. With 2.4
            // installed and 2.5 in the cask the result is -1 and the update goes on; with 2.5 or
            // 2.6 installed it is not, and the cask is refused. The build version decides when
            // both sides have one; the short version is only looked at otherwise.
            if (!caskBV.isEmpty() && !installedBV.isEmpty()) notNewer = comparator->compareVersion(installedBV, caskBV) != -1;
            else if (!caskSV.isEmpty() && !installedSV.isNull())
                notNewer = comparator->compareVersion(installedSV, caskSV) != -1;
            // The error is named for identical versions but also covers a cask that is older than
            // the installed app.
            if (notNewer)
                return makeInstallError(kErrorInstallUpdateIdenticalToInstalled,
                                        _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, @(weAreDoingCaskRetry)",
                                                                   a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL,
                                                                   a.weAreDoingCaskRetry));
        }
    }

    a.downloadURL = read(cask.getDownloadURL);
    a.caskSHA256 = read(cask.getSHA256);
    a.caskDownloadType = read(cask.getDownloadType);
    a.pathStanza = expanded(read(cask.getInstallPath));
    auto stanza = [&](const char *name) {
        return cask.getStanza ? cask.getStanza(QString::fromLatin1(name), text) : QVariant();
    };
    // For this stanza and the GUI installer one only the presence counts, whatever value they
    // carry; package-will-remove-some-installations is kept as text because its value is needed.
    a.packageWillRemovePreviousInstallations = stanza("package-will-remove-previous-installations").isValid();
    a.packageWillRemoveSomeInstallations = stanza("package-will-remove-some-installations").toString();
    a.packageUnreliablePreferGUIInstaller = stanza("package-unreliable-prefer-gui-installer").isValid();

    if (a.downloadURL.isEmpty()) {
        XQ_CHECK_FAILED("downloadURL", a.caskNameOrDownloadURL);
        return makeInstallError(kErrorInstallNoMapping);
    }
    // The appcast's address was already tried without success, so the same address from the cask
    // would only repeat that download. The two are compared as plain text, and a null
    // sparkleDownloadURL means there was no earlier try.
    if (!sparkleDownloadURL.isNull() && sparkleDownloadURL == a.downloadURL) {
        xq_log_level(3, "Warning: dropping downloadURL %@ of cask %@ because its the same we tried for sparkle already",
                     a.downloadURL, caskName);
        return makeInstallError(kErrorInstallCaskURLSameAsFeedURL);
    }
    return std::nullopt;
}

void AppUpdateHelper::findAppcastDownload(UpdateAttempt &a, const QString &sparkleDownloadURL)
{
    // If unescaping changes nothing, the address holds no escapes yet and is escaped here. If it
    // does change something, the address is already escaped and is kept, since escaping it again
    // would also escape its percent signs.
    a.downloadURL = unescaped(sparkleDownloadURL) == sparkleDownloadURL ? escaped(sparkleDownloadURL) : sparkleDownloadURL;
    // There is no cask name on this path, so the address itself identifies the attempt in logs and
    // errors.
    a.caskNameOrDownloadURL = a.downloadURL;
}

// ---- The download

HTTPHeaderDictionary AppUpdateHelper::downloadHeadersForEntry(const ConfigFileEntry &entry)
{
    HTTPHeaderDictionary headers;
    // The browser user agent wins over a custom one when the entry has both. Only the presence of
    // the first setting is tested, not its value. With neither of them no User-Agent is set here.
    if (entry.shouldUseFakeUserAgentForDownload().isValid())
        headers.insert(QStringLiteral("User-Agent"), QString::fromLatin1(kBrowserUserAgent));
    else if (entry.shouldUseCustomUserAgentForDownload().isValid())
        headers.insert(QStringLiteral("User-Agent"), entry.shouldUseCustomUserAgentForDownload().toString());
    if (entry.shouldUseCustomRefererForDownload().isValid())
        headers.insert(QStringLiteral("Referer"), entry.shouldUseCustomRefererForDownload().toString());
    return headers;
}

// Gathers the limits on time, stalling, size and free space for one download. With httpsOnly set,
// the ban on plain HTTP also holds for redirects, which the test of the first address in
// download() cannot see.
HTTPDownloadLimits AppUpdateHelper::downloadLimits(bool httpsOnly, qint64 maxBytes)
{
    HTTPDownloadLimits limits;
    limits.totalSeconds = InstallToolLimits::downloadTimeLimitSeconds();
    limits.stallSeconds = InstallToolLimits::downloadStallLimitSeconds();
    limits.stallBytesPerSecond = InstallToolLimits::kDownloadStallBytesPerSecond;
    // A limit of 0 or less means none was declared, and the general maximum applies. A declared
    // limit can only lower that maximum, never raise it.
    limits.maxBytes = maxBytes > 0 ? qMin(maxBytes, InstallToolLimits::kLargestDownload) : InstallToolLimits::kLargestDownload;
    limits.freeSpaceReserve = InstallToolLimits::kFreeSpaceReserve;
    limits.httpsOnly = httpsOnly;
    return limits;
}

qint64 AppUpdateHelper::declaredLengthLimit(qint64 declared)
{
    // The margin is half the declared length, but at least 16,777,216 bytes. A declared 10,000,000
    // gives 26,777,216, where the fixed margin is the larger one; a declared 100,000,000 gives
    // 150,000,000. Zero and negative lengths count as not declared.
    if (declared <= 0) return 0;
    // A length near the largest number keeps a limit: the largest one.
    const qint64 margin = qMax(kDeclaredLengthMargin, declared / 2);
    // Tests against the maximum less the margin, because the sum itself could overflow before it
    // was compared.
    if (declared > std::numeric_limits<qint64>::max() - margin) return std::numeric_limits<qint64>::max();
    return declared + margin;
}

// Takes the file name from the last part of the address's path; query and fragment are not part of
// that path. The result is never empty, so it can be joined to the temporary folder as it is.
QString AppUpdateHelper::downloadFileNameForURL(const QString &downloadURL)
{
    const QUrl url = QUrl::fromEncoded(downloadURL.toUtf8(), QUrl::TolerantMode);
    // The path is split while still encoded, so an escaped slash does not count as a separator. A
    // last part "b%2Fc.dmg" is decoded to "b/c.dmg" below and then becomes "b_c.dmg"; decoding
    // first would have left only "c.dmg".
    QString encodedPath = url.path(QUrl::FullyEncoded);
    while (encodedPath.endsWith(QLatin1Char('/'))) encodedPath.chop(1);
    QString name = QUrl::fromPercentEncoding(encodedPath.mid(encodedPath.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
    // File systems commonly allow 255 units for a name, so both the characters and the encoded
    // bytes are measured. Keeping the end rather than the start saves the extension. Leading dots
    // are removed only after this, as the cut may leave a dot in front.
    if (name.length() >= 256 || QFile::encodeName(name).size() > 255) name = name.right(30);
    // One safe path component, whatever the address says.
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_')).remove(QChar(0));
    while (name.startsWith(QLatin1Char('.'))) name.remove(0, 1);
    // Reached for an address whose path is empty or only slashes, for example. The name has no
    // extension, so guessMissingExtension will determine one from the content.
    if (name.trimmed().isEmpty()) name = QStringLiteral("download");
    return name;
}

// Needs a.downloadURL, which findCaskDownload or findAppcastDownload sets. It makes the cheap
// refusals first, then creates the folder, then transfers. On success a.tmpDir,
// a.downloadedFilePath and a.downloadedFileSize describe a file that is not empty; the checksum
// and the signature are still to be verified.
std::optional<Platform::Error> AppUpdateHelper::download(UpdateAttempt &a)
{
    changeProgress(a, [&](Platform::Progress &p) {
        p.setCompletedUnitCount(0);
        p.setUserInfoObject(a.downloadURL, QStringLiteral("url"));
    });
    reportStep(a, UpdateStep::Downloading);

    const bool httpRefused = defaultInt(QStringLiteral("SecurityDisallowHTTPConnections")) != 0;
    // Catches a plain HTTP address before any connection is made. A redirect to one is refused
    // during the transfer and handled further down.
    if (httpRefused && a.downloadURL.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return makeInstallError(kErrorInstallInsecureConnection,
                                _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL",
                                                           a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL));

    const QVariant knownSize = a.app->downloadSize();
    // Without a known size there is nothing to calculate with, so the test is skipped and a full
    // disk shows up as ENOSPC in the transfer.
    if (knownSize.isValid() && knownSize.toLongLong() > 0) {
        const qint64 size = knownSize.toLongLong();
        const QString downloadVolume = Platform::temporaryDirectory();
        const QString destinationVolume = QFileInfo(a.app->path()).absolutePath();
        // The different start values and the two calls joined by && mean that a volume whose
        // identifier cannot be read counts as a different one. The destination is then tested too,
        // which at worst tests the same volume twice.
        quint64 first = 0;
        quint64 second = 1;
        const bool sameVolume = Platform::Volumes::volumeIdentifier(downloadVolume, &first)
                                && Platform::Volumes::volumeIdentifier(destinationVolume, &second) && first == second;
        // The download goes to the temporary volume and the app to its own. When they differ, each
        // must have the full room by itself.
        if (!hasRoomForDownload(downloadVolume, size)
            || (!sameVolume && !a.app->path().isEmpty() && !hasRoomForDownload(destinationVolume, size)))
            return makeInstallError(kErrorInstallNotEnoughSpace);
    }

    xq_log_level(5, "Info: going to download %@", a.downloadURL);
    // Only reports the event; the download goes on.
    if (a.downloadURL.endsWith(QLatin1String("site.pkg")))
        reportErrorEvent(kErrorInstallSitePKGDownload,
                         _makeDictionaryOfVariables(
                             "appInfo.displayName, caskNameOrDownloadURL, bundleIdentifier, downloadURL",
                             a.app->displayName(), a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL));

    // A fresh folder for each attempt keeps the file from meeting leftovers of an earlier one,
    // which the assertion below relies on.
    a.tmpDir = makeTempDirectory(false);
    if (a.tmpDir.isEmpty() || !QFileInfo(a.tmpDir).isDir())
        return makeInstallError(kErrorInstallExtractionFailed, _makeDictionaryOfVariables("tmpDir", a.tmpDir));
    a.downloadedFilePath = QDir(a.tmpDir).filePath(downloadFileNameForURL(a.downloadURL));
    XQ_ASSERT(!fileExists(a.downloadedFilePath));

    const HTTPHeaderDictionary headers = downloadHeadersForEntry(a.appEntry);

    changeProgress(a, [](Platform::Progress &p) {
        p.setKind(Platform::kProgressKindFile);
        p.setFileOperationKind(Platform::kProgressFileOperationKindDownloading);
    });

    using Clock = std::chrono::steady_clock;
    // The smallest time point marks that no progress was shown yet. It must be tested before the
    // subtraction below, because the distance from it to now would overflow the clock's duration.
    Clock::time_point lastChange = Clock::time_point::min();
    // Passes on at most about one change every 100 ms, as data can arrive far more often than a
    // view needs to be updated. The first call always gets through, while later ones inside the
    // interval are dropped, so the last count shown may lag behind the file's size. The block
    // refers to locals of download() and must not outlive it.
    const HTTPProgressBlock progressBlock = [&](qint64 received, qint64 expected) {
        const Clock::time_point now = Clock::now();
        if (lastChange != Clock::time_point::min() && now - lastChange <= std::chrono::milliseconds(100)) return;
        // The bytes as the unit counts; the views make the megabytes of them.
        changeProgress(a, [&](Platform::Progress &p) {
            // An expected length below 1 means that it is not known; the total is then left as it
            // was.
            if (expected >= 1) p.setTotalUnitCount(expected);
            p.setCompletedUnitCount(received);
        });
        // Reads the clock again instead of using now, so the time spent in changeProgress does not
        // count towards the pause.
        lastChange = Clock::now();
    };
    const HTTPAbortBlock abortBlock = [&] { return isAborted(a); };

    // A download that stalls, never ends or outgrows what was announced gives way
    // to the next update; a redirect keeps the schemes the settings allow.
    const HTTPDownloadLimits limits = downloadLimits(httpRefused, appcastLengthLimit(a));

    HTTPTransferError downloadError;
    bool succeeded = false;
    // An exception from the transfer is turned into the ordinary download error, with its text in
    // place of the transfer's description, so callers have only one way of failing to handle.
    try {
        succeeded = HTTPFileDownloader::downloadURL(QUrl::fromEncoded(a.downloadURL.toUtf8(), QUrl::TolerantMode),
                                                    a.downloadedFilePath, headers, &downloadError, progressBlock, abortBlock,
                                                    limits);
    } catch (const std::exception &e) {
        const QString exception = QString::fromUtf8(e.what());
        xq_log_level(3, "Fatal Error: download of download yielded exception %@ %@ %@", a.bundleIdentifier, a.downloadURL,
                     exception);
        reportErrorEvent(27, _makeDictionaryOfVariables("appInfo.bundleIdentifier, downloadURL, exception.description",
                                                        a.bundleIdentifier, a.downloadURL, exception));
        return makeInstallError(kErrorInstallDownloadFailed,
                                _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadError",
                                                           a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL, exception));
    }

    if (!succeeded) {
        // A full disk gets its own error, with the system's one beneath it, because the user can
        // do something about it. It is tested before the abort, so it is reported even if the user
        // stopped the update meanwhile.
        if (downloadError.kind == HTTPTransferError::Kind::File && downloadError.posixError == ENOSPC) {
            Platform::Error error = makeInstallError(kErrorInstallNotEnoughSpace);
            error.setUnderlyingError(Platform::Error::posix(ENOSPC, downloadError.description));
            return error;
        }
        if (isAborted(a)) {
            xq_log_level(5, "Info: download of update aborted %@ %@", a.bundleIdentifier, a.downloadURL);
            // The user stopped the update: nothing of this attempt is kept to be
            // looked into, and a new attempt downloads into a folder of its own.
            QDir(a.tmpDir).removeRecursively();
            return makeInstallError(kErrorInstallAborted,
                                    _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL",
                                                               a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL));
        }
        // With httpsOnly set, an unsupported address is taken as a redirect to a scheme the
        // settings forbid, and gives the same error as a plain HTTP address at the start. Without
        // that setting it falls through to the general download error.
        if (httpRefused && downloadError.transfer == Platform::HttpError::UnsupportedURL) {
            xq_log_level(3, "Error: the download of %@ from %@ was redirected to an address the settings refuse (%@)",
                         a.bundleIdentifier, a.downloadURL, downloadError.description);
            return makeInstallError(kErrorInstallInsecureConnection,
                                    _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL",
                                                               a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL));
        }
        // These two cases only add the reason to the log; they return the same error as any other
        // failed transfer.
        if (downloadError.transfer == Platform::HttpError::BodyTooLarge)
            xq_log_level(3, "Error: the download of %@ grew past the %lld bytes its appcast declares with the margin, or a download may bring",
                         a.bundleIdentifier, limits.maxBytes);
        else if (downloadError.transfer == Platform::HttpError::TimedOut)
            xq_log_level(3, "Error: the download of %@ stalled or ran out of time (%@)", a.bundleIdentifier,
                         downloadError.description);
        xq_log_level(3, "Error: could not download the update for %@ from %@", a.bundleIdentifier, a.downloadURL);
        return makeInstallError(kErrorInstallDownloadFailed,
                                _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadError",
                                                           a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL,
                                                           downloadError.description));
    }

    // The transfer is over: the bytes no longer measure what is left to do, so the total is
    // replaced by -1, and the progress can no longer be cancelled.
    changeProgress(a, [](Platform::Progress &p) {
        p.setCancellable(false);
        p.setTotalUnitCount(-1);
    });

    a.downloadedFileSize = qint64(fileSize(a.downloadedFilePath));
    // A transfer can succeed and still bring nothing. Stopping here keeps an empty file from
    // reaching the steps that guess its type and verify it.
    if (a.downloadedFileSize == 0) {
        QVariantMap details = _makeDictionaryOfVariables("downloadedFilePath", a.downloadedFilePath);
        details.insert(QStringLiteral("NSUnderlyingError"), QStringLiteral("!downloadedFilePath.fileURL.fileSize"));
        return makeInstallError(kErrorInstallExtractionFailed, details);
    }
    return std::nullopt;
}

// ---- A missing extension

QString AppUpdateHelper::guessedExtensionForDownload(const QString &path, qint32 *magicOut, bool *recognised)
{
    QFile file(path);
    qint32 magic = 0;
    qint64 size = 0;
    qint32 trailer = 0;
    if (file.open(QIODevice::ReadOnly)) {
        magic = readInt(file);
        size = file.size();
        // The trailer starts 512 bytes before the end: in a file of 1000 bytes it is read at
        // offset 488. Smaller files have none, and trailer stays 0.
        if (size > 512 && file.seek(size - 512)) trailer = readInt(file);
    }
    if (magicOut) *magicOut = magic;
    if (recognised) *recognised = true;
    const quint32 m = quint32(magic);
    if (m == 0x00088B1F) return QStringLiteral("tgz");
    // Must stay ahead of the test of the lowest byte below: this number also ends in 0x78, so a
    // pkg would otherwise be taken for a dmg.
    if (m == 0x21726178) return QStringLiteral("pkg");
    if (m == 0x04034B50) return QStringLiteral("zip");
    if (m == 0x587A37FD) return QStringLiteral("txz");   // xz: FD 37 7A 58 5A 00
    // Looks at the first byte only and so matches far more files than the other tests; the exact
    // numbers have to be tried before it.
    if ((m & 0xFF) == 0x78) return QStringLiteral("dmg");
    if (m == 0x31685A42) return QStringLiteral("dmg");
    if (m == 0x39685A42) {
        // 963140162 is 0x39685A42 in decimal. The check only reports that such a file turned up;
        // the answer is still dmg.
        XQ_CHECK_FAILED("magic != 963140162", path);
        return QStringLiteral("dmg");
    }
    // Tried after most of the first numbers, for disk images whose beginning gives no hint. The
    // size is tested again because the trailer is only read from files above 512 bytes.
    if (size > 512 && (quint32(trailer) == 0x20494645 || quint32(trailer) == 0x796C6F6B)) return QStringLiteral("dmg");
    if (m == 0x4F44213C) return QStringLiteral("zip");
    // The caller still gets dmg as a usable answer, but can see from this flag that it is a
    // default and not a finding.
    if (recognised) *recognised = false;
    return QStringLiteral("dmg");
}

// Runs after download() and before anything that goes by the file's extension. It changes
// a.downloadedFilePath, so paths copied earlier are out of date afterwards.
void AppUpdateHelper::guessMissingExtension(UpdateAttempt &a)
{
    // A version at the end of a name can look like an extension: "App-1.2" has the suffix "2",
    // which is not known, so the type is guessed and appended, as in "App-1.2.zip".
    if (isKnownDownloadExtension(QFileInfo(a.downloadedFilePath).suffix())) return;
    reportStep(a, UpdateStep::GuessingExtension);
    qint32 magic = 0;
    bool recognised = true;
    const QString extension = guessedExtensionForDownload(a.downloadedFilePath, &magic, &recognised);
    if (!recognised) {
        xq_log_level(3, "Error: download has no extension and could not recover it from magic %@ %@ %i ... defaulting to dmg",
                     a.bundleIdentifier, a.downloadURL, magic);
        reportErrorEvent(kErrorInstallUnknownDownloadType,
                         _makeDictionaryOfVariables("bundleIdentifier, _fileSize, magicNum, downloadURL",
                                                    a.bundleIdentifier, qint64(fileSize(a.downloadedFilePath)), magic,
                                                    a.downloadURL));
    }
    xq_log_level(5, "Warning: download has no extension, guessing %@ %@ %@", a.bundleIdentifier, a.downloadURL, extension);
    const QString renamed = a.downloadedFilePath + QLatin1Char('.') + extension;
    if (!QFile::rename(a.downloadedFilePath, renamed)) {
        xq_log_level(3, "Error: unable to move file from to %@ %@", a.downloadedFilePath, renamed);
        XQ_CHECK_FAILED("0", renamed);
    }
    a.downloadedFilePath = renamed;
}

// ---- Checksum and signature

QString AppUpdateHelper::SHA256ChecksumForFileAtPath(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        xq_log_level(3, "Error: SHA256ChecksumForFileAtPath:  %@  %@", path, file.errorString());
        XQ_CHECK_FAILED("stream", path);
        return {};
    }
    // The smart pointer frees the context on each of the returns below.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1) return {};
    // The file is read in pieces of 1 MiB, so the memory needed does not grow with the size of the
    // download.
    QByteArray buffer(kChecksumReadSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), kChecksumReadSize);
        if (n == 0) break;
        if (n < 0) {
            // A failed read gives no checksum rather than the checksum of part of the file.
            xq_log_level(3, "Error: SHA256ChecksumForFileAtPath:  %@  %@", path, file.errorString());
            XQ_CHECK_FAILED("read", path);
            return {};
        }
        EVP_DigestUpdate(hash.get(), buffer.constData(), size_t(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash.get(), digest, &length) != 1) return {};
    // The 32 bytes of a SHA-256 become 64 lower-case digits, the length verifyChecksum asks of the
    // cask's value.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

std::optional<Platform::Error> AppUpdateHelper::verifyChecksum(UpdateAttempt &a)
{
    reportStep(a, UpdateStep::VerifyingChecksum);
    // The setting has three levels: 0 skips the check, 1 warns about a mismatch and goes on, and
    // any other value refuses the update.
    const qint64 setting = defaultInt(QStringLiteral("SecurityDisallowUnexpectedChecksum"));
    // A cask value that is not 64 characters long cannot be a SHA-256 in hexadecimal, so there is
    // nothing to compare with and the file is not read at all.
    if (setting == 0 || a.caskSHA256.length() != 64) return std::nullopt;
    a.computedSHA256 = SHA256ChecksumForFileAtPath(a.downloadedFilePath);
    // Upper and lower case are treated alike, since a cask may write its digits either way while
    // the computed ones are lower case.
    if (!a.computedSHA256.isEmpty() && a.computedSHA256.compare(a.caskSHA256, Qt::CaseInsensitive) == 0) {
        xq_log_level(5, "Info: checksum of downloaded file matches expectation! [%@]", a.computedSHA256);
        return std::nullopt;
    }
    xq_log_level(3, "Error: checksum of downloaded file does NOT match: expected: {%@} got: {%@}", a.caskSHA256,
                 a.computedSHA256);
    // The alert does not wait for an answer: the installation goes on while the user is being
    // told.
    if (setting == 1) {
        showNonModalAlertAfter(1.0, localized(QStringLiteral("Security Warning")),
                               makeLocalizedString("The checksum of the downloaded file does not match expectation.\nExpected Checksum: %@\nActual Checksum: %@\nDownload URL: %@",
                                                   a.caskSHA256, a.computedSHA256, a.downloadURL),
                               localized(QStringLiteral("OK")));
        return std::nullopt;
    }
    const QString additionalInfo = makeLocalizedString("Expected Checksum: %@\nActual Checksum: %@\nDownload URL: %@",
                                                       a.caskSHA256, a.computedSHA256, a.downloadURL);
    return makeInstallError(kErrorInstallChecksumMismatch,
                            _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, caskSHA256, computedSHA256, additionalInfo",
                                                       a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL, a.caskSHA256,
                                                       a.computedSHA256, additionalInfo));
}

std::optional<Platform::Error> AppUpdateHelper::verifyDownloadSignature(UpdateAttempt &a)
{
    // The appcast's EdDSA signature. An installed application that declares its
    // key accepts only downloads with a valid signature of that key: a missing,
    // undecodable or DSA-only signature is refused like a wrong one.
    if (!a.useSparkleURL) return std::nullopt;
    // The key is taken from the app already installed, not from the download, which could
    // otherwise bring a key that fits its own signature. The fix-ups are switched off because only
    // the value as written in the Info.plist is wanted.
    const InfoDictionary installed = InfoPlistHelper::dictionaryWithInfoPlistOfApp(
        a.app->path(), {.fixupBundleIdentifier = false, .fixupVersionNumbers = false, .blockUnwantedApps = false,
                        .applyTypePrefix = false});
    const QString publicKey = installed.value(QStringLiteral("SUPublicEDKey")).toString().trimmed();
    // An app that declares no key gives nothing to verify against, so its download passes this
    // step without a signature.
    if (publicKey.isEmpty()) return std::nullopt;
    const auto sparkle = a.app->updateInfoSparkle();
    // Without appcast information the signature stays null and still goes to verifyFile, so that a
    // missing signature is refused there and not skipped.
    const QString signature = sparkle ? sparkle->downloadSignatureDSA() : QString();
    QString why;
    if (DownloadSignature::verifyFile(a.downloadedFilePath, publicKey, signature, &why) == DownloadSignature::Outcome::Valid) {
        xq_log_level(5, "Info: EdDSA signature of downloaded file is valid %@", a.bundleIdentifier);
        return std::nullopt;
    }
    xq_log_level(3, "Error: EdDSA signature of downloaded file is refused %@ %@ (%@)", a.bundleIdentifier, a.downloadURL, why);
    const QString additionalInfo = makeLocalizedString("The EdDSA signature of the downloaded update does not match the key of the installed app.\nDownload URL: %@",
                                                       a.downloadURL);
    // Shares its error code with a wrong checksum; signatureProblem and additionalInfo tell the
    // two apart.
    return makeInstallError(kErrorInstallChecksumMismatch,
                            _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, signatureProblem, additionalInfo",
                                                       a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL, why,
                                                       additionalInfo));
}
