/*
 * Reads SMART verdicts and 512-byte pages from Linux disks through ioctl calls and turns failures
 * into IOReturn codes. A disk number is looked up in HostFacts::wholeDisks on each call, then the
 * device node is opened read-only for one command and closed again. The ATA reads share
 * ataCommand, which builds the command block and interprets the sense data, while the NVMe log has
 * its own path. Callers get the implementation from SmartDevices::current, where a replacement set
 * by setCurrent goes before the system's disks.
 */
#include "Platform/SmartDevices.h"

#include "Platform/HookSlot.h"
#include "Platform/HostFacts.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Platform {

namespace {

// Groups errors by what they tell the caller. A device that does not know the ioctl (ENOTTY,
// EINVAL) counts as having no SMART interface, while EBUSY or ETIMEDOUT mean that a later try may
// succeed.
int codeOfErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTTY:
    case EINVAL:
    case EOPNOTSUPP: return IOReturn::NoResources;
    case EACCES:
    case EPERM: return IOReturn::NotPrivileged;
    case EBUSY:
    case EAGAIN:
    case ETIMEDOUT:
    case EIO: return IOReturn::NotResponding;
    default: return IOReturn::Error;
    }
}

// The system's disks through the kernel's pass-through interfaces: SG_IO with ATA
// PASS-THROUGH (16) for ATA disks, the NVMe admin command for NVMe disks. Only
// read commands are sent.
class SystemSmartDevices : public SmartDevices {
public:
    int interfaceOfDisk(int disk, SmartInterface *kind) override
    {
        *kind = SmartInterface::None;
        const QString name = diskName(disk);
        if (name.isEmpty()) return IOReturn::NoResources;
        if (name.startsWith(QLatin1String("nvme"))) {
            *kind = SmartInterface::NVMe;
            return IOReturn::Success;
        }
        // Disks behind the ATA layer call their vendor "ATA".
        QFile vendor(hostPath(QStringLiteral("/sys/block/") + name + QStringLiteral("/device/vendor")));
        // Both the name and the vendor must fit: a disk whose vendor file cannot be read or names
        // another vendor, as SCSI disks do, offers no interface.
        if (name.startsWith(QLatin1String("sd")) && vendor.open(QIODevice::ReadOnly) && vendor.readAll().trimmed() == "ATA") {
            *kind = SmartInterface::ATA;
            return IOReturn::Success;
        }
        return IOReturn::NoResources;
    }

    int ataReturnStatus(int disk, std::optional<bool> *thresholdExceeded) override
    {
        uint8_t mid = 0, high = 0;
        const int code = ataCommand(disk, 0xDA, false, nullptr, &mid, &high);
        if (code != IOReturn::Success) return code;
        // ataCommand sends 4F and C2 in the mid and high registers. A disk within its thresholds
        // returns them unchanged, one beyond them returns F4 and 2C; other values give no verdict
        // and *thresholdExceeded stays as it was.
        if (mid == 0x4F && high == 0xC2) *thresholdExceeded = false;
        else if (mid == 0xF4 && high == 0x2C) *thresholdExceeded = true;
        else return IOReturn::Error;
        return IOReturn::Success;
    }

    int ataReadData(int disk, QByteArray *page) override { return ataCommand(disk, 0xD0, true, page, nullptr, nullptr); }
    int ataReadThresholds(int disk, QByteArray *page) override
    {
        return ataCommand(disk, 0xD1, true, page, nullptr, nullptr);
    }

    int nvmeHealthLog(int disk, QByteArray *page) override
    {
        const QString name = diskName(disk);
        if (name.isEmpty()) return IOReturn::NoResources;
        const int fd = ::open(QFile::encodeName(QStringLiteral("/dev/") + name).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return codeOfErrno(errno);
        QByteArray buffer(512, '\0');
        nvme_admin_cmd cmd{};
        cmd.opcode = 0x02;   // Get Log Page
        cmd.nsid = 0xFFFFFFFF;
        cmd.addr = reinterpret_cast<uintptr_t>(buffer.data());
        cmd.data_len = 512;
        // The dword count in the upper half is zero-based: 127 asks for 128 dwords, and 128 * 4 =
        // 512 bytes, which must agree with data_len and the buffer.
        cmd.cdw10 = (127u << 16) | 0x02;   // 128 dwords of log page 2 (SMART / health information)
        cmd.timeout_ms = 5000;
        const int result = ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
        // Saved at once, as close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (result < 0) return codeOfErrno(error);
        if (result > 0) return IOReturn::Error;   // the controller's status
        *page = buffer;
        return IOReturn::Success;
    }

private:
    // A number outside the list gives an empty name, which the callers turn into NoResources
    // before they open anything.
    static QString diskName(int disk)
    {
        const QStringList disks = HostFacts::wholeDisks();
        return disk >= 0 && disk < disks.size() ? disks.at(disk) : QString();
    }

    // SMART (command B0h) with the feature; for the non-data form the LBA mid and
    // high registers of the answer come back.
    static int ataCommand(int disk, uint8_t feature, bool dataIn, QByteArray *page, uint8_t *lbaMid, uint8_t *lbaHigh)
    {
        const QString name = diskName(disk);
        if (name.isEmpty()) return IOReturn::NoResources;
        const int fd = ::open(QFile::encodeName(QStringLiteral("/dev/") + name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return codeOfErrno(errno);
        unsigned char cdb[16] = {};
        cdb[0] = 0x85;   // ATA PASS-THROUGH (16)
        if (dataIn) {
            cdb[1] = 4 << 1;   // PIO data-in
            cdb[2] = 0x0E;     // from the device, length in blocks given by the sector count
        } else {
            cdb[1] = 3 << 1;   // non-data
            cdb[2] = 0x20;     // return the registers
        }
        cdb[4] = feature;
        // One sector of 512 bytes for a page, in step with dxfer_len below; none when just the
        // registers are wanted.
        cdb[6] = dataIn ? 1 : 0;
        // The ATA standard requires these two values in the LBA mid and high registers of a SMART
        // command; a drive rejects it without them.
        cdb[10] = 0x4F;
        cdb[12] = 0xC2;
        cdb[14] = 0xB0;
        unsigned char sense[32] = {};
        QByteArray buffer(512, '\0');
        sg_io_hdr_t io{};
        io.interface_id = 'S';
        io.cmd_len = sizeof cdb;
        io.cmdp = cdb;
        io.mx_sb_len = sizeof sense;
        io.sbp = sense;
        io.timeout = 5000;
        io.dxfer_direction = dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
        if (dataIn) {
            io.dxferp = buffer.data();
            io.dxfer_len = 512;
        }
        const int result = ::ioctl(fd, SG_IO, &io);
        const int error = errno;
        ::close(fd);
        if (result != 0) return codeOfErrno(error);
        // The ioctl can succeed although the command never reached the disk; the host adapter's
        // status tells.
        if (io.host_status != 0) return IOReturn::NotResponding;

        // Descriptor sense (0x72) holds the key in the low half of byte 1, fixed sense (0x70) in
        // that of byte 2. A buffer left at zero, with no sense returned, gives key 0.
        const int format = sense[0] & 0x7F;
        const int key = format == 0x72 ? (sense[1] & 0x0F) : format == 0x70 ? (sense[2] & 0x0F) : 0;
        if (key == 0x05) return IOReturn::NoResources;   // illegal request: no SMART here
        if (!dataIn) {
            // The ATA status return descriptor carries the registers.
            const unsigned char *d = sense + 8;
            // The first descriptor follows the 8-byte sense header, so the registers read below
            // are sense[17] and sense[19]. Fixed sense has no such descriptor, and the verdict
            // cannot be read from it.
            if (format != 0x72 || d[0] != 0x09) return IOReturn::Error;
            // Bit 0 of the ATA status byte is the error bit; with it set the command failed and
            // the registers hold no verdict.
            if (d[13] & 0x01) return IOReturn::Error;
            *lbaMid = d[9];
            *lbaHigh = d[11];
            return IOReturn::Success;
        }
        // Key 1 is a recovered error: the data did arrive, so the page is kept. On the error
        // returns *page stays untouched.
        if (key != 0 && key != 0x01) return IOReturn::Error;
        *page = buffer;
        return IOReturn::Success;
    }
};

// A test's devices; none: the system's.
HookSlot<std::shared_ptr<SmartDevices>> &replacement()
{
    static HookSlot<std::shared_ptr<SmartDevices>> slot;
    return slot;
}

} // namespace

SmartDevices *SmartDevices::current()
{
    static SystemSmartDevices system;
    const std::shared_ptr<SmartDevices> devices = replacement().get();
    // An empty pointer in the slot selects the system's disks.
    return devices ? devices.get() : &system;
}

void SmartDevices::setCurrent(std::shared_ptr<SmartDevices> devices) { replacement().set(std::move(devices)); }

} // namespace Platform
