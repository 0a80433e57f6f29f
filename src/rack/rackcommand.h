#pragma once

#include <QStringList>

#include "commandline.h"

namespace qrd::rack {

// `--rack` among the arguments.
bool IsRackCommand(const QStringList& arguments);

// `qrdtool --rack --run FILE --port P1 --port P2 ...`: the same run on every port, a child
// process each; one line per reader as it ends, a summary, a JUnit file with every reader as
// a test suite. Exit code 0 when every reader passed, 1 when one did not, 2 for a usage, file
// or port error found before any child started. `childOptions` go to every child as they are
// (the history's --db or --no-history).
int RunRackCommand(const QStringList& arguments, const seq::Program& program,
                   const QStringList& childOptions);

QString RackUsage();

}  // namespace qrd::rack
