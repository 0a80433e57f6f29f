#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <cstdint>
#include <optional>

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
};
inline constexpr int kHistoryKindCount = 17;

QString HistoryKindName(HistoryKind kind);
std::optional<HistoryKind> HistoryKindFromName(QStringView name);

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
