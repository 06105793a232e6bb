// Version fix-ups: replacement version numbers for installed applications whose
// Info.plist carries damaged, constant or launcher versions. The configuration
// entry's "fv" selects the rule; the values come from the code-signing date,
// other keys of the same Info.plist, or a file, preference domain or second
// bundle that belongs to the application. Nothing here writes anything.
#pragma once

#include "DataModel/ConfigFileEntry.h"

#include <QString>
#include <QVariantMap>

#include <optional>

enum VersionFixupType : int {
    VersionFixupPerApplication = 1,
    VersionFixupCodesignDate = 2,
    VersionFixupBundleVersionAndCodesignDate = 3,
    VersionFixupShortAndBundleVersion = 4,
    VersionFixupGetInfoString = 5,
    VersionFixupLongVersionString = 6,
    VersionFixupSignatureFileTimestamp = 7,
};

class VersionFixups {
public:
    // Sets each out-value that the rule yields and leaves the others untouched.
    // `dictionary` is the Info.plist being normalised (its identifier already
    // carries the type prefix and the identifier fix-up), `path` the bundle path,
    // `entry` the configuration entry of that identifier (types 2 and 3 read its
    // expected code signature, "cs").
    static void _fixedVersionInformation(const QVariantMap &dictionary, const QString &path,
                                         std::optional<QString> *bundleVersion,
                                         std::optional<QString> *shortVersionString,
                                         std::optional<QString> *getInfoString, int fixupType,
                                         const ConfigFileEntry &entry);

    // Two signer texts match when equal, or when the parts after their first "("
    // (the developer team identifier) are equal; two missing parts do not match.
    static bool signaturesMatch(const QString &expected, const QString &found);
};
