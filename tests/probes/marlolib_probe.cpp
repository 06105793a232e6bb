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
//   marlolib_probe lateblocks                       send main-queue blocks from a worker after the
//                                                   application object is gone; print what ran
#include "Marlolib/Marlolib/CrashReporting.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/ErrorFeedback.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

using namespace marlo;

namespace {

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
    } else if (command == QLatin1String("get")) {
        std::printf("%s\n", defaultString(args.value(1)).toUtf8().constData());
    }
    userDefaults->synchronize();
    return 0;
}
