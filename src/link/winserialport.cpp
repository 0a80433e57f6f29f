#include "winserialport.h"

#ifdef Q_OS_WIN

#include <windows.h>

#include <algorithm>

#include "clock.h"

namespace qrd {

namespace {

QString SystemReason(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString reason = length ? QString::fromWCharArray(text, length).trimmed()
                            : QStringLiteral("system error %1").arg(error);
    if (text) LocalFree(text);
    return reason;
}

HANDLE Handle(void* h) {
    return static_cast<HANDLE>(h);
}

// Writes get a second and the time the bytes need on the wire at the slowest speed.
constexpr DWORD kWriteConstantMs = 1000;
constexpr DWORD kWriteMsPerByte = 2;
// The longest single ReadFile of a wait. On Windows a vanished adapter fails the ReadFile at
// once; Wine lets a read on a hung-up pseudo-terminal run to its time-out and reports the
// hang-up only when the line's status is asked (ClearCommError) between two reads.
constexpr std::int64_t kLongestReadMs = 200;

}  // namespace

QString WindowsDevicePath(const QString& name) {
    if (name.startsWith(QLatin1String("\\\\.\\"))) return name;
    return QStringLiteral("\\\\.\\") + name;
}

WinSerialPort::WinSerialPort(Clock& clock) : clock_(clock), handle_(INVALID_HANDLE_VALUE) {}

WinSerialPort::~WinSerialPort() {
    close();
}

OpenOutcome WinSerialPort::open(const QString& deviceName, std::int32_t baud) {
    close();
    const std::wstring path = WindowsDevicePath(deviceName).toStdWString();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        switch (error) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return {OpenResult::NoSuchPort, SystemReason(error)};
            // Windows answers both for a port that another program holds.
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
                return {OpenResult::InUse, SystemReason(error)};
            default:
                return {OpenResult::OtherFailure, SystemReason(error)};
        }
    }

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    bool ok = GetCommState(h, &dcb);
    if (ok) {
        dcb.BaudRate = static_cast<DWORD>(baud);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fAbortOnError = FALSE;
        ok = SetCommState(h, &dcb);
    }
    if (ok) ok = PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    if (!ok) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        return {OpenResult::OtherFailure, SystemReason(error)};
    }
    handle_ = h;
    failed_ = false;
    pending_.clear();
    return {OpenResult::Ok, {}};
}

void WinSerialPort::close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(Handle(handle_));
    handle_ = INVALID_HANDLE_VALUE;
    pending_.clear();
    failed_ = false;
}

bool WinSerialPort::isOpen() const {
    return handle_ != INVALID_HANDLE_VALUE;
}

bool WinSerialPort::usable() const {
    return isOpen() && !failed_;
}

bool WinSerialPort::clearInput() {
    if (!usable()) return false;
    pending_.clear();
    return PurgeComm(Handle(handle_), PURGE_RXABORT | PURGE_RXCLEAR);
}

bool WinSerialPort::clearOutput() {
    if (!usable()) return false;
    // Purged only while the driver still holds bytes for the line: under Wine the purge is a
    // flush of the pseudo-terminal, which also drops what its other end has not read yet.
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(Handle(handle_), &errors, &status)) {
        failed_ = true;
        return false;
    }
    if (status.cbOutQue == 0) return true;
    return PurgeComm(Handle(handle_), PURGE_TXABORT | PURGE_TXCLEAR);
}

bool WinSerialPort::drain(std::int64_t timeoutMs) {
    if (!usable()) return false;
    const std::int64_t start = clock_.nowMs();
    // Without flow control the driver sends what it holds in the bytes' time on the wire, so
    // the flush, which has no time limit of its own, ends; a line gone fails it.
    if (!FlushFileBuffers(Handle(handle_))) {
        failed_ = true;
        return false;
    }
    return clock_.nowMs() - start <= timeoutMs;
}

bool WinSerialPort::write(const QByteArray& bytes) {
    if (!usable()) return false;
    if (bytes.isEmpty()) return true;
    if (!setTimeouts(0)) return false;
    DWORD written = 0;
    if (!WriteFile(Handle(handle_), bytes.constData(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr)) {
        failed_ = true;
        return false;
    }
    return written == static_cast<DWORD>(bytes.size());
}

std::int64_t WinSerialPort::bytesAvailable() {
    if (isOpen() && !failed_) takeWaiting();
    return pending_.size();
}

QByteArray WinSerialPort::read(std::int64_t n) {
    if (!isOpen()) return {};
    if (!failed_) takeWaiting();
    const qsizetype count = n == 0 ? pending_.size() : std::min<qsizetype>(n, pending_.size());
    const QByteArray taken = pending_.left(count);
    pending_.remove(0, count);
    return taken;
}

WaitResult WinSerialPort::waitForBytes(std::int64_t n, std::int64_t timeoutMs) {
    if (!isOpen()) return WaitResult::Failed;
    const std::int64_t start = clock_.nowMs();
    for (;;) {
        if (failed_ || !takeWaiting()) return WaitResult::Failed;
        if (pending_.size() >= n) return WaitResult::Ready;
        const std::int64_t left = timeoutMs - (clock_.nowMs() - start);
        if (left <= 0) return WaitResult::TimedOut;
        if (!readIntoPending(n - pending_.size(), std::min(left, kLongestReadMs)))
            return WaitResult::Failed;
    }
}

bool WinSerialPort::setRts(bool on) {
    if (!usable()) return false;
    return EscapeCommFunction(Handle(handle_), on ? SETRTS : CLRRTS);
}

bool WinSerialPort::setDtr(bool on) {
    if (!usable()) return false;
    return EscapeCommFunction(Handle(handle_), on ? SETDTR : CLRDTR);
}

bool WinSerialPort::takeWaiting() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(Handle(handle_), &errors, &status)) {
        failed_ = true;
        return false;
    }
    if (status.cbInQue == 0) return true;
    return readIntoPending(status.cbInQue, 0);
}

bool WinSerialPort::setTimeouts(std::int64_t readMs) {
    COMMTIMEOUTS timeouts{};
    if (readMs <= 0) {
        // At once, with whatever the driver holds.
        timeouts.ReadIntervalTimeout = MAXDWORD;
    } else {
        timeouts.ReadTotalTimeoutConstant =
            static_cast<DWORD>(std::min<std::int64_t>(readMs, MAXDWORD - 1));
    }
    timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    timeouts.WriteTotalTimeoutConstant = kWriteConstantMs;
    if (SetCommTimeouts(Handle(handle_), &timeouts)) return true;
    failed_ = true;
    return false;
}

bool WinSerialPort::readIntoPending(std::int64_t count, std::int64_t timeoutMs) {
    if (!setTimeouts(timeoutMs)) return false;
    const qsizetype before = pending_.size();
    pending_.resize(before + static_cast<qsizetype>(count));
    DWORD got = 0;
    // A read that times out is a success with fewer bytes (Wine may also say ERROR_TIMEOUT).
    const bool ok = ReadFile(Handle(handle_), pending_.data() + before, static_cast<DWORD>(count),
                             &got, nullptr) ||
                    GetLastError() == ERROR_TIMEOUT;
    pending_.resize(before + (ok ? static_cast<qsizetype>(got) : 0));
    if (!ok) failed_ = true;
    return ok;
}

}  // namespace qrd

#endif  // Q_OS_WIN
