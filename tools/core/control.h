// The stand-in core's control interface: the proxies listing, group state, group selection and
// per-outbound delay tests, with the answer shapes and status codes of the real core. Every
// connection is answered on its own thread, up to a number of them at once, and a connection
// that does not send its request in time is closed.
#pragma once

#include "httpio.h"
#include "net.h"
#include "script.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kestro::core {

struct Outbound {
    std::string tag;
    std::string type;
    std::string server;
    int port = 0;
    std::vector<std::string> members; // groups only
    std::string now;                  // selector: the chosen member
    int lastDelay = -1;               // last measured delay, 0 after a failure, -1 never measured
};

class ControlServer {
public:
    // Connections answered at once; one more is closed as soon as it is accepted.
    static constexpr int kMaxConnections = 64;
    // Time a connection has to send its request (the script may shorten it).
    static constexpr int kIdleMs = 15000;
    // Time the peer has to read an answer to its end before the connection is closed.
    static constexpr int kLingerMs = 2000;

    ControlServer(const Json &config, const Script &script);
    // Listens on the loopback port and starts answering; false with error() when it cannot.
    bool listen(std::uint16_t port);
    const std::string &error() const { return _error; }
    void close();

private:
    struct Answer {
        int status;
        std::string body;
    };
    void serve(Socket connection);
    Answer handle(const HttpRequest &request);
    Answer delay(const std::string &name, const HttpRequest &request);
    Answer measure(const Outbound &out, const std::string &url, int timeoutMs);
    std::string groupNow(const Outbound &group) const;
    Json proxyObject(const Outbound &out) const;

    Socket _listener;
    std::atomic<int> _connections{0};
    std::string _error;
    Script _script;
    std::string _secret;
    std::vector<std::string> _order;
    mutable std::mutex _lock; // guards _outbounds
    std::map<std::string, Outbound> _outbounds;
};

} // namespace kestro::core
