// An application's appcast: downloading it, reading its releases, and choosing
// the newest one for any macOS and for the running one.
//
// A feed that fails (cannot be parsed, has no usable release) is counted per
// address in the setting "SFPE_<feed URL>"; from the 21st failure on each
// failure queues an error event (118 or 120). Everything runs synchronously on
// the caller's thread; call it from a background thread.
#pragma once

#include "DataModel/SparkleFeedItem.h"
#include "Platform/XMLDocument.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class ConfigFileEntry;

class SparkleFeedParser {
public:
    // The feed's bytes: GET with the "Accept" header of feeds and the User-Agent
    // (a browser's when none is given), 10 s per attempt, 3 attempts 2 s apart; a
    // body counts only when its text holds "<rss" and "</rss". Null when none did.
    static QByteArray downloadFeedURL(const QString &feedURL, const QString &userAgent = QString());
    // The validity test of a feed's body: UTF-8, ASCII or UTF-16 (byte-order mark) text
    // holding "<rss" and "</rss".
    static bool isValidFeedData(const QByteArray &data);

    // A parser of the feed at the address (from the prefetch cache when it holds
    // the feed, else downloaded); nothing when the feed could not be fetched or
    // read, or has no release for the running macOS.
    static std::unique_ptr<SparkleFeedParser> initWithFeedURL(const QString &feedURL, const QString &userAgent = QString());
    // The same for bytes that came from the address.
    static std::unique_ptr<SparkleFeedParser> initWithFeedData(const QByteArray &data, const QString &feedURL);

    // The kept releases of the document, in feed order: the "item" children (tag
    // spelt exactly so) of the root's first "channel" child.
    static QList<SparkleFeedItem> parseItems(const Platform::XMLDocument &document);
    // Chooses the two newest items of itemsArray and fixes up their download URLs.
    void loadNewestItemData();

    // An HTML page with the notes of every release newer than the installed
    // versions, or null when fewer than two releases with real notes are newer.
    QString releaseNoteAmalgamateSinceBundleVersion(const QString &bundleVersion, const QString &shortVersion,
                                                    bool asHTMLFragment, const ConfigFileEntry *entry) const;

    // Counts a failure of the feed and queues the error event once 20 were counted.
    static void collectDelayedErrorEvent(int code, const QString &feedURL, const QVariantMap &info);

    QList<SparkleFeedItem> itemsArray;
    std::optional<SparkleFeedItem> newestItemForAnyOS;
    std::optional<SparkleFeedItem> newestItemForCurrentOS;
    QString feedURL;

private:
    // itemsArray ordered by versionToCompare, newest first (stable).
    QList<SparkleFeedItem> itemsNewestFirst() const;
};
