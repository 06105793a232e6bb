// velkora_product_server: the product server's double on its own, for the demo
// and the benchmarks.
//
//   velkora_product_server [--https] [--latency <ms>] <fixture folder> <port>
//
// Serves the fixture folder (see tests/support/ProductServer.h) on 127.0.0.1 and
// the given port (0: a free one) until it receives SIGINT or SIGTERM; with
// --latency every answer waits that many milliseconds first. It prints
// "url <base address>" and, for HTTPS, "ca <PEM file of the test authority>",
// one line each, once it is serving.
#include "tests/support/ProductServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool https = args.removeAll(QStringLiteral("--https")) > 0;
    int latencyMs = 0;
    const qsizetype latencyAt = args.indexOf(QStringLiteral("--latency"));
    if (latencyAt >= 0) {
        bool ok = false;
        latencyMs = latencyAt + 1 < args.size() ? args[latencyAt + 1].toInt(&ok) : -1;
        if (!ok || latencyMs < 0) {
            std::fprintf(stderr, "usage: velkora_product_server [--https] [--latency <ms>] <fixture folder> <port>\n");
            return 2;
        }
        args.remove(latencyAt, 2);
    }
    bool portOk = false;
    const uint port = args.size() == 2 ? args[1].toUInt(&portOk) : 0;
    if (args.size() != 2 || !portOk || port > 65535 || !QFileInfo(args[0]).isDir()) {
        std::fprintf(stderr, "usage: velkora_product_server [--https] [--latency <ms>] <fixture folder> <port>\n");
        return 2;
    }
    // The test authority's files go to a private folder, removed at the end.
    QString ownTmp;
    if (!std::getenv("VELKORA_TEST_TMP")) {
        ownTmp = QDir::tempPath() + QStringLiteral("/velkora-product-server-")
                 + QString::number(QCoreApplication::applicationPid());
        QDir().mkpath(ownTmp);
        ::setenv("VELKORA_TEST_TMP", QFile::encodeName(ownTmp).constData(), 1);
    }

    // Wait for the end signals on this thread; the server's threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TestSupport::ProductServer server(QFileInfo(args[0]).absoluteFilePath(),
                                      https ? TestSupport::StandInServer::Scheme::Https
                                            : TestSupport::StandInServer::Scheme::Http);
    if (latencyMs > 0) {
        // Runs on each connection's own thread before the answer is chosen.
        server.server().setHandler([latencyMs](const TestSupport::RecordedRequest &) -> std::optional<TestSupport::StandInServer::Answer> {
            std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs));
            return std::nullopt;
        });
    }
    if (!server.start(quint16(port))) {
        std::fprintf(stderr, "velkora_product_server: cannot listen on 127.0.0.1:%u\n", port);
        if (!ownTmp.isEmpty()) QDir(ownTmp).removeRecursively();
        return 1;
    }
    std::printf("url %s\n", server.baseURLText().toUtf8().constData());
    if (https) std::printf("ca %s\n", QFile::encodeName(TestSupport::StandInServer::testCAFile()).constData());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    if (!ownTmp.isEmpty()) QDir(ownTmp).removeRecursively();
    return 0;
}
