#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace qrd {

class Clock;
class ReaderLink;
class SerialPort;

// Time limits of the two probes; shorter than the link's, as a reader that is there answers
// the card-status command at once.
inline constexpr std::int64_t kProbeWaitMs = 3000;
inline constexpr std::int64_t kScanSettleMs = 250;
inline constexpr std::int64_t kScanHeaderMs = 5000;

// Port numbers the scan tries, and its speeds in the order tried.
inline constexpr int kScanFirstPort = 1;
inline constexpr int kScanLastPort = 16;
inline constexpr std::int32_t kScanBauds[] = {9600, 19200, 38400, 57600};

// The card-status frame both probes send.
QByteArray ProbeFrame(std::uint8_t address);

// Ok: a 'P' or 'N' reply; Other: a well-framed reply that begins with neither, still taken as
// a reader; Error: no reader answered properly.
enum class ProbeAnswer { Ok, Other, Error };

// The logged probe that "确定" runs on the port it just opened: every byte goes to the link's
// log, which is cleared first unless keepLog. Answers ACK once the reply has come.
ProbeAnswer IRUnitIfOk(ReaderLink& link, std::uint8_t address, bool keepLog);

// Closes the port if open and opens deviceName at baud; an empty name stands for a port the
// system does not have. Says nothing about failures.
bool OpenComm(SerialPort& port, const QString& deviceName, std::int32_t baud);

// The silent probe of the scan on a port just opened: true only for a 'P' or 'N' reply with a
// correct check byte. Answers ACK whenever a header came.
bool CommTest(SerialPort& port, Clock& clock, std::uint8_t address);

struct ScanHit {
    int portNumber = 0;
    std::int32_t baud = 0;
};

// Tries every port number and speed in order and stops at the first that answers, leaving that
// port open; when none answers the port is left closed.
std::optional<ScanHit> ScanForReader(SerialPort& port, Clock& clock, std::uint8_t address,
                                     const std::function<QString(int)>& deviceName);

}  // namespace qrd
