/*
 * Reads an application's description from its page on a website, fetches and averages its star
 * ratings, and posts a review to a review service. The address from appPageURL ties these
 * together: it is the page that is fetched, the key the ratings are filtered by and the page named
 * in a posted review, so a change to how it is built affects all three. Requests block the caller
 * until they finish or time out. Failures come back as an empty optional or false, not as
 * exceptions from the page reading.
 */
#include "Sources/VKDotNetWebsiteHelper.h"

#include "DataModel/AppInfo.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/HttpTransfer.h"
#include "Platform/XMLDocument.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/ServiceSettings.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

using namespace marlo;

namespace {

// The review widget's timing: the whole post may take this long.
constexpr double kReviewPostSeconds = 7;
const QByteArray kBrowserUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_6) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/14.0.1 Safari/605.1.15";

// Derives from std::runtime_error so that the one handler in appInfoFromPage turns a page of
// unexpected structure into "no information".
struct MissingElement : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Element child `index` (elements only, from 0).
Platform::XMLElement child(const Platform::XMLElement &element, int index)
{
    const QList<Platform::XMLElement> children = element.childElements();
    // With two children the valid indexes are 0 and 1, and 2 throws. Throwing lets callers chain
    // several steps without testing each one.
    if (index >= children.size())
        throw MissingElement(makeString("index %i beyond bounds of <%@> with %i children", index, element.tag(),
                                        int(children.size()))
                                 .toStdString());
    return children.at(index);
}

// A text as a JSON string, quotes, backslashes and control characters escaped.
QByteArray jsonString(const QString &text)
{
    // The text is wrapped in an array because a JSON document is written from an array or object,
    // and the brackets are then cut off. For ab the array is ["ab"], 6 bytes, and the 4 bytes from
    // position 1 are "ab" with its quotes, so callers must not add their own.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QUrl reviewServiceURL(const QString &endpoint, const QByteArray &encodedQuery = QByteArray())
{
    QByteArray text = serviceURL(kReviewWidgetURLKey).toEncoded();
    if (!text.endsWith('/')) text += '/';
    text += endpoint.toUtf8();
    // The query must arrive percent-encoded already; the text is then read as an encoded address,
    // so encoding it here would encode the percent signs a second time.
    if (!encodedQuery.isEmpty()) text += '?' + encodedQuery;
    return QUrl::fromEncoded(text);
}

// The most an application page or a page of ratings may weigh, and how long
// fetching one may take; a larger or slower answer counts as none.
constexpr qint64 kMaximumPageBytes = 4 * 1024 * 1024;
constexpr qint64 kMaximumRatingsBytes = 1024 * 1024;
constexpr double kFetchSeconds = 20;

// A refused address, a failed request and an empty answer all give empty bytes, so callers cannot
// tell them apart.
QByteArray fetch(const QUrl &url, qint64 maximumBytes)
{
    if (!Platform::isFetchableURL(url)) return {};
    Platform::HttpRequest request(url);
    request.timeoutSeconds = kFetchSeconds;
    // The total limit equals the single timeout, so an answer that trickles in slowly is still
    // ended after 20 seconds.
    request.totalTimeoutSeconds = kFetchSeconds;
    request.maxBodyBytes = maximumBytes;
    const Platform::HttpResponse response = Platform::performHttpRequest(request);
    return response.succeeded() ? response.body : QByteArray();
}

// Keeps the map's values plain strings: a null text becomes the word "(null)", while an empty but
// non-null text stays empty.
QString textOrNull(const QString &text) { return text.isNull() ? QStringLiteral("(null)") : text; }

// The type is checked first because a QVariant would also convert the number 1 or the string
// "true" to true.
bool isJSONTrue(const QVariant &value) { return value.typeId() == QMetaType::Bool && value.toBool(); }

} // namespace

QString VKDotNetWebsiteHelper::normalizeBundleID(const QString &bundleIdentifier)
{
    return AppInfo::normalizeBundleID(bundleIdentifier);
}

QUrl VKDotNetWebsiteHelper::appPageURL(const QString &bundleIdentifier)
{
    QByteArray text = CGIInfoHelper::websiteURL().toEncoded();
    if (!text.endsWith('/')) text += '/';
    // The identifier is percent-encoded so that a "/" or "?" in it stays part of one path segment
    // instead of changing the address.
    text += "app_updates/appinfo/" + QUrl::toPercentEncoding(normalizeBundleID(bundleIdentifier)) + "/index.html";
    return QUrl::fromEncoded(text);
}

QString VKDotNetWebsiteHelper::clearingTagsAndCodes(const QString &text)
{
    QString out = text;
    // Tags are matched only in exactly this spelling: "<p>" goes, a "<p>" with attributes stays.
    // The "&amp;" step decodes one level only, so "&amp;lt;" ends as "&lt;".
    out.remove(QStringLiteral("<p>"));
    out.remove(QStringLiteral("</p>"));
    out.replace(QStringLiteral("<br/>"), QStringLiteral("\n"));
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return out;
}

std::optional<QVariantMap> VKDotNetWebsiteHelper::appInfoFromPage(const QByteArray &page, const QUrl &pageURL)
{
    const std::unique_ptr<Platform::XMLDocument> document = Platform::XMLDocument::parseHTML(page);
    if (!document) return std::nullopt;
    try {
        // Child 1 of the root is taken as the body, after the head at 0.
        const Platform::XMLElement body = child(document->rootElement(), 1);
        if (body.stringValue().isEmpty()) return std::nullopt;
        Platform::XMLElement content = body;
        // Walks down by fixed position, one element per number, to the block holding the facts and
        // the description. The numbers mirror the page's layout, so a wrapper added to the page
        // needs a change here; a step that finds too few children throws.
        for (const int index : {1, 0, 0, 1, 1, 0, 0}) content = child(content, index);
        const QString longDescription = clearingTagsAndCodes(child(content, 5).markup());
        const Platform::XMLElement facts = child(content, 0);
        // Each fact is a row whose second child holds the value. Rows 0, 1, 2, 7 and 8 are read,
        // and if one of them is absent the exception discards the whole result, not just that
        // entry.
        const auto cell = [&facts](int row) { return child(child(facts, row), 1).stringValue(); };
        return QVariantMap{
            {QStringLiteral("homepage"), textOrNull(cell(8))},
            {QStringLiteral("shortDescription"),
             textOrNull(between(QString::fromUtf8(page), QStringLiteral("<h3>"), QStringLiteral("</h3>")))},
            {QStringLiteral("longDescription"), textOrNull(longDescription)},
            {QStringLiteral("category"), textOrNull(cell(0))},
            {QStringLiteral("price"), textOrNull(cell(1))},
            {QStringLiteral("popularity"), textOrNull(cell(2))},
            {QStringLiteral("vendorName"), textOrNull(cell(7))},
            {QStringLiteral("urlString"), QString::fromUtf8(pageURL.toEncoded())},
        };
    } catch (const std::exception &e) {
        xq_log_level(5, "VKDotNetWebsiteHelper got exception: %@", QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

std::optional<QVariantMap> VKDotNetWebsiteHelper::appInfoFromWebByBundleID(const QString &bundleIdentifier)
{
    const QUrl page = appPageURL(bundleIdentifier);
    // A failed fetch is not tested here; its empty bytes go to appInfoFromPage, which decides
    // whether there is anything to read.
    return appInfoFromPage(fetch(page, kMaximumPageBytes), page);
}

std::optional<QVariantList> VKDotNetWebsiteHelper::reviews(const QString &bundleIdentifier)
{
    // The filter is JSON carried inside a query, so it is escaped twice: jsonString for the
    // values, then percent-encoding for the braces and quotes. Only pagenum 0 is requested, so the
    // result holds the ratings of that one page.
    const QByteArray filter = "{\"wid\":" + jsonString(serviceSetting(kReviewWidgetAccountKey)) + ",\"key\":"
                              + jsonString(QString::fromUtf8(appPageURL(bundleIdentifier).toEncoded())) + "}";
    const QByteArray answer = fetch(
        reviewServiceURL(QStringLiteral("data/star-rating.json"), "filter=" + filter.toPercentEncoding() + "&pagenum=0"),
        kMaximumRatingsBytes);
    if (answer.isEmpty()) return std::nullopt;
    bool ok = false;
    const QVariantMap object = JSONDictionary(answer, &ok);
    // An empty optional means the ratings could not be fetched or read. An answer without a "data"
    // list gives an empty list instead, meaning no ratings.
    if (!ok) return std::nullopt;
    // Only entries that are objects are ratings; anything else in the list is left out.
    QVariantList ratings;
    for (const QVariant &entry : object.value(QStringLiteral("data")).toList())
        if (entry.typeId() == QMetaType::QVariantMap) ratings << entry;
    return ratings;
}

QString VKDotNetWebsiteHelper::averageRatingFrom(const QVariantList &ratings)
{
    // Also keeps the division below from dividing by zero.
    if (ratings.isEmpty()) return localized(QStringLiteral("N/A"));
    double sum = 0;
    // Ratings of 5, 4 and 4 add up to 13, and 13 / 3 is shown as "4.3". An entry without a
    // "rating" adds 0 but still counts in the divisor.
    for (const QVariant &entry : ratings) sum += double(entry.toMap().value(QStringLiteral("rating")).toLongLong());
    return QString::asprintf("%.1f", double(sum) / double(ratings.size()));
}

QByteArray VKDotNetWebsiteHelper::reviewBody(const QStringList &review)
{
    // The list is read by position: reviewer, email, title, rating, description, bundle
    // identifier. A shorter one gives empty bytes, and entries after the sixth are ignored.
    if (review.size() < 6) return {};
    const QString page = QString::fromUtf8(appPageURL(review[5]).toEncoded());
    // The rating is sent as a bare number, so " 4 " becomes 4 and text that is no number becomes
    // 0. The other fields from the list go through jsonString, which supplies their quotes.
    return "{\"reviewer\":" + jsonString(review[0]) + ",\"email\":" + jsonString(review[1]) + ",\"title\":" + jsonString(review[2])
           + ",\"rating\":" + QByteArray::number(review[3].trimmed().toLongLong()) + ",\"description\":" + jsonString(review[4])
           + ",\"wid\":" + jsonString(serviceSetting(kReviewWidgetAccountKey)) + ",\"page\":" + jsonString(page)
           + ",\"pending\":false,\"type\":\"rating\"}";
}

bool VKDotNetWebsiteHelper::postReview(const QStringList &review)
{
    // Has to come before the list is indexed below, and also ensures that reviewBody returns a
    // real body.
    if (review.size() < 6) return false;
    const QByteArray page = appPageURL(review[5]).toEncoded();
    // Only the host is taken from the website address. An origin has no path, so the slash is
    // added just for the referer.
    const QByteArray website = "https://" + CGIInfoHelper::websiteURL().host().toUtf8();
    Platform::HttpRequest request(reviewServiceURL(QStringLiteral("data/star-rating/save.json")));
    request.method = "POST";
    request.body = reviewBody(review);
    request.timeoutSeconds = kReviewPostSeconds;
    request.totalTimeoutSeconds = kReviewPostSeconds;
    request.maxBodyBytes = kMaximumRatingsBytes;
    request.setHeader("content-type", "application/json;charset=UTF-8");
    request.setHeader("accept", "*/*");
    request.setHeader("ws-location", page);
    request.setHeader("x-requested-with", "XMLHttpRequest");
    request.setHeader("accept-language", "en-gb");
    request.setHeader("ws-sid", "null");
    request.setHeader("origin", website);
    request.setHeader("user-agent", kBrowserUserAgent);
    request.setHeader("referer", website + '/');
    const Platform::HttpResponse response = Platform::performHttpRequest(request);
    const QString output = QString::fromUtf8(response.body);
    // Takes the text from the first "{" to the last "}", so anything wrapped around the object is
    // ignored. In cb({"success":true}); the braces are at 3 and 18, which gives 16 characters.
    const qsizetype open = output.indexOf(QLatin1Char('{'));
    const qsizetype close = output.lastIndexOf(QLatin1Char('}'));
    // Covers an answer with no braces at all as well as one whose last "}" stands before its first
    // "{".
    if (open < 0 || close < open) return false;
    bool ok = false;
    const QVariantMap answer = JSONDictionary(output.mid(open, close - open + 1).toUtf8(), &ok);
    // The result rests on the answer's body, not on the HTTP status. Both fields must be the JSON
    // value true, so a request that was accepted but inserted nothing counts as failed.
    return ok && isJSONTrue(answer.value(QStringLiteral("success"))) && isJSONTrue(answer.value(QStringLiteral("inserted")));
}
