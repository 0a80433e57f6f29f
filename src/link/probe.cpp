/*
 * Checks whether a reader answers on a port, by sending the card-status frame and following the
 * exchange through ACK, header, remainder and the host's own ACK. IRUnitIfOk() does this on the
 * link's open port and logs each step; CommTest() does it silently for ScanForReader(), which
 * opens each port and speed in turn through OpenComm(). Both probes share Judge() for the verdict.
 */
#include "probe.h"

#include "clock.h"
#include "commands.h"
#include "commlog.h"
#include "frame.h"
#include "hex.h"
#include "linktexts.h"
#include "readerlink.h"
#include "serialport.h"

namespace qrd {

namespace {

// LEN counts only the TEXT, so ETX and BCC add two: a LEN of 00 08 means 10 more bytes. The header
// must hold all four bytes, which both callers check first.
int RemainderLength(const QByteArray& header) {
    return ((static_cast<std::uint8_t>(header[2]) << 8) | static_cast<std::uint8_t>(header[3])) + 2;
}

// The last byte received must be the XOR of the header and of everything received before it;
// then the first TEXT byte tells a QRD-640 reply from anything else.
ProbeAnswer Judge(const QByteArray& header, const QByteArray& remainder) {
    // Must come first, since the last and first bytes are read below.
    if (remainder.isEmpty()) return ProbeAnswer::Error;
    if (ComputeBcc(header + remainder) != static_cast<std::uint8_t>(remainder.back()))
        return ProbeAnswer::Error;
    const auto first = static_cast<std::uint8_t>(remainder[0]);
    return first == kPositive || first == kNegative ? ProbeAnswer::Ok : ProbeAnswer::Other;
}

const QByteArray kAckByte(1, static_cast<char>(kAck));

}  // namespace

QByteArray ProbeFrame(std::uint8_t address) {
    return EncodeCommandFrame(address, cmd::kStatus, cmd::status::kCard);
}

ProbeAnswer IRUnitIfOk(ReaderLink& link, std::uint8_t address, bool keepLog) {
    SerialPort& port = link.port();
    CommLog& log = link.log();
    // Every failure leaves through here. The CR LF also ends a line left open when the header was
    // logged but the remainder never came.
    auto error = [&] {
        log.append(text::kCrLf);
        log.showEnd();
        return ProbeAnswer::Error;
    };

    if (!keepLog) log.clear();
    port.clearInput();
    port.clearOutput();
    const QByteArray frame = ProbeFrame(address);
    const bool sent = port.write(frame);
    // Logged before the result of the write is looked at, so a failed attempt shows in the log
    // too.
    log.append(QStringLiteral("SD: ") + BytesToHexSpaced(frame) + text::kCrLf);
    if (!sent) return error();

    if (port.waitForBytes(1, kProbeWaitMs) != WaitResult::Ready) return error();
    const QByteArray ack = port.read(1);
    if (ack.size() != 1) return error();
    log.append(QStringLiteral("RD: ") + ByteToHex(static_cast<std::uint8_t>(ack[0])) + text::kCrLf);
    if (static_cast<std::uint8_t>(ack[0]) != kAck) return error();

    if (port.waitForBytes(kHeaderSize, kProbeWaitMs) != WaitResult::Ready) return error();
    const QByteArray header = port.read(kHeaderSize);
    if (header.size() != kHeaderSize) return error();
    log.append(QStringLiteral("RD: ") + BytesToHexSpaced(header));

    if (port.waitForBytes(RemainderLength(header), kProbeWaitMs) != WaitResult::Ready)
        return error();
    const QByteArray remainder = port.read(0);
    // One line however long the reply, unlike the link's log.
    log.append(BytesToHexSpaced(remainder) + text::kCrLf);

    // The ACK goes out before the reply is judged, so a reply with a wrong check byte is
    // acknowledged as well. The drain is skipped if the write fails.
    const bool acknowledged = port.write(kAckByte) && port.drain(link.limits().drainMs);
    log.append(QStringLiteral("SD: 06") + text::kCrLf);
    if (!acknowledged) return error();

    const ProbeAnswer answer = Judge(header, remainder);
    if (answer == ProbeAnswer::Error) return error();
    log.showEnd();
    return answer;
}

bool OpenComm(SerialPort& port, const QString& deviceName, std::int32_t baud) {
    // Done before the name is checked, so an empty name still closes the port that was open.
    if (port.isOpen()) port.close();
    if (deviceName.isEmpty()) return false;
    return port.open(deviceName, baud).result == OpenResult::Ok;
}

bool CommTest(SerialPort& port, Clock& clock, std::uint8_t address) {
    if (!port.write(ProbeFrame(address))) return false;
    // A look after a fixed pause, not a wait: a silent port costs exactly this long.
    DelayMs(clock, kScanSettleMs);
    if (port.bytesAvailable() < 1) return false;
    const QByteArray ack = port.read(1);
    if (ack.size() != 1 || static_cast<std::uint8_t>(ack[0]) != kAck) return false;

    if (port.waitForBytes(kHeaderSize, kScanHeaderMs) != WaitResult::Ready) return false;
    const QByteArray header = port.read(kHeaderSize);
    if (header.size() != kHeaderSize) return false;

    // A missing remainder does not return at once: the reader has sent a header and is still
    // answered with ACK. The result is then false without Judge() being called.
    const bool complete =
        port.waitForBytes(RemainderLength(header), kProbeWaitMs) == WaitResult::Ready;
    const QByteArray remainder = complete ? port.read(0) : QByteArray();
    // Drained so that the port, kept open on a hit, hands the next exchange a settled line.
    port.write(kAckByte);
    port.drain(LinkLimits{}.drainMs);
    return complete && Judge(header, remainder) == ProbeAnswer::Ok;
}

std::optional<ScanHit> ScanForReader(SerialPort& port, Clock& clock, std::uint8_t address,
                                     const std::function<QString(int)>& deviceName) {
    for (int n = kScanFirstPort; n <= kScanLastPort; ++n) {
        const QString device = deviceName(n);
        for (const std::int32_t baud : kScanBauds) {
            // A port that cannot be opened costs no settling pause. If all 64 combinations open
            // but stay silent, the pauses alone add up to 64 × 250 ms, or 16 seconds.
            if (!OpenComm(port, device, baud)) continue;
            // Returns before the close below, so the caller receives the port open at the speed
            // that worked.
            if (CommTest(port, clock, address)) return ScanHit{n, baud};
            port.close();
        }
    }
    return std::nullopt;
}

}  // namespace qrd
