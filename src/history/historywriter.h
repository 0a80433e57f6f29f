#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

#include "historysink.h"
#include "historystore.h"

namespace qrd::history {

// Where events are going, as the status bar says it.
enum class Destination { Local, LocalUnavailable, Shared, SharedUnreachable };

// The sink the program records into: events queue here and a thread of its own, with its own
// connections, writes them. With a PostgreSQL target, whatever cannot reach it waits in the
// local SQLite store's outbox and goes over once it answers again. Nothing recorded is given
// up while a store may still take it: a batch that fails stays queued and is tried again
// after a pause that grows, a store that cannot be opened is opened again later, and an event
// the shared store refuses is kept aside in the local store instead of holding up the rest.
class HistoryWriter final : public QObject, public HistorySink {
    Q_OBJECT
  public:
    struct Options {
        QString target;     // as ParseTarget takes it
        QString localPath;  // the local SQLite store (the target when it is one)
        std::size_t capacity = 20000;
        // How long after a failure PostgreSQL is tried again.
        int retryMs = 5000;
        // A statement the shared store leaves unanswered this long is given up: its
        // connection is cut and what is queued goes to the outbox.
        int stallMs = 5000;
        // How long the destructor waits for the writer; whatever is not sent by then is in
        // the outbox for the next start.
        int exitMs = 5000;
        // The first pause before a local store that failed is tried again; it doubles up to
        // 30 s.
        int localRetryMs = 500;
        // For tests: a prefix for this writer's connection names.
        QString name = QStringLiteral("history");
    };
    explicit HistoryWriter(Options options);
    // Writes what is queued (to the outbox if need be), then stops the thread, within
    // `exitMs`.
    ~HistoryWriter() override;

    void record(const HistoryEvent& event) noexcept override;

    // Waits until everything recorded before the call is written or in the outbox, after one
    // more attempt to send the outbox. False when `timeoutMs` passed first.
    bool flush(int timeoutMs = 30000);
    // The refused events are offered to the store again (after an upgrade, or once a DBA has
    // mended what refused them); those refused again stay aside with the new reason.
    void retryRefused();

    Destination destination() const;
    // Events waiting: in the outbox, and in memory while no store takes them.
    std::int64_t pending() const;
    // Events a store refused, kept aside in the local store.
    std::int64_t refused() const;
    // The warning last seen (a store refused, the queue full); empty when none.
    QString warning() const;
    // "历史: 本地" and its kin.
    QString statusText() const;

  signals:
    // From the writer's thread; connect with a queued connection to show it.
    void statusChanged();

  private:
    struct Core;
    // Shared with the writer's thread, which can outlive this object when a store never
    // answers at the end.
    std::shared_ptr<Core> core_;
};

}  // namespace qrd::history
