// Test scripting of the stand-in core: a JSON file that tests write (and may change while the core
// runs) naming per-outbound delay answers and a late control interface. Read anew at every use.
//
// {
//   "api_late_ms": 1500,                        control interface starts listening this much later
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

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace kestro::core {

using Json = nlohmann::ordered_json;

class Script {
public:
    explicit Script(QString path) : _path(std::move(path)) {}
    Json load() const;
    std::optional<Json> line(const QString &tag) const;
    qint64 apiLateMs() const;
    std::optional<QString> now(const QString &group) const;
    std::optional<QString> refuse() const;
    const QString &path() const { return _path; }

private:
    QString _path;
};

} // namespace kestro::core
