#include "Sources/CGIInfoHelper.h"

#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTimeZone>

#include <curl/curl.h>

#include <mutex>

namespace {

constexpr qsizetype kMaximumAnswerBytes = 128 * 1024 * 1024;

QMutex &fetcherMutex() { static QMutex m; return m; }
CGIInfoHelper::Fetcher &fetcherStorage() { static CGIInfoHelper::Fetcher f; return f; }
QMutex &eventQueueMutex() { static QMutex m; return m; }

struct CurlBody {
    QByteArray data;
    bool tooLarge = false;
};

size_t appendToBody(char *ptr, size_t size, size_t nmemb, void *userdata)
{
    auto *body = static_cast<CurlBody *>(userdata);
    const size_t n = size * nmemb;
    if (body->data.size() + qsizetype(n) > kMaximumAnswerBytes) {
        body->tooLarge = true;
        return 0;
    }
    body->data.append(ptr, qsizetype(n));
    return n;
}

QString sha1Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

QString readTrimmed(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

QString hardwareAddress()
{
    const QString base = QStringLiteral("/sys/class/net");
    QStringList names = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        if (name == QLatin1String("lo")) continue;
        const QString address = readTrimmed(base + QLatin1Char('/') + name + QStringLiteral("/address"));
        if (address.isEmpty() || address == QLatin1String("00:00:00:00:00:00")) continue;
        return address;
    }
    return {};
}

} // namespace

void CGIInfoHelper::setFetcher(Fetcher fetcher)
{
    QMutexLocker lock(&fetcherMutex());
    fetcherStorage() = std::move(fetcher);
}

QByteArray CGIInfoHelper::curlFormPost(const QUrl &url, const QByteArray &postBody, int timeoutSeconds, int *status)
{
    if (status) *status = 0;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return {};
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL *curl = curl_easy_init();
    if (!curl) return {};
    CurlBody body;
    const QByteArray urlBytes = url.toEncoded();
    const QByteArray caFile = defaultString(QStringLiteral("HiddenOptionExtraCAFile")).toLocal8Bit();
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postBody.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK || body.tooLarge) {
        xq_log_level(4, "Warning: POST %@ failed: %@", url.toString(), QString::fromUtf8(curl_easy_strerror(rc)));
        return {};
    }
    if (status) *status = int(code);
    if (body.data.isNull()) body.data = QByteArray("");
    return body.data;
}

QUrl CGIInfoHelper::backendURL()
{
    const QString configured = defaultString(QStringLiteral("HiddenOptionBackendURL"));
    if (!configured.isEmpty()) return QUrl(configured);
    return QUrl(QStringLiteral("https://backend.ombrisk.com"));
}

QByteArray CGIInfoHelper::encodedFormBody(const QList<std::pair<QString, QString>> &fields)
{
    QStringList pairs;
    for (const auto &field : fields) pairs << field.first + QLatin1Char('=') + field.second;
    QByteArray encoded = QUrl::toPercentEncoding(pairs.join(QLatin1Char('&')), "!$&'()*+,/:;=?@");
    return encoded.replace("+", "%2B");
}

QByteArray CGIInfoHelper::downloadConfigFile()
{
    QUrl url = backendURL();
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("configfile.cgi"));
    const QByteArray body = encodedFormBody({{QStringLiteral("b"), QString::number(xq ? xq->appBuildNumber() : 0)},
                                             {QStringLiteral("u"), uniqueIdentifierForDB()}});
    Fetcher fetcher;
    {
        QMutexLocker lock(&fetcherMutex());
        fetcher = fetcherStorage();
    }
    int status = 0;
    QByteArray answer;
    try {
        answer = fetcher ? fetcher(url, body, 20, &status) : curlFormPost(url, body, 20, &status);
    } catch (...) {
        return {};
    }
    if (status != 200) return {};
    if (answer.isNull()) answer = QByteArray("");
    return answer;
}

QString CGIInfoHelper::uniqueIdentifierForDB()
{
    static QString identifier;
    static std::once_flag once;
    std::call_once(once, [] {
        const QString address = hardwareAddress();
        const QString machineID = readTrimmed(QStringLiteral("/etc/machine-id"));
        const QString serial = readTrimmed(QStringLiteral("/sys/class/dmi/id/product_serial"));
        for (const QString &candidate : {address, machineID, serial}) {
            if (!candidate.isEmpty()) {
                identifier = sha1Hex(candidate.toUtf8());
                return;
            }
        }
        alert_feedback_fatal(QStringLiteral("Unable to get MAC address"), makeString("%@ %@ %@", address, machineID, serial));
    });
    return identifier;
}

void CGIInfoHelper::collectErrorEvent(int code, const QVariantMap &info)
{
    try {
        if (!defaultInt(QStringLiteral("AllowErrorreports"))) return;
        const QJsonDocument json(QJsonObject::fromVariantMap(info));
        const QString infoText = QString::fromUtf8(json.toJson(QJsonDocument::Compact));
        const QString marker = QStringLiteral("ERT_") + sha1Hex(infoText.toUtf8());
        QMutexLocker lock(&eventQueueMutex());
        if (defaultInt(marker) != 0) return;
        const QString occurredAt =
            QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone(3600)).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        const QString text = makeString("errorCode %03i info: %@ occurredAt: %@ occurredFor: %@ occurredWith: %@", code,
                                        infoText, occurredAt, uniqueIdentifierForDB(),
                                        xq ? xq->appVersionString() : QString());
        QVariantList queue = defaultArray(QStringLiteral("ErrorEvents"));
        queue.append(text);
        setDefaultArray(QStringLiteral("ErrorEvents"), queue);
        setDefaultInt(marker, 1);
    } catch (...) {
    }
}

QString cleaned(const QString &value)
{
    if (value.isNull()) return value;
    QString out = value;
    out.remove(QLatin1Char(';'));
    out.remove(QLatin1Char('&'));
    return out;
}

QString cleaned(const QVariant &value)
{
    if (!value.isValid() || value.isNull()) return {};
    switch (value.typeId()) {
    case QMetaType::QString: return cleaned(value.toString());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: return QStringLiteral("BrokenAppValue");
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return cleaned(Platform::describe(value));
    default: return {};
    }
}
