/*
 * Replaces an application bundle, or runs an installer package, with administrator rights and
 * turns the outcome into an optional error. The two swap entry points pack their request into a
 * RightsSwap for installWithRights, which asks the privileged helper first and falls back to a
 * tool started through an Authorization; the package run goes through an Authorization alone. A
 * started tool's output is gathered by readToolOutput, and small parsers take the progress and the
 * error code from the text so far. The "installing" flag and the authorization are shared by these
 * steps and released by hand, so a new way out must clear the one and free the other.
 */
#include "Installation/PrivilegedRoutes.h"

#include "Installation/AppUpdateHelper.h"
#include "Installation/InstallToolLimits.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Installation/Unarchiving/QZSUFileManager.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Authorization.h"
#include "Platform/Description.h"
#include "Platform/FileManager.h"
#include "Platform/Paths.h"
#include "Platform/Progress.h"
#include "Platform/XPCConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <csignal>

using namespace marlo;
using Platform::Error;

namespace PrivilegedRoutes {

void setIsCurrentlyInstalling(bool installing);

namespace {

Error installError(qint64 code, const QVariantMap &details = {})
{
    return Error(QString::fromLatin1(kInstallErrorDomain), code, details);
}

// Finds a tool in three steps: the setting wins without a look at whether its file exists, the
// installed copy counts only when it is there, and the resource path is returned as it comes. A
// missing tool may therefore show up only when it is started.
QString companionOrResource(const QString &settingKey, const QString &name)
{
    const QString configured = defaultString(settingKey);
    if (!configured.isEmpty()) return configured;
    const QString installed = Platform::macPath(QStringLiteral("/Library/PrivilegedHelperTools/"))
                              + HelperNames::installedCompanionName(name);
    if (QFileInfo::exists(installed)) return installed;
    return resourcePath(name);
}

// Leading integer of a text ("12abc" gives 12; no digits give 0).
qint64 leadingInteger(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype end = 0;
    // A sign is accepted because the tools' progress can be negative: "-1" has to come out as -1,
    // the value that stands for waiting.
    if (end < t.size() && (t[end] == QLatin1Char('-') || t[end] == QLatin1Char('+'))) ++end;
    while (end < t.size() && t[end].isDigit()) ++end;
    bool ok = false;
    // The conversion fails for an empty text, a lone sign or a number beyond 64 bits, and each of
    // these gives 0 like a text without digits.
    const qint64 value = t.left(end).toLongLong(&ok);
    return ok ? value : 0;
}

// Creates the authorization and obtains the administrator right. A failure is
// logged, reported (not for the platform's internal error) and answered with the
// step's code: the dialog cancelled and the credentials denied have codes of
// their own per route.
std::optional<Error> obtainAdministratorRights(std::unique_ptr<Platform::Authorization> *authorization, const Attempt &a,
                                        qint64 canceledCode, qint64 deniedCode, bool eventsCarryRetryFlag)
{
    const QString caskNameOrDownloadURL = a.caskNameOrDownloadURL;
    const QString bundleIdentifier = a.bundleIdentifier;
    const QString downloadURL = a.downloadURL;
    const QString downloadedFilePath = a.downloadedFilePath;
    const bool weAreDoingCaskRetry = a.weAreDoingCaskRetry;
    // Builds the answer for failures that are no choice of the user. The event is left out for
    // errAuthorizationInternal, but the returned error carries the status either way. In the
    // dictionary calls the names in the text and the values after it stand in the same order, so a
    // new value must be added to both at the same position.
    auto failure = [&](qint64 code, Platform::OSStatus status) {
        if (status != Platform::errAuthorizationInternal)
            reportErrorEvent(int(code), eventsCarryRetryFlag
                                            ? _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, @(status), @(weAreDoingCaskRetry)",
                                                                         caskNameOrDownloadURL, bundleIdentifier, downloadURL, status, weAreDoingCaskRetry)
                                            : _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, @(status)",
                                                                         caskNameOrDownloadURL, bundleIdentifier, downloadURL, status));
        return installError(code, _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath, @(status)",
                                                             caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath, status));
    };
    Platform::OSStatus status = Platform::Authorization::create(authorization);
    if (status != Platform::errAuthorizationSuccess) {
        xq_log_level(3, "Error: could not AuthorizationCreate(), you should reboot %@ %@ %i", bundleIdentifier,
                     caskNameOrDownloadURL, status);
        // Nothing is freed here, as creating the authorization is what failed. From here on, each
        // way out that does not hand the authorization to the caller has to free it.
        return failure(20, status);
    }
    // The wait for an answer is bounded by the same limit that bounds a tool's silence.
    status = (*authorization)->copyRights(QString::fromLatin1(Platform::kAuthorizationRightExecute), true,
                                         InstallToolLimits::silenceLimitMilliseconds());
    if (status == Platform::errAuthorizationSuccess) return std::nullopt;
    xq_log_level(3, "Error: could not AuthorizationCopyRights()  %@ %@ %i", bundleIdentifier, caskNameOrDownloadURL, status);
    (*authorization)->free(true);
    // A cancelled or denied request sends no error event and carries no details; the log line
    // above is its only trace here.
    if (status == Platform::errAuthorizationCanceled) return installError(canceledCode);
    if (status == Platform::errAuthorizationDenied) return installError(deniedCode);
    return failure(21, status);
}

} // namespace

// The flag is set and cleared by plain calls, with no guard object: a function here that sets it
// must clear it on success and on failure alike, or the engine goes on believing that an
// installation runs.
void setIsCurrentlyInstalling(bool installing) { AppUpdateHelper::setIsCurrentlyInstalling(installing); }

void reportStep(Platform::Progress *progress, UpdateStep step, int percent) { reportUpdateStep(progress, step, percent); }

void reportInstalling(Platform::Progress *progress, double percent)
{
    // Any negative value counts as waiting, not just -1. Otherwise the fraction is cut off, so
    // 42.9 is shown as 42.
    if (percent < 0) reportUpdateStep(progress, UpdateStep::WaitingForOtherInstallations);
    else reportUpdateStep(progress, UpdateStep::Installing, int(percent));
}

bool readToolOutput(Platform::ChildProcess &tool, QString *output, const std::function<void()> &afterPiece)
{
    return tool.readOutput(
        Platform::ChildProcess::ReadUntil::Exit,
        [&](int, const QByteArray &bytes) {
            // Bytes that arrive together are cut up here: 2500 of them become pieces of 1024, 1024
            // and 452, with afterPiece called for each one that decodes.
            for (qsizetype at = 0; at < bytes.size(); at += 1024) {
                const QByteArray piece = bytes.mid(at, 1024);
                // A new stateless decoder for each piece keeps an error in one piece from
                // affecting the next.
                QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                const QString text = utf8.decode(piece);
                // A dropped piece skips afterPiece too, since the text has not changed.
                if (utf8.hasError()) continue;
                *output += text;
                if (afterPiece) afterPiece();
            }
        },
        {}, InstallToolLimits::silenceLimitMilliseconds());
}

QString administratorToolPath() { return companionOrResource(QStringLiteral("AdministratorToolPath"), QStringLiteral("Sarnaby")); }
QString installerToolPath() { return companionOrResource(QStringLiteral("InstallerToolPath"), QStringLiteral("installer")); }

QString administratorToolProgress(const QString &output)
{
    // The last "<" marks the newest report: "<10><45>" gives "45". A report still on its way works
    // as well, "<4" giving "4". Without a "<" the whole output is returned, which leadingInteger
    // then reads as 0 unless it begins with a number.
    const qsizetype at = output.lastIndexOf(QLatin1Char('<'));
    QString progress = at >= 0 ? output.mid(at + 1) : output;
    return progress.remove(QLatin1Char('>'));
}

qint64 administratorToolErrorCode(const QString &output)
{
    if (!output.contains(QLatin1Char('!')) || !output.contains(QLatin1Char('?'))) return 0;
    // For "copy !17? end" the part after the first "!" is "17? end", and its part before the "?"
    // is "17", so the result is 17. Text between the marks that does not begin with a number gives
    // 0, the same as no code at all.
    const QString afterBang = output.split(QLatin1Char('!')).value(1);
    return leadingInteger(afterBang.split(QLatin1Char('?')).value(0));
}

qint64 installerProgressPercent(const QString &output)
{
    // With "installer:%10.5" followed by "installer:%42.750000" the last part is "42.750000", and
    // the digits before its dot give 42. Until the dot has arrived the result is 0.
    const QString last = output.split(QStringLiteral("installer:%")).last();
    const qsizetype dot = last.indexOf(QLatin1Char('.'));
    if (dot < 0) return 0;
    return leadingInteger(last.left(dot));
}

// ---- the bundle swap with administrator rights ----

namespace {

// One swap with administrator rights: the request to the helper tool, and the
// administrator tool with its arguments.
struct RightsSwap {
    QString extractedAppPath;   // what is put in place (the new bundle, or the archive that holds it)
    // Asks the helper for this swap: true means done, false means failed, with or without an error
    // filled in. It may refer to the caller's variables, so it is valid only during that caller's
    // run.
    std::function<bool(PrivilegedInstallHelper &, const ProgressBlock &, std::optional<Error> *)> askHelper;
    QString tool;
    QStringList toolArguments;
};

// Runs the two routes one after the other for the same swap. A failure of the helper is logged and
// reported but not returned; the caller sees only how the administrator tool fared. On failure
// tmpDir is left in place, so its removal stays with the caller.
std::optional<Error> installWithRights(const Attempt &a, const QString &destinationAppPath, const RightsSwap &swap,
                                       const QString &tmpDir)
{
    const QString extractedAppPath = swap.extractedAppPath;
    const QString caskNameOrDownloadURL = a.caskNameOrDownloadURL;
    const QString bundleIdentifier = a.bundleIdentifier;
    const QString downloadURL = a.downloadURL;
    const QString downloadedFilePath = a.downloadedFilePath;
    const bool weAreDoingCaskRetry = a.weAreDoingCaskRetry;
    const QString fdaDebugInfo = PrivilegedInstallHelper::descriptionForErrorReports();
    // Remembers that the helper was asked and failed. The "installing" flag is then still on when
    // the second route begins, and the event of a failed tool records that it was a second try.
    bool tryAgain = false;
    // The success ending of both routes. The flag is cleared last, so it still covers the removal
    // of the temporary folder.
    auto finish = [&]() -> std::optional<Error> {
        reportStep(a.progress, UpdateStep::Finished);
        // The check for an empty path matters: QDir takes an empty path as the current directory,
        // which would then be the folder removed.
        if (!tmpDir.isEmpty()) QDir(tmpDir).removeRecursively();
        setIsCurrentlyInstalling(false);
        return std::nullopt;
    };

    // The privileged helper tool.
    if (PrivilegedInstallHelper::isWorking()) {
        setIsCurrentlyInstalling(true);
        PrivilegedInstallHelper helper;
        std::optional<Error> helperError;
        // The helper's values go through the same reportInstalling as the administrator tool's, so
        // a negative one shows the wait here too.
        const bool ok = swap.askHelper(helper, [&](double value) { reportInstalling(a.progress, value); },
                                       &helperError);
        if (ok) return finish();
        // Without an error object a failed request is still a failure.
        if (!helperError) helperError = Error(Error::kCocoaErrorDomain, 101,
                                                {{QStringLiteral("errorname"), QStringLiteral("noerror")}});
        xq_log_level(3, "Error: priviledged helper installation of downloaded package failed %@ %@ %@", bundleIdentifier,
                     caskNameOrDownloadURL, helperError->description());
        const bool willNeedAuth = true;
        const QString appInfoPath = a.appPath;
        const QString extractedAppURLPath = extractedAppPath;
        const QString installErrorDescription = helperError->description();
        const bool isUserAdmin = QZHostInformation::isUserAdmin();
        QVariantMap event = _makeDictionaryOfVariables(
            "@(willNeedAuth), caskNameOrDownloadURL, bundleIdentifier, downloadURL, appInfo.path, extractedAppURL.path, "
            "installError.description, @(weAreDoingCaskRetry), destinationAppPath, @(isUserAdmin), fdaDebugInfo",
            willNeedAuth, caskNameOrDownloadURL, bundleIdentifier, downloadURL, appInfoPath, extractedAppURLPath,
            installErrorDescription, weAreDoingCaskRetry, destinationAppPath, isUserAdmin, fdaDebugInfo);
        // Reported although the attempt goes on, because a later success of the administrator tool
        // would otherwise hide that the helper failed.
        reportErrorEvent(kErrorInstallPrivilegedHelperFailed, event);
        tryAgain = true;
    }

    // The administrator tool.
    auto leave = [&](const Error &e) -> std::optional<Error> {
        // Used for the ways out before the tool is started. At that point the flag is on only if
        // the helper was asked, so without that try there is nothing to clear.
        if (tryAgain) setIsCurrentlyInstalling(false);
        return e;
    };
    std::unique_ptr<Platform::Authorization> authorization;
    // Cancelling gives 32 and denied credentials 33 on this route; the package run uses 49 and 50,
    // so the caller can tell the routes apart by the code.
    if (const std::optional<Error> rightsError = obtainAdministratorRights(&authorization, a, 32, 33, true))
        return leave(*rightsError);
    // Looked at after the dialog, during which the application may have gone. QFileInfo::exists()
    // follows links and is false for a link whose target is missing, so the second test lets such
    // a link count as present.
    if (!QFileInfo::exists(a.appPath) && !QFileInfo(a.appPath).isSymLink()) {
        authorization->free(true);
        return leave(installError(19, _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath",
                                                                 caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath)));
    }

    // Needed for the case where the helper was not asked; after a failed request the flag is on
    // already.
    setIsCurrentlyInstalling(true);
    const QString tool = swap.tool;
    std::unique_ptr<Platform::ChildProcess> process;
    const Platform::OSStatus status = authorization->executeWithPrivileges(tool, swap.toolArguments, &process);
    if (status != Platform::errAuthorizationSuccess) {
        xq_log_level(3, "Error: could not AuthorizationExecuteWithPrivileges()  %@ %@ %i", bundleIdentifier,
                     caskNameOrDownloadURL, status);
        authorization->free(false);
        // An empty path is written as "NULL" so that the event shows it plainly.
        const QString toolPath = tool.isEmpty() ? QStringLiteral("NULL") : tool;
        reportErrorEvent(22, _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, toolPath, @(status), @(weAreDoingCaskRetry)",
                                                        caskNameOrDownloadURL, bundleIdentifier, downloadURL, toolPath, status, weAreDoingCaskRetry));
        setIsCurrentlyInstalling(false);
        return installError(22, _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath, @(status)",
                                                           caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath, status));
    }
    QString SarnabyOutput = QStringLiteral("");
    // The whole text so far is parsed after each piece, so a report cut in two corrects itself:
    // "<4" shows 4, and once "5>" has followed, "<45>" shows 45.
    const bool ended = readToolOutput(*process, &SarnabyOutput, [&] {
        if (a.progress)
            reportInstalling(a.progress, double(leadingInteger(administratorToolProgress(SarnabyOutput))));
    });
    // The tool was silent for the whole limit. It is killed and given a bounded time to end, so
    // that a hanging tool cannot hold up the installation for good.
    if (!ended) {
        process->sendSignal(SIGKILL);
        process->waitForExit(5000);
    }
    // The tool's word and its exit status must both say success.
    const bool succeeded = ended && SarnabyOutput.contains(QLatin1String("SUCCESS")) && !process->wasSignalled()
                           && process->waitForExit(5000) && process->exitStatus() == 0;
    // The child is released before the authorization it was started with is freed, on success and
    // on failure.
    process.reset();
    if (succeeded) {
        authorization->free(true);
        // Comes only after a success through the administrator tool, as someone whose helper did
        // the work needs no such advice. The lambda captures nothing, so it can run after this
        // function and its arguments are gone.
        dispatch_after_main(
            [] {
                UserMessage tip;
                tip.identifier = QStringLiteral("HelperToolTip");
                tip.title = localized(QStringLiteral("Did you know?"));
                tip.text = localized(QStringLiteral("Authenticating before every update is such a chore. Skip this step forever by installing a pre-authorized tool. See Settings > Updating > Privileged Install Helper Tool for more info."));
                tip.dontWarnAgainIdentifier = QStringLiteral("appupdatehelper-warning");
                tip.checkboxTitle = localized(QStringLiteral("Don't tell me again"));
                userInteraction()->showMessage(tip);
            },
            5.0f);
        return finish();
    }
    // A code of 0 means that the tool printed none that could be read; the attempt still ends with
    // error 23.
    const qint64 errorCode = administratorToolErrorCode(SarnabyOutput);
    xq_log_level(3, "Error: the install tool mysteriously failed  %@ %@ %li", bundleIdentifier, caskNameOrDownloadURL, long(errorCode));
    authorization->free(false);
    const QString appInfoPath = a.appPath;
    const QString appPathAttribsDescription = Platform::describe(Platform::FileManager::defaultManager()->attributesOfItem(a.appPath));
    // Asked again rather than taken from fdaDebugInfo, so this event describes the state after the
    // tool's run.
    const QString fdaInfo = PrivilegedInstallHelper::descriptionForErrorReports();
    reportErrorEvent(23, _makeDictionaryOfVariables(
                             "caskNameOrDownloadURL, bundleIdentifier, downloadURL, SarnabyOutput, @(errorCode), @(weAreDoingCaskRetry), "
                             "appInfo.path, destinationAppPath, appPathAttribs.description, @(tryAgain), fdaDebugInfo",
                             caskNameOrDownloadURL, bundleIdentifier, downloadURL, SarnabyOutput, errorCode, weAreDoingCaskRetry,
                             appInfoPath, destinationAppPath, appPathAttribsDescription, tryAgain, fdaInfo));
    setIsCurrentlyInstalling(false);
    return installError(23, _makeDictionaryOfVariables(
                                "caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath, SarnabyOutput, @(errorCode)",
                                caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath, SarnabyOutput, errorCode));
}

QString unquarantineArgument(bool unquarantine) { return unquarantine ? QStringLiteral("1") : QStringLiteral("0"); }

} // namespace

std::optional<Error> installWithAdministratorRights(const Attempt &a, const QString &destinationAppPath,
                                                    const QString &extractedAppPath, bool unquarantine, const QString &tmpDir)
{
    RightsSwap swap;
    swap.extractedAppPath = extractedAppPath;
    // The lambda holds references to this function's parameters, so swap must not outlive the
    // call. installWithRights calls it before it returns and does not keep it.
    swap.askHelper = [&](PrivilegedInstallHelper &helper, const ProgressBlock &progress, std::optional<Error> *error) {
        return helper.updateAppAtURL(a.appPath, destinationAppPath, extractedAppPath, unquarantine, progress, error);
    };
    swap.tool = administratorToolPath();
    // The tool tells its arguments apart by position: installed bundle, destination, new bundle,
    // then "1" or "0" for the quarantine mark. The helper is given the same values in the same
    // order.
    swap.toolArguments = {a.appPath, destinationAppPath, extractedAppPath, unquarantineArgument(unquarantine)};
    return installWithRights(a, destinationAppPath, swap, tmpDir);
}

QString signedUpdateToolPath()
{
    const QString configured = defaultString(QStringLiteral("AdministratorToolPath"));
    // The setting is read here first so that it also overrides the program's own copy. When the
    // last line falls back to administratorToolPath(), the setting was found empty, so the
    // installed copy is next in turn.
    if (!configured.isEmpty()) return configured;
    // The program's own copy knows the form of this build; root must control it.
    const QString own = resourcePath(QStringLiteral("Sarnaby"));
    return Platform::isRootControlledFile(own) ? own : administratorToolPath();
}

std::optional<Error> installSignedUpdateWithAdministratorRights(const Attempt &a, const QString &archivePath,
                                                                const QString &edSignature, bool unquarantine,
                                                                const QString &tmpDir)
{
    RightsSwap swap;
    // Here the field holds the archive, not an unpacked bundle, and error events show it under
    // extractedAppURL.path.
    swap.extractedAppPath = archivePath;
    swap.askHelper = [&](PrivilegedInstallHelper &helper, const ProgressBlock &progress, std::optional<Error> *error) {
        return helper.updateAppFromSignedArchive(a.appPath, archivePath, edSignature, unquarantine, progress, error);
    };
    swap.tool = signedUpdateToolPath();
    // The leading option marks this form, which has no destination argument: the bundle is
    // replaced where it lies, which is why a.appPath is also passed as the destination below.
    swap.toolArguments = {QStringLiteral("--signed-archive"), a.appPath, archivePath, edSignature, unquarantineArgument(unquarantine)};
    return installWithRights(a, a.appPath, swap, tmpDir);
}

// ---- the package run ----

std::optional<Error> installPKGViaApplesInstaller(const QString &oldPath, const QString &newPath, Platform::Progress *progress,
                                           bool unquarantine, const QString &bundleIdentifier,
                                           const QString &caskNameOrDownloadURL, const QString &downloadURL,
                                           const QString &downloadedFilePath, const ProgressBlock &progressBlock,
                                           const QString &extractedAppPKG)
{
    Q_UNUSED(unquarantine);   // the quarantine mark is always taken off what the package installed
    // Shared by the errors 19 and 22 below; the latter adds the status to a copy.
    const QVariantMap details = _makeDictionaryOfVariables(
        "caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath", caskNameOrDownloadURL,
        bundleIdentifier, downloadURL, downloadedFilePath);
    // Filled only for obtainAdministratorRights, which reads these four values and the retry flag.
    // The path and the progress keep their defaults, as this function uses its own parameters for
    // them.
    Attempt a;
    a.bundleIdentifier = bundleIdentifier;
    a.caskNameOrDownloadURL = caskNameOrDownloadURL;
    a.downloadURL = downloadURL;
    a.downloadedFilePath = downloadedFilePath;
    std::unique_ptr<Platform::Authorization> authorization;
    if (const std::optional<Error> rightsError = obtainAdministratorRights(&authorization, a, 49, 50, false)) return rightsError;
    if (!QFileInfo::exists(oldPath)) {
        // The "installing" flag is not set yet, so this way out only has to free the
        // authorization.
        authorization->free(true);
        return installError(19, details);
    }

    setIsCurrentlyInstalling(true);
    const QString tool = installerToolPath();
    std::unique_ptr<Platform::ChildProcess> process;
    // -verboseR makes the system installer print the "installer:%" lines that
    // installerProgressPercent reads; without it the progress would stay at 0. The target "/" is
    // the running system's own volume.
    const Platform::OSStatus status = authorization->executeWithPrivileges(
        tool, {QStringLiteral("-verboseR"), QStringLiteral("-pkg"), extractedAppPKG, QStringLiteral("-target"), QStringLiteral("/")},
        &process);
    if (status != Platform::errAuthorizationSuccess) {
        xq_log_level(3, "Error: could not AuthorizationExecuteWithPrivileges()  %@ %@ %i", bundleIdentifier,
                     caskNameOrDownloadURL, status);
        authorization->free(false);
        reportErrorEvent(22, _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, @(tool), @(status)",
                                                        caskNameOrDownloadURL, bundleIdentifier, downloadURL, tool, status));
        setIsCurrentlyInstalling(false);
        QVariantMap d = details;
        // The key is spelled as in the event's text above, so the error and the event name the
        // status alike.
        d.insert(QStringLiteral("@(status)"), status);
        return installError(22, d);
    }
    QString output = QStringLiteral("");
    const bool ended = readToolOutput(*process, &output, [&] {
        if (progressBlock) progressBlock(double(installerProgressPercent(output)));
    });
    if (!ended) {
        process->sendSignal(SIGKILL);
        process->waitForExit(5000);
    }
    // Both the result text and the exit status must say success.
    const bool succeeded = ended
                           && (output.contains(QLatin1String("successfully installed")) || output.contains(QLatin1String("was successful")))
                           && !process->wasSignalled() && process->waitForExit(5000) && process->exitStatus() == 0;
    // Released before either branch frees the authorization, as in the bundle swap.
    process.reset();
    if (succeeded) {
        authorization->free(true);
        // A failure here is only logged: the package is already installed, so the run still counts
        // as a success.
        Error quarantineError;
        if (!QZSUFileManager().releaseItemFromQuarantineAtRootURL(newPath, &quarantineError))
            xq_log_level(3, "Failed to release quarantine at %@ with error %@", newPath, quarantineError.description());
        reportStep(progress, UpdateStep::Finished);
        setIsCurrentlyInstalling(false);
        return std::nullopt;
    }
    const qint64 errorCode = administratorToolErrorCode(output);
    xq_log_level(3, "Error: /usr/sbin/installer failed to install the pkg %@ %@ %li", bundleIdentifier,
                 caskNameOrDownloadURL, long(errorCode));
    authorization->free(true);
    // Runs of identical lines are shortened to keep the report readable. The added line tells a
    // run that was killed for its silence from one that ended by itself with a failure.
    const QString pkgInstallerOutput = stringByDeduplicatingSuccessiveIdenticalLines(
        ended ? output : output + QStringLiteral("\n(no output within the time limit)"));
    auto *fm = Platform::FileManager::defaultManager();
    // Both paths are described, since a package that failed midway may have changed either of
    // them.
    const QString appPathAttribsDescription = Platform::describe(fm->attributesOfItem(oldPath));
    const QString newAppPathAttribsDescription = Platform::describe(fm->attributesOfItem(newPath));
    const QString fdaDebugInfo = PrivilegedInstallHelper::descriptionForErrorReports();
    reportErrorEvent(12, _makeDictionaryOfVariables(
                             "caskNameOrDownloadURL, bundleIdentifier, downloadURL, pkgInstallerOutput, @(errorCode), oldPath, "
                             "appPathAttribs.description, newPath, newAppPathAttribs.description, fdaDebugInfo",
                             caskNameOrDownloadURL, bundleIdentifier, downloadURL, pkgInstallerOutput, errorCode, oldPath,
                             appPathAttribsDescription, newPath, newAppPathAttribsDescription, fdaDebugInfo));
    setIsCurrentlyInstalling(false);
    return installError(12, _makeDictionaryOfVariables(
                                "caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath, pkgInstallerOutput, @(errorCode)",
                                caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath, pkgInstallerOutput, errorCode));
}

} // namespace PrivilegedRoutes
