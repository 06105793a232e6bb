// The user's choice of an alternative release branch per installed application,
// stored in the setting "USB_<bundle path>". The configuration file is the one
// AppInfoServices provides.
#pragma once

#include "DataModel/ConfigFile.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class UserConfigurableBranchTracking {
public:
    // Stores the identifier for the path; no identifier (null or empty) removes the
    // setting, so the application follows its main branch again.
    static void setUserSelectedBranchBIDForAppAtPath(const QString &branchBID, const QString &path);
    // The stored choice; with checkValidity, null unless the own identifier's entry still offers it.
    static QString userSelectedBranchBIDForAppAtPath(const QString &path, const QString &baseBid, bool checkValidity);
    static bool isValidBranchBIDForApp(const QString &branchBID, const QString &baseBid);
    static QString nameForBranchBIDForApp(const QString &branchBID, const QString &baseBid);
    static QString nameForMainBranch(const QString &baseBid);
    // Branch items {"bb": name, "bi": identifier}; nullopt when the entry has no "ab".
    static std::optional<QVariantList> alternativeSupportedBranchesForApp(const QString &baseBid);

    // Starts observing "InstalledAppLocationOnDiskChanged" (once per run; every
    // operation above calls it).
    static void ensureObserving();
    // The handler: copies the choice of "oldPath" to "newPath".
    static void installedAppLocationChanged(const QVariantMap &userInfo);

    static QString settingKeyForPath(const QString &path);
};
