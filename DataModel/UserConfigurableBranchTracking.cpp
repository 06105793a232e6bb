/*
 * Remembers, per application path, which release branch the user picked, and reads from the
 * configuration file which branches an application offers. The choice lives in the user defaults,
 * while the offered branches are looked up anew on each call, so a stored choice can stop being
 * valid without being touched. Validity and name lookups both go through the one parsed branch
 * list. Setting, reading and lookup calls first make sure the move observer is registered, which
 * carries a choice over to an application's new path.
 */
#include "DataModel/UserConfigurableBranchTracking.h"

#include "DataModel/AppInfo.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Platform/NotificationCenter.h"

#include <mutex>

using namespace marlo;

namespace {

std::shared_ptr<ConfigFile> currentConfigFile() { return AppInfoServices::configFile(); }

// "Beta;com.example.beta" gives bb "Beta" and bi "com.example.beta". Without a semicolon both hold
// the whole text; with more than one, the middle pieces are dropped. split() yields at least one
// piece, so first() and last() are valid even for an empty text.
QVariantMap branchItem(const QString &text)
{
    const QStringList pieces = text.split(QLatin1Char(';'));
    return {{QStringLiteral("bb"), pieces.first()}, {QStringLiteral("bi"), pieces.last()}};
}

} // namespace

QString UserConfigurableBranchTracking::settingKeyForPath(const QString &path)
{
    return makeString("USB_%@", path);
}

void UserConfigurableBranchTracking::ensureObserving()
{
    static std::once_flag once;
    // Threads arriving during the first call wait until the observer is registered; a second
    // registration would run the handler twice per move.
    std::call_once(once, [] {
        Platform::NotificationCenter::defaultCenter()->addObserver(
            QStringLiteral("InstalledAppLocationOnDiskChanged"), nullptr,
            [](const Platform::Notification &n) { installedAppLocationChanged(n.userInfo); });
    });
}

void UserConfigurableBranchTracking::installedAppLocationChanged(const QVariantMap &userInfo)
{
    const QVariant oldPath = userInfo.value(QStringLiteral("oldPath"));
    const QVariant newPath = userInfo.value(QStringLiteral("newPath"));
    // Checked by type because toString() would also turn a number into a path; a missing key fails
    // here too.
    if (oldPath.typeId() != QMetaType::QString || newPath.typeId() != QMetaType::QString) return;
    if (oldPath.toString().isEmpty() || newPath.toString().isEmpty()) return;
    const QString choice = defaultString(settingKeyForPath(oldPath.toString()));
    // Without a choice to carry over, a setting already stored for the new path is kept; otherwise
    // it is overwritten. The old path's setting stays.
    if (choice.isEmpty()) return;
    setDefaultString(settingKeyForPath(newPath.toString()), choice);
}

void UserConfigurableBranchTracking::setUserSelectedBranchBIDForAppAtPath(const QString &branchBID, const QString &path)
{
    ensureObserving();
    if (path.isNull()) return;
    // No branch is the main branch: the choice is forgotten.
    if (branchBID.isEmpty()) removeDefault(settingKeyForPath(path));
    else setDefaultString(settingKeyForPath(path), branchBID);
}

QString UserConfigurableBranchTracking::userSelectedBranchBIDForAppAtPath(const QString &path, const QString &baseBid,
                                                                           bool checkValidity)
{
    ensureObserving();
    if (path.isNull()) return {};
    const QString stored = defaultString(settingKeyForPath(path));
    if (stored.isNull()) return {};
    // A choice no longer offered is withheld but not erased, so it counts again once the
    // configuration lists it.
    if (checkValidity && !isValidBranchBIDForApp(stored, baseBid)) return {};
    return stored;
}

std::optional<QVariantList> UserConfigurableBranchTracking::alternativeSupportedBranchesForApp(const QString &baseBid)
{
    ensureObserving();
    const std::shared_ptr<ConfigFile> config = currentConfigFile();
    if (!config || baseBid.isNull()) return std::nullopt;
    const QVariant ab = config->entryForBundleIdentifier(baseBid).alternativeSupportedBranches();
    if (!ab.isValid()) return std::nullopt;
    QVariantList items;
    // Entries that are not text are skipped, so the result can be an empty list, which is distinct
    // from nullopt.
    for (const QVariant &v : ab.toList())
        if (v.typeId() == QMetaType::QString) items << branchItem(v.toString());
    return items;
}

bool UserConfigurableBranchTracking::isValidBranchBIDForApp(const QString &branchBID, const QString &baseBid)
{
    // A null QString equals an empty one, so without this check it would match an item such as
    // "Beta;".
    if (branchBID.isNull()) return false;
    const std::optional<QVariantList> items = alternativeSupportedBranchesForApp(baseBid);
    if (!items) return false;
    for (const QVariant &item : *items)
        if (item.toMap().value(QStringLiteral("bi")).toString() == branchBID) return true;
    return false;
}

QString UserConfigurableBranchTracking::nameForBranchBIDForApp(const QString &branchBID, const QString &baseBid)
{
    const std::optional<QVariantList> items = alternativeSupportedBranchesForApp(baseBid);
    if (!items || branchBID.isNull()) return {};
    // If an identifier is listed twice, the first name wins.
    for (const QVariant &item : *items) {
        const QVariantMap map = item.toMap();
        if (map.value(QStringLiteral("bi")).toString() == branchBID) return map.value(QStringLiteral("bb")).toString();
    }
    return {};
}

QString UserConfigurableBranchTracking::nameForMainBranch(const QString &baseBid)
{
    ensureObserving();
    const std::shared_ptr<ConfigFile> config = currentConfigFile();
    if (!config || baseBid.isNull()) return {};
    const QVariant mn = config->entryForBundleIdentifier(baseBid).mainBranchName();
    return mn.typeId() == QMetaType::QString ? mn.toString() : QString();
}
