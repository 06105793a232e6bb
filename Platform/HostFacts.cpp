/*
 * Answers questions about the computer by parsing small text files of the kernel's trees and by
 * asking the user, group and interface databases. The file helpers put their paths through
 * hostPath, which looks up the environment variable on each call, so a test can switch trees
 * between calls; machineNamingFacts takes its root as an argument instead. Facts are not cached: a
 * new call reads again. What stays between calls is the replaceable source of interface addresses,
 * kept in a locked slot. Failures show as empty values, -1 or nothing, and routes and disks are
 * found by combining several of these reads.
 */
#include "Platform/HostFacts.h"

#include "Platform/HookSlot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <QVarLengthArray>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>
#include <vector>

namespace Platform {

namespace {

// A file that cannot be opened gives the same empty bytes as an empty file; callers cannot tell
// the two apart.
QByteArray readHostFile(const QString &absolutePath)
{
    QFile f(hostPath(absolutePath));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Cuts at the first NUL before trimming, because device tree strings end with one and trimmed()
// would leave it in place.
QString readTrimmed(const QString &absolutePath)
{
    QByteArray bytes = readHostFile(absolutePath);
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    return QString::fromUtf8(bytes).trimmed();
}

// Name order matters to callers: it decides which interface is primary and how disks are numbered.
// It compares characters, so "eth10" comes before "eth2". QDir::System keeps links that lead
// nowhere, which a fixture tree may hold.
QStringList entriesOf(const QString &absoluteFolder)
{
    return QDir(hostPath(absoluteFolder)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A link counts even when it leads nowhere inside a fixture tree.
bool entryExists(const QString &absolutePath)
{
    const QFileInfo info(hostPath(absolutePath));
    return info.exists() || info.isSymLink();
}

using InterfaceSource = std::function<std::optional<QList<InterfaceAddress>>()>;
// Built on first use, so it is ready whatever the order of static initialisation.
HookSlot<InterfaceSource> &interfaceSource()
{
    static HookSlot<InterfaceSource> slot;
    return slot;
}

// The whole of a small file of the host (a routing table, an interface's state),
// read with plain calls: the network test reads them before every request.
bool readSmallHostFile(const QString &absolutePath, QByteArray *out)
{
    const int fd = ::open(QFile::encodeName(hostPath(absolutePath)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Cleared once the file is open; after a false result *out still holds what it held before.
    out->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal may interrupt the read before a byte has arrived; that is no end of file, so it
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out->append(buffer, n);
    }
    ::close(fd);
    return true;
}

// The fields of a line, separated by any white space.
QVarLengthArray<QByteArrayView, 12> fieldsOf(QByteArrayView line)
{
    // The fields are views into the line, not copies: the text behind it must outlive them
    // unchanged. Up to twelve fit without heap memory, enough for a row of either routing table.
    QVarLengthArray<QByteArrayView, 12> fields;
    qsizetype i = 0;
    // The cast to uchar is required, as isspace is undefined for negative char values.
    while (i < line.size()) {
        while (i < line.size() && std::isspace(uchar(line[i]))) ++i;
        const qsizetype start = i;
        while (i < line.size() && !std::isspace(uchar(line[i]))) ++i;
        // White space at the end of a line leaves i equal to start, and no empty field is added.
        if (i > start) fields.append(line.sliced(start, i - start));
    }
    return fields;
}

// Each line of the text in turn; false from `visit` stops.
template <typename Visit>
void forEachLine(QByteArrayView text, Visit visit)
{
    while (!text.isEmpty()) {
        // A last line without a line break is still visited, and a final line break adds no empty
        // line: "a\n\nb\n" gives "a", "" and "b".
        const qsizetype end = text.indexOf('\n');
        if (!visit(end < 0 ? text : text.first(end))) return;
        text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
    }
}

// "unknown" counts as up because drivers that do not report an operational state, such as those of
// many virtual interfaces, show that word while they work. The state goes into a buffer of its
// own, so the caller's views into the routing table stay valid.
bool interfaceIsUp(QByteArrayView name)
{
    QByteArray state;
    if (!readSmallHostFile(QStringLiteral("/sys/class/net/") + QString::fromLatin1(name) + QStringLiteral("/operstate"), &state))
        return false;
    const qsizetype nul = state.indexOf('\0');
    if (nul >= 0) state.truncate(nul);
    state = state.trimmed();
    return state == "up" || state == "unknown";
}

} // namespace

namespace {

// A short file at exactly this path (the root is part of it).
QString readFileTrimmed(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.read(4096)).trimmed();
}

// Prefers interfaces backed by a device but falls back to virtual ones, unlike
// primaryHardwareAddress, which skips those.
QString primaryNetworkAddress(const QString &root)
{
    const QString base = root + QStringLiteral("/sys/class/net");
    struct Candidate {
        bool physical;
        QString name;
        QString address;
    };
    QList<Candidate> candidates;
    for (const QString &name : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        if (name == QLatin1String("lo")) continue;
        const QString folder = base + QLatin1Char('/') + name;
        const QString address = readFileTrimmed(folder + QStringLiteral("/address")).toLower();
        if (address.isEmpty() || address == QLatin1String("00:00:00:00:00:00")) continue;
        candidates.append({QFileInfo::exists(folder + QStringLiteral("/device")), name, address});
    }
    // The sort must be stable to keep name order within both groups: br0 (no device), eth0 and
    // wlan0 (both with one) become eth0, wlan0, br0, and eth0's address is returned.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.physical && !b.physical; });
    return candidates.isEmpty() ? QString() : candidates.first().address;
}

} // namespace

MachineNamingFacts HostFacts::machineNamingFacts(const QString &root)
{
    // "/" becomes empty so that the joined paths start with one slash; cleanPath drops a trailing
    // slash from other roots, so "/fixture/" gives "/fixture/sys/class/net".
    const QString base = root == QLatin1String("/") ? QString() : QDir::cleanPath(root);
    MachineNamingFacts facts;
    facts.hardwareAddress = primaryNetworkAddress(base);
    facts.hardwareUUID = readFileTrimmed(base + QStringLiteral("/sys/class/dmi/id/product_uuid"));
    facts.serialNumber = readFileTrimmed(base + QStringLiteral("/sys/class/dmi/id/product_serial"));
    facts.machineID = readFileTrimmed(base + QStringLiteral("/etc/machine-id"));
    return facts;
}

// Stricter than interfaceIsUp: an interface whose state reads "unknown" does not count here.
bool HostFacts::anyNetworkInterfaceIsUp()
{
    const QString base = QStringLiteral("/sys/class/net");
    for (const QString &name : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        if (name == QLatin1String("lo")) continue;
        QFile operstate(base + QLatin1Char('/') + name + QStringLiteral("/operstate"));
        if (operstate.open(QIODevice::ReadOnly) && operstate.readAll().trimmed() == "up") return true;
    }
    return false;
}

QString hostPath(const QString &absolutePath)
{
    // Trailing slashes go because absolutePath brings its own: "/tmp/host/" and "/proc/stat" give
    // "/tmp/host/proc/stat". An unset variable or "/" leaves an empty root, which means the
    // running system.
    QString root = qEnvironmentVariable("VELKORA_HOST_ROOT");
    while (root.endsWith(QLatin1Char('/'))) root.chop(1);
    return root + absolutePath;
}

QByteArray HostFacts::primaryHardwareAddress()
{
    for (const QString &name : entriesOf(QStringLiteral("/sys/class/net"))) {
        const QString base = QStringLiteral("/sys/class/net/") + name;
        if (name == QLatin1String("lo") || !entryExists(base + QStringLiteral("/device"))) continue;
        if (readTrimmed(base + QStringLiteral("/type")) != QLatin1String("1")) continue;
        const QStringList parts = readTrimmed(base + QStringLiteral("/address")).split(QLatin1Char(':'));
        // Hardware addresses of another length are passed over, and the search goes on with the
        // next interface.
        if (parts.size() != 6) continue;
        QByteArray bytes;
        for (const QString &part : parts) {
            bool ok = false;
            const uint v = part.toUInt(&ok, 16);
            // Leaving the loop at a bad part leaves fewer than six bytes, so the size test below
            // rejects the whole address: "00:1a:zz:3c:4d:5e" stops at two.
            if (!ok || part.size() != 2) break;
            bytes.append(char(v));
        }
        if (bytes.size() == 6 && bytes != QByteArray(6, '\0')) return bytes;
    }
    return {};
}

QString HostFacts::platformUUID()
{
    // Linux commonly lets only root read this file, so the same computer can answer with the
    // product UUID to root and with the machine id to other users.
    const QString product = readTrimmed(QStringLiteral("/sys/class/dmi/id/product_uuid"));
    if (!product.isEmpty()) return product.toUpper();
    const QString id = readTrimmed(QStringLiteral("/etc/machine-id"));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{32}$"));
    if (!hex.match(id).hasMatch()) return {};
    // Groups of 8, 4, 4, 4 and 12 digits: 0123456789abcdef0123456789abcdef becomes
    // 01234567-89AB-CDEF-0123-456789ABCDEF.
    return (id.mid(0, 8) + QLatin1Char('-') + id.mid(8, 4) + QLatin1Char('-') + id.mid(12, 4) + QLatin1Char('-') +
            id.mid(16, 4) + QLatin1Char('-') + id.mid(20))
        .toUpper();
}

QString HostFacts::serialNumber()
{
    const QString serial = readTrimmed(QStringLiteral("/sys/class/dmi/id/product_serial"));
    // Turns an empty text into a null one, so an empty file and a missing one look alike to
    // callers that test isNull().
    return serial.isEmpty() ? QString() : serial;
}

QString HostFacts::hardwareModel()
{
    // What firmware writes where the maker left the field unfilled.
    static const QStringList placeholders{QStringLiteral("To Be Filled By O.E.M."), QStringLiteral("System Product Name"),
                                          QStringLiteral("Default string"), QStringLiteral("Not Specified"),
                                          QStringLiteral("Not Applicable"), QStringLiteral("None")};
    // The whole text must equal a placeholder, in whatever case; a model name that merely contains
    // one passes.
    const auto isModel = [](const QString &text) {
        return !text.isEmpty() && !placeholders.contains(text, Qt::CaseInsensitive);
    };
    const QString product = readTrimmed(QStringLiteral("/sys/class/dmi/id/product_name"));
    if (isModel(product)) return product;
    const QString board = readTrimmed(QStringLiteral("/sys/firmware/devicetree/base/model"));
    if (isModel(board)) return board;
    return QStringLiteral("unknown");
}

qint64 HostFacts::bootTime()
{
    for (const QByteArray &line : readHostFile(QStringLiteral("/proc/stat")).split('\n')) {
        if (!line.startsWith("btime ")) continue;
        bool ok = false;
        // Skips the six characters of "btime ". A number that does not parse ends the search with
        // -1.
        const qint64 v = line.mid(6).trimmed().toLongLong(&ok);
        return ok ? v : -1;
    }
    return -1;
}

bool HostFacts::hasDefaultRoute(bool *readable)
{
    constexpr uint kRouteUp = 0x1;
    QByteArray table;
    const bool canRead4 = readSmallHostFile(QStringLiteral("/proc/net/route"), &table);
    bool found = false;
    if (canRead4) {
        // Iface Destination Gateway Flags ... (the first line names the columns)
        bool header = true;
        forEachLine(table, [&](QByteArrayView line) {
            // exchange answers true for the first line and false afterwards, which skips the
            // column names.
            if (std::exchange(header, false)) return true;
            const auto f = fieldsOf(line);
            if (f.size() < 4 || f.at(1) != "00000000") return true;
            // Flags are hexadecimal: "0003" has the up bit set. A default route over an interface
            // that is down does not end the search, as a later one may be usable.
            found = (f.at(3).toUInt(nullptr, 16) & kRouteUp) && interfaceIsUp(f.at(0));
            return !found;
        });
    }
    if (readable) *readable = canRead4;
    if (found) return true;
    // The IPv6 table only when the IPv4 one has no usable default route.
    const bool canRead6 = readSmallHostFile(QStringLiteral("/proc/net/ipv6_route"), &table);
    // One readable table is enough. A false result with *readable true means no usable route was
    // found; with *readable false it means nothing is known.
    if (readable) *readable = canRead4 || canRead6;
    if (!canRead6) return false;
    // dest prefix-len source source-len next-hop metric refcnt use flags iface
    const QByteArray anyAddress(32, '0');
    forEachLine(table, [&](QByteArrayView line) {
        const auto f = fieldsOf(line);
        // Address and prefix length must both be zero: a route to the single address "::" has the
        // same 32 zeros but prefix "80" (128 in hexadecimal). The loopback is left out because its
        // state usually reads "unknown", which interfaceIsUp would accept.
        if (f.size() < 10 || f.at(0) != anyAddress || f.at(1) != "00" || f.at(9) == "lo") return true;
        found = (f.at(8).toUInt(nullptr, 16) & kRouteUp) && interfaceIsUp(f.at(9));
        return !found;
    });
    return found;
}

QStringList HostFacts::powerSourceStates()
{
    QStringList states;
    for (const QString &name : entriesOf(QStringLiteral("/sys/class/power_supply"))) {
        const QString base = QStringLiteral("/sys/class/power_supply/") + name;
        const QString type = readTrimmed(base + QStringLiteral("/type"));
        if (type == QLatin1String("Battery")) {
            // Whatever is not "Discharging" counts as mains power, "Full" and an unreadable status
            // included.
            const bool discharging = readTrimmed(base + QStringLiteral("/status")) == QLatin1String("Discharging");
            states << (discharging ? QStringLiteral("Battery Power") : QStringLiteral("AC Power"));
        } else if (type == QLatin1String("Mains") || type == QLatin1String("USB")) {
            if (readTrimmed(base + QStringLiteral("/online")) == QLatin1String("1")) states << QStringLiteral("AC Power");
        }
    }
    // Entries are not merged: a plugged-in laptop can give "AC Power" twice, once for the adapter
    // and once for the battery.
    return states;
}

std::optional<QList<InterfaceAddress>> HostFacts::interfaceAddresses()
{
    // The replacement's answer is passed on as it is, nothing included, so tests can also play a
    // failing system.
    if (const InterfaceSource source = interfaceSource().get()) return source();
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    QList<InterfaceAddress> out;
    for (const ifaddrs *a = list; a; a = a->ifa_next) {
        // getifaddrs may list an interface without an address. One with several addresses comes up
        // once for each, so names can repeat in the result.
        if (!a->ifa_addr) continue;
        const int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char text[64] = {};
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // NI_NUMERICHOST keeps this from asking a name server. The text of a link-local IPv6
        // address may carry its interface, as in "fe80::1%eth0".
        if (::getnameinfo(a->ifa_addr, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        InterfaceAddress entry;
        entry.interfaceName = QString::fromLocal8Bit(a->ifa_name);
        // IFF_UP says that the interface is switched on, not that it has a link; operstate, used
        // for the routes, tells more.
        entry.isUp = a->ifa_flags & IFF_UP;
        entry.isIPv6 = family == AF_INET6;
        entry.address = QString::fromLatin1(text);
        out << entry;
    }
    ::freeifaddrs(list);
    return out;
}

void HostFacts::setInterfaceAddressesForTesting(std::function<std::optional<QList<InterfaceAddress>>()> source)
{
    interfaceSource().set(std::move(source));
}

QList<ProcessEntry> HostFacts::processes()
{
    QList<ProcessEntry> out;
    const QString proc = hostPath(QStringLiteral("/proc"));
    for (const QString &entry : QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        // Process folders have numeric names; others in /proc, such as "sys", fail the conversion.
        if (!ok || pid == 0) continue;
        ProcessEntry p;
        p.processIdentifier = pid;
        char buffer[4096];
        // readlink writes no terminating NUL, so n gives the length. It fails for kernel threads,
        // for processes the user may not inspect and for ones that have just ended; these stay in
        // the list with an empty path.
        const ssize_t n = ::readlink(QFile::encodeName(proc + QLatin1Char('/') + entry + QStringLiteral("/exe")).constData(),
                                     buffer, sizeof buffer - 1);
        if (n > 0) p.executablePath = QFile::decodeName(QByteArray(buffer, int(n)));
        out << p;
    }
    return out;
}

QString HostFacts::realUserName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    // The call returns 0 with a null result when the user does not exist, so both are tested. The
    // name lies inside buffer and must be copied out before that goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return QString::fromLocal8Bit(found->pw_name);
}

// Asks for the real user, not the effective one: a set-user-ID root program started by an ordinary
// user gets false.
bool HostFacts::realUserIsSuperUser() { return ::getuid() == 0; }

std::optional<QStringList> HostFacts::groupMembers(const QString &group)
{
    std::vector<char> buffer(65536);
    struct group entry {};
    struct group *found = nullptr;
    if (::getgrnam_r(group.toLocal8Bit().constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    QStringList members;
    // Holds the members named in the group's entry; users who have it only as their primary group
    // are not among them. A group without members gives an empty list, not nothing.
    for (char **m = found->gr_mem; m && *m; ++m) members << QString::fromLocal8Bit(*m);
    return members;
}

QString HostFacts::rootFileSystemDevice()
{
    QString device;
    // Later mounts on "/" hide earlier ones.
    for (const QByteArray &line : readHostFile(QStringLiteral("/proc/mounts")).split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // Splitting at spaces is sound because the kernel writes a space inside a name as \040.
        // The result need not be a path: an overlay root may give "overlay", for which
        // wholeDiskOfDevice answers empty.
        if (f.size() >= 2 && f.at(1) == "/") device = QString::fromLocal8Bit(f.at(0));
    }
    return device;
}

QStringList HostFacts::wholeDisks()
{
    QStringList disks;
    // The "device" link leaves out loop devices, RAM disks and other block devices without
    // hardware behind them.
    for (const QString &name : entriesOf(QStringLiteral("/sys/block")))
        if (entryExists(QStringLiteral("/sys/block/") + name + QStringLiteral("/device"))) disks << name;
    return disks;
}

QString HostFacts::wholeDiskOfDevice(const QString &devicePath)
{
    if (!devicePath.startsWith(QLatin1String("/dev/"))) return {};
    const QString name = devicePath.mid(5);
    // Names in a subfolder, such as /dev/mapper/root, are not resolved to a disk.
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) return {};
    for (const QString &disk : wholeDisks()) {
        // The kernel lists a partition as a folder inside its disk, so sda2 is found as
        // /sys/block/sda/sda2. Looking there instead of cutting off digits also handles nvme0n1p2,
        // which belongs to nvme0n1. A whole disk answers with its own name.
        if (disk == name || entryExists(QStringLiteral("/sys/block/") + disk + QLatin1Char('/') + name)) return disk;
    }
    return {};
}

} // namespace Platform
