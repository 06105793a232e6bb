// The check for a download that holds the very version that is installed.
#include "Installation/AppUpdateHelper.h"

#include "DataModel/AppInfo.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/TaskHelpers.h"
#include "Platform/Clock.h"

using namespace marlo;

namespace {

// In seconds, as secsTo below returns them: 3 days of 86400 seconds.
constexpr qint64 kCaskRetryReportAge = 259200;
// The vendor whose identical downloads are reported with a look at its download server.
const char *const kDiagnosedBundleIdentifier = "com.spotify.client";
const char *const kDiagnosedDownloadAddress = "https://download.scdn.co/Spotify.dmg";

QString versionPair(const InfoDictionary &plist)
{
    // Joins the two version keys with a bar: short version 2.1 and bundle version 210 give
    // 2.1|210.
    return makeString("%@|%@", plist.value(QStringLiteral("CFBundleShortVersionString")),
                      plist.value(QStringLiteral("CFBundleVersion")));
}

} // namespace

std::optional<Platform::Error> AppUpdateHelper::checkIfPlist(const InfoDictionary &plist, const InfoDictionary &oldPlist,
                                                             const AppInfo &app, const QString &fullPath,
                                                             bool weAreDoingCaskRetry, bool useSparkleURL,
                                                             const QString &caskNameOrDownloadURL, const QString &downloadURL)
{
    // The whole dictionaries are compared, so one differing key, even one unrelated to versions,
    // ends the check and lets the update go on.
    if (plist != oldPlist) return std::nullopt;
    // Only the presence of the setting counts here, not its value; an entry that has it is exempt
    // from this check.
    if (app.configFileEntry().shouldFixupVersionInformation().isValid()) return std::nullopt;

    const qint64 infoPlistEntries = plist.size();
    const QString plistVersions = versionPair(plist);
    const QString oldPlistVersions = versionPair(oldPlist);
    // Follows from the equality tested above; both strings are still built because the reports
    // carry them.
    XQ_ASSERT(plistVersions == oldPlistVersions);

    const auto newest = app.newestVersion();
    const auto installed = app.installedVersion();
    const QString newestSVS = newest ? newest->svs() : QString();
    const QString newestBV = newest ? newest->bv() : QString();
    const QString installedBV = installed ? installed->bv() : QString();
    const QString installedSVS = installed ? installed->svs() : QString();
    const QString bundleIdentifier = app.bundleIdentifier();

    // Each plist is resolved against its own bundle, the old one in the installed path and the new
    // one in the extracted path.
    const quint64 oldSize = fileSize(InfoPlistHelper::getRealExecutablePath(app.path(), oldPlist));
    const quint64 newSize = fileSize(InfoPlistHelper::getRealExecutablePath(fullPath, plist));
    // Equal plists with executables of different size are not taken as the same version: the event
    // is reported and the update goes on. Only the sizes are compared, so the contents of the
    // executables play no part.
    if (oldSize != newSize) {
        reportErrorEvent(kErrorInstallSamePlistOtherExecutable, _makeDictionaryOfVariables(
                                 "caskNameOrDownloadURL, appInfo.bundleIdentifier, downloadURL, appInfo.newestVersion.svs, "
                                 "appInfo.newestVersion.bv, appInfo.installedVersion.bv, appInfo.installedVersion.svs, "
                                 "@(weAreDoingCaskRetry), @(infoPlistEntries), plistVersions, oldPlistVersions",
                                 caskNameOrDownloadURL, bundleIdentifier, downloadURL, newestSVS, newestBV, installedBV,
                                 installedSVS, weAreDoingCaskRetry, infoPlistEntries, plistVersions, oldPlistVersions));
        return std::nullopt;
    }

    xq_log_level(3, "Warning: dropping extracted update because it seems to be the one we have already installed  %@",
                 bundleIdentifier);
    const QString plistBV = plist.value(QStringLiteral("CFBundleVersion")).toString();
    const QString plistSVS = plist.value(QStringLiteral("CFBundleShortVersionString")).toString();
    // Asks whether the recorded installed version agrees with the plist, where a missing key
    // compares as empty text. The result only decides about the reports; the error at the end is
    // returned either way.
    const bool confirmed = installedBV == (plistBV.isNull() ? QString(QLatin1String("")) : plistBV)
                           && installedSVS == (plistSVS.isNull() ? QString(QLatin1String("")) : plistSVS);
    if (confirmed) {
        QString kind;
        if (weAreDoingCaskRetry) {
            // A cask retry is reported only when the release has a valid date more than three days
            // back. After 2 days, 172800 seconds, kind stays empty and nothing is sent; after 4
            // days, 345600 seconds, it is set.
            const QDateTime released = app.newestReleaseDate();
            if (released.isValid() && released.secsTo(Platform::Clock::now()) > kCaskRetryReportAge)
                kind = QStringLiteral("downloadedCASKRETRYVersionFaulty");
        } else {
            kind = useSparkleURL ? QStringLiteral("downloadedFEEDVersionFaulty") : QStringLiteral("downloadedCASKVersionFaulty");
        }
        if (!kind.isEmpty()) {
            // The names pair with the values by position, so a change here needs the same change
            // in both reportErrorEvent calls below.
            const QString names = QStringLiteral(
                "aaaErrorType, caskNameOrDownloadURL, appInfo.bundleIdentifier, downloadURL, appInfo.newestVersion.svs, "
                "appInfo.newestVersion.bv, appInfo.installedVersion.bv, appInfo.installedVersion.svs, "
                "@(weAreDoingCaskRetry), @(infoPlistEntries), plistVersions, oldPlistVersions");
            if (bundleIdentifier == QLatin1String(kDiagnosedBundleIdentifier)) {
                // curl may use up its limit of 30 seconds, so it runs on a background queue and
                // the update does not wait for it. The values are captured by copy because
                // checkIfPlist may have returned by then. With --head only the headers are
                // requested, not the file itself.
                dispatch_async_back([=] {
                    const QString additionalInfo =
                        runAsTask({QStringLiteral("/usr/bin/curl"), QStringLiteral("-m"), QStringLiteral("30"),
                                   QStringLiteral("--head"), QStringLiteral("-vvvv"), QString::fromLatin1(kDiagnosedDownloadAddress)});
                    dispatch_async_main([=] {
                        reportErrorEvent(28, _makeDictionaryOfVariables(
                                                 (names + QStringLiteral(", additionalInfo")).toLatin1().constData(), kind,
                                                 caskNameOrDownloadURL, bundleIdentifier, downloadURL, newestSVS, newestBV,
                                                 installedBV, installedSVS, weAreDoingCaskRetry, infoPlistEntries,
                                                 plistVersions, oldPlistVersions, additionalInfo));
                    });
                });
            } else {
                // Counts the reports sent from this branch; the branch above leaves the counter
                // alone.
                setDefaultInt(QStringLiteral("SuspiciousFailuresSinceLastScan"),
                              defaultInt(QStringLiteral("SuspiciousFailuresSinceLastScan")) + 1);
                reportErrorEvent(28, _makeDictionaryOfVariables(names.toLatin1().constData(), kind, caskNameOrDownloadURL,
                                                                bundleIdentifier, downloadURL, newestSVS, newestBV, installedBV,
                                                                installedSVS, weAreDoingCaskRetry, infoPlistEntries,
                                                                plistVersions, oldPlistVersions));
            }
        }
    }
    // After an appcast attempt this error leads updateApp on to the cask; after a cask retry it
    // makes updateApp return the first attempt's error instead.
    return makeInstallError(kErrorInstallUpdateIdenticalToInstalled,
                            _makeDictionaryOfVariables("caskNameOrDownloadURL, appInfo.bundleIdentifier, downloadURL",
                                                       caskNameOrDownloadURL, bundleIdentifier, downloadURL));
}
