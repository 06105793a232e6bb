// The administrator tool: run with administrator rights, it puts a new bundle in
// place of an installed one.
//
//   Sarnaby <installed bundle> <destination> <new bundle> <1: remove the quarantine mark | 0: keep it>
//
// Standard output carries the progress as "<NN>" (a whole percentage), then
// "SUCCESS"; a failure is written as "!NN?" with its code, which is also the exit
// status. It is installed, owned by root, beside the privileged helper tool.
#include "Installation/PrivilegedTools/BundleSwap.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    auto failWith = [](int code) {
        std::printf("!%d?\n", code);
        std::fflush(stdout);
        return code;
    };
    if (args.size() != 4 || (args[3] != QLatin1String("1") && args[3] != QLatin1String("0")))
        return failWith(BundleSwap::kSwapBadArguments);
    // A swap an earlier run could not end is finished or undone first.
    for (const QString &line : BundleSwap::finishInterruptedSwaps()) std::fprintf(stderr, "%s\n", qPrintable(line));
    int shown = -1;
    const BundleSwap::Result result =
        BundleSwap::swapBundle(args[0], args[1], args[2], args[3] == QLatin1String("1"), [&](double percent) {
            const int whole = int(percent);
            if (whole == shown) return;
            shown = whole;
            std::printf("<%d>", whole);
            std::fflush(stdout);
        });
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
