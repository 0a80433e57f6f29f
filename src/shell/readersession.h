#pragma once

#include <cstdint>
#include <functional>

#include "exchangetrace.h"
#include "historyrecorder.h"
#include "readerlink.h"

namespace qrd {

class Clock;
class CommLog;
class Prompter;
class SerialPort;

// What every window shares: the one port and its link (with the port-open flag), the log,
// the exchange trace, the prompter, the reader address and whether the log is kept across
// commands.
class ReaderSession {
  public:
    ReaderSession(SerialPort& port, Clock& clock, CommLog& log, Prompter& prompter)
        : link_(port, clock, log, prompter) {
        link_.setTrace(&trace_);
        history_.setAddressSource([this] { return int(address()); });
        link_.setPortObserver([this](bool open) { portChanged(open); });
    }
    ReaderSession(const ReaderSession&) = delete;
    ReaderSession& operator=(const ReaderSession&) = delete;

    ReaderLink& link() { return link_; }
    SerialPort& port() { return link_.port(); }
    Clock& clock() { return link_.clock(); }
    CommLog& log() { return link_.log(); }
    Prompter& prompter() { return link_.prompter(); }
    // Every exchange of the link, and of the continuous test, in the order they happened.
    ExchangeTrace& trace() { return trace_; }

    // Read at the moment a frame is built: the main window's address selector.
    std::uint8_t address() const { return address_ ? address_() : 0; }
    void setAddressSource(std::function<std::uint8_t()> source) { address_ = std::move(source); }

    // "保留记录".
    bool keepLog() const { return keepLog_ && keepLog_(); }
    void setKeepLogSource(std::function<bool()> source) { keepLog_ = std::move(source); }

    // The reader's history: a null sink until the program gives it a store.
    HistoryRecorder& history() { return history_; }
    // "打开串口后读取序列号": the serial number is asked for as soon as the port opens.
    void setReadSerialOnOpen(std::function<bool()> source) {
        readSerialOnOpen_ = std::move(source);
    }

  private:
    void portChanged(bool open);

    ExchangeTrace trace_;
    ReaderLink link_;
    std::function<std::uint8_t()> address_;
    std::function<bool()> keepLog_;
    std::function<bool()> readSerialOnOpen_;
    HistoryRecorder history_{trace_};
};

}  // namespace qrd
