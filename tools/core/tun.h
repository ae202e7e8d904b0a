// The "Kestro" TUN adapter of tunnel mode. Only brought up when the process may (root on Linux,
// normally inside a network namespace a test made); otherwise the core runs without it.
#pragma once

#include <string>

namespace kestro::core {

// Whether this process may create network interfaces.
bool mayCreateTun();
// Creates the TUN interface with an IPv4 prefix ("172.19.0.1/30") and sets it up. False on failure
// (nothing is left behind).
bool bringUpTun(const std::string &name, const std::string &prefix, std::string *error);
// Removes the interface; failures ignored.
void removeTun(const std::string &name);

} // namespace kestro::core
