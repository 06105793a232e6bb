/*
 * Works out where the parts of a bundle lie and reads its Info.plist. A Bundle reads that file
 * once, in its constructor; the path getters then build on m_path, m_isApp and m_executable
 * without touching the disk. bundleForExecutable() climbs from an executable to its bundle, and
 * main() keeps the result for the running program. infoPlistFacts() stands apart: a cache, shared
 * by all threads, of a few values from many files.
 */
#include "Platform/Bundle.h"

#include "Platform/AtomicFile.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

namespace Platform {

Bundle::Bundle(const QString &path) : m_path(path)
{
    const QString info = path + QStringLiteral("/Contents/Info.plist");
    m_isApp = QFileInfo(path + QStringLiteral("/Contents")).isDir();
    if (m_isApp) {
        const QVariant v = plistFromFile(info);
        // A property list whose root is not a dictionary leaves m_info empty, and with it
        // m_executable.
        if (v.typeId() == QMetaType::QVariantMap) m_info = v.toMap();
        const QString exe = m_info.value(QStringLiteral("CFBundleExecutable")).toString();
        if (!exe.isEmpty()) m_executable = path + QStringLiteral("/Contents/MacOS/") + exe;
    }
}

Bundle Bundle::bundleForExecutable(const QString &exe)
{
    const QFileInfo fi(exe);
    const QDir macos = fi.absoluteDir();
    if (macos.dirName() == QLatin1String("MacOS")) {
        QDir contents = macos;
        if (contents.cdUp() && contents.dirName() == QLatin1String("Contents")) {
            QDir root = contents;
            if (root.cdUp()) {
                Bundle b(root.absolutePath());
                // Info.plist may be missing or name no executable; then the file asked about
                // stands in. A name it does give is kept, even where it differs from exe.
                if (b.m_executable.isEmpty()) b.m_executable = fi.absoluteFilePath();
                return b;
            }
        }
    }
    Bundle b(fi.absolutePath());
    // The constructor takes a folder that happens to hold a Contents folder for an application;
    // undoing that here makes the getters answer as for a plain tool.
    b.m_isApp = false;
    b.m_info.clear();
    b.m_executable = fi.absoluteFilePath();
    return b;
}

Bundle *Bundle::main()
{
    static Bundle *b = new Bundle(bundleForExecutable(Platform::executablePath()));
    return b;
}

QString Bundle::contentsPath() const
{
    return m_isApp ? m_path + QStringLiteral("/Contents") : m_path;
}

QString Bundle::executablePath() const { return m_executable; }

QString Bundle::resourcePath() const
{
    return m_isApp ? m_path + QStringLiteral("/Contents/Resources") : m_path;
}

QString Bundle::privateFrameworksPath() const
{
    return m_isApp ? m_path + QStringLiteral("/Contents/Frameworks") : QString();
}

QString Bundle::builtInPlugInsPath() const
{
    return m_isApp ? m_path + QStringLiteral("/Contents/PlugIns") : QString();
}

QString Bundle::infoPlistPath() const
{
    return m_isApp ? m_path + QStringLiteral("/Contents/Info.plist") : QString();
}

QString Bundle::bundleIdentifier() const
{
    return m_info.value(QStringLiteral("CFBundleIdentifier")).toString();
}

QString Bundle::localizedString(const QString &key, const QString &table) const
{
    // Translation tables are property lists "<lang>.lproj/<table>.plist" among the
    // resources; the program ships English only, where the keys are the texts.
    const QString file = resourcePath() + QStringLiteral("/en.lproj/") + table + QStringLiteral(".plist");
    // One table is kept per thread, so no lock is needed. A missing file is kept as an empty
    // table; a file changed on disk is read again only after another table was asked for in
    // between.
    static thread_local QString cachedFile;
    static thread_local QVariantMap cachedTable;
    if (cachedFile != file) {
        cachedFile = file;
        const QVariant v = plistFromFile(file);
        cachedTable = v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
    }
    const QVariant t = cachedTable.value(key);
    return t.typeId() == QMetaType::QString ? t.toString() : key;
}

QVariantMap InfoPlistFacts::dictionary() const
{
    QVariantMap d;
    const std::pair<QString, const QVariant *> entries[] = {
        {QStringLiteral("CFBundleExecutable"), &executable},
        {QStringLiteral("CFBundleIconFile"), &iconFile},
        {QStringLiteral("CFBundleIdentifier"), &identifier},
        {QStringLiteral("CFBundleName"), &name},
    };
    for (const auto &[key, value] : entries)
        if (value->isValid()) d.insert(key, *value);
    return d;
}

InfoPlistFacts infoPlistFacts(const QString &infoPlistPath)
{
    struct Kept {
        FileStamp stamp;
        InfoPlistFacts facts;
    };
    static QMutex mutex;
    static QHash<QString, Kept> kept;
    constexpr qsizetype kMostKept = 8192;
    // The stamp is taken before the read. Should the file be written in between, the new values
    // are kept under the old stamp, and a later call that finds another stamp reads again.
    const FileStamp stamp = fileStampOf(QFile::encodeName(infoPlistPath));
    if (stamp.exists) {
        QMutexLocker lock(&mutex);
        const auto found = kept.constFind(infoPlistPath);
        if (found != kept.constEnd() && found->stamp == stamp) return found->facts;
    }
    const QVariantMap info = plistFromFile(infoPlistPath).toMap();
    InfoPlistFacts facts;
    facts.readable = !info.isEmpty();
    facts.executable = info.value(QStringLiteral("CFBundleExecutable"));
    facts.iconFile = info.value(QStringLiteral("CFBundleIconFile"));
    facts.identifier = info.value(QStringLiteral("CFBundleIdentifier"));
    facts.name = info.value(QStringLiteral("CFBundleName"));
    if (stamp.exists) {
        QMutexLocker lock(&mutex);
        // At 8192 files the whole cache is dropped, which bounds it without tracking what was used
        // last.
        if (kept.size() >= kMostKept) kept.clear();
        kept.insert(infoPlistPath, Kept{stamp, facts});
    }
    return facts;
}

} // namespace Platform
