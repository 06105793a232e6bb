// Host facts on fixture trees of the kernel's information (VELKORA_HOST_ROOT).
#include "Marlolib/Mac/QZHostInformation.h"
#include "Platform/Clock.h"
#include "Platform/HostFacts.h"
#include "Platform/PropertyList.h"
#include "Platform/SystemFacts.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <unistd.h>

namespace {

// A fixture machine below a fresh folder, used as the host root while it exists.
class FixtureHost {
public:
    // The environment variable is process-wide, so two fixtures must not overlap: the one
    // destroyed first would unset the root that the other still needs.
    FixtureHost() : m_root(TestSupport::makeTempDir(QStringLiteral("host")))
    {
        qputenv("VELKORA_HOST_ROOT", m_root.toLocal8Bit());
    }
    ~FixtureHost() { qunsetenv("VELKORA_HOST_ROOT"); }

    // The path is appended directly to the root and so has to begin with a slash. A failed
    // ASSERT_TRUE here only leaves this helper; the calling test records the failure and goes on.
    void file(const QString &path, const QByteArray &contents) { ASSERT_TRUE(TestSupport::writeFile(m_root + path, contents)); }
    void folder(const QString &path) { QDir().mkpath(m_root + path); }
    void remove(const QString &path) { QDir(m_root + path).removeRecursively(); }

    // A network interface; `physical` gives it a device.
    void interface(const QString &name, const QByteArray &address, bool physical, const QByteArray &state = "up",
                   const QByteArray &type = "1")
    {
        const QString base = QStringLiteral("/sys/class/net/") + name;
        // The values end in a newline, as the kernel writes them, so the tests also cover its
        // removal by the reader.
        file(base + QStringLiteral("/address"), address + "\n");
        file(base + QStringLiteral("/type"), type + "\n");
        file(base + QStringLiteral("/operstate"), state + "\n");
        // The presence of this folder is the only thing that separates a physical interface from a
        // virtual one in the fixture.
        if (physical) folder(base + QStringLiteral("/device"));
    }

    // The file name is a parameter because a battery reports its state in "status" and a mains
    // supply in "online".
    void powerSupply(const QString &name, const QByteArray &type, const QByteArray &statusFile, const QByteArray &value)
    {
        const QString base = QStringLiteral("/sys/class/power_supply/") + name;
        file(base + QStringLiteral("/type"), type + "\n");
        file(base + QLatin1Char('/') + QString::fromLatin1(statusFile), value + "\n");
    }

private:
    QString m_root;
};

// The first line of the kernel's route table holds column names, so a reader has to get past it
// before it meets a route.
const QByteArray kRouteHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

} // namespace

TEST(HostInformation, HardwareAddressIsSixLowerCaseBytesOfThePrimaryInterface)
{
    struct Case {
        const char *name;
        QByteArray address;
        bool physical;
        const char *expected;
    };
    // An empty expected text stands for two things at once: no address is returned and the error
    // is logged. The all-zero address and the five-byte one are refused even though their
    // interface is physical.
    const Case cases[] = {
        {"lower case", "0a:1b:2c:3d:4e:5f", true, "0a:1b:2c:3d:4e:5f"},
        {"upper case", "0A:1B:2C:3D:4E:5F", true, "0a:1b:2c:3d:4e:5f"},
        {"small bytes", "00:01:02:03:04:05", true, "00:01:02:03:04:05"},
        {"all zero", "00:00:00:00:00:00", true, ""},
        {"virtual only", "0a:1b:2c:3d:4e:5f", false, ""},
        {"not six bytes", "0a:1b:2c:3d:4e", true, ""},
    };
    for (const Case &c : cases) {
        FixtureHost host;
        host.interface(QStringLiteral("lo"), "00:00:00:00:00:00", false, "unknown", "772");
        // A virtual bridge sorts first but has no device.
        host.interface(QStringLiteral("br0"), "02:42:ac:11:00:01", false);
        // With physical false, neither lo, br0 nor eth0 has a device, so there is no primary
        // interface to take an address from.
        host.interface(QStringLiteral("eth0"), c.address, c.physical);
        TestSupport::LogCapture log;
        EXPECT_EQ(QZHostInformation::macAddress(), QString::fromLatin1(c.expected)) << c.name;
        // The comparison with 0 looks at the first character, so it is true just for the empty
        // expected text. The error line must appear in those cases and stay out of the log in the
        // others.
        EXPECT_EQ(log.contains(QStringLiteral("Error:    GetMACAddress returned 0x00000005")), *c.expected == 0) << c.name;
    }
    // The formatter is checked on raw bytes too: 0x0a has to become "0a" with its leading zero, or
    // the text would lose its fixed width of 17 characters.
    EXPECT_EQ(QZHostInformation::macAddressFromBytes(QByteArray::fromHex("0a1b2c3d4e5f")), QStringLiteral("0a:1b:2c:3d:4e:5f"));
}

TEST(HostInformation, OnlineWhenADefaultRouteRunsOverAnInterfaceThatIsUp)
{
    struct Case {
        const char *name;
        QByteArray route;       // null: no route file
        QByteArray ipv6Route;   // null: no file
        QByteArray state;
        bool online;
    };
    // A destination and mask of all zeros make this the default route. The lowest bit of Flags
    // marks a route as up: 0003 has it, while 0002 in defaultDown does not. localOnly is up, but
    // it has a real destination and mask, so it leads only to the local network.
    const QByteArray defaultRoute = kRouteHeader + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    const QByteArray localOnly = kRouteHeader + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    const QByteArray defaultDown = kRouteHeader + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
    // In the IPv6 table the default route is 32 zero digits with prefix length 00, and the
    // interface name comes last in the line. Its case pairs it with localOnly, so only the IPv6
    // table can make the host count as online.
    const QByteArray v6Default = QByteArray(32, '0') + " 00 " + QByteArray(32, '0') + " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth0\n";
    const Case cases[] = {
        {"default route", defaultRoute, {}, "up", true},
        {"interface down", defaultRoute, {}, "down", false},
        {"route not up", defaultDown, {}, "up", false},
        {"local network only", localOnly, {}, "up", false},
        {"IPv6 default route", localOnly, v6Default, "up", true},
        {"no routing tables", {}, {}, "up", false},
    };
    for (const Case &c : cases) {
        FixtureHost host;
        host.interface(QStringLiteral("eth0"), "0a:1b:2c:3d:4e:5f", true, c.state);
        // A null array leaves the file out altogether, which differs from an empty file. With both
        // tables absent the answer has to be offline.
        if (!c.route.isNull()) host.file(QStringLiteral("/proc/net/route"), c.route);
        if (!c.ipv6Route.isNull()) host.file(QStringLiteral("/proc/net/ipv6_route"), c.ipv6Route);
        EXPECT_EQ(QZHostInformation::isOnline(), c.online) << c.name;
    }
}

TEST(HostInformation, OnBatteryOnlyWhileABatteryDischarges)
{
    struct Case {
        const char *name;
        QByteArray batteryStatus;   // null: no battery
        QByteArray mainsOnline;     // null: no mains supply
        bool onBattery;
    };
    // The battery's own status decides. "Discharging" is enough without a mains entry, and a host
    // without a battery is not on battery even when no mains supply is listed.
    const Case cases[] = {
        {"discharging", "Discharging", "0", true},
        {"discharging, no mains entry", "Discharging", {}, true},
        {"charging", "Charging", "1", false},
        {"full on mains", "Full", "1", false},
        {"desktop without battery", {}, "1", false},
        {"no power information", {}, {}, false},
    };
    for (const Case &c : cases) {
        FixtureHost host;
        // Created even when no supply follows, so the last case reads an empty folder and not a
        // missing one.
        host.folder(QStringLiteral("/sys/class/power_supply"));
        if (!c.batteryStatus.isNull()) host.powerSupply(QStringLiteral("BAT0"), "Battery", "status", c.batteryStatus);
        if (!c.mainsOnline.isNull()) host.powerSupply(QStringLiteral("AC"), "Mains", "online", c.mainsOnline);
        EXPECT_EQ(QZHostInformation::runsOnBattery(), c.onBattery) << c.name;
    }
}

TEST(HostInformation, HardwareIdentifiersAndUptime)
{
    FixtureHost host;
    // The fixture is still empty here, so these three checks fix the answers for missing sources:
    // null texts, and -1 for the uptime, which cannot be mistaken for a host that has just
    // started.
    EXPECT_TRUE(QZHostInformation::UUID().isNull());
    EXPECT_TRUE(QZHostInformation::serialNumber().isNull());
    EXPECT_EQ(QZHostInformation::uptime(), -1);

    host.file(QStringLiteral("/etc/machine-id"), "0123456789abcdef0123456789abcdef\n");
    // The 32 digits are grouped as 8-4-4-4-12 and put in upper case, so both sources give the same
    // form of identifier.
    EXPECT_EQ(QZHostInformation::UUID(), QStringLiteral("01234567-89AB-CDEF-0123-456789ABCDEF"));
    host.file(QStringLiteral("/sys/class/dmi/id/product_uuid"), "4c4c4544-0042-3510-8051-b4c04f4e4d32\n");
    // The machine-id file is still there, so this also shows that the firmware's identifier takes
    // precedence over it.
    EXPECT_EQ(QZHostInformation::UUID(), QStringLiteral("4C4C4544-0042-3510-8051-B4C04F4E4D32"));
    host.file(QStringLiteral("/sys/class/dmi/id/product_serial"), "C02XK0ABJGH5\n");
    EXPECT_EQ(QZHostInformation::serialNumber(), QStringLiteral("C02XK0ABJGH5"));

    // The btime line holds the boot time in epoch seconds, placed between other lines so that it
    // has to be found by its name. With the clock set to 1700003600 the uptime is 1700003600 -
    // 1700000000 = 3600.
    host.file(QStringLiteral("/proc/stat"), "cpu  1 2 3\nbtime 1700000000\nprocesses 5\n");
    Platform::Clock::setNow(QDateTime::fromSecsSinceEpoch(1700003600, Qt::UTC));
    EXPECT_EQ(QZHostInformation::uptime(), 3600);
    // The pinned time is process-wide and would otherwise reach the tests that follow.
    Platform::Clock::setNow(QDateTime());
}

// The model: the firmware's product name, else the device tree's model, else a
// plain word; never an empty or missing text.
TEST(HostInformation, MachineModelFromFirmwareOrDeviceTree)
{
    // A null array means that no file is written. The "\n" below is not null, so it produces a
    // file that exists but names nothing.
    const QByteArray absent = QByteArray();
    struct Case {
        const char *name;
        QByteArray productName;   // null: no such file
        QByteArray deviceTreeModel;
        QString expected;
    };
    // The explicit length 16 covers the 15 visible characters and the zero after them; without it
    // QByteArray would stop at the zero and the case would test nothing. Blank names and the
    // fillers some firmware ships count as no answer, compared without regard to case, so the
    // search moves on to the device tree and then to "unknown".
    const Case cases[] = {
        {"nothing to read", absent, absent, QStringLiteral("unknown")},
        {"firmware product name", "MacBookPro18,3\n", absent, QStringLiteral("MacBookPro18,3")},
        {"product name before the device tree", "Latitude 7440\n", QByteArray("Board 4 Model B\0", 16), QStringLiteral("Latitude 7440")},
        {"device tree only, with its terminating zero", absent, QByteArray("Board 4 Model B\0", 16), QStringLiteral("Board 4 Model B")},
        {"empty product name", "\n", QByteArray("Board 4 Model B\0", 16), QStringLiteral("Board 4 Model B")},
        {"blank product name, nothing else", "  \n", absent, QStringLiteral("unknown")},
        {"unfilled product name", "To Be Filled By O.E.M.\n", absent, QStringLiteral("unknown")},
        {"placeholder in other case", "system product name\n", QByteArray("Board 5\0", 8), QStringLiteral("Board 5")},
        {"empty device tree", absent, QByteArray("\0", 1), QStringLiteral("unknown")},
    };
    for (const Case &c : cases) {
        FixtureHost host;
        if (!c.productName.isNull()) host.file(QStringLiteral("/sys/class/dmi/id/product_name"), c.productName);
        if (!c.deviceTreeModel.isNull()) host.file(QStringLiteral("/sys/firmware/devicetree/base/model"), c.deviceTreeModel);
        EXPECT_EQ(QZHostInformation::machineType(), c.expected) << c.name;
    }
    // At most 255 bytes, as the system's own answer.
    FixtureHost host;
    // All characters are ASCII, so bytes and characters agree: 300 go in and the first 255 come
    // out.
    host.file(QStringLiteral("/sys/class/dmi/id/product_name"), QByteArray(300, 'M'));
    EXPECT_EQ(QZHostInformation::machineType(), QString(255, QLatin1Char('M')));
}

TEST(HostInformation, BootDiskNumberIsKeptOnceKnown)
{
    FixtureHost host;
    // A disk is a block entry with a device folder. nvme0n1 and sda qualify, and sda2 lies inside
    // sda as its partition.
    host.folder(QStringLiteral("/sys/block/nvme0n1/device"));
    host.folder(QStringLiteral("/sys/block/sda/device"));
    host.folder(QStringLiteral("/sys/block/sda/sda2"));
    host.folder(QStringLiteral("/sys/block/loop0"));   // no device: not a disk
    // The order matters for the rest of the test: sda is at position 1, which is the number
    // expected for the boot disk below.
    EXPECT_EQ(Platform::HostFacts::wholeDisks(), (QStringList{"nvme0n1", "sda"}));
    EXPECT_EQ(Platform::HostFacts::wholeDiskOfDevice(QStringLiteral("/dev/sda2")), QStringLiteral("sda"));

    // Unknown answers are not kept ...
    host.file(QStringLiteral("/proc/mounts"), "overlay / overlay rw 0 0\n");
    // An overlay is no disk device, so the answer is unknown. This check has to come before the
    // successful one, because a known answer is kept and would hide it.
    EXPECT_EQ(QZHostInformation::bootDiskBSDNum(), -1);
    // ... a known one is (the later mount on "/" counts).
    host.file(QStringLiteral("/proc/mounts"), "/dev/disk3s1s1 / apfs ro 0 0\n/dev/sda2 / ext4 rw 0 0\n");
    // The second mount on "/" covers the first, so /dev/sda2 is the root. It belongs to sda, and
    // sda gives 1.
    EXPECT_EQ(QZHostInformation::bootDiskBSDNum(), 1);
    host.file(QStringLiteral("/proc/mounts"), "/dev/disk3s1s1 / apfs ro 0 0\n");
    // The mounts no longer mention sda, so the 1 can only be the kept answer. It also outlives
    // this fixture, and a later test in the same process cannot expect a fresh lookup.
    EXPECT_EQ(QZHostInformation::bootDiskBSDNum(), 1);
}

TEST(HostInformation, IPAddressIsTheFirstActiveOneThatIsNoLoopback)
{
    using Platform::InterfaceAddress;
    struct Case {
        const char *name;
        // The optional keeps an unreadable list, nullopt, apart from a list that was read.
        std::optional<QList<InterfaceAddress>> list;
        const char *ipv4;
        const char *ipv6;
    };
    // The first flag says whether the interface is active, the second whether the address is IPv6.
    // For IPv4 the walk passes over lo as loopback and eth0 as inactive and stops at wlan0, so the
    // active eth1 is not reached. For IPv6 it also ends at wlan0.
    const QList<InterfaceAddress> mixed = {
        {QStringLiteral("lo"), true, false, QStringLiteral("127.0.0.1")},
        {QStringLiteral("lo"), true, true, QStringLiteral("::1")},
        {QStringLiteral("eth0"), false, false, QStringLiteral("10.0.0.5")},
        {QStringLiteral("wlan0"), true, true, QStringLiteral("fe80::1")},
        {QStringLiteral("wlan0"), true, false, QStringLiteral("192.168.1.20")},
        {QStringLiteral("eth1"), true, false, QStringLiteral("192.168.7.7")},
    };
    const Case cases[] = {
        {"mixed", mixed, "192.168.1.20", "fe80::1"},
        {"loopback only", QList<InterfaceAddress>{mixed[0], mixed[1]}, "127.0.0.1", "::1"},
        {"list unreadable", std::nullopt, "127.0.0.1", "::1"},
    };
    for (const Case &c : cases) {
        // The list is replaced by a function that refers to the loop's current case, so it must
        // not stay installed after the loop.
        Platform::HostFacts::setInterfaceAddressesForTesting([&c] { return c.list; });
        // An unreadable list no longer ends the program: the loopback answer stands.
        EXPECT_EQ(QZHostInformation::ipAddress(false), QString::fromLatin1(c.ipv4)) << c.name;
        EXPECT_EQ(QZHostInformation::ipAddress(true), QString::fromLatin1(c.ipv6)) << c.name;
    }
    // An empty function takes the replacement away; the old one would refer to a case that no
    // longer exists.
    Platform::HostFacts::setInterfaceAddressesForTesting({});
}

TEST(HostInformation, OtherConsoleUsersLeaveOutEveryLineNamingTheCurrentUser)
{
    // The lines cover both rules. "joanna" contains "ann", so her line is left out with ann's own.
    // The ttys001 and pts/3 lines are not console sessions, while ":0" counts as one. Bob's two
    // console lines both stay, so the result keeps the order of the input and its duplicates.
    const QString who = QStringLiteral("ann      console  Jan  1 09:00\n"
                                       "joanna   console  Jan  1 09:05\n"
                                       "bob      console  Jan  1 09:10\n"
                                       "bob      ttys001  Jan  1 09:11\n"
                                       "carl     :0       2026-01-01 09:12 (:0)\n"
                                       "dora     pts/3    2026-01-01 09:13 (10.0.0.2)\n"
                                       "bob      console  Jan  1 09:20\n");
    EXPECT_EQ(QZHostInformation::otherUsersInWhoOutput(who, QStringLiteral("ann")),
              (QStringList{"bob", "carl", "bob"}));
    EXPECT_EQ(QZHostInformation::otherUsersInWhoOutput(QString(), QStringLiteral("ann")), QStringList());
}

TEST(HostInformation, DisksMergeIntoTheListByNumber)
{
    QList<QVariantMap> disks;
    // The second text is added in brackets after the name; when it is empty, as for "Backup", the
    // brackets are left out too.
    QZHostInformation::_addDiskToList(disks, 2, QStringLiteral("Data"), QStringLiteral("APFS"));
    ASSERT_EQ(disks.size(), 1);
    EXPECT_EQ(disks[0].value(QStringLiteral("DiskNumber")).toInt(), 2);
    EXPECT_EQ(disks[0].value(QStringLiteral("DiskName")).toString(), QStringLiteral("Data (APFS)"));
    // Number 2 is already listed, so no new entry is made and the new name goes in front of the
    // old one: "Backup, Data (APFS)".
    QZHostInformation::_addDiskToList(disks, 2, QStringLiteral("Backup"), QString());
    QZHostInformation::_addDiskToList(disks, 3, QStringLiteral("Other"), QString());
    ASSERT_EQ(disks.size(), 2);
    EXPECT_EQ(disks[0].value(QStringLiteral("DiskName")).toString(), QStringLiteral("Backup, Data (APFS)"));
    EXPECT_EQ(disks[1].value(QStringLiteral("DiskName")).toString(), QStringLiteral("Other"));
}

TEST(HostInformation, StoreCountryComesFromTheLastJournalEntry)
{
    // The journal is looked up below the home folder, so a file left there by an earlier run would
    // change the first answer. It is removed here and again at the end.
    const QString journal = QDir::homePath() + QStringLiteral("/Library/Application Support/App Store/updatejournal.plist");
    QFile::remove(journal);
    EXPECT_TRUE(QZHostInformation::appStoreCountryCode().isNull());
    QDir().mkpath(QFileInfo(journal).absolutePath());
    // Two entries with different countries show which one counts: "de" comes first, "us" last, and
    // "us" is the answer. The code is the first path part after the host.
    const QVariantMap entries{{QStringLiteral("autoInstalledUpdates"),
                               QVariantList{QVariantMap{{QStringLiteral("url"), QStringLiteral("https://apps.apple.com/de/app/x/id1")}},
                                            QVariantMap{{QStringLiteral("url"), QStringLiteral("https://apps.apple.com/us/app/y/id2")}}}}};
    ASSERT_TRUE(Platform::plistToFile(entries, journal, Platform::PlistFormat::XML));
    EXPECT_EQ(QZHostInformation::appStoreCountryCode(), QStringLiteral("us"));
    // The path also starts with "us", but the host is not the store's, so no country may be taken
    // from it.
    const QVariantMap other{{QStringLiteral("autoInstalledUpdates"),
                             QVariantList{QVariantMap{{QStringLiteral("url"), QStringLiteral("https://example.com/us/app")}}}}};
    ASSERT_TRUE(Platform::plistToFile(other, journal, Platform::PlistFormat::XML));
    EXPECT_TRUE(QZHostInformation::appStoreCountryCode().isNull());
    QFile::remove(journal);
}

TEST(HostInformation, RunningProcessesIncludeThisOne)
{
    bool found = false;
    // The process is matched by its number and then has to carry this program's own path, so an
    // entry with a wrong path fails as well.
    for (const RunningProcess &p : QZHostInformation::runningProcesses())
        if (p.processIdentifier == int(::getpid())) found = p.executablePath == QCoreApplication::applicationFilePath();
    EXPECT_TRUE(found);
    // Only for root is the answer known beforehand; for another user it depends on the groups of
    // the machine running the test.
    if (::getuid() == 0) { EXPECT_TRUE(QZHostInformation::isUserAdmin()); }
    EXPECT_TRUE(QZHostInformation::haveAutomationPermissions(false));
    EXPECT_FALSE(QZHostInformation::isRunningUnderRosetta2());
}

TEST(HostInformation, FullDiskAccessWhenAProtectedFileCanBeRead)
{
    // While the setting is on it grants access by itself, so it has to be off for the probe file
    // to decide.
    Platform::SystemFacts::setFullDiskAccess(false);
    const QString probe = QDir::homePath() + QStringLiteral("/Library/Safari/Bookmarks.plist");
    QFile::remove(probe);
    EXPECT_FALSE(QZHostInformation::hasFullDiskAccess());
    TestSupport::writeFile(probe, "");
    EXPECT_FALSE(QZHostInformation::hasFullDiskAccess());   // empty: no proof
    // A single byte that can be read is enough proof.
    TestSupport::writeFile(probe, "x");
    EXPECT_TRUE(QZHostInformation::hasFullDiskAccess());
    QFile::remove(probe);
    // The probe file is gone by now, so the setting alone must give the answer. It stays on for
    // the tests that follow.
    Platform::SystemFacts::setFullDiskAccess(true);
    EXPECT_TRUE(QZHostInformation::hasFullDiskAccess());
}
