// The mixed inbound of proxy mode: one loopback port that speaks both HTTP proxy (CONNECT and
// absolute-URI requests) and SOCKS5 (CONNECT). As a stand-in it only reaches loopback destinations.
// Every client connection runs on its own thread.
#pragma once

#include "net.h"

#include <string>

namespace kestro::core {

class MixedProxy {
public:
    bool listen(const std::string &address, std::uint16_t port);
    const std::string &error() const { return _error; }
    void close();

private:
    Socket _listener;
    std::string _error;
};

} // namespace kestro::core
