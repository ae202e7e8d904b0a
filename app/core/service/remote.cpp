/*
 * Holds the remote configuration as one JSON object in memory and answers typed questions about
 * it. The first load() reads the stored file; a successful fetch replaces the object, writes it to
 * disk, calls the revision handler and then starts the rule-set download. Accessors go through
 * load() and small lookup helpers that treat a missing key and a value of the wrong type alike, so
 * damaged entries fall back to defaults. Flags, links and the update demand are merged with the
 * applicable overrides, and hidden items are added up across them; the other keys come from the
 * base object alone.
 */
#include "core/service/remote.h"

#include "core/service/api.h"
#include "core/platform/async.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/storage/log.h"
#include "core/platform/scheduler.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <cmath>

namespace kestro {

// Stays a JSON object at all times: load() and replace() both turn anything else away.
Json Remote::_cfg = Json::object();

namespace {

// What the override conditions compare against.
constexpr const char *kPlatform = "windows";
constexpr const char *kChannel = "direct";

// True once the memory copy counts as current, whether it came from the file or from replace().
bool g_loaded = false;
std::function<void(const Json &)> g_revisionHandler;

// The pointer leads into the given object, so that object must outlive it and stay unchanged.
// Callers that look into a merged copy therefore keep the copy in a local variable first.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json *objectAt(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    return v && v->is_object() ? v : nullptr;
}

const Json *listAt(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    return v && v->is_array() ? v : nullptr;
}

QString textOf(const Json &v)
{
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// The base object of the key with every applicable override's object of that key laid on top,
// key by key, in list order.
Json merged(const char *key)
{
    // Layers add or replace keys but cannot remove them, and a nested object is replaced whole.
    // Base {a:1, b:2} under layers {b:3} and {b:4, c:5} gives {a:1, b:4, c:5}.
    Json out = Json::object();
    if (const Json *base = objectAt(Remote::load(), key))
        out = *base;
    for (const Json &o : Remote::overrides()) {
        if (const Json *layer = objectAt(o, key)) {
            for (auto it = layer->begin(); it != layer->end(); ++it)
                out[it.key()] = it.value();
        }
    }
    return out;
}

// The match is exact, including case; an absent list holds nothing.
bool listHolds(const Json *list, const QString &name)
{
    if (!list)
        return false;
    const std::string wanted = name.toStdString();
    for (const Json &v : *list) {
        if (v.is_string() && v.get<std::string>() == wanted)
            return true;
    }
    return false;
}

} // namespace

const Json &Remote::load()
{
    if (!g_loaded) {
        // Set before reading, so a missing or malformed file is not read again on every call; the
        // configuration then stays empty until a fetch or reset().
        g_loaded = true;
        try {
            Json parsed = parseLocalJson(readData(QStringLiteral("remote.json")));
            if (parsed.is_object())
                _cfg = std::move(parsed);
        } catch (...) {
        }
    }
    return _cfg;
}

void Remote::replace(Json config)
{
    _cfg = config.is_object() ? std::move(config) : Json::object();
    // Keeps a later load() from overwriting this configuration with the file's.
    g_loaded = true;
}

void Remote::reset()
{
    _cfg = Json::object();
    g_loaded = false;
}

// There is one handler; setting another replaces it, and an empty one turns the call off.
void Remote::setRevisionHandler(std::function<void(const Json &)> handler)
{
    g_revisionHandler = std::move(handler);
}

QCoro::Task<> fetchRemoteConfig()
{
    try {
        ApiRequest request;
        request.auth = false;
        Json answer = co_await Api::raw(QStringLiteral("/api/v1/config"), request);
        const Json *ok = member(answer, "ok");
        if (!ok || !ok->is_boolean() || !ok->get<bool>())
            co_return; // refused: nothing stored, no rule-set download
        // Memory comes first: if a write below throws, this run still uses the new configuration,
        // but the handler is skipped. The copy is needed because answer is read again further
        // down.
        Remote::replace(answer);
        writeData(QStringLiteral("remote.json"), QString::fromStdString(answer.dump()));
        // Stored in whole seconds, which fresh() turns back into milliseconds. It follows the
        // configuration, so a failed write there does not renew the age.
        writeData(QStringLiteral("remote-at"), QString::number(Scheduler::instance().wallNow() / 1000));
        if (g_revisionHandler) {
            const Json *rev = member(answer, "rev");
            // An answer without "rev" still reaches the handler, as a JSON null.
            g_revisionHandler(rev ? *rev : Json());
        }
    } catch (...) {
        // offline, or the files could not be written: the stored configuration stays
    }
    // Also reached after a failed fetch, so the rule sets are then synced against the
    // configuration already held.
    detach(Remote::syncRules(), QStringLiteral("rules"));
}

// Worked out anew on each call, so a replaced configuration takes effect at once. Entries that are
// not objects are skipped.
QList<Json> Remote::overrides()
{
    QList<Json> out;
    if (const Json *list = listAt(load(), "overrides")) {
        for (const Json &o : *list) {
            if (o.is_object() && applies(o))
                out << o;
        }
    }
    return out;
}

// All conditions must hold. One that is missing or of the wrong type, or a text that is empty,
// does not restrict, so an override without conditions applies everywhere.
bool Remote::applies(const Json &o)
{
    auto textIs = [&](const char *key, const char *wanted) {
        const Json *v = member(o, key);
        if (!v || !v->is_string() || v->get<std::string>().empty())
            return true;
        return v->get<std::string>() == wanted;
    };
    auto number = [&](const char *key) -> std::optional<double> {
        const Json *v = member(o, key);
        if (!v || !v->is_number())
            return std::nullopt;
        return v->get<double>();
    };
    if (!textIs("platform", kPlatform) || !textIs("channel", kChannel))
        return false;
    // Both build limits are inclusive: min_build 10 and max_build 12 admit builds 10, 11 and 12.
    if (auto min = number("min_build"); min && !(*min <= kBuildNumber))
        return false;
    if (auto max = number("max_build"); max && !(*max >= kBuildNumber))
        return false;
    // Tested last, so a bucket is drawn only when the other conditions hold. A percent of 25
    // admits buckets 0 to 24, 0 admits none and 100 admits all; raising it keeps those already
    // admitted.
    if (auto percent = number("percent"); percent && !(bucket() < *percent))
        return false;
    return true;
}

int Remote::bucket()
{
    const qint64 stored = setting(QStringLiteral("rollout"), qint64(-1));
    // A stored value outside 0..99, including the -1 that marks a missing one, leads to a new
    // draw.
    if (stored >= 0 && stored <= 99)
        return static_cast<int>(stored);
    const int drawn = static_cast<int>(QRandomGenerator::system()->bounded(100));
    try {
        saveSetting(QStringLiteral("rollout"), qint64(drawn));
    } catch (...) {
        // The drawn number still serves this call; with nothing stored, the next call draws again.
        logEvent(QStringLiteral("remote"), QStringLiteral("rollout bucket not saved"));
    }
    return drawn;
}

Json Remote::flags()
{
    return merged("flags");
}

bool Remote::flag(const QString &name, bool def)
{
    const Json all = flags();
    const Json *v = member(all, name.toStdString().c_str());
    return v && v->is_boolean() ? v->get<bool>() : def;
}

// Overrides can hide more items but cannot show one that the base list hides.
bool Remote::hidden(const QString &item)
{
    if (listHolds(listAt(load(), "hidden"), item))
        return true;
    for (const Json &o : overrides()) {
        if (listHolds(listAt(o, "hidden"), item))
            return true;
    }
    return false;
}

// The original text itself is the key inside the language's table. An empty replacement counts as
// none, so it cannot blank a text.
std::optional<QString> Remote::text(const QString &language, const QString &text)
{
    const Json *texts = objectAt(load(), "texts");
    if (!texts)
        return std::nullopt;
    const Json *table = objectAt(*texts, language.toStdString().c_str());
    if (!table)
        return std::nullopt;
    const Json *v = member(*table, text.toStdString().c_str());
    if (!v || !v->is_string() || v->get<std::string>().empty())
        return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

bool Remote::fresh()
{
    bool ok = false;
    const qint64 seconds = readData(QStringLiteral("remote-at")).toLongLong(&ok);
    // An unreadable time counts as 0. If either helper gives no value, the configuration is not
    // fresh.
    const std::optional<qint64> at = secondsToMs(ok ? seconds : 0);
    const std::optional<qint64> age = at ? ageOf(Scheduler::instance().wallNow(), *at) : std::nullopt;
    return age && *age <= 86'400'000;
}

QString Remote::announceText()
{
    // An announcement from a stale configuration is not shown, even though its other settings stay
    // in use.
    if (!fresh())
        return {};
    const Json *a = objectAt(load(), "announcement");
    const Json *v = a ? member(*a, "text") : nullptr;
    if (!v || !v->is_string())
        return {};
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString text = textOf(*v).replace(space, QStringLiteral(" ")).trimmed();
    // Counted in code points, not UTF-16 units, so the cut at 200 cannot split a surrogate pair;
    // an emoji outside the basic plane counts as one.
    const QList<uint> points = text.toUcs4();
    if (points.size() > 200)
        text = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), 200);
    return text;
}

bool Remote::announceScroll()
{
    const Json *a = objectAt(load(), "announcement");
    const Json *v = a ? member(*a, "scroll") : nullptr;
    return v && v->is_boolean() && v->get<bool>();
}

int Remote::announceEvery()
{
    const Json *a = objectAt(load(), "announcement");
    const Json *v = a ? member(*a, "every") : nullptr;
    if (!v || !v->is_number())
        return 60;
    const double every = v->get<double>();
    // Out-of-range values fall back to 60 and are not clamped: 5 and 4000 both give 60, while 10.9
    // gives 10.
    if (every < 10 || every > 3600)
        return 60;
    return static_cast<int>(every);
}

QStringList Remote::strings(const QString &key)
{
    QStringList out;
    if (const Json *list = listAt(load(), key.toStdString().c_str())) {
        for (const Json &v : *list) {
            if (v.is_string())
                out << textOf(v);
        }
    }
    return out;
}

QStringList Remote::entrances()
{
    QStringList out;
    for (const QString &e : strings(QStringLiteral("entrances"))) {
        if (e.startsWith(QLatin1String("https://")))
            out << e;
    }
    return out;
}

QStringList Remote::pins()
{
    QStringList out;
    for (const QString &p : strings(QStringLiteral("pins")))
        out << p.toUpper();
    return out;
}

qint64 Remote::tunable(const QString &name, qint64 def)
{
    const Json *t = objectAt(load(), "tunables");
    const Json *v = t ? member(*t, name.toStdString().c_str()) : nullptr;
    if (!v || !v->is_number())
        return def;
    // The fraction is cut before the range check: 1440.9 becomes 1440 and is taken, 0.9 becomes 0
    // and gives def.
    const double whole = std::trunc(v->get<double>());
    return whole >= 1 && whole <= 1440 ? static_cast<qint64>(whole) : def;
}

Json Remote::probes()
{
    const Json *p = objectAt(load(), "probes");
    return p ? *p : Json::object();
}

QStringList Remote::probeUrls(const QString &kind, const QStringList &defaults)
{
    const Json all = probes();
    const Json *list = listAt(all, kind.toStdString().c_str());
    QStringList out;
    if (list) {
        for (const Json &v : *list) {
            const QString url = textOf(v);
            if (url.startsWith(QLatin1String("https://")) || url.startsWith(QLatin1String("http://")))
                out << url;
            // Only accepted addresses count towards the six, so bad entries do not use up places.
            // If none is accepted, the defaults are used.
            if (out.size() == 6)
                break;
        }
    }
    return out.isEmpty() ? defaults : out;
}

QStringList Remote::onlineUrls()
{
    return probeUrls(QStringLiteral("online"), {QStringLiteral("https://cp.cloudflare.com/generate_204"),
                                                QStringLiteral("https://www.google.com/generate_204")});
}

QStringList Remote::directUrls()
{
    return probeUrls(QStringLiteral("direct"), {QStringLiteral("https://cp.cloudflare.com/generate_204"),
                                                QStringLiteral("http://connect.rom.miui.com/generate_204"),
                                                QStringLiteral("https://www.baidu.com/")});
}

// Each field is checked on its own, so one bad value leaves the others in force. Because of the
// merge an override may change min_build alone and keep the base message.
UpdateInfo Remote::update()
{
    const Json u = merged("update");
    UpdateInfo info;
    if (u.empty())
        return info;
    if (const Json *v = member(u, "min_build"))
        info.minBuild = jsonWhole(*v).value_or(info.minBuild);
    if (const Json *v = member(u, "message"); v && v->is_string())
        info.message = textOf(*v);
    if (const Json *v = member(u, "force"); v && v->is_boolean())
        info.force = v->get<bool>();
    return info;
}

bool Remote::updateRequired()
{
    // The named minimum itself is still accepted: with min_build 12, build 11 must update and
    // build 12 need not. The force field plays no part here.
    return update().minBuild > kBuildNumber;
}

QString Remote::link(const QString &key, const QString &def)
{
    const Json links = merged("links");
    const Json *v = member(links, key.toStdString().c_str());
    if (!v || !v->is_string())
        return def;
    const QString value = textOf(*v);
    if (value.isEmpty())
        return def;
    if (key == QLatin1String("support_email")) {
        static const QRegularExpression mail(QRegularExpression::anchoredPattern(QStringLiteral("[^@\\s]+@[^@\\s]+\\.[^@\\s]+")));
        return mail.match(value).hasMatch() ? value : def;
    }
    return value.startsWith(QLatin1String("https://")) ? value : def;
}

QList<QPair<QString, QString>> Remote::faq(bool english)
{
    QList<QPair<QString, QString>> out;
    const Json *list = listAt(load(), "faq");
    if (!list)
        return out;
    for (const Json &item : *list) {
        if (!item.is_object())
            continue;
        auto pick = [&](const char *en, const char *zh) {
            const QString e = jsonText(item, en);
            // Falls back to Chinese for each field separately when the English text is empty;
            // there is no fallback the other way. A pair still lacking its question or answer is
            // left out.
            return english && !e.isEmpty() ? e : jsonText(item, zh);
        };
        const QString q = pick("q_en", "q_zh");
        const QString a = pick("a_en", "a_zh");
        if (!q.isEmpty() && !a.isEmpty())
            out.append({q, a});
    }
    return out;
}

} // namespace kestro
