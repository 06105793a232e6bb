/*
 * Builds bundles and the file formats inside them as bytes in memory, then writes them to disk. A
 * MachOSlice passes through loadCommands() and makeThinMachO(), and makeFatMachO() joins such
 * results into one file. A BundleSpec goes to writeBundle(), which serialises its property lists
 * and strings files and saves the executable; makeApp(), makeScriptApp() and makeOtherSoftware()
 * fill in a spec and end there. The functions keep no state between calls.
 */
#include "BundleFixtures.h"

#include "Platform/PropertyList.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringEncoder>
#include <QtEndian>

namespace BundleFixtures {

namespace {

constexpr uint32_t kLoadCommandUUID = 0x1B;

class Writer {
public:
    explicit Writer(bool bigEndian) : m_big(bigEndian) {}
    void u32(uint32_t v)
    {
        unsigned char b[4];
        if (m_big) qToBigEndian(v, b);
        else qToLittleEndian(v, b);
        m_bytes.append(reinterpret_cast<const char *>(b), 4);
    }
    QByteArray bytes() const { return m_bytes; }

private:
    bool m_big;
    QByteArray m_bytes;
};

// Returns the commands apart from the header and counts them in `count`, because the header in
// front must state both their number and their size in bytes.
QByteArray loadCommands(const MachOSlice &slice, bool big, uint32_t *count)
{
    Writer w(big);
    *count = 0;
    for (int i = 0; i < slice.fillerCommands; ++i) {
        // Each filler is 24 bytes, two words of header and four of payload. The payload differs by
        // index: the first command holds 0x11111111 to 0x44444444, the second starts at
        // 0x22222222.
        w.u32(kLoadCommandUUID);
        w.u32(24);
        for (int k = 0; k < 4; ++k) w.u32(0x11111111u * uint32_t(i + k + 1));
        ++*count;
    }
    auto writeVersionMin = [&] {
        if (!slice.versionMin) return;
        w.u32(0x24);
        w.u32(16);
        w.u32(*slice.versionMin);
        w.u32(*slice.versionMin);
        ++*count;
    };
    auto writeBuildVersion = [&] {
        if (!slice.buildVersion) return;
        // Six fixed words and one tool entry of two words give 32 bytes. A reader steps from
        // command to command by this size, so a new field must be added to it.
        w.u32(0x32);
        w.u32(32);  // one tool entry follows
        w.u32(slice.buildPlatform);
        w.u32(*slice.buildVersion);
        w.u32(*slice.buildVersion);
        w.u32(1);
        w.u32(3);   // tool: ld
        w.u32(packVersion(900, 0));
        ++*count;
    };
    if (slice.buildVersionFirst) {
        writeBuildVersion();
        writeVersionMin();
    } else {
        writeVersionMin();
        writeBuildVersion();
    }
    return w.bytes();
}

// Prepares text for a quoted string: a"b becomes a\"b, and a line break becomes a backslash
// followed by n. Other characters pass unchanged, non-ASCII ones included.
QString escaped(const QString &s)
{
    QString out;
    for (QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
        if (c == QLatin1Char('\n')) {
            out += QStringLiteral("\\n");
            continue;
        }
        out += c;
    }
    return out;
}

// Writes a value as old-style property list text, calling itself for nested values. The opening
// brace gets no padding because it continues the current line; `indent` places the entries and the
// closing brace, so a map at level 1 has entries four spaces in and its brace two.
QString oldStyle(const QVariant &value, int indent)
{
    const QString pad(indent * 2, QLatin1Char(' '));
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QString out = QStringLiteral("{\n");
        const QVariantMap m = value.toMap();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it)
            out += pad + QStringLiteral("  \"") + escaped(it.key()) + QStringLiteral("\" = ") + oldStyle(it.value(), indent + 1)
                   + QStringLiteral(";\n");
        return out + pad + QLatin1Char('}');
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList parts;
        for (const QVariant &v : value.toList()) parts << oldStyle(v, indent + 1);
        return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    case QMetaType::QByteArray:
        return QLatin1Char('<') + QString::fromLatin1(value.toByteArray().toHex()) + QLatin1Char('>');
    // Numbers and booleans have no form of their own here: 5 is written as "5" and true as "true".
    default:
        return QLatin1Char('"') + escaped(value.toString()) + QLatin1Char('"');
    }
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

} // namespace

QByteArray makeThinMachO(const MachOSlice &slice)
{
    uint32_t count = 0;
    const QByteArray commands = loadCommands(slice, slice.bigEndian, &count);
    Writer w(slice.bigEndian);
    w.u32(slice.is64 ? 0xFEEDFACF : 0xFEEDFACE);
    w.u32(uint32_t(slice.cpuType));
    w.u32(3);                         // subtype
    w.u32(2);                         // MH_EXECUTE
    w.u32(count);
    w.u32(uint32_t(commands.size()));
    w.u32(0x00200085);                // flags
    if (slice.is64) w.u32(0);         // reserved
    QByteArray out = w.bytes() + commands;
    out.append(64, '\xCC');           // a little "code"
    return out;
}

// Builds the slices first, since the table in front of them needs their sizes.
QByteArray makeFatMachO(const QList<MachOSlice> &slices)
{
    constexpr uint32_t alignment = 12;  // 4096
    QList<QByteArray> bodies;
    for (const MachOSlice &s : slices) bodies << makeThinMachO(s);
    Writer header(true);
    header.u32(0xCAFEBABE);
    header.u32(uint32_t(slices.size()));
    // The first slice starts at 4096, which leaves the space before it for 8 bytes of header and
    // 20 for each slice.
    uint32_t offset = 1u << alignment;
    for (int i = 0; i < slices.size(); ++i) {
        header.u32(uint32_t(slices.at(i).cpuType));
        header.u32(3);
        header.u32(offset);
        header.u32(uint32_t(bodies.at(i).size()));
        header.u32(alignment);
        offset += ((uint32_t(bodies.at(i).size()) >> alignment) + 1) << alignment;
    }
    QByteArray out = header.bytes();
    for (const QByteArray &body : bodies) {
        // Rounds the current size up to a multiple of 4096: with two slices the header takes 48
        // bytes, so 4048 zeros follow before the first body.
        const qsizetype aligned = ((out.size() + (1 << alignment) - 1) >> alignment) << alignment;
        out.append(aligned - out.size(), '\0');
        out.append(body);
    }
    return out;
}

QByteArray thinX86_64(std::optional<uint32_t> versionMin)
{
    MachOSlice s;
    s.cpuType = kCPUx86_64;
    s.versionMin = versionMin;
    return makeThinMachO(s);
}

QByteArray thinArm64(std::optional<uint32_t> buildVersion)
{
    MachOSlice s;
    s.cpuType = kCPUarm64;
    s.buildVersion = buildVersion;
    return makeThinMachO(s);
}

QByteArray fatUniversal(std::optional<uint32_t> intelMin, std::optional<uint32_t> armMin)
{
    MachOSlice intel;
    intel.cpuType = kCPUx86_64;
    intel.versionMin = intelMin;
    MachOSlice arm;
    arm.cpuType = kCPUarm64;
    arm.buildVersion = armMin;
    return makeFatMachO({intel, arm});
}

QByteArray oldStyleText(const QVariant &value) { return oldStyle(value, 0).toUtf8() + '\n'; }

QByteArray plistBytes(const QVariant &value, PlistForm form)
{
    switch (form) {
    case PlistForm::XML: return Platform::plistToData(value, Platform::PlistFormat::XML);
    case PlistForm::Binary: return Platform::plistToData(value, Platform::PlistFormat::Binary);
    case PlistForm::OldStyle: return oldStyleText(value);
    }
    return {};
}

// Entries stand at the top level without enclosing braces, one per line in key order, such as
// "CFBundleName" = "Foo";
QByteArray stringsFileBytes(const QVariantMap &values, StringsEncoding encoding)
{
    QString text = QStringLiteral("/* InfoPlist.strings */\n");
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        text += QLatin1Char('"') + escaped(it.key()) + QStringLiteral("\" = ") + oldStyle(it.value(), 0) + QStringLiteral(";\n");
    switch (encoding) {
    case StringsEncoding::UTF8: return text.toUtf8();
    // The encoder gets no flag to write a byte order mark, so the mark is put in front by hand;
    // UTF-8 text goes without one.
    case StringsEncoding::UTF16LE: {
        QStringEncoder enc(QStringConverter::Utf16LE);
        return QByteArray("\xFF\xFE") + QByteArray(enc.encode(text));
    }
    case StringsEncoding::UTF16BE: {
        QStringEncoder enc(QStringConverter::Utf16BE);
        return QByteArray("\xFE\xFF") + QByteArray(enc.encode(text));
    }
    }
    return {};
}

// Keeps going after a failed file and reports the failure at the end, so a false result can leave
// a partly written bundle. Files already in the folder stay unless they are overwritten.
bool writeBundle(const BundleSpec &spec)
{
    if (spec.path.isEmpty() || !QDir().mkpath(spec.path + QStringLiteral("/Contents"))) return false;
    bool ok = true;
    if (spec.writeInfoPlist) {
        // rawInfoPlist replaces just the bytes on disk; `info` can still supply the executable's
        // name further down.
        const QByteArray bytes = spec.rawInfoPlist ? *spec.rawInfoPlist : plistBytes(spec.info, spec.form);
        ok &= writeBytes(spec.path + QStringLiteral("/Contents/Info.plist"), bytes);
    }
    for (auto it = spec.localisations.constBegin(); it != spec.localisations.constEnd(); ++it) {
        // arg() works on the literal before the path is joined to it, so a percent sign in the
        // bundle's path is left alone.
        const QString file = it.key().isEmpty()
                                 ? spec.path + QStringLiteral("/Contents/Resources/InfoPlist.strings")
                                 : spec.path + QStringLiteral("/Contents/Resources/%1.lproj/InfoPlist.strings").arg(it.key());
        ok &= writeBytes(file, stringsFileBytes(it.value(), spec.stringsEncoding));
    }
    if (spec.rootInfoPlist)
        ok &= writeBytes(spec.path + QStringLiteral("/Info.plist"), plistBytes(*spec.rootInfoPlist, PlistForm::XML));
    if (spec.executable) {
        // The name falls back from executableName to CFBundleExecutable and then to the folder's
        // name without its last suffix: "Foo 1.2.app" gives "Foo 1.2".
        QString name = spec.executableName;
        if (name.isEmpty()) name = spec.info.value(QStringLiteral("CFBundleExecutable")).toString();
        if (name.isEmpty()) name = QFileInfo(spec.path).completeBaseName();
        const QString exe = spec.path + QStringLiteral("/Contents/MacOS/") + name;
        ok &= writeBytes(exe, *spec.executable);
        QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    }
    return ok;
}

namespace {

// A bundle named after its folder, with identifier, both versions and package type.
BundleSpec plainBundle(const QString &path, const QString &bundleIdentifier, const QString &version, const QString &packageType)
{
    // No executable is set here, so a caller that leaves it empty gets a bundle that names one
    // without having it.
    BundleSpec spec;
    spec.path = path;
    const QString name = QFileInfo(path).completeBaseName();
    spec.info = {
        {QStringLiteral("CFBundleIdentifier"), bundleIdentifier},
        {QStringLiteral("CFBundleName"), name},
        {QStringLiteral("CFBundleExecutable"), name},
        {QStringLiteral("CFBundleShortVersionString"), version},
        {QStringLiteral("CFBundleVersion"), version},
        {QStringLiteral("CFBundlePackageType"), packageType},
    };
    return spec;
}

} // namespace

bool makeApp(const QString &path, const QString &bundleIdentifier, const QString &version, std::optional<QByteArray> executable)
{
    BundleSpec spec = plainBundle(path, bundleIdentifier, version, QStringLiteral("APPL"));
    spec.info.insert(QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("10.13"));
    spec.executable = std::move(executable);
    return writeBundle(spec);
}

bool makeScriptApp(const QString &path, const QString &bundleIdentifier, const QString &launchLog, const QString &version,
                   bool ignoresQuit)
{
    QString quoted = launchLog;
    // Inside single quotes the shell allows no escape, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes it'\''s.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    // The launch is noted once the script is set up, so a caller that waits
    // for the note never sends a request to a script that cannot refuse it yet.
    QString script = QStringLiteral("#!/bin/sh\n");
    if (ignoresQuit) script += QStringLiteral("trap '' TERM\n");
    // $$ is the shell's own process id, and >> keeps the lines of earlier launches.
    script += QStringLiteral("echo \"$$\" >> '%1'\n").arg(quoted);
    script += QStringLiteral("while :; do sleep 0.2; done\n");
    return makeApp(path, bundleIdentifier, version, script.toUtf8());
}

// A log that does not exist yet counts as no launches. Skipping empty parts drops the one behind
// the final line break: "12\n34\n" gives two entries.
QStringList launchesIn(const QString &launchLog)
{
    QFile file(launchLog);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool makeOtherSoftware(const QString &path, const QString &bundleIdentifier, const QString &version)
{
    BundleSpec spec = plainBundle(path, bundleIdentifier, version, QStringLiteral("BNDL"));
    spec.executable = thinX86_64();
    return writeBundle(spec);
}

QByteArray icnsWithPNGs(const QList<std::pair<const char *, int>> &elements, const QColor &colour)
{
    QList<std::pair<QByteArray, QByteArray>> encoded;
    for (const auto &[type, side] : elements) {
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(colour);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        encoded.append({QByteArray(type, 4), png});
    }
    return icnsOfElements(encoded);
}

QByteArray icnsOfElements(const QList<std::pair<QByteArray, QByteArray>> &elements)
{
    QByteArray body;
    for (const auto &[type, bytes] : elements) {
        body.append(type.left(4));
        // The length counts the 8 bytes of type and length as well: 100 bytes of PNG are announced
        // as 108. The same holds for the total in the file's header.
        const quint32 length = qToBigEndian(quint32(bytes.size() + 8));
        body.append(reinterpret_cast<const char *>(&length), 4);
        body.append(bytes);
    }
    QByteArray file("icns");
    const quint32 total = qToBigEndian(quint32(body.size() + 8));
    file.append(reinterpret_cast<const char *>(&total), 4);
    return file + body;
}

} // namespace BundleFixtures
