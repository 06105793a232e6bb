// The saved application list as velkora_client reads it: the records of
// "savedAppInfo3.plist" (written by the desktop program after every scan and
// update), handed out in one of three orders. The file is only read.
#pragma once

#include "DataModel/AppInfo.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class VKCLIAppInfoReader {
public:
    using AppInfoPtr = std::shared_ptr<AppInfo>;

    enum Error : int {
        kNoError = 0,
        kErrorCorrupt = 1,     // the file exists but is no property-list array
        kErrorMissing = 2,     // no file at the path
        kErrorDuplicates = 3,  // two records with the same path
    };
    enum Order : int {
        kOrderFile = 0,
        kOrderDisplayNameDescending = 1,
        kOrderNewestReleaseFirst = 2,
    };

    // A reader over the file's records, or nothing with *error set; prints its
    // own "[FATAL] ..." line on failure. Records with an empty bundle identifier
    // (and elements that are no dictionary) are left out silently.
    static std::unique_ptr<VKCLIAppInfoReader> ReaderForInfoFileAtPath(const QString &path, int *error);

    explicit VKCLIAppInfoReader(QList<AppInfoPtr> appInfos) : allAppInfos(std::move(appInfos)) {}

    // Calls the block once per record in the order; any other order: no call.
    // Records without a date (or name) come last, in file order among themselves.
    void iterateAppInfoInOrder(int order, const std::function<void(const AppInfoPtr &)> &block) const;

    // In file order.
    QList<AppInfoPtr> allAppInfos;
};
