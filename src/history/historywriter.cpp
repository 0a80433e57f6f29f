#include "historywriter.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pgsocket.h"

namespace qrd::history {

namespace {

// Events written to a store in one transaction.
constexpr std::size_t kBatch = 2000;
constexpr int kLongestLocalPauseMs = 30000;

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Writers whose thread did not end within the bound: kept, never freed, so that the thread
// finds its state whenever its store lets it go, and nobody reports the memory as lost.
std::vector<std::shared_ptr<void>>& Abandoned() {
    static auto* abandoned = new std::vector<std::shared_ptr<void>>;
    return *abandoned;
}

}  // namespace

struct HistoryWriter::Core {
    explicit Core(HistoryWriter::Options o) : options(std::move(o)) {}

    // --- set once, before the threads start
    Options options;
    Target target;
    QString sharedName;
    QString localName;
    bool shared = false;

    // --- the writer thread's own
    bool sharedOpen = false;
    bool localOpen = false;
    Socket sharedSocket = kNoSocket;
    std::int64_t nextSharedMs = 0;
    std::int64_t nextLocalMs = 0;
    int localPauseMs = 0;
    QString localProblem;

    // --- shared between the threads, under `mutex`; no SQL is ever run while it is held, so
    // that record() never waits on a store
    mutable std::mutex mutex;
    std::condition_variable wake;   // the writer
    std::condition_variable done;   // flush
    std::condition_variable watch;  // the watchdog
    std::deque<HistoryEvent> queue;
    std::int64_t holdUntilMs = 0;  // a failed batch waits in the queue until then
    bool stopping = false;
    bool watchdogStopping = false;
    bool retryRefusedAsked = false;
    std::uint64_t flushRequested = 0;
    std::uint64_t flushTried = 0;  // the last flush the writer has made its attempt for
    std::uint64_t flushDone = 0;
    std::uint64_t dropped = 0;
    Destination destination = Destination::Local;
    std::int64_t outbox = 0;
    std::int64_t refusedCount = 0;
    QString warning;
    // The statement to the shared store under way: since when, on which socket, and whether
    // the watchdog has cut it.
    std::int64_t callSinceMs = 0;
    Socket callSocket = kNoSocket;
    bool callCut = false;

    // The owner's signal; cleared under `notifyMutex` when the owner goes.
    std::mutex notifyMutex;
    std::function<void()> notifyOwner;

    std::unique_ptr<QThread> writer;
    std::thread watchdog;

    void notify() {
        const std::lock_guard lock(notifyMutex);
        if (notifyOwner) notifyOwner();
    }
    void setWarning(const QString& text) {
        {
            const std::lock_guard lock(mutex);
            warning = text;
        }
        notify();
    }

    void run();
    void watchdogRun();
    std::int64_t stallLimitMs() const {
        return stopping ? std::min(options.stallMs, std::max(1, options.exitMs / 2))
                        : options.stallMs;
    }

    void openLocal();
    void localFailed(const QString& why);
    void connectShared(bool warn);
    void lostShared(const QString& why);
    void recount();
    void publishDestination();

    // One statement batch to the shared store, watched for a stall.
    WriteOutcome sharedWrite(const std::vector<HistoryEvent>& events);
    // Writes `events` with `write`; a refused batch is split until the events refused are
    // found, which go to `refused`. Stops at the first outage.
    WriteOutcome writeSplitting(
        const std::vector<HistoryEvent>& events,
        const std::function<WriteOutcome(const std::vector<HistoryEvent>&)>& write,
        std::vector<RefusedEvent>& refused);
    // Keeps refused events aside in the local store; false when it cannot.
    bool keepRefused(const std::vector<RefusedEvent>& refused);
    // Writes a batch where it belongs; false when no store took it.
    bool deliver(std::vector<HistoryEvent>& batch, bool stopping);
    void sendOutbox();
    void retryRefused();
    void putBack(std::vector<HistoryEvent>& batch);
};

HistoryWriter::HistoryWriter(Options options) : core_(std::make_shared<Core>(std::move(options))) {
    static std::atomic<int> writers{0};
    Core& c = *core_;
    const QString tag = c.options.name + QString::number(writers++);
    c.sharedName = tag + QStringLiteral("-shared");
    c.localName = tag + QStringLiteral("-local");
    c.target = ParseTarget(c.options.target, c.options.localPath);
    // libpq's shortest: a connection tried at the end (a flush) must fit in the end's bound.
    c.target.connectTimeoutS = 2;
    c.shared = c.target.engine == Engine::Postgres;
    c.destination = c.shared ? Destination::Shared : Destination::Local;
    c.notifyOwner = [this] { emit statusChanged(); };
    // Qt's SQL driver plugins are loaded here, on the thread that makes the writer: a plugin
    // first loaded from the writer's own thread has left the Windows program hanging at its
    // exit, after every thread of its own had ended.
    QSqlDatabase::drivers();
    // The thread holds the state it works on, so that it stays valid should the thread have
    // to be left behind.
    std::shared_ptr<Core> core = core_;
    c.writer.reset(QThread::create([core] { core->run(); }));
    c.writer->start();
    if (c.shared) c.watchdog = std::thread([core] { core->watchdogRun(); });
}

HistoryWriter::~HistoryWriter() {
    Core& c = *core_;
    {
        const std::lock_guard lock(c.mutex);
        c.stopping = true;
    }
    c.wake.notify_all();
    c.watch.notify_all();  // a statement under way is now given up sooner
    bool ended = c.writer->wait(QDeadlineTimer(c.options.exitMs));
    if (!ended) {
        // Past the watchdog's own bound: cut whatever the writer waits on, once more.
        {
            const std::lock_guard lock(c.mutex);
            if (c.callSocket != kNoSocket) CutSocket(c.callSocket);
        }
        ended = c.writer->wait(QDeadlineTimer(500));
    }
    {
        const std::lock_guard lock(c.notifyMutex);
        c.notifyOwner = nullptr;
    }
    {
        const std::lock_guard lock(c.mutex);
        c.watchdogStopping = true;
    }
    c.watch.notify_all();
    if (c.watchdog.joinable()) c.watchdog.join();
    if (!ended) {
        qWarning("qrdtool: 历史写入线程未能按时结束, 未写入的事件可能丢失");
        // The thread and its state stay, reached by nobody else, until the process ends.
        Abandoned().push_back(core_);
    }
}

void HistoryWriter::record(const HistoryEvent& event) noexcept {
    Core& c = *core_;
    bool full = false;
    try {
        const std::lock_guard lock(c.mutex);
        if (c.queue.size() >= c.options.capacity) {
            ++c.dropped;
            full = true;
            c.warning = QStringLiteral("历史队列已满, %1 条未记录").arg(c.dropped);
        } else {
            c.queue.push_back(event);
        }
    } catch (...) {
        // Recording never fails the caller; a lost event is all it costs.
        return;
    }
    if (full)
        emit statusChanged();
    else
        c.wake.notify_one();
}

bool HistoryWriter::flush(int timeoutMs) {
    Core& c = *core_;
    std::unique_lock lock(c.mutex);
    const std::uint64_t ticket = ++c.flushRequested;
    c.wake.notify_one();
    return c.done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return c.flushDone >= ticket; });
}

void HistoryWriter::retryRefused() {
    Core& c = *core_;
    {
        const std::lock_guard lock(c.mutex);
        c.retryRefusedAsked = true;
    }
    c.wake.notify_one();
}

Destination HistoryWriter::destination() const {
    const std::lock_guard lock(core_->mutex);
    return core_->destination;
}

std::int64_t HistoryWriter::pending() const {
    const std::lock_guard lock(core_->mutex);
    const Core& c = *core_;
    const bool waiting = c.destination == Destination::SharedUnreachable ||
                         c.destination == Destination::LocalUnavailable;
    return c.outbox + (waiting ? std::int64_t(c.queue.size()) : 0);
}

std::int64_t HistoryWriter::refused() const {
    const std::lock_guard lock(core_->mutex);
    return core_->refusedCount;
}

QString HistoryWriter::warning() const {
    const std::lock_guard lock(core_->mutex);
    return core_->warning;
}

QString HistoryWriter::statusText() const {
    const std::lock_guard lock(core_->mutex);
    const Core& c = *core_;
    const auto inMemory = std::int64_t(c.queue.size());
    QString text;
    switch (c.destination) {
        case Destination::Local:
            text = QStringLiteral("历史: 本地");
            break;
        case Destination::LocalUnavailable:
            text = c.shared
                       ? QStringLiteral("历史: 共享数据库不可达, 本地历史库不可用, %1 条暂存内存")
                             .arg(inMemory)
                       : QStringLiteral("历史: 本地历史库不可用, %1 条暂存内存").arg(inMemory);
            break;
        case Destination::Shared:
            text = QStringLiteral("历史: 共享");
            break;
        case Destination::SharedUnreachable:
            text = QStringLiteral("历史: 共享数据库不可达, %1 条待发送").arg(c.outbox + inMemory);
            break;
    }
    if (c.refusedCount > 0) text += QStringLiteral(", %1 条被拒收").arg(c.refusedCount);
    return text;
}

// --- the writer's thread

void HistoryWriter::Core::publishDestination() {
    Destination now;
    if (!shared)
        now = localOpen ? Destination::Local : Destination::LocalUnavailable;
    else if (sharedOpen)
        now = Destination::Shared;
    else
        now = localOpen ? Destination::SharedUnreachable : Destination::LocalUnavailable;
    bool changed = false;
    {
        const std::lock_guard lock(mutex);
        changed = destination != now;
        destination = now;
    }
    if (changed) notify();
}

void HistoryWriter::Core::recount() {
    if (!localOpen) return;
    QSqlDatabase local = QSqlDatabase::database(localName, false);
    // Counted before the lock is taken: record() must never wait on a query.
    const std::int64_t waiting = shared ? OutboxCount(local) : 0;
    const std::int64_t aside = RefusedCount(local);
    bool changed = false;
    {
        const std::lock_guard lock(mutex);
        changed = outbox != waiting || refusedCount != aside;
        outbox = waiting;
        refusedCount = aside;
    }
    if (changed) notify();
}

void HistoryWriter::Core::openLocal() {
    CloseStore(localName);
    const Opened opened =
        OpenStore({Engine::Sqlite, shared ? options.localPath : target.sqlitePath, {}}, localName);
    localOpen = opened.ok;
    if (!opened.ok) {
        CloseStore(localName);
        localFailed(opened.message);
        return;
    }
    localPauseMs = 0;
    if (!localProblem.isEmpty()) {
        localProblem.clear();
        setWarning({});
    }
    recount();
    publishDestination();
}

void HistoryWriter::Core::localFailed(const QString& why) {
    localOpen = false;
    CloseStore(localName);
    localPauseMs = localPauseMs ? std::min(localPauseMs * 2, kLongestLocalPauseMs)
                                : std::max(1, options.localRetryMs);
    nextLocalMs = SteadyMs() + localPauseMs;
    localProblem = why;
    setWarning(why.startsWith(QStringLiteral("历史")) ? why
                                                      : QStringLiteral("历史无法写入: ") + why);
    publishDestination();
}

void HistoryWriter::Core::connectShared(bool warn) {
    CloseStore(sharedName);
    sharedSocket = kNoSocket;
    const Opened opened = OpenStore(target, sharedName);
    sharedOpen = opened.ok;
    if (!opened.ok) {
        lostShared(warn ? opened.message : QString());
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(sharedName, false);
    sharedSocket = PostgresSocket(db);
    publishDestination();
    sendOutbox();
}

void HistoryWriter::Core::lostShared(const QString& why) {
    CloseStore(sharedName);
    sharedOpen = false;
    sharedSocket = kNoSocket;
    nextSharedMs = SteadyMs() + options.retryMs;
    publishDestination();
    recount();
    if (!why.isEmpty()) setWarning(why);
}

WriteOutcome HistoryWriter::Core::sharedWrite(const std::vector<HistoryEvent>& events) {
    {
        const std::lock_guard lock(mutex);
        callSinceMs = SteadyMs();
        callSocket = sharedSocket;
        callCut = false;
    }
    watch.notify_all();
    QSqlDatabase db = QSqlDatabase::database(sharedName, false);
    WriteOutcome outcome = WriteEvents(db, events);
    bool cut = false;
    {
        const std::lock_guard lock(mutex);
        cut = callCut;
        callSinceMs = 0;
        callSocket = kNoSocket;
        callCut = false;
    }
    watch.notify_all();
    if (cut && outcome.ok()) return outcome;  // answered just as it was cut: the events are in
    if (cut)
        outcome = {
            Failure::Outage,
            QStringLiteral("共享历史库 %1 秒无应答, 连接已断开").arg(options.stallMs / 1000.0)};
    return outcome;
}

WriteOutcome HistoryWriter::Core::writeSplitting(
    const std::vector<HistoryEvent>& events,
    const std::function<WriteOutcome(const std::vector<HistoryEvent>&)>& write,
    std::vector<RefusedEvent>& refused) {
    const WriteOutcome outcome = write(events);
    if (outcome.failure != Failure::Refused) return outcome;
    if (events.size() == 1) {
        refused.push_back({events.front(), outcome.message, QDateTime::currentMSecsSinceEpoch()});
        return {};
    }
    // Halves, in order, so that a serial number read still reaches the events before it.
    const auto middle = events.begin() + std::ptrdiff_t(events.size() / 2);
    for (const std::vector<HistoryEvent>& half :
         {std::vector<HistoryEvent>(events.begin(), middle),
          std::vector<HistoryEvent>(middle, events.end())}) {
        const WriteOutcome part = writeSplitting(half, write, refused);
        if (!part.ok()) return part;
    }
    return {};
}

bool HistoryWriter::Core::keepRefused(const std::vector<RefusedEvent>& refused) {
    if (refused.empty()) return true;
    if (!localOpen) return false;
    QSqlDatabase local = QSqlDatabase::database(localName, false);
    if (const QString error = SetAside(local, refused); !error.isEmpty()) {
        localFailed(error);
        return false;
    }
    setWarning(QStringLiteral("历史库拒收 %1 条事件: %2")
                   .arg(refused.size())
                   .arg(refused.back().reason.left(200)));
    recount();
    return true;
}

void HistoryWriter::Core::putBack(std::vector<HistoryEvent>& batch) {
    const std::lock_guard lock(mutex);
    queue.insert(queue.begin(), std::make_move_iterator(batch.begin()),
                 std::make_move_iterator(batch.end()));
    holdUntilMs = SteadyMs() + std::max(localPauseMs, options.localRetryMs);
}

bool HistoryWriter::Core::deliver(std::vector<HistoryEvent>& batch, bool ending) {
    if (!shared) {
        if (!localOpen) return false;
        QSqlDatabase local = QSqlDatabase::database(localName, false);
        std::vector<RefusedEvent> refused;
        const WriteOutcome outcome = writeSplitting(
            batch, [&](const std::vector<HistoryEvent>& part) { return WriteEvents(local, part); },
            refused);
        if (!outcome.ok()) {
            localFailed(outcome.message);
            return false;
        }
        return keepRefused(refused);
    }
    std::int64_t waiting = 0;
    {
        const std::lock_guard lock(mutex);
        waiting = outbox;
    }
    // At the end, new events join the outbox rather than overtake it; it is sent at the next
    // start.
    if (sharedOpen && !(ending && waiting > 0)) {
        // The outbox first, so that the shared store receives events in the order they were
        // made.
        if (waiting > 0) sendOutbox();
        if (sharedOpen) {
            std::vector<RefusedEvent> refused;
            const WriteOutcome outcome = writeSplitting(
                batch, [&](const std::vector<HistoryEvent>& part) { return sharedWrite(part); },
                refused);
            if (outcome.ok()) {
                if (keepRefused(refused)) return true;
                // Nowhere to keep them: they wait with the rest.
                std::vector<HistoryEvent> again;
                for (const RefusedEvent& r : refused) again.push_back(r.event);
                batch = std::move(again);
                return false;
            }
            lostShared(QStringLiteral("共享历史库: ") + outcome.message);
        }
    }
    if (!localOpen) return false;
    QSqlDatabase local = QSqlDatabase::database(localName, false);
    if (const WriteOutcome outcome = WriteEvents(local, batch, Table::Outbox); !outcome.ok()) {
        localFailed(outcome.message);
        return false;
    }
    recount();
    return true;
}

void HistoryWriter::Core::sendOutbox() {
    if (!localOpen || !sharedOpen) return;
    QSqlDatabase local = QSqlDatabase::database(localName, false);
    // Bounded, should the outbox somehow not shrink.
    const std::int64_t rounds = OutboxCount(local) / std::int64_t(kBatch) + 2;
    for (std::int64_t round = 0; round < rounds; ++round) {
        {
            // What is left waits for the next start rather than hold up the end.
            const std::lock_guard lock(mutex);
            if (stopping) break;
        }
        QString error;
        const std::vector<HistoryEvent> events = OutboxEvents(local, int(kBatch), &error);
        if (!error.isEmpty()) {
            localFailed(error);
            return;
        }
        if (events.empty()) break;
        std::vector<RefusedEvent> refused;
        const WriteOutcome outcome = writeSplitting(
            events, [&](const std::vector<HistoryEvent>& part) { return sharedWrite(part); },
            refused);
        if (!outcome.ok()) {
            // The events stay in the outbox.
            lostShared(QStringLiteral("共享历史库: ") + outcome.message);
            return;
        }
        if (!keepRefused(refused)) return;
        // Sent twice at worst, should this fail: the ids make the second time harmless.
        if (const QString removed = RemoveFromOutbox(local, events); !removed.isEmpty()) {
            localFailed(removed);
            return;
        }
        recount();
    }
    recount();
    publishDestination();
}

void HistoryWriter::Core::retryRefused() {
    if (!localOpen) return;
    QSqlDatabase local = QSqlDatabase::database(localName, false);
    QString error;
    const std::vector<RefusedEvent> aside = RefusedEvents(local, int(kBatch) * 50, &error);
    if (!error.isEmpty()) {
        localFailed(error);
        return;
    }
    if (aside.empty()) return;
    std::vector<HistoryEvent> events;
    for (const RefusedEvent& r : aside) events.push_back(r.event);
    if (shared) {
        // Through the outbox, in the order they were made; those refused again come back here.
        if (const WriteOutcome outcome = WriteEvents(local, events, Table::Outbox); !outcome.ok()) {
            localFailed(outcome.message);
            return;
        }
        if (const QString removed = ForgetRefused(local, events); !removed.isEmpty()) {
            localFailed(removed);
            return;
        }
        recount();
        if (sharedOpen) sendOutbox();
        return;
    }
    std::vector<RefusedEvent> again;
    std::vector<HistoryEvent> taken;
    for (std::size_t first = 0; first < events.size(); first += kBatch) {
        const std::vector<HistoryEvent> part(
            events.begin() + std::ptrdiff_t(first),
            events.begin() + std::ptrdiff_t(std::min(events.size(), first + kBatch)));
        std::vector<RefusedEvent> refused;
        const WriteOutcome outcome = writeSplitting(
            part, [&](const std::vector<HistoryEvent>& p) { return WriteEvents(local, p); },
            refused);
        if (!outcome.ok()) {
            localFailed(outcome.message);
            return;
        }
        for (const HistoryEvent& e : part)
            if (std::none_of(refused.begin(), refused.end(),
                             [&](const RefusedEvent& r) { return r.event.id == e.id; }))
                taken.push_back(e);
        again.insert(again.end(), refused.begin(), refused.end());
    }
    if (const QString removed = ForgetRefused(local, taken); !removed.isEmpty()) {
        localFailed(removed);
        return;
    }
    if (!again.empty()) keepRefused(again);
    recount();
}

void HistoryWriter::Core::run() {
    openLocal();
    // Tried again at each start: an upgrade, or a store mended since, may take them now.
    bool refusedBefore = false;
    {
        const std::lock_guard lock(mutex);
        refusedBefore = refusedCount > 0;
    }
    if (refusedBefore) retryRefused();
    if (shared) connectShared(true);
    publishDestination();
    notify();
    for (;;) {
        std::vector<HistoryEvent> batch;
        std::uint64_t ticket = 0;
        bool flushing = false;
        bool ending = false;
        bool retryAsked = false;
        {
            std::unique_lock lock(mutex);
            const auto ready = [&] {
                return stopping || flushRequested > flushTried || retryRefusedAsked ||
                       (!queue.empty() && SteadyMs() >= holdUntilMs);
            };
            // Woken for new events, a flush, the end, or when a store is due to be tried
            // again.
            std::int64_t dueMs = 0;
            if (!queue.empty() && holdUntilMs > SteadyMs()) dueMs = holdUntilMs;
            if (!localOpen) dueMs = dueMs ? std::min(dueMs, nextLocalMs) : nextLocalMs;
            if (shared && !sharedOpen) dueMs = dueMs ? std::min(dueMs, nextSharedMs) : nextSharedMs;
            if (dueMs)
                wake.wait_for(
                    lock, std::chrono::milliseconds(std::max<std::int64_t>(1, dueMs - SteadyMs())),
                    ready);
            else
                wake.wait(lock, ready);
            ending = stopping;
            ticket = flushRequested;
            flushing = flushRequested > flushTried;
            flushTried = flushRequested;
            retryAsked = retryRefusedAsked;
            retryRefusedAsked = false;
            if (ending || flushing || SteadyMs() >= holdUntilMs) {
                while (!queue.empty() && batch.size() < kBatch) {
                    batch.push_back(std::move(queue.front()));
                    queue.pop_front();
                }
            }
        }
        const std::int64_t now = SteadyMs();
        if (!localOpen && (ending || flushing || now >= nextLocalMs)) openLocal();
        // PostgreSQL again: when it is due, and once for each flush; never at the end, where
        // its time-out would outlast the bound.
        if (shared && !sharedOpen && !ending && (flushing || now >= nextSharedMs))
            connectShared(false);
        if (retryAsked) retryRefused();
        bool kept = true;
        if (!batch.empty() && !deliver(batch, ending)) {
            kept = false;
            putBack(batch);
        }
        publishDestination();
        {
            const std::lock_guard lock(mutex);
            // What no store took stays queued; a flush is answered once the queue is empty,
            // and at the end one last attempt is all there is.
            if (queue.empty()) {
                flushDone = std::max(flushDone, ticket);
                done.notify_all();
                if (stopping) break;
            } else if (stopping && !kept) {
                dropped += queue.size();
                qWarning("qrdtool: 历史库不可用, %d 条事件未能写入", int(queue.size()));
                queue.clear();
                break;
            }
        }
        notify();
    }
    CloseStore(sharedName);
    CloseStore(localName);
}

void HistoryWriter::Core::watchdogRun() {
    std::unique_lock lock(mutex);
    while (!watchdogStopping) {
        if (callSinceMs == 0 || callCut) {
            watch.wait(lock);
            continue;
        }
        const std::int64_t deadline = callSinceMs + stallLimitMs();
        const std::int64_t now = SteadyMs();
        if (now < deadline) {
            watch.wait_for(lock, std::chrono::milliseconds(deadline - now));
            continue;
        }
        // The writer waits on a server that does not answer: cut its connection, so that the
        // statement fails at once and what is queued goes to the outbox.
        callCut = true;
        if (callSocket != kNoSocket) CutSocket(callSocket);
    }
}

}  // namespace qrd::history
