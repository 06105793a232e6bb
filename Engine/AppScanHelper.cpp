// The first half of the scan of one bundle: from the path to a new record, or to
// the code that refuses it. The second half, the choice of the update source, is
// chooseUpdateSource.
#include "Engine/AppScanHelper.h"

#include "Engine/AppScanInternal.h"
#include "Engine/Velkora.h"

#include "DataModel/UserConfigurableBranchTracking.h"
#include "DataModel/VersionNumber.h"
#include "Inventory/AppIcons.h"
#include "Inventory/DirectoryScanHelper.h"
#include "Inventory/IgnoreHelper.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Clock.h"
#include "Platform/Description.h"
#include "Platform/Dispatch.h"
#include "Platform/Paths.h"
#include "Platform/Shutdown.h"
#include "Sources/CGIInfoHelper.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QThread>

#include <algorithm>

using namespace marlo;
using namespace AppScanInternal;

// Scans one application bundle in a fixed order of tests, many of which can end the scan with a
// code in ScanError. The path yields the Info.plist, identifier, versions and signature; these
// decide the App Store question and a possible redirection, and the final identifier selects the
// configuration entry that the ignore rules read. What passes becomes an AppInfo, which goes to
// chooseUpdateSource(). Beside this, startBackgroundCaching() hands slower facts to two queues, at
// once and later, with LaterCachingBatch bundling later blocks. The queues and the reporter are
// shared by all scans, the reporter behind a mutex.
const QString kUserInfoIgnoreBundleID = QStringLiteral("UserInfoIgnoreBundleID");
const QString kUserInfoIgnoreExplanation = QStringLiteral("UserInfoIgnoreExplanation");
const QString kUserInfoBundleIdentifier = QStringLiteral("bundleIdentifier");

const QString AppScanHelper::kAppStoreDeveloperTeamSuffix = QStringLiteral("(7QK2M4XRVA)");

QString ScanError::description() const
{
    return makeString("Error Domain=%@ Code=%i UserInfo=%@", VelkoraErrorDomain, code, Platform::describe(userInfo));
}

namespace {

const QString kCFBundleIdentifier = QStringLiteral("CFBundleIdentifier");
const QString kCFBundleVersion = QStringLiteral("CFBundleVersion");
const QString kCFBundleShortVersionString = QStringLiteral("CFBundleShortVersionString");
const QString kCFBundleGetInfoString = QStringLiteral("CFBundleGetInfoString");

// Ignore statuses sent with the report of an ignored application.
enum IgnoreStatus : int {
    kIgnoredDirectly = 1,
    kIgnoredIndirectly = 2,
    kIgnoredSelfmade = 3,
    kIgnoredUnusable = 4,
};

// Only setReporter() and reporter() touch the storage below, and both take this mutex first.
// Function-local statics are built at first use, whatever the start-up order.
QMutex &reporterMutex()
{
    static QMutex m;
    return m;
}

AppScanReporter &reporterStorage()
{
    static AppScanReporter r;
    return r;
}

QString fileNameWithoutExtension(const QString &path) { return QFileInfo(path).completeBaseName(); }

// Fills the error, if the caller wants one, replacing code and user info together. scanAppAtPath()
// does not use the false it returns but returns nullptr in the next statement, so a refusal there
// takes both.
bool refuse(ScanError *error, int code, const QVariantMap &userInfo = {})
{
    if (error) *error = {code, userInfo};
    return false;
}

// The identifier in use and its entry, taken again after a change.
struct Identity {
    QString bundleIdentifier;
    ConfigFileEntry entry;

    void take(const QString &bid, const ConfigFile &configFile)
    {
        bundleIdentifier = bid;
        entry = configFile.entryForBundleIdentifier(bid);
    }
};

void reportRampolineBundle(const QString &path, const InfoDictionary &info)
{
    const QByteArray json = QJsonDocument::fromVariant(QVariant(info)).toJson(QJsonDocument::Compact);
    const QString listing = directoryContentsRecursive(path).join(QLatin1Char(' '));
    XQ_CHECK_FAILED("!appPath.contains(rampoline)",
                    makeString("plist:%@ contents:%@", base64String(json), base64String(listing.toUtf8())));
}

// Aliases and symbolic links are never scanned; where the link leads is
// reported once per run of full scans.
void rejectAlias(const QString &path, const QString &bundleIdentifier, bool isAlias)
{
    const QString aliasTarget = isAlias ? fileAliasTarget(path) : QString();
    const QString resolved = isAlias ? QString() : resolvingSymlinksInPath(path);
    if (defaultInt(QStringLiteral("debugDidSendAliasTargets")) == 0) {
        // An alias file gives its target directly, while a resolved link is first mapped back to
        // its Mac path, since the prefix test is against a Mac path. An empty target fails that
        // test too and is therefore reported. The flag is only read here, so each link met while
        // it is 0 is looked at.
        const QString target = isAlias ? aliasTarget : Platform::unmappedMacPath(resolved);
        if (!target.startsWith(QLatin1String("/Applications/")))
            XQ_CHECK_FAILED("target.startsWith(/Applications/)",
                            makeString("%@\u00A0=> %@|%@", path, aliasTarget, resolved));
    }
    if (isAlias) {
        xq_log_level(5, "ScanApp: return ignoring alias app %@", path);
    } else {
        xq_log_level(5, "ScanApp: return ignoring symlinked  %@ app %@ %@",
                     bundleIdentifier.isEmpty() ? QStringLiteral("bundleID") : QStringLiteral("version"),
                     bundleIdentifier, path);
    }
}

void showSetappWarning(const QString &explanation)
{
    dispatch_after_main(
        [explanation] {
            UserMessage message;
            message.identifier = QStringLiteral("SetappAppIgnored");
            message.title = localized(QStringLiteral("Setapp App Ignored"));
            message.text = explanation;
            message.dontWarnAgainIdentifier = QStringLiteral("setapp-warning");
            message.checkboxTitle = localized(QStringLiteral("Don't tell me again"));
            userInteraction()->showMessage(message);
        },
        1.0f);
}

void showPseudoAppWarning(const QString &path, const QString &bundleIdentifier, const InfoDictionary &info)
{
    QString faq = CGIInfoHelper::websiteURL().toString();
    if (!faq.endsWith(QLatin1Char('/'))) faq += QLatin1Char('/');
    faq += QStringLiteral("velkora/faq.html#TERMSOFSERVICE");
    const QString message =
        localized(QStringLiteral("Velkora encountered a pseudo-app that should never be scanned. Please make sure that "
                                 "Velkora never scans this or similar pseudo-apps again. More info here:"))
        + QLatin1Char('\n') + faq + makeString("\n\nOffending App Path:\n%@", path);
    dispatch_after_main([message] { showUserMessage(QStringLiteral("PseudoAppScanned"), QString(), message); }, 1.0f);
    const QVariantMap details{
        {QStringLiteral("bundleIdentifier"), bundleIdentifier},
        {QStringLiteral("appPath"), path},
        {QStringLiteral("folders"), DirectoryScanHelper::scanFoldersDiagnosticDescription()},
        {QStringLiteral("infoPlist[kBundleNameKey]"), info.value(QStringLiteral("CFBundleName"), QStringLiteral("(null)"))},
        {QStringLiteral("infoPlist[kBundleExecutableKey]"), info.value(QStringLiteral("CFBundleExecutable"), QStringLiteral("(null)"))},
    };
    dispatch_async_back([details] { reportErrorEvent(kErrorScanPseudoApp, details); });
}

void showMalwareWarning(const QString &path, const QString &bundleIdentifier, qint64 kind, const QString &explanation)
{
    const QString key = makeString("MWW|%@_asked", bundleIdentifier);
    if (defaultInt(key) != 0) return;
    // Set before the message is shown, not when it is closed, so a rescan within the one second
    // delay does not queue a second message. The key holds the bundle identifier, so two copies of
    // the same application share one warning.
    setDefaultInt(key, 1);
    const QString name = fileNameWithoutExtension(path);
    const QString kindName = kind == 0 ? QStringLiteral("dummy") : IgnoreHelper::malwareKindName(kind);
    const QString title = makeLocalizedString("App '%@' Ignored", name);
    const QString text = makeLocalizedString(
        "Velkora has found the app '%@' on your Mac but will ignore this app because it could be '%@'.\nVelkora is not a "
        "virus scanner and cannot tell you if the specific version that you have installed is problematic, but the app "
        "'%@' is known to contain '%@' in at least some of its versions.\n\nSince Velkora does not endorse the use or "
        "distribution of any kind of spyware, adware or malware, this app will not be listed in Velkora. Note, this "
        "message is only displayed once.\n\nAdditional Details: %@",
        name, kindName, name, kindName, explanation);
    dispatch_after_main([title, text] { showUserMessage(QStringLiteral("MalwareAppIgnored"), title, text); }, 1.0f);
}

// A scan caches the facts and icon of each application and, later, reports it: a
// block each per application. They run on a few threads at a time rather than on
// a thread of the pool for each, which fills the pool with threads and their
// memory: half as many as the processor has cores (at least two) for each of the
// two kinds, which together keep the cores busy; every thread more would keep a
// malloc arena of its own for the rest of the run.
int cachingWidth() { return std::max(2, QThread::idealThreadCount() / 2); }

// On 8 cores this queue gets 4 threads and laterCachingQueue() another 4; on 2 cores the quotient
// is 1 and the lower bound gives each 2. The width is read once, when the queue is first used.
Platform::LimitedBackgroundQueue &cachingQueue()
{
    static Platform::LimitedBackgroundQueue queue(cachingWidth());
    return queue;
}

Platform::LimitedBackgroundQueue &laterCachingQueue()
{
    static Platform::LimitedBackgroundQueue queue(cachingWidth());
    return queue;
}

// Seconds as whole nanoseconds, as the library's delayed blocks take them.
long long delayNanoseconds(float seconds)
{
    const float ns = seconds * 1e9f;
    return ns > 0 ? (long long)ns : 0;
}

} // namespace

void LaterCachingBatch::add(std::function<void()> block, long long delayNs)
{
    const auto now = std::chrono::steady_clock::now();
    // A run is posted with a single delay, so a block with a different one closes the run
    // collected so far and starts another. m_blocks has no lock here, so only one thread at a time
    // may add or flush.
    if (!m_blocks.empty() && delayNs != m_delayNs) flush();
    if (m_blocks.empty()) {
        m_delayNs = delayNs;
        m_firstAdded = now;
    }
    m_blocks.push_back(std::move(block));
    // The age of a run is tested only when a block is added; a short run with no successor stays
    // here until something calls flush().
    if (m_blocks.size() >= size_t(kRunLength) || now - m_firstAdded >= kRunWait) flush();
}

std::shared_ptr<void> LaterCachingBatch::immediateBlockToken()
{
    const std::shared_ptr<Pending> pending = m_immediate;
    {
        std::lock_guard lock(pending->mutex);
        ++pending->count;
    }
    // The pointer is null and only its deleter matters: shared_ptr runs it when the last copy
    // goes, whether the block ran or was dropped unrun, so the count cannot stay up. The deleter
    // holds its own reference to the counter, which may thus outlive the batch.
    return std::shared_ptr<void>(nullptr, [pending](void *) {
        std::lock_guard lock(pending->mutex);
        if (--pending->count == 0) pending->none.notify_all();
    });
}

// Returns true once every token handed out is gone, at once if there is none, and false at the
// time limit or when abort says so. abort is called with the mutex held and should be quick,
// because blocks that finish need the same mutex to give back their tokens.
bool LaterCachingBatch::waitForImmediateBlocks(std::chrono::milliseconds limit, const std::function<bool()> &abort)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(m_immediate->mutex);
    // The count is tested again after each wake-up, since a wait can also end by its time slice or
    // for no reason. With 250 ms left the slices are at most 100, 100 and 50 ms.
    while (m_immediate->count > 0) {
        if (abort && abort()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // Looks at `abort` again now and then.
        m_immediate->none.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(100)));
    }
    return true;
}

void LaterCachingBatch::flush()
{
    if (m_blocks.empty()) return;
    // Moves the whole run into one block, so the queue gets one entry however many blocks were
    // collected. The delay counts from here, not from the time each block was added.
    laterCachingQueue().postAfter(
        [blocks = std::move(m_blocks)]() mutable {
            for (std::function<void()> &block : blocks) {
                // The queue drops what waits at the program's end; so does a run.
                if (Platform::isShuttingDown()) break;
                // Moves the block into a temporary that dies at the end of the statement, so the
                // record and Info.plist it captured are released before the next block runs and
                // not when the whole run is done.
                std::function<void()>(std::move(block))();
            }
        },
        m_delayNs);
    // A moved-from vector is valid but its content is unspecified; this makes it surely empty,
    // which add() relies on to start a new run.
    m_blocks = {};
}

// Posts up to two blocks for a record. The first fills in icon, name, architectures and signature
// kind and is skipped if all are current. The second, delayed, adds signature, minimum system and
// date and then sends the report, even if nothing changed; with a batch it waits there first. Both
// hold the record by shared pointer, so it stays alive for them even when chooseUpdateSource()
// refuses the application.
void AppScanHelper::startBackgroundCaching(const std::shared_ptr<AppInfo> &app, const InfoDictionary &infoPlist, bool isMASApp,
                                           const ConfigFileEntry &entry, int delay, LaterCachingBatch *laterBatch)
{
    const InfoDictionary info = infoPlist;
    const QString token = app->installedVersion() ? app->installedVersion()->versionTokenForCache() : QString();
    // The usual rescan of an unchanged bundle: every fact below is kept and the
    // icon is made of the present picture, so the block would change nothing.
    if (!app->hasCachedNameKindAndArchitectures(token) || !AppIcons::cachedIconDataIsCurrent(*app))
        cachingQueue().post([app, info, token, counted = laterBatch ? laterBatch->immediateBlockToken() : nullptr] {
            // What a view shows of the record may change here: its row is told.
            const qsizetype iconSize = app->iconData().size();
            // The old values are read before the calls below fill in new ones. The captured token
            // is not used in the block: carrying it keeps waitForImmediateBlocks() waiting until
            // the block is destroyed.
            const QString name = app->displayName();
            const quint8 architectures = app->executableArchitectures();
            const quint8 codesignKind = app->codesignKind();
            AppIcons::ensureCachedIconData(*app);
            app->ensureCachedDisplayName();
            app->ensureCachedExecutableArchitectures(info, token);
            app->ensureCachedCodesignKind(info);
            Velkora::AppInfoChanges changes;
            if (app->iconData().size() != iconSize) changes |= Velkora::IconChanged;
            if (app->displayName() != name) changes |= Velkora::DisplayNameChanged;
            if (app->executableArchitectures() != architectures || app->codesignKind() != codesignKind)
                changes |= Velkora::FactsChanged;
            if (changes) Velkora::announceAppInfoChange(app, changes);
        });
    const QString path = app->path();
    std::function<void()> later = [app, info, token, isMASApp, path, entry] {
        const QString signatureBefore = app->codesignSignature();
        const QString minimumOSBefore = app->minimumOS();
        const QDateTime dateBefore = app->codesignDate();
        app->ensureCachedCodesignSignature(info, token);
        app->ensureCachedMinimumOS(info, token);
        // A signing date is sought only outside the App Store and only for a signature that is
        // known and not "Software Signing". The signature must have been cached above, because
        // this test reads it.
        if (!isMASApp) {
            const QString signature = app->codesignSignature();
            if (signature != QLatin1String("Software Signing") && !signature.isEmpty()
                && signature != QLatin1String("(unavailable)"))
                app->ensureCachedCodesignDate(info, token);
        }
        if (app->codesignSignature() != signatureBefore || app->minimumOS() != minimumOSBefore
            || app->codesignDate() != dateBefore)
            Velkora::announceAppInfoChange(app, Velkora::FactsChanged);
        // Fetched when the block runs, not when it is posted, so a reporter set in the meantime is
        // the one used. It is a copy, so the callback runs without the mutex.
        const AppScanReporter reporter = AppScanHelper::reporter();
        if (reporter.sendInfoForApp) reporter.sendInfoForApp(path, info, isMASApp, false, entry, app);
    };
    // The delay comes in seconds and is shortened by 0.9: 5 gives about 4.1 s and 1 gives about
    // 0.1 s, while 0 would give -0.9, which delayNanoseconds() turns into 0.
    const long long laterDelayNs = delayNanoseconds(float(delay) - 1.0f + 0.1f);
    if (laterBatch) laterBatch->add(std::move(later), laterDelayNs);
    else laterCachingQueue().postAfter(std::move(later), laterDelayNs);
}

void AppScanHelper::setReporter(AppScanReporter reporter)
{
    QMutexLocker lock(&reporterMutex());
    reporterStorage() = std::move(reporter);
}

AppScanReporter AppScanHelper::reporter()
{
    QMutexLocker lock(&reporterMutex());
    return reporterStorage();
}

// Must run on a background thread. Returns null on a refusal, with the code in the error if one
// was passed. allowSendingOrCaching is switch and delay in one: 0 or less starts no background
// work, 5 starts it with a delay of 5. A null configuration acts as an empty one, and online, when
// set, replaces the question to CGIInfoHelper.
std::shared_ptr<AppInfo> AppScanHelper::scanAppAtPath(const QString &appPath, int allowSendingOrCaching,
                                                      const std::shared_ptr<ConfigFile> &configFileIn, ScanError *error,
                                                      std::optional<bool> online, LaterCachingBatch *laterBatch)
{
    XQ_ASSERT_BACK_THREAD();
    if (error) *error = {};
    static const ConfigFile kEmptyConfigFile{QJsonObject()};
    const ConfigFile &configFile = configFileIn ? *configFileIn : kEmptyConfigFile;
    const AppScanReporter reports = reporter();
    const QString path = appPath;

    // The bundle's Info.plist is read once for all the steps below.
    BundleInfoPlist infoPlist(path);

    // 1. An identifier the configuration ignores outright, before anything is parsed.
    const QString provisional = infoPlist.provisionalBundleIdentifier().value_or(QString());
    if (!provisional.isEmpty()) {
        const ConfigFileEntry provisionalEntry = configFile.entryForBundleIdentifier(provisional);
        if (isNonZero(provisionalEntry.isIgnored())) {
            const QString explanation = textOf(provisionalEntry.ignoreExplanation());
            // The codes "hon" and "hos" do not end the scan here but go on towards step 10, where
            // the Info.plist and the final identifier are known; the pseudo-app warning for "hon"
            // needs both. Other ignored identifiers are refused before the online test, so they
            // get kErrorScanIgnored even when offline.
            if (explanation != QLatin1String("hon") && explanation != QLatin1String("hos")) {
                if (explanation != QLatin1String("pri") && !provisional.startsWith(QLatin1String("com.internal."))
                    && reports.sendInfoForIgnoredApp)
                    reports.sendInfoForIgnoredApp(path, provisional, {}, false, std::nullopt, kIgnoredDirectly);
                refuse(error, kErrorScanIgnored, {{kUserInfoIgnoreBundleID, provisional}});
                return nullptr;
            }
        }
    }

    // 2.
    if (!(online ? *online : CGIInfoHelper::isOnline())) {
        refuse(error, kErrorScanOffline);
        return nullptr;
    }

    // 3. The Info.plist; the identifier fix-up only for bundles without a receipt.
    AppScanState state;
    state.path = path;
    state.hasReceipt = fileExists(path + QStringLiteral("/Contents/_MASReceipt/"));
    state.infoPlist = infoPlist.dictionary({.fixupBundleIdentifier = !state.hasReceipt});
    Identity id;
    id.take(textOf(state.infoPlist.value(kCFBundleIdentifier)), configFile);

    // 4. Versions, type and signature.
    const QString getInfo = textOf(state.infoPlist.value(kCFBundleGetInfoString));
    state.bundleVersion = isSet(id.entry.shouldCopyGIStoBV()) ? getInfo : textOf(state.infoPlist.value(kCFBundleVersion));
    state.shortVersion = isSet(id.entry.shouldCopyGIStoSVS()) ? getInfo
                                                               : textOf(state.infoPlist.value(kCFBundleShortVersionString));
    if (state.bundleVersion.isNull()) state.bundleVersion = QStringLiteral("");
    if (state.shortVersion.isNull()) state.shortVersion = QStringLiteral("");
    // The bundle version is preferred: "4512" and short version "2.3" give "4512", and only an
    // empty bundle version gives "2.3". The token is taken before step 10.6 can fill in "?", so
    // that filler does not end up in it.
    const QString versionToken = state.bundleVersion.isEmpty() ? state.shortVersion : state.bundleVersion;
    const std::optional<int> typeValue = integerOf(state.infoPlist.value(kXQAppTypeKey));
    const quint8 softwareType = typeValue ? quint8(*typeValue) : quint8(SoftwareTypeApplication);
    const QString signature = AppInfo::getCachedOrQuicklyCalculateCodesignSignature(path, versionToken, state.infoPlist);

    // 5. App Store edition or vendor download.
    if (state.hasReceipt) {
        state.isMASApp = true;
        // A receipt alone does not settle it: a bundle that carries one but is signed with a
        // Developer ID counts as a vendor download, unless the signature ends in the one suffix
        // exempted here.
        if (signature.startsWith(QLatin1String("Developer ID Application: "))
            && !signature.endsWith(kAppStoreDeveloperTeamSuffix)) {
            state.isMASApp = false;
            if (isSet(id.entry.shouldFixupBundleIdentifier())) {
                // The first reading left the fix-up out because of the receipt, so it is made up
                // for now, if the entry asks for it. The identifier is then taken again, since a
                // changed one may have another entry.
                state.infoPlist = infoPlist.dictionary({.fixupBundleIdentifier = true});
                id.take(textOf(state.infoPlist.value(kCFBundleIdentifier)), configFile);
            }
        }
    } else if (signature.endsWith(QLatin1String(" Application Signing"))) {
        // Store-signed without a receipt. If the fix-up changed the identifier, it is undone by
        // reading the dictionary again, so that the store edition is looked up under the
        // identifier in its own plist.
        state.isMASApp = true;
        if (state.infoPlist.contains(kXQDidFixupBIDKey)) {
            state.infoPlist = infoPlist.dictionary({.fixupBundleIdentifier = false});
            id.take(textOf(state.infoPlist.value(kCFBundleIdentifier)), configFile);
        }
    }

    // 6.
    if (path.contains(QLatin1String("rampoline"))) reportRampolineBundle(path, state.infoPlist);

    // 7. Identifier redirection, then the user's release branch.
    const QVariant redirections[] = {
        state.isMASApp ? id.entry.isOverriddenToBundleIDAppStore() : QVariant(),
        state.isMASApp ? QVariant() : id.entry.isOverriddenToBundleIDOutOfStore(),
        id.entry.isOverriddenToBundleID(),
    };
    // The first target that is not empty wins, so a redirection for the edition at hand goes
    // before the general one. Only one step is made: the entry of the target is not asked for a
    // redirection of its own.
    for (const QVariant &redirection : redirections) {
        const QString target = textOf(redirection);
        if (target.isEmpty()) continue;
        state.originalBundleIdentifier = id.bundleIdentifier;
        id.take(target, configFile);
        state.isRedirected = true;
        break;
    }
    const QString branch = UserConfigurableBranchTracking::userSelectedBranchBIDForAppAtPath(path, id.bundleIdentifier, true);
    if (!branch.isEmpty()) {
        // The user can pick the identifier the redirection led away from. With A in the plist
        // redirected to B and A chosen as branch, the flag is cleared here, the base becomes B,
        // and the comparison below finds A equal to A and leaves it cleared.
        if (branch == state.originalBundleIdentifier) state.isRedirected = false;
        if (state.originalBundleIdentifier.isEmpty()) state.originalBundleIdentifier = id.bundleIdentifier;
        state.baseBundleIdentifier = id.bundleIdentifier;
        id.take(branch, configFile);
        // Only the part before the first '&' is compared: "com.example.app&beta" counts as
        // "com.example.app" and so is no redirection for a bundle with that identifier.
        if (branch.section(QLatin1Char('&'), 0, 0) != textOf(state.infoPlist.value(kCFBundleIdentifier)))
            state.isRedirected = true;
    }
    state.bundleIdentifier = id.bundleIdentifier;
    state.entry = id.entry;

    // 8. Aliases and symbolic links.
    const bool isAlias = fileIsAlias(path);
    // Tested before existence, so a link whose target is gone is refused as a link and not as a
    // vanished application.
    if (isAlias || fileIsSymlink(path)) {
        rejectAlias(path, id.bundleIdentifier, isAlias);
        refuse(error, kErrorScanSymlink);
        return nullptr;
    }

    // 9. Missing or broken bundles.
    if (!fileExists(path)) {
        xq_log_level(5, "ScanApp: return error app doesn't seem to be there: %@", path);
        refuse(error, kErrorScanAppVanished);
        return nullptr;
    }
    if (!QFileInfo(path).isDir()) {
        xq_log_level(5, "ScanApp: return error app doesn't seem to be a bundle: %@", path);
        refuse(error, kErrorScanNoBundle);
        return nullptr;
    }
    if (state.infoPlist.isEmpty()) {
        xq_log_level(5, "ScanApp: return error app does not have readable Info.plist: %@", path);
        refuse(error, kErrorScanEmptyInfoPlist);
        return nullptr;
    }

    // 10. The ignore rules.
    const QString bid = id.bundleIdentifier;
    // A reference into id: no other identifier may be taken from here on, or the rules below would
    // judge by a different entry than that of bid.
    const ConfigFileEntry &entry = id.entry;
    const QString explanationCode = textOf(entry.ignoreExplanation());
    const auto reportIgnored = [&](int ignoreStatus) {
        if (explanationCode == QLatin1String("pri") || explanationCode == QLatin1String("hon")
            || explanationCode == QLatin1String("hos") || bid.startsWith(QLatin1String("com.internal.")))
            return;
        if (reports.sendInfoForIgnoredApp)
            reports.sendInfoForIgnoredApp(path, QString(), state.infoPlist, state.isMASApp, entry, ignoreStatus);
    };
    const QVariantMap ignoredInfo{{kUserInfoIgnoreBundleID, bid}};
    const auto ignoredWithExplanation = [&](const QString &explanation) {
        QVariantMap info = ignoredInfo;
        info.insert(kUserInfoIgnoreExplanation, explanation);
        return info;
    };
    // An identifier with an entry of its own is exempt from the indirect rule and from the test
    // for self-made applications; both are applied only to identifiers without one.
    const bool hasEntry = configFile.hasEntryForBundleIdentifier(bid);

    // 10.1 Ignored by the configuration.
    const bool direct = isNonZero(entry.isIgnored());
    const bool indirectTestApplies = !state.isMASApp || bid.startsWith(QLatin1String("com.apple.InstallAssistant"));
    const bool indirect = !direct && indirectTestApplies && !hasEntry && configFile.isBundleIdentifierIgnoredIndirectly(bid);
    if (direct || indirect) {
        QVariantMap info = ignoredInfo;
        if (IgnoreHelper::isIgnoredSetappApp(bid)) {
            const QString explanation = IgnoreHelper::getIgnoreExplanationForApp(fileNameWithoutExtension(path), bid);
            showSetappWarning(explanation);
            info.insert(kUserInfoIgnoreExplanation, explanation);
        } else if (explanationCode == QLatin1String("hon")) {
            showPseudoAppWarning(path, bid, state.infoPlist);
        }
        if (direct) xq_log_level(5, "ScanApp: return ignoring app %@ %@ (direct ignore)", bid, path);
        else xq_log_level(5, "ScanApp: return ignoring app %@ %@ (indirect ignore)", bid, path);
        if (direct) reportIgnored(kIgnoredDirectly);
        refuse(error, kErrorScanIgnored, info);
        return nullptr;
    }

    // 10.2 Website shortcuts and self-made wrappers.
    if (!hasEntry && IgnoreHelper::isIgnoredSelfmadeApp(bid, &configFile, state.infoPlist, path)) {
        xq_log_level(5, "ScanApp: return ignoring bzg/nativifier/wine/platypus app %@ %@", bid, path);
        reportIgnored(kIgnoredSelfmade);
        refuse(error, kErrorScanIgnored,
               ignoredWithExplanation(localized(QStringLiteral("This is not an app but a website shortcut or a self-made 'wine' app"))));
        return nullptr;
    }

    // 10.3 Game copies with damaged version information.
    if (IgnoreHelper::isIgnoredCrackedGameApp(bid, &configFile, state.infoPlist, path)) {
        xq_log_level(5, "ScanApp: return ignoring cracked game with damaged version info %@ %@", bid, path);
        refuse(error, kErrorScanIgnored,
               ignoredWithExplanation(localized(QStringLiteral("This is an unofficial game version with damaged version information"))));
        return nullptr;
    }

    // 10.4 Beta builds.
    if (signature == QLatin1String("TestFlight Beta Distribution")) {
        xq_log_level(5, "ScanApp: return ignoring testflight app %@ %@", bid, path);
        refuse(error, kErrorScanIgnored,
               ignoredWithExplanation(localized(QStringLiteral("This is an 'TestFlight' Beta version which cannot be tracked"))));
        return nullptr;
    }

    // 10.5 No usable identifier.
    if (bid.isEmpty() || bid == QLatin1String("|||") || bid.endsWith(QLatin1String("||(null)|(null)"))) {
        // This test comes after the ignore rules, so an unusable identifier that one of them
        // matches gets their code instead.
        xq_log_level(5, "ScanApp: return ignoring empty bundleID app  %@", path);
        reportIgnored(kIgnoredUnusable);
        refuse(error, kErrorScanMissingBundleID);
        return nullptr;
    }

    // 10.6 No version at all; 10.7 malware.
    bool skipMalwareTest = false;
    if (state.shortVersion.isEmpty() && state.bundleVersion.isEmpty()) {
        // Three cases: 1 goes on with "?" as short version, 0 refuses without the missing-version
        // report, and any other or no value refuses and sends that report, except for identifiers
        // beginning with com.apple.ScriptEditor.
        const std::optional<int> fill = integerOf(entry.shouldFillMissingVersion());
        if (fill && *fill == 1) {
            state.shortVersion = QStringLiteral("?");
            skipMalwareTest = true;
        } else {
            if (!bid.startsWith(QLatin1String("com.apple.ScriptEditor.")) && !(fill && *fill == 0)
                && reports.sendMissingVersionReport)
                reports.sendMissingVersionReport(path, state.infoPlist);
            xq_log_level(5, "ScanApp: return ignoring app with no version app %@ %@", bid, path);
            reportIgnored(kIgnoredUnusable);
            refuse(error, kErrorScanNoVersionInformation);
            return nullptr;
        }
    }
    if (!skipMalwareTest && isNonZero(entry.shouldWarnOfMalware())) {
        showMalwareWarning(path, bid, *integerOf(entry.shouldWarnOfMalware()), textOf(entry.malwareExplanation()));
        xq_log_level(5, "ScanApp: return ignoring malware %@ %@", bid, path);
        reportIgnored(kIgnoredDirectly);
        refuse(error, kErrorScanMalware);
        return nullptr;
    }

    // 11.
    if (!isSet(entry.isOverriddenToBundleID())) sendAppReports(entry, path, bid, state.infoPlist);
    xq_log_level(5, "ScanApp: STARTING scan for app %@ %@   [obid: %@]", bid, path, state.originalBundleIdentifier);

    // 12. The record.
    auto app = std::make_shared<AppInfo>();
    app->setURL(fileURL(path));
    app->setFilesystemName(fileNameWithoutExtension(path));
    // The third argument falls back: "2.3" and "4512" give "2.3", an empty short version gives
    // "4512". Both cannot be empty here, because step 10.6 has refused that or filled in "?".
    app->setInstalledVersion(VersionNumber::newWithSVS(
        state.shortVersion, state.bundleVersion, state.shortVersion.isEmpty() ? state.bundleVersion : state.shortVersion,
        versionToken));
    app->setBundleIdentifier(bid);
    app->setOriginalBundleIdentifier(state.originalBundleIdentifier);
    app->setScanDate(Platform::Clock::now());
    const QDateTime executableDate = InfoPlistHelper::getExecutableCreationDate(path, state.infoPlist);
    app->setInstalledReleaseDate(executableDate);
    app->setNewestReleaseDate(executableDate);
    app->setHasUpdate(NoUpdateOrIgnored);
    app->setBaseBid(state.baseBundleIdentifier);
    app->setSupportedForUpdating(false);
    // Reads the marker from the dictionary taken last, so a fix-up undone in step 5 does not
    // count.
    app->setDidFixupBundleID(state.infoPlist.contains(kXQDidFixupBIDKey));
    app->setDidFixupVersion(state.infoPlist.contains(kXQDidFixupVersionKey));
    app->setSoftwareType(softwareType);

    // 13.
    if (allowSendingOrCaching > 0) startBackgroundCaching(app, state.infoPlist, state.isMASApp, state.entry, allowSendingOrCaching,
                                                           laterBatch);

    // 14.
    return chooseUpdateSource(app, state, configFile, error);
}
