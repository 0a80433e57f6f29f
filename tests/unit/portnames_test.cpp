#include <gtest/gtest.h>

#include <QtGlobal>

#include "portnames.h"

using namespace qrd;

TEST(PortNames, AdaptersComeFirstAndNumbersSortByValue) {
    const QStringList found = {"ttyS10", "ttyACM1", "ttyS2",   "rfcomm0", "ttyUSB10",
                               "ttyS1",  "ttyUSB2", "ttyACM0", "ttyUSB1"};
    const QStringList expected = {"ttyUSB1", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyACM1",
                                  "rfcomm0", "ttyS1",   "ttyS2",    "ttyS10"};
    EXPECT_EQ(OrderPortNames(found), expected);
    // The order must not depend on where the system listed a port.
    QStringList reversed(found.rbegin(), found.rend());
    EXPECT_EQ(OrderPortNames(reversed), expected);
}

TEST(PortNames, LeadingZerosDoNotMakeTwoNamesEqual) {
    EXPECT_TRUE(PortNameLess("ttyS01", "ttyS1") != PortNameLess("ttyS1", "ttyS01"));
    EXPECT_TRUE(PortNameLess("ttyS1", "ttyS02"));
}

#ifndef Q_OS_WIN
TEST(PortNames, AnEnvironmentVariableAttachesAnyDeviceToANumber) {
    qunsetenv("QRDTOOL_COM7");
    const QString systemPort = PortDeviceName(7);
    qputenv("QRDTOOL_COM7", "/tmp/qrdsim-pty");
    EXPECT_EQ(PortDeviceName(7), "/tmp/qrdsim-pty");
    // Set but empty means not set: the number falls back to the system's ports.
    qputenv("QRDTOOL_COM7", "");
    EXPECT_EQ(PortDeviceName(7), systemPort);
    qunsetenv("QRDTOOL_COM7");
    EXPECT_EQ(PortDeviceName(0), "");
    EXPECT_EQ(PortDeviceName(999), "");
}
#endif
