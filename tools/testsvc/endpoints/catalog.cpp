// The node catalogue and the connection template: tags, nodes, signals, GET /api/v1/config?node=.
//
// State (svc.state()):
//   "nodes", "tags", "signals": arrays as the endpoints answer them; "signal": object
//   "lines": the template's lines; "template": the core configuration text (six placeholders)
#include "endpoints.h"

namespace kestro::testsvc {

namespace {

// Seeds a small node catalogue and serves it, along with the connection template that the config
// route hands out for a node. addCatalogEndpoints fills in the state keys that are absent, then
// registers routes that read the state at request time, so tests may change it at any moment. For
// GET config, the handler in config.cpp asks isTemplateRequest first and then leaves the answer to
// templateAnswer, which checks the token and the node id. The template text goes out with its
// placeholders still in it.
std::string s8(const QString &text)
{
    return text.toStdString();
}

} // namespace

std::string defaultTemplate()
{
    // The shape of the service's template: two lines to loopback servers that tests may start.
    return R"({
  "log": {"level": "warn", "timestamp": true},
  "dns": {
    "servers": [
      {"type": "udp", "tag": "remote", "server": "1.1.1.1", "detour": "proxy"},
      {"type": "udp", "tag": "remote2", "server": "8.8.8.8", "detour": "proxy"},
      {"type": "local", "tag": "lan"},
      {"type": "udp", "tag": "cn", "server": "223.5.5.5"},
      {"type": "udp", "tag": "cn2", "server": "119.29.29.29"}
    ],
    "rules": [@CN_DNS@],
    "final": "remote"
  },
  "inbounds": [
    {"type": "tun", "tag": "tun-in", "interface_name": "Kestro", "address": ["172.19.0.1/30"], "auto_route": true, "strict_route": true, "stack": "mixed"}
  ],
  "outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["auto", @OUTS@]},
    {"type": "urltest", "tag": "auto", "outbounds": [@OUTS@], "url": "https://cp.cloudflare.com/generate_204", "interval": "3m"},
    {"type": "shadowsocks", "tag": "p1", "server": "127.0.0.1", "server_port": 20001, "method": "aes-128-gcm", "password": "test-only"},
    {"type": "hysteria2", "tag": "p2", "server": "127.0.0.1", "server_port": 20002, "password": "test-only"},
    {"type": "direct", "tag": "direct"}
  ],
  "route": {
    "rule_set": [
      {"type": "local", "tag": "geosite-cn", "format": "binary", "path": "@RULES@/geosite-cn.srs"},
      {"type": "local", "tag": "geoip-cn", "format": "binary", "path": "@RULES@/geoip-cn.srs"}
    ],
    "rules": [{"action": "sniff"}, {"protocol": "dns", "action": "hijack-dns"}@CN_ROUTE@],
    "final": "proxy"
  },
  "experimental": {"clash_api": {"external_controller": "127.0.0.1:@API_PORT@", "secret": "@API_SECRET@"}}
})";
}

// Looks at the start of each query item: "a=1&node=jp1" counts, "mynode=jp1" does not. A bare
// "node=" counts too and so reaches templateAnswer rather than the plain configuration.
bool isTemplateRequest(const Request &r)
{
    for (const QString &item : r.query.split(QLatin1Char('&'))) {
        if (item.startsWith(QLatin1String("node=")))
            return true;
    }
    return false;
}

Answer templateAnswer(const Request &r, TestService &s)
{
    if (!accountOf(r, s))
        return Answer::refuse(QStringLiteral("请重新登录。"));
    const std::string node = s8(r.queryItem(QStringLiteral("node")));
    const Json &nodes = s.state()["nodes"];
    std::string id = node;
    if (node == "auto") {
        // With the seeded list "auto" gives jp1. An empty list is no error here: the answer then
        // carries an empty node id.
        id = nodes.empty() ? std::string() : nodes[0].value("id", "");
    } else {
        // Ids are compared exactly, case and spaces included.
        bool known = false;
        for (const Json &n : nodes)
            known = known || n.value("id", "") == node;
        if (!known)
            return Answer::refuse(QStringLiteral("该节点不在账号下。"));
    }
    // The node affects just the "id" in the answer; text and lines are the same for each node. The
    // built-in template steps in when the state has none.
    return Answer::ok({{"core_config", s.state().value("template", defaultTemplate())},
                       {"lines", s.state()["lines"]},
                       {"node", {{"id", id}}}});
}

void addCatalogEndpoints(TestService &svc)
{
    // Each key is seeded only when absent, so whatever a test put there before this call stays,
    // even an empty array.
    Json &st = svc.state();
    // The order matters, as the first entry is what "auto" resolves to. The "tags" of a node refer
    // to the ids of the tag list below.
    if (!st.contains("nodes"))
        st["nodes"] = Json::parse(R"([
            {"id":"jp1","name":"东京-01","country":"日本","code":"JP","continent":"亚洲","host":"127.0.0.1","tags":["stream"],"load":0.4,"signal":2,"bars":4},
            {"id":"us1","name":"洛杉矶-01","country":"美国","code":"US","continent":"美洲","host":"127.0.0.1","tags":[],"load":0.2,"signal":3,"bars":5},
            {"id":"sg 2","name":"新加坡-02","country":"新加坡","code":"SG","continent":"亚洲","host":"127.0.0.1","tags":["stream","game"],"load":0.7,"signal":1,"bars":2}])");
    if (!st.contains("tags"))
        st["tags"] = Json::parse(R"([
            {"id":"stream","name":"流媒体","domains":["video.example","tv.example"],"icon":"tv","color":"#2563EB","category":"影音"},
            {"id":"game","name":"游戏","domains":["game.example"],"icon":"game","color":"#E5484D","category":"游戏"}])");
    // Deliberately uneven data: us1 comes without "load" and the third node has no entry, so a
    // reader of it meets absent values.
    if (!st.contains("signals"))
        st["signals"] = Json::parse(R"([{"id":"jp1","load":0.1,"bars":5},{"id":"us1","bars":3,"hot":true}])");
    if (!st.contains("signal"))
        st["signal"] = Json::parse(R"({"rtt_steps_ms":[60,120,200,280]})");
    if (!st.contains("lines"))
        st["lines"] = Json::parse(R"([{"id":"p1","label":"稳定线路","transport":"tcp"},{"id":"p2","label":"极速线路","transport":"udp"}])");
    if (!st.contains("template"))
        st["template"] = defaultTemplate();

    // Tags and signals are open to callers without a token; the node list is not.
    svc.route(QStringLiteral("GET /api/v1/tags"), [](const Request &, TestService &s) {
        return Answer::ok({{"tags", s.state()["tags"]}});
    });
    svc.route(QStringLiteral("GET /api/v1/nodes"), [](const Request &r, TestService &s) {
        if (!accountOf(r, s))
            return Answer::refuse(QStringLiteral("请重新登录。"));
        return Answer::ok({{"nodes", s.state()["nodes"]}, {"signal", s.state()["signal"]}});
    });
    svc.route(QStringLiteral("GET /api/v1/signal"), [](const Request &, TestService &s) {
        return Answer::ok({{"signals", s.state()["signals"]}, {"signal", s.state()["signal"]}});
    });
}

} // namespace kestro::testsvc
