#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "winserialport.h"
#else
#include "qtserialport.h"
#endif

namespace qrd {

// The serial port the program opens: the Win32 calls on Windows, QSerialPort elsewhere.
#ifdef Q_OS_WIN
using SystemSerialPort = WinSerialPort;
#else
using SystemSerialPort = QtSerialPort;
#endif

}  // namespace qrd
