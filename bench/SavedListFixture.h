// The records of the saved application list the benchmarks read and write: a
// realistic mix of 2,000 and more, most with one or two source records, a few
// none, three or four.
//
//   for (int i = 0; i < n; ++i) list << SavedListFixture::record(i);
#pragma once

#include "DataModel/AppInfo.h"
#include "DataModel/UpdateInfo.h"

#include <QDateTime>
#include <QUrl>

#include <memory>

namespace SavedListFixture {

// Everything follows from the index, without chance or clock, so two runs or two benchmarks that
// ask for the same index get the same record.
inline std::shared_ptr<AppInfo> record(int i)
{
    auto app = std::make_shared<AppInfo>();
    app->setFilesystemName(QStringLiteral("Example Application %1").arg(i));
    app->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/Example Application %1.app").arg(i)));
    app->setBundleIdentifier(QStringLiteral("com.example.vendor%1.application%2").arg(i % 97).arg(i));
    // Record 20 is installed as 4.7.2 with build 4020: 20 % 13 is 7. The newest version is 5.0 for
    // every record, above all the installed ones.
    app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("4.%1.2").arg(i % 13), QStringLiteral("%1").arg(4000 + i),
                                                       QStringLiteral("4.%1.2").arg(i % 13), QStringLiteral("%1").arg(4000 + i)));
    app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("5.0"), QStringLiteral("5000"), QStringLiteral("5.0")));
    app->setHasUpdate(UpdateAvailable);
    app->setSupportedForUpdating(i % 3 != 0);
    app->setSoftwareType(1);
    app->setIgnoreLine(QStringLiteral("Example Application %1 5.0").arg(i));
    app->setInstalledReleaseDate(QDateTime::fromSecsSinceEpoch(1600000000LL + i * 3600, Qt::UTC));
    // Starts later than the installed dates but grows by a minute and not an hour per record, so
    // the newest release stays the later one up to an index of about 28,000.
    app->setNewestReleaseDate(QDateTime::fromSecsSinceEpoch(1700000000LL + i * 60, Qt::UTC));
    app->setNewestFilesystemName(QStringLiteral("Example Application %1").arg(i));
    app->setUpdateInfoSource(UpdateInfoSourceSparkleFeed);
    // 10 % none, 40 % one, 35 % two, 10 % three, 5 % all four.
    const int mix = i % 20;
    // Out of twenty records in a row, 0 and 1 have no source, 2 to 9 have one, 10 to 16 two, 17
    // and 18 three, and 19 all four.
    const int sources = mix < 2 ? 0 : mix < 10 ? 1 : mix < 17 ? 2 : mix < 19 ? 3 : 4;
    // One: the database or the appcast; two: the database and the appcast or the App Store.
    const bool withDB = sources >= 2 || (sources == 1 && i % 2 == 1);
    // The four flags together must set exactly as many sources as were drawn. Record 3 has one
    // source and is odd, so the database; record 4 the appcast. Record 11 has two, the database
    // and the appcast; record 12, divisible by 3, the database and the App Store.
    const bool withSparkle = sources >= 3 || (sources == 1 && i % 2 == 0) || (sources == 2 && i % 3 != 0);
    const bool withMAS = sources >= 3 || (sources == 2 && i % 3 == 0), withCask = sources >= 4;
    if (withMAS) app->setUpdateInfoMAS(UpdateInfoMAS::initWithMASDictionary(
        {{"averageUserRating", 4.5}, {"userRatingCount", qint64(1200 + i)}, {"formattedPrice", "Free"},
         {"trackName", "Example"}, {"trackViewUrl", QStringLiteral("https://apps.example.com/app/id%1").arg(i)},
         {"releaseNotes", QStringLiteral("Bug fixes and improvements. ").repeated(8)}, {"fileSizeBytes", "52428800"}}));
    // Filled for every record, but handed over only where withSparkle is set.
    SparkleFeedItem item;
    item.bundleVersion = QStringLiteral("5000");
    item.shortVersionString = QStringLiteral("5.0");
    item.downloadURL = QStringLiteral("https://downloads.example.com/app%1-5.0.zip").arg(i);
    item.downloadSize = QStringLiteral("73400320");
    item.pubDate = QStringLiteral("Tue, 05 Nov 2024 10:00:00 +0000");
    item.releaseNotesLink = QStringLiteral("https://example.com/notes/%1").arg(i);
    if (withSparkle) app->setUpdateInfoSparkle(UpdateInfoSparkle::initWithSparkleFeedItem(item));
    if (withCask) app->setUpdateInfoCask(UpdateInfoCask::initWithContents(
        QStringLiteral("{\"vers\":\"5.0\",\"link\":\"https://downloads.example.com/app%1.dmg\"}").arg(i),
        QStringLiteral("https://casks.example.com/%1.json").arg(i), QStringLiteral("5000"), QStringLiteral("5.0")));
    if (withDB) app->setUpdateInfoDB(UpdateInfoDB::initWithDBDictionary(
        {{"CFBundleShortVersionString", "5.0"}, {"CFBundleVersion", "5000"}, {"DuplicateCount", qint64(1)},
         {"LSMinimumSystemVersion", "11.0"}, {"NSHumanReadableCopyright", "Copyright Example"}}));
    return app;
}

} // namespace SavedListFixture
