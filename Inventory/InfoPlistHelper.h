// The normalised Info.plist of a bundle, the type prefixes of software that is not
// an ordinary application, and the facts of a bundle's executable.
//
// An InfoDictionary (DataModel/InfoDictionary.h) is the bundle's Contents/Info.plist
// merged over its InfoPlist.strings localisations and root property list, with the
// version, name and identifier keys turned into text, the type prefix in front of
// the identifier and the configuration file's fix-ups applied. All members are static, stateless
// and safe to call from any thread; the lookup tables are built once on first use.
//
// Paths are the real paths on disk. Mac locations ("/Library/...",
// "/Applications/...") in the tables below are mapped under VELKORA_ROOT and "~"
// under $HOME when the tables are built.
#pragma once

#include "DataModel/InfoDictionary.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// What dictionaryWithInfoPlistOfApp does beyond reading and merging.
struct InfoPlistOptions {
    bool fixupBundleIdentifier = true;   // the configuration entry's identifier fix-up
    bool fixupVersionNumbers = true;     // the configuration entry's version fix-up
    bool blockUnwantedApps = true;       // refuse web-app shims and installer launchers
    bool applyTypePrefix = true;         // "|xx|" in front of the identifier of other software
};

class InfoPlistHelper {
public:
    // The bundle's InfoDictionary; an empty dictionary stands for "nothing": the
    // bundle was refused or has no readable metadata.
    //   dictionaryWithInfoPlistOfApp(path, {.applyTypePrefix = false})
    static InfoDictionary dictionaryWithInfoPlistOfApp(const QString &bundlePath, const InfoPlistOptions &options = {});

    // The identifier as written in the raw XML text of Contents/Info.plist, with the
    // bundle's type prefix in front; nothing for a binary or unreadable file.
    static std::optional<QString> provisionalBundleIdentifierOfApp(const QString &bundlePath);

    // "|xx|" for software in a type folder or on the fixed-location list, the empty
    // text for an ordinary location, nothing for a path inside a Library folder
    // that matches no type folder when returnNilIfInsideLibraryButInvalid is set.
    static std::optional<QString> _typePrefixForPath(const QString &path, bool returnNilIfInsideLibraryButInvalid);

    // Whether the metadata describe an iOS application.
    static bool _checkIsIOS(const InfoDictionary &info);

    // --- Executable facts ---

    // The bundle's main executable (absolute path), or a null text.
    static QString getRealExecutablePath(const QString &bundlePath, const InfoDictionary &info);
    // The later of the Info.plist's and the executable's dates; the distant past
    // stands for a date that cannot be read.
    static QDateTime getExecutableCreationDate(const QString &bundlePath, const InfoDictionary &info);
    // The minimum macOS: the load commands' one when it is higher than the
    // Info.plist's "LSMinimumSystemVersion", else that value; null when neither exists.
    static QString getRealMinimumOSForApp(const QString &bundlePath, const InfoDictionary &info);
    // The names of the executable's architectures, sorted and joined by ".";
    // "(null)" when there are none.
    static QString _sortedArchitectureNames(const QString &bundlePath);
};

// One bundle's Info.plist files, read from disk once for everything asked of them
// (a scan asks for the identifier as written, then for the dictionary, at times
// with other options): the same answers as InfoPlistHelper's functions of the
// same names, which read afresh each time. For one thread.
class BundleInfoPlist {
public:
    explicit BundleInfoPlist(const QString &bundlePath);

    // As InfoPlistHelper::provisionalBundleIdentifierOfApp.
    std::optional<QString> provisionalBundleIdentifier();
    // As InfoPlistHelper::dictionaryWithInfoPlistOfApp.
    InfoDictionary dictionary(const InfoPlistOptions &options = {});

private:
    const std::optional<QByteArray> &contentsInfoPlist();

    QString m_bundlePath;
    bool m_bytesRead = false;
    std::optional<QByteArray> m_bytes;        // Contents/Info.plist; nothing when unreadable
    std::optional<InfoDictionary> m_merged;   // over its localisations, before the options apply
};

// Helpers on Info.plist values, exposed for the inventory's other parts.
namespace InfoValues {
// A text stays, a number becomes its decimal text, a list its elements joined with
// blanks, anything else its description; nothing stays nothing (invalid).
QVariant stringValue(const QVariant &value);
// The value read as an integer (a text by its leading digits); 0 for anything else.
qint64 integerValue(const QVariant &value);
} // namespace InfoValues
