/*
 * Turns one feed item's XML into a SparkleFeedItem, or into nothing when the item is marked as a
 * prerelease or its first enclosure is for another platform. Values come from the enclosure's
 * attributes first and from the item's child elements where those are missing. Texts offered in
 * several languages go through bestLocalItem(). A download address that is a bare file name stays
 * so until the caller passes the item and the feed's address to fixupDownloadURLWithFeedURL().
 */
#include "Sources/SparkleFeedItemReader.h"

#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/Log.h"

#include <QUrl>

using namespace marlo;

using Platform::XMLElement;

namespace {

// A text that counts: present and not empty once trimmed of white space and line
// breaks; otherwise null.
QString usable(const QString &value)
{
    if (value.isNull()) return {};
    const QString trimmed = value.trimmed();
    // Blank text becomes null, not empty, because the fallbacks in initWithElement() test
    // isNull(): an attribute holding just spaces must not block the child element's value.
    return trimmed.isEmpty() ? QString() : trimmed;
}

QString childText(const XMLElement &item, const QString &tag)
{
    const XMLElement child = item.firstChildElement(tag);
    return child.isNull() ? QString() : child.stringValue();
}

// The flags must be exactly "1". Channel names ignore case but must match the list in full, so
// "Beta" is dismissed and "beta2" is not; "internal" counts anywhere in the name.
bool isPrerelease(const XMLElement &item)
{
    static const QStringList prereleaseChannels{QStringLiteral("alpha"),   QStringLiteral("beta"), QStringLiteral("prerelease"),
                                                QStringLiteral("preview"), QStringLiteral("qa"),   QStringLiteral("bad"),
                                                QStringLiteral("private")};
    const QString channel = childText(item, QStringLiteral("channel")).toLower();
    return childText(item, QStringLiteral("beta")) == QLatin1String("1")
           || childText(item, QStringLiteral("isBetaBuild")) == QLatin1String("1") || prereleaseChannels.contains(channel)
           || channel.contains(QLatin1String("internal"));
}

} // namespace

std::optional<SparkleFeedItem> SparkleFeedItemReader::initWithElement(const XMLElement &element)
{
    return initWithElement(element, preferredLanguages2Letter());
}

std::optional<SparkleFeedItem> SparkleFeedItemReader::initWithElement(const XMLElement &element,
                                                                      const QStringList &languages)
{
    if (isPrerelease(element)) {
        xq_log_level(7, "Info: dismissing feed item that has a beta tag: %@", childText(element, QStringLiteral("title")));
        return std::nullopt;
    }
    SparkleFeedItem item;
    item.pubDate = usable(childText(element, QStringLiteral("pubDate")));
    item.releaseNotesLink =
        usable(bestLocalItem(element.childElements(QStringLiteral("releaseNotesLink")), languages).stringValue());
    QList<XMLElement> notes = element.childElements(QStringLiteral("description"));
    // Used when there is no description element at all; a blank description still wins and leaves
    // the notes null.
    if (notes.isEmpty()) notes = element.childElements(QStringLiteral("markdownDescription"));
    item.releaseNotes = usable(bestLocalItem(notes, languages).stringValue());

    const XMLElement enclosure = element.firstChildElement(QStringLiteral("enclosure"));
    if (enclosure.hasAttributes()) {
        const QString version = childText(element, QStringLiteral("version"));
        if (enclosure.attribute(QStringLiteral("beta")) == QLatin1String("1")
            || enclosure.attribute(QStringLiteral("marker")) == QLatin1String("beta")) {
            xq_log_level(7, "Info: dismissing feed item as enclosure that has a beta tag: %@", version);
            return std::nullopt;
        }
        const QString os = enclosure.attribute(QStringLiteral("os"));
        // A prefix test, so values such as "windows-x64" match too. A missing attribute passes.
        if (os.startsWith(QLatin1String("windows")) || os.startsWith(QLatin1String("linux"))) {
            xq_log_level(7, "Info: dismissing feed item as the first enclosure that has windows or linux binary: %@", version);
            return std::nullopt;
        }
        item.downloadURL = usable(enclosure.attribute(QStringLiteral("url")));
        item.downloadSize = usable(enclosure.attribute(QStringLiteral("length")));
        // The EdDSA signature first: it is the one the installation can verify, and
        // a DSA signature beside it must not take its place.
        for (const char *name : {"edSignature", "dsaSignature", "hash"}) {
            // The field takes whichever of the three is found first, despite its name. A blank
            // attribute becomes null and lets the next name be tried.
            item.downloadSignatureDSA = usable(enclosure.attribute(QString::fromLatin1(name)));
            if (!item.downloadSignatureDSA.isNull()) break;
        }
        item.bundleVersion = usable(enclosure.attribute(QStringLiteral("version")));
        item.shortVersionString = usable(enclosure.attribute(QStringLiteral("shortVersionString")));
        item.minimumSystemVersion = usable(enclosure.attribute(QStringLiteral("minimumSystemVersion")));
    }
    if (item.bundleVersion.isNull()) item.bundleVersion = usable(childText(element, QStringLiteral("version")));
    if (item.downloadURL.isNull()) item.downloadURL = usable(childText(element, QStringLiteral("link")));
    if (item.shortVersionString.isNull())
        item.shortVersionString = usable(childText(element, QStringLiteral("shortVersionString")));
    if (item.minimumSystemVersion.isNull())
        item.minimumSystemVersion = usable(childText(element, QStringLiteral("minimumSystemVersion")));
    // The bundle version takes precedence for comparing. If both versions are missing this stays
    // null and the item is still returned, so callers must expect that.
    item.versionToCompare = item.bundleVersion.isEmpty() ? item.shortVersionString : item.bundleVersion;
    return item;
}

XMLElement SparkleFeedItemReader::bestLocalItem(const QList<XMLElement> &elements)
{
    return bestLocalItem(elements, preferredLanguages2Letter());
}

// A lower rank is better. With languages de and fr the order is de, fr, en: "en" ranks 2, while an
// untagged or unlisted language ranks 3. Tags must match exactly, so "en-US" ranks as unlisted.
XMLElement SparkleFeedItemReader::bestLocalItem(const QList<XMLElement> &elements, const QStringList &languages)
{
    QStringList order = languages;
    if (!order.contains(QLatin1String("en"))) order.append(QStringLiteral("en"));
    XMLElement best;
    qsizetype bestRank = -1;
    for (const XMLElement &element : elements) {
        const QString lang = element.attribute(QStringLiteral("lang"));
        qsizetype rank = lang.isNull() ? -1 : order.indexOf(lang);
        if (rank < 0) rank = order.size();
        // The strict comparison keeps the earliest element among equals, so document order decides
        // ties.
        if (best.isNull() || rank < bestRank) {
            best = element;
            bestRank = rank;
        }
    }
    return best;
}

// Changes just a bare .dmg or .zip name; a value containing "/" is left alone. For a feed path
// "/app/appcast.xml" and the name "Tool.zip", the result has the path "/app/Tool.zip".
void fixupDownloadURLWithFeedURL(SparkleFeedItem &item, const QString &feedURL)
{
    const QString name = item.downloadURL;
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) return;
    if (!name.endsWith(QLatin1String(".dmg")) && !name.endsWith(QLatin1String(".zip"))) return;
    // The feed's address without its last path component (nor query or fragment).
    QUrl feed(feedURL);
    QString path = feed.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    // lastIndexOf() gives -1 when nothing is left of the path, as for a feed at the root; the
    // lower bound of 0 turns that into an empty path.
    path.truncate(qMax<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
    // The path was read fully encoded, so it must be set in strict mode; the default mode would
    // encode each "%" again and turn "%20" into "%2520".
    feed.setPath(path, QUrl::StrictMode);
    const QString base = QString::fromUtf8(feed.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toEncoded());
    item.downloadURL = base + QLatin1Char('/') + name;
}
