// A small program the tests run as a child process: it starts the library the way
// the programs do and then does what its arguments ask.
//
//   marlolib_probe [--desktop] log LEVEL TEXT...   log each text at LEVEL
//   marlolib_probe [--desktop] throw TEXT           raise an uncaught exception
//   marlolib_probe [--desktop] suppdir              print the support folder
//   marlolib_probe [--desktop] set KEY VALUE        store a text setting
//   marlolib_probe [--desktop] get KEY              print a text setting
//   marlolib_probe [--desktop] crashlogs            print "path<TAB>text" per crash report
//   marlolib_probe [--desktop] languages            print the two- and three-letter preferred languages
//   marlolib_probe supportmail [--option] TEXT      send a support request (Option held)
//   marlolib_probe openurl KIND                     open fixed page or mail KIND
//   marlolib_probe feedback ERROR INFO              non-fatal error feedback
//   marlolib_probe fatal ERROR INFO [TIMES]         fatal error feedback (INFO repeated)
//   marlolib_probe crashcheck ADDRESS MUST NOT      offer the newest crash report; MUST and
//                                                   NOT are texts joined by "|", "-" for none
//   marlolib_probe busyend FILE                     end while background blocks sleep, transfer
//                                                   and wait for the main thread; each notes in
//                                                   FILE how its wait ended
//   marlolib_probe lateblocks                       send main-queue blocks from a worker after the
//                                                   application object is gone; print what ran
#include "Marlolib/Marlolib/CrashReporting.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/ErrorFeedback.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/HttpTransfer.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QSemaphore>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

using namespace marlo;

namespace {

// Background blocks caught in every kind of wait when main returns: an hour's
// sleep, a transfer to a server that never answers, a wait for the main thread
// (whose event loop does not run), and a block due in an hour.
void startBusyWork(const QString &markers, QSemaphore &started, int listener)
{
    auto note = [markers](const char *text) {
        const int fd = ::open(QFile::encodeName(markers).constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) return;
        const QByteArray line = QByteArray(text) + '\n';
        (void)!::write(fd, line.constData(), size_t(line.size()));
        ::close(fd);
    };
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/never").arg(ntohs(address.sin_port)));

    Platform::Clock::setSleepScale(1);
    dispatch_async_back([note, &started] {
        started.release();
        Platform::Clock::sleepFor(3600);
        note("sleep ended");
    });
    dispatch_async_back([note, &started, url] {
        started.release();
        Platform::HttpRequest request;
        request.url = url;
        request.timeoutSeconds = 3600;
        const Platform::HttpResponse response = Platform::performHttpRequest(request);
        note(response.error == Platform::HttpError::Cancelled ? "transfer cancelled" : "transfer ended otherwise");
    });
    dispatch_async_back_hp([note, &started] {
        started.release();
        bool ran = false;
        dispatch_sync_main([&ran] { ran = true; });
        note(ran ? "main block ran" : "main wait given up");
    });
    dispatch_after_back([note] { note("delayed block ran"); }, 3600);
}

int listenWithoutAccepting()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) return -1;
    return fd;
}

// Background work that outlives the run: its blocks for the main queue must not
// run while the process ends.
int lateBlocks(int argc, char **argv)
{
    {
        QCoreApplication app(argc, argv);
        bool ranDuringRun = false;
        Platform::postToMain([&] { ranDuringRun = true; });
        QCoreApplication::processEvents();
        std::printf("during run: %s\n", ranDuringRun ? "ran" : "dropped");
    }
    bool asyncRan = false, syncRan = false;
    std::thread worker([&] {
        Platform::postToMain([&] { asyncRan = true; });
        Platform::runOnMainAndWait([&] { syncRan = true; });
    });
    worker.join();
    std::printf("after the end: %s %s\n", asyncRan ? "ran" : "dropped", syncRan ? "ran" : "dropped");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "lateblocks") == 0) return lateBlocks(argc, argv);
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    MarlolibOptions options;
    if (!args.isEmpty() && args.first() == QLatin1String("--desktop")) {
        options.desktop = true;
        args.removeFirst();
    }
    Marlolib library(options);
    const QString command = args.value(0);
    if (command == QLatin1String("log")) {
        const int level = args.value(1).toInt();
        for (const QString &text : args.mid(2)) xq_log_level(level, "%@", text);
    } else if (command == QLatin1String("throw")) {
        throw std::runtime_error(args.value(1).toStdString());
    } else if (command == QLatin1String("suppdir")) {
        std::printf("%s\n", xq->suppDir().toUtf8().constData());
    } else if (command == QLatin1String("set")) {
        setDefaultString(args.value(1), args.value(2));
    } else if (command == QLatin1String("crashlogs")) {
        const QStringList paths = xq->appCrashLogFilenames();
        const QStringList texts = xq->appCrashLogs();
        for (int i = 0; i < paths.size(); ++i)
            std::printf("%s\t%s\n", paths.at(i).toUtf8().constData(), texts.value(i).toUtf8().constData());
    } else if (command == QLatin1String("languages")) {
        std::printf("%s\n%s\n", preferredLanguages2Letter().join(QLatin1Char(',')).toUtf8().constData(),
                    preferredLanguages3Letter().join(QLatin1Char(',')).toUtf8().constData());
    } else if (command == QLatin1String("supportmail")) {
        const bool option = args.value(1) == QLatin1String("--option");
        Platform::Application::setModifiersOverride(option ? Qt::AltModifier : Qt::NoModifier);
        xq->sendSupportRequestMail(args.value(option ? 2 : 1));
    } else if (command == QLatin1String("openurl")) {
        xq->openURL(args.value(1).toInt());
    } else if (command == QLatin1String("feedback")) {
        alert_feedback_nonfatal(args.value(1), args.value(2));
    } else if (command == QLatin1String("fatal")) {
        alert_feedback_fatal(args.value(1), args.value(2).repeated(qMax(1, args.value(3).toInt())));
    } else if (command == QLatin1String("crashcheck")) {
        auto texts = [](const QString &arg) -> std::optional<QStringList> {
            if (arg == QLatin1String("-")) return std::nullopt;
            return arg.split(QLatin1Char('|'));
        };
        CheckAndReportCrashes(args.value(1), texts(args.value(2)), texts(args.value(3)));
    } else if (command == QLatin1String("icon")) {
        const QImage icon = Platform::Application::applicationIconImage();
        std::printf("%dx%d\n", icon.width(), icon.height());
    } else if (command == QLatin1String("get")) {
        std::printf("%s\n", defaultString(args.value(1)).toUtf8().constData());
    } else if (command == QLatin1String("busyend")) {
        const int listener = listenWithoutAccepting();
        if (listener < 0) return 3;
        QSemaphore started;
        startBusyWork(args.value(1), started, listener);
        started.acquire(3);
        // A connection waiting to be accepted: the transfer is under way.
        pollfd pending{listener, POLLIN, 0};
        ::poll(&pending, 1, -1);
        return library.finish(0);
    }
    return library.finish(0);
}
