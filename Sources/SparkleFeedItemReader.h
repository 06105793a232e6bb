// Reading one release of an appcast: a SparkleFeedItem from an "item" element.
#pragma once

#include "DataModel/SparkleFeedItem.h"
#include "Platform/XMLDocument.h"

#include <QList>
#include <QStringList>

#include <optional>

class SparkleFeedItemReader {
public:
    // The item of the element, or nothing when it is dismissed: a pre-release
    // (a "beta" or "isBetaBuild" child of "1", a "channel" of alpha, beta,
    // prerelease, preview, qa, bad, private or containing "internal"; an enclosure
    // whose "beta" is "1" or "marker" is "beta"), or a build whose first
    // enclosure's "os" begins with "windows" or "linux".
    static std::optional<SparkleFeedItem> initWithElement(const Platform::XMLElement &element);
    // The same with the user's languages as two-letter codes, in preference order.
    static std::optional<SparkleFeedItem> initWithElement(const Platform::XMLElement &element,
                                                          const QStringList &languages);

    // The element whose "lang" comes first in the user's languages (with "en"
    // added last when missing); elements without a listed "lang" come after, and
    // of equal ones the first in the document wins. Null for an empty list.
    static Platform::XMLElement bestLocalItem(const QList<Platform::XMLElement> &elements);
    static Platform::XMLElement bestLocalItem(const QList<Platform::XMLElement> &elements, const QStringList &languages);
};

// A bare download name ("App.dmg", "App.zip": no "/") becomes the address next to
// the feed; any other address stays.
void fixupDownloadURLWithFeedURL(SparkleFeedItem &item, const QString &feedURL);
