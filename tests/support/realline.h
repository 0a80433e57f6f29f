#pragma once

#include "clock.h"
#include "commlog.h"
#include "qtserialport.h"
#include "readerlink.h"
#include "recordingprompter.h"

namespace qrd::test {

// The program's own link on a real serial port (a pseudo-terminal in the tests), with its log
// in memory and every box recorded.
struct RealLine {
    SteadyClock clock;
    QtSerialPort port{clock};
    StringCommLog log;
    RecordingPrompter prompter;
    ReaderLink link{port, clock, log, prompter};
};

}  // namespace qrd::test
