// The homepages list: "homepages.json" in the support folder, a JSON object from
// bundle identifier to the application's homepage, which the configuration file
// prefers to the shipped copy when it is newer. It is refreshed from the product
// server's backend ("files/homepages.json.gz", the same JSON gzip-compressed)
// when it is missing or 4 days old, every 2 days from 120 s after start-up.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

namespace HomepagesList {

constexpr qint64 kMaximumAge = 345600;        // 4 days
constexpr double kRefreshInterval = 172800;   // 2 days
// The most bytes an inflated list may have.
constexpr qint64 kMaximumSize = 64 * 1024 * 1024;

// <support folder>/homepages.json
QString filePath();
// The compressed list on the backend.
QUrl sourceURL();

// Whether the file is missing or was modified kMaximumAge or more before `now`.
bool isDue(const QString &path, const QDateTime &now);

enum class Outcome {
    Fresh,      // the file is young enough: nothing was fetched
    Replaced,   // a valid list was fetched and written
    Invalid,    // the download failed or was no JSON object: the old file stays
};
// Fetches the list when it is due and writes it atomically when it is a JSON
// object; anything else is logged and leaves the file as it was. Blocks during the
// download: call it on a background thread.
Outcome refresh(const QString &path, const QUrl &source, const QDateTime &now);

} // namespace HomepagesList
