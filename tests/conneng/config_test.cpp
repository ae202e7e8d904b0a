// The run-configuration builder: exact rule texts, the table of every setting combination checked
// as a valid core configuration (and kept under artifacts/run-config), values from outside that try
// to break out of their JSON strings, and the build from the stored template and settings.
#include "config_check.h"
#include "core/engine/clash_link.h"
#include "core/engine/config.h"
#include "core/account/configrev.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/platform/paths.h"
#include "core/ways/ops.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace kestro;
using namespace kestro::test;

namespace {

// ASSERT_TRUE needs a void function, so a failed open is recorded with EXPECT_TRUE and an empty
// string is returned, which then makes the caller's own checks fail.
QString fixtureTemplate()
{
    QFile f(QStringLiteral(KS_SOURCE_DIR "/tests/conneng/fixtures/template.json"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
}

// Starting values that each test changes where it needs to. Mode, way, resolver and the program
// and domain lists keep the defaults of Inputs, so a test that depends on one of them has to set
// it.
TunnelConfig::Inputs baseInputs()
{
    TunnelConfig::Inputs in;
    // The names are not in sorted order, so a builder that sorted the outbounds would fail the
    // checks that expect "p2" before "p1".
    in.outs = {"p2", "p1"};
    in.rulesDir = QStringLiteral("C:\\Program Files\\Kestro\\core\\rules");
    in.apiPort = 41234;
    in.apiSecret = QString(48, QLatin1Char('a'));
    in.mixedPort = 41235;
    in.cachePath = QStringLiteral("C:\\ProgramData\\Kestro\\fakeip-cache.db");
    // The three domains of "stream" cover three outcomes: "video.example" is used as it is,
    // "*.cdn.example" becomes "cdn.example", and "Bad Domain" is dropped for its space. The tag
    // "empty" has no domains at all.
    in.tags = {Tag{QStringLiteral("stream"), QStringLiteral("Streaming"), {"video.example", "*.cdn.example", "Bad Domain"}, {}, {}, {}},
        Tag{QStringLiteral("empty"), QStringLiteral("Empty"), {}, {}, {}, {}}};
    return in;
}

// Dumps the rules without the outer brackets. As the result is compared as text, the order of the
// rules and of the keys inside each rule is checked along with the values.
QString joined(const Json &rules)
{
    QStringList out;
    for (const Json &r : rules)
        out << QString::fromStdString(r.dump());
    return out.join(QLatin1Char(','));
}

// An empty result means the checker found nothing. Comparing with "" instead of testing a flag
// makes a failure print every problem, one to a line.
std::string problems(const QString &text)
{
    std::string all;
    for (const auto &p : corecheck::checkText(text.toStdString()))
        all += p + "\n";
    return all;
}

TEST(TunnelConfigRules, RouteRulesOfSmartModeWithBitTorrentBlocked)
{
    TunnelConfig::Inputs in = baseInputs();
    in.mode = QStringLiteral("smart");
    in.bt = QStringLiteral("block");
    // @CN_ROUTE@ stands directly after the 0 with no comma, because its expansion brings its own
    // leading comma. The other two markers fill an array from its start and bring none.
    const QString text = TunnelConfig::fill(QStringLiteral("{\"r\":[0@CN_ROUTE@],\"o\":[@OUTS@],\"d\":[@CN_DNS@]}"), in);
    // The reject rule for BitTorrent comes before the domestic rule; the text comparison fixes
    // that order.
    EXPECT_TRUE(text.contains(QStringLiteral(
        "[0,{\"protocol\":\"bittorrent\",\"action\":\"reject\"},{\"rule_set\":[\"geosite-cn\",\"geoip-cn\"],\"action\":\"route\",\"outbound\":\"direct\"}]")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"o\":[\"p2\",\"p1\"]")));
    // No match at all: the last remote rules fall back to "remote"; with no remote tags only that.
    EXPECT_TRUE(text.endsWith(QStringLiteral("{\"action\":\"route\",\"server\":\"remote\"}]}"))) << text.toStdString();
}

TEST(TunnelConfigRules, DnsChains)
{
    TunnelConfig::Inputs in = baseInputs();
    // This is a bare fragment and not a whole JSON document, so dnsRules has to find the server
    // tags in the text itself. The space after the second colon checks that both spellings are
    // found.
    const QString remotePair = QStringLiteral("{\"tag\":\"remote\"},{\"tag\": \"remote2\"}");
    // With a second remote server, A queries first try "remote" for up to 3 s. An answer with an
    // address is returned at once, otherwise "remote2" is asked. Other query types match none of
    // these and reach the last rule.
    EXPECT_EQ(joined(TunnelConfig::dnsRules(remotePair, in)),
        QStringLiteral("{\"query_type\":[\"A\"],\"action\":\"evaluate\",\"server\":\"remote\",\"timeout\":\"3s\"},"
                       "{\"match_response\":true,\"ip_accept_any\":true,\"action\":\"respond\"},"
                       "{\"query_type\":[\"A\"],\"action\":\"route\",\"server\":\"remote2\"},"
                       "{\"action\":\"route\",\"server\":\"remote\"}"));

    // Smart mode adds the domestic rules. With "cn" but no "lan" in the template, one plain rule
    // is enough and nothing is evaluated first.
    in.mode = QStringLiteral("smart");
    EXPECT_EQ(joined(TunnelConfig::dnsRules(QStringLiteral("{\"tag\":\"cn\"},{\"tag\":\"remote\"}"), in)),
        QStringLiteral("{\"rule_set\":\"geosite-cn\",\"action\":\"route\",\"server\":\"cn\"},"
                       "{\"action\":\"route\",\"server\":\"remote\"}"));
    // With "lan" present the domestic A queries go through a chain: "lan" and then "cn" get 800 ms
    // each, and "cn2" takes what is left. Domestic queries of other types skip the chain and go to
    // "cn"; everything else goes to "remote".
    const Json chain = TunnelConfig::dnsRules(QStringLiteral("{\"tag\":\"lan\"},{\"tag\":\"cn\"},{\"tag\":\"cn2\"},{\"tag\":\"remote\"}"), in);
    EXPECT_EQ(joined(chain),
        QStringLiteral("{\"rule_set\":\"geosite-cn\",\"query_type\":[\"A\"],\"action\":\"evaluate\",\"server\":\"lan\",\"timeout\":\"800ms\"},"
                       "{\"match_response\":true,\"ip_accept_any\":true,\"action\":\"respond\"},"
                       "{\"rule_set\":\"geosite-cn\",\"query_type\":[\"A\"],\"action\":\"evaluate\",\"server\":\"cn\",\"timeout\":\"800ms\"},"
                       "{\"match_response\":true,\"ip_accept_any\":true,\"action\":\"respond\"},"
                       "{\"rule_set\":\"geosite-cn\",\"query_type\":[\"A\"],\"action\":\"route\",\"server\":\"cn2\"},"
                       "{\"rule_set\":\"geosite-cn\",\"action\":\"route\",\"server\":\"cn\"},"
                       "{\"action\":\"route\",\"server\":\"remote\"}"));

    // Fake addresses: local names to "lan", then A/AAAA to "fake"; the tag's and proxy domains'
    // remote rules are left out.
    in.mode = QStringLiteral("global");
    in.fake = true;
    in.tag = QStringLiteral("stream");
    in.proxy = QStringLiteral("a.example");
    const QString fake = joined(TunnelConfig::dnsRules(QStringLiteral("{\"tag\":\"lan\"},{\"tag\":\"remote\"}"), in));
    EXPECT_EQ(fake, QStringLiteral("{\"domain_regex\":[\"^[^.]+$\"],\"action\":\"route\",\"server\":\"lan\"},"
                                   "{\"domain_suffix\":[\"local\",\"lan\",\"localdomain\",\"home.arpa\",\"internal\"],\"action\":\"route\",\"server\":\"lan\"},"
                                   "{\"query_type\":[\"A\",\"AAAA\"],\"action\":\"route\",\"server\":\"fake\"},"
                                   "{\"action\":\"route\",\"server\":\"remote\"}"));
    // The same tag and proxy domain do produce rules once fake addresses are off, the tag's before
    // the proxy domain's. The invalid tag domain is missing from the list, and the rest of the
    // chain is left unchecked by startsWith.
    in.fake = false;
    const QString plain = joined(TunnelConfig::dnsRules(QStringLiteral("{\"tag\":\"remote\"}"), in));
    EXPECT_TRUE(plain.startsWith(QStringLiteral("{\"domain_suffix\":[\"video.example\",\"cdn.example\"],\"action\":\"route\",\"server\":\"remote\"},"
                                                "{\"domain_suffix\":[\"a.example\"],\"action\":\"route\",\"server\":\"remote\"}")))
        << plain.toStdString();
}

TEST(TunnelConfigRules, ResolverChoice)
{
    const QString pair = QStringLiteral("{\"dns\":{\"servers\":[{\"tag\":\"remote\",\"server\":\"1.1.1.1\"},{\"tag\":\"remote2\",\"server\":\"8.8.8.8\"}]}}");
    // Parses the result again, so the comparison depends on the order and the addresses and not on
    // how the text is laid out. It expects at least two servers.
    auto servers = [](const QString &text) {
        const Json j = Json::parse(text.toStdString());
        return QStringList{QString::fromStdString(j["dns"]["servers"][0]["server"]), QString::fromStdString(j["dns"]["servers"][1]["server"])};
    };
    // Choosing the address of the second server swaps the two, so they never end up with the same
    // address.
    EXPECT_EQ(servers(TunnelConfig::chooseDns(pair, QStringLiteral("8.8.8.8"))), (QStringList{"8.8.8.8", "1.1.1.1"}));
    EXPECT_EQ(servers(TunnelConfig::chooseDns(pair, QStringLiteral("9.9.9.9"))), (QStringList{"9.9.9.9", "1.1.1.1"}));
    EXPECT_EQ(servers(TunnelConfig::chooseDns(pair, QStringLiteral("1.1.1.1"))), (QStringList{"1.1.1.1", "8.8.8.8"}));
    EXPECT_EQ(servers(TunnelConfig::chooseDns(pair, std::nullopt)), (QStringList{"1.1.1.1", "8.8.8.8"}));
    // Only a whole "remote" tag with digits counts: one ending in a line break is another server.
    const QString odd = QStringLiteral("{\"dns\":{\"servers\":[{\"tag\":\"remote\\n\",\"server\":\"1.1.1.1\"},{\"tag\":\"remote2\",\"server\":\"8.8.8.8\"}]}}");
    EXPECT_EQ(servers(TunnelConfig::chooseDns(odd, QStringLiteral("9.9.9.9"))), (QStringList{"1.1.1.1", "8.8.8.8"}));
    // Without "remote2" the text form is edited.
    EXPECT_EQ(TunnelConfig::chooseDns(QStringLiteral("{\"server\":\"1.1.1.1\"}"), QStringLiteral("9.9.9.9")), QStringLiteral("{\"server\":\"9.9.9.9\"}"));
    // "auto" gives no value, which chooseDns takes as leaving the template's servers alone.
    EXPECT_EQ(TunnelConfig::resolverFor(QStringLiteral("auto")), std::nullopt);
    EXPECT_EQ(TunnelConfig::resolverFor(QStringLiteral("google")), QStringLiteral("8.8.8.8"));
    // "remote2" without a server list: a general failure.
    EXPECT_THROW(TunnelConfig::chooseDns(QStringLiteral("{\"x\":\"remote2\"}"), std::nullopt), std::runtime_error);
    // The JSON library's parse error does not derive from std::runtime_error, so this also checks
    // that it is not let through as it is.
    EXPECT_THROW(TunnelConfig::fakeIp(QStringLiteral("not json"), {}), std::runtime_error);
}

// Domestic and fake-address rules of templates without a "lan" server: no chain and no local-name
// rules, whatever other domestic servers there are.
TEST(TunnelConfigRules, TemplatesWithoutLan)
{
    // The servers field is the text handed to dnsRules and rules is the complete expected list. In
    // the first row "cn2" gets no rule, since it is used just as the end of a chain that starts at
    // "lan". The third row checks that "lan1" is not taken for "lan" by a match on the beginning
    // of the name.
    struct Case {
        const char *what;
        const char *mode;
        bool fake;
        const char *servers;
        const char *rules;
    } cases[] = {
        {"smart with two domestic servers", "smart", false, R"({"tag":"cn"},{"tag":"cn2"},{"tag":"remote"})",
         R"({"rule_set":"geosite-cn","action":"route","server":"cn"},{"action":"route","server":"remote"})"},
        {"fake addresses", "global", true, R"({"tag":"cn"},{"tag":"remote"})",
         R"({"query_type":["A","AAAA"],"action":"route","server":"fake"},{"action":"route","server":"remote"})"},
        {"fake addresses, a tag named like lan", "global", true, R"({"tag":"lan1"},{"tag":"remote"})",
         R"({"query_type":["A","AAAA"],"action":"route","server":"fake"},{"action":"route","server":"remote"})"},
    };
    for (const Case &c : cases) {
        TunnelConfig::Inputs in = baseInputs();
        in.mode = QString::fromLatin1(c.mode);
        in.fake = c.fake;
        EXPECT_EQ(joined(TunnelConfig::dnsRules(QString::fromLatin1(c.servers), in)).toStdString(), c.rules) << c.what;
    }
}

// Without a "remote2" server the resolver is put into the text itself: every exact
// "server":"1.1.1.1", nothing else.
TEST(TunnelConfigRules, ResolverSwapInTheTextForm)
{
    struct Case {
        const char *what;
        const char *text;
        std::optional<QString> resolver;
        const char *result;
    } cases[] = {
        {"every occurrence", R"({"a":{"server":"1.1.1.1"},"b":{"server":"1.1.1.1"}})", QStringLiteral("9.9.9.9"),
         R"({"a":{"server":"9.9.9.9"},"b":{"server":"9.9.9.9"}})"},
        {"only the exact text", R"({"a":{"server": "1.1.1.1"},"b":{"server":"1.1.1.10"},"c":{"address":"1.1.1.1"}})",
         QStringLiteral("8.8.8.8"), R"({"a":{"server": "1.1.1.1"},"b":{"server":"1.1.1.10"},"c":{"address":"1.1.1.1"}})"},
        {"no resolver chosen", R"({"server":"1.1.1.1"})", std::nullopt, R"({"server":"1.1.1.1"})"},
        {"text that is not JSON", R"(x "server":"1.1.1.1" y)", QStringLiteral("8.8.8.8"), R"(x "server":"8.8.8.8" y)"},
        {"a resolver that needs escaping stays in its string", R"({"server":"1.1.1.1"})", QStringLiteral("a\"b"),
         R"({"server":"a\"b"})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TunnelConfig::chooseDns(QString::fromUtf8(c.text), c.resolver), QString::fromUtf8(c.result)) << c.what;
}

TEST(TunnelConfigRules, ProgramsAndDomains)
{
    // Semicolon, line break and comma each end an entry. The blank entry between the line break
    // and the comma vanishes, and the name with a quote is dropped. A bare name goes into a
    // process_name rule and an entry with a backslash into a separate process_path rule.
    EXPECT_EQ(TunnelConfig::appRules(TunnelConfig::splitApps(QStringLiteral("chrome.exe;C:\\Tools\\app.exe\n ,bad\"name.exe")), QStringLiteral("direct")),
        (QStringList{QStringLiteral("{\"process_name\":[\"chrome.exe\"],\"action\":\"route\",\"outbound\":\"direct\"}"),
            QStringLiteral("{\"process_path\":[\"C:\\\\Tools\\\\app.exe\"],\"action\":\"route\",\"outbound\":\"direct\"}")}));
    // The 261-character entry is dropped, and so is the one with a tab inside. The tab is no
    // separator here, or "here.exe" would be in the list too.
    EXPECT_EQ(TunnelConfig::splitApps(QString(261, QLatin1Char('a')) + ",ok.exe,tab\there.exe"), QStringList{"ok.exe"});

    // No domain means the entry is refused. The first row loses its scheme, user part, "*."
    // prefix, port, path, query and fragment and is put in lower case, which leaves
    // "mail.example.com". A leading or trailing dot and outer spaces are removed, while a space,
    // quote, non-ASCII letter or hyphen at the edge of a label makes the entry invalid.
    struct Case {
        const char *entry;
        std::optional<QString> domain;
    } cases[] = {
        {"HTTPS://user:pw@*.Mail.Example.COM:8443/path?q=1#f", QStringLiteral("mail.example.com")},
        {"  example.org.  ", QStringLiteral("example.org")},
        {".example.net", QStringLiteral("example.net")},
        {"a b.com", std::nullopt},
        {"-bad.com", std::nullopt},
        {"bad-.com", std::nullopt},
        {"bücher.de", std::nullopt},
        {"", std::nullopt},
        {"evil.com\",\"x", std::nullopt},
        {"under_score.example", QStringLiteral("under_score.example")},
        // A line break inside the entry is no end of it.
        {"a.com\n?x", std::nullopt},
        {"a.com:80\n#x", std::nullopt},
        {"a.com.\n/x", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TunnelConfig::normDomain(QString::fromUtf8(c.entry)), c.domain) << c.entry;
    // The pair holds the refused entries first and the accepted domains second.
    const auto parsed = TunnelConfig::parseDomains(QStringLiteral("a.com, a.com;b.org"));
    EXPECT_TRUE(parsed.first.isEmpty());
    EXPECT_EQ(parsed.second, (QStringList{"a.com", "b.org"}));
    // Spaces, tabs and line breaks separate entries here, so "x y.com" is two domains and not one
    // bad entry. The single label "x" is accepted, and the empty line adds no entry.
    const auto mixed = TunnelConfig::parseDomains(QStringLiteral("x y.com\n\n-bad.com\tok.com"));
    EXPECT_EQ(mixed.first, (QStringList{"-bad.com"}));
    EXPECT_EQ(mixed.second, (QStringList{"x", "y.com", "ok.com"}));
    // Entries that come to the same domain count once, where they first appear.
    const auto repeated = TunnelConfig::parseDomains(
        QStringLiteral("B.org https://a.com/x *.b.org a.com:443 -x- c.net b.org. -x- user@a.com"));
    EXPECT_EQ(repeated.second, (QStringList{"b.org", "a.com", "c.net"}));
    EXPECT_EQ(repeated.first, (QStringList{"-x-", "-x-"})) << "every invalid entry is listed";
    // Ideographic and no-break spaces separate entries like any other white space.
    const auto wide = TunnelConfig::parseDomains(QStringLiteral("a.com\u3000b.org\u00a0c.net \u3000 d.io"));
    EXPECT_TRUE(wide.first.isEmpty()) << wide.first.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(wide.second, (QStringList{"a.com", "b.org", "c.net", "d.io"}));
    // The proxy way rules fake addresses out even with both flags set, and so does an unknown
    // mode. In global mode with tun the first flag decides, whatever the second says; in smart
    // mode the first flag alone is not enough.
    EXPECT_FALSE(TunnelConfig::useFakeIp("global", "proxy", true, true));
    EXPECT_FALSE(TunnelConfig::useFakeIp("global", "tun", false, true));
    EXPECT_TRUE(TunnelConfig::useFakeIp("global", "tun", true, false));
    EXPECT_FALSE(TunnelConfig::useFakeIp("smart", "tun", true, false));
    EXPECT_FALSE(TunnelConfig::useFakeIp("other", "tun", true, true));
}

// No tag chosen: no tag's domains, also when the catalogue holds a tag without an id.
TEST(TunnelConfigRules, NoTagChosenSendsNoTagDomains)
{
    TunnelConfig::Inputs in = baseInputs();
    // An unset choice is an empty string and so equals this tag's empty id. A plain lookup by id
    // would find the tag and send its domain; the first row below catches that.
    in.tags.prepend(Tag{QString(), QStringLiteral("Nameless"), {"nameless.example"}, {}, {}, {}});
    const QString tpl = QStringLiteral("{\"tag\":\"remote\"}");
    // The last row names a tag that the catalogue does not hold; it has to act like no choice and
    // not fail.
    struct Case {
        const char *tag;
        const char *domain; // the domain expected in the rules, or none
    } cases[] = {
        {"", nullptr},
        {"stream", "video.example"},
        {"nosuchtag", nullptr},
    };
    for (const auto &c : cases) {
        in.tag = QString::fromLatin1(c.tag);
        const std::string route = TunnelConfig::routeRules(in).dump();
        const std::string dns = TunnelConfig::dnsRules(tpl, in).dump();
        EXPECT_EQ(route.find("nameless.example"), std::string::npos) << c.tag;
        EXPECT_EQ(dns.find("nameless.example"), std::string::npos) << c.tag;
        // No direct or proxy domains are set in these inputs, so a domain_suffix in the route
        // rules can come from nothing but the tag.
        EXPECT_EQ(route.find("domain_suffix") != std::string::npos, c.domain != nullptr) << c.tag << route;
        if (c.domain) {
            EXPECT_NE(route.find(c.domain), std::string::npos) << c.tag;
            EXPECT_NE(dns.find(c.domain), std::string::npos) << c.tag;
        }
    }
}

// Values from outside that try to leave their JSON strings stay inside them.
TEST(TunnelConfigRules, OutsideValuesCannotBreakTheConfiguration)
{
    TunnelConfig::Inputs in = baseInputs();
    // Pasted in without escaping, the second domain would close its array and its rule and open a
    // new rule that sends traffic to "direct".
    in.tags = {Tag{QStringLiteral("t"), QStringLiteral("T"), {"ok.example", "x.com\"],\"outbound\":\"direct\"},{\"domain\":[\"y"}, {}, {}, {}}};
    in.tag = QStringLiteral("t");
    // The comma and the semicolon split this into three entries. The first two contain a quote and
    // are dropped, which leaves name\with\backslash.exe.
    in.appsDirect = QStringLiteral("C:\\evil\\\\\"],\"x\":[\"a.exe;name\\with\\backslash.exe");
    // The folder contains the template's own markers. Were a filled-in value searched for markers
    // again, @OUTS@ would turn into the outbound list and @API_SECRET@ would copy the secret into
    // a path.
    in.rulesDir = QStringLiteral("C:\\Data\"x\\@OUTS@\\@API_SECRET@");
    in.apiSecret = QStringLiteral("s\"ec\\ret");
    const QString text = TunnelConfig::render(fixtureTemplate(), in);
    EXPECT_EQ(problems(text), "");
    const Json j = Json::parse(text.toStdString());
    // Backslashes of the rules folder become forward slashes, while the quote and the marker texts
    // come back unchanged after parsing.
    EXPECT_EQ(j["route"]["rule_set"][0]["path"], "C:/Data\"x/@OUTS@/@API_SECRET@/geosite-cn.srs");
    EXPECT_EQ(j["experimental"]["clash_api"]["secret"], "s\"ec\\ret");
    // The tag's bad domain is dropped; the good one routes through the tunnel.
    const Json &rules = j["route"]["rules"];
    bool tagRule = false;
    // The contains() test has to come first, because operator[] on a const object requires the key
    // to exist. The whole array is compared, so a rule that also held the bad domain would not
    // count.
    for (const Json &r : rules)
        if (r.contains("domain_suffix") && r["domain_suffix"] == Json::array({"ok.example"}) && r["outbound"] == "proxy")
            tagRule = true;
    EXPECT_TRUE(tagRule) << text.toStdString();
    // Program entries with a quote are dropped; backslashes arrive intact as a path.
    EXPECT_EQ(rules[2], (Json{{"process_path", {"name\\with\\backslash.exe"}}, {"action", "route"}, {"outbound", "direct"}})) << rules.dump();
    // The exact count shows that no dropped program or domain left a rule of its own behind.
    EXPECT_EQ(rules.size(), 2u + 1u + 1u + 0u) << rules.dump(); // sniff, hijack, the program, the tag
}

// Every combination of the settings gives a configuration the core accepts.
TEST(TunnelConfigTable, EveryCombinationIsAValidCoreConfiguration)
{
    const QString tpl = fixtureTemplate();
    // The files stay here after the run, so a configuration can be opened or given to a real core
    // by hand.
    const QString dir = QStringLiteral(KS_ARTIFACTS "/run-config");
    QDir().mkpath(dir);
    int count = 0;
    for (const char *mode : {"global", "smart"})
        for (const char *way : {"tun", "proxy"})
            for (const char *dns : {"auto", "cloudflare", "google", "quad9"})
                for (const char *bt : {"proxy", "direct", "block"})
                    for (const bool tag : {false, true})
                        for (const bool domains : {false, true})
                            for (const bool programs : {false, true}) {
                                // Each pass starts from fresh inputs, so no setting of the
                                // combination before can carry over.
                                TunnelConfig::Inputs in = baseInputs();
                                in.mode = mode;
                                in.way = way;
                                in.dns = dns;
                                in.bt = bt;
                                in.tag = tag ? QStringLiteral("stream") : QString();
                                // Each list mixes separators and forms: "-bad.com" has to
                                // disappear, and the web address has to come down to its host
                                // name.
                                if (domains) {
                                    in.direct = QStringLiteral("baidu.com\nqq.com, -bad.com");
                                    in.proxy = QStringLiteral("https://www.google.com/x;github.com");
                                }
                                // One program is given by full path and two by bare name, so both
                                // kinds of program rule occur in the table.
                                if (programs) {
                                    in.appsDirect = QStringLiteral("wechat.exe\nC:\\Program Files\\QQ\\qq.exe");
                                    in.appsProxy = QStringLiteral("steam.exe");
                                }
                                // Both flags are on, which leaves mode and way as the two settings
                                // that decide about fake addresses.
                                in.fake = TunnelConfig::useFakeIp(in.mode, in.way, true, true);
                                // The name includes every setting that varies, for example
                                // "smart-tun-google-btblock-tag-apps", so no combination
                                // overwrites another's file and a failure says which one it was.
                                const std::string name = std::string(mode) + "-" + way + "-" + dns + "-bt" + bt + (tag ? "-tag" : "")
                                    + (domains ? "-domains" : "") + (programs ? "-apps" : "");
                                const QString text = TunnelConfig::render(tpl, in);
                                // The text is written before it is checked, so a configuration
                                // that fails can still be looked at.
                                QFile out(dir + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".json"));
                                ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
                                out.write(text.toUtf8());
                                out.close();
                                ++count;

                                EXPECT_EQ(problems(text), "") << name;
                                // With exceptions switched off, bad text gives a discarded value.
                                // The ASSERT below then stops with the name of the combination,
                                // where an exception would end the test without it.
                                const Json j = Json::parse(text.toStdString(), nullptr, false);
                                ASSERT_TRUE(j.is_object()) << name;
                                // The way of working decides the inbound.
                                if (std::string(way) == "proxy")
                                    EXPECT_EQ(j["inbounds"], Json::parse(R"([{"type":"mixed","tag":"in","listen":"127.0.0.1","listen_port":41235}])")) << name;
                                else
                                    EXPECT_EQ(j["inbounds"][0]["interface_name"], "Kestro") << name;
                                // Fake addresses exactly when allowed, never in proxy mode.
                                bool fakeServer = false;
                                for (const Json &s : j["dns"]["servers"])
                                    fakeServer = fakeServer || s["tag"] == "fake";
                                EXPECT_EQ(fakeServer, in.fake) << name;
                                EXPECT_EQ(j["experimental"].contains("cache_file"), in.fake) << name;
                                // The resolver choice.
                                const auto resolver = TunnelConfig::resolverFor(in.dns);
                                EXPECT_EQ(j["dns"]["servers"][0]["server"], resolver ? resolver->toStdString() : "1.1.1.1") << name;
                                // The control interface and the outbounds.
                                EXPECT_EQ(j["experimental"]["clash_api"]["external_controller"], "127.0.0.1:41234");
                                // "auto" comes from the template and the line names are added
                                // behind it in the order they were given.
                                EXPECT_EQ(j["outbounds"][0]["outbounds"], Json::parse(R"(["auto","p2","p1"])"));
                                const std::string rules = j["route"]["rules"].dump();
                                // The setting "proxy" needs no rule of its own, so the protocol is
                                // named just for "direct" and "block".
                                EXPECT_EQ(rules.find("bittorrent") != std::string::npos, std::string(bt) != "proxy") << name;
                                EXPECT_EQ(rules.find("video.example") != std::string::npos, tag) << name;
                                EXPECT_EQ(rules.find("qq.exe") != std::string::npos, programs) << name;
                                EXPECT_EQ(rules.find("qq.com") != std::string::npos, domains) << name;
                                // This searches the whole text, so an invalid entry is noticed in
                                // the DNS part as well as in the route rules.
                                EXPECT_EQ(text.indexOf(QStringLiteral("bad.com")), -1) << name << ": an invalid entry is dropped";
                                EXPECT_EQ(rules.find("geoip-cn") != std::string::npos, std::string(mode) == "smart") << name;
                            }
    // That is 384 combinations. A failed ASSERT in the loops returns from the test, so this line
    // is reached after every file has been written.
    EXPECT_EQ(count, 2 * 2 * 4 * 3 * 2 * 2 * 2);
}

// Golden texts of a few cases; KS_UPDATE_GOLDEN=1 rewrites them after a reviewed change.
TEST(TunnelConfigTable, GoldenTexts)
{
    // The name is also the golden file's name, so renaming a row needs its file renamed or written
    // again. The extras flag adds a tag, a domain for each direction and a program.
    struct Case {
        const char *name;
        const char *mode;
        const char *way;
        const char *dns;
        const char *bt;
        bool extras;
    } cases[] = {
        {"global-tun-auto", "global", "tun", "auto", "proxy", false},
        {"smart-tun-google-block-extras", "smart", "tun", "google", "block", true},
        {"smart-proxy-quad9-direct-extras", "smart", "proxy", "quad9", "direct", true},
    };
    const bool update = qEnvironmentVariableIntValue("KS_UPDATE_GOLDEN") == 1;
    for (const auto &c : cases) {
        TunnelConfig::Inputs in = baseInputs();
        in.mode = c.mode;
        in.way = c.way;
        in.dns = c.dns;
        in.bt = c.bt;
        if (c.extras) {
            in.tag = QStringLiteral("stream");
            in.direct = QStringLiteral("baidu.com");
            in.proxy = QStringLiteral("github.com");
            in.appsDirect = QStringLiteral("wechat.exe");
        }
        in.fake = TunnelConfig::useFakeIp(in.mode, in.way, true, true);
        const QString text = TunnelConfig::render(fixtureTemplate(), in);
        QFile golden(QStringLiteral(KS_SOURCE_DIR "/tests/conneng/golden/") + QString::fromLatin1(c.name) + QStringLiteral(".json"));
        // An update run writes the files and skips the comparison, so it passes whatever the texts
        // are; a second run without the variable does the checking.
        if (update) {
            QDir().mkpath(QStringLiteral(KS_SOURCE_DIR "/tests/conneng/golden"));
            ASSERT_TRUE(golden.open(QIODevice::WriteOnly | QIODevice::Truncate));
            golden.write(text.toUtf8() + "\n");
            continue;
        }
        // A missing golden file ends the test here, so a new row needs an update run first.
        ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << c.name;
        // The stored file ends with a line break that the rendered text lacks, hence the trimming.
        // The rendered text must not begin or end with white space itself.
        EXPECT_EQ(text, QString::fromUtf8(golden.readAll()).trimmed()) << c.name;
    }
}

// Tests of build(), which reads the template and the settings from the data folder and writes the
// run file there.
class TunnelConfigBuild : public DataDirTest {};

TEST_F(TunnelConfigBuild, FromStoredTemplateAndSettings)
{
    EXPECT_FALSE(TunnelConfig::hasTemplate());
    // A try block is used instead of EXPECT_THROW because the message is checked too. ADD_FAILURE
    // covers the case that nothing is thrown.
    try {
        TunnelConfig::build();
        ADD_FAILURE() << "built without a template";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("找不到配置，请重新登录。"));
    }
    // This template exists but has no control interface section, so hasTemplate() is true and
    // hasApi() false. build() then has to ask for a new login with a different message from the
    // one for a missing template.
    writeData(QString::fromLatin1(kTemplateFile), QStringLiteral("{\"outbounds\":[]}"));
    EXPECT_TRUE(TunnelConfig::hasTemplate());
    EXPECT_FALSE(TunnelConfig::hasApi());
    try {
        TunnelConfig::build();
        ADD_FAILURE() << "built from an outdated template";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("配置已过期，请重新登录一次。"));
    }
    // Neither refused build may leave a run file behind.
    EXPECT_FALSE(exists(QString::fromLatin1(kRunFile)));

    writeData(QString::fromLatin1(kTemplateFile), fixtureTemplate());
    EXPECT_TRUE(TunnelConfig::hasApi());
    // The ports and the secret in the run file are compared with those of ClashLink further down,
    // so they are prepared before the build.
    run(ClashLink::prepare());
    saveSetting(QStringLiteral("netmode"), "proxy");
    saveSetting(QStringLiteral("mode"), "smart");
    saveSetting(QStringLiteral("direct"), "baidu.com");
    const QString path = TunnelConfig::build();
    EXPECT_EQ(path, dataPath(QString::fromLatin1(kRunFile)));
    const QString text = QString::fromUtf8(get(QString::fromLatin1(kRunFile)));
    EXPECT_EQ(problems(text), "");
    const Json j = Json::parse(text.toStdString());
    EXPECT_EQ(j["inbounds"][0]["listen_port"], ClashLink::mixedPort());
    EXPECT_EQ(j["experimental"]["clash_api"]["external_controller"], "127.0.0.1:" + std::to_string(ClashLink::apiPort()));
    EXPECT_EQ(j["experimental"]["clash_api"]["secret"], ClashLink::apiSecret().toStdString());
    // Without the two rule sets in the data folder, the shipped ones beside the program are used.
    EXPECT_TRUE(QString::fromStdString(j["route"]["rule_set"][0]["path"]).endsWith(QStringLiteral("/core/rules/geosite-cn.srs")));
    // Moving the program folder shows that the path is worked out at each call and not remembered
    // from the build above.
    setExeDirOverride(root() + QStringLiteral("/App"));
    EXPECT_EQ(TunnelConfig::rulesDir(), root() + QStringLiteral("/App/core/rules")) << "beside the program, wherever it runs from";
    // The override is cleared so that the next checks do not run with the made-up folder.
    setExeDirOverride({});
    // One byte is enough, as rulesDir() does not look at the content. With both files in place the
    // data folder comes before the shipped rules.
    put(QStringLiteral("rules/geosite-cn.srs"), "x");
    put(QStringLiteral("rules/geoip-cn.srs"), "x");
    EXPECT_EQ(TunnelConfig::rulesDir(), dataPath(QStringLiteral("rules")));
}

// A template without a DNS server list cannot take fake addresses or the resolver choice: the build
// fails and the run file of the last build stays as it was.
TEST_F(TunnelConfigBuild, WithoutDnsServersNoRunFileIsWritten)
{
    QString noServers = fixtureTemplate();
    // The match ends at the first closing bracket and expects one space after the colon, so it
    // depends on the fixture's layout and on a server list without nested arrays.
    static const QRegularExpression servers(QStringLiteral("\"servers\": \\[[^\\]]*\\],"));
    noServers.remove(servers);
    // If the fixture's layout changes and the pattern no longer matches, the test stops here
    // instead of running the cases on a template that still has its servers.
    ASSERT_FALSE(noServers.contains(QStringLiteral("\"servers\"")));
    // The rows differ in whether a step needs the server list. Fake addresses have to be added to
    // it, and the resolver choice needs it once "remote2" occurs in the text. In the last row
    // neither applies: the resolver is swapped in the text form, which finds nothing to replace
    // and is content with that.
    struct Case {
        const char *what;
        const char *netmode;
        const char *dns;
        bool remote2; // the template names "remote2" elsewhere
        bool builds;
    } cases[] = {
        {"fake addresses", "tun", "auto", false, false},
        {"the resolver choice with remote2", "proxy", "google", true, false},
        {"neither", "proxy", "google", false, true},
    };
    run(ClashLink::prepare());
    // Fake addresses are possible in global mode with tun, which the first row relies on; the
    // other two rows avoid them through the proxy way.
    saveSetting(QStringLiteral("mode"), "global");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString tpl = noServers;
        // Naming "remote2" as the final server is enough to make chooseDns use the form that edits
        // the server list, since it goes by the name occurring in the text.
        if (c.remote2)
            tpl.replace(QStringLiteral("\"final\": \"remote\""), QStringLiteral("\"final\": \"remote2\""));
        writeData(QString::fromLatin1(kTemplateFile), tpl);
        saveSetting(QStringLiteral("netmode"), c.netmode);
        saveSetting(QStringLiteral("dns"), c.dns);
        // A known text is put back before each case, so a failed build that had emptied or partly
        // written the file would show.
        put(QString::fromLatin1(kRunFile), "the last build");
        if (c.builds) {
            EXPECT_NO_THROW(TunnelConfig::build());
            EXPECT_TRUE(get(QString::fromLatin1(kRunFile)).contains("\"outbounds\""));
        } else {
            EXPECT_THROW(TunnelConfig::build(), std::runtime_error);
            EXPECT_EQ(get(QString::fromLatin1(kRunFile)), "the last build");
        }
    }
}

} // namespace
