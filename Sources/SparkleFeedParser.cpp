/*
 * Downloads or takes from the cache the bytes of a release feed, turns them into a list of
 * releases and picks the newest one overall and the newest one the running system can use. Control
 * runs from initWithFeedURL through initWithFeedData to parseItems and then loadNewestItemData,
 * and a parser is returned only when both choices exist. The list stays in feed order; the choice
 * of the newest and the combined release notes each work on a sorted copy. Failures end in a null
 * pointer, and except for an empty download they are also counted per feed address before events
 * are queued.
 */
#include "Sources/SparkleFeedParser.h"

#include "DataModel/ConfigFileEntry.h"
#include "DataModel/VersionComparators.h"
#include "Inventory/ConfigFileInventoryLookup.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/HTTPTransfers.h"
#include "Sources/NetworkCacheManager.h"
#include "Sources/SparkleFeedItemReader.h"

#include <QStringDecoder>

#include <algorithm>
#include <exception>

using namespace marlo;

namespace {

const QString kDefaultFeedUserAgent = QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_0)");
constexpr int kReportedFailureCount = 20;

// Serves twice: as the document written into each release's frame and as the outer page around all
// frames. It must stay free of single quotes and line breaks, because it is placed inside a
// single-quoted script string, and it must keep "<body>%@</body>" exactly so, because the outer
// page is made by replacing that text.
const QString kReleaseNotesPage = QStringLiteral(
    "<html><style>body {overflow-wrap: break-word; font-family: -apple-system, BlinkMacSystemFont, Helvetica, Arial, "
    "sans-serif; font-size: 13px;line-height:1.5;} font.blue { color:blue } font.red {color:red} font.indigo "
    "{color:indigo} @media (prefers-color-scheme: dark) {body { color: #dedede; background: #242527;} font.blue "
    "{color:#81b4f9} font.red {color:#e48070} font.indigo {color:#a39bf3} a {color: #6191e7} a:hover {color: "
    "#8dabe0}}</style><body>%@</body></html>");

// The text of the bytes in one encoding; null when they are not valid in it.
QString decoded(const QByteArray &data, QStringConverter::Encoding encoding)
{
    // Stateless makes a character cut off at the end of the data an error instead of something
    // kept for a next call, so a body that stops in the middle of a character does not count as
    // valid.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(data);
    return decoder.hasError() ? QString() : text;
}

bool isASCII(const QByteArray &data)
{
    return std::all_of(data.begin(), data.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

// A setting that yields no integer counts as off, the same as 0; any other number is on.
bool isOn(const QVariant &entryValue) { return ConfigFileInventoryLookup::integerOfEntryValue(entryValue).value_or(0) != 0; }

// Release notes made fit for a single-quoted script text: line breaks removed,
// "&gt;" and "&lt;" as characters; then quotes and backslashes escaped and "</"
// kept from closing the script element.
QString notesForScript(const QString &notes)
{
    QString text = notes;
    // A raw line break would end the single-quoted script string early and make the whole script a
    // syntax error.
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    text = stringByReplacingMultipleStrings(text, {{QStringLiteral("&gt;"), QStringLiteral(">")},
                                                   {QStringLiteral("&lt;"), QStringLiteral("<")}});
    return stringByReplacingMultipleStrings(text, {{QStringLiteral("'"), QStringLiteral("\\'")},
                                                   {QStringLiteral("\\"), QStringLiteral("\\\\")},
                                                   {QStringLiteral("</"), QStringLiteral("<\\/")}});
}

} // namespace

// ---- Download ----

bool SparkleFeedParser::isValidFeedData(const QByteArray &data)
{
    const QString utf8 = decoded(data, QStringConverter::Utf8);
    // Once "<rss" is found the answer is final: a body with the opening but no closing tag is a
    // cut-off download and is refused without trying other encodings.
    if (!utf8.isNull() && utf8.contains(QLatin1String("<rss"))) return utf8.contains(QLatin1String("</rss"));
    if (isASCII(data)) {
        const QString ascii = QString::fromLatin1(data);
        if (ascii.contains(QLatin1String("<rss"))) return ascii.contains(QLatin1String("</rss"));
    }
    // UTF-16 units are two bytes wide, so an odd length rules it out. UTF-16 text can get this far
    // even when its bytes are valid UTF-8, because the zero bytes between the letters keep "<rss"
    // from being found above.
    if (data.size() % 2 != 0) return false;
    // Only the bytes FF FE select little-endian; data with the opposite mark or with no mark is
    // read as big-endian.
    const bool littleEndian = data.startsWith("\xFF\xFE");
    const QString utf16 = decoded(data, littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    return !utf16.isNull() && utf16.contains(QLatin1String("<rss")) && utf16.contains(QLatin1String("</rss"));
}

QByteArray SparkleFeedParser::downloadFeedURL(const QString &feedURL, const QString &userAgent)
{
    Platform::HttpRequest request{QUrl(feedURL)};
    request.setHeader("Accept", "text/javascript, text/html, application/xml, */*");
    request.setHeader("User-Agent", (userAgent.isEmpty() ? kDefaultFeedUserAgent : userAgent).toUtf8());
    // The validity test is handed to the downloader, so a body that fails it uses up an attempt
    // like a failed transfer. With three attempts of 10 s and two pauses of 2 s the caller can be
    // blocked for about 34 s.
    return HTTPRetryingDownloader().downloadRequest(request, 10, 2, 2, &SparkleFeedParser::isValidFeedData);
}

// ---- Creation ----

std::unique_ptr<SparkleFeedParser> SparkleFeedParser::initWithFeedURL(const QString &feedURL, const QString &userAgent)
{
    // A cached feed goes straight to parsing and needs no network; an empty cache answer counts as
    // a miss and leads to the download.
    const QByteArray cached = NetworkCacheManager::sharedInstance()->getCacheForFeedURL(feedURL);
    if (!cached.isEmpty()) return initWithFeedData(cached, feedURL);
    QByteArray data;
    try {
        data = downloadFeedURL(feedURL, userAgent);
    } catch (const std::exception &e) {
        // The exception stops here: callers see a null pointer, and the failure is counted under
        // code 118, while failures in reading the feed use 120.
        const QString description = QString::fromUtf8(e.what());
        xq_log_level(3, "Fatal Error: download of feed yielded exception %@ %@", feedURL, description);
        collectDelayedErrorEvent(118, feedURL, {{QStringLiteral("feedURL"), feedURL}, {QStringLiteral("exception.description"), description}});
        return nullptr;
    }
    // An empty result is only logged. Unlike an exception it does not add to the feed's failure
    // count.
    if (data.isEmpty()) {
        xq_log_level(3, "SparkleFeedParser could not download feed '%@' => %@", feedURL, string(data));
        return nullptr;
    }
    return initWithFeedData(data, feedURL);
}

std::unique_ptr<SparkleFeedParser> SparkleFeedParser::initWithFeedData(const QByteArray &data, const QString &feedURL)
{
    auto parser = std::make_unique<SparkleFeedParser>();
    // Must be set before loadNewestItemData runs, which resolves bare download names against this
    // address.
    parser->feedURL = feedURL;
    const qint64 dataLength = data.size();
    QString error;
    const std::unique_ptr<Platform::XMLDocument> document = Platform::XMLDocument::parse(data, &error);
    if (!document) {
        xq_log_level(3, QStringLiteral("SparkleFeedParser could not parse feed '%@'\u00A0with error %@"), feedURL, error);
        // The names in the string stand in the same order as the values after it, so a name and
        // its value have to be added or removed together, here and in the calls below.
        collectDelayedErrorEvent(120, feedURL, _makeDictionaryOfVariables("errorType, feedURL, error, @(data.length)",
                                                                          "unparsable", feedURL, error, dataLength));
        return nullptr;
    }
    // An exception while reading items is not passed on. The list is left empty, so the next check
    // logs it, counts it once as "noitems" and returns null.
    try {
        parser->itemsArray = parseItems(*document);
    } catch (const std::exception &e) {
        // Three separate log lines: the address, the start of the feed cut by clamp with a limit
        // of 100, and the exception's text.
        for (const QString &line : {feedURL, clamp(string(data), 100), QString::fromUtf8(e.what())})
            xq_log_level(3, "ERROR: SparkleFeedParser crashed trying to parse the feed: '%@'", line);
        parser->itemsArray.clear();
    }
    if (parser->itemsArray.isEmpty()) {
        xq_log_level(3, "SparkleFeedParser did not find any items in feed '%@'", feedURL);
        collectDelayedErrorEvent(120, feedURL,
                                 _makeDictionaryOfVariables("errorType, feedURL, @(data.length), feedstr, bt", "noitems", feedURL,
                                                            dataLength, stringUTF8(data),
                                                            data.isEmpty() ? xq_call_stack_symbols() : QString()));
        return nullptr;
    }
    parser->loadNewestItemData();
    // The dereference relies on the check above: with at least one item, loadNewestItemData has
    // set newestItemForAnyOS. The reference points into the parser and is valid only while the
    // parser lives.
    const SparkleFeedItem &any = *parser->newestItemForAnyOS;
    const qint64 itemCount = parser->itemsArray.size();
    // Only the item ranked first is looked at, and either one of its two versions is enough to
    // pass.
    if (any.shortVersionString.isEmpty() && any.bundleVersion.isEmpty()) {
        xq_log_level(3, "Error: SparkleFeedParser did not find any comparable version number in feed '%@'", feedURL);
        collectDelayedErrorEvent(
            120, feedURL,
            _makeDictionaryOfVariables("errorType, feedURL, _newestItemForAnyOS.pubDate, _newestItemForAnyOS.downloadURL, "
                                       "@(_itemsArray.count), @(data.length), feedstr",
                                       "noversionsnumber", feedURL, any.pubDate, any.downloadURL, itemCount, dataLength,
                                       base64String(data)));
        return nullptr;
    }
    // Reached with an empty value when each item's minimum system is newer than the running one.
    // The feed itself may be fine, so this event carries counts and the newest item's data but not
    // the feed text.
    if (!parser->newestItemForCurrentOS) {
        xq_log_level(3, "Error: SparkleFeedParser did not find any version compatible with current OS in feed '%@'", feedURL);
        collectDelayedErrorEvent(
            120, feedURL,
            _makeDictionaryOfVariables("errorType, feedURL, _newestItemForAnyOS.pubDate, _newestItemForAnyOS.downloadURL, "
                                       "@(_itemsArray.count), @(data.length)",
                                       "anycompatible", feedURL, any.pubDate, any.downloadURL, itemCount, dataLength));
        return nullptr;
    }
    return parser;
}

// ---- Items ----

QList<SparkleFeedItem> SparkleFeedParser::parseItems(const Platform::XMLDocument &document)
{
    QList<SparkleFeedItem> items;
    const Platform::XMLElement channel = document.rootElement().firstChildElement(QStringLiteral("channel"));
    for (const Platform::XMLElement &element : channel.childElements(QStringLiteral("item"), true)) {
        // Dismissed items are dropped here, so nothing later has to filter them. The rest keep
        // their feed order, which decides between equal versions when they are sorted.
        if (std::optional<SparkleFeedItem> item = SparkleFeedItemReader::initWithElement(element)) items.append(*item);
    }
    return items;
}

QList<SparkleFeedItem> SparkleFeedParser::itemsNewestFirst() const
{
    // Sorting a copy keeps itemsArray in feed order.
    QList<SparkleFeedItem> ordered = itemsArray;
    const QZSUStandardVersionComparator *comparator = QZSUStandardVersionComparator::defaultComparator();
    // The comparison must be strictly greater: the sort requires that an item never comes before
    // its equal. Being stable, it leaves two items of the same version in feed order, so the one
    // listed earlier wins.
    std::stable_sort(ordered.begin(), ordered.end(), [comparator](const SparkleFeedItem &a, const SparkleFeedItem &b) {
        return comparator->compareVersion(a.versionToCompare, b.versionToCompare) > 0;
    });
    return ordered;
}

void SparkleFeedParser::loadNewestItemData()
{
    // Clearing both first means that a repeated call with an empty list leaves no choice from the
    // earlier run.
    newestItemForAnyOS.reset();
    newestItemForCurrentOS.reset();
    const QList<SparkleFeedItem> ordered = itemsNewestFirst();
    if (ordered.isEmpty()) return;
    newestItemForAnyOS = ordered.first();
    // The list is newest first, so the first item that fits is the newest that fits. With minimum
    // systems 15.0, 13.0 and 12.0 on macOS 14 the second item is taken, while newestItemForAnyOS
    // remains the first.
    for (const SparkleFeedItem &item : ordered) {
        if (!QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(item.minimumSystemVersion)) {
            newestItemForCurrentOS = item;
            break;
        }
    }
    // Both choices are copies, even when they are the same release, so each needs its own fixup,
    // and the items in itemsArray keep the addresses as the feed gave them.
    if (newestItemForCurrentOS) fixupDownloadURLWithFeedURL(*newestItemForCurrentOS, feedURL);
    fixupDownloadURLWithFeedURL(*newestItemForAnyOS, feedURL);
}

// ---- Release notes ----

QString SparkleFeedParser::releaseNoteAmalgamateSinceBundleVersion(const QString &bundleVersion,
                                                                   const QString &shortVersion, bool asHTMLFragment,
                                                                   const ConfigFileEntry *entry) const
{
    const QZSUStandardVersionComparator *comparator = QZSUStandardVersionComparator::defaultComparator();
    QString headers, scripts;
    int included = 0;
    bool realNotes = false;
    for (const SparkleFeedItem &item : itemsNewestFirst()) {
        QString itemBV = item.bundleVersion;
        QString itemSV = item.shortVersionString;
        // The swap affects only the comparison below; the headings further down use the item's own
        // fields unswapped.
        if (entry && isOn(entry->shouldSwitchFeedBVandSVS())) std::swap(itemBV, itemSV);
        // Build versions are compared only when an entry is given, the item has one and the entry
        // does not tell to ignore it. Without an entry the short versions decide.
        const int order = entry && !itemBV.isNull() && !isOn(entry->shouldIgnoreBVInFeed())
                              ? comparator->compareVersion(bundleVersion, itemBV)
                              : comparator->compareVersion(shortVersion, itemSV);
        // Minus one means the installed version is older than the item: installed 1.2 against 1.3
        // is included, 1.3 against 1.3 is not. Items without notes are skipped before they are
        // numbered.
        if (item.releaseNotes.isNull() || order != -1) continue;
        const int i = included;
        // A single line containing "://" is taken for a mere link. One item with other notes is
        // enough to set the flag for the whole set.
        if (lines(item.releaseNotes).size() >= 2 || !item.releaseNotes.contains(QLatin1String("://"))) realNotes = true;
        const QString page = QString(kReleaseNotesPage).replace(QLatin1String("%@"), notesForScript(item.releaseNotes));
        const QString n = QString::number(i);
        // Writes the notes into the frame and fits its height to them. The height is set to 0
        // first so that scrollHeight measures the content and not the frame's present size.
        // Content 300 high gives 310px at once and 300px from the timer, which repeats every 100
        // ms to follow later changes in layout.
        scripts += QStringLiteral("<script type='text/javascript'>var fr") + n + QStringLiteral(" = document.getElementById('frame") + n
                   + QStringLiteral("');var doc") + n + QStringLiteral(" = document.getElementById('frame") + n
                   + QStringLiteral("').contentWindow.document;doc") + n + QStringLiteral(".open();doc") + n
                   + QStringLiteral(".write('") + page + QStringLiteral("');doc") + n + QStringLiteral(".close();fr") + n
                   + QStringLiteral(".height = 0;fr") + n + QStringLiteral(".height = (doc") + n
                   + QStringLiteral(".body.scrollHeight + 10) + 'px';setInterval(function(){ fr") + n
                   + QStringLiteral(".height = (doc") + n + QStringLiteral(".body.scrollHeight) + 'px'; }, 100); </script>");
        // With both versions the heading reads like "2.1 (345)"; with only a build version that
        // becomes the title and no parentheses follow.
        const QString title = item.shortVersionString.isNull() ? item.bundleVersion : item.shortVersionString;
        const QString build = !item.bundleVersion.isNull() && !item.shortVersionString.isNull()
                                  ? QStringLiteral("(") + item.bundleVersion + QStringLiteral(")")
                                  : QString();
        // The frame's id uses the same number as its script. Numbers count included items only: if
        // the second newest has no notes, the newest is frame0 and the third is frame1.
        headers += QStringLiteral("<h3 class='header'>") + title + QLatin1Char(' ') + build
                   + QStringLiteral("</h3><iframe style='overflow:hidden;' scrolling='no' frameborder='0' id='frame") + n
                   + QStringLiteral("'></iframe><br>");
        ++included;
    }
    if (included < 2 || !realNotes) return {};
    // The scripts come after all frames because each looks up its frame by id as soon as it runs.
    // The fragment has no outer style of its own, though each frame still gets the full template.
    if (asHTMLFragment) return headers + QLatin1Char(' ') + scripts;
    return QString(kReleaseNotesPage).replace(QLatin1String("<body>%@</body>"),
                                              QStringLiteral("<body>") + headers + scripts + QStringLiteral("</body>"));
}

// ---- Failures ----

void SparkleFeedParser::collectDelayedErrorEvent(int code, const QString &feedURL, const QVariantMap &info)
{
    // The key holds the address but not the code, so download and reading failures of one feed
    // share a single count.
    const QString key = QStringLiteral("SFPE_") + feedURL;
    const qint64 failures = defaultInt(key);
    // The first 20 failures raise the stored count from 0 to 20 and return. The 21st reads 20 and
    // queues an event, and as the count then stays at 20, so does each later one.
    if (failures < kReportedFailureCount) {
        setDefaultInt(key, failures + 1);
        return;
    }
    CGIInfoHelper::collectErrorEvent(code, info);
}
