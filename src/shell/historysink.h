#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <cstdint>
#include <optional>
#include <vector>

namespace qrd {

// What a reader's history records. The names are what a store keeps, so they never change.
enum class HistoryKind : std::uint8_t {
    ConnectionOpened,
    ConnectionClosed,
    SerialRead,
    NegativeReply,
    LineFault,
    ExchangeStatistics,
    CountersRead,
    ConfigurationRead,
    EepromRead,
    EepromWritten,
    SettingsBackup,
    SettingsRestore,
    ContinuousRun,
    SequenceRun,
    CardRead,
    CardWritten,
    CardCompared,
    ConfigurationWritten,
};
inline constexpr int kHistoryKindCount = 18;

QString HistoryKindName(HistoryKind kind);
std::optional<HistoryKind> HistoryKindFromName(QStringView name);

// A new id for an event or a connection: a version 7 UUID, the millisecond `atMs` in its
// first 48 bits and 74 random bits after. Ids made one after the other sort near each other,
// so a store's key index grows at its end instead of being written all over.
QUuid TimeOrderedUuid(std::int64_t atMs);

// One thing that happened to a reader, made where it happened. The id makes a retried insert
// harmless; the connection ties together what one opening of the port saw before the serial
// number was known.
struct HistoryEvent {
    QUuid id;
    HistoryKind kind = HistoryKind::ConnectionOpened;
    std::int64_t atMs = 0;  // ms since the epoch
    QString host;
    QString osUser;
    QString version;
    QString port;
    int address = 0;
    QUuid connection;
    QString serial;   // empty until the serial number is known
    QString command;  // "A2 30": the command byte and its parameter, when one is concerned
    QString code;     // a reply's error code or a line fault's verdict
    QString detail;   // the event's own values, as a JSON object
    // The one number a summary adds up: the cycles of a continuous run.
    std::int64_t amount = 0;
    QByteArray data;  // bulk numbers kept compactly (a run's cycle durations)
};

// What some kinds keep, so that whoever makes an event and whoever shows it agree:
// - ContinuousRun: `amount` the cycles done, `code` the stop reason, `detail` its options,
//   "start_ms", "end_ms", "cycles", "stop_reason" and "errors" ([{"cycle", "command", "code"}]),
//   `data` every cycle's duration as PackCycleDurations makes it.
// - SequenceRun: `code` the verdict ("通过" or "失败"), `detail` "file" (its name), "sha256",
//   "headless", "start_ms", "end_ms", "steps", "failed"; `data` each step's verdict and time as
//   PackStepResults makes it.
// - CardRead, CardWritten, CardCompared: `detail` "card" (its type), "uid" and "summary"; never
//   card data, keys or PSCs.
// - SettingsBackup, SettingsRestore: `detail` "file" (its name) and "summary".
// - ConfigurationWritten, EepromWritten: `detail` "before" (when known) and "after".

// Durations in milliseconds, each as an unsigned LEB128 number: a cycle of a few seconds takes
// two bytes. A number cut off at the end of `data` is not read.
QByteArray PackCycleDurations(const std::vector<std::uint32_t>& ms);
std::vector<std::uint32_t> UnpackCycleDurations(const QByteArray& data);

// A step's verdict, as PackStepResults keeps it.
enum class RunStepVerdict : std::uint8_t { Passed, Failed, NotRun };
struct RunStepResult {
    RunStepVerdict verdict = RunStepVerdict::NotRun;
    std::uint32_t ms = 0;
};
// One byte for the verdict, then the time as in PackCycleDurations. An unknown verdict or a
// cut-off step ends the reading.
QByteArray PackStepResults(const std::vector<RunStepResult>& steps);
std::vector<RunStepResult> UnpackStepResults(const QByteArray& data);

// Where events go. Recording must never delay an exchange nor fail it: an implementation
// queues and returns, and keeps its own troubles to itself.
class HistorySink {
  public:
    virtual ~HistorySink() = default;
    virtual void record(const HistoryEvent& event) noexcept = 0;
};

// History off: the default, so that nothing changes for whoever does not ask for it.
class NullHistorySink final : public HistorySink {
  public:
    void record(const HistoryEvent&) noexcept override {}
};

}  // namespace qrd
