// Plain TCP sockets for the stand-in core (POSIX sockets or Winsock), so that the core is one
// program with no library beside it but the system's. Blocking calls; every connection runs on
// its own thread.
#pragma once

#include <cstdint>
#include <string>

namespace kestro::core {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;
#else
using SocketHandle = int;
#endif

// Starts the socket layer once (Winsock); true when sockets can be used.
bool netInit();

// One socket, closed with its owner.
class Socket {
public:
    Socket() = default;
    explicit Socket(SocketHandle handle) : _handle(handle) {}
    ~Socket() { close(); }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    Socket(Socket &&other) noexcept : _handle(other.release()) {}
    Socket &operator=(Socket &&other) noexcept;

    bool valid() const;
    SocketHandle handle() const { return _handle; }
    SocketHandle release();
    void close();

    // Writes everything; false when the peer is gone.
    bool sendAll(const std::string &bytes);
    // Up to max bytes; an empty result means the peer closed or the socket failed.
    std::string receive(std::size_t max = 16384);
    // Ends the sending direction (the peer reads the end), keeping the receiving one open.
    void shutdownSend();
    // Ends both directions: a thread blocked on this socket returns.
    void shutdownBoth();
    // A receive waits at most this long, then gives nothing.
    void setReceiveTimeout(int ms);

private:
    SocketHandle _handle = invalidSocket();
    static SocketHandle invalidSocket();
};

// A numeric IPv4 or IPv6 address, or "localhost", that is a loopback address.
bool isLoopbackHost(const std::string &host);

// Listens on a numeric address and port; on failure an invalid socket and the reason.
Socket listenTcp(const std::string &address, std::uint16_t port, std::string *error);
// The next connection; an invalid socket once the listening socket was shut down.
Socket acceptTcp(Socket &listener);
// Connects to a numeric address (or "localhost") within timeoutMs; an invalid socket on failure.
Socket connectTcp(const std::string &host, std::uint16_t port, int timeoutMs);

} // namespace kestro::core
