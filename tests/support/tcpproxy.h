/*
 * Relays TCP connections between a loopback port and a test's real server, and can stall them on
 * request. The constructor opens the listener and a stop pipe and starts one thread, which
 * accepts, connects onward and copies bytes in a single poll loop until the destructor writes to
 * the pipe. While that thread runs, the list of connections belongs to it, and the silent flag is
 * what a test may change. Two helpers rewrite and read a libpq connection string, so that a client
 * can be pointed at the relay's port.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
#endif

namespace qrd::test {

// `key=value` pairs of a libpq connection string (values without spaces, as the tests' are),
// with `host` and `port` replaced.
inline QString WithHostPort(const QString& conninfo, const QString& host, int port) {
    // Each prefix includes its `=`, so `host=` does not catch `hostaddr=`. That one has to go as
    // well, because libpq connects to `hostaddr` in preference to `host` and would bypass the new
    // address.
    QStringList kept;
    for (const QString& pair : conninfo.split(u' ', Qt::SkipEmptyParts))
        if (!pair.startsWith(QStringLiteral("host=")) &&
            !pair.startsWith(QStringLiteral("port=")) &&
            !pair.startsWith(QStringLiteral("hostaddr=")))
            kept << pair;
    return QStringLiteral("host=%1 port=%2 ").arg(host).arg(port) + kept.join(u' ');
}
// The first pair with the key wins; a key that is absent gives a null string. Comparing with the
// `=` keeps `user` from matching `username=x`.
inline QString ValueOf(const QString& conninfo, const QString& key) {
    for (const QString& pair : conninfo.split(u' ', Qt::SkipEmptyParts))
        if (pair.startsWith(key + u'=')) return pair.mid(key.size() + 1);
    return {};
}

#ifdef _WIN32
class TcpProxy {
  public:
    TcpProxy(const QString&, int) {}
    bool available() const { return false; }
    int port() const { return 0; }
    void setSilent(bool) {}
};
#else
// A TCP forwarder on the loopback to a server (a TCP host and port, or a folder holding a
// PostgreSQL Unix socket), that can be told to go silent: it keeps every connection open and
// accepts new ones, but carries nothing either way, as a firewall that drops a connection's
// packets or a server that stopped does.
class TcpProxy {
  public:
    TcpProxy(const QString& upstreamHost, int upstreamPort)
        : host_(upstreamHost.toStdString()), upstreamPort_(upstreamPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the kernel picks a free one and getsockname() has to tell which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        if (::pipe(stopPipe_) != 0) return;
        thread_ = std::thread([this] { run(); });
    }
    ~TcpProxy() {
        if (thread_.joinable()) {
            const char stop = 0;
            (void)!::write(stopPipe_[1], &stop, 1);
            // Joined before anything is closed: run() changes pairs_ without a lock and may be
            // polling these descriptors.
            thread_.join();
        }
        for (const Pair& p : pairs_) {
            ::close(p.client);
            ::close(p.server);
        }
        if (listener_ >= 0) ::close(listener_);
        for (const int fd : stopPipe_)
            if (fd >= 0) ::close(fd);
    }
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    bool available() const { return port_ != 0; }
    int port() const { return port_; }
    void setSilent(bool silent) { silent_ = silent; }

  private:
    struct Pair {
        int client;
        int server;
    };

    // Gives a connected descriptor that the caller must close, or -1 with nothing left open. A
    // host beginning with `/` is a socket folder, the same convention libpq has.
    int connectUpstream() const {
        if (!host_.empty() && host_[0] == '/') {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // /tmp with 5432 becomes /tmp/.s.PGSQL.5432, the name PostgreSQL gives its socket.
            const std::string path = host_ + "/.s.PGSQL." + std::to_string(upstreamPort_);
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd >= 0 &&
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                return fd;
            if (fd >= 0) ::close(fd);
            return -1;
        }
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(upstreamPort_);
        if (::getaddrinfo(host_.empty() ? "localhost" : host_.c_str(), port.c_str(), &hints,
                          &found) != 0)
            return -1;
        int fd = -1;
        for (addrinfo* a = found; a; a = a->ai_next) {
            fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        ::freeaddrinfo(found);
        return fd;
    }

    void run() {
        char buffer[16384];
        for (;;) {
            // Entries 0 and 1 are fixed; after them pair k has its client at 2 + 2k and its server
            // at 3 + 2k. Rebuilt each round, since pairs come and go.
            std::vector<pollfd> fds{{stopPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            // Silent: nothing is read, so nothing is carried, and the peers' kernels keep the
            // connections up.
            if (!silent_)
                for (const Pair& p : pairs_) {
                    fds.push_back({p.client, POLLIN, 0});
                    fds.push_back({p.server, POLLIN, 0});
                }
            // setSilent() does not wake the poll, so the time limit bounds how long a change goes
            // unnoticed: 50 ms when leaving silence, 1000 ms when entering it.
            if (::poll(fds.data(), fds.size(), silent_ ? 50 : 1000) < 0) return;
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                const int client = ::accept(listener_, nullptr, nullptr);
                if (client >= 0) {
                    const int server = connectUpstream();
                    if (server >= 0)
                        pairs_.push_back({client, server});
                    else
                        ::close(client);
                }
            }
            // Sized after the accept: a new pair, appended at the end, gets a slot but has no
            // entry in fds until the next round.
            std::vector<bool> ended(pairs_.size(), false);
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                // Entry 5 gives (5 - 2) / 2 = pair 1 and, with remainder 1, the server's side, so
                // its bytes go to the client.
                const std::size_t pair = (i - 2) / 2;
                const Pair& p = pairs_[pair];
                const bool fromClient = (i - 2) % 2 == 0;
                const int from = fromClient ? p.client : p.server;
                const int to = fromClient ? p.server : p.client;
                const ssize_t n = ::read(from, buffer, sizeof buffer);
                // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE.
                // The pair is just marked, because its other side may still be due in this loop.
                if (n <= 0 || ::send(to, buffer, std::size_t(n), MSG_NOSIGNAL) != n)
                    ended[pair] = true;
            }
            // A connection one side ended is ended for the other too.
            for (std::size_t pair = pairs_.size(); pair-- > 0;) {
                // Going from the last pair to the first, an erase shifts only pairs already dealt
                // with, so ended and pairs_ keep matching.
                if (!ended[pair]) continue;
                ::close(pairs_[pair].client);
                ::close(pairs_[pair].server);
                pairs_.erase(pairs_.begin() + std::ptrdiff_t(pair));
            }
        }
    }

    std::string host_;
    int upstreamPort_ = 0;
    int listener_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    std::atomic<bool> silent_{false};
    std::vector<Pair> pairs_;
    std::thread thread_;
};
#endif

}  // namespace qrd::test
