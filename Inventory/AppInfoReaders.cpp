/*
 * Wraps the inventory's lookups for code signature, architecture and minimum system in functions
 * that return a QVariant, and hands them to AppInfoServices. The wrappers turn a null string or an
 * invalid date into an invalid QVariant, which stands for no value. install() does the
 * registering, so nothing here reaches AppInfoServices until it has been called.
 */
#include "Inventory/AppInfoReaders.h"

#include "DataModel/AppInfo.h"
#include "Inventory/BundleArchitectureHelper.h"
#include "Inventory/CodeSignature.h"
#include "Inventory/InfoPlistHelper.h"
#include "Platform/Bundle.h"

#include <QFileInfo>

namespace AppInfoReaders {

QVariant executableArchitectures(const QString &bundlePath, const InfoDictionary &)
{
    // The two folder tests let a plain file, a missing path or a folder without Contents end as an
    // invalid QVariant, before any plist is read.
    if (bundlePath.isEmpty() || !QFileInfo(bundlePath).isDir()) return {};
    // An application bundle, whose executable its Info.plist names (as Platform::Bundle finds it).
    if (!QFileInfo(bundlePath + QStringLiteral("/Contents")).isDir()) return {};
    const QString name = Platform::infoPlistFacts(bundlePath + QStringLiteral("/Contents/Info.plist")).executable.toString();
    // A plist that names no executable still leads to the helper call, with a null executable
    // path; a bare Contents/MacOS/ folder path is never passed on.
    const QString executable = name.isEmpty() ? QString() : bundlePath + QStringLiteral("/Contents/MacOS/") + name;
    return qint64(BundleArchitectureHelper::executableArchitectures(bundlePath, executable));
}

QVariant minimumOS(const QString &bundlePath, const InfoDictionary &info)
{
    const QString minimum = InfoPlistHelper::getRealMinimumOSForApp(bundlePath, info);
    // The test is isNull, not isEmpty: an empty but non-null string would still be handed on as a
    // value.
    return minimum.isNull() ? QVariant() : QVariant(minimum);
}

void install()
{
    AppInfoServices::setCodesignReaders(
        [](const QString &path, const InfoDictionary &info) {
            return QVariant(qint64(CodeSignatureHelper::getCodesignKind(path, info)));
        },
        [](const QString &path, const InfoDictionary &info) {
            const QDateTime date = CodeSignatureHelper::getCodesignDate(path, info);
            return date.isValid() ? QVariant(date) : QVariant();
        },
        [](const QString &path, const InfoDictionary &info) {
            const QString signature = CodeSignatureHelper::getCodesignSignature(path, info);
            return signature.isNull() ? QVariant() : QVariant(signature);
        },
        [](const QString &path, const InfoDictionary &info) {
            const QString signature = CodeSignatureHelper::getCodesignSignatureViaBinarySearch(path, info);
            return signature.isNull() ? QVariant() : QVariant(signature);
        });
    AppInfoServices::setExecutableReaders(executableArchitectures, minimumOS);
}

} // namespace AppInfoReaders
