// Remote configuration (and, with a node in the query, that node's template: catalog.cpp).
#include "endpoints.h"

#include <QFile>

#ifndef KS_TESTSVC_RULES
// Answers GET config in one of two ways and builds a full sample configuration. The route serves
// whatever object state()["config"] holds; defaultConfig returns its object without storing it
// there, so the caller has to do that. Building it does have a side effect, though: each rule file
// it can read is stored through putRuleSet, whose entry goes into the "rules" list.
#define KS_TESTSVC_RULES ""
#endif

namespace kestro::testsvc {

void addConfigEndpoints(TestService &svc)
{
    svc.route(QStringLiteral("GET /api/v1/config"), [](const Request &r, TestService &s) {
        // Checked first, since both kinds of request share this path and differ only in the query.
        if (isTemplateRequest(r))
            return templateAnswer(r, s); // a node's connection template
        const Json &config = s.state()["config"];
        // Goes out as it stands, so a stored object brings its own "ok", as the one from
        // defaultConfig does.
        return config.is_object() ? Answer::json(config) : Answer::ok();
    });
}

Json defaultConfig(TestService &svc)
{
    Json rules = Json::array();
    for (const char *name : {"geosite-cn.srs", "geoip-cn.srs"}) {
        QFile f(QString::fromUtf8(KS_TESTSVC_RULES) + QLatin1Char('/') + QLatin1String(name));
        // A file that cannot be opened is left out without an error, so the list may hold fewer
        // than two entries.
        if (f.open(QIODevice::ReadOnly))
            rules.push_back(putRuleSet(svc, QString::fromLatin1(name), f.readAll()));
    }
    return Json{
        {"ok", true},
        {"rev", "5e7a11c0ffee"},
        {"flags",
         {{"show_remaining", true},
          {"prefer_fast_line", true},
          {"fake_ip", true},
          {"fake_ip_smart", true},
          {"client_probe", true},
          {"config_rev", true},
          {"connect_after_login", false},
          {"boot_step_ms", 900}}},
        {"entrances", Json::array({svc.base().toStdString()})},
        {"pins", Json::array({svc.pin().toLower().toStdString()})},
        {"tunables", {{"tags_max_age_min", 1440}, {"catalog_max_age_min", 30}, {"signal_max_age_min", 10}}},
        {"update", {{"min_build", 1}, {"message", ""}, {"force", false}}},
        {"links",
         {{"terms", "https://kestro.app/terms"},
          {"privacy", "https://kestro.app/privacy"},
          {"support_email", "support@kestro.app"},
          {"support_url", "https://kestro.app/support"}}},
        {"options", {{"net_mode", {"tun", "proxy"}}, {"dns", {"auto", "223.5.5.5", "1.1.1.1"}}}},
        {"rules", rules},
    };
}

} // namespace kestro::testsvc
