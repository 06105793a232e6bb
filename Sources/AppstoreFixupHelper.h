// The App Store's version of some applications is not what their vendor calls
// the version: when the configuration entry asks for it ("af"), the App Store
// lookup's result takes the version and minimum macOS of the newest acceptable
// entry of the product database instead.
#pragma once

#include <QString>
#include <QVariantList>

#include <optional>

class AppstoreFixupHelper {
public:
    // Nothing or no results stay as they are. Otherwise the first result alone,
    // with "version" (and, when the database names one, "minimumOsVersion")
    // replaced; nothing when the database gives no version, which makes the
    // lookup count as failed. Blocks on the network.
    static std::optional<QVariantList> fixupAppstore(const std::optional<QVariantList> &results,
                                                     const QString &bundleIdentifier);

    // The newest version the database knows of the identifier and its
    // configuration entry does not rule out (the short version, else the bundle
    // version; "" when none); *minimumOS gets that entry's minimum macOS when it
    // names one.
    static QString _getNewestVersionOfApp(const QString &bundleIdentifier, QString *minimumOS);
};
