// Fixture files for the fix-up tests: "@/rel" inside the bundle, "~/rel" in the
// home folder, "/abs" below the Mac root.
#pragma once

#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "tests/Inventory/SignatureFixtures.h"
#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <utility>
#include <vector>

namespace FixupFixtures {

using Files = std::vector<std::pair<QString, QByteArray>>;

inline QString resolve(const QString &bundle, const QString &where)
{
    if (where.startsWith(QLatin1Char('@'))) return bundle + where.mid(1);
    if (where.startsWith(QLatin1Char('~'))) return Platform::expandTilde(where);
    return Platform::macPath(where);
}

// A fresh bundle folder with the files; also clears the home and root fixture
// folders the previous case wrote.
inline QString makeCase(const QString &bundleName, const Files &files)
{
    static QStringList written;
    for (const QString &p : written) QFile::remove(p);
    written.clear();
    const QString bundle = TestSupport::makeTempDir(QStringLiteral("fixup")) + QLatin1Char('/') + bundleName;
    QDir().mkpath(bundle + QStringLiteral("/Contents"));
    for (const auto &[where, bytes] : files) {
        const QString path = resolve(bundle, where);
        if (where.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
            continue;
        }
        SignatureFixtures::writeBytes(path, bytes);
        if (!where.startsWith(QLatin1Char('@'))) written << path;
    }
    return bundle;
}

inline QByteArray plist(const QVariantMap &m) { return Platform::plistToData(m, Platform::PlistFormat::XML); }

} // namespace FixupFixtures
