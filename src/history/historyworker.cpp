#include "historyworker.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QThread>
#include <limits>

#include "dumpfiles.h"
#include "pgsocket.h"

namespace qrd::history {

namespace {

// How long closing the window waits for the query under way.
constexpr int kStopWaitMs = 1000;
// Refused events listed in the window; an export takes them all.
constexpr int kRefusedListed = 1000;

std::size_t Index(Ask ask) {
    return static_cast<std::size_t>(ask);
}

}  // namespace

namespace detail {

QueryRunner::QueryRunner(QString target, QString connection,
                         std::shared_ptr<const Generations> latest,
                         std::shared_ptr<QuerySocket> socket)
    : target_(std::move(target)),
      connection_(std::move(connection)),
      latest_(std::move(latest)),
      socket_(std::move(socket)) {}

QueryRunner::~QueryRunner() {
    if (open_) close();
}

void QueryRunner::close() {
    const std::lock_guard lock(socket_->mutex);
    socket_->socket = kNoSocket;
    CloseStore(connection_);
    open_ = false;
}

void QueryRunner::run(const HistoryRequest& request) {
    if (QThread::currentThread()->isInterruptionRequested()) return;
    if (request.generation < (*latest_)[Index(request.ask)].load()) return;
    auto a = std::make_shared<HistoryAnswer>();
    a->request = request;
    a->error = answer(request, *a);
    if (!a->error.isEmpty() && open_) {
        // Whatever failed, the next request starts from a new connection: a server that
        // restarted has dropped this one, and Qt does not reconnect by itself.
        close();
    }
    emit answered(std::move(a));
}

// The events refused are in the local store (the target itself when it is SQLite), opened for
// this answer only and read-only: a store never made yet has none.
QString QueryRunner::answerRefused(const HistoryRequest& r, HistoryAnswer& a) {
    const Target target = ParseTarget(target_, DefaultSqlitePath());
    const QString path = target.engine == Engine::Sqlite ? target.sqlitePath : DefaultSqlitePath();
    if (!QFileInfo::exists(path)) return {};
    const QString name = connection_ + QStringLiteral("-local");
    QString error;
    {
        const Opened opened = OpenStoreToRead({Engine::Sqlite, path, {}}, name);
        if (!opened.ok) {
            CloseStore(name);
            return opened.message;
        }
        QSqlDatabase db = QSqlDatabase::database(name, false);
        // A store older than the table has none.
        if (HasTable(db, QStringLiteral("refused"))) {
            const int limit =
                r.ask == Ask::Refused ? kRefusedListed : std::numeric_limits<int>::max();
            a.refused = RefusedEvents(db, limit, &error);
            a.refusedCount = RefusedCount(db);
        }
    }
    CloseStore(name);
    if (!error.isEmpty()) return QStringLiteral("本地历史库查询失败: ") + error;
    if (r.ask == Ask::ExportRefused) {
        a.exported = a.refused.size();
        if (const auto failure = SaveWholeFile(r.path, RefusedCsv(a.refused)))
            a.saveError = failure->reason;
    }
    return {};
}

QString QueryRunner::answer(const HistoryRequest& r, HistoryAnswer& a) {
    if (r.ask == Ask::Refused || r.ask == Ask::ExportRefused) return answerRefused(r, a);
    if (!open_) {
        const Opened opened = OpenStore(ParseTarget(target_, DefaultSqlitePath()), connection_);
        if (!opened.ok) {
            CloseStore(connection_);
            return opened.message;
        }
        open_ = true;
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        const std::lock_guard lock(socket_->mutex);
        socket_->socket = PostgresSocket(db);
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QString error;
    std::vector<HistoryEvent> events;
    switch (r.ask) {
        case Ask::Readers:
            error = ReadersAfter(db, r.pattern, r.afterSerial, r.limit, a.readers);
            break;
        case Ask::Timeline:
            error = TimelineAfter(db, r.serial, r.kind, r.afterEvent, r.limit, a.timeline);
            break;
        case Ask::ErrorCodes:
            error = ErrorCodeCounts(db, r.serial, a.codes);
            break;
        case Ask::Counters:
            error = EventsOfKind(db, r.serial, HistoryKind::CountersRead, events);
            if (error.isEmpty()) a.counters = CountersOverTime(events);
            break;
        case Ask::Runs:
            error = EventsOfKind(db, r.serial, HistoryKind::ContinuousRun, events);
            if (error.isEmpty()) {
                a.runs = EnduranceRuns(events);
                a.medians = RunMedians(a.runs);
            }
            break;
        case Ask::Export:
            error = EventsOfKind(db, r.serial, r.kind, events);
            if (error.isEmpty()) {
                a.exported = events.size();
                if (const auto failure = SaveWholeFile(r.path, EventsCsv(events)))
                    a.saveError = failure->reason;
            }
            break;
        case Ask::Refused:
        case Ask::ExportRefused:
            break;
    }
    return error.isEmpty() ? QString() : QStringLiteral("历史库查询失败: ") + error;
}

}  // namespace detail

HistoryWorker::HistoryWorker(QString target, QObject* parent)
    : QObject(parent),
      target_(std::move(target)),
      latest_(std::make_shared<detail::Generations>()) {
    static std::atomic<int> workers{0};
    connection_ = QStringLiteral("history-window-") + QString::number(workers++);
    qRegisterMetaType<HistoryAnswerPtr>("qrd::history::HistoryAnswerPtr");
}

HistoryWorker::~HistoryWorker() {
    // A query waiting on a server that does not answer has its connection cut, so that it
    // fails at once and the thread ends; one that still does not is left to end by itself.
    if (thread_) StopQueryThread(thread_, *socket_, kStopWaitMs);
}

void HistoryWorker::start() {
    if (thread_) return;
    // Qt's SQL driver plugins are loaded here, on the window's thread: one first loaded from a
    // thread of the program's own has left the Windows program hanging at its exit.
    QSqlDatabase::drivers();
    // Not this object's child: it may have to outlive it (see the destructor).
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("history-window"));
    runner_ = new detail::QueryRunner(target_, connection_, latest_, socket_);
    runner_->moveToThread(thread_);
    connect(thread_, &QThread::finished, runner_, &QObject::deleteLater);
    connect(runner_, &detail::QueryRunner::answered, this, &HistoryWorker::answered,
            Qt::QueuedConnection);
    thread_->start();
}

std::uint64_t HistoryWorker::ask(HistoryRequest request) {
    start();
    request.generation = ++next_;
    (*latest_)[Index(request.ask)].store(request.generation);
    QMetaObject::invokeMethod(
        runner_, [runner = runner_, request] { runner->run(request); }, Qt::QueuedConnection);
    return request.generation;
}

std::uint64_t HistoryWorker::forget(Ask ask) {
    const std::uint64_t generation = ++next_;
    (*latest_)[Index(ask)].store(generation);
    return generation;
}

QObject* HistoryWorker::threadContext() {
    start();
    return runner_;
}

}  // namespace qrd::history
