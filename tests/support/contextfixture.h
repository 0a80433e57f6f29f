#pragma once

#include <gtest/gtest.h>

#include <QWidget>
#include <string>

#include "commandcontext.h"
#include "commandrunner.h"
#include "commlog.h"
#include "engine.h"
#include "manualclock.h"
#include "readersession.h"
#include "recordingprompter.h"
#include "simulatedport.h"

namespace qrd::test {

// A console line for the simulated reader; the test fails on the console's error.
inline void SimConsole(qrdsim::Engine& engine, const std::string& line) {
    const std::string reply = engine.console(line);
    ASSERT_EQ(reply.find("error"), std::string::npos) << line << ": " << reply;
}

// The narrow context a handler or a window receives, without a main window: an in-process
// simulated reader on an open port, the log in memory, time on a manual clock.
class ContextTest : public ::testing::Test {
  protected:
    ContextTest() : port(engine, clock), session(port, clock, mainLog, prompter), runner(session) {
        port.open(QStringLiteral("sim"), 9600);
        session.setKeepLogSource([this] { return keepLog; });
        session.link().setPortOpen(true);
    }

    void sim(const std::string& line) { SimConsole(engine, line); }

    ManualClock clock;
    qrdsim::Engine engine;
    SimulatedPort port;
    RecordingPrompter prompter;
    StringCommLog mainLog;
    ReaderSession session;
    CommandRunner runner;
    ServiceControls serviceControls;
    QWidget owner;
    CommandContext context{runner, runner.prompter(), mainLog, &owner, serviceControls};
    bool keepLog = false;  // "保留记录"
};

}  // namespace qrd::test
