/*
 * Answers questions about the computer and the running program: identity, network, users,
 * permissions, where the bundle runs from, and disk health. Most answers are worked out afresh
 * from the platform layer at each call, while the boot disk number is kept once found. Failures
 * come back as values, such as an empty string, -1, a loopback address or no result, so callers
 * must check for these. Disk health takes two routes, a quick status and a full attribute table,
 * and both first ask which interface the disk has, ATA or NVMe.
 */
#include "Marlolib/Mac/QZHostInformation.h"

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/ErrorFeedback.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/TaskHelpers.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/HostFacts.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/SmartDevices.h"
#include "Platform/SystemFacts.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>

using namespace marlo;

namespace {

std::atomic<bool> g_automationPermitted{false};
// A negative value means not yet known. Just numbers from 0 up are stored, so a failed lookup is
// tried again at the next call.
std::atomic<int> g_bootDisk{-100};

QString bundlePath() { return Platform::Bundle::main()->bundlePath(); }

// Opening alone is not enough: a byte must really be read, so an empty file counts as unreadable.
bool readableWithContent(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && !f.read(1).isEmpty();
}

// A SMART page is valid when its 512 bytes add up to 0 (modulo 256).
bool validPage(const QByteArray &page)
{
    if (page.size() < 512) return false;
    // The 8-bit sum wraps by itself. If the other 511 bytes add up to 300, the sum stands at 44
    // and the last byte must be 212.
    quint8 sum = 0;
    for (qsizetype i = 0; i < 512; ++i) sum = quint8(sum + quint8(page.at(i)));
    return sum == 0;
}

// Reads from the highest byte down, so the bytes 34 12 (hex) give 0x1234. The caller makes sure
// that offset + length lies inside the array. Eight bytes with the top bit set come out negative.
qint64 littleEndian(const QByteArray &bytes, int offset, int length)
{
    quint64 v = 0;
    for (int i = length - 1; i >= 0; --i) v = (v << 8) | quint8(bytes.at(offset + i));
    return qint64(v);
}

} // namespace

QString QZHostInformation::macAddressFromBytes(const QByteArray &bytes)
{
    QStringList parts;
    // The cast to quint8 comes first because char may be signed: the byte f0 must print as "f0"
    // and not as a sign-extended number.
    for (const char b : bytes) parts << QStringLiteral("%1").arg(uint(quint8(b)), 2, 16, QLatin1Char('0'));
    return parts.join(QLatin1Char(':'));
}

QString QZHostInformation::macAddress()
{
    const QByteArray bytes = Platform::HostFacts::primaryHardwareAddress();
    if (bytes.size() != 6) {
        xq_log_level(3, "Error:    GetMACAddress returned 0x%08x", 5u);
        return QStringLiteral("");
    }
    return macAddressFromBytes(bytes);
}

QString QZHostInformation::UUID() { return Platform::HostFacts::platformUUID(); }
QString QZHostInformation::serialNumber() { return Platform::HostFacts::serialNumber(); }

QString QZHostInformation::machineType()
{
    // The model name in at most 255 bytes.
    QByteArray model = Platform::HostFacts::hardwareModel().toUtf8().left(255);
    return QString::fromUtf8(model);
}

double QZHostInformation::uptime()
{
    const qint64 boot = Platform::HostFacts::bootTime();
    // An unknown boot time gives -1, which callers must tell apart from a real duration in
    // seconds.
    if (boot < 0) return -1;
    return double(Platform::Clock::now().toSecsSinceEpoch() - boot);
}

bool QZHostInformation::isOnline() { return Platform::HostFacts::hasDefaultRoute(); }

bool QZHostInformation::runsOnBattery()
{
    return Platform::HostFacts::powerSourceStates().contains(QStringLiteral("Battery Power"));
}

bool QZHostInformation::isUserAdmin()
{
    if (Platform::HostFacts::realUserIsSuperUser()) return true;
    const QString name = Platform::HostFacts::realUserName();
    if (name.isEmpty()) return false;
    // The administrators' group: "admin", or what the system calls it.
    for (const QString &group : {QStringLiteral("admin"), QStringLiteral("sudo"), QStringLiteral("wheel")}) {
        // A group without a member list is passed over, and belonging to one of the three is
        // enough.
        const auto members = Platform::HostFacts::groupMembers(group);
        if (members && members->contains(name)) return true;
    }
    return false;
}

bool QZHostInformation::hasFullDiskAccess()
{
    // One readable probe proves the access. A failed one proves nothing, since the file may simply
    // not exist, hence the fallback after the loop.
    const QStringList probes = {
        Platform::expandTilde(QStringLiteral("~/Library/Safari/CloudTabs.db")),
        Platform::expandTilde(QStringLiteral("~/Library/Safari/Bookmarks.plist")),
        Platform::macPath(QStringLiteral("/Library/Application Support/com.apple.TCC/TCC.db")),
        Platform::macPath(QStringLiteral("/Library/Preferences/com.apple.TimeMachine.plist")),
    };
    for (const QString &probe : probes)
        if (readableWithContent(probe)) return true;
    // Without the protected files, the platform's own answer.
    return Platform::SystemFacts::hasFullDiskAccess();
}

bool QZHostInformation::haveAutomationPermissions(bool)
{
    // This platform has no per-target automation consent: every target counts as
    // permitted, so the answer is YES and kept for the process.
    if (g_automationPermitted) return true;
    g_automationPermitted = true;
    return true;
}

bool QZHostInformation::isRunningUnderRosetta2() { return false; }

bool QZHostInformation::isRunningTranslocatedOrReadonly()
{
    const QString path = bundlePath();
    const bool translocated = path.contains(QLatin1String("AppTranslocation"));
    struct statvfs info {};
    // If statvfs fails, the volume counts as writable.
    const bool isReadonly = ::statvfs(QFile::encodeName(path).constData(), &info) == 0 && (info.f_flag & ST_RDONLY);
    // macOS runs translocated programs from a read-only mount, so the path and the mount flag
    // should agree.
    if (translocated) XQ_ASSERT(isReadonly);
    return translocated || isReadonly;
}

bool QZHostInformation::isRunningFromDiskImage()
{
    if (!isRunningTranslocatedOrReadonly()) return false;
    const QString path = bundlePath();
    const QUrl url = QUrl::fromLocalFile(path);
    // The two quarantine answers decide first: rv without xa means a disk image, and xa means none
    // whatever rv says. With neither set, the path decides.
    const bool rv = fileIsQuarantinedRV(url);
    const bool xa = fileIsQuarantinedXA(url);
    if (rv && !xa) return true;
    if (xa) return false;
    const QString name = Platform::Bundle::main()->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
    const QString volumes = Platform::macPath(QStringLiteral("/Volumes")) + QLatin1Char('/') + name;
    // The slash or space after the name keeps "/Volumes/Foobar" from matching a program called
    // Foo, while "/Volumes/Foo 1", the name a second mount gets, still matches.
    if (!name.isEmpty() && (path.startsWith(volumes + QLatin1Char('/')) || path.startsWith(volumes + QLatin1Char(' '))))
        return true;
    const bool fiq = false, cqc = false;
    // A read-only place that none of the tests explains is reported with its details, then
    // answered as no disk image.
    XQ_ASSERT_INFO(fiq || cqc, makeString("%@ %i %i %@", url, int(rv), int(xa), operatingSystemVersionString()));
    return false;
}

QString QZHostInformation::appStoreCountryCode()
{
    const QVariant journal =
        Platform::plistFromFile(Platform::expandTilde(QStringLiteral("~/Library/Application Support/App Store/updatejournal.plist")));
    const QVariantList updates = journal.toMap().value(QStringLiteral("autoInstalledUpdates")).toList();
    // A missing or unreadable journal ends here too, as it turns into an empty list.
    if (updates.isEmpty()) return {};
    const QVariant url = updates.last().toMap().value(QStringLiteral("url"));
    if (url.typeId() != QMetaType::QString) return {};
    const QString text = url.toString();
    static const QString host = QStringLiteral("apps.apple.com/");
    // The code is the text between the host and the next slash: "de/app/id1" after the host gives
    // "de". Without that closing slash the answer is empty.
    const qsizetype at = text.indexOf(host);
    if (at < 0) return {};
    const QString rest = text.mid(at + host.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash < 0) return {};
    return rest.left(slash);
}

QList<RunningProcess> QZHostInformation::runningProcesses()
{
    QList<RunningProcess> out;
    for (const Platform::ProcessEntry &p : Platform::HostFacts::processes())
        out << RunningProcess{p.executablePath.left(4096), p.processIdentifier};
    return out;
}

QStringList QZHostInformation::otherUsersInWhoOutput(const QString &whoOutput, const QString &currentUser)
{
    QStringList users;
    for (const QString &line : whoOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A console session: "console" on the line, or a local display or seat as the terminal.
        const QString terminal = line.simplified().section(QLatin1Char(' '), 1, 1);
        // "user1 :0" and "user2 seat0" count as console sessions, while "user3 pts/0" does not.
        const bool console = line.contains(QLatin1String("console")) || terminal.startsWith(QLatin1Char(':')) ||
                             terminal.startsWith(QLatin1String("seat"));
        if (!console || (!currentUser.isEmpty() && line.contains(currentUser))) continue;
        // A user with several console sessions is listed once for each of them.
        users << line.section(QLatin1Char(' '), 0, 0);
    }
    return users;
}

QStringList QZHostInformation::otherLoggedInUsers()
{
    // The output ends in a line break, which has to go or the name would match no line.
    const QString me = runAsTask({QStringLiteral("/usr/bin/whoami")}).trimmed();
    return otherUsersInWhoOutput(runAsTask({QStringLiteral("/usr/bin/who")}), me);
}

QString QZHostInformation::ipName()
{
    // Keeps the first label: "host1.lan" becomes "host1" and is answered as "host1.local".
    const QString host = QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0);
    if (host.isEmpty()) {
        xq_log_level(3, "Error: SCDynamicStoreCopyLocalHostName == NULL, %i", 710);
        return QStringLiteral("");
    }
    return host + QStringLiteral(".local");
}

QString QZHostInformation::ipAddress(bool ipv6)
{
    const QString fallback = ipv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
    const auto list = Platform::HostFacts::interfaceAddresses();
    if (!list) {
        // Not worth ending the program for: the loopback answer stands.
        xq_log_level(3, "Error: getifaddrs failed: %s", std::strerror(errno));
        return fallback;
    }
    for (const Platform::InterfaceAddress &a : *list) {
        // The first address that passes wins, in the order the system lists them. Interfaces whose
        // name starts with "lo" are left out because loopback is already the fallback.
        if (!a.isUp || a.isIPv6 != ipv6 || a.interfaceName.startsWith(QLatin1String("lo")) || a.address.isEmpty()) continue;
        return a.address.left(64);
    }
    return fallback;
}

int QZHostInformation::bootDiskBSDNum()
{
    if (g_bootDisk >= 0) return g_bootDisk;
    const QString device = Platform::HostFacts::rootFileSystemDevice();
    int number = -1;
    if (device.startsWith(QLatin1String("/dev/disk"))) {
        bool ok = false;
        // Skips the nine characters of "/dev/disk" and stops at the slice mark: "/dev/disk1s2"
        // leaves "1s2" and gives 1.
        const int v = device.mid(9).section(QLatin1Char('s'), 0, 0).toInt(&ok);
        if (ok && v >= 0) number = v;
    } else {
        const QString disk = Platform::HostFacts::wholeDiskOfDevice(device);
        // Device names of another form have no number of their own, so the position in the list of
        // whole disks serves; an unlisted disk gives -1.
        if (!disk.isEmpty()) number = int(Platform::HostFacts::wholeDisks().indexOf(disk));
    }
    if (number >= 0) g_bootDisk = number;
    return number;
}

void QZHostInformation::_addDiskToList(QList<QVariantMap> &list, int number, const QString &name, const QString &detail)
{
    bool matched = false;
    for (QVariantMap &entry : list) {
        if (entry.value(QStringLiteral("DiskNumber")).toInt() != number) continue;
        // Volumes on one disk share an entry, the newest name in front: adding "Data" to "System
        // (SSD)" gives "Data, System (SSD)". The new detail is not used then.
        entry.insert(QStringLiteral("DiskName"), name + QStringLiteral(", ") + entry.value(QStringLiteral("DiskName")).toString());
        matched = true;
    }
    if (matched) return;
    // A null detail leaves the bare name; an empty but non-null one still gets its brackets.
    list.append({{QStringLiteral("DiskNumber"), number},
                 {QStringLiteral("DiskName"), detail.isNull() ? name : makeString("%@ (%@)", name, detail)}});
}

QUrl QZHostInformation::growlInstallURL()
{
    for (const QString &path : {Platform::macPath(QStringLiteral("/Applications/Growl.app")),
                                Platform::expandTilde(QStringLiteral("~/Library/PreferencePanes/Growl.prefPane/Contents/Resources/GrowlHelperApp.app")),
                                Platform::macPath(QStringLiteral("/Library/PreferencePanes/Growl.prefPane/Contents/Resources/GrowlHelperApp.app"))})
        if (QFileInfo::exists(path)) return QUrl::fromLocalFile(path);
    return {};
}

// ---- disk health

namespace marlo {

// Sets the status to 0 for unknown, 1 for failing or 2 for good, and returns the platform's code
// separately. getDiskSMARTStatus casts the number straight to DiskSMARTStatus, so these values
// must match that enum.
int getSMARTStatusForDisk(int disk, quint8 *status)
{
    *status = 0;
    Platform::SmartDevices *devices = Platform::SmartDevices::current();
    Platform::SmartInterface kind = Platform::SmartInterface::None;
    int code = devices->interfaceOfDisk(disk, &kind);
    if (code != Platform::IOReturn::Success) return code;
    if (kind == Platform::SmartInterface::ATA) {
        std::optional<bool> exceeded;
        code = devices->ataReturnStatus(disk, &exceeded);
        // The status is set even when the code reports an error; the caller weighs the two. No
        // answer leaves it at 0.
        if (exceeded) *status = *exceeded ? 1 : 2;
        return code;
    }
    if (kind == Platform::SmartInterface::NVMe) {
        QByteArray page;
        code = devices->nvmeHealthLog(disk, &page);
        if (code != Platform::IOReturn::Success) return code;
        if (page.size() < 512) return Platform::IOReturn::Error;
        *status = page.at(0) == 0 ? 2 : 1;
        return code;
    }
    return Platform::IOReturn::NoResources;
}

} // namespace marlo

DiskSMARTStatus QZHostInformation::getDiskSMARTStatus(int disk)
{
    quint8 status = 0;
    int code = getSMARTStatusForDisk(disk, &status);
    // Just a disk that does not respond is asked again, up to 50 times at 0.1 s intervals, so the
    // call can block for five seconds and more.
    for (int retry = 0; code == Platform::IOReturn::NotResponding && retry < 50; ++retry) {
        Platform::Clock::sleepFor(0.1);
        code = getSMARTStatusForDisk(disk, &status);
    }
    // A good result counts only with a successful call. A failing one is kept despite an error, so
    // that a warning is not lost.
    if (status == 2 && code != Platform::IOReturn::Success) {
        xq_log_level(3, "Error: S.M.A.R.T. check downgraded result for disk%i from VERIFIED to UNKNOWN because some error(%i) occurred.",
                     disk, code);
        return DiskSMARTStatus::Unknown;
    }
    if (code == Platform::IOReturn::NoResources) return DiskSMARTStatus::NotAvailable;
    return DiskSMARTStatus(status);
}

DiskSMARTAttributes QZHostInformation::ataAttributesFromPages(const QByteArray &data, const QByteArray &thresholds)
{
    DiskSMARTAttributes out;
    // Two leading bytes and 30 slots of 12 bytes make 362, so no read below runs past the end.
    if (data.size() < 362 || thresholds.size() < 362) return out;
    for (int slot = 0; slot < 30; ++slot) {
        const int at = 2 + slot * 12;
        const int id = quint8(data.at(at));
        // An id of 0 marks an unused slot.
        if (id == 0) continue;
        const int flags = int(littleEndian(data, at + 1, 2));
        // The threshold page is expected to list the same id in the same slot; otherwise the
        // threshold is 0.
        const int threshold = quint8(thresholds.at(at)) == id ? quint8(thresholds.at(at + 1)) : 0;
        out.insert(id, {{QStringLiteral("currentValue"), qint64(quint8(data.at(at + 3)))},
                        {QStringLiteral("worstValue"), qint64(quint8(data.at(at + 4)))},
                        {QStringLiteral("rawValue"), littleEndian(data, at + 5, 6)},
                        {QStringLiteral("threshold"), qint64(threshold)},
                        {QStringLiteral("isPrefail"), qint64(flags & 1)},
                        {QStringLiteral("isOnline"), qint64((flags >> 1) & 1)}});
    }
    return out;
}

DiskSMARTAttributes QZHostInformation::nvmeAttributesFromLogPage(const QByteArray &page)
{
    DiskSMARTAttributes out;
    // The last counter starts at 32 + 9 * 16 = 176 and ends at 192.
    if (page.size() < 192) return out;
    auto put = [&out](int key, qint64 value) {
        out.insert(key, {{QStringLiteral("currentValue"), value}, {QStringLiteral("isOnline"), qint64(1)}});
    };
    put(900, quint8(page.at(0)));
    // The log gives the temperature in kelvin, stored here in degrees Celsius: 310 becomes 37.
    put(901, quint16(littleEndian(page, 1, 2) - 273));
    put(902, quint8(page.at(3)));
    // Must follow the put for 902, which writes a whole new entry and would drop the threshold.
    out[902].insert(QStringLiteral("threshold"), qint64(quint8(page.at(4))));
    put(903, quint8(page.at(4)));
    put(904, quint8(page.at(5)));
    // Sixteen-byte counters: the low 64 bits of each.
    for (int i = 0; i < 10; ++i) put(905 + i, littleEndian(page, 32 + i * 16, 8));
    return out;
}

std::optional<DiskSMARTAttributes> QZHostInformation::getDiskSMARTAttributes(int disk)
{
    Platform::SmartDevices *devices = Platform::SmartDevices::current();
    Platform::SmartInterface kind = Platform::SmartInterface::None;
    if (devices->interfaceOfDisk(disk, &kind) != Platform::IOReturn::Success) return std::nullopt;
    if (kind == Platform::SmartInterface::ATA) {
        QByteArray data, thresholds;
        // Both ATA pages must pass the checksum before they are parsed; a bad page gives no result
        // instead of a table of wrong values.
        if (devices->ataReadData(disk, &data) != Platform::IOReturn::Success || !validPage(data)) return std::nullopt;
        if (devices->ataReadThresholds(disk, &thresholds) != Platform::IOReturn::Success || !validPage(thresholds))
            return std::nullopt;
        return ataAttributesFromPages(data, thresholds);
    }
    if (kind == Platform::SmartInterface::NVMe) {
        QByteArray page;
        // The NVMe page is checked for its length alone, as the checksum rule belongs to the ATA
        // pages.
        if (devices->nvmeHealthLog(disk, &page) != Platform::IOReturn::Success || page.size() < 512) return std::nullopt;
        return nvmeAttributesFromLogPage(page);
    }
    return std::nullopt;
}

// Declared with the error feedback, which puts it into reports; kept here with the
// other host facts so that a program asking for the version alone (a failed
// check's details) does not link the feedback's windows and mail.
QString marlo::operatingSystemVersionString()
{
    const Platform::OSVersion v = Platform::SystemFacts::osVersion();
    return makeString("Version %li.%li.%li", v.major, v.minor, v.patch);
}
