// The tooltip of the update button in both application tables: where the update
// comes from and, when known, how large it is.
#pragma once

#include <QString>

class AppInfo;

class UpdateButtonToolTipHelper {
public:
    // "Download Host: <host of the record's download address>", followed by
    // " (<size as a file byte count>)" when the download size is known.
    static QString toolTipForAppInfo(const AppInfo &appInfo);
};
