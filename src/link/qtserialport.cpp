#include "qtserialport.h"

#include <QFileInfo>

#include "clock.h"

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace qrd {

namespace {

// Errors after which the device is no longer usable.
bool IsFatal(QSerialPort::SerialPortError e) {
    return e == QSerialPort::ResourceError || e == QSerialPort::DeviceNotFoundError ||
           e == QSerialPort::PermissionError || e == QSerialPort::ReadError ||
           e == QSerialPort::WriteError;
}

// Qt reports a port held by another program and a port the user may not open alike; tell them
// apart, since only the first deserves "in use".
bool MayOpen(const QString& deviceName) {
#ifdef Q_OS_UNIX
    const QString path =
        deviceName.startsWith(QLatin1Char('/')) ? deviceName : QStringLiteral("/dev/") + deviceName;
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
#else
    Q_UNUSED(deviceName);
    return true;
#endif
}

}  // namespace

QtSerialPort::QtSerialPort(Clock& clock) : clock_(clock) {}

QtSerialPort::~QtSerialPort() {
    close();
}

OpenOutcome QtSerialPort::open(const QString& deviceName, std::int32_t baud) {
    if (port_.isOpen()) port_.close();
    drained_ = false;
    port_.clearError();
    port_.setPortName(deviceName);
    port_.setBaudRate(baud);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (port_.open(QIODevice::ReadWrite)) return {OpenResult::Ok, {}};

    const auto error = port_.error();
    const QString reason = port_.errorString();
    port_.clearError();
    switch (error) {
        case QSerialPort::DeviceNotFoundError:
            return {OpenResult::NoSuchPort, reason};
        case QSerialPort::PermissionError:
            if (MayOpen(deviceName)) return {OpenResult::InUse, reason};
            return {OpenResult::OtherFailure, reason};
        case QSerialPort::OpenError:
            return {OpenResult::InUse, reason};
        default:
            return {OpenResult::OtherFailure, reason};
    }
}

void QtSerialPort::close() {
    drained_ = false;
    if (port_.isOpen()) port_.close();
    port_.clearError();
}

bool QtSerialPort::isOpen() const {
    return port_.isOpen();
}

bool QtSerialPort::clearInput() {
    if (!port_.isOpen() || lineFailed()) return false;
#ifndef Q_OS_UNIX
    // A read Windows completed in the background lands in Qt's buffer only inside a wait;
    // taken in now, it is cleared with the rest rather than arriving as part of the reply.
    poll(0);
#endif
    return port_.clear(QSerialPort::Input) && !lineFailed();
}

bool QtSerialPort::clearOutput() {
    if (!port_.isOpen() || lineFailed()) return false;
    // Flushing a pseudo-terminal's output reaches into the peer's input, so the system is asked
    // to flush only while it still holds bytes for the line.
    // A drain that emptied the system's queue, with nothing written since, leaves nothing to
    // ask about: the question is a system call on every exchange.
    if (port_.bytesToWrite() == 0 && (drained_ || systemOutputQueue() == 0)) return true;
    drained_ = false;
    return port_.clear(QSerialPort::Output);
}

bool QtSerialPort::write(const QByteArray& bytes) {
    if (!port_.isOpen() || lineFailed()) return false;
    drained_ = false;
    if (port_.write(bytes) != bytes.size()) return false;
    // Without an event loop the bytes only leave Qt's buffer inside these waits. Allow the time
    // the bytes need on the wire at the slowest speed, and a second more.
    return handOver(1000 + bytes.size() * 2);
}

bool QtSerialPort::drain(std::int64_t timeoutMs) {
    if (!port_.isOpen() || lineFailed()) return false;
#ifdef Q_OS_UNIX
    const std::int64_t start = clock_.nowMs();
    if (!handOver(timeoutMs)) return false;
    // tcdrain has no time limit of its own; without flow control the line sends what it holds
    // in the bytes' time on the wire, so it is asked only while something is left.
    while (systemOutputQueue() > 0) {
        if (clock_.nowMs() - start > timeoutMs) return false;
        if (::tcdrain(port_.handle()) == 0) break;
        if (errno != EINTR) return false;
    }
#else
    if (!handOver(timeoutMs)) return false;
#endif
    drained_ = !lineFailed();
    return drained_;
}

bool QtSerialPort::handOver(std::int64_t timeoutMs) {
    const std::int64_t start = clock_.nowMs();
    while (port_.bytesToWrite() > 0) {
        const std::int64_t left = timeoutMs - (clock_.nowMs() - start);
        if (left <= 0 || lineFailed()) return false;
        if (!port_.waitForBytesWritten(static_cast<int>(left))) {
            if (lineFailed()) return false;
            port_.clearError();
        }
    }
    return true;
}

std::int64_t QtSerialPort::systemOutputQueue() const {
#ifdef Q_OS_UNIX
    int queued = 0;
    if (::ioctl(port_.handle(), TIOCOUTQ, &queued) == 0) return queued;
#endif
    return 0;
}

std::int64_t QtSerialPort::bytesAvailable() {
    if (!port_.isOpen()) return 0;
    poll(0);
    return port_.bytesAvailable();
}

QByteArray QtSerialPort::read(std::int64_t n) {
    if (!port_.isOpen()) return {};
    // Bytes a wait has already taken in need no further look at the system; what comes after
    // them is as late as bytes that come after this read, and is cleared before the next
    // exchange.
    if (port_.bytesAvailable() == 0 || port_.bytesAvailable() < n) poll(0);
    return n == 0 ? port_.readAll() : port_.read(n);
}

WaitResult QtSerialPort::waitForBytes(std::int64_t n, std::int64_t timeoutMs) {
    if (!port_.isOpen()) return WaitResult::Failed;
    const std::int64_t start = clock_.nowMs();
    for (;;) {
        if (port_.bytesAvailable() >= n) return WaitResult::Ready;
        if (lineFailed()) return WaitResult::Failed;
        const std::int64_t left = timeoutMs - (clock_.nowMs() - start);
        if (left <= 0) return WaitResult::TimedOut;
        // Returns after the first chunk, so loop until enough bytes wait.
        if (!poll(static_cast<int>(left))) return WaitResult::Failed;
    }
}

bool QtSerialPort::setRts(bool on) {
    if (!port_.isOpen()) return false;
    const bool ok = port_.setRequestToSend(on);
    // Pseudo-terminals have no modem lines; that must not count as a broken port.
    if (!ok && !lineFailed()) port_.clearError();
    return ok;
}

bool QtSerialPort::setDtr(bool on) {
    if (!port_.isOpen()) return false;
    const bool ok = port_.setDataTerminalReady(on);
    if (!ok && !lineFailed()) port_.clearError();
    return ok;
}

bool QtSerialPort::poll(int timeoutMs) {
    if (port_.waitForReadyRead(timeoutMs)) return true;
    if (lineFailed()) return false;
    // A time-out is only the absence of bytes; it must not linger as the port's error.
    port_.clearError();
    return true;
}

bool QtSerialPort::lineFailed() const {
    return IsFatal(port_.error());
}

}  // namespace qrd
