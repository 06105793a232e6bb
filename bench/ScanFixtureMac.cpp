/*
 * Builds a made-up Mac for measuring a scan: application bundles on disk, a server folder with the
 * matching answers, and a home folder with the environment to run the program in. Everything is
 * derived from the application's index, so the bundle, its feed, its store answer and its database
 * entry agree on identifier and versions without sharing any state. startServer comes first,
 * because the address it gets is written into the feeds, the configuration file, the bundles and
 * the settings. writeApplications and desktopEnvironment then take that same address, and
 * writeApplications needs the same count as the server.
 */
#include "bench/ScanFixtureMac.h"

#include "Platform/PropertyList.h"
#include "tests/support/BundleFixtures.h"
#include "tools/ConfigFileWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QtEndian>

#include <fcntl.h>
#include <unistd.h>

namespace ScanFixtureMac {

namespace {

// Bundle i takes artwork i % 16, so bundles 3 and 19 have icon files of equal content at different
// paths.
constexpr int kIconVariants = 16;        // distinct artworks; each bundle has a file of its own
// 3 MiB, or 3,145,728 bytes.
constexpr qint64 kSliceBytes = 3 << 20;  // each slice of the universal executable

// Makes the missing folders and replaces an existing file. A short write counts as a failure; the
// callers gather the results in their ok.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Application 20 has 7.7.2: 1 + 6, then 7, then 2. The first number is at most 7, which
// newerVersion relies on.
QString installedVersion(int i) { return QStringLiteral("%1.%2.%3").arg(1 + i % 7).arg(i % 13).arg(i % 3); }
// The first number runs from 9 to 15, so this is newer than any installedVersion; application 20
// gets 15.0.
QString newerVersion(int i) { return QStringLiteral("%1.0").arg(9 + i % 7); }
// Every source asks this one rule whether to present an update. With kindOf it means that
// applications with a feed in the bundle, at 6 of each twenty, all have an update, and those of
// the store, at 7, have none.
bool offered(int i) { return i % 2 == 0; }

// --- Icons ------------------------------------------------------------------------------------

// One artwork at one size: a rounded tile with a gradient, a ring and a few strokes,
// shaded the way application icons are, so that its PNG is of a realistic size.
QImage artwork(int variant, int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // All drawing below is in coordinates of a 1024 by 1024 canvas and is scaled to the wanted
    // size, so at 16 pixels one pixel covers 64 units.
    p.scale(side / 1024.0, side / 1024.0);
    // Steps of 47 degrees give each of the 16 variants a hue of its own: variant 8 has 376 % 360,
    // which is 16. Saturation stays between 160 and 175, within the range QColor accepts.
    const QColor base = QColor::fromHsv((variant * 47) % 360, 160 + variant % 80, 200);
    QLinearGradient tile(0, 100, 0, 924);
    tile.setColorAt(0, base.lighter(140));
    tile.setColorAt(1, base.darker(160));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(100, 100, 824, 824), 185, 185);
    // The middle of the glow moves with the variant, as the ring's width and radius and the
    // strokes below do, so the variants differ in shape as well as in colour.
    QRadialGradient glow(QPointF(400 + variant * 13, 380), 420);
    glow.setColorAt(0, QColor(255, 255, 255, 150));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(glow);
    p.drawEllipse(QPointF(512, 512), 330, 330);
    QPen ring(base.darker(220), 38 + variant);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    // The radius shrinks from 250 to 190 over the 16 variants and so stays positive; more than 62
    // variants would turn it negative.
    p.drawEllipse(QPointF(512, 512), 250 - variant * 4, 250 - variant * 4);
    QPen stroke(QColor(250, 250, 250, 230), 46);
    stroke.setCapStyle(Qt::RoundCap);
    p.setPen(stroke);
    // Three to six strokes, each shifted against the one before.
    for (int k = 0; k < 3 + variant % 4; ++k)
        p.drawLine(QPointF(330 + k * 70, 700 - k * 20), QPointF(520 + k * 40, 300 + k * 60 + variant * 3));
    // Painting is ended before the image is handed out, so no painter is still active on it when
    // it is returned.
    p.end();
    return image;
}

QByteArray pngBytes(const QImage &image)
{
    // The buffer writes straight into png. The format has to be named, since there is no file name
    // to tell it from.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// An .icns file with the ten PNG elements shipped icons carry.
QByteArray icnsFile(int variant)
{
    // Each type is paired with the side of its picture in pixels. Several types share a size, such
    // as ic14 and ic09 with 512, and then hold the same picture, drawn and encoded once for each.
    static const std::pair<const char *, int> kElements[] = {
        {"icp4", 16}, {"icp5", 32}, {"ic11", 32}, {"icp6", 64}, {"ic12", 64},
        {"ic07", 128}, {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024},
    };
    QList<std::pair<QByteArray, QByteArray>> elements;
    // The length of 4 takes just the letters of the type, as an element's type is four bytes long.
    for (const auto &[type, side] : kElements) elements.append({QByteArray(type, 4), pngBytes(artwork(variant, side))});
    return BundleFixtures::icnsOfElements(elements);
}

const QList<QByteArray> &iconFiles()
{
    // Drawn and encoded on the first call only. Making the pictures anew for each bundle would
    // repeat the same 16 files many times over.
    static const QList<QByteArray> files = [] {
        QList<QByteArray> out;
        for (int v = 0; v < kIconVariants; ++v) out << icnsFile(v);
        return out;
    }();
    return files;
}

// --- Executables --------------------------------------------------------------------------------

// A universal executable of two slices of kSliceBytes each: headers and load
// commands written, the rest of each slice a hole.
bool writeExecutable(const QString &path)
{
    // The two slices state their lowest system in different ways, the Intel one through versionMin
    // as 10.15 and the ARM one through buildVersion as 11.0, so a reader has to handle both. The
    // filler commands lengthen the load commands it must walk through.
    BundleFixtures::MachOSlice intelSlice;
    intelSlice.cpuType = BundleFixtures::kCPUx86_64;
    intelSlice.versionMin = BundleFixtures::packVersion(10, 15);
    intelSlice.fillerCommands = 12;
    BundleFixtures::MachOSlice armSlice;
    armSlice.cpuType = BundleFixtures::kCPUarm64;
    armSlice.buildVersion = BundleFixtures::packVersion(11, 0);
    armSlice.fillerCommands = 12;
    const QByteArray intel = BundleFixtures::makeThinMachO(intelSlice);
    const QByteArray arm = BundleFixtures::makeThinMachO(armSlice);
    // The first slice starts at 16,384 and the second at 3,162,112. Both are multiples of 2 to the
    // power of 14, which the alignment of 14 in the header promises; kSliceBytes must stay a
    // multiple of 16,384 for that.
    const qint64 first = 1 << 14;
    const qint64 second = first + kSliceBytes;
    // Eight bytes of magic number and slice count, then 20 bytes for each slice: processor type,
    // subtype, offset, size and alignment as a power of two. That makes 48 bytes, far below the
    // first slice.
    QByteArray header(8 + 2 * 20, '\0');
    // The header of a universal file is big-endian whatever the processors of its slices, so each
    // number is turned here.
    auto put = [&header](int at, quint32 v) { qToBigEndian(v, header.data() + at); };
    put(0, 0xCAFEBABE);
    put(4, 2);
    put(8, quint32(BundleFixtures::kCPUx86_64));
    put(12, 3);
    put(16, quint32(first));
    put(20, quint32(kSliceBytes));
    put(24, 14);
    put(28, quint32(BundleFixtures::kCPUarm64));
    put(32, 0);
    put(36, quint32(second));
    put(40, quint32(kSliceBytes));
    put(44, 14);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return false;
    // Writing at the offsets leaves the space between header and slices unwritten, so each file
    // takes little room on disk in spite of its length.
    bool ok = ::pwrite(fd, header.constData(), size_t(header.size()), 0) == header.size();
    ok &= ::pwrite(fd, intel.constData(), size_t(intel.size()), first) == intel.size();
    ok &= ::pwrite(fd, arm.constData(), size_t(arm.size()), second) == arm.size();
    // Extends the file to 6,307,840 bytes, the end of the second slice. Without it the file would
    // end after that slice's load commands and be shorter than its header says.
    ok &= ::ftruncate(fd, second + kSliceBytes) == 0;
    // The file is closed first, also when a write failed, so the descriptor is not leaked; an
    // error on closing counts as a failure too.
    return ::close(fd) == 0 && ok;
}

// --- Info.plist -------------------------------------------------------------------------------------

// The keys beyond the identity of the bundle, in the order they are added: the
// first n of them make a dictionary of 20 to 60 keys.
QVariantMap infoDictionary(int i, const QString &server)
{
    const QString name = QStringLiteral("App%1").arg(i);
    // Nine keys every bundle has. With the icon and the feed address there are nine to eleven
    // before the extra ones, less than the smallest size of 20.
    QVariantMap info{
        {QStringLiteral("CFBundleIdentifier"), bundleIdentifier(i)},
        {QStringLiteral("CFBundleName"), name},
        {QStringLiteral("CFBundleDisplayName"), name},
        {QStringLiteral("CFBundleExecutable"), name},
        {QStringLiteral("CFBundleShortVersionString"), installedVersion(i)},
        {QStringLiteral("CFBundleVersion"), QString::number(1000 + i)},
        {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")},
        {QStringLiteral("CFBundleInfoDictionaryVersion"), QStringLiteral("6.0")},
        {QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("10.15")},
    };
    // Four of five bundles name an icon. bundlesWithIcons counts by the same rule, so both have to
    // change together; writeApplications looks for this key instead.
    if (i % 5 != 4) info.insert(QStringLiteral("CFBundleIconFile"), QStringLiteral("AppIcon"));
    // Only this kind carries its feed's address in the bundle; for Kind::ConfigFeed it stands in
    // the configuration file.
    if (kindOf(i) == Kind::BundleFeed) info.insert(QStringLiteral("SUFeedURL"), server + feedPath(i));

    // A list and not a map, so that the order written here decides which keys the smaller
    // dictionaries get. The plain build keys come first and the nested ones later, so larger
    // dictionaries are also more deeply nested.
    QList<std::pair<QString, QVariant>> extra{
        {QStringLiteral("CFBundleDevelopmentRegion"), QStringLiteral("en")},
        {QStringLiteral("CFBundleSignature"), QStringLiteral("????")},
        {QStringLiteral("CFBundleSupportedPlatforms"), QVariantList{QStringLiteral("MacOSX")}},
        {QStringLiteral("DTCompiler"), QStringLiteral("com.apple.compilers.llvm.clang.1_0")},
        {QStringLiteral("DTPlatformBuild"), QStringLiteral("22E245")},
        {QStringLiteral("DTPlatformName"), QStringLiteral("macosx")},
        {QStringLiteral("DTPlatformVersion"), QStringLiteral("13.3")},
        {QStringLiteral("DTSDKBuild"), QStringLiteral("22E245")},
        {QStringLiteral("DTSDKName"), QStringLiteral("macosx13.3")},
        {QStringLiteral("DTXcode"), QStringLiteral("1431")},
        {QStringLiteral("DTXcodeBuild"), QStringLiteral("14E300c")},
        {QStringLiteral("BuildMachineOSBuild"), QStringLiteral("22F66")},
        {QStringLiteral("LSApplicationCategoryType"), QStringLiteral("public.app-category.productivity")},
        {QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("Copyright © 2015-2024 Example Software %1. All rights reserved.").arg(i)},
        {QStringLiteral("NSPrincipalClass"), QStringLiteral("NSApplication")},
        {QStringLiteral("NSMainNibFile"), QStringLiteral("MainMenu")},
        {QStringLiteral("NSHighResolutionCapable"), true},
        {QStringLiteral("NSSupportsAutomaticGraphicsSwitching"), true},
        {QStringLiteral("NSRequiresAquaSystemAppearance"), false},
        {QStringLiteral("NSAppleEventsUsageDescription"), QStringLiteral("%1 controls other applications to run your workflows.").arg(name)},
        {QStringLiteral("NSCameraUsageDescription"), QStringLiteral("%1 uses the camera for video calls.").arg(name)},
        {QStringLiteral("NSMicrophoneUsageDescription"), QStringLiteral("%1 records audio notes.").arg(name)},
        {QStringLiteral("NSDesktopFolderUsageDescription"), QStringLiteral("%1 opens documents on your desktop.").arg(name)},
        {QStringLiteral("NSDocumentsFolderUsageDescription"), QStringLiteral("%1 saves its library in Documents.").arg(name)},
        {QStringLiteral("NSDownloadsFolderUsageDescription"), QStringLiteral("%1 imports downloaded files.").arg(name)},
        {QStringLiteral("NSAppTransportSecurity"), QVariantMap{{QStringLiteral("NSAllowsArbitraryLoads"), false},
                                                               {QStringLiteral("NSExceptionDomains"), QVariantMap{
                                                                    {QStringLiteral("example.com"), QVariantMap{
                                                                         {QStringLiteral("NSIncludesSubdomains"), true},
                                                                         {QStringLiteral("NSTemporaryExceptionAllowsInsecureHTTPLoads"), true}}}}}}},
        {QStringLiteral("CFBundleURLTypes"), QVariantList{QVariantMap{
                                                 {QStringLiteral("CFBundleURLName"), bundleIdentifier(i)},
                                                 {QStringLiteral("CFBundleURLSchemes"), QVariantList{QStringLiteral("app%1").arg(i)}}}}},
        {QStringLiteral("CFBundleDocumentTypes"), QVariantList{
                                                      QVariantMap{{QStringLiteral("CFBundleTypeName"), QStringLiteral("%1 Document").arg(name)},
                                                                  {QStringLiteral("CFBundleTypeRole"), QStringLiteral("Editor")},
                                                                  {QStringLiteral("LSHandlerRank"), QStringLiteral("Owner")},
                                                                  {QStringLiteral("LSItemContentTypes"), QVariantList{bundleIdentifier(i) + QStringLiteral(".document")}},
                                                                  {QStringLiteral("NSDocumentClass"), QStringLiteral("Document")}},
                                                      QVariantMap{{QStringLiteral("CFBundleTypeName"), QStringLiteral("Plain Text")},
                                                                  {QStringLiteral("CFBundleTypeRole"), QStringLiteral("Viewer")},
                                                                  {QStringLiteral("LSItemContentTypes"), QVariantList{QStringLiteral("public.plain-text")}}}}},
        {QStringLiteral("UTExportedTypeDeclarations"), QVariantList{QVariantMap{
                                                           {QStringLiteral("UTTypeIdentifier"), bundleIdentifier(i) + QStringLiteral(".document")},
                                                           {QStringLiteral("UTTypeDescription"), QStringLiteral("%1 Document").arg(name)},
                                                           {QStringLiteral("UTTypeConformsTo"), QVariantList{QStringLiteral("public.data")}},
                                                           {QStringLiteral("UTTypeTagSpecification"), QVariantMap{
                                                                {QStringLiteral("public.filename-extension"), QVariantList{QStringLiteral("app%1doc").arg(i)}}}}}}},
        {QStringLiteral("NSServices"), QVariantList{QVariantMap{
                                           {QStringLiteral("NSMenuItem"), QVariantMap{{QStringLiteral("default"), QStringLiteral("New %1 Note").arg(name)}}},
                                           {QStringLiteral("NSMessage"), QStringLiteral("newNote")},
                                           {QStringLiteral("NSSendTypes"), QVariantList{QStringLiteral("NSStringPboardType")}}}}},
        {QStringLiteral("LSUIElement"), false},
        {QStringLiteral("LSMultipleInstancesProhibited"), true},
        {QStringLiteral("SUPublicEDKey"), QStringLiteral("k7Pq3yX1wV9cR2mN8bT5aZ0eL4hJ6uG1sD3fK9pQwEr=")},
        {QStringLiteral("SUEnableAutomaticChecks"), true},
        {QStringLiteral("SUScheduledCheckInterval"), 86400},
        {QStringLiteral("ITSAppUsesNonExemptEncryption"), false},
        {QStringLiteral("NSUserActivityTypes"), QVariantList{QStringLiteral("%1.editing").arg(bundleIdentifier(i))}},
        {QStringLiteral("OSAScriptingDefinition"), QStringLiteral("%1.sdef").arg(name)},
        {QStringLiteral("NSAppleScriptEnabled"), true},
        {QStringLiteral("LSEnvironment"), QVariantMap{{QStringLiteral("MallocNanoZone"), QStringLiteral("0")}}},
        {QStringLiteral("NSContactsUsageDescription"), QStringLiteral("%1 suggests recipients from your contacts.").arg(name)},
        {QStringLiteral("NSCalendarsUsageDescription"), QStringLiteral("%1 adds due dates to your calendar.").arg(name)},
        {QStringLiteral("NSRemindersUsageDescription"), QStringLiteral("%1 turns tasks into reminders.").arg(name)},
        {QStringLiteral("NSPhotoLibraryUsageDescription"), QStringLiteral("%1 inserts pictures from your library.").arg(name)},
        {QStringLiteral("NSLocationUsageDescription"), QStringLiteral("%1 tags notes with their place.").arg(name)},
        {QStringLiteral("NSBluetoothAlwaysUsageDescription"), QStringLiteral("%1 talks to nearby devices.").arg(name)},
        {QStringLiteral("NSSystemAdministrationUsageDescription"), QStringLiteral("%1 installs its helper.").arg(name)},
        {QStringLiteral("NSUbiquitousContainers"), QVariantMap{{QStringLiteral("iCloud.") + bundleIdentifier(i), QVariantMap{
                                                                    {QStringLiteral("NSUbiquitousContainerIsDocumentScopePublic"), true},
                                                                    {QStringLiteral("NSUbiquitousContainerName"), name}}}}},
        {QStringLiteral("ATSApplicationFontsPath"), QStringLiteral("Fonts")},
        {QStringLiteral("CFBundleAllowMixedLocalizations"), true},
        {QStringLiteral("CFBundleLocalizations"), QVariantList{QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr"),
                                                               QStringLiteral("ja"), QStringLiteral("es")}},
        {QStringLiteral("NSSupportsSuddenTermination"), false},
        {QStringLiteral("LSApplicationSecondaryCategoryType"), QStringLiteral("public.app-category.utilities")},
        {QStringLiteral("GitCommit"), QStringLiteral("%1").arg(quint64(0x9e3779b97f4a7c15ull * quint64(i + 1)), 16, 16, QLatin1Char('0'))},
        {QStringLiteral("BuildDate"), QStringLiteral("2024-03-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0'))},
    };
    // 37 and 41 have no common divisor, so any 41 applications in a row have each size from 20 to
    // 60 once: 20 for application 0, 57 for 1, 53 for 2.
    const int keys = 20 + (i * 37) % 41;   // 20 ... 60
    for (const auto &[key, value] : extra) {
        // Counts the whole dictionary and not the extra keys alone: application 0 starts with ten
        // keys and takes ten more. The list must stay long enough to fill even the nine basic keys
        // up to 60, which takes 51 entries.
        if (info.size() >= keys) break;
        info.insert(key, value);
    }
    return info;
}

QByteArray appcast(int i, const QString &server)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<rss version=\"2.0\" xmlns:sp=\"http://example.com/appcast-ns\" "
                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel>\n<title>App"
                     + QByteArray::number(i) + " Changelog</title>\n<link>" + server.toUtf8() + feedPath(i).toUtf8()
                     + "</link>\n<language>en</language>\n";
    // The newer version, where there is one, goes in front of the installed one, so item 0 is the
    // newest in either case. The four old versions after them make feeds of five or six items.
    QStringList versions{installedVersion(i)};
    if (offered(i)) versions.prepend(newerVersion(i));
    for (int k = 0; k < 4; ++k) versions << QStringLiteral("1.%1").arg(k);
    for (int k = 0; k < versions.size(); ++k) {
        const QByteArray v = versions.at(k).toUtf8();
        // For application 3, which has no update, item 0 has the build 1003, the same as the
        // CFBundleVersion in its bundle. For application 2 it has 9002, above the installed 1002
        // and equal to the number scheme of the database's newer entries. Later items count down
        // from 1000 + i by their position.
        xml += "<item>\n<title>Version " + v + "</title>\n<sp:minimumSystemVersion>10.15</sp:minimumSystemVersion>\n"
               "<description><![CDATA[<h2>What's new in " + v + "</h2><ul><li>Faster start with large libraries.</li>"
               "<li>Fixes a crash when a document was closed while saving.</li><li>Improved export to PDF, with "
               "bookmarks and links kept.</li><li>Many smaller fixes and translations.</li></ul>]]></description>\n"
               "<pubDate>" + QByteArray("Tue, 0") + QByteArray::number(1 + (9 - k) % 9) + " Apr 2024 10:00:00 +0000</pubDate>\n"
               "<enclosure url=\"" + server.toUtf8() + "/downloads/App" + QByteArray::number(i) + "-" + v + ".zip\" "
               "sp:version=\"" + (k == 0 && offered(i) ? QByteArray::number(9000 + i) : QByteArray::number(1000 + i - k)) + "\" "
               "sp:shortVersionString=\"" + v + "\" length=\"" + QByteArray::number(12000000 + i * 1000) + "\" "
               "type=\"application/octet-stream\" sp:edSignature=\"aGVsbG8gd29ybGQgc2lnbmF0dXJlIGJ5dGVzIGZvciBh\"/>\n"
               "</item>\n";
    }
    return xml + "</channel>\n</rss>\n";
}

QJsonObject databaseEntry(const QString &id, const QString &shortVersion, const QString &version, int duplicates,
                          const QString &date)
{
    // Every date field is present even without a date, as a JSON null, so a reader meets null and
    // not a missing key.
    QJsonObject entry{{QStringLiteral("CFBundleIdentifier"), id},
                      {QStringLiteral("CFBundleShortVersionString"), shortVersion},
                      {QStringLiteral("CFBundleVersion"), version},
                      {QStringLiteral("DuplicateCount"), duplicates},
                      {QStringLiteral("FileDate1"), date.isEmpty() ? QJsonValue() : QJsonValue(date)},
                      {QStringLiteral("FileDate2"), QJsonValue::Null},
                      {QStringLiteral("FileDate3"), QJsonValue::Null},
                      {QStringLiteral("FileDate4"), QJsonValue::Null}};
    // Unlike the file dates, this key is left out altogether when there is no date.
    if (!date.isEmpty()) entry.insert(QStringLiteral("SubmissionDateMin"), date);
    return entry;
}

} // namespace

// Of each twenty applications, six have a feed from the configuration file, one a feed in its
// bundle, one a store answer, and twelve only the database. A hundred applications make 30, 5, 5
// and 60.
Kind kindOf(int i)
{
    const int k = i % 20;
    if (k <= 5) return Kind::ConfigFeed;
    if (k == 6) return Kind::BundleFeed;
    if (k == 7) return Kind::Store;
    return Kind::Database;
}

QString bundleIdentifier(int i) { return QStringLiteral("com.example.bench.app%1").arg(i); }

// Every fifth bundle lies one folder deeper, so a scan has to descend. The remainder of a multiple
// of 5 by 20 is 0, 5, 10 or 15, which gives four groups; application 25 is at Group5/App0025.app.
QString bundlePath(const QString &applications, int i)
{
    const QString folder = i % 5 == 0 ? applications + QStringLiteral("/Group%1").arg(i % 20) : applications;
    return folder + QStringLiteral("/App%1.app").arg(i, 4, 10, QLatin1Char('0'));
}

// Begins with a slash, so it can be joined both to the server's address and to the fixtures
// folder, and the file written is the one the address leads to.
QString feedPath(int i) { return QStringLiteral("/feeds/app%1.xml").arg(i); }

// Counts by the rule infoDictionary uses for CFBundleIconFile: of 12 applications, 4 and 9 have no
// icon, which leaves 10.
int bundlesWithIcons(int count)
{
    int n = 0;
    for (int i = 0; i < count; ++i) n += i % 5 != 4 ? 1 : 0;
    return n;
}

// Goes on after a failed write and answers false at the end, so a caller must not use the folder
// unless the answer is true.
bool writeServerFixtures(const QString &fixtures, int count, const QString &server)
{
    bool ok = true;
    QJsonObject mapping;
    for (int i = 0; i < count; ++i) {
        const QString id = bundleIdentifier(i);
        switch (kindOf(i)) {
        case Kind::ConfigFeed:
            // Only these applications enter the mapping, with their feed's address under "fe".
            mapping.insert(id, QJsonObject{{QStringLiteral("fe"), server + feedPath(i)}});
            ok &= writeFile(fixtures + feedPath(i), appcast(i, server));
            break;
        case Kind::BundleFeed:
            // The feed is served but not mapped, so it can be found only through SUFeedURL in the
            // bundle's Info.plist.
            ok &= writeFile(fixtures + feedPath(i), appcast(i, server));
            break;
        case Kind::Store: {
            const QJsonObject result{{QStringLiteral("bundleId"), id},
                                     {QStringLiteral("version"), offered(i) ? newerVersion(i) : installedVersion(i)},
                                     {QStringLiteral("kind"), QStringLiteral("mac-software")},
                                     {QStringLiteral("currentVersionReleaseDate"), QStringLiteral("2024-02-03T10:00:00Z")},
                                     {QStringLiteral("minimumOsVersion"), QStringLiteral("11.0")},
                                     {QStringLiteral("trackName"), QStringLiteral("App%1").arg(i)}};
            // The answer wraps the one result in a list with its count, and is filed under the
            // bundle identifier.
            const QJsonObject answer{{QStringLiteral("resultCount"), 1}, {QStringLiteral("results"), QJsonArray{result}}};
            ok &= writeFile(fixtures + QStringLiteral("/lookup/") + id + QStringLiteral(".json"),
                            QJsonDocument(answer).toJson(QJsonDocument::Compact));
            break;
        }
        case Kind::Database:
            break;
        }
        // The database knows every application's installed version, and the newer one where it is offered.
        QJsonArray entries{databaseEntry(id, installedVersion(i), QString::number(1000 + i), 40, QString())};
        // The newer version is added only where the database is the sole source. For applications
        // with a feed or a store answer it knows just the installed one, so their update can come
        // from their own source alone.
        if (offered(i) && kindOf(i) == Kind::Database)
            entries.append(databaseEntry(id, newerVersion(i), QString::number(9000 + i), 30, QStringLiteral("2024-01-02")));
        ok &= writeFile(fixtures + QStringLiteral("/db/") + id + QStringLiteral(".json"),
                        QJsonDocument(entries).toJson(QJsonDocument::Compact));
    }
    // A downloaded configuration file counts as whole only with more than 500 entries.
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("bundleIDMapping"), mapping}}).toJson(QJsonDocument::Compact);
    // The mapping alone holds 30 entries per hundred applications, so it is padded to 501, one
    // above the limit, for the smaller counts.
    const QByteArray config = ConfigFileWriter::makeConfigFile(ConfigFileWriter::padMapping(json, 501),
                                                               ConfigFileWriter::developmentKeyPath());
    // An empty result means that the file could not be made; it is then not written, and the whole
    // call fails.
    ok &= !config.isEmpty() && writeFile(fixtures + QStringLiteral("/config.json.encr"), config);
    return ok;
}

// Stops after the first bundle with a failure, so a false answer leaves a partly filled folder.
// The server's address must be the one the fixtures were written with, as it goes into the
// bundles' feed addresses.
bool writeApplications(const QString &applications, int count, const QString &server)
{
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        BundleFixtures::BundleSpec spec;
        spec.path = bundlePath(applications, i);
        spec.info = infoDictionary(i, server);
        // Even applications have a binary Info.plist and odd ones XML, so a scan goes through both
        // readers about equally often.
        spec.form = i % 2 == 0 ? BundleFixtures::PlistForm::Binary : BundleFixtures::PlistForm::XML;
        ok &= BundleFixtures::writeBundle(spec);
        // The name has no padding, because it must equal CFBundleExecutable: App7 inside
        // App0007.app.
        ok &= writeExecutable(spec.path + QStringLiteral("/Contents/MacOS/App%1").arg(i));
        // Asks the dictionary and not the index, so a bundle has an icon file exactly when its
        // Info.plist names one.
        if (spec.info.contains(QStringLiteral("CFBundleIconFile")))
            ok &= writeFile(spec.path + QStringLiteral("/Contents/Resources/AppIcon.icns"), iconFiles().at(i % kIconVariants));
        // Marks the bundle as one from the store. The content is plain text, so only the presence
        // of the file can tell a scan anything.
        if (kindOf(i) == Kind::Store)
            ok &= writeFile(spec.path + QStringLiteral("/Contents/_MASReceipt/receipt"), QByteArray("receipt of the store"));
    }
    return ok;
}

// The settings file of the made-up user, in the binary form desktopEnvironment writes to the
// preferences folder.
QByteArray desktopSettings(const QString &server)
{
    const QString base = server + QLatin1Char('/');
    QVariantMap settings{
        {QStringLiteral("WelcomeAssistantDone"), 1},
        {QStringLiteral("AutoUpdateEnabled"), 0},
        {QStringLiteral("ScanSpeedThrottling"), 0},
        {QStringLiteral("SkipQuitQuestion"), 1},
        {QStringLiteral("AllowErrorreports"), false},
    };
    // Every service address is turned to the double, so the scan's requests stay on this machine.
    // All get the same base, ending in a slash; a new address setting in the program has to be
    // added here as well.
    for (const char *key : {"HiddenOptionBackendURL", "HiddenOptionWebsiteURL", "HiddenOptionAppStoreLookupURL",
                            "HiddenOptionReviewWidgetURL", "HiddenOptionCodeHostingURL", "HiddenOptionCodeHostingAPIURL",
                            "HiddenOptionAppDistributionFeedURL", "HiddenOptionUpdateServiceFeedURL"})
        settings.insert(QString::fromLatin1(key), base);
    return Platform::plistToData(settings, Platform::PlistFormat::Binary);
}

// Answers null when the server doesn't start or a fixture can't be written; a server already
// started is then destroyed with its pointer. Otherwise the caller owns it and must keep it for as
// long as the program under measurement runs.
std::unique_ptr<TestSupport::ProductServer> startServer(const QString &fixtures, int count)
{
    QDir().mkpath(fixtures);
    auto server = std::make_unique<TestSupport::ProductServer>(fixtures);
    // As a web server does, it keeps connections open for the client's next request.
    server->server().setKeepAlive(true);
    // The order matters: the address is known only once the server has started, and the fixtures
    // contain it. If the start fails, nothing is written.
    if (!server->start() || !writeServerFixtures(fixtures, count, server->baseURLText())) return nullptr;
    return server;
}

// Prepares the folders below run and answers the variables as NAME=value texts. An empty list
// means that the settings could not be written, and the program must then not be started, since it
// would lack the addresses of the double.
QStringList desktopEnvironment(const QString &run, const QString &root, const QString &server)
{
    const QString home = run + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/Library/Preferences"));
    QDir().mkpath(run + QStringLiteral("/runtime"));
    // XDG_RUNTIME_DIR is required to be open to its owner only, and Qt complains about other
    // permissions.
    QFile::setPermissions(run + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile settings(home + QStringLiteral("/Library/Preferences/" VELKORA_BUNDLE_ID ".plist"));
    // The file is closed when the function returns, so the settings are complete on disk before
    // the caller can start a program with this environment.
    if (!settings.open(QIODevice::WriteOnly) || settings.write(desktopSettings(server)) < 0) return {};
    // HOME lies inside the folder given as VELKORA_USERS_FOLDER, and the logs go below run as
    // well, so one run's files stay together. The offscreen platform lets Qt work without a
    // display.
    return {QStringLiteral("HOME=") + home,
            QStringLiteral("VELKORA_ROOT=") + root,
            QStringLiteral("VELKORA_TIME_SCALE=0"),
            QStringLiteral("VELKORA_USERS_FOLDER=") + run + QLatin1Char('/'),
            QStringLiteral("VELKORA_SCRIPTED_ALERTS=") + run + QStringLiteral("/alerts.jsonl"),
            QStringLiteral("VELKORA_OPEN_URL_LOG=") + run + QStringLiteral("/opened.txt"),
            QStringLiteral("XDG_RUNTIME_DIR=") + run + QStringLiteral("/runtime"),
            QStringLiteral("QT_QPA_PLATFORM=offscreen")};
}

} // namespace ScanFixtureMac
