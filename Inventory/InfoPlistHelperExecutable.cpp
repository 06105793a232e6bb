// The executable facts of a bundle: its path, its date, its minimum macOS and the
// names of its architectures.
#include "Inventory/InfoPlistHelper.h"

#include "DataModel/ValueHelpers.h"
#include "Inventory/BundleArchitectureHelper.h"
#include "Inventory/InventoryConfigLookup.h"
#include "Inventory/MachOReader.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Log.h"
#include "Platform/Bundle.h"
#include "Platform/Description.h"
#include "Platform/FileManager.h"
#include "Platform/SystemFacts.h"

#include <QFileInfo>

#include <algorithm>

using namespace marlo;

namespace {

// The folder of the embedded software-update framework that reads an appcast.
const QString kUpdateFrameworkFolder = QStringLiteral("/Contents/Frameworks/Sparkle.framework");

bool exists(const QString &path) { return Platform::FileManager::defaultManager()->fileExists(path); }

// An executable name must name a file inside the bundle.
bool isSafeExecutableName(const QString &name)
{
    // An absolute name is refused because the candidates are built by plain concatenation under
    // the bundle path.
    if (name.startsWith(QLatin1Char('/'))) return false;
    // Splitting first means that only a whole ".." component is refused: "a..b" passes, "x/../y"
    // does not.
    const QStringList parts = name.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

// creationFirst picks which of the two times is preferred; the other one is the fallback when the
// preferred one is unknown. With neither, the distant past comes back, so the result is always a
// valid operand for the std::max in getExecutableCreationDate.
QDateTime fileDate(const QString &path, bool creationFirst)
{
    // An empty path arrives here when getRealExecutablePath found no executable.
    if (path.isEmpty()) return distantPast();
    // The times as the file system keeps them, in UTC and to the millisecond (a
    // file's local times would each pass through the time zone); a time the file
    // system does not keep, or of exactly the epoch, counts as unknown.
    const auto dates = Platform::FileManager::defaultManager()->datesOfItem(path, Platform::FileManager::FinalLink::Followed);
    if (!dates) return distantPast();
    const auto known = [](const QDateTime &date) { return date.isValid() && date.toMSecsSinceEpoch() != 0 ? date : QDateTime(); };
    const QDateTime birth = known(dates->creation);
    const QDateTime modified = known(dates->modification);
    QDateTime first = creationFirst ? birth : modified;
    if (!first.isValid()) first = creationFirst ? modified : birth;
    return first.isValid() ? first : distantPast();
}

// The null text for an unlisted CPU type tells _sortedArchitectureNames to leave that type out.
QString architectureName(int cpuType)
{
    switch (cpuType) {
    case CPU_TYPE_I386_VALUE: return QStringLiteral("386");
    case CPU_TYPE_POWERPC_VALUE: return QStringLiteral("PPC");
    case CPU_TYPE_X86_64_VALUE: return QStringLiteral("X86_64");
    case CPU_TYPE_ARM64_VALUE: return QStringLiteral("ARM_64");
    case CPU_TYPE_POWERPC64_VALUE: return QStringLiteral("PPC_64");
    default: return {};
    }
}

} // namespace

// A usable CFBundleExecutable decides alone, through a fixed list of places. Without one, the
// content of Contents/MacOS is used to find the executable.
QString InfoPlistHelper::getRealExecutablePath(const QString &bundlePath, const InfoDictionary &info)
{
    if (bundlePath.isEmpty()) return {};
    const QFileInfo bundleInfo(bundlePath);
    if (bundleInfo.suffix() == QLatin1String("dictionary")) return {};

    const QVariant executable = info.value(QStringLiteral("CFBundleExecutable"));
    // A value that is not text counts as missing and leads to the folder search below.
    QString name = executable.typeId() == QMetaType::QString ? executable.toString() : QString();
    if (!name.isEmpty()) {
        // "MacOS/Tool" becomes "Tool"; otherwise the first regular candidate would be
        // Contents/MacOS/MacOS/Tool.
        if (name.startsWith(QLatin1String("MacOS/"))) name = name.mid(6);
        // A bare "MacOS/" is empty by now and ends here, without the folder search.
        if (name.isEmpty() || !isSafeExecutableName(name)) return {};
        QStringList candidates;
        // The test reads the type prefix in front of the identifier, so an info made without
        // prefixes does not get the WrappedBundle candidate.
        if (Platform::SystemFacts::isAppleSilicon()
            && info.value(QStringLiteral("CFBundleIdentifier")).toString().startsWith(QLatin1String("|io|")))
            candidates << bundlePath + QStringLiteral("/WrappedBundle/") + name;
        // The order matters, as the first existing path wins: Contents/MacOS, then Contents, then
        // the bundle's top folder.
        candidates << bundlePath + QStringLiteral("/Contents/MacOS/") + name << bundlePath + QStringLiteral("/Contents/") + name
                   << bundlePath + QLatin1Char('/') + name;
        for (const QString &candidate : candidates)
            if (exists(candidate)) return candidate;
        // A named but absent executable gives a null text rather than some other file from
        // Contents/MacOS.
        return {};
    }

    const QString macOS = bundlePath + QStringLiteral("/Contents/MacOS");
    const QStringList entries = Platform::FileManager::defaultManager()->contentsOfDirectory(macOS);
    // A sole entry is taken whatever its name.
    if (entries.size() == 1) return macOS + QLatin1Char('/') + entries.first();
    const QVariant bundleName = info.value(QStringLiteral("CFBundleName"));
    if (bundleName.typeId() == QMetaType::QString) {
        // The comparison ignores case and looks at the end of the path only, so a bundle name
        // "Tool" also accepts "MyTool". With several matches the first in listing order wins.
        const QString lowerName = bundleName.toString().toLower();
        for (const QString &entry : entries) {
            const QString full = macOS + QLatin1Char('/') + entry;
            if (full.toLower().endsWith(lowerName)) return full;
        }
    }
    // Only an "app" bundle is expected to have an executable; other kinds return the null text
    // without a report.
    if (bundleInfo.suffix() == QLatin1String("app")) XQ_CHECK_FAILED("0", bundlePath);
    return {};
}

QDateTime InfoPlistHelper::getExecutableCreationDate(const QString &bundlePath, const InfoDictionary &info)
{
    if (bundlePath.isEmpty()) return distantPast();
    QString infoPlist = bundlePath + QStringLiteral("/Contents/Info.plist");
    // Bundles without a Contents folder keep their Info.plist at the top.
    if (!exists(infoPlist)) infoPlist = bundlePath + QStringLiteral("/Info.plist");
    const QString executable = getRealExecutablePath(bundlePath, info);
    // With the update framework present, creation times are preferred over modification times, for
    // both files alike.
    const bool creationFirst = exists(bundlePath + kUpdateFrameworkFolder);
    const QDateTime a = fileDate(infoPlist, creationFirst);
    const QDateTime b = fileDate(executable, creationFirst);
    // The distant past loses to any later date, so one unreadable file leaves the other's date
    // standing.
    return std::max(a, b);
}

QString InfoPlistHelper::getRealMinimumOSForApp(const QString &bundlePath, const InfoDictionary &info)
{
    const QVariant minimum = info.value(QStringLiteral("LSMinimumSystemVersion"));
    const QString executable = getRealExecutablePath(bundlePath, info);
    if (!executable.isEmpty() && exists(executable)) {
        const MachOVersion v = getBinaryMinimumOS(executable);
        // The text has three parts in every case, so 10.13 is compared and returned as "10.13.0".
        const QString real = makeString("%li.%li.%li", long(v.major), long(v.minor), long(v.patch));
        const QString oldText = InfoValues::stringValue(minimum).toString();
        // A major version of 0 is not used. With "10.9" in the Info.plist and 10.13.0 in the
        // executable the result is "10.13.0"; with "11.0" in the Info.plist that value stays.
        if (v.major != 0 && inventoryCompareVersions(oldText, real) < 0) {
            const QString message = makeString("Info: this app uses LC_VERSION_MIN_MACOSX %@: %@ => %@", bundlePath, minimum, real);
            xq_log_level(5, "%@", message);
            if (v.major <= 9) XQ_CHECK_FAILED("realMinimumNum.majorVersion >= 10", message);
            return real;
        }
    }
    // A missing value is allowed and not reported; only a present value of another type is.
    if (minimum.isValid() && minimum.typeId() != QMetaType::QString)
        XQ_CHECK_FAILED("!oldMinimum || [oldMinimum isKindOfClass:NSString.class]", Platform::describe(info));
    return InfoValues::stringValue(minimum).toString();
}

QString InfoPlistHelper::_sortedArchitectureNames(const QString &bundlePath)
{
    if (bundlePath.isEmpty()) return QStringLiteral("(null)");
    QStringList names;
    for (int type : BundleArchitectureHelper::platformExecutableArchitectures(Platform::Bundle(bundlePath))) {
        const QString name = architectureName(type);
        // Unnamed types are dropped here, so a bundle with nothing but such types also ends as
        // "(null)".
        if (!name.isEmpty()) names << name;
    }
    if (names.isEmpty()) return QStringLiteral("(null)");
    // Sorting as text makes the result independent of the order in which the types are listed:
    // X86_64 and ARM_64 give "ARM_64.X86_64" either way.
    std::sort(names.begin(), names.end());
    return names.join(QLatin1Char('.'));
}
