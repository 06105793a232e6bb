// The release tests run before an installed build is reported to the product
// database: for applications that the configuration file marks ("pl"), a build
// is reported only when the vendor's own source (a web page, an update service,
// a version catalogue, the App Store) or the vendor's version scheme confirms it
// as a public release, so that beta, insider and staged builds on one Mac do not
// make the database offer them to everybody.
//
// Synchronous and stateless; it may download a page, so call it from a
// background thread. The vendors' hosts are settings (Sources/ServiceSettings.h).
#pragma once

#include "DataModel/InfoDictionary.h"

#include <QString>
#include <QStringList>

#include <optional>

class ConfigFileEntry;

class PlatinumSupportHelper {
public:
    enum class Verdict {
        Report,     // the build may be reported
        Withhold,   // not a public release: never report this build
        RetryLater, // the vendor's source could not be reached: decide at a later scan
    };

    // YES when the build must not be reported now. *retryLater (when given) tells
    // whether that is only because the vendor's source could not be reached.
    static bool shouldSkipSending(const InfoDictionary &infoPlist, const QString &appPath, bool *retryLater = nullptr);

    // The decision for the Info.plist's build, with the engine's configuration file.
    static Verdict releaseTest(const InfoDictionary &infoPlist, const QString &appPath);
    // The generic test of an entry with a page address ("pu") and a pattern ("pp").
    static Verdict genericTest(const ConfigFileEntry &entry, const QString &shortVersion, const QString &bundleVersion);
    // The texts the generic test looks for on the page: the pattern with "#{bv}"
    // and "#{svs}" filled in; with "pprz", once for every trailing ".0" removed.
    static QStringList genericSearchTexts(const QString &pattern, const QString &shortVersion,
                                          const QString &bundleVersion, bool removeZeroes);
    // The decision of the vendor test that matches the bundle identifier; nothing
    // when none matches.
    static std::optional<Verdict> vendorTest(const QString &bundleIdentifier, const QString &shortVersion,
                                             const QString &bundleVersion, const QString &appPath);
};
