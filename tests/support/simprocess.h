#pragma once

#include <QProcess>
#include <QString>

namespace qrd::test {

// qrdsim started as its own process on a pseudo-terminal (the binary named by $QRDSIM).
// On Windows (under Wine) qrdsim runs on the Linux side, started by scripts/windows for each
// test: device() is the COM port mapped to its pseudo-terminal ($QRDSIM_PORT), and a command
// is a line appended to the file its console reads ($QRDSIM_CONSOLE), answered in the file its
// output goes to ($QRDSIM_ANSWERS).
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
#ifndef Q_OS_WIN
    QProcess process_;
#endif
    QString device_;
    QString error_;
};

}  // namespace qrd::test
