#include "Sources/CGIInfoHelper.h"

#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/HttpTransfer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTimeZone>

#include <mutex>

using namespace marlo;

namespace {

constexpr qsizetype kMaximumAnswerBytes = 128 * 1024 * 1024;

QMutex &fetcherMutex() { static QMutex m; return m; }
CGIInfoHelper::Fetcher &fetcherStorage() { static CGIInfoHelper::Fetcher f; return f; }
QMutex &eventQueueMutex() { static QMutex m; return m; }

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

QByteArray CGIInfoHelper::defaultFormPost(const QUrl &url, const QByteArray &postBody, int timeoutSeconds, int *status)
{
    if (status) *status = 0;
    Platform::HttpRequest request(url);
    request.method = "POST";
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = postBody;
    request.timeoutSeconds = timeoutSeconds;
    request.totalTimeoutSeconds = timeoutSeconds;
    request.maxBodyBytes = kMaximumAnswerBytes;
    const Platform::HttpResponse response = Platform::performHttpRequest(request);
    if (!response.succeeded()) {
        xq_log_level(4, "Warning: POST %@ failed: %@", url.toString(), response.errorText);
        return {};
    }
    if (status) *status = response.status;
    return response.body;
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
        answer = fetcher ? fetcher(url, body, 20, &status) : defaultFormPost(url, body, 20, &status);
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
