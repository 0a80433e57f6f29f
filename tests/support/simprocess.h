#pragma once

#include <QProcess>
#include <QString>

namespace qrd::test {

// qrdsim started as its own process on a pseudo-terminal (the binary named by $QRDSIM).
class SimProcess {
  public:
    SimProcess();
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool started() const { return !device_.isEmpty(); }
    // The pseudo-terminal's path, the first line the simulator prints.
    const QString& device() const { return device_; }
    // One console command; returns the simulator's answer (up to the first pause).
    QString command(const QString& line);
    QString error() const { return error_; }

  private:
    QProcess process_;
    QString device_;
    QString error_;
};

}  // namespace qrd::test
