// A machine described by files below VELKORA_HOST_ROOT while the object lives: a
// network that is up or not, a battery that discharges or not.
#pragma once

#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace TestSupport {

struct FixtureMachine {
    QString root = makeTempDir(QStringLiteral("host"));
    FixtureMachine() { qputenv("VELKORA_HOST_ROOT", root.toLocal8Bit()); }
    ~FixtureMachine() { qunsetenv("VELKORA_HOST_ROOT"); }
    FixtureMachine(const FixtureMachine &) = delete;
    FixtureMachine &operator=(const FixtureMachine &) = delete;

    void setOnline(bool online) const
    {
        writeFile(root + QStringLiteral("/sys/class/net/eth0/operstate"), "up\n");
        QByteArray routes = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
        if (online) routes += "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
        writeFile(root + QStringLiteral("/proc/net/route"), routes);
    }
    void setOnBattery(bool battery) const
    {
        writeFile(root + QStringLiteral("/sys/class/power_supply/BAT0/type"), "Battery\n");
        writeFile(root + QStringLiteral("/sys/class/power_supply/BAT0/status"), battery ? "Discharging\n" : "Charging\n");
    }
};

} // namespace TestSupport
