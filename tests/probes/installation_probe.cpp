// A small program the installation tests run as a child process, typically as
// another user (the tests themselves may run as root, who may write anywhere).
//
//   installation_probe authorization PATH   print YES or NO: whether replacing PATH needs rights
//   installation_probe quarantine ROOT      release ROOT from quarantine; print YES, or NO and the error
//   installation_probe swap-killed-at STEP INSTALLED UPDATE
//                                           replace INSTALLED by UPDATE in place as the plain installer
//                                           does on a file system without exchange, and die by SIGKILL at
//                                           the step (journal, aside, replaced); the journal is in this
//                                           program's support folder
//   installation_probe finish-interrupted   replay that folder's journals; print what was mended
//   installation_probe staged FOLDER PREFIX killed|waits
//                                           make a staging folder of the root tools in FOLDER, with a
//                                           file in it, print its path, then die by SIGKILL as a killed
//                                           tool would, or wait until the standard input ends
//   installation_probe turn-with-descriptors N
//                                           ask for a turn at copying into root's folders with only N
//                                           descriptors left to open; print "held", or "not held: " and why
//   installation_probe place-with-descriptors N open|make PLACE INSTALL_FOLDER
//                                           open PLACE by the rule of where root writes for a caller (open),
//                                           or open it first and then make a folder "New" in it (make),
//                                           with only N descriptors left to open for that step; print the
//                                           verdict's code and reason
//   installation_probe turn-kept-for MS     as a package installer would: ask for a turn at copying into
//                                           root's folders, keep it MS milliseconds, then say that the
//                                           install was successful (or that it failed, and why)
#include "Installation/AuthorizationTest.h"
#include "Installation/PrivilegedTools/CallerFiles.h"
#include "Installation/PrivilegedTools/CallerPlaces.h"
#include "Installation/PrivilegedTools/SwapJournal.h"
#include "Installation/Unarchiving/QZSUFileManager.h"
#include "Installation/Unarchiving/QZSUPlainInstaller.h"
#include "Marlolib/Marlolib/Marlolib.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// Lowers the limit of open descriptors to the lowest that leaves exactly `spare`
// numbers free below it; false where it cannot be set.
bool leaveDescriptors(int spare)
{
    // The descriptors open now (the listing's own, open while it lists, is gone again).
    std::set<int> open;
    for (const QString &fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (::fcntl(fd.toInt(), F_GETFD) != -1) open.insert(fd.toInt());
    rlim_t limit = 0;
    while (int(limit) - int(std::count_if(open.begin(), open.end(), [&](int fd) { return rlim_t(fd) < limit; })) < spare) ++limit;
    struct rlimit current;
    ::getrlimit(RLIMIT_NOFILE, &current);
    current.rlim_cur = limit;
    return ::setrlimit(RLIMIT_NOFILE, &current) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("swap-killed-at") && args.size() == 4) {
        Marlolib library;
        static const QMap<QString, SwapJournal::Step> steps{{QStringLiteral("journal"), SwapJournal::Step::JournalWritten},
                                                            {QStringLiteral("aside"), SwapJournal::Step::InstalledMovedAside},
                                                            {QStringLiteral("replaced"), SwapJournal::Step::ReplacementInPlace}};
        const SwapJournal::Step fatal = steps.value(args[1]);
        SwapJournal::setExchangeAllowedForTesting(false);
        SwapJournal::setStepObserverForTesting([fatal](SwapJournal::Step step) {
            if (step == fatal) ::raise(SIGKILL);
        });
        Platform::Error error;
        const bool ok = QZSUPlainInstaller::updateAppAtURL(args[2], args[2], args[3], false, {}, &error);
        std::printf("%s %s\n", ok ? "YES" : "NO", qPrintable(error.description()));
        return library.finish(0);
    }
    if (args.value(0) == QLatin1String("finish-interrupted")) {
        Marlolib library;
        for (const QString &line : QZSUPlainInstaller::finishInterruptedUpdates()) std::printf("%s\n", qPrintable(line));
        return library.finish(0);
    }
    if (args.value(0) == QLatin1String("staged") && args.size() == 4) {
        const int folder = ::open(QFile::encodeName(args[1]).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const CallerFiles::Staging staging(folder, args[2]);
        if (!staging.isValid()) {
            std::printf("no staging folder: %s\n", qPrintable(staging.why()));
            return 1;
        }
        ::close(::openat(staging.folder(), "payload", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        std::printf("%s\n", qPrintable(staging.path()));
        std::fflush(stdout);
        if (args[3] == QLatin1String("killed")) ::raise(SIGKILL);
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        return 0;
    }
    if (args.value(0) == QLatin1String("place-with-descriptors") && args.size() == 5) {
        const QStringList installFolders{args[4]};
        CallerPlaces::Place place;
        RequestRules::Verdict verdict;
        if (args[2] == QLatin1String("make")) {
            verdict = CallerPlaces::open(args[3], installFolders, &place);
            if (verdict.allowed()) {
                if (!leaveDescriptors(args[1].toInt())) return 2;
                CallerPlaces::Place made;
                verdict = CallerPlaces::makeFolder(place, QStringLiteral("New"), &made);
            }
        } else {
            if (!leaveDescriptors(args[1].toInt())) return 2;
            verdict = CallerPlaces::open(args[3], installFolders, &place);
        }
        std::printf("%d %s\n", verdict.code, qPrintable(verdict.reason));
        return 0;
    }
    if (args.value(0) == QLatin1String("turn-with-descriptors") && args.size() == 2) {
        if (!leaveDescriptors(args[1].toInt())) return 2;
        const CallerFiles::Turn turn;
        std::printf("%s%s\n", turn.held() ? "held" : "not held: ", qPrintable(turn.why()));
        return 0;
    }
    if (args.value(0) == QLatin1String("turn-kept-for") && args.size() == 2) {
        {
            const CallerFiles::Turn turn;
            if (!turn.held()) {
                std::printf("installer: The install failed. (%s)\n", qPrintable(turn.why()));
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(args[1].toInt()));
        }
        std::printf("installer: The install was successful.\n");
        return 0;
    }
    if (args.size() != 2) return 2;
    if (args[0] == QLatin1String("authorization")) {
        std::printf("%s\n", QZSPUNeedsSystemAuthorizationAccess(args[1]) ? "YES" : "NO");
        return 0;
    }
    if (args[0] == QLatin1String("quarantine")) {
        Platform::Error error;
        const bool released = QZSUFileManager().releaseItemFromQuarantineAtRootURL(args[1], &error);
        std::printf("%s %s\n", released ? "YES" : "NO", released ? "" : error.localizedDescription().toUtf8().constData());
        return 0;
    }
    return 2;
}
