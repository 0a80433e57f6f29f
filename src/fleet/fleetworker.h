#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "fleetstore.h"
#include "querythread.h"

class QThread;

namespace qrd::fleet {

// What the fleet's tab asks of the store; a newer question of a kind makes the older ones of
// that kind stale.
enum class FleetAsk : std::uint8_t { Overview, Pareto, ParetoReaders };
inline constexpr std::size_t kFleetAskCount = 3;

struct FleetRequest {
    FleetAsk ask = FleetAsk::Overview;
    std::uint64_t generation = 0;  // given by FleetWorker::ask
    std::int64_t sinceMs = 0;      // 0: all
    int trendRuns = 10;            // Overview
    history::ParetoEntry code{};   // ParetoReaders
};

struct FleetAnswer {
    FleetRequest request;
    QString error;  // the store's, for the user; empty when answered
    history::FleetTotals totals;
    std::vector<history::ParetoEntry> pareto;
    std::vector<std::pair<QString, std::int64_t>> readers;
};
using FleetAnswerPtr = std::shared_ptr<const FleetAnswer>;

namespace detail {
using FleetGenerations = std::array<std::atomic<std::uint64_t>, kFleetAskCount>;

// Lives on the worker's thread with the connection it opened there.
class FleetRunner final : public QObject {
    Q_OBJECT
  public:
    FleetRunner(QString target, QString connection, std::shared_ptr<const FleetGenerations> latest,
                std::shared_ptr<history::QuerySocket> socket);
    ~FleetRunner() override;
    void run(const FleetRequest& request);

  signals:
    void answered(qrd::fleet::FleetAnswerPtr answer);

  private:
    QString answer(const FleetRequest& request, FleetAnswer& a);
    void close();

    QString target_;
    QString connection_;
    std::shared_ptr<const FleetGenerations> latest_;
    std::shared_ptr<history::QuerySocket> socket_;
    bool open_ = false;
};
}  // namespace detail

// The fleet's queries on a thread of their own, as the history window's HistoryWorker runs
// its own: the store opened read-only on the first request (a lookup: never made or
// migrated, so that a role that may only read sees the overview too), closed after any
// failure so that the next request opens it anew; answers by a queued signal.
class FleetWorker final : public QObject {
    Q_OBJECT
  public:
    explicit FleetWorker(QString target, QObject* parent = nullptr);
    // Waits a short while for the query under way, then cuts a PostgreSQL connection that
    // does not answer; a query still running is left to end with its thread.
    ~FleetWorker() override;

    std::uint64_t ask(FleetRequest request);
    QObject* threadContext();

  signals:
    void answered(qrd::fleet::FleetAnswerPtr answer);

  private:
    void start();

    QString target_;
    QString connection_;
    std::shared_ptr<detail::FleetGenerations> latest_;
    std::shared_ptr<history::QuerySocket> socket_ = std::make_shared<history::QuerySocket>();
    std::uint64_t next_ = 0;
    QThread* thread_ = nullptr;
    detail::FleetRunner* runner_ = nullptr;
};

}  // namespace qrd::fleet

Q_DECLARE_METATYPE(qrd::fleet::FleetAnswerPtr)
