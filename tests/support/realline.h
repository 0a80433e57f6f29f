#pragma once

#include "clock.h"
#include "commlog.h"
#include "readerlink.h"
#include "recordingprompter.h"
#include "systemserialport.h"

namespace qrd::test {

// The program's own link on the system's serial port (a pseudo-terminal in the tests), with its log
// in memory and every box recorded.
struct RealLine {
    SteadyClock clock;
    SystemSerialPort port{clock};
    StringCommLog log;
    RecordingPrompter prompter;
    ReaderLink link{port, clock, log, prompter};
};

}  // namespace qrd::test
