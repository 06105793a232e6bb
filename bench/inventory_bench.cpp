// Listing and reading 2,000 fixture bundles.
//
//   BM_ListAndNormalise: the listing of the applications folder, then for every
//     bundle its normalised Info.plist, its executable path, and the minimum
//     macOS and the architectures of its executable.
//   BM_Floor: the same essential work done directly: a walk of the folders with
//     readdir, each Info.plist read and parsed by libplist with every value
//     visited, the localisation read and split into its pairs where a bundle has
//     one, and one open of the executable reading its fat table and each slice's
//     load commands.
//
// The Info.plists hold 20 to 60 keys, as real ones do; half of the executables
// are fat files whose second slice lies megabytes into the (sparse) file.
#include "Inventory/BundleArchitectureHelper.h"
#include "Inventory/DirectoryScanHelper.h"
#include "Inventory/InfoPlistHelper.h"
#include "Inventory/MachOReader.h"
#include "bench/BenchMain.h"
#include "bench/Interleaving.h"
#include "bench/PlistWalk.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Paths.h"
#include "tests/support/BundleFixtures.h"

#include <benchmark/benchmark.h>

#include <plist/plist.h>

#include <QCoreApplication>
#include <QDir>
#include <QtEndian>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace BundleFixtures;

namespace {

// Each benchmark compares the number of bundles it finds with this one and also reports it as the
// items of one iteration.
constexpr int kBundleCount = 2000;
// 6 << 20 is 6,291,456 bytes. The value is cast to 32 bits for the fat table, so it has to stay
// below 4 GiB, and it has to be a multiple of 4096 (1 << 12) to match the alignment of 12 written
// into the table.
constexpr qint64 kFarSliceOffset = 6 << 20;   // the second slice of a fat file, 6 MiB in

// Keys of real Info.plists, with a value each; a bundle takes the first 20 to 60.
QVariantMap realisticInfo(int i, const QString &name)
{
    // The full map has 69 keys: 34 here, 15 usage descriptions and 20 settings. That is more than
    // the largest bundle keeps, so each bundle loses between 9 and 49 of them below.
    QVariantMap m{
        {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.bench.app%1").arg(i)},
        {QStringLiteral("CFBundleName"), name},
        {QStringLiteral("CFBundleExecutable"), name},
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("%1.%2").arg(i % 7).arg(i % 13)},
        {QStringLiteral("CFBundleVersion"), qint64(1000 + i)},
        {QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("11.0")},
        {QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("Copyright 2024 Example Software Ltd. All rights reserved.")},
        {QStringLiteral("CFBundleDevelopmentRegion"), QStringLiteral("en")},
        {QStringLiteral("CFBundleInfoDictionaryVersion"), QStringLiteral("6.0")},
        {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")},
        {QStringLiteral("CFBundleSignature"), QStringLiteral("????")},
        {QStringLiteral("CFBundleIconFile"), QStringLiteral("AppIcon")},
        {QStringLiteral("CFBundleIconName"), QStringLiteral("AppIcon")},
        {QStringLiteral("CFBundleSupportedPlatforms"), QVariantList{QStringLiteral("MacOSX")}},
        {QStringLiteral("LSApplicationCategoryType"), QStringLiteral("public.app-category.productivity")},
        {QStringLiteral("NSHighResolutionCapable"), true},
        {QStringLiteral("NSPrincipalClass"), QStringLiteral("NSApplication")},
        {QStringLiteral("NSMainNibFile"), QStringLiteral("MainMenu")},
        {QStringLiteral("NSSupportsAutomaticGraphicsSwitching"), true},
        {QStringLiteral("CFBundleDocumentTypes"),
         QVariantList{QVariantMap{{QStringLiteral("CFBundleTypeName"), QStringLiteral("Document")},
                                  {QStringLiteral("CFBundleTypeRole"), QStringLiteral("Editor")},
                                  {QStringLiteral("LSItemContentTypes"), QVariantList{QStringLiteral("public.plain-text"),
                                                                                      QStringLiteral("public.rtf")}}}}},
        {QStringLiteral("BuildMachineOSBuild"), QStringLiteral("23A344")},
        {QStringLiteral("DTCompiler"), QStringLiteral("com.apple.compilers.llvm.clang.1_0")},
        {QStringLiteral("DTPlatformBuild"), QStringLiteral("")},
        {QStringLiteral("DTPlatformName"), QStringLiteral("macosx")},
        {QStringLiteral("DTPlatformVersion"), QStringLiteral("14.2")},
        {QStringLiteral("DTSDKBuild"), QStringLiteral("23C53")},
        {QStringLiteral("DTSDKName"), QStringLiteral("macosx14.2")},
        {QStringLiteral("DTXcode"), QStringLiteral("1520")},
        {QStringLiteral("DTXcodeBuild"), QStringLiteral("15C500b")},
        {QStringLiteral("SUFeedURL"), QStringLiteral("https://updates.example.com/app%1/appcast.xml").arg(i)},
        {QStringLiteral("SUPublicEDKey"), QStringLiteral("n0Qx9sWXYmLaZbq3Gf1o9bIcR4yjvTAMlsC3vqaRFmU=")},
        {QStringLiteral("SUEnableAutomaticChecks"), true},
        {QStringLiteral("NSAppTransportSecurity"), QVariantMap{{QStringLiteral("NSAllowsArbitraryLoads"), false}}},
        {QStringLiteral("CFBundleURLTypes"),
         QVariantList{QVariantMap{{QStringLiteral("CFBundleURLName"), QStringLiteral("Example URL")},
                                  {QStringLiteral("CFBundleURLSchemes"), QVariantList{QStringLiteral("example%1").arg(i)}}}}},
    };
    static const char *const usage[] = {"Camera", "Microphone", "Contacts", "Calendars", "Reminders", "Photos",
                                        "AppleEvents", "Location", "Bluetooth", "DesktopFolder", "DocumentsFolder",
                                        "DownloadsFolder", "RemovableVolumes", "NetworkVolumes", "SpeechRecognition"};
    for (const char *what : usage)
        m.insert(QStringLiteral("NS%1UsageDescription").arg(QLatin1String(what)),
                 QStringLiteral("%1 needs access to %2 to do its work.").arg(name, QLatin1String(what)));
    // A QVariantMap is sorted by key, so these names starting with X come last and are the first
    // to be dropped below.
    for (int k = 0; k < 20; ++k) m.insert(QStringLiteral("XExampleSetting%1").arg(k), QStringLiteral("value %1").arg(k * i));
    // 20 to 60 keys: keep the ones the inventory reads, drop from the rest.
    const int keep = 20 + i % 41;
    const QStringList keys = m.keys();
    static const QStringList essential{QStringLiteral("CFBundleIdentifier"), QStringLiteral("CFBundleName"),
                                       QStringLiteral("CFBundleExecutable"), QStringLiteral("CFBundleShortVersionString"),
                                       QStringLiteral("CFBundleVersion"), QStringLiteral("LSMinimumSystemVersion")};
    // Dropping runs from the end of the alphabet and passes over the six essential keys. Since 20
    // is more than six, the target is reached: bundle 0 ends with 20 keys, bundle 40 with 60, and
    // bundle 41 starts again at 20.
    for (qsizetype k = keys.size() - 1; k >= 0 && m.size() > keep; --k)
        if (!essential.contains(keys.at(k))) m.remove(keys.at(k));
    return m;
}

// A fat file whose second slice lies far into the file (left sparse).
bool writeFarFatExecutable(const QString &path)
{
    MachOSlice intel;
    intel.cpuType = kCPUx86_64;
    intel.versionMin = packVersion(10, 15);
    intel.fillerCommands = 12;
    MachOSlice arm;
    arm.cpuType = kCPUarm64;
    arm.buildVersion = packVersion(11, 0);
    arm.fillerCommands = 12;
    const QByteArray first = makeThinMachO(intel);
    const QByteArray second = makeThinMachO(arm);
    // A fat header is 8 bytes, the magic number and the count of slices, followed by 20 bytes for
    // each slice. With two slices that makes 48 bytes, and the first slice starts well behind them
    // at 4096.
    QByteArray header(8 + 40, '\0');
    auto put = [&](int at, uint32_t v) { qToBigEndian(v, header.data() + at); };
    put(0, 0xCAFEBABE);
    put(4, 2);
    const uint32_t offsets[2] = {4096, uint32_t(kFarSliceOffset)};
    const QByteArray *bodies[2] = {&first, &second};
    const int32_t types[2] = {kCPUx86_64, kCPUarm64};
    for (int s = 0; s < 2; ++s) {
        // Entry s starts at 8 + 20 * s, so at 8 and at 28. Its five big-endian fields are
        // processor type, subtype, offset, size and alignment; the offset that readExecutable
        // needs therefore lies at 16 and at 36.
        put(8 + 20 * s, uint32_t(types[s]));
        put(8 + 20 * s + 4, 3);
        put(8 + 20 * s + 8, offsets[s]);
        put(8 + 20 * s + 12, uint32_t(bodies[s]->size()));
        put(8 + 20 * s + 16, 12);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    bool ok = file.write(header) == header.size();
    // Seeking past the end before writing leaves the hole between the slices, so the file is
    // megabytes long while little is stored. A failed or short write in either slice makes the
    // result false.
    for (int s = 0; s < 2; ++s) ok &= file.seek(offsets[s]) && file.write(*bodies[s]) == bodies[s]->size();
    return ok;
}

void buildFixtures()
{
    const QString apps = Platform::macPath(QStringLiteral("/Applications"));
    // Bundles with a number divisible by 4 go into one of ten folders, Group0, Group4 and so on to
    // Group36, with 50 bundles in each. The other 1,500 lie directly in the applications folder,
    // so both listings have to descend to reach the full count.
    for (int i = 0; i < kBundleCount; ++i) {
        // A few levels of grouping folders, as real Applications folders have.
        const QString folder = i % 4 == 0 ? apps + QStringLiteral("/Group%1").arg(i % 40) : apps;
        BundleSpec spec;
        // Bundle 7 lies in App0007.app but its executable is App7. The names differ below 1000, so
        // the executable has to be looked up in the Info.plist and cannot be taken from the
        // folder's name.
        spec.path = folder + QStringLiteral("/App%1.app").arg(i, 4, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("App%1").arg(i);
        spec.info = realisticInfo(i, name);
        // Even bundles have a binary plist and, further down, a fat executable; odd ones have XML
        // and a thin executable. Localisations follow the multiples of 3, so 667 bundles have one,
        // spread over both kinds.
        spec.form = i % 2 == 0 ? PlistForm::Binary : PlistForm::XML;
        if (i % 3 == 0)
            spec.localisations[QStringLiteral("en")] = {{QStringLiteral("CFBundleDisplayName"), name},
                                                        {QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("Copyright Example")},
                                                        {QStringLiteral("NSCameraUsageDescription"), QStringLiteral("Camera access.")}};
        spec.executable = thinArm64(packVersion(11, 0));
        if (!writeBundle(spec)) std::abort();
        // The fat file replaces the thin one from writeBundle, so this comes second; it also needs
        // the MacOS folder to exist, as opening a QFile creates no folders. Failing fixtures
        // abort, because a partial set would give wrong figures.
        if (i % 2 == 0 && !writeFarFatExecutable(spec.path + QStringLiteral("/Contents/MacOS/") + name)) std::abort();
    }
}

void BM_ListAndNormalise(benchmark::State &state)
{
    auto once = [&] {
        qint64 checksum = 0;
        const QStringList found = DirectoryScanHelper::listInstalledAppsInDirectory(QStringLiteral("/Applications/"));
        for (const QString &path : found) {
            const InfoDictionary info = InfoPlistHelper::dictionaryWithInfoPlistOfApp(path);
            const QString executable = InfoPlistHelper::getRealExecutablePath(path, info);
            const MachOFacts facts = machOFacts(executable);
            const uint32_t mask = BundleArchitectureHelper::decodeExecutableArchitectures(facts.cpuTypes);
            checksum += info.size() + qint64(facts.minimumOS.major) + mask;
        }
        // A listing that misses bundles would look faster than it is, so a wrong count marks the
        // run as failed.
        if (found.size() != kBundleCount) state.SkipWithError("listing incomplete");
        return checksum;
    };
    once();   // warm caches outside the timing
    for (auto _ : state) benchmark::DoNotOptimize(once());
    state.SetItemsProcessed(state.iterations() * kBundleCount);
}

// --- The floor ---

void walkFolder(const std::string &folder, std::vector<std::string> &bundles)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent *entry = ::readdir(dir)) {
        // Skipping names that start with a dot also skips . and .., without which the recursion
        // would not end. Links to folders are passed over too, because their type is not DT_DIR.
        if (entry->d_name[0] == '.' || entry->d_type != DT_DIR) continue;
        std::string path = folder + '/' + entry->d_name;
        const size_t length = std::strlen(entry->d_name);
        // App0007.app goes on the list and is not searched further, while Group4 is walked. The
        // length test comes first: for a name of fewer than four characters, length - 4 would wrap
        // around to a huge offset.
        if (length > 4 && std::strcmp(entry->d_name + length - 4, ".app") == 0) bundles.push_back(std::move(path));
        else walkFolder(path, bundles);
    }
    ::closedir(dir);
}

bool readFile(const std::string &path, std::string *out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        // Resizing keeps the string's capacity, so a caller that passes the same string again
        // seldom allocates. The single read has to deliver the whole size found by fstat; a
        // shorter one counts as failure, while an empty file succeeds.
        out->resize(size_t(st.st_size));
        ok = ::read(fd, out->data(), out->size()) == st.st_size;
    }
    ::close(fd);
    return ok;
}

// The "key" = "value"; pairs of a UTF-8 strings file.
size_t parseStrings(const std::string &text, std::map<std::string, std::string> &pairs)
{
    size_t at = 0;
    std::string quoted[2];
    int which = 0;
    while ((at = text.find('"', at)) != std::string::npos) {
        const size_t end = text.find('"', at + 1);
        if (end == std::string::npos) break;
        // Quoted strings alternate between key and value, and whatever lies between them is
        // ignored. In "A" = "B"; the first pass stores A with which at 0, the second stores B and
        // enters the pair A, B. A repeated key keeps its last value.
        quoted[which] = text.substr(at + 1, end - at - 1);
        if (which == 1) pairs[quoted[0]] = quoted[1];
        which ^= 1;
        at = end + 1;
    }
    return pairs.size();
}

// One open of the executable: the fat table, then each slice's load commands.
qint64 readExecutable(const std::string &path, char *buffer, size_t size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    qint64 sum = 0;
    const ssize_t n = ::pread(fd, buffer, size, 0);
    if (n >= 8 && qFromBigEndian<uint32_t>(buffer) == 0xCAFEBABE) {
        const uint32_t count = qFromBigEndian<uint32_t>(buffer + 4);
        uint32_t offsets[8];
        // The offsets are copied out before the slices are read, because those reads go into the
        // same buffer and overwrite the table. At most eight are taken.
        for (uint32_t s = 0; s < count && s < 8 && 8 + 20 * (s + 1) <= uint32_t(n); ++s)
            offsets[s] = qFromBigEndian<uint32_t>(buffer + 8 + 20 * s + 8);
        for (uint32_t s = 0; s < count && s < 8; ++s) {
            const ssize_t m = ::pread(fd, buffer, size, off_t(offsets[s]));
            if (m >= 32) sum += qFromLittleEndian<uint32_t>(buffer + 16);   // the count of load commands
        }
    } else if (n >= 32) {
        sum += qFromLittleEndian<uint32_t>(buffer + 16);
    }
    ::close(fd);
    // If the first read fails, n is -1 and the sum still 0, so the caller gets -1 just as for a
    // file that cannot be opened.
    return sum + n;
}

void BM_Floor(benchmark::State &state)
{
    const std::string root = QFile::encodeName(Platform::macPath(QStringLiteral("/Applications"))).toStdString();
    std::string bytes, strings;
    char buffer[8192];
    auto once = [&] {
        qint64 checksum = 0;
        std::vector<std::string> bundles;
        walkFolder(root, bundles);
        if (bundles.size() != size_t(kBundleCount)) state.SkipWithError("listing incomplete");
        for (const std::string &bundle : bundles) {
            if (!readFile(bundle + "/Contents/Info.plist", &bytes)) state.SkipWithError("plist unreadable");
            plist_t tree = nullptr;
            plist_from_memory(bytes.data(), uint32_t(bytes.size()), &tree);
            if (!tree) {
                state.SkipWithError("plist unparsable");
                break;
            }
            checksum += visitPlist(tree);
            char *executable = nullptr;
            // libplist returns a copy of the string that the caller frees, so it outlives the tree
            // freed on the next line. Without the key the pointer stays null and the bundle ends
            // as a missing executable.
            if (plist_t node = plist_dict_get_item(tree, "CFBundleExecutable")) plist_get_string_val(node, &executable);
            plist_free(tree);
            // Two bundles in three have no localisation, so a failed read is normal here and not
            // an error.
            if (readFile(bundle + "/Contents/Resources/en.lproj/InfoPlist.strings", &strings)) {
                std::map<std::string, std::string> pairs;
                checksum += qint64(parseStrings(strings, pairs));
            }
            const qint64 facts = executable ? readExecutable(bundle + "/Contents/MacOS/" + executable, buffer, sizeof buffer) : -1;
            std::free(executable);
            if (facts < 0) {
                state.SkipWithError("executable missing");
                break;
            }
            checksum += facts;
        }
        return checksum;
    };
    once();
    for (auto _ : state) benchmark::DoNotOptimize(once());
    state.SetItemsProcessed(state.iterations() * kBundleCount);
}

} // namespace

BENCHMARK(BM_ListAndNormalise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    InterleavedArguments args(argc, argv);
    return runBenchmarks(args.argc, args.argv, [](const QString &) { buildFixtures(); });
}
