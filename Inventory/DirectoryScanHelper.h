// Where installed software is looked for, and the listing of it.
//
// The scan folders come from the setting "FoldersToScan" (Mac locations such as
// "/Applications/" and "~/Applications/"); they are judged as Mac locations, with
// the home folder standing for "/Users/<name>". Listings touch the disk through the
// Mac-root mapping and answer real paths. All members are static and may be called
// from any thread.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class DirectoryScanHelper {
public:
    struct OtherSoftwareFolder {
        QString folder;          // relative to each Library folder, or absolute ("/...")
        int depth = 0;           // folder levels searched below the folder's own entries
        QStringList extensions;  // lower-case
        bool basic = false;      // also in the basic list
    };

    // "FoldersToScan" ["/Applications/", "~/Applications/"] and "ScannedSoftware" 1.
    static QVariantMap registeredDefaults();

    // The setting's folders, each ending in "/", "~" expanded, nested and illegal
    // ones dropped, shorter ones first.
    static QStringList normalizedScanFolders();
    // The same for a given list.
    static QStringList normalizeScanFolders(const QStringList &folders);

    // 0 allowed, 1 a system, Library or home-root folder, 2 a whole disk.
    static int isIllegalScanFolder(const QString &path);
    // The expanded home folder with "/" appended, as the scan-folder rules compare
    // it; a home that already ends in "/" (a home of "/") is reported as a failed
    // check and gets its "/" all the same.
    static QString homeFolderWithSlash(const QString &expandedHome);
    // Whether an application at this path is never listed (system folders, other
    // bundles' insides, build and package-manager folders, hidden folders).
    static bool isIllegalAppFolder(const QString &path);

    // Applications below the folder (all levels; bundles, packages and links are not entered).
    static QStringList listInstalledAppsInDirectory(const QString &folder);
    // Other software in the Library folders (full or basic list), then the
    // fixed-location applications, then the highest match of each glob pattern.
    static QStringList listInstalledOtherSoftware(bool full);
    // The existing other-software folders of the list, each ending in "/".
    static QStringList normalizedOtherScanFolders(bool full);

    static const QList<OtherSoftwareFolder> &otherSoftwareFolders();

    // The applications outside the scan folders scanned as "Hidden App" (mapped paths).
    static QStringList fixedLocationPaths();
    // The "**" patterns of dynamic fixed locations, split into prefix and suffix
    // (mapped); the list is empty in this version.
    static QList<QPair<QString, QString>> fixedDynamicPathPatterns();

    // Paths below `prefix` (all levels, links not followed) whose path relative to
    // the prefix ends with `suffix`.
    static QStringList pathsMatchingPattern(const QString &prefix, const QString &suffix);
    // The application of the highest version among the pattern's matches (by the
    // names of their parent folders); null when none.
    static QString highestApplicationMatchingPattern(const QString &prefix, const QString &suffix);

    // The "FoldersToScan" folders as "<path> <alias><link><link in path>" texts, for diagnostics.
    static QStringList scanFoldersDiagnosticDescription();
};
