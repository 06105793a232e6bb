#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/ServiceSettings.h"
#include "tests/support/StandInServer.h"
#include "tests/support/Recorders.h"
#include "tests/support/TestSupport.h"
#include "tools/ConfigFileWriter.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace marlo;

using TestSupport::ExtraCAScope;
using TestSupport::StandInServer;

namespace {

// Call this only after the server has started, since the address holds its port. The override
// stays in force after the server is gone, until it is overwritten or removed.
void pointBackendAt(const StandInServer &server)
{
    setDefaultString(QStringLiteral("HiddenOptionBackendURL"), server.baseURLText() + QLatin1Char('/'));
}

} // namespace

TEST(FormBody, EncodesLikeAURLQuery)
{
    struct Case {
        QString value;
        QByteArray sent;
    };
    const Case cases[] = {
        {QStringLiteral("a+b c/\u00e9"), "a%2Bb%20c/%C3%A9"},   // "+" as %2B, a blank as %20, "/" stays
        {QStringLiteral("x=y"), "x=y"},                     // "=" stays
        {QStringLiteral("1.0&evil=1;"), "1.0evil=1"},       // no value adds a field
        {QStringLiteral("100%\"<>"), "100%25%22%3C%3E"},
        {QStringLiteral("!$'()*,-.:?@_~"), "!$'()*,-.:?@_~"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CGIInfoHelper::encodedFormBody({{QStringLiteral("b"), QStringLiteral("100")}, {QStringLiteral("u"), c.value}}),
                  QByteArray("b=100&u=") + c.sent)
            << c.value.toStdString();
}

TEST(FormBody, RequestURLKeepsTheBasePath)
{
    // The base has no slash at its end. Plain relative URL resolution would replace "api" with
    // "receive.cgi", so the name has to be appended to the path instead.
    const QUrl url = CGIInfoHelper::requestURL(QUrl(QStringLiteral("http://127.0.0.1:8080/api")), QStringLiteral("receive.cgi"),
                                               {{QStringLiteral("c"), QStringLiteral("com.a b")}});
    EXPECT_EQ(url.toEncoded(), QByteArray("http://127.0.0.1:8080/api/receive.cgi?c=com.a%20b"));
}

TEST(ServiceSettings, DefaultsAndOverrides)
{
    // The built-in addresses show only while no override is stored under these keys.
    EXPECT_EQ(serviceURL(kBackendURLKey), QUrl(QStringLiteral("https://backend.ombrisk.com/")));
    EXPECT_EQ(serviceURL(kAppStoreLookupURLKey), QUrl(QStringLiteral("https://itunes.apple.com/")));
    // The override lacks a final slash, and serviceURL answers with the path "/" added.
    setDefaultString(kWebsiteURLKey, QStringLiteral("http://127.0.0.1:9"));
    EXPECT_EQ(serviceURL(kWebsiteURLKey), QUrl(QStringLiteral("http://127.0.0.1:9/")));
    removeDefault(kWebsiteURLKey);
    EXPECT_EQ(serviceURL(kWebsiteURLKey), QUrl(QStringLiteral("https://www.ombrisk.com/")));
    // The keys are the settings' names.
    EXPECT_EQ(kBackendURLKey, QStringLiteral("HiddenOptionBackendURL"));
    EXPECT_EQ(kServerIssuerWordKey, QStringLiteral("HiddenOptionServerIssuerWord"));
}

TEST(ConfigDownload, PostsBuildAndMachineAndAnswersTheBody)
{
    // A genuine container is needed because the last step unpacks the answer. For the byte
    // comparison alone, arbitrary content would do.
    const QByteArray container = ConfigFileWriter::makeConfigFile(
        ConfigFileWriter::padMapping("{\"bundleIDMapping\":{}}", 501), ConfigFileWriter::developmentKeyPath(), 1);
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/configfile.cgi"), StandInServer::Answer::withBody(container));
    pointBackendAt(server);
    const QByteArray answer = CGIInfoHelper::downloadConfigFile();
    EXPECT_EQ(answer, container);
    // This must stop the test on failure, because first() may not be called on an empty list.
    ASSERT_EQ(server.requests().size(), 1);
    const TestSupport::RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path, QStringLiteral("/configfile.cgi"));
    EXPECT_EQ(request.header("Content-Type").toLower(), QByteArray("application/x-www-form-urlencoded"));
    // Only the two ends of the body are pinned, so the build value after "b=" may change freely.
    // The identifier is compared unescaped, which holds as long as it contains no character that
    // the form encoding alters.
    EXPECT_TRUE(request.body.endsWith("&u=" + CGIInfoHelper::uniqueIdentifierForDB().toLatin1()));
    EXPECT_TRUE(request.body.startsWith("b="));
    ConfigFileError error;
    EXPECT_FALSE(ConfigFile::uncompressConfigFile(answer, &error).isNull());
}

// A page that is no configuration file but came with status 200 (a captive portal
// or a proxy answering for the server) is handed to the container check, which
// rejects it and reports what came (event 121 with the page).
TEST(ConfigDownload, APageInsteadOfTheFileReachesTheContainerCheck)
{
    // The recorder has to exist before the container check runs, or the event would be missed.
    TestSupport::ErrorEventRecorder events;
    StandInServer server;
    ASSERT_TRUE(server.start());
    const QByteArray page = "<html><head><title>Sign in to the network</title></head><body>" + QByteArray(700, '.')
                            + "</body></html>";
    server.setResponse(QStringLiteral("/configfile.cgi"), StandInServer::Answer::withBody(page));
    pointBackendAt(server);
    const QByteArray answer = CGIInfoHelper::downloadConfigFile();
    EXPECT_EQ(answer, page);
    const QString path = TestSupport::makeTempDir(QStringLiteral("cfg")) + QStringLiteral("/config.json.encr");
    EXPECT_EQ(ConfigFile::storeDownloadedConfigFile(answer, path), ConfigFile::UpdateOutcome::Rejected);
    EXPECT_FALSE(QFileInfo::exists(path));
    // Exactly one event also shows that the download itself reported nothing about the odd
    // content.
    ASSERT_EQ(events.events.size(), 1);
    EXPECT_EQ(events.events.first().code, 121);
    EXPECT_EQ(events.events.first().info.value(QStringLiteral("fullConfigFile")).toString(), QString::fromLatin1(page.toBase64()));
    removeDefault(QStringLiteral("HiddenOptionBackendURL"));
}

TEST(ConfigDownload, FailuresGiveNothing)
{
    {
        // The status decides, not the body: "busy" arrives with 503 and is dropped. The server
        // ends with this block while the setting keeps its address, which the next call relies on.
        StandInServer server;
        ASSERT_TRUE(server.start());
        server.setResponse(QStringLiteral("/configfile.cgi"), StandInServer::Answer::withBody("busy", 503));
        pointBackendAt(server);
        EXPECT_TRUE(CGIInfoHelper::downloadConfigFile().isNull());
    }
    // Nobody listens any more on that port.
    EXPECT_TRUE(CGIInfoHelper::downloadConfigFile().isNull());
    // Only http and https are fetched.
    setDefaultString(QStringLiteral("HiddenOptionBackendURL"), QStringLiteral("file:///etc/"));
    EXPECT_TRUE(CGIInfoHelper::downloadConfigFile().isNull());
    removeDefault(QStringLiteral("HiddenOptionBackendURL"));
}

TEST(ConfigDownload, HTTPSVerifiesTheServer)
{
    // The word is stored in rot13 form, here "iryxben", and has to be in place before the first
    // download.
    setDefaultString(kServerIssuerWordKey, rot13(QStringLiteral("velkora")));
    StandInServer server(StandInServer::Scheme::Https);
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/configfile.cgi"), StandInServer::Answer::withBody("signed bytes"));
    pointBackendAt(server);
    {
        // A certificate nobody vouches for: no answer.
        ExtraCAScope untrusted{QStringLiteral("")};
        EXPECT_TRUE(CGIInfoHelper::downloadConfigFile().isNull());
        // No request was recorded, so the connection was given up before the form data went out.
        EXPECT_EQ(server.requests().size(), 0);
    }
    {
        // Once the test CA is trusted the same server answers.
        ExtraCAScope trusted(StandInServer::testCAFile());
        EXPECT_EQ(CGIInfoHelper::downloadConfigFile(), QByteArray("signed bytes"));
        // The count runs over both blocks, so this single request belongs to the trusted attempt.
        EXPECT_EQ(server.requests().size(), 1);
    }
    removeDefault(QStringLiteral("HiddenOptionBackendURL"));
    removeDefault(kServerIssuerWordKey);
}
