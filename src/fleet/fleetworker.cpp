/*
 * Runs the store's queries on a separate thread and hands results back as queued signals. ask()
 * numbers a request, records that number as the latest of its kind and queues it for the runner,
 * which drops it if a newer one of the same kind has been asked by then. The runner opens the
 * connection for its first query, keeps it between queries and closes it after an error. Both
 * threads share the atomic generation numbers and the PostgreSQL socket, which its mutex guards.
 */
#include "fleetworker.h"

#include <QSqlDatabase>
#include <QThread>

#include "historystore.h"
#include "pgsocket.h"

namespace qrd::fleet {

namespace {

constexpr int kStopWaitMs = 1000;

std::size_t Index(FleetAsk ask) {
    return static_cast<std::size_t>(ask);
}

}  // namespace

namespace detail {

FleetRunner::FleetRunner(QString target, QString connection,
                         std::shared_ptr<const FleetGenerations> latest,
                         std::shared_ptr<history::QuerySocket> socket)
    : target_(std::move(target)),
      connection_(std::move(connection)),
      latest_(std::move(latest)),
      socket_(std::move(socket)) {}

FleetRunner::~FleetRunner() {
    if (open_) close();
}

// The lock is held until the connection is closed, so a thread that takes the mutex finds either
// the open connection's socket or kNoSocket.
void FleetRunner::close() {
    const std::lock_guard lock(socket_->mutex);
    socket_->socket = history::kNoSocket;
    history::CloseStore(connection_);
    open_ = false;
}

void FleetRunner::run(const FleetRequest& request) {
    if (QThread::currentThread()->isInterruptionRequested()) return;
    // A dropped request gets no answer at all. A newer one that arrives after this check does not
    // stop the query, so a receiver must still compare the answer's generation with the one it
    // waits for.
    if (request.generation < (*latest_)[Index(request.ask)].load()) return;
    auto a = std::make_shared<FleetAnswer>();
    a->request = request;
    a->error = answer(request, *a);
    if (!a->error.isEmpty() && open_) close();
    emit answered(std::move(a));
}

QString FleetRunner::answer(const FleetRequest& r, FleetAnswer& a) {
    if (!open_) {
        const history::Opened opened = history::OpenStoreToRead(
            history::ParseTarget(target_, history::DefaultSqlitePath()), connection_);
        if (!opened.ok) {
            // open_ is still false here, so run() will not call close(); the connection has to be
            // released at this point.
            history::CloseStore(connection_);
            return opened.message;
        }
        open_ = true;
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        const std::lock_guard lock(socket_->mutex);
        socket_->socket = history::PostgresSocket(db);
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QString error;
    switch (r.ask) {
        case FleetAsk::Overview:
            error = history::LoadFleetTotals(db, r.sinceMs, r.trendRuns, a.totals);
            break;
        case FleetAsk::Pareto:
            error = history::LoadErrorPareto(db, r.sinceMs, a.pareto);
            break;
        case FleetAsk::ParetoReaders:
            error = history::LoadParetoReaders(db, r.sinceMs, r.code, a.readers);
            break;
    }
    return error.isEmpty() ? QString() : QStringLiteral("历史库查询失败: ") + error;
}

}  // namespace detail

FleetWorker::FleetWorker(QString target, QObject* parent)
    : QObject(parent),
      target_(std::move(target)),
      latest_(std::make_shared<detail::FleetGenerations>()) {
    static std::atomic<int> workers{0};
    // Qt's connection names are shared by the whole process, so each worker needs its own.
    connection_ = QStringLiteral("fleet-window-") + QString::number(workers++);
    qRegisterMetaType<FleetAnswerPtr>("qrd::fleet::FleetAnswerPtr");
}

FleetWorker::~FleetWorker() {
    if (thread_) history::StopQueryThread(thread_, *socket_, kStopWaitMs);
}

void FleetWorker::start() {
    if (thread_) return;
    // The SQL driver plugins loaded on this thread, as the history window does.
    QSqlDatabase::drivers();
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("fleet-window"));
    runner_ = new detail::FleetRunner(target_, connection_, latest_, socket_);
    runner_->moveToThread(thread_);
    // The deferred delete runs on the ending thread, so ~FleetRunner closes the connection on the
    // thread that opened it.
    connect(thread_, &QThread::finished, runner_, &QObject::deleteLater);
    connect(runner_, &detail::FleetRunner::answered, this, &FleetWorker::answered,
            Qt::QueuedConnection);
    thread_->start();
}

std::uint64_t FleetWorker::ask(FleetRequest request) {
    start();
    // One counter serves the three kinds, but staleness is judged per kind: with Pareto 3,
    // Overview 4 and Overview 5 queued, 4 is dropped while 3 still runs. next_ is not atomic, so
    // ask() belongs to one thread.
    request.generation = ++next_;
    (*latest_)[Index(request.ask)].store(request.generation);
    QMetaObject::invokeMethod(
        runner_, [runner = runner_, request] { runner->run(request); }, Qt::QueuedConnection);
    return request.generation;
}

QObject* FleetWorker::threadContext() {
    start();
    return runner_;
}

}  // namespace qrd::fleet
