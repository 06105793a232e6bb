// A small program the installation tests run as a child process, typically as
// another user (the tests themselves may run as root, who may write anywhere).
//
//   installation_probe authorization PATH   print YES or NO: whether replacing PATH needs rights
//   installation_probe quarantine ROOT      release ROOT from quarantine; print YES, or NO and the error
#include "Installation/AuthorizationTest.h"
#include "Installation/Unarchiving/QZSUFileManager.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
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
