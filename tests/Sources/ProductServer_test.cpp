// The product server's double as the demo runs it: its own program.
#include "Sources/CGIInfoHelper.h"
#include "Sources/HTTPTransfers.h"
#include "tests/Sources/SourcesTestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace marlo;

using SourcesTest::FixtureFolder;
using SourcesTest::ServicesScope;
using SourcesTest::TrustTestAuthority;

// Runs the server as a child process and learns its address and CA file from its standard output.
// The test then uses the real client code for one product lookup and one file download before
// stopping the server.
TEST(ProductServerProgram, ServesTheFixturesUntilStopped)
{
    FixtureFolder fixtures;
    fixtures.file(QStringLiteral("db/com.demo.json"), R"([{"CFBundleIdentifier":"com.demo","CFBundleVersion":"3"}])");
    fixtures.file(QStringLiteral("files/casks_manual/demo.rb"), R"({"vers":"3.0"})");
    QProcess server;
    server.start(QStringLiteral(VELKORA_BUILD_DIR "/tests/velkora_product_server"), {QStringLiteral("--https"), fixtures.path, QStringLiteral("0")});
    ASSERT_TRUE(server.waitForStarted());
    QString url, ca;
    // waitForReadyRead returns false after 10 seconds without output or when the process ends, so
    // a server that fails to start leaves url empty and the next assertion stops the test. Output
    // may arrive in pieces, hence canReadLine.
    while ((url.isEmpty() || ca.isEmpty()) && server.waitForReadyRead(10000)) {
        while (server.canReadLine()) {
            const QString line = QString::fromUtf8(server.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("url "))) url = line.mid(4);
            if (line.startsWith(QStringLiteral("ca "))) ca = line.mid(3);
        }
    }
    ASSERT_TRUE(url.startsWith(QStringLiteral("https://127.0.0.1:"))) << url.toStdString();
    {
        TestSupport::ExtraCAScope trust(ca);
        setDefaultString(kServerIssuerWordKey, rot13(QStringLiteral("velkora")));
        ServicesScope services(url);
        const auto entries = CGIInfoHelper::receiveInfoForApp(QStringLiteral("com.demo"), 0);
        ASSERT_TRUE(entries.has_value());
        EXPECT_EQ(entries->size(), 1);
        EXPECT_EQ(HTTPRetryingDownloader().downloadURL(QUrl(url + QStringLiteral("/files/casks_manual/demo.rb")), 5, 0, 0, nullptr),
                  QByteArray(R"({"vers":"3.0"})"));
        removeDefault(kServerIssuerWordKey);
    }
    // On Unix this sends SIGTERM. An unhandled signal would be reported as CrashExit, so the
    // checks below need the server to catch it and return 0.
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
}
