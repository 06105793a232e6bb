/*
 * Answers the product's web requests from a folder of fixture files. The wrapped StandInServer
 * calls answer() as its fallback handler; POST requests are matched by their path, form fields
 * name the fixture to read, and a lookup query is served for other methods. A null byte array
 * means "no such fixture" throughout and selects a default, while an empty array is a fixture that
 * exists but has no content.
 */
#include "tests/support/ProductServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <zlib.h>

namespace TestSupport {

namespace {

// A bundle identifier that can name a fixture file (no folders, no "..").
bool isPlainName(const QString &name)
{
    // Names come from requests and end up in a file path: "com.example.App" passes, "../config" is
    // refused for its slash.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(0));
}

QByteArray readFixture(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = f.readAll();
    // Keeps an existing empty file apart from a missing one, as callers test isNull() and not
    // isEmpty().
    if (bytes.isNull()) bytes = QByteArray("", 0);
    return bytes;
}

// compressBound() gives room for the worst case, and compress2() sets `size` to the bytes really
// used. A failure gives an empty array.
QByteArray zlibCompressed(const QByteArray &data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
                  uLong(data.size()), Z_BEST_COMPRESSION)
        != Z_OK)
        return {};
    out.resize(qsizetype(size));
    return out;
}

StandInServer::Answer json(const QByteArray &body)
{
    return StandInServer::Answer::withBody(body, 200, "application/json");
}

} // namespace

ProductServer::ProductServer(const QString &fixtureFolder, StandInServer::Scheme scheme)
    : m_fixtures(QDir::cleanPath(fixtureFolder)), m_server(scheme)
{
    resetAnswers();
}

// Clearing comes first, then the fixture folder and the handler are set again, so a test can drop
// its own responses and be back at the state the constructor made. The handler captures `this`,
// which holds because the server is a member.
void ProductServer::resetAnswers()
{
    m_server.clearResponses();
    m_server.setFixtureFolder(m_fixtures);
    m_server.setFallbackHandler([this](const RecordedRequest &request) { return answer(request); });
}

bool ProductServer::start(quint16 port) { return m_server.start(port); }

void ProductServer::stop() { m_server.stop(); }

// Splits before decoding, so an encoded "&" or "=" stays part of its value: "c=a%3Db&x" gives
// ("c", "a=b") and ("x", ""). Order and repeated names are kept, and a "+" is not turned into a
// space.
QList<QPair<QString, QString>> ProductServer::formFields(const QByteArray &body)
{
    QList<QPair<QString, QString>> fields;
    if (body.isEmpty()) return fields;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        fields.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                       QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return fields;
}

// The first field of the name wins; a missing one gives a null string.
QString ProductServer::formField(const QByteArray &body, const QString &name)
{
    for (const auto &field : formFields(body))
        if (field.first == name) return field.second;
    return {};
}

std::optional<StandInServer::Answer> ProductServer::answer(const RecordedRequest &request) const
{
    const QString path = request.path;
    // An unacceptable name gives the same null array as a missing file, so both lead to the
    // default answer.
    const auto fixture = [this](const QString &folder, const QString &name) {
        return isPlainName(name) ? readFixture(m_fixtures + QLatin1Char('/') + folder + QLatin1Char('/') + name
                                               + QStringLiteral(".json"))
                                 : QByteArray();
    };
    if (request.method == "POST") {
        const QString c = formField(request.body, QStringLiteral("c"));
        if (path == QLatin1String("/configfile.cgi")) {
            const QByteArray config = readFixture(m_fixtures + QStringLiteral("/config.json.encr"));
            // An empty configuration file is still sent with status 200; only a missing one
            // becomes a 404.
            if (config.isNull()) return StandInServer::Answer::withBody("Not Found", 404);
            return StandInServer::Answer::withBody(config, 200, "application/octet-stream");
        }
        if (path == QLatin1String("/receive.cgi")) {
            const QByteArray entries = fixture(QStringLiteral("db"), c);
            return json(entries.isNull() ? QByteArray("[]") : entries);
        }
        if (path == QLatin1String("/receive_name.cgi")) {
            QByteArray entries = fixture(QStringLiteral("names"), c);
            // An application without a fixture of its own in "names" gets its "db" entries here.
            if (entries.isNull()) entries = fixture(QStringLiteral("db"), c);
            return json(entries.isNull() ? QByteArray("[]") : entries);
        }
        if (path == QLatin1String("/receive_date.cgi")) {
            const QByteArray entries = fixture(QStringLiteral("dates"), c);
            return json(entries.isNull() ? QByteArray("[]") : entries);
        }
        if (path == QLatin1String("/receive_array.cgi")) {
            // The field holds a JSON object whose keys are the identifiers; the values are not
            // looked at.
            const QJsonObject asked =
                QJsonDocument::fromJson(formField(request.body, QStringLiteral("r")).toUtf8()).object();
            QJsonArray all;
            for (auto it = asked.constBegin(); it != asked.constEnd(); ++it) {
                // The entries of all applications go into one flat array. A missing or unreadable
                // fixture parses to an empty array and adds nothing.
                for (const QJsonValue &entry : QJsonDocument::fromJson(fixture(QStringLiteral("db"), it.key())).array())
                    all.append(entry);
            }
            // This answer is zlib-compressed, unlike the other lists; with no entries it is a
            // compressed "[]".
            return StandInServer::Answer::withBody(zlibCompressed(QJsonDocument(all).toJson(QJsonDocument::Compact)),
                                                   200, "application/octet-stream");
        }
        // The connection test's question to the backend.
        if (path == QLatin1String("/connection_check.cgi")) return StandInServer::Answer::withBody("{STATUS=SUCC}");
        // A new application report is stored as the real server stores one.
        if (path == QLatin1String("/submit2.cgi")) return StandInServer::Answer::withBody("insert");
        // The website's User-Agent check answers with the User-Agent it received.
        if (path == QLatin1String("/cgi-bin/useragent.cgi")) return StandInServer::Answer::withBody(request.header("User-Agent"));
        // Catches the remaining scripts, so it has to stay below the specific paths.
        if (path.endsWith(QLatin1String(".cgi"))) return StandInServer::Answer::withBody("OK");
        return std::nullopt;
    }
    if (path == QLatin1String("/lookup")) {
        const QString bundleId = QUrlQuery(request.query).queryItemValue(QStringLiteral("bundleId"), QUrl::FullyDecoded);
        const QByteArray found = fixture(QStringLiteral("lookup"), bundleId);
        // An unknown identifier is answered with a valid result of zero entries, not with an error
        // status.
        return json(found.isNull() ? QByteArray("{\"resultCount\":0,\"results\":[]}") : found);
    }
    return std::nullopt;   // files of the fixture folder
}

} // namespace TestSupport
