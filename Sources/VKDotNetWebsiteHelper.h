// What the product website knows about an application (its page's description,
// category, price, popularity, vendor and homepage) and the users' ratings from
// the review widget service on those pages, with posting a review.
//
// Stateless and synchronous: every call fetches anew and blocks its thread, so
// call it from a background queue.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class VKDotNetWebsiteHelper {
public:
    // The identifier reduced to letters a-z and A-Z, digits, "-", "_" and ".",
    // without leading dots.
    static QString normalizeBundleID(const QString &bundleIdentifier);
    // The application's page: "/app_updates/appinfo/<normalised id>/index.html" on
    // the product website.
    static QUrl appPageURL(const QString &bundleIdentifier);

    // The page's facts under "homepage", "shortDescription", "longDescription",
    // "category", "price", "popularity", "vendorName" and "urlString" (a missing
    // text is "(null)"); nothing when the page cannot be fetched or read, or its
    // layout does not match.
    static std::optional<QVariantMap> appInfoFromWebByBundleID(const QString &bundleIdentifier);
    // The facts of a page's bytes that came from pageURL.
    static std::optional<QVariantMap> appInfoFromPage(const QByteArray &page, const QUrl &pageURL);
    // Every "<p>" and "</p>" removed, "<br/>" as a line feed, "&amp;" as "&".
    static QString clearingTagsAndCodes(const QString &text);

    // The rating entries of the application from the review widget service;
    // nothing when the answer is missing or not a JSON object.
    static std::optional<QVariantList> reviews(const QString &bundleIdentifier);
    // The mean of the entries' "rating" as "%.1f"; the localised "N/A" for none.
    static QString averageRatingFrom(const QVariantList &ratings);

    // Posts a review: name, e-mail, title, stars (a number as text), description,
    // bundle identifier. YES when the service answered that it stored it. Gives up
    // after 7 s.
    static bool postReview(const QStringList &review);
    // The JSON body of the review, its members in the service's order.
    static QByteArray reviewBody(const QStringList &review);
};
