/*
 * Checks a network core's JSON configuration and returns the problems found as "path: reason"
 * texts; an empty list means none was found. checkText() parses the text, hands the result to
 * check(), then scans the raw text again for repeated keys. check() walks the sections with one
 * Checker, which goes on after a problem so that one run reports as much as it can. The sections
 * share sets of tags: outbounds and rule sets must be read before the DNS and route rules that
 * name them, and DNS servers before DNS rules.
 */
#include "config_check.h"

#include "bounded_json.h"

#include <regex>
#include <set>

namespace kestro::corecheck {

namespace {

using Json = nlohmann::ordered_json;

// Holds the state of one run. Nothing here is ever cleared, so a second configuration needs a new
// Checker; otherwise its tags would be reported as duplicates of the first one's.
struct Checker {
    // In the order found, which follows the order of the calls in check() and not that of the
    // text.
    std::vector<std::string> problems;
    // Filled by the first loop of outbounds(); read for group members, DNS detours, route rules
    // and the final outbound.
    std::set<std::string> outboundTags;
    // Filled from dns.servers, then read by the DNS rules and dns.final within the same call.
    std::set<std::string> dnsTags;
    // Filled by ruleSets() and read by matchFields() for DNS and route rules alike.
    std::set<std::string> ruleSetTags;

    // Records and returns; whether to go on with the object is left to the caller.
    void fail(const std::string &path, const std::string &what) { problems.push_back(path + ": " + what); }

    bool isText(const Json &j) const { return j.is_string(); }
    // A member's text; "" when it is missing or not a text (the callers name what is wrong).
    static std::string textOf(const Json &obj, const char *key)
    {
        const auto it = obj.find(key);
        return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
    static bool flagOf(const Json &obj, const char *key)
    {
        // A missing flag and one of the wrong type both read as false. For rule flags the wrong
        // type is reported by matchFields().
        const auto it = obj.find(key);
        return it != obj.end() && it->is_boolean() && it->get<bool>();
    }
    bool isPort(const Json &j) const
    {
        // The type is tested first, since get() throws on a text. 80 passes; 0, 65536, 80.0 and
        // "80" do not.
        return j.is_number_integer() && j.get<long long>() >= 1 && j.get<long long>() <= 65535;
    }

    // A text or a list of texts (the format accepts a single item without the list).
    bool textList(const Json &j, const std::string &path, bool allowEmpty = false)
    {
        if (j.is_string())
            return true;
        if (!j.is_array()) {
            fail(path, "must be a text or a list of texts");
            return false;
        }
        if (j.empty() && !allowEmpty)
            fail(path, "must not be empty");
        // Each wrong entry gets its own message with its index, such as "path[2]: must be a text".
        for (std::size_t i = 0; i < j.size(); ++i)
            if (!j[i].is_string())
                fail(path + "[" + std::to_string(i) + "]", "must be a text");
        // True tells that the value is a text or a list, even if entries in it have just been
        // reported.
        return true;
    }
    // Brings both accepted forms to one list: "a" and ["a"] give the same result. Entries that are
    // not texts are left out without a message, because callers run textList() on the value first;
    // a value of another type gives an empty list.
    std::vector<std::string> texts(const Json &j) const
    {
        std::vector<std::string> out;
        if (j.is_string())
            out.push_back(j.get<std::string>());
        else if (j.is_array())
            for (const auto &e : j)
                if (e.is_string())
                    out.push_back(e.get<std::string>());
        return out;
    }

    // The patterns below recurse per character: a text far longer than any real one is refused
    // before it reaches them.
    static bool validDomain(const std::string &d)
    {
        if (d.size() > 253)
            return false;
        // Labels are separated by single dots, and a hyphen may stand only inside a label:
        // "a-b.example" passes, while "-a.example", ".example", an empty text and upper-case
        // letters do not. Being static, the pattern is compiled once.
        static const std::regex re("^[a-z0-9_]([a-z0-9_-]*[a-z0-9_])?(\\.[a-z0-9_]([a-z0-9_-]*[a-z0-9_])?)*$");
        return std::regex_match(d, re);
    }
    static bool validDuration(const std::string &d)
    {
        if (d.size() > 64)
            return false;
        // One or more numbers, each followed directly by a unit: "300ms", "1.5h" and "1m30s" pass,
        // while "30", "1 m" and an empty text do not.
        static const std::regex re("^([0-9]+(\\.[0-9]+)?(ns|us|ms|s|m|h))+$");
        return std::regex_match(d, re);
    }
    static bool validCidr(const std::string &c)
    {
        // The longest IPv4 prefix has 18 characters: twelve digits, three dots, a slash and two
        // more digits.
        if (c.size() > 18)
            return false;
        static const std::regex re("^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})/([0-9]{1,2})$");
        std::smatch m;
        if (!std::regex_match(c, m, re))
            return false;
        // The pattern lets three digits through, so 300 matches and is refused here. With at most
        // three digits in a group, stoi() can neither throw nor overflow.
        for (int i = 1; i <= 4; ++i)
            if (std::stoi(m[i]) > 255)
                return false;
        // The same for the length: /32 passes and /33, which also matches the pattern, does not.
        // Bits set beyond the prefix length are not looked at.
        return std::stoi(m[5]) <= 32;
    }

    // Fields the format does not define for this object.
    void onlyFields(const Json &obj, const std::string &path, const std::set<std::string> &known)
    {
        // The value must already be known to be an object, because key() throws for other types.
        // An unknown "foo" under "dns" is reported as "dns.foo: unknown field".
        for (auto it = obj.begin(); it != obj.end(); ++it)
            if (!known.count(it.key()))
                fail(path + "." + it.key(), "unknown field");
    }

    void log(const Json &l)
    {
        // A section of the wrong type gets one message and is left, since its members cannot be
        // read.
        if (!l.is_object()) {
            fail("log", "must be an object");
            return;
        }
        onlyFields(l, "log", {"disabled", "level", "output", "timestamp"});
        static const std::set<std::string> levels = {"trace", "debug", "info", "warn", "error", "fatal", "panic"};
        // contains() has to come first: on a const object, operator[] requires the key to exist.
        // The type test then has to precede get(), which throws on a mismatch. The same order of
        // tests is kept in the other sections.
        if (l.contains("level") && (!l["level"].is_string() || !levels.count(l["level"].get<std::string>())))
            fail("log.level", "unknown log level");
        for (const char *flag : {"disabled", "timestamp"})
            if (l.contains(flag) && !l[flag].is_boolean())
                fail(std::string("log.") + flag, "must be true or false");
        if (l.contains("output") && !l["output"].is_string())
            fail("log.output", "must be a text");
    }

    // Adds the tag to the set the caller passes, so the set chosen decides among which objects a
    // tag must be unique. A missing or empty tag is reported and not added.
    void uniqueTag(const Json &obj, const std::string &path, std::set<std::string> &tags)
    {
        if (!obj.contains("tag") || !obj["tag"].is_string() || obj["tag"].get<std::string>().empty()) {
            fail(path + ".tag", "missing");
            return;
        }
        // insert() tells whether the tag was new, so the second holder is the one reported; the
        // tag stays in the set and can still be referred to.
        if (!tags.insert(obj["tag"].get<std::string>()).second)
            fail(path + ".tag", "duplicate tag \"" + obj["tag"].get<std::string>() + "\"");
    }

    void inbounds(const Json &list)
    {
        if (!list.is_array()) {
            fail("inbounds", "must be a list");
            return;
        }
        // Local, because no other section looks up inbound tags.
        std::set<std::string> tags;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string path = "inbounds[" + std::to_string(i) + "]";
            const Json &in = list[i];
            if (!in.is_object() || !in.contains("type") || !in["type"].is_string()) {
                fail(path, "must be an object with a type");
                continue;
            }
            // An inbound may go without a tag, unlike an outbound; if it has one, it must be a
            // non-empty text and unique.
            if (in.contains("tag"))
                uniqueTag(in, path, tags);
            const std::string type = in["type"];
            static const std::set<std::string> listenFields = {"type", "tag", "listen", "listen_port", "tcp_fast_open",
                "tcp_multi_path", "udp_fragment", "udp_timeout", "detour", "sniff", "sniff_override_destination"};
            if (type == "tun") {
                onlyFields(in, path, {"type", "tag", "interface_name", "address", "mtu", "auto_route", "iproute2_table_index",
                    "iproute2_rule_index", "auto_redirect", "strict_route", "route_address", "route_exclude_address",
                    "endpoint_independent_nat", "udp_timeout", "stack", "include_interface", "exclude_interface",
                    "include_uid", "exclude_uid", "platform", "sniff", "sniff_override_destination"});
                if (in.contains("interface_name") && (!in["interface_name"].is_string() || in["interface_name"].get<std::string>().empty()))
                    fail(path + ".interface_name", "must be a non-empty text");
                if (in.contains("address")) {
                    textList(in["address"], path + ".address");
                    // An entry with a colon is taken as IPv6 and not examined further. Anything
                    // else must be an IPv4 prefix, so an address without its "/length" is
                    // reported.
                    for (const auto &a : texts(in["address"]))
                        if (a.find(':') == std::string::npos && !validCidr(a))
                            fail(path + ".address", "not a prefix: " + a);
                }
            } else if (type == "mixed" || type == "socks" || type == "http") {
                // A copy, because listenFields is static: inserting into it directly would change
                // the list for later inbounds.
                std::set<std::string> known = listenFields;
                known.insert({"users", "set_system_proxy"});
                onlyFields(in, path, known);
                if (!in.contains("listen") || !in["listen"].is_string())
                    fail(path + ".listen", "missing");
                if (!in.contains("listen_port") || !isPort(in["listen_port"]))
                    fail(path + ".listen_port", "must be a port number");
            } else if (type != "direct") {
                // A direct inbound passes without further tests; types not named in the branches
                // above end here.
                fail(path + ".type", "unknown inbound type \"" + type + "\"");
            }
        }
    }

    void outbounds(const Json &list)
    {
        if (!list.is_array() || list.empty()) {
            fail("outbounds", "must be a non-empty list");
            return;
        }
        // The first pass only collects tags. A group may name an outbound that comes later in the
        // list, so the tags must be complete before members are looked up in the second pass.
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string path = "outbounds[" + std::to_string(i) + "]";
            if (!list[i].is_object() || !list[i].contains("type") || !list[i]["type"].is_string()) {
                fail(path, "must be an object with a type");
                continue;
            }
            uniqueTag(list[i], path, outboundTags);
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string path = "outbounds[" + std::to_string(i) + "]";
            const Json &out = list[i];
            // Already reported by the first pass, so it is skipped here without a second message.
            if (!out.is_object() || !out.contains("type") || !out["type"].is_string())
                continue;
            const std::string type = out["type"];
            static const std::set<std::string> proxyTypes = {"socks", "http", "shadowsocks", "vmess", "trojan", "wireguard",
                "hysteria", "shadowtls", "vless", "tuic", "hysteria2", "tor", "ssh", "anytls"};
            if (type == "selector")
                onlyFields(out, path, {"type", "tag", "outbounds", "default", "interrupt_exist_connections"});
            else if (type == "urltest")
                onlyFields(out, path, {"type", "tag", "outbounds", "url", "interval", "tolerance", "idle_timeout",
                    "interrupt_exist_connections"});
            if (type == "urltest" && out.contains("interval") && (!out["interval"].is_string() || !validDuration(out["interval"].get<std::string>())))
                fail(path + ".interval", "not a duration");
            if (type == "selector" || type == "urltest") {
                if (!out.contains("outbounds")) {
                    fail(path + ".outbounds", "missing");
                    // Without a member list there is nothing to compare "default" with, so the
                    // rest of the group's tests are skipped.
                    continue;
                }
                textList(out["outbounds"], path + ".outbounds");
                // Serves twice: to find repeated members in the loop, and afterwards as the list
                // that "default" must come from.
                std::set<std::string> seen;
                for (const auto &member : texts(out["outbounds"])) {
                    if (!outboundTags.count(member))
                        fail(path + ".outbounds", "unknown outbound \"" + member + "\"");
                    // A group's own tag is in outboundTags, so the test above lets it pass and it
                    // needs one of its own.
                    if (out.contains("tag") && out["tag"] == member)
                        fail(path + ".outbounds", "group contains itself");
                    if (!seen.insert(member).second)
                        fail(path + ".outbounds", "duplicate member \"" + member + "\"");
                }
                // Optional, but if given it must be a listed member: with outbounds ["a", "b"], a
                // default of "c" is reported.
                if (out.contains("default") && (!out["default"].is_string() || !seen.count(out["default"].get<std::string>())))
                    fail(path + ".default", "not a member");
            } else if (type == "direct" || type == "block" || type == "dns") {
                // no fields needed
            } else if (!proxyTypes.count(type)) {
                fail(path + ".type", "unknown outbound type \"" + type + "\"");
            } else {
                // The remaining types connect to a server, so both its name and its port are
                // required.
                if (!out.contains("server") || !out["server"].is_string() || out["server"].get<std::string>().empty())
                    fail(path + ".server", "missing");
                if (!out.contains("server_port") || !isPort(out["server_port"]))
                    fail(path + ".server_port", "must be a port number");
            }
        }
    }

    // Must run once per configuration: a second run would find its tags in ruleSetTags already and
    // report them as duplicates. check() calls it ahead of dns() and route(), which need the tags.
    void ruleSets(const Json &list)
    {
        if (!list.is_array()) {
            fail("route.rule_set", "must be a list");
            return;
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string path = "route.rule_set[" + std::to_string(i) + "]";
            const Json &rs = list[i];
            if (!rs.is_object()) {
                fail(path, "must be an object");
                continue;
            }
            uniqueTag(rs, path, ruleSetTags);
            onlyFields(rs, path, {"type", "tag", "format", "path", "url", "download_detour", "update_interval"});
            // A missing type reads as an empty text, which is neither local nor remote and so ends
            // in the last branch. The format below is handled the same way, which makes both
            // fields required.
            const std::string type = textOf(rs, "type");
            if (type == "local") {
                if (!rs.contains("path") || !rs["path"].is_string() || rs["path"].get<std::string>().empty())
                    fail(path + ".path", "missing");
            } else if (type == "remote") {
                if (!rs.contains("url") || !rs["url"].is_string())
                    fail(path + ".url", "missing");
            } else {
                fail(path + ".type", "must be local or remote");
            }
            const std::string format = textOf(rs, "format");
            if (format != "binary" && format != "source")
                fail(path + ".format", "must be binary or source");
        }
    }

    // Match fields shared by route and DNS rules.
    void matchFields(const Json &rule, const std::string &path, const std::set<std::string> &actionKeys)
    {
        static const std::set<std::string> listKeys = {"domain", "domain_suffix", "domain_keyword", "domain_regex",
            "rule_set", "query_type", "process_name", "process_path", "protocol", "ip_cidr", "network", "inbound",
            "outbound", "port", "clash_mode"};
        static const std::set<std::string> flagKeys = {"invert", "ip_is_private", "ip_accept_any", "match_response"};
        // A key is sorted in this order: the action's own fields, then flags, then lists. One that
        // fits none of them is unknown.
        for (auto it = rule.begin(); it != rule.end(); ++it) {
            const std::string key = it.key();
            const std::string kpath = path + "." + key;
            // These belong to the caller, which tests their values itself. Coming first matters
            // for "outbound": route rules pass it as an action key, while in a DNS rule it goes on
            // to be tested as a match list.
            if (actionKeys.count(key) || key == "action")
                continue;
            if (flagKeys.count(key)) {
                if (!it->is_boolean())
                    fail(kpath, "must be true or false");
                continue;
            }
            if (!listKeys.count(key)) {
                fail(kpath, "unknown field");
                continue;
            }
            if (key == "port") {
                if (!isPort(*it) && !it->is_array())
                    fail(kpath, "must be a port or a list of ports");
                // Ports are numbers, so this key must leave the loop before textList(), which
                // would refuse them.
                continue;
            }
            textList(*it, kpath);
            if (key == "domain" || key == "domain_suffix")
                for (const auto &d : texts(*it))
                    if (!validDomain(d))
                        fail(kpath, "not a domain: " + d);
            if (key == "domain_regex")
                for (const auto &r : texts(*it)) {
                    try {
                        // Building the pattern is the whole test: the constructor throws
                        // regex_error for a text such as "(", and the object is then dropped.
                        std::regex probe(r);
                    } catch (const std::regex_error &) {
                        fail(kpath, "not a regular expression: " + r);
                    }
                }
            if (key == "rule_set")
                for (const auto &t : texts(*it))
                    if (!ruleSetTags.count(t))
                        fail(kpath, "unknown rule set \"" + t + "\"");
            if (key == "query_type") {
                // Compared exactly as written, so "aaaa" is not accepted for "AAAA".
                static const std::set<std::string> types = {"A", "AAAA", "CNAME", "HTTPS", "MX", "NS", "PTR", "SOA", "SRV", "SVCB", "TXT"};
                for (const auto &t : texts(*it))
                    if (!types.count(t))
                        fail(kpath, "unknown query type " + t);
            }
            if (key == "process_name" || key == "process_path")
                for (const auto &p : texts(*it))
                    if (p.empty())
                        fail(kpath, "empty program entry");
        }
    }

    // Needs outboundTags and ruleSetTags to be filled already. Within the section, servers come
    // before rules and the final server, since both look names up in dnsTags.
    void dns(const Json &d)
    {
        if (!d.is_object()) {
            fail("dns", "must be an object");
            return;
        }
        onlyFields(d, "dns", {"servers", "rules", "final", "strategy", "disable_cache", "disable_expire", "independent_cache",
            "cache_capacity", "reverse_mapping", "client_subnet"});
        if (d.contains("servers")) {
            const Json &servers = d["servers"];
            // Only the server list is passed over here; the rules are still checked, and with no
            // server tags known their servers are reported too.
            if (!servers.is_array())
                fail("dns.servers", "must be a list");
            else
                for (std::size_t i = 0; i < servers.size(); ++i) {
                    const std::string path = "dns.servers[" + std::to_string(i) + "]";
                    const Json &s = servers[i];
                    if (!s.is_object() || !s.contains("type") || !s["type"].is_string()) {
                        fail(path, "must be an object with a type");
                        continue;
                    }
                    uniqueTag(s, path, dnsTags);
                    onlyFields(s, path, {"type", "tag", "server", "server_port", "detour", "inet4_range", "inet6_range",
                        "domain_resolver", "path", "headers", "tls", "interface", "predefined", "bind_interface"});
                    const std::string type = s["type"];
                    if (type == "fakeip") {
                        // This type is given no server; what it must have is an IPv4 range.
                        if (!s.contains("inet4_range") || !s["inet4_range"].is_string() || !validCidr(s["inet4_range"].get<std::string>()))
                            fail(path + ".inet4_range", "must be an IPv4 prefix");
                    } else if (type == "udp" || type == "tcp" || type == "tls" || type == "https" || type == "quic" || type == "h3") {
                        if (!s.contains("server") || !s["server"].is_string() || s["server"].get<std::string>().empty())
                            fail(path + ".server", "missing");
                        // Optional for a DNS server, so it is tested only when present, whereas a
                        // proxy outbound must have its port.
                        if (s.contains("server_port") && !isPort(s["server_port"]))
                            fail(path + ".server_port", "must be a port number");
                    } else if (type != "local" && type != "hosts" && type != "dhcp") {
                        // local, hosts and dhcp are accepted without a server name.
                        fail(path + ".type", "unknown DNS server type \"" + type + "\"");
                    }
                    // The detour names an outbound, which is why outbounds() runs before this
                    // section.
                    if (s.contains("detour") && (!s["detour"].is_string() || !outboundTags.count(s["detour"].get<std::string>())))
                        fail(path + ".detour", "unknown outbound");
                }
        }
        if (d.contains("rules")) {
            const Json &rules = d["rules"];
            if (!rules.is_array()) {
                fail("dns.rules", "must be a list");
                return;
            }
            // Remembers, while going down the list, that an evaluate rule has been met. With the
            // evaluate rule at 0, a rule at 1 may use match_response; with the two swapped, the
            // rule at 0 is reported.
            bool evaluated = false;
            for (std::size_t i = 0; i < rules.size(); ++i) {
                const std::string path = "dns.rules[" + std::to_string(i) + "]";
                const Json &r = rules[i];
                if (!r.is_object()) {
                    fail(path, "must be an object");
                    continue;
                }
                // A rule that names no action counts as a route rule, and so must name a known
                // server.
                const std::string action = r.contains("action") && r["action"].is_string() ? r["action"].get<std::string>() : "route";
                static const std::set<std::string> actionKeys = {"server", "timeout", "strategy", "disable_cache", "rewrite_ttl", "client_subnet", "rcode", "answer"};
                // Runs for every action, so match fields are tested even when the action itself is
                // unknown.
                matchFields(r, path, actionKeys);
                if (action == "route" || action == "evaluate") {
                    if (!r.contains("server") || !r["server"].is_string())
                        fail(path + ".server", "missing");
                    else if (!dnsTags.count(r["server"].get<std::string>()))
                        fail(path + ".server", "unknown DNS server \"" + r["server"].get<std::string>() + "\"");
                    if (action == "evaluate")
                        evaluated = true;
                } else if (action == "respond") {
                    // A respond rule answers with what an evaluate rule obtained, so naming a
                    // server contradicts it. Together with the tests below, it needs
                    // match_response set to true and an evaluate rule ahead of it.
                    if (r.contains("server"))
                        fail(path + ".server", "not allowed with respond");
                } else if (action != "reject" && action != "predefined") {
                    fail(path + ".action", "unknown DNS rule action \"" + action + "\"");
                }
                if (r.contains("timeout") && (!r["timeout"].is_string() || !validDuration(r["timeout"].get<std::string>())))
                    fail(path + ".timeout", "not a duration");
                if (flagOf(r, "match_response") && !evaluated)
                    fail(path + ".match_response", "no evaluated response before this rule");
                if (action == "respond" && !flagOf(r, "match_response"))
                    fail(path, "respond needs match_response");
            }
        }
        if (d.contains("final") && (!d["final"].is_string() || !dnsTags.count(d["final"].get<std::string>())))
            fail("dns.final", "unknown DNS server");
    }

    // check() passes a copy without "rule_set", so the call to ruleSets() below has nothing to do
    // on that path. Outbound and rule set tags must already be known.
    void route(const Json &r)
    {
        if (!r.is_object()) {
            fail("route", "must be an object");
            return;
        }
        onlyFields(r, "route", {"rules", "rule_set", "final", "auto_detect_interface", "override_android_vpn",
            "default_interface", "default_mark", "default_domain_resolver", "default_network_strategy", "find_process"});
        if (r.contains("rule_set"))
            ruleSets(r["rule_set"]);
        if (r.contains("rules")) {
            const Json &rules = r["rules"];
            if (!rules.is_array()) {
                fail("route.rules", "must be a list");
                return;
            }
            for (std::size_t i = 0; i < rules.size(); ++i) {
                const std::string path = "route.rules[" + std::to_string(i) + "]";
                const Json &rule = rules[i];
                if (!rule.is_object()) {
                    fail(path, "must be an object");
                    continue;
                }
                // As in DNS rules, no action means route, which makes "outbound" required.
                const std::string action = rule.contains("action") && rule["action"].is_string() ? rule["action"].get<std::string>() : "route";
                static const std::set<std::string> actionKeys = {"outbound", "method", "no_drop", "sniffer", "timeout", "server"};
                // "outbound" is an action field here, not a match field.
                matchFields(rule, path, actionKeys);
                // The other accepted actions need no outbound, so the lookup is made for route
                // alone.
                if (action == "route") {
                    if (!rule.contains("outbound") || !rule["outbound"].is_string())
                        fail(path + ".outbound", "missing");
                    else if (!outboundTags.count(rule["outbound"].get<std::string>()))
                        fail(path + ".outbound", "unknown outbound \"" + rule["outbound"].get<std::string>() + "\"");
                } else if (action != "reject" && action != "sniff" && action != "hijack-dns" && action != "route-options"
                           && action != "resolve") {
                    fail(path + ".action", "unknown route rule action \"" + action + "\"");
                }
            }
        }
        if (r.contains("final") && (!r["final"].is_string() || !outboundTags.count(r["final"].get<std::string>())))
            fail("route.final", "unknown outbound");
    }

    void experimental(const Json &e)
    {
        if (!e.is_object()) {
            fail("experimental", "must be an object");
            return;
        }
        onlyFields(e, "experimental", {"cache_file", "clash_api", "v2ray_api"});
        if (e.contains("clash_api")) {
            const Json &api = e["clash_api"];
            if (!api.is_object()) {
                fail("experimental.clash_api", "must be an object");
            } else {
                // Field names first, then the address; a wrong one does not stop the tests that
                // follow.
                onlyFields(api, "experimental.clash_api", {"external_controller", "external_ui", "external_ui_download_url",
                    "external_ui_download_detour", "secret", "default_mode", "access_control_allow_origin",
                    "access_control_allow_private_network"});
                static const std::regex listen("^127\\.0\\.0\\.1:([0-9]{1,5})$");
                std::smatch m;
                // A missing controller reads as an empty text and fails the pattern, so clash_api
                // cannot be given without one.
                const std::string ctl = textOf(api, "external_controller");
                // The pattern accepts the loopback address alone. Five digits reach 99999, hence
                // the range test: 9090 passes, 0 and 70000 do not. m[1] is read only after a
                // match, and five digits cannot overflow stoi().
                if (!std::regex_match(ctl, m, listen) || std::stoi(m[1]) < 1 || std::stoi(m[1]) > 65535)
                    fail("experimental.clash_api.external_controller", "must be 127.0.0.1:port");
                if (api.contains("secret") && !api["secret"].is_string())
                    fail("experimental.clash_api.secret", "must be a text");
            }
        }
        if (e.contains("cache_file")) {
            const Json &c = e["cache_file"];
            if (!c.is_object())
                fail("experimental.cache_file", "must be an object");
            else {
                onlyFields(c, "experimental.cache_file", {"enabled", "path", "cache_id", "store_fakeip", "store_rdrc", "rdrc_timeout"});
                if (c.contains("enabled") && !c["enabled"].is_boolean())
                    fail("experimental.cache_file.enabled", "must be true or false");
                if (c.contains("store_fakeip") && !c["store_fakeip"].is_boolean())
                    fail("experimental.cache_file.store_fakeip", "must be true or false");
                if (c.contains("path") && !c["path"].is_string())
                    fail("experimental.cache_file.path", "must be a text");
            }
        }
    }
};

} // namespace

// Fixes the order the tag sets depend on: outbounds, then rule sets, then DNS, then route. Moving
// dns() ahead of either of the first two would report correct names as unknown.
std::vector<std::string> check(const Json &config)
{
    Checker c;
    // Tested ahead of the walk, because the loop over keys works on an object only.
    if (!config.is_object()) {
        c.fail("(root)", "must be an object");
        return c.problems;
    }
    // Every field is tested for its type before it is read; should one slip through, the
    // configuration is refused with the reason rather than the check ending the program.
    try {
        static const std::set<std::string> known = {"log", "dns", "ntp", "certificate", "endpoints", "inbounds", "outbounds", "route", "services", "experimental"};
        for (auto it = config.begin(); it != config.end(); ++it)
            if (!known.count(it.key()))
                c.fail(it.key(), "unknown top-level field");
        if (config.contains("log"))
            c.log(config["log"]);
        if (config.contains("inbounds"))
            c.inbounds(config["inbounds"]);
        // Called even when the section is missing: the empty value is not a list, so it is
        // reported. This makes outbounds the one required section; the others are skipped when
        // absent.
        c.outbounds(config.contains("outbounds") ? config["outbounds"] : Json());
        // Rule sets first: DNS rules refer to them too.
        if (config.contains("route") && config["route"].is_object() && config["route"].contains("rule_set"))
            c.ruleSets(config["route"]["rule_set"]);
        if (config.contains("dns"))
            c.dns(config["dns"]);
        if (config.contains("route")) {
            // A copy, because the rule sets have been read above. Left in, they would be read
            // again by route(): a tag "ads" from the first reading would be reported as a
            // duplicate in the second. A route that is not an object is passed on unchanged, and
            // route() reports it.
            Json route = config["route"];
            if (route.is_object())
                route.erase("rule_set");
            c.route(route);
        }
        if (config.contains("experimental"))
            c.experimental(config["experimental"]);
    } catch (const std::exception &e) {
        // Problems found before the exception are kept, and this one is added after them.
        c.fail("(root)", std::string("cannot be read: ") + e.what());
    }
    return c.problems;
}

namespace {

// Keys an object names twice: the format refuses them, where a JSON reader keeps one silently.
struct KeyScan {
    // One set of names for each object now open, the innermost last. {"a": 1, "b": {"a": 2}} has
    // no duplicate, because the inner "a" goes into a set of its own; {"a": 1, "a": 2} has one.
    std::vector<std::set<std::string>> open;
    std::vector<std::string> duplicates;

    // The parser calls these for each value and goes on as long as they return true. Values do not
    // matter here, just the names and the nesting of objects.
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t &) { return true; }
    bool string(Json::string_t &) { return true; }
    bool binary(Json::binary_t &) { return true; }
    bool start_object(std::size_t)
    {
        open.emplace_back();
        return true;
    }
    bool end_object()
    {
        // Drops the names of the object that ends, so the next object beside it may use them
        // again.
        open.pop_back();
        return true;
    }
    // Arrays have no names and open no set; objects inside them open their own.
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool key(Json::string_t &name)
    {
        // The parser reports a key only inside an object, so there is a set on the stack. A name
        // used three times is reported twice.
        if (!open.back().insert(name).second)
            duplicates.push_back("duplicate key \"" + name + "\"");
        return true;
    }
    // Returning false ends the scan. checkText() gets this far only with a text that has already
    // been parsed.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }
};

} // namespace

// Returns the problems and, if config is not null, hands over the parsed value. That happens even
// when problems were found, so the caller must look at the list; config is left untouched when the
// text cannot be parsed.
std::vector<std::string> checkText(const std::string &text, Json *config)
{
    // Read within the bounds the client reads its own files in (no size limit: the core has none),
    // so that no nesting or width can end the check.
    std::string why;
    auto parsed = kestro::parseBoundedJson(text, text.size(), &why);
    // Nothing can be checked without a parsed value, so the parser's reason is the single problem
    // returned.
    if (!parsed)
        return {"(root): " + why};
    std::vector<std::string> problems = check(*parsed);
    KeyScan keys;
    // Works on the text and not on the parsed value, which has already lost the repeated keys.
    Json::sax_parse(text, &keys);
    for (const auto &d : keys.duplicates)
        problems.push_back("(root): " + d);
    // Moved out last, since check() above still reads the value.
    if (config)
        *config = std::move(*parsed);
    return problems;
}

} // namespace kestro::corecheck
