// The service's remote configuration: one JSON object fetched without a token, kept in memory and in
// "remote.json", with overrides that apply to subsets of clients (platform, channel, build range,
// rollout bucket). Every accessor is synchronous, never throws and falls back to its default.
#pragma once

#include "core/storage/settings.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

// The product web site (its "/terms" and "/privacy" pages are the defaults of those links) and the
// built-in support address.
inline constexpr const char *kProductSite = "https://kestro.app";
inline constexpr const char *kSupportEmail = "support@kestro.app";

// The update demand of the remote configuration.
struct UpdateInfo {
    bool force = false;
    QString message;
    qint64 minBuild = 0;
};

// Fetches "/api/v1/config", stores it, hands its "rev" to the revision handler, then starts the
// rule-set download. Never fails.
QCoro::Task<> fetchRemoteConfig();

class Remote {
public:
    // The configuration object ("remote.json" is read on the first call of the run only).
    static const Json &load();

    static Json flags();
    static bool flag(const QString &name, bool def);
    // The applicable overrides, in list order.
    static QList<Json> overrides();
    static bool applies(const Json &override);
    // This installation's rollout bucket 0..99 (drawn and saved to "rollout" on first need).
    static int bucket();

    static bool hidden(const QString &item);
    // The replacement of a Simplified Chinese text for the language ("zh" or "en"), if any.
    static std::optional<QString> text(const QString &language, const QString &text);

    static QString announceText();
    static bool announceScroll();
    static int announceEvery();
    // Whether the stored configuration is at most 24 hours old.
    static bool fresh();

    // The key's list with its text members only.
    static QStringList strings(const QString &key);
    // Extra API entrances (only "https://" ones).
    static QStringList entrances();
    // Remote certificate pins, upper-cased.
    static QStringList pins();

    // Minutes; the entry when its integer part is 1..1440, else def.
    static qint64 tunable(const QString &name, qint64 def);

    static Json probes();
    static QStringList probeUrls(const QString &kind, const QStringList &defaults);
    static QStringList onlineUrls();
    static QStringList directUrls();

    static UpdateInfo update();
    static bool updateRequired();

    // The merged "links" entry when valid, else def.
    static QString link(const QString &key, const QString &def);
    // (question, answer) pairs of the help page.
    static QList<QPair<QString, QString>> faq(bool english);

    // The rule-set download: keeps the data folder's "rules" equal to the configuration's list.
    // Never fails.
    static QCoro::Task<> syncRules();

    // Who acts on the configuration's "rev" after a successful fetch (the configuration revision
    // code installs itself here). Called without waiting; must not throw.
    static void setRevisionHandler(std::function<void(const Json &rev)> handler);

    // Replaces the configuration in memory as a successful fetch does, without touching files.
    static void replace(Json config);
    // Forgets the configuration and lets the next load() read "remote.json" again.
    static void reset();

private:
    static Json _cfg;
};

} // namespace kestro
