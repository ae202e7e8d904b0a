// Checks a run configuration against the parts of the core's configuration format that the client
// writes: inbounds, outbounds and their groups, DNS servers and rules, route rules and rule sets, the
// control interface and the cache file. The stand-in core refuses to start on any problem found here,
// and the builder's tests run every generated configuration through it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestro::corecheck {

// Every problem found, as "path: what" lines; empty when the configuration is valid.
std::vector<std::string> check(const nlohmann::ordered_json &config);
// The same for a text: a text that is not a JSON object, or nests too deeply, gives one problem.
// config, when given, receives the configuration read (also when it has problems).
std::vector<std::string> checkText(const std::string &text, nlohmann::ordered_json *config = nullptr);

} // namespace kestro::corecheck
