#include "tests/Installation/InstallationTestSupport.h"

#include "Marlolib/Marlolib/Defaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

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
