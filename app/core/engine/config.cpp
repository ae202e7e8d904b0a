/*
 * Turns the stored connection template and the user's settings into the configuration file of the
 * tunnel core. build() gathers the settings into Inputs and passes them to render(), where fill()
 * makes the routing and DNS rules, puts them into the placeholders as text, and then has the DNS
 * servers adjusted on the result. Steps that parse JSON come after the placeholders are filled.
 * ClashLink::prepare() has to run before build(), since the ports and the secret are read from
 * there.
 */
#include "core/engine/config.h"

#include "core/engine/clash_link.h"
#include "core/account/configrev.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/engine/lines.h"
#include "core/platform/paths.h"
#include "core/service/remote.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <stdexcept>

namespace kestro {

namespace {

// A text as the inside of a JSON string (the JSON writer's escaping without the quotes).
QString jsonInner(const QString &value)
{
    const std::string quoted = Json(value.toStdString()).dump();
    return QString::fromStdString(quoted.substr(1, quoted.size() - 2));
}

QString compact(const Json &j)
{
    return QString::fromStdString(j.dump());
}

// An empty list gives an empty array, not null.
Json jsonList(const QStringList &items)
{
    Json list = Json::array();
    for (const QString &i : items)
        list.push_back(i.toStdString());
    return list;
}

// Expects a text whose placeholders are already filled. A syntax error and a value other than an
// object are reported alike.
Json decode(const QString &text)
{
    Json j = parseLocalJson(text);
    if (j.is_discarded() || !j.is_object())
        throw std::runtime_error("the connection template is not a JSON object");
    return j;
}

// Checks each level first, because indexing a missing key would create it. The reference leads
// into config, so it must not outlive it.
Json &dnsServers(Json &config)
{
    if (!config.contains("dns") || !config["dns"].is_object() || !config["dns"].contains("servers")
        || !config["dns"]["servers"].is_array())
        throw std::runtime_error("the connection template has no DNS server list");
    return config["dns"]["servers"];
}

// match + action keys, in that order.
Json rule(const Json &match, std::initializer_list<std::pair<const char *, Json>> keys)
{
    // An empty object as match yields a rule without conditions, which takes every query. A key
    // listed in keys overwrites the same key of the match.
    Json r = match.is_object() ? match : Json::object();
    for (const auto &[k, v] : keys)
        r[k] = v;
    return r;
}

// Builds rules that try the servers one after another. With remote, remote2 and remote3 there are
// six: evaluate remote, respond, evaluate remote2, respond, route A to remote3, and route the rest
// to the fallback. With one server or none a single route rule is enough.
void dnsChain(Json &out, const Json &match, const QStringList &servers, const char *timeout, const QString &fallback)
{
    if (servers.size() >= 2) {
        for (int i = 0; i + 1 < servers.size(); ++i) {
            out.push_back(rule(match, {{"query_type", Json::array({"A"})}, {"action", "evaluate"},
                {"server", servers[i].toStdString()}, {"timeout", timeout}}));
            // Tests the response fetched by the evaluate rule just before it, so the two must stay
            // together and in this order. Without an address in the response the next server gets
            // its turn.
            out.push_back(Json{{"match_response", true}, {"ip_accept_any", true}, {"action", "respond"}});
        }
        // The last server needs no test, as nobody is left to ask after it.
        out.push_back(rule(match, {{"query_type", Json::array({"A"})}, {"action", "route"}, {"server", servers.last().toStdString()}}));
        // Only A queries go through the chain; all other types under the same match end here.
        out.push_back(rule(match, {{"action", "route"}, {"server", fallback.toStdString()}}));
    } else if (servers.size() == 1) {
        out.push_back(rule(match, {{"action", "route"}, {"server", servers.first().toStdString()}}));
    } else {
        out.push_back(rule(match, {{"action", "route"}, {"server", fallback.toStdString()}}));
    }
}

void remoteRules(Json &out, const Json &match, const QStringList &remote)
{
    dnsChain(out, match, remote, "3s", QStringLiteral("remote"));
}

// Puts "lan" first, with a short limit, and the other servers behind it. The tags cn, lan, cn2
// give the chain lan, cn, cn2 with cn as fallback. Without "lan", or with "lan" alone, one rule to
// "cn" is made, even if there is a cn2.
void cnRules(Json &out, const Json &match, const QStringList &cn)
{
    QStringList others;
    for (const QString &t : cn)
        if (t != QLatin1String("lan"))
            others << t;
    if (cn.contains(QStringLiteral("lan")) && !others.isEmpty()) {
        dnsChain(out, match, QStringList{QStringLiteral("lan")} + others, "800ms", others.first());
        return;
    }
    out.push_back(rule(match, {{"action", "route"}, {"server", "cn"}}));
}

// The catalogue tag of the setting, with its domains checked like the user's; none when it has none.
// An empty setting means no tag, also when the catalogue holds an entry without an id.
std::optional<QStringList> tagDomains(const TunnelConfig::Inputs &in)
{
    if (in.tag.isEmpty())
        return std::nullopt;
    for (const Tag &t : in.tags) {
        // An entry without domains is passed over, so a later one with the same id can still be
        // used. The first one with domains decides, even if none of them is valid.
        if (t.id != in.tag || t.domains.isEmpty())
            continue;
        QStringList domains;
        // Duplicates are looked for after normalising, so two spellings of one domain count once.
        for (const QString &d : t.domains)
            if (auto n = TunnelConfig::normDomain(d); n && !domains.contains(*n))
                domains << *n;
        if (domains.isEmpty())
            return std::nullopt;
        return domains;
    }
    return std::nullopt;
}

// Collects the first capture group of each match in text order, so the pattern must have one.
// Repeated tags are kept.
QStringList tagsMatching(const QString &text, const QRegularExpression &re)
{
    QStringList out;
    auto it = re.globalMatch(text);
    while (it.hasNext())
        out << it.next().captured(1);
    return out;
}

// Replaces the six placeholders in one pass: a value put in is never searched again.
QString replacePlaceholders(const QString &tpl, const QList<QPair<QString, QString>> &values)
{
    QString out;
    out.reserve(tpl.size());
    qsizetype i = 0;
    while (i < tpl.size()) {
        const qsizetype at = tpl.indexOf(QLatin1Char('@'), i);
        if (at < 0) {
            out += QStringView(tpl).mid(i);
            break;
        }
        out += QStringView(tpl).mid(i, at - i);
        bool replaced = false;
        for (const auto &[key, value] : values)
            if (QStringView(tpl).mid(at).startsWith(key)) {
                out += value;
                i = at + key.size();
                replaced = true;
                break;
            }
        // An "@" that starts no placeholder is copied as it is and the search goes on right behind
        // it. In "a@b@OUTS@" the first "@" stays and the placeholder after "b" is still found.
        if (!replaced) {
            out += QLatin1Char('@');
            i = at + 1;
        }
    }
    return out;
}

} // namespace

bool TunnelConfig::hasTemplate()
{
    return dataExists(QString::fromLatin1(kTemplateFile));
}

bool TunnelConfig::hasApi()
{
    // Looks for the same placeholder that fill() replaces with the control port.
    return storedTemplate().contains(QStringLiteral("@API_PORT@"));
}

// The proxy way and a cleared fakeFlag rule it out for all modes. Otherwise "global" uses it,
// "smart" needs the second flag as well, and any other mode goes without.
bool TunnelConfig::useFakeIp(const QString &mode, const QString &way, bool fakeFlag, bool fakeSmartFlag)
{
    if (way == QLatin1String("proxy") || !fakeFlag)
        return false;
    if (mode == QLatin1String("global"))
        return true;
    if (mode == QLatin1String("smart"))
        return fakeSmartFlag;
    return false;
}

std::optional<QString> TunnelConfig::normDomain(const QString &entry)
{
    static const QRegularExpression scheme(QStringLiteral("^[a-z][a-z0-9+.\\-]*://"));
    static const QRegularExpression cut(QStringLiteral("[/?#]"));
    // End anchors are "\z" and whole matches: "$" would also match before a final line break.
    static const QRegularExpression port(QStringLiteral(":\\d+\\z"));
    static const QRegularExpression wildcard(QStringLiteral("^(\\*?\\.)+"));
    static const QRegularExpression dots(QStringLiteral("\\.+\\z"));
    // Labels start and end with a letter, digit or underscore and have hyphens only inside. A
    // single label such as "localhost" and a dotted IPv4 address pass; names with letters outside
    // ASCII do not.
    static const QRegularExpression domain(QRegularExpression::anchoredPattern(QStringLiteral(
        "[a-z0-9_]([a-z0-9_\\-]*[a-z0-9_])?(\\.[a-z0-9_]([a-z0-9_\\-]*[a-z0-9_])?)*")));
    QString d = entry.trimmed().toLower();
    if (d.isEmpty())
        return std::nullopt;
    d.remove(scheme);
    // The path is cut before the "@" is searched, so that an "@" inside a path is not taken for
    // the end of user information.
    const qsizetype end = d.indexOf(cut);
    if (end >= 0)
        d.truncate(end);
    // User information up to the last "@".
    const qsizetype at = d.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        d = d.mid(at + 1);
    // The port goes before the trailing dots: in "example.com.:443" the dot is at the end only
    // once the port is gone.
    d.remove(port);
    d.remove(wildcard);
    d.remove(dots);
    // Also catches an entry of which nothing is left, such as "*.".
    if (!domain.match(d).hasMatch())
        return std::nullopt;
    return d;
}

// Mind the order of the pair: the invalid entries come first, the valid domains second.
QPair<QStringList, QStringList> TunnelConfig::parseDomains(const QString &text)
{
    // Any Unicode white space separates entries, the ideographic space of a Chinese input method too.
    static const QRegularExpression split(QStringLiteral("[\\r\\n,;\\s]+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList invalid, valid;
    QSet<QString> seen; // first occurrence wins, found in constant time
    for (const QString &piece : text.split(split, Qt::SkipEmptyParts)) {
        if (auto d = normDomain(piece)) {
            // A repeated valid domain is dropped quietly and is not counted as invalid. "A.com,
            // a.com" gives one entry.
            if (!seen.contains(*d)) {
                seen.insert(*d);
                valid << *d;
            }
        } else {
            invalid << piece.trimmed();
        }
    }
    return {invalid, valid};
}

QStringList TunnelConfig::validDomains(const QString &text)
{
    return parseDomains(text).second;
}

// Blanks do not separate entries here, since program names and paths may contain them. Entries
// that are empty, longer than 260 characters, or contain a quote or control character are left out
// without notice.
QStringList TunnelConfig::splitApps(const QString &text)
{
    static const QRegularExpression split(QStringLiteral("[\\r\\n,;]"));
    QStringList out;
    for (const QString &raw : text.split(split)) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty() || piece.size() > 260 || piece.contains(QLatin1Char('"')))
            continue;
        if (std::any_of(piece.begin(), piece.end(), [](QChar c) { return c.unicode() < 32; }))
            continue;
        out << piece;
    }
    return out;
}

// An entry with a slash or backslash is matched as a full path, any other as a process name. Each
// kind gets its own rule, and a kind without entries gets none, so empty text gives an empty list.
QStringList TunnelConfig::appRules(const QStringList &entries, const QString &outbound)
{
    QStringList names, paths;
    for (const QString &e : entries)
        (e.contains(QLatin1Char('/')) || e.contains(QLatin1Char('\\')) ? paths : names) << e;
    QStringList out;
    if (!names.isEmpty())
        out << compact(Json{{"process_name", jsonList(names)}, {"action", "route"}, {"outbound", outbound.toStdString()}});
    if (!paths.isEmpty())
        out << compact(Json{{"process_path", jsonList(paths)}, {"action", "route"}, {"outbound", outbound.toStdString()}});
    return out;
}

// Works on the raw text, because a template with open placeholders need not be valid JSON. Matches
// lan, cn and numbered ones such as cn2, wherever in the text the tag stands; the closing quote
// keeps out longer names like "cn-x".
QStringList TunnelConfig::cnTags(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("\"tag\"\\s*:\\s*\"((?:lan|cn)\\d*)\""));
    return tagsMatching(text, re);
}

QStringList TunnelConfig::remoteTags(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("\"tag\"\\s*:\\s*\"(remote\\d*)\""));
    return tagsMatching(text, re);
}

// The data folder is used only when both rule files are there; with just one of them the folder
// beside the program is taken, so the two sets are never mixed.
QString TunnelConfig::rulesDir()
{
    const QString data = dataPath(QStringLiteral("rules"));
    if (QFile::exists(joinPath(data, QStringLiteral("geosite-cn.srs"))) && QFile::exists(joinPath(data, QStringLiteral("geoip-cn.srs"))))
        return data;
    return joinPath(joinPath(QCoreApplication::applicationDirPath(), QStringLiteral("core")), QStringLiteral("rules"));
}

// Any other value, "auto" included, gives none and leaves the template's servers as they are.
std::optional<QString> TunnelConfig::resolverFor(const QString &dns)
{
    if (dns == QLatin1String("cloudflare"))
        return QStringLiteral("1.1.1.1");
    if (dns == QLatin1String("google"))
        return QStringLiteral("8.8.8.8");
    if (dns == QLatin1String("quad9"))
        return QStringLiteral("9.9.9.9");
    return std::nullopt;
}

// The first matching rule wins, so the order is the precedence: programs, BitTorrent, the tag, the
// user's domains, then the rule sets of smart mode. A program in both lists goes direct, while a
// domain in both lists goes through the proxy.
Json TunnelConfig::routeRules(const Inputs &in)
{
    Json out = Json::array();
    auto addTexts = [&](const QStringList &texts) {
        for (const QString &t : texts)
            out.push_back(Json::parse(t.toStdString()));
    };
    addTexts(appRules(splitApps(in.appsDirect), QStringLiteral("direct")));
    addTexts(appRules(splitApps(in.appsProxy), QStringLiteral("proxy")));
    // Any value besides "direct" and "block" adds no rule, and the traffic is left to the rules
    // that follow.
    if (in.bt == QLatin1String("direct"))
        out.push_back(Json{{"protocol", "bittorrent"}, {"action", "route"}, {"outbound", "direct"}});
    else if (in.bt == QLatin1String("block"))
        out.push_back(Json{{"protocol", "bittorrent"}, {"action", "reject"}});
    if (const auto domains = tagDomains(in))
        out.push_back(Json{{"domain_suffix", jsonList(*domains)}, {"action", "route"}, {"outbound", "proxy"}});
    const QStringList proxyDomains = validDomains(in.proxy);
    const QStringList directDomains = validDomains(in.direct);
    if (!proxyDomains.isEmpty())
        out.push_back(Json{{"domain_suffix", jsonList(proxyDomains)}, {"action", "route"}, {"outbound", "proxy"}});
    if (!directDomains.isEmpty())
        out.push_back(Json{{"domain_suffix", jsonList(directDomains)}, {"action", "route"}, {"outbound", "direct"}});
    // Kept last so that the user's own choices override the rule sets.
    if (in.mode == QLatin1String("smart"))
        out.push_back(Json{{"rule_set", Json::array({"geosite-cn", "geoip-cn"})}, {"action", "route"}, {"outbound", "direct"}});
    return out;
}

// Follows the precedence of routeRules() for domains, so that a name is resolved on the side its
// traffic takes. The server names come from the tags found in the template.
Json TunnelConfig::dnsRules(const QString &tpl, const Inputs &in)
{
    const QStringList cn = cnTags(tpl);
    const QStringList remote = remoteTags(tpl);
    Json out = Json::array();
    // With fake addresses on, the tag and the proxy domains get no resolver rule of their own.
    if (!in.fake)
        if (const auto domains = tagDomains(in))
            remoteRules(out, Json{{"domain_suffix", jsonList(*domains)}}, remote);
    const QStringList proxyDomains = validDomains(in.proxy);
    const QStringList directDomains = validDomains(in.direct);
    if (!proxyDomains.isEmpty() && !in.fake)
        remoteRules(out, Json{{"domain_suffix", jsonList(proxyDomains)}}, remote);
    if (!directDomains.isEmpty())
        cnRules(out, Json{{"domain_suffix", jsonList(directDomains)}}, cn);
    if (in.mode == QLatin1String("smart"))
        cnRules(out, Json{{"rule_set", "geosite-cn"}}, cn);
    if (in.fake) {
        // Local names must be caught before the fake rule, or they would get a fake address. The
        // pattern takes names without a dot, such as "printer"; the suffix list takes those like
        // "printer.local".
        if (cn.contains(QStringLiteral("lan"))) {
            out.push_back(Json{{"domain_regex", Json::array({"^[^.]+$"})}, {"action", "route"}, {"server", "lan"}});
            out.push_back(Json{{"domain_suffix", Json::array({"local", "lan", "localdomain", "home.arpa", "internal"})},
                {"action", "route"}, {"server", "lan"}});
        }
        // Only address queries get fake answers; other types go on to the rules below.
        out.push_back(Json{{"query_type", Json::array({"A", "AAAA"})}, {"action", "route"}, {"server", "fake"}});
    }
    // Has no condition and so takes whatever is left, which is why it must be last. It also means
    // that the list is never empty.
    remoteRules(out, Json::object(), remote);
    return out;
}

// A template without the outbound placeholder is reported as outdated before any work is done.
QString TunnelConfig::fill(const QString &tpl, const Inputs &in)
{
    if (!tpl.contains(QStringLiteral("@OUTS@")))
        throw StateError(QString::fromUtf8(kTemplateOutdated));
    QStringList outs;
    for (const QString &o : in.outs)
        outs << compact(Json(o.toStdString()));
    QStringList dns;
    for (const Json &r : dnsRules(tpl, in))
        dns << compact(r);
    QString route;
    // Each route rule brings its own leading comma, so its placeholder can follow an existing
    // element and may be replaced by nothing. The outbounds and DNS rules are joined with commas
    // only between them.
    for (const Json &r : routeRules(in))
        route += QLatin1Char(',') + compact(r);
    QString rules = in.rulesDir;
    // Forward slashes need no escaping in JSON; jsonInner() takes care of other special characters
    // in the path.
    rules.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString text = replacePlaceholders(tpl, {
        {QStringLiteral("@RULES@"), jsonInner(rules)},
        {QStringLiteral("@API_PORT@"), QString::number(in.apiPort)},
        {QStringLiteral("@API_SECRET@"), jsonInner(in.apiSecret)},
        {QStringLiteral("@OUTS@"), outs.join(QLatin1Char(','))},
        {QStringLiteral("@CN_DNS@"), dns.join(QLatin1Char(','))},
        {QStringLiteral("@CN_ROUTE@"), route},
    });
    QString result = chooseDns(text, resolverFor(in.dns));
    if (in.fake)
        result = fakeIp(result, in.cachePath);
    return result;
}

// Handles two kinds of template. Without a "remote2" the address is swapped in the text itself and
// nothing is parsed; with it the server list is parsed and the chosen resolver moves to the front.
QString TunnelConfig::chooseDns(const QString &text, const std::optional<QString> &resolver)
{
    if (!text.contains(QStringLiteral("\"remote2\""))) {
        if (!resolver)
            return text;
        QString out = text;
        // Finds only this exact spelling, without blanks around the colon.
        out.replace(QStringLiteral("\"server\":\"1.1.1.1\""), QStringLiteral("\"server\":\"") + jsonInner(*resolver) + QLatin1Char('"'));
        return out;
    }
    Json config = decode(text);
    Json &servers = dnsServers(config);
    static const QRegularExpression remoteTag(QRegularExpression::anchoredPattern(QStringLiteral("remote\\d*")));
    // The two lists run in parallel, one entry per remote server. The pointers lead into the
    // server array, so nothing may be added to it while they are in use.
    std::vector<Json *> members;
    QStringList values;
    for (Json &s : servers) {
        if (!s.is_object() || !s.contains("tag"))
            continue;
        const QString tag = s["tag"].is_string() ? QString::fromStdString(s["tag"].get<std::string>())
                                                 : QString::fromStdString(s["tag"].dump());
        if (!remoteTag.match(tag).hasMatch())
            continue;
        members.push_back(&s);
        const Json server = s.value("server", Json());
        values << (server.is_string() ? QString::fromStdString(server.get<std::string>()) : server.is_null() ? QString() : QString::fromStdString(server.dump()));
    }
    if (resolver && !values.isEmpty() && values.first() == QLatin1String("1.1.1.1")) {
        QStringList next{*resolver};
        for (const QString &v : values)
            if (v != *resolver)
                next << v;
        for (std::size_t i = 0; i < members.size() && i < std::size_t(next.size()); ++i)
            (*members[i])["server"] = next[int(i)].toStdString();
    }
    return compact(config);
}

QString TunnelConfig::fakeIp(const QString &text, const QString &cachePath)
{
    Json config = decode(text);
    // The tag must stay the same as the server name in the fake rule of dnsRules().
    dnsServers(config).push_back(Json{{"type", "fakeip"}, {"tag", "fake"}, {"inet4_range", "198.18.0.0/15"}});
    // An empty path leaves out the cache. Other members of "experimental" are kept, but an
    // existing "cache_file" is replaced as a whole.
    if (!cachePath.isEmpty()) {
        if (!config.contains("experimental") || !config["experimental"].is_object())
            config["experimental"] = Json::object();
        config["experimental"]["cache_file"] = Json{{"enabled", true}, {"store_fakeip", true}, {"path", cachePath.toStdString()}};
    }
    return compact(config);
}

TunnelConfig::Inputs TunnelConfig::inputsFromSettings()
{
    Inputs in;
    in.mode = setting(QStringLiteral("mode"), "global");
    in.way = setting(QStringLiteral("netmode"), "tun");
    in.outs = Lines::outsFor(Lines::normProto(setting(QStringLiteral("proto"), "auto")));
    in.direct = setting(QStringLiteral("direct"), "");
    in.proxy = setting(QStringLiteral("proxy"), "");
    in.appsDirect = setting(QStringLiteral("apps-direct"), "");
    in.appsProxy = setting(QStringLiteral("apps-proxy"), "");
    in.bt = setting(QStringLiteral("bt"), "proxy");
    in.tag = setting(QStringLiteral("tag"), "");
    in.tags = Catalog::tags();
    in.dns = setting(QStringLiteral("dns"), "auto");
    // Needs mode and way, so it comes after both are read. Both remote flags count as on when they
    // are not set.
    in.fake = useFakeIp(in.mode, in.way, Remote::flag(QStringLiteral("fake_ip"), true), Remote::flag(QStringLiteral("fake_ip_smart"), true));
    in.cachePath = dataPath(QStringLiteral("fakeip-cache.db"));
    in.rulesDir = rulesDir();
    // These are the values of the last ClashLink::prepare(); before it the ports are 0 and the
    // secret is empty.
    in.apiPort = ClashLink::apiPort();
    in.apiSecret = ClashLink::apiSecret();
    in.mixedPort = ClashLink::mixedPort();
    return in;
}

QString TunnelConfig::render(const QString &tpl, const Inputs &in)
{
    QString text = fill(tpl, in);
    // Allows blanks around the colon, because fill() can return the template's own spacing when no
    // step had to parse it.
    static const QRegularExpression adapter(QStringLiteral("\"interface_name\"\\s*:\\s*\"RY\""));
    text.replace(adapter, QStringLiteral("\"interface_name\":\"Kestro\""));
    // Replaces all inbounds of the template with one loopback listener. Without a prepared port
    // the template's inbounds stay.
    if (in.way == QLatin1String("proxy") && in.mixedPort > 0) {
        Json config = decode(text);
        config["inbounds"] = Json::array({Json{{"type", "mixed"}, {"tag", "in"}, {"listen", "127.0.0.1"}, {"listen_port", in.mixedPort}}});
        text = compact(config);
    }
    return text;
}

// The text is complete before the file is written, so a template that cannot be rendered leaves
// the previous run file in place. Returns the full path of the written file.
QString TunnelConfig::build()
{
    const QString tpl = storedTemplate();
    if (tpl.isEmpty())
        throw StateError(QString::fromUtf8(kNoTemplate));
    const QString text = render(tpl, inputsFromSettings());
    writeData(QString::fromLatin1(kRunFile), text);
    return dataPath(QString::fromLatin1(kRunFile));
}

} // namespace kestro
