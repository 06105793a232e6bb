// The second half of the per-application scan: the update sources asked in
// their order (App Store lookup, appcast, cask definition, product database);
// the first that answers decides the record's newest version, update state and
// update source.
#include "Engine/AppScanHelper.h"

#include "DataModel/UpdateInfo.h"
#include "DataModel/VersionComparators.h"
#include "DataModel/VersionTransformationHelper.h"
#include "Engine/AppScanInternal.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Marlolib/ArrayHelpers.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/Clock.h"
#include "Platform/Description.h"
#include "Platform/SystemFacts.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/CaskHelper.h"
#include "Sources/SparkleFeedParser.h"

#include <QFileInfo>

#include <exception>

using namespace marlo;
using namespace AppScanInternal;

namespace {

// The same keys serve the Info.plist, the database entries and the map of the latest version in
// databaseBranch.
const QString kSVS = QStringLiteral("CFBundleShortVersionString");
const QString kBV = QStringLiteral("CFBundleVersion");

// "%@ (%@)"
QString withBuild(const QString &version, const QString &build) { return makeString("%@ (%@)", version, build); }

// A cask's "date" stanza: exactly "yyyy.MM.dd".
QDateTime caskDate(const QString &caskText)
{
    // A cask without the stanza gives an empty text here and so an invalid date, on which the
    // callers turn to the database.
    const QString date = CaskHelper::getStanza(QStringLiteral("date"), caskText).toString();
    return dayInUTC(date, QStringLiteral("yyyy.MM.dd"));
}

// The choice of one scan: the record, the scan's values and what the sources
// found so far.
class SourceChoice {
public:
    // The object keeps references to the state and its entry, so both have to outlive it. error
    // may be null.
    SourceChoice(const std::shared_ptr<AppInfo> &app, const AppScanState &state, ScanError *error)
        : m_app(app), m_state(state), m_entry(state.entry), m_bid(state.bundleIdentifier), m_error(error)
    {
        // With a release branch the lookups use the identifier up to its first "&".
        m_lookupBid = m_state.baseBundleIdentifier.isEmpty() ? m_bid : m_bid.section(QLatin1Char('&'), 0, 0);
        const QString ownSVS = m_state.infoPlist.value(kSVS).toString();
        m_infoPlistSVS = ownSVS.isNull() ? QStringLiteral("") : ownSVS;
        // The branches change the installed texts through m_installed without setting it again, so
        // it has to be the record's own object. A record without an installed version gets an
        // empty one here, which spares the branches a null check.
        const std::shared_ptr<VersionNumber> installed = m_app->installedVersion();
        m_installed = installed ? installed : std::make_shared<VersionNumber>();
        if (!installed) m_app->setInstalledVersion(m_installed);
    }

    std::shared_ptr<AppInfo> run();

private:
    // The branches; each answers whether the scan ends there (with *result).
    bool appStoreBranch(std::shared_ptr<AppInfo> *result);
    bool appcastBranch(std::shared_ptr<AppInfo> *result);
    // Has to run before the cask and database branches: it sets their baseline and comparator.
    void prepareVersions();
    bool caskBranch(std::shared_ptr<AppInfo> *result);
    std::shared_ptr<AppInfo> databaseBranch();

    // Ends the scan without a record. The details are lost when the caller passed no error.
    std::shared_ptr<AppInfo> refuse(int code, const QVariantMap &userInfo = {})
    {
        if (m_error) *m_error = {code, userInfo};
        return nullptr;
    }
    // Each way to a record goes through here, which checks that the installed version has a text
    // to show.
    std::shared_ptr<AppInfo> finished()
    {
        const QString shown = m_installed->distinguishableVersion();
        XQ_ASSERT_INFO(!shown.isEmpty(), makeString("%@ %@", m_bid, m_state.path));
        return m_app;
    }

    // The comparison is on the exact text, so the line must be put together the same way as the
    // configured one; each source has its own form.
    bool isConfigIgnored(const QString &line) const
    {
        return IgnoreHelper::allConfigIgnoredUpdates(m_bid, m_entry).contains(line);
    }
    bool isUserIgnored(const QString &line) const { return IgnoreHelper::allUserIgnoredUpdatesForApp(*m_app).contains(line); }
    // A version counts as mislabeled when the entry lists it exactly as "2.1|210" or when one of
    // its patterns fits.
    bool isMislabeled(const QString &svs, const QString &bv) const
    {
        return m_entry.mislabeledUpdates().contains(QVariant(svs + QLatin1Char('|') + bv))
            || IgnoreHelper::isIgnoredByPattern(m_entry.mislabeledPatterns(), svs, bv);
    }
    // Newer by versions: the bundle versions decide, then the short versions.
    static bool newerByVersions(int bundleComparison, int shortComparison)
    {
        // Both arguments are seen from the own version, with -1 for an older one. Bundle 0 and
        // short -1 is newer; bundle 1 and short -1 is not, since a lower bundle version on offer
        // overrules the short version.
        return bundleComparison == -1 || (bundleComparison != 1 && shortComparison == -1);
    }
    // Uses the comparator prepareVersions may exchange. The store and appcast branches run earlier
    // and take the standard one directly.
    int compare(const QString &a, const QString &b) const { return m_comparator->compareVersion(a, b); }
    // Throws VersionTransformationException when the chain does not fit, so each call stands
    // inside a try block.
    QString transformed(const QString &version, const QVariant &chain) const
    {
        return VersionTransformationHelper::transformVersionNumber(version, chain.toLongLong());
    }
    bool isMAS() const { return m_state.isMASApp; }
    // The texts shown for an offered version next to the installed one.
    void distinguishOffered(const QString &svs, const QString &bv, const std::shared_ptr<VersionNumber> &newest);

    std::shared_ptr<AppInfo> m_app;
    const AppScanState &m_state;
    const ConfigFileEntry &m_entry;
    QString m_bid;
    QString m_lookupBid;
    QString m_infoPlistSVS;
    ScanError *m_error;
    std::shared_ptr<VersionNumber> m_installed;

    // Set when the store answered but has no such product; databaseBranch passes it on to the
    // product server.
    bool m_storeHasNoEntry = false;
    // The comparison baseline (S, B) of the cask and database branches.
    QString m_baselineSVS, m_baselineBV;
    // Holds unless the entry asks for the special comparator.
    const QZSUStandardVersionComparator *m_comparator = QZSUStandardVersionComparator::defaultComparator();
};

std::shared_ptr<AppInfo> SourceChoice::run()
{
    std::shared_ptr<AppInfo> result;
    // The switch for having left the store overrules both reasons to ask it, even for a copy with
    // a receipt.
    const bool storeBranch = (isMAS() || isSet(m_entry.hasMovedIntoAppstore())) && !isSet(m_entry.hasMovedOutOfAppstore());
    if (storeBranch && appStoreBranch(&result)) return result;
    if (m_entry.hasValidFeedURL() && appcastBranch(&result)) return result;
    // Comes after the store and the appcast because it may replace the installed version by its
    // transformed form, while those two compare the raw versions.
    prepareVersions();
    // The cask branch hands on to the database when the cask names no versions, needs a newer
    // system or cannot be read.
    if (!textOf(m_entry.caskName()).isEmpty() && caskBranch(&result)) return result;
    return databaseBranch();
}

// --- App Store ----------------------------------------------------------------------------------

bool SourceChoice::appStoreBranch(std::shared_ptr<AppInfo> *result)
{
    const std::optional<QVariantList> results =
        AppScanHelper::getMASUpdateinfo(m_lookupBid, isSet(m_entry.shouldFixupAppstore()),
                                        isSet(m_entry.shouldUseOldMASLookupForAppleArcade()));
    QString matchBid = m_lookupBid;
    // The lookup drops the four characters of "|io|" and the store answers with the bare
    // identifier, so the prefix must go here too or no result would match.
    if (Platform::SystemFacts::isAppleSilicon() && m_app->softwareType() == SoftwareTypeIOSApp) matchBid = matchBid.mid(4);

    std::optional<QVariantMap> taken;
    bool lookupFailed = false;
    // A failed lookup simply skips the loop; it is told apart from an empty answer further down.
    for (const QVariant &v : results.value_or(QVariantList())) {
        const QVariantMap r = v.toMap();
        if (r.value(QStringLiteral("bundleId")).toString() != matchBid) continue;
        const QVariant version = r.value(QStringLiteral("version"));
        // A matching product without a version is reported and passed over, but a later match that
        // has one is still taken.
        if (version.typeId() == QMetaType::QString && !version.toString().isEmpty()) {
            taken = r;
            break;
        }
        xq_log_level(3, "Error: ignoring MAS app because bundleID lookup did not yield version %@ %@", m_bid,
                     Platform::describe(r));
        reportErrorEvent(kErrorScanMASNoVersion, {{QStringLiteral("bundleIdentifier"), m_bid},
                                                  {QStringLiteral("originalBundleIdentifier"),
                                                   m_state.originalBundleIdentifier.isNull() ? QStringLiteral("(null)")
                                                                                             : m_state.originalBundleIdentifier}});
        lookupFailed = true;
    }
    if (!taken) {
        // The order tells three cases apart: no answer at all, a product without a version, and no
        // product. The first two end the scan with an error, the third lets the other sources try.
        if (!results) {
            *result = refuse(kErrorScanMASConnectionFailed, {{kUserInfoBundleIdentifier, m_bid}});
            return true;
        }
        if (lookupFailed) {
            reportErrorEvent(kErrorScanMASNoVersion, {{QStringLiteral("bundleIdentifier"), m_bid}});
            *result = refuse(kErrorScanMASNoVersion, {{kUserInfoBundleIdentifier, m_bid}});
            return true;
        }
        xq_log_level(5, "Warning: fallthrough ignoring MAS app because bundleID lookup failed %@", m_bid);
        m_storeHasNoEntry = true;
        return false;
    }

    const QVariantMap &r = *taken;
    const QString storeVersion = r.value(QStringLiteral("version")).toString();
    const QString minimumOS = r.value(QStringLiteral("minimumOsVersion")).toString();
    // A product without a stated minimum counts as fitting this system.
    const bool incompatible = !minimumOS.isEmpty() && QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(minimumOS);
    const QString &svs = m_state.shortVersion;
    const QString &bv = m_state.bundleVersion;
    const auto *standard = QZSUStandardVersionComparator::defaultComparator();
    // Seen from the store: 1 means the store is newer, -1 that it is older. The appcast branch has
    // its operands the other way round.
    const int c = standard->compareVersion(storeVersion, svs);

    m_app->setUpdateInfoSource(UpdateInfoSourceMacAppStore);
    const std::shared_ptr<UpdateInfoMAS> mas = UpdateInfoMAS::initWithMASDictionary(r);
    m_app->setUpdateInfoMAS(mas);
    m_app->setNewestReleaseDate(dateWithISO8601Date(r.value(QStringLiteral("currentVersionReleaseDate")).toString()));
    // The store gives a single version text, so the bundle version stays null and the same text is
    // shown.
    m_app->setNewestVersion(VersionNumber::newWithSVS(storeVersion, QString(), storeVersion));

    const QString getInfo = m_state.infoPlist.value(QStringLiteral("CFBundleGetInfoString")).toString();
    // The first case that fits decides, and only the last can offer an update. The text
    // comparisons stand before the check for an older version because a store version built from
    // the build number would otherwise look newer or older than the short version.
    if (c == 0) {
        // the installed version
    } else if (incompatible) {
        mas->setDropReason(qint64(MASDropReasonNeedsNewerOS));
    } else if (storeVersion == makeString("%@.%@", svs, bv)) {
        // the store writes short version and build as one
    } else if (storeVersion == bv) {
        // The store shows the build as its version; with "2.1 (210)" the user can recognise the
        // store's "210" in the installed version.
        m_installed->setDistinguishableVersion(withBuild(svs, bv));
    } else if (!getInfo.isEmpty() && storeVersion == getInfo) {
        m_installed->setDistinguishableVersion(withBuild(svs, getInfo));
    } else if (c == -1 && !m_state.isRedirected) {
        xq_log_level(4, "Warning: Mac App Store is asking us to downgrade app: %@ %@ app: %@ (%@) ourversion: %@ (%@)  masversion: %@",
                     m_bid, m_state.path, m_app->filesystemName(), m_state.originalBundleIdentifier, svs, bv, storeVersion);
    } else {
        // For example "com.example.app|2.2|MAS". The record gets the line before the ignore tests,
        // so it carries it even when the update is held back.
        const QString line = makeString("%@|%@|MAS", m_bid, storeVersion);
        m_app->setIgnoreLine(line);
        const QString installedText = svs.isEmpty() ? bv : svs;
        // An update ignored by the configuration leaves no drop reason, one ignored by the user
        // does; in both cases the record keeps the store's version as the newest without being
        // marked as having an update.
        if (isConfigIgnored(line)) {
            m_installed->setDistinguishableVersion(installedText);
        } else if (isUserIgnored(line)) {
            m_installed->setDistinguishableVersion(installedText);
            mas->setDropReason(qint64(MASDropReasonIgnoredByUser));
        } else if (!m_state.isRedirected && defaultInt(QStringLiteral("HideMinorMASUpdates")) != 0 && m_state.hasReceipt) {
            mas->setDropReason(qint64(MASDropReasonHiddenMinorUpdate));
        } else {
            // A copy from outside the store gets here when the entry says that the application
            // moved into it; changing to the store edition is more than a plain update and has its
            // own state.
            m_app->setHasUpdate(isMAS() ? UpdateAvailable : SpecialUpdateFromOOM2MAS);
        }
    }
    xq_log_level(5, "ScanApp: return got MAS app %@ %@", m_bid, m_state.path);
    *result = finished();
    return true;
}

// --- Appcast --------------------------------------------------------------------------------------

bool SourceChoice::appcastBranch(std::shared_ptr<AppInfo> *result)
{
    const QString &svs = m_state.shortVersion;
    const QString &bv = m_state.bundleVersion;
    // The raw installed versions are tested here; prepareVersions tests the transformed ones again
    // for the later branches.
    if (isMislabeled(svs, bv)) m_app->setIsMislabedVersion(true);
    // When this is true the result of the comparison no longer matters and the feed's item is
    // treated as an offer.
    const bool anyDifferenceIsUpdate = m_state.isRedirected || m_app->isMislabedVersion();

    // Set before the feed is read, so it still holds when the scan falls through to the cask.
    m_app->setSupportedForUpdating(true);
    const std::unique_ptr<SparkleFeedParser> parser = AppScanHelper::getSparkleUpdateinfo(m_entry);
    // An unreadable feed and a feed without an item for this system are treated alike.
    if (!parser || !parser->newestItemForCurrentOS) {
        // Only a cask that names versions can replace the feed. Without one the scan ends with an
        // error and does not turn to the database.
        if (!textOf(m_entry.caskName()).isEmpty() && !isSet(m_entry.caskHasNoVersion())) {
            xq_log_level(3, "Error: fetching feed failed, falling through to cask: %@", m_state.path);
            return false;
        }
        xq_log_level(3, "Error: fetching feed failed but scan fallthrough to cask is not possible: %@", m_state.path);
        *result = refuse(kErrorScanFeedConnectionFailed);
        return true;
    }

    const SparkleFeedItem item = *parser->newestItemForCurrentOS;
    QString feedBV = item.bundleVersion;
    QString feedSVS = item.shortVersionString;
    // Swapped before any use, so the comparison, the ignore line and the shown texts agree. The
    // item stored in the record keeps the feed's own order.
    if (isSet(m_entry.shouldSwitchFeedBVandSVS())) std::swap(feedBV, feedSVS);
    const bool ignoreBV = isSet(m_entry.shouldIgnoreBVInFeed());
    const auto *standard = QZSUStandardVersionComparator::defaultComparator();
    // Seen from the installed copy: -1 means the feed is newer, as with build 210 against 211.
    // Once the feed gives a usable bundle version, the short versions are not compared at all.
    const int c = !feedBV.isEmpty() && !ignoreBV ? standard->compareVersion(bv, feedBV) : standard->compareVersion(svs, feedSVS);
    m_app->setUpdateInfoSource(UpdateInfoSourceSparkleFeed);
    m_app->setUpdateInfoSparkle(UpdateInfoSparkle::initWithSparkleFeedItem(item));
    // An ignored bundle version must not show up in the record or in the search for the release
    // date.
    const QString offeredBV = ignoreBV ? QString() : feedBV;

    if (!(c == -1 || anyDifferenceIsUpdate)) {
        xq_log_level(5, "ScanApp: return got SPARKLE app without update %@", m_state.path);
        if (!feedSVS.isEmpty()) {
            m_app->setNewestVersion(VersionNumber::newWithSVS(feedSVS, offeredBV, feedSVS));
        } else {
            // Without a short version in the feed, the installed text has to show the build. 2.1
            // with build "2.1.5" reads "2.1.5" when the feed names the same build, and "2.1
            // (2.1.5)" otherwise.
            if (svs != bv)
                m_installed->setDistinguishableVersion(bv == feedBV && bv.startsWith(svs) ? bv : withBuild(svs, bv));
            m_app->setNewestVersion(VersionNumber::newWithSVS(QString(), feedBV, feedBV));
        }
        *result = finished();
        return true;
    }

    // The offered text is the short version where there is one, and the bundle version otherwise;
    // "(None)" counts as missing.
    QString text = feedBV;
    if (!feedSVS.isEmpty() && feedSVS != QLatin1String("(None)")) {
        text = feedSVS;
        // From 2.1 (210) to 2.1 (211) both sides would read "2.1", so both get their build. The
        // build then stands in the ignore line too, and ignoring 211 does not silence 212.
        if (feedSVS == svs) {
            text = withBuild(feedSVS, feedBV);
            m_installed->setDistinguishableVersion(withBuild(svs, bv));
        }
    }
    const QString line = makeString("%@|%@|SPARKLE", m_bid, text);
    m_app->setIgnoreLine(line);
    if (isConfigIgnored(line)) {
        xq_log_level(5, "ScanApp: return nothing - proposed SPARKLE update because it is ignored in the config file %@", line);
        // A copy, so that a later change to the installed version's text does not reach the newest
        // one. Equal versions show that there is nothing to update.
        m_app->setNewestVersion(std::make_shared<VersionNumber>(*m_installed));
        *result = finished();
        return true;
    }
    xq_log_level(5, "ScanApp: return got SPARKLE app with update %@: %@", m_state.path, line);
    m_app->setNewestVersion(VersionNumber::newWithSVS(feedSVS, offeredBV, text));
    // For an update the user ignores, the record still names the newest version but has no update
    // state and no release date.
    if (!isUserIgnored(line)) {
        m_app->setHasUpdate(isMAS() ? SpecialUpdateFromMAS2OOM : UpdateAvailable);
        QDateTime date;
        // Three sources are tried for the date: the feed if the entry vouches for it, then the
        // cask, then the database.
        if (isSet(m_entry.feedHasReliablePubDate())) date = dateWithRFC822Date(item.pubDate);
        const QString caskName = textOf(m_entry.caskName());
        if (!date.isValid() && !caskName.isEmpty() && !isSet(m_entry.caskHasNoVersion()) && !ignoreBV && !feedBV.isEmpty()) {
            const QString cask = CaskHelper::getCachedCaskfile(caskName, integerOf(m_entry.appUsesStagedUpdates()).value_or(0));
            // The cask may describe another release than the feed, so its date counts only when
            // its bundle version is the very same text.
            if (!cask.isNull() && CaskHelper::getAppBVFromCaskfile(cask) == feedBV) date = caskDate(cask);
        }
        if (!date.isValid())
            date = AppScanHelper::getReleaseDateFromDatabase(*m_app, m_entry, feedSVS, offeredBV);
        m_app->setNewestReleaseDate(date);
    }
    *result = finished();
    return true;
}

// --- Versions for the cask and the database -----------------------------------------------------------

void SourceChoice::prepareVersions()
{
    // prepared is what the other sources are compared with, installed is what the record shows;
    // both pass through the same chains.
    QString preparedBV = m_state.bundleVersion.trimmed();
    QString preparedSVS = m_state.shortVersion.trimmed();
    const QVariant tb = m_entry.transformationNeededForBV();
    const QVariant ts = m_entry.transformationNeededForSVS();
    QString installedBV = m_installed->bv();
    QString installedSVS = m_installed->svs();
    try {
        if (tb.isValid()) {
            preparedBV = transformed(preparedBV, tb);
            installedBV = transformed(installedBV, tb);
        }
        if (ts.isValid()) {
            preparedSVS = transformed(preparedSVS, ts);
            installedSVS = transformed(installedSVS, ts);
        }
    } catch (const VersionTransformationException &e) {
        // After a failure the values stay as far as they got: when the bundle version went through
        // and the short version threw, the first is transformed and the second raw. The scan goes
        // on with them.
        reportErrorEvent(kErrorScanVersionTransformationFailed,
                         {{QStringLiteral("bundleIdentifier"), m_bid},
                          {QStringLiteral("newestBV"), preparedBV},
                          {QStringLiteral("newestSVS"), preparedSVS},
                          {QStringLiteral("exception.description"), e.description()}});
        xq_log_level(3, "Error: caught exception while transforming version numbers %@ %@ %@ %@", m_bid, preparedBV,
                     preparedSVS, e.description());
    }
    if (tb.isValid() || ts.isValid()) {
        if (installedSVS.isEmpty() && installedBV.isEmpty()) {
            // Gives the installed version a text to show, which finished() expects, when the
            // transformation left nothing of it.
            installedSVS = installedBV = QStringLiteral("?");
        }
        // The record now carries the transformed version, so that it can be read next to the
        // transformed versions of the sources.
        m_installed->setSvs(installedSVS);
        m_installed->setBv(installedBV);
        m_installed->setDistinguishableVersion(!installedSVS.isEmpty() ? installedSVS : installedBV);
    }
    const bool mislabeled = isMislabeled(preparedSVS, preparedBV);
    if (mislabeled) m_app->setIsMislabedVersion(true);
    // A mislabeled version is no measure for others, so the baseline is emptied instead of
    // comparing with a wrong number.
    m_baselineSVS = mislabeled ? QStringLiteral("") : preparedSVS;
    m_baselineBV = mislabeled ? QStringLiteral("") : preparedBV;
    // From here on compare() uses this comparator, for the cask as well as for the database.
    if (isSet(m_entry.shouldUseSpecialComparator())) m_comparator = QZSUSpecialVersionComparator::defaultComparator();
}

void SourceChoice::distinguishOffered(const QString &svs, const QString &bv, const std::shared_ptr<VersionNumber> &newest)
{
    const QString &installedSVS = m_state.shortVersion;
    const QString &installedBV = m_state.bundleVersion;
    // With the same short version on both sides only the build tells them apart: installed "2.1
    // (210)", offered "2.1 (211)".
    if (svs == installedSVS && svs != bv && !svs.isEmpty() && !bv.isEmpty()) {
        newest->setDistinguishableVersion(withBuild(svs, bv));
        m_installed->setDistinguishableVersion(withBuild(installedSVS, installedBV));
    } else if (svs.isEmpty() && !installedBV.isEmpty()) {
        m_installed->setDistinguishableVersion(installedBV);
    }
}

// --- Cask -----------------------------------------------------------------------------------------------

bool SourceChoice::caskBranch(std::shared_ptr<AppInfo> *result)
{
    const QString caskName = textOf(m_entry.caskName());
    const qint64 staging = integerOf(m_entry.appUsesStagedUpdates()).value_or(0);
    const QString url = CaskHelper::getCaskURLForCaskname(QString(caskName), staging);
    const QString cask = CaskHelper::downloadCaskfileFromURL(url, 5.0, 2, 3.0, true);
    // Null means that the download failed. The scan ends here with an error, and the database is
    // not asked in its place.
    if (cask.isNull()) {
        xq_log_level(3, "Error: we have been unable to download the caskfile %@ %@ %@", m_bid, m_state.path, caskName);
        *result = refuse(kErrorScanCaskfileDownloadFailed);
        return true;
    }

    const QString minimumOS = CaskHelper::getOSRequirementFromCaskfile(cask);
    const bool tooNew = !minimumOS.isEmpty() && QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(minimumOS);
    bool givesVersions = false;
    bool offered = false;
    bool linksToLatest = false;
    QString caskSVS, caskBV;
    // Such a cask is kept as the means to update while the version comes from the database. The
    // source set here is what lets databaseBranch recognise this case.
    if (isSet(m_entry.caskHasNoVersion())) {
        if (!tooNew) {
            m_app->setUpdateInfoSource(UpdateInfoSourceVersionedCask);
            m_app->setUpdateInfoCask(UpdateInfoCask::initWithContents(cask, url, QString(), QString()));
        }
    } else if (!tooNew) {
        try {
            caskSVS = CaskHelper::getAppSVFromCaskfile(cask);
            caskBV = CaskHelper::getAppBVFromCaskfile(cask);
            // Nothing to compare with, so givesVersions stays false and the database decides.
            if (caskSVS.isEmpty() && caskBV.isEmpty()) {
                reportErrorEvent(
                    kErrorScanCaskfileWithoutVersions,
                    {{QStringLiteral("bundleIdentifier"), m_bid},
                     {QStringLiteral("appEntry.caskName"), caskName},
                     {QStringLiteral("caskfileContents"), cask},
                     {QStringLiteral("caskOSRequirement"), minimumOS.isNull() ? QStringLiteral("(null)") : minimumOS},
                     {QStringLiteral("ourOSVersionWith11String"), ourOSVersionWith11String}});
                xq_log_level(3, "Error: cask is not marked has no-version, but didn't find v_sv or v_bv %@ %@|%@ %@", m_bid,
                             caskSVS, caskBV, caskName);
            } else {
                // A download address without the version in it leads to whatever is newest at the
                // moment, so the installed result may be newer than the cask says; this ends in a
                // warning only.
                linksToLatest = !CaskHelper::getUnprocessedDownloadURLFromCaskfile(cask).contains(QLatin1String("#{version"));
                const QVariant tb = m_entry.transformationNeededForBV();
                const QVariant ts = m_entry.transformationNeededForSVS();
                // The baseline is already transformed, so the cask's versions must pass the same
                // chains before the comparison.
                if (tb.isValid()) caskBV = transformed(caskBV, tb);
                if (ts.isValid()) caskSVS = transformed(caskSVS, ts);
                // A part missing on either side counts as equal and leaves the decision to the
                // other. With no bundle version in the cask, 2.1 against 2.2 gives 0 and -1, which
                // is newer. With an emptied baseline both are 0, and only a redirection makes the
                // cask newer.
                const int byBV = m_baselineBV.isEmpty() || caskBV.isEmpty() ? 0 : compare(m_baselineBV, caskBV);
                const int bySVS = m_baselineSVS.isEmpty() || caskSVS.isEmpty() ? 0 : compare(m_baselineSVS, caskSVS);
                const bool newer = m_state.isRedirected || newerByVersions(byBV, bySVS);
                m_app->setUpdateInfoSource(UpdateInfoSourceVersionedCask);
                // Set whether or not the cask is newer: one that matches the installed version
                // also settles the scan.
                givesVersions = true;
                if (newer) {
                    // For example "com.example.app|2.2|211|CASK", made from the transformed
                    // versions.
                    const QString line = makeString("%@|%@|%@|CASK", m_bid, caskSVS, caskBV);
                    m_app->setIgnoreLine(line);
                    if (!isConfigIgnored(line)) {
                        xq_log_level(5, "ScanApp: app %@ %@:%@ proposed CASK version %@ is NEWER than previous version %@ --- USING IT!!!",
                                     m_app->filesystemName(), m_state.originalBundleIdentifier, m_bid,
                                     makeString("%@(%@)", caskSVS, caskBV), makeString("%@(%@)", m_baselineSVS, m_baselineBV));
                        m_baselineSVS = caskSVS;
                        m_baselineBV = caskBV;
                        m_app->setUpdateInfoCask(UpdateInfoCask::initWithContents(cask, url, caskBV, caskSVS));
                        // An update the user ignores keeps its cask and versions in the record but
                        // is not marked as an update.
                        offered = !isUserIgnored(line);
                    } else {
                        // Without recovered versions the code below falls back to the installed
                        // ones, so the ignored release does not appear as the newest.
                        m_app->setUpdateInfoCask(UpdateInfoCask::initWithContents(cask, url, QString(), QString()));
                    }
                } else {
                    m_app->setUpdateInfoCask(UpdateInfoCask::initWithContents(cask, url, caskBV, caskSVS));
                }
            }
        } catch (const std::exception &e) {
            // An exception thrown before givesVersions is set leads on to the database instead of
            // ending the scan.
            reportErrorEvent(kErrorScanExceptionEvent, {{QStringLiteral("bundleIdentifier"), m_bid}, {QStringLiteral("e.description"), QString::fromUtf8(e.what())}});
            xq_log_level(3, "Error: got exception trying to recover versions from caskfile %@ %@ %@|%@ %@", m_bid, caskName,
                         caskSVS, caskBV, QString::fromUtf8(e.what()));
        }
    }

    // Holds for a cask without usable versions too, so databaseBranch sees that there is a way to
    // update.
    m_app->setSupportedForUpdating(true);
    if (m_state.path.endsWith(QLatin1String(".app"))) {
        // A name forced by the entry goes before the one in the cask. A path that does not end in
        // ".app" gets no new name at all.
        const QString forced = textOf(m_entry.forceName());
        m_app->setNewestFilesystemName(!forced.isEmpty() ? forced : CaskHelper::getAppnameFromCaskfile(cask));
    }

    if (offered) {
        const auto newest = VersionNumber::newWithSVS(caskSVS, caskBV, !caskSVS.isEmpty() ? caskSVS : caskBV);
        distinguishOffered(caskSVS, caskBV, newest);
        m_app->setNewestVersion(newest);
        m_app->setHasUpdate(isMAS() ? SpecialUpdateFromMAS2OOM : UpdateAvailable);
        QDateTime date = caskDate(cask);
        // The database is asked only when the cask has no readable date stanza, which saves a
        // request.
        if (!date.isValid()) date = AppScanHelper::getReleaseDateFromDatabase(*m_app, m_entry, caskSVS, caskBV);
        m_app->setNewestReleaseDate(date);
    } else {
        // There may be no cask record here, for example when the cask needs a newer system. Each
        // part then falls back to the installed version on its own.
        const std::shared_ptr<UpdateInfoCask> record = m_app->updateInfoCask();
        const QString recoveredSVS = record ? record->recoveredShortVersionString() : QString();
        const QString recoveredBV = record ? record->recoveredBundleVersion() : QString();
        m_app->setNewestVersion(VersionNumber::newWithSVS(
            !recoveredSVS.isEmpty() ? recoveredSVS : m_state.shortVersion,
            !recoveredBV.isEmpty() ? recoveredBV : m_state.bundleVersion,
            !recoveredSVS.isEmpty() ? recoveredSVS : m_installed->distinguishableVersion()));
    }
    XQ_ASSERT_INFO(m_app->updateInfoSource() != UpdateInfoSourceVersionedCask || m_app->updateInfoCask(), m_bid);

    // Without versions from the cask the scan goes on to the database, which overwrites the newest
    // version set above.
    if (!givesVersions) return false;
    xq_log_level(5, "ScanApp: return we got our version info from CASK, we are finished, returning %@ %@", m_bid, m_state.path);
    if (linksToLatest)
        xq_log_level(4, "Warning: we got our version info from CASK, but it links to the latest info so the update may be newer than claimed %@ %@",
                     m_bid, m_state.path);
    *result = finished();
    return true;
}

// --- Database --------------------------------------------------------------------------------------------

std::shared_ptr<AppInfo> SourceChoice::databaseBranch()
{
    // The entry's own switch goes before the finding of this scan: 1 for the switch, 2 when the
    // store had no product, 0 otherwise.
    const quint8 storeSetting = isSet(m_entry.hadLatestVersionAvailableInAppstore()) ? 1 : m_storeHasNoEntry ? 2 : 0;
    // Asked with the identifier without the release branch, while the ignore lines below use the
    // full one.
    const std::optional<QVariantList> answer = CGIInfoHelper::receiveInfoForApp(m_lookupBid, storeSetting);
    if (!answer) return refuse(kErrorScanDatabaseConnectionFailed);

    qint32 mostUsers = 0;
    // Counted over the whole answer, including entries the loop skips later, as the base of the
    // percentage.
    for (const QVariant &v : *answer) mostUsers = std::max(mostUsers, qint32(v.toMap().value(QStringLiteral("DuplicateCount")).toLongLong()));
    const std::optional<int> percentage = integerOf(m_entry.minimumUserPercentageForValidUpdate());
    qint32 requiredUsers = 1;
    if (percentage && *percentage != 0) {
        // The fraction is cut off: 5 percent of 250 users is 12.5 and asks for 12.
        requiredUsers = qint32(m_entry.minimumUserPercentageForValidUpdate().toDouble() * double(mostUsers) / 100.0);
        XQ_ASSERT_INFO(requiredUsers > 0, makeString("%@ %i %lu", m_bid, requiredUsers, (unsigned long)answer->size()));
    }
    const qint64 staging = integerOf(m_entry.appUsesStagedUpdates()).value_or(0);
    const QVariant tb = m_entry.transformationNeededForBV();
    const QVariant ts = m_entry.transformationNeededForSVS();
    const QString installedSVS = m_state.shortVersion;
    const QString installedBV = m_state.bundleVersion;

    // Two results are followed through the loop: latest is the highest usable version of all,
    // installed or not; best is the entry to offer.
    QVariantMap latest{{kBV, QStringLiteral("")}, {kSVS, QStringLiteral("")}};
    QVariantMap best;
    QString name;
    qint32 users = 0;
    bool found = false;
    for (const QVariant &v : *answer) {
        const QVariantMap e = v.toMap();
        // Some applications keep their real version in the Get Info text; the entry says which of
        // the two versions it replaces.
        QString theirBV = (isSet(m_entry.shouldCopyGIStoBV()) ? e.value(QStringLiteral("CFBundleGetInfoString")) : e.value(kBV)).toString();
        QString theirSVS = (isSet(m_entry.shouldCopyGIStoSVS()) ? e.value(QStringLiteral("CFBundleGetInfoString")) : e.value(kSVS)).toString();
        // An entry whose transformation fails is not skipped; it is compared with the texts as far
        // as they got.
        try {
            if (tb.isValid()) theirBV = transformed(theirBV, tb);
            if (ts.isValid()) theirSVS = transformed(theirSVS, ts);
        } catch (const VersionTransformationException &ex) {
            reportErrorEvent(kErrorScanVersionTransformationFailed, {{QStringLiteral("bundleIdentifier"), m_bid}, {QStringLiteral("theirBV"), theirBV},
                                   {QStringLiteral("theirSVS"), theirSVS}, {QStringLiteral("exception.description"), ex.description()}});
            xq_log_level(3, "Error: caught exception while transforming version numbers from DB %@ %@ %@ %@", m_bid, theirBV,
                         theirSVS, ex.description());
        }
        const qint32 entryUsers = qint32(e.value(QStringLiteral("DuplicateCount")).toLongLong());
        if (QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(e.value(QStringLiteral("LSMinimumSystemVersion")).toString()))
            continue;
        // The database's ignore lines carry no source at their end, unlike those of the store, the
        // appcast and the cask.
        if (isConfigIgnored(makeString("%@|%@|%@", m_bid, theirSVS, theirBV))) continue;
        if (IgnoreHelper::isIgnoredByPattern(m_entry.ignoredPatterns(), theirSVS, theirBV)
            || IgnoreHelper::isIgnoredByPattern(m_entry.mislabeledPatterns(), theirSVS, theirBV))
            continue;
        // A required count of 1 switches this filter off.
        if (requiredUsers > 1 && entryUsers < requiredUsers) continue;
        if (staging > 1) {
            const QDateTime submitted = dayInUTC(e.value(QStringLiteral("SubmissionDateMin")).toString(), QStringLiteral("yyyy-MM-dd"));
            const qint64 days = submitted.isValid() ? submitted.secsTo(Platform::Clock::now()) / 86400 : 0;
            // With a staging value of 4, an entry first submitted 2 days ago is skipped (2 < 3)
            // and one from 3 days ago counts. An unreadable date counts as 0 days and is skipped
            // as well.
            if (days < staging - 1) continue;
        }
        // Unlike mostUsers this counts only the entries that passed the filters; it later decides
        // between the file and submission dates.
        users = std::max(users, entryUsers);
        // Stands before the check for the installed version, so that latest can also be the
        // version the user already has.
        if (newerByVersions(compare(latest.value(kBV).toString(), theirBV), compare(latest.value(kSVS).toString(), theirSVS))) {
            latest = e;
            // The transformed texts replace the raw ones, so the next comparison and the record
            // use the same form.
            latest.insert(kBV, theirBV);
            latest.insert(kSVS, theirSVS);
        }
        // Compared as texts, in prepared and raw form. The baseline moves with each better entry,
        // so a second entry for the current best is skipped here too.
        const bool isInstalled = (theirBV == m_baselineBV || theirBV == installedBV)
            && (theirSVS == m_baselineSVS || theirSVS == m_infoPlistSVS);
        if (isInstalled) continue;
        // After a redirection the first entry that differs is taken whatever its version; from
        // then on only newer ones replace it.
        if ((m_state.isRedirected && !found)
            || newerByVersions(compare(m_baselineBV, theirBV), compare(m_baselineSVS, theirSVS))) {
            // Raising the baseline makes the loop end at the highest version in any order: from
            // 210, the entries 212, 211 and 215 give 212, then nothing, then 215.
            m_baselineSVS = theirSVS;
            m_baselineBV = theirBV;
            best = e;
            found = true;
            QStringList names;
            for (int i = 1; i <= 4; ++i) {
                const QVariant path = e.value(QStringLiteral("Path%1").arg(i), QStringLiteral(""));
                if (path.isNull()) continue;
                // "/Applications/Example 2.1.app" gives "Example 2.1": only the last suffix is cut
                // off.
                names << QFileInfo(path.toString()).completeBaseName();
            }
            name = names.isEmpty() ? QStringLiteral("") : mostFrequentObject(names);
        }
    }

    if (m_app->supportedForUpdating())
        xq_log_level(5, "ScanApp: got CGI 3rd party app, seems SUPPORTED with FALLTHROUGH TO CGI %@ %@", m_bid, m_state.path);
    else
        xq_log_level(5, "ScanApp: got UNSUPPORTED 3rd party app %@ %@", m_bid, m_state.path);
    // The baseline is now the offered version or, when nothing was found, still the one it started
    // with.
    const QString line = makeString("%@|%@|%@", m_bid, m_baselineSVS, m_baselineBV);
    m_app->setIgnoreLine(line);
    // A cask without versions left its source in the record; together with the database's version
    // it becomes the combined source.
    const quint8 databaseSource = m_app->updateInfoSource() == UpdateInfoSourceVersionedCask ? UpdateInfoSourceCaskDB : UpdateInfoSourceDB;

    if (!found || isUserIgnored(line)) {
        m_app->setNewestVersion(std::make_shared<VersionNumber>(*m_installed));
        // No entry, or a single one reported by one user, says nothing about other versions; it
        // may come from this very copy.
        const bool onlyOwnReport = answer->isEmpty()
            || (answer->size() == 1 && answer->first().toMap().value(QStringLiteral("DuplicateCount")).toLongLong() == 1);
        if (!m_app->supportedForUpdating() && onlyOwnReport) {
            m_app->setHaveNoVersionInformation(true);
        } else {
            // The record names the latest known version even though it offers no update, and this
            // replaces the copy of the installed version set above.
            m_app->setUpdateInfoSource(databaseSource);
            const QString latestSVS = latest.value(kSVS).toString();
            const QString latestBV = latest.value(kBV).toString();
            m_app->setNewestVersion(VersionNumber::newWithSVS(latestSVS, latestBV, !latestSVS.isEmpty() ? latestSVS : latestBV));
            m_app->setUpdateInfoDB(UpdateInfoDB::initWithDBDictionary(latest));
        }
    } else {
        // Built before distinguishOffered, which may add the build to its text.
        const auto newest = VersionNumber::newWithSVS(m_baselineSVS, m_baselineBV,
                                                      !m_baselineSVS.isEmpty() ? m_baselineSVS : m_baselineBV);
        distinguishOffered(m_baselineSVS, m_baselineBV, newest);
        m_app->setNewestVersion(newest);
        m_app->setHasUpdate(isMAS() ? SpecialUpdateFromMAS2OOM : UpdateAvailable);
        m_app->setUpdateInfoSource(databaseSource);
        // Takes back the support an earlier branch switched on when the cask did not become a
        // source; with the combined source it stays.
        if (databaseSource == UpdateInfoSourceDB) m_app->setSupportedForUpdating(false);
        XQ_ASSERT_INFO(!(m_app->supportedForUpdating() && textOf(m_entry.caskName()).isEmpty()), m_bid);
        // The stored database entry is latest, while the name and the date below belong to best,
        // the entry behind the offered version.
        m_app->setUpdateInfoDB(UpdateInfoDB::initWithDBDictionary(latest));
        m_app->setNewestFilesystemName(name);
        m_app->setNewestReleaseDate(
            AppScanHelper::releaseDateOfDatabaseEntry(best, users, isSet(m_entry.fileDateIsUnreliable())));
    }
    xq_log_level(5, "ScanApp: return got DB app %@ %@ %@", m_bid, m_state.path, line);
    return finished();
}

} // namespace

std::shared_ptr<AppInfo> AppScanHelper::chooseUpdateSource(const std::shared_ptr<AppInfo> &appInfo,
                                                           const AppScanState &state, const ConfigFile &configFile,
                                                           ScanError *error)
{
    Q_UNUSED(configFile);
    // The choice holds references to state and therefore must not live longer than this call.
    SourceChoice choice(appInfo, state, error);
    return choice.run();
}
