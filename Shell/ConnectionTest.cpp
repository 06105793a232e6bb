/*
 * Checks whether the services that scans and updates rely on can be reached, and builds the text
 * shown for each. A check fetches from an address below a configured service and looks for a known
 * mark in the body, so an error page or an empty answer counts as a failure. The backend check
 * also unpacks and counts a downloaded list, and the vendor check needs several feeds to answer.
 * For the vendor check, collectFeedURLs draws the addresses first and checkVendorFeeds then tries
 * them in order. Nothing is kept between calls.
 */
#include "Shell/ConnectionTest.h"

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "DataModel/ConfigFileEntry.h"
#include "Marlolib/Marlolib/Format.h"
#include "Platform/HttpTransfer.h"
#include "Sources/HTTPTransfers.h"
#include "Sources/NetworkCacheManager.h"
#include "Sources/ServiceSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

using namespace marlo;

namespace {

const QString kBackendSuccessMark = QStringLiteral("{STATUS=SUCC}");
const QString kWebsiteSuccessMark = QStringLiteral("connection test successful");
const QString kLookupSuccessMark = QStringLiteral("resultCount");
const QString kFeedSuccessMark = QStringLiteral("</rss");

// QUrl resolution replaces what follows the last slash of the base path, so the setting needs a
// trailing slash to keep its last folder: "/api/" gives "/api/connection_check.cgi", while "/api"
// gives "/connection_check.cgi".
QUrl below(const QString &serviceKey, const QString &relative) { return serviceURL(serviceKey).resolved(QUrl(relative)); }

// A plain GET that gives up after `timeout` seconds in all; the body of a 200
// answer, else nothing.
QByteArray get(const QUrl &url, double timeout)
{
    // An address that cannot be fetched gives the same empty answer as a failed transfer, so
    // callers need no case of their own for it.
    if (!Platform::isFetchableURL(url)) return {};
    Platform::HttpRequest request(url);
    request.timeoutSeconds = timeout;
    request.totalTimeoutSeconds = timeout;
    const Platform::HttpResponse response = Platform::performHttpRequest(request);
    return response.succeeded() && response.status == 200 ? response.body : QByteArray();
}

// The match is case-sensitive and may lie anywhere in the body. An empty answer never matches, as
// no mark is empty.
bool contains(const QByteArray &answer, const QString &mark) { return QString::fromUtf8(answer).contains(mark); }

QString validFeedURL(const ConfigFile &configFile, const QString &bundleIdentifier)
{
    // An empty string stands for "no usable feed", and both loops of collectFeedURLs rely on that.
    const ConfigFileEntry entry = configFile.entryForBundleIdentifier(bundleIdentifier);
    return entry.hasValidFeedURL() ? entry.feedURL().toString() : QString();
}

} // namespace

QUrl ConnectionTest::backendCheckURL() { return below(kBackendURLKey, QStringLiteral("connection_check.cgi")); }

QUrl ConnectionTest::bulkCaskFileURL() { return QUrl(NetworkCacheManager::bulkCaskFileURL()); }

QUrl ConnectionTest::websiteCheckURL() { return below(kWebsiteURLKey, QStringLiteral("velkora/connectiontest.txt")); }

QUrl ConnectionTest::websitePageURL() { return below(kWebsiteURLKey, QStringLiteral("velkora/connectiontest.html")); }

QUrl ConnectionTest::appStoreLookupURL()
{
    return below(kAppStoreLookupURLKey, QStringLiteral("lookup?bundleId=com.apple.iWork.Pages&entity=desktopSoftware"));
}

// ---- The checks ------------------------------------------------------------------------------

ConnectionTest::Result ConnectionTest::checkBackend(const TimeOuts &timeOuts)
{
    // The download below runs even when this POST fails, because the failure text reports the
    // outcome of both halves.
    const bool postAnswered = contains(HTTPSecurePOST().downloadURLWithSecurePOST(backendCheckURL(), timeOuts.post),
                                       kBackendSuccessMark);
    // The callback accepts any body. Whether the file is good is decided afterwards by unpacking
    // it and counting its entries.
    const QByteArray downloaded = HTTPRetryingDownloader().downloadURL(bulkCaskFileURL(), timeOuts.caskFile, 0, 0,
                                                                       [](const QByteArray &) { return true; });
    const QByteArray decompressed = NetworkCacheManager::decompressBulkCaskFile(downloaded);
    // Data that is not JSON, or whose top level is not an object, gives an empty object and so 0
    // entries, the same as a failed download.
    const qint64 entries = decompressed.isEmpty() ? 0 : QJsonDocument::fromJson(decompressed).object().size();
    // The count must exceed the minimum: 1000 entries fail and 1001 pass.
    const bool enoughCasks = entries > kMinimumBulkCasks;
    return {postAnswered && enoughCasks,
            backendText(serviceURL(kBackendURLKey).host(), postAnswered, enoughCasks, downloaded.size(),
                        decompressed.size(), entries)};
}

ConnectionTest::Result ConnectionTest::checkWebsite(const TimeOuts &timeOuts)
{
    const bool works = contains(HTTPSecurePOST().downloadURLWithSecurePOST(websiteCheckURL(), timeOuts.post),
                                kWebsiteSuccessMark);
    return {works, hostWorksText(serviceURL(kWebsiteURLKey).host(), works)};
}

ConnectionTest::Result ConnectionTest::checkAppStore(const TimeOuts &timeOuts)
{
    const bool works = contains(get(appStoreLookupURL(), timeOuts.lookup), kLookupSuccessMark);
    return {works, appStoreText(works)};
}

QStringList ConnectionTest::collectFeedURLs(const QList<std::shared_ptr<AppInfo>> &apps,
                                            const std::shared_ptr<ConfigFile> &configFile, const RandomNumber &random)
{
    QStringList urls;
    if (!configFile) return urls;
    // The listed applications, each taken once, in random order.
    QList<std::shared_ptr<AppInfo>> remaining = apps;
    // Every pass removes one application, including null ones and those without a feed, so the
    // loop ends even if no address is found.
    while (urls.size() < kMaximumFeeds && !remaining.isEmpty()) {
        // For three remaining applications the draw is asked for 0 to 2. The result is clamped
        // again before use, so a generator that strays outside the range cannot index past the
        // list.
        const int index = random(0, int(remaining.size()) - 1);
        const std::shared_ptr<AppInfo> app = remaining.takeAt(qBound(0, index, int(remaining.size()) - 1));
        if (!app) continue;
        const QString url = validFeedURL(*configFile, app->bundleIdentifier());
        if (!url.isEmpty()) urls << url;
    }
    if (urls.size() >= kMaximumFeeds) return urls;
    // Then random entries of the configuration file; only those with a feed can
    // give one, so the drawing ends even when none has.
    QStringList withFeed;
    // A missing "bundleIDMapping" reads as an empty object; withFeed then stays empty and the
    // second loop does not run.
    const QJsonObject mapping = configFile->dictionary().value(QStringLiteral("bundleIDMapping")).toObject();
    for (auto it = mapping.constBegin(); it != mapping.constEnd(); ++it)
        if (!validFeedURL(*configFile, it.key()).isEmpty()) withFeed << it.key();
    // The drawn identifier stays in the list, so the same feed can come again, but each pass adds
    // one address. With three feeds from the applications and a single identifier here, that one
    // is added seven times.
    while (urls.size() < kMaximumFeeds && !withFeed.isEmpty()) {
        const int index = qBound(0, random(0, int(withFeed.size()) - 1), int(withFeed.size()) - 1);
        urls << validFeedURL(*configFile, withFeed.at(index));
    }
    return urls;
}

ConnectionTest::Result ConnectionTest::checkVendorFeeds(const QStringList &feedURLs, const TimeOuts &timeOuts,
                                                        const std::function<void(const QString &line)> &report)
{
    int answered = 0;
    // The feeds are tried one after another, so with the default time-out ten silent feeds take up
    // to about 100 seconds. If the second of ten fails and the next four answer, the loop stops
    // after the sixth, and the other four are neither fetched nor reported.
    for (const QString &url : feedURLs) {
        if (answered >= kRequiredFeeds) break;
        const bool ok = contains(get(QUrl(url), timeOuts.feed), kFeedSuccessMark);
        if (ok) ++answered;
        if (report) report(url + (ok ? QStringLiteral("  Connection OK \n") : QStringLiteral("  FAILED - UNREACHABLE \n")));
    }
    // A list with fewer than five addresses can never pass, even if all of them answer.
    const bool works = answered >= kRequiredFeeds;
    return {works, vendorFeedsText(works)};
}

// ---- Texts -------------------------------------------------------------------------------------

QString ConnectionTest::hostWorksText(const QString &host, bool works)
{
    return localized(QStringLiteral("The connection to '")) + host
           + (works ? localized(QStringLiteral("' works fine")) : localized(QStringLiteral("' DOES NOT WORK")));
}

QString ConnectionTest::backendText(const QString &host, bool postAnswered, bool enoughCasks, qint64 downloadedBytes,
                                    qint64 decompressedBytes, qint64 entries)
{
    if (postAnswered && enoughCasks) return hostWorksText(host, true);
    // With a failed POST and a good list of 5000 entries the suffix reads, for example, "[0 1
    // 20000 90000 5000]", which shows which half failed.
    return hostWorksText(host, false)
           + QStringLiteral(" [%1 %2 %3 %4 %5]")
                 .arg(postAnswered ? 1 : 0)
                 .arg(enoughCasks ? 1 : 0)
                 .arg(downloadedBytes)
                 .arg(decompressedBytes)
                 .arg(entries);
}

QString ConnectionTest::appStoreText(bool works)
{
    return works ? localized(QStringLiteral("The connection to Mac App Store works fine"))
                 : localized(QStringLiteral("The connection to Mac App Store DOES NOT WORK"));
}

QString ConnectionTest::vendorFeedsText(bool works)
{
    return works ? localized(QStringLiteral("Connection to various app-vendors works fine"))
                 : localized(QStringLiteral("Connection to various app-vendors DOES NOT WORK"));
}
