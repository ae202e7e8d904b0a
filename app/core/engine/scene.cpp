/*
 * Gives the current network a short key, remembers a node and line under that key, and orders
 * nodes for connecting. scene() yields the key that remember and recall take; those two share one
 * JSON object in the smart file, read afresh on each call. rankNodes and pickBackups touch no
 * stored state and work purely on the lists they are given, apart from the random pick in the
 * first.
 */
#include "core/engine/smart.h"

#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/platform/netinfo.h"
#include "core/platform/scheduler.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>
#include <algorithm>

namespace kestro {

namespace {

// A node without bars counts as 3, and a hot one loses 3: bars 4 and hot gives 1.
int score(const Node &n)
{
    return n.bars.value_or(3) - (n.hot ? 3 : 0);
}

qint64 nowSeconds()
{
    return Scheduler::instance().wallNow() / 1000;
}

} // namespace

QString Smart::sceneOf(const NetInfo &info)
{
    QStringList prefixes;
    QList<NetInterface> list;
    try {
        list = info.interfaces();
    } catch (...) {
        // A failed listing counts as what was found so far.
    }
    // Tunnel and loopback adapters are skipped by name, so that bringing a tunnel up or down
    // doesn't change the key of the same network.
    for (const NetInterface &i : list) {
        if (i.name.startsWith(QLatin1String("utun")) || i.name.startsWith(QLatin1String("tun")) || i.name.startsWith(QLatin1String("lo"))
            || i.name == QLatin1String("RY") || i.name == QLatin1String("Kestro"))
            continue;
        for (const QString &a : i.ipv4) {
            QHostAddress address;
            if (!address.setAddress(a) || address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback())
                continue;
            // Link-local addresses say nothing about which network this is; the second range is
            // skipped whatever its adapter is called.
            if (a.startsWith(QLatin1String("169.254.")) || a.startsWith(QLatin1String("10.254.77.")))
                continue;
            const QString prefix = a.section(QLatin1Char('.'), 0, 2);
            if (!prefixes.contains(prefix))
                prefixes << prefix;
        }
    }
    if (prefixes.isEmpty())
        return QStringLiteral("none");
    // Sorted because the order in which adapters are listed must not alter the hash.
    std::sort(prefixes.begin(), prefixes.end());
    const QByteArray digest = QCryptographicHash::hash(prefixes.join(QLatin1Char(',')).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(10));
}

QString Smart::scene()
{
    return sceneOf(NetInfo::instance());
}

Json Smart::memory()
{
    const Json j = parseLocalJson(readData(QString::fromLatin1(kSmartFile)));
    return j.is_object() ? j : Json::object();
}

// Replaces what was stored for the scene and stamps it with the current time. Above kMaxScenes the
// entries with the smallest time go first; one without a readable time counts as 0 and leaves
// before the dated ones.
void Smart::remember(const QString &scene, const QString &line, const QString &node)
{
    Json mem = memory();
    mem[scene.toStdString()] = Json{{"proto", line.toStdString()}, {"node", node.toStdString()}, {"t", nowSeconds()}};
    if (int(mem.size()) > kMaxScenes) {
        // The keys are collected first, since erasing while walking the object would invalidate
        // the iterator.
        std::vector<std::pair<qint64, std::string>> byAge;
        for (auto it = mem.begin(); it != mem.end(); ++it) {
            const Json &t = it.value().is_object() && it.value().contains("t") ? it.value()["t"] : Json();
            byAge.push_back({jsonWhole(t).value_or(0), it.key()});
        }
        std::stable_sort(byAge.begin(), byAge.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (std::size_t i = 0; i < byAge.size() && int(mem.size()) > kMaxScenes; ++i)
            mem.erase(byAge[i].second);
    }
    writeData(QString::fromLatin1(kSmartFile), QString::fromStdString(mem.dump()));
}

std::optional<QPair<QString, QString>> Smart::recall(const QString &scene)
{
    const Json mem = memory();
    const std::string key = scene.toStdString();
    if (!mem.contains(key) || !mem[key].is_object())
        return std::nullopt;
    const Json &e = mem[key];
    if (!e.contains("proto") || !e["proto"].is_string() || !e.contains("node") || !e["node"].is_string() || !e.contains("t"))
        return std::nullopt;
    const std::optional<qint64> t = jsonWhole(e["t"]);
    // Compared without a subtraction that could overflow at the ends of the range.
    if (!t || *t < nowSeconds() - kRecallSeconds)
        return std::nullopt;
    // The pair is node first, then line, the reverse of the argument order in remember.
    return QPair<QString, QString>{QString::fromStdString(e["node"].get<std::string>()), QString::fromStdString(e["proto"].get<std::string>())};
}

// Puts a random pick among the best nodes first, then the other usable ones by score and load,
// then the excluded ones in input order. Excluded nodes are thus a last resort, not lost.
QStringList Smart::rankNodes(const QList<Node> &nodes, const QSet<QString> &excluded, const Random &random)
{
    QList<Node> usable, held;
    for (const Node &n : nodes)
        (excluded.contains(n.id) ? held : usable) << n;
    QStringList out;
    if (!usable.isEmpty()) {
        int top = score(usable.first());
        for (const Node &n : usable)
            top = std::max(top, score(n));
        QList<Node> near;
        // Nodes within one point of the best share the draw: scores 5, 4 and 3 leave the first
        // two. The best node itself always qualifies, so the list is never empty.
        for (const Node &n : usable)
            if (score(n) >= top - 1)
                near << n;
        const int index = random ? random(int(near.size())) : int(QRandomGenerator::global()->bounded(int(near.size())));
        // The clamp keeps an index from a caller's own random function within the list.
        const Node pick = near.value(std::clamp(index, 0, int(near.size()) - 1));
        QList<Node> rest;
        for (const Node &n : usable)
            if (n.id != pick.id)
                rest << n;
        std::stable_sort(rest.begin(), rest.end(), [](const Node &a, const Node &b) {
            if (score(a) != score(b))
                return score(a) > score(b);
            // At equal score the lower load wins, and an unknown load counts as half; full ties
            // keep the input order.
            return a.load.value_or(0.5) < b.load.value_or(0.5);
        });
        out << pick.id;
        for (const Node &n : rest)
            out << n.id;
    }
    for (const Node &n : held)
        out << n.id;
    return out;
}

// Up to two nodes besides the start, with excluded ones left out entirely. Unlike score, a node
// without bars counts as 0 here and hot plays no part, so unmeasured nodes come last.
QStringList Smart::pickBackups(const QList<Node> &nodes, const QString &start, const QSet<QString> &excluded)
{
    QList<Node> left;
    for (const Node &n : nodes)
        if (n.id != start && !excluded.contains(n.id))
            left << n;
    std::stable_sort(left.begin(), left.end(), [](const Node &a, const Node &b) {
        if (a.bars.value_or(0) != b.bars.value_or(0))
            return a.bars.value_or(0) > b.bars.value_or(0);
        return a.load.value_or(0.5) < b.load.value_or(0.5);
    });
    QStringList out;
    for (int i = 0; i < left.size() && i < 2; ++i)
        out << left[i].id;
    return out;
}

} // namespace kestro
