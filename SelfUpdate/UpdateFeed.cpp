/*
 * Finds out whether a newer release is offered. feedURL() yields the address for fetch(), and the
 * body that comes back goes with the same address and the Info.plist values into evaluate(), which
 * parses it, picks the newest release for this macOS and lets isNewer() decide. Nothing is kept
 * between these calls: what one step learns reaches the next as an argument. Failures come back as
 * text for the user, with an invalid address, an empty key, a null body or the verdict Unreadable
 * beside it.
 */
#include "SelfUpdate/UpdateFeed.h"

#include "DataModel/VersionComparators.h"
#include "Installation/DownloadSignature.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Platform/HttpTransfer.h"
#include "Platform/XMLDocument.h"
#include "Sources/SparkleFeedParser.h"

using namespace marlo;

const QString UpdateFeed::kFeedURLInfoKey = QStringLiteral("SUFeedURL");
const QString UpdateFeed::kPublicEDKeyInfoKey = QStringLiteral("SUPublicEDKey");
const QString UpdateFeed::kFeedURLSettingKey = QStringLiteral("HiddenOptionSelfUpdateFeedURL");

namespace {

QString shownVersion(const QString &shortVersion, const QString &bundleVersion)
{
    return shortVersion.isEmpty() ? bundleVersion : shortVersion;
}

} // namespace

QUrl UpdateFeed::feedURL(const QVariantMap &info, QString *problem)
{
    // The setting wins over the Info.plist, and one of blanks alone counts as unset. Whichever
    // text is taken passes the same https test below.
    QString text = defaultString(kFeedURLSettingKey).trimmed();
    if (text.isEmpty()) text = info.value(kFeedURLInfoKey).toString().trimmed();
    auto refuse = [&](const QString &why) {
        if (problem) *problem = why;
        return QUrl();
    };
    if (text.isEmpty()) return refuse(localized(QStringLiteral("This copy of Velkora names no update feed.")));
    // StrictMode makes an address with a stray space invalid, where tolerant parsing would quietly
    // repair it.
    const QUrl url(text, QUrl::StrictMode);
    // Only https: the feed decides what is offered and whose notes are shown.
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        return refuse(makeLocalizedString("The update feed of this copy of Velkora is no https address: %@", text));
    if (problem) problem->clear();
    return url;
}

QString UpdateFeed::publicEDKey(const QVariantMap &info, QString *problem)
{
    const QString key = info.value(kPublicEDKeyInfoKey).toString().trimmed();
    // Decoding serves only as the test here; the caller gets the trimmed Base64 text, not the 32
    // bytes.
    if (DownloadSignature::ed25519PublicKey(key).isEmpty()) {
        if (problem) *problem = localized(QStringLiteral("This copy of Velkora has no public EdDSA key to check updates with."));
        return {};
    }
    if (problem) problem->clear();
    return key;
}

void UpdateFeed::fetch(const QUrl &url, std::function<void(const QByteArray &body, const QString &problem)> done)
{
    Platform::HttpRequest request(url);
    request.setHeader("Accept", "text/javascript, text/html, application/xml, */*");
    request.httpsOnly = true;
    request.maxBodyBytes = kMaximumFeedBytes;
    request.timeoutSeconds = 30;
    request.totalTimeoutSeconds = 120;
    Platform::performHttpRequestAsync(request, [done = std::move(done), url](const Platform::HttpResponse &response) {
        if (!response.succeeded()) {
            done({}, makeLocalizedString("The update feed could not be reached (%@).", response.errorText));
            return;
        }
        // An answer such as 404 can carry a page as its body, which would otherwise be handed on
        // as a feed.
        if (response.status != 200) {
            done({}, makeLocalizedString("The update feed could not be reached (HTTP status %i).", response.status));
            return;
        }
        done(response.body, QString());
    });
}

bool UpdateFeed::isNewer(const SparkleFeedItem &item, const QString &shortVersion, const QString &bundleVersion)
{
    const QZSUStandardVersionComparator *comparator = QZSUStandardVersionComparator::defaultComparator();
    // The installed version is the left operand, so below zero means the release is newer:
    // installed 100 against 101 is true, 101 against 101 false. Once both bundle versions exist
    // they decide alone, even if the short versions differ.
    if (!item.bundleVersion.isEmpty() && !bundleVersion.isEmpty())
        return comparator->compareVersion(bundleVersion, item.bundleVersion) < 0;
    if (!item.shortVersionString.isEmpty() && !shortVersion.isEmpty())
        return comparator->compareVersion(shortVersion, item.shortVersionString) < 0;
    return comparator->compareVersion(bundleVersion.isEmpty() ? shortVersion : bundleVersion, item.versionToCompare) < 0;
}

UpdateFeed::Evaluation UpdateFeed::evaluate(const QByteArray &feed, const QUrl &feedURL, const QVariantMap &info)
{
    Evaluation result;
    const QString installedShort = info.value(QStringLiteral("CFBundleShortVersionString")).toString();
    const QString installedBundle = info.value(QStringLiteral("CFBundleVersion")).toString();
    result.offer.installedVersion = shownVersion(installedShort, installedBundle);
    // The exact reason goes to the log only; the user gets one general text for every unreadable
    // feed.
    auto unreadable = [&](const QString &why) {
        xq_log_level(3, "Error: the update feed %@ cannot be used: %@", feedURL.toString(), why);
        result.verdict = Verdict::Unreadable;
        result.problem = localized(QStringLiteral("The update feed could not be read."));
        return result;
    };
    if (!SparkleFeedParser::isValidFeedData(feed)) return unreadable(QStringLiteral("no RSS document"));
    QString error;
    const std::unique_ptr<Platform::XMLDocument> document = Platform::XMLDocument::parse(feed, &error);
    if (!document) return unreadable(error);

    SparkleFeedParser parser;
    parser.feedURL = feedURL.toString();
    parser.itemsArray = SparkleFeedParser::parseItems(*document);
    parser.loadNewestItemData();
    // This test has to come before the next one: a feed without any release is an error, while one
    // whose releases all need another macOS just means there is nothing to install. In that case
    // offer.version stays empty.
    if (!parser.newestItemForAnyOS) return unreadable(QStringLiteral("no release"));
    if (!parser.newestItemForCurrentOS) {
        xq_log_level(5, "Info: the newest release in the update feed needs a newer macOS (%@)",
                     parser.newestItemForAnyOS->minimumSystemVersion);
        result.verdict = Verdict::UpToDate;
        return result;
    }
    SparkleFeedItem item = *parser.newestItemForCurrentOS;
    if (item.versionToCompare.isEmpty()) return unreadable(QStringLiteral("the newest release has no version"));
    result.offer.version = shownVersion(item.shortVersionString, item.bundleVersion);
    if (!isNewer(item, installedShort, installedBundle)) {
        result.verdict = Verdict::UpToDate;
        return result;
    }
    // Asked only now, so a feed whose newest release is already installed counts as up to date
    // even without a download.
    if (item.downloadURL.isEmpty()) return unreadable(QStringLiteral("the newest release has no download"));
    // The download as an address of its own, also where the feed gives it relative to itself.
    item.downloadURL = feedURL.resolved(QUrl(item.downloadURL, QUrl::TolerantMode)).toString();
    // The item is filled in for UpdateAvailable alone; with UpToDate the offer carries no more
    // than the versions.
    result.offer.item = item;
    result.verdict = Verdict::UpdateAvailable;
    return result;
}
