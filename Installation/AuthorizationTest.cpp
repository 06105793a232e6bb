/*
 * Decides by trial whether a bundle can be replaced without administrator rights. Cheap access
 * checks on the bundle and its parent folder come first; then a scratch file is created and given
 * the bundle's owner and group, as an installation would have to do. The first obstacle found
 * settles the answer, and the scratch folder is removed at the end.
 */
#include "Installation/AuthorizationTest.h"

#include "Installation/Unarchiving/QZSUFileManager.h"
#include "Marlolib/Marlolib/Log.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace marlo;

namespace {

const char *const kSpecialBundleSuffix = "SuperDuper!.app";
const char *const kSpecialHelper = "/Contents/MacOS/SDAgent";

bool isWritable(const QString &path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; }

} // namespace

bool QZSPUNeedsSystemAuthorizationAccess(const QString &path)
{
    if (!isWritable(path)) return true;
    // cleanPath drops a trailing slash; without it "/Applications/Foo.app/" would yield the bundle
    // itself instead of "/Applications".
    if (!isWritable(QFileInfo(QDir::cleanPath(path)).path())) return true;

    QZSUFileManager fileManager;
    Platform::Error error;
    const QString folder =
        fileManager.makeTemporaryDirectoryWithPreferredName(QStringLiteral("permission_test"), Platform::temporaryDirectory(), &error);
    if (folder.isEmpty()) {
        xq_log_level(3, "Info: updating at this path will require authorization because we cannot create temp directories: %@ (%@)",
                     path, error.description());
        return true;
    }
    const QString testFile = QDir(folder).filePath(QStringLiteral("permission_test"));
    bool needsAuthorization = false;
    QFile file(testFile);
    if (!file.open(QIODevice::WriteOnly)) {
        xq_log_level(3, "Info: updating at this path will require authorization because we cannot write to temp file: %@ (%@)",
                     path, testFile);
        needsAuthorization = true;
    } else {
        file.close();
        if (!fileManager.changeOwnerAndGroupOfItemAtRootURL(testFile, path, &error, false)) {
            xq_log_level(3, "Info: updating at this path will require authorization because we cannot match the owner and group of the app: %@ [%@] (%@)",
                         path, testFile, error.description());
            needsAuthorization = true;
        } else if (path.endsWith(QLatin1String(kSpecialBundleSuffix))) {
            // Reached only when the ownership trial succeeded. A helper that cannot be examined
            // counts as having no special bits.
            struct stat st;
            const QByteArray helper = QFile::encodeName(path + QLatin1String(kSpecialHelper));
            needsAuthorization = ::stat(helper.constData(), &st) == 0 && (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX));
        }
    }
    // Every path that got a scratch folder ends here; the earlier returns happen before one
    // exists.
    fileManager.removeItemAtURL(folder, nullptr);
    return needsAuthorization;
}
