#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "historyplots.h"
#include "historystore.h"
#include "querythread.h"

class QThread;

namespace qrd::history {

// What the window asks of the store. Each kind of question has its own line: a newer question
// of a kind makes the older ones of that kind stale.
// Refused and ExportRefused read the local store, where the events a store refused are kept.
enum class Ask : std::uint8_t {
    Readers,
    Timeline,
    ErrorCodes,
    Counters,
    Runs,
    Export,
    Refused,
    ExportRefused
};
inline constexpr std::size_t kAskCount = 8;

struct HistoryRequest {
    Ask ask = Ask::Readers;
    std::uint64_t generation = 0;             // given by HistoryWorker::ask
    QString pattern{};                        // Readers
    std::optional<QString> afterSerial{};     // Readers: the next page
    QString serial{};                         // the others
    std::optional<HistoryKind> kind{};        // Timeline, Export
    std::optional<TimelineKey> afterEvent{};  // Timeline: the next page
    int limit = 0;                            // Readers, Timeline
    QString path{};                           // Export, ExportRefused: the CSV file to write
};

// The answer to one request, as plain values; what the plots show is computed on the worker's
// thread too.
struct HistoryAnswer {
    HistoryRequest request;
    QString error;  // the store's, for the user; empty when answered
    ReadersPage readers;
    TimelinePage timeline;
    std::vector<std::pair<QString, int>> codes;
    CounterHistory counters;
    std::vector<EnduranceRun> runs;
    MediansData medians;
    std::vector<RefusedEvent> refused;
    std::int64_t refusedCount = 0;  // all of them, when more are kept than listed
    std::size_t exported = 0;       // events in the CSV written
    QString saveError;              // why the CSV could not be written
};
using HistoryAnswerPtr = std::shared_ptr<const HistoryAnswer>;

namespace detail {
// The newest generation asked of each kind: the thread skips what is older before it runs it.
using Generations = std::array<std::atomic<std::uint64_t>, kAskCount>;

// Lives on the worker's thread, with the connection it opened there (Qt SQL connections stay on
// their thread).
class QueryRunner final : public QObject {
    Q_OBJECT
  public:
    QueryRunner(QString target, QString connection, std::shared_ptr<const Generations> latest,
                std::shared_ptr<QuerySocket> socket);
    ~QueryRunner() override;
    void run(const HistoryRequest& request);

  signals:
    void answered(qrd::history::HistoryAnswerPtr answer);

  private:
    QString answer(const HistoryRequest& request, HistoryAnswer& a);
    QString answerRefused(const HistoryRequest& request, HistoryAnswer& a);

    QString target_;
    QString connection_;
    std::shared_ptr<const Generations> latest_;
    std::shared_ptr<QuerySocket> socket_;
    bool open_ = false;
    // Closed under the socket's lock, so that it is never cut once closed.
    void close();
};
}  // namespace detail

// Runs the window's queries on a thread of its own, one at a time in the order asked, and
// answers on the thread that made it. The store is opened on the first request; after any
// failure the connection is closed and the next request opens a new one, so that a server that
// restarted is reached again.
class HistoryWorker final : public QObject {
    Q_OBJECT
  public:
    explicit HistoryWorker(QString target, QObject* parent = nullptr);
    // Waits a short while for the query under way; one that waits on a server that does not
    // answer is left to end on its own, with its thread.
    ~HistoryWorker() override;

    // Queues the request and returns its generation. Every older request of its kind is stale:
    // skipped if it has not started.
    std::uint64_t ask(HistoryRequest request);
    // Makes every request of that kind stale, asking nothing new; returns the generation that
    // no answer has.
    std::uint64_t forget(Ask ask);

    // An object on the worker's thread, to queue work there (tests hold the thread with it).
    QObject* threadContext();

  signals:
    void answered(qrd::history::HistoryAnswerPtr answer);

  private:
    void start();

    QString target_;
    QString connection_;
    std::shared_ptr<detail::Generations> latest_;
    std::shared_ptr<QuerySocket> socket_ = std::make_shared<QuerySocket>();
    std::uint64_t next_ = 0;
    QThread* thread_ = nullptr;
    detail::QueryRunner* runner_ = nullptr;
};

}  // namespace qrd::history

Q_DECLARE_METATYPE(qrd::history::HistoryAnswerPtr)
