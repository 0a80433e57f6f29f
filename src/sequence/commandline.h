#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "controls.h"

namespace qrd {
class ReaderMain;
}

namespace qrd::seq {

// Any option (but --help and --version, answered before) is for the command line and never
// starts the window, a misspelled one included; the caller picks the offscreen platform before
// making the application object.
bool IsHeadlessCommand(const QStringList& arguments);

struct Program {
    // Attaches every feature's controls, exactly as the program's window has them.
    std::function<void(ReaderMain&)> attach;
    QString version;
    // Builds each modal window a press of that window can open, in turn (see WindowTour).
    std::function<void(ReaderMain&, const WindowVisit&)> windows{};
};

// How the sequence options are written, for `qrdtool --help`.
QString CommandLineUsage();

// `--run FILE --port NAME ...` and `--list-controls`: prints to stdout and stderr and returns
// the exit code (0 every step passed, 1 a step failed or the run was interrupted by SIGINT or
// SIGTERM, 2 a usage, file, report path or port error, or a run over the step limit).
int RunCommandLine(const QStringList& arguments, const Program& program);

// What --run checks before anything is sent, for runs started elsewhere (a rack of readers
// checks its file once for all of them): the file read and parsed, the run within the step
// limit, every control it names there. The message as --run gives it, naming file and line.
std::optional<QString> CheckRunFile(const QString& file, int repeat, const Program& program);

// The device --port NAME opens: COMn as the port dialog names it, or the path given.
QString PortDevice(const QString& name);

}  // namespace qrd::seq
