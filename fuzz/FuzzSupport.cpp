/*
 * Gives a fuzzing process one throwaway folder and points the environment into it before the
 * application object and the library are built. initialize has to run first, because scratchPath
 * builds on the root path, which is empty until then. Failures to make the folder or to write a
 * file abort the process.
 */
#include "fuzz/FuzzSupport.h"

#include "Marlolib/Marlolib/Marlolib.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace FuzzSupport {

namespace {

QString &tempRoot()
{
    static QString root;
    return root;
}

void removeTempRoot()
{
    if (!tempRoot().isEmpty()) QDir(tempRoot()).removeRecursively();
}

} // namespace

void initialize(int *argc, char ***argv)
{
    char templ[] = "/tmp/velkora-fuzz-XXXXXX";
    const char *base = ::mkdtemp(templ);
    if (!base) std::abort();
    tempRoot() = QString::fromLocal8Bit(base);
    for (const char *sub : {"home", "root", "work"}) QDir().mkpath(tempRoot() + QLatin1Char('/') + QLatin1String(sub));
    ::setenv("HOME", QFile::encodeName(tempRoot() + QStringLiteral("/home")).constData(), 1);
    ::setenv("VELKORA_ROOT", QFile::encodeName(tempRoot() + QStringLiteral("/root")).constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", base, 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Exit runs in reverse order: the library and the application, built after this call, are
    // destroyed first, then the folder is removed, while the root string, built earlier, still
    // exists.
    std::atexit(removeTempRoot);
    // Both live for the whole process, as in the programs.
    static QCoreApplication app(*argc, *argv);
    static Marlolib library;
}

QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
}

QString scratchPath(const QString &relative)
{
    const QString path = tempRoot() + QStringLiteral("/work/") + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) std::abort();
}

} // namespace FuzzSupport
