/*
 * Keeps a local JSON file up to date from a compressed copy on the server. A refresh checks the
 * age, downloads, inflates, parses and only then writes, so a failure before the write never
 * touches the existing file. The file's modification time is the only record of age: a successful
 * write restarts the period, while after a failure the next call tries again.
 */
#include "Shell/HomepagesList.h"

#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/AtomicFile.h"
#include "Sources/ServiceSettings.h"
#include "Sources/ZlibInflate.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

using namespace marlo;

namespace HomepagesList {

QString filePath() { return (xq ? xq->suppDir() : QString()) + QStringLiteral("/homepages.json"); }

QUrl sourceURL() { return serviceURL(kBackendURLKey).resolved(QUrl(QStringLiteral("files/homepages.json.gz"))); }

bool isDue(const QString &path, const QDateTime &now)
{
    const QFileInfo info(path);
    if (!info.exists()) return true;
    const QDateTime modified = info.lastModified().toUTC();
    // Exactly 345600 seconds counts as due; a date in the future gives a negative age and counts
    // as fresh.
    return !modified.isValid() || modified.secsTo(now) >= kMaximumAge;
}

Outcome refresh(const QString &path, const QUrl &source, const QDateTime &now)
{
    if (!isDue(path, now)) return Outcome::Fresh;
    const QByteArray compressed = download(source);
    const QByteArray list = compressed.isEmpty() ? QByteArray() : zlibInflate(compressed, kMaximumSize);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(list, &error);
    if (list.isEmpty() || error.error != QJsonParseError::NoError || !document.isObject()) {
        xq_log_level(3, "Error: updateHomepagesFromServer did not get valid homepages from server");
        return Outcome::Invalid;
    }
    if (const int err = Platform::writeFileAtomically(path, list)) {
        xq_log_level(3, "Error: the homepages list could not be written: %@", Platform::errorText(err));
        return Outcome::Invalid;
    }
    return Outcome::Replaced;
}

} // namespace HomepagesList
