#include "historywriter.h"

#include <QSqlDatabase>
#include <atomic>
#include <chrono>

namespace qrd::history {

namespace {

// Events written to a store in one transaction.
constexpr std::size_t kBatch = 2000;

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

HistoryWriter::HistoryWriter(Options options) : options_(std::move(options)) {
    static std::atomic<int> writers{0};
    const QString tag = options_.name + QString::number(writers++);
    sharedName_ = tag + QStringLiteral("-shared");
    localName_ = tag + QStringLiteral("-local");
    target_ = ParseTarget(options_.target, options_.localPath);
    destination_ = target_.engine == Engine::Postgres ? Destination::Shared : Destination::Local;
    // Qt's SQL driver plugins are loaded here, on the thread that makes the writer: a plugin
    // first loaded from the writer's own thread has left the Windows program hanging at its
    // exit, after every thread of its own had ended.
    QSqlDatabase::drivers();
    thread_.reset(QThread::create([this] { run(); }));
    thread_->start();
}

HistoryWriter::~HistoryWriter() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_->wait();
}

void HistoryWriter::record(const HistoryEvent& event) noexcept {
    bool full = false;
    try {
        const std::lock_guard lock(mutex_);
        if (queue_.size() >= options_.capacity) {
            ++dropped_;
            full = true;
            warning_ = QStringLiteral("历史队列已满, %1 条未记录").arg(dropped_);
        } else {
            queue_.push_back(event);
        }
    } catch (...) {
        // Recording never fails the caller; a lost event is all it costs.
        return;
    }
    if (full)
        emit statusChanged();
    else
        wake_.notify_one();
}

bool HistoryWriter::flush(int timeoutMs) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++flushRequested_;
    wake_.notify_one();
    return done_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return flushDone_ >= ticket; });
}

Destination HistoryWriter::destination() const {
    const std::lock_guard lock(mutex_);
    return destination_;
}

std::int64_t HistoryWriter::pending() const {
    const std::lock_guard lock(mutex_);
    return pending_;
}

QString HistoryWriter::warning() const {
    const std::lock_guard lock(mutex_);
    return warning_;
}

QString HistoryWriter::statusText() const {
    const std::lock_guard lock(mutex_);
    switch (destination_) {
        case Destination::Local:
            return QStringLiteral("历史: 本地");
        case Destination::Shared:
            return QStringLiteral("历史: 共享");
        case Destination::SharedUnreachable:
            break;
    }
    return QStringLiteral("历史: 共享数据库不可达, %1 条待发送").arg(pending_);
}

void HistoryWriter::setWarning(const QString& warning) {
    {
        const std::lock_guard lock(mutex_);
        warning_ = warning;
    }
    emit statusChanged();
}

void HistoryWriter::openStores() {
    const bool shared = target_.engine == Engine::Postgres;
    const Opened local = OpenStore(
        {Engine::Sqlite, shared ? options_.localPath : target_.sqlitePath, {}}, localName_);
    localOpen_ = local.ok;
    if (!local.ok) setWarning(local.message);
    if (!shared) return;
    if (localOpen_) {
        QSqlDatabase db = QSqlDatabase::database(localName_, false);
        const std::lock_guard lock(mutex_);
        pending_ = OutboxCount(db);
    }
    connectShared(true);
}

void HistoryWriter::connectShared(bool warn) {
    CloseStore(sharedName_);
    const Opened opened = OpenStore(target_, sharedName_);
    sharedOpen_ = opened.ok;
    if (opened.ok)
        sendOutbox();
    else
        lostShared(warn ? opened.message : QString());
}

void HistoryWriter::lostShared(const QString& warning) {
    CloseStore(sharedName_);
    sharedOpen_ = false;
    lastAttemptMs_ = SteadyMs();
    {
        const std::lock_guard lock(mutex_);
        destination_ = Destination::SharedUnreachable;
        if (localOpen_) {
            QSqlDatabase local = QSqlDatabase::database(localName_, false);
            pending_ = OutboxCount(local);
        }
    }
    if (!warning.isEmpty()) setWarning(warning);
}

bool HistoryWriter::sendOutbox() {
    if (!localOpen_ || !sharedOpen_) return false;
    QSqlDatabase local = QSqlDatabase::database(localName_, false);
    QSqlDatabase shared = QSqlDatabase::database(sharedName_, false);
    for (;;) {
        const std::vector<HistoryEvent> events = OutboxEvents(local, int(kBatch));
        if (events.empty()) break;
        if (const QString error = InsertEvents(shared, events); !error.isEmpty()) {
            // The connection is gone or refuses: the events stay in the outbox.
            shared = QSqlDatabase();
            lostShared(QStringLiteral("共享历史库: ") + error);
            return false;
        }
        // Sent twice at worst, should this fail: the ids make the second time harmless.
        if (const QString error = RemoveFromOutbox(local, events); !error.isEmpty()) {
            setWarning(QStringLiteral("本地历史库: ") + error);
            break;
        }
    }
    bool changed = false;
    {
        const std::lock_guard lock(mutex_);
        const std::int64_t left = OutboxCount(local);
        changed = destination_ != Destination::Shared || pending_ != left;
        pending_ = left;
        destination_ = Destination::Shared;
    }
    if (changed) emit statusChanged();
    return true;
}

void HistoryWriter::write(std::vector<HistoryEvent>& batch) {
    if (target_.engine == Engine::Sqlite) {
        if (!localOpen_) return;
        QSqlDatabase db = QSqlDatabase::database(localName_, false);
        if (const QString error = InsertEvents(db, batch); !error.isEmpty())
            setWarning(QStringLiteral("历史无法写入: ") + error);
        return;
    }
    if (sharedOpen_) {
        bool sent = true;
        {
            const std::lock_guard lock(mutex_);
            sent = pending_ == 0;
        }
        // The outbox first, so that the shared store receives events in the order they were made.
        if (!sent) sendOutbox();
        if (sharedOpen_) {
            QSqlDatabase shared = QSqlDatabase::database(sharedName_, false);
            const QString error = InsertEvents(shared, batch);
            if (error.isEmpty()) return;
            shared = QSqlDatabase();
            lostShared(QStringLiteral("共享历史库: ") + error);
        }
    }
    if (!localOpen_) {
        setWarning(QStringLiteral("历史无法写入: 共享与本地历史库都不可用"));
        return;
    }
    QSqlDatabase local = QSqlDatabase::database(localName_, false);
    if (const QString error = InsertEvents(local, batch, Table::Outbox); !error.isEmpty()) {
        setWarning(QStringLiteral("历史无法写入: ") + error);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        pending_ = OutboxCount(local);
    }
    emit statusChanged();
}

void HistoryWriter::run() {
    openStores();
    emit statusChanged();
    for (;;) {
        std::vector<HistoryEvent> batch;
        std::uint64_t ticket = 0;
        bool flushing = false;
        {
            std::unique_lock lock(mutex_);
            const auto ready = [&] {
                return stopping_ || !queue_.empty() || flushRequested_ > flushDone_;
            };
            if (destination_ == Destination::SharedUnreachable)
                wake_.wait_for(lock, std::chrono::milliseconds(options_.retryMs), ready);
            else
                wake_.wait(lock, ready);
            while (!queue_.empty() && batch.size() < kBatch) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            ticket = flushRequested_;
            flushing = flushRequested_ > flushDone_;
        }
        if (!batch.empty()) write(batch);
        // PostgreSQL again: when it is due, and once for each flush.
        if (target_.engine == Engine::Postgres && !sharedOpen_ &&
            (flushing || SteadyMs() - lastAttemptMs_ >= options_.retryMs))
            connectShared(false);
        {
            const std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                flushDone_ = std::max(flushDone_, ticket);
                done_.notify_all();
                if (stopping_) break;
            }
        }
    }
    CloseStore(sharedName_);
    CloseStore(localName_);
}

}  // namespace qrd::history
