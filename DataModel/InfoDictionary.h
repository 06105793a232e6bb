// The normalised Info.plist of a bundle and the facts every layer reads from it:
// the marker keys the inventory adds, the kinds of software with their type
// prefixes and names, and the processor bits of an executable.
#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>

// The bundle's Contents/Info.plist merged over its localisations and root property
// list, with the inventory's fix-ups and markers (Inventory/InfoPlistHelper.h).
using InfoDictionary = QVariantMap;

extern const QString kXQDidFixupBIDKey;      // "XQDidFixupBID"
extern const QString kXQDidFixupVersionKey;  // "XQDidFixupVersion"
extern const QString kXQAppTypeKey;          // "XQAppType"

// The kinds of scanned software (the value stored under "XQAppType"): 1 an
// ordinary application, 2 to 28 the kinds of the type-prefix table.
enum SoftwareType : int {
    SoftwareTypeApplication = 1,
    SoftwareTypeScreenSaver = 2,
    SoftwareTypeIOSApp = 14,
    SoftwareTypeHiddenApp = 20,
    SoftwareTypeCLAPPlugin = 28,
};
constexpr int kHighestSoftwareType = 28;

// The software type of a prefix ("|ss|" 2 ...); 0 for an unknown prefix.
int softwareTypeForTypePrefix(const QString &prefix);
// The name of a software type before translation ("Screen Saver"); "app" for 1,
// null outside 1 to 28.
QString softwareTypeTableName(int type);
// The display text of a software type: "Application" for 1, else the table's name.
QString softwareTypeName(int type);

// The processors an executable was built for, as bits.
enum BundleArchitectureBits : uint32_t {
    BundleArchitectureX86_64 = 1,
    BundleArchitectureI386 = 2,
    BundleArchitecturePPC64 = 4,
    BundleArchitecturePPC = 8,
    BundleArchitectureARM64 = 16,
};
