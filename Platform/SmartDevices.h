// The self-monitoring (S.M.A.R.T.) pages of a disk, as the platform's disk
// drivers hand them out: the overall verdict and the 512-byte data and threshold
// pages of an ATA disk, the 512-byte health log page of an NVMe disk.
//
// Disk number N is the N-th whole disk (HostFacts::wholeDisks). Reading needs the
// rights to open the disk's device; without them the answer is NotPrivileged. Calls
// answer the platform's result codes below (0 for success).
#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

namespace Platform {

namespace IOReturn {
constexpr int Success = 0;
constexpr int Error = int(0xE00002BC);
constexpr int NoResources = int(0xE00002BE);   // no such disk, or no SMART interface
constexpr int NotPrivileged = int(0xE00002C1);
constexpr int NotResponding = int(0xE00002ED); // the disk does not answer (yet)
} // namespace IOReturn

enum class SmartInterface { None, ATA, NVMe };

class SmartDevices {
public:
    virtual ~SmartDevices() = default;

    // The SMART interface the disk offers; NoResources when there is no such disk
    // or it offers none.
    virtual int interfaceOfDisk(int disk, SmartInterface *kind) = 0;
    // ATA: whether the disk reports a threshold exceeded. The verdict is set when
    // one was read, even when a later step failed (then with that step's code).
    virtual int ataReturnStatus(int disk, std::optional<bool> *thresholdExceeded) = 0;
    // ATA: the SMART data page and the threshold page (512 bytes each).
    virtual int ataReadData(int disk, QByteArray *page) = 0;
    virtual int ataReadThresholds(int disk, QByteArray *page) = 0;
    // NVMe: the SMART / health information log page (512 bytes).
    virtual int nvmeHealthLog(int disk, QByteArray *page) = 0;

    // The process's devices: the system's disks unless a test put others in place.
    static SmartDevices *current();
    static void setCurrent(std::shared_ptr<SmartDevices> devices);
};

} // namespace Platform
