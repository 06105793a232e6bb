// The administrator tool: run with administrator rights, it puts a new bundle in
// place of an installed one.
//
//   Sarnaby <installed bundle> <destination> <new bundle> <1: remove the quarantine mark | 0: keep it>
//   Sarnaby --signed-archive <installed bundle> <archive> <EdDSA signature> <1 | 0>
//
// Either way the new bundle is put in place only as BundleSwap.h allows (the
// free space it leaves, files, folders and links that stay inside it). The
// second form is the program's own update: the tool copies the archive into a
// folder only root may enter, checks its signature against the key of the
// installed bundle's Info.plist (read only where nobody but root, or the
// bundle's owner, can change it), unpacks it there and checks the bundle in it
// before it swaps (Installation/PrivilegedTools/SignedUpdate.h), so nothing its
// caller checked as its user is trusted. ("--unpack-update <archive> <folder>" is
// that unpacking, in a process of its own.)
//
// Standard output carries the progress as "<NN>" (a whole percentage; "<-1>"
// each time the swap, waiting for its turn, waits for other installations), then
// "SUCCESS"; a failure is written as "!NN?" with its code, which is also the exit
// status. The progress never waits for the reader: where the output takes no
// more now, a percentage is left out. Once the output's reader has gone away,
// a swap that waits for its turn at copying into root's folders gives it up, and
// one that copies stops before its exchange, removes what it staged and fails
// (its code on the output nobody reads, its reason on the standard error). It
// is installed, owned by root, beside the privileged helper tool.
#include "Installation/PrivilegedTools/BundleSwap.h"
#include "Installation/PrivilegedTools/SignedUpdate.h"
#include "Platform/AtomicFile.h"
#include "Platform/ChildProcess.h"
#include "Platform/FolderDescriptors.h"
#include "Programs/ArchiveTools/ArchiveExtraction.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the reader of the standard output has gone away (closed its end).
bool readerHasGoneAway() { return Platform::otherEndHasGone(STDOUT_FILENO); }

// The update from the signed archive; the paths as the caller gives them.
BundleSwap::Result updateFromSignedArchive(const QString &installedPath, const QString &archivePath, const QString &signature,
                                           bool removeQuarantine, const std::function<void(double)> &progress)
{
    const QString installed = QDir::cleanPath(installedPath);
    if (!QDir::isAbsolutePath(installed) || installed == QLatin1String("/"))
        return {BundleSwap::kSwapBadArguments, QStringLiteral("the paths must be absolute")};
    const Platform::Descriptor folder(
        ::open(QFile::encodeName(QFileInfo(installed).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) return {BundleSwap::kSwapInstalledMissing, installed + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))};
    const Platform::Descriptor archive(::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!archive.isOpen())
        return {BundleSwap::kSwapNewBundleMissing, archivePath + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))};
    SignedUpdate::Request request;
    request.installed = {folder.get(), QFileInfo(installed).fileName(), installed};
    request.archive = archive.get();
    request.archivePath = archivePath;
    request.signature = signature;
    request.removeQuarantine = removeQuarantine;
    request.stillWanted = [] { return !readerHasGoneAway(); };
    return SignedUpdate::install(request, SignedUpdate::unpackWithThisProgram(QStringLiteral("--unpack-update"), request.stillWanted),
                                 progress);
}

} // namespace

int main(int argc, char **argv)
{
    // What it makes takes no write bit for group or others from the umask of
    // whoever started it.
    ::umask(022);
    QCoreApplication app(argc, argv);
    // A reader of the output that has gone away ends no write (nor this tool): the
    // swap stops where it is asked whether it is still wanted, clears up and fails.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--unpack-update") && args.size() == 3) {
        // Bounded by the tool that runs it, and nothing without it.
        Platform::endWithParent();
        return ArchiveExtraction::extractAnyForTool(QFile::encodeName(args[1]).toStdString(), QFile::encodeName(args[2]).toStdString(),
                                                    SignedUpdate::kEntryDepthLimit);
    }
    auto failWith = [](int code) {
        std::printf("!%d?\n", code);
        std::fflush(stdout);
        return code;
    };
    const bool signedArchive = args.value(0) == QLatin1String("--signed-archive");
    if (signedArchive) args.removeFirst();
    if (args.size() != 4 || (args[3] != QLatin1String("1") && args[3] != QLatin1String("0")))
        return failWith(BundleSwap::kSwapBadArguments);
    // A swap an earlier run could not end is finished or undone first, and what
    // ended tools staged goes.
    for (const QString &line : BundleSwap::clearWhatEndedToolsLeft()) std::fprintf(stderr, "%s\n", qPrintable(line));
    int shown = -2;
    const auto progress = [&](double percent) {
        const int whole = int(percent);
        // "<-1>" whenever the swap waits for other installations, which tells that the line moves.
        if (whole == shown && whole >= 0) return;
        shown = whole;
        std::fflush(stdout);
        Platform::writeIfReady(STDOUT_FILENO, "<" + QByteArray::number(whole) + ">");
    };
    const bool removeQuarantine = args[3] == QLatin1String("1");
    const BundleSwap::Result result = signedArchive ? updateFromSignedArchive(args[0], args[1], args[2], removeQuarantine, progress)
                                                    : BundleSwap::swapBundle(args[0], args[1], args[2], removeQuarantine, progress,
                                                                             [] { return !readerHasGoneAway(); });
    if (!result.ok()) {
        // The code first: the reader takes the first "!" of the output.
        failWith(result.code);
        std::fprintf(stderr, "%s\n", qPrintable(result.info));
        return result.code;
    }
    if (!result.info.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(result.info));
    std::printf("\nSUCCESS\n");
    std::fflush(stdout);
    return 0;
}
