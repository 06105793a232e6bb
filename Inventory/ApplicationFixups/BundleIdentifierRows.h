// The per-application rows of the bundle-identifier fix-up (type 1): products
// that share one identifier are told apart by a discriminator each row reads
// from the bundle, its Info.plist or files of the product.
#pragma once

#include <QString>
#include <QVariantMap>

namespace ApplicationFixups {

struct BundleIdentifierRowResult {
    bool hasRow = false;           // false: no row for the identifier
    bool wholeIdentifier = false;  // the discriminator is the whole new identifier
    QString discriminator;         // null: the identifier stays as it is
};

BundleIdentifierRowResult perApplicationDiscriminator(const QVariantMap &info, const QString &bundlePath);

} // namespace ApplicationFixups
