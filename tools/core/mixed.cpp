/*
 * Serves HTTP proxy and SOCKS5 clients on one port. MixedProxy accepts on a detached thread and
 * hands each connection to a Session running on a thread of its own. The Session gathers bytes in
 * _buffer until socks() or http() has a whole request and has tried its destination through
 * open(). relay() then sends the success answer or the rewritten request and copies bytes both
 * ways. A request that fails leaves _upstream invalid, which makes run() stop before relaying.
 */
#include "mixed.h"

#include "httpio.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kestro::core {

namespace {

constexpr int kConnectMs = 10000;

std::string socksReply(char code)
{
    // The explicit lengths matter: the text holds zero bytes, and a plain C string would end at
    // the first one. The result is 1 + 1 + 8 = 10 bytes, a SOCKS5 reply with an all-zero IPv4
    // address and port.
    return std::string("\x05", 1) + code + std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
}

std::string httpStatus(const std::string &status)
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Text of an IPv4 or IPv6 address in network byte order.
std::string addressText(const unsigned char *bytes, bool v6)
{
    char text[64];
    if (!v6) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
        return text;
    }
    std::string out;
    // Two bytes make one group, without "::" shortening: the loopback address comes out as
    // "0:0:0:0:0:0:0:1", which still parses as a numeric address.
    for (int i = 0; i < 16; i += 2) {
        std::snprintf(text, sizeof text, "%s%x", i ? ":" : "", (bytes[i] << 8) | bytes[i + 1]);
        out += text;
    }
    return out;
}

// One client connection: reads the greeting, connects the destination, then relays both ways.
class Session {
public:
    explicit Session(Socket client) : _client(std::move(client)) {}

    void run()
    {
        std::string first;
        if (!greet(&first))
            return;
        relay(first);
    }

private:
    // Reads until a destination is known and connected; first holds bytes to send it first.
    bool greet(std::string *first)
    {
        // The first byte picks the protocol: 5 is the SOCKS version, and no HTTP method begins
        // with it. The choice is made anew on each pass, which works for SOCKS because its
        // greeting and its request both start with 5. Both parsers return true when they are
        // finished, whether or not a connection came of it.
        while (_buffer.empty() || (static_cast<unsigned char>(_buffer[0]) == 5 ? !socks() : !http(first))) {
            if (_done)
                return _upstream.valid();
            const std::string chunk = _client.receive();
            if (chunk.empty())
                return false;
            _buffer += chunk;
        }
        return _upstream.valid();
    }

    // SOCKS5: false while more bytes are needed.
    bool socks()
    {
        _socks = true;
        const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(_buffer[i]); };
        if (!_greeted) {
            // The greeting is version, method count, then the methods: 05 01 00 is complete at 2 +
            // 1 = 3 bytes. Nothing is removed from _buffer before it is complete, so the next call
            // can start over.
            if (_buffer.size() < 2 || _buffer.size() < 2u + byte(1))
                return false;
            const std::string methods = _buffer.substr(2, byte(1));
            _buffer.erase(0, 2 + byte(1));
            // Method 0 means no authentication and is the one method accepted here; a client that
            // does not offer it gets FF and no connection.
            if (methods.find('\0') == std::string::npos) {
                _client.sendAll(std::string("\x05\xff", 2));
                return finish();
            }
            _client.sendAll(std::string("\x05\x00", 2));
            _greeted = true;
        }
        // Five bytes reach as far as the length byte of a host name, so byte(3) and byte(4) can be
        // read below.
        if (_buffer.size() < 5)
            return false;
        const unsigned cmd = byte(1), atyp = byte(3);
        std::string host;
        std::size_t used = 0;
        if (atyp == 1) {
            if (_buffer.size() < 10)
                return false;
            host = addressText(reinterpret_cast<const unsigned char *>(_buffer.data() + 4), false);
            used = 4 + 4;
        } else if (atyp == 3) {
            // A host name is one length byte and its text. For "localhost" the length is 9, so 5 +
            // 9 + 2 = 16 bytes are needed and used becomes 14, the offset of the port.
            const std::size_t len = byte(4);
            if (_buffer.size() < 5 + len + 2)
                return false;
            host = _buffer.substr(5, len);
            used = 5 + len;
        } else if (atyp == 4) {
            if (_buffer.size() < 4 + 16 + 2)
                return false;
            host = addressText(reinterpret_cast<const unsigned char *>(_buffer.data() + 4), true);
            used = 4 + 16;
        } else {
            _client.sendAll(socksReply(8));
            return finish();
        }
        // The port follows the address, high byte first: 1F 90 gives 8080. It has to be read
        // before the erase, because byte() looks into the live _buffer. What stays behind the
        // request is early payload for relay().
        const std::uint16_t port = std::uint16_t((byte(used) << 8) | byte(used + 1));
        _buffer.erase(0, used + 2);
        // Only CONNECT (1) is served. The check comes after the whole request has been parsed.
        if (cmd != 1) {
            _client.sendAll(socksReply(7));
            return finish();
        }
        open(host, port);
        return finish();
    }

    // HTTP proxy request: false while the head is incomplete.
    bool http(std::string *first)
    {
        const std::size_t end = _buffer.find("\r\n\r\n");
        if (end == std::string::npos) {
            // Bounds the memory a client can take up with a head that never ends; the connection
            // is dropped without an answer.
            if (_buffer.size() > 65536)
                return finish();
            return false;
        }
        const std::size_t lineEnd = _buffer.find("\r\n");
        const std::string line = _buffer.substr(0, lineEnd);
        const std::size_t s1 = line.find(' '), s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
        if (s1 == std::string::npos || s2 == std::string::npos || line.find(' ', s2 + 1) != std::string::npos) {
            _client.sendAll(httpStatus("400 Bad Request"));
            return finish();
        }
        const std::string method = line.substr(0, s1), target = line.substr(s1 + 1, s2 - s1 - 1), version = line.substr(s2 + 1);
        if (method == "CONNECT") {
            const std::size_t colon = target.rfind(':');
            const std::string portText = colon == std::string::npos ? std::string() : target.substr(colon + 1);
            // At most five digits keeps std::stoi within range; a value such as 99999 passes here
            // and is refused by the range check. Port 0 stands for missing or malformed.
            const int port = !portText.empty() && portText.size() <= 5 && portText.find_first_not_of("0123456789") == std::string::npos
                ? std::stoi(portText) : 0;
            if (port <= 0 || port > 65535) {
                _client.sendAll(httpStatus("400 Bad Request"));
                return finish();
            }
            std::string host = target.substr(0, colon);
            // The brackets around an IPv6 address belong to the URL syntax and are not part of the
            // numeric address.
            if (startsWith(host, "[") && host.size() >= 2 && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            _buffer.erase(0, end + 4);
            open(host, std::uint16_t(port));
            return finish();
        }
        // Absolute-URI requests: "http://host[:port]/path?query".
        if (!startsWith(lower(target), "http://")) {
            _client.sendAll(httpStatus("400 Bad Request"));
            return finish();
        }
        const std::string rest = target.substr(7);
        const std::size_t slash = rest.find_first_of("/?");
        const std::string authority = rest.substr(0, slash);
        std::string path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
        if (startsWith(path, "?"))
            path = "/" + path;
        std::string host = authority;
        int port = 80;
        if (startsWith(authority, "[")) {
            const std::size_t close = authority.find(']');
            host = close == std::string::npos ? std::string() : authority.substr(1, close - 1);
            // For "[::1]:8080" close is 4, the colon is at 5 and the digits start at 6. "[::1]"
            // alone keeps port 80, and anything but a colon after the bracket gives 0, which is
            // refused.
            if (close != std::string::npos && close + 1 < authority.size())
                port = authority[close + 1] == ':' ? std::atoi(authority.c_str() + close + 2) : 0;
        } else if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
            host = authority.substr(0, colon);
            const std::string portText = authority.substr(colon + 1);
            port = !portText.empty() && portText.size() <= 5 && portText.find_first_not_of("0123456789") == std::string::npos
                ? std::stoi(portText) : 0;
        }
        if (host.empty() || port <= 0 || port > 65535) {
            _client.sendAll(httpStatus("400 Bad Request"));
            return finish();
        }
        // Forward the request with an origin-form target and without the proxy's own headers.
        std::string head = method + ' ' + path + ' ' + version + "\r\n";
        // The loop stops at end + 2, just past the line break of the last header. Without headers
        // lineEnd equals end, so it does not run at all.
        std::size_t from = lineEnd + 2;
        while (from < end + 2) {
            const std::size_t next = _buffer.find('\n', from);
            const std::string header = trimmed(_buffer.substr(from, next - from));
            from = next + 1;
            if (header.empty() || startsWith(lower(header), "proxy-"))
                continue;
            head += header + "\r\n";
        }
        head += "\r\n";
        *first = head + _buffer.substr(end + 4);
        // The bytes after the head are already in first; left in _buffer, relay() would send them
        // a second time.
        _buffer.clear();
        // isLoopbackHost() compares "localhost" exactly, hence the lower case.
        open(lower(host), std::uint16_t(port));
        return finish();
    }

    // Returns true so that a parser can end with "return finish()" on success and refusal alike;
    // greet() tells the two apart by _upstream.
    bool finish()
    {
        _done = true;
        return true;
    }

    // Sends only the failure answers, in the client's protocol. The success answer is left to
    // relay(). The loopback test comes before the connect, so no other destination is ever
    // contacted.
    void open(const std::string &host, std::uint16_t port)
    {
        if (!isLoopbackHost(host)) {
            _client.sendAll(_socks ? socksReply(2) : httpStatus("403 Forbidden"));
            return;
        }
        _upstream = connectTcp(host, port, kConnectMs);
        if (!_upstream.valid()) {
            _client.sendAll(_socks ? socksReply(5) : httpStatus("502 Bad Gateway"));
            return;
        }
    }

    void relay(const std::string &first)
    {
        // An empty first means CONNECT, since a rewritten request holds at least its request line.
        // A plain request gets no answer from the proxy itself; the destination's response serves
        // as one.
        if (_socks)
            _client.sendAll(std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        else if (first.empty())
            _client.sendAll("HTTP/1.1 200 Connection established\r\n\r\n");
        else
            _upstream.sendAll(first);
        // Payload the client sent along with its CONNECT or SOCKS request, without waiting for the
        // answer.
        if (!_buffer.empty())
            _upstream.sendAll(_buffer);
        _buffer.clear();
        // Upstream to client on a second thread. The client's end of sending is passed on, so
        // the destination can still answer; the destination's end closes both.
        std::thread back([this] {
            for (;;) {
                const std::string chunk = _upstream.receive();
                if (chunk.empty() || !_client.sendAll(chunk))
                    break;
            }
            // Shutting down the client wakes the other loop if it is blocked in _client.receive().
            _client.shutdownBoth();
            _upstream.shutdownBoth();
        });
        for (;;) {
            const std::string chunk = _client.receive();
            if (chunk.empty())
                break;
            // The destination no longer takes data, so its receiving side is ended too and the
            // back thread can leave its receive().
            if (!_upstream.sendAll(chunk)) {
                _upstream.shutdownBoth();
                break;
            }
        }
        _upstream.shutdownSend();
        // The back thread uses this object's sockets, so the Session may not be destroyed before
        // it has ended.
        back.join();
    }

    Socket _client;
    Socket _upstream;
    std::string _buffer;
    bool _socks = false;
    bool _greeted = false;
    bool _done = false;
};

} // namespace

// Returns as soon as the port is open. The detached accept thread keeps using this, so the object
// must not be moved or destroyed while that thread runs.
bool MixedProxy::listen(const std::string &address, std::uint16_t port)
{
    _listener = listenTcp(address, port, &_error);
    if (!_listener.valid())
        return false;
    std::thread([this] {
        for (;;) {
            Socket client = acceptTcp(_listener);
            if (!client.valid())
                return;
            // A Socket can only be moved; mutable lets the lambda pass its captured one on to the
            // Session, which closes it at the end.
            std::thread([c = std::move(client)]() mutable {
                Session session(std::move(c));
                session.run();
            }).detach();
        }
    }).detach();
    return true;
}

void MixedProxy::close()
{
    // Only shuts the listener down and keeps the handle, because the accept thread may still be
    // reading _listener. Sessions already running are not touched.
    if (_listener.valid())
        _listener.shutdownBoth();
}

} // namespace kestro::core
