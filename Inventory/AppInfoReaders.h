// The inventory's readers of bundle facts for the application records' cached
// attributes (AppInfoServices in DataModel/AppInfo.h).
#pragma once

#include "DataModel/InfoDictionary.h"

#include <QString>
#include <QVariant>

namespace AppInfoReaders {

// The architecture bits of an application bundle's executable; none for a path
// that is no application bundle.
QVariant executableArchitectures(const QString &bundlePath, const InfoDictionary &info);
// The minimum macOS of the bundle (InfoPlistHelper::getRealMinimumOSForApp); none
// when there is none.
QVariant minimumOS(const QString &bundlePath, const InfoDictionary &info);

// Installs the code-signature and executable readers.
void install();

} // namespace AppInfoReaders
