#include "Installation/AppQuitHelper.h"

#include "DataModel/AppInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

// The path as written and as resolved on disk, both without a trailing separator.
QStringList pathForms(const QString &path)
{
    if (path.isEmpty()) return {};
    QStringList forms{QDir::cleanPath(path)};
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && !forms.contains(canonical)) forms << canonical;
    return forms;
}

bool isInside(const QString &candidate, const QString &bundle)
{
    return candidate == bundle || candidate.startsWith(bundle + u'/');
}

} // namespace

QString AppQuitHelper::helperIdentifierForApp(const QString &realOriginalBundleIdentifier)
{
    static const QHash<QString, QString> kHelpers = {
        {QStringLiteral("com.DigiDNA.iMazing2Mac"), QStringLiteral("com.DigiDNA.iMazing2Mac.Mini")},
        {QStringLiteral("com.objective-see.lulu.app"), QStringLiteral("com.objective-see.lulu.extension")},
    };
    return kHelpers.value(realOriginalBundleIdentifier);
}

QList<Platform::Workspace::RunningApplication> AppQuitHelper::runningAppsInTarget(
    const AppInfo &app, const QList<Platform::Workspace::RunningApplication> &running)
{
    const QStringList paths = pathForms(app.path());
    const QString realId = app.realOriginalBundleIdentifier();
    const QString helperId = helperIdentifierForApp(realId);
    QList<Platform::Workspace::RunningApplication> result;
    for (const auto &candidate : running) {
        const QString candidatePath = QDir::cleanPath(candidate.bundlePath);
        bool belongs = !candidate.bundlePath.isEmpty() && paths.contains(candidatePath);
        if (!belongs && !realId.isEmpty() && candidate.bundleIdentifier == realId) belongs = true;
        if (!belongs && !helperId.isEmpty() && candidate.bundleIdentifier == helperId) {
            for (const QString &p : paths)
                if (isInside(candidatePath, p)) belongs = true;
        }
        if (belongs) result.append(candidate);
    }
    return result;
}

QList<Platform::Workspace::RunningApplication> AppQuitHelper::_runningAppsInTarget(const AppInfo &app)
{
    return runningAppsInTarget(app, Platform::Workspace::sharedWorkspace()->runningApplications());
}

bool AppQuitHelper::isCurrentlyRunning(const AppInfo &app) { return !_runningAppsInTarget(app).isEmpty(); }
