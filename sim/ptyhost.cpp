/*
 * Connects the engine to a pseudo-terminal and to standard input in a single-threaded poll loop.
 * After open(), run() repeats the same round: write the output that is due, sleep until the next
 * due time or some input, then pass line bytes to the engine and console lines to hostCommand() or
 * the engine. readFromMs_ is shared between writing and polling: a write can push it into the
 * future, and until then the loop leaves the line unread.
 */
#include "ptyhost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

namespace qrdsim {

namespace {

// A steady clock, so that setting the system time does not stretch or shorten the simulated
// delays.
std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr long kMaxLateReadMs = 60000;

const char kHostHelp[] =
    "lateread MS                 after each reply, read the line only MS later (0 at once)\n";

// Reads errno, so it has to be called before anything else can overwrite the failed call's value.
std::string Reason(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

void Say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

PtyHost::~PtyHost() {
    closeFds();
}

void PtyHost::closeFds() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
}

// Each failure stores its reason through the comma operator and returns false; descriptors opened
// so far are left to the destructor. The slave is set to raw mode because a terminal's default
// processing would echo or translate binary frame bytes, and the master is made non-blocking
// because pumpMaster() reads until nothing is left.
bool PtyHost::open() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) return error_ = Reason("posix_openpt"), false;
    if (::grantpt(master_) != 0) return error_ = Reason("grantpt"), false;
    if (::unlockpt(master_) != 0) return error_ = Reason("unlockpt"), false;
    const char* name = ::ptsname(master_);
    if (!name) return error_ = Reason("ptsname"), false;
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) return error_ = Reason("open slave"), false;

    termios tio{};
    if (::tcgetattr(slave_, &tio) != 0) return error_ = Reason("tcgetattr"), false;
    ::cfmakeraw(&tio);
    if (::tcsetattr(slave_, TCSANOW, &tio) != 0) return error_ = Reason("tcsetattr"), false;

    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
}

void PtyHost::pumpMaster(std::int64_t nowMs) {
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            engine_.receive(Bytes(buf, buf + n), nowMs);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;  // EAGAIN: drained; EIO cannot last while we hold the slave
    }
}

void PtyHost::flushDue(std::int64_t nowMs) {
    const Bytes out = engine_.takeOutput(nowMs);
    // With lateread 200, a write at time 1000 keeps the line unread until 1200. Rounds without
    // output leave the pause as it is.
    if (!out.empty() && lateReadMs_ > 0) readFromMs_ = nowMs + lateReadMs_;
    std::size_t done = 0;
    while (done < out.size()) {
        // A write may take only part of the data, so done marks where the next attempt goes on.
        const ssize_t n = ::write(master_, out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The slave's queue is full (nobody reads it): wait until it drains, briefly.
            pollfd p{master_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) return;
        } else {
            return;
        }
    }
}

void PtyHost::consoleInput() {
    char buf[1024];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        if (n < 0 && errno == EINTR) return;
        stdinOpen_ = false;  // the simulator keeps serving the line without a console
        return;
    }
    stdinBuffer_.append(buf, static_cast<std::size_t>(n));
    // One read can bring several lines or part of one; an unfinished tail stays in the buffer
    // until its newline arrives.
    for (std::size_t eol; (eol = stdinBuffer_.find('\n')) != std::string::npos;) {
        std::string line = stdinBuffer_.substr(0, eol);
        stdinBuffer_.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!hostCommand(line)) Say(engine_.console(line));
        // Lines behind a quit are not carried out.
        if (engine_.quitRequested()) return;
    }
}

bool PtyHost::hostCommand(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) return false;
    if (w[0] == "help") {
        Say(engine_.console(line) + kHostHelp);
        return true;
    }
    if (w[0] == "handshakes") {
        // What the host sent is counted even while a late reader has not read it yet.
        pumpMaster(NowMs());
        return false;
    }
    if (w[0] != "lateread") return false;
    char* end = nullptr;
    const long ms = w.size() == 2 ? std::strtol(w[1].c_str(), &end, 10) : -1;
    // The word count is tested first because end is still null when there is no single argument. A
    // number too large for long comes back as LONG_MAX and fails the upper limit.
    if (w.size() != 2 || *end != '\0' || ms < 0 || ms > kMaxLateReadMs) {
        Say("error: lateread MS (0-" + std::to_string(kMaxLateReadMs) + ")\n");
        return true;
    }
    lateReadMs_ = ms;
    // Also ends a pause that is already running.
    if (ms == 0) readFromMs_ = 0;
    Say("ok lateread " + std::to_string(ms) + "\n");
    return true;
}

int PtyHost::run() {
    // Blocked everywhere except inside ppoll, so a signal can only end the wait, never be lost
    // between a check and the wait.
    sigset_t blocked, waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // Saves the previous mask in waitMask, from which the two signals are then removed for use
    // during ppoll.
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    // Static so that the captureless handler can reach it, and of the type a signal handler may
    // write.
    static volatile sig_atomic_t stop = 0;
    struct sigaction sa {};
    sa.sa_handler = [](int) { stop = 1; };
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    while (!stop && !engine_.quitRequested()) {
        const std::int64_t now = NowMs();
        // Must come before the timeout is worked out, since it removes the due entries and may
        // start a reading pause.
        flushDue(now);

        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        std::optional<std::int64_t> next = engine_.nextOutputTime();
        const bool reading = now >= readFromMs_;
        // During a pause the wait also has to end when reading resumes, even if no output is
        // queued. Output due at 1500 and a pause until 1200 give 1200.
        if (!reading) next = next ? std::min(*next, readFromMs_) : readFromMs_;
        if (next) {
            // A wait of 3500 ms becomes 3 s and 500000000 ns.
            const std::int64_t wait = std::max<std::int64_t>(0, *next - now);
            timeout.tv_sec = wait / 1000;
            timeout.tv_nsec = (wait % 1000) * 1000000;
            timeoutPtr = &timeout;
        }
        // While paused, the master is polled for no events, as its unread bytes would otherwise
        // wake the loop at once each time. Errors and hang-ups are still reported.
        pollfd fds[2] = {{master_, static_cast<short>(reading ? POLLIN : 0), 0},
                         {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = stdinOpen_ ? 2 : 1;
        const int ready = ::ppoll(fds, count, timeoutPtr, &waitMask);
        if (ready < 0) {
            if (errno == EINTR) continue;
            Say("error: " + Reason("ppoll") + "\n");
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            pumpMaster(NowMs());
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Cannot happen while the slave is held open; if it does, waiting again would spin.
            Say("error: the pseudo-terminal failed\n");
            return 1;
        }
        // A hang-up on standard input also leads to a read, which finds the end of input and takes
        // it out of the poll set.
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) consoleInput();

        if (engine_.hungUp()) {
            // Closing the master is what the client sees as the line going dead.
            closeFds();
            Say("hung up\n");
            return 0;
        }
    }
    return engine_.exitCode();
}

}  // namespace qrdsim
