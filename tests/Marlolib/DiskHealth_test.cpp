// Disk health verdicts and attribute tables over disks that answer from fixtures.
#include "Marlolib/Mac/QZHostInformation.h"
#include "Platform/Clock.h"
#include "Platform/SmartDevices.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>

using namespace marlo;
using Platform::IOReturn::NoResources;
using Platform::IOReturn::NotResponding;
using Platform::IOReturn::Success;

namespace {

// Disk 0 answers what the test set; no other disk exists.
class FixtureDisks : public Platform::SmartDevices {
public:
    Platform::SmartInterface kind = Platform::SmartInterface::ATA;
    int silentAttempts = 0;      // answers NotResponding this many times first
    int statusCode = Success;    // after that
    bool exceeded = false;
    // A null array stands for a page that can't be read. That differs from a page of zeros, which
    // is read successfully.
    QByteArray data, thresholds, healthLog;
    // Counts the status calls of both kinds of disk, silent ones included, but not the reads of
    // the data and threshold pages.
    int attempts = 0;

    int interfaceOfDisk(int disk, Platform::SmartInterface *k) override
    {
        // Leaves the kind unset for an unknown disk, so the caller has to go by the returned code.
        if (disk != 0) return NoResources;
        *k = kind;
        return Success;
    }
    // After the verdict a step may still fail (statusCode).
    int ataReturnStatus(int, std::optional<bool> *e) override
    {
        // The count goes up before the comparison: with silentAttempts at 3, calls 1 to 3 stay
        // silent and the fourth answers. A silent call leaves the verdict unset.
        if (++attempts <= silentAttempts) return NotResponding;
        *e = exceeded;
        // The verdict is already stored at this point, so an error code here arrives together with
        // a usable verdict.
        return statusCode;
    }
    int ataReadData(int, QByteArray *page) override
    {
        *page = data;
        return data.isNull() ? NotResponding : Success;
    }
    int ataReadThresholds(int, QByteArray *page) override
    {
        *page = thresholds;
        return thresholds.isNull() ? NotResponding : Success;
    }
    int nvmeHealthLog(int, QByteArray *page) override
    {
        // Shares the counter with the ATA status call; a test sets one kind of disk at a time.
        if (++attempts <= silentAttempts) return NotResponding;
        *page = healthLog;
        return healthLog.isNull() ? NotResponding : Success;
    }
};

class DiskHealth : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture's disks and the sleep scale are process-wide settings. Both are put back in
        // TearDown, or later tests would see these disks and the shortened sleeps.
        disks = std::make_shared<FixtureDisks>();
        Platform::SmartDevices::setCurrent(disks);
        previousScale = Platform::Clock::sleepScale();
        // Sleeps taken through the clock shrink to a thousandth, which keeps a case with dozens of
        // tries short.
        Platform::Clock::setSleepScale(0.001);
    }
    void TearDown() override
    {
        Platform::SmartDevices::setCurrent(nullptr);
        Platform::Clock::setSleepScale(previousScale);
    }
    // Shared with SmartDevices, so a test can change the answers after the disks are installed.
    std::shared_ptr<FixtureDisks> disks;
    double previousScale = 1;
};

// A 512-byte page whose last byte makes the sum 0.
QByteArray withChecksum(QByteArray page)
{
    // Shorter pages are padded with zeros; the last byte is left out of the sum below because it
    // is overwritten.
    page.resize(512, '\0');
    quint8 sum = 0;
    for (int i = 0; i < 511; ++i) sum = quint8(sum + quint8(page.at(i)));
    // Adds what is missing to the next multiple of 256: a sum of 0x30 gets 0xD0. A sum of 0 gives
    // 0x100, which the cast turns into 0.
    page[511] = char(quint8(0x100 - sum));
    return page;
}

// Slots of 12 bytes follow a 2-byte header, so slot 2 starts at byte 26. As many bytes are
// replaced as are given, which keeps the page's length; a shorter entry leaves the rest of its
// slot alone.
void putSlot(QByteArray &page, int slot, const QByteArray &bytes) { page.replace(2 + slot * 12, bytes.size(), bytes); }

} // namespace

TEST_F(DiskHealth, AMissingDiskIsNotAvailable)
{
    EXPECT_EQ(QZHostInformation::getDiskSMARTStatus(7), DiskSMARTStatus::NotAvailable);
    EXPECT_FALSE(QZHostInformation::getDiskSMARTAttributes(7).has_value());
    // The system's disks too: no disk has this number.
    Platform::SmartDevices::setCurrent(nullptr);
    EXPECT_EQ(QZHostInformation::getDiskSMARTStatus(9999), DiskSMARTStatus::NotAvailable);
    EXPECT_FALSE(QZHostInformation::getDiskSMARTAttributes(9999).has_value());
}

TEST_F(DiskHealth, VerdictsOfATAAndNVMeDisks)
{
    // The last column pins the number of tries: a disk that keeps silent is asked 51 times, the
    // first try and 50 more, and a disk without a SMART interface isn't asked at all.
    struct Case {
        const char *name;
        Platform::SmartInterface kind;
        bool exceeded;
        char criticalWarning;
        int silent;
        DiskSMARTStatus status;
        int attempts;
    };
    using K = Platform::SmartInterface;
    const Case cases[] = {
        {"ATA good", K::ATA, false, 0, 0, DiskSMARTStatus::Verified, 1},
        {"ATA failing", K::ATA, true, 0, 0, DiskSMARTStatus::Failing, 1},
        {"ATA wakes up after three tries", K::ATA, false, 0, 3, DiskSMARTStatus::Verified, 4},
        {"ATA never answers", K::ATA, false, 0, 1000, DiskSMARTStatus::Unknown, 51},
        {"NVMe good", K::NVMe, false, 0, 0, DiskSMARTStatus::Verified, 1},
        {"NVMe warning", K::NVMe, false, 4, 0, DiskSMARTStatus::Failing, 1},
        {"no SMART interface", K::None, false, 0, 0, DiskSMARTStatus::NotAvailable, 0},
    };
    for (const Case &c : cases) {
        // The same disks serve all rows, so the count must start again for each.
        disks->attempts = 0;
        disks->kind = c.kind;
        disks->exceeded = c.exceeded;
        disks->silentAttempts = c.silent;
        // A log of zeros reports no trouble, so the warning byte at offset 0 alone decides the
        // NVMe verdict. ATA rows don't read the log.
        disks->healthLog = QByteArray(512, '\0');
        disks->healthLog[0] = c.criticalWarning;
        EXPECT_EQ(QZHostInformation::getDiskSMARTStatus(0), c.status) << c.name;
        EXPECT_EQ(disks->attempts, c.attempts) << c.name;
    }
}

TEST_F(DiskHealth, AGoodVerdictWithAnErrorIsDowngradedToUnknown)
{
    disks->statusCode = Platform::IOReturn::Error;
    // Starts at a value that differs from the expected 2, so the check shows that the call wrote
    // it.
    quint8 status = 9;
    EXPECT_EQ(getSMARTStatusForDisk(0, &status), Platform::IOReturn::Error);
    EXPECT_EQ(status, 2);
    TestSupport::LogCapture log;
    EXPECT_EQ(QZHostInformation::getDiskSMARTStatus(0), DiskSMARTStatus::Unknown);
    // The number in the message is IOReturn::Error, the code set above, printed as a signed
    // integer.
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Error: S.M.A.R.T. check downgraded result for disk0 from VERIFIED to UNKNOWN because some error(-536870212) occurred.")));
}

TEST_F(DiskHealth, ATAAttributeTableFromTheDataAndThresholdPages)
{
    QByteArray data(512, '\0');
    // id, flags (2), current, worst, raw (6, little-endian), reserved
    putSlot(data, 0, QByteArray::fromHex("053300646306050403020100"));
    putSlot(data, 1, QByteArray::fromHex("000000ffff00000000000000"));   // identifier 0: no entry
    // The hex text holds 13 bytes; the cut to 12 keeps the entry from running into the next slot.
    putSlot(data, 2, QByteArray::fromHex("c2220028320000000000000000").left(12));
    QByteArray thresholds(512, '\0');
    putSlot(thresholds, 0, QByteArray::fromHex("050a"));
    putSlot(thresholds, 2, QByteArray::fromHex("bb2d"));   // another identifier: no threshold
    // The checksums go in last, because a change to a page after this point breaks its sum.
    disks->data = withChecksum(data);
    disks->thresholds = withChecksum(thresholds);

    const auto table = QZHostInformation::getDiskSMARTAttributes(0);
    ASSERT_TRUE(table.has_value());
    // Identifiers are the table's keys: 5 from slot 0 and 0xc2 = 194 from slot 2. Slot 1 and the
    // unused slots carry identifier 0 and leave no entry.
    EXPECT_EQ(table->keys(), (QList<int>{5, 194}));
    // Traced from slot 0: 0x64 is 100, 0x63 is 99, and the raw bytes 06 05 04 03 02 01 read
    // backwards as 0x010203040506. Flags 33 00 are 0x0033, with bit 0 (prefail) and bit 1 (online)
    // both set.
    const QVariantMap reallocated = table->value(5);
    EXPECT_EQ(reallocated.value(QStringLiteral("currentValue")).toLongLong(), 100);
    EXPECT_EQ(reallocated.value(QStringLiteral("worstValue")).toLongLong(), 99);
    EXPECT_EQ(reallocated.value(QStringLiteral("rawValue")).toLongLong(), 0x010203040506LL);
    EXPECT_EQ(reallocated.value(QStringLiteral("threshold")).toLongLong(), 10);
    EXPECT_EQ(reallocated.value(QStringLiteral("isPrefail")).toLongLong(), 1);
    EXPECT_EQ(reallocated.value(QStringLiteral("isOnline")).toLongLong(), 1);
    // Flags 0x0022 have bit 1 set but not bit 0, hence online and not prefail. The threshold page
    // holds identifier 0xbb = 187 in this slot, so its 45 isn't taken over.
    const QVariantMap temperature = table->value(194);
    EXPECT_EQ(temperature.value(QStringLiteral("threshold")).toLongLong(), 0);
    EXPECT_EQ(temperature.value(QStringLiteral("isPrefail")).toLongLong(), 0);
    EXPECT_EQ(temperature.value(QStringLiteral("isOnline")).toLongLong(), 1);

    // A page whose checksum does not add up is refused.
    disks->data[100] = char(disks->data.at(100) + 1);
    EXPECT_FALSE(QZHostInformation::getDiskSMARTAttributes(0).has_value());
}

TEST_F(DiskHealth, NVMeHealthLogFields)
{
    disks->kind = Platform::SmartInterface::NVMe;
    QByteArray log(512, '\0');
    log[0] = 0;
    // 310 is 0x0136, stored low byte first as 36 01. The table gives Celsius: 310 - 273 = 37.
    log[1] = char(310 & 0xFF);   // 310 kelvin
    log[2] = char(310 >> 8);
    log[3] = 100;                // available spare
    log[4] = 10;                 // its threshold
    log[5] = 3;                  // percentage used
    log.replace(32, 16, QByteArray::fromHex("0100000000000000ffffffffffffffff"));   // data units read: low 64 bits only
    // 39 30 is 0x3039 = 12345, low byte first.
    log.replace(128, 16, QByteArray::fromHex("39300000000000000000000000000000"));  // power-on hours 12345
    disks->healthLog = log;
    const auto table = QZHostInformation::getDiskSMARTAttributes(0);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->firstKey(), 900);
    EXPECT_EQ(table->lastKey(), 914);
    EXPECT_EQ(table->value(901).value(QStringLiteral("currentValue")).toLongLong(), 37);
    EXPECT_EQ(table->value(902).value(QStringLiteral("currentValue")).toLongLong(), 100);
    // The spare's threshold shows up twice: as the threshold of entry 902 and as the value of
    // entry 903.
    EXPECT_EQ(table->value(902).value(QStringLiteral("threshold")).toLongLong(), 10);
    EXPECT_EQ(table->value(903).value(QStringLiteral("currentValue")).toLongLong(), 10);
    EXPECT_EQ(table->value(904).value(QStringLiteral("currentValue")).toLongLong(), 3);
    EXPECT_EQ(table->value(905).value(QStringLiteral("currentValue")).toLongLong(), 1);
    EXPECT_EQ(table->value(911).value(QStringLiteral("currentValue")).toLongLong(), 12345);
    for (int key = 900; key <= 914; ++key) EXPECT_EQ(table->value(key).value(QStringLiteral("isOnline")).toLongLong(), 1);

    // Below 273 kelvin the unsigned 16-bit difference wraps, as the table keeps it.
    log[1] = char(272 & 0xFF);
    log[2] = char(272 >> 8);
    // The fixture holds its own copy of the page, so a change to the local one has to be assigned
    // again. Here 272 - 273 = -1 becomes 65535.
    disks->healthLog = log;
    EXPECT_EQ(QZHostInformation::getDiskSMARTAttributes(0)->value(901).value(QStringLiteral("currentValue")).toLongLong(), 65535);
}
