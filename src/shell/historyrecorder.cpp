/*
 * Turns connections, exchanges and the callers' own events into HistoryEvents for a sink, and
 * holds the compact encodings, names and ids those events use. opened() starts a connection and
 * forgets what was known of the last reader; exchanged() then sorts each result into a fault, a
 * negative reply or a record worth keeping, and closed() adds the statistics before the closing
 * event. The events leave through record(), which stamps them with the workstation, port,
 * connection and serial number known at that moment. That is why the state has to be updated
 * before record() is called. The bytes remembered from the EEPROM and the configuration supply the
 * "before" of a later write.
 */
#include "historyrecorder.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSysInfo>
#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <vector>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <lmcons.h>
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include "commands.h"
#include "exchangetrace.h"
#include "hex.h"
#include "readerlink.h"
#include "tracemodel.h"

namespace qrd {

namespace {

// Indexed by the value of HistoryKind, so the order here must follow the enum, and a new kind
// needs its name at the same position.
const char* const kKindNames[kHistoryKindCount] = {
    "connection-opened", "connection-closed",     "serial-read",     "negative-reply",
    "line-fault",        "exchange-statistics",   "counters-read",   "configuration-read",
    "eeprom-read",       "eeprom-written",        "settings-backup", "settings-restore",
    "continuous-run",    "sequence-run",          "card-read",       "card-written",
    "card-compared",     "configuration-written",
};

// A frame: F2, address, two length bytes, 'C', CM, PM, data, ETX, BCC.
constexpr int kFrameCm = 5;
constexpr int kFramePm = 6;
constexpr int kFrameData = 7;
constexpr int kFrameTail = 2;

// The data between the parameter and the two closing bytes: a frame of 11 bytes has 11 - 7 - 2 = 2
// of them. The test matters for short frames, as mid() takes a length of -1 to mean everything up
// to the end.
QByteArray FrameData(const QByteArray& frame) {
    const qsizetype n = frame.size() - kFrameData - kFrameTail;
    return n > 0 ? frame.mid(kFrameData, n) : QByteArray();
}

QString Hex(const QByteArray& bytes) {
    QString text;
    for (const char b : bytes) {
        if (!text.isEmpty()) text += u' ';
        text += ByteToHex(static_cast<std::uint8_t>(b));
    }
    return text;
}

// The words a line fault is stored as: stable, unlike the texts the user is shown.
const char* LineFaultCode(std::int16_t result) {
    // Only -2 is told apart; every other value counts as a communication fault, so the caller must
    // rule out 0 first.
    return result == -2 ? "timeout" : "communication";
}

// Seven bits to a byte, lowest first, the top bit set while more follow: 300 becomes AC 02. The
// loop runs at least once, so 0 still takes one byte.
void AppendNumber(QByteArray& out, std::uint32_t n) {
    do {
        const auto low = static_cast<std::uint8_t>(n & 0x7F);
        n >>= 7;
        out += static_cast<char>(n ? low | 0x80 : low);
    } while (n);
}

// False at the end of `data` or inside a number cut off there.
bool ReadNumber(const QByteArray& data, qsizetype& at, std::uint32_t& n) {
    n = 0;
    // Five bytes hold 32 bits, so the shift ends at 28; a number still going on after its fifth
    // byte is refused. Reading AC 02 gives 0x2C + (2 << 7) = 300.
    for (int shift = 0; at < data.size() && shift < 35; shift += 7) {
        const auto b = static_cast<std::uint8_t>(data[at++]);
        n |= std::uint32_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

}  // namespace

QByteArray PackCycleDurations(const std::vector<std::uint32_t>& ms) {
    QByteArray out;
    // Two bytes suffice for 128 to 16383 ms; longer cycles merely make the array grow.
    out.reserve(qsizetype(ms.size()) * 2);
    for (const std::uint32_t n : ms) AppendNumber(out, n);
    return out;
}

std::vector<std::uint32_t> UnpackCycleDurations(const QByteArray& data) {
    std::vector<std::uint32_t> ms;
    qsizetype at = 0;
    std::uint32_t n = 0;
    while (ReadNumber(data, at, n)) ms.push_back(n);
    return ms;
}

// A failed step of 300 ms becomes 01 AC 02. The verdict is stored as its enum value, so those
// values must not be renumbered.
QByteArray PackStepResults(const std::vector<RunStepResult>& steps) {
    QByteArray out;
    for (const RunStepResult& s : steps) {
        out += static_cast<char>(s.verdict);
        AppendNumber(out, s.ms);
    }
    return out;
}

std::vector<RunStepResult> UnpackStepResults(const QByteArray& data) {
    std::vector<RunStepResult> steps;
    qsizetype at = 0;
    while (at < data.size()) {
        const auto verdict = static_cast<std::uint8_t>(data[at++]);
        // NotRun is the last verdict and serves as the upper bound; a verdict added after it has
        // to take its place here.
        if (verdict > std::uint8_t(RunStepVerdict::NotRun)) break;
        RunStepResult s{static_cast<RunStepVerdict>(verdict), 0};
        // A step whose time is cut off is dropped whole, while the steps before it are kept.
        if (!ReadNumber(data, at, s.ms)) break;
        steps.push_back(s);
    }
    return steps;
}

QUuid TimeOrderedUuid(std::int64_t atMs) {
    // Three words give twelve random bytes, of which the loop below uses ten: i / 4 picks the word
    // and i % 4 the byte in it.
    std::array<quint32, 3> random{};
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    // A time before the epoch counts as 0, since a negative one would turn into a huge unsigned
    // number.
    const auto ms = quint64(std::max<std::int64_t>(atMs, 0));
    QByteArray bytes(16, '\0');
    // Highest byte first, so that comparing the bytes compares the times: 0x0123456789AB is stored
    // as 01 23 45 67 89 AB.
    for (int i = 0; i < 6; ++i) bytes[i] = char(quint8(ms >> (40 - 8 * i)));
    for (int i = 0; i < 10; ++i)
        bytes[6 + i] = char(quint8(random[std::size_t(i / 4)] >> (8 * (i % 4))));
    // The version and the variant replace six of the 80 random bits, which leaves 74. They must be
    // set after the random bytes are in place.
    bytes[6] = char(0x70 | (quint8(bytes[6]) & 0x0f));  // version 7
    bytes[8] = char(0x80 | (quint8(bytes[8]) & 0x3f));  // the RFC's variant
    return QUuid::fromRfc4122(bytes);
}

QString HistoryKindName(HistoryKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    // A value outside the enum gives a null string instead of reading past the table.
    return i < std::size(kKindNames) ? QString::fromLatin1(kKindNames[i]) : QString();
}

std::optional<HistoryKind> HistoryKindFromName(QStringView name) {
    for (std::size_t i = 0; i < std::size(kKindNames); ++i)
        if (name == QLatin1StringView(kKindNames[i])) return static_cast<HistoryKind>(i);
    return std::nullopt;
}

namespace {

// The account the program runs under, from the system itself: a service or a CI job often
// starts it without USER or USERNAME.
QString SystemAccountName() {
#ifdef Q_OS_WIN
    wchar_t name[UNLEN + 1];
    DWORD size = UNLEN + 1;
    // On success the size includes the closing zero, which does not belong in the string.
    if (GetUserNameW(name, &size) && size > 0) return QString::fromWCharArray(name, int(size) - 1);
    return {};
#else
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fixed size to fall back on.
    std::vector<char> buffer(suggested > 0 ? std::size_t(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An account without an entry is no error to getpwuid_r: it returns 0 and leaves found null,
    // so both are checked. The name points into the buffer and is copied out before that goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name)
        return {};
    return QString::fromLocal8Bit(found->pw_name);
#endif
}

}  // namespace

Workstation Workstation::Current(const QString& version) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString user = env.value(QStringLiteral("USER"));
    if (user.isEmpty()) user = env.value(QStringLiteral("USERNAME"));
    if (user.isEmpty()) user = SystemAccountName();
    return {QSysInfo::machineHostName(), user, version};
}

QString FrameCommand(const QByteArray& frame) {
    // The parameter is at index 6, so a frame needs at least seven bytes.
    if (frame.size() <= kFramePm) return {};
    return ByteToHex(static_cast<std::uint8_t>(frame[kFrameCm])) + u' ' +
           ByteToHex(static_cast<std::uint8_t>(frame[kFramePm]));
}

// The trace is held by reference and must outlive the recorder. The arrays are filled with -1
// because their initial zeros would pass for bytes already read.
HistoryRecorder::HistoryRecorder(const ExchangeTrace& trace) : trace_(trace) {
    eeprom_.fill(-1);
    config_.fill(-1);
}

void HistoryRecorder::opened(const QString& port) {
    // Ends the previous connection while port_, connection_ and firstSeq_ are still its own, so
    // its last events are stamped correctly.
    if (connected()) closed();
    port_ = port;
    connection_ = TimeOrderedUuid(trace_.wallNowMs());
    serial_.clear();
    eeprom_.fill(-1);
    config_.fill(-1);
    // The statistics made on closing cover the exchanges from here on, not those of earlier
    // connections.
    firstSeq_ = trace_.endSeq();
    record(HistoryKind::ConnectionOpened);
}

void HistoryRecorder::closed() {
    // Makes a second call harmless: one connection gets one closing event.
    if (!connected()) return;
    const std::vector<CommandStatistics> stats = ComputeTraceStatistics(trace_, firstSeq_);
    if (!stats.empty()) {
        QJsonObject commands;
        for (const CommandStatistics& s : stats) {
            QJsonObject one{{QStringLiteral("count"), s.count},
                            {QStringLiteral("failures"), s.failures}};
            // A figure that could not be computed is left out of the object, not written as 0.
            if (s.medianMs) one.insert(QStringLiteral("median_ms"), *s.medianMs);
            if (s.p95Ms) one.insert(QStringLiteral("p95_ms"), *s.p95Ms);
            // The high byte is the command and the low byte its parameter: 0xA230 gives "A2 30",
            // the form FrameCommand uses.
            const QString key = ByteToHex(std::uint8_t(s.command >> 8)) + u' ' +
                                ByteToHex(std::uint8_t(s.command & 0xFF));
            commands.insert(key, one);
        }
        record(HistoryKind::ExchangeStatistics, {{QStringLiteral("commands"), commands}});
    }
    record(HistoryKind::ConnectionClosed);
    // Cleared last, so that both events above still carry the connection's id.
    connection_ = QUuid();
}

std::int64_t HistoryRecorder::nowMs() const {
    return trace_.wallNowMs();
}

void HistoryRecorder::learnedSerial(const QString& serial) {
    const QString trimmed = serial.trimmed();
    // Reading the same number again makes no new event. The number is stored before record() so
    // that the SerialRead event itself carries it.
    if (trimmed.isEmpty() || trimmed == serial_) return;
    serial_ = trimmed;
    record(HistoryKind::SerialRead);
}

void HistoryRecorder::exchanged(const QByteArray& frame, const ExchangeResult& result) {
    const QString command = FrameCommand(frame);
    // The outcomes are tested in this order because a reply is looked at only when the line
    // delivered one.
    if (result.result != 0) {
        record(HistoryKind::LineFault, {}, {}, command,
               QString::fromLatin1(LineFaultCode(result.result)));
        return;
    }
    const Reply& reply = result.reply;
    if (reply.isNegative()) {
        record(HistoryKind::NegativeReply, {}, {}, command,
               QString(QChar(reply.errorHigh())) + QChar(reply.errorLow()));
        return;
    }
    // From here on the frame is known to hold a command byte and a parameter, which the lines
    // below index directly.
    if (!reply.isPositive() || frame.size() <= kFramePm) return;
    const auto cm = static_cast<std::uint8_t>(frame[kFrameCm]);
    const bool read = static_cast<std::uint8_t>(frame[kFramePm]) == cmd::record::kRead;
    const QJsonObject values{{QStringLiteral("value"), Hex(reply.data())}};
    switch (cm) {
        case cmd::kSerialNumber:
            if (read) learnedSerial(reply.dataCharacters());
            break;
        case cmd::kUsageCounter:
            // The selector says which of the three counters answered.
            if (read) {
                QJsonObject counter = values;
                const QByteArray selector = FrameData(frame).left(1);
                if (!selector.isEmpty())
                    counter.insert(QStringLiteral("selector"), QString::fromLatin1(selector));
                record(HistoryKind::CountersRead, counter, {}, command);
            }
            break;
        case cmd::kCaptureCounter:
            if (read) record(HistoryKind::CountersRead, values, {}, command);
            break;
        case cmd::kConfiguration:
            if (read) {
                // Cut to the ten bytes config_ can hold. A shorter reply leaves the remaining
                // entries as they were, and the event keeps the whole reply.
                const QByteArray bytes = reply.data().left(qsizetype(config_.size()));
                for (qsizetype i = 0; i < bytes.size(); ++i)
                    config_[std::size_t(i)] = static_cast<std::uint8_t>(bytes[i]);
                record(HistoryKind::ConfigurationRead, values, {}, command);
            }
            break;
        case cmd::kEeprom:
            eepromExchanged(frame, read, reply.data());
            break;
        default:
            break;
    }
}

void HistoryRecorder::eepromExchanged(const QByteArray& frame, bool read, const QByteArray& reply) {
    // start, length, then the bytes written.
    const QByteArray data = FrameData(frame);
    // Both the start and the length must be there. The count used below comes from the bytes
    // themselves, not from the length byte.
    if (data.size() < 2) return;
    const int start = static_cast<std::uint8_t>(data[0]);
    const QByteArray bytes = read ? reply : data.mid(2);
    // Keeps every index below inside the 32 remembered bytes: two bytes from 30 on fit, three do
    // not, and such an exchange is left out whole.
    if (start + bytes.size() > qsizetype(eeprom_.size())) return;
    QJsonObject values{{QStringLiteral("start"), start}};
    if (read) {
        values.insert(QStringLiteral("value"), Hex(bytes));
    } else {
        QByteArray before;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const int known = eeprom_[std::size_t(start + i)];
            // Stopping at the first gap leaves before shorter than bytes, and the comparison of
            // sizes below then omits it. With two of three bytes known there is no "before" at
            // all.
            if (known < 0) break;
            before += static_cast<char>(known);
        }
        // Unknown unless every byte written was read on this connection before.
        if (before.size() == bytes.size()) values.insert(QStringLiteral("before"), Hex(before));
        values.insert(QStringLiteral("after"), Hex(bytes));
    }
    // The EEPROM's first bytes are the configuration: a write that reaches them changes it.
    const int configEnd = std::min<int>(int(start + bytes.size()), int(config_.size()));
    QJsonObject configuration;
    // Writing four bytes at 8 gives configEnd = min(12, 10) = 10, so bytes 8 and 9 count as
    // configuration. A write starting at 10 or later does not enter here.
    if (!read && start < configEnd) {
        configuration.insert(QStringLiteral("start"), start);
        QByteArray before;
        for (int i = start; i < configEnd; ++i) {
            // The bytes stored, or else those the configuration showed on this connection.
            const int known =
                eeprom_[std::size_t(i)] >= 0 ? eeprom_[std::size_t(i)] : config_[std::size_t(i)];
            if (known < 0) break;
            before += static_cast<char>(known);
        }
        if (before.size() == configEnd - start)
            configuration.insert(QStringLiteral("before"), Hex(before));
        configuration.insert(QStringLiteral("after"), Hex(bytes.left(configEnd - start)));
    }
    // Must follow the gathering of both "before" values, which would otherwise show the new bytes.
    // Reads refresh the remembered bytes as well as writes.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto value = static_cast<std::uint8_t>(bytes[i]);
        eeprom_[std::size_t(start + i)] = value;
        if (start + i < qsizetype(config_.size())) config_[std::size_t(start + i)] = value;
    }
    // One write can make two events; the EEPROM's own comes first, and the rising times in
    // record() preserve that order.
    record(read ? HistoryKind::EepromRead : HistoryKind::EepromWritten, values, {},
           FrameCommand(frame));
    if (!configuration.isEmpty())
        record(HistoryKind::ConfigurationWritten, configuration, {}, FrameCommand(frame));
}

void HistoryRecorder::record(HistoryKind kind, const QJsonObject& detail, const QByteArray& data,
                             const QString& command, const QString& code, std::int64_t amount) {
    // With history off no event is built. The serial number and the remembered bytes are kept up
    // to date all the same, so a sink set later finds them current.
    if (sink_ == &null_) return;
    HistoryEvent event;
    event.kind = kind;
    // Strictly increasing, so that events made within one millisecond keep their order in a
    // store that sorts by time.
    event.atMs = std::max(trace_.wallNowMs(), lastAtMs_ + 1);
    // With the last event at 1000 and the clock still at 1000, this one gets 1001. After the clock
    // is set back, the times go on from the last one.
    lastAtMs_ = event.atMs;
    // Made from the adjusted time and not from the clock, so the ids sort in the same order as
    // atMs.
    event.id = TimeOrderedUuid(event.atMs);
    event.host = workstation_.host;
    event.osUser = workstation_.osUser;
    event.version = workstation_.version;
    event.port = port_;
    // Asked anew for each event, as the address may change; 0 when no source was set.
    event.address = address_ ? address_() : 0;
    event.connection = connection_;
    event.serial = serial_;
    event.command = command;
    event.code = code;
    // An event without values keeps an empty string, not "{}".
    if (!detail.isEmpty())
        event.detail = QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact));
    event.data = data;
    event.amount = amount;
    sink_->record(event);
}

}  // namespace qrd
