#pragma once

#include <string>

#include "engine.h"

namespace qrdsim {

// Puts an Engine on a pseudo-terminal: the tool opens the slave side as its serial port, the
// console reads commands from standard input. Returns the process exit code.
class PtyHost {
  public:
    explicit PtyHost(Engine& engine) : engine_(engine) {}
    ~PtyHost();

    // Creates the pseudo-terminal; on failure says why in error().
    bool open();
    const std::string& slavePath() const { return slavePath_; }
    const std::string& error() const { return error_; }

    // Serves until `quit`, SIGINT / SIGTERM, or a hang-up fault.
    int run();

  private:
    void pumpMaster(std::int64_t nowMs);
    void flushDue(std::int64_t nowMs);
    void consoleInput();
    // The host's own console words; false for the engine's.
    bool hostCommand(const std::string& line);
    void closeFds();

    Engine& engine_;
    int master_ = -1;
    int slave_ = -1;  // held open so the master does not report EIO while no client is attached
    std::string slavePath_;
    std::string error_;
    std::string stdinBuffer_;
    bool stdinOpen_ = true;
    // A peer slow to read its line: after each write the master is not read for this long.
    std::int64_t lateReadMs_ = 0;
    std::int64_t readFromMs_ = 0;
};

}  // namespace qrdsim
