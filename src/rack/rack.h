#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

#include "rackreader.h"

namespace qrd::rack {

// The same run on every port of the rack.
struct RackJob {
    QString program;        // qrdtool itself
    QStringList arguments;  // `--run FILE ...` without port, speed, address or --progress
    std::vector<RackPort> ports;
    ReaderTimes times;
    // Without anyone to press "停止" (the command line), a reader gone silent is stopped.
    bool stopUnresponsive = false;
};

struct RackCounts {
    int passed = 0;
    int failed = 0;  // failed, hung or crashed
    int running = 0;
    int stopped = 0;
    int waiting = 0;
};
// "2 通过, 1 失败, 1 运行" (and the stopped and waiting ones when there are any).
QString SummaryText(const RackCounts& counts);

class Rack final : public QObject {
    Q_OBJECT
  public:
    explicit Rack(RackJob job, QObject* parent = nullptr);
    ~Rack() override;

    const RackJob& job() const { return job_; }
    std::size_t size() const { return readers_.size(); }
    RackReader& reader(std::size_t index) { return *readers_[index]; }
    const RackReader& reader(std::size_t index) const { return *readers_[index]; }

    // One child per turn of the event loop: starting a process waits until it has begun, and
    // sixteen of those in a row would hold a window's loop for most of a second.
    void startAll();
    // The children running are stopped; those not started yet never start.
    void stopAll();
    // Some child is still running or waits to start.
    bool active() const;
    RackCounts counts() const;

  signals:
    void readerChanged(int index);
    void readerFinished(int index);
    // When the last child of those started has ended.
    void allFinished();

  private:
    void startNext();

    RackJob job_;
    std::vector<std::unique_ptr<RackReader>> readers_;
    std::vector<std::size_t> toStart_;
    QTimer starter_;
};

// Every reader a test suite, every step a test case; a reader that did not end with its
// report (stopped, hung, crashed) has an error case saying how it ended.
QByteArray RackJUnitXml(const Rack& rack, const QString& name);

}  // namespace qrd::rack
