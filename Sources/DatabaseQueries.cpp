// The product database's queries of CGIInfoHelper.
#include "Sources/CGIInfoHelper.h"

#include "DataModel/ValueHelpers.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Sources/NetworkCacheManager.h"
#include "Sources/ZlibInflate.h"

using namespace marlo;

namespace {

QString buildNumber() { return QString::number(xq ? xq->appBuildNumber() : 0); }

// The fields every query begins with: c, s, i, x.
FormFields queryFields(const QString &cleanedBundleIdentifier)
{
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
void classifyFailedAnswer(const QString &answerText, QVariantMap info)
{
    if (answerText.isEmpty()) return;
    if (answerText.toLower().contains(QLatin1String("bad gateway"))
        || answerText.contains(QLatin1String("pymysql.err.OperationalError"))
        || answerText.contains(QLatin1String("pymysql.err.InternalError")))
        return;
    info.insert(QStringLiteral("jsonData.string"), answerText);
    CGIInfoHelper::collectErrorEvent(103, info);
}

QVariantMap failureInfo(const char *bundleIdentifierKey, const QString &bundleIdentifier, const QUrl &url)
{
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
    const QVariantList array = answer.isEmpty() ? QVariantList() : JSONArray(answer, &ok);
    if (ok) return array;
    if (failureLog) xq_log_level(3, QString::fromLatin1(failureLog));
    QVariantMap info = failureInfo("unsaveBID", bundleIdentifier, url);
    info.insert(extraInfo);
    classifyFailedAnswer(QString::fromUtf8(answer), info);
    return std::nullopt;
}

// The version without every trailing ".0" ("1.2.0.0" → "1.2"; "10" stays).
QString withoutTrailingZeroComponents(QString version)
{
    while (version.endsWith(QLatin1String(".0"))) version.chop(2);
    return version;
}

} // namespace

std::optional<QVariantList> CGIInfoHelper::receiveInfoForApp(const QString &bundleIdentifier, quint8 storeSettings)
{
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
    for (auto it = storeSettingsByBundleIdentifier.constBegin(); it != storeSettingsByBundleIdentifier.constEnd(); ++it)
        request.insert(cleaned(it.key()), it.value().toString());
    const QString first = request.isEmpty() ? QString() : request.firstKey();
    FormFields fields = queryFields(first);
    fields.append({QStringLiteral("r"), QString::fromUtf8(JSONData(request))});
    const QUrl url = queryURL(QStringLiteral("receive_array.cgi"), fields);
    const QByteArray answer = post(url, 120);
    const QByteArray inflated = answer.isEmpty() ? QByteArray() : zlibInflate(answer);
    bool ok = false;
    const QVariantList array = inflated.isEmpty() ? QVariantList() : JSONArray(inflated, &ok);
    QMap<QString, QVariantList> grouped;
    if (!ok) {
        xq_log_level(3, "ERROR: receive_array.cgi got no answer");
        classifyFailedAnswer(QString::fromUtf8(inflated), failureInfo("bundleID", first, url));
        return grouped;
    }
    for (const QVariant &entry : array) {
        const QString bundleIdentifier = entry.toMap().value(QStringLiteral("CFBundleIdentifier")).toString();
        if (!bundleIdentifier.isEmpty()) grouped[bundleIdentifier].append(entry);
    }
    return grouped;
}

std::optional<QVariantList> CGIInfoHelper::receiveDateForApp(const QString &bundleIdentifier, const QString &svs,
                                                             const QString &bv)
{
    FormFields fields = queryFields(cleaned(bundleIdentifier));
    fields.append({QStringLiteral("v"), withoutTrailingZeroComponents(svs)});
    fields.append({QStringLiteral("b"), withoutTrailingZeroComponents(bv)});
    return arrayQuery(QStringLiteral("receive_date.cgi"), fields, bundleIdentifier, nullptr,
                      {{QStringLiteral("info"), QStringLiteral("date_cgi")}});
}

std::optional<QVariantList> CGIInfoHelper::receiveNameForApp(const QString &bundleIdentifier)
{
    return arrayQuery(QStringLiteral("receive_name.cgi"), queryFields(cleaned(bundleIdentifier)), bundleIdentifier,
                      nullptr);
}
