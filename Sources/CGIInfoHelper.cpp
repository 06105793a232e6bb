/*
 * Builds form requests to the product server, sends them and works out the machine identifier they
 * carry. requestURL() puts the fields into a query, and post() splits that query off as the body
 * and hands it to the installed fetcher, or to defaultFormPost() when none is set. The identifier
 * is computed on first use and then kept, so a source for it has to be set before the first
 * request that needs it.
 */
#include "Sources/CGIInfoHelper.h"

#include "DataModel/ValueHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/HookSlot.h"
#include "Platform/HostFacts.h"
#include "Sources/HTTPTransfers.h"
#include "Sources/ServiceSettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QUuid>

#include <algorithm>
#include <mutex>

using namespace marlo;

namespace {

Platform::HookSlot<CGIInfoHelper::Fetcher> &fetcherSlot()
{
    // Being local to the function, the slot is constructed on first use, so it is ready even for a
    // caller that runs during static initialization.
    static Platform::HookSlot<CGIInfoHelper::Fetcher> slot;
    return slot;
}

QString sha1Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

} // namespace

// ---- Transport ----

void CGIInfoHelper::setFetcher(Fetcher fetcher) { fetcherSlot().set(std::move(fetcher)); }

QByteArray CGIInfoHelper::defaultFormPost(const QUrl &url, const QByteArray &postBody, int timeoutSeconds, int *status)
{
    QUrl withBody = url.adjusted(QUrl::RemoveQuery);
    // The body is already percent-encoded; strict mode takes it as it stands instead of repairing
    // stray characters.
    withBody.setQuery(QString::fromLatin1(postBody), QUrl::StrictMode);
    HTTPSecurePOST post;
    const QByteArray answer = post.downloadURLWithSecurePOST(withBody, timeoutSeconds);
    if (status) *status = post.status();
    return answer;
}

QUrl CGIInfoHelper::backendURL() { return serviceURL(kBackendURLKey); }

QUrl CGIInfoHelper::websiteURL() { return serviceURL(kWebsiteURLKey); }

QUrl CGIInfoHelper::requestURL(const QUrl &base, const QString &endpoint, const FormFields &fields)
{
    QStringList pairs;
    // Only values are cleaned. Names go out unchanged, so they must not contain "=" or "&".
    for (const auto &field : fields) pairs << field.first + QLatin1Char('=') + cleaned(field.second);
    QString path = base.path(QUrl::FullyDecoded);
    // Without this slash, base path "/api" and endpoint "receive.cgi" would join to
    // "/apireceive.cgi".
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return URLHelper::URLWithHost(base.host(QUrl::FullyDecoded), path + endpoint, pairs.join(QLatin1Char('&')),
                                  QString(), QString(), QString(), base.scheme(), base.port());
}

// For example, "1.0-b" becomes "1%2E0%2Db".
QString CGIInfoHelper::encodedReportValue(const QString &text)
{
    // The unreserved marks "-._~" are encoded too: only letters and digits stay.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(QByteArray(), "-._~"));
}

QByteArray CGIInfoHelper::encodedFormBody(const FormFields &fields)
{
    // The localhost address is only a carrier: its query alone is used, which keeps the encoding
    // identical to that of a real request.
    return requestURL(QUrl(QStringLiteral("https://localhost/")), QString(), fields).query(QUrl::FullyEncoded).toLatin1();
}

QByteArray CGIInfoHelper::post(const QUrl &url, int timeoutSeconds, int *status)
{
    if (status) *status = 0;
    const Fetcher fetcher = fetcherSlot().get();
    const QByteArray body = url.query(QUrl::FullyEncoded).toLatin1();
    const QUrl target = url.adjusted(QUrl::RemoveQuery);
    int answerStatus = 0;
    QByteArray answer;
    // An exception from a fetcher ends here as status 0, so callers see an ordinary failed
    // request.
    try {
        answer = fetcher ? fetcher(target, body, timeoutSeconds, &answerStatus)
                         : defaultFormPost(target, body, timeoutSeconds, &answerStatus);
    } catch (...) {
        answerStatus = 0;
    }
    if (status) *status = answerStatus;
    if (answerStatus != 200) return {};
    // An empty answer with status 200 is made non-null, so isNull() on the result means failure
    // and nothing else.
    if (answer.isNull()) answer = QByteArray("", 0);
    return answer;
}

QString CGIInfoHelper::requestSignature(const QString &cleanedBundleIdentifier)
{
    // The identifier is signed exactly as passed. requestURL() cleans the values it sends, so
    // signing an uncleaned identifier could give a signature that does not match the sent text.
    return QString::fromLatin1(QMessageAuthenticationCode::hash(cleanedBundleIdentifier.toUtf8(),
                                                                serviceSetting(kRequestSignatureKeyKey).toUtf8(),
                                                                QCryptographicHash::Sha1)
                                   .toHex());
}

QByteArray CGIInfoHelper::downloadConfigFile()
{
    // Without an xq object the build number is sent as 0.
    const QUrl url = requestURL(backendURL(), QStringLiteral("configfile.cgi"),
                                {{QStringLiteral("b"), QString::number(xq ? xq->appBuildNumber() : 0)},
                                 {QStringLiteral("u"), uniqueIdentifierForDB()}});
    return post(url, 20);
}

// ---- Machine identifier ----

CGIInfoHelper::MachineFacts CGIInfoHelper::readMachineFacts(const QString &root)
{
    return Platform::HostFacts::machineNamingFacts(root);
}

QString CGIInfoHelper::machineIdentifierFromFacts(const MachineFacts &facts)
{
    // The first non-empty fact alone is hashed, as raw text: with no hardware address but a UUID,
    // only the UUID counts. Changing the order or the spelling of a fact would give the same
    // computer a new identifier.
    for (const QString &candidate : {facts.hardwareAddress, facts.hardwareUUID, facts.serialNumber, facts.machineID})
        if (!candidate.isEmpty()) return sha1Hex(candidate.toUtf8());
    return {};
}

namespace {
Platform::HookSlot<std::function<QString()>> &machineIdentifierSource()
{
    static Platform::HookSlot<std::function<QString()>> slot;
    return slot;
}
} // namespace

void CGIInfoHelper::setMachineIdentifierSource(std::function<QString()> source)
{
    machineIdentifierSource().set(std::move(source));
}

bool CGIInfoHelper::hasMachineIdentifierSource() { return machineIdentifierSource().isSet(); }

QString CGIInfoHelper::uniqueIdentifierForDB()
{
    static QString identifier;
    static std::once_flag once;
    // Threads arriving during the first computation wait for it to finish. The source must not
    // call uniqueIdentifierForDB() itself, since re-entering the same once flag can deadlock.
    std::call_once(once, [] {
        // The source's answer is used as it is, without the hashing that facts go through.
        if (const auto source = machineIdentifierSource().get()) identifier = source();
        if (!identifier.isEmpty()) return;
        identifier = machineIdentifierFromFacts(readMachineFacts());
        if (!identifier.isEmpty()) return;
        const QString key = QStringLiteral("GeneratedMachineIdentifier");
        QString generated = defaultString(key);
        // The random value is stored before use and read back on later runs, so the identifier
        // stays the same as long as the setting survives. The setting holds the plain UUID; its
        // hash is what gets sent.
        if (generated.isEmpty()) {
            generated = QUuid::createUuid().toString(QUuid::WithoutBraces);
            setDefaultString(key, generated);
        }
        xq_log_level(3, "Error: Unable to get MAC address, UUID, serial number or machine id; using %@", key);
        identifier = sha1Hex(generated.toUtf8());
    });
    return identifier;
}
