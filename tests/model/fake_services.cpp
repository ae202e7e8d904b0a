#include "fake_services.h"

#include "core/storage/errors.h"

#include <stdexcept>

namespace kestro::test {

QCoro::Task<> pause(qint64 ms)
{
    if (ms > 0) {
        Scheduler &s = Scheduler::instance();
        co_await s.sleep(ms);
    }
}

QCoro::Task<bool> FakeOps::start(QString configPath, bool check)
{
    calls << QStringLiteral("start");
    co_await pause(startMs);
    const bool up = onStart ? onStart(configPath, check) : true;
    running = up;
    co_return up;
}

QCoro::Task<> FakeOps::stop()
{
    calls << QStringLiteral("stop");
    co_await pause(stopMs);
    if (onStop)
        onStop();
    running = false;
}

QCoro::Task<bool> FakeOps::isRunning()
{
    calls << QStringLiteral("isRunning");
    co_await pause(checkMs);
    co_return running;
}

QCoro::Task<std::optional<AdapterStats>> FakeOps::stats()
{
    calls << QStringLiteral("stats");
    co_await pause(statsMs);
    std::optional<AdapterStats> value = counters;
    co_return value;
}

QCoro::Task<> FakeOps::setAutoStart(bool on)
{
    calls << QStringLiteral("setAutoStart");
    if (onAutoStart)
        onAutoStart(on);
    co_return;
}

QCoro::Task<> FakeOps::openUrl(QString url)
{
    calls << QStringLiteral("openUrl");
    if (onOpen)
        onOpen(url);
    opened << url;
    co_return;
}

QCoro::Task<> FakeOps::cleanup()
{
    calls << QStringLiteral("cleanup");
    co_return;
}

QStringList FakeServices::rankNodes(const QList<Node> &list, const QSet<QString> &excluded)
{
    QStringList good, bad;
    for (const Node &n : list)
        (excluded.contains(n.id) ? bad : good) << n.id;
    return good + bad;
}

QStringList FakeServices::pickBackups(const QList<Node> &list, const QString &start, const QSet<QString> &excluded)
{
    QStringList out;
    for (const Node &n : list) {
        if (n.id != start && !excluded.contains(n.id) && out.size() < 2)
            out << n.id;
    }
    return out;
}

int FakeServices::tunnelStateCalls() const
{
    int n = 0;
    for (const auto &[method, value] : toHost)
        n += method == QLatin1String("setTunnelState");
    return n;
}

std::optional<bool> FakeServices::lastTunnelState() const
{
    for (auto it = toHost.crbegin(); it != toHost.crend(); ++it) {
        if (it->first == QLatin1String("setTunnelState"))
            return it->second.toBool();
    }
    return std::nullopt;
}

std::optional<QString> FakeServices::env(const QString &name)
{
    const auto it = environment.constFind(name);
    if (it == environment.constEnd())
        return std::nullopt;
    return *it;
}

SystemOps &FakeServices::opsFor(const QString &netmode)
{
    return netmode == QLatin1String("proxy") ? static_cast<SystemOps &>(proxy) : tunnel;
}

QCoro::Task<bool> FakeServices::tunnelCoreRunning()
{
    const bool up = co_await tunnel.isRunning();
    co_return up;
}

QCoro::Task<Json> FakeServices::apiCall(QString path, bool, std::optional<Form>)
{
    throw std::runtime_error("unexpected service call " + path.toStdString());
    co_return Json();
}

QCoro::Task<Json> FakeServices::apiRaw(QString path, ApiRequest)
{
    throw std::runtime_error("unexpected service call " + path.toStdString());
    co_return Json();
}

QCoro::Task<> FakeServices::refreshCatalog(bool)
{
    refreshes << QStringLiteral("catalog");
    if (onRefresh)
        onRefresh();
    if (refreshedNodes)
        nodes = *refreshedNodes;
    co_return;
}

QCoro::Task<> FakeServices::refreshSignals()
{
    refreshes << QStringLiteral("signals");
    co_return;
}

QCoro::Task<std::optional<double>> FakeServices::tcpLatency(QString host)
{
    probedHosts << host;
    const auto scripted = latencies.value(host);
    ++probesInFlight;
    mostProbesInFlight = std::max(mostProbesInFlight, probesInFlight);
    co_await pause(scripted.first);
    --probesInFlight;
    std::optional<double> answer = scripted.second;
    co_return answer;
}

QCoro::Task<> FakeServices::fetchTemplate(QString node)
{
    fetched << node;
    co_await pause(fetchMs);
    if (onFetch)
        onFetch(node);
}

QString FakeServices::buildConfig()
{
    return onBuild ? onBuild() : QStringLiteral("/fake/kestro-run.json");
}

QCoro::Task<> FakeServices::prepareLink()
{
    ++prepared;
    co_await pause(prepareMs);
}

QCoro::Task<Verdict> FakeServices::check(Link, QStringList, QSet<QString>, QMap<QString, QString>,
    std::optional<QString>, std::function<void(const QString &)> mark)
{
    const QString node = fetched.isEmpty() ? QString() : fetched.last();
    checked << node;
    if (mark)
        mark(QStringLiteral("ready"));
    co_await pause(checkMs);
    co_return onCheck ? onCheck(node) : okVerdict();
}

QCoro::Task<std::optional<QString>> FakeServices::currentLine(Link)
{
    // A copy: the task's return moves from what it is given.
    std::optional<QString> line = carrying;
    co_return line;
}

QCoro::Task<bool> FakeServices::healthy(Link)
{
    co_await pause(healthMs);
    if (health.empty())
        co_return true;
    const bool ok = health.front();
    health.pop_front();
    co_return ok;
}

QCoro::Task<bool> FakeServices::restoreAuto(Link, QSet<QString>)
{
    ++restored;
    co_return true;
}

void FakeServices::remember(const QString &scene, const QString &line, const QString &node)
{
    if (rememberFails)
        throw std::runtime_error("smart.json: no space left on device");
    remembered.append({scene, line, node});
}

QCoro::Task<> FakeServices::measure(QString)
{
    ++measured;
    co_return;
}

QCoro::Task<> FakeServices::report(std::function<bool()>, bool)
{
    ++reports;
    co_return;
}

QCoro::Task<> FakeServices::connectivityCheck()
{
    ++connectivityChecks;
    co_return;
}

Verdict failedVerdict(Cause cause)
{
    Verdict v;
    v.cause = cause;
    v.delays = {{QStringLiteral("p1"), std::nullopt}, {QStringLiteral("p2"), std::nullopt}};
    return v;
}

Verdict okVerdict(const QString &line)
{
    Verdict v;
    v.ok = true;
    v.selected = line;
    v.best = line;
    v.delay = 120;
    v.delays = {{line, 120}, {QStringLiteral("p2"), std::nullopt}};
    return v;
}

Node makeNode(const QString &id, const QString &code, const QStringList &tags, const QString &country)
{
    Node n;
    n.id = id;
    n.name = QStringLiteral("Node ") + id;
    n.code = code;
    n.country = country;
    n.continent = QStringLiteral("亚洲");
    n.tags = tags;
    return n;
}

} // namespace kestro::test
