// The run-configuration builder: fills the stored connection template into the tunnel core's run
// configuration "kestro-run.json" (transport outbounds, control port and secret, rule-set folder,
// routing and DNS rules from the user's settings, fake-address DNS, the adapter name, and in proxy
// mode one local mixed inbound). Every value from outside enters the text through the JSON writer.
#pragma once

#include "core/engine/catalog.h"
#include "core/storage/settings.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestro {

inline constexpr const char *kRunFile = "kestro-run.json";
inline constexpr const char *kNoTemplate = "找不到配置，请重新登录。";
inline constexpr const char *kTemplateOutdated = "配置已过期，请重新登录一次。";

class TunnelConfig {
public:
    // Builds and writes the run configuration; its path. Throws StateError with a finished message
    // for a missing or outdated template; other failures (a template that is not JSON where it
    // must be edited) pass through and nothing is written.
    static QString build();
    static bool hasTemplate();
    static bool hasApi();

    static bool useFakeIp(const QString &mode, const QString &way, bool fakeFlag, bool fakeSmartFlag);
    // (invalid entries, valid domains), both in input order.
    static QPair<QStringList, QStringList> parseDomains(const QString &text);
    static QStringList validDomains(const QString &text);
    static std::optional<QString> normDomain(const QString &entry);
    static QStringList splitApps(const QString &text);
    // Rules as compact JSON texts.
    static QStringList appRules(const QStringList &entries, const QString &outbound);

    // DNS server tags in the template text: domestic ("lan", "cn", with digits) or remote.
    static QStringList cnTags(const QString &text);
    static QStringList remoteTags(const QString &text);
    static QString rulesDir();

    // Everything a fill reads, so it can run as a pure function.
    struct Inputs {
        QString mode = QStringLiteral("global");
        QString way = QStringLiteral("tun");
        QStringList outs;
        QString direct;      // the user's domain texts
        QString proxy;
        QString appsDirect;
        QString appsProxy;
        QString bt = QStringLiteral("proxy");
        QString tag;
        QList<Tag> tags;
        QString dns = QStringLiteral("auto");
        bool fake = false;
        QString cachePath;
        QString rulesDir;
        int apiPort = 0;
        QString apiSecret;
        int mixedPort = 0;
    };
    static Inputs inputsFromSettings();
    // The whole text transformation of a build (steps after reading the template).
    static QString render(const QString &tpl, const Inputs &in);
    static QString fill(const QString &tpl, const Inputs &in);
    static Json routeRules(const Inputs &in);
    static Json dnsRules(const QString &tpl, const Inputs &in);
    static QString chooseDns(const QString &text, const std::optional<QString> &resolver);
    static QString fakeIp(const QString &text, const QString &cachePath);
    static std::optional<QString> resolverFor(const QString &dns);
};

} // namespace kestro
