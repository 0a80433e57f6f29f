#pragma once

#include <QString>
#include <QStringList>

namespace qrd {

// True when port name a comes before b: USB adapters (ttyUSB*), then ACM modems (ttyACM*),
// then every other name; within a group by name, runs of digits compared as numbers, so that
// ttyUSB2 comes before ttyUSB10.
bool PortNameLess(const QString& a, const QString& b);

// The names in that order.
QStringList OrderPortNames(QStringList names);

// The device behind the dialog's port number n (1-based): "COMn" on Windows; elsewhere the
// environment variable QRDTOOL_COM<n> when set and not empty (how the simulator or any other
// device path is attached), else the n-th serial port of the system in the order above.
// Empty when there is no such port.
QString PortDeviceName(int n);

}  // namespace qrd
