#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "historysink.h"
#include "historystore.h"

namespace qrd::history {

// Where events are going, as the status bar says it.
enum class Destination { Local, Shared, SharedUnreachable };

// The sink the program records into: events queue here and a thread of its own, with its own
// connections, writes them. With a PostgreSQL target, whatever cannot reach it waits in the
// local SQLite store's outbox and goes over once it answers again.
class HistoryWriter final : public QObject, public HistorySink {
    Q_OBJECT
  public:
    struct Options {
        QString target;     // as ParseTarget takes it
        QString localPath;  // the local SQLite store (the target when it is one)
        std::size_t capacity = 20000;
        // How long after a failure PostgreSQL is tried again.
        int retryMs = 5000;
        // For tests: a prefix for this writer's connection names.
        QString name = QStringLiteral("history");
    };
    explicit HistoryWriter(Options options);
    // Writes what is queued (to the outbox if need be), then stops the thread.
    ~HistoryWriter() override;

    void record(const HistoryEvent& event) noexcept override;

    // Waits until everything recorded before the call is written or in the outbox, after one
    // more attempt to send the outbox. False when `timeoutMs` passed first.
    bool flush(int timeoutMs = 30000);

    Destination destination() const;
    std::int64_t pending() const;
    // The warning last seen (a store refused, the queue full); empty when none.
    QString warning() const;
    // "历史: 本地" and its kin.
    QString statusText() const;

  signals:
    // From the writer's thread; connect with a queued connection to show it.
    void statusChanged();

  private:
    void run();
    void openStores();
    void write(std::vector<HistoryEvent>& batch);
    // Opens the shared store and sends the outbox; when it does not answer, as lostShared.
    void connectShared(bool warn);
    // The shared store is gone: closed, retried later, events to the outbox; `warning` shown
    // unless empty.
    void lostShared(const QString& warning);
    bool sendOutbox();
    void setWarning(const QString& warning);

    Options options_;
    Target target_;
    QString sharedName_;
    QString localName_;
    bool sharedOpen_ = false;
    bool localOpen_ = false;
    std::int64_t lastAttemptMs_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<HistoryEvent> queue_;
    bool stopping_ = false;
    std::uint64_t flushRequested_ = 0;
    std::uint64_t flushDone_ = 0;
    std::uint64_t dropped_ = 0;
    Destination destination_ = Destination::Local;
    std::int64_t pending_ = 0;
    QString warning_;
    // A QThread, not a bare system thread: Qt keeps per-thread data for the SQL connections
    // and tears it down reliably only for threads it started.
    std::unique_ptr<QThread> thread_;
};

}  // namespace qrd::history
