// Bundle-identifier fix-ups: products that share one bundle identifier (editions,
// release channels, builds, generations) are told apart by a discriminator read
// from the bundle, its Info.plist, its files or system files of the product. The
// fixed identifier is the identifier (with its type prefix), "|" and the
// discriminator; the configuration entry's "fu" selects the rule.
#pragma once

#include <QString>
#include <QVariantMap>

class BundleIdentifierFixups {
public:
    // The fixed identifier; the unchanged identifier for an unknown type and for a
    // type-1 identifier without a rule. Results ending in "|" or holding "&" or ";"
    // are reported as failed checks and returned as they are.
    static QString _fixedBundleIdentifier(const QVariantMap &dictionary, const QString &path, int fixupType);

    // The generic discriminator of types 2 to 28; null for other types.
    static QString genericDiscriminator(const QVariantMap &dictionary, const QString &path, int fixupType);
};
