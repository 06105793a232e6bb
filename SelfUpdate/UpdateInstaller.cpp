/*
 * Takes an offered release from download to installed bundle. prepare() collects its results in a
 * PreparedUpdate and hands it out only when every check has passed; install() then swaps the
 * unpacked bundle in, or passes the signed archive on where administrator rights are needed, and
 * relaunch() follows once that has worked. The temporary folder named in PreparedUpdate ties the
 * steps together: a failed prepare() and every install() remove it, so the caller has to call
 * discard() only for an update it prepared and then did not install.
 */
#include "SelfUpdate/UpdateInstaller.h"

#include "Installation/AppUpdateHelper.h"
#include "Installation/AuthorizationTest.h"
#include "Installation/DownloadSignature.h"
#include "Installation/InstallToolLimits.h"
#include "Installation/PrivilegedRoutes.h"
#include "Installation/Unarchiving/QZSUPlainInstaller.h"
#include "Installation/Unarchiving/QZSUUnarchiver.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/SmallHelpers.h"
#include "Platform/Bundle.h"
#include "Platform/ChildProcess.h"
#include "Platform/PropertyList.h"
#include "Sources/HTTPTransfers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>


using namespace marlo;

namespace {

// The extensions a download keeps; any other is guessed from its first bytes.
bool hasArchiveExtension(const QString &path)
{
    // Only the part after the last dot counts, so "Velkora.tar.gz" is known by "gz". The
    // comparison is case-sensitive: "Velkora.ZIP" is treated as unknown and gets a guessed
    // extension added.
    static const QStringList known = {QStringLiteral("zip"), QStringLiteral("dmg"), QStringLiteral("tar"),
                                      QStringLiteral("gz"),  QStringLiteral("tgz"), QStringLiteral("bz2"),
                                      QStringLiteral("tbz"), QStringLiteral("tbz2"), QStringLiteral("xz"),
                                      QStringLiteral("txz"), QStringLiteral("lzma")};
    return known.contains(QFileInfo(path).suffix());
}

QString bundleIdentifierOf(const QVariantMap &info) { return info.value(QStringLiteral("CFBundleIdentifier")).toString(); }

// The most bytes the download of the program's own update brings: the length the
// feed declares with its margin, never more than root would take from it.
qint64 ownUpdateLengthLimit(qint64 declared)
{
    // A missing or unreadable length arrives here as 0. Whenever no positive limit comes of the
    // declared length, the fixed maximum applies alone, so the download is never without a limit.
    const qint64 limit = AppUpdateHelper::declaredLengthLimit(declared);
    return limit > 0 ? qMin(limit, InstallToolLimits::kLargestOwnUpdateDownload) : InstallToolLimits::kLargestOwnUpdateDownload;
}

} // namespace

std::optional<UpdateProblem> UpdateInstaller::prepare(const UpdateOffer &offer, const Host &host,
                                                      const DownloadProgress &progress, const std::function<void()> &downloaded,
                                                      const CancelTest &cancelled, PreparedUpdate *prepared)
{
    const QString downloadURL = offer.item.downloadURL;
    PreparedUpdate update;
    // Captures update by reference, so it removes whatever folder exists at the moment of the
    // failure; before one is made, discard() does nothing. The user sees text, while details goes
    // to the log.
    auto fail = [&](const QString &text, const QString &details) -> std::optional<UpdateProblem> {
        xq_log_level(3, "Error: the update to Velkora %@ from %@ stopped: %@", offer.version, downloadURL, details);
        discard(update);
        return UpdateProblem{text};
    };
    // Checked before anything is downloaded, since without a usable key the signature check
    // further down could not succeed.
    if (DownloadSignature::ed25519PublicKey(host.publicEDKey).isEmpty())
        return fail(localized(QStringLiteral("This copy of Velkora has no public EdDSA key to check updates with.")),
                    QStringLiteral("no public key"));

    // ---- The download, with the limits of every update's download.
    const bool httpRefused = defaultInt(QStringLiteral("SecurityDisallowHTTPConnections")) != 0;
    // Catches an offered address that is plainly http before a folder is made. The same flag also
    // goes into the download limits below.
    if (httpRefused && downloadURL.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return fail(localized(QStringLiteral("The update would be downloaded over an insecure connection, which the security settings refuse.")),
                    QStringLiteral("an http download"));
    update.tmpDir = makeTempDirectory(false);
    if (update.tmpDir.isEmpty() || !QFileInfo(update.tmpDir).isDir())
        return fail(localized(QStringLiteral("The update could not be downloaded: no temporary folder could be made.")),
                    QStringLiteral("no temporary folder"));
    update.downloadPath = QDir(update.tmpDir).filePath(AppUpdateHelper::downloadFileNameForURL(downloadURL));
    xq_log_level(5, "Info: downloading the update to Velkora %@ from %@", offer.version, downloadURL);

    using Clock = std::chrono::steady_clock;
    // The minimum stands for "nothing reported yet". It needs its own test in the block, because
    // subtracting it from the current time would overflow.
    Clock::time_point lastReport = Clock::time_point::min();
    const HTTPProgressBlock progressBlock = [&](qint64 received, qint64 expected) {
        const Clock::time_point now = Clock::now();
        // Lets the first report through and then at most one per 100 ms: of calls at 0, 40 and 120
        // ms the one at 40 is dropped. The last call of a download can be dropped too, so progress
        // need not end at the full size.
        if (lastReport != Clock::time_point::min() && now - lastReport < std::chrono::milliseconds(100)) return;
        lastReport = now;
        if (progress) progress(received, expected);
    };
    HTTPFileDownloader downloader;
    downloader.destinationPath = update.downloadPath;
    const bool complete = downloader.downloadURL(
        QUrl::fromEncoded(downloadURL.toUtf8(), QUrl::TolerantMode), {}, progressBlock, [&] { return cancelled && cancelled(); },
        AppUpdateHelper::downloadLimits(httpRefused, ownUpdateLengthLimit(offer.item.downloadSize.toLongLong())));
    // Asked before the result is looked at, so that a cancelled download is not reported as a
    // failed one. A cancellation that arrives just as the last bytes do still counts; after this
    // point cancelled is not asked again. The text stays empty, and the flag tells the caller that
    // there is no error to show.
    if (cancelled && cancelled()) {
        xq_log_level(5, "Info: the download of the update to Velkora %@ was cancelled", offer.version);
        discard(update);
        return UpdateProblem{QString(), true};
    }
    // A complete transfer may still be the page of a 404, so the status has to be 200 as well. The
    // reason is the status in that case and the downloader's own error otherwise.
    if (!complete || downloader.httpStatus() != 200) {
        const QString reason = complete ? QStringLiteral("HTTP status %1").arg(downloader.httpStatus()) : downloader.error.description;
        return fail(makeLocalizedString("The update could not be downloaded (%@).", reason), reason);
    }
    if (QFileInfo(update.downloadPath).size() == 0)
        return fail(localized(QStringLiteral("The update could not be downloaded (the download is empty).")), QStringLiteral("empty download"));
    if (downloaded) downloaded();

    // ---- Nothing of it is opened before its signature is found valid.
    QString why;
    // The feed supplies the signature, but the key comes from the running program. Any outcome
    // other than Valid ends the update, and why reaches only the log.
    if (DownloadSignature::verifyFile(update.downloadPath, host.publicEDKey, offer.item.downloadSignatureDSA, &why)
        != DownloadSignature::Outcome::Valid)
        return fail(localized(QStringLiteral("The update is not signed with the key of Velkora and was not installed.")), why);
    xq_log_level(5, "Info: the EdDSA signature of the update to Velkora %@ is valid", offer.version);

    // ---- Unpacking, and the new bundle in it.
    if (!hasArchiveExtension(update.downloadPath)) {
        // The unarchiver is looked up by path, so a file named "download" that is guessed to be a
        // zip becomes "download.zip". If the rename fails, the old path stays in use and the
        // lookup decides.
        const QString renamed = update.downloadPath + QLatin1Char('.') + AppUpdateHelper::guessedExtensionForDownload(update.downloadPath);
        if (QFile::rename(update.downloadPath, renamed)) update.downloadPath = renamed;
    }
    const std::unique_ptr<QZSUUnarchiverProtocol> unarchiver =
        QZSUUnarchiver::unarchiverForPath(update.downloadPath, host.bundlePath, QString());
    if (!unarchiver)
        return fail(localized(QStringLiteral("The update could not be unpacked.")), QStringLiteral("no unarchiver for the download"));
    if (const std::optional<Platform::Error> error = unarchiver->unarchive())
        return fail(localized(QStringLiteral("The update could not be unpacked.")), error->description());

    const QString bundleIdentifier = bundleIdentifierOf(host.info);
    // The destination folder is derived from downloadPath, which must therefore be the path after
    // the rename, the one that was unpacked.
    update.bundlePath = findBundle(QZSUUnarchiverDestinationFolder(update.downloadPath), bundleIdentifier);
    if (update.bundlePath.isEmpty())
        return fail(localized(QStringLiteral("The update holds no copy of Velkora.")),
                    QStringLiteral("no bundle with the identifier %1").arg(bundleIdentifier));
    const Platform::Bundle bundle(update.bundlePath);
    const QFileInfo executable(bundle.executablePath());
    if (!executable.isFile() || !executable.isExecutable())
        return fail(localized(QStringLiteral("The update holds a damaged copy of Velkora.")), QStringLiteral("no executable"));
    // The unpacked bundle's own versions are put into a feed item so that isNewer() applies the
    // same rule as to the feed. What the feed promised is not relied on: if it offers 2.0 but the
    // archive holds 1.4, a running 1.5 refuses it.
    SparkleFeedItem found;
    found.shortVersionString = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString();
    found.bundleVersion = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
    found.versionToCompare = found.bundleVersion.isEmpty() ? found.shortVersionString : found.bundleVersion;
    update.version = found.shortVersionString.isEmpty() ? found.bundleVersion : found.shortVersionString;
    if (!UpdateFeed::isNewer(found, host.info.value(QStringLiteral("CFBundleShortVersionString")).toString(),
                             host.info.value(QStringLiteral("CFBundleVersion")).toString()))
        return fail(makeLocalizedString("The update holds Velkora %@, which is not newer than this copy.", update.version),
                    QStringLiteral("bundle version %1").arg(update.version));
    *prepared = update;
    // The temporary folder stays in place and now belongs to the caller, who passes it to
    // install() or discard(). On every other way out *prepared is left untouched.
    return std::nullopt;
}

std::optional<UpdateProblem> UpdateInstaller::install(const PreparedUpdate &prepared, const Host &host, const UpdateOffer &offer)
{
    const bool unquarantine = AppUpdateHelper::shouldUnquarantine();
    xq_log_level(5, "Info: installing Velkora %@ at %@", prepared.version, host.bundlePath);
    if (QZSPUNeedsSystemAuthorizationAccess(host.bundlePath)) {
        // Where the user cannot write the bundle, root is handed the signed
        // archive, not what was unpacked as the user: root checks its signature
        // against the installed bundle's key, unpacks it and checks the bundle in
        // it itself, so that no process of the user can change what root installs.
        PrivilegedRoutes::Attempt attempt;
        attempt.bundleIdentifier = bundleIdentifierOf(host.info);
        attempt.caskNameOrDownloadURL = offer.item.downloadURL;
        attempt.downloadURL = offer.item.downloadURL;
        attempt.downloadedFilePath = prepared.downloadPath;
        attempt.appPath = host.bundlePath;
        const std::optional<Platform::Error> error = PrivilegedRoutes::installSignedUpdateWithAdministratorRights(
            attempt, prepared.downloadPath, offer.item.downloadSignatureDSA, unquarantine, prepared.tmpDir);
        // Done after success and failure alike, and only once the call has returned, because the
        // archive it reads lies in this folder. Another try needs a new prepare().
        discard(prepared);
        if (!error) return std::nullopt;
        xq_log_level(3, "Error: Velkora %@ could not be installed with administrator rights: %@", prepared.version,
                     error->description());
        return UpdateProblem{localized(QStringLiteral("The update could not be installed with administrator rights. Velkora stays as it was."))};
    }
    Platform::Error error;
    // The user can write the bundle here, so the copy that prepare() unpacked and checked is used
    // directly, without going back to the archive.
    const bool installed = QZSUPlainInstaller::updateAppAtURL(host.bundlePath, host.bundlePath, prepared.bundlePath,
                                                              unquarantine, {}, &error);
    discard(prepared);
    if (installed) return std::nullopt;
    xq_log_level(3, "Error: Velkora %@ could not be installed: %@", prepared.version, error.description());
    return UpdateProblem{localized(QStringLiteral("The update could not be installed. Velkora stays as it was."))};
}

void UpdateInstaller::discard(const PreparedUpdate &prepared)
{
    // An empty path must not get as far as QDir, which takes it for the current directory. A
    // second call for the same update finds no folder and does nothing.
    if (!prepared.tmpDir.isEmpty() && QFileInfo(prepared.tmpDir).isDir()) QDir(prepared.tmpDir).removeRecursively();
}

QString UpdateInstaller::findBundle(const QString &folder, const QString &bundleIdentifier)
{
    // Searches level by level, so a bundle nearer the top wins over a deeper one, and within a
    // folder the order is by name. With three rounds "A/B/Velkora.app" is found, but
    // "A/B/C/Velkora.app" is not. Links are left out, which keeps the search inside the unpacked
    // folder.
    QStringList level = {folder};
    for (int depth = 0; depth < 3 && !level.isEmpty(); ++depth) {
        QStringList next;
        for (const QString &parent : level) {
            const QFileInfoList entries =
                QDir(parent).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
            for (const QFileInfo &entry : entries) {
                // Only plain folders are queued for the next round. A bundle is judged by its
                // Info.plist and not entered, so a helper program inside another bundle is never
                // picked.
                if (entry.suffix() != QLatin1String("app")) {
                    next << entry.absoluteFilePath();
                    continue;
                }
                const QVariantMap info = Platform::plistFromFile(entry.absoluteFilePath() + QStringLiteral("/Contents/Info.plist")).toMap();
                // Without the test for an empty identifier, a host that has none would match any
                // bundle whose Info.plist is missing or names none.
                if (!bundleIdentifier.isEmpty() && bundleIdentifierOf(info) == bundleIdentifier) return entry.absoluteFilePath();
            }
        }
        level = next;
    }
    return {};
}

bool UpdateInstaller::relaunch(const QString &bundlePath, qint64 processIdentifier)
{
    // The executable's path is read from the bundle now, not when the process ends, so call this
    // after install() has put the new bundle in place. True means only that the wait has begun;
    // ending the process is left to the caller.
    const bool started = Platform::startWhenProcessEnds(processIdentifier, Platform::Bundle(bundlePath).executablePath());
    if (started)
        xq_log_level(5, "Info: Velkora at %@ starts again once this process (%lli) has ended", bundlePath,
                     static_cast<long long>(processIdentifier));
    else xq_log_level(3, "Error: the relaunch of Velkora at %@ could not be started", bundlePath);
    return started;
}
