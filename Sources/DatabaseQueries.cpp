// The product database's queries of CGIInfoHelper.
#include "Sources/CGIInfoHelper.h"

#include "DataModel/ValueHelpers.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Sources/NetworkCacheManager.h"
#include "Sources/ServiceSettings.h"
#include "Sources/ZlibInflate.h"

using namespace marlo;

namespace {

// Sends "0" when xq is null, so the field i carries a number either way.
QString buildNumber() { return QString::number(xq ? xq->appBuildNumber() : 0); }

// The fields every query begins with: c, s, i, x.
FormFields queryFields(const QString &cleanedBundleIdentifier)
{
    // The signature is made from the same cleaned text that goes out as c. Callers must therefore
    // clean the identifier first and pass that form here; the receive methods below all do so.
    return {{QStringLiteral("c"), cleanedBundleIdentifier},
            {QStringLiteral("s"), CGIInfoHelper::requestSignature(cleanedBundleIdentifier)},
            {QStringLiteral("i"), buildNumber()},
            {QStringLiteral("x"), CGIInfoHelper::uniqueIdentifierForDB()}};
}

QUrl queryURL(const QString &endpoint, const FormFields &fields)
{
    return CGIInfoHelper::requestURL(CGIInfoHelper::backendURL(), endpoint, fields);
}

// A non-empty answer that is not a JSON array becomes error event 103, unless it
// shows passing trouble of the server (a bad gateway, a database driver error).
// Only the beginning of a long answer, as much as the event keeps, is made a text.
void classifyFailedAnswer(const QByteArray &answer, QVariantMap info)
{
    // An empty answer makes no event. receiveInfoForApps also ends here when its inflated bytes
    // are empty, so that failure is only logged.
    if (answer.isEmpty()) return;
    // The view searches the whole answer without copying or decoding it. The gateway text is
    // matched in any case, the driver's error names exactly as written.
    if (QLatin1StringView(answer.constData(), answer.size()).contains(QLatin1StringView("bad gateway"), Qt::CaseInsensitive)
        || answer.contains("pymysql.err.OperationalError") || answer.contains("pymysql.err.InternalError"))
        return;
    // UTF-8 has at most 4 bytes per character: this many bytes hold every character kept.
    const qsizetype limit = CGIInfoHelper::kErrorEventDetailLimit;
    QString text;
    // The test compares bytes with a limit in characters: with a limit of 1000, an answer of up to
    // 4000 bytes is decoded whole, even if all of it is ASCII.
    if (answer.size() <= 4 * limit) {
        text = QString::fromUtf8(answer);   // cut, where longer, with the event's details
    } else {
        const QString note = QStringLiteral("… (cut from %1 bytes)").arg(answer.size());
        // The cut in bytes may split a character, but 4 * limit bytes decode to more than limit
        // characters, so the second left() drops the damaged end. The result is exactly limit
        // long; the later cut of the details therefore leaves the note and its byte count intact.
        text = QString::fromUtf8(answer.left(4 * limit)).left(limit - note.size()) + note;
    }
    info.insert(QStringLiteral("jsonData.string"), text);
    CGIInfoHelper::collectErrorEvent(103, info);
}

QVariantMap failureInfo(const char *bundleIdentifierKey, const QString &bundleIdentifier, const QUrl &url)
{
    // Only a null identifier becomes "(null)"; an empty one stays empty, which keeps the two apart
    // in the event. The encoded URL is plain ASCII, so Latin-1 loses nothing.
    return {{QString::fromLatin1(bundleIdentifierKey), bundleIdentifier.isNull() ? QStringLiteral("(null)") : bundleIdentifier},
            {QStringLiteral("url.absoluteString"), QString::fromLatin1(url.toEncoded())}};
}

// Posts a query whose answer is a JSON array; on failure logs (when the query has
// a log line), classifies and answers nothing.
std::optional<QVariantList> arrayQuery(const QString &endpoint, const FormFields &fields,
                                       const QString &bundleIdentifier, const char *failureLog,
                                       const QVariantMap &extraInfo = {})
{
    const QUrl url = queryURL(endpoint, fields);
    const QByteArray answer = CGIInfoHelper::post(url, 5);
    bool ok = false;
    // An empty answer skips the parser and leaves ok false, so it counts as a failure.
    const QVariantList array = answer.isEmpty() ? QVariantList() : JSONArray(answer, &ok);
    // The flag decides, not the number of entries: an empty array from the server is returned as
    // an answer, distinct from the nullopt of a failure.
    if (ok) return array;
    if (failureLog) xq_log_level(3, QString::fromLatin1(failureLog));
    QVariantMap info = failureInfo("unsaveBID", bundleIdentifier, url);
    // Comes last, so an extra entry replaces one of the same name.
    info.insert(extraInfo);
    classifyFailedAnswer(answer, info);
    return std::nullopt;
}

// The version without every trailing ".0" ("1.2.0.0" → "1.2"; "10" stays).
QString withoutTrailingZeroComponents(QString version)
{
    while (version.endsWith(QLatin1String(".0"))) version.chop(2);
    // "0.0" ends as "0", and "1.10" stays because no dot stands directly before its zero. Only a
    // text made of nothing but ".0" parts becomes empty.
    return version;
}

} // namespace

qint64 CGIInfoHelper::databaseAnswerLimit()
{
    // A zero or negative setting selects the default, so the limit cannot be switched off through
    // the setting.
    const qint64 limit = defaultInt(kDatabaseAnswerLimitKey);
    return limit > 0 ? limit : kDefaultDatabaseAnswerLimit;
}

std::optional<QVariantList> CGIInfoHelper::receiveInfoForApp(const QString &bundleIdentifier, quint8 storeSettings)
{
    // The cache is asked with the identifier as given, while the query below uses the cleaned
    // form. A fresh answer is returned without being stored here.
    if (std::optional<QVariantList> cached =
            NetworkCacheManager::sharedInstance()->getCacheForDBApp(bundleIdentifier, storeSettings))
        return cached;
    FormFields fields = queryFields(cleaned(bundleIdentifier));
    fields.append({QStringLiteral("m"), QString::number(storeSettings)});
    return arrayQuery(QStringLiteral("receive.cgi"), fields, bundleIdentifier, "ERROR: receive.cgi got no answer");
}

QMap<QString, QVariantList> CGIInfoHelper::receiveInfoForApps(const QVariantMap &storeSettingsByBundleIdentifier)
{
    QVariantMap request;
    // Two identifiers that become equal by cleaning share one entry, and the later one in key
    // order wins. The values are turned into texts, so the JSON holds strings.
    for (auto it = storeSettingsByBundleIdentifier.constBegin(); it != storeSettingsByBundleIdentifier.constEnd(); ++it)
        request.insert(cleaned(it.key()), it.value().toString());
    // One signature covers the whole batch: it is made from the smallest key of the sorted map.
    // With no apps the identifier is empty and the query is still posted.
    const QString first = request.isEmpty() ? QString() : request.firstKey();
    FormFields fields = queryFields(first);
    fields.append({QStringLiteral("r"), QString::fromUtf8(JSONData(request))});
    const QUrl url = queryURL(QStringLiteral("receive_array.cgi"), fields);
    const QByteArray answer = post(url, 120);
    const qint64 limit = databaseAnswerLimit();
    bool tooLarge = false;
    // The size of a compressed answer does not tell how much memory it needs once inflated, so the
    // limit applies to the inflated bytes.
    const QByteArray inflated = answer.isEmpty() ? QByteArray() : zlibInflate(answer, limit, &tooLarge);
    bool ok = false;
    const QVariantList array = inflated.isEmpty() ? QVariantList() : JSONArray(inflated, &ok);
    QMap<QString, QVariantList> grouped;
    // Tested before ok, since a refused answer would otherwise be logged as "got no answer". The
    // event is collected directly, because there is no complete text to classify.
    if (tooLarge) {
        xq_log_level(3, "ERROR: receive_array.cgi answered %lld bytes that inflate to more than %lld bytes; the answer is refused",
                     qint64(answer.size()), limit);
        QVariantMap info = failureInfo("bundleID", first, url);
        info.insert(QStringLiteral("@(data.length)"), qint64(answer.size()));
        info.insert(QStringLiteral("error"), QStringLiteral("inflates to more than %1 bytes").arg(limit));
        collectErrorEvent(103, info);
        return grouped;
    }
    if (!ok) {
        xq_log_level(3, "ERROR: receive_array.cgi got no answer");
        // Hands over the inflated bytes, not the compressed ones, so the event can show readable
        // text.
        classifyFailedAnswer(inflated, failureInfo("bundleID", first, url));
        return grouped;
    }
    for (const QVariant &entry : array) {
        const QString bundleIdentifier = entry.toMap().value(QStringLiteral("CFBundleIdentifier")).toString();
        // Groups by the identifier inside each entry, not by the keys of the request, and keeps
        // the server's order within a group. An app without entries has no key in the result; an
        // entry without an identifier is dropped. An empty map can therefore also mean a failed
        // query.
        if (!bundleIdentifier.isEmpty()) grouped[bundleIdentifier].append(entry);
    }
    return grouped;
}

std::optional<QVariantList> CGIInfoHelper::receiveDateForApp(const QString &bundleIdentifier, const QString &svs,
                                                             const QString &bv)
{
    FormFields fields = queryFields(cleaned(bundleIdentifier));
    // Versions that differ only in trailing zeros ask the same question: "3.0" and "3.0.0" are
    // both sent as "3".
    fields.append({QStringLiteral("v"), withoutTrailingZeroComponents(svs)});
    fields.append({QStringLiteral("b"), withoutTrailingZeroComponents(bv)});
    // With no log line, a failure shows only as nullopt and possibly as event 103, where the extra
    // "date_cgi" entry tells which query it was.
    return arrayQuery(QStringLiteral("receive_date.cgi"), fields, bundleIdentifier, nullptr,
                      {{QStringLiteral("info"), QStringLiteral("date_cgi")}});
}

std::optional<QVariantList> CGIInfoHelper::receiveNameForApp(const QString &bundleIdentifier)
{
    // Sends only the four common fields and logs nothing on failure.
    return arrayQuery(QStringLiteral("receive_name.cgi"), queryFields(cleaned(bundleIdentifier)), bundleIdentifier,
                      nullptr);
}
