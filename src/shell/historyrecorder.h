#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <array>
#include <cstdint>
#include <functional>

#include "historysink.h"

namespace qrd {

class ExchangeTrace;
struct ExchangeResult;

// Where this program runs: stamped on every event.
struct Workstation {
    QString host;
    QString osUser;
    QString version;
    static Workstation Current(const QString& version);
};

// "A2 30" for a frame's command byte and parameter; empty for a frame too short to have them.
QString FrameCommand(const QByteArray& frame);

// Turns what the session sees into history events: the connection opening and closing, every
// exchange's failure, what the reader's records said. Events before the serial number is read
// carry the connection only; the store attaches them once a SerialRead names it.
class HistoryRecorder {
  public:
    explicit HistoryRecorder(const ExchangeTrace& trace);

    void setSink(HistorySink* sink) { sink_ = sink ? sink : &null_; }
    HistorySink& sink() const { return *sink_; }
    void setWorkstation(Workstation workstation) { workstation_ = std::move(workstation); }
    void setAddressSource(std::function<int()> source) { address_ = std::move(source); }

    void opened(const QString& port);
    void closed();
    bool connected() const { return !connection_.isNull(); }
    QUuid connection() const { return connection_; }
    const QString& serial() const { return serial_; }
    // The wall-clock time events are stamped with, in ms since the epoch.
    std::int64_t nowMs() const;

    // Every exchange the command runner makes: failures, records read and written.
    void exchanged(const QByteArray& frame, const ExchangeResult& result);
    void learnedSerial(const QString& serial);

    // An event of the caller's own; the detail is its values, `amount` the number a summary
    // adds up.
    void record(HistoryKind kind, const QJsonObject& detail = {}, const QByteArray& data = {},
                const QString& command = {}, const QString& code = {}, std::int64_t amount = 0);

  private:
    void eepromExchanged(const QByteArray& frame, bool read, const QByteArray& reply);

    const ExchangeTrace& trace_;
    NullHistorySink null_;
    HistorySink* sink_ = &null_;
    Workstation workstation_;
    std::function<int()> address_;
    QString port_;
    QUuid connection_;
    QString serial_;
    std::uint64_t firstSeq_ = 0;
    std::int64_t lastAtMs_ = 0;
    // The parameter bytes as last read or written on this connection (-1: not yet known), the
    // "before" of a write.
    std::array<int, 32> eeprom_{};
    // The configuration as the reader reported it on this connection (-1: not yet known): the
    // EEPROM's first bytes as the reader applies them.
    std::array<int, 10> config_{};
};

}  // namespace qrd
