// Builders of bundles on disk for tests, the stand-in server and the demo:
// applications and other software with chosen Info.plist contents (XML, binary or
// old text form), InfoPlist.strings localisations and synthetic Mach-O executables.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace BundleFixtures {

// --- Synthetic Mach-O files ---

constexpr int32_t kCPUx86_64 = 0x01000007;
constexpr int32_t kCPUarm64 = 0x0100000C;
constexpr int32_t kCPUi386 = 7;
constexpr int32_t kCPUppc = 18;
constexpr int32_t kCPUppc64 = 0x01000012;

constexpr uint32_t packVersion(uint32_t major, uint32_t minor, uint32_t patch = 0)
{
    return (major << 16) | (minor << 8) | patch;
}

struct MachOSlice {
    int32_t cpuType = kCPUx86_64;
    bool is64 = true;
    bool bigEndian = false;                          // written in the other byte order (CIGAM)
    std::optional<uint32_t> versionMin;              // LC_VERSION_MIN_MACOSX, packed
    std::optional<uint32_t> buildVersion;            // LC_BUILD_VERSION minimum, packed
    uint32_t buildPlatform = 1;                      // 1 macOS, 6 Mac Catalyst, ...
    bool buildVersionFirst = false;                  // order of the two commands
    int fillerCommands = 1;                          // LC_UUID-like commands before them
};

QByteArray makeThinMachO(const MachOSlice &slice);
QByteArray makeFatMachO(const QList<MachOSlice> &slices);

// Ready-made executables.
QByteArray thinX86_64(std::optional<uint32_t> versionMin = packVersion(10, 13));
QByteArray thinArm64(std::optional<uint32_t> buildVersion = packVersion(11, 0));
QByteArray fatUniversal(std::optional<uint32_t> intelMin = packVersion(10, 13),
                        std::optional<uint32_t> armMin = packVersion(11, 0));

// --- Bundles ---

enum class PlistForm { XML, Binary, OldStyle };
enum class StringsEncoding { UTF8, UTF16LE, UTF16BE };

struct BundleSpec {
    QString path;                                    // the bundle folder, e.g. ".../Foo.app"
    QVariantMap info;                                // Contents/Info.plist
    PlistForm form = PlistForm::XML;
    std::optional<QByteArray> rawInfoPlist;          // exact bytes of Contents/Info.plist instead
    bool writeInfoPlist = true;
    QMap<QString, QVariantMap> localisations;        // "en" -> Resources/en.lproj/InfoPlist.strings; "" -> Resources/InfoPlist.strings
    StringsEncoding stringsEncoding = StringsEncoding::UTF8;
    std::optional<QVariantMap> rootInfoPlist;        // <bundle>/Info.plist
    std::optional<QByteArray> executable;            // Contents/MacOS/<CFBundleExecutable> (or "<name>" when none)
    QString executableName;                          // overrides the file name of the executable
};

// Writes the bundle; false when anything could not be written.
bool writeBundle(const BundleSpec &spec);

// An application with identifier, short version and a thin x86_64 executable.
bool makeApp(const QString &path, const QString &bundleIdentifier, const QString &version = QStringLiteral("1.0"),
             std::optional<QByteArray> executable = thinX86_64());

// An application whose executable is a small shell program: at every start it
// appends its process id as one line to `launchLog`, then it runs until it is
// told to quit (SIGTERM), or, with ignoresQuit, until it is killed.
bool makeScriptApp(const QString &path, const QString &bundleIdentifier, const QString &launchLog,
                   const QString &version = QStringLiteral("1.0"), bool ignoresQuit = false);
// The lines (process ids) that script applications wrote to the launch log.
QStringList launchesIn(const QString &launchLog);

// A minimal other-software bundle (plug-in, pane, saver ...) with an identifier.
bool makeOtherSoftware(const QString &path, const QString &bundleIdentifier, const QString &version = QStringLiteral("1.0"));

// An .icns file holding one PNG element per (element type, side), such as
// {"ic07", 128}, each a square of the colour.
QByteArray icnsWithPNGs(const QList<std::pair<const char *, int>> &elements, const QColor &colour = QColor(200, 30, 30));
// An .icns file of the given elements: (four-letter type, the element's bytes).
QByteArray icnsOfElements(const QList<std::pair<QByteArray, QByteArray>> &elements);

// Serialisation helpers.
QByteArray plistBytes(const QVariant &value, PlistForm form);
QByteArray oldStyleText(const QVariant &value);
QByteArray stringsFileBytes(const QVariantMap &values, StringsEncoding encoding);

} // namespace BundleFixtures
