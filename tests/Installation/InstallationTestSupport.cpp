#include "tests/Installation/InstallationTestSupport.h"

#include "Marlolib/Marlolib/Defaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace InstallationTestSupport {

void useBuiltTools()
{
    marlo::setDefaultString(QStringLiteral("DittoToolPath"), QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/ditto"));
    marlo::setDefaultString(QStringLiteral("TarToolPath"), QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/tar"));
    marlo::setDefaultString(QStringLiteral("CodesignToolPath"), QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/codesign"));
}

int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

QStringList treeOf(const QString &folder)
{
    QStringList paths;
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) paths << root.relativeFilePath(it.next());
    paths.sort();
    return paths;
}

} // namespace InstallationTestSupport

namespace InstallationTestSupport {

void chownTree(const QString &path, uint ownerID, uint groupID)
{
    ::lchown(QFile::encodeName(path).constData(), ownerID, groupID);
    for (const QString &entry : treeOf(path))
        ::lchown(QFile::encodeName(path + QLatin1Char('/') + entry).constData(), ownerID, groupID);
}

TestSupport::ProcessResult runProbeAsNobody(const QStringList &arguments, const QString &home)
{
    return TestSupport::runProgram(QStringLiteral("/usr/bin/setpriv"),
                                   QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                               QStringLiteral("--clear-groups"),
                                               TestSupport::probePath(QStringLiteral("installation_probe"))}
                                       + arguments,
                                   {QStringLiteral("HOME=") + home, QStringLiteral("TMPDIR=") + home + QStringLiteral("/tmp"),
                                    QStringLiteral("VELKORA_TEST_TMP")});
}

} // namespace InstallationTestSupport
