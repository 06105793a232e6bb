#include "Marlolib/Marlolib/PathHelpers.h"

#include <QFileInfo>

namespace {
bool existsNoFollow(const QString &path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}
} // namespace

QString uniqueFile(const QString &path)
{
    if (path.isEmpty()) return path;
    if (!existsNoFollow(path)) return path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    QString base = path;
    QString ext;
    if (dot > slash + 1) {
        base = path.left(dot);
        ext = path.mid(dot + 1);
    }
    for (int n = 0;; ++n) {
        const QString candidate = QStringLiteral("%1-%2.%3").arg(base).arg(n).arg(ext);
        if (!existsNoFollow(candidate)) return candidate;
    }
}
