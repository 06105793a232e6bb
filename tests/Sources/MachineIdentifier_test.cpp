/*
 * Checks how a computer gets its identifier. The first two tests compare with a SHA-1 computed by
 * a local helper: one passes machine facts in directly, the other reads them from a system tree
 * laid out in a fixture folder. The last test asks for the identifier of the machine it runs on,
 * so it can check just the form and that the value is stable.
 */
#include "Sources/CGIInfoHelper.h"
#include "tests/Sources/SourcesTestSupport.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

using namespace marlo;

using SourcesTest::FixtureFolder;

namespace {

QString sha1(const QString &text)
{
    // toHex() writes two lower-case digits a byte, so the 20-byte digest becomes 40 characters,
    // the form the last test expects.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

} // namespace

TEST(MachineIdentifier, FirstFactThatIsKnown)
{
    using Facts = CGIInfoHelper::MachineFacts;
    struct Case {
        Facts facts;
        QString expected;
    };
    const QString mac = QStringLiteral("00:1c:42:aa:bb:cc");
    const QString uuid = QStringLiteral("4C4C4544-0031-3510-8054-B4C04F4E3232");
    const QString serial = QStringLiteral("C02XL0GHJGH5");
    const QString machineID = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Each row takes away the fact that won the row before, which fixes the order: address, UUID,
    // serial, machine id. With no fact at all the result is empty and not the hash of an empty
    // text.
    const Case cases[] = {
        {{mac, uuid, serial, machineID}, sha1(mac)},
        {{QString(), uuid, serial, machineID}, sha1(uuid)},
        {{QString(), QString(), serial, machineID}, sha1(serial)},
        {{QString(), QString(), QString(), machineID}, sha1(machineID)},
        {{}, QString()},
    };
    for (const Case &c : cases) EXPECT_EQ(CGIInfoHelper::machineIdentifierFromFacts(c.facts), c.expected);
}

TEST(MachineIdentifier, ReadsTheSystemFacts)
{
    FixtureFolder root;
    // The loopback, an all-zero address and a virtual interface lose to the physical one.
    root.file(QStringLiteral("sys/class/net/lo/address"), "00:00:00:00:00:00\n");
    // This address is a usable one, but br0 has no "device" entry. eth1 has the entry but a zero
    // address, so wlan0 alone meets both conditions.
    root.file(QStringLiteral("sys/class/net/br0/address"), "02:42:AC:11:00:02\n");
    root.file(QStringLiteral("sys/class/net/eth1/address"), "00:00:00:00:00:00\n");
    root.file(QStringLiteral("sys/class/net/eth1/device/vendor"), "x");
    root.file(QStringLiteral("sys/class/net/wlan0/address"), "A4:5E:60:01:02:03\n");
    root.file(QStringLiteral("sys/class/net/wlan0/device/vendor"), "x");
    root.file(QStringLiteral("etc/machine-id"), "0123456789abcdef0123456789abcdef\n");
    CGIInfoHelper::MachineFacts facts = CGIInfoHelper::readMachineFacts(root.path);
    // The file holds upper-case digits and a line end; the fact comes back in lower case and
    // trimmed.
    EXPECT_EQ(facts.hardwareAddress, QStringLiteral("a4:5e:60:01:02:03"));
    EXPECT_TRUE(facts.hardwareUUID.isEmpty());
    EXPECT_EQ(facts.machineID, QStringLiteral("0123456789abcdef0123456789abcdef"));

    // Without any interface address, UUID or serial the machine id names the computer.
    QFile::remove(root.path + QStringLiteral("/sys/class/net/wlan0/address"));
    // lo and eth1 stay behind with their zero addresses, which must not be taken even when nothing
    // better is left.
    QFile::remove(root.path + QStringLiteral("/sys/class/net/br0/address"));
    facts = CGIInfoHelper::readMachineFacts(root.path);
    EXPECT_TRUE(facts.hardwareAddress.isEmpty());
    EXPECT_EQ(CGIInfoHelper::machineIdentifierFromFacts(facts), sha1(QStringLiteral("0123456789abcdef0123456789abcdef")));

    // Once a UUID can be read it outranks the machine id, which is still there. The text is hashed
    // without its line end.
    root.file(QStringLiteral("sys/class/dmi/id/product_uuid"), "4c4c4544-0031\n");
    EXPECT_EQ(CGIInfoHelper::machineIdentifierFromFacts(CGIInfoHelper::readMachineFacts(root.path)), sha1(QStringLiteral("4c4c4544-0031")));
}

TEST(MachineIdentifier, ComputedOncePerProcess)
{
    const QString first = CGIInfoHelper::uniqueIdentifierForDB();
    EXPECT_EQ(first.size(), 40);
    EXPECT_EQ(first, first.toLower());
    EXPECT_EQ(CGIInfoHelper::uniqueIdentifierForDB(), first);
}
