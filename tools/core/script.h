// Test scripting of the stand-in core: a JSON file that tests write (and may change while the core
// runs) naming per-outbound delay answers and a late control interface. Read anew at every use.
//
// {
//   "api_late_ms": 1500,                        control interface starts listening this much later
//   "api_idle_ms": 1000,                        control interface closes a connection without a
//                                               request after this long (default 15 s)
//   "lines": {
//     "p1": {"delay": 300},                     report 300 ms, answer after 300 ms
//     "p2": {"delay": 40, "latency_ms": 900},  report 40 ms, answer after 900 ms
//     "p3": {"fail": true},                    503 (after latency_ms, default 0)
//     "p4": {"timeout": true},                 504 once the request's timeout has passed
//     "p5": {"status": 200, "body": "{\"delay\":123.0}"}   a raw answer
//   },
//   "now": {"auto": "p2"},                      what a urltest group reports as its choice
//   "refuse": "9.9.9.9"                         refuse to start on a configuration holding this text
// }
// Outbounds without an entry are measured for real (a TCP connect to their loopback server).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kestro::core {

using Json = nlohmann::ordered_json;

// A file system path from UTF-8 text (also on Windows, where narrow paths use the code page).
std::filesystem::path fsPath(const std::string &utf8);
// The whole file, or nothing with the reason.
std::optional<std::string> readFile(const std::string &utf8Path, std::string *error = nullptr);

class Script {
public:
    explicit Script(std::string path) : _path(std::move(path)) {}
    Json load() const;
    std::optional<Json> line(const std::string &tag) const;
    std::int64_t apiLateMs() const;
    std::optional<int> apiIdleMs() const;
    std::optional<std::string> now(const std::string &group) const;
    std::optional<std::string> refuse() const;
    const std::string &path() const { return _path; }

private:
    std::string _path;
};

} // namespace kestro::core
