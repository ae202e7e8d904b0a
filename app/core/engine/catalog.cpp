/*
 * Turns the stored JSON lists of nodes, tags and signals into typed values, decides when they are
 * due for a refresh, and times TCP connections to a host. A node listing reads the stored nodes,
 * lays recent signal entries over them by id, and falls back to one built-in node when nothing
 * usable is left. Lists that are unreadable or of the wrong shape count as empty, so callers get a
 * value instead of an error. The refresh decision works only on the state passed in and fetches
 * nothing itself. The latency probe is independent of the stored data.
 */
#include "core/engine/catalog.h"

#include "core/platform/async.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/service/remote.h"
#include "core/platform/scheduler.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <cmath>
#include <chrono>
#include <memory>

namespace kestro {

namespace {

const QString kNodesFile = QStringLiteral("nodes.json");
const QString kTagsFile = QStringLiteral("tags.json");
const QString kSignalsFile = QStringLiteral("signals.json");
const QString kSignalFile = QStringLiteral("signal.json");

QString textOf(const Json &entry, const char *key)
{
    const auto it = entry.find(key);
    return it == entry.end() ? QString() : valueText(*it);
}

QStringList textList(const Json &entry, const char *key)
{
    QStringList out;
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_array())
        return out;
    // Items that are not text are converted too, not skipped, so the result has as many items as
    // the array.
    for (const Json &v : *it)
        out.append(valueText(v));
    return out;
}

// A number member as a real; anything else (absent, null, text, ...) gives none.
std::optional<double> realOf(const Json &entry, const char *key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

std::optional<int> intOf(const Json &entry, const char *key)
{
    const auto v = realOf(entry, key);
    // The range is tested before the cast, which is undefined outside int. Too large a number
    // gives none instead of being clamped: 2147483648 is dropped, while 3.9 becomes 3.
    if (!v || !std::isfinite(*v) || *v > 2147483647.0 || *v < -2147483648.0)
        return std::nullopt;
    return static_cast<int>(*v);
}

Json parseJson(const QString &text)
{
    return parseLocalJson(text);
}

// A whole number of minutes from the remote tunables (1 to 1440), else the default.
qint64 tunableMinutes(const char *name, qint64 def)
{
    return Remote::tunable(QString::fromLatin1(name), def);
}

} // namespace


Node Node::fromJson(const Json &entry)
{
    Node n;
    // A non-object yields a default node, not an error; mergeNodes() filters such entries out
    // before calling.
    if (!entry.is_object())
        return n;
    n.id = textOf(entry, "id");
    n.name = textOf(entry, "name");
    n.country = textOf(entry, "country");
    n.code = textOf(entry, "code");
    n.continent = textOf(entry, "continent");
    n.host = textOf(entry, "host");
    n.tags = textList(entry, "tags");
    // These three stay unset when the entry has no usable number, which keeps "unknown" apart from
    // a real 0.
    n.load = realOf(entry, "load");
    n.signal = intOf(entry, "signal");
    n.bars = intOf(entry, "bars");
    n.hot = jsonTrue(entry, "hot");
    return n;
}

Tag Tag::fromJson(const Json &entry)
{
    Tag t;
    if (!entry.is_object())
        return t;
    t.id = textOf(entry, "id");
    t.name = textOf(entry, "name");
    t.domains = textList(entry, "domains");
    t.icon = textOf(entry, "icon");
    t.color = textOf(entry, "color");
    t.category = textOf(entry, "category");
    return t;
}

// The host is not filled in here, so code that uses this node has to cope without one.
Node Catalog::builtInNode()
{
    Node n;
    n.id = QStringLiteral("la");
    n.name = QStringLiteral("洛杉矶-VIP101");
    n.country = QStringLiteral("美国");
    n.code = QStringLiteral("US");
    n.continent = QStringLiteral("美洲");
    return n;
}

Json Catalog::readList(const QString &name)
{
    // The try covers both reading and parsing. A failure in either, or valid JSON that is not an
    // array, ends in the empty array below, so callers can loop over the result without checking
    // it.
    try {
        Json doc = parseJson(readData(name));
        if (doc.is_array())
            return doc;
    } catch (...) {
    }
    return Json::array();
}

QMap<QString, Json> Catalog::signalMap(const Json &list)
{
    QMap<QString, Json> map;
    if (!list.is_array())
        return map;
    for (const Json &entry : list) {
        // With a repeated id the later entry replaces the earlier one. Entries without an id share
        // the empty key.
        if (entry.is_object())
            map.insert(textOf(entry, "id"), entry);
    }
    return map;
}

QList<Node> Catalog::mergeNodes(const Json &nodes, const QMap<QString, Json> &bySignal)
{
    QList<Node> out;
    if (nodes.is_array()) {
        for (const Json &entry : nodes) {
            if (!entry.is_object())
                continue;
            const auto sig = bySignal.constFind(textOf(entry, "id"));
            // No signal entry for this node: whatever load, signal, bars and hot the node list
            // itself carries stays in force.
            if (sig == bySignal.constEnd()) {
                out.append(Node::fromJson(entry));
                continue;
            }
            Json merged = entry;
            // The four changing values are cleared before the overlay so that old and new readings
            // never mix. A node listed with load 40 whose signal entry holds only bars 3 comes out
            // with bars 3 and no load, because null is not a number to realOf().
            merged["load"] = nullptr;
            merged["signal"] = nullptr;
            merged["bars"] = nullptr;
            merged["hot"] = false;
            // Every member of the signal entry wins, not just the four cleared above, so a name or
            // host in it would replace the one from the node list.
            for (auto it = sig->begin(); it != sig->end(); ++it)
                merged[it.key()] = it.value();
            out.append(Node::fromJson(merged));
        }
    }
    // Guarantees at least one node, also when the list is missing, empty or holds no objects.
    if (out.isEmpty())
        out.append(builtInNode());
    return out;
}

QMap<QString, Json> Catalog::nodeSignals()
{
    const std::optional<qint64> age =
        ageOf(Scheduler::instance().wallNow(), setting(QStringLiteral("signals-at"), qint64(0)));
    // Signals that are too old, or whose age cannot be told, are dropped as a whole, and
    // mergeNodes() then leaves the node list untouched. An age exactly at the limit still counts:
    // with the default of 10 minutes, 600000 ms passes and 600001 ms does not.
    if (!age || *age > signalMaxAge())
        return {};
    return signalMap(readList(kSignalsFile));
}

QList<Node> Catalog::nodes()
{
    return mergeNodes(readList(kNodesFile), nodeSignals());
}

QList<Tag> Catalog::tags()
{
    QList<Tag> out;
    for (const Json &entry : readList(kTagsFile)) {
        if (entry.is_object())
            out.append(Tag::fromJson(entry));
    }
    return out;
}

QList<double> Catalog::rttStepsFrom(const Json &signalObject)
{
    if (!signalObject.is_object())
        return defaultRttSteps();
    const auto it = signalObject.find("rtt_steps_ms");
    // The steps are taken all or not at all: a count other than four, or a single item that is not
    // a number, gives the whole default set, never a mix.
    if (it == signalObject.end() || !it->is_array() || it->size() != 4)
        return defaultRttSteps();
    QList<double> steps;
    for (const Json &v : *it) {
        if (!v.is_number())
            return defaultRttSteps();
        steps.append(v.get<double>());
    }
    return steps;
}

QList<double> Catalog::rttSteps()
{
    return rttStepsFrom(parseJson(readData(kSignalFile)));
}

Catalog::RefreshPlan Catalog::planRefresh(const CatalogState &s, bool force)
{
    const auto within = [&s](qint64 at, qint64 maxAge) {
        const std::optional<qint64> age = ageOf(s.now, at);
        // Here the limit itself is already stale, unlike in nodeSignals(): with 30 minutes, an age
        // of 1800000 ms asks for a refresh. An unknown age is stale as well.
        return age && *age < maxAge;
    };
    // Tags need all three: recent, stored under the current build mark, and present. A changed
    // mark therefore outdates them whatever their age.
    const bool tagsFresh = within(s.tagsAt, s.tagsMaxAge) && s.tagsBuild == QLatin1String(kTagsBuild) && s.tagsPresent;
    if (!force && within(s.catalogAt, s.catalogMaxAge) && tagsFresh && s.nodesPresent)
        return {};
    // Stale tags pull the rest along, but not the other way round: with fresh tags and an old
    // catalog the plan is {false, true}; stale tags or force give {true, true}.
    return RefreshPlan{force || !tagsFresh, true};
}

// The tunables are in minutes and the ages in milliseconds, hence the factor: 1440 minutes become
// 86400000 ms, one day.
qint64 Catalog::tagsMaxAge() { return tunableMinutes("tags_max_age_min", 1440) * 60000; }
qint64 Catalog::catalogMaxAge() { return tunableMinutes("catalog_max_age_min", 30) * 60000; }
qint64 Catalog::signalMaxAge() { return tunableMinutes("signal_max_age_min", 10) * 60000; }

QCoro::Task<std::optional<double>> Catalog::tcpLatency(QString host)
{
    return tcpLatency(std::move(host), 443, 2000);
}

QCoro::Task<std::optional<double>> Catalog::tcpLatency(QString host, quint16 port, int timeoutMs)
{
    if (host.isEmpty())
        co_return std::nullopt;
    // This coroutine resumes inside the socket's own signal and its caller may end there, so the
    // socket is closed at once but freed only once the event loop has turned.
    struct Drop {
        void operator()(QTcpSocket *s) const
        {
            s->abort();
            s->deleteLater();
        }
    };
    const std::unique_ptr<QTcpSocket, Drop> socket(new QTcpSocket);
    Completion<bool> done;
    // Three events can end the wait: a connection reports true, a socket error or the time limit
    // false. All are hooked up before connectToHost(), so an early signal is not missed.
    QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(), [done]() mutable { done.set(true); });
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, socket.get(), [done]() mutable { done.set(false); });
    auto limit = Scheduler::instance().after(timeoutMs, [done]() mutable { done.set(false); });
    QElapsedTimer watch;
    // The clock starts before connectToHost(), so for a host name the result includes the name
    // lookup as well as the TCP handshake.
    watch.start();
    socket->connectToHost(host, port);
    const bool ok = co_await done;
    // Read first after resuming, so the cleanup below is not counted. Whole microseconds are kept
    // and returned as fractional milliseconds: 23456789 ns become 23456 µs, then 23.456.
    const qint64 micros = watch.nsecsElapsed() / 1000;
    limit.cancel();
    socket->abort();
    if (!ok)
        co_return std::nullopt;
    co_return static_cast<double>(micros) / 1000.0;
}

} // namespace kestro
