/*
 * Answers HTTP requests about the outbounds of a configuration, one request per connection. The
 * constructor fills _outbounds, which PUT requests and delay tests later update under _lock;
 * listen then starts an accept thread that hands connections to serve. There bytes are collected
 * until parseRequest has a whole request, and handle checks the secret, splits the path and picks
 * the answer. For a delay test, delay settles the target and measure replays a script entry or
 * times a real connect; the stored result steers later choices of automatic groups.
 */
#include "control.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestro::core {

namespace {

std::string message(const char *text)
{
    return std::string(R"({"message":")") + text + "\"}";
}

std::string typeName(const std::string &type)
{
    if (type == "selector")
        return "Selector";
    if (type == "urltest")
        return "URLTest";
    if (type == "direct")
        return "Direct";
    if (type == "block")
        return "Reject";
    std::string t = type;
    if (!t.empty())
        t[0] = char(std::toupper(static_cast<unsigned char>(t[0])));
    return t;
}

// A member's text; "" when it is missing or not a text.
std::string textOf(const Json &obj, const char *key)
{
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The next bytes before the deadline; nothing once it has passed or the peer is done.
std::string receiveBefore(Socket &connection, std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0)
        return {};
    connection.setReceiveTimeout(int(left));
    return connection.receive();
}

void sleepMs(std::int64_t ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Host and port of an absolute "http://" or "https://" URL; port 0 when it cannot be read.
void urlHostPort(const std::string &url, std::string *host, int *port)
{
    *port = 0;
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return;
    const bool https = lower(url.substr(0, scheme)) == "https";
    std::string authority = url.substr(scheme + 3);
    // The path is cut off before the search for '@', so an '@' in a path or query is not taken for
    // the end of user data.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    authority = authority.substr(authority.find('@') == std::string::npos ? 0 : authority.find('@') + 1);
    std::string portText;
    if (startsWith(authority, "[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return;
        *host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            portText = authority.substr(close + 2);
    } else {
        const std::size_t colon = authority.rfind(':');
        *host = lower(authority.substr(0, colon));
        if (colon != std::string::npos)
            portText = authority.substr(colon + 1);
    }
    if (portText.empty()) {
        *port = https ? 443 : 80;
        return;
    }
    // Five digits at most keep stoi from overflowing. A value such as 99999 passes here and is
    // turned down by the range check in measure.
    if (portText.size() <= 5 && portText.find_first_not_of("0123456789") == std::string::npos)
        *port = std::stoi(portText);
}

} // namespace

ControlServer::ControlServer(const Json &config, const Script &script) : _script(script)
{
    if (config.contains("experimental") && config["experimental"].contains("clash_api")) {
        const Json &api = config["experimental"]["clash_api"];
        if (api.contains("secret") && api["secret"].is_string())
            _secret = api["secret"].get<std::string>();
    }
    for (const Json &o : config.value("outbounds", Json::array())) {
        if (!o.is_object())
            continue;
        Outbound out;
        out.tag = textOf(o, "tag");
        out.type = textOf(o, "type");
        out.server = textOf(o, "server");
        out.port = o.contains("server_port") && o["server_port"].is_number_integer() ? o["server_port"].get<int>() : 0;
        if (o.contains("outbounds") && o["outbounds"].is_array())
            for (const Json &m : o["outbounds"])
                if (m.is_string())
                    out.members.push_back(m.get<std::string>());
        // A selector without a default starts on its first member, or on "" when it has none.
        // Other groups leave now empty, since groupNow works out their choice on each call.
        if (out.type == "selector")
            out.now = o.contains("default") && o["default"].is_string() ? o["default"].get<std::string>()
                                                                         : (out.members.empty() ? std::string() : out.members[0]);
        // A repeated tag keeps its first place in the listing, while the later entry replaces the
        // earlier one's data.
        if (!_outbounds.count(out.tag))
            _order.push_back(out.tag);
        _outbounds[out.tag] = out;
    }
}

bool ControlServer::listen(std::uint16_t port)
{
    _listener = listenTcp("127.0.0.1", port, &_error);
    if (!_listener.valid())
        return false;
    // Both kinds of thread are detached and use this, so the server object has to outlive them.
    std::thread([this] {
        for (;;) {
            Socket connection = acceptTcp(_listener);
            if (!connection.valid())
                return;
            // fetch_add returns the count before the addition: with 64 connections open it gives
            // 64, and the new one is dropped after its own count is taken back.
            if (_connections.fetch_add(1) >= kMaxConnections) {
                _connections.fetch_sub(1);
                continue; // closed here, unanswered
            }
            std::thread([this, c = std::move(connection)]() mutable {
                serve(std::move(c));
                _connections.fetch_sub(1);
            }).detach();
        }
    }).detach();
    return true;
}

// Shuts the listener down but keeps the Socket object, which the accept thread still uses. That
// thread ends when acceptTcp returns an invalid socket; connections already being served run on to
// their own end.
void ControlServer::close()
{
    if (_listener.valid())
        _listener.shutdownBoth();
}

void ControlServer::serve(Socket connection)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole request, so a peer that sends a byte now and then gains no
    // extra time.
    const auto requestBy = Clock::now() + std::chrono::milliseconds(_script.apiIdleMs().value_or(kIdleMs));
    std::string buffer;
    HttpRequest request;
    for (;;) {
        const std::string chunk = receiveBefore(connection, requestBy);
        if (chunk.empty())
            return;
        buffer += chunk;
        const Parse state = parseRequest(buffer, request);
        if (state == Parse::NeedMore)
            continue;
        const Answer answer = state == Parse::Bad ? Answer{400, message("Body invalid")} : handle(request);
        connection.sendAll(httpAnswer(answer.status, answer.body));
        connection.shutdownSend();
        // Let the peer read the answer to its end before the socket goes away (a peer that
        // keeps the connection open, or keeps sending, is not waited for long).
        const auto lingerUntil = Clock::now() + std::chrono::milliseconds(kLingerMs);
        while (!receiveBefore(connection, lingerUntil).empty()) {
        }
        return;
    }
}

// Callers hold _lock, because the members' delays are read from _outbounds. A selector gives its
// stored choice; in other groups a scripted choice goes before the measured one.
std::string ControlServer::groupNow(const Outbound &group) const
{
    if (group.type == "selector")
        return group.now;
    if (auto scripted = _script.now(group.tag))
        return *scripted;
    // The automatic choice: the member with the smallest delay measured so far, else the first.
    std::string best = group.members.empty() ? std::string() : group.members[0];
    int bestDelay = 0;
    for (const std::string &m : group.members) {
        const auto it = _outbounds.find(m);
        const int d = it == _outbounds.end() ? -1 : it->second.lastDelay;
        // Failed (0) and unmeasured (-1) members are passed over: delays of 120, 0 and 80 pick the
        // third. On a tie the earlier member stays.
        if (d > 0 && (bestDelay == 0 || d < bestDelay)) {
            best = m;
            bestDelay = d;
        }
    }
    return best;
}

Json ControlServer::proxyObject(const Outbound &out) const
{
    Json j = Json::object();
    j["type"] = typeName(out.type);
    j["name"] = out.tag;
    j["udp"] = true;
    Json history = Json::array();
    // A failed test is listed as a delay of 0; only an outbound that was never measured has an
    // empty history.
    if (out.lastDelay >= 0)
        history.push_back(Json{{"time", "2026-01-01T00:00:00Z"}, {"delay", out.lastDelay}});
    j["history"] = history;
    if (!out.members.empty()) {
        j["now"] = groupNow(out);
        Json all = Json::array();
        for (const std::string &m : out.members)
            all.push_back(m);
        j["all"] = all;
    }
    return j;
}

ControlServer::Answer ControlServer::handle(const HttpRequest &request)
{
    // An empty secret turns the check off. It stands before all routing, so "/" needs the secret
    // too.
    if (!_secret.empty() && request.header("authorization") != "Bearer " + _secret)
        return {401, message("Unauthorized")};
    if (request.path == "/" && request.method == "GET")
        return {200, R"({"hello":"clash"})"};
    // "", "proxies", name, "delay"
    std::vector<std::string> parts;
    // Splits before decoding, so an encoded slash stays inside a name: "/proxies/a%2Fb/delay"
    // gives "", "proxies", "a%2Fb" and "delay", and the name becomes "a/b".
    for (std::size_t from = 0;;) {
        const std::size_t at = request.path.find('/', from);
        parts.push_back(request.path.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            break;
        from = at + 1;
    }
    if (parts.size() < 2 || !parts[0].empty() || parts[1] != "proxies" || parts.size() > 4)
        return {404, message("Resource not found")};
    if (parts.size() == 2 || (parts.size() == 3 && parts[2].empty())) {
        if (request.method != "GET")
            return {405, message("Method not allowed")};
        std::lock_guard guard(_lock);
        Json all = Json::object();
        for (const std::string &tag : _order)
            all[tag] = proxyObject(_outbounds.at(tag));
        return {200, Json{{"proxies", all}}.dump()};
    }
    const std::string name = percentDecode(parts[2]);
    {
        // The lock is dropped again before delay, which takes it itself; std::mutex cannot be
        // locked twice by one thread. Entries are not erased after construction, so the later
        // at(name) calls still find this one.
        std::lock_guard guard(_lock);
        if (!_outbounds.count(name))
            return {404, message("Resource not found")};
    }
    if (parts.size() == 4) {
        if (parts[3] != "delay" || request.method != "GET")
            return {404, message("Resource not found")};
        return delay(name, request);
    }
    if (request.method == "GET") {
        std::lock_guard guard(_lock);
        return {200, proxyObject(_outbounds.at(name)).dump()};
    }
    if (request.method == "PUT") {
        // With exceptions off, a broken body gives a discarded value, which is not an object and
        // so ends in 400.
        const Json body = Json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
            return {400, message("Body invalid")};
        std::lock_guard guard(_lock);
        Outbound &group = _outbounds.at(name);
        if (group.type != "selector")
            return {400, message("Must be a Selector")};
        const std::string member = body["name"].get<std::string>();
        if (std::find(group.members.begin(), group.members.end(), member) == group.members.end())
            return {400, message("Selector update error: not found")};
        group.now = member;
        return {204, {}};
    }
    return {405, message("Method not allowed")};
}

ControlServer::Answer ControlServer::delay(const std::string &name, const HttpRequest &request)
{
    bool hasUrl = false, hasTimeout = false;
    const std::string url = queryValue(request.query, "url", &hasUrl);
    const std::string timeoutText = queryValue(request.query, "timeout", &hasTimeout);
    // The real core reads the limit as a 16-bit number.
    int timeout = 0;
    // Accepts an optional sign and digits, six characters at most, enough for "-32768" and too
    // short to overflow stol. The last test rejects a lone sign.
    const bool number = !timeoutText.empty() && timeoutText.size() <= 6 &&
        timeoutText.find_first_not_of("0123456789", timeoutText[0] == '-' || timeoutText[0] == '+' ? 1 : 0) == std::string::npos &&
        timeoutText.find_first_of("0123456789") != std::string::npos;
    if (number) {
        const long value = std::stol(timeoutText);
        // A value outside the range leaves timeout at 0, so "40000" is answered with 400 below,
        // just as "0" or "-5" is.
        if (value >= -32768 && value <= 32767)
            timeout = int(value);
    }
    if (!hasUrl || url.empty() || !hasTimeout || timeout <= 0)
        return {400, message("Body invalid")};
    // A copy, so that measure can sleep or connect without holding _lock and other requests go on
    // meanwhile.
    Outbound target;
    {
        std::lock_guard guard(_lock);
        const Outbound &out = _outbounds.at(name);
        // A group is measured through the member it uses now.
        const std::string tag = out.members.empty() ? name : groupNow(out);
        const auto it = _outbounds.find(tag);
        if (it != _outbounds.end())
            target = it->second;
        target.tag = tag;
    }
    const Answer answer = measure(target, url, timeout);
    std::lock_guard guard(_lock);
    // The result belongs to the member that was measured, not to the group asked about, and
    // groupNow reads it there. The count check keeps operator[] from adding an entry for an
    // unknown tag.
    if (_outbounds.count(target.tag)) {
        const Json j = Json::parse(answer.body, nullptr, false);
        _outbounds[target.tag].lastDelay = answer.status == 200 && j.is_object() && j.contains("delay") && j["delay"].is_number()
            ? j["delay"].get<int>() : 0;
    }
    return answer;
}

// A script entry is tried in a fixed order, status, fail, timeout, then delay, and the first that
// applies gives the answer. Without an entry the delay is measured by connecting. Called without
// _lock, since it may block for the whole timeout.
ControlServer::Answer ControlServer::measure(const Outbound &out, const std::string &url, int timeoutMs)
{
    if (auto entry = _script.line(out.tag)) {
        const Json &e = *entry;
        const std::int64_t latency = e.contains("latency_ms") && e["latency_ms"].is_number_integer() ? e["latency_ms"].get<std::int64_t>() : -1;
        if (e.contains("status") && e["status"].is_number_integer()) {
            sleepMs(latency);
            return {e["status"].get<int>(), e.value("body", "")};
        }
        if (e.value("fail", false)) {
            sleepMs(latency);
            return {503, message("An error occurred in the delay test")};
        }
        if (e.value("timeout", false)) {
            sleepMs(timeoutMs);
            return {504, message("Timeout")};
        }
        if (e.contains("delay") && e["delay"].is_number_integer()) {
            const int d = e["delay"];
            // latency_ms sets how long the answer takes, delay what it reports: with delay 80 and
            // latency_ms 300, a limit of 500 answers 80 after 300 ms, and a limit of 200 gives 504
            // after 200 ms.
            const std::int64_t wait = latency >= 0 ? latency : d;
            if (wait > timeoutMs) {
                sleepMs(timeoutMs);
                return {504, message("Timeout")};
            }
            sleepMs(wait);
            return {200, Json{{"delay", d}}.dump()};
        }
        return {503, message("An error occurred in the delay test")};
    }
    // Measured for real: a TCP connect to the outbound's server, or for "direct" to the check URL's
    // host. Only loopback targets are ever contacted.
    std::string host = out.server;
    int port = out.port;
    if (out.type == "direct")
        urlHostPort(url, &host, &port);
    if (host.empty() || port <= 0 || port > 65535 || !isLoopbackHost(host))
        return {503, message("An error occurred in the delay test")};
    const auto started = std::chrono::steady_clock::now();
    Socket s = connectTcp(host, std::uint16_t(port), timeoutMs);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // The time spent decides what a failed connect means: at or past the limit it is a timeout,
    // earlier it is another error.
    if (!s.valid())
        return ms >= timeoutMs ? Answer{504, message("Timeout")} : Answer{503, message("An error occurred in the delay test")};
    // A connect within the same millisecond would give 0, which stands for a failure in lastDelay,
    // so 1 is the least reported.
    return {200, Json{{"delay", std::max<std::int64_t>(1, ms)}}.dump()};
}

} // namespace kestro::core
