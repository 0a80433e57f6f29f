#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace qrd {
class ReaderMain;
}

namespace qrd::seq {

// The options that ask for a run without a window; the caller picks the offscreen platform
// before making the application object when one of them is given.
bool IsHeadlessCommand(const QStringList& arguments);

struct Program {
    // Attaches every feature's controls, exactly as the program's window has them.
    std::function<void(ReaderMain&)> attach;
    QString version;
};

// How the sequence options are written, for `qrdtool --help`.
QString CommandLineUsage();

// `--run FILE --port NAME ...` and `--list-controls`: prints to stdout and stderr and returns
// the exit code (0 every step passed, 1 a step failed or the run was interrupted, 2 a usage,
// file or port error).
int RunCommandLine(const QStringList& arguments, const Program& program);

}  // namespace qrd::seq
