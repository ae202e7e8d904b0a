// The configuration checker the stand-in core and every builder test rely on: a valid
// configuration passes, and each thing the core's format refuses is named.
#include "config_check.h"

#include <gtest/gtest.h>
#include <functional>

using namespace kestro::corecheck;
using Json = nlohmann::ordered_json;

namespace {

// A small configuration of the shape the builder writes.
Json valid()
{
    // The tags refer to each other: the DNS server leaves through proxy, the selector names auto
    // and line-a, the route rule uses geosite-cn. The list positions matter too, because the cases
    // below change entries by index, such as outbounds[2] for the vless line, so a new entry
    // belongs at the end of its list.
    return Json::parse(R"({
      "log": {"level": "warn", "timestamp": true},
      "dns": {"servers": [{"type": "udp", "tag": "remote", "server": "1.1.1.1", "detour": "proxy"},
                          {"type": "fakeip", "tag": "fake", "inet4_range": "198.18.0.0/15"}],
              "rules": [{"domain_suffix": ["example.com"], "server": "remote"}], "final": "remote"},
      "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 2080}],
      "outbounds": [{"type": "selector", "tag": "proxy", "outbounds": ["auto", "line-a"]},
                    {"type": "urltest", "tag": "auto", "outbounds": ["line-a"], "url": "https://x.test/", "interval": "3m"},
                    {"type": "vless", "tag": "line-a", "server": "127.0.0.1", "server_port": 1},
                    {"type": "direct", "tag": "direct"}],
      "route": {"rule_set": [{"type": "local", "tag": "geosite-cn", "format": "binary", "path": "rules/geosite-cn.srs"}],
                "rules": [{"rule_set": ["geosite-cn"], "outbound": "direct"}], "final": "proxy"},
      "experimental": {"clash_api": {"external_controller": "127.0.0.1:9090", "secret": "s"},
                       "cache_file": {"enabled": true, "store_fakeip": true}}
    })");
}

TEST(ConfigCheck, AValidConfigurationPasses)
{
    // A change to valid() has to keep this list empty, or the cases below would find their one
    // problem mixed with others.
    EXPECT_EQ(checkText(valid().dump()), std::vector<std::string>{});
}

// Each case breaks one thing in an otherwise valid configuration and expects a single problem that
// names it.
TEST(ConfigCheck, RefusesWhatTheFormatDoesNot)
{
    struct Case {
        const char *what;
        // Works on the parsed tree: assigning to a key that is absent adds it, which is how the
        // unknown fields get in.
        std::function<void(Json &)> change;
        const char *problem; // a piece of the problem named
    } cases[] = {
        {"an unknown top-level field", [](Json &c) { c["extra"] = 1; }, "extra: unknown top-level field"},
        {"a bad log level", [](Json &c) { c["log"]["level"] = "loud"; }, "log.level: unknown log level"},
        {"a log level that is not text", [](Json &c) { c["log"]["level"] = 3; }, "log.level: unknown log level"},
        {"an unknown log field", [](Json &c) { c["log"]["colour"] = true; }, "log.colour: unknown field"},
        {"an unknown outbound type", [](Json &c) { c["outbounds"][2]["type"] = "teleport"; }, "unknown outbound type \"teleport\""},
        {"an unknown selector field", [](Json &c) { c["outbounds"][0]["members"] = Json::array(); }, "outbounds[0].members: unknown field"},
        {"a bad test interval", [](Json &c) { c["outbounds"][1]["interval"] = "often"; }, "outbounds[1].interval: not a duration"},
        {"an unknown inbound field", [](Json &c) { c["inbounds"][0]["port"] = 1; }, "inbounds[0].port: unknown field"},
        {"an unknown DNS field", [](Json &c) { c["dns"]["fallback"] = "x"; }, "dns.fallback: unknown field"},
        {"an unknown DNS server field", [](Json &c) { c["dns"]["servers"][0]["address"] = "x"; }, "dns.servers[0].address: unknown field"},
        {"an unknown route field", [](Json &c) { c["route"]["geoip"] = Json::object(); }, "route.geoip: unknown field"},
        {"an unknown rule-set field", [](Json &c) { c["route"]["rule_set"][0]["file"] = "x"; }, "route.rule_set[0].file: unknown field"},
        {"an unknown rule field", [](Json &c) { c["route"]["rules"][0]["geosite"] = "cn"; }, "route.rules[0].geosite: unknown field"},
        {"an unknown control field", [](Json &c) { c["experimental"]["clash_api"]["token"] = "t"; },
         "experimental.clash_api.token: unknown field"},
        {"an unknown cache field", [](Json &c) { c["experimental"]["cache_file"]["size"] = 1; }, "experimental.cache_file.size: unknown field"},
        {"an unknown experimental field", [](Json &c) { c["experimental"]["debug"] = true; }, "experimental.debug: unknown field"},
        {"a route to a missing outbound", [](Json &c) { c["route"]["final"] = "nowhere"; }, "route.final: unknown outbound"},
        {"a control interface off loopback", [](Json &c) { c["experimental"]["clash_api"]["external_controller"] = "0.0.0.0:9090"; },
         "must be 127.0.0.1:port"},
        // A number where the format wants a text or a flag is named, never read as one.
        {"a rule-set type that is a number", [](Json &c) { c["route"]["rule_set"][0]["type"] = 1; },
         "route.rule_set[0].type: must be local or remote"},
        {"a rule-set format that is a number", [](Json &c) { c["route"]["rule_set"][0]["format"] = 2; },
         "route.rule_set[0].format: must be binary or source"},
        {"a DNS rule's flag that is a text", [](Json &c) { c["dns"]["rules"][0]["match_response"] = "yes"; },
         "dns.rules[0].match_response: must be true or false"},
        {"a control address that is a number", [](Json &c) { c["experimental"]["clash_api"]["external_controller"] = 9090; },
         "must be 127.0.0.1:port"},
        {"a domain far longer than any", [](Json &c) { c["dns"]["rules"][0]["domain_suffix"] = {std::string(100'000, 'a')}; },
         "dns.rules[0].domain_suffix: not a domain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so no change carries over to the next.
        Json config = valid();
        c.change(config);
        const auto problems = checkText(config.dump());
        // Exactly one problem: a change must not set off follow-up complaints. The outbound of
        // type teleport, for example, keeps its tag line-a, so the groups that name it still
        // resolve. The ASSERT also stops the test before problems[0] is read from an empty list.
        ASSERT_EQ(problems.size(), 1u) << (problems.empty() ? "no problem found" : problems[0]);
        // A piece is enough, so the text around it may change without breaking the test.
        EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    }
}

// Nesting past the bound the client reads its own files in is one problem, not a crash.
TEST(ConfigCheck, RefusesDeepNestingWithAReason)
{
    // The brackets balance, 10,000 opened and 10,000 closed, so the nest is well-formed JSON and
    // its depth is what gets it refused.
    const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
    // The nest sits once inside a routing rule and once inside an outbound; both must be refused
    // the same way, at the root.
    for (const std::string &text : {R"({"route":{"rules":[{"domain":)" + deep + "}]}}",
             R"({"outbounds":[{"type":"direct","tag":"d","x":)" + deep + "}]}"}) {
        const auto problems = checkText(text);
        // One problem only: the text is refused as a whole, with no further findings about its
        // contents.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find("(root): nested deeper than"), std::string::npos) << problems[0];
    }
}

TEST(ConfigCheck, RefusesAKeyNamedTwice)
{
    struct Case {
        const char *what;
        // Kept as text: a parsed Json object holds one value per key, so the repeat would be gone
        // before the checker saw it.
        const char *text;
        // The rule holds within one object. In the last case type and tag occur once in each of
        // two outbounds, and that is allowed.
        bool refused;
    } cases[] = {
        {"at the top", R"({"outbounds": [{"type": "direct", "tag": "d"}], "outbounds": [{"type": "direct", "tag": "e"}]})", true},
        {"inside an outbound", R"({"outbounds": [{"type": "direct", "tag": "d", "tag": "e"}]})", true},
        {"the same key in two objects", R"({"outbounds": [{"type": "direct", "tag": "d"}, {"type": "block", "tag": "b"}]})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto problems = checkText(c.text);
        // Gathered over all problems, since a repeated key may come with other findings; their
        // number is left open here.
        bool named = false;
        for (const auto &p : problems)
            named = named || p.find("duplicate key") != std::string::npos;
        EXPECT_EQ(named, c.refused);
        // The allowed text must give no problem at all, not just none about duplicates.
        EXPECT_EQ(problems.empty(), !c.refused);
    }
}

} // namespace
