/*
 * Orders serial port names the way a person would and turns a port number into a device name.
 * PortNameLess() ranks by group first and by natural order within it; both the name list and the
 * numbering of system ports sort with it, so they agree.
 */
#include "portnames.h"

#include <QSerialPortInfo>
#include <algorithm>

namespace qrd {

namespace {

int GroupOf(const QString& name) {
    if (name.startsWith(QLatin1String("ttyUSB"))) return 0;
    if (name.startsWith(QLatin1String("ttyACM"))) return 1;
    return 2;
}

// Natural order: digit runs compare by value (then by length, so "01" and "1" stay distinct
// and the order stays strict), everything else by character.
int NaturalCompare(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            qsizetype si = i;
            // Leading zeros are skipped but the last digit is kept, so "00" compares as "0".
            qsizetype sj = j;
            while (si + 1 < ei && a[si] == QLatin1Char('0')) ++si;
            while (sj + 1 < ej && b[sj] == QLatin1Char('0')) ++sj;
            // Without leading zeros the longer run is the larger number: 2 against 10 is decided
            // by length 1 against 2. No conversion to an integer means no overflow on long runs.
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            const int byValue =
                QStringView(a).mid(si, ei - si).compare(QStringView(b).mid(sj, ej - sj));
            if (byValue != 0) return byValue;
            // Equal values with different zeros still differ: "ttyS1" comes before "ttyS01".
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // One name is a prefix of the other here, and the shorter comes first.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace

bool PortNameLess(const QString& a, const QString& b) {
    const int ga = GroupOf(a);
    const int gb = GroupOf(b);
    if (ga != gb) return ga < gb;
    return NaturalCompare(a, b) < 0;
}

QStringList OrderPortNames(QStringList names) {
    std::sort(names.begin(), names.end(), PortNameLess);
    return names;
}

QString PortDeviceName(int n) {
    if (n < 1) return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(n);
#else
    const QString fromEnvironment =
        qEnvironmentVariable(qPrintable(QStringLiteral("QRDTOOL_COM%1").arg(n)));
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    // The number is a position among the ports present now, so adding or removing an adapter can
    // shift it.
    QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    if (n > ports.size()) return {};
    std::sort(ports.begin(), ports.end(), [](const QSerialPortInfo& a, const QSerialPortInfo& b) {
        return PortNameLess(a.portName(), b.portName());
    });
    return ports[n - 1].systemLocation();
#endif
}

}  // namespace qrd
