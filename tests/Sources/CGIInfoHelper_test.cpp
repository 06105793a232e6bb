#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Sources/CGIInfoHelper.h"
#include "tests/Sources/LoopbackServer.h"
#include "tests/tools/ConfigFileWriter.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QStringList errorEvents()
{
    QStringList out;
    for (const QVariant &v : defaultArray(QStringLiteral("ErrorEvents"))) out << v.toString();
    return out;
}

void pointBackendAt(int port)
{
    setDefaultString(QStringLiteral("HiddenOptionBackendURL"), QStringLiteral("http://127.0.0.1:%1/").arg(port));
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
    LoopbackServer server(200, container);
    pointBackendAt(server.port());
    const QByteArray answer = CGIInfoHelper::downloadConfigFile();
    EXPECT_EQ(answer, container);
    const QByteArray request = server.lastRequest();
    EXPECT_TRUE(request.startsWith("POST /configfile.cgi HTTP/1.1\r\n")) << request.left(80).toStdString();
    EXPECT_TRUE(request.toLower().contains("content-type: application/x-www-form-urlencoded"));
    EXPECT_TRUE(request.endsWith("&u=" + CGIInfoHelper::uniqueIdentifierForDB().toLatin1()));
    EXPECT_TRUE(request.contains("\r\n\r\nb="));
    ConfigFileError error;
    EXPECT_FALSE(ConfigFile::uncompressConfigFile(answer, &error).isNull());
}

TEST(ConfigDownload, FailuresGiveNothing)
{
    {
        LoopbackServer server(503, "busy");
        pointBackendAt(server.port());
        EXPECT_TRUE(CGIInfoHelper::downloadConfigFile().isNull());
    }
    // Nobody listens any more on that port.
    EXPECT_TRUE(CGIInfoHelper::downloadConfigFile().isNull());
    // Only http and https are fetched.
    setDefaultString(QStringLiteral("HiddenOptionBackendURL"), QStringLiteral("file:///etc/"));
    EXPECT_TRUE(CGIInfoHelper::downloadConfigFile().isNull());
    removeDefault(QStringLiteral("HiddenOptionBackendURL"));
}
