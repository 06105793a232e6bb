#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Sources/CGIInfoHelper.h"
#include "tests/support/StandInServer.h"
#include "tools/ConfigFileWriter.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace marlo;

using TestSupport::ExtraCAScope;
using TestSupport::StandInServer;

namespace {

QStringList errorEvents()
{
    QStringList out;
    for (const QVariant &v : defaultArray(QStringLiteral("ErrorEvents"))) out << v.toString();
    return out;
}

void pointBackendAt(const StandInServer &server)
{
    setDefaultString(QStringLiteral("HiddenOptionBackendURL"), server.baseURLText() + QLatin1Char('/'));
}

} // namespace

TEST(ErrorEvents, QueuedOncePerDetailsAndOnlyWhenAllowed)
{
    setDefaultArray(QStringLiteral("ErrorEvents"), {});
    setDefaultInt(QStringLiteral("AllowErrorreports"), 0);
    CGIInfoHelper::collectErrorEvent(121, {{QStringLiteral("k"), QStringLiteral("not allowed")}});
    EXPECT_TRUE(errorEvents().isEmpty());

    setDefaultInt(QStringLiteral("AllowErrorreports"), 1);
    const QVariantMap info{{QStringLiteral("assertion"), QStringLiteral("x > 0")}, {QStringLiteral("@(n)"), 3}};
    CGIInfoHelper::collectErrorEvent(7, info);
    CGIInfoHelper::collectErrorEvent(666, info);   // same details, other code: not queued again
    CGIInfoHelper::collectErrorEvent(666, {{QStringLiteral("assertion"), QStringLiteral("y")}});
    const QStringList events = errorEvents();
    ASSERT_EQ(events.size(), 2);
    static const char pattern[] =
        R"re(^errorCode 007 info: \{"@\(n\)":3,"assertion":"x > 0"\} occurredAt: \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d occurredFor: [0-9a-f]{40} occurredWith: .*$)re";
    const QRegularExpression form(QString::fromUtf8(pattern));
    EXPECT_TRUE(form.match(events[0]).hasMatch()) << events[0].toStdString();
    EXPECT_TRUE(events[1].startsWith(QStringLiteral("errorCode 666 info: {\"assertion\":\"y\"}")));
    const QString marker = QStringLiteral("ERT_")
                           + QString::fromLatin1(QCryptographicHash::hash("{\"@(n)\":3,\"assertion\":\"x > 0\"}", QCryptographicHash::Sha1).toHex());
    EXPECT_EQ(defaultInt(marker), 1);
}

TEST(Cleaning, ValuesLoseSeparators)
{
    EXPECT_EQ(cleaned(QVariant(QStringLiteral("a;b&c"))), QStringLiteral("abc"));
    EXPECT_EQ(cleaned(QVariant(qint64(42))), QStringLiteral("42"));
    EXPECT_EQ(cleaned(QVariant(QVariantList{1, 2})), QStringLiteral("BrokenAppValue"));
    EXPECT_TRUE(cleaned(QVariant()).isNull());
    EXPECT_TRUE(cleaned(QString()).isNull());
}

TEST(FormBody, EncodesLikeAURLQuery)
{
    EXPECT_EQ(CGIInfoHelper::encodedFormBody({{QStringLiteral("b"), QStringLiteral("100")}, {QStringLiteral("u"), QStringLiteral("a+b c/é")}}),
              QByteArray("b=100&u=a%2Bb%20c/%C3%A9"));
}

TEST(ConfigDownload, PostsBuildAndMachineAndAnswersTheBody)
{
    const QByteArray container = ConfigFileWriter::makeConfigFile(
        ConfigFileWriter::padMapping("{\"bundleIDMapping\":{}}", 501), ConfigFileWriter::developmentKeyPath(), 1);
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/configfile.cgi"), StandInServer::Answer::withBody(container));
    pointBackendAt(server);
    const QByteArray answer = CGIInfoHelper::downloadConfigFile();
    EXPECT_EQ(answer, container);
    ASSERT_EQ(server.requests().size(), 1);
    const TestSupport::RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path, QStringLiteral("/configfile.cgi"));
    EXPECT_EQ(request.header("Content-Type").toLower(), QByteArray("application/x-www-form-urlencoded"));
    EXPECT_TRUE(request.body.endsWith("&u=" + CGIInfoHelper::uniqueIdentifierForDB().toLatin1()));
    EXPECT_TRUE(request.body.startsWith("b="));
    ConfigFileError error;
    EXPECT_FALSE(ConfigFile::uncompressConfigFile(answer, &error).isNull());
}

TEST(ConfigDownload, FailuresGiveNothing)
{
    {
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
    StandInServer server(StandInServer::Scheme::Https);
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/configfile.cgi"), StandInServer::Answer::withBody("signed bytes"));
    pointBackendAt(server);
    {
        // A certificate nobody vouches for: no answer.
        ExtraCAScope untrusted{QStringLiteral("")};
        EXPECT_TRUE(CGIInfoHelper::downloadConfigFile().isNull());
        EXPECT_EQ(server.requests().size(), 0);
    }
    {
        // Once the test CA is trusted the same server answers.
        ExtraCAScope trusted(StandInServer::testCAFile());
        EXPECT_EQ(CGIInfoHelper::downloadConfigFile(), QByteArray("signed bytes"));
        EXPECT_EQ(server.requests().size(), 1);
    }
    removeDefault(QStringLiteral("HiddenOptionBackendURL"));
}
