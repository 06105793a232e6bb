// What the per-application scan asks of the outside: the App Store lookup with
// its country fall-backs, the appcast parser, release dates from the product
// database, and the reports every scanned application may trigger.
#include "Engine/AppScanHelper.h"

#include "DataModel/VersionComparators.h"
#include "DataModel/VersionTransformationHelper.h"
#include "Engine/AppScanInternal.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/ArrayHelpers.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Platform/Description.h"
#include "Platform/SystemFacts.h"
#include "Sources/AppstoreFixupHelper.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/HTTPTransfers.h"
#include "Sources/ServiceSettings.h"
#include "Sources/SparkleFeedParser.h"

#include <QTimeZone>
#include <QUrl>

#include <exception>

using namespace marlo;
using namespace AppScanInternal;

namespace {

// These limits hold for one lookup. A search that falls back through the countries can run three
// lookups in a row, each with its own timeout and retries.
constexpr double kLookupTimeout = 4.0;
constexpr int kLookupRetries = 2;
constexpr double kLookupWait = 2.0;

// File dates before this (2001-04-02 00:00:00 UTC) are placeholders.
const QDateTime &earliestPlausibleFileDate()
{
    static const QDateTime date(QDate(2001, 4, 2), QTime(0, 0), QTimeZone::utc());
    return date;
}

// dayInUTC wants the full length of the format, so "2024-1-5" (8 characters against 10) gives an
// invalid date, just as an empty text does.
QDateTime dayDate(const QString &text) { return dayInUTC(text, QStringLiteral("yyyy-MM-dd")); }

// A missing count reads as 0, so such an entry cannot raise the maximum taken below.
qint32 duplicateCount(const QVariantMap &entry) { return qint32(entry.value(QStringLiteral("DuplicateCount")).toLongLong()); }

} // namespace

// --- The App Store lookup ---------------------------------------------------------------------

std::optional<QVariantList> AppScanHelper::getMASUpdateinfo(const QString &bundleIdentifier, bool appstoreFixup,
                                                            bool appleArcade)
{
    const QString country = Platform::SystemFacts::countryCode();
    std::optional<QVariantList> results = getMASUpdateinfo(bundleIdentifier, country, appleArcade);
    // The fall-backs start from an empty list, which means that the store answered without a
    // product. A failed first lookup skips them and goes straight to the fix-up.
    if (results && results->isEmpty()) {
        // With an empty country the first lookup already went out without one, so repeating it
        // would give nothing new.
        if (country != QLatin1String("US") && !country.isEmpty()) {
            results = getMASUpdateinfo(bundleIdentifier, QString(), appleArcade);
            // The check has to stand before the next condition, which dereferences results. It
            // also leaves without the fix-up.
            if (!results) return std::nullopt;
        }
        const QString storeCountry = QZHostInformation::appStoreCountryCode();
        // The country is lowered for the comparison, so "DE" and "de" count as the same store and
        // are not asked twice. With "DE" here and an account in "fr", the order is DE, no country,
        // fr.
        if (results->isEmpty() && !storeCountry.isEmpty() && storeCountry != country.toLower()
            && storeCountry != QLatin1String("us"))
            results = getMASUpdateinfo(bundleIdentifier, storeCountry, appleArcade);
    }
    // results may hold nothing here, after a failed first or third lookup, and is handed over in
    // that state.
    if (appstoreFixup) return AppstoreFixupHelper::fixupAppstore(results, bundleIdentifier);
    return results;
}

std::optional<QVariantList> AppScanHelper::getMASUpdateinfo(const QString &bundleIdentifierIn, const QString &countryCode,
                                                            bool appleArcade)
{
    QString bundleIdentifier = bundleIdentifierIn;
    QString entity = QStringLiteral("&entity=desktopSoftware");
    // "|io|com.example.app" becomes "com.example.app" and is looked up as iOS software. This has
    // to come before the check for a leading "|" below, which would otherwise turn the identifier
    // away.
    if (Platform::SystemFacts::isAppleSilicon() && bundleIdentifier.startsWith(QLatin1String("|io|"))) {
        bundleIdentifier = bundleIdentifier.mid(4);
        entity = QStringLiteral("&entity=software");
    } else if (appleArcade) {
        entity.replace(QStringLiteral("desktopSoftware"), QStringLiteral("macSoftware"));
    }
    // What still starts with "|" is no store identifier; on a Mac without Apple silicon this
    // includes the "|io|" ones. The answer is a failure and not an empty list, so no further
    // country is tried.
    if (bundleIdentifier.startsWith(QLatin1Char('|'))) return std::nullopt;

    try {
        // The identifier is percent-encoded whole (a blank as "%20"), so that no
        // character of it can add to the query.
        QString query = QStringLiteral("bundleId=") + QString::fromLatin1(QUrl::toPercentEncoding(bundleIdentifier));
        if (!countryCode.isEmpty())
            query += QStringLiteral("&country=") + QString::fromLatin1(QUrl::toPercentEncoding(countryCode));
        // entity brings its own "&" and is fixed text, so it is appended without encoding.
        query += entity;
        // Resolving the relative "lookup" replaces whatever follows the last slash of the base
        // address. A base without a closing slash would lose its last path segment.
        QUrl url = serviceURL(kAppStoreLookupURLKey).resolved(QUrl(QStringLiteral("lookup")));
        // The query is already encoded; strict mode takes it as it stands, where tolerant mode
        // would try to correct it.
        url.setQuery(query, QUrl::StrictMode);

        HTTPRetryingDownloader downloader;
        const QByteArray data = downloader.downloadURL(url, kLookupTimeout, kLookupRetries, kLookupWait,
                                                       [](const QByteArray &body) {
                                                           // A lookup answer carries this key even when it
                                                           // lists no product, which tells it from an HTML
                                                           // error page, for example.
                                                           return QString::fromUtf8(body).contains(QLatin1String("resultCount"));
                                                       });
        if (data.isEmpty()) return std::nullopt;
        bool ok = false;
        const QVariantMap answer = JSONDictionary(data, &ok);
        const QVariant results = answer.value(QStringLiteral("results"));
        // A missing "results" list counts as a failed lookup. Taken for an empty one, it would
        // tell the callers that the store has no such product.
        if (!ok || results.typeId() != QMetaType::QVariantList) return std::nullopt;
        const QVariantList list = results.toList();
        XQ_ASSERT_INFO(list.size() < 2, makeString("%@ %@", bundleIdentifier, countryCode));
        // An empty list passes on as a valid answer. Of a longer one only the first product's kind
        // is checked; appStoreBranch compares the bundle identifiers itself.
        if (!list.isEmpty()) {
            const QVariantMap first = list.first().toMap();
            const QString kind = first.value(QStringLiteral("kind")).toString();
            if (kind != QLatin1String("mac-software") && kind != QLatin1String("software")) {
                XQ_CHECK_FAILED("[kind isEqualToString:mac-software]", Platform::describe(first));
                return std::nullopt;
            }
        }
        return list;
    } catch (const std::exception &e) {
        // An exception ends as a failed lookup, so the scan can refuse this one application with
        // an error and go on normally.
        xq_log_level(3, "Fatal Error: mas info download yielded exception %@ %@ %@", bundleIdentifier, countryCode,
                     QString::fromUtf8(e.what()));
        XQ_CHECK_FAILED("0", bundleIdentifier);
        return std::nullopt;
    }
}

// --- The appcast -------------------------------------------------------------------------------

std::unique_ptr<SparkleFeedParser> AppScanHelper::getSparkleUpdateinfo(const AppInfo &appInfo)
{
    return getSparkleUpdateinfo(appInfo.configFileEntry());
}

std::unique_ptr<SparkleFeedParser> AppScanHelper::getSparkleUpdateinfo(const ConfigFileEntry &entry)
{
    // textOf turns a value that is no text into a null string, so a missing User-Agent reaches the
    // parser as null.
    return SparkleFeedParser::initWithFeedURL(textOf(entry.feedURL()), textOf(entry.shouldUseCustomUserAgentForFeed()));
}

// --- Release dates -------------------------------------------------------------------------------

QDateTime AppScanHelper::getReleaseDateFromDatabase(const AppInfo &appInfo, const QString &svs, const QString &bv,
                                                    const QDateTime &fallbackDate)
{
    Q_UNUSED(fallbackDate);
    return getReleaseDateFromDatabase(appInfo, appInfo.configFileEntry(), svs, bv);
}

QDateTime AppScanHelper::getReleaseDateFromDatabase(const AppInfo &appInfo, const ConfigFileEntry &entry,
                                                    const QString &svs, const QString &bv)
{
    const QString bid = appInfo.bundleIdentifier();
    // The bundle version comes before the short version, unlike in the parameters: 2.1 with build
    // 210 gives "RDT|com.example.app|210|2.1". Another order would miss the dates already stored.
    const QString cacheKey = makeString("RDT|%@|%@|%@", bid, bv, svs);
    QZPersistentCache *cache = QZPersistentCache::sharedCache();
    const QVariant cached = cache->objectForKeyedSubscript(cacheKey);
    if (cached.typeId() == QMetaType::QDateTime && cached.toDateTime().isValid()) return cached.toDateTime();

    const QVariant tb = entry.transformationNeededForBV();
    const QVariant ts = entry.transformationNeededForSVS();
    const bool transformed = tb.isValid() || ts.isValid();
    const QString placeholder = QStringLiteral("longstringwithoutsense");
    // With a transformation the installed texts need not be the ones the database stores, so empty
    // texts are sent and the loop below does the matching on raw and transformed versions. A
    // version that is merely missing goes out as the placeholder, which keeps the two cases apart.
    const std::optional<QVariantList> answer = CGIInfoHelper::receiveDateForApp(
        bid, transformed ? QStringLiteral("") : (svs.isEmpty() ? placeholder : svs),
        transformed ? QStringLiteral("") : (bv.isEmpty() ? placeholder : bv));
    // Nothing is cached after a failure, so the next call asks again.
    if (!answer) return {};

    qint32 users = 0;
    // The maximum runs over the whole answer, matching or not; it measures how widespread the
    // application is for the choice between file date and submission date.
    for (const QVariant &v : *answer) users = std::max(users, duplicateCount(v.toMap()));

    const auto *comparator = QZSUStandardVersionComparator::defaultComparator();
    // A version the chain cannot transform is compared in its raw form instead of dropping the
    // entry.
    const auto transformedOrRaw = [](const QString &raw, const QVariant &chain) {
        if (!chain.isValid()) return raw;
        try {
            return VersionTransformationHelper::transformVersionNumber(raw, chain.toLongLong());
        } catch (const VersionTransformationException &) {
            return raw;
        }
    };
    // The closing dot keeps the prefix test on whole components: "2.1." fits "2.1.5" but not
    // "2.10". A missing version stays null, which switches its prefix tests off.
    const QString svsDot = svs.isEmpty() ? QString() : svs + QLatin1Char('.');
    const QString bvDot = bv.isEmpty() ? QString() : bv + QLatin1Char('.');
    int bestScore = 0;
    QVariantMap best;
    for (const QVariant &v : *answer) {
        if (svsDot.isNull() && bvDot.isNull()) break;   // nothing to match: no entry gets a score
        const QVariantMap candidate = v.toMap();
        const QString rawSVS = candidate.value(QStringLiteral("CFBundleShortVersionString")).toString();
        const QString rawBV = candidate.value(QStringLiteral("CFBundleVersion")).toString();
        const QString theirSVS = transformedOrRaw(rawSVS, ts);
        const QString theirBV = transformedOrRaw(rawBV, tb);
        const bool svsMatches = comparator->compareVersion(rawSVS, svs) == 0 || comparator->compareVersion(theirSVS, svs) == 0;
        const bool bvMatches = comparator->compareVersion(rawBV, bv) == 0 || comparator->compareVersion(theirBV, bv) == 0;
        int score = 0;
        // For 2.1 (210) the entry 2.1 (210) scores 6, 2.0 (210) scores 5, 2.1 (209) scores 4,
        // 2.1.3 (210.7) scores 3, 3.0 (210.7) scores 2 and 2.1.3 (9) scores 1. A missing own
        // version does not stand in the way of a 6.
        if ((svs.isEmpty() || svsMatches) && (bv.isEmpty() || bvMatches)) score = 6;
        else if (!bv.isEmpty() && bvMatches) score = 5;
        else if (!svs.isEmpty() && svsMatches) score = 4;
        else if (!svsDot.isNull() && !bvDot.isNull() && theirBV.startsWith(bvDot) && theirSVS.startsWith(svsDot)) score = 3;
        else if (!bvDot.isNull() && theirBV.startsWith(bvDot)) score = 2;
        else if (!svsDot.isNull() && theirSVS.startsWith(svsDot)) score = 1;
        // Among equal scores the first entry of the answer stays.
        if (score > bestScore) {
            bestScore = score;
            best = candidate;
        }
    }
    if (bestScore == 0) {
        // Unknown stays unknown: today's date would claim a release that did not happen today.
        xq_log_level(3, "Error: we found no release date in the database for %@ %@ (%@); it stays unknown",
                     appInfo.displayName(), svs, bv);
        return {};
    }
    if (bestScore < 6)
        xq_log_level(5, "Info: we had to fall back to a low score match for the update-date %@ %i", appInfo.displayName(),
                     bestScore);
    const QDateTime date = releaseDateOfDatabaseEntry(best, users, isSet(entry.fileDateIsUnreliable()));
    // An entry without a usable date is not cached, so a date the database gains later can still
    // be found.
    if (date.isValid()) cache->setObjectForKeyedSubscript(date, cacheKey);
    return date;
}

QDateTime AppScanHelper::getReleaseDateFromDatabase(const AppInfo &appInfo, const QVariantMap &databaseEntry,
                                                    qint32 users)
{
    return releaseDateOfDatabaseEntry(databaseEntry, users, isSet(appInfo.configFileEntry().fileDateIsUnreliable()));
}

QDateTime AppScanHelper::releaseDateOfDatabaseEntry(const QVariantMap &databaseEntry, qint32 users,
                                                    bool fileDateIsUnreliable)
{
    QStringList fileDates;
    for (int i = 1; i <= 4; ++i) {
        // An absent key takes part in the vote as an empty text, while a null value does not. One
        // date beside three absent keys therefore loses, and the submission date is used.
        const QVariant v = databaseEntry.value(QStringLiteral("FileDate%1").arg(i), QStringLiteral(""));
        if (v.isNull() || !v.isValid()) continue;   // a null value of the answer is dropped
        fileDates << v.toString();
    }
    const QDateTime fileDate = dayDate(mostFrequentObject(fileDates));
    const QDateTime submissionDate = dayDate(databaseEntry.value(QStringLiteral("SubmissionDateMin")).toString());
    // The submission date may be invalid too, and then the release date stays unknown. A file date
    // of exactly 2001-04-02 still counts.
    if (!fileDate.isValid() || fileDate < earliestPlausibleFileDate()) return submissionDate;
    if (fileDateIsUnreliable) return submissionDate;
    // With a file date of 2024-03-01 and a first submission on 2024-03-05, 501 users give
    // 2024-03-05 and 500 users give 2024-03-01.
    if (users >= 501 && submissionDate.isValid() && submissionDate > fileDate) return submissionDate;
    return fileDate;
}

// --- Reports --------------------------------------------------------------------------------------

void AppScanHelper::sendAppReports(const ConfigFileEntry &entry, const QString &appPath, const QString &bundleIdentifier,
                                   const InfoDictionary &infoPlist)
{
    Q_UNUSED(bundleIdentifier);
    // One copy serves both reports, so a sender exchanged meanwhile cannot vanish between its test
    // and its call.
    const AppScanReporter reports = reporter();
    if (!isSet(entry.feedURL()) && reports.sendSparkleReport) reports.sendSparkleReport(infoPlist, appPath, QString());
    // The two reports do not exclude each other; this one goes out even when the entry names an
    // appcast.
    if (fileExists(appPath + QStringLiteral("/Contents/Resources/app-update.yml")) && reports.sendElectronReport)
        reports.sendElectronReport(infoPlist, appPath);
}
