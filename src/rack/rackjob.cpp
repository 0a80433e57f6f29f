/*
 * Turns the continuous test into sequence text, converts a port list to and from the strings the
 * settings keep, and checks a list before a rack runs on it. Reading the settings is lenient and
 * drops what it cannot parse, while CheckRackPorts() is strict and returns the text of the first
 * problem it meets, or nullopt. The functions share no state, so they may be called in any order.
 */
#include "rackjob.h"

#include <QSet>

#include "commandline.h"
#include "sequencefile.h"

namespace qrd::rack {

namespace {

constexpr int kSpeeds[] = {9600, 19200, 38400, 57600, 115200};
// Time a cycle may take at most, for the wait on the whole run (a day at most).
constexpr int kCycleSeconds = 60;

}  // namespace

QString ContinuousSequence(int count, bool gateNotHeld, bool viaIc) {
    // One minute of slack plus one per cycle: a count of 50 gives 60 + 50 * 60 = 3060 s, cut to
    // kMaxWaitSeconds when larger.
    const int seconds = std::min(seq::kMaxWaitSeconds, 60 + count * kCycleSeconds);
    // The two-string arg() fills %1 and %2 in one pass; the later calls each take the lowest
    // marker left, so count must come before seconds.
    return QStringLiteral(
               "# 多机测试: 连续测试\n"
               "press OpenTestFormBtn\n"
               "    dialog PopOptionForm\n"
               "        set %1 \"on\"\n"
               "        set %2 \"on\"\n"
               "        set LianXuText \"%3\"\n"
               "        press RCommand\n"
               "        wait RunSummaryLabel \"*停止原因*\" %4\n"
               "        check RunSummaryLabel \"*停止原因: 达到设定次数*\"\n"
               "        press Command1\n"
               "    end\n")
        .arg(gateNotHeld ? QStringLiteral("Option1") : QStringLiteral("Option2"),
             viaIc ? QStringLiteral("Option3") : QStringLiteral("Option4"))
        .arg(count)
        .arg(seconds);
}

QStringList PortsToSettings(const std::vector<RackPort>& ports) {
    QStringList lines;
    for (const RackPort& p : ports)
        lines << p.port + u'|' + QString::number(p.speed) + u'|' + QString::number(p.address);
    return lines;
}

std::vector<RackPort> PortsFromSettings(const QStringList& lines) {
    std::vector<RackPort> ports;
    for (const QString& line : lines) {
        const QStringList parts = line.split(u'|');
        // A line needs exactly three parts, so "COM3|9600" is dropped without stopping the rest.
        if (parts.size() != 3 || parts[0].trimmed().isEmpty()) continue;
        bool speedOk = false;
        bool addressOk = false;
        const int speed = parts[1].toInt(&speedOk);
        const int address = parts[2].toInt(&addressOk);
        if (!speedOk || !addressOk) continue;
        ports.push_back({parts[0].trimmed(), speed, address});
    }
    return ports;
}

std::optional<QString> CheckRackPorts(const std::vector<RackPort>& ports) {
    if (ports.empty()) return QStringLiteral("多机测试没有读卡器: 请先扫描或添加串口");
    QSet<QString> devices;
    for (const RackPort& p : ports) {
        // Duplicates are found by device, not by the text typed, so two spellings of one device
        // still collide.
        const QString device = seq::PortDevice(p.port);
        const QString name = seq::Clipped(p.port);
        if (p.port.trimmed().isEmpty() || device.isEmpty())
            return QStringLiteral("串口 ") + name + QStringLiteral(": 没有这个串口");
        if (devices.contains(device))
            return QStringLiteral("串口 ") + name +
                   QStringLiteral(" 出现了两次: 一台读卡器只能由一个进程驱动");
        devices.insert(device);
        if (std::find(std::begin(kSpeeds), std::end(kSpeeds), p.speed) == std::end(kSpeeds))
            return QStringLiteral("串口 ") + name + QStringLiteral(": 波特率 ") +
                   QString::number(p.speed) + QStringLiteral(" 不可用");
        if (p.address < 0 || p.address > 15)
            return QStringLiteral("串口 ") + name + QStringLiteral(": 地址取 0 到 F");
    }
    return std::nullopt;
}

}  // namespace qrd::rack
