// The per-application rows of the version fix-up (type 1): replacement versions
// each row reads from another key, a file, a preference domain or a second bundle
// of the product. Nothing here writes anything.
#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace ApplicationFixups {

// Where a row puts the versions it finds; a member it does not set stays as it is.
struct FixedVersions {
    std::optional<QString> *bundleVersion;
    std::optional<QString> *shortVersionString;
    std::optional<QString> *getInfoString;
    void both(const QString &version) const
    {
        *bundleVersion = version;
        *shortVersionString = version;
    }
};

// Applies the row of the bundle's identifier; false when there is none.
bool applyVersionRow(const QVariantMap &info, const QString &bundlePath, const FixedVersions &out);

} // namespace ApplicationFixups
