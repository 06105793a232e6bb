// Facts about the computer, the user and the running application, read fresh
// from the system at each call (class members only; never instantiated).
// Every member may run on any thread and answers its failure value instead of
// raising.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>

// One running process: its executable path (empty when it cannot be read) and
// its identifier.
struct RunningProcess {
    QString executablePath;
    int processIdentifier = 0;
};

// Disk health verdicts.
enum class DiskSMARTStatus : quint8 { Unknown = 0, Failing = 1, Verified = 2, NotAvailable = 3 };

// Attribute number -> {"currentValue", "worstValue", "rawValue", "threshold",
// "isPrefail", "isOnline"} (some of them).
using DiskSMARTAttributes = QMap<int, QVariantMap>;

class QZHostInformation {
public:
    QZHostInformation() = delete;

    // The primary network interface's hardware address as six lower-case
    // two-digit hexadecimal bytes joined by ":"; "" when there is none (logged).
    static QString macAddress();
    static QString macAddressFromBytes(const QByteArray &bytes);
    static QString UUID();           // null when unknown
    static QString serialNumber();   // null when unknown
    static QString machineType();    // the hardware model; "unknown" when the machine names none
    // Seconds since the system booted (whole seconds); -1 when unknown.
    static double uptime();
    // The default route is reachable.
    static bool isOnline();
    static bool runsOnBattery();
    // The user is an administrator: the super-user, or listed among the members
    // of the administrators' group.
    static bool isUserAdmin();
    static bool hasFullDiskAccess();
    static bool haveAutomationPermissions(bool ask);
    static bool isRunningUnderRosetta2();
    static bool isRunningTranslocatedOrReadonly();
    static bool isRunningFromDiskImage();
    // The store country of the user's account, from the App Store's update journal; null when unknown.
    static QString appStoreCountryCode();
    static QList<RunningProcess> runningProcesses();
    static QStringList otherLoggedInUsers();
    // The console users in the output of "who" that are not the current user.
    static QStringList otherUsersInWhoOutput(const QString &whoOutput, const QString &currentUser);
    // The local host name followed by ".local"; "" when unknown (logged).
    static QString ipName();
    // The first address of the family on an active interface that is not a
    // loopback; "::1" or "127.0.0.1" when there is none or the list cannot be read.
    static QString ipAddress(bool ipv6);
    // The number of the whole disk that holds the root volume; -1 when unknown.
    static int bootDiskBSDNum();
    // Merges a disk into a list of {"DiskNumber", "DiskName"} entries.
    static void _addDiskToList(QList<QVariantMap> &list, int number, const QString &name, const QString &detail);
    static QUrl growlInstallURL();

    // Disk health (S.M.A.R.T.) of disk number N.
    static DiskSMARTStatus getDiskSMARTStatus(int disk);
    static std::optional<DiskSMARTAttributes> getDiskSMARTAttributes(int disk);
    // The ATA attribute table of a SMART data page and its threshold page.
    static DiskSMARTAttributes ataAttributesFromPages(const QByteArray &data, const QByteArray &thresholds);
    // The fields of an NVMe health information log page (keys 900 to 914).
    static DiskSMARTAttributes nvmeAttributesFromLogPage(const QByteArray &page);
};

namespace marlo {

// One verdict of disk N: *status is set to 0 first and to 1 or 2 when a verdict
// was read; answers the platform's result code.
int getSMARTStatusForDisk(int disk, quint8 *status);

} // namespace marlo
