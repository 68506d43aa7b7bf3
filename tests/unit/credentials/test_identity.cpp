// The machine identifier as this machine gives it.
#include "credentials/credentials_p.h"
#include "platform/platform.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

TEST(MachineIdentity, MachineIdFileWithoutItsLineEnd)
{
    QFile f(QStringLiteral("/etc/machine-id"));
    // The name can be changed only while the file is closed, which holds after a failed open. The
    // next condition tries the second path only in that case and skips the test if neither opens.
    if (!f.open(QIODevice::ReadOnly))
        f.setFileName(QStringLiteral("/var/lib/dbus/machine-id"));
    if (!f.isOpen() && !f.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "this machine has no machine-id";
    const std::string expected = f.readAll().trimmed().toStdString();
    EXPECT_EQ(platform::machine_guid(), expected);
    EXPECT_EQ(credentials::_machine_id().toStdString(), expected);
}

TEST(MachineIdentity, HardwareAddressOfTheLowestNamedInterface)
{
    // Worked out here independently: lowest name, not loopback, six octets, not all zero.
    QDir net(QStringLiteral("/sys/class/net"));
    // Stays empty if no interface qualifies, and then the platform call must report none as well.
    std::optional<std::uint64_t> expected;
    for (const QString &name : net.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
        if (testenv::read_file(net.filePath(name + "/type")).trimmed() == "772")
            continue;
        const QByteArray addr = testenv::read_file(net.filePath(name + "/address")).trimmed();
        const QList<QByteArray> octets = addr.split(':');
        if (octets.size() != 6)
            continue;
        // Each octet pushes the earlier ones up by 8 bits, so 02:00:00:00:00:01 becomes
        // 0x020000000001. An address of all zeros gives 0 and the search goes on to the next name.
        std::uint64_t v = 0;
        for (const QByteArray &o : octets)
            v = (v << 8) | o.toUInt(nullptr, 16);
        if (v != 0) {
            expected = v;
            break;
        }
    }
    EXPECT_EQ(platform::hardware_address(), expected);
}
