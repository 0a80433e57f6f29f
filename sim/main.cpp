/*
 * Sets up the simulator from the command line and serves it on a pseudo-terminal. Options run as
 * engine console commands in the order given, so a bad one ends the program with status 2 before a
 * terminal is created.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "engine.h"
#include "ptyhost.h"

namespace {

const char kUsage[] =
    "usage: qrdsim [--address X] [--delay MS] [--serial TEXT] [--console LINE]...\n"
    "Simulates a QRD-640 card reader on a pseudo-terminal. The first line printed is the\n"
    "device path to open; then standard input takes console commands (try 'help').\n"
    "--console runs one console command before the line is served (for example\n"
    "--console 'fault hang after 5'); it may be given several times.\n";

}  // namespace

int main(int argc, char** argv) {
    qrdsim::Engine engine;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if ((arg == "--address" || arg == "--delay" || arg == "--serial" || arg == "--console") &&
            hasValue) {
            const std::string value = argv[++i];
            // Dropping the two dashes turns "--delay 20" into the console line "delay 20".
            const std::string reply =
                engine.console(arg == "--console" ? value : arg.substr(2) + " " + value);
            if (reply.rfind("error", 0) == 0) {
                std::fputs(reply.c_str(), stderr);
                return 2;
            }
        } else {
            std::fputs(kUsage, arg == "--help" || arg == "-h" ? stdout : stderr);
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    qrdsim::PtyHost host(engine);
    if (!host.open()) {
        std::fprintf(stderr, "qrdsim: %s\n", host.error().c_str());
        return 1;
    }
    std::printf("%s\n", host.slavePath().c_str());
    // When stdout is a pipe the path would otherwise sit in the buffer while run() waits, and
    // whoever started the simulator could not open the device.
    std::fflush(stdout);
    return host.run();
}
