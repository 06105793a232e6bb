// Facts about the computer, read from the kernel's information trees (/sys,
// /proc), the user and group databases and the interface list.
//
// Every file is read below the host root: "/" unless the environment variable
// VELKORA_HOST_ROOT names a fixture tree (with sys/, proc/ and etc/ below it), so
// tests can describe a machine.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Platform {

// The host root followed by the absolute path.
QString hostPath(const QString &absolutePath);

struct InterfaceAddress {
    QString interfaceName;
    bool isUp = false;
    bool isIPv6 = false;
    QString address;   // numeric text form
};

struct ProcessEntry {
    int processIdentifier = 0;
    QString executablePath;   // empty when it cannot be read
};

// Facts that name the computer; each empty when unknown.
struct MachineNamingFacts {
    QString hardwareAddress;   // the primary network interface's, "aa:bb:cc:dd:ee:ff"
    QString hardwareUUID;      // the firmware's product UUID
    QString serialNumber;      // the firmware's serial number
    QString machineID;         // the system's installation identifier
};

class HostFacts {
public:
    // The facts that name the computer, read below `root` ("/" for the running
    // system, else a fixture tree): the hardware address of the first network
    // interface other than the loopback with an address that is not all zero,
    // those backed by a device before the others, each group in name order; the
    // firmware's product UUID and serial number; the installation identifier.
    static MachineNamingFacts machineNamingFacts(const QString &root = QStringLiteral("/"));
    // Whether a network interface other than the loopback is up.
    static bool anyNetworkInterfaceIsUp();

    // The six-byte hardware address of the primary Ethernet-class interface: the
    // first, in name order, of the interfaces backed by a device (a "device" link)
    // of type 1 (Ethernet or Wi-Fi) whose address is not all zero. Empty when none.
    static QByteArray primaryHardwareAddress();

    // The hardware's UUID (upper case): the firmware's product UUID, else the
    // machine id written as a UUID. Null when neither can be read.
    static QString platformUUID();
    // The firmware's serial number; null when it cannot be read.
    static QString serialNumber();
    // The hardware model name: the firmware's product name, else the device
    // tree's model; "unknown" when neither names one (missing, empty, or a
    // placeholder such as "To Be Filled By O.E.M.").
    static QString hardwareModel();

    // When the system booted, in seconds since 1970; -1 when unknown.
    static qint64 bootTime();

    // A default route (IPv4 or IPv6) over an interface that is up. *readable is
    // false when the routing tables cannot be read.
    static bool hasDefaultRoute(bool *readable = nullptr);

    // Per power supply of the system, its state: "Battery Power" for a battery
    // that is discharging, "AC Power" for one that is not, or for a mains supply
    // that is online. Empty without power-supply information.
    static QStringList powerSourceStates();

    // The interface address list in the system's order; nothing when it cannot be read.
    static std::optional<QList<InterfaceAddress>> interfaceAddresses();
    // Replaces the list (tests); an empty function gives the system's back.
    static void setInterfaceAddressesForTesting(std::function<std::optional<QList<InterfaceAddress>>()> source);

    // Every process of the system, in the order the system lists them.
    static QList<ProcessEntry> processes();

    // The login name of the process's real user; empty when unknown.
    static QString realUserName();
    static bool realUserIsSuperUser();
    // The member list of the group; nothing when there is no such group.
    static std::optional<QStringList> groupMembers(const QString &group);

    // The device mounted at "/" (as /proc/mounts names it); empty when unknown.
    static QString rootFileSystemDevice();
    // The whole disks backed by a device (names below sys/block with a "device"
    // link), in name order: disk number N is the N-th.
    static QStringList wholeDisks();
    // The whole disk that holds the block device ("/dev/sda2" -> "sda"); empty when none.
    static QString wholeDiskOfDevice(const QString &devicePath);
};

} // namespace Platform
